#include "dao/balance.h"

#include "config.h"
#include "dao/audit.h"
#include "dao/money.h"
#include "dao/refusal.h"
#include "dao/rights.h"

namespace dao {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString LEDGER_MODULE = u"患者储值"_s;

// Sums of REAL money columns as whole cents, so that a thousand rows of 0.10 add up to
// exactly 100.00. Every amount the ledger writes is cents / 100, which ROUND(x * 100) maps
// back to the same cents.
const QString CENTS_OF_AMOUNT = u"CAST(ROUND(amount * 100) AS INTEGER)"_s;

qint64 cents_value(const QVariant& value) {
    return value.isNull() ? 0 : value.toLongLong();
}

struct Booking {
    qint64 patient_id = 0;
    QString kind;
    QVariant amount;
    std::optional<qint64> treatment_id;
    QString project_name, method, op_date, note, operator_name;
    const std::optional<db::Row>* user = nullptr;
    bool allow_negative = false;
};

// The one routine that changes a balance. The balance is read and written inside the same
// IMMEDIATE transaction, so another program on the same file cannot book in between; the
// audit record is part of that transaction, so a booking never exists without it and a
// failed audit write leaves no booking behind to be retried twice.
BalanceChange _balance_change(const Booking& b) {
    const std::optional<qint64> parsed = amount_cents(b.amount);
    if (!parsed)
        throw Refusal(u"金额格式不正确"_s);
    const qint64 amount = *parsed;
    if (amount <= 0)
        throw Refusal(u"金额必须大于 0"_s);

    db::Transaction tx;
    const auto patient =
        db::query_one(u"SELECT id, name, balance FROM patients WHERE id = ?"_s, {b.patient_id});
    if (!patient)
        throw Refusal(u"患者不存在或已被删除"_s);
    const qint64 before = stored_cents(patient->value(u"balance"_s));

    qint64 after = 0;
    if (b.kind == config::BALANCE_DEDUCT) {
        if (!b.allow_negative && amount > before)
            throw Refusal(u"余额不足：当前余额 ¥%1，本次需划扣 ¥%2，还差 ¥%3。\n"
                          "请先为该患者充值，或改用现金 / 线上收款。"_s.arg(
                              cents_text(before), cents_text(amount), cents_text(amount - before)));
        after = before - amount;
    } else {
        after = before + amount;
    }
    // Beyond this the stored REAL would no longer read back to the same cents.
    if (after > MAX_CENTS || after < -MAX_CENTS)
        throw Refusal(u"金额格式不正确"_s);

    const QString trimmed_date = b.op_date.trimmed();
    const QString op_date = trimmed_date.isEmpty() ? db::today() : trimmed_date;
    const QString project = b.project_name.trimmed();
    const QString method = b.method.trimmed();
    const QString note = b.note.trimmed();
    const QString stamp = db::now();

    db::execute(u"UPDATE patients SET balance = ?, updated_at = ?, updated_by = ? WHERE id = ?"_s,
                {cents_to_yuan(after), stamp, b.operator_name, b.patient_id});
    const qint64 log_id = db::insert(
        u"balance_logs"_s,
        {{u"patient_id"_s, b.patient_id},
         {u"kind"_s, b.kind},
         {u"amount"_s, cents_to_yuan(amount)},
         {u"balance_after"_s, cents_to_yuan(after)},
         {u"treatment_id"_s, b.treatment_id ? QVariant::fromValue(*b.treatment_id) : QVariant()},
         {u"project_name"_s, project},
         {u"method"_s, method},
         {u"op_date"_s, op_date},
         {u"note"_s, note},
         {u"operator"_s, b.operator_name},
         {u"created_at"_s, stamp},
         {u"created_by"_s, b.operator_name}});

    QString detail = u"%1 ¥%2，余额 ¥%3 → ¥%4"_s.arg(b.kind, cents_text(amount), cents_text(before),
                                                     cents_text(after));
    if (!project.isEmpty())
        detail += u"（%1）"_s.arg(project);
    if (!method.isEmpty())
        detail += u"，收款渠道：%1"_s.arg(method);
    if (!note.isEmpty())
        detail += u"，备注：%1"_s.arg(note);
    add_audit(*b.user,
              {.action = b.kind,
               .module = LEDGER_MODULE,
               .target = u"%1 · %2"_s.arg(patient->text(u"name"_s), QString::number(b.patient_id)),
               .detail = detail});
    tx.commit();

    return {log_id, cents_to_yuan(after), cents_to_yuan(amount), cents_to_yuan(before)};
}

} // namespace

double patient_balance(qint64 patient_id) {
    const auto row = db::query_one(u"SELECT balance FROM patients WHERE id = ?"_s, {patient_id});
    return row ? cents_to_yuan(stored_cents(row->value(u"balance"_s))) : 0.0;
}

BalanceSummary balance_summary(qint64 patient_id) {
    BalanceSummary s;
    s.balance = patient_balance(patient_id);
    const auto sums =
        db::query_one(u"SELECT SUM(CASE WHEN kind = ?1 THEN %1 END) AS recharge, "
                      "SUM(CASE WHEN kind = ?2 THEN %1 END) AS deduct, "
                      "COUNT(CASE WHEN kind = ?2 THEN 1 END) AS deduct_count "
                      "FROM balance_logs WHERE patient_id = ?3"_s.arg(CENTS_OF_AMOUNT),
                      {config::BALANCE_RECHARGE, config::BALANCE_DEDUCT, patient_id});
    if (sums) {
        s.recharge = cents_to_yuan(cents_value(sums->value(u"recharge"_s)));
        s.deduct = cents_to_yuan(cents_value(sums->value(u"deduct"_s)));
        s.deduct_count = sums->integer(u"deduct_count"_s);
    }
    s.last_deduct =
        db::scalar(u"SELECT op_date FROM balance_logs WHERE patient_id = ? AND kind = ? "
                   "ORDER BY op_date DESC, id DESC LIMIT 1"_s,
                   {patient_id, config::BALANCE_DEDUCT})
            .toString();
    return s;
}

db::Rows list_balance_logs(const BalanceLogFilter& filter) {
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
    QString sql = u"SELECT b.*, p.name AS patient_name, p.archive_no AS archive_no "
                  "FROM balance_logs b LEFT JOIN patients p ON p.id = b.patient_id"_s;
    if (!where.isEmpty())
        sql += u" WHERE "_s + where.join(u" AND "_s);
    sql += u" ORDER BY b.op_date DESC, b.id DESC LIMIT ?"_s;
    args << filter.limit;
    return db::query(sql, args);
}

std::optional<db::Row> treatment_balance_log(qint64 treatment_id) {
    return db::query_one(
        u"SELECT * FROM balance_logs WHERE treatment_id = ? ORDER BY id DESC LIMIT 1"_s,
        {treatment_id});
}

QHash<qint64, double> treatment_deductions(const QList<qint64>& treatment_ids) {
    // Well below SQLite's limit on bound parameters; each chunk uses the treatment index.
    constexpr qsizetype CHUNK = 500;
    QHash<qint64, double> paid;
    for (qsizetype start = 0; start < treatment_ids.size(); start += CHUNK) {
        const QList<qint64> chunk = treatment_ids.mid(start, CHUNK);
        db::Args args{config::BALANCE_DEDUCT};
        for (const qint64 id : chunk)
            args.append(id);
        // Oldest first, so the newest deduction of a treatment is the one that stays.
        const db::Rows rows = db::query(u"SELECT treatment_id, amount FROM balance_logs "
                                        "WHERE kind = ? AND treatment_id IN (%1) ORDER BY id"_s.arg(
                                            db::placeholders(chunk.size())),
                                        args);
        for (const db::Row& row : rows)
            paid.insert(row.integer(u"treatment_id"_s),
                        cents_to_yuan(stored_cents(row.value(u"amount"_s))));
    }
    return paid;
}

double balance_total() {
    return cents_to_yuan(cents_value(
        db::scalar(u"SELECT SUM(CAST(ROUND(balance * 100) AS INTEGER)) FROM patients"_s)));
}

BalanceTotals balance_totals() {
    BalanceTotals t;
    const auto patients =
        db::query_one(u"SELECT SUM(CAST(ROUND(balance * 100) AS INTEGER)) AS balance, "
                      "COUNT(CASE WHEN ROUND(balance * 100) > 0 THEN 1 END) AS holders "
                      "FROM patients"_s);
    if (patients) {
        t.balance = cents_to_yuan(cents_value(patients->value(u"balance"_s)));
        t.holders = patients->integer(u"holders"_s);
    }
    const auto sums = db::query_one(u"SELECT SUM(CASE WHEN kind = ?1 THEN %1 END) AS recharge, "
                                    "SUM(CASE WHEN kind = ?2 THEN %1 END) AS deduct, "
                                    "COUNT(CASE WHEN kind = ?2 THEN 1 END) AS deduct_count "
                                    "FROM balance_logs"_s.arg(CENTS_OF_AMOUNT),
                                    {config::BALANCE_RECHARGE, config::BALANCE_DEDUCT});
    if (sums) {
        t.recharge = cents_to_yuan(cents_value(sums->value(u"recharge"_s)));
        t.deduct = cents_to_yuan(cents_value(sums->value(u"deduct"_s)));
        t.deduct_count = sums->integer(u"deduct_count"_s);
    }
    return t;
}

BalanceChange recharge_balance(qint64 patient_id, const QVariant& amount,
                               const RechargeOptions& options) {
    Booking b;
    b.patient_id = patient_id;
    b.kind = config::BALANCE_RECHARGE;
    b.amount = amount;
    b.method = options.method;
    b.op_date = options.op_date;
    b.note = options.note;
    b.operator_name = options.operator_name;
    b.user = &options.user;
    return _balance_change(b);
}

BalanceChange deduct_balance(qint64 patient_id, const QVariant& amount,
                             const DeductOptions& options) {
    Booking b;
    b.patient_id = patient_id;
    b.kind = config::BALANCE_DEDUCT;
    b.amount = amount;
    b.treatment_id = options.treatment_id;
    b.project_name = options.project_name;
    b.method = options.method;
    b.op_date = options.op_date;
    b.note = options.note;
    b.operator_name = options.operator_name;
    b.user = &options.user;
    b.allow_negative = options.allow_negative;
    return _balance_change(b);
}

namespace {

// `booking` with the acting account of `permission` in `options`, checked inside the booking's
// transaction.
template <class Options, class Book>
BalanceChange as_signed_in(config::Permission permission, Options& options, Book&& booking) {
    db::Transaction tx;
    const db::Row actor = require(permission);
    options.user = actor;
    if (options.operator_name.isEmpty())
        options.operator_name = actor.text(u"real_name"_s);
    const BalanceChange change = booking();
    tx.commit();
    return change;
}

} // namespace

BalanceChange book_recharge(qint64 patient_id, const QVariant& amount, RechargeOptions options) {
    return as_signed_in(config::Permission::BALANCE_RECHARGE, options,
                        [&] { return recharge_balance(patient_id, amount, options); });
}

BalanceChange book_deduction(qint64 patient_id, const QVariant& amount, DeductOptions options) {
    return as_signed_in(config::Permission::BALANCE_DEDUCT, options,
                        [&] { return deduct_balance(patient_id, amount, options); });
}

} // namespace dao
