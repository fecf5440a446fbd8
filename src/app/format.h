// Numbers as text: the one place that turns amounts and measurements into the strings that
// screens, workbooks and reports show. Every function is independent of the process locale,
// so a workstation set to a comma-decimal locale still writes "12.50".
#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QtGlobal>
#include <string>

namespace format {

// The shortest text that reads back as exactly `v`, spelled the way spreadsheet and report
// cells expect: "100.0", "12.5", "0.30000000000000004", "1e+16", "1e-07", "-0.0", "nan",
// "inf". Scientific notation is used for exponents below -4 or from 16 on.
QString repr_double(double v);
// The same text appended to `out` (ASCII), for writers that build UTF-8 directly.
void append_repr_double(std::string& out, double v);

// `v` with exactly `decimals` digits after the point (negative counts as 0), rounded from
// the exact binary value with ties to even: 2.675 gives "2.67", 0.125 gives "0.12". No
// group separators. Non-finite values give "nan", "inf" or "-inf".
QString fixed(double v, int decimals);

// The display form of an amount of money: sign, "¥" (when `symbol`), the whole part in
// groups of three and `decimals` places: "¥1,340.00", "-¥1,234.50". A value that does not
// read as a finite number (null, empty, "abc", "1,234", nan, inf) shows as zero. Texts are
// read as C-locale numbers ("12.5", " -3 ", "1e3").
QString money(const QVariant& v, int decimals = 2, bool symbol = true);
QString money(double v, int decimals = 2, bool symbol = true);

// An integer with "," between groups of three digits: "1,234,567", "-1,000".
QString thousands(qint64 n);

// `text` with each placeholder key (e.g. "{name}") replaced by its value in one pass from left
// to right: at each position the first key of `values` written there is replaced and the scan
// goes on after it, never inside an inserted value. Other braces stay as written.
QString fill_placeholders(const QString& text, const QList<std::pair<QString, QString>>& values);

} // namespace format
