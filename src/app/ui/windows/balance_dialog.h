// The two stored-value dialogs: a recharge into a patient's prepaid account and a deduction
// of a treatment's cost from it. Both show the patient and the current balance, preview the
// balance after the booking while the amount is typed, and only collect the input: the
// validation, the booking transaction and the audit record are the ledger's (dao/balance.h),
// whose refusals they show.
#pragma once

#include "dao/balance.h"
#include "db.h"

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace ui {

// The name a ledger row carries as its operator: the signed-in account's real name, or its
// user name when it has none. Every booking and correction dialog writes it.
QString ledger_operator_name();

// "name\u3000archive no" ("-" without an archive number).
QString balance_patient_line(const db::Row& patient);

// The "充值后余额" line for a typed amount: empty counts as 0; text that is not a plain
// amount gives "金额格式不正确"; a positive amount the sum, anything else the balance.
QString recharge_preview(double balance, const QString& amount_text);
// The "划扣后余额" line: as above, with the remainder; a remainder below 0 gives
// "余额不足，还差 ¥…".
QString deduct_preview(double balance, const QString& amount_text);
// The "扣费情况" line: the account's deductions and, when the treatment has standing
// deductions (`treatment_logs`, oldest first), their dates and sum.
QString deduct_history(const dao::BalanceSummary& summary, const db::Rows& treatment_logs);
// "该治疗已于 %s 划扣 ¥%s，确定要再次划扣吗？": the distinct dates of the treatment's standing
// deductions joined by "、", and their sum.
QString second_deduction_question(const db::Rows& treatment_logs);

// Needs `balance.recharge`. Returns the booking, or nothing when refused, cancelled or
// failed (the box has been shown). `on_saved` runs after a booking; its failure is ignored.
std::optional<dao::BalanceChange> open_recharge_dialog(QWidget* parent, const db::Row& patient,
                                                       const std::function<void()>& on_saved = {});

// Needs `balance.deduct`. With a treatment the amount, project and note start from it and
// the deduction is booked against its id; a treatment with standing deductions asks first
// (second_deduction_question, No by default). Returns as open_recharge_dialog.
std::optional<dao::BalanceChange>
open_deduct_dialog(QWidget* parent, const db::Row& patient,
                   const std::optional<db::Row>& treatment = std::nullopt,
                   const std::function<void()>& on_saved = {});

} // namespace ui
