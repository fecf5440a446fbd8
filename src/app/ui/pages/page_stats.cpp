/*
 * Gathers the clinic's statistics for a chosen period, shows them on five tabs, and writes a
 * combined report of them as a workbook, a PDF or a printout. build() creates the cards, charts
 * and tables and files them in hashes under a caption or object name; refresh() looks them up by
 * the same strings, so a renamed one must change in both places. A period choice sets m_mode,
 * period() turns it into two date strings, and refresh() reads all figures for them before it
 * fills the widgets. The exports take nothing from the screen: they call period() and query again.
 */
#include "ui/pages/page_stats.h"

#include "dao/followups.h"
#include "dao/money.h"
#include "dao/treatments.h"
#include "db.h"
#include "format.h"
#include "ui/kit/charts.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/printing.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/layout.h"
#include "ui/windows/detail_views.h"
#include "ui/windows/outreach_windows.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <functional>
#include <tuple>
#include <vector>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

// Names the module in the audit entries of both exports.
const QString MODULE = u"统计报表"_s;
const QString REPORT_PREFIX = u"综合统计报表"_s;
const QString REPORT_TITLE = u"门诊综合统计报表"_s;
const QString EXPORT_FAILED = u"导出失败"_s;

// The clinical dimensions of the analysis tab and the report, in their order.
struct ClinicalDimension {
    // The field name given to dao::field_distribution, and the key under which the treatments pass
    // files its own dimensions.
    QString key;
    QString card_title;
    QString table_label;  // on the tab's detail table
    QString report_label; // in the combined report
    // Also the key in m_charts by which refresh() finds the chart; the card around it gets the
    // same name with "Card" added.
    QString chart;        // chart object name
    // Cuts the bars and the rows of the detail table. A ring groups its own remainder, so for the
    // brands the 10 limits the table rows alone.
    int shown;            // pairs on the tab
    // Read once, when the tab is built. After that show_shares() tells the two kinds apart by the
    // widget's class.
    bool donut;
};
// Built on the first call and kept until the program ends. The order is shared: it sets the place
// in the tab's grid, the slot in TabData::clinical, and the sequence of the table and report
// sections, so a new dimension needs an entry here and, if the treatments pass gives it, a key in
// treated_dimension().
const QList<ClinicalDimension>& CLINICAL() {
    static const QList<ClinicalDimension> dims = {
        {u"diagnosis"_s, u"诊断分布 TOP12（就诊记录 · 诊断结论）"_s, u"诊断结论"_s, u"诊断分布"_s,
         u"diagnosisChart"_s, 12, false},
        {u"body_part"_s, u"治疗部位分布 TOP12（治疗记录 · 治疗部位）"_s, u"治疗部位"_s,
         u"治疗部位"_s, u"bodyPartChart"_s, 12, false},
        {u"device_model"_s, u"仪器设备使用 TOP12（治疗记录 · 仪器型号）"_s, u"仪器设备"_s,
         u"仪器设备"_s, u"deviceChart"_s, 12, false},
        {u"product_brand"_s, u"产品品牌构成（治疗记录 · 产品品牌）"_s, u"产品品牌"_s, u"产品品牌"_s,
         u"brandChart"_s, 10, true},
    };
    return dims;
}

// One wording for the label on the page, the report and the audit entry, so the three can be
// compared as text.
QString period_text(const dao::Period& p) {
    return u"%1 ~ %2"_s.arg(p.first, p.last);
}

// Expects a rate already on the scale of 0 to 100: it rounds and adds the sign without
// multiplying, so 87.5 gives "87.5%". For a part and a total use share_text().
QString rate_text(double rate) {
    return format::fixed(rate, 1) + u"%"_s;
}

// Money without decimals, rounded as the binary value rounds, without grouping.
QString whole_money(double yuan) {
    return format::fixed(yuan, 0);
}

// Keeps the order of the source and returns all of it when it has fewer than n pairs.
dao::Distribution head(const dao::Distribution& d, int n) {
    return d.mid(0, n);
}

// A ring shows the first five and "其他" for the rest, so its total is the total of all; a
// bar chart shows the first `n`.
void show_shares(charts::BaseChart* chart, const dao::Distribution& d, int n,
                 const QString& title = {}) {
    // The widget's class decides, so callers pass the uncut distribution; one cut beforehand would
    // lose its tail from the "其他" slice.
    if (qobject_cast<charts::DonutChart*>(chart))
        chart->set_data(charts::with_other(d), title);
    else
        chart->set_data(head(d, n), title);
}

// Sums of the project rows, in cents so that the whole-yuan figures round the exact total.
struct BusinessTotals {
    qint64 count = 0;
    qint64 cents = 0;
};
// Each amount is turned into whole cents before it is added. Three rows of 33.33 give 9999 cents,
// shown as 100 yuan; adding the rounded rows would give 99. An empty list gives zero for both
// sums.
BusinessTotals business_totals(const db::Rows& rows) {
    BusinessTotals t;
    for (const db::Row& row : rows) {
        t.count += row.integer(u"c"_s);
        t.cents += dao::stored_cents(row.value(u"amount"_s));
    }
    return t;
}

// A card holding one chart 8 px inside it.
QVBoxLayout* chart_box(Card* card) {
    // Made without a parent; addLayout() hands it to the card. The table cards use the same frame
    // as the charts.
    auto* box = new QVBoxLayout;
    box->setContentsMargins(8, 8, 8, 8);
    box->setSpacing(0);
    card->body()->addLayout(box);
    return box;
}

// Returned without a parent, so the caller must add it to another layout, which then owns it.
QHBoxLayout* row_layout(int spacing) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

ScrollableFrame* scrolling_tab(QWidget* parent) {
    auto* frame = new ScrollableFrame(parent, u"bg"_s);
    frame->inner_layout()->setContentsMargins(12, 12, 12, 12);
    // The same 14 px that the chart rows and the clinical grid put between their cards, so the
    // gaps match in both directions.
    frame->inner_layout()->setSpacing(14);
    return frame;
}

QLabel* note(QWidget* parent, const QString& text) {
    QLabel* label = theme::plain_label(parent, text, u"text_muted"_s, 8);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

// Shares are rounded one by one: 3 of 8 gives "37.5%", while three equal parts give "33.3%" each
// and add up to 99.9. An empty total is answered first, because the division below would have no
// result.
QString share_text(qint64 part, qint64 total) {
    if (total == 0)
        return u"0.0%"_s;
    return format::fixed(double(part) * 100.0 / double(total), 1) + u"%"_s;
}

// ---- the combined report ----

namespace {

// The period's figures that both kinds of report start from. Ages, tags and clinical dimensions
// are not in here; report_rows() queries those as it reaches them.
struct ReportFigures {
    dao::PatientStats patients;
    db::Rows projects;
    dao::FollowupQuality quality;
    // Just the number of records: the report has no list of the events themselves.
    qint64 adverse = 0;
    db::Rows workload;
};

// One pass over the treatments supplies the projects, the adverse events and the workload, so the
// three agree with each other. The two lists are moved out of the local result, which is not used
// for them again.
ReportFigures report_figures(const dao::Period& p) {
    ReportFigures f;
    f.patients = dao::patient_stats(p.first, p.last);
    dao::TreatmentFigures treated = dao::treatment_figures(p.first, p.last);
    f.projects = std::move(treated.projects);
    f.quality = dao::followup_quality(p.first, p.last);
    f.adverse = treated.adverse.size();
    f.workload = std::move(treated.workload);
    return f;
}

// All values go into one arg() call, which fills the places in a single pass; chained calls would
// search the text already put in for further place marks.
QString workload_text(const db::Row& r) {
    return u"接诊 %1 人次 / 治疗 %2 次 / 经手患者 %3 人 / 随访 %4 / 营收 %5"_s.arg(
        r.text(u"receive_count"_s), r.text(u"treat_count"_s), r.text(u"patient_count"_s),
        r.text(u"followup_count"_s), format::fixed(r.real(u"amount"_s), 2));
}

// Puts count and revenue into the report's single value column: 12 treatments worth 3600 give "12
// 次 / 3600.00 元".
QString project_text(const db::Row& r) {
    return u"%1 次 / %2 元"_s.arg(r.text(u"c"_s), format::fixed(r.real(u"amount"_s), 2));
}

enum class ReportKind { Workbook, Pdf };

// Builds both variants in one place so that their sections stay in the same order. The workbook
// gets every row. The PDF drops the customer types, keeps 8 channels, 15 projects and 8 values per
// clinical dimension, and leaves the workload uncut. Each row has exactly three cells, matching
// the three column headings of the exports.
exporter::Table report_rows(const dao::Period& p, ReportKind kind) {
    const bool pdf = kind == ReportKind::Pdf;
    const ReportFigures f = report_figures(p);
    exporter::Table rows;
    const auto add = [&rows](const QString& a, const QString& b, const QVariant& c) {
        rows.append({a, b, c});
    };
    // Counts keep their number in the workbook and get their unit in the PDF.
    const auto counted = [pdf](qint64 n, const QString& unit) -> QVariant {
        // A plain number stays a numeric value, so the workbook can sum and sort it; with its
        // unit, as in "5 人", it becomes text.
        return pdf ? QVariant(u"%1 %2"_s.arg(QString::number(n), unit)) : QVariant(n);
    };
    // The PDF carries the period in its subtitle instead.
    if (!pdf)
        add(u"统计区间"_s, u"起止"_s, period_text(p));
    add(u"患者数据"_s, u"本期新增患者"_s, f.patients.new_);
    add(u"患者数据"_s, u"复诊患者数"_s, f.patients.revisit);
    add(u"患者数据"_s, u"近90天活跃患者"_s, f.patients.active);
    add(u"患者数据"_s, u"建档患者总数"_s, f.patients.total);
    // Takes no period, so this section reads the same whichever range the report covers; the same
    // holds for the channels and customer types below.
    for (const auto& [bucket, n] : dao::age_distribution())
        add(u"年龄段分布"_s, bucket, counted(n, u"人"_s));
    const dao::Distribution channels = dao::tag_distribution(u"source_channel"_s);
    // Cut to the first 8 in the order the query returns them; nothing is sorted here, and the rest
    // is left out without an "其他" row.
    for (const auto& [value, n] : pdf ? head(channels, 8) : channels)
        add(u"来源渠道"_s, value, counted(n, u"人"_s));
    if (!pdf) {
        for (const auto& [value, n] : dao::tag_distribution(u"customer_type"_s))
            add(u"客户类型"_s, value, n);
    }
    // The bound of 15 applies to the PDF alone; with fewer projects the size ends the loop first.
    for (int i = 0; i < f.projects.size() && (!pdf || i < 15); ++i)
        add(u"项目业务"_s, f.projects.at(i).text(u"name"_s), project_text(f.projects.at(i)));
    // Each dimension is queried separately here, whereas the page takes some of them from the
    // treatments pass.
    for (const ClinicalDimension& dim : CLINICAL()) {
        const dao::Distribution pairs = dao::field_distribution(dim.key, p.first, p.last);
        for (const auto& [value, n] : pdf ? head(pairs, 8) : pairs)
            add(dim.report_label, value, counted(n, u"次"_s));
    }
    add(u"诊疗质量"_s, u"随访任务总数"_s, f.quality.total);
    add(u"诊疗质量"_s, u"已完成随访"_s, f.quality.done);
    add(u"诊疗质量"_s, u"随访完成率"_s, rate_text(f.quality.rate));
    add(u"诊疗质量"_s, u"异常不良反应数"_s, f.adverse);
    for (const db::Row& r : f.workload)
        add(u"员工工作量"_s, r.text(u"name"_s), workload_text(r));
    return rows;
}

} // namespace

exporter::Table stats_report_rows(const dao::Period& period) {
    return report_rows(period, ReportKind::Workbook);
}

exporter::Table stats_pdf_rows(const dao::Period& period) {
    return report_rows(period, ReportKind::Pdf);
}

// The key figures of the PDF, read by queries of their own and not taken from the table rows. A
// change to how a figure is computed has to reach both this and report_rows().
exporter::Summary stats_pdf_summary(const dao::Period& period) {
    const dao::PatientStats patients = dao::patient_stats(period.first, period.last);
    const dao::FollowupQuality quality = dao::followup_quality(period.first, period.last);
    return {
        {u"新增患者"_s, patients.new_},
        {u"复诊患者"_s, patients.revisit},
        {u"随访完成率"_s, rate_text(quality.rate)},
        {u"异常不良反应"_s, qint64(dao::adverse_events(period.first, period.last).size())},
    };
}

// ---- the page ----

PageMeta StatsPage::meta() {
    return {
        u"统计报表"_s,
        u"患者经营、项目业务、临床分析、诊疗质量与员工工作量多维统计，支持按月 / 季 / 年筛选导出"_s,
        Permission::STATS_VIEW};
}

StatsPage::~StatsPage() = default;

// The caption is both the text on the card and its key in m_cards, so it has to be unique across
// all tabs: a second card with the same caption would replace the first in the hash, and refresh()
// would no longer fill that one. The "0" stands until the first refresh.
StatCard* StatsPage::add_card(QWidget* parent, const QString& caption, const QString& color) {
    auto* card = new StatCard(parent, caption, u"0"_s, color);
    m_cards.insert(caption, card);
    return card;
}

// Every card gets the same stretch, so the row divides its width evenly however many cards it
// holds.
void StatsPage::add_figure_row(ScrollableFrame* frame, const QList<FigureCard>& cards) {
    auto* figures = row_layout(12);
    for (const auto& [caption, color] : cards)
        figures->addWidget(add_card(frame->inner(), caption, color), 1);
    frame->inner_layout()->addLayout(figures);
}

// Creates the card, puts the chart in it and files the chart under its object name. The caller
// gets the concrete chart type and reaches the card through parentWidget(), so the chart has to
// stay a direct child of the card. Charts without a card title get their title from refresh(),
// together with the data.
template <class Chart>
Chart* StatsPage::add_chart(QWidget* parent, const QString& name, int height,
                            const QString& card_title) {
    auto* card = new Card(parent, card_title);
    card->setObjectName(name + u"Card"_s);
    auto* chart = new Chart(card, height);
    chart->setObjectName(name);
    chart_box(card)->addWidget(chart);
    m_charts.insert(name, chart);
    return chart;
}

// The name is a stem: "project" gives the card "projectCard" and the table "projectTable", and the
// latter is also the key in m_tables. Unlike add_chart() it returns the card, so the caller can
// add it to its layout directly.
Card* StatsPage::add_table_card(QWidget* parent, const QString& name, const QString& title,
                                const QList<widgets::Column>& columns,
                                const widgets::TableOptions& options) {
    auto* card = new Card(parent, title);
    card->setObjectName(name + u"Card"_s);
    auto* table = new widgets::DataTable(card, columns, options);
    table->setObjectName(name + u"Table"_s);
    m_tables.insert(name + u"Table"_s, table);
    chart_box(card)->addWidget(table);
    return card;
}

// Creates widgets and starts no query; the figures come with refresh(). That one needs all five
// tabs in place, since it looks up their widgets without checking for null.
void StatsPage::build() {
    auto* col = page_column(this, 10);
    col->addWidget(build_period_card());
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(u"statsTabs"_s);
    m_tabs->addTab(build_patients_tab(), u"患者数据"_s);
    m_tabs->addTab(build_business_tab(), u"项目业务"_s);
    m_tabs->addTab(build_clinical_tab(), u"临床分析"_s);
    m_tabs->addTab(build_quality_tab(), u"诊疗质量"_s);
    m_tabs->addTab(build_workload_tab(), u"员工工作量"_s);
    col->addWidget(m_tabs, 1);
}

QWidget* StatsPage::build_period_card() {
    auto* card = new Card(this);
    card->setObjectName(u"periodCard"_s);
    auto* box = new QVBoxLayout;
    box->setContentsMargins(14, 10, 14, 10);
    box->setSpacing(8);
    card->body()->addLayout(box);

    auto* first = row_layout(6);
    first->addWidget(theme::plain_label(card, u"统计周期："_s, u"text_muted"_s, 9));
    // One exclusive group: the mouse, the keyboard (arrows, space) and an assistive tool all
    // check a button the same way, and every change of choice refreshes ("custom" clears it).
    m_modes = new QButtonGroup(this);
    m_modes->setExclusive(true);
    // The keys are what m_mode holds and what dao::date_range() is given; they also form the
    // object names, such as "monthRadio".
    const QList<std::pair<QString, QString>> modes = {{u"month"_s, u"本月"_s},
                                                      {u"quarter"_s, u"本季度"_s},
                                                      {u"year"_s, u"本年度"_s},
                                                      {u"all"_s, u"全部"_s}};
    for (const auto& [key, text] : modes) {
        auto* radio = new QRadioButton(text, card);
        radio->setObjectName(key + u"Radio"_s);
        radio->setAccessibleName(text);
        radio->setFont(theme::font(9));
        m_modes->addButton(radio);
        m_radios.insert(key, radio);
        first->addWidget(radio);
        // Changing the choice fires twice, once for the button that goes off and once for the one
        // that comes on; the first is ignored. The comparison with m_mode stops a button checked
        // by set_mode() from starting it again. Going from month to quarter thus refreshes once.
        // The key is copied because the loop's reference ends with the iteration.
        connect(radio, &QRadioButton::toggled, this, [this, key = key](bool checked) {
            if (checked && m_mode != key)
                guarded(this, u"统计失败"_s, [this, key] { set_mode(key); });
        });
    }
    first->addWidget(theme::plain_label(card, u"\u3000自定义："_s, u"text_muted"_s, 9));
    const auto entry = [card](const QString& name, const QString& label) {
        auto* edit = new QLineEdit(card);
        edit->setObjectName(name);
        edit->setAccessibleName(label);
        edit->setFont(theme::font(9));
        edit->setPlaceholderText(u"YYYY-MM-DD"_s);
        // Room for eleven characters, one more than the ten of a full date, plus 12 px for the
        // frame and padding.
        edit->setFixedWidth(theme::chars_wide(11, edit->font()) + 12);
        return edit;
    };
    m_from = entry(u"customFrom"_s, u"自定义开始日期"_s);
    m_to = entry(u"customTo"_s, u"自定义结束日期"_s);
    first->addWidget(m_from);
    first->addWidget(theme::plain_label(card, u" 至 "_s, u"text_muted"_s, 9));
    first->addWidget(m_to);
    first->addWidget(action_button(
        card, u"applyButton"_s, u"应用"_s, theme::BTN_COMPACT, [this] { apply_custom(); },
        u"统计失败"_s));
    first->addStretch(1);
    box->addLayout(first);

    const QList<Tool> exports = {
        {u"pdfButton"_s,
         u"📕 导出 PDF"_s,
         theme::BTN_COMPACT,
         [this] { export_pdf(); },
         {},
         EXPORT_FAILED},
        {u"printButton"_s,
         u"🖨 打印"_s,
         theme::BTN_COMPACT,
         [this] { print_report(); },
         {},
         u"打印失败"_s},
        {u"excelButton"_s,
         u"📄 导出 Excel"_s,
         theme::BTN_COMPACT_ACCENT,
         [this] { export_excel(); },
         {},
         EXPORT_FAILED},
    };
    QHBoxLayout* second = tool_bar(card, {}, {.end = exports}).row;
    m_period_label = theme::plain_label(card, {}, u"primary"_s, 9, true);
    m_period_label->setObjectName(u"periodLabel"_s);
    // Inserted at the front, because the bar was made with the export buttons at its end.
    second->insertWidget(0, m_period_label);
    box->addLayout(second);
    // Shows the initial mode without a refresh: m_mode already equals the key, so the handler does
    // nothing. The mode must be one of the four keys at this point, as there is no button for
    // "custom" and the lookup would give null.
    m_radios.value(m_mode)->setChecked(true);
    return card;
}

QWidget* StatsPage::build_patients_tab() {
    ScrollableFrame* frame = scrolling_tab(this);
    QWidget* in = frame->inner();
    auto* lay = frame->inner_layout();
    add_figure_row(frame, {{u"本期新增患者"_s, u"primary"_s},
                           {u"复诊患者数"_s, u"success"_s},
                           {u"近 90 天活跃"_s, u"accent"_s},
                           {u"建档患者总数"_s, u"warning"_s}});

    auto* row1 = row_layout(14);
    row1->addWidget(add_chart<charts::BarChart>(in, u"ageChart"_s, 220)->parentWidget(), 1);
    row1->addWidget(add_chart<charts::LineChart>(in, u"newPatientTrend"_s, 220)->parentWidget(), 1);
    lay->addLayout(row1);
    auto* row2 = row_layout(14);
    // These names, and the two of the next row, have to match TAG_CHARTS(), through which
    // refresh() finds the charts.
    for (const QString& name :
         {u"sourceChannelChart"_s, u"customerTypeChart"_s, u"budgetLevelChart"_s})
        row2->addWidget(add_chart<charts::DonutChart>(in, name, 230)->parentWidget(), 1);
    lay->addLayout(row2);
    auto* row3 = row_layout(14);
    for (const QString& name : {u"skinTypeChart"_s, u"skinIssueChart"_s})
        row3->addWidget(add_chart<charts::HBarChart>(in, name, 220)->parentWidget(), 1);
    lay->addLayout(row3);
    lay->addStretch(1);
    return frame;
}

QWidget* StatsPage::build_business_tab() {
    ScrollableFrame* frame = scrolling_tab(this);
    QWidget* in = frame->inner();
    auto* lay = frame->inner_layout();
    // The lists that answer for a product batch and for stored value nobody comes to use.
    QHBoxLayout* tools =
        tool_row(in, {{u"batchRecallButton"_s, u"批次追溯"_s, theme::BTN_COMPACT,
                       [this] { open_batch_recall(this); }},
                      {u"dormantButton"_s, u"沉睡储值"_s, theme::BTN_COMPACT,
                       [this] { open_dormant_balances(this); }, Permission::BALANCE_VIEW}});
    tools->addStretch(1);
    lay->addLayout(tools);
    add_figure_row(frame, {{u"本期治疗总量"_s, u"primary"_s},
                           {u"本期营收（元）"_s, u"accent"_s},
                           {u"涉及项目数"_s, u"success"_s},
                           {u"单次均价（元）"_s, u"warning"_s}});
    // The stretches of 3 and 2 give the bar chart three fifths of the width, for its project
    // names, and the ring the rest.
    auto* charts_row = row_layout(14);
    charts_row->addWidget(
        add_chart<charts::HBarChart>(in, u"topProjectsChart"_s, 300)->parentWidget(), 3);
    charts_row->addWidget(
        add_chart<charts::DonutChart>(in, u"categoryChart"_s, 300)->parentWidget(), 2);
    lay->addLayout(charts_row);

    widgets::TableOptions options;
    options.height = 8;
    // The column keys are the field names of the project rows, which refresh() passes on
    // unchanged; "c" and "amount" are the same fields that business_totals() adds up.
    lay->addWidget(add_table_card(in, u"project"_s, u"项目明细"_s,
                                  {{u"name"_s, u"项目名称"_s, 200},
                                   {u"c"_s, u"接诊 / 治疗量"_s, 120, "center"},
                                   {u"amount"_s, u"营收（元）"_s, 140, "center"}},
                                  options));
    lay->addStretch(1);
    return frame;
}

QWidget* StatsPage::build_clinical_tab() {
    ScrollableFrame* frame = scrolling_tab(this);
    QWidget* in = frame->inner();
    auto* lay = frame->inner_layout();
    QLabel* hint = note(
        in,
        u"以下维度均已纳入数据字典：取值统一后才能横向对比与排序。显示「未填写」表示该字段暂未录入。"_s);
    hint->setObjectName(u"clinicalNote"_s);
    hint->setMaximumWidth(240);
    lay->addWidget(hint);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(14);
    for (int i = 0; i < CLINICAL().size(); ++i) {
        const ClinicalDimension& dim = CLINICAL().at(i);
        // The two branches return different chart types, so one is cast to the common base to give
        // the expression a single type.
        charts::BaseChart* chart =
            dim.donut ? static_cast<charts::BaseChart*>(
                            add_chart<charts::DonutChart>(in, dim.chart, 260, dim.card_title))
                      : add_chart<charts::HBarChart>(in, dim.chart, 260, dim.card_title);
        // Fills two columns row by row: index 3 goes to row 1, column 1. A fifth dimension would
        // start a third row.
        grid->addWidget(chart->parentWidget(), i / 2, i % 2);
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    lay->addLayout(grid);

    widgets::TableOptions options;
    options.height = 9;
    lay->addWidget(add_table_card(in, u"clinical"_s, u"临床维度明细（按当前统计区间）"_s,
                                  {{u"dim"_s, u"统计维度"_s, 170},
                                   {u"value"_s, u"取值"_s, 220},
                                   {u"count"_s, u"记录数"_s, 90, "center"},
                                   {u"share"_s, u"占比"_s, 90, "center"}},
                                  options));
    lay->addStretch(1);
    return frame;
}

QWidget* StatsPage::build_quality_tab() {
    ScrollableFrame* frame = scrolling_tab(this);
    QWidget* in = frame->inner();
    auto* lay = frame->inner_layout();
    add_figure_row(frame, {{u"随访任务总数"_s, u"primary"_s},
                           {u"已完成随访"_s, u"success"_s},
                           {u"随访完成率"_s, u"accent"_s},
                           {u"异常不良反应"_s, u"danger"_s}});

    widgets::TableOptions options;
    options.height = 12;
    // The handler gets the whole row, not just the visible columns; open_adverse_event() relies on
    // its "id", which no column shows. The row is copied into the guarded call.
    options.on_double = [this](const db::Row& row) {
        guarded(this, u"打开失败"_s, [this, row] { open_adverse_event(row); });
    };
    lay->addWidget(add_table_card(
        in, u"adverse"_s, u"异常 / 不良反应记录（自动抓取术中反应与术后状态中的风险关键词）"_s,
        {{u"treat_date"_s, u"治疗日期"_s, 100, "center"},
         {u"patient_name"_s, u"患者"_s, 88},
         {u"project_name"_s, u"项目"_s, 140},
         {u"operator"_s, u"操作医生"_s, 96, "center"},
         {u"intraop_reaction"_s, u"术中反应"_s, 240},
         {u"postop_status"_s, u"术后即刻状态"_s, 240},
         {u"notes"_s, u"备注"_s, 180}},
        options));
    lay->addStretch(1);
    return frame;
}

// The one tab that is not a scrolling frame: its table has the stretch and fills the height of the
// page. The card also holds a note above the table, so it is put together here instead of by
// add_table_card(), and the table has to be filed in m_tables by hand.
QWidget* StatsPage::build_workload_tab() {
    auto* page = new QWidget(this);
    theme::paint_background(page, u"bg"_s);
    auto* lay = new QVBoxLayout(page);
    lay->setContentsMargins(12, 12, 12, 12);
    auto* card = new Card(page, u"员工工作量统计（接诊量 / 治疗项目量 / 随访完成量 / 创造营收）"_s);
    card->setObjectName(u"workloadCard"_s);
    auto* box = new QVBoxLayout;
    box->setContentsMargins(20, 6, 20, 12);
    box->setSpacing(8);
    card->body()->addLayout(box);
    // The note wraps within the card (20 px inside on each side).
    QLabel* hint = note(
        card,
        u"「接诊量」按治疗记录的接诊医生（接诊 / 开单）计，「治疗项目数量」按操作医生（实际执行）计，同一行的两个量不可相加；营收只归操作医生（费用由执行产生）。"_s);
    hint->setObjectName(u"workloadNote"_s);
    hint->setMinimumWidth(240);
    box->addWidget(hint);
    widgets::TableOptions options;
    options.height = 16;
    auto* table = new widgets::DataTable(card,
                                         {{u"name"_s, u"员工 / 操作人"_s, 130},
                                          {u"receive_count"_s, u"接诊量（人次）"_s, 110, "center"},
                                          {u"treat_count"_s, u"治疗项目数量"_s, 110, "center"},
                                          {u"patient_count"_s, u"经手患者数"_s, 100, "center"},
                                          {u"followup_count"_s, u"随访完成量"_s, 100, "center"},
                                          {u"amount"_s, u"创造营收（元）"_s, 130, "center"}},
                                         options);
    table->setObjectName(u"workloadTable"_s);
    m_tables.insert(u"workloadTable"_s, table);
    box->addWidget(table, 1);
    lay->addWidget(card, 1);
    return page;
}

// ---- period ----

dao::Period StatsPage::period() const {
    // The four fixed modes never look at the entries, so text left there has no effect until
    // "custom" is applied.
    if (m_mode != u"custom"_s)
        return dao::date_range(m_mode);
    // The entries are read again each time; one edited into a non-date since "应用" keeps
    // the end that was applied.
    const auto end = [](const QLineEdit* edit, const QString& applied, const QString& open) {
        // Each end is settled separately. An empty entry means an open end, a valid date is taken
        // as typed, and anything else, such as "abc", falls back to the end stored by
        // apply_custom(). A valid date typed later therefore counts from the next call on, in the
        // exports too.
        const QString text = edit->text().trimmed();
        if (text.isEmpty())
            return open;
        return dao::parse_date(text) ? text : applied;
    };
    return {end(m_from, m_custom.first, dao::PERIOD_START),
            end(m_to, m_custom.last, dao::PERIOD_END)};
}

// The mode has to be stored before the button is checked, or the toggle handler would see a
// difference and call this a second time, doubling the queries. A mode without a button leaves the
// buttons as they are.
void StatsPage::set_mode(const QString& mode) {
    m_mode = mode;
    if (QRadioButton* radio = m_radios.value(mode))
        radio->setChecked(true); // its toggle sees the mode already set
    // Runs even when the mode is unchanged, so calling this with the current mode reads the
    // figures anew.
    refresh();
}

void StatsPage::apply_custom() {
    const QString from = m_from->text().trimmed();
    const QString to = m_to->text().trimmed();
    // Both entries are checked before any state changes; a bad one leaves mode, stored ends and
    // figures as they were. Empty entries pass, since they stand for an open end.
    for (const QString& text : {from, to}) {
        if (!text.isEmpty() && !dao::parse_date(text)) {
            msg::warning(this, u"格式错误"_s, u"日期格式应为 YYYY-MM-DD"_s);
            return;
        }
    }
    // Kept as the fallback for period(), with empty entries already replaced by the limits, so
    // neither end is ever blank.
    m_custom = {from.isEmpty() ? dao::PERIOD_START : from, to.isEmpty() ? dao::PERIOD_END : to};
    m_mode = u"custom"_s;
    // An exclusive group keeps one button checked: it lets go only while not exclusive.
    m_modes->setExclusive(false);
    // A button going off fires its handler with false, which is ignored, so the only refresh is
    // the one at the end. Reading through as_const keeps the loop from detaching the hash.
    for (QRadioButton* radio : std::as_const(m_radios))
        radio->setChecked(false);
    m_modes->setExclusive(true);
    refresh();
}

// ---- figures ----

namespace {

// Chart name, patient field, title and number of bars. The last is used by the two skin charts
// alone, as rings form their own remainder. The position of an entry is also its slot in
// TabData::tags.
const QList<std::tuple<QString, QString, QString, int>>& TAG_CHARTS() {
    static const QList<std::tuple<QString, QString, QString, int>> charts = {
        {u"sourceChannelChart"_s, u"source_channel"_s, u"来源渠道构成"_s, 6},
        {u"customerTypeChart"_s, u"customer_type"_s, u"客户类型构成"_s, 6},
        {u"budgetLevelChart"_s, u"budget_level"_s, u"消费潜力构成"_s, 6},
        {u"skinTypeChart"_s, u"skin_type"_s, u"皮肤类型分布"_s, 8},
        {u"skinIssueChart"_s, u"skin_issue"_s, u"皮肤问题分布"_s, 8},
    };
    return charts;
}

// Everything the five tabs show for one period.
struct TabData {
    dao::PatientStats patients;
    // Ages, the twelve-month trend and the tags are read without the period, so they stay the same
    // whichever one is chosen.
    dao::Distribution ages;
    dao::Distribution new_patients;
    // One slot per task, written by that task alone: a std::vector, whose element access never
    // touches the container itself, unlike the implicitly shared QList.
    std::vector<dao::Distribution> tags; // in TAG_CHARTS order
    // The period's treatments, read once for the project, clinical and quality tabs.
    dao::TreatmentFigures treated;
    // Filled from two sources: by a task of its own, or from the treatments pass once all tasks
    // are done.
    std::vector<dao::Distribution> clinical; // in CLINICAL order
    dao::FollowupQuality quality;
};

// The queries are independent and a long archive makes each take tens of milliseconds, so
// they run side by side, each on a reader of its own; the widgets are filled afterwards. The
// treatments are read once for every figure they give; the clinical dimensions of other
// tables get a read of their own.
// Whether the treatments pass gives this dimension.
bool treated_dimension(const QString& key) {
    // Must agree with the dimensions dao::treatment_figures() fills. A key listed here but absent
    // there shows as an empty chart, because the lookup returns an empty distribution and no query
    // is made for it. Of the dimensions in CLINICAL(), only the diagnosis is not in this list.
    static const QStringList keys = {u"treatment_project"_s, u"treatment_category"_s,
                                     u"body_part"_s, u"device_model"_s, u"product_brand"_s};
    return keys.contains(key);
}

// Reads everything refresh() shows and touches no widget, since the tasks run side by side. With
// the present tables there are nine tasks: three fixed ones, five for the tags and one for the
// diagnosis.
TabData read_tabs(const QString& first, const QString& last) {
    TabData d;
    // Sized before any task starts, because growing a vector while others write to its elements
    // would move them.
    d.tags.resize(std::size_t(TAG_CHARTS().size()));
    d.clinical.resize(std::size_t(CLINICAL().size()));
    std::vector<std::function<void()>> tasks = {
        [&] {
            d.patients = dao::patient_stats(first, last);
            d.ages = dao::age_distribution();
            d.new_patients = dao::monthly_new_patients(12);
        },
        [&] { d.treated = dao::treatment_figures(first, last); },
        [&] { d.quality = dao::followup_quality(first, last); },
    };
    // The index is captured by value, as the loop variable is gone by the time the task runs. The
    // tasks refer to d and to the parameters, so this function must not return before they have
    // finished.
    for (qsizetype i = 0; i < TAG_CHARTS().size(); ++i)
        tasks.push_back([&, i] {
            d.tags[std::size_t(i)] = dao::tag_distribution(std::get<1>(TAG_CHARTS().at(i)));
        });
    for (qsizetype i = 0; i < CLINICAL().size(); ++i)
        if (!treated_dimension(CLINICAL().at(i).key))
            tasks.push_back([&, i] {
                d.clinical[std::size_t(i)] =
                    dao::field_distribution(CLINICAL().at(i).key, first, last);
            });
    db::read_side_by_side(tasks);
    // Has to wait until the side-by-side read is over: d.treated is written by one of the tasks,
    // and reading it from another would race with that.
    for (qsizetype i = 0; i < CLINICAL().size(); ++i)
        if (treated_dimension(CLINICAL().at(i).key))
            d.clinical[std::size_t(i)] = d.treated.dimensions.value(CLINICAL().at(i).key);
    return d;
}

} // namespace

// Fills all five tabs, not just the visible one, so switching tabs needs no query. Every lookup
// uses a string set while building; a mistyped one gives null and fails here, not when the page is
// built.
void StatsPage::refresh() {
    const dao::Period p = period();
    m_period_label->setText(u"统计区间：%1"_s.arg(period_text(p)));
    const TabData d = read_tabs(p.first, p.last);

    // Patients: only the first card follows the period.
    m_cards.value(u"本期新增患者"_s)->set_value(QString::number(d.patients.new_));
    m_cards.value(u"复诊患者数"_s)->set_value(QString::number(d.patients.revisit));
    m_cards.value(u"近 90 天活跃"_s)->set_value(QString::number(d.patients.active));
    m_cards.value(u"建档患者总数"_s)->set_value(QString::number(d.patients.total));
    m_charts.value(u"ageChart"_s)->set_data(d.ages, u"患者年龄段分布"_s);
    m_charts.value(u"newPatientTrend"_s)->set_data(d.new_patients, u"近 12 个月新增患者趋势"_s);
    for (qsizetype i = 0; i < TAG_CHARTS().size(); ++i) {
        // The chart's position in TAG_CHARTS() is the link to its data; read_tabs() used the same
        // index.
        const auto& [chart, column, title, n] = TAG_CHARTS().at(i);
        show_shares(m_charts.value(chart), d.tags.at(std::size_t(i)), n, title);
    }

    // Project business.
    const db::Rows& projects = d.treated.projects;
    const BusinessTotals totals = business_totals(projects);
    const double revenue = dao::cents_to_yuan(totals.cents);
    m_cards.value(u"本期治疗总量"_s)->set_value(QString::number(totals.count));
    m_cards.value(u"本期营收（元）"_s)->set_value(whole_money(revenue));
    m_cards.value(u"涉及项目数"_s)->set_value(QString::number(projects.size()));
    // Divides the exact revenue, not the rounded figure on the card beside it: 100000 cents over 3
    // treatments give 333. A period without treatments shows 0 and skips the division.
    m_cards.value(u"单次均价（元）"_s)
        ->set_value(totals.count > 0 ? whole_money(revenue / double(totals.count)) : u"0"_s);
    dao::Distribution top;
    // Takes the first ten as they come, without sorting, so the ranking rests on the order of the
    // query. The table below gets the full list.
    for (int i = 0; i < projects.size() && i < 10; ++i)
        top.append({projects.at(i).text(u"name"_s), projects.at(i).integer(u"c"_s)});
    m_charts.value(u"topProjectsChart"_s)->set_data(top, u"热门项目接诊量 TOP10"_s);
    m_charts.value(u"categoryChart"_s)->set_data(d.treated.categories, u"项目类别构成"_s);
    m_tables.value(u"projectTable"_s)->set_data(projects);

    // Clinical dimensions: shares over every value of the period, not only the shown ones.
    db::Rows clinical;
    for (qsizetype k = 0; k < CLINICAL().size(); ++k) {
        const ClinicalDimension& dim = CLINICAL().at(k);
        const dao::Distribution& pairs = d.clinical.at(std::size_t(k));
        // Added up over all values before the cut. If the shown ones cover 180 of 200 records,
        // their shares add up to about 90%, not 100%.
        qint64 total = 0;
        for (const auto& [value, n] : pairs)
            total += n;
        const dao::Distribution shown = head(pairs, dim.shown);
        // Gets the uncut pairs, so a ring can total its remainder. No title is passed because the
        // card already carries one.
        show_shares(m_charts.value(dim.chart), pairs, dim.shown);
        for (int i = 0; i < shown.size(); ++i) {
            db::Row row;
            // The label stands on the first row of a dimension only, so its rows read as one
            // group. A dimension without values adds no rows.
            row.append(u"dim"_s, i == 0 ? dim.table_label : QString());
            row.append(u"value"_s, shown.at(i).first);
            row.append(u"count"_s, shown.at(i).second);
            row.append(u"share"_s, share_text(shown.at(i).second, total));
            clinical.append(row);
        }
    }
    m_tables.value(u"clinicalTable"_s)->set_data(clinical);

    // Quality of care.
    m_cards.value(u"随访任务总数"_s)->set_value(QString::number(d.quality.total));
    m_cards.value(u"已完成随访"_s)->set_value(QString::number(d.quality.done));
    m_cards.value(u"随访完成率"_s)->set_value(rate_text(d.quality.rate));
    m_cards.value(u"异常不良反应"_s)->set_value(QString::number(d.treated.adverse.size()));
    m_tables.value(u"adverseTable"_s)->set_data(d.treated.adverse);

    m_tables.value(u"workloadTable"_s)->set_data(d.treated.workload);
}

// Reads the treatment again by its id, because the list may be older than the database: a record
// deleted since then gives a message instead of stale details. The patient's name is copied from
// the list row, so the detail view has it whatever the fresh record holds.
void StatsPage::open_adverse_event(const db::Row& row) {
    auto treatment = dao::get_treatment(row.integer(u"id"_s));
    if (!treatment) {
        msg::warning(this, u"提示"_s, u"该治疗记录已不存在"_s);
        return;
    }
    treatment->set(u"patient_name"_s, row.value(u"patient_name"_s));
    show_treatment_detail(this, *treatment);
}

// ---- exports ----

QString StatsPage::export_excel() {
    // Taken once and used for both the rows and the audit entry, so the log names the very period
    // that was written even if the entries change meanwhile.
    const dao::Period p = period();
    return run_export(
        this,
        [&] {
            return exporter::export_xlsx(
                exporter::export_filename(REPORT_PREFIX, u"xlsx"_s),
                {u"统计维度"_s, u"指标"_s, u"数值"_s}, stats_report_rows(p),
                {.sheet_name = u"统计报表"_s, .widths = {16, 24, 40}, .title = REPORT_TITLE});
        },
        [&] { audit_export(MODULE, u"Excel"_s, period_text(p)); });
}

// The one description of the paginated report, used for the PDF file and for printing alike, so
// both look the same. Each call runs the queries for the rows and for the summary.
exporter::PdfReport stats_pdf_report(const dao::Period& period) {
    return {REPORT_TITLE,
            {u"统计维度"_s, u"指标 / 对象"_s, u"数值"_s},
            stats_pdf_rows(period),
            {.subtitle = u"统计区间：%1"_s.arg(period_text(period)),
             .summary = stats_pdf_summary(period)}};
}

QString StatsPage::export_pdf() {
    // Fixed before the export starts, for the same reason as in export_excel().
    const dao::Period p = period();
    return run_export(
        this,
        [&] {
            return exporter::export_pdf_report(exporter::export_filename(REPORT_PREFIX, u"pdf"_s),
                                               stats_pdf_report(p));
        },
        [&] { audit_export(MODULE, u"PDF"_s, period_text(p)); });
}

void StatsPage::print_report() {
    // Builds the report anew from the current period, so it does not depend on an earlier PDF
    // export or on what the tabs show.
    printing::print_report(this, stats_pdf_report(period()));
}

} // namespace ui
