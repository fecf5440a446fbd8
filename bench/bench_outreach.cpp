// The outreach lists on a large clinic: the batch recall over 1,000,000 treatments (brand and
// batch exact, a batch alone, a batch prefix) and the dormant stored value list over 100,000
// patients.
//
//   bench_outreach [treatments, default 1000000]
#include "dao/outreach.h"
#include "db.h"
#include "workload.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QCoreApplication>
#include <QDate>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <string>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const bench::Args args =
        bench::parse_args(argc, argv, {.usage = "bench_outreach [treatments]", .takes_db = false});
    const int treatments = args.count(0, 1'000'000);
    // The workload makes no treatments of its own, so the table holds just the narrow rows
    // inserted below.
    const bench::WorkloadCounts counts = bench::build_workload(
        tmp.path(),
        {.visits_per_patient = 0, .treatments_per_patient = 0, .ledger_rows_per_patient = 1});
    // Narrow treatments, so the file stays small: eight brands, 5,000 batches, a batch about
    // 200 treatments of one brand.
    {
        db::Transaction tx;
        // Prepared once and run again for each row, which saves parsing the SQL a million times.
        SQLite::Statement insert(db::get_conn(),
                                 "INSERT INTO treatments (patient_id, treat_date, project_name, "
                                 "doctor, operator, product_brand, batch_no) VALUES (?, ?, ?, ?, "
                                 "?, ?, ?)");
        for (int i = 0; i < treatments; ++i) {
            // Spreads the treatments evenly over the patients and relies on their ids running from
            // 1 to `counts.patients` without gaps.
            insert.bind(1, static_cast<int64_t>(i % counts.patients + 1));
            insert.bind(2, QDate(2023, 1, 1).addDays(i % 700).toString(Qt::ISODate).toStdString());
            insert.bind(3, "玻尿酸填充");
            insert.bind(4, "王医生");
            insert.bind(5, "李护士");
            // 5,000 is a multiple of 8, so a batch always belongs to the same brand. Batch
            // BN231203 comes from i % 5000 = 1203, and 1203 % 8 = 3 makes it BRAND3, the pair
            // queried below. A million rows give it 200 treatments.
            insert.bind(6, "BRAND" + std::to_string(i % 8));
            insert.bind(7, "BN" + std::to_string(230000 + i % 5000));
            insert.exec();
            // SQLite refuses new values on a statement that has run and was not reset, so the next
            // `bind` depends on this.
            insert.reset();
        }
        tx.commit();
    }
    // Run after the bulk insert, so that the query planner's statistics describe the full table.
    db::execute(u"ANALYZE"_s);
    std::printf("treatments: %d, patients: %lld\n", treatments,
                static_cast<long long>(counts.patients));

    const auto figure = [](const QString& name, const dao::BatchQuery& q) {
        qsizetype rows = 0;
        const double ms = bench::median_ms([&] { rows = dao::batch_treatments(q).size(); });
        bench::print_figure(u"%1 (%2 rows)"_s.arg(name, QString::number(rows)), ms, u"100"_s);
    };
    figure(u"batch recall, brand and batch exact"_s,
           {.brand = u"BRAND3"_s, .batch = u"BN231203"_s, .exact = true});
    figure(u"batch recall, batch exact"_s, {.batch = u"BN231203"_s, .exact = true});
    // The prefix covers ten batches, BN231200 to BN231209, or about 2,000 treatments of a million.
    // The next query's BN2312 covers a hundred batches, about 20,000 treatments, and its brand
    // prefix matches all eight brands.
    figure(u"batch recall, batch prefix"_s, {.batch = u"BN23120"_s});
    figure(u"batch recall, brand prefix and batch prefix"_s,
           {.brand = u"BRAND"_s, .batch = u"BN2312"_s});

    qsizetype dormant = 0;
    const double ms = bench::median_ms([&] { dormant = dao::dormant_balances({}).size(); });
    bench::print_figure(u"dormant stored value list (%1 rows)"_s.arg(dormant), ms);
    return 0;
}
