// The announcements page: the clinic's marketing and health-education plans (created with
// their final status, shown, deleted; never edited), beside the planned online touch points
// and how the patients divide over the tags a target group is described by. Nothing is sent
// anywhere. Every signed-in user may use it; the audit trail records who created or deleted
// a plan.
#pragma once

#include "db.h"
#include "ui/kit/base.h"

#include <QString>
#include <optional>

class QVBoxLayout;
class QWidget;

namespace widgets {
class DataTable;
}

namespace ui {

// One group of the tag figures: its title, the patient column and how many entries it shows.
struct TagFigureGroup {
    QString title;
    QString column;
    int entries;
};
const QList<TagFigureGroup>& TAG_FIGURE_GROUPS();

class AnnouncementPage : public BasePage {
    Q_OBJECT
public:
    static PageMeta meta();

    using BasePage::BasePage;
    ~AnnouncementPage() override;

    void build() override;
    // Reloads the list and the tag figures.
    void refresh() override;

    // ---- actions (the buttons run these through guarded()) ----
    void create_plan();
    // The detail window of the selected plan, or nullptr (no selection).
    QWidget* show_selected();
    void delete_selected();

    widgets::DataTable* table() const { return m_table; }
    QWidget* figures() const { return m_figures; }

private:
    std::optional<db::Row> selected_plan();
    QWidget* show_plan(const db::Row& plan);
    void rebuild_figures();

    widgets::DataTable* m_table = nullptr;
    QWidget* m_figures = nullptr;
    QVBoxLayout* m_figures_layout = nullptr;
};

} // namespace ui
