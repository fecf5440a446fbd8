// Durable bookings as the front desk makes them: recharges and deductions through the ledger
// service (balance read, ledger row, balance update and the audit record in one IMMEDIATE
// transaction, committed with the database's full sync), beside the limit of the same file and
// connection settings: a durable single-row ledger insert, one transaction each, written
// straight through SQLite.
//
//   bench_bookings [--db FILE] [bookings, default 2000]
#include "auth.h"
#include "dao/balance.h"
#include "db.h"
#include "workload.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Bookings per second of `n` runs of `work(i)`.
double rate(int n, const std::function<void(int)>& work) {
    const double ms = bench::time_ms([&] {
        for (int i = 0; i < n; ++i)
            work(i);
    });
    return n * 1000.0 / ms;
}

} // namespace

int main(int argc, char** argv) {
    const bench::Args args =
        bench::parse_args(argc, argv, {.usage = "bench_bookings [--db FILE] [bookings]"});
    QCoreApplication app(argc, argv);
    const int n = args.count(0, 2000, 10);
    QTemporaryDir tmp;
    bench::open_clinic(tmp.path(), args, {.patients = 10'000});
    bench::sign_in_admin();
    const std::optional<db::Row> user = auth::session().user();
    const QString op = auth::session().operator_name();
    std::printf("synchronous = %d, journal_mode = %s\n",
                db::scalar(u"PRAGMA synchronous"_s).toInt(),
                qPrintable(db::scalar(u"PRAGMA journal_mode"_s).toString()));

    // The limit: the peers' durable single-row insert, on the program's own connection.
    SQLite::Database& conn = db::get_conn();
    auto insert_statement = std::make_unique<SQLite::Statement>(
        conn, "INSERT INTO balance_logs (patient_id, kind, amount, balance_after, "
              "method, op_date, note, operator, created_at, created_by) VALUES "
              "(?, '充值', 100.0, ?, '微信', '2026-12-20', '基准充值', '周前台', "
              "'2026-12-20 10:00:00', '周前台')");
    SQLite::Statement& insert = *insert_statement;
    const auto limit = [&](int i) {
        conn.exec("BEGIN");
        insert.bind(1, static_cast<int64_t>(1 + i % 1000));
        insert.bind(2, 100.0 * i);
        insert.exec();
        insert.reset();
        conn.exec("COMMIT");
    };
    const auto recharge = [&](int i) {
        dao::recharge_balance(1 + i % 1000, u"100.00"_s,
                              {.method = u"微信"_s, .operator_name = op, .user = user});
    };
    const auto deduct = [&](int i) {
        dao::deduct_balance(1 + i % 1000, u"10.00"_s,
                            {.project_name = u"光子嫩肤"_s,
                             .operator_name = op,
                             .user = user,
                             .allow_negative = true});
    };
    // Interleaved rounds, so that the disk's mood falls on all three alike.
    std::vector<double> limits, recharges, deductions;
    for (int round = 0; round < 3; ++round) {
        limits.push_back(rate(n, limit));
        recharges.push_back(rate(n, recharge));
        deductions.push_back(rate(n, deduct));
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double l = median(limits), r = median(recharges), d = median(deductions);
    std::printf("durable single-row insert (the limit): %.0f /s\n", l);
    std::printf("durable recharges with the audit record: %.0f /s = %.0f %% of the limit "
                "(target >= 70 %%)\n",
                r, 100.0 * r / l);
    std::printf("durable deductions with the audit record: %.0f /s = %.0f %% of the limit "
                "(target >= 70 %%)\n",
                d, 100.0 * d / l);
    insert_statement.reset(); // an open statement keeps the connection from closing
    db::close_conn();
    return 0;
}
