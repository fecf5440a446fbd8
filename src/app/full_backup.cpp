/*
 * Copies the database and the clinic's files to a destination folder, where file contents are
 * stored once under their SHA-256 and shared by the backups whose manifests refer to them. A run
 * fills a hidden partial folder, adds the new objects, checks the result, writes the manifest and
 * then renames the folder to its final name. Listing reads those manifests, and both the next run
 * and the thinning rely on its newest-first order. Runs and thinning take the same lock file,
 * because an object that no manifest names yet looks like garbage to the thinning.
 */
#include "full_backup.h"

#include "backup_files.h"
#include "config.h"
#include "dao/audit_chain.h"
#include "dao/reconcile.h"
#include "db.h"
#include "db_probe.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMutex>
#include <QSaveFile>
#include <QSet>
#include <QUuid>
#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>

namespace full_backup {

using namespace Qt::Literals::StringLiterals;
using backup_manifest::Check;
using backup_manifest::FileEntry;
using backup_manifest::Manifest;

namespace {

constexpr int FILE_THREADS = 4;

bool cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load();
}

QString clean(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The added slash makes whole folder names match: "/data2" is not inside "/data", while a folder
// does count as inside itself. Ignoring case may refuse a destination on a case-sensitive disk,
// which is the harmless way to be wrong.
bool inside(const QString& path, const QString& folder) {
    const QString p = clean(path) + u'/';
    const QString f = clean(folder) + u'/';
    return p.startsWith(f, Qt::CaseInsensitive);
}

// Reports progress from several threads; the callback runs under one lock.
class Reporter {
public:
    // Keeps a reference to the callback, not a copy, so the function passed in must outlive the
    // reporter. An empty callback is allowed and makes the reports silent.
    Reporter(const OnProgress& fn, Progress start)
        : m_fn(fn)
        , m_p(std::move(start)) {}
    void phase(const QString& name, qint64 files, qint64 bytes) {
        const QMutexLocker lock(&m_mutex);
        m_p = {name, 0, files, 0, bytes};
        emit_locked();
    }
    // The callback runs on the calling worker with the lock held, so a slow callback holds up
    // every other thread that wants to report.
    void bytes(qint64 n) {
        const QMutexLocker lock(&m_mutex);
        m_p.bytes_done += n;
        emit_locked();
    }
    // `skipped_bytes` is for bytes that never went through bytes(). A reused file of 5 MB adds its
    // 5 MB here at once; a copied one passes nothing, as its bytes were counted during the copy
    // and would otherwise count twice.
    void file_done(qint64 skipped_bytes = 0) {
        const QMutexLocker lock(&m_mutex);
        ++m_p.files_done;
        m_p.bytes_done += skipped_bytes;
        emit_locked();
    }

private:
    void emit_locked() {
        if (m_fn)
            m_fn(m_p);
    }
    const OnProgress& m_fn;
    QMutex m_mutex;
    Progress m_p;
};

// Two backups within one second get the same stem, so the second becomes stem_2 and a third
// stem_3. Partial names are tested as well, so a folder left by a killed run is not taken over and
// mixed with new content.
QString backup_name(const QString& root, const QString& prefix) {
    const QString stamp = db::current_time().toString(u"yyyyMMdd_HHmmss"_s);
    const QString stem = u"patients_%1_%2"_s.arg(prefix.isEmpty() ? u"full"_s : prefix, stamp);
    QString name = stem;
    for (int n = 2; QFileInfo::exists(QDir(root).filePath(name)) ||
                    QFileInfo::exists(QDir(root).filePath(u".partial_"_s + name));
         ++n)
        name = u"%1_%2"_s.arg(stem, QString::number(n));
    return name;
}

// The newest finished backup's manifest: files unchanged since (same path, size and time)
// take their hash from it instead of being read again.
QHash<QString, FileEntry> previous_files(const QString& destination) {
    QHash<QString, FileEntry> known;
    for (const Listed& b : list(destination)) {
        if (!b.usable)
            continue;
        if (const std::optional<Manifest> m = backup_manifest::read(b.manifest_path, nullptr))
            for (const FileEntry& f : m->files)
                known.insert(f.path, f);
        // The list is newest first, so the first usable backup is the newest. A file missing from
        // it is read and copied again, but store_files still finds its bytes by hash if an older
        // backup stored them.
        break;
    }
    return known;
}

// The online backup from a connection of this thread's own.
void copy_database(const QString& target_path) {
    SQLite::Database source(config::DB_PATH().toStdString(), SQLite::OPEN_READONLY);
    source.setBusyTimeout(db::busy_timeout());
    db::copy_pages(source, target_path);
}

QList<std::pair<QString, qint64>> table_counts(const QString& db_path) {
    QList<std::pair<QString, qint64>> counts;
    SQLite::Database d(db_path.toStdString(), SQLite::OPEN_READONLY);
    QStringList tables;
    SQLite::Statement st(d, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT "
                            "LIKE 'sqlite_%' ORDER BY name");
    while (st.executeStep())
        tables.append(QString::fromUtf8(st.getColumn(0).getText()));
    for (const QString& t : tables) {
        QString quoted = t;
        // Inside a quoted SQL identifier a quote is written twice: a table called a"b is queried
        // as "a""b". Identifiers cannot be bound as statement parameters.
        quoted.replace(u'"', u"\"\""_s);
        SQLite::Statement c(d, u"SELECT COUNT(*) FROM \"%1\""_s.arg(quoted).toStdString());
        counts.append({t, c.executeStep() ? c.getColumn(0).getInt64() : -1});
    }
    return counts;
}

// The files the rows of the database copy name, as manifest paths.
QSet<QString> named_files(const QString& db_path) {
    QSet<QString> named;
    SQLite::Database d(db_path.toStdString(), SQLite::OPEN_READONLY);
    const auto add = [&](const char* sql, const QString& prefix) {
        try {
            SQLite::Statement st(d, sql);
            while (st.executeStep()) {
                // The paths must be spelled as in the manifest or verify would report the file as
                // both missing and unnamed. A media row with `x\.\a.jpg` becomes "media/x/a.jpg";
                // blank paths are skipped.
                const QString rel =
                    QString::fromUtf8(st.getColumn(0).getText()).trimmed().replace(u'\\', u'/');
                if (!rel.isEmpty())
                    named.insert(prefix + u'/' + QDir::cleanPath(rel));
            }
        } catch (const SQLite::Exception&) {
            // A database without the table names no files of that kind.
        }
    };
    add("SELECT file_path FROM media", u"media"_s);
    add("SELECT signature_path FROM consents", u"signatures"_s);
    return named;
}

qint64 foreign_key_errors(const QString& db_path) {
    SQLite::Database d(db_path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement st(d, "PRAGMA foreign_key_check");
    qint64 n = 0;
    while (st.executeStep())
        ++n;
    return n;
}

void remove_objects(const QString& root, const QStringList& hashes) {
    for (const QString& sha : hashes)
        QFile::remove(object_path(root, sha));
}

// Stores the clinic's files; fills the entries' hashes. Returns an error text, "" when
// cancelled, or nothing on success. `written` gets the hashes of the new objects.
std::optional<QString> store_files(const QString& root, QList<FileEntry>& entries,
                                   const QList<backup_files::Found>& found,
                                   const QHash<QString, FileEntry>& known, Reporter& report,
                                   const std::atomic<bool>* cancel, QStringList& written,
                                   qint64& bytes_copied) {
    const QString tmp_dir = QDir(root).filePath(u"objects/tmp"_s);
    if (!QDir().mkpath(tmp_dir))
        return u"无法在备份位置创建文件夹：%1"_s.arg(tmp_dir);
    // Each new file is flushed by itself: a flush of the whole file system would wait for
    // everything else written to that disk as well.
    const bool sync_each = true;
    QMutex mutex;
    QString error;
    std::atomic<bool> stop{false};
    backup_files::parallel_for(
        found.size(), backup_files::worker_threads(FILE_THREADS), [&](qsizetype i) {
            // Files not yet started are passed over after the first error or a cancel; copies
            // already under way in other workers go on until they return.
            if (stop || cancelled(cancel))
                return;
            const backup_files::Found& f = found.at(i);
            // The caller has sized `entries` like `found`, and each index writes its own slot, so
            // this needs no lock.
            FileEntry& e = entries[i];
            e = {f.path, f.size, f.mtime, {}};
            // Same path, size and modification time as in the last usable backup, and a stored
            // object of that size: the old hash is taken over without reading the file. A file
            // changed with both size and time preserved would therefore go unnoticed.
            const auto it = known.constFind(f.path);
            if (it != known.constEnd() && it->size == f.size && it->mtime == f.mtime &&
                QFileInfo(object_path(root, it->sha256)).size() == f.size) {
                e.sha256 = it->sha256;
                report.file_done(f.size);
                return;
            }
            // The object's name is its hash, known only once all bytes are read, so the copy goes
            // to a random name first. The later rename stays within the backup root, and a
            // half-written file never carries an object's name.
            const QString tmp =
                QDir(tmp_dir).filePath(QUuid::createUuid().toString(QUuid::Id128) + u".part"_s);
            const backup_files::Outcome out = backup_files::copy_hashed(
                f.abs, tmp, sync_each, cancel, [&report](qint64 n) { report.bytes(n); });
            // Only the first error is kept. This takes the mutex itself, so it must not be called
            // where the mutex is already held: the rename failure below sets the error directly
            // for that reason.
            const auto fail = [&](const QString& why) {
                const QMutexLocker lock(&mutex);
                if (error.isEmpty())
                    error = why;
                stop = true;
            };
            if (!out.ok()) {
                if (!out.error.isEmpty())
                    fail(out.error);
                return;
            }
            e.sha256 = out.sha256;
            const QString object = object_path(root, out.sha256);
            // Testing for the object and renaming to it must be one step. With two identical
            // photos copied at once, the first worker renames its file and the second then finds
            // the object and drops its own; without the lock both could try the rename.
            const QMutexLocker lock(&mutex);
            if (QFileInfo::exists(object)) {
                QFile::remove(tmp); // the same bytes are stored already
            } else if (!QDir().mkpath(QFileInfo(object).path()) || !QFile::rename(tmp, object)) {
                QFile::remove(tmp);
                if (error.isEmpty())
                    error = u"无法写入备份位置：%1"_s.arg(object);
                stop = true;
                return;
            } else {
                // Only objects this run created are listed. The clean-up deletes what is in the
                // list, so an object that was there before, and that older backups refer to, must
                // never be added.
                written.append(out.sha256);
                bytes_copied += f.size;
            }
            report.file_done();
        });
    if (!error.isEmpty())
        return error;
    if (cancelled(cancel))
        return QString();
    return std::nullopt;
}

// Everything of one backup that must go when it does not finish.
struct Partial {
    QString root;
    QString folder;
    QStringList written;
    bool keep = false;
    // Runs on every early return of run() and removes the partial folder and the new objects
    // unless `keep` was set. Copying a Partial would run this twice, the first time while the
    // backup is still being written.
    ~Partial() {
        if (keep)
            return;
        QDir(folder).removeRecursively();
        remove_objects(root, written);
    }
};

Result failed(const QString& why) {
    Result r;
    r.message = why;
    return r;
}

} // namespace

QString root_of(const QString& destination) {
    return QDir(destination).filePath(ROOT);
}

// A hash starting with "ab" is stored as objects/ab/ followed by the whole hash, which keeps
// single folders small. The file name must stay the full hash, as thin() compares it with the
// manifests.
QString object_path(const QString& root, const QString& sha256) {
    return QDir(root).filePath(u"objects/%1/%2"_s.arg(sha256.left(2), sha256));
}

QString destination_problem(const QString& destination) {
    if (destination.trimmed().isEmpty())
        return u"尚未设置完整备份的位置。"_s;
    const QFileInfo fi(destination);
    if (!fi.exists())
        return u"备份位置不存在（移动硬盘或网络位置是否已连接？）：%1"_s.arg(
            QDir::toNativeSeparators(destination));
    if (!fi.isDir())
        return u"备份位置不是文件夹：%1"_s.arg(QDir::toNativeSeparators(destination));
    // Both directions are refused: a destination within the data directory and one that contains
    // it.
    if (inside(destination, config::DATA_DIR()) || inside(config::DATA_DIR(), destination))
        return u"备份位置不能在数据目录之内，请选择另一块磁盘、移动硬盘或网络位置上的文件夹。"_s;
    return {};
}

Result run(const QString& destination, const QString& prefix, const OnProgress& on_progress,
           const std::atomic<bool>* cancel) {
    if (const QString problem = destination_problem(destination); !problem.isEmpty())
        return failed(problem);
    const QString root = root_of(destination);
    if (!QDir().mkpath(root))
        return failed(u"无法在备份位置创建文件夹（只读或无权写入？）：%1"_s.arg(
            QDir::toNativeSeparators(root)));
    // Held until run() returns, so no other backup or thinning works on this root meanwhile;
    // thinning would delete the partial folder and the objects no manifest names yet. The attempt
    // does not wait, and the age of a lock alone never makes it stale.
    QLockFile lock(QDir(root).filePath(u".lock"_s));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0))
        return failed(lock.error() == QLockFile::LockFailedError
                          ? u"另一个完整备份正在写入这个位置，请等它完成后再试。"_s
                          : u"无法在备份位置写入（只读或无权写入？）：%1"_s.arg(
                                QDir::toNativeSeparators(root)));

    Reporter report(on_progress, {});
    const QString name = backup_name(root, prefix);
    // Declared after the lock, so it is destroyed first and its clean-up still happens under the
    // lock. The leading dot keeps the unfinished folder out of list().
    Partial partial{root, QDir(root).filePath(u".partial_"_s + name), {}};
    if (!QDir().mkpath(partial.folder))
        return failed(u"无法在备份位置创建文件夹：%1"_s.arg(partial.folder));

    Manifest m;
    m.program_version = config::APP_VERSION;
    m.created_at = db::now();
    m.name = name;
    const QString db_copy = QDir(partial.folder).filePath(backup_manifest::DB_FILE);
    report.phase(u"正在复制数据库"_s, 1, QFileInfo(config::DB_PATH()).size());
    try {
        copy_database(db_copy);
        // Counted in the copy rather than in the live database, so rows added from now on cannot
        // make the manifest disagree with what was saved.
        m.table_counts = table_counts(db_copy);
        db::read_alone(
            [&m] {
                const dao::AuditChainHead head = dao::audit_chain_head();
                m.audit_count = head.count;
                m.audit_head = head.last_hash;
                const dao::LedgerCheck ledger = dao::reconcile_ledger();
                m.ledger_ok = ledger.ok();
                m.ledger_check = ledger.summary();
            },
            db_copy);
    } catch (const std::exception& e) {
        return failed(u"复制数据库失败：%1"_s.arg(QString::fromUtf8(e.what())));
    }
    report.file_done(QFileInfo(db_copy).size());
    if (cancelled(cancel))
        return {false, true, {}, {}, {}, 0, 0};

    // The files are scanned after the database was copied. A file added in between is then merely
    // listed as unnamed; scanning first could leave a copied row whose file is not in the backup.
    QList<backup_files::Found> found = backup_files::scan(config::MEDIA_DIR(), u"media"_s);
    found += backup_files::scan(config::SIGN_DIR(), u"signatures"_s);
    const QHash<QString, FileEntry> known = previous_files(destination);
    qint64 total = 0, to_copy = 0;
    for (const backup_files::Found& f : found) {
        total += f.size;
        const auto it = known.constFind(f.path);
        // Unchanged files need no new space, so only new or altered ones count. The estimate may
        // be too high, since identical contents are stored once. When the free space cannot be
        // determined the test is skipped.
        if (it == known.constEnd() || it->size != f.size || it->mtime != f.mtime)
            to_copy += f.size;
    }
    if (const auto free = backup_files::free_bytes(root); free && *free < to_copy)
        return failed(u"备份位置空间不足：需要 %1，只剩 %2。"_s.arg(db::human_size(to_copy),
                                                                    db::human_size(*free)));
    report.phase(u"正在复制文件"_s, found.size(), total);
    Result result;
    // Sized before the workers start, because they write to their slots by index.
    m.files.resize(found.size());
    if (const auto error = store_files(root, m.files, found, known, report, cancel, partial.written,
                                       result.bytes_copied)) {
        if (error->isEmpty())
            return {false, true, {}, {}, {}, 0, 0};
        return failed(*error);
    }
    result.files_copied = partial.written.size();
    // The new objects' contents were flushed as they were copied; what remains is the database
    // copy and the folders that hold the new names. The set makes a folder with many new objects
    // get flushed once.
    QSet<QString> folders{QFileInfo(db_copy).absolutePath()};
    for (const QString& sha : std::as_const(partial.written))
        folders.insert(QFileInfo(object_path(root, sha)).absolutePath());
    bool synced = backup_files::sync_path(db_copy);
    // The call stands before `&& synced` so that the remaining folders are still flushed after one
    // has failed.
    for (const QString& folder : folders)
        synced = backup_files::sync_path(folder) && synced;
    if (!synced)
        return failed(u"无法把备份写入磁盘：%1"_s.arg(QDir::toNativeSeparators(root)));

    // Selects by hash but collects paths, because verify() is told which files to read back by
    // path. Two files sharing one new object both end up in the set.
    const QSet<QString> written(partial.written.cbegin(), partial.written.cend());
    QSet<QString> fresh;
    for (const FileEntry& e : m.files)
        if (written.contains(e.sha256))
            fresh.insert(e.path);
    // If hashing yields no hash, the empty value goes into the manifest and verify() then counts
    // the database as damaged, so the backup cannot pass as usable.
    const backup_files::Outcome db_hash = backup_files::hash_file(db_copy, cancel, {});
    m.db_size = QFileInfo(db_copy).size();
    m.db_sha256 = db_hash.sha256;
    // The files this backup wrote are read back whole; the ones it refers to were read back by
    // the backup that wrote them and are checked here for presence and size (a restore reads
    // every file's bytes again before anything is replaced).
    m.check = verify(partial.folder, m, false, fresh, cancel, on_progress);
    if (cancelled(cancel))
        return {false, true, {}, {}, {}, 0, 0};

    // The manifest comes last because it contains the outcome of the check, on which list() bases
    // `usable`. QSaveFile puts the file in place only at commit, so a broken-off write leaves no
    // half manifest.
    QSaveFile out(QDir(partial.folder).filePath(backup_manifest::FILE_NAME));
    if (!out.open(QIODevice::WriteOnly) || out.write(backup_manifest::to_json(m)) < 0 ||
        !out.commit())
        return failed(u"无法写入备份清单：%1"_s.arg(out.errorString()));
    const QString final_folder = QDir(root).filePath(name);
    if (!backup_files::sync_path(partial.folder) || !QDir().rename(partial.folder, final_folder) ||
        !backup_files::sync_path(root))
        return failed(u"无法完成备份文件夹：%1"_s.arg(QDir::toNativeSeparators(final_folder)));
    // A backup that failed its check is kept as well. Its manifest records the failure, so list()
    // shows it as unusable with the first problem, and neither the reuse of hashes nor the
    // thinning relies on it.
    partial.keep = true;
    result.ok = m.check.ok;
    if (!result.ok)
        result.message = u"备份写入后未通过校验，不能用于恢复：\n%1"_s.arg(
            m.check.problems().mid(0, 20).join(u'\n'));
    result.folder = final_folder;
    result.manifest = std::move(m);
    return result;
}

Check verify(const QString& folder, const Manifest& manifest, bool every_file,
             const QSet<QString>& hash_also, const std::atomic<bool>* cancel,
             const OnProgress& on_progress) {
    Check c;
    c.checked_at = db::now();
    // The objects are found next to the backup folder, so `folder` must lie directly in the root.
    // This holds for the partial folder as well as for the finished one.
    const QString root = QFileInfo(folder).absolutePath();
    const QString db_copy = QDir(folder).filePath(backup_manifest::DB_FILE);
    const QList<FileEntry>& files = manifest.files;
    qint64 bytes = QFileInfo(db_copy).size();
    for (const FileEntry& f : files)
        if (every_file || hash_also.contains(f.path))
            bytes += f.size;
    Reporter report(on_progress, {});
    report.phase(u"正在校验"_s, files.size() + 1, bytes);
    try {
        c.integrity = db::integrity_verdict(db_copy);
        c.fk_errors = foreign_key_errors(db_copy);
    } catch (const std::exception& e) {
        // A database that cannot be opened does not end the check: the exception's text takes the
        // place of the verdict and, not being "ok", makes the backup unusable.
        c.integrity = QString::fromUtf8(e.what());
    }
    if (!manifest.db_sha256.isEmpty()) {
        const backup_files::Outcome h = backup_files::hash_file(db_copy, cancel, {});
        if (h.sha256 != manifest.db_sha256 || QFileInfo(db_copy).size() != manifest.db_size)
            c.damaged.append(backup_manifest::DB_FILE);
    } else {
        c.damaged.append(backup_manifest::DB_FILE);
    }
    report.file_done(QFileInfo(db_copy).size());

    QMutex mutex;
    backup_files::parallel_for(
        files.size(), backup_files::worker_threads(FILE_THREADS), [&](qsizetype i) {
            if (cancelled(cancel))
                return;
            const FileEntry& f = files.at(i);
            const QString object = object_path(root, f.sha256);
            bool good = QFileInfo(object).size() == f.size;
            // The size test costs no reading and comes first; the contents are hashed only for
            // files asked for. With `every_file` unset and an empty `hash_also`, only the database
            // is read in full.
            if (good && (every_file || hash_also.contains(f.path))) {
                const backup_files::Outcome h = backup_files::hash_file(
                    object, cancel, [&report](qint64 n) { report.bytes(n); });
                good = h.sha256 == f.sha256;
            }
            report.file_done();
            // Taken after the hashing, so the workers read in parallel and wait only for the short
            // update of the shared result.
            const QMutexLocker lock(&mutex);
            ++c.files_checked;
            c.bytes_checked += good ? f.size : 0;
            if (!good)
                c.damaged.append(f.path);
        });
    // Workers finish in no fixed order; sorting gives the same report for the same damage.
    c.damaged.sort();

    QSet<QString> stored;
    for (const FileEntry& f : manifest.files)
        stored.insert(f.path);
    QSet<QString> named;
    try {
        named = named_files(db_copy);
    } catch (const std::exception&) {
        // If the rows cannot be read, no file counts as named and every stored file is listed as
        // unnamed, without affecting `ok`.
        named.clear();
    }
    for (const QString& path : named)
        if (!stored.contains(path))
            c.missing.append(path);
    for (const QString& path : stored)
        if (!named.contains(path))
            c.unnamed.append(path);
    c.missing.sort();
    c.unnamed.sort();
    // A row without its file or a file without its row is the clinic's own state, faithfully
    // kept: it is reported, while only damage makes the backup unusable.
    c.ok = c.integrity == u"ok"_s && c.damaged.isEmpty() && !cancelled(cancel);
    return c;
}

// An unreadable manifest still gives an entry, unusable and with the reason in `why`. Its creation
// time stays empty, so it sorts behind all dated backups.
QList<Listed> list(const QString& destination) {
    QList<Listed> listed;
    const QDir root(root_of(destination));
    for (const QFileInfo& fi : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (fi.fileName().startsWith(u'.') || fi.fileName() == u"objects"_s)
            continue;
        Listed b;
        b.folder = fi.absoluteFilePath();
        b.manifest_path = QDir(b.folder).filePath(backup_manifest::FILE_NAME);
        b.name = fi.fileName();
        QString why;
        if (const std::optional<Manifest> m = backup_manifest::read(b.manifest_path, &why)) {
            b.created_at = m->created_at;
            b.bytes = m->db_size + m->file_bytes();
            b.usable = m->check.ok;
            b.why = m->check.ok ? QString() : m->check.problems().value(0);
        } else {
            b.why = why;
        }
        listed.append(b);
    }
    // Creation times are compared as text, which works because they start with year, month and
    // day. previous_files() and thin() both depend on the newest coming first.
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Listed& a, const Listed& b) { return a.created_at > b.created_at; });
    return listed;
}

QStringList thin(const QString& destination, int keep_daily, int keep_monthly) {
    const QString root = root_of(destination);
    QLockFile lock(QDir(root).filePath(u".lock"_s));
    lock.setStaleLockTime(0); // a long backup's lock stays valid while its program lives
    // When the root is locked or does not exist, nothing is thinned and the empty list is the only
    // sign of it.
    if (!lock.tryLock(0))
        return {};
    // What a killed backup left behind.
    const QDir dir(root);
    // Holding the lock means no backup is running here, so each partial folder is a leftover and
    // can go.
    for (const QString& left : dir.entryList({u".partial_*"_s}, QDir::Dirs | QDir::Hidden))
        QDir(dir.filePath(left)).removeRecursively();
    QDir(dir.filePath(u"objects/tmp"_s)).removeRecursively();

    const QList<Listed> all = list(destination);
    QSet<QString> keep;
    QSet<QString> days, months;
    QString newest_day;
    // The newest backup of a day or month claims its slot. With two daily and one monthly slot and
    // backups on days 5, 5, 4 and 3 of a month, both of day 5 stay as the newest day, day 4 takes
    // the second daily slot and day 3 goes. Unusable backups claim no slot.
    for (const Listed& b : all) {
        if (!b.usable)
            continue;
        const QString day = b.created_at.left(10);
        const QString month = b.created_at.left(7);
        // The newest day's backups all stay: the rule thins older days, not today's work.
        if (newest_day.isEmpty())
            newest_day = day;
        bool kept = day == newest_day;
        if (!days.contains(day) && days.size() < keep_daily) {
            days.insert(day);
            kept = true;
        }
        if (!months.contains(month) && months.size() < keep_monthly) {
            months.insert(month);
            kept = true;
        }
        if (kept)
            keep.insert(b.folder);
    }
    QStringList removed;
    QSet<QString> referenced;
    // Once a usable backup exists, unusable ones are removed along with the surplus. Folders go
    // before objects, so an interruption leaves at most unreferenced objects, which the next
    // thinning sweeps up.
    for (const Listed& b : all) {
        if (keep.contains(b.folder)) {
            if (const std::optional<Manifest> m = backup_manifest::read(b.manifest_path, nullptr))
                for (const FileEntry& f : m->files)
                    referenced.insert(f.sha256);
            continue;
        }
        if (keep.isEmpty() && !b.usable)
            continue; // with no verified copy at all, nothing is thinned
        QDir(b.folder).removeRecursively();
        removed.append(b.name);
    }
    // With nothing kept, no hash is referenced and the sweep below would delete every object.
    if (keep.isEmpty())
        return removed;
    QDirIterator it(dir.filePath(u"objects"_s), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // An object stays as long as one kept backup names it, even if the backup that first
        // stored it has just been removed.
        if (!referenced.contains(QFileInfo(path).fileName()))
            QFile::remove(path);
    }
    return removed;
}

// The text says that the checks passed, so it fits only a result with `ok` set. All values go into
// one arg() call, so a "%2" within the folder's path is not taken for a placeholder. A table
// without a count shows as a dash.
QString summary(const Result& r) {
    const Manifest& m = r.manifest;
    const auto count = [&m](const QString& table) {
        for (const auto& [t, n] : m.table_counts)
            if (t == table)
                return QString::number(n);
        return u"—"_s;
    };
    return u"完整备份已写入：\n%1\n\n数据库：%2 患者 / %3 治疗 / %4 影像记录 / %5 同意书\n"
           "文件：%6 个（%7），本次新复制 %8 个（%9）\n"
           "检查：数据库完好，%10 个文件齐全，新写入的文件校验值一致。"_s.arg(
               QDir::toNativeSeparators(r.folder), count(u"patients"_s), count(u"treatments"_s),
               count(u"media"_s), count(u"consents"_s), QString::number(m.files.size()),
               db::human_size(m.file_bytes()), QString::number(r.files_copied),
               db::human_size(r.bytes_copied), QString::number(m.check.files_checked));
}

} // namespace full_backup
