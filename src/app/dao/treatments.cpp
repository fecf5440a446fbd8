/*
 * Stores, lists and removes treatment records, and wraps the changes in permission-checked
 * actions. The plain functions in the first half go straight to the database; the actions at the
 * end call them after checking that the treatment or patient concerned exists, and throw Refusal
 * when it does not. Both list readers build their SQL through one helper, so filter and order
 * agree between them. An unlimited column read is split into date ranges that together give the
 * same rows in the same order as a single query.
 */
#include "dao/treatments.h"

#include "dao/patients.h"
#include "dao/refusal.h"
#include "dao/rights.h"

#include <QStringList>
#include <algorithm>
#include <utility>
#include <vector>

namespace dao {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString TREATMENTS = u"treatments"_s;

// Replaces every occurrence of `key` by one entry with `value`, or appends it.
db::FieldMap with(const db::FieldMap& fields, const QString& key, const QVariant& value) {
    // Builds a new map, so the caller's fields stay untouched, and the key ends up last and
    // exactly once: a=1, k=2, k=3 with k=9 becomes a=1, k=9.
    db::FieldMap out;
    out.reserve(fields.size() + 1);
    for (const auto& entry : fields)
        if (entry.first != key)
            out.append(entry);
    out.append({key, value});
    return out;
}

// Conditions on t.treat_date that split the list's order (latest first, no date last) into
// runs of about equal length, from the date index.
std::vector<std::pair<QString, db::Args>> date_runs() {
    const int RUNS = db::side_by_side_runs();
    const qint64 dated = db::scalar(u"SELECT COUNT(treat_date) FROM treatments"_s).toLongLong();
    QStringList cuts; // ascending, distinct
    // The cuts are the dates found at even steps through the dated rows. With 10 dated rows and
    // RUNS = 4, i = 3, 2, 1 reads offsets 7, 5 and 2. Multiplying before dividing keeps the steps
    // even when the count is not a multiple of RUNS.
    for (int i = RUNS - 1; i >= 1; --i) {
        const QString cut = db::scalar(u"SELECT treat_date FROM treatments WHERE treat_date IS NOT "
                                       "NULL ORDER BY treat_date LIMIT 1 OFFSET ?"_s,
                                       {dated * i / RUNS})
                                .toString();
        // Many treatments on one date can give the same cut twice; keeping it would add a run from
        // a date up to itself, which holds no rows. There are then fewer runs than RUNS.
        if (!cut.isEmpty() && !cuts.contains(cut))
            cuts.prepend(cut);
    }
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::pair<QString, db::Args>> runs;
    if (cuts.isEmpty()) {
        runs.push_back({u"t.treat_date IS NOT NULL"_s, {}});
    } else {
        // Newest run first, as the list is ordered. Cuts A < B < C give: from C on, B up to C, A
        // up to B, before A. Each lower bound is included and each upper one excluded, so no row
        // falls in two runs, and rows of one date stay in one run, where the id order still
        // settles ties.
        runs.push_back({u"t.treat_date >= ?"_s, {cuts.last()}});
        for (qsizetype i = cuts.size() - 1; i > 0; --i)
            runs.push_back(
                {u"t.treat_date >= ? AND t.treat_date < ?"_s, {cuts.at(i - 1), cuts.at(i)}});
        runs.push_back({u"t.treat_date < ?"_s, {cuts.first()}});
    }
    // NULL fails every date comparison, so undated rows need a run of their own. It comes last
    // because SQLite sorts NULL lowest, which is the end of a descending order.
    runs.push_back({u"t.treat_date IS NULL"_s, {}});
    return runs;
}

} // namespace

qint64 create_treatment(const db::FieldMap& fields, const QString& recorder) {
    // Both stamps replace whatever the caller passed under these keys, so the fields cannot set
    // the creation time or the recorder.
    db::FieldMap row = with(fields, u"created_at"_s, db::now());
    row = with(row, u"created_by"_s, recorder);
    return db::insert(TREATMENTS, row);
}

void update_treatment(qint64 treatment_id, const db::FieldMap& fields, const QString& recorder) {
    Q_UNUSED(recorder);
    db::update(TREATMENTS, treatment_id, fields);
}

void delete_treatment(qint64 treatment_id) {
    db::execute(u"DELETE FROM treatments WHERE id = ?"_s, {treatment_id});
}

std::optional<db::Row> get_treatment(qint64 treatment_id) {
    return db::query_one(u"SELECT * FROM treatments WHERE id = ?"_s, {treatment_id});
}

namespace {

// The list's FROM, WHERE and ORDER BY for `filter` (no LIMIT), with the bound values in `args`;
// `range` adds a condition on the treatment date (its values appended after the filter's).
QString list_from(const TreatmentFilter& filter, db::Args& args,
                  const std::pair<QString, db::Args>& range = {}) {
    // Placeholders are positional: each condition must append its values in the same step, in the
    // order of the text. A caller adding a LIMIT appends its value after this returns.
    QStringList where;
    if (filter.patient_id) {
        where.append(u"t.patient_id = ?"_s);
        args.append(*filter.patient_id);
    }
    if (!filter.category.isEmpty()) {
        where.append(u"t.category = ?"_s);
        args.append(filter.category);
    }
    if (!filter.date_from.isEmpty()) {
        where.append(u"t.treat_date >= ?"_s);
        args.append(filter.date_from);
    }
    if (!filter.date_to.isEmpty()) {
        where.append(u"t.treat_date <= ?"_s);
        args.append(filter.date_to);
    }
    if (!filter.keyword.isEmpty()) {
        where.append(u"(t.project_name LIKE ? OR p.name LIKE ? OR t.operator LIKE ? "
                     "OR t.doctor LIKE ?)"_s);
        // One pattern bound four times, once for each LIKE in the condition above.
        const QString pattern = u'%' + filter.keyword + u'%';
        args << pattern << pattern << pattern << pattern;
    }
    if (!range.first.isEmpty()) {
        where.append(range.first);
        args += range.second;
    }
    // The inner join gives the keyword search and the selected columns the patient's name, and
    // leaves out treatments without a patient row.
    QString sql = u" FROM treatments t JOIN patients p ON p.id = t.patient_id"_s;
    if (!where.isEmpty())
        sql += u" WHERE "_s + where.join(u" AND "_s);
    return sql + u" ORDER BY t.treat_date DESC, t.id DESC"_s;
}

} // namespace

db::Rows list_treatments(const TreatmentFilter& filter) {
    db::Args args;
    const QString from = list_from(filter, args);
    // SQLite reads a negative LIMIT as none.
    args.append(filter.limit ? *filter.limit : -1);
    return db::query(u"SELECT t.*, p.name AS patient_name, p.archive_no AS archive_no"_s + from +
                         u" LIMIT ?"_s,
                     args);
}

namespace {

// "SELECT <columns>" of the treatments list (treatment columns, patient_name, archive_no).
QString select_columns(const QStringList& columns) {
    QStringList selected;
    selected.reserve(columns.size());
    for (const QString& column : columns) {
        // Column names cannot be bound as parameters, so a name enters the SQL only if it is one
        // of the two patient columns or a known column of the table; anything else throws.
        if (column == u"patient_name"_s)
            selected.append(u"p.name"_s);
        else if (column == u"archive_no"_s)
            selected.append(u"p.archive_no"_s);
        else if (db::has_column(TREATMENTS, column))
            selected.append(u"t.\"%1\""_s.arg(column));
        else
            throw db::Error(u"治疗记录没有字段 %1"_s.arg(column));
    }
    return u"SELECT "_s + selected.join(u", "_s);
}

} // namespace

std::vector<std::pair<QString, db::Args>> treatment_column_reads(const TreatmentFilter& filter,
                                                                 const QStringList& columns) {
    const QString select = select_columns(columns);
    std::vector<std::pair<QString, db::Args>> parts;
    // One complete query per date run, each repeating the whole filter. The parts must be joined
    // in this order to keep the list's order; filter.limit is not applied here.
    for (const auto& range : date_runs()) {
        db::Args args;
        const QString from = list_from(filter, args, range);
        parts.push_back({select + from, args});
    }
    return parts;
}

db::Table treatment_columns(const TreatmentFilter& filter, const QStringList& columns) {
    // A limit counts over the whole order and could not be divided among the runs, so a limited
    // read stays a single query.
    if (filter.limit) {
        db::Args args;
        const QString from = list_from(filter, args);
        args.append(*filter.limit);
        return db::query_table(select_columns(columns) + from + u" LIMIT ?"_s, args);
    }
    // Every row (an export): read in runs of the date order side by side and joined.
    return db::query_tables(treatment_column_reads(filter, columns));
}

// ---- actions ----

namespace {

const QString TREAT_MODULE = u"治疗记录"_s;

QString patient_name(qint64 patient_id) {
    const std::optional<db::Row> patient = get_patient(patient_id);
    // Throws instead of returning an empty name, so a caller that asks before writing stops there.
    if (!patient)
        throw Refusal(u"患者不存在或已被删除"_s);
    return patient->text(u"name"_s);
}

db::Row existing_treatment(qint64 treatment_id) {
    std::optional<db::Row> treatment = get_treatment(treatment_id);
    if (!treatment)
        throw Refusal(TREATMENT_GONE);
    return *treatment;
}

qint64 patient_of(const db::FieldMap& fields) {
    // The first patient_id entry counts; without one, or with a value that is not a number, the
    // result is 0.
    for (const auto& [key, value] : fields)
        if (key == u"patient_id"_s)
            return value.toLongLong();
    return 0;
}

} // namespace

qint64 register_treatment(const db::FieldMap& fields) {
    Action action(config::Permission::TREATMENT_CREATE);
    // Looked up before the insert, so a missing patient is refused before anything is written.
    const QString name = patient_name(patient_of(fields));
    const qint64 id = create_treatment(fields, action.actor().text(u"real_name"_s));
    action.commit({.action = u"新增治疗"_s,
                   .module = TREAT_MODULE,
                   .target = name,
                   .detail = u"新增治疗记录"_s});
    return id;
}

void edit_treatment(qint64 treatment_id, const db::FieldMap& fields) {
    Action action(config::Permission::TREATMENT_EDIT);
    // Read before the update, so the entry passed to commit() names the patient the treatment had
    // until then, even if the fields change patient_id.
    const db::Row treatment = existing_treatment(treatment_id);
    update_treatment(treatment_id, fields, action.actor().text(u"real_name"_s));
    action.commit({.action = u"编辑治疗"_s,
                   .module = TREAT_MODULE,
                   .target = patient_name(treatment.integer(u"patient_id"_s))});
}

void remove_treatment(qint64 treatment_id) {
    Action action(config::Permission::TREATMENT_EDIT);
    const db::Row treatment = existing_treatment(treatment_id);
    // The row and the name are fetched before the delete, since the entry needs them afterwards.
    // Unlike patient_name() this does not throw, so a treatment whose patient is not found can
    // still be removed, with an empty target.
    const std::optional<db::Row> patient = get_patient(treatment.integer(u"patient_id"_s));
    delete_treatment(treatment_id);
    action.commit({.action = u"删除治疗"_s,
                   .module = TREAT_MODULE,
                   .target = patient ? patient->text(u"name"_s) : QString(),
                   .detail = treatment.text(u"project_name"_s)});
}

qint64 register_treatment_visit(qint64 treatment_id, const db::FieldMap& visit) {
    const db::Row actor = require(config::Permission::TREATMENT_CREATE);
    // The new visit and the treatment's link to it are committed together. The treatment is
    // checked first, so no visit is created for one that is gone.
    db::Transaction tx;
    existing_treatment(treatment_id);
    const qint64 visit_id = create_visit(visit, actor.text(u"real_name"_s));
    update_treatment(treatment_id, {{u"visit_id"_s, visit_id}});
    tx.commit();
    return visit_id;
}

} // namespace dao
