// Reading the database the way tests check it, and signing in an account of a role.
#pragma once

#include "db.h"

#include <QString>
#include <optional>

namespace test_support {

// The first column of the first row as a number (a COUNT, MAX or MIN).
qint64 count(const QString& sql, const db::Args& args = {});
// Number of audit records of an action.
qint64 audit_count(const QString& action);
// The newest audit record of an action.
std::optional<db::Row> last_audit(const QString& action);

// A patients row written as it is, past the service's checks and defaults; named "患者"
// unless `fields` name it.
qint64 add_patient(const db::FieldMap& fields = {});

// Signs in an account of the role: a seeded one, or a new "<role>_user" / "pw123456".
// Throws when the sign-in is refused.
void sign_in(const QString& role);

} // namespace test_support
