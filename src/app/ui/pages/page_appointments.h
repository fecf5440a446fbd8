// The appointment page: the day (one column per doctor or per room) and week boards, the list
// of the same days with its export, and the actions on a booking: book, move by dragging with
// Ctrl+Z undoing the last move, arrival (registers the visit and opens the patient's detail
// window), done, no-show, cancel with a reason, and tomorrow's call list.
#pragma once

#include "dao/appointments.h"
#include "ui/kit/base.h"
#include "ui/pages/appointment_views.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>

class QComboBox;
class QDateEdit;
class QLabel;
class QScrollArea;
class QStackedWidget;

namespace widgets {
class DataTable;
}

namespace ui {

class AppointmentsPage : public BasePage {
    Q_OBJECT
public:
    enum class Mode { Day, Week, List };

    static PageMeta meta();
    using BasePage::BasePage;
    ~AppointmentsPage() override;

    void build() override;
    void refresh() override;

    void set_date(const QDate& date);
    void set_mode(Mode mode);
    void set_by_room(bool by_room);
    QDate date() const { return m_date; }
    // The dates the board or list shows: one day, or Monday to Sunday of the date's week.
    QList<QDate> shown_days() const;

    // The actions (each checks the permission first; the service checks it again).
    void new_booking(int day = 0, const QString& column = {}, std::optional<int> minute = {});
    void move_booking(const BoardBooking& before, const BoardBooking& after);
    bool undo_last_move();
    void arrive_selected();
    void set_selected_status(const QString& status);
    void open_call_list();
    QString export_excel();

    AppointmentBoard* board() const { return m_board; }
    widgets::DataTable* table() const { return m_table; }
    bool can_undo() const { return m_undo.has_value(); }

private:
    QWidget* build_toolbar();
    QWidget* build_legend();
    QStringList board_columns(const db::Rows& rows) const;
    // The selected booking read afresh, or nothing after the "请先选择一条预约" box.
    std::optional<db::Row> selected();
    void act(qint64 id, const QString& action);

    struct Undo {
        qint64 id = 0;
        qint64 version = 0;
        dao::Placement before;
    };

    QDate m_date = QDate::currentDate();
    Mode m_mode = Mode::Day;
    bool m_by_room = false;
    std::optional<Undo> m_undo;
    QDateEdit* m_date_edit = nullptr;
    QComboBox* m_mode_box = nullptr;
    QComboBox* m_group_box = nullptr;
    QLabel* m_summary = nullptr;
    QStackedWidget* m_stack = nullptr;
    QScrollArea* m_scroll = nullptr;
    AppointmentBoard* m_board = nullptr;
    widgets::DataTable* m_table = nullptr;
};

} // namespace ui
