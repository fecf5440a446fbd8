// Pinyin of Chinese names, for searching: every character of the CJK Unified Ideographs block
// has its toneless reading (from a table generated at build time, so the program needs no
// ICU), and a surname with a reading of its own (单 shan, 曾 zeng, 解 xie, …) has that too.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <string>
#include <string_view>

namespace pinyin {

// The toneless lower-case reading of `c` ("li" for 李, "lv" for 绿); empty when it has none.
std::string_view reading(char32_t c);

// The reading of `c` as the first character of a name where it differs from reading(c)
// ("shan" for 单); empty otherwise.
std::string_view surname_reading(char32_t c);

// The ways `name` is spelled in pinyin: one list of syllables per spelling, one syllable per
// character that has a reading (other characters are left out). A name whose first character
// has a surname reading of its own has a second spelling with it. Empty when no character
// has a reading.
QList<QList<std::string>> spellings(QStringView name);

// `keyword` as a pinyin query: lower-case letters with spaces and apostrophes dropped
// ("Li Xiao" gives "lixiao"); empty when the keyword holds anything but ASCII letters,
// spaces and apostrophes, or no letter.
std::string query(QStringView keyword);

} // namespace pinyin
