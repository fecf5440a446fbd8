// The consent register and its templates against a fresh database: the list order and its
// patient columns, template refusals, renames that carry exactly their records along, gapless
// ordering after deletes and moves, the factory restore, and the one-pass placeholder filler.
#include "consent_defaults.h"
#include "dao/consents.h"
#include "dao/patients.h"
#include "dao/refusal.h"
#include "db.h"
#include "settings.h"
#include "test_support/refusal.h"
#include "test_support/temp_data.h"

#include <QTest>
#include <memory>

// Drives the consent functions of dao against a database that init makes anew for each test and
// each data row, and that cleanup drops again. The tests start from the three factory templates,
// on which the expected positions and counts rest. They sign records for patients, change the
// templates, and read the result back through the lists and usage counts. A record refers to its
// template by name, which is why renames, deletes and restores are checked together with the
// records. The type registered here lets the filler's tests take a patient row as test data.
Q_DECLARE_METATYPE(db::Row)

using namespace Qt::Literals::StringLiterals;

using test_support::refusal_of;

namespace {

// The names under which the factory templates are stored; the tests look up ids by them, so they
// must match to the character.
const QString LASER = u"激光光电治疗知情同意书"_s;
const QString INJECTION = u"注射填充治疗知情同意书"_s;
const QString SKIN = u"皮肤治疗项目知情同意书"_s;

// Builds a row by hand, so the filler can be given null values or missing keys that a stored
// patient might not have.
db::Row row_of(const QList<std::pair<QString, QVariant>>& values) {
    db::Row row;
    for (const auto& [key, value] : values)
        row.append(key, value);
    return row;
}

// Asks for stopped templates as well, because they keep their place in the order and the move test
// stops one.
QList<qint64> order_ids() {
    QList<qint64> ids;
    for (const db::Row& row : dao::list_consent_templates(true))
        ids.append(row.integer(u"id"_s));
    return ids;
}

// Reads the numbers in list order, so {1, 2, 3} proves both that there are no gaps and that the
// list follows them.
QList<qint64> sort_orders() {
    QList<qint64> orders;
    for (const db::Row& row : dao::list_consent_templates(true))
        orders.append(row.integer(u"sort_order"_s));
    return orders;
}

} // namespace

class TestConsents : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_dir = std::make_unique<test_support::TempDataDir>();
        // The fixed clock makes results predictable: it appears as created_at in the records and
        // as {date} in the filled text.
        test_support::set_now(u"2024-05-06 09:30:00"_s);
    }
    void cleanup() { m_dir.reset(); }

    void records_list_and_get();
    void add_refusals_data();
    void add_refusals();
    void rename_moves_exactly_its_records();
    void update_keeps_absent_fields_and_refuses();
    void delete_refuses_used_and_renumbers();
    void move_data();
    void move();
    void restore_adds_only_missing();
    void render_data();
    void render();

private:
    // Returns the id of the new record. The template name is stored as given and need not belong
    // to a template, which the rename test uses.
    qint64 sign(qint64 patient, const QString& tpl, const QString& date) {
        return dao::create_consent({{u"patient_id"_s, patient},
                                    {u"template_name"_s, tpl},
                                    {u"content"_s, u"正文"_s},
                                    {u"signed_date"_s, date}},
                                   u"李医生"_s);
    }
    std::unique_ptr<test_support::TempDataDir> m_dir;
};

void TestConsents::records_list_and_get() {
    const qint64 zhang = dao::create_patient({{u"name"_s, u"张三"_s}});
    const qint64 li = dao::create_patient({{u"name"_s, u"李四"_s}});
    const qint64 older = sign(zhang, LASER, u"2024-05-01"_s);
    const qint64 newer = sign(zhang, LASER, u"2024-05-03"_s);
    const qint64 same_day = sign(zhang, SKIN, u"2024-05-03"_s);
    const qint64 other = sign(li, LASER, u"2024-05-02"_s);

    const db::Rows mine = dao::list_consents(zhang);
    QList<qint64> ids;
    for (const db::Row& row : mine) {
        ids.append(row.integer(u"id"_s));
        QCOMPARE(row.text(u"patient_name"_s), u"张三"_s);
        QVERIFY(row.contains(u"archive_no"_s));
    }
    // Latest signing date first; on the same date the record made later comes first. same_day and
    // newer are both of 2024-05-03, so same_day leads.
    QCOMPARE(ids, (QList<qint64>{same_day, newer, older}));
    QCOMPARE(dao::list_consents().size(), 4);

    const auto record = dao::get_consent(newer);
    QVERIFY(record);
    // The single record comes without the patient columns that the list adds.
    QVERIFY(!record->contains(u"patient_name"_s));
    QCOMPARE(record->text(u"created_by"_s), u"李医生"_s);
    QCOMPARE(record->text(u"created_at"_s), u"2024-05-06 09:30:00"_s);
    QVERIFY(record->is_null(u"signature_path"_s));

    // Deleting one record leaves the others; a deleted patient's records leave the list.
    dao::delete_consent(older);
    QVERIFY(!dao::get_consent(older));
    // Done in plain SQL, past dao, so it is the database that must drop the patient's records. Of
    // the 4 records, one was deleted above and one goes here, which leaves 2.
    db::execute(u"DELETE FROM patients WHERE id = ?"_s, {li});
    QVERIFY(!dao::get_consent(other));
    QCOMPARE(dao::list_consents().size(), 2);
}

void TestConsents::add_refusals_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    // The wide space U+3000 counts as blank too, so nothing is left of this name.
    QTest::newRow("blanks") << u"  \u3000 "_s << u"模板名称不能为空"_s;
    // The name is passed with a space on both sides, but it is compared and quoted in the message
    // without them.
    QTest::newRow("existing") << u" %1 "_s.arg(LASER) << u"模板「%1」已存在"_s.arg(LASER);
    QTest::newRow("stopped") << u"已停用模板"_s << u"模板「已停用模板」已存在"_s;
}

void TestConsents::add_refusals() {
    QFETCH(QString, name);
    QFETCH(QString, message);
    const qint64 stopped = dao::add_consent_template(u" 已停用模板 "_s, u"正文"_s);
    QCOMPARE(dao::get_consent_template(stopped)->text(u"name"_s), u"已停用模板"_s);
    // A new template goes to the end: after the three factory ones it gets number 4.
    QCOMPARE(dao::get_consent_template(stopped)->integer(u"sort_order"_s), 4);
    // Stopping a template does not free its name; the "stopped" row relies on this.
    dao::update_consent_template(stopped, {.is_active = false});
    const int before = dao::list_consent_templates(true).size();

    QCOMPARE(refusal_of([&] { dao::add_consent_template(name); }), message);
    // A refused name must leave no row behind.
    QCOMPARE(dao::list_consent_templates(true).size(), before);
    QVERIFY(!dao::list_consent_template_names().contains(u"已停用模板"_s));
    QVERIFY(dao::list_consent_template_names(true).contains(u"已停用模板"_s));
}

void TestConsents::rename_moves_exactly_its_records() {
    const qint64 pid = dao::create_patient({{u"name"_s, u"张三"_s}});
    for (int i = 0; i < 3; ++i)
        sign(pid, LASER, u"2024-05-0%1"_s.arg(i + 1));
    sign(pid, SKIN, u"2024-05-04"_s);
    // Begins with the whole of LASER, so a rename that matched by prefix would wrongly carry this
    // record along.
    sign(pid, u"激光光电治疗知情同意书（旧版）"_s, u"2024-05-05"_s);
    const qint64 tid = dao::get_consent_template_by_name(LASER)->integer(u"id"_s);

    // Its own name, also with blanks around it, is no rename.
    QCOMPARE(dao::update_consent_template(tid, {.name = u"  %1 "_s.arg(LASER)}), LASER);
    // Counts the three records of the loop; the record with the longer name is not among them.
    QCOMPARE(dao::consent_template_usage(LASER), 3);

    // Returns the name as stored, here the new one. The counts below show 3 records moved, none
    // left under the old name, and the other two records untouched.
    QCOMPARE(dao::update_consent_template(tid, {.name = u"光电治疗同意书"_s}), u"光电治疗同意书"_s);
    QCOMPARE(dao::consent_template_usage(u"光电治疗同意书"_s), 3);
    QCOMPARE(dao::consent_template_usage(LASER), 0);
    QCOMPARE(dao::consent_template_usage(SKIN), 1);
    QCOMPARE(dao::consent_template_usage(u"激光光电治疗知情同意书（旧版）"_s), 1);
    // The usage column of the list follows the new name too, and the template keeps first place.
    QCOMPARE(dao::list_consent_templates().first().integer(u"usage"_s), 3);
}

void TestConsents::update_keeps_absent_fields_and_refuses() {
    const qint64 tid = dao::get_consent_template_by_name(SKIN)->integer(u"id"_s);
    const QString content = dao::get_consent_template(tid)->text(u"content"_s);
    // Only the members named here are written. An empty remark counts as given and clears the
    // field, while name and content are left out and stay.
    dao::update_consent_template(tid, {.remark = u""_s, .is_active = false});
    const auto row = dao::get_consent_template(tid);
    QCOMPARE(row->text(u"name"_s), SKIN);
    QCOMPARE(row->text(u"content"_s), content);
    QCOMPARE(row->text(u"remark"_s), QString());
    QCOMPARE(row->integer(u"is_active"_s), 0);

    QCOMPARE(refusal_of([&] { dao::update_consent_template(tid, {.name = INJECTION}); }),
             u"模板「%1」已存在"_s.arg(INJECTION));
    QCOMPARE(refusal_of([&] { dao::update_consent_template(tid, {.name = u" "_s}); }),
             u"模板名称不能为空"_s);
    // No template has this id, so the call is refused rather than passing as an update of nothing.
    QCOMPARE(refusal_of([&] { dao::update_consent_template(9999, {.name = u"x"_s}); }),
             u"模板不存在"_s);
    // None of the refused updates may have changed the row.
    QCOMPARE(dao::get_consent_template(tid)->text(u"name"_s), SKIN);
}

void TestConsents::delete_refuses_used_and_renumbers() {
    const qint64 pid = dao::create_patient({{u"name"_s, u"张三"_s}});
    sign(pid, LASER, u"2024-05-01"_s);
    sign(pid, LASER, u"2024-05-02"_s);
    const qint64 laser = dao::get_consent_template_by_name(LASER)->integer(u"id"_s);
    const qint64 injection = dao::get_consent_template_by_name(INJECTION)->integer(u"id"_s);

    // The message gives the number of records that use the template, here the 2 signed above.
    QCOMPARE(refusal_of([&] { dao::delete_consent_template(laser); }),
             u"该模板已被 2 份同意书引用，建议改为「停用」"_s);
    QVERIFY(dao::get_consent_template(laser));

    // Without records the template may go. The remaining two had the numbers 1 and 3 and close up
    // to 1 and 2.
    QVERIFY(dao::delete_consent_template(injection));
    QCOMPARE(sort_orders(), (QList<qint64>{1, 2}));
    // A template that is already gone is reported by false, not by a refusal.
    QVERIFY(!dao::delete_consent_template(injection));

    // Forced: the records keep the name as text.
    QVERIFY(dao::delete_consent_template(laser, true));
    // Usage is counted from the records, so it is still 2 although the template no longer exists.
    QCOMPARE(dao::consent_template_usage(LASER), 2);
    QCOMPARE(sort_orders(), (QList<qint64>{1}));
}

void TestConsents::move_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("delta");
    QTest::addColumn<bool>("moved");
    QTest::addColumn<QList<int>>("order"); // positions of the original ids afterwards
    QTest::newRow("first up") << 0 << -1 << false << QList<int>{0, 1, 2};
    QTest::newRow("last down") << 2 << 1 << false << QList<int>{0, 1, 2};
    QTest::newRow("first down") << 0 << 1 << true << QList<int>{1, 0, 2};
    // The stopped template can be moved like the others and trades places with an active one.
    QTest::newRow("stopped one up") << 2 << -1 << true << QList<int>{0, 2, 1};
    // The move swaps the two templates and leaves the middle one alone: {2, 1, 0}. Shifting the
    // first one down past the others would give {1, 2, 0}.
    QTest::newRow("two places") << 0 << 2 << true << QList<int>{2, 1, 0};
}

void TestConsents::move() {
    QFETCH(int, index);
    QFETCH(int, delta);
    QFETCH(bool, moved);
    QFETCH(QList<int>, order);
    // Taken before anything changes, since the order column refers to positions in this list.
    const QList<qint64> before = order_ids();
    // Gaps left by hand must not survive a move.
    db::execute(u"UPDATE consent_templates SET sort_order = sort_order * 10"_s);
    dao::update_consent_template(before.at(2), {.is_active = false});

    QCOMPARE(dao::move_consent_template(before.at(index), delta), moved);
    QList<qint64> expected;
    for (int i : order)
        expected.append(before.at(i));
    QCOMPARE(order_ids(), expected);
    // Only a move that took place has to renumber, from 10, 20, 30 back to 1, 2, 3. After a move
    // that was turned down the numbers are not checked.
    if (moved)
        QCOMPARE(sort_orders(), (QList<qint64>{1, 2, 3}));
    QVERIFY(!dao::move_consent_template(9999, 1));
}

void TestConsents::restore_adds_only_missing() {
    // All three factory names are present, so there is nothing to add.
    QCOMPARE(dao::restore_consent_templates(), 0);
    const qint64 laser = dao::get_consent_template_by_name(LASER)->integer(u"id"_s);
    const qint64 skin = dao::get_consent_template_by_name(SKIN)->integer(u"id"_s);
    // Renaming takes the factory name away, so for the restore this template is missing just like
    // the deleted one. That makes 2 to add.
    dao::update_consent_template(laser,
                                 {.name = u"改名的激光同意书"_s, .content = u"改过的正文"_s});
    dao::delete_consent_template(skin);

    QCOMPARE(dao::restore_consent_templates(), 2);
    const QStringList names = dao::list_consent_template_names(true);
    // The renamed template keeps its place and its edited text; the two added ones follow at the
    // end in factory order.
    QCOMPARE(names, (QStringList{u"改名的激光同意书"_s, INJECTION, LASER, SKIN}));
    QCOMPARE(dao::get_consent_template(laser)->text(u"content"_s), u"改过的正文"_s);
    QCOMPARE(dao::get_consent_template_by_name(LASER)->text(u"content"_s),
             consent_defaults::DEFAULT_CONSENT_TEMPLATES().first().content);
    QCOMPARE(sort_orders(), (QList<qint64>{1, 2, 3, 4}));
}

void TestConsents::render_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<db::Row>("patient");
    QTest::addColumn<QString>("project");
    QTest::addColumn<QString>("expected");

    const db::Row full = row_of({{u"name"_s, u"王芳"_s},
                                 {u"gender"_s, u"女"_s},
                                 {u"age"_s, qint64(32)},
                                 {u"archive_no"_s, u"P20240506001"_s},
                                 {u"phone"_s, u"13800000000"_s}});
    // The %1 in the expected text stands for the organization name, which render fills in at run
    // time.
    QTest::newRow("all placeholders")
        << u"{name}{gender}{age}{archive_no}{phone}{project}{date}{org}{doctor}"_s << full
        << u"光子嫩肤"_s << u"王芳女32P2024050600113800000000光子嫩肤2024-05-06%1李医生"_s;
    // A null age leaves nothing, but an empty project prints a visible note that it is still to be
    // filled in.
    QTest::newRow("no age, no project") << u"{name}，{age}岁，{project}"_s
                                        << row_of({{u"name"_s, u"王芳"_s}, {u"age"_s, QVariant()}})
                                        << QString() << u"王芳，岁，（待填写）"_s;
    // Zero is treated like an unknown age and prints nothing, not "0".
    QTest::newRow("age zero") << u"[{age}]"_s << row_of({{u"age"_s, qint64(0)}}) << QString()
                              << u"[]"_s;
    // Keys that the row lacks become empty text and do not fail.
    QTest::newRow("missing keys") << u"{name}|{phone}|{gender}"_s << db::Row() << QString()
                                  << u"||"_s;
    // Only the exact form is replaced: an unknown name, spaces inside the braces or a missing end
    // leave the text as it is.
    QTest::newRow("unknown and spaced braces")
        << u"{unknown} { name } {name"_s << full << QString() << u"{unknown} { name } {name"_s;
    // The inner pair is the placeholder; the outer braces stay around the value.
    QTest::newRow("double braces") << u"{{name}}"_s << full << QString() << u"{王芳}"_s;
    // The patient's name itself looks like placeholders and must come out literally, while the
    // {date} of the template is still filled. Replacing one name after another over the whole text
    // would fill both.
    QTest::newRow("value never rescanned")
        << u"{name}/{date}"_s << row_of({{u"name"_s, u"{date}{project}"_s}}) << u"{doctor}"_s
        << u"{date}{project}/2024-05-06"_s;
    QTest::newRow("empty template") << QString() << full << QString() << QString();
}

void TestConsents::render() {
    QFETCH(QString, content);
    QFETCH(db::Row, patient);
    QFETCH(QString, project);
    QFETCH(QString, expected);
    // Read from the settings rather than written into the data, so the test does not depend on the
    // name they start with.
    const QString org = settings::org_name();
    // arg is called only where %1 occurs, because Qt warns about a text without a place marker.
    QCOMPARE(dao::render_consent_content(content, patient, {.project = project, .op = u"李医生"_s}),
             expected.contains(u"%1"_s) ? expected.arg(org) : expected);
}

QTEST_GUILESS_MAIN(TestConsents)
#include "test_consents.moc"
