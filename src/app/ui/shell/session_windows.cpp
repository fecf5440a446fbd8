/*
 * Keeps one process-wide list of the session's windows, each with an optional close action, and
 * ends them together.
 */
#include "ui/shell/session_windows.h"

#include "ui/kit/seams.h"

#include <QPointer>
#include <QWidget>
#include <utility>

namespace ui::session_windows {

namespace {

struct Entry {
    // Becomes null when the window is destroyed elsewhere, which is how prune() recognises entries
    // to drop.
    QPointer<QWidget> window;
    std::function<void()> close;
};

QList<Entry>& registry() {
    static QList<Entry> entries;
    return entries;
}

void prune() {
    registry().removeIf([](const Entry& e) { return e.window.isNull(); });
}

} // namespace

void add(QWidget* window, std::function<void()> close) {
    if (!window)
        return;
    prune();
    registry().append({window, std::move(close)});
}

QList<QWidget*> windows() {
    prune();
    QList<QWidget*> out;
    for (const Entry& e : registry())
        out.append(e.window.data());
    return out;
}

void close_all() {
    // Taken out first: a close may open or register another window, which then belongs to
    // the next session.
    const QList<Entry> entries = std::exchange(registry(), {});
    for (const Entry& e : entries) {
        // Closing an earlier entry may already have destroyed this window.
        if (!e.window)
            continue;
        QPointer<QWidget> window = e.window;
        swallow("a window that cannot be closed is hidden and goes with its owner", [&] {
            if (e.close) {
                e.close();
                return;
            }
            // deleteLater() waits for the event loop, so hiding first takes the user's data off
            // the screen at once.
            window->hide();
            window->deleteLater();
        });
    }
}

} // namespace ui::session_windows
