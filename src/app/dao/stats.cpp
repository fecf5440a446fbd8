#include "dao/stats.h"

#include "dao/dictionary.h"
#include "dao/followups.h"
#include "dao/media.h"
#include "format.h"

#include <QDate>
#include <QHash>
#include <algorithm>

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

Distribution distribution_of(const db::Rows& rows) {
    Distribution pairs;
    pairs.reserve(rows.size());
    for (const db::Row& row : rows)
        pairs.append({row.text(u"label"_s), row.integer(u"c"_s)});
    return pairs;
}

qint64 new_patients(const QString& first, const QString& last) {
    return count(u"SELECT COUNT(*) FROM patients WHERE created_at BETWEEN ? AND ?"_s,
                 stamp_window(first, last));
}

// The characters a typed value may carry around it that do not make it a different value.
const QString TRIM_SET = u" \t\r\n\u3000"_s;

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
    const auto row = db::query_one(
        u"SELECT COALESCE(SUM(age < 20), 0) AS a, COALESCE(SUM(age BETWEEN 20 AND 29), 0) AS b, "
        "COALESCE(SUM(age BETWEEN 30 AND 39), 0) AS c, "
        "COALESCE(SUM(age BETWEEN 40 AND 49), 0) AS d, COALESCE(SUM(age >= 50), 0) AS e "
        "FROM patients WHERE age IS NOT NULL"_s);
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
    const QString sql = u"SELECT CASE WHEN \"%1\" IS NULL OR \"%1\" = '' THEN ? ELSE \"%1\" END "
                        "AS label, COUNT(*) AS c FROM patients GROUP BY label "
                        "ORDER BY c DESC, label ASC"_s.arg(column);
    return distribution_of(db::query(sql, {LABEL_BLANK}));
}

Distribution field_distribution(const QString& key, const QString& first, const QString& last,
                                int limit, const QString& blank_label) {
    const auto& dims = DIMENSIONS();
    const auto dim =
        std::find_if(dims.begin(), dims.end(), [&](const Dimension& d) { return d.key == key; });
    if (dim == dims.end())
        return {};
    // ?1 the blanks to trim, ?2 the blank label, ?3 / ?4 the period, then the limit.
    db::Args args = {TRIM_SET, blank_label};
    QString sql = u"SELECT COALESCE(NULLIF(TRIM(\"%1\", ?1), ''), ?2) AS label, COUNT(*) AS c "
                  "FROM \"%2\""_s.arg(dim->column, dim->table);
    if (!first.isEmpty() && !last.isEmpty()) {
        sql += u" WHERE \"%1\" BETWEEN ?3 AND ?4"_s.arg(dim->date_column);
        args << first << last;
    }
    sql += u" GROUP BY label ORDER BY c DESC, label ASC"_s;
    if (limit > 0) {
        sql += u" LIMIT ?%1"_s.arg(args.size() + 1);
        args << limit;
    }
    return distribution_of(db::query(sql, args));
}

db::Rows treatment_stats(const QString& first, const QString& last) {
    return db::query(u"SELECT CASE WHEN project_name IS NULL OR project_name = '' THEN ? "
                     "ELSE project_name END AS name, COUNT(*) AS c, TOTAL(cost) AS amount "
                     "FROM treatments WHERE treat_date BETWEEN ? AND ? "
                     "GROUP BY name ORDER BY c DESC, name ASC"_s,
                     {LABEL_UNNAMED, first, last});
}

Distribution category_stats(const QString& first, const QString& last) {
    return distribution_of(db::query(u"SELECT CASE WHEN category IS NULL OR category = '' THEN ? "
                                     "ELSE category END AS label, COUNT(*) AS c "
                                     "FROM treatments WHERE treat_date BETWEEN ? AND ? "
                                     "GROUP BY label ORDER BY c DESC, label ASC"_s,
                                     {LABEL_UNCATEGORISED, first, last}));
}

FollowupQuality followup_quality(const QString& first, const QString& last) {
    const auto row = db::query_one(
        u"SELECT COUNT(*) AS total, COALESCE(SUM(status = ?), 0) AS done, "
        "COALESCE(SUM(status = ?), 0) AS lost FROM followups WHERE plan_date BETWEEN ? AND ?"_s,
        {FOLLOWUP_DONE, FOLLOWUP_LOST, first, last});
    FollowupQuality q;
    if (row) {
        q.total = row->integer(u"total"_s);
        q.done = row->integer(u"done"_s);
        q.lost = row->integer(u"lost"_s);
    }
    // The rate is rounded as its "%.1f" display rounds it, so the figure and its text agree.
    if (q.total > 0)
        q.rate = format::fixed(double(q.done) * 100.0 / double(q.total), 1).toDouble();
    return q;
}

db::Rows adverse_events(const QString& first, const QString& last) {
    QStringList tests;
    db::Args args = {first, last};
    for (const QString& column : {u"t.intraop_reaction"_s, u"t.postop_status"_s}) {
        for (const QString& word : ADVERSE_KEYWORDS) {
            tests << u"instr(COALESCE(%1, ''), ?) > 0"_s.arg(column);
            args << word;
        }
    }
    return db::query(u"SELECT t.*, p.name AS patient_name FROM treatments t "
                     "JOIN patients p ON p.id = t.patient_id "
                     "WHERE t.treat_date BETWEEN ? AND ? AND ("_s +
                         tests.join(u" OR "_s) + u")"_s,
                     args);
}

db::Rows staff_workload(const QString& first, const QString& last) {
    // Each treatment appears once per role, so a person who ordered and performed it counts
    // it in both figures, and the distinct patients span both roles.
    const db::Rows people =
        db::query(u"SELECT name, COALESCE(SUM(role = 0), 0) AS receive_count, "
                  "COALESCE(SUM(role = 1), 0) AS treat_count, "
                  "COUNT(DISTINCT patient_id) AS patient_count, "
                  "TOTAL(CASE WHEN role = 1 THEN cost END) AS amount FROM ("
                  "SELECT CASE WHEN doctor IS NULL OR doctor = '' THEN ?1 ELSE doctor END AS name, "
                  "0 AS role, patient_id, cost FROM treatments WHERE treat_date BETWEEN ?2 AND ?3 "
                  "UNION ALL "
                  "SELECT CASE WHEN operator IS NULL OR operator = '' THEN ?1 ELSE operator END, "
                  "1, patient_id, cost FROM treatments WHERE treat_date BETWEEN ?2 AND ?3) "
                  "GROUP BY name"_s,
                  {LABEL_UNRECORDED, first, last});
    const db::Args window = stamp_window(first, last);
    QHash<QString, qint64> followups;
    for (const db::Row& row :
         db::query(u"SELECT CASE WHEN completed_by IS NULL OR completed_by = '' THEN ? "
                   "ELSE completed_by END AS name, COUNT(*) AS c FROM followups "
                   "WHERE status = ? AND completed_at BETWEEN ? AND ? GROUP BY name"_s,
                   {LABEL_UNRECORDED, FOLLOWUP_DONE, window.at(0), window.at(1)}))
        followups.insert(row.text(u"name"_s), row.integer(u"c"_s));

    db::Rows rows;
    rows.reserve(people.size());
    for (const db::Row& p : people) {
        db::Row row;
        const QString name = p.text(u"name"_s);
        row.append(u"name"_s, name);
        row.append(u"receive_count"_s, p.integer(u"receive_count"_s));
        row.append(u"treat_count"_s, p.integer(u"treat_count"_s));
        row.append(u"patient_count"_s, p.integer(u"patient_count"_s));
        row.append(u"followup_count"_s, followups.value(name, 0));
        row.append(u"amount"_s, p.real(u"amount"_s));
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

double revenue_total(const QString& first, const QString& last) {
    return db::scalar(u"SELECT TOTAL(cost) FROM treatments WHERE treat_date BETWEEN ? AND ?"_s,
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
