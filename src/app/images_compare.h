// The alignment of two photos of one patient for a before/after comparison: two points marked
// on each (for example the pupils) give the scale, turn and shift that lay the second photo on
// the first.
#pragma once

#include <QPointF>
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

} // namespace images
