/*
 * Replaces the clinic's database, media and signature folders with those of a full backup, in two
 * phases. stage() copies everything into a folder inside the data folder, comparing each copy with
 * the manifest's hash, while the live data stays untouched. swap_in() then exchanges the parts by
 * renames, and a journal file on disk marks the swap as decided. recover() reads that mark at the
 * next start: with the journal present it completes the swap, without it it clears the leftovers.
 */
#include "full_restore.h"

#include "backup_files.h"
#include "backup_manifest.h"
#include "config.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QSet>

namespace full_restore {

using namespace Qt::Literals::StringLiterals;
using backup_manifest::FileEntry;
using backup_manifest::Manifest;

namespace {

QString data_path(const QString& name) {
    return QDir(config::DATA_DIR()).filePath(name);
}
QString stage_dir() {
    return data_path(u".restore_stage"_s);
}
QString old_dir() {
    return data_path(u".restore_old"_s);
}
QString journal_path() {
    return data_path(u".restore_journal"_s);
}

// The three parts of a clinic, by their names inside the data folder.
QStringList parts() {
    // The order matters: copy_into_stage() takes the first two as folders and index 2 as the
    // database file.
    return {QFileInfo(config::MEDIA_DIR()).fileName(), QFileInfo(config::SIGN_DIR()).fileName(),
            QFileInfo(config::DB_PATH()).fileName()};
}

bool exists(const QString& path) {
    return QFileInfo::exists(path);
}

void remove_any(const QString& path) {
    if (QFileInfo(path).isDir())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// Moves what is staged into place; each step can be repeated after a kill at any point.
bool roll_forward() {
    QDir().mkpath(old_dir());
    for (const QString& part : parts()) {
        const QString staged = QDir(stage_dir()).filePath(part);
        const QString live = data_path(part);
        const QString old = QDir(old_dir()).filePath(part);
        // Nothing staged under this name means an earlier run already moved the part, so a repeat
        // leaves it alone.
        if (!exists(staged))
            continue;
        // Example: a kill after live went to `old` but before staged took its place. If the next
        // start has created an empty live folder, all three exist; the empty one goes and the
        // staged one moves in.
        if (exists(live)) {
            if (exists(old))
                remove_any(live); // recreated empty at start: the original is kept in `old`
            else if (!QDir().rename(live, old))
                return false;
        }
        if (!QDir().rename(staged, live))
            return false;
    }
    backup_files::sync_path(config::DATA_DIR());
    return true;
}

// The journal goes first: a kill after that leaves only folders that recover() deletes.
void finish() {
    QFile::remove(journal_path());
    backup_files::sync_path(config::DATA_DIR());
    QDir(old_dir()).removeRecursively();
    QDir(stage_dir()).removeRecursively();
}

// Two levels up: for D:/LumerisBackup/patients_full_20250102_030405/<manifest> this gives
// D:/LumerisBackup, where the shared file store lies.
QString object_root(const QString& manifest_path) {
    return QFileInfo(QFileInfo(manifest_path).absolutePath()).absolutePath();
}

std::optional<Manifest> usable_manifest(const QString& manifest_path, QString* why) {
    std::optional<Manifest> m = backup_manifest::read(manifest_path, why);
    if (!m)
        return std::nullopt;
    if (backup_manifest::compare_versions(m->program_version, config::APP_VERSION) > 0) {
        *why =
            u"该备份由较新版本的程序（v%1）写入，当前程序（v%2）不能恢复它，请先升级程序。"_s.arg(
                m->program_version, config::APP_VERSION);
        return std::nullopt;
    }
    if (!m->check.ok) {
        *why = u"该完整备份写入后未通过校验：%1"_s.arg(m->check.problems().value(0));
        return std::nullopt;
    }
    return m;
}

// Returns the error text, or an empty text both on success and when cancelled between files, so
// the caller has to look at the cancel flag as well.
QString copy_into_stage(const QString& manifest_path, const Manifest& m,
                        const full_backup::OnProgress& on_progress,
                        const std::atomic<bool>* cancel) {
    const QString root = object_root(manifest_path);
    const QString stage = stage_dir();
    // Leftovers of an earlier attempt would otherwise be swapped in along with this backup's
    // files.
    QDir(stage).removeRecursively();
    // Both folders are created even if the backup has no files for them; roll_forward() would skip
    // a missing one and keep the old live folder.
    for (const QString& part : parts().mid(0, 2))
        if (!QDir().mkpath(QDir(stage).filePath(part)))
            return u"无法在数据目录中准备恢复：%1"_s.arg(stage);
    full_backup::Progress p{u"正在复制备份"_s, 0, m.files.size() + 1, 0,
                            m.db_size + m.file_bytes()};
    QMutex mutex;
    // Shared by the parallel copies: the lock protects the totals and lets on_progress run for one
    // of them at a time.
    const auto bytes = [&](qint64 n) {
        const QMutexLocker lock(&mutex);
        p.bytes_done += n;
        if (on_progress)
            on_progress(p);
    };
    const QString db_src =
        QDir(QFileInfo(manifest_path).absolutePath()).filePath(backup_manifest::DB_FILE);
    const backup_files::Outcome db_copy =
        backup_files::copy_hashed(db_src, QDir(stage).filePath(parts().at(2)), true, cancel, bytes);
    if (!db_copy.ok())
        return db_copy.error;
    if (db_copy.sha256 != m.db_sha256)
        return u"备份中的数据库副本已损坏（与清单记录的校验值不符）。"_s;

    QString error;
    std::atomic<bool> stop{false};
    backup_files::parallel_for(m.files.size(), backup_files::worker_threads(4), [&](qsizetype i) {
        // After the first failure or a cancel, files not yet begun are skipped; only the first
        // error is reported.
        if (stop || (cancel && *cancel))
            return;
        const FileEntry& f = m.files.at(i);
        const QString target = QDir(stage).filePath(f.path);
        QDir().mkpath(QFileInfo(target).path());
        const backup_files::Outcome out = backup_files::copy_hashed(
            full_backup::object_path(root, f.sha256), target, true, cancel, bytes);
        QString why = out.error;
        if (out.ok() && out.sha256 != f.sha256)
            why = u"备份中的文件已损坏（与清单记录的校验值不符）：%1"_s.arg(f.path);
        if (out.ok() && why.isEmpty()) {
            QFile file(target);
            if (file.open(QIODevice::ReadWrite))
                file.setFileTime(QDateTime::fromMSecsSinceEpoch(f.mtime),
                                 QFileDevice::FileModificationTime);
        }
        // Taken only after the copy, because copy_hashed() calls `bytes`, which locks the same
        // non-recursive mutex.
        const QMutexLocker lock(&mutex);
        ++p.files_done;
        if (!why.isEmpty() && error.isEmpty()) {
            error = why;
            stop = true;
        }
    });
    if (!error.isEmpty())
        return error;
    if (cancel && *cancel)
        return {};
    // Gathers each folder that received an entry, so the names reach the disk before the swap is
    // decided. For a/b/1.jpg it adds a/b and a; a following a/b/2.jpg stops at once.
    QSet<QString> folders{stage};
    for (const FileEntry& f : m.files)
        for (QString dir = QFileInfo(QDir(stage).filePath(f.path)).absolutePath();
             dir.startsWith(stage) && !folders.contains(dir); dir = QFileInfo(dir).absolutePath())
            folders.insert(dir);
    for (const QString& folder : folders)
        if (!backup_files::sync_path(folder))
            return u"无法把恢复的文件写入磁盘。"_s;
    return {};
}

} // namespace

bool is_manifest(const QString& path) {
    return QFileInfo(path).fileName().compare(backup_manifest::FILE_NAME, Qt::CaseInsensitive) == 0;
}

// A quick check by sizes, without hashing; stage() compares the hashes. QFileInfo gives size 0 for
// a missing file, so one recorded with 5000 bytes fails the same test as a truncated one.
db::ProbeResult probe(const QString& manifest_path) {
    QString why;
    const std::optional<Manifest> m = usable_manifest(manifest_path, &why);
    if (!m)
        return {false, why, std::nullopt};
    const QString root = object_root(manifest_path);
    for (const FileEntry& f : m->files)
        if (QFileInfo(full_backup::object_path(root, f.sha256)).size() != f.size)
            return {false, u"完整备份缺少文件：%1"_s.arg(f.path), std::nullopt};
    const QString db_copy =
        QDir(QFileInfo(manifest_path).absolutePath()).filePath(backup_manifest::DB_FILE);
    if (QFileInfo(db_copy).size() != m->db_size)
        return {false, u"完整备份中的数据库副本缺失或大小不符。"_s, std::nullopt};
    return db::probe_db(db_copy);
}

// An empty safety_destination skips the backup of the current data. Otherwise that backup must
// succeed before anything is staged, and its folder is reported even if the staging then fails.
Staged stage(const QString& manifest_path, const QString& safety_destination,
             const full_backup::OnProgress& on_progress, const std::atomic<bool>* cancel) {
    QString why;
    const std::optional<Manifest> m = usable_manifest(manifest_path, &why);
    if (!m)
        return {false, false, why, {}};
    Staged staged;
    if (!safety_destination.isEmpty()) {
        const full_backup::Result safety =
            full_backup::run(safety_destination, u"before_restore"_s, on_progress, cancel);
        if (safety.cancelled)
            return {false, true, {}, {}};
        if (!safety.ok)
            return {false, false, u"恢复前自动备份失败，已中止：%1"_s.arg(safety.message), {}};
        staged.safety_folder = safety.folder;
    }
    const QString error = copy_into_stage(manifest_path, *m, on_progress, cancel);
    // A cancel that arrives after the last file still discards the stage. With an error text the
    // result counts as failed, not cancelled.
    if (!error.isEmpty() || (cancel && *cancel)) {
        discard_stage();
        staged.cancelled = error.isEmpty();
        staged.message = error;
        return staged;
    }
    staged.ok = true;
    return staged;
}

// Needs a stage() that returned ok, since only the folder's existence is tested here. Returns an
// empty text on success.
QString swap_in() {
    if (!exists(stage_dir()))
        return u"没有已准备好的恢复数据。"_s;
    QString refusal;
    try {
        // The connection must be closed before the renames, or it would go on using the old file.
        refusal = db::release_conn();
    } catch (const db::Error& e) {
        refusal = u"无法打开当前数据库，恢复已取消：%1"_s.arg(e.user_message());
    }
    if (!refusal.isEmpty()) {
        discard_stage();
        return refusal;
    }
    // SQLite finds these by the database's name and would take the old ones as belonging to the
    // restored file.
    for (const QString& side : {u"-wal"_s, u"-shm"_s})
        QFile::remove(config::DB_PATH() + side);
    // Only the journal's existence counts, not its text. It must be on disk before the first
    // rename, so that a kill midway is recognised.
    QSaveFile journal(journal_path());
    if (!journal.open(QIODevice::WriteOnly) || journal.write("swap\n") < 0 || !journal.commit() ||
        !backup_files::sync_path(config::DATA_DIR())) {
        discard_stage();
        return u"无法写入恢复记录：%1"_s.arg(journal.errorString());
    }
    // From here on the restore is decided: a failure or a kill is finished at the next start.
    if (!roll_forward())
        return u"恢复未能全部完成，下次启动程序时会自动完成。"_s;
    finish();
    db::init_db();
    return {};
}

// Only for a swap not yet decided: after an incomplete roll_forward() the stage holds the parts
// still to be moved.
void discard_stage() {
    QDir(stage_dir()).removeRecursively();
}

// Must not run between stage() and swap_in(), as without a journal it deletes the prepared stage.
// If roll_forward() fails, the journal stays and the next call tries again.
void recover() {
    if (exists(journal_path())) {
        if (roll_forward())
            finish();
        return;
    }
    QDir(stage_dir()).removeRecursively();
    QDir(old_dir()).removeRecursively();
}

} // namespace full_restore
