#include "dao/audit.h"

#include "dao/audit_chain.h"

namespace dao {

using namespace Qt::Literals::StringLiterals;

void add_audit(const std::optional<db::Row>& user, const AuditEntry& entry) {
    const auto field = [&user](const QString& name) -> QVariant {
        if (!user || !user->contains(name))
            return QString();
        return user->value(name);
    };
    append_audit_record(
        {.user_id = user && user->contains(u"id"_s) ? user->value(u"id"_s) : QVariant(),
         .username = field(u"username"_s),
         .real_name = field(u"real_name"_s),
         .role = field(u"role"_s),
         .action = entry.action,
         .module = entry.module,
         .target = entry.target,
         .detail = entry.detail,
         .created_at = db::now()});
}

namespace {

// The WHERE clause of the trail's filters, with its bound values appended to `args`.
QString audit_where(const AuditFilter& filter, db::Args& args) {
    QStringList where;
    if (!filter.keyword.isEmpty()) {
        // "%" and "_" in the keyword keep their LIKE meaning; values stay bound parameters.
        where.append(u"(username LIKE ? OR real_name LIKE ? OR target LIKE ? OR action LIKE ?)"_s);
        const QString pattern = u'%' + filter.keyword + u'%';
        args << pattern << pattern << pattern << pattern;
    }
    if (!filter.module.isEmpty()) {
        where.append(u"module = ?"_s);
        args << filter.module;
    }
    if (!filter.date_from.isEmpty()) {
        where.append(u"created_at >= ?"_s);
        args << filter.date_from + u" 00:00:00"_s;
    }
    if (!filter.date_to.isEmpty()) {
        where.append(u"created_at <= ?"_s);
        args << filter.date_to + u" 23:59:59"_s;
    }
    return where.isEmpty() ? QString() : u" WHERE "_s + where.join(u" AND "_s);
}

} // namespace

db::Rows list_audit(const AuditFilter& filter) {
    db::Args args;
    const QString where = audit_where(filter, args);
    args << filter.limit;
    return db::query(u"SELECT * FROM audit_logs%1 ORDER BY id DESC LIMIT ?"_s.arg(where), args);
}

qint64 count_audit(const AuditFilter& filter) {
    db::Args args;
    const QString where = audit_where(filter, args);
    return db::scalar(u"SELECT COUNT(*) FROM audit_logs%1"_s.arg(where), args).toLongLong();
}

QStringList audit_modules() {
    // One index seek per module instead of a scan of the whole trail: the trail grows by every
    // action, the modules stay a dozen.
    QStringList modules;
    for (const db::Row& row :
         db::query(u"WITH RECURSIVE m(module) AS ("
                   "SELECT MIN(module) FROM audit_logs WHERE module IS NOT NULL "
                   "UNION ALL SELECT (SELECT MIN(module) FROM audit_logs WHERE module > m.module) "
                   "FROM m WHERE m.module IS NOT NULL) "
                   "SELECT module FROM m WHERE module IS NOT NULL"_s))
        modules.append(row.text(u"module"_s));
    return modules;
}

} // namespace dao
