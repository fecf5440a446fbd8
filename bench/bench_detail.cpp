// Opening a patient's detail window on a clinic of 100,000 patients, for a patient with a long
// record (200 treatments, 300 ledger rows, 100 follow-ups, 60 photos): the time from the
// request to the window's first paint, the queries its loading runs, and deleting such a
// patient — each with and without the per-patient indexes on visits, follow-ups and consents.
//
//   bench_detail [--db FILE] [patients]
#include "auth.h"
#include "dao/balance.h"
#include "dao/followups.h"
#include "dao/media.h"
#include "dao/patients.h"
#include "dao/treatments.h"
#include "db.h"
#include "ui/kit/theme.h"
#include "ui/windows/patient_detail.h"
#include "workload.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

const QStringList PATIENT_INDEXES = {
    u"CREATE INDEX IF NOT EXISTS idx_visits_patient ON visits(patient_id)"_s,
    u"CREATE INDEX IF NOT EXISTS idx_followups_patient ON followups(patient_id)"_s,
    u"CREATE INDEX IF NOT EXISTS idx_consents_patient ON consents(patient_id)"_s,
};

void drop_patient_indexes() {
    for (const char* name : {"idx_visits_patient", "idx_followups_patient", "idx_consents_patient"})
        db::execute(u"DROP INDEX IF EXISTS %1"_s.arg(QString::fromLatin1(name)));
}

void create_patient_indexes() {
    for (const QString& sql : PATIENT_INDEXES)
        db::execute(sql);
}

using bench::median_ms;

// The long record of one patient; returns its id.
qint64 make_long_record() {
    const qint64 pid = dao::create_patient({{u"name"_s, u"基准患者"_s},
                                            {u"gender"_s, u"女"_s},
                                            {u"phone"_s, u"13900001234"_s},
                                            {u"customer_type"_s, u"VIP"_s}},
                                           u"基准"_s);
    QList<qint64> treatments;
    {
        db::Transaction tx;
        for (int i = 0; i < 200; ++i) {
            treatments.append(db::insert(
                u"treatments"_s,
                {{u"patient_id"_s, pid},
                 {u"treat_date"_s, QDate(2023, 1, 1).addDays(i).toString(u"yyyy-MM-dd"_s)},
                 {u"category"_s, u"激光光电"_s},
                 {u"project_name"_s, u"光子嫩肤"_s},
                 {u"doctor"_s, u"张医生"_s},
                 {u"operator"_s, u"李护士"_s},
                 {u"cost"_s, 100.0},
                 {u"created_by"_s, u"基准"_s}}));
        }
        for (int i = 0; i < 20; ++i)
            db::insert(u"visits"_s, {{u"patient_id"_s, pid}, {u"visit_date"_s, u"2023-06-01"_s}});
        for (int i = 0; i < 100; ++i)
            db::insert(u"followups"_s,
                       {{u"patient_id"_s, pid},
                        {u"treatment_id"_s, treatments.at(i)},
                        {u"node_name"_s, u"术后7天"_s},
                        {u"plan_date"_s, QDate(2023, 1, 8).addDays(i).toString(u"yyyy-MM-dd"_s)},
                        {u"status"_s, u"待随访"_s}});
        for (int i = 0; i < 60; ++i)
            db::insert(u"media"_s, {{u"patient_id"_s, pid},
                                    {u"category"_s, u"术前"_s},
                                    {u"media_type"_s, u"image"_s},
                                    {u"file_path"_s, u"bench/%1.jpg"_s.arg(i)},
                                    {u"file_name"_s, u"%1.jpg"_s.arg(i)}});
        tx.commit();
    }
    dao::recharge_balance(pid, 100000, {.method = u"微信"_s});
    for (int i = 0; i < 299; ++i)
        dao::deduct_balance(
            pid, 10,
            {.treatment_id = i < 200 ? std::optional<qint64>(treatments.at(i)) : std::nullopt});
    return pid;
}

// Milliseconds from the request to the first paint of anything in the window (-1 when
// nothing was painted within 10 s). Thumbnails arrive after, from their worker threads.
double open_to_first_paint(const db::Row& patient) {
    struct PaintWatch : QObject {
        QWidget* window = nullptr;
        bool painted = false;
        bool eventFilter(QObject* target, QEvent* event) override {
            if (event->type() == QEvent::Paint && window && target->isWidgetType() &&
                static_cast<QWidget*>(target)->window() == window)
                painted = true;
            return false;
        }
    } watch;
    QApplication::instance()->installEventFilter(&watch);
    QElapsedTimer timer;
    timer.start();
    auto window = std::make_unique<ui::PatientDetailWindow>(nullptr, patient);
    watch.window = window.get();
    window->show();
    while (!watch.painted && timer.elapsed() < 10'000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = watch.painted ? double(timer.nsecsElapsed()) / 1e6 : -1.0;
    QApplication::instance()->removeEventFilter(&watch);
    return ms;
}

void measure(const QString& label, qint64 pid) {
    const db::Row patient = *dao::get_patient(pid);
    open_to_first_paint(patient); // warm-up
    std::vector<double> paints;
    for (int i = 0; i < 5; ++i)
        paints.push_back(open_to_first_paint(patient));
    std::sort(paints.begin(), paints.end());
    bench::print_figure(u"%1: detail window, request to first paint"_s.arg(label), paints[2],
                        u"≤ 150 ms"_s);
    {
        ui::PatientDetailWindow window(nullptr, patient);
        bench::print_figure(u"%1: refresh after a change (window open)"_s.arg(label),
                            median_ms([&] { window.refresh(); }));
    }
    bench::print_figure(u"%1: visits of the patient"_s.arg(label),
                        median_ms([&] { dao::list_visits(pid); }));
    bench::print_figure(u"%1: follow-ups of the patient"_s.arg(label),
                        median_ms([&] { dao::list_followups({.patient_id = pid}); }));
    bench::print_figure(u"%1: consents of the patient"_s.arg(label), median_ms([&] {
                            db::query(u"SELECT * FROM consents WHERE patient_id = ?"_s, {pid});
                        }));
    bench::print_figure(u"%1: delete the patient (rolled back)"_s.arg(label), median_ms([&] {
                            db::Transaction tx; // never committed: the patient stays
                            // A patient with money on the account is never deleted: the
                            // balance is taken to zero first, inside the same rollback.
                            db::execute(u"UPDATE patients SET balance = 0 WHERE id = ?"_s, {pid});
                            dao::delete_patient(pid);
                        }));
}

} // namespace

int main(int argc, char** argv) {
    bench::offscreen_by_default();
    QApplication app(argc, argv);
    const bench::Args args =
        bench::parse_args(argc, argv, {.usage = "bench_detail [--db FILE] [patients]"});
    QTemporaryDir tmp;
    bench::open_clinic(tmp.path(), args,
                       {.patients = args.count(0, 100'000), .followups_per_patient = 1});
    const qint64 pid = make_long_record();
    QWidget root;
    theme::apply_theme(&root);
    bench::sign_in_admin();
    std::printf("one patient added with 200 treatments, 300 ledger rows, 100 follow-ups, "
                "60 photos\n");
    std::fflush(stdout);

    // The headline first: the program's own state, its per-patient indexes in place; then
    // the same without them, for contrast.
    create_patient_indexes();
    measure(u"as the program runs (with its patient indexes)"_s, pid);
    drop_patient_indexes();
    measure(u"contrast, without the patient indexes"_s, pid);
    db::close_conn();
    return 0;
}
