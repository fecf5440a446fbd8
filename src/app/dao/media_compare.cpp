/*
 * Chooses, checks and stores pairs of photos to be compared. pick_default_pair works purely on
 * rows already loaded, narrowing from project to body area to any photo, with `earlier` as the one
 * time order behind its choices. comparison_pair reads both photos and their patient afresh and
 * throws a Refusal when they don't belong together; save_comparison goes through it before
 * writing. Stored views are keyed by the ordered pair of ids, and points travel as four nullable
 * columns per photo.
 */
#include "dao/media_compare.h"

#include "config.h"
#include "dao/media.h"
#include "dao/patients.h"
#include "dao/refusal.h"
#include "dao/rights.h"
#include "media_store.h"

#include <algorithm>

namespace dao {

using namespace Qt::Literals::StringLiterals;

namespace {

// The category and type texts are compared with stored values, so they must match what the media
// rows hold.
const QString MODULE = u"影像资料"_s;
const QString BEFORE = u"术前"_s;
const QString AFTER = u"术后"_s;
const QString REPORT = u"报告"_s;
const QStringList MODES = {COMPARE_SIDE, COMPARE_OVERLAY, COMPARE_SPLIT};
// The columns of a photo's two points, x before y.
const QStringList FIRST_POINTS = {u"first_x1"_s, u"first_y1"_s, u"first_x2"_s, u"first_y2"_s};
// points_of reads these columns by index and bind_points binds in the same order, so the sequence
// x1, y1, x2, y2 must stay.
const QStringList SECOND_POINTS = {u"second_x1"_s, u"second_y1"_s, u"second_x2"_s, u"second_y2"_s};

// Capture date, then row: the order photos were taken in.
bool earlier(const db::Row& a, const db::Row& b) {
    // Dates are compared as text, which is chronological for year-month-day; an empty date comes
    // first. The id breaks ties, so two different rows never compare equal.
    const QString da = a.text(u"capture_date"_s), dbb = b.text(u"capture_date"_s);
    return da != dbb ? da < dbb : a.integer(u"id"_s) < b.integer(u"id"_s);
}

db::Rows of_category(const db::Rows& photos, const QString& category) {
    db::Rows out;
    std::copy_if(photos.cbegin(), photos.cend(), std::back_inserter(out),
                 [&](const db::Row& r) { return r.text(u"category"_s) == category; });
    return out;
}

// The earliest / latest of `rows` that shares `key` with `like` (any when `key` is empty).
std::optional<db::Row> extreme(const db::Rows& rows, const db::Row& like, const QString& key,
                               bool latest) {
    std::optional<db::Row> best;
    for (const db::Row& r : rows) {
        // `like` may itself be among `rows` and must not become its own partner.
        if (r.integer(u"id"_s) == like.integer(u"id"_s))
            continue;
        // An empty value matches nothing: two photos without a project don't count as sharing one.
        if (!key.isEmpty() && (r.text(key).isEmpty() || r.text(key) != like.text(key)))
            continue;
        // With `latest`, `best` gives way to any later row, otherwise to any earlier one, so
        // `rows` needs no particular order.
        if (!best || (latest ? earlier(*best, r) : earlier(r, *best)))
            best = r;
    }
    return best;
}

// The partner of `photo` among `candidates`: of its project, else of its area, else any.
std::optional<db::Row> partner(const db::Rows& candidates, const db::Row& photo, bool latest) {
    // Each key gets a full pass before the next is tried, so a photo of the same project wins over
    // a later or earlier one that only shares the body area. The empty key accepts any candidate.
    for (const QString& key : {u"project_name"_s, u"body_part"_s, QString()})
        if (auto found = extreme(candidates, photo, key, latest))
            return found;
    return std::nullopt;
}

std::pair<qint64, qint64> ids(const db::Row& first, const db::Row& second) {
    return {first.integer(u"id"_s), second.integer(u"id"_s)};
}

std::pair<qint64, qint64> in_order(const db::Row& a, const db::Row& b) {
    return earlier(a, b) ? ids(a, b) : ids(b, a);
}

std::optional<std::pair<qint64, qint64>> pair_with(const db::Rows& photos, const db::Row& anchor) {
    // `before` decides three things: the category to search, whether the latest or earliest match
    // wins, and the side the anchor takes. For a "术后" anchor 7 with "术前" photos 2 and 3 of its
    // project, 2 being older, the result is (2, 7).
    const bool before = anchor.text(u"category"_s) == BEFORE;
    // A "术前" photo pairs with the latest "术后" of its project; any other with the earliest
    // "术前"; without one, with the earliest or latest of the other photos.
    if (auto found = partner(of_category(photos, before ? AFTER : BEFORE), anchor, before))
        return before ? ids(anchor, *found) : ids(*found, anchor);
    // No photo of the sought category exists here, so the sides follow capture order instead of
    // category.
    if (auto other = extreme(photos, anchor, {}, before))
        return in_order(anchor, *other);
    return std::nullopt;
}

QString who(const db::Row& patient) {
    return u"%1（%2）"_s.arg(patient.text(u"name"_s), patient.text(u"archive_no"_s));
}

// A picture file that is not archived as a report (a skin analysis printout is no photo).
bool is_photo(const db::Row& media) {
    return media_store::is_image_file(media.text(u"file_path"_s)) &&
           media.text(u"media_type"_s) != REPORT;
}

db::Row photo_row(qint64 id) {
    const std::optional<db::Row> media = get_media(id);
    if (!media)
        throw Refusal(u"该影像记录已不存在"_s);
    if (!is_photo(*media))
        throw Refusal(u"「%1」不是照片，不能对比"_s.arg(media->text(u"file_name"_s)));
    return *media;
}

QList<QPointF> points_of(const db::Row& row, const QStringList& columns) {
    // One null column is enough to treat the photo as unmarked, so the result has either no points
    // or exactly two.
    if (std::any_of(columns.cbegin(), columns.cend(),
                    [&](const QString& c) { return row.is_null(c); }))
        return {};
    return {QPointF(row.real(columns[0]), row.real(columns[1])),
            QPointF(row.real(columns[2]), row.real(columns[3]))};
}

// Four values are added in either case, nulls for an unmarked photo, so the later arguments keep
// their positions. A non-empty list must hold two points; check_view has to run first.
void bind_points(db::Args& args, const QList<QPointF>& points) {
    for (int i = 0; i < 2; ++i) {
        if (points.isEmpty()) {
            args << QVariant() << QVariant();
        } else {
            args << points[i].x() << points[i].y();
        }
    }
}

void check_view(const ComparisonView& view) {
    if (!MODES.contains(view.mode))
        throw Refusal(u"未知的对比方式：%1"_s.arg(view.mode));
    for (const QList<QPointF>* points : {&view.first_points, &view.second_points})
        if (!points->isEmpty() && points->size() != 2)
            throw Refusal(u"每张照片需标记两个对齐点"_s);
    // NaN fails both comparisons and is therefore refused as well.
    const auto unit = [](double v) { return v >= 0.0 && v <= 1.0; };
    if (!unit(view.opacity) || !unit(view.divider))
        throw Refusal(u"透明度与分割位置须在 0–1 之间"_s);
}

QString photo_text(const db::Row& media) {
    return u"%1 %2"_s.arg(media.text(u"capture_date"_s), media.text(u"category"_s));
}

} // namespace

db::Rows comparison_photos(qint64 patient_id) {
    require(config::Permission::MEDIA_VIEW);
    db::Rows photos;
    // The LEFT JOIN keeps photos without a treatment. is_photo is applied to the rows afterwards
    // because it judges the file path in C++, not in SQL.
    for (const db::Row& row : db::query(
             u"SELECT m.*, t.project_name, t.body_part, t.device_model, t.wavelength, t.energy, "
             "t.duration, t.dosage FROM media m LEFT JOIN treatments t ON t.id = m.treatment_id "
             "WHERE m.patient_id = ? ORDER BY m.capture_date, m.id"_s,
             {patient_id}))
        if (is_photo(row))
            photos.append(row);
    return photos;
}

std::optional<std::pair<qint64, qint64>> pick_default_pair(const db::Rows& photos,
                                                           std::optional<qint64> anchor) {
    if (photos.size() < 2)
        return std::nullopt;
    // An anchor that is not in `photos` is ignored, and the choice goes on as if none were given.
    if (anchor) {
        const auto it = std::find_if(photos.cbegin(), photos.cend(), [&](const db::Row& r) {
            return r.integer(u"id"_s) == *anchor;
        });
        if (it != photos.cend())
            return pair_with(photos, *it);
    }
    db::Rows afters = of_category(photos, AFTER);
    const db::Rows befores = of_category(photos, BEFORE);
    // Swapped arguments sort newest first, so the loop below returns the newest "术后" that has a
    // match. If 9 is newest but its project has no "术前", while 7 shares a project with "术前" 3, the
    // pair is (3, 7).
    std::sort(afters.begin(), afters.end(),
              [](const db::Row& a, const db::Row& b) { return earlier(b, a); });
    // The latest "术后" of a project with a "术前", then of an area, then of the patient.
    for (const QString& key : {u"project_name"_s, u"body_part"_s, QString()})
        for (const db::Row& after : std::as_const(afters))
            if (auto before = extreme(befores, after, key, false))
                return ids(*before, after);
    // Reached only when "术前" or "术后" is absent, since the empty key would have paired any two.
    // With at least two distinct ids the minimum and maximum are different photos.
    const auto [first, last] = std::minmax_element(photos.cbegin(), photos.cend(), earlier);
    return ids(*first, *last);
}

ComparisonPair comparison_pair(qint64 first_id, qint64 second_id) {
    require(config::Permission::MEDIA_VIEW);
    if (first_id == second_id)
        throw Refusal(u"请选择两张不同的照片进行对比"_s);
    // The patient stays empty until both photos are known to have the same owner.
    ComparisonPair pair{{}, photo_row(first_id), photo_row(second_id)};
    const qint64 owner = pair.first.integer(u"patient_id"_s);
    const std::optional<db::Row> patient = get_patient(owner);
    if (!patient)
        throw Refusal(u"患者不存在或已被删除"_s);
    if (pair.second.integer(u"patient_id"_s) != owner) {
        // The second owner's record may be missing; the message then uses a substitute text
        // instead of a name.
        const std::optional<db::Row> other = get_patient(pair.second.integer(u"patient_id"_s));
        throw Refusal(u"两张照片分属不同患者（%1、%2），不能对比"_s.arg(
            who(*patient), other ? who(*other) : u"已删除的患者"_s));
    }
    pair.patient = *patient;
    return pair;
}

std::optional<ComparisonView> stored_comparison(qint64 first_id, qint64 second_id) {
    require(config::Permission::MEDIA_VIEW);
    // The order of the ids matters: a view stored for (3, 7) is not found for (7, 3).
    const std::optional<db::Row> row = db::query_one(
        u"SELECT * FROM media_comparisons WHERE first_media_id = ? AND second_media_id = ?"_s,
        {first_id, second_id});
    if (!row)
        return std::nullopt;
    ComparisonView view{first_id, second_id};
    view.first_points = points_of(*row, FIRST_POINTS);
    view.second_points = points_of(*row, SECOND_POINTS);
    // An unknown stored mode falls back to side by side and the two fractions are clamped, so a
    // view read here meets check_view's rules on mode and range.
    view.mode = MODES.contains(row->text(u"mode"_s)) ? row->text(u"mode"_s) : COMPARE_SIDE;
    view.opacity = std::clamp(row->real(u"opacity"_s, 0.5), 0.0, 1.0);
    view.divider = std::clamp(row->real(u"divider"_s, 0.5), 0.0, 1.0);
    return view;
}

void save_comparison(const ComparisonView& view) {
    Action action(config::Permission::MEDIA_UPLOAD);
    // This also demands media.view. Both checks come before the arguments are built, so a refused
    // view never reaches the INSERT.
    const ComparisonPair pair = comparison_pair(view.first_id, view.second_id);
    check_view(view);
    // The values follow the column list: 3 ids, 4 + 4 coordinates, then mode, opacity, divider,
    // time and name, 16 for 16 placeholders.
    db::Args args{pair.patient.integer(u"id"_s), view.first_id, view.second_id};
    bind_points(args, view.first_points);
    bind_points(args, view.second_points);
    args << view.mode << view.opacity << view.divider << db::now()
         << action.actor().text(u"real_name"_s);
    // `excluded` is the row that would have been inserted. A new column must be added to the
    // column list, the placeholders, the arguments and the update part, or saving again would keep
    // its old value.
    db::execute(
        u"INSERT INTO media_comparisons (patient_id, first_media_id, second_media_id, first_x1, "
        "first_y1, first_x2, first_y2, second_x1, second_y1, second_x2, second_y2, mode, "
        "opacity, divider, updated_at, updated_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?) ON CONFLICT (first_media_id, second_media_id) DO UPDATE SET "
        "patient_id = excluded.patient_id, first_x1 = excluded.first_x1, first_y1 = "
        "excluded.first_y1, first_x2 = excluded.first_x2, first_y2 = excluded.first_y2, "
        "second_x1 = excluded.second_x1, second_y1 = excluded.second_y1, second_x2 = "
        "excluded.second_x2, second_y2 = excluded.second_y2, mode = excluded.mode, opacity = "
        "excluded.opacity, divider = excluded.divider, updated_at = excluded.updated_at, "
        "updated_by = excluded.updated_by"_s,
        args);
    // Alignment needs points on both photos; marks on just one are stored but not recorded as
    // aligned.
    const bool aligned = !view.first_points.isEmpty() && !view.second_points.isEmpty();
    action.commit({.action = u"保存影像对比"_s,
                   .module = MODULE,
                   .target = pair.patient.text(u"name"_s),
                   .detail = u"%1 与 %2%3"_s.arg(photo_text(pair.first), photo_text(pair.second),
                                                 aligned ? u"，已对齐"_s : QString())});
}

} // namespace dao
