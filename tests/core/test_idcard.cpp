// Identity numbers: what parses, what the number tells (gender, birth date, age on a given
// day) and the canonical spelling.
#include "dao/idcard.h"
#include "db.h"
#include "test_support/temp_data.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Feeds identity numbers as people type them to the parser and compares what comes back. Each
// tested method is paired with a _data method of the same name, whose rows Qt Test runs one at a
// time. Parsing yields either nothing or a record of gender, birth date, age, number and check
// result, so the tests look at the fields only after making sure there is a record. Age depends on
// the program's clock, which is shared state: a test sets it before parsing and cleanup() puts it
// back after each row, even a failed one.
class TestIdCard : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { db::reset_clock(); }

    void parse_id_card_data();
    void parse_id_card();
    void canonical_form_data();
    void canonical_form();
    void check_character_data();
    void check_character();
};

// The last character is the first 17 digits weighted, summed and taken modulo 11, with X standing
// for ten. For 11010519900307123 the sum is 190, the remainder 3 and the character 9, so a final 4
// or X is wrong there.
void TestIdCard::check_character_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("check_ok");
    QTest::newRow("right digit") << u"110105199003071239"_s << true;
    QTest::newRow("right X") << u"11010519491231002X"_s << true;
    QTest::newRow("right x, typed in lower case") << u"11010519491231002x"_s << true;
    QTest::newRow("right digit in full width") << u"４４０３０１１９８５０１０１０００６"_s << true;
    QTest::newRow("wrong digit") << u"110105199003071234"_s << false;
    QTest::newRow("X where a digit belongs") << u"11010519900307123X"_s << false;
    QTest::newRow("digit where X belongs") << u"110105194912310020"_s << false;
}

// A wrong check character is told, never refused: the number still parses and keeps its
// canonical form.
void TestIdCard::check_character() {
    QFETCH(QString, text);
    QFETCH(bool, check_ok);
    const auto info = dao::parse_id_card(text);
    // A failed QVERIFY returns from the test, so the lines below never read an empty result.
    QVERIFY(info);
    QCOMPARE(info->check_ok, check_ok);
    // The character is worked out afresh from the canonical number, which ends in an ASCII digit
    // or capital X. That is why the lower-case and full-width rows match without any conversion
    // here.
    QCOMPARE(dao::id_card_check_char(info->number) == info->number.back(), check_ok);
}

void TestIdCard::parse_id_card_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("today");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("gender");
    QTest::addColumn<QString>("birth");
    QTest::addColumn<int>("age");
    QTest::addColumn<QString>("number");

    const QString d = u"2024-05-06"_s;
    // 17th digit 3: male; check character not verified.
    QTest::newRow("plain") << u"110105199003071234"_s << d << true << u"男"_s << u"1990-03-07"_s
                           << 34 << u"110105199003071234"_s;
    QTest::newRow("even 17th digit") << u"11010519900307124X"_s << d << true << u"女"_s
                                     << u"1990-03-07"_s << 34 << u"11010519900307124X"_s;
    QTest::newRow("lower-case x") << u"11010519900307124x"_s << d << true << u"女"_s
                                  << u"1990-03-07"_s << 34 << u"11010519900307124X"_s;
    QTest::newRow("blanks and hyphens") << u"  110105-19900307 123 4 "_s << d << true << u"男"_s
                                        << u"1990-03-07"_s << 34 << u"110105199003071234"_s;
    QTest::newRow("full-width digits")
        << u"１１０１０５１９９００３０７１２３４"_s << d << true << u"男"_s << u"1990-03-07"_s
        << 34 << u"110105199003071234"_s;
    QTest::newRow("full-width X") << u"１１０１０５１９９００３０７１２４Ｘ"_s << d << true
                                  << u"女"_s << u"1990-03-07"_s << 34 << u"11010519900307124X"_s;
    // U+3000 and the full-width hyphen are dropped just like their ASCII counterparts.
    QTest::newRow("full-width x, hyphens and ideographic spaces")
        << u"\u3000１１０１０５－１９９００３０７\u3000１２４ｘ"_s << d << true << u"女"_s
        << u"1990-03-07"_s << 34 << u"11010519900307124X"_s;
    QTest::newRow("ASCII digits, full-width X") << u"11010519900307124Ｘ"_s << d << true << u"女"_s
                                                << u"1990-03-07"_s << 34 << u"11010519900307124X"_s;
    // On 2024-05-06 the years differ by 30, but the birthday is a day away, so the age is 29.
    QTest::newRow("day before 30th birthday") << u"110105199405071234"_s << d << true << u"男"_s
                                              << u"1994-05-07"_s << 29 << u"110105199405071234"_s;
    QTest::newRow("30th birthday") << u"110105199405061234"_s << d << true << u"男"_s
                                   << u"1994-05-06"_s << 30 << u"110105199405061234"_s;
    QTest::newRow("month after birthday month") << u"110105199404301234"_s << d << true << u"男"_s
                                                << u"1994-04-30"_s << 30 << u"110105199404301234"_s;
    // 2024 - 2000 is 24, less one because 29 February has not come yet.
    QTest::newRow("leap day, day before")
        << u"110105200002291234"_s << u"2024-02-28"_s << true << u"男"_s << u"2000-02-29"_s << 23
        << u"110105200002291234"_s;
    QTest::newRow("leap day, on it") << u"110105200002291234"_s << u"2024-02-29"_s << true
                                     << u"男"_s << u"2000-02-29"_s << 24 << u"110105200002291234"_s;
    QTest::newRow("leap day, common year")
        << u"110105200002291234"_s << u"2023-03-01"_s << true << u"男"_s << u"2000-02-29"_s << 23
        << u"110105200002291234"_s;
    // A birth date after today is not refused. The age goes negative: 2024 - 2026 is -2, less one
    // because December is still ahead.
    QTest::newRow("future birth date") << u"110105202612011234"_s << d << true << u"男"_s
                                       << u"2026-12-01"_s << -3 << u"110105202612011234"_s;

    // Fills all seven columns for an input that must not parse. The blank gender, birth date, age
    // and number are never compared, as the test stops once the refusal is confirmed.
    const auto refused = [](const char* name, const QString& text) {
        QTest::newRow(name) << text << u"2024-05-06"_s << false << QString() << QString() << 0
                            << QString();
    };
    refused("empty", QString());
    refused("short", u"11010519900307123"_s);
    refused("long", u"1101051990030712345"_s);
    // Eighteen characters long, so the letter alone is the reason for refusal, not the length.
    refused("letter inside", u"1101051990A3071234"_s);
    refused("other letter at the end", u"11010519900307123Y"_s);
    refused("other full-width letter at the end", u"１１０１０５１９９００３０７１２３Ｙ"_s);
    refused("30 February", u"110105199002301234"_s);
    // 1900 is divisible by 100 but not by 400, so it had no 29 February.
    refused("29 February of a common year", u"110105190002291234"_s);
    refused("month 13", u"110105199013011234"_s);
    refused("year 0000", u"110105000001011234"_s);
    refused("Chinese text counts as letters", u"身份证110105199003071234"_s);
}

void TestIdCard::parse_id_card() {
    QFETCH(QString, text);
    QFETCH(QString, today);
    QFETCH(bool, ok);
    // The clock must be set before parsing, because the age is worked out against it.
    test_support::set_now(today + u" 10:00:00"_s);

    const auto info = dao::parse_id_card(text);
    // A mismatch ends the test here, so past the early return the record is known to exist.
    QCOMPARE(info.has_value(), ok);
    if (!ok)
        return;
    QTEST(info->gender, "gender");
    QTEST(info->birth_date, "birth");
    QTEST(info->age, "age");
    QTEST(info->number, "number");
}

void TestIdCard::canonical_form_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical");
    QTest::newRow("already canonical") << u"11010519900307123X"_s << u"11010519900307123X"_s;
    QTest::newRow("spaced, lower-case x") << u" 110105 19900307 123x"_s << u"11010519900307123X"_s;
    // With its blanks removed this has only 8 digits, so the text comes back with the blanks still
    // in it rather than half cleaned.
    QTest::newRow("not a number stays as typed") << u" 1101 0519 "_s << u" 1101 0519 "_s;
    QTest::newRow("impossible date stays as typed")
        << u"110105-19900230-1234"_s << u"110105-19900230-1234"_s;
}

void TestIdCard::canonical_form() {
    QFETCH(QString, text);
    test_support::set_now(u"2024-05-06 10:00:00"_s);
    QTEST(dao::canonical_id_card(text), "canonical");
}

QTEST_GUILESS_MAIN(TestIdCard)
#include "test_idcard.moc"
