/*
 * Turns a Manifest into JSON and back. to_json builds the body object, hashes its compact text and
 * wraps both in an outer object; from_json unwraps them, hashes the parsed body again and fills
 * the fields only if the two hashes agree. body_json and from_json must therefore change together,
 * key by key. A key that is absent gives a default instead of an error, and compare_versions
 * stands apart as plain text arithmetic.
 */
#include "backup_manifest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace backup_manifest {

using namespace Qt::Literals::StringLiterals;

namespace {

QJsonArray strings(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

QStringList strings(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& v : value.toArray())
        list.append(v.toString());
    return list;
}

QJsonObject check_json(const Check& c) {
    return {{u"ok"_s, c.ok},
            {u"checked_at"_s, c.checked_at},
            {u"integrity"_s, c.integrity},
            {u"fk_errors"_s, c.fk_errors},
            {u"files_checked"_s, c.files_checked},
            {u"bytes_checked"_s, c.bytes_checked},
            {u"damaged"_s, strings(c.damaged)},
            {u"missing"_s, strings(c.missing)},
            {u"unnamed"_s, strings(c.unnamed)}};
}

// Absent keys read as false, empty or 0, so a manifest without a check block comes back with ok =
// false, not as passed.
Check check_from(const QJsonObject& o) {
    Check c;
    c.ok = o.value(u"ok"_s).toBool();
    c.checked_at = o.value(u"checked_at"_s).toString();
    c.integrity = o.value(u"integrity"_s).toString();
    c.fk_errors = o.value(u"fk_errors"_s).toInteger();
    c.files_checked = o.value(u"files_checked"_s).toInteger();
    c.bytes_checked = o.value(u"bytes_checked"_s).toInteger();
    c.damaged = strings(o.value(u"damaged"_s));
    c.missing = strings(o.value(u"missing"_s));
    c.unnamed = strings(o.value(u"unnamed"_s));
    return c;
}

// Everything put in here is covered by the digest; what stands outside this object is not.
QJsonObject body_json(const Manifest& m) {
    QJsonArray files;
    // Each file is a row without keys: path, size, mtime, sha256. from_json reads by position, so
    // the order is part of the format.
    for (const FileEntry& f : m.files)
        files.append(QJsonArray{f.path, f.size, f.mtime, f.sha256});
    QJsonObject counts;
    // A JSON object keeps its keys sorted and unique, so the counts come back in order of table
    // name, whatever order they were added in.
    for (const auto& [table, n] : m.table_counts)
        counts.insert(table, n);
    return {{u"format"_s, m.format},
            {u"program_version"_s, m.program_version},
            {u"created_at"_s, m.created_at},
            {u"name"_s, m.name},
            {u"db"_s,
             QJsonObject{{u"file"_s, DB_FILE}, {u"size"_s, m.db_size}, {u"sha256"_s, m.db_sha256}}},
            {u"table_counts"_s, counts},
            {u"audit_chain"_s, QJsonObject{{u"count"_s, m.audit_count}, {u"head"_s, m.audit_head}}},
            {u"ledger"_s, QJsonObject{{u"ok"_s, m.ledger_ok}, {u"summary"_s, m.ledger_check}}},
            {u"files"_s, files},
            {u"check"_s, check_json(m.check)}};
}

// Hashes the object written out again, not the bytes of the file. That works because Qt keeps
// object keys sorted and the compact form has no optional spacing, so the same content gives the
// same text when written and when read.
QByteArray digest(const QJsonObject& body) {
    return QCryptographicHash::hash(QJsonDocument(body).toJson(QJsonDocument::Compact),
                                    QCryptographicHash::Sha256)
        .toHex();
}

} // namespace

// Built from the findings alone, without looking at ok. Any integrity text other than exactly "ok"
// gives a line, and so does the empty one of a check that has not run. Two foreign key errors and
// one damaged file give two lines, as the key errors share one.
QStringList Check::problems() const {
    QStringList lines;
    if (integrity != u"ok"_s)
        lines.append(u"数据库副本检查未通过（integrity_check = %1）"_s.arg(integrity));
    if (fk_errors > 0)
        lines.append(u"数据库副本有 %1 处外键不一致"_s.arg(fk_errors));
    for (const QString& path : damaged)
        lines.append(u"文件内容与记录的校验值不符：%1"_s.arg(path));
    for (const QString& path : missing)
        lines.append(u"记录所指的文件不存在：%1"_s.arg(path));
    for (const QString& path : unnamed)
        lines.append(u"文件没有对应的记录：%1"_s.arg(path));
    return lines;
}

// Counts the listed files only; the database copy has its own db_size and is not included.
qint64 Manifest::file_bytes() const {
    qint64 sum = 0;
    for (const FileEntry& f : files)
        sum += f.size;
    return sum;
}

QByteArray to_json(const Manifest& manifest) {
    const QJsonObject body = body_json(manifest);
    return QJsonDocument(
               QJsonObject{{u"manifest"_s, body}, {u"sha256"_s, QString::fromLatin1(digest(body))}})
        .toJson(QJsonDocument::Compact);
}

std::optional<Manifest> from_json(const QByteArray& json, QString* why) {
    // Lets the caller pass a null why when the reason is of no interest.
    const auto fail = [why](const QString& text) {
        if (why)
            *why = text;
        return std::nullopt;
    };
    // Text that is not JSON parses to an empty object, so it ends in the "not a manifest" refusal
    // below and needs no parse error of its own.
    const QJsonObject top = QJsonDocument::fromJson(json).object();
    const QJsonObject body = top.value(u"manifest"_s).toObject();
    if (body.isEmpty())
        return fail(u"该文件不是本系统的完整备份清单。"_s);
    // Compared before any field is used. A missing sha256 reads as empty and cannot equal the 64
    // hex digits, so it is refused as well.
    if (top.value(u"sha256"_s).toString().toLatin1() != digest(body))
        return fail(u"备份清单在写入后被改动过，不能使用。"_s);
    Manifest m;
    // Handed on as found; it is not compared with FORMAT here.
    m.format = body.value(u"format"_s).toInt();
    m.program_version = body.value(u"program_version"_s).toString();
    m.created_at = body.value(u"created_at"_s).toString();
    m.name = body.value(u"name"_s).toString();
    const QJsonObject db = body.value(u"db"_s).toObject();
    m.db_size = db.value(u"size"_s).toInteger();
    m.db_sha256 = db.value(u"sha256"_s).toString();
    const QJsonObject counts = body.value(u"table_counts"_s).toObject();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        m.table_counts.append({it.key(), it.value().toInteger()});
    const QJsonObject chain = body.value(u"audit_chain"_s).toObject();
    // A missing count becomes −1, which stays distinct from a recorded count of 0.
    m.audit_count = chain.value(u"count"_s).toInteger(-1);
    m.audit_head = chain.value(u"head"_s).toString();
    const QJsonObject ledger = body.value(u"ledger"_s).toObject();
    // A manifest without a ledger entry counts as reconciled, the same default as in the struct.
    m.ledger_ok = ledger.value(u"ok"_s).toBool(true);
    m.ledger_check = ledger.value(u"summary"_s).toString();
    for (const QJsonValue& v : body.value(u"files"_s).toArray()) {
        const QJsonArray f = v.toArray();
        // at() past the end of a short row gives an undefined value, which converts to empty text
        // or 0.
        m.files.append(
            {f.at(0).toString(), f.at(1).toInteger(), f.at(2).toInteger(), f.at(3).toString()});
    }
    m.check = check_from(body.value(u"check"_s).toObject());
    return m;
}

// On success why is left untouched, so the returned optional is what decides, not the text.
std::optional<Manifest> read(const QString& path, QString* why) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (why)
            *why = u"无法读取备份清单：%1"_s.arg(file.errorString());
        return std::nullopt;
    }
    return from_json(file.readAll(), why);
}

// Returns −1, 0 or 1. "1.2.0" against "1.10.0" differs at the second part, 2 < 10, and gives −1.
int compare_versions(const QString& a, const QString& b) {
    const QStringList pa = a.split(u'.');
    const QStringList pb = b.split(u'.');
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        // The shorter version is filled up with zeros, so "1.2" equals "1.2.0". A part that is not
        // a plain number also counts as 0.
        const int x = i < pa.size() ? pa.at(i).toInt() : 0;
        const int y = i < pb.size() ? pb.at(i).toInt() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace backup_manifest
