// Amounts of money as whole cents: reading a typed or stored amount exactly, and the small
// conversions the ledger and the cost checks share. Every comparison and sum of money in the
// system is done in cents; yuan as a double exist only at the edges (the REAL columns, the
// screens).
#pragma once

#include <QString>
#include <QVariant>
#include <QtGlobal>
#include <optional>

namespace dao {

// The largest magnitude handled, 2^53 - 1 cents (about 90 trillion yuan): every amount up to
// it survives the trip through a REAL column (cents / 100.0) back to the same cents.
inline constexpr qint64 MAX_CENTS = (qint64(1) << 53) - 1;

// A plain decimal amount of yuan as cents, rounded half away from zero at the cent:
// "12.5" -> 1250, " -3 " -> -300, "0.005" -> 1, "-0.005" -> -1, ".5" -> 50, "5." -> 500.
// Blanks around the number and one leading sign are allowed; nothing else is: no exponent
// ("1e3"), no group separators ("1,000"), no "nan"/"inf", no trailing text ("12.5x").
// nullopt for such text, for empty text and beyond MAX_CENTS.
std::optional<qint64> parse_cents(const QString& text);

// A number of yuan as cents, read from the shortest decimal text that gives back the same
// double (0.285 reads as "0.285" and rounds to 29), so a number and its typed text agree.
// nullopt for nan, inf and beyond MAX_CENTS.
std::optional<qint64> parse_cents(double yuan);

// An amount given either as text (parse_cents) or as a number (integers are whole yuan,
// doubles as above); nullopt for null, booleans and anything else.
std::optional<qint64> amount_cents(const QVariant& amount);

// The value stored in a REAL money column.
inline double cents_to_yuan(qint64 cents) {
    return static_cast<double>(cents) / 100.0;
}

// A stored amount (REAL column) as cents: the nearest cent of the binary value, half away
// from zero, the same as SQL's ROUND(x * 100). Exact for every value cents_to_yuan makes; a
// null, unreadable or out-of-range value counts as 0.
qint64 stored_cents(const QVariant& value);

// "1340.00", "-0.01", "0.00": the amount with two decimals, no grouping and no symbol, exact.
QString cents_text(qint64 cents);

} // namespace dao
