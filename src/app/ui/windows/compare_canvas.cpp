/*
 * Shows two photos through one shared view, side by side, blended or split by a divider. The view
 * is a zoom factor and a centre in the first photo's pixels; the second photo is first mapped into
 * those pixels by the alignment, so panning and zooming move both together. Painting and
 * hit-testing go through photo_to_screen, which keeps clicks and drawing in agreement. Mouse input
 * pans, drags the divider or, while marking, reports the clicked photo pixel by signal; the marks
 * drawn are those handed in through set_marks.
 */
#include "ui/windows/compare_canvas.h"

#include "ui/kit/theme.h"
#include "ui/windows/image_canvas.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double ZOOM_STEP = 1.25;
// A press and release closer than this is a click, not a drag.
constexpr double CLICK_SLOP = 4.0;
// How close to the divider a press takes hold of it.
constexpr double DIVIDER_GRIP = 8.0;
// Half the side of the box the mark's number is centred in as well, so changing it moves circle
// and number together.
constexpr double MARK_RADIUS = 10.0;

} // namespace

CompareCanvas::CompareCanvas(QWidget* parent)
    : QWidget(parent) {
    setObjectName(u"compareCanvas"_s);
    setAccessibleName(u"对比画面"_s); // the second picker is "对比照片"
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events arrive only while a button is held, and the cursor could not
    // change when hovering over the divider.
    setMouseTracking(true);
    setMinimumSize(320, 240);
    update_cursor();
}

CompareCanvas::~CompareCanvas() = default;

void CompareCanvas::set_photos(const QList<QImage>& first, const QList<QImage>& second) {
    m_levels[0] = first;
    m_levels[1] = second;
    m_message.clear();
    // Must follow the assignment of the levels, because fit() takes the centre from the first
    // photo's size. Labels, marks and alignment stay as they were set.
    fit();
}

void CompareCanvas::show_message(const QString& text) {
    m_levels[0].clear();
    m_levels[1].clear();
    m_message = text;
    update();
}

const QImage& CompareCanvas::photo(int index) const {
    // A shared empty image, so the returned reference stays valid when no photo is loaded. Its
    // size is empty, which scale_in checks for.
    static const QImage none;
    return m_levels[index].isEmpty() ? none : m_levels[index].first();
}

void CompareCanvas::set_labels(const QString& first, const QString& second) {
    m_labels[0] = first;
    m_labels[1] = second;
    update();
}

void CompareCanvas::set_mode(CompareMode mode) {
    m_mode = mode;
    // Marking exists only in Side mode: leaving that mode ends it, and set_marking switches to it.
    // photo_at relies on the same rule and finds nothing in the other modes.
    if (mode != CompareMode::Side)
        m_marking = false;
    update_cursor();
    update();
}

void CompareCanvas::set_opacity(double opacity) {
    m_opacity = std::clamp(opacity, 0.0, 1.0);
    update();
}

void CompareCanvas::set_divider(double divider) {
    m_divider = std::clamp(divider, 0.0, 1.0);
    update();
}

void CompareCanvas::set_alignment(const QTransform& second_to_first) {
    // Maps pixels of the second photo to pixels of the first; the identity lays both on each other
    // at their top left corners.
    m_alignment = second_to_first;
    update();
}

void CompareCanvas::set_marks(int photo, const QList<QPointF>& points) {
    // Keeps at most the first two points; draw_marks joins them with a line once both are there.
    m_marks[photo] = points.mid(0, 2);
    update();
}

void CompareCanvas::set_marking(bool on) {
    m_marking = on;
    if (on)
        m_mode = CompareMode::Side;
    update_cursor();
    update();
}

void CompareCanvas::zoom_by(double factor, std::optional<QPointF> anchor) {
    if (!has_photos())
        return;
    const QList<QRectF> all = panes();
    // Without an anchor the middle of the first pane is held. An anchor in the gap between the
    // panes lies in neither, and the first pane is used.
    const QPointF at = anchor.value_or(all.first().center());
    QRectF pane = all.first();
    for (const QRectF& r : all)
        if (r.contains(at))
            pane = r;
    const double before = scale_in(pane);
    // The limit is applied before the centre is computed, so at the end of the range the scale
    // stays put and the view does not drift.
    const double next = std::clamp(m_zoom * factor, MIN_ZOOM, MAX_ZOOM);
    // The first photo's point under `at` stays under it.
    const QPointF held = m_centre + (at - pane.center()) / before;
    m_zoom = next;
    // With centre x 500, scale 0.5 and the pointer 100 right of the pane's middle, the held point
    // is 700. At scale 0.625 the centre becomes 700 - 160 = 540, and 700 is still drawn 100 right
    // of the middle.
    m_centre = held - (at - pane.center()) / scale_in(pane);
    update();
}

void CompareCanvas::zoom_in() {
    zoom_by(ZOOM_STEP);
}

void CompareCanvas::zoom_out() {
    zoom_by(1.0 / ZOOM_STEP);
}

void CompareCanvas::fit() {
    m_zoom = 1.0;
    // Zoom 1 means the whole first photo fits its pane, since scale_in multiplies the fitting
    // scale by the zoom.
    m_centre = QRectF(QPointF(0, 0), QSizeF(photo(0).size())).center();
    update();
}

void CompareCanvas::pan_by(QPointF delta) {
    if (!has_photos())
        return;
    // The centre moves against the drag: 50 to the right at scale 0.5 takes it 100 photo pixels to
    // the left. Both panes have the same size, so the first one's scale holds for either.
    m_centre -= delta / scale_in(panes().first());
    update();
}

QList<QRectF> CompareCanvas::panes() const {
    const QRectF all(rect());
    if (m_mode != CompareMode::Side)
        return {all};
    const double half = (all.width() - PANE_GAP) / 2.0;
    return {QRectF(0, 0, half, all.height()), QRectF(half + PANE_GAP, 0, half, all.height())};
}

double CompareCanvas::scale_in(const QRectF& pane) const {
    const QSize size = photo(0).size();
    if (size.isEmpty() || pane.isEmpty())
        return 1.0;
    // The smaller ratio lets the whole photo fit: 1600 x 1000 in a pane of 800 x 600 gives
    // min(0.5, 0.6) = 0.5. The second photo's size plays no part.
    return std::min(pane.width() / size.width(), pane.height() / size.height()) * m_zoom;
}

QTransform CompareCanvas::view(const QRectF& pane) const {
    const double k = scale_in(pane);
    QTransform t;
    // QTransform applies the call written last first: the centre moves to the origin, is scaled,
    // and lands in the middle of the pane.
    t.translate(pane.center().x(), pane.center().y());
    t.scale(k, k);
    t.translate(-m_centre.x(), -m_centre.y());
    return t;
}

QTransform CompareCanvas::photo_to_screen(int photo, const QRectF& pane) const {
    // In a QTransform product the left factor applies first, so the second photo goes into the
    // first one's pixels and then to the screen.
    return photo == 0 ? view(pane) : m_alignment * view(pane);
}

QPointF CompareCanvas::to_screen(int photo, QPointF pixel, int pane) const {
    // value() gives an empty rectangle for a pane the mode does not have, and scale_in then falls
    // back to 1 instead of dividing by zero.
    return photo_to_screen(photo, panes().value(pane)).map(pixel);
}

std::optional<std::pair<int, QPointF>> CompareCanvas::photo_at(QPointF screen) const {
    if (m_mode != CompareMode::Side || !has_photos())
        return std::nullopt;
    const QList<QRectF> all = panes();
    for (int i = 0; i < all.size(); ++i) {
        if (!all[i].contains(screen))
            continue;
        bool invertible = false;
        // The way back from screen to photo pixels needs an invertible transform; a degenerate
        // alignment counts as no hit. Points in the pane but beside the photo are rejected as
        // well.
        const QPointF pixel = photo_to_screen(i, all[i]).inverted(&invertible).map(screen);
        if (invertible && QRectF(QPointF(0, 0), QSizeF(photo(i).size())).contains(pixel))
            return std::pair{i, pixel};
    }
    return std::nullopt;
}

void CompareCanvas::draw_photo(QPainter& p, int photo, const QRectF& pane, const QRectF& clip,
                               double opacity) const {
    const QList<QImage>& levels = m_levels[photo];
    const QTransform to_screen = photo_to_screen(photo, pane);
    // The root of the determinant is the mean length scale, which stays right when the alignment
    // rotates or mirrors. It picks which stored size of the photo to draw.
    const QImage& level = levels[level_index(levels, std::sqrt(std::abs(to_screen.determinant())))];
    // Brings the reduced level back to full-size pixels before the view applies: a level 1000 wide
    // of a photo 4000 wide gives 4. Every level thus covers the same place on screen.
    const double f = double(levels.first().width()) / double(level.width());
    p.save();
    p.setClipRect(clip);
    p.setOpacity(opacity);
    p.setTransform(QTransform::fromScale(f, f) * to_screen);
    p.drawImage(QPointF(0, 0), level);
    p.restore();
}

void CompareCanvas::draw_marks(QPainter& p, int photo, const QRectF& pane) const {
    const QList<QPointF>& marks = m_marks[photo];
    if (marks.isEmpty())
        return;
    const QTransform to_screen = photo_to_screen(photo, pane);
    const QColor accent = theme::color(u"accent"_s);
    p.save();
    p.setClipRect(pane);
    if (marks.size() == 2) {
        p.setPen(QPen(accent, 1.5, Qt::DashLine));
        p.drawLine(to_screen.map(marks[0]), to_screen.map(marks[1]));
    }
    p.setFont(theme::font(8, true));
    for (int i = 0; i < marks.size(); ++i) {
        const QPointF at = to_screen.map(marks[i]);
        // Set again for every mark, because the dashed line above leaves its own pen; the circle's
        // outline and the number both use this one.
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(accent);
        p.drawEllipse(at, MARK_RADIUS, MARK_RADIUS);
        p.drawText(
            QRectF(at.x() - MARK_RADIUS, at.y() - MARK_RADIUS, 2 * MARK_RADIUS, 2 * MARK_RADIUS),
            Qt::AlignCenter, QString::number(i + 1));
    }
    p.restore();
}

void CompareCanvas::draw_label(QPainter& p, const QString& text, const QRectF& pane,
                               bool right) const {
    if (text.isEmpty())
        return;
    const QFont font = theme::font(9);
    const QFontMetricsF metrics(font);
    // The text's size plus 8 on the left and right and 4 above and below, so the box grows with
    // the label.
    const QSizeF size(metrics.horizontalAdvance(text) + 16, metrics.height() + 8);
    const QPointF corner = right ? QPointF(pane.right() - 10 - size.width(), pane.top() + 10)
                                 : QPointF(pane.left() + 10, pane.top() + 10);
    const QRectF box(corner, size);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawRoundedRect(box, 4, 4);
    p.setPen(Qt::white);
    p.setFont(font);
    p.drawText(box, Qt::AlignCenter, text);
    p.restore();
}

void CompareCanvas::draw_divider(QPainter& p) const {
    const double x = divider_x();
    const double mid = height() / 2.0;
    p.save();
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(QPointF(x, 0), QPointF(x, height()));
    p.setBrush(theme::color(u"primary"_s));
    p.drawEllipse(QPointF(x, mid), 14, 14);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const QPointF left[3] = {{x - 9, mid}, {x - 3, mid - 5}, {x - 3, mid + 5}};
    const QPointF right[3] = {{x + 9, mid}, {x + 3, mid - 5}, {x + 3, mid + 5}};
    p.drawPolygon(left, 3);
    p.drawPolygon(right, 3);
    p.restore();
}

void CompareCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), theme::color(theme::VIEWER_STAGE));
    if (!has_photos()) {
        p.setPen(theme::color(theme::VIEWER_TEXT));
        p.setFont(theme::font(10));
        p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, m_message);
        // Returning here also protects draw_photo, which takes the first level without checking
        // for an empty list.
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    const QList<QRectF> all = panes();
    switch (m_mode) {
    case CompareMode::Side:
        for (int i = 0; i < 2; ++i) {
            draw_photo(p, i, all[i], all[i], 1.0);
            draw_marks(p, i, all[i]);
            draw_label(p, m_labels[i], all[i], false);
        }
        break;
    case CompareMode::Overlay:
        // The first photo is painted opaque and the second over it, so opacity 0 shows only the
        // first and 1 hides it wherever the second covers it.
        draw_photo(p, 0, all[0], all[0], 1.0);
        draw_photo(p, 1, all[0], all[0], m_opacity);
        draw_label(p, m_labels[0], all[0], false);
        draw_label(p, u"%1（%2%）"_s.arg(m_labels[1]).arg(qRound(m_opacity * 100)), all[0], true);
        break;
    case CompareMode::Split: {
        // Both halves keep the one view of the whole stage, each clipped to its side.
        const double x = divider_x();
        draw_photo(p, 0, all[0], QRectF(0, 0, x, height()), 1.0);
        draw_photo(p, 1, all[0], QRectF(x, 0, width() - x, height()), 1.0);
        draw_divider(p);
        draw_label(p, m_labels[0], all[0], false);
        draw_label(p, m_labels[1], all[0], true);
        break;
    }
    }
}

void CompareCanvas::wheelEvent(QWheelEvent* event) {
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        zoom_by(std::pow(ZOOM_STEP, steps), event->position());
    event->accept();
}

bool CompareCanvas::near_divider(QPointF at) const {
    return m_mode == CompareMode::Split && std::abs(at.x() - divider_x()) <= DIVIDER_GRIP;
}

void CompareCanvas::update_cursor() {
    setCursor(m_marking ? Qt::CrossCursor : Qt::OpenHandCursor);
}

void CompareCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_press = event->position();
        if (near_divider(event->position())) {
            m_dragging_divider = true;
        } else {
            m_drag = event->position();
            if (!m_marking)
                setCursor(Qt::ClosedHandCursor);
        }
    }
    QWidget::mousePressEvent(event);
}

void CompareCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    if (m_dragging_divider) {
        // A drag stops short of the edges, at 20 and 980 in a width of 1000, so the handle stays
        // within reach. set_divider itself accepts the full 0 to 1.
        set_divider(std::clamp(at.x() / std::max(1, width()), 0.02, 0.98));
        emit divider_moved(m_divider);
    } else if (m_drag) {
        pan_by(at - *m_drag);
        // The last position moves along, so each event pans only by the step since the previous
        // one.
        m_drag = at;
    } else if (near_divider(at)) {
        setCursor(Qt::SplitHCursor);
    } else {
        update_cursor();
    }
    QWidget::mouseMoveEvent(event);
}

void CompareCanvas::mouseReleaseEvent(QMouseEvent* event) {
    // Decided before the state below is cleared, as it depends on the press position and on
    // whether the divider was held.
    const bool click =
        m_press && !m_dragging_divider && QLineF(*m_press, event->position()).length() < CLICK_SLOP;
    m_press.reset();
    m_drag.reset();
    m_dragging_divider = false;
    update_cursor();
    // The signal goes out after the drag state is reset, so a receiver that changes mode or photos
    // finds no drag in progress.
    if (click && m_marking && event->button() == Qt::LeftButton)
        if (const auto hit = photo_at(event->position()))
            emit marked(hit->first, hit->second);
    QWidget::mouseReleaseEvent(event);
}

} // namespace ui
