// The audit trail as a hash chain: every record carries the hash of the record before it
// (`prev_hash`) and its own (`hash`), so a record changed, removed or moved with an outside
// tool breaks the chain at that place.
//
// The encoding hashed for a record is fixed, so that a trail can be checked by any program:
// the UTF-8 bytes of, one after another,
//   "lumeris-audit-v1\n", then for each field in the order
//   prev_hash, user_id, username, real_name, role, action, module, target, detail, created_at
//   either "-\n" for NULL or "<byte length>:<UTF-8 bytes>\n" (integers as decimal text),
// and `hash` is the lower-case hex SHA-256 of those bytes. The first record's prev_hash is
// AUDIT_GENESIS. The record id is not hashed: the chain itself fixes the order.
#pragma once

#include "db.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

namespace dao {

inline constexpr char AUDIT_GENESIS[] =
    "0000000000000000000000000000000000000000000000000000000000000000";

// The fields of one audit record as they are stored and hashed.
struct AuditFields {
    QVariant user_id{};
    QVariant username{};
    QVariant real_name{};
    QVariant role{};
    QVariant action{};
    QVariant module{};
    QVariant target{};
    QVariant detail{};
    QVariant created_at{};
};

// The hex SHA-256 of a record's fields after `prev_hash`, in the documented encoding.
QByteArray audit_record_hash(const QByteArray& prev_hash, const AuditFields& fields);

// Appends one chained record: reads the last record's hash and inserts the new one in one
// write transaction (its own, or the caller's when one is open). Returns the new record's id.
qint64 append_audit_record(const AuditFields& fields);

// The chain's head: how many records the trail holds and the last record's hash.
struct AuditChainHead {
    qint64 count = 0;
    QString last_hash{};
};
AuditChainHead audit_chain_head();

// The outcome of a walk over the whole chain. `ok` with `count` records, or the first
// record where the chain breaks (`bad_id`) and what was found there (`problem`).
struct AuditChainCheck {
    bool ok = true;
    qint64 count = 0;
    qint64 bad_id = 0;
    QString problem{};
    // "审计链完整（N 条）" or the problem.
    QString summary() const;
};

// Walks every record in id order on reader connections side by side. `progress` (records
// checked so far, total) may be called from worker threads; `cancel` stops the walk early
// (the result then says so).
AuditChainCheck verify_audit_chain(const std::function<void(qint64, qint64)>& progress = {},
                                   const std::atomic_bool* cancel = nullptr);

// For a database from before the chain: adds the two columns, chains every record from the
// first on, and appends a "链起点" record saying from when. Does nothing once the columns
// exist: a record that an outside tool adds later is reported by the check, never chained.
void migrate_audit_chain();

} // namespace dao
