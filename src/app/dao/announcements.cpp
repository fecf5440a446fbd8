/*
 * Keeps plans for pushes that are carried out by hand. The data functions each run one statement;
 * the two actions wrap them in an Action, which names the acting account and takes the audit texts
 * when it is committed as the last step.
 */
#include "dao/announcements.h"

#include "dao/rights.h"

#include <QStringList>

namespace dao {

using namespace Qt::Literals::StringLiterals;

namespace {

// The stamps belong to this service: a caller can neither back-date a plan nor sign it in
// someone else's name.
const QStringList PLAN_FIELDS = {u"title"_s, u"content"_s, u"channel"_s, u"target"_s, u"status"_s};

} // namespace

// Each key is checked while the row is built, so an unknown one throws before the insert. The
// stamps are not in PLAN_FIELDS, so the two appended columns cannot already be in the row.
qint64 create_announcement(const db::FieldMap& fields, const QString& creator) {
    db::FieldMap row;
    row.reserve(fields.size() + 2);
    for (const auto& entry : fields) {
        if (!PLAN_FIELDS.contains(entry.first))
            throw db::Error(u"推送计划没有字段「%1」"_s.arg(entry.first));
        row.append(entry);
    }
    row.append({u"created_at"_s, db::now()});
    row.append({u"created_by"_s, creator});
    return db::insert(u"announcements"_s, row);
}

db::Rows list_announcements() {
    return db::query(u"SELECT * FROM announcements ORDER BY id DESC"_s);
}

void delete_announcement(qint64 announcement_id) {
    db::execute(u"DELETE FROM announcements WHERE id = ?"_s, {announcement_id});
}

// ---- actions ----

namespace {
const QString PLAN_MODULE = u"活动推送"_s;
} // namespace

// The title is picked out of the fields for the audit target; it stays empty when none was given.
qint64 plan_announcement(const db::FieldMap& fields) {
    Action action;
    const qint64 id = create_announcement(fields, action.actor().text(u"real_name"_s));
    QString title;
    for (const auto& [key, value] : fields)
        if (key == u"title"_s)
            title = value.toString();
    action.commit({.action = u"新建推送"_s,
                   .module = PLAN_MODULE,
                   .target = title,
                   .detail = u"创建推送计划"_s});
    return id;
}

// The title is read before the delete because the audit record needs it once the row is gone.
bool remove_announcement(qint64 announcement_id) {
    Action action;
    const std::optional<db::Row> plan =
        db::query_one(u"SELECT title FROM announcements WHERE id = ?"_s, {announcement_id});
    if (!plan)
        return false;
    delete_announcement(announcement_id);
    action.commit(
        {.action = u"删除推送"_s, .module = PLAN_MODULE, .target = plan->text(u"title"_s)});
    return true;
}

} // namespace dao
