/*
 * Shortcuts for tests that fill and inspect the database through db and sign in through auth. They
 * work on the program's own connection and session, so the database must be ready before they are
 * called.
 */
#include "records.h"

#include "auth.h"
#include "config.h"

#include <algorithm>
#include <stdexcept>

namespace test_support {

using namespace Qt::Literals::StringLiterals;

qint64 count(const QString& sql, const db::Args& args) {
    return db::scalar(sql, args).toLongLong();
}

qint64 audit_count(const QString& action) {
    return count(u"SELECT COUNT(*) FROM audit_logs WHERE action = ?"_s, {action});
}

std::optional<db::Row> last_audit(const QString& action) {
    return db::query_one(u"SELECT * FROM audit_logs WHERE action = ? ORDER BY id DESC LIMIT 1"_s,
                         {action});
}

qint64 add_patient(const db::FieldMap& fields) {
    db::FieldMap row = fields;
    // The default name is added only when the field is absent; a name the caller passes, even an
    // empty one, is kept.
    if (std::none_of(row.cbegin(), row.cend(), [](const auto& f) { return f.first == u"name"_s; }))
        row.prepend({u"name"_s, u"患者"_s});
    return db::insert(u"patients"_s, row);
}

// Uses the first seed account with this role, which must still have its initial password. For a
// role without one, a user is created first: "guest" becomes "guest_user". Each such call inserts
// the user again. A refused login throws, so a test cannot go on signed out.
void sign_in(const QString& role) {
    for (const config::SeedAccount& seed : config::SEED_ACCOUNTS) {
        if (seed.role == role) {
            const auto [ok, text] = auth::session().login(seed.username, seed.initial_password);
            if (!ok)
                throw std::runtime_error(text.toStdString());
            return;
        }
    }
    const QString username = role + u"_user"_s;
    const auto [hash, salt] = auth::hash_new_password(u"pw123456"_s);
    db::insert(u"users"_s, {{u"username"_s, username},
                            {u"password_hash"_s, hash},
                            {u"salt"_s, salt},
                            {u"real_name"_s, u"访客"_s},
                            {u"role"_s, role},
                            {u"is_active"_s, 1},
                            {u"created_at"_s, db::now()}});
    const auto [ok, text] = auth::session().login(username, u"pw123456"_s);
    if (!ok)
        throw std::runtime_error(text.toStdString());
}

} // namespace test_support
