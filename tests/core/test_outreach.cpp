// The outreach lists and their tasks: the batch recall and the dormant stored value list each
// against SQL computed here, the refusals, and tasks that are never made twice.
#include "dao/followups.h"
#include "dao/outreach.h"
#include "dao/refusal.h"
#include "db.h"
#include "test_support/records.h"
#include "test_support/temp_data.h"

#include <QtTest>
#include <functional>

using namespace Qt::Literals::StringLiterals;
using test_support::add_patient;
using test_support::count;
using test_support::TempDataDir;

namespace {

// The task functions take the acting account as an argument, so the tests fetch the whole user
// row. An unknown name gives an empty optional, which those functions treat as an account without
// rights.
std::optional<db::Row> account(const QString& username) {
    return db::query_one(u"SELECT * FROM users WHERE username = ?"_s, {username});
}

// Gives the message of a refusal, or an empty string when the action went through, so comparing
// with an expected text also fails if nothing was refused. Only dao::Refusal is caught; any other
// exception ends the test as an error.
QString refusal_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const dao::Refusal& refusal) {
        return refusal.message();
    }
    return {};
}

QList<qint64> ids_of(const db::Rows& rows) {
    QList<qint64> ids;
    for (const db::Row& row : rows)
        ids.append(row.integer(u"id"_s));
    return ids;
}

// The expected side goes straight to the database and shares no query with the outreach functions
// under test.
QList<qint64> ids_by_sql(const QString& sql, const db::Args& args) {
    return ids_of(db::query(sql, args));
}

// Brand and batch are QVariants so that a treatment can be stored with either of them NULL.
qint64 add_treatment(qint64 patient, const QVariant& brand, const QVariant& batch,
                     const QString& date) {
    return db::insert(u"treatments"_s, {{u"patient_id"_s, patient},
                                        {u"treat_date"_s, date},
                                        {u"project_name"_s, u"玻尿酸填充"_s},
                                        {u"product_brand"_s, brand},
                                        {u"batch_no"_s, batch},
                                        {u"doctor"_s, u"王医生"_s}});
}

} // namespace

// Most list tests compute their expectation with plain SQL over a few rows they insert themselves,
// while the task tests count followups and audit entries before and after. The clock and the
// emptied patient table set in init() are common ground for both.
class TestOutreach : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<TempDataDir>();
        // Today is fixed because plan dates and idle days are counted from it. The same date is
        // written out in the SQL of the dormant list and in the recall test, so the three must
        // change together.
        test_support::set_now(u"2024-06-30 09:00:00"_s);
        // The seeded patients would mix into the lists and counts. The user accounts stay, as the
        // task tests look them up.
        db::execute(u"DELETE FROM patients"_s);
    }
    void cleanup() { m_dir.reset(); }

    void batch_list_matches_sql_data();
    void batch_list_matches_sql();
    void batch_query_of_blanks_is_refused();
    void batch_query_uses_the_index();
    void recall_tasks_are_made_once_per_patient_and_batch();
    void tasks_need_the_right_to_manage_followups();
    void dormant_list_matches_sql_data();
    void dormant_list_matches_sql();
    void dormant_tasks_are_not_made_twice_while_open();

private:
    void make_batches();
    std::unique_ptr<TempDataDir> m_dir;
};

// Three patients; brands and batches that share prefixes, hold GLOB's wildcards, and differ in
// case only.
void TestOutreach::make_batches() {
    const qint64 a = add_patient({{u"name"_s, u"甲"_s}, {u"phone"_s, u"13800000001"_s}});
    const qint64 b = add_patient({{u"name"_s, u"乙"_s}});
    const qint64 c = add_patient({{u"name"_s, u"丙"_s}});
    add_treatment(a, u"瑞蓝"_s, u"LOT2024A"_s, u"2024-01-05"_s);
    // A second treatment of the same patient with the same batch: the list shows both, but a
    // recall may make only one task from them.
    add_treatment(a, u"瑞蓝"_s, u"LOT2024A"_s, u"2024-03-05"_s);
    add_treatment(b, u"瑞蓝2号"_s, u"LOT2024B"_s, u"2024-02-01"_s);
    // Read as a pattern, LOT*1 would also match the LOTX1 of the next row; read as text it matches
    // only itself.
    add_treatment(b, u"乔雅登"_s, u"LOT*1"_s, u"2024-02-02"_s);
    add_treatment(c, u"乔雅登"_s, u"LOTX1"_s, u"2024-02-03"_s);
    add_treatment(c, u"瑞蓝"_s, u"lot2024a"_s, u"2024-02-04"_s);
    // Rows with a NULL brand or batch can be found by the other field but must not match a
    // condition on the missing one.
    add_treatment(c, QVariant(), u"LOT2024A"_s, u"2024-02-05"_s);
    add_treatment(c, u"瑞蓝"_s, QVariant(), u"2024-02-06"_s);
}

void TestOutreach::batch_list_matches_sql_data() {
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("batch");
    QTest::addColumn<bool>("exact");
    // As a prefix 瑞蓝 also finds 瑞蓝2号, five treatments in all; the exact row below leaves that one
    // out and finds four.
    QTest::newRow("brand prefix") << u"瑞蓝"_s << QString() << false;
    QTest::newRow("brand exact") << u"瑞蓝"_s << QString() << true;
    QTest::newRow("batch prefix") << QString() << u"LOT2024"_s << false;
    QTest::newRow("batch exact") << QString() << u"LOT2024A"_s << true;
    QTest::newRow("both") << u"瑞蓝"_s << u"LOT2024A"_s << true;
    QTest::newRow("trimmed") << u" 瑞蓝 "_s << u" LOT2024A "_s << true;
    // Taken literally, LOT* is the start of LOT*1 alone. As a wildcard it would return all the
    // batches that begin with LOT.
    QTest::newRow("wildcard taken literally") << QString() << u"LOT*"_s << false;
    // No batch contains a question mark, so the right answer is an empty list.
    QTest::newRow("question mark taken literally") << QString() << u"LOT?"_s << false;
    QTest::newRow("nothing") << u"没有"_s << QString() << false;
}

void TestOutreach::batch_list_matches_sql() {
    QFETCH(QString, brand);
    QFETCH(QString, batch);
    QFETCH(bool, exact);
    make_batches();
    // The SQL gets trimmed text while the function under test gets the raw input, so its own
    // trimming is what the "trimmed" row checks.
    const QString b = brand.trimmed();
    const QString n = batch.trimmed();
    // The prefix is compared with substr and not with a pattern, which gives wildcards no meaning
    // and keeps upper and lower case apart.
    const QString match = exact ? u"%1 = ?"_s : u"substr(%1, 1, length(?)) = ?"_s;
    QStringList where;
    db::Args args;
    const auto add = [&](const QString& column, const QString& text) {
        // An empty field sets no condition. At least one field has to be filled in each data row,
        // or the WHERE clause below would have nothing in it.
        if (text.isEmpty())
            return;
        where.append(match.arg(column));
        args.append(text);
        // The prefix form has two placeholders, one for the length and one for the comparison, so
        // the text is bound twice.
        if (!exact)
            args.append(text);
    };
    add(u"t.product_brand"_s, b);
    add(u"t.batch_no"_s, n);
    const QList<qint64> expected = ids_by_sql(
        u"SELECT t.id FROM treatments t JOIN patients p ON p.id = t.patient_id WHERE "_s +
            where.join(u" AND "_s) + u" ORDER BY t.treat_date DESC, t.id DESC"_s,
        args);
    // Ids are compared in order, so the newest treatment must come first, with the higher id
    // leading on equal dates.
    const db::Rows rows = dao::batch_treatments({.brand = brand, .batch = batch, .exact = exact});
    QCOMPARE(ids_of(rows), expected);
    for (const db::Row& row : rows) {
        const auto patient =
            db::query_one(u"SELECT * FROM patients WHERE id = ?"_s, {row.integer(u"patient_id"_s)});
        QCOMPARE(row.text(u"patient_name"_s), patient->text(u"name"_s));
        QCOMPARE(row.text(u"archive_no"_s), patient->text(u"archive_no"_s));
        QCOMPARE(row.text(u"phone"_s), patient->text(u"phone"_s));
    }
}

void TestOutreach::batch_query_of_blanks_is_refused() {
    make_batches();
    // A tab counts as blank just like spaces. There are treatments to find at this point, so a
    // blank query that slipped through would list them and return no message.
    for (const auto& [brand, batch] : {std::pair{u""_s, u""_s}, {u"  "_s, u"\t"_s}})
        QCOMPARE(refusal_of([&] { dao::batch_treatments({.brand = brand, .batch = batch}); }),
                 u"请输入产品品牌或批号"_s);
    // The administrator is passed so that the blank query, and not a lack of rights, is the ground
    // for refusal.
    QCOMPARE(refusal_of([] { dao::create_recall_tasks({}, account(u"admin"_s)); }),
             u"请输入产品品牌或批号"_s);
}

void TestOutreach::batch_query_uses_the_index() {
    // Asks SQLite how it would run the condition and joins the steps into one text. SQLite can
    // turn a GLOB with a fixed beginning, such as A*, into a range search on an index; the checks
    // below look for the index names in that text, so renaming an index means changing them.
    const auto plan = [](const QString& where) {
        QStringList details;
        for (const db::Row& r : db::query(u"EXPLAIN QUERY PLAN SELECT id FROM treatments t "
                                          "WHERE "_s +
                                              where,
                                          {u"A*"_s}))
            details.append(r.text(u"detail"_s));
        return details.join(u'\n');
    };
    QVERIFY(plan(u"t.product_brand GLOB ?"_s).contains(u"idx_treatments_brand"_s));
    QVERIFY(plan(u"t.batch_no GLOB ?"_s).contains(u"idx_treatments_batch"_s));
}

void TestOutreach::recall_tasks_are_made_once_per_patient_and_batch() {
    make_batches();
    const auto admin = account(u"admin"_s);
    const dao::BatchQuery query{.brand = u"瑞蓝"_s, .batch = u"LOT2024A"_s, .exact = true};
    // The task name is built from the trimmed brand and batch, and a missing part leaves no extra
    // blank.
    QCOMPARE(dao::recall_task_name(query), u"批次召回：瑞蓝 LOT2024A"_s);
    QCOMPARE(dao::recall_task_name({.batch = u" LOT9 "_s}), u"批次召回：LOT9"_s);
    // Other steps may already have written audit entries, so the total is compared with this
    // starting value.
    const qint64 audits = count(u"SELECT COUNT(*) FROM audit_logs"_s);

    const dao::OutreachResult first = dao::create_recall_tasks(query, admin);
    QCOMPARE(first.created, 1); // 甲 holds both treatments of the exact batch
    QCOMPARE(first.skipped, 0);
    // The task is open and planned for today, the date fixed in init().
    QCOMPARE(count(u"SELECT COUNT(*) FROM followups WHERE node_name = ? AND plan_date = "
                   "'2024-06-30' AND status = '待随访'"_s,
                   {u"批次召回：瑞蓝 LOT2024A"_s}),
             1);
    QCOMPARE(count(u"SELECT COUNT(*) FROM audit_logs WHERE action = '生成随访'"_s), qint64(1));
    QCOMPARE(count(u"SELECT COUNT(*) FROM audit_logs"_s), audits + 1);

    // Done or not, a second run for the batch makes nothing.
    db::execute(u"UPDATE followups SET status = '已完成'"_s);
    // The only task was just marked as done, yet it still blocks a new one: the patient has been
    // recalled for this batch.
    const dao::OutreachResult again = dao::create_recall_tasks(query, admin);
    QCOMPARE(again.created, 0);
    QCOMPARE(again.skipped, 1);
    QCOMPARE(count(u"SELECT COUNT(*) FROM followups"_s), 1);
    // A run that creates nothing leaves no audit entry either.
    QCOMPARE(count(u"SELECT COUNT(*) FROM audit_logs"_s), audits + 1);

    // Another batch is another recall: one task for each of its three patients.
    const dao::OutreachResult wider = dao::create_recall_tasks({.batch = u"LOT"_s}, admin);
    // 甲 already has a task for 瑞蓝 LOT2024A, but this query has a different task name and so does
    // not count as the same recall. The six matching treatments still give one task per patient.
    QCOMPARE(wider.created, 3);
    QCOMPARE(count(u"SELECT COUNT(DISTINCT patient_id) FROM followups WHERE node_name = ?"_s,
                   {u"批次召回：LOT"_s}),
             3);
}

void TestOutreach::tasks_need_the_right_to_manage_followups() {
    make_batches();
    // Gives the patients stored value, so the dormant calls below are not tried on empty balances.
    db::execute(u"UPDATE patients SET balance = 900"_s);
    test_support::sign_in(u"reception"_s);
    const auto reception =
        db::query_one(u"SELECT * FROM users WHERE role = 'reception' ORDER BY id LIMIT 1"_s);
    QVERIFY(reception);
    const qint64 audits = count(u"SELECT COUNT(*) FROM audit_logs"_s);
    const QString refused = u"当前账号没有维护随访的权限"_s;
    QCOMPARE(refusal_of([&] { dao::create_recall_tasks({.batch = u"LOT"_s}, reception); }),
             refused);
    QCOMPARE(refusal_of([&] { dao::create_dormant_tasks({}, reception); }), refused);
    // No account at all is refused with the same text as an account that lacks the right.
    QCOMPARE(refusal_of([] { dao::create_dormant_tasks({}, std::nullopt); }), refused);
    QCOMPARE(count(u"SELECT COUNT(*) FROM followups"_s), 0);
    QCOMPARE(count(u"SELECT COUNT(*) FROM audit_logs"_s), audits);
}

void TestOutreach::dormant_list_matches_sql_data() {
    QTest::addColumn<double>("min_balance");
    QTest::addColumn<int>("days");
    QTest::newRow("defaults") << 500.0 << 180;
    QTest::newRow("any balance, a month") << 0.0 << 30;
    // The threshold itself is excluded: a balance of exactly 500.01 is not above 500.01 and drops
    // out, although the defaults include it.
    QTest::newRow("cents above") << 500.01 << 180;
    QTest::newRow("no days") << 100.0 << 0;
}

void TestOutreach::dormant_list_matches_sql() {
    QFETCH(double, min_balance);
    QFETCH(int, days);
    // The rows sit on the edges of both limits. From 2024-01-02 to 2024-06-30 is 180 days, not
    // more than 180, so 刚满天数 stays out and 超一天 with 181 comes in. 最近来过 has been away for 29 days
    // and appears only in the row with no days. The two balances of 800 test the tie, which goes
    // to the lower id.
    const QList<std::tuple<const char*, double, QVariant>> patients = {
        {"余额高久未来", 800.0, u"2023-12-01"_s}, {"余额正好", 500.0, u"2023-01-01"_s},
        {"余额多一分", 500.01, u"2023-01-01"_s},  {"最近来过", 3000.0, u"2024-06-01"_s},
        {"刚满天数", 900.0, u"2024-01-02"_s},     {"超一天", 900.0, u"2024-01-01"_s},
        {"从未到院", 1200.0, QVariant()},         {"空日期", 700.0, u""_s},
        {"没有储值", 0.0, u"2020-01-01"_s},       {"欠费", -50.0, u"2020-01-01"_s},
        {"同额先建", 800.0, u"2022-05-05"_s},
    };
    for (const auto& [name, balance, last] : patients)
        add_patient({{u"name"_s, QString::fromUtf8(name)},
                     {u"balance"_s, balance},
                     {u"last_visit"_s, last}});
    // A visit date that is NULL or empty counts as dormant whatever the number of days, so only
    // the balance decides for those patients.
    const QList<qint64> expected = ids_by_sql(
        u"SELECT id FROM patients WHERE balance > ? AND (last_visit IS NULL OR last_visit = '' "
        "OR julianday('2024-06-30') - julianday(last_visit) > ?) ORDER BY balance DESC, id"_s,
        {min_balance, days});
    const db::Rows rows = dao::dormant_balances({.min_balance = min_balance, .idle_days = days});
    QCOMPARE(ids_of(rows), expected);
    // Two empty lists would also be equal, so this makes sure the comparison had something to
    // compare.
    QVERIFY(!rows.isEmpty());
}

void TestOutreach::dormant_tasks_are_not_made_twice_while_open() {
    const auto admin = account(u"admin"_s);
    const qint64 a = add_patient(
        {{u"name"_s, u"甲"_s}, {u"balance"_s, 2000.0}, {u"last_visit"_s, u"2023-01-01"_s}});
    add_patient({{u"name"_s, u"乙"_s}, {u"balance"_s, 600.0}, {u"last_visit"_s, u"2023-01-01"_s}});
    // Same balance as 乙 but only 29 days since the last visit, so no task is due and the first run
    // creates two.
    add_patient({{u"name"_s, u"丙"_s}, {u"balance"_s, 600.0}, {u"last_visit"_s, u"2024-06-01"_s}});

    const dao::OutreachResult first = dao::create_dormant_tasks({}, admin);
    QCOMPARE(first.created, 2);
    // Audit entries are written per task, not per run.
    QCOMPARE(count(u"SELECT COUNT(*) FROM audit_logs WHERE action = '生成随访'"_s), 2);
    const auto task = db::query_one(
        u"SELECT * FROM followups WHERE patient_id = ? AND node_name = '储值回访'"_s, {a});
    QVERIFY(task);
    // The amount is written with a thousands separator and two decimals, and the text is fixed
    // when the task is made.
    QCOMPARE(task->text(u"content"_s), u"储值余额 ¥2,000.00，末次到院 2023-01-01"_s);

    const dao::OutreachResult again = dao::create_dormant_tasks({}, admin);
    QCOMPARE(again.created, 0);
    // Both tasks are still open, so the two patients are counted as skipped.
    QCOMPARE(again.skipped, 2);

    // Once the call is done, a patient still dormant gets the next one.
    db::execute(u"UPDATE followups SET status = '已完成' WHERE patient_id = ?"_s, {a});
    // Unlike a recall, a finished task does not block the next one: 甲 gets a second task, while 乙
    // is skipped because the first is still open.
    const dao::OutreachResult after_done = dao::create_dormant_tasks({}, admin);
    QCOMPARE(after_done.created, 1);
    QCOMPARE(after_done.skipped, 1);
    QCOMPARE(count(u"SELECT COUNT(*) FROM followups WHERE patient_id = ?"_s, {a}), 2);
}

QTEST_GUILESS_MAIN(TestOutreach)
#include "test_outreach.moc"
