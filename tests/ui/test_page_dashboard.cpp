// The start page: the overview line and figures as they are rounded, today's bookings, the
// to-do list of due follow-ups with its urgency tags, the shortcuts a role may use, and where
// a click leads (a page that is not part of the program yet opens nothing).
#include "dao/appointments.h"
#include "dao/balance.h"
#include "shell_fixture.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/layout.h"
#include "ui/pages/page_dashboard.h"

#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using shell_fixture::Shell;

namespace {

// Writes the row straight into the table, so a test can choose any date and status. The default
// status is the open one, which makes a task count as due once its date is reached.
qint64 add_task(qint64 patient, const QString& plan_date, const QString& status = u"待随访"_s) {
    return db::insert(u"followups"_s, {{u"patient_id"_s, patient},
                                       {u"plan_date"_s, plan_date},
                                       {u"status"_s, status},
                                       {u"node_name"_s, u"术后7天"_s}});
}

// The start page built anew at a fixed time, after the test's rows are written.
ui::DashboardPage* dashboard(const Shell& shell) {
    // The clock must be set before the page is built, since its date line, tags and "today"
    // figures depend on it. A test that needs another time for its own rows sets that earlier.
    test_support::set_now(u"2024-05-15 10:00:00"_s);
    return qobject_cast<ui::DashboardPage*>(shell.main()->open_page(u"dashboard"_s));
}

} // namespace

class TestPageDashboard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With no due task the list is replaced by one label, and the card shows 0 rather than a
    // blank.
    void empty_to_do_list() {
        Shell shell(u"admin"_s, false);
        ui::DashboardPage* page = dashboard(shell);
        QVERIFY(page);
        QVERIFY(page->todo_items().isEmpty());
        QVERIFY(page->findChild<QLabel*>(u"todoEmpty"_s));
        QCOMPARE(page->findChild<QLabel*>(u"todoEmpty"_s)->text(), u"✓ 暂无到期随访任务"_s);
        QCOMPARE(page->stat_card(u"到期待随访"_s)->value(), u"0"_s);
    }

    void figures_and_due_list() {
        Shell shell(u"admin"_s, false);
        const qint64 p = db::insert(u"patients"_s, {{u"name"_s, u"王五"_s},
                                                    {u"phone"_s, u"13800000000"_s},
                                                    {u"created_at"_s, u"2024-05-02 09:00:00"_s}});
        // Both amounts end in .5 to pin the rounding: 1234.5 is shown as 1234 and the balance
        // 2500.5 as 2500, where rounding halves up would give 1235 and 2501.
        db::insert(u"treatments"_s,
                   {{u"patient_id"_s, p}, {u"treat_date"_s, u"2024-05-03"_s}, {u"cost"_s, 1234.5}});
        dao::recharge_balance(p, u"2500.5"_s);
        // 12 due (planned today or before, in scrambled order), 1 later, 1 done.
        for (int i = 0; i < 12; ++i)
            add_task(p, u"2024-05-%1"_s.arg(15 - (i * 5) % 12, 2, 10, QChar(u'0')));
        // In the loop above (i * 5) % 12 takes each value from 0 to 11 once, as 5 and 12 share no
        // factor: the days run 15, 10, 05, 12 and so on, covering 04 to 15. The two tasks added
        // here must stay out, one for being planned tomorrow, the other for being finished.
        add_task(p, u"2024-05-16"_s);
        add_task(p, u"2024-05-01"_s, u"已完成"_s);
        ui::DashboardPage* page = dashboard(shell);
        QVERIFY(page);
        // The card counts all 12 due tasks, while the list below it stops at 8.
        QCOMPARE(page->stat_card(u"到期待随访"_s)->value(), u"12"_s);
        QCOMPARE(page->stat_card(u"本月治疗营收"_s)->value(), u"1234"_s);
        QCOMPARE(page->stat_card(u"储值未消费余额"_s)->value(), u"2500"_s);
        QCOMPARE(page->stat_card(u"储值未消费余额"_s)->color_key(), u"money"_s);
        QVERIFY(page->overview_label()->text().startsWith(
            u"今天是 2024年05月15日\u3000·\u3000待办随访 12 项"_s));
        const QList<ui::TodoItem*> items = page->todo_items();
        QCOMPARE(items.size(), 8);
        // Earliest first: 04..11 overdue; today's task is not among the first eight.
        for (const ui::TodoItem* item : items) {
            QCOMPARE(item->level(), u"over"_s);
            QCOMPARE(item->tag()->text(), u" 逾期 "_s);
        }
    }

    // "今日预约": today's bookings that were not cancelled; arrived counts the done ones too.
    void today_bookings_card() {
        Shell shell(u"admin"_s, false);
        // The bookings are made with the clock at 08:00; dashboard() then moves it to 10:00 of the
        // same day.
        test_support::set_now(u"2024-05-15 08:00:00"_s);
        const qint64 p = db::insert(u"patients"_s, {{u"name"_s, u"王五"_s}});
        // Returns the new booking's id, so a status can be set on it in the same statement.
        const auto book = [p](const QString& start) {
            return dao::create_appointment({.patient_id = p, .start = start, .duration = 30});
        };
        dao::arrive_appointment(book(u"2024-05-15 09:00"_s), 1);
        dao::set_appointment_status(book(u"2024-05-15 09:30"_s), 1, dao::APPT_DONE);
        dao::set_appointment_status(book(u"2024-05-15 10:00"_s), 1, dao::APPT_NO_SHOW);
        book(u"2024-05-15 10:30"_s);
        dao::set_appointment_status(book(u"2024-05-15 11:00"_s), 1, dao::APPT_CANCELLED, u"改期"_s);
        book(u"2024-05-14 20:30"_s);
        book(u"2024-05-16 09:00"_s);
        const ui::StatCard* card = dashboard(shell)->stat_card(u"今日预约"_s);
        QVERIFY(card);
        // Five bookings today less the cancelled one make 4. Arrived is 2, from the 09:00 arrival
        // and the 09:30 one that is done; the 10:00 one is the no-show. Yesterday's and tomorrow's
        // bookings are not counted.
        QCOMPARE(card->value(), u"4"_s);
        QVERIFY(card->unit_label());
        QCOMPARE(card->unit_label()->text().trimmed(), u"到店 2 · 爽约 1"_s);
    }

    void today_tag() {
        Shell shell(u"admin"_s, false);
        const qint64 p = db::insert(u"patients"_s, {{u"name"_s, u"赵六"_s}});
        add_task(p, u"2024-05-15"_s);
        add_task(p, u"2024-05-14"_s);
        // The later task was written first, so the overdue one in front shows that the list sorts
        // by planned date. The due day itself is tagged as today, not as overdue.
        const QList<ui::TodoItem*> items = dashboard(shell)->todo_items();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0]->tag()->text(), u" 逾期 "_s);
        QCOMPARE(items[1]->level(), u"today"_s);
        QCOMPARE(items[1]->tag()->text(), u" 今日 "_s);
        QCOMPARE(
            items[1]->tag()->styleSheet().contains(theme::FOLLOWUP_LEVEL_FG().value(u"today"_s)),
            true);
        // A click on an item opens the follow-up page.
        QTest::mouseClick(items[1], Qt::LeftButton);
        QCOMPARE(shell.main()->current_key(), u"followups"_s);
    }

    void shortcuts_by_role_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("admin") << u"admin"_s
                               << QStringList{u"＋ 新建患者档案"_s, u"⌕ 检索患者档案"_s,
                                              u"◈ 新增治疗记录"_s,  u"▣ 上传影像资料"_s,
                                              u"◔ 随访计划管理"_s,  u"◫ 统计报表导出"_s};
        // The read-only role loses the three shortcuts that create something: new patient, new
        // treatment, image upload. The lists are compared as wholes, so the order counts too.
        QTest::newRow("readonly") << u"readonly"_s
                                  << QStringList{u"⌕ 检索患者档案"_s, u"◔ 随访计划管理"_s,
                                                 u"◫ 统计报表导出"_s};
    }
    void shortcuts_by_role() {
        QFETCH(QString, role);
        QFETCH(QStringList, texts);
        Shell shell(role, false);
        QCOMPARE(dashboard(shell)->shortcut_texts(), texts);
    }

    void shortcut_to_a_missing_page_does_nothing() {
        Shell shell(u"admin"_s, false);
        // An empty route stands for a page that does not exist. It is set before the start page is
        // built, and the shortcut must still be there to click.
        ui::testing::set_route(u"media"_s, {});
        ui::DashboardPage* page = dashboard(shell);
        QTest::mouseClick(page->findChild<ui::ShortcutLabel*>(u"shortcut_media"_s), Qt::LeftButton);
        // Same key, same page object and no message box: the click was ignored without rebuilding
        // the start page.
        QCOMPARE(shell.main()->current_key(), u"dashboard"_s);
        QCOMPARE(shell.main()->current_page(), page);
        QVERIFY(ui::msg::testing::shown().isEmpty());
        // The counter-check: a shortcut whose page exists does lead there, so the silence above is
        // due to the empty route.
        QTest::mouseClick(page->findChild<ui::ShortcutLabel*>(u"shortcut_stats"_s), Qt::LeftButton);
        QCOMPARE(shell.main()->current_key(), u"stats"_s);
    }
};

// The widgets here need the application object that this main() creates before the first test
// runs.
QTEST_MAIN(TestPageDashboard)
#include "test_page_dashboard.moc"
