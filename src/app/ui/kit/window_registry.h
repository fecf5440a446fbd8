// The separate windows of the signed-in session, at most one per key: "page:<page key>" for a
// page window, "patient:<id>" for a patient's detail window, "restore" for the restore window.
// A window joins when it opens and leaves when it is destroyed; ending the session (an account
// switch, a sign-out, the rebuild after a restore) closes every one of them in one place, so no
// window of the previous session outlives it, whoever opened it.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

namespace ui::window_registry {

inline const QString RESTORE = QStringLiteral("restore");
// The prefixes of the page windows' and the detail windows' keys.
inline const QString PAGES = QStringLiteral("page:");
inline const QString PATIENTS = QStringLiteral("patient:");

// "page:<key>" and "patient:<id>".
QString page_key(const QString& page);
QString patient_key(qint64 patient_id);

// Registers `window` under `key`, replacing the window the key held. `close` ends it when the
// session ends (default: hidden at once and deleted from the event loop).
void add(const QString& key, QWidget* window, std::function<void()> close = {});
// The open window of `key`: alive and not hidden (a closing window hides first), or nullptr.
QWidget* find(const QString& key);
template <class T> T* find_as(const QString& key) {
    return qobject_cast<T*>(find(key));
}
// The open windows whose keys start with `prefix` (empty: all), in the order they opened.
QList<QWidget*> windows(const QString& prefix = {});
template <class T> QList<T*> windows_as(const QString& prefix) {
    QList<T*> out;
    for (QWidget* w : windows(prefix)) {
        if (auto* t = qobject_cast<T*>(w))
            out.append(t);
    }
    return out;
}
// Ends the windows whose keys start with `prefix` (empty: every window of the session) and
// forgets them. A failing close is ignored.
void close_all(const QString& prefix = {});

// Brings an open window to the front: un-minimised, raised and focused.
void bring_to_front(QWidget* window);

} // namespace ui::window_registry
