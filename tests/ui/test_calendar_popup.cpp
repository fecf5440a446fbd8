// The month calendar of date fields: Monday-first weeks, month stepping across years, today's
// mark, picking a day.
#include "db.h"
#include "test_support/temp_data.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/calendar_popup.h"

#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;
using widgets::CalendarPopup;

using Week = std::array<int, 7>;
// Qt Test stores column values as QVariant, so the list type has to be declared as a metatype
// before a table can hold it. The macro must stand at global scope.
Q_DECLARE_METATYPE(QList<Week>)

class TestCalendarPopup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { theme::apply_theme(nullptr); }
    // Today's mark and the fallback month both come from the program's clock, so it is fixed
    // before every test. The cleanup puts it back even after a failed check.
    void init() { test_support::set_now(u"2024-02-20 10:00:00"_s); }
    void cleanup() { db::reset_clock(); }

    // A 0 stands for a cell outside the month. The number of rows follows from the leading blanks
    // plus the days: February 2024 has 3 + 29 = 32 cells and so needs five weeks.
    void weeks_begin_on_monday_data() {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<QList<Week>>("weeks");
        QTest::newRow("February 2024: 29 days from a Thursday")
            << 2024 << 2
            << QList<Week>{{0, 0, 0, 1, 2, 3, 4},
                           {5, 6, 7, 8, 9, 10, 11},
                           {12, 13, 14, 15, 16, 17, 18},
                           {19, 20, 21, 22, 23, 24, 25},
                           {26, 27, 28, 29, 0, 0, 0}};
        // 28 days from a Monday fill exactly four rows; no blank week may be added.
        QTest::newRow("February 2021: four full weeks")
            << 2021 << 2
            << QList<Week>{{1, 2, 3, 4, 5, 6, 7},
                           {8, 9, 10, 11, 12, 13, 14},
                           {15, 16, 17, 18, 19, 20, 21},
                           {22, 23, 24, 25, 26, 27, 28}};
        // The other extreme: 6 leading blanks + 30 days = 36 cells, one more than five rows hold.
        QTest::newRow("September 2024: from a Sunday, six rows")
            << 2024 << 9 << QList<Week>{{0, 0, 0, 0, 0, 0, 1},        {2, 3, 4, 5, 6, 7, 8},
                                        {9, 10, 11, 12, 13, 14, 15},  {16, 17, 18, 19, 20, 21, 22},
                                        {23, 24, 25, 26, 27, 28, 29}, {30, 0, 0, 0, 0, 0, 0}};
    }
    void weeks_begin_on_monday() {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(QList<Week>, weeks);
        QCOMPARE(widgets::month_weeks(year, month), weeks);
    }

    // Checks the drawn calendar against the layout that month_weeks describes, by comparing the
    // positions of buttons and headings.
    void popup_shows_the_month_monday_first() {
        CalendarPopup calendar(nullptr, u"2024-02-10"_s);
        // The popup has to be shown first, because the layout sets the positions compared below
        // only then.
        calendar.popup(QPoint(0, 0));
        QCOMPARE(calendar.title_text(), u"2024 年 2 月"_s);
        QCOMPARE(calendar.findChild<QLabel*>(u"calTitle"_s)->text(), u"2024 年 2 月"_s);
        QCOMPARE(CalendarPopup::WEEKDAYS.first(), u"一"_s);
        QCOMPARE(CalendarPopup::WEEKDAYS.last(), u"日"_s);
        QVERIFY(calendar.day_button(29));
        // A day that the month does not have yields no button, so callers must check for null.
        QVERIFY(!calendar.day_button(30));
        // The 1st sits under "四" (Thursday), the 29th in the fifth week.
        QStringList heads;
        // Starts at a value that no button centre matches, so a missing heading fails the
        // comparison below.
        int column_four = -1;
        // The month title is a label too and is skipped by its object name. What remains must be
        // the seven weekday headings in order.
        for (const QLabel* label : calendar.findChildren<QLabel*>()) {
            if (label->objectName() == u"calTitle"_s)
                continue;
            heads.append(label->text());
            if (label->text() == u"四"_s)
                column_four = label->geometry().center().x();
        }
        QCOMPARE(heads, CalendarPopup::WEEKDAYS);
        QCOMPARE(calendar.day_button(1)->geometry().center().x(), column_four);
        // 22 and 29 are both Thursdays, so the later one must sit a row lower in the same column.
        QVERIFY(calendar.day_button(29)->y() > calendar.day_button(22)->y());
        QVERIFY(calendar.day_button(20)->property("calToday").toBool()); // the clock's today
        QVERIFY(!calendar.day_button(21)->property("calToday").toBool());
    }

    // Starts on the 31st on purpose: stepping on to February must not skip a month because that
    // day is missing there. Going back and forth also crosses the year in both directions, by
    // method and by button.
    void months_step_across_years() {
        CalendarPopup calendar(nullptr, u"2024-01-31"_s);
        calendar.previous_month();
        QCOMPARE(calendar.title_text(), u"2023 年 12 月"_s);
        calendar.next_month();
        calendar.next_month();
        QCOMPARE(calendar.title_text(), u"2024 年 2 月"_s);
        calendar.show_month(2024, 12);
        calendar.findChild<QToolButton*>(u"calNext"_s)->click();
        QCOMPARE(calendar.year(), 2025);
        QCOMPARE(calendar.month(), 1);
        calendar.findChild<QToolButton*>(u"calPrev"_s)->click();
        QCOMPARE(calendar.title_text(), u"2024 年 12 月"_s);
        QCOMPARE(calendar.day_button(31)->text(), u"31"_s);
    }

    // Dates are accepted in the dashed year-month-day form alone. The slash form names a real day
    // in May 2023, yet the calendar must open in the clock's month, February 2024.
    void invalid_initial_opens_the_current_month_data() {
        QTest::addColumn<QString>("initial");
        QTest::newRow("empty") << QString();
        QTest::newRow("words") << u"明天"_s;
        QTest::newRow("no such day") << u"2024-02-30"_s;
        QTest::newRow("other format") << u"2023/05/01"_s;
    }
    void invalid_initial_opens_the_current_month() {
        QFETCH(QString, initial);
        CalendarPopup calendar(nullptr, initial);
        QCOMPARE(calendar.title_text(), u"2024 年 2 月"_s);
    }

    // The calendar is created on the heap because it deletes itself after closing, and the
    // QPointer lets the test watch that happen.
    void picking_a_day_reports_and_closes() {
        QStringList picked;
        QPointer<CalendarPopup> calendar = new CalendarPopup(
            nullptr, u"2023-12-05"_s, [&](const QString& date) { picked.append(date); });
        calendar->popup(QPoint(40, 40));
        QVERIFY(calendar->isVisible());
        QCOMPARE(calendar->pos(), QPoint(40, 40));
        calendar->day_button(7)->click();
        // Reported once, with the month zero-padded as in the initial text and the day padded from
        // 7 to 07.
        QCOMPARE(picked, QStringList{u"2023-12-07"_s});
        // Closing merely schedules the deletion. No event loop runs inside the test, so the
        // pending delete is delivered by hand before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!calendar); // gone once closed
    }
};

QTEST_MAIN(TestCalendarPopup)
#include "test_calendar_popup.moc"
