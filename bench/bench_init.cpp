// Start-up and backup costs on a clinic of 100,000 patients: init_db runs at every start,
// backup_db before every restore and from the menu. The backup is compared with what `cp` of
// the file costs when it is flushed to disk, in the same run.
//
//   bench_init [--db FILE] [patients]
#include "config.h"
#include "db.h"
#include "workload.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <cstdio>
#include <vector>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

// Copies the file with cp and forces the copy to the disk, as the baseline a backup is
// measured against. Only with the connection closed: a copy of the live file beside an open
// connection would drop its locks.
void copy_with_fsync(const QString& from, const QString& to) {
    QFile::remove(to);
    QProcess::execute(u"cp"_s, {from, to});
#ifdef Q_OS_UNIX
    QFile out(to);
    if (out.open(QIODevice::ReadWrite))
        ::fsync(out.handle());
#endif
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bench::Args args =
        bench::parse_args(argc, argv, {.usage = "bench_init [--db FILE] [patients]"});
    const int patients = args.count(0, 100'000);
    QTemporaryDir tmp;

    if (!args.db.isEmpty()) {
        bench::open_clinic(tmp.path(), args);
    } else {
        const double build = bench::time_ms([&] {
            const auto counts = bench::build_workload(tmp.path(), {.patients = patients});
            std::printf("workload: %lld patients, %lld visits, %lld treatments, %lld ledger "
                        "rows\n",
                        counts.patients, counts.visits, counts.treatments, counts.ledger_rows);
        });
        bench::print_figure(u"build workload"_s, build);
    }
    std::printf("database size: %s\n",
                db::human_size(QFileInfo(config::DB_PATH()).size()).toUtf8().constData());

    // A start: the connection of the previous run is gone, init_db opens and checks.
    std::vector<double> starts;
    for (int i = 0; i < 5; ++i) {
        db::close_conn();
        starts.push_back(bench::time_ms([] { db::init_db(); }));
    }
    bench::print_figure(u"init_db on an existing database (median of 5)"_s, median(starts),
                        u"<= 50 ms"_s);

    std::vector<double> backups;
    std::vector<double> copies;
    for (int i = 0; i < 3; ++i) {
        QString written;
        backups.push_back(bench::time_ms([&] { written = db::backup_db(u"bench"_s); }));
        QFile::remove(written);
        db::close_conn(); // the log moves into the file, which is then copied alone
        copies.push_back(bench::time_ms(
            [&] { copy_with_fsync(config::DB_PATH(), tmp.filePath(u"copy.db"_s)); }));
        QFile::remove(tmp.filePath(u"copy.db"_s));
        db::get_conn();
    }
    const double backup = median(backups);
    const double copy = median(copies);
    bench::print_figure(u"backup_db (median of 3)"_s, backup);
    bench::print_figure(u"file copy + fsync (median of 3)"_s, copy);
    std::printf("backup / copy: %.2f (target <= 2.00)\n", copy > 0 ? backup / copy : 0.0);
    db::close_conn();
    return 0;
}
