#include "images.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace images {

namespace {

// Qt 6.4 refuses to decode images over 128 MB; a 48-megapixel photo needs 192 MB. The limit
// guards against hostile files, so it is raised, not switched off.
constexpr int ALLOCATION_LIMIT_MB = 1024;

void raise_allocation_limit() {
    // Runs once, also when the first caller is a worker thread.
    static const bool raised = [] {
        QImageReader::setAllocationLimit(
            std::max(QImageReader::allocationLimit(), ALLOCATION_LIMIT_MB));
        return true;
    }();
    (void)raised;
}

// Photo formats only: other readers (SVG drawings, icons, the old X and netpbm formats) would
// turn documents and drawings into pictures that must show their placeholder instead.
bool is_photo_format(const QByteArray& format) {
    static const QByteArray allowed[] = {"jpeg", "jpg", "png", "webp", "tiff", "tif", "gif", "bmp"};
    return std::find(std::begin(allowed), std::end(allowed), format.toLower()) != std::end(allowed);
}

// Qt's JPEG reader pads a truncated file with grey instead of failing. A whole JPEG reaches
// its end-of-image marker after its last scan; walking the marker segments finds it without
// decoding anything.
bool jpeg_is_complete(const QByteArray& data) {
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype size = data.size();
    qsizetype i = 2; // after the start-of-image marker
    bool in_scan = false;
    while (i + 1 < size) {
        if (in_scan) {
            // Entropy-coded data: 0xFF is followed by a stuffed 0x00 or a restart marker.
            const void* hit = std::memchr(bytes + i, 0xFF, size_t(size - i - 1));
            if (!hit)
                return false;
            i = static_cast<const uchar*>(hit) - bytes;
            const uchar next = bytes[i + 1];
            if (next == 0x00 || next == 0xFF || (next >= 0xD0 && next <= 0xD7)) {
                i += next == 0xFF ? 1 : 2;
                continue;
            }
            in_scan = false;
            continue;
        }
        if (bytes[i] != 0xFF)
            return false;
        const uchar marker = bytes[i + 1];
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD9)
            return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no length field
            i += 2;
            continue;
        }
        if (i + 3 >= size)
            return false;
        const int length = (bytes[i + 2] << 8) | bytes[i + 3];
        if (length < 2)
            return false;
        i += 2 + length;
        in_scan = marker == 0xDA;
    }
    return false;
}

// Whole pixels, aspect ratio kept, never enlarged; each side rounds to the nearest pixel.
QSize fitted(QSize image, QSize box) {
    const double factor =
        std::min({1.0, double(box.width()) / image.width(), double(box.height()) / image.height()});
    if (factor >= 1.0)
        return image;
    const int w = std::clamp(int(std::lround(image.width() * factor)), 1, box.width());
    const int h = std::clamp(int(std::lround(image.height() * factor)), 1, box.height());
    return {w, h};
}

// 8-bit RGB without alpha; transparent parts show on white, as on the cards around them.
QImage to_rgb888(const QImage& image) {
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB888);
    QImage flat(image.size(), QImage::Format_RGB888);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

QImage decode(const QString& path, QSize box) {
    if (path.isEmpty() || box.width() <= 0 || box.height() <= 0 || !QFileInfo(path).isFile())
        return {};
    raise_allocation_limit();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = file.readAll();
    file.close();
    if (data.isEmpty())
        return {};

    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // The format comes from the content alone: the name may say anything.
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    if (!is_photo_format(format))
        return {};
    const bool is_jpeg = format == "jpeg" || format == "jpg";
    if (is_jpeg && !jpeg_is_complete(data))
        return {};

    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty())
        return {};
    // A quarter turn shows the stored picture on its side: fit the turned size, and ask the
    // reader for the stored orientation of that size (it scales before it turns).
    const bool quarter_turn = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize shown = quarter_turn ? stored.transposed() : stored;
    const QSize target = fitted(shown, box);
    if (target != shown) {
        // JPEGs decode straight at the nearest larger eighth, the rest scale after decoding;
        // both end with a smooth scale to exactly this size.
        reader.setScaledSize(quarter_turn ? target.transposed() : target);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return to_rgb888(image);
}

} // namespace

bool HAS_IMAGING() {
    // The JPEG reader is a plugin, found once the application knows its folder: only a
    // positive answer is kept.
    static std::atomic<bool> present = false;
    if (!present) {
        const QList<QByteArray> formats = QImageReader::supportedImageFormats();
        present = formats.contains("jpeg") && formats.contains("png");
    }
    return present;
}

void set_threads_per_image(int threads) {
    (void)threads;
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
