/*
 * Keeps the backup choices and the last result as text rows in the settings table and derives the
 * state line and the daily due check from them. save_choices and record_outcome write inside a
 * transaction and reload the settings afterwards; choices, state and daily_due only read, through
 * settings::get. Two times are kept apart: that of the last attempt and that of the last good
 * backup, and age is measured from the good one.
 */
#include "backup_schedule.h"

#include "config.h"
#include "dao/audit.h"
#include "dao/rights.h"
#include "full_backup.h"
#include "settings.h"

#include <QDir>

namespace backup_schedule {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString KEY_DEST = u"full_backup_dest"_s;
const QString KEY_SCHEDULE = u"full_backup_schedule"_s;
const QString KEY_KEEP_DAILY = u"full_backup_keep_daily"_s;
const QString KEY_KEEP_MONTHLY = u"full_backup_keep_monthly"_s;
const QString KEY_LAST_AT = u"full_backup_last_at"_s;
const QString KEY_LAST_OK = u"full_backup_last_ok"_s;
const QString KEY_LAST_MESSAGE = u"full_backup_last_message"_s;
const QString KEY_LAST_GOOD_AT = u"full_backup_last_good_at"_s;

QString schedule_label(const QString& schedule) {
    if (schedule == DAILY)
        return u"每天"_s;
    if (schedule == ON_EXIT)
        return u"每次退出登录或退出系统时"_s;
    return u"手动"_s;
}

// How old the last verified backup may be before the state line warns.
qint64 allowed_age_days(const QString& schedule) {
    // The on-exit schedule is held to one day as well; only manual backups get a week.
    return schedule == MANUAL ? 7 : 1;
}

// Updates the row or inserts it if absent. The look-up and the write are two statements, so
// callers hold a transaction around them.
void put(const QString& key, const QString& value) {
    if (db::query_one(u"SELECT 1 FROM settings WHERE key = ?"_s, {key}))
        db::execute(u"UPDATE settings SET value = ?, updated_at = ? WHERE key = ?"_s,
                    {value, db::now(), key});
    else
        db::execute(u"INSERT INTO settings (key, value, updated_at) VALUES (?, ?, ?)"_s,
                    {key, value, db::now()});
}

// Gives an invalid time for any text not in exactly this form.
QDateTime parsed(const QString& text) {
    return QDateTime::fromString(text, u"yyyy-MM-dd HH:mm:ss"_s);
}

} // namespace

Choices choices() {
    Choices c;
    c.destination = settings::get(KEY_DEST);
    const QString schedule = settings::get(KEY_SCHEDULE, DAILY);
    // An unknown stored schedule falls back to daily, so callers only ever see the three known
    // values.
    c.schedule = (schedule == MANUAL || schedule == ON_EXIT) ? schedule : DAILY;
    // Text that is not a number converts to 0 and is raised to 1, so at least one daily backup is
    // kept; the monthly count may be 0.
    c.keep_daily = std::max(1, settings::get(KEY_KEEP_DAILY, u"14"_s).toInt());
    c.keep_monthly = std::max(0, settings::get(KEY_KEEP_MONTHLY, u"12"_s).toInt());
    return c;
}

void save_choices(const Choices& c) {
    // Asked before the transaction opens, so a refused account has started no write.
    const std::optional<db::Row> user =
        dao::require(config::Permission::SETTINGS_MANAGE, u"当前账号无权修改备份设置。"_s);
    {
        db::Transaction tx;
        // cleanPath leaves an empty path empty, which state() and daily_due() rely on to recognise
        // that no destination is set.
        put(KEY_DEST, QDir::cleanPath(c.destination));
        put(KEY_SCHEDULE, c.schedule);
        put(KEY_KEEP_DAILY, QString::number(std::max(1, c.keep_daily)));
        put(KEY_KEEP_MONTHLY, QString::number(std::max(0, c.keep_monthly)));
        dao::add_audit(user,
                       {.action = u"修改备份设置"_s,
                        .module = u"系统设置"_s,
                        .target = u"完整备份"_s,
                        .detail = u"位置 %1；%2；保留 %3 份每日、%4 份每月"_s.arg(
                            QDir::toNativeSeparators(c.destination), schedule_label(c.schedule),
                            QString::number(c.keep_daily), QString::number(c.keep_monthly))});
        tx.commit();
    }
    // After the commit, so that the reload picks up the new rows.
    settings::reload();
}

void record_outcome(bool ok, const QString& message) {
    {
        db::Transaction tx;
        // Taken once, so that after a success the attempt and the good backup carry the same time.
        const QString now = db::now();
        put(KEY_LAST_AT, now);
        put(KEY_LAST_OK, ok ? u"1"_s : u"0"_s);
        put(KEY_LAST_MESSAGE, message);
        // A failure leaves the time of the earlier good backup in place, so its age keeps growing.
        if (ok)
            put(KEY_LAST_GOOD_AT, now);
        tx.commit();
    }
    settings::reload();
}

// The first case that applies wins: no destination, destination unusable, last attempt failed,
// none completed yet, too old. Only what passes all five is shown without the warning.
State state(const QDateTime& now) {
    const Choices c = choices();
    if (c.destination.isEmpty())
        return {u"上次完整备份：尚未设置备份位置"_s, true};
    const QString good_at = settings::get(KEY_LAST_GOOD_AT);
    // The first 16 characters run from the year to the minute and drop the seconds.
    const QString last = good_at.isEmpty() ? u"从未完成"_s : good_at.left(16);
    if (!full_backup::destination_problem(c.destination).isEmpty())
        return {u"上次完整备份：%1（备份位置当前不可用）"_s.arg(last), true};
    // Before the first backup the value is not "0", so that case goes on to the "never completed"
    // line.
    if (settings::get(KEY_LAST_OK) == u"0"_s)
        return {u"上次完整备份：%1 失败（%2）"_s.arg(
                    settings::get(KEY_LAST_AT).left(16),
                    settings::get(KEY_LAST_MESSAGE).section(u'\n', 0, 0)),
                true};
    if (good_at.isEmpty())
        return {u"上次完整备份：从未完成"_s, true};
    const qint64 days = allowed_age_days(c.schedule);
    // Counts elapsed seconds, not calendar days: a manual schedule warns from 7 × 86400 = 604800 s
    // on, the others from 86400 s.
    if (parsed(good_at).secsTo(now) >= days * 86400)
        return {u"上次完整备份：%1（已超过 %2 天）"_s.arg(last, QString::number(days)), true};
    return {u"上次完整备份：%1，已校验"_s.arg(last), false};
}

bool daily_due(const QDateTime& now) {
    const Choices c = choices();
    if (c.schedule != DAILY || c.destination.isEmpty())
        return false;
    // Looks at the last good backup, not the last attempt, so a failed one stays due.
    const QString good_at = settings::get(KEY_LAST_GOOD_AT);
    return good_at.isEmpty() || parsed(good_at).secsTo(now) >= 86400;
}

} // namespace backup_schedule
