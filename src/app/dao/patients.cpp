#include "dao/patients.h"

#include "dao/idcard.h"
#include "dao/patient_index.h"
#include "dao/refusal.h"
#include "dao/rights.h"

#include <QHash>
#include <QStringList>

namespace dao {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString PATIENTS = u"patients"_s;
const QString VISITS = u"visits"_s;

// The columns of the patient form. The balance moves only with a ledger row, the visit
// statistics only with the visit register, numbers and creation stamps never: a field map
// that names one of them would change it behind their back.
const QStringList FORM_COLUMNS = {u"name"_s,
                                  u"gender"_s,
                                  u"phone"_s,
                                  u"id_card"_s,
                                  u"birth_date"_s,
                                  u"age"_s,
                                  u"hometown"_s,
                                  u"address"_s,
                                  u"emergency_contact"_s,
                                  u"emergency_phone"_s,
                                  u"past_history"_s,
                                  u"allergy_history"_s,
                                  u"source_channel"_s,
                                  u"customer_type"_s,
                                  u"budget_level"_s,
                                  u"consume_habit"_s,
                                  u"pay_method"_s,
                                  u"skin_type"_s,
                                  u"skin_issue"_s,
                                  u"project_needs"_s,
                                  u"remark"_s};
// A new archive may also bring its number and visit statistics (an import); the stamps
// are set here whatever the caller gave.
const QStringList CREATE_ALSO = {u"archive_no"_s,  u"first_visit"_s, u"last_visit"_s,
                                 u"visit_count"_s, u"created_at"_s,  u"created_by"_s,
                                 u"updated_at"_s,  u"updated_by"_s};
const QStringList UPDATE_ALSO = {u"updated_at"_s, u"updated_by"_s};

// Unknown columns are a database error as for every field map; known columns outside the
// form are refused.
void check_patient_fields(const db::FieldMap& fields, const QStringList& also) {
    db::check_columns(PATIENTS, fields);
    for (const auto& [name, value] : fields)
        if (!FORM_COLUMNS.contains(name) && !also.contains(name))
            throw Refusal(u"档案字段「%1」不能在此修改：余额只随充值和划扣变动，就诊统计、"
                          "档案号与建档信息由系统维护。"_s.arg(name));
}

// A value the caller did not really give: absent, null or empty text.
bool given(const db::FieldMap& fields, const QString& key) {
    for (const auto& [name, value] : fields)
        if (name == key)
            return !value.isNull() && !value.toString().isEmpty();
    return false;
}

QVariant value_of(const db::FieldMap& fields, const QString& key) {
    for (const auto& [name, value] : fields)
        if (name == key)
            return value;
    return {};
}

// Replaces the value of `key` (every occurrence) or appends it, so a stamp the caller also
// supplied never appears twice in the column list.
void put(db::FieldMap& fields, const QString& key, const QVariant& value) {
    bool found = false;
    for (qsizetype i = 0; i < fields.size();) {
        if (fields.at(i).first != key) {
            ++i;
        } else if (!found) {
            fields[i].second = value;
            found = true;
            ++i;
        } else {
            fields.removeAt(i);
        }
    }
    if (!found)
        fields.append({key, value});
}

// The duplicate check compares identity numbers as stored, so a number that parses is
// stored in the one spelling the lookup uses.
void canonicalise_id_card(db::FieldMap& fields) {
    for (auto& [name, value] : fields)
        if (name == u"id_card"_s && value.typeId() == QMetaType::QString)
            value = canonical_id_card(value.toString());
}

// A LIKE pattern matching `text` anywhere, with the user's "%", "_" and "\" taken literally
// (used with ESCAPE '\').
QString contains_pattern(const QString& text) {
    QString escaped;
    escaped.reserve(text.size() + 2);
    for (const QChar c : text) {
        if (c == u'\\' || c == u'%' || c == u'_')
            escaped.append(u'\\');
        escaped.append(c);
    }
    return u'%' + escaped + u'%';
}

const QString LIKE = u" LIKE ? ESCAPE '\\'"_s;

// Recomputes the visit count and moves the last visit forward to `visit_date` (today when
// empty); a back-dated visit leaves a later last visit in place. An id without a patient
// changes nothing.
void touch_patient(qint64 patient_id, const QString& visit_date, const QString& op) {
    const QString date = visit_date.isEmpty() ? db::today() : visit_date;
    db::execute(u"UPDATE patients SET "
                "last_visit = CASE WHEN last_visit IS NULL OR last_visit < ?1 THEN ?1 "
                "ELSE last_visit END, "
                "visit_count = (SELECT COUNT(*) FROM visits WHERE patient_id = ?2), "
                "updated_at = ?3, updated_by = ?4 WHERE id = ?2"_s,
                {date, patient_id, db::now(), op});
}

} // namespace

QString next_archive_no() {
    const QString prefix = u"P"_s + db::today().remove(u'-');
    // Sequences are compared as numbers: in text order "…999" would outrank "…1000".
    const QVariant greatest =
        db::scalar(u"SELECT MAX(CAST(substr(archive_no, ?) AS INTEGER)) FROM patients "
                   "WHERE archive_no GLOB ? AND substr(archive_no, ?) NOT GLOB '*[^0-9]*'"_s,
                   {prefix.size() + 1, prefix + u"[0-9]*"_s, prefix.size() + 1});
    const qint64 seq = greatest.isNull() ? 1 : greatest.toLongLong() + 1;
    return u"%1%2"_s.arg(prefix, u"%1"_s.arg(seq, 3, 10, QChar(u'0')));
}

qint64 create_patient(const db::FieldMap& fields, const QString& op) {
    check_patient_fields(fields, CREATE_ALSO);
    db::FieldMap row = fields;
    if (!given(row, u"archive_no"_s))
        put(row, u"archive_no"_s, next_archive_no());
    const QString day = db::today();
    if (!given(row, u"first_visit"_s))
        put(row, u"first_visit"_s, day);
    if (!given(row, u"last_visit"_s))
        put(row, u"last_visit"_s, day);
    // A new archive counts as one visit although no visit row exists yet.
    if (!given(row, u"visit_count"_s))
        put(row, u"visit_count"_s, 1);
    canonicalise_id_card(row);
    const QString stamp = db::now();
    put(row, u"created_at"_s, stamp);
    put(row, u"updated_at"_s, stamp);
    put(row, u"created_by"_s, op);
    put(row, u"updated_by"_s, op);
    return db::insert(PATIENTS, row);
}

void update_patient(qint64 patient_id, const db::FieldMap& fields, const QString& op) {
    check_patient_fields(fields, UPDATE_ALSO);
    db::FieldMap row = fields;
    canonicalise_id_card(row);
    put(row, u"updated_at"_s, db::now());
    put(row, u"updated_by"_s, op);
    db::update(PATIENTS, patient_id, row);
}

std::optional<db::Row> get_patient(qint64 patient_id) {
    return db::query_one(u"SELECT * FROM patients WHERE id = ?"_s, {patient_id});
}

std::optional<db::Row> first_patient() {
    return db::query_one(u"SELECT * FROM patients ORDER BY id LIMIT 1"_s);
}

std::optional<db::Row> find_patient_by_idcard(const QString& id_card) {
    const auto info = parse_id_card(id_card);
    if (!info)
        return db::query_one(u"SELECT * FROM patients WHERE id_card = ? ORDER BY id LIMIT 1"_s,
                             {id_card});
    // Besides the canonical spelling, read the few stored numbers that are not in it (kept
    // from before numbers were canonicalised) and compare their canonical forms.
    const db::Rows candidates = db::query(
        u"SELECT * FROM patients WHERE id_card = ? OR (id_card IS NOT NULL AND id_card <> '' "
        "AND (length(id_card) <> 18 OR substr(id_card, 1, 17) GLOB '*[^0-9]*' "
        "OR substr(id_card, 18) GLOB '[^0-9X]')) ORDER BY id"_s,
        {info->number});
    for (const db::Row& row : candidates)
        if (canonical_id_card(row.text(u"id_card"_s)) == info->number)
            return row;
    return std::nullopt;
}

namespace {

bool keyword_only(const PatientSearch& f) {
    return !f.keyword.trimmed().isEmpty() && f.archive_no.trimmed().isEmpty() &&
           f.phone.trimmed().isEmpty() && f.name.trimmed().isEmpty() && f.visit_date.isEmpty() &&
           f.project.trimmed().isEmpty() && f.source_channel.isEmpty() &&
           f.customer_type.isEmpty() && f.budget_level.isEmpty() && f.skin_issue.isEmpty();
}

// The rows of `ids`, in the order of `ids`.
db::Rows patients_in_order(const QList<qint64>& ids) {
    constexpr qsizetype CHUNK = 500; // well below SQLite's limit on bound parameters
    QHash<qint64, db::Row> found;
    found.reserve(ids.size());
    for (qsizetype start = 0; start < ids.size(); start += CHUNK) {
        const QList<qint64> chunk = ids.mid(start, CHUNK);
        db::Args args;
        args.reserve(chunk.size());
        for (const qint64 id : chunk)
            args.append(id);
        for (db::Row& row : db::query(
                 u"SELECT * FROM patients WHERE id IN (%1)"_s.arg(db::placeholders(chunk.size())),
                 args))
            found.insert(row.integer(u"id"_s), std::move(row));
    }
    db::Rows rows;
    rows.reserve(ids.size());
    for (const qint64 id : ids)
        if (const auto it = found.constFind(id); it != found.constEnd())
            rows.append(*it);
    return rows;
}

} // namespace

namespace {

struct SearchSql {
    QString where; // " WHERE …" or empty
    db::Args args;
};

SearchSql search_sql(const PatientSearch& filter) {
    QStringList where;
    db::Args args;
    const auto add_like = [&](const QString& column, const QString& text) {
        where.append(column + LIKE);
        args.append(contains_pattern(text));
    };
    const auto add_equal = [&](const QString& column, const QString& text) {
        where.append(column + u" = ?"_s);
        args.append(text);
    };

    const QString keyword = filter.keyword.trimmed();
    // The keyword means what the keyword index says (pinyin included), also beside other
    // filters and in exports; SQL only when the index cannot answer.
    const auto keyword_ids = keyword.isEmpty() ? std::nullopt : keyword_matches(keyword, {}, 0);
    if (keyword_ids) {
        QStringList ids;
        ids.reserve(keyword_ids->size());
        for (const qint64 id : *keyword_ids)
            ids.append(QString::number(id));
        where.append(u"p.id IN (SELECT value FROM json_each(?))"_s);
        args.append(u'[' + ids.join(u',') + u']');
    } else if (!keyword.isEmpty()) {
        QStringList any;
        for (const QString& column :
             {u"p.name"_s, u"p.phone"_s, u"p.archive_no"_s, u"p.id_card"_s, u"p.project_needs"_s}) {
            any.append(column + LIKE);
            args.append(contains_pattern(keyword));
        }
        where.append(u'(' + any.join(u" OR "_s) + u')');
    }
    if (const QString v = filter.archive_no.trimmed(); !v.isEmpty())
        add_like(u"p.archive_no"_s, v);
    if (const QString v = filter.phone.trimmed(); !v.isEmpty())
        add_like(u"p.phone"_s, v);
    if (const QString v = filter.name.trimmed(); !v.isEmpty())
        add_like(u"p.name"_s, v);
    if (!filter.source_channel.isEmpty())
        add_equal(u"p.source_channel"_s, filter.source_channel);
    if (!filter.customer_type.isEmpty())
        add_equal(u"p.customer_type"_s, filter.customer_type);
    if (!filter.budget_level.isEmpty())
        add_equal(u"p.budget_level"_s, filter.budget_level);
    if (!filter.skin_issue.isEmpty())
        add_equal(u"p.skin_issue"_s, filter.skin_issue);
    if (const QString v = filter.project.trimmed(); !v.isEmpty()) {
        where.append(u"(p.project_needs"_s + LIKE +
                     u" OR EXISTS (SELECT 1 FROM treatments t WHERE t.patient_id = p.id "
                     "AND t.project_name"_s +
                     LIKE + u"))"_s);
        args << contains_pattern(v) << contains_pattern(v);
    }
    if (!filter.visit_date.isEmpty()) {
        where.append(
            u"EXISTS (SELECT 1 FROM visits v WHERE v.patient_id = p.id AND v.visit_date = ?)"_s);
        args.append(filter.visit_date);
    }
    return {where.isEmpty() ? QString() : u" WHERE "_s + where.join(u" AND "_s), args};
}

// A text filter longer than any name, number or project the archive holds is a typing or
// pasting mistake, and SQLite refuses a pattern of tens of thousands of characters with a
// text no user understands.
void check_search_lengths(const PatientSearch& filter) {
    for (const QString* text :
         {&filter.keyword, &filter.archive_no, &filter.phone, &filter.name, &filter.project}) {
        if (text->trimmed().toStdU32String().size() > std::size_t(SEARCH_TEXT_MAX))
            throw Refusal(
                u"查询条件过长：每项最多 %1 个字符，请缩短后再查询。"_s.arg(SEARCH_TEXT_MAX));
    }
}

// The list order; idx_patients_list_order serves it. SQLite reads a negative LIMIT as none.
const QString ORDER_AND_PAGE =
    u" ORDER BY p.last_visit IS NULL, p.last_visit DESC, p.id DESC LIMIT ? OFFSET ?"_s;

} // namespace

db::Rows search_patients(const PatientSearch& filter, std::optional<int> limit, int offset) {
    check_search_lengths(filter);
    if (keyword_only(filter))
        if (const auto ids = keyword_matches(filter.keyword.trimmed(), limit, offset))
            return patients_in_order(*ids);
    SearchSql q = search_sql(filter);
    q.args << (limit ? *limit : -1) << offset;
    return db::query(u"SELECT p.* FROM patients p"_s + q.where + ORDER_AND_PAGE, q.args);
}

std::pair<QString, db::Args> patient_column_read(const PatientSearch& filter,
                                                 const QStringList& columns,
                                                 std::optional<int> limit) {
    check_search_lengths(filter);
    QStringList selected;
    for (const QString& column : columns) {
        if (!db::has_column(PATIENTS, column))
            throw db::Error(u"患者档案没有字段 %1"_s.arg(column));
        selected.append(u"p.\"%1\""_s.arg(column));
    }
    SearchSql q = search_sql(filter);
    q.args << (limit ? *limit : -1) << 0;
    return {u"SELECT "_s + selected.join(u", "_s) + u" FROM patients p"_s + q.where +
                ORDER_AND_PAGE,
            q.args};
}

db::Table search_patient_columns(const PatientSearch& filter, const QStringList& columns,
                                 std::optional<int> limit) {
    const auto [sql, args] = patient_column_read(filter, columns, limit);
    return db::query_table(sql, args);
}

qint64 create_visit(const db::FieldMap& fields, const QString& op) {
    db::FieldMap row = fields;
    put(row, u"created_at"_s, db::now());
    put(row, u"created_by"_s, op);
    const qint64 id = db::insert(VISITS, row);
    touch_patient(value_of(row, u"patient_id"_s).toLongLong(),
                  value_of(row, u"visit_date"_s).toString(), op);
    return id;
}

db::Rows list_visits(qint64 patient_id) {
    return db::query(
        u"SELECT * FROM visits WHERE patient_id = ? ORDER BY visit_date DESC, id DESC"_s,
        {patient_id});
}

// ---- actions ----

namespace {

const QString ARCHIVE_MODULE = u"患者档案"_s;

db::Row existing_patient(qint64 patient_id) {
    std::optional<db::Row> patient = get_patient(patient_id);
    if (!patient)
        throw Refusal(u"患者不存在或已被删除"_s);
    return *patient;
}

} // namespace

qint64 register_patient(const db::FieldMap& fields, PatientEntry entry) {
    Action action(config::Permission::PATIENT_CREATE);
    const qint64 id = create_patient(fields, action.actor().text(u"real_name"_s));
    const bool card = entry == PatientEntry::IdCard;
    action.commit({.action = card ? u"读卡建档"_s : u"新建档案"_s,
                   .module = ARCHIVE_MODULE,
                   .target = value_of(fields, u"name"_s).toString(),
                   .detail = card ? u"身份证解析快速建档"_s : u"新建患者档案"_s});
    return id;
}

void edit_patient(qint64 patient_id, const db::FieldMap& fields) {
    Action action(config::Permission::PATIENT_EDIT);
    update_patient(patient_id, fields, action.actor().text(u"real_name"_s));
    action.commit({.action = u"编辑档案"_s,
                   .module = ARCHIVE_MODULE,
                   .target = value_of(fields, u"name"_s).toString(),
                   .detail = u"修改患者资料"_s});
}

void remove_patient(qint64 patient_id) {
    // The deletion checks the right again, archives the record and writes "删除档案" itself,
    // in one transaction.
    require(config::Permission::PATIENT_DELETE);
    delete_patient(patient_id);
}

qint64 register_visit(const db::FieldMap& fields) {
    Action action(config::Permission::PATIENT_EDIT);
    const db::Row patient = existing_patient(value_of(fields, u"patient_id"_s).toLongLong());
    const qint64 id = create_visit(fields, action.actor().text(u"real_name"_s));
    action.commit({.action = u"新增就诊"_s,
                   .module = ARCHIVE_MODULE,
                   .target = patient.text(u"name"_s),
                   .detail = value_of(fields, u"visit_date"_s).toString()});
    return id;
}

} // namespace dao
