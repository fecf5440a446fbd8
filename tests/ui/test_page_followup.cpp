// The follow-up page: levels and flags as the clock moves, chips, figures and the level
// filter (also past the list limit), the actions with their permissions, confirmations and
// audit records, both exports, and the reminder bell of the main window.
#include "dao/dictionary.h"
#include "followup_fixture.h"
#include "shell_fixture.h"
#include "test_support/read_back.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/layout.h"
#include "ui/pages/page_followup.h"
#include "ui/windows/followup_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using followup_fixture::Clinic;
using followup_fixture::count;
using followup_fixture::last_audit;
using followup_fixture::patient;
using followup_fixture::task;
namespace mt = ui::msg::testing;
namespace ft = widgets::form_testing;

namespace {

// The returned pointer owns the page. load() fills the list, so tasks a test expects to see at
// once must be inserted before this call; later ones need a query(). Declared after the Clinic in
// each test, the page is destroyed before it.
std::unique_ptr<ui::FollowupPage> open_page() {
    std::unique_ptr<ui::FollowupPage> page(
        static_cast<ui::FollowupPage*>(ui::make_page<ui::FollowupPage>(nullptr, nullptr, {})));
    page->resize(1400, 900);
    page->load();
    return page;
}

// Gives one value per listed row in list order, so comparing the result with a QStringList checks
// the sorting as well as the contents.
QStringList column(const widgets::DataTable* table, const QString& key) {
    QStringList values;
    for (const db::Row& row : table->current_rows())
        values << row.text(key);
    return values;
}

// Selects the list row of a task id.
void select_task(ui::FollowupPage* page, qint64 id) {
    const db::Rows& rows = page->table()->current_rows();
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i).integer(u"id"_s) == id) {
            // The loop must end here, because rows refers to the table's own data and selecting is
            // the last thing done with it.
            page->table()->select_row(i);
            return;
        }
    // Unless Qt Test is set to throw, QFAIL leaves only this helper: the failure is recorded and
    // the calling test goes on with its next line.
    QFAIL("task not listed");
}

// A double click on the list row of a task, as the view reports it.
void double_click_task(ui::FollowupPage* page, qint64 id) {
    const db::Rows& rows = page->table()->current_rows();
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i).integer(u"id"_s) == id) {
            QTableView* view = page->table()->tree();
            // The signal is emitted on the view itself, so no row has to be visible or scrolled
            // to. Row i of current_rows() is taken to be row i of the view's model.
            emit view->doubleClicked(view->model()->index(i, 1));
            return;
        }
    QFAIL("task not listed");
}

// Lifts the status filter only; keyword, dates and a chosen level stay as the test left them. The
// query is run explicitly after the change, so callers can check the rows straight away.
void show_all(ui::FollowupPage* page) {
    page->status_filter()->setCurrentText(u"全部"_s);
    page->query();
}

// The worksheet's rows as openpyxl (a user's tool) reads them.
QJsonArray xlsx_rows(const QString& path) {
    return test_support::xlsx_rows(path, test_support::EmptyCells::Blank);
}

// One task of every level on 2024-05-10, with distinct patients.
struct EveryLevel {
    // Row ids of the inserted tasks. The seven tasks make six levels, since a cancelled task
    // shares the level "lost".
    qint64 over, today, soon, todo, done, lost, cancelled;
};
// The open dates sit on the borders of the levels as seen from 2024-05-10: three days past, the
// day itself, three days ahead (the last that counts as soon) and four days ahead (the first that
// does not). The closed tasks have past dates too, which shows that a closed status wins over an
// overdue date.
EveryLevel every_level() {
    EveryLevel t{};
    t.over = task(patient(u"逾期甲"_s), u"2024-05-07"_s);
    t.today = task(patient(u"今日乙"_s), u"2024-05-10"_s);
    t.soon = task(patient(u"临近丙"_s), u"2024-05-13"_s);
    t.todo = task(patient(u"待办丁"_s), u"2024-05-14"_s);
    t.done = task(patient(u"完成戊"_s), u"2024-04-10"_s, u"已完成"_s);
    t.lost = task(patient(u"失联己"_s), u"2024-04-12"_s, u"已失联"_s);
    t.cancelled = task(patient(u"取消庚"_s), u"2024-05-08"_s, u"已取消"_s);
    return t;
}

} // namespace

// Qt Test runs each private slot as a test of its own, and each builds its own Clinic or Shell
// before it touches data. A Clinic starts at 2024-05-10 09:30, the date behind every expected
// level; the tests on a Shell set that time themselves.
class TestPageFollowup : public QObject {
    Q_OBJECT

private slots:
    // Follows one set of tasks over two dates. Flag text and level are both read from the rows the
    // query produced, so the test covers the day arithmetic and the choice of level together.
    void levels_and_flags_follow_the_clock() {
        Clinic clinic;
        every_level();
        dao::add_option(u"followup_status"_s, u"改期"_s);
        task(patient(u"改期辛"_s), u"2024-05-10"_s, u"改期"_s);
        auto page = open_page();
        show_all(page.get());
        // Reads the table's rows afresh on each call, so it can be used again after the clock
        // moves and the query is repeated. A name that is not listed gives two empty strings,
        // which makes the comparison fail. Patient names must be distinct, as the first match
        // wins.
        const auto flag_of = [&](const QString& name) {
            for (const db::Row& row : page->table()->current_rows())
                if (row.text(u"patient_name"_s) == name)
                    return std::pair{row.text(u"_flag"_s), row.text(u"_level"_s)};
            return std::pair{QString(), QString()};
        };
        // From the 7th to the 10th is 3 days.
        QCOMPARE(flag_of(u"逾期甲"_s), std::pair(u"⚠ 逾期 3 天"_s, u"over"_s));
        QCOMPARE(flag_of(u"今日乙"_s), std::pair(u"● 今日到期"_s, u"today"_s));
        // The 13th is 3 days ahead and still soon; the 14th, 4 days ahead, gets the plain pending
        // flag without a day count.
        QCOMPARE(flag_of(u"临近丙"_s), std::pair(u"◔ 3 天后"_s, u"soon"_s));
        QCOMPARE(flag_of(u"待办丁"_s), std::pair(u"— 待随访"_s, u"todo"_s));
        QCOMPARE(flag_of(u"完成戊"_s), std::pair(u"✓ 已完成"_s, u"done"_s));
        QCOMPARE(flag_of(u"失联己"_s), std::pair(u"⊘ 已失联"_s, u"lost"_s));
        // The flag keeps the task's own status while the level is shared with the lost tasks, so
        // colour and chip are the same for both.
        QCOMPARE(flag_of(u"取消庚"_s), std::pair(u"⊘ 已取消"_s, u"lost"_s));
        QCOMPARE(flag_of(u"改期辛"_s), std::pair(u"— 改期"_s, u"todo"_s));
        // Rows of a level take its colours; open tasks not yet close keep the stripes.
        const db::Rows& rows = page->table()->current_rows();
        for (int i = 0; i < rows.size(); ++i) {
            // The level key doubles as the name of the row style, which is why the two can be
            // compared directly below.
            const QString level = rows.at(i).text(u"_level"_s);
            if (level == u"todo"_s)
                QVERIFY(page->table()->row_style_name(i) == u"even"_s ||
                        page->table()->row_style_name(i) == u"odd"_s);
            else
                QCOMPARE(page->table()->row_style_name(i), level);
        }
        // The lost task and the cancelled one.
        QCOMPARE(page->chip(u"lost"_s)->count(), 2);
        // The task four days ahead and the one with the added status.
        QCOMPARE(page->chip(u"todo"_s)->count(), 2);

        // Three days on, the same tasks move up.
        test_support::set_now(u"2024-05-13 08:00:00"_s);
        // Levels are worked out against the current date when the query runs, so it has to be
        // repeated after the clock is moved.
        page->query();
        // Seen from the 13th: the 7th is 6 days past, the 10th is 3 days past, the 13th is due and
        // the 14th is 1 day ahead.
        QCOMPARE(flag_of(u"逾期甲"_s).first, u"⚠ 逾期 6 天"_s);
        QCOMPARE(flag_of(u"今日乙"_s).first, u"⚠ 逾期 3 天"_s);
        QCOMPARE(flag_of(u"临近丙"_s), std::pair(u"● 今日到期"_s, u"today"_s));
        QCOMPARE(flag_of(u"待办丁"_s), std::pair(u"◔ 1 天后"_s, u"soon"_s));
        QCOMPARE(page->chip(u"over"_s)->count(), 2);
        // The task with the added status was planned for the 10th as well, but is not counted as
        // overdue; with it the figure would be 3.
        QCOMPARE(page->figure(u"已逾期未随访"_s)->value(), u"2"_s);
        QCOMPARE(page->figure(u"今日到期"_s)->value(), u"1"_s);
        // Only the task of the 14th. The one due today has its own figure and is not counted here
        // again.
        QCOMPARE(page->figure(u"3 日内到期"_s)->value(), u"1"_s);
    }

    // Chips count the rows that match the filters, before the level is applied; the figures above
    // count all tasks of the clinic whatever the filters say. The test compares the two for the
    // same data.
    void chips_count_the_list_and_cards_the_clinic() {
        Clinic clinic;
        {
            // With no tasks at all the rate must read 0% and not come from a division by zero. The
            // inner scope closes this page before the tasks are inserted.
            auto empty = open_page();
            QCOMPARE(empty->figure(u"随访完成率"_s)->value(), u"0%"_s);
            QCOMPARE(empty->table()->row_count(), 0);
        }
        every_level();
        auto page = open_page();
        // The page opens on the pending status: done tasks are not listed, yet counted above.
        QCOMPARE(page->status_filter()->currentText(), u"待随访"_s);
        // Four of the seven tasks are pending; the done, lost and cancelled ones are filtered out.
        QCOMPARE(page->table()->row_count(), 4);
        // Zero here against one in the figure below: the done task does not pass the pending
        // filter, so its chip cannot count it.
        QCOMPARE(page->chip(u"done"_s)->count(), 0);
        QCOMPARE(page->chip(u"done"_s)->text(), u"  已完成  0  "_s);
        QCOMPARE(page->chip(u"over"_s)->text(), u"  已逾期  1  "_s);
        QCOMPARE(page->figure(u"已完成随访"_s)->value(), u"1"_s);
        QCOMPARE(page->figure(u"已逾期未随访"_s)->value(), u"1"_s);
        QCOMPARE(page->figure(u"今日到期"_s)->value(), u"1"_s);
        QCOMPARE(page->figure(u"3 日内到期"_s)->value(), u"1"_s);
        // 1 / 7 is 14.3 percent, shown without decimals. Lost and cancelled tasks stay in the
        // divisor; without them it would be 1 of 5, or 20%.
        QCOMPARE(page->figure(u"随访完成率"_s)->value(), u"14%"_s); // 1 of 7
        QCOMPARE(page->hint_label()->text(),
                 u"（数字为当前列表条数；点击色块只看该类，再点取消）"_s);

        // A chip narrows the list to its level and thickens; a second click undoes it.
        page->toggle_level(u"today"_s);
        QCOMPARE(column(page->table(), u"patient_name"_s), QStringList{u"今日乙"_s});
        QVERIFY(page->chip(u"today"_s)->active());
        QVERIFY(page->chip(u"today"_s)->styleSheet().contains(u"2px solid"_s));
        QVERIFY(!page->chip(u"over"_s)->active());
        QCOMPARE(page->chip(u"over"_s)->count(), 1); // the chips still count the whole list
        QCOMPARE(page->hint_label()->text(), u"已按「今日到期」筛选，再点该色块可取消"_s);
        // A mouse click on the chip has the same effect as toggle_level(), here with the level
        // already active. An empty level_filter() means that no level is chosen.
        QTest::mouseClick(page->chip(u"today"_s), Qt::LeftButton);
        QVERIFY(page->level_filter().isEmpty());
        QCOMPARE(page->table()->row_count(), 4);

        // Filters, and "重置" back to the start.
        show_all(page.get());
        QCOMPARE(page->table()->row_count(), 7);
        // The blanks around the keyword are deliberate: they must not take part in the match.
        page->keyword_filter()->setText(u" 完成 "_s);
        page->query();
        QCOMPARE(column(page->table(), u"patient_name"_s), QStringList{u"完成戊"_s});
        page->keyword_filter()->clear();
        // Both ends of the range are included: the tasks of the 8th and the 13th are listed, those
        // of the 7th and the 14th are not. The status filter is still on all, so the cancelled
        // task of the 8th shows up.
        page->date_from_filter()->setText(u"2024-05-08"_s);
        page->date_to_filter()->setText(u"2024-05-13"_s);
        page->query();
        QCOMPARE(column(page->table(), u"plan_date"_s),
                 (QStringList{u"2024-05-08"_s, u"2024-05-10"_s, u"2024-05-13"_s}));
        // Gives the reset a level to clear, in addition to the two dates and the status.
        page->toggle_level(u"lost"_s);
        // Buttons are looked up by object name, so renaming one in the page breaks these tests.
        // The reset returns to the pending status, not to all, and runs the query itself: the row
        // count below is checked without another query().
        page->findChild<QPushButton*>(u"resetButton"_s)->click();
        QCOMPARE(page->status_filter()->currentText(), u"待随访"_s);
        QVERIFY(page->date_from_filter()->text().isEmpty());
        QVERIFY(page->date_to_filter()->text().isEmpty());
        QVERIFY(page->level_filter().isEmpty());
        QCOMPARE(page->table()->row_count(), 4);
    }

    // The list is sorted by plan date, so a long backlog pushes today's task past the last row
    // shown. The test makes sure that it is still counted and can still be reached through its
    // chip.
    void todays_tasks_are_never_hidden_behind_the_limit() {
        Clinic clinic;
        const db::Row p = patient(u"积压"_s);
        {
            // A backlog of more overdue tasks than the list shows.
            db::Transaction batch;
            // The plan dates cycle through the first of January to April (1 + i % 4), all before
            // 2024-05-10, so every row is overdue and sorts ahead of today's task.
            for (int i = 0; i < ui::FollowupPage::LIST_LIMIT + 5; ++i)
                db::execute(u"INSERT INTO followups (patient_id, plan_date, status, node_name) "
                            "VALUES (?, ?, '待随访', '术后7天')"_s,
                            {p.integer(u"id"_s), u"2024-0%1-01"_s.arg(1 + i % 4)});
            // Committed before the page is opened, so that its query finds the whole backlog.
            batch.commit();
        }
        const qint64 today = task(patient(u"今日"_s), u"2024-05-10"_s);
        auto page = open_page();
        QCOMPARE(page->table()->row_count(), ui::FollowupPage::LIST_LIMIT);
        // The chip counts all matching rows, including the five overdue ones that the list cuts
        // off.
        QCOMPARE(page->chip(u"over"_s)->count(), ui::FollowupPage::LIST_LIMIT + 5);
        QCOMPARE(page->chip(u"today"_s)->count(), 1);
        // isHidden() is used because the page is never shown: isVisible() would be false for each
        // of its children, whatever the page decided.
        QVERIFY(!page->limit_label()->isHidden());
        QVERIFY(page->limit_label()->text().contains(u"1000"_s));
        // 1000 + 5 overdue tasks and today's one make 1006. Both numbers are written out here, so
        // a change of LIST_LIMIT needs a change in these two lines.
        QVERIFY(page->limit_label()->text().contains(u"1006"_s));
        page->toggle_level(u"today"_s);
        // The level has to be applied before the list is cut. Filtering the 1000 rows already
        // shown would find nothing, as all of them are overdue.
        QCOMPARE(page->table()->row_count(), 1);
        QCOMPARE(page->table()->current_rows().at(0).integer(u"id"_s), today);
        QVERIFY(page->limit_label()->isHidden());
    }

    void plans_and_tasks_for_a_picked_patient() {
        Clinic clinic;
        const db::Row picked = patient(u"选中"_s);
        auto page = open_page();
        QStringList titles;
        // Queues what the next patient picker will do, so it must be called before the action that
        // opens the picker. The name is captured by value because the driver runs after this call
        // has returned; titles is captured by reference to collect the window titles across
        // pickers.
        const auto pick = [&](const QString& name) {
            ui::picker_testing::push_driver([&titles, name](ui::PatientPicker& picker) {
                titles << picker.windowTitle();
                const db::Rows& rows = picker.table()->current_rows();
                for (int i = 0; i < rows.size(); ++i)
                    if (rows.at(i).text(u"name"_s) == name)
                        picker.table()->select_row(i);
                picker.choose_selected();
            });
        };

        // Two dialogs follow each other on one click, the picker and then the form, and each takes
        // its driver from its own queue.
        pick(u"选中"_s);
        ft::push_driver([](widgets::FormDialog& form) {
            // The plan falls 1, 7 and 30 days after this date: 1 February, 7 February and 1 March.
            // The last one crosses 29 February, as 2024 is a leap year.
            form.set_value(u"treat_date"_s, u"2024-01-31"_s);
            form.save();
        });
        page->findChild<QPushButton*>(u"generateButton"_s)->click();
        QCOMPARE(titles, QStringList{u"选择患者生成随访计划"_s});
        QCOMPARE(mt::last().text, u"已生成 3 条随访任务。"_s);
        // The plan's tasks are overdue on 2024-05-10 and the list shows them at once.
        QCOMPARE(column(page->table(), u"plan_date"_s),
                 (QStringList{u"2024-02-01"_s, u"2024-02-07"_s, u"2024-03-01"_s}));
        QCOMPARE(column(page->table(), u"patient_name"_s).count(u"选中"_s), 3);
        QCOMPARE(page->chip(u"over"_s)->count(), 3);
        QCOMPARE(last_audit(u"生成随访"_s)->text(u"target"_s), u"选中"_s);

        pick(u"选中"_s);
        ft::push_driver([](widgets::FormDialog& form) {
            form.set_value(u"plan_date"_s, u"2024-05-10"_s);
            form.save();
        });
        page->findChild<QPushButton*>(u"addButton"_s)->click();
        // Both actions use the same picker but give it different titles.
        QCOMPARE(titles.last(), u"选择患者"_s);
        QCOMPARE(page->chip(u"today"_s)->count(), 1);
        // Three tasks from the plan and the one added by hand.
        QCOMPARE(dao::list_followups({.patient_id = picked.integer(u"id"_s)}).size(), 4);

        // No patient chosen: no form.
        ft::push_driver([](widgets::FormDialog& form) { form.save(); });
        // Only a form driver is queued for these two calls and no picker driver, so the picker
        // ends without a patient.
        page->generate_plan();
        page->add_task();
        // The queued driver is still waiting, which proves that neither call opened a form.
        QCOMPARE(ft::pending(), 1);
        QCOMPARE(count(u"SELECT COUNT(*) FROM followups"_s), 4);
    }

    // Walks through the four pending tasks one after the other, so each row count depends on the
    // steps before it: 4, then 3 after the first completion, then 1 at the end.
    void completing_and_marking_lost_from_the_list() {
        Clinic clinic;
        const EveryLevel t = every_level();
        auto page = open_page();

        // Nothing selected.
        page->findChild<QPushButton*>(u"completeButton"_s)->click();
        QCOMPARE(mt::last().title, u"提示"_s);
        QCOMPARE(mt::last().text, u"请先选择一条随访任务"_s);
        QCOMPARE(ft::pending(), 0);

        select_task(page.get(), t.over);
        QString target;
        ft::push_driver([&](widgets::FormDialog& form) {
            // Copied out while the form is open and compared after the click. The text joins
            // patient, node and project with ideographic spaces (U+3000), which look like ordinary
            // ones but do not compare equal.
            target = form.get_values().text(u"__target"_s);
            form.set_value(u"result"_s, u"恢复良好"_s);
            form.save();
        });
        page->findChild<QPushButton*>(u"completeButton"_s)->click();
        QCOMPARE(target, u"逾期甲\u3000术后7天\u3000光子嫩肤"_s);
        QCOMPARE(dao::get_followup(t.over)->text(u"status"_s), u"已完成"_s);
        QCOMPARE(last_audit(u"完成随访"_s)->text(u"target"_s), u"逾期甲"_s);
        // The save callback re-ran the query: the completed task left the pending list.
        QCOMPARE(page->table()->row_count(), 3);
        // One task was done from the start, and this one adds to it.
        QCOMPARE(page->figure(u"已完成随访"_s)->value(), u"2"_s);

        // Double-click completes as well.
        ft::push_driver([](widgets::FormDialog& form) { form.save(); });
        double_click_task(page.get(), t.soon);
        QCOMPARE(dao::get_followup(t.soon)->text(u"status"_s), u"已完成"_s);
        // The form was saved without typing a result, so this is the text it fills in by itself.
        QCOMPARE(dao::get_followup(t.soon)->text(u"result"_s), u"随访完成"_s);

        // Mark lost: No keeps the task, Yes marks it and audits.
        select_task(page.get(), t.today);
        // Answers are queued before the call, because the question is asked while the call is
        // running.
        mt::push_answer(false);
        page->mark_selected_lost();
        QCOMPARE(mt::last().title, u"标记失联"_s);
        QCOMPARE(mt::last().text, u"确定将该随访标记为「已失联」？"_s);
        QCOMPARE(dao::get_followup(t.today)->text(u"status"_s), u"待随访"_s);
        // Selected anew, so that the second attempt does not rely on the selection surviving the
        // first.
        select_task(page.get(), t.today);
        mt::push_answer(true);
        page->mark_selected_lost();
        QCOMPARE(dao::get_followup(t.today)->text(u"status"_s), u"已失联"_s);
        QCOMPARE(last_audit(u"标记失联"_s)->text(u"target"_s), u"今日乙"_s);
        // Two tasks completed and one marked lost leave only the task of the 14th.
        QCOMPARE(page->table()->row_count(), 1);
    }

    void deleting_asks_first_and_audits() {
        Clinic clinic;
        const EveryLevel t = every_level();
        auto page = open_page();
        select_task(page.get(), t.todo);
        mt::push_answer(false);
        page->findChild<QPushButton*>(u"deleteButton"_s)->click();
        QCOMPARE(mt::last().title, u"删除随访"_s);
        QCOMPARE(mt::last().text, u"确定删除该条随访任务吗？"_s);
        // get_followup() gives an optional-like result: it tests true while the task exists and
        // false once it is deleted.
        QVERIFY(dao::get_followup(t.todo));
        select_task(page.get(), t.todo);
        mt::push_answer(true);
        page->findChild<QPushButton*>(u"deleteButton"_s)->click();
        QVERIFY(!dao::get_followup(t.todo));
        const auto record = last_audit(u"删除随访"_s);
        QCOMPARE(record->text(u"module"_s), u"随访提醒"_s);
        // The task can no longer be looked up, so the record itself has to carry the patient's
        // name and the node.
        QCOMPARE(record->text(u"target"_s), u"待办丁"_s);
        QCOMPARE(record->text(u"detail"_s), u"术后7天"_s);
        QCOMPARE(page->table()->row_count(), 3);
    }

    void accounts_without_manage_only_look_and_export() {
        Clinic clinic(u"reception"_s);
        const EveryLevel t = every_level();
        auto page = open_page();
        // Without the permission the buttons are not created at all, rather than disabled, so
        // findChild() returns null.
        for (const QString& name : {u"generateButton"_s, u"addButton"_s, u"completeButton"_s,
                                    u"lostButton"_s, u"deleteButton"_s})
            QVERIFY2(!page->findChild<QPushButton*>(name), qPrintable(name));
        for (const QString& name : {u"openPatientButton"_s, u"excelButton"_s, u"pdfButton"_s})
            QVERIFY2(page->findChild<QPushButton*>(name), qPrintable(name));
        select_task(page.get(), t.over);
        // Called directly, past the missing button: the method has to check the permission itself.
        page->complete_selected();
        QCOMPARE(mt::last().title, u"权限不足"_s);
        QVERIFY(mt::last().text.contains(u"完成随访"_s));
        ft::push_driver([](widgets::FormDialog& form) { form.save(); });
        double_click_task(page.get(), t.over);
        // The form driver was not used up, so the double click opened no form either.
        QCOMPARE(ft::pending(), 1);
        QCOMPARE(dao::get_followup(t.over)->text(u"status"_s), u"待随访"_s);
        page->generate_plan();
        QVERIFY(mt::last().text.contains(u"生成随访计划"_s));
    }

    void exports_follow_the_level_filter() {
        Clinic clinic;
        every_level();
        // Nine days past on 2024-05-10. With the task after it, the clinic holds 7 + 2 = 9 tasks,
        // the number expected by the last export.
        task(patient(u"逾期壬"_s), u"2024-05-01"_s);
        task(patient(u"逾期癸"_s), u"2024-04-01"_s, u"已完成"_s); // done: not overdue
        auto page = open_page();
        show_all(page.get());
        page->toggle_level(u"over"_s);
        QCOMPARE(page->table()->row_count(), 2);

        // Answers the question at the end of the export whether to open the file; Yes is what
        // makes the opened list grow to one.
        mt::push_answer(true);
        const QString xlsx = page->export_excel();
        QVERIFY(QFile::exists(xlsx));
        // The name carries the clock's 2024-05-10 09:30:00. Only the start is compared, which
        // leaves the rest of the name open.
        QVERIFY(QFileInfo(xlsx).fileName().startsWith(u"随访计划_20240510_093000"_s));
        QCOMPARE(mt::last().title, u"导出完成"_s);
        QCOMPARE(mt::last().text, u"已生成：\n%1\n\n是否立即打开？"_s.arg(xlsx));
        QCOMPARE(ui::desktop::testing::opened().size(), 1);
        QCOMPARE(last_audit(u"导出报表"_s)->text(u"target"_s), u"Excel"_s);
        QCOMPARE(last_audit(u"导出报表"_s)->text(u"detail"_s), u"2 条"_s);
        const QJsonArray rows = xlsx_rows(xlsx);
        QCOMPARE(rows.at(0).toArray().at(0).toString(), u"随访计划与执行记录"_s);
        QJsonArray headers;
        // The header row is found by its first cell and not by position, so title lines above it
        // may come and go.
        for (const QJsonValue& v : rows)
            if (v.toArray().at(0).toString() == u"紧急度"_s)
                headers = v.toArray();
        QCOMPARE(headers.size(), 12);
        QCOMPARE(headers.at(11).toString(), u"完成时间"_s);
        QStringList flags;
        // The warning sign in the first column marks the overdue rows; the third column holds the
        // patient's name.
        for (const QJsonValue& v : rows)
            if (v.toArray().at(0).toString().startsWith(u"⚠"_s))
                flags << v.toArray().at(0).toString() + u' ' + v.toArray().at(2).toString();
        // The earlier plan date comes first, as in the list: 10 - 1 = 9 days, then 10 - 7 = 3
        // days.
        QCOMPARE(flags, (QStringList{u"⚠ 逾期 9 天 逾期壬"_s, u"⚠ 逾期 3 天 逾期甲"_s}));

        mt::push_answer(false);
        const QString pdf = page->export_pdf();
        QVERIFY(pdf.endsWith(u".pdf"_s));
        // The answer was No, so the count stays at the one file opened after the Excel export.
        QCOMPARE(ui::desktop::testing::opened().size(), 1);
        QCOMPARE(last_audit(u"导出报表"_s)->text(u"target"_s), u"PDF"_s);
        QCOMPARE(last_audit(u"导出报表"_s)->text(u"detail"_s), u"2 条"_s);
        const QString text = test_support::pdf_text(pdf);
        QVERIFY2(text.contains(u"随访计划执行情况表"_s), qPrintable(text));
        QVERIFY(text.contains(u"到期随访闭环跟踪"_s));
        QVERIFY2(text.contains(u"已逾期"_s) && text.contains(u"完成率"_s), qPrintable(text));
        // The report's rate covers the exported rows, neither of which is done. For the whole
        // clinic it would be 2 of 9, or 22%.
        QVERIFY(text.contains(u"0%"_s));
        QVERIFY(text.contains(u"系统管理员"_s));
        QVERIFY(text.contains(u"逾期壬"_s) && !text.contains(u"今日乙"_s));

        // Without a level filter every matching row goes out, past the list limit too.
        page->toggle_level(u"over"_s);
        mt::push_answer(false);
        page->export_excel();
        QCOMPARE(last_audit(u"导出报表"_s)->text(u"detail"_s), u"9 条"_s);
    }

    void bell_counts_follow_completion() {
        shell_fixture::Shell shell(u"admin"_s);
        // The Shell is used here in place of a Clinic, so scripted forms and the clock are set up
        // by hand; the reset at the end undoes the scripting.
        ft::set_scripted(true);
        test_support::set_now(u"2024-05-10 09:30:00"_s);
        const db::Row p = patient(u"铃声"_s);
        const qint64 over = task(p, u"2024-05-09"_s);
        const qint64 today = task(p, u"2024-05-10"_s);
        task(p, u"2024-05-11"_s); // not yet due
        ui::MainWindow* main = shell.main();
        // The counts are refreshed by calling tick() directly, so the test does not wait for a
        // timer.
        main->tick();
        QCOMPARE(main->bell_badge()->text(), u" 2 "_s);
        // The bell is in the danger colour while at least one overdue task is open, and changes to
        // the warning colour further down, when only today's task is left.
        QVERIFY(main->bell_badge()->styleSheet().contains(theme::hex(u"danger"_s)));
        QCOMPARE(main->nav_item(u"followups"_s)->badge()->text(), u" 2 "_s);

        db::Row row = *dao::get_followup(over);
        // Set by hand, since this row comes from get_followup() and not from the list, whose rows
        // carry the patient's name.
        row.set(u"patient_name"_s, u"铃声"_s);
        ft::push_driver([](widgets::FormDialog& form) { form.save(); });
        QVERIFY(ui::complete_followup(main, row));
        main->tick();
        QCOMPARE(main->bell_badge()->text(), u" 1 "_s);
        QVERIFY(main->bell_badge()->styleSheet().contains(theme::hex(u"warning"_s)));
        QCOMPARE(main->nav_item(u"followups"_s)->badge()->text(), u" 1 "_s);

        row = *dao::get_followup(today);
        row.set(u"patient_name"_s, u"铃声"_s);
        ui::mark_lost(main, row);
        main->tick();
        // At zero the bell's badge loses its text, while the badge in the navigation is hidden.
        QVERIFY(main->bell_badge()->text().isEmpty());
        QVERIFY(main->nav_item(u"followups"_s)->badge()->isHidden());
        ft::reset();
    }

    void completing_on_the_page_repaints_the_bell_at_once() {
        shell_fixture::Shell shell(u"admin"_s, false);
        ft::set_scripted(true);
        test_support::set_now(u"2024-05-10 09:30:00"_s);
        const db::Row p = patient(u"即时"_s);
        const qint64 over = task(p, u"2024-05-09"_s);
        task(p, u"2024-05-10"_s);
        ui::MainWindow* main = shell.main();
        // The cast gives null if the route leads to another kind of page, so it is checked before
        // use.
        auto* page = qobject_cast<ui::FollowupPage*>(main->open_page(u"followups"_s));
        QVERIFY(page);
        QCOMPARE(main->bell_badge()->text(), u" 2 "_s);
        select_task(page, over);
        ft::push_driver([](widgets::FormDialog& form) { form.save(); });
        page->complete_selected();
        // No tick in between: the page's own refresh repaints the counts.
        QCOMPARE(main->bell_badge()->text(), u" 1 "_s);
        QCOMPARE(main->nav_item(u"followups"_s)->badge()->text(), u" 1 "_s);
        ft::reset();
    }

    // Goes the way a user does, from the bell's count to the page behind the route, and checks
    // that both see the same single task. With LUMERIS_SCREENSHOTS set it also saves a picture of
    // the main window.
    void opens_from_the_route_table_under_the_bell() {
        shell_fixture::Shell shell(u"nurse"_s, false);
        test_support::set_now(u"2024-05-10 09:30:00"_s);
        task(patient(u"路由"_s), u"2024-05-10"_s);
        ui::MainWindow* main = shell.main();
        main->tick();
        QCOMPARE(main->bell_badge()->text(), u" 1 "_s);
        auto* page = qobject_cast<ui::FollowupPage*>(main->open_page(u"followups"_s));
        QVERIFY(page);
        QCOMPARE(main->title_label()->text(), u"随访提醒"_s);
        QCOMPARE(page->table()->row_count(), 1);
        QCOMPARE(page->chip(u"today"_s)->count(), 1);
        const QString folder = qEnvironmentVariable("LUMERIS_SCREENSHOTS");
        if (!folder.isEmpty()) {
            shell.root()->resize(1600, 960);
            shell_fixture::flush();
            shell.root()->grab().save(QDir(folder).filePath(u"main_window_followups.png"_s));
        }
    }

    // Pictures of the page for a person to look at: LUMERIS_SCREENSHOTS=<folder>.
    void screenshots() {
        const QString folder = qEnvironmentVariable("LUMERIS_SCREENSHOTS");
        // Skipped before any data is set up, so an ordinary run costs nothing.
        if (folder.isEmpty())
            QSKIP("set LUMERIS_SCREENSHOTS to a folder to write the page's pictures");
        Clinic clinic;
        every_level();
        // Plan dates from the 11th to the 16th: three more tasks that are soon and three that are
        // still further off.
        for (int i = 0; i < 6; ++i)
            task(patient(u"患者%1"_s.arg(i)), u"2024-05-%1"_s.arg(11 + i, 2, 10, QChar(u'0')));
        theme::apply_theme(nullptr);
        auto page = open_page();
        page->show();
        // QPixmap::save() does not create missing folders, so this has to come before the first
        // picture.
        QDir().mkpath(folder);
        show_all(page.get());
        page->grab().save(QDir(folder).filePath(u"followup_all.png"_s));
        page->toggle_level(u"today"_s);
        page->grab().save(QDir(folder).filePath(u"followup_today.png"_s));
        page->reset_filters();
        page->grab().save(QDir(folder).filePath(u"followup_pending.png"_s));
        show_all(page.get());
        // QFile::copy() refuses to overwrite, so files left from an earlier run would otherwise
        // stay in place.
        QFile::remove(QDir(folder).filePath(u"followup.pdf"_s));
        QFile::remove(QDir(folder).filePath(u"followup.xlsx"_s));
        QFile::copy(page->export_pdf(), QDir(folder).filePath(u"followup.pdf"_s));
        QFile::copy(page->export_excel(), QDir(folder).filePath(u"followup.xlsx"_s));
        const auto grab_form = [&](const QString& name) {
            // The driver takes a picture and does not save the form, so the three forms below
            // leave the tasks as they are. Folder and file name are copied into it because it runs
            // after grab_form() has returned.
            ft::push_driver(
                [=](widgets::FormDialog& form) { form.grab().save(QDir(folder).filePath(name)); });
        };
        // Patient 1 and task 1 must exist, as the results are dereferenced without a check.
        const db::Row someone = *dao::get_patient(1);
        grab_form(u"followup_generate.png"_s);
        ui::open_followup_generate(page.get(), someone);
        grab_form(u"followup_form.png"_s);
        ui::open_followup_form(page.get(), someone, dao::get_followup(1));
        grab_form(u"followup_complete.png"_s);
        db::Row first = *dao::get_followup(1);
        first.set(u"patient_name"_s, someone.value(u"name"_s));
        ui::complete_followup(page.get(), first);
    }
};

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestPageFollowup)
#include "test_page_followup.moc"
