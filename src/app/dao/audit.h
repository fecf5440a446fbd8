// The audit trail: append one record per action, read it back with filters.
#pragma once

#include "db.h"

#include <QStringList>
#include <optional>

namespace dao {

// The texts of one audit record. Callers name each field ({.action = ..., .module = ...}):
// four adjacent texts are too easy to swap by position.
struct AuditEntry {
    QString action{};
    QString module{};
    QString target{};
    QString detail{};
};

// `user` is the acting account as the session holds it, or nothing.
void add_audit(const std::optional<db::Row>& user, const AuditEntry& entry);

// Which records the trail shows. Each filter applies only when given.
struct AuditFilter {
    QString keyword{};   // as given, a LIKE substring of username, real_name, target or action
    QString module{};    // exact
    QString date_from{}; // created_at from / to: dates, both days included
    QString date_to{};
    int limit = 800;
};

// Matching records, newest first, at most `filter.limit`.
db::Rows list_audit(const AuditFilter& filter = {});
// The number of records list_audit would find without a limit (`filter.limit` does not
// apply): one COUNT query, so the figure stays right however long the trail grows.
qint64 count_audit(const AuditFilter& filter = {});
// list_audit for the signed-in account: needs audit.view (dao::require). What the trail's page
// shows and exports.
db::Rows audit_trail(const AuditFilter& filter = {});
// The distinct modules of the trail (null excluded), in text order.
QStringList audit_modules();

} // namespace dao
