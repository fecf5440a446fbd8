// The reminder bell's source: how many open follow-ups are due (today or earlier) and how many
// of them are overdue, counted in the database in one query each time the main window's timer
// ticks. The main window paints the bell's badge and the sidebar badge from these counts.
#pragma once

#include "ui/main_window.h"

namespace ui {

// over: open tasks planned before today (an empty plan date counts as before); urgent: open
// tasks planned for today. Database failures reach the caller (the tick swallows them).
ReminderCounts followup_reminders();

} // namespace ui
