/*
 * Draws the appointment schedule and turns mouse input into signals; it never changes a booking
 * itself. set_data supplies columns, days, hours and bookings, and has to run before the first
 * paint because the grid divides by the number of columns. Painting, hit tests and dragging share
 * one geometry: point_of and block_rect turn times into pixels, and place_at turns pixels back
 * into a lane and row. A drag runs from m_drag_from through m_ghost to move_requested, and its
 * result shows only once set_data brings new bookings.
 */
#include "ui/pages/appointment_views.h"

#include "ui/kit/theme.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString UNASSIGNED = u"未指定"_s;
constexpr int WEEK_MIN_LANE = 14;

// Rounds to the nearest step, not down: with 15-minute steps 52 becomes 45 and 53 becomes 60.
int snap(int minutes) {
    return static_cast<int>(std::lround(minutes / double(dao::APPT_STEP_MINUTES))) *
           dao::APPT_STEP_MINUTES;
}

dao::Slot slot_of(const BoardBooking& b) {
    return {.id = b.id,
            .doctor = b.doctor,
            .room = b.room,
            .start = b.start,
            .duration = b.duration,
            .patient_name = b.patient};
}

// Decides three things at once: whether a booking counts for conflicts, whether it can be dragged,
// and whether it is drawn in the upper layer. Every status not listed here, such as cancelled or
// no-show, leaves its time free.
bool holds_time(const QString& status) {
    return status == dao::APPT_BOOKED || status == dao::APPT_ARRIVED || status == dao::APPT_DONE;
}

} // namespace

// A status that matches none of the tests gets the colour of a booked one.
QColor status_fill(const QString& status) {
    if (status == dao::APPT_ARRIVED)
        return QColor(u"#4caf7a"_s);
    if (status == dao::APPT_DONE)
        return QColor(u"#8a9bb0"_s);
    if (status == dao::APPT_NO_SHOW)
        return QColor(u"#e08a3c"_s);
    if (status == dao::APPT_CANCELLED)
        return QColor(u"#c9ced6"_s);
    return QColor(u"#3d7be0"_s); // booked
}

AppointmentBoard::AppointmentBoard(QWidget* parent)
    : QWidget(parent) {
    setObjectName(u"appointmentBoard"_s);
    setAccessibleName(u"预约日程"_s);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Promises Qt that paintEvent covers every pixel, so the background isn't erased first; the
    // white fill in paintEvent keeps that promise.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

AppointmentBoard::~AppointmentBoard() = default;

void AppointmentBoard::set_data(const QStringList& columns, bool by_room, const QStringList& days,
                                const dao::OpeningHours& hours, QList<BoardBooking> bookings) {
    // An empty list becomes one column with an empty key, and the days below are treated alike.
    // That keeps the lane count at one or more, which the divisions in place_at and paint_grid
    // rely on.
    m_columns = columns.isEmpty() ? QStringList{QString()} : columns;
    m_column_index.clear();
    for (int i = 0; i < m_columns.size(); ++i)
        m_column_index.insert(m_columns.at(i), i);
    m_by_room = by_room;
    m_days = days.isEmpty() ? QStringList{QString()} : days;
    m_hours = hours;
    m_bookings = std::move(bookings);
    // New data ends a drag in progress, because the copy in m_drag_from may no longer match any
    // booking.
    m_drag_from.reset();
    m_ghost.reset();
    // The selection survives a reload as long as its id is still present; otherwise it is dropped
    // without selection_changed.
    if (m_selected && std::none_of(m_bookings.cbegin(), m_bookings.cend(),
                                   [&](const BoardBooking& b) { return b.id == *m_selected; }))
        m_selected.reset();
    rebuild_slots();
    const int top = m_days.size() > 1 ? HEADER * 2 : HEADER;
    const int lane_min = m_days.size() > 1 ? WEEK_MIN_LANE : MIN_COLUMN;
    // For a week with three columns this is 52 + 21 * 14 = 346 pixels wide. The extra pixel in the
    // height leaves room for the closing line below the last row.
    setMinimumSize(GUTTER + lanes() * lane_min, top + rows() * ROW + 1);
    update();
}

// Groups the time-holding bookings by day, so that conflict_of, which runs on every drag move,
// looks at one day instead of the whole week.
void AppointmentBoard::rebuild_slots() {
    m_slots.clear();
    for (const BoardBooking& b : std::as_const(m_bookings))
        if (holds_time(b.status))
            m_slots[b.day].append(slot_of(b));
}

void AppointmentBoard::select(std::optional<qint64> id) {
    if (m_selected == id)
        return;
    m_selected = id;
    update();
    emit selection_changed();
}

int AppointmentBoard::lanes() const {
    return static_cast<int>(m_days.size() * m_columns.size());
}

double AppointmentBoard::lane_width() const {
    // Both lower limits guard divisions: the inner one against zero lanes here, the outer one in
    // place_at when the widget is narrower than the gutter.
    return std::max(1.0, double(width() - GUTTER) / std::max(1, lanes()));
}

int AppointmentBoard::rows() const {
    // A remainder shorter than one step gets no row: 580 open minutes give 38 rows of 15 minutes,
    // and the last 10 are not shown.
    return std::max(1, (m_hours.close - m_hours.open) / dao::APPT_STEP_MINUTES);
}

// Lanes run day by day, with all columns of a day side by side. In a day view opening at 480,
// minute 540 lies at 30 + 60 * 18 / 15 = 102 pixels.
QPoint AppointmentBoard::point_of(int day, int column, int minute) const {
    const int top = m_days.size() > 1 ? HEADER * 2 : HEADER;
    const double x = GUTTER + (day * m_columns.size() + column) * lane_width();
    const double y = top + (minute - m_hours.open) * double(ROW) / dao::APPT_STEP_MINUTES;
    return {static_cast<int>(x), static_cast<int>(y)};
}

QRect AppointmentBoard::block_rect(const BoardBooking& b) const {
    // A doctor or room without a column of its own falls into the first column, so the booking
    // stays visible.
    const int column = m_column_index.value(m_by_room ? b.room : b.doctor, 0);
    const QPoint a = point_of(b.day, column, b.start);
    const QPoint z = point_of(b.day, column, b.start + b.duration);
    // The inset keeps the grid lines visible: 45 minutes span 54 pixels, but the block is 53 high
    // and starts one lower. The minimum sizes keep very short or narrow blocks paintable and
    // clickable.
    return QRect(a.x() + 1, a.y() + 1, std::max(2, int(lane_width()) - 2),
                 std::max(3, z.y() - a.y() - 1));
}

std::optional<BoardPlace> AppointmentBoard::place_at(const QPoint& pos) const {
    const int top = m_days.size() > 1 ? HEADER * 2 : HEADER;
    if (pos.x() < GUTTER || pos.y() < top)
        return std::nullopt;
    const int lane = static_cast<int>((pos.x() - GUTTER) / lane_width());
    // Rounds down to the row under the pointer: in a day view opening at 480, y = 105 gives row 4
    // and so minute 540.
    const int row = (pos.y() - top) / ROW;
    if (lane >= lanes() || row >= rows())
        return std::nullopt;
    const int ncols = static_cast<int>(m_columns.size());
    // With four columns, lane 9 is day 2, column 1. The duration is just one step; a move puts the
    // booking's own duration in its place.
    return BoardPlace{lane / ncols, lane % ncols, m_hours.open + row * dao::APPT_STEP_MINUTES,
                      dao::APPT_STEP_MINUTES};
}

const BoardBooking* AppointmentBoard::booking_at(const QPoint& pos) const {
    // The newest drawn block is on top; cancelled ones are drawn first.
    const BoardBooking* hit = nullptr;
    // An active booking replaces any earlier hit, while an inactive one counts only if nothing was
    // hit before. Active blocks thus win regardless of list order, as they do in paint_blocks. The
    // result points into m_bookings and is valid only until set_data replaces that list.
    for (const BoardBooking& b : m_bookings)
        if (block_rect(b).contains(pos) && (!hit || holds_time(b.status)))
            hit = &b;
    return hit;
}

BoardBooking AppointmentBoard::placed(const BoardBooking& booking, const BoardPlace& place) const {
    BoardBooking b = booking;
    b.day = place.day;
    b.start = place.start;
    b.duration = place.duration;
    // Only the field the columns stand for is changed: a move between doctor columns keeps the
    // room, and one between room columns keeps the doctor.
    const QString key = m_columns.value(place.column);
    (m_by_room ? b.room : b.doctor) = key;
    return b;
}

QString AppointmentBoard::conflict_of(const BoardBooking& booking) const {
    const auto it = m_slots.constFind(booking.day);
    if (it == m_slots.constEnd())
        return {};
    // The day's list may still contain this same booking at its old time; slot_of gives both slots
    // the same id, which identifies them as one booking.
    const dao::Slot* other = dao::find_conflict(*it, slot_of(booking));
    return other ? dao::conflict_text(*other) : QString();
}

// ---- painting ----

void AppointmentBoard::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), Qt::white);
    paint_grid(p, event->rect());
    paint_blocks(p, event->rect());
    paint_ghost(p);
}

void AppointmentBoard::paint_grid(QPainter& p, const QRect& clip) const {
    const bool week = m_days.size() > 1;
    const int top = week ? HEADER * 2 : HEADER;
    const double lw = lane_width();
    const int ncols = static_cast<int>(m_columns.size());
    const QColor line(u"#e3e7ee"_s), hour_line(u"#c9d0db"_s), head(u"#f3f5f9"_s);
    p.setFont(theme::font(8));

    // Rows: a stronger line on the hour, the time in the gutter.
    for (int r = 0; r <= rows(); ++r) {
        const int minute = m_hours.open + r * dao::APPT_STEP_MINUTES;
        const int y = top + r * ROW;
        // Rows outside the repainted area are skipped, with one row of tolerance because a time
        // label reaches a full row below its line.
        if (y < clip.top() - ROW || y > clip.bottom() + ROW)
            continue;
        const bool hour = minute % 60 == 0;
        p.setPen(hour ? hour_line : line);
        p.drawLine(GUTTER, y, width(), y);
        if (hour && r < rows()) {
            p.setPen(QColor(u"#6b7685"_s));
            p.drawText(QRect(0, y, GUTTER - 6, ROW), Qt::AlignRight | Qt::AlignVCenter,
                       dao::minute_text(minute));
        }
    }
    // Lanes and headers.
    p.fillRect(QRect(0, 0, width(), top), head);
    // Runs one step past the last lane to draw the right border, then leaves before a column is
    // looked up for it.
    for (int lane = 0; lane <= lanes(); ++lane) {
        const int x = static_cast<int>(GUTTER + lane * lw);
        const bool day_edge = lane % ncols == 0;
        p.setPen(day_edge && week ? hour_line : line);
        // In the week view, lines between columns start below the day titles, so each title spans
        // its whole day unbroken.
        p.drawLine(x, week && !day_edge ? HEADER : 0, x, height());
        if (lane == lanes())
            break;
        const QString key = m_columns.at(lane % ncols);
        const QString name = key.isEmpty() ? UNASSIGNED : key;
        p.setPen(QColor(u"#333b47"_s));
        if (week) {
            if (day_edge)
                p.drawText(QRect(x, 0, int(lw * ncols), HEADER), Qt::AlignCenter,
                           m_days.at(lane / ncols));
            if (lw >= 24)
                p.drawText(QRect(x + 1, HEADER, int(lw) - 2, HEADER), Qt::AlignCenter,
                           p.fontMetrics().elidedText(name, Qt::ElideRight, int(lw) - 2));
        } else {
            p.drawText(QRect(x + 2, 0, int(lw) - 4, HEADER), Qt::AlignCenter,
                       p.fontMetrics().elidedText(name, Qt::ElideRight, int(lw) - 4));
        }
    }
    p.setPen(hour_line);
    p.drawLine(0, top, width(), top);
}

void AppointmentBoard::paint_blocks(QPainter& p, const QRect& clip) const {
    p.setFont(theme::font(8));
    const QFontMetrics fm = p.fontMetrics();
    const auto draw = [&](const BoardBooking& b) {
        const QRect r = block_rect(b);
        if (!r.intersects(clip))
            return;
        const QColor fill = status_fill(b.status);
        p.fillRect(r, fill);
        // The frame is drawn before the size check below, so a block too small for text still
        // shows that it is selected.
        if (m_selected && *m_selected == b.id) {
            p.setPen(QPen(QColor(u"#1b2330"_s), 2));
            p.drawRect(r.adjusted(1, 1, -1, -1));
        }
        if (r.width() < 20 || r.height() < 12)
            return;
        p.setPen(b.status == dao::APPT_CANCELLED ? QColor(u"#5b6470"_s) : Qt::white);
        const QRect text = r.adjusted(3, 1, -2, -1);
        const QString line = u"%1 %2"_s.arg(dao::minute_text(b.start), b.label);
        // Text wraps only when two lines fit; otherwise a single line is shortened with an
        // ellipsis.
        if (r.height() >= 2 * fm.height() + 2) {
            p.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, line);
        } else {
            p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                       fm.elidedText(line, Qt::ElideRight, text.width()));
        }
    };
    // Bookings that no longer hold their time first, so active ones lie on top.
    for (const BoardBooking& b : m_bookings)
        if (!holds_time(b.status))
            draw(b);
    for (const BoardBooking& b : m_bookings)
        if (holds_time(b.status))
            draw(b);
}

void AppointmentBoard::paint_ghost(QPainter& p) const {
    if (!m_ghost)
        return;
    const QRect r = block_rect(*m_ghost);
    const bool bad = !m_ghost_conflict.isEmpty();
    QColor fill = bad ? QColor(u"#e04848"_s) : status_fill(m_ghost->status);
    fill.setAlpha(150);
    p.fillRect(r, fill);
    p.setPen(QPen(bad ? QColor(u"#a01818"_s) : QColor(u"#1b2330"_s), 1, Qt::DashLine));
    // One pixel is taken off because drawRect with a one-pixel pen paints one pixel beyond the
    // rectangle's width and height.
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(Qt::white);
    const QString text = u"%1-%2"_s.arg(dao::minute_text(m_ghost->start),
                                        dao::minute_text(m_ghost->start + m_ghost->duration)) +
                         (bad ? u" "_s + m_ghost_conflict : QString());
    p.drawText(r.adjusted(3, 1, -2, -1), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
}

void AppointmentBoard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Lane widths follow the widget's width, so a resize shifts every block and the whole board is
    // drawn again.
    update();
}

// ---- mouse ----

void AppointmentBoard::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const QPoint pos = event->position().toPoint();
    const BoardBooking* b = booking_at(pos);
    select(b ? std::optional<qint64>(b->id) : std::nullopt);
    m_drag_from.reset();
    m_ghost.reset();
    if (!b || !holds_time(b->status))
        return;
    m_drag_from = *b;
    m_press = pos;
    // A press in the lowest pixels of a block resizes it. A 15-minute block covering y = 103 to
    // 119 is gripped from 114 on and moved by a press above that.
    m_resizing = pos.y() >= block_rect(*b).bottom() - EDGE;
    const auto place = place_at(pos);
    // Remembers how far below its start the block was grabbed, so it doesn't jump to the pointer:
    // pressed in the 570 row of a booking at 540, the offset is 30, and dragging to the 630 row
    // gives a start of 600.
    m_grab_offset = place ? place->start - b->start : 0;
}

void AppointmentBoard::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (!m_drag_from) {
        const BoardBooking* b = booking_at(pos);
        const bool edge = b && holds_time(b->status) && pos.y() >= block_rect(*b).bottom() - EDGE;
        setCursor(edge ? Qt::SizeVerCursor : Qt::ArrowCursor);
        return;
    }
    // Less than four pixels of movement still counts as a click. Once a ghost exists the limit no
    // longer applies, so the block can be brought back to its origin.
    if (!m_ghost && (pos - m_press).manhattanLength() < 4)
        return;
    const auto place = place_at(pos);
    // Outside the grid the ghost stays at its last place, and a release there still uses it.
    if (!place)
        return;
    BoardBooking ghost = *m_drag_from;
    if (m_resizing) {
        const int top = m_days.size() > 1 ? HEADER * 2 : HEADER;
        // Uses the exact pixel rather than the row's start, so the edge snaps to the nearest step.
        // At y = 160 in a day view opening at 480, the minute is 588; a booking from 540 gets 48,
        // snapped to 45.
        const int minute = m_hours.open + (pos.y() - top) * dao::APPT_STEP_MINUTES / ROW;
        ghost.duration = std::max(dao::APPT_STEP_MINUTES, snap(minute - ghost.start));
    } else {
        const int start = std::clamp(place->start - m_grab_offset, m_hours.open,
                                     m_hours.close - dao::APPT_STEP_MINUTES);
        ghost = placed(ghost, {place->day, place->column, snap(start), ghost.duration});
    }
    // Only the ghost's old and new places are drawn again, not the whole board.
    const QRect old = m_ghost ? block_rect(*m_ghost) : QRect();
    m_ghost = ghost;
    m_ghost_conflict = conflict_of(ghost);
    update(old.united(block_rect(ghost)).adjusted(-2, -2, 2, 2 + fontMetrics().height() * 2));
}

void AppointmentBoard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_drag_from)
        return QWidget::mouseReleaseEvent(event);
    const BoardBooking before = *m_drag_from;
    const std::optional<BoardBooking> after = m_ghost;
    // The drag state is cleared before the signal goes out and only the local copies are used
    // afterwards, so the receiver may call set_data or open a dialog while handling it.
    m_drag_from.reset();
    m_ghost.reset();
    update();
    // No ghost means a plain click, and a ghost back at its origin changes nothing; neither sends
    // a request. A conflict doesn't hold the signal back, so the receiver has to decide about it.
    if (after && (after->day != before.day || after->start != before.start ||
                  after->duration != before.duration || after->doctor != before.doctor ||
                  after->room != before.room))
        emit move_requested(before, *after);
}

void AppointmentBoard::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (const BoardBooking* b = booking_at(pos)) {
        emit open_requested(b->id);
        return;
    }
    if (const auto place = place_at(pos))
        emit create_requested(place->day, m_columns.value(place->column), place->start);
}

void AppointmentBoard::contextMenuEvent(QContextMenuEvent* event) {
    const BoardBooking* b = booking_at(event->pos());
    if (!b)
        return;
    // Copied because b points into m_bookings, which can be replaced while the menu is open; the
    // menu actions hold this id by value.
    const qint64 id = b->id;
    select(id);
    QMenu menu(this);
    menu.setObjectName(u"appointmentMenu"_s);
    const QList<std::pair<QString, QString>> actions = {
        {u"arrive"_s, u"到店"_s},          {u"done"_s, u"完成"_s},
        {u"no_show"_s, u"爽约"_s},         {u"cancel"_s, u"取消"_s},
        {u"patient"_s, u"打开患者档案"_s},
    };
    // The key goes out with action_requested and into the object name, so receivers don't depend
    // on the displayed text.
    for (const auto& [key, text] : actions) {
        QAction* action = menu.addAction(text);
        action->setObjectName(u"menu_%1"_s.arg(key));
        connect(action, &QAction::triggered, this,
                [this, id, key] { emit action_requested(id, key); });
    }
    menu.exec(event->globalPos());
}

} // namespace ui
