// The daily close: a day's figures by channel, project, kind and operator with the opening
// and closing stored value; the close keeps them, refuses what it must, and a closed day
// takes no booking while a later change to its rows shows against the kept figures.
#include "dao/balance.h"
#include "dao/daily_close.h"
#include "dao/refusal.h"
#include "db.h"
#include "test_support/records.h"
#include "test_support/temp_data.h"

#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using test_support::TempDataDir;

namespace {

QString refusal_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const dao::Refusal& refusal) {
        return refusal.message();
    }
    return {};
}

} // namespace

class TestDailyClose : public QObject {
    Q_OBJECT

private slots:
    void figures_of_a_day() {
        TempDataDir data;
        test_support::set_now(u"2026-12-20 18:00:00"_s);
        test_support::sign_in(u"admin"_s);
        const qint64 a = test_support::add_patient({{u"name"_s, u"甲"_s}});
        const qint64 b = test_support::add_patient({{u"name"_s, u"乙"_s}});
        dao::recharge_balance(a, u"1000"_s, {.method = u"微信"_s, .op_date = u"2026-12-19"_s});
        dao::recharge_balance(a, u"500"_s, {.method = u"微信"_s, .operator_name = u"陈前台"_s});
        dao::recharge_balance(b, u"300"_s, {.method = u"现金"_s, .operator_name = u"陈前台"_s});
        dao::deduct_balance(a, u"680"_s, {.project_name = u"光子嫩肤"_s});
        const qint64 wrong = dao::deduct_balance(b, u"100"_s, {.project_name = u"水光"_s}).log_id;
        dao::reverse_balance_log(wrong, {.reason = u"录错"_s});
        dao::refund_balance(b, u"50"_s, {.reason = u"退卡"_s, .method = u"现金"_s});

        const dao::DailyFigures f = dao::daily_figures(u"2026-12-20"_s);
        QCOMPARE(f.opening, 100000);
        QCOMPARE(f.cents_of(u"充值"_s, u"充值合计"_s), 80000);
        QCOMPARE(f.cents_of(u"充值"_s, u"微信"_s), 50000);
        QCOMPARE(f.cents_of(u"充值"_s, u"现金"_s), 30000);
        QCOMPARE(f.cents_of(u"划扣"_s, u"划扣合计"_s), 78000);
        QCOMPARE(f.cents_of(u"划扣"_s, u"光子嫩肤"_s), 68000);
        QCOMPARE(f.cents_of(u"退款"_s, u"退款合计"_s), 5000);
        QCOMPARE(f.cents_of(u"冲正"_s, u"冲正划扣"_s), 10000);
        QCOMPARE(f.cents_of(u"操作员"_s, u"陈前台 · 充值"_s), 80000);
        // 1000 + 800 - 780 + 100 (the reversed deduction) - 50
        QCOMPARE(f.closing, 107000);
        QCOMPARE(f.closing,
                 qint64(std::llround((dao::patient_balance(a) + dao::patient_balance(b)) * 100)));
        QCOMPARE(dao::DailyFigures::from_json(f.to_json()).lines, f.lines);
    }

    void close_keeps_the_figures() {
        TempDataDir data;
        test_support::set_now(u"2026-12-20 18:00:00"_s);
        test_support::sign_in(u"admin"_s);
        const qint64 a = test_support::add_patient();
        const qint64 log = dao::recharge_balance(a, u"200"_s, {.method = u"微信"_s}).log_id;
        QCOMPARE(refusal_of([] { dao::close_day(u"2026-12-21"_s); }), u"不能日结未来的日期"_s);
        QCOMPARE(refusal_of([] { dao::close_day(u"2026-13-01"_s); }), u"日期格式不正确"_s);
        const dao::DailyClose close = dao::close_day(u"2026-12-20"_s);
        QCOMPARE(close.figures.closing, 20000);
        QCOMPARE(test_support::audit_count(u"日结"_s), 1);
        QCOMPARE(refusal_of([] { dao::close_day(u"2026-12-20"_s); }), u"2026-12-20 已日结"_s);
        // No booking lands on the closed day, also not a backdated one.
        QCOMPARE(refusal_of([a] { dao::recharge_balance(a, u"5"_s); }),
                 u"2026-12-20 已日结，不能再记入该日的流水。"_s);
        test_support::set_now(u"2026-12-21 09:00:00"_s);
        QCOMPARE(
            refusal_of([a] { dao::recharge_balance(a, u"5"_s, {.op_date = u"2026-12-20"_s}); }),
            u"2026-12-20 已日结，不能再记入该日的流水。"_s);
        // The correction of a closed day's row is booked on the day it is made.
        dao::reverse_balance_log(log, {.reason = u"录错"_s});
        QCOMPARE(dao::daily_figures(u"2026-12-21"_s).cents_of(u"冲正"_s, u"冲正充值"_s), 20000);
        // A change made past the program shows against the kept figures.
        db::execute(u"UPDATE balance_logs SET amount = 250 WHERE id = ?"_s, {log});
        const auto kept = dao::daily_close_of(u"2026-12-20"_s);
        QVERIFY(kept);
        QCOMPARE(kept->figures.cents_of(u"充值"_s, u"微信"_s), 20000);
        QCOMPARE(dao::daily_figures(u"2026-12-20"_s).cents_of(u"充值"_s, u"微信"_s), 25000);
        // Only administrators close a day.
        test_support::sign_in(u"reception"_s);
        QCOMPARE(refusal_of([] { dao::close_day(u"2026-12-19"_s); }), u"只有系统管理员可以日结"_s);
        QVERIFY(!dao::day_closed(u"2026-12-19"_s));
    }
};

QTEST_MAIN(TestDailyClose)
#include "test_daily_close.moc"
