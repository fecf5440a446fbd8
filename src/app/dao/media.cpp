/*
 * Reads and writes the media table through the db helpers, and sorts file names into types by
 * extension. Queries are built from the arguments, with user values bound as parameters rather
 * than written into the SQL. The two functions that span patients use a LEFT JOIN, so rows without
 * a counterpart stay in the result. Both type checks look up what desktop_suffix returns in a
 * fixed set.
 */
#include "dao/media.h"

#include <QSet>

namespace dao {

using namespace Qt::Literals::StringLiterals;

qint64 create_media(const db::FieldMap& fields, const QString& operator_name) {
    db::FieldMap row = fields;
    row.append({u"created_at"_s, db::now()});
    row.append({u"created_by"_s, operator_name});
    return db::insert(u"media"_s, row);
}

db::Rows list_media(qint64 patient_id, const QString& category) {
    // An empty category means no condition, not a match on rows whose category is empty.
    if (category.isEmpty())
        return db::query(u"SELECT * FROM media WHERE patient_id = ? "
                         "ORDER BY capture_date DESC, id DESC"_s,
                         {patient_id});
    return db::query(u"SELECT * FROM media WHERE patient_id = ? AND category = ? "
                     "ORDER BY capture_date DESC, id DESC"_s,
                     {patient_id, category});
}

std::optional<db::Row> get_media(qint64 id) {
    return db::query_one(u"SELECT * FROM media WHERE id = ?"_s, {id});
}

void delete_media(qint64 id) {
    db::execute(u"DELETE FROM media WHERE id = ?"_s, {id});
}

qint64 count_media(std::optional<qint64> patient_id) {
    // The nullopt test comes first because `*patient_id` must not be read from an empty optional.
    if (!patient_id || *patient_id == 0)
        return db::scalar(u"SELECT COUNT(*) FROM media"_s).toLongLong();
    return db::scalar(u"SELECT COUNT(*) FROM media WHERE patient_id = ?"_s, {*patient_id})
        .toLongLong();
}

// Keywords are matched with instr(), which compares plain text: "%", "_" and quotes typed by
// the user match themselves.
db::Rows patient_media_index(const QString& keyword) {
    const QString kw = keyword.trimmed();
    // Media are grouped before the join, so a patient with five photos gives one row with
    // media_count 5, not five rows. Patients without media find no group: COALESCE makes their
    // count 0 and last_date stays null.
    QString sql = u"SELECT p.id, p.name, p.archive_no, p.gender, p.phone, "
                  "COALESCE(m.media_count, 0) AS media_count, m.last_date "
                  "FROM patients p LEFT JOIN (SELECT patient_id, COUNT(*) AS media_count, "
                  "MAX(capture_date) AS last_date FROM media GROUP BY patient_id) m "
                  "ON m.patient_id = p.id"_s;
    db::Args args;
    if (!kw.isEmpty()) {
        // ?1 names the same parameter three times, so one bound value is enough here.
        sql += u" WHERE instr(COALESCE(p.name, ''), ?1) > 0 OR instr(COALESCE(p.archive_no, ''), "
               "?1) > 0 OR instr(COALESCE(p.phone, ''), ?1) > 0"_s;
        args.append(kw);
    }
    // A patient whose rows all lack a date still has media and sorts before those without.
    sql += u" ORDER BY (m.media_count IS NULL), m.last_date IS NULL, m.last_date DESC, p.id DESC"_s;
    return db::query(sql, args);
}

db::Rows media_overview(const MediaFilter& filter) {
    // `WHERE 1 = 1` lets each filter below start with AND, whichever of them are given.
    QString sql = u"SELECT m.*, p.name AS patient_name, p.archive_no AS archive_no "
                  "FROM media m LEFT JOIN patients p ON p.id = m.patient_id WHERE 1 = 1"_s;
    db::Args args;
    if (!filter.category.isEmpty()) {
        sql += u" AND m.category = ?"_s;
        args.append(filter.category);
    }
    if (!filter.media_type.isEmpty()) {
        sql += u" AND m.media_type = ?"_s;
        args.append(filter.media_type);
    }
    const QString kw = filter.keyword.trimmed();
    if (!kw.isEmpty()) {
        // Plain `?` marks are filled in order, so the keyword is bound three times, after the
        // category and type if these are given.
        sql += u" AND (instr(COALESCE(p.name, ''), ?) > 0 OR instr(COALESCE(p.archive_no, ''), ?) "
               "> 0 OR instr(COALESCE(m.file_name, ''), ?) > 0)"_s;
        args << kw << kw << kw;
    }
    sql += u" ORDER BY m.capture_date DESC, m.id DESC"_s;
    return db::query(sql, args);
}

// ---------------------------------------------------------------- file types

QString desktop_suffix(const QString& file_name) {
    // lastIndexOf gives -1 without a separator, so adding 1 keeps the whole name.
    QString name = file_name.mid(file_name.lastIndexOf(u'/') + 1);
    name = name.mid(name.lastIndexOf(u'\\') + 1);
    // Must run before the search for the last dot: "a.exe." would otherwise end in an empty
    // extension.
    while (!name.isEmpty() && (name.back() == u'.' || name.back() == u' '))
        name.chop(1);
    // Leading dots start no extension: in ".profile" `first` is 1 and the last dot is at 0, so the
    // result is empty, while "a.tar.gz" gives "gz".
    qsizetype first = 0;
    while (first < name.size() && name.at(first) == u'.')
        ++first;
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot <= first ? QString() : name.mid(dot + 1).toLower();
}

// Entries must be lower case and without a dot, as desktop_suffix returns them. A name without an
// extension is in neither set, so this and opens_on_desktop both return false for it.
bool is_refused_media_type(const QString& file_name) {
    static const QSet<QString> refused = {
        // programs, installers and libraries
        u"exe"_s,
        u"com"_s,
        u"scr"_s,
        u"pif"_s,
        u"msi"_s,
        u"msp"_s,
        u"mst"_s,
        u"msix"_s,
        u"appx"_s,
        u"app"_s,
        u"appimage"_s,
        u"run"_s,
        u"dll"_s,
        u"sys"_s,
        u"cpl"_s,
        u"xll"_s,
        u"jar"_s,
        u"gadget"_s,
        u"diagcab"_s,
        u"msc"_s,
        // scripts
        u"bat"_s,
        u"cmd"_s,
        u"ps1"_s,
        u"psm1"_s,
        u"vbs"_s,
        u"vbe"_s,
        u"js"_s,
        u"jse"_s,
        u"wsf"_s,
        u"wsh"_s,
        u"wsc"_s,
        u"ws"_s,
        u"sct"_s,
        u"hta"_s,
        u"chm"_s,
        u"sh"_s,
        u"bash"_s,
        u"command"_s,
        u"py"_s,
        u"pyw"_s,
        u"pl"_s,
        // shortcuts, settings and links the desktop follows
        u"lnk"_s,
        u"url"_s,
        u"website"_s,
        u"scf"_s,
        u"inf"_s,
        u"reg"_s,
        u"desktop"_s,
        // disk images the desktop mounts
        u"iso"_s,
        u"img"_s,
        u"vhd"_s,
        u"vhdx"_s,
    };
    return refused.contains(desktop_suffix(file_name));
}

bool opens_on_desktop(const QString& file_name) {
    static const QSet<QString> opened = {
        u"jpg"_s,  u"jpeg"_s, u"png"_s, u"gif"_s, u"bmp"_s,  u"webp"_s, u"tif"_s,  u"tiff"_s,
        u"heic"_s, u"heif"_s, u"pdf"_s, u"doc"_s, u"docx"_s, u"xls"_s,  u"xlsx"_s, u"ppt"_s,
        u"pptx"_s, u"odt"_s,  u"ods"_s, u"odp"_s, u"rtf"_s,  u"wps"_s,  u"et"_s,   u"dps"_s,
    };
    return opened.contains(desktop_suffix(file_name));
}

} // namespace dao
