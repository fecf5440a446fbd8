// The media store (paths, copies, thumbnail cache), the upload flow, the grid and the viewer.
#include "dao/refusal.h"
#include "media_fixture.h"
#include "test_support/ui_support.h"
#include "ui/windows/image_canvas.h"

#include "ui/kit/seams.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/kit/widgets/layout.h"
#include <QImageReader>

#include <QComboBox>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using namespace media_fixture;
namespace ft = widgets::form_testing;

namespace {

// Queues a driver for the next upload form. It has to be called before open_media_upload, because
// the driver acts while that call has the form open. Both strings are captured by value: the
// lambda runs after this function has returned, when references to its arguments could dangle.
void fill_upload_form(const QString& category, const QString& description = {}) {
    ft::push_driver([category, description](widgets::FormDialog& form) {
        form.set_value(u"category"_s, category);
        form.set_value(u"description"_s, description);
        form.save();
    });
}

QString media_dir() {
    return config::MEDIA_DIR();
}

} // namespace

// Qt Test runs the private slots as test functions; a slot named like another with _data appended
// supplies that one's rows. Tests that touch rows or files build a Clinic first, and those working
// with source files keep them in a QTemporaryDir, which goes away when the function returns, also
// after a failed check.
class TestMediaDialog : public QObject {
    Q_OBJECT

private slots:

    // Expected values for an 800 by 600 view. 4000x3000 gives min(800/4000, 600/3000) = 0.2. One
    // quarter turn swaps the sides, so min(800/3000, 600/4000) = 0.15. 100x60 would fit at min(8,
    // 10) = 8, which the limit of 1.0 caps; with a limit of 1e6 the 8 stands, and two quarter
    // turns leave the sides as they were.
    void viewer_fits_a_picture_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<int>("turns");
        QTest::addColumn<double>("limit");
        QTest::addColumn<double>("expected");
        QTest::newRow("landscape") << QSize(4000, 3000) << 0 << 1.0 << 0.2;
        QTest::newRow("turned") << QSize(4000, 3000) << 1 << 1.0 << 0.15;
        QTest::newRow("small photo is not enlarged") << QSize(100, 60) << 0 << 1.0 << 1.0;
        QTest::newRow("stand-in fills") << QSize(100, 60) << 2 << 1e6 << 8.0;
    }
    void viewer_fits_a_picture() {
        QFETCH(QSize, image);
        QFETCH(int, turns);
        QFETCH(double, limit);
        QFETCH(double, expected);
        // QCOMPARE on doubles allows a tiny relative difference, so the quotients need not match
        // bit for bit.
        QCOMPARE(ui::fit_scale(image, QSize(800, 600), turns, limit), expected);
    }

    // Arrow keys step through the patient's pictures only, newest first; the keys zoom, fit,
    // show the pixels one to one and turn the picture for display.
    void viewer_steps_through_the_patients_pictures_and_zooms() {
        Clinic clinic;
        const db::Row p = patient(u"张三"_s);
        // Five rows, of which three may be stepped through: the PDF is no picture and other.jpg
        // belongs to a different patient. By date the order is new, mid, old, so mid sits at index
        // 1 and the counter, which starts at one, reads "2 / 3".
        stored_media(p, u"new.jpg"_s, u"2024-05-03"_s);
        const qint64 mid = stored_media(p, u"mid.jpg"_s, u"2024-05-02"_s, u"术后"_s);
        stored_media(p, u"notes.pdf"_s, u"2024-05-02"_s);
        stored_media(p, u"old.jpg"_s, u"2024-05-01"_s);
        stored_media(patient(u"李四"_s), u"other.jpg"_s, u"2024-05-02"_s);
        QWidget host;
        // The viewer is a child of host and is deleted with it when the function returns.
        auto* viewer = new ui::MediaViewer(&host, *dao::get_media(mid));
        QCOMPARE(viewer->count(), 3);
        QCOMPARE(viewer->position(), 1);
        QCOMPARE(viewer->windowTitle(), u"影像查看 - mid.jpg（术后 · 2024-05-02）"_s);
        QCOMPARE(viewer->findChild<QLabel*>(u"viewerCounter"_s)->text(), u"2 / 3"_s);
        QTest::keyClick(viewer, Qt::Key_Right);
        QCOMPARE(viewer->media().text(u"file_name"_s), u"old.jpg"_s);
        // A second Right on the oldest picture stays there instead of wrapping round. From old.jpg
        // it then takes two Lefts, by way of mid.jpg, to reach new.jpg.
        QTest::keyClick(viewer, Qt::Key_Right);
        QCOMPARE(viewer->media().text(u"file_name"_s), u"old.jpg"_s);
        QTest::keyClick(viewer, Qt::Key_Left);
        QTest::keyClick(viewer, Qt::Key_Left);
        QCOMPARE(viewer->media().text(u"file_name"_s), u"new.jpg"_s);
        viewer->wait_for_picture();
        QCOMPARE(viewer->file_path(), ui::abs_media_path(viewer->media().text(u"file_path"_s)));

        ui::ImageCanvas* canvas = viewer->canvas();
        QVERIFY(!canvas->image().isNull());
        QVERIFY(canvas->fitted());
        // The fitted scale depends on the canvas size, so it is read here and later values are
        // compared with it rather than with a fixed number.
        const double fitted = canvas->scale();
        QTest::keyClick(viewer, Qt::Key_Plus);
        QVERIFY(!canvas->fitted());
        QCOMPARE(canvas->scale(), fitted * 1.25);
        QTest::keyClick(viewer, Qt::Key_1);
        QCOMPARE(canvas->scale(), 1.0);
        // At a scale of 1.0 and no earlier pan, the offset equals the distance panned. Key 0 must
        // then clear both the zoom and this offset.
        canvas->pan_by({30, -10});
        QCOMPARE(canvas->offset(), QPointF(30, -10));
        QTest::keyClick(viewer, Qt::Key_0);
        QVERIFY(canvas->fitted());
        QCOMPARE(canvas->scale(), fitted);
        QCOMPARE(canvas->offset(), QPointF());
        QTest::keyClick(viewer, Qt::Key_R);
        QCOMPARE(canvas->quarter_turns(), 1);
        // A zoom at a point keeps the picture point under it.
        canvas->actual_size();
        // The offset is zero here and the scale is 1. A point 40 right of and 20 below the centre
        // would move to 80 and 40 when the scale doubles, so the picture has to shift by -40 and
        // -20 to keep it under the pointer.
        const QPointF at(canvas->width() / 2.0 + 40, canvas->height() / 2.0 + 20);
        canvas->zoom_by(2.0, at);
        QCOMPARE(canvas->offset(), QPointF(-40, -20));
    }
    // Qt Test calls this after each test function and data row, also when one failed. The
    // thumbnail cache outlives a single test, and several tests compare its exact count, so it has
    // to start empty. Viewers still open are deleted so that a later search for a top-level viewer
    // can't find an old one.
    void cleanup() {
        ui::clear_thumb_cache();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<ui::MediaViewer*>(w))
                delete w;
    }

    void abs_media_path_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected"); // relative to MEDIA_DIR, "" for none, "=" same
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("slash") << u"12/a.jpg"_s << u"12/a.jpg"_s;
        // Rows may hold either separator; a backslash has to lead to the same file as a slash on
        // every platform.
        QTest::newRow("backslash") << u"12\\a.jpg"_s << u"12/a.jpg"_s;
        QTest::newRow("absolute") << u"/srv/photos/a.jpg"_s << u"="_s;
    }
    void abs_media_path() {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        Clinic clinic;
        const QString got = media_store::abs_media_path(stored);
        if (expected.isEmpty())
            QCOMPARE(got, QString());
        else if (expected == u"="_s)
            QCOMPARE(got, stored);
        else
            QCOMPARE(QDir::cleanPath(got), QDir(media_dir()).filePath(expected));
    }

    // The extension is lowercased and kept if it is short and made of a-z and 0-9; otherwise the
    // copy gets none. Eleven characters are too many, a leading dot starts a name rather than an
    // extension, and a trailing dot leaves nothing after it. ".exe" comes back like any other:
    // turning executables away is the job of store_file, not of this function.
    void stored_names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::newRow("upper case") << u"A.JPG"_s << u".jpg"_s;
        QTest::newRow("none") << u"scan"_s << QString();
        QTest::newRow("dot file") << u".profile"_s << QString();
        QTest::newRow("pdf") << u"报告.PDF"_s << u".pdf"_s;
        QTest::newRow("office") << u"notes.docx"_s << u".docx"_s;
        QTest::newRow("too long") << u"a.abcdefghijk"_s << QString();
        QTest::newRow("not a-z0-9") << u"a.jp g"_s << QString();
        QTest::newRow("wide letters") << u"a.ＪＰＧ"_s << QString();
        QTest::newRow("exe") << u"setup.EXE"_s << u".exe"_s;
        QTest::newRow("exe with trailing dot") << u"setup.exe."_s << QString();
    }
    void stored_names() {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        // No such file is created under /tmp: the extension comes from the name alone, not from
        // the content.
        QCOMPARE(media_store::stored_extension(u"/tmp/"_s + name), extension);
    }

    void store_file_names_copies_by_time_and_never_overwrites() {
        // The clock is fixed so the time part of the stored names is known: 2024-05-10 09:30:00
        // becomes 20240510093000.
        Clinic clinic(u"admin"_s, u"2024-05-10 09:30:00"_s);
        QTemporaryDir src;
        const QString upper = make_photo(src.filePath(u"A.JPG"_s));
        const QString bare = make_file(src.filePath(u"scan"_s), "raw");
        // A modification time far from the present, so a copy that took the current time would be
        // noticed.
        const QDateTime old = QDateTime(QDate(2023, 1, 2), QTime(3, 4, 5));
        for (const QString& path : {upper, bare}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
        // The source is made read-only after its time was set, since that needed it open for
        // writing. The copy must still be writable, or a later delete or change of the stored file
        // could fail.
        QFile::setPermissions(upper, QFileDevice::ReadOwner | QFileDevice::ReadUser);

        // Same fixed clock: every copy falls into one tick.
        const auto first = media_store::store_file(upper, 7);
        const auto second = media_store::store_file(upper, 7);
        const auto third = media_store::store_file(bare, 7);
        // Twenty digits: fourteen for the date and time, and six more that have to tell copies
        // within the same second apart. The folder is the patient number passed in, and either
        // separator is accepted.
        const QRegularExpression name(u"^7[/\\\\](\\d{20})(\\.jpg)?$"_s);
        QStringList seen;
        for (const auto& stored : {first, second, third}) {
            const auto m = name.match(stored.rel_path);
            QVERIFY2(m.hasMatch(), qPrintable(stored.rel_path));
            QVERIFY(m.captured(1).startsWith(u"20240510093000"_s));
            seen << stored.rel_path;
            const QFileInfo copy(media_store::abs_media_path(stored.rel_path));
            QVERIFY(copy.isFile());
            // The copy keeps the source's modification time instead of the time of the upload.
            QCOMPARE(copy.lastModified(), old);
            QVERIFY(copy.isWritable());
        }
        // The first two copies share source, patient, clock and extension, so their digits alone
        // keep them distinct. A repeated path would shrink the set below three, meaning one copy
        // had replaced another.
        QCOMPARE(QSet<QString>(seen.begin(), seen.end()).size(), 3);
        QVERIFY(first.rel_path.endsWith(u".jpg"_s));
        QVERIFY(!third.rel_path.contains(u'.'));
        // The row's file name keeps the user's own spelling, upper case included, while the stored
        // name is built from time and extension.
        QCOMPARE(first.file_name, u"A.JPG"_s);
        QCOMPARE(third.file_name, u"scan"_s);
        // The content is compared after all three calls, which also shows that the later copies
        // left the first one alone.
        QFile original(upper);
        QVERIFY(original.open(QIODevice::ReadOnly));
        QFile copy(media_store::abs_media_path(first.rel_path));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), original.readAll());
    }

    // Names Windows makes hard: each source is either stored under a time name, with its own
    // name kept as the row's file name, or refused with a message naming it; never half-copied.
    void store_file_takes_names_windows_finds_hard_data() {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("device"); // a name Windows keeps for a device
        // These characters take two UTF-16 units each, so code that cuts or checks names unit by
        // unit could split them.
        QTest::newRow("outside the basic plane") << u"𠀀𠮷/𠀀𠮷_术后.jpg"_s << false;
        // The four folders, their separators and the nine-character file name come to 253
        // characters, and the temporary directory in front takes the path past 260. Each single
        // name stays short, so it is the total length that is tested.
        QTest::newRow("path beyond 260 characters")
            << QString(60, u'a') + u'/' + QString(60, u'b') + u'/' + QString(60, u'c') + u'/' +
                   QString(60, u'd') + u"/面部_术前.jpg"_s
            << false;
        QTest::newRow("reserved device name") << u"aux.jpg"_s << true;
        QTest::newRow("reserved name in upper case") << u"CON.JPG"_s << true;
    }
    void store_file_takes_names_windows_finds_hard() {
        QFETCH(QString, relative);
        QFETCH(bool, device);
        Clinic clinic;
        QTemporaryDir src;
        const QString path = src.filePath(relative);
        make_photo(path);
        const QString name = QFileInfo(path).fileName();
        const QDir patient(QDir(media_dir()).filePath(u"4"_s));
        // An ordinary name has to exist by now, otherwise a failed setup would slip into the
        // refusal branch below and pass. A device name may or may not exist: where the platform
        // treats it as a plain file, the test goes on to the normal copy.
        QVERIFY(device || QFileInfo(path).isFile());
        if (!QFileInfo(path).isFile()) {
            // Windows keeps the device names: no such file exists, and the upload says so.
            try {
                // Reaching the line after this call is the failure: QFAIL ends the test, and a
                // Refusal goes to the catch, where its message must name the file.
                const media_store::StoredFile stored = media_store::store_file(path, 4);
                QFAIL(qPrintable(u"a device was stored as "_s + stored.rel_path));
            } catch (const dao::Refusal& refusal) {
                QVERIFY2(refusal.message().contains(name), qPrintable(refusal.message()));
            }
            // isEmpty is also true for a folder that doesn't exist, so this holds whether the
            // refusal came before or after the patient folder was made.
            QVERIFY(patient.isEmpty());
            return;
        }
        const media_store::StoredFile stored = media_store::store_file(path, 4);
        QVERIFY2(QRegularExpression(u"^4[/\\\\]\\d{20}\\.jpg$"_s).match(stored.rel_path).hasMatch(),
                 qPrintable(stored.rel_path));
        QCOMPARE(stored.file_name, name);
        QFile original(path);
        QVERIFY(original.open(QIODevice::ReadOnly));
        QFile copy(media_store::abs_media_path(stored.rel_path));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), original.readAll());
        // Exactly one file: no partial or temporary copy is left beside the finished one.
        QCOMPARE(patient.entryList(QDir::Files).size(), 1);
    }

    void store_file_reports_what_it_cannot_copy() {
        Clinic clinic;
        QTemporaryDir src;
        // A source that doesn't exist has to surface as a Refusal, the type the upload can turn
        // into a message, not as another exception or an empty result.
        QVERIFY_THROWS_EXCEPTION(dao::Refusal,
                                 media_store::store_file(src.filePath(u"gone.jpg"_s), 3));
        // This source exists and can be read, so the refusal is about its type and not about a
        // failed copy.
        const QString exe = make_file(src.filePath(u"tool.exe"_s), "MZ");
        try {
            const media_store::StoredFile stored = media_store::store_file(exe, 3);
            QFAIL(qPrintable(u"an executable was stored as "_s + stored.rel_path));
        } catch (const dao::Refusal& refusal) {
            QVERIFY(refusal.message().contains(u"tool.exe"_s));
        }
        // Checked after both attempts: neither leaves anything in the patient's folder.
        QVERIFY(QDir(QDir(media_dir()).filePath(u"3"_s)).isEmpty());
    }

    void inside_media_dir_rejects_escapes() {
        Clinic clinic;
        QTemporaryDir outside;
        // The outside picture really exists, so it is rejected for where it lies and not for being
        // absent.
        const QString target = make_photo(outside.filePath(u"x.jpg"_s));
        const QString inside = make_photo(QDir(media_dir()).filePath(u"5/in.jpg"_s));
        QVERIFY(media_store::inside_media_dir(inside));
        QVERIFY(!media_store::inside_media_dir(target));
        // The first ".." leaves folder 5 and the second leaves the media directory, so the path
        // ends beside it although it was built from the directory's own prefix.
        QVERIFY(!media_store::inside_media_dir(media_store::abs_media_path(u"5/../../x.jpg"_s)));
#ifndef Q_OS_WIN // a link there is a shortcut file, which the upload refuses anyway
        // By its spelling the link lies in folder 5; the check has to follow it to the target
        // outside. Comparing path prefixes alone would accept it.
        const QString link = QDir(media_dir()).filePath(u"5/link.jpg"_s);
        QVERIFY(QFile::link(target, link));
        QVERIFY(!media_store::inside_media_dir(link));
#endif
        // The directory itself doesn't count as inside, so code that acts on files inside can't be
        // handed the whole store.
        QVERIFY(!media_store::inside_media_dir(media_dir()));
    }

    // Three answers are told apart: Inside for files in the store, Outside for plain absolute
    // paths elsewhere, and Refused for paths that can't be taken as written. Viewing accepts the
    // first two, while deletion of the file is limited to the first.
    void media_place_of_stored_paths() {
        Clinic clinic;
        QTemporaryDir outside;
        const QString old_photo = make_photo(outside.filePath(u"old.jpg"_s));
        make_photo(QDir(media_dir()).filePath(u"5/in.jpg"_s));
        using ui::MediaPlace;
        QCOMPARE(ui::media_place(u"5/in.jpg"_s), MediaPlace::Inside);
        QCOMPARE(ui::media_place(u"5\\in.jpg"_s), MediaPlace::Inside);
        QCOMPARE(ui::media_place(old_photo), MediaPlace::Outside); // older data stored it so
        // Outside describes the place, not the presence: a file that is gone gets the same answer
        // as one that exists.
        QCOMPARE(ui::media_place(outside.filePath(u"gone.jpg"_s)), MediaPlace::Outside);
        QCOMPARE(ui::media_place(u"5/../../x.jpg"_s), MediaPlace::Refused);
        // Without the detour this would name old.jpg, which was accepted above. The ".." alone
        // gets it refused, so an absolute path must be plain to count as Outside.
        QCOMPARE(ui::media_place(outside.path() + u"/sub/../old.jpg"_s), MediaPlace::Refused);
        QCOMPARE(ui::media_place(QString()), MediaPlace::Refused);
#ifndef Q_OS_WIN
        const QString link = outside.filePath(u"link.jpg"_s);
        QVERIFY(QFile::link(old_photo, link));
        // The target is accepted when named directly, but a link to it is not.
        QCOMPARE(ui::media_place(link), MediaPlace::Refused);
#endif
    }

    void cache_keys_by_mtime_and_empties_at_its_bound() {
        Clinic clinic;
        const QString photo = make_photo(QDir(media_dir()).filePath(u"1/p.jpg"_s), 400, 300);
        const QImage thumb = ui::cached_thumb(photo, ui::GRID_THUMB_BOX);
        // The picture is scaled to a width of 150 with its proportions kept: 300 * 150 / 400 =
        // 112.5, rounded to 113.
        QCOMPARE(thumb.size(), QSize(150, 113));
        QCOMPARE(ui::thumb_cache_count(), 1);
        // Equal cache keys mean the same image data, so the second call was answered from the
        // cache instead of decoding again.
        QVERIFY(ui::cached_thumb(photo, ui::GRID_THUMB_BOX).cacheKey() == thumb.cacheKey());
        // A missing file gives a null image and adds no entry, so the count stays at 1 and the
        // file is tried again if it appears later.
        QVERIFY(ui::cached_thumb(QDir(media_dir()).filePath(u"1/none.jpg"_s), ui::GRID_THUMB_BOX)
                    .isNull());
        QCOMPARE(ui::thumb_cache_count(), 1);

        {
            // The block closes the file before the next lookup. Moving its time forward by 60
            // seconds changes the key, so the picture is decoded anew; the entry under the old
            // time stays, which is why the count becomes 2.
            QFile f(photo);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QFileInfo(photo).lastModified().addSecs(60),
                                  QFileDevice::FileModificationTime));
        }
        QVERIFY(ui::cached_thumb(photo, ui::GRID_THUMB_BOX).cacheKey() != thumb.cacheKey());
        QCOMPARE(ui::thumb_cache_count(), 2);

        // Entries 3 to 600 by other boxes, then the 601st empties the map first.
        for (int i = 0; ui::thumb_cache_count() < ui::THUMB_CACHE_MAX; ++i)
            ui::store_thumb(photo, QFileInfo(photo).lastModified(), QSize(10 + i, 10), thumb);
        QCOMPARE(ui::thumb_cache_count(), 600);
        // The lookup still returns a picture although it empties the map: the new entry is stored
        // after the clearing, which leaves a count of 1.
        QVERIFY(!ui::cached_thumb(photo, ui::CARD_THUMB_BOX).isNull());
        QCOMPARE(ui::thumb_cache_count(), 1);
    }

    void upload_archives_the_readable_files_and_audits_the_batch() {
        Clinic clinic(u"doctor"_s);
        const db::Row p = patient(u"张三"_s);
        QTemporaryDir src;
        const QString a = make_photo(src.filePath(u"A.JPG"_s));
        const QString gone = src.filePath(u"gone.jpg"_s);
        const QString b = make_file(src.filePath(u"report.pdf"_s), "%PDF-1.4");
        // The missing file stands between two good ones, so the test fails if the batch stops at
        // the first error. The file choice and the form driver are both queued before the upload
        // opens, in the order it asks for them.
        ui::files::testing::push_files({a, gone, b});
        fill_upload_form(u"术前"_s, u"面部"_s);
        int saved = 0;
        QWidget host;
        // The category passed in is a preset; the form changes it, and the rows and the audit must
        // carry the form's choice. The result counts the archived files, not the chosen ones.
        QCOMPARE(ui::open_media_upload(&host, p, u"术后"_s, [&saved] { ++saved; }), 2);
        // One callback for the whole batch, not one per file.
        QCOMPARE(saved, 1);

        const db::Rows rows = dao::list_media(p.integer(u"id"_s));
        QCOMPARE(rows.size(), 2);
        for (const db::Row& row : rows) {
            QCOMPARE(row.text(u"category"_s), u"术前"_s);
            QCOMPARE(row.text(u"description"_s), u"面部"_s);
            QCOMPARE(row.text(u"capture_date"_s), u"2024-05-10"_s);
            QCOMPARE(row.text(u"created_by"_s), u"林医生"_s);
            QVERIFY(QFileInfo(media_store::abs_media_path(row.text(u"file_path"_s))).isFile());
        }
        const auto& shown = ui::msg::testing::shown();
        // The failure is reported before the summary, and its text begins with the full path so
        // the user can tell which file is meant.
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0].title, u"归档失败"_s);
        QVERIFY(shown[0].text.startsWith(gone + u"\n"_s));
        QCOMPARE(shown[1].title, u"归档完成"_s);
        QCOMPARE(shown[1].text, u"已归档 2 个影像文件。"_s);
        // One entry stands for the batch: the patient is the target, and the detail carries the
        // number of files archived and the category.
        const auto audit = last_audit(u"上传影像"_s);
        QVERIFY(audit);
        QCOMPARE(audit->text(u"module"_s), u"影像资料"_s);
        QCOMPARE(audit->text(u"target"_s), u"张三"_s);
        QCOMPARE(audit->text(u"detail"_s), u"归档 2 个文件（术前）"_s);
    }

    void upload_with_every_file_failing_still_audits_and_calls_back() {
        Clinic clinic;
        const db::Row p = patient(u"张三"_s);
        QTemporaryDir src;
        ui::files::testing::push_files({make_file(src.filePath(u"x.bat"_s), "@echo")});
        fill_upload_form(u"术后"_s);
        int saved = 0;
        QWidget host;
        // Once the form is saved the batch counts as run, even if it archived nothing: the
        // callback and the audit entry still come, with 0 files. The single message is the
        // failure; no completion message follows.
        QCOMPARE(ui::open_media_upload(&host, p, u"术前"_s, [&saved] { ++saved; }), 0);
        QCOMPARE(saved, 1);
        QCOMPARE(ui::msg::testing::shown().size(), 1);
        QVERIFY(ui::msg::testing::last().text.contains(u"x.bat"_s));
        QCOMPARE(last_audit(u"上传影像"_s)->text(u"detail"_s), u"归档 0 个文件（术后）"_s);
        QCOMPARE(dao::count_media(p.integer(u"id"_s)), 0);
    }

    void cancelling_archives_nothing() {
        Clinic clinic;
        const db::Row p = patient(u"张三"_s);
        QWidget host;
        // No files are queued here, so the upload ends before the form. The second round gets past
        // the file choice and is cancelled in the form.
        QCOMPARE(ui::open_media_upload(&host, p), 0); // file dialog cancelled
        QTemporaryDir src;
        ui::files::testing::push_files({make_photo(src.filePath(u"a.jpg"_s))});
        ft::push_driver([](widgets::FormDialog& form) { form.cancel(); });
        QCOMPARE(ui::open_media_upload(&host, p), 0);
        // A cancelled upload leaves no audit entry, unlike a batch whose files all failed.
        QCOMPARE(audit_count(u"上传影像"_s), 0);
        QCOMPARE(dao::count_media(), 0);
    }

    void grid_shows_cells_filters_and_placeholders() {
        Clinic clinic;
        const db::Row p = patient(u"张三"_s);
        stored_media(p, u"a_very_long_photo_name_here.jpg"_s, u"2024-05-03"_s, u"术后"_s);
        stored_media(p, u"report.pdf"_s, u"2024-05-02"_s, u"检测报告"_s);
        // The last argument leaves out the file, so this row exists in the database while its
        // picture is missing on disk.
        stored_media(p, u"lost.jpg"_s, u"2024-05-01"_s, u"术后"_s, false);
        stored_media(p, u"b.jpg"_s, u"2024-04-01"_s, u"术前"_s);

        int changed = 0;
        ui::MediaGrid grid(
            nullptr, nullptr, p, [&changed] { ++changed; }, 4, true);
        grid.resize(800, 600);
        QCOMPARE(grid.cells().size(), 0); // nothing before reload()
        grid.reload();
        grid.show();
        QCOMPARE(grid.count_label()->text(), u"共 4 项影像资料"_s);
        QCOMPARE(grid.cells().size(), 4);
        QVERIFY(grid.upload_button());
        // The name is cut after 18 characters, with no ellipsis.
        QCOMPARE(grid.cells()[0]->findChild<QLabel*>(u"cellName"_s)->text(),
                 u"a_very_long_photo_"_s);
        QCOMPARE(grid.cells()[1]->placeholder(), u"📄\n非图片预览"_s);
        QCOMPARE(grid.cells()[2]->placeholder(), u"图片缺失"_s);
        // Placeholders are set by reload itself, but thumbnails arrive after the grid is shown, so
        // this check has to wait for the event loop.
        QTRY_VERIFY(grid.cells()[0]->has_picture());
        QVERIFY(grid.cells()[0]->thumb()->pixmap().width() <= 150);

        // Changing the filter refreshes the cells and the count without a call to reload(). The
        // two left include the row with the missing file: the count is of rows, not of pictures
        // that can be shown.
        grid.filter()->setCurrentText(u"术后"_s);
        QCOMPARE(grid.count_label()->text(), u"共 2 项影像资料"_s);
        QCOMPARE(grid.cells().size(), 2);
        grid.filter()->setCurrentText(u"术中"_s);
        QCOMPARE(grid.cells().size(), 0);
        QVERIFY(grid.findChild<QLabel*>(u"emptyHint"_s));
        grid.reload(); // the filter survives a reload
        QCOMPARE(grid.filter()->currentText(), u"术中"_s);
        // Reloading and filtering only read, so the callback for changed data must stay silent.
        QCOMPARE(changed, 0);
    }

    void grid_decodes_only_the_cells_on_screen() {
        Clinic clinic;
        const db::Row p = patient(u"张三"_s);
        for (int i = 0; i < 40; ++i)
            stored_media(p, u"p%1.jpg"_s.arg(i), u"2024-05-01"_s);
        ui::MediaGrid grid(nullptr, nullptr, p, {}, 4, true);
        grid.resize(800, 420);
        grid.reload();
        // Lets the event loop run, so a decode started by reload() would have had time to show up
        // in the cache. cleanup() emptied it before this test.
        QTest::qWait(50);
        QCOMPARE(ui::thumb_cache_count(), 0); // nothing shown, nothing decoded
        grid.show();
        QTRY_VERIFY(grid.cells()[0]->has_picture());
        // The count is read after the loader has gone idle; before that it could still be rising.
        QTRY_COMPARE(ui::ThumbLoader::instance().running(), 0);
        const int decoded = ui::thumb_cache_count();
        // The bounds are wide because the number of visible cells depends on the layout. What
        // matters is that some were decoded and far from all 40.
        QVERIFY(decoded >= 4);
        QVERIFY2(decoded < 40, qPrintable(QString::number(decoded)));
        QVERIFY(!grid.cells().last()->has_picture());
        // The inner widget's full height is at or past the end of the scroll range, so this brings
        // the last cell into view, and its picture has to be loaded then.
        grid.scroller()->scroll_to(grid.scroller()->inner()->height());
        QTRY_VERIFY(grid.cells().last()->has_picture());
    }

    void upload_button_follows_the_permission() {
        Clinic clinic(u"nurse"_s);
        const db::Row p = patient(u"张三"_s);
        // The temporary grid lives until the end of the statement, long enough for the check. A
        // new one is built after the role changes, so this covers what a grid decides when it is
        // built, not how an open one reacts.
        QVERIFY(ui::MediaGrid(nullptr, nullptr, p).upload_button());
        act_as_role(u"readonly"_s);
        QVERIFY(!ui::MediaGrid(nullptr, nullptr, p).upload_button());
    }

    void viewer_deletes_row_then_file_and_the_grid_follows() {
        Clinic clinic(u"doctor"_s);
        const db::Row p = patient(u"张三"_s);
        const qint64 id = stored_media(p, u"face.jpg"_s, u"2024-05-03"_s);
        stored_media(p, u"other.jpg"_s, u"2024-05-01"_s);
        int changed = 0;
        QWidget host;
        auto* grid = new ui::MediaGrid(&host, nullptr, p, [&changed] { ++changed; });
        grid->reload();
        // The first cell is the newest picture, face.jpg. The viewer is opened by the grid, so it
        // has to be looked up among the top-level windows.
        grid->open_row(grid->cells()[0]->row());
        auto* viewer = test_support::top_level<ui::MediaViewer>();
        QVERIFY(viewer);
        // The title names the file, its category and its date.
        QVERIFY(viewer->windowTitle().startsWith(u"影像查看 - face.jpg（"_s));
        QVERIFY(viewer->windowTitle().endsWith(u" · 2024-05-03）"_s));
        viewer->wait_for_picture();
        // The full-size decode, at the file's own resolution.
        QVERIFY(!viewer->canvas()->stand_in());
        QCOMPARE(viewer->canvas()->image().size(), QImageReader(viewer->file_path()).size());
        // The path is copied now because the viewer may no longer exist once the picture is
        // deleted.
        const QString file = viewer->file_path();
        QVERIFY(QFileInfo::exists(file));

        // Answers are queued before the click that asks for them. This first round says no, and
        // the row has to survive.
        ui::msg::testing::push_answer(false);
        viewer->delete_button()->click();
        QVERIFY(dao::get_media(id));
        QCOMPARE(ui::msg::testing::last().title, u"删除影像"_s);
        QCOMPARE(ui::msg::testing::last().text, u"确定删除该影像记录及文件吗？此操作不可恢复。"_s);

        // A confirmed delete also closes and destroys the viewer, possibly later through the event
        // loop. QPointer turns null at that moment, while the plain pointer must not be used after
        // the click.
        QPointer<ui::MediaViewer> alive(viewer);
        ui::msg::testing::push_answer(true);
        viewer->delete_button()->click();
        QVERIFY(!dao::get_media(id));
        QVERIFY(!QFileInfo::exists(file));
        const auto audit = last_audit(u"删除影像"_s);
        QVERIFY(audit);
        // The target is the file name here, where an upload names the patient.
        QCOMPARE(audit->text(u"target"_s), u"face.jpg"_s);
        QCOMPARE(audit->text(u"detail"_s), u"删除影像文件"_s);
        QCOMPARE(audit->text(u"module"_s), u"影像资料"_s);
        // Exactly one call: the declined attempt didn't count as a change. The grid has dropped
        // the cell by itself, with no reload() from the test.
        QCOMPARE(changed, 1);
        QCOMPARE(grid->cells().size(), 1);
        QTRY_VERIFY(!alive);
    }

    void viewer_delete_needs_the_permission() {
        Clinic clinic(u"doctor"_s);
        const db::Row p = patient(u"张三"_s);
        const qint64 id = stored_media(p, u"face.jpg"_s, u"2024-05-03"_s);
        QWidget host;
        auto* viewer = new ui::MediaViewer(&host, *dao::get_media(id));
        QVERIFY(viewer->delete_button());
        // The button was created while the user still had the right, so its presence proves
        // nothing at the time of the click. The permission has to be checked again then.
        followup_fixture::sign_in(u"nurse"_s); // the right went away while the window was open
        // A yes is waiting, so if the row survives, it is the permission check that kept it and
        // not a declined question.
        ui::msg::testing::push_answer(true);
        viewer->delete_button()->click();
        QCOMPARE(ui::msg::testing::last().title, u"权限不足"_s);
        QVERIFY(dao::get_media(id));
        for (const QString& role : {u"nurse"_s, u"reception"_s}) {
            act_as_role(role);
            // Built on the stack with host as parent: it is destroyed at the end of each round and
            // takes itself off host's list, so it isn't deleted twice.
            ui::MediaViewer other(&host, *dao::get_media(id));
            QVERIFY(!other.delete_button());
        }
    }

    void viewer_shows_older_files_outside_the_store_but_never_deletes_them() {
        Clinic clinic;
        const db::Row p = patient(u"张三"_s);
        QTemporaryDir outside;
        const QString foreign = make_photo(outside.filePath(u"x.jpg"_s));
        // The content is read before the viewer touches the file, to be compared byte for byte at
        // the end. The lambda closes the file again as it returns.
        const QByteArray bytes = [&] {
            QFile f(foreign);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        const qint64 id = dao::create_media({{u"patient_id"_s, p.integer(u"id"_s)},
                                             {u"file_path"_s, foreign},
                                             {u"file_name"_s, u"x.jpg"_s}});
        QWidget host;
        ui::MediaGrid grid(&host, nullptr, p);
        grid.reload();
        // A file outside the store is still found, so the cell must not claim the picture is
        // missing.
        QVERIFY(grid.cells().first()->placeholder() != u"图片缺失"_s);
        auto* viewer = new ui::MediaViewer(&host, *dao::get_media(id));
        viewer->wait_for_picture();
        QVERIFY(!viewer->canvas()->image().isNull());
        viewer->open_original();
        QCOMPARE(ui::desktop::testing::opened().size(), 1);
        ui::msg::testing::push_answer(true);
        // The row and the file are handled apart: the record is deleted, the outside file is left
        // alone, and a message names its path so the user knows it remains.
        viewer->delete_media();
        QVERIFY(!dao::get_media(id)); // the row goes, the file stays as it was
        QCOMPARE(ui::msg::testing::last().title, u"文件未删除"_s);
        QVERIFY(ui::msg::testing::last().text.contains(foreign));
        QFile kept(foreign);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), bytes);
    }

    void viewer_refuses_paths_that_leave_the_store() {
        Clinic clinic;
        const db::Row p = patient(u"张三"_s);
        QTemporaryDir outside;
        make_photo(outside.filePath(u"x.jpg"_s));
        // The folder is created so that a/../x.jpg really leads to the existing picture. The
        // refusal is then due to the ".." and not to a file that can't be found.
        QVERIFY(QDir(outside.path()).mkdir(u"a"_s));
        const qint64 id = dao::create_media({{u"patient_id"_s, p.integer(u"id"_s)},
                                             {u"file_path"_s, outside.path() + u"/a/../x.jpg"_s},
                                             {u"file_name"_s, u"x.jpg"_s}});
        QWidget host;
        auto* viewer = new ui::MediaViewer(&host, *dao::get_media(id));
        // The refusal shows at once in place of the picture, with no wait. Opening the original
        // has to be refused as well, without handing the path to the desktop.
        QVERIFY(viewer->picture()->pixmap().isNull());
        QVERIFY(viewer->picture()->text().contains(u"影像目录之外"_s));
        viewer->open_original();
        QCOMPARE(ui::msg::testing::last().title, u"打开失败"_s);
        QVERIFY(ui::desktop::testing::opened().isEmpty());
    }

    void phone_photos_are_offered_and_shown_with_a_placeholder() {
        Clinic clinic;
        QVERIFY(ui::upload_filter().contains(u"*.heic *.heif"_s));
        QVERIFY(ui::is_image_file(u"IMG_0001.HEIC"_s));
        const db::Row p = patient(u"张三"_s);
        const QString stored = u"%1/IMG_0001.heic"_s.arg(p.integer(u"id"_s));
        const QString path = QDir(media_dir()).filePath(stored);
        // The file is written directly and not through the store, so its folder has to be made
        // first.
        QDir().mkpath(QFileInfo(path).path());
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("....ftypheic, a photo this platform may not decode");
        }
        dao::create_media({{u"patient_id"_s, p.integer(u"id"_s)},
                           {u"file_path"_s, stored},
                           {u"file_name"_s, u"IMG_0001.heic"_s},
                           {u"media_type"_s, u"照片"_s}});
        QWidget host;
        ui::MediaGrid grid(&host, nullptr, p);
        grid.reload();
        // Whether HEIC can be decoded depends on the image plugins present, so the test asks Qt
        // and expects can_preview to agree. The placeholder is checked where there is no decoder;
        // where there is one, these made-up bytes say nothing about a real photo.
        const bool decodable = QImageReader::supportedImageFormats().contains("heic");
        QCOMPARE(ui::can_preview(path), decodable);
        if (!decodable)
            QCOMPARE(grid.cells().first()->placeholder(), ui::UNDECODABLE_TEXT);
    }

    void viewer_reports_missing_files_and_opens_documents() {
        Clinic clinic;
        const db::Row p = patient(u"张三"_s);
        const qint64 lost = stored_media(p, u"lost.jpg"_s, u"2024-05-01"_s, u"术后"_s, false);
        const qint64 pdf = stored_media(p, u"report.pdf"_s, u"2024-05-01"_s, u"检测报告"_s);
        QWidget host;
        auto* missing = new ui::MediaViewer(&host, *dao::get_media(lost));
        // The message is there as soon as the viewer is built; no background load is waited for
        // when the file is missing.
        QCOMPARE(missing->picture()->text(), u"图片加载失败或文件不存在。"_s);
        missing->open_original();
        QCOMPARE(ui::msg::testing::last().title, u"文件不存在"_s);
        QCOMPARE(ui::msg::testing::last().text,
                 u"找不到原始文件：\n%1"_s.arg(missing->file_path()));

        auto* doc = new ui::MediaViewer(&host, *dao::get_media(pdf));
        // A document gets a hint instead of a preview, and opening it passes the file to the
        // desktop as a local URL.
        QCOMPARE(doc->picture()->text(), u"该文件不是可预览图片，请点击「打开原图」查看。"_s);
        doc->open_original();
        QCOMPARE(ui::desktop::testing::opened().size(), 1);
        QCOMPARE(ui::desktop::testing::opened()[0].toLocalFile(), doc->file_path());

        // A type the desktop would run or mount, stored before uploads refused it.
        const qint64 chm = stored_media(p, u"说明.chm"_s, u"2024-05-01"_s, u"检测报告"_s);
        auto* help = new ui::MediaViewer(&host, *dao::get_media(chm));
        help->open_original();
        QCOMPARE(ui::msg::testing::last().text, u"此类型文件不直接打开，可在影像目录中查看。"_s);
        // Still 1, from the PDF above: the help file was refused although it exists in the store.
        QCOMPARE(ui::desktop::testing::opened().size(), 1);
    }
};

// Supplies main() with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is declared in this .cpp; without it the class has no
// meta-object code and linking fails.
QTEST_MAIN(TestMediaDialog)
#include "test_media_dialog.moc"
