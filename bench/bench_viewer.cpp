// Opening the photo viewer on a 12-megapixel photo: the thumbnail on screen, and the first
// paint of the full-resolution picture decoded off the GUI thread. Medians of five openings,
// with the lists' thumbnail already decoded (as when the viewer opens from a grid) and without.
#include "auth.h"
#include "config.h"
#include "dao/media.h"
#include "dao/patients.h"
#include "db.h"
#include "ui/windows/image_canvas.h"
#include "ui/windows/media_dialog.h"
#include "ui/windows/media_viewer.h"
#include "workload.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// 4000 x 3000 with a gradient, shapes and grain, so it compresses and decodes like a photo.
void write_photo(const QString& path) {
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 4000, 3000);
    gradient.setColorAt(0, QColor(230, 190, 170));
    gradient.setColorAt(1, QColor(90, 60, 50));
    painter.fillRect(image.rect(), gradient);
    // A fixed seed gives the same shapes and grain on every run.
    QRandomGenerator rng(7);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(QColor::fromHsv(rng.bounded(360), 90, 200, 150));
        painter.drawEllipse(QPoint(rng.bounded(4000), rng.bounded(3000)), 300, 200);
    }
    // The painter has to finish before the pixels are edited directly and the image is saved.
    painter.end();
    for (int y = 0; y < image.height(); ++y) {
        // RGB32 stores one 32-bit QRgb per pixel, which is what makes this cast valid.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Grain from -4 to 4, the same for all three channels, so it shifts brightness rather
            // than hue. The clamp is needed because qRgb keeps only the low eight bits: 253 + 4
            // would wrap to 1 instead of stopping at 255.
            const int n = int(rng.bounded(9)) - 4;
            line[x] =
                qRgb(std::clamp(qRed(line[x]) + n, 0, 255), std::clamp(qGreen(line[x]) + n, 0, 255),
                     std::clamp(qBlue(line[x]) + n, 0, 255));
        }
    }
    image.save(path, "JPG", 90);
}

// Runs the GUI thread's event loop until `done` holds, or gives up with false after 60 seconds.
// `done` is called before each round of events, so it can also note the moment an intermediate
// state appears.
bool spin_until(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 60000)
            return false;
        // The 2 ms limit keeps a long queue of events from delaying the next check for long.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; five
// values give the one at index 2, and an even count gives the upper of the two middle ones.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    bench::offscreen_by_default();
    QApplication app(argc, argv);
    bench::parse_args(argc, argv, {.usage = "bench_viewer", .counts = 0, .takes_db = false});
    QTemporaryDir tmp;
    // Only a patient to hang the photo on is needed, so the other tables get no generated rows.
    bench::build_workload(tmp.path(), {.patients = 10,
                                       .visits_per_patient = 0,
                                       .treatments_per_patient = 0,
                                       .ledger_rows_per_patient = 0});
    // Has to follow build_workload, since the sign-in reads the users table of the database opened
    // there.
    auth::session().login(u"admin"_s, u"admin123"_s);
    const qint64 patient = db::scalar(u"SELECT MIN(id) FROM patients"_s).toLongLong();
    // The media record stores the path relative to the media folder, while the file is written and
    // the thumbnail requested by its absolute path.
    const QString rel = u"%1/face.jpg"_s.arg(patient);
    const QString abs = QDir(config::MEDIA_DIR()).filePath(rel);
    QDir().mkpath(QFileInfo(abs).absolutePath());
    write_photo(abs);
    const qint64 id = dao::create_media({{u"patient_id"_s, patient},
                                         {u"category"_s, u"术前"_s},
                                         {u"media_type"_s, u"照片"_s},
                                         {u"file_path"_s, rel},
                                         {u"file_name"_s, u"face.jpg"_s},
                                         {u"capture_date"_s, u"2024-05-01"_s}});
    const db::Row media = *dao::get_media(id);

    for (const bool warm : {true, false}) {
        std::vector<double> thumbs, photos;
        for (int run = 0; run < 5; ++run) {
            // Without this, the second cold run would find the thumbnail decoded by the first.
            ui::clear_thumb_cache();
            if (warm) {
                // Starts the decoding; the loop below repeats the same request, with the same file
                // and box, until the loader reports it ready. All this happens before the timer
                // starts, so a warm run doesn't count it.
                ui::ThumbLoader::instance().request(abs, ui::GRID_THUMB_BOX, &app);
                spin_until([&] {
                    return ui::ThumbLoader::instance()
                               .request(abs, ui::GRID_THUMB_BOX, &app)
                               .state == ui::ThumbLoader::State::Ready;
                });
            }
            // Started before the viewer is built, so construction counts towards both figures.
            QElapsedTimer t;
            t.start();
            bool painted = false;
            double thumb_ms = -1;
            auto* viewer = new ui::MediaViewer(nullptr, media);
            // The lambda refers to locals of this run and the connection has no context object, so
            // it lasts as long as the canvas. Deleting the viewer at the end of each run keeps it
            // from outliving `painted`.
            QObject::connect(viewer->canvas(), &ui::ImageCanvas::photo_painted,
                             [&] { painted = true; });
            // The thumbnail time is taken the first time the canvas is seen holding an image,
            // between two rounds of events; -1 marks that none has been seen yet. The wait itself
            // ends with the full-resolution paint.
            spin_until([&] {
                if (thumb_ms < 0 && !viewer->canvas()->image().isNull())
                    thumb_ms = double(t.nsecsElapsed()) / 1e6;
                return painted;
            });
            photos.push_back(double(t.nsecsElapsed()) / 1e6);
            thumbs.push_back(thumb_ms);
            delete viewer;
        }
        const QString when = warm ? u"thumbnail decoded before"_s : u"nothing decoded before"_s;
        bench::print_figure(u"viewer 12 MP, %1: thumbnail on screen"_s.arg(when), median(thumbs));
        bench::print_figure(u"viewer 12 MP, %1: first full-resolution paint"_s.arg(when),
                            median(photos), u"300"_s);
    }
    return 0;
}
