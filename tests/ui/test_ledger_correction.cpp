// Corrections of the stored-value ledger as a user makes them: the reversal and refund
// dialogs with their previews, refusals that reopen the form with everything typed, the
// buttons only the permission shows, and the detail window, the treatments' paid marks and
// the start page's stored value agreeing after a reversal and a refund.
#include "shell_fixture.h"
#include "treatment_fixture.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/layout.h"
#include "ui/pages/page_dashboard.h"
#include "ui/pages/page_treatments.h"
#include "ui/windows/ledger_correction_dialog.h"
#include "ui/windows/patient_detail.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace treatment_fixture;
namespace mt = ui::msg::testing;
namespace ft = widgets::form_testing;

namespace {

// Replaces the content of the reason box by simulated typing. Clearing first matters when a form
// already carries a text, since typing would otherwise add to it.
void type_reason(widgets::FormDialog& form, const QString& reason) {
    auto* box = form.input<QPlainTextEdit>(u"reason"_s);
    box->clear();
    test_support::type_text(box, reason);
}

// The position of the ledger row with this id in the detail window's table.
int ledger_position(ui::PatientDetailWindow* w, qint64 log_id) {
    // Rows are looked up by id because each new ledger entry shifts the positions. Returns -1 when
    // the id is not in the table.
    const db::Rows& rows = w->table(u"balance"_s)->current_rows();
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i).integer(u"id"_s) == log_id)
            return i;
    return -1;
}

db::Row ledger_row(ui::PatientDetailWindow* w, qint64 log_id) {
    // The id must be present: a position of -1 would be out of range for at().
    return w->table(u"balance"_s)->current_rows().at(ledger_position(w, log_id));
}

} // namespace

// Each test builds its own Clinic for a role and closes the detail windows while that clinic still
// exists.
class TestLedgerCorrection : public QObject {
    Q_OBJECT

private slots:
    void previews_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("after");
        // An empty field previews the balance unchanged and is not treated as a format error.
        QTest::newRow("empty") << QString() << u"¥500.00"_s;
        QTest::newRow("part") << u"120.5"_s << u"¥379.50"_s;
        QTest::newRow("all") << u"500"_s << u"¥0.00"_s;
        // 500.01 against a balance of 500: the preview names the excess of 0.01 and does not show
        // a negative balance.
        QTest::newRow("a cent too much") << u"500.01"_s << u"超出余额 ¥0.01"_s;
        QTest::newRow("not an amount") << u"5x"_s << u"金额格式不正确"_s;
    }
    void previews() {
        QFETCH(QString, typed);
        QFETCH(QString, after);
        QCOMPARE(ui::refund_preview(500, typed), after);
    }

    void only_the_permission_shows_the_buttons_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("shown");
        QTest::newRow("admin") << u"admin"_s << true;
        QTest::newRow("reception") << u"reception"_s << false;
        QTest::newRow("doctor") << u"doctor"_s << false;
    }
    void only_the_permission_shows_the_buttons() {
        QFETCH(QString, role);
        QFETCH(bool, shown);
        Clinic clinic(role);
        const qint64 pid = make_patient(u"王丽"_s, 1, 300);
        auto* w = ui::show_patient_detail(nullptr, patient_row(pid));
        // A missing permission means that the buttons are not created at all, so findChild()
        // returns null; a merely hidden button would still be found.
        QCOMPARE(w->findChild<QPushButton*>(u"reverseButton"_s) != nullptr, shown);
        QCOMPARE(w->findChild<QPushButton*>(u"refundButton"_s) != nullptr, shown);
        if (!shown) {
            // A driver is a callback that handles the next form to open. This one fails the test
            // if it ever runs, because the refusal must come before any form.
            ft::push_driver([](widgets::FormDialog&) { QFAIL("no form without the right"); });
            // Calls the dialog directly, since there is no button to click: the permission is
            // checked here too and not only where the buttons are made.
            QVERIFY(!ui::open_refund_dialog(nullptr, patient_row(pid)));
            QCOMPARE(mt::last().title, u"权限不足"_s);
            QCOMPARE(mt::last().text, u"当前账号无「balance.correct」权限，无法储值退款。\n"
                                      u"如需开通请联系系统管理员。"_s);
            // The driver was never used and would otherwise wait for a form opened by a later
            // test.
            ft::reset();
        }
        ui::close_all_detail_windows();
    }

    // Follows one balance through the whole story: 2000 less two deductions of 680 is 640, the
    // reversal of one brings it to 1320, and a refund of 320 leaves 1000. Every view is then
    // compared with these figures.
    void reversal_and_refund_agree_everywhere() {
        Clinic clinic(u"admin"_s);
        const qint64 pid = make_patient(u"王丽"_s, 1, 2000);
        const qint64 tid = make_treatment(pid, u"光子嫩肤"_s, 680);
        const dao::DeductOptions for_treatment = {.treatment_id = tid,
                                                  .project_name = u"光子嫩肤"_s};
        dao::deduct_balance(pid, u"680"_s, for_treatment);
        // The same treatment is charged a second time; this log id marks the duplicate that is
        // reversed below.
        const qint64 twice = dao::deduct_balance(pid, u"680"_s, for_treatment).log_id;
        auto* w = ui::show_patient_detail(nullptr, patient_row(pid));
        QCOMPARE(w->balance_figure(u"deduct"_s)->text(), u"¥1,360.00"_s);

        // Reversal: the reason is required; the form reopens with it after a refusal.
        w->table(u"balance"_s)->select_row(ledger_position(w, twice));
        db::Row first;
        // Queued before the click because the click opens the form and the driver has to be ready
        // by then. It stores the values the form opened with in first, before it types anything.
        ft::push_driver([&](widgets::FormDialog& form) {
            first = form.get_values();
            type_reason(form, u"重复划扣"_s);
            form.save();
        });
        w->findChild<QPushButton*>(u"reverseButton"_s)->click();
        // No driver left means that the form really opened; otherwise first would be empty and the
        // comparisons below would mislead.
        QCOMPARE(ft::pending(), 0);
        QCOMPARE(first.text(u"__row"_s), u"2024-05-20 划扣 ¥680.00（光子嫩肤）"_s);
        QCOMPARE(first.text(u"__balance"_s), u"¥640.00"_s);
        // The preview adds the deduction back: 640 + 680 = 1320.
        QCOMPARE(first.text(u"__after"_s), u"¥1,320.00"_s);
        QCOMPARE(mt::last().title, u"冲正成功"_s);
        QCOMPARE(mt::last().text, u"已冲正「王丽」的划扣 ¥680.00。\n\n当前余额：¥1,320.00"_s);

        // The same row again: refused before any form.
        w->table(u"balance"_s)->select_row(ledger_position(w, twice));
        // Called without a queued driver, since the refusal has to arrive as a message and no form
        // may open.
        w->reverse_ledger_row();
        QCOMPARE(mt::last().text, u"该笔流水已冲正，不能重复冲正"_s);
        // A reversal does not remove the original entry; it stays in the ledger with a mark in its
        // text.
        QCOMPARE(ledger_row(w, twice).text(u"kind_text"_s), u"划扣（已冲正）"_s);

        // Refund: more than the balance is refused and the form comes back as typed.
        QStringList seen;
        // Two drivers are queued for one click: the first has its amount refused, and the second
        // answers the form that opens again.
        ft::push_driver([&](widgets::FormDialog& form) {
            // The form offers the whole balance as the amount, written without thousands
            // separators so that it can be edited.
            QCOMPARE(shown(form, u"amount"_s), u"1320.00"_s);
            retype(form, u"amount"_s, u"1320.01"_s);
            // Read before saving, so this is the live preview reacting to the typed amount:
            // 1320.01 exceeds 1320.00 by 0.01.
            seen << shown(form, u"__after"_s);
            form.input<QComboBox>(u"method"_s)->setCurrentText(u"现金"_s);
            type_reason(form, u"疗程终止"_s);
            form.save();
        });
        ft::push_driver([&](widgets::FormDialog& form) {
            seen << shown(form, u"amount"_s) << shown(form, u"method"_s)
                 << shown(form, u"reason"_s);
            // Only the amount is corrected. Method and reason come from the first attempt, and the
            // saved refund below must carry them.
            retype(form, u"amount"_s, u"320"_s);
            form.save();
        });
        w->findChild<QPushButton*>(u"refundButton"_s)->click();
        QCOMPARE(ft::pending(), 0);
        // Collected in order: the preview from the first form, then amount, method and reason as
        // the second form showed them on opening.
        QCOMPARE(seen, QStringList({u"超出余额 ¥0.01"_s, u"1320.01"_s, u"现金"_s, u"疗程终止"_s}));
        // The refusal is the last message but one, because the success message of the second
        // attempt follows it.
        QCOMPARE(mt::shown().at(mt::shown().size() - 2).title, u"退款失败"_s);
        QCOMPARE(mt::shown().at(mt::shown().size() - 2).text,
                 u"退款金额不能超过当前余额：当前余额 ¥1320.00，本次退款 ¥1320.01。"_s);
        QCOMPARE(mt::last().title, u"退款成功"_s);
        QCOMPARE(mt::last().text, u"已为「王丽」退款 ¥320.00。\n\n当前余额：¥1,000.00"_s);

        // The detail window: a reversed deduction is no consumption, a refund is its own figure.
        QCOMPARE(w->balance_figure(u"balance"_s)->text(), u"¥1,000.00"_s);
        QCOMPARE(w->balance_figure(u"recharge"_s)->text(), u"¥2,000.00"_s);
        // Two deductions were booked, but the reversed one no longer counts, so the sum is 680 and
        // the count 1. The recharge figure is not reduced by the refund.
        QCOMPARE(w->balance_figure(u"deduct"_s)->text(), u"¥680.00"_s);
        QCOMPARE(w->balance_figure(u"deduct_count"_s)->text(), u"1 次"_s);
        QCOMPARE(w->balance_figure(u"refund"_s)->text(), u"¥320.00"_s);
        // The ledger lists the newest entry first: the refund at position 0 and the reversal at
        // position 1.
        const db::Row newest = w->table(u"balance"_s)->current_rows().first();
        QCOMPARE(newest.text(u"kind_text"_s), u"退款"_s);
        QCOMPARE(newest.text(u"method"_s), u"现金"_s);
        const db::Row reversal = w->table(u"balance"_s)->current_rows().at(1);
        QCOMPARE(reversal.text(u"kind_text"_s), u"冲正"_s);
        // The note is put together from the date and kind of the original entry and the typed
        // reason.
        QCOMPARE(reversal.text(u"note_text"_s), u"冲正 2024-05-20 划扣：重复划扣"_s);
        const db::Row paid = w->table(u"treat"_s)->current_rows().first();
        // The treatment was charged twice and reversed once, so it shows a single payment of 680.
        QCOMPARE(paid.text(u"paid_text"_s), u"已扣 ¥680.00"_s);
        const auto summary =
            ui::summary_rows(w->patient(), w->table(u"treat"_s)->current_rows(),
                             w->table(u"balance"_s)->current_rows(), dao::balance_summary(pid));
        QVERIFY(summary.contains({u"累计退款"_s, u"¥320.00"_s}));
        QVERIFY(summary.contains({u"累计充值 / 消费"_s, u"¥2,000.00 / ¥680.00"_s}));
        ui::close_all_detail_windows();

        // The treatments list and the start page read the same.
        const db::Rows listed = dao::with_payment_texts(dao::list_treatments({}));
        // Read afresh from the database and not from the closed window, so this checks the stored
        // data and not what a table still held.
        QCOMPARE(listed.first().text(u"paid_text"_s), u"已扣 ¥680.00"_s);
        QCOMPARE(ui::treatments_summary(listed),
                 u"共 1 条治疗记录\u3000合计费用 680.00 元\u3000储值划扣 680.00 元（1 笔）"_s);
        // Built only after all corrections, so its figure has to include both the reversal and the
        // refund.
        ui::DashboardPage page(nullptr, nullptr, {});
        page.build();
        QCOMPARE(page.stat_card(u"储值未消费余额"_s)->value(), u"1000"_s);
    }
};

QTEST_MAIN(TestLedgerCorrection)
#include "test_ledger_correction.moc"
