/*
 * Shows follow-up tasks in a filtered list coloured by urgency and carries out the actions on
 * them, from generating a plan to exporting. The filter fields and m_level together decide what is
 * listed. query() reads them, then repaints the legend, list, cut-off note and figure cards, and
 * it is also the callback given to the task dialogs, so changes reach the screen by one path.
 * Completing a task or marking it lost re-reads it first through fresh_task(). The exports use the
 * same filter without the list limit and classify each row while reading. build() has to run
 * before query(), which uses the widgets it creates.
 */
#include "ui/pages/page_followup.h"

#include "auth.h"
#include "dao/appointments.h"
#include "dao/dictionary.h"
#include "dao/followups.h"
#include "dao/patients.h"
#include "export/export.h"
#include "format.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/filter_card.h"
#include "ui/kit/widgets/layout.h"
#include "ui/windows/appointment_dialog.h"
#include "ui/windows/followup_dialog.h"
#include "ui/windows/outreach_windows.h"
#include "ui/windows/patient_detail.h"
#include "ui/windows/patient_picker.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>
#include <memory>

namespace ui {

using namespace Qt::Literals::StringLiterals;
using widgets::Column;

namespace {

const QString MODULE = u"随访提醒"_s;
const QString ALL = u"全部"_s;
// Keys of the two values fetch() adds to each row: the level picks the row's colours and the chip
// it belongs to, the flag is the text shown in the first column.
const QString LEVEL_KEY = u"_level"_s;
const QString FLAG_KEY = u"_flag"_s;

// done / total as a percentage with `decimals` places, "0%" without tasks.
QString rate_text(qint64 done, qint64 total, int decimals) {
    if (total <= 0)
        return u"0%"_s;
    // For example, 3 of 8 tasks with one decimal gives "37.5%".
    return format::fixed(100.0 * static_cast<double>(done) / static_cast<double>(total), decimals) +
           u'%';
}

// The first column reads FLAG_KEY, which fetch() fills in, so rows that reach the table by another
// way would show no urgency.
const QList<Column>& list_columns() {
    static const QList<Column> columns = {
        {FLAG_KEY, u"紧急度"_s, 96, "center"},
        {u"plan_date"_s, u"计划日期"_s, 100, "center"},
        {u"patient_name"_s, u"患者"_s, 82, "w"},
        {u"patient_phone"_s, u"联系电话"_s, 110, "center"},
        {u"node_name"_s, u"随访节点"_s, 92, "center"},
        {u"project_name"_s, u"关联项目"_s, 124, "w"},
        {u"method"_s, u"方式"_s, 66, "center"},
        {u"status"_s, u"状态"_s, 76, "center"},
        {u"content"_s, u"宣教内容"_s, 280, "w"},
        {u"result"_s, u"随访结果"_s, 220, "w"},
        {u"completed_by"_s, u"执行人"_s, 82, "center"},
    };
    return columns;
}

} // namespace

// ---- FollowupPage ----

PageMeta FollowupPage::meta() {
    return {u"随访提醒"_s,
            u"按项目节点自动生成随访任务，逾期 / 今日 / 临近分色提醒，逐条闭环留痕"_s,
            Permission::FOLLOWUP_VIEW};
}

FollowupPage::~FollowupPage() = default;

void FollowupPage::build() {
    auto* col = page_column(this, 12);
    col->addLayout(build_figures());
    col->addWidget(build_filter_card());
    col->addLayout(build_legend());
    col->addLayout(build_toolbar());
    // The stretch of 1 gives the list whatever height the parts above leave over.
    col->addWidget(build_list(), 1);
}

// The figure cards, clinic-wide.
QHBoxLayout* FollowupPage::build_figures() {
    auto* figures = new QHBoxLayout;
    figures->setSpacing(12);
    // The captions double as the keys of m_figures. paint_figures() looks the cards up by the same
    // texts, so a caption changed in one place only would yield a null card there.
    const QList<std::pair<QString, QString>> cards = {
        {u"已逾期未随访"_s, theme::FOLLOWUP_LEVEL_FG().value(u"over"_s)},
        {u"今日到期"_s, theme::FOLLOWUP_LEVEL_FG().value(u"today"_s)},
        {u"3 日内到期"_s, theme::FOLLOWUP_LEVEL_FG().value(u"soon"_s)},
        {u"已完成随访"_s, theme::FOLLOWUP_LEVEL_FG().value(u"done"_s)},
        {u"随访完成率"_s, u"primary"_s},
    };
    for (const auto& [caption, color] : cards) {
        auto* card = new StatCard(this, caption, u"0"_s, color);
        m_figures.insert(caption, card);
        figures->addWidget(card, 1);
    }
    return figures;
}

QWidget* FollowupPage::build_filter_card() {
    FilterCard::Options card = FilterCard::slim();
    card.return_runs_query = false;
    card.error_title = u"查询失败"_s;
    auto* filter_card = new FilterCard(
        this, [this] { query(); }, card);
    filter_card->setObjectName(u"filterCard"_s);
    m_status = filter_card->add_combo(u"statusFilter"_s, u"随访状态"_s);
    m_status->addItem(ALL);
    m_status->addItems(dao::get_option_values(u"followup_status"_s));
    // Index 0 is the "全部" entry, so index 1 preselects the first status the dictionary lists;
    // without dictionary values the filter falls back to "全部". reset_filters() repeats this rule
    // and has to change with it.
    m_status->setCurrentIndex(m_status->count() > 1 ? 1 : 0);
    m_date_from = filter_card->add_line(u"dateFromFilter"_s, u"计划日期起"_s);
    m_date_to = filter_card->add_line(u"dateToFilter"_s, u"计划日期止"_s);
    m_keyword = filter_card->add_line(u"keywordFilter"_s, u"关键词（患者 / 项目）"_s);
    filter_card->add_button(u"resetButton"_s, u"重置"_s, theme::BTN_COMPACT,
                            [this] { reset_filters(); });
    filter_card->add_button(u"queryButton"_s, u"查询"_s, theme::BTN_COMPACT_PRIMARY,
                            [this] { query(); });
    filter_card->add_tip(u"提示：默认只显示待随访任务，切换为「全部」可查看历史与失联记录。"_s);
    return filter_card;
}

// The colour legend: a chip per level, each narrowing the list to its level, and the hint.
QHBoxLayout* FollowupPage::build_legend() {
    auto* legend = new QHBoxLayout;
    legend->setSpacing(6);
    legend->addWidget(theme::plain_label(this, u"颜色标识"_s, u"text_muted"_s, 9, true));
    legend->addSpacing(4);
    for (const theme::FollowupLevel& level : theme::FOLLOWUP_LEVELS) {
        auto* chip = new LevelChip(this, level.key, [this](const QString& key) {
            guarded(this, u"查询失败"_s, [this, key] { toggle_level(key); });
        });
        // Chips are kept so that paint_legend() can update the count and the pressed state of each
        // one on every query.
        m_chips.insert(level.key, chip);
        legend->addWidget(chip);
    }
    legend->addSpacing(6);
    // Starts empty because the text depends on m_level; paint_legend() fills it in.
    m_hint = theme::plain_label(this, {}, u"text_light"_s, 8);
    m_hint->setObjectName(u"legendHint"_s);
    legend->addWidget(m_hint);
    legend->addStretch(1);
    return legend;
}

// The actions on tasks, each for those who may manage follow-ups, then the archive and exports.
QHBoxLayout* FollowupPage::build_toolbar() {
    const Permission manage = Permission::FOLLOWUP_MANAGE;
    // The actions on tasks name their permission here and test it again with require() in their
    // own methods, so a call that does not come from the button is checked too.
    const QList<Tool> tools = {
        {u"generateButton"_s, u"＋ 生成随访计划"_s, theme::BTN_COMPACT_PRIMARY,
         [this] { generate_plan(); }, manage, u"生成随访计划"_s},
        {u"addButton"_s, u"新增单条"_s, theme::BTN_COMPACT, [this] { add_task(); }, manage,
         u"新增随访任务"_s},
        {u"completeButton"_s, u"✓ 标记完成"_s, theme::BTN_COMPACT, [this] { complete_selected(); },
         manage, u"完成随访"_s},
        {u"lostButton"_s, u"标记失联"_s, theme::BTN_COMPACT, [this] { mark_selected_lost(); },
         manage, u"标记失联"_s},
        {u"deleteButton"_s, u"删除"_s, theme::BTN_COMPACT_DANGER, [this] { delete_selected(); },
         manage, u"删除随访"_s},
        {u"bookButton"_s, u"预约复诊"_s, theme::BTN_COMPACT, [this] { book_selected(); },
         dao::APPOINTMENT_MANAGE, u"预约复诊"_s},
        {u"openPatientButton"_s,
         u"打开患者档案"_s,
         theme::BTN_COMPACT,
         [this] { open_patient_archive(); },
         {},
         u"打开患者档案"_s},
        {u"excelButton"_s, u"📄 Excel"_s, theme::BTN_COMPACT, [this] { export_excel(); }},
        {u"pdfButton"_s, u"📕 PDF"_s, theme::BTN_COMPACT, [this] { export_pdf(); }},
        {u"dormantButton"_s, u"沉睡储值"_s, theme::BTN_COMPACT,
         [this] { open_dormant_balances(this); }, Permission::BALANCE_VIEW},
    };
    return tool_bar(this, tools).row;
}

// The task list coloured by urgency, and under it the note that the list is cut short.
QWidget* FollowupPage::build_list() {
    widgets::TableOptions options;
    options.height = 15;
    options.show_index = true;
    // Works on the row that was double-clicked rather than on selected(). The permission is tested
    // here because complete_row() does not do so.
    options.on_double = [this](const db::Row& row) {
        guarded(this, u"完成随访"_s, [this, row] {
            if (require(Permission::FOLLOWUP_MANAGE, u"完成随访"_s))
                complete_row(row);
        });
    };
    // Open tasks that are not yet close keep the stripes; every other level has its colours.
    options.tag_of = [](const db::Row& row) {
        const QString level = row.text(LEVEL_KEY);
        return level == u"todo"_s ? QString() : level;
    };
    const ListCard list =
        list_card(this, u"listCard"_s, u"followupTable"_s, list_columns(), options);
    list.table->set_name(u"随访任务列表"_s);
    m_table = list.table;
    for (const theme::FollowupLevel& level : theme::FOLLOWUP_LEVELS)
        if (level.key != u"todo"_s)
            m_table->add_tag(level.key, {level.bg, level.fg});
    // Hidden until query() finds that more tasks match than the list shows.
    m_limit_note = theme::plain_label(list.card, {}, u"warning"_s, 8);
    m_limit_note->setObjectName(u"limitNote"_s);
    m_limit_note->setContentsMargins(10, 4, 10, 6);
    m_limit_note->hide();
    list.card->body()->addWidget(m_limit_note);
    return list.card;
}

void FollowupPage::refresh() {
    query();
}

// Reads the fields as trimmed text. "全部" becomes an empty status, the same form an unfilled date
// or keyword has. The chip's level is left out on purpose, since query() needs the filters without
// it for the legend counts.
FollowupPage::Filters FollowupPage::filters() const {
    Filters f;
    const QString status = m_status->currentText().trimmed();
    f.status = status == ALL ? QString() : status;
    f.date_from = m_date_from->text().trimmed();
    f.date_to = m_date_to->text().trimmed();
    f.keyword = m_keyword->text().trimmed();
    return f;
}

// Reads at most `limit` tasks for the filters and the chosen level, and adds to each the level and
// flag that the table's colours and first column rely on.
db::Rows FollowupPage::fetch(int limit) const {
    const Filters f = filters();
    db::Rows rows = dao::list_followups({.status = f.status,
                                         .date_from = f.date_from,
                                         .date_to = f.date_to,
                                         .keyword = f.keyword,
                                         .level = m_level,
                                         .limit = limit});
    // Taken once before the loop, so all rows are judged against the same day even when midnight
    // passes meanwhile.
    const QString today = db::today();
    for (db::Row& row : rows) {
        const auto [level, flag] = followup_level(row, today);
        row.set(LEVEL_KEY, level);
        row.set(FLAG_KEY, flag);
    }
    return rows;
}

void FollowupPage::query() {
    const Filters f = filters();
    // Counted without m_level, so the chips keep showing the number of every level while the list
    // is narrowed to one of them.
    const QHash<QString, qint64> counts = dao::followup_level_counts(
        {.status = f.status, .date_from = f.date_from, .date_to = f.date_to, .keyword = f.keyword});
    paint_legend(counts);

    db::Rows rows = fetch(LIST_LIMIT);
    // How many tasks the list would hold without its limit. With counts of 4 overdue, 2 today and
    // 6 soon it is 12 when no level is chosen, and 6 when "soon" is.
    qint64 matching = 0;
    if (m_level.isEmpty())
        for (const qint64 n : counts)
            matching += n;
    else
        matching = counts.value(m_level);
    // Has to be read before the rows are moved into the table, after which the variable no longer
    // holds them reliably.
    const qsizetype shown = rows.size();
    m_table->set_data(std::move(rows));
    // With 812 matching and 500 shown, for example, the note names both numbers; when everything
    // fits, the note of an earlier query is cleared and hidden.
    if (matching > shown) {
        m_limit_note->setText(
            u"仅显示前 %1 条（共 %2 条符合条件），请缩小筛选范围或点击色块分类查看；导出包含全部记录。"_s
                .arg(QString::number(shown), QString::number(matching)));
        m_limit_note->show();
    } else {
        m_limit_note->clear();
        m_limit_note->hide();
    }
    // The cards ignore the filters but are read again here, because query() also runs after tasks
    // have been changed.
    paint_figures();
    refresh_reminders();
}

void FollowupPage::paint_legend(const QHash<QString, qint64>& counts) {
    // A level missing from the counts is painted as 0. as_const keeps the loop from detaching the
    // Qt container.
    for (LevelChip* chip : std::as_const(m_chips))
        chip->paint(static_cast<int>(counts.value(chip->level())), chip->level() == m_level);
    if (m_level.isEmpty())
        m_hint->setText(u"（数字为当前列表条数；点击色块只看该类，再点取消）"_s);
    else
        m_hint->setText(u"已按「%1」筛选，再点该色块可取消"_s.arg(
            theme::FOLLOWUP_LEVEL_LABEL().value(m_level)));
}

void FollowupPage::paint_figures() {
    // Read without the page's filters, so these numbers stay put while the list is narrowed.
    const dao::FollowupFigures f = dao::followup_figures();
    m_figures.value(u"已逾期未随访"_s)->set_value(QString::number(f.overdue));
    m_figures.value(u"今日到期"_s)->set_value(QString::number(f.due_today));
    m_figures.value(u"3 日内到期"_s)->set_value(QString::number(f.soon));
    m_figures.value(u"已完成随访"_s)->set_value(QString::number(f.done));
    m_figures.value(u"随访完成率"_s)->set_value(rate_text(f.done, f.total, 0));
}

void FollowupPage::reset_filters() {
    m_status->setCurrentIndex(m_status->count() > 1 ? 1 : 0);
    m_date_from->clear();
    m_date_to->clear();
    m_keyword->clear();
    // The chip's level is a filter as well; left set, the list would stay narrowed after a reset.
    m_level.clear();
    query();
}

void FollowupPage::toggle_level(const QString& level) {
    // One level at a time: with "over" chosen, clicking "over" again empties m_level and shows all
    // levels, while clicking "soon" replaces it.
    m_level = m_level == level ? QString() : level;
    query();
}

// Returns nothing after telling the user to pick a row, so callers simply stop without a message
// of their own.
std::optional<db::Row> FollowupPage::selected() const {
    auto row = m_table->selected_row();
    // The method is const but the box takes a non-const parent, hence the cast.
    if (!row)
        msg::info(const_cast<FollowupPage*>(this), u"提示"_s, u"请先选择一条随访任务"_s);
    return row;
}

// Reads the task again by its id before a dialog works on it, since a listed row is only as recent
// as the last query(). The row passed in must come from this page's table, because its patient
// name is copied over. An empty result means the list has already been refreshed, and the caller
// has nothing left to do.
std::optional<db::Row> FollowupPage::fresh_task(const db::Row& row) {
    auto task = dao::get_followup(row.integer(u"id"_s));
    if (!task) {
        // Deleted meanwhile (another window, a restore): show the list as it now is.
        query();
        return std::nullopt;
    }
    // The dialogs name the patient; the task row itself holds only the id.
    task->set(u"patient_name"_s, row.value(u"patient_name"_s));
    return task;
}

void FollowupPage::generate_plan() {
    if (!require(Permission::FOLLOWUP_MANAGE, u"生成随访计划"_s))
        return;
    const auto patient = pick_patient(this, u"选择患者生成随访计划"_s);
    // Closing the picker without a choice ends the action with nothing changed.
    if (!patient)
        return;
    open_followup_generate(this, *patient, [this] { query(); });
}

void FollowupPage::add_task() {
    if (!require(Permission::FOLLOWUP_MANAGE, u"新增随访任务"_s))
        return;
    const auto patient = pick_patient(this, u"选择患者"_s);
    if (!patient)
        return;
    open_followup_form(this, *patient, std::nullopt, [this] { query(); });
}

void FollowupPage::complete_selected() {
    if (!require(Permission::FOLLOWUP_MANAGE, u"完成随访"_s))
        return;
    if (const auto row = selected())
        complete_row(*row);
}

// Leaves the permission to its callers, complete_selected() and the double click set up in
// build_list(); a new caller has to test it as well.
void FollowupPage::complete_row(const db::Row& row) {
    if (const auto task = fresh_task(row))
        complete_followup(this, *task, [this] { query(); });
}

void FollowupPage::mark_selected_lost() {
    if (!require(Permission::FOLLOWUP_MANAGE, u"标记失联"_s))
        return;
    const auto row = selected();
    if (!row)
        return;
    if (!msg::ask_yes_no(this, u"标记失联"_s, u"确定将该随访标记为「已失联」？"_s))
        return;
    // Read after the question rather than before it, so a task deleted while the box was open is
    // noticed.
    if (const auto task = fresh_task(*row))
        mark_lost(this, *task, [this] { query(); });
}

void FollowupPage::delete_selected() {
    if (!require(Permission::FOLLOWUP_MANAGE, u"删除随访任务"_s))
        return;
    const auto row = selected();
    if (!row)
        return;
    if (!msg::ask_yes_no(this, u"删除随访"_s, u"确定删除该条随访任务吗？"_s, true))
        return;
    // Goes by the id alone, so the task is not read again first; the query() that follows takes
    // the row off the list and updates the counts.
    dao::remove_followup(row->integer(u"id"_s));
    query();
}

void FollowupPage::book_selected() {
    if (!require(dao::APPOINTMENT_MANAGE, u"预约复诊"_s))
        return;
    const auto row = selected();
    if (!row)
        return;
    // The task row carries only parts of the patient, while the form needs the whole record; if
    // there is none, no form opens.
    const auto patient = dao::get_patient(row->integer(u"patient_id"_s));
    if (!patient)
        return;
    // On the task's plan date unless that has passed.
    const QString plan = row->text(u"plan_date"_s);
    // The dates are compared as text, which matches calendar order only for year-first,
    // zero-padded dates; parse_date() rules out a plan date that is not a date at all. With today
    // at 2030-03-10, a plan of 2030-03-12 is passed on, while 2030-03-01 leaves the date empty.
    open_appointment_form(this,
                          {.patient = *patient,
                           .date = dao::parse_date(plan) && plan >= db::today() ? plan : QString(),
                           .project = row->text(u"project_name"_s),
                           .followup_id = row->integer(u"id"_s)});
}

void FollowupPage::open_patient_archive() {
    const auto row = selected();
    if (!row)
        return;
    const auto patient = dao::get_patient(row->integer(u"patient_id"_s));
    if (!patient)
        return;
    // query() goes along as the callback so that changes made in the archive can show up in the
    // list.
    open_patient_detail(this, *patient, tied(this, &FollowupPage::query));
}

// The list's own filters and level, with the largest int as limit, so an export is not cut at
// LIST_LIMIT. This is what the note under the list promises.
dao::FollowupFilter FollowupPage::export_filter() const {
    const Filters f = filters();
    return {.status = f.status,
            .date_from = f.date_from,
            .date_to = f.date_to,
            .keyword = f.keyword,
            .level = m_level,
            .limit = std::numeric_limits<int>::max()};
}

namespace {

// Status and plan date lead the read columns: the flag takes the status's place and the
// plan date's copy goes, so each row is classified as it is read.
QStringList classified_columns(const QStringList& columns) {
    // The plan date is therefore read twice. {plan_date, patient_name} becomes {status, plan_date,
    // plan_date, patient_name}, and after classification the row is {flag, plan_date,
    // patient_name}.
    return QStringList{u"status"_s, u"plan_date"_s} + columns;
}

// The order must match the headers and widths in export_excel(): these 11 columns plus the flag in
// front make the 12 entries there.
const QStringList& excel_columns() {
    static const QStringList columns = {u"plan_date"_s,    u"patient_name"_s, u"patient_phone"_s,
                                        u"node_name"_s,    u"project_name"_s, u"method"_s,
                                        u"status"_s,       u"content"_s,      u"result"_s,
                                        u"completed_by"_s, u"completed_at"_s};
    return columns;
}

} // namespace

// Reads all matching tasks into memory for the PDF and counts the done and overdue ones in the
// same pass. Each row comes back as the flag followed by the requested columns.
FollowupPage::ExportTable FollowupPage::export_table(const QStringList& columns) const {
    ExportTable out;
    out.cells = dao::followup_columns(export_filter(), classified_columns(columns));
    // Built once for today and used for every row, so the whole table is classified against one
    // date.
    const dao::FollowupLevels levels(dao::parse_date(db::today()));
    for (exporter::Cells& cells : out.cells) {
        const QString status = db::value_text(cells.at(0));
        const auto [level, flag] = levels.level(status, db::value_text(cells.at(1)));
        if (status == dao::FOLLOWUP_DONE)
            ++out.done;
        if (level == u"over"_s)
            ++out.overdue;
        // Both leading cells have been read by now, so the status can give way to the flag and the
        // extra plan date can go. Doing this earlier would classify the row by the wrong values.
        cells[0] = flag;
        cells.removeAt(1);
        // Starts at 1 because cell 0 now holds the flag; database nulls in the other cells become
        // empty text.
        for (qsizetype i = 1; i < cells.size(); ++i)
            if (cells.at(i).isNull())
                cells[i] = QString();
    }
    return out;
}

// Describes the Excel export as a set of column reads plus a step applied to each row, so the
// tasks need not be gathered in a table first as export_table() does.
exporter::SheetQuery FollowupPage::excel_query() const {
    // The row step runs after this function has returned, so the lambda shares ownership of the
    // levels instead of referring to a local.
    auto levels = std::make_shared<const dao::FollowupLevels>(dao::parse_date(db::today()));
    return {dao::followup_column_reads(export_filter(), classified_columns(excel_columns())),
            [levels](db::StreamRow& row, exporter::RowTexts& texts) {
                // The flag depends on the status and the plan date alone, which many tasks
                // share: each pair is classified once.
                row[0] = texts.kept_for({row[0], row[1]}, [&row, &levels] {
                    return levels
                        ->level(db::value_text(row[0].variant()), db::value_text(row[1].variant()))
                        .second;
                });
                // Must come after the classification, whose key and callback both read row[1];
                // from here on the row lines up with the headers.
                row.erase(row.begin() + 1);
            }};
}

QString FollowupPage::export_excel() {
    // Declared outside both lambdas because the export sets it and the audit entry reads it.
    qsizetype count = 0;
    return run_export(
        this,
        [&] {
            const QStringList headers = {u"紧急度"_s,   u"计划日期"_s, u"患者"_s,   u"联系电话"_s,
                                         u"随访节点"_s, u"关联项目"_s, u"方式"_s,   u"状态"_s,
                                         u"宣教内容"_s, u"随访结果"_s, u"执行人"_s, u"完成时间"_s};
            const QString path = exporter::export_filename(u"随访计划"_s, u"xlsx"_s);
            count =
                exporter::stream_xlsx(path, headers, excel_query(),
                                      {.sheet_name = u"随访计划"_s,
                                       .widths = {12, 12, 10, 13, 11, 16, 8, 10, 40, 32, 10, 18},
                                       .title = u"随访计划与执行记录"_s});
            return path;
        },
        [&] { audit_export(MODULE, u"Excel"_s, u"%1 条"_s.arg(count)); });
}

QString FollowupPage::export_pdf() {
    qint64 total = 0;
    return run_export(
        this,
        [&] {
            const QStringList headers = {u"紧急度"_s,   u"计划日期"_s, u"患者"_s,   u"节点"_s,
                                         u"关联项目"_s, u"状态"_s,     u"执行人"_s, u"随访结果"_s};
            // In the order of the headers above, without the flag: 7 columns for 8 headers.
            const QStringList columns = {u"plan_date"_s,    u"patient_name"_s, u"node_name"_s,
                                         u"project_name"_s, u"status"_s,       u"completed_by"_s,
                                         u"result"_s};
            const ExportTable table = export_table(columns);
            total = table.cells.size();
            // Counted from the exported rows, so the summary follows the filters, unlike the cards
            // on the page. With 5 of 8 exported tasks done, the rate reads "62.5%".
            const exporter::Summary summary = {
                {u"任务总数"_s, total},
                {u"已完成"_s, table.done},
                {u"已逾期"_s, table.overdue},
                {u"完成率"_s, rate_text(table.done, total, 1)},
                {u"导出人"_s, session().operator_name()},
            };
            return exporter::export_pdf_report(
                exporter::export_filename(u"随访计划"_s, u"pdf"_s), u"随访计划执行情况表"_s,
                headers, table.cells, {.subtitle = u"到期随访闭环跟踪"_s, .summary = summary});
        },
        [&] { audit_export(MODULE, u"PDF"_s, u"%1 条"_s.arg(total)); });
}

} // namespace ui
