#include "auth.h"

#include "config.h"
#include "dao/audit.h"

namespace auth {

using namespace Qt::Literals::StringLiterals;

namespace {
db::Row without_secrets(db::Row row) {
    row.remove(u"password_hash"_s);
    row.remove(u"salt"_s);
    return row;
}
} // namespace

std::pair<bool, QString> Session::login(const QString& username, const QString& password) {
    const auto row = db::query_one(u"SELECT * FROM users WHERE username = ?"_s, {username});
    if (!row)
        return {false, u"用户名不存在"_s};
    if (row->integer(u"is_active"_s, 1) == 0)
        return {false, u"该账号已被停用，请联系管理员"_s};
    const QString digest = db::hash_password(password, row->text(u"salt"_s));
    if (!db::digest_equal(digest, row->text(u"password_hash"_s)))
        return {false, u"密码错误"_s};
    db::execute(u"UPDATE users SET last_login = ? WHERE id = ?"_s,
                {db::now(), row->integer(u"id"_s)});
    m_user = without_secrets(*row);
    dao::add_audit(
        m_user,
        {.action = u"登录"_s, .module = u"系统"_s, .target = username, .detail = u"登录成功"_s});
    return {true, u"登录成功"_s};
}

void Session::logout() {
    if (!m_user)
        return;
    dao::add_audit(m_user, {.action = u"退出"_s,
                            .module = u"系统"_s,
                            .target = m_user->text(u"username"_s),
                            .detail = u"退出登录"_s});
    m_user.reset();
}

bool Session::can(config::Permission permission) const {
    return m_user && config::role_can(m_user->text(u"role"_s), permission);
}

bool Session::is_admin() const {
    return m_user && m_user->text(u"role"_s) == u"admin"_s;
}

QString Session::display_name() const {
    if (!m_user)
        return {};
    return u"%1（%2）"_s.arg(m_user->text(u"real_name"_s),
                             config::role_label(m_user->text(u"role"_s)));
}

QString Session::operator_name() const {
    return m_user ? m_user->text(u"real_name"_s) : QString();
}

void Session::set_user(std::optional<db::Row> user) {
    m_user = user ? std::optional<db::Row>(without_secrets(*user)) : std::nullopt;
}

Session& session() {
    static Session s;
    return s;
}

std::pair<QString, QString> hash_new_password(const QString& password) {
    const QString salt = db::make_salt();
    return {db::hash_password(password, salt), salt};
}

std::optional<db::Row> load_user(qint64 id) {
    auto row = db::query_one(u"SELECT * FROM users WHERE id = ?"_s, {id});
    if (row) {
        row->remove(u"password_hash"_s);
        row->remove(u"salt"_s);
    }
    return row;
}

} // namespace auth
