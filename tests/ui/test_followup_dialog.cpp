// The follow-up dialogs: the plan dialog with its nodes, defaults and refusals, the task form
// for new and edited tasks, completion and marking lost, each with its audit record.
#include "dao/dictionary.h"
#include "dao/treatments.h"
#include "followup_fixture.h"
#include "ui/windows/followup_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace followup_fixture;
namespace mt = ui::msg::testing;
namespace ft = widgets::form_testing;
using widgets::FormDialog;

namespace {

// Queues a form driver that sets the given values and saves.
void fill_and_save(const QList<std::pair<QString, QVariant>>& values) {
    // The driver runs later, when the form opens, so it takes its own copy of the values; a
    // reference would point to an argument that may be gone. It has to be queued before the call
    // that opens the form.
    ft::push_driver([values](FormDialog& form) {
        for (const auto& [key, value] : values)
            form.set_value(key, value);
        form.save();
    });
}

// Sorted by id, so tasks come in the order they were created. The tests compare by position and
// skip the first plan's tasks with mid(3).
db::Rows tasks_of(const db::Row& patient) {
    return db::query(u"SELECT * FROM followups WHERE patient_id = ? ORDER BY id"_s,
                     {patient.integer(u"id"_s)});
}

void set_active(const QString& category, const QString& value, bool active) {
    // The lookup has to find switched-off options too, because a test turns nodes off and then on
    // again. A failed QVERIFY leaves just this helper; the calling test runs on.
    const auto id = dao::option_exists(category, value);
    QVERIFY(id);
    dao::update_option(*id, {.is_active = active});
}

} // namespace

class TestFollowupDialog : public QObject {
    Q_OBJECT

private slots:
    void plan_dialog_offers_the_nodes_with_the_defaults_ticked() {
        Clinic clinic;
        const db::Row p = patient(u"张三"_s);
        // The order matters as well as the content: plans are created in this order, whatever the
        // order of ticking.
        QCOMPARE(ui::generate_nodes(),
                 (QStringList{u"术后1天"_s, u"术后3天"_s, u"术后7天"_s, u"术后1个月"_s,
                              u"术后3个月"_s, u"术后6个月"_s}));
        QStringList ticked;
        QString patient_text, date, title;
        // Capturing by reference works because the dialog call below runs the form to its end
        // before it returns. The values are compared afterwards, since a failed check inside the
        // driver would leave only the driver.
        ft::push_driver([&](FormDialog& form) {
            title = form.windowTitle();
            // The form has one check box per node, with the key made of "node:" and the node's
            // name.
            for (const QString& node : ui::generate_nodes())
                if (form.input<QCheckBox>(u"node:"_s + node)->isChecked())
                    ticked << node;
            patient_text = form.input<QLabel>(u"__patient"_s)->text();
            date = form.get_values().text(u"treat_date"_s);
            form.save();
        });
        // The result is the number of tasks created, one for each ticked node.
        QCOMPARE(ui::open_followup_generate(nullptr, p), 3);
        QCOMPARE(title, u"生成智能随访计划"_s);
        QCOMPARE(ticked, (QStringList{u"术后1天"_s, u"术后7天"_s, u"术后1个月"_s}));
        QCOMPARE(patient_text, u"张三（%1）"_s.arg(p.text(u"archive_no"_s)));
        QCOMPARE(date, u"2024-05-10"_s);
        // Accepting the defaults plans from today: tomorrow, in 7 and in 30 days.
        QStringList plans;
        for (const db::Row& t : tasks_of(p))
            plans << t.text(u"plan_date"_s);
        // The month node counts 30 days, not a calendar month: 10 May plus 30 days is 9 June,
        // where a calendar month would give 10 June.
        QCOMPARE(plans, (QStringList{u"2024-05-11"_s, u"2024-05-17"_s, u"2024-06-09"_s}));
        QCOMPARE(mt::last().title, u"已生成"_s);
        QCOMPARE(mt::last().text, u"已生成 3 条随访任务。"_s);
    }

    void plan_from_a_treatment_date_with_project_method_and_audit() {
        Clinic clinic;
        const db::Row p = patient(u"李四"_s);
        int saves = 0;
        // The end of January in a leap year tells days from calendar months: 31 January plus 30
        // days is 1 March, while a month later cut to the length of February would be 29 February.
        // The date is also well before the test's today, which the dialog accepts.
        fill_and_save({{u"treat_date"_s, u"2024-01-31"_s}});
        QCOMPARE(ui::open_followup_generate(nullptr, p, [&] { ++saves; }), 3);
        // The callback runs once for the whole plan, not once per task.
        QCOMPARE(saves, 1);
        const db::Rows rows = tasks_of(p);
        QCOMPARE(rows.size(), 3);
        const QStringList plans = {u"2024-02-01"_s, u"2024-02-07"_s, u"2024-03-01"_s};
        const QStringList nodes = {u"术后1天"_s, u"术后7天"_s, u"术后1个月"_s};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(rows.at(i).text(u"plan_date"_s), plans.at(i));
            QCOMPARE(rows.at(i).text(u"node_name"_s), nodes.at(i));
            // No project chosen: the plan is for "治疗项目", named in the standard text.
            QCOMPARE(rows.at(i).text(u"project_name"_s), u"治疗项目"_s);
            QVERIFY(rows.at(i).text(u"content"_s).startsWith(u"治疗项目 "_s));
            QCOMPARE(rows.at(i).text(u"method"_s), u"电话"_s);
            QCOMPARE(rows.at(i).text(u"status"_s), u"待随访"_s);
            QCOMPARE(rows.at(i).text(u"created_by"_s), u"系统管理员"_s);
            // A plan made in this dialog is not tied to a treatment record, even though it starts
            // from a treatment date.
            QVERIFY(rows.at(i).is_null(u"treatment_id"_s));
        }
        QVERIFY(rows.at(0).text(u"content"_s).contains(u"术后恢复随访"_s));
        const auto record = last_audit(u"生成随访"_s);
        QVERIFY(record);
        QCOMPARE(record->text(u"module"_s), u"随访提醒"_s);
        QCOMPARE(record->text(u"target"_s), u"李四"_s);
        // One audit record covers the whole plan and lists its nodes joined by "、".
        QCOMPARE(record->text(u"detail"_s), u"项目 治疗项目，节点 术后1天、术后7天、术后1个月"_s);
        QCOMPARE(record->text(u"real_name"_s), u"系统管理员"_s);

        // A chosen project and method, and the long-term nodes.
        fill_and_save({{u"treat_date"_s, u"2024-01-31"_s},
                       {u"project_name"_s, u"热玛吉"_s},
                       {u"method"_s, u"微信"_s},
                       {u"node:术后1天"_s, false},
                       {u"node:术后7天"_s, false},
                       {u"node:术后1个月"_s, false},
                       {u"node:术后6个月"_s, true},
                       {u"node:术后3个月"_s, true}});
        QCOMPARE(ui::open_followup_generate(nullptr, p), 2);
        const db::Rows more = tasks_of(p).mid(3);
        // Dictionary order, not the order of ticking.
        QCOMPARE(more.at(0).text(u"node_name"_s), u"术后3个月"_s);
        // Three months count as 90 days: 29 to the end of February, 31 for March and 30 for April
        // end on 30 April.
        QCOMPARE(more.at(0).text(u"plan_date"_s), u"2024-04-30"_s);
        QCOMPARE(more.at(1).text(u"node_name"_s), u"术后6个月"_s);
        QCOMPARE(more.at(1).text(u"method"_s), u"微信"_s);
        QCOMPARE(more.at(1).text(u"content"_s),
                 u"热玛吉 长期随访：评估远期疗效与满意度，维护客户关系。"_s);
        QCOMPARE(last_audit(u"生成随访"_s)->text(u"detail"_s),
                 u"项目 热玛吉，节点 术后3个月、术后6个月"_s);
    }

    // Each row has one thing wrong and is otherwise acceptable, so the message shown can come from
    // that one check. The date cases need the exact form: slashes, missing zeros and a day that
    // does not exist get the same message.
    void plan_refusals_write_nothing_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<bool>("untick_all");
        QTest::addColumn<QString>("extra_node"); // added to the dictionary and ticked
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("slashes") << u"2024/03/05"_s << false << QString() << u"日期格式错误"_s
                                 << u"治疗日期格式应为 YYYY-MM-DD"_s;
        QTest::newRow("no such day") << u"2024-02-30"_s << false << QString() << u"日期格式错误"_s
                                     << u"治疗日期格式应为 YYYY-MM-DD"_s;
        QTest::newRow("short form") << u"2024-3-5"_s << false << QString() << u"日期格式错误"_s
                                    << u"治疗日期格式应为 YYYY-MM-DD"_s;
        QTest::newRow("nothing ticked") << u"2024-03-05"_s << true << QString() << u"未选择节点"_s
                                        << u"请至少勾选一个随访节点。"_s;
        // 2024 plus 9000 years is 11024, which no longer fits the four-digit year of YYYY-MM-DD.
        // The default nodes stay ticked here, so the case also shows that one impossible node
        // refuses the whole plan.
        QTest::newRow("node beyond the calendar")
            << u"2024-03-05"_s << false << u"术后9000年"_s << u"无法生成随访计划"_s
            << u"随访节点「术后9000年」的间隔过长，无法计算随访日期"_s;
    }

    void plan_refusals_write_nothing() {
        QFETCH(QString, date);
        QFETCH(bool, untick_all);
        QFETCH(QString, extra_node);
        QFETCH(QString, title);
        QFETCH(QString, text);
        Clinic clinic;
        const db::Row p = patient(u"王五"_s);
        // Has to come before the dialog opens, because the check boxes are made from the
        // dictionary.
        if (!extra_node.isEmpty())
            dao::add_option(u"followup_node"_s, extra_node);
        QList<std::pair<QString, QVariant>> values = {{u"treat_date"_s, date}};
        if (untick_all)
            for (const QString& node : ui::generate_nodes())
                values.append({u"node:"_s + node, false});
        if (!extra_node.isEmpty())
            values.append({u"node:"_s + extra_node, true});
        fill_and_save(values);
        int saves = 0;
        QCOMPARE(ui::open_followup_generate(nullptr, p, [&] { ++saves; }), 0);
        QCOMPARE(mt::last().title, title);
        QCOMPARE(mt::last().text, text);
        QCOMPARE(int(mt::last().kind), int(ui::msg::Kind::Warning));
        // A count of zero shows that no part of the plan was written before the refusal, and no
        // audit record or callback may follow either.
        QCOMPARE(count(u"SELECT COUNT(*) FROM followups"_s), 0);
        QCOMPARE(audit_count(u"生成随访"_s), 0);
        QCOMPARE(saves, 0);
    }

    void plan_without_nodes_opens_no_form() {
        Clinic clinic;
        const db::Row p = patient(u"赵六"_s);
        // The nodes are switched off, not deleted, so that the second half of the test can bring
        // two of them back.
        for (const QString& node : ui::generate_nodes())
            set_active(u"followup_node"_s, node, false);
        QCOMPARE(ui::generate_nodes(), QStringList());
        ft::push_driver([](FormDialog& form) { form.save(); });
        QCOMPARE(ui::open_followup_generate(nullptr, p), 0);
        // The queued driver is still waiting, which shows that no form opened to take it.
        QCOMPARE(ft::pending(), 1);
        QCOMPARE(mt::last().title, u"缺少随访节点"_s);
        QCOMPARE(mt::last().text, u"随访节点字典为空，请先在「字典管理 → 随访节点」中维护。"_s);
        // Cancelling the plan dialog generates nothing either.
        ft::reset();
        for (const QString& node : {u"术后1天"_s, u"术后7天"_s})
            set_active(u"followup_node"_s, node, true);
        QCOMPARE(ui::open_followup_generate(nullptr, p), 0);
        QCOMPARE(count(u"SELECT COUNT(*) FROM followups"_s), 0);
    }

    void projects_of_the_patient_come_first_once() {
        Clinic clinic;
        const db::Row p = patient(u"钱七"_s);
        const qint64 id = p.integer(u"id"_s);
        dao::create_treatment({{u"patient_id"_s, id},
                               {u"project_name"_s, u"光子嫩肤"_s},
                               {u"treat_date"_s, u"2024-01-02"_s}});
        dao::create_treatment({{u"patient_id"_s, id},
                               {u"project_name"_s, u"自研焕肤疗程"_s},
                               {u"treat_date"_s, u"2024-03-02"_s}});
        // The newest treatment has no project name. It would head the list if empty names were not
        // left out.
        dao::create_treatment({{u"patient_id"_s, id},
                               {u"project_name"_s, u""_s},
                               {u"treat_date"_s, u"2024-04-02"_s}});
        // Newest treatment first, then the dictionary without what is already listed.
        QStringList expected = {u"自研焕肤疗程"_s, u"光子嫩肤"_s};
        // Builds the expected list by the same rule: a dictionary project that the patient already
        // had is not added a second time, and one missing from the dictionary stays at the front.
        for (const QString& project : dao::get_option_values(u"treatment_project"_s))
            if (!expected.contains(project))
                expected << project;
        QCOMPARE(ui::project_candidates(id), expected);
    }

    void new_task_from_the_form() {
        Clinic clinic;
        const db::Row p = patient(u"孙八"_s);
        QString title, status;
        int saves = 0;
        ft::push_driver([&](FormDialog& form) {
            title = form.windowTitle();
            status = form.get_values().text(u"status"_s);
            form.set_value(u"node_name"_s, u"术后3天"_s);
            form.set_value(u"plan_date"_s, u"2024-05-13"_s);
            form.set_value(u"project_name"_s, u"水光针"_s);
            form.save();
        });
        // std::nullopt in place of a task makes the form create one; passing a task edits it, as
        // in editing_the_status. The result is the id of the saved task, or empty after a cancel.
        const auto id = ui::open_followup_form(nullptr, p, std::nullopt, [&] { ++saves; });
        QVERIFY(id);
        QCOMPARE(title, u"新增随访任务"_s);
        QCOMPARE(status, u"待随访"_s);
        QCOMPARE(saves, 1);
        const db::Row t = *dao::get_followup(*id);
        QCOMPARE(t.integer(u"patient_id"_s), p.integer(u"id"_s));
        QCOMPARE(t.text(u"node_name"_s), u"术后3天"_s);
        QCOMPARE(t.text(u"plan_date"_s), u"2024-05-13"_s);
        QCOMPARE(t.text(u"status"_s), u"待随访"_s);
        QCOMPARE(t.text(u"created_by"_s), u"系统管理员"_s);
        // A task made by hand has only the content the user typed.
        QVERIFY(t.is_null(u"content"_s));
        QVERIFY(t.is_null(u"result"_s));
        QVERIFY(t.is_null(u"completed_at"_s));
        const auto record = last_audit(u"维护随访"_s);
        QCOMPARE(record->text(u"target"_s), u"孙八"_s);
        QCOMPARE(record->text(u"detail"_s), u"术后3天 2024-05-13"_s);

        // Cancelled: nothing.
        QVERIFY(!ui::open_followup_form(nullptr, p));
        QCOMPARE(count(u"SELECT COUNT(*) FROM followups"_s), 1);
        QCOMPARE(audit_count(u"维护随访"_s), 1);
    }

    void editing_the_status_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("stamped");
        // Of these cases, only the finished status fills in the time and the user of completion. A
        // cancelled task is closed without either.
        QTest::newRow("done stamps") << u"已完成"_s << u"已完成"_s << true;
        QTest::newRow("cancelled closes without stamps") << u"已取消"_s << u"已取消"_s << false;
        QTest::newRow("empty keeps the task pending") << QString() << u"待随访"_s << false;
    }

    void editing_the_status() {
        QFETCH(QString, status);
        QFETCH(QString, stored);
        QFETCH(bool, stamped);
        Clinic clinic;
        const db::Row p = patient(u"周九"_s);
        // The fixture's task has the node 术后7天 and the project 光子嫩肤, which the checks on labels
        // and audit records rely on.
        const qint64 id = task(p, u"2024-05-12"_s);
        QString title;
        ft::push_driver([&](FormDialog& form) {
            title = form.windowTitle();
            // Index -1 leaves the combo box with nothing chosen, and the task then has to stay
            // pending and not lose its status.
            if (status.isEmpty())
                form.input<QComboBox>(u"status"_s)->setCurrentIndex(-1);
            else
                form.set_value(u"status"_s, status);
            form.set_value(u"result"_s, u"电话未接"_s);
            form.save();
        });
        QCOMPARE(ui::open_followup_form(nullptr, p, dao::get_followup(id)),
                 std::optional<qint64>(id));
        QCOMPARE(title, u"编辑随访任务"_s);
        const db::Row t = *dao::get_followup(id);
        QCOMPARE(t.text(u"status"_s), stored);
        QCOMPARE(t.text(u"result"_s), u"电话未接"_s);
        QCOMPARE(t.text(u"plan_date"_s), u"2024-05-12"_s);
        // The expected time is the fixture's clock, which makes the stamp exact. A stamp that was
        // not set reads as an empty text.
        QCOMPARE(t.text(u"completed_at"_s), stamped ? u"2024-05-10 09:30:00"_s : QString());
        QCOMPARE(t.text(u"completed_by"_s), stamped ? u"系统管理员"_s : QString());
        QCOMPARE(last_audit(u"维护随访"_s)->text(u"detail"_s), u"术后7天 2024-05-12"_s);
        // Still one task: saving an existing one changes it in place and returns the same id.
        QCOMPARE(count(u"SELECT COUNT(*) FROM followups"_s), 1);
    }

    void completing_a_task() {
        Clinic clinic;
        const db::Row p = patient(u"吴十"_s);
        const qint64 id = task(p, u"2024-05-09"_s);
        db::Row row = *dao::get_followup(id);
        // The name is set on the row by hand; it is what the form's heading label and the audit
        // record are expected to show.
        row.set(u"patient_name"_s, u"吴十"_s);

        QString target;
        // Saves the form as it opens, so the result stored below is the form's own default text.
        ft::push_driver([&](FormDialog& form) {
            target = form.input<QLabel>(u"__target"_s)->text();
            form.save();
        });
        int saves = 0;
        QVERIFY(ui::complete_followup(nullptr, row, [&] { ++saves; }));
        QCOMPARE(target, u"吴十\u3000术后7天\u3000光子嫩肤"_s);
        QCOMPARE(saves, 1);
        db::Row t = *dao::get_followup(id);
        QCOMPARE(t.text(u"status"_s), u"已完成"_s);
        QCOMPARE(t.text(u"result"_s), u"随访完成"_s);
        QCOMPARE(t.text(u"completed_at"_s), u"2024-05-10 09:30:00"_s);
        QCOMPARE(t.text(u"completed_by"_s), u"系统管理员"_s);
        const auto record = last_audit(u"完成随访"_s);
        QCOMPARE(record->text(u"target"_s), u"吴十"_s);
        QCOMPARE(record->text(u"detail"_s), u"术后7天 光子嫩肤"_s);

        // Completing again replaces the result; cancelling changes nothing.
        test_support::set_now(u"2024-05-11 10:00:00"_s);
        fill_and_save({{u"result"_s, u"恢复良好，已预约复诊"_s}});
        QVERIFY(ui::complete_followup(nullptr, row));
        t = *dao::get_followup(id);
        QCOMPARE(t.text(u"result"_s), u"恢复良好，已预约复诊"_s);
        QCOMPARE(t.text(u"completed_at"_s), u"2024-05-11 10:00:00"_s);
        // With no driver queued the form is cancelled. The count stays at 1 because the second
        // completion was given no callback and this one must not call it; the audit count stays at
        // 2 for the same reason.
        QVERIFY(!ui::complete_followup(nullptr, row, [&] { ++saves; }));
        QCOMPARE(saves, 1);
        QCOMPARE(audit_count(u"完成随访"_s), 2);
    }

    void marking_a_task_lost_keeps_its_result() {
        Clinic clinic;
        const db::Row p = patient(u"郑十一"_s);
        const qint64 id = task(p, u"2024-05-01"_s);
        // Gives the task a result of its own first, so that a default text written over it would
        // be noticed.
        dao::update_followup(id, {{u"result"_s, u"两次未接通"_s}});
        db::Row row = *dao::get_followup(id);
        row.set(u"patient_name"_s, u"郑十一"_s);
        int saves = 0;
        // Takes effect at once: no driver is queued, so there is no form to save.
        ui::mark_lost(nullptr, row, [&] { ++saves; });
        QCOMPARE(saves, 1);
        const db::Row t = *dao::get_followup(id);
        QCOMPARE(t.text(u"status"_s), u"已失联"_s);
        QCOMPARE(t.text(u"result"_s), u"两次未接通"_s);
        // A lost task is stamped with time and user like a finished one, unlike a task set to
        // cancelled in the form.
        QCOMPARE(t.text(u"completed_at"_s), u"2024-05-10 09:30:00"_s);
        QCOMPARE(t.text(u"completed_by"_s), u"系统管理员"_s);
        const auto record = last_audit(u"标记失联"_s);
        QCOMPARE(record->text(u"module"_s), u"随访提醒"_s);
        QCOMPARE(record->text(u"target"_s), u"郑十一"_s);
        // The detail names the node without the project, where completing a task records both.
        QCOMPARE(record->text(u"detail"_s), u"术后7天"_s);
    }
};

QTEST_MAIN(TestFollowupDialog)
#include "test_followup_dialog.moc"
