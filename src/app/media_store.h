// The files of the data folder's media and signature stores: where a stored path points, whether
// a path stays inside its store, which files are refused, and the copies and writes that put a
// file into a patient's folder (never over an existing file). No widgets and no database: the
// services (dao::upload_media, dao::sign_consent) pair each file with its row and record, and
// remove the file again when those cannot be written.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace media_store {

using namespace Qt::Literals::StringLiterals;

// Extensions (lower case, dot included) shown as pictures; every other file is opened with
// the desktop's application.
inline const QStringList IMAGE_EXT = {u".jpg"_s,  u".jpeg"_s, u".png"_s, u".bmp"_s,  u".tif"_s,
                                      u".tiff"_s, u".webp"_s, u".gif"_s, u".heic"_s, u".heif"_s};

// Whether the file's extension, in lower case, is one of IMAGE_EXT.
bool is_image_file(const QString& path);

// The absolute path of a stored path: empty for an empty one, an absolute one unchanged,
// anything else inside MEDIA_DIR ("/" and "\" both separate).
QString abs_media_path(const QString& rel);
// Whether `path` lies inside MEDIA_DIR once "..", links and the like are resolved.
bool inside_media_dir(const QString& path);

// Where a stored path leads. Inside: into MEDIA_DIR. Outside: a file named by an absolute
// path that older data stored, with no ".." and no link on the way: shown and opened, but
// never deleted. Refused: anything else (empty, a relative path leaving the folder, ".."
// anywhere, a link), never opened.
enum class MediaPlace { Inside, Outside, Refused };
MediaPlace media_place(const QString& stored);

// The extension a stored copy of `src` gets: the source's, in lower case, with its dot, when
// it is 1 to 10 letters a-z or digits; nothing otherwise.
QString stored_extension(const QString& src);
// Whether the desktop would run `src` (programs, scripts, shortcuts): such files are refused.
bool is_refused_type(const QString& src);

struct [[nodiscard]] StoredFile {
    QString rel_path;  // relative to MEDIA_DIR, with the platform's separator
    QString file_name; // base name of the source
};
// Copies `src` into MEDIA_DIR/<patient id>/ under a new twenty-digit time name (never over an
// existing file), keeping the source's modification time; the copy is always writable.
// Throws dao::Refusal naming the file when it is refused or cannot be read or written.
StoredFile store_file(const QString& src, qint64 patient_id);

// What became of a stored file whose row was deleted.
enum class Removal { Removed, Missing, Outside, Failed };
// Deletes the file of a stored path, only when it lies inside MEDIA_DIR.
Removal remove_media_file(const QString& rel);

// Writes `png` as SIGN_DIR/<patient id>/<yyyyMMddHHmmss>.png (then "_2", "_3", … when taken)
// and returns its stored path "<patient id>/<name>" with the platform's separator. Throws
// std::runtime_error when the folder or the file cannot be written (nothing is left behind).
QString store_signature(qint64 patient_id, const QByteArray& png);
// Deletes a signature written by store_signature (a save that did not complete).
void remove_signature(const QString& rel);

} // namespace media_store
