// Accounts: the rows the administrator maintains on the system page. Password hashes and
// salts are written here but never read back out; every read drops them.
#pragma once

#include "db.h"

#include <QString>
#include <optional>

namespace dao {

// Every account in id order, without password_hash and salt.
db::Rows list_users();
// The account of an id without its secrets, or nothing (deleted meanwhile).
std::optional<db::Row> get_user(qint64 id);
// The account of exactly this user name (letter case counts) without its secrets, or nothing.
std::optional<db::Row> find_user(const QString& username);
// Whether an account of exactly this user name exists (letter case counts, as at sign-in).
bool user_exists(const QString& username);

struct NewUser {
    QString username;
    QString real_name;
    QString password;
    QString role;
    QString phone;
};
// Inserts an active account with a fresh salt; returns its id. A taken user name is refused
// with "登录账号 %s 已存在".
qint64 create_user(const NewUser& user);
// The editable particulars of an account; every field is written.
struct UserChange {
    QString real_name{};
    QString role{};
    QString phone{};
};
// Writes real_name, role and phone; returns the number of changed rows (0: no such account).
int update_user(qint64 id, const UserChange& change);
// Stores a new hash and salt of `password`, which its user must replace at the next sign-in;
// returns the number of changed rows.
int reset_password(qint64 id, const QString& password);
int set_user_active(qint64 id, bool active);
int delete_user(qint64 id);

// Rows of a table of the system's own, for the data facts. `table` must be one of the
// schema's tables (never user input); an unknown name is refused.
qint64 count_rows(const QString& table);

} // namespace dao
