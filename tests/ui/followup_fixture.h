// Shared pieces of the follow-up dialog and page tests: a fresh data folder with an account
// signed in, scripted boxes and forms, patients and tasks, and the audit trail read back.
#pragma once

#include "auth.h"
#include "config.h"
#include "dao/followups.h"
#include "dao/patients.h"
#include "db.h"
#include "test_support/temp_data.h"
#include "ui/patient_picker.h"
#include "ui/seams.h"
#include "ui/widgets/form_dialog.h"

#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace followup_fixture {

using namespace Qt::Literals::StringLiterals;

// Signs in the seeded account of a role ("admin", "doctor", "nurse", "reception").
inline void sign_in(const QString& role) {
    for (const config::SeedAccount& seed : config::SEED_ACCOUNTS)
        if (seed.role == role) {
            const auto [ok, text] = auth::session().login(seed.username, seed.initial_password);
            if (!ok)
                throw std::runtime_error(text.toStdString());
            return;
        }
    throw std::runtime_error("no seeded account of that role");
}

// A fresh data folder at a fixed time with `role` signed in; every box, form and patient
// picker scripted.
class Clinic {
public:
    explicit Clinic(const QString& role = u"admin"_s,
                    const QString& now = u"2024-05-10 09:30:00"_s) {
        ui::script_all_seams();
        widgets::form_testing::set_scripted(true);
        widgets::form_testing::reset();
        ui::picker_testing::set_scripted(true);
        ui::picker_testing::reset();
        test_support::set_now(now);
        sign_in(role);
    }
    ~Clinic() {
        widgets::form_testing::reset();
        ui::picker_testing::reset();
    }
    Clinic(const Clinic&) = delete;
    Clinic& operator=(const Clinic&) = delete;

private:
    test_support::TempDataDir m_data;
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

inline qint64 count(const QString& sql, const db::Args& args = {}) {
    return db::scalar(sql, args).toLongLong();
}

inline qint64 audit_count(const QString& action) {
    return count(u"SELECT COUNT(*) FROM audit_logs WHERE action = ?"_s, {action});
}

// The newest audit record of an action.
inline std::optional<db::Row> last_audit(const QString& action) {
    return db::query_one(u"SELECT * FROM audit_logs WHERE action = ? ORDER BY id DESC LIMIT 1"_s,
                         {action});
}

} // namespace followup_fixture
