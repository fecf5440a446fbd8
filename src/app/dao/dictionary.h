// The data dictionary: the values of every drop-down list (table dict_items), the
// process-wide option cache that forms read, the protections around changing values that
// business records already hold as text, factory restore, the per-category overview and the
// consistency check between business data and the dictionary, and the staff-name lists of
// the person drop-downs.
//
// Categories, their factory values and the business column each one feeds come only from
// config::DICT_CATEGORIES; table and column names are never taken from callers. Refusals
// throw dao::Refusal with the text the page shows. The data functions check no right and write
// no audit record (the demo generator and the tests use them); the actions at the end, which
// the dictionary page calls, need dict.manage and write their record in module "字典管理" (target
// the category's name) in the same transaction.
#pragma once

#include "db.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace dao {

// Empties the two cached lists (active only / with inactive) of a category, or the whole
// cache when no category is given (a database restore does the latter).
void invalidate_dict_cache(const QString& category = {});

// All columns of the category's dict_items rows, active only unless asked, ordered by
// sort_order then id; each row carries an extra column "usage" (qint64, see option_usage),
// counted in one grouped query over the linked column.
db::Rows list_options(const QString& category, bool include_inactive = false);

// The option texts of a category for a drop-down, from the cache. When the category has no
// row (or, without include_inactive, no active row) its factory values are given instead, so
// a known category never yields an empty list; an unknown category yields an empty list.
QStringList get_option_values(const QString& category, bool include_inactive = false);

// The id of the category's row whose value equals `value` stripped of surrounding blanks
// (exact text otherwise), skipping `exclude_id`; nullopt when there is none.
std::optional<qint64> option_exists(const QString& category, const QString& value,
                                    std::optional<qint64> exclude_id = std::nullopt);

// Number of rows of the category's linked business table whose linked column equals
// `value` exactly; 0 for an unknown category or one without a usage link.
qint64 option_usage(const QString& category, const QString& value);

// Adds a value at the end of the category, active. Refuses an empty value
// ("选项内容不能为空") and a value the category already has, active or not
// ("选项「…」已存在"). Returns the new id.
qint64 add_option(const QString& category, const QString& value, const QString& remark = {});

// What an edit of a row changes; a field not given (nullopt) stays as it is.
struct OptionChange {
    std::optional<QString> value{};
    std::optional<QString> remark{};
    std::optional<bool> is_active{};
};

// Changes the value, remark and/or active state of a row. Same refusals as add_option for the
// new value. Business records keep the old text. Returns false when no row has the id.
bool update_option(qint64 id, const OptionChange& change);

// Deletes a row. Without force, a factory value and a value in use are refused (the page
// asks its own confirmations and then deletes with force). False when no row has the id.
bool delete_option(qint64 id, bool force = false);

// Swaps a row with its neighbour (delta < 0: up, else down), inactive rows included, after
// renumbering the category 1..n. False when no row has the id or it is already at that end.
bool move_option(qint64 id, int delta);

// Appends the factory values the category lacks (exact text, active or not) with the remark
// "恢复出厂默认"; existing rows stay exactly as they are. Returns how many were added.
int restore_defaults(const QString& category);

struct DictOverviewEntry {
    QString key;
    QString name;
    QString group;
    QString hint;
    QStringList defaults;
    QString location; // "患者档案 · 来源渠道"; empty without usage link
    qint64 total = 0;
    qint64 active = 0;
};
// One entry per factory category, in the factory order.
QList<DictOverviewEntry> dict_overview();

struct ValueCount {
    QString value;
    qint64 count = 0;
};
struct DictProblem {
    QString key;
    QString name;
    QString location;
    QString table;
    QString column;
    QList<ValueCount> orphans;       // used in data, not in the dictionary at all
    QList<ValueCount> inactive_used; // used in data, only deactivated in the dictionary
};
// Categories whose business column holds values that are missing from the dictionary or
// deactivated there, in the factory order; each list most used first. Exact text compares,
// so " 美团" is an orphan even when "美团" exists.
QList<DictProblem> dict_consistency();

// Adds each value (stripped) that is not empty and not yet in the category, in the given
// order, at the end of the category. Returns how many were added; 0 for an unknown category.
int register_option_values(const QString& category, const QStringList& values,
                           const QString& remark = QStringLiteral("由数据一致性检查自动补录"));

// The status new follow-ups get: the first follow-up status option ("待随访" as last resort).
QString default_followup_status();

// Display names of the active accounts (optionally only these roles) for person drop-downs:
// doctors first, then nurses, then the rest, each by account id; stripped, blanks and repeats
// dropped. Not cached, so account changes show in the next form.
QStringList staff_names(const QStringList& roles = {});

// ---- actions of the signed-in account ----

// add_option, recorded "新增字典项" (detail the value).
qint64 add_dict_value(const QString& category, const QString& value, const QString& remark = {});
// update_option, recorded "修改字典项" ("old → new") when the row was there.
bool edit_dict_value(qint64 id, const OptionChange& change);
// update_option of the state alone, recorded "启停字典项" ("value 设为启用|停用").
bool set_dict_value_active(qint64 id, bool active);
// move_option (no record).
bool reorder_dict_value(qint64 id, int delta);
// delete_option (forced: the page asked about its use), recorded "删除字典项".
bool remove_dict_value(qint64 id);
// restore_defaults, recorded "恢复字典默认项" ("补回 n 项") when any came back.
int restore_dict_defaults(const QString& category);
// What register_missing_values added: the total and "name n 项" per category.
struct Registered {
    int total = 0;
    QStringList noted{};
};
// register_option_values of every problem's orphans, recorded once "补录字典项" (target
// "数据一致性检查") when any was added.
Registered register_missing_values(const QList<DictProblem>& problems);

} // namespace dao
