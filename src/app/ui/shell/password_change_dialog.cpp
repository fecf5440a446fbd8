/*
 * Runs one form with two password fields until the session stores a new password or the user
 * cancels. Both entries must match before the session is asked at all.
 */
#include "ui/shell/password_change_dialog.h"

#include "auth.h"
#include "passwords.h"
#include "ui/kit/seams.h"
#include "ui/kit/widgets/form_dialog.h"

namespace ui {

using namespace Qt::Literals::StringLiterals;
using widgets::Kind;

bool open_password_change(QWidget* parent, const QString& old_password) {
    const QString hint = u"首次登录或密码被重置后须设置新密码：至少 %1 个字符，"
                         u"不能与用户名或原密码相同"_s.arg(passwords::MIN_LENGTH);
    widgets::FormDialog form(
        parent, u"修改密码"_s,
        {
            {u"pwd"_s, u"新密码"_s, Kind::Pass, {.required = true, .hint = hint}},
            {u"pwd2"_s, u"确认新密码"_s, Kind::Pass, {.required = true}},
        },
        {.cols = 1, .width = 480, .height = 340});
    form.setObjectName(u"passwordChangeDialog"_s);
    // Cancelling yields no values, which ends the loop and returns false.
    while (const std::optional<db::Row> values = form.run()) {
        const QString password = values->text(u"pwd"_s);
        if (password != values->text(u"pwd2"_s)) {
            msg::warning(&form, u"不一致"_s, u"两次输入的密码不一致。"_s);
            continue;
        }
        // guarded() gives false when change_password fails, so the same form runs again; a
        // successful change is the one way to return true.
        if (guarded(&form, u"修改密码"_s,
                    [&] { auth::session().change_password(old_password, password); })) {
            msg::info(parent, u"已修改"_s, u"密码已修改，请牢记新密码。"_s);
            return true;
        }
    }
    return false;
}

} // namespace ui
