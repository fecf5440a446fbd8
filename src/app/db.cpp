/*
 * Gives the program its SQLite access: rows and values, parameter binding, reused statements,
 * transactions, a replaceable clock and password digests. Statements run on the connection
 * get_conn() returns: the calling thread's reader while read_alone or read_side_by_side has set
 * one, otherwise the single shared connection, opened at first use. The shared connection keeps
 * prepared statements by SQL text, and each run borrows one through Prepared. The query functions
 * turn SQLite exceptions into db::Error with the result code, from which the text for the user is
 * chosen.
 */
#include "db.h"

#include "config.h"
#include "failures.h"
#include "format.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QThread>
#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <future>
#include <sqlite3.h>
#include <unordered_map>

namespace db {

using namespace Qt::Literals::StringLiterals;

Error::Error(const QString& message)
    : std::runtime_error(message.toStdString()) {}

Error::Error(const QString& message, int code, bool at_commit)
    : std::runtime_error(message.toStdString())
    , m_code(code)
    , m_at_commit(at_commit) {}

// The low byte of an extended result code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and
// 517 & 0xff is 5, SQLITE_BUSY. Only the disk error case looks at the full code, to tell failed
// reads from failed writes. Codes without a case show the error's own message.
QString Error::user_message() const {
    switch (m_code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return u"数据库正被其他窗口或程序占用，请稍后重试。"_s;
    case SQLITE_FULL:
        return u"磁盘空间不足，操作未完成。"_s;
    case SQLITE_PROTOCOL:
        // A lock on the database's shared files that could not be taken in time.
        return u"数据库暂时无法加锁，操作未完成，请稍后重试。"_s;
    case SQLITE_IOERR:
        // A failed read never reaches the log; any other disk error while committing may
        // have left a complete commit in the log, which the next start replays.
        if (m_at_commit && m_code != SQLITE_IOERR_READ && m_code != SQLITE_IOERR_SHORT_READ)
            return u"磁盘读写出错，无法确定本次操作是否已经保存。\n请重新启动程序，先核对患者的"
                   "档案和余额，确认未保存后再重新办理，以免重复扣费或充值。"_s;
        return u"磁盘读写出错，操作未完成。"_s;
    default:
        return message();
    }
}

// ---------------------------------------------------------------- rows

void Row::append(const QString& column, const QVariant& value) {
    m_columns.append(column);
    m_values.append(value);
}

// Names and values are parallel lists joined by index. append() does not look for duplicates, so
// when a join yields two columns of one name, the lookup finds the first. An unknown column reads
// like NULL.
QVariant Row::value(const QString& column) const {
    const auto i = m_columns.indexOf(column);
    return i < 0 ? QVariant() : m_values.at(i);
}

QString Row::text(const QString& column) const {
    return value_text(value(column));
}

// The fallback covers NULL, a missing column and a value that is no number: the text "12" gives
// 12, "abc" gives the fallback.
qint64 Row::integer(const QString& column, qint64 fallback) const {
    const QVariant v = value(column);
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    return v.isNull() || !ok ? fallback : n;
}

double Row::real(const QString& column, double fallback) const {
    const QVariant v = value(column);
    bool ok = false;
    const double d = v.toDouble(&ok);
    return v.isNull() || !ok ? fallback : d;
}

void Row::set(const QString& column, const QVariant& value) {
    const auto i = m_columns.indexOf(column);
    if (i < 0)
        append(column, value);
    else
        m_values[i] = value;
}

// Both lists lose the same index, or every later column would read its neighbour's value.
void Row::remove(const QString& column) {
    const auto i = m_columns.indexOf(column);
    if (i >= 0) {
        m_columns.removeAt(i);
        m_values.removeAt(i);
    }
}

// NULL becomes an empty string, so the result no longer tells NULL from empty text.
QString value_text(const QVariant& value) {
    if (value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return format::repr_double(value.toDouble());
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    default:
        return value.toString();
    }
}

// ---------------------------------------------------------------- clock

namespace {
// Held inside a function so that it exists at the first call, whichever file's static initialisers
// run first. An empty function stands for the system clock.
std::function<QDateTime()>& clock_fn() {
    static std::function<QDateTime()> fn;
    return fn;
}
} // namespace

QDateTime current_time() {
    const auto& fn = clock_fn();
    return fn ? fn() : QDateTime::currentDateTime();
}
// Fixed width with the largest unit first, so stored times sort and compare correctly as plain
// text.
QString now() {
    return current_time().toString(u"yyyy-MM-dd HH:mm:ss"_s);
}
QString today() {
    return current_time().toString(u"yyyy-MM-dd"_s);
}
void set_clock(std::function<QDateTime()> clock) {
    clock_fn() = std::move(clock);
}
void set_fixed_time(const QDateTime& time) {
    set_clock([time] { return time; });
}
void reset_clock() {
    clock_fn() = nullptr;
}

// ---------------------------------------------------------------- connection

namespace {

// A prepared statement the shared connection keeps for the next run of the same SQL text.
struct Kept {
    std::unique_ptr<SQLite::Statement> statement;
    // Set for as long as a Prepared holds the entry; a busy entry is neither shared nor dropped
    // when the store is trimmed.
    bool busy = false; // stepping now: a nested run of the same text prepares its own
};

struct Conn {
    std::unique_ptr<SQLite::Database> db;
    QHash<QString, QStringList> columns; // table -> column names, for field-map checks
    // SQL text -> its statement. Preparing costs about as much as running a small statement,
    // and the same few texts run again and again (a booking runs four of them).
    std::unordered_map<QString, std::unique_ptr<Kept>> kept;
    int busy_timeout_ms = 5000;
};

// The one shared connection with its caches and timeout. It is opened with NOMUTEX, so SQLite does
// no locking of its own and two threads must not use it at once.
Conn& conn() {
    static Conn c;
    return c;
}

// The connection of a read_side_by_side task on its worker thread.
thread_local SQLite::Database* t_reader = nullptr;

// Prefers the extended code, which user_message() needs to tell disk errors apart. A code that is
// not positive does not come from SQLite and is stored as 0. Being noreturn, it lets callers end a
// catch block without a return value.
[[noreturn]] void rethrow(const SQLite::Exception& e, bool at_commit = false) {
    const int code = e.getExtendedErrorCode() > 0 ? e.getExtendedErrorCode() : e.getErrorCode();
    throw Error(QString::fromUtf8(e.what()), code > 0 ? code : 0, at_commit);
}

QString read_only_text() {
    return u"无法写入数据文件夹：%1\n数据库只能读取，任何修改都无法保存。请检查该文件夹及其中 "
           "patients.db 的写入权限（或磁盘是否只读）后重新启动程序。"_s.arg(
               QDir::toNativeSeparators(config::DATA_DIR()));
}

// Compares primary codes, so the extended forms count as well: SQLITE_READONLY_DBMOVED is 1032,
// and 1032 & 0xff is 8, SQLITE_READONLY.
bool is_read_only_failure(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_PERM;
}

// SQLite opens a write-protected file read-only without a word, and a folder where the log
// cannot be created fails only at the first write; one committed write of the header cookie
// (its own value again) finds both at once.
void check_writable(SQLite::Database& d) {
    if (sqlite3_db_readonly(d.getHandle(), "main") == 1)
        throw Error(read_only_text(), SQLITE_READONLY, false);
    try {
        const int version = d.execAndGet("PRAGMA user_version").getInt();
        d.exec("PRAGMA user_version = " + std::to_string(version));
    } catch (const SQLite::Exception& e) {
        if (is_read_only_failure(e.getExtendedErrorCode()) ||
            is_read_only_failure(e.getErrorCode()))
            throw Error(read_only_text(), e.getExtendedErrorCode(), false);
        rethrow(e, true);
    }
}

void bind_all(SQLite::Statement& st, const Args& args) {
    for (int i = 0; i < args.size(); ++i) {
        const QVariant& v = args.at(i);
        // SQLite numbers its parameters from 1, the argument list from 0.
        const int n = i + 1;
        // Tested before the type, since a null variant can still carry one. In Qt 6 a null QString
        // inside a variant is not a null variant: it goes on to the text case and is stored as
        // empty text, not as NULL.
        if (v.isNull()) {
            st.bind(n);
            continue;
        }
        switch (v.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::UShort:
            st.bind(n, static_cast<int64_t>(v.toLongLong()));
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            st.bind(n, v.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            st.bind(n, b.constData(), static_cast<int>(b.size()));
            break;
        }
        // Strings and every type without a case of its own, such as dates, are stored as their
        // toString() text.
        default:
            st.bind(n, v.toString().toStdString());
            break;
        }
    }
}

// Follows the type of the stored value, not the declared column type, so one column can yield
// different variant types from row to row. Text and blobs are copied, as SQLite's own buffers last
// only until the next step.
QVariant column_value(const SQLite::Column& c) {
    switch (c.getType()) {
    case SQLITE_INTEGER:
        return QVariant::fromValue<qint64>(c.getInt64());
    case SQLITE_FLOAT:
        return QVariant(c.getDouble());
    case SQLITE_TEXT:
        return QString::fromUtf8(c.getText(), c.getBytes());
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(c.getBlob()), c.getBytes());
    default:
        return QVariant();
    }
}

Row read_row(SQLite::Statement& st, const QStringList& names) {
    QVariantList values;
    values.reserve(names.size());
    for (int i = 0; i < names.size(); ++i)
        values.append(column_value(st.getColumn(i)));
    return Row(names, std::move(values));
}

QStringList column_names(SQLite::Statement& st) {
    QStringList names;
    for (int i = 0; i < st.getColumnCount(); ++i)
        names.append(QString::fromUtf8(st.getColumnName(i)));
    return names;
}

// For table and column names, which cannot be bound as parameters. Inner quotes are doubled: a"b
// becomes "a""b".
QString quoted(const QString& identifier) {
    QString q = identifier;
    q.replace(u'"', u"\"\""_s);
    return u'"' + q + u'"';
}

// Statements beyond this many kept ones are let go together; the texts in use come back at
// their next run.
constexpr std::size_t KEPT_MAX = 256;

// The statement of one run of `sql`: the shared connection's kept one when it has it, else a
// new one (kept for next time on the shared connection). A kept statement is reset and its
// bindings cleared when the run ends, so it holds no read lock between runs.
class Prepared {
public:
    explicit Prepared(const QString& sql);
    ~Prepared();
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    SQLite::Statement& operator*() { return m_kept ? *m_kept->statement : *m_own; }

private:
    // Exactly one of the two is set after construction: m_kept points into the shared connection's
    // store, m_own belongs to this run alone. While m_kept is in use the store must not be
    // cleared, so the connection must not be closed during a run.
    Kept* m_kept = nullptr;
    std::unique_ptr<SQLite::Statement> m_own;
};

} // namespace

namespace {

Prepared::Prepared(const QString& sql) {
    SQLite::Database& d = get_conn();
    // Kept statements belong to the shared connection and cannot run on a reader, so a reader's
    // thread prepares its own and leaves the store alone.
    if (t_reader) {
        m_own = std::make_unique<SQLite::Statement>(d, sql.toStdString());
        return;
    }
    auto& kept = conn().kept;
    const auto it = kept.find(sql);
    if (it != kept.end()) {
        // A statement has a single cursor and one set of bindings; a nested run of the same text
        // on the kept one would reset the outer run in the middle of its rows.
        if (!it->second->busy) {
            m_kept = it->second.get();
            m_kept->busy = true;
            return;
        }
        m_own = std::make_unique<SQLite::Statement>(d, sql.toStdString());
        return;
    }
    auto entry = std::make_unique<Kept>();
    // Prepared before the store is touched, so SQL that fails to compile leaves no entry behind.
    entry->statement = std::make_unique<SQLite::Statement>(d, sql.toStdString());
    // Only idle entries go, because an outer run still points at its busy one. Entries are held by
    // unique_ptr, so their addresses stay valid while the map grows or shrinks.
    if (kept.size() >= KEPT_MAX)
        std::erase_if(kept, [](const auto& item) { return !item.second->busy; });
    m_kept = kept.emplace(sql, std::move(entry)).first->second.get();
    m_kept->busy = true;
}

Prepared::~Prepared() {
    if (!m_kept)
        return;
    try {
        m_kept->statement->reset();
    } catch (const SQLite::Exception&) {
        // reset() repeats the last step's error, which that step has reported already.
    }
    m_kept->statement->clearBindings();
    // Released last, once the statement is reset and unbound and ready for the next run.
    m_kept->busy = false;
}

} // namespace

SQLite::Database& get_conn() {
    // This is what sends query() and its relatives to a reader without their knowing: inside a
    // reader task they run the same code on the thread's own connection.
    if (t_reader)
        return *t_reader;
    Conn& c = conn();
    if (!c.db) {
        try {
            auto d = std::make_unique<SQLite::Database>(
                config::DB_PATH().toStdString(),
                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX);
            d->setBusyTimeout(c.busy_timeout_ms);
            // SQLite holds this setting per connection and not in the file, so each opening has to
            // repeat it.
            d->exec("PRAGMA foreign_keys = ON");
            // With the write-ahead log, readers go on reading while another connection writes.
            d->exec("PRAGMA journal_mode = WAL");
            check_writable(*d);
            // Taken over only after every check has passed; after a failure c.db stays empty and
            // the next call tries the opening again.
            c.db = std::move(d);
            c.columns.clear();
        } catch (const SQLite::Exception& e) {
            if (is_read_only_failure(e.getExtendedErrorCode()) ||
                is_read_only_failure(e.getErrorCode()))
                throw Error(read_only_text(), e.getExtendedErrorCode(), false);
            rethrow(e);
        }
    }
    return *c.db;
}

// The value is remembered even while no connection is open. The next opening uses it, and so do
// readers opened afterwards.
void set_busy_timeout(int ms) {
    Conn& c = conn();
    c.busy_timeout_ms = ms;
    if (c.db)
        c.db->setBusyTimeout(ms);
}

int busy_timeout() {
    return conn().busy_timeout_ms;
}

bool conn_open() {
    return static_cast<bool>(conn().db);
}

void close_conn() {
    Conn& c = conn();
    if (!c.db)
        return;
    // Move the log into the database file so the file alone is complete; failures here
    // only leave the log beside it, which the next open replays.
    c.kept.clear();
    try {
        // Autocommit is off exactly while a transaction is open, so one left open is committed
        // here, not rolled back. A Transaction guard that ends later sees the closed connection
        // and does nothing.
        if (sqlite3_get_autocommit(c.db->getHandle()) == 0)
            c.db->exec("COMMIT");
    } catch (const std::exception&) {
    }
    try {
        c.db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const std::exception&) {
    }
    // Kept statements go before their connection: an open statement keeps it from closing.
    c.kept.clear();
    c.db.reset();
    c.columns.clear();
}

// Returns an empty string once the database file is complete and closed, otherwise the reason for
// the user. The connection is closed on every path that returns; a failure to open it in the first
// place leaves as an Error.
QString release_conn() {
    const QString in_use =
        u"另一个窗口或程序正在使用当前数据库，恢复已取消，当前数据未作任何改动。\n"
        "请先关闭其他打开本系统的窗口，再重新恢复。"_s;
    SQLite::Database& d = get_conn();
    try {
        if (sqlite3_get_autocommit(d.getHandle()) == 0)
            d.exec("COMMIT");
        // Both start at 1, so a checkpoint that returns no row counts as in use.
        qint64 busy = 1, log = 1;
        {
            // Finalised before the close below: an open statement keeps the connection open.
            SQLite::Statement st(d, "PRAGMA wal_checkpoint(TRUNCATE)");
            if (st.executeStep()) {
                busy = st.getColumn(0).getInt64();
                log = st.getColumn(1).getInt64();
            }
        }
        // The first column is 1 when another connection blocked the checkpoint, the second the
        // pages left in the log. A complete TRUNCATE gives 0 and 0.
        if (busy != 0 || log > 0) {
            close_conn();
            return in_use;
        }
    } catch (const SQLite::Exception& e) {
        const int code = e.getExtendedErrorCode() > 0 ? e.getExtendedErrorCode() : e.getErrorCode();
        close_conn();
        if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED)
            return in_use;
        const QString cause = (code & 0xff) == SQLITE_IOERR  ? u"磁盘读写出错"_s
                              : (code & 0xff) == SQLITE_FULL ? u"磁盘空间不足"_s
                                                             : QString::fromUtf8(e.what());
        return u"无法把最近的修改完整写入数据库文件（%1），恢复已取消，当前数据未作任何改动。\n"
               "请检查磁盘后重试。"_s.arg(cause);
    }
    close_conn();
    // The last connection to close removes the log; a log still there belongs to a
    // connection of another window or program, which would go on writing into the old file.
    if (QFileInfo::exists(config::DB_PATH() + u"-wal"_s))
        return in_use;
    return {};
}

namespace {

// A reader of its own for a long read beside others: the file mapped into memory, so that
// its pages are read where the system keeps them instead of copied into a cache of each
// reader's own.
std::unique_ptr<SQLite::Database> open_reader(const std::string& path, int timeout) {
    auto reader =
        std::make_unique<SQLite::Database>(path, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX);
    reader->setBusyTimeout(timeout);
    // A limit in bytes, 1 GiB; what lies beyond it in a larger file is read in the ordinary way.
    reader->exec("PRAGMA mmap_size = 1073741824");
    return reader;
}

} // namespace

// Bounded at both ends: 2 processor threads still give 4 runs, and 16 give 8.
int side_by_side_runs() {
    return std::clamp(QThread::idealThreadCount(), 4, 8);
}

// Each task runs on a thread and reader of its own, so tasks must not share unguarded data. Every
// reader sees the committed state as of its own reads; rows written in a Transaction still open on
// the shared connection are not visible to it. Fewer than two tasks, or an SQLite built without
// threading, run here in turn.
void read_side_by_side(const std::vector<std::function<void()>>& tasks) {
    get_conn(); // the database exists and is checked before readers open it
    if (tasks.size() < 2 || sqlite3_threadsafe() == 0) {
        for (const auto& task : tasks)
            task();
        return;
    }
    // Inside read_alone the readers open the file that task reads.
    const std::string path = t_reader ? t_reader->getFilename() : config::DB_PATH().toStdString();
    const int timeout = conn().busy_timeout_ms;
    // Each worker opens its own reader, so the opening runs side by side too. A task whose
    // reader cannot be opened is left to run here afterwards, on the shared connection.
    std::vector<std::future<bool>> running;
    running.reserve(tasks.size());
    for (const auto& task : tasks) {
        running.push_back(std::async(std::launch::async, [&task, &path, timeout] {
            std::unique_ptr<SQLite::Database> reader;
            try {
                reader = open_reader(path, timeout);
            } catch (const SQLite::Exception&) {
                failures::log_current("a task without a reader of its own reads in turn");
                return false;
            }
            t_reader = reader.get();
            // Declared after the reader and so run before the reader is destroyed: the thread's
            // pointer never outlives its connection.
            const auto clear = qScopeGuard([] { t_reader = nullptr; });
            task();
            return true;
        }));
    }
    // Every future is waited for before anything is thrown, as the workers use `tasks` and `path`
    // by reference. The failure passed on is the first in task order, not in time, and it also
    // keeps the left-over tasks from running.
    std::exception_ptr failure;
    std::vector<std::size_t> left;
    for (std::size_t i = 0; i < running.size(); ++i) {
        try {
            if (!running[i].get())
                left.push_back(i);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    for (const std::size_t i : left)
        tasks[i]();
}

// Runs the task on the calling thread, with its queries going to a read-only connection. The
// shared connection is not opened for this, only its timeout is read. A missing file is an error
// here, since a read-only opening creates none.
void read_alone(const std::function<void()>& task, const QString& path) {
    std::unique_ptr<SQLite::Database> reader;
    try {
        reader = std::make_unique<SQLite::Database>(
            (path.isEmpty() ? config::DB_PATH() : path).toStdString(),
            SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX);
        reader->setBusyTimeout(conn().busy_timeout_ms);
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
    t_reader = reader.get();
    const auto clear = qScopeGuard([] { t_reader = nullptr; });
    task();
}

Rows query(const QString& sql, const Args& args) {
    try {
        Prepared prepared(sql);
        SQLite::Statement& st = *prepared;
        bind_all(st, args);
        const QStringList names = column_names(st);
        Rows rows;
        // All rows are read before the return, so the statement is free again by the time the
        // caller sees them.
        while (st.executeStep())
            rows.append(read_row(st, names));
        return rows;
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
}

// For IN lists: 3 gives "?, ?, ?", and 0 gives an empty string.
QString placeholders(qsizetype count) {
    QStringList marks;
    marks.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        marks.append(u"?"_s);
    return marks.join(u", "_s);
}

Table query_table(const QString& sql, const Args& args) {
    try {
        Prepared prepared(sql);
        SQLite::Statement& st = *prepared;
        bind_all(st, args);
        const int columns = st.getColumnCount();
        Table rows;
        while (st.executeStep()) {
            QVariantList values;
            values.reserve(columns);
            for (int i = 0; i < columns; ++i)
                values.append(column_value(st.getColumn(i)));
            rows.append(std::move(values));
        }
        return rows;
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
}

Table query_tables(const std::vector<std::pair<QString, Args>>& parts) {
    std::vector<Table> read(parts.size());
    std::vector<std::function<void()>> tasks;
    // Each task writes only its own slot, which exists before the threads start, so no lock is
    // needed and the parts keep their order whichever ends first.
    for (std::size_t i = 0; i < parts.size(); ++i)
        tasks.push_back([&, i] { read[i] = query_table(parts[i].first, parts[i].second); });
    read_side_by_side(tasks);
    qsizetype total = 0;
    for (const Table& t : read)
        total += t.size();
    Table rows;
    rows.reserve(total);
    for (Table& t : read) {
        for (QVariantList& row : t)
            rows.append(std::move(row));
        // Frees each part as soon as its rows have moved, before the next one is joined.
        t = Table();
    }
    return rows;
}

// Copies text and blobs, so the variant stays valid after the row it came from is gone.
QVariant Value::variant() const {
    switch (kind) {
    case Kind::Integer:
        return QVariant::fromValue<qint64>(integer);
    case Kind::Real:
        return QVariant(real);
    case Kind::Text:
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    case Kind::Blob:
        return QByteArray(bytes.data(), qsizetype(bytes.size()));
    case Kind::Null:
        break;
    }
    return QVariant();
}

namespace {

// The rows of one statement handed to `take` as Values read straight from SQLite.
void stream_one(const QString& sql, const Args& args, const std::function<void(StreamRow&)>& take) {
    try {
        Prepared prepared(sql);
        SQLite::Statement& st = *prepared;
        bind_all(st, args);
        const int columns = st.getColumnCount();
        StreamRow row;
        while (st.executeStep()) {
            // One row object serves all steps, so `take` must copy or move out what it wants to
            // keep. As it may move the row away, the size is set again at every step; each value
            // is then assigned whole, leaving nothing of the previous row.
            row.resize(std::size_t(columns));
            for (int i = 0; i < columns; ++i) {
                const SQLite::Column c = st.getColumn(i);
                Value& v = row[std::size_t(i)];
                switch (c.getType()) {
                case SQLITE_INTEGER:
                    v = {Value::Kind::Integer, c.getInt64(), 0, {}};
                    break;
                case SQLITE_FLOAT:
                    v = Value::number(c.getDouble());
                    break;
                case SQLITE_TEXT:
                    v = Value::text({c.getText(), std::size_t(c.getBytes())});
                    break;
                case SQLITE_BLOB:
                    v = {Value::Kind::Blob,
                         0,
                         0,
                         {static_cast<const char*>(c.getBlob()), std::size_t(c.getBytes())}};
                    break;
                default:
                    v = {};
                }
            }
            take(row);
        }
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
}

} // namespace

void stream_tables(const std::vector<std::pair<QString, Args>>& parts,
                   const std::function<void(std::size_t part, StreamRow& row)>& take,
                   const std::function<void(std::size_t part)>& done) {
    std::vector<std::function<void()>> tasks;
    tasks.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i)
        tasks.push_back([&, i] {
            // With two or more parts these calls come from worker threads, for different parts at
            // the same time, so `take` and `done` must cope with that. Within a part the rows
            // arrive in order, and done(i) follows the last one; a part that fails never reaches
            // it.
            stream_one(parts[i].first, parts[i].second, [&](StreamRow& row) { take(i, row); });
            done(i);
        });
    read_side_by_side(tasks);
}

// Steps once and ignores further rows, so a query that can match several needs an ORDER BY for a
// definite answer.
std::optional<Row> query_one(const QString& sql, const Args& args) {
    try {
        Prepared prepared(sql);
        SQLite::Statement& st = *prepared;
        bind_all(st, args);
        if (!st.executeStep())
            return std::nullopt;
        return read_row(st, column_names(st));
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
}

// No row and a NULL value give the same null variant, which toLongLong() turns into 0.
QVariant scalar(const QString& sql, const Args& args) {
    const auto row = query_one(sql, args);
    return row && row->size() > 0 ? row->values().first() : QVariant();
}

std::optional<qint64> execute(const QString& sql, const Args& args) {
    bool commits = false;
    try {
        SQLite::Database& d = get_conn();
        Prepared prepared(sql);
        SQLite::Statement& st = *prepared;
        bind_all(st, args);
        // Outside a Transaction the statement autocommits; inside it the guard commits.
        commits = sqlite3_get_autocommit(d.getHandle()) != 0;
        st.exec();
        // The verb is the text before the first space, in any letter case. Only INSERT and REPLACE
        // return a row id; a statement that opens with WITH returns nothing even if it inserts.
        const QString verb = sql.trimmed().section(u' ', 0, 0).toUpper();
        if (verb == u"INSERT"_s || verb == u"REPLACE"_s)
            return d.getLastInsertRowid();
        return std::nullopt;
    } catch (const SQLite::Exception& e) {
        rethrow(e, commits);
    }
}

// ---------------------------------------------------------------- field maps

QStringList table_columns(const QString& table) {
    Conn& c = conn();
    // Must come before the lookup, because opening the connection empties the column cache.
    get_conn();
    const auto it = c.columns.constFind(table);
    if (it != c.columns.constEnd())
        return *it;
    QStringList names;
    try {
        for (const Row& r : query(u"PRAGMA table_info(%1)"_s.arg(quoted(table))))
            names.append(r.text(u"name"_s));
    } catch (const Error&) {
        names.clear();
    }
    // An empty list means an unknown table or a failed read and is not cached, so a table created
    // later is still found. Names once cached stay until the connection closes.
    if (!names.isEmpty())
        c.columns.insert(table, names);
    return names;
}

bool has_column(const QString& table, const QString& column) {
    return table_columns(table).contains(column);
}

// Names must match the schema exactly, including letter case. The check runs before any SQL is
// built, so a misspelt field stops the write with its name in the message.
void check_columns(const QString& table, const FieldMap& fields) {
    const QStringList cols = table_columns(table);
    if (cols.isEmpty())
        throw Error(u"no such table: %1"_s.arg(table));
    for (const auto& [key, value] : fields)
        if (!cols.contains(key))
            throw Error(u"table %1 has no column named %2"_s.arg(table, key));
}

qint64 insert(const QString& table, const FieldMap& fields) {
    check_columns(table, fields);
    QStringList names, marks;
    Args args;
    // One loop fills all three lists, which keeps each value at the position of its column: fields
    // a and b give ("a", "b") VALUES (?, ?).
    for (const auto& [key, value] : fields) {
        names.append(quoted(key));
        marks.append(u"?"_s);
        args.append(value);
    }
    // A column list may not be empty in SQL, so an insert without fields takes the DEFAULT VALUES
    // form.
    const QString sql = fields.isEmpty()
                            ? u"INSERT INTO %1 DEFAULT VALUES"_s.arg(quoted(table))
                            : u"INSERT INTO %1 (%2) VALUES (%3)"_s.arg(
                                  quoted(table), names.join(u", "_s), marks.join(u", "_s));
    return execute(sql, args).value_or(0);
}

int update(const QString& table, qint64 id, const FieldMap& fields) {
    check_columns(table, fields);
    if (fields.isEmpty())
        return 0;
    QStringList sets;
    Args args;
    for (const auto& [key, value] : fields) {
        sets.append(quoted(key) + u" = ?"_s);
        args.append(value);
    }
    // Bound last because the WHERE placeholder follows all those of SET: two fields give SET "a" =
    // ?, "b" = ? WHERE id = ?, with the id third.
    args.append(id);
    execute(u"UPDATE %1 SET %2 WHERE id = ?"_s.arg(quoted(table), sets.join(u", "_s)), args);
    // Counts the rows matched, even when the new values equal the old ones; 0 means the id does
    // not exist.
    return sqlite3_changes(get_conn().getHandle());
}

// ---------------------------------------------------------------- transactions

Transaction::Transaction() {
    try {
        SQLite::Database& d = get_conn();
        m_nested = sqlite3_get_autocommit(d.getHandle()) == 0;
        // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and
        // not halfway through the work. All nested levels can share one savepoint name, since
        // SQLite picks the most recent and guards end in reverse order.
        d.exec(m_nested ? "SAVEPOINT nested_write" : "BEGIN IMMEDIATE");
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
}

// Without a successful commit() the guard undoes its work, also when an exception leaves the
// scope. A destructor must not throw, so failures of the rollback itself are not passed on.
Transaction::~Transaction() {
    if (m_done || !conn_open())
        return;
    if (m_nested)
        failures::swallow("the outer transaction rolls back on its own failure", [] {
            // ROLLBACK TO undoes the changes but leaves the savepoint in place; RELEASE then
            // removes it, and the outer transaction goes on.
            get_conn().exec("ROLLBACK TO nested_write");
            get_conn().exec("RELEASE nested_write");
        });
    else
        failures::swallow("the transaction is rolled back already",
                          [] { get_conn().exec("ROLLBACK"); });
}

void Transaction::commit() {
    try {
        get_conn().exec(m_nested ? "RELEASE nested_write" : "COMMIT");
        // Set only after the statement succeeded, so a failed COMMIT is still rolled back by the
        // destructor.
        m_done = true;
    } catch (const SQLite::Exception& e) {
        // Releasing a savepoint saves nothing to disk yet; only a failure of the outermost COMMIT
        // leaves the outcome in doubt.
        rethrow(e, !m_nested);
    }
}

// ---------------------------------------------------------------- passwords

QString make_salt() {
    // Two 32-bit words are 8 bytes, which give a salt of 16 hex digits.
    quint32 words[2];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex());
}

// The salt comes first, then the password, both in UTF-8; the result is 64 lower-case hex digits.
// Stored hashes match only while this order and encoding stay the same.
QString hash_password(const QString& password, const QString& salt) {
    const QByteArray data = (salt + password).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

bool digest_equal(const QString& a, const QString& b) {
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    // Starts at 1 for different lengths, so a text that is merely the beginning of the other is
    // not equal.
    unsigned char diff = x.size() == y.size() ? 0 : 1;
    const auto n = std::min(x.size(), y.size());
    // Differences are collected without an early exit, so the time taken does not show where the
    // first one lies.
    for (qsizetype i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(x.at(i) ^ y.at(i));
    return diff == 0;
}

} // namespace db
