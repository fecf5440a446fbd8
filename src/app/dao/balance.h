// The stored-value ledger: every recharge and deduction of a patient's prepaid account is one
// balance_logs row, and patients.balance is the running result of those rows. The two
// booking operations are the only code that changes a balance; each validates the amount,
// then reads the balance, writes the new balance, the ledger row and the audit record in one
// IMMEDIATE transaction, so a booking is either complete with its audit record or absent.
// Amounts are compared and added as whole cents and stored as cents / 100.
//
// Rows are never changed or removed. A wrong booking is undone by a reversal ("冲正": the same
// amount with the opposite effect, linked to the row it undoes through reverses_id, at most
// once per row), and stored value paid back to the patient is a refund ("退款"). The readers
// below count a reversed row as if it had never been booked, so a reversed recharge is no
// income and a reversed deduction no consumption; a refund is neither.
#pragma once

#include "config.h"
#include "db.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

namespace dao {

using namespace Qt::Literals::StringLiterals;

// Result of a booking, in yuan (each an exact cents / 100 value).
struct BalanceChange {
    qint64 log_id = 0;  // the new balance_logs row
    double balance = 0; // balance after
    double amount = 0;  // the amount booked, rounded to the cent
    double before = 0;  // balance before
};

// Recharges, deductions and refunds below leave out the rows that were reversed, so that
// balance = recharge - deduct - refund for every account the ledger built.
struct BalanceSummary {
    double balance = 0;
    double recharge = 0; // sum of the patient's recharges
    double deduct = 0;   // sum of the patient's deductions
    qint64 deduct_count = 0;
    QString last_deduct; // op_date of the latest deduction; empty when there is none
    double refund = 0;   // sum of the patient's refunds
};

struct BalanceTotals {
    double balance = 0;  // sum of every patient's balance
    qint64 holders = 0;  // patients with a balance above 0.00
    double recharge = 0; // over all ledger rows
    double deduct = 0;
    qint64 deduct_count = 0;
    double refund = 0;
};

// The effect of a row on the balance: +1 for money in (a recharge), -1 for money out (a
// deduction, a refund), and for a reversal the opposite of the row it reverses
// (`reversed_kind`). 0 for an unknown kind. The one rule every booking and every check of
// the ledger uses: balance_after = previous balance_after + direction × amount.
int balance_direction(const QString& kind, const QString& reversed_kind = {});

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

// Ledger rows (all columns) with patient_name and archive_no, `reversed_by` (the id of the
// reversal of the row, null when it stands) and, for a reversal, `reversed_kind` and
// `reversed_date` of the row it reverses (null otherwise), newest op_date first, then newest id, at
// most `filter.limit`.
db::Rows list_balance_logs(const BalanceLogFilter& filter = {});

// The newest ledger row (highest id) booked for the treatment, also after the treatment was
// deleted; nothing when there is none.
std::optional<db::Row> treatment_balance_log(qint64 treatment_id);

// Treatment id -> the sum (yuan) of its deductions that stand (not reversed), for exactly the
// given treatments whatever the age of their rows; treatments without one are absent. Any
// number of ids (queried in chunks).
QHash<qint64, double> treatment_deductions(const QList<qint64>& treatment_ids);
// The same for every treatment with a deduction, in one pass over the ledger.
QHash<qint64, double> all_treatment_deductions();

// The deductions of a treatment that stand (not reversed), oldest first (op_date, then id).
db::Rows treatment_deduction_logs(qint64 treatment_id);

// A treatment's payment mark: "已扣 ¥680.00" for deductions of that sum, "未扣" without one.
inline const QString UNPAID_MARK = QStringLiteral("未扣");
QString deducted_mark(double paid);

// The treatment rows as the lists show and export them (the treatments page, the detail
// window): each with `cost_text` ("¥1,340.00", "—" without cost), `paid_text` ("已扣 ¥680.00"
// or "未扣") and `paid_amount` (the sum of the standing deductions booked for the
// treatment, yuan; null without one). The deductions are read for exactly these treatments.
db::Rows with_payment_texts(db::Rows rows);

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

// The permission that reversals and refunds need (administrators hold it).
inline constexpr config::Permission CORRECT_PERMISSION = config::Permission::BALANCE_CORRECT;

// The particulars of a reversal or a refund. `reason` is required; a refund also needs the
// channel the money goes back through (`method`).
struct CorrectionOptions {
    QString reason{};
    QString method{};
    QString op_date{};
    QString operator_name{};
    std::optional<db::Row> user{};
};

// Books the reversal of ledger row `log_id`: a "冲正" row of the same amount with the opposite
// effect, on the same patient, treatment and project, linked to it. Needs the signed-in
// account to hold CORRECT_PERMISSION. Refusals (dao::Refusal), in this order: the permission,
// "请填写冲正原因", "该笔流水不存在", "冲正记录不能再冲正", "该笔流水已冲正，不能重复冲正",
// "患者不存在或已被删除", and for a recharge that was spent since: "余额不足，无法冲正：…".
BalanceChange reverse_balance_log(qint64 log_id, const CorrectionOptions& options);

// Books a refund of stored value: money out of the account, never more than the balance.
// Needs CORRECT_PERMISSION. Refusals, in this order: the permission, "金额格式不正确",
// "金额必须大于 0", "请选择退款渠道", "请填写退款原因", "患者不存在或已被删除",
// "退款金额不能超过当前余额：…".
BalanceChange refund_balance(qint64 patient_id, const QVariant& amount,
                             const CorrectionOptions& options);
// One ledger row (all columns) with patient_name and archive_no, or nothing.
std::optional<db::Row> get_balance_log(qint64 log_id);

// The bookings of the signed-in account, which the windows make: recharge_balance and
// deduct_balance after the right (balance.recharge, balance.deduct) of the account, read afresh
// inside the booking's transaction, which is then the one the audit record names (and the
// operator when none is given). Refused with dao::NO_RIGHT before anything is written.
BalanceChange book_recharge(qint64 patient_id, const QVariant& amount,
                            RechargeOptions options = {});
BalanceChange book_deduction(qint64 patient_id, const QVariant& amount, DeductOptions options = {});

} // namespace dao
