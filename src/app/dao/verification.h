// The record checks run together, as the system page's data check shows them: the audit
// chain and the stored-value ledger, with one progress figure, and the record of each run.
#pragma once

#include "dao/audit_chain.h"
#include "dao/reconcile.h"
#include "db.h"

#include <QString>
#include <atomic>
#include <functional>
#include <optional>

namespace dao {

enum class RecordsScope { All, Chain, Ledger };

struct RecordsCheck {
    RecordsScope scope = RecordsScope::All;
    std::optional<AuditChainCheck> chain;
    std::optional<LedgerCheck> ledger;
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
