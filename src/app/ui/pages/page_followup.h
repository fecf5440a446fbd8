// The follow-up page, the clinic's reminder board: clinic-wide figures, the filters, the colour
// legend whose chips narrow the list to one urgency level, the task list coloured by urgency,
// and the actions that generate, add, complete, mark lost, delete and export tasks.
//
// Counting and the level filter run in SQL (dao::followup_level_counts, the level argument of
// dao::list_followups), so the chips always describe every matching task and a level's rows
// are never cut off by the list limit behind the rows of another level.
#pragma once

#include "dao/followups.h"
#include "db.h"
#include "export/export.h"
#include "ui/kit/base.h"
#include "ui/kit/widgets/nav.h"

#include <QHash>
#include <QLabel>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;

namespace widgets {
class DataTable;
}

namespace ui {

class StatCard;

// The urgency rule is the follow-up service's: one rule for the page, the dashboard and the
// SQL counts.
using dao::followup_level;

class FollowupPage : public BasePage {
    Q_OBJECT
public:
    // Rows the on-screen list shows at most; exports take every matching row.
    static constexpr int LIST_LIMIT = 1000;

    static PageMeta meta();
    using BasePage::BasePage;
    ~FollowupPage() override;

    void build() override;
    void refresh() override;

    // Runs the query with the current filters and level filter and repaints everything.
    void query();
    // "重置": status back to its first entry, other inputs emptied, level filter cleared.
    void reset_filters();
    // As a click on the level's chip: sets the level filter, or clears it when it is already
    // the filter, and runs the query.
    void toggle_level(const QString& level);

    // The toolbar's actions (each checks its permission first).
    void generate_plan();
    void add_task();
    void complete_selected();
    void mark_selected_lost();
    void delete_selected();
    void open_patient_archive();
    // "预约复诊": books the task's patient for the task's project, linked to the task.
    void book_selected();
    // Write the file, audit, then offer to open it; they return the path written.
    QString export_excel();
    QString export_pdf();

    const QString& level_filter() const { return m_level; }
    widgets::DataTable* table() const { return m_table; }
    LevelChip* chip(const QString& level) const { return m_chips.value(level); }
    StatCard* figure(const QString& name) const { return m_figures.value(name); }
    QLabel* hint_label() const { return m_hint; }
    QLabel* limit_label() const { return m_limit_note; }
    QComboBox* status_filter() const { return m_status; }
    QLineEdit* date_from_filter() const { return m_date_from; }
    QLineEdit* date_to_filter() const { return m_date_to; }
    QLineEdit* keyword_filter() const { return m_keyword; }

    // Every task of the filters and level for an export: the flag, then the values of
    // `columns` (empty values as empty texts), with the counts the report's summary shows.
    struct ExportTable {
        exporter::Table cells;
        qint64 done = 0;    // status "已完成" as stored
        qint64 overdue = 0; // level "over"
    };
    ExportTable export_table(const QStringList& columns) const;
    // The rows the Excel export writes, read as it writes them.
    exporter::SheetQuery excel_query() const;

private:
    // The page's parts, top to bottom.
    QHBoxLayout* build_figures();
    QWidget* build_filter_card();
    QHBoxLayout* build_legend();
    QHBoxLayout* build_toolbar();
    QWidget* build_list();

    struct Filters {
        QString status;
        QString date_from;
        QString date_to;
        QString keyword;
    };
    Filters filters() const;
    // The exports' filter: the card's filters and the level, every matching task.
    dao::FollowupFilter export_filter() const;
    // Task rows of the filters and level, each with its level ("_level") and flag ("_flag").
    db::Rows fetch(int limit) const;
    void paint_legend(const QHash<QString, qint64>& counts);
    void paint_figures();
    // The selected list row, or nothing after the "请先选择一条随访任务" box.
    std::optional<db::Row> selected() const;
    // The task of a list row read afresh, with the row's patient name; nothing (and the list
    // re-queried) when the task is gone.
    std::optional<db::Row> fresh_task(const db::Row& row);
    void complete_row(const db::Row& row);

    QString m_level;
    QHash<QString, StatCard*> m_figures;
    QComboBox* m_status = nullptr;
    QLineEdit* m_date_from = nullptr;
    QLineEdit* m_date_to = nullptr;
    QLineEdit* m_keyword = nullptr;
    QHash<QString, LevelChip*> m_chips;
    QLabel* m_hint = nullptr;
    widgets::DataTable* m_table = nullptr;
    QLabel* m_limit_note = nullptr;
};

} // namespace ui
