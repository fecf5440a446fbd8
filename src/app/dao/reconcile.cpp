/*
 * Walks the balance ledger once in id order, keeping a running state per patient, then reads the
 * patients and compares each stored balance with the state its rows left behind. Amounts become
 * whole cents as they are read, so the comparisons are exact integer ones. A patient yields at
 * most one mismatch, and a break inside the ledger takes precedence over a difference with the
 * patient's balance.
 */
#include "dao/reconcile.h"

#include "dao/balance.h"
#include "db.h"
#include "format.h"

#include <QHash>
#include <SQLiteCpp/SQLiteCpp.h>
#include <cmath>
#include <memory>
#include <sqlite3.h>

namespace dao {

using namespace Qt::Literals::StringLiterals;

namespace {

// Rounds to the nearest cent instead of truncating: 0.29 * 100 is 28.999999999999996 as a double,
// which a plain cast would turn into 28.
qint64 cents(double yuan) {
    return std::llround(yuan * 100.0);
}

QString money_of(qint64 c) {
    return format::money(static_cast<double>(c) / 100.0);
}

// One patient's running state while the ledger is read in id order.
struct Running {
    bool has_rows = false;
    qint64 last_after = 0; // balance_after of the latest row, cents
    qint64 sum = 0;        // sum of the rows' effects, cents
    qint64 bad_log = 0;
    qint64 bad_difference = 0;
};

// A prepared raw statement, finalised on scope exit; the walk reads a million rows, so it
// stays on SQLite's own API instead of building a value list per row.
class Raw {
public:
    explicit Raw(const char* sql) {
        sqlite3* handle = db::get_conn().getHandle();
        if (sqlite3_prepare_v2(handle, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            throw db::Error(QString::fromUtf8(sqlite3_errmsg(handle)));
    }
    ~Raw() { sqlite3_finalize(m_stmt); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    bool step() {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        // Any code other than a row or the end is an error; taken as the end, it would make a
        // failed read look like a shorter ledger.
        if (rc != SQLITE_DONE)
            throw db::Error(QString::fromUtf8(sqlite3_errmsg(db::get_conn().getHandle())));
        return false;
    }
    qint64 integer(int col) const { return sqlite3_column_int64(m_stmt, col); }
    double real(int col) const { return sqlite3_column_double(m_stmt, col); }
    // A NULL column, such as r.kind on a row that reverses nothing, comes back as an empty string.
    QString text(int col) const {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col)),
                                 sqlite3_column_bytes(m_stmt, col));
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

} // namespace

QString LedgerMismatch::text() const {
    // One arg call with several values replaces its markers in a single pass, so a patient name
    // that contains %2 stays as it is.
    const QString who =
        archive_no.isEmpty() ? patient_name : u"%1（%2）"_s.arg(patient_name, archive_no);
    if (log_id != 0)
        return u"%1：流水 #%2 的结余与前一条不衔接，相差 %3"_s.arg(who, QString::number(log_id),
                                                                   money_of(difference));
    return u"%1：档案余额与流水结余相差 %2"_s.arg(who, money_of(difference));
}

QString LedgerCheck::summary() const {
    if (ok())
        return u"账目一致（%1 位患者，%2 条流水）"_s.arg(QString::number(patients),
                                                         QString::number(rows));
    return u"发现 %1 处账目不一致（%2 位患者，%3 条流水）"_s.arg(
        QString::number(mismatches.size()), QString::number(patients), QString::number(rows));
}

LedgerCheck reconcile_ledger(const std::function<void(qint64, qint64)>& progress,
                             const std::atomic_bool* cancel) {
    LedgerCheck check;
    const qint64 total = db::scalar(u"SELECT COUNT(*) FROM balance_logs"_s).toLongLong();
    QHash<qint64, Running> running;
    {
        // Storage order is id order, so each patient's rows arrive in booking order.
        Raw rows("SELECT b.id, b.patient_id, b.kind, b.amount, b.balance_after, r.kind "
                 "FROM balance_logs b LEFT JOIN balance_logs r ON r.id = b.reverses_id "
                 "ORDER BY b.id");
        while (rows.step()) {
            const qint64 id = rows.integer(0);
            Running& p = running[rows.integer(1)];
            const qint64 after = cents(rows.real(4));
            const qint64 effect =
                balance_direction(rows.text(2), rows.text(5)) * cents(rows.real(3));
            const qint64 expected = (p.has_rows ? p.last_after : 0) + effect;
            // Only a patient's first break is kept. The next row continues from the stored
            // balance_after, not the expected one, so an error does not spread: effects +100, +50,
            // -10 stored as 100, 160, 150 flag only the second row, with difference 10.
            if (after != expected && p.bad_log == 0) {
                p.bad_log = id;
                p.bad_difference = after - expected;
            }
            p.has_rows = true;
            p.last_after = after;
            p.sum += effect;
            if (++check.rows % 50000 == 0) {
                if (progress)
                    progress(check.rows, total);
                // Looked at only every 50000 rows. A cancelled run returns the rows read so far
                // with no patients and no mismatches, so ok() is true and the caller must check
                // its own flag.
                if (cancel && cancel->load())
                    return check;
            }
        }
    }
    Raw patients("SELECT id, name, archive_no, balance FROM patients ORDER BY id");
    while (patients.step()) {
        ++check.patients;
        const qint64 id = patients.integer(0);
        const qint64 balance = cents(patients.real(3));
        // A patient without ledger rows gets the default state, so a balance other than zero is
        // reported.
        const Running p = running.value(id);
        LedgerMismatch m{
            .patient_id = id, .patient_name = patients.text(1), .archive_no = patients.text(2)};
        if (p.bad_log != 0) {
            m.log_id = p.bad_log;
            m.difference = p.bad_difference;
        } else if (balance != p.last_after) {
            m.difference = balance - p.last_after;
        } else if (balance != p.sum) {
            m.difference = balance - p.sum;
        } else {
            continue;
        }
        check.mismatches.append(m);
    }
    // A ledger under 50000 rows has reported nothing until this call.
    if (progress)
        progress(total, total);
    return check;
}

} // namespace dao
