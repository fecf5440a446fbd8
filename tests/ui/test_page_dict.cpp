// The dictionary page headless: the catalogue with its counts, the working area, every action
// with its questions, refusals and audit records, the consistency check with the registration
// of orphan values, the export read back with openpyxl, and opening it from the main window.
#include "auth.h"
#include "config.h"
#include "dao/dictionary.h"
#include "db.h"
#include "test_support/read_back.h"
#include "test_support/temp_data.h"
#include "test_support/ui_support.h"
#include "ui/kit/seams.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/pages/page_dict.h"
#include "ui/shell/page_window.h"

#include "shell_fixture.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using widgets::FormDialog;
namespace mt = ui::msg::testing;

namespace {

// The category most tests work on. Its values are what patients.source_channel holds, so
// add_patient() can create uses of them.
const QString SOURCE = u"source_channel"_s;

// A direct insert, not checked against the dictionary. Each call adds one use of `source`, whether
// or not the value is registered, active or later renamed.
void add_patient(const QString& source) {
    db::insert(u"patients"_s, {{u"name"_s, u"测试患者"_s}, {u"source_channel"_s, source}});
}

// Oldest first, so last() is the record of the latest action, and the size tells whether a refused
// action left a record.
db::Rows audits(const QString& action) {
    return db::query(u"SELECT * FROM audit_logs WHERE action = ? ORDER BY id"_s, {action});
}

// A null result converts to 0, so a value that does not exist yields 0 and not an error.
qint64 id_of(const QString& category, const QString& value) {
    return db::scalar(u"SELECT id FROM dict_items WHERE category = ? AND value = ?"_s,
                      {category, value})
        .toLongLong();
}

// Reads the table itself: deactivated values are included and no cache is involved.
// dao::get_option_values() differs in both respects, and several tests compare the two.
QStringList stored_values(const QString& category) {
    QStringList values;
    for (const db::Row& row :
         db::query(u"SELECT value FROM dict_items WHERE category = ? ORDER BY sort_order, id"_s,
                   {category}))
        values << row.text(u"value"_s);
    return values;
}

// QVERIFY2 returns from the function it stands in. With a missing button that is this helper, so
// the failure is recorded while the calling test runs on.
void click(QWidget& page, const QString& name) {
    auto* button = page.findChild<QPushButton*>(name);
    QVERIFY2(button, qPrintable(name));
    button->click();
}

// Selects the table row showing `value`.
bool select_value(ui::DictPage& page, const QString& value) {
    // The index in current_rows() is also the table's row number. Callers wrap this in QVERIFY,
    // because an action without a selection would just ask for one. The page drops the selection
    // when it refreshes, so it is needed again before each action.
    const db::Rows& rows = page.table()->current_rows();
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i).text(u"value"_s) == value) {
            page.table()->select_row(i);
            return true;
        }
    return false;
}

// Walks groups and categories alike and finds the node by the key in its user role. The caller
// gets the text with its indentation and count, or a null string if no node has the key.
QString node_text(const ui::DictPage& page, const QString& key) {
    for (QTreeWidgetItemIterator it(page.catalogue()); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toString() == key)
            return (*it)->text(0);
    return {};
}

QStringList shown_titles() {
    QStringList titles;
    for (const mt::Shown& s : mt::shown())
        titles << s.title;
    return titles;
}

} // namespace

class TestPageDict : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void catalogue_and_working_area();
    void used_values_are_red_with_their_count();
    void add_value_data();
    void add_value();
    void edit_questions_and_audit();
    void deactivating_every_value_falls_back_to_factory();
    void move_at_the_ends();
    void delete_questions();
    void restore_after_forced_delete();
    void consistency_check_registers_orphans();
    void consistency_check_without_orphans();
    void export_every_value();
    void opens_from_the_main_window();

private:
    // An empty category means no argument at all, which is different from one the dictionary does
    // not know.
    std::unique_ptr<ui::DictPage> make_page(const QString& category = SOURCE);
    std::unique_ptr<test_support::TempDataDir> m_data;
};

// QTest runs this before each test function and each data row, so every case starts from its own
// new database and may change factory values freely.
void TestPageDict::init() {
    // Without the sample patients the use counts begin at zero, so "3" in a test means the three
    // rows it added itself.
    m_data = std::make_unique<test_support::TempDataDir>(test_support::NO_SAMPLE_PATIENTS);
    test_support::set_now(u"2024-03-15 10:00:00"_s);
    // The session is shared by the tests in this process. It is cleared first and then logged in
    // against the data directory just created, so the order of these lines matters.
    auth::session().logout();
    QVERIFY(auth::session().login(u"admin"_s, u"admin123"_s).first);
    // From here on message boxes and forms are answered by the test. A real modal box would wait
    // for a user and hang the run.
    ui::script_all_seams();
    widgets::form_testing::set_scripted(true);
    widgets::form_testing::reset();
}

void TestPageDict::cleanup() {
    // Each queued driver must have been used. One left over means that a form the test expected
    // never opened, which its other checks might not notice.
    QCOMPARE(widgets::form_testing::pending(), 0);
    widgets::form_testing::reset();
    auth::session().logout();
    // Released last, after the logout, so that the session does not outlive the data it was opened
    // on.
    m_data.reset();
}

// Does by hand what the shell would otherwise do: arguments at construction, then build() for the
// widgets and load() for the rows. The page is never shown; clicks through QPushButton::click()
// work all the same.
std::unique_ptr<ui::DictPage> TestPageDict::make_page(const QString& category) {
    ui::PageArgs args;
    if (!category.isEmpty())
        args.insert(u"category"_s, category);
    auto page = std::make_unique<ui::DictPage>(nullptr, nullptr, args);
    page->build();
    page->load();
    page->resize(1080, 720);
    return page;
}

void TestPageDict::catalogue_and_working_area() {
    const ui::PageMeta meta = ui::DictPage::meta();
    QCOMPARE(meta.title, u"字典管理"_s);
    QCOMPARE(meta.subtitle, u"全系统下拉选项的唯一维护入口，修改后新建表单立即生效"_s);
    QCOMPARE(meta.permission, u"dict.manage"_s);

    auto page = make_page();
    QStringList groups;
    // Groups are the top level of the tree, categories their children. Group texts carry two
    // spaces of indentation and category texts four, so both are part of the expected strings.
    for (int i = 0; i < page->catalogue()->topLevelItemCount(); ++i) {
        QTreeWidgetItem* group = page->catalogue()->topLevelItem(i);
        groups << group->text(0);
        QVERIFY(group->isExpanded());
    }
    QStringList expected_groups;
    for (const QString& g : config::DICT_GROUP_ORDER)
        expected_groups << u"  "_s + g;
    QCOMPARE(groups, expected_groups);

    // In a fresh database the category holds exactly its factory values, all active. The node then
    // shows the single number, and "共 n 项，启用 n 项" has the same number twice; arg() fills both
    // places marked %1.
    const qsizetype n = config::SOURCE_CHANNELS.size();
    QCOMPARE(node_text(*page, SOURCE), u"    来源渠道  (%1)"_s.arg(n));
    QCOMPARE(page->current_category(), SOURCE);
    QCOMPARE(page->catalogue()->currentItem()->data(0, Qt::UserRole).toString(), SOURCE);
    QCOMPARE(page->name_label()->text(), u"来源渠道"_s);
    QVERIFY(page->info_label()->text().startsWith(
        u"关联位置：患者档案 · 来源渠道\u3000|\u3000说明："_s));
    QVERIFY(page->info_label()->text().endsWith(u"\u3000|\u3000共 %1 项，启用 %1 项"_s.arg(n)));
    QCOMPARE(page->table()->row_count(), n);
    QVERIFY(!page->table()->selected_row());

    QStringList headings;
    for (const widgets::Column& c : page->table()->columns())
        headings << c.heading;
    QCOMPARE(headings, (QStringList{u"#"_s, u"选项内容"_s, u"状态"_s, u"被引用"_s, u"备注说明"_s,
                                    u"最后修改"_s}));

    // A group node changes nothing; a category node switches the working area.
    page->catalogue()->setCurrentItem(page->catalogue()->topLevelItem(0));
    // A group has no values of its own, so making it current must leave the category that is being
    // worked on.
    QCOMPARE(page->current_category(), SOURCE);
    page->select_category(u"gender"_s);
    QCOMPARE(page->name_label()->text(), u"性别"_s);
    QCOMPARE(page->table()->row_count(), config::find_category(u"gender"_s)->defaults.size());

    // Without (or with an unknown) category argument the first category is current.
    auto plain = make_page(u"no_such"_s);
    // An unknown key must not leave the page empty, so it opens on the first category.
    QCOMPARE(plain->current_category(), config::DICT_CATEGORIES.first().key);
    // grab() renders the widget without showing it. The picture goes to the temp directory for
    // looking at; no check depends on it.
    page->grab().save(QDir::temp().filePath(u"lumeris_dict_page.png"_s));
}

void TestPageDict::used_values_are_red_with_their_count() {
    for (int i = 0; i < 3; ++i)
        add_patient(u"美团"_s);
    auto page = make_page();
    const db::Rows& rows = page->table()->current_rows();
    for (int i = 0; i < rows.size(); ++i) {
        // One value has uses and the rest have none, so the loop proves both sides: 3 and the
        // "used" style for that row, a dash and no such style for the others.
        const bool used = rows.at(i).text(u"value"_s) == u"美团"_s;
        QCOMPARE(rows.at(i).text(u"usage_text"_s), used ? u"3"_s : u"—"_s);
        QCOMPARE(page->table()->row_style_name(i) == u"used"_s, used);
        QCOMPARE(rows.at(i).text(u"state"_s), u"启用"_s);
    }
}

// `stored` is set for a row that succeeds and `refusal` for one that fails. The first row's
// wildcard and quote characters must reach the database unchanged apart from the trimmed blanks.
void TestPageDict::add_value_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("trimmed, odd characters")
        << u"  50%_'老\"客'  "_s << u"50%_'老\"客'"_s << QString();
    QTest::newRow("existing") << u" 美团 "_s << QString() << u"选项「美团」已存在"_s;
    QTest::newRow("existing, deactivated") << u"抖音"_s << QString() << u"选项「抖音」已存在"_s;
    QTest::newRow("blank") << u"   "_s << QString() << u"请填写「选项内容」"_s;
}

// There are two ways to be refused. A blank value is stopped by the form's own check, which keeps
// the form open. A duplicate gets past it and is refused by the service, after which the page
// opens the form again.
void TestPageDict::add_value() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, refusal);
    // A deactivated value still occupies its name, so the third data row is refused although no
    // drop-down offers it.
    dao::update_option(id_of(SOURCE, u"抖音"_s), {.is_active = false});
    auto page = make_page();
    const QStringList before = stored_values(SOURCE);
    QCOMPARE(dao::get_option_values(SOURCE).size(), before.size() - 1); // cached now

    widgets::form_testing::push_driver([&](FormDialog& form) {
        QCOMPARE(form.windowTitle(), u"新增选项 - 来源渠道"_s);
        form.input<QLineEdit>(u"value"_s)->setText(typed);
        form.input<QLineEdit>(u"remark"_s)->setText(u"备注"_s);
        form.save();
        if (refusal == u"请填写「选项内容」"_s) {
            QCOMPARE(mt::last().text, refusal); // the form's own check: it stays open
            form.cancel();
        }
    });
    // Service refusals begin with "选项", the form's own message does not. The second driver is
    // queued for the former alone, since cleanup() fails if one is left unused.
    if (refusal.startsWith(u"选项"_s)) {
        // The service refused: its box, then the form again with what was typed.
        widgets::form_testing::push_driver([&](FormDialog& form) {
            QCOMPARE(mt::last().title, u"无法新增"_s);
            QCOMPARE(mt::last().text, refusal);
            QCOMPARE(form.input<QLineEdit>(u"value"_s)->text(), typed);
            form.cancel();
        });
    }
    // The whole dialogue takes place inside this click; when it returns, the drivers above have
    // run.
    click(*page, u"addButton"_s);
    if (refusal.isEmpty()) {
        QCOMPARE(stored_values(SOURCE), before + QStringList{stored});
        QCOMPARE(dao::get_option_values(SOURCE).last(), stored); // the cache was emptied
        QCOMPARE(page->table()->row_count(), before.size() + 1);
        // One value was switched off at the start. With n stored before, n - 1 were active; the
        // new one makes it n of n + 1. The node shows two numbers as soon as they differ.
        QCOMPARE(node_text(*page, SOURCE),
                 u"    来源渠道  (%1/%2)"_s.arg(before.size()).arg(before.size() + 1));
        const db::Rows logged = audits(u"新增字典项"_s);
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged[0].text(u"module"_s), u"字典管理"_s);
        QCOMPARE(logged[0].text(u"target"_s), u"来源渠道"_s);
        QCOMPARE(logged[0].text(u"detail"_s), stored);
    } else {
        // Either refusal leaves the values and the audit trail exactly as they were.
        QCOMPARE(stored_values(SOURCE), before);
        QVERIFY(audits(u"新增字典项"_s).isEmpty());
    }
}

void TestPageDict::edit_questions_and_audit() {
    // A value of the clinic's own. Factory values ask before a rename or a stop; this one serves
    // as the contrast.
    const qint64 own = dao::add_option(SOURCE, u"朋友推荐"_s, u"旧备注"_s);
    auto page = make_page();

    // Nothing selected.
    click(*page, u"editButton"_s);
    QCOMPARE(mt::last().text, u"请先在右侧列表中选择一条选项"_s);

    // Only the remark: the value stands on both sides of the arrow.
    QVERIFY(select_value(*page, u"朋友推荐"_s));
    widgets::form_testing::push_driver([](FormDialog& form) {
        QCOMPARE(form.windowTitle(), u"编辑选项 - 来源渠道"_s);
        QCOMPARE(form.get_values().text(u"remark"_s), u"旧备注"_s);
        QCOMPARE(form.get_values().text(u"state"_s), u"启用"_s);
        form.set_value(u"remark"_s, u"新备注"_s);
        form.save();
    });
    click(*page, u"editButton"_s);
    // An edit that leaves the value alone is logged in the same "old → new" form, with the name on
    // both sides.
    QCOMPARE(audits(u"修改字典项"_s).last().text(u"detail"_s), u"朋友推荐 → 朋友推荐"_s);
    QCOMPARE(db::scalar(u"SELECT remark FROM dict_items WHERE id = ?"_s, {own}).toString(),
             u"新备注"_s);
    QVERIFY(!page->table()->selected_row()); // refreshed

    // Renaming a factory value asks first; No keeps it.
    mt::reset();
    QVERIFY(select_value(*page, u"美团"_s));
    const auto rename = [](FormDialog& form) {
        form.set_value(u"value"_s, u"美团点评"_s);
        form.save();
    };
    // The form is saved first and the question comes afterwards, so the driver and the answer are
    // queued together. A No must discard a form that was already filled in correctly.
    widgets::form_testing::push_driver(rename);
    mt::push_answer(false);
    // The Return key on a row is a second way into the same edit; the button is used in the other
    // steps.
    QTest::keyClick(page->table()->tree(), Qt::Key_Return); // as a double click
    QCOMPARE(mt::last().title, u"修改出厂选项"_s);
    QVERIFY(mt::last().text.startsWith(
        u"「美团」是系统出厂选项。\n\n已有档案中保存的仍是原文，改名为「美团点评」后"_s));
    QVERIFY(stored_values(SOURCE).contains(u"美团"_s));
    // Still the one record from the remark: the declined rename was neither stored nor logged.
    QCOMPARE(audits(u"修改字典项"_s).size(), 1);

    // Yes renames, and deactivating a factory value at the same time asks that too.
    QVERIFY(select_value(*page, u"美团"_s));
    widgets::form_testing::push_driver([](FormDialog& form) {
        form.set_value(u"value"_s, u"美团点评"_s);
        form.set_value(u"state"_s, u"停用"_s);
        form.save();
    });
    // One answer for each question, used in the order asked: first the rename, then the
    // deactivation.
    mt::push_answer(true);
    mt::push_answer(true);
    click(*page, u"editButton"_s);
    // The boxes have piled up since the last reset. The first is the rename that was declined, so
    // mid(1) leaves the two questions of this attempt.
    QCOMPARE(shown_titles().mid(1), (QStringList{u"修改出厂选项"_s, u"停用出厂选项"_s}));
    const qint64 renamed = id_of(SOURCE, u"美团点评"_s);
    QVERIFY(renamed > 0);
    // Both changes of the one form were stored, the new name and the inactive state, and a single
    // record covers them.
    QCOMPARE(db::scalar(u"SELECT is_active FROM dict_items WHERE id = ?"_s, {renamed}).toInt(), 0);
    QCOMPARE(audits(u"修改字典项"_s).last().text(u"detail"_s), u"美团 → 美团点评"_s);

    // A rename to an existing value is the service's refusal, under "无法保存".
    QVERIFY(select_value(*page, u"朋友推荐"_s));
    // The first driver sends the duplicate name; the second meets the form reopened after the
    // refusal, with the typed value still in it, and gives up. Without the second, the reopened
    // form would have no one to close it.
    widgets::form_testing::push_driver([](FormDialog& form) {
        form.set_value(u"value"_s, u"美团点评"_s);
        form.save();
    });
    widgets::form_testing::push_driver([](FormDialog& form) {
        QCOMPARE(mt::last().title, u"无法保存"_s);
        QCOMPARE(mt::last().text, u"选项「美团点评」已存在"_s);
        QCOMPARE(form.get_values().text(u"value"_s), u"美团点评"_s);
        form.cancel();
    });
    click(*page, u"editButton"_s);
    QCOMPARE(audits(u"修改字典项"_s).size(), 2);

    // The toggle: a factory value asks, an own value does not; both are audited.
    mt::reset();
    QVERIFY(select_value(*page, u"朋友推荐"_s));
    click(*page, u"toggleButton"_s);
    QVERIFY(mt::shown().isEmpty());
    QCOMPARE(audits(u"启停字典项"_s).last().text(u"detail"_s), u"朋友推荐 设为停用"_s);
    QVERIFY(select_value(*page, u"朋友推荐"_s));
    // The table was reloaded by the toggle, so the next click reads the new state and switches the
    // value on again.
    QCOMPARE(page->table()->selected_row()->text(u"state"_s), u"已停用"_s);
    click(*page, u"toggleButton"_s);
    QCOMPARE(audits(u"启停字典项"_s).last().text(u"detail"_s), u"朋友推荐 设为启用"_s);
    QVERIFY(select_value(*page, u"抖音"_s));
    click(*page, u"toggleButton"_s); // the default answer is No
    QCOMPARE(mt::last().title, u"停用出厂选项"_s);
    QCOMPARE(mt::last().text,
             u"「抖音」为出厂选项，停用后将不再出现在新建表单中。\n确定停用吗？"_s);
    // Two toggles went through, off and on; the declined one for the factory value adds no record.
    QCOMPARE(audits(u"启停字典项"_s).size(), 2);
}

void TestPageDict::deactivating_every_value_falls_back_to_factory() {
    const QString cat = u"customer_type"_s;
    // Renaming one value makes the stored list differ from the factory list. Otherwise the
    // comparison at the end could not tell which of the two was offered.
    dao::update_option(id_of(cat, config::find_category(cat)->defaults.first()),
                       {.value = u"改名客"_s});
    auto page = make_page(cat);
    const qsizetype n = page->table()->row_count();
    // Stopped values stay in the table, so the row numbers remain valid during the loop. The row
    // is selected again each time because the toggle refreshes the page, and a Yes is queued
    // because stopping a factory value asks and would default to No.
    for (int i = 0; i < n; ++i) {
        page->table()->select_row(i);
        mt::push_answer(true);
        click(*page, u"toggleButton"_s);
    }
    // The page reports the true state, 0 active of n, even though new forms fall back to the
    // factory values.
    QCOMPARE(node_text(*page, cat), u"    客户类型  (0/%1)"_s.arg(n));
    QVERIFY(page->info_label()->text().endsWith(u"共 %1 项，启用 0 项"_s.arg(n)));
    // A form opened now offers the factory list, not the renamed value.
    QCOMPARE(dao::get_option_values(cat), config::find_category(cat)->defaults);
    // The path a form field takes, through its "dict:" spec, must end in the same fallback as the
    // direct call.
    QCOMPARE(widgets::resolve_values(widgets::ValueSpec(u"dict:"_s + cat)),
             config::find_category(cat)->defaults);
}

void TestPageDict::move_at_the_ends() {
    auto page = make_page();
    const QStringList before = stored_values(SOURCE);
    page->table()->select_row(0);
    click(*page, u"upButton"_s);
    QCOMPARE(mt::last().text, u"已经在最前了。"_s);
    page->table()->select_row(page->table()->row_count() - 1);
    click(*page, u"downButton"_s);
    QCOMPARE(mt::last().text, u"已经在最后了。"_s);
    // Neither refused move may change the stored order.
    QCOMPARE(stored_values(SOURCE), before);

    mt::reset();
    // Row 1 moved up changes places with row 0, and the other rows keep theirs. The table, the
    // database and the cached option list must agree on the result.
    page->table()->select_row(1);
    click(*page, u"upButton"_s);
    QVERIFY(mt::shown().isEmpty());
    QStringList swapped = before;
    swapped.swapItemsAt(0, 1);
    QCOMPARE(stored_values(SOURCE), swapped);
    QCOMPARE(page->table()->current_rows().first().text(u"value"_s), before.at(1));
    QCOMPARE(dao::get_option_values(SOURCE).first(), before.at(1));
    // Reordering is deliberately expected to leave no audit record, unlike adding, editing,
    // toggling or deleting.
    QCOMPARE(
        db::scalar(u"SELECT COUNT(*) FROM audit_logs WHERE module = ?"_s, {u"字典管理"_s}).toInt(),
        0);
}

void TestPageDict::delete_questions() {
    dao::add_option(SOURCE, u"朋友推荐"_s);
    for (int i = 0; i < 3; ++i)
        add_patient(u"朋友推荐"_s);
    auto page = make_page();

    // A factory value is refused outright, without a question, whether or not a record uses it.
    QVERIFY(select_value(*page, u"美团"_s));
    click(*page, u"deleteButton"_s);
    QCOMPARE(mt::last().title, u"无法删除"_s);
    QCOMPARE(mt::last().text,
             u"「美团」是系统出厂选项，删除会导致历史档案与统计口径异常。\n\n若确实不希望继续使用，"
             u"请使用「启用 / 停用」将其停用。"_s);
    QVERIFY(stored_values(SOURCE).contains(u"美团"_s));

    // Used: two questions; No to either keeps it.
    for (const QList<bool>& answers : QList<QList<bool>>{{false}, {true, false}}) {
        // Cleared for each round, so the number of boxes equals the number of answers: 1 when the
        // first question is declined, 2 when the second is. The checks after the loop read the
        // boxes of that second round.
        mt::reset();
        for (bool a : answers)
            mt::push_answer(a);
        QVERIFY(select_value(*page, u"朋友推荐"_s));
        click(*page, u"deleteButton"_s);
        QCOMPARE(mt::shown().size(), answers.size());
        QVERIFY(stored_values(SOURCE).contains(u"朋友推荐"_s));
    }
    QCOMPARE(mt::shown().at(0).title, u"该选项已被使用"_s);
    QVERIFY(mt::shown().at(0).text.startsWith(u"「朋友推荐」已被 3 条业务数据引用。"_s));
    QCOMPARE(mt::shown().at(1).title, u"确认删除"_s);
    QCOMPARE(mt::shown().at(1).text, u"确定删除选项「朋友推荐」吗？该操作不可撤销。"_s);

    // Yes to the warning about its use and Yes to the confirmation; now the value goes.
    mt::push_answer(true);
    mt::push_answer(true);
    QVERIFY(select_value(*page, u"朋友推荐"_s));
    click(*page, u"deleteButton"_s);
    QVERIFY(!stored_values(SOURCE).contains(u"朋友推荐"_s));
    QCOMPARE(audits(u"删除字典项"_s).size(), 1);
    QCOMPARE(audits(u"删除字典项"_s).first().text(u"detail"_s), u"朋友推荐"_s);
    // The records keep their text.
    QCOMPARE(dao::option_usage(SOURCE, u"朋友推荐"_s), 3);
}

void TestPageDict::restore_after_forced_delete() {
    auto page = make_page();
    // Nothing is missing yet, so the button reports just that and adds nothing.
    click(*page, u"restoreButton"_s);
    QCOMPARE(mt::last().title, u"无需恢复"_s);
    QCOMPARE(mt::last().text, u"该分类的出厂默认项均已存在。"_s);

    // The page refuses to delete a factory value, so the test goes to the dao, where the second
    // argument forces it. The page has to be refreshed afterwards, as it had no part in this.
    QVERIFY(dao::delete_option(id_of(SOURCE, u"美团"_s), true));
    page->refresh();
    click(*page, u"restoreButton"_s);
    QCOMPARE(mt::last().title, u"已恢复"_s);
    QCOMPARE(mt::last().text, u"已补回 1 项出厂默认选项。"_s);
    // A restored value is appended at the end of the order and is not put back in its old place;
    // its remark tells where it came from.
    QCOMPARE(stored_values(SOURCE).last(), u"美团"_s);
    QCOMPARE(page->table()->current_rows().last().text(u"remark"_s), u"恢复出厂默认"_s);
    QCOMPARE(audits(u"恢复字典默认项"_s).first().text(u"detail"_s), u"补回 1 项"_s);
}

void TestPageDict::consistency_check_registers_orphans() {
    auto page = make_page();
    // First run on untouched data: the message names the number of categories checked and offers
    // no registration.
    click(*page, u"checkButton"_s);
    QCOMPARE(
        mt::last().text,
        u"全部 %1 个字典分类与业务数据一致：\n\n业务数据里出现的每一个选项值，都能在字典中找到。"_s
            .arg(config::DICT_CATEGORIES.size()));

    // A value used by 3 archives is renamed; one more is deactivated while in use.
    for (int i = 0; i < 3; ++i)
        add_patient(u"小红书"_s);
    add_patient(u"抖音"_s);
    // Renaming in the dictionary does not touch the patients, so their 3 records now hold a text
    // that no entry matches. The second change gives the other kind of mismatch: an entry that
    // exists but is off while 1 record uses it.
    dao::update_option(id_of(SOURCE, u"小红书"_s), {.value = u"小红书种草"_s});
    dao::update_option(id_of(SOURCE, u"抖音"_s), {.is_active = false});
    page->refresh();

    mt::reset();
    mt::push_answer(true);
    click(*page, u"checkButton"_s);
    QCOMPARE(mt::shown().first().kind, ui::msg::Kind::Question);
    // The whole text is compared, so each value must stand under its own heading with its count of
    // records. The offer at the end concerns the first kind alone.
    QCOMPARE(mt::shown().first().text, u"发现 1 个字典分类与业务数据脱钩：\n\n"
                                       u"【来源渠道】关联位置：患者档案 · 来源渠道\n"
                                       u"\u3000· 数据里有、字典里没有（1 个）：\n"
                                       u"\u3000\u3000\u3000小红书（3 条数据）\n"
                                       u"\u3000· 字典里已停用、但数据仍在用（1 个）：\n"
                                       u"\u3000\u3000\u3000抖音（1 条数据）\n\n"
                                       u"是否把上面「数据里有、字典里没有」的值补录进字典（设为启用"
                                       u"）？\n补录后即可在左侧对应分类里"
                                       u"改名 / 停用 / 排序，引用计数与统计口径也会一并纳入。"_s);
    QCOMPARE(mt::last().title, u"补录完成"_s);
    QCOMPARE(mt::last().text, u"已补录 1 个字典选项。\n\n来源渠道 1 项"_s);
    // The old name returns as a new active entry at the end, beside the renamed one. The
    // deactivated value is not part of the registration.
    QCOMPARE(stored_values(SOURCE).last(), u"小红书"_s);
    QVERIFY(dao::get_option_values(SOURCE).contains(u"小红书"_s));
    // One record for the whole run, with the total and the share of each category in its detail.
    const db::Rows logged = audits(u"补录字典项"_s);
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged[0].text(u"target"_s), u"数据一致性检查"_s);
    QCOMPARE(logged[0].text(u"detail"_s), u"补录 1 项（来源渠道 1 项）"_s);
    // The page shows the registered value with its count.
    QVERIFY(select_value(*page, u"小红书"_s));
    // The 3 records match an entry again, so they are counted as its uses.
    QCOMPARE(page->table()->selected_row()->text(u"usage_text"_s), u"3"_s);
}

void TestPageDict::consistency_check_without_orphans() {
    add_patient(u"抖音"_s);
    dao::update_option(id_of(SOURCE, u"抖音"_s), {.is_active = false});
    add_patient(u"小红书"_s);
    dao::update_option(id_of(SOURCE, u"小红书"_s), {.value = u"小红书种草"_s});
    auto page = make_page();
    // No answer is queued, so the question counts as declined: one box, no new entry, no audit
    // record.
    click(*page, u"checkButton"_s); // No to the registration
    QCOMPARE(mt::shown().size(), 1);
    QVERIFY(audits(u"补录字典项"_s).isEmpty());
    QVERIFY(!stored_values(SOURCE).contains(u"小红书"_s));

    // Registering the orphan through the dao leaves the deactivated value as the sole finding.
    // There is nothing to offer then, so a warning with advice takes the place of the question.
    dao::register_option_values(SOURCE, {u"小红书"_s});
    mt::reset();
    click(*page, u"checkButton"_s);
    QCOMPARE(mt::last().kind, ui::msg::Kind::Warning);
    QVERIFY(mt::last().text.endsWith(
        u"以上都是「已停用但仍在用」的情况，请到左侧对应分类里把选项重新启用即可。"_s));
}

void TestPageDict::export_every_value() {
    add_patient(u"美团"_s);
    dao::update_option(id_of(SOURCE, u"抖音"_s), {.is_active = false});
    auto page = make_page();
    // Queued ahead of the export, whose box comes up inside export_all(). With this answer one
    // file is recorded as opened.
    mt::push_answer(true);
    const QString path = page->export_all();
    QVERIFY(QFile::exists(path));
    QVERIFY(QFileInfo(path).fileName().startsWith(u"字典管理_"_s));
    QCOMPARE(mt::last().title, u"导出完成"_s);
    QCOMPARE(ui::desktop::testing::opened().size(), 1);
    // The export writes no record under this action name.
    QVERIFY(audits(u"导出报表"_s).isEmpty());

    // The workbook is read by openpyxl, independently of the code that wrote it, and returned as
    // JSON. Empty cells arrive as null and numbers stay numbers, which the check of the use count
    // relies on.
    const QString script = uR"(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
print(json.dumps({"title": ws.title, "rows": [[c.value for c in r] for r in ws.iter_rows()]},
                 ensure_ascii=False))
)"_s;
    const QJsonObject book = test_support::python_json(script, {path}).object();
    QCOMPARE(book.value(u"title"_s).toString(), u"字典管理"_s);
    const QJsonArray rows = book.value(u"rows"_s).toArray();
    QCOMPARE(rows.at(0).toArray().at(0).toString(), u"全系统下拉选项清单"_s);
    int header = -1;
    // The heading row is searched for by its first cell, so lines between the title and the table
    // do not matter. It cannot be row 0, which holds the title.
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i).toArray().at(0).toString() == u"字典分类"_s)
            header = i;
    QVERIFY(header > 0);
    QCOMPARE(rows.at(header).toArray().toVariantList(),
             (QVariantList{u"字典分类"_s, u"选项内容"_s, u"状态"_s, u"被引用次数"_s, u"备注"_s,
                           u"最后修改"_s}));
    const qint64 total = db::scalar(u"SELECT COUNT(*) FROM dict_items"_s).toLongLong();
    // The export covers the whole dictionary, every category and deactivated values too, whichever
    // category the page shows. With the heading at index 2 and 10 values there would be 13 rows:
    // 13 - 2 - 1 = 10.
    QCOMPARE(rows.size() - header - 1, total);
    bool seen_used = false, seen_off = false;
    for (int i = header + 1; i < rows.size(); ++i) {
        const QJsonArray r = rows.at(i).toArray();
        if (r.at(0).toString() == u"来源渠道"_s && r.at(1).toString() == u"美团"_s) {
            // isDouble() is true for any JSON number, so this demands that the count was written
            // as a number. A text cell "1" would fail, and sums in the sheet would ignore it.
            seen_used = r.at(3).isDouble() && r.at(3).toInt() == 1;
            QCOMPARE(r.at(2).toString(), u"启用"_s);
        }
        if (r.at(0).toString() == u"来源渠道"_s && r.at(1).toString() == u"抖音"_s)
            seen_off = r.at(2).toString() == u"已停用"_s;
    }
    // The flags also catch a row that is missing altogether, which the comparisons inside the loop
    // would pass over in silence.
    QVERIFY(seen_used);
    QVERIFY(seen_off);
}

void TestPageDict::opens_from_the_main_window() {
    shell_fixture::Shell shell(u"admin"_s, false);
    ui::MainWindow* main = shell.main();
    QVERIFY(main);
    // The argument has to travel from the main window through the page window to the page, which
    // then opens on that category and not on the first one.
    ui::PageWindow* window = main->open_page_window(u"dicts"_s, {{u"category"_s, u"gender"_s}});
    QVERIFY(window);
    auto* page = qobject_cast<ui::DictPage*>(window->page());
    QVERIFY(page);
    QCOMPARE(page->current_category(), u"gender"_s);
    window->grab().save(QDir::temp().filePath(u"lumeris_dict_window.png"_s));
}

// Creates the application object before the first init() runs, as the pages and dialogs cannot
// exist without it.
QTEST_MAIN(TestPageDict)
#include "test_page_dict.moc"
