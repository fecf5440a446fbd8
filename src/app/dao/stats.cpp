#include "dao/stats.h"

#include "dao/dictionary.h"
#include "dao/followups.h"
#include "dao/media.h"
#include "format.h"

#include <QDate>
#include <QHash>
#include <SQLiteCpp/Database.h>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dao {

namespace {

const QString DATE_FORMAT = u"yyyy-MM-dd"_s;

QDate anchor_date(const QString& anchor) {
    if (!anchor.isEmpty()) {
        if (const auto d = parse_date(anchor))
            return *d;
    }
    return QDate::fromString(db::today(), DATE_FORMAT);
}

// The inclusive timestamp window of a period: created_at and completed_at hold timestamps,
// so the last day counts up to its final second.
db::Args stamp_window(const QString& first, const QString& last) {
    return {first + u" 00:00:00"_s, last + u" 23:59:59"_s};
}

qint64 count(const QString& sql, const db::Args& args = {}) {
    return db::scalar(sql, args).toLongLong();
}

// A period condition on a date or timestamp column. Over a long period most rows qualify,
// and reading them through the column's index (one table lookup per row, in date order)
// costs several times a plain scan, so "+" keeps SQLite from choosing the index then.
// Either way the same rows qualify.
QString in_period(const QString& column, const QString& first, const QString& last,
                  const QString& params = u"? AND ?"_s) {
    const auto a = parse_date(first.left(10));
    const auto b = parse_date(last.left(10));
    const bool narrow = a && b && a->daysTo(*b) <= 62;
    return (narrow ? QString() : u"+"_s) + column + u" BETWEEN "_s + params;
}

// The characters a typed value may carry around it that do not make it a different value.
const QString TRIM_SET = u" \t\r\n\u3000"_s;

QString trimmed(const QString& text) {
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && TRIM_SET.contains(text.at(from)))
        ++from;
    while (to > from && TRIM_SET.contains(text.at(to - 1)))
        --to;
    return text.mid(from, to - from);
}

// Groups are counted by their stored text in SQL, which walks the column without sorting
// expressions, and folded here into their shown label: the few stored spellings of a blank
// (null, empty, blanks) become one label, and labels that only differ by surrounding blanks
// one group when `trim` is set.
struct Group {
    QString label;
    qint64 count = 0;
    double amount = 0.0;
};

QList<Group> fold(const db::Rows& rows, const QString& blank_label, bool trim) {
    QList<Group> groups;
    QHash<QString, qsizetype> index;
    for (const db::Row& row : rows) {
        QString label = row.text(u"label"_s);
        if (trim)
            label = trimmed(label);
        if (label.isEmpty())
            label = blank_label;
        auto it = index.find(label);
        if (it == index.end()) {
            it = index.insert(label, groups.size());
            groups.append({label, 0, 0.0});
        }
        Group& g = groups[*it];
        g.count += row.integer(u"c"_s);
        g.amount += row.real(u"amount"_s);
    }
    // Most first, ties by label in code-point order.
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        if (a.count != b.count)
            return a.count > b.count;
        return QStringView(a.label).compare(QStringView(b.label)) < 0;
    });
    return groups;
}

Distribution distribution_of(const QList<Group>& groups, int limit = 0) {
    Distribution pairs;
    for (const Group& g : groups) {
        if (limit > 0 && pairs.size() >= limit)
            break;
        pairs.append({g.label, g.count});
    }
    return pairs;
}

// Counts of one indexed column read the index alone, so a range of any length is cheap.
qint64 new_patients(const QString& first, const QString& last) {
    return count(u"SELECT COUNT(*) FROM patients WHERE created_at BETWEEN ? AND ?"_s,
                 stamp_window(first, last));
}

} // namespace

const QList<Dimension>& DIMENSIONS() {
    static const QList<Dimension> dims = {
        {u"diagnosis"_s, u"visits"_s, u"diagnosis"_s, u"visit_date"_s},
        {u"treatment_category"_s, u"treatments"_s, u"category"_s, u"treat_date"_s},
        {u"treatment_project"_s, u"treatments"_s, u"project_name"_s, u"treat_date"_s},
        {u"body_part"_s, u"treatments"_s, u"body_part"_s, u"treat_date"_s},
        {u"injection_site"_s, u"treatments"_s, u"injection_site"_s, u"treat_date"_s},
        {u"device_model"_s, u"treatments"_s, u"device_model"_s, u"treat_date"_s},
        {u"product_brand"_s, u"treatments"_s, u"product_brand"_s, u"treat_date"_s},
        {u"intraop_reaction"_s, u"treatments"_s, u"intraop_reaction"_s, u"treat_date"_s},
        {u"postop_status"_s, u"treatments"_s, u"postop_status"_s, u"treat_date"_s},
    };
    return dims;
}

Period date_range(const QString& mode, const QString& anchor) {
    const QDate d = anchor_date(anchor);
    QDate first;
    QDate last;
    if (mode == u"month"_s) {
        first = QDate(d.year(), d.month(), 1);
        last = first.addMonths(1).addDays(-1);
    } else if (mode == u"quarter"_s) {
        first = QDate(d.year(), (d.month() - 1) / 3 * 3 + 1, 1);
        last = first.addMonths(3).addDays(-1);
    } else if (mode == u"year"_s) {
        first = QDate(d.year(), 1, 1);
        last = QDate(d.year(), 12, 31);
    } else {
        return {PERIOD_START, PERIOD_END};
    }
    return {first.toString(DATE_FORMAT), last.toString(DATE_FORMAT)};
}

PatientStats patient_stats(const QString& first, const QString& last) {
    const QString active_from =
        QDate::fromString(db::today(), DATE_FORMAT).addDays(-90).toString(DATE_FORMAT);
    PatientStats s;
    s.new_ = new_patients(first, last);
    s.revisit = count(u"SELECT COUNT(*) FROM patients WHERE visit_count >= 2"_s);
    s.total = count(u"SELECT COUNT(*) FROM patients"_s);
    s.active = count(u"SELECT COUNT(*) FROM patients WHERE last_visit >= ?"_s, {active_from});
    return s;
}

Distribution age_distribution() {
    // Five counts of ranges of the age index, each read from the index alone.
    const auto row =
        db::query_one(u"SELECT (SELECT COUNT(*) FROM patients WHERE age < 20) AS a, "
                      "(SELECT COUNT(*) FROM patients WHERE age BETWEEN 20 AND 29) AS b, "
                      "(SELECT COUNT(*) FROM patients WHERE age BETWEEN 30 AND 39) AS c, "
                      "(SELECT COUNT(*) FROM patients WHERE age BETWEEN 40 AND 49) AS d, "
                      "(SELECT COUNT(*) FROM patients WHERE age >= 50) AS e"_s);
    const QStringList labels = {u"<20"_s, u"20-29"_s, u"30-39"_s, u"40-49"_s, u"50+"_s};
    const QStringList keys = {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s};
    Distribution pairs;
    for (int i = 0; i < labels.size(); ++i)
        pairs.append({labels.at(i), row ? row->integer(keys.at(i)) : 0});
    return pairs;
}

Distribution tag_distribution(const QString& column) {
    if (!TAG_COLUMNS.contains(column))
        return {};
    // `column` is one of the fixed names above, never outside text.
    const QString sql =
        u"SELECT \"%1\" AS label, COUNT(*) AS c FROM patients GROUP BY \"%1\""_s.arg(column);
    return distribution_of(fold(db::query(sql), LABEL_BLANK, false));
}

Distribution field_distribution(const QString& key, const QString& first, const QString& last,
                                int limit, const QString& blank_label) {
    const auto& dims = DIMENSIONS();
    const auto dim =
        std::find_if(dims.begin(), dims.end(), [&](const Dimension& d) { return d.key == key; });
    if (dim == dims.end())
        return {};
    QString sql =
        u"SELECT \"%1\" AS label, COUNT(*) AS c FROM \"%2\""_s.arg(dim->column, dim->table);
    db::Args args;
    if (!first.isEmpty() && !last.isEmpty()) {
        sql += u" WHERE "_s + in_period(u"\"%1\""_s.arg(dim->date_column), first, last);
        args << first << last;
    }
    sql += u" GROUP BY \"%1\""_s.arg(dim->column);
    return distribution_of(fold(db::query(sql, args), blank_label, true), limit);
}

db::Rows treatment_stats(const QString& first, const QString& last) {
    return treatment_figures(first, last).projects;
}

Distribution category_stats(const QString& first, const QString& last) {
    return treatment_figures(first, last).categories;
}

FollowupQuality followup_quality(const QString& first, const QString& last) {
    // Three counts of ranges of the plan-date and (status, plan date) indexes.
    FollowupQuality q;
    q.total =
        count(u"SELECT COUNT(*) FROM followups WHERE plan_date BETWEEN ? AND ?"_s, {first, last});
    const QString by_status =
        u"SELECT COUNT(*) FROM followups WHERE status = ? AND plan_date BETWEEN ? AND ?"_s;
    q.done = count(by_status, {FOLLOWUP_DONE, first, last});
    q.lost = count(by_status, {FOLLOWUP_LOST, first, last});
    // The rate is rounded as its "%.1f" display rounds it, so the figure and its text agree.
    if (q.total > 0)
        q.rate = format::fixed(double(q.done) * 100.0 / double(q.total), 1).toDouble();
    return q;
}

db::Rows adverse_events(const QString& first, const QString& last) {
    return treatment_figures(first, last).adverse;
}

db::Rows staff_workload(const QString& first, const QString& last) {
    return treatment_figures(first, last).workload;
}

namespace {

// One person of the period's treatments, as doctor (receive) and as operator (treat).
struct Person {
    QString name;
    qint64 receive = 0;
    qint64 treat = 0;
    double amount = 0.0;          // costs of the treatments performed
    std::vector<qint64> patients; // with repeats until the pass ends
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// Rows of one stored text of a column (null and empty alike: both fold to the blank label).
struct Tally {
    qint64 count = 0;
    double amount = 0.0;
};

std::string_view text_of(sqlite3_stmt* st, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    return text ? std::string_view(text, std::size_t(sqlite3_column_bytes(st, column)))
                : std::string_view();
}

template <class Value> Value& entry(TextMap<Value>& map, std::string_view key) {
    auto it = map.find(key);
    if (it == map.end())
        it = map.emplace(std::string(key), Value{}).first;
    return it->second;
}

db::Rows tally_rows(const TextMap<Tally>& tallies) {
    db::Rows rows;
    rows.reserve(qsizetype(tallies.size()));
    for (const auto& [text, t] : tallies) {
        db::Row row;
        row.append(u"label"_s, QString::fromStdString(text));
        row.append(u"c"_s, t.count);
        row.append(u"amount"_s, t.amount);
        rows.append(row);
    }
    return rows;
}

// The grouped columns of the pass, in its SELECT order after the fixed ones.
const QStringList PASS_GROUPS = {u"project_name"_s, u"category"_s, u"body_part"_s,
                                 u"device_model"_s, u"product_brand"_s};

// What one pass over the period's treatments gathers.
struct Pass {
    std::vector<TextMap<Tally>> groups = std::vector<TextMap<Tally>>(PASS_GROUPS.size());
    std::vector<Person> people;
    std::vector<qint64> adverse; // ids in the order the pass met them
};

// Whether a reaction or status text holds one of the adverse keywords; the few texts a clinic
// writes again and again are tested once each.
class AdverseTest {
public:
    AdverseTest() {
        for (const QString& word : ADVERSE_KEYWORDS)
            m_words.push_back(word.toStdString());
    }
    bool operator()(std::string_view text) {
        if (text.empty())
            return false;
        const auto it = m_seen.find(text);
        if (it != m_seen.end())
            return it->second;
        bool hit = false;
        for (const std::string& word : m_words)
            hit = hit || text.find(word) != std::string_view::npos;
        m_seen.emplace(std::string(text), hit);
        return hit;
    }

private:
    std::vector<std::string> m_words;
    TextMap<bool> m_seen;
};

// Every treatment of the period once (of those with an id in `ids` when given): the groups of
// PASS_GROUPS, the people of both roles with their distinct patients, and the adverse events.
// The rows are stepped through directly: this pass is the statistics page's longest read.
Pass read_pass(const QString& first, const QString& last,
               std::optional<std::pair<qint64, qint64>> ids = std::nullopt) {
    Pass pass;
    TextMap<std::size_t> index;
    const std::string unrecorded = LABEL_UNRECORDED.toStdString();
    // Person of a stored name; blank and null names are the unrecorded person.
    const auto person = [&](std::string_view text) -> Person& {
        const std::string_view key = text.empty() ? std::string_view(unrecorded) : text;
        auto it = index.find(key);
        if (it == index.end()) {
            it = index.emplace(std::string(key), pass.people.size()).first;
            pass.people.push_back({QString::fromStdString(it->first), 0, 0, 0.0, {}});
        }
        return pass.people[it->second];
    };
    AdverseTest adverse;
    sqlite3* handle = db::get_conn().getHandle();
    sqlite3_stmt* raw = nullptr;
    const auto fail = [handle] { throw db::Error(QString::fromUtf8(sqlite3_errmsg(handle))); };
    QStringList columns = {u"id"_s,       u"patient_id"_s,       u"cost"_s,         u"doctor"_s,
                           u"operator"_s, u"intraop_reaction"_s, u"postop_status"_s};
    const int grouped_from = int(columns.size());
    columns += PASS_GROUPS;
    const QByteArray sql =
        (u"SELECT "_s + columns.join(u", "_s) + u" FROM treatments WHERE "_s +
         in_period(u"treat_date"_s, first, last) + (ids ? u" AND id BETWEEN ? AND ?"_s : QString()))
            .toUtf8();
    if (sqlite3_prepare_v2(handle, sql.constData(), int(sql.size()), &raw, nullptr) != SQLITE_OK)
        fail();
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    const QByteArray from = first.toUtf8();
    const QByteArray to = last.toUtf8();
    sqlite3_bind_text(raw, 1, from.constData(), int(from.size()), SQLITE_STATIC);
    sqlite3_bind_text(raw, 2, to.constData(), int(to.size()), SQLITE_STATIC);
    if (ids) {
        sqlite3_bind_int64(raw, 3, ids->first);
        sqlite3_bind_int64(raw, 4, ids->second);
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        const qint64 patient = sqlite3_column_int64(raw, 1);
        // TOTAL(cost) reads a null cost as nothing and a text as its number, as this does.
        const double cost = sqlite3_column_double(raw, 2);
        Person& doctor = person(text_of(raw, 3));
        ++doctor.receive;
        doctor.patients.push_back(patient);
        Person& op = person(text_of(raw, 4));
        ++op.treat;
        op.amount += cost;
        op.patients.push_back(patient);
        if (adverse(text_of(raw, 5)) || adverse(text_of(raw, 6)))
            pass.adverse.push_back(sqlite3_column_int64(raw, 0));
        for (std::size_t g = 0; g < pass.groups.size(); ++g) {
            Tally& t = entry(pass.groups[g], text_of(raw, grouped_from + int(g)));
            ++t.count;
            t.amount += cost;
        }
    }
    if (rc != SQLITE_DONE)
        fail();
    for (Person& p : pass.people) {
        std::sort(p.patients.begin(), p.patients.end());
        p.patients.erase(std::unique(p.patients.begin(), p.patients.end()), p.patients.end());
    }
    return pass;
}

// The adverse events' rows with their patient's name, in the order of `ids`; treatments of
// deleted patients are left out.
db::Rows adverse_rows(const std::vector<qint64>& ids) {
    constexpr std::size_t CHUNK = 500;
    QHash<qint64, db::Row> found;
    for (std::size_t start = 0; start < ids.size(); start += CHUNK) {
        const std::size_t end = std::min(ids.size(), start + CHUNK);
        db::Args args;
        for (std::size_t i = start; i < end; ++i)
            args.append(ids[i]);
        for (db::Row& row :
             db::query(u"SELECT t.*, p.name AS patient_name FROM treatments t "
                       "JOIN patients p ON p.id = t.patient_id WHERE t.id IN (%1)"_s.arg(
                           db::placeholders(args.size())),
                       args))
            found.insert(row.integer(u"id"_s), row);
    }
    db::Rows rows;
    for (const qint64 id : ids)
        if (const auto it = found.constFind(id); it != found.constEnd())
            rows.append(*it);
    return rows;
}

// Completed follow-ups of the period per person who completed them ("(未记录)" for none), read
// from the covering index of completed tasks alone.
QHash<QString, qint64> completed_followups(const QString& first, const QString& last) {
    const db::Args window = stamp_window(first, last);
    QHash<QString, qint64> followups;
    for (const db::Row& row :
         db::query(u"SELECT CASE WHEN completed_by IS NULL OR completed_by = '' THEN ? "
                   "ELSE completed_by END AS name, COUNT(*) AS c FROM followups "
                   "WHERE status = ? AND completed_at BETWEEN ? AND ? GROUP BY name"_s,
                   {LABEL_UNRECORDED, FOLLOWUP_DONE, window.at(0), window.at(1)}))
        followups.insert(row.text(u"name"_s), row.integer(u"c"_s));
    return followups;
}

db::Rows workload_rows(const std::vector<Person>& people, const QHash<QString, qint64>& followups) {
    db::Rows rows;
    rows.reserve(qsizetype(people.size()));
    for (const Person& p : people) {
        db::Row row;
        row.append(u"name"_s, p.name);
        row.append(u"receive_count"_s, p.receive);
        row.append(u"treat_count"_s, p.treat);
        row.append(u"patient_count"_s, qint64(p.patients.size()));
        row.append(u"followup_count"_s, followups.value(p.name, 0));
        row.append(u"amount"_s, p.amount);
        rows.append(row);
    }
    std::sort(rows.begin(), rows.end(), [](const db::Row& a, const db::Row& b) {
        const bool a_unrecorded = a.text(u"name"_s) == LABEL_UNRECORDED;
        const bool b_unrecorded = b.text(u"name"_s) == LABEL_UNRECORDED;
        if (a_unrecorded != b_unrecorded)
            return b_unrecorded;
        const qint64 at = a.integer(u"treat_count"_s), bt = b.integer(u"treat_count"_s);
        if (at != bt)
            return at > bt;
        const qint64 ar = a.integer(u"receive_count"_s), br = b.integer(u"receive_count"_s);
        if (ar != br)
            return ar > br;
        return a.text(u"name"_s) < b.text(u"name"_s);
    });
    return rows;
}

} // namespace

namespace {

// Adds `part`, a pass over later rows, to `into`.
void merge(Pass& into, Pass&& part) {
    for (std::size_t g = 0; g < into.groups.size(); ++g)
        for (const auto& [text, t] : part.groups[g]) {
            Tally& sum = entry(into.groups[g], text);
            sum.count += t.count;
            sum.amount += t.amount;
        }
    QHash<QString, std::size_t> people;
    for (std::size_t i = 0; i < into.people.size(); ++i)
        people.insert(into.people[i].name, i);
    for (Person& p : part.people) {
        const auto it = people.constFind(p.name);
        if (it == people.constEnd()) {
            people.insert(p.name, into.people.size());
            into.people.push_back(std::move(p));
            continue;
        }
        Person& sum = into.people[*it];
        sum.receive += p.receive;
        sum.treat += p.treat;
        sum.amount += p.amount;
        sum.patients.insert(sum.patients.end(), p.patients.begin(), p.patients.end());
    }
    into.adverse.insert(into.adverse.end(), part.adverse.begin(), part.adverse.end());
}

// The pass over a long period in a few id ranges side by side, each on a reader of its own,
// merged in id order (the order one pass meets them in); a short period's rows come from the
// date index in date order and are read in one pass.
// The completed follow-ups of the period are counted beside it.
Pass gather(const QString& first, const QString& last, QHash<QString, qint64>& followups) {
    const bool wide = in_period(u"treat_date"_s, first, last).startsWith(u'+');
    const auto bounds = db::query_one(u"SELECT MIN(id) AS lo, MAX(id) AS hi FROM treatments"_s);
    const int count = wide && bounds && !bounds->is_null(u"lo"_s) ? 4 : 1;
    const qint64 lo = count > 1 ? bounds->integer(u"lo"_s) : 0;
    const qint64 step = count > 1 ? (bounds->integer(u"hi"_s) - lo) / count + 1 : 0;
    std::vector<Pass> parts(static_cast<std::size_t>(count));
    std::vector<std::function<void()>> tasks = {
        [&] { followups = completed_followups(first, last); }};
    for (int i = 0; i < count; ++i)
        tasks.push_back([&, i] {
            parts[std::size_t(i)] =
                count == 1
                    ? read_pass(first, last)
                    : read_pass(first, last, std::pair{lo + i * step, lo + (i + 1) * step - 1});
        });
    db::read_side_by_side(tasks);
    Pass pass = std::move(parts[0]);
    for (int i = 1; i < count; ++i)
        merge(pass, std::move(parts[std::size_t(i)]));
    for (Person& p : pass.people) {
        std::sort(p.patients.begin(), p.patients.end());
        p.patients.erase(std::unique(p.patients.begin(), p.patients.end()), p.patients.end());
    }
    return pass;
}

} // namespace

TreatmentFigures treatment_figures(const QString& first, const QString& last) {
    QHash<QString, qint64> followups;
    const Pass pass = gather(first, last, followups);
    TreatmentFigures f;
    const QList<Group> projects =
        fold(tally_rows(pass.groups[std::size_t(PASS_GROUPS.indexOf(u"project_name"_s))]),
             LABEL_UNNAMED, false);
    for (const Group& g : projects) {
        db::Row row;
        row.append(u"name"_s, g.label);
        row.append(u"c"_s, g.count);
        row.append(u"amount"_s, g.amount);
        f.projects.append(row);
    }
    const db::Rows categories =
        tally_rows(pass.groups[std::size_t(PASS_GROUPS.indexOf(u"category"_s))]);
    f.categories = distribution_of(fold(categories, LABEL_UNCATEGORISED, false));
    // The treatment dimensions the pass grouped, folded as field_distribution folds them.
    for (const Dimension& dim : DIMENSIONS()) {
        const qsizetype g = PASS_GROUPS.indexOf(dim.column);
        if (dim.table == u"treatments"_s && g >= 0)
            f.dimensions.insert(
                dim.key,
                distribution_of(fold(tally_rows(pass.groups[std::size_t(g)]), LABEL_BLANK, true)));
    }
    f.adverse = adverse_rows(pass.adverse);
    f.workload = workload_rows(pass.people, followups);
    return f;
}

double revenue_total(const QString& first, const QString& last) {
    return db::scalar(u"SELECT TOTAL(cost) FROM treatments WHERE "_s +
                          in_period(u"treat_date"_s, first, last),
                      {first, last})
        .toDouble();
}

QList<SeriesMonth> series_months(int months, const QString& today) {
    const QDate now = anchor_date(today);
    const QDate current(now.year(), now.month(), 1);
    QList<SeriesMonth> list;
    for (int i = months - 1; i >= 0; --i) {
        const QDate m = current.addMonths(-i);
        list.append({m.toString(u"yyyy-MM"_s), u"%1月"_s.arg(m.month())});
    }
    return list;
}

namespace {

// The texts that begin with `prefix` are exactly those from `prefix` up to (excluding) the
// prefix with its last character raised by one, so a plain range of the column's index
// finds them.
db::Args prefix_range(const QString& prefix) {
    QString upper = prefix;
    upper[upper.size() - 1] = QChar(upper.at(upper.size() - 1).unicode() + 1);
    return {prefix, upper};
}

template <class Value, class Read>
QList<std::pair<QString, Value>> monthly(int months, const QString& sql, Read read) {
    QList<std::pair<QString, Value>> series;
    for (const SeriesMonth& m : series_months(months))
        series.append({m.label, read(db::scalar(sql, prefix_range(m.prefix)))});
    return series;
}

} // namespace

Distribution monthly_new_patients(int months) {
    return monthly<qint64>(
        months, u"SELECT COUNT(*) FROM patients WHERE created_at >= ? AND created_at < ?"_s,
        [](const QVariant& v) { return v.toLongLong(); });
}

Distribution monthly_treatments(int months) {
    return monthly<qint64>(
        months, u"SELECT COUNT(*) FROM treatments WHERE treat_date >= ? AND treat_date < ?"_s,
        [](const QVariant& v) { return v.toLongLong(); });
}

AmountSeries monthly_revenue(int months) {
    return monthly<double>(
        months, u"SELECT TOTAL(cost) FROM treatments WHERE treat_date >= ? AND treat_date < ?"_s,
        [](const QVariant& v) { return v.toDouble(); });
}

DashboardSummary dashboard_summary() {
    const Period month = date_range(u"month"_s);
    DashboardSummary s;
    s.total_patients = count(u"SELECT COUNT(*) FROM patients"_s);
    s.today_visits = count(u"SELECT COUNT(*) FROM visits WHERE visit_date = ?"_s, {db::today()});
    s.pending_followups =
        count(u"SELECT COUNT(*) FROM followups WHERE status = ?"_s, {default_followup_status()});
    s.due_followups = due_followup_counts().due;
    s.month_new = new_patients(month.first, month.last);
    s.month_revenue = revenue_total(month.first, month.last);
    s.total_treatments = count(u"SELECT COUNT(*) FROM treatments"_s);
    s.total_media = count_media();
    return s;
}

} // namespace dao
