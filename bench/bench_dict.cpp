// The dictionary page on a clinic of 100,000 patients: how long opening it takes for the
// busiest category (the one whose values the most business rows hold) and for the one with
// the most values, next to the usage counts alone, the same counts taken one query per
// value, the overview and the consistency check.
//
//   bench_dict [--db FILE] [patients]
#include "config.h"
#include "dao/dictionary.h"
#include "db.h"
#include "ui/kit/theme.h"
#include "ui/pages/page_dict.h"
#include "workload.h"

#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

using bench::median_ms;

} // namespace

int main(int argc, char** argv) {
    bench::offscreen_by_default();
    QApplication app(argc, argv);
    theme::apply_theme(nullptr);
    const bench::Args args =
        bench::parse_args(argc, argv, {.usage = "bench_dict [--db FILE] [patients]"});
    QTemporaryDir tmp;
    bench::open_clinic(tmp.path(), args, {.patients = args.count(0, 100'000)});

    // The busiest category: the most business rows holding one of its values.
    QString busiest, longest;
    qint64 most = -1;
    qsizetype values = 0, longest_values = 0;
    for (const config::DictMeta& meta : config::DICT_CATEGORIES) {
        const db::Rows rows = dao::list_options(meta.key, true);
        qint64 used = 0;
        for (const db::Row& row : rows)
            used += row.integer(u"usage"_s);
        if (rows.size() > longest_values) {
            longest_values = rows.size();
            longest = meta.key;
        }
        if (used > most) {
            most = used;
            busiest = meta.key;
            values = rows.size();
        }
    }
    std::printf("busiest category: %s (%lld rows use its %lld values)\n", qPrintable(busiest),
                static_cast<long long>(most), static_cast<long long>(values));

    bench::print_figure(u"dictionary page open, busiest category"_s, median_ms([&] {
                            ui::DictPage page(nullptr, nullptr, {{u"category"_s, busiest}});
                            page.build();
                            page.load();
                        }),
                        u"100 ms"_s);
    bench::print_figure(u"usage counts, one pass over the linked column"_s,
                        median_ms([&] { dao::list_options(busiest, true); }));
    const QStringList texts = dao::get_option_values(busiest, true);
    bench::print_figure(u"usage counts, one query per value (for comparison)"_s, median_ms([&] {
                            for (const QString& text : texts)
                                dao::option_usage(busiest, text);
                        }));
    std::printf("longest category: %s (%lld values)\n", qPrintable(longest),
                static_cast<long long>(longest_values));
    bench::print_figure(u"dictionary page open, longest category"_s, median_ms([&] {
                            ui::DictPage page(nullptr, nullptr, {{u"category"_s, longest}});
                            page.build();
                            page.load();
                        }),
                        u"100 ms"_s);
    const QStringList longest_texts = dao::get_option_values(longest, true);
    bench::print_figure(u"its usage counts, one query per value (for comparison)"_s, median_ms([&] {
                            for (const QString& text : longest_texts)
                                dao::option_usage(longest, text);
                        }));
    bench::print_figure(u"catalogue overview"_s, median_ms([] { dao::dict_overview(); }));
    bench::print_figure(u"consistency check, every category"_s,
                        median_ms([] { dao::dict_consistency(); }));
    db::close_conn();
    return 0;
}
