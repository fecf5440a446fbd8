/*
 * Links the rows of audit_logs into a hash chain, extends it, and checks it. Appending, migrating
 * and checking all hash through hash_of, so a value must give the same bytes whether it arrives as
 * a QVariant or as raw SQLite column text. The check splits the id range among workers that share
 * only a progress counter and a cancel flag; each fills its own Segment, and the segments are then
 * joined in id order. The prev_hash and hash columns must exist first, which migrate_audit_chain
 * sees to.
 */
#include "dao/audit_chain.h"

#include <QCryptographicHash>
#include <QThread>
#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <vector>

namespace dao {

using namespace Qt::Literals::StringLiterals;

namespace {

// Part of every hash: changing a byte here makes each record already stored fail the check. The
// terminating NUL is not hashed.
constexpr char ENCODING_TAG[] = "lumeris-audit-v1\n";

// One field of the encoding: "-\n" for NULL, else "<byte length>:<bytes>\n".
void add_field(QCryptographicHash& hash, const QByteArray* bytes) {
    // NULL and the empty string hash differently: "-\n" against "0:\n".
    if (!bytes) {
        hash.addData(QByteArrayView("-\n"));
        return;
    }
    // The length keeps neighbouring fields apart: "ab","c" gives "2:ab\n1:c\n" while "a","bc"
    // gives "1:a\n2:bc\n", so text cannot slide from one field to the next unnoticed.
    hash.addData(QByteArray::number(bytes->size()));
    hash.addData(QByteArrayView(":"));
    hash.addData(*bytes);
    hash.addData(QByteArrayView("\n"));
}

// Must produce the bytes SQLite returns when the check reads the same column as text, so the
// integer 42 becomes "42". If the two forms drift apart, untouched records are reported as
// changed.
std::optional<QByteArray> field_bytes(const QVariant& value) {
    if (value.isNull())
        return std::nullopt;
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
        return QByteArray::number(value.toLongLong());
    return value.toString().toUtf8();
}

// The hash of a record given as raw column texts (nullptr for NULL), in the stored order
// after prev_hash: the form the check reads straight from SQLite without QVariants.
QByteArray hash_of(const QByteArray& prev_hash, const std::array<const QByteArray*, 9>& fields) {
    // prev_hash goes in as an ordinary first field, so a record's hash depends on the whole chain
    // before it. The result is lower-case hex and is compared byte for byte with the stored text.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(ENCODING_TAG));
    add_field(hash, &prev_hash);
    for (const QByteArray* f : fields)
        add_field(hash, f);
    return hash.result().toHex();
}

// The columns the check reads, in the encoding's order after prev_hash.
constexpr char CHECK_COLUMNS[] = "id, prev_hash, hash, user_id, username, real_name, role, "
                                 "action, module, target, detail, created_at";

// What one worker found in its id range.
struct Segment {
    qint64 first_id = 0;
    QByteArray first_prev; // prev_hash of the range's first record
    bool first_prev_null = false;
    // Empty when that record has no hash.
    QByteArray last_hash; // hash of the range's last record
    // 0 when the range falls into a gap between ids; first_id and the other values then mean
    // nothing.
    qint64 count = 0;
    qint64 bad_id = 0; // first break inside the range (0: none)
    // Left empty when the break is a link that does not hold: that text needs another query and is
    // made once the ranges are joined.
    QString problem;
    QByteArray bad_prev; // the stored prev_hash at the break, to tell removal from reordering
};

QString changed_text(qint64 id) {
    return u"审计记录 #%1 的内容已被修改"_s.arg(id);
}

QString unchained_text(qint64 id) {
    return u"审计记录 #%1 不在审计链中（没有校验值，可能由其他程序写入）"_s.arg(id);
}

// Walks the records with lo <= id < hi (hi 0: to the end) on the calling thread's connection.
Segment walk_range(qint64 lo, qint64 hi, std::atomic<qint64>& done, qint64 total,
                   const std::function<void(qint64, qint64)>& progress,
                   const std::atomic_bool* cancel) {
    Segment seg;
    SQLite::Database& conn = db::get_conn();
    // Fixes the column numbers used below: 0 id, 1 prev_hash, 2 hash, 3 to 11 the nine hashed
    // fields.
    const std::string sql = std::string("SELECT ") + CHECK_COLUMNS +
                            " FROM audit_logs WHERE id >= ?" + (hi > 0 ? " AND id < ?" : "") +
                            " ORDER BY id";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(conn.getHandle(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        throw db::Error(QString::fromUtf8(sqlite3_errmsg(conn.getHandle())));
    // Finalizes the statement on every way out, including an exception thrown by progress.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owner(raw, sqlite3_finalize);
    sqlite3_bind_int64(raw, 1, lo);
    if (hi > 0)
        sqlite3_bind_int64(raw, 2, hi);
    QByteArray prev_hash;
    std::array<QByteArray, 9> values;
    // Points into values, which must therefore stay alive and in place until the row has been
    // hashed.
    std::array<const QByteArray*, 9> fields{};
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        const qint64 id = sqlite3_column_int64(raw, 0);
        // Copies the bytes, because SQLite's buffer does not outlast the next step. An INTEGER
        // column comes back as decimal text, matching field_bytes.
        const auto text = [raw](int col) {
            return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(raw, col)),
                              sqlite3_column_bytes(raw, col));
        };
        const bool prev_null = sqlite3_column_type(raw, 1) == SQLITE_NULL;
        const QByteArray prev = prev_null ? QByteArray() : text(1);
        const bool hash_null = sqlite3_column_type(raw, 2) == SQLITE_NULL;
        const QByteArray stored = hash_null ? QByteArray() : text(2);
        for (int i = 0; i < 9; ++i) {
            const int col = 3 + i;
            if (sqlite3_column_type(raw, col) == SQLITE_NULL) {
                fields[i] = nullptr;
            } else {
                values[i] = text(col);
                fields[i] = &values[i];
            }
        }
        // Kept even if this record turns out bad, since the join with the range before needs it.
        if (seg.count == 0) {
            seg.first_id = id;
            seg.first_prev = prev;
            seg.first_prev_null = prev_null;
        }
        ++seg.count;
        // Only the first break is kept. The walk still goes on, so the shared counter takes in the
        // rest of the range.
        if (seg.bad_id == 0) {
            // The order matters: without a stored hash there is nothing to compare, and a link is
            // worth judging only once the content matches. If record 7 is edited and its hash
            // recomputed, 7 passes, but 8 still names the old hash and the break shows there.
            if (hash_null || prev_null) {
                seg.bad_id = id;
                seg.problem = unchained_text(id);
            } else if (hash_of(prev, fields) != stored) {
                seg.bad_id = id;
                seg.problem = changed_text(id);
            } else if (seg.count > 1 && prev != prev_hash) {
                seg.bad_id = id;
                seg.bad_prev = prev;
            }
        }
        prev_hash = stored;
        // Relaxed order is enough, as no other data is handed over through this counter. fetch_add
        // returns the old value, hence the + 1.
        const qint64 n = done.fetch_add(1, std::memory_order_relaxed) + 1;
        // Each count goes to exactly one worker, so 20000, 40000 and so on are reported once. A
        // worker looks at cancel only when its own count lands on such a multiple.
        if (n % 20000 == 0) {
            if (progress)
                progress(n, total);
            if (cancel && cancel->load())
                break;
        }
    }
    // A cancelled walk leaves the loop with SQLITE_ROW and a finished one with SQLITE_DONE; other
    // codes are read errors and must not pass for the end of the trail.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw db::Error(QString::fromUtf8(sqlite3_errmsg(conn.getHandle())));
    seg.last_hash = prev_hash;
    return seg;
}

// For a link that does not hold at `id`: the record it names exists elsewhere (moved) or not
// at all (removed).
QString broken_link_text(qint64 id, const QByteArray& named_prev) {
    if (named_prev == AUDIT_GENESIS)
        return u"审计记录 #%1 之前的记录已被删除（链起点被移除）"_s.arg(id);
    // With records 5, 6, 7 and 6 deleted, 7 names a hash that no row carries. If the row is found,
    // it still exists but stands elsewhere.
    const auto moved = db::query_one(u"SELECT id FROM audit_logs WHERE hash = ? LIMIT 1"_s,
                                     {QString::fromLatin1(named_prev)});
    if (moved)
        return u"审计记录 #%1 与 #%2 的先后顺序已被调换"_s.arg(
            QString::number(id), QString::number(moved->integer(u"id"_s)));
    return u"审计记录 #%1 之前的记录已被删除"_s.arg(id);
}

} // namespace

QByteArray audit_record_hash(const QByteArray& prev_hash, const AuditFields& f) {
    // Owns the bytes that fields points to. The order must follow CHECK_COLUMNS from user_id on,
    // or the check would hash the same record differently.
    const std::array<std::optional<QByteArray>, 9> bytes = {
        field_bytes(f.user_id), field_bytes(f.username), field_bytes(f.real_name),
        field_bytes(f.role),    field_bytes(f.action),   field_bytes(f.module),
        field_bytes(f.target),  field_bytes(f.detail),   field_bytes(f.created_at)};
    std::array<const QByteArray*, 9> fields{};
    for (size_t i = 0; i < bytes.size(); ++i)
        fields[i] = bytes[i] ? &*bytes[i] : nullptr;
    return hash_of(prev_hash, fields);
}

qint64 append_audit_record(const AuditFields& f) {
    // Autocommit is on only while no transaction is open. Inside a caller's transaction the record
    // is committed or rolled back together with the caller's work.
    std::optional<db::Transaction> own;
    if (sqlite3_get_autocommit(db::get_conn().getHandle()) != 0)
        own.emplace();
    // Read inside the write transaction: otherwise two programs could link their records to the
    // same predecessor.
    const QVariant last = db::scalar(u"SELECT hash FROM audit_logs ORDER BY id DESC LIMIT 1"_s);
    // A trail whose last record is outside the chain (written by another program) is not
    // mended here: the new record links to what is there, and the check names the gap.
    const QByteArray prev = last.isNull() ? QByteArray(AUDIT_GENESIS) : last.toString().toLatin1();
    const QByteArray hash = audit_record_hash(prev, f);
    const auto id = db::execute(
        u"INSERT INTO audit_logs (user_id, username, real_name, role, action, module, target, "
        "detail, created_at, prev_hash, hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
        {f.user_id, f.username, f.real_name, f.role, f.action, f.module, f.target, f.detail,
         f.created_at, QString::fromLatin1(prev), QString::fromLatin1(hash)});
    if (own)
        own->commit();
    return id.value_or(0);
}

AuditChainHead audit_chain_head() {
    AuditChainHead head;
    head.count = db::scalar(u"SELECT COUNT(*) FROM audit_logs"_s).toLongLong();
    head.last_hash =
        db::scalar(u"SELECT hash FROM audit_logs ORDER BY id DESC LIMIT 1"_s).toString();
    return head;
}

QString AuditChainCheck::summary() const {
    if (ok)
        return u"审计链完整（%1 条）"_s.arg(count);
    return problem;
}

// Walks the ranges in parallel, then joins them in one thread, so the break reported is the one
// with the lowest id.
AuditChainCheck verify_audit_chain(const std::function<void(qint64, qint64)>& progress,
                                   const std::atomic_bool* cancel) {
    AuditChainCheck result;
    const auto bounds =
        db::query_one(u"SELECT MIN(id) AS lo, MAX(id) AS hi, COUNT(*) AS n FROM audit_logs"_s);
    const qint64 total = bounds ? bounds->integer(u"n"_s) : 0;
    result.count = total;
    // Leaves before lo and hi are read, since MIN and MAX are NULL on an empty table. An empty
    // trail counts as intact.
    if (total == 0)
        return result;
    const qint64 lo = bounds->integer(u"lo"_s);
    const qint64 hi = bounds->integer(u"hi"_s);
    // Ranges of ids, one per worker; a small trail is walked in one piece.
    const qint64 workers =
        total < 50000 ? 1 : std::clamp<qint64>(QThread::idealThreadCount(), 1, 16);
    // The + 1 makes the ranges reach past hi. Ids 1 to 100000 with 8 workers: 99999 / 8 + 1 =
    // 12500, so the last range starts at 87501.
    const qint64 step = (hi - lo) / workers + 1;
    // Sized up front so that each task writes its own element without a lock.
    std::vector<Segment> segments(static_cast<size_t>(workers));
    std::atomic<qint64> done{0};
    std::vector<std::function<void()>> tasks;
    for (qint64 w = 0; w < workers; ++w) {
        const qint64 from = lo + w * step;
        const qint64 to = w + 1 == workers ? 0 : from + step;
        // The loop values are copied because they change; the rest is held by reference, so the
        // tasks must have ended before this function returns.
        tasks.push_back([&, w, from, to] {
            segments[static_cast<size_t>(w)] = walk_range(from, to, done, total, progress, cancel);
        });
    }
    db::read_side_by_side(tasks);
    // Must come before the join: ranges cut short would look like broken links.
    if (cancel && cancel->load()) {
        result.ok = false;
        result.problem = u"校验已取消"_s;
        return result;
    }
    // Stitch the ranges in id order: each range's first record links to the previous
    // range's last hash (the trail's first record to the genesis value).
    QByteArray prev_last = AUDIT_GENESIS;
    for (const Segment& seg : segments) {
        // A gap in the ids is no break; prev_last carries over to the next range that holds
        // records.
        if (seg.count == 0)
            continue;
        const auto fail = [&result](qint64 id, const QString& problem) {
            result.ok = false;
            result.bad_id = id;
            result.problem = problem;
            return result;
        };
        // Tested before the link, so that a first record without hashes is named as unchained and
        // not as a sign of removed records.
        if (seg.bad_id == seg.first_id && !seg.problem.isEmpty())
            return fail(seg.bad_id, seg.problem);
        if (seg.first_prev != prev_last)
            return fail(seg.first_id, broken_link_text(seg.first_id, seg.first_prev));
        if (seg.bad_id != 0)
            return fail(seg.bad_id, seg.problem.isEmpty()
                                        ? broken_link_text(seg.bad_id, seg.bad_prev)
                                        : seg.problem);
        prev_last = seg.last_hash;
    }
    // The workers report multiples of 20000 only: with 70500 records they stop at 60000.
    if (progress)
        progress(total, total);
    return result;
}

void migrate_audit_chain() {
    for (const db::Row& column : db::query(u"PRAGMA table_info(audit_logs)"_s))
        if (column.text(u"name"_s) == u"hash"_s)
            return;
    // The hash column doubles as the mark that migration is done, so it must not be committed
    // before every old record is chained.
    db::Transaction tx;
    db::execute(u"ALTER TABLE audit_logs ADD COLUMN prev_hash TEXT"_s);
    db::execute(u"ALTER TABLE audit_logs ADD COLUMN hash TEXT"_s);
    QByteArray prev = AUDIT_GENESIS;
    qint64 chained = 0;
    {
        // The block ends both statements before the append and the commit.
        SQLite::Statement read(db::get_conn(),
                               "SELECT id, user_id, username, real_name, role, action, module, "
                               "target, detail, created_at FROM audit_logs ORDER BY id");
        SQLite::Statement write(db::get_conn(),
                                "UPDATE audit_logs SET prev_hash = ?, hash = ? WHERE id = ?");
        // Keeps integers as integers and NULL as an empty QVariant, so that field_bytes yields
        // what the check will later read.
        const auto value = [&read](int col) -> QVariant {
            const SQLite::Column c = read.getColumn(col);
            if (c.isNull())
                return {};
            if (c.isInteger())
                return QVariant::fromValue<qint64>(c.getInt64());
            return QString::fromUtf8(c.getText());
        };
        while (read.executeStep()) {
            const AuditFields f{value(1), value(2), value(3), value(4), value(5),
                                value(6), value(7), value(8), value(9)};
            const QByteArray hash = audit_record_hash(prev, f);
            write.bind(1, prev.toStdString());
            write.bind(2, hash.toStdString());
            write.bind(3, static_cast<int64_t>(read.getColumn(0).getInt64()));
            write.exec();
            // A statement that has run must be reset before it can be bound again.
            write.reset();
            prev = hash;
            ++chained;
        }
    }
    // An empty trail gets no such record. The append finds the transaction open and joins it; the
    // account fields left out are stored and hashed as NULL.
    if (chained > 0)
        append_audit_record(
            {.action = u"链起点"_s,
             .module = u"系统设置"_s,
             .target = u"审计链"_s,
             .detail = u"自 %1 起审计记录逐条链接校验；此前的 %2 条记录于此时补入链中"_s.arg(
                 db::now(), QString::number(chained)),
             .created_at = db::now()});
    tx.commit();
}

} // namespace dao
