// The shell's tables. The route table maps a page key to its page class: a page joins it by
// including its header here and putting `page_factory<Class>()` into its row; a row without a
// factory leads nowhere.
#include "ui/shell/page_routes.h"

#include "ui/pages/page_announcement.h"
#include "ui/pages/page_appointments.h"
#include "ui/pages/page_consent.h"
#include "ui/pages/page_consent_tpl.h"
#include "ui/pages/page_dashboard.h"
#include "ui/pages/page_dict.h"
#include "ui/pages/page_followup.h"
#include "ui/pages/page_media.h"
#include "ui/pages/page_patients.h"
#include "ui/pages/page_stats.h"
#include "ui/pages/page_system.h"
#include "ui/pages/page_treatments.h"

#include "auth.h"
#include "ui/kit/theme.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace ui {

using namespace Qt::Literals::StringLiterals;

// ---- tables ----

const QList<NavEntry> NAV_ITEMS = {
    {u"dashboard"_s, u"工作台"_s, u"台"_s, {}},
    {u"patients"_s, u"患者档案"_s, u"档"_s, Permission::PATIENT_VIEW},
    {u"treatments"_s, u"治疗记录"_s, u"疗"_s, Permission::TREATMENT_VIEW},
    {u"media"_s, u"影像资料"_s, u"影"_s, Permission::MEDIA_VIEW},
    {u"followups"_s, u"随访提醒"_s, u"访"_s, Permission::FOLLOWUP_VIEW},
    {u"appointments"_s, u"预约日程"_s, u"约"_s, Permission::APPOINTMENT_VIEW},
    {u"stats"_s, u"统计报表"_s, u"统"_s, Permission::STATS_VIEW},
    {u"consents"_s, u"知情同意书"_s, u"签"_s, Permission::CONSENT_MANAGE},
    {u"announcements"_s, u"活动科普推送"_s, u"推"_s, {}},
};

// The digits do not follow the sidebar order: appointments stands sixth there but has Ctrl+9,
// while stats and the entries after it have Ctrl+6 to Ctrl+8.
const QHash<QString, QString> NAV_ACCEL = {
    {u"dashboard"_s, u"Ctrl+1"_s},    {u"patients"_s, u"Ctrl+2"_s},
    {u"treatments"_s, u"Ctrl+3"_s},   {u"media"_s, u"Ctrl+4"_s},
    {u"followups"_s, u"Ctrl+5"_s},    {u"stats"_s, u"Ctrl+6"_s},
    {u"consents"_s, u"Ctrl+7"_s},     {u"announcements"_s, u"Ctrl+8"_s},
    {u"appointments"_s, u"Ctrl+9"_s},
};

// An item's kind decides where its key goes: Page keys go to open_page, Command keys to
// run_command. An entry with a direct key is handled before its items are looked at, so its list
// stays empty.
const QList<TopMenu> MENUS = {
    {u"系统"_s,
     {},
     {
         {MenuKind::Page, u"system"_s, u"系统设置"_s, {}},
         {MenuKind::Command, u"org"_s, u"机构名称"_s, {}},
         {MenuKind::Separator, {}, {}, {}},
         {MenuKind::Command, u"refresh"_s, u"刷新当前页面"_s, u"F5"_s},
         {MenuKind::Command, u"switch_user"_s, u"切换账号"_s, {}},
         {MenuKind::Separator, {}, {}, {}},
         {MenuKind::Command, u"quit"_s, u"退出系统"_s, {}},
     }},
    {u"同意书"_s, u"consent_tpl"_s, {}},
    {u"字典"_s, u"dicts"_s, {}},
    {u"数据"_s,
     {},
     {
         {MenuKind::Command, u"backup"_s, u"立即备份数据库"_s, {}},
         {MenuKind::Command, u"restore"_s, u"从备份恢复数据"_s, {}},
         {MenuKind::Separator, {}, {}, {}},
         {MenuKind::Command, u"full_backup"_s, u"完整备份"_s, {}},
         {MenuKind::Command, u"full_backup_settings"_s, u"完整备份设置"_s, {}},
         {MenuKind::Separator, {}, {}, {}},
         {MenuKind::Command, u"open_data_dir"_s, u"打开数据目录"_s, {}},
         {MenuKind::Command, u"open_media_dir"_s, u"打开影像目录"_s, {}},
         {MenuKind::Command, u"open_export_dir"_s, u"打开导出目录"_s, {}},
     }},
    {u"帮助"_s,
     {},
     {
         {MenuKind::Command, u"help"_s, u"使用帮助"_s, u"F1"_s},
         {MenuKind::Command, u"about"_s, u"关于系统"_s, {}},
     }},
};

// The lookup goes by key alone, for direct entries and submenu items alike. A key without a row is
// open to every account, so a new restricted command needs its row here as well as its entry in
// MENUS.
const QHash<QString, Permission> MENU_PERMS = {
    {u"system"_s, Permission::USER_MANAGE},
    {u"org"_s, Permission::SETTINGS_MANAGE},
    {u"backup"_s, Permission::SETTINGS_MANAGE},
    {u"restore"_s, Permission::SETTINGS_MANAGE},
    {u"full_backup"_s, Permission::SETTINGS_MANAGE},
    {u"full_backup_settings"_s, Permission::SETTINGS_MANAGE},
    {u"consents"_s, Permission::CONSENT_MANAGE},
    {u"consent_tpl"_s, Permission::CONSENT_MANAGE},
    {u"dicts"_s, Permission::DICT_MANAGE},
};

// None of these keys has a sidebar entry in NAV_ITEMS; the menus lead to them.
const QSet<QString> WINDOW_PAGES = {u"dicts"_s, u"system"_s, u"consent_tpl"_s};

// Consent forms depend on the templates, so closing the template window refreshes the consent page
// if that is the current one.
const QHash<QString, QStringList> WINDOW_AFFECTS = {
    {u"consent_tpl"_s, {u"consents"_s}},
};

// A direct entry has no MenuItem to carry a shortcut, so it is looked up here. consent_tpl has no
// row: it gets a plain label and no binding.
const QHash<QString, QString> DIRECT_ACCEL = {{u"dicts"_s, u"Ctrl+D"_s}};

// Shortcuts for commands that have no entry in MENUS.
const QList<GlobalAction> GLOBAL_ACTIONS = {
    {u"Ctrl+N"_s, u"new_patient"_s, u"智能建档（新建患者档案）"_s},
};

// `allowed` and `wire` are called only while the menu is being filled, so they may refer to the
// caller's locals. Each permitted item is added first and then handed to `wire`; a refused one
// never reaches it and so gets no shortcut either.
void fill_menu(QMenu* menu, const QList<MenuItem>& items,
               const std::function<bool(const QString&)>& allowed,
               const std::function<void(const MenuItem&, QAction*)>& wire) {
    int added = 0;
    for (const MenuItem& item : items) {
        if (item.kind == MenuKind::Separator) {
            // Keeps a menu from opening with a separator when the items before it were refused.
            // Without SETTINGS_MANAGE the data menu loses both backup groups, `added` is still 0
            // at both separators, and only the three directory entries remain.
            if (added > 0)
                menu->addSeparator();
            continue;
        }
        if (!allowed(item.key))
            continue;
        // The shortcut text shows in the menu; the binding itself is application-wide.
        QAction* action = menu->addAction(
            item.shortcut.isEmpty() ? item.label : u"%1\t%2"_s.arg(item.label, item.shortcut));
        action->setObjectName(u"menu_%1"_s.arg(item.key));
        wire(item, action);
        ++added;
    }
    // The placeholder is not passed to `wire`, so it has neither a handler nor a binding.
    if (added == 0) {
        QAction* none = menu->addAction(u"（当前账号无可用功能）"_s);
        none->setEnabled(false);
    }
}

QMenuBar* build_menu_bar(QWidget* parent, QObject* context, const MenuActions& actions) {
    auto* bar = new QMenuBar(parent);
    bar->setObjectName(u"menuBar"_s);
    bar->setFont(theme::font(9));
    // Asks the session while the bar is being built and not again afterwards: a bar built for one
    // account keeps that account's entries, and another account needs a new bar.
    const auto allowed = [](const QString& key) {
        const auto perm = MENU_PERMS.constFind(key);
        return perm == MENU_PERMS.constEnd() || auth::session().can(*perm);
    };
    for (const TopMenu& entry : MENUS) {
        if (!entry.direct_key.isEmpty()) {
            const QString key = entry.direct_key;
            const QString accel = DIRECT_ACCEL.value(key);
            QAction* action =
                bar->addAction(accel.isEmpty() ? entry.label : u"%1\t%2"_s.arg(entry.label, accel));
            action->setObjectName(u"menu_%1"_s.arg(key));
            // Leaving the loop body here also skips the binding below; otherwise Ctrl+D would
            // still open the dictionary page for an account whose entry is greyed out.
            if (!allowed(key)) {
                action->setEnabled(false);
                continue;
            }
            // Copies the callback and the key, because `actions` and the loop variables may be
            // gone when the entry is triggered. Menu click and shortcut share this one function,
            // so both do the same.
            const auto run = [open = actions.open_page, key] { open(key); };
            QObject::connect(action, &QAction::triggered, context, run);
            if (!accel.isEmpty())
                actions.bind(accel, run);
            continue;
        }
        QMenu* menu = bar->addMenu(entry.label);
        // A submenu has no key, so its object name is made from the label; changing the label
        // changes the name.
        menu->setObjectName(u"menu_%1"_s.arg(entry.label));
        menu->setFont(theme::font(9));
        menu->setTearOffEnabled(false);
        fill_menu(menu, entry.items, allowed, [&](const MenuItem& item, QAction* action) {
            // Only Page and Command items arrive here, since fill_menu deals with separators
            // itself.
            const auto& target =
                item.kind == MenuKind::Page ? actions.open_page : actions.run_command;
            // `target` is a reference, but the capture copies the std::function behind it, so
            // `run` stays valid after this call returns.
            const std::function<void()> run = [target, key = item.key] { target(key); };
            QObject::connect(action, &QAction::triggered, context, run);
            if (!item.shortcut.isEmpty())
                actions.bind(item.shortcut, run);
        });
    }
    return bar;
}

// ---- routes ----

namespace {

// Replacement factories by key. Being a static inside a function, the table is created on first
// use.
QHash<QString, PageFactory>& route_overrides() {
    static QHash<QString, PageFactory> table;
    return table;
}

// Keys whose route is switched off. They need a set of their own: merely having no override would
// let the lookup fall through to the built-in row.
QSet<QString>& removed_routes() {
    static QSet<QString> keys;
    return keys;
}

} // namespace

// Looks in three places in order: removed keys, overrides, built-in rows. After set_route("stats",
// {}) the result for "stats" is empty although PAGE_ROUTES still has its row. Callers must test
// the result before using its function pointers.
PageFactory route_factory(const QString& key) {
    if (removed_routes().contains(key))
        return {};
    if (const auto it = route_overrides().constFind(key); it != route_overrides().constEnd())
        return *it;
    for (const PageRoute& route : PAGE_ROUTES()) {
        if (route.key == key)
            return route.factory;
    }
    return {};
}

namespace testing {

// Keeps a key in at most one of the two tables, so the last call for a key wins: setting a factory
// revives a removed route, and removing a route drops its earlier replacement.
void set_route(const QString& key, PageFactory factory) {
    if (factory) {
        removed_routes().remove(key);
        route_overrides().insert(key, factory);
    } else {
        route_overrides().remove(key);
        removed_routes().insert(key);
    }
}

// Both tables must be emptied to get the built-in routes back; a key left in removed_routes would
// go on hiding its row.
void clear_routes() {
    route_overrides().clear();
    removed_routes().clear();
}

} // namespace testing

// A key should appear in one row only, because route_factory stops at the first match. The lookup
// reads just the key and the factory; the class name and module play no part in it.
const QList<PageRoute>& PAGE_ROUTES() {
    // Built on the first call, so the table is complete whenever it is asked for, even during the
    // start-up of other static objects.
    static const QList<PageRoute> routes = {
        {u"dashboard"_s, u"DashboardPage"_s, u"app/ui/page_dashboard"_s,
         page_factory<DashboardPage>()},
        {u"patients"_s, u"PatientsPage"_s, u"app/ui/page_patients"_s, page_factory<PatientsPage>()},
        {u"treatments"_s, u"TreatmentsPage"_s, u"app/ui/page_treatments"_s,
         page_factory<TreatmentsPage>()},
        {u"media"_s, u"MediaPage"_s, u"app/ui/page_media"_s, page_factory<MediaPage>()},
        {u"followups"_s, u"FollowupPage"_s, u"app/ui/page_followup"_s,
         page_factory<FollowupPage>()},
        {u"appointments"_s, u"AppointmentsPage"_s, u"app/ui/pages/page_appointments"_s,
         page_factory<AppointmentsPage>()},
        {u"stats"_s, u"StatsPage"_s, u"app/ui/page_stats"_s, page_factory<StatsPage>()},
        {u"consents"_s, u"ConsentPage"_s, u"app/ui/page_consent"_s, page_factory<ConsentPage>()},
        {u"consent_tpl"_s, u"ConsentTemplatePage"_s, u"app/ui/page_consent_tpl"_s,
         page_factory<ConsentTemplatePage>()},
        {u"announcements"_s, u"AnnouncementPage"_s, u"app/ui/page_announcement"_s,
         page_factory<AnnouncementPage>()},
        {u"dicts"_s, u"DictPage"_s, u"app/ui/page_dict"_s, page_factory<DictPage>()},
        {u"system"_s, u"SystemPage"_s, u"app/ui/page_system"_s, page_factory<SystemPage>()},
    };
    return routes;
}

} // namespace ui
