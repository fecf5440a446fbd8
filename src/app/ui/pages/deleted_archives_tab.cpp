/*
 * Lists the deleted patient archives and lets the user restore one or remove it permanently. Both
 * actions follow the same path: check the permission, take the selected row, ask for confirmation,
 * call the dao function with the row's folder, then reload the table. The folder text is what
 * identifies an archive to the dao. The constructor only builds the widgets, so the table stays
 * empty until reload is called.
 */
#include "ui/pages/deleted_archives_tab.h"

#include "dao/deleted_patients.h"
#include "dao/refusal.h"
#include "ui/kit/base.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/layout.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;
using widgets::Column;

namespace {

// The keys name fields of the rows that reload passes to the table. Restoring and purging also
// read name, archive_no and folder from the selected row, so renaming one of these affects them
// too.
const QList<Column>& archive_columns() {
    static const QList<Column> columns = {
        {u"deleted_at"_s, u"删除时间"_s, 150, "center"},
        {u"archive_no"_s, u"档案编号"_s, 130, "center"},
        {u"name"_s, u"姓名"_s, 100, "w"},
        {u"deleted_by"_s, u"删除人"_s, 100, "center"},
        {u"rows"_s, u"记录行数"_s, 80, "e"},
        {u"files"_s, u"文件数"_s, 70, "e"},
        {u"folder"_s, u"存放文件夹"_s, 260, "w"},
    };
    return columns;
}

} // namespace

DeletedArchivesTab::DeletedArchivesTab(QWidget* parent)
    : QWidget(parent) {
    setObjectName(u"deletedTab"_s);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(10, 10, 10, 10);
    col->setSpacing(8);
    const ToolBar bar =
        tool_bar(this,
                 {{u"reloadDeletedButton"_s,
                   u"刷新"_s,
                   theme::BTN_PLAIN,
                   [this] { reload(); },
                   {},
                   u"刷新"_s},
                  {u"restoreDeletedButton"_s,
                   u"恢复档案"_s,
                   theme::BTN_PRIMARY,
                   [this] { restore_selected(); },
                   {},
                   u"恢复档案"_s},
                  {u"purgeDeletedButton"_s,
                   u"彻底删除"_s,
                   theme::BTN_DANGER,
                   [this] { purge_selected(); },
                   {},
                   u"彻底删除"_s}},
                 {.tip = u"删除的患者档案连同影像与签名文件保存在 data/deleted 中，可恢复原样"_s,
                  .note_name = u"deletedCount"_s});
    m_note = bar.note;
    col->addLayout(bar.row);
    widgets::TableOptions options;
    options.height = 14;
    const ListCard list = list_card(this, u"deletedCard"_s, u"deletedTable"_s, archive_columns(),
                                    options, QMargins(10, 4, 10, 10), u"已删除档案"_s);
    m_table = list.table;
    col->addWidget(list.card, 1);
}

DeletedArchivesTab::~DeletedArchivesTab() = default;

// Reads the whole list again and sets table and count from the same result, so the two agree.
void DeletedArchivesTab::reload() {
    const db::Rows rows = dao::list_deleted_patients();
    m_table->set_data(rows);
    if (m_note)
        m_note->setText(u"共 %1 份已删除档案"_s.arg(rows.size()));
}

void DeletedArchivesTab::restore_selected() {
    // Checked before the selection, so a user without the permission gets no further than this,
    // whatever is selected.
    if (!require_permission(this, u"user.manage"_s, u"恢复已删除档案"_s))
        return;
    const auto row = m_table->selected_row();
    if (!row) {
        msg::info(this, u"提示"_s, u"请先选择一份已删除档案"_s);
        return;
    }
    if (!msg::ask_yes_no(
            this, u"恢复档案"_s,
            u"确定恢复患者「%1」（%2）的档案吗？\n其记录与文件将回到删除前的样子。"_s.arg(
                row->text(u"name"_s), row->text(u"archive_no"_s))))
        return;
    try {
        // Only a Refusal is handled here; any other exception leaves this method, and neither the
        // reload nor the success message runs.
        dao::restore_deleted_patient(row->text(u"folder"_s));
    } catch (const dao::Refusal& refusal) {
        msg::warning(this, u"无法恢复"_s, refusal.message());
        // A refusal can mean that the list is out of date, so it is read again before the user
        // makes another choice.
        reload();
        return;
    }
    reload();
    msg::info(this, u"已恢复"_s, u"患者「%1」的档案已恢复。"_s.arg(row->text(u"name"_s)));
}

void DeletedArchivesTab::purge_selected() {
    if (!require_permission(this, u"user.manage"_s, u"彻底删除已删除档案"_s))
        return;
    const auto row = m_table->selected_row();
    if (!row) {
        msg::info(this, u"提示"_s, u"请先选择一份已删除档案"_s);
        return;
    }
    // Built once so that both questions and the final message name the same patient. Filling both
    // places in one arg call keeps a name that itself contains "%2" from being substituted again.
    const QString who = u"「%1」（%2）"_s.arg(row->text(u"name"_s), row->text(u"archive_no"_s));
    if (!msg::ask_yes_no(
            this, u"危险操作"_s,
            u"确定彻底删除患者%1的已删除档案吗？\n其全部记录与文件将被永久删除。"_s.arg(who), true))
        return;
    // Declining either question ends the method before anything is deleted.
    if (!msg::ask_yes_no(this, u"再次确认"_s,
                         u"彻底删除后无法恢复。\n仍要永久删除患者%1的档案吗？"_s.arg(who), true))
        return;
    try {
        dao::purge_deleted_patient(row->text(u"folder"_s));
    } catch (const dao::Refusal& refusal) {
        msg::warning(this, u"无法删除"_s, refusal.message());
        reload();
        return;
    }
    // Reloaded before the message, so the purged archive has already left the table while the
    // message is open.
    reload();
    msg::info(this, u"已删除"_s, u"已彻底删除患者%1的档案。"_s.arg(who));
}

} // namespace ui
