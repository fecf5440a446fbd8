// The work behind the patient search and the list exports on a real-sized clinic: the keyword
// search of the patients page; the patients, treatments and follow-ups XLSX exports end to end
// as the user waits for them (the page's rows with their payment marks or urgency, the cells,
// the write, the audit record), each with its rows alone and its peak memory; the thumbnail
// of a 12-megapixel photo and the backup beside a plain copy with fsync.
//
//   bench_exports [--db FILE] [--jpeg FILE] [--keep DIR]
// Without --db a generated clinic of 100,000 patients is used. --keep DIR keeps the last file
// of each list export there (patients.xlsx, treatments.xlsx, follow-ups.xlsx), to compare the
// sheets of two builds.
#include "config.h"
#include "dao/balance.h"
#include "dao/followups.h"
#include "dao/patients.h"
#include "dao/treatments.h"
#include "db.h"
#include "export/export.h"
#include "format.h"
#include "images.h"
#include "ui/kit/seams.h"
#include "ui/pages/page_followup.h"
#include "ui/pages/page_patients.h"
#include "ui/pages/page_treatments.h"
#include "workload.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

const QStringList PATIENT_KEYS = {
    u"archive_no"_s,   u"name"_s,       u"gender"_s,         u"age"_s,
    u"phone"_s,        u"id_card"_s,    u"source_channel"_s, u"customer_type"_s,
    u"budget_level"_s, u"skin_type"_s,  u"skin_issue"_s,     u"visit_count"_s,
    u"first_visit"_s,  u"last_visit"_s, u"balance"_s,        u"allergy_history"_s};

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The peak of the resident memory since the last reset, in MB (Linux; 0 elsewhere). The
// reset first hands the heap's free memory back, so the peak is not that of earlier work.
void reset_peak_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    QFile clear(u"/proc/self/clear_refs"_s);
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// A figure of /proc/self/status in MB ("VmHWM:" the peak, "VmRSS:" the resident memory now).
double status_mb(const QByteArray& field) {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

double peak_memory_mb() {
    return status_mb("VmHWM:");
}

// The peak of the private resident memory (heap and stacks: "RssAnon:") while it runs,
// sampled every 2 ms. The resident peak also counts the database file's pages that the
// readers map, which are the system's file cache and shared with every other reader.
class PrivatePeak {
public:
    PrivatePeak()
        : m_sampler([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                m_peak = std::max(m_peak.load(), status_mb("RssAnon:"));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }) {}
    double stop() {
        m_sampler.request_stop();
        m_sampler.join();
        return m_peak;
    }

private:
    std::atomic<double> m_peak{0};
    std::jthread m_sampler;
};

// A page's Excel export as the user runs it, three times: its rows alone (read with their
// payment marks or urgency, as the export reads them, and let go), then the whole export
// (rows, cells, write, audit record), with the peak memory of the whole one.
void export_figures(const QString& name, const std::function<qsizetype()>& rows,
                    const std::function<QString()>& whole, const QString& target_rows,
                    const QString& target_whole, const QString& keep) {
    qsizetype count = 0;
    std::vector<double> row_runs, whole_runs;
    double peak = 0, private_peak = 0, before = 0;
    for (int run = 0; run < 3; ++run) {
        row_runs.push_back(bench::time_ms([&] { count = rows(); }));
        reset_peak_memory();
        before = std::max(before, status_mb("VmRSS:"));
        QString path;
        PrivatePeak sampled;
        whole_runs.push_back(bench::time_ms([&] { path = whole(); }));
        private_peak = std::max(private_peak, sampled.stop());
        peak = std::max(peak, peak_memory_mb());
        if (path.isEmpty()) {
            std::fprintf(stderr, "%s: the export wrote nothing\n", qPrintable(name));
            std::exit(1);
        }
        if (!keep.isEmpty() && run == 2) {
            const QString kept = QDir(keep).filePath(name + u".xlsx"_s);
            QFile::remove(kept);
            QFile::rename(path, kept);
        }
        QFile::remove(path);
    }
    bench::print_figure(u"%1 XLSX rows (%2 rows)"_s.arg(name).arg(count), median_of(row_runs),
                        target_rows);
    bench::print_figure(u"%1 XLSX end to end"_s.arg(name), median_of(whole_runs), target_whole);
    std::printf("%s XLSX peak memory: %.0f MB resident, %.0f MB private (resident before it: "
                "%.0f MB)\n",
                name.toUtf8().constData(), peak, private_peak, before);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    bench::offscreen_by_default();
    QApplication app(argc, argv);
    const bench::Args args =
        bench::parse_args(argc, argv,
                          {.usage = "bench_exports [--db FILE] [--jpeg FILE] [--keep DIR]",
                           .counts = 0,
                           .named = {u"--jpeg"_s, u"--keep"_s}});
    const QString keep = args.option(u"--keep"_s);
    QTemporaryDir tmp;
    bench::open_clinic(tmp.path(), args, {.followups_per_patient = 1});
    ui::script_all_seams(); // "导出完成" is answered No: nothing is opened
    bench::sign_in_admin();

    // The first keyword search after the start (or after a patient changed) builds the
    // keyword index; later ones only scan it.
    bench::print_figure(u"search_patients first keyword search (index built)"_s,
                        bench::time_ms([] { dao::search_patients({.keyword = u"张"_s}, 500); }));
    // Letters are searched in the names' pinyin keys too: initials, full readings, no hit.
    for (const QString& kw :
         {u"张"_s, u"138"_s, u"无此关键词"_s, u"lxc"_s, u"zhang"_s, u"li xiao"_s, u"qqqq"_s})
        bench::print_figure(u"search_patients keyword \"%1\", 500 rows"_s.arg(kw),
                            bench::median_ms([&] { dao::search_patients({.keyword = kw}, 500); }));

    // One export as the user waits for it: the query, the cells, the write, and the memory
    // given back afterwards (counted with the write). Medians of five runs each.
    const auto balance = PATIENT_KEYS.indexOf(u"balance"_s);
    const QString path = tmp.filePath(u"patients.xlsx"_s);
    std::vector<double> queries, cells, writes, totals;
    qsizetype exported = 0;
    for (int run = 0; run < 5; ++run) {
        auto table = std::make_unique<exporter::Table>();
        queries.push_back(bench::time_ms(
            [&] { *table = dao::search_patient_columns({}, PATIENT_KEYS, std::nullopt); }));
        cells.push_back(bench::time_ms([&] {
            for (exporter::Cells& row : *table)
                if (QVariant& v = row[balance]; !v.isNull())
                    v = format::fixed(v.toDouble(), 2).toDouble();
        }));
        exported = table->size();
        writes.push_back(bench::time_ms([&] {
            exporter::export_xlsx(path, PATIENT_KEYS, *table,
                                  {.sheet_name = u"患者档案"_s, .title = u"患者档案清单"_s});
            table.reset();
        }));
        totals.push_back(queries.back() + cells.back() + writes.back());
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    bench::print_figure(u"patients XLSX query (%1 rows)"_s.arg(exported), median(queries));
    bench::print_figure(u"patients XLSX cells"_s, median(cells));
    bench::print_figure(u"patients XLSX write"_s, median(writes));
    bench::print_figure(u"patients XLSX end to end"_s, median(totals), u"1000"_s);

    // The three list pages' Excel exports as the user runs them.
    {
        std::unique_ptr<ui::PatientsPage> page(
            static_cast<ui::PatientsPage*>(ui::make_page<ui::PatientsPage>(nullptr, nullptr, {})));
        export_figures(
            u"patients"_s, [&] { return exporter::read_sheet_rows(page->excel_query()); },
            [&] { return page->export_excel(); }, {}, u"<= 1000 ms"_s, keep);
    }
    {
        std::unique_ptr<ui::TreatmentsPage> page(static_cast<ui::TreatmentsPage*>(
            ui::make_page<ui::TreatmentsPage>(nullptr, nullptr, {})));
        export_figures(
            u"treatments"_s, [&] { return exporter::read_sheet_rows(page->excel_query()); },
            [&] { return page->export_excel(); }, u"<= 1000 ms"_s, u"<= 0.05 x openpyxl"_s, keep);
    }
    {
        std::unique_ptr<ui::FollowupPage> page(
            static_cast<ui::FollowupPage*>(ui::make_page<ui::FollowupPage>(nullptr, nullptr, {})));
        page->status_filter()->setCurrentIndex(0); // "全部"
        export_figures(
            u"follow-ups"_s, [&] { return exporter::read_sheet_rows(page->excel_query()); },
            [&] { return page->export_excel(); }, u"<= 600 ms"_s, u"<= 0.05 x openpyxl"_s, keep);
    }

    // The thumbnail of a 12-megapixel photo (the peers' test photo with --jpeg FILE).
    if (const QString jpeg = args.option(u"--jpeg"_s); !jpeg.isEmpty()) {
        QImage thumb;
        const double ms =
            bench::median_ms([&] { thumb = images::load_thumbnail(jpeg, QSize(150, 118)); });
        bench::print_figure(
            u"12 MP JPEG -> %1 x %2 thumbnail"_s.arg(thumb.width()).arg(thumb.height()), ms);
    }

    // The backup beside the floor: a plain copy of the database file with one fsync.
    const QString copy = tmp.filePath(u"copy.db"_s);
    const auto cp_fsync = [&] {
        QFile::remove(copy);
        QProcess::execute(u"cp"_s, {config::DB_PATH(), copy});
        QProcess::execute(u"sync"_s, {copy});
    };
    QStringList made;
    const double backup = bench::median_ms([&] { made.append(db::backup_db()); });
    const double floor = bench::median_ms(cp_fsync);
    for (const QString& f : made)
        QFile::remove(f);
    bench::print_figure(
        u"backup_db (%1)"_s.arg(db::human_size(QFileInfo(config::DB_PATH()).size())), backup,
        u"2 x cp + fsync"_s);
    bench::print_figure(u"cp + fsync of the same file"_s, floor);
    std::printf("backup / (cp + fsync): %.2f\n", backup / floor);

    db::close_conn();
    return 0;
}
