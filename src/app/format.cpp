#include "format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace format {

using namespace Qt::Literals::StringLiterals;

namespace {

QString non_finite(double v) {
    if (std::isnan(v))
        return u"nan"_s;
    return v < 0 ? u"-inf"_s : u"inf"_s;
}

// Inserts "," every three digits from the right of a run of ASCII digits.
QString group_digits(const QString& digits) {
    QString out;
    out.reserve(digits.size() + digits.size() / 3);
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out += u',';
        out += digits.at(i);
    }
    return out;
}

} // namespace

void append_repr_double(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += std::isnan(v) ? "nan" : v < 0 ? "-inf" : "inf";
        return;
    }
    // Shortest round-trip digits in scientific form, e.g. "-1.2345e+02", "5e-324".
    char sci[64];
    const char* const end =
        std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    const char* p = sci;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    char digits[32];
    std::size_t count = 0;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.')
            digits[count++] = *p;
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);

    const std::string_view all(digits, count);
    if (exponent < -4 || exponent >= 16) {
        out += all.substr(0, 1);
        if (count > 1) {
            out += '.';
            out += all.substr(1);
        }
        const int mag = std::abs(exponent);
        out += exponent < 0 ? "e-" : "e+";
        if (mag < 10)
            out += '0';
        char buf[8];
        out.append(buf, std::to_chars(buf, buf + sizeof buf, mag).ptr);
    } else if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += all;
    } else {
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (count <= whole) {
            out += all;
            out.append(whole - count, '0');
            out += ".0";
        } else {
            out += all.substr(0, whole);
            out += '.';
            out += all.substr(whole);
        }
    }
}

QString repr_double(double v) {
    std::string out;
    append_repr_double(out, v);
    return QString::fromLatin1(out);
}

QString fixed(double v, int decimals) {
    if (!std::isfinite(v))
        return non_finite(v);
    if (decimals < 0)
        decimals = 0;
    // std::to_chars works like printf in the "C" locale: the rounding of "%.*f" (exact binary
    // value, ties to even) without depending on setlocale(), which QCoreApplication sets from
    // the environment. The largest double has 309 whole digits.
    std::string buf(static_cast<std::size_t>(decimals) + 320, '\0');
    const auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
    if (res.ec != std::errc())
        return {};
    return QString::fromLatin1(buf.data(), res.ptr - buf.data());
}

QString money(double v, int decimals, bool symbol) {
    if (!std::isfinite(v))
        v = 0.0;
    // The sign follows the value itself, so -0.001 keeps its "-" even where the body
    // rounds to zero; -0.0 is not below zero and shows no sign.
    const QString sign = v < 0 ? u"-"_s : QString();
    const QString body = fixed(std::fabs(v), decimals);
    const qsizetype point = body.indexOf(u'.');
    const QString whole = point < 0 ? body : body.left(point);
    const QString rest = point < 0 ? QString() : body.mid(point);
    return sign + (symbol ? u"¥"_s : QString()) + group_digits(whole) + rest;
}

QString money(const QVariant& v, int decimals, bool symbol) {
    // Null and unreadable values read as 0, so a damaged cell never stops a list from
    // showing. Texts are read in the C locale only: "1,234" is refused rather than read as
    // 1 or 1234.
    return money(v.toDouble(), decimals, symbol);
}

QString thousands(qint64 n) {
    // The magnitude goes through unsigned so that the smallest qint64 has one too.
    const quint64 mag = n < 0 ? quint64(0) - quint64(n) : quint64(n);
    const QString digits = QString::number(mag);
    return n < 0 ? u"-"_s + group_digits(digits) : group_digits(digits);
}

QString fill_placeholders(const QString& text, const QList<std::pair<QString, QString>>& values) {
    QString out;
    out.reserve(text.size() + 64);
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i) == u'{') {
            bool matched = false;
            for (const auto& [key, value] : values) {
                if (QStringView(text).mid(i).startsWith(key)) {
                    out += value;
                    i += key.size();
                    matched = true;
                    break;
                }
            }
            if (matched)
                continue;
        }
        out += text.at(i);
        ++i;
    }
    return out;
}

} // namespace format
