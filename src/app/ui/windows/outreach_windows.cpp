/*
 * Two list windows share one shape: filter inputs, a table with a count, an Excel export and a
 * button that creates follow-up tasks for the patients found. OutreachWindow holds the whole flow
 * and calls virtual methods for what differs: the inputs, the query, the wording and the task
 * creation. Each derived constructor describes its window in a Spec and passes it to build().
 * Querying, exporting and creating tasks each read the inputs afresh, so none of them relies on
 * the rows already in the table.
 */
#include "ui/windows/outreach_windows.h"

#include "auth.h"
#include "dao/money.h"
#include "dao/refusal.h"
#include "export/export.h"
#include "ui/kit/base.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/filter_card.h"
#include "ui/kit/widgets/layout.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

// These labels are both the entries of the combo and the values query() compares with, so the two
// uses must stay the same text.
const QString PREFIX_MATCH = u"前缀匹配"_s;
const QString EXACT_MATCH = u"精确匹配"_s;

// "已生成 3 条随访任务。" and, when some patients had theirs, how many were left alone.
QString result_text(const dao::OutreachResult& r) {
    // With 0 created and 4 skipped only the "nothing new" line appears; with 3 created and 2
    // skipped there are two lines; with none skipped, just the first.
    if (r.created == 0)
        return u"没有新的随访任务：%1 位患者已有该任务。"_s.arg(r.skipped);
    QString text = u"已生成 %1 条随访任务。"_s.arg(r.created);
    if (r.skipped > 0)
        text += u"\n%1 位患者已有该任务，未重复生成。"_s.arg(r.skipped);
    return text;
}

// show() alone may leave the window behind others, so it is also raised and activated. The
// template keeps the concrete window type for the caller.
template <typename W> W* show_window(W* window) {
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace

// ---------------------------------------------------------------- the shared shape

OutreachWindow::OutreachWindow(QWidget* parent)
    : QWidget(nullptr) {
    // The QWidget base is constructed without a parent; the given one is only passed on here.
    // build() is not called at this point, because virtual calls in a base constructor do not
    // reach the derived overrides.
    make_tool_window(this, parent);
}

OutreachWindow::~OutreachWindow() = default;

// Call it once, from the derived constructor: add_inputs() and count_text() are virtual and
// resolve to the derived class only from there on.
void OutreachWindow::build(const Spec& spec) {
    // Kept as a copy because the caller's Spec is a temporary, while the export and the task
    // button need its texts for as long as the window lives.
    m_spec = spec;
    setObjectName(spec.name);
    setWindowTitle(spec.title);
    resize(1100, 680);
    theme::paint_background(this, u"bg"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    auto* filters = new FilterCard(this, [this] { run_query(); }, {});
    filters->setObjectName(u"filterCard"_s);
    // Called before the query button is added, so that the inputs come first in the card.
    add_inputs(filters);
    filters->add_button(u"queryButton"_s, u"查询"_s, theme::BTN_COMPACT_PRIMARY,
                        [this] { run_query(); });
    layout->addWidget(filters);

    const ToolBar bar =
        tool_bar(this,
                 {{u"excelButton"_s,
                   u"📄 Excel"_s,
                   theme::BTN_COMPACT,
                   [this] { export_excel(); },
                   {},
                   u"导出失败"_s},
                  {u"tasksButton"_s, spec.task_button, theme::BTN_COMPACT_PRIMARY,
                   [this] { create_tasks(); }, Permission::FOLLOWUP_MANAGE, spec.task_button}},
                 {.note_name = u"countLabel"_s, .note = count_text(0)});
    m_note = bar.note;
    layout->addLayout(bar.row);

    widgets::TableOptions options;
    options.height = 16;
    options.show_index = true;
    const ListCard list = list_card(this, u"listCard"_s, u"outreachTable"_s, spec.columns, options);
    m_table = list.table;
    layout->addWidget(list.card, 1);
}

void OutreachWindow::run_query() {
    // The query comes before any change to the widgets: if it throws, as it does for a bad amount
    // or day count, the table and the count keep their previous state.
    const db::Rows rows = query_rows();
    m_table->set_data(rows);
    m_note->setText(count_text(rows.size()));
}

QString OutreachWindow::export_excel() {
    // Declared outside both callbacks, because the first fills it and the second records its size
    // as the number of exported rows.
    db::Rows rows;
    return run_export(
        this,
        [&] {
            // Queried again, so the file follows the inputs as they stand at the click, even if
            // the table still shows an earlier result.
            rows = query_rows();
            return exporter::export_xlsx(exporter::export_filename(m_spec.export_prefix, u"xlsx"_s),
                                         export_headings(m_spec.export_columns),
                                         exporter::pick(rows, export_keys(m_spec.export_columns)),
                                         {.sheet_name = m_spec.export_prefix,
                                          .widths = export_widths(m_spec.export_columns),
                                          .title = m_spec.title});
        },
        [&] {
            audit_view({.action = u"导出报表"_s,
                        .module = m_spec.export_prefix,
                        .target = u"Excel"_s,
                        .detail = u"%1 条"_s.arg(rows.size())});
        });
}

void OutreachWindow::create_tasks() {
    // The toolbar entry carries the same permission, but this asks at the moment of the click.
    if (!require_permission(this, Permission::FOLLOWUP_MANAGE, m_spec.task_button))
        return;
    // The table is refreshed together with the count, so the number in the question below matches
    // the rows the user sees behind it.
    const db::Rows rows = query_rows();
    m_table->set_data(rows);
    m_note->setText(count_text(rows.size()));
    if (rows.isEmpty()) {
        msg::info(this, m_spec.task_button, u"列表为空，没有需要生成的随访任务。"_s);
        return;
    }
    if (!msg::ask_yes_no(this, m_spec.task_button, task_question(rows.size())))
        return;
    // make_tasks() passes on the search criteria, not the rows fetched above.
    msg::info(this, m_spec.task_button, result_text(make_tasks()));
}

// ---------------------------------------------------------------- batch recall

BatchRecallWindow::BatchRecallWindow(QWidget* parent)
    : OutreachWindow(parent) {
    // The two column lists order their parts differently: a table column is key, heading, width,
    // an export column is heading, key, width. Swapping the strings still compiles, but the key
    // would then name no field of the rows.
    build({.name = u"batchRecallWindow"_s,
           .title = u"批次追溯"_s,
           .export_prefix = u"批次追溯"_s,
           .task_button = u"生成召回随访"_s,
           .columns = {{u"patient_name"_s, u"患者"_s, 100},
                       {u"archive_no"_s, u"档案号"_s, 130},
                       {u"phone"_s, u"电话"_s, 120},
                       {u"treat_date"_s, u"治疗日期"_s, 100},
                       {u"project_name"_s, u"项目"_s, 150},
                       {u"product_brand"_s, u"产品品牌"_s, 130},
                       {u"batch_no"_s, u"批号"_s, 120},
                       {u"doctor"_s, u"医生"_s, 90},
                       {u"operator"_s, u"操作人"_s, 90}},
           .export_columns = {{u"患者"_s, u"patient_name"_s, 12},
                              {u"档案号"_s, u"archive_no"_s, 16},
                              {u"电话"_s, u"phone"_s, 14},
                              {u"治疗日期"_s, u"treat_date"_s, 12},
                              {u"项目"_s, u"project_name"_s, 18},
                              {u"产品品牌"_s, u"product_brand"_s, 16},
                              {u"批号"_s, u"batch_no"_s, 14},
                              {u"医生"_s, u"doctor"_s, 10},
                              {u"操作人"_s, u"operator"_s, 10}}});
}

BatchRecallWindow::~BatchRecallWindow() = default;

void BatchRecallWindow::add_inputs(FilterCard* card) {
    m_brand = card->add_line(u"brandInput"_s, u"产品品牌"_s);
    m_batch = card->add_line(u"batchInput"_s, u"批号"_s);
    m_match = card->add_combo(u"matchCombo"_s, u"匹配方式"_s);
    m_match->addItems({PREFIX_MATCH, EXACT_MATCH});
}

dao::BatchQuery BatchRecallWindow::query() const {
    // The texts are passed on as typed, blanks included.
    return {.brand = m_brand->text(),
            .batch = m_batch->text(),
            .exact = m_match->currentText() == EXACT_MATCH};
}

db::Rows BatchRecallWindow::query_rows() const {
    return dao::batch_treatments(query());
}

QString BatchRecallWindow::task_question(qsizetype rows) const {
    // The count is turned into a string so that both values fit one arg() call. The task name is
    // built from typed text, and a "%1" in it is then left as it is.
    return u"为列表中 %1 条治疗记录涉及的每位患者生成随访任务“%2”？\n同一批次已有该任务的患者不再重复生成。"_s
        .arg(QString::number(rows), dao::recall_task_name(query()));
}

dao::OutreachResult BatchRecallWindow::make_tasks() const {
    return dao::create_recall_tasks(query(), auth::session().user());
}

QString BatchRecallWindow::count_text(qsizetype rows) const {
    return u"共 %1 条治疗记录"_s.arg(rows);
}

// ---------------------------------------------------------------- dormant stored value

DormantBalanceWindow::DormantBalanceWindow(QWidget* parent)
    : OutreachWindow(parent) {
    // Formats the balance in the table only; the export column below has no formatter and names
    // the unit in its heading instead.
    const auto money = [](const QVariant& v) { return widgets::money_cell(v); };
    build({.name = u"dormantBalanceWindow"_s,
           .title = u"沉睡储值"_s,
           .export_prefix = u"沉睡储值"_s,
           .task_button = u"生成储值回访"_s,
           .columns = {{u"name"_s, u"患者"_s, 110},
                       {u"archive_no"_s, u"档案号"_s, 140},
                       {u"phone"_s, u"电话"_s, 130},
                       {u"balance"_s, u"储值余额"_s, 130, widgets::Align::E, money},
                       {u"last_visit"_s, u"末次到院"_s, 110}},
           .export_columns = {{u"患者"_s, u"name"_s, 12},
                              {u"档案号"_s, u"archive_no"_s, 16},
                              {u"电话"_s, u"phone"_s, 14},
                              {u"储值余额（元）"_s, u"balance"_s, 14},
                              {u"末次到院"_s, u"last_visit"_s, 12}}});
}

DormantBalanceWindow::~DormantBalanceWindow() = default;

void DormantBalanceWindow::add_inputs(FilterCard* card) {
    m_amount = card->add_line(u"amountInput"_s, u"余额高于（元）"_s);
    m_days = card->add_line(u"daysInput"_s, u"未到院天数超过"_s);
    // The initial texts come from a default-constructed query, so the window has no second set of
    // default numbers to keep in step.
    const dao::DormantQuery defaults;
    m_amount->setText(QString::number(defaults.min_balance));
    m_days->setText(QString::number(defaults.idle_days));
}

// Throws dao::Refusal instead of returning a partial query, and the methods here that use it let
// the exception pass. Zero is accepted for both inputs.
dao::DormantQuery DormantBalanceWindow::query() const {
    const std::optional<qint64> cents = dao::amount_cents(m_amount->text());
    if (!cents || *cents < 0)
        throw dao::Refusal(u"余额请输入不小于 0 的金额"_s);
    bool ok = false;
    // Blanks around the number are dropped: " 90 " gives 90, while an empty field or "1.5" fails
    // the conversion and is refused.
    const int days = m_days->text().trimmed().toInt(&ok);
    if (!ok || days < 0)
        throw dao::Refusal(u"天数请输入不小于 0 的整数"_s);
    // Cents become yuan again: 50050 gives 500.5.
    return {.min_balance = double(*cents) / 100.0, .idle_days = days};
}

db::Rows DormantBalanceWindow::query_rows() const {
    return dao::dormant_balances(query());
}

QString DormantBalanceWindow::task_question(qsizetype rows) const {
    // "%2" stands twice in the text, and one argument fills both places.
    return u"为列表中 %1 位患者生成随访任务“%2”？\n已有未完成“%2”任务的患者不再重复生成。"_s.arg(
        QString::number(rows), dao::DORMANT_TASK);
}

dao::OutreachResult DormantBalanceWindow::make_tasks() const {
    return dao::create_dormant_tasks(query(), auth::session().user());
}

QString DormantBalanceWindow::count_text(qsizetype rows) const {
    return u"共 %1 位患者"_s.arg(rows);
}

// ---------------------------------------------------------------- entry points

BatchRecallWindow* open_batch_recall(QWidget* parent) {
    return show_window(new BatchRecallWindow(parent));
}

DormantBalanceWindow* open_dormant_balances(QWidget* parent) {
    return show_window(new DormantBalanceWindow(parent));
}

} // namespace ui
