// The demo pictures: the same seed gives the same bytes, the category shows in the tag and
// the reddened area, and the re-drawing touches only the demo's own files.
#include "config.h"
#include "dao/media.h"
#include "dao/patients.h"
#include "db.h"
#include "demo_data/demo_data.h"
#include "settings.h"
#include "test_support/temp_data.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using test_support::TempDataDir;

namespace {

// An unreadable file comes back as an empty array, the same as an empty file, so a comparison of
// two results means something only once one of them is known not to be empty.
QByteArray bytes_of(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Draws one picture of a kind ("photo", "report", "signature") with a seed.
bool draw(const QString& kind, const QString& path, std::uint64_t seed) {
    if (kind == u"photo"_s)
        return demo_data::make_skin_photo(path, seed, u"林晓雯"_s, u"术前"_s, u"色斑"_s,
                                          u"2026-03-05"_s);
    if (kind == u"report"_s)
        return demo_data::make_report_image(path, seed, u"林晓雯"_s, u"色斑"_s, u"2026-03-05"_s,
                                            u"建议：严格防晒"_s);
    // Any kind not matched above ends here, so a mistyped "photo" would draw a signature and show
    // up as 420x140 instead of 640x480.
    return demo_data::make_signature(path, u"林晓雯"_s, seed);
}

// Mean of red minus green over a square: how reddened the skin is there.
double redness(const QImage& image, int x0, int y0, int size) {
    double sum = 0;
    // The square must lie wholly inside the image, because pixel() has no meaningful result for
    // outside coordinates. A size of 40 averages 1600 pixels.
    for (int y = y0; y < y0 + size; ++y)
        for (int x = x0; x < x0 + size; ++x)
            sum += qRed(image.pixel(x, y)) - qGreen(image.pixel(x, y));
    return sum / (size * size);
}

} // namespace

// Qt Test runs the private slots in order and feeds each test from the slot of the same name
// ending in _data, where there is one. Every test builds its own TempDataDir, so no files or rows
// pass between them.
class TestDemoPictures : public QObject {
    Q_OBJECT

private slots:
    void same_seed_gives_the_same_file_data();
    void same_seed_gives_the_same_file();
    void category_sets_tag_colour_and_redness_data();
    void category_sets_tag_colour_and_redness();
    void refresh_redraws_only_demo_files();
};

void TestDemoPictures::same_seed_gives_the_same_file_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("size");
    QTest::newRow("photo") << u"photo"_s << QSize(640, 480);
    QTest::newRow("report") << u"report"_s << QSize(640, 480);
    QTest::newRow("signature") << u"signature"_s << QSize(420, 140);
}

void TestDemoPictures::same_seed_gives_the_same_file() {
    QFETCH(QString, kind);
    QFETCH(QSize, size);
    TempDataDir dir;
    const std::uint64_t seed = demo_data::SEED + 31;
    // Files a and b share a seed and c takes the next one, which tests both directions: equal
    // seeds must agree and neighbouring seeds must differ. The names have no extension, so the
    // QImage below has to recognise the format from the content.
    QVERIFY(draw(kind, dir.path(u"a"_s), seed));
    QVERIFY(draw(kind, dir.path(u"b"_s), seed));
    QVERIFY(draw(kind, dir.path(u"c"_s), seed + 1));
    const QByteArray a = bytes_of(dir.path(u"a"_s));
    // Without this check, two failed reads would compare equal on the next line.
    QVERIFY(!a.isEmpty());
    QCOMPARE(bytes_of(dir.path(u"b"_s)), a);
    QVERIFY(bytes_of(dir.path(u"c"_s)) != a);
    const QImage image(dir.path(u"a"_s));
    QCOMPARE(image.size(), size);
    // No temporary file is left beside the picture.
    QCOMPARE(QDir(dir.base()).entryList(QDir::Files | QDir::Hidden).filter(u".demo_"_s).size(), 0);
}

void TestDemoPictures::category_sets_tag_colour_and_redness_data() {
    QTest::addColumn<QString>("category");
    QTest::addColumn<QColor>("tag");
    QTest::addColumn<bool>("reddened");
    QTest::newRow("before") << u"术前"_s << QColor(241, 129, 29) << false;
    QTest::newRow("during") << u"术中"_s << QColor(214, 154, 26) << false;
    QTest::newRow("after") << u"术后"_s << QColor(34, 150, 108) << true;
    QTest::newRow("review") << u"复诊"_s << QColor(60, 120, 200) << false;
    // A category outside the four above gets the neutral grey tag, no reddening and, in the last
    // check of the test, the same seed offset as 术前.
    QTest::newRow("other") << u"随访"_s << QColor(110, 118, 132) << false;
}

void TestDemoPictures::category_sets_tag_colour_and_redness() {
    QFETCH(QString, category);
    QFETCH(QColor, tag);
    QFETCH(bool, reddened);
    TempDataDir dir;
    const std::uint64_t seed = demo_data::SEED + 31 + 1;
    // Both pictures use the same seed and texts, so any difference between them comes from the
    // category. In the "before" row the two calls have the same arguments, and the gain must be
    // about zero.
    QVERIFY(demo_data::make_skin_photo(dir.path(u"p.jpg"_s), seed, u"林晓雯"_s, category, u"色斑"_s,
                                       u"2026-03-05"_s));
    QVERIFY(demo_data::make_skin_photo(dir.path(u"base.jpg"_s), seed, u"林晓雯"_s, u"术前"_s,
                                       u"色斑"_s, u"2026-03-05"_s));
    const QImage photo(dir.path(u"p.jpg"_s));
    const QImage base(dir.path(u"base.jpg"_s));

    // The tag, away from its text: the colour at alpha 232 over the background, within what
    // JPEG's colour subsampling changes (the tag colours lie far further apart).
    const QColor seen = photo.pixelColor(551, 40);
    // Integer alpha blending with weights 232 and 23, which add up to 255. For the "before" tag,
    // red is (241 * 232 + 232 * 23) / 255 = 240; for "after", green is (150 * 232 + 228 * 23) /
    // 255 = 157.
    const auto blend = [](int c, int bg) { return (c * 232 + bg * 23) / 255; };
    QVERIFY(qAbs(seen.red() - blend(tag.red(), 232)) <= 20);
    QVERIFY(qAbs(seen.green() - blend(tag.green(), 228)) <= 20);
    QVERIFY(qAbs(seen.blue() - blend(tag.blue(), 224)) <= 20);

    // Between the cheeks, above the mouth: redder only after a treatment.
    const double gain = redness(photo, 300, 300, 40) - redness(base, 300, 300, 40);
    // Subtracting the base cancels the skin tone the two pictures share. The comparison works both
    // ways: 术后 must gain more than 10, and the other categories must not.
    QCOMPARE(gain > 10, reddened);
    // The lower bound catches a category that makes the skin clearly less red than the base, which
    // the check above would accept.
    QVERIFY(gain > -3);
    QCOMPARE(demo_data::category_seed_offset(category),
             category == u"术中"_s ? 2
                                   : (category == u"术后"_s ? 3 : (category == u"复诊"_s ? 4 : 1)));
}

void TestDemoPictures::refresh_redraws_only_demo_files() {
    TempDataDir dir;
    const qint64 pid = dao::create_patient({{u"name"_s, u"林晓雯"_s}, {u"skin_issue"_s, u"色斑"_s}},
                                           demo_data::DEMO_OWNER);
    const QDir media(config::MEDIA_DIR());
    QVERIFY(media.mkpath(QString::number(pid)));
    // Draws a picture and records its row; empty when it could not be drawn.
    const auto add = [&](const QString& name, const QString& type, const QString& by) {
        // The row stores the path relative to the media folder, such as 12/demo.jpg for patient
        // 12, while the drawing functions receive the full path.
        const QString rel = u"%1/%2"_s.arg(QString::number(pid), name);
        const bool drawn = type == u"报告"_s
                               ? demo_data::make_report_image(media.filePath(rel), 1, u"林晓雯"_s,
                                                              u"色斑"_s, u"2026-03-05"_s)
                               : demo_data::make_skin_photo(media.filePath(rel), 1, u"林晓雯"_s,
                                                            u"术前"_s, u"色斑"_s, u"2026-03-05"_s);
        // QVERIFY contains a plain return and cannot be used in a lambda that returns a string, so
        // a failure is passed out as an empty path and checked after the three calls.
        if (!drawn)
            return QString();
        dao::create_media({{u"patient_id"_s, pid},
                           {u"category"_s, type == u"报告"_s ? u"检测报告"_s : u"术前"_s},
                           {u"media_type"_s, type},
                           {u"file_path"_s, rel},
                           {u"capture_date"_s, u"2026-03-05"_s}},
                          by);
        return media.filePath(rel);
    };
    const QString photo = add(u"demo.jpg"_s, u"照片"_s, demo_data::DEMO_OWNER);
    const QString report = add(u"report.jpg"_s, u"报告"_s, demo_data::DEMO_OWNER);
    // The upload is drawn with the same arguments as the demo photo and differs in name and
    // creator, so the creator is what must keep it from being redrawn.
    const QString upload = add(u"upload.jpg"_s, u"照片"_s, u"林医生"_s);
    QVERIFY(!photo.isEmpty() && !report.isEmpty() && !upload.isEmpty());
    // A demo row whose path leads out of the media folder is not followed.
    const QString outside = dir.path(u"outside.jpg"_s);
    // The copy is a real picture and its row belongs to the demo owner, which leaves the path as
    // the reason to skip it.
    QFile(photo).copy(outside);
    dao::create_media({{u"patient_id"_s, pid},
                       {u"media_type"_s, u"照片"_s},
                       {u"file_path"_s, u"../outside.jpg"_s}},
                      demo_data::DEMO_OWNER);
    // The contents are read now because the refresh writes to the same paths.
    const QByteArray before_photo = bytes_of(photo);
    const QByteArray before_report = bytes_of(report);
    const QByteArray before_upload = bytes_of(upload);
    const QByteArray before_outside = bytes_of(outside);

    settings::save({{u"org_name"_s, u"星河皮肤专科诊所"_s}});
    QStringList lines;
    demo_data::set_output([&lines](const QString& line) { lines.append(line); });
    // Four media rows exist, but the upload and the path outside the folder do not count, which
    // leaves the photo and the report.
    QCOMPARE(demo_data::refresh_media_images(true), 2);
    // The callback refers to the local list, so it is removed as soon as the first run is over;
    // the second run then adds nothing to it.
    demo_data::set_output({});
    QCOMPARE(lines, QStringList{u"[影像] 已按当前机构名重绘 2 张演示图片水印"_s});
    QVERIFY(bytes_of(photo) != before_photo);
    QVERIFY(bytes_of(report) != before_report);
    QCOMPARE(bytes_of(upload), before_upload);
    QCOMPARE(bytes_of(outside), before_outside);

    // Drawn again with the same names, a picture is the same file again.
    const QByteArray redrawn = bytes_of(photo);
    // The return value counts pictures drawn, not pictures changed: it is 2 again although the
    // bytes stay the same.
    QCOMPARE(demo_data::refresh_media_images(false), 2);
    QCOMPARE(bytes_of(photo), redrawn);
}

// QTEST_MAIN creates a GUI application object when Qt Gui is linked, which drawing text into an
// image depends on.
QTEST_MAIN(TestDemoPictures)
#include "test_demo_pictures.moc"
