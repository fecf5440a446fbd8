// Full backups of the clinic into a destination outside the data folder (a second disk, a USB
// drive, a share): the database copied through SQLite's online backup and left in
// rollback-journal mode, every media and signature file kept once in a store named by its
// SHA-256 (a later backup copies only new or changed files and refers to the rest), and a
// manifest with the result of the check that follows the writing. A backup folder appears
// under its final name only once it is complete and checked; a failed or cancelled backup
// removes what it wrote. Runs on a worker thread: it opens connections of its own and never
// uses the shared one.
#pragma once

#include "backup_manifest.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

namespace full_backup {

// The folder inside the chosen destination that holds the backups and the file store.
inline const QString ROOT = QStringLiteral("LumerisBackup");
QString root_of(const QString& destination);
QString object_path(const QString& root, const QString& sha256);

// Why `destination` cannot take backups (missing, not a folder, inside the data folder), or
// an empty text.
QString destination_problem(const QString& destination);

struct Progress {
    QString phase;
    qint64 files_done = 0, files_total = 0;
    qint64 bytes_done = 0, bytes_total = 0;
};
using OnProgress = std::function<void(const Progress&)>;

struct Result {
    bool ok = false;
    bool cancelled = false;
    QString message; // why it failed
    QString folder;  // the finished backup's folder
    backup_manifest::Manifest manifest;
    qint64 files_copied = 0;
    qint64 bytes_copied = 0;
};

// Makes a full backup of the clinic of config's data folder. Its folder is
// "patients_full_<YYYYMMDD_HHMMSS>", or "patients_<prefix>_<time>" with a prefix.
Result run(const QString& destination, const QString& prefix, const OnProgress& on_progress,
           const std::atomic<bool>* cancel);

// The check of a backup folder: its database copy (integrity, foreign keys, hash), every file
// present with its size and, for `every_file` or the paths of `hash_also`, its bytes against
// the manifest's hash, and the rows against the files.
backup_manifest::Check verify(const QString& folder, const backup_manifest::Manifest& manifest,
                              bool every_file, const QSet<QString>& hash_also = {},
                              const std::atomic<bool>* cancel = nullptr,
                              const OnProgress& on_progress = {});

struct Listed {
    QString folder;
    QString manifest_path;
    QString name;
    QString created_at;
    bool usable = false;
    QString why; // why not, for an unusable one
    qint64 bytes = 0;
};
// The finished backups of a destination, newest first.
QList<Listed> list(const QString& destination);

// Removes the backups the rule keeps no longer (every verified backup of the newest backup's
// day, and the newest verified backup of each of the last `keep_daily` days and of each of the
// last `keep_monthly` months), failed and unfinished ones, and the stored files no remaining backup
// refers to. Returns the names removed. Does nothing while another backup holds the destination.
QStringList thin(const QString& destination, int keep_daily, int keep_monthly);

// The summary line of a finished backup, for the user.
QString summary(const Result& result);

} // namespace full_backup
