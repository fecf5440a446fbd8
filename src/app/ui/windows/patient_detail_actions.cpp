// The patient detail window's actions: the buttons of the action bar and of the sections,
// each checking its right again and reading its row afresh before it acts.
#include "auth.h"
#include "dao/appointments.h"
#include "dao/audit.h"
#include "dao/balance.h"
#include "dao/consents.h"
#include "dao/followups.h"
#include "dao/patients.h"
#include "dao/refusal.h"
#include "dao/treatments.h"
#include "export/export.h"
#include "format.h"
#include "ui/kit/base.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/printing.h"
#include "ui/kit/seams.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/windows/appointment_dialog.h"
#include "ui/windows/balance_dialog.h"
#include "ui/windows/consent_dialog.h"
#include "ui/windows/detail_views.h"
#include "ui/windows/followup_dialog.h"
#include "ui/windows/ledger_correction_dialog.h"
#include "ui/windows/media_compare.h"
#include "ui/windows/patient_detail.h"
#include "ui/windows/patient_form.h"
#include "ui/windows/treatment_form.h"

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

// Used by the audit entries of both print actions. Each of the three texts below is shared by a
// section's reading path and its delete action, so a vanished record gives the same notice whether
// it was to be opened or deleted.
const QString ARCHIVE_MODULE = u"患者档案"_s;
const QString TREATMENT_GONE = u"该治疗记录已不存在，请刷新后重试。"_s;
const QString TASK_GONE = u"该随访任务已不存在，请刷新后重试。"_s;
const QString CONSENT_GONE = u"该同意书已不存在，请刷新后重试。"_s;

} // namespace

// The lookup result is used at once without a null check, so the key must name a table that is
// already built; the callers here use "treat", "follow", "balance" and "consent". The noun
// completes the sentence in the box: "治疗" gives "请先在列表中选择一条治疗记录。". The const_cast is there because
// the box takes a non-const parent, while the method itself changes no member.
std::optional<db::Row> PatientDetailWindow::selected(const QString& key,
                                                     const QString& noun) const {
    std::optional<db::Row> row = m_tables.value(key)->selected_row();
    if (!row)
        msg::info(const_cast<PatientDetailWindow*>(this), u"提示"_s,
                  u"请先在列表中选择一条%1记录。"_s.arg(noun));
    return row;
}

std::optional<db::Row> PatientDetailWindow::selected_treatment() {
    const auto row = selected(u"treat"_s, u"治疗"_s);
    // An empty result has already been explained to the user by a box, either from selected() or
    // from fresh_treatment(), so callers just return without a message of their own.
    return row ? fresh_treatment(*row) : std::nullopt;
}

// Only the id is taken from the given row; every other value comes from the new read, so a list
// that has gone stale cannot feed old values into a dialog. The list is not reloaded here when the
// record is gone; the notice asks the user to refresh.
std::optional<db::Row> PatientDetailWindow::fresh_treatment(const db::Row& row) {
    std::optional<db::Row> treatment = dao::get_treatment(row.integer(u"id"_s));
    if (!treatment)
        msg::warning(this, u"提示"_s, TREATMENT_GONE);
    return treatment;
}

std::optional<db::Row> PatientDetailWindow::selected_task() {
    const auto row = selected(u"follow"_s, u"随访"_s);
    return row ? fresh_task(*row) : std::nullopt;
}

std::optional<db::Row> PatientDetailWindow::fresh_task(const db::Row& row) {
    std::optional<db::Row> task = dao::get_followup(row.integer(u"id"_s));
    if (!task) {
        msg::warning(this, u"提示"_s, TASK_GONE);
        return std::nullopt;
    }
    // The name comes from the window's own patient and is put on the task row, so
    // complete_followup() and mark_lost() receive it together with the task.
    task->set(u"patient_name"_s, m_patient.value(u"name"_s));
    return task;
}

// Actions that need a right call this first, before a selection is asked for or a dialog opens, so
// an account without the right meets only the refusal.
bool PatientDetailWindow::require(Permission permission, const QString& action) {
    return require_permission(this, permission, action);
}

// Callers leave the target empty because it is filled in here. The assertion checks that in debug
// builds only; in a release build a target set by the caller would be silently replaced by the
// patient's name.
void PatientDetailWindow::audit(dao::AuditEntry entry) {
    Q_ASSERT(entry.target.isEmpty());
    entry.target = m_patient.text(u"name"_s);
    audit_view(entry);
}

// ---- actions ----

void PatientDetailWindow::edit_archive() {
    if (!require(Permission::PATIENT_EDIT, u"编辑档案"_s))
        return;
    // The form gets a new read of the patient instead of m_patient, which is only as recent as the
    // last load, so editing starts from the current values.
    const std::optional<db::Row> patient = dao::get_patient(m_patient_id);
    if (!patient) {
        refresh(); // the notice, and the window closes
        return;
    }
    if (open_patient_form(this, patient))
        refresh();
}

void PatientDetailWindow::new_visit() {
    if (!require(Permission::PATIENT_EDIT, u"新增就诊"_s))
        return;
    using widgets::Kind;
    widgets::FormDialog form(
        this, u"新增就诊记录"_s,
        {
            {u"visit_date"_s, u"就诊日期"_s, Kind::Date, {.required = true, .today = true}},
            {u"visit_type"_s,
             u"就诊类型"_s,
             Kind::Combo,
             {.values = widgets::ValueSpec(u"dict:visit_type"_s), .autofirst = true}},
            {u"department"_s,
             u"科室"_s,
             Kind::Combo,
             {.values = widgets::ValueSpec(u"dict:department"_s), .autofirst = true}},
            {u"doctor"_s,
             u"接诊医生"_s,
             Kind::Combo,
             {.default_value = auth::session().operator_name(),
              .hint = u"取自系统内启用的账号名"_s,
              .values = widgets::ValueSpec(u"staff"_s)}},
            {u"chief_complaint"_s, u"主诉"_s, Kind::Text, {.colspan = 2, .height = 2}},
            {u"diagnosis"_s,
             u"诊断结论"_s,
             Kind::ComboEdit,
             {.colspan = 2,
              .hint = u"从字典选标准诊断，可按病种统计；如需补充可自行输入"_s,
              .values = widgets::ValueSpec(u"dict:diagnosis"_s)}},
            {u"advice"_s, u"医嘱 / 处置"_s, Kind::Text, {.colspan = 2, .height = 2}},
        },
        {.cols = 2, .width = 720});
    // A date that is not one is refused with the form kept open, so nothing typed is lost.
    std::optional<db::Row> values;
    // The same form object is run again after a bad date, which is what keeps the entries. The
    // loop ends in two ways: break leaves the accepted values in place, while a cancelled form
    // leaves values empty, and the check after the loop tells the two apart.
    while ((values = form.run())) {
        if (dao::parse_date(values->text(u"visit_date"_s)))
            break;
        msg::warning(&form, u"日期格式错误"_s, u"就诊日期格式应为 YYYY-MM-DD"_s);
    }
    if (!values)
        return;
    // The patient id comes from the window and not from the form, so the visit belongs to the
    // patient shown, whatever was typed.
    db::FieldMap fields = {{u"patient_id"_s, m_patient_id}};
    for (const auto& [key, value] : widgets::field_map(*values)) {
        const QString text = value.toString();
        // A field left blank is passed on as a null QVariant and not as an empty string, so "not
        // filled in" stays distinct from a text.
        fields.append({key, text.isEmpty() ? QVariant() : QVariant(text)});
    }
    dao::register_visit(fields);
    refresh();
}

void PatientDetailWindow::book_appointment() {
    if (!require(dao::APPOINTMENT_MANAGE, u"预约"_s))
        return;
    if (open_appointment_form(this, {.patient = m_patient}))
        refresh();
}

void PatientDetailWindow::new_treatment() {
    if (!require(Permission::TREATMENT_CREATE, u"新增治疗记录"_s))
        return;
    if (open_treatment_form(this, m_patient))
        refresh();
}

void PatientDetailWindow::view_treatment() {
    if (const auto treatment = selected_treatment())
        show_treatment_detail(this, *treatment, m_patient);
}

void PatientDetailWindow::edit_treatment() {
    if (!require(Permission::TREATMENT_EDIT, u"编辑治疗记录"_s))
        return;
    const auto treatment = selected_treatment();
    if (!treatment)
        return;
    if (open_treatment_form(this, m_patient, treatment))
        refresh();
}

// Unlike generate_plan(), which leaves the work to a dialog, this builds its own form and calls
// dao::plan_followups() itself. The treatment supplies the project, the start date and the link;
// the form supplies only the ticked nodes.
void PatientDetailWindow::generate_for_treatment() {
    if (!require(Permission::FOLLOWUP_MANAGE, u"生成随访计划"_s))
        return;
    const auto treatment = selected_treatment();
    if (!treatment)
        return;
    const QString project = treatment->text(u"project_name"_s);
    const QStringList nodes = generate_nodes();
    using widgets::Field;
    using widgets::Kind;
    // The "__project" line is for display only: its value is set through the form's data and is
    // not read back from the result.
    QList<Field> fields = {
        {u"__project"_s, u"关联项目"_s, Kind::Readonly, {.colspan = 2}},
        Field::section(u"随访节点"_s),
    };
    fields += node_check_fields(nodes);
    widgets::FormDialog form(
        this, u"为「%1」生成随访"_s.arg(project), fields,
        {.data = widgets::record(
             {{u"__project"_s, u"%1\u3000治疗日期 %2"_s.arg(
                                   or_dash(project), or_dash(treatment->text(u"treat_date"_s)))}}),
         .cols = 2,
         .width = 640});
    const auto values = form.run();
    if (!values)
        return;
    const QStringList ticked = ticked_nodes(nodes, *values);
    if (ticked.isEmpty()) {
        msg::warning(this, u"提示"_s, u"请至少勾选一个节点。"_s);
        return;
    }
    // A treatment without a date is planned from today. The form shows "治疗日期 -" in that case,
    // because its caption uses the stored text and not this fallback.
    QString date = treatment->text(u"treat_date"_s);
    if (date.isEmpty())
        date = db::today();
    // The date is stored as text, so it is parsed as a check before any task is planned; the text
    // itself is what gets passed on.
    if (!dao::parse_date(date)) {
        msg::warning(this, u"日期格式错误"_s, u"治疗日期格式应为 YYYY-MM-DD"_s);
        return;
    }
    QList<qint64> ids;
    try {
        // The new tasks carry the treatment's id. An empty project name is replaced by the general
        // "治疗项目", so they do not go without a project name.
        ids = dao::plan_followups(m_patient_id,
                                  {.treat_date = date,
                                   .project_name = project.isEmpty() ? u"治疗项目"_s : project,
                                   .nodes = ticked,
                                   .treatment_id = treatment->integer(u"id"_s),
                                   .created_by = auth::session().operator_name()});
    } catch (const dao::Refusal& refusal) {
        // A node the calendar cannot hold: nothing was written, the user can untick it.
        msg::warning(this, u"无法生成随访计划"_s, refusal.message());
        return;
    }
    // The second number is the ticked nodes that produced no new task: with 5 ticked and 3 ids
    // returned, the text is built from 3 and 2.
    msg::info(this, u"已生成"_s,
              dao::generated_followups_text(ids.size(), ticked.size() - ids.size()));
    refresh();
}

void PatientDetailWindow::deduct_treatment() {
    if (!require(Permission::BALANCE_DEDUCT, u"治疗费用划扣"_s))
        return;
    // The deduction dialog is given refresh() as its callback, so nothing is refreshed here when
    // the call returns. The forms in edit_archive(), new_visit() and edit_treatment() work the
    // other way: their result is tested and refresh() is called directly.
    if (const auto treatment = selected_treatment())
        open_deduct_dialog(this, m_patient, treatment, tied(this, &PatientDetailWindow::refresh));
}

void PatientDetailWindow::delete_treatment() {
    if (!require(Permission::TREATMENT_EDIT, u"删除治疗记录"_s))
        return;
    // The plain selection is enough here, as only the id is needed, and the existence check
    // belongs after the question, not before it.
    const auto row = selected(u"treat"_s, u"治疗"_s);
    if (!row)
        return;
    if (!msg::ask_yes_no(this, u"删除治疗记录"_s, u"确定删除该条治疗记录吗？"_s, true))
        return;
    // The record may disappear while the question is open, so it is looked up again once the user
    // has agreed. If it is gone, the refresh after the notice takes the stale row out of the list.
    if (!dao::get_treatment(row->integer(u"id"_s))) {
        msg::warning(this, u"提示"_s, TREATMENT_GONE);
        refresh();
        return;
    }
    dao::remove_treatment(row->integer(u"id"_s));
    refresh();
}

void PatientDetailWindow::recharge() {
    if (!require(Permission::BALANCE_RECHARGE, u"储值充值"_s))
        return;
    open_recharge_dialog(this, m_patient, tied(this, &PatientDetailWindow::refresh));
}

void PatientDetailWindow::deduct() {
    if (!require(Permission::BALANCE_DEDUCT, u"治疗费用划扣"_s))
        return;
    // The std::nullopt stands where deduct_treatment() passes its treatment: this deduction is
    // tied to none.
    open_deduct_dialog(this, m_patient, std::nullopt, tied(this, &PatientDetailWindow::refresh));
}

void PatientDetailWindow::reverse_ledger_row() {
    // The same permission governs refund(), so reversing a ledger row and paying money back are
    // granted together.
    if (!require(dao::CORRECT_PERMISSION, u"冲正储值流水"_s))
        return;
    if (const auto row = selected(u"balance"_s, u"储值流水"_s))
        open_reversal_dialog(this, m_patient, *row, tied(this, &PatientDetailWindow::refresh));
}

void PatientDetailWindow::refund() {
    if (!require(dao::CORRECT_PERMISSION, u"储值退款"_s))
        return;
    open_refund_dialog(this, m_patient, tied(this, &PatientDetailWindow::refresh));
}

void PatientDetailWindow::generate_plan() {
    if (!require(Permission::FOLLOWUP_MANAGE, u"生成随访计划"_s))
        return;
    open_followup_generate(this, m_patient, tied(this, &PatientDetailWindow::refresh));
}

void PatientDetailWindow::new_task() {
    if (!require(Permission::FOLLOWUP_MANAGE, u"新增随访任务"_s))
        return;
    open_followup_form(this, m_patient, std::nullopt, tied(this, &PatientDetailWindow::refresh));
}

void PatientDetailWindow::complete_task() {
    if (!require(Permission::FOLLOWUP_MANAGE, u"完成随访"_s))
        return;
    // The task arrives freshly read and with patient_name set; nothing happens here if no row was
    // selected or the task is gone, since the user has already been told.
    if (const auto task = selected_task())
        complete_followup(this, *task, tied(this, &PatientDetailWindow::refresh));
}

void PatientDetailWindow::mark_task_lost() {
    if (!require(Permission::FOLLOWUP_MANAGE, u"标记失联"_s))
        return;
    if (const auto task = selected_task())
        mark_lost(this, *task, tied(this, &PatientDetailWindow::refresh));
}

void PatientDetailWindow::delete_task() {
    if (!require(Permission::FOLLOWUP_MANAGE, u"删除随访任务"_s))
        return;
    // Same order as in delete_treatment(): select, ask, look up again, then remove. Keep the
    // lookup after the question, because the task can vanish while the box is open.
    const auto row = selected(u"follow"_s, u"随访"_s);
    if (!row)
        return;
    if (!msg::ask_yes_no(this, u"删除随访"_s, u"确定删除该条随访任务吗？"_s, true))
        return;
    if (!dao::get_followup(row->integer(u"id"_s))) {
        msg::warning(this, u"提示"_s, TASK_GONE);
        refresh();
        return;
    }
    dao::remove_followup(row->integer(u"id"_s));
    refresh();
}

void PatientDetailWindow::sign_consent() {
    if (!require(Permission::CONSENT_MANAGE, u"签署知情同意书"_s))
        return;
    open_consent_form(this, m_patient, tied(this, &PatientDetailWindow::refresh));
}

void PatientDetailWindow::compare_photos() {
    open_media_compare(this, m_patient.integer(u"id"_s));
}

void PatientDetailWindow::view_consent() {
    if (const auto row = selected(u"consent"_s, u"同意书"_s))
        show_consent(*row);
}

// Taking a row instead of reading the selection makes the signature fit the on_double handler of
// build_table(); view_consent() passes the selected row. Only the id is used, and the consent is
// read again before it is shown.
void PatientDetailWindow::show_consent(const db::Row& row) {
    std::optional<db::Row> consent = dao::get_consent(row.integer(u"id"_s));
    if (!consent) {
        msg::warning(this, u"提示"_s, CONSENT_GONE);
        return;
    }
    consent->set(u"patient_name"_s, m_patient.value(u"name"_s));
    show_consent_detail(this, *consent);
}

void PatientDetailWindow::delete_consent() {
    if (!require(Permission::CONSENT_MANAGE, u"删除同意书"_s))
        return;
    const auto row = selected(u"consent"_s, u"同意书"_s);
    if (!row)
        return;
    if (!msg::ask_yes_no(this, u"删除同意书"_s, u"确定删除该同意书留档吗？"_s, true))
        return;
    // Looked up after the confirmation for the same reason as in the other two delete actions; the
    // refresh then drops the row that no longer exists.
    if (!dao::get_consent(row->integer(u"id"_s))) {
        msg::warning(this, u"提示"_s, CONSENT_GONE);
        refresh();
        return;
    }
    dao::remove_consent(row->integer(u"id"_s));
    refresh();
}

// Works from the members filled by the last load and reads nothing from the database itself, so
// the summary matches what the window shows. Both the paper and the PDF version are built from it.
exporter::PdfReport PatientDetailWindow::summary_report() const {
    const QString name = m_patient.text(u"name"_s);
    exporter::Table table;
    for (const auto& [item, content] : summary_rows(m_patient, m_treatments, m_ledger, m_account))
        table.append({item, content});
    // The two-argument arg() fills %1 and %2 in a single pass, so a name that itself contains "%2"
    // is printed as it is. Chained calls would replace it with the archive number.
    return {u"患者档案摘要"_s,
            {u"项目"_s, u"内容"_s},
            table,
            {.subtitle = u"患者：%1（%2）"_s.arg(name, m_patient.text(u"archive_no"_s)),
             .landscape = false}};
}

void PatientDetailWindow::print_summary_on_paper() {
    printing::print_report(this, summary_report());
    audit({.action = u"打印档案"_s, .module = ARCHIVE_MODULE, .detail = u"打印档案摘要"_s});
}

QString PatientDetailWindow::print_summary() {
    const QString name = m_patient.text(u"name"_s);
    QString path;
    {
        // The inner block ends the busy cursor's life before the question box opens; declared at
        // method level, it would last until the user had answered.
        BusyCursor busy;
        path = exporter::export_pdf_report(
            exporter::export_filename(u"档案摘要_%1"_s.arg(name), u"pdf"_s), summary_report());
    }
    // The action name is the same as for printing on paper; only the detail text tells the PDF
    // export apart in the audit record.
    audit({.action = u"打印档案"_s, .module = ARCHIVE_MODULE, .detail = u"导出档案摘要 PDF"_s});
    if (msg::ask_yes_no(this, u"已生成"_s, u"档案摘要已生成：\n%1\n\n是否立即打开？"_s.arg(path)))
        swallow("the summary is written; a viewer that does not start changes nothing",
                [&] { desktop::open_path(path); });
    return path;
}

// ---- the windows of the session ----

} // namespace ui
