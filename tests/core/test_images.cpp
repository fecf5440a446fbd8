// Thumbnails and previews: fitting into the box without enlarging, EXIF orientation, photos
// beyond the toolkit's own size limit, every failure as a null image, and worker threads.
#include "images.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

using namespace Qt::Literals::StringLiterals;

namespace {

// A baseline JPEG of w × h: left half red, right half blue, optionally with an EXIF
// orientation. Qt writes no EXIF, so the APP1 segment goes in right after start of image.
QByteArray exif_orientation(int orientation) {
    // The length 0x22 is 34 bytes and counts itself: 2 + 6 for the Exif mark + 8 for the TIFF
    // header + 2 for the entry count + 12 for the entry + 4 for the next-IFD offset. Change any
    // part and it must change too. The explicit 6 keeps the two zero bytes, which a plain C string
    // would lose.
    QByteArray app1 = QByteArray::fromHex("FFE10022") + QByteArray("Exif\0\0", 6);
    app1 += QByteArray::fromHex("4D4D002A00000008"); // big-endian TIFF header, IFD at 8
    app1 += QByteArray::fromHex("0001");             // one entry
    // Tag 0x0112, type SHORT, count 1. The value takes the first two bytes of a four-byte field,
    // high byte first, and two zero bytes pad it to the full 12.
    app1 += QByteArray::fromHex("011200030000000100") + char(orientation) + QByteArray(2, 0);
    app1 += QByteArray(4, 0); // no next IFD
    return app1;
}

QImage halves(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::blue);
    // The painter is a temporary that ends with this statement, so painting is finished before the
    // image is returned.
    QPainter(&img).fillRect(0, 0, w / 2, h, Qt::red);
    return img;
}

// Returns nothing because QVERIFY and QCOMPARE leave a function with a bare return. Orientation 0
// writes the JPEG without an EXIF segment.
void write_jpeg(const QString& path, int w, int h, int orientation = 0) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(halves(w, h).save(&buffer, "JPG", 80));
    // The start-of-image marker takes bytes 0 and 1, so the segment belongs at offset 2.
    if (orientation)
        bytes.insert(2, exif_orientation(orientation));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QImage solid(int w, int h, QImage::Format format, QColor fill) {
    QImage img(w, h, format);
    img.fill(fill);
    return img;
}

// Compares channel by channel, ignoring alpha. The default tolerance leaves room for JPEG loss;
// lossless sources are held to a tighter one.
bool near(QColor a, QColor b, int tolerance = 24) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class TestImages : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void readers_present() { QVERIFY(images::HAS_IMAGING()); }
    void fits_the_box_data();
    void fits_the_box();
    void photo_beyond_the_toolkit_limit_data();
    void photo_beyond_the_toolkit_limit();
    void exif_orientation_is_applied();
    void other_formats_become_rgb_data();
    void other_formats_become_rgb();
    void failures_give_null_data();
    void failures_give_null();
    void chinese_and_bracketed_names();
    void worker_threads();

private:
    // Shared by all the tests and deleted with its contents when the object goes.
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }
};

// Writes the pictures that later tests read by name. If a check fails here, Qt Test runs none of
// the other tests.
void TestImages::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY(images::HAS_IMAGING());
    // The TIFF and WebP rows write their own sources, so a missing plugin is reported here by name
    // instead of as a failed save later.
    for (const QByteArray format : {"tiff", "webp"})
        QVERIFY2(QImageWriter::supportedImageFormats().contains(format), format.constData());
    write_jpeg(path(u"4000x3000.jpg"_s), 4000, 3000);
    write_jpeg(path(u"3000x4000.jpg"_s), 3000, 4000);
    write_jpeg(path(u"1000x100.jpg"_s), 1000, 100);
    QVERIFY(solid(100, 50, QImage::Format_RGB32, Qt::green).save(path(u"100x50.png"_s)));
}

void TestImages::fits_the_box_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("photo into grid cell")
        << u"4000x3000.jpg"_s << QSize(160, 120) << QSize(160, 120);
    // The smaller ratio wins: 160/3000 is about 0.053 and 120/4000 is 0.03, so 3000 × 0.03 gives
    // 90.
    QTest::newRow("portrait, height bound")
        << u"3000x4000.jpg"_s << QSize(160, 120) << QSize(90, 120);
    QTest::newRow("wide strip, width bound")
        << u"1000x100.jpg"_s << QSize(160, 120) << QSize(160, 16);
    // The ratios are 1.6 and 2.4, both above 1, so the picture keeps its size.
    QTest::newRow("small image not enlarged")
        << u"100x50.png"_s << QSize(160, 120) << QSize(100, 50);
    QTest::newRow("exactly the box") << u"100x50.png"_s << QSize(100, 50) << QSize(100, 50);
    QTest::newRow("preview box") << u"4000x3000.jpg"_s << QSize(900, 900) << QSize(900, 675);
}

void TestImages::fits_the_box() {
    QFETCH(QString, file);
    QFETCH(QSize, box);
    QFETCH(QSize, expected);
    const QImage thumb = images::load_thumbnail(path(file), box);
    QVERIFY(!thumb.isNull());
    QCOMPARE(thumb.size(), expected);
    QCOMPARE(thumb.format(), QImage::Format_RGB888);

    // The preview states its size beside the image, and both must agree.
    const images::Preview preview = images::load_preview(path(file), box);
    QCOMPARE(preview.image.size(), expected);
    QCOMPARE(preview.width, expected.width());
    QCOMPARE(preview.height, expected.height());
}

void TestImages::photo_beyond_the_toolkit_limit_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("jpeg, decoded reduced") << u"8000x6000.jpg"_s;
    QTest::newRow("png, decoded whole") << u"8000x6000.png"_s;
}

void TestImages::photo_beyond_the_toolkit_limit() {
    // 8000 × 6000 needs 192 MB decoded: more than Qt's readers accept by default.
    QFETCH(QString, file);
    const QString big = path(file);
    if (file.endsWith(u".jpg"_s))
        write_jpeg(big, 8000, 6000);
    else
        QVERIFY(halves(8000, 6000).save(big, "PNG", 100));
    const QImage thumb = images::load_thumbnail(big, QSize(160, 120));
    QCOMPARE(thumb.size(), QSize(160, 120));
    // The colours meet at x = 80, so columns 10 and 150 lie well inside their halves, away from
    // blending at the edge.
    QVERIFY(near(thumb.pixelColor(10, 60), Qt::red));
    QVERIFY(near(thumb.pixelColor(150, 60), Qt::blue));
    const images::Preview preview = images::load_preview(big, QSize(1200, 800));
    // Height binds: 800/6000 is 0.1333, and 8000 times that is 1066.7, rounded to 1067.
    QCOMPARE(QSize(preview.width, preview.height), QSize(1067, 800));
    QFile::remove(big);
}

void TestImages::exif_orientation_is_applied() {
    // Stored 400 × 200, red left and blue right; orientation 6 means "turn 90° clockwise to
    // view", so the upright picture is 200 × 400 with red on top.
    const QString file = path(u"rotated.jpg"_s);
    write_jpeg(file, 400, 200, 6);
    const QImage thumb = images::load_thumbnail(file, QSize(1000, 1000));
    // The box is larger than the picture either way round, so the swapped sides come from the turn
    // alone.
    QCOMPARE(thumb.size(), QSize(200, 400));
    QVERIFY(near(thumb.pixelColor(100, 20), Qt::red));
    QVERIFY(near(thumb.pixelColor(100, 380), Qt::blue));
    // The turn must count before the fit: 200 × 400 scaled by 0.3 is 60 × 120. Fitting the stored
    // 400 × 200 first would give 160 × 80, which turned is 80 × 160 and too tall for the box.
    QCOMPARE(images::load_thumbnail(file, QSize(160, 120)).size(), QSize(60, 120));
}

void TestImages::other_formats_become_rgb_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QImage>("source");
    QTest::addColumn<QColor>("shown");
    QTest::newRow("grey png") << u"grey.png"_s
                              << solid(40, 30, QImage::Format_Grayscale8, QColor(128, 128, 128))
                              << QColor(128, 128, 128);
    // The hidden colour is black, so merely dropping the alpha channel would show black instead of
    // white.
    QTest::newRow("transparent png on white")
        << u"alpha.png"_s << solid(40, 30, QImage::Format_ARGB32, QColor(0, 0, 0, 0))
        << QColor(Qt::white);
    QTest::newRow("16-bit png") << u"deep.png"_s
                                << solid(40, 30, QImage::Format_RGBX64, QColor(0, 200, 0))
                                << QColor(0, 200, 0);
    QTest::newRow("bmp") << u"scan.bmp"_s << solid(40, 30, QImage::Format_RGB32, Qt::red)
                         << QColor(Qt::red);
    // From the image-format plugins, which the packaged program carries too.
    QTest::newRow("tiff") << u"scan.tif"_s << solid(40, 30, QImage::Format_RGB888, Qt::blue)
                          << QColor(Qt::blue);
    QTest::newRow("webp") << u"phone.webp"_s
                          << solid(40, 30, QImage::Format_RGB888, QColor(200, 100, 50))
                          << QColor(200, 100, 50);
}

void TestImages::other_formats_become_rgb() {
    QFETCH(QString, name);
    QFETCH(QImage, source);
    QFETCH(QColor, shown);
    // save() gets no format name below, so the suffix of this path picks the writer.
    const QString file = path(name);
    // Lossless: quality 100 for WebP, and TIFF, PNG and BMP always are.
    QVERIFY(source.save(file, nullptr, 100));
    const QImage thumb = images::load_thumbnail(file, QSize(160, 120));
    QCOMPARE(thumb.size(), QSize(40, 30));
    QCOMPARE(thumb.format(), QImage::Format_RGB888);
    // The sources are a single colour and smaller than the box, so a tolerance of 2 is enough. On
    // failure the colour found is printed.
    QVERIFY2(near(thumb.pixelColor(20, 15), shown, 2), qPrintable(thumb.pixelColor(20, 15).name()));
}

void TestImages::failures_give_null_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("box");
    QTest::newRow("empty path") << QString() << QSize(160, 120);
    QTest::newRow("missing file") << u"missing.jpg"_s << QSize(160, 120);
    QTest::newRow("folder") << u"."_s << QSize(160, 120);
    // Begins with genuine JPEG marker bytes, so a look at the signature is not enough to reject
    // it.
    QTest::newRow("garbage named .jpg") << u"garbage.jpg"_s << QSize(160, 120);
    // The header survives and gives a size, but half the data is gone. A partly decoded picture
    // must not be passed off as a thumbnail.
    QTest::newRow("truncated jpeg") << u"truncated.jpg"_s << QSize(160, 120);
    QTest::newRow("empty file") << u"empty.png"_s << QSize(160, 120);
    QTest::newRow("pdf document") << u"report.pdf"_s << QSize(160, 120);
    QTest::newRow("svg drawing") << u"drawing.svg"_s << QSize(160, 120);
    QTest::newRow("text") << u"notes.txt"_s << QSize(160, 120);
    // The file itself is good; the zero width alone must give null.
    QTest::newRow("empty box") << u"100x50.png"_s << QSize(0, 120);
}

// Runs once for each row and writes all the bad files again each time, so no row depends on
// another. It needs the 4000 × 3000 photo from initTestCase() to cut in half.
void TestImages::failures_give_null() {
    QFETCH(QString, file);
    QFETCH(QSize, box);
    const auto write = [this](const QString& name, const QByteArray& bytes) {
        // The file closes when the lambda returns, so its bytes are on disk before anything is
        // loaded.
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(u"garbage.jpg"_s, QByteArray::fromHex("FFD8FFE0") + "this is not really a jpeg");
    QFile whole(path(u"4000x3000.jpg"_s));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray jpeg = whole.readAll();
    write(u"truncated.jpg"_s, jpeg.left(jpeg.size() / 2));
    write(u"empty.png"_s, {});
    write(u"drawing.svg"_s, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"50\">"
                            "<rect width=\"100\" height=\"50\" fill=\"red\"/></svg>");
    write(u"notes.txt"_s, "复诊记录\n");
    {
        // The painter is declared after the writer and so is destroyed first. The inner block
        // makes both finish the PDF before it is read.
        QPdfWriter pdf(path(u"report.pdf"_s));
        QPainter p(&pdf);
        p.drawText(100, 100, u"Report"_s);
    }

    // path() of an empty name would give the folder itself, which is a different row, so the empty
    // string is passed on as it is.
    const QString full = file.isEmpty() ? QString() : path(file);
    QVERIFY(images::load_thumbnail(full, box).isNull());
    const images::Preview preview = images::load_preview(full, box);
    QVERIFY(preview.image.isNull());
    QCOMPARE(preview.width, 0);
    QCOMPARE(preview.height, 0);
}

void TestImages::chinese_and_bracketed_names() {
    // Names are never read as format options, and any characters work.
    // Also characters outside the basic plane (UTF-16 surrogate pairs in Windows names).
    for (const QString& name :
         {u"张三_面部_术前.jpg"_s, u"photo[1]"_s, u"scan[Q=5].jpg"_s, u"𠀀𠮷_术后.jpg"_s}) {
        // The copies hold PNG data under a .jpg suffix or none, so loading must go by content and
        // not by name.
        QVERIFY(QFile::copy(path(u"100x50.png"_s), path(name)));
        QCOMPARE(images::load_thumbnail(path(name), QSize(160, 120)).size(), QSize(100, 50));
    }
}

void TestImages::worker_threads() {
    QStringList files;
    for (int i = 0; i < 16; ++i)
        files << path(i % 2 ? u"4000x3000.jpg"_s : u"3000x4000.jpg"_s);
    // Blocks until all 16 loads are done and keeps the order of the input, so index i still tells
    // which file a size belongs to. The workers only return sizes; the comparisons stay on the
    // test's own thread.
    const QList<QSize> sizes = QtConcurrent::blockingMapped(
        files, [](const QString& f) { return images::load_thumbnail(f, QSize(160, 120)).size(); });
    for (int i = 0; i < sizes.size(); ++i)
        QCOMPARE(sizes.at(i), i % 2 ? QSize(160, 120) : QSize(90, 120));
}

// A GUI application is needed here, since drawing text into the PDF uses fonts.
QTEST_MAIN(TestImages)
#include "test_images.moc"
