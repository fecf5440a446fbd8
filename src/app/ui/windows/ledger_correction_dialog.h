// Corrections of the stored-value ledger: the reversal of one ledger row ("冲正") and the
// refund of stored value to the patient ("退款"), and how corrected rows read in a list. The
// dialogs only collect the input (a reason, and for a refund the amount and channel); the
// checks, the booking and its audit record are the ledger's (dao/balance.h). A refused
// booking reopens the form with everything typed.
#pragma once

#include "dao/balance.h"
#include "db.h"

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace ui {

// Ledger rows of list_balance_logs with `kind_text` ("划扣（已冲正）" for a reversed row, else
// the kind) and `note_text` (a reversal: "冲正 %s %s：%s" with the reversed row's date, kind
// and the reason; otherwise the note).
db::Rows with_ledger_texts(db::Rows rows);

// "date kind ¥amount" of a ledger row, with "（project）" when it has one.
QString ledger_row_line(const db::Row& row);

// The "退款后余额" line for a typed amount: empty counts as 0; unreadable text gives
// "金额格式不正确"; more than the balance "超出余额 %s"; otherwise the remainder.
QString refund_preview(double balance, const QString& amount_text);

// Needs `balance.correct`. Reverses `log` (a row of list_balance_logs) after asking for the
// reason; a row that is a reversal or already reversed gets a notice instead. Returns the
// booking, or nothing when refused, cancelled or failed.
std::optional<dao::BalanceChange> open_reversal_dialog(QWidget* parent, const db::Row& patient,
                                                       const db::Row& log,
                                                       const std::function<void()>& on_saved = {});

// Needs `balance.correct`. Pays stored value back: amount (the whole balance at first),
// channel and reason; a patient without balance gets a notice instead. Returns as above.
std::optional<dao::BalanceChange> open_refund_dialog(QWidget* parent, const db::Row& patient,
                                                     const std::function<void()>& on_saved = {});

} // namespace ui
