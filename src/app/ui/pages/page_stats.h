// The statistics page: the period card, five tabs of figures, charts and tables (patients,
// project business, clinical analysis, quality of care, staff workload) and the combined
// report as a workbook or a PDF. Every figure comes from the statistics queries (dao/stats);
// the page only lays them out and recomputes all tabs on every period change and refresh.
#pragma once

#include "dao/stats.h"
#include "export/export.h"
#include "ui/kit/base.h"
#include "ui/kit/widgets/data_table.h"

#include <QHash>
#include <QList>
#include <QString>
#include <utility>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTabWidget;

namespace charts {
class BaseChart;
}
namespace widgets {
class DataTable;
}

namespace ui {

class Card;
class StatCard;
class ScrollableFrame;

// The rows of the combined report for a period. The workbook keeps counts as numbers and
// has every row; the PDF drops the period row and the customer types, shortens the lists
// and writes counts with their unit.
exporter::Table stats_report_rows(const dao::Period& period);
exporter::Table stats_pdf_rows(const dao::Period& period);
exporter::Summary stats_pdf_summary(const dao::Period& period);
// The statistics report of a period, for the PDF and the printer alike.
exporter::PdfReport stats_pdf_report(const dao::Period& period);

// "%.1f%%" of part in total; "0.0%" when the total is 0.
QString share_text(qint64 part, qint64 total);

class StatsPage : public BasePage {
    Q_OBJECT
public:
    static PageMeta meta();
    using BasePage::BasePage;
    ~StatsPage() override;

    void build() override;
    void refresh() override;

    // "month", "quarter", "year", "all" or "custom".
    const QString& mode() const { return m_mode; }
    // Chooses a named mode, as its radio button does, and refreshes.
    void set_mode(const QString& mode);
    // "应用": checks the custom entries, switches to "custom" and refreshes.
    void apply_custom();
    // The period every figure and export is taken for.
    dao::Period period() const;

    // Write the combined report, audit it and offer to open it; return the path.
    QString export_excel();
    QString export_pdf();
    void print_report();

    StatCard* stat_card(const QString& caption) const { return m_cards.value(caption); }
    charts::BaseChart* chart(const QString& name) const { return m_charts.value(name); }
    widgets::DataTable* table(const QString& name) const { return m_tables.value(name); }
    QLabel* period_label() const { return m_period_label; }
    QTabWidget* tabs() const { return m_tabs; }

private:
    QWidget* build_period_card();
    QWidget* build_patients_tab();
    QWidget* build_business_tab();
    QWidget* build_clinical_tab();
    QWidget* build_quality_tab();
    QWidget* build_workload_tab();
    StatCard* add_card(QWidget* parent, const QString& caption, const QString& color);
    // A row of figure cards (caption, colour key) at the top of a tab.
    using FigureCard = std::pair<QString, QString>;
    void add_figure_row(ScrollableFrame* frame, const QList<FigureCard>& cards);
    template <class Chart>
    Chart* add_chart(QWidget* parent, const QString& name, int height,
                     const QString& card_title = {});
    // A card "<name>Card" titled `title` holding the table "<name>Table"; the table joins
    // m_tables. The card is returned for the caller to place.
    Card* add_table_card(QWidget* parent, const QString& name, const QString& title,
                         const QList<widgets::Column>& columns,
                         const widgets::TableOptions& options);
    void open_adverse_event(const db::Row& row);

    QString m_mode = QStringLiteral("month");
    // The custom period last applied: what stays when an entry is edited into something
    // that is not a date before the next refresh.
    dao::Period m_custom{dao::PERIOD_START, dao::PERIOD_END};
    QLineEdit* m_from = nullptr;
    QLineEdit* m_to = nullptr;
    QButtonGroup* m_modes = nullptr;
    QHash<QString, QRadioButton*> m_radios;
    QLabel* m_period_label = nullptr;
    QTabWidget* m_tabs = nullptr;
    QHash<QString, StatCard*> m_cards;
    QHash<QString, charts::BaseChart*> m_charts;
    QHash<QString, widgets::DataTable*> m_tables;
};

} // namespace ui
