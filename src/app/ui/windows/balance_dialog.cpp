/*
 * Runs the two stored-value bookings from permission check to receipt offer. Each dialog takes a
 * snapshot of the balance, fills a form from it, recomputes the preview line whenever the amount
 * changes, and hands the typed text to the ledger inside book(). Once that returns a booking, the
 * order is fixed: the caller's callback, the success box, then the receipt offer for the new log
 * row. The preview and history helpers are plain functions of their arguments and work in integer
 * cents, turning to yuan only for display.
 */
#include "ui/windows/balance_dialog.h"

#include "auth.h"
#include "dao/money.h"
#include "dao/refusal.h"
#include "format.h"
#include "ui/kit/base.h"
#include "ui/kit/seams.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/windows/receipt.h"

namespace ui {

using namespace Qt::Literals::StringLiterals;
using widgets::Field;
using widgets::Kind;

namespace {

// The underscored keys name read-only lines of the forms. They are filled for display only; the
// bookings read just the unprefixed keys such as "amount" and "op_date".
const QString PATIENT_KEY = u"__patient"_s;
const QString BALANCE_KEY = u"__balance"_s;
const QString AFTER_KEY = u"__after"_s;
const QString HISTORY_KEY = u"__history"_s;
const QString BAD_AMOUNT = u"金额格式不正确"_s;

// The typed amount in cents: empty is 0, unreadable text nothing.
std::optional<qint64> typed_cents(const QString& text) {
    // Empty has to be told apart from unreadable text, so that a field not yet filled previews the
    // unchanged balance instead of an error.
    if (text.trimmed().isEmpty())
        return 0;
    return dao::parse_cents(text);
}

QString money_of_cents(qint64 cents) {
    return format::money(dao::cents_to_yuan(cents));
}

// Runs a booking; a refusal or failure shows the error box and gives nothing.
std::optional<dao::BalanceChange> book(QWidget* parent, const QString& failure_title,
                                       const std::function<dao::BalanceChange()>& booking) {
    // Only the booking itself runs inside the try, so an exception from a later step is never
    // reported as a failed booking. The error text is fetched within the catch block, while the
    // exception is still the current one.
    try {
        return booking();
    } catch (...) {
        msg::error(parent, failure_title, current_error_text());
        return std::nullopt;
    }
}

void call_saved(const std::function<void()>& on_saved) {
    // on_saved defaults to an empty std::function, and calling one of those throws, hence the test
    // first.
    if (on_saved)
        swallow("the booking stands; a caller that cannot refresh must not hide the success",
                on_saved);
}

} // namespace

QString ledger_operator_name() {
    const QString real = auth::session().operator_name();
    const auto& user = auth::session().user();
    // With neither a real name nor a signed-in user the result is the empty real name; the user is
    // tested before it is read.
    return real.isEmpty() && user ? user->text(u"username"_s) : real;
}

QString balance_patient_line(const db::Row& patient) {
    const QString archive = patient.text(u"archive_no"_s);
    return u"%1\u3000%2"_s.arg(patient.text(u"name"_s), archive.isEmpty() ? u"-"_s : archive);
}

QString recharge_preview(double balance, const QString& amount_text) {
    // The balance arrives as a double and is turned into cents first, so the sum below is exact
    // integer arithmetic. A balance that cannot be converted counts as 0.
    const qint64 before = dao::parse_cents(balance).value_or(0);
    const std::optional<qint64> amount = typed_cents(amount_text);
    if (!amount)
        return BAD_AMOUNT;
    // With 10000 cents on the account and 5050 typed, the line shows 15050 cents as money. Zero or
    // a negative amount leaves the 10000 standing.
    return money_of_cents(*amount > 0 ? before + *amount : before);
}

QString deduct_preview(double balance, const QString& amount_text) {
    const qint64 before = dao::parse_cents(balance).value_or(0);
    const std::optional<qint64> amount = typed_cents(amount_text);
    if (!amount)
        return BAD_AMOUNT;
    if (*amount <= 0)
        return money_of_cents(before);
    // From 10000 cents, typing 12000 gives -2000, shown as a shortfall of 2000 with the sign
    // turned. Typing exactly 10000 leaves 0, which is a valid remainder and not a shortfall.
    const qint64 rest = before - *amount;
    if (rest < 0)
        return u"余额不足，还差 %1"_s.arg(money_of_cents(-rest));
    return money_of_cents(rest);
}

namespace {

// The distinct dates of the rows, oldest first, joined by "、" ("-" for a row without one).
QString deducted_dates(const db::Rows& treatment_logs) {
    // The list keeps the order of the rows, so the dates come out oldest first only because the
    // rows do. Two rows of one day and one of a later day give two dates.
    QStringList dates;
    for (const db::Row& row : treatment_logs) {
        const QString date = row.text(u"op_date"_s);
        const QString shown = date.isEmpty() ? u"-"_s : date;
        if (!dates.contains(shown))
            dates << shown;
    }
    return dates.join(u"、"_s);
}

qint64 deducted_cents(const db::Rows& treatment_logs) {
    // Every row counts here, including those whose date deducted_dates folds into one, so the sum
    // covers all the deductions behind the dates shown.
    qint64 sum = 0;
    for (const db::Row& row : treatment_logs)
        sum += dao::stored_cents(row.value(u"amount"_s));
    return sum;
}

} // namespace

QString deduct_history(const dao::BalanceSummary& summary, const db::Rows& treatment_logs) {
    // The first two parts describe the whole account, the third only the chosen treatment. They
    // can therefore differ: an account with five deductions may have a single one for this
    // treatment.
    QStringList parts{u"已扣费 %1 次"_s.arg(summary.deduct_count)};
    if (!summary.last_deduct.isEmpty())
        parts << u"最近一次 %1"_s.arg(summary.last_deduct);
    if (!treatment_logs.isEmpty())
        parts << u"该项目已于 %1 划扣 %2，再次提交将追加一笔"_s.arg(
            deducted_dates(treatment_logs), money_of_cents(deducted_cents(treatment_logs)));
    return parts.join(u"\u3000"_s);
}

QString second_deduction_question(const db::Rows& treatment_logs) {
    // The sentence brings its own ¥ in front of the sum, unlike the pattern in deduct_history, so
    // money() is called with other arguments here.
    return u"该治疗已于 %1 划扣 ¥%2，确定要再次划扣吗？"_s.arg(
        deducted_dates(treatment_logs),
        format::money(dao::cents_to_yuan(deducted_cents(treatment_logs)), 2, false));
}

std::optional<dao::BalanceChange> open_recharge_dialog(QWidget* parent, const db::Row& patient,
                                                       const std::function<void()>& on_saved) {
    // The permission comes before the balance is read, so a refused account gets no form and no
    // figures.
    if (!require_permission(parent, Permission::BALANCE_RECHARGE, u"储值充值"_s))
        return std::nullopt;
    const qint64 patient_id = patient.integer(u"id"_s);
    // Taken once, before the form opens. The preview works from this snapshot, while the success
    // box shows the balance the booking returned.
    const double before = dao::balance_summary(patient_id).balance;

    const QList<Field> fields = {
        {PATIENT_KEY, u"患者"_s, Kind::Readonly, {.colspan = 2}},
        {BALANCE_KEY, u"当前余额"_s, Kind::Readonly, {.colspan = 2}},
        Field::section(u"充值信息"_s),
        {u"amount"_s,
         u"充值金额（元）"_s,
         Kind::Entry,
         {.required = true, .hint = u"支持小数，最多两位"_s}},
        {u"method"_s,
         u"收款渠道"_s,
         Kind::Combo,
         {.values = widgets::ValueSpec(u"dict:payment_channel"_s), .autofirst = true}},
        {u"op_date"_s, u"充值日期"_s, Kind::Date, {.required = true, .today = true}},
        {AFTER_KEY, u"充值后余额"_s, Kind::Readonly},
        {u"note"_s,
         u"备注"_s,
         Kind::Text,
         {.colspan = 2,
          .hint = u"如「开卡 3000 送 300」「老客续充」等，便于日后核对"_s,
          .height = 2}},
    };
    // The amount starts empty, so the line for the balance afterwards starts as the current
    // balance, just as recharge_preview would give it.
    const db::Row data = widgets::record({
        {PATIENT_KEY, balance_patient_line(patient)},
        {BALANCE_KEY, format::money(before)},
        {AFTER_KEY, format::money(before)},
    });
    widgets::FormDialog form(parent, u"患者储值充值"_s, fields,
                             {.data = data, .cols = 2, .width = 680});
    form.setObjectName(u"rechargeDialog"_s);
    // The callback holds the form by reference, which is sound because the form is a local that
    // outlives run(). It writes a different field from the one it listens to, so it does not
    // trigger itself.
    form.on_change(u"amount"_s, [&form, before] {
        form.set_value(AFTER_KEY, recharge_preview(before, form.get_values().text(u"amount"_s)));
    });
    const std::optional<db::Row> values = form.run();
    if (!values)
        return std::nullopt;

    // The amount goes to the ledger as typed text, not as the previewed figure, so the preview
    // never decides what is booked.
    const std::optional<dao::BalanceChange> change = book(parent, u"充值失败"_s, [&] {
        return dao::book_recharge(patient_id, values->text(u"amount"_s),
                                  {.method = values->text(u"method"_s),
                                   .op_date = values->text(u"op_date"_s),
                                   .note = values->text(u"note"_s),
                                   .operator_name = ledger_operator_name()});
    });
    if (!change)
        return std::nullopt;
    // The caller refreshes before the success box opens, so its view already has the new balance
    // when the user reads the message.
    call_saved(on_saved);
    // All values go through one arg() call, which replaces the markers in a single pass; a "%2"
    // inside a patient's name is left as it is.
    msg::info(parent, u"充值成功"_s,
              u"已为「%1」充值 %2。\n\n当前余额：%3"_s.arg(patient.text(u"name"_s),
                                                           format::money(change->amount),
                                                           format::money(change->balance)));
    offer_receipt(parent, change->log_id, u"充值"_s);
    return change;
}

std::optional<dao::BalanceChange> open_deduct_dialog(QWidget* parent, const db::Row& patient,
                                                     const std::optional<db::Row>& treatment,
                                                     const std::function<void()>& on_saved) {
    if (!require_permission(parent, Permission::BALANCE_DEDUCT, u"治疗费用划扣"_s))
        return std::nullopt;
    const qint64 patient_id = patient.integer(u"id"_s);
    const dao::BalanceSummary summary = dao::balance_summary(patient_id);
    const double before = summary.balance;
    std::optional<qint64> treatment_id;
    db::Rows treatment_logs;
    // A treatment row without an id still fills in the form below, but it is booked without a
    // treatment id and has no earlier deductions to ask about.
    if (treatment && !treatment->is_null(u"id"_s)) {
        treatment_id = treatment->integer(u"id"_s);
        treatment_logs = dao::treatment_deduction_logs(*treatment_id);
    }
    // A treatment already paid: a second deduction is a deliberate choice, not one click.
    if (!treatment_logs.isEmpty() &&
        !msg::ask_yes_no(parent, u"再次划扣"_s, second_deduction_question(treatment_logs), true))
        return std::nullopt;

    QString amount;
    QString project;
    QString note;
    if (treatment) {
        project = treatment->text(u"project_name"_s);
        const qint64 cost = dao::stored_cents(treatment->value(u"cost"_s));
        // A cost of 0 leaves the amount empty rather than "0", so the required field makes the
        // user enter one.
        if (cost != 0)
            amount = dao::cents_text(cost);
        const QString date = treatment->text(u"treat_date"_s);
        if (!date.isEmpty())
            note = u"治疗日期 %1"_s.arg(date);
    }

    const QList<Field> fields = {
        {PATIENT_KEY, u"患者"_s, Kind::Readonly, {.colspan = 2}},
        {BALANCE_KEY, u"当前余额"_s, Kind::Readonly, {.colspan = 2}},
        Field::section(u"划扣信息"_s),
        {u"project_name"_s,
         u"关联项目"_s,
         Kind::ComboEdit,
         {.values = widgets::ValueSpec(u"dict:treatment_project"_s)}},
        {u"amount"_s, u"划扣金额（元）"_s, Kind::Entry, {.required = true}},
        {u"op_date"_s, u"划扣日期"_s, Kind::Date, {.required = true, .today = true}},
        {AFTER_KEY, u"划扣后余额"_s, Kind::Readonly},
        {HISTORY_KEY, u"扣费情况"_s, Kind::Readonly, {.colspan = 2, .wraplength = 560}},
        {u"note"_s, u"备注"_s, Kind::Text, {.colspan = 2, .height = 2}},
    };
    // The amount may already be filled from the treatment, so the preview is computed here too;
    // on_change is only connected after the form has been built with these values.
    const db::Row data = widgets::record({
        {PATIENT_KEY, balance_patient_line(patient)},
        {BALANCE_KEY, format::money(before)},
        {u"project_name"_s, project},
        {u"amount"_s, amount},
        {AFTER_KEY, deduct_preview(before, amount)},
        {HISTORY_KEY, deduct_history(summary, treatment_logs)},
        {u"note"_s, note},
    });
    widgets::FormDialog form(parent, u"治疗费用划扣（储值）"_s, fields,
                             {.data = data, .cols = 2, .width = 680});
    form.setObjectName(u"deductDialog"_s);
    form.on_change(u"amount"_s, [&form, before] {
        form.set_value(AFTER_KEY, deduct_preview(before, form.get_values().text(u"amount"_s)));
    });
    const std::optional<db::Row> values = form.run();
    if (!values)
        return std::nullopt;

    // Taken from the form and not from the treatment, since the project can be edited. The same
    // text goes into the booking and the success box.
    const QString booked_project = values->text(u"project_name"_s);
    const std::optional<dao::BalanceChange> change = book(parent, u"划扣失败"_s, [&] {
        return dao::book_deduction(patient_id, values->text(u"amount"_s),
                                   {.treatment_id = treatment_id,
                                    .project_name = booked_project,
                                    .op_date = values->text(u"op_date"_s),
                                    .note = values->text(u"note"_s),
                                    .operator_name = ledger_operator_name()});
    });
    if (!change)
        return std::nullopt;
    call_saved(on_saved);
    // Read again because the summary from the start predates this booking: a count of 3 there is
    // at least out of date by the one just made.
    const qint64 count = dao::balance_summary(patient_id).deduct_count;
    msg::info(parent, u"划扣成功"_s,
              u"已从「%1」的储值账户划扣 %2%3。\n\n剩余余额：%4\n累计扣费：%5 次"_s.arg(
                  patient.text(u"name"_s), format::money(change->amount),
                  booked_project.isEmpty() ? QString() : u"（%1）"_s.arg(booked_project),
                  format::money(change->balance), QString::number(count)));
    offer_receipt(parent, change->log_id, u"划扣"_s);
    return change;
}

} // namespace ui
