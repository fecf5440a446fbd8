/*
 * Shows bookings as a day board, a week board or a list, and runs the actions on them. The date,
 * the mode and the grouping are the state: their setters store the value, bring the toolbar
 * control in line and call refresh(), which loads the days from shown_days() into the board or the
 * table. Toolbar buttons and board signals end in the same methods. Those that change a booking
 * check the permission, pass a version to the dao, show a dao::Refusal as a message and reload.
 * The last successful move is kept for a single undo.
 */
#include "ui/pages/page_appointments.h"

#include "auth.h"
#include "dao/dictionary.h"
#include "dao/patients.h"
#include "dao/refusal.h"
#include "export/export.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/windows/appointment_dialog.h"
#include "ui/windows/patient_detail.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;
using widgets::Column;

namespace {

// Serves both the date control and the texts exchanged with the dao. It is ten characters long,
// which refresh() relies on when it cuts the day out of a start time.
const QString DATE_FORMAT = u"yyyy-MM-dd"_s;
constexpr Permission MANAGE = dao::APPOINTMENT_MANAGE;
// Starts with Monday, in step with QDate::dayOfWeek(), which counts from 1 for Monday to 7 for
// Sunday.
const QString WEEKDAYS[] = {u"一"_s, u"二"_s, u"三"_s, u"四"_s, u"五"_s, u"六"_s, u"日"_s};

// Used for the table and for the Excel export, so a change of column, order or width reaches both.
const QList<Column>& list_columns() {
    static const QList<Column> columns = {
        {u"start_at"_s, u"预约时间"_s, 128, "center"},
        {u"duration"_s, u"时长"_s, 52, "center"},
        {u"patient_name"_s, u"患者"_s, 82},
        {u"patient_phone"_s, u"联系电话"_s, 110, "center"},
        {u"project_name"_s, u"项目"_s, 110},
        {u"doctor"_s, u"医生"_s, 76, "center"},
        {u"room"_s, u"诊室 / 设备"_s, 86, "center"},
        {u"status"_s, u"状态"_s, 66, "center"},
        {u"note"_s, u"备注"_s, 200},
        {u"cancel_reason"_s, u"取消原因"_s, 140},
    };
    return columns;
}

QString day_title(const QDate& d) {
    // A Wednesday has day number 3 and so takes index 2. The date must be valid: an invalid one
    // has day number 0, which would index before the array.
    return u"%1 周%2"_s.arg(d.toString(u"MM-dd"_s), WEEKDAYS[d.dayOfWeek() - 1]);
}

} // namespace

PageMeta AppointmentsPage::meta() {
    return {u"预约日程"_s, u"按医生 / 诊室排班，拖动改期，到店自动登记就诊"_s,
            dao::APPOINTMENT_VIEW};
}

AppointmentsPage::~AppointmentsPage() = default;

void AppointmentsPage::build() {
    // Must be set before build_toolbar(), which creates the date control from it.
    m_date = QDate::fromString(db::today(), DATE_FORMAT);
    auto* col = page_column(this, 10);
    col->addWidget(build_toolbar());
    col->addWidget(build_legend());

    // Holds the board and the table together; refresh() decides by the mode which of them is in
    // front.
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(u"appointmentStack"_s);
    m_scroll = new QScrollArea(m_stack);
    m_scroll->setObjectName(u"boardScroll"_s);
    m_scroll->setWidgetResizable(true);
    m_board = new AppointmentBoard(m_scroll);
    m_scroll->setWidget(m_board);
    m_stack->addWidget(m_scroll);

    widgets::TableOptions options;
    options.height = 16;
    options.show_index = true;
    // A double click in the list takes the same route as the board's open signal: act() with the
    // "patient" action.
    options.on_double = [this](const db::Row& row) {
        guarded(this, u"打开患者档案"_s, [this, row] { act(row.integer(u"id"_s), u"patient"_s); });
    };
    m_table = new widgets::DataTable(m_stack, list_columns(), options);
    m_table->setObjectName(u"appointmentTable"_s);
    m_stack->addWidget(m_table);
    col->addWidget(m_stack, 1);

    // The board only reports what the user asked for. Each handler runs its action through
    // guarded() and leaves the database and the reload to the page.
    connect(m_board, &AppointmentBoard::create_requested, this,
            [this](int day, const QString& column, int minute) {
                guarded(this, u"新增预约"_s, [&] { new_booking(day, column, minute); });
            });
    connect(m_board, &AppointmentBoard::move_requested, this,
            [this](const BoardBooking& before, const BoardBooking& after) {
                guarded(this, u"调整预约"_s, [&] { move_booking(before, after); });
            });
    connect(m_board, &AppointmentBoard::open_requested, this, [this](qint64 id) {
        guarded(this, u"打开患者档案"_s, [&] { act(id, u"patient"_s); });
    });
    connect(m_board, &AppointmentBoard::action_requested, this,
            [this](qint64 id, const QString& action) {
                guarded(this, u"预约日程"_s, [&] { act(id, action); });
            });
    auto* undo = new QShortcut(QKeySequence::Undo, this);
    undo->setObjectName(u"undoShortcut"_s);
    // Limits Ctrl+Z to times when the focus is on this page or a widget inside it, so it does not
    // fire from elsewhere in the same window.
    undo->setContext(Qt::WidgetWithChildrenShortcut);
    connect(undo, &QShortcut::activated, this,
            [this] { guarded(this, u"撤销移动"_s, [this] { undo_last_move(); }); });
}

QWidget* AppointmentsPage::build_toolbar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(u"appointmentToolbar"_s);
    auto* rows = new QVBoxLayout(bar);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    rows->addLayout(row);
    // Moves by one day, or by seven in the week view, so that the weekday stays the same while
    // paging. The button handlers capture the lambda by value because this local is gone by the
    // time they run.
    const auto shift = [this](int days) {
        set_date(m_date.addDays(m_mode == Mode::Week ? 7 * days : days));
    };
    QPushButton* prev =
        action_button(bar, u"prevButton"_s, u"◀"_s, theme::BTN_COMPACT, [shift] { shift(-1); });
    prev->setAccessibleName(u"向前翻页"_s);
    row->addWidget(prev);
    m_date_edit = new QDateEdit(m_date, bar);
    m_date_edit->setObjectName(u"dateEdit"_s);
    m_date_edit->setAccessibleName(u"日期"_s);
    m_date_edit->setCalendarPopup(true);
    m_date_edit->setDisplayFormat(DATE_FORMAT);
    // set_date() also changes this control, which fires the signal again. By then m_date already
    // holds the new date, so the comparison stops a second load.
    connect(m_date_edit, &QDateEdit::dateChanged, this, [this](const QDate& d) {
        if (d != m_date)
            guarded(this, u"加载失败"_s, [&] { set_date(d); });
    });
    row->addWidget(m_date_edit);
    QPushButton* next =
        action_button(bar, u"nextButton"_s, u"▶"_s, theme::BTN_COMPACT, [shift] { shift(1); });
    next->setAccessibleName(u"向后翻页"_s);
    row->addWidget(next);
    // Today is read at the click and not when the page is built, so the button stays right past
    // midnight.
    row->addWidget(action_button(bar, u"todayButton"_s, u"今天"_s, theme::BTN_COMPACT, [this] {
        set_date(QDate::fromString(db::today(), DATE_FORMAT));
    }));
    m_mode_box = new QComboBox(bar);
    m_mode_box->setObjectName(u"modeBox"_s);
    m_mode_box->setAccessibleName(u"视图"_s);
    // The index is cast straight to Mode, so the entries must keep the order of that enum. They
    // are added before the signal is connected: the first item changes the current index from -1
    // to 0, and the handler would then call refresh() while the board and the table do not exist
    // yet.
    m_mode_box->addItems({u"日视图"_s, u"周视图"_s, u"列表"_s});
    connect(m_mode_box, &QComboBox::currentIndexChanged, this, [this](int i) {
        guarded(this, u"加载失败"_s, [&] { set_mode(static_cast<Mode>(i)); });
    });
    row->addWidget(m_mode_box);
    m_group_box = new QComboBox(bar);
    m_group_box->setObjectName(u"groupBox"_s);
    m_group_box->setAccessibleName(u"分栏"_s);
    // The second entry, index 1, means grouping by room. As with the mode box, the items have to
    // be in place before the connection.
    m_group_box->addItems({u"按医生"_s, u"按诊室 / 设备"_s});
    connect(m_group_box, &QComboBox::currentIndexChanged, this,
            [this](int i) { guarded(this, u"加载失败"_s, [&] { set_by_room(i == 1); }); });
    row->addWidget(m_group_box);
    row->addStretch(1);
    m_summary = theme::plain_label(bar, {}, u"text_muted"_s, 9);
    m_summary->setObjectName(u"summaryLabel"_s);
    row->addWidget(m_summary);
    auto* tools = new QHBoxLayout;
    rows->addLayout(tools);
    // The entries that change bookings name MANAGE here, and their methods call require() again,
    // because board signals and the undo shortcut reach them without going through these buttons.
    tools->addLayout(tool_row(
        bar,
        {
            {u"newButton"_s, u"＋ 新增预约"_s, theme::BTN_COMPACT_PRIMARY,
             [this] { new_booking(); }, MANAGE, u"新增预约"_s},
            {u"arriveButton"_s, u"到店"_s, theme::BTN_COMPACT_ACCENT, [this] { arrive_selected(); },
             MANAGE, u"登记到店"_s},
            {u"doneButton"_s, u"完成"_s, theme::BTN_COMPACT,
             [this] { set_selected_status(dao::APPT_DONE); }, MANAGE, u"完成预约"_s},
            {u"noShowButton"_s, u"爽约"_s, theme::BTN_COMPACT,
             [this] { set_selected_status(dao::APPT_NO_SHOW); }, MANAGE, u"标记爽约"_s},
            {u"cancelButton"_s, u"取消预约"_s, theme::BTN_COMPACT_DANGER,
             [this] { set_selected_status(dao::APPT_CANCELLED); }, MANAGE, u"取消预约"_s},
            {u"undoButton"_s, u"撤销移动"_s, theme::BTN_COMPACT, [this] { undo_last_move(); },
             MANAGE, u"撤销移动"_s},
            {u"callListButton"_s,
             u"明日提醒名单"_s,
             theme::BTN_COMPACT,
             [this] { open_call_list(); },
             {},
             u"明日提醒名单"_s},
            {u"excelButton"_s, u"📄 Excel"_s, theme::BTN_COMPACT, [this] { export_excel(); }},
            {u"settingsButton"_s, u"预约设置"_s, theme::BTN_COMPACT,
             [this] {
                 // Reloads only when the settings dialog reports true; refresh() then reads the
                 // opening hours again.
                 if (open_appointment_settings(this))
                     refresh();
             },
             Permission::SETTINGS_MANAGE, u"预约设置"_s},
        },
        6));
    tools->addStretch(1);
    return bar;
}

QWidget* AppointmentsPage::build_legend() {
    auto* legend = new QWidget(this);
    legend->setObjectName(u"statusLegend"_s);
    auto* row = new QHBoxLayout(legend);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    for (const QString& status : dao::APPT_STATUSES) {
        auto* chip = new QLabel(u"■ %1"_s.arg(status), legend);
        // The name ends in the position of the status within APPT_STATUSES, so the first chip is
        // legend_0.
        chip->setObjectName(u"legend_%1"_s.arg(dao::APPT_STATUSES.indexOf(status)));
        chip->setStyleSheet(u"color: %1;"_s.arg(status_fill(status).name()));
        chip->setFont(theme::font(9));
        row->addWidget(chip);
    }
    row->addWidget(theme::plain_label(
        legend, u"双击空白格新建预约；拖动预约块改期，拖动下边缘调整时长，Ctrl+Z 撤销上一次移动"_s,
        u"text_light"_s, 8));
    row->addStretch(1);
    return legend;
}

// The result always holds at least one day, so callers may use first() and last() without a check.
// The day view and the list cover just m_date; the week view covers Monday to Sunday around it.
// The position in this list is also the day number that the board works with.
QList<QDate> AppointmentsPage::shown_days() const {
    if (m_mode != Mode::Week)
        return {m_date};
    QList<QDate> days;
    // Thursday has day number 4, and 1 - 4 goes back three days to Monday. Sunday is 7 and goes
    // back six, so it closes its week and does not open the next one.
    const QDate monday = m_date.addDays(1 - m_date.dayOfWeek());
    for (int i = 0; i < 7; ++i)
        days.append(monday.addDays(i));
    return days;
}

void AppointmentsPage::set_date(const QDate& date) {
    // An invalid date is ignored, which keeps m_date usable for every query and title.
    if (!date.isValid())
        return;
    // Stored before the control is changed: the control's handler compares with m_date, and in the
    // other order it would call back into this method and load twice.
    m_date = date;
    if (m_date_edit->date() != date)
        m_date_edit->setDate(date);
    refresh();
}

void AppointmentsPage::set_mode(Mode mode) {
    m_mode = mode;
    // Called from the combo box, the index already matches and nothing happens here. Called from
    // code, this fires the box's signal, which enters set_mode() once more; on that pass the index
    // matches, so the recursion ends.
    if (m_mode_box->currentIndex() != static_cast<int>(mode))
        m_mode_box->setCurrentIndex(static_cast<int>(mode));
    refresh();
}

void AppointmentsPage::set_by_room(bool by_room) {
    m_by_room = by_room;
    // Re-enters through the signal in the same way as set_mode() and ends by the same comparison.
    if (m_group_box->currentIndex() != (by_room ? 1 : 0))
        m_group_box->setCurrentIndex(by_room ? 1 : 0);
    refresh();
}

// The doctors of the dictionary (or the rooms), then every other name the shown bookings
// hold, so a doctor who left the list keeps a column while bookings carry the name.
QStringList AppointmentsPage::board_columns(const db::Rows& rows) const {
    QStringList columns =
        m_by_room ? dao::get_option_values(u"appointment_room"_s) : dao::staff_names({u"doctor"_s});
    const QString key = m_by_room ? u"room"_s : u"doctor"_s;
    // Bookings without a name share one column with an empty title, placed last. With A and B in
    // the dictionary and bookings for B, C and nobody, the columns are A, B, C and the empty one.
    bool unassigned = false;
    for (const db::Row& r : rows) {
        const QString name = r.text(key);
        if (name.isEmpty())
            unassigned = true;
        else if (!columns.contains(name))
            columns.append(name);
    }
    // The empty column is also added when there would be no column at all, so the board gets at
    // least one.
    if (unassigned || columns.isEmpty())
        columns.append(QString());
    return columns;
}

// The single place where data reaches the screen. Actions change the database and then call this;
// they do not edit the board or the table themselves.
void AppointmentsPage::refresh() {
    const QList<QDate> days = shown_days();
    const db::Rows rows = dao::list_appointments(days.first().toString(DATE_FORMAT),
                                                 days.last().toString(DATE_FORMAT));
    // These figures are for m_date alone, also in the week view, where the board shows seven days.
    // The label therefore begins with the date.
    const dao::DayFigures f = dao::day_figures(m_date.toString(DATE_FORMAT));
    m_summary->setText(u"%1：预约 %2 · 到店 %3 · 爽约 %4"_s.arg(
        m_date.toString(DATE_FORMAT), QString::number(f.total), QString::number(f.arrived),
        QString::number(f.no_show)));
    // In list mode the board is not filled and keeps the data of its last load, so its selection
    // says nothing about the list. That is why selected() asks the table in this mode.
    if (m_mode == Mode::List) {
        m_table->set_data(rows);
        m_stack->setCurrentWidget(m_table);
        return;
    }
    QStringList titles;
    for (const QDate& d : days)
        titles.append(day_title(d));
    QList<BoardBooking> bookings;
    bookings.reserve(rows.size());
    for (const db::Row& r : rows) {
        const QString start = r.text(u"start_at"_s);
        // The first ten characters of the start are the day, and the five from position 11 are the
        // time. A time of 09:30 becomes 9 * 60 + 30 = 570, the minutes since midnight that the
        // board counts in.
        const QDate day = QDate::fromString(start.left(10), DATE_FORMAT);
        const QTime time = QTime::fromString(start.mid(11, 5), u"HH:mm"_s);
        // A NULL name is taken as a patient who has been deleted; the booking is still drawn, with
        // a substitute text.
        const QString patient =
            r.is_null(u"patient_name"_s) ? u"（已删除患者）"_s : r.text(u"patient_name"_s);
        // The version goes along so that a later drag can tell the dao which state of the booking
        // the user saw. The day is an offset from the first shown day: 0 in the day view, 2 for a
        // Wednesday in the week view.
        bookings.append({.id = r.integer(u"id"_s),
                         .version = r.integer(u"version"_s),
                         .day = static_cast<int>(days.first().daysTo(day)),
                         .start = time.hour() * 60 + time.minute(),
                         .duration = static_cast<int>(r.integer(u"duration"_s)),
                         .doctor = r.text(u"doctor"_s),
                         .room = r.text(u"room"_s),
                         .status = r.text(u"status"_s),
                         .patient = patient,
                         .label = u"%1 %2"_s.arg(patient, r.text(u"project_name"_s))});
    }
    // Opening hours are read on each load, so changed settings show up with the next refresh.
    m_board->set_data(board_columns(rows), m_by_room, titles, dao::opening_hours(),
                      std::move(bookings));
    m_stack->setCurrentWidget(m_scroll);
}

// Gives the selected booking as the database has it now, not as it was last drawn, so its version
// is the current one. An empty result has already been explained to the user, and callers just
// return.
std::optional<db::Row> AppointmentsPage::selected() {
    std::optional<qint64> id;
    if (m_mode == Mode::List) {
        if (const auto row = m_table->selected_row())
            id = row->integer(u"id"_s);
    } else {
        id = m_board->selected_id();
    }
    std::optional<db::Row> row = id ? dao::get_appointment(*id) : std::nullopt;
    if (!row) {
        // Reached in two cases: nothing is selected, or the selected booking no longer exists. In
        // the second case the reload removes the outdated entry from view.
        msg::info(this, u"提示"_s, u"请先选择一条预约"_s);
        if (id)
            refresh();
    }
    return row;
}

// Serves the toolbar button and the double click on an empty cell; only the click supplies a day,
// a column and a minute.
void AppointmentsPage::new_booking(int day, const QString& column, std::optional<int> minute) {
    if (!require(MANAGE, u"新增预约"_s))
        return;
    // The column name goes into the room or the doctor of the preset, depending on how the board
    // is grouped, and the other one keeps its default.
    AppointmentPreset preset;
    const QList<QDate> days = shown_days();
    // A day number outside the shown range falls back to m_date.
    preset.date = days.value(day, m_date).toString(DATE_FORMAT);
    preset.minute = minute;
    (m_by_room ? preset.room : preset.doctor) = column;
    if (open_appointment_form(this, preset))
        refresh();
}

// Stores a drag or a resize; `before` is the booking as drawn and `after` as dropped. Every way
// out reloads, so the board ends up showing what is stored, whether the move was accepted,
// declined or refused.
void AppointmentsPage::move_booking(const BoardBooking& before, const BoardBooking& after) {
    if (!require(MANAGE, u"调整预约"_s)) {
        refresh();
        return;
    }
    const QList<QDate> days = shown_days();
    // Turns the board's day number and minutes back into the text form of a start time, the
    // reverse of what refresh() does. It depends on the shown days being the ones the board was
    // filled with.
    const auto start_of = [&](const BoardBooking& b) {
        return days.value(b.day).toString(DATE_FORMAT) + u' ' + dao::minute_text(b.start);
    };
    // A new start in the past is asked about as the booking form asks; No leaves the block
    // where it was. A resize or a change of column keeps the start and asks nothing.
    const QString to = start_of(after);
    if (to != start_of(before) && !accept_start_time(this, to)) {
        refresh();
        m_board->select(before.id);
        return;
    }
    try {
        // Passes the version the board was drawn from. The call returns the version after the
        // move, and an undo has to present that one.
        const qint64 version = dao::move_appointment(
            after.id, before.version, {to, after.duration, after.doctor, after.room});
        // Reached only when the move went through; after a refusal the previous undo entry stays
        // as it was.
        m_undo = Undo{
            after.id, version, {start_of(before), before.duration, before.doctor, before.room}};
    } catch (const dao::Refusal& refusal) {
        msg::warning(this, u"无法调整预约"_s, refusal.message());
    }
    // Selecting comes after the reload, because refresh() hands the board a new set of bookings.
    refresh();
    m_board->select(after.id);
}

// Takes back the last move and returns true only if that succeeded. There is one step and no redo:
// the undo itself is not recorded.
bool AppointmentsPage::undo_last_move() {
    if (!m_undo)
        return false;
    // Checked before the entry is used up, so a missing permission leaves the undo available.
    if (!require(MANAGE, u"撤销移动"_s))
        return false;
    // Copied and cleared before the attempt, so each entry is tried once. After a refusal a second
    // Ctrl+Z does nothing.
    const Undo undo = *m_undo;
    m_undo.reset();
    try {
        dao::move_appointment(undo.id, undo.version, undo.before);
    } catch (const dao::Refusal& refusal) {
        msg::warning(this, u"无法撤销"_s, refusal.message());
        refresh();
        return false;
    }
    refresh();
    m_board->select(undo.id);
    return true;
}

// Runs an action named by the board. Opening the patient works from the id alone, so the list can
// use it too; the other actions go through the board's selection. An unknown name only selects the
// booking.
void AppointmentsPage::act(qint64 id, const QString& action) {
    if (action == u"patient"_s) {
        const auto row = dao::get_appointment(id);
        // A missing booking and a missing patient both leave this empty and lead to the same
        // message.
        const auto patient = row ? dao::get_patient(row->integer(u"patient_id"_s)) : std::nullopt;
        if (!patient) {
            msg::warning(this, u"打开患者档案"_s, u"患者不存在或已被删除"_s);
            return;
        }
        open_patient_detail(this, *patient, tied(this, &AppointmentsPage::refresh));
        return;
    }
    // The methods below take no id and ask selected() for the booking, so it has to be selected
    // first.
    m_board->select(id);
    if (action == u"arrive"_s)
        arrive_selected();
    else if (action == u"done"_s)
        set_selected_status(dao::APPT_DONE);
    else if (action == u"no_show"_s)
        set_selected_status(dao::APPT_NO_SHOW);
    else if (action == u"cancel"_s)
        set_selected_status(dao::APPT_CANCELLED);
}

void AppointmentsPage::arrive_selected() {
    if (!require(MANAGE, u"登记到店"_s))
        return;
    const auto row = selected();
    if (!row)
        return;
    try {
        dao::arrive_appointment(row->integer(u"id"_s), row->integer(u"version"_s));
    } catch (const dao::Refusal& refusal) {
        msg::warning(this, u"无法登记到店"_s, refusal.message());
        // Shows the stored state again after a refusal, since the view may be out of date.
        refresh();
        return;
    }
    refresh();
    // Only the patient id is used from the row, which was read before the arrival was stored. If
    // the patient is not found, the arrival stands and no window opens.
    if (const auto patient = dao::get_patient(row->integer(u"patient_id"_s)))
        open_patient_detail(this, *patient, tied(this, &AppointmentsPage::refresh));
}

void AppointmentsPage::set_selected_status(const QString& status) {
    if (!require(MANAGE, u"修改预约状态"_s))
        return;
    const auto row = selected();
    if (!row)
        return;
    // Stays empty for every status except a cancellation, which is the only case that asks for
    // one.
    QString reason;
    if (status == dao::APPT_CANCELLED) {
        // Leaving the reason dialog without an answer abandons the whole change. Cancelling gets
        // no further yes/no question; the other statuses get only that question.
        const auto given = ask_cancel_reason(this);
        if (!given)
            return;
        reason = *given;
    } else if (!msg::ask_yes_no(this, u"预约日程"_s,
                                u"将 %1 %2 的预约标记为「%3」？"_s.arg(row->text(u"patient_name"_s),
                                                                       row->text(u"start_at"_s),
                                                                       status))) {
        return;
    }
    try {
        dao::set_appointment_status(row->integer(u"id"_s), row->integer(u"version"_s), status,
                                    reason);
    } catch (const dao::Refusal& refusal) {
        msg::warning(this, u"无法修改预约"_s, refusal.message());
    }
    // Runs after success and after a refusal alike.
    refresh();
}

void AppointmentsPage::open_call_list() {
    CallListDialog dialog(this);
    // Blocks until the dialog is closed; the page then reloads whatever the outcome.
    dialog.exec();
    refresh();
}

QString AppointmentsPage::export_excel() {
    const QList<QDate> days = shown_days();
    // Declared outside both lambdas because the first one fills it and the second one counts it
    // for the audit entry. Both capture locals by reference, so they must have run before this
    // method returns.
    db::Rows rows;
    return run_export(
        this,
        [&] {
            // Queries again instead of reusing what is on screen, so the file holds the current
            // bookings. The range follows the view: seven days in week mode, otherwise one.
            rows = dao::list_appointments(days.first().toString(DATE_FORMAT),
                                          days.last().toString(DATE_FORMAT));
            QStringList headers, keys;
            QList<double> widths;
            for (const Column& c : list_columns()) {
                headers.append(c.heading);
                keys.append(c.key);
                // Scales the table's widths down for the sheet: 128 becomes about 18.3.
                widths.append(c.width / 7.0);
            }
            exporter::Table cells;
            for (const db::Row& r : rows) {
                exporter::Cells line;
                // NULL becomes an empty text; other values go to the exporter as the row holds
                // them. Looping over the keys keeps the cells in the order of the headers.
                for (const QString& key : keys)
                    line.append(r.is_null(key) ? QVariant(QString()) : r.value(key));
                cells.append(line);
            }
            return exporter::export_xlsx(
                exporter::export_filename(u"预约日程"_s, u"xlsx"_s), headers, cells,
                {.sheet_name = u"预约日程"_s,
                 .widths = widths,
                 .title = u"预约日程 %1 至 %2"_s.arg(days.first().toString(DATE_FORMAT),
                                                     days.last().toString(DATE_FORMAT))});
        },
        [&] { audit_export(dao::APPOINTMENT_MODULE, u"Excel"_s, u"%1 条"_s.arg(rows.size())); });
}

} // namespace ui
