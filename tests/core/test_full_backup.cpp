// Full backups and full restores: what a backup holds and copies, what its check finds, what
// a restore gives back, and that a restore killed at any moment leaves one whole clinic.
#include "backup_manifest.h"
#include "config.h"
#include "dao/audit_chain.h"
#include "db.h"
#include "full_backup.h"
#include "full_restore.h"
#include "test_support/records.h"
#include "test_support/temp_data.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using test_support::add_patient;
using test_support::count;

namespace {

// Tests backing up a data folder and restoring it, with real files and a real database in
// temporary folders. Most tests fill the live folder through add_patient and add_photo and make a
// backup with backup_to; those that restore go through restore_from and compare fingerprint() from
// before and after, where equal lists mean the same clinic. The kill test needs a second process
// that can die in the middle of a restore, so main() turns this same executable into a worker when
// this flag is its first argument.
const QString WORKER_FLAG = u"--restore-worker"_s;

// The same seed gives the same bytes, so a test can compute a file's content again later. Backups
// store content by hash, so two photos with the same seed and size would share one stored object.
QByteArray photo_bytes(int seed, int size = 96 * 1024) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(static_cast<quint32>(seed));
    for (char& c : bytes)
        c = static_cast<char>(random.bounded(256));
    return bytes;
}

void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A photo of a patient: its file in the media folder and its row.
void add_photo(qint64 patient, const QString& rel, int seed) {
    write_file(QDir(config::MEDIA_DIR()).filePath(rel), photo_bytes(seed));
    db::execute(u"INSERT INTO media (patient_id, category, media_type, file_path, file_name) "
                "VALUES (?, '术前', 'image', ?, ?)"_s,
                {patient, rel, QFileInfo(rel).fileName()});
}

void add_signature(qint64 patient, const QString& rel, int seed) {
    write_file(QDir(config::SIGN_DIR()).filePath(rel), photo_bytes(seed, 4096));
    db::execute(u"INSERT INTO consents (patient_id, template_name, signature_path) "
                "VALUES (?, '知情同意书', ?)"_s,
                {patient, rel});
}

// What makes a clinic this clinic: its patients, its file rows and every file's bytes.
QStringList fingerprint() {
    QStringList lines;
    for (const db::Row& r : db::query(u"SELECT name FROM patients ORDER BY id"_s))
        lines.append(u"patient "_s + r.text(u"name"_s));
    for (const db::Row& r : db::query(u"SELECT file_path FROM media ORDER BY file_path"_s))
        lines.append(u"media row "_s + r.text(u"file_path"_s));
    for (const db::Row& r :
         db::query(u"SELECT signature_path FROM consents ORDER BY signature_path"_s))
        lines.append(u"signature row "_s + r.text(u"signature_path"_s));
    // Files are listed from disk and not from the rows, so a leftover file without a row and a row
    // without its file both show up as differences.
    for (const QString& folder : {config::MEDIA_DIR(), config::SIGN_DIR()}) {
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            files.append(u"file %1 %2"_s.arg(
                QDir(config::DATA_DIR()).relativeFilePath(path),
                QString::fromLatin1(
                    QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex())));
        }
        // QDirIterator promises no order, so without sorting two equal folders could give
        // different lists.
        files.sort();
        lines += files;
    }
    return lines;
}

full_backup::Result backup_to(const QString& dest, const QString& prefix = {}) {
    return full_backup::run(dest, prefix, {}, nullptr);
}

QString restore_from(const QString& manifest) {
    const full_restore::Staged staged = full_restore::stage(manifest, {}, {}, nullptr);
    // A stage that failed or was cancelled stops before swap_in(). An empty return value means
    // success to the callers, so a missing message is replaced by a word.
    if (!staged.ok)
        return staged.message.isEmpty() ? u"cancelled"_s : staged.message;
    return full_restore::swap_in();
}

QString manifest_of(const full_backup::Result& r) {
    return QDir(r.folder).filePath(backup_manifest::FILE_NAME);
}

// Restores the two backups in turn until killed; prints "ready" before the first.
int run_worker(const QStringList& args) {
    if (args.size() < 5)
        return 2;
    config::load_paths(args.at(2));
    full_restore::recover();
    QTextStream out(stdout);
    // Qt::endl flushes, which the parent depends on: it starts its delay before the kill once it
    // has read this line.
    out << "ready" << Qt::endl;
    for (int i = 0;; ++i) {
        // i = 0 takes argument 3, i = 1 argument 4, i = 2 argument 3 again, so from the second one
        // on, each restore replaces the other clinic.
        const QString error = restore_from(args.at(3 + i % 2));
        if (!error.isEmpty()) {
            out << "error " << error << Qt::endl;
            return 1;
        }
    }
}

} // namespace

class TestFullBackup : public QObject {
    Q_OBJECT
private slots:
    // QTest calls init() and cleanup() around each test function and each data row, so no test
    // sees another's clinic or backups.
    void init() {
        m_dir = std::make_unique<test_support::TempDataDir>();
        m_dest = std::make_unique<QTemporaryDir>();
    }
    void cleanup() {
        // The connection is closed before the folders go, because some platforms refuse to delete
        // an open database file.
        db::close_conn();
        m_dest.reset();
        m_dir.reset();
    }

    void restore_into_an_empty_data_folder_gives_the_clinic_back();
    void second_backup_copies_only_the_new_files();
    void changed_byte_is_reported_and_refused();
    void copy_opens_from_read_only_media();
    void refusals_data();
    void refusals();
    void cancelled_backup_leaves_nothing();
    void thinning_keeps_the_rule_and_one_verified_copy();
#ifdef Q_OS_UNIX
    void kill_during_restore_leaves_one_whole_clinic();
#endif

private:
    QString dest() const {
        return m_dest->path();
    }
    std::unique_ptr<test_support::TempDataDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_dest;
};

void TestFullBackup::restore_into_an_empty_data_folder_gives_the_clinic_back() {
    const qint64 p = add_patient({{u"name"_s, u"王芳"_s}});
    add_photo(p, u"1/before.jpg"_s, 1);
    add_photo(p, u"1/after.jpg"_s, 2);
    add_signature(p, u"1/sign.png"_s, 3);
    const QStringList before = fingerprint();
    const full_backup::Result r = backup_to(dest());
    QVERIFY2(r.ok, qPrintable(r.message));
    QCOMPARE(r.manifest.files.size(), 3);
    QCOMPARE(r.manifest.check.problems(), QStringList());
    // The manifest names the audit chain's head and the ledger's state as the backup had them.
    const dao::AuditChainHead head = dao::audit_chain_head();
    const auto read = backup_manifest::read(manifest_of(r), nullptr);
    QVERIFY(read);
    // The head was read after the backup ended, so the match also shows that the backup added no
    // entry to the chain after recording it.
    QCOMPARE(read->audit_count, head.count);
    QCOMPARE(read->audit_head, head.last_hash);
    QVERIFY(read->ledger_ok);
    QVERIFY(read->ledger_check.startsWith(u"账目一致（"_s));

    db::close_conn();
    for (const QString& part : {config::MEDIA_DIR(), config::SIGN_DIR()})
        QDir(part).removeRecursively();
    QFile::remove(config::DB_PATH());
    config::load_paths(m_dir->base());
    db::init_db();
    // Proves that the old data is really gone; without this a restore that does nothing could
    // pass.
    QVERIFY(fingerprint() != before);

    QCOMPARE(full_restore::probe(manifest_of(r)).ok, true);
    QCOMPARE(restore_from(manifest_of(r)), QString());
    QCOMPARE(fingerprint(), before);
    QVERIFY(!QFileInfo::exists(m_dir->path(u"data/.restore_stage"_s)));
}

void TestFullBackup::second_backup_copies_only_the_new_files() {
    const qint64 p = add_patient();
    for (int i = 0; i < 5; ++i)
        add_photo(p, u"1/p%1.jpg"_s.arg(i), i);
    const full_backup::Result first = backup_to(dest());
    QVERIFY2(first.ok, qPrintable(first.message));
    QCOMPARE(first.files_copied, 5);
    add_photo(p, u"1/new1.jpg"_s, 101);
    add_photo(p, u"1/new2.jpg"_s, 102);
    const full_backup::Result second = backup_to(dest());
    QVERIFY2(second.ok, qPrintable(second.message));
    // Content already stored under its hash is not copied again. Seeds 101 and 102 give content
    // that the first backup does not have, so exactly these two files are copied.
    QCOMPARE(second.files_copied, 2);
    QCOMPARE(second.manifest.files.size(), 7);
    // The first backup stays complete on its own.
    QVERIFY(full_restore::probe(manifest_of(first)).ok);
    QCOMPARE(full_backup::list(dest()).size(), 2);
}

void TestFullBackup::changed_byte_is_reported_and_refused() {
    const qint64 p = add_patient();
    add_photo(p, u"1/a.jpg"_s, 7);
    const full_backup::Result r = backup_to(dest());
    QVERIFY2(r.ok, qPrintable(r.message));
    const backup_manifest::FileEntry photo = r.manifest.files.first();
    QFile object(full_backup::object_path(full_backup::root_of(dest()), photo.sha256));
    QVERIFY(object.open(QIODevice::ReadWrite));
    object.seek(1000);
    // Inverting the bits gives a byte that surely differs from the original; the seed and size
    // must be those add_photo used above. The file keeps its length, so only its content gives the
    // damage away.
    const char flipped = static_cast<char>(~photo_bytes(7).at(1000));
    object.write(&flipped, 1);
    object.close();

    const backup_manifest::Check check = full_backup::verify(r.folder, r.manifest, true);
    QVERIFY(!check.ok);
    QCOMPARE(check.damaged, QStringList{u"media/1/a.jpg"_s});
    const QStringList before = fingerprint();
    QVERIFY(restore_from(manifest_of(r)).contains(u"已损坏"_s));
    QCOMPARE(fingerprint(), before);
}

void TestFullBackup::copy_opens_from_read_only_media() {
    add_patient();
    const full_backup::Result r = backup_to(dest());
    QVERIFY2(r.ok, qPrintable(r.message));
    QFile copy(QDir(r.folder).filePath(backup_manifest::DB_FILE));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    // In SQLite's file header, bytes 18 and 19 hold the write and read version: 1 for a rollback
    // journal, 2 for write-ahead logging. A file marked 2 normally needs helper files next to it
    // when opened, which a read-only disc cannot take.
    const QByteArray header = copy.read(20);
    QCOMPARE(int(header.at(18)), 1); // rollback journal, not write-ahead log
    QCOMPARE(int(header.at(19)), 1);
    QVERIFY(!QFileInfo::exists(copy.fileName() + u"-wal"_s));
}

void TestFullBackup::refusals_data() {
    // refusals() branches on this word, and a word it does not know ends up in its last case, the
    // newer program. The expected column is only a part of the message.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing destination") << u"missing"_s << u"备份位置不存在"_s;
    QTest::newRow("inside the data folder") << u"inside"_s << u"不能在数据目录之内"_s;
    QTest::newRow("another backup running") << u"locked"_s << u"另一个完整备份"_s;
    QTest::newRow("changed manifest") << u"manifest"_s << u"被改动过"_s;
    QTest::newRow("newer program") << u"newer"_s << u"较新版本"_s;
}

void TestFullBackup::refusals() {
    QFETCH(QString, fault);
    QFETCH(QString, expected);
    add_patient();
    QString message;
    if (fault == u"missing"_s) {
        message = backup_to(dest() + u"/gone"_s).message;
    } else if (fault == u"inside"_s) {
        message = backup_to(config::DATA_DIR()).message;
    } else if (fault == u"locked"_s) {
        QDir().mkpath(full_backup::root_of(dest()));
        QLockFile other(QDir(full_backup::root_of(dest())).filePath(u".lock"_s));
        QVERIFY(other.tryLock(0));
        // Another program's lock: the same file held by this process counts as held too.
        message = backup_to(dest()).message;
    } else {
        const full_backup::Result r = backup_to(dest());
        QVERIFY2(r.ok, qPrintable(r.message));
        backup_manifest::Manifest m = r.manifest;
        QByteArray json = backup_manifest::to_json(m);
        if (fault == u"manifest"_s) {
            // Puts a 1 before the date, so a year 2026 would read 12026. The JSON still parses, so
            // the change has to be noticed by a check of the content. The search text relies on
            // to_json() writing no blank after the colon.
            json.replace("\"created_at\":\"", "\"created_at\":\"1");
        } else {
            // to_json() writes the manifest anew from the changed struct, so it is not refused as
            // altered and the version alone is the reason.
            m.program_version = u"99.0.0"_s;
            json = backup_manifest::to_json(m);
        }
        QFile f(manifest_of(r));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json);
        f.close();
        message = full_restore::probe(manifest_of(r)).message;
        QVERIFY(full_restore::stage(manifest_of(r), {}, {}, nullptr).message.contains(expected));
        QVERIFY(!full_backup::list(dest()).first().usable || fault == u"newer"_s);
    }
    QVERIFY2(message.contains(expected), qPrintable(message));
}

void TestFullBackup::cancelled_backup_leaves_nothing() {
    const qint64 p = add_patient();
    for (int i = 0; i < 3; ++i)
        add_photo(p, u"1/p%1.jpg"_s.arg(i), i);
    std::atomic<bool> cancel{false};
    int reports = 0;
    const full_backup::Result r = full_backup::run(
        dest(), {},
        [&](const full_backup::Progress& progress) {
            // Only reports of the copying phase count. The first one passes and the second sets
            // the flag, so the cancel falls in the middle of the work. If the phase text changes,
            // the flag is never set and the check for a cancelled result fails.
            if (progress.phase == u"正在复制文件"_s && ++reports > 1)
                cancel = true;
        },
        &cancel);
    QVERIFY(r.cancelled);
    QVERIFY(!r.ok);
    // Hidden entries are included so that temporary files with a leading dot would be found. Empty
    // folders and the lock file may stay.
    QDirIterator it(full_backup::root_of(dest()),
                    QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    QStringList left;
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        if (fi.isFile() && fi.fileName() != u".lock"_s)
            left.append(fi.filePath());
    }
    QCOMPARE(left, QStringList());
    QVERIFY(full_backup::list(dest()).isEmpty());
}

void TestFullBackup::thinning_keeps_the_rule_and_one_verified_copy() {
    const qint64 p = add_patient();
    add_photo(p, u"1/a.jpg"_s, 1);
    // Four backups on three days of two months; keep 1 daily and 2 monthly.
    const QStringList times = {u"2026-01-30 10:00:00"_s, u"2026-02-02 09:00:00"_s,
                               u"2026-02-03 09:00:00"_s, u"2026-02-03 18:00:00"_s};
    QStringList names;
    for (const QString& t : times) {
        test_support::set_now(t);
        if (t == times.at(1))
            add_photo(p, u"1/b.jpg"_s, 2); // a file only the older backups hold after removal
        const full_backup::Result r = backup_to(dest());
        QVERIFY2(r.ok, qPrintable(r.message));
        names.append(r.manifest.name);
        // Only the file goes; its row stays, and the later backups must still succeed. From here
        // on the content of b.jpg is held by the backup of 2 February alone.
        if (t == times.at(1))
            QFile::remove(QDir(config::MEDIA_DIR()).filePath(u"1/b.jpg"_s));
    }
    // 3 February is the one day kept and also stands for its month, and 30 January stands for the
    // second month, so 2 February, names.at(1), is left over.
    const QStringList removed = full_backup::thin(dest(), 1, 2);
    // The newest day's two stay; of the older days the rule keeps January's month copy.
    QCOMPARE(removed, (QStringList{names.at(1)}));
    QCOMPARE(full_backup::list(dest()).size(), 3);
    QVERIFY(full_restore::probe(
                QDir(full_backup::root_of(dest())).filePath(names.at(3) + u"/manifest.json"_s))
                .ok);
    int objects = 0;
    QDirIterator it(QDir(full_backup::root_of(dest())).filePath(u"objects"_s), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext() && !it.next().isEmpty())
        ++objects;
    // The removed backup's own object, b.jpg, must go with it, while the object of a.jpg, shared
    // by the three other backups, must stay.
    QCOMPARE(objects, 1);
}

#ifdef Q_OS_UNIX
void TestFullBackup::kill_during_restore_leaves_one_whole_clinic() {
    const qint64 p = add_patient({{u"name"_s, u"甲"_s}});
    add_photo(p, u"1/a1.jpg"_s, 1);
    add_photo(p, u"1/a2.jpg"_s, 2);
    const QStringList clinic_a = fingerprint();
    const full_backup::Result a = backup_to(dest());
    QVERIFY2(a.ok, qPrintable(a.message));
    // The second clinic gains a patient, a photo and a signature and loses a photo, so a mixture
    // of the two shows up in either direction.
    const qint64 q = add_patient({{u"name"_s, u"乙"_s}});
    db::execute(u"DELETE FROM media WHERE file_path = '1/a2.jpg'"_s);
    QFile::remove(QDir(config::MEDIA_DIR()).filePath(u"1/a2.jpg"_s));
    add_photo(q, u"2/b1.jpg"_s, 3);
    add_signature(q, u"2/s.png"_s, 4);
    const QStringList clinic_b = fingerprint();
    const full_backup::Result b = backup_to(dest());
    QVERIFY2(b.ok, qPrintable(b.message));
    db::close_conn();

    // The kill moments cover a few restores: measured on one restore of the clinic onto itself.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(restore_from(manifest_of(b)), QString());
    // The floor of 20 ms keeps the range of delays from shrinking to almost nothing after a very
    // fast restore. With 100 ms measured, the kills fall 1 to 299 ms after "ready".
    const int cycle_ms = std::max<int>(20, static_cast<int>(clock.elapsed()));
    db::close_conn();
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("kill moments seed %u", seed);
    QRandomGenerator random(seed);
    int seen_a = 0, seen_b = 0;
    for (int round = 0; round < 12; ++round) {
        QProcess worker;
        worker.start(QCoreApplication::applicationFilePath(),
                     {WORKER_FLAG, m_dir->base(), manifest_of(a), manifest_of(b)});
        QVERIFY2(worker.waitForStarted(), qPrintable(worker.errorString()));
        QVERIFY(worker.waitForReadyRead(20000));
        QVERIFY(worker.readLine().startsWith("ready"));
        QThread::msleep(random.bounded(1, cycle_ms * 3));
        // On Unix kill() sends SIGKILL, which a process cannot catch, so the worker gets no chance
        // to tidy up.
        worker.kill();
        QVERIFY(worker.waitForFinished(20000));
        const QByteArray out = worker.readAll();
        // CrashExit shows that the kill ended the worker. After a failed restore it would have
        // exited by itself, and out would hold its error line.
        QVERIFY2(worker.exitStatus() == QProcess::CrashExit, out.constData());

        full_restore::recover(); // what the next start does
        const QStringList now = fingerprint();
        QVERIFY2(now == clinic_a || now == clinic_b, qPrintable(now.join(u'\n')));
        (now == clinic_a ? seen_a : seen_b)++;
        db::close_conn();
    }
    // The split is only reported; a run in which one of the clinics never appears still passes.
    qInfo("old/new after kills: %d A, %d B", seen_a, seen_b);
}
#endif

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The flag is tested before QTest sees the arguments, as a worker must run restores and not
    // the tests.
    if (args.size() > 1 && args.at(1) == WORKER_FLAG)
        return run_worker(args);
    TestFullBackup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_full_backup.moc"
