// The manifest of a full backup: what it holds (the database copy, every media and signature
// file with its size, time and SHA-256, the counts of the database's tables), which program
// wrote it and when, and the result of its check. Stored as JSON with a SHA-256 of its own
// content, so that a manifest changed afterwards is recognised.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace backup_manifest {

inline constexpr int FORMAT = 1;
inline const QString FILE_NAME = QStringLiteral("manifest.json");
inline const QString DB_FILE = QStringLiteral("patients.db");

struct FileEntry {
    QString path; // "media/…" or "signatures/…", with "/"
    qint64 size = 0;
    qint64 mtime = 0; // ms since the epoch
    QString sha256;   // lower-case hex
};

struct Check {
    bool ok = false;
    QString checked_at;
    QString integrity;    // first row of integrity_check of the database copy
    qint64 fk_errors = 0; // rows foreign_key_check reports
    qint64 files_checked = 0;
    qint64 bytes_checked = 0;
    QStringList damaged; // files whose bytes no longer match their hash
    QStringList missing; // rows whose file is not in the backup
    QStringList unnamed; // files that no row names
    // Every problem as a line for the user; empty for a clean check.
    QStringList problems() const;
};

struct Manifest {
    int format = FORMAT;
    QString program_version;
    QString created_at; // "YYYY-MM-DD HH:MM:SS"
    QString name;       // the backup's folder name
    qint64 db_size = 0;
    QString db_sha256;
    QList<std::pair<QString, qint64>> table_counts;
    // The audit chain's head in the copy (record count, last hash) and the stored-value
    // reconciliation of the copy at the time of the backup.
    qint64 audit_count = -1;
    QString audit_head;
    bool ledger_ok = true;
    QString ledger_check;
    QList<FileEntry> files;
    Check check;

    qint64 file_bytes() const;
};

QByteArray to_json(const Manifest& manifest);
// The manifest of the JSON text, or nothing with the reason in `why` (not a manifest, or
// changed after it was written).
std::optional<Manifest> from_json(const QByteArray& json, QString* why);
std::optional<Manifest> read(const QString& path, QString* why);

// "1.2.0" > "1.10.0" is false: the versions compare part by part as numbers.
int compare_versions(const QString& a, const QString& b);

} // namespace backup_manifest
