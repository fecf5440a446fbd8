#include "images.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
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
    VipsBlob* blob = vips_blob_new(nullptr, data.constData(), size_t(data.size()));
    try {
        const char* loader = vips_foreign_find_load_buffer(data.constData(), size_t(data.size()));
        if (is_photo_loader(loader, data)) {
            // Shrinks on load where the format allows, turns the image upright from its EXIF
            // orientation, resamples with Lanczos3 and never enlarges. A truncated or damaged
            // file is an error rather than a half-grey picture.
            vips::VImage thumb =
                vips::VImage::thumbnail_buffer(blob, box.width(),
                                               vips::VImage::option()
                                                   ->set("height", box.height())
                                                   ->set("size", VIPS_SIZE_DOWN)
                                                   ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
            out = to_qimage(thumb);
        }
    } catch (...) {
        out = QImage();
    }
    vips_area_unref(VIPS_AREA(blob));
    vips_error_clear();
    return out;
}

} // namespace

bool HAS_IMAGING() {
    return start_library();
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
