// The demo generator's pictures: a synthetic facial skin photo, a skin-analysis report sheet
// and a handwritten-looking signature, drawn from shapes and text with a seeded stream so
// that the same seed and texts give a byte-identical file again (same build, same fonts),
// and the re-drawing of the demo pictures after the organisation's name has changed.
//
// Drawing needs a running QGuiApplication for its fonts (the offscreen platform serves);
// without one nothing is drawn and the functions answer false / 0.
// Files are written through a temporary file and renamed into place, so a reader never sees
// half a picture and an existing link at the path is replaced, never followed.
#pragma once

#include <QString>
#include <cstdint>

namespace demo_data {

bool has_image_support();

// 640 x 480 JPEG, quality 82.
bool make_skin_photo(const QString& path, std::uint64_t seed, const QString& patient_name,
                     const QString& category, const QString& issue, const QString& date_text);
// 640 x 480 JPEG, quality 88; `extra`, when not empty, is printed as the bottom line.
bool make_report_image(const QString& path, std::uint64_t seed, const QString& patient_name,
                       const QString& issue, const QString& date_text, const QString& extra = {});
// 420 x 140 RGB PNG.
bool make_signature(const QString& path, const QString& name, std::uint64_t seed);

// Re-draws every existing file of the demo's media rows in place with the current names;
// files of other rows are never touched. Returns how many were drawn.
int refresh_media_images(bool verbose = true);

} // namespace demo_data
