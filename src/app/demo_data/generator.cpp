// The flow of a run, the reset with its safeguards, the demo accounts and the patient
// timeline.
#include "config.h"
#include "dao/consents.h"
#include "dao/dictionary.h"
#include "dao/followups.h"
#include "dao/idcard.h"
#include "dao/media.h"
#include "dao/patients.h"
#include "dao/treatments.h"
#include "db.h"
#include "demo_data/demo_data.h"
#include "demo_data/random.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace demo_data {

namespace {

LineSink& out_sink() {
    // Created on first use and shared by the setter and the printer. An empty function is a valid
    // state and means standard output.
    static LineSink sink;
    return sink;
}

LineSink& err_sink() {
    static LineSink sink;
    return sink;
}

void write_utf8(std::FILE* stream, const QString& line) {
#ifdef Q_OS_WIN
    // A console shows UTF-8 only when told so; redirected output is UTF-8 anyway.
    static const bool console_utf8 = [] {
        // Runs once per process, through the initialiser of the static, before the first line is
        // written.
        SetConsoleOutputCP(CP_UTF8);
        return true;
    }();
    (void)console_utf8;
#endif
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

QDate run_day() {
    // The run's day comes from the db module's clock as text, so the dates drawn here and the rows
    // stamped there agree on what today is.
    return QDate::fromString(db::today(), u"yyyy-MM-dd"_s);
}

QString day_text(const QDate& d) {
    return d.toString(u"yyyy-MM-dd"_s);
}

QString compact(const QDate& d) {
    return d.toString(u"yyyyMMdd"_s);
}

QString digits(qint64 value, int width) {
    // Pads with zeros but cuts nothing: 7 at width 3 gives "007", while 1234 at width 3 stays
    // "1234". Callers that need a fixed width must keep the value in range.
    return u"%1"_s.arg(value, width, 10, QChar(u'0'));
}

// Picks from a pool when it has entries; an empty pool leaves the field empty and draws
// nothing.
QString pick_or_empty(Random& rng, const QStringList& pool) {
    return pool.isEmpty() ? QString() : rng.choice(pool);
}

QString id_card_number(const QString& area, const QDate& birth, qint64 seq) {
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    // The body must come to 17 digits: the area code, eight for the birth date and three for the
    // sequence. With an eight-digit date and a sequence up to 999, the area code has to have six.
    const QString body = area + compact(birth) + digits(seq, 3);
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += body.at(i).digitValue() * weights[i];
    // The check character is looked up by the weighted sum modulo 11. A sum of 158 leaves 4 and
    // gives '8'; a remainder of 2 gives 'X', which is why this is text and not a number.
    return body + u"10X98765432"_s.at(sum % 11);
}

QString phone_number(std::uint64_t seed) {
    // A generator of its own, so the number depends on the seed alone and the caller's random
    // stream does not move.
    Random rng(seed);
    const QString prefix = rng.choice(MOBILE_PREFIXES);
    return prefix + digits(rng.randint(0, 99999999), 8);
}

// A whole number of yuan divided by 10, rounded half to even, times 10.
int round_to_tens(qint64 value) {
    // For amounts from zero up: 286 becomes 290, 285 becomes 280 because 28 is even, and 295
    // becomes 300 because 29 is odd.
    qint64 q = value / 10;
    const qint64 r = value % 10;
    if (r > 5 || (r == 5 && q % 2 != 0))
        ++q;
    return static_cast<int>(q * 10);
}

// The seven placeholders the demo fills, in one pass: text put in is never scanned again.
QString fill_consent(const QString& content, const QList<std::pair<QString, QString>>& values) {
    QString out;
    qsizetype i = 0;
    while (i < content.size()) {
        bool matched = false;
        // Only an opening brace can start a placeholder. One that matches no key is copied like
        // other text, so unknown placeholders stay readable in the form. A value that itself
        // contains "{date}" is kept literally, since scanning goes on after the key in `content`.
        if (content.at(i) == u'{') {
            for (const auto& [key, value] : values) {
                if (QStringView(content).mid(i).startsWith(key)) {
                    out += value;
                    i += key.size();
                    matched = true;
                    break;
                }
            }
        }
        if (!matched)
            out += content.at(i++);
    }
    return out;
}

// A file name in `dir` that no file has yet: a run without reset never writes over a file.
QString free_path(const QDir& dir, const QString& name) {
    QString path = dir.filePath(name);
    const QFileInfo info(name);
    // exists() follows links and is false for a link whose target is gone, so links are tested
    // separately; otherwise the picture could be written through one. The second file of a name
    // "a.jpg" becomes "a_2.jpg", the third "a_3.jpg".
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = dir.filePath(
            u"%1_%2.%3"_s.arg(info.completeBaseName(), QString::number(n), info.suffix()));
    return path;
}

// The same question on a connection of its own that cannot write, before anything opens the
// file for writing: a refusal leaves every byte of it as it was (opening it for writing would
// already rewrite its header). An older file without the creator column counts as real data.
bool file_holds_real_data() {
    // With a connection already open the file is in use by this program anyway, so the question
    // goes through that connection.
    if (db::conn_open())
        return has_real_data();
    if (!QFileInfo::exists(config::DB_PATH()))
        return false;
    try {
        SQLite::Database d(config::DB_PATH().toStdString(), SQLite::OPEN_READONLY);
        d.setBusyTimeout(db::busy_timeout());
        // A database without a patients table has no patient rows to protect, so the run may go
        // on.
        if (!d.tableExists("patients"))
            return false;
        const bool has_creator = d.execAndGet("SELECT COUNT(*) FROM pragma_table_info('patients') "
                                              "WHERE name = 'created_by'")
                                     .getInt() > 0;
        if (!has_creator)
            return d.execAndGet("SELECT COUNT(*) FROM patients").getInt64() > 0;
        // NULL needs its own test, because NULL NOT IN (...) is not true in SQL and such rows
        // would be missed. This condition must stay the same as the one in has_real_data, or the
        // answer would depend on whether a connection is open.
        SQLite::Statement st(d, "SELECT COUNT(*) FROM patients WHERE created_by IS NULL "
                                "OR created_by NOT IN (?, ?)");
        st.bind(1, FIRST_START_OWNER.toStdString());
        st.bind(2, DEMO_OWNER.toStdString());
        return st.executeStep() && st.getColumn(0).getInt64() > 0;
    } catch (const SQLite::Exception& e) {
        // Takes the extended code when there is one, else the primary code. The error is turned
        // into db::Error so that callers meet one error type whichever connection asked.
        const int code = e.getExtendedErrorCode() > 0 ? e.getExtendedErrorCode() : e.getErrorCode();
        throw db::Error(QString::fromUtf8(e.what()), code > 0 ? code : 0, false);
    }
}

void check_not_real(const QString& what) {
    // Has to run before db::init_db: the promise in the message that nothing was changed holds
    // only while the file has not been opened for writing.
    if (file_holds_real_data())
        throw RunStopped(u"[拒绝] 数据库中已有诊所自己录入的患者档案（非演示数据），"
                         "为保护真实数据，%1已取消，未做任何改动。"_s.arg(what));
}

QString checked_backup(const QString& tag) {
    // A failed backup becomes RunStopped, whose text says that nothing was deleted. Call this
    // before the reset, never after it.
    try {
        return backup_db(tag);
    } catch (const db::Error& e) {
        throw RunStopped(u"[备份] 数据库备份失败，已停止，未删除任何数据：%1"_s.arg(e.message()));
    }
}

// One folder to be emptied and where its contents go. An empty `target` means there is nothing to
// move, and both the move and the undo step skip it.
struct AsideFolder {
    QString source;
    QString target;
    QStringList entries;
};

// The folder beside `source` that takes its old contents; created here so that a data
// folder that cannot take it stops the reset before any row is deleted.
AsideFolder prepare_aside(const QString& source, const QString& tag, const QString& stamp) {
    AsideFolder aside{source, QString(), {}};
    const QDir dir(source);
    if (!dir.exists())
        return aside;
    // Hidden and system entries are listed too, so they do not stay behind among the new files.
    // The list is fixed here; an entry that appears later is not moved.
    aside.entries = dir.entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    if (aside.entries.isEmpty())
        return aside;
    const QFileInfo info(source);
    const QDir parent = info.dir();
    const QString stem = u"%1_%2_%3"_s.arg(info.fileName(), tag, stamp);
    QString target = parent.filePath(stem);
    // The stamp goes down to the second, so this matters when a second reset falls within the same
    // one: it gets the suffix _2.
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = parent.filePath(u"%1_%2"_s.arg(stem, QString::number(n)));
    if (!QDir().mkdir(target))
        throw RunStopped(u"[清理] 无法创建目录 %1，已停止，未删除任何数据"_s.arg(target));
    // Set only after mkdir succeeded, so a target that is filled in names a folder made by this
    // run, which drop_asides may remove.
    aside.target = target;
    return aside;
}

// Renames never follow links: a link is moved as the link itself.
void move_aside(const AsideFolder& aside) {
    if (aside.target.isEmpty())
        return;
    const QDir from(aside.source);
    const QDir to(aside.target);
    // One failed rename does not end the loop. The rows are already deleted by now, so stopping
    // would only leave more old files in place.
    for (const QString& name : aside.entries) {
        if (!QDir().rename(from.filePath(name), to.filePath(name)))
            print_problem(u"[清理] 无法移出 %1，已保留在原处"_s.arg(from.filePath(name)));
    }
}

void reset_with_tag(const QString& tag) {
    // Taken once, so the media and signature folders of one reset carry the same stamp and can be
    // matched to each other.
    const QString stamp = db::current_time().toString(u"yyyyMMdd_HHmmss"_s);
    QList<AsideFolder> asides;
    // Nothing is half-reset: when a folder cannot be made or the rows cannot be deleted, the
    // folders made so far (still empty) go again and the error stops the run.
    const auto drop_asides = [&asides] {
        // rmdir removes only an empty folder, so this undo step cannot delete files even if
        // something was put there meanwhile.
        for (const AsideFolder& aside : asides)
            if (!aside.target.isEmpty())
                QDir().rmdir(aside.target);
    };
    try {
        for (const QString& folder : {config::MEDIA_DIR(), config::SIGN_DIR()})
            asides.append(prepare_aside(folder, tag, stamp));
        db::Transaction tx;
        for (const QString& table : BUSINESS_TABLES)
            db::execute(u"DELETE FROM \"%1\""_s.arg(table));
        db::Args names;
        // Without its sqlite_sequence row an emptied AUTOINCREMENT table counts from 1 again. The
        // picture seeds are computed from patient ids, so repeated runs give the same images only
        // when the ids repeat.
        for (const QString& table : RESTARTED_COUNTERS)
            names.append(table);
        db::execute(
            u"DELETE FROM sqlite_sequence WHERE name IN (%1)"_s.arg(db::placeholders(names.size())),
            names);
        // The files move only after this commit. If it fails, the old pictures are still where the
        // rows refer to them, and only empty folders have to go.
        tx.commit();
    } catch (...) {
        drop_asides();
        throw;
    }
    for (const AsideFolder& aside : asides)
        move_aside(aside);
}

// A run commits well over a thousand single rows. With the write-ahead log, NORMAL syncs at
// checkpoints instead of at every commit: a power cut may lose the last rows of the run but
// never corrupts the file, and the backup taken first is the way back in any case.
class RelaxedSync {
public:
    // Reads the present level before changing it, so the destructor can put back what was set.
    // SQLite refuses to change this setting inside a transaction, so create the object outside
    // one.
    RelaxedSync()
        : m_level(db::scalar(u"PRAGMA synchronous"_s).toInt()) {
        db::execute(u"PRAGMA synchronous = NORMAL"_s);
    }
    ~RelaxedSync() {
        // A destructor must not let an exception out, above all while another error is unwinding
        // the stack. A failed restore is therefore dropped.
        try {
            db::execute(u"PRAGMA synchronous = %1"_s.arg(m_level));
        } catch (const db::Error&) {
        }
    }
    // A copy would restore the level a second time, perhaps while the first object still relies on
    // NORMAL.
    RelaxedSync(const RelaxedSync&) = delete;
    RelaxedSync& operator=(const RelaxedSync&) = delete;

private:
    int m_level;
};

QString join_or_none(const QStringList& items, const QString& none) {
    return items.isEmpty() ? none : items.join(u"、"_s);
}

// The visit dates of one patient, oldest first: the last visit 0-350 days back, up to three
// earlier ones 25-90 days apart, none more than 356 days back.
QList<QDate> draw_visit_dates(Random& rng, const QDate& today) {
    int days = 0;
    // One draw selects the band of the last visit: 32% fall 0-26 days back, 42% 27-92, 18% 93-210
    // and the remaining 8% 211-350. A draw of 0.5, for example, lands in 27-92.
    const double u = rng.random();
    if (u < 0.32)
        days = static_cast<int>(rng.randint(0, 26));
    else if (u < 0.74)
        days = static_cast<int>(rng.randint(27, 92));
    else if (u < 0.92)
        days = static_cast<int>(rng.randint(93, 210));
    else
        days = static_cast<int>(rng.randint(211, 350));
    // About 7% of the patients are moved to a visit on the run's day, whatever band was drawn, so
    // the current day's lists have something to show.
    if (rng.random() < 0.07)
        days = 0;
    QList<QDate> visits = {today.addDays(-days)};
    qint64 earlier = rng.randint(0, 3);
    // The second draw happens only for recent patients. Together with the one in four that drew 0
    // above, about 62.5% of them end with a single visit.
    if (days <= 26 && rng.random() < 0.5)
        earlier = 0;
    QDate step = visits.first();
    for (qint64 k = 0; k < earlier; ++k) {
        step = step.addDays(-rng.randint(25, 90));
        // The limit is tested before the date is added. From a visit 340 days back, a step of 60
        // would reach 400, so the history ends there with the visits already kept.
        if (step.daysTo(today) > 356)
            break;
        // Each step goes further back, so putting it in front keeps the oldest first; seed_patient
        // relies on first() and last(). The list has at least the last visit.
        visits.prepend(step);
    }
    return visits;
}

// The outcome of every follow-up planned up to today: done, lost or still open, more often
// closed the older the plan.
void close_due_followups(Random& rng, const QList<qint64>& ids, const QDate& today,
                         const QStringList& staff) {
    for (const qint64 fid : ids) {
        // A follow-up that is missing or has an unreadable plan date is skipped without a draw,
        // just like one that is not yet due.
        const auto task = dao::get_followup(fid);
        const auto plan = task ? dao::parse_date(task->text(u"plan_date"_s)) : std::nullopt;
        // A task due today is still open: the run may start before the clinic opens.
        if (!plan || *plan >= today)
            continue;
        // Past 60 days the shares 0.90 and 0.10 add up to 1, so none of those plans stays open.
        // For younger ones 0.84 and 0.06 leave about 10% open and overdue.
        const bool old = plan->daysTo(today) > 60;
        const double done = old ? 0.90 : 0.84;
        const double lost = old ? 0.10 : 0.06;
        const double draw = rng.random();
        if (draw < done) {
            const QString result = rng.choice(FOLLOWUP_RESULT);
            // Completion falls 0-2 days after the plan, capped at yesterday. A plan dated
            // yesterday with a draw of 2 would land on tomorrow and is put on yesterday, still not
            // before the plan itself.
            const QDate day = before_run_day(plan->addDays(rng.randint(0, 2)), today);
            // The draws go into locals one statement at a time, which fixes their order;
            // reordering them would change each row that follows.
            const int h = static_cast<int>(rng.randint(9, 19));
            const int m = static_cast<int>(rng.randint(0, 59));
            const QString by = rng.choice(staff);
            dao::update_followup(fid, {{u"status"_s, dao::FOLLOWUP_DONE},
                                       {u"result"_s, result},
                                       {u"completed_at"_s, drawn_stamp(day, h, m, 0)},
                                       {u"completed_by"_s, by}});
        } else if (draw < done + lost) {
            // Given up five days after the plan date, but never on the run's day.
            const QDate day = before_run_day(plan->addDays(5), today);
            const QString by = rng.choice(staff);
            dao::update_followup(fid, {{u"status"_s, dao::FOLLOWUP_LOST},
                                       {u"result"_s, LOST_RESULT},
                                       {u"completed_at"_s, drawn_stamp(day, 10, 20, 0)},
                                       {u"completed_by"_s, by}});
        }
    }
}

// What the steps for one patient share. `entry` and `complaint` are references, so what they refer
// to must outlive this object, which lives for one call of seed_patient.
struct TimelinePatient {
    qint64 id;
    const PoolEntry& entry;
    int age; // as stored: derived from the birth date
    QString archive_no;
    QString phone;
    QString skin_issue;
    const Complaint& complaint;
};

// Photos of the visit with its first treatment, and on the first visit the skin report.
// The categories are drawn also without image support, so the business rows do not depend
// on it.
void draw_visit_pictures(Random& rng, const TimelinePatient& patient, const QDate& visit, int n,
                         const Project& project, qint64 tid, bool pictures, PatientStats& stats) {
    const qint64 pid = patient.id;
    const PoolEntry& entry = patient.entry;
    const std::uint64_t pseed = std::uint64_t(pid);
    const QDir media_dir(QDir(config::MEDIA_DIR()).filePath(QString::number(pid)));
    const QString visit_date = day_text(visit);
    // A "before" picture belongs to each visit, an "after" picture to about 72% of them, and a
    // follow-up picture to about 45% of first visits.
    QStringList categories = {u"术前"_s};
    if (rng.random() < 0.72)
        categories.append(u"术后"_s);
    if (n == 1 && rng.random() < 0.45)
        categories.append(u"复诊"_s);
    // When the folder cannot be made, the pictures and their rows are left out and the rest of the
    // run goes on.
    if (pictures && QDir().mkpath(media_dir.path())) {
        for (const QString& category : categories) {
            const QString path = free_path(
                media_dir, u"%1_v%2_%3.jpg"_s.arg(compact(visit), QString::number(n), category));
            // The seed follows from the patient id and the category, not from the main generator:
            // patient 3 adds 93, plus the offset of the category. Drawing a picture therefore
            // never shifts the business rows.
            const std::uint64_t seed =
                SEED + 31 * pseed + std::uint64_t(category_seed_offset(category));
            // The file comes first and the row after it, so a picture that could not be written
            // leaves no media row pointing to nothing.
            if (!make_skin_photo(path, seed, entry.name, category, patient.skin_issue, visit_date))
                continue;
            dao::create_media(
                {{u"patient_id"_s, pid},
                 {u"treatment_id"_s, tid},
                 {u"category"_s, category},
                 {u"media_type"_s, u"照片"_s},
                 {u"file_path"_s, u"%1/%2"_s.arg(QString::number(pid), QFileInfo(path).fileName())},
                 {u"file_name"_s, u"%1_%2.jpg"_s.arg(entry.name, category)},
                 {u"description"_s, u"%1 %2照片（%3）"_s.arg(project.name, category, visit_date)},
                 {u"capture_date"_s, visit_date}},
                DEMO_OWNER);
            ++stats.photos;
        }
        if (n == 1) {
            // The report belongs to the first visit as a whole, so its row has a null
            // treatment_id. Its path, like that of the photos, is stored relative to the media
            // folder and uses the name free_path really chose.
            const QString path = free_path(media_dir, u"%1_检测报告.jpg"_s.arg(compact(visit)));
            if (make_report_image(path, SEED + 41 * pseed, entry.name, patient.skin_issue,
                                  visit_date, u"建议：%1"_s.arg(patient.complaint.advice))) {
                dao::create_media({{u"patient_id"_s, pid},
                                   {u"treatment_id"_s, QVariant()},
                                   {u"category"_s, u"检测报告"_s},
                                   {u"media_type"_s, u"报告"_s},
                                   {u"file_path"_s, u"%1/%2"_s.arg(QString::number(pid),
                                                                   QFileInfo(path).fileName())},
                                   {u"file_name"_s, u"%1_检测报告.jpg"_s.arg(entry.name)},
                                   {u"description"_s, u"皮肤生理指标检测报告"_s},
                                   {u"capture_date"_s, visit_date}},
                                  DEMO_OWNER);
                ++stats.photos;
            }
        }
    }
}

// The consent form of a laser or injection treatment (about half of them), with its drawn
// signature.
void sign_consent(Random& rng, const TimelinePatient& patient, const QDate& visit,
                  const Project& project, qint64 tid, const QString& op, bool pictures,
                  PatientStats& stats) {
    const qint64 pid = patient.id;
    const PoolEntry& entry = patient.entry;
    const QString visit_date = day_text(visit);
    const QDir sign_dir(QDir(config::SIGN_DIR()).filePath(QString::number(pid)));
    const bool laser = project.category == u"激光光电"_s;
    // The order of the conditions matters: a project of another category ends the test before the
    // draw and uses up no random number.
    if ((laser || project.category == u"注射填充"_s) && rng.random() < 0.55) {
        const QString template_name =
            laser ? u"激光光电治疗知情同意书"_s : u"注射填充治疗知情同意书"_s;
        // A missing template and one with empty content are treated alike: the form gets the short
        // sentence below instead of a filled text.
        const auto tpl = dao::get_consent_template_by_name(template_name);
        const QString body = tpl ? tpl->text(u"content"_s) : QString();
        const QString content =
            body.isEmpty()
                ? u"患者 %1 自愿接受 %2 治疗。%3"_s.arg(entry.name, project.name, visit_date)
                : fill_consent(body, {{u"{name}"_s, entry.name},
                                      {u"{gender}"_s, entry.gender},
                                      {u"{age}"_s, QString::number(patient.age)},
                                      {u"{archive_no}"_s, patient.archive_no},
                                      {u"{phone}"_s, patient.phone},
                                      {u"{project}"_s, project.name},
                                      {u"{date}"_s, visit_date}});
        // Stays empty when there is no image support, no folder or no picture. The consent row is
        // written all the same, and only a file that exists counts in `signs`.
        QString signature;
        if (pictures && QDir().mkpath(sign_dir.path())) {
            const QString path =
                free_path(sign_dir, u"%1_t%2.png"_s.arg(compact(visit), QString::number(tid)));
            if (make_signature(path, entry.name,
                               SEED + 53 * std::uint64_t(pid) + std::uint64_t(tid))) {
                // Relative to the signature folder, with the patient's id as the subfolder, so the
                // data folder can be moved without touching the rows.
                signature = u"%1/%2"_s.arg(QString::number(pid), QFileInfo(path).fileName());
                ++stats.signs;
            }
        }
        dao::create_consent({{u"patient_id"_s, pid},
                             {u"treatment_id"_s, tid},
                             {u"template_name"_s, template_name},
                             {u"project_name"_s, project.name},
                             {u"content"_s, content},
                             {u"signature_path"_s, signature},
                             {u"signed_date"_s, visit_date},
                             {u"operator"_s, op}},
                            DEMO_OWNER);
        ++stats.consents;
    }
}

} // namespace

void set_output(LineSink sink) {
    out_sink() = std::move(sink);
}

void print_line(const QString& line) {
    if (out_sink())
        out_sink()(line);
    else
        write_utf8(stdout, line);
}

void set_error_output(LineSink sink) {
    err_sink() = std::move(sink);
}

void print_problem(const QString& line) {
    if (err_sink())
        err_sink()(line);
    else
        write_utf8(stderr, line);
}

bool has_real_data() {
    // Needs an open connection; file_holds_real_data covers the other case. Rows count as demo
    // data only by their creator, so the NULL test and the two owner names decide whether a reset
    // may go ahead.
    return db::scalar(u"SELECT COUNT(*) FROM patients WHERE created_by IS NULL "
                      "OR created_by NOT IN (?, ?)"_s,
                      {FIRST_START_OWNER, DEMO_OWNER})
               .toLongLong() > 0;
}

QString backup_db(const QString& tag) {
    // An empty path means there was nothing to back up, not that the backup failed; a failure is
    // thrown.
    if (!QFileInfo::exists(config::DB_PATH()))
        return {};
    return db::backup_db(tag);
}

void reset_business_data() {
    // Neither looks for real patients nor makes a backup. A caller that uses this directly must
    // have done both before.
    reset_with_tag(u"before_demo"_s);
}

QStringList seed_staff_users() {
    QStringList added;
    for (const StaffMember& s : STAFF()) {
        if (s.username.isEmpty())
            continue;
        // An existing account is left as it is, password and role included, so a repeated run does
        // not undo what a user has changed.
        if (db::scalar(u"SELECT COUNT(*) FROM users WHERE username = ?"_s, {s.username})
                .toLongLong() > 0)
            continue;
        const QString salt = db::make_salt();
        // A demo password is printed in the guide, so its user replaces it at first sign-in.
        db::execute(
            u"INSERT INTO users (username, password_hash, salt, real_name, role, "
            "is_active, created_at, must_change_password) VALUES (?, ?, ?, ?, ?, 1, ?, 1)"_s,
            {s.username, db::hash_password(s.initial_password, salt), salt, s.display_name, s.role,
             db::now()});
        // Only accounts created now are returned; an empty list means that they were all there
        // before.
        added.append(s.username);
    }
    return added;
}

namespace {

// What every patient of the run draws from: the day, the staff and the options.
struct SeedContext {
    QDate today;
    QStringList methods;
    QStringList staff;
    QStringList doctors; // the doctors first, then every member of staff
    QStringList projects;
    bool pictures = false;
};

SeedContext seed_context() {
    SeedContext ctx;
    ctx.today = run_day();
    ctx.methods = dao::get_option_values(u"followup_method"_s);
    ctx.staff = staff_names();
    // Doctors end up in the list twice, so they are drawn more often: with two doctors in a staff
    // of five, each holds two of the seven entries and each other person one. Without a matching
    // name the list still holds the whole staff.
    for (const QString& name : ctx.staff)
        if (name.contains(u"医生"_s))
            ctx.doctors.append(name);
    ctx.doctors += ctx.staff;
    ctx.projects = project_names();
    ctx.pictures = has_image_support();
    return ctx;
}

// The patient's tag values of the run: each category's weighted pool, shuffled once.
class TagPools {
public:
    // Loads the pools first and shuffles them afterwards with the run's generator, before the
    // first patient is drawn. Adding a category here would shift the random values of all
    // patients.
    TagPools(Random& rng, int patients) {
        for (const TagWeights& tw : TAG_WEIGHTS())
            m_pools.append(build_pool(dao::get_option_values(tw.category), tw.weights, patients));
        for (QStringList& pool : m_pools)
            rng.shuffle(pool);
    }
    // These values index m_pools, which is filled in the order of TAG_WEIGHTS(), so both orders
    // must stay the same.
    enum Category { SOURCE, CUSTOMER, BUDGET, HABIT, PAY, SKIN_TYPE, SKIN_ISSUE };
    QString tag(Category category, int i) const {
        const QStringList& pool = m_pools.at(category);
        // Starts again at the front when the index passes the end: index 12 in a pool of 10 takes
        // entry 2. Patients therefore share out the shuffled values without further draws.
        return pool.isEmpty() ? QString() : pool.at(i % pool.size());
    }

private:
    QList<QStringList> m_pools;
};

// An archive number of the creation day not yet taken: P<yyyyMMdd><nnn>.
QString next_archive_no(const QDate& created_day, QHash<QString, int>& created_per_day) {
    const QString day_key = compact(created_day);
    QString archive_no;
    do {
        // The count per day is kept over the whole run, so the second patient of 5 January 2024
        // tries P20240105002 at once. The query skips numbers already in the table, which matters
        // for a run without reset.
        archive_no = u"P%1%2"_s.arg(day_key, digits(++created_per_day[day_key], 3));
    } while (db::scalar(u"SELECT COUNT(*) FROM patients WHERE archive_no = ?"_s, {archive_no})
                 .toLongLong() > 0);
    return archive_no;
}

// One treatment of a visit with its follow-ups, pictures (first treatment only) and consent.
// The draws keep their order, so a run stays reproducible.
void seed_treatment(Random& rng, const SeedContext& ctx, const TimelinePatient& patient,
                    const QDate& visit, int n, qint64 visit_id, const QString& doctor, int t,
                    PatientStats& stats) {
    const qint64 pid = patient.id;
    const QString visit_date = day_text(visit);
    const QDate& today = ctx.today;
    const QStringList& staff = ctx.staff;
    const Project& project = rng.choice(PROJECTS());
    QString reaction, state, note;
    // About 5.5% of the treatments take the reaction, state and note of one abnormal case
    // together, so the three texts fit each other. The other branch draws them separately.
    if (rng.random() < 0.055) {
        const Abnormal& a = rng.choice(ABNORMAL());
        reaction = a.reaction;
        state = a.state;
        note = a.note;
    } else {
        reaction = rng.choice(NORMAL_INTRAOP);
        state = rng.choice(NORMAL_POSTOP);
        note = rng.choice(TREATMENT_NOTES);
    }
    const int cost = round_to_tens(rng.randint(project.low, project.high));
    const QString device = pick_or_empty(rng, project.devices);
    const QString wavelength = pick_or_empty(rng, project.wavelengths);
    const QString energy = pick_or_empty(rng, project.energies);
    // Injection sites, where a project has them, take the place of the general body parts.
    const QString body_part =
        pick_or_empty(rng, project.sites.isEmpty() ? project.parts : project.sites);
    const QString duration =
        project.durations.isEmpty() ? QString() : QString::number(rng.choice(project.durations));
    const QString contraindication = rng.choice(CONTRAINDICATIONS);
    const QString op = rng.choice(staff);
    const QString brand = pick_or_empty(rng, project.brands);
    // "BN", year and month of the run's day and three digits: a draw of 123 in January 2024 gives
    // BN2401123. Without brands there is no batch and no draw.
    const QString batch =
        project.brands.isEmpty()
            ? QString()
            : u"BN%1%2"_s.arg(today.toString(u"yyMM"_s), QString::number(rng.randint(100, 999)));
    const QString dosage = pick_or_empty(rng, project.doses);
    const QString site = pick_or_empty(rng, project.sites);
    const QString medication = rng.choice(MEDICATIONS);
    const QString dressing = rng.choice(DRESSING_POOL);
    const QString steps = project.category == u"激光光电"_s
                              ? QString()
                              : u"清洁 → 消毒 → %1 → 冷敷 → 术后指导"_s.arg(project.name);
    const QString disinfection = rng.choice(DISINFECTION);
    const QString infection = rng.choice(INFECTION);

    // The row is written before the follow-ups, pictures and consent because they all store its
    // id.
    const qint64 tid = dao::create_treatment({{u"patient_id"_s, pid},
                                              {u"visit_id"_s, visit_id},
                                              {u"doctor"_s, doctor},
                                              {u"treat_date"_s, visit_date},
                                              {u"category"_s, project.category},
                                              {u"project_name"_s, project.name},
                                              {u"device_model"_s, device},
                                              {u"wavelength"_s, wavelength},
                                              {u"energy"_s, energy},
                                              {u"body_part"_s, body_part},
                                              {u"duration"_s, duration},
                                              {u"intraop_reaction"_s, reaction},
                                              {u"postop_status"_s, state},
                                              {u"contraindication"_s, contraindication},
                                              {u"operator"_s, op},
                                              {u"product_brand"_s, brand},
                                              {u"batch_no"_s, batch},
                                              {u"dosage"_s, dosage},
                                              {u"injection_site"_s, site},
                                              {u"medication"_s, medication},
                                              {u"dressing"_s, dressing},
                                              {u"procedure_steps"_s, steps},
                                              {u"disinfection"_s, disinfection},
                                              {u"infection_control"_s, infection},
                                              {u"pre_post_eval"_s, project.evaluation},
                                              {u"cost"_s, double(cost)},
                                              {u"notes"_s, note}},
                                             DEMO_OWNER);
    ++stats.treatments;

    // Follow-ups: two or three nodes, planned in their natural order.
    const qint64 node_count = rng.randint(2, 3);
    QStringList nodes = rng.sample(FOLLOWUP_NODE_POOL, node_count);
    // The sample comes in random order. Sorting by position in the pool restores the order in
    // time, which an alphabetical sort of the labels would not give.
    std::sort(nodes.begin(), nodes.end(), [](const QString& a, const QString& b) {
        return FOLLOWUP_NODE_POOL.indexOf(a) < FOLLOWUP_NODE_POOL.indexOf(b);
    });
    const QString method = pick_or_empty(rng, ctx.methods);
    const QList<qint64> ids = dao::generate_followups(pid, {.treat_date = visit_date,
                                                            .project_name = project.name,
                                                            .nodes = nodes,
                                                            .treatment_id = tid,
                                                            .created_by = DEMO_OWNER,
                                                            .method = method});
    stats.followups += ids.size();
    // Right after the planning, so a treatment from months ago does not leave a list of overdue
    // tasks. Its draws belong to the same stream and must stay before those of the pictures and
    // the consent.
    close_due_followups(rng, ids, today, staff);

    // Pictures of the visit, with its first treatment. The categories are drawn
    // also without image support, so the business rows do not depend on it.
    if (t == 0)
        draw_visit_pictures(rng, patient, visit, n, project, tid, ctx.pictures, stats);

    // Uses the same operator as the treatment row, so the form and the record name the same
    // person.
    sign_consent(rng, patient, visit, project, tid, op, ctx.pictures, stats);
}

// One visit of the patient and its one to three treatments.
void seed_visit(Random& rng, const SeedContext& ctx, const TimelinePatient& patient,
                const QDate& visit, int n, PatientStats& stats) {
    const Complaint& complaint = patient.complaint;
    const QString visit_date = day_text(visit);
    // Drawn once and handed to each treatment, so a visit and its treatments name the same doctor.
    const QString doctor = rng.choice(ctx.doctors);
    const qint64 visit_id = dao::create_visit(
        {{u"patient_id"_s, patient.id},
         {u"visit_date"_s, visit_date},
         {u"visit_type"_s, n == 1 ? u"初诊"_s : u"复诊"_s},
         {u"department"_s, u"皮肤科"_s},
         {u"doctor"_s, doctor},
         {u"chief_complaint"_s, n == 1 ? complaint.chief_complaint : u"复诊评估疗效，无特殊不适"_s},
         {u"diagnosis"_s, complaint.diagnosis},
         {u"advice"_s, complaint.advice}},
        DEMO_OWNER);
    ++stats.visits;

    // About 58% of the visits get one treatment, 34% two and 8% three, which is 1.5 on average. A
    // value of 91.9 still gives two, 92 gives three.
    const double w = rng.random() * 100.0;
    const int treatments = w < 58 ? 1 : (w < 92 ? 2 : 3);
    for (int t = 0; t < treatments; ++t)
        seed_treatment(rng, ctx, patient, visit, n, visit_id, doctor, t, stats);
}

// The archive of the i-th name of the pool with its visits.
void seed_patient(Random& rng, const SeedContext& ctx, const TagPools& pools, int i,
                  QHash<QString, int>& created_per_day, PatientStats& stats) {
    using enum TagPools::Category;
    const QDate& today = ctx.today;
    const auto tag = [&pools](TagPools::Category category, int k) {
        return pools.tag(category, k);
    };
    const PoolEntry& entry = NAME_POOL().at(i);

    const QList<QDate> visits = draw_visit_dates(rng, today);
    // The archive is opened 0-3 days before the first visit. For a first visit on the run's day
    // with a draw of 0 it moves to the day before, since the time drawn below could still lie
    // ahead.
    const QDate created_day = before_run_day(visits.first().addDays(-rng.randint(0, 3)), today);
    const int hour = static_cast<int>(rng.randint(9, 18));
    const int minute = static_cast<int>(rng.randint(0, 59));
    const int second = static_cast<int>(rng.randint(0, 59));
    const QString created_at = drawn_stamp(created_day, hour, minute, second);
    const Region& region = rng.choice(REGIONS());

    const std::uint64_t index = std::uint64_t(i);
    // Birth date, id number and phones use generators seeded from the index in the name pool.
    // Changes to the draws of the timeline leave these personal fields alone, though the area code
    // in the id number still comes from the main stream.
    Random birth_rng(SEED + 7 * index);
    // Up to 180 days either side of the birthday implied by the pool's age, so the real age on the
    // run's day can be one year lower: 30 with +100 days is still 29.
    const QDate birth = today.addYears(-entry.age).addDays(birth_rng.randint(-180, 180));
    Random id_rng(SEED + 13 * index);
    // Odd for men, even otherwise, because the 17th digit of the number tells the sex. The range
    // is 2 to 999: a draw of 7 gives 15 for a man and 14 for a woman.
    const qint64 seq = id_rng.randint(1, 499) * 2 + (entry.gender == u"男"_s ? 1 : 0);
    const QString id_card = id_card_number(region.code, birth, seq);
    // The age the patient form derives from this number and birth date, on the run day.
    const auto parsed = dao::parse_id_card(id_card);
    // Taken from the number so that the stored age agrees with the birth date. The pool's age
    // serves only when the number cannot be parsed.
    const int age = parsed ? parsed->age : entry.age;
    const QString phone = phone_number(SEED + 17 * index);
    const QString emergency_phone = phone_number(SEED + 19 * index);

    const QString skin_issue = tag(SKIN_ISSUE, i);
    QString customer_type = tag(CUSTOMER, i);
    // Only a patient with a single visit can be relabelled as new, in about 45% of the cases.
    // Patients with more visits keep their tag and use up no draw here.
    if (visits.size() == 1 && rng.random() < 0.45)
        customer_type = u"新客"_s;
    // Chosen by the skin issue, so complaint, diagnosis and advice of the visits match the tag on
    // the archive.
    const Complaint& complaint = complaint_for(skin_issue);

    // The number is reserved only by the insert below, so no other patient may be created between
    // the two.
    const QString archive_no = next_archive_no(created_day, created_per_day);

    const qint64 need_count = rng.randint(1, 2);
    const QString needs = rng.sample(ctx.projects, need_count).join(u"、"_s);
    const QString contact = entry.name.left(1) + (rng.random() < 0.5 ? u"先生"_s : u"女士"_s);
    const QString past = rng.choice(PAST_HISTORY);
    const QString allergy = rng.choice(ALLERGY_HISTORY);

    // The creation time lies in the past and is given explicitly. DEMO_OWNER as creator is what
    // lets a later reset tell these rows from real patients; any other name would make the next
    // run refuse. The visit count is 0 because no visit row exists yet.
    const qint64 pid = db::insert(u"patients"_s, {{u"archive_no"_s, archive_no},
                                                  {u"name"_s, entry.name},
                                                  {u"gender"_s, entry.gender},
                                                  {u"birth_date"_s, day_text(birth)},
                                                  {u"age"_s, age},
                                                  {u"id_card"_s, id_card},
                                                  {u"phone"_s, phone},
                                                  {u"hometown"_s, region.hometown},
                                                  {u"address"_s, region.address},
                                                  {u"emergency_contact"_s, contact},
                                                  {u"emergency_phone"_s, emergency_phone},
                                                  {u"past_history"_s, past},
                                                  {u"allergy_history"_s, allergy},
                                                  {u"remark"_s, QString()},
                                                  {u"source_channel"_s, tag(SOURCE, i)},
                                                  {u"customer_type"_s, customer_type},
                                                  {u"budget_level"_s, tag(BUDGET, i)},
                                                  {u"consume_habit"_s, tag(HABIT, i)},
                                                  {u"pay_method"_s, tag(PAY, i)},
                                                  {u"skin_type"_s, tag(SKIN_TYPE, i)},
                                                  {u"skin_issue"_s, skin_issue},
                                                  {u"project_needs"_s, needs},
                                                  {u"first_visit"_s, day_text(visits.first())},
                                                  {u"last_visit"_s, day_text(visits.last())},
                                                  {u"visit_count"_s, 0},
                                                  {u"created_at"_s, created_at},
                                                  {u"updated_at"_s, created_at},
                                                  {u"created_by"_s, DEMO_OWNER},
                                                  {u"updated_by"_s, DEMO_OWNER}});
    ++stats.patients;
    const TimelinePatient patient{pid, entry, age, archive_no, phone, skin_issue, complaint};

    // The dates run from the oldest to the newest, so number 1 is the first visit, the one that
    // gets the initial type, the chief complaint and the report.
    for (qsizetype v = 0; v < visits.size(); ++v)
        seed_visit(rng, ctx, patient, visits.at(v), static_cast<int>(v) + 1, stats);
}

} // namespace

PatientStats seed_patients() {
    PatientStats stats;
    const SeedContext ctx = seed_context();
    // One generator runs through all patients in turn. A draw added, removed or moved anywhere
    // below changes each value drawn after it, for the later patients too.
    Random rng(SEED);
    constexpr int PATIENTS = 44;
    const TagPools pools(rng, PATIENTS);
    QHash<QString, int> created_per_day;
    // Also bounded by the name pool: a shorter pool gives fewer patients instead of an index out
    // of range.
    for (int i = 0; i < PATIENTS && i < NAME_POOL().size(); ++i)
        seed_patient(rng, ctx, pools, i, created_per_day, stats);
    return stats;
}

QDate before_run_day(const QDate& day, const QDate& today) {
    // With 10 January as the run's day, the 8th stays the 8th, while the 10th and the 12th both
    // become the 9th.
    return day < today ? day : today.addDays(-1);
}

QString drawn_stamp(const QDate& day, int hour, int minute, int second) {
    // Hour 9, minute 5 and second 0 give "09:05:00"; the padding keeps the stamps in time order
    // when compared as text.
    return u"%1 %2:%3:%4"_s.arg(day_text(day), digits(hour, 2), digits(minute, 2),
                                digits(second, 2));
}

Stats generate(bool reset, bool verbose) {
    // `verbose` silences progress only; problems go through print_problem whatever it is set to.
    const auto say = [verbose](const QString& line) {
        if (verbose)
            print_line(line);
    };
    // First of all, because init_db opens the database for writing. A run without reset deletes
    // nothing and needs no such check.
    if (reset)
        check_not_real(u"演示数据生成"_s);
    db::init_db();
    // Comes after init_db since it needs the open connection. The old level returns when this
    // function ends, by an exception too.
    const RelaxedSync relaxed;
    if (reset) {
        // Backup, then reset: checked_backup throws when it fails, so the deletion below is not
        // reached without it.
        const QString backup = checked_backup(u"before_demo"_s);
        if (!backup.isEmpty())
            say(u"[备份] 已备份原数据库 → %1"_s.arg(QFileInfo(backup).fileName()));
        reset_with_tag(u"before_demo"_s);
        say(u"[清理] 已清空业务数据表、影像与签名目录"_s);
    }
    const QStringList users = seed_staff_users();
    say(u"[账号] 补充演示员工账号：%1"_s.arg(join_or_none(users, u"无（已存在）"_s)));
    say(u"[患者] 正在生成患者档案 / 就诊 / 治疗 / 随访 / 影像 / 同意书 ..."_s);

    Stats stats;
    const PatientStats p = seed_patients();
    stats.patients = p.patients;
    stats.visits = p.visits;
    stats.treatments = p.treatments;
    stats.followups = p.followups;
    stats.consents = p.consents;
    stats.photos = p.photos;
    stats.signs = p.signs;
    stats.announcements = seed_announcements();
    stats.balance = seed_balance_logs(verbose);
    stats.audits = seed_audit_logs();
    // Its count is dropped because Stats has no field for it.
    seed_settings();
    stats.dict_added = sync_dict_items(verbose);
    say(u"[推送] 活动科普推送 %1 条"_s.arg(stats.announcements));
    say(u"[留痕] 操作日志 %1 条"_s.arg(stats.audits));
    say(u"[设置] 已补全机构电话 / 地址 / 报表落款"_s);
    return stats;
}

QString clean() {
    // Keeps the same order as generate: refusal, opening, backup, reset. No demo rows follow, so
    // the business tables stay empty.
    check_not_real(u"清空业务数据"_s);
    db::init_db();
    const QString backup = checked_backup(u"before_clean"_s);
    // The same tag names the backup and the folders moved aside, so the files and the database of
    // one cleaning can be found together.
    reset_with_tag(u"before_clean"_s);
    return backup;
}

} // namespace demo_data
