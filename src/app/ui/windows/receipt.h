// The receipt of one stored-value booking (a recharge, a deduction, a reversal or a refund):
// one page with the clinic, the patient, the kind, the amount, the balance after, the channel,
// the operator, the time and the ledger row's number, to print or to save as PDF.
#pragma once

#include "export/export.h"

#include <QString>

class QWidget;

namespace ui {

// The receipt's page of ledger row `log_id`. Refused (dao::Refusal) when the row is gone.
exporter::PdfReport receipt_report(qint64 log_id);

// Writes the receipt PDF into the exports folder; returns its path.
QString export_receipt_pdf(qint64 log_id);

// The window "收据" with the receipt's lines and the buttons "打印", "保存 PDF" and "关闭".
// Returns the window (a tool window of `parent`).
QWidget* show_receipt(QWidget* parent, qint64 log_id);

// After a booking: asks "收据" / "是否打印或保存本次%1的收据？"; Yes opens show_receipt.
void offer_receipt(QWidget* parent, qint64 log_id, const QString& kind);

} // namespace ui
