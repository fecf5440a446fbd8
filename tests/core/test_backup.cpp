// Backups, probes and restores.
#include "config.h"
#include "db.h"
#include "test_support/faulty_disk.h"
#include "test_support/records.h"
#include "test_support/second_program.h"
#include "test_support/temp_data.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>
#include <SQLiteCpp/SQLiteCpp.h>

using namespace Qt::Literals::StringLiterals;
using test_support::TempDataDir;

namespace {
using test_support::count;

void write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

void make_sqlite(const QString& path, const char* sql) {
    SQLite::Database d(QFile::encodeName(path).toStdString(),
                       SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    d.exec(sql);
}

// Fifty acknowledged commits that exist only in the live log so far.
void book_fifty() {
    for (int i = 1; i <= 50; ++i)
        db::execute(u"INSERT INTO visits (patient_id, visit_date, doctor) VALUES (1, ?, ?)"_s,
                    {u"2026-12-20"_s, u"预约%1"_s.arg(i)});
}

// The bookings as another program opening the live file afterwards reads them.
qint64 bookings_in_live_file() {
    db::close_conn();
    SQLite::Database d(config::DB_PATH().toStdString(), SQLite::OPEN_READONLY);
    return d.execAndGet("SELECT COUNT(*) FROM visits WHERE doctor LIKE '预约%'").getInt64();
}

QByteArray digest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}
} // namespace

class TestBackup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void backup_folder_appears_with_first_backup();
    void backups_within_one_second_get_unique_names();
    void backup_holds_the_latest_commit();
    void backup_keeps_the_locks_of_the_open_connection();
    void unfinished_copies_are_never_listed_and_go_at_start();
    void full_disk_gets_the_plain_answer();
    void backup_is_consistent_while_another_connection_writes();
    void backup_reads_the_log_while_another_connection_reads();
    void human_size_data();
    void human_size();
    void list_is_newest_first_and_any_case();
    void probe_refusals();
    void probe_counts_and_leaves_no_side_files();
    void restore_refusals();
    void restore_replaces_and_upgrades();
    void failed_copy_leaves_live_database_untouched();
    void failed_swap_keeps_every_commit_data();
    void failed_swap_keeps_every_commit();
    void restore_refused_while_another_connection_holds_the_file_data();
    void restore_refused_while_another_connection_holds_the_file();
};

void TestBackup::backup_folder_appears_with_first_backup() {
    TempDataDir dir;
    QVERIFY(QDir(config::MEDIA_DIR()).exists());
    QVERIFY(QDir(config::EXPORT_DIR()).exists());
    QVERIFY(QDir(config::SIGN_DIR()).exists());
    QVERIFY(!QDir(config::BACKUP_DIR()).exists());
    QVERIFY(db::list_backups().isEmpty());
    db::backup_db();
    QVERIFY(QDir(config::BACKUP_DIR()).exists());
}

void TestBackup::backups_within_one_second_get_unique_names() {
    TempDataDir dir;
    test_support::set_now(u"2026-03-15 10:15:00"_s);
    const QString a = db::backup_db();
    const QString b = db::backup_db();
    const QString c = db::backup_db();
    const QString d = db::backup_db(u"before_demo"_s);
    QCOMPARE(QFileInfo(a).fileName(), u"patients_20260315_101500.db"_s);
    QCOMPARE(QFileInfo(b).fileName(), u"patients_20260315_101500_2.db"_s);
    QCOMPARE(QFileInfo(c).fileName(), u"patients_20260315_101500_3.db"_s);
    QCOMPARE(QFileInfo(d).fileName(), u"patients_before_demo_20260315_101500.db"_s);
    QCOMPARE(db::list_backups().size(), 4);
}

void TestBackup::backup_holds_the_latest_commit() {
    TempDataDir dir;
    db::execute(u"UPDATE patients SET remark='最新' WHERE id=1"_s);
    // The change is still in the live log, not in the main file.
    QVERIFY(QFileInfo(config::DB_PATH() + u"-wal"_s).size() > 0);
    const QString path = db::backup_db();
    SQLite::Database copy(QFile::encodeName(path).toStdString(), SQLite::OPEN_READONLY);
    QCOMPARE(QString::fromStdString(
                 copy.execAndGet("SELECT remark FROM patients WHERE id=1").getString()),
             u"最新"_s);
}

namespace {

qint64 booked_after_backup(int flags = SQLite::OPEN_READONLY) {
    SQLite::Database d(config::DB_PATH().toStdString(), flags);
    return d.execAndGet("SELECT COUNT(*) FROM visits WHERE doctor = '备份后预约'").getInt64();
}

} // namespace

// Another program that reads the database once and closes must not find itself the last
// connection: the backup leaves the program's locks in place, so the log it writes into after
// the backup stays the live one, for other readers and after a kill.
void TestBackup::backup_keeps_the_locks_of_the_open_connection() {
    TempDataDir dir;
    db::close_conn();
    test_support::SecondProgram program(u"backup-then-book"_s, dir.base());
    QCOMPARE(program.next_line(), QByteArray("backed-up"));
    {
        SQLite::Database other(config::DB_PATH().toStdString(), SQLite::OPEN_READWRITE);
        QCOMPARE(other.execAndGet("SELECT COUNT(*) FROM patients WHERE id = 1").getInt64(), 1);
    }
    program.send("go");
    QCOMPARE(program.next_line(), QByteArray("committed"));

    QVERIFY(QFileInfo::exists(config::DB_PATH() + u"-wal"_s));
    QCOMPARE(booked_after_backup(SQLite::OPEN_READWRITE), 1);
    program.kill();
    QCOMPARE(booked_after_backup(), 1);
}

// A backup, also the one a restore takes first, that fills the disk says so plainly and leaves
// nothing behind.
void TestBackup::full_disk_gets_the_plain_answer() {
    TempDataDir dir;
    const QString source = db::backup_db();
    test_support::FaultyDisk disk(config::BACKUP_DIR() + u"/patients_"_s);
    disk.fill_disk_for_databases(true);
    try {
        db::backup_db();
        QFAIL("the backup did not fail");
    } catch (const db::Error& e) {
        QCOMPARE(e.user_message(), u"磁盘空间不足，操作未完成。"_s);
    }
    const auto r = db::restore_db(source);
    QVERIFY(!r.ok);
    QCOMPARE(r.message, u"恢复前自动备份失败，已中止：磁盘空间不足，操作未完成。"_s);
    QCOMPARE(QDir(config::BACKUP_DIR()).entryList(QDir::Files),
             QStringList{QFileInfo(source).fileName()});
}

// Names a kill or a power cut leaves behind never look like a backup, and go at the next start.
void TestBackup::unfinished_copies_are_never_listed_and_go_at_start() {
    TempDataDir dir;
    const QString good = db::backup_db();
    QVERIFY(!QFileInfo::exists(good + u".partial"_s));
    const QString partial = config::BACKUP_DIR() + u"/patients_20261221_101500.db.partial"_s;
    const QString restore_tmp = config::DB_PATH() + u".restore-tmp"_s;
    write_file(partial, "SQLite format 3");
    write_file(restore_tmp, "SQLite format 3");
    QCOMPARE(db::list_backups().size(), 1);

    db::remove_unfinished_copies();
    QVERIFY(!QFileInfo::exists(partial));
    QVERIFY(!QFileInfo::exists(restore_tmp));
    QVERIFY(QFileInfo::exists(good));
    QCOMPARE(db::scalar(u"SELECT COUNT(*) FROM patients WHERE id = 1"_s).toLongLong(), 1);
}

namespace {

// Every pair of rows written by one transaction is in a copy whole or not at all.
void check_copy(const QString& path, qint64 at_least) {
    SQLite::Database copy(QFile::encodeName(path).toStdString(), SQLite::OPEN_READWRITE);
    QCOMPARE(QString::fromStdString(copy.execAndGet("PRAGMA integrity_check").getString()),
             u"ok"_s);
    const qint64 rows = copy.execAndGet("SELECT COUNT(*) FROM pairs").getInt64();
    QVERIFY2(rows >= at_least, qPrintable(u"%1 < %2"_s.arg(rows).arg(at_least)));
    QCOMPARE(copy.execAndGet("SELECT COUNT(*) FROM (SELECT n FROM pairs GROUP BY n "
                             "HAVING COUNT(*) <> 2)")
                 .getInt64(),
             qint64(0));
}

} // namespace

// Another program keeps committing while backups are taken: each copy is intact and holds
// every commit acknowledged before it started.
void TestBackup::backup_is_consistent_while_another_connection_writes() {
    TempDataDir dir;
    db::execute(u"CREATE TABLE pairs (n INTEGER, side INTEGER)"_s);
    test_support::SecondProgram writer(u"write-pairs"_s, dir.base());
    QCOMPARE(writer.next_line(), QByteArray("writing"));
    for (int i = 0; i < 12; ++i) {
        const qint64 before = count(u"SELECT COUNT(*) FROM pairs"_s);
        const QString path = db::backup_db();
        check_copy(path, before);
        if (QTest::currentTestFailed())
            break;
    }
    writer.kill();
}

// While another connection holds a read transaction the log cannot be emptied: the backup
// still holds the commits that are only in the log.
void TestBackup::backup_reads_the_log_while_another_connection_reads() {
    TempDataDir dir;
    db::execute(u"CREATE TABLE pairs (n INTEGER, side INTEGER)"_s);
    SQLite::Database reader(config::DB_PATH().toStdString(), SQLite::OPEN_READWRITE);
    for (int n = 0; n < 30; ++n) {
        db::Transaction tx;
        db::execute(u"INSERT INTO pairs VALUES (?, 0)"_s, {n});
        db::execute(u"INSERT INTO pairs VALUES (?, 1)"_s, {n});
        tx.commit();
    }
    reader.exec("BEGIN");
    QCOMPARE(reader.execAndGet("SELECT COUNT(*) FROM pairs").getInt64(), qint64(60));
    db::execute(u"INSERT INTO pairs VALUES (30, 0), (30, 1)"_s);
    QVERIFY(QFileInfo(config::DB_PATH() + u"-wal"_s).size() > 0);
    check_copy(db::backup_db(), 62);
    reader.exec("COMMIT");
}

void TestBackup::human_size_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << u"0 B"_s;
    QTest::newRow("five") << qint64(5) << u"5 B"_s;
    QTest::newRow("below KB") << qint64(1023) << u"1023 B"_s;
    QTest::newRow("KB") << qint64(1024) << u"1.0 KB"_s;
    QTest::newRow("1.5 MB") << qint64(1572864) << u"1.5 MB"_s;
    QTest::newRow("MB") << qint64(1048576) << u"1.0 MB"_s;
    QTest::newRow("TB stays GB") << qint64(1099511627776LL) << u"1024.0 GB"_s;
    QTest::newRow("negative") << qint64(-3) << u"0 B"_s;
}

void TestBackup::human_size() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(db::human_size(bytes), text);
}

void TestBackup::list_is_newest_first_and_any_case() {
    TempDataDir dir;
    const QString older = db::backup_db();
    QDir().mkpath(config::BACKUP_DIR());
    const QString upper = QDir(config::BACKUP_DIR()).filePath(u"COPY.DB"_s);
    QVERIFY(QFile::copy(older, upper));
    write_file(QDir(config::BACKUP_DIR()).filePath(u"notes.txt"_s), "x");
    QDir(config::BACKUP_DIR()).mkdir(u"folder.db"_s);
    QFile f(older);
    QVERIFY(f.open(QIODevice::ReadWrite));
    f.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime);
    f.close();
    const auto list = db::list_backups();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).name, u"COPY.DB"_s);
    QCOMPARE(list.at(1).path, QFileInfo(older).absoluteFilePath());
    QCOMPARE(list.at(1).size_text, db::human_size(list.at(1).size));
}

void TestBackup::probe_refusals() {
    TempDataDir dir;
    const QString text = dir.path(u"text.db"_s);
    write_file(text, QByteArray("这不是数据库，只是一段文字。\n").repeated(200));
    auto r = db::probe_db(text);
    QVERIFY(!r.ok);
    QVERIFY2(r.message.startsWith(u"该文件不是有效的 SQLite 数据库（"_s), qPrintable(r.message));
    QVERIFY(!r.info);

    const QString foreign = dir.path(u"foreign.db"_s);
    make_sqlite(foreign, "CREATE TABLE songs (id INTEGER, title TEXT)");
    r = db::probe_db(foreign);
    QCOMPARE(r.message, u"该文件不是本系统的数据库备份。"_s);

    // A real backup with its pages overwritten in the middle.
    const QString corrupt = dir.path(u"corrupt.db"_s);
    QVERIFY(QFile::copy(db::backup_db(), corrupt));
    QFile f(corrupt);
    QVERIFY(f.open(QIODevice::ReadWrite));
    const qint64 size = f.size();
    QVERIFY(size > 8192);
    f.seek(4096);
    f.write(QByteArray(static_cast<int>(size - 8192), '\x5a'));
    f.close();
    r = db::probe_db(corrupt);
    QVERIFY(!r.ok);
    QVERIFY2(r.message.startsWith(u"备份文件已损坏（integrity_check = "_s) ||
                 r.message.startsWith(u"该文件不是有效的 SQLite 数据库（"_s),
             qPrintable(r.message));

    r = db::probe_db(dir.path(u"missing/nothing.db"_s));
    QVERIFY(!r.ok);
    QVERIFY2(r.message.startsWith(u"无法打开备份文件："_s), qPrintable(r.message));
}

void TestBackup::probe_counts_and_leaves_no_side_files() {
    TempDataDir dir;
    const QString path = db::backup_db();
    auto r = db::probe_db(path);
    QVERIFY(r.ok);
    QCOMPARE(r.message, QString());
    QCOMPARE(r.info->patients, 3);
    QCOMPARE(r.info->visits, 3);
    QCOMPARE(r.info->users, 4);
    QCOMPARE(r.info->media, 0);
    QCOMPARE(r.info->last_audit, QString());
    QVERIFY(!QFileInfo::exists(path + u"-wal"_s));
    QVERIFY(!QFileInfo::exists(path + u"-shm"_s));
    // The copy is in rollback-journal mode: it opens from read-only media with any tool.
    QFile copy(path);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    const QByteArray header = copy.read(20);
    QCOMPARE(int(header.at(18)), 1);
    QCOMPARE(int(header.at(19)), 1);

    // A backup without the media table still probes, with -1 media.
    const QString partial = dir.path(u"partial.db"_s);
    make_sqlite(partial, "CREATE TABLE patients (id INTEGER); CREATE TABLE audit_logs "
                         "(id INTEGER, created_at TEXT); INSERT INTO audit_logs VALUES "
                         "(1, '2025-01-01 08:00:00'), (2, '2025-02-01 09:00:00');");
    r = db::probe_db(partial);
    QVERIFY(r.ok);
    QCOMPARE(r.info->patients, 0);
    QCOMPARE(r.info->media, -1);
    QCOMPARE(r.info->last_audit, u"2025-02-01 09:00:00"_s);
}

void TestBackup::restore_refusals() {
    TempDataDir dir;
    auto r = db::restore_db(dir.path(u"nothing.db"_s));
    QCOMPARE(r.message, u"备份文件不存在：%1"_s.arg(dir.path(u"nothing.db"_s)));
    r = db::restore_db(QString());
    QCOMPARE(r.message, u"备份文件不存在："_s);
    r = db::restore_db(config::DB_PATH());
    QCOMPARE(r.message, u"不能把当前正在使用的数据库当作备份恢复。"_s);
    const QString foreign = dir.path(u"foreign.db"_s);
    make_sqlite(foreign, "CREATE TABLE songs (id INTEGER)");
    r = db::restore_db(foreign);
    QCOMPARE(r.message, u"该文件不是本系统的数据库备份。"_s);
    QVERIFY(!r.backup_path);
    QVERIFY(!QDir(config::BACKUP_DIR()).exists());
}

void TestBackup::restore_replaces_and_upgrades() {
    TempDataDir dir;
    const QString old = dir.path(u"old.db"_s);
    {
        QFile f(test_support::fixture(u"old_schema.sql"_s));
        QVERIFY(f.open(QIODevice::ReadOnly));
        make_sqlite(old, f.readAll().constData());
    }
    db::execute(u"UPDATE patients SET remark='恢复前' WHERE id=1"_s);
    const auto r = db::restore_db(old);
    QVERIFY2(r.ok, qPrintable(r.message));
    QCOMPARE(r.message, u"已从备份恢复"_s);
    QVERIFY(r.backup_path && QFileInfo::exists(*r.backup_path));
    QCOMPARE(db::list_backups().size(), 1);
    // The restored data, upgraded by the migrations.
    QCOMPARE(count(u"SELECT COUNT(*) FROM patients WHERE name LIKE '旧患者%'"_s), 2);
    QVERIFY(db::has_column(u"patients"_s, u"balance"_s));
    QCOMPARE(count(u"SELECT COUNT(*) FROM users"_s), 1);
    // The automatic backup holds the state before the restore.
    SQLite::Database before(QFile::encodeName(*r.backup_path).toStdString(), SQLite::OPEN_READONLY);
    QCOMPARE(QString::fromStdString(
                 before.execAndGet("SELECT remark FROM patients WHERE id=1").getString()),
             u"恢复前"_s);
    QVERIFY(!QFileInfo::exists(config::DB_PATH() + u".restore-tmp"_s));
}

void TestBackup::failed_copy_leaves_live_database_untouched() {
    TempDataDir dir;
    const QString source = db::backup_db();
    db::execute(u"UPDATE patients SET remark='在用' WHERE id=1"_s);
    db::set_file_copier([](const QString&, const QString& dst) {
        // Half a file reaches the disk, then the disk is full.
        QFile f(dst);
        if (f.open(QIODevice::WriteOnly))
            f.write("SQLite format 3");
        return u"磁盘已满"_s;
    });
    const auto r = db::restore_db(source);
    QVERIFY(!r.ok);
    QCOMPARE(r.message, u"写入数据库失败：磁盘已满"_s);
    QVERIFY(r.backup_path);
    QVERIFY(!QFileInfo::exists(config::DB_PATH() + u".restore-tmp"_s));
    QCOMPARE(db::scalar(u"SELECT remark FROM patients WHERE id=1"_s).toString(), u"在用"_s);
    QCOMPARE(db::scalar(u"PRAGMA integrity_check"_s).toString(), u"ok"_s);
}

void TestBackup::failed_swap_keeps_every_commit_data() {
    QTest::addColumn<bool>("checkpoint_fails");
    QTest::addColumn<QString>("message");
    // The log cannot be moved into the file (and the file move would fail as well): the
    // restore stops before anything is deleted.
    QTest::newRow("checkpoint and rename fail")
        << true
        << u"无法把最近的修改完整写入数据库文件（磁盘读写出错），恢复已取消，"
           "当前数据未作任何改动。\n请检查磁盘后重试。"_s;
    // The log is in the file; only the move of the copy fails.
    QTest::newRow("rename fails") << false << u"写入数据库失败：设备忙"_s;
}

void TestBackup::failed_swap_keeps_every_commit() {
    QFETCH(bool, checkpoint_fails);
    QFETCH(QString, message);
    TempDataDir dir;
    const QString source = db::backup_db();
    test_support::FaultyDisk disk(config::DB_PATH());
    db::close_conn(); // the live connection now opens through the faulty disk
    book_fifty();
    QVERIFY(QFileInfo(config::DB_PATH() + u"-wal"_s).size() > 0);
    const QByteArray file_before = digest(config::DB_PATH());
    const QByteArray log_before = digest(config::DB_PATH() + u"-wal"_s);

    disk.fail_database_writes(checkpoint_fails);
    db::set_file_renamer([](const QString&, const QString&) { return u"设备忙"_s; });
    const auto r = db::restore_db(source);
    QVERIFY(!r.ok);
    QCOMPARE(r.message, message);
    QVERIFY(r.backup_path && QFileInfo::exists(*r.backup_path)); // the automatic backup stays
    QVERIFY(!QFileInfo::exists(config::DB_PATH() + u".restore-tmp"_s));
    if (checkpoint_fails) {
        // Exactly as they were: the commits are still in the log, and the log is still there.
        QCOMPARE(digest(config::DB_PATH()), file_before);
        QCOMPARE(digest(config::DB_PATH() + u"-wal"_s), log_before);
    }

    disk.fail_database_writes(false);
    QCOMPARE(bookings_in_live_file(), 50);
    QCOMPARE(db::scalar(u"PRAGMA integrity_check"_s).toString(), u"ok"_s);
}

void TestBackup::restore_refused_while_another_connection_holds_the_file_data() {
    QTest::addColumn<QString>("holder");
    QTest::newRow("idle") << u"idle"_s;               // open, between two of its actions
    QTest::newRow("reading") << u"reading"_s;         // in the middle of a query
    QTest::newRow("writing") << u"writing"_s;         // inside a write transaction
    QTest::newRow("another process") << u"process"_s; // its own process, idle
}

void TestBackup::restore_refused_while_another_connection_holds_the_file() {
    QFETCH(QString, holder);
    TempDataDir dir;
    db::set_busy_timeout(50);
    const QString source = db::backup_db();
    book_fifty();

    if (holder == u"process"_s) {
        // A program of its own: it reads, waits for a line, then books once more.
        test_support::SecondProgram program(u"read-then-book"_s, dir.base());
        QCOMPARE(program.next_line(), QByteArray("ready"));
        const auto r = db::restore_db(source);
        QVERIFY(!r.ok);
        QVERIFY2(r.message.startsWith(u"另一个窗口或程序正在使用当前数据库"_s),
                 qPrintable(r.message));
        program.send("go");
        QCOMPARE(program.next_line(), QByteArray("booked"));
        QTRY_VERIFY_WITH_TIMEOUT(!program.running(), 10000); // its connection closed
        QCOMPARE(bookings_in_live_file(), 51);
        return;
    }

    // A second copy of the program on the same data folder.
    SQLite::Database other(config::DB_PATH().toStdString(), SQLite::OPEN_READWRITE);
    other.setBusyTimeout(50);
    other.exec("PRAGMA foreign_keys = ON");
    QCOMPARE(other.execAndGet("SELECT COUNT(*) FROM visits WHERE doctor LIKE '预约%'").getInt64(),
             50);
    std::optional<SQLite::Statement> reading;
    if (holder == u"reading"_s) {
        reading.emplace(other, "SELECT id FROM visits");
        QVERIFY(reading->executeStep());
    } else if (holder == u"writing"_s) {
        other.exec("BEGIN IMMEDIATE");
    }

    const auto r = db::restore_db(source);
    QVERIFY(!r.ok);
    QCOMPARE(r.message, u"另一个窗口或程序正在使用当前数据库，恢复已取消，当前数据未作任何改动。\n"
                        "请先关闭其他打开本系统的窗口，再重新恢复。"_s);

    // The other window goes on booking into the same, still live, file.
    reading.reset();
    if (holder == u"writing"_s)
        other.exec("COMMIT");
    other.exec(
        "INSERT INTO visits (patient_id, visit_date, doctor) VALUES (1, '2026-12-21', '预约51')");
    QCOMPARE(db::scalar(u"SELECT COUNT(*) FROM visits WHERE doctor LIKE '预约%'"_s).toLongLong(),
             51);
    QCOMPARE(db::scalar(u"PRAGMA integrity_check"_s).toString(), u"ok"_s);
}

QTEST_GUILESS_MAIN(TestBackup)
#include "test_backup.moc"
