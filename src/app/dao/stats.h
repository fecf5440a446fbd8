// The clinic's figures: period ranges, patient counts and distributions, treatment business,
// follow-up quality, adverse reactions found in the treatment notes, staff workload, monthly
// series and the dashboard's figures. Everything here only reads; every figure is one
// aggregate query (a monthly series one per month).
//
// Table, column and dimension names reach SQL only from the fixed lists below; a name outside
// them gives an empty result without a query. Every value is a bound parameter.
#pragma once

#include "db.h"

#include <QHash>

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace dao {

using namespace Qt::Literals::StringLiterals;

// (label, count) pairs in the order they are shown.
using Distribution = QList<std::pair<QString, qint64>>;
// (label, amount) pairs of a money series.
using AmountSeries = QList<std::pair<QString, double>>;

// Two dates "YYYY-MM-DD", both included.
struct Period {
    QString first;
    QString last;
    friend bool operator==(const Period&, const Period&) = default;
};

// Labels put in place of a missing value.
inline const QString LABEL_BLANK = u"未填写"_s;
inline const QString LABEL_UNNAMED = u"(未命名)"_s;
inline const QString LABEL_UNCATEGORISED = u"(未分类)"_s;
inline const QString LABEL_UNRECORDED = u"(未记录)"_s;

// The whole-time period of an open or unknown range.
inline const QString PERIOD_START = u"1900-01-01"_s;
inline const QString PERIOD_END = u"2999-12-31"_s;

// The patient tag columns tag_distribution accepts.
inline const QStringList TAG_COLUMNS = {u"source_channel"_s, u"customer_type"_s, u"skin_issue"_s,
                                        u"consume_habit"_s,  u"pay_method"_s,    u"skin_type"_s,
                                        u"budget_level"_s};
// The dimension keys field_distribution accepts, with the table, column and date column
// each one counts.
struct Dimension {
    QString key;
    QString table;
    QString column;
    QString date_column;
};
const QList<Dimension>& DIMENSIONS();

// Substrings of the intra-operative reaction or post-operative status that mark a treatment
// as an adverse event.
inline const QStringList ADVERSE_KEYWORDS = {u"红肿"_s, u"水疱"_s, u"疼痛"_s, u"色素异常"_s,
                                             u"灼伤"_s, u"过敏"_s, u"感染"_s, u"异常"_s};

// "month", "quarter" or "year" around `anchor` (default today; a text that is not a date
// counts as today); any other mode, e.g. "all", is the whole-time period.
Period date_range(const QString& mode = u"month"_s, const QString& anchor = {});

struct PatientStats {
    qint64 new_ = 0;    // created within the period
    qint64 revisit = 0; // visit_count of 2 or more, whole archive
    qint64 total = 0;
    qint64 active = 0; // last visit within the last 90 days, whole archive
};
PatientStats patient_stats(const QString& first, const QString& last);

// Always the five buckets "<20", "20-29", "30-39", "40-49", "50+"; a patient without age
// counts nowhere.
Distribution age_distribution();

// Patients per value of a TAG_COLUMNS column (blank as "未填写"), most frequent first, ties
// by label. Any other column: empty.
Distribution tag_distribution(const QString& column);

// Rows per trimmed value of a DIMENSIONS key (null or blank as `blank_label`), most frequent
// first, ties by label in ascending text order, at most `limit` pairs (0: all). The period
// applies only when both dates are given. Any other key: empty.
Distribution field_distribution(const QString& key, const QString& first = {},
                                const QString& last = {}, int limit = 0,
                                const QString& blank_label = LABEL_BLANK);

// Treatments of the period per project: rows name, c, amount (REAL), most first.
db::Rows treatment_stats(const QString& first, const QString& last);
// Treatments of the period per category, most first.
Distribution category_stats(const QString& first, const QString& last);

struct FollowupQuality {
    qint64 total = 0;
    qint64 done = 0;
    qint64 lost = 0;
    double rate = 0.0; // done × 100 / total to one decimal; 0.0 without tasks
};
// Over the follow-ups planned within the period.
FollowupQuality followup_quality(const QString& first, const QString& last);

// Treatments of the period whose reaction or post-operative status holds an ADVERSE_KEYWORDS
// substring: every treatment column plus patient_name; treatments of deleted patients left out.
db::Rows adverse_events(const QString& first, const QString& last);

// One row per doctor or operator of the period's treatments: name, receive_count,
// treat_count, patient_count, followup_count, amount. "(未记录)" last, then by treat_count,
// receive_count (both descending) and name.
db::Rows staff_workload(const QString& first, const QString& last);

// What the statistics count over the period's treatments, gathered in one pass over them:
// the figures of treatment_stats, category_stats, adverse_events and staff_workload, and the
// field_distribution of the treatment dimensions whose column is indexed for the page
// ("treatment_project", "treatment_category", "body_part", "device_model", "product_brand";
// blank as LABEL_BLANK, no limit). Each of the four functions above is this pass, so a
// caller that needs more than one of them asks for this.
struct TreatmentFigures {
    db::Rows projects;
    Distribution categories;
    QHash<QString, Distribution> dimensions; // DIMENSIONS key -> distribution
    db::Rows adverse;
    db::Rows workload;
};
TreatmentFigures treatment_figures(const QString& first, const QString& last);

// Sum of the costs of the period's treatments.
double revenue_total(const QString& first, const QString& last);

// The last `months` calendar months up to the current one, oldest first, labelled "%d月".
Distribution monthly_new_patients(int months = 6);
Distribution monthly_treatments(int months = 6);
AmountSeries monthly_revenue(int months = 6);

struct DashboardSummary {
    qint64 total_patients = 0;
    qint64 today_visits = 0;
    qint64 pending_followups = 0; // tasks in the pending status
    qint64 due_followups = 0;     // of those, planned for today or earlier
    qint64 month_new = 0;
    double month_revenue = 0.0;
    qint64 total_treatments = 0;
    qint64 total_media = 0;
};
DashboardSummary dashboard_summary();

// ---- pieces shared with the tests ----

// The months of a series: (first day "YYYY-MM-01" prefix "YYYY-MM", label "%d月"), oldest
// first, ending with the month of `today`.
struct SeriesMonth {
    QString prefix;
    QString label;
};
QList<SeriesMonth> series_months(int months, const QString& today = {});

} // namespace dao
