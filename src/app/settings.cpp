/*
 * Serves settings from one cache, filled at the first read with the factory defaults overlaid by
 * the settings table. The named getters go through get(), which reads that cache. Both save
 * functions drop it afterwards, whether they succeed or throw, so the next read builds it anew.
 */
#include "settings.h"

#include "config.h"
#include "dao/rights.h"
#include "db.h"

#include <optional>

namespace settings {

using namespace Qt::Literals::StringLiterals;

namespace {

// An empty optional means "not read yet", which differs from a list without items.
std::optional<Items>& cache() {
    static std::optional<Items> c;
    return c;
}

QString lookup(const Items& items, const QString& key) {
    for (const auto& [k, v] : items)
        if (k == key)
            return v;
    return {};
}

void put(Items& items, const QString& key, const QString& value) {
    for (auto& [k, v] : items)
        if (k == key) {
            v = value;
            return;
        }
    items.append({key, value});
}

// A failure partway through the rows discards those already overlaid, so the result is not a mix.
// The defaults are then cached like any other result until reload().
Items build() {
    Items items = config::SETTINGS_DEFAULTS;
    try {
        for (const db::Row& r : db::query(u"SELECT key, value FROM settings"_s)) {
            const QString value = r.text(u"value"_s);
            // An empty stored value leaves the default in place, so clearing a setting brings its
            // default back.
            if (!value.isEmpty())
                put(items, r.text(u"key"_s), value);
        }
    } catch (const std::exception&) {
        // An unreadable table (or no database yet) never fails a read: defaults serve.
        items = config::SETTINGS_DEFAULTS;
    }
    return items;
}

} // namespace

Items all() {
    if (!cache())
        cache() = build();
    return *cache();
}

QString get(const QString& key, const QString& fallback) {
    const QString value = lookup(all(), key);
    if (!value.isEmpty())
        return value;
    // A key listed in the defaults returns its default even when that is empty; `fallback` serves
    // unlisted keys.
    for (const auto& [k, v] : config::SETTINGS_DEFAULTS)
        if (k == key)
            return v;
    return fallback;
}

QString org_name() {
    const QString v = get(u"org_name"_s);
    return v.isEmpty() ? config::ORG_NAME : v;
}
QString org_subtitle() {
    return get(u"org_subtitle"_s);
}
QString org_phone() {
    return get(u"org_phone"_s);
}
QString org_address() {
    return get(u"org_address"_s);
}

QString report_sign() {
    const QString v = get(u"report_sign"_s);
    return v.isEmpty() ? org_name() : v;
}

QString contact_line() {
    QStringList parts;
    for (const QString& v : {org_phone(), org_address()})
        if (!v.isEmpty())
            parts.append(v);
    return parts.join(QChar(0x3000));
}

QStringList save(const Items& items) {
    QStringList changed;
    try {
        for (const auto& [key, value] : items) {
            // Compared with the table and not the cache, which hides missing rows and empty values
            // behind defaults.
            const auto row = db::query_one(u"SELECT value FROM settings WHERE key = ?"_s, {key});
            if (!row) {
                db::execute(u"INSERT INTO settings (key, value, updated_at) VALUES (?, ?, ?)"_s,
                            {key, value, db::now()});
                // A key without a row counts as changed, even when the value written is empty or
                // equals the default.
                changed.append(key);
            } else if (row->text(u"value"_s) != value) {
                db::execute(u"UPDATE settings SET value = ?, updated_at = ? WHERE key = ?"_s,
                            {value, db::now(), key});
                changed.append(key);
            }
        }
    } catch (...) {
        // Some pairs may have been written before the failure, so the cache is dropped before the
        // exception goes on.
        reload();
        throw;
    }
    reload();
    return changed;
}

QStringList save_org(const Items& items) {
    try {
        dao::Action action(config::Permission::SETTINGS_MANAGE);
        const QStringList changed = save(items);
        if (!changed.isEmpty())
            action.commit({.action = u"修改机构信息"_s,
                           .module = u"系统设置"_s,
                           .target = items.isEmpty() ? QString() : items.first().second,
                           .detail = u"变更 %1 项"_s.arg(changed.size())});
        return changed;
    } catch (...) {
        reload(); // nothing read inside the rolled-back transaction stays cached
        throw;
    }
}

void reload() {
    cache().reset();
}

} // namespace settings
