// The main window: what each role sees in the menus and the sidebar, the shortcuts and when
// they are ignored, the commands, the reminder badges and the clock, and leaving a session.
#include "settings.h"
#include "shell_fixture.h"
#include "ui/kit/theme.h"
#include "ui/shell/login.h"
#include "ui/shell/page_window.h"

#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;
using namespace shell_fixture;
namespace mt = ui::msg::testing;

namespace {

// Entries that open no menu are passed over, and the whole text has to match, so a title with a
// shortcut behind a tab is not found. Returns null when nothing matches.
QMenu* find_menu(QMenuBar* bar, const QString& title) {
    for (QAction* action : bar->actions()) {
        if (action->menu() && action->text() == title)
            return action->menu();
    }
    return nullptr;
}

// Labels of a menu's entries, "-" for a separator, without the shortcut text.
QStringList entries(QMenu* menu) {
    QStringList out;
    // An entry's text holds its label and shortcut parted by a tab, so "乙\tF5" is listed as "乙".
    // Separators stay in the list, which lets the tests check the grouping as well.
    for (QAction* action : menu->actions())
        out << (action->isSeparator() ? u"-"_s : action->text().section(u'\t', 0, 0));
    return out;
}

// Top-level entries that act directly carry the object name "menu_" plus their key, for example
// "menu_dicts". The result is null if there is no such entry.
QAction* direct_entry(QMenuBar* bar, const QString& key) {
    return bar->findChild<QAction*>(u"menu_%1"_s.arg(key));
}

// Shortcuts go by the active window, and activation arrives through the event loop, so this waits
// for it. On a timeout the macro marks the test as failed but leaves just this helper; the caller
// goes on.
void activate(QWidget* window) {
    window->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), window);
}

// Control is the default because most bindings use it; F5 passes NoModifier. flush() runs before
// the caller looks at the outcome, so pages and windows replaced by the key have been dealt with.
void press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
    QTest::keyClick(target, key, modifiers);
    flush();
}

} // namespace

// Each test that needs a window builds its own Shell for a role, and the pages behind it are fakes
// that count their builds and refreshes and record the commands they are given.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void init() { ui::script_all_seams(); }

    // hidden_nav lists the sidebar keys that must be missing for the role. The two flags belong to
    // the top-level entries, which are disabled and not left out, while the menus are compared
    // entry by entry.
    void roles_see_their_menus_and_sidebar_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("hidden_nav");
        QTest::addColumn<QStringList>("system_menu");
        QTest::addColumn<bool>("consent_tpl");
        QTest::addColumn<bool>("dicts");
        QTest::addColumn<QStringList>("data_menu");
        const QStringList folders = {u"打开数据目录"_s, u"打开影像目录"_s, u"打开导出目录"_s};
        // The other four roles share this menu. It lacks the two settings entries and also the
        // separator below them, so no stray line may remain at the top.
        const QStringList staff_system = {u"刷新当前页面"_s, u"切换账号"_s, u"-"_s, u"退出系统"_s};
        QTest::newRow("admin") << u"admin"_s << QStringList{}
                               << QStringList{u"系统设置"_s,     u"机构名称"_s, u"-"_s,
                                              u"刷新当前页面"_s, u"切换账号"_s, u"-"_s,
                                              u"退出系统"_s}
                               << true << true
                               << QStringList{u"立即备份数据库"_s, u"从备份恢复数据"_s, u"-"_s,
                                              u"完整备份"_s,       u"完整备份设置"_s,   u"-"_s} +
                                      folders;
        QTest::newRow("doctor") << u"doctor"_s << QStringList{} << staff_system << true << true
                                << folders;
        QTest::newRow("nurse") << u"nurse"_s << QStringList{u"stats"_s} << staff_system << true
                               << false << folders;
        QTest::newRow("reception") << u"reception"_s << QStringList{u"stats"_s} << staff_system
                                   << true << false << folders;
        // This role differs from the nurse in both directions: it loses the consents page but
        // keeps the statistics, and neither top-level entry is enabled.
        QTest::newRow("readonly") << u"readonly"_s << QStringList{u"consents"_s} << staff_system
                                  << false << false << folders;
    }

    void roles_see_their_menus_and_sidebar() {
        QFETCH(QString, role);
        QFETCH(QStringList, hidden_nav);
        QFETCH(QStringList, system_menu);
        QFETCH(bool, consent_tpl);
        QFETCH(bool, dicts);
        QFETCH(QStringList, data_menu);
        Shell shell(role);
        ui::MainWindow* main = shell.main();
        // Comparing "is missing" with "should be missing" catches both mistakes: an entry the role
        // may not see, and one that it should see but does not.
        for (const ui::NavEntry& entry : ui::NAV_ITEMS)
            QCOMPARE(main->nav_item(entry.key) == nullptr, hidden_nav.contains(entry.key));
        QMenuBar* bar = main->menu_bar();
        QCOMPARE(shell.root()->menuWidget(), bar);
        // The top row is the same for every role. What an account may not use is greyed out here,
        // while inside the menus it is absent.
        QStringList top;
        for (QAction* action : bar->actions())
            top << action->text().section(u'\t', 0, 0);
        QCOMPARE(top, (QStringList{u"系统"_s, u"同意书"_s, u"字典"_s, u"数据"_s, u"帮助"_s}));
        QCOMPARE(entries(find_menu(bar, u"系统"_s)), system_menu);
        QCOMPARE(entries(find_menu(bar, u"数据"_s)), data_menu);
        QCOMPARE(entries(find_menu(bar, u"帮助"_s)), (QStringList{u"使用帮助"_s, u"关于系统"_s}));
        QCOMPARE(direct_entry(bar, u"consent_tpl"_s)->isEnabled(), consent_tpl);
        QCOMPARE(direct_entry(bar, u"dicts"_s)->isEnabled(), dicts);
        // Only bound shortcuts exist: one per visible sidebar entry, plus the menu ones.
        QCOMPARE(main->findChild<QObject*>(u"shortcut_Ctrl+D"_s) != nullptr, dicts);
        // Ctrl+6 belongs to the statistics page, so it may exist only for roles that have that
        // sidebar entry.
        QCOMPARE(main->findChild<QObject*>(u"shortcut_Ctrl+6"_s) != nullptr,
                 !hidden_nav.contains(u"stats"_s));
        // Ctrl+N is bound for every role, even one that may not create patients, because the
        // command itself checks the permission and explains the refusal.
        QVERIFY(main->findChild<QObject*>(u"shortcut_Ctrl+N"_s));
    }

    void menus_leave_out_what_the_account_may_not_use() {
        // A made-up list with a separator at the very start and another between the entries.
        // Leaving out "a" brings the two separators together in front of "b", and neither may be
        // shown.
        const QList<ui::MenuItem> items = {
            {ui::MenuKind::Separator, {}, {}, {}},
            {ui::MenuKind::Command, u"a"_s, u"甲"_s, {}},
            {ui::MenuKind::Separator, {}, {}, {}},
            {ui::MenuKind::Command, u"b"_s, u"乙"_s, u"F5"_s},
        };
        int wired = 0;
        const auto wire = [&](const ui::MenuItem&, QAction*) { ++wired; };

        QMenu only_b;
        ui::fill_menu(
            &only_b, items, [](const QString& key) { return key == u"b"_s; }, wire);
        QCOMPARE(entries(&only_b), QStringList{u"乙"_s});
        // The shortcut is part of the entry's text, after a tab. It is read here directly because
        // entries() cuts it off.
        QCOMPARE(only_b.actions().first()->text(), u"乙\tF5"_s);

        QMenu none;
        ui::fill_menu(
            &none, items, [](const QString&) { return false; }, wire);
        // When nothing is allowed the menu still gets one line saying so. It is disabled, so it
        // cannot be chosen.
        QCOMPARE(entries(&none), QStringList{u"（当前账号无可用功能）"_s});
        QVERIFY(!none.actions().first()->isEnabled());
        // The count covers both fills: "b" was wired once in the first, and the placeholder of the
        // second was not wired at all.
        QCOMPARE(wired, 1);
    }

    void shortcuts_and_clicks_open_what_the_account_may_open() {
        {
            // The blocks give each account its own Shell, and the first is destroyed before the
            // second signs in.
            Shell shell(u"nurse"_s);
            ui::MainWindow* main = shell.main();
            activate(shell.root());
            // The nurse has no statistics entry, so Ctrl+6 is unbound: the page stays as it is and
            // the statistics page is not even built.
            press(shell.root(), Qt::Key_6);
            QCOMPARE(main->current_key(), u"dashboard"_s);
            QCOMPARE(fake(u"stats"_s).builds, 0);
            press(shell.root(), Qt::Key_D);
            QVERIFY(!main->page_window(u"dicts"_s));
            // An unbound shortcut is ignored in silence, unlike a command without permission,
            // which shows a message.
            QVERIFY(mt::shown().isEmpty());
            press(shell.root(), Qt::Key_2);
            QCOMPARE(main->current_key(), u"patients"_s);
            QTest::mouseClick(main->nav_item(u"media"_s)->label(), Qt::LeftButton);
            flush();
            QCOMPARE(main->current_key(), u"media"_s);
            QVERIFY(main->nav_item(u"media"_s)->active());
        }
        {
            Shell shell(u"admin"_s);
            ui::MainWindow* main = shell.main();
            activate(shell.root());
            press(shell.root(), Qt::Key_D);
            ui::PageWindow* window = main->page_window(u"dicts"_s);
            QVERIFY(window);
            // The menu entry and the shortcut again: still one window, brought forward and
            // refreshed.
            direct_entry(main->menu_bar(), u"dicts"_s)->trigger();
            // Opening the page window moved the activation away from the root window, so it has to
            // be taken back before the key is sent there.
            activate(shell.root());
            press(shell.root(), Qt::Key_D);
            QCOMPARE(main->page_window(u"dicts"_s), window);
            QCOMPARE(fake(u"dicts"_s).builds, 1);
            // Three openings, by shortcut, menu entry and shortcut again, give three refreshes of
            // a page that was built once.
            QCOMPARE(fake(u"dicts"_s).refreshes, 3);
            QCOMPARE(shell.root()->findChildren<ui::PageWindow*>().size(), 1);
            // A page window stands beside the main window, so the page shown in the main window
            // does not change.
            QCOMPARE(main->current_key(), u"dashboard"_s);
            // Bindings work from the page window too.
            activate(window);
            press(window, Qt::Key_3);
            QCOMPARE(main->current_key(), u"treatments"_s);
        }
    }

    void shortcuts_are_ignored_under_a_modal_dialog() {
        Shell shell(u"admin"_s);
        ui::MainWindow* main = shell.main();
        // Holding the page itself and not just its key shows whether it was replaced: a rebuilt
        // dashboard would have the same key but be another object.
        QPointer<ui::BasePage> dashboard = main->current_page();
        auto* dialog = new QDialog(shell.root());
        dialog->setWindowModality(Qt::ApplicationModal);
        auto* edit = new QLineEdit(dialog);
        dialog->show();
        activate(dialog);
        edit->setFocus();
        // One key of each kind: a sidebar page, the page refresh, and a command that would first
        // change the page.
        press(edit, Qt::Key_2);
        press(edit, Qt::Key_F5, Qt::NoModifier);
        press(edit, Qt::Key_N);
        QCOMPARE(main->current_key(), u"dashboard"_s);
        QCOMPARE(main->current_page(), dashboard.data());
        QCOMPARE(fake(u"dashboard"_s).builds, 1);
        // Ctrl+2 and Ctrl+N would both lead to the patients page, so zero builds rule out both.
        QCOMPARE(fake(u"patients"_s).builds, 0);
        // The key went on to the dialog as usual.
        QTest::keyClick(edit, Qt::Key_A);
        QCOMPARE(edit->text(), u"a"_s);
        // The dialog has to go before the second half: with it gone, the same F5 works, which
        // shows that the dialog was what held the shortcuts back.
        delete dialog;

        activate(shell.root());
        press(shell.root(), Qt::Key_F5, Qt::NoModifier);
        QCOMPARE(fake(u"dashboard"_s).builds, 2);
        QVERIFY(main->current_page() != nullptr);
        // F5 replaces the page instead of refreshing it in place, so the build count rises to 2
        // and the old object is gone.
        QVERIFY(!dashboard);
    }

    void commands_check_their_own_permissions() {
        {
            Shell shell(u"nurse"_s);
            ui::MainWindow* main = shell.main();
            // Called directly, past the menu and the shortcuts, because the command must refuse by
            // itself whatever way it was reached.
            main->run_command(u"new_patient"_s);
            QCOMPARE(mt::last().title, u"权限不足"_s);
            QCOMPARE(mt::last().text, u"当前账号无权新建患者档案。"_s);
            QCOMPARE(main->current_key(), u"dashboard"_s);
            // The nurse's menu does not even list this entry, yet the command still answers with
            // its own reason.
            main->run_command(u"org"_s);
            QCOMPARE(mt::last().text, u"当前账号无权修改机构信息。"_s);
        }
        {
            Shell shell(u"admin"_s);
            ui::MainWindow* main = shell.main();
            activate(shell.root());
            press(shell.root(), Qt::Key_N);
            QCOMPARE(main->current_key(), u"patients"_s);
            // The main window first changes to the patients page and then hands the command on to
            // it; the fake page records what it received.
            QCOMPARE(fake(u"patients"_s).commands, QStringList{u"new_patient"_s});
            main->run_command(u"open_media_dir"_s);
            main->run_command(u"open_export_dir"_s);
            // The folders are taken from a recorded list of opened addresses, so their order
            // matters as well as their paths.
            QCOMPARE(ui::desktop::testing::opened(),
                     (QList<QUrl>{QUrl::fromLocalFile(config::MEDIA_DIR()),
                                  QUrl::fromLocalFile(config::EXPORT_DIR())}));
            QVERIFY(mt::shown().isEmpty());
        }
    }

    void reminder_badges_data() {
        QTest::addColumn<int>("over");
        QTest::addColumn<int>("urgent");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("color");
        // The badge shows the sum, here 1 + 1 = 2, and a single overdue item is enough for the
        // danger colour. The blanks around the number are part of the text.
        QTest::newRow("one overdue, one today") << 1 << 1 << u" 2 "_s << u"danger"_s;
        QTest::newRow("only today") << 0 << 3 << u" 3 "_s << u"warning"_s;
        QTest::newRow("none") << 0 << 0 << QString() << QString();
    }

    void reminder_badges() {
        QFETCH(int, over);
        QFETCH(int, urgent);
        QFETCH(QString, text);
        QFETCH(QString, color);
        Shell shell(u"admin"_s);
        ui::MainWindow* main = shell.main();
        // The counts are copied into the source because it stays installed after this function has
        // returned. It is set after the window was built, so a tick is needed to read it.
        ui::set_reminder_source([=] { return ui::ReminderCounts{over, urgent}; });
        main->tick();
        QCOMPARE(main->bell_badge()->text(), text);
        ui::NavItem* nav = main->nav_item(u"followups"_s);
        // With nothing due the sidebar badge is hidden, while the bell's badge is checked for
        // empty text.
        QCOMPARE(nav->badge()->isVisible(), !text.isEmpty());
        if (!text.isEmpty()) {
            QCOMPARE(nav->badge()->text(), text);
            QVERIFY(nav->badge()->styleSheet().contains(theme::hex(color)));
            QVERIFY(main->bell_badge()->styleSheet().contains(theme::hex(color)));
        }
        // A count that cannot be read leaves the clock running.
        ui::set_reminder_source([]() -> ui::ReminderCounts { throw db::Error(u"locked"_s); });
        // The clock is set to a new time before the tick, so the label can match only if the tick
        // still updated it although the source threw.
        test_support::set_now(u"2026-05-01 08:00:00"_s);
        main->tick();
        QCOMPARE(main->clock_label()->text(), u"2026-05-01 08:00:00"_s);
        QVERIFY(mt::shown().isEmpty());
    }

    void greeting_data() {
        QTest::addColumn<int>("hour");
        QTest::addColumn<QString>("text");
        // The rows sit on both sides of each change: 11 is still morning and 12 afternoon, 17
        // still afternoon and 18 evening. Midnight counts as morning.
        QTest::newRow("0") << 0 << u"上午好"_s;
        QTest::newRow("11") << 11 << u"上午好"_s;
        QTest::newRow("12") << 12 << u"下午好"_s;
        QTest::newRow("17") << 17 << u"下午好"_s;
        QTest::newRow("18") << 18 << u"晚上好"_s;
        QTest::newRow("23") << 23 << u"晚上好"_s;
    }

    void greeting() {
        QFETCH(int, hour);
        QFETCH(QString, text);
        QCOMPARE(ui::greeting(hour), text);
    }

    void clock_ticks_every_30_seconds_and_greeting_stays() {
        Shell shell(u"admin"_s);
        // The window is built again once the clock is set.
        test_support::set_now(u"2026-03-02 11:59:00"_s);
        // The window already built took its greeting and clock from the earlier time, so a new one
        // is made. main is fetched afterwards, since a pointer to the former window would no
        // longer serve.
        ui::bootstrap::on_login_success(shell.root());
        flush();
        ui::MainWindow* main = shell.main();
        QCOMPARE(main->greeting_label()->text(), u"上午好，系统管理员"_s);
        QCOMPARE(main->clock_label()->text(), u"2026-03-02 11:59:00"_s);
        QCOMPARE(main->timer()->interval(), 30000);
        QVERIFY(main->timer()->isActive());
        // The time moves on by 90 seconds and past noon. The label keeps the old time until tick()
        // runs, so it does not follow the clock by itself.
        test_support::set_now(u"2026-03-02 12:00:30"_s);
        QCOMPARE(main->clock_label()->text(), u"2026-03-02 11:59:00"_s);
        main->tick();
        QCOMPARE(main->clock_label()->text(), u"2026-03-02 12:00:30"_s);
        // Hour 12 would give "下午好" to a new window. The greeting is chosen when the window is
        // built, and a tick leaves it alone.
        QCOMPARE(main->greeting_label()->text(), u"上午好，系统管理员"_s);
    }

    void brand_follows_the_settings() {
        Shell shell(u"admin"_s);
        ui::MainWindow* main = shell.main();
        QCOMPARE(shell.root()->windowTitle(), u"皮肤医学中心 · Lumeris  v1.0.0"_s);
        settings::save({{u"org_name"_s, u"青禾皮肤"_s}});
        // Called by hand because the settings were written directly here, without the dialog that
        // would normally lead to it.
        main->on_org_saved();
        QCOMPARE(shell.root()->windowTitle(), u"青禾皮肤 · Lumeris  v1.0.0"_s);
        QCOMPARE(main->findChild<QLabel*>(u"orgName"_s)->text(), u"青禾皮肤"_s);
        QCOMPARE(fake(u"dashboard"_s).refreshes, 2);
    }

    void switching_the_account_closes_every_window_of_the_session() {
        Shell shell(u"admin"_s);
        // A plain pointer is enough here: the root window is hidden by the switch but not
        // destroyed, and it is read again afterwards.
        ui::RootWindow* root = shell.root();
        QPointer<ui::MainWindow> main = shell.main();
        QPointer<ui::PageWindow> dict_window = main->open_page_window(u"dicts"_s);
        // With the Qt::Window flag a widget is a window of its own yet still owned by its parent.
        // The three made here hang from the current page, the root and the page inside the page
        // window.
        QPointer<QWidget> detail = new QWidget(main->current_page(), Qt::Window);
        detail->show();
        QPointer<QWidget> restore = new QWidget(root, Qt::Window);
        restore->show();
        QPointer<QWidget> nested = new QWidget(dict_window->page(), Qt::Window);
        nested->show();
        QPointer<QMenuBar> bar = main->menu_bar();

        main->switch_user(); // answered No
        flush();
        // flush() has run, so a destruction that was only scheduled would show here. A No must
        // leave every window alive.
        QVERIFY(main && dict_window && detail && restore && nested);
        QCOMPARE(mt::last().title, u"切换账号"_s);
        QCOMPARE(mt::last().text, u"确定要退出当前账号、返回登录页吗？"_s);

        mt::push_answer(true);
        main->run_command(u"switch_user"_s);
        flush();
        QVERIFY(!main);
        QVERIFY(!dict_window);
        QVERIFY(!detail);
        // This one belongs to the root window, which survives, so destroying the main window alone
        // would not remove it.
        QVERIFY(!restore);
        QVERIFY(!nested);
        QVERIFY(!bar);
        QVERIFY(!root->menuWidget());
        QVERIFY(!root->isVisible());
        QVERIFY(!auth::session().signed_in());
        // Exactly one record: the question answered No wrote none, and the switch wrote a single
        // one.
        QCOMPARE(audit_count(u"退出"_s), 1);
        auto* login = test_support::top_level<ui::LoginWindow>();
        QVERIFY(login);
        QCOMPARE(login->username_edit()->text(), u"admin"_s);
        QVERIFY(login->password_edit()->text().isEmpty());
    }

    void quitting_signs_out_and_destroys_the_root_window() {
        Shell shell(u"admin"_s);
        // Unlike a change of account, quitting destroys the root window, so it is watched through
        // a QPointer.
        QPointer<ui::RootWindow> root = shell.root();
        QPointer<ui::PageWindow> window = shell.main()->open_page_window(u"system"_s);
        // Queued before the click, because the question is asked while the click is being handled.
        // The button is a QLabel, which has no click() of its own, hence the simulated mouse.
        mt::push_answer(true);
        QTest::mouseClick(shell.main()->findChild<QLabel*>(u"quitButton"_s), Qt::LeftButton);
        flush();
        QCOMPARE(mt::last().title, u"退出系统"_s);
        QCOMPARE(mt::last().text, u"确定要退出患者管理系统吗？"_s);
        QVERIFY(!root);
        QVERIFY(!window);
        QCOMPARE(audit_count(u"退出"_s), 1);
    }

    // Last: the theme stays installed for the rest of the process.
    void disabled_menu_entries_are_drawn_disabled_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("consent_tpl");
        QTest::addColumn<bool>("dicts");
        QTest::newRow("admin") << u"admin"_s << true << true;
        QTest::newRow("nurse") << u"nurse"_s << true << false;
        QTest::newRow("readonly") << u"readonly"_s << false << false;
    }

    // Draws the real menu bar into an image and looks at the text colour, since an entry can be
    // disabled in state and still be painted like an enabled one.
    void disabled_menu_entries_are_drawn_disabled() {
        QFETCH(QString, role);
        QFETCH(bool, consent_tpl);
        QFETCH(bool, dicts);
        Shell shell(role);
        theme::apply_theme(shell.root());
        QMenuBar* bar = shell.main()->menu_bar();
        const QImage shot = bar->grab().toImage();
        // The image is measured in device pixels and the entry's rectangle in logical ones, so
        // every edge is scaled. At a ratio of 2, an entry starting at x = 40 is scanned from
        // column 80.
        const qreal dpr = shot.devicePixelRatio();
        // The darkest pixel of an entry is its text colour.
        const auto ink = [&](const QString& key) {
            const QRect r = bar->actionGeometry(direct_entry(bar, key));
            // White is the lightest start possible, so any darker pixel replaces it. An entry with
            // no text painted would return its background colour.
            QColor darkest = Qt::white;
            for (int y = int(r.top() * dpr); y < int(r.bottom() * dpr); ++y) {
                for (int x = int(r.left() * dpr); x < int(r.right() * dpr); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    if (c.lightness() < darkest.lightness())
                        darkest = c;
                }
            }
            return darkest;
        };
        // Smoothed glyph edges may keep thin text from reaching its full colour, so the three
        // channel differences are added and must stay below 60. Off by 19 in each gives 57 and
        // passes; by 20 gives 60 and fails.
        const auto near = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                       std::abs(a.blue() - b.blue()) <
                   60;
        };
        for (const auto& [key, enabled] :
             {std::pair{u"consent_tpl"_s, consent_tpl}, std::pair{u"dicts"_s, dicts}}) {
            const QColor c = ink(key);
            // Both entries are checked for every role, so the enabled colour is tested along with
            // the disabled one. A failure prints the key and the colour that was found.
            QVERIFY2(near(c, theme::color(enabled ? u"text"_s : u"text_light"_s)),
                     qPrintable(key + u" "_s + c.name()));
        }
    }

    // Reads the bell's colour from the painted pixels. The glyph is searched by its distance from
    // the band and not by darkness, so the search works for light text on a dark band too.
    void bell_is_drawn_in_the_header_text_colour() {
        Shell shell(u"admin"_s);
        auto* bell = shell.main()->findChild<QLabel*>(u"bell"_s);
        QVERIFY(bell);
        QCOMPARE(bell->accessibleName(), u"🔔"_s);
        // Grabbed on its band, as it shows.
        const QImage shot = bell->parentWidget()->grab(bell->geometry()).toImage();
        const QColor bg = theme::color(u"sidebar"_s);
        const QColor want = theme::color(theme::HEADER_TEXT);
        // The pixel farthest from the band's colour is the glyph's own colour.
        QColor far = bg;
        // If nothing is painted, no pixel beats a distance of 0 and the result stays the band's
        // own colour, which then fails the comparison with the header text colour.
        int far_distance = 0;
        // The whole image is scanned in its own pixels, so no scaling by the device ratio is
        // needed here.
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                const int d = std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) +
                              std::abs(c.blue() - bg.blue());
                if (d > far_distance) {
                    far_distance = d;
                    far = c;
                }
            }
        }
        // The limit of 24 on the summed channel differences is tighter than for the menu text:
        // being off by 8 in each channel already fails.
        QVERIFY2(std::abs(far.red() - want.red()) + std::abs(far.green() - want.green()) +
                         std::abs(far.blue() - want.blue()) <
                     24,
                 qPrintable(far.name()));
        // A click still leads to the follow-ups.
        QTest::mouseClick(bell, Qt::LeftButton);
        flush();
        QCOMPARE(shell.main()->current_key(), u"followups"_s);
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
