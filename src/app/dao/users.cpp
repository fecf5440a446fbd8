#include "dao/users.h"

#include "auth.h"
#include "dao/refusal.h"
#include "dao/rights.h"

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

namespace {

const QString SYSTEM_MODULE = u"系统设置"_s;

// The user name of an account, or nothing when it is gone.
std::optional<QString> username_of(qint64 id) {
    const std::optional<db::Row> account = get_user(id);
    return account ? std::optional<QString>(account->text(u"username"_s)) : std::nullopt;
}

} // namespace

qint64 create_user(const NewUser& user) {
    Action action(config::Permission::USER_MANAGE);
    if (user_exists(user.username))
        throw Refusal(u"登录账号 %1 已存在"_s.arg(user.username));
    const auto [hash, salt] = auth::hash_new_password(user.password);
    const qint64 id = db::insert(u"users"_s, {{u"username"_s, user.username},
                                              {u"password_hash"_s, hash},
                                              {u"salt"_s, salt},
                                              {u"real_name"_s, user.real_name},
                                              {u"role"_s, user.role},
                                              {u"phone"_s, user.phone},
                                              {u"is_active"_s, 1},
                                              {u"created_at"_s, db::now()}});
    action.commit({.action = u"新增账号"_s,
                   .module = SYSTEM_MODULE,
                   .target = user.username,
                   .detail = u"角色 %1"_s.arg(config::role_label(user.role))});
    return id;
}

int update_user(qint64 id, const UserChange& change) {
    Action action(config::Permission::USER_MANAGE);
    const std::optional<QString> username = username_of(id);
    if (!username)
        return 0;
    const int changed = db::update(
        u"users"_s, id,
        {{u"real_name"_s, change.real_name}, {u"role"_s, change.role}, {u"phone"_s, change.phone}});
    if (action.actor().integer(u"id"_s) == id)
        action.reread_actor(); // the record carries the new name, as the session will
    action.commit({.action = u"编辑账号"_s,
                   .module = SYSTEM_MODULE,
                   .target = *username,
                   .detail = u"角色 %1"_s.arg(change.role)});
    return changed;
}

int reset_password(qint64 id, const QString& password) {
    Action action(config::Permission::USER_MANAGE);
    const std::optional<QString> username = username_of(id);
    if (!username)
        return 0;
    const auto [hash, salt] = auth::hash_new_password(password);
    const int changed =
        db::update(u"users"_s, id,
                   {{u"password_hash"_s, hash}, {u"salt"_s, salt}, {u"must_change_password"_s, 1}});
    action.commit({.action = u"重置密码"_s,
                   .module = SYSTEM_MODULE,
                   .target = *username,
                   .detail = u"管理员重置密码"_s});
    return changed;
}

int set_user_active(qint64 id, bool active) {
    Action action(config::Permission::USER_MANAGE);
    const std::optional<QString> username = username_of(id);
    if (!username)
        return 0;
    const int changed = db::update(u"users"_s, id, {{u"is_active"_s, active ? 1 : 0}});
    action.commit({.action = u"启停账号"_s,
                   .module = SYSTEM_MODULE,
                   .target = *username,
                   .detail = u"设为 %1"_s.arg(active ? u"正常"_s : u"停用"_s)});
    return changed;
}

int delete_user(qint64 id) {
    Action action(config::Permission::USER_MANAGE);
    const std::optional<QString> username = username_of(id);
    if (!username)
        return 0;
    db::execute(u"DELETE FROM users WHERE id = ?"_s, {id});
    const int changed = static_cast<int>(db::scalar(u"SELECT changes()"_s).toLongLong());
    action.commit({.action = u"删除账号"_s, .module = SYSTEM_MODULE, .target = *username});
    return changed;
}

qint64 count_rows(const QString& table) {
    static const QSet<QString> known = {
        u"patients"_s, u"visits"_s, u"treatments"_s, u"media"_s,        u"followups"_s,
        u"consents"_s, u"users"_s,  u"audit_logs"_s, u"balance_logs"_s, u"dict_items"_s};
    if (!known.contains(table))
        throw Refusal(u"未知的数据表：%1"_s.arg(table));
    return db::scalar(u"SELECT COUNT(*) FROM \"%1\""_s.arg(table)).toLongLong();
}

} // namespace dao
