// Workload generator shared by the benchmarks: fills the open data folder's database with a
// deterministic clinic of the given size, written with prepared statements in one
// transaction so that building 100,000 patients takes seconds, not minutes.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace bench {

struct WorkloadSize {
    int patients = 100'000;
    int visits_per_patient = 2;
    int treatments_per_patient = 2;
    int ledger_rows_per_patient = 2; // a recharge, then deductions
    int followups_per_patient = 0;
};

struct WorkloadCounts {
    qint64 patients = 0;
    qint64 visits = 0;
    qint64 treatments = 0;
    qint64 ledger_rows = 0;
    qint64 followups = 0;
};

// Points the program at a fresh folder under `base` (created if missing), runs init_db and
// fills it. The result is the same for the same size on every run.
WorkloadCounts build_workload(const QString& base, const WorkloadSize& size = {});

// Points the program at a copy of an existing clinic database (the copy keeps the original
// untouched by benchmarks that write) under `base`, and runs init_db on it.
void open_workload_copy(const QString& base, const QString& db_file);

// A benchmark's command line. Every benchmark reads it through parse_args, so none takes
// an argument it does not understand: "--db FILE" (or LUMERIS_BENCH_DB=FILE) names the
// clinic database to run on, whole numbers size a generated clinic, and named options of
// the benchmark's own take one value each.
struct Args {
    QString db;        // empty: a generated clinic
    QList<int> counts; // the whole numbers, in order
    QStringList named; // option, value, option, value, ...
    // The i-th whole number, at least `minimum`; `fallback` without one.
    int count(int i, int fallback, int minimum = 1) const;
    // The value of a named option ("--jpeg"), empty without one.
    QString option(const QString& name) const;
};

struct ArgSpec {
    const char* usage;    // "bench_x [--db FILE] [patients]"
    int counts = 1;       // how many whole numbers it takes
    bool takes_db = true; // false: the benchmark builds what it measures and refuses --db
    QStringList named{};  // its own options with a value ("--jpeg")
};

// Reads the command line; anything it does not take (an unknown option, text where a number
// belongs, too many numbers, "--db" for a benchmark without a clinic, a --db file that does
// not exist) ends the program with the usage line and exit code 2. LUMERIS_BENCH_DB counts
// as "--db" unless the benchmark takes none, which then says that it ignores it.
Args parse_args(int argc, char** argv, const ArgSpec& spec);

// The clinic a benchmark runs on: a copy of `args.db` when one is named, else a generated
// clinic of `size`. Prints which one, with its patient count.
void open_clinic(const QString& base, const Args& args, const WorkloadSize& size = {});

// Signs in the administrator of the clinic: a generated one's factory password or the peers'
// workload's ("admin-pass"). Ends the program when neither works.
void sign_in_admin();

// Median of `runs` runs of `work` in milliseconds, after one warm-up run.
double median_ms(const auto& work, int runs = 5);

// Milliseconds elapsed while running `work`, measured on a monotonic clock.
double time_ms(const auto& work);

// The benchmarks' widgets draw off screen unless QT_QPA_PLATFORM says otherwise. Call it
// before the application object is made.
void offscreen_by_default();

// Prints one figure line: "<name>: <value> ms (target <target>)".
void print_figure(const QString& name, double ms, const QString& target = {});

} // namespace bench

#include <QElapsedTimer>
#include <algorithm>
#include <vector>

namespace bench {

double time_ms(const auto& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

double median_ms(const auto& work, int runs) {
    work();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(time_ms(work));
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace bench
