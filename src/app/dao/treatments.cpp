#include "dao/treatments.h"

#include "dao/patients.h"
#include "dao/refusal.h"
#include "dao/rights.h"

#include <QStringList>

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

db::Rows list_treatments(const TreatmentFilter& filter) {
    QStringList where;
    db::Args args;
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
    QString sql = u"SELECT t.*, p.name AS patient_name, p.archive_no AS archive_no "
                  "FROM treatments t JOIN patients p ON p.id = t.patient_id"_s;
    if (!where.isEmpty())
        sql += u" WHERE "_s + where.join(u" AND "_s);
    // SQLite reads a negative LIMIT as none.
    sql += u" ORDER BY t.treat_date DESC, t.id DESC LIMIT ?"_s;
    args.append(filter.limit ? *filter.limit : -1);
    return db::query(sql, args);
}

// ---- actions ----

namespace {

const QString TREAT_MODULE = u"治疗记录"_s;

QString patient_name(qint64 patient_id) {
    const std::optional<db::Row> patient = get_patient(patient_id);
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
    for (const auto& [key, value] : fields)
        if (key == u"patient_id"_s)
            return value.toLongLong();
    return 0;
}

} // namespace

qint64 register_treatment(const db::FieldMap& fields) {
    Action action(config::Permission::TREATMENT_CREATE);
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
    const db::Row treatment = existing_treatment(treatment_id);
    update_treatment(treatment_id, fields, action.actor().text(u"real_name"_s));
    action.commit({.action = u"编辑治疗"_s,
                   .module = TREAT_MODULE,
                   .target = patient_name(treatment.integer(u"patient_id"_s))});
}

void remove_treatment(qint64 treatment_id) {
    Action action(config::Permission::TREATMENT_EDIT);
    const db::Row treatment = existing_treatment(treatment_id);
    const std::optional<db::Row> patient = get_patient(treatment.integer(u"patient_id"_s));
    delete_treatment(treatment_id);
    action.commit({.action = u"删除治疗"_s,
                   .module = TREAT_MODULE,
                   .target = patient ? patient->text(u"name"_s) : QString(),
                   .detail = treatment.text(u"project_name"_s)});
}

qint64 register_treatment_visit(qint64 treatment_id, const db::FieldMap& visit) {
    const db::Row actor = require(config::Permission::TREATMENT_CREATE);
    db::Transaction tx;
    existing_treatment(treatment_id);
    const qint64 visit_id = create_visit(visit, actor.text(u"real_name"_s));
    update_treatment(treatment_id, {{u"visit_id"_s, visit_id}});
    tx.commit();
    return visit_id;
}

} // namespace dao
