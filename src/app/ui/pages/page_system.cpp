/*
 * Builds the administrator's page as a tab widget and runs its commands on accounts, the audit
 * trail, data facts, backups and deleted archives. build() creates the tables, filter fields and
 * labels and keeps pointers to those that reload_users(), query_audit() and reload_info() fill
 * later, so it has to run before refresh() or any command. Account commands share one path:
 * selected_account() reads the selected row again by id, a dialog or check follows, the dao call
 * reports how many rows it touched, and the list is reloaded. Backup and restore commands ask for
 * a permission of their own before they start.
 */
#include "ui/pages/page_system.h"

#include "auth.h"
#include "config.h"
#include "dao/audit.h"
#include "dao/followups.h"
#include "dao/users.h"
#include "export/export.h"
#include "format.h"
#include "settings.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/filter_card.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/kit/widgets/layout.h"
#include "ui/kit/window_kit.h"
#include "ui/pages/deleted_archives_tab.h"
#include "ui/pages/verify_tab.h"
#include "ui/windows/full_backup_dialog.h"
#include "ui/windows/org_dialog.h"
#include "ui/windows/restore_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;
using widgets::Column;
using widgets::Field;
using widgets::Kind;

namespace {

// The module filter's entry for no restriction. build_audit_tab() adds it first and query_audit()
// turns it into an empty module, so both have to use this same constant.
const QString ALL = u"全部"_s;
// Serves in two roles: edit_user() compares it with a role key, while toggle_active() and
// delete_user() compare it with a login name.
const QString ADMIN = u"admin"_s;

// Lists the labels in the order of config::ROLES for the role combos. The dialogs hand a label
// back, and role_key_of() turns it into the key that is stored.
QStringList role_labels() {
    QStringList labels;
    for (const auto& [key, label] : config::ROLES)
        labels.append(label);
    return labels;
}

// The label of a role key; the key itself when it has none, empty for no role.
QString role_text(const QVariant& role) {
    const QString key = role.toString();
    return key.isEmpty() ? QString() : config::role_label(key);
}

// Built once and shared, since the list never changes. The role and status columns carry a
// function that turns the stored value into text for display. A status of exactly 1 reads 正常; 0, a
// null or another number reads 已停用.
const QList<Column>& user_columns() {
    static const QList<Column> columns = {
        {u"username"_s, u"登录账号"_s, 120, "w"},
        {u"real_name"_s, u"姓名"_s, 110, "w"},
        {u"role"_s, u"角色"_s, 120, "center", role_text},
        {u"phone"_s, u"联系电话"_s, 130, "center"},
        {u"is_active"_s, u"状态"_s, 80, "center",
         [](const QVariant& v) { return v.toLongLong() == 1 ? u"正常"_s : u"已停用"_s; }},
        {u"last_login"_s, u"最近登录"_s, 160, "center"},
        {u"created_at"_s, u"创建时间"_s, 160, "center"},
    };
    return columns;
}

// Used by the table and by export_audit(), so a column added here reaches the workbook too and
// needs a width there. The role column has no display function, because query_audit() has already
// put the label into the rows themselves.
const QList<Column>& audit_columns() {
    static const QList<Column> columns = {
        {u"created_at"_s, u"时间"_s, 150, "center"}, {u"real_name"_s, u"操作人"_s, 90, "center"},
        {u"username"_s, u"账号"_s, 90, "center"},    {u"role"_s, u"角色"_s, 96, "center"},
        {u"module"_s, u"模块"_s, 100, "center"},     {u"action"_s, u"操作"_s, 100, "center"},
        {u"target"_s, u"对象"_s, 140, "w"},          {u"detail"_s, u"详情"_s, 260, "w"},
    };
    return columns;
}

// Total bytes of the files below `dir`; unreadable files are skipped.
qint64 folder_bytes(const QString& dir) {
    qint64 total = 0;
    // Hidden files count towards the total. Symbolic links are left out, so a linked file is not
    // added to the size of this folder.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        if (fi.isReadable())
            total += fi.size();
    }
    return total;
}

QString or_dash(const QString& text) {
    return text.isEmpty() ? u"—"_s : text;
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

} // namespace

// The reverse of role_labels(): walks ROLES and returns the key of the first role whose text
// equals the label. Labels therefore have to be unique, or a later role with the same label could
// not be chosen. With fallback "reception", a label that matches no role gives "reception".
QString role_key_of(const QString& label, const QString& fallback) {
    for (const auto& [key, text] : config::ROLES) {
        if (text == label)
            return key;
    }
    return fallback;
}

// The page is declared with USER_MANAGE, whereas backup(), full_backup(), full_backup_settings()
// and open_restore() each require SETTINGS_MANAGE as well.
PageMeta SystemPage::meta() {
    return {u"系统设置"_s, u"账号权限分级、操作全程留痕、机构信息与数据备份"_s,
            Permission::USER_MANAGE};
}

// Nothing is released by hand: the tabs belong to the page's widget tree, and Qt deletes them with
// it.
SystemPage::~SystemPage() = default;

void SystemPage::build() {
    auto* col = page_column(this, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(u"systemTabs"_s);
    m_tabs->addTab(build_users_tab(), u"用户与权限"_s);
    m_tabs->addTab(build_audit_tab(), u"操作留痕"_s);
    m_tabs->addTab(build_info_tab(), u"数据与系统信息"_s);
    m_tabs->addTab(new VerifyTab(this), u"数据核验"_s);
    // Kept in a member because refresh() reloads this tab. The verification tab above is not kept,
    // and refresh() leaves it alone.
    m_deleted = new DeletedArchivesTab(this);
    m_tabs->addTab(m_deleted, u"已删除档案"_s);
    col->addWidget(m_tabs, 1);
}

// Each part is reloaded under its own guard, so a failure in the accounts, for example, does not
// keep the audit trail, the data facts or the deleted archives from being read. Putting all four
// into one call would lose that.
void SystemPage::refresh() {
    swallow("each list keeps what it showed; the user can query again", [this] { reload_users(); });
    swallow("each list keeps what it showed; the user can query again", [this] { query_audit(); });
    swallow("each list keeps what it showed; the user can query again", [this] { reload_info(); });
    swallow("each list keeps what it showed; the user can query again",
            [this] { m_deleted->reload(); });
}

// ---- accounts ----

QWidget* SystemPage::build_users_tab() {
    auto* tab = new QWidget(this);
    tab->setObjectName(u"usersTab"_s);
    auto* col = new QVBoxLayout(tab);
    col->setContentsMargins(10, 10, 10, 10);
    col->setSpacing(8);
    // Makes a tool entry from a member function. The inner lambda copies the page pointer and the
    // member pointer, so the entry stays usable after this helper and the local list are gone.
    const auto button = [this](const QString& name, const QString& text, const QString& style,
                               void (SystemPage::*action)(), const QString& title) {
        return Tool{name, text, style, [this, action] { (this->*action)(); }, {}, title};
    };
    const QList<Tool> tools = {
        button(u"addUserButton"_s, u"＋ 新增账号"_s, theme::BTN_PRIMARY, &SystemPage::add_user,
               u"新增账号"_s),
        button(u"editUserButton"_s, u"编辑"_s, theme::BTN_PLAIN, &SystemPage::edit_user,
               u"编辑账号"_s),
        button(u"resetPasswordButton"_s, u"重置密码"_s, theme::BTN_PLAIN,
               &SystemPage::reset_password, u"重置密码"_s),
        button(u"toggleUserButton"_s, u"启用 / 停用"_s, theme::BTN_PLAIN,
               &SystemPage::toggle_active, u"启停账号"_s),
        button(u"deleteUserButton"_s, u"删除账号"_s, theme::BTN_DANGER, &SystemPage::delete_user,
               u"删除账号"_s),
    };
    col->addLayout(tool_bar(tab, tools, {.spacing = 6}).row);

    // The explanation heads the card as its title, wrapping at the card's width (a long title
    // in the card's own head row keeps the width of its first line).
    auto* card = new Card(tab);
    card->setObjectName(u"usersCard"_s);
    auto* title = theme::plain_label(
        card,
        u"权限说明：管理员拥有全部权限；医生可建档、记录治疗、管理随访、同意书与数据字典；护士可记"
        "录治疗与执行随访；前台可建档与上传影像；只读访客仅可查阅。"_s,
        u"text"_s, 11, true);
    title->setObjectName(u"cardTitle"_s);
    title->setWordWrap(true);
    title->setContentsMargins(14, 11, 14, 2);
    card->body()->addWidget(title);
    widgets::TableOptions options;
    options.height = 14;
    // A double click does not pass through the button, so it gets its own guard with the same
    // title as the edit button. The row handed in is ignored: edit_user() works on the table's
    // selection and reads that account again.
    options.on_double = [this](const db::Row&) {
        guarded(this, u"编辑账号"_s, [this] { edit_user(); });
    };
    m_users = new widgets::DataTable(card, user_columns(), options);
    m_users->setObjectName(u"userTable"_s);
    m_users->set_name(u"账号列表"_s);
    auto* holder = new QHBoxLayout;
    holder->setContentsMargins(10, 4, 10, 10);
    holder->addWidget(m_users);
    card->body()->addLayout(holder, 1);
    col->addWidget(card, 1);
    return tab;
}

void SystemPage::reload_users() {
    m_users->set_data(dao::list_users());
}

// The two defaults differ on purpose: if both ids were missing, -1 would be compared with -2 and
// the account would not pass for the user's own. With nobody signed in the answer is false.
bool SystemPage::is_self(const db::Row& account) const {
    const std::optional<db::Row>& me = session().user();
    return me && me->integer(u"id"_s, -1) == account.integer(u"id"_s, -2);
}

// The common ending for a command whose account has gone, whether selected_account() found nothing
// or an update, password reset, status change or deletion touched no row. Reloading removes the
// stale row, so the same command cannot be tried on it again.
void SystemPage::report_vanished(const QString& username) {
    msg::warning(this, u"提示"_s,
                 u"账号「%1」已不存在（可能已在其他窗口删除），列表已刷新。"_s.arg(username));
    reload_users();
}

// First step of every command on an existing account. The row in the table may be older than the
// database, so just its id is used for the lookup, and the checks that follow work on the values
// as they are now. The row's username is needed only for the message when the lookup finds
// nothing.
std::optional<db::Row> SystemPage::selected_account() {
    const std::optional<db::Row> row = m_users->selected_row();
    if (!row) {
        msg::info(this, u"提示"_s, u"请先选择一个账号"_s);
        return std::nullopt;
    }
    std::optional<db::Row> account = dao::get_user(row->integer(u"id"_s));
    // Deleted meanwhile in another window: nothing is done to a row that is gone.
    if (!account)
        report_vanished(row->text(u"username"_s));
    return account;
}

void SystemPage::add_user() {
    widgets::FormDialog form(
        window(), u"新增账号"_s,
        {
            {u"username"_s, u"登录账号"_s, Kind::Entry, {.required = true}},
            {u"real_name"_s, u"姓名"_s, Kind::Entry, {.required = true}},
            {u"password"_s, u"初始密码"_s, Kind::Pass, {.required = true}},
            {u"role"_s, u"角色"_s, Kind::Combo, {.values = role_labels(), .autofirst = true}},
            {u"phone"_s, u"联系电话"_s, Kind::Entry},
        },
        {.cols = 2, .width = 680});
    const std::optional<db::Row> values = form.run();
    if (!values)
        return;
    // The name is checked after the dialog has returned. If it is taken, the command ends here
    // without creating anything, and the user has to open the form again.
    const QString username = values->text(u"username"_s);
    if (dao::user_exists(username)) {
        msg::warning(this, u"账号已存在"_s, u"登录账号 %1 已存在"_s.arg(username));
        return;
    }
    // The combo gives a label, but the key is what is stored. Should the label match no role, the
    // account becomes "reception" and not something with wider rights such as "admin".
    const QString role = role_key_of(values->text(u"role"_s), u"reception"_s);
    dao::create_user({username, values->text(u"real_name"_s), values->text(u"password"_s), role,
                      values->text(u"phone"_s)});
    reload_users();
}

// Changes name, role and phone; the login name is shown but cannot be edited. The form is filled
// from the account just read again, not from the table row. Cancelling it leaves everything as it
// was.
void SystemPage::edit_user() {
    const std::optional<db::Row> account = selected_account();
    if (!account)
        return;
    const qint64 id = account->integer(u"id"_s);
    const QString old_role = account->text(u"role"_s);
    widgets::FormDialog form(
        window(), u"编辑账号"_s,
        {
            {u"username"_s, u"登录账号"_s, Kind::Readonly},
            {u"real_name"_s, u"姓名"_s, Kind::Entry, {.required = true}},
            {u"role"_s, u"角色"_s, Kind::Combo, {.values = role_labels()}},
            {u"phone"_s, u"联系电话"_s, Kind::Entry},
        },
        {.data = widgets::record({{u"username"_s, account->text(u"username"_s)},
                                  {u"real_name"_s, account->text(u"real_name"_s)},
                                  {u"role"_s, config::role_label(old_role)},
                                  {u"phone"_s, account->text(u"phone"_s)}}),
         .cols = 2,
         .width = 680});
    const std::optional<db::Row> values = form.run();
    if (!values)
        return;
    // Falls back to the role the account already had. A stored key that is not in ROLES is shown
    // as itself, matches no label and so survives the edit unchanged.
    const QString role = role_key_of(values->text(u"role"_s), old_role);
    const bool self = is_self(*account);
    // Keeps the signed-in administrator from giving up the admin role and with it the access to
    // this page. The test comes before the update, so a refused role change also leaves a new name
    // or phone unsaved.
    if (self && role != ADMIN) {
        msg::warning(this, u"不允许"_s, u"不能修改当前登录账号的自身角色。"_s);
        return;
    }
    // Zero touched rows means the account was deleted while the dialog was open; the check in
    // selected_account() ran before that and cannot have noticed it.
    if (dao::update_user(id, {.real_name = values->text(u"real_name"_s),
                              .role = role,
                              .phone = values->text(u"phone"_s)}) == 0) {
        report_vanished(account->text(u"username"_s));
        return;
    }
    // Has to follow the update, because the session user is loaded from the stored account and
    // would otherwise still have the old name.
    if (self) {
        // The header greeting and every record written from now on carry the new name.
        auth::session().set_user(auth::load_user(id));
        show_user();
    }
    reload_users();
}

// Asks for the new password twice and compares the entries before anything is written, so a
// mismatch leaves the old password in force. After a success the list is not reloaded, since none
// of its columns depends on the password.
void SystemPage::reset_password() {
    const std::optional<db::Row> account = selected_account();
    if (!account)
        return;
    widgets::FormDialog form(window(), u"重置密码"_s,
                             {
                                 {u"pwd"_s, u"新密码"_s, Kind::Pass, {.required = true}},
                                 {u"pwd2"_s, u"确认新密码"_s, Kind::Pass, {.required = true}},
                             },
                             {.cols = 1, .width = 480, .height = 320});
    const std::optional<db::Row> values = form.run();
    if (!values)
        return;
    if (values->text(u"pwd"_s) != values->text(u"pwd2"_s)) {
        msg::warning(this, u"不一致"_s, u"两次输入的密码不一致。"_s);
        return;
    }
    const QString username = account->text(u"username"_s);
    if (dao::reset_password(account->integer(u"id"_s), values->text(u"pwd"_s)) == 0) {
        report_vanished(username);
        return;
    }
    msg::info(this, u"已重置"_s, u"账号 %1 的密码已重置。"_s.arg(username));
}

// Flips the active state of the selected account. The user's own account and the one named "admin"
// are refused first, so neither the person at the desk nor the built-in administrator can be
// locked out from here.
void SystemPage::toggle_active() {
    const std::optional<db::Row> account = selected_account();
    if (!account)
        return;
    if (is_self(*account)) {
        msg::warning(this, u"不允许"_s, u"不能停用当前登录账号。"_s);
        return;
    }
    const QString username = account->text(u"username"_s);
    if (username == ADMIN) {
        msg::warning(this, u"不允许"_s, u"内置管理员账号不可停用。"_s);
        return;
    }
    // The new state is the opposite of the stored one: 0 gives enable = true, 1 gives false. An
    // account without a value counts as active and is therefore switched off.
    const bool enable = account->integer(u"is_active"_s, 1) == 0;
    if (dao::set_user_active(account->integer(u"id"_s), enable) == 0) {
        report_vanished(username);
        return;
    }
    reload_users();
}

// Refuses the user's own account and the built-in "admin" before asking, so the question appears
// just for accounts that may be deleted. The account can still vanish while the question is open,
// which the zero result below catches.
void SystemPage::delete_user() {
    const std::optional<db::Row> account = selected_account();
    if (!account)
        return;
    const QString username = account->text(u"username"_s);
    if (is_self(*account) || username == ADMIN) {
        msg::warning(this, u"不允许"_s, u"内置管理员与当前登录账号不可删除。"_s);
        return;
    }
    if (!msg::ask_yes_no(
            this, u"删除账号"_s,
            u"确定删除账号「%1（%2）」吗？"_s.arg(account->text(u"real_name"_s), username), true))
        return;
    if (dao::delete_user(account->integer(u"id"_s)) == 0) {
        report_vanished(username);
        return;
    }
    reload_users();
}

// ---- audit trail ----

QWidget* SystemPage::build_audit_tab() {
    auto* tab = new QWidget(this);
    tab->setObjectName(u"auditTab"_s);
    auto* col = new QVBoxLayout(tab);
    col->setContentsMargins(10, 10, 10, 10);
    col->setSpacing(10);

    const FilterCard::Options card = {.fill = true,
                                      .return_runs_query = false,
                                      .error_title = u"查询失败"_s,
                                      .column_gap = 6,
                                      .label_gap = 3,
                                      .button_gap = 6};
    auto* filter = new FilterCard(
        tab, [this] { query_audit(); }, card);
    filter->setObjectName(u"auditFilterCard"_s);
    m_keyword = filter->add_line(u"keywordFilter"_s, u"关键词"_s, {.chars = 16});
    m_module = filter->add_combo(u"moduleFilter"_s, u"模块"_s);
    // Has to stay the first entry, because reset_audit() returns to index 0 to lift the module
    // filter.
    m_module->addItem(ALL);
    // The modules of the trail as it stands when the page is built; later ones show when the
    // page is opened again.
    m_module->addItems(dao::audit_modules());
    m_from = filter->add_line(u"dateFromFilter"_s, u"起始日期"_s);
    m_from->setPlaceholderText(u"YYYY-MM-DD"_s);
    m_to = filter->add_line(u"dateToFilter"_s, u"结束日期"_s);
    m_to->setPlaceholderText(u"YYYY-MM-DD"_s);
    filter->add_button(u"auditQueryButton"_s, u"查询"_s, theme::BTN_PRIMARY,
                       [this] { query_audit(); });
    filter->add_button(u"auditResetButton"_s, u"重置"_s, theme::BTN_PLAIN,
                       [this] { reset_audit(); });
    // The export reports its own failure ("导出失败").
    filter->add_button(u"auditExportButton"_s, u"📄 导出"_s, theme::BTN_PLAIN,
                       [this] { export_audit(); });
    col->addWidget(filter);

    auto* list = new Card(tab);
    list->setObjectName(u"auditListCard"_s);
    widgets::TableOptions options;
    options.height = 16;
    m_audit = new widgets::DataTable(list, audit_columns(), options);
    m_audit->setObjectName(u"auditTable"_s);
    m_audit->set_name(u"操作日志"_s);
    auto* holder = new QVBoxLayout;
    holder->setContentsMargins(10, 10, 10, 6);
    holder->setSpacing(4);
    holder->addWidget(m_audit, 1);
    m_audit_count = theme::plain_label(list, {}, u"text_muted"_s, 8);
    m_audit_count->setObjectName(u"auditCount"_s);
    holder->addWidget(m_audit_count);
    list->body()->addLayout(holder, 1);
    col->addWidget(list, 1);
    return tab;
}

// Reads the filter fields, checks the dates, then fills the list and the count line. It serves the
// query button, the reset and refresh() alike, so a refresh keeps whatever filter is entered.
void SystemPage::query_audit() {
    const dao::AuditFilter filter{
        .keyword = m_keyword->text().trimmed(),
        .module = m_module->currentText() == ALL ? QString() : m_module->currentText(),
        .date_from = m_from->text().trimmed(),
        .date_to = m_to->text().trimmed(),
        .limit = AUDIT_LIMIT,
    };
    // An empty date is allowed and leaves that end of the period open. The first entry that cannot
    // be parsed stops the method before the database is asked, so the list and the count still
    // belong together and show the previous result.
    for (const auto& [text, name] :
         {std::pair{filter.date_from, u"起始日期"_s}, std::pair{filter.date_to, u"结束日期"_s}}) {
        if (!text.isEmpty() && !dao::parse_date(text)) {
            msg::warning(this, u"日期格式错误"_s,
                         u"%1请按 YYYY-MM-DD 填写，例如 2026-03-15。"_s.arg(name));
            return;
        }
    }
    db::Rows rows = dao::audit_trail(filter);
    // Shown (and exported) as the role's label; a key without one stays as stored.
    for (db::Row& row : rows)
        row.set(u"role"_s, role_text(row.value(u"role"_s)));
    m_audit->set_data(std::move(rows));
    // Counted with the same filter but separately from the list, which is cut at AUDIT_LIMIT. With
    // 1250 matches the list holds 800 rows and the line names both numbers; with 300 matches the
    // two are equal and just the total is shown. The table has to be filled first, as its row
    // count is compared here.
    const qint64 total = dao::count_audit(filter);
    m_audit_count->setText(total > m_audit->row_count()
                               ? u"共 %1 条记录，列表显示最新 %2 条"_s.arg(
                                     QString::number(total), QString::number(m_audit->row_count()))
                               : u"共 %1 条记录"_s.arg(QString::number(total)));
}

// Clears all four filter fields before the single query at the end, so the list is read once and
// not after each change.
void SystemPage::reset_audit() {
    m_keyword->clear();
    m_from->clear();
    m_to->clear();
    m_module->setCurrentIndex(0);
    query_audit();
}

// Exports what the table holds at that moment, not what the filter fields say: a filter typed in
// but not yet queried has no effect. Keys and headings are gathered in one pass, so each heading
// stays above its own values.
QString SystemPage::export_audit() {
    QStringList keys;
    QStringList headers;
    for (const Column& column : audit_columns()) {
        keys.append(column.key);
        headers.append(column.heading);
    }
    return run_export(this, [&] {
        // The widths follow the order of audit_columns(), one for each of its eight columns; a
        // column added or moved there needs the same change here.
        return exporter::export_xlsx(exporter::export_filename(u"操作留痕"_s, u"xlsx"_s), headers,
                                     exporter::pick(m_audit->current_rows(), keys),
                                     {.sheet_name = u"操作留痕"_s,
                                      .widths = {18, 10, 10, 11, 11, 11, 17, 32},
                                      .title = u"系统操作留痕记录"_s});
    });
}

// ---- data facts ----

QWidget* SystemPage::build_info_tab() {
    auto* tab = new QWidget(this);
    tab->setObjectName(u"infoTab"_s);
    auto* col = new QVBoxLayout(tab);
    col->setContentsMargins(10, 10, 10, 10);
    col->setSpacing(0);

    auto* card = new Card(tab, u"系统信息"_s);
    card->setObjectName(u"infoCard"_s);
    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(16, 14, 16, 14);
    rows->setSpacing(3);
    const QFont f = theme::font(9);
    // Each label is both the text on screen and the key under which its value label is kept in
    // m_info. reload_info() looks the values up by the same strings, so a label reworded here has
    // to be reworded there, or its row stays empty.
    for (const QString& label : {u"系统名称"_s, u"机构名称"_s, u"英文名 / 副标题"_s, u"联系电话"_s,
                                 u"机构地址"_s, u"报表落款"_s, u"数据库文件"_s, u"数据库大小"_s,
                                 u"影像存储目录"_s, u"影像文件数 / 占用"_s, u"报表导出目录"_s,
                                 u"患者总数"_s, u"治疗记录总数"_s, u"操作留痕条数"_s}) {
        auto* line = new QHBoxLayout;
        line->setSpacing(0);
        auto* key = theme::plain_label(card, u"%1："_s.arg(label), u"text_muted"_s, f);
        // The fixed width makes all values start at the same position, whatever the length of the
        // label. The top alignment keeps a label beside the first line of a value that wraps.
        key->setFixedWidth(theme::chars_wide(16, f));
        key->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        line->addWidget(key, 0, Qt::AlignLeft | Qt::AlignTop);
        auto* value = theme::plain_label(card, {}, u"text"_s, f);
        value->setWordWrap(true);
        value->setMaximumWidth(820);
        // Lets the user select and copy a value, which helps with the long folder and database
        // paths.
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(value, 1);
        line->addStretch(0);
        m_info.insert(label, value);
        rows->addLayout(line);
    }
    card->body()->addLayout(rows);
    col->addWidget(card);
    col->addSpacing(14);

    // Takes the path function and not its result, so the folder is looked up at the click and not
    // when the page is built.
    const auto folder = [](const QString& name, const QString& text, const QString& (*dir)()) {
        return Tool{name, text, theme::BTN_PLAIN, [dir] {
                        swallow("a folder that cannot be opened is no reason to interrupt the user",
                                [dir] { desktop::open_path(dir()); });
                    }};
    };
    const QList<Tool> tools = {
        {u"editOrgButton"_s,
         u"修改机构信息"_s,
         theme::BTN_ACCENT,
         [this] { edit_org(); },
         {},
         u"机构信息"_s},
        {u"backupButton"_s,
         u"立即备份数据库"_s,
         theme::BTN_PRIMARY,
         [this] { backup(); },
         {},
         u"备份失败"_s},
        {u"restoreDataButton"_s,
         u"从备份恢复数据库"_s,
         theme::BTN_PLAIN,
         [this] { open_restore(); },
         {},
         u"恢复失败"_s},
        {u"fullBackupButton"_s,
         u"完整备份"_s,
         theme::BTN_PRIMARY,
         [this] { full_backup(); },
         {},
         u"备份失败"_s},
        {u"fullBackupSettingsButton"_s,
         u"完整备份设置"_s,
         theme::BTN_PLAIN,
         [this] { full_backup_settings(); },
         {},
         u"完整备份设置"_s},
        folder(u"openDataDirButton"_s, u"打开数据目录"_s, &config::DATA_DIR),
        folder(u"openMediaDirButton"_s, u"打开影像目录"_s, &config::MEDIA_DIR),
        folder(u"openExportDirButton"_s, u"打开导出目录"_s, &config::EXPORT_DIR),
    };
    col->addLayout(tool_bar(tab, tools, {.spacing = 6}).row);
    col->addSpacing(8);
    m_backup_state = backup_state_label(tab, 9);
    col->addWidget(m_backup_state);
    col->addSpacing(10);

    m_note = warning_note(
        tab, u"说明：本系统所有数据（档案、影像、签名、报表）均保存在本机 data 目录内，不上传云端。"
             "建议定期备份整个 data 目录，或将备份文件复制至移动硬盘 / 院内服务器。如需回退，可在"
             "「从备份恢复数据库」中选择备份文件，系统会在覆盖前自动把当前数据另存一份。"_s);
    col->addWidget(m_note);
    col->addStretch(1);
    return tab;
}

void SystemPage::reload_info() {
    // A label without a row in m_info is passed over silently, so a misspelt one shows up as an
    // empty row and not as an error.
    const auto set = [this](const QString& label, const QString& value) {
        if (QLabel* l = m_info.value(label))
            l->setText(value);
    };
    set(u"系统名称"_s, u"%1  v%2"_s.arg(config::APP_NAME, config::APP_VERSION));
    set(u"机构名称"_s, settings::org_name());
    set(u"英文名 / 副标题"_s, or_dash(settings::org_subtitle()));
    set(u"联系电话"_s, or_dash(settings::org_phone()));
    set(u"机构地址"_s, or_dash(settings::org_address()));
    set(u"报表落款"_s, settings::report_sign());
    set(u"数据库文件"_s, native(config::DB_PATH()));
    const QFileInfo db_file(config::DB_PATH());
    // A database file that does not exist shows as 0.0 KB. A file of 1536 bytes gives 1536 / 1024
    // = 1.5 KB.
    const double db_kb = db_file.exists() ? static_cast<double>(db_file.size()) / 1024.0 : 0.0;
    set(u"数据库大小"_s, u"%1 KB"_s.arg(format::fixed(db_kb, 1)));
    set(u"影像存储目录"_s, native(config::MEDIA_DIR()));
    // Adds up the file sizes by walking the whole image folder on every reload, so the time this
    // takes grows with the number of files. 5242880 bytes give 5.00 MB. The number shown beside it
    // comes from the media table, so the two can differ when files and records do not match.
    const double media_mb =
        static_cast<double>(folder_bytes(config::MEDIA_DIR())) / 1024.0 / 1024.0;
    set(u"影像文件数 / 占用"_s, u"%1 个 / %2 MB"_s.arg(QString::number(dao::count_rows(u"media"_s)),
                                                       format::fixed(media_mb, 2)));
    set(u"报表导出目录"_s, native(config::EXPORT_DIR()));
    set(u"患者总数"_s, u"%1 人"_s.arg(dao::count_rows(u"patients"_s)));
    set(u"治疗记录总数"_s, u"%1 条"_s.arg(dao::count_rows(u"treatments"_s)));
    // A COUNT query: the figure is right however long the trail grows.
    set(u"操作留痕条数"_s, u"%1 条"_s.arg(dao::count_audit()));
    if (m_backup_state)
        show_backup_state(m_backup_state);
}

void SystemPage::edit_org() {
    // The page may be closed before the callback runs. The guarded pointer then turns null and the
    // facts are skipped, while the brand call, fetched beforehand and stored in the callback,
    // still updates the shell. It comes last and outside the guard, so a failed reload does not
    // hold it back.
    QPointer<SystemPage> self(this);
    open_org_dialog(window(), [self, brand = shell_call(&Shell::apply_brand)] {
        if (self)
            swallow("the facts show the old identity until the next refresh",
                    [&] { self->reload_info(); });
        brand();
    });
}

void SystemPage::backup() {
    if (!require(Permission::SETTINGS_MANAGE, u"备份数据"_s))
        return;
    // An empty result means no backup was made, and the facts stay as they are. Otherwise they are
    // read again, which also brings the backup state line up to date.
    if (!backup_now(this).isEmpty())
        swallow("the facts show the old size until the next refresh", [this] { reload_info(); });
}

void SystemPage::full_backup() {
    if (!require(Permission::SETTINGS_MANAGE, u"备份数据"_s))
        return;
    full_backup_now(this); // every state line on screen follows the backup
}

void SystemPage::full_backup_settings() {
    // A saved choice shows in every state line on screen.
    if (require(Permission::SETTINGS_MANAGE, u"备份设置"_s))
        edit_backup_settings(this);
}

// Once the permission is granted, the dialog takes over. It receives the shell's reload call,
// because restored data concerns the whole program and not just the lists on this page.
void SystemPage::open_restore() {
    if (!require(Permission::SETTINGS_MANAGE, u"恢复数据"_s))
        return;
    open_restore_dialog(window(), shell(), shell_call(&Shell::reload_after_restore));
}

} // namespace ui
