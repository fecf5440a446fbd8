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

// Milliseconds elapsed while running `work`, measured on a monotonic clock.
double time_ms(const auto& work);

// Prints one figure line: "<name>: <value> ms (target <target>)".
void print_figure(const QString& name, double ms, const QString& target = {});

} // namespace bench

#include <QElapsedTimer>

namespace bench {

double time_ms(const auto& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace bench
