// The one signed-in session: sign-in with its refusals, sign-out, and every permission
// question (permissions come only from the account's role). Five wrong passwords in a row
// make an account wait 30 s before the next try; the count lives in memory only.
#pragma once

#include "db.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <optional>
#include <utility>

namespace auth {

inline constexpr int MAX_FAILED_SIGN_INS = 5;
inline constexpr int LOCK_SECONDS = 30;

class Session {
public:
    // (success, message). The caller trims the user name and refuses empty fields first.
    // A stored value of the older scheme (or of fewer iterations) is replaced by the current
    // one at a successful sign-in.
    std::pair<bool, QString> login(const QString& username, const QString& password);
    // Whether the signed-in account must choose a new password before it works: it signed in
    // with its factory password, or an administrator has reset it.
    bool must_change_password() const { return m_must_change; }
    // Stores `password` as the signed-in account's new password, where `old_password` is the
    // one it signed in with, and records "修改密码". Refused (dao::Refusal, nothing stored) when
    // the new one breaks a rule of passwords::change_refusal or the old one is wrong.
    void change_password(const QString& old_password, const QString& password);
    void logout();
    bool can(const QString& permission) const;
    bool is_admin() const;
    QString display_name() const;
    // The name records carry for the acting person: the account's real_name, without the role
    // display_name() adds for the screen; empty when nobody is signed in.
    QString operator_name() const;
    // The signed-in account without password_hash and salt, or nothing.
    const std::optional<db::Row>& user() const { return m_user; }
    bool signed_in() const { return m_user.has_value(); }
    // Replaces the held account (after a restore) or clears it, without audit records.
    void set_user(std::optional<db::Row> user);

private:
    struct Failures {
        int count = 0;
        QDateTime locked_until;
    };
    // The refusal while `username` waits out its lock, or empty.
    QString lock_refusal(const QString& username);
    // Counts a wrong password; the fifth in a row locks the account and records it.
    QString count_failure(const QString& username);

    std::optional<db::Row> m_user;
    bool m_must_change = false;
    QHash<QString, Failures> m_failures;
};

// The process-wide session every window and page uses.
Session& session();

// (hash, salt) for a new or reset password: always a fresh salt, PBKDF2 (passwords::hash_new).
std::pair<QString, QString> hash_new_password(const QString& password);

// The account row of an id without its secrets, or nothing.
std::optional<db::Row> load_user(qint64 id);

} // namespace auth
