// The patient archive and the visit register: archive numbers, creating, changing,
// deleting, fetching and searching patients, registering visits, and each patient's visit
// statistics (first visit, last visit, visit count) kept in step with the register.
//
// Field maps use `patients` / `visits` column names as keys (checked against the table);
// absent keys keep the schema default on create and stay unchanged on update. Patient field
// maps hold only the patient form's columns (plus, on create, the archive number and visit
// statistics); the balance, the visit statistics on update and the creation stamps are
// refused with dao::Refusal, so only the ledger changes a balance. The operator
// is the signed-in user's display name. The data functions write no audit record and check no
// right (the demo generator and the tests build data with them); the actions at the end are
// what the program's windows call: each checks the signed-in account's right and writes its
// audit record in the same transaction (dao::Action). Nothing validates beyond the schema:
// required fields and the duplicate checks belong to the patient form.
// Database failures (a repeated archive number, a missing name) throw db::Error.
#pragma once

#include "db.h"

#include <QString>
#include <optional>
#include <utility>

namespace dao {

// "P" + today's date (YYYYMMDD) + the day's sequence, at least three digits: one above the
// greatest all-digit sequence of today's archive numbers (P…999 is followed by P…1000 and
// P…1001), "001" when today has none. Gaps are never filled.
QString next_archive_no();

// Inserts a patient from a copy of `fields`: archive number from next_archive_no() unless
// given; first and last visit today unless given; visit count 1 unless given; created and
// updated stamps (now, operator) always set. An identity number that parses is stored in its
// canonical form (see canonical_id_card). Returns the new id.
qint64 create_patient(const db::FieldMap& fields, const QString& op = {});

// Sets the given columns plus the update stamps on the patient; an unknown id changes
// nothing. The identity number is canonicalised as on create.
void update_patient(qint64 patient_id, const db::FieldMap& fields, const QString& op = {});

// Deletes the patient; the database removes its visits, treatments, media records,
// follow-ups, consents and ledger rows with it. Before that, the whole record and the photo
// and signature files move into a folder of deleted_dir() (dao/deleted_patients.h), whose
// name (relative to it, "<archive no>_<yyyyMMdd_HHmmss>") is returned. Needs
// `patient.delete`. Refusals (dao::Refusal): the permission, "患者不存在或已被删除", and with
// money on the account "该患者储值余额为 ¥%s，请先退款或冲正后再删除。". Audited as "删除档案" in
// the same transaction.
QString delete_patient(qint64 patient_id);

// All columns of the patient, or nothing.
std::optional<db::Row> get_patient(qint64 patient_id);
// The first patient registered (lowest id), or nothing in an empty archive.
std::optional<db::Row> first_patient();

// The first patient (lowest id) holding this identity number. A number that parses is
// compared in canonical form, so "…123x", "…123X" and "… 123 X" find the same archive, also
// when an older archive stored it with blanks; any other text must match exactly.
std::optional<db::Row> find_patient_by_idcard(const QString& id_card);

// Filters of search_patients; an empty member applies no condition. Meant for designated
// initializers ({.phone = text}); the explicit {} keeps g++ quiet about the others.
struct PatientSearch {
    QString keyword{};        // trimmed; part of name, phone, archive number, identity number or
                              // project needs
    QString archive_no{};     // trimmed; part of the archive number
    QString phone{};          // trimmed; part of the phone
    QString name{};           // trimmed; part of the name
    QString visit_date{};     // exactly the date of one of the patient's visits
    QString project{};        // trimmed; part of the project needs or of a treatment's project
    QString source_channel{}; // these four: exact value, not trimmed
    QString customer_type{};
    QString budget_level{};
    QString skin_issue{};
};

// The longest text filter of a patient search, in characters; a longer one is refused
// (dao::Refusal) with a note saying so.
inline constexpr int SEARCH_TEXT_MAX = 100;

// Patients matching every given filter, by last visit (newest first, none last), then id
// descending; at most `limit` rows after skipping `offset`. std::nullopt as the limit gives
// every matching row (exports). Text filters match literally: "%", "_", quotes and the like
// are ordinary characters; letter case is ignored for ASCII letters only.
db::Rows search_patients(const PatientSearch& filter = {}, std::optional<int> limit = 500,
                         int offset = 0);

// The same patients in the same order, as plain value lists of `columns` (patients columns;
// another name throws db::Error): what the exports write, read without a row of every column.
db::Table search_patient_columns(const PatientSearch& filter, const QStringList& columns,
                                 std::optional<int> limit = std::nullopt);
// The statement that reads them (sql, bound values), for db::stream_tables.
std::pair<QString, db::Args> patient_column_read(const PatientSearch& filter,
                                                 const QStringList& columns,
                                                 std::optional<int> limit = std::nullopt);

// Inserts a visit (`fields` must hold `patient_id`) with its created stamps, then updates
// the patient: visit count recomputed from the register; last visit moved to the visit's
// date (today when it has none) unless the patient already has a later one; update stamps.
// The visit and the patient update are two separate commits. Returns the visit id.
qint64 create_visit(const db::FieldMap& fields, const QString& op = {});

// The patient's visits, by visit date then id, newest first.
db::Rows list_visits(qint64 patient_id);

// ---- actions of the signed-in account ----

// Where a new archive was typed: the form, or the form prefilled from an identity card.
enum class PatientEntry { Form, IdCard };

// create_patient with the operator and the record "新建档案" ("读卡建档" from an identity card)
// in module "患者档案"; needs patient.create.
qint64 register_patient(const db::FieldMap& fields, PatientEntry entry = PatientEntry::Form);
// update_patient with the record "编辑档案"; needs patient.edit.
void edit_patient(qint64 patient_id, const db::FieldMap& fields);
// delete_patient (which writes the record "删除档案"), refused with NO_RIGHT without
// patient.delete. A patient deleted meanwhile is refused with "患者不存在或已被删除".
void remove_patient(qint64 patient_id);
// create_visit with the record "新增就诊" (detail the visit date); needs patient.edit.
qint64 register_visit(const db::FieldMap& fields);

} // namespace dao
