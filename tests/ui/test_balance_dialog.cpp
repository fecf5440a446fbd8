// The recharge and deduction dialogs: permission checks, live previews, initial values,
// bookings with their messages and callbacks, and refusals that write nothing.
#include "test_support/faulty_disk.h"
#include "treatment_fixture.h"
#include "ui/pages/page_treatments.h"
#include "ui/windows/balance_dialog.h"

#include <QTest>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;
using namespace treatment_fixture;
namespace mt = ui::msg::testing;

namespace {
// The box that reports the booking: the receipt question follows it.
ui::msg::testing::Shown booked_box() {
    // The receipt question is the last box, so the report is the one before it: with two boxes
    // recorded this picks index 0. With fewer than two it returns an empty Shown, so a test in
    // which nothing was booked fails on its comparison and not on an out-of-range index.
    const auto& shown = ui::msg::testing::shown();
    return shown.size() >= 2 ? shown.at(shown.size() - 2) : ui::msg::testing::Shown{};
}
} // namespace
namespace ft = widgets::form_testing;

namespace {

// Types the amount and saves.
ft::Driver save_with_amount(const QString& amount) {
    // The amount is captured by copy because the driver runs later, inside the open call, when the
    // string passed in is already gone.
    return [amount](widgets::FormDialog& form) {
        retype(form, u"amount"_s, amount);
        form.save();
    };
}

// Counts recharges and deductions together. An opening balance passed to make_patient is itself
// one row, so a patient who starts with money and books nothing has a count of 1, not 0.
qint64 ledger_rows(qint64 patient_id) {
    return db::scalar(u"SELECT COUNT(*) FROM balance_logs WHERE patient_id = ?"_s, {patient_id})
        .toLongLong();
}

} // namespace

// Each dialog test follows one order: build a Clinic for a role, create the patient, push a
// driver, then open the dialog. The driver acts on the form while the open call is still running,
// so it must be pushed beforehand. The checks afterwards read the returned change, the recorded
// boxes and the ledger.
class TestBalanceDialog : public QObject {
    Q_OBJECT

private slots:
    // The two rights are independent: doctor and nurse may deduct but not recharge, so both are
    // listed for every role.
    void permissions_per_role_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("recharge");
        QTest::addColumn<bool>("deduct");
        QTest::newRow("admin") << u"admin"_s << true << true;
        QTest::newRow("doctor") << u"doctor"_s << false << true;
        QTest::newRow("nurse") << u"nurse"_s << false << true;
        QTest::newRow("reception") << u"reception"_s << true << true;
        QTest::newRow("readonly: balance.view only") << u"readonly"_s << false << false;
    }

    // The driver notes that it ran and never saves, so both calls return nothing even for a
    // permitted role. The opened flag is what separates a refusal from a dialog that was closed
    // unsaved.
    void permissions_per_role() {
        QFETCH(QString, role);
        QFETCH(bool, recharge);
        QFETCH(bool, deduct);
        Clinic clinic(role);
        const db::Row patient = patient_row(make_patient(u"王丽"_s));
        bool opened = false;
        const auto look = [&](widgets::FormDialog&) { opened = true; };

        ft::push_driver(look);
        QVERIFY(!ui::open_recharge_dialog(nullptr, patient));
        QCOMPARE(opened, recharge);
        if (!recharge) {
            QCOMPARE(mt::last().title, u"权限不足"_s);
            QCOMPARE(
                mt::last().text,
                u"当前账号无「balance.recharge」权限，无法储值充值。\n如需开通请联系系统管理员。"_s);
            // The refused dialog never ran its driver, so it is discarded here. Left in place, it
            // could be taken by a later dialog.
            ft::reset();
        }
        // Box and flag are cleared so that the second half sees what the deduction did and nothing
        // left over from the recharge.
        mt::reset();
        opened = false;
        ft::push_driver(look);
        QVERIFY(!ui::open_deduct_dialog(nullptr, patient));
        QCOMPARE(opened, deduct);
        if (!deduct)
            QCOMPARE(mt::last().text,
                     u"当前账号无「balance.deduct」权限，无法治疗费用划扣。\n如需开通"
                     u"请联系系统管理员。"_s);
    }

    // Both result columns start from a balance of 500: typing 12.5 gives 500 + 12.5 = 512.50 for a
    // recharge and 500 - 12.5 = 487.50 for a deduction.
    void previews_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("recharge");
        QTest::addColumn<QString>("deduct");
        QTest::newRow("empty counts as 0") << QString() << u"¥500.00"_s << u"¥500.00"_s;
        QTest::newRow("decimal") << u"12.5"_s << u"¥512.50"_s << u"¥487.50"_s;
        QTest::newRow("trailing letter")
            << u"12.5x"_s << u"金额格式不正确"_s << u"金额格式不正确"_s;
        // A plain number conversion would read 1e3 as 1000, so this row holds the amount parser to
        // ordinary decimal notation.
        QTest::newRow("exponent") << u"1e3"_s << u"金额格式不正确"_s << u"金额格式不正确"_s;
        // A negative amount leaves the previewed balance alone in both directions. The refusal
        // comes on saving, as the rows of bad_amounts_write_nothing show.
        QTest::newRow("negative") << u"-5"_s << u"¥500.00"_s << u"¥500.00"_s;
        QTest::newRow("all of it") << u"500"_s << u"¥1,000.00"_s << u"¥0.00"_s;
        // 500 - 500.01 is one cent below zero. The deduction preview then names the shortfall
        // instead of a negative balance, while the row above may go down to exactly 0.00.
        QTest::newRow("a cent too much")
            << u"500.01"_s << u"¥1,000.01"_s << u"余额不足，还差 ¥0.01"_s;
        QTest::newRow("cost over balance")
            << u"680"_s << u"¥1,180.00"_s << u"余额不足，还差 ¥180.00"_s;
    }

    // Calls the two preview functions directly with a balance, so these rows need neither a clinic
    // nor an open dialog.
    void previews() {
        QFETCH(QString, typed);
        QFETCH(QString, recharge);
        QFETCH(QString, deduct);
        QCOMPARE(ui::recharge_preview(500, typed), recharge);
        QCOMPARE(ui::deduct_preview(500, typed), deduct);
    }

    // Types into the real line edit, so the test covers the link from the input to the preview as
    // well as the arithmetic. The driver never saves, which is why the call returns nothing
    // although an amount was entered.
    void recharge_preview_follows_typing() {
        Clinic clinic(u"reception"_s);
        const db::Row patient = patient_row(make_patient(u"王丽"_s, 1, 50.5));
        QStringList after;
        db::Row first;
        ft::push_driver([&](widgets::FormDialog& form) {
            // Taken before any typing, so these are the initial values. The snapshot includes the
            // display fields, whose keys start with two underscores.
            first = form.get_values();
            test_support::type_text(form.input<QLineEdit>(u"amount"_s), u"12.5"_s);
            after << shown(form, u"__after"_s);
            test_support::type_text(form.input<QLineEdit>(u"amount"_s), u"x"_s);
            after << shown(form, u"__after"_s);
        });
        QVERIFY(!ui::open_recharge_dialog(nullptr, patient));
        QCOMPARE(first.text(u"__patient"_s), u"王丽\u3000%1"_s.arg(patient.text(u"archive_no"_s)));
        QCOMPARE(first.text(u"__balance"_s), u"¥50.50"_s);
        QCOMPARE(first.text(u"__after"_s), u"¥50.50"_s);
        QCOMPARE(first.text(u"method"_s), u"微信"_s);
        QCOMPARE(first.text(u"op_date"_s), u"2024-05-20"_s);
        // 50.50 + 12.5 = 63.00 after the first input. The letter makes the amount unreadable, and
        // the preview then shows the format message in place of the old sum.
        QCOMPARE(after, QStringList({u"¥63.00"_s, u"金额格式不正确"_s}));
    }

    // Follows one booking through all its outputs: 50.5 + 100 = 150.5 must appear in the returned
    // change, in the message and in the ledger row.
    void recharge_books_and_reports() {
        Clinic clinic(u"reception"_s);
        const qint64 pid = make_patient(u"王丽"_s, 1, 50.5);
        int saved = 0;
        ft::push_driver([](widgets::FormDialog& form) {
            retype(form, u"amount"_s, u"100"_s);
            form.set_value(u"method"_s, u"支付宝"_s);
            form.set_value(u"note"_s, u"老客续充"_s);
            form.save();
        });
        const auto change = ui::open_recharge_dialog(nullptr, patient_row(pid), [&] { ++saved; });
        QVERIFY(change);
        QCOMPARE(change->before, 50.5);
        QCOMPARE(change->amount, 100.0);
        QCOMPARE(change->balance, 150.5);
        QCOMPARE(saved, 1);
        QCOMPARE(booked_box().kind, ui::msg::Kind::Info);
        QCOMPARE(booked_box().title, u"充值成功"_s);
        QCOMPARE(booked_box().text, u"已为「王丽」充值 ¥100.00。\n\n当前余额：¥150.50"_s);
        // The patient already has the opening row of 50.5, so first() relies on the list putting
        // the newest booking on top.
        const db::Row log = dao::list_balance_logs({.patient_id = pid}).first();
        QCOMPARE(log.text(u"method"_s), u"支付宝"_s);
        QCOMPARE(log.text(u"note"_s), u"老客续充"_s);
        QCOMPARE(log.text(u"operator"_s), u"陈前台"_s);
        QCOMPARE(log.real(u"balance_after"_s), 150.5);
        // A recharge belongs to no treatment, so the column must be null and not 0.
        QVERIFY(log.is_null(u"treatment_id"_s));
    }

    // The callback runs after the booking. If its exception escaped, the caller would take a
    // recharge that is already in the ledger for a failed one, so the change must still be
    // returned and the success still reported.
    void recharge_rounds_to_the_cent_and_survives_a_failing_callback() {
        Clinic clinic(u"admin"_s);
        const qint64 pid = make_patient(u"王丽"_s);
        ft::push_driver(save_with_amount(u"100.456"_s));
        const auto change = ui::open_recharge_dialog(
            nullptr, patient_row(pid), [] { throw std::runtime_error("the page has gone"); });
        QVERIFY(change);
        // 100.456 is rounded to 100.46 before it is booked. The balance below is read from the
        // database and must show the same rounded figure, as this patient starts without money.
        QCOMPARE(change->amount, 100.46);
        QCOMPARE(booked_box().title, u"充值成功"_s);
        QCOMPARE(dao::patient_balance(pid), 100.46);
    }

    // Two kinds of refusal: text that is not a plain decimal, and numbers that are not above zero.
    // 0.004 belongs to the second kind because it is rounded to 0.00 before the check.
    void bad_amounts_write_nothing_data() {
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("message");
        QTest::newRow("letters") << u"abc"_s << u"金额格式不正确"_s;
        QTest::newRow("trailing letter") << u"12.5x"_s << u"金额格式不正确"_s;
        QTest::newRow("exponent") << u"1e3"_s << u"金额格式不正确"_s;
        QTest::newRow("zero") << u"0"_s << u"金额必须大于 0"_s;
        QTest::newRow("rounds to zero") << u"0.004"_s << u"金额必须大于 0"_s;
        QTest::newRow("negative") << u"-5"_s << u"金额必须大于 0"_s;
    }

    void bad_amounts_write_nothing() {
        QFETCH(QString, amount);
        QFETCH(QString, message);
        Clinic clinic(u"admin"_s);
        const qint64 pid = make_patient(u"王丽"_s, 1, 500);
        // Counted after the patient exists, so that rows written by the setup do not matter and
        // the comparison at the end covers the two refused bookings.
        const qint64 audits = count(u"audit_logs"_s);
        int saved = 0;
        const auto callback = [&] { ++saved; };

        ft::push_driver(save_with_amount(amount));
        QVERIFY(!ui::open_recharge_dialog(nullptr, patient_row(pid), callback));
        QCOMPARE(mt::last().kind, ui::msg::Kind::Error);
        QCOMPARE(mt::last().title, u"充值失败"_s);
        QCOMPARE(mt::last().text, message);

        ft::push_driver(save_with_amount(amount));
        // The empty treatment has to be passed explicitly here, because the callback comes after
        // it in the argument list.
        QVERIFY(!ui::open_deduct_dialog(nullptr, patient_row(pid), std::nullopt, callback));
        QCOMPARE(mt::last().title, u"划扣失败"_s);
        QCOMPARE(mt::last().text, message);

        QCOMPARE(saved, 0);
        QCOMPARE(ledger_rows(pid), 1); // the opening recharge only
        QCOMPARE(dao::patient_balance(pid), 500.0);
        // A refused amount must leave no audit entry either, since the audit log would otherwise
        // report a booking that never took place.
        QCOMPARE(count(u"audit_logs"_s), audits);
    }

    // The flag selects the fault that the test switches on. With a full disk the message can say
    // that the operation was not completed; after a write error during the commit it has to say
    // that the outcome is unknown.
    void booking_on_a_failing_disk_data() {
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("message");
        QTest::newRow("disk full") << true << u"磁盘空间不足，操作未完成。"_s;
        // The commit may still be replayed from the log at the next start: booking again
        // at once could charge twice.
        QTest::newRow("disk error on commit")
            << false
            << u"磁盘读写出错，无法确定本次操作是否已经保存。\n请重新启动程序，先核对患者的档案和"
               "余额，确认未保存后再重新办理，以免重复扣费或充值。"_s;
    }

    // The order matters: the patient is created on a working disk, then the faulty disk is put in
    // place, and closing the connection makes the next query open the file through it.
    void booking_on_a_failing_disk() {
        QFETCH(bool, full);
        QFETCH(QString, message);
        Clinic clinic(u"admin"_s);
        const qint64 pid = make_patient(u"王丽"_s, 1, 500);
        test_support::FaultyDisk disk(config::DB_PATH());
        db::close_conn(); // reopened through the faulty disk
        // Read while the disk still works, so that the fault hits the booking and not the lookup
        // of the patient.
        const db::Row patient = patient_row(pid);
        if (full)
            disk.fill_disk(true);
        else
            disk.fail_log_writes(true);
        ft::push_driver(save_with_amount(u"100"_s));
        QVERIFY(!ui::open_recharge_dialog(nullptr, patient));
        QCOMPARE(mt::last().kind, ui::msg::Kind::Error);
        QCOMPARE(mt::last().title, u"充值失败"_s);
        QCOMPARE(mt::last().text, message);
        // Both faults are lifted before the checks, because the balance and the ledger are read
        // from the same file. They must show the state before the attempt: 500 and the opening
        // row.
        disk.fill_disk(false);
        disk.fail_log_writes(false);
        QCOMPARE(dao::patient_balance(pid), 500.0);
        QCOMPARE(ledger_rows(pid), 1);
    }

    // Two blanks count as no amount. The form reports the missing field itself, so there is
    // exactly one box and no failure message from the booking. The driver does not save again, and
    // the call ends without a change.
    void empty_amount_keeps_the_dialog_open() {
        Clinic clinic(u"admin"_s);
        const qint64 pid = make_patient(u"王丽"_s, 1, 500);
        ft::push_driver(save_with_amount(u"  "_s));
        QVERIFY(!ui::open_recharge_dialog(nullptr, patient_row(pid)));
        QCOMPARE(mt::shown().size(), 1);
        QCOMPARE(mt::last().title, u"提示"_s);
        QCOMPARE(mt::last().text, u"请填写「充值金额（元）」"_s);
        QCOMPARE(ledger_rows(pid), 1);
    }

    // The treatment's cost of 680 is the prefilled amount, and the driver saves it untouched.
    // Preview and refusal must name the same gap: 680 - 500 = 180.
    void deduction_over_the_balance_is_refused() {
        Clinic clinic(u"nurse"_s);
        const qint64 pid = make_patient(u"王丽"_s, 1, 500);
        const qint64 tid = make_treatment(pid, u"皮秒祛斑"_s, 680);
        QString preview;
        ft::push_driver([&](widgets::FormDialog& form) {
            preview = shown(form, u"__after"_s);
            form.save();
        });
        QVERIFY(!ui::open_deduct_dialog(nullptr, patient_row(pid), dao::get_treatment(tid)));
        QCOMPARE(preview, u"余额不足，还差 ¥180.00"_s);
        QCOMPARE(mt::last().title, u"划扣失败"_s);
        // Compares just the beginning, so the advice that follows the figures can be reworded. On
        // failure the whole text is printed.
        QVERIFY2(mt::last().text.startsWith(
                     u"余额不足：当前余额 ¥500.00，本次需划扣 ¥680.00，还差 ¥180.00。"_s),
                 qPrintable(mt::last().text));
        QCOMPARE(ledger_rows(pid), 1);
        QCOMPARE(dao::patient_balance(pid), 500.0);
    }

    // One treatment goes through four opens: a first deduction, a declined repeat, an accepted
    // repeat and a last declined one. The balance runs 1000 - 680 = 320, then 320 - 20 = 300. Each
    // stage builds on the rows of the one before, so their order is fixed.
    void deduction_of_a_treatment() {
        Clinic clinic(u"doctor"_s);
        const qint64 pid = make_patient(u"王丽"_s, 1, 1000);
        // The treatment date differs from the booking date of 2024-05-20, so a mix-up between the
        // note and op_date would show.
        const qint64 tid = make_treatment(pid, u"皮秒祛斑"_s, 680, u"2024-05-18"_s);
        db::Row first;
        ft::push_driver([&](widgets::FormDialog& form) {
            first = form.get_values();
            form.save();
        });
        int saved = 0;
        const auto change = ui::open_deduct_dialog(nullptr, patient_row(pid),
                                                   dao::get_treatment(tid), [&] { ++saved; });
        QVERIFY(change);
        QCOMPARE(first.text(u"project_name"_s), u"皮秒祛斑"_s);
        QCOMPARE(first.text(u"amount"_s), u"680.00"_s);
        QCOMPARE(first.text(u"__after"_s), u"¥320.00"_s);
        QCOMPARE(first.text(u"__history"_s), u"已扣费 0 次"_s);
        QCOMPARE(first.text(u"note"_s), u"治疗日期 2024-05-18"_s);
        QCOMPARE(first.text(u"op_date"_s), u"2024-05-20"_s);
        QCOMPARE(saved, 1);
        QCOMPARE(change->balance, 320.0);
        QCOMPARE(booked_box().title, u"划扣成功"_s);
        QCOMPARE(booked_box().text,
                 u"已从「王丽」的储值账户划扣 ¥680.00（皮秒祛斑）。\n\n剩余余额："
                 u"¥320.00\n累计扣费：1 次"_s);
        const db::Row log = dao::treatment_balance_log(tid).value();
        QCOMPARE(log.integer(u"patient_id"_s), pid);
        QCOMPARE(log.text(u"operator"_s), u"林医生"_s);
        // A deduction carries no payment method; the column is read as empty text.
        QCOMPARE(log.text(u"method"_s), QString());
        QCOMPARE(log.text(u"note"_s), u"治疗日期 2024-05-18"_s);

        // A second deduction of the same treatment asks first; No (the default) opens nothing.
        test_support::set_now(u"2024-05-21 09:00:00"_s);
        // Clears the boxes of the first booking, so that the size of 1 below stands for the
        // question alone.
        mt::reset();
        QVERIFY(!ui::open_deduct_dialog(nullptr, patient_row(pid), dao::get_treatment(tid)));
        QCOMPARE(mt::shown().size(), 1);
        QCOMPARE(mt::last().title, u"再次划扣"_s);
        QCOMPARE(mt::last().text, u"该治疗已于 2024-05-20 划扣 ¥680.00，确定要再次划扣吗？"_s);
        // The opening recharge and the 680 deduction; the declined question added nothing.
        QCOMPARE(ledger_rows(pid), 2);

        // Yes: the dialog opens with the history and books a second row.
        mt::push_answer(true);
        // The 320 left would not cover another 680, so the driver replaces the amount with 20
        // before saving.
        ft::push_driver([&](widgets::FormDialog& form) {
            first = form.get_values();
            retype(form, u"amount"_s, u"20"_s);
            form.save();
        });
        QVERIFY(ui::open_deduct_dialog(nullptr, patient_row(pid), dao::get_treatment(tid)));
        QCOMPARE(first.text(u"__history"_s),
                 u"已扣费 1 次\u3000最近一次 2024-05-20\u3000该项目已于 2024-05-20 划扣 ¥680.00，"
                 u"再次提交将追加一笔"_s);
        QCOMPARE(ledger_rows(pid), 3);
        // With two deductions on the treatment, the lookup returns the latest one, 20, and not the
        // first of 680.
        QCOMPARE(dao::treatment_balance_log(tid)->real(u"amount"_s), 20.0);
        QVERIFY(booked_box().text.endsWith(u"累计扣费：2 次"_s));

        // The question and the paid mark name every deduction of the treatment and their sum.
        mt::reset();
        // No answer is queued, so the question counts as declined. Its text must list both dates
        // and the sum 680 + 20 = 700.
        QVERIFY(!ui::open_deduct_dialog(nullptr, patient_row(pid), dao::get_treatment(tid)));
        QCOMPARE(mt::last().text,
                 u"该治疗已于 2024-05-20、2024-05-21 划扣 ¥700.00，确定要再次划扣吗？"_s);
        // The treatment is read again and passed as a list of one row. The sum comes back twice,
        // as display text and as a number, and both must include the second deduction.
        const db::Rows listed = dao::with_payment_texts({*dao::get_treatment(tid)});
        QCOMPARE(listed.first().text(u"paid_text"_s), u"已扣 ¥700.00"_s);
        QCOMPARE(listed.first().real(u"paid_amount"_s), 700.0);
    }

    // Without a treatment there is nothing to prefill, so project, amount and note start empty and
    // the preview shows the full balance.
    void deduction_without_a_treatment_starts_empty() {
        Clinic clinic(u"admin"_s);
        const qint64 pid = make_patient(u"王丽"_s, 1, 300);
        db::Row first;
        ft::push_driver([&](widgets::FormDialog& form) {
            first = form.get_values();
            retype(form, u"amount"_s, u"300"_s);
            form.save();
        });
        const auto change = ui::open_deduct_dialog(nullptr, patient_row(pid));
        QVERIFY(change);
        QCOMPARE(first.text(u"project_name"_s), QString());
        QCOMPARE(first.text(u"amount"_s), QString());
        QCOMPARE(first.text(u"note"_s), QString());
        QCOMPARE(first.text(u"__after"_s), u"¥300.00"_s);
        // Taking the whole 300 is allowed: the limit is the balance itself, and 0 is a valid
        // result.
        QCOMPARE(change->balance, 0.0);
        // With no project name the message drops the bracketed part that deduction_of_a_treatment
        // expects after the amount.
        QCOMPARE(booked_box().text,
                 u"已从「王丽」的储值账户划扣 ¥300.00。\n\n剩余余额：¥0.00\n累计扣费：1 次"_s);
        QVERIFY(dao::list_balance_logs({.patient_id = pid}).first().is_null(u"treatment_id"_s));
    }

    // No driver is pushed, so both dialogs end without a save. Cancelling is not an error: no box
    // appears and the callbacks stay silent.
    void cancelling_books_nothing() {
        Clinic clinic(u"admin"_s);
        const qint64 pid = make_patient(u"王丽"_s, 1, 300);
        int saved = 0;
        QVERIFY(!ui::open_recharge_dialog(nullptr, patient_row(pid), [&] { ++saved; }));
        QVERIFY(!ui::open_deduct_dialog(nullptr, patient_row(pid), std::nullopt, [&] { ++saved; }));
        QCOMPARE(saved, 0);
        QVERIFY(mt::shown().isEmpty());
        QCOMPARE(ledger_rows(pid), 1);
    }
};

// Supplies a main function with the application object that widgets need. The moc include below
// belongs to it, because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestBalanceDialog)
#include "test_balance_dialog.moc"
