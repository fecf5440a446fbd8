// Report export: file names, the XLSX package read back the way spreadsheet tools read it, and
// PDF reports read back with poppler's tools.
#include "config.h"
#include "db.h"
#include "export/export.h"
#include "format.h"
#include "settings.h"
#include "test_support/read_back.h"
#include "test_support/temp_data.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTest>
#include <atomic>
#include <memory>
#include <zip.h>

using namespace Qt::Literals::StringLiterals;
using exporter::Cells;
using exporter::Table;

namespace {

// One archive member: its stored name, libzip's compression method number and its uncompressed
// bytes, so tests can check the packing and the content separately.
struct ZipEntry {
    QString name;
    quint16 method = 0;
    QByteArray data;
};

// Every member of a ZIP file in archive order, read with libzip.
QList<ZipEntry> read_zip(const QString& path) {
    // An archive that libzip cannot open gives an empty list, the same as an archive without
    // members, so a broken file shows up in the caller's comparison instead of as a crash here.
    QList<ZipEntry> entries;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return entries;
    const zip_int64_t n = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        ZipEntry e;
        e.name = QString::fromUtf8(st.name);
        e.method = st.comp_method;
        // st.size is the uncompressed length and zip_fread inflates into this buffer, so the array
        // must have its full size before the read.
        e.data.resize(static_cast<qsizetype>(st.size));
        zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        zip_fread(f, e.data.data(), st.size);
        zip_fclose(f);
        entries.append(e);
    }
    zip_close(archive);
    return entries;
}

// Reads the whole archive again on each call and returns the first member of that name. A name
// that is not there gives an empty array, which looks the same as an empty member.
QByteArray member(const QString& path, const QString& name) {
    for (const ZipEntry& e : read_zip(path))
        if (e.name == name)
            return e.data;
    return {};
}

// Text of the worksheet part. Without that part the result is an empty string, so a contains()
// check on it fails, while a negated contains() check passes and needs a positive check beside it.
QString sheet_xml(const QString& path) {
    return QString::fromUtf8(member(path, u"xl/worksheets/sheet1.xml"_s));
}

// The workbook as openpyxl (a user's tool) sees it.
QJsonObject read_with_openpyxl(const QString& path) {
    // The script prints one JSON object. Each cell carries its Python type name beside the value,
    // because JSON alone would not separate an int 3 from a float 3.0. Only columns with
    // customWidth are listed, so a column left at the default width has no key.
    const QString script = uR"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
cells = {}
for row in ws.iter_rows():
    for c in row:
        cells[c.coordinate] = {"type": type(c.value).__name__, "value": c.value}
print(json.dumps({
    "sheets": wb.sheetnames,
    "freeze": ws.freeze_panes,
    "widths": {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth},
    "cells": cells,
}, ensure_ascii=False))
)"_s;
    // If the output is not a JSON object, object() yields an empty one; callers test isEmpty()
    // first, so that an unreadable workbook gets its own message.
    return test_support::python_json(script, {path}).object();
}

// Takes the number from pdfinfo's "Pages:" line. Without a match captured(1) is empty and toInt()
// gives 0, which fails the page checks of the callers.
int pdf_pages(const QString& path) {
    static const QRegularExpression re(u"Pages:\\s+(\\d+)"_s);
    return re.match(test_support::tool_text(u"pdfinfo"_s, {path})).captured(1).toInt();
}

// pdftotext reads the ideographic spaces of the meta line as word gaps.
QString spaced(QString text) {
    // The text is passed by value, so replace() changes only this copy. Expected strings go
    // through here before they are compared with extracted text; the extracted text itself is left
    // as it is.
    return text.replace(QChar(0x3000), u' ');
}

// The text of one page in the order it was drawn.
QString pdf_page_text(const QString& path, int page) {
    // Equal -f and -l values limit the output to one page, and the final "-" sends it to standard
    // output. -raw keeps the order of the content stream, which the tests on row order rely on.
    return test_support::tool_text(u"pdftotext"_s, {u"-raw"_s, u"-f"_s, QString::number(page),
                                                    u"-l"_s, QString::number(page), path, u"-"_s});
}

// A position as pdftotext reports it: in points from the top left corner of the page, so a larger
// y is further down.
struct Word {
    double x, y;
    QString text;
};

// Words of one page with their left edge and top in pt.
QList<Word> pdf_words(const QString& path, int page) {
    const QString html =
        test_support::tool_text(u"pdftotext"_s, {u"-bbox"_s, u"-f"_s, QString::number(page),
                                                 u"-l"_s, QString::number(page), path, u"-"_s});
    // The right and bottom edges are matched but not captured. The word is taken as it stands in
    // the HTML, so a word with & or < in it would keep its entity form; the words looked up here
    // have none.
    static const QRegularExpression re(
        u"<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"[\\d.]+\" yMax=\"[\\d.]+\">([^<]*)</word>"_s);
    QList<Word> words;
    for (auto it = re.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        words.append({m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3)});
    }
    return words;
}

// Returns the first word that equals the text exactly, or nullptr. The pointer leads into the
// caller's list, so that list must stay alive and unchanged while the result is in use.
const Word* find_word(const QList<Word>& words, const QString& text) {
    for (const Word& w : words)
        if (w.text == text)
            return &w;
    return nullptr;
}

// An inch is 25.4 mm or 72 pt, so a 26.9 mm column is 26.9 * 72 / 25.4, about 76.25 pt.
double mm_to_pt(double mm) {
    return mm * 72.0 / 25.4;
}

// Appends the pairs in the order given. The order matters to the mapping test, where the first row
// decides the order of the columns.
db::Row make_row(const QList<std::pair<QString, QVariant>>& values) {
    db::Row row;
    for (const auto& [k, v] : values)
        row.append(k, v);
    return row;
}

// The declaration, with its line break, that starts each of the six package parts compared byte
// for byte below.
const QString DECL = u"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"_s;

} // namespace

// Qt Test finds the tests through the private slots. A slot named with _data fills the table for
// the slot of the same name, and init and cleanup run around each row of that table. The _data
// slots themselves run outside that pair, so they must not use m_dir or out().
class TestExport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void column_letters_data();
    void column_letters();
    void export_filename_data();
    void export_filename();
    void xml_escape_data();
    void xml_escape();

    void xlsx_package_parts_in_order();
    void xlsx_layout_data();
    void xlsx_layout();
    void xlsx_cells_and_sheet_name();
    void xlsx_sheet_names_are_cleaned_data();
    void xlsx_sheet_names_are_cleaned();
    void xlsx_as_a_spreadsheet_tool_reads_it();
    void xlsx_large_sheet_reads_back_whole();
    void xlsx_mapping_rows();
    void xlsx_replaces_existing_file();
    void xlsx_streamed_rows_match_the_table();
    void xlsx_cuts_cells_beyond_the_limit_and_says_so();

    void pdf_long_table_pages();
    void pdf_layout_geometry();
    void pdf_without_rows_portrait();
    void pdf_row_taller_than_a_page();

    void write_failures_data();
    void write_failures();

private:
    // Set only between init and cleanup. It is a pointer so that each test, and each data row, can
    // get a new directory object.
    std::unique_ptr<test_support::TempDataDir> m_dir;
    // Asks for EXPORT_DIR at each call instead of keeping it, since the test directory is made
    // anew for each test.
    QString out(const QString& name) const { return QDir(config::EXPORT_DIR()).filePath(name); }
};

// The fixed clock makes the time stamps predictable: _20240305_080910 in file names and
// "2024-03-05 08:09" in the line below a PDF title.
void TestExport::init() {
    m_dir = std::make_unique<test_support::TempDataDir>();
    test_support::set_now(u"2024-03-05 08:09:10"_s);
}

// Destroys the directory object before the next init builds one. Without this, the assignment in
// init would construct the new object while the old one was still alive.
void TestExport::cleanup() {
    m_dir.reset();
}

// Columns count from 0 and the letters have no zero digit: 26 single letters cover 0 to 25, the
// 676 pairs cover 26 to 701, and 702 starts the triples. The rows sit on both sides of each of
// these steps, where an off-by-one would show.
void TestExport::column_letters_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("letters");
    QTest::newRow("0") << 0 << u"A"_s;
    QTest::newRow("25") << 25 << u"Z"_s;
    QTest::newRow("26") << 26 << u"AA"_s;
    QTest::newRow("51") << 51 << u"AZ"_s;
    QTest::newRow("52") << 52 << u"BA"_s;
    QTest::newRow("701") << 701 << u"ZZ"_s;
    QTest::newRow("702") << 702 << u"AAA"_s;
}

void TestExport::column_letters() {
    QFETCH(int, column);
    QFETCH(QString, letters);
    QCOMPARE(exporter::column_letters(column), letters);
    // cell_ref mixes two bases: the column counts from 0, but the row number is printed as given.
    // Column 26 with row 7 gives AA7.
    QCOMPARE(exporter::cell_ref(column, 7), letters + u"7"_s);
}

// The expected names have the form prefix, underscore, time stamp, dot, extension. The time stamp
// comes from the clock that init fixes.
void TestExport::export_filename_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << u"综合统计报表"_s << u"xlsx"_s
                           << u"综合统计报表_20240305_080910.xlsx"_s;
    QTest::newRow("slash in a patient name")
        << u"档案摘要_张/三"_s << u"pdf"_s << u"档案摘要_张_三_20240305_080910.pdf"_s;
    // Only the separator is replaced. The two dots stay, because without a separator after them
    // they are just part of a file name.
    QTest::newRow("backslash") << u"知情同意书_..\\李四"_s << u"pdf"_s
                               << u"知情同意书_.._李四_20240305_080910.pdf"_s;
    // Nine forbidden characters become nine underscores, one for one; they are neither dropped nor
    // merged.
    QTest::newRow("every character Windows forbids")
        << u"a\\b/c:d*e?f\"g<h>i|j"_s << u"xlsx"_s << u"a_b_c_d_e_f_g_h_i_j_20240305_080910.xlsx"_s;
    // The tab gives the underscore after the first character. The line feed, U+0001 and U+007F
    // give three more, and the separator before the time stamp makes the run of four.
    QTest::newRow("control characters")
        << u"王\t五\n\u0001\u007F"_s << u"pdf"_s << u"王_五____20240305_080910.pdf"_s;
    // An empty prefix is accepted and leaves the separator at the start of the name.
    QTest::newRow("empty name") << QString() << u"pdf"_s << u"_20240305_080910.pdf"_s;
    // A long patient name would make a name the file system refuses ("File name too long").
    QTest::newRow("300-character name")
        << u"档案摘要_"_s + QString(300, u'王') << u"pdf"_s
        << u"档案摘要_"_s + QString(55, u'王') + u"_20240305_080910.pdf"_s;
    // 70 emoji are 140 UTF-16 units but 280 bytes in UTF-8, so this row tells a limit in bytes
    // from one in characters.
    QString emoji;
    for (int i = 0; i < 70; ++i)
        emoji += u"😀"_s;
    // left(90) counts UTF-16 units, so it keeps 45 whole emoji, or 180 bytes. The row before keeps
    // 13 + 55 * 3 = 178 bytes, and one more character would make 181. Together the two rows pin
    // the cut of the prefix at 180 UTF-8 bytes.
    QTest::newRow("cut between characters, not inside one")
        << emoji << u"xlsx"_s << emoji.left(90) + u"_20240305_080910.xlsx"_s;
}

void TestExport::export_filename() {
    QFETCH(QString, prefix);
    QFETCH(QString, ext);
    QFETCH(QString, name);
    const QString path = exporter::export_filename(prefix, ext);
    QCOMPARE(path, QDir(config::EXPORT_DIR()).filePath(name));
    // Compares the parent folder on its own: a separator left in the prefix would move the file
    // into another folder.
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(config::EXPORT_DIR()).absoluteFilePath());
    // Creating the file for real shows that the file system accepts the name. QSaveFile first
    // writes under a longer temporary name and then renames, so there must be room for that too.
    QSaveFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly) && file.commit(), qPrintable(file.errorString()));
}

void TestExport::xml_escape_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("xml");
    QTest::newRow("markup") << u"A&B<c>"_s << u"A&amp;B&lt;c&gt;"_s;
    QTest::newRow("quotes") << u"\"x\" 'y'"_s << u"&quot;x&quot; &apos;y&apos;"_s;
    // Tab, line feed and carriage return are the only control characters below U+0020 that XML 1.0
    // allows, so they must pass through unchanged.
    QTest::newRow("line breaks and tabs stay") << u"a\tb\nc\r\nd"_s << u"a\tb\nc\r\nd"_s;
    // The _s literal carries its length, so the U+0000 at the end is part of the input and does
    // not end the string early.
    QTest::newRow("forbidden controls dropped") << u"a\u0001b\u000Bc\u001Fd\u0000"_s << u"abcd"_s;
    // XML 1.0 excludes these two code points even as character references, so escaping them is no
    // option and they have to go.
    QTest::newRow("U+FFFE and U+FFFF dropped") << u"x\uFFFEy\uFFFFz"_s << u"xyz"_s;
    QTest::newRow("surrogate pair kept") << u"皮肤😀"_s << u"皮肤😀"_s;
    // A string literal cannot name a lone surrogate, so the input is put together from QChar
    // values: a high one in the middle and a low one at the end.
    QTest::newRow("lone surrogates dropped")
        << (u"a"_s + QChar(0xD800) + u"b"_s + QChar(0xDC00)) << u"ab"_s;
}

void TestExport::xml_escape() {
    QFETCH(QString, text);
    QFETCH(QString, xml);
    QCOMPARE(exporter::xml_escape(text), xml);
}

void TestExport::xlsx_package_parts_in_order() {
    const QString path = out(u"parts.xlsx"_s);
    // The values cover the ways a cell can be written: text with markup, a fraction, an integer, a
    // null, a boolean, and digits held as text whose leading zeros must survive.
    const Table rows = {{u"A&B<"_s, 12.5, 3}, {QVariant(), true, u"00123"_s}};
    QCOMPARE(
        exporter::export_xlsx(
            path, {u"项目"_s, u"数值"_s, u"编号"_s}, rows,
            {.sheet_name = u"统计报表"_s, .widths = {16, 12.5}, .title = u"门诊综合统计报表"_s}),
        path);

    // Reads the parts back in archive order, since the order is compared as well as the content.
    const QList<ZipEntry> entries = read_zip(path);
    QStringList names;
    for (const ZipEntry& e : entries) {
        names << e.name;
        QCOMPARE(e.method, quint16(ZIP_CM_DEFLATE));
    }
    // Must come before the content checks: QCOMPARE leaves the test when the names differ, so
    // entries[0] to entries[5] are known to exist below.
    QCOMPARE(names, (QStringList{u"[Content_Types].xml"_s, u"_rels/.rels"_s, u"xl/workbook.xml"_s,
                                 u"xl/_rels/workbook.xml.rels"_s, u"xl/styles.xml"_s,
                                 u"xl/worksheets/sheet1.xml"_s}));

    // The common start of the three spreadsheet content types; the endings sheet.main+xml,
    // worksheet+xml and styles+xml are added where it is used.
    const QString ct = u"application/vnd.openxmlformats-officedocument.spreadsheetml."_s;
    QCOMPARE(QString::fromUtf8(entries[0].data),
             DECL +
                 u"<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                 "<Default Extension=\"rels\" "
                 "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                 "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                 "<Override PartName=\"/xl/workbook.xml\" ContentType=\""_s +
                 ct +
                 u"sheet.main+xml\"/>"
                 "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\""_s +
                 ct +
                 u"worksheet+xml\"/>"
                 "<Override PartName=\"/xl/styles.xml\" ContentType=\""_s +
                 ct + u"styles+xml\"/></Types>"_s);
    const QString rel = u"http://schemas.openxmlformats.org/officeDocument/2006/relationships"_s;
    // The package relationships lead from the root to the workbook. Relationship ids are local to
    // their part, so rId1 here has nothing to do with rId1 in the workbook's own relationships.
    QCOMPARE(QString::fromUtf8(entries[1].data),
             DECL +
                 u"<Relationships "
                 "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                 "<Relationship Id=\"rId1\" Type=\""_s +
                 rel + u"/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"_s);
    QCOMPARE(QString::fromUtf8(entries[2].data),
             DECL +
                 u"<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                 "xmlns:r=\""_s +
                 rel +
                 u"\"><sheets><sheet name=\"统计报表\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
                 "</workbook>"_s);
    // rId1 must lead to the worksheet, because the sheet element in workbook.xml refers to it by
    // that id. A change to either part has to be made in both.
    QCOMPARE(QString::fromUtf8(entries[3].data),
             DECL +
                 u"<Relationships "
                 "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                 "<Relationship Id=\"rId1\" Type=\""_s +
                 rel +
                 u"/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                 "<Relationship Id=\"rId2\" Type=\""_s +
                 rel + u"/styles\" Target=\"styles.xml\"/></Relationships>"_s);
    // The four edges of the bordered style share this text; each edge adds only its element name
    // around it.
    const QString thin = u"style=\"thin\"><color rgb=\"FFD6DCE6\"/>"_s;
    // Cells refer to cellXfs by position: s="0" is the bordered body style and s="1" the bold,
    // filled and centred style of title and headers. Spreadsheet programs reserve the first two
    // fills, none and gray125, so the header colour has to be fill 2. Inserting a font, fill or
    // border in front shifts these indexes.
    QCOMPARE(QString::fromUtf8(entries[4].data),
             DECL +
                 u"<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                 "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Microsoft YaHei\"/></font>"
                 "<font><b/><sz val=\"11\"/><color rgb=\"FF1F2937\"/>"
                 "<name val=\"Microsoft YaHei\"/></font></fonts>"
                 "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill>"
                 "<fill><patternFill patternType=\"gray125\"/></fill>"
                 "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFE8F1FD\"/>"
                 "<bgColor indexed=\"64\"/></patternFill></fill></fills>"
                 "<borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border>"
                 "<border><left "_s +
                 thin + u"</left><right "_s + thin + u"</right><top "_s + thin +
                 u"</top><bottom "_s + thin +
                 u"</bottom><diagonal/></border></borders>"
                 "<cellStyleXfs count=\"1\">"
                 "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
                 "<cellXfs count=\"2\">"
                 "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" "
                 "applyBorder=\"1\"/>"
                 "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"1\" xfId=\"0\" "
                 "applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\">"
                 "<alignment horizontal=\"center\" vertical=\"center\"/></xf></cellXfs>"
                 "</styleSheet>"_s);
    // Builds the expected text cell. arg() with three strings fills all places in one pass, so a
    // text that itself contained %1 would not be expanded again.
    const auto text = [](const char* ref, int style, const QString& t) {
        return u"<c r=\"%1\" s=\"%2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">%3</t></is></c>"_s
            .arg(QString::fromLatin1(ref), QString::number(style), t);
    };
    // The title takes row 1 and the headers row 2, so the data starts in row 3, which is also the
    // first row that scrolls. Two widths for three columns leave column C without a col element.
    // The null becomes an empty text cell, true becomes the number 1, and 00123 stays text.
    QCOMPARE(
        QString::fromUtf8(entries[5].data),
        DECL +
            u"<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
            "<dimension ref=\"A1:C4\"/>"
            "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"2\" topLeftCell=\"A3\" "
            "activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews>"
            "<cols><col min=\"1\" max=\"1\" width=\"16\" customWidth=\"1\"/>"
            "<col min=\"2\" max=\"2\" width=\"12.5\" customWidth=\"1\"/></cols>"
            "<sheetData><row r=\"1\">"_s +
            text("A1", 1, u"门诊综合统计报表"_s) + u"</row><row r=\"2\">"_s +
            text("A2", 1, u"项目"_s) + text("B2", 1, u"数值"_s) + text("C2", 1, u"编号"_s) +
            u"</row><row r=\"3\">"_s + text("A3", 0, u"A&amp;B&lt;"_s) +
            u"<c r=\"B3\" s=\"0\"><v>12.5</v></c><c r=\"C3\" s=\"0\"><v>3</v></c>"
            "</row><row r=\"4\">"_s +
            text("A4", 0, {}) + u"<c r=\"B4\" s=\"0\"><v>1</v></c>"_s + text("C4", 0, u"00123"_s) +
            u"</row></sheetData></worksheet>"_s);
}

void TestExport::xlsx_layout_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("dimension");
    QTest::addColumn<int>("split");
    QTest::addColumn<QStringList>("row_numbers");
    const QStringList three = {u"甲"_s, u"乙"_s, u"丙"_s};
    // The title row, the header row and 2 data rows make 4 rows, and three headers reach column C,
    // hence A1:C4. Title and headers are frozen, so the split is 2.
    QTest::newRow("title, 3 headers, 2 rows") << u"标题"_s << three << 2 << u"A1:C4"_s << 2
                                              << QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s};
    QTest::newRow("no title, no rows")
        << QString() << three << 0 << u"A1:C1"_s << 1 << QStringList{u"1"_s};
    // Even without columns the header row is written and the dimension stays a valid range, A1:A1,
    // instead of ending before column A.
    QTest::newRow("no headers, no rows")
        << QString() << QStringList{} << 0 << u"A1:A1"_s << 1 << QStringList{u"1"_s};
    // The 27th column has index 26 and is the first with two letters, so the dimension has to end
    // in AA2.
    QTest::newRow("27 headers, 1 row") << QString() << QStringList(27, u"列"_s) << 1 << u"A1:AA2"_s
                                       << 1 << QStringList{u"1"_s, u"2"_s};
}

void TestExport::xlsx_layout() {
    QFETCH(QString, title);
    QFETCH(QStringList, headers);
    QFETCH(int, rows);
    QFETCH(QString, dimension);
    QFETCH(int, split);
    QFETCH(QStringList, row_numbers);
    const QString path = out(u"layout.xlsx"_s);
    // The round brackets ask for that many copies of one row. Each row has two cells whatever the
    // number of headers, so the expected dimensions can only come from the headers.
    exporter::export_xlsx(path, headers, Table(rows, Cells{u"x"_s, 1}), {.title = title});
    const QString xml = sheet_xml(path);

    QVERIFY2(xml.contains(u"<dimension ref=\"%1\"/>"_s.arg(dimension)), qPrintable(xml));
    // The first scrolling row follows directly after the frozen ones: a split of 2 goes with A3, a
    // split of 1 with A2.
    QVERIFY(xml.contains(u"<pane ySplit=\"%1\" topLeftCell=\"A%2\""_s.arg(
        QString::number(split), QString::number(split + 1))));
    QVERIFY(!xml.contains(u"<cols>"_s)); // no widths given
    QStringList found;
    static const QRegularExpression row_re(u"<row r=\"(\\d+)\""_s);
    for (auto it = row_re.globalMatch(xml); it.hasNext();)
        found << it.next().captured(1);
    QCOMPARE(found, row_numbers);
    // Counts the header style over the whole sheet: one cell per header and one for the title. A
    // body cell with that style, or a title repeated across the columns, would raise the count.
    QCOMPARE(xml.count(u" s=\"1\""_s), headers.size() + (title.isEmpty() ? 0 : 1));
    // A1 holds the title or, without one, the first header; it has the header style unless both
    // are missing.
    QCOMPARE(xml.contains(u"<c r=\"A1\" s=\"1\""_s), !title.isEmpty() || !headers.isEmpty());
}

void TestExport::xlsx_cells_and_sheet_name() {
    const QString path = out(u"cells.xlsx"_s);
    // 40 characters, the last 10 beyond the cut; the emoji counts as one character.
    const QString name = u"😀患者档案&<>\"'"_s + QString(21, u'表') + QString(9, u'X');
    // 11 values under two headers, then a row with one value, to show that rows are neither cut
    // nor filled up to the number of headers. 1e16 and 0.1 + 0.2 test how doubles are written, and
    // 1 << 40 does not fit in 32 bits.
    const Table rows = {{3, 12.5, u"12.5"_s, 100.0, 0.1 + 0.2, 1e16, false, qint64(1) << 40,
                         u"a\nb"_s, u"ok\u0001"_s, std::numeric_limits<double>::quiet_NaN()},
                        {u"短行"_s}};
    exporter::export_xlsx(path, {u"一"_s, u"二"_s}, rows, {.sheet_name = name});
    const QString wb = QString::fromUtf8(member(path, u"xl/workbook.xml"_s));
    // The kept name is the emoji, 4 characters, 5 signs and 21 repeats, which makes 31 characters.
    // The cut comes before the escaping: each of the 5 signs counts as one, although its entity is
    // longer.
    QVERIFY2(
        wb.contains(u"name=\"😀患者档案&amp;&lt;&gt;&quot;&apos;"_s + QString(21, u'表') + u"\""_s),
        qPrintable(wb));

    const QString xml = sheet_xml(path);
    // Looks for the complete cell element, so reference, style, kind of cell and value must all
    // match at once.
    const auto number = [&](const char* ref, const char* v) {
        return xml.contains(u"<c r=\"%1\" s=\"0\"><v>%2</v></c>"_s.arg(QString::fromLatin1(ref),
                                                                       QString::fromLatin1(v)));
    };
    const auto text = [&](const char* ref, const QString& v) {
        return xml.contains(
            u"<c r=\"%1\" s=\"0\" t=\"inlineStr\"><is><t xml:space=\"preserve\">%2</t></is></c>"_s
                .arg(QString::fromLatin1(ref), v));
    };
    QVERIFY(number("A2", "3"));
    QVERIFY(number("B2", "12.5"));
    // The same digits as B2, but given as a string: the type of the value decides the kind of
    // cell, not what it looks like.
    QVERIFY(text("C2", u"12.5"_s));
    // A double keeps its ".0" and so can be told from an integer such as A2, which is written
    // without one.
    QVERIFY(number("D2", "100.0"));
    // The sum needs all 17 digits to read back as the same double; rounding to 0.3 would change
    // the value.
    QVERIFY(number("E2", "0.30000000000000004"));
    QVERIFY(number("F2", "1e+16"));
    QVERIFY(number("G2", "0"));
    QVERIFY(number("H2", "1099511627776"));
    QVERIFY(text("I2", u"a\nb"_s));
    // The control character is dropped from cell text as well; one left in would make the XML
    // unreadable.
    QVERIFY(text("J2", u"ok"_s));
    QVERIFY(text("K2", u"nan"_s)); // a number cell "nan" would make the workbook unreadable
    QVERIFY(text("A3", u"短行"_s));
    // Cells missing at the end of a short row are left out, unlike a null value, which is written
    // as an empty text cell.
    QVERIFY(!xml.contains(u"<c r=\"B3\""_s));
    QVERIFY(xml.contains(u"<dimension ref=\"A1:B3\"/>"_s)); // from the headers, not the rows
}

void TestExport::xlsx_sheet_names_are_cleaned_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sheet");
    QTest::newRow("slash") << u"2026/12 统计"_s << u"202612 统计"_s;
    // Seven signs are removed outright, not replaced as in file names, so the letters close up.
    QTest::newRow("every forbidden sign") << u"a\\b/c?d*e[f]g:h"_s << u"abcdefgh"_s;
    // Only apostrophes at the two ends are dropped; the one inside the name stays.
    QTest::newRow("apostrophes at the ends") << u"'患者 's 档案'"_s << u"患者 's 档案"_s;
    // Cleaning first leaves 41 characters, which are cut to 31: the emoji and 30 others. Cutting
    // first would spend one place on the slash and leave only 29 others.
    QTest::newRow("cut after cleaning, in code points")
        << u"😀/"_s + QString(40, u'表') << u"😀"_s + QString(30, u'表');
    // A name made only of forbidden signs ends up empty, and so gets the same default as a name
    // that was empty from the start.
    QTest::newRow("nothing left") << u"/?*:"_s << u"数据"_s;
    QTest::newRow("empty") << QString() << u"数据"_s;
}

void TestExport::xlsx_sheet_names_are_cleaned() {
    QFETCH(QString, name);
    QFETCH(QString, sheet);
    // Checks the cleaning on its own first, so a failure here is told apart from one in the export
    // below.
    QCOMPARE(exporter::clean_sheet_name(name), sheet);
    // The workbook opens in a spreadsheet tool under that name.
    const QString path = out(u"sheet_name.xlsx"_s);
    exporter::export_xlsx(path, {u"一"_s}, {{1}}, {.sheet_name = name});
    const QJsonObject book = read_with_openpyxl(path);
    QVERIFY2(!book.isEmpty(), "openpyxl could not read the workbook");
    QCOMPARE(book[u"sheets"_s].toArray(), QJsonArray{sheet});
}

// A longer cell makes a workbook the spreadsheet must repair: cut, marked, and said.
void TestExport::xlsx_cuts_cells_beyond_the_limit_and_says_so() {
    const QString path = out(u"long.xlsx"_s);
    // Exactly at the limit, so it must come back unchanged and must not be counted in the note.
    const QString longest(exporter::XLSX_CELL_MAX, u'b');
    // Discards notes left by earlier exports, since they stay until they are taken; otherwise they
    // would mix with the ones compared below.
    exporter::take_export_notes();
    exporter::export_xlsx(path, {u"备注"_s},
                          {{QString(40000, u'a')}, {longest}, {QString(40000, u'a')}});
    // The header takes row 1, so the three texts are in A2, A3 and A4.
    const QJsonObject cells = read_with_openpyxl(path)[u"cells"_s].toObject();
    const QString cut = cells[u"A2"_s].toObject()[u"value"_s].toString();
    // The mark is part of the limit: the text is shortened further so that text and mark together
    // are exactly XLSX_CELL_MAX long.
    QCOMPARE(cut.size(), exporter::XLSX_CELL_MAX);
    QVERIFY(cut.endsWith(exporter::XLSX_CUT_MARK));
    QVERIFY(cut.startsWith(u"aaaa"_s));
    QCOMPARE(cells[u"A3"_s].toObject()[u"value"_s].toString(), longest);
    // The two cells of 40000 characters share one note with a count of 2. The cell exactly at the
    // limit is not in it.
    QCOMPARE(exporter::take_export_notes(),
             QStringList{u"有 2 个单元格超过 Excel 单元格 32767 个字符的上限，已截断，截断处标有"
                         "“……（已截断）”。"_s});
    // Taking the notes has emptied the list, so the same note is not reported twice.
    QVERIFY(exporter::take_export_notes().isEmpty());
}

void TestExport::xlsx_as_a_spreadsheet_tool_reads_it() {
    const QString path = out(u"openpyxl.xlsx"_s);
    // 12.5 appears as a number and as text, and the last column holds plain integers, so a wrong
    // guess of the type on either side would show.
    const Table rows = {{u"A&B<"_s, 12.5, u"12.5"_s, u"00123"_s, 7},
                        {QVariant(), true, u"x \"y\" 'z'"_s, u"第一行\n第二行"_s, -3}};
    exporter::export_xlsx(
        path, {u"名称"_s, u"数值"_s, u"文本"_s, u"编号"_s, u"次数"_s}, rows,
        {.sheet_name = u"统计报表"_s, .widths = {16, 12.5, 40}, .title = u"门诊综合统计报表"_s});
    const QJsonObject book = read_with_openpyxl(path);
    QVERIFY2(!book.isEmpty(), "openpyxl could not read the workbook");
    QCOMPARE(book[u"sheets"_s].toArray(), QJsonArray{u"统计报表"_s});
    QCOMPARE(book[u"freeze"_s].toString(), u"A3"_s);
    const QJsonObject widths = book[u"widths"_s].toObject();
    QCOMPARE(widths[u"A"_s].toDouble(), 16.0);
    QCOMPARE(widths[u"B"_s].toDouble(), 12.5);
    QCOMPARE(widths[u"C"_s].toDouble(), 40.0);
    // Three widths for five columns: column D was given none and must not get one of its own.
    QVERIFY(!widths.contains(u"D"_s));

    const QJsonObject cells = book[u"cells"_s].toObject();
    // A reference that is not there gives an empty object, so is() reports a mismatch for it like
    // any other.
    const auto cell = [&](const char* ref) { return cells[QString::fromLatin1(ref)].toObject(); };
    // Compares the Python type as well as the value. It prints the cell itself because QVERIFY
    // would report no more than that the result was false.
    const auto is = [&](const char* ref, const char* type, const QJsonValue& value) {
        const QJsonObject c = cell(ref);
        if (c[u"type"_s].toString() != QLatin1String(type) || c[u"value"_s] != value) {
            qWarning() << ref << c;
            return false;
        }
        return true;
    };
    QVERIFY(is("A1", "str", u"门诊综合统计报表"_s));
    QVERIFY(is("A2", "str", u"名称"_s));
    QVERIFY(is("E2", "str", u"次数"_s));
    QVERIFY(is("A3", "str", u"A&B<"_s));
    QVERIFY(is("B3", "float", 12.5));
    QVERIFY(is("C3", "str", u"12.5"_s));
    QVERIFY(is("D3", "str", u"00123"_s));
    QVERIFY(is("E3", "int", 7));
    // The boolean was written as a plain number cell, so the tool reads the integer 1 and not
    // True.
    QVERIFY(is("B4", "int", 1));
    QVERIFY(is("C4", "str", u"x \"y\" 'z'"_s));
    QVERIFY(is("D4", "str", u"第一行\n第二行"_s));
    QVERIFY(is("E4", "int", -3));
}

// A sheet large enough to be built and deflated in many pieces on several threads reads back
// whole and in order, with a valid checksum.
void TestExport::xlsx_large_sheet_reads_back_whole() {
    const QString path = out(u"large.xlsx"_s);
    Table rows;
    QStringList expected;
    // Markup, quotes and an emoji in each text mean that escapes and multi-byte characters can
    // fall on the border between two pieces, where a wrong join would damage them.
    for (int i = 0; i < 40000; ++i) {
        const QString text =
            u"患者%1 <&> 😀 \"%2\""_s.arg(QString::number(i), QString::number(i % 7));
        rows.append({i, text, QString(), double(i) / 4});
        // Builds the line the script should produce for this row, with 0x1f between the cells. For
        // i = 5 the cells are 5, the text with "5" in it, nothing, and 1.25. The empty third cell
        // must read as an empty string, since the script would print a missing one as None.
        expected.append(u"%1\x1f%2\x1f\x1f%3"_s.arg(QString::number(i), text,
                                                    format::repr_double(double(i) / 4)));
    }
    exporter::export_xlsx(path, {u"序号"_s, u"文本"_s, u"空"_s, u"数"_s}, rows,
                          {.title = u"大表"_s});
    // testzip checks the checksum of each member before openpyxl opens the file. min_row=3 skips
    // title and headers. Floats go through repr so that they match repr_double. Only the row count
    // and a digest are printed, which keeps the output small for 40000 rows.
    const QString script = uR"(
import hashlib, sys, zipfile, openpyxl
assert zipfile.ZipFile(sys.argv[1]).testzip() is None
ws = openpyxl.load_workbook(sys.argv[1], read_only=True).active
rows = ["\x1f".join("None" if v is None else repr(v) if isinstance(v, float) else str(v)
                    for v in r) for r in ws.iter_rows(min_row=3, values_only=True)]
print(len(rows), hashlib.sha256("\x1e".join(rows).encode()).hexdigest())
)"_s;
    const QString got =
        test_support::tool_text(u"/usr/bin/python3"_s, {u"-c"_s, script, path}).trimmed();
    // The rows are joined with 0x1e and encoded as UTF-8 exactly as in the script; a change to a
    // separator on one side has to be made on the other.
    const QByteArray digest =
        QCryptographicHash::hash(expected.join(QChar(0x1e)).toUtf8(), QCryptographicHash::Sha256)
            .toHex();
    QCOMPARE(got, u"40000 "_s + QString::fromLatin1(digest));
}

void TestExport::xlsx_mapping_rows() {
    const QString path = out(u"mapping.xlsx"_s);
    // The first row sets the columns to name, age and balance. The later rows use another order,
    // lack a key or have one too many, so values must be matched by key and not by position.
    const db::Rows rows = {
        make_row({{u"name"_s, u"张三"_s}, {u"age"_s, qint64(30)}, {u"balance"_s, 1340.0}}),
        make_row({{u"balance"_s, 5.5}, {u"name"_s, u"李四"_s}}), // lacks age
        make_row({{u"age"_s, qint64(2)}, {u"extra"_s, u"不导出"_s}, {u"name"_s, u"王五"_s}}),
    };
    exporter::export_xlsx(path, {u"姓名"_s, u"年龄"_s, u"余额"_s}, exporter::table_of(rows));
    const QString xml = sheet_xml(path);
    const auto text = [](const char* ref, const QString& v) {
        return u"<c r=\"%1\" s=\"0\" t=\"inlineStr\"><is><t xml:space=\"preserve\">%2</t></is></c>"_s
            .arg(QString::fromLatin1(ref), v);
    };
    QVERIFY2(xml.contains(u"<row r=\"2\">"_s + text("A2", u"张三"_s) +
                          u"<c r=\"B2\" s=\"0\"><v>30</v></c><c r=\"C2\" s=\"0\"><v>1340.0</v></c>"
                          "</row>"_s),
             qPrintable(xml));
    // The missing age becomes an empty text cell in B3, which keeps the balance in column C.
    QVERIFY(xml.contains(u"<row r=\"3\">"_s + text("A3", u"李四"_s) + text("B3", {}) +
                         u"<c r=\"C3\" s=\"0\"><v>5.5</v></c></row>"_s));
    QVERIFY(xml.contains(u"<row r=\"4\">"_s + text("A4", u"王五"_s) +
                         u"<c r=\"B4\" s=\"0\"><v>2</v></c>"_s + text("C4", {}) + u"</row>"_s));
    QVERIFY(!xml.contains(u"不导出"_s));
    // No options were passed, so the sheet has the default name, the same one an empty name is
    // given.
    QCOMPARE(QString::fromUtf8(member(path, u"xl/workbook.xml"_s)).contains(u"name=\"数据\""_s),
             true);

    // The pick helper gives pages the same column choice for PDF reports.
    QCOMPARE(exporter::pick(rows, {u"age"_s, u"name"_s}),
             (Table{{qint64(30), u"张三"_s}, {QVariant(), u"李四"_s}, {qint64(2), u"王五"_s}}));
}

void TestExport::xlsx_streamed_rows_match_the_table() {
    // Three statements read side by side, each longer than one run of written rows; the rule
    // puts a text shared by many rows in the first cell and drops the third. Every kind of
    // value occurs, and a NULL and an empty text are different keys of the shared text.
    db::execute(u"CREATE TABLE sample (id INTEGER PRIMARY KEY, status TEXT, plan TEXT, n INTEGER, "
                "r REAL, note TEXT, data BLOB)"_s);
    {
        // One transaction around all 9000 inserts avoids a commit for each row. It has to be
        // committed before the queries below read the table.
        db::Transaction tx;
        // 4 statuses and 5 plans repeat with i % 4 and i % 5. As 4 and 5 share no factor, all 20
        // pairs occur within any 20 consecutive rows.
        const QVariantList statuses = {QVariant(), u""_s, u"待随访"_s, u"已完成"_s};
        const QVariantList plans = {QVariant(), u"2024-03-01"_s, u"2024-03-05"_s, u""_s, 7};
        for (int i = 1; i <= 9000; ++i)
            db::execute(u"INSERT INTO sample VALUES (?, ?, ?, ?, ?, ?, ?)"_s,
                        {i, statuses.at(i % 4), plans.at(i % 5),
                         i % 7 ? QVariant(i * 1000003LL) : QVariant(), i / 8.0,
                         i % 3 ? QVariant(u"第%1 <&>\"'"_s.arg(i)) : QVariant(),
                         i % 11 ? QVariant() : QVariant(QByteArray("\x01z"))});
        tx.commit();
    }
    const QString select = u"SELECT id, status, plan, n, r, note, data FROM sample "_s;
    // The three ranges do not overlap and leave no gap: 4500 + 4300 + 200 = 9000 rows. Each is
    // sorted by id, so putting them one after the other gives the same order as the single query
    // used for comparison.
    exporter::SheetQuery query{{{select + u"WHERE id <= 4500 ORDER BY id"_s, {}},
                                {select + u"WHERE id > 4500 AND id <= 8800 ORDER BY id"_s, {}},
                                {select + u"WHERE id > 8800 ORDER BY id"_s, {}}}};
    // The ∅ sign keeps a null apart from an empty text, which would otherwise give the same flag.
    // Both ways of building the sheet use this function, so they differ only in how the rows
    // travel.
    const auto flag = [](const QVariant& status, const QVariant& plan) {
        return u"%1%2|%3%4"_s.arg(status.isNull() ? u"∅"_s : QString(), db::value_text(status),
                                  plan.isNull() ? u"∅"_s : QString(), db::value_text(plan));
    };
    // Counts how often the text is really built. It is atomic because the readers work side by
    // side and call the rule at the same time.
    std::atomic<int> made{0};
    // The text is built from cells 1 and 2, so this must happen before the erase, which moves the
    // later cells forward. The inner function runs only when no text is kept yet for this pair of
    // values.
    query.rule = [&flag, &made](db::StreamRow& row, exporter::RowTexts& texts) {
        row[0] = texts.kept_for({row[1], row[2]}, [&] {
            ++made;
            return flag(row[1].variant(), row[2].variant());
        });
        // Takes the plan out, which leaves six of the seven selected columns, one for each header.
        row.erase(row.begin() + 2);
    };
    // Builds the expected table without the streaming code: one query over all rows, then the same
    // flag and the same column removed by hand.
    exporter::Table table = db::query_table(select + u"ORDER BY id"_s);
    for (exporter::Cells& row : table) {
        row[0] = flag(row[1], row[2]);
        row.removeAt(2);
    }
    const QStringList headers = {u"标记"_s, u"状态"_s, u"数"_s, u"实数"_s, u"备注"_s, u"数据"_s};
    const exporter::XlsxOptions options{.widths = {8, 8, 8, 8, 20, 6}, .title = u"样例"_s};
    const QString streamed = out(u"streamed.xlsx"_s);
    const QString whole = out(u"whole.xlsx"_s);
    // The result is the number of data rows; the title and the header row are not counted.
    QCOMPARE(exporter::stream_xlsx(streamed, headers, query, options), 9000);
    exporter::export_xlsx(whole, headers, table, options);
    // Compares the unpacked sheet, so the two files may be compressed in different pieces and
    // still count as equal.
    QCOMPARE(sheet_xml(streamed), sheet_xml(whole));
    // Each reader makes each of the 20 shared texts at most once.
    QVERIFY2(made >= 20 && made <= 3 * 20, qPrintable(QString::number(made.load())));
    // Uses the same query object again, so streaming must leave its statements and its rule
    // usable.
    QCOMPARE(exporter::read_sheet_rows(query), 9000);
}

void TestExport::xlsx_replaces_existing_file() {
    const QString path = out(u"same.xlsx"_s);
    exporter::export_xlsx(path, {u"第一次"_s}, {});
    exporter::export_xlsx(path, {u"第二次"_s}, {});
    QVERIFY(sheet_xml(path).contains(u"第二次"_s));
    // Exactly one file may remain: the second export replaced the first and left no visible
    // temporary file beside it.
    QCOMPARE(QDir(config::EXPORT_DIR()).entryList(QDir::Files), QStringList{u"same.xlsx"_s});
}

void TestExport::pdf_long_table_pages() {
    // These settings appear in the output below: the organisation in the metadata and the line
    // under the title, the signature in the footer, phone and address at the end of that line.
    settings::save({{u"org_name"_s, u"星河皮肤医学中心"_s},
                    {u"report_sign"_s, u"星河医学 · 质控部"_s},
                    {u"org_phone"_s, u"0571-88886666"_s},
                    {u"org_address"_s, u"杭州市西湖区文三路1号"_s}});
    QStringList headers;
    for (int c = 0; c < 10; ++c)
        headers << u"列标题%1"_s.arg(c + 1);
    Table rows;
    // The row number is padded to three digits, R000 to R299, so that the pattern further down
    // finds each marker whole. The other cells test a fraction, markup that must stay plain text,
    // and a null.
    for (int r = 0; r < 300; ++r)
        rows.append({u"R%1"_s.arg(r, 3, 10, QChar(u'0')), u"张三丰"_s, r, r + 0.5, u"光子嫩肤"_s,
                     u"<b>&amp;</b>"_s, QVariant(), u"皮秒祛斑"_s, u"已完成"_s, u"日生金页"_s});
    const QString path = out(u"long.pdf"_s);
    QCOMPARE(exporter::export_pdf_report(path, u"门诊综合统计报表"_s, headers, rows,
                                         {.subtitle = u"统计区间：2024-03-01 ~ 2024-03-31"_s,
                                          .summary = {{u"新增患者"_s, 12}, {u"复诊患者"_s, 7}}}),
             path);

    const QString info = test_support::tool_text(u"pdfinfo"_s, {path});
    QVERIFY2(info.contains(u"Title:           门诊综合统计报表"_s), qPrintable(info));
    // No orientation is given, so this also fixes landscape as the default.
    QVERIFY2(info.contains(u"Page size:       842 x 595 pts (A4)"_s), qPrintable(info));
    const QString meta = test_support::tool_text(u"pdfinfo"_s, {u"-meta"_s, path});
    QVERIFY2(meta.contains(u"<dc:creator><rdf:Seq><rdf:li>星河皮肤医学中心</rdf:li>"_s),
             qPrintable(meta));

    const QString fonts = test_support::tool_text(u"pdffonts"_s, {path});
    QVERIFY2(fonts.contains(u"UMing"_s) || fonts.contains(u"SimSun"_s), qPrintable(fonts));
    QVERIFY2(!fonts.contains(u"Noto"_s), qPrintable(fonts));
    // The first two lines of pdffonts are the column titles and a rule; the fonts start after
    // them.
    for (const QString& line : fonts.split(u'\n').mid(2))
        if (!line.trimmed().isEmpty())
            QVERIFY2(line.contains(u" yes "_s), qPrintable(fonts)); // embedded

    const int pages = pdf_pages(path);
    QVERIFY2(pages >= 5, qPrintable(QString::number(pages)));
    QString all;
    // Headers, page number and signature are checked page by page, because each page has to repeat
    // them; the joined text would hide a page that lacks them.
    for (int p = 1; p <= pages; ++p) {
        const QString text = pdf_page_text(path, p);
        for (const QString& h : headers)
            QVERIFY2(text.contains(h),
                     qPrintable(u"page %1 lacks %2"_s.arg(QString::number(p), h)));
        QVERIFY2(text.contains(u"第 %1 页"_s.arg(p)), qPrintable(text));
        QVERIFY(text.contains(u"星河医学 · 质控部 · Lumeris"_s));
        all += text;
    }
    QVERIFY(all.contains(u"门诊综合统计报表"_s));
    // One comparison fixes both the order of the parts and the gaps between them: subtitle, time,
    // organisation, program, phone, address.
    QVERIFY2(all.contains(spaced(u"统计区间：2024-03-01 ~ 2024-03-31\u3000生成时间：2024-03-05 "
                                 "08:09\u3000机构：星河皮肤医学中心\u3000系统：Lumeris v1.0.0"
                                 "\u30000571-88886666\u3000杭州市西湖区文三路1号"_s)),
             qPrintable(all.left(600)));
    QVERIFY(all.contains(u"新增患者"_s) && all.contains(u"复诊患者"_s));
    QVERIFY(all.contains(u"<b>&amp;</b>"_s)); // plain text, not markup
    QVERIFY(all.contains(u"日生金页"_s));     // characters a wrong ToUnicode map garbles
    QVERIFY(all.contains(u"299.5"_s) && all.contains(u"0.5"_s));
    // Every row once, in order: no row was split or lost at a page break.
    static const QRegularExpression marker(u"R\\d{3}"_s);
    QStringList seen;
    for (auto it = marker.globalMatch(all); it.hasNext();)
        seen << it.next().captured();
    // The count comes first: it catches lost and repeated rows and makes sure that seen[r] exists
    // in the loop below.
    QCOMPARE(seen.size(), 300);
    for (int r = 0; r < 300; ++r)
        QCOMPARE(seen[r], u"R%1"_s.arg(r, 3, 10, QChar(u'0')));
}

void TestExport::pdf_layout_geometry() {
    QStringList headers;
    for (int c = 0; c < 10; ++c)
        headers << u"H%1"_s.arg(c);
    const QString path = out(u"geometry.pdf"_s);
    // The table has a single cell under ten headers, so the column positions can only come from
    // the headers. Three summary pairs force a second, half-filled summary row.
    exporter::export_pdf_report(
        path, u"几何"_s, headers, {{u"v0"_s}},
        {.summary = {{u"甲项"_s, 41}, {u"乙项"_s, 2.5}, {u"丙项"_s, u"三"_s}}});
    const QList<Word> words = pdf_words(path, 1);

    // Ten equal columns of (297 - 28) / 10 = 26.9 mm from the left margin.
    for (int c = 0; c < 10; ++c) {
        const Word* w = find_word(words, headers[c]);
        // Leaves the test when the word is missing, before the pointer is used.
        QVERIFY(w);
        // The 4 pt are the space between the cell border and its text. For c = 0 the word is
        // expected at 39.7 + 4 = 43.7 pt, for c = 9 at 256.1 mm or 725.9 + 4 = 729.9 pt.
        QVERIFY2(qAbs(w->x - (mm_to_pt(14 + c * 26.9) + 4)) < 1.0,
                 qPrintable(u"%1 at %2"_s.arg(headers[c], QString::number(w->x))));
    }
    // Summary: two pairs per row on 38/32/38/32 mm columns centred on the text width.
    const double left = mm_to_pt(14 + (269 - 140) / 2.0);
    // left is 14 + 64.5 = 78.5 mm, about 222.5 pt, because the four columns are 140 mm wide in a
    // text width of 269 mm. The labels start at 0 and 70 mm from there, the values at 38 and 102
    // mm.
    const Word* a = find_word(words, u"甲项"_s);
    const Word* a_value = find_word(words, u"41"_s);
    const Word* b = find_word(words, u"乙项"_s);
    const Word* c = find_word(words, u"丙项"_s);
    QVERIFY(a && a_value && b && c);
    QVERIFY(qAbs(a->x - (left + 4)) < 1.0);
    QVERIFY(qAbs(a_value->x - (left + mm_to_pt(38) + 4)) < 1.0);
    QVERIFY(qAbs(b->x - (left + mm_to_pt(70) + 4)) < 1.0);
    QVERIFY(qAbs(a->y - b->y) < 0.5);
    // The third pair starts a new row: it has the same left edge as the first pair and lies
    // clearly below it.
    QVERIFY(qAbs(c->x - a->x) < 0.5);
    QVERIFY(c->y > a->y + 10);
    const Word* c_value = find_word(words, u"三"_s);
    QVERIFY(c_value && qAbs(c_value->y - c->y) < 1.5);
    for (const Word& w : words) // the second row's last two cells stay empty
        if (qAbs(w.y - c->y) < 1.5)
            QVERIFY2(w.x < left + mm_to_pt(70), qPrintable(w.text));
    // The footer's base line sits 9 mm above the bottom edge.
    const Word* page = find_word(words, u"页"_s);
    // 595.276 pt is the 210 mm height of the page. The base line is at about 569.8 pt from the
    // top, and y is the top of the word, so it has to be up to 10 pt above that.
    QVERIFY(page && page->y < 595.276 - mm_to_pt(9) && page->y > 595.276 - mm_to_pt(9) - 10);
    QVERIFY(find_word(words, u"Lumeris"_s));
}

void TestExport::pdf_without_rows_portrait() {
    const QString path = out(u"empty.pdf"_s);
    // There is a header but no row, and landscape is switched off, which are the two cases the
    // long report does not cover.
    exporter::export_pdf_report(
        path, u"知情同意书"_s, {u"内容"_s}, {},
        {.subtitle = u"患者：张三\u3000签署日期：2024-03-05"_s, .landscape = false});
    QCOMPARE(pdf_pages(path), 1);
    QVERIFY(test_support::tool_text(u"pdfinfo"_s, {path}).contains(u"595 x 842 pts (A4)"_s));
    const QString text = pdf_page_text(path, 1);
    QVERIFY(text.contains(u"知情同意书"_s));
    // A subtitle from the caller comes first and the generated parts follow it. No settings are
    // saved in this test, so the organisation name is the default from config.
    QVERIFY(text.contains(spaced(u"患者：张三\u3000签署日期：2024-03-05\u3000生成时间：2024-03-05 "
                                 "08:09\u3000机构：%1"_s.arg(config::ORG_NAME))));
    QVERIFY(text.contains(u"（本报表无数据）"_s));
    QVERIFY(!text.contains(u"内容"_s)); // no table without rows
    // Without a report signature the organisation name signs the footer.
    QVERIFY(text.contains(u"%1 · Lumeris"_s.arg(config::ORG_NAME)));
    QVERIFY(text.contains(u"第 1 页"_s));
}

void TestExport::pdf_row_taller_than_a_page() {
    // One consent paragraph without line breaks: longer than a portrait page can hold.
    QString paragraph;
    // Each sentence has 12 characters, 4800 in all, and a number with three digits, so a piece
    // lost at a page break can be named.
    for (int i = 0; i < 400; ++i)
        paragraph += u"第%1句知情同意内容。"_s.arg(i, 3, 10, QChar(u'0'));
    const QString path = out(u"tall.pdf"_s);
    // A short row before and one after the tall row show that splitting it disturbs neither of
    // them.
    exporter::export_pdf_report(path, u"知情同意书"_s, {u"内容"_s},
                                {{u"前一行"_s}, {paragraph}, {u"后一行"_s}}, {.landscape = false});
    const int pages = pdf_pages(path);
    QVERIFY2(pages >= 2, qPrintable(QString::number(pages)));
    QString all;
    for (int p = 1; p <= pages; ++p) {
        const QString text = pdf_page_text(path, p);
        QVERIFY(text.contains(u"内容"_s));
        QVERIFY(text.contains(u"第 %1 页"_s.arg(p)));
        all += text;
    }
    // The paragraph wraps in the cell, and the extracted text has a line break at each wrap,
    // possibly inside a sentence. Without the breaks the sentences can be found whole.
    all.remove(u'\n');
    QVERIFY(all.contains(u"前一行"_s));
    // The rows after a split one continue right below its last piece.
    QString last = pdf_page_text(path, pages);
    QVERIFY(last.contains(u"后一行"_s));
    // The last sentence and the row after it must share the last page, so the tall row does not
    // force a new one. remove() changes last itself, so checks that need its line breaks have to
    // come before this.
    QVERIFY(last.remove(u'\n').contains(u"第399句知情同意内容。"_s));
    // Samples every 37th sentence, from 0 to 370, so that the start, the middle and the end of the
    // paragraph are covered.
    for (int i = 0; i < 400; i += 37)
        QVERIFY2(all.contains(u"第%1句知情同意内容。"_s.arg(i, 3, 10, QChar(u'0'))),
                 qPrintable(QString::number(i)));
}

void TestExport::write_failures_data() {
    QTest::addColumn<bool>("pdf");
    QTest::newRow("xlsx") << false;
    QTest::newRow("pdf") << true;
}

void TestExport::write_failures() {
    QFETCH(bool, pdf);
    // Both formats go through the same three failures with the smallest possible report, so they
    // have to report errors in the same way.
    const auto write = [&](const QString& path) {
        if (pdf)
            exporter::export_pdf_report(path, u"报表"_s, {u"列"_s}, {{1}});
        else
            exporter::export_xlsx(path, {u"列"_s}, {{1}});
    };
    const QString ext = pdf ? u"pdf"_s : u"xlsx"_s;
    const QDir exports(config::EXPORT_DIR());

    // A folder that does not exist (the exports folder deleted under the program's feet).
    const QString missing = exports.filePath(u"gone/report."_s + ext);
    QVERIFY_THROWS_EXCEPTION(exporter::Error, write(missing));
    // The failed export must not leave anything at the target path.
    QVERIFY(!QFileInfo::exists(missing));

    // A "folder" that is a file cannot hold anything.
    QFile blocker(exports.filePath(u"blocker"_s));
    // Opening for writing creates the empty file and closing it is enough; it only has to exist as
    // a file where the next path expects a folder.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY_THROWS_EXCEPTION(exporter::Error, write(exports.filePath(u"blocker/report."_s + ext)));

    // The target is taken by a folder: the rename fails and no temporary file stays behind.
    QVERIFY(exports.mkdir(u"taken."_s + ext));
    // Written as try and catch because the message is checked too: it must name the target, so
    // that the user can tell which file failed.
    try {
        write(exports.filePath(u"taken."_s + ext));
        QFAIL("writing over a folder succeeded");
    } catch (const exporter::Error& e) {
        QVERIFY(e.message().contains(u"taken."_s + ext));
    }
    // Hidden entries are listed as well, so a temporary file whose name starts with a dot would be
    // seen. The list also shows that the missing folder was not created by the failed export.
    QCOMPARE(exports.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{u"blocker"_s, u"taken."_s + ext}));
}

// Defines main, which runs the slots of TestExport. The class with Q_OBJECT is declared in a
// source file and not in a header, so the generated moc code has to be included at the end, after
// the class is known.
QTEST_MAIN(TestExport)
#include "test_export.moc"
