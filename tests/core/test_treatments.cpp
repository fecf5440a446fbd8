// The treatment records service against a fresh database: stamps, updates without side
// effects, deletes that leave referring rows alone, and the list with its filters, order,
// patient columns and limits.
#include "dao/patients.h"
#include "dao/treatments.h"
#include "db.h"
#include "test_support/temp_data.h"

#include <QDate>
#include <QHash>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// The text init() pins the clock to, in the form the records store, so a stamp can be compared as
// a plain string.
const QString NOW = u"2024-05-06 09:30:00"_s;

// Keeps the rows' order, so comparing two id lists checks the sorting as well as which rows were
// found.
QList<qint64> ids(const db::Rows& rows) {
    QList<qint64> out;
    for (const db::Row& row : rows)
        out.append(row.integer(u"id"_s));
    return out;
}

} // namespace

// Qt Test calls init() and cleanup() around each slot, and around each data row of list_filters,
// so a test starts from an empty set of treatments and may count rows exactly. The create, update
// and delete tests read back through get_treatment. The list tests compare list_treatments with
// rows whose dates and ids they know, and the export test uses that list as its reference.
class TestTreatments : public QObject {
    Q_OBJECT

private slots:
    // Sample patients are left out so that the patients and treatments are the ones a test makes
    // itself. The clock is set here for each test because update_sets_only_given_columns moves it
    // on a day.
    void init() {
        m_dir = std::make_unique<test_support::TempDataDir>(test_support::NO_SAMPLE_PATIENTS);
        test_support::set_now(NOW);
    }
    // Runs after a failed test too. Emptying the pointer here means the old directory is gone
    // before init() builds the next; a bare assignment in init() would build the new one first.
    void cleanup() { m_dir.reset(); }

    void create_stamps_and_defaults();
    void update_sets_only_given_columns();
    void delete_leaves_referring_rows();

    void list_filters_data();
    void list_filters();
    void list_adds_patient_columns_and_skips_orphans();
    void list_limits();
    void export_columns_keep_list_order();

private:
    // Needs a database without these rows, so it is called once per test, at the start. It fills
    // m_zhang, m_li and m_t.
    void make_list_fixture();
    std::unique_ptr<test_support::TempDataDir> m_dir;
    // Ids of the two fixture patients, 0 until make_list_fixture() runs. The same test object
    // serves all slots, so they are written again for each new database.
    qint64 m_zhang = 0, m_li = 0;
    // Inserting under a label already present replaces its id, so after each make_list_fixture()
    // the map speaks of the current database.
    QHash<QString, qint64> m_t; // treatment ids by a short label
};

// A value left out, a value given as null and a value the caller may not choose are three separate
// cases here, each with its own expected result.
void TestTreatments::create_stamps_and_defaults() {
    const qint64 pid = dao::create_patient({{u"name"_s, u"张三"_s}});
    // The map claims one creator and the second argument names another. The argument has to win,
    // or a form could record a treatment under someone else's name.
    const qint64 id = dao::create_treatment({{u"patient_id"_s, pid},
                                             {u"treat_date"_s, u"2024-05-06"_s},
                                             {u"project_name"_s, u"光子嫩肤"_s},
                                             {u"created_by"_s, u"冒名"_s},
                                             {u"notes"_s, QVariant()}},
                                            u"林医生"_s);
    const db::Row t = *dao::get_treatment(id);
    QCOMPARE(t.integer(u"patient_id"_s), pid);
    QCOMPARE(t.text(u"project_name"_s), u"光子嫩肤"_s);
    QCOMPARE(t.text(u"created_at"_s), NOW);
    QCOMPARE(t.text(u"created_by"_s), u"林医生"_s);
    // cost and visit_id were both left out, but only cost gets a default: it reads 0.0, while
    // visit_id stays null like the notes passed as null.
    QCOMPARE(t.value(u"cost"_s), QVariant(0.0));
    QVERIFY(t.is_null(u"notes"_s));
    QVERIFY(t.is_null(u"visit_id"_s));

    // No second argument this time: the creator reads as empty text. QString comparison does not
    // tell null from empty, so the check below accepts either.
    const qint64 paid = dao::create_treatment({{u"patient_id"_s, pid}, {u"cost"_s, 1340.5}});
    QCOMPARE(dao::get_treatment(paid)->value(u"cost"_s), QVariant(1340.5));
    QCOMPARE(dao::get_treatment(paid)->text(u"created_by"_s), QString());
    // An id one past the newest row finds nothing, and the result tests false instead of throwing.
    QVERIFY(!dao::get_treatment(paid + 1));

    // Three ways to be refused with db::Error: no patient at all, a patient id that has no row
    // (only pid exists), and a column the table does not have.
    QVERIFY_THROWS_EXCEPTION(db::Error, dao::create_treatment({{u"project_name"_s, u"无主"_s}}));
    QVERIFY_THROWS_EXCEPTION(db::Error, dao::create_treatment({{u"patient_id"_s, pid + 9}}));
    QVERIFY_THROWS_EXCEPTION(db::Error,
                             dao::create_treatment({{u"patient_id"_s, pid}, {u"nope"_s, 1}}));
}

void TestTreatments::update_sets_only_given_columns() {
    const qint64 pid = dao::create_patient({{u"name"_s, u"张三"_s}});
    const qint64 id = dao::create_treatment(
        {{u"patient_id"_s, pid}, {u"project_name"_s, u"光子"_s}, {u"energy"_s, u"12J"_s}},
        u"林医生"_s);
    // A second row of the same patient, there to show that the update is confined to one id.
    const qint64 other = dao::create_treatment({{u"patient_id"_s, pid}, {u"energy"_s, u"8J"_s}});
    // With the clock a day later, an update that stamped created_at again would no longer match
    // NOW.
    test_support::set_now(u"2024-05-07 10:00:00"_s);
    // Another member of staff makes the change, yet created_by must still name the one who entered
    // the record.
    dao::update_treatment(id, {{u"energy"_s, u"14J"_s}, {u"cost"_s, 800.0}}, u"王护士"_s);
    const db::Row t = *dao::get_treatment(id);
    QCOMPARE(t.text(u"energy"_s), u"14J"_s);
    QCOMPARE(t.value(u"cost"_s), QVariant(800.0));
    QCOMPARE(t.text(u"project_name"_s), u"光子"_s);
    QCOMPARE(t.text(u"created_at"_s), NOW);
    QCOMPARE(t.text(u"created_by"_s), u"林医生"_s);
    QCOMPARE(dao::get_treatment(other)->text(u"energy"_s), u"8J"_s);

    // Neither an id without a row nor an empty set of columns is an error: a throw would fail the
    // test, and the real row must keep its 14J.
    dao::update_treatment(id + 100, {{u"energy"_s, u"99J"_s}});
    dao::update_treatment(id, {});
    QCOMPARE(dao::get_treatment(id)->text(u"energy"_s), u"14J"_s);
    // The patient is untouched by treatment changes.
    QCOMPARE(dao::get_patient(pid)->text(u"updated_at"_s), NOW);
}

// Money, follow-up, media and consent rows are history that outlives the treatment, so the delete
// must neither cascade to them nor clear their link.
void TestTreatments::delete_leaves_referring_rows() {
    const qint64 pid = dao::create_patient({{u"name"_s, u"张三"_s}});
    const qint64 id =
        dao::create_treatment({{u"patient_id"_s, pid}, {u"project_name"_s, u"热玛吉"_s}});
    const qint64 kept = dao::create_treatment({{u"patient_id"_s, pid}});
    // The referring rows go in straight through db::insert, since only their treatment_id and
    // copied project name matter here.
    db::insert(u"balance_logs"_s, {{u"patient_id"_s, pid},
                                   {u"kind"_s, u"划扣"_s},
                                   {u"treatment_id"_s, id},
                                   {u"project_name"_s, u"热玛吉"_s}});
    db::insert(u"followups"_s,
               {{u"patient_id"_s, pid}, {u"treatment_id"_s, id}, {u"project_name"_s, u"热玛吉"_s}});
    db::insert(u"media"_s, {{u"patient_id"_s, pid}, {u"treatment_id"_s, id}});
    db::insert(u"consents"_s, {{u"patient_id"_s, pid}, {u"treatment_id"_s, id}});

    dao::delete_treatment(id);
    QVERIFY(!dao::get_treatment(id));
    QVERIFY(dao::get_treatment(kept));
    // Counting by the deleted id covers both failures at once: a cascaded row and a link set to
    // null would each give 0 instead of 1.
    for (const QString& table : {u"balance_logs"_s, u"followups"_s, u"media"_s, u"consents"_s}) {
        QCOMPARE(db::scalar(u"SELECT COUNT(*) FROM %1 WHERE treatment_id = ?"_s.arg(table), {id})
                     .toLongLong(),
                 1);
    }
    // The project name is the row's own copy, so it can still be shown without the treatment. No
    // WHERE is needed, as the test put one row in each table.
    for (const QString& table : {u"balance_logs"_s, u"followups"_s})
        QCOMPARE(db::scalar(u"SELECT project_name FROM %1"_s.arg(table)).toString(), u"热玛吉"_s);
    QVERIFY(dao::get_patient(pid));
}

// Six treatments placed around the edges of March 2024: the day before, the first, the middle, two
// on the last day and the day after. They are added in date order, so a later date never has a
// lower id.
void TestTreatments::make_list_fixture() {
    m_zhang = dao::create_patient({{u"name"_s, u"张三"_s}});
    m_li = dao::create_patient({{u"name"_s, u"李四"_s}});
    // Files the new id under its label, so the expected lists can be written without knowing ids.
    const auto add = [this](const QString& label, qint64 pid, const QString& date,
                            const QString& category, const QString& project, const QString& doctor,
                            const QString& op) {
        m_t.insert(label, dao::create_treatment({{u"patient_id"_s, pid},
                                                 {u"treat_date"_s, date},
                                                 {u"category"_s, category},
                                                 {u"project_name"_s, project},
                                                 {u"doctor"_s, doctor},
                                                 {u"operator"_s, op}}));
    };
    add(u"feb"_s, m_zhang, u"2024-02-29"_s, u"光电类"_s, u"光子嫩肤"_s, u"林医生"_s, u"王护士"_s);
    add(u"mar1"_s, m_zhang, u"2024-03-01"_s, u"注射类"_s, u"水光针"_s, u"林医生"_s, u"林医生"_s);
    add(u"mar15"_s, m_li, u"2024-03-15"_s, u"光电类"_s, u"热玛吉"_s, u"陈医生"_s, u"王护士"_s);
    add(u"mar31"_s, m_li, u"2024-03-31"_s, u"光电类"_s, u"超皮秒"_s, u"陈医生"_s, u"赵治疗师"_s);
    // Shares its date with mar31 and has the higher id, which makes the order within one day
    // visible: the newer entry is listed first.
    add(u"mar31b"_s, m_zhang, u"2024-03-31"_s, u"皮肤护理"_s, u"清洁_护理"_s, u"林医生"_s,
        u"赵治疗师"_s);
    add(u"apr"_s, m_li, u"2024-04-01"_s, u"注射类"_s, u"玻尿酸"_s, u"林医生"_s, u"林医生"_s);
}

// Runs before any fixture exists, so the rows hold names and labels; list_filters() turns them
// into ids.
void TestTreatments::list_filters_data() {
    QTest::addColumn<QString>("patient"); // "张三", "李四" or empty
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QStringList>("expected"); // labels, in the listed order

    // An empty string means the filter is not set.
    const QString e;
    // Latest date first, and on 31 March the higher id first.
    QTest::newRow("none") << e << e << e << e << e
                          << QStringList{u"apr"_s,   u"mar31b"_s, u"mar31"_s,
                                         u"mar15"_s, u"mar1"_s,   u"feb"_s};
    QTest::newRow("patient") << u"张三"_s << e << e << e << e
                             << QStringList{u"mar31b"_s, u"mar1"_s, u"feb"_s};
    QTest::newRow("category") << e << u"光电类"_s << e << e << e
                              << QStringList{u"mar31"_s, u"mar15"_s, u"feb"_s};
    // Category is compared whole: this is the beginning of an existing category and still finds
    // nothing, unlike the keyword, which matches inside a text.
    QTest::newRow("category exact") << e << u"光电"_s << e << e << e << QStringList();
    // Both limits are inclusive: 1 and 31 March are in, 29 February and 1 April are out.
    QTest::newRow("month, both end days")
        << e << e << u"2024-03-01"_s << u"2024-03-31"_s << e
        << QStringList{u"mar31b"_s, u"mar31"_s, u"mar15"_s, u"mar1"_s};
    QTest::newRow("from only") << e << e << u"2024-03-31"_s << e << e
                               << QStringList{u"apr"_s, u"mar31b"_s, u"mar31"_s};
    QTest::newRow("to only") << e << e << e << u"2024-02-29"_s << e << QStringList{u"feb"_s};
    QTest::newRow("keyword project") << e << e << e << e << u"皮秒"_s << QStringList{u"mar31"_s};
    // No project or staff name in the fixture holds this character, so these rows can only be
    // found through the joined patient.
    QTest::newRow("keyword patient name")
        << e << e << e << e << u"李"_s << QStringList{u"apr"_s, u"mar31"_s, u"mar15"_s};
    // mar1 and apr carry the name in both fields and must still appear once.
    QTest::newRow("keyword staff as doctor or operator")
        << e << e << e << e << u"林医生"_s
        << QStringList{u"apr"_s, u"mar31b"_s, u"mar1"_s, u"feb"_s};
    QTest::newRow("keyword operator only")
        << e << e << e << e << u"王护士"_s << QStringList{u"mar15"_s, u"feb"_s};
    // Pasted into the statement, these quotes would make the condition true and return rows; bound
    // as a value, the text is looked for as it stands and found nowhere.
    QTest::newRow("keyword is a value, not SQL")
        << e << e << e << e << u"' OR '1'='1"_s << QStringList();
    // The filters are joined by AND: the patient leaves mar15, mar31 and apr, the category drops
    // apr, the dates keep both others, and the keyword, an operator's name, leaves mar31.
    QTest::newRow("all combined") << u"李四"_s << u"光电类"_s << u"2024-03-01"_s << u"2024-03-31"_s
                                  << u"赵"_s << QStringList{u"mar31"_s};
}

void TestTreatments::list_filters() {
    QFETCH(QString, patient);
    QFETCH(QString, category);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, keyword);
    QFETCH(QStringList, expected);
    make_list_fixture();
    // Stays unset when the row names no patient, which asks for all patients; an id of 0 would be
    // a filter.
    std::optional<qint64> pid;
    if (!patient.isEmpty())
        pid = patient == u"张三"_s ? m_zhang : m_li;
    QList<qint64> want;
    // A mistyped label yields 0, which is no row's id, so it fails the comparison instead of
    // passing unnoticed.
    for (const QString& label : expected)
        want.append(m_t.value(label));
    QCOMPARE(ids(dao::list_treatments({.patient_id = pid,
                                       .category = category,
                                       .date_from = from,
                                       .date_to = to,
                                       .keyword = keyword})),
             want);
}

void TestTreatments::list_adds_patient_columns_and_skips_orphans() {
    const qint64 pid = dao::create_patient({{u"name"_s, u"张三"_s}});
    const qint64 id = dao::create_treatment({{u"patient_id"_s, pid}, {u"cost"_s, 200.0}});
    // A row whose patient is gone can only come from a database written without foreign keys.
    db::execute(u"PRAGMA foreign_keys = OFF"_s);
    // No patient has this id. The checks are off for this one insert only and are switched on
    // again before the list is read.
    db::insert(u"treatments"_s, {{u"patient_id"_s, pid + 50}});
    db::execute(u"PRAGMA foreign_keys = ON"_s);

    const db::Rows rows = dao::list_treatments();
    QCOMPARE(rows.size(), 1);
    const db::Row& row = rows.first();
    QCOMPARE(row.integer(u"id"_s), id);
    QCOMPARE(row.text(u"patient_name"_s), u"张三"_s);
    QCOMPARE(row.text(u"archive_no"_s), dao::get_patient(pid)->text(u"archive_no"_s));
    QCOMPARE(row.value(u"cost"_s), QVariant(200.0));
    // The columns are read from the database, so one added to the table later is covered too, and
    // a failure prints its name.
    for (const QString& column : db::table_columns(u"treatments"_s))
        QVERIFY2(row.contains(column), qPrintable(column));
}

void TestTreatments::list_limits() {
    const qint64 pid = dao::create_patient({{u"name"_s, u"张三"_s}});
    {
        // One transaction for all the inserts, as a commit for each of 1005 rows would be slow.
        // The commit must come before the block ends and before the list is read.
        db::Transaction tx;
        for (int i = 0; i < 1005; ++i)
            dao::create_treatment(
                {{u"patient_id"_s, pid},
                 {u"treat_date"_s, QDate(2021, 1, 1).addDays(i).toString(u"yyyy-MM-dd"_s)}});
        tx.commit();
    }
    // Without a limit given, the list stops at 1000. Each row has its own day, numbered 0 to 1004,
    // so the newest 1000 run from day 1004 down to day 5 and the five oldest drop out.
    const db::Rows newest = dao::list_treatments({.patient_id = pid});
    QCOMPARE(newest.size(), 1000);
    QCOMPARE(newest.first().text(u"treat_date"_s),
             QDate(2021, 1, 1).addDays(1004).toString(u"yyyy-MM-dd"_s));
    QCOMPARE(newest.last().text(u"treat_date"_s),
             QDate(2021, 1, 1).addDays(5).toString(u"yyyy-MM-dd"_s));
    QCOMPARE(dao::list_treatments({.patient_id = pid, .limit = 10}).size(), 10);
    // Only an explicit nullopt lifts the limit; leaving the field out keeps the default.
    QCOMPARE(dao::list_treatments({.limit = std::nullopt}).size(), 1005);
}

// The export reads every row in runs of the date order side by side; joined, they are the
// list's rows in the list's order, with dates shared across runs, missing and blank.
void TestTreatments::export_columns_keep_list_order() {
    make_list_fixture();
    for (int i = 0; i < 40; ++i) {
        // Of the 40 rows, five get a null date (0, 9, 18, 27, 36), five a blank one (7, 14, 21,
        // 28, 35) and thirty share 10 to 13 March; row 5, for example, gets 2024-03-11. The long
        // ties make the order depend on the id as well.
        const QVariant date = i % 9 == 0   ? QVariant()
                              : i % 7 == 0 ? QVariant(QString())
                                           : QVariant(u"2024-03-%1"_s.arg(i % 4 + 10));
        // Patients alternate and each cost is different, so a value joined to the wrong row shows
        // up.
        dao::create_treatment({{u"patient_id"_s, i % 2 ? m_zhang : m_li},
                               {u"treat_date"_s, date},
                               {u"project_name"_s, u"水光针"_s},
                               {u"cost"_s, 100.0 + i}});
    }
    // All 46 rows, then the 41 whose project holds the keyword (these 40 and mar1), then a limit
    // that must count over the joined result and not per run.
    for (const dao::TreatmentFilter& filter :
         {dao::TreatmentFilter{.limit = std::nullopt},
          dao::TreatmentFilter{.keyword = u"水光"_s, .limit = std::nullopt},
          dao::TreatmentFilter{.limit = 5}}) {
        const db::Rows rows = dao::list_treatments(filter);
        const db::Table table =
            dao::treatment_columns(filter, {u"id"_s, u"patient_name"_s, u"cost"_s});
        // Checked before the loop, because a failed QCOMPARE leaves the test and so keeps
        // table.at(i) within range.
        QCOMPARE(table.size(), rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QCOMPARE(table.at(i).at(0), rows.at(i).value(u"id"_s));
            QCOMPARE(table.at(i).at(1), rows.at(i).value(u"patient_name"_s));
            QCOMPARE(table.at(i).at(2), rows.at(i).value(u"cost"_s));
        }
    }
    // An unknown column is refused even though the table is empty of matches for no filter at all.
    QVERIFY_THROWS_EXCEPTION(db::Error, dao::treatment_columns({}, {u"no_such_column"_s}));
}

// A QCoreApplication is enough, as nothing here uses a window. The .moc include that follows is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestTreatments)
#include "test_treatments.moc"
