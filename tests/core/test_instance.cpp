// One program per data folder: the lock a running copy holds, what a second start is told, the
// take-over of a lock whose program has gone, and restores beside a second program that keeps
// trying to start.
#include "config.h"
#include "db.h"
#include "instance.h"
#include "test_support/second_program.h"
#include "test_support/temp_data.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QtTest>
#include <SQLiteCpp/SQLiteCpp.h>

using namespace Qt::Literals::StringLiterals;
using test_support::SecondProgram;
using test_support::TempDataDir;

namespace {

const QString RUNNING = u"本系统已在这台电脑上运行，请切换到已打开的窗口。"_s;

void write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

qint64 bookings() {
    return db::scalar(u"SELECT COUNT(*) FROM visits WHERE doctor = '恢复后预约'"_s).toLongLong();
}

} // namespace

class TestInstance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { instance::release_data_folder(); }

    void refusal_names_the_holder_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("this_user");
        QTest::addColumn<bool>("this_host");
        QTest::addColumn<QString>("text");
        QTest::newRow("the same user here")
            << u"lumeris"_s << u"front"_s << QString() << true << true << RUNNING;
        QTest::newRow("holder unknown")
            << QString() << QString() << QString() << true << true << RUNNING;
        QTest::newRow("another user here")
            << u"lumeris"_s << u"doctor"_s << QString() << false << true
            << u"本系统已由这台电脑上的用户“doctor”打开，请该用户先退出本系统。"_s;
        QTest::newRow("another computer")
            << u"lumeris"_s << u"nurse"_s << u"前台电脑"_s << false << false
            << u"本系统已在电脑“前台电脑”上由用户“nurse”打开这个数据文件夹，请先在那台电脑上"
               "退出本系统。"_s;
        QTest::newRow("another computer, user unknown")
            << u"lumeris"_s << QString() << u"前台电脑"_s << true << false
            << u"本系统已在电脑“前台电脑”上打开这个数据文件夹，请先在那台电脑上退出本系统。"_s;
        QTest::newRow("the demo generator")
            << u"lumeris-demo"_s << u"front"_s << QString() << true << true
            << u"演示数据正在生成，请等它结束后再打开本系统。"_s;
    }
    void refusal_names_the_holder() {
        QFETCH(QString, program);
        QFETCH(QString, user);
        QFETCH(QString, host);
        QFETCH(bool, this_user);
        QFETCH(bool, this_host);
        QFETCH(QString, text);
        const instance::Hold hold{
            instance::Hold::HELD, {program, user, host, this_host, this_user}, {}};
        QCOMPARE(instance::start_refusal(hold), text);
    }

    // What the lock file of another computer on a shared folder says; it never goes stale by
    // itself, since its process cannot be looked at from here.
    void lock_of_another_computer_is_read_back() {
        TempDataDir dir(false);
        write_file(instance::lock_path(), "4242\nlumeris\n前台电脑\n\n");
        write_file(instance::lock_path() + u".user"_s, "nurse");
        const instance::Hold hold = instance::hold_data_folder();
        QCOMPARE(int(hold.outcome), int(instance::Hold::HELD));
        QCOMPARE(hold.holder.host, u"前台电脑"_s);
        QCOMPARE(hold.holder.user, u"nurse"_s);
        QVERIFY(!hold.holder.this_host);
        QVERIFY(!instance::holds_data_folder());
    }

    // A second start on the folder is refused while the first runs; once the first is killed,
    // its lock is taken over.
    void second_start_is_refused_until_the_first_is_gone() {
        TempDataDir dir(false);
        SecondProgram first(u"hold"_s, dir.base());
        QCOMPARE(first.next_line(), QByteArray("held"));
        const instance::Hold refused = instance::hold_data_folder();
        QCOMPARE(int(refused.outcome), int(instance::Hold::HELD));
        QVERIFY(refused.holder.this_host && refused.holder.this_user);
        QCOMPARE(instance::start_refusal(refused), RUNNING);

        first.kill();
        QVERIFY(instance::hold_data_folder().taken());
        QVERIFY(instance::hold_data_folder().taken()); // taking it again is no refusal
        SecondProgram second(u"hold"_s, dir.base());
        QCOMPARE(second.next_line(), QByteArray("refused"));

        instance::release_data_folder();
        QVERIFY(!QFileInfo::exists(instance::lock_path()));
    }

    // The program holds its folder through every restore: a second program that keeps trying
    // to start never gets in, so no booking of its goes into a file the restore replaces, and
    // every booking the program acknowledges is in the live file, which stays sound.
    void restores_beside_a_second_program_lose_no_booking() {
        TempDataDir dir;
        db::set_busy_timeout(200);
        QVERIFY(instance::hold_data_folder().taken());
        const QString source = db::backup_db();
        SecondProgram second(u"keep-opening"_s, dir.base());
        QCOMPARE(second.next_line(), QByteArray("refused"));

        constexpr int RESTORES = 100;
        for (int i = 0; i < RESTORES; ++i) {
            const db::RestoreResult r = db::restore_db(source, i % 10 == 0);
            QVERIFY2(r.ok, qPrintable(r.message));
            QCOMPARE(db::scalar(u"PRAGMA quick_check"_s).toString(), u"ok"_s);
            db::execute(u"INSERT INTO visits (patient_id, visit_date, doctor) "
                        "VALUES (1, '2026-12-21', '恢复后预约')"_s);
            QCOMPARE(bookings(), 1);
        }
        QVERIFY(second.running());
        const QList<QByteArray> said = second.lines_so_far();
        QVERIFY2(!said.contains("booked"), "the second program opened the database");
        second.kill();

        db::close_conn();
        SQLite::Database file(config::DB_PATH().toStdString(), SQLite::OPEN_READONLY);
        QCOMPARE(QString::fromStdString(file.execAndGet("PRAGMA quick_check").getString()),
                 u"ok"_s);
        QCOMPARE(
            file.execAndGet("SELECT COUNT(*) FROM visits WHERE doctor = '恢复后预约'").getInt64(),
            1);
        instance::release_data_folder();
    }
};

QTEST_GUILESS_MAIN(TestInstance)
#include "test_instance.moc"
