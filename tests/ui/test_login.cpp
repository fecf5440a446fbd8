// The login window: its placement and look, the sign-in steps with every refusal, and the
// exit question of its close action.
#include "shell_fixture.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/shell/login.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace shell_fixture;
namespace mt = ui::msg::testing;

namespace {

// A login window over a hidden master, with a counter for its success action.
struct Login {
    // Members are built in declaration order, so the master exists before the window's initializer
    // passes it on. A QPointer turns null when its object is destroyed, which is how the tests see
    // that either window is gone.
    QPointer<QWidget> master = new QWidget;
    int successes = 0;
    // The success callback captures this, so the struct has to stay where it was built for as long
    // as the window lives.
    QPointer<ui::LoginWindow> window = new ui::LoginWindow(master, [this] { ++successes; });
    Login() { window->open(); }
    // A test may already have made the master go. The QPointer then yields null, and deleting null
    // does nothing.
    ~Login() { delete master.data(); }
};

// insert() adds at the cursor, and the user name field starts out holding "admin", so the field is
// emptied first. Without clear() a typed "nurse" would join the preset text.
void type_into(QLineEdit* edit, const QString& text) {
    edit->clear();
    edit->insert(text);
}

} // namespace

// The private slots run in declaration order. A slot whose name ends in _data fills the table for
// the slot it is named after, which then runs once per row.
class TestLogin : public QObject {
    Q_OBJECT

private slots:
    void init() { ui::script_all_seams(); }
    void cleanup() {
        // A failed check leaves its test function at once, perhaps with form drivers still queued
        // and scripted mode on. cleanup() runs even then, so the next test starts without them.
        widgets::form_testing::reset();
        widgets::form_testing::set_scripted(false);
    }

    void placement_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QPoint>("expected");
        // The window is 880 by 540, centred across and set 30 pixels above the middle: (1920 -
        // 880) / 2 = 520 and (1080 - 540) / 2 - 30 = 240.
        QTest::newRow("1920x1080") << QSize(1920, 1080) << QPoint(520, 240);
        QTest::newRow("1366x768") << QSize(1366, 768) << QPoint(243, 84);
        QTest::newRow("1024x768") << QSize(1024, 768) << QPoint(72, 84);
        // Here the same sum gives (560 - 540) / 2 - 30 = -20, which is raised to 0 so that the top
        // strip stays on the screen.
        QTest::newRow("short screen: never above the top") << QSize(1024, 560) << QPoint(72, 0);
    }

    void placement() {
        QFETCH(QSize, screen);
        QFETCH(QPoint, expected);
        QCOMPARE(ui::login_position(screen.width(), screen.height()), expected);
    }

    void window_look() {
        // Declared before the login because locals are destroyed in reverse order: the data folder
        // outlives the window that works on it.
        test_support::TempDataDir data;
        Login login;
        ui::LoginWindow* w = login.window;
        QVERIFY(w->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(w->size(), QSize(880, 540));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QCOMPARE(w->windowModality(), Qt::ApplicationModal);
        QCOMPARE(w->username_edit()->text(), u"admin"_s);
        QVERIFY(w->password_edit()->text().isEmpty());
        QCOMPARE(w->password_edit()->echoMode(), QLineEdit::Password);
        QVERIFY(w->message_label()->text().isEmpty());
        QCOMPARE(w->login_button()->text(), u"登 录"_s);
        QCOMPARE(w->findChild<QWidget*>(u"loginBrand"_s)->width(), 380);
        QCOMPARE(w->findChild<QLabel*>(u"loginOrgName"_s)->text(), u"皮肤医学中心"_s);
        const QString accounts = w->findChild<QLabel*>(u"loginAccounts"_s)->text();
        QCOMPARE(accounts,
                 u"系统管理员 admin\u3000医生 doctor\n护士/治疗师 nurse\u3000前台/咨询 front"_s);
        // The hint lists the account names, but no seeded initial password may appear in it.
        for (const config::SeedAccount& seed : config::SEED_ACCOUNTS)
            QVERIFY(!accounts.contains(seed.initial_password));
        w->activateWindow();
        // Activation reaches the window through the event loop, so the check is repeated until the
        // focus has arrived or the time runs out.
        QTRY_VERIFY(w->password_edit()->hasFocus());
    }

    void refusals_show_in_the_message_line_data() {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty password") << u"admin"_s << QString() << u"请输入用户名与密码"_s;
        QTest::newRow("blank user name") << u"   "_s << u"admin123"_s << u"请输入用户名与密码"_s;
        QTest::newRow("unknown user") << u"nobody"_s << u"x"_s << u"用户名不存在"_s;
        QTest::newRow("letter case differs") << u"Admin"_s << u"admin123"_s << u"用户名不存在"_s;
        // The account is switched off and the password is wrong as well, so this row also fixes
        // the order of the checks: the disabled account is reported before the password is.
        QTest::newRow("disabled, wrong password")
            << u"nurse"_s << u"wrong"_s << u"该账号已被停用，请联系管理员"_s;
        QTest::newRow("wrong password") << u"doctor"_s << u"doctor12"_s << u"密码错误"_s;
        // The leading blank must reach the password check. The user name is treated differently:
        // it is trimmed before it is looked up.
        QTest::newRow("password with blanks is taken as typed")
            << u"doctor"_s << u" doctor123"_s << u"密码错误"_s;
    }

    void refusals_show_in_the_message_line() {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, message);
        test_support::TempDataDir data;
        db::execute(u"UPDATE users SET is_active = 0 WHERE username = 'nurse'"_s);
        Login login;
        type_into(login.window->username_edit(), username);
        type_into(login.window->password_edit(), password);
        login.window->login_button()->click();
        QCOMPARE(login.window->message_label()->text(), message);
        QVERIFY(mt::shown().isEmpty()); // no box, only the red line
        // Both fields keep exactly what was typed, blanks included, so the user can correct the
        // entry instead of starting again.
        QCOMPARE(login.window->username_edit()->text(), username);
        QCOMPARE(login.window->password_edit()->text(), password);
        QVERIFY(login.window->isVisible());
        QCOMPARE(login.successes, 0);
        QVERIFY(!auth::session().signed_in());
        QCOMPARE(audit_count(u"登录"_s), 0);
    }

    void trimmed_user_name_signs_in_with_return() {
        test_support::TempDataDir data;
        Login login;
        type_into(login.window->username_edit(), u"  admin \t"_s);
        type_into(login.window->password_edit(), u"admin123"_s);
        // "admin123" is a factory password, so this sign-in asks for a new one. The answer must be
        // queued before the key press, because the whole sign-in runs inside it.
        test_support::queue_new_password(u"admin-new-1"_s);
        QTest::keyClick(login.window->password_edit(), Qt::Key_Return);
        QCOMPARE(login.successes, 1);
        QVERIFY(auth::session().signed_in());
        QCOMPARE(auth::session().user()->text(u"username"_s), u"admin"_s);
        QCOMPARE(audit_count(u"登录"_s), 1);
        // The window is hidden as soon as the sign-in succeeds, but its destruction is checked
        // after flush(). The master has to survive both.
        QVERIFY(!login.window->isVisible());
        flush();
        QVERIFY(!login.window); // destroyed before anything else happens
        QVERIFY(login.master);
    }

    // A factory password opens "修改密码" before the main window: a password that breaks a
    // rule is refused with its reason and the form asks again; the stored one signs in next.
    void first_sign_in_asks_for_a_new_password() {
        test_support::TempDataDir data;
        Login login;
        type_into(login.window->password_edit(), u"admin123"_s);
        widgets::form_testing::set_scripted(true);
        QStringList titles;
        // One password per outcome: "short" has 5 characters and fails the minimum of 8;
        // "admin123" has exactly 8 but equals the old one; "good-pass-1" meets both rules and is
        // stored.
        for (const QString& typed : {u"short"_s, u"admin123"_s, u"good-pass-1"_s}) {
            // The driver runs after this loop has ended, so it copies the typed text. The title
            // list lives until the end of the test and can be taken by reference.
            widgets::form_testing::push_driver([typed, &titles](widgets::FormDialog& form) {
                titles << form.windowTitle();
                QCOMPARE(form.input<QLineEdit>(u"pwd"_s)->echoMode(), QLineEdit::Password);
                form.set_value(u"pwd"_s, typed);
                form.set_value(u"pwd2"_s, typed);
                form.save();
            });
        }
        login.window->login_button()->click();
        // No driver is left over, so the form was opened exactly as often as passwords were
        // queued.
        QCOMPARE(widgets::form_testing::pending(), 0);
        QCOMPARE(titles, QStringList(3, u"修改密码"_s));
        QCOMPARE(mt::shown().size(), 3);
        QCOMPARE(mt::shown().at(0).text, u"新密码至少需要 8 个字符。"_s);
        QCOMPARE(mt::shown().at(1).text, u"新密码不能与原密码相同。"_s);
        QCOMPARE(mt::shown().at(2).title, u"已修改"_s);
        QCOMPARE(login.successes, 1);
        QVERIFY(!auth::session().must_change_password());
        QCOMPARE(audit_count(u"修改密码"_s), 1);
        // A separate Session object then signs in with the new password, so the check rests on
        // what was stored and not on the state of the shared session.
        auth::session().logout();
        QVERIFY(auth::Session().login(u"admin"_s, u"good-pass-1"_s).first);
    }

    // The factory password itself is accepted here, yet giving up the forced change must undo the
    // sign-in: the session ends signed out, the window stays, and the success action does not run.
    void no_new_password_no_main_window() {
        test_support::TempDataDir data;
        Login login;
        type_into(login.window->password_edit(), u"admin123"_s);
        widgets::form_testing::set_scripted(true);
        widgets::form_testing::push_driver([](widgets::FormDialog& form) {
            form.set_value(u"pwd"_s, u"good-pass-1"_s);
            form.set_value(u"pwd2"_s, u"good-pass-2"_s);
            form.save(); // the two differ: asked again, then cancelled
        });
        login.window->login_button()->click();
        QCOMPARE(mt::last().title, u"不一致"_s);
        QCOMPARE(login.successes, 0);
        QVERIFY(!auth::session().signed_in());
        QVERIFY(login.window->isVisible());
        QCOMPARE(login.window->message_label()->text(), u"请先设置新密码再进入系统"_s);
        QCOMPARE(audit_count(u"修改密码"_s), 0);
        QVERIFY(auth::Session().login(u"admin"_s, u"admin123"_s).first); // nothing stored
    }

    // The first two questions have no queued answer and count as No. Only the third gets a queued
    // Yes, pushed just before the click that asks it.
    void close_action_asks_before_ending_the_program() {
        test_support::TempDataDir data;
        Login login;
        type_into(login.window->password_edit(), u"abc"_s);
        // Escape, answered No: nothing changes.
        QTest::keyClick(login.window->password_edit(), Qt::Key_Escape);
        QCOMPARE(mt::last().title, u"退出系统"_s);
        QCOMPARE(mt::last().text, u"确定要退出患者管理系统吗？"_s);
        // Pending work is run before the check, so a window that was wrongly marked for
        // destruction would be gone by now.
        flush();
        QVERIFY(login.window && login.window->isVisible());
        QCOMPARE(login.window->password_edit()->text(), u"abc"_s);
        // The window manager's close request asks the same.
        QVERIFY(!login.window->close());
        // close() returned false because the request was refused, and the second box shows that
        // the question was asked again.
        QCOMPARE(mt::shown().size(), 2);
        QVERIFY(login.window->isVisible());
        // "✕", answered Yes: the master goes, and the login window with it.
        mt::push_answer(true);
        login.window->findChild<QPushButton*>(u"loginClose"_s)->click();
        QCOMPARE(mt::shown().size(), 3);
        flush();
        QVERIFY(!login.master);
        QVERIFY(!login.window);
        QCOMPARE(login.successes, 0);
    }

    void top_strip_drags_the_window() {
        test_support::TempDataDir data;
        Login login;
        QWidget* strip = login.window->findChild<QWidget*>(u"loginDragStrip"_s);
        QCOMPARE(strip->height(), 34);
        const QPoint start = login.window->pos();
        QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(100, 10));
        // The move event is built by hand to carry a held left button: the button that caused a
        // move is none, while the buttons held down include the left one.
        QMouseEvent move(QEvent::MouseMove, QPointF(160, 50),
                         QPointF(strip->mapToGlobal(QPoint(160, 50))), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(strip, &move);
        QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(160, 50));
        // The pointer went from (100, 10) to (160, 50), so the window must have moved by the same
        // 60 across and 40 down.
        QCOMPARE(login.window->pos(), start + QPoint(60, 40));
    }
};

QTEST_MAIN(TestLogin)
#include "test_login.moc"
