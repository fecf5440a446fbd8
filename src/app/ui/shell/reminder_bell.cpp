#include "ui/shell/reminder_bell.h"

#include "dao/followups.h"

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

ReminderSource& reminder_source() {
    static ReminderSource source;
    return source;
}

} // namespace

void set_reminder_source(ReminderSource source) {
    reminder_source() = std::move(source);
}

ReminderCounts due_reminders() {
    if (const ReminderSource& source = reminder_source())
        return source();
    return followup_reminders();
}

ReminderLook reminder_look(const ReminderCounts& counts) {
    ReminderLook look;
    look.due = counts.over + counts.urgent;
    if (counts.over > 0)
        look.color = u"danger"_s;
    else if (counts.urgent > 0)
        look.color = u"warning"_s;
    return look;
}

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
