/*
 * Reads and changes the rows of dict_items, serves their texts from a process-wide cache, and
 * compares them with the business columns they feed. The data functions come first: each looks up
 * the category in config, runs its SQL and, after a change, drops the cached lists of that
 * category so that the next read goes back to the table. The actions at the end wrap them: an
 * Action asks for the right, the data function writes, and action.commit adds the audit record.
 * Several writes that belong together run in a WriteScope, which joins the Action's transaction
 * when there is one. If an action throws, the cache is dropped again before the exception goes on.
 */
#include "dao/dictionary.h"

#include "config.h"
#include "dao/refusal.h"
#include "dao/rights.h"

#include <QHash>
#include <QSet>
#include <SQLiteCpp/Database.h>
#include <algorithm>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace dao {

using namespace Qt::Literals::StringLiterals;

namespace {

// Both lists of a category are cached separately; an absent list is read on demand.
struct CachedLists {
    // nullopt means not read yet, which is different from an empty list: an unknown category
    // caches an empty list and is not queried again.
    std::optional<QStringList> active;
    std::optional<QStringList> all;
};

// Built on the first call, so it does not depend on the order in which static objects are set up.
// Nothing here locks the hash, so calls that touch it have to come from one thread at a time.
QHash<QString, CachedLists>& option_cache() {
    static QHash<QString, CachedLists> cache;
    return cache;
}

// Identifiers only ever come from the factory category table; quoting still keeps a
// reserved word or odd name from changing the statement.
QString quoted(const QString& name) {
    // A quote inside a name is doubled before the name is wrapped, as SQL requires: a"b becomes
    // "a""b".
    QString escaped = name;
    escaped.replace(u'"', u"\"\""_s);
    return u"\"%1\""_s.arg(escaped);
}

// Accepts null, so the result of find_category can be passed straight in. Both table and column
// must be set; with one of them missing the category counts as not linked.
bool has_usage(const config::DictMeta* meta) {
    return meta && !meta->usage.table.isEmpty() && !meta->usage.column.isEmpty();
}

// Joins a transaction the caller already holds (the demo generator writes the dictionary
// inside its own) instead of failing on a nested BEGIN. A caller that then rolls back must
// empty the option cache itself.
class WriteScope {
public:
    WriteScope() {
        // SQLite reports autocommit as non-zero only outside a transaction. In that case the scope
        // opens its own; otherwise m_own stays empty.
        if (sqlite3_get_autocommit(db::get_conn().getHandle()) != 0)
            m_own.emplace();
    }
    // Does nothing in a joined transaction: the writes then become final only when the outer
    // holder commits.
    void commit() {
        if (m_own)
            m_own->commit();
    }

private:
    std::optional<db::Transaction> m_own;
};

std::optional<db::Row> read_option(qint64 id) {
    return db::query_one(u"SELECT * FROM dict_items WHERE id = ?"_s, {id});
}

// Inactive rows count too, and COALESCE turns the NULL of an empty category into 0, so its first
// row gets position 1.
qint64 max_sort_order(const QString& category) {
    return db::scalar(u"SELECT COALESCE(MAX(sort_order), 0) FROM dict_items WHERE category = ?"_s,
                      {category})
        .toLongLong();
}

Refusal empty_value() {
    return Refusal(u"选项内容不能为空"_s);
}
Refusal duplicate_value(const QString& value) {
    return Refusal(u"选项「%1」已存在"_s.arg(value));
}

// Checks and inserts one value at the end of its category; the cache is left to the caller.
qint64 insert_option(const QString& category, const QString& raw, const QString& remark) {
    // The trimmed text is what gets stored, so the duplicate check and later exact comparisons
    // work on the same form.
    const QString value = raw.trimmed();
    if (value.isEmpty())
        throw empty_value();
    // The check also finds inactive rows: adding a deactivated value again is refused, not turned
    // into a reactivation.
    if (option_exists(category, value))
        throw duplicate_value(value);
    const QString stamp = db::now();
    // The position is one past the highest, not the row count, so gaps left by deletions cannot
    // cause a clash: with 1, 2 and 5 present the new row gets 6.
    return db::execute(u"INSERT INTO dict_items (category, value, sort_order, is_active, remark, "
                       u"created_at, updated_at) VALUES (?, ?, ?, 1, ?, ?, ?)"_s,
                       {category, value, max_sort_order(category) + 1, remark, stamp, stamp})
        .value_or(0);
}

// Renumbers the category 1..n in (sort_order, id) order so that positions are unique and
// without gaps; rows whose position is already right are not written.
void normalise_order(const QString& category) {
    // The id breaks ties, which makes the result repeatable: positions 1, 1, 4 become 1, 2, 3, and
    // only the last two rows are written.
    const db::Rows rows = db::query(
        u"SELECT id, sort_order FROM dict_items WHERE category = ? ORDER BY sort_order, id"_s,
        {category});
    qint64 position = 0;
    for (const db::Row& row : rows) {
        ++position;
        // SQLite sorts NULL before numbers, so rows without a position come first and are given a
        // real one here.
        if (row.integer(u"sort_order"_s) != position || row.is_null(u"sort_order"_s))
            db::execute(u"UPDATE dict_items SET sort_order = ? WHERE id = ?"_s,
                        {position, row.integer(u"id"_s)});
    }
}

// Rows per text of the single column that `sql` selects, in one pass. Counting here rather
// than with GROUP BY spares SQLite sorting every row of a 200,000-row table; texts are
// compared as their stored bytes, which is exactly how "=" compares them.
std::vector<ValueCount> tally(const QString& sql, const QString& arg) {
    // The raw statement: a column object per row would cost more than the count itself.
    sqlite3* handle = db::get_conn().getHandle();
    sqlite3_stmt* raw = nullptr;
    const QByteArray text_sql = sql.toUtf8();
    // On failure SQLite leaves the statement pointer null, so there is nothing to release yet when
    // this throws.
    if (sqlite3_prepare_v2(handle, text_sql.constData(), int(text_sql.size()), &raw, nullptr) !=
        SQLITE_OK)
        throw db::Error(QString::fromUtf8(sqlite3_errmsg(handle)));
    // From here on the statement is finalized on every way out, including the throw after the
    // loop.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    const QByteArray text_arg = arg.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend on the
    // lifetime of text_arg.
    sqlite3_bind_text(raw, 1, text_arg.constData(), int(text_arg.size()), SQLITE_TRANSIENT);

    std::unordered_map<std::string, qint64> counts;
    std::string key;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        if (sqlite3_column_type(raw, 0) == SQLITE_NULL)
            continue;
        // The text has to be fetched before its length: sqlite3_column_text may convert the value
        // to UTF-8, and sqlite3_column_bytes then gives the size of that form.
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
        key.assign(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(raw, 0)));
        ++counts[key];
    }
    // The loop ends on any code other than SQLITE_ROW. Only SQLITE_DONE means that all rows were
    // seen; anything else throws, so a partial count is never returned.
    if (rc != SQLITE_DONE)
        throw db::Error(QString::fromUtf8(sqlite3_errmsg(handle)));
    // Copied into a vector because a hash map has no order and its keys cannot be moved around by
    // a sort.
    std::vector<std::pair<std::string, qint64>> sorted(counts.begin(), counts.end());
    // Most used first, ties in the database's own (byte) order of the texts.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        // For example b used 5 times, a 5 times and c 9 times come out as c, a, b.
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::vector<ValueCount> out;
    out.reserve(sorted.size());
    for (const auto& [text, n] : sorted)
        out.push_back({QString::fromStdString(text), n});
    return out;
}

// The usage of every value of the category in one pass over its linked column: a clinic of
// 100,000 patients would otherwise scan the table once per value.
QHash<QString, qint64> usage_counts(const QString& category) {
    // Holds only values that occur in the data, and is empty for a category without a link.
    // Callers must read a missing value as 0.
    QHash<QString, qint64> counts;
    const config::DictMeta* meta = config::find_category(category);
    if (!has_usage(meta))
        return counts;
    const QString column = quoted(meta->usage.column);
    // Both names go into one arg call, which replaces the markers in a single pass, so a percent
    // sign in the first name cannot be taken for a marker by the second.
    const QString sql = u"SELECT %1 FROM %2 WHERE %1 IS NOT NULL AND %1 <> ?"_s.arg(
        column, quoted(meta->usage.table));
    for (const ValueCount& used : tally(sql, QString()))
        counts.insert(used.value, used.count);
    return counts;
}

// Gives exactly what the table holds. The fallback to factory values belongs to get_option_values,
// so an empty result here means that no row matched.
QStringList read_values(const QString& category, bool include_inactive) {
    const QString sql = include_inactive
                            ? u"SELECT value FROM dict_items WHERE category = ? "
                              u"ORDER BY sort_order, id"_s
                            : u"SELECT value FROM dict_items WHERE category = ? AND is_active = 1 "
                              u"ORDER BY sort_order, id"_s;
    QStringList values;
    for (const db::Row& row : db::query(sql, {category}))
        values.append(row.text(u"value"_s));
    return values;
}

} // namespace

// Call this after each change to dict_items that bypasses the functions below, otherwise forms go
// on showing the old lists.
void invalidate_dict_cache(const QString& category) {
    if (category.isEmpty())
        option_cache().clear();
    else
        option_cache().remove(category);
}

db::Rows list_options(const QString& category, bool include_inactive) {
    const QString sql = include_inactive
                            ? u"SELECT * FROM dict_items WHERE category = ? "
                              u"ORDER BY sort_order, id"_s
                            : u"SELECT * FROM dict_items WHERE category = ? AND is_active = 1 "
                              u"ORDER BY sort_order, id"_s;
    db::Rows rows = db::query(sql, {category});
    // One tally serves all rows, so the cost does not grow with the number of options. A value
    // without an entry gets usage 0.
    const QHash<QString, qint64> used = usage_counts(category);
    for (db::Row& row : rows)
        row.append(u"usage"_s, used.value(row.text(u"value"_s), 0));
    return rows;
}

QStringList get_option_values(const QString& category, bool include_inactive) {
    // The reference points into the hash, so nothing may add or remove cache entries until the
    // slot has been filled and copied out. read_values only queries the database, which keeps this
    // true.
    CachedLists& entry = option_cache()[category];
    std::optional<QStringList>& slot = include_inactive ? entry.all : entry.active;
    if (!slot) {
        QStringList values = read_values(category, include_inactive);
        // If every row of a category is deactivated, the active list falls back to the factory
        // values while the full list still shows the rows. The fallback is cached as well, so even
        // the first row added to a category must drop the cache.
        if (values.isEmpty()) {
            if (const config::DictMeta* meta = config::find_category(category))
                values = meta->defaults;
        }
        slot = values;
    }
    // Returned by value: implicit sharing makes a caller's edit detach from the cached list.
    return *slot;
}

// Active and inactive rows both count. Pass exclude_id when editing, or a row that keeps its value
// would be found as its own duplicate.
std::optional<qint64> option_exists(const QString& category, const QString& value,
                                    std::optional<qint64> exclude_id) {
    const QString stripped = value.trimmed();
    const std::optional<db::Row> row =
        exclude_id ? db::query_one(u"SELECT id FROM dict_items WHERE category = ? AND value = ? "
                                   u"AND id <> ? LIMIT 1"_s,
                                   {category, stripped, *exclude_id})
                   : db::query_one(u"SELECT id FROM dict_items WHERE category = ? AND value = ? "
                                   u"LIMIT 1"_s,
                                   {category, stripped});
    if (!row)
        return std::nullopt;
    return row->integer(u"id"_s);
}

// The value is compared untrimmed, so pass it as stored. This asks about one value; for a whole
// category usage_counts needs a single pass.
qint64 option_usage(const QString& category, const QString& value) {
    const config::DictMeta* meta = config::find_category(category);
    if (!has_usage(meta))
        return 0;
    const QString sql = u"SELECT COUNT(*) FROM %1 WHERE %2 = ?"_s.arg(quoted(meta->usage.table),
                                                                      quoted(meta->usage.column));
    return db::scalar(sql, {value}).toLongLong();
}

qint64 add_option(const QString& category, const QString& value, const QString& remark) {
    const qint64 id = insert_option(category, value, remark);
    // Reached only after a successful insert; a refusal leaves both the table and the cached lists
    // as they were.
    invalidate_dict_cache(category);
    return id;
}

// Merges the change with the stored row and then writes value, remark and state together. The
// empty and duplicate checks also run when only the remark or the state changes, using the stored
// text.
bool update_option(qint64 id, const OptionChange& change) {
    const std::optional<db::Row> row = read_option(id);
    if (!row)
        return false;
    const QString category = row->text(u"category"_s);
    const QString new_value = change.value ? change.value->trimmed() : row->text(u"value"_s);
    if (new_value.isEmpty())
        throw empty_value();
    if (option_exists(category, new_value, id))
        throw duplicate_value(new_value);
    // Without a new remark the stored variant is written back as it was read, not turned into
    // text.
    const QVariant new_remark = change.remark ? QVariant(*change.remark) : row->value(u"remark"_s);
    const QVariant new_state =
        change.is_active ? QVariant(qint64(*change.is_active ? 1 : 0)) : row->value(u"is_active"_s);
    db::execute(u"UPDATE dict_items SET value = ?, remark = ?, is_active = ?, updated_at = ? "
                u"WHERE id = ?"_s,
                {new_value, new_remark, new_state, db::now(), id});
    invalidate_dict_cache(category);
    return true;
}

// The two protections are checked in turn: a factory value is refused even when unused, and any
// other value is refused once a business row holds it. force skips both. The gap left in
// sort_order stays until the next move renumbers the category.
bool delete_option(qint64 id, bool force) {
    const std::optional<db::Row> row = read_option(id);
    if (!row)
        return false;
    const QString category = row->text(u"category"_s);
    const QString value = row->text(u"value"_s);
    if (!force) {
        const config::DictMeta* meta = config::find_category(category);
        if (meta && meta->defaults.contains(value))
            throw Refusal(u"「%1」是系统出厂选项，删除会影响历史档案检索与统计口径。\n"
                          u"如不再使用，请改为「停用」。"_s.arg(value));
        const qint64 used = option_usage(category, value);
        if (used > 0)
            throw Refusal(u"该选项已被 %1 条业务数据使用（如患者档案或治疗记录），删除后历史数据"
                          u"仍保留原文但无法再被检索。\n建议改为「停用」，停用后不再出现在新建 / "
                          u"编辑表单中。"_s.arg(used));
    }
    db::execute(u"DELETE FROM dict_items WHERE id = ?"_s, {id});
    invalidate_dict_cache(category);
    return true;
}

// With ids 5, 8, 3 in order, moving 8 up gives index 1 and other 0. After renumbering, 8 is set to
// position 1 and 5 to position 2, so the order becomes 8, 5, 3.
bool move_option(qint64 id, int delta) {
    const std::optional<db::Row> row = read_option(id);
    if (!row)
        return false;
    const QString category = row->text(u"category"_s);

    // After renumbering, a row's position is its rank in (sort_order, id) order, so the
    // neighbour is simply the row before or after it in that order.
    QList<qint64> ids;
    for (const db::Row& r : db::query(
             u"SELECT id FROM dict_items WHERE category = ? ORDER BY sort_order, id"_s, {category}))
        ids.append(r.integer(u"id"_s));
    const qsizetype index = ids.indexOf(id);
    // Only the sign of delta matters: -3 moves up one place, and 0 counts as down.
    const qsizetype other = delta < 0 ? index - 1 : index + 1;
    if (index < 0 || other < 0 || other >= ids.size())
        return false;

    // The renumbering and both halves of the swap belong in one transaction, since stopping
    // between the two updates would leave two rows on the same position.
    WriteScope scope;
    // Must come before the swap: the positions written below are ranks plus one and fit only when
    // the other rows already stand at 1..n.
    normalise_order(category);
    db::execute(u"UPDATE dict_items SET sort_order = ? WHERE id = ?"_s, {qint64(other + 1), id});
    db::execute(u"UPDATE dict_items SET sort_order = ? WHERE id = ?"_s,
                {qint64(index + 1), ids.at(other)});
    scope.commit();
    invalidate_dict_cache(category);
    return true;
}

int restore_defaults(const QString& category) {
    const config::DictMeta* meta = config::find_category(category);
    if (!meta)
        return 0;
    WriteScope scope;
    QSet<QString> existing;
    for (const db::Row& row :
         db::query(u"SELECT value FROM dict_items WHERE category = ?"_s, {category}))
        existing.insert(row.text(u"value"_s));
    // Read once and counted up in memory: with a highest position of 7, two missing values get 8
    // and 9, in factory order.
    qint64 position = max_sort_order(category);
    const QString stamp = db::now();
    int added = 0;
    for (const QString& value : meta->defaults) {
        if (existing.contains(value))
            continue;
        db::execute(u"INSERT INTO dict_items (category, value, sort_order, is_active, remark, "
                    u"created_at, updated_at) VALUES (?, ?, ?, 1, ?, ?, ?)"_s,
                    {category, value, ++position, u"恢复出厂默认"_s, stamp, stamp});
        // Keeps a text that occurs twice in the factory list from being inserted twice.
        existing.insert(value);
        ++added;
    }
    scope.commit();
    if (added > 0)
        invalidate_dict_cache(category);
    return added;
}

// Driven by the config table, not by the rows: a category without rows still gets an entry with
// total and active 0, and rows of a category unknown to config do not appear.
QList<DictOverviewEntry> dict_overview() {
    QHash<QString, std::pair<qint64, qint64>> counts;
    for (const db::Row& row : db::query(u"SELECT category, COUNT(*) AS total, "
                                        u"SUM(CASE WHEN is_active = 1 THEN 1 ELSE 0 END) AS active "
                                        u"FROM dict_items GROUP BY category"_s))
        counts.insert(row.text(u"category"_s), {row.integer(u"total"_s), row.integer(u"active"_s)});

    QList<DictOverviewEntry> entries;
    for (const config::DictMeta& meta : config::DICT_CATEGORIES) {
        const auto [total, active] = counts.value(meta.key, {0, 0});
        entries.append({meta.key, meta.name, meta.group, meta.hint, meta.defaults,
                        config::dict_location(meta), total, active});
    }
    return entries;
}

// Sorts each text found in the business column into one of three cases: not in the dictionary at
// all, there but inactive, or there and active, which is no problem. With 抖音 inactive and 美团
// absent, data holding 美团 3 times and 抖音 twice gives 美团 (3) as orphan and 抖音 (2) as inactive.
QList<DictProblem> dict_consistency() {
    QList<DictProblem> problems;
    for (const config::DictMeta& meta : config::DICT_CATEGORIES) {
        if (!has_usage(&meta))
            continue;
        QSet<QString> known, active;
        for (const db::Row& row : db::query(
                 u"SELECT value, is_active FROM dict_items WHERE category = ?"_s, {meta.key})) {
            known.insert(row.text(u"value"_s));
            if (row.integer(u"is_active"_s) == 1)
                active.insert(row.text(u"value"_s));
        }
        const QString column = quoted(meta.usage.column);
        const QString sql = u"SELECT %1 FROM %2 WHERE %1 IS NOT NULL AND %1 <> ?"_s.arg(
            column, quoted(meta.usage.table));
        DictProblem problem{
            meta.key, meta.name, config::dict_location(meta), meta.usage.table, meta.usage.column,
            {},       {}};
        // tally returns the most used first and appending keeps that order in both lists.
        for (const ValueCount& used : tally(sql, QString())) {
            if (!known.contains(used.value))
                problem.orphans.append(used);
            else if (!active.contains(used.value))
                problem.inactive_used.append(used);
        }
        if (!problem.orphans.isEmpty() || !problem.inactive_used.isEmpty())
            problems.append(problem);
    }
    return problems;
}

int register_option_values(const QString& category, const QStringList& values,
                           const QString& remark) {
    if (!config::find_category(category))
        return 0;
    WriteScope scope;
    int added = 0;
    for (const QString& raw : values) {
        const QString value = raw.trimmed();
        // Skips where add_option would refuse, so one blank or known value does not stop the rest.
        // The lookup sees rows inserted earlier in this loop, so "A" and " A " add one row, and
        // the result can be lower than the number of values passed.
        if (value.isEmpty() || option_exists(category, value))
            continue;
        // insert_option leaves the cache alone, so it is dropped once after the loop instead of
        // once per value.
        insert_option(category, value, remark);
        ++added;
    }
    scope.commit();
    if (added > 0)
        invalidate_dict_cache(category);
    return added;
}

// The first active option in list order decides, so moving or deactivating follow-up statuses
// changes what new follow-ups get.
QString default_followup_status() {
    const QStringList statuses = get_option_values(u"followup_status"_s);
    return statuses.isEmpty() ? u"待随访"_s : statuses.first();
}

QStringList staff_names(const QStringList& roles) {
    QString sql = u"SELECT real_name FROM users WHERE is_active = 1"_s;
    db::Args args;
    if (!roles.isEmpty()) {
        // The markers are filled by position, so the role filter must be bound before the two
        // roles of the ORDER BY: for doctor and nurse the arguments are doctor, nurse, doctor,
        // nurse.
        for (const QString& role : roles)
            args.append(role);
        sql += u" AND role IN (%1)"_s.arg(db::placeholders(roles.size()));
    }
    sql += u" ORDER BY CASE role WHEN ? THEN 0 WHEN ? THEN 1 ELSE 2 END, id"_s;
    args.append(u"doctor"_s);
    args.append(u"nurse"_s);

    QStringList names;
    for (const db::Row& row : db::query(sql, args)) {
        const QString name = row.text(u"real_name"_s).trimmed();
        // Accounts sharing a name appear once, at the place of the first one in the sort order.
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    return names;
}

// ---- actions ----

namespace {

const QString DICT_MODULE = u"字典管理"_s;

// Falls back to the key, so rows of a category that config does not know can still be recorded
// with a target.
QString category_name(const QString& category) {
    const config::DictMeta* meta = config::find_category(category);
    return meta ? meta->name : category;
}

// Runs `change` as an action; the cache of `category` is emptied again when it fails, so no
// value read inside the rolled-back transaction stays cached.
template <class F> auto dict_action(const QString& category, F&& change) {
    try {
        return change();
    } catch (...) {
        // An Action declared outside the lambda still exists at this point and ends only as the
        // rethrown exception unwinds, so no option may be read between here and there.
        invalidate_dict_cache(category);
        throw;
    }
}

} // namespace

qint64 add_dict_value(const QString& category, const QString& value, const QString& remark) {
    return dict_action(category, [&] {
        // Comes first so that the right is checked before anything is written. If add_option
        // refuses, commit is not reached and no record is made.
        Action action(config::Permission::DICT_MANAGE);
        const qint64 id = add_option(category, value, remark);
        action.commit({.action = u"新增字典项"_s,
                       .module = DICT_MODULE,
                       .target = category_name(category),
                       .detail = value.trimmed()});
        return id;
    });
}

bool edit_dict_value(qint64 id, const OptionChange& change) {
    Action action(config::Permission::DICT_MANAGE);
    const std::optional<db::Row> row = read_option(id);
    if (!row)
        return false;
    const QString category = row->text(u"category"_s);
    return dict_action(category, [&] {
        update_option(id, change);
        // The row was read before the update, so it still holds the old text. An edit of the
        // remark or state alone is recorded with the same text on both sides of the arrow.
        const QString old_value = row->text(u"value"_s);
        action.commit({.action = u"修改字典项"_s,
                       .module = DICT_MODULE,
                       .target = category_name(category),
                       .detail = u"%1 → %2"_s.arg(old_value, change.value ? change.value->trimmed()
                                                                          : old_value)});
        return true;
    });
}

bool set_dict_value_active(qint64 id, bool active) {
    Action action(config::Permission::DICT_MANAGE);
    const std::optional<db::Row> row = read_option(id);
    if (!row)
        return false;
    const QString category = row->text(u"category"_s);
    return dict_action(category, [&] {
        // Value and remark are left as nullopt, so update_option writes back what the row already
        // holds.
        update_option(id, {.is_active = active});
        action.commit(
            {.action = u"启停字典项"_s,
             .module = DICT_MODULE,
             .target = category_name(category),
             .detail = u"%1 设为%2"_s.arg(row->text(u"value"_s), active ? u"启用"_s : u"停用"_s)});
        return true;
    });
}

bool reorder_dict_value(qint64 id, int delta) {
    // Only the right is checked here, with no Action, because nothing is recorded; the WriteScope
    // in move_option supplies the transaction.
    require(config::Permission::DICT_MANAGE);
    return move_option(id, delta);
}

bool remove_dict_value(qint64 id) {
    Action action(config::Permission::DICT_MANAGE);
    const std::optional<db::Row> row = read_option(id);
    if (!row)
        return false;
    const QString category = row->text(u"category"_s);
    return dict_action(category, [&] {
        // force is set, so neither the factory nor the usage protection applies; a caller has to
        // ask for confirmation beforehand.
        if (!delete_option(id, true))
            return false;
        action.commit({.action = u"删除字典项"_s,
                       .module = DICT_MODULE,
                       .target = category_name(category),
                       .detail = row->text(u"value"_s)});
        return true;
    });
}

int restore_dict_defaults(const QString& category) {
    return dict_action(category, [&] {
        Action action(config::Permission::DICT_MANAGE);
        // The WriteScope inside joins the Action's transaction, so the added rows become final
        // only with action.commit. When nothing was missing there is nothing to commit or record.
        const int added = restore_defaults(category);
        if (added > 0)
            action.commit({.action = u"恢复字典默认项"_s,
                           .module = DICT_MODULE,
                           .target = category_name(category),
                           .detail = u"补回 %1 项"_s.arg(added)});
        return added;
    });
}

Registered register_missing_values(const QList<DictProblem>& problems) {
    Registered done;
    try {
        // One Action spans all categories, so a failure in a later one also undoes the values
        // added for earlier ones.
        Action action(config::Permission::DICT_MANAGE);
        for (const DictProblem& problem : problems) {
            if (problem.orphans.isEmpty())
                continue;
            QStringList values;
            for (const ValueCount& v : problem.orphans)
                values << v.value;
            // Each value is checked against the table again, so a problem list that has aged is no
            // obstacle: values added since then are skipped and not counted.
            const int added = register_option_values(problem.key, values);
            if (added > 0) {
                done.total += added;
                done.noted << u"%1 %2 项"_s.arg(problem.name, QString::number(added));
            }
        }
        // Two categories with 2 and 1 additions give a total of 3 and a single record whose detail
        // lists both, joined by 、.
        if (done.total > 0)
            action.commit({.action = u"补录字典项"_s,
                           .module = DICT_MODULE,
                           .target = u"数据一致性检查"_s,
                           .detail = u"补录 %1 项（%2）"_s.arg(QString::number(done.total),
                                                               done.noted.join(u"、"_s))});
    } catch (...) {
        // Several categories may have been read or changed by now, so the whole cache goes, not
        // just one category as in dict_action.
        invalidate_dict_cache();
        throw;
    }
    return done;
}

} // namespace dao
