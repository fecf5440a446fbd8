// The audit trail: append one record per action, read it back with filters.
#pragma once

#include "db.h"

#include <QStringList>
#include <optional>

namespace dao {

// `user` is the acting account as the session holds it, or nothing.
void add_audit(const std::optional<db::Row>& user, const QString& action, const QString& module,
               const QString& target = {}, const QString& detail = {});

db::Rows list_audit(const QString& keyword = {}, const QString& module = {},
                    const QString& date_from = {}, const QString& date_to = {}, int limit = 800);
// The number of records list_audit would find without a limit: one COUNT query, so the
// figure stays right however long the trail grows.
qint64 count_audit(const QString& keyword = {}, const QString& module = {},
                   const QString& date_from = {}, const QString& date_to = {});
// The distinct modules of the trail (null excluded), in text order.
QStringList audit_modules();

} // namespace dao
