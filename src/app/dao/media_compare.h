// Before/after comparisons of a patient's photos: which photos can be compared, the pair a
// comparison opens with, the check that both photos belong to one patient, and the stored view
// of a pair (the points marked on each photo, the mode, the overlay's opacity, the split view's
// divider), so a comparison reopens the way it was left. Reading needs media.view; storing a
// view needs media.upload and writes its audit record in the same transaction.
#pragma once

#include "db.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <optional>
#include <utility>

namespace dao {

// The modes of a comparison as stored: side by side, overlay, split view.
inline const QString COMPARE_SIDE = QStringLiteral("side");
inline const QString COMPARE_OVERLAY = QStringLiteral("overlay");
inline const QString COMPARE_SPLIT = QStringLiteral("split");

// The photos of a patient a comparison can show (media rows whose file is a picture and whose
// type is not "报告"), oldest
// capture first, each with its treatment's project_name, body_part, device_model, wavelength,
// energy, duration and dosage (null without a treatment). Needs media.view.
db::Rows comparison_photos(qint64 patient_id);

// The pair a comparison opens with, as (first, second) media ids, from `photos` as
// comparison_photos gives them: the earliest "术前" and the latest "术后" of one treatment
// project (the latest "术后" that has such a "术前"), else of one body area, else of the patient;
// without both categories the earliest and the latest photo. With `anchor` (a photo of
// `photos`) the pair holds it: a "术前" photo is the first, any other the second. Nothing when
// there are fewer than two photos.
std::optional<std::pair<qint64, qint64>> pick_default_pair(const db::Rows& photos,
                                                           std::optional<qint64> anchor = {});

// The two photos of a comparison and their patient. Needs media.view. Refuses a photo that no
// longer exists, the same photo twice, what is no photo (no picture, or a report), and two
// photos of different patients (naming both).
struct ComparisonPair {
    db::Row patient;
    db::Row first;
    db::Row second;
};
ComparisonPair comparison_pair(qint64 first_id, qint64 second_id);

// The view of a pair. A photo's points are empty or two (pixels of the upright photo).
struct ComparisonView {
    qint64 first_id = 0;
    qint64 second_id = 0;
    QList<QPointF> first_points{};
    QList<QPointF> second_points{};
    QString mode = COMPARE_SIDE;
    double opacity = 0.5; // of the second photo over the first, 0–1
    double divider = 0.5; // of the split view, from the left, 0–1
    bool operator==(const ComparisonView&) const = default;
};

// The stored view of the ordered pair, or nothing. Needs media.view.
std::optional<ComparisonView> stored_comparison(qint64 first_id, qint64 second_id);

// Stores the view of its pair (replacing the stored one) with the record "保存影像对比" in
// "影像资料", in one transaction. Needs media.upload; refuses what comparison_pair refuses, an
// unknown mode, a photo with other than none or two points, and an opacity or divider outside
// 0–1.
void save_comparison(const ComparisonView& view);

} // namespace dao
