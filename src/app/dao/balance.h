// The stored-value ledger: every recharge and deduction of a patient's prepaid account is one
// balance_logs row, and patients.balance is the running result of those rows. The two
// booking operations are the only code that changes a balance; each validates the amount,
// then reads the balance, writes the new balance, the ledger row and the audit record in one
// IMMEDIATE transaction, so a booking is either complete with its audit record or absent.
// Amounts are compared and added as whole cents and stored as cents / 100.
#pragma once

#include "db.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

namespace dao {

// Result of a booking, in yuan (each an exact cents / 100 value).
struct BalanceChange {
    qint64 log_id = 0;  // the new balance_logs row
    double balance = 0; // balance after
    double amount = 0;  // the amount booked, rounded to the cent
    double before = 0;  // balance before
};

struct BalanceSummary {
    double balance = 0;
    double recharge = 0; // sum of the patient's recharges
    double deduct = 0;   // sum of the patient's deductions
    qint64 deduct_count = 0;
    QString last_deduct; // op_date of the latest deduction; empty when there is none
};

struct BalanceTotals {
    double balance = 0;  // sum of every patient's balance
    qint64 holders = 0;  // patients with a balance above 0.00
    double recharge = 0; // over all ledger rows
    double deduct = 0;
    qint64 deduct_count = 0;
};

// The patient's balance rounded to the cent; 0 when the patient does not exist.
double patient_balance(qint64 patient_id);

BalanceSummary balance_summary(qint64 patient_id);

// Which ledger rows a list shows. Each filter applies only when given.
struct BalanceLogFilter {
    std::optional<qint64> patient_id{};
    QString kind{};      // exact
    QString date_from{}; // op_date from / to: text comparison, both included
    QString date_to{};
    int limit = 500;
};

// Ledger rows (all columns) with patient_name and archive_no, newest op_date first, then
// newest id, at most `filter.limit`.
db::Rows list_balance_logs(const BalanceLogFilter& filter = {});

// The newest ledger row (highest id) booked for the treatment, also after the treatment was
// deleted; nothing when there is none.
std::optional<db::Row> treatment_balance_log(qint64 treatment_id);

// Treatment id -> amount (yuan) of its newest deduction, for exactly the given treatments;
// treatments without a deduction are absent. Any number of ids (queried in chunks).
QHash<qint64, double> treatment_deductions(const QList<qint64>& treatment_ids);

BalanceTotals balance_totals();
// The `balance` of balance_totals alone, without reading the ledger: the unspent stored
// value of all patients.
double balance_total();

// The particulars of a recharge. `op_date` empty means today; texts are trimmed. `user` is
// the account the audit record names; `operator_name` is written into the rows.
struct RechargeOptions {
    QString method{};
    QString op_date{};
    QString note{};
    QString operator_name{};
    std::optional<db::Row> user{};
};

// Books money paid into the account. `amount` is text or a number (see amount_cents).
// Refusals (dao::Refusal), in this order: "金额格式不正确", "金额必须大于 0",
// "患者不存在或已被删除".
BalanceChange recharge_balance(qint64 patient_id, const QVariant& amount,
                               const RechargeOptions& options = {});

// The particulars of a deduction, as for a recharge, with the treatment it pays for when one
// is given.
struct DeductOptions {
    std::optional<qint64> treatment_id{};
    QString project_name{};
    QString method{};
    QString op_date{};
    QString note{};
    QString operator_name{};
    std::optional<db::Row> user{};
    bool allow_negative = false;
};

// Books money taken from the account. Refusals as for a recharge, then (unless
// allow_negative) the shortfall: "余额不足：当前余额 ¥…，本次需划扣
// ¥…，还差 ¥…。\n请先为该患者充值，或改用现金 / 线上收款。".
BalanceChange deduct_balance(qint64 patient_id, const QVariant& amount,
                             const DeductOptions& options = {});

// The bookings of the signed-in account, which the windows make: recharge_balance and
// deduct_balance after the right (balance.recharge, balance.deduct) of the account, read afresh
// inside the booking's transaction, which is then the one the audit record names (and the
// operator when none is given). Refused with dao::NO_RIGHT before anything is written.
BalanceChange book_recharge(qint64 patient_id, const QVariant& amount,
                            RechargeOptions options = {});
BalanceChange book_deduction(qint64 patient_id, const QVariant& amount, DeductOptions options = {});

} // namespace dao
