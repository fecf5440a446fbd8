// A step allowed to fail leaves the failure and its reason in the log and stops nothing.
#include "dao/refusal.h"
#include "db.h"
#include "failures.h"

#include <QRegularExpression>
#include <QTest>
#include <functional>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

// Makes the callable type known to Qt's meta-object system, so that it can be the type of a test
// data column and be fetched back by the test.
Q_DECLARE_METATYPE(std::function<void()>)

class TestFailures : public QObject {
    Q_OBJECT

private slots:
    void swallow_logs_the_reason_data();
    void swallow_logs_the_reason();
    void swallow_runs_a_sound_step_quietly();
};

void TestFailures::swallow_logs_the_reason_data() {
    QTest::addColumn<std::function<void()>>("step");
    QTest::addColumn<QString>("logged");
    QTest::newRow("standard exception")
        << std::function<void()>([] { throw std::runtime_error("disk gone"); })
        << u"refresh may fail: disk gone"_s;
    QTest::newRow("database error")
        << std::function<void()>([] { throw db::Error(u"数据库已锁定"_s); })
        << u"refresh may fail: 数据库已锁定"_s;
    QTest::newRow("refusal") << std::function<void()>([] { throw dao::Refusal(u"不允许"_s); })
                             << u"refresh may fail: 不允许"_s;
    // An int has no message to read, so the log falls back to a fixed text instead of a reason.
    QTest::newRow("anything else")
        << std::function<void()>([] { throw 42; }) << u"refresh may fail: unknown failure"_s;
}

void TestFailures::swallow_logs_the_reason() {
    QFETCH(std::function<void()>, step);
    QFETCH(QString, logged);
    // Must come before the call: the test passes only if a warning with exactly this text arrives,
    // so a failure that is swallowed without a log line is caught too.
    QTest::ignoreMessage(QtWarningMsg, logged.toUtf8().constData());
    failures::swallow("refresh may fail", step); // never throws
}

void TestFailures::swallow_runs_a_sound_step_quietly() {
    // Set before the step runs, so that any warning at all fails the test.
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    int runs = 0;
    failures::swallow("counting may fail", [&] { ++runs; });
    QCOMPARE(runs, 1);
}

QTEST_GUILESS_MAIN(TestFailures)
#include "test_failures.moc"
