/*
 * Builds a start page from database summaries: an overview line, figure cards, a to-do list,
 * shortcuts filtered by permission, and charts. build() reads the data and creates the widgets in
 * one pass, and nothing here updates them afterwards. It keeps the widgets in the page's members,
 * so the lookups for cards, charts, to-do items and shortcut texts come back null or empty until
 * it has run. A click on a to-do item or a shortcut runs a callback that ends in open(), which
 * asks the shell for the target page.
 */
#include "ui/pages/page_dashboard.h"
#include "ui/windows/full_backup_dialog.h"

#include "auth.h"
#include "dao/appointments.h"
#include "dao/balance.h"
#include "dao/followups.h"
#include "dao/stats.h"
#include "format.h"
#include "ui/kit/charts.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/layout.h"
#include "ui/kit/widgets/pressable.h"

#include <QDate>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <tuple>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

// One line of the shortcut card: the label shown, the key of the page to open, and the permission
// that build_shortcuts() tests before showing it.
struct Shortcut {
    QString text;
    QString key;
    std::optional<Permission> permission; // nothing: everyone
};

// The order here is the order on the card. Two entries may lead to the same page, as the first two
// do: creating a patient needs a permission, searching does not.
const QList<Shortcut> SHORTCUTS = {
    {u"＋ 新建患者档案"_s, u"patients"_s, Permission::PATIENT_CREATE},
    {u"⌕ 检索患者档案"_s, u"patients"_s, {}},
    {u"◈ 新增治疗记录"_s, u"treatments"_s, Permission::TREATMENT_CREATE},
    {u"▣ 上传影像资料"_s, u"media"_s, Permission::MEDIA_UPLOAD},
    {u"◔ 随访计划管理"_s, u"followups"_s, Permission::FOLLOWUP_VIEW},
    {u"◫ 统计报表导出"_s, u"stats"_s, Permission::STATS_VIEW},
};

// Keeps an empty field visible as a dash, so the parts of a to-do line stay in their places.
QString or_dash(const QString& text) {
    return text.isEmpty() ? u"—"_s : text;
}

// The row has no parent yet, so the caller has to attach it with setLayout() or addLayout(). Zero
// margins keep nested rows flush with their surroundings; callers that need an inset set it
// afterwards.
QHBoxLayout* row_layout(int spacing) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

} // namespace

// Turns "2025-03-05" into "2025年03月05日". Text that is not a valid date in that form, including an
// empty string, comes back unchanged.
QString dashboard_date(const QString& iso_date) {
    const QDate d = QDate::fromString(iso_date, u"yyyy-MM-dd"_s);
    return d.isValid() ? d.toString(u"yyyy年MM月dd日"_s) : iso_date;
}

// ---- shortcut ----

ShortcutLabel::ShortcutLabel(QWidget* parent, const QString& text, std::function<void()> on_click)
    : QLabel(text, parent)
    , m_on_click(std::move(on_click)) {
    setTextFormat(Qt::PlainText);
    setAccessibleName(text);
    setFont(theme::font(9));
    setCursor(Qt::PointingHandCursor);
    // The pressable action and mousePressEvent() run the same callback, so a change to one belongs
    // in the other too. The test matters because calling an empty std::function throws.
    make_pressable(this, [this] {
        if (m_on_click)
            m_on_click();
    });
    setContentsMargins(12, 9, 12, 9);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setAutoFillBackground(true);
    paint(false);
}

ShortcutLabel::~ShortcutLabel() = default;

// Only the background depends on the hover state; the second colour stays the same. The
// constructor calls this once so that the label has its normal look before the pointer first
// enters it.
void ShortcutLabel::paint(bool hover) {
    theme::paint_background(this, hover ? theme::PRIMARY_LIGHT_HOVER : u"primary_light"_s,
                            u"primary_dark"_s);
}

// Acts on the press, not on the release. The base handler is not called, so the event stays
// accepted and does not travel on to the parent, whichever button was pressed.
void ShortcutLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_on_click)
        m_on_click();
}

void ShortcutLabel::enterEvent(QEnterEvent*) {
    paint(true);
}

void ShortcutLabel::leaveEvent(QEvent*) {
    paint(false);
}

// ---- to-do item ----

TodoItem::TodoItem(QWidget* parent, const db::Row& task, const QString& level,
                   std::function<void()> on_click)
    : QFrame(parent)
    , m_level(level)
    , m_on_click(std::move(on_click)) {
    setObjectName(u"todoItem"_s);
    // A level missing from the colour tables falls back to the plain card background and the
    // primary colour, so an unknown level still gives a readable item.
    const QString bg = theme::FOLLOWUP_LEVEL_BG().value(level, u"card"_s);
    const QString fg = theme::FOLLOWUP_LEVEL_FG().value(level, u"primary"_s);
    setStyleSheet(u"#todoItem { background: %1; border: 1px solid %2; }"_s.arg(
        theme::hex(bg), theme::hex(u"border"_s)));
    setCursor(Qt::PointingHandCursor);
    make_pressable(this, [this] {
        if (m_on_click)
            m_on_click();
    });

    auto* row = row_layout(0);
    // One pixel on each side keeps the coloured bar and the labels from covering the frame's
    // border.
    row->setContentsMargins(1, 1, 1, 1);
    auto* bar = new QFrame(this);
    bar->setFixedWidth(3);
    bar->setStyleSheet(u"background: %1; border: none;"_s.arg(theme::hex(fg)));
    row->addWidget(bar);
    row->addSpacing(10);
    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 7, 0, 7);
    lines->setSpacing(2);
    // All values go into one arg() call, which fills the places in a single pass. With chained
    // calls, a name containing "%2" would be taken for a place to fill.
    const QString who =
        u"%1\u3000%2"_s.arg(task.text(u"patient_name"_s), task.text(u"node_name"_s));
    const QString what = u"%1\u3000%2\u3000%3"_s.arg(or_dash(task.text(u"project_name"_s)),
                                                     or_dash(task.text(u"patient_phone"_s)),
                                                     task.text(u"plan_date"_s));
    lines->addWidget(theme::plain_label(this, who, u"text"_s, 9, true));
    lines->addWidget(theme::plain_label(this, what, u"text_muted"_s, 8));
    row->addLayout(lines, 1);
    // Only the level "over" is tagged as overdue; every other level gets the tag for today.
    m_tag = new QLabel(level == u"over"_s ? u" 逾期 "_s : u" 今日 "_s, this);
    m_tag->setObjectName(u"todoTag"_s);
    m_tag->setTextFormat(Qt::PlainText);
    m_tag->setFont(theme::font(8));
    m_tag->setStyleSheet(
        u"color: %1; background: %2; padding: 1px 2px;"_s.arg(theme::ON_DARK, theme::hex(fg)));
    row->addWidget(m_tag, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    setLayout(row);
    setAccessibleName(who);
}

TodoItem::~TodoItem() = default;

// The tag is a plain QLabel, which ignores presses, so a click on it reaches the frame through its
// parent chain and runs the callback here.
void TodoItem::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_on_click)
        m_on_click();
}

// ---- page ----

PageMeta DashboardPage::meta() {
    return {u"工作台"_s, u"今日门诊概览与待办事项"_s, {}};
}

DashboardPage::~DashboardPage() = default;

void DashboardPage::open(const QString& key) {
    // Outside the main window (a page window, a test) there is no content area to open in;
    // a page that is not part of the program yet opens nothing.
    if (Shell* s = shell())
        guarded(this, {}, [s, key] { s->open_page(key, {}); });
}

void DashboardPage::build() {
    // These reads come before the first widget is created, so if one of them throws, the page is
    // left without a layout. The to-do list and the charts read their own data further down.
    const dao::DashboardSummary summary = dao::dashboard_summary();
    const double balance = dao::balance_total();
    const dao::DayFigures today = dao::day_figures();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new ScrollableFrame(this, u"bg"_s);
    outer->addWidget(frame);
    QWidget* in = frame->inner();
    auto* col = frame->inner_layout();
    col->setContentsMargins(0, 0, 0, 4);
    col->setSpacing(14);

    // Overview strip.
    auto* strip = new QFrame(in);
    strip->setObjectName(u"overviewStrip"_s);
    strip->setStyleSheet(u"#overviewStrip { background: %1; border: 1px solid %2; }"_s.arg(
        theme::hex(u"card"_s), theme::hex(u"border"_s)));
    auto* line = row_layout(0);
    line->setContentsMargins(16, 12, 16, 12);
    auto* accent = new QFrame(strip);
    accent->setFixedSize(3, 18);
    accent->setStyleSheet(u"background: %1; border: none;"_s.arg(theme::hex(u"accent"_s)));
    line->addWidget(accent);
    line->addSpacing(10);
    line->addWidget(theme::plain_label(strip, u"今日概览"_s, u"text"_s, 11, true));
    line->addSpacing(14);
    m_overview = theme::plain_label(
        strip,
        u"今天是 %1\u3000·\u3000待办随访 %2 项\u3000·\u3000本月新增患者 %3 人"_s.arg(
            dashboard_date(db::today()), QString::number(summary.due_followups),
            QString::number(summary.month_new)),
        u"text_muted"_s, 9);
    m_overview->setObjectName(u"overviewText"_s);
    line->addWidget(m_overview);
    line->addStretch(1);
    line->addWidget(backup_state_label(strip, 9));
    strip->setLayout(line);
    col->addWidget(strip);

    // Figures.
    auto* figures = row_layout(12);
    // Caption, value, colour and unit of each card. The caption is also the key for stat_card(),
    // so two cards must not share one, and rewording it changes the lookup. The last card uses the
    // unit place for a second figure, such as "到店 5 · 爽约 1".
    const QList<std::tuple<QString, QString, QString, QString>> cards = {
        {u"建档患者总数"_s, QString::number(summary.total_patients), u"primary"_s, u"人"_s},
        {u"本月新增患者"_s, QString::number(summary.month_new), u"success"_s, u"人"_s},
        {u"本月治疗营收"_s, format::fixed(summary.month_revenue, 0), u"accent"_s, u"元"_s},
        {u"储值未消费余额"_s, format::fixed(balance, 0), u"money"_s, u"元"_s},
        {u"到期待随访"_s, QString::number(summary.due_followups), u"warning"_s, u"项"_s},
        {u"今日预约"_s, QString::number(today.total), u"primary"_s,
         u"到店 %1 · 爽约 %2"_s.arg(QString::number(today.arrived),
                                    QString::number(today.no_show))},
    };
    for (const auto& [caption, value, color, unit] : cards) {
        auto* card = new StatCard(in, caption, value, color, unit);
        m_cards.insert(caption, card);
        figures->addWidget(card, 1);
    }
    col->addLayout(figures);

    // To-do list and shortcuts.
    auto* middle = row_layout(14);
    // The factors 3 and 2 share the width: of 1000 px left after the spacing, the to-do list gets
    // about 600 and the shortcuts 400, as far as their minimum sizes allow.
    middle->addWidget(build_todo(in), 3);
    middle->addWidget(build_shortcuts(in), 2);
    col->addLayout(middle);

    // Charts.
    const auto chart_card = [&](charts::BaseChart* chart, const QString& name) {
        auto* card = new Card(in);
        card->setObjectName(name + u"Card"_s);
        auto* box = new QVBoxLayout;
        box->setContentsMargins(8, 8, 8, 8);
        // The charts are created without a parent, so this is where the card takes ownership and
        // will delete them. The chart's name is also its key in m_charts, and the card's name is
        // derived from it: "ageChart" sits in "ageChartCard".
        chart->setParent(card);
        chart->setObjectName(name);
        box->addWidget(chart);
        card->body()->addLayout(box);
        m_charts.insert(name, chart);
        return card;
    };
    auto* line_chart = new charts::LineChart(nullptr, 210);
    line_chart->set_data(dao::monthly_new_patients(6), u"近 6 个月新增患者趋势"_s);
    auto* age_chart = new charts::BarChart(nullptr, 210);
    age_chart->set_data(dao::age_distribution(), u"患者年龄段分布"_s);
    auto* row1 = row_layout(14);
    row1->addWidget(chart_card(line_chart, u"newPatientTrend"_s), 1);
    row1->addWidget(chart_card(age_chart, u"ageChart"_s), 1);
    col->addLayout(row1);

    auto* source_chart = new charts::DonutChart(nullptr, 230);
    source_chart->set_data(charts::with_other(dao::tag_distribution(u"source_channel"_s)),
                           u"患者来源渠道构成"_s);
    auto* treat_chart = new charts::BarChart(nullptr, 230);
    treat_chart->set_data(dao::monthly_treatments(6), u"近 6 个月治疗量趋势"_s);
    auto* row2 = row_layout(14);
    row2->addWidget(chart_card(source_chart, u"sourceChannelChart"_s), 1);
    row2->addWidget(chart_card(treat_chart, u"treatmentTrend"_s), 1);
    col->addLayout(row2);
    // Takes up spare height at the bottom, so the cards above are not stretched apart in a tall
    // window.
    col->addStretch(1);
}

QWidget* DashboardPage::build_todo(QWidget* parent) {
    auto* card = new Card(parent, u"待办随访（先到先做）"_s);
    card->setObjectName(u"todoCard"_s);
    m_todo = card;
    auto* box = new QVBoxLayout;
    box->setContentsMargins(12, 6, 12, 12);
    box->setSpacing(3);
    card->body()->addLayout(box);
    const db::Rows tasks = dao::pending_followups({}, TODO_LIMIT);
    // With no tasks the loop below adds nothing, so this label is then the card's only content.
    if (tasks.isEmpty()) {
        QLabel* none = theme::plain_label(card, u"✓ 暂无到期随访任务"_s, u"text_muted"_s, 10);
        none->setObjectName(u"todoEmpty"_s);
        none->setContentsMargins(0, 26, 0, 26);
        box->addWidget(none);
    }
    // Read once before the loop, so all items are rated against the same day even if midnight
    // passes meanwhile.
    const QString today = db::today();
    for (const db::Row& task : tasks) {
        const QString level = dao::followup_level(task, today).first;
        // Every item opens the follow-up page as a whole; the task itself is not passed on.
        box->addWidget(new TodoItem(card, task, level, [this] { open(u"followups"_s); }));
    }
    box->addStretch(1);
    return card;
}

QWidget* DashboardPage::build_shortcuts(QWidget* parent) {
    auto* card = new Card(parent, u"快捷入口"_s);
    card->setObjectName(u"shortcutCard"_s);
    m_shortcuts = card;
    auto* box = new QVBoxLayout;
    box->setContentsMargins(12, 6, 12, 12);
    box->setSpacing(3);
    card->body()->addLayout(box);
    for (const Shortcut& s : SHORTCUTS) {
        // A shortcut the user may not use is left out altogether, not shown greyed.
        if (!allowed(s.permission))
            continue;
        // The callback outlives this loop, so it captures its own copy of the key.
        const QString key = s.key;
        auto* label = new ShortcutLabel(card, s.text, [this, key] { open(key); });
        label->setObjectName(u"shortcut_"_s + key);
        box->addWidget(label);
    }
    box->addStretch(1);
    return card;
}

// Searches the card's children, so the result shows what is really on the page. Before build() has
// run there is no card and the list is empty.
QList<TodoItem*> DashboardPage::todo_items() const {
    return m_todo ? m_todo->findChildren<TodoItem*>() : QList<TodoItem*>{};
}

QStringList DashboardPage::shortcut_texts() const {
    QStringList texts;
    if (m_shortcuts) {
        for (const ShortcutLabel* label : m_shortcuts->findChildren<ShortcutLabel*>())
            texts << label->text();
    }
    return texts;
}

} // namespace ui
