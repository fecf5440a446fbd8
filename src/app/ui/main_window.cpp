/*
 * Assembles the main view: menu bar, header band, sidebar and a content area that holds one page
 * at a time. Menu entries, sidebar rows and shortcuts lead to open_page, which swaps that page, to
 * open_page_window, which keeps one separate window per key, or to run_command. Both openers get
 * their factory from load_page_class, where the permission is checked. m_current and m_current_key
 * follow the page on show and m_page_windows the separate windows; refreshing and closing work
 * from these. A timer drives the clock and the reminder count.
 */
#include "ui/main_window.h"

#include "auth.h"
#include "config.h"
#include "db.h"
#include "settings.h"
#include "ui/bootstrap.h"
#include "ui/page_window.h"
#include "ui/reminder_bell.h"
#include "ui/seams.h"
#include "ui/session_windows.h"
#include "ui/theme.h"
#include "ui/widgets/nav.h"
#include "ui/window_kit.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

namespace ui {

using namespace Qt::Literals::StringLiterals;

// The limits are exclusive: hours 0 to 11 give the morning greeting, 12 to 17 the afternoon one
// and 18 to 23 the evening one.
QString greeting(int hour) {
    if (hour < 12)
        return u"上午好"_s;
    if (hour < 18)
        return u"下午好"_s;
    return u"晚上好"_s;
}

// ---- MainWindow ----

MainWindow::MainWindow(RootWindow* root)
    : QWidget(root)
    , m_root(root) {
    setObjectName(u"mainWindow"_s);
    theme::paint_background(this, u"bg"_s);
    build_menus();
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // The header comes before the body because build_main_area runs the first tick, which writes
    // to the clock and the badge made in build_header.
    col->addWidget(build_header());
    col->addWidget(build_body(), 1);
    show_sidebar_user();
    bind_nav_shortcuts();
    if (m_root)
        m_root->setCentralWidget(this);
    apply_brand();
    open_page(u"dashboard"_s);
}

MainWindow::~MainWindow() = default;

auth::Session& MainWindow::session() const {
    return auth::session();
}

QWidget* MainWindow::owner() {
    if (m_root)
        return m_root;
    return this;
}

// Null for a key that was never opened and for one whose window is destroyed, since the map holds
// QPointers.
PageWindow* MainWindow::page_window(const QString& key) const {
    return m_page_windows.value(key).data();
}

void MainWindow::build_menus() {
    m_menu_bar = new QMenuBar(owner());
    m_menu_bar->setObjectName(u"menuBar"_s);
    m_menu_bar->setFont(theme::font(9));
    // A key without an entry in MENU_PERMS has an empty permission and is open to every account.
    // The answer is taken once, while the menus are built.
    const auto allowed = [this](const QString& key) {
        const QString perm = MENU_PERMS.value(key);
        return perm.isEmpty() || session().can(perm);
    };

    for (const TopMenu& entry : MENUS) {
        if (!entry.direct_key.isEmpty()) {
            const QString key = entry.direct_key;
            const QString accel = DIRECT_ACCEL.value(key);
            // The accelerator in the text is only a label; the key itself works through
            // bind_shortcut below.
            QAction* action = m_menu_bar->addAction(
                accel.isEmpty() ? entry.label : u"%1\t%2"_s.arg(entry.label, accel));
            action->setObjectName(u"menu_%1"_s.arg(key));
            // A forbidden entry stays visible but disabled, and the continue also skips binding
            // its shortcut.
            if (!allowed(key)) {
                action->setEnabled(false);
                continue;
            }
            connect(action, &QAction::triggered, this, [this, key] { open_menu_page(key); });
            if (!accel.isEmpty())
                bind_shortcut(accel, [this, key] { open_menu_page(key); });
            continue;
        }

        QMenu* menu = m_menu_bar->addMenu(entry.label);
        menu->setObjectName(u"menu_%1"_s.arg(entry.label));
        menu->setFont(theme::font(9));
        menu->setTearOffEnabled(false);
        // The menu entry and its shortcut share one function, so both routes do the same.
        fill_menu(menu, entry.items, allowed, [this](const MenuItem& item, QAction* action) {
            const QString key = item.key;
            std::function<void()> run;
            if (item.kind == MenuKind::Page)
                run = [this, key] { open_menu_page(key); };
            else
                run = [this, key] { run_command(key); };
            connect(action, &QAction::triggered, this, run);
            if (!item.shortcut.isEmpty())
                bind_shortcut(item.shortcut, run);
        });
    }
    if (m_root)
        m_root->setMenuBar(m_menu_bar);
}

QWidget* MainWindow::build_header() {
    auto* band = new QFrame(this);
    band->setObjectName(u"header"_s);
    band->setFixedHeight(theme::HEADER_HEIGHT);
    theme::paint_background(band, u"sidebar"_s);
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(18, 0, 18, 0);
    row->setSpacing(0);

    // Left group, placed by hand: the name line is centred on the band, the subtitle hangs
    // below it, so the name and the greeting share one line.
    m_brand = new BandTitle(band, theme::HEADER_HEIGHT, 260);
    m_brand->setObjectName(u"brand"_s);
    m_brand->title()->setObjectName(u"orgName"_s);
    row->addWidget(m_brand);
    row->addStretch(1);

    const auto rule = [band] {
        auto* r = theme::solid(band, theme::HEADER_RULE);
        r->setFixedSize(1, theme::HEADER_HEIGHT - 2 * 15);
        return r;
    };

    const QString user_name = session().operator_name();
    // The greeting word comes from the hour at which the header is built; tick does not renew it.
    // show_user later splits this text at the full-width comma to replace the name, so the comma
    // must stay right after the greeting.
    m_greeting = theme::plain_label(
        band, u"%1，%2"_s.arg(greeting(db::current_time().time().hour()), user_name),
        theme::ON_DARK, theme::font(10, true));
    m_greeting->setObjectName(u"greeting"_s);
    row->addWidget(m_greeting, 0, Qt::AlignVCenter);
    row->addSpacing(14);
    row->addWidget(rule(), 0, Qt::AlignVCenter);
    row->addSpacing(14);
    m_clock = theme::plain_label(band, {}, theme::HEADER_MUTED, theme::font(9));
    m_clock->setObjectName(u"clock"_s);
    row->addWidget(m_clock, 0, Qt::AlignVCenter);
    row->addSpacing(14);
    m_bell_badge = theme::plain_label(band, {}, theme::ON_DARK, theme::font(7, true), u"sidebar"_s);
    m_bell_badge->setObjectName(u"bellBadge"_s);
    row->addWidget(m_bell_badge, 0, Qt::AlignVCenter);
    row->addSpacing(3);

    // The bell is drawn, not typed: the one font with its glyph is the colour emoji font,
    // which ignores the text colour.
    QFont bell_font = theme::font(13);
    bell_font.setFamilies({config::FONT_FALLBACK, u"Noto Color Emoji"_s, u"Noto Sans CJK SC"_s});
    // This font only measures: the label takes the glyph's width and height, and the icon is drawn
    // at that height.
    const QFontMetrics bell_metrics(bell_font);
    auto* bell = new ClickLabel(
        {}, band, [this] { guarded(this, {}, [this] { open_page(u"followups"_s); }); });
    bell->setObjectName(u"bell"_s);
    bell->setAccessibleName(u"🔔"_s);
    bell->setAlignment(Qt::AlignCenter);
    bell->setFixedSize(bell_metrics.horizontalAdvance(u"🔔"_s), bell_metrics.height());
    bell->setPixmap(
        bell_icon(bell_metrics.height(), theme::color(theme::HEADER_TEXT), devicePixelRatioF()));
    bell->setStyleSheet(theme::label_css(theme::HEADER_TEXT));
    m_bell = bell;
    row->addWidget(bell, 0, Qt::AlignVCenter);
    row->addSpacing(14);
    row->addWidget(rule(), 0, Qt::AlignVCenter);

    auto* quit =
        new ClickLabel(u"退出系统"_s, band, [this] { guarded(this, {}, [this] { quit_app(); }); });
    quit->setObjectName(u"quitButton"_s);
    quit->setFont(theme::font(9));
    quit->set_looks(
        theme::label_css(theme::HEADER_TEXT, theme::HEADER_RULE) + u" padding: 4px 11px;"_s,
        theme::label_css(theme::ON_DARK, theme::HEADER_HOVER) + u" padding: 4px 11px;"_s);
    row->addWidget(quit, 0, Qt::AlignVCenter);
    return band;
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
        // Rows the account may not open are left out, so m_nav has no entry for them and lookups
        // by key must allow for that.
        if (entry.permission.isEmpty() || session().can(entry.permission))
            rows.append({entry.key, entry.label, entry.icon});
    }
    m_sidebar = new Sidebar(body, rows, [this](const QString& key) {
        guarded(this, {}, [this, key] { open_page(key); });
    });
    // Set before build_main_area, whose first tick looks up the "followups" row to set its badge.
    m_nav = m_sidebar->items();
    row->addWidget(m_sidebar);
    row->addWidget(build_main_area(body), 1);
    return body;
}

QWidget* MainWindow::build_main_area(QWidget* parent) {
    auto* area = new QWidget(parent);
    area->setObjectName(u"mainArea"_s);
    theme::paint_background(area, u"bg"_s);
    auto* col = new QVBoxLayout(area);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* bar = new QFrame(area);
    bar->setObjectName(u"titleBar"_s);
    bar->setFixedHeight(52);
    theme::paint_background(bar, u"card"_s);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(0);
    m_title = theme::plain_label(bar, u"工作台"_s, u"text"_s, theme::font(14, true));
    m_title->setObjectName(u"pageTitle"_s);
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    row->addSpacing(10);
    m_subtitle = theme::plain_label(bar, {}, u"text_muted"_s, theme::font(9));
    m_subtitle->setObjectName(u"pageSubtitle"_s);
    row->addWidget(m_subtitle, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(
        theme::plain_label(bar, u"本地数据存储 · 不上传云端"_s, u"text_light"_s, theme::font(8)), 0,
        Qt::AlignVCenter);
    col->addWidget(bar);
    auto* rule = theme::solid(area, u"border"_s);
    rule->setFixedHeight(1);
    col->addWidget(rule);

    m_content = new QWidget(area);
    m_content->setObjectName(u"content"_s);
    theme::paint_background(m_content, u"bg"_s);
    m_content_layout = new QVBoxLayout(m_content);
    m_content_layout->setContentsMargins(20, 16, 20, 16);
    m_content_layout->setSpacing(0);
    col->addWidget(m_content, 1);

    // Every 30 s, not every second: the clock shows minutes' worth of precision and the
    // reminder count costs a query.
    m_timer = new QTimer(this);
    m_timer->setObjectName(u"tickTimer"_s);
    m_timer->setInterval(30000);
    connect(m_timer, &QTimer::timeout, this, [this] { tick(); });
    // A QTimer first fires after a full interval; without this call the clock would stay blank for
    // 30 seconds.
    tick();
    m_timer->start();
    return area;
}

// The action is copied into the connection, so callers may pass a temporary. The shortcut is a
// child of this view and goes with it. Qt treats a key sequence held by two active shortcuts as
// ambiguous and does not emit activated for it, so a sequence must be bound only once.
void MainWindow::bind_shortcut(const QString& text, const std::function<void()>& action) {
    auto* shortcut = new QShortcut(QKeySequence(text), this);
    shortcut->setObjectName(u"shortcut_%1"_s.arg(text));
    // Bindings work in every window of the program, but never past a modal dialog: the toolkit
    // already keeps a shortcut of a blocked window from firing, and the check below covers a
    // modal window that is not blocking this one (the login window).
    shortcut->setContext(Qt::ApplicationShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, action] {
        if (QApplication::activeModalWidget())
            return;
        guarded(this, {}, action);
    });
}

void MainWindow::bind_nav_shortcuts() {
    for (const NavEntry& entry : NAV_ITEMS) {
        // Reads m_nav, so this must run after build_body. An entry without a sidebar row gets no
        // shortcut.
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

// Menu clicks and menu shortcuts both come through here; WINDOW_PAGES decides whether the key gets
// a window of its own or replaces the current page.
void MainWindow::open_menu_page(const QString& key) {
    guarded(this, {}, [this, key] {
        if (WINDOW_PAGES.contains(key))
            open_page_window(key);
        else
            open_page(key);
    });
}

// An empty factory tells the caller to stop: silently when route_factory has none for the key,
// after a warning when the permission is missing. Menus and sidebar filter already, but a page may
// open another one directly, so the check is made here too.
PageFactory MainWindow::load_page_class(const QString& key) {
    const PageFactory factory = route_factory(key);
    if (!factory)
        return {};
    const QString permission = factory.meta().permission;
    if (!permission.isEmpty() && !session().can(permission)) {
        msg::warning(this, u"权限不足"_s, u"当前账号无权访问该模块。"_s);
        return {};
    }
    return factory;
}

BasePage* MainWindow::open_page(const QString& key, const PageArgs& args) {
    const PageFactory factory = load_page_class(key);
    if (!factory)
        return nullptr;
    // The new page is built before the old one is touched. If that throws, the user sees the
    // message and the previous page, title and highlight stay.
    BasePage* page = nullptr;
    try {
        page = factory.create(m_content, this, args);
    } catch (...) {
        msg::error(this, u"页面加载失败"_s, u"%1\n%2"_s.arg(key, current_error_text()));
        return nullptr;
    }
    if (BasePage* old = m_current.data()) {
        // The old page may be the caller (a page that opens another one), so it goes when
        // control is back in the event loop.
        m_content_layout->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    // A key without a sidebar row matches none of them, which clears the highlight.
    for (auto it = m_nav.cbegin(); it != m_nav.cend(); ++it)
        it.value()->set_active(it.key() == key);
    m_current_key = key;
    const PageMeta meta = factory.meta();
    m_title->setText(meta.title);
    m_subtitle->setText(meta.subtitle);
    m_content_layout->addWidget(page, 1);
    page->show();
    // Set before load, so that anything load triggers, such as refresh_current, already meets the
    // new page.
    m_current = page;
    page->load();
    return page;
}

PageWindow* MainWindow::open_page_window(const QString& key, const PageArgs& args) {
    // An open window is focused and refreshed instead of built again; args are used only when a
    // window is created.
    if (PageWindow* existing = m_page_windows.value(key).data()) {
        existing->focus_existing();
        existing->refresh_page();
        return existing;
    }
    const PageFactory factory = load_page_class(key);
    if (!factory)
        return nullptr;
    PageWindow* window = nullptr;
    try {
        window = new PageWindow(
            owner(), this, key, factory,
            [this](PageWindow* w, const QString& k) { on_page_window_closed(w, k); }, args);
    } catch (...) {
        msg::error(this, u"页面加载失败"_s, u"%1\n%2"_s.arg(key, current_error_text()));
        return nullptr;
    }
    m_page_windows.insert(key, window);
    return window;
}

void MainWindow::on_page_window_closed(PageWindow* window, const QString& key) {
    // Drops the entry if it points to the closing window or to one already destroyed. If the key
    // by now belongs to a newer window, the entry stays, so a late close cannot make that window
    // unknown.
    if (m_page_windows.value(key).data() == window || !m_page_windows.value(key))
        m_page_windows.remove(key);
    // Only the pages that show what the window edits are refreshed, so the filters set on
    // any other current page survive.
    if (WINDOW_AFFECTS.value(key).contains(m_current_key))
        refresh_current();
}

void MainWindow::close_all_page_windows() {
    // Works on a copy with the map already emptied, so a window that reports back while it is
    // destroyed cannot disturb the loop.
    const auto windows = m_page_windows;
    m_page_windows.clear();
    for (const QPointer<PageWindow>& window : windows) {
        if (window)
            window->destroy_silently();
    }
}

void MainWindow::close_session_windows() {
    close_all_page_windows();
    session_windows::close_all();
}

void MainWindow::apply_brand() {
    // The steps share one swallow: if reading the settings throws, the header, the window title
    // and the page windows all keep their old texts.
    swallow("the brand is decoration; the previous one stays", [this] {
        const QString subtitle = settings::org_subtitle();
        m_brand->set_texts(settings::org_name(), subtitle.isEmpty() ? u"患者管理系统"_s : subtitle);
        m_brand->subtitle()->setObjectName(u"orgSubtitle"_s);
        if (m_root)
            m_root->setWindowTitle(bootstrap::root_title());
        for (const QPointer<PageWindow>& window : std::as_const(m_page_windows)) {
            if (window)
                window->apply_brand();
        }
    });
}

void MainWindow::on_org_saved() {
    apply_brand();
    refresh_current();
}

// Builds the page anew through open_page, permission check included and without the args it was
// opened with. refresh_current keeps the page object instead.
void MainWindow::reload_current() {
    if (!m_current_key.isEmpty())
        open_page(m_current_key);
}

void MainWindow::refresh_current() {
    swallow("the current page keeps its last data; the user can refresh it", [this] {
        if (m_current)
            m_current->refresh();
    });
}

void MainWindow::show_user() {
    swallow("the header keeps the previous name until the next sign-in", [this] {
        const std::optional<db::Row>& user = session().user();
        const QString real_name = user ? user->text(u"real_name"_s) : QString();
        // Keeps the part before the first full-width comma: "上午好，A" becomes "上午好，B" when B is the
        // new name.
        if (m_greeting)
            m_greeting->setText(
                u"%1，%2"_s.arg(m_greeting->text().section(u'，', 0, 0), real_name));
        show_sidebar_user();
    });
}

void MainWindow::show_sidebar_user() {
    const std::optional<db::Row>& user = session().user();
    const QString role = user ? user->text(u"role"_s) : QString();
    // A role that role_label hands back unchanged has no label of its own, so an empty text is
    // shown instead of the raw role.
    m_sidebar->show_user(user ? user->text(u"real_name"_s) : QString(),
                         config::role_label(role) != role ? config::role_label(role) : QString());
}

// The time is written first, so it is up to date even when the count then fails.
void MainWindow::tick() {
    m_clock->setText(db::now());
    refresh_reminders();
}

void MainWindow::refresh_reminders() {
    swallow("a reminder count that cannot be read must not stop the clock", [this] {
        const ReminderLook look = reminder_look(due_reminders());
        if (look.due > 0) {
            m_bell_badge->setText(u" %1 "_s.arg(look.due));
            m_bell_badge->setStyleSheet(theme::label_css(theme::ON_DARK, look.color));
        } else {
            // With nothing due the badge vanishes into the band: no text, and the band's own
            // background.
            m_bell_badge->setText({});
            m_bell_badge->setStyleSheet(theme::label_css(theme::ON_DARK, u"sidebar"_s));
        }
        // Zero is passed on too, so that the sidebar row does not keep an old count. The row is
        // missing if the account may not open it.
        if (NavItem* item = m_nav.value(u"followups"_s))
            item->set_badge(look.due, look.color);
    });
}

} // namespace ui
