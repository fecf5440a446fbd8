// The organisation dialog, and the about and help windows.
#include "settings.h"
#include "shell_fixture.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/shell/page_window.h"
#include "ui/windows/about_dialog.h"
#include "ui/windows/help_dialog.h"
#include "ui/windows/org_dialog.h"

#include <QLabel>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace shell_fixture;
namespace mt = ui::msg::testing;
namespace ft = widgets::form_testing;

namespace {

// Drives the organisation dialog, the help and about windows and the company link through scripted
// seams, so no dialog waits for a user. A test queues a form driver first and then makes the call
// that opens the form. Afterwards it checks the last message box, the settings, the audit log and
// the window titles. Driver order matters, because a refused save reopens the form and uses up the
// next driver.
QStringList value_texts(QWidget* window, const QString& key) {
    QStringList out;
    for (QWidget* row : window->findChildren<QWidget*>(u"infoRow"_s)) {
        const auto* k = row->findChild<QLabel*>(u"infoKey"_s);
        if (k && k->text() == key + u"："_s)
            out << row->findChild<QLabel*>(u"infoValue"_s)->text();
    }
    return out;
}

} // namespace

class TestOrgAboutHelp : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and again before each data row, so scripted
    // forms and boxes do not carry over from one case to the next.
    void init() {
        ui::script_all_seams();
        ft::set_scripted(true);
        ft::reset();
    }

    void unchanged_blank_and_changed() {
        Shell shell(u"admin"_s);
        QPointer<ui::PageWindow> window = shell.main()->open_page_window(u"dicts"_s);

        ft::push_driver([](widgets::FormDialog& form) { form.save(); });
        // The result has three meanings: an empty list is a save that changed nothing, a filled
        // list names the changed fields, and no value means the form was cancelled.
        QCOMPARE(ui::open_org_dialog(shell.root()), QStringList{});
        QCOMPARE(mt::last().title, u"未修改"_s);
        QCOMPARE(audit_count(u"修改机构信息"_s), 0);

        // A name of blanks is refused and the form comes back with what was typed.
        ft::push_driver([](widgets::FormDialog& form) {
            form.set_value(u"org_name"_s, u"   "_s);
            form.set_value(u"org_phone"_s, u"0571-8888"_s);
            form.save();
        });
        // One call to the dialog uses two drivers here: the first is refused, the second reads the
        // reopened form and cancels it.
        QString phone_on_reopen;
        ft::push_driver([&](widgets::FormDialog& form) {
            phone_on_reopen = form.get_values().text(u"org_phone"_s);
            form.cancel();
        });
        QVERIFY(!ui::open_org_dialog(shell.root()));
        QCOMPARE(mt::last().text, u"机构名称不能为空。"_s);
        QCOMPARE(phone_on_reopen, u"0571-8888"_s);
        // The phone number survived in the reopened form but must not reach the settings, since
        // the refused save stores none of the fields.
        QCOMPARE(settings::org_phone(), QString());

        ft::push_driver([](widgets::FormDialog& form) {
            form.set_value(u"org_name"_s, u"新光皮肤诊所"_s);
            form.set_value(u"org_subtitle"_s, QString());
            form.save();
        });
        // The callback passes the save on to the main window. The two title checks below depend on
        // it, including the one on a page window opened before the rename.
        const auto changed =
            ui::open_org_dialog(shell.root(), [&] { shell.main()->on_org_saved(); });
        QCOMPARE(changed, (QStringList{u"org_name"_s, u"org_subtitle"_s}));
        QCOMPARE(mt::last().title, u"已保存"_s);
        const auto record =
            db::query_one(u"SELECT target, detail FROM audit_logs WHERE action = '修改机构信息'"_s);
        QCOMPARE(record->text(u"target"_s), u"新光皮肤诊所"_s);
        // The count matches the returned list: name and subtitle make 2, and emptying a field
        // counts as a change.
        QCOMPARE(record->text(u"detail"_s), u"变更 2 项"_s);
        QVERIFY(shell.root()->windowTitle().startsWith(u"新光皮肤诊所 · Lumeris"_s));
        QVERIFY(window->windowTitle().endsWith(u" · 新光皮肤诊所"_s));
    }

    void role_permissions_text_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("text");
        QTest::newRow("admin") << u"admin"_s << u"全部功能（含系统设置、机构名称、字典管理）"_s;
        QTest::newRow("unknown") << u"guest"_s << u"无"_s;
    }
    void role_permissions_text() {
        QFETCH(QString, role);
        QFETCH(QString, text);
        QCOMPARE(ui::role_permission_text(role), text);
    }

    void readonly_lists_its_permissions_sorted() {
        QStringList labels;
        for (const config::Permission permission : config::ROLE_PERMISSIONS().value(u"readonly"_s))
            labels << config::permission_label(permission);
        QCOMPARE(labels.size(), 7);
        const QStringList shown = ui::role_permission_text(u"readonly"_s).split(u"、"_s);
        // The sets compare content without order and would hide a repeated label; the strict
        // less-than in the loop below rules out repeats as well as wrong order.
        QCOMPARE(QSet<QString>(shown.begin(), shown.end()),
                 QSet<QString>(labels.begin(), labels.end()));
        for (int i = 1; i < shown.size(); ++i)
            QVERIFY(shown.at(i - 1) < shown.at(i));
    }

    void placement_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QRect>("expected");
        // Centred on the screen: (1920 - 800) / 2 = 560 and (1080 - 640) / 2 = 220. On the 720 px
        // screen the height shrinks to 620, which gives y = (720 - 620) / 2 = 50.
        QTest::newRow("large screen") << QSize(1920, 1080) << QRect(560, 220, 800, 640);
        QTest::newRow("720 px high") << QSize(1280, 720) << QRect(240, 50, 800, 620);
    }
    void placement() {
        QFETCH(QSize, screen);
        QFETCH(QRect, expected);
        const QSize size = ui::help_window_size(screen);
        QCOMPARE(ui::info_window_geometry(size, screen, QRect(QPoint(0, 0), screen)), expected);
        // The footer stays on the screen: the bottom keeps 48 px free.
        QVERIFY(expected.bottom() < screen.height() - 48);
    }

    void windows_show_the_facts() {
        Shell shell(u"admin"_s);
        ui::HelpWindow help(shell.main());
        // Comparing with a list of one also proves that exactly one row carries this key; a
        // missing row would give an empty list.
        QCOMPARE(value_texts(&help, u"联系电话"_s), QStringList{u"—"_s});
        QCOMPARE(value_texts(&help, u"机构地址"_s), QStringList{u"—"_s});
        QCOMPARE(help.findChildren<QWidget*>(u"helpSection"_s).size(), 6);

        ui::AboutWindow about(shell.main());
        QCOMPARE(about.windowTitle(), u"关于 Lumeris"_s);
        QCOMPARE(value_texts(&about, u"影像资料"_s), QStringList{u"0 个文件"_s});
        QVERIFY(about.width() >= 600 && about.height() >= 420);
    }

    void site_fallback_when_no_browser_starts() {
        // The opener returning false stands for a browser that did not start, which must lead to a
        // box with the address to copy.
        ui::open_company_site(nullptr, [](const QUrl&) { return false; });
        QCOMPARE(mt::last().title, u"打开官网"_s);
        QCOMPARE(mt::last().text,
                 u"未能自动打开浏览器，请手动访问：\n\n%1"_s.arg(config::COMPANY_SITE_URL));
        // Clears the box from the failed attempt, otherwise the check that a successful opening
        // shows none could not hold.
        mt::reset();
        ui::open_company_site(nullptr);
        QVERIFY(mt::shown().isEmpty());
        QCOMPARE(ui::desktop::testing::opened().last(), QUrl(config::COMPANY_SITE_URL));
    }
};

QTEST_MAIN(TestOrgAboutHelp)
#include "test_org_about_help.moc"
