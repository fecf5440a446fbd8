// The treatments page: the road of a treatment recorded and paid from stored value, the
// payment marks and summary, filters, row actions with their refusals and audit records, and
// the exports as a spreadsheet program and a PDF reader see them.
#include "test_support/read_back.h"
#include "treatment_fixture.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/pages/page_treatments.h"

#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

// The page is made without a parent, so the returned pointer owns it. It is loaded once here: data
// written before this call is listed, while later DAO changes stay unseen until the page reads
// again.
std::unique_ptr<ui::TreatmentsPage> open_page() {
    std::unique_ptr<ui::TreatmentsPage> page(
        static_cast<ui::TreatmentsPage*>(ui::make_page<ui::TreatmentsPage>(nullptr, nullptr, {})));
    page->resize(1400, 760);
    page->show();
    page->load();
    return page;
}

// The displayed row of a treatment id, or -1.
int position_of(const ui::TreatmentsPage& page, qint64 treatment_id) {
    const db::Rows& rows = page.table()->current_rows();
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).integer(u"id"_s) == treatment_id)
            return i;
    }
    return -1;
}

// An id that is not listed gives an empty row, which keeps the -1 of position_of() from being used
// as an index.
db::Row shown_row(const ui::TreatmentsPage& page, qint64 treatment_id) {
    const int at = position_of(page, treatment_id);
    return at < 0 ? db::Row() : page.table()->current_rows().at(at);
}

// Rows are found by treatment id because sorting and reloading move them about.
void select(ui::TreatmentsPage& page, qint64 treatment_id) {
    page.table()->select_row(position_of(page, treatment_id));
}

// Both the action and the whole detail text must match, so a changed wording counts as a missing
// record.
qint64 audits(const QString& action, const QString& detail) {
    return db::scalar(u"SELECT COUNT(*) FROM audit_logs WHERE action = ? AND detail = ?"_s,
                      {action, detail})
        .toLongLong();
}

QString pdf_text(const QString& path) {
    return test_support::pdf_text(path, test_support::PdfText::Layout);
}

} // namespace

// Each test declares its Clinic before the page, so the page is destroyed first and never outlives
// the fixture it works on. Answers and drivers are queued before the action that uses them,
// because the dialogs run inside that call.
class TestPageTreatments : public QObject {
    Q_OBJECT

private slots:
    void a_treatment_recorded_and_paid_from_stored_value() {
        Clinic clinic(u"doctor"_s);
        // The patient starts with 1000 of stored value. The treatment costs 680, so 320 must be
        // left at the end.
        const qint64 pid = make_patient(u"王丽"_s, 1, 1000);
        const auto page = open_page();
        QCOMPARE(page->table()->row_count(), 0);

        // 1-2. The patient is picked, the form filled and saved.
        ui::picker_testing::push_driver([](ui::PatientPicker& picker) {
            picker.keyword_input()->setText(u"王丽"_s);
            picker.search();
            picker.table()->select_row(0);
            picker.choose_selected();
        });
        // Queued now, though the picker comes first: the picker, this form and the question about
        // the visit all run inside the single call to new_treatment().
        ft::push_driver([](widgets::FormDialog& form) {
            form.set_value(u"project_name"_s, u"皮秒祛斑"_s);
            retype(form, u"cost"_s, u"680"_s);
            form.save();
        });
        // 3. The visit is registered.
        mt::push_answer(true);
        page->new_treatment();
        QCOMPARE(count(u"treatments"_s), 1);
        const qint64 tid = db::scalar(u"SELECT id FROM treatments"_s).toLongLong();
        // Yes to the question must do two things: create the visit and link the treatment to it.
        QVERIFY(!dao::get_treatment(tid)->is_null(u"visit_id"_s));
        QCOMPARE(dao::list_visits(pid).size(), 1);
        QCOMPARE(audits(u"新增治疗"_s, u"新增治疗记录"_s), 1);

        // 4. The list shows it unpaid.
        QCOMPARE(page->table()->row_count(), 1);
        QCOMPARE(shown_row(*page, tid).text(u"paid_text"_s), u"未扣"_s);
        QCOMPARE(shown_row(*page, tid).text(u"cost_text"_s), u"¥680.00"_s);
        // The ideographic spaces are part of the expected text. The sum of deductions and their
        // count are shown even while both are zero.
        QCOMPARE(page->summary_label()->text(),
                 u"共 1 条治疗记录\u3000合计费用 680.00 元\u3000储值划扣 0.00 元（0 笔）"_s);

        // 5-7. Its cost is deducted; the list shows it paid.
        select(*page, tid);
        // The form exists only while deduct_selected() runs, so the driver copies the proposed
        // amount out for the check afterwards. Nothing is typed in, which shows that the form
        // offers the treatment's cost by itself.
        QString amount;
        ft::push_driver([&](widgets::FormDialog& form) {
            amount = shown(form, u"amount"_s);
            form.save();
        });
        page->deduct_selected();
        QCOMPARE(amount, u"680.00"_s);
        QCOMPARE(mt::last().title, u"收据"_s); // asked after the booking's box
        // The receipt question is the last box, so the success message is looked for one place
        // before it.
        QCOMPARE(mt::shown().at(mt::shown().size() - 2).title, u"划扣成功"_s);
        QCOMPARE(dao::patient_balance(pid), 320.0);
        QCOMPARE(shown_row(*page, tid).text(u"paid_text"_s), u"已扣 ¥680.00"_s);
        QCOMPARE(page->summary_label()->text(),
                 u"共 1 条治疗记录\u3000合计费用 680.00 元\u3000储值划扣 680.00 元（1 笔）"_s);
        // The deduction is found again through the treatment's id, and its entry must hold the
        // balance left after it: 1000 - 680 = 320.
        QCOMPARE(dao::treatment_balance_log(tid)->real(u"balance_after"_s), 320.0);
    }

    void payment_marks_and_summary() {
        Clinic clinic;
        const qint64 pid = make_patient(u"王丽"_s, 1, 5000);
        // A treatment that costs nothing shows a dash as its cost but still counts as not
        // deducted.
        const qint64 free = make_treatment(pid, u"复查"_s, 0, u"2024-05-03"_s);
        const qint64 twice = make_treatment(pid, u"水光针"_s, 1200, u"2024-05-02"_s);
        const qint64 unpaid = make_treatment(pid, u"热玛吉"_s, 300.5, u"2024-05-01"_s);
        dao::deduct_balance(pid, 1000, {.treatment_id = twice});
        // Two deductions on one treatment, 1000 + 1200 = 2200, which is more than its cost of
        // 1200. The mark must show what was really taken and not the cost.
        dao::deduct_balance(pid, 1200, {.treatment_id = twice});
        const auto page = open_page();
        QCOMPARE(shown_row(*page, free).text(u"cost_text"_s), u"—"_s);
        QCOMPARE(shown_row(*page, free).text(u"paid_text"_s), u"未扣"_s);
        QCOMPARE(shown_row(*page, twice).text(u"paid_text"_s), u"已扣 ¥2,200.00"_s);
        QCOMPARE(shown_row(*page, unpaid).text(u"cost_text"_s), u"¥300.50"_s);
        // Counted once, with the sum of its deductions.
        QCOMPARE(page->summary_label()->text(),
                 u"共 3 条治疗记录\u3000合计费用 1500.50 元\u3000储值划扣 2200.00 元（1 笔）"_s);

        // Money columns sort by amount, not by their text ("¥300.50" > "¥1,200.00" as text).
        page->table()->sort_by(u"cost"_s);
        // Ascending by amount the order is 0, 300.50, 1200, so the unpaid treatment is at index 1
        // and the one paid twice at index 2.
        QCOMPARE(page->table()->current_rows().at(1).integer(u"id"_s), unpaid);
        QCOMPARE(page->table()->current_rows().at(2).integer(u"id"_s), twice);
        // The "#" column takes index 0, so the other columns are counted from 1 in the checks
        // below.
        const QList<widgets::Column>& columns = page->table()->columns();
        QCOMPARE(columns.size(), 15); // "#" and the 14 columns
        QCOMPARE(columns.at(12).heading, u"费用"_s);
        // The cells show formatted text from cost_text and paid_text, so the sort keys must name
        // the numeric fields behind them.
        QCOMPARE(columns.at(12).sort_key, u"cost"_s);
        QCOMPARE(columns.at(13).sort_key, u"paid_amount"_s);
    }

    // The mark has to come from the treatment's own deductions. If the page looked through a
    // limited list of the clinic's latest ones, the old deduction would drop out and the treatment
    // would appear unpaid.
    void an_old_deduction_still_marks_its_treatment_paid() {
        Clinic clinic;
        const qint64 pid = make_patient(u"王丽"_s, 1, 1000);
        const qint64 old = make_treatment(pid, u"光子嫩肤"_s, 500, u"2023-01-05"_s);
        // The clock goes back before the deduction is booked, so that it is older than the rows
        // inserted below with a date in May 2024.
        test_support::set_now(u"2023-01-05 10:00:00"_s);
        dao::deduct_balance(pid, 500, {.treatment_id = old});
        // More than 5000 newer deductions of other treatments across the clinic.
        {
            db::Transaction tx;
            // The treatment ids start at 100000, far from the one made above, so none of these
            // 5001 rows belongs to a listed treatment.
            for (int i = 0; i < 5001; ++i)
                db::execute(u"INSERT INTO balance_logs (patient_id, kind, amount, balance_after, "
                            u"treatment_id, op_date) VALUES (?, '划扣', 1, 0, ?, '2024-05-01')"_s,
                            {pid, 100000 + i});
            tx.commit();
        }
        test_support::set_now(u"2024-05-20 10:00:00"_s);
        const auto page = open_page();
        QCOMPARE(shown_row(*page, old).text(u"paid_text"_s), u"已扣 ¥500.00"_s);
        // Only the 500 of the listed treatment may be summed. Counting the inserted rows would add
        // 5001 deductions of 1 each.
        QVERIFY(page->summary_label()->text().endsWith(u"储值划扣 500.00 元（1 笔）"_s));
    }

    void filters_and_reset() {
        Clinic clinic;
        const qint64 a = make_patient(u"王丽"_s);
        const qint64 b = make_patient(u"赵敏"_s);
        const qint64 t1 = make_treatment(a, u"皮秒祛斑"_s, 100, u"2024-03-01"_s);
        const qint64 t2 = make_treatment(b, u"玻尿酸填充"_s, 200, u"2024-03-15"_s, u"注射填充"_s);
        const qint64 t3 = make_treatment(b, u"光子嫩肤"_s, 300, u"2024-04-01"_s);
        const auto page = open_page();
        // Gives the ids in display order, so each comparison with a list checks the order, newest
        // treatment first, along with the filter.
        const auto ids = [&] {
            QList<qint64> out;
            for (const db::Row& r : page->table()->current_rows())
                out << r.integer(u"id"_s);
            return out;
        };
        QCOMPARE(page->category_combo()->currentText(), u"全部"_s);
        QCOMPARE(page->category_combo()->itemText(1), u"激光光电"_s);
        QCOMPARE(ids(), QList<qint64>({t3, t2, t1}));

        page->category_combo()->setCurrentText(u"注射填充"_s);
        page->run_query();
        QCOMPARE(ids(), QList<qint64>({t2}));

        page->category_combo()->setCurrentIndex(0);
        // The blanks around the date are deliberate: the page must trim them. Both ends of the
        // range are included, so 1 March and 15 March stay and 1 April falls out.
        page->date_from_input()->setText(u" 2024-03-01 "_s);
        page->date_to_input()->setText(u"2024-03-15"_s);
        QTest::keyClick(page->date_to_input(), Qt::Key_Return); // Return runs the query
        QCOMPARE(ids(), QList<qint64>({t2, t1}));

        // The dates are emptied before the keyword is tried, because the filters work together and
        // the range would hide the treatment of 1 April.
        page->date_from_input()->clear();
        page->date_to_input()->clear();
        page->keyword_input()->setText(u"赵敏"_s);
        page->run_query();
        QCOMPARE(ids(), QList<qint64>({t3, t2}));
        page->keyword_input()->setText(u"周护士"_s); // the operator
        page->run_query();
        // No patient or project here has this name, so all three rows can only be found through
        // the person who carried the treatments out.
        QCOMPARE(ids().size(), 3);

        // The category and keyword are set but not run. The button must put both back to their
        // starting values and leave the full list on show.
        page->category_combo()->setCurrentText(u"注射填充"_s);
        page->keyword_input()->setText(u"nothing"_s);
        page->findChild<QPushButton*>(u"resetButton"_s)->click();
        QCOMPARE(page->category_combo()->currentText(), u"全部"_s);
        QVERIFY(page->keyword_input()->text().isEmpty());
        QCOMPARE(ids().size(), 3);
    }

    // One row per role with the object names of the buttons it may see. The same list also decides
    // which refusals the test expects, so a change of permissions is entered here once.
    void buttons_and_refusals_per_role_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("buttons");
        // The order counts: the test compares this list with the buttons in the order
        // findChildren() returns them, so a button moved on the page has to be moved here too.
        const QStringList all = {u"newButton"_s,    u"viewButton"_s,    u"editButton"_s,
                                 u"deleteButton"_s, u"patientButton"_s, u"deductButton"_s,
                                 u"excelButton"_s,  u"pdfButton"_s,     u"batchRecallButton"_s};
        QTest::newRow("admin") << u"admin"_s << all;
        QTest::newRow("nurse") << u"nurse"_s << all;
        // Reception loses the three buttons that create, change or delete a treatment but may
        // still deduct its cost. The read-only role below loses the deduction as well, while
        // viewing and both exports stay.
        QTest::newRow("reception")
            << u"reception"_s
            << QStringList({u"viewButton"_s, u"patientButton"_s, u"deductButton"_s,
                            u"excelButton"_s, u"pdfButton"_s, u"batchRecallButton"_s});
        QTest::newRow("readonly") << u"readonly"_s
                                  << QStringList({u"viewButton"_s, u"patientButton"_s,
                                                  u"excelButton"_s, u"pdfButton"_s,
                                                  u"batchRecallButton"_s});
    }

    void buttons_and_refusals_per_role() {
        QFETCH(QString, role);
        QFETCH(QStringList, buttons);
        Clinic clinic(role);
        const qint64 pid = make_patient(u"王丽"_s, 1, 1000);
        const qint64 tid = make_treatment(pid, u"光子嫩肤"_s, 100);
        const auto page = open_page();
        QStringList present;
        for (QPushButton* b : page->findChildren<QPushButton*>()) {
            // The two filter buttons are left out because the role lists do not name them. Any
            // other push button on the page must appear in the list.
            if (b->objectName() != u"resetButton"_s && b->objectName() != u"queryButton"_s)
                present << b->objectName();
        }
        QCOMPARE(present, buttons);

        // The actions check again, whatever reaches them.
        select(*page, tid);
        // Clears the messages before each action, so that the box examined comes from this action
        // and not from the one before. The title and the wording must both fit.
        const auto refused = [&](const std::function<void()>& action, const QString& words) {
            mt::reset();
            action();
            return mt::last().title == u"权限不足"_s && mt::last().text.contains(words);
        };
        // For admin and nurse all three are true, so no refusal is tried and only the closing
        // checks on the data apply.
        const bool can_create = buttons.contains(u"newButton"_s);
        const bool can_edit = buttons.contains(u"editButton"_s);
        const bool can_deduct = buttons.contains(u"deductButton"_s);
        if (!can_create)
            QVERIFY(refused([&] { page->new_treatment(); }, u"无法新增治疗记录"_s));
        if (!can_edit) {
            // Editing and deleting hang on the same permission, and the message names it, so both
            // calls expect the same words.
            QVERIFY(refused([&] { page->edit_selected(); }, u"「treatment.edit」"_s));
            QVERIFY(refused([&] { page->delete_selected(); }, u"「treatment.edit」"_s));
        }
        if (!can_deduct)
            QVERIFY(refused([&] { page->deduct_selected(); }, u"无法治疗费用划扣"_s));
        // No form driver or answer is queued in this test. The treatment and the balance must be
        // just as they were, so a refusal has to come before anything is written.
        QCOMPARE(count(u"treatments"_s), 1);
        QCOMPARE(dao::patient_balance(pid), 1000.0);
    }

    // Takes the row actions through three states: nothing selected, a treatment that exists, and
    // one deleted behind the page's back. The last state needs the list to be stale, so nothing
    // may reload it after the deletion.
    void row_actions() {
        Clinic clinic(u"nurse"_s);
        const qint64 pid = make_patient(u"王丽"_s, 1, 1000);
        const qint64 tid = make_treatment(pid, u"光子嫩肤"_s, 100);
        const auto page = open_page();

        // Nothing selected.
        for (const auto& action :
             {&ui::TreatmentsPage::view_selected, &ui::TreatmentsPage::edit_selected,
              &ui::TreatmentsPage::delete_selected, &ui::TreatmentsPage::deduct_selected}) {
            // Without this, an action that showed nothing would pass on the box left by the one
            // before it.
            mt::reset();
            (page.get()->*action)();
            QCOMPARE(mt::last().title, u"提示"_s);
            QCOMPARE(mt::last().text, u"请先选择一条治疗记录"_s);
        }

        // Edit: the form gets the treatment read afresh; the save is audited.
        dao::update_treatment(tid, {{u"notes"_s, u"改过"_s}});
        // The note was changed after the list was loaded, so the listed row is out of date. The
        // form can show the new note only if the page reads the treatment again before opening it.
        select(*page, tid);
        QString notes;
        ft::push_driver([&](widgets::FormDialog& form) {
            notes = shown(form, u"notes"_s);
            form.set_value(u"body_part"_s, u"面部"_s);
            form.save();
        });
        page->edit_selected();
        QCOMPARE(notes, u"改过"_s);
        QCOMPARE(dao::get_treatment(tid)->text(u"body_part"_s), u"面部"_s);
        // The new body part must show in the list without a reload by the test, so saving has to
        // refresh the table.
        QCOMPARE(shown_row(*page, tid).text(u"body_part"_s), u"面部"_s);
        QCOMPARE(audits(u"编辑治疗"_s, QString()), 1);

        // View: the detail window opens with the patient's name.
        select(*page, tid);
        page->view_selected();
        // The detail is a window of its own and view_selected() hands nothing back, so it is
        // looked for among the application's top-level windows by object name. Asking for a
        // visible one passes over hidden windows of the same name.
        QWidget* detail = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == u"treatmentDetail"_s && w->isVisible())
                detail = w;
        }
        QVERIFY(detail);
        QVERIFY(
            detail->findChildren<QLabel*>(u"kvValue"_s).first()->text().startsWith(u"王丽（P"_s));
        detail->close();
        shell_fixture::flush();

        // A treatment deleted elsewhere: view, edit and deduct say so.
        select(*page, tid);
        // A copy of the row, made while the treatment still exists. The loop below uses its id to
        // prove that the deleted treatment is what is selected.
        const db::Row stale = page->table()->selected_row().value();
        dao::delete_treatment(tid);
        for (const auto& action :
             {&ui::TreatmentsPage::view_selected, &ui::TreatmentsPage::edit_selected,
              &ui::TreatmentsPage::deduct_selected}) {
            mt::reset();
            // The only treatment sits at row 0 and is selected again for each action. This works
            // only while the warning leaves the stale row in the list.
            page->table()->select_row(0);
            QCOMPARE(page->table()->selected_row()->integer(u"id"_s), stale.integer(u"id"_s));
            (page.get()->*action)();
            QCOMPARE(mt::last().kind, ui::msg::Kind::Warning);
            QCOMPARE(mt::last().text, u"该治疗记录已不存在，请刷新后重试。"_s);
        }
        QCOMPARE(ft::pending(), 0);
        // The refused deduction must not have touched the stored value.
        QCOMPARE(dao::patient_balance(pid), 1000.0);
    }

    void deduct_for_a_deleted_patient_says_so() {
        Clinic clinic;
        const qint64 pid = make_patient(u"王丽"_s);
        const qint64 tid = make_treatment(pid, u"光子嫩肤"_s, 100);
        const auto page = open_page();
        select(*page, tid);
        // Deleted after the page was loaded and the row selected, so the page still offers a
        // treatment whose patient is gone.
        dao::delete_patient(pid);
        page->deduct_selected();
        QCOMPARE(mt::last().text, u"找不到该治疗记录对应的患者，请刷新后重试。"_s);
        // Emptied so that the next check can ask for no message at all. Editing stays silent in
        // this case, unlike the deduction just before.
        mt::reset();
        page->edit_selected(); // nothing happens
        QVERIFY(mt::shown().isEmpty());
    }

    void delete_asks_and_audits() {
        Clinic clinic;
        const qint64 pid = make_patient(u"王丽"_s);
        const qint64 tid = make_treatment(pid, u"光子嫩肤"_s, 100);
        const auto page = open_page();
        select(*page, tid);
        // No is tried first, because the treatment must survive it and serve the second round.
        mt::push_answer(false);
        page->delete_selected();
        QCOMPARE(mt::last().title, u"删除治疗记录"_s);
        QCOMPARE(mt::last().text, u"确定删除该条治疗记录吗？"_s);
        QCOMPARE(count(u"treatments"_s), 1);

        select(*page, tid);
        mt::push_answer(true);
        page->delete_selected();
        QCOMPARE(count(u"treatments"_s), 0);
        QCOMPARE(page->table()->row_count(), 0);
        const db::Row audit = db::query_one(u"SELECT * FROM audit_logs WHERE action = "
                                            u"'删除治疗'"_s)
                                  .value();
        QCOMPARE(audit.text(u"module"_s), u"治疗记录"_s);
        // The treatment no longer exists when the record is read, so the record itself has to
        // carry the patient's name and the project in words.
        QCOMPARE(audit.text(u"target"_s), u"王丽"_s);
        QCOMPARE(audit.text(u"detail"_s), u"光子嫩肤"_s);
    }

    void picker_closed_without_a_choice_records_nothing() {
        Clinic clinic(u"doctor"_s);
        // A patient is there to be found, so an empty result comes from closing the picker and not
        // from having nobody to choose.
        make_patient(u"王丽"_s);
        const auto page = open_page();
        page->new_treatment(); // no picker driver: closed without a choice
        QCOMPARE(ft::pending(), 0);
        QCOMPARE(count(u"treatments"_s), 0);
        QCOMPARE(audits(u"新增治疗"_s, u"新增治疗记录"_s), 0);
    }

    // The list stops at 1000 rows while 1002 treatments match, so an export built from the
    // displayed rows would fall short by two. Both formats are checked for the full number.
    void exports_hold_every_matching_row() {
        Clinic clinic;
        const qint64 pid = make_patient(u"王丽"_s, 1, 5000);
        qint64 paid = 0;
        {
            db::Transaction tx;
            // Of these 1001 treatments only the first has a cost, 680. With the 1340 of the one
            // created below, the total in the PDF has to be 2020.
            for (int i = 0; i < 1001; ++i)
                make_treatment(pid, u"光子嫩肤"_s, i == 0 ? 680 : 0);
            // Made with explicit fields, so that its category, project and cost can be recognised
            // in the first data row of the spreadsheet.
            paid = dao::create_treatment({{u"patient_id"_s, pid},
                                          {u"treat_date"_s, u"2024-05-19"_s},
                                          {u"category"_s, u"注射填充"_s},
                                          {u"project_name"_s, u"水光针"_s},
                                          {u"cost"_s, 1340.0}},
                                         u"系统管理员"_s);
            tx.commit();
        }
        dao::deduct_balance(pid, 1340, {.treatment_id = paid});
        const auto page = open_page();
        // The cap of the list at work: two of the 1002 treatments are not shown.
        QCOMPARE(page->table()->row_count(), 1000);

        // Yes has the finished file opened, which the scripted desktop records as one opening.
        mt::push_answer(true);
        const QString xlsx = page->export_excel();
        QVERIFY(QFile::exists(xlsx));
        QVERIFY(QFileInfo(xlsx).fileName().startsWith(u"治疗记录_"_s));
        QCOMPARE(mt::last().title, u"导出完成"_s);
        QCOMPARE(ui::desktop::testing::opened().size(), 1);
        const QJsonArray sheet = test_support::xlsx_rows(xlsx);
        QCOMPARE(sheet.size(), 2 + 1002); // title, headers, every row
        QCOMPARE(sheet.at(0).toArray().at(0).toString(), u"治疗记录明细"_s);
        const QJsonArray headers = sheet.at(1).toArray();
        // The spreadsheet has 28 columns, twice the 14 of the list, so its headings are checked on
        // their own and not taken from the table.
        QCOMPARE(headers.size(), 28);
        QCOMPARE(headers.at(0).toString(), u"治疗日期"_s);
        QCOMPARE(headers.at(25).toString(), u"费用"_s);
        QCOMPARE(headers.at(26).toString(), u"储值划扣"_s);
        QCOMPARE(headers.at(27).toString(), u"记录人"_s);
        const QJsonArray first = sheet.at(2).toArray(); // newest first
        QCOMPARE(first.at(1).toString(), u"王丽"_s);
        QCOMPARE(first.at(4).toString(), u"水光针"_s);
        QCOMPARE(first.at(25).toDouble(), 1340.0); // a number, not "¥1,340.00"
        // Unlike the cost, the deduction is exported as the same text the list shows.
        QCOMPARE(first.at(26).toString(), u"已扣 ¥1,340.00"_s);
        // The record counts treatments only, without the title and heading rows. This check has to
        // stay ahead of the PDF export, which writes a record with the same action and detail and
        // would raise the count to 2.
        QCOMPARE(audits(u"导出报表"_s, u"1002 条"_s), 1);

        mt::push_answer(false);
        const QString pdf = page->export_pdf();
        QVERIFY(pdf.endsWith(u".pdf"_s));
        // The PDF is checked for pieces of text and not line by line, because the layout may break
        // a cell over several lines.
        const QString text = pdf_text(pdf);
        QVERIFY(text.contains(u"治疗记录明细表"_s));
        QVERIFY(text.contains(u"治疗项目参数留痕"_s));
        QVERIFY(text.contains(u"1002"_s));
        QVERIFY(text.contains(u"2020.00 元"_s)); // 680 + 1340
        QVERIFY(text.contains(u"已扣"_s));       // the narrow column wraps "已扣 ¥1,340.00"
        QVERIFY(text.contains(u"¥1,340.00"_s));
        QVERIFY(text.contains(u"未扣"_s));
        QCOMPARE(ui::desktop::testing::opened().size(), 1); // No: not opened
        // Both exports are audited under the same action, so the target is what picks out the
        // record of the PDF.
        const db::Row audit =
            db::query_one(
                u"SELECT * FROM audit_logs WHERE action = '导出报表' AND target = 'PDF'"_s)
                .value();
        QCOMPARE(audit.text(u"module"_s), u"治疗记录"_s);
        QCOMPARE(audit.text(u"detail"_s), u"1002 条"_s);
    }
};

// The test class is declared in this .cpp file, so the moc output has to be included after it.
// Without that include the code behind Q_OBJECT would be missing at link time.
QTEST_MAIN(TestPageTreatments)
#include "test_page_treatments.moc"
