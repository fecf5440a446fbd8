// The dictionary service against a fresh seeded database: the option cache, the factory
// fallback, the protections and their texts, ordering, factory restore, the consistency
// check and the staff-name lists.
#include "config.h"
#include "dao/dictionary.h"
#include "dao/refusal.h"
#include "db.h"
#include "test_support/refusal.h"
#include "test_support/temp_data.h"

#include <QHash>
#include <QTest>
#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;

using test_support::refusal_of;

namespace {

// Tests pass this to db::set_fixed_time() so that the stamps written afterwards are predictable.
// FIXED_TEXT is the same moment as the database stores it, so the two must change together.
const QDateTime FIXED{QDate(2024, 5, 6), QTime(9, 30, 0)};
const QString FIXED_TEXT = u"2024-05-06 09:30:00"_s;

// The text must match the stored value exactly, so after a rename the row is found under its new
// name only. Tests that rename a value fetch the id first.
qint64 id_of(const QString& category, const QString& value) {
    return db::scalar(u"SELECT id FROM dict_items WHERE category = ? AND value = ?"_s,
                      {category, value})
        .toLongLong();
}

// Values of a category straight from the table, in dictionary order.
QStringList stored_values(const QString& category) {
    // Deactivated values are included, and the cache is not involved, so this shows what a write
    // really left behind.
    QStringList values;
    for (const db::Row& row :
         db::query(u"SELECT value FROM dict_items WHERE category = ? ORDER BY sort_order, id"_s,
                   {category}))
        values.append(row.text(u"value"_s));
    return values;
}

// The order is the same as in stored_values(), so the entries at one index of the two lists belong
// to the same row.
QList<qint64> sort_orders(const QString& category) {
    QList<qint64> orders;
    for (const db::Row& row : db::query(
             u"SELECT sort_order FROM dict_items WHERE category = ? ORDER BY sort_order, id"_s,
             {category}))
        orders.append(row.integer(u"sort_order"_s));
    return orders;
}

// The row goes in without the patient service, so a test can store texts that are not in the
// dictionary, have stray blanks, or are null.
void add_patient(const QString& column, const QVariant& value) {
    db::insert(u"patients"_s, {{u"name"_s, u"测试患者"_s}, {column, value}});
}

// The refusal texts are compared character by character, including the line break, so a change of
// wording in the service has to be repeated here and in usage_refusal().
QString factory_refusal(const QString& value) {
    return u"「%1」是系统出厂选项，删除会影响历史档案检索与统计口径。\n如不再使用，请改为「停用」。"_s
        .arg(value);
}

QString usage_refusal(int count) {
    return u"该选项已被 %1 条业务数据使用（如患者档案或治疗记录），删除后历史数据仍保留原文但无法再被检索。\n建议改为「停用」，停用后不再出现在新建 / 编辑表单中。"_s
        .arg(count);
}

} // namespace

// Qt Test calls init() and cleanup() around every test function and every data row, so each run
// has a fresh database of its own. The tests can therefore delete factory values or fix the clock
// without preparing anything for the next one.
class TestDictionary : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // There are no sample patients, so usage counts start at zero and the patients a test adds
        // are the whole count.
        m_dir = std::make_unique<test_support::TempDataDir>(test_support::NO_SAMPLE_PATIENTS);
        // Several tests expect exact problem lists from the consistency check, so no announcement
        // may bring in dictionary values of its own.
        db::execute(u"DELETE FROM announcements"_s);
    }
    // Qt Test calls this after a failed test as well, so the old data folder is gone before init()
    // creates the next.
    void cleanup() { m_dir.reset(); }

    void cache_serves_copies_until_invalidated();
    void every_write_empties_both_cache_entries_data();
    void every_write_empties_both_cache_entries();
    void deactivated_category_falls_back_to_factory_values();
    void unknown_category_gives_empty_results();

    void add_option_strips_and_appends();
    void add_option_refusals_data();
    void add_option_refusals();
    void update_option_changes_only_what_is_given();
    void update_option_refusals();
    void rename_leaves_business_data_and_shows_as_orphan();

    void list_options_counts_each_value_exactly();
    void delete_option_protections();
    void restore_defaults_adds_only_missing_values();

    void move_option_swaps_neighbours();
    void move_option_renumbers_equal_positions_first();

    void dict_overview_counts_per_category();
    void dict_consistency_finds_orphans_and_inactive_used();
    void register_option_values_adds_each_new_value_once();
    void writes_join_a_transaction_of_the_caller();

    void staff_names_data();
    void staff_names();

private:
    // Owns the data folder of the running test and is null between tests.
    std::unique_ptr<test_support::TempDataDir> m_dir;
};

void TestDictionary::cache_serves_copies_until_invalidated() {
    const QString cat = u"visit_type"_s;
    // This list is deliberately not const: the next lines append to it and overwrite an element,
    // and neither change may reach the cached copy.
    QStringList first = dao::get_option_values(cat);
    QCOMPARE(first, config::VISIT_TYPES);
    first.append(u"篡改"_s);
    first[0] = u"篡改"_s;
    QCOMPARE(dao::get_option_values(cat), config::VISIT_TYPES);

    // A write that bypasses the service stays invisible until the cache is emptied, and
    // emptying another category does not touch this one.
    db::execute(u"UPDATE dict_items SET is_active = 0 WHERE category = ? AND value = ?"_s,
                {cat, u"复诊"_s});
    QCOMPARE(dao::get_option_values(cat), config::VISIT_TYPES);
    dao::invalidate_dict_cache(u"gender"_s);
    QCOMPARE(dao::get_option_values(cat), config::VISIT_TYPES);
    dao::invalidate_dict_cache(cat);
    // Both entries of the category are read again: the active list loses 复诊, while the full list
    // still has it.
    QCOMPARE(dao::get_option_values(cat), QStringList{u"初诊"_s});
    QCOMPARE(dao::get_option_values(cat, true), config::VISIT_TYPES);

    db::execute(u"DELETE FROM dict_items WHERE category = ? AND value = ?"_s, {cat, u"初诊"_s});
    // Without an argument, all categories are emptied. The full list then holds the one remaining
    // row, 复诊, although it is deactivated: a category with rows does not fall back to the factory
    // values.
    dao::invalidate_dict_cache();
    QCOMPARE(dao::get_option_values(cat, true), QStringList{u"复诊"_s});
}

void TestDictionary::every_write_empties_both_cache_entries_data() {
    QTest::addColumn<QString>("op");
    // The operation name serves both as the row's tag in the test output and as the value that
    // selects the branch in the test.
    for (const char* op : {"add", "rename", "deactivate", "delete", "move", "restore", "register"})
        QTest::newRow(op) << QString::fromLatin1(op);
}

void TestDictionary::every_write_empties_both_cache_entries() {
    QFETCH(QString, op);
    const QString cat = u"visit_type"_s;
    // The extra value is last in the order, is not a factory value and is used by nobody. It can
    // therefore be deleted without force and moved up by one.
    const qint64 custom = dao::add_option(cat, u"急诊"_s);
    if (op == u"restore"_s)
        db::execute(u"DELETE FROM dict_items WHERE category = ? AND value = ?"_s, {cat, u"初诊"_s});
    // The direct DELETE above bypasses the service, so the cache is emptied before the two reads
    // that fill the active and the full entry.
    dao::invalidate_dict_cache();
    const QStringList primed_active = dao::get_option_values(cat);
    const QStringList primed_all = dao::get_option_values(cat, true);

    if (op == u"add"_s)
        dao::add_option(cat, u"会诊"_s);
    else if (op == u"rename"_s)
        QVERIFY(dao::update_option(custom, {.value = u"会诊"_s}));
    else if (op == u"deactivate"_s)
        QVERIFY(dao::update_option(custom, {.is_active = false}));
    else if (op == u"delete"_s)
        QVERIFY(dao::delete_option(custom));
    else if (op == u"move"_s)
        QVERIFY(dao::move_option(custom, -1));
    else if (op == u"restore"_s)
        QCOMPARE(dao::restore_defaults(cat), 1);
    else if (op == u"register"_s)
        QCOMPARE(dao::register_option_values(cat, {u"会诊"_s}), 1);

    // These reads come straight after the write with no manual invalidation, so a stale entry
    // would still show its primed content.
    const QStringList active = dao::get_option_values(cat);
    const QStringList all = dao::get_option_values(cat, true);
    // One changed list is enough here, because some operations affect just one. Deactivating 急诊
    // removes it from the active list and leaves the full list as it was.
    QVERIFY(active != primed_active || all != primed_all);
    dao::invalidate_dict_cache();
    // The lists read before the manual invalidation must equal those read after it, which shows
    // that neither of the two entries was stale.
    QCOMPARE(active, dao::get_option_values(cat));
    QCOMPARE(all, dao::get_option_values(cat, true));
}

void TestDictionary::deactivated_category_falls_back_to_factory_values() {
    const QString cat = u"followup_status"_s;
    QCOMPARE(dao::default_followup_status(), u"待随访"_s);

    // The first active status in dictionary order is the default for new follow-ups.
    QVERIFY(dao::update_option(id_of(cat, u"待随访"_s), {.is_active = false}));
    // The deactivated 待随访 keeps its place in the order but is passed over, so the second status
    // becomes the default.
    QCOMPARE(dao::default_followup_status(), u"已完成"_s);
    const qint64 renamed = id_of(cat, u"已失联"_s);
    QVERIFY(dao::update_option(renamed, {.value = u"未接通"_s}));
    // The move swaps 未接通 with 已完成. The order is then 待随访 (inactive), 未接通, 已完成, 已取消, so the first
    // active value is 未接通.
    QVERIFY(dao::move_option(renamed, -1));
    QCOMPARE(dao::default_followup_status(), u"未接通"_s);

    // The rows are fetched once, before the loop, so deactivating them on the way does not shorten
    // the list being walked.
    for (const db::Row& row : dao::list_options(cat))
        QVERIFY(dao::update_option(row.integer(u"id"_s), {.is_active = false}));
    QVERIFY(dao::list_options(cat).isEmpty());
    QCOMPARE(dao::list_options(cat, true).size(), 4);
    // The fallback returns the factory texts, not the edited ones: 已失联 is back here, while the
    // full list below still shows the renamed 未接通.
    QCOMPARE(dao::get_option_values(cat), config::FOLLOWUP_STATUS);
    QCOMPARE(dao::get_option_values(cat, true),
             (QStringList{u"待随访"_s, u"未接通"_s, u"已完成"_s, u"已取消"_s}));
    QCOMPARE(dao::default_followup_status(), u"待随访"_s);

    // Without any row, both lists fall back.
    for (const db::Row& row : dao::list_options(cat, true))
        QVERIFY(dao::delete_option(row.integer(u"id"_s), true));
    // With the last row gone, the full list also returns the factory values. The deletions above
    // pass true because factory values are otherwise refused.
    QCOMPARE(dao::get_option_values(cat, true), config::FOLLOWUP_STATUS);
}

void TestDictionary::unknown_category_gives_empty_results() {
    const QString cat = u"no_such_category"_s;
    QVERIFY(dao::get_option_values(cat).isEmpty());
    QVERIFY(dao::get_option_values(cat, true).isEmpty());
    QVERIFY(dao::list_options(cat, true).isEmpty());
    QCOMPARE(dao::option_usage(cat, u"男"_s), 0);
    QCOMPARE(dao::restore_defaults(cat), 0);
    // An unknown category is not created on the fly. The call reports zero additions instead of
    // refusing, and the count below confirms that no row was written.
    QCOMPARE(dao::register_option_values(cat, {u"甲"_s, u"乙"_s}), 0);
    QVERIFY(!dao::option_exists(cat, u"男"_s));
    QCOMPARE(db::scalar(u"SELECT COUNT(*) FROM dict_items WHERE category = ?"_s, {cat}).toInt(), 0);
}

void TestDictionary::add_option_strips_and_appends() {
    db::set_fixed_time(FIXED);
    const QString cat = u"department"_s;
    // The text has ordinary blanks in front and an ideographic space behind; both must be gone
    // from the stored value.
    const qint64 id = dao::add_option(cat, u"  医美科\u3000"_s, u"二号门店"_s);
    const auto row = db::query_one(u"SELECT * FROM dict_items WHERE id = ?"_s, {id});
    QVERIFY(row);
    QCOMPARE(row->text(u"value"_s), u"医美科"_s);
    // The category starts with a single factory value at position 1, so the new one gets 2.
    QCOMPARE(row->integer(u"sort_order"_s), 2);
    QCOMPARE(row->integer(u"is_active"_s), 1);
    QCOMPARE(row->text(u"remark"_s), u"二号门店"_s);
    QCOMPARE(row->text(u"created_at"_s), FIXED_TEXT);
    QCOMPARE(row->text(u"updated_at"_s), FIXED_TEXT);
    // The lookup strips its argument in the same way and returns the id of the match.
    QCOMPARE(dao::option_exists(cat, u" 医美科 "_s).value_or(0), id);
    // The third argument leaves one row out of the search, so a row does not count as a duplicate
    // of itself.
    QVERIFY(!dao::option_exists(cat, u"医美科"_s, id));

    // The next position follows the highest one, not the row count.
    db::execute(u"UPDATE dict_items SET sort_order = 9 WHERE id = ?"_s, {id});
    // The highest position is 9 with two rows present, so the result must be 10; counting rows
    // would give 3.
    const qint64 next = dao::add_option(cat, u"激光科"_s);
    QCOMPARE(db::scalar(u"SELECT sort_order FROM dict_items WHERE id = ?"_s, {next}).toInt(), 10);

    // An emptied category starts again at 1.
    db::execute(u"DELETE FROM dict_items WHERE category = ?"_s, {cat});
    const qint64 only = dao::add_option(cat, u"皮肤科"_s);
    QCOMPARE(db::scalar(u"SELECT sort_order FROM dict_items WHERE id = ?"_s, {only}).toInt(), 1);
}

void TestDictionary::add_option_refusals_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    const QString empty = u"选项内容不能为空"_s;
    QTest::newRow("empty") << QString() << empty;
    QTest::newRow("blanks") << u"  \t "_s << empty;
    QTest::newRow("ideographic space") << u"\u3000"_s << empty;
    QTest::newRow("exact duplicate") << u"抖音"_s << u"选项「抖音」已存在"_s;
    QTest::newRow("duplicate with blanks") << u" 抖音  "_s << u"选项「抖音」已存在"_s;
    // This row depends on the test deactivating 其他 beforehand. A value hidden from the forms still
    // occupies its name.
    QTest::newRow("duplicate of deactivated") << u"其他"_s << u"选项「其他」已存在"_s;
}

void TestDictionary::add_option_refusals() {
    QFETCH(QString, value);
    QFETCH(QString, message);
    const QString cat = u"source_channel"_s;
    QVERIFY(dao::update_option(id_of(cat, u"其他"_s), {.is_active = false}));
    const QStringList before = stored_values(cat);
    // refusal_of() runs the call and hands back the text of the refusal, so the message itself is
    // compared.
    QCOMPARE(refusal_of([&] { dao::add_option(cat, value); }), message);
    QCOMPARE(stored_values(cat), before);
}

void TestDictionary::update_option_changes_only_what_is_given() {
    const QString cat = u"skin_type"_s;
    const qint64 id = id_of(cat, u"油性"_s);
    // The remark is set before the clock is fixed, so the checks can tell a remark that was kept
    // from one that was lost, and a new stamp from the old one.
    db::execute(u"UPDATE dict_items SET remark = ? WHERE id = ?"_s, {u"原备注"_s, id});
    db::set_fixed_time(FIXED);

    // Fields not named in the initialiser stay unset and leave their columns alone, so the remark
    // and the active flag must survive this call.
    QVERIFY(dao::update_option(id, {.value = u"  油性皮肤 "_s}));
    auto row = db::query_one(u"SELECT * FROM dict_items WHERE id = ?"_s, {id});
    QCOMPARE(row->text(u"value"_s), u"油性皮肤"_s);
    QCOMPARE(row->text(u"remark"_s), u"原备注"_s);
    QCOMPARE(row->integer(u"is_active"_s), 1);
    QCOMPARE(row->text(u"updated_at"_s), FIXED_TEXT);

    // Two fields change in one call and the value is left out. Designated initialisers have to
    // follow the order in which the members are declared.
    QVERIFY(dao::update_option(id, {.remark = u"新备注"_s, .is_active = false}));
    row = db::query_one(u"SELECT * FROM dict_items WHERE id = ?"_s, {id});
    QCOMPARE(row->text(u"value"_s), u"油性皮肤"_s);
    QCOMPARE(row->text(u"remark"_s), u"新备注"_s);
    QCOMPARE(row->integer(u"is_active"_s), 0);

    // Saving a row under its own value is not a duplicate.
    QVERIFY(dao::update_option(id, {.value = u"油性皮肤"_s, .is_active = true}));
    QCOMPARE(db::scalar(u"SELECT is_active FROM dict_items WHERE id = ?"_s, {id}).toInt(), 1);

    // An unknown id is reported as false, not as a refusal.
    QVERIFY(!dao::update_option(999999, {.value = u"任意"_s}));
}

void TestDictionary::update_option_refusals() {
    const QString cat = u"skin_type"_s;
    const qint64 id = id_of(cat, u"干性"_s);
    // The first refusal below is about this value, which shows that deactivated values are part of
    // the duplicate check.
    QVERIFY(dao::update_option(id_of(cat, u"敏感性"_s), {.is_active = false}));
    const QStringList before = stored_values(cat);

    QCOMPARE(refusal_of([&] { dao::update_option(id, {.value = u"敏感性"_s}); }),
             u"选项「敏感性」已存在"_s);
    // The text is stripped before it is compared, so the blanks around 中性 do not get it past the
    // check.
    QCOMPARE(refusal_of([&] { dao::update_option(id, {.value = u" 中性 "_s}); }),
             u"选项「中性」已存在"_s);
    QCOMPARE(refusal_of([&] { dao::update_option(id, {.value = u"   "_s}); }),
             u"选项内容不能为空"_s);
    QCOMPARE(stored_values(cat), before);

    // The same text in another category is no conflict.
    QVERIFY(dao::update_option(id, {.value = u"男"_s}));
    // The row keeps its position when renamed: 干性 was first in the category, so 男 is now.
    QCOMPARE(stored_values(cat).first(), u"男"_s);
}

void TestDictionary::rename_leaves_business_data_and_shows_as_orphan() {
    const QString cat = u"source_channel"_s;
    for (int i = 0; i < 3; ++i)
        add_patient(u"source_channel"_s, u"小红书"_s);
    QCOMPARE(dao::option_usage(cat, u"小红书"_s), 3);
    QVERIFY(dao::dict_consistency().isEmpty());

    // The rename changes the dictionary row and nothing else. The three patients keep the old
    // text, so the new name has no users.
    QVERIFY(dao::update_option(id_of(cat, u"小红书"_s), {.value = u"小红书种草"_s}));
    QCOMPARE(db::scalar(u"SELECT COUNT(*) FROM patients WHERE source_channel = ?"_s, {u"小红书"_s})
                 .toInt(),
             3);
    QCOMPARE(dao::option_usage(cat, u"小红书种草"_s), 0);

    const QList<dao::DictProblem> problems = dao::dict_consistency();
    QCOMPARE(problems.size(), 1);
    QCOMPARE(problems[0].key, cat);
    // No dictionary row carries 小红书 any more, so the text the patients still hold is reported as
    // an orphan with its count of 3.
    QCOMPARE(problems[0].orphans.size(), 1);
    QCOMPARE(problems[0].orphans[0].value, u"小红书"_s);
    QCOMPARE(problems[0].orphans[0].count, 3);
}

void TestDictionary::list_options_counts_each_value_exactly() {
    const QString cat = u"source_channel"_s;
    // Values that LIKE or a trimmed compare would mix up with each other.
    for (const QString& v : {u"50%_优惠"_s, u"50x_优惠"_s, u"它's"_s})
        dao::add_option(cat, v);
    // Seven patients: two with 50%_优惠, one with 它's, one with the same text behind a blank, one
    // with 美团, one with a text outside the dictionary and one without a value.
    for (const QVariant& v :
         {QVariant(u"50%_优惠"_s), QVariant(u"50%_优惠"_s), QVariant(u"它's"_s),
          QVariant(u" 它's"_s), QVariant(u"美团"_s), QVariant(u"不在字典"_s), QVariant()})
        add_patient(u"source_channel"_s, v);
    const qint64 inactive = id_of(cat, u"美团"_s);
    dao::update_option(inactive, {.is_active = false});

    const db::Rows rows = dao::list_options(cat, true);
    // There is one row per dictionary value. The unknown text and the null value among the
    // patients add none.
    QCOMPARE(rows.size(), stored_values(cat).size());
    QHash<QString, qint64> usage;
    for (const db::Row& row : rows) {
        // The counts of the whole list and of a single value are obtained by two different calls
        // and must agree for every row.
        QCOMPARE(row.integer(u"usage"_s), dao::option_usage(cat, row.text(u"value"_s)));
        usage.insert(row.text(u"value"_s), row.integer(u"usage"_s));
    }
    QCOMPARE(usage.value(u"50%_优惠"_s), 2);
    QCOMPARE(usage.value(u"50x_优惠"_s), 0);
    // The count is 1 and not 2, because the patient text with a leading blank is a different
    // value. The apostrophe must not disturb the query either.
    QCOMPARE(usage.value(u"它's"_s), 1);
    // A deactivated value keeps its usage count.
    QCOMPARE(usage.value(u"美团"_s), 1);
}

void TestDictionary::delete_option_protections() {
    const QString cat = u"source_channel"_s;
    // Three cases are set up: a factory value nobody uses, an added value used by two patients,
    // and an added value without users.
    const qint64 factory = id_of(cat, u"美团"_s);
    const qint64 used = dao::add_option(cat, u"朋友推荐"_s);
    const qint64 unused = dao::add_option(cat, u"路过"_s);
    add_patient(u"source_channel"_s, u"朋友推荐"_s);
    add_patient(u"source_channel"_s, u"朋友推荐"_s);

    // Factory values are protected even when nobody uses them; used values by their count.
    QCOMPARE(dao::option_usage(cat, u"美团"_s), 0);
    QCOMPARE(refusal_of([&] { dao::delete_option(factory); }), factory_refusal(u"美团"_s));
    QCOMPARE(refusal_of([&] { dao::delete_option(used); }), usage_refusal(2));
    QVERIFY(dao::option_exists(cat, u"美团"_s));
    QVERIFY(dao::option_exists(cat, u"朋友推荐"_s));

    // list_options reports the same count the refusal is based on.
    for (const db::Row& row : dao::list_options(cat))
        if (row.integer(u"id"_s) == used)
            QCOMPARE(row.integer(u"usage"_s), 2);

    QVERIFY(dao::delete_option(unused));
    // Passing true overrides the usage protection. The two patients keep their text, as after a
    // rename.
    QVERIFY(dao::delete_option(used, true));
    QCOMPARE(
        db::scalar(u"SELECT COUNT(*) FROM patients WHERE source_channel = ?"_s, {u"朋友推荐"_s})
            .toInt(),
        2);
    QVERIFY(dao::delete_option(factory, true));
    QVERIFY(!dao::option_exists(cat, u"美团"_s));
    // A second deletion returns false, although the value was a factory one: with the row gone
    // there is nothing left to protect.
    QVERIFY(!dao::delete_option(factory));
    QVERIFY(!dao::get_option_values(cat).contains(u"美团"_s));

    // Restoring puts it back at the end, marked as restored.
    db::set_fixed_time(FIXED);
    QCOMPARE(dao::restore_defaults(cat), 1);
    QCOMPARE(stored_values(cat).last(), u"美团"_s);
    const auto row =
        db::query_one(u"SELECT * FROM dict_items WHERE id = ?"_s, {id_of(cat, u"美团"_s)});
    QCOMPARE(row->text(u"remark"_s), u"恢复出厂默认"_s);
    QCOMPARE(row->integer(u"is_active"_s), 1);
    QCOMPARE(row->text(u"created_at"_s), FIXED_TEXT);
    // The two added options are gone, so the highest remaining position is that of the last
    // factory value and the restored row gets the next. Counting rows would give one less, because
    // 美团 left a gap.
    QCOMPARE(row->integer(u"sort_order"_s), config::SOURCE_CHANNELS.size() + 1);
}

void TestDictionary::restore_defaults_adds_only_missing_values() {
    const QString cat = u"media_category"_s; // 术前 术中 术后 复诊 检测报告
    QVERIFY(dao::update_option(id_of(cat, u"术中"_s), {.is_active = false}));
    // After the rename no row is called 复诊, so the factory value counts as missing. The
    // deactivated 术中 still has its row and does not.
    QVERIFY(dao::update_option(id_of(cat, u"复诊"_s), {.value = u"复诊对比"_s}));
    QVERIFY(dao::delete_option(id_of(cat, u"检测报告"_s), true));
    dao::add_option(cat, u"术后一月"_s, u"自定义"_s);
    // The snapshot is taken after the edits, so it holds the state that restoring has to leave
    // alone.
    const db::Rows before = db::query(u"SELECT * FROM dict_items WHERE category = ?"_s, {cat});

    QCOMPARE(dao::restore_defaults(cat), 2);
    // The restored values follow the custom 术后一月, in factory order between themselves, and do not
    // return to their old places.
    QCOMPARE(stored_values(cat), (QStringList{u"术前"_s, u"术中"_s, u"术后"_s, u"复诊对比"_s,
                                              u"术后一月"_s, u"复诊"_s, u"检测报告"_s}));
    // The rows that were there are untouched: still deactivated, still renamed, same stamps.
    for (const db::Row& old : before) {
        const auto now =
            db::query_one(u"SELECT * FROM dict_items WHERE id = ?"_s, {old.integer(u"id"_s)});
        QVERIFY(now);
        QCOMPARE(now->values(), old.values());
    }
    QVERIFY(!dao::get_option_values(cat).contains(u"术中"_s));
    // Everything is present now, so a second run adds nothing.
    QCOMPARE(dao::restore_defaults(cat), 0);
}

void TestDictionary::move_option_swaps_neighbours() {
    const QString cat = u"media_type"_s; // 照片 报告
    dao::add_option(cat, u"视频"_s);
    const qint64 photo = id_of(cat, u"照片"_s);
    const qint64 report = id_of(cat, u"报告"_s);
    const qint64 video = id_of(cat, u"视频"_s);
    // The original stamp is kept so that the end of the test can show that moving a value does not
    // count as editing it.
    const QString stamp =
        db::scalar(u"SELECT updated_at FROM dict_items WHERE id = ?"_s, {photo}).toString();
    db::set_fixed_time(FIXED);

    // The first value cannot go up, the last cannot go down and an unknown id has no place at all.
    // All three give false and leave the order alone.
    QVERIFY(!dao::move_option(photo, -1));
    QVERIFY(!dao::move_option(video, +1));
    QVERIFY(!dao::move_option(999999, -1));
    QCOMPARE(stored_values(cat), (QStringList{u"照片"_s, u"报告"_s, u"视频"_s}));

    // A deactivated first value is still a neighbour.
    QVERIFY(dao::update_option(photo, {.is_active = false}));
    // Deactivating the row has just set a new stamp, so the original is put back before the moves.
    db::execute(u"UPDATE dict_items SET updated_at = ? WHERE id = ?"_s, {stamp, photo});
    QVERIFY(dao::move_option(report, -1));
    QCOMPARE(stored_values(cat), (QStringList{u"报告"_s, u"照片"_s, u"视频"_s}));
    // The move swapped the row with a neighbour that the active list does not show, so in this
    // list nothing seems to have moved.
    QCOMPARE(dao::get_option_values(cat), (QStringList{u"报告"_s, u"视频"_s}));
    QVERIFY(dao::move_option(report, +1));
    // Two steps down lead from 报告, 照片, 视频 over 照片, 报告, 视频 to 照片, 视频, 报告.
    QVERIFY(dao::move_option(report, +1));
    QCOMPARE(stored_values(cat), (QStringList{u"照片"_s, u"视频"_s, u"报告"_s}));
    QCOMPARE(sort_orders(cat), (QList<qint64>{1, 2, 3}));
    QCOMPARE(db::scalar(u"SELECT updated_at FROM dict_items WHERE id = ?"_s, {photo}).toString(),
             stamp);
}

void TestDictionary::move_option_renumbers_equal_positions_first() {
    const QString cat = u"followup_method"_s; // 电话 微信 短信 到店复查, ids ascending
    // Swapping two equal positions would change nothing, so the service has to number the rows
    // before it can move one.
    db::execute(u"UPDATE dict_items SET sort_order = 5 WHERE category = ?"_s, {cat});
    db::execute(u"UPDATE dict_items SET sort_order = 2 WHERE category = ? AND value = ?"_s,
                {cat, u"到店复查"_s});
    // Order by (sort_order, id) is now 到店复查, 电话, 微信, 短信.
    QVERIFY(dao::move_option(id_of(cat, u"短信"_s), -1));
    // Numbering gives 到店复查 1, 电话 2, 微信 3 and 短信 4; the move then swaps the last two, so 短信 gets 3
    // and 微信 gets 4.
    QCOMPARE(stored_values(cat), (QStringList{u"到店复查"_s, u"电话"_s, u"短信"_s, u"微信"_s}));
    QCOMPARE(sort_orders(cat), (QList<qint64>{1, 2, 3, 4}));
}

void TestDictionary::dict_overview_counts_per_category() {
    // Of the three factory values one is deactivated and one custom value is added, which gives a
    // total of 4 with 3 active.
    QVERIFY(dao::update_option(id_of(u"gender"_s, u"未知"_s), {.is_active = false}));
    dao::add_option(u"gender"_s, u"其他"_s);
    // A category without rows must still be listed with zero counts, because the overview follows
    // the configured categories and not the table.
    db::execute(u"DELETE FROM dict_items WHERE category = ?"_s, {u"department"_s});

    const QList<dao::DictOverviewEntry> entries = dao::dict_overview();
    QCOMPARE(entries.size(), config::DICT_CATEGORIES.size());
    qint64 total = 0;
    for (int i = 0; i < entries.size(); ++i) {
        const dao::DictOverviewEntry& e = entries[i];
        // The entries must come in the configured order, which is what allows the comparison by
        // index.
        const config::DictMeta& meta = config::DICT_CATEGORIES[i];
        QCOMPARE(e.key, meta.key);
        QCOMPARE(e.name, meta.name);
        QCOMPARE(e.group, meta.group);
        QCOMPARE(e.hint, meta.hint);
        // The defaults are the factory list, whatever was edited in the table.
        QCOMPARE(e.defaults, meta.defaults);
        total += e.total;
        if (e.key == u"gender"_s) {
            QCOMPARE(e.total, 4);
            QCOMPARE(e.active, 3);
        } else if (e.key == u"department"_s) {
            QCOMPARE(e.total, 0);
            QCOMPARE(e.active, 0);
        } else {
            QCOMPARE(e.total, meta.defaults.size());
            QCOMPARE(e.active, meta.defaults.size());
        }
        if (e.key == u"source_channel"_s)
            QCOMPARE(e.location, u"患者档案 · 来源渠道"_s);
        if (e.key == u"payment_channel"_s)
            QCOMPARE(e.location, u"储值流水 · 收款渠道"_s);
    }
    // The factory lists hold 259 values together, one was added to gender and the single one of
    // department was deleted. The number has to follow any change to the factory lists.
    QCOMPARE(total, 259 + 1 - 1);
}

void TestDictionary::dict_consistency_finds_orphans_and_inactive_used() {
    // A deactivated value that a patient still uses is listed separately from the orphans, because
    // its dictionary row exists.
    QVERIFY(dao::update_option(id_of(u"source_channel"_s, u"抖音"_s), {.is_active = false}));
    add_patient(u"source_channel"_s, u"美团"_s); // known and active: no problem
    add_patient(u"source_channel"_s, u"抖音"_s);
    for (int i = 0; i < 3; ++i)
        add_patient(u"source_channel"_s, u"地推"_s);
    add_patient(u"source_channel"_s, u"乙渠道"_s); // as often as " 美团": ties in text order
    add_patient(u"source_channel"_s, u" 美团"_s);  // differs by a blank only
    add_patient(u"source_channel"_s, u" 美团"_s);
    add_patient(u"source_channel"_s, u"乙渠道"_s);
    // Patients with an empty text or no value at all have made no choice, so neither may appear as
    // an orphan.
    add_patient(u"source_channel"_s, u""_s);
    add_patient(u"source_channel"_s, QVariant());
    add_patient(u"skin_type"_s, u"油性"_s);

    // A balance log needs a patient to belong to; any of those just added will do.
    const qint64 patient = db::scalar(u"SELECT MIN(id) FROM patients"_s).toLongLong();
    db::insert(u"balance_logs"_s, {{u"patient_id"_s, patient},
                                   {u"kind"_s, config::BALANCE_RECHARGE},
                                   {u"method"_s, u"数字人民币"_s}});

    const QList<dao::DictProblem> problems = dao::dict_consistency();
    QCOMPARE(problems.size(), 2);
    // Factory order: source_channel comes before payment_channel.
    const dao::DictProblem& source = problems[0];
    QCOMPARE(source.key, u"source_channel"_s);
    QCOMPARE(source.name, u"来源渠道"_s);
    QCOMPARE(source.location, u"患者档案 · 来源渠道"_s);
    QCOMPARE(source.table, u"patients"_s);
    QCOMPARE(source.column, u"source_channel"_s);
    // Orphans are sorted by falling count and then by text: 地推 with 3 comes first, then the two
    // with 2. The blank in front of 美团 sorts before 乙.
    QCOMPARE(source.orphans.size(), 3);
    QCOMPARE(source.orphans[0].value, u"地推"_s);
    QCOMPARE(source.orphans[0].count, 3);
    QCOMPARE(source.orphans[1].value, u" 美团"_s);
    QCOMPARE(source.orphans[1].count, 2);
    QCOMPARE(source.orphans[2].value, u"乙渠道"_s);
    QCOMPARE(source.orphans[2].count, 2);
    QCOMPARE(source.inactive_used.size(), 1);
    QCOMPARE(source.inactive_used[0].value, u"抖音"_s);
    QCOMPARE(source.inactive_used[0].count, 1);

    const dao::DictProblem& payment = problems[1];
    QCOMPARE(payment.key, u"payment_channel"_s);
    QCOMPARE(payment.table, u"balance_logs"_s);
    // The column is not named after the category, so the check has to look up where each category
    // is stored.
    QCOMPARE(payment.column, u"method"_s);
    QCOMPARE(payment.orphans.size(), 1);
    QCOMPARE(payment.orphans[0].value, u"数字人民币"_s);
    QVERIFY(payment.inactive_used.isEmpty());
}

void TestDictionary::register_option_values_adds_each_new_value_once() {
    const QString cat = u"source_channel"_s;
    const int before = stored_values(cat).size();
    // Of seven entries, three are 地推 once stripped, 美团 exists already, and the blank and null ones
    // are skipped. That leaves 地推 and 异业合作.
    const int added = dao::register_option_values(
        cat, {u"地推"_s, u" 地推 "_s, u"美团"_s, u"  "_s, QString(), u"异业合作"_s, u"地推"_s});
    QCOMPARE(added, 2);
    const QStringList values = stored_values(cat);
    QCOMPARE(values.size(), before + 2);
    QCOMPARE(values.mid(before), (QStringList{u"地推"_s, u"异业合作"_s}));
    const auto row =
        db::query_one(u"SELECT * FROM dict_items WHERE id = ?"_s, {id_of(cat, u"地推"_s)});
    QCOMPARE(row->text(u"remark"_s), u"由数据一致性检查自动补录"_s);
    QCOMPARE(row->integer(u"is_active"_s), 1);
    // The factory positions run from 1 without gaps, so the first new row gets the number of rows
    // plus one.
    QCOMPARE(row->integer(u"sort_order"_s), before + 1);
    QVERIFY(dao::get_option_values(cat).contains(u"异业合作"_s));

    // The third argument replaces the standard remark of the consistency check.
    QCOMPARE(dao::register_option_values(cat, {u"路演"_s}, u"演示数据"_s), 1);
    QCOMPARE(db::scalar(u"SELECT remark FROM dict_items WHERE id = ?"_s, {id_of(cat, u"路演"_s)})
                 .toString(),
             u"演示数据"_s);
}

void TestDictionary::writes_join_a_transaction_of_the_caller() {
    const QString cat = u"announce_channel"_s;
    {
        db::Transaction outer;
        // The service calls write inside the caller's open transaction and must not commit on
        // their own, or the rollback at the end of this block could not undo them.
        QCOMPARE(dao::register_option_values(cat, {u"抖音直播"_s, u"社群"_s}), 2);
        QCOMPARE(dao::restore_defaults(cat), 0);
        QVERIFY(dao::move_option(id_of(cat, u"社群"_s), -1));
        // Dropped without commit: everything above goes with it.
    }
    // The table is read directly, so this is about the stored rows and not about what the cache
    // holds after the rollback.
    QCOMPARE(stored_values(cat), config::ANNOUNCE_CHANNELS);
    {
        db::Transaction outer;
        // The result of 1 confirms the rollback as well: had 社群 survived the first block, it would
        // be a known value and the result would be 0.
        QCOMPARE(dao::register_option_values(cat, {u"社群"_s}), 1);
        outer.commit();
    }
    QCOMPARE(stored_values(cat).last(), u"社群"_s);
}

void TestDictionary::staff_names_data() {
    QTest::addColumn<QStringList>("roles");
    QTest::addColumn<QStringList>("names");
    // Accounts in id order (see staff_names()): 陈前台 reception, 李主任 admin, 周护士 nurse,
    // 王医生 doctor (stored with blanks), 林医生 doctor, 赵护士 nurse (disabled), 周护士 again
    // as readonly, a blank name (doctor), 孙访客 readonly.
    QTest::newRow("all roles") << QStringList()
                               << QStringList{u"王医生"_s, u"林医生"_s, u"周护士"_s,
                                              u"陈前台"_s, u"李主任"_s, u"孙访客"_s};
    // 王医生 appears without the blanks it was stored with, and the doctor account with a blank name
    // is left out.
    QTest::newRow("doctors") << QStringList{u"doctor"_s} << QStringList{u"王医生"_s, u"林医生"_s};
    // The order of the requested roles does not matter: doctors come before nurses although nurse
    // is named first.
    QTest::newRow("nurse and doctor") << QStringList{u"nurse"_s, u"doctor"_s}
                                      << QStringList{u"王医生"_s, u"林医生"_s, u"周护士"_s};
    // 周护士 is found here through the readonly account. In the row for all roles the name appears
    // once, at its place among the nurses.
    QTest::newRow("other roles by id") << QStringList{u"readonly"_s, u"admin"_s}
                                       << QStringList{u"李主任"_s, u"周护士"_s, u"孙访客"_s};
    // The one account with this role is disabled, so the list is empty.
    QTest::newRow("only disabled") << QStringList{u"nobody"_s} << QStringList();
}

void TestDictionary::staff_names() {
    QFETCH(QStringList, roles);
    QFETCH(QStringList, names);
    // The seeded accounts would otherwise show up in the lists.
    db::execute(u"DELETE FROM users"_s);
    struct Account {
        const char16_t* real_name;
        const char16_t* role;
        int active;
    };
    // The accounts are inserted one by one in this order, so their ids rise with it. The expected
    // lists rely on that wherever names of equal rank are sorted by id.
    const QList<Account> accounts = {
        {u"陈前台", u"reception", 1}, {u"李主任", u"admin", 1},  {u"周护士", u"nurse", 1},
        {u" 王医生 ", u"doctor", 1},  {u"林医生", u"doctor", 1}, {u"赵护士", u"nurse", 0},
        {u"周护士", u"readonly", 1},  {u"  ", u"doctor", 1},     {u"孙访客", u"readonly", 1},
        {u"钱停用", u"nobody", 0},
    };
    int n = 0;
    for (const Account& a : accounts)
        db::insert(u"users"_s, {{u"username"_s, u"user%1"_s.arg(++n)},
                                {u"password_hash"_s, QString(64, u'0')},
                                {u"salt"_s, QString(16, u'0')},
                                {u"real_name"_s, QString::fromUtf16(a.real_name)},
                                {u"role"_s, QString::fromUtf16(a.role)},
                                {u"is_active"_s, a.active}});
    QCOMPARE(dao::staff_names(roles), names);
}

// Nothing here draws or opens a window, so the tests run with a core application and need no
// display.
QTEST_GUILESS_MAIN(TestDictionary)
#include "test_dictionary.moc"
