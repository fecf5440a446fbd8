// The services the windows call, as each role and with a failing audit trail: a service
// refuses what the role may not do before it writes anything, and an action's change and its
// audit record commit together or not at all.
#include "auth.h"
#include "backup_schedule.h"
#include "config.h"
#include "dao/announcements.h"
#include "dao/appointments.h"
#include "dao/audit.h"
#include "dao/balance.h"
#include "dao/consents.h"
#include "dao/dictionary.h"
#include "dao/followups.h"
#include "dao/media.h"
#include "dao/patients.h"
#include "dao/refusal.h"
#include "dao/rights.h"
#include "dao/treatments.h"
#include "dao/users.h"
#include "db.h"
#include "settings.h"
#include "test_support/records.h"
#include "test_support/temp_data.h"

#include <QDirIterator>
#include <QFile>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;
using config::Permission;

namespace {

// The rows one clinic holds for the actions to work on.
struct Clinic {
    // Carries a balance of 500, so a deduction of 50 has stored value to draw on. The treatment,
    // task, consent and media rows below all belong to this patient.
    qint64 patient = 0;
    qint64 spare = 0; // a patient without stored value, whom a deletion may remove
    qint64 treatment = 0;
    qint64 task = 0;
    qint64 consent = 0;
    qint64 media = 0;
    qint64 account = 0;
    qint64 option = 0;
    qint64 plan = 0;
    qint64 template_id = 0;
    QString source; // a picture outside the data folder, for uploads
};

// The session holds an account of the role, as after a sign-in (without the password's cost).
void act_as(const QString& role) {
    // Takes the account of the role with the lowest id and inserts one when there is none. For the
    // nurse role a row already exists by then, since make_clinic adds the nurse 临时.
    std::optional<db::Row> account =
        db::query_one(u"SELECT id FROM users WHERE role = ? ORDER BY id LIMIT 1"_s, {role});
    // The dashes stand where a hash and salt would be. Nothing checks a password here, because the
    // session is set directly below.
    const qint64 id = account ? account->integer(u"id"_s)
                              : db::insert(u"users"_s, {{u"username"_s, role + u"_user"_s},
                                                        {u"password_hash"_s, u"-"_s},
                                                        {u"salt"_s, u"-"_s},
                                                        {u"real_name"_s, u"访客"_s},
                                                        {u"role"_s, role},
                                                        {u"is_active"_s, 1}});
    auth::session().set_user(auth::load_user(id));
}

// Builds the rows with nobody signed in, through the create calls and plain inserts that ask for
// no account. The cases go through the register, edit and remove services, which do ask. Keep a
// permission-checked service out of this function, or the setup itself is refused.
Clinic make_clinic(const test_support::TempDataDir& dir) {
    Clinic c;
    c.patient = test_support::add_patient(
        {{u"name"_s, u"林晓雯"_s}, {u"balance"_s, 500.0}, {u"source_channel"_s, u"路过"_s}});
    c.spare = test_support::add_patient({{u"name"_s, u"王平"_s}});
    c.treatment = dao::create_treatment({{u"patient_id"_s, c.patient},
                                         {u"project_name"_s, u"光子嫩肤"_s},
                                         {u"treat_date"_s, u"2026-03-01"_s},
                                         {u"cost"_s, 100.0}});
    c.task = dao::create_followup({{u"patient_id"_s, c.patient},
                                   {u"project_name"_s, u"光子嫩肤"_s},
                                   {u"node_name"_s, u"术后1天"_s},
                                   {u"plan_date"_s, u"2026-03-02"_s}});
    c.template_id =
        dao::add_consent_template(u"测试模板"_s, u"测试模板正文，共二十个字以上的内容。"_s);
    c.consent = dao::create_consent({{u"patient_id"_s, c.patient},
                                     {u"template_name"_s, u"旧模板"_s},
                                     {u"content"_s, u"正文"_s},
                                     {u"signed_date"_s, u"2026-03-01"_s}});
    // Nothing here creates gone.jpg, so the remove_media case works on a record whose picture does
    // not exist on disk.
    c.media = dao::create_media({{u"patient_id"_s, c.patient},
                                 {u"file_path"_s, u"1/gone.jpg"_s},
                                 {u"file_name"_s, u"gone.jpg"_s}});
    // The target of the promote, reset, disable and delete cases. It starts as an active nurse so
    // that promoting and disabling both change something.
    c.account = db::insert(u"users"_s, {{u"username"_s, u"temp"_s},
                                        {u"password_hash"_s, u"-"_s},
                                        {u"salt"_s, u"-"_s},
                                        {u"real_name"_s, u"临时"_s},
                                        {u"role"_s, u"nurse"_s},
                                        {u"is_active"_s, 1}});
    c.option = dao::add_option(u"visit_type"_s, u"加急"_s);
    c.plan = dao::create_announcement({{u"title"_s, u"春季焕肤"_s}});
    // Something for each restore to bring back.
    db::execute(u"DELETE FROM dict_items WHERE category = 'visit_type' AND value = '复诊'"_s);
    // Takes the lowest id among the templates other than 测试模板, so the template that the save, copy
    // and remove cases rely on stays in place.
    db::execute(u"DELETE FROM consent_templates WHERE name <> '测试模板' AND id = "
                "(SELECT MIN(id) FROM consent_templates WHERE name <> '测试模板')"_s);
    // The two deletions above are plain SQL and go past the dictionary functions. Without this
    // call a cached list could still offer 复诊, which the table no longer holds.
    dao::invalidate_dict_cache();
    // The bytes are no image, and the upload case still expects the file to be taken: a refusal
    // would fail the roles that may upload.
    c.source = dir.path(u"photo.jpg"_s);
    QFile file(c.source);
    if (file.open(QIODevice::WriteOnly))
        file.write("not really a picture");
    return c;
}

// Every row of every table and every stored file, as one text: equal texts, nothing written.
QString snapshot() {
    // Each table contributes its name and then its rows in rowid order, so two snapshots of
    // unchanged data line up. Stored files enter by path, not by content. Tests compare the text
    // from before an action with the text after it.
    QStringList parts;
    for (const db::Row& table :
         db::query(u"SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"_s)) {
        const QString name = table.text(u"name"_s);
        parts << name;
        for (const db::Row& row : db::query(u"SELECT * FROM \"%1\" ORDER BY rowid"_s.arg(name))) {
            QStringList values;
            // NULL gets a sign of its own because toString() gives an empty string for it. A
            // column changed from NULL to empty text therefore still shows as a change.
            for (const QVariant& value : row.values())
                values << (value.isNull() ? u"∅"_s : value.toString());
            parts << values.join(u'|');
        }
    }
    for (const QString& folder : {config::MEDIA_DIR(), config::SIGN_DIR()}) {
        QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext())
            parts << files.next();
    }
    return parts.join(u'\n');
}

// One service call with what the tests expect of it. each_role reads the permission to decide
// between success and refusal, and failing_record_changes_nothing picks its rows by the recorded
// flag.
struct Case {
    // Serves as the data row's tag and as the key for case_named, which returns the first match,
    // so a name must be unique and plain Latin-1.
    const char* name;
    // Without a value the action is open to every role, as for the announcement plans, and
    // each_role then expects no refusal from anyone.
    std::optional<Permission> permission; // the right the windows gate the action on
    // When false, each_role checks just that an allowed role is not refused: such an action may be
    // a pure read, like audit_trail, and need not change the snapshot.
    bool recorded;                        // whether the action writes an audit record
    std::function<void(const Clinic&)> run;
};

// The list is static because case_named hands out references into it, and because the data
// functions and the test bodies must see the same cases.
const QList<Case>& cases() {
    using P = Permission;
    // A recorded case has to change something in the clinic exactly as make_clinic leaves it, or
    // each_role fails on an unchanged snapshot. A new case may need its own row there, as the two
    // restores need their deleted entries.
    static const QList<Case> list = {
        {"register_patient", P::PATIENT_CREATE, true,
         [](const Clinic&) {
             dao::register_patient({{u"name"_s, u"新患者"_s}});
         }},
        {"register_patient from card", P::PATIENT_CREATE, true,
         [](const Clinic&) {
             dao::register_patient({{u"name"_s, u"新患者"_s}}, dao::PatientEntry::IdCard);
         }},
        {"edit_patient", P::PATIENT_EDIT, true,
         [](const Clinic& c) {
             dao::edit_patient(c.patient, {{u"name"_s, u"林晓"_s}});
         }},
        {"remove_patient", P::PATIENT_DELETE, true,
         [](const Clinic& c) { dao::remove_patient(c.spare); }},
        {"register_visit", P::PATIENT_EDIT, true,
         [](const Clinic& c) {
             dao::register_visit(
                 {{u"patient_id"_s, c.patient}, {u"visit_date"_s, u"2026-03-05"_s}});
         }},
        {"register_treatment", P::TREATMENT_CREATE, true,
         [](const Clinic& c) {
             dao::register_treatment(
                 {{u"patient_id"_s, c.patient}, {u"project_name"_s, u"水光"_s}});
         }},
        {"edit_treatment", P::TREATMENT_EDIT, true,
         [](const Clinic& c) {
             dao::edit_treatment(c.treatment, {{u"project_name"_s, u"水光"_s}});
         }},
        {"remove_treatment", P::TREATMENT_EDIT, true,
         [](const Clinic& c) { dao::remove_treatment(c.treatment); }},
        {"register_treatment_visit", P::TREATMENT_CREATE, false,
         [](const Clinic& c) {
             // Gated on the right to create treatments, unlike register_visit, which needs the
             // right to edit patients. A role with the first right alone can thus still register
             // the visit that goes with a treatment.
             dao::register_treatment_visit(c.treatment, {{u"patient_id"_s, c.patient}});
         }},
        {"book_recharge", P::BALANCE_RECHARGE, true,
         [](const Clinic& c) { dao::book_recharge(c.patient, u"100"_s); }},
        {"book_deduction", P::BALANCE_DEDUCT, true,
         [](const Clinic& c) { dao::book_deduction(c.patient, u"50"_s); }},
        {"plan_followups", P::FOLLOWUP_MANAGE, true,
         [](const Clinic& c) {
             dao::plan_followups(c.patient, {.treat_date = u"2026-03-01"_s,
                                             .project_name = u"光子嫩肤"_s,
                                             .nodes = {u"术后1天"_s, u"术后7天"_s}});
         }},
        {"save_followup", P::FOLLOWUP_MANAGE, true,
         [](const Clinic& c) {
             dao::save_followup(
                 c.patient, std::nullopt,
                 {{u"node_name"_s, u"术后3天"_s}, {u"plan_date"_s, u"2026-03-04"_s}});
         }},
        {"complete_followup", P::FOLLOWUP_MANAGE, true,
         [](const Clinic& c) { dao::complete_followup(c.task, u"恢复良好"_s); }},
        {"mark_followup_lost", P::FOLLOWUP_MANAGE, true,
         [](const Clinic& c) { dao::mark_followup_lost(c.task); }},
        {"remove_followup", P::FOLLOWUP_MANAGE, true,
         [](const Clinic& c) { dao::remove_followup(c.task); }},
        {"sign_consent", P::CONSENT_MANAGE, true,
         [](const Clinic& c) {
             // The hex escape ends before the P, which is no hex digit, so the data starts with
             // the byte 0x89 followed by the letters PNG. The template name is the one make_clinic
             // added.
             dao::sign_consent({{u"patient_id"_s, c.patient}, {u"template_name"_s, u"测试模板"_s}},
                               "\x89PNG picture");
         }},
        {"remove_consent", P::CONSENT_MANAGE, true,
         [](const Clinic& c) { dao::remove_consent(c.consent); }},
        {"create_consent_template", P::CONSENT_MANAGE, true,
         [](const Clinic&) {
             dao::create_consent_template(u"新模板"_s, u"新模板的正文内容，足够长的一段文字。"_s,
                                          {});
         }},
        {"copy consent template", P::CONSENT_MANAGE, true,
         [](const Clinic&) {
             // The last argument names the template added by make_clinic, which is what sets this
             // case apart from the plain creation above.
             dao::create_consent_template(u"副本"_s, u"副本的正文内容，足够长的一段文字。"_s, {},
                                          u"测试模板"_s);
         }},
        {"save_consent_template", P::CONSENT_MANAGE, true,
         [](const Clinic& c) { dao::save_consent_template(c.template_id, {.name = u"改名"_s}); }},
        {"remove_consent_template", P::CONSENT_MANAGE, true,
         [](const Clinic& c) { dao::remove_consent_template(c.template_id); }},
        {"reorder_consent_template", P::CONSENT_MANAGE, false,
         [](const Clinic& c) { dao::reorder_consent_template(c.template_id, -1); }},
        {"restore_factory_consent_templates", P::CONSENT_MANAGE, true,
         [](const Clinic&) { dao::restore_factory_consent_templates(); }},
        {"upload_media", P::MEDIA_UPLOAD, true,
         [](const Clinic& c) { dao::upload_media(c.patient, {c.source}, {}); }},
        {"remove_media", P::MEDIA_DELETE, true,
         [](const Clinic& c) { dao::remove_media(c.media); }},
        {"create an administrator", P::USER_MANAGE, true,
         [](const Clinic&) {
             dao::create_user({u"boss"_s, u"老板"_s, u"pw123456"_s, u"admin"_s, {}});
         }},
        {"promote", P::USER_MANAGE, true,
         [](const Clinic& c) {
             // Keeps the real name and changes the role from nurse to admin, so the difference in
             // the snapshot comes from the promotion and its audit record.
             dao::update_user(c.account, {u"临时"_s, u"admin"_s, {}});
         }},
        {"reset_password", P::USER_MANAGE, true,
         [](const Clinic& c) { dao::reset_password(c.account, u"new123456"_s); }},
        {"disable", P::USER_MANAGE, true,
         [](const Clinic& c) { dao::set_user_active(c.account, false); }},
        {"delete_user", P::USER_MANAGE, true, [](const Clinic& c) { dao::delete_user(c.account); }},
        {"audit_trail", P::AUDIT_VIEW, false, [](const Clinic&) { dao::audit_trail(); }},
        {"save_org", P::SETTINGS_MANAGE, true,
         [](const Clinic&) {
             settings::save_org({{u"org_name"_s, u"新机构"_s}});
         }},
        {"add_dict_value", P::DICT_MANAGE, true,
         [](const Clinic&) { dao::add_dict_value(u"visit_type"_s, u"会诊"_s); }},
        {"edit_dict_value", P::DICT_MANAGE, true,
         [](const Clinic& c) { dao::edit_dict_value(c.option, {.value = u"特急"_s}); }},
        {"set_dict_value_active", P::DICT_MANAGE, true,
         [](const Clinic& c) { dao::set_dict_value_active(c.option, false); }},
        {"reorder_dict_value", P::DICT_MANAGE, false,
         [](const Clinic& c) { dao::reorder_dict_value(c.option, -1); }},
        {"remove_dict_value", P::DICT_MANAGE, true,
         [](const Clinic& c) { dao::remove_dict_value(c.option); }},
        {"restore_dict_defaults", P::DICT_MANAGE, true,
         [](const Clinic&) { dao::restore_dict_defaults(u"visit_type"_s); }},
        {"register_missing_values", P::DICT_MANAGE, true,
         [](const Clinic&) { dao::register_missing_values(dao::dict_consistency()); }},
        {"plan_announcement", std::nullopt, true,
         [](const Clinic&) {
             dao::plan_announcement({{u"title"_s, u"夏季补水"_s}});
         }},
        {"remove_announcement", std::nullopt, true,
         [](const Clinic& c) { dao::remove_announcement(c.plan); }},
    };
    return list;
}

// Turns the name carried by a data row back into its case. The names come from the same list, so a
// failed lookup means the two have drifted apart, and qFatal ends the program instead of returning
// a wrong case.
const Case& case_named(const QString& name) {
    for (const Case& c : cases())
        if (QString::fromLatin1(c.name) == name)
            return c;
    qFatal("no such case");
}

} // namespace

// Qt Test runs init and cleanup around each data row, so every case gets a fresh data folder and
// no row sees what an earlier one wrote.
class TestActions : public QObject {
    Q_OBJECT

private slots:
    void init() { m_dir = std::make_unique<test_support::TempDataDir>(); }
    void cleanup() {
        // The session outlives a single test. Left signed in, it would break
        // account_is_read_afresh, whose first check expects nobody to be signed in.
        auth::session().set_user(std::nullopt);
        m_dir.reset();
    }

    void permissions_are_listed_once();
    void each_role_data();
    void each_role();
    void account_is_read_afresh_data();
    void account_is_read_afresh();
    void failing_record_changes_nothing_data();
    void failing_record_changes_nothing();

private:
    std::unique_ptr<test_support::TempDataDir> m_dir;
};

// Walks the enumerators from 0 up to APPOINTMENT_MANAGE, so that one must stay the last and the
// values must run without gaps. A permission appended after it needs the loop bound and the
// comparison below changed too.
void TestActions::permissions_are_listed_once() {
    QSet<QString> keys;
    for (int i = 0; i <= static_cast<int>(Permission::APPOINTMENT_MANAGE); ++i) {
        const auto permission = static_cast<Permission>(i);
        keys.insert(config::permission_key(permission));
        QVERIFY(!config::permission_label(permission).isEmpty());
    }
    // The set drops duplicates: if two of n permissions shared a key, it would hold n - 1 entries
    // and differ from the list.
    QCOMPARE(keys.size(), config::PERMISSIONS.size());
    QCOMPARE(qsizetype(static_cast<int>(Permission::APPOINTMENT_MANAGE) + 1),
             config::PERMISSIONS.size());
}

void TestActions::each_role_data() {
    QTest::addColumn<QString>("action");
    for (const Case& c : cases())
        QTest::newRow(c.name) << QString::fromLatin1(c.name);
}

// Runs one action as each role in turn. Where the role holds the right the action must go through,
// and where it does not the refusal must come before anything is written.
void TestActions::each_role() {
    QFETCH(QString, action);
    const Case& c = case_named(action);
    const Clinic clinic = make_clinic(*m_dir);
    for (const auto& [role, label] : config::ROLES) {
        // Each role starts from the same clinic: its attempt runs inside a transaction that is
        // rolled back afterwards (the action's own transaction is a savepoint of it).
        std::optional<db::Transaction> attempt(std::in_place);
        // Signing in may insert an account row, so it happens inside the attempt, to be rolled
        // back with it, and before the snapshot, so as not to count as the action's change.
        act_as(role);
        // Taken anew for each role, so a file left on disk by an earlier role's upload would
        // appear on both sides of the comparison.
        const QString before = snapshot();
        const bool allowed = !c.permission || config::role_can(role, *c.permission);
        QString refused;
        // Catches refusals alone. A database error or another exception leaves the test function
        // and fails the test instead of passing for a refusal.
        try {
            c.run(clinic);
        } catch (const dao::Refusal& refusal) {
            refused = refusal.message();
        }
        if (allowed) {
            QVERIFY2(refused.isEmpty(), qPrintable(role + u": "_s + refused));
            if (c.recorded)
                QVERIFY2(snapshot() != before, qPrintable(role));
        } else {
            // The text must be the one for a lacking right. A refusal on other grounds, such as
            // bad input, would not show that the permission was checked, and neither would an
            // empty text, which means the action ran.
            QVERIFY2(refused == dao::NO_RIGHT, qPrintable(role + u": "_s + refused));
            QVERIFY2(snapshot() == before, qPrintable(role));
        }
        // Rolls back first and clears the caches second. In the other order a cache could be
        // filled again from rows that are about to vanish.
        attempt.reset();
        test_support::reset_caches();
    }
}

// These services word their refusals themselves or, for the account, use the common text, so the
// expected message is part of the row. Booking, opening hours and backup choices have no entry in
// cases().
void TestActions::account_is_read_afresh_data() {
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("create an account") << u"user"_s << dao::NO_RIGHT;
    QTest::newRow("book") << u"booking"_s << u"当前账号没有管理预约日程的权限"_s;
    QTest::newRow("opening hours") << u"hours"_s << u"当前账号没有修改系统设置的权限"_s;
    QTest::newRow("backup choices") << u"backup"_s << u"当前账号无权修改备份设置。"_s;
}

// The session keeps the account as it was at sign-in, while the checks must follow the users
// table. The test changes that table behind an unchanged session and expects the services to
// notice at once.
void TestActions::account_is_read_afresh() {
    QFETCH(QString, service);
    QFETCH(QString, refusal);
    const Clinic clinic = make_clinic(*m_dir);
    const QHash<QString, std::function<void()>> run = {
        {u"user"_s,
         [] {
             dao::create_user({u"boss"_s, u"老板"_s, u"pw123456"_s, u"admin"_s, {}});
         }},
        {u"booking"_s,
         [&] {
             dao::create_appointment(
                 {.patient_id = clinic.patient, .start = u"2030-03-04 10:00"_s, .duration = 30});
         }},
        {u"hours"_s, [] { dao::save_appointment_settings(u"08:00"_s, u"20:00"_s, {}); }},
        {u"backup"_s, [&] { backup_schedule::save_choices({m_dir->path(u"usb"_s)}); }},
    };
    // True when the call is refused with the expected text and has written nothing. It is false
    // when the call goes through and also when the wording differs.
    const auto refused = [&] {
        const QString before = snapshot();
        try {
            run.value(service)();
        } catch (const dao::Refusal& r) {
            return r.message() == refusal && snapshot() == before;
        }
        return false;
    };
    QVERIFY(refused()); // nobody signed in
    act_as(u"admin"_s);
    // Plain SQL leaves the session untouched, so it still says admin. A service that trusted the
    // session would now go ahead.
    db::execute(u"UPDATE users SET role = 'readonly' WHERE username = 'admin'"_s);
    QVERIFY(refused()); // demoted since the sign-in
    QVERIFY(!dao::holds(Permission::SETTINGS_MANAGE));
    // Gives the role back while disabling the account, so the refusal that follows can come from
    // is_active alone.
    db::execute(u"UPDATE users SET role = 'admin', is_active = 0 WHERE username = 'admin'"_s);
    QVERIFY(refused()); // disabled since the sign-in
    QVERIFY(!dao::holds(Permission::SETTINGS_MANAGE));
    // The right returns without a new sign-in. The successful call comes last because it is the
    // one that writes.
    db::execute(u"UPDATE users SET is_active = 1 WHERE username = 'admin'"_s);
    QVERIFY(dao::holds(Permission::SETTINGS_MANAGE));
    QVERIFY(!refused());
}

void TestActions::failing_record_changes_nothing_data() {
    QTest::addColumn<QString>("action");
    // An action that writes no audit record never reaches the trigger, so it could not fail in the
    // way this test needs.
    for (const Case& c : cases())
        if (c.recorded)
            QTest::newRow(c.name) << QString::fromLatin1(c.name);
}

// Makes the audit insert fail after the action has begun its work and expects the whole change to
// be gone, then repeats the action to show that nothing half-done stands in its way.
void TestActions::failing_record_changes_nothing() {
    QFETCH(QString, action);
    const Case& c = case_named(action);
    const Clinic clinic = make_clinic(*m_dir);
    act_as(u"admin"_s);
    // RAISE(ABORT) undoes the failing statement alone and leaves an open transaction open. What
    // the action changed before its audit record disappears only if the action rolls its own
    // transaction back.
    db::execute(u"CREATE TRIGGER fail_audit BEFORE INSERT ON audit_logs "
                "BEGIN SELECT RAISE(ABORT, 'disk says no'); END"_s);
    const QString before = snapshot();
    // The database error has to reach the caller. Swallowing it or turning it into a refusal fails
    // here.
    QVERIFY_THROWS_EXCEPTION(db::Error, c.run(clinic));
    // The snapshot lists stored files as well, so a picture or signature saved before the failing
    // record must be gone again too.
    QCOMPARE(snapshot(), before);
    // The caches hold what the database holds, not the rolled-back change.
    QVERIFY(!dao::get_option_values(u"visit_type"_s, true).contains(u"会诊"_s));
    QVERIFY(settings::org_name() != u"新机构"_s);
    // Dropping the trigger does not by itself alter the snapshot, which reads the names and rows
    // of tables. The difference found at the end is therefore the action's.
    db::execute(u"DROP TRIGGER fail_audit"_s);
    c.run(clinic); // and once the trail takes records again, the action goes through
    QVERIFY(snapshot() != before);
}

QTEST_GUILESS_MAIN(TestActions)
#include "test_actions.moc"
