// The record checks on a large clinic: the audit chain's walk over 1,000,000 records, the
// ledger reconciliation over 1,000,000 ledger rows of the 100,000-patient clinic, and what
// chaining adds to a durable booking.
//
//   bench_verify [--db FILE]
#include "dao/audit.h"
#include "dao/audit_chain.h"
#include "dao/balance.h"
#include "dao/reconcile.h"
#include "db.h"
#include "workload.h"

#include <QCoreApplication>
#include <QHash>
#include <QTemporaryDir>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;
using bench::median_ms;

namespace {

// The printed labels spell these sizes out as text, so changing either constant means changing its
// label in main too.
constexpr qint64 AUDIT_ROWS = 1'000'000;
constexpr qint64 LEDGER_ROWS = 1'000'000;

// Tops the audit table up to `target` instead of adding that many: with 400 records present, i
// starts at 400, and a table already at the target gains nothing. The records go through
// dao::add_audit, so the later chain check walks records written the way the program writes them.
void fill_audit(qint64 target) {
    const qint64 have = db::scalar(u"SELECT COUNT(*) FROM audit_logs"_s).toLongLong();
    db::Transaction tx;
    for (qint64 i = have; i < target; ++i)
        dao::add_audit(std::nullopt, {.action = i % 3 ? u"查看档案"_s : u"储值充值"_s,
                                      .module = i % 3 ? u"患者档案"_s : u"患者储值"_s,
                                      .target = u"患者%1"_s.arg(i % 100000),
                                      .detail = u"金额 ¥%1.00"_s.arg(i % 977)});
    tx.commit();
}

// Recharges and deductions written straight into the ledger with running balances that add
// up, until it holds `target` rows; the patients' balances follow.
void fill_ledger(qint64 target) {
    const qint64 have = db::scalar(u"SELECT COUNT(*) FROM balance_logs"_s).toLongLong();
    QList<qint64> ids;
    QHash<qint64, qint64> balance; // cents
    // Starts from the balances already stored, so the new rows continue each patient's running
    // balance.
    for (const db::Row& r : db::query(u"SELECT id, balance FROM patients"_s)) {
        ids.append(r.integer(u"id"_s));
        // Rounding matters when turning yuan into cents: 0.29 * 100 is slightly below 29 in
        // floating point, and a plain cast would lose a cent.
        balance.insert(r.integer(u"id"_s), std::llround(r.real(u"balance"_s) * 100));
    }
    db::Transaction tx;
    for (qint64 i = have; i < target; ++i) {
        // A stride of 7919 shares no factor with 100,000, so in the default clinic each patient
        // gets a row before one gets a second: rows 0, 1 and 13 go to indexes 0, 7919 and 2947.
        // The list must not be empty, as its size is the divisor.
        const qint64 p = ids.at(static_cast<int>((i * 7919) % ids.size()));
        // Whole yuan from 1 to 500: row 0 gives 100 cents, row 499 gives 50,000, and row 500
        // starts again at 100.
        const qint64 amount = 100 * (1 + i % 500);
        // A deduction larger than the balance becomes a recharge, so no deduction takes a balance
        // below zero. With 300 cents left, row 1 (200 cents) deducts to 100, while row 3 (400
        // cents) recharges to 700.
        const bool recharge = balance.value(p) < amount || i % 2 == 0;
        const qint64 after = balance.value(p) + (recharge ? amount : -amount);
        balance[p] = after;
        db::execute(
            u"INSERT INTO balance_logs (patient_id, kind, amount, balance_after, op_date, "
            "created_at) VALUES (?, ?, ?, ?, '2026-12-01', '2026-12-01 10:00:00')"_s,
            {p, recharge ? u"充值"_s : u"划扣"_s, double(amount) / 100.0, double(after) / 100.0});
    }
    // Written once per patient after the last row, in the same transaction, so the final balances
    // and the ledger commit together.
    for (auto it = balance.cbegin(); it != balance.cend(); ++it)
        db::execute(u"UPDATE patients SET balance = ? WHERE id = ?"_s,
                    {double(it.value()) / 100.0, it.key()});
    tx.commit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const bench::Args args =
        bench::parse_args(argc, argv, {.usage = "bench_verify [--db FILE] [patients]"});
    bench::open_clinic(tmp.path(), args, {.patients = args.count(0, 100'000)});
    // Spares the bulk fill the wait for the disk. FULL has to be back before the bookings are
    // timed, because their figure is meant to include that wait.
    db::execute(u"PRAGMA synchronous = OFF"_s);
    fill_audit(AUDIT_ROWS);
    fill_ledger(LEDGER_ROWS);
    db::execute(u"PRAGMA synchronous = FULL"_s);
    // Moves the write-ahead log into the database file and empties it, so the timed reads don't
    // have to look through the log left by the fill.
    db::query(u"PRAGMA wal_checkpoint(TRUNCATE)"_s);
    std::printf("audit records %lld, ledger rows %lld, patients %lld\n",
                db::scalar(u"SELECT COUNT(*) FROM audit_logs"_s).toLongLong(),
                db::scalar(u"SELECT COUNT(*) FROM balance_logs"_s).toLongLong(),
                db::scalar(u"SELECT COUNT(*) FROM patients"_s).toLongLong());

    // Assigned inside the timed lambda; after the runs it holds the last run's result, which is
    // printed outside the timing.
    dao::AuditChainCheck chain;
    bench::print_figure(u"audit chain check, 1,000,000 records"_s,
                        median_ms([&] { chain = dao::verify_audit_chain(); }, 3), u"1500 ms"_s);
    std::printf("  result: %s\n", chain.summary().toUtf8().constData());
    dao::LedgerCheck ledger;
    bench::print_figure(u"ledger reconciliation, 1,000,000 rows"_s,
                        median_ms([&] { ledger = dao::reconcile_ledger(); }, 3), u"1000 ms"_s);
    std::printf("  result: %s\n", ledger.summary().toUtf8().constData());

    // A durable booking with its chained record, against the same booking's unchained insert
    // of the record: the difference is what the chain costs.
    const qint64 patient = db::scalar(u"SELECT MIN(id) FROM patients"_s).toLongLong();
    constexpr int BOOKINGS = 300;
    const double booking_ms = bench::time_ms([&] {
                                  for (int i = 0; i < BOOKINGS; ++i)
                                      dao::recharge_balance(patient, u"1.00"_s);
                              }) /
                              BOOKINGS;
    constexpr int RECORDS = 20000;
    // Both record loops run without disk syncs and in one transaction each, which leaves the
    // chaining as the main difference between them.
    db::execute(u"PRAGMA synchronous = OFF"_s);
    const double chained_ms =
        bench::time_ms([] {
            db::Transaction tx;
            for (int i = 0; i < RECORDS; ++i)
                dao::add_audit(std::nullopt, {.action = u"储值充值"_s, .module = u"患者储值"_s});
            tx.commit();
        }) /
        RECORDS;
    // These rows bypass dao::add_audit, so this loop has to stay after the chain check above.
    const double plain_ms = bench::time_ms([] {
                                db::Transaction tx;
                                for (int i = 0; i < RECORDS; ++i)
                                    db::execute(u"INSERT INTO audit_logs (action, module, "
                                                "created_at) VALUES (?, ?, ?)"_s,
                                                {u"储值充值"_s, u"患者储值"_s, db::now()});
                                tx.commit();
                            }) /
                            RECORDS;
    bench::print_figure(u"durable recharge with its chained audit record"_s, booking_ms);
    // For example, 0.05 ms chained against 0.02 ms plain leaves 0.03 ms, which is 1 % of a 3 ms
    // booking.
    const double extra = chained_ms - plain_ms;
    std::printf("chain's extra work per record: %.4f ms = %.1f %% of a booking (target <= 10 %%)\n",
                extra, 100.0 * extra / booking_ms);
    return 0;
}
