/*
 * Two forms that correct a patient's stored value, and the texts that show corrected ledger rows.
 * Both forms take the same path: permission, checks that end with a notice, read-only lines worked
 * out from the present balance, then book_until_done(), which runs the form and calls the booking
 * in dao. After a booking stands, the caller's on_saved runs first and the success box follows
 * with the figures the booking returned. Balances are compared and subtracted in whole cents, and
 * turned back into yuan for display.
 */
#include "ui/windows/ledger_correction_dialog.h"

#include "auth.h"
#include "config.h"
#include "dao/money.h"
#include "dao/refusal.h"
#include "format.h"
#include "ui/kit/base.h"
#include "ui/kit/seams.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/windows/balance_dialog.h"

namespace ui {

using namespace Qt::Literals::StringLiterals;
using widgets::Field;
using widgets::Kind;

namespace {

// Keys of the lines that are shown but not typed. The bookings read op_date, amount, method and
// reason, so nothing under these keys reaches the ledger.
const QString PATIENT_KEY = u"__patient"_s;
const QString BALANCE_KEY = u"__balance"_s;
const QString ROW_KEY = u"__row"_s;
const QString AFTER_KEY = u"__after"_s;

// Runs the form until a booking stands or the user cancels. A refusal shows its box and
// reopens the form with everything still typed; any other failure ends it.
std::optional<dao::BalanceChange>
book_until_done(widgets::FormDialog& form, const QString& failure_title,
                const std::function<dao::BalanceChange(const db::Row&)>& booking) {
    // The same form object is run again after a refusal, which is what keeps the typed text. An
    // empty result from run() is a cancel. Refusal has to be caught before the catch-all, or a
    // refused booking would end the form like any other failure.
    while (const std::optional<db::Row> values = form.run()) {
        try {
            return booking(*values);
        } catch (const dao::Refusal& refusal) {
            msg::error(form.parentWidget(), failure_title, refusal.message());
        } catch (...) {
            msg::error(form.parentWidget(), failure_title, current_error_text());
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void call_saved(const std::function<void()>& on_saved) {
    // Calling an empty std::function throws, so a caller without a callback is passed over here.
    if (on_saved)
        swallow("the booking stands; a caller that cannot refresh must not hide the success",
                on_saved);
}

QString money_of_cents(qint64 cents) {
    return format::money(dao::cents_to_yuan(cents));
}

} // namespace

db::Rows with_ledger_texts(db::Rows rows) {
    for (db::Row& row : rows) {
        const QString kind = row.text(u"kind"_s);
        row.set(u"kind_text"_s, row.is_null(u"reversed_by"_s) ? kind : u"%1（已冲正）"_s.arg(kind));
        QString note = row.text(u"note"_s);
        // A reversal's own note holds just the reason, so the date and kind of the row it undid
        // are put in front. Handing all three texts to one arg() call replaces them in a single
        // pass: a "%1" typed into a note stays as text.
        if (kind == config::BALANCE_REVERSE)
            note = u"冲正 %1 %2：%3"_s.arg(row.text(u"reversed_date"_s),
                                           row.text(u"reversed_kind"_s), note);
        row.set(u"note_text"_s, note);
    }
    return rows;
}

QString ledger_row_line(const db::Row& row) {
    const QString project = row.text(u"project_name"_s);
    return u"%1 %2 %3%4"_s.arg(row.text(u"op_date"_s), row.text(u"kind"_s),
                               format::money(row.value(u"amount"_s)),
                               project.isEmpty() ? QString() : u"（%1）"_s.arg(project));
}

QString refund_preview(double balance, const QString& amount_text) {
    const qint64 before = dao::parse_cents(balance).value_or(0);
    // Three outcomes are kept apart: blank text is 0 and shows the full balance, unreadable text
    // is an empty optional, and the rest is an amount. With a balance of 500, "120" gives 50000 −
    // 12000 = 38000 cents, shown as 380; "600" is over by 10000 cents, shown as 100.
    const std::optional<qint64> amount =
        amount_text.trimmed().isEmpty() ? std::optional<qint64>(0) : dao::parse_cents(amount_text);
    if (!amount)
        return u"金额格式不正确"_s;
    // A negative amount is treated like 0; subtracting it would show a balance higher than the
    // present one.
    if (*amount <= 0)
        return money_of_cents(before);
    if (*amount > before)
        return u"超出余额 %1"_s.arg(money_of_cents(*amount - before));
    return money_of_cents(before - *amount);
}

std::optional<dao::BalanceChange> open_reversal_dialog(QWidget* parent, const db::Row& patient,
                                                       const db::Row& log,
                                                       const std::function<void()>& on_saved) {
    if (!require_permission(parent, dao::CORRECT_PERMISSION, u"冲正储值流水"_s))
        return std::nullopt;
    const QString kind = log.text(u"kind"_s);
    // Both notices come before the balance is read and the form is built, so a row that cannot be
    // reversed costs the user no typing.
    if (kind == config::BALANCE_REVERSE) {
        msg::warning(parent, u"提示"_s, u"冲正记录不能再冲正"_s);
        return std::nullopt;
    }
    if (!log.is_null(u"reversed_by"_s)) {
        msg::warning(parent, u"提示"_s, u"该笔流水已冲正，不能重复冲正"_s);
        return std::nullopt;
    }
    const qint64 patient_id = patient.integer(u"id"_s);
    // Asked from the ledger now rather than taken from the `patient` row, which may have been
    // loaded before other bookings.
    const qint64 before = dao::parse_cents(dao::patient_balance(patient_id)).value_or(0);
    const qint64 amount = dao::stored_cents(log.value(u"amount"_s));
    // Undoing a row moves the balance against the row's own direction. With 30000 cents left,
    // reversing a row of 20000 with direction −1 gives 50000. With direction +1 and 15000 left it
    // gives −5000, which the form shows as a shortfall of 50; the form still opens, and the
    // booking decides.
    const qint64 after = before - dao::balance_direction(kind) * amount;

    const QList<Field> fields = {
        {PATIENT_KEY, u"患者"_s, Kind::Readonly, {.colspan = 2}},
        {BALANCE_KEY, u"当前余额"_s, Kind::Readonly, {.colspan = 2}},
        Field::section(u"冲正信息"_s),
        {ROW_KEY, u"冲正流水"_s, Kind::Readonly, {.colspan = 2}},
        {u"op_date"_s, u"冲正日期"_s, Kind::Date, {.required = true, .today = true}},
        {AFTER_KEY, u"冲正后余额"_s, Kind::Readonly},
        {u"reason"_s,
         u"冲正原因"_s,
         Kind::Text,
         {.required = true,
          .colspan = 2,
          .hint = u"如「重复划扣」「金额录错」；原流水保留，冲正另记一笔"_s,
          .height = 2}},
    };
    const db::Row data = widgets::record({
        {PATIENT_KEY, balance_patient_line(patient)},
        {BALANCE_KEY, money_of_cents(before)},
        {ROW_KEY, ledger_row_line(log)},
        {AFTER_KEY,
         after < 0 ? u"余额不足，还差 %1"_s.arg(money_of_cents(-after)) : money_of_cents(after)},
    });
    widgets::FormDialog form(parent, u"储值冲正"_s, fields,
                             {.data = data, .cols = 2, .width = 680});
    form.setObjectName(u"reversalDialog"_s);
    const qint64 log_id = log.integer(u"id"_s);
    // Run once for each confirmed attempt, so the operator and user are those of the moment of
    // booking.
    const auto change = book_until_done(form, u"冲正失败"_s, [&](const db::Row& values) {
        return dao::reverse_balance_log(log_id, {.reason = values.text(u"reason"_s),
                                                 .op_date = values.text(u"op_date"_s),
                                                 .operator_name = ledger_operator_name(),
                                                 .user = auth::session().user()});
    });
    if (!change)
        return std::nullopt;
    call_saved(on_saved);
    // The amount and balance come from the booking, not from the preview above, which was worked
    // out before the form opened.
    msg::info(parent, u"冲正成功"_s,
              u"已冲正「%1」的%2 %3。\n\n当前余额：%4"_s.arg(patient.text(u"name"_s), kind,
                                                             format::money(change->amount),
                                                             format::money(change->balance)));
    return change;
}

std::optional<dao::BalanceChange> open_refund_dialog(QWidget* parent, const db::Row& patient,
                                                     const std::function<void()>& on_saved) {
    if (!require_permission(parent, dao::CORRECT_PERMISSION, u"储值退款"_s))
        return std::nullopt;
    const qint64 patient_id = patient.integer(u"id"_s);
    const double before = dao::patient_balance(patient_id);
    const qint64 before_cents = dao::parse_cents(before).value_or(0);
    // A balance of zero or below leaves nothing to pay back, so the form is not built.
    if (before_cents <= 0) {
        msg::info(parent, u"提示"_s, u"该患者当前没有可退的储值余额。"_s);
        return std::nullopt;
    }

    const QList<Field> fields = {
        {PATIENT_KEY, u"患者"_s, Kind::Readonly, {.colspan = 2}},
        {BALANCE_KEY, u"当前余额"_s, Kind::Readonly, {.colspan = 2}},
        Field::section(u"退款信息"_s),
        {u"amount"_s,
         u"退款金额（元）"_s,
         Kind::Entry,
         {.required = true, .hint = u"不能超过当前余额"_s}},
        {u"method"_s,
         u"退款渠道"_s,
         Kind::Combo,
         {.required = true, .values = widgets::ValueSpec(u"dict:payment_channel"_s)}},
        {u"op_date"_s, u"退款日期"_s, Kind::Date, {.required = true, .today = true}},
        {AFTER_KEY, u"退款后余额"_s, Kind::Readonly},
        {u"reason"_s,
         u"退款原因"_s,
         Kind::Text,
         {.required = true, .colspan = 2, .hint = u"如「患者转院」「疗程终止」等"_s, .height = 2}},
    };
    // The form opens with the whole balance as the amount, so the line after the refund starts at
    // zero; a partial refund is typed over it.
    const QString whole = dao::cents_text(before_cents);
    const db::Row data = widgets::record({
        {PATIENT_KEY, balance_patient_line(patient)},
        {BALANCE_KEY, format::money(before)},
        {u"amount"_s, whole},
        {AFTER_KEY, refund_preview(before, whole)},
    });
    widgets::FormDialog form(parent, u"储值退款"_s, fields,
                             {.data = data, .cols = 2, .width = 680});
    form.setObjectName(u"refundDialog"_s);
    // Reworks the remainder at each change of the amount, from the balance read at opening. The
    // form is captured by reference, which holds because the callback belongs to that same form.
    // It writes to another field, so it does not set itself off.
    form.on_change(u"amount"_s, [&form, before] {
        form.set_value(AFTER_KEY, refund_preview(before, form.get_values().text(u"amount"_s)));
    });
    const auto change = book_until_done(form, u"退款失败"_s, [&](const db::Row& values) {
        // The amount goes on as typed text: the preview's verdict does not block the form, and an
        // amount it calls wrong is still the booking's to refuse.
        return dao::refund_balance(patient_id, values.text(u"amount"_s),
                                   {.reason = values.text(u"reason"_s),
                                    .method = values.text(u"method"_s),
                                    .op_date = values.text(u"op_date"_s),
                                    .operator_name = ledger_operator_name(),
                                    .user = auth::session().user()});
    });
    if (!change)
        return std::nullopt;
    call_saved(on_saved);
    msg::info(parent, u"退款成功"_s,
              u"已为「%1」退款 %2。\n\n当前余额：%3"_s.arg(patient.text(u"name"_s),
                                                           format::money(change->amount),
                                                           format::money(change->balance)));
    return change;
}

} // namespace ui
