/*
 * Holds the dialogs around appointments: the booking form, the cancel reason, the opening hours
 * with the reminder template, and tomorrow's call list. The booking and settings forms share one
 * pattern: run the form, hand the values to the dao layer, and on a dao::Refusal show its message
 * and run the same form again until it succeeds or the user cancels. The call list loads its rows,
 * adds a reminder text to each, and marks them as reminded once they are copied or exported.
 * Copying and exporting both work from the rows in the table.
 */
#include "ui/windows/appointment_dialog.h"

#include "dao/appointments.h"
#include "dao/dictionary.h"
#include "dao/refusal.h"
#include "export/export.h"
#include "ui/kit/base.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/windows/followup_dialog.h"
#include "ui/windows/patient_picker.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;
using widgets::Field;
using widgets::Kind;

namespace {

// Keys of values that reload() computes and adds to each row; the underscore sets them apart from
// the keys the query supplies.
const QString TEXT_KEY = u"_text"_s;
const QString REMINDED_KEY = u"_reminded"_s;

// The start times of the form: every 15 minutes from opening to the last start before closing.
QStringList start_times() {
    const dao::OpeningHours hours = dao::opening_hours();
    QStringList times;
    // The closing time itself is left out. With opening at 09:00, closing at 18:00 and a step of
    // 15 minutes, the list runs from 09:00 to 17:45.
    for (int m = hours.open; m < hours.close; m += dao::APPT_STEP_MINUTES)
        times.append(dao::minute_text(m));
    return times;
}

QStringList durations() {
    QStringList list;
    // The upper limit is included: a step of 15 gives 15, 30 and so on up to 240, which is 16
    // choices.
    for (int m = dao::APPT_STEP_MINUTES; m <= 240; m += dao::APPT_STEP_MINUTES)
        list.append(QString::number(m));
    return list;
}

// `values` with `keep` first when it is missing, so a doctor or room that left the dictionary
// still shows on the booking that holds it.
QStringList with_value(QStringList values, const QString& keep) {
    // An empty `keep` adds nothing, so a booking without a preset doctor or room gets no blank
    // entry from here.
    if (!keep.isEmpty() && !values.contains(keep))
        values.prepend(keep);
    return values;
}

// The keys here are the ones open_appointment_form() uses to fill the form and read it back, so a
// renamed key must change in both places. The patient must be known first, because the project
// candidates depend on the patient's id.
QList<Field> form_fields(const AppointmentPreset& preset, qint64 patient_id) {
    return {
        {u"__patient"_s, u"预约患者"_s, Kind::Readonly, {.colspan = 2}},
        {u"date"_s, u"预约日期"_s, Kind::Date, {.required = true, .today = true}},
        {u"time"_s,
         u"开始时间"_s,
         Kind::ComboEdit,
         {.required = true, .hint = u"HH:mm，15 分钟一格"_s, .values = start_times()}},
        {u"duration"_s,
         u"时长（分钟）"_s,
         Kind::ComboEdit,
         {.required = true, .default_value = u"30"_s, .values = durations()}},
        {u"project"_s,
         u"预约项目"_s,
         Kind::ComboEdit,
         {.values = with_value(project_candidates(patient_id), preset.project)}},
        {u"doctor"_s,
         u"医生"_s,
         Kind::Combo,
         {.values = with_value(dao::staff_names({u"doctor"_s}), preset.doctor)}},
        {u"room"_s,
         u"诊室 / 设备"_s,
         Kind::Combo,
         {.values = with_value(dao::get_option_values(u"appointment_room"_s), preset.room)}},
        {u"note"_s, u"备注"_s, Kind::Text, {.height = 2}},
    };
}

} // namespace

// Checks the two concerns one after the other, so a start that is both past and before opening
// needs two confirmations. The first "no" returns false, and the booking form then runs again
// without storing anything.
bool accept_start_time(QWidget* parent, const QString& start) {
    const dao::TimeConcerns concerns = dao::time_concerns(start);
    if (concerns.in_past &&
        !msg::ask_yes_no(parent, u"预约时间"_s, u"预约时间 %1 已经过去，仍要登记吗？"_s.arg(start)))
        return false;
    if (concerns.before_opening &&
        !msg::ask_yes_no(parent, u"预约时间"_s,
                         u"预约时间 %1 早于营业时间（%2 开门），仍要登记吗？"_s.arg(
                             start, dao::minute_text(dao::opening_hours().open))))
        return false;
    return true;
}

// Returns the new appointment's id, or nothing when the user cancels either the patient picker or
// the form. Only a dao::Refusal is handled here; other errors reach the caller.
std::optional<qint64> open_appointment_form(QWidget* parent, const AppointmentPreset& preset) {
    std::optional<db::Row> patient = preset.patient;
    // The picker opens only when the preset brings no patient.
    if (!patient)
        patient = pick_patient(parent, u"选择预约患者"_s);
    if (!patient)
        return std::nullopt;
    const qint64 patient_id = patient->integer(u"id"_s);

    db::Row data;
    data.set(u"__patient"_s, patient_line(*patient));
    if (!preset.date.isEmpty())
        data.set(u"date"_s, preset.date);
    // Tests whether a minute is present, not its value, so a preset of 0 still counts and is
    // filled in.
    if (preset.minute)
        data.set(u"time"_s, dao::minute_text(*preset.minute));
    // Empty presets are left out of the data rather than set as empty text, so those fields start
    // as the form itself defines them.
    for (const auto& [key, value] :
         {std::pair{u"doctor"_s, preset.doctor}, std::pair{u"room"_s, preset.room},
          std::pair{u"project"_s, preset.project}})
        if (!value.isEmpty())
            data.set(key, value);
    // The preset goes into the field list as well as the data: a doctor, room or project missing
    // from the usual choices has to be among them to be shown.
    widgets::FormDialog form(parent, u"新增预约"_s, form_fields(preset, patient_id),
                             {.data = data, .width = 640});
    form.setObjectName(u"appointmentForm"_s);
    while (const auto values = form.run()) {
        // Joins date and time with one space, the form in which both the time check and
        // create_appointment() receive the start.
        const QString start = values->text(u"date"_s) + u' ' + values->text(u"time"_s);
        bool number = false;
        const int duration = values->text(u"duration"_s).toInt(&number);
        // Declining a concern goes back to the form before anything is written.
        if (!accept_start_time(&form, start))
            continue;
        // `number` tells a real figure from unreadable text: "45" is passed on as 45, while "abc"
        // is passed as 0. The follow-up id of the preset goes along unchanged, as the form has no
        // field for it.
        try {
            return dao::create_appointment({.patient_id = patient_id,
                                            .doctor = values->text(u"doctor"_s),
                                            .room = values->text(u"room"_s),
                                            .project = values->text(u"project"_s),
                                            .start = start,
                                            .duration = number ? duration : 0,
                                            .note = values->text(u"note"_s),
                                            .followup_id = preset.followup_id});
        } catch (const dao::Refusal& refusal) {
            // After this message the loop runs the form again, so a refused booking can be
            // corrected.
            msg::warning(&form, u"无法预约"_s, refusal.message());
        }
    }
    return std::nullopt;
}

// An empty optional means the user backed out, which the caller must keep apart from a reason
// given. The form runs once, as nothing here can refuse the text.
std::optional<QString> ask_cancel_reason(QWidget* parent) {
    widgets::FormDialog form(parent, u"取消预约"_s,
                             {{u"reason"_s, u"取消原因"_s, Kind::Text, {.required = true}}},
                             {.cols = 1, .width = 460});
    form.setObjectName(u"cancelReasonForm"_s);
    const auto values = form.run();
    if (!values)
        return std::nullopt;
    return values->text(u"reason"_s);
}

// Fills the form with the current settings and returns true only after a save. The times travel as
// text in both directions, so it is save_appointment_settings() that gets to refuse them.
bool open_appointment_settings(QWidget* parent) {
    const dao::OpeningHours hours = dao::opening_hours();
    db::Row data;
    data.set(u"open"_s, dao::minute_text(hours.open));
    data.set(u"close"_s, dao::minute_text(hours.close));
    data.set(u"template"_s, dao::reminder_template());
    widgets::FormDialog form(
        parent, u"预约设置"_s,
        {{u"open"_s, u"开门时间"_s, Kind::Entry, {.required = true, .hint = u"HH:mm"_s}},
         {u"close"_s, u"打烊时间"_s, Kind::Entry, {.required = true, .hint = u"HH:mm"_s}},
         {u"template"_s,
          u"提醒模板"_s,
          Kind::Text,
          {.hint =
               u"可用：{name} {date} {time} {project} {doctor} {address} {phone} {org}；留空使用默认模板"_s,
           .height = 4}}},
        {.data = data, .width = 620});
    form.setObjectName(u"appointmentSettingsForm"_s);
    while (const auto values = form.run()) {
        try {
            dao::save_appointment_settings(values->text(u"open"_s), values->text(u"close"_s),
                                           values->text(u"template"_s));
            return true;
        } catch (const dao::Refusal& refusal) {
            // Nothing is returned here, so the loop continues with the form until a save succeeds
            // or the user cancels.
            msg::warning(&form, u"无法保存"_s, refusal.message());
        }
    }
    return false;
}

// ---- CallListDialog ----

CallListDialog::CallListDialog(QWidget* parent)
    : QDialog(parent) {
    setObjectName(u"callListDialog"_s);
    setWindowTitle(u"明日提醒名单"_s);
    setWindowModality(Qt::ApplicationModal);
    resize(980, 560);
    auto* col = new QVBoxLayout(this);
    // The template is edited with "预约设置" on the appointment page, beside the hours.
    QLabel* note = theme::plain_label(
        this,
        u"明日（%1）的预约，提醒文本按「预约日程」页「预约设置」中的模板生成"_s.arg(
            QDate::fromString(db::today(), u"yyyy-MM-dd"_s).addDays(1).toString(u"yyyy-MM-dd"_s)),
        u"text_muted"_s, 9);
    note->setObjectName(u"callListNote"_s);
    col->addWidget(note);
    // The last two columns read the values reload() computes, so rows must pass through it before
    // they reach the table.
    m_table = new widgets::DataTable(this,
                                     {{u"start_at"_s, u"预约时间"_s, 128, "center"},
                                      {u"patient_name"_s, u"患者"_s, 80},
                                      {u"patient_phone"_s, u"联系电话"_s, 110, "center"},
                                      {u"project_name"_s, u"项目"_s, 100},
                                      {u"doctor"_s, u"医生"_s, 70, "center"},
                                      {REMINDED_KEY, u"提醒"_s, 64, "center"},
                                      {TEXT_KEY, u"提醒文本"_s, 420}},
                                     {.height = 14});
    m_table->setObjectName(u"callListTable"_s);
    col->addWidget(m_table, 1);
    // Both ways out mark the rows reminded, so both need the right to manage bookings.
    auto* row =
        tool_row(this, {{u"copyButton"_s, u"复制提醒文本"_s, theme::BTN_COMPACT_PRIMARY,
                         [this] { copy_all(); }, dao::APPOINTMENT_MANAGE, u"复制提醒文本"_s},
                        {u"excelButton"_s, u"📄 Excel"_s, theme::BTN_COMPACT,
                         [this] { export_excel(); }, dao::APPOINTMENT_MANAGE},
                        {u"closeButton"_s, u"关闭"_s, theme::BTN_COMPACT, [this] { accept(); }}});
    // The buttons keep their size: the actions on the left, "关闭" at the right end.
    row->insertStretch(row->count() - 1, 1);
    col->addLayout(row);
    // Needs m_table, so it can run only after the table has been created.
    reload();
}

CallListDialog::~CallListDialog() = default;

// Reads the template anew on each call and renders the text for each row, so a changed template
// shows up with the next reload. A row counts as reminded as soon as its reminded_at is not null.
void CallListDialog::reload() {
    const QString tpl = dao::reminder_template();
    db::Rows rows = dao::call_list();
    for (db::Row& r : rows) {
        r.set(TEXT_KEY, dao::reminder_text(tpl, r));
        r.set(REMINDED_KEY, r.is_null(u"reminded_at"_s) ? u"未提醒"_s : u"已提醒"_s);
    }
    m_table->set_data(std::move(rows));
}

// Takes the ids from the table and not from a new query, so a booking made since the last load is
// not marked although nobody has seen its text. Rows already marked are passed along too. The
// reload then brings the new state into the reminder column.
void CallListDialog::mark_all() {
    QList<qint64> ids;
    for (const db::Row& r : m_table->current_rows())
        ids.append(r.integer(u"id"_s));
    if (!ids.isEmpty())
        dao::mark_reminded(ids);
    reload();
}

void CallListDialog::copy_all() {
    if (!require_permission(this, dao::APPOINTMENT_MANAGE, u"复制提醒文本"_s))
        return;
    // One block per booking: name and phone on the first line, the reminder text below. The blocks
    // are built before mark_all() reloads the table, so the count in the closing message is that
    // of the texts copied.
    QStringList blocks;
    for (const db::Row& r : m_table->current_rows())
        blocks.append(u"%1 %2\n%3"_s.arg(r.text(u"patient_name"_s), r.text(u"patient_phone"_s),
                                         r.text(TEXT_KEY)));
    if (blocks.isEmpty()) {
        msg::info(this, u"提示"_s, u"明日没有待提醒的预约"_s);
        return;
    }
    // The text goes to the clipboard before the rows are marked, so no booking is marked ahead of
    // its text being handed over. An empty line separates the blocks.
    QApplication::clipboard()->setText(blocks.join(u"\n\n"_s));
    mark_all();
    msg::info(this, u"已复制"_s, u"已复制 %1 条提醒文本，并标记为「已提醒」"_s.arg(blocks.size()));
}

// Returns the path of the written file, or an empty string when permission is missing, the list is
// empty or no file came out.
QString CallListDialog::export_excel() {
    if (!require_permission(this, dao::APPOINTMENT_MANAGE, u"导出明日提醒名单"_s))
        return {};
    // This one copy of the rows feeds the sheet and the count in the audit entry, so the two
    // agree.
    const db::Rows rows = m_table->current_rows();
    if (rows.isEmpty()) {
        msg::info(this, u"提示"_s, u"明日没有待提醒的预约"_s);
        return {};
    }
    const QString path = run_export(
        this,
        [&] {
            exporter::Table cells;
            // The six cells follow the order of the headings and widths passed below; a new column
            // has to be added in all three. The reminder state is shown in the table but not
            // exported.
            for (const db::Row& r : rows)
                cells.append({r.text(u"start_at"_s), r.text(u"patient_name"_s),
                              r.text(u"patient_phone"_s), r.text(u"project_name"_s),
                              r.text(u"doctor"_s), r.text(TEXT_KEY)});
            return exporter::export_xlsx(
                exporter::export_filename(u"明日提醒名单"_s, u"xlsx"_s),
                {u"预约时间"_s, u"患者"_s, u"联系电话"_s, u"项目"_s, u"医生"_s, u"提醒文本"_s},
                cells,
                {.sheet_name = u"明日提醒名单"_s,
                 .widths = {18, 10, 14, 14, 10, 70},
                 .title = u"明日提醒名单"_s});
        },
        [&] {
            // Records the export with the number of rows, as the sheet contains patients' names
            // and phone numbers.
            audit_view({.action = u"导出报表"_s,
                        .module = dao::APPOINTMENT_MODULE,
                        .target = u"Excel"_s,
                        .detail = u"明日提醒名单 %1 条"_s.arg(rows.size())});
        });
    // Rows are marked only when a file exists. Marking is guarded separately and its result is not
    // used, so the path is still returned if marking fails after the export has succeeded.
    if (!path.isEmpty())
        guarded(this, u"标记已提醒"_s, [this] { mark_all(); });
    return path;
}

} // namespace ui
