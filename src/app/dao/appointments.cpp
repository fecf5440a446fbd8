/*
 * Books appointments, changes them and reads them back, with start times kept as fixed-width text
 * and overlaps worked out in minutes after midnight. A change checks the permission, opens a
 * transaction, reads what it depends on, writes, adds its audit record and commits, so a Refusal
 * thrown on the way comes before the commit. Booking, moving and reopening share one placement
 * check, which loads the day's active slots and looks for an overlap. The versioned changes first
 * compare the caller's version with the row and then write through one helper that raises it.
 */
#include "dao/appointments.h"

#include "auth.h"
#include "dao/audit.h"
#include "dao/patients.h"
#include "dao/refusal.h"
#include "dao/rights.h"
#include "format.h"
#include "settings.h"

#include <QDateTime>
#include <QTime>

namespace dao {

namespace {

const QString TABLE = u"appointments"_s;
// Zero-padded, largest unit first: start_at texts therefore sort in time order, which the range
// queries and ORDER BY rely on.
const QString START_FORMAT = u"yyyy-MM-dd HH:mm"_s;
// Bookings that hold their doctor and room; a no-show or a cancelled booking frees them.
const QString ACTIVE_SQL = u"status IN ('已预约', '已到店', '已完成')"_s;

// "09:30" gives 570; empty or unreadable text gives nullopt, which callers must tell apart from
// midnight, 0.
std::optional<int> parse_minutes(const QString& text) {
    const QTime time = QTime::fromString(text.trimmed(), u"HH:mm"_s);
    if (!time.isValid())
        return std::nullopt;
    return time.hour() * 60 + time.minute();
}

// The parsed time must print back to the same text. Other code cuts start_at by position (date in
// the first 10 characters, time from 11) and compares it as text, so only the exact form may be
// stored.
std::optional<QDateTime> parse_start(const QString& text) {
    const QDateTime at = QDateTime::fromString(text.trimmed(), START_FORMAT);
    if (!at.isValid() || at.toString(START_FORMAT) != text.trimmed())
        return std::nullopt;
    return at;
}

void require_manage() {
    require(APPOINTMENT_MANAGE, u"当前账号没有管理预约日程的权限"_s);
}

// `row` must come from get_appointment: patient_name is a joined column, not one of the table.
// Call it before the commit, so that the record and the change stand or fall together.
void audit(const QString& action, const db::Row& row, const QString& detail) {
    add_audit(auth::session().user(),
              {.action = action,
               .module = APPOINTMENT_MODULE,
               .target = u"%1 · %2"_s.arg(row.text(u"patient_name"_s),
                                          QString::number(row.integer(u"id"_s))),
               .detail = detail});
}

// Empty doctor or room is left out, so a booking with neither reads just as start and length.
QString placement_text(const QString& start, int duration, const QString& doctor,
                       const QString& room) {
    QStringList parts = {u"%1 %2分钟"_s.arg(start, QString::number(duration))};
    if (!doctor.isEmpty())
        parts.append(doctor);
    if (!room.isEmpty())
        parts.append(room);
    return parts.join(u"，"_s);
}

// Refuses a placement that cannot be booked: its time, its length, the closing hour and the
// other bookings of its day. `id` is the booking being moved (0 for a new one).
void check_placement(qint64 id, const Placement& p) {
    const auto start = parse_start(p.start);
    if (!start)
        throw Refusal(u"预约时间格式应为 YYYY-MM-DD HH:mm"_s);
    // The sign is tested separately because 0 and -15 also leave no remainder when divided by 15.
    if (p.duration <= 0 || p.duration % APPT_STEP_MINUTES != 0)
        throw Refusal(u"预约时长须为 15 分钟的正整数倍"_s);
    const OpeningHours hours = opening_hours();
    const int begin = start->time().hour() * 60 + start->time().minute();
    // Ending exactly at closing is allowed: with closing at 21:00 (1260), 20:30 for 30 minutes
    // ends at 1260 and passes, for 45 minutes at 1275 and is refused. A start before opening is
    // not refused here; time_concerns reports it so that the user can be asked.
    if (begin + p.duration > hours.close)
        throw Refusal(u"预约结束时间超出营业时间（%1 打烊）"_s.arg(minute_text(hours.close)));
    const Slot slot{.id = id,
                    .doctor = p.doctor.trimmed(),
                    .room = p.room.trimmed(),
                    .start = begin,
                    .duration = p.duration};
    // Loaded afresh inside the caller's transaction, so the check sees the bookings as they are at
    // the write, not as a window last showed them.
    const QList<Slot> day = day_slots(start->date().toString(u"yyyy-MM-dd"_s));
    if (const Slot* other = find_conflict(day, slot))
        throw Refusal(conflict_text(*other));
}

// The row as it is now, refused when it is gone or changed since `version`.
db::Row current(qint64 id, qint64 version) {
    const auto row = get_appointment(id);
    if (!row)
        throw Refusal(u"该预约已不存在，请刷新后重试"_s);
    if (row->integer(u"version"_s) != version)
        throw Refusal(u"该预约已被修改（可能在其他窗口中），请刷新后重试"_s);
    return *row;
}

// The update goes by id alone and compares no version. Call current() with the same version
// earlier in the same transaction, or a newer change would be overwritten. `fields` must not name
// the three columns appended here.
qint64 write_change(qint64 id, qint64 version, const db::FieldMap& fields) {
    db::FieldMap row = fields;
    row.append({u"version"_s, version + 1});
    row.append({u"updated_at"_s, db::now()});
    row.append({u"updated_by"_s, auth::session().operator_name()});
    db::update(TABLE, id, row);
    return version + 1;
}

} // namespace

OpeningHours opening_hours() {
    OpeningHours hours;
    const auto open = parse_minutes(settings::get(u"appointment_open"_s));
    const auto close = parse_minutes(settings::get(u"appointment_close"_s));
    // Both settings must be readable and in order; otherwise the whole default pair applies, so a
    // stored opening time is not combined with a default closing time.
    if (open && close && *open < *close) {
        hours.open = *open;
        hours.close = *close;
    }
    return hours;
}

void save_appointment_settings(const QString& open, const QString& close, const QString& tpl) {
    require(config::Permission::SETTINGS_MANAGE, u"当前账号没有修改系统设置的权限"_s);
    const auto from = parse_minutes(open);
    const auto to = parse_minutes(close);
    // The null tests come first, so the values are dereferenced only when both texts were
    // readable.
    if (!from || !to || *from % APPT_STEP_MINUTES != 0 || *to % APPT_STEP_MINUTES != 0)
        throw Refusal(u"营业时间格式应为 HH:mm，且为 15 分钟的整数倍"_s);
    if (*from >= *to)
        throw Refusal(u"开门时间必须早于打烊时间"_s);
    db::Transaction tx;
    // The hours are written back from the parsed minutes, which gives them one uniform form. An
    // empty template is stored as it is and makes reminder_template fall back to the default.
    const QStringList changed = settings::save({{u"appointment_open"_s, minute_text(*from)},
                                                {u"appointment_close"_s, minute_text(*to)},
                                                {REMINDER_TEMPLATE_KEY, tpl.trimmed()}});
    // Saving unchanged values leaves no audit record.
    if (!changed.isEmpty())
        add_audit(auth::session().user(),
                  {.action = u"预约设置"_s,
                   .module = APPOINTMENT_MODULE,
                   .target = changed.join(u", "_s),
                   .detail = u"营业时间 %1-%2"_s.arg(minute_text(*from), minute_text(*to))});
    tx.commit();
    // Reloaded only after the commit, so the settings in use do not run ahead of the stored ones.
    settings::reload();
}

// The result points into `day`, so it is valid only while that list lives and stays unmodified.
const Slot* find_conflict(const QList<Slot>& day, const Slot& slot) {
    for (const Slot& other : day) {
        // Id 0 marks a booking not stored yet; it has no own slot to skip and is compared with the
        // whole day.
        if (other.id == slot.id && slot.id != 0)
            continue;
        const bool shared = (!slot.doctor.isEmpty() && other.doctor == slot.doctor) ||
                            (!slot.room.isEmpty() && other.room == slot.room);
        // Both comparisons are strict, so touching ends pass: 10:00-10:45 is 600 to 645, and a
        // slot starting at 645 fails 645 < 645. One starting at 630 overlaps.
        if (shared && other.start < slot.end() && slot.start < other.end())
            return &other;
    }
    return nullptr;
}

// Both parts are padded to two digits: 545 gives "09:05".
QString minute_text(int minutes) {
    return u"%1:%2"_s.arg(minutes / 60, 2, 10, QChar(u'0')).arg(minutes % 60, 2, 10, QChar(u'0'));
}

QString conflict_text(const Slot& other) {
    return u"与 %1 %2 的预约冲突"_s.arg(other.patient_name, minute_text(other.start) + u"-"_s +
                                                                minute_text(other.end()));
}

TimeConcerns time_concerns(const QString& start) {
    TimeConcerns concerns;
    const auto at = parse_start(start);
    // An unreadable start raises no concern here; booking itself refuses it.
    if (!at)
        return concerns;
    concerns.before_opening = at->time().hour() * 60 + at->time().minute() < opening_hours().open;
    // Compared as text to the minute, so a start within the current minute does not count as past.
    concerns.in_past = at->toString(START_FORMAT) < db::current_time().toString(START_FORMAT);
    return concerns;
}

qint64 create_appointment(const AppointmentDraft& draft) {
    require_manage();
    // Trimmed before the check and the insert, because find_conflict compares doctor and room
    // texts exactly and a stray blank would hide a conflict.
    const Placement place{draft.start.trimmed(), draft.duration, draft.doctor.trimmed(),
                          draft.room.trimmed()};
    db::Transaction tx;
    const auto patient =
        db::query_one(u"SELECT name FROM patients WHERE id = ?"_s, {draft.patient_id});
    if (!patient)
        throw Refusal(u"患者不存在或已被删除"_s);
    check_placement(0, place);
    const QString stamp = db::now();
    const QString op = auth::session().operator_name();
    const qint64 id = db::insert(
        TABLE, {{u"patient_id"_s, draft.patient_id},
                {u"doctor"_s, place.doctor},
                {u"room"_s, place.room},
                {u"project_name"_s, draft.project.trimmed()},
                {u"start_at"_s, place.start},
                {u"duration"_s, place.duration},
                {u"status"_s, APPT_BOOKED},
                {u"note"_s, draft.note.trimmed()},
                {u"followup_id"_s,
                 draft.followup_id ? QVariant::fromValue(*draft.followup_id) : QVariant()},
                {u"version"_s, 1},
                {u"created_at"_s, stamp},
                {u"created_by"_s, op},
                {u"updated_at"_s, stamp},
                {u"updated_by"_s, op}});
    // Read back for the joined patient name. The row was inserted just above in this transaction,
    // so the optional holds a value.
    audit(u"新增预约"_s, *get_appointment(id),
          placement_text(place.start, place.duration, place.doctor, place.room) +
              (draft.project.trimmed().isEmpty() ? QString() : u"，"_s + draft.project.trimmed()));
    tx.commit();
    return id;
}

qint64 move_appointment(qint64 id, qint64 version, const Placement& to) {
    require_manage();
    const Placement place{to.start.trimmed(), to.duration, to.doctor.trimmed(), to.room.trimmed()};
    db::Transaction tx;
    const db::Row row = current(id, version);
    // These two statuses hold no slot. Arrived and completed bookings may still be moved.
    if (row.text(u"status"_s) == APPT_CANCELLED || row.text(u"status"_s) == APPT_NO_SHOW)
        throw Refusal(u"已取消或爽约的预约不能改期"_s);
    // Passing the booking's own id lets it overlap its old place, as when it is shifted by 15
    // minutes.
    check_placement(id, place);
    const qint64 next = write_change(id, version,
                                     {{u"start_at"_s, place.start},
                                      {u"duration"_s, place.duration},
                                      {u"doctor"_s, place.doctor},
                                      {u"room"_s, place.room}});
    // `row` was read before the write and still holds the old placement, which gives the record
    // its "old → new" text.
    audit(u"调整预约"_s, row,
          placement_text(row.text(u"start_at"_s), static_cast<int>(row.integer(u"duration"_s)),
                         row.text(u"doctor"_s), row.text(u"room"_s)) +
              u" → "_s + placement_text(place.start, place.duration, place.doctor, place.room));
    tx.commit();
    return next;
}

qint64 set_appointment_status(qint64 id, qint64 version, const QString& status,
                              const QString& reason) {
    require_manage();
    // Arrival has to register a visit as well, so it goes through arrive_appointment only.
    if (!APPT_STATUSES.contains(status) || status == APPT_ARRIVED)
        throw Refusal(u"无效的预约状态"_s);
    const QString why = reason.trimmed();
    if (status == APPT_CANCELLED && why.isEmpty())
        throw Refusal(u"请填写取消原因"_s);
    db::Transaction tx;
    const db::Row row = current(id, version);
    // The stored placement goes through the full check again, closing hour included, so a booking
    // can also be refused because the hours were shortened since.
    if (status == APPT_BOOKED) {
        // Back into the book: the time must still be free.
        check_placement(id, {row.text(u"start_at"_s), static_cast<int>(row.integer(u"duration"_s)),
                             row.text(u"doctor"_s), row.text(u"room"_s)});
    }
    // Any status other than cancelled clears cancel_reason to NULL, so a reopened booking keeps no
    // old reason. A reason given with another status appears only in the audit text.
    const qint64 next =
        write_change(id, version,
                     {{u"status"_s, status},
                      {u"cancel_reason"_s, status == APPT_CANCELLED ? QVariant(why) : QVariant()}});
    audit(status, row,
          u"%1 → %2%3"_s.arg(row.text(u"status"_s), status,
                             why.isEmpty() ? QString() : u"，原因：%1"_s.arg(why)));
    tx.commit();
    return next;
}

qint64 arrive_appointment(qint64 id, qint64 version) {
    require_manage();
    db::Transaction tx;
    const db::Row row = current(id, version);
    // The left join yields a NULL name when the patient row is gone; a visit must not be
    // registered for it.
    if (row.value(u"patient_name"_s).isNull())
        throw Refusal(u"患者不存在或已被删除"_s);
    if (row.text(u"status"_s) != APPT_BOOKED)
        throw Refusal(u"只有「已预约」的预约可以登记到店（当前：%1）"_s.arg(row.text(u"status"_s)));
    const QString day = row.text(u"start_at"_s).left(10);
    const QString op = auth::session().operator_name();
    // The visit comes first because its id is stored on the booking. Its date is the booked day,
    // not today's.
    const qint64 visit_id = create_visit({{u"patient_id"_s, row.integer(u"patient_id"_s)},
                                          {u"visit_date"_s, day},
                                          {u"doctor"_s, row.text(u"doctor"_s)},
                                          {u"chief_complaint"_s, row.text(u"project_name"_s)}},
                                         op);
    write_change(id, version, {{u"status"_s, APPT_ARRIVED}, {u"visit_id"_s, visit_id}});
    audit(u"到店"_s, row, u"%1 到店，登记就诊 %2"_s.arg(row.text(u"start_at"_s), day));
    tx.commit();
    return visit_id;
}

// Ids that no longer exist are skipped instead of failing the batch. The version is not raised, so
// a window holding one of these bookings can still change it afterwards.
int mark_reminded(const QList<qint64>& ids) {
    require_manage();
    db::Transaction tx;
    int changed = 0;
    const QString stamp = db::now();
    for (const qint64 id : ids) {
        const auto row = get_appointment(id);
        if (!row)
            continue;
        db::execute(u"UPDATE appointments SET reminded_at = ? WHERE id = ?"_s, {stamp, id});
        audit(u"已提醒"_s, *row, row->text(u"start_at"_s));
        ++changed;
    }
    tx.commit();
    return changed;
}

std::optional<db::Row> get_appointment(qint64 id) {
    return db::query_one(u"SELECT a.*, p.name AS patient_name, p.phone AS patient_phone "
                         "FROM appointments a LEFT JOIN patients p ON p.id = a.patient_id "
                         "WHERE a.id = ?"_s,
                         {id});
}

// "~" sorts after the blank that follows the date, so `to` + "~" lies behind every time of that
// last day and includes it whole. The status condition and its third argument must appear
// together, or the placeholders and values no longer match.
db::Rows list_appointments(const QString& from, const QString& to, bool with_cancelled) {
    return db::query(
        u"SELECT a.*, p.name AS patient_name, p.phone AS patient_phone "
        "FROM appointments a LEFT JOIN patients p ON p.id = a.patient_id "
        "WHERE a.start_at >= ? AND a.start_at < ?%1 "
        "ORDER BY a.start_at, a.id"_s.arg(with_cancelled ? QString() : u" AND a.status <> ?"_s),
        with_cancelled ? db::Args{from, to + u"~"_s} : db::Args{from, to + u"~"_s, APPT_CANCELLED});
}

db::Rows patient_appointments(qint64 patient_id) {
    return db::query(u"SELECT a.*, p.name AS patient_name, p.phone AS patient_phone "
                     "FROM appointments a LEFT JOIN patients p ON p.id = a.patient_id "
                     "WHERE a.patient_id = ? ORDER BY a.start_at DESC, a.id DESC"_s,
                     {patient_id});
}

// ACTIVE_SQL begins with its column name, so the "a." in front of %1 qualifies it. Cancelled and
// no-show bookings are left out and so never block a time.
QList<Slot> day_slots(const QString& day) {
    QList<Slot> out;
    const db::Rows rows = db::query(
        u"SELECT a.id, a.doctor, a.room, a.start_at, a.duration, p.name AS patient_name "
        "FROM appointments a LEFT JOIN patients p ON p.id = a.patient_id "
        "WHERE a.start_at >= ? AND a.start_at < ? AND a.%1 ORDER BY a.start_at"_s.arg(ACTIVE_SQL),
        {day, day + u"~"_s});
    for (const db::Row& r : rows) {
        // Position 11 is where "HH:mm" starts, after the ten characters of the date and a blank.
        const auto minutes = parse_minutes(r.text(u"start_at"_s).mid(11));
        out.append({.id = r.integer(u"id"_s),
                    .doctor = r.text(u"doctor"_s),
                    .room = r.text(u"room"_s),
                    .start = minutes.value_or(0),
                    .duration = static_cast<int>(r.integer(u"duration"_s)),
                    .patient_name = r.text(u"patient_name"_s)});
    }
    return out;
}

DayFigures day_figures(const QString& day) {
    const QString d = day.isEmpty() ? db::today() : day;
    // A CASE without ELSE gives NULL, which COUNT skips, so one pass yields all three figures.
    // No-shows are part of the total, and the arguments must follow the order of the placeholders.
    const auto row =
        db::query_one(u"SELECT COUNT(CASE WHEN status <> ? THEN 1 END) AS total, "
                      "COUNT(CASE WHEN status IN (?, ?) THEN 1 END) AS arrived, "
                      "COUNT(CASE WHEN status = ? THEN 1 END) AS no_show "
                      "FROM appointments WHERE start_at >= ? AND start_at < ?"_s,
                      {APPT_CANCELLED, APPT_ARRIVED, APPT_DONE, APPT_NO_SHOW, d, d + u"~"_s});
    DayFigures f;
    if (row) {
        f.total = row->integer(u"total"_s);
        f.arrived = row->integer(u"arrived"_s);
        f.no_show = row->integer(u"no_show"_s);
    }
    return f;
}

QString reminder_template() {
    const QString tpl = settings::get(REMINDER_TEMPLATE_KEY);
    // A template of blanks alone counts as unset.
    return tpl.trimmed().isEmpty() ? DEFAULT_REMINDER_TEMPLATE : tpl;
}

// {date} and {time} are cut from start_at by position: the first 10 characters, then 5 from
// position 11.
QString reminder_text(const QString& tpl, const db::Row& appointment) {
    const QString start = appointment.text(u"start_at"_s);
    return format::fill_placeholders(tpl, {
                                              {u"{name}"_s, appointment.text(u"patient_name"_s)},
                                              {u"{date}"_s, start.left(10)},
                                              {u"{time}"_s, start.mid(11, 5)},
                                              {u"{project}"_s, appointment.text(u"project_name"_s)},
                                              {u"{doctor}"_s, appointment.text(u"doctor"_s)},
                                              {u"{address}"_s, settings::org_address()},
                                              {u"{phone}"_s, settings::org_phone()},
                                              {u"{org}"_s, settings::org_name()},
                                          });
}

// The inner join drops bookings whose patient is gone, since there is nobody to call. Tomorrow is
// computed as a date, so month and year ends carry over.
db::Rows call_list(const QString& today) {
    const auto day = QDate::fromString(today.isEmpty() ? db::today() : today, u"yyyy-MM-dd"_s);
    const QString tomorrow = day.addDays(1).toString(u"yyyy-MM-dd"_s);
    return db::query(u"SELECT a.*, p.name AS patient_name, p.phone AS patient_phone "
                     "FROM appointments a JOIN patients p ON p.id = a.patient_id "
                     "WHERE a.start_at >= ? AND a.start_at < ? AND a.status = ? "
                     "ORDER BY a.start_at, a.id"_s,
                     {tomorrow, tomorrow + u"~"_s, APPT_BOOKED});
}

} // namespace dao
