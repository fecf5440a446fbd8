// The demonstration data set: resetting the business tables (after a backup, and never
// over a clinic's real patients), the demo staff accounts, 44 patients with their visits,
// treatments, follow-ups, pictures and consents, then sample plans, stored-value accounts,
// a back-dated audit history, the organisation's contact settings and the dictionary sync.
//
// Every date counts back from the run day and every random value comes from a fixed seed,
// so two runs on the same day with the same dictionary, staff and organisation name give the
// same business rows (apart from the run-time stamps) and byte-identical pictures. Rows are
// written through the same data-access operations the program uses and committed one by
// one; the backup made before the reset is the way back.
#pragma once

#include "demo_data/pictures.h"
#include "demo_data/pools.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <stdexcept>
#include <utility>

namespace demo_data {

// A run stopped before anything was changed; message() says why, in the words the
// operator reads.
class RunStopped : public std::runtime_error {
public:
    explicit RunStopped(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// Progress lines and problems go to one sink: by default standard output, UTF-8, flushed
// after every line. An empty function restores the default.
using LineSink = std::function<void(const QString&)>;
void set_output(LineSink sink);
void print_line(const QString& line);
// Problems that do not stop the run (a file that could not be moved aside).
void set_error_output(LineSink sink);
void print_problem(const QString& line);

struct BalanceStats {
    qint64 holders = 0;
    qint64 recharges = 0;
    qint64 deducts = 0;
    double balance = 0;
};

struct Stats {
    qint64 patients = 0;
    qint64 visits = 0;
    qint64 treatments = 0;
    qint64 followups = 0;
    qint64 consents = 0;
    qint64 photos = 0; // photos and reports
    qint64 signs = 0;
    qint64 announcements = 0;
    BalanceStats balance;
    qint64 audits = 0;
    qint64 dict_added = 0;
};

// The whole data set. With `reset`: refuses (RunStopped) when the database holds real
// patients, backs up, and stops (RunStopped) before anything is deleted when the backup
// fails. Database failures throw db::Error.
Stats generate(bool reset = true, bool verbose = true);

// Empties the business data after a backup tagged "before_clean", with the same refusals as
// generate; returns the backup's path.
QString clean();

// Row counts and ledger / follow-up figures, in a fixed key order.
using Summary = QList<std::pair<QString, QVariant>>;
Summary summary();

// True when a patient was created by someone other than the first start and the demo
// generator (an empty creator counts as someone else).
bool has_real_data();

// "patients_<tag>_YYYYMMDD_HHMMSS[_N].db" in the backup folder; empty when there is no
// database file. Throws db::Error when the backup fails.
QString backup_db(const QString& tag = u"before_demo"_s);

// Deletes the rows of BUSINESS_TABLES in one transaction, restarts their identity counters
// (not the audit trail's) and moves the contents of the media and signature folders into
// dated folders beside them ("media_before_demo_YYYYMMDD_HHMMSS"). Entries that cannot be
// moved are reported and stay; links are moved as links, never followed.
void reset_business_data();
QStringList seed_staff_users();

struct PatientStats {
    qint64 patients = 0, visits = 0, treatments = 0, followups = 0, consents = 0, photos = 0,
           signs = 0;
};
PatientStats seed_patients();

qint64 seed_announcements();
BalanceStats seed_balance_logs(bool verbose = true);
qint64 seed_audit_logs();
qint64 seed_settings();
qint64 sync_dict_items(bool verbose = true);

// The day a drawn time of day is put on: `day` when it lies before the run's day (`today`),
// else the day before it. No drawn time lies on the run's day, so a run at 07:00 never records
// a patient created at 16:28, and runs at any hour of one day give the same rows.
QDate before_run_day(const QDate& day, const QDate& today);
// "YYYY-MM-DD HH:MM:SS".
QString drawn_stamp(const QDate& day, int hour, int minute, int second);

// The statistics as JSON: indent 2, keys in the order of Stats, non-ASCII written as is.
QString stats_json(const Stats& stats);
QString summary_json(const Summary& summary);

} // namespace demo_data
