#include "ui/reminder_bell.h"

#include "dao/followups.h"

namespace ui {

ReminderCounts followup_reminders() {
    // One COUNT over the (status, plan_date) index: the tick runs every 30 s on the GUI
    // thread, and loading every due task just to count it would grow with the backlog.
    const dao::DueFollowups due = dao::due_followup_counts();
    ReminderCounts counts;
    counts.over = static_cast<int>(due.overdue);
    counts.urgent = static_cast<int>(due.due - due.overdue);
    return counts;
}

} // namespace ui
