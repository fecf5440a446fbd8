// The alignment of two photos of one patient for a before/after comparison: two points marked
// on each (for example the pupils) give the scale, turn and shift that lay the second photo on
// the first.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSize>
#include <QTransform>
#include <array>

namespace images {

using MarkedPoints = std::array<QPointF, 2>;

// The least and greatest scale a comparison accepts between the two photos.
inline constexpr double MIN_ALIGN_SCALE = 0.25;
inline constexpr double MAX_ALIGN_SCALE = 4.0;

// The similarity transform (scale, rotation, shift; no shear, no mirror) that maps the points
// marked on the second photo onto those marked on the first, in pixel coordinates of each.
// dao::Refusal when the points of a photo coincide or the scale falls outside
// MIN_ALIGN_SCALE–MAX_ALIGN_SCALE.
QTransform align_by_points(const MarkedPoints& first, const MarkedPoints& second);

// How the second photo lies on the first before points are marked: scaled to fit inside the
// first, centred on it.
QTransform default_alignment(QSize first, QSize second);

// The second photo as it lies on the first: drawn through `transform` (second -> first) into an
// image of the first's `frame`, on `fill` where it does not reach.
QImage aligned_copy(const QImage& second, QSize frame, const QTransform& transform,
                    const QColor& fill);

} // namespace images
