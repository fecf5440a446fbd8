// A disk that fails on request: an SQLite VFS over the default one, installed as the default
// while a FaultyDisk lives, so every connection the program opens meanwhile goes through it.
// Faults are switched on and off at any time; with none switched on it only passes calls on.
#pragma once

#include <QString>

namespace test_support {

class FaultyDisk {
public:
    // Faults touch only the files whose name starts with `path` (a database and its side
    // files); an empty path means every file.
    explicit FaultyDisk(const QString& path = {});
    ~FaultyDisk();
    FaultyDisk(const FaultyDisk&) = delete;
    FaultyDisk& operator=(const FaultyDisk&) = delete;

    // Writes, syncs and truncations of database files fail with a disk I/O error (a
    // checkpoint cannot move the log into the file).
    void fail_database_writes(bool on);
    // Writes to write-ahead logs fail with a disk I/O error (a commit cannot be logged).
    void fail_log_writes(bool on);
    // Writes to write-ahead logs fail as on a full disk.
    void fill_disk(bool on);
    // Writes to database files fail as on a full disk (a backup's new file cannot grow).
    void fill_disk_for_databases(bool on);
    // Database files open read-only, as the system does for a write-protected file.
    void protect_database_files(bool on);
    // Write-ahead logs cannot be created, as in a write-protected folder.
    void protect_folder(bool on);
};

} // namespace test_support
