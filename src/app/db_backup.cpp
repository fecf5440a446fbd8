// Backups (online backup API, never a file copy: the live log may hold the latest commits),
// read-only probing of backup files, and restore through a temporary file beside the
// live database so that a failed copy leaves it untouched.
#include "config.h"
#include "db.h"
#include "failures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/SQLiteCpp.h>
#include <filesystem>
#include <sqlite3.h>
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif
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

QString fs_error_text(const std::error_code& ec) {
    return QString::fromLocal8Bit(ec.message());
}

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

// Flushes a written file to the disk; throws Error when the system refuses.
void sync_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        throw Error(file.errorString());
#ifdef Q_OS_WIN
    const bool ok = _commit(file.handle()) == 0;
#else
    const bool ok = ::fsync(file.handle()) == 0;
#endif
    if (!ok)
        throw Error(u"无法写入备份文件：%1"_s.arg(path));
}

// The fast way: with every commit moved from the log into the database file, a read
// transaction on the file alone keeps it from changing (no checkpoint may write into it while
// such a reader lasts), so the file is copied as it is, in large blocks. Returns false and
// copies nothing when the log cannot be emptied first (another connection is busy with it).
bool copy_snapshot(SQLite::Database& live, const QString& path) {
    if (sqlite3_get_autocommit(live.getHandle()) == 0)
        return false;
    {
        // Another connection's reader or writer makes the checkpoint busy: then the general
        // way is taken at once instead of waiting for it.
        sqlite3_busy_timeout(live.getHandle(), 0);
        struct RestoreTimeout {
            sqlite3* handle;
            ~RestoreTimeout() { sqlite3_busy_timeout(handle, db::busy_timeout()); }
        } restore_timeout{live.getHandle()};
        // A checkpoint that fails (a disk error writing the database file) leaves the log as
        // it was; the online backup still reads every commit from it.
        try {
            SQLite::Statement checkpoint(live, "PRAGMA wal_checkpoint(TRUNCATE)");
            if (!checkpoint.executeStep() || checkpoint.getColumn(0).getInt() != 0 ||
                checkpoint.getColumn(1).getInt() > 0)
                return false;
        } catch (const SQLite::Exception&) {
            return false;
        }
    }
    live.exec("BEGIN");
    struct EndRead {
        SQLite::Database& db;
        ~EndRead() { sqlite3_exec(db.getHandle(), "COMMIT", nullptr, nullptr, nullptr); }
    } end_read{live};
    live.exec("SELECT COUNT(*) FROM sqlite_schema");
    // A log that is still empty now held no commit when the read began: the snapshot is the
    // file. Commits after that point go to the log and are not part of this backup.
    const QString wal = config::DB_PATH() + u"-wal"_s;
    if (QFileInfo::exists(wal) && QFileInfo(wal).size() > 0)
        return false;

    // The system's own file copy (in the kernel where it can): a copy through this
    // process's memory takes several times as long.
    std::error_code ec;
    std::filesystem::copy_file(fs_path(config::DB_PATH()), fs_path(path),
                               std::filesystem::copy_options::none, ec);
    if (ec)
        throw Error(fs_error_text(ec));
    return true;
}

// The general way: SQLite's online backup, page by page, which reads the log as well. The
// copy is a new file that nobody reads until it is complete: it needs no journal and no sync
// per page, only the one sync at the end.
void copy_pages(SQLite::Database& live, const QString& path) {
    QFile::remove(path);
    SQLite::Database target(sqlite_path(path), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    target.setBusyTimeout(5000);
    target.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;");
    SQLite::Backup backup(target, live);
    backup.executeStep(-1);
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

QString backup_db(const QString& prefix) {
    const QString stamp = current_time().toString(u"yyyyMMdd_HHmmss"_s);
    const QString stem =
        prefix.isEmpty() ? u"patients_%1"_s.arg(stamp) : u"patients_%1_%2"_s.arg(prefix, stamp);
    if (!QDir().mkpath(config::BACKUP_DIR()))
        throw Error(u"无法创建备份目录：%1"_s.arg(config::BACKUP_DIR()));
    const QString path = unique_backup_path(stem);
    SQLite::Database& live = get_conn();
    try {
        if (!copy_snapshot(live, path))
            copy_pages(live, path);
        sync_file(path);
    } catch (const SQLite::Exception& e) {
        // A failed backup leaves no partial file behind.
        QFile::remove(path);
        const int code = e.getExtendedErrorCode() > 0 ? e.getExtendedErrorCode() : e.getErrorCode();
        throw Error(QString::fromUtf8(e.what()), code > 0 ? code : 0, false);
    } catch (const Error&) {
        QFile::remove(path);
        throw;
    } catch (const std::exception& e) {
        QFile::remove(path);
        throw Error(QString::fromUtf8(e.what()));
    }
    return path;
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
        SQLite::Statement check(*d, "PRAGMA integrity_check");
        const QString verdict =
            check.executeStep() ? QString::fromUtf8(check.getColumn(0).getText()) : u"?"_s;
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
    std::error_code ec;
    std::filesystem::rename(fs_path(src), fs_path(dst), ec);
    return ec ? fs_error_text(ec) : QString();
}

void set_file_renamer(FileRenamer fn) {
    renamer() = std::move(fn);
}

RestoreResult restore_db(const QString& src_path, bool make_backup) {
    const QFileInfo src(src_path);
    if (src_path.isEmpty() || !src.isFile())
        return {false, u"备份文件不存在：%1"_s.arg(src_path), std::nullopt};
    const QString live_path = QFileInfo(config::DB_PATH()).absoluteFilePath();
    if (QDir::cleanPath(src.absoluteFilePath()) == QDir::cleanPath(live_path))
        return {false, u"不能把当前正在使用的数据库当作备份恢复。"_s, std::nullopt};
    const ProbeResult probe = probe_db(src_path);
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

    std::optional<QString> auto_backup;
    if (make_backup) {
        try {
            auto_backup = backup_db();
        } catch (const Error& e) {
            return {false, u"恢复前自动备份失败，已中止：%1"_s.arg(e.user_message()), std::nullopt};
        } catch (const std::exception& e) {
            return {false, u"恢复前自动备份失败，已中止：%1"_s.arg(QString::fromUtf8(e.what())),
                    std::nullopt};
        }
    }

    // Copy into a temporary file beside the live database first: if the copy fails, the
    // live database has not been touched.
    const QString tmp = live_path + u".restore-tmp"_s;
    remove_if_exists(tmp);
    const QString copy_error =
        copier() ? copier()(src.absoluteFilePath(), tmp) : copy_file(src.absoluteFilePath(), tmp);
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
    init_db();
    return {true, u"已从备份恢复"_s, auto_backup};
}

} // namespace db
