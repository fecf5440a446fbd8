#include "dao/audit.h"

namespace dao {

using namespace Qt::Literals::StringLiterals;

void add_audit(const std::optional<db::Row>& user, const QString& action, const QString& module,
               const QString& target, const QString& detail) {
    const auto field = [&user](const QString& name) -> QVariant {
        if (!user || !user->contains(name))
            return QString();
        return user->value(name);
    };
    db::execute(u"INSERT INTO audit_logs (user_id, username, real_name, role, action, module, "
                "target, detail, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
                {user && user->contains(u"id"_s) ? user->value(u"id"_s) : QVariant(),
                 field(u"username"_s), field(u"real_name"_s), field(u"role"_s), action, module,
                 target, detail, db::now()});
}

namespace {

// The WHERE clause of the trail's filters, with its bound values appended to `args`.
QString audit_filter(const QString& keyword, const QString& module, const QString& date_from,
                     const QString& date_to, db::Args& args) {
    QStringList where;
    if (!keyword.isEmpty()) {
        // "%" and "_" in the keyword keep their LIKE meaning; values stay bound parameters.
        where.append(u"(username LIKE ? OR real_name LIKE ? OR target LIKE ? OR action LIKE ?)"_s);
        const QString pattern = u'%' + keyword + u'%';
        args << pattern << pattern << pattern << pattern;
    }
    if (!module.isEmpty()) {
        where.append(u"module = ?"_s);
        args << module;
    }
    if (!date_from.isEmpty()) {
        where.append(u"created_at >= ?"_s);
        args << date_from + u" 00:00:00"_s;
    }
    if (!date_to.isEmpty()) {
        where.append(u"created_at <= ?"_s);
        args << date_to + u" 23:59:59"_s;
    }
    return where.isEmpty() ? QString() : u" WHERE "_s + where.join(u" AND "_s);
}

} // namespace

db::Rows list_audit(const QString& keyword, const QString& module, const QString& date_from,
                    const QString& date_to, int limit) {
    db::Args args;
    const QString where = audit_filter(keyword, module, date_from, date_to, args);
    args << limit;
    return db::query(u"SELECT * FROM audit_logs%1 ORDER BY id DESC LIMIT ?"_s.arg(where), args);
}

qint64 count_audit(const QString& keyword, const QString& module, const QString& date_from,
                   const QString& date_to) {
    db::Args args;
    const QString where = audit_filter(keyword, module, date_from, date_to, args);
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
