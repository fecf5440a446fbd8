// The queries behind the patient and treatment lists on a clinic of 100,000 patients (200,000
// treatments and ledger rows): what a user waits for when a page opens, a filter runs or an
// export gathers its rows.
//
//   bench_lists [--db FILE] [patients]
#include "dao/balance.h"
#include "dao/patients.h"
#include "dao/treatments.h"
#include "db.h"
#include "workload.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

using bench::median_ms;

// Copies the `id` field of each row in row order, so the list has exactly one entry per row,
// repeats included; no rows give an empty list.
QList<qint64> ids_of(const db::Rows& rows) {
    QList<qint64> ids;
    ids.reserve(rows.size());
    for (const db::Row& row : rows)
        ids.append(row.integer(u"id"_s));
    return ids;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bench::Args args =
        bench::parse_args(argc, argv, {.usage = "bench_lists [--db FILE] [patients]"});
    QTemporaryDir tmp;
    // The first positional argument replaces the default of 100,000 patients. `tmp` is declared
    // before this call because its folder has to outlast the open database.
    bench::open_clinic(tmp.path(), args, {.patients = args.count(0, 100'000)});

    bench::print_figure(u"patients page, first 500 rows"_s,
                        median_ms([] { dao::search_patients({}, 500); }));
    bench::print_figure(u"patients page, keyword \"王\" (500 rows)"_s,
                        median_ms([] { dao::search_patients({.keyword = u"王"_s}, 500); }));
    bench::print_figure(u"patients page, phone part (500 rows)"_s,
                        median_ms([] { dao::search_patients({.phone = u"1388"_s}, 500); }));
    // `std::nullopt` in place of 500 lifts the row limit, so the figure grows with the size of the
    // clinic and not with one page.
    bench::print_figure(u"patients export, every row"_s,
                        median_ms([] { dao::search_patients({}, std::nullopt); }));

    bench::print_figure(u"treatments page, first 1000 rows"_s,
                        median_ms([] { dao::list_treatments(); }));
    // `ids_of` runs inside the timed lambda because the second query needs the ids of the first.
    // The figure minus the plain page figure above is the price of the payment marks.
    bench::print_figure(u"treatments page, 1000 rows + payment marks"_s, median_ms([] {
                            const db::Rows rows = dao::list_treatments();
                            dao::treatment_deductions(ids_of(rows));
                        }));
    bench::print_figure(u"treatments page, keyword \"光子\" (1000 rows)"_s,
                        median_ms([] { dao::list_treatments({.keyword = u"光子"_s}); }));
    // Without a limit the id list is as long as the list of treatments, so this also times
    // `treatment_deductions` with a very long argument.
    bench::print_figure(u"treatments export, every row + payment marks"_s, median_ms([] {
                            const db::Rows rows = dao::list_treatments({.limit = std::nullopt});
                            dao::treatment_deductions(ids_of(rows));
                        }));
    // Closed before `tmp` goes out of scope, as its destructor deletes the folder handed to
    // `open_clinic`.
    db::close_conn();
    return 0;
}
