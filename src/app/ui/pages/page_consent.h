// The consents page: the register of signed consent forms, for all patients or for one chosen
// patient, from which forms are signed, viewed and printed, deleted and listed to a workbook.
// The template line tells the staff which templates the signing dialog offers.
#pragma once

#include "db.h"
#include "ui/kit/base.h"

#include <QString>
#include <optional>

class QLabel;

namespace widgets {
class DataTable;
}

namespace ui {

// The register rows as the page lists them: `signature_path` replaced by "✓ 已签" or "未采集".
db::Rows consent_table_rows(db::Rows rows);

// "可用模板（共 %d 个）：…" from the active template names, or the hint to add one.
QString consent_template_line(const QStringList& names);

class ConsentPage : public BasePage {
    Q_OBJECT
public:
    static PageMeta meta();
    using BasePage::BasePage;
    ~ConsentPage() override;

    void build() override;
    void refresh() override;

    // ---- actions (the buttons run these through guarded()) ----
    void choose_patient();
    void show_all();
    void sign();
    // Opens the detail of the selected row (or of `row`, from a double click).
    QWidget* view(const std::optional<db::Row>& row = std::nullopt);
    void delete_selected();
    // The detail window of the selected row's patient, or of the chosen patient.
    void open_patient_archive();
    // The path of the written workbook.
    QString export_excel();
    void open_templates();

    const std::optional<db::Row>& patient() const { return m_patient; }
    widgets::DataTable* table() const { return m_table; }
    QLabel* patient_label() const { return m_patient_label; }
    QLabel* template_label() const { return m_template_line; }
    QLabel* count_label() const { return m_count; }

private:
    void set_patient(const std::optional<db::Row>& patient);
    std::optional<db::Row> selected();

    std::optional<db::Row> m_patient;
    QLabel* m_patient_label = nullptr;
    QLabel* m_template_line = nullptr;
    QLabel* m_count = nullptr;
    widgets::DataTable* m_table = nullptr;
};

} // namespace ui
