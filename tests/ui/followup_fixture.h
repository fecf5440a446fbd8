// Shared pieces of the follow-up dialog and page tests: a fresh data folder with an account
// signed in, scripted boxes and forms, patients and tasks, and the audit trail read back.
#pragma once

#include "auth.h"
#include "config.h"
#include "dao/followups.h"
#include "dao/patients.h"
#include "db.h"
#include "test_support/records.h"
#include "test_support/ui_clinic.h"
#include "ui/kit/seams.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/windows/patient_picker.h"

#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace followup_fixture {

using namespace Qt::Literals::StringLiterals;

using test_support::sign_in;

// A clean clinic on 2024-05-10 09:30 unless told otherwise.
class Clinic : public test_support::Clinic {
public:
    explicit Clinic(const QString& role = u"admin"_s, const QString& now = u"2024-05-10 09:30:00"_s)
        : test_support::Clinic(role, now) {}
};

inline db::Row patient(const QString& name, const QString& phone = u"13900000000"_s) {
    const qint64 id = dao::create_patient({{u"name"_s, name}, {u"phone"_s, phone}});
    return *dao::get_patient(id);
}

inline qint64 task(const db::Row& patient, const QString& plan_date,
                   const QString& status = u"待随访"_s, const QString& node = u"术后7天"_s,
                   const QString& project = u"光子嫩肤"_s) {
    return dao::create_followup({{u"patient_id"_s, patient.integer(u"id"_s)},
                                 {u"plan_date"_s, plan_date},
                                 {u"status"_s, status},
                                 {u"node_name"_s, node},
                                 {u"project_name"_s, project},
                                 {u"method"_s, u"电话"_s}},
                                u"测试"_s);
}

using test_support::audit_count;
using test_support::count;
using test_support::last_audit;

} // namespace followup_fixture
