// Media records: one row per clinical photo or document of a patient. The files themselves
// live in the media folder (media_store); the rows only say where. The data functions touch
// no file, check no right and write no audit record; the actions at the end, which the windows
// call, pair the files with their rows and records. The file types the desktop would
// run, and those the viewer hands to it, are decided here for both.
#pragma once

#include "db.h"

#include "media_store.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace dao {

// Inserts a row with exactly the given fields (patient_id, treatment_id, category,
// media_type, file_path, file_name, description, capture_date) plus created_at = now and
// created_by = operator_name. Unknown keys are refused. Returns the new id.
qint64 create_media(const db::FieldMap& fields, const QString& operator_name = {});

// The rows of one patient, only those of `category` when it is not empty, newest capture date
// first, then newest row first.
db::Rows list_media(qint64 patient_id, const QString& category = {});

std::optional<db::Row> get_media(qint64 id);

// Deletes the row only; the file is the caller's.
void delete_media(qint64 id);

// The number of media rows of a patient; without a patient (nullopt or 0) of all patients.
qint64 count_media(std::optional<qint64> patient_id = std::nullopt);

// One row per patient (id, name, archive_no, gender, phone, media_count, last_date) in one
// query. A keyword (trimmed; taken literally) keeps patients whose name, archive number or
// phone contains it. Patients with media come first, latest last_date first; then those
// without; equal places newest patient first.
db::Rows patient_media_index(const QString& keyword = {});

// Which media rows the overview shows. Each filter applies only when given.
struct MediaFilter {
    QString category{};   // exact
    QString media_type{}; // exact
    // Trimmed; taken literally, contained in the patient's name, the archive number or
    // file_name.
    QString keyword{};
};

// Every matching media row with patient_name and archive_no, newest capture date first, then
// newest row first.
db::Rows media_overview(const MediaFilter& filter = {});

// ---- file types (from the file name alone) ----

// The extension as the desktop reads it: after the last dot, lower case, with the trailing
// dots and blanks Windows ignores removed ("a.exe. " is "exe"); empty when there is none.
QString desktop_suffix(const QString& file_name);

// Programs, scripts, shortcuts, installers, disk images and other types the desktop would run
// or mount when opened: refused at upload.
bool is_refused_media_type(const QString& file_name);

// Pictures, PDF and office documents: the only types "打开原图" hands to the desktop.
bool opens_on_desktop(const QString& file_name);
// ---- actions of the signed-in account ----

// What an upload stores for each file besides its path and name.
struct MediaParticulars {
    QString category{};     // empty: "术前"
    QString media_type{};   // empty: "照片"
    QString capture_date{}; // empty: today
    QString description{};
};
struct UploadResult {
    int archived = 0;
    QList<std::pair<QString, QString>> failures{}; // (source, reason) of each file not stored
};
// Archives `sources` for the patient; needs media.upload (refused before any file is copied).
// Each file is copied into the media folder first (a file that cannot be copied is listed in
// the failures and skipped); then all rows and one record "上传影像" in module "影像资料"
// ("归档 n 个文件（category）") are written in one transaction. When that fails the copies are
// removed again and the error propagates: no file without its row, no row without its record.
UploadResult upload_media(qint64 patient_id, const QStringList& sources,
                          const MediaParticulars& particulars);

// delete_media with the record "删除影像" (target the file name), then the file, only inside
// the media folder (the row goes first: a row without its file shows "图片缺失" and can be
// deleted again, a file without its row is seen by nobody); needs media.delete. Refuses
// "该影像记录已不存在" when the row is gone. Returns what became of the file.
media_store::Removal remove_media(qint64 id);

} // namespace dao
