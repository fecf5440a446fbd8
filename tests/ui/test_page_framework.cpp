// Page loading with its refusals and failures, the page base's permission check and audit,
// page windows with their registry, sizes and close rules.
#include "shell_fixture.h"
#include "ui/shell/page_window.h"

#include <QPushButton>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace shell_fixture;
namespace mt = ui::msg::testing;

// Drives the main window through a Shell with one signed-in account, then checks which page is
// current, which message boxes were shown and how often the scripted fake pages were built and
// refreshed. Failure flags on fake(key) have to be set before the page is opened, because the
// build and the first refresh happen during that call. Destruction is checked through a QPointer
// after flush(), since a page or window can outlive the call that dismisses it. The geometry test
// stands apart: it passes plain numbers to a function and needs no Shell.
class TestPageFramework : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init before each test function and again for each data row, so the seams are
    // scripted afresh for all of them.
    void init() { ui::script_all_seams(); }

    void page_window_geometry_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QRect>("parent");   // null: position unknown
        QTest::addColumn<int>("page_width"); // 0: cannot be measured
        QTest::addColumn<QRect>("expected");
        // Centring works on the parent's rectangle: x = 100 + (1720 - 1080) / 2 = 420 and y = 23 +
        // (993 - 720) / 2 = 159, with the half pixel dropped.
        QTest::newRow("default, centred over the main window")
            << QSize(1920, 1080) << QRect(100, 23, 1720, 993) << 0 << QRect(420, 159, 1080, 720);
        QTest::newRow("narrow page keeps the default width")
            << QSize(1920, 1080) << QRect(100, 23, 1720, 993) << 600 << QRect(420, 159, 1080, 720);
        // The window is 32 wider than the measured page: 1200 + 32 = 1232, which beats the default
        // of 1080, so x = 100 + (1720 - 1232) / 2 = 344. The 600 of the row above stays below the
        // default even with the 32 added.
        QTest::newRow("wide page widens the window")
            << QSize(1920, 1080) << QRect(100, 23, 1720, 993) << 1200 << QRect(344, 159, 1232, 720);
        QTest::newRow("width capped at the screen minus 80")
            << QSize(1920, 1080) << QRect(0, 0, 1920, 1080) << 2400 << QRect(40, 180, 1840, 720);
        // The width is 1024 - 80 = 944. In the next row a 768 high screen gives 628, which leaves
        // 140 free; the same margin here would give 460, so the minimum of 560 applies. y = (640 -
        // 560) / 2 = 40 just fits, as 40 + 560 = 600.
        QTest::newRow("small screen: minimum height wins")
            << QSize(1024, 600) << QRect(0, 0, 1024, 640) << 0 << QRect(40, 40, 944, 560);
        QTest::newRow("unknown parent: centred on the screen")
            << QSize(1366, 768) << QRect() << 0 << QRect(143, 70, 1080, 628);
        // Centring alone would give x = 1500 + 320 = 1820 and y = 700 + 136 = 836, which runs off
        // the screen. The largest positions that still fit are 1920 - 1080 = 840 and 1080 - 720 =
        // 360.
        QTest::newRow("parent far right: clamped to the screen")
            << QSize(1920, 1080) << QRect(1500, 700, 1720, 993) << 0 << QRect(840, 360, 1080, 720);
    }

    void page_window_geometry() {
        QFETCH(QSize, screen);
        QFETCH(QRect, parent);
        QFETCH(int, page_width);
        QFETCH(QRect, expected);
        // The function takes optionals, so the table's null rectangle and zero width become
        // nullopt here. Passed on as they are, they would describe a parent of no size at the
        // origin and a page of no width.
        const auto geometry = ui::page_window_geometry(
            screen, parent.isNull() ? std::nullopt : std::optional<QRect>(parent),
            page_width > 0 ? std::optional<int>(page_width) : std::nullopt);
        QCOMPARE(geometry, expected);
    }

    void unknown_and_unbuilt_routes_lead_nowhere_silently() {
        Shell shell(u"admin"_s);
        ui::MainWindow* main = shell.main();
        ui::BasePage* before = main->current_page();
        QVERIFY(!main->open_page(u"no_such_page"_s));
        // An empty value leaves the key in place with nothing to build, which is a different case
        // from the unknown key above.
        ui::testing::set_route(u"patients"_s, {});
        QVERIFY(!main->open_page(u"patients"_s));
        QVERIFY(!main->open_page_window(u"patients"_s));
        QCOMPARE(main->current_page(), before);
        QCOMPARE(main->current_key(), u"dashboard"_s);
        QVERIFY(mt::shown().isEmpty());
    }

    void routes_without_a_page_class_say_nothing() {
        ui::testing::clear_routes();
        for (const ui::PageRoute& route : ui::PAGE_ROUTES())
            QVERIFY2(!route.key.isEmpty() && !route.class_name.isEmpty(), qPrintable(route.key));
        // Adding or removing a route fails here until the number is changed with it.
        QCOMPARE(ui::PAGE_ROUTES().size(), 12);
        // The real table: sign-in opens the start page; a route whose page class is not part
        // of the program opens nothing, silently, and the current page stays.
        Shell shell(u"admin"_s, false);
        QCOMPARE(shell.main()->current_key(), u"dashboard"_s);
        ui::BasePage* start = shell.main()->current_page();
        QVERIFY(start);
        ui::testing::set_route(u"media"_s, {});
        ui::testing::set_route(u"dicts"_s, {}); // a window page without its class
        QVERIFY(!shell.main()->open_page(u"media"_s));
        QVERIFY(!shell.main()->open_page_window(u"dicts"_s));
        QCOMPARE(shell.main()->current_page(), start);
        QVERIFY(mt::shown().isEmpty());
    }

    void opening_a_page_replaces_the_current_one() {
        Shell shell(u"admin"_s);
        ui::MainWindow* main = shell.main();
        // A QPointer turns null when its object is destroyed, so the check after flush() can tell
        // a destroyed page from one that was merely hidden.
        QPointer<ui::BasePage> dashboard = main->current_page();
        QVERIFY(dashboard);
        QCOMPARE(fake(u"dashboard"_s).refreshes, 1);
        ui::BasePage* page = main->open_page(u"media"_s, {{u"patient"_s, 7}});
        QVERIFY(page);
        QCOMPARE(page->arg(u"patient"_s).toInt(), 7);
        QCOMPARE(main->current_key(), u"media"_s);
        QCOMPARE(main->title_label()->text(), u"media 页"_s);
        QVERIFY(main->nav_item(u"media"_s)->active());
        QVERIFY(!main->nav_item(u"dashboard"_s)->active());
        flush();
        QVERIFY(!dashboard);
        QCOMPARE(page->parentWidget()->objectName(), u"content"_s);
    }

    void failed_build_keeps_the_current_page() {
        Shell shell(u"admin"_s);
        ui::MainWindow* main = shell.main();
        ui::BasePage* before = main->current_page();
        // The build fails before the new page may replace anything, so the page, key, title and
        // highlighted item must all still be the dashboard's. A switch that updated one of them
        // ahead of the build would be caught here.
        fake(u"patients"_s).fail_build = true;
        QVERIFY(!main->open_page(u"patients"_s));
        flush();
        QCOMPARE(main->current_page(), before);
        QCOMPARE(main->current_key(), u"dashboard"_s);
        QCOMPARE(main->title_label()->text(), u"dashboard 页"_s);
        QVERIFY(main->nav_item(u"dashboard"_s)->active());
        QVERIFY(!main->nav_item(u"patients"_s)->active());
        QCOMPARE(mt::last().title, u"页面加载失败"_s);
        QCOMPARE(mt::last().text, u"patients\nbuild broke"_s);
        QCOMPARE(int(mt::last().kind), int(ui::msg::Kind::Error));
        // Nothing of the broken page is left in the content area.
        QCOMPARE(main->findChildren<ui::BasePage*>().size(), 1);
    }

    void failed_page_window_build_opens_no_window() {
        Shell shell(u"admin"_s);
        ui::MainWindow* main = shell.main();
        fake(u"dicts"_s).fail_build = true;
        QVERIFY(!main->open_page_window(u"dicts"_s));
        // The window is looked for in two places: by key in the registry, and below as a widget
        // under the root. The second search waits for flush(), so a half-built window already due
        // for deletion is not counted.
        QVERIFY(!main->page_window(u"dicts"_s));
        QCOMPARE(mt::last().title, u"页面加载失败"_s);
        QCOMPARE(mt::last().text, u"dicts\nbuild broke"_s);
        flush();
        QVERIFY(shell.root()->findChildren<ui::PageWindow*>().isEmpty());
    }

    void failed_refresh_still_opens_the_page() {
        Shell shell(u"admin"_s);
        ui::MainWindow* main = shell.main();
        // A failed refresh is milder than a failed build: the page exists, so it becomes current
        // and visible, and a box reports the error. The box is titled 加载失败, not 页面加载失败.
        fake(u"treatments"_s).fail_refresh = true;
        ui::BasePage* page = main->open_page(u"treatments"_s);
        QVERIFY(page);
        QCOMPARE(main->current_page(), page);
        QVERIFY(page->isVisible());
        QCOMPARE(mt::last().title, u"加载失败"_s);
        QCOMPARE(mt::last().text, u"disk I/O error"_s);
    }

    void pages_the_account_may_not_open_are_refused() {
        Shell shell(u"nurse"_s);
        ui::MainWindow* main = shell.main();
        ui::BasePage* before = main->current_page();
        QVERIFY(!main->open_page(u"stats"_s));
        QCOMPARE(mt::last().title, u"权限不足"_s);
        QCOMPARE(mt::last().text, u"当前账号无权访问该模块。"_s);
        QCOMPARE(main->current_page(), before);
        QVERIFY(main->nav_item(u"dashboard"_s)->active());
        // Zero builds shows that the permission is checked before the page is constructed, so none
        // of the refused page's build code runs.
        QCOMPARE(fake(u"stats"_s).builds, 0);
        QVERIFY(!main->open_page_window(u"dicts"_s));
        QCOMPARE(mt::last().text, u"当前账号无权访问该模块。"_s);
    }

    void require_and_audit() {
        Shell shell(u"nurse"_s);
        ui::BasePage* page = shell.main()->current_page();
        QVERIFY(page->require(ui::Permission::PATIENT_VIEW));
        QVERIFY(mt::shown().isEmpty());
        // The second argument finishes the sentence after 无法. The call further down leaves it out
        // and gets the general wording 执行该操作.
        QVERIFY(!page->require(ui::Permission::PATIENT_DELETE, u"删除档案"_s));
        QCOMPARE(mt::last().title, u"权限不足"_s);
        QCOMPARE(mt::last().text,
                 u"当前账号无「patient.delete」权限，无法删除档案。\n如需开通请联系系统管理员。"_s);
        QVERIFY(!page->require(ui::Permission::USER_MANAGE));
        QVERIFY(mt::last().text.contains(u"无法执行该操作。"_s));

        // The caller gives no user name and no target: the name must come from the signed-in
        // account, and the target must read back as empty text.
        page->audit({.action = u"导出"_s, .module = u"患者档案"_s});
        const auto row =
            db::query_one(u"SELECT username, action, module, target, detail FROM audit_logs "
                          u"WHERE action = '导出'"_s);
        QVERIFY(row);
        QCOMPARE(row->text(u"username"_s), u"nurse"_s);
        QCOMPARE(row->text(u"module"_s), u"患者档案"_s);
        QCOMPARE(row->text(u"target"_s), QString());
    }

    void page_window_is_one_per_key_and_refreshed_when_asked_again() {
        Shell shell(u"admin"_s);
        ui::MainWindow* main = shell.main();
        ui::PageWindow* first = main->open_page_window(u"dicts"_s, {{u"category"_s, u"gender"_s}});
        QVERIFY(first);
        QCOMPARE(first->page()->arg(u"category"_s).toString(), u"gender"_s);
        QCOMPARE(fake(u"dicts"_s).refreshes, 1);
        QCOMPARE(main->current_key(), u"dashboard"_s); // the main page stays
        QCOMPARE(first->windowTitle(), u"dicts 页 · 皮肤医学中心"_s);
        QCOMPARE(first->minimumSize(), QSize(920, 560));
        QCOMPARE(first->findChild<QWidget*>(u"pageWindowHeader"_s)->height(), 58);
        QCOMPARE(first->findChild<QLabel*>(u"pageWindowSubtitle"_s)->text(), u"dicts"_s);

        // Asking again returns the same window even though the arguments are left out this time.
        // Builds stay at 1 while refreshes go from 1 to 2.
        QCOMPARE(main->open_page_window(u"dicts"_s), first);
        QCOMPARE(fake(u"dicts"_s).builds, 1);
        QCOMPARE(fake(u"dicts"_s).refreshes, 2);
        QCOMPARE(shell.root()->findChildren<ui::PageWindow*>().size(), 1);
    }

    // Follow the consents counter: 1 on opening, 2 after the template window closes over it, still
    // 2 when that window closes over the patients page, 3 when consents is opened again, and still
    // 3 after the dictionary window closes.
    void closing_the_template_window_refreshes_only_the_consents_page() {
        Shell shell(u"admin"_s);
        ui::MainWindow* main = shell.main();
        main->open_page(u"consents"_s);
        QCOMPARE(fake(u"consents"_s).refreshes, 1);
        QPointer<ui::PageWindow> window = main->open_page_window(u"consent_tpl"_s);
        window->findChild<QPushButton*>(u"closeButton"_s)->click();
        flush();
        QVERIFY(!window);
        QVERIFY(!main->page_window(u"consent_tpl"_s));
        QCOMPARE(fake(u"consents"_s).refreshes, 2);

        main->open_page(u"patients"_s);
        window = main->open_page_window(u"consent_tpl"_s);
        window->close();
        flush();
        QCOMPARE(fake(u"patients"_s).refreshes, 1);
        QCOMPARE(fake(u"consents"_s).refreshes, 2);

        // Closing the dictionary window refreshes nothing either.
        main->open_page(u"consents"_s);
        window = main->open_page_window(u"dicts"_s);
        window->close();
        flush();
        QCOMPARE(fake(u"consents"_s).refreshes, 3);
    }

    void close_runs_its_action_once_and_always_destroys_the_window() {
        // There is no Shell here, so the data directory, the fake routes and the sign-in are set
        // up by hand, and the routes are cleared again at the end.
        test_support::TempDataDir data;
        install_fake_routes();
        sign_in(u"admin"_s);
        QWidget parent;
        int calls = 0;
        QPointer<ui::PageWindow> window =
            new ui::PageWindow(&parent, nullptr, u"dicts"_s, ui::route_factory(u"dicts"_s),
                               [&](ui::PageWindow* w, const QString& key) {
                                   ++calls;
                                   QCOMPARE(key, u"dicts"_s);
                                   QVERIFY(w);
                                   throw std::runtime_error("close action broke");
                               });
        // This has to be registered before close(), and Qt Test fails the test if the warning does
        // not arrive. It therefore also checks that the exception is caught and logged.
        QTest::ignoreMessage(QtWarningMsg, "page window dicts: close action failed: "
                                           "close action broke");
        window->close();
        // The second close must not run the action again. It goes through the QPointer, so it
        // relies on the window still existing until flush(); the check after it accepts a hidden
        // window or a null pointer.
        window->close();
        QVERIFY(!window.isNull() ? !window->isVisible() : true);
        flush();
        QVERIFY(!window);
        QCOMPARE(calls, 1);
        QVERIFY(mt::shown().isEmpty());
        ui::testing::clear_routes();
    }

    void escape_and_the_close_request_close_the_window() {
        Shell shell(u"admin"_s);
        ui::MainWindow* main = shell.main();
        QPointer<ui::PageWindow> window = main->open_page_window(u"system"_s);
        window->activateWindow();
        // Activation is up to the window system and may take a moment, so the test waits for it
        // before sending the key. The cast gives both sides of the comparison the same type.
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(window));
        QTest::keyClick(window, Qt::Key_Escape);
        flush();
        QVERIFY(!window);
        QVERIFY(!main->page_window(u"system"_s));

        window = main->open_page_window(u"system"_s);
        // QWidget::close is not virtual, so the cast picks QWidget's own version, which sends the
        // window a close event.
        static_cast<QWidget*>(window)->close(); // what the window manager's button does
        flush();
        QVERIFY(!window);
        QVERIFY(!main->page_window(u"system"_s));
    }

    void closing_all_page_windows_skips_their_close_actions() {
        Shell shell(u"admin"_s);
        ui::MainWindow* main = shell.main();
        main->open_page(u"consents"_s);
        QPointer<ui::PageWindow> a = main->open_page_window(u"consent_tpl"_s);
        QPointer<ui::PageWindow> b = main->open_page_window(u"dicts"_s);
        // Closing the template window by itself would raise the consents counter from 1 to 2, so a
        // count that stays at 1 tells the two ways of closing apart. The registry still has to be
        // emptied.
        main->close_all_page_windows();
        flush();
        QVERIFY(!a);
        QVERIFY(!b);
        QCOMPARE(fake(u"consents"_s).refreshes, 1); // the template window's action did not run
        QVERIFY(!main->page_window(u"dicts"_s));
    }
};

QTEST_MAIN(TestPageFramework)
#include "test_page_framework.moc"
