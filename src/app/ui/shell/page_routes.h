// The tables of the shell: the sidebar entries, the menus and their shortcuts, the pages that
// open in page windows, and the route table from page key to page class. Only page_routes.cpp
// knows the page classes; everything else reaches a page through its key.
#pragma once

#include "ui/kit/base.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QObject;
class QWidget;

namespace ui {

// ---- navigation, menus and shortcuts ----

struct NavEntry {
    QString key;
    QString label;
    QString icon;
    QString permission; // empty: everyone
};

// Sidebar entries, in order.
extern const QList<NavEntry> NAV_ITEMS;
// Navigation key -> shortcut text.
extern const QHash<QString, QString> NAV_ACCEL;

enum class MenuKind { Page, Command, Separator };

struct MenuItem {
    MenuKind kind;
    QString key;
    QString label;
    QString shortcut;
};

// A top-level menu entry: a submenu of items, or (direct_key set) one page opened directly.
struct TopMenu {
    QString label;
    QString direct_key;
    QList<MenuItem> items;
};

extern const QList<TopMenu> MENUS;
// Menu key -> permission; keys not listed need none.
extern const QHash<QString, QString> MENU_PERMS;
// Pages that always open in a page window.
extern const QSet<QString> WINDOW_PAGES;
// Closing the page window of a key refreshes these main pages when one of them is current.
extern const QHash<QString, QStringList> WINDOW_AFFECTS;
// Direct menu key -> shortcut text.
extern const QHash<QString, QString> DIRECT_ACCEL;

struct GlobalAction {
    QString shortcut;
    QString command;
    QString label;
};
extern const QList<GlobalAction> GLOBAL_ACTIONS;

// Fills a submenu: an item whose key `allowed` refuses is left out, a separator is added only
// after an added item, and a menu left empty gets the one disabled entry
// "（当前账号无可用功能）". `wire` connects the action of each added item.
void fill_menu(QMenu* menu, const QList<MenuItem>& items,
               const std::function<bool(const QString&)>& allowed,
               const std::function<void(const MenuItem&, QAction*)>& wire);

// What the menu bar's entries do: open a page (in the content area or its page window) or run
// a command; `bind` gives an entry's shortcut its application-wide binding.
struct MenuActions {
    std::function<void(const QString& key)> open_page;
    std::function<void(const QString& key)> run_command;
    std::function<void(const QString& shortcut, const std::function<void()>& action)> bind;
};

// The menu bar of MENUS for the signed-in account, parented to `parent`: a direct entry whose
// permission (MENU_PERMS) the account lacks is disabled, a menu item is left out (fill_menu).
// The actions run only while `context` lives.
QMenuBar* build_menu_bar(QWidget* parent, QObject* context, const MenuActions& actions);

// ---- page routes ----

using PageCreate = BasePage* (*)(QWidget* parent, Shell* shell, const PageArgs& args);

// How to make the page of a route: its class's meta() and make_page<Class>.
struct PageFactory {
    PageMeta (*meta)() = nullptr;
    PageCreate create = nullptr;
    explicit operator bool() const { return meta && create; }
};

template <class T> PageFactory page_factory() {
    return {&T::meta, &make_page<T>};
}

struct PageRoute {
    QString key;
    QString class_name;
    QString module;
    PageFactory factory; // empty until the page is part of the program
};

// Page key -> page class (defined in page_routes.cpp). A route without a factory leads
// nowhere, silently.
const QList<PageRoute>& PAGE_ROUTES();
// The factory of a key: a test's replacement first, then the route table; empty when none.
PageFactory route_factory(const QString& key);

namespace testing {
// Replaces (or, with an empty factory, removes) the route of a key for this process.
void set_route(const QString& key, PageFactory factory);
void clear_routes();
} // namespace testing

} // namespace ui
