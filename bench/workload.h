// Workload generator shared by the benchmarks: fills the open data folder's database with a
// deterministic clinic of the given size, written with prepared statements in one
// transaction so that building 100,000 patients takes seconds, not minutes.
#pragma once

#include <QString>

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

// The clinic a benchmark runs on: with "--db FILE" among the arguments (or LUMERIS_BENCH_DB
// set) a copy of that database, else a generated clinic of `size`. Prints which one.
void open_clinic(const QString& base, int argc, char** argv, const WorkloadSize& size = {});

// Median of `runs` runs of `work` in milliseconds, after one warm-up run.
double median_ms(const auto& work, int runs = 5);

// Milliseconds elapsed while running `work`, measured on a monotonic clock.
double time_ms(const auto& work);

// The benchmarks' widgets draw off screen unless QT_QPA_PLATFORM says otherwise. Call it
// before the application object is made.
void offscreen_by_default();

// The whole number of the first argument, at least `minimum`; `fallback` without one.
int count_arg(int argc, char** argv, int fallback, int minimum = 1);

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
