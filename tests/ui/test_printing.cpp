// Printing: every "打印" shows the print preview of the same pages as its PDF (consent, patient
// summary, statistics report, stored-value receipt), and a booking offers its receipt.
#include "dao/balance.h"
#include "dao/consents.h"
#include "export/export.h"
#include "test_support/read_back.h"
#include "treatment_fixture.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/printing.h"
#include "ui/pages/page_stats.h"
#include "ui/windows/balance_dialog.h"
#include "ui/windows/detail_views.h"
#include "ui/windows/patient_detail.h"
#include "ui/windows/receipt.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace treatment_fixture;
namespace mt = ui::msg::testing;
namespace pt = ui::printing::testing;

namespace {

// Builds a consent row in memory, without a database record. The number of lines decides how many
// pages the content fills.
db::Row consent_row(int lines) {
    QStringList text;
    for (int i = 1; i <= lines; ++i)
        text << u"第 %1 条：治疗后请按医嘱护理，如有不适及时复诊。"_s.arg(i);
    db::Row row;
    row.append(u"template_name"_s, u"激光光电治疗知情同意书"_s);
    row.append(u"content"_s, text.join(u'\n'));
    row.append(u"signed_date"_s, u"2024-05-18"_s);
    row.append(u"operator"_s, u"林医生"_s);
    row.append(u"patient_name"_s, u"王丽"_s);
    return row;
}

// The pages of the preview of `report` next to those of its PDF.
std::pair<int, int> preview_and_file(const exporter::PdfReport& report) {
    // Emptied first, so that the last preview found below stems from this call.
    pt::reset();
    ui::printing::print_report(nullptr, report);
    const QString path =
        exporter::export_pdf_report(exporter::export_filename(u"打印对照"_s, u"pdf"_s), report);
    // -1 stands for "no preview was shown". It cannot equal a page count, so the comparison in the
    // test fails instead of reading an empty list.
    return {pt::previews().isEmpty() ? -1 : pt::previews().last().pages,
            test_support::pdf_pages(path)};
}

// The callers click the result straight away, so the warning is what tells which button was not
// found.
QPushButton* button(QWidget* window, const QString& name) {
    auto* b = window->findChild<QPushButton*>(name);
    if (!b)
        qWarning("no button %s", qPrintable(name));
    return b;
}

} // namespace

// Each test begins with its own Clinic. As the first local it is destroyed last, after windows
// held by later locals such as a unique_ptr.
class TestPrinting : public QObject {
    Q_OBJECT

private slots:
    // Runs after the test function has returned, when its locals are already gone.
    void cleanup() { shell_fixture::flush(); }

    // Both lengths are needed: with a single page on both sides, a preview that ignores page
    // breaks would still match.
    void consent_preview_has_the_pdfs_pages_data() {
        QTest::addColumn<int>("lines");
        QTest::newRow("one page") << 5;
        QTest::newRow("several pages") << 160;
    }

    // Compares the counts twice: first for a report passed directly to printing, then for the one
    // that the button of the detail window prints.
    void consent_preview_has_the_pdfs_pages() {
        QFETCH(int, lines);
        Clinic clinic;
        const auto [preview, file] = preview_and_file(ui::consent_report(consent_row(lines)));
        QVERIFY(file >= 1);
        QCOMPARE(preview, file);
        // Just the row with 160 lines has to exceed one page; the short one is held to at least
        // one.
        if (lines > 100)
            QVERIFY(file > 1);

        // The detail window's "打印" beside "导出 PDF".
        QPointer<QWidget> window = ui::show_consent_detail(nullptr, consent_row(lines));
        // Drops the preview made by preview_and_file, so that a size of 1 counts the click alone.
        pt::reset();
        button(window, u"printButton"_s)->click();
        QCOMPARE(pt::previews().size(), 1);
        QCOMPARE(pt::previews().first().pages, file);
        QCOMPARE(pt::previews().first().title, u"激光光电治疗知情同意书"_s);
        // The QPointer does not own the window, so it is deleted here, before the Clinic goes. Had
        // the window gone already, the pointer would be null and the delete would do nothing.
        delete window.data();
    }

    // Thirty treatments give the summary some length. The report comes from the window itself, and
    // its button then has to produce the same number of pages and leave an audit entry.
    void patient_summary_preview_has_the_pdfs_pages() {
        Clinic clinic;
        const qint64 pid = make_patient(u"王丽"_s, 2, 500);
        for (int i = 0; i < 30; ++i)
            make_treatment(pid, u"皮秒祛斑"_s, 680);
        auto window = std::make_unique<ui::PatientDetailWindow>(nullptr, patient_row(pid));
        window->show();
        const auto [preview, file] = preview_and_file(window->summary_report());
        QCOMPARE(preview, file);
        pt::reset();
        button(window.get(), u"summaryPrintButton"_s)->click();
        QCOMPARE(pt::previews().size(), 1);
        QCOMPARE(pt::previews().first().pages, file);
        QCOMPARE(test_support::last_audit(u"打印档案"_s)->text(u"detail"_s), u"打印档案摘要"_s);
    }

    // The treatment of 10 May lies inside the period passed to the report, 1 to 31 May, so the
    // report has data to show.
    void statistics_preview_has_the_pdfs_pages() {
        Clinic clinic;
        const qint64 pid = make_patient(u"王丽"_s);
        make_treatment(pid, u"皮秒祛斑"_s, 680, u"2024-05-10"_s);
        std::unique_ptr<ui::StatsPage> page(
            static_cast<ui::StatsPage*>(ui::make_page<ui::StatsPage>(nullptr, nullptr, {})));
        page->resize(1400, 900);
        page->show();
        page->load();
        const auto [preview, file] =
            preview_and_file(ui::stats_pdf_report({u"2024-05-01"_s, u"2024-05-31"_s}));
        QVERIFY(file >= 1);
        QCOMPARE(preview, file);
        pt::reset();
        // The test sets no period on the page, so the button is checked for one preview and its
        // title, not for the page count of the May report.
        button(page.get(), u"printButton"_s)->click();
        QCOMPARE(pt::previews().size(), 1);
        QCOMPARE(pt::previews().first().title, u"门诊综合统计报表"_s);
    }

    // A booking asks for its receipt; Yes opens "收据", which prints and saves one page.
    void booking_offers_a_one_page_receipt() {
        Clinic clinic;
        const qint64 pid = make_patient(u"王丽"_s);
        widgets::form_testing::push_driver([](widgets::FormDialog& form) {
            form.set_value(u"amount"_s, u"300"_s);
            form.set_value(u"method"_s, u"微信"_s);
            form.save();
        });
        // Answers the receipt question with Yes. It is queued before the dialog opens, because the
        // question is asked before open_recharge_dialog returns.
        mt::push_answer(true);
        const auto change = ui::open_recharge_dialog(nullptr, patient_row(pid));
        QVERIFY(change);
        QCOMPARE(mt::last().title, u"收据"_s);
        QCOMPARE(mt::last().text, u"是否打印或保存本次充值的收据？"_s);
        // The dialog returns the booking, not the receipt window, so the window is looked up among
        // the visible top-level widgets by its object name.
        QPointer<QWidget> receipt;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == u"receiptWindow"_s && w->isVisible())
                receipt = w;
        QVERIFY(receipt);
        // contains on a string list compares whole entries, so each expected value must fill a
        // label by itself: an amount entered as 300 has to read exactly ¥300.00.
        QStringList texts;
        for (QLabel* label : receipt->findChildren<QLabel*>())
            texts << label->text();
        const QString archive = patient_row(pid).text(u"archive_no"_s);
        for (const QString& expected :
             {u"王丽"_s, archive, u"充值"_s, u"¥300.00"_s, u"微信"_s, u"系统管理员"_s,
              u"2024-05-20 10:00:00"_s, QString::number(change->log_id)})
            QVERIFY2(texts.contains(expected), qPrintable(expected));

        // Printing is checked on the window; the saved file is checked below through the path that
        // export_receipt_pdf returns.
        pt::reset();
        button(receipt, u"printButton"_s)->click();
        QCOMPARE(pt::previews().size(), 1);
        QCOMPARE(pt::previews().first().pages, 1);
        QCOMPARE(pt::previews().first().title, u"储值充值收据"_s);

        button(receipt, u"exportPdfButton"_s)->click();
        const QString path = ui::export_receipt_pdf(change->log_id);
        QCOMPARE(test_support::pdf_pages(path), 1);
        // The PDF gives one running text, so here contains looks for parts of it, unlike the label
        // check above.
        const QString text = test_support::pdf_text(path);
        for (const QString& expected : {u"储值充值收据"_s, u"皮肤医学中心"_s, archive, u"¥300.00"_s,
                                        QString::number(change->log_id)})
            QVERIFY2(text.contains(expected), qPrintable(expected));
        delete receipt.data();
    }

    // No answer is queued, and the question is expected to count as declined. The deduction still
    // returns a result: the receipt is an offer made after the booking and does not decide about
    // it.
    void declining_the_receipt_opens_nothing() {
        Clinic clinic;
        const qint64 pid = make_patient(u"王丽"_s, 1, 500);
        widgets::form_testing::push_driver([](widgets::FormDialog& form) {
            form.set_value(u"amount"_s, u"100"_s);
            form.save();
        });
        QVERIFY(ui::open_deduct_dialog(nullptr, patient_row(pid)));
        QCOMPARE(mt::last().text, u"是否打印或保存本次划扣的收据？"_s);
        // Each top-level widget passes if it is some other window or is hidden, so one visible
        // receipt fails the test.
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(w->objectName() != u"receiptWindow"_s || !w->isVisible());
    }
};

QTEST_MAIN(TestPrinting)
#include "test_printing.moc"
