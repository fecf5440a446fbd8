// Time per demo picture (skin photo, report sheet, signature) as the generator draws them.
// Prints figures; nothing is asserted. The whole run's time is printed by lumeris-demo.
#include "config.h"
#include "db.h"
#include "demo_data/pictures.h"
#include "workload.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char** argv) {
    // An outside choice of platform is kept; an unset or empty variable falls back to offscreen.
    // It has to happen before QGuiApplication is constructed, which reads it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    bench::parse_args(argc, argv, {.usage = "bench_demo_pictures", .counts = 0, .takes_db = false});
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    config::load_paths(dir.path());
    db::init_db();
    constexpr int N = 40;
    // Divides the time since the last restart by N, so 2000 ms for 40 pictures prints 50.0.
    // Restarting after the print keeps the printing out of the next kind's time.
    const auto report = [](const char* what, QElapsedTimer& timer) {
        std::printf("%-10s %6.1f ms per picture\n", what, double(timer.nsecsElapsed()) / 1e6 / N);
        timer.restart();
    };
    QElapsedTimer timer;
    timer.start();
    // Each picture gets its own file name and its own number, 100 to 139.
    for (int i = 0; i < N; ++i)
        demo_data::make_skin_photo(dir.filePath(u"p%1.jpg"_s.arg(i)), 100 + i, u"林晓雯"_s,
                                   u"术后"_s, u"色斑"_s, u"2026-01-01"_s);
    report("photo", timer);
    for (int i = 0; i < N; ++i)
        demo_data::make_report_image(dir.filePath(u"r%1.jpg"_s.arg(i)), 100 + i, u"林晓雯"_s,
                                     u"色斑"_s, u"2026-01-01"_s, u"建议：严格防晒"_s);
    report("report", timer);
    for (int i = 0; i < N; ++i)
        demo_data::make_signature(dir.filePath(u"s%1.png"_s.arg(i)), u"林晓雯"_s, 100 + i);
    report("signature", timer);
    // Closed before the temporary directory is removed at the end of main.
    db::close_conn();
    return 0;
}
