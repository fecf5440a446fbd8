// Fixed content of the demonstration data set: the constants and seeds, the staff, the name
// pool, regions, complaints, treatment projects with their parameter pools, the reaction and
// record texts, the sample plans, and the share rule that spreads dictionary values over
// the 44 patients.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace demo_data {

using namespace Qt::Literals::StringLiterals;

inline constexpr std::uint64_t SEED = 20260928;
inline const QString DEMO_OWNER = u"演示数据"_s;
// The creator that the first start writes on its sample patients.
inline const QString FIRST_START_OWNER = u"系统初始化"_s;
// Emptied by a reset in this order: children before parents. The closed days go with the
// ledger they pinned, the stored comparisons with the photos they pair.
inline const QStringList BUSINESS_TABLES = {
    u"balance_logs"_s,  u"daily_closes"_s, u"followups"_s,  u"consents"_s, u"media_comparisons"_s,
    u"media"_s,         u"appointments"_s, u"treatments"_s, u"visits"_s,   u"patients"_s,
    u"announcements"_s, u"audit_logs"_s};
// Tables whose identity counter a reset restarts (the audit trail keeps counting).
inline const QStringList RESTARTED_COUNTERS = {
    u"balance_logs"_s,  u"media_comparisons"_s, u"media"_s,     u"patients"_s,
    u"visits"_s,        u"treatments"_s,        u"followups"_s, u"consents"_s,
    u"announcements"_s, u"appointments"_s};

// Added to a photo's seed by its category; any other category adds 1.
int category_seed_offset(const QString& category);

struct StaffMember {
    QString display_name;
    QString role;
    QString username; // empty: the member uses a seeded account
    QString initial_password;
};
// The seeded doctor and nurse, then the demo's own doctor and nurse.
const QList<StaffMember>& STAFF();
QStringList staff_names();

struct PoolEntry {
    QString name;
    QString gender;
    int age;
};
const QList<PoolEntry>& NAME_POOL();

struct Region {
    QString code;
    QString hometown;
    QString address;
};
const QList<Region>& REGIONS();

struct Complaint {
    QString issue;
    QString chief_complaint;
    QString diagnosis;
    QString advice;
};
// The row of a skin issue; the row "其他" for an issue outside the table.
const Complaint& complaint_for(const QString& issue);
const QList<Complaint>& COMPLAINTS();

struct Project {
    QString name;
    QString category;
    int low;
    int high;
    QStringList devices, wavelengths, energies, parts, sites;
    QList<int> durations;
    QStringList brands, doses;
    QString evaluation;
};
const QList<Project>& PROJECTS();
QStringList project_names();

struct Abnormal {
    QString reaction;
    QString state;
    QString note;
};
const QList<Abnormal>& ABNORMAL();
extern const QStringList NORMAL_INTRAOP, NORMAL_POSTOP, DISINFECTION, INFECTION, FOLLOWUP_RESULT,
    TREATMENT_NOTES, CONTRAINDICATIONS, MEDICATIONS, DRESSING_POOL, PAST_HISTORY, ALLERGY_HISTORY,
    MOBILE_PREFIXES, RECHARGE_NOTES, FOLLOWUP_NODE_POOL;
inline const QString LOST_RESULT = u"多次致电未接听，微信未回复"_s;

struct Plan {
    QString title, channel, target, status, content;
};
const QList<Plan>& ANNOUNCEMENTS();

// Weights by dictionary category for the patient tags, in the order the timeline shuffles.
struct TagWeights {
    QString category;
    QList<int> weights;
};
const QList<TagWeights>& TAG_WEIGHTS();

// Seats per value when `seats` are shared by the weights (the k-th weight belongs to the
// k-th value): the whole part of weight * seats / sum, then one seat each to the largest
// remainders, ties to the earlier value. Values beyond the last weight get 0.
QList<int> pool_shares(const QList<int>& weights, int value_count, int seats);
// Each value repeated by its share, in value order.
QStringList build_pool(const QStringList& values, const QList<int>& weights, int seats);

} // namespace demo_data
