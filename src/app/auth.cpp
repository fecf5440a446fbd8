/*
 * Keeps who is signed in for the whole process and answers what that user may do. A sign-in passes
 * the account checks and the lock on repeated failures before its password is verified; the user's
 * row is then kept in memory without its hash and salt. Permission checks and names shown in the
 * interface read that row, not the database. Sign-ins, sign-outs, password changes and locks are
 * each written to the audit log. Failure counts live only in memory, so they end with the process.
 */
#include "auth.h"

#include "config.h"
#include "dao/audit.h"
#include "dao/refusal.h"
#include "passwords.h"

#include <algorithm>

namespace auth {

using namespace Qt::Literals::StringLiterals;

namespace {
// Works on its own copy, so login can still use the full row it passed in.
db::Row without_secrets(db::Row row) {
    row.remove(u"password_hash"_s);
    row.remove(u"salt"_s);
    return row;
}

// Whether `password` is the factory password of the seeded account `username`.
bool is_factory_password(const QString& username, const QString& password) {
    return std::any_of(config::SEED_ACCOUNTS.cbegin(), config::SEED_ACCOUNTS.cend(),
                       [&](const config::SeedAccount& seed) {
                           return seed.username == username && seed.initial_password == password;
                       });
}

// Hash, salt and the must-change flag go into one UPDATE, so they can't get out of step. Both
// callers run it inside a transaction of their own.
void store_password(qint64 id, const QString& password, bool must_change) {
    const passwords::Stored stored = passwords::hash_new(password);
    db::execute(u"UPDATE users SET password_hash = ?, salt = ?, must_change_password = ? "
                "WHERE id = ?"_s,
                {stored.hash, stored.salt, must_change ? 1 : 0, id});
}
} // namespace

// An empty result means the sign-in may go on. An entry without a valid time is only counting
// failures and locks nothing yet.
QString Session::lock_refusal(const QString& username) {
    const auto it = m_failures.find(username);
    if (it == m_failures.end() || !it->locked_until.isValid())
        return {};
    const qint64 left = db::current_time().secsTo(it->locked_until);
    if (left <= 0) {
        m_failures.erase(it); // waited out: a fresh count of tries
        return {};
    }
    return u"密码错误次数过多，请 %1 秒后再试。"_s.arg(left);
}

// Returns the message for a wrong password and starts the lock when the limit is reached. With a
// limit of 5, the first four failures would only be counted and the fifth would lock. The count
// goes back to 0 at that point, and from then on `locked_until` alone holds the lock.
QString Session::count_failure(const QString& username) {
    Failures& failures = m_failures[username];
    if (++failures.count < MAX_FAILED_SIGN_INS)
        return u"密码错误"_s;
    failures.count = 0;
    failures.locked_until = db::current_time().addSecs(LOCK_SECONDS);
    dao::add_audit(std::nullopt,
                   {.action = u"锁定账号"_s,
                    .module = u"系统"_s,
                    .target = username,
                    .detail = u"连续 %1 次密码错误，等待 %2 秒"_s.arg(
                        QString::number(MAX_FAILED_SIGN_INS), QString::number(LOCK_SECONDS))});
    return u"密码错误次数过多，请 %1 秒后再试。"_s.arg(LOCK_SECONDS);
}

// The order of the checks matters. Unknown and disabled accounts return before anything is
// counted, so m_failures gets entries only for names found in the table. The lock comes before the
// password check, so even the right password is refused until the wait is over.
std::pair<bool, QString> Session::login(const QString& username, const QString& password) {
    const auto row = db::query_one(u"SELECT * FROM users WHERE username = ?"_s, {username});
    if (!row)
        return {false, u"用户名不存在"_s};
    if (row->integer(u"is_active"_s, 1) == 0)
        return {false, u"该账号已被停用，请联系管理员"_s};
    if (const QString refusal = lock_refusal(username); !refusal.isEmpty())
        return {false, refusal};
    const QString stored = row->text(u"password_hash"_s);
    if (!passwords::verify(password, stored, row->text(u"salt"_s)))
        return {false, count_failure(username)};
    m_failures.remove(username);
    const qint64 id = row->integer(u"id"_s);
    // A factory password forces a change even when the stored flag says otherwise.
    const bool must_change =
        row->integer(u"must_change_password"_s, 0) != 0 || is_factory_password(username, password);
    db::Transaction tx;
    // An outdated hash can only be renewed here, while the plain password is at hand.
    if (passwords::needs_rehash(stored))
        store_password(id, password, must_change);
    db::execute(u"UPDATE users SET last_login = ? WHERE id = ?"_s, {db::now(), id});
    tx.commit();
    // Set only after the commit, so a database error leaves the session as it was. The row was
    // read before the update, so its last_login is still that of the previous sign-in.
    m_user = without_secrets(*row);
    m_must_change = must_change;
    dao::add_audit(
        m_user,
        {.action = u"登录"_s, .module = u"系统"_s, .target = username, .detail = u"登录成功"_s});
    return {true, u"登录成功"_s};
}

void Session::logout() {
    if (!m_user)
        return;
    // The record names the user, so it must be written before m_user is cleared.
    dao::add_audit(m_user, {.action = u"退出"_s,
                            .module = u"系统"_s,
                            .target = m_user->text(u"username"_s),
                            .detail = u"退出登录"_s});
    m_user.reset();
    m_must_change = false;
}

// Each refusal is thrown as dao::Refusal with a message for the user, and nothing is written until
// all checks have passed.
void Session::change_password(const QString& old_password, const QString& password) {
    if (!m_user)
        throw dao::Refusal(u"请先登录"_s);
    const QString username = m_user->text(u"username"_s);
    if (const QString refusal = passwords::change_refusal(username, old_password, password);
        !refusal.isEmpty())
        throw dao::Refusal(refusal);
    const qint64 id = m_user->integer(u"id"_s);
    // The session's row carries no hash or salt, so they are read again here.
    const auto row = db::query_one(u"SELECT password_hash, salt FROM users WHERE id = ?"_s, {id});
    if (!row ||
        !passwords::verify(old_password, row->text(u"password_hash"_s), row->text(u"salt"_s)))
        throw dao::Refusal(u"原密码不正确。"_s);
    // The new password and its audit record commit together, and the must-change flag in memory is
    // cleared only after that.
    db::Transaction tx;
    store_password(id, password, false);
    dao::add_audit(m_user, {.action = u"修改密码"_s,
                            .module = u"系统"_s,
                            .target = username,
                            .detail = u"本人修改密码"_s});
    tx.commit();
    m_must_change = false;
}

// Answers false when nobody is signed in and when the role is missing from the table.
bool Session::can(const QString& permission) const {
#ifndef QT_NO_DEBUG
    // A misspelt key would deny its right to every role without a word.
    const bool known = std::any_of(config::PERMISSIONS.cbegin(), config::PERMISSIONS.cend(),
                                   [&](const auto& entry) { return entry.first == permission; });
    if (!known)
        qFatal("Session::can: unknown permission key \"%s\"", qUtf8Printable(permission));
#endif
    if (!m_user)
        return false;
    const auto& table = config::ROLE_PERMISSIONS();
    const auto it = table.constFind(m_user->text(u"role"_s));
    return it != table.constEnd() && it->contains(permission);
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

// Sets the user without a password check or an audit record. Clearing the user also clears the
// must-change flag; setting one leaves the flag as it is.
void Session::set_user(std::optional<db::Row> user) {
    m_user = user ? std::optional<db::Row>(without_secrets(*user)) : std::nullopt;
    if (!m_user)
        m_must_change = false;
}

Session& session() {
    // Built on first use and shared by all callers.
    static Session s;
    return s;
}

// Returns the hash first and the salt second, and stores nothing; saving them is up to the caller.
std::pair<QString, QString> hash_new_password(const QString& password) {
    passwords::Stored stored = passwords::hash_new(password);
    return {std::move(stored.hash), std::move(stored.salt)};
}

// Gives nullopt for an unknown id. The secrets are dropped here, so callers get the row in the
// same form the session keeps.
std::optional<db::Row> load_user(qint64 id) {
    auto row = db::query_one(u"SELECT * FROM users WHERE id = ?"_s, {id});
    if (row) {
        row->remove(u"password_hash"_s);
        row->remove(u"salt"_s);
    }
    return row;
}

} // namespace auth
