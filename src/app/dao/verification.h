// The record checks run together, as the system page's data check shows them: the audit
// chain and the stored-value ledger, with one progress figure, and the record of each run.
#pragma once

#include "dao/audit_chain.h"
#include "dao/reconcile.h"
#include "db.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>

namespace dao {

enum class RecordsScope { All, Chain, Ledger, Consents };

// The seals of the signed consents: how many are intact, changed or from before the seal,
// and the changed ones as lines naming the record and the patient.
struct ConsentCheck {
    qint64 intact = 0;
    qint64 unsealed = 0;
    QStringList changed;
    bool ok() const { return changed.isEmpty(); }
    // "同意书完整（N 份，其中 M 份为封存前的旧记录）" or the number changed.
    QString summary() const;
};
ConsentCheck check_consent_seals();

struct RecordsCheck {
    RecordsScope scope = RecordsScope::All;
    std::optional<AuditChainCheck> chain;
    std::optional<LedgerCheck> ledger;
    std::optional<ConsentCheck> consents;
    QString finished_at{}; // db::now() when the checks ended
    bool cancelled = false;
    QString error{}; // why the checks could not run (the database could not be read)
    // The results in one line each, joined by "；".
    QString summary() const;
};

// Runs the checks of `scope` one after another on the calling thread's connection (a worker
// thread wraps it in db::read_alone). `progress` gets 0..100.
RecordsCheck verify_records(RecordsScope scope, const std::function<void(int)>& progress = {},
                            const std::atomic_bool* cancel = nullptr);

// The audit record of a finished run ("数据核验"): who ran which checks and what they found.
void record_records_check(const RecordsCheck& check, const std::optional<db::Row>& user);
// The newest such record (created_at, detail), or nothing.
std::optional<db::Row> last_records_check();

} // namespace dao
