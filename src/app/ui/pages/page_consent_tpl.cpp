/*
 * Maintains the consent templates: a list on the left and, on the right, an editor for the current
 * one. Three members carry the state: the ids in list order, the id of the template in the editor,
 * and the values the editor held when it was last loaded or saved. Unsaved edits are found by
 * comparing the fields with those values. Adding, copying, moving and restoring first settle such
 * edits, then write through the dao and call rebuild(), which refills the list and the editor.
 * While code fills the widgets, m_loading keeps their signals from being taken for user actions.
 */
#include "ui/pages/page_consent_tpl.h"

#include "auth.h"
#include "consent_defaults.h"
#include "dao/consents.h"
#include "dao/patients.h"
#include "dao/refusal.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/kit/widgets/layout.h"
#include "ui/kit/window_kit.h"
#include "ui/windows/consent_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString MODULE = u"同意书模板"_s;
const QString ACTIVE = u"启用"_s;
const QString STOPPED = u"停用"_s;
const QString CHANGED = u"● 有未保存的修改"_s;
// The smallest body save_template() accepts: 19 are refused, 20 pass.
constexpr int MIN_BODY = 20; // code points

// Takes line breaks off the end and nothing else: "a\n\r\n" becomes "a", while "a \n" keeps its
// blank and becomes "a ".
QString without_trailing_breaks(QString text) {
    while (text.endsWith(u'\n') || text.endsWith(u'\r'))
        text.chop(1);
    return text;
}

// Lists each placeholder as key, blank and label, parted by full-width spaces. The literal is
// split between "%" and "1", but adjacent literals are joined, so the marker is an ordinary %1.
QString placeholder_note() {
    QStringList parts;
    for (const auto& placeholder : consent_defaults::PLACEHOLDERS())
        parts << placeholder.key + u' ' + placeholder.label;
    return u"占位符（签署时自动替换）：%"
           u"1。修改后点「保存模板」即刻生效；模板改名会同步更新已签同意书"
           u"里的类型名称；已被引用的模板建议改为「停用」而非删除。"_s.arg(parts.join(u"\u3000"_s));
}

// The patient the preview fills in: the first one registered, else a fixed sample.
db::Row sample_patient() {
    if (auto first = dao::first_patient())
        return *first;
    // Carries the five patient fields that the skeleton's placeholders name, so a preview works
    // before anyone is registered. The project is supplied by preview().
    db::Row sample;
    sample.append(u"name"_s, u"示例患者"_s);
    sample.append(u"gender"_s, u"女"_s);
    sample.append(u"age"_s, qint64(30));
    sample.append(u"archive_no"_s, u"P00000000000"_s);
    sample.append(u"phone"_s, u"13800000000"_s);
    return sample;
}

} // namespace

QString template_entry_text(const db::Row& tpl) {
    const QString name = tpl.text(u"name"_s);
    if (tpl.integer(u"is_active"_s, 1) == 0)
        return name + u"（已停用）"_s;
    const qint64 used = tpl.integer(u"usage"_s);
    // The count is turned into a string because arg() would read a number in second place as a
    // field width.
    return used > 0 ? u"%1\u3000已用%2"_s.arg(name, QString::number(used)) : name;
}

// The starting text of the form for a new template, with "……" where the clinic's own wording goes.
// It ends in a line break, which collected() drops once the template is in the editor.
QString template_skeleton() {
    return QStringList{
               u"皮肤治疗项目知情同意书"_s,
               QString(),
               u"患者姓名：{name}\u3000\u3000性别：{gender}\u3000\u3000年龄：{age}"_s,
               u"档案编号：{archive_no}\u3000\u3000联系电话：{phone}"_s,
               u"拟行项目：{project}\u3000\u3000治疗日期：{date}"_s,
               QString(),
               u"一、治疗目的"_s,
               u"……"_s,
               QString(),
               u"二、风险告知"_s,
               u"……"_s,
               QString(),
               u"三、注意事项"_s,
               u"……"_s,
               QString(),
               u"本人已充分阅读并理解上述内容，自愿接受本次治疗。"_s,
               QString(),
               u"患者（或监护人）签字：________________\u3000\u3000日期：______年____月____日"_s,
           }
               .join(u'\n') +
           u'\n';
}

PageMeta ConsentTemplatePage::meta() {
    return {u"同意书模板"_s, u"维护知情同意书模板与正文，保存后签署界面立即生效"_s,
            u"consent.manage"_s};
}

ConsentTemplatePage::~ConsentTemplatePage() = default;

void ConsentTemplatePage::build() {
    auto* page = new QHBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(10);
    page->addWidget(build_list_card());

    auto* editor = new QVBoxLayout;
    editor->setSpacing(0);
    editor->addWidget(build_form_card());
    editor->addSpacing(10);
    editor->addWidget(build_body_card(), 1);
    editor->addSpacing(10);
    editor->addWidget(build_placeholder_note());
    page->addLayout(editor, 1);

    // Has to come last: it connects to the name, remark, state and body widgets, which the card
    // builders above create.
    watch_edits();
}

Card* ConsentTemplatePage::build_list_card() {
    auto* card = new Card(this, u"模板清单"_s);
    card->setObjectName(u"templateListCard"_s);
    card->setMinimumWidth(300);
    auto* list_layout = new QVBoxLayout;
    list_layout->setContentsMargins(8, 4, 8, 8);
    list_layout->addWidget(build_template_list(card), 1);
    card->body()->addLayout(list_layout, 1);
    card->body()->addLayout(build_list_tools(card));
    return card;
}

QListWidget* ConsentTemplatePage::build_template_list(QWidget* card) {
    m_list = new QListWidget(card);
    m_list->setObjectName(u"templateList"_s);
    m_list->setAccessibleName(u"模板清单"_s);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMinimumWidth(252);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // This signal comes for mouse and keyboard, but also when code clears the list or sets its
    // row. pick_row() tells the two apart by m_loading, so code that changes the list has to set
    // that flag first.
    connect(m_list, &QListWidget::currentRowChanged, this,
            [this](int row) { guarded(this, {}, [this, row] { pick_row(row); }); });
    return m_list;
}

QHBoxLayout* ConsentTemplatePage::build_list_tools(QWidget* card) {
    // Adding and copying at the left, the order arrows at the right.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(10, 0, 10, 10);
    row->setSpacing(4);
    row->addLayout(tool_row(
        card,
        {
            {u"addButton"_s, u"＋ 新增"_s, theme::BTN_COMPACT_PRIMARY, [this] { add_template(); }},
            {u"copyButton"_s, u"复制"_s, theme::BTN_COMPACT, [this] { duplicate_template(); }},
        },
        4));
    row->addStretch(1);
    row->addLayout(
        tool_row(card,
                 {
                     {u"upButton"_s, u"↑"_s, theme::BTN_COMPACT, [this] { move_template(-1); }},
                     {u"downButton"_s, u"↓"_s, theme::BTN_COMPACT, [this] { move_template(1); }},
                 },
                 4));
    return row;
}

Card* ConsentTemplatePage::build_form_card() {
    auto* card = new Card(this);
    card->setObjectName(u"templateFormCard"_s);
    card->body()->addLayout(build_fields(card));
    card->body()->addLayout(build_form_actions(card));
    return card;
}

QGridLayout* ConsentTemplatePage::build_fields(QWidget* card) {
    auto* form = new QGridLayout;
    form->setContentsMargins(14, 12, 14, 4);
    // The gap between caption and field comes from the 6 pixel left margin of the rows in column
    // 1, so the grid adds none of its own.
    form->setHorizontalSpacing(0);
    form->setVerticalSpacing(6);
    form->addWidget(theme::plain_label(card, u"模板名称"_s, u"text_muted"_s, 8, false), 0, 0);
    form->addLayout(build_name_row(card), 0, 1);
    form->addWidget(theme::plain_label(card, u"备注说明"_s, u"text_muted"_s, 8, false), 1, 0);
    m_remark = new QLineEdit(card);
    m_remark->setObjectName(u"remarkInput"_s);
    m_remark->setAccessibleName(u"备注说明"_s);
    m_remark->setFont(theme::font(9));
    auto* remark_row = new QHBoxLayout;
    remark_row->setContentsMargins(6, 0, 0, 0);
    remark_row->addWidget(m_remark, 1);
    form->addLayout(remark_row, 1, 1);
    form->setColumnStretch(1, 1);
    return form;
}

QHBoxLayout* ConsentTemplatePage::build_name_row(QWidget* card) {
    m_name = new QLineEdit(card);
    m_name->setObjectName(u"nameInput"_s);
    m_name->setAccessibleName(u"模板名称"_s);
    m_name->setFont(theme::font(10));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(6, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_name, 1);
    row->addSpacing(16);
    row->addWidget(theme::plain_label(card, u"状态"_s, u"text_muted"_s, 8, false));
    m_state = new QComboBox(card);
    m_state->setObjectName(u"stateBox"_s);
    m_state->setAccessibleName(u"状态"_s);
    m_state->addItems({ACTIVE, STOPPED});
    m_state->setFont(theme::font(9));
    // Seven characters of text beside the drop-down arrow.
    m_state->setFixedWidth(theme::chars_wide(7, m_state->font()) +
                           m_state->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 12);
    row->addSpacing(6);
    row->addWidget(m_state);
    return row;
}

QHBoxLayout* ConsentTemplatePage::build_form_actions(QWidget* card) {
    QHBoxLayout* row = tool_row(
        card,
        {
            {u"saveButton"_s, u"💾 保存模板"_s, theme::BTN_COMPACT_PRIMARY,
             [this] { save_template(); }},
            {u"previewButton"_s, u"预览效果"_s, theme::BTN_COMPACT, [this] { preview(); }},
            {u"discardButton"_s, u"放弃修改"_s, theme::BTN_COMPACT, [this] { discard_changes(); }},
            {u"deleteButton"_s, u"删除模板"_s, theme::BTN_COMPACT_DANGER,
             [this] { delete_template(); }},
            {u"restoreButton"_s, u"恢复出厂模板"_s, theme::BTN_COMPACT,
             [this] { restore_templates(); }},
        },
        5);
    row->setContentsMargins(14, 6, 14, 4);
    row->addStretch(1);
    return row;
}

Card* ConsentTemplatePage::build_body_card() {
    auto* card = new Card(this);
    card->setObjectName(u"templateBodyCard"_s);
    card->body()->addLayout(build_placeholder_bar(card));
    auto* body_layout = new QVBoxLayout;
    body_layout->setContentsMargins(14, 0, 14, 8);
    body_layout->addWidget(build_body_input(card), 1);
    card->body()->addLayout(body_layout, 1);
    return card;
}

QHBoxLayout* ConsentTemplatePage::build_placeholder_bar(QWidget* card) {
    // The body's title and its changed mark at the left, the placeholder picker at the right.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(14, 12, 14, 6);
    bar->setSpacing(0);
    bar->addWidget(theme::plain_label(card, u"模板正文"_s, u"text"_s, 10, true));
    bar->addSpacing(10);
    m_changed = theme::plain_label(card, QString(), u"accent"_s, 8, false);
    m_changed->setObjectName(u"changedLabel"_s);
    bar->addWidget(m_changed);
    bar->addStretch(1);
    bar->addWidget(build_placeholder_box(card));
    return bar;
}

QComboBox* ConsentTemplatePage::build_placeholder_box(QWidget* card) {
    m_placeholder = new QComboBox(card);
    m_placeholder->setObjectName(u"placeholderBox"_s);
    m_placeholder->setAccessibleName(u"插入占位符"_s);
    m_placeholder->setFont(theme::font(9));
    m_placeholder->setFixedWidth(theme::chars_wide(14, m_placeholder->font()));
    m_placeholder->setPlaceholderText(u"插入占位符"_s);
    for (const auto& placeholder : consent_defaults::PLACEHOLDERS())
        m_placeholder->addItem(u"%1 %2"_s.arg(placeholder.key, placeholder.label));
    // With no current item the box shows its prompt text instead of the first placeholder.
    m_placeholder->setCurrentIndex(-1);
    // activated is sent for a user's choice and not when code sets the index, so putting the box
    // back to -1 inserts nothing.
    connect(m_placeholder, &QComboBox::activated, this,
            [this](int index) { guarded(this, {}, [this, index] { insert_placeholder(index); }); });
    return m_placeholder;
}

QPlainTextEdit* ConsentTemplatePage::build_body_input(QWidget* card) {
    m_body = new QPlainTextEdit(card);
    m_body->setObjectName(u"bodyInput"_s);
    m_body->setAccessibleName(u"模板正文"_s);
    m_body->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_body->setFont(theme::font(9));
    m_body->setUndoRedoEnabled(true);
    m_body->document()->setDocumentMargin(0);
    // The markers are numbered by argument and not by place: %1 is the text colour, %2 the border
    // and %3 the background.
    m_body->setStyleSheet(u"QPlainTextEdit { background: %3; color: %1; border: 1px solid %2; "
                          u"padding: 10px 12px; }"_s.arg(theme::hex(u"text"_s),
                                                         theme::hex(u"border"_s),
                                                         theme::hex(u"card"_s)));
    // Room for fourteen lines plus 24 pixels, which cover the 10 pixel padding and 1 pixel border
    // at top and bottom (22 together). With a line spacing of 16 the minimum is 16 × 14 + 24 =
    // 248.
    m_body->setMinimumHeight(QFontMetrics(m_body->font()).lineSpacing() * 14 + 24);
    return m_body;
}

QLabel* ConsentTemplatePage::build_placeholder_note() {
    auto* note = new QLabel(placeholder_note(), this);
    note->setObjectName(u"placeholderNote"_s);
    note->setWordWrap(true);
    note->setFont(theme::font(9));
    note->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    note->setStyleSheet(u"QLabel { background: %1; color: %2; padding: 9px 14px; }"_s.arg(
        theme::hex(u"warning_bg"_s), theme::WARNING_TEXT));
    return note;
}

// The signals also fire while a template is being loaded; update_mark() ignores them then.
void ConsentTemplatePage::watch_edits() {
    // Any edit of the four fields updates the mark.
    connect(m_name, &QLineEdit::textChanged, this, [this] { update_mark(); });
    connect(m_remark, &QLineEdit::textChanged, this, [this] { update_mark(); });
    connect(m_state, &QComboBox::currentIndexChanged, this, [this] { update_mark(); });
    connect(m_body, &QPlainTextEdit::textChanged, this, [this] { update_mark(); });
}

// Asks rebuild() to keep the current template, so coming back to the page does not jump to the top
// of the list.
void ConsentTemplatePage::refresh() {
    swallow("the list is rebuilt on the next action; a failed refresh changes no template",
            [this] { rebuild(true); });
}

// The editor's content in the form in which it is compared and saved: name and remark trimmed, the
// body without its final line breaks. Whatever is compared with it has to have gone through the
// same trimming.
ConsentTemplatePage::Values ConsentTemplatePage::collected() const {
    return {m_name->text().trimmed(), without_trailing_breaks(m_body->toPlainText()),
            m_remark->text().trimmed(), m_state->currentText() == ACTIVE};
}

// Without a current template or stored values there is nothing to compare with, so the answer is
// no. Callers use this by resetting m_stored, which makes the editor count as unchanged. An edit
// typed and then taken back also counts as no change.
bool ConsentTemplatePage::has_changes() const {
    if (!m_current || !m_stored)
        return false;
    const Values now = collected();
    return now.name != m_stored->name || now.content != m_stored->content ||
           now.remark != m_stored->remark || now.active != m_stored->active;
}

void ConsentTemplatePage::update_mark() {
    // While a template is being loaded the fields are partly old and partly new, and a comparison
    // would show the mark for a moment.
    if (m_loading)
        return;
    m_changed->setText(has_changes() ? CHANGED : QString());
}

// Refills the list and decides which template is current. With ids 4, 7 and 9 and 7 current, keep
// leaves 7 selected; without keep, or when 7 has gone, the first one, 4, is taken.
void ConsentTemplatePage::rebuild(bool keep) {
    // Unsaved edits survive a plain refresh (the window brought to the front again); the
    // actions that reload the editor have settled them before.
    const bool reload = !has_changes();
    // Clearing the list and setting its row both send currentRowChanged; without the flag
    // pick_row() would run against a half-filled list and might ask about unsaved edits.
    m_loading = true;
    m_list->clear();
    m_ids.clear();
    const db::Rows rows = dao::list_consent_templates(true);
    for (const db::Row& row : rows) {
        auto* item = new QListWidgetItem(template_entry_text(row), m_list);
        if (row.integer(u"is_active"_s, 1) == 0)
            item->setForeground(theme::color(u"text_light"_s));
        // Appended in step with the items, so m_ids.at(row) is the template shown in that row.
        // pick_row(), select_current() and move_template() rely on this.
        m_ids.append(row.integer(u"id"_s));
    }
    std::optional<qint64> target;
    if (keep && m_current && m_ids.contains(*m_current))
        target = m_current;
    else if (!m_ids.isEmpty())
        target = m_ids.first();
    if (target) {
        m_list->setCurrentRow(static_cast<int>(m_ids.indexOf(*target)));
        m_list->scrollToItem(m_list->currentItem());
    }
    m_loading = false;
    // No template is left at all: the current id is dropped together with the editor's content.
    if (!target) {
        m_current.reset();
        clear_editor();
    } else if (reload || target != m_current) {
        load_template(*target);
    }
}

// Puts one template into the editor, replacing what is there without asking, so callers have to
// deal with unsaved edits first. If the template has gone, the editor and the current id stay as
// they were.
void ConsentTemplatePage::load_template(qint64 id) {
    const std::optional<db::Row> tpl = dao::get_consent_template(id);
    if (!tpl)
        return;
    m_current = id;
    m_loading = true;
    m_name->setText(tpl->text(u"name"_s));
    m_remark->setText(tpl->text(u"remark"_s));
    const bool active = tpl->integer(u"is_active"_s, 1) != 0;
    m_state->setCurrentText(active ? ACTIVE : STOPPED);
    m_body->setPlainText(tpl->text(u"content"_s));
    // Without this Ctrl+Z must not reach back past the load into the text of the template shown
    // before.
    m_body->document()->clearUndoRedoStacks();
    // Taken from the fields and not from the row, so both sides of the later comparison are
    // trimmed alike. A stored body "abc\n" is collected as "abc"; compared with the row itself it
    // would count as changed as soon as it was opened.
    m_stored = collected();
    m_loading = false;
    m_changed->clear();
    select_current();
}

// Empties the fields and forgets the stored values, so an empty editor does not count as having
// unsaved changes.
void ConsentTemplatePage::clear_editor() {
    m_loading = true;
    m_name->clear();
    m_remark->clear();
    m_state->setCurrentText(ACTIVE);
    m_body->clear();
    m_stored.reset();
    m_loading = false;
    m_changed->clear();
}

// Moves the highlight to the template in the editor without loading anything. If its id is no
// longer listed, the index is -1 and no row is current.
void ConsentTemplatePage::select_current() {
    if (!m_current)
        return;
    // The earlier value is put back instead of plain false, so a caller that has already set the
    // flag keeps it set.
    const bool was = m_loading;
    m_loading = true;
    m_list->setCurrentRow(static_cast<int>(m_ids.indexOf(*m_current)));
    m_loading = was;
}

// Runs when the highlighted row changes. By then the list already shows the new row while the
// editor still holds the old template, so a refusal has to move the highlight back.
void ConsentTemplatePage::pick_row(int row) {
    if (m_loading || row < 0 || row >= m_ids.size())
        return;
    const qint64 picked = m_ids.at(row);
    // Putting the highlight back on the template being edited must not reload it, since that would
    // wipe the edits.
    if (m_current && picked == *m_current)
        return;
    // Yes goes on only if the save succeeds. No needs no step of its own, because loading the
    // picked template overwrites both the fields and the stored values.
    if (has_changes()) {
        const msg::Choice choice = msg::ask_yes_no_cancel(
            this, u"有未保存的修改"_s,
            u"当前模板的修改尚未保存。\n\n选「是」保存后切换，选「否」放弃修改，选「取消」留在当前模板。"_s);
        if (choice == msg::Choice::Cancel || (choice == msg::Choice::Yes && !save_template(true))) {
            // A mouse press changes the current row first and selects the clicked row after
            // this returns, so the highlight is put back once more when the press is done.
            select_current();
            QTimer::singleShot(0, this, [this] { select_current(); });
            return;
        }
    }
    // Saving has rebuilt the list in the meantime, so the picked id is looked up again; if it has
    // gone, the editor stays on the template just saved.
    if (m_ids.contains(picked))
        load_template(picked);
}

// Reads the current template from the database and shows the reason itself when there is none, so
// callers just return. The row holds the stored values, not what is being typed.
std::optional<db::Row> ConsentTemplatePage::current_template() {
    if (!m_current) {
        msg::info(this, u"提示"_s, u"请先在左侧选择一个模板。"_s);
        return std::nullopt;
    }
    std::optional<db::Row> tpl = dao::get_consent_template(*m_current);
    if (!tpl)
        msg::warning(this, u"提示"_s, u"该模板已不存在，请重新选择。"_s);
    return tpl;
}

// Asks about unsaved edits before an action that will reload the editor, and returns whether the
// action may go on. Cancel and a failed save both return false; with nothing changed it returns
// true without asking.
bool ConsentTemplatePage::settle_changes() {
    if (!has_changes())
        return true;
    switch (msg::ask_yes_no_cancel(
        this, u"有未保存的修改"_s,
        u"当前模板的修改尚未保存。\n\n选「是」保存后切换，选「否」放弃修改，选「取消」留在当前模板。"_s)) {
    case msg::Choice::Yes:
        return save_template(true);
    case msg::Choice::No:
        // Dropped now, so the rebuild that follows reloads the stored template.
        if (m_current)
            load_template(*m_current);
        return true;
    case msg::Choice::Cancel:
        break;
    }
    return false;
}

// Checks the fields, writes them and rebuilds the page. Returns true only when the template was
// stored. With quiet just the success box is left out; reasons for not saving are still shown, so
// a caller that stops on false need not explain.
bool ConsentTemplatePage::save_template(bool quiet) {
    const std::optional<db::Row> tpl = current_template();
    if (!tpl)
        return false;
    const Values values = collected();
    if (values.name.isEmpty()) {
        msg::warning(this, u"无法保存"_s, u"模板名称不能为空。"_s);
        return false;
    }
    // Counts code points, because size() of a QString counts UTF-16 units and a rare character or
    // an emoji takes two of them: ten such characters have a size of 20 but count as 10 and are
    // refused.
    if (values.content.toUcs4().size() < MIN_BODY) {
        msg::warning(this, u"无法保存"_s, u"模板正文过短，请补充完整内容。"_s);
        return false;
    }
    const QString old_name = tpl->text(u"name"_s);
    // Counted under the old name before the update, because renaming a template also renames the
    // type on the forms already signed.
    const qint64 used = dao::consent_template_usage(old_name);
    QString new_name;
    try {
        new_name = dao::update_consent_template(*m_current, {.name = values.name,
                                                             .content = values.content,
                                                             .remark = values.remark,
                                                             .is_active = values.active});
    } catch (const dao::Refusal& refusal) {
        msg::warning(this, u"无法保存"_s, refusal.message());
        return false;
    }
    // Compares the name the update returned with the earlier one. The note about signed forms is
    // made only if the name changed and at least one form used it; the audit entry then shows both
    // names.
    const bool renamed = new_name != old_name;
    m_rename_note =
        renamed && used > 0 ? u"已同步更新 %1 份已签同意书的类型名称。"_s.arg(used) : QString();
    audit_stored_change(this, u"模板已保存"_s,
                        {.action = u"修改同意书模板"_s,
                         .module = MODULE,
                         .target = renamed ? u"%1 → %2"_s.arg(old_name, new_name) : old_name});
    // From here on has_changes() says no, so the rebuild below loads the stored template again.
    m_stored = values; // the editor now holds what is stored
    rebuild(true);
    if (!quiet) {
        QString text = u"模板已保存。下次签署同意书时即可在模板下拉框中选择使用。"_s;
        if (!m_rename_note.isEmpty())
            text += u"\n\n"_s + m_rename_note;
        msg::info(this, u"保存成功"_s, text);
    }
    m_rename_note.clear();
    return true;
}

// The permission and any unsaved edits are dealt with before the form opens, since a successful
// add replaces the editor's content. Cancelling the form adds nothing.
void ConsentTemplatePage::add_template() {
    if (!require(u"consent.manage"_s, u"新增同意书模板"_s))
        return;
    if (!settle_changes())
        return;
    using widgets::Field;
    using widgets::Kind;
    // The result of the form is read back by these keys, so a renamed key has to be changed below
    // as well.
    const QList<Field> fields = {
        {u"name"_s,
         u"模板名称"_s,
         Kind::Entry,
         {.required = true,
          .colspan = 2,
          .hint = u"签署界面下拉框中显示的名称，如「儿童激光治疗知情同意书」"_s}},
        {u"remark"_s,
         u"备注说明"_s,
         Kind::Entry,
         {.colspan = 2, .hint = u"选填，便于他人理解适用场景"_s}},
        {u"content"_s,
         u"模板正文"_s,
         Kind::Text,
         {.colspan = 2,
          .default_value = template_skeleton(),
          .hint = u"支持 {name} {gender} {age} {archive_no} {phone} {project} {date} {org} "
                  u"{doctor} 占位符"_s,
          .height = 8}},
    };
    widgets::FormDialog form(this, u"新增同意书模板"_s, fields, {.cols = 2, .width = 820});
    const std::optional<db::Row> result = form.run();
    if (!result)
        return;
    const QString name = result->text(u"name"_s);
    add_and_select({name, result->text(u"content"_s), result->text(u"remark"_s)}, u"无法新增"_s,
                   u"模板已新增"_s, u"新增同意书模板"_s, name);
}

// Copies what is stored, not what is in the editor: edits the user chooses to save are in the
// copy, and edits given up are not.
void ConsentTemplatePage::duplicate_template() {
    if (!current_template())
        return;
    if (!settle_changes())
        return;
    // Read a second time because settling the edits may have changed the name, body or remark
    // since the first check.
    const std::optional<db::Row> tpl = current_template(); // as saved just now
    if (!tpl)
        return;
    const QString old_name = tpl->text(u"name"_s);
    using widgets::Field;
    const QList<Field> fields = {
        {u"name"_s,
         u"新模板名称"_s,
         widgets::Kind::Entry,
         {.required = true, .colspan = 2, .default_value = old_name + u"（副本）"_s}},
    };
    widgets::FormDialog form(this, u"复制模板"_s, fields, {.cols = 2, .width = 560});
    const std::optional<db::Row> result = form.run();
    if (!result)
        return;
    const QString new_name = result->text(u"name"_s);
    add_and_select({new_name, tpl->text(u"content"_s), tpl->text(u"remark"_s)}, u"无法复制"_s,
                   u"模板已复制"_s, u"复制同意书模板"_s, u"%1 → %2"_s.arg(old_name, new_name));
}

// The common end of adding and copying. A refusal from the dao is shown under the caller's title
// and leaves the list and the editor alone; otherwise the new template becomes the current one.
void ConsentTemplatePage::add_and_select(const NewTemplate& tpl, const QString& refused_title,
                                         const QString& stored_title, const QString& action,
                                         const QString& target) {
    qint64 id = 0;
    try {
        id = dao::add_consent_template(tpl.name, tpl.content, tpl.remark);
    } catch (const dao::Refusal& refusal) {
        msg::warning(this, refused_title, refusal.message());
        return;
    }
    audit_stored_change(this, stored_title, {.action = action, .module = MODULE, .target = target});
    // Making the new id current lets rebuild() keep it selected, and dropping the stored values
    // makes the editor count as unchanged, so the new template is loaded over the old text.
    m_current = id;
    m_stored.reset();
    rebuild(true);
}

void ConsentTemplatePage::discard_changes() {
    if (!has_changes()) {
        msg::info(this, u"提示"_s, u"当前没有未保存的修改。"_s);
        return;
    }
    if (!msg::ask_yes_no(this, u"放弃修改"_s, u"确定放弃当前未保存的修改吗？"_s))
        return;
    // Dropping the stored values ends the unsaved state for both branches. If the template still
    // exists it is loaded again; if it has gone, the list is rebuilt and its first template taken.
    m_stored.reset();
    if (m_current && dao::get_consent_template(*m_current))
        load_template(*m_current);
    else
        rebuild(false);
}

// A template that signed forms refer to is not deleted; the user is told to stop it instead. For
// an unused one the dao can still refuse, and its reason is then shown.
void ConsentTemplatePage::delete_template() {
    const std::optional<db::Row> tpl = current_template();
    if (!tpl)
        return;
    const QString name = tpl->text(u"name"_s);
    // Forms are counted under the stored name, so a new name typed but not saved has no influence
    // here.
    const qint64 used = dao::consent_template_usage(name);
    if (used > 0) {
        msg::warning(this, u"无法删除"_s,
                     u"「%1」已被 %2 份同意书引用，删除会导致历史台账无法对应。\n\n"
                     u"若确实不希望继续使用，请把「状态」改为「停用」后保存。"_s.arg(
                         name, QString::number(used)));
        return;
    }
    if (!msg::ask_yes_no(this, u"确认删除"_s, u"确定删除模板「%1」吗？该操作不可撤销。"_s.arg(name),
                         true))
        return;
    try {
        dao::delete_consent_template(*m_current);
    } catch (const dao::Refusal& refusal) {
        msg::warning(this, u"无法删除"_s, refusal.message());
        return;
    }
    audit_stored_change(this, u"模板已删除"_s,
                        {.action = u"删除同意书模板"_s, .module = MODULE, .target = name});
    // With no current id and no stored values, rebuild() moves on to the first remaining template,
    // or empties the editor if none is left.
    m_current.reset();
    m_stored.reset();
    rebuild(false);
}

// Moves the current template by delta places, -1 for up and 1 for down.
void ConsentTemplatePage::move_template(int delta) {
    if (!current_template())
        return;
    // Where it cannot go, say so before asking about edits.
    const qsizetype at = m_ids.indexOf(*m_current);
    // With three templates, moving up from index 0 gives -1 and moving down from index 2 gives 3;
    // both lie outside the list, so the user is told that the end is reached.
    if (at < 0 || at + delta < 0 || at + delta >= m_ids.size()) {
        msg::info(this, u"提示"_s, u"已经在%1了。"_s.arg(delta < 0 ? u"最前"_s : u"最后"_s));
        return;
    }
    if (!settle_changes())
        return;
    // The dao can still find no room to move, as its order may differ from the list on screen by
    // now. The rebuild then brings the list up to date.
    if (!dao::move_consent_template(*m_current, delta)) {
        msg::info(this, u"提示"_s, u"已经在%1了。"_s.arg(delta < 0 ? u"最前"_s : u"最后"_s));
        rebuild(true);
        return;
    }
    rebuild(true);
}

// Compares by name, so a factory template that was renamed counts as missing. If all names are
// present it stops here, before asking about unsaved edits.
void ConsentTemplatePage::restore_templates() {
    const QStringList names = dao::list_consent_template_names(true);
    int missing = 0;
    for (const auto& factory : consent_defaults::DEFAULT_CONSENT_TEMPLATES())
        missing += names.contains(factory.name) ? 0 : 1;
    if (missing == 0) {
        msg::info(this, u"无需恢复"_s, u"出厂模板均已存在。"_s);
        return;
    }
    if (!settle_changes())
        return;
    // The message and the audit entry use the number the dao reports as added, not the count of
    // missing names made above.
    const int added = dao::restore_consent_templates();
    audit_stored_change(this, u"出厂模板已补回"_s,
                        {.action = u"恢复出厂同意书模板"_s,
                         .module = MODULE,
                         .target = u"补回 %1 个"_s.arg(added)});
    rebuild(true);
    msg::info(this, u"已恢复"_s, u"已补回 %1 个出厂模板。"_s.arg(added));
}

// Shows the text as it stands in the editor, so unsaved edits can be looked at before saving.
// Nothing is stored. Returns null when the body is empty, otherwise the window.
QWidget* ConsentTemplatePage::preview() {
    const Values values = collected();
    if (values.content.isEmpty()) {
        msg::info(this, u"提示"_s, u"模板正文为空，无法预览。"_s);
        return nullptr;
    }
    const QString text = dao::render_consent_content(
        values.content, sample_patient(),
        {.project = u"（示例项目）"_s, .op = session().operator_name()});
    // The window gets finished text, so later edits do not appear in a preview that is already
    // open.
    const auto [window, root] = new_tool_window(
        this, {.name = u"templatePreview"_s,
               .title = u"模板预览 - %1"_s.arg(values.name.isEmpty() ? u"未命名"_s : values.name),
               .size = {760, 760}});
    const TitleBand head =
        title_band(window, u"previewHead"_s, 48, u"模板预览（占位符已用示例患者替换）"_s, 11);
    head.row->addStretch(1);
    root->addWidget(head.band);
    auto* box = new QTextEdit(window);
    box->setObjectName(u"previewText"_s);
    box->setReadOnly(true);
    box->setAcceptRichText(false);
    box->setLineWrapMode(QTextEdit::WidgetWidth);
    box->setFont(theme::font(10));
    box->document()->setDocumentMargin(0);
    box->setStyleSheet(
        u"QTextEdit { background: %2; color: %1; border: 0; padding: 18px 24px; }"_s.arg(
            theme::hex(u"text"_s), theme::hex(u"card"_s)));
    // Set as plain text, so angle brackets in a template appear as typed and are not read as
    // markup.
    box->setPlainText(text);
    auto* wrap = new QVBoxLayout;
    wrap->setContentsMargins(10, 10, 10, 10);
    wrap->addWidget(box);
    root->addLayout(wrap, 1);
    window->show();
    return window;
}

// The box was filled from the same list in the same order, so its row number picks the key
// directly. The key goes in at the cursor and replaces any selected text.
void ConsentTemplatePage::insert_placeholder(int index) {
    const auto& placeholders = consent_defaults::PLACEHOLDERS();
    if (index < 0 || index >= placeholders.size())
        return;
    m_body->insertPlainText(placeholders.at(index).key);
    // Gives the cursor back to the body so that typing goes on after the placeholder; the box then
    // returns to its prompt, ready for the next choice.
    m_body->setFocus();
    m_placeholder->setCurrentIndex(-1);
    update_mark();
}

} // namespace ui
