/*
 * Books money in and out of patients' stored balances and reports on the resulting ledger. Each
 * entry function turns its arguments into a Booking, and book() alone changes the balance, writes
 * the balance_logs row and adds the audit record, all in one transaction. Amounts are calculated
 * in whole cents and become yuan only when stored or returned. Ledger rows are not edited here: a
 * mistake is undone by a reversal row whose reverses_id names the original, and the sums net the
 * two. book_recharge and book_deduction add the permission check and the signed-in account.
 */
#include "dao/balance.h"

#include "auth.h"
#include "config.h"
#include "dao/audit.h"
#include "dao/daily_close.h"
#include "dao/money.h"
#include "dao/refusal.h"
#include "dao/rights.h"
#include "format.h"

#include <QSet>
#include <functional>

namespace dao {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString LEDGER_MODULE = u"患者储值"_s;

// Sums of REAL money columns as whole cents, so that a thousand rows of 0.10 add up to
// exactly 100.00. Every amount the ledger writes is cents / 100, which ROUND(x * 100) maps
// back to the same cents.
const QString CENTS_OF_AMOUNT = u"CAST(ROUND(amount * 100) AS INTEGER)"_s;

// SUM over no matching rows is NULL in SQLite, which here means 0 cents.
qint64 cents_value(const QVariant& value) {
    return value.isNull() ? 0 : value.toLongLong();
}

// Filled by one entry function and read by book(). Strings are passed untrimmed; book() trims the
// date, project, method and note.
struct Booking {
    qint64 patient_id = 0;
    // Also used as the audit action and at the start of the audit detail.
    QString kind;
    // +1 for money in, -1 for money out. The amount carries no sign of its own.
    int direction = 0; // balance_direction of the row
    qint64 amount = 0; // cents, already checked to be above 0
    std::optional<qint64> treatment_id;
    // Set only for reversals. It is what marks the original row as no longer standing.
    std::optional<qint64> reverses_id;
    // A blank op_date means today.
    QString project_name, method, op_date, note, operator_name;
    // Points into the caller's options, which must outlive the booking. book() dereferences it, so
    // each entry function has to set it.
    const std::optional<db::Row>* user = nullptr;
    // Only deductions can set this; a reversal or refund is always held to the balance.
    bool allow_negative = false;
    // The refusal when money out would take the balance below 0: (before, amount) -> text.
    std::function<QString(qint64, qint64)> shortfall;
    // What the audit detail calls the method and the note, and what it names after the
    // amounts (the reversed row).
    QString method_label = u"收款渠道"_s;
    QString note_label = u"备注"_s;
    // Empty except for reversals, and then left out of the audit detail.
    QString reference;
};

// Reads a typed or given amount as cents above 0, or refuses.
qint64 positive_cents(const QVariant& amount) {
    // Unreadable input and amounts of zero or less get different refusals. A negative amount must
    // not get through: the direction supplies the sign, so it would turn a deduction into money
    // in.
    const std::optional<qint64> parsed = amount_cents(amount);
    if (!parsed)
        throw Refusal(u"金额格式不正确"_s);
    if (*parsed <= 0)
        throw Refusal(u"金额必须大于 0"_s);
    return *parsed;
}

// The one routine that changes a balance, run inside the caller's IMMEDIATE transaction: the
// balance is read and written inside it, so another program on the same file cannot book in
// between; the audit record is part of it, so a booking never exists without its record and
// a failed audit write leaves no booking behind to be retried twice.
BalanceChange book(const Booking& b) {
    // The name is read along with the balance because the audit target shows it. A missing patient
    // is refused before anything is written.
    const auto patient =
        db::query_one(u"SELECT name, balance FROM patients WHERE id = ?"_s, {b.patient_id});
    if (!patient)
        throw Refusal(u"患者不存在或已被删除"_s);
    const qint64 before = stored_cents(patient->value(u"balance"_s));
    // An amount equal to the balance is allowed and leaves 0. With 5000 cents, taking 8000 is
    // refused. shortfall must be set for such bookings, as calling an empty std::function throws.
    if (b.direction < 0 && !b.allow_negative && b.amount > before)
        throw Refusal(b.shortfall(before, b.amount));
    // For example 10000 + (-1) * 3000 = 7000 cents.
    const qint64 after = before + b.direction * b.amount;
    // Beyond this the stored REAL would no longer read back to the same cents.
    if (after > MAX_CENTS || after < -MAX_CENTS)
        throw Refusal(u"金额格式不正确"_s);

    const QString trimmed_date = b.op_date.trimmed();
    const QString op_date = trimmed_date.isEmpty() ? db::today() : trimmed_date;
    // Takes the resolved date, so a blank one is tested as today, and stands ahead of the writes.
    refuse_closed_day(op_date);
    const QString project = b.project_name.trimmed();
    const QString method = b.method.trimmed();
    const QString note = b.note.trimmed();
    // Read once so that the patient's updated_at and the ledger row's created_at are identical.
    const QString stamp = db::now();

    // Writes the computed result rather than adding in SQL, so the stored value always comes from
    // whole cents. This is correct only because the balance was read in the same transaction.
    db::execute(u"UPDATE patients SET balance = ?, updated_at = ?, updated_by = ? WHERE id = ?"_s,
                {cents_to_yuan(after), stamp, b.operator_name, b.patient_id});
    // A missing id must become NULL and not 0: the queries below test treatment_id for NULL, and
    // the joins follow reverses_id.
    const auto optional_id = [](const std::optional<qint64>& id) {
        return id ? QVariant::fromValue(*id) : QVariant();
    };
    // The columns are fixed here, so the statement is written out rather than checked and
    // assembled from a field map on every booking.
    const qint64 log_id =
        db::execute(u"INSERT INTO balance_logs (patient_id, kind, amount, balance_after, "
                    "treatment_id, reverses_id, project_name, method, op_date, note, operator, "
                    "created_at, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
                    {b.patient_id, b.kind, cents_to_yuan(b.amount), cents_to_yuan(after),
                     optional_id(b.treatment_id), optional_id(b.reverses_id), project, method,
                     op_date, note, b.operator_name, stamp, b.operator_name})
            .value_or(0);

    // arg() with several texts fills all markers in one pass. The optional parts below are
    // formatted separately and then appended, so a "%1" typed into a note stays as typed.
    QString detail = u"%1 ¥%2，余额 ¥%3 → ¥%4"_s.arg(b.kind, cents_text(b.amount),
                                                     cents_text(before), cents_text(after));
    if (!project.isEmpty())
        detail += u"（%1）"_s.arg(project);
    if (!b.reference.isEmpty())
        detail += u"，%1"_s.arg(b.reference);
    if (!method.isEmpty())
        detail += u"，%1：%2"_s.arg(b.method_label, method);
    if (!note.isEmpty())
        detail += u"，%1：%2"_s.arg(b.note_label, note);
    // Carries the id beside the name, so the record still identifies the patient after a change of
    // name.
    add_audit(*b.user,
              {.action = b.kind,
               .module = LEDGER_MODULE,
               .target = u"%1 · %2"_s.arg(patient->text(u"name"_s), QString::number(b.patient_id)),
               .detail = detail});
    // Filled by position: row id, balance after, amount, balance before. The last three have the
    // same type, so a swap would compile without complaint.
    return {log_id, cents_to_yuan(after), cents_to_yuan(b.amount), cents_to_yuan(before)};
}

// For bookings that need nothing else read in the same transaction. Reached through as_signed_in,
// it opens its transaction inside one already open, so db::Transaction has to allow nesting.
BalanceChange _balance_change(const Booking& b) {
    db::Transaction tx;
    const BalanceChange change = book(b);
    tx.commit();
    return change;
}

// The gap is amount - before: with 5000 cents and a deduction of 8000 it names 3000. A balance
// already below 0 widens it.
QString deduct_shortfall(qint64 before, qint64 amount) {
    return u"余额不足：当前余额 ¥%1，本次需划扣 ¥%2，还差 ¥%3。\n"
           "请先为该患者充值，或改用现金 / 线上收款。"_s.arg(cents_text(before), cents_text(amount),
                                                             cents_text(amount - before));
}

// Replaces the text of the refusal with one naming the permission and the action. Only Refusal is
// caught; other errors pass through unchanged.
void require_correct_permission(const QString& action) {
    try {
        require(CORRECT_PERMISSION);
    } catch (const Refusal&) {
        throw Refusal(u"当前账号无「%1」权限，无法%2。\n如需开通请联系系统管理员。"_s.arg(
            config::permission_key(CORRECT_PERMISSION), action));
    }
}

// The condition "row b has not been reversed" (the unique index on reverses_id answers it).
const QString STANDS = u"NOT EXISTS (SELECT 1 FROM balance_logs r WHERE r.reverses_id = b.id)"_s;

// Sums by the kind a row counts as: a reversal takes its amount off the kind it reverses.
// Over `FROM balance_logs b LEFT JOIN balance_logs o ON o.id = b.reverses_id`; ?1 recharge,
// ?2 deduction, ?3 refund, ?4 reversal.
QString net_sums_sql() {
    // Amounts are stored positive, so a reversal needs the minus here. A recharge of 10000 cents
    // and its reversal add up to 0.
    const QString signed_cents = u"CASE WHEN b.kind = ?4 THEN -%1 ELSE %1 END"_s.arg(
        u"CAST(ROUND(b.amount * 100) AS INTEGER)"_s);
    // o is the reversed row. For other rows the LEFT JOIN leaves it NULL, which is why o.kind is
    // read for reversals only.
    const QString counted_kind = u"CASE WHEN b.kind = ?4 THEN o.kind ELSE b.kind END"_s;
    // deduct_count goes up by one for a deduction and down by one for its reversal: three
    // deductions with one reversed give 2. Reversed recharges do not touch it. A sum without
    // matching rows is NULL, so callers read it through cents_value.
    return u"SELECT SUM(CASE WHEN %2 = ?1 THEN %1 END) AS recharge, "
           "SUM(CASE WHEN %2 = ?2 THEN %1 END) AS deduct, "
           "SUM(CASE WHEN %2 = ?3 THEN %1 END) AS refund, "
           "SUM(CASE WHEN %2 = ?2 THEN (CASE WHEN b.kind = ?4 THEN -1 ELSE 1 END) END) "
           "AS deduct_count "
           "FROM balance_logs b LEFT JOIN balance_logs o ON o.id = b.reverses_id"_s.arg(
               signed_cents, counted_kind);
}

// The order is fixed by ?1 to ?4 in net_sums_sql; further arguments may only follow, from ?5 on.
db::Args kind_args() {
    return {config::BALANCE_RECHARGE, config::BALANCE_DEDUCT, config::BALANCE_REFUND,
            config::BALANCE_REVERSE};
}

} // namespace

// An unknown patient gives 0.0, the same as an empty account. Passing through cents removes stray
// fractions of the stored REAL.
double patient_balance(qint64 patient_id) {
    const auto row = db::query_one(u"SELECT balance FROM patients WHERE id = ?"_s, {patient_id});
    return row ? cents_to_yuan(stored_cents(row->value(u"balance"_s))) : 0.0;
}

BalanceSummary balance_summary(qint64 patient_id) {
    BalanceSummary s;
    s.balance = patient_balance(patient_id);
    db::Args args = kind_args();
    args << patient_id;
    const auto sums = db::query_one(net_sums_sql() + u" WHERE b.patient_id = ?5"_s, args);
    if (sums) {
        s.recharge = cents_to_yuan(cents_value(sums->value(u"recharge"_s)));
        s.deduct = cents_to_yuan(cents_value(sums->value(u"deduct"_s)));
        s.refund = cents_to_yuan(cents_value(sums->value(u"refund"_s)));
        s.deduct_count = cents_value(sums->value(u"deduct_count"_s));
    }
    // Skips reversed deductions, so after a reversal this falls back to the one before. The table
    // must be aliased as b because STANDS refers to b.id. Among deductions of one day the highest
    // id wins.
    s.last_deduct =
        db::scalar(u"SELECT op_date FROM balance_logs b WHERE patient_id = ? AND kind = ? AND "_s +
                       STANDS + u" ORDER BY op_date DESC, id DESC LIMIT 1"_s,
                   {patient_id, config::BALANCE_DEDUCT})
            .toString();
    return s;
}

db::Rows list_balance_logs(const BalanceLogFilter& filter) {
    // Each condition is added together with its argument, which keeps the placeholders and args in
    // the same order. Both date bounds are inclusive.
    QStringList where;
    db::Args args;
    if (filter.patient_id) {
        where.append(u"b.patient_id = ?"_s);
        args << *filter.patient_id;
    }
    if (!filter.kind.isEmpty()) {
        where.append(u"b.kind = ?"_s);
        args << filter.kind;
    }
    if (!filter.date_from.isEmpty()) {
        where.append(u"b.op_date >= ?"_s);
        args << filter.date_from;
    }
    if (!filter.date_to.isEmpty()) {
        where.append(u"b.op_date <= ?"_s);
        args << filter.date_to;
    }
    // The LEFT JOINs keep a ledger row in the list even if its patient no longer exists or it
    // reverses nothing. reversed_by looks the other way: it is the id of the reversal that undid
    // this row, or NULL.
    QString sql = u"SELECT b.*, p.name AS patient_name, p.archive_no AS archive_no, "
                  "(SELECT r.id FROM balance_logs r WHERE r.reverses_id = b.id) AS reversed_by, "
                  "o.kind AS reversed_kind, o.op_date AS reversed_date "
                  "FROM balance_logs b LEFT JOIN patients p ON p.id = b.patient_id "
                  "LEFT JOIN balance_logs o ON o.id = b.reverses_id"_s;
    if (!where.isEmpty())
        sql += u" WHERE "_s + where.join(u" AND "_s);
    sql += u" ORDER BY b.op_date DESC, b.id DESC LIMIT ?"_s;
    // Must be appended last, as LIMIT holds the last placeholder. SQLite takes a negative limit as
    // no limit.
    args << filter.limit;
    return db::query(sql, args);
}

// Returns the newest row of whatever kind. A reversal keeps the treatment_id of its original, so
// it can be the one returned; for deductions still in force use treatment_deduction_logs.
std::optional<db::Row> treatment_balance_log(qint64 treatment_id) {
    return db::query_one(
        u"SELECT * FROM balance_logs WHERE treatment_id = ? ORDER BY id DESC LIMIT 1"_s,
        {treatment_id});
}

// Treatments without a standing deduction are absent from the result, not present with 0.
// with_payment_texts relies on that.
QHash<qint64, double> all_treatment_deductions() {
    QHash<qint64, double> paid;
    for (const QVariantList& row : db::query_table(
             u"SELECT treatment_id, SUM(%1) FROM balance_logs b WHERE kind = ? AND "
             "treatment_id IS NOT NULL AND %2 GROUP BY treatment_id"_s.arg(CENTS_OF_AMOUNT, STANDS),
             {config::BALANCE_DEDUCT}))
        paid.insert(row.at(0).toLongLong(), cents_to_yuan(cents_value(row.at(1))));
    return paid;
}

QHash<qint64, double> treatment_deductions(const QList<qint64>& treatment_ids) {
    QHash<qint64, double> paid;
    // Inserting replaces an existing key. An id repeated in two chunks gives the same sum twice,
    // so duplicates in the input do no harm.
    const auto take = [&paid](const QVariant& treatment, const QVariant& cents) {
        paid.insert(treatment.toLongLong(), cents_to_yuan(cents_value(cents)));
    };
    // Well below SQLite's limit on bound parameters; each chunk uses the treatment index.
    constexpr qsizetype CHUNK = 500;
    // From this many treatments on (an export), one pass over every deduction keyed by
    // treatment costs less than a lookup per chunk; sums of treatments not asked for are
    // left out.
    constexpr qsizetype ONE_PASS_FROM = 20 * CHUNK;
    // The threshold works out at 20 * 500 = 10000 ids, counted before duplicates are dropped.
    if (treatment_ids.size() >= ONE_PASS_FROM) {
        const QSet<qint64> wanted(treatment_ids.cbegin(), treatment_ids.cend());
        paid = all_treatment_deductions();
        paid.removeIf([&wanted](const auto& it) { return !wanted.contains(it.key()); });
        return paid;
    }
    // 1200 ids are looked up as 500, 500 and 200; an empty list runs no query and returns an empty
    // hash.
    for (qsizetype start = 0; start < treatment_ids.size(); start += CHUNK) {
        const QList<qint64> chunk = treatment_ids.mid(start, CHUNK);
        // The kind comes first because its placeholder stands before the IN list.
        db::Args args{config::BALANCE_DEDUCT};
        for (const qint64 id : chunk)
            args.append(id);
        for (const QVariantList& row :
             db::query_table(u"SELECT treatment_id, SUM(%1) FROM balance_logs b WHERE kind = ? AND "
                             "treatment_id IN (%2) AND %3 GROUP BY treatment_id"_s.arg(
                                 CENTS_OF_AMOUNT, db::placeholders(chunk.size()), STANDS),
                             args))
            take(row.at(0), row.at(1));
    }
    return paid;
}

// Lists the single rows behind the sums of treatment_deductions, with the same conditions, oldest
// first.
db::Rows treatment_deduction_logs(qint64 treatment_id) {
    return db::query(u"SELECT * FROM balance_logs b WHERE treatment_id = ? AND kind = ? AND "_s +
                         STANDS + u" ORDER BY op_date, id"_s,
                     {treatment_id, config::BALANCE_DEDUCT});
}

// Rounds each patient to cents before adding. Balances below 0 lower the total.
double balance_total() {
    return cents_to_yuan(cents_value(
        db::scalar(u"SELECT SUM(CAST(ROUND(balance * 100) AS INTEGER)) FROM patients"_s)));
}

BalanceTotals balance_totals() {
    BalanceTotals t;
    // holders counts balances of at least one cent after rounding: 0.004 rounds to 0 and is left
    // out, as are negative balances.
    const auto patients =
        db::query_one(u"SELECT SUM(CAST(ROUND(balance * 100) AS INTEGER)) AS balance, "
                      "COUNT(CASE WHEN ROUND(balance * 100) > 0 THEN 1 END) AS holders "
                      "FROM patients"_s);
    if (patients) {
        t.balance = cents_to_yuan(cents_value(patients->value(u"balance"_s)));
        t.holders = patients->integer(u"holders"_s);
    }
    // Without a WHERE this covers the whole ledger, so the four kind arguments are all it needs.
    const auto sums = db::query_one(net_sums_sql(), kind_args());
    if (sums) {
        t.recharge = cents_to_yuan(cents_value(sums->value(u"recharge"_s)));
        t.deduct = cents_to_yuan(cents_value(sums->value(u"deduct"_s)));
        t.refund = cents_to_yuan(cents_value(sums->value(u"refund"_s)));
        t.deduct_count = cents_value(sums->value(u"deduct_count"_s));
    }
    return t;
}

// A reversal moves money against its original: -1 for a reversed recharge, +1 for a reversed
// deduction or refund. Reversing a reversal and unknown kinds give 0. The recursion goes one level
// deep, because it is entered only with a kind other than reversal.
int balance_direction(const QString& kind, const QString& reversed_kind) {
    if (kind == config::BALANCE_RECHARGE)
        return 1;
    if (kind == config::BALANCE_DEDUCT || kind == config::BALANCE_REFUND)
        return -1;
    if (kind == config::BALANCE_REVERSE && reversed_kind != config::BALANCE_REVERSE)
        return -balance_direction(reversed_kind);
    return 0;
}

// Books under the account given in options; the permission check is in book_recharge. No shortfall
// is set, since book() asks for it only when money goes out.
BalanceChange recharge_balance(qint64 patient_id, const QVariant& amount,
                               const RechargeOptions& options) {
    Booking b;
    b.patient_id = patient_id;
    b.kind = config::BALANCE_RECHARGE;
    b.direction = balance_direction(b.kind);
    b.amount = positive_cents(amount);
    b.method = options.method;
    b.op_date = options.op_date;
    b.note = options.note;
    b.operator_name = options.operator_name;
    b.user = &options.user;
    return _balance_change(b);
}

// As with recharges, the permission check is in the wrapper, book_deduction.
BalanceChange deduct_balance(qint64 patient_id, const QVariant& amount,
                             const DeductOptions& options) {
    Booking b;
    b.patient_id = patient_id;
    b.kind = config::BALANCE_DEDUCT;
    b.direction = balance_direction(b.kind);
    b.amount = positive_cents(amount);
    // Links the row to a treatment; without it the deduction still lowers the balance but appears
    // in none of the per-treatment sums.
    b.treatment_id = options.treatment_id;
    b.project_name = options.project_name;
    b.method = options.method;
    b.op_date = options.op_date;
    b.note = options.note;
    b.operator_name = options.operator_name;
    b.user = &options.user;
    b.allow_negative = options.allow_negative;
    b.shortfall = deduct_shortfall;
    return _balance_change(b);
}

BalanceChange reverse_balance_log(qint64 log_id, const CorrectionOptions& options) {
    // Permission and reason are settled before the transaction opens, so these refusals hold no
    // lock.
    require_correct_permission(u"冲正储值流水"_s);
    if (options.reason.trimmed().isEmpty())
        throw Refusal(u"请填写冲正原因"_s);

    // The row and "not reversed yet" are read inside the booking's transaction, so two
    // programs cannot reverse the same row; the unique index on reverses_id backs this up.
    db::Transaction tx;
    const auto row = db::query_one(u"SELECT * FROM balance_logs WHERE id = ?"_s, {log_id});
    if (!row)
        throw Refusal(u"该笔流水不存在"_s);
    const QString kind = row->text(u"kind"_s);
    // Keeps reversals one level deep. The single join in net_sums_sql and balance_direction both
    // count on this.
    if (kind == config::BALANCE_REVERSE)
        throw Refusal(u"冲正记录不能再冲正"_s);
    if (db::scalar(u"SELECT COUNT(*) FROM balance_logs WHERE reverses_id = ?"_s, {log_id})
            .toLongLong() > 0)
        throw Refusal(u"该笔流水已冲正，不能重复冲正"_s);

    Booking b;
    b.patient_id = row->integer(u"patient_id"_s);
    b.kind = config::BALANCE_REVERSE;
    // Takes the kind of the original row, which decides whether money goes back in or out.
    b.direction = balance_direction(b.kind, kind);
    // Always the full amount of the original; there is no partial reversal.
    b.amount = stored_cents(row->value(u"amount"_s));
    // Copied so that the reversal can be found under the same treatment.
    if (!row->is_null(u"treatment_id"_s))
        b.treatment_id = row->integer(u"treatment_id"_s);
    b.reverses_id = log_id;
    b.project_name = row->text(u"project_name"_s);
    b.method = row->text(u"method"_s);
    // The reversal is dated by the correction, and that is the date book() tests against closed
    // days. The original's date appears only in the reference text.
    b.op_date = options.op_date;
    b.note = options.reason;
    b.operator_name = options.operator_name;
    b.user = &options.user;
    // Reached when a recharge has been partly spent: 100.00 recharged, 80.00 deducted, so before
    // is 2000 cents and amount 10000. kind is captured by value and names the original, not the
    // reversal.
    b.shortfall = [kind](qint64 before, qint64 amount) {
        return u"余额不足，无法冲正：当前余额 ¥%1，该笔%2 ¥%3。"_s.arg(cents_text(before), kind,
                                                                       cents_text(amount));
    };
    b.method_label = u"原渠道"_s;
    b.note_label = u"原因"_s;
    b.reference =
        u"冲正流水 #%1（%2 %3）"_s.arg(QString::number(log_id), kind, row->text(u"op_date"_s));
    // Calls book() directly, because the transaction opened above must also cover the checks on
    // the original row.
    const BalanceChange change = book(b);
    tx.commit();
    return change;
}

BalanceChange refund_balance(qint64 patient_id, const QVariant& amount,
                             const CorrectionOptions& options) {
    require_correct_permission(u"储值退款"_s);
    Booking b;
    b.patient_id = patient_id;
    b.kind = config::BALANCE_REFUND;
    b.direction = balance_direction(b.kind);
    b.amount = positive_cents(amount);
    // Unlike the other bookings, a refund must name its channel; blanks alone do not count.
    if (options.method.trimmed().isEmpty())
        throw Refusal(u"请选择退款渠道"_s);
    if (options.reason.trimmed().isEmpty())
        throw Refusal(u"请填写退款原因"_s);
    b.method = options.method;
    b.op_date = options.op_date;
    // The reason is stored in the note column; the label set below makes the audit detail call it
    // a reason.
    b.note = options.reason;
    b.operator_name = options.operator_name;
    b.user = &options.user;
    // Refunding the exact balance is allowed; this text appears only when the refund is larger.
    b.shortfall = [](qint64 before, qint64 refund) {
        return u"退款金额不能超过当前余额：当前余额 ¥%1，本次退款 ¥%2。"_s.arg(cents_text(before),
                                                                               cents_text(refund));
    };
    b.method_label = u"退款渠道"_s;
    b.note_label = u"原因"_s;
    return _balance_change(b);
}

std::optional<db::Row> get_balance_log(qint64 log_id) {
    return db::query_one(u"SELECT b.*, p.name AS patient_name, p.archive_no AS archive_no "
                         "FROM balance_logs b LEFT JOIN patients p ON p.id = b.patient_id "
                         "WHERE b.id = ?"_s,
                         {log_id});
}

QString deducted_mark(double paid) {
    return u"已扣 %1"_s.arg(format::money(paid));
}

// Works on its own copy of the rows and returns it. Expects treatment rows that carry id and cost.
db::Rows with_payment_texts(db::Rows rows) {
    QList<qint64> ids;
    ids.reserve(rows.size());
    for (const db::Row& row : std::as_const(rows))
        ids.append(row.integer(u"id"_s));
    // One lookup for all rows instead of a query per row.
    const QHash<qint64, double> paid = dao::treatment_deductions(ids);
    for (db::Row& row : rows) {
        const double cost = row.real(u"cost"_s);
        // Compared in cents, so a cost that rounds to 0.00 shows the dash as well.
        row.set(u"cost_text"_s, dao::stored_cents(cost) != 0 ? format::money(cost) : u"—"_s);
        const auto it = paid.constFind(row.integer(u"id"_s));
        // Absent means no deduction stands, which includes a treatment whose deductions were all
        // reversed. paid_amount is then set to null rather than 0.
        if (it == paid.constEnd()) {
            row.set(u"paid_text"_s, UNPAID_MARK);
            row.set(u"paid_amount"_s, QVariant());
        } else {
            row.set(u"paid_text"_s, deducted_mark(*it));
            row.set(u"paid_amount"_s, *it);
        }
    }
    return rows;
}

namespace {

// `booking` with the acting account of `permission` in `options`, checked inside the booking's
// transaction.
template <class Options, class Book>
BalanceChange as_signed_in(config::Permission permission, Options& options, Book&& booking) {
    db::Transaction tx;
    // Throws if the account lacks the permission, before anything is booked.
    const db::Row actor = require(permission);
    // options must be the same object that booking reads, so it has to be filled before booking()
    // runs. This replaces any user the caller had set.
    options.user = actor;
    // An operator named by the caller is kept; otherwise the account's real name is recorded.
    if (options.operator_name.isEmpty())
        options.operator_name = actor.text(u"real_name"_s);
    const BalanceChange change = booking();
    tx.commit();
    return change;
}

} // namespace

// Takes options by value, so the account filled in does not show in the caller's object, while the
// lambda sees it through its reference.
BalanceChange book_recharge(qint64 patient_id, const QVariant& amount, RechargeOptions options) {
    return as_signed_in(config::Permission::BALANCE_RECHARGE, options,
                        [&] { return recharge_balance(patient_id, amount, options); });
}

// allow_negative passes through as the caller set it; the permission check does not change it.
BalanceChange book_deduction(qint64 patient_id, const QVariant& amount, DeductOptions options) {
    return as_signed_in(config::Permission::BALANCE_DEDUCT, options,
                        [&] { return deduct_balance(patient_id, amount, options); });
}

} // namespace dao
