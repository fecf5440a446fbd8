// The backup command and the restore window: placement, the listing with its probing, the
// restore from the window with its audit record and rebuild, the sign-out when the account is
// gone or disabled in the restored data, the one window kept open per session, and the rights
// checked before anything is replaced.
#include "config.h"
#include "dao/patients.h"
#include "shell_fixture.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/window_registry.h"
#include "ui/shell/login.h"
#include "ui/shell/page_window.h"
#include "ui/windows/restore_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using namespace shell_fixture;
namespace mt = ui::msg::testing;

namespace {

// Read from the live database at each call, so the same helper gives the count before and after
// the file underneath has been replaced.
qint64 patient_count() {
    return db::scalar(u"SELECT COUNT(*) FROM patients"_s).toLongLong();
}

// Compares the name with the file column of the rows as now shown and gives the first match, or -1
// when it is not listed. Two callers hand the result straight to select_row, so there the file has
// to be in the list.
int row_of(widgets::DataTable* table, const QString& file) {
    const db::Rows& rows = table->current_rows();
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i).text(u"file"_s) == file)
            return i;
    return -1;
}

// The restore window the main window's command opened last.
ui::RestoreWindow* open_window(ui::MainWindow* main) {
    // The window is looked up among the top-level widgets because the command is not used for a
    // result here. The lookup gives null when the command opened none, which rights_are_checked
    // relies on.
    main->run_command(u"restore"_s);
    return test_support::top_level<ui::RestoreWindow>();
}

} // namespace

class TestRestoreDialog : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this before each test function and each data row, so the boxes are scripted
    // before a window can ask its first question.
    void init() { ui::script_all_seams(); }

    void placement_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QRect>("parent");
        QTest::addColumn<QRect>("expected");
        // Centring 980 x 640 in 1920 x 1040 gives x = (1920 - 980) / 2 = 470 and y = (1040 - 640)
        // / 2 = 200.
        QTest::newRow("centred over the parent")
            << QSize(1920, 1080) << QRect(0, 0, 1920, 1040) << QRect(470, 200, 980, 640);
        // 980 x 640 does not fit on 800 x 560: the expected window is made smaller and starts at
        // 0, 0, so neither its left nor its top edge lies off the screen.
        QTest::newRow("small screen keeps the minimum, clamped")
            << QSize(800, 560) << QRect(0, 0, 800, 560) << QRect(0, 0, 800, 520);
        // The screen is 1080 high, so the centre gives y = (1080 - 640) / 2 = 220, less 20 is 200.
        // It is the same rectangle as in the first row, reached without a parent.
        QTest::newRow("unknown parent: screen centre, 20 px higher")
            << QSize(1920, 1080) << QRect() << QRect(470, 200, 980, 640);
    }
    void placement() {
        QFETCH(QSize, screen);
        QFETCH(QRect, parent);
        QFETCH(QRect, expected);
        // The table holds plain QRect values, so a null rectangle marks the unknown parent and
        // becomes nullopt here.
        const std::optional<QRect> over = parent.isNull() ? std::nullopt : std::optional(parent);
        QCOMPARE(ui::restore_window_geometry(screen, over), expected);
    }

    void empty_folder_and_unusable_backups() {
        Shell shell(u"admin"_s);
        auto* window = open_window(shell.main());
        // Probing goes on after the window has opened. QTRY_VERIFY keeps the event loop running
        // until it has ended, and only then are the number of usable files, the detail text and
        // the button final.
        QTRY_VERIFY(!window->probing());
        QVERIFY(window);
        QVERIFY(window->count_label()->text().startsWith(u"共 0 份备份（0 份可用）"_s));
        QVERIFY(window->detail_label()->text().startsWith(u"备份目录里还没有可恢复的文件。"_s));
        QVERIFY(!window->restore_button()->isEnabled());

        // A text file named like a backup, and another program's database.
        QDir().mkpath(config::BACKUP_DIR());
        // The ending is in capitals on purpose: the file still has to be listed, which the total
        // of 2 below confirms.
        QFile text(QDir(config::BACKUP_DIR()).filePath(u"patients_notes.DB"_s));
        QVERIFY(text.open(QIODevice::WriteOnly));
        // 38 characters repeated 200 times make 7600 bytes, far more than SQLite's 100-byte
        // header, so the probe meets wrong content and not just a file that is too short.
        text.write(QByteArray("not a database at all, just some words").repeated(200));
        text.close();
        // A real backup beside the text file, so that the total (2) and the usable count (1)
        // differ.
        const QString backup = db::backup_db();
        window->findChild<QPushButton*>(u"refreshButton"_s)->click();
        QTRY_VERIFY(!window->probing());
        QVERIFY(window->count_label()->text().startsWith(u"共 2 份备份（1 份可用）"_s));
        const int bad = row_of(window->table(), u"patients_notes.DB"_s);
        QVERIFY(bad >= 0);
        // A file that cannot be read has no counts. The dash keeps it apart from a valid backup
        // that holds 0 patients.
        const db::Row row = window->table()->current_rows().at(bad);
        for (const QString& key :
             {u"patients"_s, u"visits"_s, u"treatments"_s, u"media"_s, u"users"_s})
            QCOMPARE(row.text(key), u"—"_s);
        window->table()->select_row(bad);
        QVERIFY(window->detail_label()->text().startsWith(
            u"⚠ 该文件不能用于恢复：该文件不是有效的 SQLite 数据库"_s));
        QVERIFY(!window->restore_button()->isEnabled());
        const qint64 before = patient_count();
        // Called directly, past the disabled button: the method has to refuse an unusable file by
        // itself, before it asks for confirmation.
        window->restore_selected();
        // No box at all and a box other than the confirmation are both accepted. isEmpty is tested
        // first so that last is not asked of an empty list.
        QVERIFY(mt::shown().isEmpty() || mt::last().title != u"确认恢复"_s);
        QCOMPARE(patient_count(), before);

        // A listed backup that changes afterwards is checked again, not taken from before.
        QFile good(backup);
        QVERIFY(good.open(QIODevice::WriteOnly | QIODevice::Truncate));
        good.write("damaged");
        good.close();
        // The name in the list is unchanged and only the content differs, so a verdict remembered
        // by name would still count one usable file.
        window->refresh();
        QTRY_VERIFY(!window->probing());
        QVERIFY(window->count_label()->text().startsWith(u"共 2 份备份（0 份可用）"_s));
    }

    void backup_twice_then_restore_the_first() {
        Shell shell(u"admin"_s);
        // The clock is fixed so that both backups fall into the same second and would get the same
        // name; the second one has to step aside with _2 and not overwrite the first.
        test_support::set_now(u"2026-03-15 10:15:00"_s);
        shell.main()->run_command(u"backup"_s);
        QCOMPARE(mt::last().title, u"备份完成"_s);
        shell.main()->run_command(u"backup"_s);
        // entryList sorts by name and the dot sorts before the underscore, so the plain name comes
        // first.
        const QStringList files = QDir(config::BACKUP_DIR()).entryList({u"*.db"_s}, QDir::Files);
        QCOMPARE(files, (QStringList{u"patients_20260315_101500.db"_s,
                                     u"patients_20260315_101500_2.db"_s}));
        QCOMPARE(audit_count(u"备份数据"_s), 2);
        QCOMPARE(
            db::scalar(u"SELECT detail FROM audit_logs WHERE action = '备份数据' ORDER BY id"_s)
                .toString(),
            u"patients_20260315_101500.db"_s);

        // Counted after the backups and before the new patient: this is the number the restore has
        // to bring back.
        const qint64 backed_up = patient_count();
        dao::create_patient({{u"name"_s, u"张三"_s}, {u"gender"_s, u"女"_s}});
        QCOMPARE(patient_count(), backed_up + 1);
        // Windows of the session that must not survive the rebuild.
        QPointer<ui::PageWindow> page = shell.main()->open_page_window(u"dicts"_s);
        // A bare top-level widget is enough: registering it under a patient key is what makes it
        // one of the session's windows.
        QPointer<QWidget> detail = new QWidget(nullptr, Qt::Window);
        ui::window_registry::add(ui::window_registry::patient_key(1), detail);
        QVERIFY(page && detail);
        QPointer<ui::MainWindow> old_main = shell.main();

        // QPointer turns null when its object is deleted. The windows are checked that way below,
        // since a raw pointer would tell nothing and a new window could even reuse the address.
        QPointer<ui::RestoreWindow> window = open_window(shell.main());

        QTRY_VERIFY(!window->probing());
        const int first = row_of(window->table(), u"patients_20260315_101500.db"_s);
        window->table()->select_row(first);
        QVERIFY(window->restore_button()->isEnabled());
        QVERIFY(window->detail_label()->text().startsWith(u"已选中："_s));
        // The answer must be queued before the click, because the question is asked while the
        // click is handled and an unanswered question counts as No.
        mt::push_answer(true);
        window->restore_button()->click();
        flush();
        const auto& shown = mt::shown();
        // The boxes of the two backups are still in the list, so the confirmation is found from
        // the end: second to last, just before the completion box.
        QCOMPARE(shown.at(shown.size() - 2).title, u"确认恢复"_s);
        // The question quotes the count inside the backup, which is one lower than the live count
        // at this moment.
        QVERIFY(shown.at(shown.size() - 2).text.contains(u"备份内容：%1 患者 / "_s.arg(backed_up)));
        QCOMPARE(mt::last().title, u"恢复完成"_s);

        QCOMPARE(patient_count(), backed_up);
        // The query runs on the restored data. A record written before the replacement would have
        // vanished with the old database, so finding it shows that it was written afterwards.
        const auto record =
            db::query_one(u"SELECT target, detail FROM audit_logs WHERE action = '恢复数据'"_s);
        QVERIFY(record);
        QCOMPARE(record->text(u"target"_s), u"patients_20260315_101500.db"_s);
        QCOMPARE(record->text(u"detail"_s),
                 u"恢复前自动备份：patients_before_restore_20260315_101500.db"_s);
        // All four belonged to the old session and must be gone, while the shell already has a new
        // main window and the user is still signed in.
        QVERIFY(!window && !page && !detail && !old_main);
        QVERIFY(shell.main());
        QVERIFY(auth::session().signed_in());

        // The automatic backup is the newest: first in the list the next time.
        auto* again = open_window(shell.main());
        // There is no wait for the probing here: the file names are in the rows as soon as the
        // window is open.
        QCOMPARE(again->table()->current_rows().first().text(u"file"_s),
                 u"patients_before_restore_20260315_101500.db"_s);
    }

    // Each change is applied to the backup and not to the live database, so the account is lost
    // only through the restore. The message has to name the account and tell a missing one from a
    // disabled one.
    void signed_out_when_account_gone_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing") << u"DELETE FROM users WHERE username = 'admin'"_s
                                 << u"恢复后的数据里没有当前登录账号「admin」，请重新登录。"_s;
        QTest::newRow("disabled") << u"UPDATE users SET is_active = 0 WHERE username = 'admin'"_s
                                  << u"恢复后的数据里当前登录账号「admin」已被停用，请重新登录。"_s;
    }
    void signed_out_when_account_gone() {
        QFETCH(QString, change);
        QFETCH(QString, text);
        Shell shell(u"admin"_s);
        const QString backup = db::backup_db();
        {
            // The block closes this connection before the window probes the file. Without
            // OPEN_CREATE a wrong path throws instead of quietly making an empty database.
            SQLite::Database copy(backup.toStdString(), SQLite::OPEN_READWRITE);
            copy.exec(change.toStdString());
        }
        auto* window = open_window(shell.main());
        QTRY_VERIFY(!window->probing());
        window->table()->select_row(row_of(window->table(), QFileInfo(backup).fileName()));
        mt::push_answer(true);
        window->restore_selected();
        flush();
        const auto& shown = mt::shown();
        // Searched by title, because the place of this box among the others of the restore is not
        // part of what is tested.
        const auto gone = std::find_if(shown.begin(), shown.end(),
                                       [](const auto& s) { return s.title == u"账号已失效"_s; });
        QVERIFY(gone != shown.end());
        QCOMPARE(gone->text, text);
        QVERIFY(!auth::session().signed_in());
        QVERIFY(test_support::top_level<ui::LoginWindow>());
        QVERIFY(!shell.main());
        // The sign-out is recorded in the restored data.
        QCOMPARE(db::scalar(u"SELECT action FROM audit_logs ORDER BY id DESC LIMIT 1"_s).toString(),
                 u"退出"_s);
    }

    void one_restore_window_at_a_time() {
        Shell shell(u"admin"_s);
        QVERIFY(!db::backup_db().isEmpty());
        QPointer<ui::RestoreWindow> window = open_window(shell.main());
        QVERIFY(window);
        // One backup exists so far, and the row is there before probing has ended. The second
        // backup below makes a list that was not read again show up as 1 instead of 2.
        QCOMPARE(window->table()->row_count(), 1);
        // Asked again, from the menu or a page, the open window comes forward with its list
        // read anew.
        QVERIFY(!db::backup_db().isEmpty());
        shell.main()->run_command(u"restore"_s);
        QCOMPARE(test_support::top_level<ui::RestoreWindow>(), window.data());
        QCOMPARE(window->table()->row_count(), 2);
        // The direct call, as a page makes it, must also return the window that is already open
        // and not build another.
        QCOMPARE(ui::open_restore_dialog(shell.root(), shell.main(), {}), window.data());
        QCOMPARE(ui::window_registry::find(ui::window_registry::RESTORE), window.data());
        // It ends with the session; the next request builds a new one.
        shell.main()->close_session_windows();
        // The pointer is checked only after flush, which gives the closed window the chance to be
        // deleted.
        flush();
        QVERIFY(!window);
        QVERIFY(open_window(shell.main()));
    }

    void rights_are_checked() {
        Shell shell(u"nurse"_s);
        shell.main()->run_command(u"backup"_s);
        QCOMPARE(mt::last().text, u"当前账号无权备份数据。"_s);
        shell.main()->run_command(u"restore"_s);
        QCOMPARE(mt::last().text, u"当前账号无权恢复数据。"_s);
        QVERIFY(!test_support::top_level<ui::RestoreWindow>());
        // Either the folder was never made or it holds no file; both show that the refused backup
        // wrote nothing.
        QVERIFY(!QDir(config::BACKUP_DIR()).exists() ||
                QDir(config::BACKUP_DIR()).entryList(QDir::Files).isEmpty());

        // A window opened while the right was held asks again before replacing anything.
        const QString backup = db::backup_db();
        // Built by hand because the command would refuse this account. The backup above was
        // likewise made by calling db:: directly, since only the command checks that right.
        auto* window = new ui::RestoreWindow(shell.root(), shell.main(), {});
        window->show();
        window->refresh();
        QTRY_VERIFY(!window->probing());
        // The button depends on the selected file alone. It is enabled even for this account, so
        // the check must sit in the restore itself.
        QVERIFY(window->restore_button()->isEnabled());
        mt::reset();
        // With a Yes waiting, a confirmation would let the restore go ahead; only the rights check
        // can stop it.
        mt::push_answer(true);
        window->restore_selected();
        QCOMPARE(mt::last().title, u"权限不足"_s);
        QCOMPARE(mt::last().text, u"当前账号无权恢复数据。"_s);
        // Still the one backup: the refusal comes before the automatic backup that a restore makes
        // first.
        QCOMPARE(QDir(config::BACKUP_DIR()).entryList({u"*.db"_s}, QDir::Files).size(), 1);
        // The test created the window, so it deletes it while the shell it was built on still
        // exists.
        delete window;
    }
};

QTEST_MAIN(TestRestoreDialog)
#include "test_restore_dialog.moc"
