/*
 * Builds the media page: one tab pairs a searchable patient index with the chosen patient's grid,
 * the other shows a wall of thumbnails under filters. On the first tab, rebuild_index fills the
 * index, settles the current patient and mounts a grid when needed. On the second, render_overview
 * hands rows to the wall, whose delegate asks for each thumbnail while painting; the shared loader
 * answers at once or later through a signal. Cells run parallel to rows, and waiting lists hold
 * row numbers, so both start afresh with new rows. The wall stays unrendered until its tab is
 * first opened or it is asked for.
 */
#include "ui/pages/page_media.h"

#include "auth.h"
#include "config.h"
#include "dao/media.h"
#include "dao/patients.h"
#include "export/export.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/thumbnails.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/filter_card.h"
#include "ui/kit/widgets/layout.h"
#include "ui/kit/widgets/values.h"
#include "ui/windows/media_compare.h"
#include "ui/windows/media_dialog.h"
#include "ui/windows/media_viewer.h"
#include "ui/windows/patient_detail.h"

#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

// The module name under which the Excel export is audited.
const QString MODULE = u"影像资料"_s;
const QString ALL = u"全部"_s;
// Height in pixels of a card's picture area; paint and card_height both use it, so the text block
// below moves with it.
constexpr int THUMB_AREA_H = 116;
constexpr int CARD_GAP = 6; // space on every side of a card

// Puts "全部" ahead of the dictionary's values. It has to stay at index 0, because
// reset_overview_filters goes back to that index to lift the filter.
QStringList with_all(const QString& category) {
    return QStringList{ALL} + widgets::resolve_values(widgets::ValueSpec(u"dict:"_s + category));
}

// Turns the "全部" entry into an empty text, so the label shown to the user never reaches the query
// as if it were a category or type.
QString choice(const QComboBox* box) {
    const QString text = box->currentText();
    return text == ALL ? QString() : text;
}

QLabel* hint_label(QWidget* parent, const QString& text, int margin) {
    auto* label = theme::plain_label(parent, text, u"text_light"_s, 10);
    label->setAlignment(Qt::AlignCenter);
    label->setContentsMargins(0, margin, 0, margin);
    return label;
}

// The index's columns: a patient without media shows "—" for the count.
const QList<widgets::Column>& index_columns() {
    // Built on the first call and shared afterwards, which lets the function return a reference.
    static const QList<widgets::Column> columns = {
        {u"name"_s, u"姓名"_s, 84},
        {u"archive_no"_s, u"档案编号"_s, 104},
        {u"media_count"_s, u"影像"_s, 44, "center",
         [](const QVariant& v) {
             return v.toLongLong() > 0 ? QString::number(v.toLongLong()) : u"—"_s;
         }},
    };
    return columns;
}

// A tab of the page on "bg": its parts 10 px below the tab bar, `spacing` px apart.
QVBoxLayout* tab_column(QWidget* tab, int spacing) {
    theme::paint_background(tab, u"bg"_s);
    auto* col = new QVBoxLayout(tab);
    col->setContentsMargins(0, 10, 0, 0);
    col->setSpacing(spacing);
    return col;
}

// A card named `name` holding one line, 14 × 10 px inside, its items edge to edge.
struct LineCard {
    Card* card = nullptr;
    QHBoxLayout* row = nullptr;
};

// The caller adds widgets to the returned row but gives them the card as parent or lets the layout
// adopt them; the card itself still has to be placed in a layout.
LineCard line_card(QWidget* parent, const QString& name) {
    auto* card = new Card(parent);
    card->setObjectName(name);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(0);
    card->body()->addLayout(row);
    return {card, row};
}

} // namespace

// ---- wall model ----

MediaWallModel::~MediaWallModel() = default;

// A flat list: a valid parent has no children, so zero is returned for it.
int MediaWallModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

// Serves texts alone; the delegate reads the row and its thumbnail cell directly. The file name
// doubles as the accessible text, since the painted card holds no widget a screen reader could
// find.
QVariant MediaWallModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const db::Row& row = m_rows[index.row()];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return row.text(u"file_name"_s);
    if (role == Qt::ToolTipRole)
        return u"%1 · %2"_s.arg(row.text(u"patient_name"_s), row.text(u"file_name"_s));
    return {};
}

// Replaces rows and cells together inside one model reset, so cell r belongs to row r again. The
// new cells are blank: no path resolved, no picture held. The held row numbers are cleared too, as
// they would point at other cards now.
void MediaWallModel::set_rows(db::Rows rows) {
    beginResetModel();
    m_rows = std::move(rows);
    m_cells = QList<Cell>(m_rows.size());
    m_held.clear();
    endResetModel();
}

// Lets go of pictures on rows outside first..last, both ends included. It walks just the rows
// known to hold a picture, so the cost does not grow with the length of the list. The bounds may
// lie beyond the list, as they are merely compared.
void MediaWallModel::release_outside(int first, int last) {
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (*it < first || *it > last) {
            Cell& c = m_cells[*it];
            c.image = QImage();
            // Back to None so that thumb_for asks the loader again when the card is next painted;
            // the resolved path is kept. Left at Shown, the card would draw an empty image.
            c.state = Thumb::None;
            it = m_held.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- card painting ----

MediaCardDelegate::MediaCardDelegate(MediaWall* wall)
    : QStyledItemDelegate(wall)
    , m_wall(wall) {}

MediaCardDelegate::~MediaCardDelegate() = default;

// The cell size comes from the wall's grid, so relayout is the one place that sets it.
QSize MediaCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return m_wall->gridSize();
}

// Draws a card in three parts: frame, picture area, text block. Painting is also what triggers
// loading, as thumb_for may send a request and change the cell's state. The heights used here must
// add up to card_height, or the last text line runs into the border.
void MediaCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const int r = index.row();
    const db::Row& row = m_wall->wall_model()->rows()[r];
    const QRect card = option.rect.adjusted(CARD_GAP, CARD_GAP, -CARD_GAP, -CARD_GAP);
    painter->save();
    const bool hover = option.state & QStyle::State_MouseOver;
    painter->fillRect(card, theme::color(u"card"_s));
    painter->setPen(theme::color(hover ? u"accent"_s : u"border"_s));
    // One pixel less each way, because a one-pixel pen draws the right and bottom edges just
    // outside the rectangle's size.
    painter->drawRect(card.adjusted(0, 0, -1, -1));

    const QRect thumb(card.left() + 1, card.top() + 1, card.width() - 2, THUMB_AREA_H);
    painter->fillRect(thumb, theme::color(theme::SUNKEN));
    const auto placeholder = [&](const QString& text) {
        painter->setPen(theme::color(u"text_light"_s));
        painter->setFont(theme::font(9));
        painter->drawText(thumb, Qt::AlignCenter, text);
    };
    // Files that are no image or cannot be previewed get a text here and never reach thumb_for, so
    // no load is requested for them.
    if (!is_image_file(row.text(u"file_path"_s))) {
        placeholder(u"📄\n非图片文件"_s);
    } else if (!can_preview(row.text(u"file_path"_s))) {
        placeholder(UNDECODABLE_TEXT);
    } else {
        // A state of neither Shown nor Missing leaves the sunken area blank until thumb_ready
        // repaints the card.
        const MediaWallModel::Cell& cell = m_wall->thumb_for(r);
        if (cell.state == MediaWallModel::Thumb::Shown) {
            // Centres the picture at its own size and cuts off what exceeds the area. In an area
            // of 200 × 116 a picture of 120 × 80 starts 40 px from the left and 18 px from the
            // top.
            const QSize size = cell.image.size().boundedTo(thumb.size());
            const QRect target(thumb.left() + (thumb.width() - size.width()) / 2,
                               thumb.top() + (thumb.height() - size.height()) / 2, size.width(),
                               size.height());
            painter->drawImage(target, cell.image,
                               QRect(QPoint(0, 0), size)); // never scaled on screen
        } else if (cell.state == MediaWallModel::Thumb::Missing) {
            placeholder(u"图片缺失"_s);
        }
    }

    // Text block: 8 px from the sides, 6 px from top and bottom.
    const int left = card.left() + 8;
    const int right = card.right() - 8;
    int y = thumb.bottom() + 1 + 6;
    const QFont head_font = theme::font(9, true);
    const QFont small = theme::font(8);
    const QFontMetrics head_metrics(head_font);
    const QFontMetrics small_metrics(small);
    const QString name = row.text(u"patient_name"_s).left(6);
    const QString category = row.text(u"category"_s);
    const QString badge_text = category.isEmpty() ? u"-"_s : category;
    // The badge takes its text's width plus 4 px on each side and ends at `right`. A text of 24 px
    // gives a width of 32; with right at 200 the badge covers pixels 169 to 200, hence the + 1 in
    // its left edge.
    const int badge_w = small_metrics.horizontalAdvance(badge_text) + 8;
    const int head_h = std::max(head_metrics.height(), small_metrics.height() + 2);
    const QRect badge(right - badge_w + 1, y + (head_h - small_metrics.height() - 2) / 2, badge_w,
                      small_metrics.height() + 2);
    painter->fillRect(badge, theme::color(u"primary_light"_s));
    painter->setFont(small);
    painter->setPen(theme::color(u"primary_dark"_s));
    painter->drawText(badge, Qt::AlignCenter, badge_text);
    painter->setFont(head_font);
    painter->setPen(theme::color(u"text"_s));
    // The name gets what the badge leaves, less a 4 px gap, and is elided to that width, so a long
    // category shortens the name instead of being overdrawn by it.
    painter->drawText(QRect(left, y, badge.left() - left - 4, head_h),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      head_metrics.elidedText(name.isEmpty() ? u"-"_s : name, Qt::ElideRight,
                                              badge.left() - left - 4));
    y += head_h + 2;
    painter->setFont(small);
    painter->setPen(theme::color(u"text_muted"_s));
    painter->drawText(QRect(left, y, right - left, small_metrics.height()), Qt::AlignLeft,
                      row.text(u"capture_date"_s));
    y += small_metrics.height();
    painter->setPen(theme::color(u"text_light"_s));
    painter->drawText(
        QRect(left, y, right - left, small_metrics.height()), Qt::AlignLeft,
        small_metrics.elidedText(row.text(u"file_name"_s).left(20), Qt::ElideRight, right - left));
    painter->restore();
}

// ---- wall ----

MediaWall::MediaWall(QWidget* parent)
    : QListView(parent)
    , m_model(new MediaWallModel(this)) {
    setObjectName(u"mediaWall"_s);
    setAccessibleName(u"影像总览"_s);
    setModel(m_model);
    setItemDelegate(new MediaCardDelegate(this));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    // visible_rows divides the scroll bar's value by the cell height in pixels, which holds just
    // with per-pixel scrolling.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // The space between cards is CARD_GAP inside each cell, so the view must add none of its own
    // or the columns computed in relayout would no longer fit.
    setSpacing(0);
    setMouseTracking(true);
    // Hover tracking makes the view repaint the card under the mouse, where the delegate switches
    // the border to the accent colour.
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setCursor(Qt::PointingHandCursor);
    viewport()->setAutoFillBackground(true);
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Base, theme::color(u"card"_s));
    viewport()->setPalette(pal);
    connect(&ThumbLoader::instance(), &ThumbLoader::ready, this, &MediaWall::thumb_ready);
    // Gives the grid a size before the first resize event, since sizeHint and visible_rows read
    // it.
    relayout();
}

// The loader is shared and outlives the wall, so requests still queued in the wall's name are
// withdrawn here.
MediaWall::~MediaWall() {
    ThumbLoader::instance().drop_waiting(this);
}

// Adds up the parts that paint draws: border, picture, 6 px, heading, 2 px, two small lines, 6 px,
// border. With a heading font 15 px high and a small font of 13 the sum is 1 + 116 + 6 + 15 + 2 +
// 26 + 6 + 1 = 173. Change both methods together.
int MediaWall::card_height() const {
    const QFontMetrics head(theme::font(9, true));
    const QFontMetrics small(theme::font(8));
    const int head_h = std::max(head.height(), small.height() + 2);
    return 1 + THUMB_AREA_H + 6 + head_h + 2 + 2 * small.height() + 6 + 1;
}

void MediaWall::relayout() {
    // One pixel is held back so the columns together stay narrower than the viewport and the last
    // one does not wrap. The lower bound of COLS keeps a cell at least 1 px wide while the wall
    // has no real width yet.
    const int width = std::max(COLS, viewport()->width() - 1);
    const QSize grid(width / COLS, card_height() + 2 * CARD_GAP);
    // Setting the grid size lays out the whole list again, so an unchanged size is skipped.
    if (grid != gridSize())
        setGridSize(grid);
    // A quarter of a cell per step: four steps move the wall by one line of cards.
    verticalScrollBar()->setSingleStep(grid.height() / 4);
}

void MediaWall::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    relayout();
}

// Old requests and waiting lists go before the new rows arrive, because they name row numbers of
// the old list. A picture that still comes in late finds no entry in m_waiting and is ignored.
void MediaWall::set_rows(db::Rows rows) {
    ThumbLoader::instance().drop_waiting(this);
    m_waiting.clear();
    m_model->set_rows(std::move(rows));
    scrollToTop();
}

// First and last row on screen, counted in whole lines, partly visible ones included. With cells
// 200 px high, a scroll value of 450 and a viewport of 600 px, the lines are 2 to 5, so the rows
// run from 2 × COLS to 6 × COLS - 1, capped at the last row.
std::pair<int, int> MediaWall::visible_rows() const {
    const QSize grid = gridSize();
    if (grid.height() <= 0 || m_model->rowCount() == 0)
        return {0, -1};
    const int top = verticalScrollBar()->value();
    const int first_line = top / grid.height();
    const int last_line = (top + viewport()->height()) / grid.height();
    const int first = first_line * COLS;
    const int last = std::min(m_model->rowCount() - 1, (last_line + 1) * COLS - 1);
    return {first, last};
}

// Returns the cell of a row, requesting its picture when it has none. Shown and Missing are final
// until the picture is released or the rows are replaced, so a missing file is not looked up again
// at each repaint. The reference is valid until the next set_rows.
const MediaWallModel::Cell& MediaWall::thumb_for(int row) {
    MediaWallModel::Cell& cell = m_model->m_cells[row];
    if (cell.state == MediaWallModel::Thumb::Shown || cell.state == MediaWallModel::Thumb::Missing)
        return cell;
    if (!cell.resolved) {
        // Resolved when the card is first on screen: a wall of 50,000 rows costs no stat
        // calls for the cards nobody looks at.
        const QString stored = m_model->m_rows[row].text(u"file_path"_s);
        // A stored path whose place is Refused is never turned into a file path; the request goes
        // out with an empty one.
        cell.path = media_place(stored) != MediaPlace::Refused ? abs_media_path(stored) : QString();
        cell.resolved = true;
    }
    const auto result = ThumbLoader::instance().request(cell.path, CARD_THUMB_BOX, this);
    switch (result.state) {
    case ThumbLoader::State::Ready:
        cell.state = MediaWallModel::Thumb::Shown;
        cell.image = result.image;
        // Recorded wherever a picture is stored, since release_outside frees just the rows listed
        // in m_held.
        m_model->m_held.insert(row);
        break;
    case ThumbLoader::State::Missing:
        cell.state = MediaWallModel::Thumb::Missing;
        break;
    case ThumbLoader::State::Pending:
        // A card can be painted many times while it waits; its row joins the waiting list on the
        // change to Pending alone, or it would be listed once per repaint.
        if (cell.state != MediaWallModel::Thumb::Pending) {
            cell.state = MediaWallModel::Thumb::Pending;
            m_waiting[cell.path].append(row);
        }
        break;
    }
    return cell;
}

// Hands a finished picture to the cards waiting for it, which may be several when rows share a
// file. A null image means the file could not be shown and marks them Missing. The loader's signal
// also reports other users' pictures, so a different box or an unknown path is ignored.
void MediaWall::thumb_ready(const QString& path, QSize box, const QImage& image) {
    if (box != CARD_THUMB_BOX)
        return;
    const auto it = m_waiting.find(path);
    if (it == m_waiting.end())
        return;
    // Copied before the entry is erased, as the erase destroys the list the iterator refers to.
    const QList<int> rows = it.value();
    m_waiting.erase(it);
    for (int r : rows) {
        if (r >= m_model->rowCount())
            continue;
        MediaWallModel::Cell& cell = m_model->m_cells[r];
        // The row number alone is no proof: the cell must still belong to this path and still be
        // waiting.
        if (cell.path != path || cell.state != MediaWallModel::Thumb::Pending)
            continue;
        if (image.isNull()) {
            cell.state = MediaWallModel::Thumb::Missing;
        } else {
            cell.state = MediaWallModel::Thumb::Shown;
            cell.image = image;
            m_model->m_held.insert(r);
        }
        update(m_model->index(r));
    }
}

void MediaWall::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    // Requests of cards that left the screen are dropped (those cards ask again when they are
    // painted); cards still on screen are not repainted by a scroll, so theirs are asked for
    // again at once. Pictures within a screen's distance stay held, the rest are let go.
    const auto [first, last] = visible_rows();
    ThumbLoader& loader = ThumbLoader::instance();
    loader.drop_waiting(this);
    QStringList still_wanted;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        QList<int>& rows = it.value();
        rows.removeIf([this, first, last](int r) {
            if (r >= first && r <= last)
                return false;
            // Without the step back to None, thumb_for would take the row for one already queued
            // and not add it to m_waiting, so its picture would have nowhere to arrive.
            if (r < m_model->rowCount() &&
                m_model->m_cells[r].state == MediaWallModel::Thumb::Pending)
                m_model->m_cells[r].state = MediaWallModel::Thumb::None;
            return true;
        });
        if (rows.isEmpty()) {
            it = m_waiting.erase(it);
        } else {
            still_wanted << it.key();
            ++it;
        }
    }
    // A separate loop, because thumb_ready removes entries from m_waiting and would break the
    // iteration above. The loader may answer at once here; a missing file comes with a null image,
    // which thumb_ready marks as Missing.
    for (const QString& path : std::as_const(still_wanted)) {
        const auto result = loader.request(path, CARD_THUMB_BOX, this);
        if (result.state != ThumbLoader::State::Pending)
            thumb_ready(path, CARD_THUMB_BOX, result.image);
    }
    // Keeps one more screen above and below. With rows 12 to 35 visible, a screen is 24 rows and
    // pictures of rows -12 to 59 stay, the negative part being harmless.
    const int screen = std::max(COLS, last - first + 1);
    m_model->release_outside(first - screen, last + screen);
}

// Opens the card under a left-button release. The cell's margin is taken off first, as in paint,
// so a click in the gap between cards opens nothing.
void MediaWall::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid() && on_open) {
            const QRect card = visualRect(index).adjusted(CARD_GAP, CARD_GAP, -CARD_GAP, -CARD_GAP);
            if (card.contains(event->position().toPoint())) {
                on_open(m_model->rows()[index.row()]);
                // Returns without touching the index again, as the callback may lead to new rows
                // in the model.
                return;
            }
        }
    }
    QListView::mouseReleaseEvent(event);
}

// ---- page ----

PageMeta MediaPage::meta() {
    return {u"影像资料"_s, u"术前 / 术中 / 术后 / 复诊照片与皮肤检测报告分类存档、集中管理"_s,
            Permission::MEDIA_VIEW};
}

MediaPage::~MediaPage() = default;

void MediaPage::build() {
    auto* col = page_column(this, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(u"mediaTabs"_s);
    auto* by_patient = new QWidget(m_tabs);
    by_patient->setObjectName(u"patientTab"_s);
    auto* overview = new QWidget(m_tabs);
    overview->setObjectName(u"overviewTab"_s);
    m_tabs->addTab(by_patient, u"按患者浏览"_s);
    m_tabs->addTab(overview, u"影像总览"_s);
    col->addWidget(m_tabs);
    build_patient_tab(by_patient);
    build_overview_tab(overview);
    // The tab index follows the order of the addTab calls above: 0 is the patient tab, 1 the
    // overview. The wall's queries are put off until the overview is first opened.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 1 && !m_rendered)
            guarded(this, u"加载失败"_s, [this] { render_overview(); });
    });

    // The patient to show first: an id, or a patient row given as a map with its id.
    const QVariant wanted = arg(u"patient"_s);
    // A map counts just when it holds an id. Otherwise the value is read as a number, and zero or
    // less leaves no patient preselected, so the index falls back to its first row.
    if (wanted.canConvert<QVariantMap>() && wanted.toMap().contains(u"id"_s))
        m_current = wanted.toMap().value(u"id"_s).toLongLong();
    else if (wanted.isValid() && wanted.toLongLong() > 0)
        m_current = wanted.toLongLong();
}

void MediaPage::build_patient_tab(QWidget* tab) {
    QVBoxLayout* col = tab_column(tab, 10);
    col->addWidget(build_patient_search(tab));
    auto* body = new QHBoxLayout;
    body->setSpacing(12);
    body->addWidget(build_patient_index(tab));
    auto* right = new QVBoxLayout;
    right->setSpacing(10);
    right->addWidget(build_current_patient(tab));
    right->addWidget(build_grid_area(tab), 1);
    body->addLayout(right, 1);
    col->addLayout(body, 1);
}

// The search line over the index: the field, its buttons, what it matches, the count.
QWidget* MediaPage::build_patient_search(QWidget* tab) {
    const LineCard search = line_card(tab, u"searchCard"_s);
    QHBoxLayout* row = search.row;
    row->addWidget(theme::plain_label(search.card, u"检索患者："_s, u"text_muted"_s, 9));
    m_search = new QLineEdit(search.card);
    m_search->setObjectName(u"patientSearch"_s);
    m_search->setAccessibleName(u"检索患者"_s);
    m_search->setFont(theme::font(9));
    m_search->setFixedWidth(theme::chars_wide(26, theme::font(9)));
    row->addWidget(m_search);
    row->addSpacing(8);
    row->addWidget(action_button(
        search.card, u"searchButton"_s, u"查询"_s, theme::BTN_COMPACT_PRIMARY,
        [this] { rebuild_index(); }, u"查询失败"_s));
    row->addSpacing(6);
    // Clearing the field does not run a search by itself, so the index is rebuilt explicitly.
    const auto reset = [this] {
        m_search->clear();
        rebuild_index();
    };
    row->addWidget(action_button(search.card, u"resetSearchButton"_s, u"重置"_s, theme::BTN_COMPACT,
                                 reset, u"查询失败"_s));
    row->addWidget(theme::plain_label(
        search.card, u"\u3000（姓名 / 档案编号 / 手机号，支持模糊匹配）"_s, u"text_light"_s, 8));
    row->addStretch(1);
    m_index_count = theme::plain_label(search.card, {}, u"text_muted"_s, 9);
    m_index_count->setObjectName(u"indexCount"_s);
    row->addWidget(m_index_count);
    connect(m_search, &QLineEdit::returnPressed, this,
            [this] { guarded(this, u"查询失败"_s, [this] { rebuild_index(); }); });
    return search.card;
}

// The patients with media, latest first; selecting one shows their grid.
QWidget* MediaPage::build_patient_index(QWidget* tab) {
    auto* panel = new QFrame(tab);
    panel->setObjectName(u"indexPanel"_s);
    panel->setFixedWidth(IDX_W);
    panel->setStyleSheet(u"#indexPanel { background: %1; border: 1px solid %2; }"_s.arg(
        theme::hex(u"card"_s), theme::hex(u"border"_s)));
    auto* panel_col = new QVBoxLayout(panel);
    panel_col->setContentsMargins(0, 0, 0, 0);
    panel_col->setSpacing(0);
    auto* heading = theme::plain_label(panel, u"患者（按最近影像排序）"_s, u"text_muted"_s, 9);
    heading->setContentsMargins(12, 10, 12, 6);
    panel_col->addWidget(heading);
    m_index = new widgets::DataTable(
        panel, index_columns(), {.on_select = [this](const db::Row* selected) {
            guarded(this, u"加载失败"_s, [this, selected] { index_selected(selected); });
        }});
    m_index->setObjectName(u"patientIndex"_s);
    m_index->set_name(u"患者（按最近影像排序）"_s);
    m_index->tree()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* table_box = new QVBoxLayout;
    table_box->setContentsMargins(10, 0, 0, 10);
    table_box->addWidget(m_index, 1);
    panel_col->addLayout(table_box, 1);
    return panel;
}

// Who is shown: the name, the details line and the way to the archive.
QWidget* MediaPage::build_current_patient(QWidget* tab) {
    const LineCard current = line_card(tab, u"currentPatientCard"_s);
    QHBoxLayout* row = current.row;
    row->addWidget(theme::plain_label(current.card, u"当前患者："_s, u"text_muted"_s, 9));
    m_name = theme::plain_label(current.card, u"—"_s, u"primary"_s, 10, true);
    m_name->setObjectName(u"currentPatientName"_s);
    row->addWidget(m_name);
    row->addSpacing(10);
    m_details = theme::plain_label(current.card, {}, u"text_muted"_s, 8);
    m_details->setObjectName(u"currentPatientDetails"_s);
    row->addWidget(m_details);
    row->addStretch(1);
    QPushButton* compare = action_button(this, u"compareButton"_s, u"对比"_s, theme::BTN_COMPACT,
                                         [this] { compare_photos(); });
    compare->setAccessibleName(u"对比"_s);
    row->addWidget(compare);
    row->addSpacing(6);
    row->addWidget(action_button(this, u"openArchiveButton"_s, u"打开患者档案"_s,
                                 theme::BTN_COMPACT, [this] { open_patient_archive(); }));
    return current.card;
}

// Where the current patient's grid, or a hint in its place, is mounted.
QWidget* MediaPage::build_grid_area(QWidget* tab) {
    m_area = new QWidget(tab);
    m_area->setObjectName(u"gridArea"_s);
    m_area_layout = new QVBoxLayout(m_area);
    m_area_layout->setContentsMargins(0, 0, 0, 0);
    return m_area;
}

void MediaPage::build_overview_tab(QWidget* tab) {
    QVBoxLayout* col = tab_column(tab, 0);
    col->addWidget(build_overview_filters(tab));
    col->addSpacing(8);
    col->addLayout(build_overview_tools(tab));
    col->addSpacing(8);
    col->addWidget(build_wall_card(tab), 1);
}

// Category and type narrow the wall as soon as one is picked, the keyword on "筛选".
QWidget* MediaPage::build_overview_filters(QWidget* tab) {
    // The combo signals bypass the card's own buttons, so their handler needs its own guard for a
    // failing query.
    const auto render = [this] { guarded(this, u"加载失败"_s, [this] { render_overview(); }); };
    FilterCard::Options card = FilterCard::slim();
    card.columns = 3;
    card.chars = 0;
    card.fill = true;
    card.error_title = u"加载失败"_s;
    auto* filter_card = new FilterCard(
        tab, [this] { render_overview(); }, card);
    filter_card->setObjectName(u"overviewFilterCard"_s);
    m_category = filter_card->add_combo(u"overviewCategory"_s, u"影像分类"_s);
    m_category->addItems(with_all(u"media_category"_s));
    m_type = filter_card->add_combo(u"overviewType"_s, u"资料类型"_s);
    m_type->addItems(with_all(u"media_type"_s));
    m_keyword = filter_card->add_line(u"overviewKeyword"_s, u"患者姓名 / 档案编号 / 文件名"_s,
                                      {.stretch = 2});
    filter_card->add_button(u"overviewResetButton"_s, u"重置"_s, theme::BTN_COMPACT,
                            [this] { reset_overview_filters(); });
    filter_card->add_button(u"overviewFilterButton"_s, u"筛选"_s, theme::BTN_COMPACT_PRIMARY,
                            [this] { render_overview(); });
    // `activated` fires for a choice by the user, not for setCurrentIndex, so resetting the
    // filters renders the wall once and not once per box.
    connect(m_category, &QComboBox::activated, this, render);
    connect(m_type, &QComboBox::activated, this, render);
    return filter_card;
}

QHBoxLayout* MediaPage::build_overview_tools(QWidget* tab) {
    const QList<Tool> tools = {
        {u"overviewRefreshButton"_s,
         u"刷新"_s,
         theme::BTN_COMPACT,
         [this] { render_overview(); },
         {},
         u"加载失败"_s},
        {u"exportButton"_s, u"📄 导出 Excel"_s, theme::BTN_COMPACT, [this] { export_excel(); }},
        {u"openMediaDirButton"_s,
         u"打开影像目录"_s,
         theme::BTN_COMPACT,
         [this] { open_media_dir(); },
         {},
         u"打开失败"_s},
    };
    const ToolBar bar = tool_bar(
        tab, tools,
        {.tip = u"提示：点击任意缩略图即可放大查看原图"_s, .note_name = u"overviewCount"_s});
    m_overview_count = bar.note;
    return bar.row;
}

// The wall of every patient's media, or the note that nothing matches.
QWidget* MediaPage::build_wall_card(QWidget* tab) {
    auto* wall_card = new Card(tab);
    wall_card->setObjectName(u"overviewCard"_s);
    m_overview_stack = new QStackedWidget(wall_card);
    m_wall = new MediaWall(m_overview_stack);
    m_wall->setAccessibleName(u"影像资料"_s);
    // The row is a reference into the wall's model, good until the next set_rows; it is used
    // within this call and not stored.
    m_wall->on_open = [this](const db::Row& row) {
        guarded(this, u"打开失败"_s, [this, &row] { open_overview_row(row); });
    };
    m_overview_empty = hint_label(
        m_overview_stack, u"没有符合条件的影像资料\n可调整筛选条件，或点「重置」查看全部"_s, 70);
    m_overview_empty->setObjectName(u"overviewEmpty"_s);
    m_overview_empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_overview_stack->addWidget(m_wall);
    m_overview_stack->addWidget(m_overview_empty);
    auto* wall_box = new QVBoxLayout;
    wall_box->setContentsMargins(4, 4, 4, 4);
    wall_box->addWidget(m_overview_stack);
    wall_card->body()->addLayout(wall_box, 1);
    return wall_card;
}

// Reloads the index while keeping the current patient, then the grid, then the wall if it has been
// rendered before.
void MediaPage::refresh() {
    const std::optional<qint64> wanted = m_current;
    rebuild_index(wanted);
    // A new grid on every refresh, also for the patient already shown.
    if (m_current && !m_first_refresh)
        mount_grid();
    m_first_refresh = false;
    if (m_rendered)
        render_overview();
}

void MediaPage::choose_patient() {
    m_tabs->setCurrentIndex(0);
    m_search->setFocus(Qt::OtherFocusReason);
}

// Searches with the trimmed keyword and picks the patient to show: `wanted`, else the current one,
// else the first row when neither is listed. A search that leaves out the current patient
// therefore moves the page to the first match. With no rows the current patient is cleared and a
// hint takes the grid's place.
void MediaPage::rebuild_index(std::optional<qint64> wanted) {
    const QString keyword = m_search->text().trimmed();
    const db::Rows rows = dao::patient_media_index(keyword);
    // Filling the table and selecting a row can report a selection; while muted, index_selected
    // ignores it, so the patient is not switched halfway through.
    m_muted = true;
    m_index->set_data(rows);
    m_muted = false;
    m_index_count->setText(u"共 %1 位患者"_s.arg(rows.size()));

    if (rows.isEmpty()) {
        m_current.reset();
        m_patient.reset();
        m_name->setText(u"—"_s);
        m_details->clear();
        show_hint(
            keyword.isEmpty()
                ? u"还没有患者档案\n请先到「患者档案」建档，再回来归档影像"_s
                : u"没有匹配「%1」的患者\n换个关键词，或点「重置」查看全部患者"_s.arg(keyword));
        return;
    }
    const std::optional<qint64> target = wanted ? wanted : m_current;
    int position = 0;
    // The position is looked up in the table's own rows, because select_row counts in what the
    // table shows and not in the query result.
    const db::Rows& shown = m_index->current_rows();
    for (qsizetype i = 0; target && i < shown.size(); ++i)
        if (shown[i].integer(u"id"_s) == *target) {
            position = int(i);
            break;
        }
    m_muted = true;
    m_index->select_row(position);
    m_muted = false;
    show_patient(shown[position].integer(u"id"_s));
    // The same patient keeps the mounted grid, which matters when the grid's own change callback
    // led here. show_patient has run just before, so m_current holds a value.
    if (!m_grid || m_grid->patient_id() != *m_current)
        mount_grid();
}

// Runs on a selection in the index. No row, or the patient whose grid is already mounted, changes
// nothing.
void MediaPage::index_selected(const db::Row* row) {
    if (m_muted || !row)
        return;
    const qint64 id = row->integer(u"id"_s);
    if (m_current == id && m_grid)
        return;
    show_patient(id);
    mount_grid();
}

// Reads the patient afresh and fills the name and details line, without touching the grid. When
// the record is gone, m_current keeps the id but m_patient is empty, and mount_grid then leaves
// the area blank.
void MediaPage::show_patient(qint64 id) {
    m_current = id;
    m_patient = dao::get_patient(id);
    if (!m_patient) {
        m_name->setText(u"—"_s);
        m_details->clear();
        return;
    }
    m_name->setText(m_patient->text(u"name"_s));
    QStringList items;
    const auto add = [&items](const QString& text) {
        if (!text.isEmpty())
            items << text;
    };
    add(m_patient->text(u"archive_no"_s));
    add(m_patient->text(u"gender"_s));
    const QString age = m_patient->text(u"age"_s);
    // Age 0 is left out like an empty one; the other parts are joined with dots, as in archive
    // number · gender · 32 岁 · 5 项影像资料.
    if (!age.isEmpty() && age != u"0"_s)
        add(u"%1 岁"_s.arg(age));
    add(u"%1 项影像资料"_s.arg(dao::count_media(id)));
    m_details->setText(items.join(u"\u3000·\u3000"_s));
}

void MediaPage::clear_area() {
    // Later, not now: the grid may be the caller (its change callback runs this).
    if (m_grid) {
        m_grid->hide();
        m_grid->deleteLater();
        m_grid = nullptr;
    }
    delete m_hint;
    m_hint = nullptr;
    // Takes out leftover items such as the stretch under a hint. Deleting a layout item does not
    // delete the widget it held, so the grid still lives until its deferred deletion.
    while (QLayoutItem* item = m_area_layout->takeAt(0))
        delete item;
}

void MediaPage::show_hint(const QString& text) {
    clear_area();
    m_hint = hint_label(m_area, text, 90);
    m_hint->setObjectName(u"patientHint"_s);
    m_area_layout->addWidget(m_hint);
    m_area_layout->addStretch(1);
}

// Replaces whatever is in the area with a new grid for the current patient. Call show_patient
// first, since the grid is given m_patient.
void MediaPage::mount_grid() {
    clear_area();
    if (!m_current || !m_patient)
        return;
    m_grid = new MediaGrid(
        m_area, this, *m_patient, [this] { after_grid_change(); }, GRID_COLS, true);
    m_area_layout->addWidget(m_grid, 1);
    m_grid->reload();
}

// The grid reports its own change, so it stays mounted; the index is rebuilt for its counts and
// order, and the wall if it was rendered.
void MediaPage::after_grid_change() {
    rebuild_index(m_current);
    if (m_rendered)
        render_overview();
}

// Here the deletion came from a viewer opened on the wall, so the patient's grid knows nothing of
// it and is mounted anew.
void MediaPage::after_deletion() {
    rebuild_index(m_current);
    if (m_current)
        mount_grid();
    if (m_rendered)
        render_overview();
}

// Reads the filters at the moment of the call. The wall and the export share it, so a keyword
// typed but not yet applied with "筛选" already counts for the export.
db::Rows MediaPage::overview_rows() const {
    return dao::media_overview({.category = choice(m_category),
                                .media_type = choice(m_type),
                                .keyword = m_keyword->text()});
}

void MediaPage::render_overview() {
    // Stays false if a query below throws, so the next switch to the overview tab tries again.
    m_rendered = false;
    db::Rows rows = overview_rows();
    const qint64 total = dao::count_media();
    // The total ignores the filters. The row count is taken here because the rows are moved into
    // the wall further down.
    m_overview_count->setText(u"显示 %1 / 共 %2 项影像资料"_s.arg(rows.size()).arg(total));
    if (rows.isEmpty()) {
        // Empties the hidden wall as well, which drops its old pictures and waiting requests.
        m_wall->set_rows({});
        m_overview_stack->setCurrentWidget(m_overview_empty);
    } else {
        m_wall->set_rows(std::move(rows));
        m_overview_stack->setCurrentWidget(m_wall);
    }
    m_rendered = true;
}

void MediaPage::reset_overview_filters() {
    m_category->setCurrentIndex(0);
    m_type->setCurrentIndex(0);
    m_keyword->clear();
    render_overview();
}

void MediaPage::open_overview_row(const db::Row& row) {
    // Loaded again by id, as the wall's row may be out of date; a record deleted meanwhile opens
    // nothing.
    const auto media = dao::get_media(row.integer(u"id"_s));
    if (!media)
        return;
    // The viewer's callback may come after the page is gone, so it holds a guarded pointer and
    // checks it first.
    QPointer<MediaPage> self(this);
    new MediaViewer(this, *media, [self] {
        if (self)
            guarded(self, u"加载失败"_s, [self] { self->after_deletion(); });
    });
}

QString MediaPage::export_excel() {
    static const QList<ExportColumn> columns = {
        {u"患者"_s, u"patient_name"_s, 10},     {u"档案编号"_s, u"archive_no"_s, 13},
        {u"分类"_s, u"category"_s, 9},          {u"类型"_s, u"media_type"_s, 10},
        {u"文件名"_s, u"file_name"_s, 34},      {u"描述"_s, u"description"_s, 30},
        {u"拍摄日期"_s, u"capture_date"_s, 12}, {u"上传人"_s, u"created_by"_s, 10},
    };
    // Declared outside the two callbacks: the first fills it, the second counts it for the audit.
    // Both capture it by reference, so they must run before this method returns, the export first.
    db::Rows rows;
    return run_export(
        this,
        [&] {
            rows = overview_rows();
            return exporter::export_xlsx(exporter::export_filename(u"影像资料清单"_s, u"xlsx"_s),
                                         export_headings(columns),
                                         exporter::pick(rows, export_keys(columns)),
                                         {.sheet_name = u"影像资料"_s,
                                          .widths = export_widths(columns),
                                          .title = u"影像资料归档清单"_s});
        },
        [&] { audit_export(MODULE, u"Excel"_s, u"%1 条"_s.arg(rows.size())); });
}

void MediaPage::open_media_dir() {
    // Created first if absent, since a folder that does not exist cannot be opened.
    QDir().mkpath(config::MEDIA_DIR());
    if (!desktop::open_path(config::MEDIA_DIR()))
        msg::warning(
            this, u"打开失败"_s,
            u"系统无法打开影像目录：\n%1"_s.arg(QDir::toNativeSeparators(config::MEDIA_DIR())));
}

void MediaPage::compare_photos() {
    if (!m_current) {
        msg::info(this, u"提示"_s, u"请先在左侧选择一位患者"_s);
        return;
    }
    open_media_compare(this, *m_current);
}

// Reads the patient again before opening the archive; a record that no longer exists gets the same
// message as no selection. The page's refresh is passed along as the callback.
void MediaPage::open_patient_archive() {
    const std::optional<db::Row> patient =
        m_current ? dao::get_patient(*m_current) : std::optional<db::Row>();
    if (!patient) {
        msg::info(this, u"提示"_s, u"请先在左侧选择一位患者"_s);
        return;
    }
    open_patient_detail(this, *patient, tied(this, &MediaPage::refresh));
}

} // namespace ui
