// The windows of one signed-in session: page windows, the restore window, detail windows and
// any other separate window that shows the signed-in user's data. Ending the session (account
// switch, sign-out after a restore, rebuild after a restore) closes all of them in one place,
// so no window of the previous session outlives it, whoever opened it.
#pragma once

#include <QList>
#include <functional>

class QWidget;

namespace ui::session_windows {

// Adds `window` to the session. `close` ends it when the session ends (default: hidden at once
// and deleted from the event loop); a window that is destroyed earlier leaves by itself.
void add(QWidget* window, std::function<void()> close = {});
// The session's windows still alive, in the order they were added.
QList<QWidget*> windows();
// Ends every window of the session and empties the registry. A failing close is ignored.
void close_all();

} // namespace ui::session_windows
