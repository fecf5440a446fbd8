// Full backups on a clinic with its photos: the first full backup beside `cp -r` of the same
// data folder with one sync at the end, a second backup after 10 new photos, the check of a
// backup alone (every file hashed again), and a full restore beside the same copy.
//
//   bench_full_backup [--db FILE] [--photos N]   (N defaults to 2000)
//
// The photos are camera-like 12-megapixel JPEGs: a few distinct pictures, each file with a
// comment segment of its own, so that every file has bytes and a hash of its own.
#include "backup_manifest.h"
#include "config.h"
#include "db.h"
#include "full_backup.h"
#include "full_restore.h"
#include "workload.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <SQLiteCpp/SQLiteCpp.h>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

// A 4000 x 3000 picture with the grain of a camera sensor, as JPEG.
QByteArray camera_like_jpeg(int seed) {
    // Four bytes per pixel, about 48 MB in memory; the 32-bit format is what allows a scan line to
    // be written as QRgb values below.
    QImage image(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator random(static_cast<quint32>(seed));
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The gradient runs from 90 at the top left to 90 + 79 + 49 = 218 at the bottom right,
            // and the noise adds 0 to 39. With seed 3 red could reach 218 + 39 + 21 = 278, hence
            // the cap at 255; the lowest value, blue at 90 - 35 = 55, needs no floor.
            const int base = 90 + (x * 80 / image.width()) + (y * 50 / image.height());
            const int n = static_cast<int>(random.bounded(40));
            line[x] = qRgb(std::min(255, base + n + seed * 7), std::min(255, base - 20 + n),
                           std::min(255, base - 35 + n));
        }
    }
    QByteArray bytes;
    // Encoding into memory lets add_photos() write many files from one picture without compressing
    // it again.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 92);
    return bytes;
}

// The picture with a comment segment after the start marker: bytes of its own.
QByteArray with_comment(const QByteArray& jpeg, int n) {
    const QByteArray text = "Lumeris bench photo " + QByteArray::number(n);
    QByteArray segment("\xff\xfe", 2);
    // The length field counts its own two bytes but not the marker, and is stored high byte first.
    // A text of 21 bytes gives 23, written as 0x00 0x17.
    const int length = static_cast<int>(text.size()) + 2;
    segment.append(static_cast<char>(length >> 8));
    segment.append(static_cast<char>(length & 0xff));
    segment.append(text);
    // The first two bytes are the JPEG start marker, which has to stay in front; the rest of the
    // picture follows the new segment unchanged.
    QByteArray out = jpeg.left(2);
    out.append(segment);
    out.append(jpeg.mid(2));
    return out;
}

// Writes photos numbered from to from + count - 1 and adds a media row for each. The number
// decides the path and the comment, so calls must use ranges that do not overlap, or files are
// overwritten.
void add_photos(const QList<QByteArray>& pictures, int from, int count) {
    SQLite::Database& d = db::get_conn();
    // The rows become visible together at the commit. If an exception leaves the loop, they are
    // rolled back, but the files already written stay.
    SQLite::Transaction tx(d);
    SQLite::Statement st(d, "INSERT INTO media (patient_id, category, media_type, file_path, "
                            "file_name) VALUES (?, '术前', 'image', ?, ?)");
    const qint64 patients = db::scalar(u"SELECT MAX(id) FROM patients"_s).toLongLong();
    for (int i = from; i < from + count; ++i) {
        // A hundred files share a folder: photo 1234 becomes bench/12/01234.jpg.
        const QString rel = u"bench/%1/%2.jpg"_s.arg(i / 100).arg(i, 5, 10, QChar(u'0'));
        const QString path = QDir(config::MEDIA_DIR()).filePath(rel);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(with_comment(pictures.at(i % pictures.size()), i));
        f.close();
        // Deals the photos out in turn over the ids from 1 to the highest: with 3 patients, photos
        // 0 to 4 go to ids 1, 2, 3, 1, 2. The floor of 1 avoids a division by zero when there are
        // no patients and MAX gives NULL.
        st.bind(1, static_cast<int64_t>(1 + i % std::max<qint64>(1, patients)));
        st.bind(2, rel.toStdString());
        st.bind(3, QFileInfo(rel).fileName().toStdString());
        st.exec();
        st.reset();
    }
    tx.commit();
}

// The time includes starting the shell. A command that exits with an error is reported on stdout,
// and its time is still returned.
double shell_ms(const QString& command) {
    return bench::time_ms([&] {
        QProcess p;
        p.start(u"/bin/sh"_s, {u"-c"_s, command});
        // -1 waits without limit; the default of 30 seconds could end the timing in the middle of
        // a large copy.
        p.waitForFinished(-1);
        if (p.exitCode() != 0)
            std::printf("command failed: %s\n", command.toUtf8().constData());
    });
}

} // namespace

int main(int argc, char** argv) {
    bench::offscreen_by_default();
    QGuiApplication app(argc, argv);
    const bench::Args args =
        bench::parse_args(argc, argv,
                          {.usage = "bench_full_backup [--db FILE] [--photos N]",
                           .counts = 0,
                           .named = {u"--photos"_s}});
    // A missing option means 2000; text that is not a number converts to 0 and is raised to 1.
    const int photos = std::max(
        1, args.option(u"--photos"_s).isEmpty() ? 2000 : args.option(u"--photos"_s).toInt());
    QTemporaryDir tmp(QDir::temp().filePath(u"lumeris_bench_full_XXXXXX"_s));
    bench::open_clinic(tmp.filePath(u"clinic"_s), args);
    QList<QByteArray> pictures;
    // Only four pictures are drawn and encoded, as that is the slow part; add_photos() takes them
    // in turn.
    for (int i = 0; i < 4; ++i)
        pictures.append(camera_like_jpeg(i));
    add_photos(pictures, 0, photos);
    // Closed so that the database file is complete on its own before its size is read and cp
    // copies the folder.
    db::close_conn();
    qint64 bytes = 0;
    for (const auto& f : QDir(config::MEDIA_DIR()).entryInfoList(QDir::Files))
        bytes += f.size();
    std::printf("photos: %d camera-like 12 MP JPEGs (%d distinct pictures, each file with its own "
                "comment), %.1f KB each; database %s\n",
                photos, static_cast<int>(pictures.size()), pictures.first().size() / 1024.0,
                db::human_size(QFileInfo(config::DB_PATH()).size()).toUtf8().constData());
    std::printf("load average at start: %s",
                [] {
                    QFile f(u"/proc/loadavg"_s);
                    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString()
                                                       : std::string("?\n");
                }()
                    .c_str());
    std::fflush(stdout);

    const QString dest = tmp.filePath(u"dest"_s);
    QDir().mkpath(dest);
    const QString copy = tmp.filePath(u"copy"_s);
    // The target must not exist yet, or cp -r would put the folder inside it. The sync runs only
    // after a successful copy and is timed with it, so the baseline includes reaching the disk.
    const double cp_ms =
        shell_ms(u"cp -r '%1' '%2' && sync -f '%2'"_s.arg(config::DATA_DIR(), copy));
    // Removed outside the timing, so the copy does not take up disk space during the backups.
    QDir(copy).removeRecursively();
    bench::print_figure(u"cp -r of the data folder + one sync"_s, cp_ms);

    full_backup::Result first;
    const double first_ms =
        bench::time_ms([&] { first = full_backup::run(dest, {}, {}, nullptr); });
    if (!first.ok)
        std::printf("first backup failed: %s\n", first.message.toUtf8().constData());
    bench::print_figure(
        u"first full backup (database, %1 files, check)"_s.arg(first.manifest.files.size()),
        first_ms, u"≤ 1.3 × cp -r"_s);
    std::printf("first full backup / cp -r = %.2f\n", first_ms / cp_ms);

    // Numbering goes on where the first batch ended (2000 to 2009 by default), so these files are
    // new to the backup folder.
    add_photos(pictures, photos, 10);
    db::close_conn();
    full_backup::Result second;
    // Where the time goes: the moments the phases begin.
    QElapsedTimer clock;
    QStringList phases;
    const full_backup::OnProgress phase_clock = [&](const full_backup::Progress& p) {
        // Progress arrives repeatedly within a phase. Each entry begins with its phase, so
        // comparing with the last entry keeps only the moment a phase starts.
        if (phases.isEmpty() || !phases.last().startsWith(p.phase))
            phases.append(u"%1 at %2 ms"_s.arg(p.phase).arg(clock.elapsed()));
    };
    // Started just before the run because phase_clock reads it during the backup.
    clock.start();
    const double second_ms =
        bench::time_ms([&] { second = full_backup::run(dest, {}, phase_clock, nullptr); });
    std::printf("  phases: %s\n", phases.join(u"; "_s).toUtf8().constData());
    std::printf("second backup copied %lld files\n", static_cast<long long>(second.files_copied));
    bench::print_figure(u"second full backup after 10 new photos"_s, second_ms, u"≤ 2000 ms"_s);

    const double verify_ms = bench::time_ms([&] {
        const backup_manifest::Check c = full_backup::verify(second.folder, second.manifest, true);
        if (!c.ok)
            std::printf("verify found problems\n");
    });
    bench::print_figure(u"verify alone (database checks, every file hashed again)"_s, verify_ms);

    // Restores the first backup, so the data folder goes back to the state before the 10 extra
    // photos.
    const QString manifest = QDir(first.folder).filePath(backup_manifest::FILE_NAME);
    // Declared outside the timed block so that both parts can be printed after the total that
    // contains them.
    double stage_ms = 0, swap_ms = 0;
    const double restore_ms = bench::time_ms([&] {
        stage_ms = bench::time_ms([&] {
            const full_restore::Staged s = full_restore::stage(manifest, {}, {}, nullptr);
            if (!s.ok)
                std::printf("stage failed: %s\n", s.message.toUtf8().constData());
        });
        // Swapping takes no argument and works on what stage() prepared, so it has to come second.
        // An empty string means success.
        swap_ms = bench::time_ms([&] {
            const QString error = full_restore::swap_in();
            if (!error.isEmpty())
                std::printf("swap failed: %s\n", error.toUtf8().constData());
        });
    });
    bench::print_figure(u"  of which staging (copy and hash every file, sync)"_s, stage_ms);
    bench::print_figure(u"  of which swap and opening"_s, swap_ms);
    bench::print_figure(u"full restore (without its safety backup)"_s, restore_ms,
                        u"beside cp -r"_s);
    std::printf("full restore / cp -r = %.2f\n", restore_ms / cp_ms);
    // Timed by itself after the restore, since the restore figure above leaves it out. It goes to
    // the same destination as the earlier backups, which already hold these photos.
    const double safety_ms =
        bench::time_ms([&] { full_backup::run(dest, u"before_restore"_s, {}, nullptr); });
    bench::print_figure(u"  the safety full backup a restore makes first (files unchanged)"_s,
                        safety_ms);
    return 0;
}
