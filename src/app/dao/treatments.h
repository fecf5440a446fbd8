// Treatment records: one row per treatment performed on a patient, with its project,
// device and energy parameters, injection product and batch, operation and infection-control
// notes, evaluation and cost.
//
// No side effects on other tables: the matching visit, the deduction from stored value and
// the follow-up plan are separate steps. Rows elsewhere that carry a treatment_id are not
// tied to it and survive its deletion. The data functions validate nothing and write no audit
// record; the actions at the end, which the windows call, check the signed-in account's right
// and write their record in the same transaction (dao::Action). Database failures throw
// db::Error.
#pragma once

#include "db.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace dao {

// Inserts a treatment (`fields` must hold `patient_id`; `treatments` column names) with
// created_at = now and created_by = the recording user's display name. Returns the new id.
qint64 create_treatment(const db::FieldMap& fields, const QString& recorder = {});

// Sets exactly the given columns on the treatment; no stamps (the table has none), so the
// recorder is not stored. An unknown id changes nothing.
void update_treatment(qint64 treatment_id, const db::FieldMap& fields,
                      const QString& recorder = {});

// Deletes the treatment only; its ledger rows, follow-ups, media and consents stay.
void delete_treatment(qint64 treatment_id);

// All columns of the treatment, or nothing.
std::optional<db::Row> get_treatment(qint64 treatment_id);

// Which treatments a list shows. Each filter applies only when given.
struct TreatmentFilter {
    std::optional<qint64> patient_id{};
    QString category{};  // exact
    QString date_from{}; // treat_date from / to: text comparison, both included
    QString date_to{};
    // Not trimmed; part of the project name, patient name, operator or doctor, with SQL
    // LIKE's own meaning of "%" and "_".
    QString keyword{};
    std::optional<int> limit = 1000; // std::nullopt: every row (exports)
};

// Treatments of existing patients, each with the added columns `patient_name` and
// `archive_no`, ordered by treat_date, then id, newest first; at most `filter.limit` rows.
db::Rows list_treatments(const TreatmentFilter& filter = {});

// The same treatments in the same order as plain value lists of `columns` only (treatment
// columns, `patient_name`, `archive_no`): the form exports stream into the report writers.
// Throws db::Error for any other name.
db::Table treatment_columns(const TreatmentFilter& filter, const QStringList& columns);
// The statements that read them (every row, `filter.limit` aside) in runs of the date order,
// for db::stream_tables: their rows joined in order are the treatments in list order.
std::vector<std::pair<QString, db::Args>> treatment_column_reads(const TreatmentFilter& filter,
                                                                 const QStringList& columns);

// ---- actions of the signed-in account ----

// create_treatment recorded by the acting account, with the record "新增治疗" in module "治疗记录"
// (target the patient's name); needs treatment.create.
qint64 register_treatment(const db::FieldMap& fields);
// update_treatment with the record "编辑治疗"; needs treatment.edit.
void edit_treatment(qint64 treatment_id, const db::FieldMap& fields);
// delete_treatment with the record "删除治疗" (detail the project); needs treatment.edit.
void remove_treatment(qint64 treatment_id);
// The visit registered for a new treatment: create_visit and the treatment's visit_id, together;
// needs treatment.create. Returns the visit id.
qint64 register_treatment_visit(qint64 treatment_id, const db::FieldMap& visit);

// Refusal of an action on a treatment deleted meanwhile.
inline const QString TREATMENT_GONE = QStringLiteral("该治疗记录已不存在，请刷新后重试。");

} // namespace dao
