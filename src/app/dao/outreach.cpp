/*
 * Finds patients by treated product batch or by idle stored balance and turns each list into
 * follow-up tasks. Both paths have the same shape: a read-only query yields rows, the create
 * function maps them to Task values, and create_tasks writes them in one transaction. The task
 * name doubles as the key for recognising an existing task, so the name written and the name
 * looked up must stay identical. The two paths differ in their lookup: a recall counts a task in
 * any status, a dormant balance only one in the default status.
 */
#include "dao/outreach.h"

#include "config.h"
#include "dao/audit.h"
#include "dao/dictionary.h"
#include "dao/followups.h"
#include "dao/refusal.h"
#include "format.h"

#include <QDate>
#include <QSet>

namespace dao {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString FOLLOWUP_MODULE = u"随访提醒"_s;

// GLOB is case-sensitive like the index, so a prefix reads a range of it; its own wildcards
// are taken literally.
QString glob_prefix(const QString& text) {
    // A closing bracket needs no escape, since it is special only after an opening one: "A*1"
    // becomes "A[*]1*".
    QString out;
    for (const QChar ch : text) {
        if (ch == u'*' || ch == u'?' || ch == u'[')
            out += u'[' + QString(ch) + u']';
        else
            out += ch;
    }
    return out + u'*';
}

// Once this returns, `user` holds a row, which is what lets create_tasks dereference it unchecked.
void require_manage(const std::optional<db::Row>& user) {
    if (!user || !config::role_can(user->text(u"role"_s), config::Permission::FOLLOWUP_MANAGE))
        throw Refusal(u"当前账号没有维护随访的权限"_s);
}

struct Task {
    qint64 patient_id = 0;
    QString patient_name;
    QString project;
    QString content;
};

// Creates `tasks` named `name` unless `exists` finds one for the patient; all or nothing, each
// with its audit record.
OutreachResult create_tasks(const QList<Task>& tasks, const QString& name,
                            const QString& exists_sql, const db::Args& exists_args,
                            const std::optional<db::Row>& user) {
    require_manage(user);
    OutreachResult result;
    const QString today = db::today();
    const QString by = user->text(u"real_name"_s).isEmpty() ? user->text(u"username"_s)
                                                            : user->text(u"real_name"_s);
    db::Transaction tx;
    for (const Task& t : tasks) {
        // The patient id goes in front of the shared arguments, so the first placeholder of
        // `exists_sql` must be the patient id.
        db::Args args = exists_args;
        args.prepend(t.patient_id);
        if (db::query_one(exists_sql, args)) {
            ++result.skipped;
            continue;
        }
        create_followup({{u"patient_id"_s, t.patient_id},
                         {u"project_name"_s, t.project.isEmpty() ? QVariant() : t.project},
                         {u"node_name"_s, name},
                         {u"plan_date"_s, today},
                         {u"method"_s, u"电话"_s},
                         {u"content"_s, t.content}},
                        by);
        add_audit(user, {.action = u"生成随访"_s,
                         .module = FOLLOWUP_MODULE,
                         .target = t.patient_name,
                         .detail = u"%1，%2"_s.arg(name, t.content)});
        ++result.created;
    }
    tx.commit();
    return result;
}

} // namespace

db::Rows batch_treatments(const BatchQuery& query) {
    const QString brand = query.brand.trimmed();
    const QString batch = query.batch.trimmed();
    if (brand.isEmpty() && batch.isEmpty())
        throw Refusal(u"请输入产品品牌或批号"_s);
    QStringList where;
    db::Args args;
    const auto add = [&](const QString& column, const QString& text) {
        // A blank term adds neither condition nor argument, which keeps placeholders and arguments
        // in step. The refusal above guarantees at least one condition after WHERE.
        if (text.isEmpty())
            return;
        where.append(column + (query.exact ? u" = ?"_s : u" GLOB ?"_s));
        args.append(query.exact ? text : glob_prefix(text));
    };
    add(u"t.product_brand"_s, brand);
    add(u"t.batch_no"_s, batch);
    return db::query(
        u"SELECT t.id, t.patient_id, t.treat_date, t.project_name, t.doctor, t.operator, "
        "t.product_brand, t.batch_no, p.name AS patient_name, p.archive_no, p.phone "
        "FROM treatments t JOIN patients p ON p.id = t.patient_id WHERE "_s +
            where.join(u" AND "_s) + u" ORDER BY t.treat_date DESC, t.id DESC"_s,
        args);
}

// This text is also the key that create_recall_tasks looks up, so a change of format would hide
// existing tasks from the lookup. `exact` is not part of it: an exact and a prefix run with the
// same terms share their tasks.
QString recall_task_name(const BatchQuery& query) {
    QStringList terms;
    for (const QString& t : {query.brand.trimmed(), query.batch.trimmed()})
        if (!t.isEmpty())
            terms.append(t);
    return u"批次召回："_s + terms.join(u' ');
}

OutreachResult create_recall_tasks(const BatchQuery& query, const std::optional<db::Row>& user) {
    // Checked before the query, so an account without the right is refused before patient data is
    // read; create_tasks checks again for itself.
    require_manage(user);
    const QString name = recall_task_name(query);
    QList<Task> tasks;
    QSet<qint64> seen;
    for (const db::Row& row : batch_treatments(query)) {
        const qint64 patient = row.integer(u"patient_id"_s);
        // Rows come newest first, so the one kept for a patient is the latest matching treatment,
        // and its project, batch and date fill the task text. Dropping repeats here also makes
        // `skipped` count patients, not treatments.
        if (seen.contains(patient))
            continue;
        seen.insert(patient);
        tasks.append({patient, row.text(u"patient_name"_s), row.text(u"project_name"_s),
                      u"%1 %2 批次 %3，治疗日期 %4"_s.arg(
                          row.text(u"project_name"_s), row.text(u"product_brand"_s),
                          row.text(u"batch_no"_s), row.text(u"treat_date"_s))});
    }
    return create_tasks(tasks, name,
                        u"SELECT 1 FROM followups WHERE patient_id = ? AND node_name = ?"_s, {name},
                        user);
}

db::Rows dormant_balances(const DormantQuery& query) {
    // ISO dates sort as text in date order, so SQL can compare them directly. With today
    // 2025-07-01 and 180 idle days the bound is 2025-01-02: a last visit on that day is not
    // dormant, one on 2025-01-01 is. Widening before the minus keeps the negation from
    // overflowing.
    const QString before = QDate::fromString(db::today(), Qt::ISODate)
                               .addDays(-qint64(query.idle_days))
                               .toString(Qt::ISODate);
    return db::query(u"SELECT id, name, archive_no, phone, balance, last_visit FROM patients "
                     "WHERE balance > ? AND (last_visit IS NULL OR last_visit = '' OR "
                     "last_visit < ?) ORDER BY balance DESC, id"_s,
                     {query.min_balance, before});
}

OutreachResult create_dormant_tasks(const DormantQuery& query, const std::optional<db::Row>& user) {
    require_manage(user);
    QList<Task> tasks;
    for (const db::Row& row : dormant_balances(query)) {
        const QString last = row.text(u"last_visit"_s);
        // The empty project is stored as NULL by create_tasks, since a balance belongs to no
        // single project.
        tasks.append({row.integer(u"id"_s), row.text(u"name"_s), QString(),
                      u"储值余额 %1，末次到院 %2"_s.arg(format::money(row.value(u"balance"_s)),
                                                        last.isEmpty() ? u"无"_s : last)});
    }
    // The status condition lets a patient whose earlier task has left the default status receive a
    // new one.
    return create_tasks(
        tasks, DORMANT_TASK,
        u"SELECT 1 FROM followups WHERE patient_id = ? AND node_name = ? AND status = ?"_s,
        {DORMANT_TASK, default_followup_status()}, user);
}

} // namespace dao
