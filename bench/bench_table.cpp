// Times of the list table with 100,000 rows: handing the rows over (unsorted and sorted), and
// sorting by a number, a text and a money column in both directions. Prints figures only.
#include "ui/kit/theme.h"
#include "ui/kit/widgets/data_table.h"
#include "workload.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <cstdio>
#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

// Derives each value from the row number alone, with no random source, so every run sorts the same
// data. The multipliers scatter names, ages and costs, which keeps the rows from arriving already
// sorted by those columns.
db::Rows make_rows(int n) {
    static const QStringList projects = {u"光子嫩肤"_s, u"超皮秒"_s,   u"水光针"_s,
                                         u"热玛吉"_s,   u"果酸焕肤"_s, u"点阵激光"_s};
    db::Rows rows;
    rows.reserve(n);
    const auto two = [](qint64 v) { return QString::number(v).rightJustified(2, u'0'); };
    for (qint64 i = 0; i < n; ++i) {
        db::Row row;
        row.append(u"id"_s, qint64(i + 1));
        row.append(u"archive_no"_s, u"P20240101%1"_s.arg(i % 1000, 3, 10, QChar(u'0')));
        // 99991 is prime, so the numbers are all different for the first 99,991 rows; with 100,000
        // rows only the last nine names repeat earlier ones.
        row.append(u"name"_s, u"患者%1"_s.arg((i * 7919) % 99991));
        row.append(u"age"_s, qint64((i * 31) % 90));
        row.append(u"project_name"_s, projects.at(i % projects.size()));
        // Counts in hundredths, from 0.00 to 19999.99: row 1 gives 104729, so 1047.29. The product
        // passes ten billion near the last row, which is why `i` is a qint64.
        row.append(u"cost"_s, double((i * 104729) % 2000000) / 100.0);
        // Days stop at 28, so the date is valid in every month. Row 13 gives month 2 and day 14,
        // 2024-02-14; the padding to two digits makes text order equal date order.
        row.append(u"treat_date"_s, u"2024-%1-%2"_s.arg(two(i % 12 + 1), two(i % 28 + 1)));
        rows.append(row);
    }
    return rows;
}

// Handles pending events before reading the clock, so layout or painting that the step only posted
// is charged to it and not to the next step.
double time_ms(const std::function<void()>& step) {
    QElapsedTimer timer;
    timer.start();
    step();
    QApplication::processEvents();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    // Applies only when the variable is unset or empty, so a platform chosen by the user wins. It
    // must be set before the QApplication is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    bench::parse_args(argc, argv, {.usage = "bench_table", .counts = 0, .takes_db = false});
    QApplication app(argc, argv);
    theme::apply_theme(nullptr);

    const int n = 100000;
    const db::Rows rows = make_rows(n);
    widgets::DataTable table(nullptr,
                             {{u"archive_no"_s, u"档案编号"_s, 110, "center"},
                              {u"name"_s, u"姓名"_s, 90},
                              {u"age"_s, u"年龄"_s, 50, "center"},
                              {u"project_name"_s, u"项目名称"_s, 130},
                              {u"cost"_s, u"费用"_s, 86, "e", widgets::money_cell},
                              {u"treat_date"_s, u"治疗日期"_s, 96, "center"}},
                             {.height = 16, .show_index = true});
    table.resize(900, 600);
    table.show();
    // Gets the first show and layout out of the way, so they are not charged to the first
    // `set_data`.
    QApplication::processEvents();

    std::printf("DataTable, %d rows\n", n);
    std::printf("  set_data (unsorted)        %8.1f ms\n", time_ms([&] { table.set_data(rows); }));
    for (const QString& key : {u"age"_s, u"name"_s, u"cost"_s}) {
        const QByteArray k = key.toUtf8();
        std::printf("  sort_by %-6s ascending   %8.1f ms\n", k.constData(),
                    time_ms([&] { table.sort_by(key); }));
        // The same call as above: the label relies on a second `sort_by` with the same key
        // reversing the direction.
        std::printf("  sort_by %-6s descending  %8.1f ms\n", k.constData(),
                    time_ms([&] { table.sort_by(key); }));
    }
    // The loop ended with `cost`, so the table is still sorted by it when the rows are handed over
    // again. Changing the order of the keys would make this label wrong.
    std::printf("  set_data (sorted by cost)  %8.1f ms\n", time_ms([&] { table.set_data(rows); }));
    // `repaint()` paints before it returns, whereas `update()` would only schedule the painting.
    std::printf("  paint one screen           %8.1f ms\n",
                time_ms([&] { table.tree()->viewport()->repaint(); }));
    return 0;
}
