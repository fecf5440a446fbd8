// The work behind the patient search and the list exports on a real-sized clinic: the keyword
// search of the patients page, the patients XLSX export end to end (query, cells, write), the
// export queries of the three pages, the thumbnail of a 12-megapixel photo and the backup
// beside a plain copy with fsync.
//
//   bench_exports [--db FILE] [--jpeg FILE]
// Without --db a generated clinic of 100,000 patients is used.
#include "config.h"
#include "dao/balance.h"
#include "dao/followups.h"
#include "dao/patients.h"
#include "dao/treatments.h"
#include "db.h"
#include "export/export.h"
#include "format.h"
#include "images.h"
#include "workload.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

const QStringList PATIENT_KEYS = {
    u"archive_no"_s,   u"name"_s,       u"gender"_s,         u"age"_s,
    u"phone"_s,        u"id_card"_s,    u"source_channel"_s, u"customer_type"_s,
    u"budget_level"_s, u"skin_type"_s,  u"skin_issue"_s,     u"visit_count"_s,
    u"first_visit"_s,  u"last_visit"_s, u"balance"_s,        u"allergy_history"_s};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    bench::open_clinic(tmp.path(), argc, argv, {.followups_per_patient = 1});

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

    bench::print_figure(u"treatments export query, 5000 rows + payment marks"_s,
                        bench::median_ms([] {
                            const db::Rows t = dao::list_treatments({.limit = 5000});
                            QList<qint64> ids;
                            for (const db::Row& r : t)
                                ids.append(r.integer(u"id"_s));
                            dao::treatment_deductions(ids);
                        }),
                        u"150"_s);
    bench::print_figure(u"treatments export query, every row + payment marks"_s,
                        bench::median_ms([] {
                            const db::Rows t = dao::list_treatments({.limit = std::nullopt});
                            QList<qint64> ids;
                            for (const db::Row& r : t)
                                ids.append(r.integer(u"id"_s));
                            dao::treatment_deductions(ids);
                        }));
    {
        db::Rows t;
        bench::print_figure(u"  of which list_treatments, every row"_s, bench::median_ms([&] {
                                t = dao::list_treatments({.limit = std::nullopt});
                            }));
        QList<qint64> ids;
        for (const db::Row& r : t)
            ids.append(r.integer(u"id"_s));
        bench::print_figure(u"  of which treatment_deductions"_s,
                            bench::median_ms([&] { dao::treatment_deductions(ids); }));
    }
    bench::print_figure(u"follow-ups export query, every task"_s, bench::median_ms([] {
                            dao::list_followups({.limit = std::numeric_limits<int>::max()});
                        }));

    // The thumbnail of a 12-megapixel photo (the peers' test photo with --jpeg FILE).
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--jpeg") != 0)
            continue;
        const QString jpeg = QString::fromLocal8Bit(argv[i + 1]);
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
