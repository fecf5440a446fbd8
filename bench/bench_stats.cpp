// The statistics queries, the statistics page's full refresh and the start page's build on a
// clinic of 100,000 patients (200,000 visits and treatments, 200,000 follow-ups), for the
// whole-time period: what the owner waits for when the page opens or "全部" is chosen.
//
//   bench_stats [--db FILE] [patients]
#include "auth.h"
#include "dao/stats.h"
#include "db.h"
#include "ui/pages/page_dashboard.h"
#include "ui/pages/page_stats.h"
#include "workload.h"

#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

using bench::median_ms;

} // namespace

int main(int argc, char** argv) {
    // Comes before the QApplication, whose constructor chooses the platform plugin.
    bench::offscreen_by_default();
    QApplication app(argc, argv);
    const bench::Args args =
        bench::parse_args(argc, argv, {.usage = "bench_stats [--db FILE] [patients]"});
    QTemporaryDir tmp;
    bench::open_clinic(tmp.path(), args,
                       {.patients = args.count(0, 100'000), .followups_per_patient = 1});
    // An archive as the program meets it at start: its log moved into the database file.
    db::close_conn();
    // Opened again here, on purpose outside any timing, so the first figure does not include the
    // cost of opening the database.
    db::get_conn();
    const dao::Period all = dao::date_range(u"all"_s);
    // `a` and `b` are references into `all`, and the lambdas below capture them by reference in
    // turn, so `all` has to stay alive and unchanged while the figures are taken.
    const QString& a = all.first;
    const QString& b = all.last;

    // `work` is a template parameter, so each lambda is passed on to `median_ms` as it is. The
    // results of the queries are dropped; only their time matters.
    const auto figure = [](const char* name, const auto& work) {
        bench::print_figure(QString::fromUtf8(name), median_ms(work));
    };
    figure("patient_stats (all)", [&] { dao::patient_stats(a, b); });
    figure("age_distribution", [] { dao::age_distribution(); });
    figure("tag_distribution source_channel", [] { dao::tag_distribution(u"source_channel"_s); });
    // Five calls timed as one figure, to be read beside the single call above: it shows what the
    // whole group costs one after another.
    figure("tag_distribution x5 (patients tab)", [] {
        for (const QString& c : {u"source_channel"_s, u"customer_type"_s, u"budget_level"_s,
                                 u"skin_type"_s, u"skin_issue"_s})
            dao::tag_distribution(c);
    });
    figure("field_distribution diagnosis (all)",
           [&] { dao::field_distribution(u"diagnosis"_s, a, b); });
    figure("field_distribution body_part (all)",
           [&] { dao::field_distribution(u"body_part"_s, a, b); });
    figure("treatment_stats (all)", [&] { dao::treatment_stats(a, b); });
    figure("category_stats (all)", [&] { dao::category_stats(a, b); });
    figure("followup_quality (all)", [&] { dao::followup_quality(a, b); });
    figure("adverse_events (all)", [&] { dao::adverse_events(a, b); });
    figure("staff_workload (all)", [&] { dao::staff_workload(a, b); });
    figure("revenue_total (all)", [&] { dao::revenue_total(a, b); });
    figure("monthly_new_patients 12", [] { dao::monthly_new_patients(12); });
    figure("monthly_treatments 6", [] { dao::monthly_treatments(6); });
    figure("monthly_revenue 6", [] { dao::monthly_revenue(6); });
    figure("dashboard_summary", [] { dao::dashboard_summary(); });

    // Signs in before the first page is built; the query figures above do not involve a page.
    bench::sign_in_admin();
    std::unique_ptr<ui::StatsPage> page(
        static_cast<ui::StatsPage*>(ui::make_page<ui::StatsPage>(nullptr, nullptr, {})));
    // The page gets a size but is not shown here, so the figures below are for `refresh()` and not
    // for painting on a screen.
    page->resize(1600, 1000);
    // The mode is set outside the timed lambda, so work that the change itself sets off is not
    // part of the figure.
    page->set_mode(u"all"_s);
    bench::print_figure(u"statistics page, full refresh of all five tabs (all)"_s,
                        median_ms([&] { page->refresh(); }), u"250 ms"_s);
    // The same page object is used again with a shorter period, so the difference between the two
    // figures comes from the period and not from building the page.
    page->set_mode(u"month"_s);
    bench::print_figure(u"statistics page, full refresh (month)"_s,
                        median_ms([&] { page->refresh(); }));
    // The statistics page is gone before the dashboard is timed, and so before the connection is
    // closed.
    page.reset();
    // The dashboard is owned inside the lambda, so each run builds a new one and also destroys it
    // within the measured time.
    bench::print_figure(u"dashboard build"_s, median_ms([] {
                            std::unique_ptr<ui::BasePage> dashboard(
                                ui::make_page<ui::DashboardPage>(nullptr, nullptr, {}));
                        }),
                        u"100 ms"_s);
    db::close_conn();
    return 0;
}
