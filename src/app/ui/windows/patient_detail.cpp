/*
 * Shows one patient's record in a tool window: fixed header, action and jump bars over a scrolling
 * column of eight sections. The constructor builds the widgets once and files them under string
 * keys in maps; load() then reads the patient, lists and balance and fills them through those
 * keys. refresh() repeats the load after a change and passes the news to the openers, or closes
 * the window when the patient is gone. The free functions at the top hold the texts, sizes and
 * scroll arithmetic. Those at the end find, reuse or register windows, so that one patient is
 * shown in one window.
 */
#include "ui/windows/patient_detail.h"

#include "auth.h"
#include "dao/appointments.h"
#include "dao/balance.h"
#include "dao/consents.h"
#include "dao/followups.h"
#include "dao/media.h"
#include "dao/patients.h"
#include "dao/treatments.h"
#include "format.h"
#include "ui/kit/base.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/layout.h"
#include "ui/kit/window_registry.h"
#include "ui/windows/detail_views.h"
#include "ui/windows/followup_dialog.h"
#include "ui/windows/ledger_correction_dialog.h"
#include "ui/windows/media_dialog.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

namespace ui {

using namespace Qt::Literals::StringLiterals;
using widgets::Column;
using widgets::DataTable;

namespace {

// The 8 in this text is MAX_TABLE_ROWS written out by hand. Change the two together, or the hint
// names a row count other than the one at which the tables stop growing.
const QString OVERFLOW_NOTE = u"\u3000（超出 8 行的部分可在表内滚动）"_s;
const QString PATIENT_GONE = u"该患者档案已被删除，窗口将关闭。"_s;
constexpr int MAX_TABLE_ROWS = 8;
// Pixels left free above a section when the jump bar scrolls to it, so its top border does not
// stick to the edge of the view.
constexpr int JUMP_MARGIN = 8;

// A bordered panel in a given colour (the figure boxes, the information panels).
QFrame* panel(QWidget* parent, const QString& name, const QString& bg) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    // The selector needs the object name set above. QLabel derives from QFrame, so a plain
    // "QFrame" rule would also draw a border and background around every label inside the panel.
    frame->setStyleSheet(u"QFrame#%1 { background: %2; border: 1px solid %3; }"_s.arg(
        name, theme::hex(bg), theme::hex(u"border"_s)));
    return frame;
}

// The label width of a panel's rows in characters: 9, or as many as its longest label needs
// (nine widths of "0" hold only four or five Chinese characters, and a cut label is unreadable).
int label_width(const QStringList& labels) {
    const QFont font = theme::font(9);
    const QFontMetrics metrics(font);
    int width = 9;
    for (const QString& label : labels) {
        // The 4 pixels keep the text off the edge of its column. The width carries over from label
        // to label and never shrinks, so the result suits the widest one; an empty list gives 9.
        while (theme::chars_wide(width, font) < metrics.horizontalAdvance(label) + 4)
            ++width;
    }
    return width;
}

// The page a widget sits in, or nullptr.
BasePage* page_of(QWidget* widget) {
    // Starts with the widget itself and climbs through parentWidget(), which also leads from a
    // dialog to the widget it was opened over. An opener outside any page, or a null one, gives
    // nullptr.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* page = qobject_cast<BasePage*>(w))
            return page;
    }
    return nullptr;
}

} // namespace

// ---- tables of the layout ----

QString or_dash(const QString& text) {
    return text.isEmpty() ? u"-"_s : text;
}

// Keys and button captions of the jump bar, in display order. Each key must equal the one its
// section passes to build_section(), since jump_to() looks the section up by it and does nothing
// when it finds none. The order should follow the list in build(), which places the sections.
const QList<DetailBlock>& DETAIL_BLOCKS() {
    static const QList<DetailBlock> blocks = {
        {u"info"_s, u"基本信息"_s},        {u"visit"_s, u"就诊记录"_s},
        {u"treat"_s, u"治疗记录"_s},       {u"balance"_s, u"储值与消费"_s},
        {u"media"_s, u"影像资料"_s},       {u"follow"_s, u"随访计划"_s},
        {u"appointment"_s, u"预约记录"_s}, {u"consent"_s, u"知情同意书"_s},
    };
    return blocks;
}

// Fields of the patient row that become badges under the name, in this order; fill_identity()
// leaves out the empty ones, so a patient with none of them gets an empty badge row.
const QStringList& HEADER_TAG_FIELDS() {
    static const QStringList fields = {u"source_channel"_s, u"customer_type"_s, u"budget_level"_s,
                                       u"consume_habit"_s,  u"pay_method"_s,    u"skin_type"_s,
                                       u"skin_issue"_s};
    return fields;
}

// Key and caption of the counters at the right of the header. build_header() creates a label for
// each key and update_figures() fetches them by the same keys without a null check, so a key
// renamed or removed here must change there too.
const QList<std::pair<QString, QString>>& HEADER_FIGURES() {
    static const QList<std::pair<QString, QString>> figures = {
        {u"visit"_s, u"就诊"_s},  {u"treat"_s, u"治疗"_s},   {u"media"_s, u"影像"_s},
        {u"follow"_s, u"随访"_s}, {u"balance"_s, u"余额"_s},
    };
    return figures;
}

QString header_detail_line(const db::Row& patient) {
    QStringList parts;
    const auto add = [&](const QString& text) {
        if (!text.isEmpty())
            parts.append(text);
    };
    add(patient.text(u"gender"_s));
    const QString age = patient.text(u"age"_s).trimmed();
    if (!age.isEmpty() && age != u"0"_s)
        add(u"%1 岁"_s.arg(age));
    add(patient.text(u"phone"_s));
    add(patient.text(u"hometown"_s));
    return parts.join(u"\u3000"_s);
}

QString avatar_text(const QString& name) {
    if (name.isEmpty())
        return u"?"_s;
    // One character, also when it lies outside the basic plane.
    const QList<uint> points = name.toUcs4();
    // toUcs4() has already joined surrogate pairs, so the first element is a whole character,
    // where taking the first QChar could cut one in half. The list is not empty here because the
    // empty name returned above.
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), 1);
}

// Rows a table shows without scrolling: 0 or 1 rows still take the height of 2, 5 take 5, and 20
// take 8, with the rest reached by scrolling inside the table.
int table_visible_rows(int rows) {
    return std::clamp(rows, 2, MAX_TABLE_ROWS);
}

// `unit` carries the measure word as well as the noun, so 3 and "次就诊" read "共 3 次就诊". With 8 rows
// the table is exactly full and the scroll note stays away; it appears from 9.
QString table_hint(int rows, const QString& unit) {
    QString hint = u"共 %1 %2"_s.arg(QString::number(rows), unit);
    if (rows > MAX_TABLE_ROWS)
        hint += OVERFLOW_NOTE;
    return hint;
}

// The ledger's form of table_hint(): the date of the last deduction stands between the count and
// the scroll note, and is dropped when there has been none.
QString ledger_hint(int rows, const QString& last_deduct) {
    QString hint = u"共 %1 笔流水"_s.arg(rows);
    if (!last_deduct.isEmpty())
        hint += u"\u3000最近扣费 %1"_s.arg(last_deduct);
    if (rows > MAX_TABLE_ROWS)
        hint += OVERFLOW_NOTE;
    return hint;
}

// Position of a section as a share of the content height, less the margin. With top 408 and height
// 2000 it is 400 / 2000 = 0.2. The first section's top can be smaller than the margin, which would
// give a negative share, so the result is clamped to 0..1. A height of zero or less, as before the
// first layout, gives 0 instead of a division by zero.
double jump_fraction(int top, int content_height) {
    if (content_height <= 0)
        return 0.0;
    return std::clamp(double(top - JUMP_MARGIN) / double(content_height), 0.0, 1.0);
}

// Label and value pairs for the archive summary, built from the arguments alone without a read of
// its own. The identity and account rows come first, then up to 8 treatments and up to 10 ledger
// entries, taken from the front of the lists in the order the caller supplies. Repeated labels are
// intended: every treatment row has the same one, so the result must stay a list and cannot become
// a map.
QList<std::pair<QString, QString>> summary_rows(const db::Row& patient, const db::Rows& treatments,
                                                const db::Rows& ledger,
                                                const dao::BalanceSummary& account) {
    const auto t = [&](const char* key) { return patient.text(QString::fromLatin1(key)); };
    // Two fields in one cell, with a dash for an empty one, so 女 with no age reads "女 / -".
    // Passing both to a single arg() call keeps a "%2" typed into the first field from being
    // replaced.
    const auto pair = [&](const char* a, const char* b) {
        return u"%1 / %2"_s.arg(or_dash(t(a)), or_dash(t(b)));
    };
    // A patient without a visit count is shown as having 0 visits, not as an empty cell;
    // fill_info() treats the field the same way.
    const QString visits = patient.is_null(u"visit_count"_s) ? u"0"_s : t("visit_count");
    QList<std::pair<QString, QString>> rows = {
        {u"姓名"_s, t("name")},
        {u"档案编号"_s, t("archive_no")},
        {u"性别 / 年龄"_s, pair("gender", "age")},
        {u"手机号"_s, t("phone")},
        {u"身份证号"_s, t("id_card")},
        {u"籍贯"_s, t("hometown")},
        {u"既往病史"_s, t("past_history")},
        {u"过敏史"_s, t("allergy_history")},
        {u"皮肤类型 / 问题"_s, pair("skin_type", "skin_issue")},
        {u"项目需求"_s, t("project_needs")},
        {u"就诊次数"_s, visits},
        {u"累计治疗"_s, u"%1 次"_s.arg(treatments.size())},
        {u"储值余额"_s, format::money(account.balance)},
        {u"累计充值 / 消费"_s,
         u"%1 / %2"_s.arg(format::money(account.recharge), format::money(account.deduct))},
        {u"扣费次数"_s, u"%1 次"_s.arg(account.deduct_count)},
        {u"最近扣费日期"_s, account.last_deduct.isEmpty() ? u"—"_s : account.last_deduct},
    };
    // Index 14 is the slot just after the recharge and deduction sums at index 13. A row added or
    // removed above them must shift this number, or the refund lands somewhere else in the list.
    // Without a refund the row is left out.
    if (account.refund > 0) // after the sums, so the ledger's equation reads in one place
        rows.insert(14, {u"累计退款"_s, format::money(account.refund)});
    // mid() stops at the end of a shorter list, so fewer than 8 treatments need no check.
    for (const db::Row& row : treatments.mid(0, 8))
        rows.append({u"治疗记录"_s,
                     u"%1 %2 %3 %4"_s.arg(row.text(u"treat_date"_s), row.text(u"category"_s),
                                          row.text(u"project_name"_s), row.text(u"operator"_s))});
    // The rows may come with or without the display field "kind_text"; where it is absent the
    // stored "kind" is printed instead, so callers can pass either form of the ledger.
    for (const db::Row& row : ledger.mid(0, 10))
        rows.append(
            {u"储值流水"_s, u"%1 %2 %3（余额 %4）"_s.arg(
                                row.text(u"op_date"_s),
                                row.text(row.contains(u"kind_text"_s) ? u"kind_text"_s : u"kind"_s),
                                format::money(row.value(u"amount"_s)),
                                format::money(row.value(u"balance_after"_s)))});
    return rows;
}

// ---- the window ----

PatientDetailWindow::PatientDetailWindow(QWidget* opener, const db::Row& patient,
                                         std::function<void()> on_change)
    : m_opener(page_of(opener))
    , m_patient_id(patient.integer(u"id"_s))
    , m_patient(patient) {
    // build() must come before load(), because the fill methods use the labels, tables and layouts
    // it creates without checking them. The callback is registered first but does not run during
    // construction: load() itself notifies nobody, only refresh() does.
    setObjectName(u"patientDetail"_s);
    make_tool_window(this, opener ? opener->window() : nullptr);
    resize(1240, 820);
    setMinimumSize(1080, 640);
    theme::paint_background(this, u"bg"_s);
    if (on_change)
        add_change_callback(opener, std::move(on_change));
    build();
    // load() replaces m_patient only after a successful read, so the caller's row is still there
    // for the header. In this case the tables stay empty, the information section has no panels
    // and the figures keep their initial "0" and "—"; the window is not closed here but by the
    // next refresh().
    if (!load()) // gone between the caller's read and this one: show what the caller had
        fill_identity();
}

PatientDetailWindow::~PatientDetailWindow() = default;

// Adds a callback to run after each refresh, tied to the life of `context`: once that object is
// destroyed the callback is skipped. A null context therefore means it will not run at all. Empty
// functions are dropped here, so callers may pass on whatever they were given. Entries are
// appended without looking for an equal one, and run in the order they were added.
void PatientDetailWindow::add_change_callback(QObject* context, std::function<void()> on_change) {
    if (on_change)
        m_callbacks.append({QPointer<QObject>(context), std::move(on_change)});
}

void PatientDetailWindow::closeEvent(QCloseEvent* event) {
    // Set before the window goes, so that a dialog or callback that finishes late and calls
    // refresh() returns at once instead of reloading a closing window.
    m_closing = true;
    QWidget::closeEvent(event);
}

// Used by the registry when the session ends. With the callbacks emptied and the flag set before
// close(), a refresh() still to come does nothing and no opener's callback is run for data the
// user may no longer see.
void PatientDetailWindow::close_silently() {
    m_callbacks.clear();
    m_closing = true;
    close();
}

QPushButton* PatientDetailWindow::button(const QString& name, const QString& text,
                                         const QString& style, std::function<void()> action) {
    return action_button(this, name, text, style, std::move(action));
}

// Turns actions into buttons, in the given order. An action the user lacks permission for gets no
// button at all, not a disabled one, so code that looks a button up by name must expect to find
// nothing.
QList<QPushButton*> PatientDetailWindow::buttons(const QList<Action>& actions) {
    QList<QPushButton*> shown;
    for (const Action& a : actions) {
        // The lambda copies the member pointer out of the action. The list is usually a temporary
        // or a local of the section builder and is gone long before the first click.
        if (allowed(a.permission))
            shown << button(a.name, a.text, a.style, [this, run = a.run] { (this->*run)(); });
    }
    return shown;
}

// Creates all widgets, empty, in one pass. The three bars go straight into the root layout and
// stay put while only m_body scrolls. m_body has to exist before any section is built, because
// build_section() and build_table() use its inner widget as parent.
void PatientDetailWindow::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(build_header());
    root->addWidget(build_action_bar());
    root->addWidget(build_jump_bar());

    m_body = new ScrollableFrame(this, u"bg"_s);
    m_body->setObjectName(u"detailBody"_s);
    m_body->inner_layout()->setContentsMargins(14, 12, 14, 12);
    m_body->inner_layout()->setSpacing(12);
    root->addWidget(m_body, 1);

    // Basic information: rebuilt from the patient row on every load.
    auto* info_holder = new QWidget(m_body->inner());
    // This holder stays for the life of the window. fill_info() replaces the widget inside it on
    // each load, so the section's position and heading are not touched.
    m_info_holder = new QVBoxLayout(info_holder);
    m_info_holder->setContentsMargins(0, 0, 0, 0);
    // A braced list is evaluated from left to right, so the sections are created and placed in the
    // order written.
    for (QWidget* section :
         {build_section(u"info"_s, u"基本信息"_s, {}, info_holder), build_visit_section(),
          build_treat_section(), build_balance_section(), build_media_section(),
          build_follow_section(), build_appointment_section(), build_consent_section()})
        m_body->inner_layout()->addWidget(section);
    m_body->inner_layout()->addStretch(1);
}

// The first text of each column names a field of the rows that load() passes in from
// dao::list_visits(), unchanged. This table has no double-click action.
QWidget* PatientDetailWindow::build_visit_section() {
    return build_section(
        u"visit"_s, u"就诊记录"_s,
        buttons({{Permission::PATIENT_EDIT, u"newVisitButton"_s, u"＋ 新增就诊"_s,
                  theme::BTN_COMPACT_PRIMARY, &PatientDetailWindow::new_visit}}),
        build_table(u"visit"_s, {
                                    {u"visit_date"_s, u"就诊日期"_s, 100, "center"},
                                    {u"visit_type"_s, u"类型"_s, 70, "center"},
                                    {u"department"_s, u"科室"_s, 90, "center"},
                                    {u"doctor"_s, u"接诊医生"_s, 100, "center"},
                                    {u"chief_complaint"_s, u"主诉"_s, 260, "w"},
                                    {u"diagnosis"_s, u"诊断"_s, 200, "w"},
                                    {u"advice"_s, u"医嘱/处置"_s, 300, "w"},
                                }));
}

// View has no permission of its own, so it differs from the editing buttons around it. Its
// double-click counterpart opens the same kind of detail view without a permission check. The
// table is filled from dao::with_payment_texts(), not from the bare treatment list, and load()
// keeps those rows in m_treatments.
QWidget* PatientDetailWindow::build_treat_section() {
    const QList<Action> actions = {
        {Permission::TREATMENT_CREATE, u"treatNewButton"_s, u"＋ 新增治疗"_s,
         theme::BTN_COMPACT_PRIMARY, &PatientDetailWindow::new_treatment},
        {{},
         u"treatViewButton"_s,
         u"查看详情"_s,
         theme::BTN_COMPACT,
         &PatientDetailWindow::view_treatment},
        {Permission::TREATMENT_EDIT, u"treatEditButton"_s, u"编辑"_s, theme::BTN_COMPACT,
         &PatientDetailWindow::edit_treatment},
        {Permission::FOLLOWUP_MANAGE, u"treatFollowButton"_s, u"为该项目生成随访"_s,
         theme::BTN_COMPACT, &PatientDetailWindow::generate_for_treatment},
        {Permission::BALANCE_DEDUCT, u"treatDeductButton"_s, u"储值划扣"_s,
         theme::BTN_COMPACT_PRIMARY, &PatientDetailWindow::deduct_treatment},
        {Permission::TREATMENT_EDIT, u"treatDeleteButton"_s, u"删除"_s, theme::BTN_COMPACT_DANGER,
         &PatientDetailWindow::delete_treatment},
    };
    return build_section(
        u"treat"_s, u"治疗记录"_s, buttons(actions),
        build_table(u"treat"_s,
                    {
                        {u"treat_date"_s, u"治疗日期"_s, 96, "center"},
                        {u"category"_s, u"类别"_s, 86, "center"},
                        {u"project_name"_s, u"项目名称"_s, 130, "w"},
                        {u"device_model"_s, u"仪器型号"_s, 110, "w"},
                        {u"wavelength"_s, u"波长"_s, 80, "center"},
                        {u"energy"_s, u"能量"_s, 90, "center"},
                        {u"body_part"_s, u"部位"_s, 90, "center"},
                        {u"doctor"_s, u"接诊医生"_s, 92, "center"},
                        {u"operator"_s, u"操作医生"_s, 92, "center"},
                        {u"cost_text"_s, u"费用"_s, 86, "e", {}, u"cost"_s},
                        {u"paid_text"_s, u"储值划扣"_s, 104, "center", {}, u"paid_amount"_s},
                        {u"created_by"_s, u"记录人"_s, 80, "center"},
                    },
                    [this](const db::Row& row) {
                        // Goes through fresh_treatment() instead of using the clicked row, which
                        // is as old as the last load. When it returns nothing, no detail view
                        // opens.
                        if (const auto treatment = fresh_treatment(row))
                            show_treatment_detail(this, *treatment, m_patient);
                    }));
}

// The four actions are split over three permissions: recharging, deducting, and correcting, which
// covers both reversal and refund. A user may therefore see any part of this row of buttons. The
// content is a composite widget, not a bare table as in most sections.
QWidget* PatientDetailWindow::build_balance_section() {
    return build_section(
        u"balance"_s, u"储值与消费"_s,
        buttons({{Permission::BALANCE_RECHARGE, u"rechargeButton"_s, u"＋ 储值充值"_s,
                  theme::BTN_COMPACT_PRIMARY, &PatientDetailWindow::recharge},
                 {Permission::BALANCE_DEDUCT, u"deductButton"_s, u"－ 治疗划扣"_s,
                  theme::BTN_COMPACT, &PatientDetailWindow::deduct},
                 {Permission::BALANCE_CORRECT, u"reverseButton"_s, u"冲正所选流水"_s,
                  theme::BTN_COMPACT, &PatientDetailWindow::reverse_ledger_row},
                 {Permission::BALANCE_CORRECT, u"refundButton"_s, u"退款"_s,
                  theme::BTN_COMPACT_DANGER, &PatientDetailWindow::refund}}),
        build_balance_content());
}

// Runs before the first load, so the grid starts with the row the caller passed in; load() later
// calls reload() on this same grid. m_media_grid must be set here, since load() uses it without a
// check.
QWidget* PatientDetailWindow::build_media_section() {
    // The grid's own changes (uploads, deletions) move only the header figures. It gets no
    // host page: it would keep the page as a plain pointer, and this window outlives the page
    // that opened it; its upload dialog belongs to this window instead.
    m_media_grid = new MediaGrid(m_body->inner(), nullptr, m_patient,
                                 tied(this, &PatientDetailWindow::update_figures));
    m_media_grid->setObjectName(u"mediaGrid"_s);
    const QList<QPushButton*> tools =
        buttons({{Permission::MEDIA_VIEW, u"compareButton"_s, u"对比"_s, theme::BTN_COMPACT,
                  &PatientDetailWindow::compare_photos}});
    for (QPushButton* b : tools)
        b->setAccessibleName(b->text());
    return build_section(u"media"_s, u"影像资料"_s, tools, m_media_grid);
}

// All five buttons need the same permission, so the user sees either all of them or none.
QWidget* PatientDetailWindow::build_follow_section() {
    const QList<Action> actions = {
        {Permission::FOLLOWUP_MANAGE, u"followPlanButton"_s, u"＋ 生成随访计划"_s,
         theme::BTN_COMPACT_PRIMARY, &PatientDetailWindow::generate_plan},
        {Permission::FOLLOWUP_MANAGE, u"followNewButton"_s, u"新增单条"_s, theme::BTN_COMPACT,
         &PatientDetailWindow::new_task},
        {Permission::FOLLOWUP_MANAGE, u"followDoneButton"_s, u"标记完成"_s, theme::BTN_COMPACT,
         &PatientDetailWindow::complete_task},
        {Permission::FOLLOWUP_MANAGE, u"followLostButton"_s, u"标记失联"_s, theme::BTN_COMPACT,
         &PatientDetailWindow::mark_task_lost},
        {Permission::FOLLOWUP_MANAGE, u"followDeleteButton"_s, u"删除"_s, theme::BTN_COMPACT_DANGER,
         &PatientDetailWindow::delete_task},
    };
    return build_section(u"follow"_s, u"随访计划"_s, buttons(actions),
                         build_table(u"follow"_s,
                                     {
                                         {u"plan_date"_s, u"计划日期"_s, 100, "center"},
                                         {u"node_name"_s, u"随访节点"_s, 96, "center"},
                                         {u"project_name"_s, u"关联项目"_s, 130, "w"},
                                         {u"method"_s, u"方式"_s, 70, "center"},
                                         {u"status"_s, u"状态"_s, 78, "center"},
                                         {u"result"_s, u"随访结果"_s, 260, "w"},
                                         {u"completed_by"_s, u"执行人"_s, 88, "center"},
                                     },
                                     [this](const db::Row& row) {
                                         // The table is shown to users without this permission as
                                         // well, and a double-click does not pass through the
                                         // filter in buttons(). The permission is therefore asked
                                         // for here, before the task is looked up.
                                         if (!require(Permission::FOLLOWUP_MANAGE, u"完成随访"_s))
                                             return;
                                         // A task that fresh_task() no longer returns opens no
                                         // dialog. Otherwise refresh() is handed over as the
                                         // follow-up to completion, so the table, its hint and the
                                         // header figures are reloaded together.
                                         if (const auto task = fresh_task(row))
                                             complete_followup(
                                                 this, *task,
                                                 tied(this, &PatientDetailWindow::refresh));
                                     }));
}

// The key "appointment" is shared by the section, its table and its hint, and load() fills them
// through it. Booking is also offered in the action bar and runs the same method from both places.
QWidget* PatientDetailWindow::build_appointment_section() {
    return build_section(
        u"appointment"_s, u"预约记录"_s,
        buttons({{dao::APPOINTMENT_MANAGE, u"appointmentNewButton"_s, u"＋ 预约"_s,
                  theme::BTN_COMPACT_PRIMARY, &PatientDetailWindow::book_appointment}}),
        build_table(u"appointment"_s, {
                                          {u"start_at"_s, u"预约时间"_s, 128, "center"},
                                          {u"duration"_s, u"时长"_s, 52, "center"},
                                          {u"project_name"_s, u"项目"_s, 130, "w"},
                                          {u"doctor"_s, u"医生"_s, 88, "center"},
                                          {u"room"_s, u"诊室 / 设备"_s, 88, "center"},
                                          {u"status"_s, u"状态"_s, 70, "center"},
                                          {u"note"_s, u"备注"_s, 220, "w"},
                                      }));
}

// Signing and deleting need the consent permission, while viewing has none, and a double-click
// likewise shows the consent directly.
QWidget* PatientDetailWindow::build_consent_section() {
    const QList<Action> actions = {
        {Permission::CONSENT_MANAGE, u"consentSignButton"_s, u"＋ 签署同意书"_s,
         theme::BTN_COMPACT_PRIMARY, &PatientDetailWindow::sign_consent},
        {{},
         u"consentViewButton"_s,
         u"查看 / 打印"_s,
         theme::BTN_COMPACT,
         &PatientDetailWindow::view_consent},
        {Permission::CONSENT_MANAGE, u"consentDeleteButton"_s, u"删除"_s, theme::BTN_COMPACT_DANGER,
         &PatientDetailWindow::delete_consent},
    };
    return build_section(u"consent"_s, u"知情同意书"_s, buttons(actions),
                         build_table(u"consent"_s,
                                     {
                                         {u"signed_date"_s, u"签署日期"_s, 100, "center"},
                                         {u"template_name"_s, u"同意书类型"_s, 220, "w"},
                                         {u"project_name"_s, u"项目"_s, 140, "w"},
                                         {u"operator"_s, u"经办人"_s, 100, "center"},
                                         {u"created_at"_s, u"留存时间"_s, 150, "center"},
                                     },
                                     [this](const db::Row& row) { show_consent(row); }));
}

// Lays out the avatar, the name block and the counters from left to right. The labels are created
// empty or with placeholders; fill_identity() and update_figures() write the real texts, so a new
// label here needs its line in one of them.
QWidget* PatientDetailWindow::build_header() {
    auto* header = new QFrame(this);
    header->setObjectName(u"detailHeader"_s);
    theme::paint_background(header, u"sidebar"_s);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 14, 20, 14);
    row->setSpacing(14);

    m_avatar = theme::plain_label(header, u"?"_s, theme::ON_DARK, 20, true);
    m_avatar->setObjectName(u"avatar"_s);
    m_avatar->setAlignment(Qt::AlignCenter);
    m_avatar->setStyleSheet(
        u"QLabel { color: %1; background: %2; }"_s.arg(theme::ON_DARK, theme::hex(u"primary"_s)));
    // The side is two character widths of the avatar's own font but at least 48 pixels, so the
    // square grows with a larger font instead of cutting the character.
    const int side = std::max(theme::chars_wide(2, m_avatar->font()), 48);
    m_avatar->setFixedSize(side, side);
    row->addWidget(m_avatar, 0, Qt::AlignTop);

    auto* who = new QVBoxLayout;
    who->setSpacing(4);
    auto* name_row = new QHBoxLayout;
    name_row->setSpacing(0);
    m_name = theme::plain_label(header, {}, theme::ON_DARK, 16, true);
    m_name->setObjectName(u"nameLabel"_s);
    m_archive = theme::plain_label(header, {}, theme::HEADER_ROLE, 10);
    m_archive->setObjectName(u"archiveLabel"_s);
    name_row->addWidget(m_name, 0, Qt::AlignBottom);
    name_row->addWidget(m_archive, 0, Qt::AlignBottom);
    name_row->addStretch(1);
    who->addLayout(name_row);
    m_detail = theme::plain_label(header, {}, theme::HEADER_DETAIL, 9);
    m_detail->setObjectName(u"detailLine"_s);
    who->addWidget(m_detail);
    m_badges = new QWidget(header);
    m_badges->setObjectName(u"badgeRow"_s);
    m_badge_layout = new QHBoxLayout(m_badges);
    m_badge_layout->setContentsMargins(0, 2, 0, 0);
    m_badge_layout->setSpacing(6);
    // This stretch keeps the badges to the left and must remain the last item: fill_identity()
    // clears the row down to a single item and counts on that one being the stretch.
    m_badge_layout->addStretch(1);
    who->addWidget(m_badges);
    row->addLayout(who, 1);

    // The balance is told apart by its colour. The labels are stored under the same keys, and
    // update_figures() finds them there.
    for (const auto& [key, caption] : HEADER_FIGURES()) {
        auto* cell = new QVBoxLayout;
        cell->setSpacing(2);
        QLabel* value = theme::plain_label(
            header, u"0"_s, key == u"balance"_s ? theme::HEADER_HIGHLIGHT : theme::ON_DARK, 15,
            true);
        value->setObjectName(u"figure_"_s + key);
        value->setAlignment(Qt::AlignCenter);
        QLabel* label = theme::plain_label(header, caption, theme::HEADER_ROLE, 8);
        label->setAlignment(Qt::AlignCenter);
        cell->addWidget(value);
        cell->addWidget(label);
        row->addSpacing(10);
        row->addLayout(cell);
        m_figures.insert(key, value);
    }
    return header;
}

// The shortcuts for the most common actions, reachable from any scroll position. Several run the
// same methods as the section buttons but carry other object names, so that both can be found
// separately.
QWidget* PatientDetailWindow::build_action_bar() {
    auto* bar = new QFrame(this);
    bar->setObjectName(u"actionBar"_s);
    theme::paint_background(bar, u"card"_s);
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);
    const QList<Action> actions = {
        {Permission::PATIENT_EDIT, u"editArchiveButton"_s, u"编辑档案"_s, theme::BTN_COMPACT,
         &PatientDetailWindow::edit_archive},
        {Permission::TREATMENT_CREATE, u"newTreatmentButton"_s, u"＋ 新增治疗"_s,
         theme::BTN_COMPACT_PRIMARY, &PatientDetailWindow::new_treatment},
        {Permission::FOLLOWUP_MANAGE, u"planButton"_s, u"生成随访计划"_s, theme::BTN_COMPACT,
         &PatientDetailWindow::generate_plan},
        {Permission::APPOINTMENT_MANAGE, u"bookButton"_s, u"预约"_s, theme::BTN_COMPACT,
         &PatientDetailWindow::book_appointment},
        {Permission::CONSENT_MANAGE, u"signConsentButton"_s, u"签署同意书"_s, theme::BTN_COMPACT,
         &PatientDetailWindow::sign_consent},
    };
    for (QPushButton* b : buttons(actions))
        row->addWidget(b);
    // The summary buttons are made directly instead of through the action list, because they have
    // no permission and pass their own failure wording as the last argument.
    row->addWidget(action_button(
        this, u"summaryButton"_s, u"打印档案摘要"_s, theme::BTN_COMPACT,
        [this] { print_summary(); }, u"导出失败"_s));
    row->addWidget(action_button(
        this, u"summaryPrintButton"_s, u"打印"_s, theme::BTN_COMPACT,
        [this] { print_summary_on_paper(); }, u"打印失败"_s));
    row->addStretch(1);
    row->addWidget(button(u"closeButton"_s, u"关闭"_s, theme::BTN_COMPACT, [this] { close(); }));
    column->addLayout(row);
    column->addWidget(hline(bar, u"border"_s));
    return bar;
}

// One button for each entry of DETAIL_BLOCKS(), followed by the line of totals at the right, which
// stays empty until update_figures() first runs.
QWidget* PatientDetailWindow::build_jump_bar() {
    auto* bar = new QFrame(this);
    bar->setObjectName(u"jumpBar"_s);
    theme::paint_background(bar, u"bg"_s);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(6);
    row->addWidget(theme::plain_label(bar, u"快速定位："_s, u"text_muted"_s, 8));
    for (const DetailBlock& block : DETAIL_BLOCKS()) {
        const QString key = block.key;
        row->addWidget(action_button(this, u"jump_"_s + key, block.title, theme::BTN_COMPACT,
                                     [this, key] { jump_to(key); }));
    }
    row->addStretch(1);
    m_count_line = theme::plain_label(bar, {}, u"text_light"_s, 8);
    m_count_line->setObjectName(u"countLine"_s);
    row->addWidget(m_count_line);
    return bar;
}

// Wraps `content` in a card with a heading, a hint label and the section's buttons. The card takes
// over both the buttons and the content, whatever parent they were created with. The card and the
// hint are filed under `key`, where jump_to() and the fill methods look for them, so a key used
// twice would replace the earlier entry.
QWidget* PatientDetailWindow::build_section(const QString& key, const QString& title,
                                            const QList<QPushButton*>& buttons, QWidget* content) {
    auto* card = new Card(m_body->inner());
    card->setObjectName(u"section_"_s + key);
    auto* box = new QVBoxLayout;
    box->setContentsMargins(14, 10, 14, 12);
    box->setSpacing(8);
    card->body()->addLayout(box);

    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    auto* bar = new QFrame(card);
    bar->setObjectName(u"sectionBar"_s);
    bar->setFixedSize(3, 16);
    theme::paint_background(bar, u"accent"_s);
    head->addWidget(bar, 0, Qt::AlignVCenter);
    QLabel* heading = theme::plain_label(card, u" "_s + title, u"text"_s, 11, true);
    heading->setObjectName(u"sectionHeading"_s);
    head->addWidget(heading, 0, Qt::AlignVCenter);
    QLabel* hint_label = theme::plain_label(card, {}, u"text_muted"_s, 8);
    hint_label->setObjectName(u"hint_"_s + key);
    head->addWidget(hint_label, 0, Qt::AlignVCenter);
    head->addStretch(1);
    for (QPushButton* b : buttons) {
        b->setParent(card);
        head->addWidget(b);
    }
    box->addLayout(head);
    content->setParent(card);
    box->addWidget(content);
    // Its tables are read out under the section's heading.
    auto tables = content->findChildren<DataTable*>();
    if (auto* own = qobject_cast<DataTable*>(content))
        tables.prepend(own);
    for (DataTable* table : tables)
        if (table->name().isEmpty())
            table->set_name(title);

    m_sections.insert(key, card);
    m_hints.insert(key, hint_label);
    return card;
}

// Creates an empty table and files it under `key` for fill_table(). The vertical size policy is
// fixed, so the height follows the number of visible rows set on each load and the section does
// not stretch. It starts at 2 rows, the least table_visible_rows() gives.
DataTable* PatientDetailWindow::build_table(const QString& key, const QList<Column>& columns,
                                            std::function<void(const db::Row&)> on_double) {
    widgets::TableOptions options;
    options.height = 2;
    options.on_double = std::move(on_double);
    auto* table = new DataTable(m_body->inner(), columns, options);
    table->setObjectName(key + u"Table"_s);
    table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_tables.insert(key, table);
    return table;
}

// A strip of account figures above the ledger table. fill_balance() fetches the value labels by
// these same keys without a check, so keys must be changed in both methods. Until it has run, the
// boxes show a dash.
QWidget* PatientDetailWindow::build_balance_content() {
    auto* content = new QWidget(m_body->inner());
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* strip = new QHBoxLayout;
    strip->setSpacing(10);
    const QList<std::pair<QString, QString>> figures = {
        {u"balance"_s, u"当前余额"_s},         {u"recharge"_s, u"累计充值"_s},
        {u"deduct"_s, u"累计消费"_s},          {u"deduct_count"_s, u"扣费次数"_s},
        {u"last_deduct"_s, u"最近扣费日期"_s}, {u"refund"_s, u"累计退款"_s},
    };
    for (const auto& [key, caption] : figures) {
        QFrame* box = panel(content, u"balanceBox_"_s + key, theme::FIGURE_BG);
        auto* inside = new QVBoxLayout(box);
        inside->setContentsMargins(12, 8, 12, 8);
        inside->setSpacing(2);
        inside->addWidget(theme::plain_label(box, caption, u"text_muted"_s, 8));
        QLabel* value =
            theme::plain_label(box, u"—"_s, key == u"balance"_s ? u"money"_s : u"text"_s, 13, true);
        value->setObjectName(u"balanceValue_"_s + key);
        inside->addWidget(value);
        strip->addWidget(box, 1);
        m_balance_figures.insert(key, value);
    }
    column->addLayout(strip);
    DataTable* ledger = build_table(
        u"balance"_s, {
                          {u"op_date"_s, u"日期"_s, 96, "center"},
                          {u"kind_text"_s, u"类型"_s, 100, "center"},
                          {u"amount"_s, u"金额"_s, 100, "e", widgets::money_cell},
                          {u"balance_after"_s, u"操作后余额"_s, 108, "e", widgets::money_cell},
                          {u"project_name"_s, u"关联项目"_s, 132, "w"},
                          {u"method"_s, u"收款渠道"_s, 96, "center"},
                          {u"note_text"_s, u"备注"_s, 200, "w"},
                          {u"operator"_s, u"操作人"_s, 88, "center"},
                      });
    // build_table() made the table a child of the scrolling body. It is moved under `content` so
    // that build_section() finds it there and gives it the section's name.
    ledger->setParent(content);
    column->addWidget(ledger);
    return content;
}

// ---- loading ----

bool PatientDetailWindow::load() {
    const std::optional<db::Row> patient = dao::get_patient(m_patient_id);
    if (!patient)
        return false;
    m_patient = *patient;
    fill_identity();
    fill_info();

    fill_table(u"visit"_s, dao::list_visits(m_patient_id), u"次就诊"_s);
    // The treatments, follow-ups and consents are kept in members as well as shown.
    // update_figures() counts the first two, so it has to run after these assignments.
    m_treatments = dao::with_payment_texts(dao::list_treatments({.patient_id = m_patient_id}));
    fill_table(u"treat"_s, m_treatments, u"次治疗"_s);
    m_followups = dao::list_followups({.patient_id = m_patient_id});
    fill_table(u"follow"_s, m_followups, u"项随访"_s);
    fill_table(u"appointment"_s, dao::patient_appointments(m_patient_id), u"次预约"_s);
    m_consents = dao::list_consents(m_patient_id);
    fill_table(u"consent"_s, m_consents, u"份同意书"_s);
    fill_balance();
    m_media_grid->reload();
    update_figures();
    return true;
}

// Writes the title and header from m_patient alone, without a database read. The constructor
// relies on that when the patient could not be loaded.
void PatientDetailWindow::fill_identity() {
    const QString name = m_patient.text(u"name"_s);
    const QString archive_no = m_patient.text(u"archive_no"_s);
    // Both values go into one arg() call, so a "%2" inside a name is left as it is and not taken
    // for the archive number's place.
    setWindowTitle(u"患者档案 - %1（%2）"_s.arg(name, archive_no));
    m_avatar->setText(avatar_text(name));
    m_name->setText(name);
    m_archive->setText(u"  "_s + archive_no);
    m_detail->setText(header_detail_line(m_patient));
    // Removes the old badges but leaves the last item, the stretch from build_header(). takeAt()
    // only detaches an item from the layout, so the widget and the item are both deleted here.
    // Without this, each refresh would add a second set of badges.
    while (m_badge_layout->count() > 1) {
        QLayoutItem* item = m_badge_layout->takeAt(0);
        delete item->widget();
        delete item;
    }
    // Counts the badges inserted, not the fields looked at, so skipped empty fields leave no gap
    // and the stretch stays at the end.
    int at = 0;
    for (const QString& field : HEADER_TAG_FIELDS()) {
        const QString value = m_patient.text(field);
        if (value.isEmpty())
            continue;
        QLabel* tag = badge(m_badges, value, theme::HEADER_TAG, u"sidebar_hover"_s);
        tag->setObjectName(u"tag_"_s + field);
        m_badge_layout->insertWidget(at++, tag);
    }
}

// Builds the information panels anew from m_patient and swaps them for the previous ones.
void PatientDetailWindow::fill_info() {
    if (m_info) {
        // deleteLater() waits for the event loop, so the old widget still exists while the new one
        // is added. Hiding it takes it out of the layout at once; otherwise both would show for a
        // moment, one under the other.
        m_info->hide();
        m_info->deleteLater();
    }
    m_info = new QWidget(m_info_holder->parentWidget());
    m_info->setObjectName(u"infoContent"_s);
    auto* column = new QVBoxLayout(m_info);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const QString& bg = theme::PANEL_BG;
    const auto make_panel = [&](const QString& name, const QString& title,
                                const QList<std::pair<QString, QString>>& rows) {
        QFrame* frame = panel(m_info, name, bg);
        auto* inside = new QVBoxLayout(frame);
        inside->setContentsMargins(12, 4, 12, 10);
        inside->setSpacing(0);
        section_title(frame, title, bg);
        QStringList labels;
        for (const auto& row : rows)
            labels << row.first;
        // Measured over all labels of this panel, so its values line up in one column; another
        // panel may come out with a different width.
        const int label_w = label_width(labels);
        for (const auto& [label, value] : rows)
            kv_row(frame, label, value, label_w, bg);
        // Takes up the spare height at the bottom, which keeps the rows at the top when the
        // neighbouring panel is taller.
        inside->addStretch(1);
        return frame;
    };
    // Turns pairs of label and field name into pairs of label and value. The values are passed on
    // as they are, without the dash that the management panel below puts in for empty fields.
    const auto rows_of = [this](const QList<std::pair<QString, QString>>& spec) {
        QList<std::pair<QString, QString>> rows;
        for (const auto& [label, key] : spec)
            rows.append({label, m_patient.text(key)});
        return rows;
    };
    auto* pair = new QHBoxLayout;
    pair->setSpacing(10);
    pair->addWidget(make_panel(u"basicPanel"_s, u"基础信息"_s,
                               rows_of({
                                   {u"姓名"_s, u"name"_s},
                                   {u"性别"_s, u"gender"_s},
                                   {u"出生日期"_s, u"birth_date"_s},
                                   {u"年龄"_s, u"age"_s},
                                   {u"身份证号"_s, u"id_card"_s},
                                   {u"手机号"_s, u"phone"_s},
                                   {u"籍贯"_s, u"hometown"_s},
                                   {u"联系地址"_s, u"address"_s},
                                   {u"紧急联系人"_s, u"emergency_contact"_s},
                                   {u"紧急联系电话"_s, u"emergency_phone"_s},
                               })),
                    1);
    pair->addWidget(make_panel(u"medicalPanel"_s, u"医疗与标签"_s,
                               rows_of({
                                   {u"既往病史"_s, u"past_history"_s},
                                   {u"过敏史"_s, u"allergy_history"_s},
                                   {u"皮肤类型"_s, u"skin_type"_s},
                                   {u"皮肤问题"_s, u"skin_issue"_s},
                                   {u"项目需求"_s, u"project_needs"_s},
                                   {u"来源渠道"_s, u"source_channel"_s},
                                   {u"客户类型"_s, u"customer_type"_s},
                                   {u"消费潜力"_s, u"budget_level"_s},
                                   {u"消费习惯"_s, u"consume_habit"_s},
                                   {u"支付方式"_s, u"pay_method"_s},
                               })),
                    1);
    column->addLayout(pair);
    const auto t = [this](const char* key) {
        return or_dash(m_patient.text(QString::fromLatin1(key)));
    };
    const QString visits =
        m_patient.is_null(u"visit_count"_s) ? u"0"_s : m_patient.text(u"visit_count"_s);
    column->addWidget(make_panel(
        u"managePanel"_s, u"档案管理信息"_s,
        {
            {u"后台补充"_s, m_patient.text(u"remark"_s)},
            {u"建档时间"_s, u"%1\u3000建档人：%2"_s.arg(t("created_at"), t("created_by"))},
            {u"最近修改"_s, u"%1\u3000修改人：%2"_s.arg(t("updated_at"), t("updated_by"))},
            {u"就诊统计"_s, u"首次就诊 %1\u3000最近就诊 %2\u3000累计就诊 %3 次"_s.arg(
                                t("first_visit"), t("last_visit"), visits)},
        }));
    m_info_holder->addWidget(m_info);
}

// The shared ending for the plain tables: rows, height and hint are set from the same list and
// cannot disagree. With 12 visits the table is 8 rows high and the hint reads "共 12 次就诊" plus the
// scroll note. `key` must have been used in both build_table() and build_section(), as neither
// lookup is checked for null.
void PatientDetailWindow::fill_table(const QString& key, const db::Rows& rows,
                                     const QString& unit) {
    DataTable* table = m_tables.value(key);
    table->set_data(rows);
    table->set_visible_rows(table_visible_rows(int(rows.size())));
    m_hints.value(key)->setText(table_hint(int(rows.size()), unit));
}

// The balance section's counterpart to fill_table(), needed because its hint also names the last
// deduction. m_account is read before the ledger, since the hint at the end takes the date from
// it. The rows go through with_ledger_texts() first and are kept in that form in m_ledger.
void PatientDetailWindow::fill_balance() {
    m_account = dao::balance_summary(m_patient_id);
    m_balance_figures.value(u"balance"_s)->setText(format::money(m_account.balance));
    m_balance_figures.value(u"recharge"_s)->setText(format::money(m_account.recharge));
    m_balance_figures.value(u"deduct"_s)->setText(format::money(m_account.deduct));
    m_balance_figures.value(u"deduct_count"_s)->setText(u"%1 次"_s.arg(m_account.deduct_count));
    m_balance_figures.value(u"last_deduct"_s)
        ->setText(m_account.last_deduct.isEmpty() ? u"—"_s : m_account.last_deduct);
    m_balance_figures.value(u"refund"_s)->setText(format::money(m_account.refund));
    m_ledger = with_ledger_texts(dao::list_balance_logs({.patient_id = m_patient_id}));
    DataTable* table = m_tables.value(u"balance"_s);
    table->set_data(m_ledger);
    table->set_visible_rows(table_visible_rows(int(m_ledger.size())));
    m_hints.value(u"balance"_s)->setText(ledger_hint(int(m_ledger.size()), m_account.last_deduct));
}

// Updates the header counters and the totals line. It also runs alone when the media grid reports
// a change, so it reads the media count and the balance from the database itself. The visit,
// treatment and follow-up counts come from the members of the last load and are only as recent as
// that.
void PatientDetailWindow::update_figures() {
    const qint64 visits = m_patient.integer(u"visit_count"_s);
    const double balance = dao::patient_balance(m_patient_id);
    const qint64 media = dao::count_media(m_patient_id);
    m_figures.value(u"visit"_s)->setText(QString::number(visits));
    m_figures.value(u"treat"_s)->setText(QString::number(m_treatments.size()));
    m_figures.value(u"media"_s)->setText(QString::number(media));
    m_figures.value(u"follow"_s)->setText(QString::number(m_followups.size()));
    m_figures.value(u"balance"_s)->setText(format::money(balance, 0));
    m_count_line->setText(u"累计：%1 次就诊\u3000%2 次治疗\u3000%3 项随访\u3000余额 %4"_s.arg(
        QString::number(visits), QString::number(m_treatments.size()),
        QString::number(m_followups.size()), format::money(balance)));
}

// The way to bring the window up to date after a change: reload first, then tell the openers, so
// that the window already shows the new state when their callbacks run.
void PatientDetailWindow::refresh() {
    if (m_closing)
        return;
    if (!load()) {
        // Set before the message is shown, because events can still arrive while it is open; a
        // second refresh() then returns at once and the message does not appear twice. The openers
        // are told before close(), so their lists can drop the deleted patient too.
        m_closing = true;
        msg::info(this, u"提示"_s, PATIENT_GONE);
        notify_openers();
        close();
        return;
    }
    notify_openers();
}

void PatientDetailWindow::notify_openers() {
    // A copy: a callback may open or close windows.
    const auto callbacks = m_callbacks;
    for (const auto& [context, callback] : callbacks) {
        // Checked at each turn and not once before the loop: an earlier callback may have
        // destroyed this opener, and the guarded pointer in the copy is then null.
        if (context)
            swallow("the opener keeps its last data; the user can refresh it", callback);
    }
    // Comes after the callbacks and does not depend on them. It is skipped when the window was not
    // opened from within a page.
    if (m_opener)
        m_opener->refresh_reminders();
}

void PatientDetailWindow::jump_to(const QString& key) {
    QWidget* block = m_sections.value(key);
    if (!block)
        return;
    // mapTo() gives the position within the scrolled content, whatever layouts lie between and
    // however far the view is scrolled now.
    const int top = block->mapTo(m_body->inner(), QPoint(0, 0)).y();
    const int height = m_body->inner()->height();
    // The share is multiplied by the height it was divided by, which leads back to pixels: top 408
    // in 2000 gives 0.2 and then 400. Rounding matters because the product can fall a hair below
    // the whole number, which a plain cast would cut to the pixel before.
    m_body->scroll_to(int(std::lround(jump_fraction(top, height) * height)));
}

// ---- selection, permissions, audit ----

PatientDetailWindow* find_patient_detail(qint64 patient_id) {
    return window_registry::find_as<PatientDetailWindow>(window_registry::patient_key(patient_id));
}

QList<PatientDetailWindow*> patient_detail_windows() {
    return window_registry::windows_as<PatientDetailWindow>(window_registry::PATIENTS);
}

// Opens the patient's window, or reuses the one already open. In the second case the new callback
// is added before refresh(), so it runs straight away; with a new window it first runs at the next
// refresh.
PatientDetailWindow* show_patient_detail(QWidget* opener, const db::Row& patient,
                                         const std::function<void()>& on_change) {
    const qint64 id = patient.integer(u"id"_s);
    if (PatientDetailWindow* open = find_patient_detail(id)) {
        open->add_change_callback(opener, on_change);
        window_registry::bring_to_front(open);
        open->refresh();
        // Looked up again instead of returning `open`, because refresh() closes the window when
        // the patient has been deleted in the meantime. The result can therefore be null.
        return find_patient_detail(id);
    }
    // The unique_ptr owns the window until it is registered, so an exception from show() or from
    // the registration destroys it instead of leaving an unregistered window behind.
    auto window = std::make_unique<PatientDetailWindow>(opener, patient, on_change);
    window->show();
    // The window shows the signed-in user's data: it ends with the session.
    window_registry::add(window_registry::patient_key(id), window.get(),
                         [w = QPointer<PatientDetailWindow>(window.get())] {
                             // The registry may call this after the user has closed the window;
                             // the QPointer is null once the window is destroyed, and nothing
                             // happens then.
                             if (w)
                                 w->close_silently();
                         });
    return window.release();
}

bool open_patient_detail(QWidget* parent, const db::Row& patient,
                         const std::function<void()>& on_change) {
    // A newly made window is returned non-null, so false can only come from the reuse path, when
    // the window is no longer found after its refresh.
    return show_patient_detail(parent, patient, on_change) != nullptr;
}

void close_all_detail_windows() {
    window_registry::close_all(window_registry::PATIENTS);
}

} // namespace ui
