// Accounts as the system page keeps them, and the audit trail's count and module list.
#include "auth.h"
#include "dao/audit.h"
#include "dao/refusal.h"
#include "dao/users.h"
#include "test_support/records.h"
#include "test_support/temp_data.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Each test holds its own TempDataDir as a local, so accounts and audit rows end with the test.
class TestUsersAudit : public QObject {
    Q_OBJECT

private slots:
    void accounts() {
        test_support::TempDataDir data;
        test_support::sign_in(u"admin"_s);
        const qint64 id = dao::create_user({u"Nurse"_s, u"新护士"_s, u"pw1"_s, u"nurse"_s, {}});
        // The name as typed: "nurse" exists, "Nurse" is another account, a second "Nurse" is not.
        QVERIFY_THROWS_EXCEPTION(dao::Refusal,
                                 dao::create_user({u"Nurse"_s, u"重名"_s, u"x"_s, u"nurse"_s, {}}));
        const auto row = dao::get_user(id);
        QVERIFY(row && !row->contains(u"password_hash"_s) && !row->contains(u"salt"_s));
        for (const db::Row& r : dao::list_users())
            QVERIFY(!r.contains(u"salt"_s));
        // Read by SQL, since the rows the service returns leave the salt out.
        const QString salt = db::scalar(u"SELECT salt FROM users WHERE id = ?"_s, {id}).toString();
        // The result is the number of accounts changed. A reset must also draw a new salt, not
        // just hash the new password with the old one.
        QCOMPARE(dao::reset_password(id, u"pw2"_s), 1);
        QVERIFY(db::scalar(u"SELECT salt FROM users WHERE id = ?"_s, {id}).toString() != salt);
        // A Session of its own, so the login does not replace the signed-in admin.
        QVERIFY(auth::Session().login(u"Nurse"_s, u"pw2"_s).first);
        QCOMPARE(dao::delete_user(id), 1);
        // A missing account gives 0 and no exception, for delete and update alike.
        QCOMPARE(dao::delete_user(id), 0);
        QCOMPARE(dao::update_user(id, {.real_name = u"x"_s, .role = u"nurse"_s}), 0);
        // The argument is a table name, which cannot be bound as a value, so anything but a known
        // name must be refused.
        QVERIFY_THROWS_EXCEPTION(dao::Refusal, dao::count_rows(u"users; DROP TABLE users"_s));
    }

    void count_and_modules() {
        test_support::TempDataDir data;
        // Empties the trail so the totals below are exact.
        db::execute(u"DELETE FROM audit_logs"_s);
        // Every third record goes to the second module: 300 of 900.
        for (int i = 0; i < 900; ++i)
            dao::add_audit(std::nullopt, {.action = u"查看档案"_s,
                                          .module = i % 3 ? u"患者档案"_s : u"系统"_s,
                                          .target = u"admin%1"_s.arg(i)});
        // Has no module: it counts towards 901 but adds no entry to the module list.
        db::execute(u"INSERT INTO audit_logs (action) VALUES ('无模块')"_s);
        QCOMPARE(dao::count_audit(), 901);
        QCOMPARE(dao::list_audit().size(), 800);
        // Matches targets 1, 10 to 19 and 100 to 199, 111 in all, well under the list's cap of
        // 800, so the two must agree.
        QCOMPARE(dao::count_audit({.keyword = u"admin1"_s}),
                 dao::list_audit({.keyword = u"admin1"_s}).size());
        QCOMPARE(dao::count_audit({.module = u"系统"_s}), 300);
        QCOMPARE(dao::audit_modules(), (QStringList{u"患者档案"_s, u"系统"_s}));
    }
};

QTEST_MAIN(TestUsersAudit)
#include "test_users_audit.moc"
