// Follow-up queries against a clinic with 200,000 follow-up tasks: the follow-up page's list,
// its level counts and figures, and the reminder bell's count that the main window runs every
// 30 seconds. Prints the best and median of several runs; nothing is asserted.
//
//   bench_followups [--db FILE] [tasks]        (default 200000)
#include "config.h"
#include "dao/dictionary.h"
#include "dao/followups.h"
#include "db.h"
#include "workload.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

// Shared by measure() and main(). Lines end with Qt::endl, which also flushes, so each figure
// shows as soon as it is taken.
QTextStream out(stdout);

// A clinic's history: plan dates from three years back to half a year ahead; past tasks are
// mostly closed, a tenth still open (overdue), future ones open.
void generate(int tasks, const QDate& today) {
    // Ten tasks per patient on average: 200,000 tasks give 20,000 patients. The floor of 1 covers
    // fewer than ten tasks, where the division gives 0 and the random pick from ids below would
    // have nothing to choose from.
    const int patients = std::max(1, tasks / 10);
    // The fixed seed repeats the same data for the same task count, so the figures of two builds
    // can be compared.
    QRandomGenerator random(20240510);
    SQLite::Database& conn = db::get_conn();
    // One transaction spans both loops; otherwise each insert would be a commit of its own and the
    // setup would take far longer.
    db::Transaction tx;
    QList<int64_t> ids;
    SQLite::Statement patient(conn,
                              "INSERT INTO patients (name, phone, created_at) VALUES (?, ?, ?)");
    for (int i = 0; i < patients; ++i) {
        patient.bind(1, u"患者%1"_s.arg(i).toStdString());
        patient.bind(2, u"139%1"_s.arg(i, 8, 10, QChar(u'0')).toStdString());
        patient.bind(3, "2024-01-01 09:00:00");
        patient.exec();
        patient.reset();
        // The tasks refer to the ids the database handed out, so they stay valid even if the
        // numbering does not start at 1.
        ids.append(conn.getLastInsertRowid());
    }
    const QStringList nodes = {u"术后1天"_s, u"术后7天"_s, u"术后1个月"_s, u"术后3个月"_s};
    const QStringList projects = {u"光子嫩肤"_s, u"皮秒祛斑"_s, u"热玛吉"_s, u"水光针"_s};
    SQLite::Statement task(conn,
                           "INSERT INTO followups (patient_id, project_name, node_name, plan_date, "
                           "method, content, status, created_at, created_by) "
                           "VALUES (?, ?, ?, ?, '电话', ?, ?, '2024-01-01 09:00:00', '林医生')");
    for (int i = 0; i < tasks; ++i) {
        // The upper bound is excluded, so offsets run from -1095 to 182, and 0 (today) counts as
        // not past. About 86% fall in the past and a tenth of those stay open: 200,000 tasks leave
        // roughly 17,100 overdue and 28,600 planned for today or later.
        const int offset = random.bounded(-3 * 365, 183);
        const QDate plan = today.addDays(offset);
        QString status = u"待随访"_s;
        if (offset < 0) {
            const int r = random.bounded(100);
            // r from 0 to 84 gives 已完成, 85 to 89 gives 已失联 and 90 to 99 stays 待随访.
            status = r < 85 ? u"已完成"_s : r < 90 ? u"已失联"_s : u"待随访"_s;
        }
        const QString project = projects.at(random.bounded(static_cast<int>(projects.size())));
        task.bind(1, ids.at(random.bounded(patients)));
        task.bind(2, project.toStdString());
        task.bind(3, nodes.at(random.bounded(static_cast<int>(nodes.size()))).toStdString());
        task.bind(4, plan.toString(u"yyyy-MM-dd"_s).toStdString());
        task.bind(5,
                  (project + u" 长期随访：评估远期疗效与满意度，维护客户关系。"_s).toStdString());
        task.bind(6, status.toStdString());
        task.exec();
        // A statement that has run must be reset before new values can be bound to it.
        task.reset();
    }
    tx.commit();
    // Gathers the statistics SQLite's query planner chooses indexes by; it runs after the commit,
    // so it sees the full tables.
    conn.exec("ANALYZE");
}

void measure(const QString& name, const std::function<qint64()>& run) {
    constexpr int RUNS = 7;
    QList<double> ms;
    qint64 result = 0;
    for (int i = 0; i < RUNS; ++i) {
        QElapsedTimer t;
        t.start();
        result = run();
        // Nanoseconds divided by 1e6 keep the fraction of a millisecond, which elapsed() would
        // drop for fast queries.
        ms.append(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    // After sorting, the first entry is the best run and index 7 / 2 = 3 the median, so one slow
    // first run with cold caches does not move the printed figures much.
    std::sort(ms.begin(), ms.end());
    // The field width applies to every item written after it, so it is set back to 0 once the name
    // is padded to 44 columns.
    out << qSetFieldWidth(44) << Qt::left << name << qSetFieldWidth(0)
        << u"best %1 ms  median %2 ms  (%3 rows/count)"_s.arg(
               QString::number(ms.first(), 'f', 2), QString::number(ms.at(RUNS / 2), 'f', 2),
               QString::number(result))
        << Qt::endl;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bench::Args args =
        bench::parse_args(argc, argv, {.usage = "bench_followups [--db FILE] [tasks]"});
    const int tasks = args.count(0, 200000);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    if (!args.db.isEmpty()) {
        // The clinic's own tasks, on the last day its data covers.
        bench::open_clinic(dir.path(), args);
        const QDate last = QDate::fromString(
            db::scalar(u"SELECT MAX(treat_date) FROM treatments"_s).toString(), u"yyyy-MM-dd"_s);
        // Without treatments MAX gives NULL, the text does not parse as a date and the fixed day
        // is used instead.
        db::set_fixed_time(QDateTime(last.isValid() ? last : QDate(2026, 12, 20), QTime(9, 0)));
        out << u"%1 follow-up tasks"_s.arg(
                   db::scalar(u"SELECT COUNT(*) FROM followups"_s).toString())
            << Qt::endl;
    } else {
        // The paths must point into the temporary folder before init_db opens the database there.
        config::load_paths(dir.path());
        db::init_db();
        db::execute(u"DELETE FROM patients"_s);
        // The same day goes to the clock and to generate(), so a task generated as overdue is also
        // overdue for the queries.
        const QDate today(2024, 5, 10);
        db::set_fixed_time(QDateTime(today, QTime(9, 0)));

        QElapsedTimer setup;
        setup.start();
        generate(tasks, today);
        out << u"%1 follow-up tasks generated in %2 ms"_s.arg(QString::number(tasks),
                                                              QString::number(setup.elapsed()))
            << Qt::endl;
    }
    // Looked up once out here, so its cost is not part of the figures below.
    const QString pending = dao::default_followup_status();

    measure(u"page list (pending, limit 1000)"_s,
            [&] { return qint64(dao::list_followups({.status = pending}).size()); });
    measure(u"page list (all statuses, limit 1000)"_s,
            [&] { return qint64(dao::list_followups().size()); });
    measure(u"page list (level 'over', limit 1000)"_s, [&] {
        return qint64(dao::list_followups({.status = pending, .level = u"over"_s}).size());
    });
    measure(u"page level counts (pending)"_s, [&] {
        const auto counts = dao::followup_level_counts({.status = pending});
        qint64 n = 0;
        // Adds up the levels so that one number can be printed beside the time.
        for (const qint64 c : counts)
            n += c;
        return n;
    });
    measure(u"page level counts (all statuses)"_s, [&] {
        const auto counts = dao::followup_level_counts();
        qint64 n = 0;
        for (const qint64 c : counts)
            n += c;
        return n;
    });
    measure(u"page list (level 'todo', limit 1000)"_s, [&] {
        return qint64(dao::list_followups({.status = pending, .level = u"todo"_s}).size());
    });
    measure(u"page figures"_s, [] { return dao::followup_figures().total; });
    measure(u"bell count (due_followup_counts)"_s, [] { return dao::due_followup_counts().due; });
    measure(u"due list (pending_followups, for comparison)"_s,
            [] { return qint64(dao::pending_followups().size()); });
    // The connection is closed before dir goes out of scope and removes the folder with the
    // database.
    db::close_conn();
    return 0;
}
