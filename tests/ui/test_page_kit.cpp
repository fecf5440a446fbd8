// The page kit: the filter card (inputs as wide as their characters on every list page, Return
// running the query only where it should) and the one export routine (busy cursor while the
// file is written, audit after it, "导出失败" without audit or offer when it fails).
#include "treatment_fixture.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/filter_card.h"
#include "ui/pages/page_followup.h"
#include "ui/pages/page_patients.h"
#include "ui/pages/page_treatments.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;
namespace mt = ui::msg::testing;

// Checks shared page parts against a fresh Clinic for each test and data row. The width test opens
// real list pages and compares their named inputs with a width computed from the theme font. The
// Return and export tests use a bare QWidget with lambdas that count calls, note their order or
// throw. Message boxes and opened files are then read back from the testing seams, so an answer to
// a box must be pushed before the call that asks for it.
class TestPageKit : public QObject {
    Q_OBJECT
private slots:
    void init() { m_clinic = std::make_unique<treatment_fixture::Clinic>(); }
    // Dropping the clinic here ends it before the next init builds another. Assigning over a
    // living one would construct the new clinic while the old still existed.
    void cleanup() { m_clinic.reset(); }

    void filter_inputs_keep_their_width_data();
    void filter_inputs_keep_their_width();
    void return_runs_the_query_where_asked_data();
    void return_runs_the_query_where_asked();
    void export_writes_under_busy_cursor_then_records();
    void failed_export_records_and_offers_nothing_data();
    void failed_export_records_and_offers_nothing();

private:
    // Set only between init and cleanup; null outside a running test.
    std::unique_ptr<treatment_fixture::Clinic> m_clinic;
};

namespace {

// The page has no parent, so the returned pointer owns it. load() belongs to BasePage, hence the
// cast from the QWidget that is held.
template <class Page> std::unique_ptr<QWidget> open_page() {
    std::unique_ptr<QWidget> page(ui::make_page<Page>(nullptr, nullptr, {}));
    // Far wider than the cells need: a stretching input would show here.
    page->resize(1900, 900);
    page->show();
    static_cast<ui::BasePage*>(page.get())->load();
    return page;
}

// The expected width is the theme's width for n characters in the size 9 font plus a fixed 14, so
// a change to either in the card must be matched here.
int chars_wide(int n) {
    return theme::chars_wide(n, theme::font(9)) + 14;
}

} // namespace

void TestPageKit::filter_inputs_keep_their_width_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<int>("chars");
    // One character count applies to all inputs of a row: 17 for the three on the patients page,
    // 12 for those on the other two pages.
    QTest::newRow("patients") << u"patients"_s
                              << QStringList{u"filter_keyword"_s, u"filter_visit_date"_s,
                                             u"filter_customer_type"_s}
                              << 17;
    QTest::newRow("treatments") << u"treatments"_s
                                << QStringList{u"filter_category"_s, u"filter_keyword"_s} << 12;
    QTest::newRow("followups") << u"followups"_s
                               << QStringList{u"statusFilter"_s, u"keywordFilter"_s} << 12;
}

void TestPageKit::filter_inputs_keep_their_width() {
    QFETCH(QString, page);
    QFETCH(QStringList, inputs);
    QFETCH(int, chars);
    // The page type is a template argument and has to be chosen at compile time, so the name is
    // mapped by hand. A name other than the first two opens the follow-up page, so a new data row
    // needs its own branch.
    std::unique_ptr<QWidget> shown = page == u"patients"_s     ? open_page<ui::PatientsPage>()
                                     : page == u"treatments"_s ? open_page<ui::TreatmentsPage>()
                                                               : open_page<ui::FollowupPage>();
    for (const QString& name : inputs) {
        auto* input = shown->findChild<QWidget*>(name);
        QVERIFY2(input, qPrintable(name));
        QCOMPARE(input->width(), chars_wide(chars));
        QVERIFY(!input->accessibleName().isEmpty());
    }
}

void TestPageKit::return_runs_the_query_where_asked_data() {
    QTest::addColumn<bool>("runs");
    QTest::newRow("runs") << true;
    QTest::newRow("does not run") << false;
}

// Both the Return query and the button add to one counter. With runs set it goes to 1 and then 2;
// without it, Return leaves 0 and the click makes 1.
void TestPageKit::return_runs_the_query_where_asked() {
    QFETCH(bool, runs);
    QWidget page;
    int queries = 0;
    ui::FilterCard::Options options;
    options.return_runs_query = runs;
    options.error_title = u"查询失败"_s;
    auto* card = new ui::FilterCard(
        &page, [&] { ++queries; }, options);
    QLineEdit* edit = card->add_line(u"nameFilter"_s, u"姓名"_s);
    // The button has its own handler, separate from the query given to the constructor. It counts
    // before it throws, so the click shows in the total even though it fails.
    card->add_button(u"queryButton"_s, u"查询"_s, theme::BTN_COMPACT_PRIMARY, [&] {
        ++queries;
        throw std::runtime_error("busy");
    });
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(queries, runs ? 1 : 0);
    // A failing query shows its box under the card's title.
    card->findChild<QPushButton*>(u"queryButton"_s)->click();
    QCOMPARE(queries, runs ? 2 : 1);
    QCOMPARE(mt::last().title, u"查询失败"_s);
    QCOMPARE(mt::last().text, u"busy"_s);
}

void TestPageKit::export_writes_under_busy_cursor_then_records() {
    QWidget page;
    QStringList steps;
    // The answer accepts the offer made after the export, which is why one opened item is expected
    // at the end.
    mt::push_answer(true);
    const QString path = ui::run_export(
        &page,
        [&] {
            // overrideCursor() is null when no override is set, so it is tested before its shape
            // is read. The lambda writes no file; it just returns a path.
            const QCursor* cursor = QApplication::overrideCursor();
            steps << (cursor && cursor->shape() == Qt::WaitCursor ? u"busy write"_s
                                                                  : u"plain write"_s);
            return u"/tmp/清单.xlsx"_s;
        },
        [&] { steps << (QApplication::overrideCursor() ? u"busy record"_s : u"record"_s); });
    QCOMPARE(path, u"/tmp/清单.xlsx"_s);
    QCOMPARE(steps, (QStringList{u"busy write"_s, u"record"_s}));
    QCOMPARE(mt::shown().size(), 1);
    QCOMPARE(mt::last().title, u"导出完成"_s);
    QVERIFY(mt::last().text.contains(u"/tmp/清单.xlsx"_s));
    QCOMPARE(ui::desktop::testing::opened().size(), 1);
}

void TestPageKit::failed_export_records_and_offers_nothing_data() {
    QTest::addColumn<bool>("write_fails");
    QTest::newRow("write fails") << true;
    QTest::newRow("audit fails") << false;
}

// A failure in either step must give an empty path, one error box and no leftover cursor. When the
// audit fails the writer has already returned a path, and that path must still not reach the
// caller.
void TestPageKit::failed_export_records_and_offers_nothing() {
    QFETCH(bool, write_fails);
    QWidget page;
    int records = 0;
    const QString path = ui::run_export(
        &page,
        [&] {
            if (write_fails)
                throw std::runtime_error("disk full");
            return u"/tmp/清单.pdf"_s;
        },
        [&] {
            // If the write failed, this step should not be reached at all; if it were, the counter
            // would rise to 1 and the check below would fail.
            if (!write_fails)
                throw std::runtime_error("disk full");
            ++records;
        });
    QVERIFY(path.isEmpty());
    QCOMPARE(records, 0);
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(mt::shown().size(), 1);
    QCOMPARE(mt::last().kind, ui::msg::Kind::Error);
    QCOMPARE(mt::last().title, u"导出失败"_s);
    QCOMPARE(mt::last().text, u"disk full"_s);
    QVERIFY(ui::desktop::testing::opened().isEmpty());
}

QTEST_MAIN(TestPageKit)
#include "test_page_kit.moc"
