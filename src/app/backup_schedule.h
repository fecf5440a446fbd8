// The clinic's choices for full backups (destination, schedule, thinning rule) and the record
// of the last one, kept in the settings table, and what follows from them: whether a backup
// is due, and the state line "上次完整备份：…" with its warning colour.
#pragma once

#include "db.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace backup_schedule {

inline const QString MANUAL = QStringLiteral("manual");
inline const QString DAILY = QStringLiteral("daily");
inline const QString ON_EXIT = QStringLiteral("exit"); // every sign-out and quit

struct Choices {
    QString destination;
    QString schedule = DAILY;
    int keep_daily = 14;
    int keep_monthly = 12;
};
Choices choices();
// Stores the choices with the signed-in account's audit record in one transaction; the account,
// read again, needs `settings.manage`.
void save_choices(const Choices& choices);

// The outcome of the last full backup, written when one ends.
void record_outcome(bool ok, const QString& message);

struct State {
    QString text;
    bool danger = false;
};
State state(const QDateTime& now);
// A daily schedule whose last verified backup is a day old or more (or missing).
bool daily_due(const QDateTime& now);

} // namespace backup_schedule
