/*
 * Shows the patient archive as a searchable table and runs the actions that start from it:
 * creating, opening, editing, recharging, booking, deleting and exporting. The inputs are gathered
 * into one search filter, which feeds the table and both exports, so the three follow the same
 * conditions. A flag for the recent view replaces that filter with an empty one and a fixed row
 * limit. Actions on a row go through one step that reads the selected patient again from the
 * database, and changes to the archive end by running the query again. The widgets must be built
 * before a query can run.
 */
#include "ui/pages/page_patients.h"

#include "ui/windows/appointment_dialog.h"
#include "ui/windows/balance_dialog.h"

#include "auth.h"
#include "dao/appointments.h"
#include "dao/deleted_patients.h"
#include "dao/idcard.h"
#include "dao/patients.h"
#include "dao/refusal.h"
#include "dao/stats.h"
#include "db.h"
#include "export/export.h"
#include "format.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/filter_card.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/kit/widgets/layout.h"
#include "ui/kit/widgets/values.h"
#include "ui/windows/patient_detail.h"
#include "ui/windows/patient_form.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

// ---- lists and exports ----

constexpr int LIST_LIMIT = 500;
// Caps the recent view in the list and in both exports alike, unlike LIST_LIMIT, which holds for
// the filtered list only.
constexpr int RECENT_LIMIT = 200;

// Serves as the module name in audit entries, the base for export file names and the sheet name,
// so changing it alters all of these together.
const QString MODULE = u"患者档案"_s;

// Each entry gives heading, field key and width. Headings, keys and widths are all derived from
// this one list, so its order is the order of the exported cells. The "balance" key has to stay,
// since both exports look up its position to round it.
const QList<ExportColumn>& export_columns() {
    static const QList<ExportColumn> columns = {
        {u"档案编号"_s, u"archive_no"_s, 12},
        {u"姓名"_s, u"name"_s, 9},
        {u"性别"_s, u"gender"_s, 6},
        {u"年龄"_s, u"age"_s, 6},
        {u"手机号"_s, u"phone"_s, 13},
        {u"身份证号"_s, u"id_card"_s, 20},
        {u"来源渠道"_s, u"source_channel"_s, 11},
        {u"客户类型"_s, u"customer_type"_s, 12},
        {u"消费潜力"_s, u"budget_level"_s, 12},
        {u"皮肤类型"_s, u"skin_type"_s, 9},
        {u"皮肤问题"_s, u"skin_issue"_s, 11},
        {u"就诊次数"_s, u"visit_count"_s, 8},
        {u"首次就诊"_s, u"first_visit"_s, 11},
        {u"最近就诊"_s, u"last_visit"_s, 11},
        {u"储值余额"_s, u"balance"_s, 11},
        {u"过敏史"_s, u"allergy_history"_s, 14},
    };
    return columns;
}

// The export table: values as stored, the balance as a number of yuan to the cent (a number
// cell, not the list's "¥1,340.00" text), absent values as empty cells. The export's own
// columns are read straight from one statement.
double to_the_cent(const QVariant& balance) {
    // Rounds by way of text: 1340.456 becomes "1340.46" and is then read back as the number
    // 1340.46.
    return format::fixed(balance.toDouble(), 2).toDouble();
}

// Builds the whole table in memory, for the PDF; the Excel export uses export_query instead. The
// limit is handed on to the search unchanged.
exporter::Table export_table(const dao::PatientSearch& filter, std::optional<int> limit) {
    const QStringList keys = export_keys(export_columns());
    exporter::Table table = dao::search_patient_columns(filter, keys, limit);
    // Cells come in the order of the keys, so the key's position is also the cell's index in every
    // row. It is looked up once, before the loop.
    const auto balance = keys.indexOf(u"balance"_s);
    for (exporter::Cells& cells : table) {
        QVariant& v = cells[balance];
        if (!v.isNull())
            v = to_the_cent(v);
    }
    return table;
}

// The same rows for the Excel export, read as it writes them.
exporter::SheetQuery export_query(const dao::PatientSearch& filter, std::optional<int> limit) {
    const QStringList keys = export_keys(export_columns());
    // Pairs the read with a function that adjusts each row as it passes. The lambda captures the
    // balance position by value, as it outlives this call and the local key list.
    return {{dao::patient_column_read(filter, keys, limit)},
            [balance = std::size_t(keys.indexOf(u"balance"_s))](db::StreamRow& row,
                                                                exporter::RowTexts&) {
                // The row is changed in place. A real number is rounded directly, any other
                // non-null kind is converted through a variant first, and null is left alone so
                // that its cell stays empty.
                db::Value& v = row[balance];
                if (v.kind == db::Value::Kind::Real)
                    v = db::Value::number(to_the_cent(v.real));
                else if (v.kind != db::Value::Kind::Null)
                    v = db::Value::number(to_the_cent(v.variant()));
            }};
}

// ---- the page's parts ----

// The search card's inputs by their search key; the two drop-downs offer the dictionary's values.
struct SearchField {
    // Ties several places together: it keys the widget maps, forms the object name (filter_phone
    // for phone), names the dictionary of a drop-down and is the name filter() looks up.
    QString key;
    QString label;
    bool combo;
};

// The order here is the order in which the inputs are added to the card. A new entry has no effect
// on the search until filter() reads its key as well.
const QList<SearchField>& search_fields() {
    static const QList<SearchField> fields = {
        {u"keyword"_s, u"关键词（姓名/手机号/档案号/身份证）"_s, false},
        {u"name"_s, u"患者姓名"_s, false},
        {u"phone"_s, u"手机号"_s, false},
        {u"archive_no"_s, u"档案编号"_s, false},
        {u"visit_date"_s, u"就诊日期（YYYY-MM-DD）"_s, false},
        {u"project"_s, u"诊疗项目"_s, false},
        {u"source_channel"_s, u"来源渠道"_s, true},
        {u"customer_type"_s, u"客户类型"_s, true},
    };
    return fields;
}

// Only the displayed columns. The row actions also read "id" from the row, so the search has to
// deliver that field although no column shows it.
const QList<widgets::Column>& list_columns() {
    static const QList<widgets::Column> columns = {
        {u"archive_no"_s, u"档案编号"_s, 104, "center"},
        {u"name"_s, u"姓名"_s, 80, "w"},
        {u"gender"_s, u"性别"_s, 48, "center"},
        {u"age"_s, u"年龄"_s, 48, "center"},
        {u"phone"_s, u"手机号"_s, 108, "center"},
        {u"balance"_s, u"储值余额"_s, 112, "e", widgets::money_cell},
        {u"source_channel"_s, u"来源渠道"_s, 92, "center"},
        {u"customer_type"_s, u"客户类型"_s, 104, "center"},
        {u"budget_level"_s, u"消费潜力"_s, 104, "center"},
        {u"skin_issue"_s, u"皮肤问题"_s, 96, "center"},
        {u"visit_count"_s, u"就诊次数"_s, 72, "center"},
        {u"last_visit"_s, u"最近就诊"_s, 92, "center"},
        {u"allergy_history"_s, u"过敏史"_s, 110, "w"},
    };
    return columns;
}

// The identity number typed or read into the quick-archive form, as typed; nothing when the
// form was cancelled. A card reader types into the field like a keyboard.
std::optional<QString> read_id_card_number(QWidget* parent) {
    using widgets::Kind;
    widgets::FormDialog form(
        parent, u"身份证读卡快速建档"_s,
        {{u"id_card"_s,
          u"身份证号（读卡器读取或手动输入）"_s,
          Kind::Entry,
          {.required = true,
           .colspan = 2,
           .hint =
               u"支持二代身份证读卡器；无设备时可手动输入 18 位身份证号，系统自动解析性别与出生日期"_s}}},
        {.cols = 1, .width = 560, .height = 300});
    const auto values = form.run();
    if (!values)
        return std::nullopt;
    return values->text(u"id_card"_s);
}

} // namespace

PageMeta PatientsPage::meta() {
    return {u"患者档案"_s, u"支持姓名 / 手机号 / 档案编号 / 就诊日期 / 诊疗项目的精准与模糊检索"_s,
            Permission::PATIENT_VIEW};
}

PatientsPage::~PatientsPage() = default;

// run_query writes to the count label and the table, which build_toolbar and build_list create, so
// no query may run before all the parts exist. The list takes the stretch and grows with the
// window.
void PatientsPage::build() {
    auto* page = page_column(this, 10);
    page->addWidget(build_search_card());
    page->addLayout(build_toolbar());
    page->addLayout(build_row_actions());
    page->addWidget(build_list(), 1);
}

// Four equal columns, each a label over its input, the buttons under them.
QWidget* PatientsPage::build_search_card() {
    FilterCard::Options card;
    card.chars = 17;
    card.buttons = FilterCard::Buttons::Below;
    auto* search = new FilterCard(
        this, [this] { run_query(); }, card);
    search->setObjectName(u"searchCard"_s);
    for (const SearchField& f : search_fields()) {
        if (f.combo)
            m_combos.insert(f.key, search->add_combo(u"filter_"_s + f.key, f.label));
        else
            m_inputs.insert(f.key, search->add_line(u"filter_"_s + f.key, f.label));
    }
    // Has to follow the loop, because it walks the drop-downs registered there.
    fill_combos();
    search->add_button(u"resetButton"_s, u"重置"_s, theme::BTN_PLAIN, [this] { reset_filters(); });
    search->add_button(u"recentButton"_s, u"快捷：最近就诊"_s, theme::BTN_PLAIN,
                       [this] { show_recent(); });
    search->add_button(u"queryButton"_s, u"查询"_s, theme::BTN_PRIMARY, [this] { run_query(); });
    return search;
}

// Creating archives (for those who may), the exports, the count.
QHBoxLayout* PatientsPage::build_toolbar() {
    // A permission given here belongs to the button only. new_patient can also be reached through
    // handle_command, so the handlers for creating archives check the permission themselves.
    const ToolBar bar = tool_bar(
        this,
        {
            {u"newButton"_s, u"＋ 新建档案"_s, theme::BTN_PRIMARY, [this] { new_patient(); },
             Permission::PATIENT_CREATE},
            {u"idCardButton"_s, u"▣ 读卡快速建档"_s, theme::BTN_PLAIN,
             [this] { new_from_id_card(); }, Permission::PATIENT_CREATE},
            {u"excelButton"_s, u"📄 导出 Excel"_s, theme::BTN_PLAIN, [this] { export_excel(); }},
            {u"pdfButton"_s, u"📕 导出 PDF"_s, theme::BTN_PLAIN, [this] { export_pdf(); }},
        },
        {.note_name = u"countLabel"_s, .note = u"共 0 条记录"_s});
    // Kept because run_query rewrites this label after each load.
    m_count = bar.note;
    return bar.row;
}

// What can be done with the selected row.
QHBoxLayout* PatientsPage::build_row_actions() {
    const QList<Tool> tools = {
        {u"viewButton"_s, u"查看详情"_s, theme::BTN_PLAIN, [this] { view_selected(); }},
        {u"editButton"_s, u"编辑"_s, theme::BTN_PLAIN, [this] { edit_selected(); },
         Permission::PATIENT_EDIT},
        {u"rechargeButton"_s, u"储值充值"_s, theme::BTN_PLAIN, [this] { recharge_selected(); },
         Permission::BALANCE_RECHARGE},
        {u"bookButton"_s, u"预约"_s, theme::BTN_PLAIN, [this] { book_selected(); },
         Permission::APPOINTMENT_MANAGE, u"预约"_s},
        {u"deleteButton"_s, u"删除"_s, theme::BTN_DANGER, [this] { delete_selected(); },
         Permission::PATIENT_DELETE},
    };
    return tool_bar(this, tools, {.tip = u"\u3000提示：双击行可直接打开患者详情"_s}).row;
}

QWidget* PatientsPage::build_list() {
    widgets::TableOptions options;
    options.height = 16;
    options.show_index = true;
    options.name = u"患者列表"_s;
    options.on_double = [this](const db::Row& row) {
        // A row whose archive has gone meanwhile opens nothing.
        if (const auto patient = dao::get_patient(row.integer(u"id"_s)))
            open_detail(*patient);
    };
    const ListCard list =
        list_card(this, u"listCard"_s, u"patientsTable"_s, list_columns(), options);
    m_table = list.table;
    return list.card;
}

// Runs when the page is built and again on each reset, so a reset both clears the choice and picks
// up changed dictionary values.
void PatientsPage::fill_combos() {
    for (auto it = m_combos.cbegin(); it != m_combos.cend(); ++it) {
        QComboBox* combo = it.value();
        combo->clear();
        // Adding items to an empty combo box makes the first one current, which would act as a
        // condition; the index is therefore cleared afterwards.
        combo->addItems(widgets::resolve_values(widgets::ValueSpec(u"dict:"_s + it.key())));
        combo->setCurrentIndex(-1); // no "all" entry: empty means no condition
    }
}

// Collects the trimmed inputs. An untouched field gives an empty string, and so does a key without
// a widget, so a misspelt key drops its condition silently instead of failing.
dao::PatientSearch PatientsPage::filter() const {
    const auto text = [this](const char* key) {
        const QLineEdit* edit = m_inputs.value(QString::fromLatin1(key));
        return edit ? edit->text().trimmed() : QString();
    };
    const auto choice = [this](const char* key) {
        const QComboBox* combo = m_combos.value(QString::fromLatin1(key));
        return combo ? combo->currentText().trimmed() : QString();
    };
    dao::PatientSearch f;
    f.keyword = text("keyword");
    f.archive_no = text("archive_no");
    f.phone = text("phone");
    f.name = text("name");
    f.visit_date = text("visit_date");
    f.project = text("project");
    f.source_channel = choice("source_channel");
    f.customer_type = choice("customer_type");
    return f;
}

db::Rows PatientsPage::list_rows() const {
    if (m_recent)
        return dao::search_patients({}, RECENT_LIMIT);
    // The table stops at LIST_LIMIT while the exports of the same filter pass no limit: with 700
    // matches the list shows 500 rows and the export covers 700.
    return dao::search_patients(filter(), LIST_LIMIT);
}

// Mirrors list_rows for the PDF, as excel_query does for Excel. A change in how the recent view or
// the filter is chosen has to be made in all three.
exporter::Table PatientsPage::export_rows() const {
    if (m_recent)
        return export_table({}, RECENT_LIMIT);
    return export_table(filter(), std::nullopt);
}

exporter::SheetQuery PatientsPage::excel_query() const {
    if (m_recent)
        return export_query({}, RECENT_LIMIT);
    return export_query(filter(), std::nullopt);
}

// Reloads the table and the count from the current state. The count is the number of rows loaded,
// so it never exceeds the limit used in list_rows. It also serves as the callback after forms and
// dialogs have changed a patient.
void PatientsPage::run_query() {
    const db::Rows rows = list_rows();
    m_table->set_data(rows);
    m_count->setText(u"共 %1 条记录"_s.arg(rows.size()));
}

void PatientsPage::refresh() {
    run_query();
}

// The command counts as handled even when new_patient stops for lack of permission; other commands
// go to the base class.
bool PatientsPage::handle_command(const QString& command) {
    if (command == u"new_patient"_s) {
        guarded(this, {}, [this] { new_patient(); });
        return true;
    }
    return BasePage::handle_command(command);
}

void PatientsPage::reset_filters() {
    for (QLineEdit* edit : std::as_const(m_inputs))
        edit->clear();
    fill_combos();
    // Cleared before the query, since list_rows would otherwise load the recent view again.
    m_recent = false;
    run_query();
}

void PatientsPage::show_recent() {
    // The reset comes first because it clears m_recent; setting the flag earlier would lose it.
    // The reset runs a query of its own, and the second one below replaces its result.
    reset_filters();
    m_recent = true;
    run_query();
}

// The common first step of the row actions. It returns the patient as stored now, not the list's
// possibly outdated copy. Nothing comes back when no row is selected, which is told to the user,
// or when the archive is gone, which only reloads the list; callers then simply stop.
std::optional<db::Row> PatientsPage::selected_patient() {
    const std::optional<db::Row> row = m_table->selected_row();
    if (!row) {
        msg::info(this, u"提示"_s, u"请先在列表中选择一位患者"_s);
        return std::nullopt;
    }
    std::optional<db::Row> patient = dao::get_patient(row->integer(u"id"_s));
    if (!patient)
        run_query(); // deleted elsewhere: the stale row goes
    return patient;
}

void PatientsPage::open_detail(const db::Row& patient) {
    // The detail window gets run_query as its callback, and the viewing is audited only if the
    // window really opened. Double clicks and the view button both come through here, so both
    // leave the same entry.
    const bool opened = open_patient_detail(this, patient, tied(this, &PatientsPage::run_query));
    if (opened)
        audit({.action = u"查看档案"_s,
               .module = MODULE,
               .target = patient.text(u"name"_s),
               .detail = u"打开患者详情"_s});
}

void PatientsPage::new_patient() {
    if (!require(Permission::PATIENT_CREATE, u"新建档案"_s))
        return;
    open_patient_form(this, std::nullopt, [this](const QString&) { run_query(); });
}

void PatientsPage::new_from_id_card() {
    if (!require(Permission::PATIENT_CREATE, u"新建档案"_s))
        return;
    const std::optional<QString> typed = read_id_card_number(this);
    if (!typed)
        return;
    // The number is parsed before the form opens, so a malformed one ends here with a warning and
    // no half-filled form appears.
    const std::optional<dao::IdCardInfo> info = dao::parse_id_card(*typed);
    if (!info) {
        msg::warning(this, u"解析失败"_s, u"身份证号格式不正确（需 18 位）"_s);
        return;
    }
    // Holds just the typed number and what was parsed from it. Unlike the row passed for editing,
    // it has no id, as the patient does not exist yet.
    db::Row prefill;
    prefill.append(u"id_card"_s, *typed);
    prefill.append(u"gender"_s, info->gender);
    prefill.append(u"birth_date"_s, info->birth_date);
    prefill.append(u"age"_s, info->age);
    open_patient_form(
        this, prefill, [this](const QString&) { run_query(); }, dao::PatientEntry::IdCard);
}

void PatientsPage::view_selected() {
    if (const auto patient = selected_patient())
        open_detail(*patient);
}

void PatientsPage::edit_selected() {
    // The permission is checked before the selection, so a user without it is not first asked to
    // pick a patient. The recharge, booking and delete actions keep the same order.
    if (!require(Permission::PATIENT_EDIT, u"编辑档案"_s))
        return;
    const auto patient = selected_patient();
    if (!patient)
        return;
    open_patient_form(this, patient, [this](const QString&) { run_query(); });
}

void PatientsPage::recharge_selected() {
    if (!require(Permission::BALANCE_RECHARGE, u"储值充值"_s))
        return;
    const auto patient = selected_patient();
    if (!patient)
        return;
    open_recharge_dialog(this, *patient, tied(this, &PatientsPage::run_query));
}

void PatientsPage::book_selected() {
    if (!require(dao::APPOINTMENT_MANAGE, u"预约"_s))
        return;
    if (const auto patient = selected_patient())
        open_appointment_form(this, {.patient = *patient});
}

void PatientsPage::delete_selected() {
    if (!require(Permission::PATIENT_DELETE, u"删除档案"_s))
        return;
    const auto patient = selected_patient();
    if (!patient)
        return;
    const QString name = patient->text(u"name"_s);
    // Asked before the confirmation, so the user is not made to confirm a deletion that is already
    // known to be refused.
    if (const auto blocker = dao::deletion_blocker(*patient)) {
        msg::warning(this, u"无法删除"_s, *blocker);
        return;
    }
    if (!msg::ask_yes_no(
            this, u"危险操作"_s,
            u"确定删除患者「%1」的档案吗？\n\n其就诊、治疗、影像、随访、同意书和储值流水"
            u"将一并移入「已删除档案」，系统管理员可在系统管理页恢复。"_s.arg(name),
            true))
        return;
    // The removal can still be refused after the first check passed, for instance because data
    // changed while the question was open. The reason is shown and the list reloaded. Only Refusal
    // is caught; other exceptions pass on to the caller.
    try {
        dao::remove_patient(patient->integer(u"id"_s));
    } catch (const dao::Refusal& refusal) {
        msg::warning(this, u"无法删除"_s, refusal.message());
        run_query();
        return;
    }
    msg::info(this, u"已删除"_s, u"患者档案已删除"_s);
    run_query();
}

QString PatientsPage::export_excel() {
    // Lives outside both lambdas because the first sets it while writing and the second reads it
    // for the audit entry. Both capture by reference, so they must run before this method returns.
    qsizetype count = 0;
    return run_export(
        this,
        [&] {
            const QList<ExportColumn>& columns = export_columns();
            const QString path = exporter::export_filename(MODULE, u"xlsx"_s);
            // Rows are streamed into the file instead of being loaded as a table first, and the
            // call returns the number written.
            count = exporter::stream_xlsx(path, export_headings(columns), excel_query(),
                                          {.sheet_name = MODULE,
                                           .widths = export_widths(columns),
                                           .title = u"患者档案清单"_s});
            return path;
        },
        [&] { audit_export(MODULE, u"Excel"_s, u"导出 %1 条"_s.arg(count)); },
        ExportWording::Report);
}

QString PatientsPage::export_pdf() {
    // Declared out here so that the audit step can still read the row count after the report is
    // written.
    exporter::Table rows;
    return run_export(
        this,
        [&] {
            rows = export_rows();
            // The archive's figures, as the statistics count them, not the exported rows'.
            const dao::Period month = dao::date_range(u"month"_s);
            // Counted over the current month's range and independent of the search, so a filtered
            // export of 20 rows still shows the archive-wide total beside its own 20.
            const dao::PatientStats figures = dao::patient_stats(month.first, month.last);
            const exporter::Summary summary = {
                {u"患者总数"_s, figures.total},
                {u"本月新增"_s, figures.new_},
                {u"建档总数"_s, static_cast<qint64>(rows.size())},
                {u"导出人"_s, session().operator_name()},
            };
            return exporter::export_pdf_report(exporter::export_filename(MODULE, u"pdf"_s),
                                               u"患者档案清单"_s, export_headings(export_columns()),
                                               rows,
                                               {.subtitle = u"全部在册患者"_s, .summary = summary});
        },
        [&] { audit_export(MODULE, u"PDF"_s, u"导出 %1 条"_s.arg(rows.size())); },
        ExportWording::Report);
}

} // namespace ui
