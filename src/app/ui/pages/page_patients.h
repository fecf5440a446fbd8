// The patients page: the archive's list view with its search card, the recent-visits mode,
// the entry points to create (by hand or from an identity card), view, edit, recharge and
// delete an archive, and the Excel and PDF exports of the list.
#pragma once

#include "dao/patients.h"
#include "db.h"
#include "export/export.h"
#include "ui/kit/base.h"

#include <QHash>
#include <QString>
#include <optional>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;

namespace widgets {
class DataTable;
}

namespace ui {

class PatientsPage : public BasePage {
    Q_OBJECT
public:
    static PageMeta meta();

    using BasePage::BasePage;
    ~PatientsPage() override;

    void build() override;
    // Runs the query with the current inputs and mode.
    void refresh() override;
    // "new_patient" (Ctrl+N of the main window) starts the new-archive form.
    bool handle_command(const QString& command) override;

    // ---- actions (the buttons run these through guarded()) ----
    void reset_filters();
    void show_recent();
    void new_patient();
    void new_from_id_card();
    void view_selected();
    void edit_selected();
    void recharge_selected();
    // "预约": books the selected patient.
    void book_selected();
    void delete_selected();
    // The path of the written file, or empty when nothing was written.
    QString export_excel();
    QString export_pdf();

    // ---- state ----
    // The filters as the inputs hold them, each trimmed.
    dao::PatientSearch filter() const;
    bool recent_mode() const { return m_recent; }
    // What the list shows: the recent list, or the filtered search (at most 500 rows).
    db::Rows list_rows() const;
    // What the exports write: the same query without the list's limit. The recent list keeps
    // its own size, since "the 200 latest" is what it is.
    exporter::Table export_rows() const;
    // The rows the Excel export writes, read as it writes them.
    exporter::SheetQuery excel_query() const;

    widgets::DataTable* table() const { return m_table; }
    QLabel* count_label() const { return m_count; }
    // The filter inputs by their search key ("keyword", "name", "phone", "archive_no",
    // "visit_date", "project"); the two drop-downs by "source_channel" / "customer_type".
    QLineEdit* filter_input(const QString& key) const { return m_inputs.value(key); }
    QComboBox* filter_combo(const QString& key) const { return m_combos.value(key); }

private:
    // The page's parts, top to bottom.
    QWidget* build_search_card();
    QHBoxLayout* build_toolbar();
    QHBoxLayout* build_row_actions();
    QWidget* build_list();

    void run_query();
    // The selected patient read afresh, or nothing (after the "请先在列表中选择一位患者" box when
    // no row is selected; silently, with the list re-run, when the archive is gone).
    std::optional<db::Row> selected_patient();
    void open_detail(const db::Row& patient);
    void fill_combos();

    QHash<QString, QLineEdit*> m_inputs;
    QHash<QString, QComboBox*> m_combos;
    widgets::DataTable* m_table = nullptr;
    QLabel* m_count = nullptr;
    bool m_recent = false;
};

} // namespace ui
