/*
 * Runs the dialogs that plan, add, edit and complete a patient's follow-up tasks, and marks a task
 * as lost. The dialogs share one path: offer choices, run the form, write through the dao layer,
 * add an audit entry, then call the caller's callback. Cancelling a form returns before the write,
 * so neither the audit entry nor the callback follows. The planner builds one tick box per node
 * and reads the ticks back by the same keys, so both steps must work on the same list of nodes.
 */
#include "ui/windows/followup_dialog.h"

#include "auth.h"
#include "dao/audit.h"
#include "dao/dictionary.h"
#include "dao/followups.h"
#include "dao/refusal.h"
#include "dao/treatments.h"
#include "ui/kit/seams.h"
#include "ui/kit/widgets/form_dialog.h"

#include <QSet>

namespace ui {

using namespace Qt::Literals::StringLiterals;
using widgets::Field;
using widgets::FormDialog;
using widgets::Kind;

namespace {

// Each audit entry written here carries this module name, which keeps the entries of the different
// actions together.
const QString MODULE = u"随访提醒"_s;
const QString CUSTOM_NODE = u"自定义"_s;
// Check fields of the plan dialog are keyed by their node under this prefix.
const QString NODE_KEY = u"node:"_s;

// Called after the dao write, so a write that throws leaves no audit entry behind.
void audit(const dao::AuditEntry& entry) {
    dao::add_audit(auth::session().user(), entry);
}

// A form value as the task column stores it: the text, or NULL when empty.
QVariant text_or_null(const db::Row& values, const QString& key) {
    const QString text = values.text(key);
    return text.isEmpty() ? QVariant() : QVariant(text);
}

// The callback is optional, and callers that have nothing to refresh may pass an empty one.
void call(const SaveCallback& on_save) {
    if (on_save)
        on_save();
}

} // namespace

// Gives the dictionary's nodes without the custom entry, which stays available in the single-task
// form because that form reads the dictionary directly. The result can be empty, and the planner
// checks for that.
QStringList generate_nodes() {
    QStringList nodes = dao::get_option_values(u"followup_node"_s);
    nodes.removeAll(CUSTOM_NODE);
    return nodes;
}

// These are matched against the dictionary by exact text, so a node renamed there is still offered
// but starts unticked.
const QStringList& default_generate_nodes() {
    static const QStringList nodes = {u"术后1天"_s, u"术后7天"_s, u"术后1个月"_s};
    return nodes;
}

// The patient's own projects come first and the dictionary's after them, each name once at its
// first place. Treatments A, B, A with a dictionary of B, C give A, B, C.
QStringList project_candidates(qint64 patient_id) {
    QStringList names;
    QSet<QString> seen;
    const auto add = [&](const QString& name) {
        // Names made only of blanks are dropped; the others are kept as written.
        if (name.trimmed().isEmpty() || seen.contains(name))
            return;
        seen.insert(name);
        names.append(name);
    };
    for (const db::Row& treatment :
         dao::list_treatments({.patient_id = patient_id, .limit = std::nullopt}))
        add(treatment.text(u"project_name"_s));
    for (const QString& project : dao::get_option_values(u"treatment_project"_s))
        add(project);
    return names;
}

QString patient_line(const db::Row& patient) {
    return u"%1（%2）"_s.arg(patient.text(u"name"_s), patient.text(u"archive_no"_s));
}

// The node's text is both the label and part of the key, so 术后7天 is stored under "node:术后7天". The
// prefix keeps these keys apart from the form's ordinary fields.
QList<Field> node_check_fields(const QStringList& nodes) {
    QList<Field> fields;
    for (const QString& node : nodes)
        fields.append({NODE_KEY + node,
                       node,
                       Kind::Check,
                       {.default_value = qint64(default_generate_nodes().contains(node) ? 1 : 0)}});
    return fields;
}

// The result follows the order of `nodes`, not the order of clicking. Pass the list that was given
// to node_check_fields, or the keys will not match.
QStringList ticked_nodes(const QStringList& nodes, const db::Row& values) {
    QStringList ticked;
    for (const QString& node : nodes)
        if (values.integer(NODE_KEY + node) != 0)
            ticked.append(node);
    return ticked;
}

// Returns the number of tasks created. Zero also stands for a cancelled form, an empty dictionary,
// no ticks, a bad date or a refused plan.
int open_followup_generate(QWidget* parent, const db::Row& patient, const SaveCallback& on_save) {
    const QStringList nodes = generate_nodes();
    // Checked before the form opens, since without nodes there would be nothing to tick.
    if (nodes.isEmpty()) {
        msg::warning(parent, u"缺少随访节点"_s,
                     u"随访节点字典为空，请先在「字典管理 → 随访节点」中维护。"_s);
        return 0;
    }
    const qint64 patient_id = patient.integer(u"id"_s);
    const QStringList projects = project_candidates(patient_id);

    // Keys that begin with two underscores are for display only: the patient line is filled from
    // the data record and is not read back.
    QList<Field> fields = {
        {u"__patient"_s, u"患者"_s, Kind::Readonly, {.colspan = 2}},
        {u"project_name"_s, u"关联项目"_s, Kind::ComboEdit, {.values = projects}},
        {u"treat_date"_s, u"治疗日期（随访起点）"_s, Kind::Date, {.required = true, .today = true}},
        {u"method"_s,
         u"随访方式"_s,
         Kind::Combo,
         {.values = widgets::ValueSpec(u"dict:followup_method"_s), .autofirst = true}},
        Field::section(u"随访节点（勾选后自动生成任务）"_s),
    };
    fields += node_check_fields(nodes);

    FormDialog form(parent, u"生成智能随访计划"_s, fields,
                    {.data = widgets::record({{u"__patient"_s, patient_line(patient)}}),
                     .cols = 2,
                     .width = 720});
    const auto values = form.run();
    if (!values)
        return 0;

    const QStringList ticked = ticked_nodes(nodes, *values);
    if (ticked.isEmpty()) {
        msg::warning(parent, u"未选择节点"_s, u"请至少勾选一个随访节点。"_s);
        return 0;
    }
    QString treat_date = values->text(u"treat_date"_s);
    if (treat_date.isEmpty())
        treat_date = db::today();
    // The date is parsed before the dao call because it is the starting point of the whole plan.
    if (!dao::parse_date(treat_date)) {
        msg::warning(parent, u"日期格式错误"_s, u"治疗日期格式应为 YYYY-MM-DD"_s);
        return 0;
    }
    // An empty project or method gets a general word, so the tasks and the audit line below do not
    // carry a blank.
    QString project = values->text(u"project_name"_s);
    if (project.isEmpty())
        project = u"治疗项目"_s;
    QString method = values->text(u"method"_s);
    if (method.isEmpty())
        method = u"电话"_s;

    QList<qint64> ids;
    // Only a Refusal is turned into a message here; other exceptions go on to the caller, past the
    // audit entry and the callback.
    try {
        ids = dao::generate_followups(patient_id, {.treat_date = treat_date,
                                                   .project_name = project,
                                                   .nodes = ticked,
                                                   .created_by = auth::session().operator_name(),
                                                   .method = method});
    } catch (const dao::Refusal& refusal) {
        // A node too far out for the calendar: the whole plan is refused before any task is
        // written, so the user can untick it and plan again.
        msg::warning(parent, u"无法生成随访计划"_s, refusal.message());
        return 0;
    }
    audit({.action = u"生成随访"_s,
           .module = MODULE,
           .target = patient.text(u"name"_s),
           .detail = u"项目 %1，节点 %2"_s.arg(project, ticked.join(u"、"_s))});
    call(on_save);
    // Fewer tasks than ticks may come back, and the message reports the difference: three ticks
    // and two ids give 2 and 1.
    const int count = static_cast<int>(ids.size());
    msg::info(parent, u"已生成"_s, dao::generated_followups_text(count, ticked.size() - count));
    return count;
}

std::optional<qint64> open_followup_form(QWidget* parent, const db::Row& patient,
                                         const std::optional<db::Row>& task,
                                         const SaveCallback& on_save) {
    // A row without an id counts as a new task, so a caller can pass one merely to fill the form
    // in advance.
    const bool editing = task && !task->is_null(u"id"_s);
    const qint64 patient_id = patient.integer(u"id"_s);
    const QStringList projects = project_candidates(patient_id);

    const QList<Field> fields = {
        {u"__patient"_s, u"患者"_s, Kind::Readonly, {.colspan = 2}},
        {u"project_name"_s, u"关联项目"_s, Kind::ComboEdit, {.values = projects}},
        {u"node_name"_s,
         u"随访节点"_s,
         Kind::Combo,
         {.values = widgets::ValueSpec(u"dict:followup_node"_s), .autofirst = true}},
        {u"plan_date"_s, u"计划随访日期"_s, Kind::Date, {.required = true, .today = true}},
        {u"method"_s,
         u"随访方式"_s,
         Kind::Combo,
         {.values = widgets::ValueSpec(u"dict:followup_method"_s), .autofirst = true}},
        {u"status"_s,
         u"随访状态"_s,
         Kind::Combo,
         {.values = widgets::ValueSpec(u"dict:followup_status"_s), .autofirst = true}},
        {u"content"_s, u"健康宣教 / 随访内容"_s, Kind::Text, {.colspan = 2, .height = 4}},
        {u"result"_s,
         u"随访结果记录"_s,
         Kind::Text,
         {.colspan = 2, .hint = u"记录患者恢复情况、主诉与后续安排"_s, .height = 3}},
    };
    // The form works on a copy, so the display-only key does not reach the caller's row.
    db::Row data = task.value_or(db::Row());
    data.set(u"__patient"_s, patient_line(patient));

    FormDialog form(parent, editing ? u"编辑随访任务"_s : u"新增随访任务"_s, fields,
                    {.data = data, .cols = 2, .width = 760});
    const auto values = form.run();
    if (!values)
        return std::nullopt;

    // Each field's key doubles as its column name, so a new field in the list above is saved
    // without further code. Keys with two underscores are skipped because they are not columns.
    db::FieldMap row;
    for (const Field& field : fields)
        if (!field.key.startsWith(u"__"_s))
            row.append({field.key, text_or_null(*values, field.key)});
    // With any other status the two closing columns are left out of the row altogether.
    if (values->text(u"status"_s) == dao::FOLLOWUP_DONE) {
        // Every save with this status stamps the closing anew.
        row.append({u"completed_at"_s, db::now()});
        row.append({u"completed_by"_s, auth::session().operator_name()});
    }

    qint64 id = 0;
    if (editing) {
        id = task->integer(u"id"_s);
        // An empty status is stored as the pending one (dao::update_followup), so the task
        // stays open instead of dropping out of the due list.
        dao::update_followup(id, row);
    } else {
        // The patient is set only on creation; an edit does not send this column, so it cannot
        // move a task to another patient.
        row.prepend({u"patient_id"_s, patient_id});
        id = dao::create_followup(row, auth::session().operator_name());
    }
    audit({.action = u"维护随访"_s,
           .module = MODULE,
           .target = patient.text(u"name"_s),
           .detail = u"%1 %2"_s.arg(values->text(u"node_name"_s), values->text(u"plan_date"_s))});
    call(on_save);
    return id;
}

// Returns false only when the form is cancelled. Unlike the full form, it changes just the outcome
// and the closing details, leaving the plan date, node and method out of the update.
bool complete_followup(QWidget* parent, const db::Row& task, const SaveCallback& on_save) {
    const QList<Field> fields = {
        {u"__target"_s, u"随访对象"_s, Kind::Readonly, {.colspan = 2}},
        {u"result"_s,
         u"随访结果"_s,
         Kind::Text,
         {.colspan = 2, .hint = u"如：恢复良好，无不适；已预约下次复诊"_s, .height = 5}},
    };
    const QString target = u"%1\u3000%2\u3000%3"_s.arg(
        task.text(u"patient_name"_s), task.text(u"node_name"_s), task.text(u"project_name"_s));
    FormDialog form(parent, u"完成随访"_s, fields,
                    {.data = widgets::record({{u"__target"_s, target}}), .cols = 2, .width = 620});
    const auto values = form.run();
    if (!values)
        return false;

    // The result may be left empty; a standard phrase is then stored, so a completed task still
    // has a text.
    QString result = values->text(u"result"_s);
    if (result.isEmpty())
        result = u"随访完成"_s;
    // Status, result and closing details go in one update call, not in separate steps.
    dao::update_followup(task.integer(u"id"_s),
                         {{u"status"_s, dao::FOLLOWUP_DONE},
                          {u"result"_s, result},
                          {u"completed_at"_s, db::now()},
                          {u"completed_by"_s, auth::session().operator_name()}});
    audit({.action = u"完成随访"_s,
           .module = MODULE,
           .target = task.text(u"patient_name"_s),
           .detail = u"%1 %2"_s.arg(task.text(u"node_name"_s), task.text(u"project_name"_s))});
    call(on_save);
    return true;
}

// Writes at once without a question, so a caller that wants a confirmation must ask for it first.
// `parent` is not used.
void mark_lost(QWidget* parent, const db::Row& task, const SaveCallback& on_save) {
    Q_UNUSED(parent);
    // A lost task is closed as well: it gets the time and the operator, as a completed one does,
    // but its result is not part of the update.
    dao::update_followup(task.integer(u"id"_s),
                         {{u"status"_s, dao::FOLLOWUP_LOST},
                          {u"completed_at"_s, db::now()},
                          {u"completed_by"_s, auth::session().operator_name()}});
    audit({.action = u"标记失联"_s,
           .module = MODULE,
           .target = task.text(u"patient_name"_s),
           .detail = task.text(u"node_name"_s)});
    call(on_save);
}

} // namespace ui
