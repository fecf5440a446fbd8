/*
 * Stores, schedules, lists and classifies the rows of the followups table, and wraps changes to
 * them in recorded actions. The urgency rule is written twice, as SQL text in level_sql and as C++
 * in classify, and both must give one task the same level. Planning goes from node_offset to a
 * plan date, then through a duplicate check into create_followup. The list and its column export
 * build their statements with list_from, so they filter and order alike. SQL text and bound values
 * grow side by side, so each helper must be called in the order its text appears in the statement.
 * An action opens its Action first, works through the plain functions and commits last.
 */
#include "dao/followups.h"

#include "dao/dictionary.h"
#include "dao/patients.h"
#include "dao/refusal.h"
#include "dao/rights.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace dao {

namespace {

// Every character QString::trimmed() removes, so SQL trims statuses and dates the way
// followup_level does.
const QString SQL_BLANKS = u"char(9, 10, 11, 12, 13, 32, 133, 160, 5760, 8192, 8193, 8194, 8195, "
                           "8196, 8197, 8198, 8199, 8200, 8201, 8202, 8232, 8233, 8239, 8287, "
                           "12288)"_s;

// From 0001-01-01 to 9999-12-31: the widest span a YYYY-MM-DD plan date can lie from a
// treatment date.
constexpr qint64 MAX_OFFSET_DAYS = 3652058;

// Looked up at each call, because the pending status is a dictionary value and no constant. Code
// that needs it for many tasks reads it once and keeps it, as generate_followups and
// FollowupLevels do.
QString pending_status() {
    return default_followup_status();
}

// The padded form is the one parse_date accepts, and it compares as text in calendar order with
// stored plan dates.
QString date_text(const QDate& date) {
    return date.toString(u"yyyy-MM-dd"_s);
}

// A null value, an empty text and a text of whitespace alone all count as blank.
bool blank(const QVariant& value) {
    return value.isNull() || value.toString().trimmed().isEmpty();
}

// Replaces the first entry of that column in place and appends only when there is none, so a
// column the caller already gave is not named a second time in the insert.
void set_field(db::FieldMap& fields, const QString& column, const QVariant& value) {
    for (auto& [key, v] : fields)
        if (key == column) {
            v = value;
            return;
        }
    fields.append({column, value});
}

// The urgency rule as a SQL expression over the task row `f`, for `today`; the bound values it
// needs are appended to `args` in order.
//
// A plan date is a real date exactly when date(x, '+0 days') gives x back: its output is
// always YYYY-MM-DD, and the modifier carries "2024-02-30" over to March where date() alone
// would keep it. Dates of that one form compare as text in calendar order.
//
// The stored texts are nearly always exact (no blanks around them), so those rows are
// classified first without trimming; only the rest go through the trimmed form of the rule.
// This keeps the counts of a large list cheap.
QString level_sql(const QString& today, db::Args& args) {
    const auto day = parse_date(today);
    const QString pending = pending_status();
    // "<plan is a real date> THEN <level by date>", appending its three values.
    const auto dated = [&](const QString& plan) {
        args << today << today << date_text(day->addDays(3));
        // The lower bound shuts out year 0000, which SQLite takes as a date but QDate does not.
        return u"%1 >= '0001' AND date(%1, '+0 days') = %1 THEN (CASE WHEN %1 < ? THEN 'over' "
               "WHEN %1 = ? THEN 'today' WHEN %1 <= ? THEN 'soon' ELSE 'todo' END) "_s.arg(plan);
    };

    // First pass, on the texts as stored. A row it cannot place, such as one with a blank before
    // its status or plan date, falls through to the trimmed pass below.
    QString sql = u"CASE WHEN f.status = ? THEN 'done' WHEN f.status IN (?, ?) THEN 'lost' "_s;
    args << FOLLOWUP_DONE << FOLLOWUP_LOST << FOLLOWUP_CANCELLED;
    if (day) {
        sql += u"WHEN f.status = ? AND "_s;
        args << pending;
        sql += dated(u"f.plan_date"_s);
    }

    // COALESCE turns NULL into an empty text, so a missing status is handled like a blank one.
    const QString status = u"TRIM(COALESCE(f.status, ''), %1)"_s.arg(SQL_BLANKS);
    const QString plan = u"TRIM(COALESCE(f.plan_date, ''), %1)"_s.arg(SQL_BLANKS);
    sql += u"WHEN %1 = ? THEN 'done' WHEN %1 IN (?, ?) THEN 'lost' "
           "WHEN %1 <> '' AND %1 <> ? THEN 'todo' "_s.arg(status);
    args << FOLLOWUP_DONE << FOLLOWUP_LOST << FOLLOWUP_CANCELLED << pending;
    if (day)
        sql += u"WHEN "_s + dated(plan);
    // Reached by open tasks whose trimmed plan is no real date, and by all open tasks when `today`
    // is none.
    return sql + u"ELSE 'todo' END"_s;
}

// The filters of the task list, as a WHERE clause over `f` joined with its patient `p`.
QString list_where(const FollowupFilter& filter, db::Args& args) {
    // Each condition is appended together with its value, which keeps placeholders and `args` in
    // step. The result is empty when no filter is set, so a caller that adds conditions must
    // choose between WHERE and AND itself.
    QStringList where;
    if (filter.patient_id) {
        where.append(u"f.patient_id = ?"_s);
        args << *filter.patient_id;
    }
    if (!filter.status.isEmpty()) {
        where.append(u"f.status = ?"_s);
        args << filter.status;
    }
    // These bounds compare text. A NULL plan date drops out as soon as either bound is set; an
    // empty one passes the upper bound but not the lower.
    if (!filter.date_from.isEmpty()) {
        where.append(u"f.plan_date >= ?"_s);
        args << filter.date_from;
    }
    if (!filter.date_to.isEmpty()) {
        where.append(u"f.plan_date <= ?"_s);
        args << filter.date_to;
    }
    if (!filter.keyword.isEmpty()) {
        // "%" and "_" in the keyword keep their LIKE meaning; the value stays a parameter.
        where.append(u"(p.name LIKE ? OR f.project_name LIKE ?)"_s);
        const QString pattern = u'%' + filter.keyword + u'%';
        args << pattern << pattern;
    }
    return where.isEmpty() ? QString() : u" WHERE "_s + where.join(u" AND "_s);
}

// Matches the node name exactly. The last text serves every other node, the three and six month
// ones as well as names typed freely.
QString standard_content(const QString& node, const QString& project) {
    if (node == u"术后1天"_s || node == u"术后3天"_s)
        return u"%1 术后恢复随访：确认局部红肿/结痂情况，提醒严格防晒、避免搔抓、加强补水修复。"_s
            .arg(project);
    if (node == u"术后7天"_s)
        return u"%1 术后一周随访：评估结痂脱落与肤色变化，确认无异常反应，指导防晒与护肤。"_s.arg(
            project);
    if (node == u"术后1个月"_s)
        return u"%1 术后一月随访：评估疗效初显情况，安排复诊与下一疗程。"_s.arg(project);
    return u"%1 长期随访：评估远期疗效与满意度，维护客户关系。"_s.arg(project);
}

// Serves both an offset that is too large and a plan date past the calendar's end. It always
// throws, so callers need no return after it.
[[noreturn]] void refuse_node(const QString& node) {
    throw Refusal(u"随访节点「%1」的间隔过长，无法计算随访日期"_s.arg(node));
}

} // namespace

// The length is checked first, which keeps the indexing and the slices below within the text.
std::optional<QDate> parse_date(const QString& text) {
    if (text.size() != 10)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Positions 4 and 7 must be hyphens and the others ASCII digits; comparing with '0' and
        // '9' refuses full-width digits, which SQL would not read as a date.
        if (i == 4 || i == 7 ? c != u'-' : (c < u'0' || c > u'9'))
            return std::nullopt;
    }
    // The form alone lets 2024-02-30 through; QDate's own validity check rejects it.
    const QDate date(text.left(4).toInt(), text.mid(5, 2).toInt(), text.mid(8, 2).toInt());
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// Works on a copy of `fields`. A status that is not blank is kept, while created_at and created_by
// replace whatever the caller gave.
qint64 create_followup(const db::FieldMap& fields, const QString& created_by) {
    db::FieldMap row = fields;
    bool has_status = false;
    for (const auto& [key, value] : row)
        if (key == u"status"_s)
            has_status = !blank(value);
    if (!has_status)
        set_field(row, u"status"_s, pending_status());
    set_field(row, u"created_at"_s, db::now());
    set_field(row, u"created_by"_s, created_by);
    return db::insert(u"followups"_s, row);
}

// Corrects a status only if the map holds one. Without that entry the stored status stays as it
// is, whereas create_followup would add the pending one.
void update_followup(qint64 id, const db::FieldMap& fields) {
    db::FieldMap row = fields;
    for (auto& [key, value] : row)
        if (key == u"status"_s && blank(value))
            value = pending_status();
    db::update(u"followups"_s, id, row);
}

// Deleting an id that has no row is no error in SQL, so remove_followup looks the task up first to
// be able to refuse.
void delete_followup(qint64 id) {
    db::execute(u"DELETE FROM followups WHERE id = ?"_s, {id});
}

std::optional<db::Row> get_followup(qint64 id) {
    return db::query_one(u"SELECT * FROM followups WHERE id = ?"_s, {id});
}

namespace {

// The task list's FROM, WHERE (filters and level), ORDER BY and LIMIT, with its bound values
// appended to `args`; `range` adds a condition on the plan date.
QString list_from(const FollowupFilter& filter, db::Args& args,
                  const std::pair<QString, db::Args>& range = {}) {
    // Values are bound in the order filters, range, level, limit, matching the text. Any
    // placeholder in the SELECT part placed before this text needs its value in `args` before the
    // call.
    QString where = list_where(filter, args);
    if (!range.first.isEmpty()) {
        where += (where.isEmpty() ? u" WHERE "_s : u" AND "_s) + range.first;
        args += range.second;
    }
    // Parentheses make the CASE one value to compare, and level_sql binds its own values before
    // the level key that follows them.
    if (!filter.level.isEmpty()) {
        where += (where.isEmpty() ? u" WHERE "_s : u" AND "_s) + u"("_s +
                 level_sql(db::today(), args) + u") = ?"_s;
        args << filter.level;
    }
    args << filter.limit;
    // The inner join drops tasks without a patient row. Ascending order puts NULL plan dates first
    // in SQLite, which plan_runs relies on.
    return u" FROM followups f JOIN patients p ON p.id = f.patient_id%1 "
           "ORDER BY f.plan_date ASC, f.id DESC LIMIT ?"_s.arg(where);
}

} // namespace

namespace {

// Conditions on f.plan_date that split the list's order (no date first, then the earliest)
// into runs of about equal length, from the plan-date index.
std::vector<std::pair<QString, db::Args>> plan_runs() {
    const int RUNS = db::side_by_side_runs();
    // COUNT(plan_date) skips NULLs, so the offsets below are positions among dated rows only. With
    // 1000 of them and 4 runs the cuts are read at offsets 250, 500 and 750.
    const qint64 dated = db::scalar(u"SELECT COUNT(plan_date) FROM followups"_s).toLongLong();
    QStringList cuts; // ascending, distinct
    for (int i = 1; i < RUNS; ++i) {
        const QString cut = db::scalar(u"SELECT plan_date FROM followups WHERE plan_date IS NOT "
                                       "NULL ORDER BY plan_date LIMIT 1 OFFSET ?"_s,
                                       {dated * i / RUNS})
                                .toString();
        // Many tasks on one day can give the same cut twice, which would make an empty range. An
        // empty plan date is no use as a cut, since no text sorts before it.
        if (!cut.isEmpty() && !cuts.contains(cut))
            cuts.append(cut);
    }
    // The ranges below pair neighbouring cuts, so these must ascend.
    std::sort(cuts.begin(), cuts.end());
    // NULL dates satisfy none of the comparisons below and need a run of their own, placed first
    // to match the list's order.
    std::vector<std::pair<QString, db::Args>> runs = {{u"f.plan_date IS NULL"_s, {}}};
    // Without a cut, for instance when a single run is asked for or no task has a date, one
    // condition takes all dated rows.
    if (cuts.isEmpty()) {
        runs.push_back({u"f.plan_date IS NOT NULL"_s, {}});
        return runs;
    }
    // The ranges include their lower cut and exclude their upper one. With cuts 2024-03-01 and
    // 2024-03-10, a task of 03-10 is in the last run alone. Tasks of one date thus stay together,
    // and the order by id within a date survives the joining.
    runs.push_back({u"f.plan_date < ?"_s, {cuts.first()}});
    for (qsizetype i = 1; i < cuts.size(); ++i)
        runs.push_back({u"f.plan_date >= ? AND f.plan_date < ?"_s, {cuts.at(i - 1), cuts.at(i)}});
    runs.push_back({u"f.plan_date >= ?"_s, {cuts.last()}});
    return runs;
}

} // namespace

db::Rows list_followups(const FollowupFilter& filter) {
    db::Args args;
    const QString from = list_from(filter, args);
    return db::query(u"SELECT f.*, p.name AS patient_name, p.phone AS patient_phone"_s + from,
                     args);
}

std::vector<std::pair<QString, db::Args>> followup_column_reads(const FollowupFilter& filter,
                                                                const QStringList& columns) {
    // Column names cannot be bound as values, so each is matched against the two patient names or
    // the table's own columns before it enters the SQL text.
    QStringList selected;
    selected.reserve(columns.size());
    for (const QString& column : columns) {
        if (column == u"patient_name"_s)
            selected.append(u"p.name"_s);
        else if (column == u"patient_phone"_s)
            selected.append(u"p.phone"_s);
        else if (db::has_column(u"followups"_s, column))
            selected.append(u"f.\"%1\""_s.arg(column));
        else
            throw db::Error(u"随访任务没有字段 %1"_s.arg(column));
    }
    std::vector<std::pair<QString, db::Args>> parts;
    // Each run gets fresh `args` with all the filters and the whole filter.limit, because the
    // earlier runs may turn out empty. Joined, the runs can therefore hold more rows than the
    // limit.
    for (const auto& range : plan_runs()) {
        db::Args args;
        const QString from = list_from(filter, args, range);
        parts.push_back({u"SELECT "_s + selected.join(u", "_s) + from, args});
    }
    return parts;
}

db::Table followup_columns(const FollowupFilter& filter, const QStringList& columns) {
    // Read in runs of the plan-date order side by side and joined.
    db::Table rows = db::query_tables(followup_column_reads(filter, columns));
    // The runs follow the list's order, so cutting the tail leaves its first rows: with a limit of
    // 1000 and runs of 0, 700 and 600 rows, the last 300 go.
    if (rows.size() > filter.limit)
        rows.resize(std::max(filter.limit, 0));
    return rows;
}

QHash<QString, qint64> followup_level_counts(const FollowupFilter& filter) {
    // One count per level over the classified rows; the subquery's LIMIT keeps SQLite from
    // folding the classification back into every count.
    db::Args args;
    QStringList columns;
    for (const QString& key : FOLLOWUP_LEVELS) {
        // CASE without ELSE gives NULL for the other levels, and COUNT skips NULL.
        columns.append(u"COUNT(CASE WHEN level = ? THEN 1 END)"_s);
        args << key;
    }
    // The level keys are already in `args`; the values of level_sql and then of list_where must
    // follow, as in the statement. list_where does not look at filter.level, so the level filter
    // has no effect here.
    const QString level = level_sql(db::today(), args);
    const QString where = list_where(filter, args);
    const auto row = db::query_one(
        u"SELECT %1 FROM (SELECT %2 AS level FROM followups f JOIN patients p "
        "ON p.id = f.patient_id%3 LIMIT -1)"_s.arg(columns.join(u", "_s), level, where),
        args);
    QHash<QString, qint64> counts;
    // Read by position: column i was built from level i of the same list, so both loops must walk
    // FOLLOWUP_LEVELS in the same order.
    for (qsizetype i = 0; i < FOLLOWUP_LEVELS.size(); ++i)
        counts.insert(FOLLOWUP_LEVELS.at(i), row ? row->values().at(i).toLongLong() : 0);
    return counts;
}

// The LEFT JOIN keeps tasks whose patient row is missing, unlike list_followups. The row count so
// agrees with due_followup_counts, which uses no join.
db::Rows pending_followups(const QString& until, std::optional<int> limit) {
    // A negative LIMIT is no limit.
    return db::query(u"SELECT f.*, p.name AS patient_name, p.phone AS patient_phone "
                     "FROM followups f LEFT JOIN patients p ON p.id = f.patient_id "
                     "WHERE f.status = ? AND f.plan_date <= ? ORDER BY f.plan_date ASC, f.id ASC "
                     "LIMIT ?"_s,
                     {pending_status(), until.isEmpty() ? db::today() : until, limit.value_or(-1)});
}

// Overdue is counted within the due rows and cannot exceed them. With pending tasks on 03-04,
// 03-05 and 03-06 and 03-05 as today, due is 2 and overdue 1. An empty plan date sorts before any
// day and counts in both.
DueFollowups due_followup_counts(const QString& today) {
    const QString day = today.isEmpty() ? db::today() : today;
    const auto row = db::query_one(u"SELECT COUNT(*) AS due, "
                                   "COUNT(CASE WHEN plan_date < ? THEN 1 END) AS overdue "
                                   "FROM followups WHERE status = ? AND plan_date <= ?"_s,
                                   {day, pending_status(), day});
    DueFollowups counts;
    if (row) {
        counts.due = row->integer(u"due"_s);
        counts.overdue = row->integer(u"overdue"_s);
    }
    return counts;
}

FollowupFigures followup_figures(const QString& today) {
    const QString day = today.isEmpty() ? db::today() : today;
    const auto parsed = parse_date(day);
    // If the day is no real date, the end equals the start and the range "after day, up to day"
    // holds nothing, so `soon` is 0.
    const QString soon_end = parsed ? date_text(parsed->addDays(3)) : day;
    const QString pending = pending_status();
    const auto count = [](const QString& sql, const db::Args& args) {
        return db::scalar(sql, args).toLongLong();
    };
    // Separate counts, each a range of the (status, plan_date) index.
    FollowupFigures f;
    // The three dated counts cover separate ranges, so no task is in two of them. A NULL plan date
    // matches none and shows up only in the counts that ignore the date.
    f.overdue = count(u"SELECT COUNT(*) FROM followups WHERE status = ? AND plan_date < ?"_s,
                      {pending, day});
    f.due_today = count(u"SELECT COUNT(*) FROM followups WHERE status = ? AND plan_date = ?"_s,
                        {pending, day});
    f.soon = count(u"SELECT COUNT(*) FROM followups WHERE status = ? AND plan_date > ? "
                   "AND plan_date <= ?"_s,
                   {pending, day, soon_end});
    f.done = count(u"SELECT COUNT(*) FROM followups WHERE status = ?"_s, {FOLLOWUP_DONE});
    f.total = count(u"SELECT COUNT(*) FROM followups"_s, {});
    return f;
}

// The table is tried first, by exact name; other names are read for a number and a unit.
qint64 node_offset(const QString& node) {
    for (const auto& [name, days] : NODE_OFFSETS)
        if (name == node)
            return days;
    // -1 means no digit seen yet, which keeps a written 0 apart from a name without digits.
    qint64 n = -1;
    // Walks whole code points, so digits beyond the first Unicode plane are read too.
    for (const char32_t c : node.toUcs4()) {
        const int digit = QChar::digitValue(c);
        // isDigit is asked as well because digitValue also gives a value to signs such as
        // superscript 2, which are not decimal digits. The first non-digit after a number ends it.
        if (digit < 0 || !QChar::isDigit(c)) {
            if (n >= 0)
                break;
            continue;
        }
        n = (n < 0 ? 0 : n * 10) + digit;
        // Checked after each digit, so n is at most MAX_OFFSET_DAYS before the next multiplication
        // and cannot overflow, however long the number.
        if (n > MAX_OFFSET_DAYS)
            refuse_node(node);
    }
    if (n < 0)
        return 7;
    // The unit may stand anywhere in the name, and the year is tested before month and week:
    // "1年6个月" takes the first number, 1, and gives 365. "2周" gives 14. Only the plain day count is
    // raised to 1, so "0周" falls on the treatment date itself.
    qint64 days = n;
    if (node.contains(u'年'))
        days = n * 365;
    else if (node.contains(u'月'))
        days = n * 30;
    else if (node.contains(u'周'))
        days = n * 7;
    else
        days = std::max<qint64>(n, 1);
    // Needed again because the unit multiplies: 20000 passes the check in the loop, but 20000
    // years make 7300000 days.
    if (days > MAX_OFFSET_DAYS)
        refuse_node(node);
    return days;
}

namespace {

// Whether the node is already planned on that date for the same treatment (or, without one,
// for the same project of the patient): planning twice must not call the patient twice.
bool already_planned(qint64 patient_id, const FollowupPlan& plan, const QString& node,
                     const QString& plan_date) {
    // With a treatment, its id alone identifies the source and the project name is not compared.
    // The status is not compared either, so a finished or cancelled task also counts as planned.
    const QString same_source =
        plan.treatment_id ? u"treatment_id = ?"_s : u"treatment_id IS NULL AND project_name = ?"_s;
    const QVariant source =
        plan.treatment_id ? QVariant::fromValue(*plan.treatment_id) : QVariant(plan.project_name);
    return db::scalar(u"SELECT EXISTS (SELECT 1 FROM followups WHERE patient_id = ? AND "
                      "node_name = ? AND plan_date = ? AND "_s +
                          same_source + u")"_s,
                      {patient_id, node, plan_date, source})
               .toLongLong() != 0;
}

} // namespace

QList<qint64> generate_followups(qint64 patient_id, const FollowupPlan& plan) {
    const auto start = parse_date(plan.treat_date);
    if (!start)
        throw Refusal(u"日期格式错误"_s);
    // Every plan date first, so a node that cannot be planned stops the batch before any
    // task is written.
    QStringList plan_dates;
    for (const QString& node : plan.nodes) {
        // From 2024-03-05, "术后7天" falls on 2024-03-12 and "术后1个月", counted as 30 days, on
        // 2024-04-04.
        const QDate day = start->addDays(node_offset(node));
        // An offset within the limit can still pass the year 9999 from a late treatment date, and
        // a five-digit year would no longer fit the YYYY-MM-DD form that is compared as text.
        if (!day.isValid() || day.year() > 9999)
            refuse_node(node);
        plan_dates.append(date_text(day));
    }
    const QString pending = pending_status();
    QList<qint64> ids;
    for (qsizetype i = 0; i < plan.nodes.size(); ++i) {
        // Asked right before each insert, so a node listed twice in one plan finds the row just
        // written and is skipped.
        if (already_planned(patient_id, plan, plan.nodes.at(i), plan_dates.at(i)))
            continue;
        // A plan without a treatment stores NULL in treatment_id, which is what already_planned
        // looks for in that case.
        ids.append(create_followup(
            {{u"patient_id"_s, patient_id},
             {u"treatment_id"_s,
              plan.treatment_id ? QVariant::fromValue(*plan.treatment_id) : QVariant()},
             {u"project_name"_s, plan.project_name},
             {u"node_name"_s, plan.nodes.at(i)},
             {u"plan_date"_s, plan_dates.at(i)},
             {u"method"_s, plan.method},
             {u"content"_s, standard_content(plan.nodes.at(i), plan.project_name)},
             {u"status"_s, pending}},
            plan.created_by));
    }
    return ids;
}

QString generated_followups_text(qsizetype created, qsizetype skipped) {
    QString text = u"已生成 %1 条随访任务。"_s.arg(created);
    if (skipped > 0)
        text += u"\n已存在 %1 项，未重复生成"_s.arg(skipped);
    return text;
}

// Parses the day at each call; for a whole list, parse it once and use the overload below or
// FollowupLevels.
std::pair<QString, QString> followup_level(const db::Row& task, const QString& today) {
    return followup_level(task.text(u"status"_s), task.text(u"plan_date"_s),
                          parse_date(today.isEmpty() ? db::today() : today));
}

namespace {

// The urgency rule; `pending()` gives the clinic's pending status, asked only when needed.
template <class Pending>
std::pair<QString, QString> classify(const QString& stored_status, const QString& stored_plan,
                                     const std::optional<QDate>& day, const Pending& pending) {
    // The status is judged before the date, so a finished task stays 'done' however old its plan
    // date is. Changes to this order or to the limits must be made in level_sql too.
    const QString status = stored_status.trimmed();
    if (status == FOLLOWUP_DONE)
        return {u"done"_s, u"✓ 已完成"_s};
    if (status == FOLLOWUP_LOST)
        return {u"lost"_s, u"⊘ 已失联"_s};
    if (status == FOLLOWUP_CANCELLED)
        return {u"lost"_s, u"⊘ 已取消"_s};
    // Any other status keeps its own text in the flag. pending() is reached only here, so blank
    // and fixed statuses cost no lookup.
    if (!status.isEmpty() && status != pending())
        return {u"todo"_s, u"— %1"_s.arg(status)};
    const QString todo_flag = u"— 待随访"_s;
    const auto plan_day = parse_date(stored_plan.trimmed());
    if (!plan_day || !day)
        return {u"todo"_s, todo_flag};
    const qint64 d = day->daysTo(*plan_day);
    if (d < 0)
        return {u"over"_s, u"⚠ 逾期 %1 天"_s.arg(-d)};
    if (d == 0)
        return {u"today"_s, u"● 今日到期"_s};
    // The same 3 days as in level_sql and followup_figures.
    if (d <= 3)
        return {u"soon"_s, u"◔ %1 天后"_s.arg(d)};
    return {u"todo"_s, todo_flag};
}

} // namespace

std::pair<QString, QString> followup_level(const QString& stored_status, const QString& stored_plan,
                                           const std::optional<QDate>& day) {
    // The pending status is looked up inside the call, on the calling thread, when the rule needs
    // it.
    return classify(stored_status, stored_plan, day, [] { return pending_status(); });
}

// A change of the pending status after construction is not seen by this instance.
FollowupLevels::FollowupLevels(const std::optional<QDate>& day)
    : m_pending(pending_status())
    , m_day(day) {}

std::pair<QString, QString> FollowupLevels::level(const QString& stored_status,
                                                  const QString& stored_plan) const {
    return classify(stored_status, stored_plan, m_day, [this] { return m_pending; });
}

// ---- actions ----

namespace {

const QString FOLLOW_MODULE = u"随访提醒"_s;

// Throws instead of returning nothing, so the actions can use the row at once. The LEFT JOIN lets
// a task be closed or removed even if its patient row is missing.
db::Row existing_task(qint64 task_id) {
    std::optional<db::Row> task =
        db::query_one(u"SELECT f.*, p.name AS patient_name FROM followups f "
                      "LEFT JOIN patients p ON p.id = f.patient_id WHERE f.id = ?"_s,
                      {task_id});
    if (!task)
        throw Refusal(FOLLOWUP_GONE);
    return *task;
}

// An absent key gives an empty text, which then leaves a gap in the record's detail.
QString text_of(const db::FieldMap& fields, const QString& key) {
    for (const auto& [name, value] : fields)
        if (name == key)
            return value.toString();
    return {};
}

// The task closed now by the acting account with `fields`, and its record.
void close_task(config::Permission permission, qint64 task_id, db::FieldMap fields,
                const QString& verb, bool with_project) {
    Action action(permission);
    // Refuses before anything is written, and supplies the names for the record.
    const db::Row task = existing_task(task_id);
    // Both closings, done and lost, get these two stamps. `fields` is a copy, so the caller's map
    // does not grow.
    fields.append({u"completed_at"_s, db::now()});
    fields.append({u"completed_by"_s, action.actor().text(u"real_name"_s)});
    update_followup(task_id, fields);
    const QString node = task.text(u"node_name"_s);
    action.commit(
        {.action = verb,
         .module = FOLLOW_MODULE,
         .target = task.text(u"patient_name"_s),
         .detail = with_project ? u"%1 %2"_s.arg(node, task.text(u"project_name"_s)) : node});
}

} // namespace

QList<qint64> plan_followups(qint64 patient_id, const FollowupPlan& plan) {
    Action action(config::Permission::FOLLOWUP_MANAGE);
    const std::optional<db::Row> patient = get_patient(patient_id);
    if (!patient)
        throw Refusal(u"患者不存在或已被删除"_s);
    // Copied so that the acting account replaces any created_by the caller filled in.
    FollowupPlan mine = plan;
    mine.created_by = action.actor().text(u"real_name"_s);
    const QList<qint64> ids = generate_followups(patient_id, mine);
    const QString nodes = plan.nodes.join(u"、"_s);
    // The detail lists the nodes asked for, including those skipped as already planned; the
    // returned ids tell how many were created.
    action.commit({.action = u"生成随访"_s,
                   .module = FOLLOW_MODULE,
                   .target = patient->text(u"name"_s),
                   .detail = plan.treatment_id
                                 ? nodes
                                 : u"项目 %1，节点 %2"_s.arg(plan.project_name, nodes)});
    return ids;
}

qint64 save_followup(qint64 patient_id, std::optional<qint64> task_id, const db::FieldMap& fields) {
    Action action(config::Permission::FOLLOWUP_MANAGE);
    const std::optional<db::Row> patient = get_patient(patient_id);
    if (!patient)
        throw Refusal(u"患者不存在或已被删除"_s);
    qint64 id = 0;
    if (task_id) {
        // Called only for its refusal: a task deleted meanwhile stops the save before the update
        // and the record.
        existing_task(*task_id);
        id = *task_id;
        update_followup(id, fields);
    } else {
        db::FieldMap row = fields;
        row.prepend({u"patient_id"_s, patient_id});
        id = create_followup(row, action.actor().text(u"real_name"_s));
    }
    // Node and date come from the fields passed in, not from the stored row.
    action.commit({.action = u"维护随访"_s,
                   .module = FOLLOW_MODULE,
                   .target = patient->text(u"name"_s),
                   .detail = u"%1 %2"_s.arg(text_of(fields, u"node_name"_s),
                                            text_of(fields, u"plan_date"_s))});
    return id;
}

// The last argument adds the project name to the record's detail; mark_followup_lost leaves it
// out.
void complete_followup(qint64 task_id, const QString& result) {
    close_task(config::Permission::FOLLOWUP_MANAGE, task_id,
               {{u"status"_s, FOLLOWUP_DONE}, {u"result"_s, result}}, u"完成随访"_s, true);
}

void mark_followup_lost(qint64 task_id) {
    close_task(config::Permission::FOLLOWUP_MANAGE, task_id, {{u"status"_s, FOLLOWUP_LOST}},
               u"标记失联"_s, false);
}

void remove_followup(qint64 task_id) {
    Action action(config::Permission::FOLLOWUP_MANAGE);
    // Read before the delete, since the record needs the patient's name and the node, which cannot
    // be looked up afterwards.
    const db::Row task = existing_task(task_id);
    delete_followup(task_id);
    action.commit({.action = u"删除随访"_s,
                   .module = FOLLOW_MODULE,
                   .target = task.text(u"patient_name"_s),
                   .detail = task.text(u"node_name"_s)});
}

} // namespace dao
