// File names of exports and the value-to-text rules both writers share.
#include "export.h"

#include "config.h"
#include "db.h"

#include <QDir>

namespace exporter {

Error::Error(const QString& message)
    : std::runtime_error(message.toStdString()) {}

QString export_filename(const QString& prefix, const QString& ext) {
    // Patient names end up in prefixes; a name holding a character Windows refuses would make
    // the export fail on the clinic's machines, and a slash would point into another folder.
    static const QString forbidden = u"\\/:*?\"<>|"_s;
    QString safe = prefix;
    for (QChar& c : safe)
        if (forbidden.contains(c) || c.category() == QChar::Other_Control)
            c = u'_';
    // Whole characters only; file systems count a name's bytes (255 at most), and the time,
    // a "_2" and a temporary file's suffix still follow.
    std::u32string points = safe.toStdU32String();
    if (points.size() > std::size_t(EXPORT_PREFIX_MAX))
        points.resize(EXPORT_PREFIX_MAX);
    while (QString::fromStdU32String(points).toUtf8().size() > EXPORT_PREFIX_MAX_BYTES)
        points.pop_back();
    safe = QString::fromStdU32String(points);
    const QString stamp = db::current_time().toString(u"yyyyMMdd_HHmmss"_s);
    return QDir(config::EXPORT_DIR()).filePath(u"%1_%2.%3"_s.arg(safe, stamp, ext));
}

namespace {
QStringList& export_notes() {
    static QStringList notes;
    return notes;
}
} // namespace

void add_export_note(const QString& note) {
    export_notes().append(note);
}

QStringList take_export_notes() {
    return std::exchange(export_notes(), {});
}

Table pick(const db::Rows& rows, const QStringList& columns) {
    Table table;
    table.reserve(rows.size());
    // Rows of one query share their column list: the positions are looked up once per list.
    QStringList known;
    QList<int> positions;
    for (const db::Row& row : rows) {
        if (positions.isEmpty() || !row.columns().isSharedWith(known)) {
            known = row.columns();
            positions.clear();
            for (const QString& column : columns)
                positions.append(row.index_of(column));
        }
        const QVariantList& values = row.values();
        Cells cells;
        cells.reserve(columns.size());
        for (const int i : positions)
            cells.append(i < 0 ? QVariant() : values.at(i));
        table.append(std::move(cells));
    }
    return table;
}

Table table_of(const db::Rows& rows) {
    return rows.isEmpty() ? Table{} : pick(rows, rows.first().columns());
}

QString column_letters(int column) {
    QString letters;
    for (int n = column; n >= 0; n = n / 26 - 1)
        letters.prepend(QChar(u'A' + n % 26));
    return letters;
}

QString cell_ref(int column, int row) {
    return column_letters(column) + QString::number(row);
}

QString value_text(const QVariant& value) {
    if (!value.isNull() && value.typeId() == QMetaType::Bool)
        return value.toBool() ? u"1"_s : u"0"_s;
    return db::value_text(value);
}

QString xml_escape(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u)) {
            if (i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
                out += text[i];
                out += text[++i];
            }
            continue;
        }
        switch (u) {
        case u'&':
            out += u"&amp;"_s;
            continue;
        case u'<':
            out += u"&lt;"_s;
            continue;
        case u'>':
            out += u"&gt;"_s;
            continue;
        case u'"':
            out += u"&quot;"_s;
            continue;
        case u'\'':
            out += u"&apos;"_s;
            continue;
        default:
            break;
        }
        const bool allowed = u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) ||
                             (u >= 0xE000 && u <= 0xFFFD);
        if (allowed)
            out += text[i];
    }
    return out;
}

} // namespace exporter
