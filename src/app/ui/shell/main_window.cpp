/*
 * Assembles the signed-in workspace and routes all navigation in it. A page opens either inside
 * the page area, through open_page(), or in a window of its own, through open_page_window(); both
 * first pass load_page_class(), which checks the permission. Separate windows are kept in
 * window_registry under a key made from the page key, which is how they are found again and closed
 * together. A timer renews the clock and the reminder count. Actions started by the user run
 * inside guarded(), while background refreshes run inside swallow() so that a failure does not
 * interrupt the work.
 */
#include "ui/shell/main_window.h"

#include "auth.h"
#include "config.h"
#include "db.h"
#include "settings.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/window_registry.h"
#include "ui/shell/bootstrap.h"
#include "ui/shell/reminder_bell.h"
#include "ui/windows/full_backup_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPointer>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

// What `build` makes, or nullptr after "页面加载失败" when the page cannot be built.
template <class Build> auto build_or_report(QWidget* parent, const QString& key, Build build) {
    // Both returns must have the same type for auto to work, so the null is cast to whatever
    // pointer build() returns; a bare nullptr would not compile beside it.
    try {
        return build();
    } catch (...) {
        msg::error(parent, u"页面加载失败"_s, u"%1\n%2"_s.arg(key, current_error_text()));
        return decltype(build())(nullptr);
    }
}

} // namespace

// The order of the steps is binding. The header and the body must exist before start_timer(),
// whose first tick writes to both, and before show_user(); the shortcuts need the m_nav that
// build_body() fills; and open_page() needs the page area. A null root is allowed, and the steps
// that touch it are then skipped.
MainWindow::MainWindow(RootWindow* root)
    : QWidget(root)
    , m_root(root) {
    setObjectName(u"mainWindow"_s);
    theme::paint_background(this, u"bg"_s);
    m_menu_bar = build_menu_bar(
        owner(), this,
        {.open_page = [this](const QString& key) { open_menu_page(key); },
         .run_command = [this](const QString& key) { run_command(key); },
         .bind = [this](const QString& text,
                        const std::function<void()>& action) { bind_shortcut(text, action); }});
    if (m_root)
        m_root->setMenuBar(m_menu_bar);
    m_header = new HeaderBar(
        this, [this] { guarded(this, {}, [this] { open_page(u"followups"_s); }); },
        [this] { guarded(this, {}, [this] { quit_app(); }); });
    m_header->greet(session().operator_name());
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(m_header);
    col->addWidget(build_body(), 1);
    auto* status = new QStatusBar(this);
    status->setObjectName(u"statusLine"_s);
    col->addWidget(status);
    m_backups = new BackupScheduler(this, status);
    start_timer();
    show_user();
    bind_nav_shortcuts();
    if (m_root)
        m_root->setCentralWidget(this);
    apply_brand();
    open_page(u"dashboard"_s);
}

// The page windows' pages call this window: they end with it.
MainWindow::~MainWindow() {
    close_all_page_windows();
}

// The same process-wide session that the login window signs in to, not a copy held by this window.
auth::Session& MainWindow::session() const {
    return auth::session();
}

// Parent for dialogs and page windows: the root where there is one, so that they belong to it and
// not to this widget, otherwise this window.
QWidget* MainWindow::owner() {
    if (m_root)
        return m_root;
    return this;
}

PageWindow* MainWindow::page_window(const QString& key) const {
    return window_registry::find_as<PageWindow>(window_registry::page_key(key));
}

void MainWindow::page_window_closed(const QString& key) {
    // Only the pages that show what the window edits are refreshed, so the filters set on any
    // other current page survive.
    if (WINDOW_AFFECTS.value(key).contains(m_current_key))
        refresh_current();
}

QWidget* MainWindow::build_body() {
    auto* body = new QWidget(this);
    body->setObjectName(u"body"_s);
    theme::paint_background(body, u"bg"_s);
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QList<NavRow> rows;
    for (const NavEntry& entry : NAV_ITEMS) {
        // Pages the user may not open get no row. m_nav is taken from these rows, so it also
        // decides which page shortcuts are bound and which items can carry a badge.
        if (allowed(entry.permission))
            rows.append({entry.key, entry.label, entry.icon});
    }
    m_sidebar = new Sidebar(body, rows, [this](const QString& key) {
        guarded(this, {}, [this, key] { open_page(key); });
    });
    m_nav = m_sidebar->items();
    row->addWidget(m_sidebar);
    m_area = new PageArea(body);
    row->addWidget(m_area, 1);
    return body;
}

void MainWindow::start_timer() {
    // Every 30 s, not every second: the clock shows minutes' worth of precision and the
    // reminder count costs a query.
    m_timer = new QTimer(this);
    m_timer->setObjectName(u"tickTimer"_s);
    m_timer->setInterval(30000);
    connect(m_timer, &QTimer::timeout, this, [this] { tick(); });
    // The first tick is made by hand; otherwise the clock and the count would stay empty for the
    // first 30 seconds.
    tick();
    m_timer->start();
}

void MainWindow::bind_shortcut(const QString& text, const std::function<void()>& action) {
    auto* shortcut = new QShortcut(QKeySequence(text), this);
    shortcut->setObjectName(u"shortcut_%1"_s.arg(text));
    // Bindings work in every window of the program, but never past a modal dialog: the toolkit
    // already keeps a shortcut of a blocked window from firing, and the check below covers a
    // modal window that is not blocking this one (the login window).
    shortcut->setContext(Qt::ApplicationShortcut);
    // The action is captured by value because it runs long after the caller's function object is
    // gone.
    connect(shortcut, &QShortcut::activated, this, [this, action] {
        if (QApplication::activeModalWidget())
            return;
        guarded(this, {}, action);
    });
}

void MainWindow::bind_nav_shortcuts() {
    for (const NavEntry& entry : NAV_ITEMS) {
        // A page missing from the sidebar gets no shortcut either. The global actions below are
        // bound without this test and go through run_command.
        if (!m_nav.contains(entry.key))
            continue;
        const QString key = entry.key;
        bind_shortcut(NAV_ACCEL.value(key), [this, key] { open_page(key); });
    }
    for (const GlobalAction& global : GLOBAL_ACTIONS) {
        const QString command = global.command;
        bind_shortcut(global.shortcut, [this, command] { run_command(command); });
    }
}

void MainWindow::open_menu_page(const QString& key) {
    guarded(this, {}, [this, key] {
        if (WINDOW_PAGES.contains(key))
            open_page_window(key);
        else
            open_page(key);
    });
}

// An empty factory means "do not open". An unknown key gives it silently, a missing permission
// after a warning. The check is repeated here because menus and direct calls do not pass through
// the filtered sidebar.
PageFactory MainWindow::load_page_class(const QString& key) {
    const PageFactory factory = route_factory(key);
    if (!factory)
        return {};
    if (!allowed(factory.meta().permission)) {
        msg::warning(this, u"权限不足"_s, u"当前账号无权访问该模块。"_s);
        return {};
    }
    return factory;
}

BasePage* MainWindow::open_page(const QString& key, const PageArgs& args) {
    const PageFactory factory = load_page_class(key);
    if (!factory)
        return nullptr;
    // The page is built before the highlight or m_current_key changes, so a failure leaves the
    // former page in place with its own entry still marked.
    BasePage* page =
        build_or_report(this, key, [&] { return factory.create(m_area->content(), this, args); });
    if (!page)
        return nullptr;
    // Every item is set, not just the new one, which clears the old mark. A page without a sidebar
    // entry leaves none marked.
    for (auto it = m_nav.cbegin(); it != m_nav.cend(); ++it)
        it.value()->set_active(it.key() == key);
    m_current_key = key;
    m_area->show_page(page, factory.meta());
    page->load();
    return page;
}

PageWindow* MainWindow::open_page_window(const QString& key, const PageArgs& args) {
    // There is at most one window per page key. A second request brings the open one forward and
    // refreshes it; args are not applied to it.
    if (PageWindow* existing = page_window(key)) {
        existing->focus_existing();
        existing->refresh_page();
        return existing;
    }
    const PageFactory factory = load_page_class(key);
    if (!factory)
        return nullptr;
    PageWindow* window = build_or_report(this, key, [&] {
        return new PageWindow(
            owner(), this, key, factory,
            [main = QPointer<MainWindow>(this)](PageWindow*, const QString& closed) {
                if (main)
                    main->page_window_closed(closed);
            },
            args);
    });
    if (window) {
        // Only a window that was really built is registered. The closer holds a QPointer as well,
        // so closing the group skips a window that is already gone.
        window_registry::add(window_registry::page_key(key), window,
                             [w = QPointer<PageWindow>(window)] {
                                 if (w)
                                     w->destroy_silently();
                             });
    }
    return window;
}

void MainWindow::close_all_page_windows() {
    window_registry::close_all(window_registry::PAGES);
}

// Without a group name the registry closes everything it holds, not just the page windows as the
// method above does.
void MainWindow::close_session_windows() {
    window_registry::close_all();
}

// Runs at start and after the organisation data is saved, and brings the header, the root's title
// and all open page windows into line. The settings are read before anything is changed, so a
// failed read leaves the old brand intact.
void MainWindow::apply_brand() {
    swallow("the brand is decoration; the previous one stays", [this] {
        const QString subtitle = settings::org_subtitle();
        m_header->set_brand(settings::org_name(),
                            subtitle.isEmpty() ? u"患者管理系统"_s : subtitle);
        if (m_root)
            m_root->setWindowTitle(bootstrap::root_title());
        for (PageWindow* window : window_registry::windows_as<PageWindow>(window_registry::PAGES))
            window->apply_brand();
    });
}

void MainWindow::on_org_saved() {
    apply_brand();
    refresh_current();
}

// Builds the page anew through open_page(), without the arguments it was first opened with.
// refresh_current() below keeps the page object and only asks it to refresh itself.
void MainWindow::reload_current() {
    if (!m_current_key.isEmpty())
        open_page(m_current_key);
}

void MainWindow::refresh_current() {
    swallow("the current page keeps its last data; the user can refresh it", [this] {
        if (BasePage* page = m_area->current())
            page->refresh();
    });
}

void MainWindow::show_user() {
    swallow("the header keeps the previous name until the next sign-in", [this] {
        const std::optional<db::Row>& user = session().user();
        const QString real_name = user ? user->text(u"real_name"_s) : QString();
        const QString role = user ? user->text(u"role"_s) : QString();
        m_header->rename(real_name);
        // A label equal to the role code means that the code has no label of its own; the sidebar
        // then gets an empty text instead of the raw code. With nobody signed in, both name and
        // role are empty.
        m_sidebar->show_user(real_name, config::role_label(role) != role ? config::role_label(role)
                                                                         : QString());
    });
}

void MainWindow::tick() {
    // The clock is set first, so it moves on even when the reminder query fails.
    m_header->set_clock(db::now());
    refresh_reminders();
}

void MainWindow::refresh_reminders() {
    swallow("a reminder count that cannot be read must not stop the clock", [this] {
        const ReminderLook look = reminder_look(due_reminders());
        m_header->show_reminders(look.due, look.color);
        // The entry is null for a user whose sidebar lacks the follow-up page; the header still
        // shows the count. Both places use the same look, so number and colour agree.
        if (NavItem* item = m_nav.value(u"followups"_s))
            item->set_badge(look.due, look.color);
    });
}

} // namespace ui
