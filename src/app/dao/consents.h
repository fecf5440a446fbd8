// Informed consent: the register of signed forms (`consents`) and the templates they are
// generated from (`consent_templates`), with the placeholder filler.
//
// A signed record is written once and never rewritten, except that its template_name follows
// a rename of its template. Template lists are ordered by sort_order, then id, and sort_order
// runs 1..n without gaps (deletes and moves renumber). Refusals throw dao::Refusal with the
// message the template editor shows; database failures throw db::Error. The data functions check
// no right and write no audit record; the actions at the end, which the windows call, need
// consent.manage and write their record (if the action has one) in the same transaction.
#pragma once

#include "db.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace dao {

// ---- records ----

// Inserts a record with exactly the given `consents` columns plus created_at = now and
// created_by = `op`. Returns the new id.
qint64 create_consent(const db::FieldMap& data, const QString& op = {});

// Records of existing patients with the added columns `patient_name` and `archive_no`; only
// the given patient's when one is given. Newest signing date first, then newest id.
db::Rows list_consents(std::optional<qint64> patient_id = std::nullopt);

// The record without patient columns, or nothing.
std::optional<db::Row> get_consent(qint64 consent_id);

// Deletes the record only; its signature image stays on disk.
void delete_consent(qint64 consent_id);

// ---- seals ----

// A record signed by sign_consent is sealed: it keeps content_hash (hex SHA-256 of its text
// in UTF-8), template_version, signature_png (the picture's bytes, empty when it has none),
// signature_hash (hex SHA-256 of those bytes) and seal (consent_seal of its fields). Records
// from before the seal have none.

// Hex SHA-256 of the bytes.
QString sha256_hex(const QByteArray& bytes);

// The fields of a seal, in the order they are encoded.
struct SealFields {
    QString content_hash;
    QString signature_hash;
    QString template_name;
    qint64 template_version = 0;
    QString signed_date;
    QString op;
};
// Hex SHA-256 over the fields in the order above, each written as its UTF-8 byte count in
// decimal, ":", its UTF-8 bytes and "\n" (template_version as decimal text).
QString consent_seal(const SealFields& fields);
// The first 12 hex characters of a record's seal, as the short seal shown and printed.
QString short_seal(const db::Row& consent);

// The signature picture of a record as an absolute path, or empty when it has none or the
// stored path leads outside the signature folder (both separators are accepted). The file
// need not exist.
QString consent_signature_path(const db::Row& consent);

enum class SealState { Intact, Changed, Unsealed };
// Changed when the text no longer hashes to content_hash, the signature file (missing counts)
// or the stored PNG no longer hashes to signature_hash, or the seal no longer recomputes.
SealState consent_seal_state(const db::Row& consent);
// "✓ 内容完整", "⚠ 内容已变更" or "未封存".
QString seal_state_text(SealState state);

// ---- templates ----

// The active templates (all with include_inactive), each with the added column `usage`.
db::Rows list_consent_templates(bool include_inactive = false);
std::optional<db::Row> get_consent_template(qint64 template_id);
// By exact name, active or not.
std::optional<db::Row> get_consent_template_by_name(const QString& name);
// The number of records whose template_name is exactly `name`.
qint64 consent_template_usage(const QString& name);
QStringList list_consent_template_names(bool include_inactive = false);

// Appends an active template; the name is trimmed. Refuses an empty name ("模板名称不能为空")
// and a name any template already has ("模板「%s」已存在"). Returns the new id.
qint64 add_consent_template(const QString& name, const QString& content = {},
                            const QString& remark = {});

// What an edit of a template changes; a field not given (nullopt) stays as it is.
struct ConsentTemplateChange {
    std::optional<QString> name{};
    std::optional<QString> content{};
    std::optional<QString> remark{};
    std::optional<bool> is_active{};
};

// Changes the given fields and counts the template's version up by one. A rename moves exactly the
// records of the old name to the new one, in the same transaction as the update, and reseals those
// that were sealed (their hashes stay, so a changed text or picture still shows). Refuses an
// unknown id ("模板不存在"), an empty name and a name another template has. Returns the name after
// the change.
QString update_consent_template(qint64 template_id, const ConsentTemplateChange& change);

// False for an unknown id. A template that records use is refused unless `force`
// ("该模板已被 %d 份同意书引用，建议改为「停用」"). The rest are renumbered 1..n.
bool delete_consent_template(qint64 template_id, bool force = false);

// Swaps the template with the one `delta` places away (stopped ones included) and
// renumbers; false, changing nothing, when that place is outside the list.
bool move_consent_template(qint64 template_id, int delta);

// Appends the factory templates whose exact name no template has; returns how many.
int restore_consent_templates();

// The values of a consent's placeholders that do not come from the patient row.
struct ConsentFill {
    QString project{}; // {project}; empty gives "（待填写）"
    QString op{};      // {doctor}: the operator who has the form signed
};

// The template text with the placeholders filled in one pass: text inserted for one
// placeholder is never scanned again, so a name that reads "{date}" stays "{date}". Other
// braces stay as written; a key the patient row lacks gives the empty text.
QString render_consent_content(const QString& content, const db::Row& patient,
                               const ConsentFill& fill = {});

// ---- actions of the signed-in account (each needs consent.manage) ----

// Refusal of an action on a record deleted meanwhile.
inline const QString CONSENT_GONE = QStringLiteral("该同意书已不存在，请刷新后重试。");

// A signed form: the signature picture (PNG bytes; none for a form saved without one) is
// written into the patient's signature folder first, then the record, sealed, with its
// signature_path and the version of the template it names (0 when no template has the name),
// created by the acting account, and the audit record "签署同意书" (module "知情同意书", target
// the patient, detail the template name) in one transaction; when those fail the picture is
// removed again. Returns the record's id.
qint64 sign_consent(const db::FieldMap& data, const QByteArray& signature_png = {});
// delete_consent with the record "删除同意书".
void remove_consent(qint64 consent_id);
// add_consent_template with the record "新增同意书模板" (target the name), or "复制同意书模板"
// (target "old → new") when `copied_from` names the template it copies.
qint64 create_consent_template(const QString& name, const QString& content, const QString& remark,
                               const QString& copied_from = {});
// update_consent_template with the record "修改同意书模板" (target the name, "old → new" when
// renamed); returns the stored name.
QString save_consent_template(qint64 template_id, const ConsentTemplateChange& change);
// delete_consent_template (not forced: a template signed forms use is refused) with the record
// "删除同意书模板"; false, with nothing written, when the template is gone.
bool remove_consent_template(qint64 template_id);
// move_consent_template (no record, as ever).
bool reorder_consent_template(qint64 template_id, int delta);
// restore_consent_templates with the record "恢复出厂同意书模板" ("补回 n 个").
int restore_factory_consent_templates();

} // namespace dao
