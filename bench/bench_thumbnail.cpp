// The thumbnail of one photo on Qt's reader, as the media wall and the viewer make it: the
// grid cell (150 × 118, a 4:3 photo gives 150 × 113), the peers' 200-pixel box, and the viewer
// preview. Prints medians; nothing is asserted. bench/thumb_compare.sh runs it beside Pillow
// and libvips on the same photo.
#include "images.h"
#include "workload.h"

#include <QGuiApplication>
#include <QImage>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char** argv) {
    bench::offscreen_by_default();
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    const qsizetype at = args.indexOf(u"--jpeg"_s);
    if (at < 0 || at + 1 >= args.size()) {
        std::fprintf(stderr, "usage: bench_thumbnail --jpeg FILE\n");
        return 2;
    }
    const QString jpeg = args.at(at + 1);
    for (const QSize box : {QSize(150, 118), QSize(200, 200), QSize(1200, 900)}) {
        QImage thumb;
        const double ms = bench::median_ms([&] { thumb = images::load_thumbnail(jpeg, box); }, 9);
        bench::print_figure(u"Qt reader: photo -> %1 x %2"_s.arg(thumb.width()).arg(thumb.height()),
                            ms);
    }
    return 0;
}
