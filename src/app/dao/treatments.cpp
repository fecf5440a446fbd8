#include "dao/treatments.h"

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
    constexpr int RUNS = 4;
    const qint64 dated = db::scalar(u"SELECT COUNT(treat_date) FROM treatments"_s).toLongLong();
    QStringList cuts; // ascending, distinct
    for (int i = RUNS - 1; i >= 1; --i) {
        const QString cut = db::scalar(u"SELECT treat_date FROM treatments WHERE treat_date IS NOT "
                                       "NULL ORDER BY treat_date LIMIT 1 OFFSET ?"_s,
                                       {dated * i / RUNS})
                                .toString();
        if (!cut.isEmpty() && !cuts.contains(cut))
            cuts.prepend(cut);
    }
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::pair<QString, db::Args>> runs;
    if (cuts.isEmpty()) {
        runs.push_back({u"t.treat_date IS NOT NULL"_s, {}});
    } else {
        runs.push_back({u"t.treat_date >= ?"_s, {cuts.last()}});
        for (qsizetype i = cuts.size() - 1; i > 0; --i)
            runs.push_back(
                {u"t.treat_date >= ? AND t.treat_date < ?"_s, {cuts.at(i - 1), cuts.at(i)}});
        runs.push_back({u"t.treat_date < ?"_s, {cuts.first()}});
    }
    runs.push_back({u"t.treat_date IS NULL"_s, {}});
    return runs;
}

} // namespace

qint64 create_treatment(const db::FieldMap& fields, const QString& recorder) {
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
        const QString pattern = u'%' + filter.keyword + u'%';
        args << pattern << pattern << pattern << pattern;
    }
    if (!range.first.isEmpty()) {
        where.append(range.first);
        args += range.second;
    }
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

db::Table treatment_columns(const TreatmentFilter& filter, const QStringList& columns) {
    QStringList selected;
    selected.reserve(columns.size());
    for (const QString& column : columns) {
        if (column == u"patient_name"_s)
            selected.append(u"p.name"_s);
        else if (column == u"archive_no"_s)
            selected.append(u"p.archive_no"_s);
        else if (db::has_column(TREATMENTS, column))
            selected.append(u"t.\"%1\""_s.arg(column));
        else
            throw db::Error(u"治疗记录没有字段 %1"_s.arg(column));
    }
    const QString select = u"SELECT "_s + selected.join(u", "_s);
    if (filter.limit) {
        db::Args args;
        const QString from = list_from(filter, args);
        args.append(*filter.limit);
        return db::query_table(select + from + u" LIMIT ?"_s, args);
    }
    // Every row (an export): read in runs of the date order side by side and joined.
    std::vector<std::pair<QString, db::Args>> parts;
    for (const auto& range : date_runs()) {
        db::Args args;
        const QString from = list_from(filter, args, range);
        parts.push_back({select + from, args});
    }
    return db::query_tables(parts);
}

} // namespace dao
