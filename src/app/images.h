// Thumbnails and previews of clinical photos. Decoding and scaling run on libvips: it reads
// photos of any size (Qt's own readers refuse images over 128 MB), applies the EXIF
// orientation, decodes JPEGs at a reduced size straight away and resamples with Lanczos3.
// The functions touch no database and no shared state besides the library itself, so they
// may run on worker threads; every failure gives a null result, never an exception.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace images {

// True when the image library could be started; without it no thumbnail or preview is made
// and callers show their text fallbacks.
bool HAS_IMAGING();

// Threads the library may use inside one decode. A caller that decodes many files at once on
// its own threads sets 1: one file per thread beats many threads fighting over each file.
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
