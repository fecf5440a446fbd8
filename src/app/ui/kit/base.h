// The page framework: what every screen of a business module or maintenance function is built
// on. A page is a BasePage subclass that builds its widgets into the container it is given and
// works unchanged in the main window's content area and in a page window.
//
// Pages are made in phases: construct, then build() (make_page<T>()), then refresh() (load()). A
// base constructor cannot call the subclass's virtuals, and a build() that throws must leave
// nothing half-made on screen, so the factory, not the constructor, runs the phases.
//
// A page subclass:
//
//     class PatientsPage : public ui::BasePage {
//         Q_OBJECT
//     public:
//         static ui::PageMeta meta() { return {u"患者档案"_s, u"…"_s, u"patient.view"_s}; }
//         using BasePage::BasePage;
//         void build() override;   // creates the widgets (into this frame)
//         void refresh() override; // reloads the data
//     };
//
// and joins the route table with one line in page_routes.cpp. A page reaches the program around
// it (the main window) only through the Shell below, never through the main window itself.
#pragma once

#include "dao/audit.h"

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace auth {
class Session;
}

namespace ui {

class BasePage;

// Extra named arguments given when a page is opened ("patient" for the media page, "category"
// for the dictionary page); pages read them by name.
using PageArgs = QVariantMap;

// Class-level description of a page: shown in the title bar or the page window's header, and
// the permission needed to open it at all (empty: everyone).
struct PageMeta {
    QString title = QStringLiteral("页面");
    QString subtitle;
    QString permission;
};

// What pages and the windows they open may ask of the program around them: the main window is
// the one Shell. Pages call it through BasePage's forwarders below.
class Shell {
public:
    // Opens a page in the content area; nullptr when it could not be opened.
    virtual BasePage* open_page(const QString& key, const PageArgs& args) = 0;
    // Opens, or raises and refreshes, the page window of a key; nullptr when it could not.
    virtual QWidget* open_page_window(const QString& key, const PageArgs& args) = 0;
    // Repaints the bell and the sidebar badge now: follow-up tasks changed.
    virtual void refresh_reminders() = 0;
    // Shows the signed-in account again: its name or role changed.
    virtual void show_user() = 0;
    // Shows the organisation's name again wherever it stands: the clinic's identity changed.
    virtual void apply_brand() = 0;
    // Builds the session anew on restored data (or signs out an account it no longer holds).
    virtual void reload_after_restore() = 0;

protected:
    ~Shell() = default;
};

class BasePage : public QFrame {
    Q_OBJECT
public:
    // A page class that declares no meta() of its own gets this one.
    static PageMeta meta() { return {}; }

    BasePage(QWidget* parent, Shell* shell, const PageArgs& args = {});
    ~BasePage() override;

    // Creates the page's widgets. Every page provides it; a failure leaves the page unused.
    virtual void build() = 0;
    // Reloads the page's data; the main window and page windows call it after changes made
    // elsewhere. Does nothing unless the page provides it.
    virtual void refresh() {}
    // A command of the main window addressed to the current page ("new_patient"); returns
    // whether the page handled it.
    virtual bool handle_command(const QString& command);

    // refresh() as the page's first load: a failure shows the "加载失败" box and the page stays
    // with what build() made.
    void load();

    // False, after the "权限不足" box, when the signed-in account lacks `permission`. Pages call
    // it at the start of every protected action.
    bool require(const QString& permission, const QString& action = QStringLiteral("执行该操作"));
    // An audit record for the signed-in user.
    void audit(const dao::AuditEntry& entry);
    // The record of a finished export: "导出报表" in `module`, the format ("Excel", "PDF") as
    // its target.
    void audit_export(const QString& module, const QString& format, const QString& detail);

    // The program around the page; nullptr for a page on its own (a test) and once the main
    // window is gone.
    Shell* shell() const;
    // `method` of the shell as a callback for a window that may outlive the page (the restore
    // window): it does nothing once the shell is gone.
    std::function<void()> shell_call(void (Shell::*method)()) const;
    // The shell's requests, each doing nothing without a shell.
    void open_page(const QString& key, const PageArgs& args = {});
    void open_page_window(const QString& key, const PageArgs& args = {});
    void refresh_reminders();
    void show_user();

    auth::Session& session() const;
    const PageArgs& args() const { return m_args; }
    QVariant arg(const QString& name, const QVariant& fallback = {}) const {
        return m_args.value(name, fallback);
    }

private:
    Shell* m_shell;
    // The shell's object when it is one, so that shell() notices its end.
    QPointer<QObject> m_shell_object;
    bool m_shell_is_object;
    PageArgs m_args;
};

// False, after the "权限不足" box over `parent`, when the signed-in account lacks
// `permission`: the check of every protected action, in pages and in the windows they open.
bool require_permission(QWidget* parent, const QString& permission,
                        const QString& action = QStringLiteral("执行该操作"));

// The user-facing text of the exception being handled (call inside a catch block): a
// refusal's message, a database error's answer for the user (db::Error::user_message), any
// other exception's what().
QString current_error_text();

// `method` of `object` as the callback of a window that may outlive the object (a detail
// window, a dialog left open): once the object is gone the callback does nothing.
template <class T> std::function<void()> tied(T* object, void (T::*method)()) {
    return [guard = QPointer<T>(object), method] {
        if (T* alive = guard.data())
            (alive->*method)();
    };
}

// Constructs a page of class T in `parent` and builds it, hidden. A failure of the
// construction or of build() propagates and leaves nothing behind. The caller places and
// shows the page, then calls load(), so a "加载失败" box appears over the built page.
template <class T> BasePage* make_page(QWidget* parent, Shell* shell, const PageArgs& args) {
    auto page = std::make_unique<T>(parent, shell, args);
    page->hide(); // nothing of a page shows before it is complete
    page->build();
    return page.release();
}

} // namespace ui
