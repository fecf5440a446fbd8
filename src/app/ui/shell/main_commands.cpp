// The main window's commands: the table run_command dispatches on and the handlers behind
// it, from "new_patient" to the rebuild after a restore.
#include "auth.h"
#include "config.h"
#include "ui/kit/seams.h"
#include "ui/shell/main_window.h"
#include "ui/windows/about_dialog.h"
#include "ui/windows/full_backup_dialog.h"
#include "ui/windows/help_dialog.h"
#include "ui/windows/org_dialog.h"
#include "ui/windows/restore_dialog.h"

namespace ui {

using namespace Qt::Literals::StringLiterals;

// Common end of switching user, quitting and a session refused after a restore; done is the signal
// that tells them apart. The order matters: before_exit() runs while the user is still signed in,
// and the signal comes last because its receiver may tear this window down.
void MainWindow::end_session(void (MainWindow::*done)()) {
    if (m_backups)
        m_backups->before_exit();
    close_session_windows();
    session().logout();
    emit(this->*done)();
}

void MainWindow::switch_user() {
    // A "no" changes nothing: the backup step, the closing of windows and the logout all sit
    // behind the answer.
    if (msg::ask_yes_no(this, u"切换账号"_s, u"确定要退出当前账号、返回登录页吗？"_s))
        end_session(&MainWindow::signed_out);
}

void MainWindow::quit_app() {
    // Every window of the session goes before the logout, so that no maintenance window
    // outlives the user.
    if (msg::ask_yes_no(this, u"退出系统"_s, u"确定要退出患者管理系统吗？"_s))
        end_session(&MainWindow::quit_requested);
}

const QHash<QString, MainWindow::Handler>& MainWindow::command_table() {
    // Built once, on the first call, and shared afterwards. A new command needs its row here;
    // without one run_command ignores its name.
    static const QHash<QString, Handler> table = {
        {u"new_patient"_s, &MainWindow::new_patient},
        {u"open_data_dir"_s, &MainWindow::open_data_dir},
        {u"open_media_dir"_s, &MainWindow::open_media_dir},
        {u"open_export_dir"_s, &MainWindow::open_export_dir},
        {u"org"_s, &MainWindow::edit_org},
        {u"help"_s, &MainWindow::open_help},
        {u"about"_s, &MainWindow::open_about},
        {u"backup"_s, &MainWindow::backup},
        {u"restore"_s, &MainWindow::restore},
        {u"full_backup"_s, &MainWindow::full_backup},
        {u"full_backup_settings"_s, &MainWindow::full_backup_settings},
        {u"refresh"_s, &MainWindow::reload_current},
        {u"switch_user"_s, &MainWindow::switch_user},
        {u"quit"_s, &MainWindow::quit_app},
    };
    return table;
}

void MainWindow::run_command(const QString& command) {
    // value() gives a null member pointer for an unknown name, so such a command does nothing and
    // shows no message.
    if (const Handler handler = command_table().value(command))
        guarded(this, {}, [this, handler] { (this->*handler)(); });
}

void MainWindow::new_patient() {
    if (!session().can(Permission::PATIENT_CREATE)) {
        msg::warning(this, u"权限不足"_s, u"当前账号无权新建患者档案。"_s);
        return;
    }
    open_page(u"patients"_s);
    // open_page() can fail, by permission or while building the page, and then leaves the former
    // page current. The key is tested so that the command does not land on some other page.
    if (m_current_key == u"patients"_s && current_page())
        current_page()->handle_command(u"new_patient"_s);
}

namespace {

void open_folder(const QString& dir) {
    // The text states why a failure is dropped; it is not shown as a message box by this function.
    swallow("a folder that cannot be opened is no reason to interrupt the user",
            [&dir] { desktop::open_path(dir); });
}

} // namespace

void MainWindow::open_data_dir() {
    open_folder(config::DATA_DIR());
}

void MainWindow::open_media_dir() {
    open_folder(config::MEDIA_DIR());
}

void MainWindow::open_export_dir() {
    open_folder(config::EXPORT_DIR());
}

void MainWindow::edit_org() {
    // Tested when the command runs, so the menu, a shortcut and any other caller of run_command
    // meet the same refusal. backup() and restore() follow the same pattern.
    if (!session().can(Permission::SETTINGS_MANAGE)) {
        msg::warning(this, u"权限不足"_s, u"当前账号无权修改机构信息。"_s);
        return;
    }
    open_org_dialog();
}

void MainWindow::backup() {
    if (!session().can(Permission::SETTINGS_MANAGE)) {
        msg::warning(this, u"权限不足"_s, u"当前账号无权备份数据。"_s);
        return;
    }
    backup_now(this);
}

void MainWindow::full_backup() {
    ui::full_backup_now(this);
}

void MainWindow::full_backup_settings() {
    ui::edit_backup_settings(this);
}

void MainWindow::restore() {
    if (!session().can(Permission::SETTINGS_MANAGE)) {
        msg::warning(this, u"权限不足"_s, u"当前账号无权恢复数据。"_s);
        return;
    }
    // The rebuild is handed over as a callback, so this method does not itself touch the session
    // or the open windows.
    open_restore_dialog(owner(), this, tied(this, &MainWindow::reload_after_restore));
}

void MainWindow::reload_after_restore() {
    // A value means that the account cannot go on with the restored data: its text is shown and
    // the session ends at the login page. An empty optional keeps the user signed in; the
    // session's windows, which still show data from before the restore, are closed before the
    // rebuild is requested.
    if (const std::optional<QString> refusal = reopen_session_after_restore()) {
        msg::warning(this, u"账号已失效"_s, *refusal);
        end_session(&MainWindow::signed_out);
        return;
    }
    close_session_windows();
    emit rebuild_requested();
}

void MainWindow::open_org_dialog() {
    // The ui:: prefix is needed: inside the class the plain name finds the member itself, which
    // hides the free function. The same holds for open_help and open_about below.
    ui::open_org_dialog(owner(), tied(this, &MainWindow::on_org_saved));
}

void MainWindow::open_help() {
    ui::open_help(this);
}

void MainWindow::open_about() {
    ui::open_about(this);
}

} // namespace ui
