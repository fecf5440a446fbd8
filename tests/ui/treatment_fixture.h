// Shared pieces of the treatment and stored-value widget tests: a fresh data folder with
// every modal seam scripted and an account of a role signed in, and small record makers.
#pragma once

#include "dao/balance.h"
#include "dao/patients.h"
#include "dao/treatments.h"
#include "db.h"
#include "shell_fixture.h"
#include "test_support/ui_clinic.h"
#include "test_support/ui_support.h"
#include "ui/kit/seams.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/windows/patient_picker.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <memory>

namespace treatment_fixture {

using namespace Qt::Literals::StringLiterals;

// A clean clinic on 2024-05-20 10:00.
class Clinic : public test_support::Clinic {
public:
    explicit Clinic(const QString& role = u"admin"_s)
        : test_support::Clinic(role, u"2024-05-20 10:00:00"_s) {}
};

inline qint64 make_patient(const QString& name, qint64 visit_count = 1, double balance = 0) {
    const qint64 id = dao::create_patient({{u"name"_s, name},
                                           {u"gender"_s, u"女"_s},
                                           {u"phone"_s, u"13900000000"_s},
                                           {u"skin_issue"_s, u"色斑"_s},
                                           {u"visit_count"_s, visit_count}},
                                          u"测试"_s);
    if (balance > 0)
        dao::recharge_balance(id, balance, {.method = u"微信"_s});
    return id;
}

inline db::Row patient_row(qint64 id) {
    return dao::get_patient(id).value();
}

inline qint64 make_treatment(qint64 patient_id, const QString& project, double cost,
                             const QString& date = u"2024-05-01"_s,
                             const QString& category = u"激光光电"_s) {
    return dao::create_treatment({{u"patient_id"_s, patient_id},
                                  {u"treat_date"_s, date},
                                  {u"category"_s, category},
                                  {u"project_name"_s, project},
                                  {u"doctor"_s, u"林医生"_s},
                                  {u"operator"_s, u"周护士"_s},
                                  {u"cost"_s, cost}},
                                 u"林医生"_s);
}

inline qint64 count(const QString& table) {
    return db::scalar(u"SELECT COUNT(*) FROM %1"_s.arg(table)).toLongLong();
}

// What a form field shows, as its input holds it.
inline QString shown(widgets::FormDialog& form, const QString& key) {
    return form.get_values().text(key);
}

// Types into an entry as a keyboard would, after clearing it.
inline void retype(widgets::FormDialog& form, const QString& key, const QString& text) {
    auto* edit = form.input<QLineEdit>(key);
    edit->clear();
    test_support::type_text(edit, text);
}

} // namespace treatment_fixture
