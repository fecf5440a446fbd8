/*
 * Prepares the clinic database a benchmark runs on and handles its command line and printed
 * figures. parse_args turns arguments and environment into an Args, and open_clinic uses that to
 * choose between copying a named database and generating one. Both ways close the current
 * connection, point config at the new folder and then run init_db, in that order. Generation draws
 * from one seeded random stream and inserts patient by patient, because the child rows need the
 * ids of the rows before them. Bad arguments, a failed copy or a failed sign-in end the process
 * with exit code 2.
 */
#include "workload.h"

#include "auth.h"
#include "config.h"
#include "db.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace bench {

using namespace Qt::Literals::StringLiterals;

namespace {

// The generator picks from these lists by random index, so reordering or extending one changes the
// generated clinic and makes older figures harder to compare.
const QStringList SURNAMES = {u"王"_s, u"李"_s, u"张"_s, u"刘"_s, u"陈"_s,
                              u"杨"_s, u"赵"_s, u"黄"_s, u"周"_s, u"吴"_s};
const QStringList GIVEN = {u"秀英"_s, u"丽"_s, u"敏"_s, u"静"_s, u"芳"_s,
                           u"娜"_s,   u"强"_s, u"磊"_s, u"洋"_s, u"婷"_s};
const QStringList CATEGORIES = {u"激光光电"_s, u"注射美容"_s, u"皮肤护理"_s, u"皮肤外科"_s};
const QStringList PROJECTS = {u"光子嫩肤"_s, u"超皮秒祛斑"_s, u"水光针"_s, u"点阵激光"_s,
                              u"果酸焕肤"_s};
const QStringList DOCTORS = {u"张医生"_s, u"李医生"_s, u"王医生"_s};
const QStringList NODES = {u"术后1天"_s, u"术后7天"_s, u"术后1个月"_s};

// SQLite is given UTF-8, while Qt holds text as UTF-16.
std::string utf8(const QString& text) {
    return text.toStdString();
}

// Binds text parameters in order and runs the statement once.
struct Null {};

// Picks the bind overload by type. A bare bind(index) stores NULL. Integers other than int, such
// as qint64, are cast to std::int64_t, because where that type is `long` a `long long` would match
// several overloads equally well. Doubles, ints and strings pass through unchanged.
template <class T> void bind_one(SQLite::Statement& st, int index, const T& value) {
    if constexpr (std::is_same_v<T, Null>)
        st.bind(index);
    else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, int>)
        st.bind(index, static_cast<std::int64_t>(value));
    else
        st.bind(index, value);
}

// The comma fold runs left to right, so the first value gets parameter 1, the second 2, and so on.
// Pass a value for every placeholder, with Null{} for an empty one: a reset keeps old bindings,
// and a skipped parameter would repeat the previous row's value.
template <class... T> void run(SQLite::Statement& st, const T&... values) {
    int index = 1;
    (bind_one(st, index++, values), ...);
    st.exec();
    // A statement that has run must be reset before it can be bound again for the next row.
    st.reset();
}

// All random values come from this one stream, so adding, removing or moving a draw changes the
// values drawn after it.
struct Generator {
    QRandomGenerator rng{20241201};
    QDate origin{2022, 1, 1};

    QString pick(const QStringList& list) { return list.at(int(rng.bounded(list.size()))); }
    // The offset runs from 0 to max_days - 1, so the result can be `from` itself; with 400 the
    // latest is 399 days on.
    QString date_after(const QDate& from, int max_days) {
        return from.addDays(rng.bounded(max_days)).toString(u"yyyy-MM-dd"_s);
    }
};

} // namespace

WorkloadCounts build_workload(const QString& base, const WorkloadSize& size) {
    QDir().mkpath(base);
    db::close_conn();
    config::load_paths(base);
    db::init_db();

    // Fetched only after init_db, so the statements below are prepared on the new folder's
    // connection with its tables in place. Each is prepared once and rebound for every row.
    SQLite::Database& conn = db::get_conn();
    SQLite::Statement patient(conn, "INSERT INTO patients (archive_no, name, gender, age, phone, "
                                    "customer_type, first_visit, last_visit, visit_count, "
                                    "balance, created_at, created_by) "
                                    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
    SQLite::Statement visit(conn, "INSERT INTO visits (patient_id, visit_date, visit_type, "
                                  "department, doctor, created_at, created_by) "
                                  "VALUES (?,?,?,?,?,?,?)");
    SQLite::Statement treatment(conn, "INSERT INTO treatments (patient_id, visit_id, treat_date, "
                                      "category, project_name, doctor, operator, cost, "
                                      "created_at, created_by) VALUES (?,?,?,?,?,?,?,?,?,?)");
    SQLite::Statement ledger(conn, "INSERT INTO balance_logs (patient_id, kind, amount, "
                                   "balance_after, treatment_id, project_name, op_date, "
                                   "operator, created_at, created_by) "
                                   "VALUES (?,?,?,?,?,?,?,?,?,?)");
    SQLite::Statement followup(conn, "INSERT INTO followups (patient_id, treatment_id, "
                                     "project_name, node_name, plan_date, status, created_at, "
                                     "created_by) VALUES (?,?,?,?,?,?,?,?)");
    SQLite::Statement fix_balance(conn, "UPDATE patients SET balance = ? WHERE id = ?");

    Generator gen;
    WorkloadCounts counts;
    const std::string creator = utf8(u"系统管理员"_s);
    // One transaction for the whole clinic; otherwise each insert would be a commit of its own.
    db::Transaction tx;
    for (int p = 0; p < size.patients; ++p) {
        // Creation dates cycle through 1000 days, so patient 1000 is back on 2022-01-01.
        const QDate created = gen.origin.addDays(p % 1000);
        const std::string day = utf8(created.toString(u"yyyy-MM-dd"_s));
        const std::string stamp = day + " 09:00:00";
        // The number after the date counts the rounds through those 1000 days, which keeps archive
        // numbers unique: patient 0 gets P20220101001, patient 1000 gets P20220101002 and patient
        // 99,999 gets P20240926100. Three digits is a minimum width, so larger clinics get longer
        // numbers, not repeated ones.
        const std::string archive = utf8(u"P%1%2"_s.arg(
            created.toString(u"yyyyMMdd"_s), u"%1"_s.arg(p / 1000 + 1, 3, 10, QChar(u'0'))));
        // About one patient in five is male, ages run from 18 to 67, and phone numbers are 13 plus
        // nine zero-padded digits. The balance starts at 0 and is corrected once the ledger rows
        // are written.
        run(patient, archive, utf8(gen.pick(SURNAMES) + gen.pick(GIVEN)),
            utf8(gen.rng.bounded(5) == 0 ? u"男"_s : u"女"_s), int(18 + gen.rng.bounded(50)),
            utf8(u"13%1"_s.arg(gen.rng.bounded(1'000'000'000), 9, 10, QChar(u'0'))),
            utf8(u"普通客户"_s), day, day, size.visits_per_patient, 0.0, stamp, creator);
        // Must be read before the next insert on this connection replaces it.
        const qint64 pid = conn.getLastInsertRowid();
        ++counts.patients;

        qint64 last_visit = 0;
        for (int v = 0; v < size.visits_per_patient; ++v) {
            run(visit, pid, utf8(gen.date_after(created, 400)), utf8(u"复诊"_s), utf8(u"皮肤科"_s),
                utf8(gen.pick(DOCTORS)), stamp, creator);
            last_visit = conn.getLastInsertRowid();
            ++counts.visits;
        }
        // Keeps each treatment's id and cost, so that the deductions below refer to real
        // treatments and charge exactly their cost.
        QList<std::pair<qint64, double>> treated;
        for (int t = 0; t < size.treatments_per_patient; ++t) {
            // Whole yuan from 200 to 2150 in steps of 50, so the later conversion to cents is
            // exact.
            const double cost = double(200 + gen.rng.bounded(40) * 50);
            const QString project = gen.pick(PROJECTS);
            run(treatment, pid, last_visit, utf8(gen.date_after(created, 400)),
                utf8(gen.pick(CATEGORIES)), utf8(project), utf8(gen.pick(DOCTORS)),
                utf8(u"护士甲"_s), cost, stamp, creator);
            const qint64 tid = conn.getLastInsertRowid();
            treated.append({tid, cost});
            ++counts.treatments;
            // Follow-up nodes go in order instead of at random; a fourth follow-up starts again
            // with the first node.
            for (int f = 0; f < size.followups_per_patient; ++f) {
                run(followup, pid, tid, utf8(project), utf8(NODES.at(f % NODES.size())),
                    utf8(gen.date_after(created, 500)),
                    utf8(gen.rng.bounded(3) == 0 ? u"已完成"_s : u"待随访"_s), stamp, creator);
                ++counts.followups;
            }
        }
        // One recharge that covers the deductions, then a deduction per treatment while rows
        // remain: the ledger reconciles like a real one.
        qint64 cents = 0;
        // The balance runs in whole cents, so no rounding error builds up. The first row brings it
        // to 1,000,000; deducting a treatment of 850 yuan leaves 915,000, stored as 9150.00. More
        // than one ledger row per patient needs at least one treatment per patient.
        for (int l = 0; l < size.ledger_rows_per_patient; ++l) {
            if (l == 0) {
                cents += 1'000'000;
                run(ledger, pid, utf8(u"充值"_s), 10000.0, double(cents) / 100.0, Null{}, Null{},
                    day, creator, stamp, creator);
            } else {
                // Row 1 takes the first treatment. With two treatments, row 3 comes back to the
                // first.
                const auto [tid, cost] = treated.at((l - 1) % treated.size());
                cents -= qint64(cost * 100);
                run(ledger, pid, utf8(u"划扣"_s), cost, double(cents) / 100.0, std::int64_t(tid),
                    utf8(u"治疗"_s), day, creator, stamp, creator);
            }
            ++counts.ledger_rows;
        }
        // Zero is what the patient was inserted with, so that case needs no update.
        if (cents != 0) {
            fix_balance.bind(1, double(cents) / 100.0);
            fix_balance.bind(2, static_cast<std::int64_t>(pid));
            fix_balance.exec();
            fix_balance.reset();
        }
    }
    tx.commit();
    return counts;
}

void open_workload_copy(const QString& base, const QString& db_file) {
    db::close_conn();
    config::load_paths(base);
    // QFile::copy refuses to overwrite, so a database left in this folder has to go first, after
    // its connection is closed.
    QFile::remove(config::DB_PATH());
    if (!QFile::copy(db_file, config::DB_PATH())) {
        std::fprintf(stderr, "cannot copy %s\n", db_file.toUtf8().constData());
        std::exit(2);
    }
    // The copy takes over the source's permissions; without this, a read-only source would give a
    // database that init_db and the benchmarks can't write to.
    QFile(config::DB_PATH()).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    db::init_db();
}

namespace {

// Marked noreturn, so parse_args can treat each check as final and carry on without an else.
[[noreturn]] void refuse(const ArgSpec& spec, const QString& why) {
    std::fprintf(stderr, "%s\nusage: %s\n", why.toUtf8().constData(), spec.usage);
    std::exit(2);
}

} // namespace

// The minimum applies to a number given on the command line, not to the fallback: count(0,
// 100'000) gives 1 for an argument of 0 and 100,000 when there is none.
int Args::count(int i, int fallback, int minimum) const {
    return i < counts.size() ? std::max(minimum, counts.at(i)) : fallback;
}

QString Args::option(const QString& name) const {
    // Steps over whole pairs, so a value that happens to look like an option name isn't taken for
    // one. The first of two equal options wins.
    for (qsizetype i = 0; i + 1 < named.size(); i += 2)
        if (named.at(i) == name)
            return named.at(i + 1);
    return {};
}

Args parse_args(int argc, char** argv, const ArgSpec& spec) {
    Args args;
    // Read before the arguments, so that a --db on the command line replaces it.
    const QString env = qEnvironmentVariable("LUMERIS_BENCH_DB");
    if (!env.isEmpty()) {
        if (spec.takes_db)
            args.db = env;
        else
            std::printf("LUMERIS_BENCH_DB ignored: this benchmark builds what it measures\n");
    }
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == u"--db"_s || spec.named.contains(arg)) {
            if (arg == u"--db"_s && !spec.takes_db)
                refuse(spec, u"--db refused: this benchmark builds what it measures and reads no "
                             "clinic database"_s);
            if (i + 1 >= argc)
                refuse(spec, u"%1 needs a value"_s.arg(arg));
            // The next argument is taken as the value whatever it looks like, and the loop skips
            // past it.
            const QString value = QString::fromLocal8Bit(argv[++i]);
            if (arg == u"--db"_s)
                args.db = value;
            else
                args.named << arg << value;
            continue;
        }
        bool ok = false;
        // Fails for text and also for numbers beyond int, so 3000000000 is refused as an unknown
        // argument.
        const int n = arg.toInt(&ok);
        if (!ok)
            refuse(spec, u"unknown argument: %1"_s.arg(arg));
        if (args.counts.size() >= spec.counts)
            refuse(spec, u"too many numbers: %1"_s.arg(arg));
        args.counts.append(n);
    }
    // Placed after the loop so that it covers a path from either source.
    if (!args.db.isEmpty() && !QFileInfo(args.db).isFile())
        refuse(spec, u"no such database file: %1"_s.arg(args.db));
    return args;
}

// `size` counts only when no database is named; a copy keeps its own size, which is why its
// patients are counted for the printed line.
void open_clinic(const QString& base, const Args& args, const WorkloadSize& size) {
    if (!args.db.isEmpty()) {
        open_workload_copy(base, args.db);
        const qint64 patients = db::scalar(u"SELECT COUNT(*) FROM patients"_s).toLongLong();
        std::printf("clinic: copy of %s, %lld patients\n", args.db.toUtf8().constData(),
                    static_cast<long long>(patients));
    } else {
        build_workload(base, size);
        std::printf("clinic: generated, %d patients\n", size.patients);
    }
    // Output to a pipe or file is buffered, and this line should appear before the long
    // measurements begin.
    std::fflush(stdout);
}

void sign_in_admin() {
    // A wrong first try counts as a failed sign-in, but the successful one after it clears that
    // count.
    for (const QString& password : {u"admin123"_s, u"admin-pass"_s})
        if (auth::session().login(u"admin"_s, password).first)
            return;
    std::fprintf(stderr, "cannot sign in as admin\n");
    std::exit(2);
}

void print_figure(const QString& name, double ms, const QString& target) {
    const QString figure = QString::number(ms, 'f', 1);
    // Passing both texts in one arg call fills them together, so a "%2" inside the name is not
    // mistaken for a placeholder.
    const QString line = target.isEmpty() ? u"%1: %2 ms"_s.arg(name, figure)
                                          : u"%1: %2 ms (target %3)"_s.arg(name, figure, target);
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

void offscreen_by_default() {
    // True for an unset variable and for an empty one, so either gives the offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace bench
