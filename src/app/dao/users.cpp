/*
 * Reads and writes the `users` table through the db layer, with one or two statements per function
 * and no transaction opened here. The account reads share one column list, which is how the hash
 * and salt stay out of what they return. New passwords go through auth::hash_new_password before
 * they are stored. No function checks rights or adds an audit record.
 */
#include "dao/users.h"

#include "auth.h"
#include "dao/refusal.h"

#include <QSet>

namespace dao {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString USER_COLUMNS =
    u"id, username, real_name, role, phone, is_active, created_at, last_login"_s;

} // namespace

db::Rows list_users() {
    return db::query(u"SELECT %1 FROM users ORDER BY id"_s.arg(USER_COLUMNS));
}

std::optional<db::Row> get_user(qint64 id) {
    return db::query_one(u"SELECT %1 FROM users WHERE id = ?"_s.arg(USER_COLUMNS), {id});
}

std::optional<db::Row> find_user(const QString& username) {
    return db::query_one(u"SELECT %1 FROM users WHERE username = ?"_s.arg(USER_COLUMNS),
                         {username});
}

bool user_exists(const QString& username) {
    return db::query_one(u"SELECT 1 FROM users WHERE username = ?"_s, {username}).has_value();
}

// The name is looked up first, so a taken one comes back as a readable Refusal before the password
// is hashed.
qint64 create_user(const NewUser& user) {
    if (user_exists(user.username))
        throw Refusal(u"登录账号 %1 已存在"_s.arg(user.username));
    const auto [hash, salt] = auth::hash_new_password(user.password);
    return db::insert(u"users"_s, {{u"username"_s, user.username},
                                   {u"password_hash"_s, hash},
                                   {u"salt"_s, salt},
                                   {u"real_name"_s, user.real_name},
                                   {u"role"_s, user.role},
                                   {u"phone"_s, user.phone},
                                   {u"is_active"_s, 1},
                                   {u"created_at"_s, db::now()}});
}

int update_user(qint64 id, const UserChange& change) {
    return db::update(
        u"users"_s, id,
        {{u"real_name"_s, change.real_name}, {u"role"_s, change.role}, {u"phone"_s, change.phone}});
}

int reset_password(qint64 id, const QString& password) {
    const auto [hash, salt] = auth::hash_new_password(password);
    return db::update(
        u"users"_s, id,
        {{u"password_hash"_s, hash}, {u"salt"_s, salt}, {u"must_change_password"_s, 1}});
}

int set_user_active(qint64 id, bool active) {
    return db::update(u"users"_s, id, {{u"is_active"_s, active ? 1 : 0}});
}

// SQLite's changes() gives the rows of the last INSERT, UPDATE or DELETE on the connection, so it
// has to follow the DELETE directly; an unknown id yields 0.
int delete_user(qint64 id) {
    db::execute(u"DELETE FROM users WHERE id = ?"_s, {id});
    return static_cast<int>(db::scalar(u"SELECT changes()"_s).toLongLong());
}

qint64 count_rows(const QString& table) {
    static const QSet<QString> known = {
        u"patients"_s, u"visits"_s, u"treatments"_s, u"media"_s,        u"followups"_s,
        u"consents"_s, u"users"_s,  u"audit_logs"_s, u"balance_logs"_s, u"dict_items"_s};
    // A table name cannot be a bound parameter and is pasted into the SQL, so only names of this
    // fixed set get that far. A new table must be added to the set before it can be counted.
    if (!known.contains(table))
        throw Refusal(u"未知的数据表：%1"_s.arg(table));
    return db::scalar(u"SELECT COUNT(*) FROM \"%1\""_s.arg(table)).toLongLong();
}

} // namespace dao
