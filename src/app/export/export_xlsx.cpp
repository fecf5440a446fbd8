// The XLSX writer: the six SpreadsheetML parts of a one-sheet workbook, zipped with deflate.
// Cells are inline strings, so the package needs no shared-string table.
#include "export.h"

#include "format.h"

#include <QSaveFile>
#include <cmath>
#include <zip.h>

namespace exporter {

namespace {

const QString XML_DECL = u"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"_s;
const QString NS_MAIN = u"http://schemas.openxmlformats.org/spreadsheetml/2006/main"_s;
const QString NS_PKG_REL = u"http://schemas.openxmlformats.org/package/2006/relationships"_s;
const QString NS_DOC_REL = u"http://schemas.openxmlformats.org/officeDocument/2006/relationships"_s;

constexpr int MAX_SHEET_NAME = 31;
const QString DEFAULT_SHEET_NAME = u"数据"_s;
// The fastest deflate level: a 100 000-row sheet zips four times faster than at the default
// level for a file about half again as large, and the user waits for the export.
constexpr zip_uint32_t DEFLATE_LEVEL = 1;

// The first `count` code points of `text` (a surrogate pair is one character).
QString left_code_points(const QString& text, int count) {
    qsizetype i = 0;
    for (int seen = 0; i < text.size() && seen < count; ++seen)
        i += (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2
                                                                                                : 1;
    return text.left(i);
}

} // namespace

QString clean_sheet_name(const QString& name) {
    // A spreadsheet tool refuses the whole workbook over a sheet name with one of these, or
    // one that begins or ends with an apostrophe.
    static const QString forbidden = u"\\/?*[]:"_s;
    QString kept;
    for (const QChar c : name)
        if (!forbidden.contains(c))
            kept.append(c);
    const auto trim_quotes = [](QString text) {
        while (text.startsWith(u'\''))
            text.remove(0, 1);
        while (text.endsWith(u'\''))
            text.chop(1);
        return text;
    };
    kept = trim_quotes(left_code_points(trim_quotes(kept), MAX_SHEET_NAME));
    return kept.isEmpty() ? DEFAULT_SHEET_NAME : kept;
}

namespace {

QString content_types() {
    const QString ov = u"application/vnd.openxmlformats-officedocument.spreadsheetml."_s;
    return XML_DECL +
           u"<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" ContentType=\"%1sheet.main+xml\"/>"
           "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
           "ContentType=\"%1worksheet+xml\"/>"
           "<Override PartName=\"/xl/styles.xml\" ContentType=\"%1styles+xml\"/>"
           "</Types>"_s.arg(ov);
}

QString root_rels() {
    return XML_DECL + u"<Relationships xmlns=\"%1\">"
                      "<Relationship Id=\"rId1\" Type=\"%2/officeDocument\" "
                      "Target=\"xl/workbook.xml\"/>"
                      "</Relationships>"_s.arg(NS_PKG_REL, NS_DOC_REL);
}

QString workbook(const QString& sheet_name) {
    return XML_DECL + u"<workbook xmlns=\"%1\" xmlns:r=\"%2\"><sheets>"
                      "<sheet name=\"%3\" sheetId=\"1\" r:id=\"rId1\"/>"
                      "</sheets></workbook>"_s.arg(NS_MAIN, NS_DOC_REL,
                                                   xml_escape(clean_sheet_name(sheet_name)));
}

QString workbook_rels() {
    return XML_DECL + u"<Relationships xmlns=\"%1\">"
                      "<Relationship Id=\"rId1\" Type=\"%2/worksheet\" "
                      "Target=\"worksheets/sheet1.xml\"/>"
                      "<Relationship Id=\"rId2\" Type=\"%2/styles\" Target=\"styles.xml\"/>"
                      "</Relationships>"_s.arg(NS_PKG_REL, NS_DOC_REL);
}

QString styles() {
    const QString thin = u"style=\"thin\"><color rgb=\"FFD6DCE6\"/>"_s;
    return XML_DECL + u"<styleSheet xmlns=\"%1\">"
                      "<fonts count=\"2\">"
                      "<font><sz val=\"11\"/><name val=\"Microsoft YaHei\"/></font>"
                      "<font><b/><sz val=\"11\"/><color rgb=\"FF1F2937\"/>"
                      "<name val=\"Microsoft YaHei\"/></font>"
                      "</fonts>"
                      "<fills count=\"3\">"
                      "<fill><patternFill patternType=\"none\"/></fill>"
                      "<fill><patternFill patternType=\"gray125\"/></fill>"
                      "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFE8F1FD\"/>"
                      "<bgColor indexed=\"64\"/></patternFill></fill>"
                      "</fills>"
                      "<borders count=\"2\">"
                      "<border><left/><right/><top/><bottom/><diagonal/></border>"
                      "<border><left %2</left><right %2</right><top %2</top><bottom %2</bottom>"
                      "<diagonal/></border>"
                      "</borders>"
                      "<cellStyleXfs count=\"1\">"
                      "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
                      "</cellStyleXfs>"
                      "<cellXfs count=\"2\">"
                      "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" "
                      "applyBorder=\"1\"/>"
                      "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"1\" xfId=\"0\" "
                      "applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\">"
                      "<alignment horizontal=\"center\" vertical=\"center\"/></xf>"
                      "</cellXfs>"
                      "</styleSheet>"_s.arg(NS_MAIN, thin);
}

// A width as it was given: 16 stays "16", 12.5 stays "12.5".
QString width_text(double width) {
    QString text = format::repr_double(width);
    if (text.endsWith(u".0"_s))
        text.chop(2);
    return text;
}

// The sheet is built as UTF-8 directly: a 100 000-row export stays one copy in memory.
void text_cell(QByteArray& out, const QByteArray& ref, char style, const QString& text) {
    out += "<c r=\"";
    out += ref;
    out += "\" s=\"";
    out += style;
    out += "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
    out += xml_escape(text).toUtf8();
    out += "</t></is></c>";
}

void number_cell(QByteArray& out, const QByteArray& ref, const QByteArray& number) {
    out += "<c r=\"";
    out += ref;
    out += "\" s=\"0\"><v>";
    out += number;
    out += "</v></c>";
}

void value_cell(QByteArray& out, const QByteArray& ref, const QVariant& value) {
    if (value.isNull()) {
        text_cell(out, ref, '0', {});
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        number_cell(out, ref, value.toBool() ? "1" : "0");
        return;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        number_cell(out, ref, QByteArray::number(value.toLongLong()));
        return;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        number_cell(out, ref, QByteArray::number(value.toULongLong()));
        return;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // A spreadsheet refuses "nan" or "inf" as a number: the workbook would not open.
        if (std::isfinite(d))
            number_cell(out, ref, format::repr_double(d).toLatin1());
        else
            text_cell(out, ref, '0', format::repr_double(d));
        return;
    }
    default:
        text_cell(out, ref, '0', value_text(value));
    }
}

QByteArray worksheet(const QStringList& headers, const Table& rows, const QList<double>& widths,
                     const QString& title) {
    const bool titled = !title.isEmpty();
    const int header_row = titled ? 2 : 1;
    const int last_row = header_row + static_cast<int>(rows.size());
    const int columns = std::max<int>(static_cast<int>(headers.size()), 1);

    QString head = XML_DECL;
    head += u"<worksheet xmlns=\"%1\">"_s.arg(NS_MAIN);
    head += u"<dimension ref=\"A1:%1\"/>"_s.arg(cell_ref(columns - 1, last_row));
    head += u"<sheetViews><sheetView workbookViewId=\"0\">"
            "<pane ySplit=\"%1\" topLeftCell=\"A%2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
            "</sheetView></sheetViews>"_s.arg(QString::number(header_row),
                                              QString::number(header_row + 1));
    if (!widths.isEmpty()) {
        head += u"<cols>"_s;
        for (qsizetype i = 0; i < widths.size(); ++i)
            head += u"<col min=\"%1\" max=\"%1\" width=\"%2\" customWidth=\"1\"/>"_s.arg(
                QString::number(i + 1), width_text(widths[i]));
        head += u"</cols>"_s;
    }
    head += u"<sheetData>"_s;

    QByteArray out = head.toUtf8();
    out.reserve(out.size() + 64 + rows.size() * qsizetype(columns) * 72);
    if (titled) {
        out += "<row r=\"1\">";
        text_cell(out, "A1", '1', title);
        out += "</row>";
    }
    const QByteArray header_number = QByteArray::number(header_row);
    out += "<row r=\"" + header_number + "\">";
    for (qsizetype i = 0; i < headers.size(); ++i)
        text_cell(out, column_letters(static_cast<int>(i)).toLatin1() + header_number, '1',
                  headers[i]);
    out += "</row>";

    QList<QByteArray> letters; // column letters, grown as rows need them
    int r = header_row;
    for (const Cells& row : rows) {
        const QByteArray number = QByteArray::number(++r);
        out += "<row r=\"" + number + "\">";
        for (qsizetype i = 0; i < row.size(); ++i) {
            while (letters.size() <= i)
                letters.append(column_letters(static_cast<int>(letters.size())).toLatin1());
            value_cell(out, letters[i] + number, row[i]);
        }
        out += "</row>";
    }
    out += "</sheetData></worksheet>";
    return out;
}

[[noreturn]] void zip_failed(const char* what, zip_error_t* error) {
    const QString reason = QString::fromUtf8(zip_error_strerror(error));
    zip_error_fini(error);
    throw Error(u"生成 Excel 文件失败（%1）：%2"_s.arg(QString::fromUtf8(what), reason));
}

struct Part {
    const char* name;
    QByteArray data;
};

// Zips the parts in memory, in their order. The part buffers stay alive in `parts` until
// zip_close has read them.
QByteArray zip_parts(const QList<Part>& parts) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!memory)
        zip_failed("buffer", &error);
    zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(memory);
        zip_failed("open", &error);
    }
    zip_source_keep(memory); // the archive's bytes are read from it after zip_close

    auto fail = [&](const char* what) {
        zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)),
                      zip_error_code_system(zip_get_error(archive)));
        zip_discard(archive);
        zip_source_free(memory);
        zip_failed(what, &error);
    };
    for (const Part& part : parts) {
        zip_source_t* source =
            zip_source_buffer(archive, part.data.constData(), part.data.size(), 0);
        if (!source)
            fail(part.name);
        const zip_int64_t index = zip_file_add(archive, part.name, source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            fail(part.name);
        }
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     DEFLATE_LEVEL) < 0)
            fail(part.name);
    }
    if (zip_close(archive) < 0)
        fail("close");

    QByteArray bytes;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(memory, &stat) < 0 || zip_source_open(memory) < 0) {
        zip_error_set(&error, zip_error_code_zip(zip_source_error(memory)), 0);
        zip_source_free(memory);
        zip_failed("read", &error);
    }
    bytes.resize(static_cast<qsizetype>(stat.size));
    const zip_int64_t got = zip_source_read(memory, bytes.data(), stat.size);
    zip_source_close(memory);
    zip_source_free(memory);
    zip_error_fini(&error);
    if (got != static_cast<zip_int64_t>(stat.size))
        throw Error(u"生成 Excel 文件失败（read）"_s);
    return bytes;
}

// Writes through a temporary file renamed into place: a crash or a full disk never leaves
// a truncated report that looks like a finished one.
void write_file_atomically(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(u"无法写入文件：%1\n%2"_s.arg(path, file.errorString()));
    if (file.write(data) != data.size() || !file.commit())
        throw Error(u"无法写入文件：%1\n%2"_s.arg(path, file.errorString()));
}

} // namespace

QString export_xlsx(const QString& path, const QStringList& headers, const Table& rows,
                    const QString& sheet_name, const QList<double>& widths, const QString& title) {
    const QList<Part> parts = {
        {"[Content_Types].xml", content_types().toUtf8()},
        {"_rels/.rels", root_rels().toUtf8()},
        {"xl/workbook.xml", workbook(sheet_name).toUtf8()},
        {"xl/_rels/workbook.xml.rels", workbook_rels().toUtf8()},
        {"xl/styles.xml", styles().toUtf8()},
        {"xl/worksheets/sheet1.xml", worksheet(headers, rows, widths, title)},
    };
    write_file_atomically(path, zip_parts(parts));
    return path;
}

} // namespace exporter
