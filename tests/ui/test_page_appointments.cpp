// The appointment page: booking by a double click on a free slot, moving by dragging (a
// conflict refused with the other booking named, Ctrl+Z undoing the move, a start in the past
// asked about first), resizing by the lower edge, arrival registering the visit and showing it
// in the detail window, the columns (a doctor who left the staff keeps his column), the
// read-only account, the call list and the list's export; and booking from where the work
// starts: the patients page, a follow-up task and the detail window's own section.
//
// With LUMERIS_SHOTS set to a folder, the steps are saved there as pictures.
#include "dao/appointments.h"
#include "followup_fixture.h"
#include "settings.h"
#include "test_support/ui_support.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/pages/page_appointments.h"
#include "ui/pages/page_followup.h"
#include "ui/pages/page_patients.h"
#include "ui/windows/appointment_dialog.h"
#include "ui/windows/patient_detail.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using followup_fixture::Clinic;
using followup_fixture::count;
using followup_fixture::patient;
using followup_fixture::task;
namespace mt = ui::msg::testing;
namespace ft = widgets::form_testing;

namespace {

void shot(QWidget* widget, const QString& name) {
    const QString dir = qEnvironmentVariable("LUMERIS_SHOTS");
    if (!dir.isEmpty())
        widget->grab().save(dir + u'/' + name + u".png"_s);
}

void add_doctor(const QString& name) {
    db::insert(u"users"_s,
               {{u"username"_s, u"doc_%1"_s.arg(count(u"SELECT COUNT(*) FROM users"_s))},
                {u"password_hash"_s, u"x"_s},
                {u"salt"_s, u"x"_s},
                {u"real_name"_s, name},
                {u"role"_s, u"doctor"_s},
                {u"is_active"_s, 1},
                {u"created_at"_s, db::now()}});
}

std::unique_ptr<ui::AppointmentsPage> open_page() {
    std::unique_ptr<ui::AppointmentsPage> page(static_cast<ui::AppointmentsPage*>(
        ui::make_page<ui::AppointmentsPage>(nullptr, nullptr, {})));
    page->resize(1300, 900);
    page->show();
    page->load();
    return page;
}

qint64 book(const db::Row& who, const QString& start, int duration, const QString& doctor,
            const QString& room) {
    return dao::create_appointment({.patient_id = who.integer(u"id"_s),
                                    .doctor = doctor,
                                    .room = room,
                                    .project = u"光子嫩肤"_s,
                                    .start = start,
                                    .duration = duration});
}

const ui::BoardBooking& on_board(ui::AppointmentsPage* page, qint64 id) {
    for (const ui::BoardBooking& b : page->board()->bookings())
        if (b.id == id)
            return b;
    qFatal("booking not on the board");
}

// Presses on the middle of a booking's block, drags to the point of (column, minute) of the
// same day and releases there.
void drag(ui::AppointmentsPage* page, qint64 id, int column, int minute) {
    ui::AppointmentBoard* board = page->board();
    const QRect from = board->block_rect(on_board(page, id));
    const QPoint press(from.center().x(), from.top() + 3);
    const QPoint to = board->point_of(0, column, minute) + QPoint(10, 3);
    QTest::mousePress(board, Qt::LeftButton, {}, press);
    QTest::mouseMove(board, press + QPoint(0, 12));
    QTest::mouseMove(board, to);
    QTest::mouseRelease(board, Qt::LeftButton, {}, to);
}

// Presses on a booking's lower edge, drags it to the height of `minute` and releases there.
void drag_edge(ui::AppointmentsPage* page, qint64 id, int minute) {
    ui::AppointmentBoard* board = page->board();
    const QRect from = board->block_rect(on_board(page, id));
    const QPoint press(from.center().x(), from.bottom() - 1);
    const QPoint to(press.x(), board->point_of(0, 0, minute).y());
    QTest::mousePress(board, Qt::LeftButton, {}, press);
    QTest::mouseMove(board, press + QPoint(0, 6));
    QTest::mouseMove(board, to);
    QTest::mouseRelease(board, Qt::LeftButton, {}, to);
}

bool asked_about_time() {
    return std::any_of(mt::shown().cbegin(), mt::shown().cend(),
                       [](const mt::Shown& box) { return box.title == u"预约时间"_s; });
}

// The next booking form: the values it opened with are kept in `seen`, then it is saved with
// `time` as the start.
void fill_form(db::Row* seen, const QString& time = u"10:00"_s) {
    ft::push_driver([seen, time](widgets::FormDialog& form) {
        if (seen)
            *seen = form.get_values();
        form.set_value(u"time"_s, time);
        form.save();
    });
}

} // namespace

class TestPageAppointments : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void book_move_undo_and_arrive() {
        Clinic clinic(u"reception"_s, u"2025-03-10 08:30:00"_s);
        add_doctor(u"王医生"_s);
        const db::Row anna = patient(u"林晓雯"_s, u"13900000001"_s);
        const db::Row bo = patient(u"陈志远"_s, u"13900000002"_s);
        const qint64 other = book(bo, u"2025-03-10 11:00"_s, 60, u"王医生"_s, u"治疗室2"_s);
        auto page = open_page();
        QCOMPARE(page->board()->columns(), (QStringList{u"林医生"_s, u"王医生"_s}));

        // A double click on 林医生's 10:00 slot books there.
        ui::picker_testing::push_driver([](ui::PatientPicker& picker) {
            const db::Rows& rows = picker.table()->current_rows();
            for (int i = 0; i < rows.size(); ++i)
                if (rows.at(i).text(u"name"_s) == u"林晓雯"_s)
                    picker.table()->select_row(i);
            picker.choose_selected();
        });
        QString shown_time, shown_doctor;
        ft::push_driver([&](widgets::FormDialog& form) {
            shown_time = form.get_values().text(u"time"_s);
            shown_doctor = form.get_values().text(u"doctor"_s);
            form.set_value(u"duration"_s, u"45"_s);
            form.set_value(u"room"_s, u"治疗室1"_s);
            form.set_value(u"project"_s, u"光子嫩肤"_s);
            form.save();
        });
        const QPoint slot = page->board()->point_of(0, 0, 10 * 60) + QPoint(10, 5);
        QTest::mouseDClick(page->board(), Qt::LeftButton, {}, slot);
        QCOMPARE(shown_time, u"10:00"_s);
        QCOMPARE(shown_doctor, u"林医生"_s);
        const qint64 id = count(u"SELECT MAX(id) FROM appointments"_s);
        QVERIFY(id != other);
        QCOMPARE(dao::get_appointment(id)->text(u"start_at"_s), u"2025-03-10 10:00"_s);
        QCOMPARE(page->board()->bookings().size(), 2);
        shot(page.get(), u"appointments_1_booked"_s);

        // Dragged onto 王医生 at 11:30: his booking runs to 12:00, so it is refused by name.
        drag(page.get(), id, 1, 11 * 60 + 30);
        QCOMPARE(mt::last().text, u"与 陈志远 11:00-12:00 的预约冲突"_s);
        QCOMPARE(dao::get_appointment(id)->text(u"start_at"_s), u"2025-03-10 10:00"_s);
        QVERIFY(!page->can_undo());

        // At 12:00 the ends only touch: moved.
        drag(page.get(), id, 1, 12 * 60);
        QCOMPARE(dao::get_appointment(id)->text(u"start_at"_s), u"2025-03-10 12:00"_s);
        QCOMPARE(dao::get_appointment(id)->text(u"doctor"_s), u"王医生"_s);
        shot(page.get(), u"appointments_2_moved"_s);

        // Ctrl+Z puts it back (the page's shortcut, fired as the key would).
        auto* undo = page->findChild<QShortcut*>(u"undoShortcut"_s);
        QVERIFY(undo);
        QCOMPARE(undo->key(), QKeySequence(QKeySequence::Undo));
        emit undo->activated();
        QVERIFY(!page->can_undo());
        const db::Row back = *dao::get_appointment(id);
        QCOMPARE(back.text(u"start_at"_s), u"2025-03-10 10:00"_s);
        QCOMPARE(back.text(u"doctor"_s), u"林医生"_s);

        // Arrival registers one visit of the day and opens the detail window.
        const qint64 visits = count(u"SELECT COUNT(*) FROM visits"_s);
        page->board()->select(id);
        page->findChild<QPushButton*>(u"arriveButton"_s)->click();
        QCOMPARE(count(u"SELECT COUNT(*) FROM visits"_s), visits + 1);
        QCOMPARE(count(u"SELECT COUNT(*) FROM visits WHERE patient_id = ? AND visit_date = "
                       "'2025-03-10'"_s,
                       {anna.integer(u"id"_s)}),
                 1);
        QCOMPARE(on_board(page.get(), id).status, dao::APPT_ARRIVED);
        shot(page.get(), u"appointments_3_arrived"_s);
        auto* detail = test_support::top_level<ui::PatientDetailWindow>();
        QVERIFY(detail);
        // The window shows the visit just registered and the booking as arrived.
        QCOMPARE(detail->table(u"visit"_s)->row_count(), 1);
        const db::Row visit = detail->table(u"visit"_s)->current_rows().at(0);
        QCOMPARE(visit.text(u"visit_date"_s), u"2025-03-10"_s);
        QCOMPARE(visit.text(u"doctor"_s), u"林医生"_s);
        QCOMPARE(visit.text(u"chief_complaint"_s), u"光子嫩肤"_s);
        QCOMPARE(detail->figure(u"visit"_s)->text(), u"1"_s);
        QCOMPARE(detail->table(u"appointment"_s)->current_rows().at(0).text(u"status"_s),
                 dao::APPT_ARRIVED);
        detail->resize(1200, 860);
        shot(detail, u"appointments_4_detail_visit"_s);
        detail->close();

        // A second arrival is refused; still one visit.
        page->findChild<QPushButton*>(u"arriveButton"_s)->click();
        QCOMPARE(count(u"SELECT COUNT(*) FROM visits"_s), visits + 1);

        // The week view and the list.
        page->set_mode(ui::AppointmentsPage::Mode::Week);
        QCOMPARE(page->board()->bookings().size(), 2);
        shot(page.get(), u"appointments_5_week"_s);
        page->set_mode(ui::AppointmentsPage::Mode::List);
        QCOMPARE(page->table()->row_count(), 2);
    }

    void stale_window_and_lost_doctor() {
        Clinic clinic(u"nurse"_s, u"2025-03-10 08:30:00"_s);
        const db::Row anna = patient(u"林晓雯"_s);
        // Booked with a doctor who is no longer a staff member: the column stays.
        const qint64 id = book(anna, u"2025-03-10 09:00"_s, 30, u"赵医生"_s, u"激光室"_s);
        auto page = open_page();
        QCOMPARE(page->board()->columns(), (QStringList{u"林医生"_s, u"赵医生"_s}));
        // Another window moves it meanwhile; this page still shows the old version.
        dao::move_appointment(id, 1, {u"2025-03-10 14:00"_s, 30, u"赵医生"_s, u"激光室"_s});
        drag(page.get(), id, 0, 10 * 60);
        QCOMPARE(mt::last().text, u"该预约已被修改（可能在其他窗口中），请刷新后重试"_s);
        QCOMPARE(dao::get_appointment(id)->text(u"start_at"_s), u"2025-03-10 14:00"_s);
        QCOMPARE(on_board(page.get(), id).start, 14 * 60); // reloaded
        // By room, the rooms of the dictionary are the columns.
        page->set_by_room(true);
        QCOMPARE(page->board()->columns(), (QStringList{u"治疗室1"_s, u"治疗室2"_s, u"激光室"_s}));
    }

    void asks_before_an_early_or_past_start() {
        Clinic clinic(u"reception"_s, u"2025-03-10 08:30:00"_s);
        const db::Row anna = patient(u"林晓雯"_s);
        const auto form = [](const QString& time, const QString& duration) {
            ft::push_driver([time, duration](widgets::FormDialog& f) {
                f.set_value(u"time"_s, time);
                f.set_value(u"duration"_s, duration);
                f.save();
            });
        };
        // 08:00 is past and before opening: No to the first question keeps the form open;
        // the next run (cancelled) books nothing.
        form(u"08:00"_s, u"30"_s);
        mt::push_answer(false);
        QVERIFY(!ui::open_appointment_form(nullptr, {.patient = anna, .date = u"2025-03-10"_s}));
        QCOMPARE(mt::last().text, u"预约时间 2025-03-10 08:00 已经过去，仍要登记吗？"_s);
        QCOMPARE(count(u"SELECT COUNT(*) FROM appointments"_s), 0);
        // Zero minutes is refused with the form left open; then Yes to both questions books.
        form(u"08:00"_s, u"0"_s);
        form(u"08:00"_s, u"30"_s);
        for (int i = 0; i < 4; ++i)
            mt::push_answer(true);
        QVERIFY(ui::open_appointment_form(nullptr, {.patient = anna, .date = u"2025-03-10"_s}));
        QVERIFY(std::any_of(mt::shown().cbegin(), mt::shown().cend(), [](const auto& box) {
            return box.text == u"预约时长须为 15 分钟的正整数倍"_s;
        }));
        QCOMPARE(count(u"SELECT COUNT(*) FROM appointments"_s), 1);
    }

    void readonly_sees_without_editing() {
        Clinic clinic(u"readonly"_s, u"2025-03-10 08:30:00"_s);
        auto page = open_page();
        QVERIFY(!page->findChild<QPushButton*>(u"newButton"_s));
        QVERIFY(!page->findChild<QPushButton*>(u"arriveButton"_s));
        QVERIFY(page->findChild<QPushButton*>(u"excelButton"_s));
        page->new_booking(0, u"林医生"_s, 600);
        QCOMPARE(mt::last().title, u"权限不足"_s);
        QCOMPARE(count(u"SELECT COUNT(*) FROM appointments"_s), 0);
    }

    void call_list_copies_and_marks() {
        Clinic clinic(u"reception"_s, u"2025-03-10 08:30:00"_s);
        settings::save({{u"org_address"_s, u"人民路1号"_s}, {u"org_phone"_s, u"0571-8888"_s}});
        const db::Row bo = patient(u"陈志远"_s, u"13900000002"_s);
        const qint64 id = book(bo, u"2025-03-11 14:30"_s, 30, u"林医生"_s, u"激光室"_s);
        ui::CallListDialog dialog(nullptr);
        QCOMPARE(dialog.table()->row_count(), 1);
        // The template is edited on the appointment page, not in the system settings.
        const auto* note = dialog.findChild<QLabel*>(u"callListNote"_s);
        QVERIFY(note);
        QCOMPARE(note->text(),
                 u"明日（2025-03-11）的预约，提醒文本按「预约日程」页「预约设置」中的模板生成"_s);
        dialog.copy_all();
        QCOMPARE(QApplication::clipboard()->text(),
                 u"陈志远 13900000002\n陈志远您好，您预约了2025-03-11 14:30的光子嫩肤，"
                 "地址：人民路1号。如需改约请致电0571-8888。"_s);
        QVERIFY(!dao::get_appointment(id)->is_null(u"reminded_at"_s));
        QCOMPARE(dialog.table()->current_rows().at(0).text(u"_reminded"_s), u"已提醒"_s);
        shot(&dialog, u"appointments_6_call_list"_s);
    }

    // Without the right to manage bookings the list shows, but copying and the export are
    // refused before the clipboard is touched or a row is marked.
    void call_list_needs_the_manage_right() {
        Clinic clinic(u"reception"_s, u"2025-03-10 08:30:00"_s);
        const db::Row bo = patient(u"陈志远"_s, u"13900000002"_s);
        const qint64 id = book(bo, u"2025-03-11 14:30"_s, 30, u"林医生"_s, u"激光室"_s);
        test_support::sign_in(u"readonly"_s);
        QApplication::clipboard()->setText(u"原有内容"_s);
        ui::CallListDialog dialog(nullptr);
        QCOMPARE(dialog.table()->row_count(), 1);
        QVERIFY(!dialog.findChild<QPushButton*>(u"copyButton"_s));
        QVERIFY(!dialog.findChild<QPushButton*>(u"excelButton"_s));
        dialog.copy_all();
        QCOMPARE(mt::last().title, u"权限不足"_s);
        QCOMPARE(
            mt::last().text,
            u"当前账号无「appointment.manage」权限，无法复制提醒文本。\n如需开通请联系系统管理员。"_s);
        QCOMPARE(QApplication::clipboard()->text(), u"原有内容"_s);
        QVERIFY(dialog.export_excel().isEmpty());
        QCOMPARE(mt::last().title, u"权限不足"_s);
        QVERIFY(dao::get_appointment(id)->is_null(u"reminded_at"_s));
        QCOMPARE(count(u"SELECT COUNT(*) FROM audit_logs WHERE action IN ('已提醒', '导出报表')"_s),
                 0);
        QCOMPARE(dialog.table()->current_rows().at(0).text(u"_reminded"_s), u"未提醒"_s);
    }

    // A drag whose new start has passed asks the booking form's question; No leaves the block
    // where it was. It is 12:10; the booking is at 14:00.
    void drag_into_the_past_asks_first_data() {
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("start");
        QTest::newRow("past, No: stays") << 10 * 60 << false << true << u"2025-03-10 14:00"_s;
        QTest::newRow("past, Yes: moved") << 10 * 60 << true << true << u"2025-03-10 10:00"_s;
        QTest::newRow("earlier, still ahead") << 13 * 60 << false << false << u"2025-03-10 13:00"_s;
        QTest::newRow("later") << 16 * 60 << false << false << u"2025-03-10 16:00"_s;
    }
    void drag_into_the_past_asks_first() {
        QFETCH(int, to);
        QFETCH(bool, yes);
        QFETCH(bool, asked);
        QFETCH(QString, start);
        Clinic clinic(u"reception"_s, u"2025-03-10 12:10:00"_s);
        const qint64 id = book(patient(u"林晓雯"_s), u"2025-03-10 14:00"_s, 30, u"林医生"_s, {});
        auto page = open_page();
        mt::push_answer(yes);
        drag(page.get(), id, 0, to);
        QCOMPARE(asked_about_time(), asked);
        if (asked) {
            QCOMPARE(mt::shown().size(), 1);
            QCOMPARE(mt::last().text, u"预约时间 %1 已经过去，仍要登记吗？"_s.arg(
                                          u"2025-03-10 "_s + dao::minute_text(to)));
        }
        QCOMPARE(dao::get_appointment(id)->text(u"start_at"_s), start);
        QCOMPARE(on_board(page.get(), id).start, start.right(5) == u"14:00"_s ? 14 * 60 : to);
        QCOMPARE(page->can_undo(), start != u"2025-03-10 14:00"_s);
    }

    // The lower edge resizes in 15-minute steps (at least one); running into the next booking
    // of the same doctor is refused, touching it is not. The booking began in the past and
    // keeps its start, so nothing is asked about the time.
    void resize_by_the_lower_edge_data() {
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("duration");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("to 11:00, touching the next") << 11 * 60 << 60 << QString();
        QTest::newRow("10:40 snaps to 45 minutes") << 10 * 60 + 40 << 45 << QString();
        QTest::newRow("above its start: one step") << 9 * 60 + 30 << 15 << QString();
        QTest::newRow("into the next: refused")
            << 11 * 60 + 30 << 30 << u"与 陈志远 11:00-12:00 的预约冲突"_s;
    }
    void resize_by_the_lower_edge() {
        QFETCH(int, to);
        QFETCH(int, duration);
        QFETCH(QString, refusal);
        Clinic clinic(u"reception"_s, u"2025-03-10 12:10:00"_s);
        const qint64 id = book(patient(u"林晓雯"_s), u"2025-03-10 10:00"_s, 30, u"林医生"_s, {});
        book(patient(u"陈志远"_s), u"2025-03-10 11:00"_s, 60, u"林医生"_s, {});
        auto page = open_page();
        drag_edge(page.get(), id, to);
        const db::Row row = *dao::get_appointment(id);
        QCOMPARE(row.integer(u"duration"_s), duration);
        QCOMPARE(row.text(u"start_at"_s), u"2025-03-10 10:00"_s);
        QCOMPARE(on_board(page.get(), id).duration, duration);
        QVERIFY(!asked_about_time());
        if (refusal.isEmpty()) {
            QVERIFY(mt::shown().isEmpty());
            QVERIFY(page->can_undo());
            QVERIFY(page->undo_last_move());
            QCOMPARE(dao::get_appointment(id)->integer(u"duration"_s), 30);
        } else {
            QCOMPARE(mt::last().title, u"无法调整预约"_s);
            QCOMPARE(mt::last().text, refusal);
            QVERIFY(!page->can_undo());
        }
    }

    // "预约" on the patients page books the selected patient without the picker.
    void booked_from_the_patients_page() {
        Clinic clinic(u"reception"_s, u"2025-03-10 08:30:00"_s);
        patient(u"林晓雯"_s, u"13900000001"_s);
        const db::Row bo = patient(u"陈志远"_s, u"13900000002"_s);
        std::unique_ptr<ui::PatientsPage> page(
            static_cast<ui::PatientsPage*>(ui::make_page<ui::PatientsPage>(nullptr, nullptr, {})));
        page->load();
        const db::Rows& rows = page->table()->current_rows();
        for (int i = 0; i < rows.size(); ++i)
            if (rows.at(i).integer(u"id"_s) == bo.integer(u"id"_s))
                page->table()->select_row(i);
        db::Row seen;
        fill_form(&seen, u"15:00"_s);
        auto* button = page->findChild<QPushButton*>(u"bookButton"_s);
        QVERIFY(button);
        QCOMPARE(button->text(), u"预约"_s);
        button->click();
        QVERIFY(seen.text(u"__patient"_s).contains(u"陈志远"_s));
        QCOMPARE(seen.text(u"date"_s), u"2025-03-10"_s);
        const db::Rows booked = dao::patient_appointments(bo.integer(u"id"_s));
        QCOMPARE(booked.size(), 1);
        QCOMPARE(booked.at(0).text(u"start_at"_s), u"2025-03-10 15:00"_s);
        QCOMPARE(count(u"SELECT COUNT(*) FROM appointments"_s), 1);
    }

    // "预约复诊" books the task's patient and project on its plan date, today once that has
    // passed, and the booking names the task.
    void followup_books_on_its_plan_date_data() {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("date");
        QTest::newRow("ahead") << u"2025-03-14"_s << u"2025-03-14"_s;
        QTest::newRow("today") << u"2025-03-10"_s << u"2025-03-10"_s;
        QTest::newRow("passed: today") << u"2025-03-01"_s << u"2025-03-10"_s;
    }
    void followup_books_on_its_plan_date() {
        QFETCH(QString, plan);
        QFETCH(QString, date);
        Clinic clinic(u"nurse"_s, u"2025-03-10 08:30:00"_s);
        const db::Row anna = patient(u"林晓雯"_s);
        task(anna, u"2025-03-12"_s, u"待随访"_s, u"术后3天"_s, u"水光针"_s);
        const qint64 tid = task(anna, plan, u"待随访"_s, u"术后7天"_s, u"光子嫩肤"_s);
        std::unique_ptr<ui::FollowupPage> page(
            static_cast<ui::FollowupPage*>(ui::make_page<ui::FollowupPage>(nullptr, nullptr, {})));
        page->load();
        const db::Rows& rows = page->table()->current_rows();
        for (int i = 0; i < rows.size(); ++i)
            if (rows.at(i).integer(u"id"_s) == tid)
                page->table()->select_row(i);
        db::Row seen;
        fill_form(&seen, u"16:00"_s);
        auto* button = page->findChild<QPushButton*>(u"bookButton"_s);
        QVERIFY(button);
        QCOMPARE(button->text(), u"预约复诊"_s);
        button->click();
        QCOMPARE(seen.text(u"date"_s), date);
        QCOMPARE(seen.text(u"project"_s), u"光子嫩肤"_s);
        QVERIFY(!asked_about_time());
        const db::Rows booked = dao::patient_appointments(anna.integer(u"id"_s));
        QCOMPARE(booked.size(), 1);
        QCOMPARE(booked.at(0).text(u"start_at"_s), date + u" 16:00"_s);
        QCOMPARE(booked.at(0).text(u"project_name"_s), u"光子嫩肤"_s);
        QCOMPARE(booked.at(0).integer(u"followup_id"_s), tid);
    }

    // The detail window's "预约记录" lists this patient's bookings, newest first, and its
    // "＋ 预约" books this patient and shows the new row at once.
    void detail_window_lists_the_bookings() {
        Clinic clinic(u"reception"_s, u"2025-03-10 08:30:00"_s);
        const db::Row anna = patient(u"林晓雯"_s);
        const qint64 early = book(anna, u"2025-03-10 10:00"_s, 30, u"林医生"_s, u"治疗室1"_s);
        dao::set_appointment_status(early, 1, dao::APPT_CANCELLED, u"临时出差"_s);
        book(anna, u"2025-03-12 14:00"_s, 45, u"林医生"_s, u"激光室"_s);
        book(patient(u"陈志远"_s), u"2025-03-11 09:00"_s, 30, u"林医生"_s, {});
        ui::PatientDetailWindow window(nullptr, anna);
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        widgets::DataTable* table = window.table(u"appointment"_s);
        QVERIFY(table);
        const auto listed = [table] {
            QStringList lines;
            for (const db::Row& r : table->current_rows())
                lines << u"%1 %2 %3 %4"_s.arg(r.text(u"start_at"_s), r.text(u"duration"_s),
                                              r.text(u"room"_s), r.text(u"status"_s));
            return lines;
        };
        QCOMPARE(listed(), (QStringList{u"2025-03-12 14:00 45 激光室 已预约"_s,
                                        u"2025-03-10 10:00 30 治疗室1 已取消"_s}));
        QCOMPARE(window.hint(u"appointment"_s)->text(), u"共 2 次预约"_s);

        ft::push_driver([](widgets::FormDialog& form) {
            form.set_value(u"date"_s, u"2025-03-20"_s);
            form.set_value(u"time"_s, u"09:30"_s);
            form.save();
        });
        auto* add = window.findChild<QPushButton*>(u"appointmentNewButton"_s);
        QVERIFY(add);
        add->click();
        QCOMPARE(listed().size(), 3);
        QCOMPARE(listed().at(0), u"2025-03-20 09:30 30  已预约"_s);
        QCOMPARE(window.hint(u"appointment"_s)->text(), u"共 3 次预约"_s);
    }
};

QTEST_MAIN(TestPageAppointments)
#include "test_page_appointments.moc"
