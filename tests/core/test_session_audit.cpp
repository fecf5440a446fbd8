// Sign-in, permissions, the audit trail and the organisation settings.
#include "auth.h"
#include "config.h"
#include "dao/audit.h"
#include "db.h"
#include "passwords.h"
#include "settings.h"
#include "test_support/records.h"
#include "test_support/temp_data.h"

#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using config::Permission;
using test_support::TempDataDir;

namespace {
using test_support::count;
} // namespace

// Runs the sign-in, permission, audit trail and settings code against a database that each test
// sets up for itself. Qt Test calls each private slot as a test, and login_refusals() once per row
// of its data slot. The class has no fields: the TempDataDir and the Session are locals, with the
// directory declared first so that it outlives the session using it. Tests that compare times set
// the clock with set_now() before the call that writes the time.
class TestSessionAudit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void login_refusals_data();
    void login_refusals();
    void login_success_and_logout();
    void permissions_follow_the_role();
    void audit_without_user();
    void audit_filters();
    void settings_fallbacks();
    void settings_save_reports_changes();
};

void TestSessionAudit::login_refusals_data() {
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("disable");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown") << u"nobody"_s << u"x"_s << false << u"用户名不存在"_s;
    // Differs from the seeded account only in its capital letter, so the lookup of user names has
    // to be case-sensitive.
    QTest::newRow("case differs") << u"Admin"_s << u"admin123"_s << false << u"用户名不存在"_s;
    QTest::newRow("wrong password") << u"admin"_s << u"admin124"_s << false << u"密码错误"_s;
    // This row and the next expect the same message for a wrong and a right password. The disabled
    // state therefore has to be reported ahead of the password check; the other order would answer
    // 密码错误 here.
    QTest::newRow("disabled, wrong password")
        << u"admin"_s << u"wrong"_s << true << u"该账号已被停用，请联系管理员"_s;
    QTest::newRow("disabled, right password")
        << u"admin"_s << u"admin123"_s << true << u"该账号已被停用，请联系管理员"_s;
}

void TestSessionAudit::login_refusals() {
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(bool, disable);
    QFETCH(QString, message);
    // Built again for each data row, so an account disabled for one row is active again in the
    // next.
    TempDataDir dir;
    if (disable)
        db::execute(u"UPDATE users SET is_active=0 WHERE username=?"_s, {username});
    auth::Session s;
    const auto [ok, text] = s.login(username, password);
    QVERIFY(!ok);
    QCOMPARE(text, message);
    QVERIFY(!s.signed_in());
    // A refused sign-in leaves no trace: no audit entry and no last_login on any account. The
    // second count works because a new database starts with last_login NULL for all users.
    QCOMPARE(count(u"SELECT COUNT(*) FROM audit_logs"_s), 0);
    QCOMPARE(count(u"SELECT COUNT(*) FROM users WHERE last_login IS NOT NULL"_s), 0);
}

void TestSessionAudit::login_success_and_logout() {
    TempDataDir dir;
    auth::Session s;
    test_support::set_now(u"2026-03-15 08:00:00"_s);
    QCOMPARE(s.login(u"admin"_s, u"admin123"_s), std::make_pair(true, u"登录成功"_s));
    // The session keeps the user's row for later use, but the password columns must be taken out
    // of it first.
    QVERIFY(!s.user()->contains(u"password_hash"_s));
    QVERIFY(!s.user()->contains(u"salt"_s));
    QCOMPARE(s.display_name(), u"系统管理员（系统管理员）"_s);
    QVERIFY(s.is_admin());
    test_support::set_now(u"2026-03-15 09:00:00"_s);
    // Signs in again without a sign-out in between. The three audit rows counted below show that
    // this adds another 登录 entry and no 退出.
    QVERIFY(s.login(u"admin"_s, u"admin123"_s).first);
    // last_login of the session is the one from before this sign-in.
    QCOMPARE(s.user()->text(u"last_login"_s), u"2026-03-15 08:00:00"_s);
    QCOMPARE(db::scalar(u"SELECT last_login FROM users WHERE username='admin'"_s).toString(),
             u"2026-03-15 09:00:00"_s);
    s.logout();
    QVERIFY(!s.signed_in());
    s.logout(); // signed out: nothing more is written
    const db::Rows rows = dao::list_audit();
    // Two sign-ins and one sign-out, newest first. The clock isn't set again before the sign-out,
    // so the order of rows 0 and 1 can't lean on a difference in time.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0).text(u"action"_s), u"退出"_s);
    QCOMPARE(rows.at(0).text(u"detail"_s), u"退出登录"_s);
    QCOMPARE(rows.at(1).text(u"action"_s), u"登录"_s);
    QCOMPARE(rows.at(1).text(u"module"_s), u"系统"_s);
    QCOMPARE(rows.at(1).text(u"target"_s), u"admin"_s);
    QCOMPARE(rows.at(1).text(u"role"_s), u"admin"_s);
    QCOMPARE(rows.at(1).text(u"real_name"_s), u"系统管理员"_s);
    QCOMPARE(rows.at(1).text(u"created_at"_s), u"2026-03-15 09:00:00"_s);
    // Every seeded account signs in with its configured password.
    for (const config::SeedAccount& a : config::SEED_ACCOUNTS)
        QVERIFY2(auth::Session().login(a.username, a.initial_password).first,
                 qPrintable(a.username));
}

void TestSessionAudit::permissions_follow_the_role() {
    TempDataDir dir;
    auth::Session s;
    // Without a signed-in user the session answers with "no" and an empty name instead of failing.
    QVERIFY(!s.can(Permission::PATIENT_VIEW));
    QVERIFY(!s.is_admin());
    QCOMPARE(s.display_name(), QString());
    const auto& roles = config::ROLE_PERMISSIONS();
    // Comparing sizes is enough to show that admin holds the whole list. A permission added to
    // PERMISSIONS but not given to admin breaks this line.
    QCOMPARE(roles.value(u"admin"_s).size(), config::PERMISSIONS.size());
    for (const auto& [role, label] : config::ROLES) {
        // Compared with the flag in both directions: admin must hold these four permissions and no
        // other role may hold one of them.
        const bool admin = role == u"admin"_s;
        for (const config::Permission p : {Permission::USER_MANAGE, Permission::AUDIT_VIEW,
                                           Permission::SETTINGS_MANAGE, Permission::PATIENT_DELETE})
            QCOMPARE(roles.value(role).contains(p), admin);
    }
    // An exact set, so an extra permission for readonly fails just as a lost one does.
    QCOMPARE(roles.value(u"readonly"_s),
             (QSet<config::Permission>{Permission::PATIENT_VIEW, Permission::TREATMENT_VIEW,
                                       Permission::MEDIA_VIEW, Permission::FOLLOWUP_VIEW,
                                       Permission::BALANCE_VIEW, Permission::STATS_VIEW,
                                       Permission::APPOINTMENT_VIEW}));
    // A role outside the configured ones doesn't stop the sign-in. It grants nothing, and the
    // display name shows the raw role text where a label would stand.
    db::execute(u"UPDATE users SET role='visitor' WHERE username='front'"_s);
    QVERIFY(s.login(u"front"_s, u"front123"_s).first);
    QVERIFY(!s.can(Permission::PATIENT_VIEW));
    QCOMPARE(s.display_name(), u"陈前台（visitor）"_s);
    // Signing in over the previous user replaces that user's rights; no sign-out is needed first.
    QVERIFY(s.login(u"nurse"_s, u"nurse123"_s).first);
    QVERIFY(s.can(Permission::TREATMENT_CREATE));
    QVERIFY(!s.can(Permission::PATIENT_CREATE));
    const auto [hash, salt] = auth::hash_new_password(u"新密码"_s);
    QVERIFY(hash.startsWith(u"pbkdf2_sha256$"_s));
    QVERIFY(passwords::verify(u"新密码"_s, hash, salt));
    // The same password hashed twice must get two different salts, so a stored hash can only be
    // checked together with its own salt.
    QVERIFY(auth::hash_new_password(u"新密码"_s).second != salt);
}

void TestSessionAudit::audit_without_user() {
    TempDataDir dir;
    test_support::set_now(u"2026-01-02 03:04:05"_s);
    // Entries may be written with no user. The user id is then NULL, and the name and the omitted
    // target read as empty text.
    dao::add_audit(std::nullopt, {.action = u"恢复数据"_s, .module = u"系统设置"_s});
    const db::Row r = dao::list_audit().first();
    QVERIFY(r.is_null(u"user_id"_s));
    QCOMPARE(r.text(u"username"_s), QString());
    QCOMPARE(r.text(u"target"_s), QString());
    QCOMPARE(r.text(u"created_at"_s), u"2026-01-02 03:04:05"_s);
}

void TestSessionAudit::audit_filters() {
    TempDataDir dir;
    auth::Session s;
    QVERIFY(s.login(u"doctor"_s, u"doctor123"_s).first);
    // Every entry carries "admin" in its detail, so a keyword search that looked into the detail
    // would return all four instead of one.
    const auto add = [&s](const QString& when, const QString& action, const QString& module,
                          const QString& target) {
        test_support::set_now(when);
        dao::add_audit(
            s.user(),
            {.action = action, .module = module, .target = target, .detail = u"admin in detail"_s});
    };
    // The four times sit on both sides of each end of 15 March: the last second before it, its
    // first and last second, and the first second after it.
    add(u"2026-03-14 23:59:59"_s, u"新建档案"_s, u"患者档案"_s, u"P001 张三"_s);
    add(u"2026-03-15 00:00:00"_s, u"编辑档案"_s, u"患者档案"_s, u"admin 的档案"_s);
    add(u"2026-03-15 23:59:59"_s, u"新增治疗"_s, u"治疗记录"_s, u"100%_x"_s);
    add(u"2026-03-16 00:00:00"_s, u"导出报表"_s, u"治疗记录"_s, u"报表"_s);
    const auto targets = [](const db::Rows& rows) {
        QStringList out;
        for (const db::Row& r : rows)
            out << r.text(u"target"_s);
        return out;
    };
    QCOMPARE(targets(dao::list_audit({.keyword = u"admin"_s})), QStringList{u"admin 的档案"_s});
    QCOMPARE(targets(dao::list_audit({.keyword = u"ADMIN"_s})), QStringList{u"admin 的档案"_s});
    QCOMPARE(dao::list_audit({.keyword = u"林医生"_s}).size(),
             5); // real_name matches, incl. the sign-in
    // 治疗 also occurs in the module of the 报表 entry, which isn't returned: the keyword matches the
    // action here, not the module.
    QCOMPARE(targets(dao::list_audit({.keyword = u"治疗"_s})), QStringList{u"100%_x"_s});
    QCOMPARE(targets(dao::list_audit({.module = u"治疗记录"_s})),
             (QStringList{u"报表"_s, u"100%_x"_s}));
    // The end date counts as a whole day, so the entry of 23:59:59 is included.
    QCOMPARE(targets(dao::list_audit({.date_from = u"2026-03-15"_s, .date_to = u"2026-03-15"_s})),
             (QStringList{u"100%_x"_s, u"admin 的档案"_s}));
    QCOMPARE(dao::list_audit({.limit = 2}).size(), 2);
    // The quotes have to reach the query as plain keyword text, which no entry contains.
    QCOMPARE(dao::list_audit({.keyword = u"x' OR '1'='1"_s}).size(), 0);
}

void TestSessionAudit::settings_fallbacks() {
    {
        // Before any database: factory defaults, without a failure.
        TempDataDir dir(false);
        QCOMPARE(settings::org_name(), u"皮肤医学中心"_s);
        QCOMPARE(settings::report_sign(), u"皮肤医学中心"_s);
    }
    TempDataDir dir;
    settings::save({{u"org_subtitle"_s, QString()},
                    {u"org_name"_s, u"星河皮肤"_s},
                    {u"org_address"_s, u"人民路1号"_s}});
    // An empty value counts as "not set" when read, yet the fallback isn't written back: the table
    // still gives empty text.
    QCOMPARE(settings::org_subtitle(), u"Skin & Aesthetic Clinic"_s);
    QCOMPARE(db::scalar(u"SELECT value FROM settings WHERE key='org_subtitle'"_s).toString(),
             QString());
    // No report_sign was saved, so it follows the organisation name just stored.
    QCOMPARE(settings::report_sign(), u"星河皮肤"_s);
    QCOMPARE(settings::contact_line(), u"人民路1号"_s);
    settings::save({{u"org_phone"_s, u"010-1234"_s}});
    // The phone comes first, joined by an ideographic space. The check above shows that a lone
    // part gets no separator.
    QCOMPARE(settings::contact_line(), u"010-1234\u3000人民路1号"_s);
    QCOMPARE(settings::get(u"nothing"_s, u"默认"_s), u"默认"_s);
}

void TestSessionAudit::settings_save_reports_changes() {
    TempDataDir dir;
    QCOMPARE(settings::org_name(), u"皮肤医学中心"_s); // builds the cache
    const QStringList changed = settings::save(
        {{u"report_sign"_s, QString()}, {u"org_name"_s, u"新名字"_s}, {u"extra"_s, u"x"_s}});
    // report_sign was passed but its value didn't change, so it isn't named. The others come back
    // in the order they were passed, including a key with no getter of its own.
    QCOMPARE(changed, (QStringList{u"org_name"_s, u"extra"_s}));
    QCOMPARE(settings::org_name(), u"新名字"_s); // the cache was dropped
    // Writes past save(), so the cached name stays until reload(). Code that changes the table
    // directly has to call reload() itself.
    db::execute(u"UPDATE settings SET value='外部' WHERE key='org_name'"_s);
    QCOMPARE(settings::org_name(), u"新名字"_s);
    settings::reload();
    QCOMPARE(settings::org_name(), u"外部"_s);
}

// Starts the tests without a GUI application. The .moc include below is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSessionAudit)
#include "test_session_audit.moc"
