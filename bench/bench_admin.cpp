// The administrator's waits on the 100,000-patient clinic: the restore window's listing (each
// backup probed read-only, integrity check included), a restore beside a plain copy of the
// database file with fsync, and the system page's first audit query on 200,000 audit rows.
//
//   bench_admin [--db FILE] [patients]
#include "config.h"
#include "dao/audit.h"
#include "db.h"
#include "db_probe.h"
#include "ui/kit/base.h"
#include "ui/kit/seams.h"
#include "ui/pages/page_system.h"
#include "ui/windows/restore_dialog.h"
#include "workload.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

using bench::median_ms;

// Loads n rows through one prepared statement inside one transaction, so the whole load pays for a
// single commit. If an insert throws, the destructor of tx rolls everything back and no partial
// set remains.
void add_audit_rows(int n) {
    static const char* const modules[] = {"患者档案", "治疗记录", "随访提醒", "系统",
                                          "影像资料", "患者储值", "系统设置", "统计报表"};
    static const char* const actions[] = {"查看档案", "新增治疗", "完成随访", "登录",
                                          "上传影像", "划扣",     "备份数据", "导出报表"};
    SQLite::Database& d = db::get_conn();
    SQLite::Transaction tx(d);
    SQLite::Statement st(d,
                         "INSERT INTO audit_logs (user_id, username, real_name, role, action, "
                         "module, target, detail, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    char stamp[32];
    for (int i = 0; i < n; ++i) {
        // One index serves both tables, so action and module stay paired by position; both arrays
        // must keep eight entries to match i % 8.
        const int k = i % 8;
        const int day = i / 800; // 250 days of 800 records
        // Months are cut to 28 days so that every date exists. For i = 199,999, day is 249, which
        // gives month 1 + 8 = 9 and day 1 + 25 = 26, so the stamp reads 2026-09-26 17:19:11. From
        // day 336 on the months start over at January. The hour cycles with i, so rows of one day
        // are not inserted in time order.
        std::snprintf(stamp, sizeof stamp, "2026-%02d-%02d %02d:%02d:%02d", 1 + day / 28 % 12,
                      1 + day % 28, 8 + i % 10, i % 60, (i / 7) % 60);
        st.bind(1, 1 + i % 4);
        st.bind(2, "doctor");
        st.bind(3, "林医生");
        st.bind(4, "doctor");
        st.bind(5, actions[k]);
        st.bind(6, modules[k]);
        st.bind(7, "P20260101" + std::to_string(100 + i % 900));
        st.bind(8, "详情");
        st.bind(9, stamp);
        st.exec();
        // SQLite refuses new bindings on a statement that has run until it is reset.
        st.reset();
    }
    tx.commit();
}

// A plain copy of the file with fsync: the floor any restore has to pay.
void plain_copy(const QString& src, const QString& dst) {
    // QFile::copy does not overwrite an existing file, so the target of the previous run has to go
    // first.
    QFile::remove(dst);
    QFile::copy(src, dst);
#ifdef Q_OS_UNIX
    // The copied bytes may still sit in the system's cache, and fsync on a new handle to the same
    // file forces them to disk. On other platforms this part is compiled out and the figure is the
    // copy alone.
    QFile out(dst);
    if (out.open(QIODevice::ReadWrite))
        ::fsync(out.handle());
#endif
}

} // namespace

// The sections build on one another: the audit rows enlarge the database before its size is read
// and a backup is taken, and that first backup is then the source of the copies, the probes and
// the restores. Moving a section changes what the later ones measure.
int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first.
    // It replaces any value already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::script_all_seams();
    const bench::Args args =
        bench::parse_args(argc, argv, {.usage = "bench_admin [--db FILE] [patients]"});
    const int patients = args.count(0, 100'000);
    QTemporaryDir tmp;
    bench::open_clinic(tmp.path(), args, {.patients = patients});
    add_audit_rows(200'000);
    db::close_conn(); // the log merged: the file holds everything
    const qint64 db_bytes = QFileInfo(config::DB_PATH()).size();
    std::printf("200,000 audit rows added, database %s\n",
                db::human_size(db_bytes).toUtf8().constData());

    // ---- the system page's first audit query ----
    bench::print_figure(u"audit: modules of the filter (DISTINCT)"_s,
                        median_ms([] { dao::audit_modules(); }));
    bench::print_figure(u"audit: newest 800 rows"_s, median_ms([] { dao::list_audit(); }));
    bench::print_figure(u"audit: row count (COUNT)"_s, median_ms([] { dao::count_audit(); }));
    // The three calls are timed as one run, so this is the median of the whole sequence and not
    // the sum of the three medians above.
    bench::print_figure(u"audit page first query (modules + 800 rows + count)"_s, median_ms([] {
                            dao::audit_modules();
                            dao::list_audit();
                            dao::count_audit();
                        }),
                        u"≤ 50 ms"_s);
    bench::print_figure(u"system page built and loaded (three tabs)"_s, median_ms([] {
                            // The page is destroyed as the lambda ends, so its teardown counts in
                            // the figure too.
                            std::unique_ptr<ui::BasePage> page(
                                ui::make_page<ui::SystemPage>(nullptr, nullptr, {}));
                            page->load();
                        }));

    // ---- restore window listing: 10 backups ----
    const QString first = db::backup_db();
    // Nine copies, numbered 2 to 10, join the first backup to make ten files with the same
    // content, so each probe has the same work to do.
    for (int i = 2; i <= 10; ++i)
        QFile::copy(first, QDir(config::BACKUP_DIR()).filePath(u"patients_copy_%1.db"_s.arg(i)));
    // Drops both places a finished check can be kept: the cache in this process and the .check
    // files in the backup directory. Clearing just one could spare a run its probes.
    const auto forget_checks = [] {
        ui::clear_probe_cache();
        for (const QString& f : QDir(config::BACKUP_DIR()).entryList({u"*.check"_s}, QDir::Files))
            QFile::remove(QDir(config::BACKUP_DIR()).filePath(f));
    };
    bench::print_figure(u"restore window listing, 10 backups probed before it returns"_s,
                        median_ms(
                            [&] {
                                // Runs inside the timed step because each of the three runs has to
                                // start without earlier checks; the small cost of deleting them is
                                // part of the figure.
                                forget_checks();
                                ui::restore_rows(db::list_backups());
                            },
                            3));
    // Relies on coming straight after the cold listing, whose last run leaves its checks in place;
    // nothing is forgotten here.
    bench::print_figure(u"restore window listing again (\"刷新\", nothing new)"_s,
                        median_ms([] { ui::restore_rows(db::list_backups()); }, 3));
    bench::print_figure(u"one probe (integrity check of one backup)"_s,
                        median_ms(
                            [&] {
                                if (!db::probe_db(first).ok)
                                    std::printf("probe failed\n");
                            },
                            3));

    // ---- the window as the user sees it: rows at once, probes filling in ----
    {
        forget_checks();
        ui::RestoreWindow* window = nullptr;
        // Timed once and not as a median, since a second call would find the window already open.
        // The pointer lives outside the lambda because the next steps wait on this window and then
        // delete it.
        const double shown_ms =
            bench::time_ms([&] { window = ui::open_restore_dialog(nullptr, nullptr, {}); });
        bench::print_figure(u"restore window shows its 10 backups (first open)"_s, shown_ms,
                            u"≤ 200 ms"_s);
        const double filled_ms = bench::time_ms([&] {
            // The rows fill in while events are processed, so the loop keeps pumping them until
            // probing() turns false. The 50 limits a single call in milliseconds; the wait as a
            // whole has no limit.
            while (window->probing())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        });
        bench::print_figure(u"  then every row's probe filled in (all 10, on every core)"_s,
                            shown_ms + filled_ms);
        delete window;
        // A window closed and opened anew (open_restore_dialog hands back the open one).
        bench::print_figure(
            u"restore window opened again (checks recorded beside the files)"_s, bench::time_ms([] {
                // Covers opening and destroying the window but does not wait for probing() to end.
                std::unique_ptr<ui::RestoreWindow> w(ui::open_restore_dialog(nullptr, nullptr, {}));
            }));
    }

    // ---- restore beside a plain copy ----
    const QString copy_target = tmp.filePath(u"plain_copy.db"_s);
    // The divisor of both ratios printed below. It copies the same backup that the restores read,
    // so the sizes match.
    const double copy_ms = median_ms([&] { plain_copy(first, copy_target); }, 3);
    bench::print_figure(u"plain copy of the file + fsync"_s, copy_ms);
    const double backup_ms = median_ms([] { QFile::remove(db::backup_db()); }, 3);
    bench::print_figure(u"  of which a restore's automatic backup (backup_db)"_s, backup_ms);
    std::vector<double> restores;
    for (int i = 0; i < 3; ++i) {
        restores.push_back(bench::time_ms([&] {
            const db::RestoreResult r = db::restore_db(first);
            if (!r.ok)
                std::printf("restore failed: %s\n", r.message.toUtf8().constData());
            // Each restore leaves an automatic backup behind; removing it keeps the files from
            // piling up over the runs, and the removal is timed as well. The path is optional and
            // is skipped when empty.
            if (r.backup_path)
                QFile::remove(*r.backup_path);
        }));
    }
    // With three runs the median is element 1 after sorting: 410, 380 and 520 ms become 380, 410,
    // 520 and give 410.
    std::sort(restores.begin(), restores.end());
    bench::print_figure(u"  restore without the automatic backup (probe, copy, rename, init)"_s,
                        median_ms(
                            [&] {
                                if (!db::restore_db(first, false).ok)
                                    std::printf("restore failed\n");
                            },
                            3));
    const double restore_ms = restores[1];
    {
        // What the window hands over: the probe it has just made of the unchanged file.
        const db::ProbeStamp probed = db::stamp_probe(first, db::probe_db(first));
        std::vector<double> fresh;
        for (int i = 0; i < 3; ++i) {
            fresh.push_back(bench::time_ms([&] {
                const db::RestoreResult r = db::restore_db(first, true, probed);
                if (!r.ok)
                    std::printf("restore failed: %s\n", r.message.toUtf8().constData());
                if (r.backup_path)
                    QFile::remove(*r.backup_path);
            }));
        }
        std::sort(fresh.begin(), fresh.end());
        bench::print_figure(u"restore of a file the window has just probed (automatic backup, "
                            "copy, rename, init)"_s,
                            fresh[1], u"≤ 2 × plain copy"_s);
        std::printf("restore just probed / plain copy = %.2f\n", fresh[1] / copy_ms);
    }
    bench::print_figure(u"restore (probe, automatic backup, copy, rename, init)"_s, restore_ms,
                        u"≤ 2 × plain copy"_s);
    std::printf("restore / plain copy = %.2f\n", restore_ms / copy_ms);
    // Targets are printed beside the figures and not compared with them here, so a slow run still
    // ends with 0.
    return 0;
}
