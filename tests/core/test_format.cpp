// Number-to-text helpers: the exact strings that cells, lists and reports show.
#include "format.h"

#include <QTest>
#include <clocale>
#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

// Pins down the exact text that the number formatting functions return, so a change of a single
// character fails. Apart from the locale test, each test is a pair: the _data slot fills a table
// of inputs and, except for the round trip, expected strings, and QTest runs the slot of the same
// name once per row, where QFETCH reads the columns by name. The locale test changes the numeric C
// locale of the whole process and puts it back before it compares anything.
class TestFormat : public QObject {
    Q_OBJECT

private slots:
    void repr_double_data();
    void repr_double();
    void repr_double_round_trips_data();
    void repr_double_round_trips();
    void fixed_data();
    void fixed();
    void money_data();
    void money();
    void money_of_numbers_data();
    void money_of_numbers();
    void thousands_data();
    void thousands();
    void ignores_process_locale();
};

// The rows mark out the rules: the fewest digits that still identify the double, ".0" on whole
// numbers, and fixed notation for magnitudes from 1e-4 up to but not including 1e16. Beyond that
// range the exponent has a sign and at least two digits, as in 1e-05 and 1e+100.
void TestFormat::repr_double_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("integral gets .0") << 100.0 << u"100.0"_s;
    QTest::newRow("zero") << 0.0 << u"0.0"_s;
    QTest::newRow("negative zero") << -0.0 << u"-0.0"_s;
    QTest::newRow("short fraction") << 12.5 << u"12.5"_s;
    QTest::newRow("negative") << -1234.5 << u"-1234.5"_s;
    // The sum is the double just above the one nearest to 0.3, and it takes all 17 significant
    // digits to tell the two apart.
    QTest::newRow("binary sum") << 0.1 + 0.2 << u"0.30000000000000004"_s;
    QTest::newRow("one tenth") << 0.1 << u"0.1"_s;
    QTest::newRow("1e-4 stays fixed") << 0.0001 << u"0.0001"_s;
    QTest::newRow("1e-5 goes scientific") << 0.00001 << u"1e-05"_s;
    QTest::newRow("1e-7") << 1e-7 << u"1e-07"_s;
    QTest::newRow("scientific with digits") << 1.5e-7 << u"1.5e-07"_s;
    // Doubles of this size are 2 apart, so this is the last one before 1e16 and tests the switch
    // to scientific notation from below.
    QTest::newRow("below 1e16 stays fixed") << 9999999999999998.0 << u"9999999999999998.0"_s;
    QTest::newRow("1e15") << 1e15 << u"1000000000000000.0"_s;
    QTest::newRow("1e16 goes scientific") << 1e16 << u"1e+16"_s;
    QTest::newRow("1e22") << 1e22 << u"1e+22"_s;
    QTest::newRow("17 digits") << 123456789012345680.0 << u"1.2345678901234568e+17"_s;
    QTest::newRow("three-digit exponent") << 1e100 << u"1e+100"_s;
    QTest::newRow("largest") << std::numeric_limits<double>::max() << u"1.7976931348623157e+308"_s;
    // The stored value is about 4.94e-324, but one digit is enough to find it again, so the text
    // is 5e-324.
    QTest::newRow("smallest subnormal") << std::numeric_limits<double>::denorm_min() << u"5e-324"_s;
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << u"nan"_s;
    QTest::newRow("inf") << inf << u"inf"_s;
    QTest::newRow("-inf") << -inf << u"-inf"_s;
}

void TestFormat::repr_double() {
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(format::repr_double(value), expected);
}

// Workbook cells are read back by spreadsheet tools: the text must give the same double.
void TestFormat::repr_double_round_trips_data() {
    QTest::addColumn<double>("value");
    QTest::newRow("third") << 1.0 / 3.0;
    QTest::newRow("money-like") << 1340.07;
    QTest::newRow("tiny") << 2.2250738585072014e-308;
    QTest::newRow("large odd") << 4503599627370497.0;
    QTest::newRow("negative small") << -0.000123456789;
}

void TestFormat::repr_double_round_trips() {
    QFETCH(double, value);
    const QString text = format::repr_double(value);
    bool ok = false;
    QCOMPARE(text.toDouble(&ok), value);
    QVERIFY(ok);
}

// Rounding works on the exact binary value, and an exact tie goes to the even digit: 2.5 gives 2,
// 3.5 gives 4, 1234.5 gives 1234.
void TestFormat::fixed_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("expected");
    // The binary value of 2.675 lies below the tie, 0.125 and 0.375 are exact ties.
    QTest::newRow("2.675 is below half") << 2.675 << 2 << u"2.67"_s;
    QTest::newRow("0.125 tie to even") << 0.125 << 2 << u"0.12"_s;
    QTest::newRow("0.375 tie to even") << 0.375 << 2 << u"0.38"_s;
    QTest::newRow("2.5 to 0 places") << 2.5 << 0 << u"2"_s;
    QTest::newRow("3.5 to 0 places") << 3.5 << 0 << u"4"_s;
    QTest::newRow("1234.5 to 0 places") << 1234.5 << 0 << u"1234"_s;
    QTest::newRow("1.005 is below half") << 1.005 << 2 << u"1.00"_s;
    QTest::newRow("padding") << 12.5 << 2 << u"12.50"_s;
    QTest::newRow("negative") << -0.5 << 2 << u"-0.50"_s;
    QTest::newRow("negative rounds to zero") << -0.001 << 2 << u"-0.00"_s;
    QTest::newRow("no group separators") << 1234567.891 << 2 << u"1234567.89"_s;
    // 1e20 does not fit in a 64-bit integer, yet a double holds it without error, so all its
    // digits can be given exactly.
    QTest::newRow("beyond 2^53") << 1e20 << 1 << u"100000000000000000000.0"_s;
    // A count of -3 acts as 0 places, so 7.6 gives 8; rounding to thousands would give 0.
    QTest::newRow("negative decimals as 0") << 7.6 << -3 << u"8"_s;
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 2 << u"nan"_s;
}

void TestFormat::fixed() {
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, expected);
    QCOMPARE(format::fixed(value, decimals), expected);
}

// Values arrive as QVariant, so the rows cover integers, reals, text and no value at all. What is
// not a finite number comes out as zero money, not as an error or a blank.
void TestFormat::money_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<bool>("symbol");
    QTest::addColumn<QString>("expected");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("integer") << QVariant(qint64(1340)) << 2 << true << u"¥1,340.00"_s;
    QTest::newRow("real") << QVariant(1340.0) << 2 << true << u"¥1,340.00"_s;
    QTest::newRow("sign before symbol") << QVariant(-1234.5) << 2 << true << u"-¥1,234.50"_s;
    QTest::newRow("millions") << QVariant(1234567.891) << 2 << true << u"¥1,234,567.89"_s;
    QTest::newRow("under a thousand") << QVariant(999.994) << 2 << true << u"¥999.99"_s;
    // Rounding comes before grouping: the double for 999.995 lies just above the tie, becomes
    // 1000.00 and only then gets its comma.
    QTest::newRow("rounds up into a group") << QVariant(999.995) << 2 << true << u"¥1,000.00"_s;
    QTest::newRow("tie 0.125") << QVariant(0.125) << 2 << true << u"¥0.12"_s;
    QTest::newRow("tie 0.375") << QVariant(0.375) << 2 << true << u"¥0.38"_s;
    QTest::newRow("-0.5") << QVariant(-0.5) << 2 << true << u"-¥0.50"_s;
    // The minus sign depends on the value being less than zero. -0.0 is not, so it loses its sign,
    // while -0.001 in the next row keeps it although its digits are also 0.00.
    QTest::newRow("negative zero") << QVariant(-0.0) << 2 << true << u"¥0.00"_s;
    QTest::newRow("sign of the value, not of the text")
        << QVariant(-0.001) << 2 << true << u"-¥0.00"_s;
    QTest::newRow("0 decimals") << QVariant(1234.5) << 0 << true << u"¥1,234"_s;
    QTest::newRow("no symbol") << QVariant(1234.5) << 2 << false << u"1,234.50"_s;
    QTest::newRow("negative no symbol") << QVariant(-1234.5) << 2 << false << u"-1,234.50"_s;
    QTest::newRow("numeric text") << QVariant(u"12.5"_s) << 2 << true << u"¥12.50"_s;
    QTest::newRow("text with blanks") << QVariant(u" -3 "_s) << 2 << true << u"-¥3.00"_s;
    QTest::newRow("text with separator") << QVariant(u"1,234"_s) << 2 << true << u"¥0.00"_s;
    QTest::newRow("not a number") << QVariant(u"abc"_s) << 2 << true << u"¥0.00"_s;
    QTest::newRow("empty text") << QVariant(QString()) << 2 << true << u"¥0.00"_s;
    QTest::newRow("text nan") << QVariant(u"nan"_s) << 2 << true << u"¥0.00"_s;
    QTest::newRow("text inf") << QVariant(u"inf"_s) << 2 << true << u"¥0.00"_s;
    QTest::newRow("null") << QVariant() << 2 << true << u"¥0.00"_s;
    QTest::newRow("nan") << QVariant(nan) << 2 << true << u"¥0.00"_s;
    QTest::newRow("-inf") << QVariant(-inf) << 2 << true << u"¥0.00"_s;
}

void TestFormat::money() {
    QFETCH(QVariant, value);
    QFETCH(int, decimals);
    QFETCH(bool, symbol);
    QFETCH(QString, expected);
    QCOMPARE(format::money(value, decimals, symbol), expected);
}

// Callers with a plain number must get the same text as through a QVariant.
void TestFormat::money_of_numbers_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << 1340.0 << u"¥1,340.00"_s;
    QTest::newRow("negative") << -12.5 << u"-¥12.50"_s;
    QTest::newRow("large") << 1e15 << u"¥1,000,000,000,000,000.00"_s;
    QTest::newRow("inf") << std::numeric_limits<double>::infinity() << u"¥0.00"_s;
}

void TestFormat::money_of_numbers() {
    QFETCH(double, value);
    QFETCH(QString, expected);
    // Both calls leave out decimals and symbol, so this also fixes the defaults: two places and
    // the yen sign.
    QCOMPARE(format::money(value), expected);
    QCOMPARE(format::money(QVariant(value)), expected);
}

void TestFormat::thousands_data() {
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << qint64(0) << u"0"_s;
    QTest::newRow("three digits") << qint64(999) << u"999"_s;
    QTest::newRow("four digits") << qint64(1000) << u"1,000"_s;
    QTest::newRow("millions") << qint64(1234567) << u"1,234,567"_s;
    QTest::newRow("negative") << qint64(-1234567) << u"-1,234,567"_s;
    // The sign must not count as a digit when grouping, or this would come out as "-,100".
    QTest::newRow("negative three digits") << qint64(-100) << u"-100"_s;
    // The positive counterpart is one more than a qint64 can hold, so code that negates first and
    // groups afterwards would overflow.
    QTest::newRow("smallest") << std::numeric_limits<qint64>::min()
                              << u"-9,223,372,036,854,775,808"_s;
}

void TestFormat::thousands() {
    QFETCH(qint64, value);
    QFETCH(QString, expected);
    QCOMPARE(format::thousands(value), expected);
}

// A workstation set to a comma-decimal locale must still get "12.50", not "12,50".
void TestFormat::ignores_process_locale() {
    const char* chosen = nullptr;
    // POSIX names, then the names Windows gives the same locales.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8",
                             "German_Germany.1252", "German"}) {
        // setlocale returns null for a name the system lacks and changes nothing; the first name
        // that works is already in force when the loop ends.
        if (std::setlocale(LC_NUMERIC, name)) {
            chosen = name;
            break;
        }
    }
    if (!chosen)
        QSKIP("no comma-decimal locale installed");
    const QString f = format::fixed(12.5, 2);
    const QString r = format::repr_double(0.1);
    const QString m = format::money(1234.5);
    // QCOMPARE leaves the function when it fails, so the locale goes back to "C" first; otherwise
    // a failure would leave it changed for the rest of the process.
    std::setlocale(LC_NUMERIC, "C");
    QCOMPARE(f, u"12.50"_s);
    QCOMPARE(r, u"0.1"_s);
    QCOMPARE(m, u"¥1,234.50"_s);
}

QTEST_APPLESS_MAIN(TestFormat)
#include "test_format.moc"
