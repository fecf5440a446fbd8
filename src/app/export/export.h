// Report writers: the names of export files in the exports folder, XLSX workbooks (our own
// SpreadsheetML parts in a deflated ZIP) and PDF list reports (Qt's PDF engine with our own
// table paginator). No widgets here: pages ask the user and open the result themselves.
//
// Both writers build the whole file first and then replace the target in one rename, so a
// failure never leaves a half-written report behind; failures throw exporter::Error.
#pragma once

#include "db.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPageLayout>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class QPagedPaintDevice;

namespace exporter {

using namespace Qt::Literals::StringLiterals;

// A report that could not be written (folder missing or not writable, file locked by another
// program). what() is UTF-8; message() is the same text for a message box.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// One row of values in column order. A value is null (an invalid QVariant), a bool, an
// integer, a real number or a text; anything else is written as its QVariant text.
using Cells = QVariantList;
using Table = QList<Cells>;
// (label, value) pairs of the PDF summary block, in order.
using Summary = QList<std::pair<QString, QVariant>>;

// EXPORT_DIR/<prefix>_YYYYMMDD_HHMMSS.<ext>, the time from the program's clock. Characters
// Windows forbids in file names (\ / : * ? " < > |) and control characters become "_"; the
// prefix is cut to EXPORT_PREFIX_MAX characters and EXPORT_PREFIX_MAX_BYTES bytes of UTF-8
// (a long patient name would make a name the file system refuses).
inline constexpr int EXPORT_PREFIX_MAX = 60;
inline constexpr int EXPORT_PREFIX_MAX_BYTES = 180;
QString export_filename(const QString& prefix, const QString& ext);

// What the user should know about the file just written besides its place (a cell cut to the
// spreadsheet's limit): the writers add notes, the export flow takes them for its completion
// message. take_export_notes() returns them and starts afresh.
void add_export_note(const QString& note);
QStringList take_export_notes();

// The longest text a spreadsheet cell holds; a longer one is cut and ends with XLSX_CUT_MARK.
inline constexpr qsizetype XLSX_CELL_MAX = 32767;
inline const QString XLSX_CUT_MARK = u"……（已截断）"_s;

// The sheet name a workbook can carry: without \ / ? * [ ] : and without apostrophes at
// either end, cut to 31 code points, "数据" when nothing is left.
QString clean_sheet_name(const QString& name);

// The parts of a workbook beyond its table. Callers name the fields they set.
struct XlsxOptions {
    QString sheet_name = u"数据"_s; // cleaned (clean_sheet_name)
    // Column widths in character units from column A (may be shorter than the headers).
    QList<double> widths{};
    QString title{}; // empty: no title row
};

// Writes a one-sheet workbook (an existing file is replaced) and returns `path`.
QString export_xlsx(const QString& path, const QStringList& headers, const Table& rows,
                    const XlsxOptions& options = {});

// ---- sheets read straight from the database ----

// Texts a row rule makes for the cells it puts in place. One reader's rows share one, so texts
// that many rows repeat are made once per sheet (`kept_for`).
class RowTexts {
public:
    // The text `make` gives for the values `key` (all that text depends on), made the first
    // time and kept until the whole sheet is written.
    db::Value kept_for(std::initializer_list<db::Value> key, const std::function<QString()>& make);

private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept {
            return std::hash<std::string_view>{}(key);
        }
    };
    std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>> m_shared;
    std::string m_key;
};
// Turns a row as read into the row the sheet shows, in place (replacing, adding or removing
// cells). It runs on the threads that read, several at once: it may only read what it shares.
using RowRule = std::function<void(db::StreamRow& row, RowTexts& texts)>;

// A sheet's rows as statements read side by side (db::stream_tables): their rows, joined in
// the order given and each passed through `rule` (none: as read), are the sheet's rows.
struct SheetQuery {
    std::vector<std::pair<QString, db::Args>> parts;
    RowRule rule{};
};

// Writes a one-sheet workbook of the query's rows as they are read, never holding them all,
// exactly as export_xlsx writes a table of the same values (an existing file is replaced);
// returns the number of rows written.
qsizetype stream_xlsx(const QString& path, const QStringList& headers, const SheetQuery& rows,
                      const XlsxOptions& options = {});
// Reads the query's rows through its rule as stream_xlsx does, without writing them; returns
// their number.
qsizetype read_sheet_rows(const SheetQuery& rows);

// The parts of a list report beyond its title and table. Callers name the fields they set.
// A signature line after the table: the label, the picture beside it (kept in proportion,
// at most 60 × 20 mm; none when null) on one rule, then the lines under it.
struct SignatureLine {
    QString label{}; // empty: no signature line
    QImage image{};
    QStringList lines{};
};

// A picture of a report: figures stand side by side under the title block, each fitted into
// an equal share of the width, with its caption centred under it.
struct PdfFigure {
    QImage image{};
    QString caption{};
};

struct PdfOptions {
    QString subtitle{}; // leads the meta line under the title
    QList<PdfFigure> figures{};
    double figure_height_mm = 100; // the frame each figure is fitted into
    Summary summary{};             // empty: no summary block
    bool landscape = true;
    SignatureLine signature{};
    QString footer_note{}; // after the sign in every page's footer
};

// A list report as one value: what export_pdf_report writes and a printer prints.
struct PdfReport {
    QString title;
    QStringList headers;
    Table rows;
    PdfOptions options = {};
};

// Writes an A4 list report (title, meta line, optional summary block, one table, a footer on
// every page) and returns `path`. Needs a QGuiApplication (fonts).
QString export_pdf_report(const QString& path, const QString& title, const QStringList& headers,
                          const Table& rows, const PdfOptions& options = {});

// The pages of that report painted on any paged device (the PDF writer, a printer) that has
// pdf_page_layout() and, where it can, pdf_resolution(); returns the number of pages. A
// printer given the same layout and resolution gets the same pages as the file.
int paint_pdf_report(QPagedPaintDevice& device, const QString& title, const QStringList& headers,
                     const Table& rows, const PdfOptions& options = {});
inline QString export_pdf_report(const QString& path, const PdfReport& report) {
    return export_pdf_report(path, report.title, report.headers, report.rows, report.options);
}
inline int paint_pdf_report(QPagedPaintDevice& device, const PdfReport& report) {
    return paint_pdf_report(device, report.title, report.headers, report.rows, report.options);
}
// A4 in the report's orientation, without margins (the report keeps its own).
QPageLayout pdf_page_layout(const PdfOptions& options);
// Device units per inch the report asks of its device.
int pdf_resolution();

// Mapping rows as a table: the first row's columns fix the columns and their order for every
// row; a column that a later row lacks gives null.
Table table_of(const db::Rows& rows);
// The values of `columns` of every row, in that order; a column a row lacks gives null.
Table pick(const db::Rows& rows, const QStringList& columns);

// ---- pieces shared with the tests ----

// Bijective base 26: 0 -> "A", 25 -> "Z", 26 -> "AA", 702 -> "AAA".
QString column_letters(int column);
// "C7" for column 2 (from 0) and row 7 (from 1).
QString cell_ref(int column, int row);
// The text a report shows for a value: null "", true "1", false "0", integers in decimal,
// reals as their shortest round-trip text ("100.0", "12.5").
QString value_text(const QVariant& value);
// Text for XML content and attribute values: & < > " ' become references and the
// characters XML 1.0 forbids (most C0 controls, lone surrogates, U+FFFE, U+FFFF) are dropped.
QString xml_escape(const QString& text);
// The font family of PDF reports ("SimSun" on Windows, "AR PL UMing CN" on Debian).
QString pdf_font_family();

} // namespace exporter
