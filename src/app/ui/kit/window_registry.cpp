/*
 * Keeps one program-wide list of keyed windows in the order they were added. The entries hold
 * QPointers, so a destroyed window leaves a null entry, which the next add or windows call prunes.
 * Hidden windows keep their entry but are passed over by find and windows.
 */
#include "ui/kit/window_registry.h"

#include "ui/kit/seams.h"

#include <QPointer>
#include <utility>

namespace ui::window_registry {

namespace {

struct Entry {
    QString key;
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

QString page_key(const QString& page) {
    return PAGES + page;
}

QString patient_key(qint64 patient_id) {
    return PATIENTS + QString::number(patient_id);
}

void add(const QString& key, QWidget* window, std::function<void()> close) {
    if (!window)
        return;
    prune();
    // Only the old entry goes; the window it held is not closed here.
    registry().removeIf([&key](const Entry& e) { return e.key == key; });
    registry().append({key, window, std::move(close)});
}

QWidget* find(const QString& key) {
    for (const Entry& e : std::as_const(registry())) {
        if (e.key == key && e.window && !e.window->isHidden())
            return e.window.data();
    }
    return nullptr;
}

QList<QWidget*> windows(const QString& prefix) {
    prune();
    QList<QWidget*> out;
    for (const Entry& e : std::as_const(registry())) {
        // No null check is needed after prune, unlike in find, which does not prune.
        if (e.key.startsWith(prefix) && !e.window->isHidden())
            out.append(e.window.data());
    }
    return out;
}

void close_all(const QString& prefix) {
    // Taken out first: a close may open or register another window, which then belongs to
    // the next session.
    QList<Entry> ending;
    registry().removeIf([&](const Entry& e) {
        if (!e.key.startsWith(prefix))
            return false;
        ending.append(e);
        return true;
    });
    for (const Entry& e : std::as_const(ending)) {
        // Checked for each entry in turn, since closing one window may already have destroyed a
        // later one.
        if (!e.window)
            continue;
        QPointer<QWidget> window = e.window;
        swallow("a window that cannot be closed is hidden and goes with its owner", [&] {
            if (e.close) {
                e.close();
                return;
            }
            // Hiding takes effect at once; the deletion waits for the event loop, as the window's
            // own code may still be running.
            window->hide();
            window->deleteLater();
        });
    }
}

void bring_to_front(QWidget* window) {
    if (!window)
        return;
    window->showNormal();
    window->raise();
    window->activateWindow();
}

} // namespace ui::window_registry
