/*
 * Stores signed consent forms and the templates they are made from, and proves later whether a
 * signed form still holds what was signed. sign_consent stores the picture, hashes text and
 * picture, seals those hashes with the form's key fields and inserts the row; consent_seal_state
 * repeats the same computation on a stored row. A form points to its template by name, not by id,
 * which is why usage counts go by name and a rename has to rewrite and reseal the forms. The data
 * functions come first and check no right. The actions at the end wrap them with the permission
 * check and, except for reordering, an audit record.
 */
#include "dao/consents.h"

#include "consent_defaults.h"
#include "dao/patients.h"
#include "dao/refusal.h"
#include "dao/rights.h"
#include "format.h"
#include "media_store.h"
#include "settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace dao {

using namespace Qt::Literals::StringLiterals;

namespace {

// Shared by the template readers so that their rows carry the same columns. append_seal needs
// version from it, and update_consent_template needs content, remark and is_active to keep fields
// that were not given.
const QString TEMPLATE_COLUMNS =
    u"id, name, content, remark, sort_order, is_active, created_at, updated_at, version"_s;

// Takes the rows by value and adds the count in place, with one COUNT query for each template.
db::Rows with_usage(db::Rows rows) {
    for (db::Row& row : rows)
        row.set(u"usage"_s, consent_template_usage(row.text(u"name"_s)));
    return rows;
}

// Lists stopped templates too, because sort_order numbers active and stopped ones in one sequence.
// The id breaks ties between equal sort_order values, as in the list queries.
QList<qint64> template_ids_in_order() {
    QList<qint64> ids;
    for (const db::Row& row :
         db::query(u"SELECT id FROM consent_templates ORDER BY sort_order, id"_s))
        ids.append(row.integer(u"id"_s));
    return ids;
}

// Gives the templates sort_order 1..n in the order of `ids`. Runs inside the caller's
// transaction.
void renumber(const QList<qint64>& ids) {
    // The index starts at 0 and sort_order at 1, so ids 7, 3, 9 get 1, 2, 3. Each row is its own
    // UPDATE; without the caller's transaction an interruption could leave two templates with the
    // same number.
    for (qsizetype i = 0; i < ids.size(); ++i)
        db::execute(u"UPDATE consent_templates SET sort_order = ? WHERE id = ?"_s,
                    {static_cast<qint64>(i + 1), ids.at(i)});
}

// Stopped templates count as well, so a name stays taken until its template is deleted or renamed.
bool name_taken(const QString& name) {
    return db::query_one(u"SELECT id FROM consent_templates WHERE name = ?"_s, {name}).has_value();
}

QString value_of(const db::Row& patient, const QString& column) {
    return db::value_text(patient.value(column));
}

// Ages are whole years; a stored 0 means "not known" and prints nothing.
QString age_of(const db::Row& patient) {
    const QVariant age = patient.value(u"age"_s);
    if (age.isNull() || !age.isValid())
        return {};
    // An age that does not read as a number is printed as it is stored rather than dropped.
    bool ok = false;
    const double years = age.toDouble(&ok);
    if (!ok)
        return age.toString();
    if (years == 0.0)
        return {};
    // The cast to an integer and back is equal only for whole numbers: 30.0 prints as "30", while
    // 30.5 falls through to the general text form.
    if (years == static_cast<double>(static_cast<qint64>(years)))
        return QString::number(static_cast<qint64>(years));
    return db::value_text(age);
}

} // namespace

// ---- records ----

qint64 create_consent(const db::FieldMap& data, const QString& op) {
    // Stamps supplied by the caller are dropped before the function's own are appended. This keeps
    // each column from appearing twice in the insert and makes the creation time and creator
    // independent of the form data.
    db::FieldMap fields;
    for (const auto& field : data) {
        if (field.first != u"created_at"_s && field.first != u"created_by"_s)
            fields.append(field);
    }
    fields.append({u"created_at"_s, db::now()});
    fields.append({u"created_by"_s, op});
    return db::insert(u"consents"_s, fields);
}

db::Rows list_consents(std::optional<qint64> patient_id) {
    QString sql = u"SELECT c.*, p.name AS patient_name, p.archive_no AS archive_no "
                  u"FROM consents c JOIN patients p ON p.id = c.patient_id"_s;
    db::Args args;
    // The condition and its argument are added together, so the number of placeholders matches the
    // number of arguments in both cases.
    if (patient_id) {
        sql += u" WHERE c.patient_id = ?"_s;
        args.append(*patient_id);
    }
    sql += u" ORDER BY c.signed_date DESC, c.id DESC"_s;
    return db::query(sql, args);
}

std::optional<db::Row> get_consent(qint64 consent_id) {
    // All columns are read because consent_seal_state needs the text, the picture bytes, the
    // hashes and the seal from the same row.
    return db::query_one(u"SELECT * FROM consents WHERE id = ?"_s, {consent_id});
}

void delete_consent(qint64 consent_id) {
    db::execute(u"DELETE FROM consents WHERE id = ?"_s, {consent_id});
}

// ---- seals ----

QString sha256_hex(const QByteArray& bytes) {
    // toHex gives lowercase digits, and the seal checks compare these texts exactly, so stored
    // hashes must stay lowercase.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString consent_seal(const SealFields& fields) {
    QByteArray encoded;
    // The length prefix keeps field borders distinct: "ab","c" encodes as "2:ab\n1:c\n" and
    // "a","bc" as "1:a\n2:bc\n", which would be the same text if simply joined. The length counts
    // UTF-8 bytes, so "未" is written as "3:未\n". Any change to this format or to the order of the
    // calls below makes seals already stored fail to recompute.
    const auto put = [&encoded](const QString& text) {
        const QByteArray bytes = text.toUtf8();
        encoded += QByteArray::number(bytes.size()) + ':' + bytes + '\n';
    };
    put(fields.content_hash);
    put(fields.signature_hash);
    put(fields.template_name);
    put(QString::number(fields.template_version));
    put(fields.signed_date);
    put(fields.op);
    return sha256_hex(encoded);
}

QString short_seal(const db::Row& consent) {
    return consent.text(u"seal"_s).left(12);
}

QString consent_signature_path(const db::Row& consent) {
    const QString stored = consent.text(u"signature_path"_s).trimmed();
    if (stored.isEmpty())
        return {};
    // Backslashes become slashes first, so that a path stored with Windows separators splits into
    // folders on every platform.
    const QString relative = QString(stored).replace(u'\\', u'/');
    const QDir folder(config::SIGN_DIR());
    // cleanPath collapses ".." parts, so the folder test below sees where the path really ends.
    // absoluteFilePath returns an absolute input unchanged, which is why absolute stored paths are
    // refused separately, even those that lie inside the folder.
    const QString path = QDir::cleanPath(folder.absoluteFilePath(relative));
    // Links resolved: a link inside the folder may point anywhere.
    if (QDir::isAbsolutePath(relative) || !config::inside_folder(folder.absolutePath(), path))
        return {};
    return path;
}

namespace {

// Takes the hashes as stored and does not recompute them from the text or picture. A matching seal
// therefore vouches for the hashes alone; consent_seal_state compares the hashes with the contents
// in separate steps.
SealFields seal_fields_of(const db::Row& consent) {
    return {.content_hash = consent.text(u"content_hash"_s),
            .signature_hash = consent.text(u"signature_hash"_s),
            .template_name = consent.text(u"template_name"_s),
            .template_version = consent.integer(u"template_version"_s),
            .signed_date = consent.text(u"signed_date"_s),
            .op = consent.text(u"operator"_s)};
}

// Checks both copies of the picture, first the bytes in the row and then the file. A form without
// a picture passes on the hash of zero bytes, and with no stored path there is no file to read.
bool signature_matches(const db::Row& consent) {
    const QString expected = consent.text(u"signature_hash"_s);
    if (sha256_hex(consent.value(u"signature_png"_s).toByteArray()) != expected)
        return false;
    if (consent.text(u"signature_path"_s).trimmed().isEmpty())
        return true;
    // A path that leads outside the folder comes back empty, so the open fails and the form counts
    // as changed, just as with a missing file.
    QFile file(consent_signature_path(consent));
    return file.open(QIODevice::ReadOnly) && sha256_hex(file.readAll()) == expected;
}

} // namespace

SealState consent_seal_state(const db::Row& consent) {
    if (consent.text(u"seal"_s).isEmpty())
        return SealState::Unsealed;
    // The checks form a chain: text against its hash, picture against its hash, then both hashes
    // with name, version, date and operator against the seal. A text edited together with its
    // content_hash still fails at the last step. The order puts the file read after the text
    // check, so a changed text is reported without touching the disk.
    const bool intact =
        sha256_hex(consent.text(u"content"_s).toUtf8()) == consent.text(u"content_hash"_s) &&
        signature_matches(consent) &&
        consent_seal(seal_fields_of(consent)) == consent.text(u"seal"_s);
    return intact ? SealState::Intact : SealState::Changed;
}

QString seal_state_text(SealState state) {
    // Unsealed leaves the switch and shares the final return, so the function also returns a text
    // for a value without a case of its own.
    switch (state) {
    case SealState::Intact:
        return u"✓ 内容完整"_s;
    case SealState::Changed:
        return u"⚠ 内容已变更"_s;
    case SealState::Unsealed:
        break;
    }
    return u"未封存"_s;
}

// ---- templates ----

db::Rows list_consent_templates(bool include_inactive) {
    // The inserted fragment is one of two fixed texts and holds no input, so building the SQL with
    // arg is sound here.
    const QString where = include_inactive ? QString() : u" WHERE is_active = 1"_s;
    return with_usage(db::query(u"SELECT %1 FROM consent_templates%2 ORDER BY sort_order, id"_s.arg(
        TEMPLATE_COLUMNS, where)));
}

// Unlike the list, this row has no usage column.
std::optional<db::Row> get_consent_template(qint64 template_id) {
    return db::query_one(u"SELECT %1 FROM consent_templates WHERE id = ?"_s.arg(TEMPLATE_COLUMNS),
                         {template_id});
}

std::optional<db::Row> get_consent_template_by_name(const QString& name) {
    return db::query_one(u"SELECT %1 FROM consent_templates WHERE name = ?"_s.arg(TEMPLATE_COLUMNS),
                         {name});
}

// Forms hold no template id, so this counts by name. It keeps counting forms whose template was
// deleted, and a new template given that name takes them over.
qint64 consent_template_usage(const QString& name) {
    return db::scalar(u"SELECT COUNT(*) FROM consents WHERE template_name = ?"_s, {name})
        .toLongLong();
}

QStringList list_consent_template_names(bool include_inactive) {
    const QString where = include_inactive ? QString() : u" WHERE is_active = 1"_s;
    QStringList names;
    for (const db::Row& row :
         db::query(u"SELECT name FROM consent_templates%1 ORDER BY sort_order, id"_s.arg(where)))
        names.append(row.text(u"name"_s));
    return names;
}

qint64 add_consent_template(const QString& name, const QString& content, const QString& remark) {
    const QString clean = name.trimmed();
    if (clean.isEmpty())
        throw Refusal(u"模板名称不能为空"_s);
    if (name_taken(clean))
        throw Refusal(u"模板「%1」已存在"_s.arg(clean));
    // COALESCE covers the empty table, where MAX gives null: the first template gets 0 + 1 = 1,
    // and after a highest value of 4 the next gets 5.
    const qint64 order =
        db::scalar(u"SELECT COALESCE(MAX(sort_order), 0) + 1 FROM consent_templates"_s)
            .toLongLong();
    // One stamp serves both columns, so a template that was not edited has equal creation and
    // update times.
    const QString stamp = db::now();
    return db::insert(u"consent_templates"_s, {{u"name"_s, clean},
                                               {u"content"_s, content},
                                               {u"remark"_s, remark},
                                               {u"sort_order"_s, order},
                                               {u"is_active"_s, 1},
                                               {u"created_at"_s, stamp},
                                               {u"updated_at"_s, stamp}});
}

namespace {

// Moves the records of `old_name` to `new_name`; a sealed record gets the seal of its new name
// over its stored hashes. Runs inside the caller's transaction.
void rename_in_register(const QString& old_name, const QString& new_name) {
    // The seals must be rewritten before the names, because this query finds the forms by their
    // old name. Unsealed forms are skipped here and just get the new name from the last statement.
    for (
        const db::Row& row : db::query(
            u"SELECT * FROM consents WHERE template_name = ? AND seal IS NOT NULL AND seal <> ''"_s,
            {old_name})) {
        SealFields fields = seal_fields_of(row);
        fields.template_name = new_name;
        db::execute(u"UPDATE consents SET seal = ? WHERE id = ?"_s,
                    {consent_seal(fields), row.integer(u"id"_s)});
    }
    db::execute(u"UPDATE consents SET template_name = ? WHERE template_name = ?"_s,
                {new_name, old_name});
}

} // namespace

QString update_consent_template(qint64 template_id, const ConsentTemplateChange& change) {
    const std::optional<db::Row> current = get_consent_template(template_id);
    if (!current)
        throw Refusal(u"模板不存在"_s);
    const QString old_name = current->text(u"name"_s);
    // Names are compared after trimming, so changing "A" to " A " is no rename: it neither
    // collides with the template's own name nor touches the register.
    const QString new_name = change.name ? change.name->trimmed() : old_name;
    if (new_name.isEmpty())
        throw Refusal(u"模板名称不能为空"_s);
    const bool renamed = new_name != old_name;
    if (renamed && name_taken(new_name))
        throw Refusal(u"模板「%1」已存在"_s.arg(new_name));

    // A field that was not given is written back with its stored value as a QVariant, so one fixed
    // UPDATE serves every combination of changes.
    const QVariant new_content =
        change.content ? QVariant(*change.content) : current->value(u"content"_s);
    const QVariant new_remark =
        change.remark ? QVariant(*change.remark) : current->value(u"remark"_s);
    const QVariant active = change.is_active ? QVariant(qint64(*change.is_active ? 1 : 0))
                                             : current->value(u"is_active"_s);

    // The register follows the rename in the same step: a crash in between would leave
    // signed forms grouped under a name no template has.
    db::Transaction tx;
    db::update(u"consent_templates"_s, template_id,
               {{u"name"_s, new_name},
                {u"content"_s, new_content},
                {u"remark"_s, new_remark},
                {u"is_active"_s, active},
                {u"updated_at"_s, db::now()}});
    // The database does the counting, so the step starts from the stored version. It runs on every
    // save, even when no field differs, and forms signed afterwards carry the new number in their
    // seal.
    db::execute(u"UPDATE consent_templates SET version = version + 1 WHERE id = ?"_s,
                {template_id});
    if (renamed)
        rename_in_register(old_name, new_name);
    tx.commit();
    return new_name;
}

bool delete_consent_template(qint64 template_id, bool force) {
    const std::optional<db::Row> current = get_consent_template(template_id);
    if (!current)
        return false;
    // With force, the forms stay in the register with their text, hashes and template_name; the
    // template row alone goes.
    const qint64 used = consent_template_usage(current->text(u"name"_s));
    if (used > 0 && !force)
        throw Refusal(u"该模板已被 %1 份同意书引用，建议改为「停用」"_s.arg(used));
    db::Transaction tx;
    db::execute(u"DELETE FROM consent_templates WHERE id = ?"_s, {template_id});
    // The ids are read again after the delete, so the gap closes: with 1, 2, 3, 4 and the second
    // removed, the rest become 1, 2, 3.
    renumber(template_ids_in_order());
    tx.commit();
    return true;
}

bool move_consent_template(qint64 template_id, int delta) {
    QList<qint64> ids = template_ids_in_order();
    const qsizetype from = ids.indexOf(template_id);
    if (from < 0)
        return false;
    // Positions count stopped templates too, so a step of 1 may pass one that an active-only list
    // does not show. A delta of 0 ends as "not moved" below.
    const qsizetype to = from + delta;
    if (to < 0 || to >= ids.size() || to == from)
        return false;
    // The two templates trade places and those between stay put: moving A by 2 in A, B, C, D gives
    // C, B, A, D. Renumbering the whole list also evens out any gaps or ties in sort_order.
    ids.swapItemsAt(from, to);
    db::Transaction tx;
    renumber(ids);
    tx.commit();
    return true;
}

int restore_consent_templates() {
    int added = 0;
    for (const auto& factory : consent_defaults::DEFAULT_CONSENT_TEMPLATES()) {
        // Skipping taken names also avoids the Refusal that add_consent_template would throw,
        // which would end the loop early. A stopped template keeps its name and is not
        // reactivated, while a factory template that was renamed comes back under its factory
        // name.
        if (name_taken(factory.name))
            continue;
        add_consent_template(factory.name, factory.content, factory.remark);
        ++added;
    }
    return added;
}

QString render_consent_content(const QString& content, const db::Row& patient,
                               const ConsentFill& fill) {
    // The date is the day of rendering, not a signing date from a record. The patient's values are
    // looked up by column name, so the row must carry those columns under these names.
    const QHash<QString, QString> values = {
        {u"{name}"_s, value_of(patient, u"name"_s)},
        {u"{gender}"_s, value_of(patient, u"gender"_s)},
        {u"{age}"_s, age_of(patient)},
        {u"{archive_no}"_s, value_of(patient, u"archive_no"_s)},
        {u"{phone}"_s, value_of(patient, u"phone"_s)},
        {u"{project}"_s, fill.project.isEmpty() ? u"（待填写）"_s : fill.project},
        {u"{date}"_s, db::today()},
        {u"{org}"_s, settings::org_name()},
        {u"{doctor}"_s, fill.op},
    };
    // The placeholders in their written order, so the first key written at a "{" wins.
    QList<std::pair<QString, QString>> ordered;
    // A placeholder needs an entry both in PLACEHOLDERS and in the table above. Listed there but
    // absent here, it is filled with empty text; present here alone, it is left in the output
    // unfilled.
    for (const auto& placeholder : consent_defaults::PLACEHOLDERS())
        ordered.append({placeholder.key, values.value(placeholder.key)});
    return format::fill_placeholders(content, ordered);
}

// ---- actions ----

namespace {

const QString CONSENT_MODULE = u"知情同意书"_s;
const QString TEMPLATE_MODULE = u"同意书模板"_s;

// Returns the first match, and empty text when the key is absent, so a missing column is sealed as
// an empty field.
QString value_text(const db::FieldMap& fields, const QString& key) {
    for (const auto& [name, value] : fields)
        if (name == key)
            return value.toString();
    return {};
}

QString template_name(qint64 template_id) {
    const std::optional<db::Row> tpl = get_consent_template(template_id);
    return tpl ? tpl->text(u"name"_s) : QString();
}

// The seal columns of a record about to be written (inside the signing transaction).
void append_seal(db::FieldMap& fields, const QByteArray& signature_png) {
    // The seal is computed from the fields as they stand now, so text, template name, date and
    // operator must already be in the map and must not change before the insert. The operator
    // comes from the form data, not from the signed-in account, which goes into created_by outside
    // the seal.
    const QString name = value_text(fields, u"template_name"_s);
    const std::optional<db::Row> tpl = get_consent_template_by_name(name);
    SealFields seal{.content_hash = sha256_hex(value_text(fields, u"content"_s).toUtf8()),
                    .signature_hash = sha256_hex(signature_png),
                    .template_name = name,
                    .template_version = tpl ? tpl->integer(u"version"_s) : 0,
                    .signed_date = value_text(fields, u"signed_date"_s),
                    .op = value_text(fields, u"operator"_s)};
    fields.append({u"content_hash"_s, seal.content_hash});
    fields.append({u"template_version"_s, seal.template_version});
    // QByteArray("") is empty but not null, so a form without a picture stores an empty value
    // instead of a null one. Its hash is that of zero bytes either way.
    fields.append({u"signature_png"_s, signature_png.isNull() ? QByteArray("") : signature_png});
    fields.append({u"signature_hash"_s, seal.signature_hash});
    fields.append({u"seal"_s, consent_seal(seal)});
}

} // namespace

qint64 sign_consent(const db::FieldMap& data, const QByteArray& signature_png) {
    require(config::Permission::CONSENT_MANAGE); // before the picture is written
    // A missing or non-numeric patient_id becomes 0 and goes through the same patient lookup as
    // any other id.
    const qint64 patient_id = value_text(data, u"patient_id"_s).toLongLong();
    const std::optional<db::Row> patient = get_patient(patient_id);
    if (!patient)
        throw Refusal(u"患者不存在或已被删除"_s);
    // Runs before the try block: if storing the picture throws, there is no returned path to clean
    // up.
    const QString signature = signature_png.isEmpty()
                                  ? QString()
                                  : media_store::store_signature(patient_id, signature_png);
    try {
        // The right is required again here. A refusal at this point, or any later failure up to
        // the commit, reaches the catch block, which removes the picture and passes the error on.
        Action action(config::Permission::CONSENT_MANAGE);
        db::FieldMap fields = data;
        fields.append(
            {u"signature_path"_s, signature.isEmpty() ? QVariant() : QVariant(signature)});
        append_seal(fields, signature_png);
        const qint64 id = create_consent(fields, action.actor().text(u"real_name"_s));
        action.commit({.action = u"签署同意书"_s,
                       .module = CONSENT_MODULE,
                       .target = patient->text(u"name"_s),
                       .detail = value_text(data, u"template_name"_s)});
        return id;
    } catch (...) {
        // A picture without its record would be an orphan in the signature folder.
        media_store::remove_signature(signature);
        throw;
    }
}

void remove_consent(qint64 consent_id) {
    Action action(config::Permission::CONSENT_MANAGE);
    // Form and patient are read before the delete, because the audit record names both. The
    // patient may be missing, in which case the target stays empty.
    const std::optional<db::Row> consent = get_consent(consent_id);
    if (!consent)
        throw Refusal(CONSENT_GONE);
    const std::optional<db::Row> patient = get_patient(consent->integer(u"patient_id"_s));
    delete_consent(consent_id);
    action.commit({.action = u"删除同意书"_s,
                   .module = CONSENT_MODULE,
                   .target = patient ? patient->text(u"name"_s) : QString(),
                   .detail = consent->text(u"template_name"_s)});
}

qint64 create_consent_template(const QString& name, const QString& content, const QString& remark,
                               const QString& copied_from) {
    Action action(config::Permission::CONSENT_MANAGE);
    const qint64 id = add_consent_template(name, content, remark);
    const bool copy = !copied_from.isEmpty();
    action.commit({.action = copy ? u"复制同意书模板"_s : u"新增同意书模板"_s,
                   .module = TEMPLATE_MODULE,
                   .target = copy ? u"%1 → %2"_s.arg(copied_from, name) : name});
    return id;
}

QString save_consent_template(qint64 template_id, const ConsentTemplateChange& change) {
    Action action(config::Permission::CONSENT_MANAGE);
    // Must be read before the update, or the audit record would show the new name on both sides of
    // the arrow. An unknown id gives an empty name here, but the update then refuses before
    // anything is recorded.
    const QString old_name = template_name(template_id);
    const QString new_name = update_consent_template(template_id, change);
    action.commit(
        {.action = u"修改同意书模板"_s,
         .module = TEMPLATE_MODULE,
         .target = new_name != old_name ? u"%1 → %2"_s.arg(old_name, new_name) : old_name});
    return new_name;
}

bool remove_consent_template(qint64 template_id) {
    Action action(config::Permission::CONSENT_MANAGE);
    // Read while the template still exists, for the audit record. When the delete reports false,
    // the function returns without committing the action.
    const QString name = template_name(template_id);
    if (!delete_consent_template(template_id))
        return false;
    action.commit({.action = u"删除同意书模板"_s, .module = TEMPLATE_MODULE, .target = name});
    return true;
}

bool reorder_consent_template(qint64 template_id, int delta) {
    // Uses the bare permission check because an Action commits together with an audit record and a
    // move has none; move_consent_template opens its own transaction.
    require(config::Permission::CONSENT_MANAGE);
    return move_consent_template(template_id, delta);
}

int restore_factory_consent_templates() {
    Action action(config::Permission::CONSENT_MANAGE);
    // The additions share one action, so they are audited as a single record. It is written even
    // when no template was missing, with a count of 0.
    const int added = restore_consent_templates();
    action.commit({.action = u"恢复出厂同意书模板"_s,
                   .module = TEMPLATE_MODULE,
                   .target = u"补回 %1 个"_s.arg(added)});
    return added;
}

} // namespace dao
