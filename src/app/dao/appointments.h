// The appointment book (table appointments): booking, moving and resizing, the outcome of a
// booking (arrival registers the visit of that day), the day and patient lists, the day's
// figures and tomorrow's call list with its reminder texts.
//
// Every change checks the permission APPOINTMENT_MANAGE itself, refuses a booking that overlaps
// another active booking of the same doctor or room, and writes its audit record (module
// "预约日程") in the same transaction. Each row carries a version that every change raises;
// a change names the version it was made from, so a second window that moves a booking
// somebody else changed meanwhile is refused instead of overwriting.
#pragma once

#include "config.h"
#include "db.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace dao {

using namespace Qt::Literals::StringLiterals;

inline const QString APPOINTMENT_MODULE = u"预约日程"_s;
inline constexpr config::Permission APPOINTMENT_VIEW = config::Permission::APPOINTMENT_VIEW;
inline constexpr config::Permission APPOINTMENT_MANAGE = config::Permission::APPOINTMENT_MANAGE;

inline const QString APPT_BOOKED = u"已预约"_s;
inline const QString APPT_ARRIVED = u"已到店"_s;
inline const QString APPT_DONE = u"已完成"_s;
inline const QString APPT_NO_SHOW = u"爽约"_s;
inline const QString APPT_CANCELLED = u"已取消"_s;
inline const QStringList APPT_STATUSES = {APPT_BOOKED, APPT_ARRIVED, APPT_DONE, APPT_NO_SHOW,
                                          APPT_CANCELLED};

inline constexpr int APPT_STEP_MINUTES = 15;

// The clinic's hours (settings appointment_open / appointment_close, "HH:mm"), in minutes
// after midnight; 09:00 and 21:00 when unset or unreadable.
struct OpeningHours {
    int open = 9 * 60;
    int close = 21 * 60;
};
OpeningHours opening_hours();

// Stores the hours ("HH:mm", on a 15-minute step, opening before closing) and the reminder
// template (empty: the default) with its audit record; needs settings.manage.
void save_appointment_settings(const QString& open, const QString& close, const QString& tpl);

// One booking's place in the day, for the conflict rule. Minutes after midnight.
struct Slot {
    qint64 id = 0;
    QString doctor{};
    QString room{};
    int start = 0;
    int duration = 0;
    QString patient_name{};
    int end() const { return start + duration; }
};

// The first of `day` (active bookings of one date) that overlaps `slot` with the same doctor
// or the same room, other than `slot.id` itself; ends that only touch do not overlap. Empty
// doctor or room texts match nothing.
const Slot* find_conflict(const QList<Slot>& day, const Slot& slot);
// "与 林晓雯 10:00-10:45 的预约冲突".
QString conflict_text(const Slot& other);
// "HH:mm" of minutes after midnight.
QString minute_text(int minutes);

// What a booking is made of. start: "YYYY-MM-DD HH:mm".
struct AppointmentDraft {
    qint64 patient_id = 0;
    QString doctor{};
    QString room{};
    QString project{};
    QString start{};
    int duration = 30;
    QString note{};
    std::optional<qint64> followup_id{};
};

// Why a draft's time would need a question first (the dialog asks before booking): the
// start lies before the opening hour, or in the past.
struct TimeConcerns {
    bool before_opening = false;
    bool in_past = false;
};
TimeConcerns time_concerns(const QString& start);

// Books; refuses a patient that no longer exists, a time that is not "YYYY-MM-DD HH:mm",
// a duration that is not a positive multiple of 15 minutes, an end after closing and a
// conflict. Returns the new id.
qint64 create_appointment(const AppointmentDraft& draft);

// Moves and/or resizes a booking made from `version`; the same refusals as booking, and
// "该预约已被修改…" when the row changed since. Returns the new version.
struct Placement {
    QString start{};
    int duration = 0;
    QString doctor{};
    QString room{};
};
qint64 move_appointment(qint64 id, qint64 version, const Placement& to);

// Sets the outcome "已完成", "爽约" or "已取消" (with `reason`), or "已预约" again.
// Returns the new version.
qint64 set_appointment_status(qint64 id, qint64 version, const QString& status,
                              const QString& reason = {});

// Arrival: sets "已到店" and registers the visit of the booking's day through create_visit,
// both in one transaction; a booking already arrived is refused, so one arrival registers
// exactly one visit. Returns the visit id.
qint64 arrive_appointment(qint64 id, qint64 version);

// Marks the bookings as reminded (reminded_at). Returns how many rows changed.
int mark_reminded(const QList<qint64>& ids);

// The row with patient_name and patient_phone (NULL when the patient is gone).
std::optional<db::Row> get_appointment(qint64 id);

// Bookings starting on days from..to (YYYY-MM-DD, both included), with patient_name and
// patient_phone, by start then id. Cancelled bookings only when asked.
db::Rows list_appointments(const QString& from, const QString& to, bool with_cancelled = true);
// A patient's bookings, newest start first.
db::Rows patient_appointments(qint64 patient_id);

// The active bookings of a day as slots, for the conflict rule while dragging.
QList<Slot> day_slots(const QString& day);

struct DayFigures {
    qint64 total = 0;   // not cancelled
    qint64 arrived = 0; // arrived or done
    qint64 no_show = 0;
};
DayFigures day_figures(const QString& day = {});

// ---- tomorrow's call list ----
inline const QString REMINDER_TEMPLATE_KEY = u"appointment_reminder"_s;
inline const QString DEFAULT_REMINDER_TEMPLATE =
    u"{name}您好，您预约了{date} {time}的{project}，地址：{address}。如需改约请致电{phone}。"_s;
// The template of the settings, the default when unset.
QString reminder_template();
// The template filled for one booking row in one pass: {name} {date} {time} {project}
// {doctor} from the booking, {address} {phone} {org} from the clinic's settings.
QString reminder_text(const QString& tpl, const db::Row& appointment);
// The active bookings ("已预约") of the day after `today`.
db::Rows call_list(const QString& today = {});

} // namespace dao
