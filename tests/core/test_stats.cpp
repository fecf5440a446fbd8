// The clinic's figures: periods, patient counts and buckets, distributions with their blank
// labels and whitelists, treatment business, follow-up quality and its window, adverse
// events, staff workload by role, monthly series and the dashboard figures.
#include "dao/stats.h"
#include "db.h"
#include "test_support/records.h"
#include "test_support/temp_data.h"

#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using test_support::TempDataDir;

namespace {

using test_support::add_patient;

// Returns the new row's id, which adverse_events() compares with the reported one. The callers
// pass only columns other than patient_id and treat_date in extra.
qint64 add_treatment(qint64 patient, const QString& date, const db::FieldMap& extra = {}) {
    db::FieldMap fields = {{u"patient_id"_s, patient}, {u"treat_date"_s, date}};
    fields += extra;
    return db::insert(u"treatments"_s, fields);
}

// Sets no date of its own, because the figures read different ones: followup_quality() goes by
// plan_date and staff_workload() by completed_at.
qint64 add_followup(qint64 patient, const db::FieldMap& fields) {
    db::FieldMap all = {{u"patient_id"_s, patient}};
    all += fields;
    return db::insert(u"followups"_s, all);
}

} // namespace

// Checks the clinic's figures against rows that each test inserts itself, so every expected number
// can be counted by hand from the test body. init() gives each test, and each data row, a new
// database without sample patients and a fixed "today"; cleanup() takes the database away again.
// Many rows are placed just inside and just outside a period, as the ends are where a wrong
// comparison shows. Figures that take no dates, such as the dashboard and the monthly series,
// depend on the fixed clock.
class TestStats : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        m_data = std::make_unique<TempDataDir>(test_support::NO_SAMPLE_PATIENTS);
        // Expected values rest on this day: the 90-day limit for active patients, the month used
        // when no anchor is given, the follow-ups that are due and the last month of each series.
        test_support::set_now(u"2024-05-15 10:00:00"_s);
    }
    // Destroys the old directory before the next init(). Without this, the assignment there would
    // build the new one while the old one still exists.
    void cleanup() { m_data.reset(); }

    void date_range_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("anchor");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        // The last day has to come from the calendar: 29 in February 2024 here, 28 for 2023 in the
        // next row.
        QTest::newRow("leap February")
            << u"month"_s << u"2024-02-10"_s << u"2024-02-01"_s << u"2024-02-29"_s;
        QTest::newRow("plain February")
            << u"month"_s << u"2023-02-10"_s << u"2023-02-01"_s << u"2023-02-28"_s;
        QTest::newRow("December") << u"month"_s << u"2024-12-31"_s << u"2024-12-01"_s
                                  << u"2024-12-31"_s;
        QTest::newRow("fourth quarter")
            << u"quarter"_s << u"2024-11-30"_s << u"2024-10-01"_s << u"2024-12-31"_s;
        // With the next row this covers both sides of a quarter change: 31 March still belongs to
        // January to March, 1 April already opens April to June.
        QTest::newRow("first quarter")
            << u"quarter"_s << u"2024-03-31"_s << u"2024-01-01"_s << u"2024-03-31"_s;
        QTest::newRow("second quarter")
            << u"quarter"_s << u"2024-04-01"_s << u"2024-04-01"_s << u"2024-06-30"_s;
        QTest::newRow("year") << u"year"_s << u"2025-06-15"_s << u"2025-01-01"_s << u"2025-12-31"_s;
        QTest::newRow("all") << u"all"_s << u"2025-06-15"_s << u"1900-01-01"_s << u"2999-12-31"_s;
        // A mode that isn't known behaves like "all" and gives the widest period, not an empty one
        // or an error.
        QTest::newRow("unknown mode")
            << u"week"_s << u"2025-06-15"_s << u"1900-01-01"_s << u"2999-12-31"_s;
        // The empty anchor falls back to the clock set in init(), 2024-05-15, hence May 2024.
        QTest::newRow("no anchor is today")
            << u"month"_s << QString() << u"2024-05-01"_s << u"2024-05-31"_s;
    }
    void date_range() {
        QFETCH(QString, mode);
        QFETCH(QString, anchor);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QCOMPARE(dao::date_range(mode, anchor), (dao::Period{first, last}));
    }

    // Only new_ follows the period: the first two patients were created in May. The other figures
    // cover the whole archive, so the June patient with visit_count 5 adds to revisit, and total
    // is 4.
    void patient_stats_counts_period_and_archive() {
        add_patient({{u"created_at"_s, u"2024-05-01 00:00:00"_s}, {u"visit_count"_s, 2}});
        add_patient({{u"created_at"_s, u"2024-05-31 23:59:59"_s},
                     {u"last_visit"_s, u"2024-02-15"_s}}); // exactly 90 days back
        // One second past the period, so not new, and last seen 91 days before today, so not
        // active either. The patient above, at 90 days, still is.
        add_patient({{u"created_at"_s, u"2024-06-01 00:00:00"_s},
                     {u"last_visit"_s, u"2024-02-14"_s},
                     {u"visit_count"_s, 5}});
        add_patient({{u"created_at"_s, u"2024-04-30 23:59:59"_s}});
        const dao::PatientStats s = dao::patient_stats(u"2024-05-01"_s, u"2024-05-31"_s);
        QCOMPARE(s.new_, 2);
        QCOMPARE(s.revisit, 2);
        QCOMPARE(s.total, 4);
        QCOMPARE(s.active, 1);
    }

    void age_buckets() {
        // Ages on both sides of the bucket limits: 19 | 20, 29 | 30 | 49 | 50, 88. The patient
        // without an age falls into no bucket, so eight patients add up to seven.
        for (const QVariant& age : {QVariant(19), QVariant(20), QVariant(29), QVariant(30),
                                    QVariant(49), QVariant(50), QVariant(88), QVariant()})
            add_patient({{u"age"_s, age}});
        const dao::Distribution expected = {
            {u"<20"_s, 1}, {u"20-29"_s, 2}, {u"30-39"_s, 1}, {u"40-49"_s, 1}, {u"50+"_s, 2}};
        QCOMPARE(dao::age_distribution(), expected);
        db::execute(u"DELETE FROM patients"_s);
        // The buckets are fixed: with no patients left they all stay, in the same order, with a
        // count of 0.
        const dao::Distribution empty = {
            {u"<20"_s, 0}, {u"20-29"_s, 0}, {u"30-39"_s, 0}, {u"40-49"_s, 0}, {u"50+"_s, 0}};
        QCOMPARE(dao::age_distribution(), empty);
    }

    void tag_distribution_blank_and_whitelist() {
        add_patient({{u"source_channel"_s, u"转介绍"_s}});
        add_patient({{u"source_channel"_s, u"转介绍"_s}});
        add_patient({{u"source_channel"_s, QVariant()}});
        add_patient({{u"source_channel"_s, u""_s}});
        add_patient({{u"source_channel"_s, u" 抖音"_s}}); // exact text, not trimmed
        // Highest count first. The two labels with 2 are tied, and 未 comes before 转 in code-point
        // order.
        const dao::Distribution expected = {{u"未填写"_s, 2}, {u"转介绍"_s, 2}, {u" 抖音"_s, 1}};
        QCOMPARE(dao::tag_distribution(u"source_channel"_s), expected);
        // A real column of the patients table, but not one that may be grouped by. The answer is
        // an empty list, not an error.
        QVERIFY(dao::tag_distribution(u"name"_s).isEmpty());
        // Starts with an allowed name, but the text has to match a listed field as a whole.
        QVERIFY(dao::tag_distribution(u"source_channel\" FROM users --"_s).isEmpty());
    }

    // Unlike tag_distribution(), this one trims. The padded and the plain 面部 make 2, and the value
    // of spaces joins the NULL under the blank label for another 2.
    void field_distribution_trims_orders_and_limits() {
        const qint64 p = add_patient();
        for (const QVariant& part :
             {QVariant(u" 面部 "_s), QVariant(u"面部"_s), QVariant(u"颈部"_s), QVariant(u"手部"_s),
              QVariant(u"  "_s), QVariant()})
            add_treatment(p, u"2024-05-02"_s, {{u"body_part"_s, part}});
        // Lies outside May. It lifts 颈部 to 2 over the whole time, while the May figures below see
        // only 1.
        add_treatment(p, u"2024-06-02"_s, {{u"body_part"_s, u"颈部"_s}});
        // Ties by label in code-point order: 未 (U+672A) < 面 (U+9762) < 颈 (U+9888).
        const dao::Distribution sorted = {
            {u"未填写"_s, 2}, {u"面部"_s, 2}, {u"颈部"_s, 2}, {u"手部"_s, 1}};
        QCOMPARE(dao::field_distribution(u"body_part"_s), sorted);
        // Within May 颈部 drops to 1 and ties with 手部, which goes first because 手 (U+624B) is below
        // 颈 (U+9888).
        QCOMPARE(
            dao::field_distribution(u"body_part"_s, u"2024-05-01"_s, u"2024-05-31"_s),
            (dao::Distribution{{u"未填写"_s, 2}, {u"面部"_s, 2}, {u"手部"_s, 1}, {u"颈部"_s, 1}}));
        // One end only: the period is ignored.
        QCOMPARE(dao::field_distribution(u"body_part"_s, u"2024-06-01"_s), sorted);
        // Empty dates mean the whole time. The limit cuts the list after sorting, so the two
        // leading entries remain.
        QCOMPARE(dao::field_distribution(u"body_part"_s, {}, {}, 2), sorted.mid(0, 2));
        // The last argument replaces the label for blank values, which still lead the list with
        // their count of 2.
        QCOMPARE(dao::field_distribution(u"body_part"_s, {}, {}, 0, u"—"_s).first().first, u"—"_s);
        // Treatments do have a cost, but it isn't a field to group by, so the list is empty.
        QVERIFY(dao::field_distribution(u"cost"_s).isEmpty());
        QVERIFY(dao::field_distribution(u"body_part; DROP TABLE treatments"_s).isEmpty());
    }

    // The same function serves another table: a diagnosis is stored with the visit, so the period
    // is checked against visit_date. No treatment exists here that could supply the result.
    void field_distribution_of_visits() {
        const qint64 p = add_patient();
        db::insert(u"visits"_s, {{u"patient_id"_s, p},
                                 {u"visit_date"_s, u"2024-05-03"_s},
                                 {u"diagnosis"_s, u"痤疮"_s}});
        db::insert(u"visits"_s, {{u"patient_id"_s, p},
                                 {u"visit_date"_s, u"2023-05-03"_s},
                                 {u"diagnosis"_s, u"黄褐斑"_s}});
        QCOMPARE(dao::field_distribution(u"diagnosis"_s, u"2024-01-01"_s, u"2024-12-31"_s),
                 (dao::Distribution{{u"痤疮"_s, 1}}));
    }

    void treatment_and_category_stats() {
        const qint64 p = add_patient();
        add_treatment(
            p, u"2024-05-01"_s,
            {{u"project_name"_s, u"光子嫩肤"_s}, {u"category"_s, u"光电"_s}, {u"cost"_s, 1000.5}});
        add_treatment(
            p, u"2024-05-31"_s,
            {{u"project_name"_s, u"光子嫩肤"_s}, {u"category"_s, u"光电"_s}, {u"cost"_s, 200}});
        // Has neither a name nor a category, yet it must not vanish: it appears as (未命名) in one
        // list and as (未分类) in the other, and its 50 counts as revenue.
        add_treatment(p, u"2024-05-10"_s, {{u"project_name"_s, u""_s}, {u"cost"_s, 50}});
        add_treatment(p, u"2024-06-01"_s, {{u"project_name"_s, u"水光"_s}, {u"cost"_s, 999}});
        const db::Rows rows = dao::treatment_stats(u"2024-05-01"_s, u"2024-05-31"_s);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].text(u"name"_s), u"光子嫩肤"_s);
        QCOMPARE(rows[0].integer(u"c"_s), 2);
        // 1000.5 + 200 for the two treatments of that name, on the first and the last day of May.
        // With the unnamed one the revenue below is 1250.5; the 999 of 1 June stays out.
        QCOMPARE(rows[0].value(u"amount"_s), QVariant(1200.5));
        QCOMPARE(rows[1].text(u"name"_s), u"(未命名)"_s);
        QCOMPARE(dao::category_stats(u"2024-05-01"_s, u"2024-05-31"_s),
                 (dao::Distribution{{u"光电"_s, 2}, {u"(未分类)"_s, 1}}));
        QCOMPARE(dao::revenue_total(u"2024-05-01"_s, u"2024-05-31"_s), 1250.5);
        // A period without treatments must give 0.0, although an SQL SUM over no rows is NULL.
        QCOMPARE(dao::revenue_total(u"2020-01-01"_s, u"2020-12-31"_s), 0.0);
        QVERIFY(dao::treatment_stats(u"2020-01-01"_s, u"2020-12-31"_s).isEmpty());
    }

    void followup_quality_rate() {
        // Asked before any follow-up exists: with a total of 0 the rate has to be 0.0 and not the
        // result of a division by zero.
        QCOMPARE(dao::followup_quality(u"2024-05-01"_s, u"2024-05-31"_s).rate, 0.0);
        const qint64 p = add_patient();
        for (const QString& status :
             {u"已完成"_s, u"已完成"_s, u"已失联"_s, u"待随访"_s, u"待随访"_s, u"待随访"_s})
            add_followup(p, {{u"plan_date"_s, u"2024-05-20"_s}, {u"status"_s, status}});
        // Completed, but planned for the day after the period, so it adds to neither total nor
        // done.
        add_followup(p, {{u"plan_date"_s, u"2024-06-01"_s}, {u"status"_s, u"已完成"_s}});
        const dao::FollowupQuality q = dao::followup_quality(u"2024-05-01"_s, u"2024-05-31"_s);
        QCOMPARE(q.total, 6);
        QCOMPARE(q.done, 2);
        QCOMPARE(q.lost, 1);
        // 2 of 6 is 33.33… percent, rounded to one decimal. The lost and the waiting follow-ups
        // stay in the total that is divided by.
        QCOMPARE(q.rate, 33.3);
    }

    // Either column alone can make a treatment adverse, and 正常 in the status doesn't outweigh a
    // reaction, as the allergy row shows. Mild redness and pinpoint bleeding are expected to stay
    // out of the list. A null QString stands for a column stored as NULL.
    void adverse_events_data() {
        QTest::addColumn<QString>("reaction");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("adverse");
        QTest::newRow("blister") << u"出现散在小水疱"_s << QString() << true;
        QTest::newRow("mild erythema") << QString() << u"局部轻微红斑"_s << false;
        QTest::newRow("petechiae") << u"点状出血伴瘀斑"_s << QString() << false;
        QTest::newRow("pigment in status") << QString() << u"术后色素异常"_s << true;
        QTest::newRow("allergy") << u"轻度过敏"_s << u"正常"_s << true;
        QTest::newRow("none") << u"无"_s << u"正常"_s << false;
    }
    void adverse_events() {
        QFETCH(QString, reaction);
        QFETCH(QString, status);
        QFETCH(bool, adverse);
        const qint64 p = add_patient({{u"name"_s, u"李四"_s}});
        // The id is kept to show that the row's id is that of the treatment, not of the patient.
        // Null texts are turned into an empty QVariant so that the column really holds NULL.
        const qint64 t =
            add_treatment(p, u"2024-05-05"_s,
                          {{u"intraop_reaction"_s, reaction.isNull() ? QVariant() : reaction},
                           {u"postop_status"_s, status.isNull() ? QVariant() : status}});
        const db::Rows rows = dao::adverse_events(u"2024-05-01"_s, u"2024-05-31"_s);
        QCOMPARE(rows.size(), adverse ? 1 : 0);
        if (adverse) {
            QCOMPARE(rows[0].integer(u"id"_s), t);
            QCOMPARE(rows[0].text(u"patient_name"_s), u"李四"_s);
            QVERIFY(rows[0].contains(u"notes"_s));
        }
        // The same treatment seen from a period it doesn't belong to: its text alone must not
        // bring it in.
        QVERIFY(dao::adverse_events(u"2024-06-01"_s, u"2024-06-30"_s).isEmpty());
    }

    void adverse_events_leave_out_orphans() {
        const qint64 p = add_patient();
        add_treatment(p, u"2024-05-05"_s, {{u"postop_status"_s, u"红肿"_s}});
        // SQLite would refuse a treatment for patient 9999, who doesn't exist, while foreign keys
        // are enforced. The setting belongs to the connection, so it is switched back on straight
        // after the insert.
        db::execute(u"PRAGMA foreign_keys = OFF"_s);
        db::execute(u"INSERT INTO treatments (patient_id, treat_date, postop_status) "
                    "VALUES (9999, '2024-05-06', '红肿')"_s);
        db::execute(u"PRAGMA foreign_keys = ON"_s);
        // Both treatments carry the same status and lie in May; only the missing patient keeps the
        // second one out.
        QCOMPARE(dao::adverse_events(u"2024-05-01"_s, u"2024-05-31"_s).size(), 1);
    }

    // Each figure follows one role: receive_count goes by the doctor, treat_count and amount by
    // the operator, followup_count by who completed the follow-up, and patient_count by patients
    // met in either role.
    void staff_workload_by_role() {
        const qint64 p = add_patient();
        const qint64 q = add_patient();
        add_treatment(p, u"2024-05-05"_s,
                      {{u"doctor"_s, u"A"_s}, {u"operator"_s, u"B"_s}, {u"cost"_s, 880.0}});
        // C ordered and performed two treatments of one patient.
        add_treatment(q, u"2024-05-06"_s,
                      {{u"doctor"_s, u"C"_s}, {u"operator"_s, u"C"_s}, {u"cost"_s, 100.0}});
        add_treatment(q, u"2024-05-07"_s,
                      {{u"doctor"_s, u"C"_s}, {u"operator"_s, u"C"_s}, {u"cost"_s, 50.0}});
        // One treatment split over two rows of the result: C gets a third treat_count, while the
        // blank doctor puts the receive_count under (未记录).
        add_treatment(q, u"2024-05-08"_s, {{u"doctor"_s, u""_s}, {u"operator"_s, u"C"_s}});
        add_treatment(q, u"2024-06-08"_s, {{u"doctor"_s, u"D"_s}, {u"operator"_s, u"D"_s}});
        // Of A's three follow-ups only this one counts, completed in the last second of May. The
        // next belongs to June, and the third has a completion time in May but is still 待随访.
        add_followup(p, {{u"status"_s, u"已完成"_s},
                         {u"completed_by"_s, u"A"_s},
                         {u"completed_at"_s, u"2024-05-31 23:59:59"_s}});
        add_followup(p, {{u"status"_s, u"已完成"_s},
                         {u"completed_by"_s, u"A"_s},
                         {u"completed_at"_s, u"2024-06-01 00:00:00"_s}});
        add_followup(p, {{u"status"_s, u"待随访"_s},
                         {u"completed_by"_s, u"A"_s},
                         {u"completed_at"_s, u"2024-05-20 10:00:00"_s}});
        // E completed a follow-up in May but has no treatment, so E gets no row at all: follow-ups
        // alone don't put a name on the list.
        add_followup(p, {{u"status"_s, u"已完成"_s},
                         {u"completed_by"_s, u"E"_s},
                         {u"completed_at"_s, u"2024-05-20 10:00:00"_s}});

        const db::Rows rows = dao::staff_workload(u"2024-05-01"_s, u"2024-05-31"_s);
        QStringList names;
        for (const db::Row& r : rows)
            names << r.text(u"name"_s);
        // C stands before B although B's amount is higher, 880 against 150, so the amount doesn't
        // decide the order. The unrecorded name comes last.
        QCOMPARE(names, (QStringList{u"C"_s, u"B"_s, u"A"_s, u"(未记录)"_s}));
        const auto figures = [&](int i) {
            const db::Row& r = rows.at(i);
            return QList<qint64>{r.integer(u"receive_count"_s), r.integer(u"treat_count"_s),
                                 r.integer(u"patient_count"_s), r.integer(u"followup_count"_s)};
        };
        // C is doctor of two treatments and operator of three, all for patient q, who counts once
        // and not once per role or treatment. The costs 100 and 50 make the 150 below.
        QCOMPARE(figures(0), (QList<qint64>{2, 3, 1, 0}));
        QCOMPARE(rows[0].real(u"amount"_s), 150.0);
        QCOMPARE(figures(1), (QList<qint64>{0, 1, 1, 0}));
        QCOMPARE(rows[1].real(u"amount"_s), 880.0);
        // A ordered the treatment of 880 but B performed it, so A's amount stays 0.
        QCOMPARE(figures(2), (QList<qint64>{1, 0, 1, 1}));
        QCOMPARE(rows[2].real(u"amount"_s), 0.0);
        QCOMPARE(figures(3), (QList<qint64>{1, 0, 1, 0}));
    }

    // Short periods read the date indexes, long ones scan: the same rows must qualify.
    void period_ends_data() {
        // Only the start differs. No test row is dated before the end of May, so all three periods
        // must give the same numbers.
        QTest::addColumn<QString>("first");
        QTest::newRow("one month") << u"2024-05-01"_s;
        QTest::newRow("five months") << u"2024-01-01"_s;
        QTest::newRow("whole time") << u"1900-01-01"_s;
    }
    void period_ends() {
        QFETCH(QString, first);
        const QString last = u"2024-05-31"_s;
        // Lies on the last day but carries a time. Compared as text, "2024-05-31 23:59:59" is
        // greater than "2024-05-31", so a plain comparison with the end date would lose the whole
        // last day. The next patient, one second later, must stay out.
        const qint64 p = add_patient({{u"created_at"_s, u"2024-05-31 23:59:59"_s}});
        add_patient({{u"created_at"_s, u"2024-06-01 00:00:00"_s}});
        add_treatment(p, last,
                      {{u"doctor"_s, u"A"_s}, {u"cost"_s, 10}, {u"body_part"_s, u"面部"_s}});
        add_treatment(p, u"2024-06-01"_s, {{u"doctor"_s, u"A"_s}, {u"cost"_s, 20}});
        add_followup(p, {{u"status"_s, u"已完成"_s},
                         {u"completed_by"_s, u"A"_s},
                         {u"plan_date"_s, last},
                         {u"completed_at"_s, last + u" 23:59:59"_s}});
        add_followup(p, {{u"status"_s, u"已完成"_s},
                         {u"completed_by"_s, u"A"_s},
                         {u"plan_date"_s, u"2024-06-01"_s},
                         {u"completed_at"_s, u"2024-06-01 00:00:00"_s}});
        QCOMPARE(dao::patient_stats(first, last).new_, 1);
        QCOMPARE(dao::revenue_total(first, last), 10.0);
        QCOMPARE(dao::followup_quality(first, last).total, 1);
        QCOMPARE(dao::field_distribution(u"body_part"_s, first, last),
                 (dao::Distribution{{u"面部"_s, 1}}));
        const db::Rows staff = dao::staff_workload(first, last);
        QCOMPARE(staff.size(), 2); // A and the unrecorded operator
        // A comes first although the performed treatment falls to the unrecorded operator, whose
        // row follows.
        QCOMPARE(staff.at(0).integer(u"receive_count"_s), 1);
        QCOMPARE(staff.at(0).integer(u"followup_count"_s), 1);
    }

    void monthly_series() {
        // The anchor's month is the last of the twelve, so the series starts in June 2023 and not
        // in May.
        QCOMPARE(dao::series_months(12, u"2024-05-15"_s).first().label, u"6月"_s);
        QCOMPARE(dao::series_months(12, u"2024-05-15"_s).first().prefix, u"2023-06"_s);
        QCOMPARE(dao::series_months(12, u"2024-05-15"_s).last().label, u"5月"_s);
        // Counting six months back from March 2025 crosses the new year: October 2024 to March
        // 2025.
        QCOMPARE(dao::series_months(6, u"2025-03-01"_s).first().prefix, u"2024-10"_s);

        const qint64 p = add_patient({{u"created_at"_s, u"2024-05-02 08:00:00"_s}});
        add_patient({{u"created_at"_s, u"2024-04-30 23:59:59"_s}});
        // Has the same label 5月 as the current month. Grouping by month number alone would count
        // this patient in the last entry; the sum of 2 below shows that it lands nowhere.
        add_patient({{u"created_at"_s, u"2023-05-02 08:00:00"_s}}); // a year too early
        add_treatment(p, u"2024-05-09"_s, {{u"cost"_s, 12.5}});
        add_treatment(p, u"2023-12-31"_s, {{u"cost"_s, 100}});
        const dao::Distribution patients = dao::monthly_new_patients(12);
        QCOMPARE(patients.size(), 12);
        QCOMPARE(patients.last(), (std::pair<QString, qint64>(u"5月"_s, 1)));
        QCOMPARE(patients.at(10), (std::pair<QString, qint64>(u"4月"_s, 1)));
        qint64 sum = 0;
        for (const auto& [label, c] : patients)
            sum += c;
        QCOMPARE(sum, 2);
        // Without an argument the series has six months, December 2023 to May 2024, so the
        // treatment of 31 December falls into the first.
        const dao::Distribution treatments = dao::monthly_treatments();
        QCOMPARE(treatments.size(), 6);
        QCOMPARE(treatments.first(), (std::pair<QString, qint64>(u"12月"_s, 1)));
        const dao::AmountSeries revenue = dao::monthly_revenue();
        QCOMPARE(revenue.last().second, 12.5);
        // A month without treatments keeps its place in the series with 0.0.
        QCOMPARE(revenue.at(1).second, 0.0);
    }

    void dashboard_summary() {
        const qint64 p = add_patient({{u"created_at"_s, u"2024-05-02 08:00:00"_s}});
        add_patient({{u"created_at"_s, u"2024-04-02 08:00:00"_s}});
        add_treatment(p, u"2024-05-09"_s, {{u"cost"_s, 1234.5}});
        add_treatment(p, u"2024-04-09"_s, {{u"cost"_s, 10}});
        db::insert(u"visits"_s, {{u"patient_id"_s, p}, {u"visit_date"_s, u"2024-05-15"_s}});
        db::insert(u"visits"_s, {{u"patient_id"_s, p}, {u"visit_date"_s, u"2024-05-14"_s}});
        // Due today, so in both counts. The one planned for tomorrow is pending but not yet due,
        // and the completed one is in neither, though its date has passed.
        add_followup(p, {{u"status"_s, u"待随访"_s}, {u"plan_date"_s, u"2024-05-15"_s}});
        add_followup(p, {{u"status"_s, u"待随访"_s}, {u"plan_date"_s, u"2024-05-16"_s}});
        add_followup(p, {{u"status"_s, u"已完成"_s}, {u"plan_date"_s, u"2024-05-01"_s}});
        // No such picture is created: total_media counts rows, not files on disk.
        db::insert(u"media"_s, {{u"patient_id"_s, p}, {u"file_path"_s, u"x.jpg"_s}});
        const dao::DashboardSummary s = dao::dashboard_summary();
        QCOMPARE(s.total_patients, 2);
        QCOMPARE(s.today_visits, 1);
        QCOMPARE(s.pending_followups, 2);
        QCOMPARE(s.due_followups, 1);
        // The month's figures cover May only, leaving out the April patient and the 10 of the
        // April treatment, while the totals cover the whole time.
        QCOMPARE(s.month_new, 1);
        QCOMPARE(s.month_revenue, 1234.5);
        QCOMPARE(s.total_treatments, 2);
        QCOMPARE(s.total_media, 1);
    }

private:
    // Owns the database's directory from init() to cleanup(). The tests never use it directly, but
    // their db and dao calls need it alive.
    std::unique_ptr<TempDataDir> m_data;
};

QTEST_GUILESS_MAIN(TestStats)
#include "test_stats.moc"
