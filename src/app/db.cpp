#include "db.h"

#include "config.h"
#include "format.h"

#include <QCryptographicHash>
#include <QHash>
#include <QRandomGenerator>
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

namespace db {

using namespace Qt::Literals::StringLiterals;

Error::Error(const QString& message)
    : std::runtime_error(message.toStdString()) {}

// ---------------------------------------------------------------- rows

void Row::append(const QString& column, const QVariant& value) {
    m_columns.append(column);
    m_values.append(value);
}

QVariant Row::value(const QString& column) const {
    const auto i = m_columns.indexOf(column);
    return i < 0 ? QVariant() : m_values.at(i);
}

QString Row::text(const QString& column) const {
    return value_text(value(column));
}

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

void Row::remove(const QString& column) {
    const auto i = m_columns.indexOf(column);
    if (i >= 0) {
        m_columns.removeAt(i);
        m_values.removeAt(i);
    }
}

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
std::function<QDateTime()>& clock_fn() {
    static std::function<QDateTime()> fn;
    return fn;
}
} // namespace

QDateTime current_time() {
    const auto& fn = clock_fn();
    return fn ? fn() : QDateTime::currentDateTime();
}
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

struct Conn {
    std::unique_ptr<SQLite::Database> db;
    QHash<QString, QStringList> columns; // table -> column names, for field-map checks
};

Conn& conn() {
    static Conn c;
    return c;
}

[[noreturn]] void rethrow(const std::exception& e) {
    throw Error(QString::fromUtf8(e.what()));
}

void bind_all(SQLite::Statement& st, const Args& args) {
    for (int i = 0; i < args.size(); ++i) {
        const QVariant& v = args.at(i);
        const int n = i + 1;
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
        default:
            st.bind(n, v.toString().toStdString());
            break;
        }
    }
}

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

QString quoted(const QString& identifier) {
    QString q = identifier;
    q.replace(u'"', u"\"\""_s);
    return u'"' + q + u'"';
}

} // namespace

SQLite::Database& get_conn() {
    Conn& c = conn();
    if (!c.db) {
        try {
            auto d = std::make_unique<SQLite::Database>(
                config::DB_PATH().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            d->setBusyTimeout(5000);
            d->exec("PRAGMA foreign_keys = ON");
            d->exec("PRAGMA journal_mode = WAL");
            c.db = std::move(d);
            c.columns.clear();
        } catch (const SQLite::Exception& e) {
            rethrow(e);
        }
    }
    return *c.db;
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
    try {
        if (sqlite3_get_autocommit(c.db->getHandle()) == 0)
            c.db->exec("COMMIT");
    } catch (const std::exception&) {
    }
    try {
        c.db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const std::exception&) {
    }
    c.db.reset();
    c.columns.clear();
}

Rows query(const QString& sql, const Args& args) {
    try {
        SQLite::Statement st(get_conn(), sql.toStdString());
        bind_all(st, args);
        const QStringList names = column_names(st);
        Rows rows;
        while (st.executeStep())
            rows.append(read_row(st, names));
        return rows;
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
}

Table query_table(const QString& sql, const Args& args) {
    try {
        SQLite::Statement st(get_conn(), sql.toStdString());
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

std::optional<Row> query_one(const QString& sql, const Args& args) {
    try {
        SQLite::Statement st(get_conn(), sql.toStdString());
        bind_all(st, args);
        if (!st.executeStep())
            return std::nullopt;
        return read_row(st, column_names(st));
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
}

QVariant scalar(const QString& sql, const Args& args) {
    const auto row = query_one(sql, args);
    return row && row->size() > 0 ? row->values().first() : QVariant();
}

std::optional<qint64> execute(const QString& sql, const Args& args) {
    try {
        SQLite::Database& d = get_conn();
        SQLite::Statement st(d, sql.toStdString());
        bind_all(st, args);
        st.exec();
        // Outside a Transaction the statement autocommits; inside it the guard commits.
        const QString verb = sql.trimmed().section(u' ', 0, 0).toUpper();
        if (verb == u"INSERT"_s || verb == u"REPLACE"_s)
            return d.getLastInsertRowid();
        return std::nullopt;
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
}

// ---------------------------------------------------------------- field maps

QStringList table_columns(const QString& table) {
    Conn& c = conn();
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
    if (!names.isEmpty())
        c.columns.insert(table, names);
    return names;
}

bool has_column(const QString& table, const QString& column) {
    return table_columns(table).contains(column);
}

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
    for (const auto& [key, value] : fields) {
        names.append(quoted(key));
        marks.append(u"?"_s);
        args.append(value);
    }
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
    args.append(id);
    execute(u"UPDATE %1 SET %2 WHERE id = ?"_s.arg(quoted(table), sets.join(u", "_s)), args);
    return sqlite3_changes(get_conn().getHandle());
}

// ---------------------------------------------------------------- transactions

Transaction::Transaction() {
    try {
        get_conn().exec("BEGIN IMMEDIATE");
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
}

Transaction::~Transaction() {
    if (m_done || !conn_open())
        return;
    try {
        get_conn().exec("ROLLBACK");
    } catch (...) {
        // The transaction is already gone (the connection rolled it back itself).
    }
}

void Transaction::commit() {
    try {
        get_conn().exec("COMMIT");
        m_done = true;
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
}

// ---------------------------------------------------------------- passwords

QString make_salt() {
    quint32 words[2];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex());
}

QString hash_password(const QString& password, const QString& salt) {
    const QByteArray data = (salt + password).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

bool digest_equal(const QString& a, const QString& b) {
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    unsigned char diff = x.size() == y.size() ? 0 : 1;
    const auto n = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(x.at(i) ^ y.at(i));
    return diff == 0;
}

} // namespace db
