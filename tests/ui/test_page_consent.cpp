// The consents page: signing through the page with and without a signature as the table and
// the workbook show it, the chosen patient narrowing list, count and export, the row actions
// with their refusals and audit records, and the template line.
#include "config.h"
#include "dao/consents.h"
#include "test_support/read_back.h"
#include "treatment_fixture.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/pages/page_consent.h"
#include "ui/windows/consent_dialog.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace treatment_fixture;
namespace mt = ui::msg::testing;

namespace {

// The page belongs to the returned unique_ptr. Tests declare their Clinic before calling this, so
// locals unwind in reverse order and the page is destroyed before the fixture it reads from.
// Records a test wants in the first listing must be inserted before this call, because load() runs
// here.
std::unique_ptr<ui::ConsentPage> open_page() {
    std::unique_ptr<ui::ConsentPage> page(
        static_cast<ui::ConsentPage*>(ui::make_page<ui::ConsentPage>(nullptr, nullptr, {})));
    page->resize(1300, 760);
    page->show();
    page->load();
    return page;
}

// Queues the choice without opening anything; the driver runs when the page next opens its picker.
// Call it before sign() or choose_patient(). The name is captured by value because the lambda
// outlives this call. Row 0 is taken from the search result, so the name must put the intended
// patient first.
void pick_next(const QString& name) {
    ui::picker_testing::push_driver([name](ui::PatientPicker& picker) {
        picker.keyword_input()->setText(name);
        picker.search();
        picker.table()->select_row(0);
        picker.choose_selected();
    });
}

// Returns one column from top to bottom in the table's current order, so comparisons check sorting
// as well as content. The values are the display text: signature_path yields "✓ 已签" or "未采集" here,
// not a file path.
QStringList column(const ui::ConsentPage& page, const QString& key) {
    QStringList out;
    for (const db::Row& row : page.table()->current_rows())
        out << row.text(key);
    return out;
}

// Signs for whoever the page signs for; draws a stroke first when asked.
void sign_through(ui::ConsentPage& page, bool draw) {
    // Needs either a patient already chosen on the page or a pick_next() queued beforehand;
    // otherwise no dialog appears and the next check fails. A failed QVERIFY returns from this
    // helper only, so the calling test carries on to its own checks.
    page.sign();
    auto* dialog = test_support::top_level<ui::ConsentDialog>();
    QVERIFY(dialog);
    if (draw) {
        QWidget* canvas = dialog->pad()->canvas();
        QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::mouseMove(canvas, QPoint(200, 90));
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(200, 90));
    } else {
        // The answer has to be queued before save(), which asks its question while it runs.
        mt::push_answer(true); // save without a signature
    }
    QVERIFY(dialog->save());
    shell_fixture::flush();
}

} // namespace

// Qt Test runs each private slot as a test, except cleanup(), which runs after every test and
// every data row, and the _data slot, which supplies rows to the test of the same name. Each test
// builds its own Clinic and page, so none relies on another's records.
class TestPageConsent : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { shell_fixture::flush(); }

    void sign_with_and_without_signature();
    void chosen_patient_narrows_list_and_export();
    void cancelled_picker_opens_nothing();
    void row_actions_need_a_selection_data();
    void row_actions_need_a_selection();
    void delete_keeps_the_signature_file();
    void view_names_the_patient();
    void template_line();
};

void TestPageConsent::sign_with_and_without_signature() {
    Clinic clinic(u"doctor"_s);
    make_patient(u"王丽"_s);
    auto page = open_page();
    QCOMPARE(page->count_label()->text(), u"共 0 份同意书留档"_s);

    pick_next(u"王丽"_s);
    sign_through(*page, true);
    QVERIFY(page->patient_label()->text().startsWith(u"王丽（P"_s));
    QCOMPARE(column(*page, u"signature_path"_s), QStringList{u"✓ 已签"_s});
    QCOMPARE(page->count_label()->text(), u"共 1 份同意书留档"_s);

    // The signed patient stays chosen: no picker the second time.
    test_support::set_now(u"2024-05-21 09:00:00"_s);
    sign_through(*page, false);
    // The later clock puts the unsigned consent on top: the list runs newest first, so the signed
    // one moves to second place.
    QCOMPARE(column(*page, u"signature_path"_s), (QStringList{u"未采集"_s, u"✓ 已签"_s}));

    // The export asks a yes/no question; answering no still returns the path of the written
    // workbook, which is then read back.
    mt::push_answer(false);
    const QString path = page->export_excel();
    const QJsonArray sheet = test_support::xlsx_rows(path);
    // Sheet row 0 is the title, row 1 the headings, and data starts at row 2 in table order. Row 2
    // is therefore the unsigned consent and row 3 the signed one, whose cell holds a bare "✓"
    // where the table shows "✓ 已签".
    QCOMPARE(sheet.at(0).toArray().at(0).toString(), u"知情同意书签署台账"_s);
    QCOMPARE(sheet.at(1).toArray().at(6).toString(), u"是否签名"_s);
    QCOMPARE(sheet.at(2).toArray().at(6).toString(), u"未采集"_s);
    QCOMPARE(sheet.at(3).toArray().at(6).toString(), u"✓"_s);
    QCOMPARE(sheet.at(1).toArray().last().toString(), u"内容校验"_s);
    QCOMPARE(sheet.at(2).toArray().last().toString(), u"✓ 内容完整"_s);
    QCOMPARE(sheet.at(3).toArray().last().toString(), u"✓ 内容完整"_s);
    QCOMPARE(sheet.at(2).toArray().at(1).toString(), u"王丽"_s);
    // The audit detail records the number of exported consents, two here, not counting the title
    // and heading rows.
    QCOMPARE(db::scalar(u"SELECT detail FROM audit_logs WHERE action = '导出报表'"_s).toString(),
             u"2 条"_s);
    QVERIFY(QFileInfo(path).fileName().startsWith(u"同意书台账_"_s));
}

void TestPageConsent::chosen_patient_narrows_list_and_export() {
    Clinic clinic;
    const qint64 wang = make_patient(u"王丽"_s);
    const qint64 li = make_patient(u"李娜"_s);
    // One consent for 王丽 and two for 李娜, so the full list (3) and the narrowed list (2) have
    // different sizes and a filter that does nothing would be noticed.
    for (qint64 pid : {wang, li, li})
        dao::create_consent({{u"patient_id"_s, pid},
                             {u"template_name"_s, u"皮肤治疗项目知情同意书"_s},
                             {u"signed_date"_s, u"2024-05-01"_s}});
    auto page = open_page();
    QCOMPARE(page->table()->current_rows().size(), 3);
    QCOMPARE(page->patient_label()->text(), u"全部记录"_s);

    pick_next(u"李娜"_s);
    page->choose_patient();
    QCOMPARE(column(*page, u"patient_name"_s), (QStringList{u"李娜"_s, u"李娜"_s}));
    QCOMPARE(page->count_label()->text(), u"共 2 份同意书留档"_s);
    mt::push_answer(false);
    QCOMPARE(test_support::xlsx_rows(page->export_excel()).size(), 4); // title, headings, 2 rows

    page->show_all();
    QCOMPARE(page->patient_label()->text(), u"全部记录"_s);
    QCOMPARE(page->table()->current_rows().size(), 3);
    mt::push_answer(false);
    // Title, headings and all 3 consents: show_all() lifts the filter from the export as well as
    // from the table.
    QCOMPARE(test_support::xlsx_rows(page->export_excel()).size(), 5);
}

void TestPageConsent::cancelled_picker_opens_nothing() {
    Clinic clinic;
    make_patient(u"王丽"_s);
    auto page = open_page();
    page->sign(); // no driver queued: the picker is cancelled
    QVERIFY(!test_support::top_level<ui::ConsentDialog>());
    QCOMPARE(page->patient_label()->text(), u"全部记录"_s);
    QVERIFY(!page->patient());
}

void TestPageConsent::row_actions_need_a_selection_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("view") << u"viewButton"_s;
    QTest::newRow("delete") << u"deleteButton"_s;
}

// Runs once per button name from the data slot. The buttons are found by object name, so renaming
// one in the page must be matched there, or findChild returns null and the click dereferences it.
void TestPageConsent::row_actions_need_a_selection() {
    QFETCH(QString, button);
    Clinic clinic;
    auto page = open_page();
    page->findChild<QPushButton*>(button)->click();
    QCOMPARE(mt::last().title, u"提示"_s);
    QCOMPARE(mt::last().text, u"请先选择一份同意书"_s);
}

void TestPageConsent::delete_keeps_the_signature_file() {
    Clinic clinic;
    const qint64 pid = make_patient(u"王丽"_s);
    ui::SignaturePad pad(nullptr);
    QTest::mouseClick(pad.canvas(), Qt::LeftButton, {}, QPoint(30, 30));
    // save() gives a path relative to config::SIGN_DIR(). The consent stores it in that form, and
    // the check at the end joins it to the directory again.
    const QString relative = pad.save(pid).value();
    dao::create_consent({{u"patient_id"_s, pid},
                         {u"template_name"_s, u"皮肤治疗项目知情同意书"_s},
                         {u"signature_path"_s, relative},
                         {u"signed_date"_s, u"2024-05-02"_s}});
    auto page = open_page();
    page->table()->select_row(0);

    // Refusing first shows that the record survives a "no" and that the question names the patient
    // and signing date of the selected row.
    mt::push_answer(false);
    page->delete_selected();
    QCOMPARE(count(u"consents"_s), 1);
    QCOMPARE(mt::last().text, u"确定删除该同意书留档吗？\n患者：王丽\u3000签署日期：2024-05-02"_s);

    // Selects again so the second attempt does not depend on the selection having outlasted the
    // refusal.
    page->table()->select_row(0);
    mt::push_answer(true);
    page->delete_selected();
    QCOMPARE(count(u"consents"_s), 0);
    QCOMPARE(page->table()->current_rows().size(), 0);
    // Only the database row goes; the signature image must still be on disk after the delete.
    QVERIFY(QFile::exists(QDir(config::SIGN_DIR()).filePath(relative)));
    // Target and detail are joined with '|' so a single scalar checks both: the patient's name,
    // then the template's name.
    QCOMPARE(db::scalar(u"SELECT target || '|' || detail FROM audit_logs WHERE action = ?"_s,
                        {u"删除同意书"_s})
                 .toString(),
             u"王丽|皮肤治疗项目知情同意书"_s);
}

void TestPageConsent::view_names_the_patient() {
    Clinic clinic;
    const qint64 pid = make_patient(u"王丽"_s);
    dao::create_consent({{u"patient_id"_s, pid},
                         {u"template_name"_s, u"皮肤治疗项目知情同意书"_s},
                         {u"content"_s, u"正文"_s},
                         {u"signed_date"_s, u"2024-05-02"_s}});
    auto page = open_page();
    page->table()->select_row(0);
    // QPointer turns null by itself if the window is destroyed, so the check below cannot pass on
    // a dangling pointer.
    QPointer<QWidget> window = page->view();
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), u"知情同意书 - 王丽"_s);
    window->close();
}

void TestPageConsent::template_line() {
    Clinic clinic;
    auto page = open_page();
    QCOMPARE(page->template_label()->text(),
             u"可用模板（共 3 个）：激光光电治疗知情同意书\u3000注射填充治疗知情同意书\u3000"
             u"皮肤治疗项目知情同意书"_s);
    // The rows stay in the table but are inactive, so the hint appearing after refresh() shows
    // that the label lists active templates only.
    db::execute(u"UPDATE consent_templates SET is_active = 0"_s);
    page->refresh();
    QCOMPARE(page->template_label()->text(), u"尚未维护任何模板，请点左侧「维护同意书模板」新增"_s);
}

QTEST_MAIN(TestPageConsent)
#include "test_page_consent.moc"
