/*
 * Shows one day's figures line by line and, once the day has been closed, sets them against the
 * amounts kept at closing. show_day() checks the typed date and makes it the current day; load()
 * then fetches the figures, the close record and the ledger state into members. The table, both
 * exports and the print are built from those members, so they agree with one another and do not
 * query again. Closing a day reloads it, which fills the comparison.
 */
#include "ui/windows/daily_close_window.h"

#include "auth.h"
#include "dao/reconcile.h"
#include "export/export.h"
#include "format.h"
#include "ui/kit/base.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/printing.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/layout.h"
#include "ui/kit/window_kit.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString TITLE = u"日结报表"_s;
// The module name under which the exports are entered in the audit trail.
const QString MODULE = u"患者储值"_s;

// Amounts stay whole cents through all sums and comparisons and are divided only here for display:
// 12345 is formatted from 123.45.
QString yuan(qint64 cents) {
    return format::money(double(cents) / 100.0);
}

// The comparison columns go into an export only for a closed day; the table on screen has them at
// all times, blank while the day is open. The keys have to match those set in report_row().
QList<ExportColumn> report_columns(bool closed) {
    QList<ExportColumn> columns = {{u"类别"_s, u"section"_s, 10},
                                   {u"项目"_s, u"label"_s, 26},
                                   {u"笔数"_s, u"count"_s, 8},
                                   {u"金额"_s, u"amount"_s, 16}};
    if (closed)
        columns += {{u"日结时金额"_s, u"closed_amount"_s, 16}, {u"差异"_s, u"difference"_s, 14}};
    return columns;
}

// The difference is the present amount minus the closed one: 50000 cents at closing and 48000 now
// give -2000, shown as minus 20 yuan. Equal amounts leave both the difference and the tag empty,
// so marked rows are those that changed since the close.
db::Row report_row(const QString& section, const QString& label, qint64 count, qint64 cents,
                   const std::optional<qint64>& closed) {
    db::Row row;
    row.append(u"section"_s, section);
    row.append(u"label"_s, label);
    row.append(u"count"_s, count);
    row.append(u"amount"_s, yuan(cents));
    if (closed) {
        row.append(u"closed_amount"_s, yuan(*closed));
        row.append(u"difference"_s, *closed == cents ? QString() : yuan(cents - *closed));
        // Names the table style registered in the constructor under the same word. It is not among
        // the report columns.
        row.append(u"_tag"_s, *closed == cents ? QString() : u"changed"_s);
    }
    return row;
}

} // namespace

DailyCloseWindow::DailyCloseWindow(QWidget* parent, const QString& day)
    : QWidget(parent) {
    setObjectName(u"dailyCloseWindow"_s);
    setWindowTitle(TITLE);
    make_tool_window(this, parent);
    resize(860, 640);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(title_band(this, u"dailyCloseBand"_s, 52, TITLE, 13).band);
    auto* body = new QWidget(this);
    auto* inner = new QVBoxLayout(body);
    inner->setContentsMargins(14, 12, 14, 14);
    inner->setSpacing(10);
    inner->addLayout(build_controls(body));
    m_state = theme::plain_label(body, {}, u"text"_s, theme::font(9));
    m_state->setObjectName(u"closeState"_s);
    m_state->setWordWrap(true);
    inner->addWidget(m_state);
    m_table = new widgets::DataTable(body,
                                     {{u"section"_s, u"类别"_s, 80},
                                      {u"label"_s, u"项目"_s, 220},
                                      {u"count"_s, u"笔数"_s, 60, "e"},
                                      {u"amount"_s, u"金额"_s, 130, "e"},
                                      {u"closed_amount"_s, u"日结时金额"_s, 130, "e"},
                                      {u"difference"_s, u"差异"_s, 110, "e"}},
                                     {.height = 16});
    m_table->setObjectName(u"closeTable"_s);
    m_table->setAccessibleName(TITLE);
    m_table->add_tag(u"changed"_s, {.background = u"danger_bg"_s, .foreground = u"danger"_s});
    inner->addWidget(m_table, 1);
    col->addWidget(body, 1);
    // Setting the text does not send returnPressed, so the first day has to be loaded explicitly.
    // That comes last because load() writes to the table, the state line and the close button.
    m_date->setText(day.isEmpty() ? db::today() : day);
    guarded(this, TITLE, [this] { show_day(); });
}

DailyCloseWindow::~DailyCloseWindow() = default;

// Creates the date field and the buttons that later steps rely on, m_date and m_close_button among
// them, so it runs before the constructor sets the date.
QHBoxLayout* DailyCloseWindow::build_controls(QWidget* parent) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* label = theme::plain_label(parent, u"日期"_s, u"text_muted"_s, theme::font(9));
    row->addWidget(label);
    m_date = new QLineEdit(parent);
    m_date->setObjectName(u"closeDateField"_s);
    m_date->setAccessibleName(u"日期"_s);
    m_date->setPlaceholderText(u"YYYY-MM-DD"_s);
    m_date->setFixedWidth(theme::chars_wide(12, m_date->font()));
    label->setBuddy(m_date);
    connect(m_date, &QLineEdit::returnPressed, this,
            [this] { guarded(this, TITLE, [this] { show_day(); }); });
    row->addWidget(m_date);
    // Captures by reference, which holds because it is called only while this function runs. The
    // actions passed in outlive it and therefore capture just `this`.
    const auto add = [&](const QString& name, const QString& text, const QString& style,
                         std::function<void()> action) {
        QPushButton* b = action_button(parent, name, text, style, std::move(action), TITLE);
        b->setAccessibleName(text);
        row->addWidget(b);
        return b;
    };
    add(u"closeQueryButton"_s, u"查询"_s, theme::BTN_PRIMARY, [this] { show_day(); });
    add(u"closeXlsxButton"_s, u"导出 Excel"_s, theme::BTN_PLAIN, [this] { export_xlsx(); });
    add(u"closePdfButton"_s, u"导出 PDF"_s, theme::BTN_PLAIN, [this] { export_pdf(); });
    add(u"closePrintButton"_s, u"打印"_s, theme::BTN_PLAIN, [this] { print(); });
    m_close_button =
        add(u"closeDayButton"_s, u"标记已日结"_s, theme::BTN_ACCENT, [this] { close_shown_day(); });
    // Hidden rather than left out for other users, because load() sets its enabled state whoever
    // is logged in.
    m_close_button->setVisible(auth::session().is_admin());
    row->addStretch(1);
    return row;
}

void DailyCloseWindow::show_day() {
    const QString text = m_date->text().trimmed();
    // Refuses impossible dates as well as wrong formats: 2024-02-30 does not parse. On refusal
    // m_day and the table keep the day shown before.
    if (!QDate::fromString(text, u"yyyy-MM-dd"_s).isValid()) {
        msg::warning(this, TITLE, u"日期格式不正确，请按 YYYY-MM-DD 填写。"_s);
        return;
    }
    // Exports, printing and closing use m_day and not the field, so a date typed but not yet
    // queried does not affect them.
    m_day = text;
    load();
}

// Refreshes everything for m_day. The figures and the close record must be in place before
// report_rows() is called, since it reads both.
void DailyCloseWindow::load() {
    BusyCursor busy;
    m_figures = dao::daily_figures(m_day);
    m_close = dao::daily_close_of(m_day);
    // Takes no day: the check covers the ledger as it is now, even when an older day is shown.
    m_ledger_state = dao::reconcile_ledger().summary();
    m_table->set_data(report_rows());
    const QString mark =
        m_close ? u"已日结（%1，%2）"_s.arg(m_close->closed_at, m_close->closed_by) : u"未日结"_s;
    m_state->setText(u"%1　·　账目核对：%2"_s.arg(mark, m_ledger_state));
    m_state->setAccessibleName(m_state->text());
    // Set on each load, so moving from a closed day to an open one enables the button again.
    m_close_button->setEnabled(!m_close);
}

// Orders the rows as opening total, the day's lines, lines known only to the close, closing total.
// The two totals have no count of their own and pass 0.
db::Rows DailyCloseWindow::report_rows() const {
    // Without a close this gives nullopt, which makes report_row() leave out the comparison
    // fields.
    const auto closed_value = [this](const QString& section,
                                     const QString& label) -> std::optional<qint64> {
        if (!m_close)
            return std::nullopt;
        return m_close->figures.cents_of(section, label);
    };
    db::Rows rows;
    rows.append(report_row(u"储值"_s, u"期初储值总额"_s, 0, m_figures.opening,
                           m_close ? std::optional(m_close->figures.opening) : std::nullopt));
    for (const dao::CloseLine& line : m_figures.lines)
        rows.append(report_row(line.section, line.label, line.count, line.cents,
                               closed_value(line.section, line.label)));
    // A line the close kept that the day no longer has (its rows changed since).
    if (m_close)
        for (const dao::CloseLine& line : m_close->figures.lines)
            if (std::none_of(m_figures.lines.cbegin(), m_figures.lines.cend(),
                             [&line](const dao::CloseLine& now) {
                                 // Section and label together identify a line; a changed amount or
                                 // count still matches and shows as a difference. A line closed at
                                 // 30000 cents that is now gone appears with count 0, amount 0 and
                                 // a difference of minus 300 yuan.
                                 return now.section == line.section && now.label == line.label;
                             }))
                rows.append(report_row(line.section, line.label, 0, 0, line.cents));
    rows.append(report_row(u"储值"_s, u"期末储值总额"_s, 0, m_figures.closing,
                           m_close ? std::optional(m_close->figures.closing) : std::nullopt));
    return rows;
}

// Uses the rows of the last load, so the file matches the table even if the data has changed
// since. The writer callback borrows the local columns and rows, so it has to run before this
// function returns.
QString DailyCloseWindow::export_xlsx() {
    const QList<ExportColumn> columns = report_columns(m_close.has_value());
    const db::Rows rows = report_rows();
    return run_export(
        this,
        [&] {
            return exporter::export_xlsx(
                exporter::export_filename(u"日结_%1"_s.arg(m_day), u"xlsx"_s),
                export_headings(columns), exporter::pick(rows, export_keys(columns)),
                {.sheet_name = u"日结"_s,
                 .widths = export_widths(columns),
                 .title = u"%1 %2"_s.arg(TITLE, m_day)});
        },
        [this] {
            audit_view({.action = u"导出报表"_s,
                        .module = MODULE,
                        .target = u"XLSX"_s,
                        .detail = u"日结 %1"_s.arg(m_day)});
        });
}

// Shared by the PDF export and printing, so paper and file carry the same content. The opening and
// closing totals appear in the rows and again in the summary, from the same members.
exporter::PdfReport DailyCloseWindow::pdf_report() const {
    const QList<ExportColumn> columns = report_columns(m_close.has_value());
    const QString mark =
        m_close ? u"已日结（%1，%2）"_s.arg(m_close->closed_at, m_close->closed_by) : u"未日结"_s;
    return {u"%1 %2"_s.arg(TITLE, m_day),
            export_headings(columns),
            exporter::pick(report_rows(), export_keys(columns)),
            {.subtitle = mark,
             .summary = {{u"期初储值总额"_s, yuan(m_figures.opening)},
                         {u"期末储值总额"_s, yuan(m_figures.closing)},
                         {u"账目核对"_s, m_ledger_state}},
             .landscape = false}};
}

QString DailyCloseWindow::export_pdf() {
    const exporter::PdfReport report = pdf_report();
    return run_export(
        this,
        [&] {
            return exporter::export_pdf_report(
                exporter::export_filename(u"日结_%1"_s.arg(m_day), u"pdf"_s), report.title,
                report.headers, report.rows, report.options);
        },
        [this] {
            audit_view({.action = u"导出报表"_s,
                        .module = MODULE,
                        .target = u"PDF"_s,
                        .detail = u"日结 %1"_s.arg(m_day)});
        });
}

void DailyCloseWindow::print() {
    printing::print_report(this, pdf_report());
}

void DailyCloseWindow::close_shown_day() {
    // m_day stays empty until a valid date has been queried, and then there is no day to close.
    if (m_day.isEmpty())
        return;
    if (!msg::ask_yes_no(this, TITLE,
                         u"确定将 %1 标记为已日结吗？\n日结后该日的数值将被保存，不能再记入该日的"
                         "流水；之后的更正请记在当天。"_s.arg(m_day),
                         true))
        return;
    // Hands over just the day, not the figures on screen. If it throws, neither the reload nor the
    // success message follows.
    dao::close_day(m_day);
    // Fetches the new close record, so the state line changes, the comparison fills in and the
    // close button is disabled before the message appears.
    load();
    msg::info(this, TITLE, u"%1 已日结。"_s.arg(m_day));
}

} // namespace ui
