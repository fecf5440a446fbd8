// Deleting a patient without losing the record: a patient with stored value cannot be
// deleted; any other patient's whole record (every row of every table that refers to the
// patient, as JSON) and its photo and signature files move into a folder of its own under
// data/deleted/ before the rows are removed, so an administrator can restore the patient
// (rows and files as they were) or purge the folder for good.
//
// Every step is audited in the same transaction as its change. Files move before the rows
// change and move back when the rows cannot be written, so the database and the folders agree
// after any failure. Refusals are dao::Refusal with the text the user sees.
#pragma once

#include "db.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace dao {

// The name of the archive file inside each folder.
inline constexpr char DELETED_RECORD_FILE[] = "record.json";

// data/deleted (created on first use).
QString deleted_dir();

// dao::delete_patient (patients.h) writes the folders; it is implemented here.

// Why the patient cannot be deleted now ("该患者储值余额为 ¥%s，请先退款或冲正后再删除。" while
// the balance is not zero), or nothing.
std::optional<QString> deletion_blocker(const db::Row& patient);

// The archived deletions, newest first: folder, patient_id, archive_no, name, deleted_at,
// deleted_by, rows, files. Folders without a readable record are left out.
db::Rows list_deleted_patients();

// Puts the patient back from `folder` (as listed): the rows with their ids and the files at
// their places, then removes the folder. Administrators only. Refusals: the permission,
// "已删除档案不存在", an unreadable record, and anything that would overwrite: "档案编号 %s
// 已被其他患者使用，无法恢复。", "数据库中已有该档案的记录（%s #%d），无法恢复。", "文件 %s
// 已存在， 无法恢复。". Audited as "恢复档案". Returns the patient's id.
qint64 restore_deleted_patient(const QString& folder);

// Removes `folder` with its record and files for good. Administrators only. Audited as
// "彻底删除档案".
void purge_deleted_patient(const QString& folder);

} // namespace dao
