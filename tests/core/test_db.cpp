// Schema, queries, initialisation and migrations of the clinic database.
#include "auth.h"
#include "config.h"
#include "db.h"
#include "test_support/faulty_disk.h"
#include "test_support/records.h"
#include "test_support/temp_data.h"

#include <QDir>
#include <QFile>
#include <QtTest>
#include <SQLiteCpp/SQLiteCpp.h>
#include <latch>
#include <set>
#include <sqlite3.h>

using namespace Qt::Literals::StringLiterals;
using test_support::TempDataDir;

namespace {
using test_support::count;

// A snapshot of every row of every table, to show that a second init_db adds nothing.
QStringList dump() {
    // Object names come first, sorted, then the rows of each table in that same order, so two
    // dumps are equal when both names and contents agree. An index adds its name alone. Names
    // starting with sqlite_ are left out, so SQLite's own bookkeeping tables don't count as a
    // change.
    QStringList lines;
    for (const db::Row& t :
         db::query(u"SELECT name FROM sqlite_master WHERE type IN ('table','index') "
                   "AND name NOT LIKE 'sqlite_%' ORDER BY name"_s)) {
        lines << t.text(u"name"_s);
    }
    // mid(0) gives the loop a list of its own, holding just the names. The body appends to lines,
    // which would invalidate iterators running over lines itself.
    for (const QString& table : lines.mid(0)) {
        // The list mixes tables and indexes, and SELECT * works on tables alone, so index names
        // are skipped here.
        if (!db::query_one(u"SELECT 1 FROM sqlite_master WHERE type='table' AND name=?"_s, {table}))
            continue;
        // A table name can't be bound as a parameter, so it goes into the SQL text in double
        // quotes. Sorting by the first column keeps the row order from depending on how SQLite
        // happens to walk the table.
        for (const db::Row& r : db::query(u"SELECT * FROM \"%1\" ORDER BY 1"_s.arg(table))) {
            QStringList cells;
            for (const QVariant& v : r.values())
                cells << db::value_text(v);
            lines << table + u": "_s + cells.join(u'|');
        }
    }
    return lines;
}

// Uses a connection of its own that closes on return, so the init_db that follows opens a file
// nobody else holds.
void load_old_schema(const QString& db_path) {
    QFile f(test_support::fixture(u"old_schema.sql"_s));
    QVERIFY(f.open(QIODevice::ReadOnly));
    SQLite::Database d(QFile::encodeName(db_path).toStdString(),
                       SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // exec runs each statement of the script in turn, where a prepared statement would stop after
    // the first one.
    d.exec(f.readAll().toStdString());
}
} // namespace

// QtTest runs the private slots in the order declared. Slots that touch the database build their
// own TempDataDir, so none relies on rows left by an earlier one.
class TestDb : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void new_database_is_seeded();
    void second_init_changes_nothing();
    void old_database_is_upgraded();
    void reseeds_emptied_tables();
    void cascade_deletes_only_the_patient();
    void uniqueness_and_ids();
    void rows_keep_order_and_types();
    void field_maps_refuse_unknown_columns();
    void transaction_rolls_back();
    void side_by_side_reads();
    void passwords();
    void clock_drives_dates();
    // The _data suffix makes this the table of cases for the slot of the same name: QtTest calls
    // it first, then runs that slot once per row.
    void failures_get_plain_answers_data();
    void failures_get_plain_answers();
    void lock_protocol_failure_gets_a_plain_answer();
};

// A lock on the shared files that failed (SQLite's "locking protocol") is no text for a user.
void TestDb::lock_protocol_failure_gets_a_plain_answer() {
    // The error is built by hand, with no database behind it, so this covers just the step from
    // SQLite's result code to the sentence shown to the user.
    const db::Error e(u"locking protocol"_s, SQLITE_PROTOCOL, false);
    QCOMPARE(e.user_message(), u"数据库暂时无法加锁，操作未完成，请稍后重试。"_s);
}

void TestDb::new_database_is_seeded() {
    TempDataDir dir;
    // The clock has to be set before init_db, because the archive numbers, the first visits and
    // the ages checked below all follow from this date.
    test_support::set_now(u"2026-03-15 09:30:00"_s);
    // A second data folder initialised under a fixed clock gives the documented numbers.
    db::close_conn();
    // The connection must be closed by now. An open handle blocks the removal on Windows, and on
    // Unix it would go on using the deleted file, so init_db would not start from nothing.
    QFile::remove(config::DB_PATH());
    db::init_db();

    QCOMPARE(
        count(
            u"SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"_s),
        16);
    // Indexes are checked by name, not by total: a dropped or renamed one fails and is named in
    // the message, while an additional one passes until it is listed here.
    const QStringList indexes = {
        u"idx_consent_tpl_name"_s,   u"idx_dict_unique"_s,       u"idx_dict_category"_s,
        u"idx_patients_phone"_s,     u"idx_patients_name"_s,     u"idx_patients_archive"_s,
        u"idx_treatments_patient"_s, u"idx_treatments_date"_s,   u"idx_treatments_doctor"_s,
        u"idx_media_patient"_s,      u"idx_followups_plan"_s,    u"idx_audit_created"_s,
        u"idx_balance_patient"_s,    u"idx_balance_date"_s,      u"idx_balance_treatment"_s,
        u"idx_visits_patient"_s,     u"idx_followups_patient"_s, u"idx_consents_patient"_s};
    for (const QString& name : indexes)
        QVERIFY2(count(u"SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name=?"_s,
                       {name}) == 1,
                 qPrintable(name));
    QCOMPARE(count(u"SELECT COUNT(*) FROM users"_s), 4);
    QCOMPARE(count(u"SELECT COUNT(*) FROM users WHERE last_login IS NULL AND is_active=1"_s), 4);
    QCOMPARE(count(u"SELECT COUNT(*) FROM settings"_s), 5);
    // This total is exact and appears again in old_database_is_upgraded, as does the number of
    // settings. A change to the seeded entries has to be carried into both tests.
    QCOMPARE(count(u"SELECT COUNT(*) FROM dict_items"_s), 259);
    QCOMPARE(count(u"SELECT COUNT(DISTINCT category) FROM dict_items"_s), 33);
    QCOMPARE(count(u"SELECT COUNT(*) FROM dict_items WHERE is_active <> 1"_s), 0);
    // Numbered from 1 within each category without gaps.
    QCOMPARE(
        count(u"SELECT COUNT(*) FROM (SELECT category, MIN(sort_order) lo, MAX(sort_order) hi, "
              "COUNT(*) n FROM dict_items GROUP BY category) WHERE lo <> 1 OR hi <> n"_s),
        0);
    // Ordering by id gives the order of insertion, so at(0) is the template seeded first and at(2)
    // the third, whose sort_order must be 3.
    const db::Rows templates =
        db::query(u"SELECT name, sort_order FROM consent_templates ORDER BY id"_s);
    QCOMPARE(templates.size(), 3);
    QCOMPARE(templates.at(0).text(u"name"_s), u"激光光电治疗知情同意书"_s);
    QCOMPARE(templates.at(2).integer(u"sort_order"_s), 3);

    const db::Rows patients = db::query(u"SELECT * FROM patients ORDER BY id"_s);
    QCOMPARE(patients.size(), 3);
    // An archive number is P, the date without dashes and a three-digit counter: the first patient
    // of 2026-03-15 gets P20260315001, the third P20260315003.
    QCOMPARE(patients.at(0).text(u"archive_no"_s), u"P20260315001"_s);
    QCOMPARE(patients.at(2).text(u"archive_no"_s), u"P20260315003"_s);
    for (const db::Row& p : patients) {
        QCOMPARE(p.text(u"first_visit"_s), u"2026-03-15"_s);
        QCOMPARE(p.integer(u"visit_count"_s), 1);
        QCOMPARE(p.text(u"created_by"_s), u"系统初始化"_s);
        QVERIFY(p.is_null(u"address"_s));
        // The type is checked, not the amount: a balance has to arrive as a floating value even
        // when it is a whole number, which an integer column would not give.
        QCOMPARE(p.value(u"balance"_s).typeId(), QMetaType::Double);
        // The identity number encodes the stored birth date and the gender.
        const QString id = p.text(u"id_card"_s);
        QCOMPARE(id.size(), 18);
        // Characters 7 to 14 of an 18-digit identity number are the birth date, so 1990-06-01 has
        // to appear there as 19900601.
        QCOMPARE(id.mid(6, 8), p.text(u"birth_date"_s).remove(u'-'));
        // The 17th digit is odd for a man and even for a woman. Both sides are booleans, so a
        // woman with an odd digit fails just as a man with an even one does.
        QCOMPARE(id.at(16).digitValue() % 2 == 1, p.text(u"gender"_s) == u"男"_s);
        const QDate birth = QDate::fromString(p.text(u"birth_date"_s), u"yyyy-MM-dd"_s);
        // The difference in years is one too high while this year's birthday is still to come.
        // Born on 1990-06-01: 2026 - 1990 = 36, the birthday falls after 15 March, so the age is
        // 35. Born on 1990-03-15 it stays 36, as the comparison is strict.
        int age = 2026 - birth.year();
        if (QDate(2026, 3, 15) < birth.addYears(age))
            --age;
        QCOMPARE(age, p.integer(u"age"_s));
    }
    QCOMPARE(patients.at(0).text(u"allergy_history"_s), u"青霉素过敏"_s);
    QCOMPARE(patients.at(2).text(u"budget_level"_s), u"VIP/储值客户"_s);
    // A visit holds the doctor's name as text, not an id, so the join on real_name also proves
    // that the sample visits name the seeded doctor account exactly.
    QCOMPARE(count(u"SELECT COUNT(*) FROM visits v JOIN users u ON u.real_name = v.doctor "
                   "WHERE u.username='doctor' AND v.visit_type='初诊'"_s),
             3);
    // Counts can't be negative, so a sum of 0 means that both tables are empty.
    QCOMPARE(count(u"SELECT COUNT(*) FROM treatments"_s) +
                 count(u"SELECT COUNT(*) FROM balance_logs"_s),
             0);
}

void TestDb::second_init_changes_nothing() {
    TempDataDir dir;
    // TempDataDir has already initialised the database, so the init_db below is the second run on
    // the same file.
    const QStringList before = dump();
    db::init_db();
    QCOMPARE(dump(), before);
    // A user's empty value is never reset to the default.
    db::execute(u"UPDATE settings SET value='' WHERE key='org_name'"_s);
    // An empty value still counts as a setting that is present. Refilling by "value is empty"
    // instead of "key is missing" would bring the default back at every start.
    db::init_db();
    // QString() compares equal to an empty string, so this accepts the stored ''.
    QCOMPARE(db::scalar(u"SELECT value FROM settings WHERE key='org_name'"_s).toString(),
             QString());
}

void TestDb::old_database_is_upgraded() {
    TempDataDir dir(false);
    // The old tables go in before the first init_db, which therefore has to upgrade an existing
    // file instead of creating one.
    load_old_schema(config::DB_PATH());
    db::init_db();

    QVERIFY(db::has_column(u"patients"_s, u"balance"_s));
    // NULL = 0 is not true in SQL, so counting both patients here also shows that the added column
    // was filled with zero and not left NULL.
    QCOMPARE(count(u"SELECT COUNT(*) FROM patients WHERE balance = 0"_s), 2);
    QCOMPARE(count(u"SELECT COUNT(*) FROM sqlite_master WHERE name='balance_logs'"_s), 1);
    QCOMPARE(count(u"SELECT COUNT(*) FROM sqlite_master WHERE name='idx_treatments_doctor'"_s), 1);
    for (const QString& column : {u"content_hash"_s, u"template_version"_s, u"signature_png"_s,
                                  u"signature_hash"_s, u"seal"_s})
        QVERIFY2(db::has_column(u"consents"_s, column), qPrintable(column));
    QCOMPARE(count(u"SELECT COUNT(*) FROM consent_templates WHERE version <> 1"_s), 0);
    // Backfilled once, only from an existing visit with a doctor.
    const db::Rows t = db::query(u"SELECT doctor FROM treatments ORDER BY id"_s);
    QCOMPARE(t.at(0).text(u"doctor"_s), u"王医生"_s);
    QVERIFY(t.at(1).is_null(u"doctor"_s));
    QVERIFY(t.at(2).is_null(u"doctor"_s));
    QVERIFY(t.at(3).is_null(u"doctor"_s));
    // Accounts exist, so none are seeded; patients exist, so no samples.
    QCOMPARE(count(u"SELECT COUNT(*) FROM users"_s), 1);
    // An account of before signs in with its salted SHA-256 and leaves with the new scheme.
    QVERIFY(db::has_column(u"users"_s, u"must_change_password"_s));
    // Stores a hash for a password the test knows, in the old form: one SHA-256 over salt and
    // password. The salt column has to change in the same statement, since the hash is valid for
    // that salt alone.
    db::execute(u"UPDATE users SET password_hash = ?, salt = 'y' WHERE username = 'old_admin'"_s,
                {db::hash_password(u"旧密码123"_s, u"y"_s)});
    QVERIFY(auth::Session().login(u"old_admin"_s, u"旧密码123"_s).first);
    // The login itself has to rewrite the row: the hash is read back from the database and must
    // now carry the prefix of the new scheme.
    QVERIFY(db::scalar(u"SELECT password_hash FROM users WHERE username = 'old_admin'"_s)
                .toString()
                .startsWith(u"pbkdf2_sha256$"_s));
    QCOMPARE(count(u"SELECT COUNT(*) FROM patients"_s), 2);
    QCOMPARE(count(u"SELECT COUNT(*) FROM dict_items"_s), 259);
    // The brand: one prefix per run; exactly the prefix stays; logo_text is gone.
    const auto setting = [](const QString& key) {
        // The lambda reads the database at each call, so the same helper shows the values after
        // the later init_db runs too.
        return db::scalar(u"SELECT value FROM settings WHERE key=?"_s, {key}).toString();
    };
    // The name still starts with a prefix after this run; the next init_db cuts that one, as
    // checked further down.
    QCOMPARE(setting(u"org_name"_s), u"QV 皮肤医学中心"_s);
    QCOMPARE(setting(u"report_sign"_s), u"QV "_s);
    QCOMPARE(setting(u"org_phone"_s), QString());
    QCOMPARE(count(u"SELECT COUNT(*) FROM settings WHERE key='logo_text'"_s), 0);
    QCOMPARE(count(u"SELECT COUNT(*) FROM settings"_s), 5);

    // A doctor cleared afterwards survives restarts; the second run cuts the second prefix.
    db::execute(u"UPDATE treatments SET doctor = NULL WHERE id = 1"_s);
    // Treatment 1 still has the visit its doctor was taken from, so a backfill repeated at each
    // start would fill the cleared field again.
    db::init_db();
    QVERIFY(db::query_one(u"SELECT doctor FROM treatments WHERE id=1"_s)->is_null(u"doctor"_s));
    QCOMPARE(setting(u"org_name"_s), u"皮肤医学中心"_s);
    // With no prefix left, a third run has nothing to cut and the name must stay as it is.
    db::init_db();
    QCOMPARE(setting(u"org_name"_s), u"皮肤医学中心"_s);
}

void TestDb::reseeds_emptied_tables() {
    TempDataDir dir;
    db::execute(u"DELETE FROM patients"_s);
    // Dictionary entries are refilled by category: gender has no rows left and gets its three
    // back, though the rest of the table is still full.
    db::execute(u"DELETE FROM dict_items WHERE category='gender'"_s);
    // Switched off is not the same as emptied. The rows of visit_type still exist, so init_db must
    // neither add to them nor turn them on again.
    db::execute(u"UPDATE dict_items SET is_active=0 WHERE category='visit_type'"_s);
    db::execute(u"DELETE FROM consent_templates"_s);
    db::execute(u"DELETE FROM users"_s);
    db::init_db();
    QCOMPARE(count(u"SELECT COUNT(*) FROM patients"_s), 3);
    QCOMPARE(count(u"SELECT COUNT(*) FROM dict_items WHERE category='gender'"_s), 3);
    QCOMPARE(
        count(u"SELECT COUNT(*) FROM dict_items WHERE category='visit_type' AND is_active=1"_s), 0);
    QCOMPARE(count(u"SELECT COUNT(*) FROM consent_templates"_s), 3);
    QCOMPARE(count(u"SELECT COUNT(*) FROM users"_s), 4);
    // Ids are never handed out again.
    QVERIFY(count(u"SELECT MIN(id) FROM patients"_s) > 3);
}

void TestDb::cascade_deletes_only_the_patient() {
    TempDataDir dir;
    // The first and the last sample patient get the same set of rows, so that deleting one shows
    // whether the rows of the other survive.
    const qint64 a = count(u"SELECT MIN(id) FROM patients"_s);
    const qint64 b = count(u"SELECT MAX(id) FROM patients"_s);
    for (const qint64 p : {a, b}) {
        // visits is missing from this list because each sample patient already has one from the
        // seed; balance_logs is filled separately as its rows also get a kind.
        for (const QString& table : {u"treatments"_s, u"media"_s, u"followups"_s, u"consents"_s})
            db::insert(table, {{u"patient_id"_s, p}});
        db::insert(u"balance_logs"_s, {{u"patient_id"_s, p}, {u"kind"_s, u"充值"_s}});
    }
    // This single DELETE has to clear the dependent tables through their foreign keys. SQLite
    // enforces those per connection and, by default, not at all, so the test also fails if the
    // connection doesn't switch them on.
    db::execute(u"DELETE FROM patients WHERE id = ?"_s, {a});
    for (const QString& table : {u"visits"_s, u"treatments"_s, u"media"_s, u"followups"_s,
                                 u"consents"_s, u"balance_logs"_s}) {
        QCOMPARE(count(u"SELECT COUNT(*) FROM %1 WHERE patient_id=?"_s.arg(table), {a}), 0);
        QCOMPARE(count(u"SELECT COUNT(*) FROM %1 WHERE patient_id=?"_s.arg(table), {b}), 1);
    }
}

void TestDb::uniqueness_and_ids() {
    TempDataDir dir;
    // Each entry repeats a value that the seed has already stored. The user carries its other
    // fields as well, so that a missing one can't fail first and hide the UNIQUE error.
    const QList<std::pair<QString, db::FieldMap>> duplicates = {
        {u"dict_items"_s, {{u"category"_s, u"gender"_s}, {u"value"_s, u"男"_s}}},
        {u"consent_templates"_s, {{u"name"_s, u"激光光电治疗知情同意书"_s}}},
        {u"users"_s,
         {{u"username"_s, u"admin"_s},
          {u"password_hash"_s, u"x"_s},
          {u"salt"_s, u"y"_s},
          {u"real_name"_s, u"z"_s}}},
    };
    for (const auto& [table, fields] : duplicates) {
        try {
            db::insert(table, fields);
            QFAIL(qPrintable(table));
        } catch (const db::Error& e) {
            // SQLite names the kind of constraint in its message, so a failed NOT NULL or foreign
            // key does not pass for a refused duplicate.
            QVERIFY2(e.message().contains(u"UNIQUE"_s), qPrintable(e.message()));
        }
    }
    const qint64 id = db::insert(u"patients"_s, {{u"name"_s, u"甲"_s}});
    db::execute(u"DELETE FROM patients WHERE id=?"_s, {id});
    // The deleted row had the highest id, which a plain rowid table would hand out again. Here, if
    // the first patient got 4, the second has to get 5.
    QCOMPARE(db::insert(u"patients"_s, {{u"name"_s, u"乙"_s}}), id + 1);
}

void TestDb::rows_keep_order_and_types() {
    TempDataDir dir;
    // A missing row has two forms: query_one gives an empty optional, query an empty list. Neither
    // is an error.
    QVERIFY(!db::query_one(u"SELECT * FROM patients WHERE id = -1"_s).has_value());
    QVERIFY(db::query(u"SELECT * FROM patients WHERE id = -1"_s).isEmpty());
    // One row with a column for each kind of value. The bound text looks like SQL and has to come
    // back unchanged as data.
    const auto row = db::query_one(
        u"SELECT 1340.0 AS r, 5 AS i, 'x''y' AS t, NULL AS n, ? AS bound, 100.0 AS h"_s,
        {u"%' OR 1=1 --"_s});
    QVERIFY(row);
    // Columns keep the order of the SELECT; a map sorted by name would put bound first.
    QCOMPARE(row->columns(), (QStringList{u"r"_s, u"i"_s, u"t"_s, u"n"_s, u"bound"_s, u"h"_s}));
    // QVariant's own conversion would turn 1340.0 into "1340"; text() has to keep the .0 so that a
    // real number stays distinct from the integer 5 below.
    QCOMPARE(row->text(u"r"_s), u"1340.0"_s);
    QCOMPARE(row->text(u"i"_s), u"5"_s);
    QCOMPARE(row->value(u"i"_s).typeId(), QMetaType::LongLong);
    QCOMPARE(row->text(u"t"_s), u"x'y"_s);
    QVERIFY(row->is_null(u"n"_s));
    QCOMPARE(row->text(u"bound"_s), u"%' OR 1=1 --"_s);
    QVERIFY(!db::execute(u"UPDATE patients SET remark = ? WHERE id = -1"_s, {u"x"_s}).has_value());
}

void TestDb::field_maps_refuse_unknown_columns() {
    TempDataDir dir;
    const qint64 before = count(u"SELECT COUNT(*) FROM patients"_s);
    // The keys of a field map become column names in the SQL text, where nothing can be bound.
    // This key would close the column list and start a statement of its own, so a key that is no
    // column of the table has to be refused.
    QVERIFY_THROWS_EXCEPTION(
        db::Error,
        db::insert(u"patients"_s, {{u"name"_s, u"甲"_s}, {u"name) VALUES ('x'); --"_s, 1}}));
    QVERIFY_THROWS_EXCEPTION(db::Error, db::update(u"patients"_s, 1, {{u"nope"_s, 1}}));
    QVERIFY_THROWS_EXCEPTION(db::Error, db::insert(u"no_such_table"_s, {{u"id"_s, 1}}));
    QCOMPARE(count(u"SELECT COUNT(*) FROM patients"_s), before);
    const qint64 id = count(u"SELECT MIN(id) FROM patients"_s);
    // update returns the number of rows changed, here the one patient with this id.
    QCOMPARE(db::update(u"patients"_s, id, {{u"remark"_s, u"备注"_s}}), 1);
    QCOMPARE(db::scalar(u"SELECT remark FROM patients WHERE id=?"_s, {id}).toString(), u"备注"_s);
}

void TestDb::transaction_rolls_back() {
    TempDataDir dir;
    const qint64 before = count(u"SELECT COUNT(*) FROM patients"_s);
    try {
        // The first insert succeeds and the second throws before commit is reached. Unwinding
        // destroys the transaction, which has to take the first patient back as well.
        db::Transaction tx;
        db::insert(u"patients"_s, {{u"name"_s, u"甲"_s}});
        db::insert(u"patients"_s, {{u"name"_s, QVariant()}}); // NOT NULL fails
        tx.commit();
        QFAIL("expected a failure");
    } catch (const db::Error&) {
    }
    QCOMPARE(count(u"SELECT COUNT(*) FROM patients"_s), before);
    {
        // The braces end the transaction before the count below. That it can begin at all shows
        // that the rollback left the shared connection free for a new one.
        db::Transaction tx;
        db::insert(u"patients"_s, {{u"name"_s, u"乙"_s}});
        tx.commit();
    }
    QCOMPARE(count(u"SELECT COUNT(*) FROM patients"_s), before + 1);
}

// Readers see what the shared connection committed, each task reads on a connection of its
// own that cannot write, and a task's failure reaches the caller after every task ended.
void TestDb::side_by_side_reads() {
    TempDataDir dir;
    for (int i = 0; i < 30; ++i)
        test_support::add_patient();
    const qint64 expected = count(u"SELECT COUNT(*) FROM patients"_s);

    // The vectors have their full size before the tasks start and each task writes to its own
    // element, so no lock is needed. -1 and nullptr can't be mistaken for a result.
    std::vector<qint64> counts(6, -1);
    std::vector<const void*> handles(6, nullptr);
    std::vector<std::function<void()>> tasks;
    // Every task waits for the others before its reader goes, so that no reader's address is
    // taken over by a later one: distinct handles mean distinct readers.
    std::latch all_read(std::ptrdiff_t(counts.size()));
    for (std::size_t i = 0; i < counts.size(); ++i)
        tasks.push_back([&, i] {
            counts[i] = db::scalar(u"SELECT COUNT(*) FROM patients"_s).toLongLong();
            handles[i] = db::get_conn().getHandle();
            // The latch opens when all six tasks have arrived, so they must run at the same time.
            // With fewer threads than tasks, the ones already here would wait for ever.
            all_read.arrive_and_wait();
        });
    db::read_side_by_side(tasks);
    // The same call gives a different connection here than inside a task: back on the calling
    // thread it is the shared one, which no reader may have used.
    const void* shared = db::get_conn().getHandle();
    for (std::size_t i = 0; i < counts.size(); ++i) {
        QCOMPARE(counts[i], expected);
        QVERIFY(handles[i] != shared);
    }
    // The set drops duplicates, so six different handles are needed to reach the size of counts.
    QCOMPARE(std::set<const void*>(handles.begin(), handles.end()).size(), counts.size());

    // A plain bool is enough: the error reaches this thread after both tasks have ended, so
    // nothing writes to it any more when it is read.
    bool other_ran = false;
    QVERIFY_THROWS_EXCEPTION(db::Error,
                             db::read_side_by_side({[] { db::execute(u"DELETE FROM patients"_s); },
                                                    [&] { other_ran = true; }}));
    QVERIFY(other_ran);
    QCOMPARE(count(u"SELECT COUNT(*) FROM patients"_s), expected);
}

void TestDb::passwords() {
    // With an empty salt the result is the well-known SHA-256 of "abc" in lower-case hex.
    QCOMPARE(db::hash_password(u"abc"_s, QString()),
             u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s);
    // Salt "ab" with password "c" equals "abc" without a salt, so the salt goes in front of the
    // password. Swapping them would make the stored old hashes useless.
    QCOMPARE(db::hash_password(u"c"_s, u"ab"_s), db::hash_password(u"abc"_s, QString()));
    const QString salt = db::make_salt();
    QCOMPARE(salt.size(), 16);
    QVERIFY(QRegularExpression(u"^[0-9a-f]{16}$"_s).match(salt).hasMatch());
    QVERIFY(salt != db::make_salt());
    QVERIFY(db::digest_equal(u"abcd"_s, u"abcd"_s));
    QVERIFY(!db::digest_equal(u"abcd"_s, u"abce"_s));
    // A shorter text that matches as far as it goes must not count as equal.
    QVERIFY(!db::digest_equal(u"abcd"_s, u"abc"_s));
}

void TestDb::clock_drives_dates() {
    // Two seconds before midnight on a leap day: now and today have to come from the same set
    // clock, and the date must not slip to 1 March.
    test_support::set_now(u"2024-02-29 23:59:58"_s);
    QCOMPARE(db::now(), u"2024-02-29 23:59:58"_s);
    QCOMPARE(db::today(), u"2024-02-29"_s);
    db::reset_clock();
    QCOMPARE(db::today(), QDate::currentDate().toString(u"yyyy-MM-dd"_s));
}

void TestDb::failures_get_plain_answers_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("answer"); // %1: the data folder
    const QString busy = u"数据库正被其他窗口或程序占用，请稍后重试。"_s;
    // Both log faults share this answer, because after a failed write to the log the program can't
    // tell whether the change will be there on the next start.
    const QString uncertain =
        u"磁盘读写出错，无法确定本次操作是否已经保存。\n请重新启动程序，先核对患者的档案和余额，"
        "确认未保存后再重新办理，以免重复扣费或充值。"_s;
    const QString read_only = u"无法写入数据文件夹：%1\n数据库只能读取，任何修改都无法保存。"
                              "请检查该文件夹及其中 patients.db 的写入权限（或磁盘是否只读）后"
                              "重新启动程序。"_s;
    QTest::newRow("another program holds the write lock") << u"busy"_s << busy;
    QTest::newRow("disk full") << u"full"_s << u"磁盘空间不足，操作未完成。"_s;
    QTest::newRow("disk error on a single write") << u"log autocommit"_s << uncertain;
    QTest::newRow("disk error on COMMIT") << u"log transaction"_s << uncertain;
    QTest::newRow("write-protected database file") << u"protected file"_s << read_only;
    QTest::newRow("write-protected data folder") << u"protected folder"_s << read_only;
}

void TestDb::failures_get_plain_answers() {
    QFETCH(QString, fault);
    QFETCH(QString, answer);
    TempDataDir dir;
    // The faulty disk is put in place after TempDataDir has built the database, so that the set-up
    // itself runs without faults.
    test_support::FaultyDisk disk(config::DB_PATH());
    db::close_conn(); // reopened through the faulty disk
    // A short wait, so that the busy case gives up soon instead of holding up the test for the
    // normal time.
    db::set_busy_timeout(30);
    // Opens the database again while no fault is active yet, and keeps the old remark for the
    // comparison at the end.
    const QString remark = db::scalar(u"SELECT remark FROM patients WHERE id = 1"_s).toString();
    const auto write = [] { db::execute(u"UPDATE patients SET remark = '改' WHERE id = 1"_s); };

    // Lives outside the try block so that its lock lasts until the reset below, after the error
    // has been examined.
    std::optional<SQLite::Database> other;
    try {
        if (fault == u"busy"_s) {
            other.emplace(config::DB_PATH().toStdString(), SQLite::OPEN_READWRITE);
            // IMMEDIATE takes the write lock at once; a plain BEGIN would take none until its
            // first write, and write() would succeed.
            other->exec("BEGIN IMMEDIATE");
            write();
        } else if (fault == u"full"_s) {
            disk.fill_disk(true);
            write();
        } else if (fault == u"log autocommit"_s) {
            disk.fail_log_writes(true);
            write();
        } else if (fault == u"log transaction"_s) {
            disk.fail_log_writes(true);
            // Inside a transaction the change normally stays in memory until it is committed, so
            // the failure is met at commit and not in write().
            db::Transaction t;
            write();
            t.commit();
        } else {
            db::close_conn(); // a clean close removes the log and its index
            // With the log gone, the next connection has to create its files anew, which is what
            // the protection prevents.
            QVERIFY(!QFileInfo::exists(config::DB_PATH() + u"-wal"_s));
            if (fault == u"protected file"_s)
                disk.protect_database_files(true);
            else
                disk.protect_folder(true);
            // No write is needed here: opening the database must already report that it is
            // read-only.
            db::get_conn();
        }
        QFAIL("the fault did not fail the write");
    } catch (const db::Error& e) {
        // QString::arg prints a warning when the text has no %1, so the folder is filled in just
        // where the answer asks for it.
        QCOMPARE(e.user_message(), answer.contains(u"%1"_s)
                                       ? answer.arg(QDir::toNativeSeparators(config::DATA_DIR()))
                                       : answer);
    }
    // The other connection and the faults go first, then our connection, so that the checks below
    // read what is really stored through a newly opened one.
    other.reset();
    disk.fill_disk(false);
    disk.fail_log_writes(false);
    disk.protect_database_files(false);
    disk.protect_folder(false);
    db::close_conn();
    // None of the faults may let the change through: the old remark has to be there, in a file
    // that is still sound.
    QCOMPARE(db::scalar(u"SELECT remark FROM patients WHERE id = 1"_s).toString(), remark);
    QCOMPARE(db::scalar(u"PRAGMA integrity_check"_s).toString(), u"ok"_s);
}

// Starts the tests with a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDb)
#include "test_db.moc"
