/*
 * Looks up the toneless pinyin of Chinese characters in generated tables and reduces typed
 * keywords to plain letters. spellings() takes each character through reading() and asks
 * surname_reading() about the first one alone.
 */
#include "pinyin.h"

#include <QList>

namespace pinyin {

namespace {

#include "pinyin_readings.inc"
#include "pinyin_surnames.inc"

// reading() indexes READING_OF by the offset from READINGS_FIRST, so a table of another length
// stops the build here.
static_assert(std::size(READING_OF) == READINGS_LAST - READINGS_FIRST + 1);

} // namespace

std::string_view reading(char32_t c) {
    if (c < READINGS_FIRST || c > READINGS_LAST)
        return {};
    return SYLLABLES[READING_OF[c - READINGS_FIRST]];
}

std::string_view surname_reading(char32_t c) {
    // A listed surname whose reading equals the usual one gives empty, so spellings() adds no
    // duplicate.
    for (const auto& s : SURNAME_READINGS)
        if (s.character == c)
            return s.reading == reading(c) ? std::string_view() : std::string_view(s.reading);
    return {};
}

QList<QList<std::string>> spellings(QStringView name) {
    QList<std::string> usual;
    std::string_view surname;
    bool first = true;
    for (const char32_t c : name.toUcs4()) {
        if (const std::string_view r = reading(c); !r.empty()) {
            if (first)
                surname = surname_reading(c);
            usual.append(std::string(r));
        }
        // Cleared even when the character had no reading, so a later character is not taken for
        // the surname.
        first = false;
    }
    if (usual.isEmpty())
        return {};
    QList<QList<std::string>> all{usual};
    if (!surname.empty()) {
        QList<std::string> other = usual;
        other.first() = std::string(surname);
        all.append(other);
    }
    return all;
}

std::string query(QStringView keyword) {
    std::string q;
    for (const QChar ch : keyword) {
        const char16_t u = ch.unicode();
        if (u >= 'A' && u <= 'Z')
            q.push_back(char(u - 'A' + 'a'));
        else if (u >= 'a' && u <= 'z')
            q.push_back(char(u));
        else if (u != ' ' && u != '\'')
            return {};
    }
    return q;
}

} // namespace pinyin
