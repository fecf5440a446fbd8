/*
 * Takes a patient out of the database into a folder of its own, and brings it back or destroys it
 * for good. Deleting collects the patient's row and the rows that refer to it, moves their files,
 * writes everything to a JSON record and then deletes the patient row; restoring replays that
 * record. The database can roll back but the file system cannot, so file moves are logged in Moves
 * and undone by hand if anything fails before the commit. Archive folders are removed only after
 * the commit that makes them superfluous. FILE_KINDS and patient_tables drive both directions, so
 * a change to either also affects archives already on disk.
 */
#include "dao/deleted_patients.h"

#include "auth.h"
#include "config.h"
#include "dao/audit.h"
#include "dao/money.h"
#include "dao/patients.h"
#include "dao/refusal.h"
#include "dao/rights.h"
#include "format.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>
#include <functional>

namespace dao {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString MODULE = u"患者档案"_s;
const QString PATIENTS = u"patients"_s;
// Written into each record. read_record asks for at least 1, and a record without the field reads
// as 0 and is refused.
constexpr int RECORD_FORMAT = 1;

// Where a kind of stored file lives and which column names it.
struct FileKind {
    QString key; // the record's name for it, also the sub-folder of the archive
    QString table;
    QString column;
    // A function and not a string, so the folder is asked for at each use and the list, built
    // once, holds no path of its own.
    std::function<const QString&()> root;
};
// The keys are saved in records. Renaming one would leave older archives with files of an unknown
// kind, which check_restorable refuses.
const QList<FileKind>& FILE_KINDS() {
    static const QList<FileKind> kinds = {
        {u"media"_s, u"media"_s, u"file_path"_s, &config::MEDIA_DIR},
        {u"signatures"_s, u"consents"_s, u"signature_path"_s, &config::SIGN_DIR},
    };
    return kinds;
}

// The account's right read afresh (dao::require), refused with the action named.
void require_right(config::Permission permission, const QString& action) {
    // Only a Refusal is reworded; other exceptions, such as a database error, pass through
    // unchanged.
    try {
        require(permission);
    } catch (const Refusal&) {
        throw Refusal(u"当前账号无「%1」权限，无法%2。\n如需开通请联系系统管理员。"_s.arg(
            config::permission_key(permission), action));
    }
}

void require_admin(const QString& action) {
    if (!auth::session().is_admin())
        throw Refusal(u"仅系统管理员可以%1。"_s.arg(action));
}

// The tables whose rows belong to a patient (a foreign key to patients), with that column,
// in the schema's order: asked of the database, so a table added later is kept as well.
QList<std::pair<QString, QString>> patient_tables() {
    QList<std::pair<QString, QString>> tables;
    for (const db::Row& t : db::query(u"SELECT name FROM sqlite_master WHERE type = 'table' "
                                      "AND name NOT LIKE 'sqlite_%' ORDER BY rowid"_s)) {
        const QString table = t.text(u"name"_s);
        // Table names come from the schema itself, never from input.
        for (const db::Row& fk : db::query(u"PRAGMA foreign_key_list(\"%1\")"_s.arg(table)))
            if (fk.text(u"table"_s) == PATIENTS)
                tables.append({table, fk.text(u"from"_s)});
    }
    return tables;
}

// The key under which a BLOB is kept in the record, as base64.
const QString BLOB_KEY = u"blob_base64"_s;

// A stored value as JSON: the storage classes a row holds and null; a BLOB as an object with
// its bytes in base64, so that bytes which are no text come back unchanged.
QJsonValue json_of(const QVariant& value) {
    // Null is tested first, because a null that carries a type would otherwise be saved as 0 or as
    // empty text.
    if (value.isNull())
        return QJsonValue::Null;
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
        return QJsonValue(value.toLongLong());
    case QMetaType::Double:
        return QJsonValue(value.toDouble());
    case QMetaType::QByteArray:
        return QJsonObject{{BLOB_KEY, QString::fromLatin1(value.toByteArray().toBase64())}};
    default:
        return QJsonValue(value.toString());
    }
}

QJsonArray rows_json(const db::Rows& rows) {
    QJsonArray out;
    for (const db::Row& row : rows) {
        QJsonObject object;
        for (int i = 0; i < row.size(); ++i)
            object.insert(row.columns().at(i), json_of(row.values().at(i)));
        out.append(object);
    }
    return out;
}

// The file a stored path names inside `root`, or empty for a path that is absolute, leaves
// the folder ("..") or passes a link: such files are never moved.
QString file_inside(const QString& root, const QString& stored) {
    // Backslashes become slashes, so that a path stored on Windows is split into folders on any
    // platform.
    const QString relative = QString(stored).trimmed().replace(u'\\', u'/');
    if (relative.isEmpty() || QDir::isAbsolutePath(relative))
        return {};
    const QDir folder(root);
    const QString path = QDir::cleanPath(folder.absoluteFilePath(relative));
    // The closing slash keeps a sibling folder out: with root /data/media, "../media2/a.jpg"
    // cleans to /data/media2/a.jpg, which starts with /data/media but not with /data/media/.
    const QString base = QDir::cleanPath(folder.absolutePath()) + u'/';
    if (!path.startsWith(base))
        return {};
    // Climbs from the file towards the root and tests each step: /data/media/7/a.jpg, then
    // /data/media/7, and stops at /data/media, which is shorter than base. The root itself is not
    // tested, so it may be a link.
    for (QString part = path; part.size() > base.size(); part = QFileInfo(part).path())
        if (QFileInfo(part).isSymLink())
            return {};
    return path;
}

// A move that survives a cross-device folder: rename, else copy and remove.
bool move_file(const QString& from, const QString& to) {
    // An existing target is never overwritten; the move fails instead. Missing parent folders are
    // created.
    if (QFileInfo::exists(to) || !QDir().mkpath(QFileInfo(to).path()))
        return false;
    if (QFile::rename(from, to))
        return true;
    if (!QFile::copy(from, to))
        return false;
    // When the original cannot be removed, the copy is taken away again, so that a move reported
    // as failed does not leave the file in two places.
    if (!QFile::remove(from)) {
        QFile::remove(to);
        return false;
    }
    return true;
}

// Files moved so far; undo() moves them back, last first.
class Moves {
public:
    // Only moves that succeeded are remembered, so undo() never touches a file that was already at
    // the target.
    bool move(const QString& from, const QString& to) {
        if (!move_file(from, to))
            return false;
        m_done.append({from, to});
        return true;
    }
    void undo() {
        for (auto it = m_done.crbegin(); it != m_done.crend(); ++it)
            move_file(it->second, it->first);
        m_done.clear();
    }
    qint64 count() const { return m_done.size(); }

private:
    QList<std::pair<QString, QString>> m_done;
};

// A file of the record: which kind, its stored path, and whether it moved into the archive.
struct RecordFile {
    QString kind;
    QString stored;
    QString archived; // relative to the archive folder; empty when the file stayed
};

// Finds the files through the rows already gathered, so it needs no query. A file that is missing
// or lies outside its root is still listed, with an empty archived path, and stays where it is.
// Otherwise the archived path is the cleaned one under the kind's key: a stored "7\a.jpg" of kind
// media becomes "media/7/a.jpg".
QList<RecordFile> files_of(const QJsonObject& tables) {
    QList<RecordFile> files;
    for (const FileKind& kind : FILE_KINDS()) {
        for (const QJsonValue& row : tables.value(kind.table).toArray()) {
            const QString stored = row.toObject().value(kind.column).toString();
            if (stored.trimmed().isEmpty())
                continue;
            const QString path = file_inside(kind.root(), stored);
            const QString relative = QDir(kind.root()).relativeFilePath(path);
            files.append({kind.key, stored,
                          path.isEmpty() || !QFileInfo(path).isFile()
                              ? QString()
                              : u"%1/%2"_s.arg(kind.key, relative)});
        }
    }
    return files;
}

QString folder_name(const QString& archive_no, qint64 patient_id) {
    // Relies on db::now() having exactly this format; any other would parse as invalid and leave
    // the stamp empty.
    const QString stamp =
        QDateTime::fromString(db::now(), u"yyyy-MM-dd HH:mm:ss"_s).toString(u"yyyyMMdd_HHmmss"_s);
    // Without an archive number the row id stands in, so patient 15 gives "P15".
    QString base = archive_no.isEmpty() ? u"P%1"_s.arg(patient_id) : archive_no;
    // Archive numbers are "P" and digits; anything else a file name cannot hold becomes "_".
    for (QChar& c : base)
        if (!c.isLetterOrNumber() && c != u'-')
            c = u'_';
    const QString name = u"%1_%2"_s.arg(base, stamp);
    QString candidate = name;
    // The stamp counts whole seconds, so a name that is already taken gets "_2", then "_3", until
    // it is free.
    for (int n = 2; QFileInfo::exists(QDir(deleted_dir()).filePath(candidate)); ++n)
        candidate = u"%1_%2"_s.arg(name, QString::number(n));
    return candidate;
}

void write_record(const QString& path, const QJsonObject& record) {
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed write
    // leaves no half-written record under the final name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(record).toJson(QJsonDocument::Indented)) < 0 || !file.commit())
        throw Refusal(u"无法写入已删除档案：%1"_s.arg(QDir::toNativeSeparators(path)));
}

// The folder of a listed name inside deleted_dir(), or a refusal for anything else.
QString archive_path(const QString& folder) {
    // Accepts a single plain name only. The test for a leading dot covers "." and ".." as well as
    // hidden folders, and the link test below keeps callers from moving or removing something
    // elsewhere.
    if (folder.isEmpty() || folder.contains(u'/') || folder.contains(u'\\') ||
        folder.startsWith(u'.'))
        throw Refusal(u"已删除档案不存在"_s);
    const QString path = QDir(deleted_dir()).filePath(folder);
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
        throw Refusal(u"已删除档案不存在"_s);
    return path;
}

QJsonObject read_record(const QString& folder_path) {
    QFile file(QDir(folder_path).filePath(QString::fromLatin1(DELETED_RECORD_FILE)));
    if (!file.open(QIODevice::ReadOnly))
        throw Refusal(u"已删除档案不存在"_s);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    const QJsonObject record = doc.object();
    // Exactly one patient row is demanded here, which is why the callers can take first() of that
    // array without testing for an empty one.
    if (error.error != QJsonParseError::NoError || record.value(u"format"_s).toInt() < 1 ||
        record.value(u"tables"_s).toObject().value(PATIENTS).toArray().size() != 1)
        throw Refusal(u"已删除档案无法读取：%1"_s.arg(QDir::toNativeSeparators(file.fileName())));
    return record;
}

// Inverse of json_of. An object holding BLOB_KEY can only be a BLOB, since json_of writes no other
// objects; numbers, text and null go back as they are.
db::FieldMap field_map(const QJsonObject& row) {
    db::FieldMap fields;
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        if (it.value().isObject() && it.value().toObject().contains(BLOB_KEY))
            fields.append(
                {it.key(), QByteArray::fromBase64(
                               it.value().toObject().value(BLOB_KEY).toString().toLatin1())});
        else
            fields.append({it.key(), it.value().toVariant()});
    }
    return fields;
}

// The refusal for the first thing a restore would overwrite, or nothing.
void check_restorable(const QJsonObject& tables, const QList<RecordFile>& files,
                      const QString& folder_path) {
    // Runs before the restore writes or moves anything. The archive number is looked up separately
    // from the ids, because another patient may carry it under a different id.
    const QJsonObject patient = tables.value(PATIENTS).toArray().first().toObject();
    const QString archive_no = patient.value(u"archive_no"_s).toString();
    if (!archive_no.isEmpty() &&
        db::scalar(u"SELECT COUNT(*) FROM patients WHERE archive_no = ?"_s, {archive_no})
                .toLongLong() > 0)
        throw Refusal(u"档案编号 %1 已被其他患者使用，无法恢复。"_s.arg(archive_no));
    const QStringList known = [] {
        QStringList names{PATIENTS};
        for (const auto& [table, column] : patient_tables())
            names << table;
        return names;
    }();
    for (auto it = tables.constBegin(); it != tables.constEnd(); ++it) {
        // The name goes into the SQL text below, so it must first match a table of the present
        // schema. The test also applies to a table saved without rows, since delete_patient stores
        // empty arrays too.
        if (!known.contains(it.key()))
            throw Refusal(u"已删除档案含有未知的数据表 %1，无法恢复。"_s.arg(it.key()));
        for (const QJsonValue& row : it.value().toArray()) {
            // Rows return under their old ids, so a single id that is in use again blocks the
            // whole restore.
            const qint64 id = row.toObject().value(u"id"_s).toInteger();
            if (db::scalar(u"SELECT COUNT(*) FROM \"%1\" WHERE id = ?"_s.arg(it.key()), {id})
                    .toLongLong() > 0)
                throw Refusal(u"数据库中已有该档案的记录（%1 #%2），无法恢复。"_s.arg(
                    it.key(), QString::number(id)));
        }
    }
    for (const RecordFile& f : files) {
        if (f.archived.isEmpty())
            continue;
        const auto kind = std::find_if(FILE_KINDS().cbegin(), FILE_KINDS().cend(),
                                       [&](const FileKind& k) { return k.key == f.kind; });
        // An unknown kind gives an empty target and is refused here. restore_deleted_patient
        // depends on this when it uses its own lookup without testing for the end.
        const QString target =
            kind == FILE_KINDS().cend() ? QString() : file_inside(kind->root(), f.stored);
        if (target.isEmpty() || QFileInfo::exists(target))
            throw Refusal(u"文件 %1 已存在，无法恢复。"_s.arg(f.stored));
        if (!QFileInfo(QDir(folder_path).filePath(f.archived)).isFile())
            throw Refusal(u"已删除档案缺少文件 %1，无法恢复。"_s.arg(f.archived));
    }
}

} // namespace

QString deleted_dir() {
    const QString path = QDir(config::DATA_DIR()).filePath(u"deleted"_s);
    // The folder is created on demand, so listing works even before the first deletion.
    QDir().mkpath(path);
    return path;
}

std::optional<QString> deletion_blocker(const db::Row& patient) {
    const qint64 balance = stored_cents(patient.value(u"balance"_s));
    // Any balance other than zero blocks, a negative one included. The reason is returned and not
    // thrown, and delete_patient turns it into a refusal.
    if (balance == 0)
        return std::nullopt;
    return u"该患者储值余额为 ¥%1，请先退款或冲正后再删除。"_s.arg(
        format::money(cents_to_yuan(balance), 2, false));
}

QString delete_patient(qint64 patient_id) {
    require_right(config::Permission::PATIENT_DELETE, u"删除档案"_s);
    // Opened before the patient is read, so that the balance check, the saved rows and the DELETE
    // all fall within one transaction.
    db::Transaction tx;
    const auto patient = get_patient(patient_id);
    if (!patient)
        throw Refusal(u"患者不存在或已被删除"_s);
    if (const auto blocker = deletion_blocker(*patient))
        throw Refusal(*blocker);

    QJsonObject tables;
    // Starts at 1 for the patient's own row: with 3 and 20 dependent rows the record says 24.
    qint64 rows = 1;
    tables.insert(PATIENTS, rows_json({*patient}));
    for (const auto& [table, column] : patient_tables()) {
        const db::Rows found =
            db::query(u"SELECT * FROM \"%1\" WHERE \"%2\" = ? ORDER BY id"_s.arg(table, column),
                      {patient_id});
        tables.insert(table, rows_json(found));
        rows += found.size();
    }
    const QList<RecordFile> files = files_of(tables);
    const QString archive_no = patient->text(u"archive_no"_s);
    const QString folder = folder_name(archive_no, patient_id);
    const QString folder_path = QDir(deleted_dir()).filePath(folder);
    if (!QDir().mkpath(folder_path))
        throw Refusal(
            u"无法创建已删除档案的文件夹：%1"_s.arg(QDir::toNativeSeparators(folder_path)));

    Moves moves;
    // The order is essential: the files must leave the archive folder before it is removed with
    // everything in it.
    const auto give_up = [&] {
        moves.undo();
        QDir(folder_path).removeRecursively();
    };
    try {
        QJsonArray file_list;
        for (const RecordFile& f : files) {
            // The lookup always succeeds, because files_of took the keys from the same list.
            const auto kind = std::find_if(FILE_KINDS().cbegin(), FILE_KINDS().cend(),
                                           [&](const FileKind& k) { return k.key == f.kind; });
            if (!f.archived.isEmpty() && !moves.move(file_inside(kind->root(), f.stored),
                                                     QDir(folder_path).filePath(f.archived)))
                throw Refusal(u"无法移动文件 %1，档案未删除。"_s.arg(f.stored));
            file_list.append(QJsonObject{
                {u"kind"_s, f.kind}, {u"stored"_s, f.stored}, {u"archived"_s, f.archived}});
        }
        const auto& user = auth::session().user();
        // The record is complete on disk before the rows are deleted. A failure here or later goes
        // through give_up, which puts the files back and drops the folder.
        write_record(QDir(folder_path).filePath(QString::fromLatin1(DELETED_RECORD_FILE)),
                     QJsonObject{{u"format"_s, RECORD_FORMAT},
                                 {u"patient_id"_s, patient_id},
                                 {u"archive_no"_s, archive_no},
                                 {u"name"_s, patient->text(u"name"_s)},
                                 {u"deleted_at"_s, db::now()},
                                 {u"deleted_by"_s, user ? user->text(u"real_name"_s) : QString()},
                                 {u"rows"_s, rows},
                                 {u"files"_s, file_list},
                                 {u"tables"_s, tables}});
        // The connection enforces foreign keys, so the dependent rows go in the same statement.
        db::execute(u"DELETE FROM patients WHERE id = ?"_s, {patient_id});
        add_audit(user,
                  {.action = u"删除档案"_s,
                   .module = MODULE,
                   .target = patient->text(u"name"_s),
                   .detail = u"档案编号 %1，%2 行记录、%3 个文件已移入已删除档案 %4"_s.arg(
                       archive_no, QString::number(rows), QString::number(moves.count()), folder)});
        tx.commit();
    } catch (...) {
        give_up();
        throw;
    }
    // Done after the commit and without checking the result: rmdir refuses a folder that still
    // holds something, and that does not affect the deletion.
    for (const FileKind& kind : FILE_KINDS()) // the patient's own media folder, when empty
        QDir(kind.root()).rmdir(QString::number(patient_id));
    return folder;
}

db::Rows list_deleted_patients() {
    db::Rows rows;
    const QDir dir(deleted_dir());
    for (const QString& folder : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (folder.endsWith(u".purging"_s)) // a purge that could not finish removing it
            continue;
        QJsonObject record;
        try {
            record = read_record(dir.filePath(folder));
        } catch (const Refusal&) {
            // One unreadable record is left out and does not make the whole list fail.
            continue;
        }
        qint64 moved = 0;
        // Counts only files that were moved into the archive, which are the ones a restore would
        // bring back.
        for (const QJsonValue& f : record.value(u"files"_s).toArray())
            if (!f.toObject().value(u"archived"_s).toString().isEmpty())
                ++moved;
        db::Row row;
        row.append(u"folder"_s, folder);
        row.append(u"patient_id"_s, record.value(u"patient_id"_s).toInteger());
        row.append(u"archive_no"_s, record.value(u"archive_no"_s).toString());
        row.append(u"name"_s, record.value(u"name"_s).toString());
        row.append(u"deleted_at"_s, record.value(u"deleted_at"_s).toString());
        row.append(u"deleted_by"_s, record.value(u"deleted_by"_s).toString());
        row.append(u"rows"_s, record.value(u"rows"_s).toInteger());
        row.append(u"files"_s, moved);
        rows.append(row);
    }
    // Newest first, compared as text. Archives with the same time keep the name order given by
    // entryList, as the sort is stable.
    std::stable_sort(rows.begin(), rows.end(), [](const db::Row& a, const db::Row& b) {
        return a.text(u"deleted_at"_s) > b.text(u"deleted_at"_s);
    });
    return rows;
}

qint64 restore_deleted_patient(const QString& folder) {
    require_admin(u"恢复已删除档案"_s);
    const QString folder_path = archive_path(folder);
    const QJsonObject record = read_record(folder_path);
    const QJsonObject tables = record.value(u"tables"_s).toObject();
    QList<RecordFile> files;
    for (const QJsonValue& f : record.value(u"files"_s).toArray()) {
        const QJsonObject o = f.toObject();
        files.append({o.value(u"kind"_s).toString(), o.value(u"stored"_s).toString(),
                      o.value(u"archived"_s).toString()});
    }

    db::Transaction tx;
    // Must come before the first insert and the first move; the lines below take its checks for
    // granted.
    check_restorable(tables, files, folder_path);
    const QJsonObject patient = tables.value(PATIENTS).toArray().first().toObject();
    const qint64 patient_id = patient.value(u"id"_s).toInteger();
    Moves moves;
    try {
        // The patient goes in first and with the old id, because the dependent rows refer to it by
        // foreign key.
        db::insert(PATIENTS, field_map(patient));
        // Follows the schema's order and not the record's, since a QJsonObject keeps its keys
        // sorted by name.
        for (const auto& [table, column] : patient_tables())
            for (const QJsonValue& row : tables.value(table).toArray())
                db::insert(table, field_map(row.toObject()));
        for (const RecordFile& f : files) {
            if (f.archived.isEmpty())
                continue;
            const auto kind = std::find_if(FILE_KINDS().cbegin(), FILE_KINDS().cend(),
                                           [&](const FileKind& k) { return k.key == f.kind; });
            if (!moves.move(QDir(folder_path).filePath(f.archived),
                            file_inside(kind->root(), f.stored)))
                throw Refusal(u"无法移回文件 %1，档案未恢复。"_s.arg(f.stored));
        }
        add_audit(auth::session().user(),
                  {.action = u"恢复档案"_s,
                   .module = MODULE,
                   .target = patient.value(u"name"_s).toString(),
                   .detail = u"档案编号 %1，自已删除档案 %2 恢复 %3 个文件"_s.arg(
                       patient.value(u"archive_no"_s).toString(), folder,
                       QString::number(moves.count()))});
        tx.commit();
    } catch (...) {
        // Returns the files to the archive folder, which is still whole, so the restore can be
        // tried again.
        moves.undo();
        throw;
    }
    // Only after the commit, when the archive is no longer needed. If its removal fails, a second
    // restore is still refused, because the ids are back in the database.
    QDir(folder_path).removeRecursively();
    return patient_id;
}

void purge_deleted_patient(const QString& folder) {
    require_admin(u"彻底删除已删除档案"_s);
    const QString folder_path = archive_path(folder);
    // Read first, since the audit entry needs the name and the archive number from the record.
    const QJsonObject record = read_record(folder_path);
    db::Transaction tx;
    add_audit(auth::session().user(),
              {.action = u"彻底删除档案"_s,
               .module = MODULE,
               .target = record.value(u"name"_s).toString(),
               .detail = u"档案编号 %1，已删除档案 %2 连同其文件已彻底删除"_s.arg(
                   record.value(u"archive_no"_s).toString(), folder)});
    // The folder goes before the record commits: a folder that cannot be removed leaves
    // neither the audit record nor a half-removed archive that claims to be gone.
    const QString doomed = folder_path + u".purging"_s;
    if (!QDir().rename(folder_path, doomed))
        throw Refusal(u"无法删除已删除档案 %1"_s.arg(folder));
    try {
        tx.commit();
    } catch (...) {
        QDir().rename(doomed, folder_path);
        throw;
    }
    // The contents go last. Whatever cannot be removed keeps the ".purging" suffix and so stays
    // out of list_deleted_patients.
    QDir(doomed).removeRecursively();
}

} // namespace dao
