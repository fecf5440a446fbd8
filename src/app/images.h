// Thumbnails and previews of clinical photos, decoded by Qt's own image reader on every
// platform: JPEGs decode at 1/2, 1/4 or 1/8 of their size straight away, the EXIF orientation
// is applied, the reader's allocation limit is raised so that large photos open, and a smooth
// scale gives the final size. Only photo formats are read (JPEG, PNG, WebP, TIFF, GIF, BMP;
// WebP and TIFF come from the image-format plugins). The functions touch no database and no
// shared state, so they may run on worker threads; every failure gives a null result, never
// an exception.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace images {

// True when the photo readers are present (at least JPEG and PNG); without them no thumbnail
// or preview is made and callers show their text fallbacks.
bool HAS_IMAGING();

// Each file decodes on its calling thread with one thread; callers that decode many files at
// once on their own threads may still say so. Kept as the one place that would tune it.
void set_threads_per_image(int threads);

// The photo at `path` as 8-bit RGB, reduced in whole pixels to fit inside `box` with its
// aspect ratio kept; an image that already fits keeps its size. Null when the path is empty,
// names no file, is no photo (documents are refused too) or cannot be decoded in full.
QImage load_thumbnail(const QString& path, QSize box);

struct Preview {
    QImage image; // null on failure
    int width = 0;
    int height = 0;
};
// As load_thumbnail, with the final size; (null, 0, 0) on failure.
Preview load_preview(const QString& path, QSize box);

} // namespace images
