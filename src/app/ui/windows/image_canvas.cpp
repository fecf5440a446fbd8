/*
 * Holds a picture as a chain of halved copies plus a scale, quarter turns and an offset from the
 * widget's centre, and turns mouse input into changes of these. While m_fit is set, refit()
 * derives the scale again when the picture, the widget size or the turn changes; zoom_by() and
 * actual_size() clear it, and the scale is then the user's until fit() or clear(). paintEvent()
 * draws from this state alone.
 */
#include "ui/windows/image_canvas.h"

#include "images.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace ui {

namespace {

constexpr double ZOOM_STEP = 1.25;

} // namespace

double fit_scale(QSize image, QSize view, int quarter_turns, double limit) {
    if (image.isEmpty() || view.isEmpty())
        return 1.0;
    // An odd number of turns swaps width and height: a 4000×3000 photo turned once in a 900×800
    // view gives min(900/3000, 800/4000) = 0.2.
    const QSize shown = quarter_turns % 2 != 0 ? image.transposed() : image;
    return std::min(
        {double(view.width()) / shown.width(), double(view.height()) / shown.height(), limit});
}

QList<QImage> halvings(const QImage& image, int smallest) {
    QList<QImage> levels{image};
    // A long side of 4000 gives copies of 4000, 2000, 1000 and 500 for `smallest` 256, as 250
    // would be too small. A null image comes back as a list of one null image.
    while (!levels.last().isNull() &&
           std::max(levels.last().width(), levels.last().height()) / 2 >= smallest)
        levels.append(levels.last().scaled(levels.last().size() / 2, Qt::IgnoreAspectRatio,
                                           Qt::SmoothTransformation));
    return levels;
}

QList<QImage> full_size_levels(const QString& path) {
    return halvings(images::load_preview(path, QSize(1 << 16, 1 << 16)).image);
}

qsizetype level_index(const QList<QImage>& levels, double scale) {
    qsizetype i = 0;
    // Scale 0.2 steps to 0.4 and 0.8, so copy 2 is drawn at 0.8; a further step would enlarge a
    // copy.
    while (i + 1 < levels.size() && scale * 2.0 <= 1.0) {
        ++i;
        scale *= 2.0;
    }
    return i;
}

ImageCanvas::ImageCanvas(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("viewerCanvas"));
    setMouseTracking(false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::OpenHandCursor);
}

ImageCanvas::~ImageCanvas() = default;

void ImageCanvas::set_levels(const QList<QImage>& levels, bool stand_in) {
    const double old_width = m_levels.isEmpty() ? 0 : m_levels.first().width();
    m_levels = levels;
    m_stand_in = stand_in;
    m_announced = false;
    if (!m_fit && old_width > 0 && !levels.isEmpty() && levels.first().width() > 0)
        m_scale *= old_width / levels.first().width(); // same size on screen
    refit();
    update();
}

void ImageCanvas::clear() {
    m_levels.clear();
    m_fit = true;
    m_turns = 0;
    m_offset = {};
    update();
}

const QImage& ImageCanvas::image() const {
    static const QImage none;
    return m_levels.isEmpty() ? none : m_levels.first();
}

void ImageCanvas::refit() {
    if (!m_fit || m_levels.isEmpty())
        return;
    // A photo is never enlarged to fit; a stand-in fills the space its photo will take.
    m_scale = fit_scale(m_levels.first().size(), size(), m_turns, m_stand_in ? 1e6 : 1.0);
    m_offset = {};
}

void ImageCanvas::zoom_by(double factor, std::optional<QPointF> anchor) {
    if (m_levels.isEmpty())
        return;
    // Clamped before the offset is worked out, so at a limit the picture stays put. An anchor 100
    // right of the centre with factor 2 moves a zero offset to 100 − 100 × 2 = −100.
    const double next = std::clamp(m_scale * factor, MIN_SCALE, MAX_SCALE);
    const QPointF centre = QPointF(width(), height()) / 2.0;
    const QPointF at = anchor.value_or(centre);
    // The picture point under `at` stays under it.
    m_offset = at - centre - (at - centre - m_offset) * (next / m_scale);
    m_scale = next;
    m_fit = false;
    update();
}

void ImageCanvas::zoom_in() {
    zoom_by(ZOOM_STEP);
}

void ImageCanvas::zoom_out() {
    zoom_by(1.0 / ZOOM_STEP);
}

void ImageCanvas::fit() {
    m_fit = true;
    refit();
    update();
}

void ImageCanvas::actual_size() {
    if (m_levels.isEmpty())
        return;
    m_fit = false;
    m_scale = 1.0;
    m_offset = {};
    update();
}

void ImageCanvas::rotate_right() {
    m_turns = (m_turns + 1) % 4;
    m_offset = {};
    refit();
    update();
}

void ImageCanvas::pan_by(QPointF delta) {
    m_offset += delta;
    update();
}

const QImage& ImageCanvas::level_for(double scale, double* level_scale) const {
    // Needs at least one level. The real widths are compared because halving an odd size rounds.
    const qsizetype i = level_index(m_levels, scale);
    *level_scale = scale * double(m_levels.first().width()) / double(m_levels[i].width());
    return m_levels[i];
}

void ImageCanvas::paintEvent(QPaintEvent*) {
    if (m_levels.isEmpty() || m_levels.first().isNull())
        return;
    double s = 1.0;
    const QImage& level = level_for(m_scale, &s);
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The picture is centred on the origin, scaled, turned and moved last, so the offset follows
    // the screen's axes at any turn.
    p.translate(QPointF(width(), height()) / 2.0 + m_offset);
    p.rotate(90.0 * m_turns);
    p.scale(s, s);
    p.drawImage(QPointF(-level.width() / 2.0, -level.height() / 2.0), level);
    if (!m_stand_in && !m_announced) {
        // Set before the signal, so a repaint caused by a slot does not announce again.
        m_announced = true;
        emit photo_painted();
    }
}

void ImageCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refit();
}

void ImageCanvas::wheelEvent(QWheelEvent* event) {
    // A usual wheel notch is 120; two notches up zoom by 1.25² = 1.5625.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        zoom_by(std::pow(ZOOM_STEP, steps), event->position());
    event->accept();
}

void ImageCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_drag = event->position();
        setCursor(Qt::ClosedHandCursor);
    }
    QWidget::mousePressEvent(event);
}

void ImageCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (m_drag) {
        pan_by(event->position() - *m_drag);
        // Moves along with the pointer, so each event pans by its own step.
        m_drag = event->position();
    }
    QWidget::mouseMoveEvent(event);
}

void ImageCanvas::mouseReleaseEvent(QMouseEvent* event) {
    m_drag.reset();
    setCursor(Qt::OpenHandCursor);
    QWidget::mouseReleaseEvent(event);
}

} // namespace ui
