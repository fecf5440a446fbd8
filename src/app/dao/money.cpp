#include "dao/money.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace dao {

using namespace Qt::Literals::StringLiterals;

namespace {

bool is_ascii_digit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Digits of a plain decimal, sign and point already located: integer part, fraction part.
std::optional<qint64> cents_of(QStringView whole, QStringView fraction, bool negative) {
    qint64 units = 0;
    for (const QChar c : whole) {
        units = units * 10 + (c.unicode() - u'0');
        if (units > MAX_CENTS / 100 + 1)
            return std::nullopt;
    }
    qint64 cents = units * 100;
    if (fraction.size() > 0)
        cents += (fraction.at(0).unicode() - u'0') * 10;
    if (fraction.size() > 1)
        cents += fraction.at(1).unicode() - u'0';
    // Half away from zero: only the third decimal decides (…5 and above rounds up).
    if (fraction.size() > 2 && fraction.at(2) >= u'5')
        cents += 1;
    if (cents > MAX_CENTS)
        return std::nullopt;
    return negative ? -cents : cents;
}

} // namespace

std::optional<qint64> parse_cents(const QString& text) {
    const QString s = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s.at(i) == u'+' || s.at(i) == u'-')) {
        negative = s.at(i) == u'-';
        ++i;
    }
    const qsizetype whole_start = i;
    while (i < s.size() && is_ascii_digit(s.at(i)))
        ++i;
    const qsizetype whole_end = i;
    qsizetype frac_start = i, frac_end = i;
    if (i < s.size() && s.at(i) == u'.') {
        frac_start = ++i;
        while (i < s.size() && is_ascii_digit(s.at(i)))
            ++i;
        frac_end = i;
    }
    if (i != s.size() || (whole_end == whole_start && frac_end == frac_start))
        return std::nullopt;
    const QStringView view(s);
    return cents_of(view.sliced(whole_start, whole_end - whole_start),
                    view.sliced(frac_start, frac_end - frac_start), negative);
}

std::optional<qint64> parse_cents(double yuan) {
    if (!std::isfinite(yuan) || std::fabs(yuan) > static_cast<double>(MAX_CENTS) / 100.0 + 1.0)
        return std::nullopt;
    // Fixed notation, shortest digits that round-trip; at most a few hundred characters.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), yuan, std::chars_format::fixed);
    if (ec != std::errc())
        return std::nullopt;
    return parse_cents(QString::fromLatin1(buf, end - buf));
}

std::optional<qint64> amount_cents(const QVariant& amount) {
    if (amount.isNull())
        return std::nullopt;
    switch (amount.typeId()) {
    case QMetaType::QString:
        return parse_cents(amount.toString());
    case QMetaType::Double:
    case QMetaType::Float:
        return parse_cents(amount.toDouble());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long: {
        const qint64 n = amount.toLongLong();
        if (n > MAX_CENTS / 100 || n < -MAX_CENTS / 100)
            return std::nullopt;
        return n * 100;
    }
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong: {
        const quint64 n = amount.toULongLong();
        if (n > static_cast<quint64>(MAX_CENTS / 100))
            return std::nullopt;
        return static_cast<qint64>(n) * 100;
    }
    default:
        return std::nullopt;
    }
}

qint64 stored_cents(const QVariant& value) {
    if (value.isNull())
        return 0;
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        // The nearest cent of the stored binary value, as SQL's ROUND(x * 100) gives it, so
        // sums taken in SQL and values read one by one agree.
        const double scaled = value.toDouble() * 100.0;
        if (!std::isfinite(scaled) || std::fabs(scaled) > static_cast<double>(MAX_CENTS))
            return 0;
        return std::llround(scaled);
    }
    return amount_cents(value).value_or(0);
}

QString cents_text(qint64 cents) {
    const bool negative = cents < 0;
    // Negated in unsigned arithmetic, so even the most negative value has a magnitude.
    const quint64 magnitude =
        negative ? 0 - static_cast<quint64>(cents) : static_cast<quint64>(cents);
    return u"%1%2.%3"_s.arg(negative ? u"-"_s : QString(), QString::number(magnitude / 100),
                            u"%1"_s.arg(magnitude % 100, 2, 10, QChar(u'0')));
}

} // namespace dao
