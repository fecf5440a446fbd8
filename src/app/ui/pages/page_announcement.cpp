/*
 * Builds the page that lists push plans beside a fixed card of entry points and live patient
 * counts per tag. build() creates the widgets once and keeps pointers to the table and the figures
 * layout; refresh() fills both from the dao layer, so it needs build() to have run. The toolbar
 * buttons and the double click lead to the actions. Creating and deleting follow one order: ask
 * the user, write through the dao, add an audit entry, reload. The detail window is filled from
 * the table row it is given, without another query.
 */
#include "ui/pages/page_announcement.h"

#include "auth.h"
#include "config.h"
#include "dao/announcements.h"
#include "dao/stats.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/kit/widgets/layout.h"
#include "ui/kit/window_kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString MODULE = u"活动推送"_s;
// Stands in for a blank status when plan_fields() prepares the form values for storage.
const QString DEFAULT_STATUS = u"草稿"_s;

// A card title is a wrapping label, which a narrow column would break after a few characters;
// these titles are short and stay on one line.
void keep_title_on_one_line(Card* card) {
    // The width is measured with the text and font the label has at this moment, so a later change
    // of either needs another call. A card without a title label is left alone.
    if (QLabel* title = card->title_label())
        title->setMinimumWidth(title->fontMetrics().horizontalAdvance(title->text()) + 2);
}

// A label that is as wide as its text up to `width` pixels and wraps there. A wrapping label
// on its own asks for far less width than it could have and breaks after a few characters.
QLabel* wrap_at(QLabel* label, int width) {
    label->setWordWrap(true);
    // With a limit of 330, a text of 200 px gets a minimum of 202 and stays on one line, while one
    // of 500 px gets 330 and wraps. The minimum must be set before the height below is worked out,
    // because heightForWidth() is asked about exactly this width.
    label->setMinimumWidth(
        std::min(label->fontMetrics().horizontalAdvance(label->text()) + 2, width));
    label->setMaximumWidth(width);
    // Nested box layouts do not pass height-for-width on, so the lines are reserved here.
    label->setMinimumHeight(label->heightForWidth(label->minimumWidth()));
    return label;
}

// The customer entry-point card: what the clinic may add later, as information only.
Card* entry_points_card(QWidget* parent) {
    auto* card = new Card(parent, u"顾客端入口（线上触点规划）"_s);
    card->setObjectName(u"entryPointsCard"_s);
    keep_title_on_one_line(card);
    auto* box = new QVBoxLayout;
    box->setContentsMargins(14, 10, 14, 10);
    box->setSpacing(0);
    card->body()->addLayout(box);
    QLabel* intro = theme::plain_label(
        card,
        u"本期为本地桌面系统，以下线上能力已预留数据结构，可在接入小程序 / 公众号后直接启用："_s,
        u"text_muted"_s, 8);
    wrap_at(intro, 330);
    box->addWidget(intro, 0, Qt::AlignLeft);
    box->addSpacing(8);
    // Each entry is a pair: the first text becomes the bold name, the second the muted description
    // under it.
    for (const config::KeyLabel& entry : config::CUSTOMER_ENTRY_POINTS) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 3, 0, 3);
        row->setSpacing(6);
        QLabel* bullet = theme::plain_label(card, u"●"_s, u"primary"_s, 8);
        // The fixed policy keeps the bullet at its own size, and the top alignment below keeps it
        // level with the name when the description runs over several lines.
        bullet->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        row->addWidget(bullet, 0, Qt::AlignTop);
        auto* text = new QVBoxLayout;
        text->setSpacing(0);
        text->addWidget(theme::plain_label(card, entry.first, u"text"_s, 9, true), 0,
                        Qt::AlignLeft);
        QLabel* description = theme::plain_label(card, entry.second, u"text_muted"_s, 8);
        // The bullet and the gap of 6 px come on top of these 300 px in the same row.
        wrap_at(description, 300);
        text->addWidget(description, 0, Qt::AlignLeft);
        row->addLayout(text);
        row->addStretch(1);
        box->addLayout(row);
    }
    return card;
}

// Empty texts are stored as NULL, so "not given" reads the same everywhere.
db::FieldMap plan_fields(const db::Row& values) {
    db::FieldMap fields;
    // Keys pass through unchanged, so the form's field names must be the names the dao stores
    // under. For example, a title of "  A " becomes "A", a target of only spaces becomes NULL, and
    // a blank status becomes DEFAULT_STATUS, the one field that does not turn into NULL.
    for (const auto& [key, value] : widgets::field_map(values)) {
        const QString text = value.toString().trimmed();
        if (key == u"status"_s && text.isEmpty())
            fields.append({key, DEFAULT_STATUS});
        else
            fields.append({key, text.isEmpty() ? QVariant() : QVariant(text)});
    }
    return fields;
}

} // namespace

// The order here is the order on screen, and the number caps how many entries rebuild_figures()
// shows for the group. The list is built on the first call and shared afterwards, so callers may
// keep the reference.
const QList<TagFigureGroup>& TAG_FIGURE_GROUPS() {
    static const QList<TagFigureGroup> groups = {
        {u"来源渠道"_s, u"source_channel"_s, 5},
        {u"客户类型"_s, u"customer_type"_s, 6},
        {u"消费潜力"_s, u"budget_level"_s, 4},
    };
    return groups;
}

PageMeta AnnouncementPage::meta() {
    // The empty last field names no permission for opening the page.
    return {u"活动科普推送"_s,
            u"按来源渠道 / 客户类型 / 消费潜力圈选目标人群，规划科普与活动触达"_s,
            {}};
}

AnnouncementPage::~AnnouncementPage() = default;

void AnnouncementPage::build() {
    auto* page = page_column(this, 8);

    const QList<Tool> tools = {
        {u"newButton"_s, u"＋ 新建推送计划"_s, theme::BTN_PRIMARY, [this] { create_plan(); }},
        {u"viewButton"_s, u"查看详情"_s, theme::BTN_PLAIN, [this] { show_selected(); }},
        {u"deleteButton"_s, u"删除"_s, theme::BTN_DANGER, [this] { delete_selected(); }},
    };
    page->addLayout(tool_bar(this, tools, {.spacing = 6}).row);

    auto* columns = new QHBoxLayout;
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(14); // 7 px on either side of the gap
    // The stretch of 1 gives the two columns the height that the toolbar leaves over.
    page->addLayout(columns, 1);

    using widgets::Column;
    const QList<Column> list_columns = {
        {u"title"_s, u"标题"_s, 170, "w"},
        {u"channel"_s, u"推送渠道"_s, 100, "center"},
        {u"target"_s, u"目标人群"_s, 190, "w"},
        {u"status"_s, u"状态"_s, 76, "center"},
        {u"created_at"_s, u"创建时间"_s, 150, "center"},
        {u"created_by"_s, u"创建人"_s, 84, "center"},
    };
    widgets::TableOptions options;
    options.height = 15;
    // The inner lambda borrows the row by reference, which is valid only as long as guarded() runs
    // it before the table's callback returns.
    options.on_double = [this](const db::Row& row) { guarded(this, {}, [&] { show_plan(row); }); };
    const ListCard list = list_card(this, u"plansCard"_s, u"plansTable"_s, list_columns, options,
                                    {10, 2, 10, 10}, u"推送计划列表"_s);
    keep_title_on_one_line(list.card);
    m_table = list.table;
    m_table->setAccessibleName(u"推送计划列表"_s);
    // The stretch of 3 here against 2 for the side column below shares the width 3 to 2.
    columns->addWidget(list.card, 3);

    auto* side = new QVBoxLayout;
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(12);
    side->addWidget(entry_points_card(this));
    auto* figures_card = new Card(this, u"目标人群画像（实时圈选）"_s);
    figures_card->setObjectName(u"figuresCard"_s);
    keep_title_on_one_line(figures_card);
    // The figures get a widget and layout of their own so that rebuild_figures() can empty that
    // layout completely without touching the card around it.
    m_figures = new QWidget(figures_card);
    m_figures->setObjectName(u"tagFigures"_s);
    m_figures_layout = new QVBoxLayout(m_figures);
    m_figures_layout->setContentsMargins(14, 10, 14, 10);
    m_figures_layout->setSpacing(0);
    figures_card->body()->addWidget(m_figures);
    // Takes up the spare height, so the figures stay at the top of the card instead of spreading
    // out.
    figures_card->body()->addStretch(1);
    side->addWidget(figures_card, 1);
    columns->addLayout(side, 2);
}

void AnnouncementPage::refresh() {
    m_table->set_data(dao::list_announcements());
    rebuild_figures();
}

// Throws away the shown lines and builds them again from current counts, one query per group.
// Nothing is updated in place, so pointers to old labels must not be kept across a refresh.
void AnnouncementPage::rebuild_figures() {
    // takeAt() hands the item over to the caller and returns null once the layout is empty, which
    // ends the loop.
    while (QLayoutItem* item = m_figures_layout->takeAt(0)) {
        // Spacing items have no widget. Deleting a layout item does not delete its widget, so that
        // is done separately; deleteLater() waits for the event loop, and until then the old lines
        // are still children of m_figures beside the new ones.
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    for (const TagFigureGroup& group : TAG_FIGURE_GROUPS()) {
        m_figures_layout->addSpacing(6);
        QLabel* title = theme::plain_label(m_figures, group.title, u"text"_s, 9, true);
        title->setObjectName(u"figureGroup"_s);
        m_figures_layout->addWidget(title);
        m_figures_layout->addSpacing(2);
        const dao::Distribution counts = dao::tag_distribution(group.column);
        // Stops at whichever is shorter, the data or the cap: a group with a cap of 4 shows the
        // first four of six counts, or both of two. The order is the one tag_distribution()
        // returns.
        for (qsizetype i = 0; i < counts.size() && i < group.entries; ++i) {
            auto* line = new QWidget(m_figures);
            line->setObjectName(u"figureLine"_s);
            auto* row = new QHBoxLayout(line);
            row->setContentsMargins(0, 0, 0, 0);
            QLabel* label = theme::plain_label(line, counts.at(i).first, u"text_muted"_s, 8);
            label->setObjectName(u"figureLabel"_s);
            row->addWidget(label);
            row->addStretch(1);
            QLabel* count =
                theme::plain_label(line, u"%1 人"_s.arg(counts.at(i).second), u"primary"_s, 8);
            count->setObjectName(u"figureCount"_s);
            row->addWidget(count);
            m_figures_layout->addWidget(line);
        }
    }
}

void AnnouncementPage::create_plan() {
    using widgets::Kind;
    // The field names are also the keys that plan_fields() hands to the dao, so renaming one here
    // changes what is written.
    widgets::FormDialog form(
        this, u"新建推送计划"_s,
        {{u"title"_s, u"标题"_s, Kind::Entry, {.required = true, .colspan = 2}},
         {u"channel"_s,
          u"推送渠道"_s,
          Kind::Combo,
          {.values = widgets::ValueSpec(u"dict:announce_channel"_s), .autofirst = true}},
         {u"status"_s,
          u"状态"_s,
          Kind::Combo,
          {.values = widgets::ValueSpec(u"dict:announce_status"_s), .autofirst = true}},
         {u"target"_s,
          u"目标人群（标签组合）"_s,
          Kind::Entry,
          {.colspan = 2, .hint = u"例：来源=小红书 且 客户类型=沉睡客户 且 消费潜力=高预算"_s}},
         {u"content"_s, u"推送内容"_s, Kind::Text, {.colspan = 2, .height = 8}}},
        {.cols = 2, .width = 720});
    // No value means the dialog ended without a result, and then nothing is stored or audited.
    const std::optional<db::Row> values = form.run();
    if (!values)
        return;
    // Comes before the audit entry: if storing throws, no entry claims a plan that does not exist.
    dao::create_announcement(plan_fields(*values), session().operator_name());
    audit({.action = u"新建推送"_s,
           .module = MODULE,
           .target = values->text(u"title"_s),
           .detail = u"创建推送计划"_s});
    refresh();
}

// Tells the user itself when nothing is selected, so callers only have to return on an empty
// result.
std::optional<db::Row> AnnouncementPage::selected_plan() {
    std::optional<db::Row> row = m_table->selected_row();
    if (!row)
        msg::info(this, u"提示"_s, u"请先选择一条推送计划"_s);
    return row;
}

QWidget* AnnouncementPage::show_selected() {
    const std::optional<db::Row> plan = selected_plan();
    return plan ? show_plan(*plan) : nullptr;
}

// Shows the window and returns at once without waiting for it to close. The texts are copied from
// the row now, so a later refresh of the list does not change an open window.
QWidget* AnnouncementPage::show_plan(const db::Row& plan) {
    const QString title = plan.text(u"title"_s);
    const auto [window, root] =
        new_tool_window(this, {.name = u"planDetail"_s,
                               .title = title.isEmpty() ? u"推送详情"_s : title,
                               .size = {640, 560},
                               .margin = 12,
                               .spacing = 12});

    auto* info = new QFrame(window);
    info->setObjectName(u"planInfo"_s);
    theme::paint_background(info, u"card"_s);
    auto* info_box = new QVBoxLayout(info);
    info_box->setContentsMargins(12, 8, 12, 8);
    info_box->setSpacing(2);
    const QList<std::pair<QString, QString>> lines = {
        {u"标题"_s, u"title"_s},  {u"渠道"_s, u"channel"_s},      {u"目标人群"_s, u"target"_s},
        {u"状态"_s, u"status"_s}, {u"创建人"_s, u"created_by"_s}, {u"创建时间"_s, u"created_at"_s},
    };
    for (const auto& [label, key] : lines) {
        QWidget* row = kv_row(info, u"%1："_s.arg(label), plan.text(key), 10);
        // Caps the value at 440 px of the 640 px window, leaving room for the caption. The label
        // is found by its object name, and without such a label the row keeps its own width.
        if (auto* value = row->findChild<QLabel*>(u"kvValue"_s))
            value->setMaximumWidth(440);
    }
    root->addWidget(info);

    const auto [body, body_box] = bordered_panel(window, u"planBody"_s);
    auto* text = new QPlainTextEdit(body);
    text->setObjectName(u"planContent"_s);
    text->setAccessibleName(u"推送内容"_s);
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setFont(theme::font(9));
    text->setFrameShape(QFrame::NoFrame);
    // With the document's own margin at zero, the padding in the style sheet below is the only
    // space around the text.
    text->document()->setDocumentMargin(0);
    // The placeholders are filled by number, not by position: %1 is the text colour and %2 the
    // background, although %2 comes first in the string.
    text->setStyleSheet(u"QPlainTextEdit { background: %2; color: %1; padding: 12px 14px; }"_s.arg(
        theme::hex(u"text"_s), theme::hex(u"card"_s)));
    const QString content = plan.text(u"content"_s);
    // Set as plain text, so any markup in the content appears as typed.
    text->setPlainText(content.isEmpty() ? u"（无内容）"_s : content);
    body_box->addWidget(text);
    root->addWidget(body, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(action_button(window, u"closeButton"_s, u"关闭"_s, theme::BTN_PLAIN,
                                     [window] { window->close(); }));
    root->addLayout(buttons);
    window->show();
    return window;
}

void AnnouncementPage::delete_selected() {
    const std::optional<db::Row> plan = selected_plan();
    if (!plan)
        return;
    if (!msg::ask_yes_no(this, u"删除推送"_s, u"确定删除该条推送计划吗？"_s, true))
        return;
    // The plan is a copy taken before the deletion, which is why the audit entry below can still
    // name its title.
    dao::delete_announcement(plan->integer(u"id"_s));
    audit({.action = u"删除推送"_s, .module = MODULE, .target = plan->text(u"title"_s)});
    refresh();
}

} // namespace ui
