// The before/after comparison as a user opens and works it: the "对比" buttons of the media
// page, the patient detail window and the viewer, each opening the patient's default pair; the
// alignment by marked points, stored and reopened the same; the refusal of points that cannot
// align and of another patient's photo; the exported JPEG and PDF sheet.
#include "dao/media_compare.h"
#include "images_compare.h"
#include "media_fixture.h"
#include "test_support/read_back.h"
#include "ui/kit/seams.h"
#include "ui/pages/page_media.h"
#include "ui/windows/compare_canvas.h"
#include "ui/windows/media_compare.h"
#include "ui/windows/patient_detail.h"

#include <QComboBox>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QtTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace media_fixture;
using ui::CompareMode;
namespace mt = ui::msg::testing;

namespace {

// The "pupils" of the before photo, and the copy's warp: scaled by 1.2 and turned by 5°.
const QPointF LEFT_EYE(220, 180), RIGHT_EYE(380, 175);
// The export test expects this size in the PDF's image list, as "600   400", so the two have to be
// changed together.
const QSize PHOTO_SIZE(600, 400);

// Maps a point of the before photo to its place in the turned copy. Turning moves the lower left
// corner (0, 400) to about x = -42, so trueMatrix() adds a shift of that much to bring the picture
// back to the origin. Without it, marks computed here would miss the pupils.
QTransform warp() {
    QTransform t;
    t.rotate(5.0).scale(1.2, 1.2);
    // As QImage::transformed places the result: its bounding box at the origin.
    return QImage::trueMatrix(t, PHOTO_SIZE.width(), PHOTO_SIZE.height());
}

QImage face() {
    QImage image(PHOTO_SIZE, QImage::Format_RGB32);
    image.fill(QColor(200, 170, 150));
    QPainter p(&image);
    // Without a pen the discs get no outline and keep their radius of 9 around the exact eye
    // positions.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 40, 30));
    p.drawEllipse(LEFT_EYE, 9, 9);
    p.drawEllipse(RIGHT_EYE, 9, 9);
    return image;
}

// Returns the id of the new row. The device, energy and project given here are the texts the
// export test looks for on the sheet.
qint64 treatment(qint64 patient, const QString& project) {
    return db::insert(u"treatments"_s, {{u"patient_id"_s, patient},
                                        {u"treat_date"_s, u"2024-03-01"_s},
                                        {u"project_name"_s, project},
                                        {u"device_model"_s, u"M22"_s},
                                        {u"energy"_s, u"16J/cm²"_s},
                                        {u"body_part"_s, u"面部"_s}});
}

// A PNG photo in the patient's store, with its row.
qint64 photo(const db::Row& patient, const QString& name, const QImage& image,
             const QString& category, const QString& date, const QVariant& treatment_id = {}) {
    const qint64 pid = patient.integer(u"id"_s);
    // The row stores the path relative to the media folder, such as "7/old.png" for patient 7,
    // while the file is written under the absolute one.
    const QString rel = u"%1/%2"_s.arg(pid).arg(name);
    const QString abs = QDir(config::MEDIA_DIR()).filePath(rel);
    // QImage::save() does not create folders, so the patient's own folder has to exist first.
    QDir().mkpath(QFileInfo(abs).absolutePath());
    image.save(abs, "PNG");
    return dao::create_media({{u"patient_id"_s, pid},
                              {u"treatment_id"_s, treatment_id},
                              {u"category"_s, category},
                              {u"media_type"_s, u"照片"_s},
                              {u"file_path"_s, rel},
                              {u"file_name"_s, name},
                              {u"capture_date"_s, date}},
                             u"测试"_s);
}

// 王丽's photos: a "术前" and a "术后" of 光子嫩肤 (the default pair), and an older unlinked
// "术前".
struct Photos {
    // Each member uses the ones above it, so their order is fixed: patient, treatment, then
    // photos. The fixture's function is written with its namespace because this member has the
    // same name and would hide it.
    db::Row patient = media_fixture::patient(u"王丽"_s);
    qint64 project = treatment(patient.integer(u"id"_s), u"光子嫩肤"_s);
    qint64 old_before = photo(patient, u"old.png"_s, face(), u"术前"_s, u"2023-01-01"_s);
    qint64 before = photo(patient, u"before.png"_s, face(), u"术前"_s, u"2024-03-01"_s, project);
    // The copy is made with the same warp() that the tests use to compute its pupils, so the right
    // alignment is known in advance.
    qint64 after = photo(patient, u"after.png"_s, face().transformed(warp()), u"术后"_s,
                         u"2024-04-01"_s, project);
};

// Searches below the owner at any depth and returns the last comparison window found, or null when
// none was opened.
ui::MediaCompareWindow* opened(QWidget* owner) {
    const auto windows = owner->findChildren<ui::MediaCompareWindow*>();
    return windows.isEmpty() ? nullptr : windows.last();
}

// Marks are paired by order, so both photos get the left eye first and the right eye second. The
// fourth mark completes the pairs: the window then aligns, stores the result and ends the marking
// by itself.
void mark_eyes(ui::MediaCompareWindow* window) {
    window->set_marking(true);
    window->mark(0, LEFT_EYE);
    window->mark(0, RIGHT_EYE);
    window->mark(1, warp().map(LEFT_EYE));
    window->mark(1, warp().map(RIGHT_EYE));
}

qint64 stored_rows() {
    return test_support::count(u"SELECT COUNT(*) FROM media_comparisons"_s);
}

} // namespace

class TestMediaCompareWindow : public QObject {
    Q_OBJECT
private slots:
    // Every "对比" opens the default pair, the viewer's holding the photo it shows.
    void buttons_open_the_default_pair_data() {
        QTest::addColumn<QString>("from");
        QTest::newRow("media page") << u"page"_s;
        QTest::newRow("patient detail window") << u"detail"_s;
        QTest::newRow("viewer of the old photo") << u"viewer"_s;
    }
    void buttons_open_the_default_pair() {
        QFETCH(QString, from);
        // Photos writes rows and files while it is being constructed, so the clinic has to stand
        // before it. The host comes last and is therefore destroyed first, together with its
        // windows.
        Clinic clinic;
        Photos photos;
        QWidget host;
        std::unique_ptr<ui::MediaPage> page;
        QWidget* owner = &host;
        QPushButton* button = nullptr;
        if (from == u"page"_s) {
            // The page is made without a parent, so the unique_ptr owns it. The patient is handed
            // over as a parameter, which lets the page open on that patient's photos.
            page.reset(static_cast<ui::MediaPage*>(ui::make_page<ui::MediaPage>(
                nullptr, nullptr, {{u"patient"_s, photos.patient.integer(u"id"_s)}})));
            page->show();
            page->load();
            owner = page.get();
            button = page->findChild<QPushButton*>(u"compareButton"_s);
        } else if (from == u"detail"_s) {
            owner = ui::show_patient_detail(&host, photos.patient);
            // The button is looked up inside the media section, because the media page uses the
            // same object name for its own.
            button = owner->findChild<QWidget*>(u"section_media"_s)
                         ->findChild<QPushButton*>(u"compareButton"_s);
        } else {
            // The viewer belongs to the host, so the owner stays the host and the search in
            // opened() still reaches windows below the viewer.
            auto* viewer = new ui::MediaViewer(&host, *dao::get_media(photos.old_before));
            button = viewer->compare_button();
        }
        QVERIFY(button);
        QCOMPARE(button->accessibleName(), u"对比"_s);
        button->click();
        ui::MediaCompareWindow* window = opened(owner);
        QVERIFY(window);
        // The viewer keeps the photo it shows as the first one, even though the older picture has
        // no treatment. The other two start from the linked before photo.
        const qint64 first = from == u"viewer"_s ? photos.old_before : photos.before;
        QCOMPARE(window->first_id(), first);
        QCOMPARE(window->second_id(), photos.after);
        QCOMPARE(window->windowTitle(),
                 u"前后对比 - 王丽（%1）"_s.arg(photos.patient.text(u"archive_no"_s)));
        QCOMPARE(window->first_picker()->currentData().toLongLong(), first);
        // The picker offers all three photos of the patient, not just the pair that was opened.
        QCOMPARE(window->first_picker()->count(), 3);
        if (from == u"detail"_s)
            ui::close_all_detail_windows();
    }

    // Marked pupils lay the turned and scaled copy onto the photo; the pair reopens with the
    // same points, transform, mode, opacity and divider.
    void alignment_is_stored_and_reopens_the_same() {
        Clinic clinic;
        Photos photos;
        QWidget host;
        auto* window = ui::open_media_compare_pair(&host, photos.before, photos.after);
        QVERIFY(window);
        // The photos are not necessarily there when the window opens, so the canvas is asked about
        // them only after waiting.
        window->wait_for_photos();
        QVERIFY(window->canvas()->has_photos());
        QCOMPARE(window->canvas()->photo(0).size(), PHOTO_SIZE);

        mark_eyes(window);
        // This transform leads from the second photo's coordinates to the first's, so mapping with
        // warp() and then with it should give the starting point back.
        const QTransform aligned = window->canvas()->alignment();
        // The copy's pupils meet the photo's, and the whole copy maps back within a pixel.
        QVERIFY(QLineF(aligned.map(warp().map(LEFT_EYE)), LEFT_EYE).length() < 0.01);
        // The corner was not marked and lies far from both eyes, so a small error in scale or
        // angle would grow there. That makes it a stricter check than the pupils.
        const QPointF corner = aligned.map(warp().map(QPointF(0, 0)));
        QVERIFY2(QLineF(corner, QPointF(0, 0)).length() < 1.0,
                 qPrintable(u"%1, %2"_s.arg(corner.x()).arg(corner.y())));
        QVERIFY(!window->canvas()->marking());
        // The status gives the inverse of the warp: 1 / 1.2 = 0.83 and a turn of -5.0°.
        QVERIFY(window->status()->text().startsWith(u"已对齐：对比照片缩放 0.83 倍、旋转 -5.0°"_s));
        QCOMPARE(stored_rows(), 1); // stored as soon as it aligned
        QCOMPARE(audit_count(u"保存影像对比"_s), 1);

        // Zoomed and moved, both panes show the pupil at the same place; a click there marks
        // the copy's pupil.
        ui::CompareCanvas* canvas = window->canvas();
        // The zoom is centred off the middle and followed by a move, so a slip in either step
        // would push the two panes apart.
        canvas->zoom_by(2.5, canvas->panes()[1].center() + QPointF(40, -30));
        canvas->pan_by(QPointF(-25, 12));
        const QList<QRectF> panes = canvas->panes();
        // Makes sure that the panes have a real size and that the zoom was taken as given. In
        // empty panes the distances below would prove little.
        QVERIFY(panes[1].width() > 300 && canvas->zoom() == 2.5);
        // Subtracting each pane's own corner turns screen positions into places within the pane,
        // which can then be compared with each other.
        const QPointF in_first = canvas->to_screen(0, LEFT_EYE, 0) - panes[0].topLeft();
        const QPointF in_second =
            canvas->to_screen(1, warp().map(LEFT_EYE), 1) - panes[1].topLeft();
        QVERIFY(QLineF(in_first, in_second).length() < 0.01);
        // The way back from screen to photo: the result names the photo that was hit and the point
        // in that photo's own coordinates, before alignment.
        const auto hit = canvas->photo_at(panes[1].topLeft() + in_second);
        QVERIFY(hit && hit->first == 1);
        QVERIFY(QLineF(hit->second, warp().map(LEFT_EYE)).length() < 0.01);

        window->set_mode(CompareMode::Split);
        QVERIFY(window->mode_button(CompareMode::Split)->isChecked());
        QVERIFY(window->opacity_slider()->isHidden());
        // The slider is hidden in this mode, but the value must still be kept and stored with the
        // pair.
        window->set_opacity_percent(30);
        window->canvas()->set_divider(0.35);
        // Copied before closing, so that the comparison below does not depend on the window still
        // existing.
        const dao::ComparisonView left = window->view();
        window->close(); // stores what changed since
        QCOMPARE(audit_count(u"保存影像对比"_s), 2);

        auto* again = ui::open_media_compare_pair(&host, photos.before, photos.after);
        again->wait_for_photos();
        // The whole view is compared at once; the checks after it make sure that the stored values
        // also reached the canvas and the slider.
        QCOMPARE(again->view(), left);
        QCOMPARE(again->canvas()->mode(), CompareMode::Split);
        QCOMPARE(again->opacity_slider()->value(), 30);
        QCOMPARE(again->canvas()->divider(), 0.35);
        QCOMPARE(again->canvas()->alignment(), aligned);
        again->close(); // nothing changed: no record
        QCOMPARE(audit_count(u"保存影像对比"_s), 2);
        // Still one row after two saves: the second updated the pair's record instead of adding
        // another.
        QCOMPARE(stored_rows(), 1);
    }

    // The photos are picked again from the patient's; the same photo twice stays refused.
    void pickers_change_the_pair() {
        Clinic clinic;
        Photos photos;
        QWidget host;
        auto* window = ui::open_media_compare_pair(&host, photos.before, photos.after);
        QComboBox* first = window->first_picker();
        first->setCurrentIndex(first->findData(photos.old_before));
        // setCurrentIndex() called from code does not emit activated(), which stands for a choice
        // by the user, so the signal is sent by hand.
        emit first->activated(first->currentIndex());
        QCOMPARE(window->first_id(), photos.old_before);

        first->setCurrentIndex(first->findData(photos.after));
        emit first->activated(first->currentIndex());
        QCOMPARE(mt::last().text, u"请选择两张不同的照片进行对比"_s);
        QCOMPARE(window->first_id(), photos.old_before);
        // After the refusal the picker goes back to the photo that is really shown, so the list
        // and the canvas do not disagree.
        QCOMPARE(first->currentData().toLongLong(), photos.old_before);

        window->swap_photos();
        // Swapping exchanges the pair as it stands after the refused choice, so the older photo
        // becomes the second one.
        QCOMPARE(window->first_id(), photos.after);
        QCOMPARE(window->second_id(), photos.old_before);
    }

    void points_that_cannot_align_are_refused_with_the_reason() {
        Clinic clinic;
        Photos photos;
        QWidget host;
        auto* window = ui::open_media_compare_pair(&host, photos.before, photos.after);
        window->wait_for_photos();
        window->set_marking(true);
        window->mark(0, QPointF(100, 100));
        // The two points are 0.4 pixels apart here but 100 apart in the other photo, a scale of 1
        // to 250. Such a pair counts as one point and gives no usable angle or scale.
        window->mark(0, QPointF(100.4, 100));
        window->mark(1, QPointF(50, 50));
        window->mark(1, QPointF(150, 50));
        QCOMPARE(mt::last().title, u"无法对齐"_s);
        QCOMPARE(mt::last().text, u"两个标记点重合，无法对齐，请重新标记"_s);
        // The marks of both photos are dropped, not just those of the photo at fault, so marking
        // starts again from nothing.
        QVERIFY(window->canvas()->marks(0).isEmpty());
        QVERIFY(window->canvas()->marks(1).isEmpty());
        QVERIFY(window->status()->text().startsWith(u"两个标记点重合"_s));
        // The alignment is the one computed from the two sizes alone, as if no points had been
        // set, and nothing is stored.
        QCOMPARE(window->canvas()->alignment(),
                 images::default_alignment(PHOTO_SIZE, window->canvas()->photo(1).size()));
        QCOMPARE(stored_rows(), 0);
    }

    void another_patients_photo_is_refused_by_name() {
        Clinic clinic;
        Photos photos;
        const db::Row other = patient(u"李小春"_s);
        const qint64 theirs = photo(other, u"x.png"_s, face(), u"术后"_s, u"2024-05-01"_s);
        QWidget host;
        // The refusal comes before any window is made: the call returns null, and the message
        // tells the two patients apart by name and archive number.
        QVERIFY(!ui::open_media_compare_pair(&host, photos.before, theirs));
        QCOMPARE(mt::last().title, u"前后对比"_s);
        QCOMPARE(mt::last().text,
                 u"两张照片分属不同患者（王丽（%1）、李小春（%2）），不能对比"_s.arg(
                     photos.patient.text(u"archive_no"_s), other.text(u"archive_no"_s)));
        QVERIFY(!opened(&host));
    }

    void a_patient_with_one_photo_has_nothing_to_compare() {
        Clinic clinic;
        const db::Row one = patient(u"李小春"_s);
        photo(one, u"x.png"_s, face(), u"术前"_s, u"2024-05-01"_s);
        QWidget host;
        // Given just the patient, the function has to find a pair by itself. With a single photo
        // it returns null and says why.
        QVERIFY(!ui::open_media_compare(&host, one.integer(u"id"_s)));
        QCOMPARE(mt::last().text, u"该患者的照片不足两张，无法进行前后对比。"_s);
    }

    // "导出对比图": a JPEG and a PDF page holding both photos, the treatment's particulars and
    // the clinic's name, with one "导出报表" record.
    void export_writes_the_picture_and_the_sheet() {
        Clinic clinic;
        Photos photos;
        QWidget host;
        auto* window = ui::open_media_compare_pair(&host, photos.before, photos.after);
        window->wait_for_photos();
        // Aligned first, so that the sheet carries the second photo already laid onto the first.
        mark_eyes(window);
        // The export ends by asking whether to open the result, so the answer has to be queued
        // before the call.
        mt::push_answer(false); // not opened
        const QString pdf = window->export_sheet();
        QVERIFY(QFileInfo(pdf).fileName().startsWith(
            u"对比图_%1_"_s.arg(photos.patient.text(u"archive_no"_s))));
        QVERIFY(mt::last().text.contains(u"对比图片："_s));

        // The picture lies beside the PDF under the same name, so swapping the last three
        // characters gives its path.
        QString jpeg = pdf;
        jpeg.replace(jpeg.size() - 3, 3, u"jpg"_s);
        QImageReader reader(jpeg);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        // Two photos of 600 pixels side by side need more than 1200, so a picture holding only one
        // of them would fail.
        QVERIFY(reader.size().width() > 2 * PHOTO_SIZE.width());

        // Both photos on the page, each at the photo's size (the second laid onto the first).
        const QStringList images = test_support::tool_text(u"pdfimages"_s, {u"-list"_s, pdf})
                                       .split(u'\n', Qt::SkipEmptyParts)
                                       .mid(2);
        // The first two lines of the tool's list are column titles and a rule, skipped above. Each
        // line left is one embedded image.
        QCOMPARE(images.size(), 2);
        // The turned copy is larger than 600 by 400 in its file, so this size shows that it was
        // redrawn in the first photo's frame. The blanks follow the tool's column layout.
        for (const QString& line : images)
            QVERIFY2(line.contains(u"image     600   400"_s), qPrintable(line));
        QCOMPARE(test_support::pdf_pages(pdf), 1);
        const QString text = test_support::pdf_text(pdf);
        for (const QString& expected :
             {u"治疗前后对比"_s, u"皮肤医学中心"_s, u"基准照片：术前 · 2024-03-01"_s,
              u"对比照片：术后 · 2024-04-01"_s, u"光子嫩肤"_s, u"M22"_s, u"能量参数 16J/cm²"_s})
            QVERIFY2(text.contains(expected), qPrintable(expected + u"\n"_s + text));

        // Two files were written, but they count as one export. The check also makes sure that
        // there is a record before the next line dereferences it.
        QCOMPARE(audit_count(u"导出报表"_s), 1);
        const db::Row record = *last_audit(u"导出报表"_s);
        QCOMPARE(record.text(u"module"_s), u"影像资料"_s);
        QCOMPARE(record.text(u"target"_s), u"PDF / JPEG"_s);
        QCOMPARE(record.text(u"detail"_s),
                 u"对比图 王丽：术前 · 2024-03-01 与 术后 · 2024-04-01"_s);
    }
};

QTEST_MAIN(TestMediaCompareWindow)
#include "test_media_compare_window.moc"
