// The start sequence and the flow between the login window and the main window: root window
// geometry and title, initialisation failure, the close question of the root window, and
// signing in, switching the account and quitting.
#include "shell_fixture.h"
#include "test_support/faulty_disk.h"
#include "test_support/second_program.h"
#include "ui/kit/theme.h"
#include "ui/shell/login.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace shell_fixture;
namespace mt = ui::msg::testing;

namespace {

// Searches anew on every call and gives null when no login window exists, so the tests use it both
// to reach the window and to prove that there is none.
ui::LoginWindow* login_window() {
    return test_support::top_level<ui::LoginWindow>();
}

// A successful sign-in closes the window, so the pointer passed in must not be used afterwards.
// The flush lets queued events run, and callers can check the main window straight away. A
// password change that the account needs has to be queued before this call.
void sign_in_with(ui::LoginWindow* login, const QString& username, const QString& password) {
    login->username_edit()->setText(username);
    login->password_edit()->setText(password);
    login->login_button()->click();
    flush();
}

} // namespace

// The tests share state that outlives a single function: scripted boxes, routes, the screen area
// and the database connection. Tests that change the screen area or register routes by hand put
// them back at their end.
class TestBootstrap : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and every data row. With the seams scripted, a
    // box or dialog takes a prepared answer instead of waiting for a user, and no routes of an
    // earlier test remain.
    void init() {
        ui::script_all_seams();
        ui::testing::clear_routes();
    }

    // The expected values fit one rule: 92 percent of the screen, cut to whole pixels, width held
    // within 1024 to 1720 and height within 680 to 1040, centred, then moved up by 20. For
    // 1366x768 that is 1256 by 706, x = (1366 - 1256) / 2 = 55 and y = 31 - 20 = 11.
    void root_geometry_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("1920x1080") << QSize(1920, 1080) << QRect(100, 23, 1720, 993);
        QTest::newRow("1366x768") << QSize(1366, 768) << QRect(55, 11, 1256, 706);
        QTest::newRow("1024x768: width floor wins") << QSize(1024, 768) << QRect(0, 11, 1024, 706);
        // 92 percent would be 3532 by 1987, so both caps apply. x = (3840 - 1720) / 2 = 1060 and y
        // = (2160 - 1040) / 2 - 20 = 540.
        QTest::newRow("very large: capped and centred")
            << QSize(3840, 2160) << QRect(1060, 540, 1720, 1040);
        // Centring a 1024 wide window on 800 pixels would give x = -112. Both coordinates stop at
        // 0, so the title bar stays reachable.
        QTest::newRow("smaller than the floors: at the corner")
            << QSize(800, 600) << QRect(0, 0, 1024, 680);
    }

    void root_geometry() {
        QFETCH(QSize, screen);
        QFETCH(QRect, expected);
        QCOMPARE(ui::bootstrap::root_geometry(screen.width(), screen.height()), expected);
    }

    // The same failure is seen through both entry points: launch returns no window, run turns that
    // into exit code 1.
    void failed_initialisation_shows_only_the_box_data() {
        QTest::addColumn<bool>("through_run");
        QTest::newRow("launch") << false;
        QTest::newRow("run: non-zero exit") << true;
    }

    void failed_initialisation_shows_only_the_box() {
        QFETCH(bool, through_run);
        test_support::TempDataDir data(false);
        QTemporaryDir base;
        // A folder where the database file should be: the database cannot be opened.
        QVERIFY(QDir().mkpath(QDir(base.path()).filePath(u"data/patients.db"_s)));
        if (through_run) {
            QCOMPARE(ui::bootstrap::run(base.path()), 1);
        } else {
            QVERIFY(!ui::bootstrap::launch(base.path()));
        }
        QCOMPARE(mt::shown().size(), 1);
        QCOMPARE(mt::last().title, u"初始化失败"_s);
        QCOMPARE(int(mt::last().kind), int(ui::msg::Kind::Error));
        QVERIFY(mt::last().text.startsWith(u"数据库初始化失败：\n"_s));
        // The text must be longer than its fixed first line, which proves that a cause was
        // appended without tying the test to its wording.
        QVERIFY(mt::last().text.size() > u"数据库初始化失败：\n"_s.size());
        QVERIFY(!login_window());
        QVERIFY(!test_support::top_level<ui::RootWindow>());
    }

    // The database is first created on a working disk, so the start fails on writing to an
    // existing file and not on creating a new one.
    void write_protected_database_stops_the_start() {
        test_support::TempDataDir data(false);
        QTemporaryDir base;
        // A database from an earlier start, now on a write-protected file.
        const QString db_path = QDir(base.path()).filePath(u"data/patients.db"_s);
        QVERIFY(QDir().mkpath(QFileInfo(db_path).path()));
        config::load_paths(base.path());
        db::init_db();
        // The connection has to be closed before the faulty disk is set up, so that launch opens
        // the file anew and meets the protection.
        db::close_conn();
        test_support::FaultyDisk disk(db_path);
        disk.protect_database_files(true);
        QVERIFY(!ui::bootstrap::launch(base.path()));
        QCOMPARE(mt::shown().size(), 1);
        QCOMPARE(mt::last().title, u"初始化失败"_s);
        QCOMPARE(int(mt::last().kind), int(ui::msg::Kind::Error));
        // The message must name the data folder in the platform's own path style, so that the user
        // can find it.
        QVERIFY2(mt::last().text.startsWith(u"数据库初始化失败：\n无法写入数据文件夹："_s +
                                            QDir::toNativeSeparators(config::DATA_DIR())),
                 qPrintable(mt::last().text));
        QVERIFY(!login_window());
        QVERIFY(!test_support::top_level<ui::RootWindow>());
    }

    // A second copy on the same data folder says so and ends without touching the database.
    void second_copy_is_refused_before_the_database_data() {
        QTest::addColumn<bool>("through_run");
        QTest::newRow("launch") << false;
        QTest::newRow("run: non-zero exit") << true;
    }
    void second_copy_is_refused_before_the_database() {
        QFETCH(bool, through_run);
        test_support::TempDataDir data(false);
        QTemporaryDir base;
        // No launch has run on this base yet, so the data folder is made by hand for the other
        // program.
        QVERIFY(QDir().mkpath(QDir(base.path()).filePath(u"data"_s)));
        test_support::SecondProgram first(u"hold"_s, base.path());
        // Waits until the other process reports that it holds the folder. Without this the launch
        // below could get there first and succeed.
        QCOMPARE(first.next_line(), QByteArray("held"));
        if (through_run)
            QCOMPARE(ui::bootstrap::run(base.path()), 1);
        else
            QVERIFY(!ui::bootstrap::launch(base.path()));
        QCOMPARE(mt::shown().size(), 1);
        QCOMPARE(mt::last().title, u"提示"_s);
        QCOMPARE(mt::last().text, u"本系统已在这台电脑上运行，请切换到已打开的窗口。"_s);
        QVERIFY(!login_window());
        QVERIFY(!test_support::top_level<ui::RootWindow>());
        QVERIFY(!db::conn_open());
        QVERIFY(!QFileInfo::exists(QDir(base.path()).filePath(u"data/patients.db"_s)));
    }

    void launch_builds_the_hidden_root_and_the_login_window() {
        test_support::TempDataDir data(false);
        QTemporaryDir base;
        // A fixed screen area makes the window size independent of the machine. It is lifted right
        // after the launch, so later tests see the real screen again.
        theme::testing::set_screen_area(QRect(0, 0, 1920, 1040));
        // launch hands back a raw pointer that the caller owns. The login window is a child of the
        // root, so deleting the root removes both.
        std::unique_ptr<ui::RootWindow> root(ui::bootstrap::launch(base.path()));
        theme::testing::set_screen_area(std::nullopt);
        QVERIFY(root);
        QVERIFY(!root->isVisible());
        QCOMPARE(root->windowTitle(), u"皮肤医学中心 · Lumeris  v1.0.0"_s);
        QCOMPARE(root->minimumSize(), QSize(1024, 640));
        // The size at launch has its own height floor of 680, above the 640 to which a user may
        // shrink the window.
        QVERIFY(root->width() >= 1024 && root->height() >= 680);
        ui::LoginWindow* login = login_window();
        QVERIFY(login);
        QCOMPARE(login->parentWidget(), root.get());
        // The data folders exist; the backup folder only comes with the first backup.
        const QDir dir(base.path());
        for (const QString& folder :
             {u"data"_s, u"data/media"_s, u"data/exports"_s, u"data/signatures"_s})
            QVERIFY2(QFileInfo(dir.filePath(folder)).isDir(), qPrintable(folder));
        QVERIFY(QFileInfo::exists(dir.filePath(u"data/patients.db"_s)));
        QVERIFY(!QFileInfo::exists(dir.filePath(u"data/backup"_s)));
        // The windows go first, then the connection, and both before the temporary folder is
        // removed: Windows does not delete a file that is still open.
        root.reset();
        db::close_conn();
    }

    // Checks that one root window serves both accounts: it hides while the login window is up, and
    // its central widget is replaced at each sign-in.
    void sign_in_switch_and_sign_in_again() {
        test_support::TempDataDir data;
        install_fake_routes();
        auto* root = new ui::RootWindow;
        QPointer<ui::RootWindow> guard(root);
        ui::bootstrap::start(root);
        QVERIFY(!root->isVisible());
        test_support::queue_new_password(u"admin-new-1"_s); // a factory password: changed first
        sign_in_with(login_window(), u"admin"_s, u"admin123"_s);
        QVERIFY(!login_window());
        QVERIFY(root->isVisible());
        QVERIFY(root->windowState() & Qt::WindowMaximized);
        auto* main = qobject_cast<ui::MainWindow*>(root->centralWidget());
        QVERIFY(main);
        QCOMPARE(main->current_key(), u"dashboard"_s);
        QVERIFY(main->nav_item(u"stats"_s));

        // Has to be queued before switch_user, because a question without a prepared answer counts
        // as No and the account would stay signed in.
        mt::push_answer(true);
        main->switch_user();
        flush();
        QVERIFY(!root->isVisible());
        ui::LoginWindow* login = login_window();
        QVERIFY(login);
        // The last user name is kept for convenience, but the password must never be carried over
        // to the next sign-in.
        QCOMPARE(login->username_edit()->text(), u"admin"_s);
        QVERIFY(login->password_edit()->text().isEmpty());

        // The next account gets a main window of its own role.
        test_support::queue_new_password(u"nurse-new-1"_s);
        sign_in_with(login, u"nurse"_s, u"nurse123"_s);
        // The earlier pointer belongs to the first account's main window, so it is fetched again.
        // The count of 1 below proves that the old window did not stay behind as a hidden child.
        main = qobject_cast<ui::MainWindow*>(root->centralWidget());
        QVERIFY(main);
        QVERIFY(!main->nav_item(u"stats"_s));
        QCOMPARE(root->findChildren<ui::MainWindow*>().size(), 1);
        // Two sign-ins but one sign-out: the switch wrote it, and the nurse is still signed in at
        // this point.
        QCOMPARE(audit_count(u"登录"_s), 2);
        QCOMPARE(audit_count(u"退出"_s), 1);
        delete root;
        flush();
        ui::testing::clear_routes();
    }

    // Contrast with switching the account: closing the root window ends the program without a
    // sign-out entry. The QPointer turns null once the window is deleted, so it can be tested
    // safely after the second close.
    void root_close_request_asks_and_writes_no_audit() {
        Shell shell(u"admin"_s);
        QPointer<ui::RootWindow> root = shell.root();
        QVERIFY(!root->close()); // answered No
        flush();
        QVERIFY(root && root->isVisible());
        QCOMPARE(mt::last().title, u"退出系统"_s);
        QCOMPARE(mt::last().text, u"确定要退出患者管理系统吗？"_s);
        mt::push_answer(true);
        root->close();
        flush();
        QVERIFY(!root);
        QCOMPARE(audit_count(u"退出"_s), 0);
    }
};

// Keep this after the class: it names the class, and the moc file included below needs the full
// declaration.
QTEST_MAIN(TestBootstrap)
#include "test_bootstrap.moc"
