#include "dao/balance.h"

#include "config.h"
#include "dao/audit.h"
#include "dao/money.h"
#include "dao/refusal.h"

#include <QSet>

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

    // Everything that needs no balance is made before the transaction, so the write lock is
    // held only for the read, the three writes and the commit.
    const QString trimmed_date = b.op_date.trimmed();
    const QString op_date = trimmed_date.isEmpty() ? db::today() : trimmed_date;
    const QString project = b.project_name.trimmed();
    const QString method = b.method.trimmed();
    const QString note = b.note.trimmed();
    const QString stamp = db::now();
    QString detail_tail;
    if (!project.isEmpty())
        detail_tail += u"（%1）"_s.arg(project);
    if (!method.isEmpty())
        detail_tail += u"，收款渠道：%1"_s.arg(method);
    if (!note.isEmpty())
        detail_tail += u"，备注：%1"_s.arg(note);
    const QVariant treatment = b.treatment_id ? QVariant::fromValue(*b.treatment_id) : QVariant();

    db::Transaction tx;
    const auto patient =
        db::query_one(u"SELECT name, balance FROM patients WHERE id = ?"_s, {b.patient_id});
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

    db::execute(u"UPDATE patients SET balance = ?, updated_at = ?, updated_by = ? WHERE id = ?"_s,
                {cents_to_yuan(after), stamp, b.operator_name, b.patient_id});
    // The columns are fixed here, so the statement is written out rather than checked and
    // assembled from a field map on every booking.
    const qint64 log_id =
        db::execute(u"INSERT INTO balance_logs (patient_id, kind, amount, balance_after, "
                    "treatment_id, project_name, method, op_date, note, operator, created_at, "
                    "created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
                    {b.patient_id, b.kind, cents_to_yuan(amount), cents_to_yuan(after), treatment,
                     project, method, op_date, note, b.operator_name, stamp, b.operator_name})
            .value_or(0);
    add_audit(*b.user,
              {.action = b.kind,
               .module = LEDGER_MODULE,
               .target = u"%1 · %2"_s.arg(patient->text(u"name"_s), QString::number(b.patient_id)),
               .detail = u"%1 ¥%2，余额 ¥%3 → ¥%4"_s.arg(b.kind, cents_text(amount),
                                                         cents_text(before), cents_text(after)) +
                         detail_tail});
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
    QHash<qint64, double> paid;
    // Rows come oldest first, so the newest deduction of a treatment is the one that stays.
    const auto take = [&paid](const QVariant& treatment, const QVariant& amount) {
        paid.insert(treatment.toLongLong(), cents_to_yuan(stored_cents(amount)));
    };
    // Well below SQLite's limit on bound parameters; each chunk uses the treatment index.
    constexpr qsizetype CHUNK = 500;
    // From this many treatments on (an export), one pass over every deduction keyed by
    // treatment costs less than a lookup per chunk; marks of treatments not asked for are
    // left out.
    constexpr qsizetype ONE_PASS_FROM = 20 * CHUNK;
    if (treatment_ids.size() >= ONE_PASS_FROM) {
        const QSet<qint64> wanted(treatment_ids.cbegin(), treatment_ids.cend());
        for (const QVariantList& row :
             db::query_table(u"SELECT treatment_id, amount FROM balance_logs "
                             "WHERE kind = ? AND treatment_id IS NOT NULL ORDER BY id"_s,
                             {config::BALANCE_DEDUCT}))
            if (wanted.contains(row.at(0).toLongLong()))
                take(row.at(0), row.at(1));
        return paid;
    }
    for (qsizetype start = 0; start < treatment_ids.size(); start += CHUNK) {
        const QList<qint64> chunk = treatment_ids.mid(start, CHUNK);
        db::Args args{config::BALANCE_DEDUCT};
        for (const qint64 id : chunk)
            args.append(id);
        for (const QVariantList& row :
             db::query_table(u"SELECT treatment_id, amount FROM balance_logs "
                             "WHERE kind = ? AND treatment_id IN (%1) ORDER BY id"_s.arg(
                                 db::placeholders(chunk.size())),
                             args))
            take(row.at(0), row.at(1));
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

} // namespace dao
