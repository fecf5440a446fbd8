// The alignment of a comparison: points found again on a photo's scaled and turned copy, and
// the refusals of marks that cannot align.
#include "dao/refusal.h"
#include "images_compare.h"

#include <QImage>
#include <QPainter>
#include <QtTest>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// The centre of the pixels close to `colour`.
QPointF centre_of(const QImage& image, QColor colour) {
    double x = 0, y = 0, n = 0;
    for (int row = 0; row < image.height(); ++row)
        for (int col = 0; col < image.width(); ++col) {
            const QColor p = image.pixelColor(col, row);
            if (std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) +
                    std::abs(p.blue() - colour.blue()) <
                60) {
                x += col + 0.5;
                y += row + 0.5;
                ++n;
            }
        }
    return n > 0 ? QPointF(x / n, y / n) : QPointF(-1, -1);
}

const QColor LEFT(255, 0, 0), RIGHT(0, 0, 255), CHECK(0, 200, 0);

QImage photo() {
    QImage image(600, 400, QImage::Format_RGB32);
    image.fill(QColor(200, 170, 150));
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(LEFT);
    p.drawEllipse(QPointF(220, 180), 9, 9);
    p.setBrush(RIGHT);
    p.drawEllipse(QPointF(380, 175), 9, 9);
    p.setBrush(CHECK);
    p.drawEllipse(QPointF(300, 300), 9, 9);
    return image;
}

QString refusal_of(const images::MarkedPoints& first, const images::MarkedPoints& second) {
    try {
        images::align_by_points(first, second);
    } catch (const dao::Refusal& r) {
        return r.message();
    }
    return {};
}

} // namespace

class TestImagesCompare : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The copy is the photo scaled by 1.2 and turned by 5°: the marks found on both give a
    // transform that lays a third point of the copy onto its place in the photo within 1 px.
    void a_scaled_and_turned_copy_aligns_within_a_pixel() {
        const QImage original = photo();
        QTransform warp;
        warp.rotate(5.0).scale(1.2, 1.2);
        const QImage copy = original.transformed(warp, Qt::SmoothTransformation);
        const images::MarkedPoints first = {centre_of(original, LEFT), centre_of(original, RIGHT)};
        const images::MarkedPoints second = {centre_of(copy, LEFT), centre_of(copy, RIGHT)};
        const QTransform t = images::align_by_points(first, second);

        for (int i = 0; i < 2; ++i)
            QVERIFY(QLineF(t.map(second[i]), first[i]).length() < 1.0);
        const QPointF check = t.map(centre_of(copy, CHECK));
        QVERIFY2(QLineF(check, centre_of(original, CHECK)).length() < 1.0,
                 qPrintable(u"%1, %2"_s.arg(check.x()).arg(check.y())));
        // Scale and turn recovered: the inverse of the copy's.
        QVERIFY(std::abs(std::hypot(t.m11(), t.m12()) - 1 / 1.2) < 0.01);
        QVERIFY(std::abs(std::atan2(t.m12(), t.m11()) * 180 / M_PI + 5.0) < 0.5);
    }

    // What the sheet shows of the second photo: the copy drawn through the alignment into the
    // first's frame puts every mark back where the photo has it, and fills what it leaves.
    void the_aligned_copy_lies_on_the_photo() {
        const QImage original = photo();
        QTransform warp;
        warp.rotate(-8.0).scale(0.8, 0.8);
        // Turned, shrunk and cropped to the face, as a closer framing of the same face.
        QImage copy = original.transformed(warp, Qt::SmoothTransformation);
        copy = copy.copy(copy.rect().adjusted(60, 40, -60, -20));
        const QTransform t =
            images::align_by_points({centre_of(original, LEFT), centre_of(original, RIGHT)},
                                    {centre_of(copy, LEFT), centre_of(copy, RIGHT)});
        const QColor fill(0xF4, 0xF6, 0xFA);
        const QImage laid = images::aligned_copy(copy, original.size(), t, fill);
        QCOMPARE(laid.size(), original.size());
        for (const QColor& mark : {LEFT, RIGHT, CHECK})
            QVERIFY(QLineF(centre_of(laid, mark), centre_of(original, mark)).length() < 1.0);
        // The cropped copy does not reach the corners of the frame.
        QCOMPARE(laid.pixelColor(0, 0), fill);
        QCOMPARE(laid.pixelColor(599, 399), fill);
    }

    // The copy is made by a known scale, turn and shift; the marks on both give back exactly its
    // inverse, without shear or mirror, for any other point as well as the marked ones.
    void known_warps_are_undone_data() {
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("degrees");
        QTest::addColumn<QPointF>("shift");
        QTest::newRow("the same photo") << 1.0 << 0.0 << QPointF(0, 0);
        QTest::newRow("moved only") << 1.0 << 0.0 << QPointF(-35.5, 120);
        QTest::newRow("closer, no turn") << 2.0 << 0.0 << QPointF(10, 10);
        QTest::newRow("farther, turned back") << 0.5 << -30.0 << QPointF(200, -40);
        QTest::newRow("a quarter turn") << 1.0 << 90.0 << QPointF(400, 0);
        QTest::newRow("upside down") << 1.1 << 180.0 << QPointF(600, 400);
        QTest::newRow("near the largest scale") << 3.9 << 45.0 << QPointF(-800, 30);
        QTest::newRow("near the smallest scale") << 0.26 << -7.5 << QPointF(5, 5);
    }
    void known_warps_are_undone() {
        QFETCH(double, scale);
        QFETCH(double, degrees);
        QFETCH(QPointF, shift);
        // Photo -> copy.
        QTransform warp;
        warp.translate(shift.x(), shift.y()).rotate(degrees).scale(scale, scale);
        const images::MarkedPoints first = {QPointF(220, 180), QPointF(380, 175)};
        const images::MarkedPoints second = {warp.map(first[0]), warp.map(first[1])};
        const QTransform t = images::align_by_points(first, second);

        for (const QPointF p : {first[0], first[1], QPointF(0, 0), QPointF(600, 400),
                                QPointF(300, 300), QPointF(-50, 900)})
            QVERIFY2(QLineF(t.map(warp.map(p)), p).length() < 1e-6,
                     qPrintable(u"%1, %2"_s.arg(p.x()).arg(p.y())));
        QVERIFY(t.type() <= QTransform::TxRotate); // no shear, no perspective
        QVERIFY(std::abs(t.m11() - t.m22()) < 1e-9 && std::abs(t.m12() + t.m21()) < 1e-9);
        QVERIFY(std::abs(std::hypot(t.m11(), t.m12()) - 1 / scale) < 1e-9);
    }

    void marks_that_cannot_align_are_refused_data() {
        QTest::addColumn<QPointF>("a1");
        QTest::addColumn<QPointF>("a2");
        QTest::addColumn<QPointF>("b1");
        QTest::addColumn<QPointF>("b2");
        QTest::addColumn<QString>("refusal");
        const QString same = u"两个标记点重合，无法对齐，请重新标记"_s;
        QTest::newRow("first photo's points coincide")
            << QPointF(10, 10) << QPointF(10.2, 10) << QPointF(0, 0) << QPointF(50, 0) << same;
        QTest::newRow("second photo's points coincide")
            << QPointF(0, 0) << QPointF(50, 0) << QPointF(7, 7) << QPointF(7, 7) << same;
        QTest::newRow("scale above 4")
            << QPointF(0, 0) << QPointF(410, 0) << QPointF(0, 0) << QPointF(100, 0)
            << u"两张照片的比例相差 4.10 倍，超出 0.25–4 倍，请重新标记"_s;
        QTest::newRow("scale below 0.25")
            << QPointF(0, 0) << QPointF(24, 0) << QPointF(0, 0) << QPointF(100, 0)
            << u"两张照片的比例相差 0.24 倍，超出 0.25–4 倍，请重新标记"_s;
        QTest::newRow("scale 4 is accepted")
            << QPointF(0, 0) << QPointF(400, 0) << QPointF(0, 0) << QPointF(100, 0) << QString();
        QTest::newRow("half a turn is accepted")
            << QPointF(0, 0) << QPointF(-100, 0) << QPointF(0, 0) << QPointF(100, 0) << QString();
    }
    void marks_that_cannot_align_are_refused() {
        QFETCH(QPointF, a1);
        QFETCH(QPointF, a2);
        QFETCH(QPointF, b1);
        QFETCH(QPointF, b2);
        QTEST(refusal_of({a1, a2}, {b1, b2}), "refusal");
    }
};

QTEST_GUILESS_MAIN(TestImagesCompare)
#include "test_images_compare.moc"
