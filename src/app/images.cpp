#include "images.h"

#include "failures.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <vector>

// GLib names a struct member "signals", which Qt defines as a keyword; this file has no
// Qt signals of its own.
#undef signals
#include <vips/vips8>

namespace images {

namespace {

bool start_library() {
    // Runs once, also when the first caller is a worker thread.
    static const bool started = [] {
        if (VIPS_INIT("lumeris") != 0)
            return false;
        // The operation cache would keep decoded files alive and hand out stale pixels when a
        // file is replaced under the same name.
        vips_cache_set_max(0);
        return true;
    }();
    return started;
}

// Photo formats only: the library would also render PDF pages, SVG drawings and scientific
// formats, which must show their placeholder instead. Other formats go through the generic
// reader, which is allowed for Windows bitmaps alone.
bool is_photo_loader(const char* loader, const QByteArray& data) {
    if (!loader)
        return false;
    static const char* const allowed[] = {
        "VipsForeignLoadJpegBuffer", "VipsForeignLoadPngBuffer",   "VipsForeignLoadWebpBuffer",
        "VipsForeignLoadTiffBuffer", "VipsForeignLoadNsgifBuffer", "VipsForeignLoadHeifBuffer",
        "VipsForeignLoadJp2kBuffer", "VipsForeignLoadJxlBuffer",
    };
    for (const char* name : allowed) {
        if (std::strcmp(loader, name) == 0)
            return true;
    }
    return std::strcmp(loader, "VipsForeignLoadMagickBuffer") == 0 && data.startsWith("BM");
}

QImage to_qimage(vips::VImage img) {
    // 8-bit sRGB without alpha; transparent parts show on white, as on the cards around them.
    if (img.interpretation() != VIPS_INTERPRETATION_sRGB)
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    if (img.has_alpha())
        img = img.flatten(vips::VImage::option()->set("background", std::vector<double>{255.0}));
    if (img.format() != VIPS_FORMAT_UCHAR)
        img = img.cast(VIPS_FORMAT_UCHAR);
    if (img.bands() != 3 || img.width() <= 0 || img.height() <= 0)
        return {};

    size_t size = 0;
    auto* pixels = static_cast<uchar*>(img.write_to_memory(&size));
    const int w = img.width();
    const int h = img.height();
    const size_t row = size_t(w) * 3;
    QImage out;
    if (pixels && size == row * size_t(h)) {
        out = QImage(w, h, QImage::Format_RGB888);
        if (!out.isNull()) {
            for (int y = 0; y < h; ++y)
                std::memcpy(out.scanLine(y), pixels + row * size_t(y), row);
        }
    }
    g_free(pixels);
    return out;
}

// JPEG decoding can scale by 1/2, 1/4 or 1/8 on the fly; leave at least a factor of two for
// the Lanczos pass so that the result stays sharp.
int jpeg_shrink(int width, int height, QSize box) {
    const double factor = std::max(double(width) / box.width(), double(height) / box.height());
    if (factor >= 16)
        return 8;
    if (factor >= 8)
        return 4;
    if (factor >= 4)
        return 2;
    return 1;
}

QImage decode(const QString& path, QSize box) {
    if (path.isEmpty() || box.width() <= 0 || box.height() <= 0 || !QFileInfo(path).isFile())
        return {};
    if (!start_library())
        return {};
    // Read through Qt: any path works (Chinese names on every system), and no part of the
    // name can be taken for loader options.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    file.close();
    if (data.isEmpty())
        return {};

    QImage out;
    try {
        const char* loader = vips_foreign_find_load_buffer(data.constData(), size_t(data.size()));
        if (is_photo_loader(loader, data)) {
            using vips::VImage;
            // A truncated or damaged file is an error rather than a half-grey picture. The
            // library's one-call thumbnail, and sequential reading in general, can let such
            // read errors pass, so the steps are spelled out: a random-access load (shrinking
            // on load where the format allows) that decodes in one piece, a Lanczos3 resize
            // that never enlarges, then the EXIF orientation.
            const auto load = [&data](int shrink) {
                auto* options = VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
                if (shrink > 1)
                    options->set("shrink", shrink);
                return VImage::new_from_buffer(data.constData(), size_t(data.size()), "", options);
            };
            VImage img = load(1);
            const bool is_jpeg = std::strcmp(loader, "VipsForeignLoadJpegBuffer") == 0;
            int orientation = 1;
            if (img.get_typeof(VIPS_META_ORIENTATION) != 0)
                orientation = img.get_int(VIPS_META_ORIENTATION);
            // Orientations 5 to 8 turn the picture by a quarter: fit the stored image into
            // the box turned the same way.
            const bool quarter_turn = orientation >= 5 && orientation <= 8;
            const QSize stored_box = quarter_turn ? box.transposed() : box;
            if (is_jpeg) {
                const int shrink = jpeg_shrink(img.width(), img.height(), stored_box);
                if (shrink > 1)
                    img = load(shrink);
            }
            VImage thumb =
                img.thumbnail_image(stored_box.width(), VImage::option()
                                                            ->set("height", stored_box.height())
                                                            ->set("size", VIPS_SIZE_DOWN)
                                                            ->set("no_rotate", true));
            if (orientation != 1)
                thumb = thumb.autorot();
            out = to_qimage(thumb);
        }
    } catch (...) {
        failures::log_current("an unreadable picture shows as missing");
        out = QImage();
    }
    vips_error_clear();
    return out;
}

} // namespace

bool HAS_IMAGING() {
    return start_library();
}

void set_threads_per_image(int threads) {
    if (start_library())
        vips_concurrency_set(std::max(1, threads));
}

QImage load_thumbnail(const QString& path, QSize box) {
    return decode(path, box);
}

Preview load_preview(const QString& path, QSize box) {
    Preview p;
    p.image = decode(path, box);
    if (!p.image.isNull()) {
        p.width = p.image.width();
        p.height = p.image.height();
    }
    return p;
}

} // namespace images
