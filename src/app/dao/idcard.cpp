#include "dao/idcard.h"

#include "db.h"

#include <QDate>
#include <QList>

namespace dao {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qsizetype ID_LENGTH = 18;

// Digits 1-based positions [from, from + count) as one number; all are known to be digits.
int number_at(const QList<int>& digits, int from, int count) {
    int n = 0;
    for (int i = from - 1; i < from - 1 + count; ++i)
        n = n * 10 + digits.at(i);
    return n;
}

// A Chinese input method in full-width mode types "１２３Ｘ－　": such a number is the same
// number, so the full-width forms become their ASCII letters, digits and signs first.
char32_t half_width(char32_t c) {
    if (c >= U'\uFF01' && c <= U'\uFF5E')
        return c - 0xFEE0;
    if (c == U'\u3000')
        return U' ';
    return c;
}

} // namespace

std::optional<IdCardInfo> parse_id_card(const QString& text) {
    // Code points, not UTF-16 units: a digit outside the basic plane still counts once.
    QList<char32_t> kept;
    for (const char32_t typed : text.trimmed().toUcs4())
        if (const char32_t c = half_width(typed); QChar::isLetterOrNumber(c))
            kept.append(c);
    if (kept.size() != ID_LENGTH)
        return std::nullopt;

    QList<int> digits;
    for (qsizetype i = 0; i < ID_LENGTH - 1; ++i) {
        if (!QChar::isDigit(kept.at(i)))
            return std::nullopt;
        digits.append(QChar::digitValue(kept.at(i)));
    }
    const char32_t last = kept.at(ID_LENGTH - 1);
    QChar check;
    if (QChar::isDigit(last))
        check = QChar(char16_t(u'0' + QChar::digitValue(last)));
    else if (last == U'X' || last == U'x')
        check = QChar(u'X');
    else
        return std::nullopt;

    const QDate birth(number_at(digits, 7, 4), number_at(digits, 11, 2), number_at(digits, 13, 2));
    if (!birth.isValid())
        return std::nullopt;

    const QDate today = QDate::fromString(db::today(), u"yyyy-MM-dd"_s);
    int age = today.year() - birth.year();
    if (today.month() < birth.month() ||
        (today.month() == birth.month() && today.day() < birth.day()))
        --age;

    QString number;
    for (const int d : digits)
        number.append(QChar(char16_t(u'0' + d)));
    number.append(check);

    IdCardInfo info;
    info.gender = digits.at(16) % 2 == 1 ? u"男"_s : u"女"_s;
    info.birth_date = birth.toString(u"yyyy-MM-dd"_s);
    info.age = age;
    info.number = number;
    info.check_ok = id_card_check_char(number) == check;
    return info;
}

QChar id_card_check_char(const QString& digits) {
    static constexpr int WEIGHTS[ID_LENGTH - 1] = {7, 9, 10, 5,  8, 4, 2, 1, 6,
                                                   3, 7, 9,  10, 5, 8, 4, 2};
    static constexpr char16_t CHECKS[] = u"10X98765432";
    int sum = 0;
    for (qsizetype i = 0; i < ID_LENGTH - 1 && i < digits.size(); ++i)
        sum += digits.at(i).digitValue() * WEIGHTS[i];
    return QChar(CHECKS[sum % 11]);
}

QString canonical_id_card(const QString& text) {
    const auto info = parse_id_card(text);
    return info ? info->number : text;
}

} // namespace dao
