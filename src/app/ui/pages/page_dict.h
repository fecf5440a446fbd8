// The dictionary maintenance page: the catalogue of dictionary categories by group with their
// counts, the selected category's values with their usage, and the actions that add, edit,
// (de)activate, reorder, delete and restore values, check the dictionary against business
// data and export it. It opens in its own page window; forms opened after a change show the
// new lists, since every write of the dictionary service empties that category's cache.
#pragma once

#include "dao/dictionary.h"
#include "db.h"
#include "ui/kit/base.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace widgets {
class DataTable;
}

namespace ui {

class Card;
struct Tool;

class DictPage : public BasePage {
    Q_OBJECT
public:
    static PageMeta meta();

    using BasePage::BasePage;
    ~DictPage() override;

    void build() override;
    // Re-reads the overview into the catalogue, then the current category's values.
    void refresh() override;

    // ---- actions (the buttons run these through guarded()) ----
    void add_value();
    void edit_selected();
    void toggle_selected();
    void move_selected(int delta);
    void delete_selected();
    void restore_factory_values();
    void check_consistency();
    // The path of the written file, or empty when nothing was written.
    QString export_all();

    // ---- state ----
    // Makes `key` the current category, as selecting its catalogue node does.
    void select_category(const QString& key);
    const QString& current_category() const { return m_current; }
    widgets::DataTable* table() const { return m_table; }
    QTreeWidget* catalogue() const { return m_tree; }
    QLabel* name_label() const { return m_name; }
    QLabel* info_label() const { return m_info; }

private:
    // The parts of the page, in the order build() lays them out.
    Card* build_catalogue();
    QWidget* build_working_area();
    Card* build_head_card();
    QList<Tool> value_tools();
    QList<Tool> dictionary_tools();
    Card* build_values_card();
    QLabel* build_note();

    void rebuild_catalogue();
    void refresh_working_area();
    void refresh_table();
    // The selected row, or nothing after the "请先在右侧列表中选择一条选项" box.
    std::optional<db::Row> selected_option();
    const dao::DictOverviewEntry* current_entry() const;
    bool is_factory_value(const QString& value) const;
    // Asks before a factory value is deactivated; true to go on.
    bool confirm_factory_deactivation(const QString& value);
    void node_selected(QTreeWidgetItem* item);

    QString m_current;
    QList<dao::DictOverviewEntry> m_overview;
    QHash<QString, qsizetype> m_overview_index;
    QTreeWidget* m_tree = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_info = nullptr;
    QLabel* m_note = nullptr;
    QWidget* m_working = nullptr;
    widgets::DataTable* m_table = nullptr;
};

} // namespace ui
