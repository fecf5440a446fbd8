// The stored-value reconciliation: every patient's balance recomputed from the ledger. Each
// ledger row's balance_after must continue from the row before it (by id), the last one must
// equal patients.balance, and the sum of the rows' effects must equal it too. Nothing is
// mended: mismatches are listed for a person to look at.
#pragma once

#include <QList>
#include <QString>
#include <atomic>
#include <functional>

namespace dao {

struct LedgerMismatch {
    qint64 patient_id = 0;
    QString patient_name{};
    QString archive_no{};
    qint64 log_id = 0;     // the first row that does not continue; 0 when the rows agree
                           // among themselves and only the patient's balance differs
    qint64 difference = 0; // cents: stored minus recomputed
    QString text() const;  // one line naming the patient, the row and the difference
};

struct LedgerCheck {
    qint64 patients = 0; // patients with a ledger row or a balance
    qint64 rows = 0;     // ledger rows read
    QList<LedgerMismatch> mismatches;
    bool ok() const { return mismatches.isEmpty(); }
    // "账目一致（N 位患者，N 条流水）" or the number of mismatches.
    QString summary() const;
};

// Reads the whole ledger once in storage order and every patient's balance once.
LedgerCheck reconcile_ledger(const std::function<void(qint64, qint64)>& progress = {},
                             const std::atomic_bool* cancel = nullptr);

} // namespace dao
