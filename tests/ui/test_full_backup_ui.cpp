// The restore window while its probes run in the background, the full backup command with its
// settings form and state line, and a full backup restored from another place.
#include "backup_schedule.h"
#include "config.h"
#include "full_backup.h"
#include "shell_fixture.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/windows/full_backup_dialog.h"
#include "ui/windows/restore_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/SQLiteCpp.h>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace shell_fixture;
namespace mt = ui::msg::testing;

namespace {

// Goes through the same command as the user, so rights and window creation are part of what is
// tested.
ui::RestoreWindow* open_window(ui::MainWindow* main) {
    main->run_command(u"restore"_s);
    return test_support::top_level<ui::RestoreWindow>();
}

// Returns the row by value, a snapshot that does not follow later probe results, so it has to be
// fetched again after waiting. A file that is not listed gives an empty row.
db::Row row_named(ui::RestoreWindow* window, const QString& file) {
    for (const db::Row& row : window->table()->current_rows())
        if (row.text(u"file"_s) == file)
            return row;
    return {};
}

// Gives the place in the rows as they are listed now, which is what select_row() takes, or -1 when
// the file is missing. Looking it up by name keeps the tests independent of the sort order.
int position_of(ui::RestoreWindow* window, const QString& file) {
    const db::Rows& rows = window->table()->current_rows();
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i).text(u"file"_s) == file)
            return i;
    return -1;
}

// Creates the photo on disk and its media row together, since backup and restore have to keep the
// two in step. The row stores the path relative to the media folder.
void add_photo(qint64 patient, const QString& rel) {
    const QString path = QDir(config::MEDIA_DIR()).filePath(rel);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // QVERIFY returns from the function it stands in, so on failure only this helper ends and no
    // media row is written.
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The path at the end makes the contents of two photos differ, so a backup cannot take one for
    // a copy of the other.
    f.write(QByteArray("\xff\xd8\xff\xe0 photo ").repeated(4000) + rel.toUtf8());
    f.close();
    db::execute(u"INSERT INTO media (patient_id, category, media_type, file_path, file_name) "
                "VALUES (?, '术后', 'image', ?, ?)"_s,
                {patient, rel, QFileInfo(rel).fileName()});
}

} // namespace

// Each test builds its own Shell and drives the windows through commands. Message boxes, file
// choosers and forms are answered from queues, so an answer has to be pushed before the step that
// asks for it.
class TestFullBackupUi : public QObject {
    Q_OBJECT

private slots:
    void init() {
        ui::script_all_seams();
        widgets::form_testing::set_scripted(true);
    }
    // Drops drivers that a failed test left queued, which would otherwise answer the next test's
    // form.
    void cleanup() { widgets::form_testing::reset(); }

    void lists_at_once_and_fills_in_each_probe() {
        Shell shell(u"admin"_s);
        const QString good = db::backup_db();
        const QString damaged = QDir(config::BACKUP_DIR()).filePath(u"patients_damaged.db"_s);
        QVERIFY(QFile::copy(good, damaged));
        {
            // The inner block closes the file, so the new size is on disk before the window probes
            // it.
            QFile f(damaged);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // The extra 100 bytes keep the cut off a page boundary. A file of 40 pages of 4096
            // bytes, 163840 in all, shrinks to 82020, which is 20 pages and a fragment.
            f.resize(f.size() / 2 + 100); // pages the schema still names are gone
        }
        const QString foreign = QDir(config::BACKUP_DIR()).filePath(u"patients_other.db"_s);
        {
            // This is a sound SQLite file with a table of another kind, so only a check of the
            // contents can turn it down. The block closes it before the window opens.
            SQLite::Database other(foreign.toStdString(),
                                   SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            other.exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)");
        }

        auto* window = open_window(shell.main());
        QVERIFY(window);
        // Listed before any probe has come back: every row waits, nothing can be restored.
        QCOMPARE(window->table()->row_count(), 3);
        QVERIFY(window->probing());
        QVERIFY(window->count_label()->text().startsWith(u"共 3 份备份（0 份可用，3 份检查中）"_s));
        for (const db::Row& row : window->table()->current_rows())
            QCOMPARE(row.text(u"patients"_s), u"检查中…"_s);
        QVERIFY(window->detail_label()->text().startsWith(u"检查中…"_s));
        QVERIFY(!window->restore_button()->isEnabled());
        window->restore_selected(); // no box, no restore while the probe runs
        QVERIFY(mt::shown().isEmpty());

        // QTRY_VERIFY processes events while it waits, which lets the background results reach the
        // window.
        QTRY_VERIFY(!window->probing());
        QVERIFY(window->count_label()->text().startsWith(u"共 3 份备份（1 份可用）"_s));
        QVERIFY(row_named(window, QFileInfo(good).fileName()).value(u"ok"_s).toBool());
        // The backup was taken from the live database moments ago and no user was added since, so
        // both counts must agree.
        QCOMPARE(row_named(window, QFileInfo(good).fileName()).text(u"users"_s),
                 QString::number(db::scalar(u"SELECT COUNT(*) FROM users"_s).toLongLong()));
        const db::Row bad = row_named(window, u"patients_damaged.db"_s);
        QVERIFY(!bad.value(u"ok"_s).toBool());
        QCOMPARE(bad.text(u"patients"_s), u"—"_s);
        // Either message is right: depending on which pages are gone, SQLite may open the file and
        // fail the integrity check or refuse it altogether.
        QVERIFY2(bad.text(u"msg"_s).startsWith(u"备份文件已损坏（integrity_check = "_s) ||
                     bad.text(u"msg"_s).startsWith(u"该文件不是有效的 SQLite 数据库"_s),
                 qPrintable(bad.text(u"msg"_s)));
        QCOMPARE(row_named(window, u"patients_other.db"_s).text(u"msg"_s),
                 u"该文件不是本系统的数据库备份。"_s);

        window->table()->select_row(position_of(window, u"patients_other.db"_s));
        QVERIFY(!window->restore_button()->isEnabled());
        window->table()->select_row(position_of(window, QFileInfo(good).fileName()));
        QVERIFY(window->restore_button()->isEnabled());

        // The next opening reads the checks the window recorded beside the files.
        ui::clear_probe_cache();
        auto* again = open_window(shell.main());
        // There is no waiting here. The failed checks must have been recorded too, or the two bad
        // files would be probed again.
        QVERIFY(!again->probing());
        QVERIFY(again->count_label()->text().startsWith(u"共 3 份备份（1 份可用）"_s));
    }

    // Takes one backup at 10:00 and one at 11:00 with a photo added in between, then restores the
    // first at 12:00. The second photo shows whether files as well as rows go back to the earlier
    // state.
    void full_backup_then_restore_the_first_from_elsewhere() {
        Shell shell(u"admin"_s);
        QTemporaryDir dest;
        const qint64 patient = test_support::add_patient({{u"name"_s, u"李娜"_s}});
        add_photo(patient, u"1/before.jpg"_s);

        // A state line already on screen (the dashboard's) follows every backup.
        const std::unique_ptr<QLabel> state(ui::backup_state_label(nullptr, 9));
        // The label was built without a parent, so the unique_ptr owns it. The backups below must
        // change its text without the test refreshing it.
        QCOMPARE(state->text(), u"上次完整备份：尚未设置备份位置"_s);
        // The first backup asks for the destination once.
        widgets::form_testing::push_driver([&dest](widgets::FormDialog& form) {
            form.set_value(u"destination"_s, dest.path());
            form.save();
        });
        test_support::set_now(u"2026-03-15 10:00:00"_s);
        shell.main()->run_command(u"full_backup"_s);
        QCOMPARE(mt::last().title, u"备份已校验"_s);
        QCOMPARE(state->text(), u"上次完整备份：2026-03-15 10:00，已校验"_s);
        QCOMPARE(backup_schedule::choices().destination, QDir::cleanPath(dest.path()));
        // Giving the destination is logged as one change of settings. The backups themselves are
        // counted under their own name.
        QCOMPARE(audit_count(u"修改备份设置"_s), 1);

        add_photo(patient, u"1/after.jpg"_s);
        test_support::set_now(u"2026-03-15 11:00:00"_s);
        // No driver is queued this time, so the command has to use the saved destination instead
        // of asking again.
        shell.main()->run_command(u"full_backup"_s);
        QCOMPARE(mt::last().title, u"备份已校验"_s);
        // before.jpg is already at the destination from the first backup, so only after.jpg is
        // copied.
        QVERIFY(mt::last().text.contains(u"本次新复制 1 个"_s));
        QCOMPARE(audit_count(u"完整备份"_s), 2);
        QCOMPARE(state->text(), u"上次完整备份：2026-03-15 11:00，已校验"_s);
        QCOMPARE(state->property("danger").toBool(), false);

        const QList<full_backup::Listed> backups = full_backup::list(dest.path());
        QCOMPARE(backups.size(), 2);
        // The list runs from newest to oldest, so the last entry is the backup of 10:00, made
        // before the second photo.
        const full_backup::Listed first = backups.last();

        auto* window = open_window(shell.main());
        QTRY_VERIFY(!window->probing());
        // Queues the answer of the file chooser that the click opens. A full backup is picked by
        // its manifest file.
        ui::files::testing::push_files({first.manifest_path});
        window->findChild<QPushButton*>(u"pickElsewhereButton"_s)->click();
        QTRY_VERIFY(!window->probing());
        QCOMPARE(window->table()->selected_row()->text(u"file"_s), first.name);
        QVERIFY(window->detail_label()->text().startsWith(u"已选中完整备份"_s));
        QVERIFY(window->restore_button()->isEnabled());

        test_support::set_now(u"2026-03-15 12:00:00"_s);
        // Agrees in advance to the question the restore button asks.
        mt::push_answer(true);
        window->restore_button()->click();
        flush();
        QCOMPARE(mt::last().title, u"恢复完成"_s);
        // Two photos were on record before the restore. Only the one from the 10:00 backup may
        // remain, both as a row and as a file in the media folder.
        QCOMPARE(db::scalar(u"SELECT COUNT(*) FROM media"_s).toLongLong(), 1);
        QVERIFY(!QFileInfo::exists(QDir(config::MEDIA_DIR()).filePath(u"1/after.jpg"_s)));
        QVERIFY(QFileInfo::exists(QDir(config::MEDIA_DIR()).filePath(u"1/before.jpg"_s)));
        // The safety copy before it is a full backup of its own name.
        const QList<full_backup::Listed> after = full_backup::list(dest.path());
        // The two backups made above plus the safety copy taken just before the restore, which the
        // list puts first as the newest.
        QCOMPARE(after.size(), 3);
        QVERIFY(after.first().name.startsWith(u"patients_before_restore_"_s));
        QVERIFY(after.first().usable);
        // That copy is the clinic's latest full backup, though the restored data predates it.
        ui::show_backup_state(state.get());
        QCOMPARE(state->text(), u"上次完整备份：2026-03-15 12:00，已校验"_s);
    }

    // Covers three cases: an account without the right, no destination set, and a destination that
    // does not exist.
    void refusal_without_the_right_and_missing_destination() {
        Shell shell(u"nurse"_s);
        shell.main()->run_command(u"full_backup"_s);
        QCOMPARE(mt::last().text, u"当前账号无权备份数据。"_s);
        QVERIFY(widgets::form_testing::pending() == 0);

        Shell admin(u"admin"_s);
        QLabel state;
        ui::show_backup_state(&state);
        QCOMPARE(state.text(), u"上次完整备份：尚未设置备份位置"_s);
        QVERIFY(state.property("danger").toBool());
        QTemporaryDir gone;
        // The temporary folder exists but its subfolder "usb" was never created, much like a drive
        // that is not plugged in. The backup must report this and not create the folder.
        backup_schedule::save_choices({gone.path() + u"/usb"_s, backup_schedule::DAILY, 14, 12});
        admin.main()->run_command(u"full_backup"_s);
        QCOMPARE(mt::last().title, u"备份失败"_s);
        QVERIFY(mt::last().text.startsWith(u"备份位置不存在"_s));
        ui::show_backup_state(&state);
        // The state line stays marked as a danger: a destination that is set but missing is no
        // better than none.
        QVERIFY(state.property("danger").toBool());
    }
};

QTEST_MAIN(TestFullBackupUi)
#include "test_full_backup_ui.moc"
