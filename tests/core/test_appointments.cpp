// The appointment book: the conflict rule, the refusals of booking and moving, the version
// check between two windows, arrival registering one visit, outcomes with their audit records,
// the permission, the call list's reminder text and the table on an old database.
#include "auth.h"
#include "config.h"
#include "dao/appointments.h"
#include "dao/dictionary.h"
#include "dao/refusal.h"
#include "db.h"
#include "settings.h"
#include "test_support/records.h"
#include "test_support/temp_data.h"

#include <QFile>
#include <QtTest>
#include <SQLiteCpp/SQLiteCpp.h>
#include <functional>

using namespace Qt::Literals::StringLiterals;
using test_support::count;
using test_support::TempDataDir;

namespace {

// Gives the refusal's text, or an empty string when the action went through, so comparing with
// QString() asserts success. Other exceptions pass through and fail the test.
QString refusal_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const dao::Refusal& refusal) {
        return refusal.message();
    }
    return {};
}

dao::AppointmentDraft draft(qint64 patient, const QString& start, int duration,
                            const QString& doctor, const QString& room) {
    return {.patient_id = patient,
            .doctor = doctor,
            .room = room,
            .project = u"光子嫩肤"_s,
            .start = start,
            .duration = duration};
}

// Reads the version afresh from the database, as a window does after a refresh. The id must exist,
// since the result is dereferenced unchecked.
qint64 version_of(qint64 id) {
    return dao::get_appointment(id)->integer(u"version"_s);
}

} // namespace

// Every test finds two patients, a reception session and one booking made by init. That booking
// has the lowest id of its table, which is how the tests look it up.
class TestAppointments : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void conflicts_data();
    void conflicts();
    void refusals_data();
    void refusals();
    void freed_by_outcome();
    void move_and_undo();
    void second_window_is_told();
    void arrival_registers_one_visit();
    void outcomes_are_audited();
    void readonly_is_refused();
    void time_concerns_ask_first();
    void call_list_text();
    void settings_move_the_hours();
    void old_database_gets_the_book();

private:
    std::unique_ptr<TempDataDir> m_dir;
    qint64 m_anna = 0;
    qint64 m_bo = 0;
};

void TestAppointments::init() {
    m_dir = std::make_unique<TempDataDir>();
    // The fixed clock decides what counts as past, which day is tomorrow for the call list, and
    // the date of a visit. The sign-in must come before the first booking, because booking checks
    // the right.
    test_support::set_now(u"2025-03-10 08:00:00"_s);
    test_support::sign_in(u"reception"_s);
    m_anna = test_support::add_patient({{u"name"_s, u"林晓雯"_s}, {u"phone"_s, u"13900000001"_s}});
    m_bo = test_support::add_patient({{u"name"_s, u"陈志远"_s}, {u"phone"_s, u"13900000002"_s}});
    // The existing booking every case is tested against: 10:00-10:45, 林医生, 治疗室1.
    dao::create_appointment(draft(m_anna, u"2025-03-10 10:00"_s, 45, u"林医生"_s, u"治疗室1"_s));
}

void TestAppointments::cleanup() {
    m_dir.reset();
}

// Rows vary against the booking 10:00-10:45. Two bookings clash when their times overlap and they
// share the doctor or the room; one of the two is enough.
void TestAppointments::conflicts_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("duration");
    QTest::addColumn<QString>("doctor");
    QTest::addColumn<QString>("room");
    QTest::addColumn<bool>("refused");
    QTest::newRow("same doctor overlapping")
        << u"10:30"_s << 30 << u"林医生"_s << u"激光室"_s << true;
    // Runs 09:45-10:15 with another doctor, so the room alone causes the clash.
    QTest::newRow("same room overlapping")
        << u"09:45"_s << 30 << u"王医生"_s << u"治疗室1"_s << true;
    QTest::newRow("inside") << u"10:15"_s << 15 << u"林医生"_s << u"治疗室2"_s << true;
    // Runs 09:30-11:00 and encloses the booking. Neither of its ends lies inside 10:00-10:45, so a
    // check of the end points alone would let it through.
    QTest::newRow("around") << u"09:30"_s << 90 << u"王医生"_s << u"治疗室1"_s << true;
    // Starts at the minute the booking ends, with the same doctor and room. The end is exclusive,
    // so back-to-back bookings are allowed.
    QTest::newRow("touching the end") << u"10:45"_s << 30 << u"林医生"_s << u"治疗室1"_s << false;
    QTest::newRow("touching the start") << u"09:30"_s << 30 << u"林医生"_s << u"治疗室1"_s << false;
    QTest::newRow("other doctor and room")
        << u"10:00"_s << 45 << u"王医生"_s << u"治疗室2"_s << false;
    // An empty room reserves nothing and must not match the occupied 治疗室1.
    QTest::newRow("no room given") << u"10:00"_s << 45 << u"王医生"_s << QString() << false;
}

void TestAppointments::conflicts() {
    QFETCH(QString, start);
    QFETCH(int, duration);
    QFETCH(QString, doctor);
    QFETCH(QString, room);
    QFETCH(bool, refused);
    const QString message = refusal_of([&] {
        dao::create_appointment(draft(m_bo, u"2025-03-10 "_s + start, duration, doctor, room));
    });
    // The message names the patient who holds the time, 林晓雯, not 陈志远, for whom the new booking is
    // tried.
    QCOMPARE(message, refused ? u"与 林晓雯 10:00-10:45 的预约冲突"_s : QString());
    QCOMPARE(count(u"SELECT COUNT(*) FROM appointments"_s), refused ? 1 : 2);
}

void TestAppointments::refusals_data() {
    QTest::addColumn<qint64>("patient");
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("duration");
    QTest::addColumn<QString>("message");
    QTest::newRow("zero duration")
        << qint64(0) << u"2025-03-10 12:00"_s << 0 << u"预约时长须为 15 分钟的正整数倍"_s;
    QTest::newRow("not a 15-minute step")
        << qint64(0) << u"2025-03-10 12:00"_s << 20 << u"预约时长须为 15 分钟的正整数倍"_s;
    // 20:30 plus 45 minutes is 21:15, a quarter of an hour past closing.
    QTest::newRow("beyond closing")
        << qint64(0) << u"2025-03-10 20:30"_s << 45 << u"预约结束时间超出营业时间（21:00 打烊）"_s;
    // The hour lacks its leading zero. The format is strict, so the text is refused rather than
    // read as 09:00.
    QTest::newRow("bad time") << qint64(0) << u"2025-03-10 9:00"_s << 30
                              << u"预约时间格式应为 YYYY-MM-DD HH:mm"_s;
    QTest::newRow("patient deleted")
        << qint64(9999) << u"2025-03-10 12:00"_s << 30 << u"患者不存在或已被删除"_s;
}

void TestAppointments::refusals() {
    QFETCH(qint64, patient);
    QFETCH(QString, start);
    QFETCH(int, duration);
    QFETCH(QString, message);
    // Qt Test builds the data rows before init runs, when m_bo has no id yet. A row therefore
    // holds 0 to mean that patient, and it is resolved here.
    const qint64 who = patient ? patient : m_bo;
    QCOMPARE(refusal_of([&] {
                 // Doctor and room differ from those of the existing booking, so a conflict cannot
                 // be what refuses the row.
                 dao::create_appointment(draft(who, start, duration, u"王医生"_s, u"激光室"_s));
             }),
             message);
    QCOMPARE(count(u"SELECT COUNT(*) FROM appointments"_s), 1);
}

void TestAppointments::freed_by_outcome() {
    const qint64 first = count(u"SELECT MIN(id) FROM appointments"_s);
    dao::set_appointment_status(first, version_of(first), dao::APPT_CANCELLED, u"客户改期"_s);
    // The cancelled booking no longer holds the doctor; booking it back needs the time free.
    const qint64 other =
        dao::create_appointment(draft(m_bo, u"2025-03-10 10:00"_s, 30, u"林医生"_s, u"治疗室2"_s));
    QVERIFY(other > first);
    // Going back to booked is checked like a new booking. The rooms differ, 治疗室1 against 治疗室2, so
    // it is the shared doctor 林医生 who stands in the way.
    QCOMPARE(refusal_of(
                 [&] { dao::set_appointment_status(first, version_of(first), dao::APPT_BOOKED); }),
             u"与 陈志远 10:00-10:30 的预约冲突"_s);
}

void TestAppointments::move_and_undo() {
    const qint64 id = count(u"SELECT MIN(id) FROM appointments"_s);
    const db::Row before = *dao::get_appointment(id);
    // Moved to 王医生 at 14:00 and made an hour long, then undone with the version it left.
    const qint64 moved = dao::move_appointment(
        id, before.integer(u"version"_s), {u"2025-03-10 14:00"_s, 60, u"王医生"_s, u"激光室"_s});
    const db::Row after = *dao::get_appointment(id);
    QCOMPARE(after.text(u"start_at"_s), u"2025-03-10 14:00"_s);
    QCOMPARE(after.integer(u"duration"_s), 60);
    QCOMPARE(after.text(u"doctor"_s), u"王医生"_s);
    dao::move_appointment(id, moved,
                          {before.text(u"start_at"_s), int(before.integer(u"duration"_s)),
                           before.text(u"doctor"_s), before.text(u"room"_s)});
    const db::Row undone = *dao::get_appointment(id);
    for (const QString& column : {u"start_at"_s, u"duration"_s, u"doctor"_s, u"room"_s})
        QCOMPARE(undone.text(column), before.text(column));
    // The undo is an ordinary move and leaves its own record, hence two.
    QCOMPARE(test_support::audit_count(u"调整预约"_s), 2);
    QCOMPARE(test_support::last_audit(u"调整预约"_s)->text(u"module"_s), dao::APPOINTMENT_MODULE);
    // A move onto itself is no conflict with itself.
    dao::move_appointment(id, version_of(id),
                          {u"2025-03-10 10:15"_s, 45, u"林医生"_s, u"治疗室1"_s});
}

void TestAppointments::second_window_is_told() {
    const qint64 id = count(u"SELECT MIN(id) FROM appointments"_s);
    const qint64 seen = version_of(id); // both windows show this version
    // The first window's move succeeds and raises the version, which makes the number in seen
    // stale for the second window.
    dao::move_appointment(id, seen, {u"2025-03-10 11:00"_s, 45, u"林医生"_s, u"治疗室1"_s});
    QCOMPARE(
        refusal_of([&] {
            dao::move_appointment(id, seen, {u"2025-03-10 15:00"_s, 45, u"林医生"_s, u"治疗室1"_s});
        }),
        u"该预约已被修改（可能在其他窗口中），请刷新后重试"_s);
    // The refused move to 15:00 must not have overwritten the first window's 11:00.
    QCOMPARE(dao::get_appointment(id)->text(u"start_at"_s), u"2025-03-10 11:00"_s);
}

void TestAppointments::arrival_registers_one_visit() {
    const qint64 id = count(u"SELECT MIN(id) FROM appointments"_s);
    // Counted beforehand so that the checks ask for exactly one more visit, whatever the patient
    // started with.
    const qint64 visits = count(u"SELECT COUNT(*) FROM visits WHERE patient_id = ?"_s, {m_anna});
    const qint64 v = version_of(id);
    const qint64 visit = dao::arrive_appointment(id, v);
    QCOMPARE(count(u"SELECT COUNT(*) FROM visits WHERE patient_id = ?"_s, {m_anna}), visits + 1);
    QCOMPARE(db::scalar(u"SELECT visit_date FROM visits WHERE id = ?"_s, {visit}).toString(),
             u"2025-03-10"_s);
    QCOMPARE(db::scalar(u"SELECT doctor FROM visits WHERE id = ?"_s, {visit}).toString(),
             u"林医生"_s);
    const db::Row patient =
        *db::query_one(u"SELECT visit_count, last_visit FROM patients WHERE id = ?"_s, {m_anna});
    // The patient row keeps its own count and last date next to the visits table, and arrival has
    // to update both together.
    QCOMPARE(patient.integer(u"visit_count"_s), visits + 1);
    QCOMPARE(patient.text(u"last_visit"_s), u"2025-03-10"_s);
    const db::Row row = *dao::get_appointment(id);
    QCOMPARE(row.text(u"status"_s), dao::APPT_ARRIVED);
    QCOMPARE(row.integer(u"visit_id"_s), visit);
    // A second arrival, from a stale window or this one, registers nothing more.
    QVERIFY(!refusal_of([&] { dao::arrive_appointment(id, v); }).isEmpty());
    // With the current version the version check passes, so this refusal rests on the booking
    // having already arrived. The call before it used the stale version.
    QVERIFY(!refusal_of([&] { dao::arrive_appointment(id, version_of(id)); }).isEmpty());
    QCOMPARE(count(u"SELECT COUNT(*) FROM visits WHERE patient_id = ?"_s, {m_anna}), visits + 1);
    QCOMPARE(test_support::audit_count(u"到店"_s), 1);
}

void TestAppointments::outcomes_are_audited() {
    const qint64 id = count(u"SELECT MIN(id) FROM appointments"_s);
    // A reason of blanks counts as none. Cancelling needs a reason, while the no-show below is
    // accepted without one.
    QCOMPARE(refusal_of([&] {
                 dao::set_appointment_status(id, version_of(id), dao::APPT_CANCELLED, u"  "_s);
             }),
             u"请填写取消原因"_s);
    dao::set_appointment_status(id, version_of(id), dao::APPT_NO_SHOW);
    QCOMPARE(dao::get_appointment(id)->text(u"status"_s), dao::APPT_NO_SHOW);
    // The status text doubles as the action name in the audit trail.
    const auto record = test_support::last_audit(dao::APPT_NO_SHOW);
    QVERIFY(record);
    QCOMPARE(record->text(u"module"_s), u"预约日程"_s);
    QCOMPARE(record->text(u"target"_s), u"林晓雯 · %1"_s.arg(id));
    QCOMPARE(dao::day_figures(u"2025-03-10"_s).no_show, 1);
    // One record from the booking made by init and one from the no-show. The refused cancellation
    // has left none.
    QCOMPARE(count(u"SELECT COUNT(*) FROM audit_logs WHERE module = '预约日程'"_s), 2);
}

void TestAppointments::readonly_is_refused() {
    // Replaces the reception session that init set up, so the rest runs with an account that may
    // look but not book.
    test_support::sign_in(u"readonly"_s);
    QCOMPARE(refusal_of([&] {
                 dao::create_appointment(
                     draft(m_bo, u"2025-03-10 12:00"_s, 30, u"王医生"_s, u"激光室"_s));
             }),
             u"当前账号没有管理预约日程的权限"_s);
    QCOMPARE(count(u"SELECT COUNT(*) FROM appointments"_s), 1);
    // Reading stays open.
    QCOMPARE(dao::list_appointments(u"2025-03-10"_s, u"2025-03-10"_s).size(), 1);
}

void TestAppointments::time_concerns_ask_first() {
    // The clock says 2025-03-10 08:00.
    const auto early = dao::time_concerns(u"2025-03-10 07:30"_s);
    QVERIFY(early.before_opening);
    QVERIFY(early.in_past);
    const auto later = dao::time_concerns(u"2025-03-11 10:00"_s);
    QVERIFY(!later.before_opening);
    QVERIFY(!later.in_past);
    // Asked and confirmed, an early start is booked.
    QVERIFY(dao::create_appointment(draft(m_bo, u"2025-03-10 07:30"_s, 30, u"王医生"_s, {})) > 0);
}

void TestAppointments::call_list_text() {
    settings::save({{u"org_address"_s, u"人民路1号"_s}, {u"org_phone"_s, u"0571-8888"_s}});
    // The clock says the 10th, so the 11th is the day to call about. The list must leave out
    // today's booking from init and the cancelled one below, which leaves this one.
    const qint64 tomorrow =
        dao::create_appointment(draft(m_bo, u"2025-03-11 14:30"_s, 30, u"王医生"_s, u"激光室"_s));
    const qint64 cancelled =
        dao::create_appointment(draft(m_anna, u"2025-03-11 16:00"_s, 30, u"王医生"_s, u"激光室"_s));
    dao::set_appointment_status(cancelled, version_of(cancelled), dao::APPT_CANCELLED, u"改期"_s);

    const db::Rows list = dao::call_list();
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.at(0).integer(u"id"_s), tomorrow);
    QCOMPARE(list.at(0).text(u"patient_phone"_s), u"13900000002"_s);
    QCOMPARE(dao::reminder_text(dao::reminder_template(), list.at(0)),
             u"陈志远您好，您预约了2025-03-11 14:30的光子嫩肤，地址：人民路1号。"
             "如需改约请致电0571-8888。"_s);
    // One pass: a value that reads like a placeholder stays as written.
    db::execute(u"UPDATE appointments SET project_name = '{phone}' WHERE id = ?"_s, {tomorrow});
    // The project's value is now the text {phone}. Replacing placeholders one after another could
    // fill in that value too, while a single pass leaves it alone. The unknown {x} stays as
    // written.
    QCOMPARE(dao::reminder_text(u"{project}/{time}/{x}"_s, *dao::get_appointment(tomorrow)),
             u"{phone}/14:30/{x}"_s);
    QCOMPARE(dao::mark_reminded({tomorrow}), 1);
    QVERIFY(!dao::get_appointment(tomorrow)->is_null(u"reminded_at"_s));
}

void TestAppointments::settings_move_the_hours() {
    // Reception may book but not change the hours, so the right is refused before the new values
    // matter. The later calls run as admin.
    QCOMPARE(refusal_of([] { dao::save_appointment_settings(u"10:00"_s, u"18:00"_s, {}); }),
             u"当前账号没有修改系统设置的权限"_s);
    test_support::sign_in(u"admin"_s);
    QCOMPARE(refusal_of([] { dao::save_appointment_settings(u"18:00"_s, u"10:00"_s, {}); }),
             u"开门时间必须早于打烊时间"_s);
    // 10:10 is 610 minutes after midnight and no multiple of 15. Opening hours have to lie on the
    // same quarter-hour grid as the durations.
    QCOMPARE(refusal_of([] { dao::save_appointment_settings(u"10:10"_s, u"18:00"_s, {}); }),
             u"营业时间格式应为 HH:mm，且为 15 分钟的整数倍"_s);
    dao::save_appointment_settings(u"10:00"_s, u"18:00"_s, u"{name} {time}"_s);
    // Hours are held as minutes since midnight, so 18:00 is 1080.
    QCOMPARE(dao::opening_hours().close, 18 * 60);
    QCOMPARE(test_support::audit_count(u"预约设置"_s), 1);
    // 17:30 plus 45 minutes ends at 18:15. Under the former closing time of 21:00 this was
    // allowed, so the new hours take effect at once.
    QCOMPARE(refusal_of([&] {
                 dao::create_appointment(
                     draft(m_bo, u"2025-03-10 17:30"_s, 45, u"王医生"_s, u"激光室"_s));
             }),
             u"预约结束时间超出营业时间（18:00 打烊）"_s);
    QVERIFY(dao::time_concerns(u"2025-03-11 09:30"_s).before_opening);
    QCOMPARE(dao::reminder_template(), u"{name} {time}"_s);
}

void TestAppointments::old_database_gets_the_book() {
    // Gives up the folder made by init first, so that two data folders are never in use together.
    // The ids in m_anna and m_bo mean nothing from here on.
    m_dir.reset();
    TempDataDir dir(false);
    QFile f(test_support::fixture(u"old_schema.sql"_s));
    QVERIFY(f.open(QIODevice::ReadOnly));
    {
        // Writes the old schema through a connection of its own. The inner block closes it before
        // the program's database layer opens the same file.
        SQLite::Database d(QFile::encodeName(config::DB_PATH()).toStdString(),
                           SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        d.exec(f.readAll().toStdString());
    }
    // Confirms that the fixture really predates the table; otherwise the checks after init_db
    // would prove nothing.
    QCOMPARE(count(u"SELECT COUNT(*) FROM sqlite_master WHERE name = 'appointments'"_s), 0);
    db::init_db();
    db::init_db(); // a second start changes nothing
    for (const QString& index : {u"idx_appointments_start"_s, u"idx_appointments_patient"_s})
        QCOMPARE(count(u"SELECT COUNT(*) FROM sqlite_master WHERE name = ?"_s, {index}), 1);
    QCOMPARE(dao::get_option_values(u"appointment_room"_s),
             (QStringList{u"治疗室1"_s, u"治疗室2"_s, u"激光室"_s}));
    // Counts the rows directly, so a second set of rooms added by the repeated init_db would show
    // up as six.
    QCOMPARE(count(u"SELECT COUNT(*) FROM dict_items WHERE category = 'appointment_room'"_s), 3);
    // The old patients can be booked.
    db::Row admin;
    // The session is filled by hand, but the right to book is checked against the users table. Id
    // 1 must therefore be an active account with that right in the old data.
    admin.append(u"id"_s, qint64(1));
    admin.append(u"username"_s, u"admin"_s);
    admin.append(u"real_name"_s, u"系统管理员"_s);
    admin.append(u"role"_s, u"admin"_s);
    auth::session().set_user(admin);
    const qint64 patient = count(u"SELECT MIN(id) FROM patients"_s);
    QVERIFY(dao::create_appointment(
                draft(patient, u"2025-03-10 10:00"_s, 30, u"王医生"_s, u"激光室"_s)) > 0);
}

QTEST_GUILESS_MAIN(TestAppointments)
#include "test_appointments.moc"
