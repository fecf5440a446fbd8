// The reminder bell's source: how many open follow-ups are due (today or earlier) and how many
// of them are overdue, counted in the database in one query each time the main window's timer
// ticks. The main window paints the bell's badge and the sidebar badge from these counts.
#pragma once

#include <QString>
#include <functional>

namespace ui {

struct ReminderCounts {
    int over = 0;   // pending follow-ups planned before today
    int urgent = 0; // pending follow-ups planned for today
};

// The reminder bell's source. The default counts the due follow-ups (followup_reminders
// below); tests install fixed counts. An empty function restores the default.
using ReminderSource = std::function<ReminderCounts()>;
void set_reminder_source(ReminderSource source);
ReminderCounts due_reminders();

struct ReminderLook {
    int due = 0;
    QString color; // COLORS key; empty when nothing is due
};
// "danger" with anything overdue, else "warning" with anything due today.
ReminderLook reminder_look(const ReminderCounts& counts);

// over: open tasks planned before today (an empty plan date counts as before); urgent: open
// tasks planned for today. Database failures reach the caller (the tick swallows them).
ReminderCounts followup_reminders();

} // namespace ui
