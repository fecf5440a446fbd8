/*
 * Puts a thin layer over SQLite's default VFS that can refuse chosen operations. x_open pairs each
 * opened file with a File header that records its open flags and whether its name matches the
 * target; the IO methods consult that header and the global switches, then forward to the real
 * file. The constructor makes the layer the default VFS and the destructor gives the default back
 * to the real one. Target and switches are shared by the whole process, so two FaultyDisk objects
 * alive together would overwrite each other's settings.
 */
#include "faulty_disk.h"

#include <atomic>
#include <cstring>
#include <sqlite3.h>
#include <string>

namespace test_support {

namespace {

// Atomic, because a test may flip a switch while another thread is using a connection. The first
// four are read on each write, so they also hit files that are already open; g_protect_db counts
// only at open, g_protect_folder at open and when shared memory is mapped.
std::atomic<bool> g_fail_db{false};
std::atomic<bool> g_fail_log{false};
std::atomic<bool> g_full{false};
std::atomic<bool> g_full_db{false};
std::atomic<bool> g_protect_db{false};
std::atomic<bool> g_protect_folder{false};

sqlite3_vfs* g_real = nullptr;
std::string g_target; // faults touch only files whose name starts with this

// File names as the comparison sees them: SQLite hands Windows paths over with backslashes
// (and Windows ignores case), the tests name them with slashes.
std::string comparable(std::string name) {
#ifdef _WIN32
    // Folds ASCII letters only. Both the target and the opened names pass through here, so
    // "C:\Data\A.db" and "c:/data/a.db" compare equal.
    for (char& c : name) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
#endif
    return name;
}

// Our file object; the real VFS's file object follows it in the same allocation.
struct File {
    // Must stay the first member: SQLite only knows a sqlite3_file pointer, and file() casts it
    // back to File.
    sqlite3_file base;
    int flags;
    // Settled at open, so a later change of g_target does not affect a file that is already open.
    bool target;
    // The address just past this header; it is valid because szOsFile asks SQLite for room for
    // both objects.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* file(sqlite3_file* f) {
    return reinterpret_cast<File*>(f);
}
bool is_db(sqlite3_file* f) {
    return file(f)->target && (file(f)->flags & SQLITE_OPEN_MAIN_DB) != 0;
}
bool is_log(sqlite3_file* f) {
    return file(f)->target && (file(f)->flags & SQLITE_OPEN_WAL) != 0;
}

int x_close(sqlite3_file* f) {
    sqlite3_file* r = file(f)->real();
    const int rc = r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
    return rc;
}
int x_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xRead(r, buf, n, off);
}
// A fault returns before the real write, so no bytes reach the disk. With both kinds switched on,
// a database reports the I/O error, a log the full disk.
int x_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
    if (is_db(f) && g_fail_db)
        return SQLITE_IOERR_WRITE;
    if (is_db(f) && g_full_db)
        return SQLITE_FULL;
    if (is_log(f) && g_full)
        return SQLITE_FULL;
    if (is_log(f) && g_fail_log)
        return SQLITE_IOERR_WRITE;
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xWrite(r, buf, n, off);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
    if (is_db(f) && g_fail_db)
        return SQLITE_IOERR_TRUNCATE;
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xTruncate(r, size);
}
int x_sync(sqlite3_file* f, int flags) {
    if (is_db(f) && g_fail_db)
        return SQLITE_IOERR_FSYNC;
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xSync(r, flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xFileSize(r, size);
}
int x_lock(sqlite3_file* f, int level) {
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xLock(r, level);
}
int x_unlock(sqlite3_file* f, int level) {
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xUnlock(r, level);
}
int x_check_reserved(sqlite3_file* f, int* out) {
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xCheckReservedLock(r, out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xFileControl(r, op, arg);
}
int x_sector_size(sqlite3_file* f) {
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xSectorSize(r);
}
int x_device_characteristics(sqlite3_file* f) {
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xDeviceCharacteristics(r);
}
// SQLite asks this of the main database file, so the target test uses the database's name. While
// the folder is protected, the mapping is refused whether or not the shared memory file exists.
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    if (file(f)->target && g_protect_folder)
        return SQLITE_CANTOPEN;
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xShmMap(r, page, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xShmLock(r, offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) {
    sqlite3_file* r = file(f)->real();
    r->pMethods->xShmBarrier(r);
}
int x_shm_unmap(sqlite3_file* f, int del) {
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xShmUnmap(r, del);
}
int x_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
    // Memory-mapped pages would bypass x_write's faults; the pager then reads normally.
    (void)f;
    (void)off;
    (void)n;
    *out = nullptr;
    return SQLITE_OK;
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
    sqlite3_file* r = file(f)->real();
    // xUnfetch exists only from version 3 of the method table, so an older real table must not be
    // asked for it.
    return r->pMethods->iVersion >= 3 ? r->pMethods->xUnfetch(r, off, p) : SQLITE_OK;
}

// Version 3 announces the shared memory and fetch methods to SQLite. The shared memory calls are
// forwarded unchecked, so the real file's table must have them, that is, be version 2 or later.
const sqlite3_io_methods IO_METHODS = {
    3,
    x_close,
    x_read,
    x_write,
    x_truncate,
    x_sync,
    x_file_size,
    x_lock,
    x_unlock,
    x_check_reserved,
    x_file_control,
    x_sector_size,
    x_device_characteristics,
    x_shm_map,
    x_shm_lock,
    x_shm_barrier,
    x_shm_unmap,
    x_fetch,
    x_unfetch,
};

int x_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
    File* ours = file(f);
    // SQLite calls xClose after a failed open if this is set, so it has to be null before the
    // early return below.
    ours->base.pMethods = nullptr;
    ours->flags = flags;
    // A prefix test: target "/t/a.db" also covers "/t/a.db-wal". An empty target matches every
    // named file; a file without a name, as SQLite uses for temporary ones, is never a target.
    ours->target = name && comparable(name).rfind(g_target, 0) == 0;
    int open_flags = flags;
    if ((flags & SQLITE_OPEN_MAIN_DB) && ours->target && g_protect_db &&
        (flags & SQLITE_OPEN_READWRITE)) {
        // What the system does for a write-protected file: it opens, read-only.
        open_flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    }
    // Only creating a log is refused; one that already exists still opens, as it would in a
    // write-protected folder.
    if ((flags & SQLITE_OPEN_WAL) && ours->target && g_protect_folder) {
        int exists = 0;
        g_real->xAccess(g_real, name, SQLITE_ACCESS_EXISTS, &exists);
        if (!exists)
            return SQLITE_CANTOPEN;
    }
    const int rc = g_real->xOpen(g_real, name, ours->real(), open_flags, out_flags);
    // A real open that fails may still leave something to close. Installing our table then makes
    // SQLite call x_close, which passes the close on.
    if (rc == SQLITE_OK || ours->real()->pMethods)
        ours->base.pMethods = &IO_METHODS;
    return rc;
}

// This and the following methods hand on g_real instead of the VFS they were called with, since
// the real methods expect their own object. No switch affects them.
int x_delete(sqlite3_vfs*, const char* name, int sync_dir) {
    return g_real->xDelete(g_real, name, sync_dir);
}
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_real->xAccess(g_real, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g_real->xFullPathname(g_real, name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) {
    return g_real->xDlOpen(g_real, name);
}
void x_dl_error(sqlite3_vfs*, int n, char* out) {
    g_real->xDlError(g_real, n, out);
}
void (*x_dl_sym(sqlite3_vfs*, void* handle, const char* sym))(void) {
    return g_real->xDlSym(g_real, handle, sym);
}
void x_dl_close(sqlite3_vfs*, void* handle) {
    g_real->xDlClose(g_real, handle);
}
int x_randomness(sqlite3_vfs*, int n, char* out) {
    return g_real->xRandomness(g_real, n, out);
}
int x_sleep(sqlite3_vfs*, int us) {
    return g_real->xSleep(g_real, us);
}
int x_current_time(sqlite3_vfs*, double* out) {
    return g_real->xCurrentTime(g_real, out);
}
int x_get_last_error(sqlite3_vfs*, int n, char* out) {
    return g_real->xGetLastError(g_real, n, out);
}
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
    return g_real->xCurrentTimeInt64(g_real, out);
}

// Kept for the life of the process: a connection opened through it may outlive the
// FaultyDisk that installed it.
sqlite3_vfs g_vfs;

} // namespace

FaultyDisk::FaultyDisk(const QString& path) {
    g_target = comparable(path.toStdString());
    // Done once per process. A second lookup while this layer is the default would find g_vfs
    // itself, and forwarding would then call itself without end.
    if (!g_real) {
        g_real = sqlite3_vfs_find(nullptr);
        std::memset(&g_vfs, 0, sizeof g_vfs);
        g_vfs.iVersion = 2;
        // SQLite allocates this many bytes per file: our header followed by the real VFS's own
        // object.
        g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_real->szOsFile;
        g_vfs.mxPathname = g_real->mxPathname;
        g_vfs.zName = "faulty-disk";
        g_vfs.xOpen = x_open;
        g_vfs.xDelete = x_delete;
        g_vfs.xAccess = x_access;
        g_vfs.xFullPathname = x_full_pathname;
        g_vfs.xDlOpen = x_dl_open;
        g_vfs.xDlError = x_dl_error;
        g_vfs.xDlSym = x_dl_sym;
        g_vfs.xDlClose = x_dl_close;
        g_vfs.xRandomness = x_randomness;
        g_vfs.xSleep = x_sleep;
        g_vfs.xCurrentTime = x_current_time;
        g_vfs.xGetLastError = x_get_last_error;
        g_vfs.xCurrentTimeInt64 = x_current_time_int64;
    }
    sqlite3_vfs_register(&g_vfs, 1);
}

FaultyDisk::~FaultyDisk() {
    // Connections opened through g_vfs keep using it after this, so the switches must be cleared
    // for them to work normally again. g_vfs itself stays registered, just no longer as the
    // default.
    g_fail_db = g_fail_log = g_full = g_full_db = g_protect_db = g_protect_folder = false;
    sqlite3_vfs_register(g_real, 1);
}

void FaultyDisk::fail_database_writes(bool on) {
    g_fail_db = on;
}
void FaultyDisk::fail_log_writes(bool on) {
    g_fail_log = on;
}
void FaultyDisk::fill_disk(bool on) {
    g_full = on;
}
void FaultyDisk::fill_disk_for_databases(bool on) {
    g_full_db = on;
}
// Takes effect at the next open; a connection that already has the file open keeps its write
// access.
void FaultyDisk::protect_database_files(bool on) {
    g_protect_db = on;
}
void FaultyDisk::protect_folder(bool on) {
    g_protect_folder = on;
}

} // namespace test_support
