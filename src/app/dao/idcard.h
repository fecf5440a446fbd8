// The 18-character resident identity number: what it tells about its holder (gender, birth
// date, age) and the one canonical spelling under which the archive stores and finds it.
// Pure functions of the text and today's date (db::today()); no database access.
#pragma once

#include <QString>
#include <optional>

namespace dao {

struct IdCardInfo {
    QString gender;       // "男" for an odd 17th digit, "女" for an even one
    QString birth_date;   // "YYYY-MM-DD"
    int age = 0;          // whole years on today's date; negative for a birth date in the future
    QString number;       // canonical form: 17 ASCII digits, then an ASCII digit or "X"
    bool check_ok = true; // whether the 18th character is the check character of the 17
                          // digits (ISO 7064 MOD 11-2); a wrong one is still accepted
};

// Reads an identity number. Full-width forms (digits, "Ｘ"/"ｘ", "－", the ideographic
// space) are read as their ASCII counterparts, surrounding blanks are trimmed and every
// character that is not a letter or digit (spaces, hyphens, ...) is dropped; what remains
// must be 18 characters: 17 decimal digits and a digit or "X"/"x". Characters 7-14 must
// be a real calendar date. A wrong check character is reported in `check_ok`, not refused;
// the region code is not verified. Nothing when the text is not such a number.
std::optional<IdCardInfo> parse_id_card(const QString& text);

// The canonical form of a number that parses, otherwise the text unchanged: numbers typed
// with spaces, hyphens, full-width digits or a lower-case "x" compare equal to the stored
// form (also in full width), while a text that is not a number is kept exactly as typed.
QString canonical_id_card(const QString& text);

// The check character of the first 17 digits of `digits` (ISO 7064 MOD 11-2): "0"-"9" or "X".
QChar id_card_check_char(const QString& digits);

} // namespace dao
