/*
 * Maintains the option lists of the program: a tree of categories on one side, the options of the
 * chosen category with their actions on the other. m_current holds the key of the chosen category,
 * and m_overview with its index holds the categories as last read; nearly everything here works
 * from these. A selection in the tree sets m_current and refills the working area. Actions read
 * the selected row, ask where needed, call the data layer and then refresh: refresh() rereads
 * categories and rows, while refresh_table() rereads only the rows and leaves the counts as they
 * were.
 */
#include "ui/pages/page_dict.h"

#include "config.h"
#include "dao/dictionary.h"
#include "dao/refusal.h"
#include "export/export.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/kit/widgets/layout.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString MODULE = u"字典管理"_s;
const QString STATE_ON = u"启用"_s;
// This is the wording of the form's choice. The table and the export show a stopped option as
// "已停用" instead, so the two texts must not be compared with each other.
const QString STATE_OFF = u"停用"_s;
const QString USED_TAG = u"used"_s;
// Category items carry their key under this role. Group items carry nothing, so reading it from
// them gives an empty string, which is how the two are told apart.
constexpr int KEY_ROLE = Qt::UserRole;

// With 12 of 12 options active the entry ends in "(12)", with 10 of 12 in "(10/12)". The leading
// spaces indent it below its group, because the tree's own indentation is set to zero.
QString catalogue_text(const dao::DictOverviewEntry& entry) {
    if (entry.active == entry.total)
        return u"    %1  (%2)"_s.arg(entry.name, QString::number(entry.active));
    return u"    %1  (%2/%3)"_s.arg(entry.name, QString::number(entry.active),
                                    QString::number(entry.total));
}

// The groups in their fixed order, then any other group in order of first occurrence.
QStringList group_order(const QList<dao::DictOverviewEntry>& overview) {
    QStringList groups;
    // A configured group without any category is skipped, so the tree gets no empty heading.
    for (const QString& group : config::DICT_GROUP_ORDER)
        if (std::any_of(overview.cbegin(), overview.cend(),
                        [&](const dao::DictOverviewEntry& e) { return e.group == group; }))
            groups.append(group);
    for (const dao::DictOverviewEntry& entry : overview)
        if (!groups.contains(entry.group))
            groups.append(entry.group);
    return groups;
}

// The page's rows: the service's rows with their display entries.
db::Rows display_rows(db::Rows rows) {
    // The rows were taken by value, so the texts are added to this function's own copy. The
    // numeric usage stays in the row beside its text, since the table's tag is chosen by the
    // number; a usage of 0 is shown as a dash.
    for (db::Row& row : rows) {
        const qint64 usage = row.integer(u"usage"_s);
        row.append(u"state"_s, row.integer(u"is_active"_s) == 1 ? STATE_ON : u"已停用"_s);
        row.append(u"usage_text"_s, usage > 0 ? QString::number(usage) : u"—"_s);
    }
    return rows;
}

// Asks for a value and its remark (and, when editing, its state) until the service accepts
// it or the user cancels; `save` throws the service's refusal, which is shown under
// `refusal_title` with everything typed still in the form.
bool run_option_form(QWidget* parent, const QString& title, QList<widgets::Field> fields,
                     const db::Row& data, const QString& refusal_title,
                     const std::function<bool(const db::Row&)>& save) {
    widgets::FormDialog form(parent, title, std::move(fields),
                             {.data = data, .cols = 2, .width = 640});
    // run() gives nothing when the user cancels, which ends the loop with false. After a refusal
    // the same form object runs again, and that is what keeps the typed values.
    while (const std::optional<db::Row> values = form.run()) {
        try {
            // Any returned value ends the loop, false included: a save callback that returns false
            // closes the form, and only a thrown Refusal brings it back. Other exceptions pass
            // through to the caller.
            return save(*values);
        } catch (const dao::Refusal& refusal) {
            msg::warning(parent, refusal_title, refusal.message());
        }
    }
    return false;
}

// Keeps the note's wrap width at the larger of 200 px and the working area's width - 30.
class NoteWidth : public QObject {
public:
    // The note is the parent, so this object is deleted together with it and needs no other owner.
    // Qt drops the event filter when the object goes.
    NoteWidth(QWidget* area, QLabel* note)
        : QObject(note)
        , m_note(note) {
        area->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            const int width = static_cast<QResizeEvent*>(event)->size().width();
            // An area 900 px wide gives 870 + 28 = 898; one of 150 px gives the lower bound, 200 +
            // 28 = 228. The 28 is the note's left and right margin of 14 px each, set in
            // build_note(), so the two places must change together.
            m_note->setMaximumWidth(std::max(200, width - 30) + 28); // + its inner space
        }
        // Passing the event on lets the area handle its own resize as usual; returning true here
        // would swallow it.
        return QObject::eventFilter(watched, event);
    }

private:
    QLabel* m_note;
};

// The buttons of `tools` from the left, 5 px apart.
QHBoxLayout* button_row(QWidget* card, const QList<Tool>& tools) {
    QHBoxLayout* row = tool_row(card, tools, 5);
    row->addStretch(1);
    return row;
}

} // namespace

PageMeta DictPage::meta() {
    return {u"字典管理"_s, u"全系统下拉选项的唯一维护入口，修改后新建表单立即生效"_s,
            Permission::DICT_MANAGE};
}

DictPage::~DictPage() = default;

void DictPage::build() {
    // Taken before the tree exists, so that the first rebuild_catalogue() can select this
    // category. A key that matches no category is replaced there by the first one.
    m_current = arg(u"category"_s).toString();

    auto* page = new QHBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(10);
    page->addWidget(build_catalogue());
    page->addWidget(build_working_area(), 1);
}

Card* DictPage::build_catalogue() {
    auto* card = new Card(this, u"字典分类"_s);
    card->setObjectName(u"catalogueCard"_s);
    card->setMinimumWidth(250);
    card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_tree = new QTreeWidget(card);
    m_tree->setObjectName(u"catalogueTree"_s);
    m_tree->setAccessibleName(u"字典分类"_s);
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(false);
    m_tree->setIndentation(0);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_tree->setFont(theme::font(9));
    // Fires for the mouse, the keyboard and setCurrentItem() alike, so all of them change the
    // category through node_selected().
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { guarded(this, {}, [&] { node_selected(item); }); });
    auto* tree_box = new QVBoxLayout;
    tree_box->setContentsMargins(8, 4, 8, 8);
    tree_box->addWidget(m_tree);
    card->body()->addLayout(tree_box, 1);
    return card;
}

QWidget* DictPage::build_working_area() {
    // Has to be set before the three builders below run, because they use m_working as the parent
    // of what they create.
    m_working = new QWidget(this);
    m_working->setObjectName(u"workingArea"_s);
    QVBoxLayout* work = page_column(m_working, 10);
    work->addWidget(build_head_card());
    work->addWidget(build_values_card(), 1);
    work->addWidget(build_note());
    return m_working;
}

Card* DictPage::build_head_card() {
    auto* head = new Card(m_working);
    head->setObjectName(u"headCard"_s);
    auto* head_box = new QVBoxLayout;
    head_box->setContentsMargins(14, 12, 14, 12);
    head_box->setSpacing(6);
    head->body()->addLayout(head_box);
    m_name = theme::plain_label(head, u"请选择左侧字典分类"_s, u"text"_s, 12, true);
    m_name->setObjectName(u"categoryName"_s);
    head_box->addWidget(m_name);
    m_info = theme::plain_label(head, {}, u"text_muted"_s, 9);
    m_info->setObjectName(u"categoryInfo"_s);
    m_info->setWordWrap(true);
    m_info->setMaximumWidth(820);
    head_box->addWidget(m_info);
    head_box->addLayout(button_row(head, value_tools()));
    head_box->addLayout(button_row(head, dictionary_tools()));
    return head;
}

// The buttons need no enabling or disabling: each action checks on its own, when clicked, whether
// a category or a row is selected, and tells the user if not.
QList<Tool> DictPage::value_tools() {
    return {
        {u"addButton"_s, u"＋ 新增选项"_s, theme::BTN_COMPACT_PRIMARY, [this] { add_value(); },
         std::nullopt, u"无法新增"_s},
        {u"editButton"_s, u"编辑"_s, theme::BTN_COMPACT, [this] { edit_selected(); }, std::nullopt,
         u"无法保存"_s},
        {u"toggleButton"_s, u"启用 / 停用"_s, theme::BTN_COMPACT, [this] { toggle_selected(); },
         std::nullopt, u"无法保存"_s},
        {u"upButton"_s, u"↑ 上移"_s, theme::BTN_COMPACT, [this] { move_selected(-1); }},
        {u"downButton"_s, u"↓ 下移"_s, theme::BTN_COMPACT, [this] { move_selected(1); }},
        {u"deleteButton"_s, u"删除"_s, theme::BTN_COMPACT_DANGER, [this] { delete_selected(); },
         std::nullopt, u"无法删除"_s},
    };
}

// These differ in reach: the export and the consistency check cover all categories, while
// restoring applies only to the current one.
QList<Tool> DictPage::dictionary_tools() {
    return {
        {u"exportButton"_s, u"📄 导出全部字典"_s, theme::BTN_COMPACT, [this] { export_all(); },
         std::nullopt, u"导出失败"_s},
        {u"restoreButton"_s, u"恢复出厂默认项"_s, theme::BTN_COMPACT,
         [this] { restore_factory_values(); }},
        {u"checkButton"_s, u"数据一致性检查"_s, theme::BTN_COMPACT,
         [this] { check_consistency(); }},
    };
}

Card* DictPage::build_values_card() {
    using widgets::Column;
    // The keys "state" and "usage_text" are not in the rows the service returns; display_rows()
    // adds them, so rows must pass through it before they go into this table.
    const QList<Column> columns = {
        {u"value"_s, u"选项内容"_s, 210, "w"},
        {u"state"_s, u"状态"_s, 76, "center"},
        {u"usage_text"_s, u"被引用"_s, 84, "center", {}, u"usage"_s},
        {u"remark"_s, u"备注说明"_s, 250, "w"},
        {u"updated_at"_s, u"最后修改"_s, 150, "center"},
    };
    widgets::TableOptions options;
    options.height = 16;
    options.show_index = true;
    // The row handed over is not used, because edit_selected() reads the table's selection itself
    // and so behaves the same as the button.
    options.on_double = [this](const db::Row&) {
        guarded(this, u"无法保存"_s, [this] { edit_selected(); });
    };
    // Options in use get the tag that is coloured as danger below, which is the red marking the
    // note refers to. An empty string means no tag.
    options.tag_of = [](const db::Row& row) {
        return row.integer(u"usage"_s) > 0 ? USED_TAG : QString();
    };
    const ListCard list =
        list_card(m_working, u"valuesCard"_s, u"valuesTable"_s, columns, options, {10, 10, 10, 10});
    m_table = list.table;
    m_table->setAccessibleName(u"选项内容"_s);
    m_table->add_tag(USED_TAG, {.foreground = u"danger"_s});
    return list.card;
}

QLabel* DictPage::build_note() {
    m_note = theme::plain_label(
        m_working,
        u"说明：红色标注的选项已被业务数据引用，删除会导致历史档案与统计口径断裂，建议改用「停用」"
        u"。"
        u"停用后该选项不再出现在新建 / 编辑表单中，但历史记录与检索不受影响。出厂默认项仅允许改名"
        u"与停用，不允许删除。"_s,
        theme::WARNING_TEXT, 9);
    m_note->setObjectName(u"dictNote"_s);
    m_note->setWordWrap(true);
    m_note->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_note->setContentsMargins(14, 9, 14, 9);
    theme::paint_background(m_note, u"warning_bg"_s, theme::WARNING_TEXT);
    new NoteWidth(m_working, m_note);
    return m_note;
}

// The order matters: the catalogue is rebuilt first because it replaces m_overview and may change
// m_current, and the working area reads both. Its signals are blocked meanwhile, so the second
// call is what brings the right side up to date.
void DictPage::refresh() {
    rebuild_catalogue();
    refresh_working_area();
}

void DictPage::rebuild_catalogue() {
    m_overview = dao::dict_overview();
    // Maps each key to its position in m_overview, so the index is valid only for the list it was
    // built from and both must be replaced together.
    m_overview_index.clear();
    for (qsizetype i = 0; i < m_overview.size(); ++i)
        m_overview_index.insert(m_overview.at(i).key, i);

    // Without this, clear() and setCurrentItem() would call node_selected() in the middle of the
    // rebuild, changing m_current before it has been matched against the new items.
    const QSignalBlocker quiet(m_tree);
    m_tree->clear();
    QFont group_font = theme::font(9, true);
    QTreeWidgetItem* current = nullptr;
    QTreeWidgetItem* first = nullptr;
    for (const QString& group : group_order(m_overview)) {
        auto* group_item = new QTreeWidgetItem(m_tree, {u"  "_s + group});
        group_item->setFont(0, group_font);
        group_item->setForeground(0, theme::color(u"text_muted"_s));
        // Enabled but not selectable: a group heading looks normal, yet cannot be picked as a
        // category.
        group_item->setFlags(Qt::ItemIsEnabled);
        for (const dao::DictOverviewEntry& entry : std::as_const(m_overview)) {
            if (entry.group != group)
                continue;
            auto* item = new QTreeWidgetItem(group_item, {catalogue_text(entry)});
            item->setData(0, KEY_ROLE, entry.key);
            // The first item in the order shown, which can differ from the first entry of the
            // overview because the groups are sorted.
            if (!first)
                first = item;
            if (entry.key == m_current)
                current = item;
        }
        group_item->setExpanded(true);
    }
    // Reached when m_current is empty or its category no longer exists. The first category is
    // taken then, and m_current is set from the item so that it agrees with the tree.
    if (!current)
        current = first;
    if (current) {
        m_tree->setCurrentItem(current);
        m_tree->scrollToItem(current);
        m_current = current->data(0, KEY_ROLE).toString();
    } else {
        m_current.clear();
    }
}

void DictPage::node_selected(QTreeWidgetItem* item) {
    // The tree reports a null item when it is left without a current one; the category shown then
    // stays.
    if (!item)
        return;
    const QString key = item->data(0, KEY_ROLE).toString();
    if (key.isEmpty() || key == m_current)
        return; // a group node changes nothing
    m_current = key;
    refresh_working_area();
}

// Only moves the tree's current item; the change signal then does the rest through
// node_selected(). An unknown key leaves the selection as it is.
void DictPage::select_category(const QString& key) {
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        if ((*it)->data(0, KEY_ROLE).toString() == key) {
            m_tree->setCurrentItem(*it);
            return;
        }
    }
}

// Null when no known category is current. The pointer leads into m_overview and must not be used
// after refresh() or rebuild_catalogue(), which replace that list.
const dao::DictOverviewEntry* DictPage::current_entry() const {
    const auto it = m_overview_index.constFind(m_current);
    return it == m_overview_index.cend() ? nullptr : &m_overview.at(*it);
}

void DictPage::refresh_working_area() {
    const dao::DictOverviewEntry* entry = current_entry();
    if (!entry) {
        m_name->setText(u"请选择左侧字典分类"_s);
        m_info->clear();
        m_table->set_data({});
        return;
    }
    m_name->setText(entry->name);
    // Location and hint appear only when filled in; the counts are always there. With 12 options
    // of which 10 are active, the line ends in "共 12 项，启用 10 项". These counts come from
    // m_overview, so an action that changes them has to call refresh() and not just
    // refresh_table().
    QStringList parts;
    if (!entry->location.isEmpty())
        parts << u"关联位置：%1"_s.arg(entry->location);
    if (!entry->hint.isEmpty())
        parts << u"说明：%1"_s.arg(entry->hint);
    parts << u"共 %1 项，启用 %2 项"_s.arg(QString::number(entry->total),
                                           QString::number(entry->active));
    m_info->setText(parts.join(u"\u3000|\u3000"_s));
    refresh_table();
}

void DictPage::refresh_table() {
    if (m_current.isEmpty()) {
        m_table->set_data({});
        return;
    }
    m_table->set_data(display_rows(dao::list_options(m_current, true)));
}

// Decided by the text of the value within the current category, not by a mark on the row. A value
// whose text is not among the defaults counts as an ordinary one, and without a current category
// the answer is false.
bool DictPage::is_factory_value(const QString& value) const {
    const dao::DictOverviewEntry* entry = current_entry();
    return entry && entry->defaults.contains(value);
}

// Tells the user when nothing is selected, so the callers just return on an empty result.
std::optional<db::Row> DictPage::selected_option() {
    std::optional<db::Row> row = m_table->selected_row();
    if (!row)
        msg::info(this, u"提示"_s, u"请先在右侧列表中选择一条选项"_s);
    return row;
}

// Shared by the edit form and the toggle button, so both ways of stopping a factory option ask the
// same question.
bool DictPage::confirm_factory_deactivation(const QString& value) {
    return msg::ask_yes_no(
        this, u"停用出厂选项"_s,
        u"「%1」为出厂选项，停用后将不再出现在新建表单中。\n确定停用吗？"_s.arg(value));
}

void DictPage::add_value() {
    const dao::DictOverviewEntry* entry = current_entry();
    if (!entry) {
        msg::info(this, u"提示"_s, u"请先在左侧选择字典分类"_s);
        return;
    }
    // These copies stay valid if m_overview is replaced while the form is open; the entry pointer
    // would not.
    const QString category = entry->key;
    const QString name = entry->name;
    using widgets::Kind;
    QString added;
    const bool saved = run_option_form(
        this, u"新增选项 - %1"_s.arg(name),
        {{u"value"_s, u"选项内容"_s, Kind::Entry, {.required = true, .colspan = 2}},
         {u"remark"_s,
          u"备注说明"_s,
          Kind::Entry,
          {.colspan = 2, .hint = u"选填，便于他人理解该选项的适用范围"_s}}},
        {}, u"无法新增"_s, [&](const db::Row& values) {
            // A refusal thrown here goes to run_option_form(), which shows it and opens the form
            // again, so reaching the next line means the value was stored.
            dao::add_dict_value(category, values.text(u"value"_s), values.text(u"remark"_s));
            return true;
        });
    if (!saved)
        return;
    refresh();
}

void DictPage::edit_selected() {
    const std::optional<db::Row> row = selected_option();
    if (!row)
        return;
    const QString name = current_entry() ? current_entry()->name : m_current;
    const qint64 id = row->integer(u"id"_s);
    const QString old_value = row->text(u"value"_s);
    const bool was_active = row->integer(u"is_active"_s) == 1;
    db::Row initial;
    initial.append(u"value"_s, old_value);
    initial.append(u"remark"_s, row->text(u"remark"_s));
    // Uses the form's own wording, since the value has to match one of the two choices of the
    // state field.
    initial.append(u"state"_s, was_active ? STATE_ON : STATE_OFF);

    using widgets::Kind;
    QString new_value;
    const bool saved = run_option_form(
        this, u"编辑选项 - %1"_s.arg(name),
        {{u"value"_s, u"选项内容"_s, Kind::Entry, {.required = true, .colspan = 2}},
         {u"remark"_s, u"备注说明"_s, Kind::Entry, {.colspan = 2}},
         {u"state"_s,
          u"启用状态"_s,
          Kind::Combo,
          {.values = widgets::ValueSpec(QStringList{STATE_ON, STATE_OFF}), .autofirst = true}}},
        initial, u"无法保存"_s, [&](const db::Row& values) {
            new_value = values.text(u"value"_s);
            const bool active = values.text(u"state"_s) == STATE_ON;
            // Judged by the old text: what counts is whether the stored option is a factory one,
            // not whether the new name happens to equal a default.
            const bool factory = is_factory_value(old_value);
            // Renaming and stopping a factory option in one go asks two questions, this one first.
            // A no to either returns false, which closes the form and drops what was typed;
            // nothing has been stored at that point.
            if (new_value != old_value && factory &&
                !msg::ask_yes_no(
                    this, u"修改出厂选项"_s,
                    u"「%1」是系统出厂选项。\n\n已有档案中保存的仍是原文，改名为「%2」后，"
                    u"按新名称筛选将无法命中原有记录，相关统计口径也可能变化。\n\n"
                    u"确定要改名吗？"_s.arg(old_value, new_value)))
                return false;
            if (was_active && !active && factory && !confirm_factory_deactivation(old_value))
                return false;
            // A row deleted meanwhile has nothing left to save.
            return dao::edit_dict_value(
                id, {.value = new_value, .remark = values.text(u"remark"_s), .is_active = active});
        });
    // Covers a cancelled form, a declined question and a row that was gone when saving. The rows
    // are read again so that a vanished one disappears from the table.
    if (!saved) {
        refresh_table();
        return;
    }
    refresh();
}

void DictPage::toggle_selected() {
    const std::optional<db::Row> row = selected_option();
    if (!row)
        return;
    const QString value = row->text(u"value"_s);
    // The new state is the opposite of the stored one. Only stopping a factory option asks first;
    // turning an option on never does.
    const bool activate = row->integer(u"is_active"_s) != 1;
    if (!activate && is_factory_value(value) && !confirm_factory_deactivation(value))
        return;
    dao::set_dict_value_active(row->integer(u"id"_s), activate);
    refresh();
}

void DictPage::move_selected(int delta) {
    const std::optional<db::Row> row = selected_option();
    if (!row)
        return;
    // False can mean that the option is already at the end or that its row is gone. Moving the top
    // row up with -1 gives false while the option still exists, so the box says it is already
    // first.
    const bool moved = dao::reorder_dict_value(row->integer(u"id"_s), delta);
    // A row deleted meanwhile is simply gone from the refreshed list.
    if (!moved && dao::option_exists(m_current, row->text(u"value"_s)))
        msg::info(this, u"提示"_s, u"已经在%1了。"_s.arg(delta < 0 ? u"最前"_s : u"最后"_s));
    // A move changes only the order, not the counts in the tree, so rereading the rows is enough.
    refresh_table();
}

void DictPage::delete_selected() {
    const std::optional<db::Row> row = selected_option();
    if (!row)
        return;
    const QString value = row->text(u"value"_s);
    // Factory options are turned away before anything is counted or asked. For the rest, an option
    // in use needs two confirmations, the warning with the count and then the final question,
    // while an unused one needs only the second.
    if (is_factory_value(value)) {
        msg::warning(this, u"无法删除"_s,
                     u"「%1」是系统出厂选项，删除会导致历史档案与统计口径异常。\n\n"
                     u"若确实不希望继续使用，请使用「启用 / 停用」将其停用。"_s.arg(value));
        return;
    }
    // Counted now, not when the list was read: records may have been saved since.
    const qint64 usage = dao::option_usage(m_current, value);
    if (usage > 0 &&
        !msg::ask_yes_no(
            this, u"该选项已被使用"_s,
            u"「%1」已被 %2 条业务数据引用。\n\n删除后历史记录仍保留原文，但无法再按该选项"
            u"检索与统计。\n建议改用「停用」。\n\n仍要删除吗？"_s.arg(value,
                                                                      QString::number(usage)),
            true))
        return;
    if (!msg::ask_yes_no(this, u"确认删除"_s,
                         u"确定删除选项「%1」吗？该操作不可撤销。"_s.arg(value), true))
        return;
    dao::remove_dict_value(row->integer(u"id"_s));
    refresh();
}

void DictPage::restore_factory_values() {
    const dao::DictOverviewEntry* entry = current_entry();
    if (!entry)
        return;
    const int added = dao::restore_dict_defaults(entry->key);
    if (added > 0) {
        // Refreshing comes before the box, so the restored options are already listed behind it.
        // It also replaces m_overview, so `entry` must not be read from here on.
        refresh();
        msg::info(this, u"已恢复"_s, u"已补回 %1 项出厂默认选项。"_s.arg(added));
    } else {
        msg::info(this, u"无需恢复"_s, u"该分类的出厂默认项均已存在。"_s);
    }
}

void DictPage::check_consistency() {
    const QList<dao::DictProblem> problems = dao::dict_consistency();
    if (problems.isEmpty()) {
        msg::info(
            this, u"数据一致性检查"_s,
            u"全部 %1 个字典分类与业务数据一致：\n\n业务数据里出现的每一个选项值，都能在字典中找到。"_s
                .arg(config::DICT_CATEGORIES.size()));
        return;
    }
    QStringList lines{u"发现 %1 个字典分类与业务数据脱钩：\n"_s.arg(problems.size())};
    // Decides how the report ends. Values missing from the dictionary can be added from here, so
    // they lead to a question; options that are stopped but still in use only lead to a warning.
    bool any_orphan = false;
    const auto list_values = [&lines](const QList<dao::ValueCount>& values) {
        for (const dao::ValueCount& v : values)
            lines << u"\u3000\u3000\u3000%1（%2 条数据）"_s.arg(v.value, QString::number(v.count));
    };
    // Each category gives a heading, up to two sections with their values, and a blank line. One
    // with both kinds of problem shows the missing values first.
    for (const dao::DictProblem& problem : problems) {
        lines << u"【%1】关联位置：%2"_s.arg(problem.name, problem.location);
        if (!problem.orphans.isEmpty()) {
            any_orphan = true;
            lines << u"\u3000· 数据里有、字典里没有（%1 个）："_s.arg(problem.orphans.size());
            list_values(problem.orphans);
        }
        if (!problem.inactive_used.isEmpty()) {
            lines << u"\u3000· 字典里已停用、但数据仍在用（%1 个）："_s.arg(
                problem.inactive_used.size());
            list_values(problem.inactive_used);
        }
        lines << QString();
    }
    if (!any_orphan) {
        lines << u"以上都是「已停用但仍在用」的情况，请到左侧对应分类里把选项重新启用即可。"_s;
        msg::warning(this, u"数据一致性检查"_s, lines.join(u'\n'));
        return;
    }
    lines << u"是否把上面「数据里有、字典里没有」的值补录进字典（设为启用）？\n补录后即可在左侧对应"
             u"分类里"
             u"改名 / 停用 / 排序，引用计数与统计口径也会一并纳入。"_s;
    // The whole report is the text of the question, so the user sees the values concerned before
    // agreeing. A no leaves the dictionary unchanged.
    if (!msg::ask_yes_no(this, u"数据一致性检查"_s, lines.join(u'\n')))
        return;

    // Works from the problems found before the question was asked, the same ones the user has just
    // read; the check is not run again.
    const dao::Registered registered = dao::register_missing_values(problems);
    const int total = registered.total;
    const QString parts = registered.noted.join(u"、"_s);
    refresh();
    msg::info(this, u"补录完成"_s,
              u"已补录 %1 个字典选项。\n\n%2"_s.arg(QString::number(total),
                                                    parts.isEmpty() ? u"—"_s : parts));
}

QString DictPage::export_all() {
    exporter::Table table;
    // Reads the overview afresh instead of using m_overview, so the export does not depend on when
    // the page was last refreshed or on the category chosen.
    for (const dao::DictOverviewEntry& entry : dao::dict_overview()) {
        for (const db::Row& row : dao::list_options(entry.key, true)) {
            // The six cells must keep the order of the headings and widths passed to export_xlsx()
            // below. The usage goes in as a number, not as the dash text of the table.
            table.append({entry.name, row.text(u"value"_s),
                          row.integer(u"is_active"_s) == 1 ? STATE_ON : u"已停用"_s,
                          row.integer(u"usage"_s), row.text(u"remark"_s),
                          row.text(u"updated_at"_s)});
        }
    }
    // Without any rows no file is written, and the empty result tells the caller so.
    if (table.isEmpty()) {
        msg::info(this, u"提示"_s, u"暂无字典数据。"_s);
        return {};
    }
    return run_export(this, [&] {
        return exporter::export_xlsx(
            exporter::export_filename(MODULE, u"xlsx"_s),
            {u"字典分类"_s, u"选项内容"_s, u"状态"_s, u"被引用次数"_s, u"备注"_s, u"最后修改"_s},
            table,
            {.sheet_name = MODULE,
             .widths = {14, 26, 9, 12, 28, 18},
             .title = u"全系统下拉选项清单"_s});
    });
}

} // namespace ui
