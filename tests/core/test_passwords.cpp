// Stored passwords and the sign-in around them: the PBKDF2 scheme beside the older salted
// SHA-256, the rehash at sign-in, the rules of a new password, the change that a factory or
// reset password demands, and the wait after five wrong passwords.
#include "auth.h"
#include "dao/refusal.h"
#include "dao/users.h"
#include "db.h"
#include "passwords.h"
#include "test_support/records.h"
#include "test_support/temp_data.h"

#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using test_support::count;
using test_support::TempDataDir;

namespace {

// Reads the raw column without going through the code under test, so a rehash or an untouched
// value shows up as a plain text comparison.
QString stored_hash(const QString& username) {
    return db::scalar(u"SELECT password_hash FROM users WHERE username = ?"_s, {username})
        .toString();
}

// Writes an account as the older scheme left it: hash_password over password and salt, each in its
// own column. Going straight to the table keeps the users service from storing a current hash
// instead. The returned row id is what admin_reset_must_be_changed hands to reset_password.
qint64 add_legacy_user(const QString& username, const QString& password) {
    const QString salt = db::make_salt();
    return db::insert(u"users"_s, {{u"username"_s, username},
                                   {u"password_hash"_s, db::hash_password(password, salt)},
                                   {u"salt"_s, salt},
                                   {u"real_name"_s, u"老用户"_s},
                                   {u"role"_s, u"doctor"_s},
                                   {u"is_active"_s, 1}});
}

} // namespace

// Slots that use the database open their own TempDataDir as the first local, since there is no
// shared init; the pure functions are tested without one. QtTest pairs a slot with the one of the
// same name ending in _data and runs it once per row.
class TestPasswords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The count is passed explicitly, so the result does not depend on the configured iterations.
    // The stored form is scheme, count and digest joined by "$"; the digest is 32 bytes as 64 hex
    // digits.
    void pbkdf2_matches_the_published_vector() {
        // RFC 7914 section 11: PBKDF2-HMAC-SHA256, "passwd" / "salt", 1 iteration.
        QCOMPARE(passwords::pbkdf2_value(u"passwd"_s, u"salt"_s, 1),
                 u"pbkdf2_sha256$1$"
                 u"55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"_s);
    }

    // The salt must be the same text that verify_reads_both_schemes passes to verify, or the rows
    // marked right would fail.
    void verify_reads_both_schemes_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("ok");
        const QString salt = u"0011223344556677"_s;
        const QString pbkdf2 = passwords::pbkdf2_value(u"正确密码1"_s, salt, 50);
        const QString legacy = db::hash_password(u"正确密码1"_s, salt);
        QTest::newRow("pbkdf2, right") << pbkdf2 << u"正确密码1"_s << true;
        QTest::newRow("pbkdf2, wrong") << pbkdf2 << u"正确密码2"_s << false;
        QTest::newRow("sha-256, right") << legacy << u"正确密码1"_s << true;
        QTest::newRow("sha-256, wrong") << legacy << u"正确密码2"_s << false;
        // Only the count is edited, so the digest still comes from 50 rounds. verify has to derive
        // with 51 and miss, which proves that it takes the count from the stored text.
        QTest::newRow("pbkdf2, other iteration count")
            << QString(pbkdf2).replace(u"$50$"_s, u"$51$"_s) << u"正确密码1"_s << false;
        // An empty count, like the zero in the next row, cannot drive a derivation and has to end
        // in false.
        QTest::newRow("pbkdf2 without a count")
            << QString(pbkdf2).replace(u"$50$"_s, u"$$"_s) << u"正确密码1"_s << false;
        QTest::newRow("pbkdf2, zero count")
            << QString(pbkdf2).replace(u"$50$"_s, u"$0$"_s) << u"正确密码1"_s << false;
        // An account without a stored hash must not accept an empty password.
        QTest::newRow("empty stored value") << QString() << QString() << false;
    }

    void verify_reads_both_schemes() {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(bool, ok);
        // The salt travels as a separate argument because the stored text holds none in either
        // scheme.
        QCOMPARE(passwords::verify(typed, stored, u"0011223344556677"_s), ok);
    }

    // Hashes one password twice: the salts differ, and therefore the digests do too.
    void new_values_have_their_own_salt_and_count() {
        TempDataDir dir;
        const passwords::Stored a = passwords::hash_new(u"同一个密码"_s);
        const passwords::Stored b = passwords::hash_new(u"同一个密码"_s);
        QCOMPARE(a.salt.size(), 32);
        QVERIFY(a.salt != b.salt);
        QVERIFY(a.hash != b.hash);
        // section() counts from 0, so with the scheme in field 0 and the digest in field 2, field
        // 1 is the count.
        QCOMPARE(a.hash.section(u'$', 1, 1).toInt(), passwords::iterations());
        QVERIFY(!passwords::is_legacy(a.hash));
        QVERIFY(passwords::verify(u"同一个密码"_s, a.hash, a.salt));
        // The shipped count is the one a program without test settings uses.
        passwords::testing::set_iterations(passwords::DEFAULT_ITERATIONS);
        QCOMPARE(passwords::iterations(), passwords::DEFAULT_ITERATIONS);
        // Puts the test count back, because the setter's effect is not tied to a local of this
        // slot.
        passwords::testing::set_iterations(TempDataDir::TEST_ITERATIONS);
    }

    // An empty refusal means the password is accepted. Length is counted in characters, not bytes:
    // seven Chinese characters take 21 bytes in UTF-8 and are still too short, while eight pass.
    void change_rules_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("seven characters") << u"abc1234"_s << u"新密码至少需要 8 个字符。"_s;
        QTest::newRow("seven Chinese characters")
            << u"一二三四五六七"_s << u"新密码至少需要 8 个字符。"_s;
        // At 11 characters this clears the length rule, so the refusal can only come from the
        // comparison with the user name, which ignores case as the next row shows.
        QTest::newRow("the user name") << u"doctor_wang"_s << u"新密码不能与用户名相同。"_s;
        QTest::newRow("the user name in capitals")
            << u"DOCTOR_WANG"_s << u"新密码不能与用户名相同。"_s;
        QTest::newRow("the old one") << u"oldpass123"_s << u"新密码不能与原密码相同。"_s;
        QTest::newRow("eight characters") << u"abc12345"_s << QString();
        QTest::newRow("eight Chinese characters") << u"一二三四五六七八"_s << QString();
    }

    void change_rules() {
        QFETCH(QString, password);
        QFETCH(QString, refusal);
        QCOMPARE(passwords::change_refusal(u"doctor_wang"_s, u"oldpass123"_s, password), refusal);
    }

    // An account of the older scheme signs in and is stored anew: a fresh salt, PBKDF2, and
    // the same password still signs in.
    void old_hash_is_rehashed_at_sign_in() {
        TempDataDir dir;
        add_legacy_user(u"lao"_s, u"laomima88"_s);
        const QString before = stored_hash(u"lao"_s);
        QVERIFY(passwords::is_legacy(before));

        QCOMPARE(auth::Session().login(u"lao"_s, u"wrong-one"_s).second, u"密码错误"_s);
        QCOMPARE(stored_hash(u"lao"_s), before); // a failed try changes nothing

        auth::Session s;
        QVERIFY(s.login(u"lao"_s, u"laomima88"_s).first);
        const QString after = stored_hash(u"lao"_s);
        QVERIFY(after.startsWith(u"pbkdf2_sha256$"_s));
        // The rehash keeps the user's own password, so it must not count as a reset that demands a
        // change.
        QVERIFY(!s.must_change_password());
        // The row kept in the session must not carry the hash along.
        QVERIFY(!s.user()->contains(u"password_hash"_s));
        // Signs in against the rewritten row, which works only if the new salt was stored together
        // with the new hash.
        QVERIFY(auth::Session().login(u"lao"_s, u"laomima88"_s).first);
        QCOMPARE(stored_hash(u"lao"_s), after); // already current: left alone
        QVERIFY(!auth::Session().login(u"lao"_s, u"laomima89"_s).first);

        // A count raised since the value was stored: stored anew at the next sign-in.
        passwords::testing::set_iterations(TempDataDir::TEST_ITERATIONS + 1);
        QVERIFY(auth::Session().login(u"lao"_s, u"laomima88"_s).first);
        QCOMPARE(stored_hash(u"lao"_s).section(u'$', 1, 1).toInt(),
                 TempDataDir::TEST_ITERATIONS + 1);
        passwords::testing::set_iterations(TempDataDir::TEST_ITERATIONS);
    }

    void factory_password_must_be_changed() {
        TempDataDir dir;
        auth::Session s;
        QVERIFY(s.login(u"admin"_s, u"admin123"_s).first);
        QVERIFY(s.must_change_password());
        const QString before = stored_hash(u"admin"_s);

        // Refusals store nothing.
        for (const QString& bad : {u"short1"_s, u"admin123"_s, u"ADMIN"_s}) {
            // The values break different rules: the first has six characters, the second equals
            // the current password, and the third is both too short and the user name in other
            // case.
            QVERIFY_THROWS_EXCEPTION(dao::Refusal, s.change_password(u"admin123"_s, bad));
            QCOMPARE(stored_hash(u"admin"_s), before);
        }
        QVERIFY_THROWS_EXCEPTION(dao::Refusal,
                                 s.change_password(u"not-the-old"_s, u"brand-new-1"_s));
        // Four refused changes leave the demand standing and write no audit record.
        QVERIFY(s.must_change_password());
        QCOMPARE(test_support::audit_count(u"修改密码"_s), 0);

        s.change_password(u"admin123"_s, u"brand-new-1"_s);
        QVERIFY(!s.must_change_password());
        QCOMPARE(test_support::audit_count(u"修改密码"_s), 1);
        QCOMPARE(test_support::last_audit(u"修改密码"_s)->text(u"target"_s), u"admin"_s);
        QCOMPARE(auth::Session().login(u"admin"_s, u"admin123"_s).second, u"密码错误"_s);
        // A new session reads the account afresh, so this shows that the cleared demand was stored
        // and not just dropped in the first session.
        auth::Session again;
        QVERIFY(again.login(u"admin"_s, u"brand-new-1"_s).first);
        QVERIFY(!again.must_change_password());
    }

    void admin_reset_must_be_changed() {
        TempDataDir dir;
        const qint64 id = add_legacy_user(u"wang"_s, u"wangmima1"_s);
        auth::Session s;
        QVERIFY(s.login(u"wang"_s, u"wangmima1"_s).first);
        QVERIFY(!s.must_change_password());
        QCOMPARE(dao::reset_password(id, u"reset-by-admin"_s), 1);
        // Signing in again on the same session has to pick up the demand that the reset put on the
        // account; it was false two steps earlier.
        QVERIFY(s.login(u"wang"_s, u"reset-by-admin"_s).first);
        QVERIFY(s.must_change_password());
        s.change_password(u"reset-by-admin"_s, u"my-own-pass"_s);
        auth::Session next;
        QVERIFY(next.login(u"wang"_s, u"my-own-pass"_s).first);
        QVERIFY(!next.must_change_password());
    }

    void five_failures_in_a_row_lock_for_thirty_seconds() {
        TempDataDir dir;
        test_support::set_now(u"2026-05-01 09:00:00"_s);
        add_legacy_user(u"lock"_s, u"lockpass1"_s);
        auth::Session s;
        // Starting at 1 stops one try short of the limit: with a limit of 5 this makes four
        // failures, each with the ordinary message and no audit record. The next try is the one
        // that locks.
        for (int i = 1; i < auth::MAX_FAILED_SIGN_INS; ++i)
            QCOMPARE(s.login(u"lock"_s, u"wrong"_s).second, u"密码错误"_s);
        QCOMPARE(test_support::audit_count(u"锁定账号"_s), 0);
        QCOMPARE(s.login(u"lock"_s, u"wrong"_s).second, u"密码错误次数过多，请 30 秒后再试。"_s);
        const auto record = test_support::last_audit(u"锁定账号"_s);
        QVERIFY(record);
        QCOMPARE(record->text(u"module"_s), u"系统"_s);
        QCOMPARE(record->text(u"target"_s), u"lock"_s);
        QCOMPARE(record->text(u"detail"_s), u"连续 5 次密码错误，等待 30 秒"_s);

        // During the wait even the right password waits; other accounts do not.
        test_support::set_now(u"2026-05-01 09:00:20"_s);
        // 20 of the 30 seconds have passed, so the message must give the remaining 10, not the
        // full wait.
        const auto waiting = s.login(u"lock"_s, u"lockpass1"_s);
        QVERIFY(!waiting.first);
        QCOMPARE(waiting.second, u"密码错误次数过多，请 10 秒后再试。"_s);
        QVERIFY(!s.signed_in());
        QVERIFY(auth::Session().login(u"doctor"_s, u"doctor123"_s).first);
        // The try made during the wait adds no second lock record.
        QCOMPARE(test_support::audit_count(u"锁定账号"_s), 1);

        // Exactly 30 seconds after the lock the wait is over; the boundary itself already admits.
        test_support::set_now(u"2026-05-01 09:00:30"_s);
        QVERIFY(s.login(u"lock"_s, u"lockpass1"_s).first);
    }

    // Four failures, a success and four more failures make eight without a lock. If the success
    // did not clear the count, the first failure of the second loop would be the fifth and bring
    // the waiting message.
    void a_success_starts_the_count_again() {
        TempDataDir dir;
        add_legacy_user(u"count"_s, u"countpass1"_s);
        auth::Session s;
        for (int i = 1; i < auth::MAX_FAILED_SIGN_INS; ++i)
            QVERIFY(!s.login(u"count"_s, u"wrong"_s).first);
        QVERIFY(s.login(u"count"_s, u"countpass1"_s).first);
        for (int i = 1; i < auth::MAX_FAILED_SIGN_INS; ++i)
            QCOMPARE(s.login(u"count"_s, u"wrong"_s).second, u"密码错误"_s);
        QVERIFY(s.login(u"count"_s, u"countpass1"_s).first);
        QCOMPARE(count(u"SELECT COUNT(*) FROM audit_logs WHERE action = '锁定账号'"_s), 0);
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPasswords)
#include "test_passwords.moc"
