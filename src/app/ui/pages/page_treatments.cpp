/*
 * Shows treatment records in a filtered list and exports every match to Excel or PDF. The filter
 * inputs are the shared state: filter() reads them afresh for each query, so the list and both
 * exports follow what is typed at that moment, with the row limit applied to the list alone.
 * run_query() fills the table and the summary from one result, and actions that change data end in
 * it or hand it on as a callback. Row actions start from the selected list row, and viewing,
 * editing and deducting read the treatment again by id before using it. build() has to run before
 * anything else, since it sets the widget pointers that the other methods use unchecked.
 */
#include "ui/pages/page_treatments.h"

#include "auth.h"
#include "dao/balance.h"
#include "dao/money.h"
#include "dao/patients.h"
#include "dao/treatments.h"
#include "export/export.h"
#include "format.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/filter_card.h"
#include "ui/kit/widgets/layout.h"
#include "ui/kit/widgets/values.h"
#include "ui/windows/balance_dialog.h"
#include "ui/windows/detail_views.h"
#include "ui/windows/outreach_windows.h"
#include "ui/windows/patient_detail.h"
#include "ui/windows/patient_picker.h"
#include "ui/windows/treatment_form.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <string>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

// ---- lists and exports ----

constexpr int LIST_LIMIT = 1000;

// Serves as the stem of the export file names, as the Excel sheet name and as the module written
// to the audit entry, so changing it changes all three.
const QString MODULE = u"治疗记录"_s;
// The combo entry that stands for no category filter. filter() compares the combo's text with it,
// so the entry and the comparison have to use this same constant.
const QString ALL = u"全部"_s;
const QString GONE = u"该治疗记录已不存在，请刷新后重试。"_s;

// Each entry is a heading, the key of the value to read and a column width. Headings, keys and
// widths are all derived from this one list, so their positions agree and reordering an entry
// moves all three together. The paid_text key is not read as it stands: read_columns() swaps it
// for the id.
const QList<ExportColumn>& excel_columns() {
    static const QList<ExportColumn> columns = {
        {u"治疗日期"_s, u"treat_date"_s, 11},
        {u"患者"_s, u"patient_name"_s, 9},
        {u"档案编号"_s, u"archive_no"_s, 11},
        {u"类别"_s, u"category"_s, 9},
        {u"项目名称"_s, u"project_name"_s, 13},
        {u"仪器型号"_s, u"device_model"_s, 11},
        {u"波长"_s, u"wavelength"_s, 8},
        {u"能量参数"_s, u"energy"_s, 10},
        {u"治疗部位"_s, u"body_part"_s, 9},
        {u"治疗时长"_s, u"duration"_s, 9},
        {u"术中反应"_s, u"intraop_reaction"_s, 16},
        {u"术后即刻状态"_s, u"postop_status"_s, 16},
        {u"禁忌事项"_s, u"contraindication"_s, 16},
        {u"接诊医生"_s, u"doctor"_s, 9},
        {u"操作医生"_s, u"operator"_s, 10},
        {u"产品品牌"_s, u"product_brand"_s, 11},
        {u"批号"_s, u"batch_no"_s, 12},
        {u"剂量"_s, u"dosage"_s, 8},
        {u"注射部位"_s, u"injection_site"_s, 10},
        {u"用药方案"_s, u"medication"_s, 14},
        {u"敷料使用"_s, u"dressing"_s, 11},
        {u"操作步骤"_s, u"procedure_steps"_s, 18},
        {u"皮肤消毒记录"_s, u"disinfection"_s, 13},
        {u"院感操作记录"_s, u"infection_control"_s, 14},
        {u"术前术后评估"_s, u"pre_post_eval"_s, 18},
        {u"费用"_s, u"cost"_s, 8},
        {u"储值划扣"_s, u"paid_text"_s, 12},
        {u"记录人"_s, u"created_by"_s, 9},
    };
    return columns;
}

// A shorter selection than the Excel one, without widths. The cost key has to stay in it, because
// export_pdf() looks up its position and uses it unchecked for the total.
const QList<ExportColumn>& pdf_columns() {
    static const QList<ExportColumn> columns = {
        {u"治疗日期"_s, u"treat_date"_s},
        {u"患者"_s, u"patient_name"_s},
        {u"档案编号"_s, u"archive_no"_s},
        {u"类别"_s, u"category"_s},
        {u"项目名称"_s, u"project_name"_s},
        {u"仪器型号"_s, u"device_model"_s},
        {u"能量参数"_s, u"energy"_s},
        {u"治疗部位"_s, u"body_part"_s},
        {u"接诊医生"_s, u"doctor"_s},
        {u"操作医生"_s, u"operator"_s},
        {u"费用"_s, u"cost"_s},
        {u"储值划扣"_s, u"paid_text"_s},
    };
    return columns;
}

// The list's columns: cost and payment show texts and sort by the amounts beside them.
const QList<widgets::Column>& list_columns() {
    static const QList<widgets::Column> columns = {
        {u"treat_date"_s, u"治疗日期"_s, 94, "center"},
        {u"patient_name"_s, u"患者"_s, 80, "w"},
        {u"archive_no"_s, u"档案编号"_s, 104, "center"},
        {u"category"_s, u"类别"_s, 84, "center"},
        {u"project_name"_s, u"项目名称"_s, 124, "w"},
        {u"device_model"_s, u"仪器型号"_s, 104, "w"},
        {u"wavelength"_s, u"波长"_s, 76, "center"},
        {u"energy"_s, u"能量"_s, 86, "center"},
        {u"body_part"_s, u"部位"_s, 86, "center"},
        {u"doctor"_s, u"接诊医生"_s, 90, "center"},
        {u"operator"_s, u"操作医生"_s, 90, "center"},
        {u"cost_text"_s, u"费用"_s, 86, "e", {}, u"cost"_s},
        {u"paid_text"_s, u"储值划扣"_s, 104, "center", {}, u"paid_amount"_s},
        {u"created_by"_s, u"记录人"_s, 80, "center"},
    };
    return columns;
}

// Adds whole cents in an integer, so many small amounts do not collect floating-point error: costs
// of 19.90 and 0.10 add up as 1990 + 10 = 2000.
qint64 cost_cents_sum(const db::Rows& rows) {
    qint64 sum = 0;
    for (const db::Row& row : rows)
        sum += dao::stored_cents(row.value(u"cost"_s));
    return sum;
}

// The mark of a treatment with a deduction in `paid`, else "未扣".
QString paid_mark(const QHash<qint64, double>& paid, qint64 treatment_id) {
    // The lookup tells a missing id from a stored sum of zero; value() with its default of 0.0
    // would make the two look alike.
    const auto it = paid.constFind(treatment_id);
    return it == paid.constEnd() ? dao::UNPAID_MARK : dao::deducted_mark(*it);
}

// The export's columns as read: the treatment's id in the payment mark's place (replaced by
// the mark, so the rows carry nothing the report does not show); the mark's position, or -1.
QStringList read_columns(const QStringList& keys, qsizetype& paid_at) {
    // For the keys treat_date, cost, paid_text this returns treat_date, cost, id and sets paid_at
    // to 2. Without paid_text the keys come back unchanged and paid_at is -1, which callers take
    // as nothing to replace.
    QStringList columns = keys;
    paid_at = columns.indexOf(u"paid_text"_s);
    if (paid_at >= 0)
        columns[paid_at] = u"id"_s;
    return columns;
}

} // namespace

// Expects rows that already carry paid_amount, as list_rows() gives them. A null amount means no
// deduction and is left out of both the sum and the count, while an amount of zero still counts as
// one. Two rows costing 100 and 50, the first with 100 deducted, give 2 records, 150 in cost and
// 100 deducted in 1 entry. No rows give zeros.
QString treatments_summary(const db::Rows& rows) {
    qint64 paid = 0;
    qint64 paid_count = 0;
    for (const db::Row& row : rows) {
        if (!row.is_null(u"paid_amount"_s)) {
            paid += dao::stored_cents(row.value(u"paid_amount"_s));
            ++paid_count;
        }
    }
    return u"共 %1 条治疗记录\u3000合计费用 %2 元\u3000储值划扣 %3 元（%4 笔）"_s.arg(
        QString::number(rows.size()), dao::cents_text(cost_cents_sum(rows)), dao::cents_text(paid),
        QString::number(paid_count));
}

PageMeta TreatmentsPage::meta() {
    return {u"治疗记录"_s, u"激光光电 / 注射填充等项目参数、操作与院感记录、术前术后评估全程留痕"_s,
            Permission::TREATMENT_VIEW};
}

TreatmentsPage::~TreatmentsPage() = default;

// Only creates the widgets and loads no records; the first rows come with refresh(). The toolbar
// may be built before the list because its actions read m_table when they run, not here. The list
// alone has a stretch factor, so it takes the spare height.
void TreatmentsPage::build() {
    auto* page = page_column(this, 10);
    page->addWidget(build_filter_card());
    page->addLayout(build_toolbar());
    page->addWidget(build_list(), 1);
}

// Four equal cells, each a label over its input, and the buttons.
QWidget* TreatmentsPage::build_filter_card() {
    auto* filters = new FilterCard(this, [this] { run_query(); }, {});
    filters->setObjectName(u"filterCard"_s);
    m_category = filters->add_combo(u"filter_category"_s, u"项目类别"_s);
    // Has to follow the assignment of m_category, since it fills the combo through that member.
    fill_categories();
    m_from = filters->add_line(u"filter_date_from"_s, u"起始日期"_s);
    m_to = filters->add_line(u"filter_date_to"_s, u"结束日期"_s);
    m_keyword = filters->add_line(u"filter_keyword"_s, u"关键词（患者 / 项目 / 医生）"_s);
    m_from->setPlaceholderText(u"YYYY-MM-DD"_s);
    m_to->setPlaceholderText(u"YYYY-MM-DD"_s);
    filters->add_button(u"resetButton"_s, u"重置"_s, theme::BTN_COMPACT,
                        [this] { reset_filters(); });
    filters->add_button(u"queryButton"_s, u"查询"_s, theme::BTN_COMPACT_PRIMARY,
                        [this] { run_query(); });
    return filters;
}

// The actions each account may use, and the summary.
QHBoxLayout* TreatmentsPage::build_toolbar() {
    // Actions that create, edit, delete or deduct name a permission here, and their methods check
    // the same one again with require(), so calling the method directly is also covered. Keep the
    // two in step when changing either.
    const ToolBar bar = tool_bar(
        this,
        {
            {u"newButton"_s, u"＋ 新增治疗记录"_s, theme::BTN_COMPACT_PRIMARY,
             [this] { new_treatment(); }, Permission::TREATMENT_CREATE},
            {u"viewButton"_s, u"查看详情"_s, theme::BTN_COMPACT, [this] { view_selected(); }},
            {u"editButton"_s, u"编辑"_s, theme::BTN_COMPACT, [this] { edit_selected(); },
             Permission::TREATMENT_EDIT},
            {u"deleteButton"_s, u"删除"_s, theme::BTN_COMPACT_DANGER, [this] { delete_selected(); },
             Permission::TREATMENT_EDIT},
            {u"patientButton"_s, u"打开患者档案"_s, theme::BTN_COMPACT,
             [this] { open_patient_selected(); }},
            {u"deductButton"_s, u"储值划扣"_s, theme::BTN_COMPACT_PRIMARY,
             [this] { deduct_selected(); }, Permission::BALANCE_DEDUCT},
            {u"excelButton"_s, u"📄 Excel"_s, theme::BTN_COMPACT, [this] { export_excel(); }},
            {u"pdfButton"_s, u"📕 PDF"_s, theme::BTN_COMPACT, [this] { export_pdf(); }},
            {u"batchRecallButton"_s, u"批次追溯"_s, theme::BTN_COMPACT,
             [this] { open_batch_recall(this); }},
        },
        {.note_name = u"summaryLabel"_s, .note = treatments_summary({})});
    // The label starts with the summary of an empty list and is kept so that run_query() can
    // replace its text.
    m_summary = bar.note;
    return bar.row;
}

QWidget* TreatmentsPage::build_list() {
    widgets::TableOptions options;
    options.height = 17;
    options.show_index = true;
    options.on_double = [this](const db::Row& row) {
        // A double click does not pass through a toolbar button, so it is wrapped in guarded()
        // here, as the button actions are. The row is captured by value and does not depend on the
        // table's reference staying valid.
        guarded(this, {}, [this, row] { show_detail(row); });
    };
    const ListCard list =
        list_card(this, u"listCard"_s, u"treatmentsTable"_s, list_columns(), options);
    list.table->set_name(u"治疗记录列表"_s);
    m_table = list.table;
    return list.card;
}

void TreatmentsPage::fill_categories() {
    m_category->clear();
    // Has to be the first entry, because reset_filters() returns to index 0 to mean every
    // category.
    m_category->addItem(ALL);
    m_category->addItems(widgets::resolve_values(widgets::ValueSpec(u"dict:treatment_category"_s)));
    m_category->setCurrentIndex(0);
}

// Takes the dates and the keyword as typed, only trimmed; no date format is checked here. The
// limit is the list's, so a caller that needs every match has to clear it, as the exports do.
dao::TreatmentFilter TreatmentsPage::filter() const {
    dao::TreatmentFilter f{.limit = LIST_LIMIT};
    const QString category = m_category->currentText().trimmed();
    f.category = category == ALL ? QString() : category;
    f.date_from = m_from->text().trimmed();
    f.date_to = m_to->text().trimmed();
    f.keyword = m_keyword->text().trimmed();
    return f;
}

// The annotation step supplies the payment values that the list columns and treatments_summary()
// read, so the plain result of list_treatments() would not do for either.
db::Rows TreatmentsPage::list_rows() const {
    return dao::with_payment_texts(dao::list_treatments(filter()));
}

// Reads the whole export into memory, then replaces the ids standing in the payment column by
// their marks. With paid_text at position 11, cell 11 of each row first holds the treatment's id,
// say 42, and ends up holding the mark for treatment 42.
exporter::Table TreatmentsPage::export_table(const QStringList& keys) const {
    dao::TreatmentFilter f = filter();
    // Lifts the list's cap of 1000 rows, so an export can hold more records than the page shows.
    f.limit = std::nullopt;
    qsizetype paid_at = -1;
    exporter::Table table = dao::treatment_columns(f, read_columns(keys, paid_at));
    if (paid_at < 0)
        return table;
    // The ids are collected in a pass of their own so that the deductions of all rows can be
    // fetched with one call. The second pass overwrites each id, so it has to come after this one.
    QList<qint64> ids;
    ids.reserve(table.size());
    for (const exporter::Cells& cells : std::as_const(table))
        ids.append(cells.at(paid_at).toLongLong());
    const QHash<qint64, double> paid = dao::treatment_deductions(ids);
    for (exporter::Cells& cells : table)
        cells[paid_at] = paid_mark(paid, cells.at(paid_at).toLongLong());
    return table;
}

// The table and the summary come from the same rows and therefore agree. The totals cover the
// listed rows only: with 1200 matches they describe the 1000 that were read.
void TreatmentsPage::run_query() {
    const db::Rows rows = list_rows();
    m_table->set_data(rows);
    m_summary->setText(treatments_summary(rows));
}

void TreatmentsPage::refresh() {
    run_query();
}

void TreatmentsPage::reset_filters() {
    m_category->setCurrentIndex(0);
    m_from->clear();
    m_to->clear();
    m_keyword->clear();
    run_query();
}

std::optional<db::Row> TreatmentsPage::selected() {
    std::optional<db::Row> row = m_table->selected_row();
    if (!row)
        msg::info(this, u"提示"_s, u"请先选择一条治疗记录"_s);
    return row;
}

std::optional<db::Row> TreatmentsPage::fresh_treatment(const db::Row& row) {
    std::optional<db::Row> treatment = dao::get_treatment(row.integer(u"id"_s));
    if (!treatment)
        msg::warning(this, u"提示"_s, GONE);
    return treatment;
}

// The treatment's own values are read afresh, but the patient's name and archive number are copied
// from the list row, so those two are as old as the last query.
void TreatmentsPage::show_detail(const db::Row& row) {
    std::optional<db::Row> treatment = fresh_treatment(row);
    if (!treatment)
        return;
    treatment->set(u"patient_name"_s, row.value(u"patient_name"_s));
    treatment->set(u"archive_no"_s, row.value(u"archive_no"_s));
    show_treatment_detail(this, *treatment);
}

void TreatmentsPage::new_treatment() {
    if (!require(Permission::TREATMENT_CREATE, u"新增治疗记录"_s))
        return;
    const std::optional<db::Row> patient = pick_patient(this, u"选择就诊患者"_s);
    if (!patient)
        return;
    // The list is read again only when the form returns true; otherwise the table and its
    // selection stay as they are.
    if (open_treatment_form(this, *patient))
        run_query();
}

void TreatmentsPage::view_selected() {
    if (const auto row = selected())
        show_detail(*row);
}

void TreatmentsPage::edit_selected() {
    if (!require(Permission::TREATMENT_EDIT, u"编辑治疗记录"_s))
        return;
    const auto row = selected();
    if (!row)
        return;
    const std::optional<db::Row> patient = dao::get_patient(row->integer(u"patient_id"_s));
    if (!patient)
        return;
    // The form gets the stored record rather than the list row, so editing starts from the current
    // values even if the list is out of date.
    const std::optional<db::Row> treatment = fresh_treatment(*row);
    if (!treatment)
        return;
    if (open_treatment_form(this, *patient, treatment))
        run_query();
}

void TreatmentsPage::delete_selected() {
    if (!require(Permission::TREATMENT_EDIT, u"删除治疗记录"_s))
        return;
    const auto row = selected();
    if (!row)
        return;
    if (!msg::ask_yes_no(this, u"删除治疗记录"_s, u"确定删除该条治疗记录吗？"_s, true))
        return;
    // The record goes by the id of the list row, and the query that follows takes it off the table
    // and out of the totals.
    dao::remove_treatment(row->integer(u"id"_s));
    run_query();
}

void TreatmentsPage::open_patient_selected() {
    const auto row = selected();
    if (!row)
        return;
    const std::optional<db::Row> patient = dao::get_patient(row->integer(u"patient_id"_s));
    if (!patient)
        return;
    open_patient_detail(this, *patient, tied(this, &TreatmentsPage::run_query));
}

// The checks run from permission to selection to stored patient and treatment, so the dialog opens
// only with both records read afresh. It gets run_query as a callback, not a result to test as
// with the treatment form.
void TreatmentsPage::deduct_selected() {
    if (!require(Permission::BALANCE_DEDUCT, u"治疗费用划扣"_s))
        return;
    const auto row = selected();
    if (!row)
        return;
    const std::optional<db::Row> patient = dao::get_patient(row->integer(u"patient_id"_s));
    if (!patient) {
        msg::warning(this, u"提示"_s, u"找不到该治疗记录对应的患者，请刷新后重试。"_s);
        return;
    }
    const std::optional<db::Row> treatment = fresh_treatment(*row);
    if (!treatment)
        return;
    open_deduct_dialog(this, *patient, treatment, tied(this, &TreatmentsPage::run_query));
}

// Describes the same report as export_table() would for these columns, but as a query with a rule
// applied to each row while it is written, so the rows need not be held in memory. The ids are not
// known beforehand, which is why the deductions of all treatments are loaded rather than those of
// a list of ids.
exporter::SheetQuery TreatmentsPage::excel_query() const {
    dao::TreatmentFilter f = filter();
    f.limit = std::nullopt;
    qsizetype paid_at = -1;
    const QStringList columns = read_columns(export_keys(excel_columns()), paid_at);
    exporter::SheetQuery query{dao::treatment_column_reads(f, columns)};
    if (paid_at < 0)
        return query;
    // The readers look each treatment's deductions up by id; the mark of each sum is made
    // once per reader, since many treatments cost the same.
    auto paid = std::make_shared<const QHash<qint64, double>>(dao::all_treatment_deductions());
    // Copies of the rule share one constant map through the pointer instead of copying it. The
    // unpaid mark is converted once here, not once per row.
    query.rule = [paid = std::move(paid), unpaid = dao::UNPAID_MARK.toStdString(),
                  at = std::size_t(paid_at)](db::StreamRow& row, exporter::RowTexts& texts) {
        db::Value& cell = row[at];
        // The cell still holds the treatment's id at this point, so the lookup has to come before
        // any assignment to the cell.
        const auto it = paid->constFind(cell.integer);
        if (it == paid->constEnd()) {
            cell = db::Value::text(unpaid);
            return;
        }
        const double sum = *it;
        // The mark is kept under the sum it was made from: if 300 treatments each have 500
        // deducted, one reader builds that text once and uses it 300 times.
        cell = texts.kept_for({db::Value::number(sum)}, [sum] { return dao::deducted_mark(sum); });
    };
    return query;
}

QString TreatmentsPage::export_excel() {
    // The first lambda sets the count and the second puts it into the audit text. Both capture it
    // by reference, so run_export() has to run them in that order and before this method returns.
    qsizetype count = 0;
    return run_export(
        this,
        [&] {
            const QList<ExportColumn>& columns = excel_columns();
            const QString path = exporter::export_filename(MODULE, u"xlsx"_s);
            count = exporter::stream_xlsx(path, export_headings(columns), excel_query(),
                                          {.sheet_name = MODULE,
                                           .widths = export_widths(columns),
                                           .title = u"治疗记录明细"_s});
            return path;
        },
        [&] { audit_export(MODULE, u"Excel"_s, u"%1 条"_s.arg(count)); }, ExportWording::Report);
}

// Works on a complete table, unlike the Excel export, because the record count and the cost total
// have to be known when the summary is handed over with the rows.
QString TreatmentsPage::export_pdf() {
    qsizetype count = 0;
    return run_export(
        this,
        [&] {
            const QStringList keys = export_keys(pdf_columns());
            exporter::Table table = export_table(keys);
            count = table.size();
            const qsizetype cost_at = keys.indexOf(u"cost"_s);
            qint64 cost_cents = 0;
            for (exporter::Cells& cells : table) {
                // The cost is added before the loop below touches the row, so a missing cost
                // reaches stored_cents() as null and not as an empty string.
                cost_cents += dao::stored_cents(cells.at(cost_at));
                for (QVariant& value : cells) {
                    // Null values become empty strings, so the report gets a text for a field that
                    // was never filled in.
                    if (value.isNull())
                        value = QString();
                }
            }
            const exporter::Summary summary = {
                {u"记录数"_s, static_cast<qint64>(count)},
                {u"费用合计"_s, u"%1 元"_s.arg(dao::cents_text(cost_cents))},
                {u"导出人"_s, session().operator_name()},
                {u"导出时间"_s, db::now()},
            };
            return exporter::export_pdf_report(
                exporter::export_filename(MODULE, u"pdf"_s), u"治疗记录明细表"_s,
                export_headings(pdf_columns()), table,
                {.subtitle = u"治疗项目参数留痕"_s, .summary = summary});
        },
        [&] { audit_export(MODULE, u"PDF"_s, u"%1 条"_s.arg(count)); }, ExportWording::Report);
}

} // namespace ui
