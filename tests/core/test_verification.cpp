// The record checks: the audit chain finds a record changed, removed, moved or written past
// the program, and chains an old trail once; the reconciliation finds a balance or ledger
// row changed by hand; an untouched clinic passes both after many random bookings.
#include "auth.h"
#include "dao/audit.h"
#include "dao/audit_chain.h"
#include "dao/balance.h"
#include "dao/consents.h"
#include "dao/reconcile.h"
#include "dao/verification.h"
#include "db.h"
#include "test_support/records.h"
#include "test_support/temp_data.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using test_support::TempDataDir;

namespace {

// Alternates records with and without a detail, so the chain covers both forms.
void add_records(int n) {
    for (int i = 0; i < n; ++i)
        dao::add_audit(std::nullopt, {.action = u"查看档案"_s,
                                      .module = u"患者档案"_s,
                                      .target = u"患者%1"_s.arg(i),
                                      .detail = i % 2 ? QString() : u"备注"_s});
}

// Tests place their edits relative to this id, so they do not depend on where numbering starts.
qint64 first_id() {
    return test_support::count(u"SELECT MIN(id) FROM audit_logs"_s);
}

} // namespace

// Each test builds its own data directory, confirms or assumes an untouched state, then changes
// rows by plain SQL, past the service that keeps the hashes and balances. The checks must name the
// right record or patient. The last test makes no such change and expects every check to pass.
class TestVerification : public QObject {
    Q_OBJECT

private slots:
    void chain_finds_tampering_data() {
        QTest::addColumn<QString>("sql");
        // Where the break is reported, which is not always where the edit was made: with record 4
        // deleted, record 5 is the one whose predecessor is missing.
        QTest::addColumn<int>("bad_offset"); // from the first record
        QTest::addColumn<QString>("problem");
        QTest::newRow("field edited")
            << u"UPDATE audit_logs SET detail = '改过' WHERE id = :first + 4"_s << 4
            << u"内容已被修改"_s;
        QTest::newRow("time edited")
            << u"UPDATE audit_logs SET created_at = '2020-01-01 00:00:00' WHERE id = :first + 7"_s
            << 7 << u"内容已被修改"_s;
        QTest::newRow("row deleted")
            << u"DELETE FROM audit_logs WHERE id = :first + 4"_s << 5 << u"之前的记录已被删除"_s;
        QTest::newRow("first row deleted")
            << u"DELETE FROM audit_logs WHERE id = :first"_s << 1 << u"之前的记录已被删除"_s;
        // Ids are unique, so the swap goes through the spare id -1. The test splits the text at ";
        // " and runs the three statements in turn.
        QTest::newRow("rows swapped")
            << u"UPDATE audit_logs SET id = -1 WHERE id = :first + 4; "
               "UPDATE audit_logs SET id = :first + 4 WHERE id = :first + 5; "
               "UPDATE audit_logs SET id = :first + 5 WHERE id = -1"_s
            << 4 << u"先后顺序已被调换"_s;
        // Lies well past the 20 added records, so the id is free.
        QTest::newRow("row added past the program")
            << u"INSERT INTO audit_logs (id, action, module) VALUES (:first + 100, '伪造', 'x')"_s
            << 100 << u"不在审计链中"_s;
        // Replacing the hash along with the content does not help, as the new value is not the
        // hash of that content.
        QTest::newRow("hash rewritten with the row")
            << u"UPDATE audit_logs SET target = 'x', hash = 'abc' WHERE id = :first + 2"_s << 2
            << u"内容已被修改"_s;
    }
    void chain_finds_tampering() {
        QFETCH(QString, sql);
        QFETCH(int, bad_offset);
        QFETCH(QString, problem);
        TempDataDir data;
        // Skips waiting for the disk; a temporary database need not survive a power cut.
        db::execute(u"PRAGMA synchronous = OFF"_s);
        add_records(20);
        // Shows the chain was whole beforehand, so the failure below comes from the edit.
        QVERIFY(dao::verify_audit_chain().ok);
        const qint64 first = first_id();
        // The id is put in as text and SQLite does the sum: with a first id of 1, ":first + 4"
        // runs as "1 + 4".
        for (const QString& statement : sql.split(u"; "_s))
            db::execute(QString(statement).replace(u":first"_s, QString::number(first)));
        const dao::AuditChainCheck check = dao::verify_audit_chain();
        QVERIFY(!check.ok);
        QCOMPARE(check.bad_id, first + bad_offset);
        QVERIFY2(check.problem.contains(problem), qPrintable(check.problem));
        QVERIFY(check.problem.contains(u"#%1"_s.arg(first + bad_offset)));
        // The program goes on writing; the break stays where it was.
        add_records(1);
        QCOMPARE(dao::verify_audit_chain().bad_id, first + bad_offset);
    }

    void chain_over_many_workers_finds_the_first_break() {
        TempDataDir data;
        db::execute(u"PRAGMA synchronous = OFF"_s);
        // A single transaction keeps 60000 inserts quick; it is committed before the check reads
        // them.
        db::Transaction tx;
        add_records(60000);
        tx.commit();
        // Atomic, so the progress callback may be called from any thread. The last value reported
        // has to be the full count.
        std::atomic<qint64> seen{0};
        const auto check = dao::verify_audit_chain([&seen](qint64 done, qint64) { seen = done; });
        QVERIFY2(check.ok, qPrintable(check.problem));
        QCOMPARE(check.summary(), u"审计链完整（%1 条）"_s.arg(check.count));
        QCOMPARE(seen.load(), check.count);
        const qint64 first = first_id();
        // Two breaks far apart: the deletion shows at 45002, the edit at 52000. The lower id must
        // be reported, whichever is found first.
        db::execute(u"DELETE FROM audit_logs WHERE id = ?"_s, {first + 45001});
        db::execute(u"UPDATE audit_logs SET action = 'x' WHERE id = ?"_s, {first + 52000});
        QCOMPARE(dao::verify_audit_chain().bad_id, first + 45002);
    }

    void old_trail_is_chained_once() {
        TempDataDir data;
        // Without its two hash columns the table looks like one from before the chain, and
        // init_db() has to add them and chain the rows.
        db::execute(u"ALTER TABLE audit_logs DROP COLUMN hash"_s);
        db::execute(u"ALTER TABLE audit_logs DROP COLUMN prev_hash"_s);
        for (int i = 0; i < 5; ++i)
            db::execute(
                u"INSERT INTO audit_logs (username, action, module, created_at) "
                "VALUES ('admin', '登录系统', '系统', '2024-01-0%1 08:00:00')"_s.arg(i + 1));
        db::init_db();
        const auto check = dao::verify_audit_chain();
        QVERIFY2(check.ok, qPrintable(check.problem));
        // The five old records and the one that marks where the chain starts.
        QCOMPARE(check.count, 6);
        QCOMPARE(test_support::audit_count(u"链起点"_s), 1);
        // A second start neither chains again nor mends what an outside tool wrote since.
        db::execute(u"INSERT INTO audit_logs (action) VALUES ('外部写入')"_s);
        db::init_db();
        QCOMPARE(test_support::audit_count(u"链起点"_s), 1);
        QVERIFY(dao::verify_audit_chain().problem.contains(u"不在审计链中"_s));
    }

    // The head is the count and the hash of the record with the highest id, compared here with
    // what SQL reads directly.
    void chain_head_names_the_last_record() {
        TempDataDir data;
        add_records(3);
        const dao::AuditChainHead head = dao::audit_chain_head();
        QCOMPARE(head.count, test_support::count(u"SELECT COUNT(*) FROM audit_logs"_s));
        QCOMPARE(head.last_hash,
                 db::scalar(u"SELECT hash FROM audit_logs ORDER BY id DESC LIMIT 1"_s).toString());
        QCOMPARE(head.last_hash.size(), 64);
    }

    void reconciliation_finds_tampering_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("names_row");
        // In hundredths, as stored value minus expected value. The ledger runs 500, 300, 400, so
        // adding 10 to the balance gives 410 - 400, or 1000.
        QTest::addColumn<qint64>("difference");
        QTest::newRow("balance set by SQL")
            << u"UPDATE patients SET balance = balance + 10 WHERE id = :patient"_s << false
            << qint64(1000);
        // The last row now adds 101 to 300 and should end at 401, but records 400: -100. No
        // patient balance was touched, so the ledger row itself must be named.
        QTest::newRow("amount edited")
            << u"UPDATE balance_logs SET amount = amount + 1 WHERE id = :log"_s << true
            << qint64(-100);
        QTest::newRow("balance_after edited")
            << u"UPDATE balance_logs SET balance_after = balance_after - 5 WHERE id = :log"_s
            << true << qint64(-500);
        // Removes the deduction of 200. The next row then follows 500 and should end at 600, but
        // records 400: -20000.
        QTest::newRow("row deleted")
            << u"DELETE FROM balance_logs WHERE id = :log - 1"_s << true << qint64(-20000);
    }
    void reconciliation_finds_tampering() {
        QFETCH(QString, sql);
        QFETCH(bool, names_row);
        QFETCH(qint64, difference);
        TempDataDir data;
        // An untouched second patient, who must not appear among the mismatches.
        const qint64 other = test_support::add_patient({{u"name"_s, u"王平"_s}});
        dao::recharge_balance(other, u"300"_s);
        const qint64 patient =
            test_support::add_patient({{u"name"_s, u"李小春"_s}, {u"archive_no"_s, u"P1"_s}});
        dao::recharge_balance(patient, u"500"_s);
        dao::deduct_balance(patient, u"200"_s);
        // The deduction was booked just before, so its row is this id minus 1, which the "row
        // deleted" case relies on.
        const qint64 log = dao::recharge_balance(patient, u"100"_s).log_id;
        QVERIFY(dao::reconcile_ledger().ok());
        db::execute(QString(sql)
                        .replace(u":patient"_s, QString::number(patient))
                        .replace(u":log"_s, QString::number(log)));
        const dao::LedgerCheck check = dao::reconcile_ledger();
        QCOMPARE(check.mismatches.size(), 1);
        const dao::LedgerMismatch& m = check.mismatches.first();
        QCOMPARE(m.patient_id, patient);
        // A log_id of 0 means that the patient's balance is off and no single ledger row is to
        // blame.
        QCOMPARE(m.log_id != 0, names_row);
        QCOMPARE(m.difference, difference);
        QVERIFY(m.text().startsWith(u"李小春（P1）"_s));
    }

    void untouched_clinic_passes_both_checks() {
        TempDataDir data;
        db::execute(u"PRAGMA synchronous = OFF"_s);
        QList<qint64> patients;
        for (int i = 0; i < 40; ++i)
            patients.append(test_support::add_patient({{u"name"_s, u"患者%1"_s.arg(i)}}));
        // Consents are signed by an account that may sign them.
        auth::session().set_user(auth::load_user(
            db::scalar(u"SELECT id FROM users WHERE role = 'admin' ORDER BY id LIMIT 1"_s)
                .toLongLong()));
        // The session is shared by the whole process, so the guard signs out even when a failed
        // check leaves the test early.
        const auto sign_off = qScopeGuard([] { auth::session().set_user(std::nullopt); });
        QImage ink(120, 40, QImage::Format_RGB32);
        ink.fill(Qt::white);
        QByteArray png;
        // Writes into png, which then serves as the signature image for each consent.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ink.save(&buffer, "PNG");
        // A fixed seed repeats the same bookings on each run, so a failure can be reproduced.
        // Adding or reordering draws in the loop changes all that follow.
        QRandomGenerator rng(20261221);
        qint64 signed_consents = 0;
        for (int n = 0; n < 10000; ++n) {
            const qint64 p = patients.at(rng.bounded(int(patients.size())));
            // The upper bound is excluded, so amounts run from 0.01 to 499.99; a draw of 12345
            // becomes "123.45".
            const QString amount = QString::number(rng.bounded(1, 50000) / 100.0, 'f', 2);
            // About one step in 50 signs a consent; the others split roughly evenly into
            // deductions, recharges and plain audit records. Deductions may go below zero, since a
            // random amount can exceed the balance.
            if (rng.bounded(50) == 0) {
                dao::sign_consent({{u"patient_id"_s, p},
                                   {u"template_name"_s, u"知情同意书"_s},
                                   {u"content"_s, u"本人已知悉治疗风险。%1"_s.arg(n)},
                                   {u"signed_date"_s, u"2026-12-21"_s}},
                                  png);
                ++signed_consents;
            } else if (rng.bounded(3) == 0)
                dao::deduct_balance(p, amount, {.allow_negative = true});
            else if (rng.bounded(2) == 0)
                dao::recharge_balance(p, amount);
            else
                dao::add_audit(std::nullopt, {.action = u"查看档案"_s, .module = u"患者档案"_s});
        }
        const dao::LedgerCheck ledger = dao::reconcile_ledger();
        QVERIFY(ledger.ok());
        QCOMPARE(ledger.patients, test_support::count(u"SELECT COUNT(*) FROM patients"_s));
        QVERIFY(ledger.summary().startsWith(u"账目一致（"_s));
        const auto chain = dao::verify_audit_chain();
        QVERIFY2(chain.ok, qPrintable(chain.problem));
        const dao::ConsentCheck consents = dao::check_consent_seals();
        QVERIFY(consents.ok());
        // Without this, a run that signed nothing would pass the comparison with 0.
        QVERIFY(signed_consents > 0);
        QCOMPARE(consents.intact, signed_consents);
    }
};

QTEST_MAIN(TestVerification)
#include "test_verification.moc"
