// The treatments page: treatment records across all patients with a category, date-range and
// keyword filter, whether each treatment's cost has been deducted from stored value, and the
// entry points to record, view, correct, delete and deduct treatments, to open the patient's
// archive and to export the list.
#pragma once

#include "dao/treatments.h"
#include "db.h"
#include "export/export.h"
#include "ui/kit/base.h"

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

// "共 %d 条治疗记录\u3000合计费用 %.2f 元\u3000储值划扣 %.2f 元（%d 笔）" for annotated rows.
QString treatments_summary(const db::Rows& rows);

class TreatmentsPage : public BasePage {
    Q_OBJECT
public:
    static PageMeta meta();

    using BasePage::BasePage;
    ~TreatmentsPage() override;

    void build() override;
    // Runs the query with the current filters.
    void refresh() override;

    // ---- actions (the buttons run these through guarded()) ----
    void run_query();
    void reset_filters();
    void new_treatment();
    void view_selected();
    void edit_selected();
    void delete_selected();
    void open_patient_selected();
    void deduct_selected();
    // The path of the written file.
    QString export_excel();
    QString export_pdf();

    // ---- state ----
    // The card's filters (category empty for "全部"), with the list's limit.
    dao::TreatmentFilter filter() const;
    // What the list shows (at most 1000 rows), and what the exports write: every match as
    // the values of `keys` (list columns; `paid_text` the payment mark).
    db::Rows list_rows() const;
    exporter::Table export_table(const QStringList& keys) const;
    // The rows the Excel export writes, read as it writes them.
    exporter::SheetQuery excel_query() const;

    widgets::DataTable* table() const { return m_table; }
    QLabel* summary_label() const { return m_summary; }
    QComboBox* category_combo() const { return m_category; }
    QLineEdit* date_from_input() const { return m_from; }
    QLineEdit* date_to_input() const { return m_to; }
    QLineEdit* keyword_input() const { return m_keyword; }

private:
    // The page's parts, top to bottom.
    QWidget* build_filter_card();
    QHBoxLayout* build_toolbar();
    QWidget* build_list();

    // The selected list row, or nothing after the "请先选择一条治疗记录" box.
    std::optional<db::Row> selected();
    // The treatment of a list row read afresh, or nothing after the "no longer exists" box.
    std::optional<db::Row> fresh_treatment(const db::Row& row);
    void show_detail(const db::Row& row);
    void fill_categories();

    QComboBox* m_category = nullptr;
    QLineEdit* m_from = nullptr;
    QLineEdit* m_to = nullptr;
    QLineEdit* m_keyword = nullptr;
    widgets::DataTable* m_table = nullptr;
    QLabel* m_summary = nullptr;
};

} // namespace ui
