/*
 * Shows one month as a grid of day buttons in a popup and hands the chosen date on as yyyy-MM-dd
 * text. The shown year and month and the framed day are the shared state: mouse and keyboard both
 * change them, and a change of month rebuilds the grid while a move within the month only shifts
 * the frame. A click or a confirming key ends in pick(), which reports the date and closes the
 * popup. Closing also deletes the object, so a caller must not keep using its pointer afterwards.
 */
#include "ui/kit/widgets/calendar_popup.h"

#include "db.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"

#include <QDate>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace widgets {

using namespace Qt::Literals::StringLiterals;

// Splits a month into Monday-first rows, with 0 in the cells that belong to neighbouring months.
// If the 1st is a Wednesday, column starts at 2 and the first row is 0, 0, 1, 2, 3, 4, 5. An
// invalid year or month gives an empty list.
QList<std::array<int, 7>> month_weeks(int year, int month) {
    QList<std::array<int, 7>> weeks;
    const QDate first(year, month, 1);
    if (!first.isValid())
        return weeks;
    std::array<int, 7> week{};
    int column = first.dayOfWeek() - 1; // Monday 0 ... Sunday 6
    for (int day = 1; day <= first.daysInMonth(); ++day) {
        week[static_cast<size_t>(column)] = day;
        if (++column == 7) {
            weeks.append(week);
            // Cleared so that a short last row does not keep days of the week before.
            week = {};
            column = 0;
        }
    }
    // After a month that ends on a Sunday, column is back at 0 and no blank row is added.
    if (column > 0)
        weeks.append(week);
    return weeks;
}

namespace {

QToolButton* flat_button(QWidget* parent, const QString& text, const QFont& font, int chars) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setFont(font);
    button->setAutoRaise(true);
    // The buttons never take the focus, so the arrow keys keep reaching the popup's keyPressEvent.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    // "n characters wide" plus the few pixels of padding a flat button has around its text.
    button->setFixedWidth(theme::chars_wide(chars, font) + 8);
    return button;
}

} // namespace

CalendarPopup::CalendarPopup(QWidget* parent, const QString& initial, PickFn on_pick)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint)
    , m_on_pick(std::move(on_pick)) {
    setObjectName(u"calendarPopup"_s);
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setStyleSheet(
        u"#calendarPopup { background: %1; border: 1px solid %2; }\n"
        u"#calendarPopup QLabel { background: %1; }\n"
        u"#calendarPopup QToolButton { background: %1; color: %3; border: 0; padding: 2px 0; }\n"
        u"#calendarPopup QToolButton#calPrev:hover, #calendarPopup QToolButton#calNext:hover "
        u"{ background: %4; }\n"
        u"#calendarPopup QToolButton[calDay=\"true\"]:hover { background: %5; color: %6; }\n"
        u"#calendarPopup QToolButton[calToday=\"true\"] { background: %4; color: %5; "
        u"font-weight: bold; }\n"
        u"#calendarPopup QToolButton[calCurrent=\"true\"] { border: 1px solid %5; }\n"_s.arg(
            theme::hex(u"card"_s), theme::hex(u"border"_s), theme::hex(u"text"_s),
            theme::hex(u"primary_light"_s), theme::hex(u"primary"_s), theme::ON_DARK));

    // Text that is not a valid yyyy-MM-dd date, including an empty one, opens the calendar on
    // today instead.
    const QDate start = QDate::fromString(initial.trimmed(), u"yyyy-MM-dd"_s);
    const QDate today = QDate::fromString(db::today(), u"yyyy-MM-dd"_s);
    const QDate shown = start.isValid() ? start : today;
    m_year = shown.year();
    m_month = shown.month();
    m_current = shown.day();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(7, 7, 7, 7); // the 1-px frame and 6 px inside it
    layout->setSpacing(4);

    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    auto* prev = flat_button(this, u"‹"_s, theme::font(10, true), 3);
    prev->setObjectName(u"calPrev"_s);
    auto* next = flat_button(this, u"›"_s, theme::font(10, true), 3);
    next->setObjectName(u"calNext"_s);
    m_title = new QLabel(this);
    m_title->setObjectName(u"calTitle"_s);
    m_title->setFont(theme::font(10, true));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFixedWidth(theme::chars_wide(12, m_title->font()));
    theme::paint_background(m_title, u"card"_s, u"text"_s);
    top->addWidget(prev);
    top->addStretch(1);
    top->addWidget(m_title);
    top->addStretch(1);
    top->addWidget(next);
    layout->addLayout(top);
    connect(prev, &QToolButton::clicked, this, &CalendarPopup::previous_month);
    connect(next, &QToolButton::clicked, this, &CalendarPopup::next_month);

    m_days = new QWidget(this);
    m_days_grid = new QGridLayout(m_days);
    m_days_grid->setContentsMargins(0, 0, 0, 0);
    m_days_grid->setSpacing(0);
    layout->addWidget(m_days);

    // Has to come last: it fills the title, the day container and the grid created above.
    rebuild_days();
}

CalendarPopup::~CalendarPopup() = default;

QString CalendarPopup::title_text() const {
    return u"%1 年 %2 月"_s.arg(QString::number(m_year), QString::number(m_month));
}

void CalendarPopup::show_month(int year, int month) {
    const QDate first(year, month, 1);
    if (!first.isValid())
        return;
    m_year = year;
    m_month = month;
    // Keeps the framed day inside the new month: from 31 January, February frames 28 or 29, and
    // going on to March stays there rather than returning to 31.
    m_current = std::min(m_current, first.daysInMonth());
    rebuild_days();
}

// Moves the frame by whole days and lets QDate carry over month ends: 30 January plus 7 becomes 6
// February. m_current is set before show_month, because the rebuild there frames whatever day it
// holds.
void CalendarPopup::move_current(int days) {
    const QDate target = QDate(m_year, m_month, m_current).addDays(days);
    if (!target.isValid())
        return;
    m_current = target.day();
    if (target.year() != m_year || target.month() != m_month)
        show_month(target.year(), target.month());
    else
        frame_current();
}

void CalendarPopup::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
        move_current(-1);
        break;
    case Qt::Key_Right:
        move_current(1);
        break;
    case Qt::Key_Up:
        move_current(-7);
        break;
    case Qt::Key_Down:
        move_current(7);
        break;
    case Qt::Key_PageUp:
        previous_month();
        break;
    case Qt::Key_PageDown:
        next_month();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        pick(m_current);
        break;
    default:
        // Other keys go to the base class, which closes a popup on Escape; returning here leaves
        // the event's accepted state to it.
        QFrame::keyPressEvent(event);
        return;
    }
    event->accept();
}

// Button i holds day i + 1. Buttons whose flag is already right are skipped, so a move restyles
// just the old and the new day.
void CalendarPopup::frame_current() {
    for (int day = 1; day <= m_day_buttons.size(); ++day) {
        QToolButton* button = m_day_buttons.at(day - 1);
        const bool current = day == m_current;
        if (button->property("calCurrent").toBool() == current)
            continue;
        button->setProperty("calCurrent", current);
        // A style sheet rule that depends on a dynamic property is not evaluated again when the
        // property changes; unpolish and polish force it.
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

void CalendarPopup::previous_month() {
    if (m_month == 1)
        show_month(m_year - 1, 12);
    else
        show_month(m_year, m_month - 1);
}

void CalendarPopup::next_month() {
    if (m_month == 12)
        show_month(m_year + 1, 1);
    else
        show_month(m_year, m_month + 1);
}

// Runs the callback first, if there is one, then emits picked, then closes. A day the shown month
// does not have is ignored and the popup stays open.
void CalendarPopup::pick(int day) {
    const QDate date(m_year, m_month, day);
    if (!date.isValid())
        return;
    const QString text = date.toString(u"yyyy-MM-dd"_s);
    if (m_on_pick)
        ui::guarded(parentWidget(), {}, [&] { m_on_pick(text); });
    emit picked(text);
    close();
}

// Takes the day of the month, counted from 1, and gives nullptr outside the shown month. The
// pointer is valid only until the next rebuild.
QToolButton* CalendarPopup::day_button(int day) const {
    if (day < 1 || day > m_day_buttons.size())
        return nullptr;
    return m_day_buttons.at(day - 1);
}

void CalendarPopup::popup(const QPoint& global_pos) {
    adjustSize();
    move(global_pos);
    show();
    raise();
    // Activation and focus are requested again shortly after showing, so that the keyboard works.
    // With this as the timer's context, the call is dropped if the popup is deleted within the 150
    // ms.
    QTimer::singleShot(150, this, [this] {
        activateWindow();
        setFocus(Qt::PopupFocusReason);
    });
}

void CalendarPopup::rebuild_days() {
    m_title->setText(title_text());
    // Deletes the old headings and day buttons at once, which also takes them out of the grid.
    // Only direct children are listed, since a nested one would already be gone with its parent.
    // The month arrows are not children of m_days, so they survive their own click.
    qDeleteAll(m_days->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    m_day_buttons.clear();

    const QFont day_font = theme::font(9);
    for (int c = 0; c < 7; ++c) {
        auto* head = new QLabel(WEEKDAYS.at(c), m_days);
        head->setFont(day_font);
        head->setAlignment(Qt::AlignCenter);
        theme::paint_background(head, u"card"_s, u"text_muted"_s);
        m_days_grid->addWidget(head, 0, c);
    }
    const QString today = db::today();
    const QList<std::array<int, 7>> weeks = month_weeks(m_year, m_month);
    for (int w = 0; w < weeks.size(); ++w) {
        for (int c = 0; c < 7; ++c) {
            const int day = weeks.at(w)[static_cast<size_t>(c)];
            if (day == 0)
                continue; // days of the neighbouring months stay blank
            auto* button = flat_button(m_days, QString::number(day), day_font, 3);
            button->setObjectName(u"calDay_%1"_s.arg(day));
            button->setProperty("calDay", true);
            const bool is_today = QDate(m_year, m_month, day).toString(u"yyyy-MM-dd"_s) == today;
            button->setProperty("calToday", is_today);
            button->setProperty("calCurrent", day == m_current);
            button->setAccessibleName(u"%1年%2月%3日"_s.arg(
                QString::number(m_year), QString::number(m_month), QString::number(day)));
            // Only the day is captured; pick() adds the shown year and month. This holds because a
            // change of month replaces all these buttons.
            connect(button, &QToolButton::clicked, this, [this, day] { pick(day); });
            // Row 0 holds the weekday headings, so weeks start at row 1. Appending in day order is
            // what lets the list be indexed by day - 1.
            m_days_grid->addWidget(button, w + 1, c);
            m_day_buttons.append(button);
        }
    }
    // Months take four to six week rows, so an open popup is fitted again; before the first show,
    // popup() does it.
    if (isVisible())
        adjustSize();
}

} // namespace widgets
