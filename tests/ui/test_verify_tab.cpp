// The system page's data check: a run on a worker thread shows each check's state, writes
// its record and the time of the last run; a changed record turns its check's state red.
#include "auth.h"
#include "dao/audit.h"
#include "dao/balance.h"
#include "db.h"
#include "test_support/records.h"
#include "test_support/temp_data.h"
#include "ui/kit/printing.h"
#include "ui/kit/seams.h"
#include "ui/pages/verify_tab.h"
#include "ui/windows/daily_close_window.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Runs the data check on intact data, then changes rows directly and repeats single checks, and
// separately takes the daily close window from open day to closed day. A check runs in the
// background, so wait() must follow run() before any label is read.
class TestVerifyTab : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function, so neither test depends on the other having
    // scripted the seams.
    void init() { ui::script_all_seams(); }

    void runs_and_reports() {
        test_support::TempDataDir data;
        test_support::sign_in(u"admin"_s);
        ui::VerifyTab tab;
        QCOMPARE(tab.last_run()->text(), u"上次核验：尚未核验"_s);
        tab.run(ui::VerifyTab::Scope::All);
        tab.wait();
        QVERIFY2(tab.chain_status()->text().startsWith(u"✓ 审计链完整（"_s),
                 qPrintable(tab.chain_status()->text()));
        QVERIFY(tab.ledger_status()->text().startsWith(u"✓ 账目一致（"_s));
        QVERIFY(tab.consent_status()->text().startsWith(u"✓ 同意书完整（"_s));
        QCOMPARE(tab.findChild<QProgressBar*>(u"verifyProgress"_s)->value(), 100);
        // Three checks ran, but a run over the whole scope leaves a single audit record.
        QCOMPARE(test_support::audit_count(u"数据核验"_s), 1);
        QVERIFY(tab.last_run()->text().contains(u"审计链完整"_s));

        // Plain SQL goes around the dao functions, so the oldest audit entry changes without its
        // chain being renewed, and the patient's balance below changes without a matching ledger
        // entry.
        db::execute(u"UPDATE audit_logs SET detail = '改' WHERE id = (SELECT MIN(id) FROM "
                    "audit_logs)"_s);
        db::execute(u"UPDATE patients SET balance = 99 WHERE id = (SELECT MIN(id) FROM "
                    "patients)"_s);
        // The balance is already altered at this point, yet the ledger label keeps its earlier ✓,
        // because a run updates only the checks in its scope.
        tab.run(ui::VerifyTab::Scope::Chain);
        tab.wait();
        QVERIFY(tab.chain_status()->text().startsWith(u"⚠ "_s));
        QVERIFY(tab.chain_status()->text().contains(u"已被修改"_s));
        QVERIFY(tab.ledger_status()->text().startsWith(u"✓ "_s)); // not run this time
        tab.run(ui::VerifyTab::Scope::Ledger);
        tab.wait();
        QVERIFY(tab.ledger_status()->text().startsWith(u"⚠ 发现 1 处账目不一致"_s));
        // One patient's balance was changed, so there is one mismatch and one line in the details.
        QCOMPARE(tab.findChild<QListWidget*>(u"ledgerDetails"_s)->count(), 1);
    }

    void daily_close_window() {
        test_support::TempDataDir data;
        // The clock is set before the recharge, so the 200 falls on the day the window opens with.
        test_support::set_now(u"2026-12-20 18:00:00"_s);
        test_support::sign_in(u"admin"_s);
        const qint64 p = test_support::add_patient();
        dao::recharge_balance(p, u"200"_s, {.method = u"微信"_s});
        ui::printing::testing::set_scripted(true);
        ui::printing::testing::reset();
        QWidget host;
        // Created with new and given host as parent, which deletes it when the test ends.
        auto* window = new ui::DailyCloseWindow(&host);
        QCOMPARE(window->day(), u"2026-12-20"_s);
        const db::Rows rows = window->report_rows();
        QCOMPARE(rows.first().text(u"label"_s), u"期初储值总额"_s);
        QCOMPARE(rows.last().text(u"amount"_s), u"¥200.00"_s);
        QVERIFY(window->state_label()->text().startsWith(u"未日结"_s));
        window->print();
        QCOMPARE(ui::printing::testing::previews().size(), 1);
        QVERIFY(ui::printing::testing::previews().first().pages >= 1);
        // Queued beforehand because closing the day asks for confirmation.
        ui::msg::testing::push_answer(true);
        window->close_shown_day();
        QVERIFY(window->state_label()->text().startsWith(u"已日结"_s));
        // Closed: the kept figures stand beside the recomputed ones, without a difference.
        QCOMPARE(window->report_rows().last().text(u"closed_amount"_s), u"¥200.00"_s);
        // Kept and recomputed totals are both ¥200.00, and a zero difference is shown as empty
        // text rather than as an amount.
        QCOMPARE(window->report_rows().last().text(u"difference"_s), QString());
    }
};

QTEST_MAIN(TestVerifyTab)
#include "test_verify_tab.moc"
