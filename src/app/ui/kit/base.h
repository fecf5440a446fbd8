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
//         static ui::PageMeta meta() { return {u"患者档案"_s, u"…"_s, Permission::PATIENT_VIEW}; }
//         using BasePage::BasePage;
//         void build() override;   // creates the widgets (into this frame)
//         void refresh() override; // reloads the data
//     };
//
// and joins the route table with one line in page_routes.cpp.
#pragma once

#include "config.h"
#include "dao/audit.h"

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace auth {
class Session;
}

namespace ui {

using config::Permission;

class MainWindow;

// Extra named arguments given when a page is opened ("patient" for the media page, "category"
// for the dictionary page); pages read them by name.
using PageArgs = QVariantMap;

// Class-level description of a page: shown in the title bar or the page window's header, and
// the permission needed to open it at all (empty: everyone).
struct PageMeta {
    QString title = QStringLiteral("页面");
    QString subtitle;
    std::optional<Permission> permission;
};

class BasePage : public QFrame {
    Q_OBJECT
public:
    // A page class that declares no meta() of its own gets this one.
    static PageMeta meta() { return {}; }

    BasePage(QWidget* parent, MainWindow* app, const PageArgs& args = {});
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
    bool require(Permission permission, const QString& action = QStringLiteral("执行该操作"));
    // The record of a view or print for the signed-in user (audit_view).
    void audit(const dao::AuditEntry& entry);
    // The record of a finished export: "导出报表" in `module`, the format ("Excel", "PDF") as
    // its target.
    void audit_export(const QString& module, const QString& format, const QString& detail);

    MainWindow* app() const { return m_app; }
    auth::Session& session() const;
    const PageArgs& args() const { return m_args; }
    QVariant arg(const QString& name, const QVariant& fallback = {}) const {
        return m_args.value(name, fallback);
    }

private:
    MainWindow* m_app;
    PageArgs m_args;
};

// False, after the "权限不足" box over `parent`, when the signed-in account lacks
// `permission`: the check of every protected action, in pages and in the windows they open.
bool require_permission(QWidget* parent, Permission permission,
                        const QString& action = QStringLiteral("执行该操作"));

// Whether the signed-in account may use what `permission` guards (nothing: everyone).
bool allowed(const std::optional<Permission>& permission);

// The audit record of something the signed-in user looked at, printed or exported: these
// change no data, so the screens write them here. Every record of a data change is written by
// the service that makes the change, in its transaction (dao::Action).
void audit_view(const dao::AuditEntry& entry);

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
template <class T> BasePage* make_page(QWidget* parent, MainWindow* app, const PageArgs& args) {
    auto page = std::make_unique<T>(parent, app, args);
    page->hide(); // nothing of a page shows before it is complete
    page->build();
    return page.release();
}

} // namespace ui
