// The small month calendar that date fields open: weeks begin on Monday, today is marked,
// a click on a day hands "YYYY-MM-DD" to the caller and closes the popup. From the keyboard
// the arrow keys move the framed day (by a day, by a week, into the neighbouring months),
// Page Up / Page Down change the month and Return picks the framed day.
#pragma once

#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

class QGridLayout;
class QLabel;
class QToolButton;

namespace widgets {

// The weeks of a month, Monday first: seven day numbers per week, 0 for the days of the
// neighbouring months.
QList<std::array<int, 7>> month_weeks(int year, int month);

class CalendarPopup : public QFrame {
    Q_OBJECT

public:
    using PickFn = std::function<void(const QString& date)>;

    inline static const QStringList WEEKDAYS = {
        QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三"), QStringLiteral("四"),
        QStringLiteral("五"), QStringLiteral("六"), QStringLiteral("日")};

    // `initial` is a "YYYY-MM-DD" date whose month is shown first; anything else shows the
    // current month. The popup destroys itself when it closes; the caller positions it.
    explicit CalendarPopup(QWidget* parent, const QString& initial = {}, PickFn on_pick = {});
    ~CalendarPopup() override;

    int year() const { return m_year; }
    int month() const { return m_month; }
    // "2024 年 2 月"
    QString title_text() const;

    void show_month(int year, int month);
    void previous_month();
    void next_month();
    // As a click on the day: hands the date to on_pick and closes.
    void pick(int day);
    // The button of a day of the shown month, or nullptr.
    QToolButton* day_button(int day) const;
    // The framed day of the shown month that Return picks.
    int current_day() const { return m_current; }
    // Frames the day `days` away from the framed one, showing its month.
    void move_current(int days);

    // Shows the popup with its top-left corner at `global_pos`; it takes the keyboard focus
    // 150 ms later. As a popup window it closes when the user clicks elsewhere or presses
    // Escape, which is when it loses the keyboard.
    void popup(const QPoint& global_pos);

signals:
    void picked(const QString& date);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild_days();
    void frame_current();

    PickFn m_on_pick;
    int m_year = 2000;
    int m_month = 1;
    int m_current = 1;
    QLabel* m_title = nullptr;
    QWidget* m_days = nullptr;
    QGridLayout* m_days_grid = nullptr;
    QList<QToolButton*> m_day_buttons;
};

} // namespace widgets
