// The one signed-in session: sign-in with its refusals, sign-out, and every permission
// question (permissions come only from the account's role).
#pragma once

#include "config.h"
#include "db.h"

#include <QString>
#include <optional>
#include <utility>

namespace auth {

class Session {
public:
    // (success, message). The caller trims the user name and refuses empty fields first.
    std::pair<bool, QString> login(const QString& username, const QString& password);
    void logout();
    // Whether the held account's role has the right (the screen's question; services ask
    // dao::require, which reads the account afresh).
    bool can(config::Permission permission) const;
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
    std::optional<db::Row> m_user;
};

// The process-wide session every window and page uses.
Session& session();

// (hash, salt) for a new or reset password: always a fresh salt.
std::pair<QString, QString> hash_new_password(const QString& password);

// The account row of an id without its secrets, or nothing.
std::optional<db::Row> load_user(qint64 id);

} // namespace auth
