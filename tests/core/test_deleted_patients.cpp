// Deleting a patient without losing the record: the refusal while money is on the account,
// the archive folder with every row and the moved files, a restore that puts rows and files
// back exactly as they were, the refusals that keep a restore from overwriting anything, the
// purge, the permissions and the audit records of each step.
#include "auth.h"
#include "config.h"
#include "dao/balance.h"
#include "dao/deleted_patients.h"
#include "dao/patients.h"
#include "dao/refusal.h"
#include "db.h"
#include "test_support/records.h"
#include "test_support/temp_data.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// The tables whose rows carry a patient_id. snapshot() reads them in this order after the patients
// row itself, so a further table with rows per patient has to be added here, or a restore that
// loses its rows would go unnoticed.
const QStringList PATIENT_TABLES = {u"visits"_s,    u"treatments"_s, u"media"_s,
                                    u"followups"_s, u"consents"_s,   u"balance_logs"_s};

// Turns a dao::Refusal into its message and a normal return into an empty string, so comparing
// with an expected text also fails when nothing was refused. An exception of another type is not
// caught here.
QString refusal_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const dao::Refusal& refusal) {
        return refusal.message();
    }
    return {};
}

// QFile::open creates no folders, so the parent path is made first. Closing happens in the
// destructor of f, which flushes the bytes before a test reads them back.
void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A missing file and an empty one both give an empty array, so a check for existence has to be
// made separately.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every row of the patient in every table, each value with its storage class.
QStringList snapshot(qint64 patient_id) {
    QStringList out;
    // Each cell reads column=type:text. The type name makes a number that came back as text
    // differ, even if both print the same.
    const auto add = [&out](const QString& table, const db::Rows& rows) {
        for (const db::Row& row : rows) {
            QStringList cells;
            for (int i = 0; i < row.size(); ++i)
                cells << u"%1=%2:%3"_s.arg(row.columns().at(i),
                                           QString::fromLatin1(row.values().at(i).typeName()),
                                           db::value_text(row.values().at(i)));
            out << table + u" "_s + cells.join(u"|"_s);
        }
    };
    add(u"patients"_s, db::query(u"SELECT * FROM patients WHERE id = ?"_s, {patient_id}));
    // Sorting by id makes the order of the rows fixed, so two snapshots can be compared position
    // by position. SELECT * takes in columns added later without a change here.
    for (const QString& table : PATIENT_TABLES)
        add(table, db::query(u"SELECT * FROM %1 WHERE patient_id = ? ORDER BY id"_s.arg(table),
                             {patient_id}));
    return out;
}

} // namespace

// Qt Test runs init() before and cleanup() after each test slot, so the tests share no rows, files
// or signed-in account and can run alone or in any order.
class TestDeletedPatients : public QObject {
    Q_OBJECT

private slots:
    // The clock is pinned because folder names and deletion times are compared to the second. The
    // admin account is the starting point, and permissions() switches away from it.
    void init() {
        m_dir = std::make_unique<test_support::TempDataDir>();
        test_support::set_now(u"2024-05-06 09:30:00"_s);
        test_support::sign_in(u"admin"_s);
    }
    // Runs after a failed test too. Signing out first keeps the account from leaking into the next
    // test once its data folder is gone.
    void cleanup() {
        auth::session().set_user(std::nullopt);
        m_dir.reset();
    }

    void refused_while_money_is_on_the_account();
    void deleted_and_restored_with_rows_and_files();
    void restore_never_overwrites();
    void purge_after_delete();
    void permissions();

private:
    // A patient with a row in every table, a photo and a signature; returns its id.
    qint64 full_patient(const QString& archive_no = u"P20240506001"_s) {
        // The patient comes first because the other rows carry its id, and the treatment comes
        // before the follow-up and the deduction, which refer to t.
        const qint64 p = dao::create_patient(
            {{u"name"_s, u"林晓雯"_s}, {u"archive_no"_s, archive_no}, {u"age"_s, 32}}, u"前台"_s);
        const qint64 t = db::insert(u"treatments"_s, {{u"patient_id"_s, p},
                                                      {u"project_name"_s, u"光子嫩肤"_s},
                                                      {u"cost"_s, 680.0},
                                                      {u"treat_date"_s, u"2024-05-01"_s}});
        dao::create_visit({{u"patient_id"_s, p}, {u"visit_date"_s, u"2024-05-01"_s}});
        // The row stores the path relative to the media folder, with the patient id as subfolder,
        // while the file is written below MEDIA_DIR().
        const QString photo = u"%1/20240501093000000001.jpg"_s.arg(p);
        // The _ba literal keeps its full length, so the zero byte and the one after it reach the
        // file.
        write_file(QDir(config::MEDIA_DIR()).filePath(photo), "\xff\xd8photo bytes\x00\x01"_ba);
        db::insert(u"media"_s,
                   {{u"patient_id"_s, p}, {u"file_path"_s, photo}, {u"file_name"_s, u"前.jpg"_s}});
        const QString sign = u"%1/sign_1.png"_s.arg(p);
        write_file(QDir(config::SIGN_DIR()).filePath(sign), "\x89PNG signature"_ba);
        // The explicit length 11 carries the zero byte and the two bytes after it into the BLOB.
        // Without it the array would end before the zero byte, after 8 bytes.
        db::insert(u"consents"_s,
                   {{u"patient_id"_s, p},
                    {u"template_name"_s, u"光子"_s},
                    {u"signature_path"_s, sign},
                    // a BLOB with bytes that are no text, as a sealed consent's picture
                    {u"signature_png"_s, QByteArray("\x89PNG\r\n\x1a\n\x00\xff\xfe", 11)}});
        db::insert(
            u"followups"_s,
            {{u"patient_id"_s, p}, {u"treatment_id"_s, t}, {u"plan_date"_s, u"2024-05-02"_s}});
        // The three ledger rows cancel out: 1000 - 680 - 320 = 0. The account must end at zero, or
        // delete_patient() would refuse this patient.
        dao::recharge_balance(p, u"1000"_s, {.method = u"微信"_s});
        dao::deduct_balance(p, u"680"_s, {.treatment_id = t});
        dao::refund_balance(p, u"320"_s, {.reason = u"疗程终止"_s, .method = u"微信"_s});
        return p;
    }

    std::unique_ptr<test_support::TempDataDir> m_dir;
};

void TestDeletedPatients::refused_while_money_is_on_the_account() {
    const qint64 p = dao::create_patient({{u"name"_s, u"赵雅琴"_s}});
    dao::recharge_balance(p, u"36900"_s);
    const QStringList before = snapshot(p);
    QCOMPARE(refusal_of([&] { dao::delete_patient(p); }),
             u"该患者储值余额为 ¥36,900.00，请先退款或冲正后再删除。"_s);
    // A refusal must leave no trace: the rows are unchanged, no archive is listed and no audit
    // record is written.
    QCOMPARE(snapshot(p), before);
    QVERIFY(dao::list_deleted_patients().isEmpty());
    QCOMPARE(test_support::audit_count(u"删除档案"_s), 0);
    // deletion_blocker() gives the same sentence without trying the deletion, so both ways of
    // asking must stay in step.
    QCOMPARE(dao::deletion_blocker(*dao::get_patient(p)),
             std::optional<QString>(u"该患者储值余额为 ¥36,900.00，请先退款或冲正后再删除。"_s));
}

void TestDeletedPatients::deleted_and_restored_with_rows_and_files() {
    const qint64 p = full_patient();
    // A second patient who must still be there after the first one is deleted.
    const qint64 other = dao::create_patient({{u"name"_s, u"陈志远"_s}});
    const QStringList before = snapshot(p);
    // One row each in patients, visits, treatments, media, followups and consents plus three in
    // balance_logs make 9, the figure the audit text and the listing repeat below.
    QCOMPARE(before.size(), 1 + 1 + 1 + 1 + 1 + 1 + 3);
    const QString photo =
        QDir(config::MEDIA_DIR()).filePath(u"%1/20240501093000000001.jpg"_s.arg(p));
    const QString sign = QDir(config::SIGN_DIR()).filePath(u"%1/sign_1.png"_s.arg(p));
    // The bytes are read before the deletion, because the files leave these places with it.
    const QByteArray photo_bytes = read_file(photo);
    const QByteArray sign_bytes = read_file(sign);

    // A time other than the creation time shows that the folder name takes the moment of deletion:
    // archive number, then 20240507, then 150405.
    test_support::set_now(u"2024-05-07 15:04:05"_s);
    const QString folder = dao::delete_patient(p);
    QCOMPARE(folder, u"P20240506001_20240507_150405"_s);
    QVERIFY(snapshot(p).isEmpty());
    QVERIFY(!QFileInfo::exists(photo));
    QVERIFY(!QFileInfo::exists(sign));
    // The archive holds the record file beside media/ and signatures/, and below those two the
    // relative paths stay as they were.
    const QDir archive(QDir(dao::deleted_dir()).filePath(folder));
    QVERIFY(archive.exists(QString::fromLatin1(dao::DELETED_RECORD_FILE)));
    QCOMPARE(read_file(archive.filePath(u"media/%1/20240501093000000001.jpg"_s.arg(p))),
             photo_bytes);
    QCOMPARE(read_file(archive.filePath(u"signatures/%1/sign_1.png"_s.arg(p))), sign_bytes);
    QVERIFY(dao::get_patient(other));
    const auto deleted = test_support::last_audit(u"删除档案"_s);
    QCOMPARE(deleted->text(u"target"_s), u"林晓雯"_s);
    QCOMPARE(deleted->text(u"detail"_s),
             u"档案编号 P20240506001，9 行记录、2 个文件已移入已删除档案 %1"_s.arg(folder));

    const db::Rows listed = dao::list_deleted_patients();
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.first().text(u"folder"_s), folder);
    QCOMPARE(listed.first().text(u"name"_s), u"林晓雯"_s);
    QCOMPARE(listed.first().text(u"archive_no"_s), u"P20240506001"_s);
    QCOMPARE(listed.first().text(u"deleted_at"_s), u"2024-05-07 15:04:05"_s);
    QCOMPARE(listed.first().text(u"deleted_by"_s), u"系统管理员"_s);
    QCOMPARE(listed.first().integer(u"rows"_s), 9);
    QCOMPARE(listed.first().integer(u"files"_s), 2);

    // The patient returns under the old id, which the restored rows and the file paths both
    // contain.
    QCOMPARE(dao::restore_deleted_patient(folder), p);
    QCOMPARE(snapshot(p), before);
    QCOMPARE(read_file(photo), photo_bytes);
    QCOMPARE(read_file(sign), sign_bytes);
    QVERIFY(!archive.exists());
    QVERIFY(dao::list_deleted_patients().isEmpty());
    QCOMPARE(test_support::last_audit(u"恢复档案"_s)->text(u"detail"_s),
             u"档案编号 P20240506001，自已删除档案 %1 恢复 2 个文件"_s.arg(folder));
    // The restored ledger still books and reconciles.
    QCOMPARE(dao::recharge_balance(p, u"10"_s).balance, 10.0);
}

// Puts two obstacles in the way one after the other, then shows that the same archive still
// restores once both are gone.
void TestDeletedPatients::restore_never_overwrites() {
    const qint64 p = full_patient();
    const QString folder = dao::delete_patient(p);
    const QString photo =
        QDir(config::MEDIA_DIR()).filePath(u"%1/20240501093000000001.jpg"_s.arg(p));

    // A new patient took the archive number meanwhile.
    const qint64 taker =
        db::insert(u"patients"_s, {{u"name"_s, u"新患者"_s}, {u"archive_no"_s, u"P20240506001"_s}});
    QCOMPARE(refusal_of([&] { dao::restore_deleted_patient(folder); }),
             u"档案编号 P20240506001 已被其他患者使用，无法恢复。"_s);
    // Removes the first obstacle, so that the next refusal can only come from the file.
    db::execute(u"DELETE FROM patients WHERE id = ?"_s, {taker});

    // A file came back at the photo's place.
    write_file(photo, "someone else's");
    QCOMPARE(refusal_of([&] { dao::restore_deleted_patient(folder); }),
             u"文件 %1/20240501093000000001.jpg 已存在，无法恢复。"_s.arg(p));
    // The foreign file keeps its bytes, no patient row is left behind by the failed attempt, and
    // the archive stays listed for another try.
    QCOMPARE(read_file(photo), "someone else's"_ba);
    QVERIFY(snapshot(p).isEmpty());
    QCOMPARE(dao::list_deleted_patients().size(), 1);
    QCOMPARE(test_support::audit_count(u"恢复档案"_s), 0);

    QFile::remove(photo);
    QCOMPARE(dao::restore_deleted_patient(folder), p);
    // A successful restore uses up the archive. A name that climbs out of the folder gets the same
    // answer as a missing one.
    QCOMPARE(refusal_of([&] { dao::restore_deleted_patient(folder); }), u"已删除档案不存在"_s);
    QCOMPARE(refusal_of([&] { dao::restore_deleted_patient(u"../x"_s); }), u"已删除档案不存在"_s);
}

// Purging removes the archive folder with its files, so a second purge finds nothing, just as a
// second restore does.
void TestDeletedPatients::purge_after_delete() {
    const qint64 p = full_patient();
    const QString folder = dao::delete_patient(p);
    dao::purge_deleted_patient(folder);
    QVERIFY(!QFileInfo::exists(QDir(dao::deleted_dir()).filePath(folder)));
    QVERIFY(dao::list_deleted_patients().isEmpty());
    QCOMPARE(test_support::last_audit(u"彻底删除档案"_s)->text(u"detail"_s),
             u"档案编号 P20240506001，已删除档案 %1 连同其文件已彻底删除"_s.arg(folder));
    QCOMPARE(refusal_of([&] { dao::purge_deleted_patient(folder); }), u"已删除档案不存在"_s);
}

void TestDeletedPatients::permissions() {
    const qint64 p = full_patient();
    test_support::sign_in(u"doctor"_s); // no patient.delete
    QCOMPARE(refusal_of([&] { dao::delete_patient(p); }),
             u"当前账号无「patient.delete」权限，无法删除档案。\n如需开通请联系系统管理员。"_s);
    test_support::sign_in(u"admin"_s);
    const QString folder = dao::delete_patient(p);
    // The admin has the permission, so this second deletion gets past that check and is refused
    // because the patient is gone.
    QCOMPARE(refusal_of([&] { dao::delete_patient(p); }), u"患者不存在或已被删除"_s);
    test_support::sign_in(u"reception"_s);
    QCOMPARE(refusal_of([&] { dao::restore_deleted_patient(folder); }),
             u"仅系统管理员可以恢复已删除档案。"_s);
    QCOMPARE(refusal_of([&] { dao::purge_deleted_patient(folder); }),
             u"仅系统管理员可以彻底删除已删除档案。"_s);
    // Neither refused call touched the archive, which is still listed.
    QCOMPARE(dao::list_deleted_patients().size(), 1);
}

// The guiless main creates only a core application, so these tests need no display.
QTEST_GUILESS_MAIN(TestDeletedPatients)
#include "test_deleted_patients.moc"
