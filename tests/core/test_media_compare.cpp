// Before/after comparisons in the data layer: the pair a comparison opens with, the refusal of
// photos of two patients (and of what is no pair), and the stored view of a pair read back as
// it was saved, with its record and its rights.
#include "dao/deleted_patients.h"
#include "dao/media.h"
#include "dao/media_compare.h"
#include "dao/patients.h"
#include "dao/rights.h"
#include "db.h"
#include "test_support/records.h"
#include "test_support/refusal.h"
#include "test_support/temp_data.h"

#include <QtTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using test_support::add_patient;
using test_support::audit_count;
using test_support::count;
using test_support::refusal_of;
using test_support::sign_in;
using test_support::TempDataDir;

namespace {

// One photo of a case: "category date [project] [area] [file]", blanks as "-"; a "检测报告" is
// archived as the type "报告".
qint64 add_photo(qint64 patient, const QString& spec) {
    // The spec is read by position, so a skipped field needs its "-": "术前 2024-01-01 - -
    // report.pdf" leaves project and area blank and still reaches the file name in field 4.
    const QStringList f = spec.split(u' ');
    // A field that is "-" or past the end of the spec comes back as an empty string, so trailing
    // fields can simply be left out.
    const auto part = [&](int i) { return i < f.size() && f[i] != u"-"_s ? f[i] : QString(); };
    // An invalid QVariant is written as NULL, which leaves the photo without a treatment.
    QVariant treatment;
    // A project or an area alone is enough to create a treatment. Two photos of one project get
    // two separate treatment rows, so they can only be matched by project name or body area, not
    // by a shared treatment id.
    if (!part(2).isEmpty() || !part(3).isEmpty())
        treatment = db::insert(u"treatments"_s, {{u"patient_id"_s, patient},
                                                 {u"treat_date"_s, part(1)},
                                                 {u"project_name"_s, part(2)},
                                                 {u"body_part"_s, part(3)},
                                                 {u"device_model"_s, u"M22"_s}});
    // The default name has a picture extension. Specs for reports give their own file name,
    // because the refusal messages quote it.
    const QString file = part(4).isEmpty() ? u"photo.jpg"_s : part(4);
    // Category and media type are set separately: only "检测报告" changes the media type, while the
    // other categories used here are archived as photos.
    return dao::create_media({{u"patient_id"_s, patient},
                              {u"treatment_id"_s, treatment},
                              {u"category"_s, part(0)},
                              {u"media_type"_s, part(0) == u"检测报告"_s ? u"报告"_s : u"照片"_s},
                              {u"file_path"_s, u"%1/%2"_s.arg(patient).arg(file)},
                              {u"file_name"_s, file},
                              {u"capture_date"_s, part(1)}},
                             u"测试"_s);
}

// A view that can be stored as it stands: two alignment points on each photo, a mode the data
// layer knows, and opacity and divider between 0 and 1. The refusal tests spoil one of these at a
// time, so these values must stay acceptable. Fractional coordinates would show a round trip that
// cuts them to whole numbers.
dao::ComparisonView aligned_view(qint64 first, qint64 second) {
    return {.first_id = first,
            .second_id = second,
            .first_points = {QPointF(220.5, 180.25), QPointF(380, 175)},
            .second_points = {QPointF(240, 210), QPointF(431.75, 222)},
            .mode = dao::COMPARE_SPLIT,
            .opacity = 0.3,
            .divider = 0.62};
}

} // namespace

using Pair = QList<int>; // positions of the first and the second photo; empty: none

// Each test starts from a fresh data directory holding one patient and an administrator signed in.
// Slots ending in _data supply the rows for the slot of the same name without the suffix, and the
// photos are written through the data layer and not as files on disk.
class TestMediaCompare : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest runs this before each test function and again for each data row, so no row sees the
    // photos or audit entries of another. The directory comes first because the patient is written
    // to its database. The patient's name and archive number are quoted in the refusal of two
    // patients and must change together with that text.
    void init() {
        m_dir = std::make_unique<TempDataDir>(test_support::NO_SAMPLE_PATIENTS);
        sign_in(u"admin"_s);
        m_patient = add_patient({{u"name"_s, u"王丽"_s}, {u"archive_no"_s, u"P20240101001"_s}});
    }
    // Runs after a failed check too, so the directory is released before the next init() creates
    // another.
    void cleanup() { m_dir.reset(); }

    void default_pair_data() {
        QTest::addColumn<QStringList>("photos");
        // The anchor is a position in the photo list, not a row id; default_pair() turns it into
        // the id.
        QTest::addColumn<int>("anchor"); // -1: none
        QTest::addColumn<Pair>("expected");
        // The latest after photo is at position 3, of 水光针. That project has befores at 2 (1
        // February) and 5 (20 February), and the earlier one wins. Position 4 is older than both
        // but belongs to 光子嫩肤.
        QTest::newRow("latest after with the earliest before of its project")
            << QStringList{u"术前 2024-01-01 光子嫩肤 面部"_s, u"术后 2024-01-01 光子嫩肤 面部"_s,
                           u"术前 2024-02-01 水光针 面部"_s,   u"术后 2024-03-01 水光针 面部"_s,
                           u"术前 2023-12-01 光子嫩肤 面部"_s, u"术前 2024-02-20 水光针 面部"_s}
            << -1 << Pair{2, 3};
        // Position 2 is the latest after photo, but 水光针 has no before here. The choice falls back
        // to the after photo at 1, whose project has a before at 0.
        QTest::newRow("the latest after without a before of its project gives way")
            << QStringList{u"术前 2024-01-01 光子嫩肤 面部"_s, u"术后 2024-02-01 光子嫩肤 面部"_s,
                           u"术后 2024-03-01 水光针 颈部"_s}
            << -1 << Pair{0, 1};
        QTest::newRow("the same body area when no project matches")
            << QStringList{u"术前 2024-01-01 光子嫩肤 面部"_s, u"术后 2024-03-01 射频紧致 面部"_s,
                           u"术前 2024-02-01 脱毛 腋下"_s}
            << -1 << Pair{0, 1};
        // Only categories and dates are left to go by: the befores are at 1 and 3, the afters at 0
        // and 2, which gives 1 and 2. The list is not in before-and-after order by date, so simply
        // taking its ends would give 0 and 3.
        QTest::newRow("unlinked photos: the earliest before and the latest after")
            << QStringList{u"术后 2024-01-01"_s, u"术前 2024-02-01"_s, u"术后 2024-03-01"_s,
                           u"术前 2024-04-01"_s}
            << -1 << Pair{1, 2};
        QTest::newRow("no before and after: the earliest and the latest photo")
            << QStringList{u"复诊 2024-01-01"_s, u"术中 2024-02-01"_s, u"复诊 2024-03-01"_s} << -1
            << Pair{0, 2};
        QTest::newRow("one photo is no pair") << QStringList{u"术前 2024-01-01"_s} << -1 << Pair{};
        QTest::newRow("a report is no photo")
            << QStringList{u"术前 2024-01-01 - - report.pdf"_s, u"术后 2024-02-01"_s} << -1
            << Pair{};
        QTest::newRow("a report's picture is no photo")
            << QStringList{u"术前 2024-01-01"_s, u"检测报告 2024-02-01 - - report.jpg"_s} << -1
            << Pair{};
        // With the anchor at 0 the partner is sought among the afters of 光子嫩肤, at 1 and 2, and the
        // later is taken. Position 3 is later still but of another project.
        QTest::newRow("a before photo pairs with the latest after of its project")
            << QStringList{u"术前 2024-01-01 光子嫩肤 -"_s, u"术后 2024-02-01 光子嫩肤 -"_s,
                           u"术后 2024-03-01 光子嫩肤 -"_s, u"术后 2024-04-01 水光针 -"_s}
            << 0 << Pair{0, 2};
        // The anchor at 3 stays the second photo of the pair. Position 0 is the earliest before
        // but of another project, so 1 is chosen over 2 within 光子嫩肤.
        QTest::newRow("an after photo pairs with the earliest before of its project")
            << QStringList{u"术前 2024-01-01 水光针 -"_s, u"术前 2024-01-05 光子嫩肤 -"_s,
                           u"术前 2024-02-01 光子嫩肤 -"_s, u"术后 2024-03-01 光子嫩肤 -"_s}
            << 3 << Pair{1, 3};
        // The anchor at 1 becomes the second photo, because its partner at 0 was taken earlier:
        // the pair runs in order of date and does not start with the anchor.
        QTest::newRow("a follow-up photo without befores pairs with the earliest in order")
            << QStringList{u"复诊 2024-01-01"_s, u"复诊 2024-02-01"_s, u"复诊 2024-03-01"_s} << 1
            << Pair{0, 1};
    }
    void default_pair() {
        QFETCH(QStringList, photos);
        QFETCH(int, anchor);
        QFETCH(Pair, expected);
        QList<qint64> ids;
        // Photos are created in list order, so ids[i] belongs to photos[i] and the positions in
        // the data rows can be looked up directly.
        for (const QString& spec : std::as_const(photos))
            ids.append(add_photo(m_patient, spec));
        // Listing and choosing are tested together: the candidates come from the database, as the
        // patient's own rows, and a missing anchor is passed as nullopt.
        const auto pair =
            dao::pick_default_pair(dao::comparison_photos(m_patient),
                                   anchor < 0 ? std::nullopt : std::optional<qint64>(ids[anchor]));
        // This branch has to return, since the comparison below reads expected[0] and expected[1].
        if (expected.isEmpty()) {
            QVERIFY(!pair);
            return;
        }
        // QVERIFY leaves the function on failure, so the pair is not dereferenced when there is
        // none.
        QVERIFY(pair);
        QCOMPARE(QList<qint64>({pair->first, pair->second}),
                 QList<qint64>({ids[expected[0]], ids[expected[1]]}));
    }

    // The photos carry their treatment's particulars for the sheet.
    void photos_carry_their_treatment() {
        add_photo(m_patient, u"术前 2024-01-01 光子嫩肤 面部"_s);
        add_photo(m_patient, u"术后 2024-02-01"_s);
        const db::Rows photos = dao::comparison_photos(m_patient);
        QCOMPARE(photos.size(), 2);
        QCOMPARE(photos[0].text(u"project_name"_s), u"光子嫩肤"_s);
        QCOMPARE(photos[0].text(u"device_model"_s), u"M22"_s);
        // A photo without a treatment must stay in the list with its treatment fields NULL; a
        // query that demanded a treatment would lose it and fail the size check above.
        QVERIFY(photos[1].is_null(u"project_name"_s));
    }

    void photos_of_two_patients_are_refused_by_name() {
        const qint64 other =
            add_patient({{u"name"_s, u"李小春"_s}, {u"archive_no"_s, u"P20240101002"_s}});
        const qint64 mine = add_photo(m_patient, u"术前 2024-01-01"_s);
        const qint64 theirs = add_photo(other, u"术后 2024-02-01"_s);
        const QString refusal =
            u"两张照片分属不同患者（王丽（P20240101001）、李小春（P20240101002）），不能对比"_s;
        // Both entry points give the same text, with the patients named in the order of the photos
        // passed in.
        QCOMPARE(refusal_of([&] { dao::comparison_pair(mine, theirs); }), refusal);
        QCOMPARE(refusal_of([&] { dao::save_comparison(aligned_view(mine, theirs)); }), refusal);
        // The refusal has to come before anything is written: neither a view nor an audit entry
        // may remain.
        QCOMPARE(count(u"SELECT COUNT(*) FROM media_comparisons"_s), 0);
        QCOMPARE(audit_count(u"保存影像对比"_s), 0);
    }

    void what_is_no_pair_is_refused_data() {
        QTest::addColumn<QString>("second"); // a photo spec, or "same" / "gone"
        QTest::addColumn<QString>("refusal");
        QTest::newRow("the same photo twice") << u"same"_s << u"请选择两张不同的照片进行对比"_s;
        QTest::newRow("a deleted photo") << u"gone"_s << u"该影像记录已不存在"_s;
        QTest::newRow("a report") << u"检测报告 2024-02-01 - - 报告.pdf"_s
                                  << u"「报告.pdf」不是照片，不能对比"_s;
        // The picture extension does not help: a file archived as a report is refused whatever its
        // name ends in.
        QTest::newRow("a report's picture")
            << u"检测报告 2024-02-01 - - 报告.jpg"_s << u"「报告.jpg」不是照片，不能对比"_s;
    }
    void what_is_no_pair_is_refused() {
        QFETCH(QString, second);
        QFETCH(QString, refusal);
        const qint64 first = add_photo(m_patient, u"术前 2024-01-01"_s);
        // Starting from the first photo's id covers the "same" row without a branch of its own.
        qint64 other = first;
        if (second == u"gone"_s) {
            // The photo is created and then deleted, so its id was once valid and is not merely an
            // invented number.
            other = add_photo(m_patient, u"术后 2024-02-01"_s);
            dao::delete_media(other);
        } else if (second != u"same"_s) {
            other = add_photo(m_patient, second);
        }
        QCOMPARE(refusal_of([&] { dao::comparison_pair(first, other); }), refusal);
    }

    void stored_view_reads_back_as_saved() {
        const qint64 before = add_photo(m_patient, u"术前 2024-01-01"_s);
        const qint64 after = add_photo(m_patient, u"术后 2024-02-01"_s);
        // Before the first save the lookup returns an empty optional and does not throw.
        QVERIFY(!dao::stored_comparison(before, after));

        const dao::ComparisonView view = aligned_view(before, after);
        dao::save_comparison(view);
        QCOMPARE(*dao::stored_comparison(before, after), view);
        // The pair is ordered: the other way round is another comparison.
        QVERIFY(!dao::stored_comparison(after, before));

        dao::ComparisonView changed = view;
        // Clearing all points of one photo is accepted, while a single point is refused further
        // down: a photo may have no points or two.
        changed.second_points.clear();
        changed.mode = dao::COMPARE_OVERLAY;
        dao::save_comparison(changed);
        // Saving the same ordered pair again replaces the stored view. The cleared points must
        // read back as empty, not as those of the first save, and the row count stays at 1.
        QCOMPARE(*dao::stored_comparison(before, after), changed);
        QCOMPARE(count(u"SELECT COUNT(*) FROM media_comparisons"_s), 1);

        // Each save is recorded, the replacing one included, so two saves leave two entries for a
        // single stored row.
        QCOMPARE(audit_count(u"保存影像对比"_s), 2);
        const db::Row record = *test_support::last_audit(u"保存影像对比"_s);
        QCOMPARE(record.text(u"module"_s), u"影像资料"_s);
        QCOMPARE(record.text(u"target"_s), u"王丽"_s);
        // The detail gives date and category of the first photo, then of the second, in the order
        // of the pair.
        QCOMPARE(record.text(u"detail"_s), u"2024-01-01 术前 与 2024-02-01 术后"_s);

        // The view goes with either photo.
        dao::delete_media(after);
        QCOMPARE(count(u"SELECT COUNT(*) FROM media_comparisons"_s), 0);
    }

    // A deleted patient's archive keeps the stored views: gone with the patient's rows, back
    // with them on restore; another patient's view stays throughout.
    void views_go_and_come_back_with_their_patient() {
        const qint64 before = add_photo(m_patient, u"术前 2024-01-01"_s);
        const qint64 after = add_photo(m_patient, u"术后 2024-02-01"_s);
        const qint64 other =
            add_patient({{u"name"_s, u"李小春"_s}, {u"archive_no"_s, u"P20240101002"_s}});
        const qint64 theirs[2] = {add_photo(other, u"术前 2024-01-01"_s),
                                  add_photo(other, u"术后 2024-03-01"_s)};
        const dao::ComparisonView mine = aligned_view(before, after);
        dao::save_comparison(mine);
        // The remaining members keep their defaults, so this also shows that a view without any
        // set points can be saved.
        dao::save_comparison({.first_id = theirs[0], .second_id = theirs[1]});

        // The returned folder is the handle to the archive and is what the restore below needs.
        const QString folder = dao::delete_patient(m_patient);
        QCOMPARE(
            count(u"SELECT COUNT(*) FROM media_comparisons WHERE patient_id = ?"_s, {m_patient}),
            0);
        QVERIFY(dao::stored_comparison(theirs[0], theirs[1]));

        // The patient returns under the former id. The view is then found by the old photo ids, so
        // these must survive the restore as well.
        QCOMPARE(dao::restore_deleted_patient(folder), m_patient);
        QCOMPARE(*dao::stored_comparison(before, after), mine);
        QCOMPARE(count(u"SELECT COUNT(*) FROM media_comparisons"_s), 2);
    }

    void views_that_cannot_be_stored_are_refused_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("points"); // on the first photo
        QTest::addColumn<double>("opacity");
        QTest::addColumn<QString>("refusal");
        // All other values in this row are valid, so the account's rights are the only ground for
        // refusal.
        QTest::newRow("a read-only account")
            << u"readonly"_s << dao::COMPARE_SIDE << 2 << 0.5 << dao::NO_RIGHT;
        QTest::newRow("an unknown mode")
            << u"admin"_s << u"mirror"_s << 2 << 0.5 << u"未知的对比方式：mirror"_s;
        QTest::newRow("one point")
            << u"admin"_s << dao::COMPARE_SIDE << 1 << 0.5 << u"每张照片需标记两个对齐点"_s;
        // One message covers opacity and divider; here only the opacity, 1.5, is out of range, as
        // the divider keeps its 0.62.
        QTest::newRow("opacity above 1")
            << u"admin"_s << dao::COMPARE_OVERLAY << 2 << 1.5 << u"透明度与分割位置须在 0–1 之间"_s;
    }
    void views_that_cannot_be_stored_are_refused() {
        QFETCH(QString, role);
        QFETCH(QString, mode);
        QFETCH(int, points);
        QFETCH(double, opacity);
        QFETCH(QString, refusal);
        const qint64 before = add_photo(m_patient, u"术前 2024-01-01"_s);
        const qint64 after = add_photo(m_patient, u"术后 2024-02-01"_s);
        // The role changes only once the photos exist, so it bears on the save alone.
        sign_in(role);
        dao::ComparisonView view = aligned_view(before, after);
        view.mode = mode;
        // With 2 both points remain, with 1 the list is cut to its first point. The second photo
        // keeps its two, so one incomplete side is enough for the refusal.
        view.first_points = view.first_points.mid(0, points);
        view.opacity = opacity;
        QCOMPARE(refusal_of([&] { dao::save_comparison(view); }), refusal);
        QCOMPARE(count(u"SELECT COUNT(*) FROM media_comparisons"_s), 0);
        QCOMPARE(audit_count(u"保存影像对比"_s), 0);
    }

private:
    std::unique_ptr<TempDataDir> m_dir;
    qint64 m_patient = 0;
};

// The tests need no window system, so they run on a plain core application. The moc file is
// included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestMediaCompare)
#include "test_media_compare.moc"
