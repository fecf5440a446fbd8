// The patient detail window: the layout rules (header line, table rule, jump), loading and
// the refresh that follows every change, each section's actions with their refusals and audit
// records, the printed summary as a PDF reader sees it, and the one-window-per-patient rule
// of the openings from the pages.
#include "dao/consents.h"
#include "dao/followups.h"
#include "test_support/read_back.h"
#include "test_support/records.h"
#include "treatment_fixture.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/layout.h"
#include "ui/kit/window_registry.h"
#include "ui/pages/page_consent.h"
#include "ui/pages/page_followup.h"
#include "ui/pages/page_media.h"
#include "ui/pages/page_patients.h"
#include "ui/pages/page_treatments.h"
#include "ui/windows/followup_dialog.h"
#include "ui/windows/patient_detail.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace treatment_fixture;
namespace mt = ui::msg::testing;
namespace ft = widgets::form_testing;

namespace {

// A detail window of its own, destroyed at the end of the test.
std::unique_ptr<ui::PatientDetailWindow> open_window(qint64 patient_id) {
    // The window has no parent, and delete-on-close is switched off below, so the returned pointer
    // is its one owner. With the attribute left on, closing the window would make Qt delete an
    // object that the unique_ptr deletes again.
    auto window = std::make_unique<ui::PatientDetailWindow>(nullptr, patient_row(patient_id));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    return window;
}

// Finds a record by its id in the rows the table currently holds, not in the database, so a record
// deleted elsewhere is still found until the table is reloaded. The result is -1 when the id is
// not listed.
int position_of(widgets::DataTable* table, qint64 id) {
    const db::Rows& rows = table->current_rows();
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).integer(u"id"_s) == id)
            return i;
    }
    return -1;
}

// Selects by record id, so a test does not depend on the sort order. An id that is not listed
// passes -1 to select_row().
void select(widgets::DataTable* table, qint64 id) {
    table->select_row(position_of(table, id));
}

using test_support::last_audit;

// Counts the rows in the database itself, as a check independent of the figure and the table the
// window shows.
qint64 visits_of(qint64 patient_id) {
    return db::scalar(u"SELECT COUNT(*) FROM visits WHERE patient_id = ?"_s, {patient_id})
        .toLongLong();
}

using test_support::audit_count;

// The summary test looks for a whole table row as one string, so the text has to be read in the
// mode that keeps the cells of a row together on a line.
QString pdf_text(const QString& path) {
    return test_support::pdf_text(path, test_support::PdfText::Layout);
}

// Builds a page without a parent and hands its ownership to the caller. The cast is needed because
// make_page() returns a more general pointer type; it is valid as P is the very type asked for.
// The page is loaded before it is returned, so a test can select rows at once.
template <class P> std::unique_ptr<P> open_page(const ui::PageArgs& args = {}) {
    std::unique_ptr<P> page(static_cast<P*>(ui::make_page<P>(nullptr, nullptr, args)));
    page->resize(1400, 860);
    page->show();
    page->load();
    return page;
}

// Whether the page action opened the patient's window; closes it again.
bool opened_and_closed(qint64 patient_id) {
    // The answer is taken before closing, since afterwards there would be nothing to find. The
    // deferred deletions are then delivered by hand: the test does not go back to the event loop
    // in between, and a leftover window could make the next page's check pass wrongly.
    const bool open = ui::find_patient_detail(patient_id) != nullptr;
    ui::close_all_detail_windows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return open;
}

// findChildren() goes through the whole widget tree and also returns hidden buttons. A name
// missing from the list therefore means that the button does not exist in the window, not merely
// that it is invisible.
QStringList button_names(QWidget* window) {
    QStringList names;
    for (QPushButton* b : window->findChildren<QPushButton*>())
        names << b->objectName();
    return names;
}

} // namespace

// Qt Test runs the private slots in the order declared here, and a slot ending in _data supplies
// the rows for the slot of the same name. Tests that need the database create their Clinic before
// any window; locals are destroyed in reverse order, so the windows go first and the Clinic last.
class TestPatientDetail : public QObject {
    Q_OBJECT

private slots:
    void header_line_data();
    void header_line();
    void table_rule_data();
    void table_rule();
    void jump_fraction_clamps();

    void opening_shows_header_figures_and_sections();
    void refresh_rebuilds_header_and_info_and_calls_opener();
    void edit_archive_writes_audit_record();
    void new_visit_refuses_bad_date_and_counts_visit();
    void treatment_road_new_deduct_and_paid_mark();
    void follow_ups_for_a_treatment();
    void actions_need_a_selected_row_that_still_exists();
    void follow_up_actions();
    void permissions_hide_buttons_data();
    void permissions_hide_buttons();
    void consent_and_media_sections();
    void deleted_patient_closes_window();
    void summary_pdf_rows();
    void summary_file_name_is_safe();
    void jump_bar_scrolls_block_to_top();
    void one_window_per_patient_and_dead_openers();
    void every_page_opens_the_patient();
};

void TestPatientDetail::header_line_data() {
    // The age is a QVariant so that a row can also pass a null one, as "only gender" does.
    QTest::addColumn<QVariant>("age");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("hometown");
    QTest::addColumn<QString>("expected");
    // The parts are joined by the ideographic space U+3000. Empty parts drop out together with
    // their separator, so "only gender" gives the bare word without trailing spaces.
    QTest::newRow("all") << QVariant(qint64(32)) << u"13800000000"_s << u"杭州"_s
                         << u"女\u300032 岁\u300013800000000\u3000杭州"_s;
    QTest::newRow("only gender") << QVariant() << QString() << QString() << u"女"_s;
    QTest::newRow("age 0 left out")
        << QVariant(qint64(0)) << u"138"_s << QString() << u"女\u3000138"_s;
}

void TestPatientDetail::header_line() {
    QFETCH(QVariant, age);
    QFETCH(QString, phone);
    QFETCH(QString, hometown);
    QFETCH(QString, expected);
    // The row is put together by hand, so the layout of the line is tested without a database.
    db::Row row;
    row.append(u"gender"_s, u"女"_s);
    row.append(u"age"_s, age);
    row.append(u"phone"_s, phone);
    row.append(u"hometown"_s, hometown);
    QCOMPARE(ui::header_detail_line(row), expected);
    QCOMPARE(ui::avatar_text(QString()), u"?"_s);
    // This character takes two UTF-16 units, so taking the first QChar of the name would cut it in
    // half.
    QCOMPARE(ui::avatar_text(u"𠀀明"_s), u"𠀀"_s); // a character outside the basic plane
}

void TestPatientDetail::table_rule_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("visible");
    QTest::addColumn<QString>("hint");
    // The note is expected only when rows are cut off: exactly 8 rows still fit and get the plain
    // hint, 12 get the hint followed by the note.
    const QString note = u"\u3000（超出 8 行的部分可在表内滚动）"_s;
    QTest::newRow("empty") << 0 << 2 << u"共 0 次就诊"_s;
    QTest::newRow("five") << 5 << 5 << u"共 5 次就诊"_s;
    QTest::newRow("eight") << 8 << 8 << u"共 8 次就诊"_s;
    QTest::newRow("twelve") << 12 << 8 << u"共 12 次就诊"_s + note;
}

void TestPatientDetail::table_rule() {
    QFETCH(int, rows);
    QFETCH(int, visible);
    QFETCH(QString, hint);
    // The visible height is the row count held between 2 and 8: 0 gives 2, 5 stays 5, 12 gives 8.
    // The hint still names the real count.
    QCOMPARE(ui::table_visible_rows(rows), visible);
    QCOMPARE(ui::table_hint(rows, u"次就诊"_s), hint);
}

void TestPatientDetail::jump_fraction_clamps() {
    // The target is 8 pixels above the block, so that it does not stick to the upper edge: (408 -
    // 8) / 2000 = 0.2. For 3 the result would be negative and becomes 0, for 5000 it would be
    // about 2.5 and becomes 1. A content height of 0 gives 0 instead of a division by zero.
    QCOMPARE(ui::jump_fraction(408, 2000), 0.2);
    QCOMPARE(ui::jump_fraction(3, 2000), 0.0);
    QCOMPARE(ui::jump_fraction(5000, 2000), 1.0);
    QCOMPARE(ui::jump_fraction(100, 0), 0.0);
}

void TestPatientDetail::opening_shows_header_figures_and_sections() {
    Clinic clinic;
    // The patient starts with a stored visit count of 3 but no visit rows, and with a balance of
    // 1340 backed by one ledger row. That is why the visit figure below reads 3 while the visit
    // table is empty.
    const qint64 pid = make_patient(u"王丽"_s, 3, 1340);
    dao::update_patient(pid, {{u"customer_type"_s, u"VIP"_s}, {u"source_channel"_s, u"转介绍"_s}});
    make_treatment(pid, u"光子嫩肤"_s, 680);
    // The offset of 10 keeps the day at two digits: the dates run from 2024-06-10 to 2024-06-21.
    for (int i = 0; i < 12; ++i)
        dao::create_followup(
            {{u"patient_id"_s, pid}, {u"plan_date"_s, u"2024-06-%1"_s.arg(i + 10)}}, u"测试"_s);
    auto w = open_window(pid);

    QCOMPARE(w->windowTitle(),
             u"患者档案 - 王丽（%1）"_s.arg(patient_row(pid).text(u"archive_no"_s)));
    QCOMPARE(w->size(), QSize(1240, 820));
    QCOMPARE(w->figure(u"visit"_s)->text(), u"3"_s);
    QCOMPARE(w->figure(u"treat"_s)->text(), u"1"_s);
    QCOMPARE(w->figure(u"media"_s)->text(), u"0"_s);
    QCOMPARE(w->figure(u"follow"_s)->text(), u"12"_s);
    // The large figure leaves out the decimals, whereas the count line and the balance section
    // show two of them.
    QCOMPARE(w->figure(u"balance"_s)->text(), u"¥1,340"_s);
    QCOMPARE(w->count_line()->text(),
             u"累计：3 次就诊\u30001 次治疗\u300012 项随访\u3000余额 ¥1,340.00"_s);
    // Badges in the order of the tag fields, the value alone.
    QStringList badges;
    // The labels come back in the order of the widget tree, so comparing the lists checks the
    // order of the badges as well as their text. The skin issue is not set in this test; it comes
    // with the fixture's patient.
    for (QLabel* l : w->badge_row()->findChildren<QLabel*>())
        badges << l->objectName() + u"="_s + l->text().trimmed();
    QCOMPARE(badges, QStringList({u"tag_source_channel=转介绍"_s, u"tag_customer_type=VIP"_s,
                                  u"tag_skin_issue=色斑"_s}));

    // No visits: two rows high, a count of 0; 12 tasks: 8 rows and the overflow note.
    QCOMPARE(w->table(u"visit"_s)->row_count(), 0);
    QCOMPARE(w->hint(u"visit"_s)->text(), u"共 0 次就诊"_s);
    QCOMPARE(w->hint(u"follow"_s)->text(), u"共 12 项随访\u3000（超出 8 行的部分可在表内滚动）"_s);
    // The header and frame heights are the same in both tables and cancel out in the difference.
    // What remains is 8 visible rows minus the minimum of 2, which is 6 row heights.
    const int row_h = w->table(u"visit"_s)->tree()->verticalHeader()->defaultSectionSize();
    QCOMPARE(w->table(u"follow"_s)->sizeHint().height() - w->table(u"visit"_s)->sizeHint().height(),
             6 * row_h);
    QCOMPARE(w->hint(u"balance"_s)->text(), u"共 1 笔流水"_s);
    QCOMPARE(w->balance_figure(u"recharge"_s)->text(), u"¥1,340.00"_s);
    // Without any deduction there is no date to show, and a dash takes its place.
    QCOMPARE(w->balance_figure(u"last_deduct"_s)->text(), u"—"_s);
    QCOMPARE(w->table(u"treat"_s)->current_rows().at(0).text(u"paid_text"_s), u"未扣"_s);
}

void TestPatientDetail::refresh_rebuilds_header_and_info_and_calls_opener() {
    Clinic clinic;
    const qint64 pid = make_patient(u"王丽"_s);
    auto w = open_window(pid);
    QObject context;
    int calls = 0;
    w->add_change_callback(&context, [&] { ++calls; });

    // Changed elsewhere: the next refresh shows the new phone and allergy at once.
    dao::update_patient(pid, {{u"phone"_s, u"13711112222"_s}, {u"allergy_history"_s, u"青霉素"_s}});
    w->refresh();
    // The callback was added after the window had opened, so the single call comes from this
    // refresh.
    QCOMPARE(calls, 1);
    QVERIFY(w->detail_line()->text().contains(u"13711112222"_s));
    QStringList values;
    // Restricted to the labels that hold values, so that a caption cannot satisfy the checks.
    for (QLabel* l : w->info_content()->findChildren<QLabel*>(u"kvValue"_s))
        values << l->text();
    QVERIFY(values.contains(u"青霉素"_s));
    QVERIFY(values.contains(u"13711112222"_s));
}

void TestPatientDetail::edit_archive_writes_audit_record() {
    Clinic clinic;
    const qint64 pid = make_patient(u"王丽"_s);
    auto w = open_window(pid);
    // The driver has to be queued before the action: edit_archive() shows the form and returns
    // when it is finished, so nothing after the call could still fill it in.
    ft::push_driver([](widgets::FormDialog& form) {
        form.set_value(u"hometown"_s, u"苏州"_s);
        form.save();
    });
    w->edit_archive();
    QCOMPARE(patient_row(pid).text(u"hometown"_s), u"苏州"_s);
    // The home town is the last part of the header line, hence the check at the end of the text.
    QVERIFY(w->detail_line()->text().endsWith(u"苏州"_s));
    const auto record = last_audit(u"编辑档案"_s);
    // Checked before it is dereferenced below, since there may be no record of that action.
    QVERIFY(record);
    QCOMPARE(record->text(u"module"_s), u"患者档案"_s);
    QCOMPARE(record->text(u"target"_s), u"王丽"_s);
}

void TestPatientDetail::new_visit_refuses_bad_date_and_counts_visit() {
    Clinic clinic;
    const qint64 pid = make_patient(u"王丽"_s, 1);
    // An older last visit is stored first, so the date expected at the end can only come from the
    // new visit.
    db::update(u"patients"_s, pid, {{u"last_visit"_s, u"2024-03-01"_s}});
    auto w = open_window(pid);
    // April has 30 days, so the 31st has the right form but is not a date. Each showing of the
    // form uses up one driver in the order queued: this one handles the first showing, the next
    // one the form shown again.
    ft::push_driver([](widgets::FormDialog& form) {
        retype(form, u"visit_date"_s, u"2024-04-31"_s);
        form.save();
    });
    // Shown again with what was typed; the user corrects the date.
    QString kept;
    ft::push_driver([&](widgets::FormDialog& form) {
        kept = shown(form, u"visit_date"_s);
        retype(form, u"visit_date"_s, u"2024-04-20"_s);
        form.set_value(u"chief_complaint"_s, u"复诊"_s);
        form.save();
    });
    w->new_visit();
    // The form came back with the rejected text still in the field, not emptied or reset to a
    // preset date.
    QCOMPARE(kept, u"2024-04-31"_s);
    QCOMPARE(mt::shown().at(0).title, u"日期格式错误"_s);
    QCOMPARE(visits_of(pid), 1);
    const db::Row visit = w->table(u"visit"_s)->current_rows().at(0);
    QCOMPARE(visit.text(u"visit_date"_s), u"2024-04-20"_s);
    QVERIFY(visit.is_null(u"diagnosis"_s)); // empty values are stored as null
    // The stored count was 1 at the start with no visit row behind it. Adding one to it would give
    // 2; the figure reads 1 because it follows the rows that really exist.
    QCOMPARE(w->figure(u"visit"_s)->text(), u"1"_s);
    QCOMPARE(patient_row(pid).text(u"last_visit"_s), u"2024-04-20"_s);
    QCOMPARE(last_audit(u"新增就诊"_s)->text(u"detail"_s), u"2024-04-20"_s);

    // Cancelled after a bad date: nothing written.
    ft::push_driver([](widgets::FormDialog& form) {
        // This is not a date at all. No second driver is queued, so the form that comes back is
        // not filled in again, and the visit count has to stay at 1.
        retype(form, u"visit_date"_s, u"昨天"_s);
        form.save();
    });
    w->new_visit();
    QCOMPARE(visits_of(pid), 1);
}

void TestPatientDetail::treatment_road_new_deduct_and_paid_mark() {
    Clinic clinic;
    const qint64 pid = make_patient(u"王丽"_s, 1, 1000);
    auto w = open_window(pid);
    ft::push_driver([](widgets::FormDialog& form) {
        form.set_value(u"project_name"_s, u"皮秒祛斑"_s);
        retype(form, u"cost"_s, u"680"_s);
        form.save();
    });
    // Answers to questions are queued in advance just like form drivers, because the question
    // comes up while new_treatment() is still running.
    mt::push_answer(false); // no visit
    w->new_treatment();
    QCOMPARE(w->figure(u"treat"_s)->text(), u"1"_s);
    QCOMPARE(last_audit(u"新增治疗"_s)->text(u"module"_s), u"治疗记录"_s);
    const qint64 tid = w->table(u"treat"_s)->current_rows().at(0).integer(u"id"_s);

    select(w->table(u"treat"_s), tid);
    // Saved without typing anything, so the amount is the one the form offers, the treatment's
    // cost of 680. The balance goes from 1000 to 320.
    ft::push_driver([](widgets::FormDialog& form) { form.save(); });
    w->deduct_treatment();
    QCOMPARE(w->table(u"treat"_s)->current_rows().at(0).text(u"paid_text"_s), u"已扣 ¥680.00"_s);
    // The opening recharge and the deduction just made.
    QCOMPARE(w->table(u"balance"_s)->row_count(), 2);
    QCOMPARE(w->balance_figure(u"deduct_count"_s)->text(), u"1 次"_s);
    QCOMPARE(w->figure(u"balance"_s)->text(), u"¥320"_s);
    QVERIFY(w->hint(u"balance"_s)->text().contains(u"最近扣费 2024-05-20"_s));

    // The mark stays when the deduction is older than the ledger rows the section lists.
    {
        // One transaction around the 500 inserts commits them together instead of one by one. They
        // are dated a day after the deduction, so they push it out of the newest 500 ledger rows;
        // the balance is kept at 320 so it does not contradict the patient's.
        db::Transaction tx;
        for (int i = 0; i < 500; ++i)
            db::insert(u"balance_logs"_s, {{u"patient_id"_s, pid},
                                           {u"kind"_s, u"充值"_s},
                                           {u"amount"_s, 1.0},
                                           {u"balance_after"_s, 320.0},
                                           {u"op_date"_s, u"2024-05-21"_s}});
        tx.commit();
    }
    w->refresh();
    // The ledger now holds 502 rows for this patient and the section lists 500. The deduction is
    // no longer among them, so a paid mark worked out from the listed rows would fall back to the
    // unpaid text.
    QCOMPARE(w->table(u"balance"_s)->row_count(), 500);
    QCOMPARE(w->table(u"treat"_s)->current_rows().at(0).text(u"paid_text"_s), u"已扣 ¥680.00"_s);

    select(w->table(u"treat"_s), tid);
    // Confirms the question that comes before the deletion.
    mt::push_answer(true);
    w->delete_treatment();
    QCOMPARE(count(u"treatments"_s), 0);
    QCOMPARE(last_audit(u"删除治疗"_s)->text(u"detail"_s), u"皮秒祛斑"_s);
    QCOMPARE(w->hint(u"treat"_s)->text(), u"共 0 次治疗"_s);
}

void TestPatientDetail::follow_ups_for_a_treatment() {
    Clinic clinic;
    const qint64 pid = make_patient(u"王丽"_s);
    // The end of January shows how the dates are counted. One day later is 02-01 and seven days
    // later 02-07. The month node gives 03-01, which is 30 days on; a calendar month would have
    // stopped at 02-29, as 2024 is a leap year.
    const qint64 tid = make_treatment(pid, u"光子嫩肤"_s, 0, u"2024-01-31"_s);
    auto w = open_window(pid);
    select(w->table(u"treat"_s), tid);
    QString title;
    ft::push_driver([&](widgets::FormDialog& form) {
        title = form.windowTitle();
        form.save();
    });
    w->generate_for_treatment();
    QCOMPARE(title, u"为「光子嫩肤」生成随访"_s);
    QCOMPARE(mt::last().text, u"已生成 3 条随访任务。"_s);
    // Sorted by date, so the three positions below match the nodes from the nearest to the
    // farthest.
    const db::Rows tasks =
        db::query(u"SELECT plan_date, treatment_id FROM followups ORDER BY plan_date"_s);
    QCOMPARE(tasks.size(), 3);
    QCOMPARE(tasks.at(0).text(u"plan_date"_s), u"2024-02-01"_s);
    QCOMPARE(tasks.at(1).text(u"plan_date"_s), u"2024-02-07"_s);
    QCOMPARE(tasks.at(2).text(u"plan_date"_s), u"2024-03-01"_s);
    for (const db::Row& t : tasks)
        QCOMPARE(t.integer(u"treatment_id"_s), tid);
    QCOMPARE(last_audit(u"生成随访"_s)->text(u"detail"_s), u"术后1天、术后7天、术后1个月"_s);
    QCOMPARE(w->figure(u"follow"_s)->text(), u"3"_s);

    // Nothing ticked: refused, nothing written.
    select(w->table(u"treat"_s), tid);
    // The tick boxes are form fields named "node:" plus the node's name. Clearing the default ones
    // leaves none ticked.
    ft::push_driver([](widgets::FormDialog& form) {
        for (const QString& node : ui::default_generate_nodes())
            form.set_value(u"node:"_s + node, false);
        form.save();
    });
    w->generate_for_treatment();
    QCOMPARE(mt::last().text, u"请至少勾选一个节点。"_s);
    // Still the three tasks of the first run.
    QCOMPARE(count(u"followups"_s), 3);
}

void TestPatientDetail::actions_need_a_selected_row_that_still_exists() {
    Clinic clinic;
    const qint64 pid = make_patient(u"王丽"_s, 1, 1000);
    const qint64 tid = make_treatment(pid, u"光子嫩肤"_s, 300);
    auto w = open_window(pid);

    // No row has been selected since the window opened, so each action stops with a message that
    // names the kind of record it needs.
    w->edit_treatment();
    QCOMPARE(mt::last().title, u"提示"_s);
    QCOMPARE(mt::last().text, u"请先在列表中选择一条治疗记录。"_s);
    w->complete_task();
    QCOMPARE(mt::last().text, u"请先在列表中选择一条随访记录。"_s);

    // Deleted past the window, which is not refreshed. Its table still lists the treatment, so the
    // row can be selected and the action has to find out for itself that the record is gone.
    dao::delete_treatment(tid); // elsewhere
    select(w->table(u"treat"_s), tid);
    // Counted after the deletion, so that a difference could only come from deduct_treatment().
    const qint64 ledger = count(u"balance_logs"_s);
    w->deduct_treatment();
    QCOMPARE(mt::last().kind, ui::msg::Kind::Warning);
    QCOMPARE(mt::last().text, u"该治疗记录已不存在，请刷新后重试。"_s);
    QCOMPARE(count(u"balance_logs"_s), ledger);
    QCOMPARE(ft::pending(), 0);
}

void TestPatientDetail::follow_up_actions() {
    Clinic clinic;
    const qint64 pid = make_patient(u"王丽"_s);
    const qint64 a = dao::create_followup({{u"patient_id"_s, pid},
                                           {u"plan_date"_s, u"2024-05-21"_s},
                                           {u"node_name"_s, u"术后1天"_s}});
    const qint64 b = dao::create_followup({{u"patient_id"_s, pid},
                                           {u"plan_date"_s, u"2024-05-27"_s},
                                           {u"node_name"_s, u"术后7天"_s}});
    auto w = open_window(pid);

    // Lost at once, without a question.
    select(w->table(u"follow"_s), a);
    // The number of message boxes is compared before and after, since a question would add one to
    // the list.
    const int boxes = int(mt::shown().size());
    w->mark_task_lost();
    QCOMPARE(int(mt::shown().size()), boxes);
    QCOMPARE(dao::get_followup(a)->text(u"status"_s), dao::FOLLOWUP_LOST);
    // The row is looked up again by id, because the action reloads the table and its order may
    // have changed.
    QCOMPARE(w->table(u"follow"_s)
                 ->current_rows()
                 .at(position_of(w->table(u"follow"_s), a))
                 .text(u"status"_s),
             dao::FOLLOWUP_LOST);

    select(w->table(u"follow"_s), b);
    mt::push_answer(true);
    w->delete_task();
    QVERIFY(!dao::get_followup(b));
    QCOMPARE(last_audit(u"删除随访"_s)->text(u"detail"_s), u"术后7天"_s);
    // The lost task is still counted; only the deleted one has left the figure.
    QCOMPARE(w->figure(u"follow"_s)->text(), u"1"_s);
}

void TestPatientDetail::permissions_hide_buttons_data() {
    QTest::addColumn<QString>("role");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    QTest::newRow("admin") << u"admin"_s
                           << QStringList{u"editArchiveButton"_s,  u"treatEditButton"_s,
                                          u"treatDeleteButton"_s,  u"rechargeButton"_s,
                                          u"followDeleteButton"_s, u"newVisitButton"_s}
                           << QStringList{};
    // Reception may take money, also for a treatment, but may not create, edit or delete
    // treatments or plan follow-ups.
    QTest::newRow("reception") << u"reception"_s
                               << QStringList{u"treatViewButton"_s, u"summaryButton"_s,
                                              u"rechargeButton"_s, u"treatDeductButton"_s}
                               << QStringList{u"treatEditButton"_s, u"treatDeleteButton"_s,
                                              u"newTreatmentButton"_s, u"followPlanButton"_s};
    QTest::newRow("readonly") << u"readonly"_s
                              << QStringList{u"treatViewButton"_s, u"summaryButton"_s,
                                             u"closeButton"_s}
                              << QStringList{u"editArchiveButton"_s, u"newVisitButton"_s,
                                             u"deductButton"_s, u"signConsentButton"_s,
                                             u"followDoneButton"_s};
}

void TestPatientDetail::permissions_hide_buttons() {
    QFETCH(QString, role);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    // The role has to be set before the window is built, as the buttons that exist are read from
    // the finished window.
    Clinic clinic(role);
    const qint64 pid = make_patient(u"王丽"_s);
    // Written through the data layer, which accepts it under the read-only role too: the
    // permission checks tested here are those of the window.
    const qint64 task =
        dao::create_followup({{u"patient_id"_s, pid}, {u"plan_date"_s, u"2024-05-21"_s}});
    auto w = open_window(pid);
    const QStringList names = button_names(w.get());
    for (const QString& name : present)
        QVERIFY2(names.contains(name), qPrintable(name));
    for (const QString& name : absent)
        QVERIFY2(!names.contains(name), qPrintable(name));
    // The action checks again when run.
    if (role == u"readonly"_s) {
        // Called directly, since the button for it does not exist for this role. The refusal comes
        // from the action itself, and no form appears that would need a driver.
        w->new_visit();
        QCOMPARE(mt::last().title, u"权限不足"_s);
        QCOMPARE(visits_of(pid), 0);
        // A double click on a task completes it, for those who may.
        select(w->table(u"follow"_s), task);
        // The Return key stands in for the double click, as both activate the selected row.
        QTest::keyClick(w->table(u"follow"_s)->tree(), Qt::Key_Return);
        QCOMPARE(mt::last().title, u"权限不足"_s);
        QVERIFY(mt::last().text.contains(u"「followup.manage」权限，无法完成随访"_s));
        QCOMPARE(ft::pending(), 0);
    }
}

void TestPatientDetail::consent_and_media_sections() {
    Clinic clinic;
    const qint64 pid = make_patient(u"王丽"_s);
    const qint64 cid = dao::create_consent({{u"patient_id"_s, pid},
                                            {u"template_name"_s, u"光电治疗知情同意书"_s},
                                            {u"content"_s, u"同意"_s},
                                            {u"signed_date"_s, u"2024-05-20"_s},
                                            {u"operator"_s, u"林医生"_s}},
                                           u"林医生"_s);
    // The test creates no such file. The media figure counts the record and does not depend on the
    // picture being there.
    db::insert(u"media"_s, {{u"patient_id"_s, pid},
                            {u"category"_s, u"术前"_s},
                            {u"file_path"_s, u"x/none.jpg"_s},
                            {u"file_name"_s, u"none.jpg"_s}});
    auto w = open_window(pid);
    QVERIFY(w->media_grid());
    QCOMPARE(w->figure(u"media"_s)->text(), u"1"_s);
    QCOMPARE(w->hint(u"consent"_s)->text(), u"共 1 份同意书"_s);

    select(w->table(u"consent"_s), cid);
    w->view_consent();
    // The consent opens in a window that stays open after view_consent() returns. It is a child of
    // the detail window and is found by its object name; the test deletes it before going on.
    auto* detail = w->findChild<QWidget*>(u"consentDetail"_s);
    QVERIFY(detail);
    QCOMPARE(detail->windowTitle(), u"知情同意书 - 王丽"_s);
    delete detail;

    select(w->table(u"consent"_s), cid);
    mt::push_answer(true);
    w->delete_consent();
    QVERIFY(!dao::get_consent(cid));
    const auto record = last_audit(u"删除同意书"_s);
    QCOMPARE(record->text(u"module"_s), u"知情同意书"_s);
    QCOMPARE(record->text(u"detail"_s), u"光电治疗知情同意书"_s);
    QCOMPARE(w->hint(u"consent"_s)->text(), u"共 0 份同意书"_s);
    // The row that was selected has been deleted, so the action is back to having no selection and
    // asks for one.
    w->view_consent();
    QCOMPARE(mt::last().text, u"请先在列表中选择一条同意书记录。"_s);
}

void TestPatientDetail::deleted_patient_closes_window() {
    Clinic clinic;
    const qint64 pid = make_patient(u"王丽"_s);
    // Opened through the regular function rather than open_window(), because here the window has
    // to delete itself. The QPointer turns null when that happens, which makes the deletion
    // visible without touching a dead object.
    auto* w = ui::show_patient_detail(nullptr, patient_row(pid));
    QPointer<ui::PatientDetailWindow> guard(w);
    dao::delete_patient(pid);
    w->refresh();
    QCOMPARE(mt::last().text, u"该患者档案已被删除，窗口将关闭。"_s);
    // The window is no longer found as soon as it has closed, although the object itself goes only
    // when the deferred deletion is delivered below. From the refresh on, the raw pointer must not
    // be used.
    QVERIFY(!ui::find_patient_detail(pid));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!guard);
}

void TestPatientDetail::summary_pdf_rows() {
    Clinic clinic;
    const qint64 pid = make_patient(u"王丽"_s, 4, 10000);
    // The numbers are padded to two digits, giving 01 to 15. This makes valid dates and names of
    // which none is part of another.
    for (int i = 1; i <= 15; ++i)
        make_treatment(pid, u"项目%1"_s.arg(i, 2, 10, QChar(u'0')), 10,
                       u"2024-04-%1"_s.arg(i, 2, 10, QChar(u'0')));
    // 29 deductions of 10 add up to the 290.00 checked below. With the opening recharge the ledger
    // has 30 rows, more than the summary prints.
    for (int i = 0; i < 29; ++i)
        dao::deduct_balance(pid, 10);
    auto w = open_window(pid);
    // Declines the question whether to open the finished file; the next test accepts it.
    mt::push_answer(false);
    const QString path = w->print_summary();
    QVERIFY(QFileInfo(path).fileName().startsWith(u"档案摘要_王丽_"_s));
    const QString text = pdf_text(path);
    QVERIFY(text.contains(u"患者档案摘要"_s));
    for (const char* item : {"姓名", "档案编号", "性别 / 年龄", "手机号", "身份证号", "籍贯",
                             "既往病史", "过敏史", "皮肤类型 / 问题", "项目需求", "就诊次数",
                             "累计治疗", "储值余额", "累计充值 / 消费", "扣费次数", "最近扣费日期"})
        QVERIFY2(text.contains(QString::fromUtf8(item)), item);
    // The section's label stands on each of its rows, so counting the label counts the rows: 8 of
    // the 15 treatments and 10 of the 30 ledger entries.
    QCOMPARE(text.count(u"治疗记录"_s), 8);
    QCOMPARE(text.count(u"储值流水"_s), 10);
    QVERIFY(text.contains(u"2024-04-15 激光光电 项目15 周护士"_s));
    // The newest 8 of 15 are numbers 08 to 15, so 07 is the first one left out. The total below
    // still says 15, as it covers the treatments that are not listed.
    QVERIFY(!text.contains(u"项目07"_s)); // only the newest 8
    QVERIFY(text.contains(u"15 次"_s));
    QVERIFY(text.contains(u"¥10,000.00 / ¥290.00"_s));
    QCOMPARE(last_audit(u"打印档案"_s)->text(u"detail"_s), u"导出档案摘要 PDF"_s);
    QCOMPARE(mt::last().title, u"已生成"_s);
    // The 16 rows correspond to the 16 labels checked above. They are there even with empty lists,
    // so a patient without any records gets the same layout.
    QCOMPARE(ui::summary_rows(w->patient(), {}, {}, {}).size(), 16);
}

void TestPatientDetail::summary_file_name_is_safe() {
    Clinic clinic;
    auto w = open_window(make_patient(u"a:b?"_s));
    mt::push_answer(true);
    const QString path = w->print_summary();
    // The colon and the question mark each become an underscore, and one more separates the name
    // from what follows, hence two at the end. Inside the document the name stays as it was
    // entered.
    QVERIFY(QFileInfo(path).fileName().startsWith(u"档案摘要_a_b__"_s));
    QVERIFY(pdf_text(path).contains(u"患者：a:b?"_s));
    QCOMPARE(ui::desktop::testing::opened().size(), 1);
}

void TestPatientDetail::jump_bar_scrolls_block_to_top() {
    Clinic clinic;
    const qint64 pid = make_patient(u"王丽"_s);
    // Enough rows to make the content taller than the window; otherwise there would be nothing to
    // scroll.
    for (int i = 0; i < 10; ++i) {
        dao::create_visit({{u"patient_id"_s, pid}, {u"visit_date"_s, u"2024-05-01"_s}});
        dao::create_followup({{u"patient_id"_s, pid}, {u"plan_date"_s, u"2024-06-01"_s}});
    }
    auto w = open_window(pid);
    // The layout has to be worked out before positions are measured.
    QApplication::processEvents();
    QWidget* block = w->section(u"balance"_s);
    // Measured inside the scrolled content, so the value does not change with the scroll position.
    const int top = block->mapTo(w->body()->inner(), QPoint(0, 0)).y();
    // A precondition of the test: the target must lie within the scroll range. Beyond it the jump
    // would stop at the end of the content, and the offset checked below could not be reached.
    QVERIFY(top - 8 <= w->body()->inner()->height() - w->body()->height());
    w->findChild<QPushButton*>(u"jump_balance"_s)->click();
    QCOMPARE(w->body()->offset(), top - 8);
    // The same result seen from the visible area: the block sits 8 pixels below its upper edge.
    QCOMPARE(block->mapTo(w->body(), QPoint(0, 0)).y(), 8);
    // The jump bar sits outside the scrolling body.
    QVERIFY(!w->body()->isAncestorOf(w->count_line()));
}

void TestPatientDetail::one_window_per_patient_and_dead_openers() {
    Clinic clinic;
    const qint64 pid = make_patient(u"王丽"_s);
    std::unique_ptr<ui::PatientsPage> page(
        static_cast<ui::PatientsPage*>(ui::make_page<ui::PatientsPage>(nullptr, nullptr, {})));
    page->show();
    page->load();
    page->table()->select_row(position_of(page->table(), pid));
    page->view_selected();
    auto* first = ui::find_patient_detail(pid);
    QVERIFY(first);
    QCOMPARE(audit_count(u"查看档案"_s), 1);
    QCOMPARE(last_audit(u"查看档案"_s)->text(u"detail"_s), u"打开患者详情"_s);
    // A second request raises the same window.
    page->view_selected();
    // The same pointer and a list of one: the second request created no window.
    QCOMPARE(ui::find_patient_detail(pid), first);
    QCOMPARE(ui::patient_detail_windows().size(), 1);

    // The window is the page window's child here; a detail opened from another opener that
    // goes away is not called back.
    auto opener = std::make_unique<QWidget>();
    int calls = 0;
    const qint64 other = make_patient(u"李娜"_s);
    auto* second = ui::show_patient_detail(opener.get(), patient_row(other), [&] { ++calls; });
    second->refresh();
    QCOMPARE(calls, 1);
    // A child would be deleted together with its opener. Passing the flags keeps it a top-level
    // window, and as setParent() hides a widget, it is shown again further down.
    second->setParent(nullptr, second->windowFlags()); // keep it when the opener goes
    opener.reset();
    // The callback still refers to a local counter, so a call made in spite of the dead opener
    // would show as 2.
    second->refresh();
    QCOMPARE(calls, 1);

    // The session's end closes every detail window, without calling the openers back.
    second->show();
    ui::window_registry::close_all();
    // Closing only schedules the deletion; delivering it here lets the windows go before the list
    // is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(ui::patient_detail_windows().isEmpty());
    QCOMPARE(calls, 1);
}

void TestPatientDetail::every_page_opens_the_patient() {
    Clinic clinic;
    const qint64 pid = make_patient(u"王丽"_s);
    const qint64 tid = make_treatment(pid, u"光子嫩肤"_s, 100);
    const qint64 task = dao::create_followup({{u"patient_id"_s, pid},
                                              {u"plan_date"_s, u"2024-05-21"_s},
                                              {u"node_name"_s, u"术后1天"_s}});
    const qint64 cid = dao::create_consent({{u"patient_id"_s, pid},
                                            {u"template_name"_s, u"通用"_s},
                                            {u"signed_date"_s, u"2024-05-20"_s}});
    {
        // Each page lives in its own block and is destroyed before the next one opens. Together
        // with opened_and_closed() this means every check starts without a detail window for the
        // patient.
        auto page = open_page<ui::TreatmentsPage>();
        select(page->table(), tid);
        page->open_patient_selected();
        QVERIFY(opened_and_closed(pid));
    }
    {
        auto page = open_page<ui::FollowupPage>();
        select(page->table(), task);
        page->open_patient_archive();
        QVERIFY(opened_and_closed(pid));
    }
    {
        // This page works on a current patient instead of a selected row, so the patient is passed
        // in when the page is opened.
        auto page = open_page<ui::MediaPage>({{u"patient"_s, pid}});
        QCOMPARE(page->current_patient(), std::optional<qint64>(pid));
        page->findChild<QPushButton*>(u"openArchiveButton"_s)->click();
        QVERIFY(opened_and_closed(pid));
    }
    {
        auto page = open_page<ui::ConsentPage>();
        select(page->table(), cid);
        page->findChild<QPushButton*>(u"patientButton"_s)->click();
        QVERIFY(opened_and_closed(pid));
    }
    QCOMPARE(audit_count(u"查看档案"_s), 0); // only the patients page records the viewing
}

// Supplies main() with the application object that widgets need. The include after it is required
// because the class with Q_OBJECT is defined in a .cpp file: its generated code has to be compiled
// where the class is visible.
QTEST_MAIN(TestPatientDetail)
#include "test_patient_detail.moc"
