// The new password an account must choose before its main window opens: after signing in
// with a factory password or one an administrator has reset.
#pragma once

#include <QString>

class QWidget;

namespace ui {

// Asks the signed-in account for a new password ("新密码", "确认新密码") until one is stored or
// the user cancels; a password that breaks a rule is refused with its reason and nothing is
// stored. `old_password` is the one the account signed in with. True when stored.
bool open_password_change(QWidget* parent, const QString& old_password);

} // namespace ui
