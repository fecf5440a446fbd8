// The outreach windows as a user drives them: the batch recall from the treatments page, its
// refusal of blanks, the workbook and the tasks made once; the dormant stored value list with
// its defaults, its refusal of unreadable inputs and its tasks.
#include "test_support/read_back.h"
#include "treatment_fixture.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/pages/page_treatments.h"
#include "ui/windows/outreach_windows.h"

#include <QComboBox>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace treatment_fixture;
namespace mt = ui::msg::testing;

namespace {

// Runs both outreach windows against a fresh clinic database: fill the inputs, query, then export
// or create follow-up tasks. Answers to yes/no questions are queued before the call that asks
// them, and the outcome is read from the last message box, the window's table and the database.
// Creating tasks twice is the central check, since the second run must find the patients already
// served and add nothing.
qint64 tasks_named(const QString& name) {
    return db::scalar(u"SELECT COUNT(*) FROM followups WHERE node_name = ?"_s, {name}).toLongLong();
}

// Writes the two columns straight to the database after the treatment exists. The values follow
// the placeholders, so the id comes last.
void set_batch(qint64 treatment, const QString& brand, const QString& batch) {
    db::execute(u"UPDATE treatments SET product_brand = ?, batch_no = ? WHERE id = ?"_s,
                {brand, batch, treatment});
}

} // namespace

class TestOutreachWindows : public QObject {
    Q_OBJECT
private slots:
    void batch_recall_lists_exports_and_recalls_once() {
        Clinic clinic;
        const qint64 wang = make_patient(u"王丽"_s);
        const qint64 li = make_patient(u"李小春"_s);
        // Three treatments share one batch number, but the third has another brand. A query on
        // brand and batch must therefore find two of them, although 李小春 has two treatments in the
        // batch.
        set_batch(make_treatment(wang, u"玻尿酸填充"_s, 0, u"2024-05-01"_s), u"瑞蓝"_s,
                  u"LOT24A"_s);
        set_batch(make_treatment(li, u"玻尿酸填充"_s, 0, u"2024-05-02"_s), u"瑞蓝"_s, u"LOT24A"_s);
        set_batch(make_treatment(li, u"水光针"_s, 0, u"2024-05-03"_s), u"乔雅登"_s, u"LOT24A"_s);

        // The page has no parent, so the unique_ptr owns it. The recall window is found among its
        // children and goes with it.
        std::unique_ptr<ui::TreatmentsPage> page(static_cast<ui::TreatmentsPage*>(
            ui::make_page<ui::TreatmentsPage>(nullptr, nullptr, {})));
        page->show();
        auto* button = page->findChild<QPushButton*>(u"batchRecallButton"_s);
        QVERIFY(button);
        button->click();
        auto* window = page->findChild<ui::BatchRecallWindow*>();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), u"批次追溯"_s);
        QCOMPARE(window->brand_input()->accessibleName(), u"产品品牌"_s);
        QCOMPARE(window->batch_input()->accessibleName(), u"批号"_s);

        // Blanks are refused in the window's box.
        window->findChild<QPushButton*>(u"queryButton"_s)->click();
        QCOMPARE(mt::last().text, u"请输入产品品牌或批号"_s);

        window->brand_input()->setText(u"瑞蓝"_s);
        // A part of the batch number is enough: LOT24 finds the records stored as LOT24A.
        window->batch_input()->setText(u"LOT24"_s);
        window->findChild<QPushButton*>(u"queryButton"_s)->click();
        QCOMPARE(window->table()->row_count(), 2);
        QCOMPARE(window->note()->text(), u"共 2 条治疗记录"_s);
        QCOMPARE(window->table()->current_rows().first().text(u"patient_name"_s), u"李小春"_s);

        mt::push_answer(false); // not opened
        const QString xlsx = window->export_excel();
        QVERIFY(QFileInfo(xlsx).fileName().startsWith(u"批次追溯_"_s));
        const QJsonArray sheet = test_support::xlsx_rows(xlsx);
        // Two rows stand above the two records. The column headings are at index 1, so the first
        // patient is at index 2.
        QCOMPARE(sheet.size(), 2 + 2);
        QCOMPARE(sheet.at(1).toArray().at(0).toString(), u"患者"_s);
        QCOMPARE(sheet.at(2).toArray().at(0).toString(), u"李小春"_s);
        QCOMPARE(db::scalar(u"SELECT COUNT(*) FROM audit_logs WHERE action = '导出报表' AND "
                            "module = '批次追溯'"_s)
                     .toLongLong(),
                 1);

        // The task name is built from the text typed into the inputs, hence LOT24 and not the
        // stored LOT24A.
        const QString name = u"批次召回：瑞蓝 LOT24"_s;
        mt::push_answer(true);
        window->findChild<QPushButton*>(u"tasksButton"_s)->click();
        QCOMPARE(mt::last().text, u"已生成 2 条随访任务。"_s);
        QCOMPARE(tasks_named(name), 2);
        mt::push_answer(true);
        // The name identifies the recall, so a second run with the same inputs skips both patients
        // and the count stays at 2.
        window->create_tasks();
        QCOMPARE(mt::last().text, u"没有新的随访任务：2 位患者已有该任务。"_s);
        QCOMPARE(tasks_named(name), 2);
        window->close();
    }

    void dormant_balances_with_defaults_and_refusals() {
        Clinic clinic;
        // Both patients get the same old visit date below, so the balance alone separates them:
        // 2000 is above the default limit of 500 and 300 is not.
        const qint64 rich = make_patient(u"王丽"_s, 1, 2000);
        make_patient(u"李小春"_s, 1, 300);
        db::execute(u"UPDATE patients SET last_visit = '2023-01-01'"_s);
        auto* window = ui::open_dormant_balances(nullptr);
        // The window is opened without a parent, so the test takes ownership of it.
        const std::unique_ptr<ui::DormantBalanceWindow> owner(window);
        QCOMPARE(window->amount_input()->text(), u"500"_s);
        QCOMPARE(window->days_input()->text(), u"180"_s);
        QCOMPARE(window->amount_input()->accessibleName(), u"余额高于（元）"_s);
        window->findChild<QPushButton*>(u"queryButton"_s)->click();
        QCOMPARE(window->table()->row_count(), 1);
        QCOMPARE(window->table()->current_rows().first().integer(u"id"_s), rich);

        window->days_input()->setText(u"半年"_s);
        window->findChild<QPushButton*>(u"queryButton"_s)->click();
        QCOMPARE(mt::last().text, u"天数请输入不小于 0 的整数"_s);
        // The days are made valid again before the amount is spoiled, so the next refusal can come
        // from the amount alone.
        window->days_input()->setText(u"180"_s);
        window->amount_input()->setText(u"五百"_s);
        window->findChild<QPushButton*>(u"queryButton"_s)->click();
        QCOMPARE(mt::last().text, u"余额请输入不小于 0 的金额"_s);
        window->amount_input()->setText(u"500"_s);

        mt::push_answer(true);
        // One task is created for the one patient found earlier, even though the two queries in
        // between were refused.
        window->create_tasks();
        QCOMPARE(mt::last().text, u"已生成 1 条随访任务。"_s);
        mt::push_answer(true);
        window->create_tasks();
        QCOMPARE(mt::last().text, u"没有新的随访任务：1 位患者已有该任务。"_s);
        // This task name is fixed and holds no query values, unlike the batch recall's name.
        QCOMPARE(tasks_named(u"储值回访"_s), 1);
    }
};

QTEST_MAIN(TestOutreachWindows)
#include "test_outreach_windows.moc"
