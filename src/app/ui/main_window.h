// The main window that fills the root window after a sign-in: the menu bar of system
// functions, the header band (brand, greeting, clock, reminder bell, quit), the sidebar of
// business modules, the page title bar and the content area with the current page. It is the
// `app` every page receives, and it keeps the current page and the registry of page windows. The
// tables it is built from are page_routes'; sign-out, quit and the rebuild after a restore are
// signals whose receiver (the start sequence) decides what follows.
#pragma once

#include "ui/base.h"
#include "ui/page_routes.h"
#include "ui/reminder_bell.h"
#include "ui/widgets/nav.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

class QLabel;
class QMenuBar;
class QTimer;
class QVBoxLayout;

namespace ui {

class BandTitle;
class PageWindow;
class RootWindow;

// "上午好" before 12, "下午好" before 18, else "晚上好".
QString greeting(int hour);

class MainWindow : public QWidget {
    Q_OBJECT
public:
    // Builds the menu bar (on the root window), the header, the body and the shortcuts,
    // applies the brand and opens the dashboard. The root window takes it as its central
    // widget.
    explicit MainWindow(RootWindow* root);
    ~MainWindow() override;

    // Opens a page in the content area. Returns the new page, or nullptr when it could not
    // be opened; the current page then stays.
    BasePage* open_page(const QString& key, const PageArgs& args = {});
    // Opens (or brings to the front and refreshes) the page window of a key.
    PageWindow* open_page_window(const QString& key, const PageArgs& args = {});
    // Destroys every page window without its close action.
    void close_all_page_windows();
    // Ends every window of the session: the page windows (as above) and every window that
    // joined session_windows (restore window, detail windows, ...). Account switches, sign-outs
    // and the rebuild after a restore go through here.
    void close_session_windows();

    void apply_brand();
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
    void open_org_dialog();
    void open_help();
    void open_about();
    // After a restore: drops the caches, re-reads the signed-in account from the restored data
    // (missing or disabled: "账号已失效", sign-out, login window) and rebuilds the interface.
    void reload_after_restore();
    // Shows the session's account (greeting, sidebar name and role) again after it changed.
    void show_user();

    // The timer's work: clock, bell and sidebar badge.
    void tick();
    // Repaints the bell and the sidebar badge at once: pages that change follow-up tasks call
    // it so the counts do not lag behind until the next tick.
    void refresh_reminders();

    RootWindow* root() const { return m_root; }
    auth::Session& session() const;
    const QString& current_key() const { return m_current_key; }
    BasePage* current_page() const { return m_current.data(); }
    NavItem* nav_item(const QString& key) const { return m_nav.value(key); }
    PageWindow* page_window(const QString& key) const;
    QMenuBar* menu_bar() const { return m_menu_bar; }
    QLabel* clock_label() const { return m_clock; }
    QLabel* bell_badge() const { return m_bell_badge; }
    QLabel* greeting_label() const { return m_greeting; }
    QLabel* title_label() const { return m_title; }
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
    void build_menus();
    QWidget* build_header();
    QWidget* build_body();
    QWidget* build_main_area(QWidget* parent);
    void bind_shortcut(const QString& text, const std::function<void()>& action);
    void bind_nav_shortcuts();
    void open_menu_page(const QString& key);
    PageFactory load_page_class(const QString& key);
    void on_page_window_closed(PageWindow* window, const QString& key);
    // The owner of the windows the main window opens: the root window, or itself without one.
    QWidget* owner();
    void show_sidebar_user();

    RootWindow* m_root;
    QMenuBar* m_menu_bar = nullptr;
    BandTitle* m_brand = nullptr;
    QLabel* m_greeting = nullptr;
    QLabel* m_clock = nullptr;
    QLabel* m_bell = nullptr;
    QLabel* m_bell_badge = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_content_layout = nullptr;
    QTimer* m_timer = nullptr;
    Sidebar* m_sidebar = nullptr;
    QHash<QString, NavItem*> m_nav;
    QString m_current_key;
    QPointer<BasePage> m_current;
    QHash<QString, QPointer<PageWindow>> m_page_windows;
};

} // namespace ui
