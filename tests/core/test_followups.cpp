// The follow-up planning service: node offsets, plan generation, the pending status, the
// due list and its counts, the task list with its filters, and the urgency rule per row and
// in SQL (level filter and level counts must classify exactly as followup_level does).
#include "dao/dictionary.h"
#include "dao/followups.h"
#include "dao/refusal.h"
#include "db.h"
#include "test_support/records.h"
#include "test_support/refusal.h"
#include "test_support/temp_data.h"

#include <QtTest>
#include <functional>

using namespace Qt::Literals::StringLiterals;
using test_support::TempDataDir;

using test_support::refusal_of;

namespace {

// The day the clock is fixed to in init. The dates in the due, level and figures tests are chosen
// around it, so changing it changes their expected day counts, for example the 131 days since
// 2023-12-31.
const QString TODAY = u"2024-05-10"_s;

using test_support::count;

using test_support::add_patient;

// A task written as it is, bypassing the service's own defaults.
qint64 add_task(qint64 patient, const QVariant& status, const QVariant& plan_date,
                const QString& project = u"光子嫩肤"_s) {
    // Writes the row directly, so a padded status, an empty one or a null plan date reaches the
    // table unchanged. dao::create_followup would replace a blank status with the default one, and
    // those cases could not be tested.
    return db::insert(u"followups"_s, {{u"patient_id"_s, patient},
                                       {u"status"_s, status},
                                       {u"plan_date"_s, plan_date},
                                       {u"project_name"_s, project},
                                       {u"node_name"_s, u"术后7天"_s}});
}

// Keeps the order of the rows, so comparing the result with a list of ids checks the sorting of a
// query as well as its selection.
QList<qint64> ids_of(const db::Rows& rows) {
    QList<qint64> ids;
    for (const db::Row& row : rows)
        ids.append(row.integer(u"id"_s));
    return ids;
}

} // namespace

// Each test writes its own patients and tasks into a fresh data directory and reads them back
// through the dao functions. Nothing carries over from one test to the next, and within a test the
// order of the inserts matters wherever ids or totals are compared.
class TestFollowups : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function and again before every data row, so each row
    // of a table starts with its own database and the same clock.
    void init() {
        // The tests compare whole lists and total row counts, such as nine tasks or none at all,
        // so no other tasks may be present at the start.
        m_dir = std::make_unique<TempDataDir>(test_support::NO_SAMPLE_PATIENTS);
        // The time of day matters as well: created_at is expected to be this exact timestamp.
        // Calls that are given no day take theirs from this clock.
        test_support::set_now(TODAY + u" 08:00:00"_s);
    }
    // Releases the directory after each test or data row, before init creates the next one.
    void cleanup() { m_dir.reset(); }

    void export_columns_keep_list_order();
    void node_offset_data();
    void node_offset();
    void generate_from_month_end();
    void planning_twice_creates_nothing();
    void generate_refusals_data();
    void generate_refusals();
    void standard_contents();
    void create_update_keep_a_status();
    void pending_status_is_first_in_dictionary();
    void due_list_and_counts();
    void list_filters_and_order();
    void level_data();
    void level();
    void level_in_sql_matches_rule();
    void clinic_figures();

private:
    std::unique_ptr<TempDataDir> m_dir;
};

void TestFollowups::node_offset_data() {
    QTest::addColumn<QString>("node");
    QTest::addColumn<qint64>("days"); // -1: refused
    const auto row = [](const QString& node, qint64 days) {
        // An empty node would leave the row without a readable name in the test output, so it is
        // given one here.
        QTest::newRow(node.isEmpty() ? "(empty)" : qPrintable(node)) << node << days;
    };
    row(u"术后1天"_s, 1);
    row(u"术后3天"_s, 3);
    row(u"术后7天"_s, 7);
    // A month is a flat 30 days, a week 7 and a year 365, whatever the calendar says. Twelve
    // months therefore give 360 days while one year gives 365.
    row(u"术后1个月"_s, 30);
    row(u"术后3个月"_s, 90);
    row(u"术后6个月"_s, 180);
    row(u"术后14天"_s, 14);
    row(u"术后2周"_s, 14);
    row(u"术后1年"_s, 365);
    row(u"术后12个月"_s, 360);
    // A count of zero days is raised to one, but zero months stays zero: the minimum applies to
    // the day unit and not to the result in general.
    row(u"术后0天"_s, 1);
    row(u"0天"_s, 1);
    row(u"术后0个月"_s, 0);
    // Without any digit there is nothing to multiply, and the offset falls back to 7 days. This
    // holds for 半年 too, which is not understood as half a year.
    row(u"半年"_s, 7);
    row(u"术后半年"_s, 7);
    row(u"自定义"_s, 7);
    row(QString(), 7);
    row(u"第2次复查3天"_s, 2);      // the first run of digits counts
    row(u"术后１４天"_s, 14);       // full-width digits are digits too
    row(u"术后10000年"_s, 3650000); // still a span of the calendar
    // 99999999999 years times 365 still fits in 64 bits, so this row needs a range check. The last
    // row has more digits than a 64-bit integer can hold, so there reading the number has to fail
    // as well. The day limit lies between the accepted 3650000 and the refused 3652059.
    row(u"术后99999999999年"_s, -1);
    row(u"术后3652059天"_s, -1);
    row(u"术后99999999999999999999999天"_s, -1);
}

void TestFollowups::node_offset() {
    QFETCH(QString, node);
    QFETCH(qint64, days);
    if (days >= 0) {
        QCOMPARE(dao::node_offset(node), days);
    } else {
        // The refusal has to quote the node as it was given, so that the user can tell which entry
        // of a plan is at fault.
        QCOMPARE(refusal_of([&] { dao::node_offset(node); }),
                 u"随访节点「%1」的间隔过长，无法计算随访日期"_s.arg(node));
    }
}

void TestFollowups::generate_from_month_end() {
    const qint64 patient = add_patient({{u"name"_s, u"林晓雯"_s}});
    const qint64 treatment = db::insert(u"treatments"_s, {{u"patient_id"_s, patient}});
    // Starting from 31 January of a leap year shows that offsets are added as days. One day gives
    // 1 February, and the 30 days of 术后1个月 pass all 29 days of February and end on 1 March, not on
    // the last day of February.
    const QList<qint64> ids =
        dao::generate_followups(patient, {.treat_date = u"2024-01-31"_s,
                                          .project_name = u"皮秒祛斑"_s,
                                          .nodes = {u"术后1天"_s, u"术后7天"_s, u"术后1个月"_s},
                                          .treatment_id = treatment,
                                          .created_by = u"林医生"_s});
    // Checked first because the loop below indexes three ids. They come back in the order of the
    // nodes, which lets one index serve ids, nodes and dates.
    QCOMPARE(ids.size(), 3);
    const QStringList nodes = {u"术后1天"_s, u"术后7天"_s, u"术后1个月"_s};
    const QStringList dates = {u"2024-02-01"_s, u"2024-02-07"_s, u"2024-03-01"_s};
    for (int i = 0; i < 3; ++i) {
        const auto task = dao::get_followup(ids.at(i));
        QVERIFY(task);
        QCOMPARE(task->text(u"node_name"_s), nodes.at(i));
        QCOMPARE(task->text(u"plan_date"_s), dates.at(i));
        QCOMPARE(task->integer(u"treatment_id"_s), treatment);
        QCOMPARE(task->integer(u"patient_id"_s), patient);
        QCOMPARE(task->text(u"project_name"_s), u"皮秒祛斑"_s);
        // The plan names no method, so this is the default one. The second plan below sets its
        // own.
        QCOMPARE(task->text(u"method"_s), u"电话"_s);
        QCOMPARE(task->text(u"status"_s), u"待随访"_s);
        QCOMPARE(task->text(u"created_by"_s), u"林医生"_s);
        QCOMPARE(task->text(u"created_at"_s), TODAY + u" 08:00:00"_s);
    }
    // Without a treatment the tasks carry none; the method is the one given.
    const QList<qint64> more = dao::generate_followups(patient, {.treat_date = u"2024-01-31"_s,
                                                                 .project_name = u"水光针"_s,
                                                                 .nodes = {u"术后1年"_s},
                                                                 .method = u"微信"_s});
    const auto task = dao::get_followup(more.at(0));
    QVERIFY(task->is_null(u"treatment_id"_s));
    // 365 days after 2024-01-31 is one day short of the same date a year later, because 29
    // February 2024 lies in between.
    QCOMPARE(task->text(u"plan_date"_s), u"2025-01-30"_s);
    QCOMPARE(task->text(u"method"_s), u"微信"_s);
}

void TestFollowups::planning_twice_creates_nothing() {
    const qint64 patient = add_patient({{u"name"_s, u"林晓雯"_s}});
    const qint64 treatment = db::insert(u"treatments"_s, {{u"patient_id"_s, patient}});
    const qint64 other = db::insert(u"treatments"_s, {{u"patient_id"_s, patient}});
    const dao::FollowupPlan plan = {.treat_date = u"2024-01-31"_s,
                                    .project_name = u"皮秒祛斑"_s,
                                    .nodes = {u"术后1天"_s, u"术后7天"_s},
                                    .treatment_id = treatment};
    QCOMPARE(dao::generate_followups(patient, plan).size(), 2);
    // Counts the table anew at each call. The returned ids alone would not show whether a repeated
    // plan had written rows without reporting them.
    const auto tasks = [] { return test_support::count(u"SELECT COUNT(*) FROM followups"_s); };

    // The same plan again: nothing; a node added to it: only that one.
    QVERIFY(dao::generate_followups(patient, plan).isEmpty());
    QCOMPARE(tasks(), 2);
    dao::FollowupPlan wider = plan;
    wider.nodes << u"术后1个月"_s;
    // Two of the three nodes already exist, so only the id of the new one is returned. Callers
    // can't assume one id per node.
    QCOMPARE(dao::generate_followups(patient, wider).size(), 1);
    QCOMPARE(tasks(), 3);
    // The arguments are the number created and the number already there. The second line of the
    // text disappears when nothing was skipped.
    QCOMPARE(dao::generated_followups_text(1, 2),
             u"已生成 1 条随访任务。\n已存在 2 项，未重复生成"_s);
    QCOMPARE(dao::generated_followups_text(2, 0), u"已生成 2 条随访任务。"_s);

    // Another treatment, another date, or a plan without a treatment is a plan of its own;
    // without a treatment the same project on the same date is the same plan.
    dao::FollowupPlan for_other = plan;
    for_other.treatment_id = other;
    QCOMPARE(dao::generate_followups(patient, for_other).size(), 2);
    dao::FollowupPlan later = plan;
    // One day later moves the plan dates to 2 and 8 February, so neither matches a task planned
    // from 31 January.
    later.treat_date = u"2024-02-01"_s;
    QCOMPARE(dao::generate_followups(patient, later).size(), 2);
    dao::FollowupPlan loose = plan;
    loose.treatment_id.reset();
    QCOMPARE(dao::generate_followups(patient, loose).size(), 2);
    // The repeat has to be recognised although treatment_id is null in both. In SQL a plain =
    // never matches null with null, so a lookup written that way would create the two tasks again.
    QVERIFY(dao::generate_followups(patient, loose).isEmpty());
    // Three from the first treatment, then two each for the other treatment, the later date and
    // the plan without a treatment: 3 + 2 + 2 + 2 = 9.
    QCOMPARE(tasks(), 9);
}

void TestFollowups::generate_refusals_data() {
    QTest::addColumn<QString>("date");
    QTest::addColumn<QStringList>("nodes");
    QTest::addColumn<QString>("message");
    // Both nodes can be planned from any ordinary date, so in the rows that use them only the date
    // can cause the refusal.
    const QStringList nodes = {u"术后1天"_s, u"术后7天"_s};
    const QString format = u"日期格式错误"_s;
    QTest::newRow("slashes") << u"2024/03/05"_s << nodes << format;
    QTest::newRow("short month") << u"2024-3-5"_s << nodes << format;
    QTest::newRow("empty") << QString() << nodes << format;
    // The text has the right shape but names a day that does not exist, so checking the pattern
    // alone is not enough.
    QTest::newRow("no such day") << u"2024-02-30"_s << nodes << format;
    QTest::newRow("blank before") << u" 2024-03-05"_s << nodes << format;
    QTest::newRow("with time") << u"2024-03-05 10:00"_s << nodes << format;
    // A node beyond the calendar stops the batch, also the nodes before it.
    QTest::newRow("node past year 9999")
        << u"2024-03-05"_s << QStringList{u"术后1天"_s, u"术后10000年"_s}
        << u"随访节点「术后10000年」的间隔过长，无法计算随访日期"_s;
    QTest::newRow("node overflowing")
        << u"2024-03-05"_s << QStringList{u"术后1天"_s, u"术后99999999999年"_s}
        << u"随访节点「术后99999999999年」的间隔过长，无法计算随访日期"_s;
}

void TestFollowups::generate_refusals() {
    QFETCH(QString, date);
    QFETCH(QStringList, nodes);
    QFETCH(QString, message);
    const qint64 patient = add_patient({{u"name"_s, u"林晓雯"_s}});
    QCOMPARE(refusal_of([&] {
                 dao::generate_followups(
                     patient, {.treat_date = date, .project_name = u"光子嫩肤"_s, .nodes = nodes});
             }),
             message);
    // No task may remain from a refused plan, even when its first node was valid. A batch is
    // written whole or not at all.
    QCOMPARE(count(u"SELECT COUNT(*) FROM followups"_s), qint64(0));
}

void TestFollowups::standard_contents() {
    const qint64 patient = add_patient({{u"name"_s, u"林晓雯"_s}});
    // The text follows the node and not simply the length of the interval: days 1 and 3 share the
    // recovery text, 7 days and 1 month have their own, and everything else here gets the
    // long-term text. That includes 术后2周, although 14 days is shorter than a month.
    const QStringList nodes = {u"术后1天"_s,   u"术后3天"_s,   u"术后7天"_s, u"术后1个月"_s,
                               u"术后3个月"_s, u"术后6个月"_s, u"术后2周"_s};
    const QList<qint64> ids = dao::generate_followups(
        patient, {.treat_date = TODAY, .project_name = u"热玛吉"_s, .nodes = nodes});
    const QString recovery =
        u"热玛吉 术后恢复随访：确认局部红肿/结痂情况，提醒严格防晒、避免搔抓、加强补水修复。"_s;
    const QString week =
        u"热玛吉 术后一周随访：评估结痂脱落与肤色变化，确认无异常反应，指导防晒与护肤。"_s;
    const QString month = u"热玛吉 术后一月随访：评估疗效初显情况，安排复诊与下一疗程。"_s;
    const QString long_term = u"热玛吉 长期随访：评估远期疗效与满意度，维护客户关系。"_s;
    const QStringList expected = {recovery, recovery, week, month, long_term, long_term, long_term};
    for (int i = 0; i < ids.size(); ++i)
        QCOMPARE(dao::get_followup(ids.at(i))->text(u"content"_s), expected.at(i));
}

void TestFollowups::create_update_keep_a_status() {
    const qint64 patient = add_patient({{u"name"_s, u"林晓雯"_s}});
    // The row carries a created_by of its own, but the name passed as second argument wins, as the
    // check below shows.
    const qint64 plain = dao::create_followup(
        {{u"patient_id"_s, patient}, {u"plan_date"_s, TODAY}, {u"created_by"_s, u"x"_s}},
        u"周护士"_s);
    auto task = dao::get_followup(plain);
    QCOMPARE(task->text(u"status"_s), u"待随访"_s);
    QCOMPARE(task->text(u"created_by"_s), u"周护士"_s);
    QCOMPARE(task->text(u"created_at"_s), TODAY + u" 08:00:00"_s);
    // A status of blanks only counts as missing and gets the default; a real status, as in the
    // next task, is kept.
    const qint64 blank = dao::create_followup({{u"patient_id"_s, patient}, {u"status"_s, u" "_s}});
    QCOMPARE(dao::get_followup(blank)->text(u"status"_s), u"待随访"_s);
    const qint64 done =
        dao::create_followup({{u"patient_id"_s, patient}, {u"status"_s, u"已完成"_s}});
    QCOMPARE(dao::get_followup(done)->text(u"status"_s), u"已完成"_s);

    // The form sends empty fields as null: a task edited without a status stays open.
    dao::update_followup(done, {{u"status"_s, QVariant()}, {u"result"_s, QVariant()}});
    task = dao::get_followup(done);
    QCOMPARE(task->text(u"status"_s), u"待随访"_s);
    QVERIFY(task->is_null(u"result"_s));
    // An empty string reopens the task just as null does.
    dao::update_followup(done, {{u"status"_s, QString()}});
    QCOMPARE(dao::get_followup(done)->text(u"status"_s), u"待随访"_s);

    // Exactly the given columns, no stamps.
    dao::update_followup(plain, {{u"result"_s, u"恢复良好"_s}});
    task = dao::get_followup(plain);
    QCOMPARE(task->text(u"result"_s), u"恢复良好"_s);
    QCOMPARE(task->text(u"plan_date"_s), TODAY);
    QVERIFY(task->is_null(u"completed_at"_s));
    // An unknown column surfaces as a database error and is not dropped silently, so a misspelt
    // field can't look like a successful update.
    QVERIFY_THROWS_EXCEPTION(db::Error, dao::update_followup(plain, {{u"no_such"_s, 1}}));

    dao::delete_followup(plain);
    QVERIFY(!dao::get_followup(plain));
    // Deleting by id leaves the patient's other tasks alone.
    QVERIFY(dao::get_followup(blank));
}

void TestFollowups::pending_status_is_first_in_dictionary() {
    const qint64 patient = add_patient({{u"name"_s, u"林晓雯"_s}});
    const qint64 open = dao::create_followup({{u"patient_id"_s, patient}, {u"plan_date"_s, TODAY}});
    // Looks up the id because move_option works on the dictionary row and not on its text.
    const qint64 done_id = db::scalar(u"SELECT id FROM dict_items WHERE category = "
                                      "'followup_status' AND value = '已完成'"_s)
                               .toLongLong();
    // Moving 已完成 up one place puts it first. From here on it is the status that new tasks receive
    // and that the due list looks for.
    QVERIFY(dao::move_option(done_id, -1));
    QCOMPARE(dao::default_followup_status(), u"已完成"_s);
    const qint64 task = dao::create_followup({{u"patient_id"_s, patient}, {u"plan_date"_s, TODAY}});
    QCOMPARE(dao::get_followup(task)->text(u"status"_s), u"已完成"_s);
    // The task stored before the move is also planned for today, but its status is no longer the
    // pending one, so it drops out of the list.
    QCOMPARE(ids_of(dao::pending_followups()), QList<qint64>{task});
    QCOMPARE(dao::due_followup_counts().due, qint64(1));
    // "待随访" is now just another status.
    QCOMPARE(dao::followup_level(*dao::get_followup(open)).second, u"— 待随访"_s);
    QCOMPARE(dao::followup_level(*dao::get_followup(open)).first, u"todo"_s);
}

void TestFollowups::due_list_and_counts() {
    const qint64 patient = add_patient({{u"name"_s, u"林晓雯"_s}, {u"phone"_s, u"13912345601"_s}});
    const qint64 last_year = add_task(patient, u"待随访"_s, u"2023-05-10"_s);
    const qint64 today = add_task(patient, u"待随访"_s, TODAY);
    const qint64 empty = add_task(patient, u"待随访"_s, QString());
    add_task(patient, u"待随访"_s, QVariant());       // no plan date: never due
    add_task(patient, u"待随访"_s, u"2024-05-11"_s);  // tomorrow
    add_task(patient, u"已完成"_s, u"2024-05-01"_s);  // closed
    add_task(patient, u" 待随访"_s, u"2024-05-01"_s); // another status text

    const db::Rows due = dao::pending_followups();
    // Ordered by plan date, with the empty text first because it sorts before any date. It is due
    // for the same reason, whereas a null date compares with nothing. The status has to match
    // exactly here: the padded one is left out, although followup_level would trim it.
    QCOMPARE(ids_of(due), (QList<qint64>{empty, last_year, today}));
    QCOMPARE(due.at(0).text(u"patient_name"_s), u"林晓雯"_s);
    QCOMPARE(due.at(0).text(u"patient_phone"_s), u"13912345601"_s);
    const dao::DueFollowups counts = dao::due_followup_counts();
    QCOMPARE(counts.due, qint64(due.size()));
    // The empty date and last year's. Today's task is due but not yet overdue.
    QCOMPARE(counts.overdue, qint64(2)); // an empty plan date counts as before today

    QCOMPARE(dao::pending_followups(u"2024-05-11"_s).size(), 4);
    QCOMPARE(dao::due_followup_counts(u"2024-05-11"_s).due, qint64(4));
    // Moving the day on by one turns today's task overdue and makes tomorrow's due, so both
    // figures rise by one.
    QCOMPARE(dao::due_followup_counts(u"2024-05-11"_s).overdue, qint64(3));
}

void TestFollowups::list_filters_and_order() {
    const qint64 lin = add_patient({{u"name"_s, u"林晓雯"_s}, {u"phone"_s, u"139"_s}});
    const qint64 chen = add_patient({{u"name"_s, u"陈志远"_s}});
    const qint64 a = add_task(lin, u"待随访"_s, u"2024-03-01"_s, u"光子嫩肤"_s);
    const qint64 b = add_task(lin, u"待随访"_s, u"2024-03-01"_s, u"热玛吉"_s);
    const qint64 c = add_task(chen, u"已完成"_s, u"2024-03-31"_s, u"水光针"_s);
    const qint64 d = add_task(chen, u"待随访"_s, u"2024-04-01"_s, u"林氏护理"_s);
    // A task whose patient is gone (written while the cascade was off) is not listed.
    db::execute(u"PRAGMA foreign_keys = OFF"_s);
    add_task(lin + 1000, u"待随访"_s, u"2024-03-02"_s);
    // Enforcement is restored at once, so that the rest of the test runs with the constraints in
    // force.
    db::execute(u"PRAGMA foreign_keys = ON"_s);

    // Sorted by plan date. Tasks a and b share a date, and b comes first although a was stored
    // before it.
    QCOMPARE(ids_of(dao::list_followups()), (QList<qint64>{b, a, c, d}));
    QCOMPARE(dao::list_followups().at(0).text(u"patient_phone"_s), u"139"_s);
    QCOMPARE(ids_of(dao::list_followups({.patient_id = chen})), (QList<qint64>{c, d}));
    QCOMPARE(ids_of(dao::list_followups({.status = u"待随访"_s})), (QList<qint64>{b, a, d}));
    // Both ends belong to the range: tasks on 1 March and on 31 March are found, the one on 1
    // April is not.
    QCOMPARE(
        ids_of(dao::list_followups({.date_from = u"2024-03-01"_s, .date_to = u"2024-03-31"_s})),
        (QList<qint64>{b, a, c}));
    // The keyword matches the patient's name or the project.
    QCOMPARE(ids_of(dao::list_followups({.keyword = u"林"_s})), (QList<qint64>{b, a, d}));
    QCOMPARE(ids_of(dao::list_followups({.keyword = u"水光"_s})), QList<qint64>{c});
    // The limit cuts the sorted list, so it keeps the earliest plan dates.
    QCOMPARE(ids_of(dao::list_followups({.limit = 2})), (QList<qint64>{b, a}));
}

void TestFollowups::level_data() {
    QTest::addColumn<QVariant>("status");
    QTest::addColumn<QVariant>("plan");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("flag");
    const QString pending = u"待随访"_s;
    const QString todo = u"— 待随访"_s;
    QTest::newRow("overdue") << QVariant(pending) << QVariant(u"2024-05-07"_s) << u"over"_s
                             << u"⚠ 逾期 3 天"_s;
    // 31 + 29 + 31 + 30 days for January to April and 10 in May make 131, so the count spans the
    // year and the leap day.
    QTest::newRow("overdue across a year")
        << QVariant(pending) << QVariant(u"2023-12-31"_s) << u"over"_s << u"⚠ 逾期 131 天"_s;
    QTest::newRow("today") << QVariant(pending) << QVariant(TODAY) << u"today"_s << u"● 今日到期"_s;
    QTest::newRow("tomorrow") << QVariant(pending) << QVariant(u"2024-05-11"_s) << u"soon"_s
                              << u"◔ 1 天后"_s;
    QTest::newRow("in 3 days") << QVariant(pending) << QVariant(u"2024-05-13"_s) << u"soon"_s
                               << u"◔ 3 天后"_s;
    QTest::newRow("in 4 days") << QVariant(pending) << QVariant(u"2024-05-14"_s) << u"todo"_s
                               << todo;
    // Status and date are both trimmed, including the ideographic space U+3000, before either is
    // judged.
    QTest::newRow("blanks trimmed") << QVariant(u" 待随访\u3000"_s) << QVariant(u" 2024-05-10 "_s)
                                    << u"today"_s << u"● 今日到期"_s;
    QTest::newRow("empty status is pending")
        << QVariant(QString()) << QVariant(u"2024-05-09"_s) << u"over"_s << u"⚠ 逾期 1 天"_s;
    // A closed status is decided before the date is looked at, so an old plan date does not make a
    // finished task overdue.
    QTest::newRow("done last month")
        << QVariant(u"已完成"_s) << QVariant(u"2024-04-10"_s) << u"done"_s << u"✓ 已完成"_s;
    QTest::newRow("done padded") << QVariant(u"\t已完成 "_s) << QVariant(u"2024-05-07"_s)
                                 << u"done"_s << u"✓ 已完成"_s;
    QTest::newRow("lost") << QVariant(u"已失联"_s) << QVariant(TODAY) << u"lost"_s << u"⊘ 已失联"_s;
    QTest::newRow("cancelled") << QVariant(u"已取消"_s) << QVariant(u"2024-05-07"_s) << u"lost"_s
                               << u"⊘ 已取消"_s;
    QTest::newRow("other status") << QVariant(u"改期"_s) << QVariant(u"2024-05-07"_s) << u"todo"_s
                                  << u"— 改期"_s;
    QTest::newRow("no plan date") << QVariant(pending) << QVariant() << u"todo"_s << todo;
    QTest::newRow("empty plan date")
        << QVariant(pending) << QVariant(QString()) << u"todo"_s << todo;
    QTest::newRow("slashes") << QVariant(pending) << QVariant(u"2024/05/07"_s) << u"todo"_s << todo;
    QTest::newRow("short month") << QVariant(pending) << QVariant(u"2024-5-7"_s) << u"todo"_s
                                 << todo;
    QTest::newRow("no such day") << QVariant(pending) << QVariant(u"2024-02-30"_s) << u"todo"_s
                                 << todo;
    QTest::newRow("year zero") << QVariant(pending) << QVariant(u"0000-01-01"_s) << u"todo"_s
                               << todo;
    QTest::newRow("timestamp") << QVariant(pending) << QVariant(u"2024-05-07 09:00:00"_s)
                               << u"todo"_s << todo;
}

void TestFollowups::level() {
    QFETCH(QVariant, status);
    QFETCH(QVariant, plan);
    QFETCH(QString, key);
    QFETCH(QString, flag);
    // A row built by hand with just these two fields is enough, so the rule depends on no other
    // column and on no query.
    db::Row task;
    task.append(u"status"_s, status);
    task.append(u"plan_date"_s, plan);
    const auto [k, f] = dao::followup_level(task, TODAY);
    QCOMPARE(k, key);
    QCOMPARE(f, flag);
    // The default day is the clock's today.
    QCOMPARE(dao::followup_level(task).first, key);
}

void TestFollowups::level_in_sql_matches_rule() {
    const qint64 patient = add_patient({{u"name"_s, u"林晓雯"_s}});
    const qint64 other = add_patient({{u"name"_s, u"陈志远"_s}});
    // Holds the ids by level as the rule in C++ assigns them. The SQL filter and counts are then
    // measured against it, so a change to the rule has to be made on both sides.
    QHash<QString, QList<qint64>> expected;
    QHash<QString, qint64> expected_other;
    // Every case of the rule table, stored (NULL status cannot be stored: the column has none).
    const QList<std::pair<QVariant, QVariant>> cases = {
        {u"待随访"_s, u"2024-05-07"_s},
        {u"待随访"_s, u"2023-12-31"_s},
        {u"待随访"_s, TODAY},
        {u"待随访"_s, u"2024-05-11"_s},
        {u"待随访"_s, u"2024-05-13"_s},
        {u"待随访"_s, u"2024-05-14"_s},
        {u" 待随访\u3000"_s, u" 2024-05-10 "_s},
        {QString(), u"2024-05-09"_s},
        {u"已完成"_s, u"2024-04-10"_s},
        {u"\t已完成 "_s, u"2024-05-07"_s},
        {u"已失联"_s, TODAY},
        {u"已取消"_s, u"2024-05-07"_s},
        {u"改期"_s, u"2024-05-07"_s},
        {u"待随访"_s, QVariant()},
        {u"待随访"_s, QString()},
        {u"待随访"_s, u"2024/05/07"_s},
        {u"待随访"_s, u"2024-5-7"_s},
        {u"待随访"_s, u"2024-02-30"_s},
        {u"待随访"_s, u"0000-01-01"_s},
        {u"待随访"_s, u"2024-05-07 09:00:00"_s},
        {u"待随访"_s, u"2024-05-10\n"_s},
        {u"已完成\u00a0"_s, TODAY},
    };
    for (const auto& [status, plan] : cases) {
        const qint64 id = add_task(patient, status, plan);
        // The task is read back before it is classified, so the rule sees the stored values, just
        // as the SQL does.
        expected[dao::followup_level(*dao::get_followup(id), TODAY).first].append(id);
    }
    // A second patient's tasks show that the level filter combines with the other filters.
    for (const QString& plan : {u"2024-05-01"_s, u"2024-05-12"_s}) {
        // Seen from 10 May, these two dates give one overdue task and one that is due soon.
        const qint64 id = add_task(other, u"待随访"_s, plan);
        ++expected_other[dao::followup_level(*dao::get_followup(id), TODAY).first];
    }

    const QHash<QString, qint64> counts = dao::followup_level_counts({.patient_id = patient});
    for (const QString& key : dao::FOLLOWUP_LEVELS) {
        QList<qint64> listed = ids_of(dao::list_followups({.patient_id = patient, .level = key}));
        QList<qint64> want = expected.value(key);
        // The list comes in plan-date order and the expected ids in the order of insertion. Only
        // membership is compared here, so both are sorted first.
        std::sort(listed.begin(), listed.end());
        std::sort(want.begin(), want.end());
        QCOMPARE(listed, want);
        // The default of -1 can't equal a size, so a level that is absent from the counts fails
        // the test instead of passing as zero.
        QCOMPARE(counts.value(key, -1), qint64(want.size()));
        QCOMPARE(dao::followup_level_counts({.patient_id = other}).value(key),
                 expected_other.value(key));
    }
    // The status filter compares the stored text exactly. The two padded variants of 已完成 are at
    // level done too, but they are not counted here.
    QCOMPARE(dao::followup_level_counts({.status = u"已完成"_s}).value(u"done"_s), qint64(1));
    // Without a patient filter the level spans both patients: three overdue tasks of the first and
    // one of the second.
    QCOMPARE(dao::list_followups({.level = u"over"_s}).size(),
             expected.value(u"over"_s).size() + expected_other.value(u"over"_s));
    // An unknown level selects nothing; it must not be ignored and return the whole list.
    QVERIFY(dao::list_followups({.level = u"nonsense"_s}).isEmpty());
}

void TestFollowups::clinic_figures() {
    const qint64 patient = add_patient({{u"name"_s, u"林晓雯"_s}});
    add_task(patient, u"待随访"_s, u"2024-05-09"_s);
    add_task(patient, u"待随访"_s, u"2023-01-01"_s);
    add_task(patient, u"待随访"_s, TODAY);
    add_task(patient, u"待随访"_s, u"2024-05-11"_s);
    add_task(patient, u"待随访"_s, u"2024-05-13"_s);
    add_task(patient, u"待随访"_s, u"2024-05-14"_s);
    add_task(patient, u"已完成"_s, u"2024-05-01"_s);
    add_task(patient, u"已完成"_s, u"2024-06-01"_s);
    add_task(patient, u"已失联"_s, u"2024-05-01"_s);
    // Called without a day, so the figures are for the clock's today.
    const dao::FollowupFigures f = dao::followup_figures();
    QCOMPARE(f.overdue, qint64(2));
    QCOMPARE(f.due_today, qint64(1));
    // The tasks of 11 and 13 May. The one of 14 May is four days away and falls outside, as in the
    // level rule.
    QCOMPARE(f.soon, qint64(2));
    QCOMPARE(f.done, qint64(2));
    // The total covers every task, also the two that none of the other figures include: the one of
    // 14 May and the lost one.
    QCOMPARE(f.total, qint64(9));
    // Across a month end.
    QCOMPARE(dao::followup_figures(u"2024-05-31"_s).soon, qint64(0));
    // The task of 1 June was already in range but is closed, which is why the figure above is
    // zero. This open one lies two days after 31 May and raises it to one.
    add_task(patient, u"待随访"_s, u"2024-06-02"_s);
    QCOMPARE(dao::followup_figures(u"2024-05-31"_s).soon, qint64(1));
}

// The export reads every task in runs of the plan-date order side by side; joined, they are
// the list's tasks in the list's order, with dates shared across runs, missing and blank.
void TestFollowups::export_columns_keep_list_order() {
    const qint64 patient = add_patient({{u"name"_s, u"林晓雯"_s}});
    // Of the 60 tasks, 20 are closed, 6 have a null date and 8 an empty one. The other 46 share
    // five dates, so there are long stretches of equal dates in which a wrong order between runs
    // would show.
    for (int i = 0; i < 60; ++i)
        add_task(patient, i % 3 ? u"待随访"_s : u"已完成"_s,
                 i % 11 == 0  ? QVariant()
                 : i % 7 == 0 ? QVariant(QString())
                              : QVariant(u"2024-05-%1"_s.arg(i % 5 + 10)));
    // The three filters cover a limit far above the number of tasks, a status with the default
    // limit, and a limit of 7 that cuts off most of the 20 closed tasks.
    for (const dao::FollowupFilter& filter :
         {dao::FollowupFilter{.limit = 100000}, dao::FollowupFilter{.status = u"已完成"_s},
          dao::FollowupFilter{.level = u"done"_s, .limit = 7}}) {
        const db::Rows rows = dao::list_followups(filter);
        const db::Table table =
            dao::followup_columns(filter, {u"id"_s, u"patient_name"_s, u"plan_date"_s});
        // Checked before the loop, which indexes the table by the list's row numbers.
        QCOMPARE(table.size(), rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // Cells come in the order in which the columns were asked for, so position 0 is the
            // id. The list and the export must agree row by row, not just as sets.
            QCOMPARE(table.at(i).at(0), rows.at(i).value(u"id"_s));
            QCOMPARE(table.at(i).at(1), rows.at(i).value(u"patient_name"_s));
            QCOMPARE(table.at(i).at(2), rows.at(i).value(u"plan_date"_s));
        }
    }
}

// Runs the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestFollowups)
#include "test_followups.moc"
