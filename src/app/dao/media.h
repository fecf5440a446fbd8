// Media records: one row per clinical photo or document of a patient. The files themselves
// live in the media folder; the rows only say where. Nothing here touches a file or writes
// an audit record: the upload flow and the viewer do both. The file types the desktop would
// run, and those the viewer hands to it, are decided here for both.
#pragma once

#include "db.h"

#include <QString>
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

} // namespace dao
