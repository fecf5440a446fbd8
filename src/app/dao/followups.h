// Follow-up tasks (table followups): storing, listing and deleting them, the open tasks that
// are due, the scheduling of named time points ("nodes") after a treatment, the batch of
// tasks planned from a treatment date, and the urgency rule that colours a task, both per row
// (followup_level) and inside SQL (level filter and per-level counts), so the follow-up page
// and the reminder bell need not load every task to count them.
//
// A task is open while its status equals the pending status, the first active value of the
// dictionary category followup_status (dao::default_followup_status). The data functions write
// no audit record and check no right; the actions at the end, which the windows call, check the
// signed-in account's right (followup.manage) and write their record in the same transaction.
#pragma once

#include "db.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace dao {

using namespace Qt::Literals::StringLiterals;

// Days after the treatment date of the built-in nodes.
inline const QList<std::pair<QString, int>> NODE_OFFSETS = {
    {u"术后1天"_s, 1},    {u"术后3天"_s, 3},    {u"术后7天"_s, 7},
    {u"术后1个月"_s, 30}, {u"术后3个月"_s, 90}, {u"术后6个月"_s, 180},
};

// Fixed status texts the urgency rule recognises.
inline const QString FOLLOWUP_DONE = u"已完成"_s;
inline const QString FOLLOWUP_LOST = u"已失联"_s;
inline const QString FOLLOWUP_CANCELLED = u"已取消"_s;

// Urgency level keys, in legend order.
inline const QStringList FOLLOWUP_LEVELS = {u"over"_s, u"today"_s, u"soon"_s,
                                            u"todo"_s, u"done"_s,  u"lost"_s};

// A calendar date written exactly as YYYY-MM-DD (ten characters, a real date); nothing for
// any other text ("2024/03/05", "2024-3-5", "2024-02-30", " 2024-03-05").
std::optional<QDate> parse_date(const QString& text);

// Inserts a task. `fields` must hold patient_id; created_at and created_by are set here, and
// a missing, null or blank status becomes the pending status. Returns the new id.
qint64 create_followup(const db::FieldMap& fields, const QString& created_by = {});

// Sets exactly the given columns, without stamps. A null or blank status is written as the
// pending status (the column holds no NULL, and a blank status would drop the task from the
// due list while the page still shows it as open).
void update_followup(qint64 id, const db::FieldMap& fields);

void delete_followup(qint64 id);

std::optional<db::Row> get_followup(qint64 id);

// Which tasks a list shows. Each filter applies only when given.
struct FollowupFilter {
    std::optional<qint64> patient_id{};
    QString status{};    // exact
    QString date_from{}; // plan_date from / to: text, both included
    QString date_to{};
    QString keyword{}; // as given, a LIKE substring of the patient's name or the project
    // An urgency key of FOLLOWUP_LEVELS as followup_level gives it for today (db::today()).
    QString level{};
    int limit = 1000;
};

// Tasks (all columns) with patient_name and patient_phone, only those whose patient exists,
// earliest plan_date first, then newest id, at most `filter.limit`.
db::Rows list_followups(const FollowupFilter& filter = {});

// The same tasks in the same order as plain value lists of `columns` only (task columns,
// `patient_name`, `patient_phone`): the form exports stream into the report writers. Throws
// db::Error for any other name.
db::Table followup_columns(const FollowupFilter& filter, const QStringList& columns);
// The statements that read them (every row, `filter.limit` aside) in runs of the plan-date
// order, for db::stream_tables: their rows joined in order are the tasks in list order.
std::vector<std::pair<QString, db::Args>> followup_column_reads(const FollowupFilter& filter,
                                                                const QStringList& columns);

// Number of tasks per urgency level (every key of FOLLOWUP_LEVELS, 0 when none) among all the
// tasks list_followups would match with these filters, without its limit; `filter.level` and
// `filter.limit` do not apply.
QHash<QString, qint64> followup_level_counts(const FollowupFilter& filter = {});

// Open tasks planned on or before `until` (default today; text comparison, so an empty plan
// date qualifies and a NULL one does not), with patient_name and patient_phone, earliest
// plan_date first; at most `limit` rows when one is given.
db::Rows pending_followups(const QString& until = {}, std::optional<int> limit = std::nullopt);

// The counts behind the reminder bell and badge, without loading the tasks: `due` is the
// number of rows pending_followups(today) returns, `overdue` those planned before today.
struct DueFollowups {
    qint64 due = 0;
    qint64 overdue = 0;
};
DueFollowups due_followup_counts(const QString& today = {});

// The follow-up page's clinic-wide figures, regardless of filters: open tasks planned before
// today, on today, within the next 3 days; tasks "已完成"; all tasks.
struct FollowupFigures {
    qint64 overdue = 0;
    qint64 due_today = 0;
    qint64 soon = 0;
    qint64 done = 0;
    qint64 total = 0;
};
FollowupFigures followup_figures(const QString& today = {});

// Days after the treatment date at which a node is due: the built-in table, else the first
// run of digits n with the unit the text names (年 n*365, 月 n*30, 周 n*7, else n days but at
// least 1), 7 without digits. Refuses (dao::Refusal) an offset no date could be planned at.
qint64 node_offset(const QString& node);

// The particulars of a batch of planned tasks. `created_by` is written into the rows.
struct FollowupPlan {
    QString treat_date{}; // YYYY-MM-DD, the day the node offsets count from
    QString project_name{};
    QStringList nodes{};
    std::optional<qint64> treatment_id{};
    QString created_by{};
    QString method = u"电话"_s;
};

// Plans one task per node, in the given order, from the treatment date, each with the
// standard content for its node and project and the pending status, each committed on its
// own. A node the patient already has on its plan date for the same treatment (without a
// treatment: for the same project) is skipped, so planning twice creates nothing. Refuses
// "日期格式错误" for a date that is not YYYY-MM-DD and a node whose plan date would fall
// outside the calendar, before anything is written. Returns the new ids; nodes.size() minus
// their number were skipped.
QList<qint64> generate_followups(qint64 patient_id, const FollowupPlan& plan);

// "已生成 %d 条随访任务。", followed by "\n已存在 %d 项，未重复生成" when nodes were skipped.
QString generated_followups_text(qsizetype created, qsizetype skipped);

// The urgency of a task on `today` (default db::today()): level key and flag text, e.g.
// ("over", "⚠ 逾期 3 天"), ("today", "● 今日到期"), ("soon", "◔ 2 天后"), ("todo", "— 待随访"),
// ("done", "✓ 已完成"), ("lost", "⊘ 已取消").
std::pair<QString, QString> followup_level(const db::Row& task, const QString& today = {});
// The same rule over a task's stored status and plan date texts, on `day` (parsed once for
// a whole list; nothing when today is no date).
std::pair<QString, QString> followup_level(const QString& stored_status, const QString& stored_plan,
                                           const std::optional<QDate>& day);

// The same rule with the clinic's pending status read once, for many tasks: level() touches
// nothing shared, so rows read on other threads can be classified with one instance.
class FollowupLevels {
public:
    explicit FollowupLevels(const std::optional<QDate>& day);
    std::pair<QString, QString> level(const QString& stored_status,
                                      const QString& stored_plan) const;

private:
    QString m_pending;
    std::optional<QDate> m_day;
};

// ---- actions of the signed-in account (each needs followup.manage; module "随访提醒") ----

// Refusal of an action on a task deleted meanwhile.
inline const QString FOLLOWUP_GONE = QStringLiteral("该随访任务已不存在，请刷新后重试。");

// generate_followups created by the acting account, all tasks with the record "生成随访"
// (target the patient's name; detail the ticked nodes for a treatment's plan, else
// "项目 …，节点 …"). Refusals as generate_followups, with nothing written.
QList<qint64> plan_followups(qint64 patient_id, const FollowupPlan& plan);
// A task typed in the task form: update_followup of `task_id`, or create_followup for the
// patient without one; the record "维护随访" (detail node and plan date). Returns the task id.
qint64 save_followup(qint64 patient_id, std::optional<qint64> task_id, const db::FieldMap& fields);
// The task done with `result`, closed now by the acting account; the record "完成随访".
void complete_followup(qint64 task_id, const QString& result);
// The task marked "已失联", closed now by the acting account; the record "标记失联".
void mark_followup_lost(qint64 task_id);
// delete_followup with the record "删除随访" (detail the node).
void remove_followup(qint64 task_id);

} // namespace dao
