// The worksheet part of an XLSX workbook: its XML written straight as UTF-8 in runs of rows and
// deflated run by run on every core, as one raw deflate stream that the ZIP writer copies as
// is. Only the compressed runs are kept, so a sheet of any length is never held whole.
#pragma once

#include "export/export.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

namespace exporter::xlsx {

// The fastest deflate level: a 100 000-row sheet zips four times faster than at the default
// level for a file about half again as large, and the user waits for the export.
inline constexpr int DEFLATE_LEVEL = 1;

// The XML declaration every part starts with, and the spreadsheet namespace.
inline const QString XML_DECL =
    QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
inline const QString NS_MAIN =
    QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");

// The deflated sheet: its pieces in order, the size and CRC-32 of the XML they hold.
struct Deflated {
    std::vector<std::string> pieces;
    std::uint64_t size = 0;
    std::uint64_t compressed = 0;
    unsigned long crc = 0;
};

// What the sheet shows besides its rows.
struct Layout {
    const QStringList& headers;
    const QList<double>& widths;
    const QString& title; // empty: no title row
};

// The sheet of a table of values.
Deflated sheet_of_table(const Layout& layout, const Table& rows);
// The sheet of a query's rows as they are read; `rows` gets their number.
Deflated sheet_of_query(const Layout& layout, const SheetQuery& query, qsizetype& rows);

// Text cells cut to the spreadsheet's limit in the sheets written since the last reset.
void reset_cut_cells();
qsizetype cut_cells();

} // namespace exporter::xlsx
