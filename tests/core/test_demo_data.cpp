// The demonstration data set: the seeded streams and pool shares, a run on a fresh folder
// (its printed lines and JSON, and the rules the rows must keep), a second run on the same
// day, and the safeguards of the reset (real data, failed backup, media moved aside, links).
#include "config.h"
#include "dao/audit.h"
#include "dao/idcard.h"
#include "dao/patients.h"
#include "dao/verification.h"
#include "db.h"
#include "demo_data/demo_data.h"
#include "demo_data/program.h"
#include "demo_data/random.h"
#include "settings.h"
#include "test_support/records.h"
#include "test_support/second_program.h"
#include "test_support/temp_data.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using test_support::TempDataDir;

namespace {

// The stamps in expected file names, such as 20261221_100000, come from this time. TODAY is its
// date part, so the two must change together.
const QString RUN_TIME = u"2026-12-21 10:00:00"_s;
const QString TODAY = u"2026-12-21"_s;

using test_support::count;

// Collects what a run prints, restoring standard output afterwards.
struct Captured {
    // A printed block is split at its line breaks, so the JSON arrives as separate entries that a
    // test can skip, count or join again. Error output is kept as it was passed.
    QStringList out;
    QStringList err;
    Captured() {
        // The callbacks hold a pointer to this object, so it must stay where it was created for as
        // long as output may be printed.
        demo_data::set_output([this](const QString& line) { out += line.split(u'\n'); });
        demo_data::set_error_output([this](const QString& line) { err.append(line); });
    }
    // Empty functions replace the callbacks, because their pointer would dangle once the object is
    // gone.
    ~Captured() {
        demo_data::set_output({});
        demo_data::set_error_output({});
    }
};

// The business columns of every generated row, without the run-time stamps.
QStringList business_rows() {
    QStringList rows;
    for (const QString& table :
         {u"patients"_s, u"visits"_s, u"treatments"_s, u"followups"_s, u"media"_s, u"consents"_s,
          u"balance_logs"_s, u"announcements"_s}) {
        for (const db::Row& row : db::query(u"SELECT * FROM %1 ORDER BY id"_s.arg(table))) {
            QStringList cells{table};
            // updated_at is left out everywhere and created_at everywhere except in patients.
            // There it belongs to the generated data, since the archive number contains its date.
            for (const QString& column : row.columns())
                if (column != u"updated_at"_s &&
                    (column != u"created_at"_s || table == u"patients"_s))
                    cells.append(column + u'=' + row.text(column));
            rows.append(cells.join(u'|'));
        }
    }
    return rows;
}

// Relative path -> SHA-256 of every file below the folder.
QMap<QString, QByteArray> file_digests(const QString& folder) {
    QMap<QString, QByteArray> digests;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // An unreadable file gets no entry, so it shows up as a difference between two maps, not
        // as an empty digest.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The key is relative to the folder, so a folder that was moved or renamed still compares
        // equal to its earlier state.
        digests.insert(QDir(folder).relativeFilePath(path),
                       QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return digests;
}

// Checks length and check character. The first 17 digits are multiplied by their weights and
// summed, and the remainder by 11 picks the last character from the table: a sum of 167 leaves 2,
// so the number must end in X. A lowercase x does not match.
bool valid_id_card(const QString& id) {
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    if (id.size() != 18)
        return false;
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += id.at(i).digitValue() * weights[i];
    return id.at(17) == u"10X98765432"_s.at(sum % 11);
}

// Makes the parent folders first, since opening a file does not create them.
void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// The tests that touch data create a TempDataDir as their first local, so it is destroyed last,
// after the Captured object and anything else that relies on the folder.
class TestDemoData : public QObject {
    Q_OBJECT

private slots:
    void random_streams_are_reproducible();
    void pool_shares_data();
    void pool_shares();
    void fresh_run_prints_the_steps_and_keeps_the_rules();
    void second_run_on_the_same_day_gives_the_same_data();
    void ages_and_times_agree_with_the_run();
    void real_patients_stop_the_run();
    void refusal_on_real_data_leaves_the_file_as_it_was();
    void run_is_refused_while_the_program_runs();
    void failed_backup_stops_before_anything_is_deleted();
    void reset_moves_files_aside_without_following_links();
    void clean_backs_up_and_empties();
    void reset_leaves_nothing_of_the_old_clinic();
    void unknown_arguments_get_the_usage_line();
};

// Draws from two generators with the same seed in step. The calls are mixed on purpose: if one
// kind of draw used up a different amount of the stream in a or b, the following values would
// part.
void TestDemoData::random_streams_are_reproducible() {
    demo_data::Random a(demo_data::SEED);
    demo_data::Random b(demo_data::SEED);
    bool low = false, high = false;
    for (int i = 0; i < 5000; ++i) {
        const qint64 v = a.randint(25, 90);
        QCOMPARE(b.randint(25, 90), v);
        QVERIFY(v >= 25 && v <= 90);
        // Both ends of randint belong to its range. With 66 possible values and 5000 draws, each
        // end is practically certain to turn up.
        low = low || v == 25;
        high = high || v == 90;
        const double u = a.uniform(0.8, 0.98);
        QCOMPARE(b.uniform(0.8, 0.98), u);
        // uniform includes its lower bound and excludes the upper one.
        QVERIFY(u >= 0.8 && u < 0.98);
    }
    QVERIFY(low && high);

    QStringList first = {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s};
    QStringList second = first;
    // shuffle works in place, so each generator gets its own copy of the same list. The samples
    // below then start from equal input.
    a.shuffle(first);
    b.shuffle(second);
    QCOMPARE(first, second);
    QCOMPARE(a.sample(first, 3), b.sample(second, 3));
    QCOMPARE(a.gauss(128, 14), b.gauss(128, 14));
}

// The expected shares follow the largest remainder: each value gets the whole part of 44 * weight
// / sum, and the patients left over go one each to the largest fractions.
void TestDemoData::pool_shares_data() {
    QTest::addColumn<QList<int>>("weights");
    QTest::addColumn<int>("values");
    QTest::addColumn<QList<int>>("shares");
    QTest::newRow("source channels") << QList<int>{14, 11, 12, 12, 16, 10, 11, 7, 4} << 9
                                     << QList<int>{6, 5, 6, 5, 7, 5, 5, 3, 2};
    QTest::newRow("customer types")
        << QList<int>{24, 14, 18, 14, 12, 18} << 6 << QList<int>{11, 6, 8, 6, 5, 8};
    QTest::newRow("budget levels") << QList<int>{8, 30, 34, 28} << 4 << QList<int>{4, 13, 15, 12};
    QTest::newRow("consumption habits")
        << QList<int>{22, 20, 13, 15, 30} << 5 << QList<int>{10, 9, 6, 6, 13};
    // 44 patients at 42, 46 and 12 percent give 18.48, 20.24 and 5.28. The whole parts make 43,
    // and the one left goes to .48, the largest fraction: 19, 20, 5.
    QTest::newRow("payment methods") << QList<int>{42, 46, 12} << 3 << QList<int>{19, 20, 5};
    QTest::newRow("skin types") << QList<int>{16, 22, 12, 34, 16} << 5
                                << QList<int>{7, 10, 5, 15, 7};
    QTest::newRow("skin issues") << QList<int>{12, 15, 9, 10, 11, 9, 11, 7, 6, 5} << 10
                                 << QList<int>{6, 7, 4, 5, 5, 4, 5, 3, 3, 2};
    // Only the first two weights count, so the sum is 88, not 100, and the shares come out whole:
    // 44 * 42 / 88 = 21 and 44 * 46 / 88 = 23.
    QTest::newRow("fewer values than weights") << QList<int>{42, 46, 12} << 2 << QList<int>{21, 23};
    QTest::newRow("values beyond the weights get nothing")
        << QList<int>{3, 1} << 4 << QList<int>{33, 11, 0, 0};
    // Each value is due 14.67. Three times 14 leaves 2 patients, and with equal fractions the
    // first two values get them.
    QTest::newRow("ties go to the earlier value")
        << QList<int>{1, 1, 1} << 3 << QList<int>{15, 15, 14};
}

void TestDemoData::pool_shares() {
    QFETCH(QList<int>, weights);
    QFETCH(int, values);
    QFETCH(QList<int>, shares);
    // 44 is the number of patients in the demonstration set, so the shares of each row add up to
    // it.
    QCOMPARE(demo_data::pool_shares(weights, values, 44), shares);
}

// Runs the whole program once without arguments, then checks its printed lines, its JSON and
// finally the rows and files themselves against the rules for believable data.
void TestDemoData::fresh_run_prints_the_steps_and_keeps_the_rules() {
    TempDataDir dir;
    test_support::set_now(RUN_TIME);
    // An earlier audit record: the generated ones must continue its numbering.
    dao::add_audit(std::nullopt, {.action = u"登录系统"_s, .module = u"登录"_s});
    const qint64 last_audit = count(u"SELECT MAX(id) FROM audit_logs"_s);
    Captured captured;
    QCOMPARE(demo_data::run_program({}), demo_data::EXIT_OK);

    // Nine step lines, then the statistics as JSON in the documented layout.
    const QStringList& out = captured.out;
    // The order matters as much as the texts: the backup line has to come before the cleaning
    // line. Lines with varying figures are given only by their label.
    const QStringList prefixes = {
        u"[备份] 已备份原数据库 → patients_before_demo_20261221_100000.db"_s,
        u"[清理] "_s,
        u"[账号] 补充演示员工账号：wang、liu"_s,
        u"[患者] "_s,
        u"[储值] "_s,
        u"[字典] "_s,
        u"[推送] 活动科普推送 8 条"_s,
        u"[留痕] 操作日志 220 条"_s,
        u"[设置] "_s};
    // Guards the index access in the loop and makes sure something follows the step lines.
    QVERIFY(out.size() > prefixes.size());
    for (qsizetype i = 0; i < prefixes.size(); ++i)
        QVERIFY2(out.at(i).startsWith(prefixes.at(i)), qPrintable(out.at(i)));
    const QString json = out.mid(prefixes.size()).join(u'\n');
    QVERIFY(json.startsWith(u"{\n  \"patients\": 44,\n  \"visits\": "_s));
    QVERIFY(json.contains(u"\n  \"balance\": {\n    \"holders\": "_s));
    QVERIFY(json.endsWith(u"\n}"_s));
    const QStringList keys = {u"patients"_s, u"visits"_s, u"treatments"_s, u"followups"_s,
                              u"consents"_s, u"photos"_s, u"signs"_s,      u"announcements"_s,
                              u"balance"_s,  u"audits"_s, u"dict_added"_s};
    // Each key must be found after the one before it, which proves the printed order. The parsed
    // QJsonObject below could not show this, since it does not keep the order of the text. The
    // line break and two spaces match top-level keys only.
    qsizetype at = 0;
    for (const QString& key : keys) {
        const qsizetype found = json.indexOf(u"\n  \""_s + key + u"\": "_s);
        QVERIFY2(found > at, qPrintable(key));
        at = found;
    }
    const QJsonObject stats = QJsonDocument::fromJson(json.toUtf8()).object();
    QCOMPARE(stats.value(u"patients"_s).toInt(), 44);
    QCOMPARE(stats.value(u"announcements"_s).toInt(), 8);
    QCOMPARE(stats.value(u"audits"_s).toInt(), 220);
    QVERIFY(stats.value(u"photos"_s).toInt() > 44);
    // Each consent has its own signature picture, so the two figures must agree.
    QCOMPARE(stats.value(u"signs"_s).toInt(), stats.value(u"consents"_s).toInt());
    // The timing goes to error output, which leaves the steps and the JSON alone on standard
    // output.
    QVERIFY(!captured.err.isEmpty() && captured.err.last().startsWith(u"[耗时] "_s));

    // The program closed the database; the checks below reopen it.
    QCOMPARE(count(u"SELECT MIN(id) FROM patients"_s), 1);
    QCOMPARE(count(u"SELECT MAX(id) FROM patients"_s), 44);
    // Patient ids start again at 1, but audit ids go on after the earlier record, so the reset
    // must not restart that numbering.
    QVERIFY(count(u"SELECT MIN(id) FROM audit_logs"_s) > last_audit);
    // The back-dated history (220 records within the last 176 days) plus the ledger's own
    // records, written at the time of the run on behalf of the generator.
    const QString ledger = u"real_name = '演示数据'"_s;
    // The ledger's records carry the generator's name in real_name. Leaving them out must give
    // exactly the 220 records of the printed line.
    QCOMPARE(count(u"SELECT COUNT(*) FROM audit_logs WHERE NOT (%1)"_s.arg(ledger)), 220);
    // The run day counts as one of the 176 days, hence 175 days back: the earliest date allowed is
    // 2026-06-29.
    QCOMPARE(count(u"SELECT COUNT(*) FROM audit_logs WHERE NOT (%1) AND created_at < date(?, "
                   "'-175 days')"_s.arg(ledger),
                   {TODAY}),
             0);
    QCOMPARE(count(u"SELECT COUNT(*) FROM audit_logs WHERE %1 AND created_at <> ?"_s.arg(ledger),
                   {RUN_TIME}),
             0);

    // Archive numbers: consecutive per creation date from 001.
    QMap<QString, QStringList> per_day;
    for (const db::Row& p : db::query(u"SELECT * FROM patients ORDER BY id"_s)) {
        const QString archive = p.text(u"archive_no"_s);
        // An archive number is one letter, eight digits for the creation date and then the
        // sequence. Positions 1 to 8 must equal created_at without its dashes.
        QCOMPARE(archive.mid(1, 8), p.text(u"created_at"_s).left(10).remove(u'-'));
        // Patients are read by id, so each day's list also shows that the sequence rises in the
        // order of creation.
        per_day[archive.mid(1, 8)].append(archive.mid(9));
        // Identity numbers carry their check character and the gender in the sequence.
        const QString id = p.text(u"id_card"_s);
        QVERIFY2(valid_id_card(id), qPrintable(id));
        // The 17th digit, at index 16, is odd for a man and even for a woman.
        QCOMPARE(id.at(16).digitValue() % 2 == 1, p.text(u"gender"_s) == u"男"_s);
        // The eight digits from index 6 are the birth date, so they must repeat the birth_date
        // column without its dashes.
        QCOMPARE(id.mid(6, 8), p.text(u"birth_date"_s).remove(u'-'));
        // Dates are compared as text, which works because year, month and day stand in that order
        // at fixed width.
        QVERIFY(p.text(u"last_visit"_s) <= TODAY);
        QVERIFY(p.integer(u"visit_count"_s) >= 1 && p.integer(u"visit_count"_s) <= 4);
    }
    // The first patient of a day must have 001, the second 002, and so on without a gap or a
    // repeat.
    for (const QStringList& seqs : per_day) {
        for (qsizetype i = 0; i < seqs.size(); ++i)
            QCOMPARE(seqs.at(i), u"%1"_s.arg(i + 1, 3, 10, QChar(u'0')));
    }

    // Costs: multiples of 10 within the project's price range.
    for (const db::Row& t : db::query(u"SELECT project_name, cost FROM treatments"_s)) {
        const double cost = t.real(u"cost"_s);
        QCOMPARE(std::fmod(cost, 10.0), 0.0);
        bool in_range = false;
        // A treatment whose project is not in the list leaves in_range false, so an unknown name
        // fails just like a price outside the range.
        for (const demo_data::Project& p : demo_data::PROJECTS())
            if (p.name == t.text(u"project_name"_s))
                in_range = cost >= p.low && cost <= p.high;
        QVERIFY2(in_range, qPrintable(t.text(u"project_name"_s)));
    }

    // Follow-ups: every future one open; every one closed is closed on or before the run day.
    QCOMPARE(count(u"SELECT COUNT(*) FROM followups WHERE plan_date > ? AND status <> '待随访'"_s,
                   {TODAY}),
             0);
    // The other side of the rule: a plan more than 60 days old may no longer be open.
    QCOMPARE(count(u"SELECT COUNT(*) FROM followups WHERE plan_date < date(?, '-60 days') "
                   "AND status = '待随访'"_s,
                   {TODAY}),
             0);
    // Open follow-ups have no completion time, and a comparison with NULL is not true in SQL, so
    // they are not counted.
    QCOMPARE(
        count(u"SELECT COUNT(*) FROM followups WHERE completed_at > ?"_s, {TODAY + u" 23:59:59"_s}),
        0);

    // Ledger: recharges in whole thousands; each balance is its last balance_after, never < 0.
    QCOMPARE(count(u"SELECT COUNT(*) FROM balance_logs WHERE kind = '充值' "
                   "AND (amount < 1000 OR CAST(amount AS INTEGER) % 1000 <> 0)"_s),
             0);
    // Makes sure the ledger also contains deductions, or the balance checks below would only ever
    // see money coming in.
    QVERIFY(count(u"SELECT COUNT(*) FROM balance_logs WHERE kind = '划扣'"_s) > 0);
    for (const db::Row& p :
         db::query(u"SELECT id, balance FROM patients WHERE id IN (SELECT patient_id FROM "
                   "balance_logs)"_s)) {
        // The highest id is the latest booking, so its balance_after is what the patient row has
        // to show.
        const double last = db::scalar(u"SELECT balance_after FROM balance_logs WHERE patient_id "
                                       "= ? ORDER BY id DESC LIMIT 1"_s,
                                       {p.value(u"id"_s)})
                                .toDouble();
        QCOMPARE(p.real(u"balance"_s), last);
        QVERIFY(last >= 0);
    }

    // Every picture and signature a row names exists.
    for (const db::Row& m : db::query(u"SELECT file_path FROM media"_s))
        QVERIFY(QFileInfo::exists(QDir(config::MEDIA_DIR()).filePath(m.text(u"file_path"_s))));
    for (const db::Row& c : db::query(u"SELECT signature_path, content FROM consents"_s)) {
        QVERIFY(QFileInfo::exists(QDir(config::SIGN_DIR()).filePath(c.text(u"signature_path"_s))));
        // A {name} left in the text would mean the template was stored without filling in the
        // patient.
        QVERIFY(!c.text(u"content"_s).contains(u"{name}"_s));
    }
    QVERIFY(!settings::report_sign().isEmpty());

    // The dictionary holds every value the data uses: a second sync adds nothing.
    QCOMPARE(demo_data::sync_dict_items(true), 0);
    // out refers to the live list in captured, so it also contains the line that the sync just
    // printed.
    QCOMPARE(out.last(), u"[字典] 自动补登记 0 项：无（已全部在字典中）"_s);
    const demo_data::Summary summary = demo_data::summary();
    // The summary is a list of pairs, not a map, so the position of an entry is part of the
    // result. The value is compared as a qint64, the type it is stored with.
    QCOMPARE(summary.first(), (std::pair<QString, QVariant>(u"patients"_s, qint64(44))));
    QVERIFY(demo_data::summary_json(summary).contains(u"\n  \"储值流水\": "_s));
}

// Generates twice on one day at different hours and expects equal rows and pictures, while changes
// the clinic made to accounts, templates and settings in between survive.
void TestDemoData::second_run_on_the_same_day_gives_the_same_data() {
    TempDataDir dir;
    test_support::set_now(RUN_TIME);
    Captured captured;
    demo_data::generate(true, true);
    const QStringList rows = business_rows();
    const auto media = file_digests(config::MEDIA_DIR());
    const auto signs = file_digests(config::SIGN_DIR());
    // Two empty maps would compare equal, so the first run must have produced files for the later
    // comparison to mean anything.
    QVERIFY(!media.isEmpty() && !signs.isEmpty());

    // The clinic's own changes between the runs.
    db::execute(u"UPDATE users SET phone = '13700000000' WHERE username = 'wang'"_s);
    db::execute(u"UPDATE consent_templates SET remark = '本院修订' WHERE id = 1"_s);
    db::execute(u"UPDATE settings SET value = '029-1234 5678' WHERE key = 'org_phone'"_s);
    db::execute(u"UPDATE settings SET value = '' WHERE key = 'org_address'"_s);
    // The updates above went straight to the table, past the settings module, so it has to read
    // its values again.
    settings::reload();
    const qint64 dict_items = count(u"SELECT COUNT(*) FROM dict_items"_s);

    // The day stays the same and only the hour moves. The later time also gives the folder moved
    // aside a name of its own.
    test_support::set_now(u"2026-12-21 15:30:00"_s);
    // Drops the first run's lines, so the checks below can only match what the second run printed.
    captured.out.clear();
    demo_data::generate(true, true);
    QCOMPARE(business_rows(), rows);
    QCOMPARE(file_digests(config::MEDIA_DIR()), media);
    QCOMPARE(file_digests(config::SIGN_DIR()), signs);
    // The accounts and dictionary entries already exist, so the second run has to say that it
    // added none.
    QVERIFY(captured.out.contains(u"[账号] 补充演示员工账号：无（已存在）"_s));
    QVERIFY(captured.out.contains(u"[字典] 自动补登记 0 项：无（已全部在字典中）"_s));

    QCOMPARE(count(u"SELECT COUNT(*) FROM users WHERE phone = '13700000000'"_s), 1);
    QCOMPARE(count(u"SELECT COUNT(*) FROM consent_templates WHERE remark = '本院修订'"_s), 1);
    QCOMPARE(count(u"SELECT COUNT(*) FROM dict_items"_s), dict_items);
    // A filled setting is kept as the clinic entered it, while the emptied address gets a value
    // again.
    QCOMPARE(settings::org_phone(), u"029-1234 5678"_s);
    QVERIFY(!settings::org_address().isEmpty());
    // The first run's pictures were moved aside, not deleted.
    const QString aside = QDir(config::DATA_DIR()).filePath(u"media_before_demo_20261221_153000"_s);
    // Compares contents and relative paths, so the whole folder must have moved without a change.
    QCOMPARE(file_digests(aside), media);
}

// Bookings, closed days and stored comparisons belong to the patients, ledger and photos a
// reset replaces: a booking or a comparison kept would land on new rows with the old ids, a
// close would pin figures of rows now gone.
void TestDemoData::reset_leaves_nothing_of_the_old_clinic() {
    TempDataDir dir;
    test_support::set_now(RUN_TIME);
    Captured captured;
    demo_data::generate(true, false);
    // Patient 1 exists after any reset because the numbering starts there again, which is also how
    // a leftover booking would land on a new patient.
    db::execute(u"INSERT INTO appointments (patient_id, doctor, start_at, duration) "
                "VALUES (1, '林医生', '2026-12-22 09:00', 30)"_s);
    db::execute(u"INSERT INTO daily_closes (day, figures, closed_at, closed_by) "
                "VALUES ('2026-12-20', '{}', '2026-12-20 20:00:00', 'admin')"_s);
    // Takes the first two different photos of one patient. The condition b.id > a.id keeps a photo
    // from being paired with itself.
    db::execute(u"INSERT INTO media_comparisons (patient_id, first_media_id, second_media_id) "
                "SELECT a.patient_id, a.id, b.id FROM media a JOIN media b "
                "ON b.patient_id = a.patient_id AND b.id > a.id LIMIT 1"_s);
    // An INSERT from a SELECT that finds nothing succeeds without a row, so this confirms that
    // there is a comparison to clear.
    QCOMPARE(count(u"SELECT COUNT(*) FROM media_comparisons"_s), 1);

    test_support::set_now(u"2026-12-21 15:30:00"_s);
    demo_data::generate(true, false);
    QCOMPARE(count(u"SELECT COUNT(*) FROM appointments"_s), 0);
    QCOMPARE(count(u"SELECT COUNT(*) FROM daily_closes"_s), 0);
    QCOMPARE(count(u"SELECT COUNT(*) FROM media_comparisons"_s), 0);
    // SQLite keeps the last number of an AUTOINCREMENT table here. With the entry gone, the next
    // comparison starts at 1 again.
    QCOMPARE(count(u"SELECT COUNT(*) FROM sqlite_sequence WHERE name = 'media_comparisons'"_s), 0);
    const dao::RecordsCheck check = dao::verify_records(dao::RecordsScope::All);
    QVERIFY2(check.error.isEmpty(), qPrintable(check.error));
    // The audit chain and the ledger result may be absent, so each is tested before it is read. An
    // absent one fails the test instead of passing unnoticed.
    QVERIFY2(check.chain && check.chain->ok, qPrintable(check.summary()));
    QVERIFY2(check.ledger && check.ledger->ok(), qPrintable(check.summary()));
}

// Starts early in the day, at 07:00, so that a time drawn for the run day itself would probably
// lie in the future and be noticed.
void TestDemoData::ages_and_times_agree_with_the_run() {
    TempDataDir dir;
    const QString start = u"2026-12-21 07:00:00"_s;
    test_support::set_now(start);
    Captured captured;
    demo_data::generate(true, true);

    // Ages as the patient form derives them from the identity number and birth date.
    const db::Rows patients = db::query(u"SELECT name, age, birth_date, id_card FROM patients"_s);
    QCOMPARE(patients.size(), 44);
    for (const db::Row& p : patients) {
        // Parsing uses the same pinned clock as the run, so the age worked out here must equal the
        // stored one to the year.
        const auto parsed = dao::parse_id_card(p.text(u"id_card"_s));
        QVERIFY(parsed);
        QCOMPARE(p.text(u"birth_date"_s), parsed->birth_date);
        QVERIFY2(p.integer(u"age"_s) == parsed->age, qPrintable(p.text(u"name"_s)));
    }
    // No time after the run's start: drawn times lie before its day, run-time stamps at it.
    QCOMPARE(count(u"SELECT COUNT(*) FROM patients WHERE created_at >= '2026-12-21'"_s), 0);
    QCOMPARE(count(u"SELECT COUNT(*) FROM followups WHERE completed_at >= '2026-12-21'"_s), 0);
    // Unlike the drawn times above, audit stamps may equal the start, because records written
    // during the run carry the pinned time.
    QCOMPARE(count(u"SELECT COUNT(*) FROM audit_logs WHERE created_at > ?"_s, {start}), 0);
    QCOMPARE(count(u"SELECT COUNT(*) FROM followups WHERE plan_date >= '2026-12-21' "
                   "AND status <> '待随访'"_s),
             0);
    // Without any completed follow-up, the check on completion times above would pass on an empty
    // set.
    QVERIFY(count(u"SELECT COUNT(*) FROM followups WHERE completed_at IS NOT NULL"_s) > 0);
    // A date on the run day is moved back to the day before, from the 21st to the 20th. An earlier
    // date such as the 1st is returned unchanged.
    QCOMPARE(demo_data::before_run_day(QDate(2026, 12, 21), QDate(2026, 12, 21)),
             QDate(2026, 12, 20));
    QCOMPARE(demo_data::before_run_day(QDate(2026, 12, 1), QDate(2026, 12, 21)),
             QDate(2026, 12, 1));
}

// One patient entered under a creator other than the generator or the first start is enough to
// refuse the run before it backs up, moves or deletes anything.
void TestDemoData::real_patients_stop_the_run() {
    TempDataDir dir;
    const qint64 pid = dao::create_patient({{u"name"_s, u"王五"_s}}, u"陈前台"_s);
    const QString photo = QDir(config::MEDIA_DIR()).filePath(u"%1/photo.jpg"_s.arg(pid));
    write_file(photo, "clinic photo");
    const qint64 patients = count(u"SELECT COUNT(*) FROM patients"_s);
    QVERIFY(demo_data::has_real_data());

    Captured captured;
    QCOMPARE(demo_data::run_program({}), demo_data::EXIT_REFUSED);
    QVERIFY(captured.err.first().startsWith(u"[拒绝] "_s));
    QVERIFY(captured.out.isEmpty());
    QCOMPARE(count(u"SELECT COUNT(*) FROM patients"_s), patients);
    QVERIFY(QFileInfo::exists(photo));
    // The refusal comes before the backup step, so the backup folder is either absent or has no
    // files in it.
    QVERIFY(!QFileInfo::exists(config::BACKUP_DIR()) ||
            QDir(config::BACKUP_DIR()).isEmpty(QDir::Files));
    // run_program() turns the stop into an exit code, but clean(), called directly, lets the
    // exception through.
    QVERIFY_THROWS_EXCEPTION(demo_data::RunStopped, demo_data::clean());

    // An empty creator is someone else too; the first start's samples are not real data.
    db::execute(u"UPDATE patients SET created_by = '' WHERE id = ?"_s, {pid});
    QVERIFY(demo_data::has_real_data());
    db::execute(u"DELETE FROM patients WHERE id = ?"_s, {pid});
    // Only the sample patients of the first start are left now, and they do not block a run.
    QVERIFY(!demo_data::has_real_data());
}

namespace {

// Gives an empty digest if the file cannot be opened, which callers can tell from a real one,
// since even an empty file has a non-empty SHA-256.
QByteArray file_digest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

} // namespace

// The real-data check reads on a connection that cannot write, before anything opens the file
// for writing: not one byte of it changes.
void TestDemoData::refusal_on_real_data_leaves_the_file_as_it_was() {
    TempDataDir dir;
    dao::create_patient({{u"name"_s, u"王五"_s}}, u"陈前台"_s);
    // The test's own connection is closed before the first digest, so it cannot change the file
    // between the two readings.
    db::close_conn();
    const QByteArray before = file_digest(config::DB_PATH());
    QVERIFY(!before.isEmpty());

    Captured captured;
    QCOMPARE(demo_data::run_program({}), demo_data::EXIT_REFUSED);
    QVERIFY(captured.err.first().startsWith(u"[拒绝] 数据库中已有诊所自己录入的患者档案"_s));
    // A refused run leaves no connection open either, so the digest is taken from a file this
    // process is no longer using.
    QVERIFY(!db::conn_open());
    QCOMPARE(file_digest(config::DB_PATH()), before);
    // The direct call to clean() has to keep the same promise, hence the second digest after it.
    QVERIFY_THROWS_EXCEPTION(demo_data::RunStopped, demo_data::clean());
    QCOMPARE(file_digest(config::DB_PATH()), before);
}

// The desktop program holds the data folder: the generator changes nothing beside it.
void TestDemoData::run_is_refused_while_the_program_runs() {
    TempDataDir dir;
    db::close_conn();
    const QByteArray before = file_digest(config::DB_PATH());
    // A second process has to hold the data folder.
    test_support::SecondProgram program(u"hold"_s, dir.base());
    // Waiting for this line makes sure the other process really holds the folder. Without it the
    // run could start first and go through.
    QCOMPARE(program.next_line(), QByteArray("held"));

    Captured captured;
    QCOMPARE(demo_data::run_program({}), demo_data::EXIT_REFUSED);
    QCOMPARE(
        captured.err.first(),
        u"[拒绝] 本系统正在使用这个数据文件夹，请先退出本系统再生成演示数据，未做任何改动。"_s);
    QVERIFY(captured.out.isEmpty());
    QCOMPARE(file_digest(config::DB_PATH()), before);
    // Not even the backup folder is created, so the check for a running program has to come before
    // the backup.
    QVERIFY(!QFileInfo::exists(config::BACKUP_DIR()));
}

void TestDemoData::failed_backup_stops_before_anything_is_deleted() {
    TempDataDir dir;
    // A fresh data folder already contains sample patients. Their number must be above zero, or an
    // unchanged count would prove nothing.
    const qint64 patients = count(u"SELECT COUNT(*) FROM patients"_s);
    QVERIFY(patients > 0);
    const QString photo = QDir(config::MEDIA_DIR()).filePath(u"1/a.jpg"_s);
    write_file(photo, "photo");
    // A file where the backup folder belongs: no backup can be written.
    write_file(config::BACKUP_DIR(), "not a folder");

    Captured captured;
    QVERIFY_THROWS_EXCEPTION(demo_data::RunStopped, demo_data::generate(true, true));
    QCOMPARE(count(u"SELECT COUNT(*) FROM patients"_s), patients);
    QVERIFY(QFileInfo::exists(photo));
    // The first line of a run reports the backup, so no output means the run stopped before that
    // step was complete.
    QVERIFY(captured.out.isEmpty());
}

void TestDemoData::reset_moves_files_aside_without_following_links() {
    TempDataDir dir;
    test_support::set_now(RUN_TIME);
    // Gives the audit log a known last number, which the end of the test compares with.
    dao::add_audit(std::nullopt, {.action = u"登录系统"_s, .module = u"登录"_s});
    const qint64 audit = count(u"SELECT MAX(id) FROM audit_logs"_s);
    const QDir media(config::MEDIA_DIR());
    write_file(media.filePath(u"5/a.jpg"_s), "photo");
    write_file(QDir(config::SIGN_DIR()).filePath(u"5/s.png"_s), "sign");
    // A link to a folder outside: moved as a link, its target untouched.
    const QString outside = dir.path(u"outside/keep.jpg"_s);
    // This file lies outside the media folder and can only be reached through the link, so its
    // survival shows that the link was not followed.
    write_file(outside, "elsewhere");
#ifdef Q_OS_WIN
    // Windows makes a shortcut file; it is a link to Qt only with its .lnk suffix.
    const QString link = u"linked.lnk"_s;
#else
    const QString link = u"linked"_s;
#endif
    // The link points to the folder, not to the file, because following it would mean moving or
    // deleting everything inside.
    QVERIFY(QFile::link(dir.path(u"outside"_s), media.filePath(link)));

    Captured captured;
    demo_data::reset_business_data();
    QVERIFY(captured.err.isEmpty());
    // The System flag also lists entries the other filters leave out, such as links with a missing
    // target on Unix and .lnk files on Windows, so a link left behind would be noticed.
    QVERIFY(media.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System));
    QVERIFY(QDir(config::SIGN_DIR()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    const QDir data(config::DATA_DIR());
    QVERIFY(QFileInfo::exists(data.filePath(u"media_before_demo_20261221_100000/5/a.jpg"_s)));
    // The entry must still be a link after the move, not a copy of the folder it points to.
    QVERIFY(QFileInfo(data.filePath(u"media_before_demo_20261221_100000/"_s + link)).isSymLink());
    QVERIFY(QFileInfo::exists(data.filePath(u"signatures_before_demo_20261221_100000/5/s.png"_s)));
    QVERIFY(QFileInfo::exists(outside));

    QCOMPARE(count(u"SELECT COUNT(*) FROM patients"_s), 0);
    // The first new patient gets id 1, so the reset also cleared the numbering and not just the
    // rows.
    QCOMPARE(dao::create_patient({{u"name"_s, u"新患者"_s}}, demo_data::DEMO_OWNER), 1);
    dao::add_audit(std::nullopt, {.action = u"登录系统"_s, .module = u"登录"_s});
    // Exactly one above the earlier record: the audit numbering goes on, and neither the reset nor
    // the new patient added a record in between.
    QCOMPARE(count(u"SELECT MAX(id) FROM audit_logs"_s), audit + 1);
}

// Cleaning takes the same precautions as a reset before generating, but its backup and the folder
// moved aside have before_clean in their names, not before_demo.
void TestDemoData::clean_backs_up_and_empties() {
    TempDataDir dir;
    test_support::set_now(RUN_TIME);
    write_file(QDir(config::MEDIA_DIR()).filePath(u"1/a.jpg"_s), "photo");
    const QString backup = demo_data::clean();
    QCOMPARE(QFileInfo(backup).fileName(), u"patients_before_clean_20261221_100000.db"_s);
    // An empty file under the right name would not be a backup, so the size is checked too.
    QVERIFY(QFileInfo(backup).size() > 0);
    QCOMPARE(count(u"SELECT COUNT(*) FROM patients"_s), 0);
    QCOMPARE(count(u"SELECT COUNT(*) FROM visits"_s), 0);
    QVERIFY(QFileInfo::exists(
        QDir(config::DATA_DIR()).filePath(u"media_before_clean_20261221_100000/1/a.jpg"_s)));
}

void TestDemoData::unknown_arguments_get_the_usage_line() {
    TempDataDir dir;
    Captured captured;
    // An unknown argument must end the run before any step, with the usage line on error output
    // and nothing on standard output.
    QCOMPARE(demo_data::run_program({u"--fast"_s}), demo_data::EXIT_USAGE);
    QVERIFY(captured.err.last().startsWith(u"用法：lumeris-demo"_s));
    QVERIFY(captured.out.isEmpty());
    QVERIFY(!demo_data::has_real_data());
    // The three sample patients of the first start are still there, so the wrong call did not
    // clear the data.
    QCOMPARE(count(u"SELECT COUNT(*) FROM patients WHERE created_by = '系统初始化'"_s), 3);
}

// This main creates a GUI application when the Qt Gui module is linked, unlike the guiless
// variant, which stays with a core application.
QTEST_MAIN(TestDemoData)
#include "test_demo_data.moc"
