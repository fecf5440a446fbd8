/*
 * Works out how a second photo lies on a first, then draws it there. The placement comes either
 * from two marked point pairs or, without marks, from the two sizes alone. Both ways yield a
 * QTransform from second-photo pixels to first-photo pixels, which is the direction aligned_copy
 * draws in. Nothing is kept between calls.
 */
#include "images_compare.h"

#include "dao/refusal.h"
#include "format.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace images {

using namespace Qt::Literals::StringLiterals;

namespace {

// Points closer than this are one point to the eye.
constexpr double MIN_DISTANCE = 1.0;

double length(QPointF v) {
    return std::hypot(v.x(), v.y());
}

} // namespace

QTransform align_by_points(const MarkedPoints& first, const MarkedPoints& second) {
    const QPointF a = first[1] - first[0];
    const QPointF b = second[1] - second[0];
    if (length(a) < MIN_DISTANCE || length(b) < MIN_DISTANCE)
        throw dao::Refusal(u"两个标记点重合，无法对齐，请重新标记"_s);
    // Points 300 pixels apart on the first photo and 150 on the second give 2.0: the second is
    // enlarged twice. The distance check above keeps the divisor at 1 or more.
    const double scale = length(a) / length(b);
    if (scale < MIN_ALIGN_SCALE || scale > MAX_ALIGN_SCALE)
        throw dao::Refusal(
            u"两张照片的比例相差 %1 倍，超出 0.25–4 倍，请重新标记"_s.arg(format::fixed(scale, 2)));
    // The difference may fall outside -π to π; only its cosine and sine are used, so a full turn
    // more or less changes nothing.
    const double angle = std::atan2(a.y(), a.x()) - std::atan2(b.y(), b.x());
    const double c = scale * std::cos(angle);
    const double s = scale * std::sin(angle);
    // p' = R·p + t, with the first marked points meeting.
    const QPointF t = first[0] - QPointF(c * second[0].x() - s * second[0].y(),
                                         s * second[0].x() + c * second[0].y());
    // QTransform maps (x, y) to (m11·x + m21·y + dx, m12·x + m22·y + dy).
    return QTransform(c, s, -s, c, t.x(), t.y());
}

QTransform default_alignment(QSize first, QSize second) {
    if (first.isEmpty() || second.isEmpty())
        return {};
    // The smaller ratio makes both sides fit: a 2000×1000 photo on a 1000×800 one gives min(0.5,
    // 0.8) = 0.5, so it covers 1000×500 and is shifted by (0, 150).
    const double scale =
        std::min(double(first.width()) / second.width(), double(first.height()) / second.height());
    QTransform t;
    // QTransform applies the call made last to a point first, so points are scaled and then
    // shifted. With the calls swapped, the shift would be scaled too.
    t.translate((first.width() - scale * second.width()) / 2.0,
                (first.height() - scale * second.height()) / 2.0);
    t.scale(scale, scale);
    return t;
}

QImage aligned_copy(const QImage& second, QSize frame, const QTransform& transform,
                    const QColor& fill) {
    QImage out(frame, QImage::Format_RGB32);
    out.fill(fill);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    p.setTransform(transform);
    p.drawImage(QPointF(0, 0), second);
    return out;
}

} // namespace images
