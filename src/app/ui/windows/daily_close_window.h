// The daily close window (日结报表): one day's stored-value figures recomputed from the
// ledger, with the figures kept at the close beside them once the day is closed, the
// reconciliation's state, the XLSX and PDF of the report, and the administrator's close.
#pragma once

#include "dao/daily_close.h"
#include "export/export.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace widgets {
class DataTable;
}

namespace ui {

class DailyCloseWindow : public QWidget {
    Q_OBJECT
public:
    // A window owned by `parent` (destroyed when closed) showing `day` (empty: today).
    explicit DailyCloseWindow(QWidget* parent, const QString& day = {});
    ~DailyCloseWindow() override;

    // Reads the day typed in the date field; a text that is not YYYY-MM-DD is refused.
    void show_day();
    QString day() const { return m_day; }
    // The report's rows as the table and the exports show them.
    db::Rows report_rows() const;
    // Writes the report; returns the written path (empty when nothing was written).
    QString export_xlsx();
    QString export_pdf();
    // The print preview of the same pages as the PDF.
    void print();
    // Asks, then closes the shown day (administrators only).
    void close_shown_day();

    widgets::DataTable* table() const { return m_table; }
    QLabel* state_label() const { return m_state; }
    QLineEdit* date_field() const { return m_date; }

private:
    QHBoxLayout* build_controls(QWidget* parent);
    exporter::PdfReport pdf_report() const;
    void load();

    QString m_day;
    dao::DailyFigures m_figures;
    std::optional<dao::DailyClose> m_close;
    QString m_ledger_state;
    QLineEdit* m_date = nullptr;
    QLabel* m_state = nullptr;
    QPushButton* m_close_button = nullptr;
    widgets::DataTable* m_table = nullptr;
};

} // namespace ui
