// The appointment board: the day view (one column per doctor or room, 15-minute rows from
// opening to closing) and the week view (seven days, each split into the same columns),
// drawn with one QPainter pass, no widget per slot or booking, so a full week of a large
// clinic draws at once. Blocks are coloured by status. A double click on a free slot asks for
// a booking there; dragging a block moves it (another time or column), dragging its lower
// edge resizes it; while dragging, the conflict rule runs against the bookings in memory and
// the ghost turns red with the reason.
#pragma once

#include "dao/appointments.h"

#include <QHash>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

namespace ui {

// One booking as the board draws it.
struct BoardBooking {
    qint64 id = 0;
    qint64 version = 0;
    int day = 0;   // 0 in the day view, 0..6 in the week view
    int start = 0; // minutes after midnight
    int duration = 0;
    QString doctor{};
    QString room{};
    QString status{};
    QString patient{};
    QString label{}; // patient and project
};

// Where a booking would go: day index, column and start minute; duration in minutes.
struct BoardPlace {
    int day = 0;
    int column = 0;
    int start = 0;
    int duration = 0;
};

class AppointmentBoard : public QWidget {
    Q_OBJECT
public:
    inline static constexpr int HEADER = 30;
    inline static constexpr int GUTTER = 52;
    inline static constexpr int ROW = 18; // pixels per 15 minutes
    inline static constexpr int MIN_COLUMN = 96;
    inline static constexpr int EDGE = 5; // the grip of the lower edge

    explicit AppointmentBoard(QWidget* parent = nullptr);
    ~AppointmentBoard() override;

    // What to draw: the column keys (doctor or room texts; "" is "未指定"), whether the
    // columns are rooms, the day titles (one for the day view, seven for the week), the hours
    // and the bookings.
    void set_data(const QStringList& columns, bool by_room, const QStringList& days,
                  const dao::OpeningHours& hours, QList<BoardBooking> bookings);

    const QStringList& columns() const { return m_columns; }
    const QList<BoardBooking>& bookings() const { return m_bookings; }
    bool by_room() const { return m_by_room; }
    std::optional<qint64> selected_id() const { return m_selected; }
    void select(std::optional<qint64> id);
    // The booking placed as `place` says (doctor or room taken from its column).
    BoardBooking placed(const BoardBooking& booking, const BoardPlace& place) const;
    // The conflict text of `booking` against the others of its day; empty when it fits.
    QString conflict_of(const BoardBooking& booking) const;

    // Geometry, for painting, hit tests and tests.
    QRect block_rect(const BoardBooking& booking) const;
    std::optional<BoardPlace> place_at(const QPoint& pos) const;
    QPoint point_of(int day, int column, int minute) const;

signals:
    void create_requested(int day, const QString& column, int minute);
    void move_requested(const BoardBooking& before, const BoardBooking& after);
    void open_requested(qint64 id);
    void action_requested(qint64 id, const QString& action);
    void selection_changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int lanes() const;
    double lane_width() const;
    int rows() const;
    const BoardBooking* booking_at(const QPoint& pos) const;
    void rebuild_slots();
    void paint_grid(QPainter& p, const QRect& clip) const;
    void paint_blocks(QPainter& p, const QRect& clip) const;
    void paint_ghost(QPainter& p) const;

    QStringList m_columns;
    QHash<QString, int> m_column_index;
    bool m_by_room = false;
    QStringList m_days;
    dao::OpeningHours m_hours;
    QList<BoardBooking> m_bookings;
    QHash<int, QList<dao::Slot>> m_slots; // per day, for the conflict rule
    std::optional<qint64> m_selected;

    // Dragging.
    std::optional<BoardBooking> m_drag_from;
    std::optional<BoardBooking> m_ghost;
    QString m_ghost_conflict;
    bool m_resizing = false;
    int m_grab_offset = 0; // minutes between the block's start and the pressed point
    QPoint m_press;
};

// The fill and text colours of a status.
QColor status_fill(const QString& status);

} // namespace ui
