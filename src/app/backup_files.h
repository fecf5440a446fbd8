// The file work of full backups and restores: listing the clinic's files, copying a file while
// hashing it in one read, hashing alone, flushing files and folders to the disk, and running
// such steps on several threads.
#pragma once

#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

namespace backup_files {

struct Found {
    QString path; // relative to the data folder: "media/…" or "signatures/…"
    QString abs;
    qint64 size = 0;
    qint64 mtime = 0; // ms since the epoch
};
// Every regular file below `folder`, named `prefix` + "/" + its path inside the folder.
QList<Found> scan(const QString& folder, const QString& prefix);

// Bytes read so far, reported per block; the work stops when `cancel` becomes true.
using OnBytes = std::function<void(qint64)>;
struct Outcome {
    QString sha256; // lower-case hex; empty after a failure
    QString error;  // why it failed; "" with an empty hash: cancelled
    bool ok() const { return !sha256.isEmpty(); }
};
// Copies `src` to the new file `dst` (created, never overwritten) and hashes what it read;
// `sync` flushes the new file before it is closed. A failed or cancelled copy removes `dst`.
Outcome copy_hashed(const QString& src, const QString& dst, bool sync,
                    const std::atomic<bool>* cancel, const OnBytes& on_bytes);
Outcome hash_file(const QString& path, const std::atomic<bool>* cancel, const OnBytes& on_bytes);

// Flushes a file or a folder's entries to the disk; false when the system refuses.
bool sync_path(const QString& path);
// Free bytes on the file system of `path`, or nothing when unknown.
std::optional<qint64> free_bytes(const QString& path);

// Runs fn(0) … fn(count − 1) on up to `threads` threads (the caller's among them).
void parallel_for(qsizetype count, int threads, const std::function<void(qsizetype)>& fn);
// Threads for file work: the cores there are, at most `cap`.
int worker_threads(int cap);

} // namespace backup_files
