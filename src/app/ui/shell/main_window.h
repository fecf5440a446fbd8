// The main window that fills the root window after a sign-in: the menu bar of system
// functions, the header band, the sidebar of business modules and the page area with the
// current page. It is the Shell every page receives: it opens pages and page windows, runs
// the commands of menus and shortcuts, and keeps the bell and the sidebar badge current. The
// tables it is built from are page_routes'; sign-out, quit and the rebuild after a restore are
// signals whose receiver (the start sequence) decides what follows.
#pragma once

#include "ui/kit/base.h"
#include "ui/kit/widgets/header_bar.h"
#include "ui/kit/widgets/nav.h"
#include "ui/shell/page_area.h"
#include "ui/shell/page_routes.h"
#include "ui/shell/page_window.h"

#include <QHash>
#include <QString>
#include <functional>

class QMenuBar;
class QTimer;

namespace ui {

class RootWindow;
class BackupScheduler;

class MainWindow : public QWidget, public Shell {
    Q_OBJECT
public:
    // Builds the menu bar (on the root window), the header, the body and the shortcuts,
    // applies the brand and opens the dashboard. The root window takes it as its central
    // widget.
    explicit MainWindow(RootWindow* root);
    ~MainWindow() override;

    // Opens a page in the content area. Returns the new page, or nullptr when it could not
    // be opened; the current page then stays.
    BasePage* open_page(const QString& key, const PageArgs& args = {}) override;
    // Opens (or brings to the front and refreshes) the page window of a key ("page:<key>" in
    // the window registry).
    PageWindow* open_page_window(const QString& key, const PageArgs& args = {}) override;
    // Destroys every page window without its close action.
    void close_all_page_windows();
    // Ends every window of the session in the window registry: page windows, the restore
    // window, detail windows. Account switches, sign-outs and the rebuild after a restore go
    // through here.
    void close_session_windows();

    void apply_brand() override;
    void on_org_saved();
    void reload_current();
    // The current page's refresh(); a failure is ignored.
    void refresh_current();
    void switch_user();
    void quit_app();
    // A command of the menus and shortcuts ("refresh", "switch_user", "new_patient", ...).
    void run_command(const QString& command);

    // Commands served by their own windows.
    void backup();
    void restore();
    void full_backup();
    void full_backup_settings();
    BackupScheduler* backups() const { return m_backups; }
    void open_org_dialog();
    void open_help();
    void open_about();
    // After a restore: drops the caches, re-reads the signed-in account from the restored data
    // (missing or disabled: "账号已失效", sign-out, login window) and rebuilds the interface.
    void reload_after_restore() override;
    // Shows the session's account (greeting, sidebar name and role) again after it changed.
    void show_user() override;

    // The timer's work: clock, bell and sidebar badge.
    void tick();
    // Repaints the bell and the sidebar badge at once: pages that change follow-up tasks call
    // it so the counts do not lag behind until the next tick.
    void refresh_reminders() override;

    RootWindow* root() const { return m_root; }
    auth::Session& session() const;
    const QString& current_key() const { return m_current_key; }
    BasePage* current_page() const { return m_area->current(); }
    NavItem* nav_item(const QString& key) const { return m_nav.value(key); }
    PageWindow* page_window(const QString& key) const;
    QMenuBar* menu_bar() const { return m_menu_bar; }
    QLabel* clock_label() const { return m_header->clock_label(); }
    QLabel* bell_badge() const { return m_header->bell_badge(); }
    QLabel* greeting_label() const { return m_header->greeting_label(); }
    QLabel* title_label() const { return m_area->title_label(); }
    QTimer* timer() const { return m_timer; }

signals:
    // The account was signed out (a confirmed switch, or an account the restored data no longer
    // lets in); every window of the session is already closed.
    void signed_out();
    // The user confirmed "退出系统"; the session is already closed.
    void quit_requested();
    // After a restore, with the account re-read: the interface is to be built anew.
    void rebuild_requested();

private:
    using Handler = void (MainWindow::*)();
    // Command key -> handler of run_command.
    static const QHash<QString, Handler>& command_table();
    void new_patient();
    void edit_org();
    void open_data_dir();
    void open_media_dir();
    void open_export_dir();
    // Closes the session's windows, signs out and emits `done`.
    void end_session(void (MainWindow::*done)());
    QWidget* build_body();
    void start_timer();
    void bind_shortcut(const QString& text, const std::function<void()>& action);
    void bind_nav_shortcuts();
    void open_menu_page(const QString& key);
    // The factory of a key the account may open; nothing (after telling the user) otherwise.
    PageFactory load_page_class(const QString& key);
    // The owner of the windows the main window opens: the root window, or itself without one.
    QWidget* owner();
    // After the user closed the page window of a key: the current page, when it shows what
    // that window edits, is refreshed.
    void page_window_closed(const QString& key);

    RootWindow* m_root;
    QMenuBar* m_menu_bar = nullptr;
    HeaderBar* m_header = nullptr;
    Sidebar* m_sidebar = nullptr;
    PageArea* m_area = nullptr;
    QTimer* m_timer = nullptr;
    QHash<QString, NavItem*> m_nav;
    QString m_current_key;
    BackupScheduler* m_backups = nullptr;
};

} // namespace ui
