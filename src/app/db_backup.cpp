// Backups (online backup API, never a file copy: the live log may hold the latest commits),
// read-only probing of backup files, and restore through a temporary file beside the
// live database so that a failed copy leaves it untouched.
#include "config.h"
#include "db.h"
#include "db_probe.h"
#include "failures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUrl>
#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/SQLiteCpp.h>
#include <filesystem>
#include <future>
#include <sqlite3.h>
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

namespace db {

using namespace Qt::Literals::StringLiterals;

namespace {

// SQLite takes file names as UTF-8 on every platform (on Windows the local 8-bit form would
// garble a Chinese folder name), as the shared connection opens DB_PATH.
std::string sqlite_path(const QString& path) {
    return path.toStdString();
}

std::filesystem::path fs_path(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdU16String());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// A full disk and a disk error get the plain answers database failures get; anything else
// the system's text.
QString fs_error_text(const std::error_code& ec) {
    if (ec == std::errc::no_space_on_device || ec == std::errc::file_too_large)
        return Error(QString(), SQLITE_FULL, false).user_message();
    if (ec == std::errc::io_error)
        return Error(QString(), SQLITE_IOERR, false).user_message();
    return QString::fromLocal8Bit(ec.message());
}

// A backup or restore copy still being written; removed at the next start if a kill or a
// power cut stopped it.
const QString PARTIAL_SUFFIX = u".partial"_s;
const QString RESTORE_TMP_SUFFIX = u".restore-tmp"_s;

QString unique_backup_path(const QString& stem) {
    const QDir dir(config::BACKUP_DIR());
    QString path = dir.filePath(stem + u".db"_s);
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = dir.filePath(u"%1_%2.db"_s.arg(stem, QString::number(n)));
    return path;
}

QString probe_uri(const QString& path) {
    const QString absolute = QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath());
    QString uri = QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded);
    return uri + u"?mode=ro&immutable=1"_s;
}

// Flushes a written file to the disk; throws Error when the system refuses. Never used on the
// live database: closing a second descriptor of it would drop this process's locks on it.
void sync_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        throw Error(file.errorString());
#ifdef Q_OS_WIN
    const bool ok = _commit(file.handle()) == 0;
#else
    const bool ok = ::fsync(file.handle()) == 0;
#endif
    if (!ok) {
        const std::error_code ec(errno, std::generic_category());
        const int code = ec == std::errc::no_space_on_device ? SQLITE_FULL : SQLITE_IOERR;
        throw Error(fs_error_text(ec), code, false);
    }
}

// Makes a rename inside `folder` survive a power cut. Windows has no folder flush: there the
// rename itself is written through (rename_file).
void sync_folder(const QString& folder) {
#ifdef Q_OS_WIN
    Q_UNUSED(folder);
#else
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw Error(u"无法写入文件夹：%1"_s.arg(folder));
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    if (!ok)
        throw Error(u"无法写入文件夹：%1"_s.arg(folder));
#endif
}

// Two names of one file (a link, or the same path written differently)? Compares the files,
// not the texts, without opening either.
bool same_file(const QString& a, const QString& b) {
    std::error_code ec;
    return std::filesystem::equivalent(fs_path(a), fs_path(b), ec) && !ec;
}

bool is_live_database(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath()) ==
               QDir::cleanPath(QFileInfo(config::DB_PATH()).absoluteFilePath()) ||
           same_file(path, config::DB_PATH());
}

FileCopier& copier() {
    static FileCopier fn;
    return fn;
}

FileRenamer& renamer() {
    static FileRenamer fn;
    return fn;
}

void remove_if_exists(const QString& path) {
    if (QFileInfo::exists(path))
        QFile::remove(path);
}

} // namespace

// ---------------------------------------------------------------- backup

// SQLite's online backup, which reads the log as well, all pages in one step. The live file
// is only ever read through SQLite: on POSIX, closing any other descriptor of it would drop
// every lock this process holds, and another program would then take itself for the last
// connection and delete the log still in use here. The copy is a new file that nobody reads
// until it is complete: it needs no journal and no sync per page, only the one sync after.
// The copy is then switched to rollback-journal mode, so that it opens from read-only media
// with any SQLite tool (the pages carry the live file's write-ahead-log mark).
void copy_pages(SQLite::Database& live, const QString& path) {
    QFile::remove(path);
    {
        SQLite::Database target(sqlite_path(path), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        target.setBusyTimeout(5000);
        target.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;");
        // The live file's pages are read mapped for the copy, not copied through the cache
        // first; the connection reads as before afterwards.
        const std::int64_t mapped = live.execAndGet("PRAGMA mmap_size").getInt64();
        live.exec("PRAGMA mmap_size = 1073741824");
        const auto unmap = qScopeGuard([&live, mapped] {
            failures::swallow("a connection left mapped reads the same pages",
                              [&] { live.exec("PRAGMA mmap_size = " + std::to_string(mapped)); });
        });
        SQLite::Backup backup(target, live);
        backup.executeStep(-1);
    }
    SQLite::Database target(sqlite_path(path), SQLite::OPEN_READWRITE);
    target.exec("PRAGMA journal_mode = DELETE");
}

QString backup_db(const QString& prefix) {
    const QString stamp = current_time().toString(u"yyyyMMdd_HHmmss"_s);
    const QString stem =
        prefix.isEmpty() ? u"patients_%1"_s.arg(stamp) : u"patients_%1_%2"_s.arg(prefix, stamp);
    if (!QDir().mkpath(config::BACKUP_DIR()))
        throw Error(u"无法创建备份目录：%1"_s.arg(config::BACKUP_DIR()));
    const QString path = unique_backup_path(stem);
    // Written under a name the backup list ignores and renamed once complete and synced: a
    // backup cut short by a kill or a power cut never looks like a good one.
    const QString partial = path + PARTIAL_SUFFIX;
    SQLite::Database& live = get_conn();
    try {
        copy_pages(live, partial);
        sync_file(partial);
        const QString rename_error = rename_file(partial, path);
        if (!rename_error.isEmpty())
            throw Error(rename_error);
        sync_folder(config::BACKUP_DIR());
    } catch (const SQLite::Exception& e) {
        // A failed backup leaves no partial file behind.
        QFile::remove(partial);
        const int code = e.getExtendedErrorCode() > 0 ? e.getExtendedErrorCode() : e.getErrorCode();
        throw Error(QString::fromUtf8(e.what()), code > 0 ? code : 0, false);
    } catch (const Error&) {
        QFile::remove(partial);
        throw;
    } catch (const std::exception& e) {
        QFile::remove(partial);
        throw Error(QString::fromUtf8(e.what()));
    }
    return path;
}

void remove_unfinished_copies() {
    QDir backups(config::BACKUP_DIR());
    if (backups.exists()) {
        for (const QString& name : backups.entryList({u"*"_s + PARTIAL_SUFFIX}, QDir::Files))
            backups.remove(name);
    }
    remove_if_exists(config::DB_PATH() + RESTORE_TMP_SUFFIX);
}

QString human_size(qint64 n) {
    double size = static_cast<double>(n < 0 ? 0 : n);
    const char* const units[] = {"B", "KB", "MB", "GB"};
    for (int i = 0; i < 4; ++i) {
        if (size < 1024.0 || i == 3) {
            if (i == 0)
                return u"%1 B"_s.arg(static_cast<qint64>(size));
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.1f %s", size, units[i]);
            return QString::fromLatin1(buf);
        }
        size /= 1024.0;
    }
    return {};
}

QList<BackupRecord> list_backups() {
    QList<BackupRecord> list;
    const QDir dir(config::BACKUP_DIR());
    if (!dir.exists())
        return list;
    for (const QFileInfo& fi : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!fi.fileName().endsWith(u".db"_s, Qt::CaseInsensitive) || !fi.isFile())
            continue;
        const QDateTime mtime = fi.lastModified();
        if (!mtime.isValid())
            continue;
        BackupRecord r;
        r.path = fi.absoluteFilePath();
        r.name = fi.fileName();
        r.size = fi.size();
        r.size_text = human_size(r.size);
        r.ts = mtime.toMSecsSinceEpoch();
        r.mtime = mtime.toString(u"yyyy-MM-dd HH:mm:ss"_s);
        list.append(r);
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const BackupRecord& a, const BackupRecord& b) { return a.ts > b.ts; });
    return list;
}

// ---------------------------------------------------------------- probe

ProbeResult probe_db(const QString& path) {
    // Read as immutable, without locks: only ever a file that no connection writes.
    if (is_live_database(path))
        return {false, u"不能把当前正在使用的数据库当作备份恢复。"_s, std::nullopt};
    std::unique_ptr<SQLite::Database> d;
    try {
        d = std::make_unique<SQLite::Database>(probe_uri(path).toStdString(),
                                               SQLite::OPEN_READONLY | SQLite::OPEN_URI);
        d->setBusyTimeout(5000);
    } catch (const std::exception& e) {
        return {false, u"无法打开备份文件：%1"_s.arg(QString::fromUtf8(e.what())), std::nullopt};
    }
    const auto count = [&d](const char* table) -> qint64 {
        try {
            SQLite::Statement st(*d, std::string("SELECT COUNT(*) FROM ") + table);
            return st.executeStep() ? st.getColumn(0).getInt64() : -1;
        } catch (const std::exception&) {
            return -1;
        }
    };
    try {
        const QString verdict = integrity_verdict(path);
        if (verdict != u"ok"_s)
            return {false, u"备份文件已损坏（integrity_check = %1）"_s.arg(verdict), std::nullopt};
        SQLite::Statement tables(
            *d, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'patients'");
        const bool has_patients = tables.executeStep() && tables.getColumn(0).getInt64() > 0;
        if (!has_patients)
            return {false, u"该文件不是本系统的数据库备份。"_s, std::nullopt};
    } catch (const std::exception& e) {
        return {false, u"该文件不是有效的 SQLite 数据库（%1）"_s.arg(QString::fromUtf8(e.what())),
                std::nullopt};
    }
    ProbeInfo info;
    info.patients = count("patients");
    info.visits = count("visits");
    info.treatments = count("treatments");
    info.media = count("media");
    info.followups = count("followups");
    info.consents = count("consents");
    info.users = count("users");
    try {
        SQLite::Statement st(*d, "SELECT created_at FROM audit_logs ORDER BY id DESC LIMIT 1");
        if (st.executeStep() && !st.getColumn(0).isNull())
            info.last_audit = QString::fromUtf8(st.getColumn(0).getText());
    } catch (const std::exception&) {
        info.last_audit.clear();
    }
    info.audit_count = count("audit_logs");
    try {
        SQLite::Statement st(*d, "SELECT hash FROM audit_logs ORDER BY id DESC LIMIT 1");
        if (st.executeStep() && !st.getColumn(0).isNull())
            info.audit_head = QString::fromUtf8(st.getColumn(0).getText());
    } catch (const std::exception&) {
        info.audit_head.clear(); // a trail from before the chain
    }
    return {true, QString(), info};
}

// ---------------------------------------------------------------- restore

QString copy_file(const QString& src, const QString& dst) {
    std::error_code ec;
    std::filesystem::copy_file(fs_path(src), fs_path(dst),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        return fs_error_text(ec);
    // Keep the source's modification time and permission bits.
    const auto mtime = std::filesystem::last_write_time(fs_path(src), ec);
    if (!ec)
        std::filesystem::last_write_time(fs_path(dst), mtime, ec);
    ec.clear();
    const auto perms = std::filesystem::status(fs_path(src), ec).permissions();
    if (!ec)
        std::filesystem::permissions(fs_path(dst), perms, ec);
    return {};
}

void set_file_copier(FileCopier fn) {
    copier() = std::move(fn);
}

QString rename_file(const QString& src, const QString& dst) {
#ifdef Q_OS_WIN
    // Written through: returns once the new name is on the disk (no folder flush there).
    const std::wstring from = src.toStdWString();
    const std::wstring to = dst.toStdWString();
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return QString::fromLocal8Bit(
            std::system_category().message(static_cast<int>(GetLastError())));
    return {};
#else
    std::error_code ec;
    std::filesystem::rename(fs_path(src), fs_path(dst), ec);
    return ec ? fs_error_text(ec) : QString();
#endif
}

void set_file_renamer(FileRenamer fn) {
    renamer() = std::move(fn);
}

RestoreResult restore_db(const QString& src_path, bool make_backup,
                         const std::optional<ProbeStamp>& known) {
    const QFileInfo src(src_path);
    if (src_path.isEmpty() || !src.isFile())
        return {false, u"备份文件不存在：%1"_s.arg(src_path), std::nullopt};
    const QString live_path = QFileInfo(config::DB_PATH()).absoluteFilePath();
    // Also through a link: the copy below would open the live file behind SQLite.
    if (is_live_database(src.absoluteFilePath()))
        return {false, u"不能把当前正在使用的数据库当作备份恢复。"_s, std::nullopt};
    const ProbeResult probe = fresh_probe(src_path, known);
    if (!probe.ok)
        return {false, probe.message, std::nullopt};

    // A log lying beside a copied-in database is merged into it before it is copied.
    const QFileInfo wal(src.absoluteFilePath() + u"-wal"_s);
    if (wal.exists() && wal.size() > 0) {
        failures::swallow("the copy below still takes the main file as it is", [&] {
            SQLite::Database d(sqlite_path(src.absoluteFilePath()), SQLite::OPEN_READWRITE);
            d.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        });
    }

    // Copy into a temporary file beside the live database first: if the copy fails, the
    // live database has not been touched. The copy runs beside the automatic backup: one
    // reads the chosen file, the other the live database through SQLite, and each waits for
    // its own flush to the disk.
    const QString tmp = live_path + RESTORE_TMP_SUFFIX;
    remove_if_exists(tmp);
    std::future<QString> copied = std::async(std::launch::async, [&src, &tmp] {
        QString error = copier() ? copier()(src.absoluteFilePath(), tmp)
                                 : copy_file(src.absoluteFilePath(), tmp);
        // On the disk before it takes the live name: a power cut after the rename must not
        // leave a database file whose pages never reached the disk.
        if (error.isEmpty()) {
            try {
                sync_file(tmp);
            } catch (const Error& e) {
                error = e.message();
            }
        }
        return error;
    });
    const auto copy_result = [&copied] {
        try {
            return copied.get();
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    };

    std::optional<QString> auto_backup;
    if (make_backup) {
        std::optional<QString> refused;
        try {
            auto_backup = backup_db(u"before_restore"_s);
        } catch (const Error& e) {
            refused = e.user_message();
        } catch (const std::exception& e) {
            refused = QString::fromUtf8(e.what());
        }
        if (refused) {
            copy_result();
            remove_if_exists(tmp);
            return {false, u"恢复前自动备份失败，已中止：%1"_s.arg(*refused), std::nullopt};
        }
    }

    const QString copy_error = copy_result();
    if (!copy_error.isEmpty()) {
        remove_if_exists(tmp);
        return {false, u"写入数据库失败：%1"_s.arg(copy_error), auto_backup};
    }

    // The log may hold commits that are nowhere else, and another window may still be
    // writing: the side files go only once the file alone is complete and nobody holds it.
    QString refusal;
    try {
        refusal = release_conn();
    } catch (const Error& e) {
        refusal = u"无法打开当前数据库，恢复已取消：%1"_s.arg(e.user_message());
    }
    if (!refusal.isEmpty()) {
        remove_if_exists(tmp);
        return {false, refusal, auto_backup};
    }
    remove_if_exists(live_path + u"-shm"_s);
    const QString rename_error =
        renamer() ? renamer()(tmp, live_path) : rename_file(tmp, live_path);
    if (!rename_error.isEmpty()) {
        remove_if_exists(tmp);
        return {false, u"写入数据库失败：%1"_s.arg(rename_error), auto_backup};
    }
    failures::swallow("the swap is done; only the folder's flush of its new name failed",
                      [&] { sync_folder(QFileInfo(live_path).absolutePath()); });
    init_db();
    return {true, u"已从备份恢复"_s, auto_backup};
}

} // namespace db
