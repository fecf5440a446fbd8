// Reading written files back with the tools a user would open them with (pdftotext,
// openpyxl), so a test sees what they see. A tool that cannot start, hangs or fails ends the
// test program at once with the tool's own error output: an empty reading must never pass
// for an empty file. Under Wine (LUMERIS_TOOL_RELAY names a folder) the tools run on the
// Linux side through the Windows test runner's relay.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>

namespace test_support {

// What `program` prints on its standard output.
QByteArray run_tool(const QString& program, const QStringList& args);
// The same, as UTF-8 text.
QString tool_text(const QString& program, const QStringList& args);

// The JSON a Python script prints; `args` follow the script in sys.argv[1:].
QJsonDocument python_json(const QString& script, const QStringList& args);

enum class EmptyCells { Null, Blank };
// The cell values of the workbook's active sheet, row by row, as openpyxl reads them; empty
// cells as JSON null or as "".
QJsonArray xlsx_rows(const QString& path, EmptyCells empty = EmptyCells::Null);

enum class PdfText { Raw, Layout };
// A PDF's text as pdftotext gives it: in content order (-raw) or laid out as on the page.
QString pdf_text(const QString& path, PdfText mode = PdfText::Raw);
// The number of pages pdfinfo counts.
int pdf_pages(const QString& path);

} // namespace test_support
