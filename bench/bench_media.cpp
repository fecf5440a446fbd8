// The media archive with 12-megapixel photos: one grid thumbnail, decoding on one thread
// against the loader's worker threads, the overview wall of many photos (first screen,
// scrolling the whole wall) and the cache at its bound.
//
//   bench_media [--db FILE] [--jpeg FILE] [photos on the wall, default 2000]
//               [rows of the large overview, default 50000]
//
// The wall's files are hard links to a few camera-like photos (generated, or the one --jpeg
// names, such as the peers' test photo): each path is decoded on its own. With --db the
// photos belong to the first patients of that clinic; else to a generated one of 200.
#include "config.h"
#include "dao/media.h"
#include "db.h"
#include "images.h"
#include "ui/kit/thumbnails.h"
#include "ui/pages/page_media.h"
#include "ui/windows/media_dialog.h"
#include "workload.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <time.h>
#include <unistd.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

// A 4000 x 3000 JPEG at quality 90 with what a camera's skin photo holds, so that it decodes
// like one (about 3.5 MB): a skin-like tone under soft lighting, texture at several scales,
// spots, hair-like strokes and sensor noise on every channel.
void make_photo(const QString& path, int seed) {
    // Format_RGB32 stores one 32-bit QRgb per pixel, which the noise loop below relies on when it
    // casts a scan line to `QRgb*`. Another format would need another loop.
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient light(0, 0, 4000, 3000);
    light.setColorAt(0, QColor::fromHsv(18 + seed % 6, 80, 235));
    light.setColorAt(1, QColor::fromHsv(14 + seed % 6, 95, 150));
    painter.fillRect(image.rect(), light);
    painter.setPen(Qt::NoPen);
    // The generator is seeded from the photo's number, so a given seed draws the same picture on
    // each run while the four photos differ from one another.
    QRandomGenerator rng(quint32(seed + 1));
    // Texture from coarse to fine: many translucent blotches of three sizes.
    for (const auto& [count, radius] :
         {std::pair{80, 500}, std::pair{2500, 60}, std::pair{40000, 8}}) {
        // `bounded(n)` yields 0 to n - 1, so the radius runs from 1 to `radius` and is never zero.
        // The alpha of 40 out of 255 lets the blotches build up over each other and the gradient
        // instead of hiding them.
        for (int i = 0; i < count; ++i) {
            const int r = 1 + int(rng.bounded(radius));
            painter.setBrush(QColor::fromHsv(10 + int(rng.bounded(20)), 60 + int(rng.bounded(80)),
                                             110 + int(rng.bounded(140)), 40));
            painter.drawEllipse(QPoint(int(rng.bounded(4000)), int(rng.bounded(3000))), r,
                                r * 4 / 5);
        }
    }
    for (int i = 0; i < 60; ++i) { // spots
        const int r = 8 + int(rng.bounded(52));
        painter.setBrush(QColor(60 + int(rng.bounded(80)), 40 + int(rng.bounded(60)),
                                30 + int(rng.bounded(50))));
        painter.drawEllipse(QPoint(int(rng.bounded(4000)), int(rng.bounded(3000))), r, r * 4 / 5);
    }
    for (int i = 0; i < 400; ++i) { // hair-like strokes
        painter.setPen(QPen(QColor(40, 28, 24), 2 + int(rng.bounded(3))));
        const QPoint from(int(rng.bounded(4000)), int(rng.bounded(3000)));
        painter.drawLine(from,
                         from + QPoint(int(rng.bounded(600)) - 300, int(rng.bounded(600)) - 300));
    }
    // Painting has to end here, before the pixels are changed directly through `scanLine` and the
    // image is saved.
    painter.end();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // One 32-bit draw serves all three channels: bits 0-3 for red, 4-7 for green and 8-11
            // for blue. Each gives 0 to 15, less 7, so the noise is -7 to +8. The clamp keeps the
            // sum in a byte: 250 + 8 becomes 255 instead of spilling into the next channel.
            const quint32 bits = rng.generate();
            const auto noise = [bits](int shift) { return int((bits >> shift) & 15) - 7; };
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + noise(0), 0, 255),
                           std::clamp(qGreen(p) + noise(4), 0, 255),
                           std::clamp(qBlue(p) + noise(8), 0, 255));
        }
    }
    image.save(path, "JPG", 90);
}

// Tries a hard link first, which costs no disk space per photo, and copies when linking fails, for
// instance across file systems, or where the platform is not Unix. A target that already exists is
// left as it is, since neither `link` nor `QFile::copy` overwrites.
void link_or_copy(const QString& from, const QString& to) {
#ifdef Q_OS_UNIX
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return;
#endif
    QFile::copy(from, to);
}

// CPU time of the calling thread in ms (0 where the system does not tell).
double thread_cpu_ms() {
#ifdef Q_OS_UNIX
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
#else
    return 0;
#endif
}

// Takes its values by copy, so sorting leaves the caller's order alone. The list must not be
// empty. With 15 values it returns index 7, the true middle; with an even count it returns the
// upper of the two middle values, index 2 of 4.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Waits while still handling events, so timers fire and finished thumbnails reach the wall in the
// meantime. A plain sleep would block the GUI thread and show up as a stall in the heartbeat
// below.
void wait_ms(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

// Runs the event loop until `done` or the time runs out.
bool spin_until(const std::function<bool()>& done, int timeout_ms = 120000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // The limit is only checked between two passes of the event loop, so one long event can
        // overrun it. `done` is tested first, so a condition that already holds returns true
        // without handling any event.
        if (t.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Tells whether each visible card has reached its final state. Missing counts as final, or one
// file without a thumbnail would keep the caller waiting until its timeout. An empty range (last <
// first) gives false, so a wall that shows no rows yet is not taken for a finished one.
bool screen_done(ui::MediaWall* wall) {
    const auto [first, last] = wall->visible_rows();
    for (int r = first; r <= last; ++r) {
        const auto state = wall->wall_model()->cell(r).state;
        if (state != ui::MediaWallModel::Thumb::Shown &&
            state != ui::MediaWallModel::Thumb::Missing)
            return false;
    }
    return last >= first;
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before the QApplication is constructed, because Qt picks its platform plugin
    // there.
    bench::offscreen_by_default();
    QApplication app(argc, argv);
    const bench::Args args =
        bench::parse_args(argc, argv,
                          {.usage = "bench_media [--db FILE] [--jpeg FILE] [photos] [rows]",
                           .counts = 2,
                           .named = {u"--jpeg"_s}});
    const int photos = args.count(0, 2000, 10);
    // A value not above `photos` skips the large overview at the end, so 0 turns that part off.
    const int large = args.count(1, 50000, 0);

    QTemporaryDir tmp;
    // Visits, treatments and ledger rows are set to zero because the media rows created below
    // refer to patients only.
    bench::open_clinic(tmp.path(), args,
                       {.patients = 200,
                        .visits_per_patient = 0,
                        .treatments_per_patient = 0,
                        .ledger_rows_per_patient = 0});
    if (!images::HAS_IMAGING()) {
        std::printf("image library unavailable\n");
        return 1;
    }

    // A few generated originals, then one hard link per wall photo.
    const QString originals = QDir(tmp.path()).filePath(u"originals"_s);
    QDir().mkpath(originals);
    QStringList sources;
    QElapsedTimer made;
    made.start();
    const QString given = args.option(u"--jpeg"_s);
    // Four originals are enough, as the wall photos link to them in turn. With `--jpeg` all four
    // are copies of the given file, and a failed copy ends the run with exit code 2.
    for (int i = 0; i < 4; ++i) {
        sources << QDir(originals).filePath(u"photo%1.jpg"_s.arg(i));
        if (given.isEmpty())
            make_photo(sources.last(), i);
        else if (!QFile::copy(given, sources.last()))
            return 2;
    }
    std::printf("%s 4 photos of 4000x3000 (%.1f MB each) in %.1f s\n",
                given.isEmpty() ? "generated" : "copied", QFileInfo(sources[0]).size() / 1048576.0,
                made.elapsed() / 1000.0);

    // At least one patient must exist, because the loops below take `i % patients.size()`. With
    // 200 patients and 2,000 photos each patient gets ten.
    const db::Rows patients = db::query(u"SELECT id FROM patients ORDER BY id LIMIT 200"_s);
    QStringList wall_paths;
    {
        // One transaction spans the whole loop, so the rows are committed together and not one by
        // one.
        db::Transaction tx;
        for (int i = 0; i < photos; ++i) {
            const qint64 pid = patients[i % patients.size()].integer(u"id"_s);
            // The photo's number is part of the name, so no two paths built here are equal. Photo
            // 205 with 200 patients goes to `patients[5]` as 20240101000000000205.jpg and links to
            // photo1.jpg, since 205 % 4 is 1.
            const QString rel = u"%1/20240101000000%2.jpg"_s.arg(pid).arg(i, 6, 10, QChar(u'0'));
            const QString abs = QDir(config::MEDIA_DIR()).filePath(rel);
            QDir().mkpath(QFileInfo(abs).absolutePath());
            link_or_copy(sources[i % sources.size()], abs);
            wall_paths << abs;
            // The row stores the path relative to the media folder, while `wall_paths` keeps the
            // absolute one for the direct decoding below. The capture date moves on a day per
            // photo and starts again at 2024-01-01 with photo 365.
            dao::create_media(
                {{u"patient_id"_s, pid},
                 {u"category"_s, config::MEDIA_CATEGORIES[i % 4]},
                 {u"media_type"_s, u"照片"_s},
                 {u"file_path"_s, rel},
                 {u"file_name"_s, u"IMG_%1.JPG"_s.arg(i, 5, 10, QChar(u'0'))},
                 {u"capture_date"_s, QDate(2024, 1, 1).addDays(i % 365).toString(Qt::ISODate)}},
                u"基准"_s);
        }
        tx.commit();
    }
    std::printf("wall of %d photos, %d worker threads\n", photos,
                ui::ThumbLoader::instance().pool()->maxThreadCount());

    // One thumbnail of a grid cell.
    {
        std::vector<double> runs;
        // An untimed first load, so that one-time set-up in the image library is not counted in
        // the first run. The timed runs use photos 1 to 15, each a path not loaded before.
        images::load_thumbnail(wall_paths[0], ui::GRID_THUMB_BOX);
        for (int i = 1; i <= 15; ++i)
            runs.push_back(
                bench::time_ms([&] { images::load_thumbnail(wall_paths[i], ui::GRID_THUMB_BOX); }));
        // Loaded once more, outside the timing, only to print the thumbnail's real size.
        const QImage t = images::load_thumbnail(wall_paths[0], ui::GRID_THUMB_BOX);
        bench::print_figure(
            u"12 MP JPEG -> %1x%2 thumbnail (median of 15)"_s.arg(t.width()).arg(t.height()),
            median(runs), u"about 38 ms"_s);
    }

    // Decode-and-scale one file after another on one thread, against the loader's workers.
    const int rate_files = std::min(photos, 600);
    double sequential_rate = 0;
    {
        // At most 60 files are decoded here against up to 600 through the loader. The two stay
        // comparable because each count is turned into thumbnails per second: 60 files in 3,000 ms
        // are 20 per second.
        const int n = std::min(rate_files, 60);
        const double ms = bench::time_ms([&] {
            for (int i = 0; i < n; ++i)
                images::load_thumbnail(wall_paths[i], ui::CARD_THUMB_BOX);
        });
        sequential_rate = n * 1000.0 / ms;
        std::printf("one thread, one file after another: %.1f thumbnails/s (%d files)\n",
                    sequential_rate, n);
    }
    {
        // Emptied first so that the loader has to decode the files and cannot answer from the
        // cache.
        ui::clear_thumb_cache();
        QObject owner;
        int done = 0;
        const auto connection = QObject::connect(&ui::ThumbLoader::instance(),
                                                 &ui::ThumbLoader::ready, [&done] { ++done; });
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < rate_files; ++i)
            ui::ThumbLoader::instance().request(wall_paths[i], ui::GRID_THUMB_BOX, &owner);
        // The event loop has to run here for results handed over to the GUI thread to arrive.
        // `done` rises by one per ready signal, and the clock stops once there are as many signals
        // as requests.
        spin_until([&] { return done >= rate_files; });
        const double rate = rate_files * 1000.0 / double(t.elapsed());
        // The lambda holds a reference to the local `done`, so the connection must be cut before
        // this block ends. A later ready signal would otherwise write to a variable that is gone.
        QObject::disconnect(connection);
        std::printf("cold cache, loader workers: %.1f thumbnails/s (%d files) = %.1f x one thread "
                    "(target >= 4 x)\n",
                    rate, rate_files, rate / sequential_rate);
        std::printf("cache at its bound: %d entries of %dx%d, %.1f MB\n", ui::thumb_cache_count(),
                    ui::GRID_THUMB_BOX.width(), ui::GRID_THUMB_BOX.height(),
                    ui::thumb_cache_bytes() / 1048576.0);
    }

    // The overview wall.
    ui::clear_thumb_cache();
    std::unique_ptr<ui::MediaPage> page(
        static_cast<ui::MediaPage*>(ui::make_page<ui::MediaPage>(nullptr, nullptr, {})));
    page->resize(1400, 900);
    page->show();
    page->load();
    // Lets the thumbnails requested while the page loaded finish, for at most 20 s. Only then is
    // the cache cleared, so none of them can refill it and warm the first screen that is timed
    // next.
    spin_until([] { return ui::ThumbLoader::instance().running() == 0; }, 20000);
    ui::clear_thumb_cache();
    ui::MediaWall* wall = nullptr;
    {
        QElapsedTimer t;
        t.start();
        // The clock is already running when the tab is switched, so the figure covers the switch
        // itself as well as the wait until the visible cards are done.
        page->tabs()->setCurrentIndex(1);
        wall = page->wall();
        spin_until([wall] { return screen_done(wall); });
        const auto [first, last] = wall->visible_rows();
        bench::print_figure(
            u"overview: first screen of thumbnails (%1 cards)"_s.arg(last - first + 1),
            double(t.elapsed()), u"<= 300 ms"_s);
    }

    // Scroll the whole wall as a wheel would (one step every 16 ms) while a 2-ms heartbeat
    // measures how long the GUI thread was kept from its events.
    {
        QElapsedTimer beat;
        beat.start();
        qint64 last = 0;
        qint64 worst = 0;
        double last_cpu = thread_cpu_ms();
        double worst_cpu = 0;
        QTimer heart;
        heart.setInterval(2);
        heart.setTimerType(Qt::PreciseTimer);
        // Each beat measures the time since the one before. If the GUI thread is busy for 40 ms,
        // the next beat comes late and finds a gap of about 40 ms instead of 2. The CPU time of
        // the thread is tracked the same way, which separates its own work from time spent waiting
        // for a core.
        QObject::connect(&heart, &QTimer::timeout, [&] {
            const qint64 now = beat.elapsed();
            const double cpu = thread_cpu_ms();
            worst = std::max(worst, now - last);
            worst_cpu = std::max(worst_cpu, cpu - last_cpu);
            last = now;
            last_cpu = cpu;
        });
        QScrollBar* bar = wall->verticalScrollBar();
        const int step = wall->gridSize().height() / 2;
        QElapsedTimer t;
        t.start();
        heart.start();
        // Both starting points are taken again just before scrolling, so the set-up since `beat`
        // was started is not counted as the first gap.
        last = beat.elapsed();
        last_cpu = thread_cpu_ms();
        int steps = 0;
        // The maximum is read again on each pass because the range can change as the wall lays
        // itself out. `setValue` clamps to the range, so the last step lands exactly on the
        // maximum and the loop ends.
        while (bar->value() < bar->maximum()) {
            bar->setValue(bar->value() + step);
            wait_ms(16);
            ++steps;
            // With BENCH_TRACE set, whatever its value, progress is printed every 20 steps. The
            // printing happens on the GUI thread, so it falls within the measured gaps.
            if (qEnvironmentVariableIsSet("BENCH_TRACE") && steps % 20 == 0)
                std::printf("  step %d value %d of %d, %.1f s\n", steps, bar->value(),
                            bar->maximum(), t.elapsed() / 1000.0);
        }
        // The heartbeat keeps running until the last screen is complete, so stalls from thumbnails
        // arriving after the final step count too.
        spin_until([wall] { return screen_done(wall); });
        heart.stop();
        std::printf("scrolled %d px in %.1f s\n", bar->maximum(), t.elapsed() / 1000.0);
        bench::print_figure(u"overview: longest GUI stall while scrolling the whole wall"_s,
                            double(worst), u"<= 50 ms"_s);
        std::printf("  of which the GUI thread's own work (CPU time between two beats): %.1f ms; "
                    "the rest is waiting for a core\n",
                    worst_cpu);
        std::printf("cache after the scroll: %d entries of %dx%d, %.1f MB; pictures held by the "
                    "wall: %d\n",
                    ui::thumb_cache_count(), ui::CARD_THUMB_BOX.width(),
                    ui::CARD_THUMB_BOX.height(), ui::thumb_cache_bytes() / 1048576.0,
                    wall->wall_model()->held());
    }
    {
        // The bound itself: 600 card thumbnails.
        ui::clear_thumb_cache();
        const QImage one = ui::cached_thumb(wall_paths[0], ui::CARD_THUMB_BOX);
        // The box width 1000 + i differs on every pass, so an entry for a path that comes round
        // again still differs from the earlier one. The loop depends on this: it ends only when
        // the number of entries reaches the bound.
        for (int i = 0; ui::thumb_cache_count() < ui::THUMB_CACHE_MAX; ++i)
            ui::store_thumb(wall_paths[i % wall_paths.size()], QDateTime::currentDateTime(),
                            QSize(1000 + i, 1), one);
        std::printf("cache memory at its bound (%d card thumbnails %dx%d): %.1f MB\n",
                    ui::thumb_cache_count(), one.width(), one.height(),
                    ui::thumb_cache_bytes() / 1048576.0);
    }

    if (large > photos) {
        // More rows pointing at the same files: the query, the model and the layout.
        {
            db::Transaction tx;
            // Starts at `photos`, so the rows made here and above add up to `large`: with the
            // defaults 48,000 rows join the first 2,000. No files are created, as the paths repeat
            // those of the wall.
            for (int i = photos; i < large; ++i)
                dao::create_media(
                    {{u"patient_id"_s, patients[i % patients.size()].integer(u"id"_s)},
                     {u"category"_s, config::MEDIA_CATEGORIES[i % 4]},
                     {u"media_type"_s, u"照片"_s},
                     {u"file_path"_s, QDir(config::MEDIA_DIR())
                                          .relativeFilePath(wall_paths[i % wall_paths.size()])},
                     {u"file_name"_s, u"IMG_%1.JPG"_s.arg(i, 5, 10, QChar(u'0'))},
                     {u"capture_date"_s, u"2023-06-01"_s}},
                    u"基准"_s);
            tx.commit();
        }
        QElapsedTimer t;
        t.start();
        page->render_overview();
        // Handles the events that rendering has posted, such as layout and paint requests, while
        // the clock is still running. Without it that deferred work would be missing from the
        // figure.
        QCoreApplication::processEvents();
        bench::print_figure(u"overview of %1 rows: query, model and layout"_s.arg(large),
                            double(t.elapsed()));
        t.restart();
        page->rebuild_index();
        bench::print_figure(u"patient index with counts over %1 media rows"_s.arg(large),
                            double(t.elapsed()));
    }
    // The page is destroyed while the application and the database connection still exist, so
    // nothing in its destructor can meet a closed database.
    page.reset();
    db::close_conn();
    return 0;
}
