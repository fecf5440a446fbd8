/*
 * Shows the register of signed consent forms as a table and runs the buttons around it. The page
 * turns on one piece of state, the chosen patient: while it is empty the table and the workbook
 * cover all patients, otherwise both are limited to that one. build() creates the labels and the
 * table that refresh() fills, so it has to run first. Rows pass through consent_table_rows() on
 * their way to the table, while viewing and exporting read the records again, because the table's
 * copy no longer holds the raw signature path.
 */
#include "ui/pages/page_consent.h"

#include "auth.h"
#include "dao/consents.h"
#include "dao/patients.h"
#include "export/export.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/layout.h"
#include "ui/windows/consent_dialog.h"
#include "ui/windows/detail_views.h"
#include "ui/windows/patient_detail.h"
#include "ui/windows/patient_picker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString MODULE = u"知情同意书"_s;
const QString SIGNED = u"✓ 已签"_s;
// Shared by the table and the workbook; a signed form reads "✓ 已签" in the table but just "✓" in
// the workbook.
const QString UNSIGNED = u"未采集"_s;

// Judges by the stored path alone: an empty path or one of blanks counts as unsigned, and the file
// behind it is not looked at. Needs a raw register row, since both display texts would count as a
// path.
bool has_signature(const db::Row& row) {
    return !row.text(u"signature_path"_s).trimmed().isEmpty();
}

QString seal_text(const db::Row& row) {
    return dao::seal_state_text(dao::consent_seal_state(row));
}

// No patient stands for no filter. Both values go into one arg() call, which fills the markers in
// a single pass, so a "%2" inside a name is left as it is.
QString patient_text(const std::optional<db::Row>& patient) {
    if (!patient)
        return u"全部记录"_s;
    return u"%1（%2）"_s.arg(patient->text(u"name"_s), patient->text(u"archive_no"_s));
}

} // namespace

// Works on its own copy and turns it into display rows. Run it once per read: a second pass would
// find "未采集" in `signature_path`, which is not empty, and mark that form as signed.
db::Rows consent_table_rows(db::Rows rows) {
    for (db::Row& row : rows) {
        // The state reads the real signature path, so it goes first.
        row.set(u"seal_state"_s, seal_text(row));
        row.set(u"signature_path"_s, has_signature(row) ? SIGNED : UNSIGNED);
    }
    return rows;
}

QString consent_template_line(const QStringList& names) {
    if (names.isEmpty())
        return u"尚未维护任何模板，请点左侧「维护同意书模板」新增"_s;
    return u"可用模板（共 %1 个）：%2"_s.arg(QString::number(names.size()),
                                             names.join(u"\u3000"_s));
}

PageMeta ConsentPage::meta() {
    return {u"知情同意书"_s, u"治疗前风险告知与患者签字留档，支持手写电子签名与 PDF 导出"_s,
            Permission::CONSENT_MANAGE};
}

ConsentPage::~ConsentPage() = default;

void ConsentPage::build() {
    auto* page = page_column(this, 0);

    // Whose records, and the actions.
    auto* bar = new Card(this);
    bar->setObjectName(u"patientCard"_s);
    const QList<Tool> tools = {
        {.name = u"choosePatientButton"_s,
         .text = u"选择患者"_s,
         .style = theme::BTN_PRIMARY,
         .action = [this] { choose_patient(); },
         .gap = 10},
        {u"showAllButton"_s, u"显示全部"_s, theme::BTN_PLAIN, [this] { show_all(); }},
        {u"signButton"_s, u"＋ 签署同意书"_s, theme::BTN_PLAIN, [this] { sign(); }},
        {u"viewButton"_s, u"查看 / 打印"_s, theme::BTN_PLAIN, [this] { view(); }},
        {.name = u"patientButton"_s,
         .text = u"打开患者档案"_s,
         .style = theme::BTN_PLAIN,
         .action = [this] { open_patient_archive(); },
         .gap = 6},
        {.name = u"deleteButton"_s,
         .text = u"删除"_s,
         .style = theme::BTN_DANGER,
         .action = [this] { delete_selected(); },
         .gap = 6},
    };
    const QList<Tool> end = {{u"excelButton"_s,
                              u"📄 导出 Excel"_s,
                              theme::BTN_PLAIN,
                              [this] { export_excel(); },
                              {},
                              u"导出失败"_s}};
    QHBoxLayout* row = tool_bar(bar, tools, {.spacing = 10, .end = end}).row;
    row->setContentsMargins(14, 10, 14, 10);
    m_patient_label = theme::plain_label(bar, patient_text(m_patient), u"primary"_s, 10, true);
    m_patient_label->setObjectName(u"patientLabel"_s);
    // tool_bar() has already put the buttons in the row, so the caption and the patient's name are
    // inserted at 0 and 1, which pushes the buttons to the right.
    row->insertWidget(0, theme::plain_label(bar, u"当前患者："_s, u"text_muted"_s, 9, false));
    row->insertWidget(1, m_patient_label);
    bar->body()->addLayout(row);
    page->addWidget(bar);
    page->addSpacing(10);

    // The templates on offer.
    const ToolBar templates = tool_bar(this,
                                       {{u"templatesButton"_s, u"维护同意书模板"_s,
                                         theme::BTN_COMPACT, [this] { open_templates(); }}},
                                       {.note_name = u"countLabel"_s, .spacing = 10});
    m_template_line = theme::plain_label(this, QString(), u"text_muted"_s, 8, false);
    m_template_line->setObjectName(u"templateLine"_s);
    // The templates line stands where a tip would, just after the button.
    templates.row->insertSpacing(1, 10);
    // Index 0 is the button and 1 the spacing just inserted, so the line lands at 2.
    templates.row->insertWidget(2, m_template_line);
    m_count = templates.note;
    page->addLayout(templates.row);
    page->addSpacing(8);

    using widgets::Column;
    // Each key names a field of the row. `seal_state` is set by consent_table_rows(), so rows
    // given to this table have to go through it.
    const QList<Column> columns = {
        {u"signed_date"_s, u"签署日期"_s, 100, "center"},
        {u"patient_name"_s, u"患者"_s, 84, "w"},
        {u"archive_no"_s, u"档案编号"_s, 104, "center"},
        {u"template_name"_s, u"同意书类型"_s, 220, "w"},
        {u"project_name"_s, u"项目"_s, 140, "w"},
        {u"operator"_s, u"经办人"_s, 92, "center"},
        {u"signature_path"_s, u"签名"_s, 80, "center"},
        {u"seal_state"_s, u"内容校验"_s, 110, "center"},
        {u"created_at"_s, u"留档时间"_s, 150, "center"},
    };
    widgets::TableOptions options;
    options.height = 16;
    options.show_index = true;
    // Hands over the row that was clicked, so view() does not need to ask the table for its
    // selection.
    options.on_double = [this](const db::Row& clicked) {
        guarded(this, {}, [this, clicked] { view(clicked); });
    };
    const ListCard list =
        list_card(this, u"listCard"_s, u"consentsTable"_s, columns, options, {10, 2, 10, 10});
    list.table->set_name(u"同意书列表"_s);
    m_table = list.table;
    page->addWidget(list.card, 1);
}

// Reads the register again under the current filter, so the count is that of the rows listed and
// not of the whole register while a patient is chosen. The template names are read again too,
// which brings in changes made on the template page.
void ConsentPage::refresh() {
    const std::optional<qint64> pid =
        m_patient ? std::optional<qint64>(m_patient->integer(u"id"_s)) : std::nullopt;
    const db::Rows rows = consent_table_rows(dao::list_consents(pid));
    m_table->set_data(rows);
    m_count->setText(u"共 %1 份同意书留档"_s.arg(rows.size()));
    m_template_line->setText(consent_template_line(dao::list_consent_template_names()));
}

// Changes the filter and its label but not the table; the caller has to see to the refresh.
void ConsentPage::set_patient(const std::optional<db::Row>& patient) {
    m_patient = patient;
    m_patient_label->setText(patient_text(m_patient));
}

// Closing the picker without a choice keeps the filter and the table as they were.
void ConsentPage::choose_patient() {
    const std::optional<db::Row> patient = pick_patient(this, u"选择患者"_s);
    if (!patient)
        return;
    set_patient(patient);
    refresh();
}

void ConsentPage::show_all() {
    set_patient(std::nullopt);
    refresh();
}

// The permission is checked before a patient is asked for. A patient picked here also becomes the
// page's filter, and a cancelled picker changes nothing. The page's refresh is handed to the form
// as a callback, so this method does not reload the table itself.
void ConsentPage::sign() {
    if (!require(Permission::CONSENT_MANAGE, u"签署同意书"_s))
        return;
    std::optional<db::Row> patient = m_patient;
    if (!patient) {
        patient = pick_patient(this, u"选择签署患者"_s);
        if (!patient)
            return;
    }
    set_patient(patient);
    open_consent_form(this, *patient, tied(this, &ConsentPage::refresh));
}

// Shows the hint itself when nothing is selected, so callers just return on an empty result.
std::optional<db::Row> ConsentPage::selected() {
    std::optional<db::Row> row = m_table->selected_row();
    if (!row)
        msg::info(this, u"提示"_s, u"请先选择一份同意书"_s);
    return row;
}

// Reads the form again by id, since the table's row carries display text in place of the signature
// path and the form may have been deleted since the last refresh. Returns null when nothing is
// selected or the form has gone; in the second case the table is refreshed as well.
QWidget* ConsentPage::view(const std::optional<db::Row>& row) {
    const std::optional<db::Row> picked = row ? row : selected();
    if (!picked)
        return nullptr;
    std::optional<db::Row> consent = dao::get_consent(picked->integer(u"id"_s));
    if (!consent) {
        msg::warning(this, u"提示"_s, u"该同意书已不存在，请刷新后重试。"_s);
        refresh();
        return nullptr;
    }
    // The name comes from the register row, so the detail shows the patient under the same name as
    // the list.
    consent->set(u"patient_name"_s, picked->text(u"patient_name"_s));
    return show_consent_detail(this, *consent);
}

// A selected row wins over the chosen patient. The table is asked directly because selected()
// would show its hint even when the chosen patient could serve.
void ConsentPage::open_patient_archive() {
    const std::optional<db::Row> row = m_table->selected_row();
    if (!row && !m_patient) {
        msg::info(this, u"提示"_s, u"请先选择一份同意书"_s);
        return;
    }
    // The two rows keep the patient's id under different keys: in a consent row `id` is the form's
    // own number, in a patient row it is the patient's.
    const qint64 id = row ? row->integer(u"patient_id"_s) : m_patient->integer(u"id"_s);
    if (const std::optional<db::Row> patient = dao::get_patient(id)) {
        open_patient_detail(this, *patient, tied(this, &ConsentPage::refresh));
    } else
        refresh(); // the archive has gone meanwhile
}

// The question names the patient and the signing date, so the user can tell which form is about to
// go. Nothing is removed unless it is answered with yes.
void ConsentPage::delete_selected() {
    const std::optional<db::Row> row = selected();
    if (!row)
        return;
    const QString name = row->text(u"patient_name"_s);
    if (!msg::ask_yes_no(this, u"删除同意书"_s,
                         u"确定删除该同意书留档吗？\n患者：%1\u3000签署日期：%2"_s.arg(
                             name, row->text(u"signed_date"_s)),
                         true))
        return;
    dao::remove_consent(row->integer(u"id"_s));
    refresh();
}

// Reads the register again under the same filter as refresh() instead of taking the table's rows,
// because has_signature() needs the raw path.
QString ConsentPage::export_excel() {
    const std::optional<qint64> pid =
        m_patient ? std::optional<qint64>(m_patient->integer(u"id"_s)) : std::nullopt;
    const db::Rows rows = dao::list_consents(pid);
    exporter::Table table;
    table.reserve(rows.size());
    for (const db::Row& row : rows) {
        table.append({row.value(u"signed_date"_s), row.value(u"patient_name"_s),
                      row.value(u"archive_no"_s), row.value(u"template_name"_s),
                      row.value(u"project_name"_s), row.value(u"operator"_s),
                      has_signature(row) ? u"✓"_s : UNSIGNED, seal_text(row)});
    }
    // The eight headings and eight widths follow the order of the eight values appended above; a
    // new column has to be added in all three places. The second function writes the audit entry
    // with the number of rows.
    return run_export(
        this,
        [&] {
            return exporter::export_xlsx(exporter::export_filename(u"同意书台账"_s, u"xlsx"_s),
                                         {u"签署日期"_s, u"患者"_s, u"档案编号"_s, u"同意书类型"_s,
                                          u"项目"_s, u"经办人"_s, u"是否签名"_s, u"内容校验"_s},
                                         table,
                                         {.sheet_name = u"同意书台账"_s,
                                          .widths = {12, 10, 13, 26, 16, 10, 10, 12},
                                          .title = u"知情同意书签署台账"_s});
        },
        [&] { audit_export(MODULE, u"Excel"_s, u"%1 条"_s.arg(rows.size())); });
}

void ConsentPage::open_templates() {
    open_page_window(u"consent_tpl"_s);
}

} // namespace ui
