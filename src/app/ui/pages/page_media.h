// The media page: a patient index with the selected patient's thumbnail grid, and an overview
// wall of every patient's media with filters and an XLSX export.
//
// The wall is a list view over the rows: a card is painted only when it is on screen, and
// only then is its thumbnail asked for, so tens of thousands of photos cost one query and the
// pictures of one screen at a time.
#pragma once

#include "db.h"
#include "ui/kit/base.h"

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QSet>
#include <QString>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTabWidget;
class QVBoxLayout;

namespace widgets {
class DataTable;
}

namespace ui {

class MediaGrid;

// The overview's rows and, for the cards near the screen, their thumbnails.
class MediaWallModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    ~MediaWallModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void set_rows(db::Rows rows);
    const db::Rows& rows() const { return m_rows; }

    enum class Thumb { None, Pending, Missing, Shown };
    struct Cell {
        Thumb state = Thumb::None;
        QImage image;
        QString path; // resolved, empty when the row shows no picture
        bool resolved = false;
    };
    Cell& cell(int row) { return m_cells[row]; }
    const Cell& cell(int row) const { return m_cells[row]; }
    // Forgets the thumbnails of rows outside [first, last], so memory follows the screen.
    void release_outside(int first, int last);
    int held() const { return int(m_held.size()); }

private:
    db::Rows m_rows;
    QList<Cell> m_cells;
    QSet<int> m_held;
    friend class MediaWall;
};

// Paints one overview card.
class MediaCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit MediaCardDelegate(class MediaWall* wall);
    ~MediaCardDelegate() override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    MediaWall* m_wall;
};

// The overview wall: COLS cards of equal width per row.
class MediaWall : public QListView {
    Q_OBJECT
public:
    static constexpr int COLS = 5;

    explicit MediaWall(QWidget* parent = nullptr);
    ~MediaWall() override;

    MediaWallModel* wall_model() const { return m_model; }
    void set_rows(db::Rows rows);
    // The thumbnail to draw for a row, asking for it when needed (called while painting).
    const MediaWallModel::Cell& thumb_for(int row);
    int card_height() const;
    // Rows [first, last] on screen now.
    std::pair<int, int> visible_rows() const;
    std::function<void(const db::Row&)> on_open;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void thumb_ready(const QString& path, QSize box, const QImage& image);
    void relayout();

    MediaWallModel* m_model;
    QHash<QString, QList<int>> m_waiting; // path -> rows
};

class MediaPage : public BasePage {
    Q_OBJECT
public:
    static constexpr int COLS = MediaWall::COLS;
    static constexpr int IDX_W = 264;
    static constexpr int GRID_COLS = 4;

    static PageMeta meta();
    using BasePage::BasePage;
    ~MediaPage() override;

    void build() override;
    void refresh() override;

    // Switches to the patient tab with the keyboard focus in the search field.
    void choose_patient();
    // Search, "重置" and every change: fills the index and selects the asked-for patient, the
    // current one or the first.
    void rebuild_index(std::optional<qint64> wanted = std::nullopt);
    void render_overview();
    void reset_overview_filters();
    QString export_excel();
    void open_media_dir();
    // The current patient's detail window.
    void open_patient_archive();
    // "对比": the before/after comparison of the current patient's photos.
    void compare_photos();

    std::optional<qint64> current_patient() const { return m_current; }
    MediaGrid* grid() const { return m_grid; }
    widgets::DataTable* index_table() const { return m_index; }
    QLineEdit* search() const { return m_search; }
    QLabel* index_count() const { return m_index_count; }
    QLabel* patient_name() const { return m_name; }
    QLabel* patient_details() const { return m_details; }
    QLabel* patient_hint() const { return m_hint; }
    QTabWidget* tabs() const { return m_tabs; }
    MediaWall* wall() const { return m_wall; }
    QLabel* overview_count() const { return m_overview_count; }
    QLabel* overview_empty() const { return m_overview_empty; }
    bool overview_rendered() const { return m_rendered; }
    QComboBox* category_filter() const { return m_category; }
    QComboBox* type_filter() const { return m_type; }
    QLineEdit* keyword_filter() const { return m_keyword; }
    // Opens the viewer of an overview row, as a click on its card does.
    void open_overview_row(const db::Row& row);

private:
    // The tabs and their parts, top to bottom.
    void build_patient_tab(QWidget* tab);
    QWidget* build_patient_search(QWidget* tab);
    QWidget* build_patient_index(QWidget* tab);
    QWidget* build_current_patient(QWidget* tab);
    QWidget* build_grid_area(QWidget* tab);
    void build_overview_tab(QWidget* tab);
    QWidget* build_overview_filters(QWidget* tab);
    QHBoxLayout* build_overview_tools(QWidget* tab);
    QWidget* build_wall_card(QWidget* tab);
    void index_selected(const db::Row* row);
    void show_patient(qint64 id);
    void mount_grid();
    void clear_area();
    void show_hint(const QString& text);
    void after_grid_change();
    void after_deletion();
    db::Rows overview_rows() const;

    std::optional<qint64> m_current;
    std::optional<db::Row> m_patient;
    bool m_muted = false;
    bool m_rendered = false;
    bool m_first_refresh = true;
    QTabWidget* m_tabs = nullptr;
    QLineEdit* m_search = nullptr;
    QLabel* m_index_count = nullptr;
    widgets::DataTable* m_index = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_details = nullptr;
    QWidget* m_area = nullptr;
    QVBoxLayout* m_area_layout = nullptr;
    MediaGrid* m_grid = nullptr;
    QLabel* m_hint = nullptr;
    QComboBox* m_category = nullptr;
    QComboBox* m_type = nullptr;
    QLineEdit* m_keyword = nullptr;
    QLabel* m_overview_count = nullptr;
    QStackedWidget* m_overview_stack = nullptr;
    MediaWall* m_wall = nullptr;
    QLabel* m_overview_empty = nullptr;
};

} // namespace ui
