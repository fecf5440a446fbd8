// The clinic database: the one shared connection, the schema, the query operations, the
// clock behind every date and timestamp, password hashing, initialisation with migrations
// and seeds, and backup / probe / restore.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
}

namespace db {

// A database failure; what() is UTF-8, message() the same text as QString.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message);
    // `code` is SQLite's extended result code; `at_commit` tells that the failing statement
    // was the one that commits (a COMMIT, or a write outside a transaction).
    Error(const QString& message, int code, bool at_commit);
    QString message() const { return QString::fromUtf8(what()); }
    int code() const { return m_code; } // 0 when the failure did not come from SQLite
    bool at_commit() const { return m_at_commit; }
    // What the user is told. A database held by another program, a full disk and a disk
    // error get plain answers (a commit that failed on a disk error may still be replayed
    // from the log at the next start, so its outcome is uncertain); anything else its text.
    QString user_message() const;

private:
    int m_code = 0;
    bool m_at_commit = false;
};

// One result row. Keeps the statement's column order and each value's storage class:
// NULL is a null QVariant, INTEGER qint64, REAL double, TEXT QString, BLOB QByteArray.
class Row {
public:
    Row() = default;
    // A row of a query: every row of one statement shares the one list of column names.
    Row(const QStringList& columns, QVariantList values)
        : m_columns(columns)
        , m_values(std::move(values)) {}

    void append(const QString& column, const QVariant& value);

    int size() const { return static_cast<int>(m_columns.size()); }
    const QStringList& columns() const { return m_columns; }
    const QVariantList& values() const { return m_values; }
    bool contains(const QString& column) const { return m_columns.contains(column); }
    // The value of a column; a null QVariant for an unknown column.
    QVariant value(const QString& column) const;
    // The position of a column, -1 when the row has none.
    int index_of(const QString& column) const { return int(m_columns.indexOf(column)); }
    QVariant operator[](const QString& column) const { return value(column); }
    // Display text following the stored type: REAL 1340.0 -> "1340.0", NULL -> "".
    QString text(const QString& column) const;
    qint64 integer(const QString& column, qint64 fallback = 0) const;
    double real(const QString& column, double fallback = 0.0) const;
    bool is_null(const QString& column) const { return value(column).isNull(); }
    void set(const QString& column, const QVariant& value);
    void remove(const QString& column);

private:
    QStringList m_columns;
    QVariantList m_values;
};

using Rows = QList<Row>;
using Args = QVariantList;
// Ordered (column, value) pairs; keys are checked against the table before use.
using FieldMap = QList<std::pair<QString, QVariant>>;

// Display text of a stored value (see Row::text).
QString value_text(const QVariant& value);

// ---- clock ----
QDateTime current_time();
QString now();   // "YYYY-MM-DD HH:MM:SS", local time
QString today(); // "YYYY-MM-DD"
// Tests and tools replace the clock; reset_clock() returns to the system clock.
void set_clock(std::function<QDateTime()> clock);
void set_fixed_time(const QDateTime& time);
void reset_clock();

// ---- connection and queries ----
// Opens the shared connection on first use. A database that cannot be written (a read-only
// file or folder) is refused with db::Error naming the data folder, so no session starts in
// which every save fails.
SQLite::Database& get_conn();
bool conn_open();
// How long a statement waits for another connection's write lock before SQLITE_BUSY;
// 5000 ms unless a test shortens it. Applies to the open and every later connection.
void set_busy_timeout(int ms);
int busy_timeout();
Rows query(const QString& sql, const Args& args = {});
std::optional<Row> query_one(const QString& sql, const Args& args = {});
// Runs one statement and commits it (unless inside a Transaction); returns the new row id
// for an INSERT.
std::optional<qint64> execute(const QString& sql, const Args& args = {});
// "?, ?, ?": the bound-parameter marks of an IN list of `count` values.
QString placeholders(qsizetype count);

// Rows as plain value lists in the statement's column order, without names: the form the
// report writers take, read without any per-row bookkeeping of column names.
using Table = QList<QVariantList>;
Table query_table(const QString& sql, const Args& args = {});
// The rows of several statements (sql, bound values) joined in the order given, the
// statements read side by side as read_side_by_side runs its tasks: one long ordered read
// split into ranges of its order key.
Table query_tables(const std::vector<std::pair<QString, Args>>& parts);
// One value of a row as it is read, without a copy: the storage class and the value, the
// bytes of a TEXT (UTF-8) or BLOB pointing into the statement until it steps on (or into
// whatever a caller put in its place).
struct Value {
    enum class Kind : unsigned char { Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Null;
    qint64 integer = 0;
    double real = 0;
    std::string_view bytes{};
    static Value text(std::string_view utf8) { return {Kind::Text, 0, 0, utf8}; }
    static Value number(double v) { return {Kind::Real, 0, v, {}}; }
    // As query() would give it (NULL a null QVariant, INTEGER qint64, TEXT QString, ...).
    QVariant variant() const;
};
using StreamRow = std::vector<Value>;
// The rows of several statements (sql, bound values) read side by side as query_tables reads
// them, without keeping them: `take(part, row)` gets the rows of statement `part` in their
// order on the thread that reads that statement (so calls for different parts may overlap; a
// call may change the row it is given), and `done(part)` follows its last row. An exception
// from either ends the read and is rethrown here.
void stream_tables(const std::vector<std::pair<QString, Args>>& parts,
                   const std::function<void(std::size_t part, StreamRow& row)>& take,
                   const std::function<void(std::size_t part)>& done);
// A single value of the first row, or a null QVariant.
QVariant scalar(const QString& sql, const Args& args = {});

// Field-map writers. Keys must be real columns of the table, else db::Error.
qint64 insert(const QString& table, const FieldMap& fields);
// Updates the row with the given id; returns the number of changed rows.
int update(const QString& table, qint64 id, const FieldMap& fields);
QStringList table_columns(const QString& table);
bool has_column(const QString& table, const QString& column);
// Fails with db::Error when a key is not a column of the table.
void check_columns(const QString& table, const FieldMap& fields);

// Runs read-only `tasks` side by side, each on a worker thread with a read-only connection of
// its own, and returns when all are done; the first failure is rethrown here. Inside a task
// get_conn() is that task's connection, so the data functions can be called as they are; a
// task must only read and touch nothing else that is shared. Where the readers cannot be
// opened, the tasks run one after another on the shared connection instead.
void read_side_by_side(const std::vector<std::function<void()>>& tasks);
// How many ranges of its order key one long ordered read is split into, to be read side by
// side: one per core, at least 4 and at most 8.
int side_by_side_runs();
// Runs a read-only `task` on the calling thread with a reader connection of its own, for
// long checks on a worker thread while the GUI thread keeps the shared connection; inside
// it get_conn() is that reader, and read_side_by_side opens further readers of the same file.
// `path` names another database file to read (a backup's copy); empty: the clinic's.
void read_alone(const std::function<void()>& task, const QString& path = {});

// BEGIN IMMEDIATE on construction, ROLLBACK on destruction unless commit() ran. Inside another
// transaction it is a savepoint of that one: commit() keeps its writes for the outer commit, and
// destruction without commit() undoes only them. So a service that records its action can call
// a data function that guards its own writes, and both commit together.
class Transaction {
public:
    Transaction();
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    bool m_done = false;
    bool m_nested = false;
};

// ---- passwords ----
QString make_salt();
QString hash_password(const QString& password, const QString& salt);
// Constant-time comparison of two digests.
bool digest_equal(const QString& a, const QString& b);

// ---- schema and initialisation ----
extern const char* const SCHEMA;
void init_db();

// ---- backup, probe and restore ----
// Every page of the database `source` is connected to, in one step of SQLite's online backup,
// into a new file at `path` (any file there is replaced), left in rollback-journal mode so
// that it opens from read-only media. The caller syncs the file.
void copy_pages(SQLite::Database& source, const QString& path);
// An online backup into a new file of the backup folder, written under a partial name, synced
// and renamed into place; returns its path.
QString backup_db(const QString& prefix = {});
// Removes backups and restore copies left half-written by a kill or a power cut. For the
// program's start, while it holds the data folder (nobody else may be writing one).
void remove_unfinished_copies();
QString human_size(qint64 n);

struct BackupRecord {
    QString path;
    QString name;
    qint64 size = 0;
    QString size_text;
    qint64 ts = 0; // modification time, ms since the epoch
    QString mtime; // "YYYY-MM-DD HH:MM:SS"
};
QList<BackupRecord> list_backups();

struct ProbeInfo {
    qint64 patients = -1, visits = -1, treatments = -1, media = -1, followups = -1, consents = -1,
           users = -1;
    QString last_audit;
    // The head of the audit chain in the file: its record count and the last record's hash
    // (empty for a trail from before the chain), to compare a restored trail with the live one.
    qint64 audit_count = -1;
    QString audit_head;
};
struct [[nodiscard]] ProbeResult {
    bool ok = false;
    QString message;
    std::optional<ProbeInfo> info;
};
ProbeResult probe_db(const QString& path);
// A probe as a window holds it, with the size and modification time of the file it saw.
struct ProbeStamp {
    qint64 size = -1;
    qint64 mtime = -1; // ms since the epoch
    ProbeResult result;
};

void close_conn();
// Closes the shared connection for a file swap: every commit must have reached the database
// file (a TRUNCATE checkpoint with no busy frames and an empty log) and no other connection
// may hold the file. Returns an empty text when both hold, otherwise the reason to refuse;
// the connection is closed either way and reopens on its next use. Nothing is deleted here.
[[nodiscard]] QString release_conn();

struct [[nodiscard]] RestoreResult {
    bool ok = false;
    QString message;
    std::optional<QString> backup_path;
};
// `known`: the probe the caller has just made of the file; it is reused while the file's size
// and modification time are unchanged. The automatic backup is named "before_restore".
RestoreResult restore_db(const QString& src_path, bool make_backup = true,
                         const std::optional<ProbeStamp>& known = std::nullopt);

// The file copy step of a restore (source -> temporary file beside the live database).
// Returns an error text, empty on success. Tests replace it to simulate a failing disk.
using FileCopier = std::function<QString(const QString& src, const QString& dst)>;
void set_file_copier(FileCopier copier); // an empty function restores the default copier
[[nodiscard]] QString copy_file(const QString& src, const QString& dst);
// The step that moves the copied file over the live database. Same contract as the copier.
using FileRenamer = std::function<QString(const QString& src, const QString& dst)>;
void set_file_renamer(FileRenamer renamer); // an empty function restores the default
[[nodiscard]] QString rename_file(const QString& src, const QString& dst);

} // namespace db
