// The system page, the administrator's desk: accounts and their roles, the audit trail with
// its filters and export, the data facts with the organisation, backup, restore and folder
// commands, and the deleted patient archives. It always opens in a page window.
#pragma once

#include "db.h"
#include "ui/kit/base.h"

#include <QHash>
#include <QString>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QTabWidget;

namespace widgets {
class DataTable;
}

namespace ui {

class DeletedArchivesTab;

// The role key of a label of ROLES; `fallback` when no role has that label.
QString role_key_of(const QString& label, const QString& fallback);

class SystemPage : public BasePage {
    Q_OBJECT
public:
    // Rows the audit list shows at most; the row count and the export are not cut.
    static constexpr int AUDIT_LIMIT = 800;

    static PageMeta meta();
    using BasePage::BasePage;
    ~SystemPage() override;

    void build() override;
    void refresh() override;

    // ---- accounts ----
    void reload_users();
    void add_user();
    // Edits the selected account (also a double click on a row).
    void edit_user();
    void reset_password();
    void toggle_active();
    void delete_user();

    // ---- audit trail ----
    // Runs the filter; a date that is not YYYY-MM-DD is refused first.
    void query_audit();
    void reset_audit();
    // The rows shown, in their order; returns the written path (empty when nothing written).
    QString export_audit();

    // ---- data facts ----
    void reload_info();
    void edit_org();
    void backup();
    // "完整备份" and "完整备份设置", with the state line shown again after them.
    void full_backup();
    void full_backup_settings();
    void open_restore();

    QTabWidget* tabs() const { return m_tabs; }
    DeletedArchivesTab* deleted_tab() const { return m_deleted; }
    widgets::DataTable* user_table() const { return m_users; }
    widgets::DataTable* audit_table() const { return m_audit; }
    QLineEdit* keyword_edit() const { return m_keyword; }
    QComboBox* module_combo() const { return m_module; }
    QLineEdit* date_from_edit() const { return m_from; }
    QLineEdit* date_to_edit() const { return m_to; }
    // The value label of a data-facts row by its label ("患者总数").
    QLabel* info_value(const QString& label) const { return m_info.value(label); }

private:
    QWidget* build_users_tab();
    QWidget* build_audit_tab();
    QWidget* build_info_tab();
    // The selected account read again by id; nothing (after the box) when none is selected or
    // it has gone meanwhile.
    std::optional<db::Row> selected_account();
    bool is_self(const db::Row& account) const;
    // "账号「%s」已不存在…" and the list read again.
    void report_vanished(const QString& username);

    QTabWidget* m_tabs = nullptr;
    widgets::DataTable* m_users = nullptr;
    widgets::DataTable* m_audit = nullptr;
    QLineEdit* m_keyword = nullptr;
    QComboBox* m_module = nullptr;
    QLineEdit* m_from = nullptr;
    QLineEdit* m_to = nullptr;
    QLabel* m_audit_count = nullptr;
    QLabel* m_note = nullptr;
    QLabel* m_backup_state = nullptr;
    QHash<QString, QLabel*> m_info;
    DeletedArchivesTab* m_deleted = nullptr;
};

} // namespace ui
