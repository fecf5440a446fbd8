// The patient records service against a fresh database: archive numbering, the stamps of
// create and update, identity numbers in canonical form, the cascade of a delete, every
// search filter with its order and limits, and the visit register with the patient touch.
#include "auth.h"
#include "config.h"
#include "dao/patients.h"
#include "dao/refusal.h"
#include "db.h"
#include "pinyin.h"
#include "test_support/records.h"
#include "test_support/temp_data.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// NOW and TODAY describe one moment, and the archive numbers expected below carry the same day in
// their prefix. All of them have to change together.
const QString NOW = u"2024-05-06 09:30:00"_s;
const QString TODAY = u"2024-05-06"_s;

// Goes around the service so that tests can plant archive numbers of their own choosing, including
// ones with letters in the sequence.
qint64 raw_patient(const QString& name, const QString& archive_no) {
    return db::insert(u"patients"_s, {{u"name"_s, name}, {u"archive_no"_s, archive_no}});
}

// A table name cannot be bound as a parameter, so it is pasted into the text, and callers pass
// fixed names; the patient id is bound.
qint64 count(const QString& table, qint64 patient_id) {
    return db::scalar(u"SELECT COUNT(*) FROM %1 WHERE patient_id = ?"_s.arg(table), {patient_id})
        .toLongLong();
}

// Keeps the order of the rows, so comparing the result with a list checks the sorting as well as
// the matches.
QStringList names(const db::Rows& rows) {
    QStringList out;
    for (const db::Row& row : rows)
        out.append(row.text(u"name"_s));
    return out;
}

using Member = QString dao::PatientSearch::*;

// Turns a field name from a data row into a pointer to the search member, so one test body can set
// whichever filter the row names. An unknown name yields a null member pointer, and writing
// through that is undefined behaviour: a row with a new filter needs its entry here first.
Member member(const QString& field) {
    static const QHash<QString, Member> members = {
        {u"keyword"_s, &dao::PatientSearch::keyword},
        {u"archive_no"_s, &dao::PatientSearch::archive_no},
        {u"phone"_s, &dao::PatientSearch::phone},
        {u"name"_s, &dao::PatientSearch::name},
        {u"visit_date"_s, &dao::PatientSearch::visit_date},
        {u"project"_s, &dao::PatientSearch::project},
        {u"source_channel"_s, &dao::PatientSearch::source_channel},
        {u"customer_type"_s, &dao::PatientSearch::customer_type},
        {u"budget_level"_s, &dao::PatientSearch::budget_level},
        {u"skin_issue"_s, &dao::PatientSearch::skin_issue},
    };
    return members.value(field);
}

} // namespace

// Each test function, and each data row of one, runs between init() and cleanup() on its own
// database. Ids, archive numbers and row counts can therefore be written as fixed values.
class TestPatients : public QObject {
    Q_OBJECT

private slots:
    // Leaves the sample patients out, because tests here count rows and expect the first archive
    // number of the day to be free. The clock is then fixed at NOW; tests that need another moment
    // move it themselves.
    void init() {
        m_dir = std::make_unique<test_support::TempDataDir>(test_support::NO_SAMPLE_PATIENTS);
        test_support::set_now(NOW);
    }
    // Drops the directory before the next init() runs. Without this, the assignment there would
    // build the new directory while the old one still existed.
    void cleanup() { m_dir.reset(); }

    void archive_numbers_start_each_day_at_001();
    void archive_numbers_follow_the_greatest_and_never_fill_gaps();
    void archive_numbers_ignore_non_numeric_sequences();
    void archive_numbers_go_past_999();

    void create_fills_numbers_statistics_and_stamps();
    void create_and_update_report_database_faults();
    void update_sets_given_columns_and_stamps();

    void identity_numbers_are_stored_canonically();
    void identity_lookup_ignores_spelling_data();
    void identity_lookup_ignores_spelling();
    void identity_lookup_finds_older_spellings();
    void identity_text_that_does_not_parse_matches_exactly();
    void full_width_numbers_find_the_archive_data();
    void full_width_numbers_find_the_archive();
    void only_form_columns_are_written_data();
    void only_form_columns_are_written();

    void delete_removes_everything_of_the_patient();

    void search_filters_data();
    void search_filters();
    void search_treats_wildcards_and_quotes_as_text_data();
    void search_treats_wildcards_and_quotes_as_text();
    void search_order_limit_and_offset();
    void overlong_search_texts_are_refused_data();
    void overlong_search_texts_are_refused();
    void search_without_limit_returns_every_row();
    void keyword_search_agrees_with_sql_after_every_change();
    void pinyin_readings_come_from_the_table();
    void keyword_finds_names_by_pinyin_data();
    void keyword_finds_names_by_pinyin();

    void visits_keep_statistics_in_step();
    void back_dated_visit_keeps_the_later_last_visit();
    void list_visits_newest_first();

private:
    void make_search_fixture();
    std::unique_ptr<test_support::TempDataDir> m_dir;
};

// ---------------------------------------------------------------- archive numbers

void TestPatients::archive_numbers_start_each_day_at_001() {
    // Fills the day before with sequences 001 to 300, the width of 3 padding 7 to 007. A number
    // taken from the overall greatest or from the row count would continue at 301 instead of
    // starting the new day at 001.
    for (int i = 1; i <= 300; ++i)
        raw_patient(u"昨日"_s, u"P20240505%1"_s.arg(i, 3, 10, QChar(u'0')));
    // next_archive_no only proposes a number and reserves nothing; the proposal moves on once a
    // patient is stored with it.
    QCOMPARE(dao::next_archive_no(), u"P20240506001"_s);
    dao::create_patient({{u"name"_s, u"甲"_s}});
    QCOMPARE(dao::next_archive_no(), u"P20240506002"_s);
    test_support::set_now(u"2024-05-07 08:00:00"_s);
    // The new day has no archive yet, so the sequence falls back to 001 even though the day before
    // has one.
    QCOMPARE(dao::next_archive_no(), u"P20240507001"_s);
}

void TestPatients::archive_numbers_follow_the_greatest_and_never_fill_gaps() {
    for (int i = 1; i <= 6; ++i)
        dao::create_patient({{u"name"_s, u"患者%1"_s.arg(i)}});
    QCOMPARE(dao::next_archive_no(), u"P20240506007"_s);
    // Leaves five archives with 006 as the greatest. Filling the gap would propose 005, and
    // counting rows would propose 006, which is taken; the greatest plus one stays at 007.
    db::execute(u"DELETE FROM patients WHERE archive_no = 'P20240506005'"_s);
    QCOMPARE(dao::next_archive_no(), u"P20240506007"_s);
    const qint64 seventh = dao::create_patient({{u"name"_s, u"患者7"_s}});
    QCOMPARE(dao::get_patient(seventh)->text(u"archive_no"_s), u"P20240506007"_s);
    // Removing the greatest archive itself does free its number: 006 is the greatest again, so 007
    // is proposed once more.
    db::execute(u"DELETE FROM patients WHERE id = ?"_s, {seventh});
    QCOMPARE(dao::next_archive_no(), u"P20240506007"_s);
}

void TestPatients::archive_numbers_ignore_non_numeric_sequences() {
    raw_patient(u"手工"_s, u"P20240506ABC"_s);
    QCOMPARE(dao::next_archive_no(), u"P20240506001"_s);
    // A text-greater number with letters must not send the day back to 001, which exists.
    raw_patient(u"甲"_s, u"P20240506004"_s);
    // As text, "00X" sorts after "004". Taking the text maximum and failing to read it as a number
    // would lose the real greatest, 4.
    raw_patient(u"乙"_s, u"P2024050600X"_s);
    QCOMPARE(dao::next_archive_no(), u"P20240506005"_s);
    // A number that is just the prefix has an empty sequence and must not disturb the result
    // either.
    raw_patient(u"丙"_s, u"P20240506"_s);
    QCOMPARE(dao::next_archive_no(), u"P20240506005"_s);
}

// Three digits are a minimum width, not a limit. As text, sequence 1000 sorts before 999 because
// "1" is less than "9", so the greatest has to be found by numeric value.
void TestPatients::archive_numbers_go_past_999() {
    raw_patient(u"甲"_s, u"P20240506998"_s);
    raw_patient(u"乙"_s, u"P20240506999"_s);
    const qint64 thousandth = dao::create_patient({{u"name"_s, u"第1000位"_s}});
    QCOMPARE(dao::get_patient(thousandth)->text(u"archive_no"_s), u"P202405061000"_s);
    // The second patient past 999 is the telling one: a text maximum would still find 999 and
    // propose 1000 again, which is already taken.
    const qint64 next = dao::create_patient({{u"name"_s, u"第1001位"_s}});
    QCOMPARE(dao::get_patient(next)->text(u"archive_no"_s), u"P202405061001"_s);
    QCOMPARE(dao::next_archive_no(), u"P202405061002"_s);
}

// ---------------------------------------------------------------- create and update

void TestPatients::create_fills_numbers_statistics_and_stamps() {
    // The map tries to set the creator and the creation time itself. Both are overwritten, with
    // the second argument and the clock, so a caller cannot choose its own stamps. Archive number,
    // visit dates and visit count are left out and get their defaults.
    const qint64 id = dao::create_patient({{u"name"_s, u"林晓"_s},
                                           {u"phone"_s, u"13900000000"_s},
                                           {u"created_by"_s, u"冒名"_s},
                                           {u"created_at"_s, u"1999-01-01 00:00:00"_s},
                                           {u"remark"_s, QVariant()}},
                                          u"前台小王"_s);
    const db::Row p = *dao::get_patient(id);
    QCOMPARE(p.text(u"archive_no"_s), u"P20240506001"_s);
    QCOMPARE(p.text(u"first_visit"_s), TODAY);
    QCOMPARE(p.text(u"last_visit"_s), TODAY);
    // A new archive starts at one visit although no row of the visit register exists yet;
    // visits_keep_statistics_in_step shows how the first registered visit treats this.
    QCOMPARE(p.value(u"visit_count"_s), QVariant(qint64(1)));
    QCOMPARE(p.text(u"created_at"_s), NOW);
    QCOMPARE(p.text(u"updated_at"_s), NOW);
    QCOMPARE(p.text(u"created_by"_s), u"前台小王"_s);
    QCOMPARE(p.text(u"updated_by"_s), u"前台小王"_s);
    // A null given by the caller stays null and does not become an empty text.
    QVERIFY(p.is_null(u"remark"_s));
    QCOMPARE(p.value(u"balance"_s), QVariant(0.0));

    // Supplied numbers and statistics are kept.
    const qint64 other = dao::create_patient({{u"name"_s, u"导入"_s},
                                              {u"archive_no"_s, u"P20230101042"_s},
                                              {u"first_visit"_s, u"2023-01-01"_s},
                                              {u"last_visit"_s, u"2024-02-02"_s},
                                              {u"visit_count"_s, 7}});
    const db::Row q = *dao::get_patient(other);
    QCOMPARE(q.text(u"archive_no"_s), u"P20230101042"_s);
    QCOMPARE(q.text(u"first_visit"_s), u"2023-01-01"_s);
    QCOMPARE(q.text(u"last_visit"_s), u"2024-02-02"_s);
    QCOMPARE(q.integer(u"visit_count"_s), 7);
    // No actor was passed; the creator then reads as empty text.
    QCOMPARE(q.text(u"created_by"_s), QString());
    // An id that does not exist gives an empty result, not an exception. The other tests
    // dereference get_patient directly because they know the row is there.
    QVERIFY(!dao::get_patient(other + 100));
}

void TestPatients::create_and_update_report_database_faults() {
    // The name is required, and its absence surfaces as db::Error from the database.
    QVERIFY_THROWS_EXCEPTION(db::Error, dao::create_patient({{u"phone"_s, u"139"_s}}));
    const qint64 id = dao::create_patient({{u"name"_s, u"甲"_s}});
    // The patient created just before received sequence 001, so giving the same archive number
    // again collides.
    QVERIFY_THROWS_EXCEPTION(
        db::Error,
        dao::create_patient({{u"name"_s, u"乙"_s}, {u"archive_no"_s, u"P20240506001"_s}}));
    // The column name carries SQL of its own; the call has to fail before any of it takes effect.
    QVERIFY_THROWS_EXCEPTION(db::Error,
                             dao::update_patient(id, {{u"name; DROP TABLE patients"_s, 1}}));
    // One row shows both things: neither failed create left a patient behind, and the table still
    // exists to be counted.
    QCOMPARE(db::scalar(u"SELECT COUNT(*) FROM patients"_s).toLongLong(), 1);
}

void TestPatients::update_sets_given_columns_and_stamps() {
    const qint64 id = dao::create_patient(
        {{u"name"_s, u"甲"_s}, {u"phone"_s, u"139"_s}, {u"remark"_s, u"旧"_s}}, u"前台"_s);
    test_support::set_now(u"2024-05-07 10:00:00"_s);
    // Columns in the map are written, with a null clearing the remark, and columns left out, such
    // as the name, keep their value. The updater in the map loses to the third argument, as the
    // creator does in create_patient.
    dao::update_patient(
        id, {{u"phone"_s, u"138"_s}, {u"remark"_s, QVariant()}, {u"updated_by"_s, u"冒名"_s}},
        u"李医生"_s);
    const db::Row p = *dao::get_patient(id);
    QCOMPARE(p.text(u"name"_s), u"甲"_s);
    QCOMPARE(p.text(u"phone"_s), u"138"_s);
    QVERIFY(p.is_null(u"remark"_s));
    QCOMPARE(p.text(u"updated_at"_s), u"2024-05-07 10:00:00"_s);
    QCOMPARE(p.text(u"updated_by"_s), u"李医生"_s);
    // The clock has moved a day since the creation, so an update that touched the creation stamp
    // would show here.
    QCOMPARE(p.text(u"created_at"_s), NOW);
    QCOMPARE(p.text(u"created_by"_s), u"前台"_s);

    // Updating an id that does not exist is no error and must not insert a row.
    dao::update_patient(id + 1, {{u"name"_s, u"无此人"_s}});
    QCOMPARE(db::scalar(u"SELECT COUNT(*) FROM patients"_s).toLongLong(), 1);
}

// ---------------------------------------------------------------- identity numbers

void TestPatients::identity_numbers_are_stored_canonically() {
    // Blanks around and inside the number go, and the final x becomes a capital X, giving the 18
    // characters compared below.
    const qint64 id =
        dao::create_patient({{u"name"_s, u"甲"_s}, {u"id_card"_s, u" 110105 19900307 123x"_s}});
    QCOMPARE(dao::get_patient(id)->text(u"id_card"_s), u"11010519900307123X"_s);
    // update_patient applies the same canonical form as create_patient; full-width digits become
    // ASCII digits.
    dao::update_patient(id, {{u"id_card"_s, u"１１０１０５１９９４０５０６１２３４"_s}});
    QCOMPARE(dao::get_patient(id)->text(u"id_card"_s), u"110105199405061234"_s);
    // Text that is no identity number is stored as typed; null stays null.
    dao::update_patient(id, {{u"id_card"_s, u"护照 E1234"_s}});
    QCOMPARE(dao::get_patient(id)->text(u"id_card"_s), u"护照 E1234"_s);
    dao::update_patient(id, {{u"id_card"_s, QVariant()}});
    QVERIFY(dao::get_patient(id)->is_null(u"id_card"_s));
}

// Every row spells the same number, the one stored by the test, so the expected patient needs no
// column of its own.
void TestPatients::identity_lookup_ignores_spelling_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("canonical") << u"11010519900307123X"_s;
    QTest::newRow("lower-case x") << u"11010519900307123x"_s;
    QTest::newRow("blanks") << u"110105 1990 0307 123X"_s;
    QTest::newRow("hyphens and blanks around") << u"  110105-19900307-123x "_s;
    QTest::newRow("full-width digits") << u"１１０１０５１９９００３０７１２３X"_s;
}

void TestPatients::identity_lookup_ignores_spelling() {
    QFETCH(QString, typed);
    // Another patient with the same leading digits is stored first, so a lookup by prefix or one
    // that simply took the first row would report the wrong id.
    dao::create_patient({{u"name"_s, u"他人"_s}, {u"id_card"_s, u"110105199003071244"_s}});
    const qint64 first =
        dao::create_patient({{u"name"_s, u"甲"_s}, {u"id_card"_s, u"11010519900307123x"_s}});
    // A second archive can only come in through a raw write; the first one is reported.
    db::insert(u"patients"_s, {{u"name"_s, u"重复"_s}, {u"id_card"_s, u"11010519900307123X"_s}});

    const auto found = dao::find_patient_by_idcard(typed);
    QVERIFY(found);
    QCOMPARE(found->integer(u"id"_s), first);
    // Differs from the first patient's number in a single digit and belongs to nobody; a near
    // match is not a match.
    QVERIFY(!dao::find_patient_by_idcard(u"110105199003071254"_s));
}

void TestPatients::identity_lookup_finds_older_spellings() {
    // Archives written before numbers were canonicalised keep their spelling.
    db::insert(u"patients"_s, {{u"name"_s, u"无证"_s}, {u"id_card"_s, u""_s}});
    // The raw insert keeps blanks and the small x in the column, so comparing the canonical text
    // with the column as it stands would miss this row.
    const qint64 spaced = db::insert(
        u"patients"_s, {{u"name"_s, u"旧档"_s}, {u"id_card"_s, u"110105 19900307 123x"_s}});
    const qint64 lower = db::insert(
        u"patients"_s, {{u"name"_s, u"小写"_s}, {u"id_card"_s, u"11010519940506123x"_s}});
    // The lookup has to bring both sides to one spelling: here the typed number is canonical and
    // the stored one is not, and in the next line neither is. The archive with the empty number,
    // inserted first, must not be taken for a match.
    QCOMPARE(dao::find_patient_by_idcard(u"11010519900307123X"_s)->integer(u"id"_s), spaced);
    QCOMPARE(dao::find_patient_by_idcard(u"110105-19940506-123X"_s)->integer(u"id"_s), lower);
    QVERIFY(!dao::find_patient_by_idcard(u"110105199405061244"_s));
}

void TestPatients::identity_text_that_does_not_parse_matches_exactly() {
    // The birth date inside this number reads 30 February, so it does not parse as an identity
    // number and is kept as plain text.
    const qint64 id =
        dao::create_patient({{u"name"_s, u"甲"_s}, {u"id_card"_s, u"11010519900230123X"_s}});
    QCOMPARE(dao::find_patient_by_idcard(u"11010519900230123X"_s)->integer(u"id"_s), id);
    // With no canonical form to compare, a small x or an added blank makes a different text and
    // finds nothing.
    QVERIFY(!dao::find_patient_by_idcard(u"11010519900230123x"_s));
    QVERIFY(!dao::find_patient_by_idcard(u"110105 19900230123X"_s));
    // The typed text is compared as a value; its quotes must not turn the condition into one that
    // is true for every row.
    QVERIFY(!dao::find_patient_by_idcard(u"' OR '1'='1"_s));
}

// Full-width letters, digits and hyphens and the ideographic space are characters other than their
// ASCII twins. Each row puts them on the typed or the stored side, and all of them mean the same
// number.
void TestPatients::full_width_numbers_find_the_archive_data() {
    QTest::addColumn<QString>("stored"); // as an earlier version wrote it
    QTest::addColumn<QString>("typed");
    QTest::newRow("full-width X typed") << u"11010519900307123X"_s << u"11010519900307123Ｘ"_s;
    QTest::newRow("full-width x typed") << u"11010519900307123X"_s << u"11010519900307123ｘ"_s;
    QTest::newRow("all full-width typed")
        << u"11010519900307123X"_s << u"１１０１０５１９９００３０７１２３Ｘ"_s;
    QTest::newRow("full-width hyphens and spaces typed")
        << u"11010519900307123X"_s << u"１１０１０５－１９９００３０７\u3000１２３ｘ"_s;
    QTest::newRow("full-width X stored, ASCII typed")
        << u"11010519900307123Ｘ"_s << u"11010519900307123x"_s;
    QTest::newRow("all full-width stored, ASCII typed")
        << u"１１０１０５１９９００３０７１２３ｘ"_s << u"110105 19900307 123X"_s;
}

void TestPatients::full_width_numbers_find_the_archive() {
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    // The raw insert keeps the spelling of the row; create_patient would already have converted
    // it.
    const qint64 existing =
        db::insert(u"patients"_s, {{u"name"_s, u"原档"_s}, {u"id_card"_s, stored}});
    // The duplicate check of the form finds the archive ...
    const auto found = dao::find_patient_by_idcard(typed);
    QVERIFY(found);
    QCOMPARE(found->integer(u"id"_s), existing);
    // ... and a number typed in full width is stored in the one canonical spelling.
    const qint64 id = dao::create_patient({{u"name"_s, u"新档"_s}, {u"id_card"_s, typed}});
    QCOMPARE(dao::get_patient(id)->text(u"id_card"_s), u"11010519900307123X"_s);
}

// Names columns that have other sources than the form: balance, statistics, archive number,
// creation stamps and id. What is allowed depends on the call. create_patient takes an archive
// number and visit statistics, as create_fills_numbers_statistics_and_stamps shows, so those rows
// appear for the update alone.
void TestPatients::only_form_columns_are_written_data() {
    QTest::addColumn<bool>("update");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("balance on update") << true << u"balance"_s << QVariant(9999.0);
    QTest::newRow("balance on create") << false << u"balance"_s << QVariant(9999.0);
    QTest::newRow("visit count on update") << true << u"visit_count"_s << QVariant(99);
    QTest::newRow("last visit on update") << true << u"last_visit"_s << QVariant(u"2099-01-01"_s);
    QTest::newRow("archive number on update") << true << u"archive_no"_s << QVariant(u"P1"_s);
    // A creator in an update is refused outright, unlike the updater, which update_patient merely
    // replaces with its own argument.
    QTest::newRow("created by on update") << true << u"created_by"_s << QVariant(u"冒名"_s);
    QTest::newRow("created at on update") << true << u"created_at"_s << QVariant(u"1999"_s);
    QTest::newRow("id on update") << true << u"id"_s << QVariant(77);
    QTest::newRow("id on create") << false << u"id"_s << QVariant(77);
}

void TestPatients::only_form_columns_are_written() {
    QFETCH(bool, update);
    QFETCH(QString, column);
    QFETCH(QVariant, value);
    const qint64 id = dao::create_patient({{u"name"_s, u"甲"_s}}, u"前台"_s);
    const db::Row row_before = *dao::get_patient(id);
    const qint64 patients_before = db::scalar(u"SELECT COUNT(*) FROM patients"_s).toLongLong();
    // The phone is a permitted column. It is here to show that one forbidden column refuses the
    // whole map and the permitted rest is not written on its own.
    const db::FieldMap fields = {{u"phone"_s, u"139"_s}, {column, value}};
    try {
        if (update)
            dao::update_patient(id, fields, u"前台"_s);
        else
            dao::create_patient(db::FieldMap{{u"name"_s, u"乙"_s}} + fields, u"前台"_s);
        QFAIL("the field map was accepted");
    } catch (const dao::Refusal& refusal) {
        // The message has to name the offending column so that the caller can tell which entry was
        // refused.
        QVERIFY2(refusal.message().contains(column), qPrintable(refusal.message()));
    }
    // Nothing at all was written.
    QCOMPARE(db::scalar(u"SELECT COUNT(*) FROM patients"_s).toLongLong(), patients_before);
    // Compares the full row, so a phone written before the refusal would show as well as the
    // forbidden column.
    QCOMPARE(dao::get_patient(id)->values(), row_before.values());
}

// ---------------------------------------------------------------- delete

void TestPatients::delete_removes_everything_of_the_patient() {
    // Two patients get the same rows in every table, so the test catches a delete that removes too
    // much as well as one that removes too little.
    const qint64 gone = dao::create_patient({{u"name"_s, u"甲"_s}});
    const qint64 kept = dao::create_patient({{u"name"_s, u"乙"_s}});
    // The tables whose rows refer to a patient by patient_id. The checks after the delete run over
    // this list, so a new table of that kind needs an entry here and an insert in the loop below.
    const QStringList tables = {u"visits"_s,    u"treatments"_s, u"media"_s,
                                u"followups"_s, u"consents"_s,   u"balance_logs"_s};
    for (const qint64 pid : {gone, kept}) {
        dao::create_visit({{u"patient_id"_s, pid}, {u"visit_date"_s, TODAY}});
        db::insert(u"treatments"_s, {{u"patient_id"_s, pid}, {u"project_name"_s, u"光子"_s}});
        db::insert(u"media"_s, {{u"patient_id"_s, pid}, {u"file_path"_s, u"p/a.jpg"_s}});
        db::insert(u"followups"_s, {{u"patient_id"_s, pid}, {u"plan_date"_s, TODAY}});
        db::insert(u"consents"_s, {{u"patient_id"_s, pid}, {u"template_name"_s, u"光子"_s}});
        db::insert(u"balance_logs"_s, {{u"patient_id"_s, pid}, {u"kind"_s, u"充值"_s}});
    }
    // An audit record names its target as text and has no patient id, so it outlives the archive
    // it speaks of.
    db::execute(u"INSERT INTO audit_logs (action, target) VALUES ('新建档案', '甲')"_s);
    // A real file in the media folder. The media rows above point to another path; deleting the
    // rows must leave this file alone.
    const QString photo = QDir(config::MEDIA_DIR()).filePath(u"甲.jpg"_s);
    {
        // The inner block closes the file before the delete and the later check.
        QFile f(photo);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("jpeg");
    }

    // delete_patient takes no actor argument, so a user is signed in for it beforehand; the last
    // line of the test takes the user out again, because the session outlives the temporary
    // directory.
    test_support::sign_in(u"admin"_s);
    dao::delete_patient(gone);
    QVERIFY(!dao::get_patient(gone));
    for (const QString& table : tables) {
        // No rows are left for the deleted patient, and exactly the one inserted row per table
        // remains for the other.
        QCOMPARE(count(table, gone), 0);
        QCOMPARE(count(table, kept), 1);
    }
    QVERIFY(QFile::exists(photo));
    // The earlier record stays; the deletion adds its own.
    QCOMPARE(db::scalar(u"SELECT COUNT(*) FROM audit_logs WHERE target = '甲'"_s).toLongLong(), 2);
    // Ordering by id downwards puts the newest record first, so the scalar is the action of the
    // deletion and not of the record inserted by hand.
    QCOMPARE(db::scalar(u"SELECT action FROM audit_logs WHERE target = '甲' ORDER BY id DESC"_s)
                 .toString(),
             u"删除档案"_s);
    // Already gone: refused, nothing else changes.
    QVERIFY_THROWS_EXCEPTION(dao::Refusal, dao::delete_patient(gone));
    QCOMPARE(count(u"visits"_s, kept), 1);
    auth::session().set_user(std::nullopt);
}

// ---------------------------------------------------------------- search

// Last visits give the order 张三, 李四, Alice and 王五 (same day; Alice has the greater
// id), 赵六 (no last visit).
void TestPatients::make_search_fixture() {
    // Creates the patient and then sets the last visit by SQL, because create_patient fills a
    // missing one with today and the fixture also needs a patient without any.
    const auto add = [](const db::FieldMap& fields, const QVariant& last_visit) {
        const qint64 id = dao::create_patient(fields);
        db::execute(u"UPDATE patients SET last_visit = ? WHERE id = ?"_s, {last_visit, id});
        return id;
    };
    // The text 138 is spread on purpose: it sits in this patient's phone, in the second one's
    // identity number, in the third one's needs and in the archive number of the fourth. A single
    // keyword thus exercises four columns.
    const qint64 zhang = add({{u"name"_s, u"张三"_s},
                              {u"phone"_s, u"13812345678"_s},
                              {u"archive_no"_s, u"P20240101001"_s},
                              {u"project_needs"_s, u"激光祛斑"_s},
                              {u"source_channel"_s, u"小红书"_s},
                              {u"customer_type"_s, u"新客"_s},
                              {u"budget_level"_s, u"高预算"_s},
                              {u"skin_issue"_s, u"色素沉着"_s}},
                             u"2024-05-01"_s);
    const qint64 li = add({{u"name"_s, u"李四"_s},
                           {u"phone"_s, u"13900001111"_s},
                           {u"archive_no"_s, u"P20240102001"_s},
                           {u"id_card"_s, u"110138199001011234"_s},
                           {u"project_needs"_s, u"水光补水"_s},
                           {u"source_channel"_s, u"大众点评"_s},
                           {u"customer_type"_s, u"老客"_s}},
                          u"2024-04-01"_s);
    add({{u"name"_s, u"王五"_s},
         {u"phone"_s, u"13700002222"_s},
         {u"archive_no"_s, u"P20240103001"_s},
         {u"project_needs"_s, u"套餐138"_s},
         {u"budget_level"_s, u"中等预算"_s},
         {u"skin_issue"_s, u"痤疮/痘印"_s}},
        u"2024-03-01"_s);
    add({{u"name"_s, u"Alice"_s},
         {u"phone"_s, u"13600003333"_s},
         {u"archive_no"_s, u"P20240138001"_s}},
        u"2024-03-01"_s);
    // Has no archive number of its own and receives one of the fixed day in May, which keeps it
    // out of the search for archive numbers of January.
    add({{u"name"_s, u"赵六"_s}, {u"phone"_s, u"13500004444"_s}}, QVariant());
    // Inserted raw, since create_visit would also recalculate the visit statistics and could
    // disturb the order set above.
    db::insert(u"visits"_s, {{u"patient_id"_s, zhang}, {u"visit_date"_s, u"2024-03-05"_s}});
    // The second patient's needs do not mention this project, so the project filter can find the
    // patient through the treatment alone.
    db::insert(u"treatments"_s, {{u"patient_id"_s, li}, {u"project_name"_s, u"光子嫩肤"_s}});
}

// The filter is a flat list of field and value pairs, so a row can combine conditions without a
// column for every filter. The expected names are in result order.
void TestPatients::search_filters_data() {
    QTest::addColumn<QStringList>("filter"); // field, value, field, value, ...
    QTest::addColumn<QStringList>("expected");

    const QStringList all = {u"张三"_s, u"李四"_s, u"Alice"_s, u"王五"_s, u"赵六"_s};
    QTest::newRow("none") << QStringList() << all;
    // Blanks trim to an empty keyword, which sets no condition at all; compare the keyword of
    // punctuation alone, which finds nobody.
    QTest::newRow("keyword of blanks") << QStringList{u"keyword"_s, u"   "_s} << all;
    QTest::newRow("keyword in phone, id, archive or needs")
        << QStringList{u"keyword"_s, u"138"_s}
        << QStringList{u"张三"_s, u"李四"_s, u"Alice"_s, u"王五"_s};
    QTest::newRow("keyword trimmed")
        << QStringList{u"keyword"_s, u" 张三 "_s} << QStringList{u"张三"_s};
    QTest::newRow("keyword ignores ASCII case")
        << QStringList{u"keyword"_s, u"aLiCe"_s} << QStringList{u"Alice"_s};
    QTest::newRow("name part") << QStringList{u"name"_s, u"四"_s} << QStringList{u"李四"_s};
    // The digits occur in a phone number but in no name: the name filter looks at one column,
    // unlike the keyword.
    QTest::newRow("name is not the phone") << QStringList{u"name"_s, u"138"_s} << QStringList();
    QTest::newRow("phone part") << QStringList{u"phone"_s, u" 1390000 "_s}
                                << QStringList{u"李四"_s};
    QTest::newRow("archive part") << QStringList{u"archive_no"_s, u"P202401"_s}
                                  << QStringList{u"张三"_s, u"李四"_s, u"Alice"_s, u"王五"_s};
    QTest::newRow("visit date") << QStringList{u"visit_date"_s, u"2024-03-05"_s}
                                << QStringList{u"张三"_s};
    // The date is not parsed: a month without its leading zero is a different text from the stored
    // one, although it means the same day.
    QTest::newRow("visit date compares text")
        << QStringList{u"visit_date"_s, u"2024-3-5"_s} << QStringList();
    QTest::newRow("project in needs")
        << QStringList{u"project"_s, u"祛斑"_s} << QStringList{u"张三"_s};
    // The needs of this patient do not contain the text; the match comes from the treatments
    // table. The blanks around it are trimmed.
    QTest::newRow("project in a treatment")
        << QStringList{u"project"_s, u" 光子 "_s} << QStringList{u"李四"_s};
    QTest::newRow("source channel")
        << QStringList{u"source_channel"_s, u"小红书"_s} << QStringList{u"张三"_s};
    // Source channel is compared whole and as given: a trailing blank makes it miss, and in the
    // next row so does a mere part of the value.
    QTest::newRow("source channel not trimmed")
        << QStringList{u"source_channel"_s, u"小红书 "_s} << QStringList();
    QTest::newRow("source channel exact")
        << QStringList{u"source_channel"_s, u"小红"_s} << QStringList();
    QTest::newRow("customer type")
        << QStringList{u"customer_type"_s, u"老客"_s} << QStringList{u"李四"_s};
    QTest::newRow("budget level") << QStringList{u"budget_level"_s, u"中等预算"_s}
                                  << QStringList{u"王五"_s};
    QTest::newRow("skin issue") << QStringList{u"skin_issue"_s, u"色素沉着"_s}
                                << QStringList{u"张三"_s};
    // The keyword alone finds four patients and the customer type narrows them to one; joining
    // with OR would return all four.
    QTest::newRow("conditions combine with AND")
        << QStringList{u"keyword"_s, u"138"_s, u"customer_type"_s, u"老客"_s}
        << QStringList{u"李四"_s};
}

void TestPatients::search_filters() {
    QFETCH(QStringList, filter);
    make_search_fixture();
    dao::PatientSearch search;
    // Walks the list in pairs; the bound i + 1 < size keeps a value without its partner from being
    // read past the end.
    for (qsizetype i = 0; i + 1 < filter.size(); i += 2)
        search.*member(filter.at(i)) = filter.at(i + 1);
    QTEST(names(dao::search_patients(search)), "expected");
}

// Each text is tried through three filters with separate expectations, because they look in
// different places: the keyword in the patient's own columns, the name in one column, and the
// project in the needs and the treatments.
void TestPatients::search_treats_wildcards_and_quotes_as_text_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("by_keyword");
    QTest::addColumn<QStringList>("by_name");
    QTest::addColumn<QStringList>("by_project");
    const QStringList none;
    // A keyword of punctuation alone names nobody; the name and project filters take it as text.
    QTest::newRow("percent") << u"%"_s << none << none << QStringList{u"百分"_s};
    // The match comes from the needs, where the percent sign stands literally between 0 and the
    // next character; no name contains it.
    QTest::newRow("percent inside")
        << u"0%纯"_s << QStringList{u"百分"_s} << none << QStringList{u"百分"_s};
    QTest::newRow("underscore") << u"_"_s << none << QStringList{u"A_B"_s} << QStringList{u"AxB"_s};
    // As a wildcard the underscore would also match AxB by name. That patient appears under the
    // project filter alone, through the name of a treatment, which the keyword does not search.
    QTest::newRow("underscore is no single character")
        << u"A_"_s << QStringList{u"A_B"_s} << QStringList{u"A_B"_s} << QStringList{u"AxB"_s};
    // The literal is a single backslash, the usual escape character of a LIKE pattern, so it has
    // to be escaped itself to be found.
    QTest::newRow("backslash") << u"\\"_s << none << QStringList{u"C\\D"_s} << none;
    QTest::newRow("quote") << u"O'Brien"_s << QStringList{u"O'Brien"_s} << QStringList{u"O'Brien"_s}
                           << none;
    // The quotes stay part of the searched text; if they closed the SQL string, the condition
    // would be true for every patient.
    QTest::newRow("SQL fragment") << u"' OR '1'='1"_s << none << none << none;
    QTest::newRow("comment") << u"%' --"_s << none << none << none;
}

void TestPatients::search_treats_wildcards_and_quotes_as_text() {
    QFETCH(QString, text);
    dao::create_patient({{u"name"_s, u"百分"_s}, {u"project_needs"_s, u"100%纯净"_s}});
    dao::create_patient({{u"name"_s, u"A_B"_s}});
    const qint64 axb = dao::create_patient({{u"name"_s, u"AxB"_s}});
    dao::create_patient({{u"name"_s, u"C\\D"_s}});
    dao::create_patient({{u"name"_s, u"O'Brien"_s}});
    // Puts the underscore into a treatment of the patient whose name has none, which separates a
    // project match from a name match.
    db::insert(u"treatments"_s, {{u"patient_id"_s, axb}, {u"project_name"_s, u"A_B疗程"_s}});
    QTEST(names(dao::search_patients({.keyword = text})), "by_keyword");
    QTEST(names(dao::search_patients({.name = text})), "by_name");
    QTEST(names(dao::search_patients({.project = text})), "by_project");
}

// These are the filters with free text that match on a part of the value. Each must apply the
// limit on its own, so each gets a row.
void TestPatients::overlong_search_texts_are_refused_data() {
    QTest::addColumn<QString>("field");
    for (const char* field : {"keyword", "archive_no", "phone", "name", "project"})
        QTest::newRow(field) << QString::fromLatin1(field);
}

// 60 000 "%" made SQLite refuse the pattern with a text no user understands.
void TestPatients::overlong_search_texts_are_refused() {
    QFETCH(QString, field);
    // Builds a search with exactly one field set. Any name not listed falls through to the
    // project, so a new row in the data needs a branch of its own here.
    const auto search_with = [&field](const QString& text) {
        dao::PatientSearch f;
        QString* target = field == u"keyword"_s      ? &f.keyword
                          : field == u"archive_no"_s ? &f.archive_no
                          : field == u"phone"_s      ? &f.phone
                          : field == u"name"_s       ? &f.name
                                                     : &f.project;
        *target = text;
        return f;
    };
    dao::create_patient({{u"name"_s, u"王五"_s}});
    // The limit is inclusive: a text of exactly SEARCH_TEXT_MAX characters must pass without a
    // refusal. The loop then tries one character more.
    dao::search_patients(search_with(QString(dao::SEARCH_TEXT_MAX, u'王')));
    const QString note = u"查询条件过长：每项最多 100 个字符，请缩短后再查询。"_s;
    for (const QString& text : {QString(60000, u'%'), QString(dao::SEARCH_TEXT_MAX + 1, u'王')}) {
        try {
            dao::search_patients(search_with(text));
            QFAIL("an overlong text was searched");
        } catch (const dao::Refusal& r) {
            // The refusal is the same fixed text for every field and length, so it does not repeat
            // the overlong input.
            QCOMPARE(r.message(), note);
        }
        // The query for selected columns takes the same search structure and must refuse the same
        // texts.
        QVERIFY_THROWS_EXCEPTION(dao::Refusal,
                                 dao::search_patient_columns(search_with(text), {u"name"_s}));
    }
}

void TestPatients::search_order_limit_and_offset() {
    make_search_fixture();
    const QStringList all = {u"张三"_s, u"李四"_s, u"Alice"_s, u"王五"_s, u"赵六"_s};
    QCOMPARE(names(dao::search_patients({}, 2)), all.mid(0, 2));
    // The third argument is the offset: skipping three of five rows leaves exactly the last two.
    QCOMPARE(names(dao::search_patients({}, 2, 3)), all.mid(3, 2));
    // An offset must work without a limit as well. SQLite accepts OFFSET only after a LIMIT, so
    // "no limit" cannot be had by simply leaving that clause out.
    QCOMPARE(names(dao::search_patients({}, std::nullopt, 1)), all.mid(1));
    // An offset equal to the number of rows gives an empty list, not an error.
    QCOMPARE(names(dao::search_patients({}, 10, 5)), QStringList());
    // An empty last visit counts as none, after every date.
    db::execute(u"UPDATE patients SET last_visit = '' WHERE name = '张三'"_s);
    // The empty text comes before the null, so the two are not tied: a tie would be settled by the
    // greater id and put the later patient first.
    QCOMPARE(names(dao::search_patients()).last(2), (QStringList{u"张三"_s, u"赵六"_s}));
}

void TestPatients::search_without_limit_returns_every_row() {
    {
        // Puts the 600 creates into one transaction, which spares a separate commit for each.
        db::Transaction tx;
        for (int i = 0; i < 600; ++i)
            dao::create_patient({{u"name"_s, u"患者%1"_s.arg(i)}});
        tx.commit();
    }
    // Without arguments the search stops at 500 rows; asking for all of them takes an explicit
    // std::nullopt, as in the query below.
    QCOMPARE(dao::search_patients().size(), 500);
    QCOMPARE(dao::search_patients({}, 200).size(), 200);
    const db::Rows every = dao::search_patients({.name = u"患者"_s}, std::nullopt);
    QCOMPARE(every.size(), 600);
    // Same last visit for all: newest archive first.
    QCOMPARE(every.first().text(u"name"_s), u"患者599"_s);
    QCOMPARE(every.last().text(u"name"_s), u"患者0"_s);
}

// The keyword search answers from its in-memory index; whatever changes the patients (this
// connection, another connection, a reopened database), it must list exactly what the SQL
// filter lists, in the same order.
void TestPatients::keyword_search_agrees_with_sql_after_every_change() {
    // The reference answer: a plain LIKE over the five keyword columns in the documented order,
    // computed without the search code.
    const auto by_sql = [](const QString& keyword, int limit, int offset) {
        QString escaped = keyword;
        // The backslash has to be doubled first. Done last, it would also double the backslashes
        // just put before % and _, and those would act as wildcards again.
        escaped.replace(u"\\"_s, u"\\\\"_s).replace(u"%"_s, u"\\%"_s).replace(u"_"_s, u"\\_"_s);
        const QString like = u" LIKE ? ESCAPE '\\'"_s;
        QList<qint64> ids;
        // A single arg() fills all five %1 markers with the LIKE clause. That makes five
        // placeholders for the pattern, followed by limit and offset, and the bound list has to
        // keep that order.
        for (const db::Row& r : db::query(
                 u"SELECT id FROM patients WHERE name%1 OR phone%1 OR archive_no%1 OR id_card%1 "
                 "OR project_needs%1 ORDER BY last_visit IS NULL, last_visit DESC, id DESC "
                 "LIMIT ? OFFSET ?"_s.arg(like),
                 {u'%' + escaped + u'%', u'%' + escaped + u'%', u'%' + escaped + u'%',
                  u'%' + escaped + u'%', u'%' + escaped + u'%', limit, offset}))
            ids.append(r.integer(u"id"_s));
        return ids;
    };
    const auto by_search = [](const QString& keyword, int limit, int offset) {
        QList<qint64> ids;
        for (const db::Row& r : dao::search_patients({.keyword = keyword}, limit, offset))
            ids.append(r.integer(u"id"_s));
        return ids;
    };
    // Letters that start no reading of the fixture's names ("q"), so pinyin adds no match.
    const QStringList keywords = {u"张"_s,  u"138"_s,  u"ab"_s, u"AB"_s, u"5_"_s,
                                  u"5_%"_s, u"没有"_s, u"1"_s,  u"q"_s};
    // Compares whole id lists, order included, in three windows: the default page, a short page
    // from the middle, and a negative limit, which SQLite reads as no limit. It returns a bool
    // because the QtTest macros leave a function with a plain return, which a lambda with a result
    // does not allow.
    const auto agree = [&](const char* when) {
        for (const QString& k : keywords)
            for (const auto& [limit, offset] : {std::pair{500, 0}, {7, 3}, {-1, 0}})
                if (by_search(k, limit, offset) != by_sql(k, limit, offset)) {
                    // Names the phase, keyword and window, as the failing QVERIFY at the call
                    // would show just a false.
                    qWarning() << when << k << limit << offset;
                    return false;
                }
        return true;
    };

    {
        db::Transaction tx;
        // Two of the prefixes differ only in ASCII case, so the keywords "ab" and "AB" must find
        // both kinds.
        const QStringList surnames = {u"张"_s, u"李"_s, u"Ab"_s, u"aB"_s};
        for (int i = 0; i < 300; ++i) {
            // Every fifth phone is null. Every third patient has needs with "5_", its number and
            // "%", such as 5_3% for i = 3: the keyword "5_" matches these literally, while "5_%"
            // matches none and would match them all if its signs were wildcards.
            const qint64 id = dao::create_patient(
                {{u"name"_s, surnames[i % 4] + QString::number(i)},
                 {u"phone"_s,
                  i % 5 == 0 ? QVariant() : QVariant(u"1380000%1"_s.arg(i, 4, 10, QChar(u'0')))},
                 {u"project_needs"_s, i % 3 == 0 ? u"光子5_%1%"_s.arg(i) : QString()}});
            // Several patients share a last visit, some have none: the id decides among them.
            db::execute(u"UPDATE patients SET last_visit = ? WHERE id = ?"_s,
                        {i % 7 == 0 ? QVariant()
                                    : QVariant(u"2024-01-%1"_s.arg(i % 20 + 1, 2, 10, QChar(u'0'))),
                         id});
        }
        // A number stored as a number is matched by its text, as LIKE reads it.
        db::execute(u"UPDATE patients SET phone = 13912345678 WHERE id = 10"_s);
        // Last visits of every storage class keep SQLite's order of them: numbers before
        // texts before blobs, an empty text before every other text.
        db::execute(u"UPDATE patients SET last_visit = 20240105 WHERE id IN (20, 21)"_s);
        db::execute(u"UPDATE patients SET last_visit = 5.5 WHERE id = 22"_s);
        // Two patients share the empty text, so the id has to decide between them, as it does for
        // the two equal numbers above.
        db::execute(u"UPDATE patients SET last_visit = '' WHERE id IN (23, 24)"_s);
        db::execute(u"UPDATE patients SET last_visit = X'32303234' WHERE id = 25"_s);
        // The trailing blank makes this text greater than the same date without it, so the index
        // must not trim what it sorts by. The fixed ids in these statements rely on a fresh
        // database numbering its rows from 1.
        db::execute(u"UPDATE patients SET last_visit = '2024-01-05 ' WHERE id = 26"_s);
        tx.commit();
    }
    QVERIFY(agree("fresh"));

    // Three kinds of change with the index already filled by the first comparison: a rename
    // through the service, a raw update that moves a patient to the top of the order, and a raw
    // delete.
    dao::update_patient(11, {{u"name"_s, u"张AB新"_s}});
    db::execute(u"UPDATE patients SET last_visit = '2030-01-01' WHERE id = 200"_s);
    db::execute(u"DELETE FROM patients WHERE id = 12"_s);
    QVERIFY(agree("after this connection's writes"));

    {
        // Opens the file beside the db layer, which therefore sees none of these statements. The
        // index can notice them only from the database itself.
        SQLite::Database other(config::DB_PATH().toStdString(), SQLite::OPEN_READWRITE);
        other.exec("UPDATE patients SET name = '没有的人' WHERE id = 13");
        // This row matches several of the keywords by its name and has the latest last visit so
        // far, so a stale index would miss it at the very top of the list.
        other.exec("INSERT INTO patients (archive_no, name, last_visit) VALUES ('X1', '张1380', "
                   "'2031-01-01')");
    }
    QVERIFY(agree("after another connection's writes"));

    // The next db call opens the connection again, and the rename runs on the new one. An index
    // filled over the old connection must not pass for current.
    db::close_conn();
    db::execute(u"UPDATE patients SET name = 'AB重开' WHERE id = 14"_s);
    QVERIFY(agree("after the database was reopened"));
}

// ---------------------------------------------------------------- visits

void TestPatients::visits_keep_statistics_in_step() {
    const qint64 id = dao::create_patient({{u"name"_s, u"甲"_s}}, u"前台"_s);
    test_support::set_now(u"2024-05-08 14:00:00"_s);

    // The visit is stamped like a patient: the creator in the map gives way to the second
    // argument, and the time comes from the clock.
    const qint64 visit = dao::create_visit(
        {{u"patient_id"_s, id}, {u"visit_date"_s, u"2024-05-08"_s}, {u"created_by"_s, u"冒名"_s}},
        u"林医生"_s);
    const db::Row v = dao::list_visits(id).first();
    QCOMPARE(v.integer(u"id"_s), visit);
    QCOMPARE(v.text(u"created_at"_s), u"2024-05-08 14:00:00"_s);
    QCOMPARE(v.text(u"created_by"_s), u"林医生"_s);
    db::Row p = *dao::get_patient(id);
    // Creating the patient already set the count to 1, and the register now holds one row. An
    // increment would give 2.
    QCOMPARE(p.integer(u"visit_count"_s), 1); // recounted from the register, not incremented
    QCOMPARE(p.text(u"first_visit"_s), TODAY);
    QCOMPARE(p.text(u"last_visit"_s), u"2024-05-08"_s);
    QCOMPARE(p.text(u"updated_at"_s), u"2024-05-08 14:00:00"_s);
    QCOMPARE(p.text(u"updated_by"_s), u"林医生"_s);

    // A visit without a date counts from today.
    test_support::set_now(u"2024-05-20 09:00:00"_s);
    // The clock has moved to the 20th, and with no date given the patient's last visit takes that
    // day. The register holds two rows, so the count is 2.
    dao::create_visit({{u"patient_id"_s, id}, {u"visit_date"_s, QVariant()}});
    p = *dao::get_patient(id);
    QCOMPARE(p.integer(u"visit_count"_s), 2);
    QCOMPARE(p.text(u"last_visit"_s), u"2024-05-20"_s);
    QCOMPARE(p.text(u"first_visit"_s), TODAY);

    // A visit needs an existing patient: an unknown id fails here and a missing one in the next
    // line. Both end in db::Error.
    QVERIFY_THROWS_EXCEPTION(db::Error, dao::create_visit({{u"patient_id"_s, id + 99}}));
    QVERIFY_THROWS_EXCEPTION(db::Error, dao::create_visit({{u"visit_date"_s, TODAY}}));
    // Neither failed call left a visit behind.
    QCOMPARE(dao::list_visits(id).size(), 2);
}

void TestPatients::back_dated_visit_keeps_the_later_last_visit() {
    const qint64 id = dao::create_patient({{u"name"_s, u"甲"_s}});
    // The visit is a year older than the patient's last visit, so it enters the register and the
    // count without moving that date back.
    dao::create_visit({{u"patient_id"_s, id}, {u"visit_date"_s, u"2023-05-06"_s}});
    db::Row p = *dao::get_patient(id);
    QCOMPARE(p.text(u"last_visit"_s), TODAY);
    QCOMPARE(p.integer(u"visit_count"_s), 1);

    // An archive without any last visit takes the visit's date, however old.
    db::execute(u"UPDATE patients SET last_visit = NULL WHERE id = ?"_s, {id});
    dao::create_visit({{u"patient_id"_s, id}, {u"visit_date"_s, u"2022-01-01"_s}});
    p = *dao::get_patient(id);
    QCOMPARE(p.text(u"last_visit"_s), u"2022-01-01"_s);
    // Both old visits are in the register, so the recount gives 2 whatever became of the last
    // visit in between.
    QCOMPARE(p.integer(u"visit_count"_s), 2);
}

void TestPatients::list_visits_newest_first() {
    const qint64 id = dao::create_patient({{u"name"_s, u"甲"_s}});
    const qint64 other = dao::create_patient({{u"name"_s, u"乙"_s}});
    const qint64 a = dao::create_visit({{u"patient_id"_s, id}, {u"visit_date"_s, u"2024-03-01"_s}});
    const qint64 b = dao::create_visit({{u"patient_id"_s, id}, {u"visit_date"_s, u"2024-04-01"_s}});
    // Has the same date as the first visit but a greater id, so within that day it comes first:
    // the expected order is b, c, a.
    const qint64 c = dao::create_visit({{u"patient_id"_s, id}, {u"visit_date"_s, u"2024-03-01"_s}});
    // Newer than all the others but of another patient; it would head the list if the patient were
    // not part of the condition.
    dao::create_visit({{u"patient_id"_s, other}, {u"visit_date"_s, u"2024-05-01"_s}});
    QList<qint64> ids;
    for (const db::Row& row : dao::list_visits(id))
        ids.append(row.integer(u"id"_s));
    QCOMPARE(ids, (QList<qint64>{b, c, a}));
    // An unknown patient has an empty list of visits, not an error.
    QVERIFY(dao::list_visits(other + 1).isEmpty());
}

void TestPatients::pinyin_readings_come_from_the_table() {
    // A string_view need not end in a null byte, so the size is passed along.
    const auto text = [](std::string_view v) { return QString::fromUtf8(v.data(), v.size()); };
    QCOMPARE(text(pinyin::reading(U'李')), u"li"_s);
    // The vowel ü is spelled v, as it is typed on a keyboard without it.
    QCOMPARE(text(pinyin::reading(U'绿')), u"lv"_s);
    QCOMPARE(text(pinyin::reading(U'一')), u"yi"_s);
    // A character outside the table has an empty reading, which is also what the counting loop
    // below goes by.
    QCOMPARE(text(pinyin::reading(U'a')), QString());
    QCOMPARE(text(pinyin::surname_reading(U'单')), u"shan"_s);
    // Empty here means that there is no separate surname reading, not that the character is
    // unreadable: reading() above does give one for it.
    QCOMPARE(text(pinyin::surname_reading(U'李')), QString());
    int read = 0;
    // Walks the 20,992 code points of the basic CJK block. The test asks for more than 20,800
    // readings, so it tolerates at most 191 gaps.
    for (char32_t c = 0x4E00; c <= 0x9FFF; ++c)
        read += pinyin::reading(c).empty() ? 0 : 1;
    QVERIFY2(read > 20800, qPrintable(QString::number(read)));
    // query() brings typed text to the form that readings are compared in: lower case without
    // blanks. Text with a digit, or without any letter, gives an empty result and so counts as no
    // pinyin.
    QCOMPARE(text(pinyin::query(u" Li Xiao ")), u"lixiao"_s);
    QCOMPARE(text(pinyin::query(u"li3")), QString());
    QCOMPARE(text(pinyin::query(u"' '")), QString());
}

void TestPatients::keyword_finds_names_by_pinyin_data() {
    QTest::addColumn<QStringList>("filter"); // field, value, field, value, ...
    QTest::addColumn<QStringList>("expected");
    const QStringList chun = {u"李小春"_s, u"黎晓纯"_s};
    // Shortens the many rows that set the keyword alone; rows with a second filter spell out their
    // list.
    const auto row = [](const char* name, const QString& keyword, const QStringList& expected) {
        QTest::newRow(name) << QStringList{u"keyword"_s, keyword} << expected;
    };
    row("initials", u"lxc"_s, chun);
    row("initials without case", u"LXC"_s, chun);
    // A match may start at a later syllable, so the given name is enough.
    row("initials from the given name", u"xc"_s, chun);
    row("full pinyin", u"lixiaochun"_s, chun);
    row("full pinyin with spaces", u"li xiao"_s, chun);
    row("full pinyin from the given name", u"xiaochun"_s, chun);
    // The last syllable may be unfinished, so results keep up while a name is still being typed.
    row("part of the last syllable", u"lixiaoc"_s, chun);
    // A match has to start where a syllable starts; these letters begin in the middle of one.
    row("inside a syllable", u"iaochun"_s, {});
    // Four initials cannot fit a name of three syllables; the surplus letter must not be ignored.
    row("too many initials", u"lxcc"_s, {});
    row("digits are no pinyin", u"lxc1"_s, {});
    // A surname with a reading of its own is found by that one and, in the next row, by the usual
    // one as well, so the user need not know which applies.
    row("surname reading", u"stf"_s, {u"单田芳"_s});
    row("usual reading of the surname", u"dtf"_s, {u"单田芳"_s});
    row("surname reading in full", u"shan tian fang"_s, {u"单田芳"_s});
    row("surname 曾", u"zzw"_s, {u"曾志伟"_s});
    row("usual 曾", u"czw"_s, {u"曾志伟"_s});
    row("surname reading only first", u"xiaozeng"_s, {});
    // The surname reading holds for the first character alone. Here the same character stands
    // second and third, so it is read ceng, and the row after this one finds the name by the
    // initials zcc.
    row("polyphone inside a name reads as usual", u"zhangzengzeng"_s, {});
    row("polyphone inside a name", u"zcc"_s, {u"张曾曾"_s});
    row("letters still match literally", u"ali"_s, {u"Alice"_s});
    // Chinese text matches by characters: the other name with similar sounds is written
    // differently and stays out.
    row("Chinese still matches literally", u"小春"_s, {u"李小春"_s});
    row("punctuation only", u"%"_s, {});
    row("full-width punctuation only", u"！，"_s, {});
    row("punctuation and blanks", u"- -"_s, {});
    QTest::newRow("pinyin beside another filter")
        << QStringList{u"keyword"_s, u"lxc"_s, u"customer_type"_s, u"老客"_s}
        << QStringList{u"黎晓纯"_s};
    // A keyword that finds nobody must still count as a condition. Dropping it would list every
    // patient of that customer type.
    QTest::newRow("punctuation beside another filter")
        << QStringList{u"keyword"_s, u"%"_s, u"customer_type"_s, u"老客"_s} << QStringList();
}

void TestPatients::keyword_finds_names_by_pinyin() {
    QFETCH(QStringList, filter);
    const QStringList in_order = {u"李小春"_s, u"黎晓纯"_s, u"单田芳"_s, u"曾志伟"_s,
                                  u"张曾曾"_s, u"Alice"_s,  u"王五"_s};
    // Each patient gets a last visit one day before the previous one, from the 20th down to the
    // 14th, so results come back in the order of the list. The days all have two digits, which
    // keeps their text order equal to their date order.
    for (qsizetype i = 0; i < in_order.size(); ++i) {
        const qint64 id = dao::create_patient(
            {{u"name"_s, in_order[i]},
             {u"customer_type"_s, in_order[i] == u"黎晓纯"_s ? u"老客"_s : u"新客"_s}});
        db::execute(u"UPDATE patients SET last_visit = ? WHERE id = ?"_s,
                    {u"2024-05-%1"_s.arg(20 - i), id});
    }
    dao::PatientSearch search;
    for (qsizetype i = 0; i + 1 < filter.size(); i += 2)
        search.*member(filter.at(i)) = filter.at(i + 1);
    QTEST(names(dao::search_patients(search)), "expected");
    // Stating the limit and offset must give the same names as the call without them.
    QTEST(names(dao::search_patients(search, 500, 0)), "expected");
}

// Needs no GUI application, as the service is tested without widgets.
QTEST_GUILESS_MAIN(TestPatients)
#include "test_patients.moc"
