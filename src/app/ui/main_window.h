// The main window that fills the root window after a sign-in: the menu bar of system
// functions, the header band (brand, greeting, clock, reminder bell, quit), the sidebar of
// business modules, the page title bar and the content area with the current page. It is the
// `app` every page receives, and it keeps the route table, the current page and the registry
// of page windows.
#pragma once

#include "ui/base.h"

#include <QFrame>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QShortcut;
class QTimer;
class QVBoxLayout;

namespace ui {

class PageWindow;
class RootWindow;

// ---- navigation, menus and shortcuts ----

struct NavEntry {
    QString key;
    QString label;
    QString icon;
    QString permission; // empty: everyone
};

// Sidebar entries, in order.
extern const QList<NavEntry> NAV_ITEMS;
// Navigation key -> shortcut text.
extern const QHash<QString, QString> NAV_ACCEL;

enum class MenuKind { Page, Command, Separator };

struct MenuItem {
    MenuKind kind;
    QString key;
    QString label;
    QString shortcut;
};

// A top-level menu entry: a submenu of items, or (direct_key set) one page opened directly.
struct TopMenu {
    QString label;
    QString direct_key;
    QList<MenuItem> items;
};

extern const QList<TopMenu> MENUS;
// Menu key -> permission; keys not listed need none.
extern const QHash<QString, QString> MENU_PERMS;
// Pages that always open in a page window.
extern const QSet<QString> WINDOW_PAGES;
// Closing the page window of a key refreshes these main pages when one of them is current.
extern const QHash<QString, QStringList> WINDOW_AFFECTS;
// Direct menu key -> shortcut text.
extern const QHash<QString, QString> DIRECT_ACCEL;

struct GlobalAction {
    QString shortcut;
    QString command;
    QString label;
};
extern const QList<GlobalAction> GLOBAL_ACTIONS;

// Fills a submenu: an item whose key `allowed` refuses is left out, a separator is added only
// after an added item, and a menu left empty gets the one disabled entry
// "（当前账号无可用功能）". `wire` connects the action of each added item.
void fill_menu(QMenu* menu, const QList<MenuItem>& items,
               const std::function<bool(const QString&)>& allowed,
               const std::function<void(const MenuItem&, QAction*)>& wire);

// ---- page routes ----

using PageCreate = BasePage* (*)(QWidget* parent, MainWindow* app, const PageArgs& args);

// How to make the page of a route: its class's meta() and make_page<Class>.
struct PageFactory {
    PageMeta (*meta)() = nullptr;
    PageCreate create = nullptr;
    explicit operator bool() const { return meta && create; }
};

template <class T> PageFactory page_factory() {
    return {&T::meta, &make_page<T>};
}

struct PageRoute {
    QString key;
    QString class_name;
    QString module;
    PageFactory factory; // empty until the page is part of the program
};

// Page key -> page class (defined in page_routes.cpp). A route without a factory leads
// nowhere, silently.
const QList<PageRoute>& PAGE_ROUTES();
// The factory of a key: a test's replacement first, then the route table; empty when none.
PageFactory route_factory(const QString& key);

namespace testing {
// Replaces (or, with an empty factory, removes) the route of a key for this process.
void set_route(const QString& key, PageFactory factory);
void clear_routes();
} // namespace testing

// ---- reminders ----

struct ReminderCounts {
    int over = 0;   // pending follow-ups planned before today
    int urgent = 0; // pending follow-ups planned for today
};

// The reminder bell's source. The default counts the due follow-ups (followup_reminders of
// reminder_bell); tests install fixed counts. An empty function restores the default.
using ReminderSource = std::function<ReminderCounts()>;
void set_reminder_source(ReminderSource source);
ReminderCounts due_reminders();

struct ReminderLook {
    int due = 0;
    QString color; // COLORS key; empty when nothing is due
};
// "danger" with anything overdue, else "warning" with anything due today.
ReminderLook reminder_look(const ReminderCounts& counts);

// "上午好" before 12, "下午好" before 18, else "晚上好".
QString greeting(int hour);

// Top of a title line centred in a band: (band − line) div 2, not below 0.
int band_title_top(int band_height, int line_height);

// ---- widgets ----

// One sidebar row: indicator strip, icon box, label and badge.
class NavItem : public QFrame {
    Q_OBJECT
public:
    NavItem(QWidget* parent, const QString& key, const QString& label, const QString& icon,
            std::function<void(const QString&)> command);
    ~NavItem() override;

    void set_active(bool active);
    // " n " on `color` (default "danger") when n is not 0; hidden when it is.
    void set_badge(int n, const QString& color = {});

    const QString& key() const { return m_key; }
    bool active() const { return m_active; }
    QLabel* badge() const { return m_badge; }
    QLabel* label() const { return m_label; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void paint(bool hover);

    QString m_key;
    std::function<void(const QString&)> m_command;
    QFrame* m_strip = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_label = nullptr;
    QLabel* m_badge = nullptr;
    QString m_badge_color;
    bool m_active = false;
};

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

private:
    void build_menus();
    QWidget* build_header();
    QWidget* build_body();
    QWidget* build_sidebar(QWidget* parent);
    QWidget* build_main_area(QWidget* parent);
    void bind_shortcut(const QString& text, const std::function<void()>& action);
    void bind_nav_shortcuts();
    void open_menu_page(const QString& key);
    PageFactory load_page_class(const QString& key);
    void on_page_window_closed(PageWindow* window, const QString& key);
    void place_brand();

    RootWindow* m_root;
    QMenuBar* m_menu_bar = nullptr;
    QWidget* m_brand = nullptr;
    QFrame* m_brand_bar = nullptr;
    QLabel* m_org_name = nullptr;
    QLabel* m_org_subtitle = nullptr;
    QLabel* m_greeting = nullptr;
    QLabel* m_clock = nullptr;
    QLabel* m_bell = nullptr;
    QLabel* m_bell_badge = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_content_layout = nullptr;
    QTimer* m_timer = nullptr;
    QHash<QString, NavItem*> m_nav;
    QString m_current_key;
    QPointer<BasePage> m_current;
    QHash<QString, QPointer<PageWindow>> m_page_windows;
};

} // namespace ui
