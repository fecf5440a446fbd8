// The stored-value ledger: reading amounts into cents, the refusals and their order, the
// bookings with their rows and audit records, the read queries, and the ledger's reliability
// when a booking program is killed or two programs book on the same file at once.
//
// The reliability tests run this same executable again as a booking worker
// (`test_balance --ledger-worker <data folder> <seed> <bookings>`).
#include "auth.h"
#include "config.h"
#include "dao/audit.h"
#include "dao/balance.h"
#include "dao/money.h"
#include "dao/refusal.h"
#include "db.h"
#include "test_support/records.h"
#include "test_support/refusal.h"
#include "test_support/temp_data.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <limits>

using namespace Qt::Literals::StringLiterals;
using test_support::TempDataDir;

using test_support::refusal_of;

namespace {

const QString WORKER_FLAG = u"--ledger-worker"_s;
const QString MODULE = u"患者储值"_s;

using test_support::count;

using test_support::add_patient;

qint64 add_treatment(qint64 patient_id, const QString& project) {
    return db::insert(u"treatments"_s, {{u"patient_id"_s, patient_id},
                                        {u"treat_date"_s, u"2024-05-06"_s},
                                        {u"project_name"_s, project},
                                        {u"cost"_s, 680.0}});
}

db::Row cashier() {
    db::Row user;
    user.append(u"id"_s, qint64(7));
    user.append(u"username"_s, u"front"_s);
    user.append(u"real_name"_s, u"陈前台"_s);
    user.append(u"role"_s, u"reception"_s);
    return user;
}

QString shortfall(const QString& before, const QString& amount, const QString& missing) {
    return u"余额不足：当前余额 ¥%1，本次需划扣 ¥%2，还差 ¥%3。\n"
           "请先为该患者充值，或改用现金 / 线上收款。"_s.arg(before, amount, missing);
}

// The ledger's invariants over the whole file: every patient's balance is the balance_after
// of its newest row, every row is the previous balance plus or minus its amount (patients
// start at 0 here), and every row has exactly its audit record.
void check_ledger() {
    QCOMPARE(db::scalar(u"PRAGMA integrity_check"_s).toString(), u"ok"_s);
    QStringList expected_audit;
    for (const db::Row& patient : db::query(u"SELECT id, name, balance FROM patients"_s)) {
        const qint64 id = patient.integer(u"id"_s);
        qint64 running = 0;
        for (const db::Row& row :
             db::query(u"SELECT * FROM balance_logs WHERE patient_id = ? ORDER BY id"_s, {id})) {
            const qint64 amount = dao::stored_cents(row.value(u"amount"_s));
            const qint64 after = dao::stored_cents(row.value(u"balance_after"_s));
            const int direction = dao::balance_direction(row.text(u"kind"_s));
            QVERIFY(amount > 0);
            QCOMPARE(after, running + direction * amount);
            QString detail =
                u"%1 ¥%2，余额 ¥%3 → ¥%4"_s.arg(row.text(u"kind"_s), dao::cents_text(amount),
                                                dao::cents_text(running), dao::cents_text(after));
            if (!row.text(u"project_name"_s).isEmpty())
                detail += u"（%1）"_s.arg(row.text(u"project_name"_s));
            if (!row.text(u"method"_s).isEmpty())
                detail += u"，收款渠道：%1"_s.arg(row.text(u"method"_s));
            expected_audit.append(u"%1|%2 · %3|%4"_s.arg(
                row.text(u"kind"_s), patient.text(u"name"_s), QString::number(id), detail));
            running = after;
        }
        QCOMPARE(dao::stored_cents(patient.value(u"balance"_s)), running);
    }
    QStringList audit;
    for (const db::Row& row :
         db::query(u"SELECT action, target, detail FROM audit_logs WHERE module = ?"_s, {MODULE}))
        audit.append(
            u"%1|%2|%3"_s.arg(row.text(u"action"_s), row.text(u"target"_s), row.text(u"detail"_s)));
    std::sort(expected_audit.begin(), expected_audit.end());
    std::sort(audit.begin(), audit.end());
    QCOMPARE(audit, expected_audit);
}

// Books random recharges and deductions on the patients of the data folder; `bookings` = 0
// books until killed. Prints "ready" after the first booking and the number booked at the end.
int run_worker(const QStringList& args) {
    if (args.size() < 5)
        return 2;
    config::load_paths(args.at(2));
    QRandomGenerator random(args.at(3).toUInt());
    const int bookings = args.at(4).toInt();
    const std::optional<db::Row> user = cashier();
    QList<qint64> patients;
    for (const db::Row& row : db::query(u"SELECT id FROM patients ORDER BY id"_s))
        patients.append(row.integer(u"id"_s));
    QTextStream out(stdout);
    int booked = 0;
    for (int i = 0; bookings == 0 || i < bookings; ++i) {
        const qint64 patient = patients.at(random.bounded(static_cast<int>(patients.size())));
        const QString amount = dao::cents_text(random.bounded(1, 50000));
        try {
            if (random.bounded(3) == 0)
                dao::deduct_balance(
                    patient, amount,
                    {.project_name = u"光子嫩肤"_s, .operator_name = u"陈前台"_s, .user = user});
            else
                dao::recharge_balance(
                    patient, amount,
                    {.method = u"微信"_s, .operator_name = u"陈前台"_s, .user = user});
            ++booked;
        } catch (const dao::Refusal&) {
            // A shortfall: nothing booked, which is what the ledger must guarantee.
        } catch (const db::Error& e) {
            out << "error " << e.message() << Qt::endl;
            return 1;
        }
        if (i == 0)
            out << "ready" << Qt::endl;
    }
    db::close_conn();
    out << booked << Qt::endl;
    return 0;
}

} // namespace

class TestBalance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<TempDataDir>();
        test_support::set_now(u"2024-05-06 09:30:00"_s);
    }
    void cleanup() { m_dir.reset(); }

    void parse_cents_data();
    void parse_cents();
    void numbers_and_cent_text();
    void refusals_data();
    void refusals();
    void deduction_to_zero_and_one_cent_short();
    void recharge_rows_and_audit();
    void rounding_in_cents();
    void failure_inside_the_booking_rolls_back_data();
    void failure_inside_the_booking_rolls_back();
    void read_queries_reconcile();
    void deductions_of_listed_treatments();
    void reversals_and_refunds();
    void correction_refusals();
#ifdef Q_OS_UNIX
    void survives_kill_during_bookings();
#endif
    void two_programs_book_at_once();

private:
    std::unique_ptr<TempDataDir> m_dir;
};

namespace {

// What a reconciliation checks, for one patient: every row is the previous balance moved by
// its direction (a reversal the opposite of the row it reverses), the patient's balance is
// the last row's, and the summary's figures give the balance back.
void reconcile(qint64 patient_id) {
    qint64 running = 0;
    for (const db::Row& row : db::query(u"SELECT b.*, o.kind AS reversed_kind FROM balance_logs b "
                                        "LEFT JOIN balance_logs o ON o.id = b.reverses_id "
                                        "WHERE b.patient_id = ? ORDER BY b.id"_s,
                                        {patient_id})) {
        const int direction =
            dao::balance_direction(row.text(u"kind"_s), row.text(u"reversed_kind"_s));
        QVERIFY(direction != 0);
        running += direction * dao::stored_cents(row.value(u"amount"_s));
        QCOMPARE(dao::stored_cents(row.value(u"balance_after"_s)), running);
    }
    const dao::BalanceSummary s = dao::balance_summary(patient_id);
    QCOMPARE(dao::parse_cents(s.balance).value(), running);
    QCOMPARE(dao::parse_cents(s.recharge).value() - dao::parse_cents(s.deduct).value() -
                 dao::parse_cents(s.refund).value(),
             running);
}

} // namespace

void TestBalance::parse_cents_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("cents"); // -1 for refused
    QTest::addColumn<bool>("ok");
    QTest::newRow("integer") << u"100"_s << qint64(10000) << true;
    QTest::newRow("one decimal") << u"12.5"_s << qint64(1250) << true;
    QTest::newRow("blanks and sign") << u" -3 "_s << qint64(-300) << true;
    QTest::newRow("ideographic blanks") << u"\u300012.30\u3000"_s << qint64(1230) << true;
    QTest::newRow("plus sign") << u"+7"_s << qint64(700) << true;
    QTest::newRow("leading point") << u".5"_s << qint64(50) << true;
    QTest::newRow("trailing point") << u"5."_s << qint64(500) << true;
    QTest::newRow("half rounds up") << u"0.005"_s << qint64(1) << true;
    QTest::newRow("half away from zero") << u"-0.005"_s << qint64(-1) << true;
    QTest::newRow("below half") << u"0.004999"_s << qint64(0) << true;
    QTest::newRow("binary-unsafe half") << u"2.675"_s << qint64(268) << true;
    QTest::newRow("three decimals") << u"100.456"_s << qint64(10046) << true;
    QTest::newRow("many decimals") << u"1.00999999999999999999"_s << qint64(101) << true;
    QTest::newRow("largest") << u"90071992547409.91"_s << dao::MAX_CENTS << true;
    QTest::newRow("too large") << u"90071992547409.92"_s << qint64(-1) << false;
    QTest::newRow("huge") << u"100000000000000000000000"_s << qint64(-1) << false;
    QTest::newRow("empty") << QString() << qint64(-1) << false;
    QTest::newRow("blank") << u"   "_s << qint64(-1) << false;
    QTest::newRow("letters") << u"abc"_s << qint64(-1) << false;
    QTest::newRow("trailing letter") << u"12.5x"_s << qint64(-1) << false;
    QTest::newRow("exponent") << u"1e3"_s << qint64(-1) << false;
    QTest::newRow("thousands") << u"1,000"_s << qint64(-1) << false;
    QTest::newRow("inner blank") << u"1 000"_s << qint64(-1) << false;
    QTest::newRow("nan") << u"nan"_s << qint64(-1) << false;
    QTest::newRow("inf") << u"-inf"_s << qint64(-1) << false;
    QTest::newRow("hex") << u"0x10"_s << qint64(-1) << false;
    QTest::newRow("point only") << u"."_s << qint64(-1) << false;
    QTest::newRow("sign only") << u"-"_s << qint64(-1) << false;
    QTest::newRow("two signs") << u"--5"_s << qint64(-1) << false;
    QTest::newRow("two points") << u"1.2.3"_s << qint64(-1) << false;
    QTest::newRow("full-width digits") << u"１２"_s << qint64(-1) << false;
}

void TestBalance::parse_cents() {
    QFETCH(QString, text);
    QFETCH(qint64, cents);
    QFETCH(bool, ok);
    const std::optional<qint64> parsed = dao::parse_cents(text);
    QCOMPARE(parsed.has_value(), ok);
    if (ok)
        QCOMPARE(*parsed, cents);
}

void TestBalance::numbers_and_cent_text() {
    // A number reads like the text it prints as, so 0.285 and "0.285" book the same cents.
    QCOMPARE(dao::parse_cents(0.285), std::optional<qint64>(29));
    QCOMPARE(dao::parse_cents(100.0), std::optional<qint64>(10000));
    QCOMPARE(dao::parse_cents(-2.5), std::optional<qint64>(-250));
    QVERIFY(!dao::parse_cents(qQNaN()));
    QVERIFY(!dao::parse_cents(qInf()));
    QVERIFY(!dao::parse_cents(1e16));
    QCOMPARE(dao::amount_cents(QVariant(42)), std::optional<qint64>(4200));
    QCOMPARE(dao::amount_cents(QVariant(u"42.1"_s)), std::optional<qint64>(4210));
    QVERIFY(!dao::amount_cents(QVariant()));
    QVERIFY(!dao::amount_cents(QVariant(true)));

    QCOMPARE(dao::stored_cents(QVariant(150.5)), qint64(15050));
    QCOMPARE(dao::stored_cents(QVariant(0.1 + 0.2)), qint64(30));
    QCOMPARE(dao::stored_cents(QVariant()), qint64(0));
    QCOMPARE(dao::cents_to_yuan(15050), 150.5);

    QCOMPARE(dao::cents_text(134000), u"1340.00"_s);
    QCOMPARE(dao::cents_text(5), u"0.05"_s);
    QCOMPARE(dao::cents_text(-1), u"-0.01"_s);
    QCOMPARE(dao::cents_text(0), u"0.00"_s);
    QCOMPARE(dao::cents_text(std::numeric_limits<qint64>::min()), u"-92233720368547758.08"_s);
}

void TestBalance::refusals_data() {
    QTest::addColumn<bool>("deduct");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<bool>("patient_exists");
    QTest::addColumn<QString>("message");
    const QString format = u"金额格式不正确"_s;
    const QString positive = u"金额必须大于 0"_s;
    const QString missing = u"患者不存在或已被删除"_s;
    for (const bool deduct : {false, true}) {
        const char* k = deduct ? "deduct" : "recharge";
        const auto row = [k](const char* name) -> QTestData& {
            return QTest::addRow("%s: %s", k, name);
        };
        row("empty") << deduct << QString() << true << format;
        row("letters") << deduct << u"abc"_s << true << format;
        row("trailing letter") << deduct << u"12.5x"_s << true << format;
        row("exponent") << deduct << u"1e3"_s << true << format;
        row("zero") << deduct << u"0"_s << true << positive;
        row("rounds to zero") << deduct << u"0.004"_s << true << positive;
        row("negative") << deduct << u"-5"_s << true << positive;
        row("missing patient") << deduct << u"10"_s << false << missing;
        // The amount is checked before the patient is looked up.
        row("format before patient") << deduct << u"abc"_s << false << format;
        row("positive before patient") << deduct << u"-5"_s << false << positive;
    }
    // The patient is looked up before the balance is compared.
    QTest::newRow("deduct: missing patient before shortfall")
        << true << u"999999"_s << false << missing;
    QTest::newRow("deduct: shortfall")
        << true << u"80.005"_s << true << shortfall(u"80.00"_s, u"80.01"_s, u"0.01"_s);
}

void TestBalance::refusals() {
    QFETCH(bool, deduct);
    QFETCH(QString, amount);
    QFETCH(bool, patient_exists);
    QFETCH(QString, message);
    const qint64 patient = add_patient({{u"name"_s, u"林晓雯"_s}, {u"balance"_s, 80.0}});
    const qint64 target = patient_exists ? patient : patient + 1000;
    const qint64 audits = count(u"SELECT COUNT(*) FROM audit_logs"_s);
    const QString refused = refusal_of([&] {
        if (deduct)
            dao::deduct_balance(target, amount, {.project_name = u"光子嫩肤"_s});
        else
            dao::recharge_balance(target, amount, {.method = u"微信"_s});
    });
    QCOMPARE(refused, message);
    QCOMPARE(dao::patient_balance(patient), 80.0);
    QCOMPARE(count(u"SELECT COUNT(*) FROM balance_logs"_s), qint64(0));
    QCOMPARE(count(u"SELECT COUNT(*) FROM audit_logs"_s), audits);
    // The refused booking left no transaction open behind it.
    QCOMPARE(dao::recharge_balance(patient, u"1"_s).balance, 81.0);
}

void TestBalance::deduction_to_zero_and_one_cent_short() {
    const qint64 patient = add_patient({{u"name"_s, u"陈志远"_s}});
    dao::recharge_balance(patient, u"300.10"_s);
    const dao::BalanceChange all = dao::deduct_balance(patient, u"300.1"_s);
    QCOMPARE(all.before, 300.1);
    QCOMPARE(all.balance, 0.0);
    QCOMPARE(dao::patient_balance(patient), 0.0);

    dao::recharge_balance(patient, u"100"_s);
    QCOMPARE(refusal_of([&] { dao::deduct_balance(patient, u"100.01"_s); }),
             shortfall(u"100.00"_s, u"100.01"_s, u"0.01"_s));
    QCOMPARE(dao::patient_balance(patient), 100.0);

    // Only an explicit flag books below zero.
    const dao::BalanceChange negative =
        dao::deduct_balance(patient, u"150.5"_s, {.allow_negative = true});
    QCOMPARE(negative.balance, -50.5);
    QCOMPARE(refusal_of([&] { dao::deduct_balance(patient, u"1"_s); }),
             shortfall(u"-50.50"_s, u"1.00"_s, u"51.50"_s));
}

void TestBalance::recharge_rows_and_audit() {
    const qint64 patient = add_patient({{u"name"_s, u"赵雅琴"_s}, {u"balance"_s, 50.5}});
    const dao::BalanceChange r = dao::recharge_balance(patient, u" 100 "_s,
                                                       {.method = u" 微信 "_s,
                                                        .note = u" 老客续充 "_s,
                                                        .operator_name = u"陈前台"_s,
                                                        .user = cashier()});
    QCOMPARE(r.before, 50.5);
    QCOMPARE(r.balance, 150.5);
    QCOMPARE(r.amount, 100.0);

    const auto row = db::query_one(u"SELECT * FROM balance_logs WHERE id = ?"_s, {r.log_id});
    QVERIFY(row);
    QCOMPARE(row->text(u"kind"_s), u"充值"_s);
    QCOMPARE(row->real(u"amount"_s), 100.0);
    QCOMPARE(row->real(u"balance_after"_s), 150.5);
    QVERIFY(row->is_null(u"treatment_id"_s));
    QCOMPARE(row->text(u"project_name"_s), QString());
    QCOMPARE(row->text(u"method"_s), u"微信"_s);
    QCOMPARE(row->text(u"op_date"_s), u"2024-05-06"_s);
    QCOMPARE(row->text(u"note"_s), u"老客续充"_s);
    QCOMPARE(row->text(u"operator"_s), u"陈前台"_s);
    QCOMPARE(row->text(u"created_by"_s), u"陈前台"_s);
    QCOMPARE(row->text(u"created_at"_s), u"2024-05-06 09:30:00"_s);

    const auto p = db::query_one(u"SELECT * FROM patients WHERE id = ?"_s, {patient});
    QCOMPARE(p->real(u"balance"_s), 150.5);
    QCOMPARE(p->text(u"updated_at"_s), u"2024-05-06 09:30:00"_s);
    QCOMPARE(p->text(u"updated_by"_s), u"陈前台"_s);

    const auto audit = db::query_one(u"SELECT * FROM audit_logs ORDER BY id DESC LIMIT 1"_s);
    QCOMPARE(audit->text(u"action"_s), u"充值"_s);
    QCOMPARE(audit->text(u"module"_s), MODULE);
    QCOMPARE(audit->text(u"target"_s), u"赵雅琴 · %1"_s.arg(patient));
    QCOMPARE(audit->text(u"detail"_s),
             u"充值 ¥100.00，余额 ¥50.50 → ¥150.50，收款渠道：微信，备注：老客续充"_s);
    QCOMPARE(audit->integer(u"user_id"_s), qint64(7));
    QCOMPARE(audit->text(u"real_name"_s), u"陈前台"_s);

    const qint64 treatment = add_treatment(patient, u"皮秒祛斑"_s);
    const dao::BalanceChange d = dao::deduct_balance(patient, 80.0,
                                                     {.treatment_id = treatment,
                                                      .project_name = u" 皮秒祛斑 "_s,
                                                      .op_date = u"2024-05-01"_s,
                                                      .note = u"治疗日期 2024-05-06"_s,
                                                      .operator_name = u"林医生"_s});
    QCOMPARE(d.before, 150.5);
    QCOMPARE(d.balance, 70.5);
    const auto deduction = db::query_one(u"SELECT * FROM balance_logs WHERE id = ?"_s, {d.log_id});
    QCOMPARE(deduction->integer(u"treatment_id"_s), treatment);
    QCOMPARE(deduction->text(u"project_name"_s), u"皮秒祛斑"_s);
    QCOMPARE(deduction->text(u"op_date"_s), u"2024-05-01"_s);
    QCOMPARE(db::scalar(u"SELECT detail FROM audit_logs ORDER BY id DESC LIMIT 1"_s).toString(),
             u"划扣 ¥80.00，余额 ¥150.50 → ¥70.50（皮秒祛斑），备注：治疗日期 2024-05-06"_s);
}

void TestBalance::rounding_in_cents() {
    const qint64 patient = add_patient({{u"name"_s, u"林晓雯"_s}});
    QCOMPARE(dao::recharge_balance(patient, u"100.456"_s).amount, 100.46);
    QCOMPARE(dao::deduct_balance(patient, u"0.005"_s).amount, 0.01);
    QCOMPARE(dao::patient_balance(patient), 100.45);
    // Ten times 0.10 is exactly 1.00 in cents, where a double sum would be 0.9999999999999999.
    const qint64 other = add_patient({{u"name"_s, u"陈志远"_s}});
    for (int i = 0; i < 10; ++i)
        dao::recharge_balance(other, u"0.1"_s);
    QCOMPARE(dao::patient_balance(other), 1.0);
    QCOMPARE(dao::deduct_balance(other, u"1"_s).balance, 0.0);
    QCOMPARE(dao::balance_summary(other).recharge, 1.0);
}

void TestBalance::failure_inside_the_booking_rolls_back_data() {
    QTest::addColumn<QString>("table");
    QTest::newRow("ledger row") << u"balance_logs"_s;
    QTest::newRow("audit record") << u"audit_logs"_s;
}

void TestBalance::failure_inside_the_booking_rolls_back() {
    QFETCH(QString, table);
    const qint64 patient = add_patient({{u"name"_s, u"林晓雯"_s}, {u"balance"_s, 20.0}});
    const qint64 audits = count(u"SELECT COUNT(*) FROM audit_logs"_s);
    db::execute(u"CREATE TRIGGER fail_insert BEFORE INSERT ON %1 "
                "BEGIN SELECT RAISE(ABORT, 'disk says no'); END"_s.arg(table));
    QVERIFY_THROWS_EXCEPTION(db::Error, dao::recharge_balance(patient, u"100"_s));
    QVERIFY_THROWS_EXCEPTION(db::Error, dao::deduct_balance(patient, u"5"_s));
    QCOMPARE(dao::patient_balance(patient), 20.0);
    QCOMPARE(count(u"SELECT COUNT(*) FROM balance_logs"_s), qint64(0));
    QCOMPARE(count(u"SELECT COUNT(*) FROM audit_logs"_s), audits);
    db::execute(u"DROP TRIGGER fail_insert"_s);
    QCOMPARE(dao::recharge_balance(patient, u"100"_s).balance, 120.0);
}

void TestBalance::read_queries_reconcile() {
    const qint64 a = add_patient({{u"name"_s, u"林晓雯"_s}});
    const qint64 b = add_patient({{u"name"_s, u"陈志远"_s}});
    const qint64 zero = add_patient({{u"name"_s, u"赵雅琴"_s}});
    db::execute(u"UPDATE patients SET archive_no = 'P20240506001' WHERE id = ?"_s, {a});
    const qint64 t1 = add_treatment(a, u"光子嫩肤"_s);
    dao::recharge_balance(a, u"1000"_s, {.method = u"微信"_s, .op_date = u"2024-03-01"_s});
    const dao::DeductOptions for_t1 = {
        .treatment_id = t1, .project_name = u"光子嫩肤"_s, .op_date = u"2024-03-31"_s};
    dao::deduct_balance(a, u"199.9"_s, for_t1);
    const dao::BalanceChange second = dao::deduct_balance(a, u"100.1"_s, for_t1);
    dao::recharge_balance(b, u"50"_s, {.method = u"现金"_s, .op_date = u"2024-04-01"_s});
    dao::recharge_balance(zero, u"30"_s, {.method = u"现金"_s, .op_date = u"2024-02-28"_s});
    dao::deduct_balance(zero, u"30"_s, {.op_date = u"2024-02-29"_s});

    const dao::BalanceSummary s = dao::balance_summary(a);
    QCOMPARE(s.balance, 700.0);
    QCOMPARE(s.recharge, 1000.0);
    QCOMPARE(s.deduct, 300.0);
    QCOMPARE(s.deduct_count, qint64(2));
    QCOMPARE(s.last_deduct, u"2024-03-31"_s);
    const dao::BalanceSummary none = dao::balance_summary(a + 1000);
    QCOMPARE(none.balance, 0.0);
    QCOMPARE(none.deduct_count, qint64(0));
    QCOMPARE(none.last_deduct, QString());
    QCOMPARE(dao::patient_balance(a + 1000), 0.0);

    const dao::BalanceTotals t = dao::balance_totals();
    QCOMPARE(t.balance, 750.0);
    QCOMPARE(t.holders, qint64(2)); // the patient at 0.00 holds nothing
    QCOMPARE(t.recharge, 1080.0);
    QCOMPARE(t.deduct, 330.0);
    QCOMPARE(t.deduct_count, qint64(3));

    // Newest date first, then newest id; both ends of the period included.
    const db::Rows march =
        dao::list_balance_logs({.date_from = u"2024-03-01"_s, .date_to = u"2024-03-31"_s});
    QCOMPARE(march.size(), 3);
    QCOMPARE(march.at(0).integer(u"id"_s), second.log_id);
    QCOMPARE(march.at(2).text(u"kind"_s), u"充值"_s);
    QCOMPARE(march.at(0).text(u"patient_name"_s), u"林晓雯"_s);
    QCOMPARE(march.at(0).text(u"archive_no"_s), u"P20240506001"_s);
    QCOMPARE(dao::list_balance_logs({.patient_id = a, .kind = u"划扣"_s}).size(), 2);
    QCOMPARE(dao::list_balance_logs({.kind = u"充值"_s}).size(), 3);
    QCOMPARE(dao::list_balance_logs({.limit = 2}).size(), 2);
    QCOMPARE(dao::list_balance_logs({.patient_id = b}).size(), 1);

    // The row of a deleted treatment keeps its project and is still found by its id.
    db::execute(u"DELETE FROM treatments WHERE id = ?"_s, {t1});
    const auto log = dao::treatment_balance_log(t1);
    QVERIFY(log);
    QCOMPARE(log->integer(u"id"_s), second.log_id);
    QCOMPARE(log->text(u"project_name"_s), u"光子嫩肤"_s);
    QVERIFY(!dao::treatment_balance_log(t1 + 1000));
}

void TestBalance::deductions_of_listed_treatments() {
    const qint64 patient = add_patient({{u"name"_s, u"林晓雯"_s}});
    dao::recharge_balance(patient, u"100000"_s);
    QList<qint64> listed;
    QHash<qint64, double> expected;
    // More treatments than one query takes, with deductions at both ends of the list.
    for (int i = 0; i < 1203; ++i)
        listed.append(add_treatment(patient, u"水光针"_s));
    for (const int i : {0, 499, 500, 1202}) {
        dao::deduct_balance(patient, u"10"_s, {.treatment_id = listed.at(i)});
        expected.insert(listed.at(i), 10.0);
    }
    // Deducted twice: both count.
    dao::deduct_balance(patient, u"680"_s, {.treatment_id = listed.at(500)});
    expected.insert(listed.at(500), 690.0);
    // A treatment that is not listed stays out, however recent its deduction.
    const qint64 unlisted = add_treatment(patient, u"热玛吉"_s);
    dao::deduct_balance(patient, u"5"_s, {.treatment_id = unlisted});

    QCOMPARE(dao::treatment_deductions(listed), expected);
    QVERIFY(dao::treatment_deductions({}).isEmpty());
    QCOMPARE(dao::treatment_deductions({listed.at(1), listed.at(500)}),
             (QHash<qint64, double>{{listed.at(500), 690.0}}));

    // An export's many treatments are read in one pass over the deductions: the same marks,
    // the unlisted treatment still left out.
    {
        db::Transaction tx;
        while (listed.size() < 12'000)
            listed.append(add_treatment(patient, u"水光针"_s));
        tx.commit();
    }
    dao::deduct_balance(patient, u"7"_s, {.treatment_id = listed.last()});
    expected.insert(listed.last(), 7.0);
    QCOMPARE(dao::treatment_deductions(listed), expected);

    // Six thousand deductions later the first treatment still reads its own rows.
    {
        db::Transaction tx;
        for (int i = 0; i < 6000; ++i)
            db::insert(u"balance_logs"_s, {{u"patient_id"_s, patient},
                                           {u"kind"_s, config::BALANCE_DEDUCT},
                                           {u"amount"_s, 1.0},
                                           {u"treatment_id"_s, unlisted}});
        tx.commit();
    }
    QCOMPARE(dao::treatment_deductions({listed.at(0), listed.at(500)}),
             (QHash<qint64, double>{{listed.at(0), 10.0}, {listed.at(500), 690.0}}));
}

void TestBalance::reversals_and_refunds() {
    test_support::sign_in(u"admin"_s);
    const std::optional<db::Row> admin = auth::session().user();
    const qint64 p = add_patient({{u"name"_s, u"林晓雯"_s}});
    const qint64 t1 = add_treatment(p, u"光子嫩肤"_s);
    const qint64 first = dao::recharge_balance(p, u"1000"_s, {.method = u"微信"_s}).log_id;
    const qint64 wrong = dao::recharge_balance(p, u"500"_s, {.method = u"微信"_s}).log_id;
    const dao::DeductOptions for_t1 = {.treatment_id = t1, .project_name = u"光子嫩肤"_s};
    const qint64 paid = dao::deduct_balance(p, u"300"_s, for_t1).log_id;
    const qint64 twice = dao::deduct_balance(p, u"300"_s, for_t1).log_id;
    QCOMPARE(dao::patient_balance(p), 900.0);

    // The wrong recharge and the second deduction are undone; money goes back to the patient.
    test_support::set_now(u"2024-05-07 10:00:00"_s);
    const dao::BalanceChange undone = dao::reverse_balance_log(
        wrong, {.reason = u"重复充值"_s, .operator_name = u"系统管理员"_s, .user = admin});
    QCOMPARE(undone.before, 900.0);
    QCOMPARE(undone.balance, 400.0);
    QCOMPARE(undone.amount, 500.0);
    QCOMPARE(dao::reverse_balance_log(twice, {.reason = u"重复划扣"_s, .user = admin}).balance,
             700.0);
    const dao::BalanceChange refund = dao::refund_balance(
        p, u"200"_s, {.reason = u"疗程终止"_s, .method = u"现金"_s, .user = admin});
    QCOMPARE(refund.balance, 500.0);
    reconcile(p);

    // A reversed recharge is no income, a reversed deduction no consumption, a refund neither.
    const dao::BalanceSummary s = dao::balance_summary(p);
    QCOMPARE(s.recharge, 1000.0);
    QCOMPARE(s.deduct, 300.0);
    QCOMPARE(s.refund, 200.0);
    QCOMPARE(s.deduct_count, qint64(1));
    QCOMPARE(s.last_deduct, u"2024-05-06"_s);
    const dao::BalanceTotals t = dao::balance_totals();
    QCOMPARE(t.balance, 500.0);
    QCOMPARE(t.recharge, 1000.0);
    QCOMPARE(t.deduct, 300.0);
    QCOMPARE(t.refund, 200.0);
    QCOMPARE(t.deduct_count, qint64(1));
    QCOMPARE(dao::treatment_deductions({t1}), (QHash<qint64, double>{{t1, 300.0}}));
    QCOMPARE(dao::treatment_deduction_logs(t1).size(), 1);
    QCOMPARE(dao::treatment_deduction_logs(t1).first().integer(u"id"_s), paid);

    // Nothing was edited: the original rows stand, each reversal names its row.
    const auto row = [](qint64 id) {
        return db::query_one(u"SELECT * FROM balance_logs WHERE id = ?"_s, {id}).value();
    };
    QCOMPARE(row(wrong).text(u"kind"_s), u"充值"_s);
    QCOMPARE(row(wrong).real(u"amount"_s), 500.0);
    QCOMPARE(row(wrong).real(u"balance_after"_s), 1500.0);
    QCOMPARE(row(undone.log_id).text(u"kind"_s), u"冲正"_s);
    QCOMPARE(row(undone.log_id).integer(u"reverses_id"_s), wrong);
    QCOMPARE(row(undone.log_id).text(u"note"_s), u"重复充值"_s);
    QCOMPARE(row(undone.log_id).text(u"op_date"_s), u"2024-05-07"_s);
    QCOMPARE(row(refund.log_id).text(u"method"_s), u"现金"_s);
    QCOMPARE(count(u"SELECT COUNT(*) FROM balance_logs WHERE patient_id = ?"_s, {p}), 7);
    const db::Rows listed = dao::list_balance_logs({.patient_id = p});
    const auto listed_row = [&](qint64 id) {
        return *std::find_if(listed.cbegin(), listed.cend(),
                             [id](const db::Row& r) { return r.integer(u"id"_s) == id; });
    };
    QCOMPARE(listed_row(wrong).integer(u"reversed_by"_s), undone.log_id);
    QVERIFY(listed_row(first).is_null(u"reversed_by"_s));
    QCOMPARE(listed_row(undone.log_id).text(u"reversed_kind"_s), u"充值"_s);
    QCOMPARE(listed_row(undone.log_id).text(u"reversed_date"_s), u"2024-05-06"_s);

    // Each with its audit record.
    const auto reversal = test_support::last_audit(u"冲正"_s);
    QCOMPARE(test_support::audit_count(u"冲正"_s), 2);
    QCOMPARE(reversal->text(u"module"_s), MODULE);
    QCOMPARE(test_support::audit_count(u"退款"_s), 1);
    QCOMPARE(test_support::last_audit(u"退款"_s)->text(u"detail"_s),
             u"退款 ¥200.00，余额 ¥700.00 → ¥500.00，退款渠道：现金，原因：疗程终止"_s);
    const auto first_reversal =
        db::query_one(u"SELECT detail FROM audit_logs WHERE action = '冲正' ORDER BY id LIMIT 1"_s);
    QCOMPARE(first_reversal->text(u"detail"_s),
             u"冲正 ¥500.00，余额 ¥900.00 → ¥400.00，冲正流水 #%1（充值 2024-05-06），"
             u"原渠道：微信，原因：重复充值"_s.arg(wrong));
}

void TestBalance::correction_refusals() {
    test_support::sign_in(u"admin"_s);
    const qint64 p = add_patient({{u"name"_s, u"林晓雯"_s}});
    const qint64 spent = dao::recharge_balance(p, u"300"_s).log_id;
    dao::deduct_balance(p, u"200"_s);
    const qint64 reversed = dao::recharge_balance(p, u"5"_s).log_id;
    const qint64 reversal = dao::reverse_balance_log(reversed, {.reason = u"录错"_s}).log_id;
    const qint64 rows = count(u"SELECT COUNT(*) FROM balance_logs"_s);
    const QString ledger_audits = u"SELECT COUNT(*) FROM audit_logs WHERE module = '患者储值'"_s;
    const qint64 audits = count(ledger_audits);
    const dao::CorrectionOptions why = {.reason = u"录错"_s};
    const dao::CorrectionOptions refund = {.reason = u"退卡"_s, .method = u"微信"_s};

    const QList<std::pair<std::function<void()>, QString>> cases = {
        {[&] { dao::reverse_balance_log(reversed, why); }, u"该笔流水已冲正，不能重复冲正"_s},
        {[&] { dao::reverse_balance_log(reversal, why); }, u"冲正记录不能再冲正"_s},
        {[&] { dao::reverse_balance_log(reversal + 100, why); }, u"该笔流水不存在"_s},
        {[&] { dao::reverse_balance_log(spent, {.reason = u"  "_s}); }, u"请填写冲正原因"_s},
        {[&] { dao::reverse_balance_log(spent, why); },
         u"余额不足，无法冲正：当前余额 ¥100.00，该笔充值 ¥300.00。"_s},
        {[&] { dao::refund_balance(p, u"100.01"_s, refund); },
         u"退款金额不能超过当前余额：当前余额 ¥100.00，本次退款 ¥100.01。"_s},
        {[&] { dao::refund_balance(p, u"50"_s, {.reason = u"退卡"_s}); }, u"请选择退款渠道"_s},
        {[&] { dao::refund_balance(p, u"50"_s, {.method = u"微信"_s}); }, u"请填写退款原因"_s},
        {[&] { dao::refund_balance(p, u"abc"_s, refund); }, u"金额格式不正确"_s},
        {[&] { dao::refund_balance(p, u"0"_s, refund); }, u"金额必须大于 0"_s},
        {[&] { dao::refund_balance(p + 100, u"1"_s, refund); }, u"患者不存在或已被删除"_s},
        {[&] {
             test_support::sign_in(u"reception"_s);
             dao::refund_balance(p, u"50"_s, refund);
         },
         u"当前账号无「balance.correct」权限，无法储值退款。\n如需开通请联系系统管理员。"_s},
        {[&] { dao::reverse_balance_log(spent, why); },
         u"当前账号无「balance.correct」权限，无法冲正储值流水。\n如需开通请联系系统管理员。"_s},
    };
    for (const auto& [action, message] : cases) {
        QCOMPARE(refusal_of(action), message);
        QCOMPARE(count(u"SELECT COUNT(*) FROM balance_logs"_s), rows);
        QCOMPARE(count(ledger_audits), audits);
        QCOMPARE(dao::patient_balance(p), 100.0);
    }
    // The database itself lets a row be reversed once.
    QVERIFY_THROWS_EXCEPTION(
        db::Error,
        db::insert(u"balance_logs"_s,
                   {{u"patient_id"_s, p}, {u"kind"_s, u"冲正"_s}, {u"reverses_id"_s, reversed}}));
}

#ifdef Q_OS_UNIX
void TestBalance::survives_kill_during_bookings() {
    for (int i = 0; i < 4; ++i)
        add_patient({{u"name"_s, u"储值客户%1"_s.arg(i)}});
    db::close_conn();
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("kill moments seed %u", seed);
    QRandomGenerator random(seed);
    for (int round = 0; round < 6; ++round) {
        QProcess worker;
        worker.start(QCoreApplication::applicationFilePath(),
                     {WORKER_FLAG, m_dir->base(), QString::number(random.generate()), u"0"_s});
        QVERIFY2(worker.waitForStarted(), qPrintable(worker.errorString()));
        QVERIFY(worker.waitForReadyRead(20000));
        QVERIFY(worker.readLine().startsWith("ready"));
        QThread::msleep(random.bounded(1, 80));
        worker.kill(); // SIGKILL: no handler, no cleanup, wherever the booking stands
        QVERIFY(worker.waitForFinished(20000));
        QCOMPARE(worker.exitStatus(), QProcess::CrashExit);

        check_ledger();
        if (QTest::currentTestFailed())
            return;
        db::close_conn();
    }
    QVERIFY(count(u"SELECT COUNT(*) FROM balance_logs"_s) > 6);
}
#endif

void TestBalance::two_programs_book_at_once() {
    for (int i = 0; i < 3; ++i)
        add_patient({{u"name"_s, u"储值客户%1"_s.arg(i)}});
    db::close_conn();
    constexpr int BOOKINGS = 150;
    QProcess first, second;
    for (QProcess* worker : {&first, &second}) {
        worker->start(QCoreApplication::applicationFilePath(),
                      {WORKER_FLAG, m_dir->base(), QString::number(worker == &first ? 11 : 29),
                       QString::number(BOOKINGS)});
        QVERIFY2(worker->waitForStarted(), qPrintable(worker->errorString()));
    }
    qint64 booked = 0;
    for (QProcess* worker : {&first, &second}) {
        QVERIFY(worker->waitForFinished(60000));
        const QByteArray out = worker->readAllStandardOutput();
        QCOMPARE(worker->exitStatus(), QProcess::NormalExit);
        QVERIFY2(worker->exitCode() == 0, out.constData());
        booked += out.trimmed().split('\n').last().toLongLong();
    }
    QVERIFY(booked > 0);
    QCOMPARE(count(u"SELECT COUNT(*) FROM balance_logs"_s), booked);
    check_ledger();
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1 && args.at(1) == WORKER_FLAG)
        return run_worker(args);
    TestBalance test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_balance.moc"
