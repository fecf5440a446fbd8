// The treatment form (defaults, saving new and edited treatments, the cost check, the visit
// registration) and the treatment detail view.
#include "treatment_fixture.h"
#include "ui/windows/detail_views.h"
#include "ui/windows/treatment_form.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace treatment_fixture;
namespace mt = ui::msg::testing;
namespace ft = widgets::form_testing;

// Opens the real form and detail window against a seeded clinic and checks what they show and
// store. A test first creates the Clinic, whose role decides who is signed in, then queues
// callbacks with ft::push_driver and replies with mt::push_answer. Only then does it call
// ui::open_treatment_form, which runs the queued callbacks before returning, so the queues must be
// filled beforehand. Results come back through the returned id, the values the callbacks captured
// and the rows read through dao. The date expectations rest on a clock standing at 2024-05-20
// 10:00:00.
class TestTreatmentForm : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the test named without _data once for each row added here. Column names and
    // types must match the QFETCH lines there, or the fetch aborts at run time.
    void defaults_follow_the_signed_in_role_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("doctor");
        QTest::addColumn<QString>("operator_name");
        QTest::newRow("nurse operates, no doctor") << u"nurse"_s << QString() << u"周护士"_s;
        QTest::newRow("doctor in both") << u"doctor"_s << u"林医生"_s << u"林医生"_s;
        QTest::newRow("administrator in both") << u"admin"_s << u"系统管理员"_s << u"系统管理员"_s;
    }

    void defaults_follow_the_signed_in_role() {
        QFETCH(QString, role);
        QFETCH(QString, doctor);
        QFETCH(QString, operator_name);
        Clinic clinic(role);
        const db::Row patient = patient_row(make_patient(u"王丽"_s));
        db::Row seen;
        QString title;
        // The callback only reads and never calls save(), which ends the form as a cancel: the
        // call below returns an empty optional and no treatment row is written. Capturing locals
        // by reference works because the callback has finished by the time the call returns.
        ft::push_driver([&](widgets::FormDialog& form) {
            seen = form.get_values();
            title = form.windowTitle();
        });
        QVERIFY(!ui::open_treatment_form(nullptr, patient));
        QCOMPARE(title, u"新增治疗记录"_s);
        // The patient line joins name, archive number, gender and phone. The archive number is
        // read from the stored row, so the check doesn't depend on how it is numbered.
        QCOMPARE(seen.text(u"__patient"_s),
                 u"王丽（%1）女  13900000000"_s.arg(patient.text(u"archive_no"_s)));
        QCOMPARE(seen.text(u"treat_date"_s), u"2024-05-20"_s);
        QCOMPARE(seen.text(u"category"_s), u"激光光电"_s);
        QCOMPARE(seen.text(u"doctor"_s), doctor);
        QCOMPARE(seen.text(u"operator"_s), operator_name);
        QCOMPARE(count(u"treatments"_s), 0);
    }

    void new_treatment_with_visit_data() {
        QTest::addColumn<qint64>("visit_count");
        QTest::addColumn<QString>("visit_type");
        QTest::newRow("patient never seen: first visit") << qint64(0) << u"初诊"_s;
        // A new archive starts with a count of 1, so its first treatment is a return visit.
        QTest::newRow("counted patient: return visit") << qint64(1) << u"复诊"_s;
    }

    void new_treatment_with_visit() {
        QFETCH(qint64, visit_count);
        QFETCH(QString, visit_type);
        Clinic clinic(u"nurse"_s);
        // The row is read before the form opens, so it carries the count as it stood before the
        // visit, and that count decides between 初诊 and 复诊.
        const db::Row patient = patient_row(make_patient(u"王丽"_s, visit_count));
        ft::push_driver([](widgets::FormDialog& form) {
            // Two days before the clock's date, so the visit checks below can tell the treatment's
            // own date from today's.
            form.set_value(u"treat_date"_s, u"2024-05-18"_s);
            form.set_value(u"project_name"_s, u"皮秒祛斑"_s);
            retype(form, u"cost"_s, u"1200.5"_s);
            form.set_value(u"energy"_s, u"18J/cm²"_s);
            form.save();
        });
        mt::push_answer(true);
        qint64 called = 0;
        // An empty third argument means a new treatment. The callback receives the id of the saved
        // row, the same one that is returned.
        const auto id = ui::open_treatment_form(nullptr, patient, std::nullopt,
                                                [&](qint64 saved) { called = saved; });
        QVERIFY(id);
        QCOMPARE(called, *id);
        QCOMPARE(mt::last().title, u"同步就诊记录"_s);
        QCOMPARE(mt::last().text,
                 u"是否同时为本次治疗登记一条就诊记录？\n（便于统计就诊次数与复诊情况）"_s);

        const db::Row t = dao::get_treatment(*id).value();
        QCOMPARE(t.integer(u"patient_id"_s), patient.integer(u"id"_s));
        QCOMPARE(t.text(u"project_name"_s), u"皮秒祛斑"_s);
        QCOMPARE(t.real(u"cost"_s), 1200.5);
        QCOMPARE(t.text(u"operator"_s), u"周护士"_s);
        // The nurse's form starts without a doctor and the callback adds none, so the field is
        // stored as null.
        QVERIFY(t.is_null(u"doctor"_s));
        QVERIFY(t.is_null(u"batch_no"_s)); // empty fields are stored as null
        QCOMPARE(t.text(u"created_by"_s), u"周护士"_s);

        const db::Rows visits = dao::list_visits(patient.integer(u"id"_s));
        QCOMPARE(visits.size(), 1);
        const db::Row& v = visits.first();
        // The link is held on the treatment: its visit_id points to the registered visit.
        QCOMPARE(t.integer(u"visit_id"_s), v.integer(u"id"_s));
        QCOMPARE(v.text(u"visit_date"_s), u"2024-05-18"_s);
        QCOMPARE(v.text(u"visit_type"_s), visit_type);
        QCOMPARE(v.text(u"department"_s), u"皮肤科"_s);
        QCOMPARE(v.text(u"doctor"_s), u"周护士"_s); // no doctor: the operator
        QCOMPARE(v.text(u"chief_complaint"_s), u"色斑"_s);
        // QString compares null and empty as equal, so this line doesn't tell a stored null from
        // an empty text.
        QCOMPARE(v.text(u"diagnosis"_s), QString());
        QCOMPARE(v.text(u"advice"_s), u"执行 皮秒祛斑"_s);
        QCOMPARE(v.text(u"created_by"_s), u"周护士"_s);
        const db::Row after = patient_row(patient.integer(u"id"_s));
        // The visit is dated 2024-05-18, earlier than the stored date, and an earlier visit
        // doesn't move last_visit back.
        QCOMPARE(after.text(u"last_visit"_s), u"2024-05-20"_s); // created today, kept
        // Both data rows end at 1, the number of visits stored. Simply adding one to the starting
        // count would give 2 for the patient who began with 1.
        QCOMPARE(after.integer(u"visit_count"_s), 1);
    }

    void answering_no_registers_no_visit() {
        Clinic clinic(u"doctor"_s);
        const db::Row patient = patient_row(make_patient(u"王丽"_s, 0));
        // Saving the untouched form succeeds, so the defaults alone are enough for a valid
        // treatment.
        ft::push_driver([](widgets::FormDialog& form) { form.save(); });
        mt::push_answer(false);
        const auto id = ui::open_treatment_form(nullptr, patient);
        QVERIFY(id);
        QVERIFY(dao::list_visits(patient.integer(u"id"_s)).isEmpty());
        QVERIFY(dao::get_treatment(*id)->is_null(u"visit_id"_s));
        QCOMPARE(dao::get_treatment(*id)->real(u"cost"_s), 0.0); // empty cost: no charge
    }

    void visit_advice_falls_back_to_the_category() {
        Clinic clinic(u"doctor"_s);
        const db::Row patient = patient_row(make_patient(u"王丽"_s));
        ft::push_driver([](widgets::FormDialog& form) {
            // The project name stays empty, and the category is changed from its default 激光光电, so
            // the advice checked below can only match if it uses the category chosen here.
            form.set_value(u"category"_s, u"注射填充"_s);
            form.save();
        });
        mt::push_answer(true);
        QVERIFY(ui::open_treatment_form(nullptr, patient));
        const db::Row v = dao::list_visits(patient.integer(u"id"_s)).first();
        QCOMPARE(v.text(u"advice"_s), u"执行 注射填充"_s);
        // With a doctor signed in, the treatment's doctor field is filled and goes into the visit,
        // unlike the nurse's case, where the operator stands in.
        QCOMPARE(v.text(u"doctor"_s), u"林医生"_s);
    }

    void unreadable_cost_keeps_the_form_open_data() {
        QTest::addColumn<QString>("cost");
        QTest::newRow("thousands separator") << u"1,200"_s;
        QTest::newRow("letters") << u"abc"_s;
        QTest::newRow("negative") << u"-5"_s;
        QTest::newRow("not a number") << u"nan"_s;
        QTest::newRow("exponent") << u"1e3"_s;
        QTest::newRow("currency sign") << u"¥300"_s;
    }

    void unreadable_cost_keeps_the_form_open() {
        QFETCH(QString, cost);
        Clinic clinic(u"doctor"_s);
        const db::Row patient = patient_row(make_patient(u"王丽"_s));
        ft::push_driver([&](widgets::FormDialog& form) {
            form.set_value(u"project_name"_s, u"热玛吉"_s);
            form.set_value(u"notes"_s, u"首次治疗"_s);
            retype(form, u"cost"_s, cost);
            form.save();
        });
        db::Row second_time;
        // Callbacks are used in the order they were queued, one for each showing of the form. This
        // one serves the second showing, after the rejected save, and leaves without saving.
        ft::push_driver([&](widgets::FormDialog& form) { second_time = form.get_values(); });
        QVERIFY(!ui::open_treatment_form(nullptr, patient));

        // The single message is the warning. The visit question isn't asked, because it follows a
        // successful save only.
        QCOMPARE(mt::shown().size(), 1);
        QCOMPARE(mt::last().kind, ui::msg::Kind::Warning);
        QVERIFY2(mt::last().text.contains(u"「本次费用（元）」"_s), qPrintable(mt::last().text));
        // Shown again with everything as it was entered; cancelling then writes nothing.
        QCOMPARE(second_time.text(u"cost"_s), cost);
        QCOMPARE(second_time.text(u"project_name"_s), u"热玛吉"_s);
        QCOMPARE(second_time.text(u"notes"_s), u"首次治疗"_s);
        QCOMPARE(count(u"treatments"_s), 0);
        QVERIFY(dao::list_visits(patient.integer(u"id"_s)).isEmpty());
    }

    void corrected_cost_saves_on_the_second_try() {
        Clinic clinic(u"doctor"_s);
        const db::Row patient = patient_row(make_patient(u"王丽"_s));
        ft::push_driver([](widgets::FormDialog& form) {
            retype(form, u"cost"_s, u"1,200"_s);
            form.save();
        });
        ft::push_driver([](widgets::FormDialog& form) {
            retype(form, u"cost"_s, u"1200"_s);
            form.save();
        });
        // This reply is for the visit question that follows the second save, the one that goes
        // through with "1200".
        mt::push_answer(false);
        const auto id = ui::open_treatment_form(nullptr, patient);
        QVERIFY(id);
        // One row after two attempts: the rejected "1,200" left nothing behind.
        QCOMPARE(count(u"treatments"_s), 1);
        QCOMPARE(dao::get_treatment(*id)->real(u"cost"_s), 1200.0);
    }

    void edit_writes_every_field_and_asks_nothing() {
        Clinic clinic(u"nurse"_s);
        const qint64 pid = make_patient(u"王丽"_s);
        const qint64 id = make_treatment(pid, u"光子嫩肤"_s, 680);
        // Gives the treatment a batch number first, so that emptying the field in the form has
        // something to clear.
        dao::update_treatment(id, {{u"batch_no"_s, u"B-01"_s}});
        QString title;
        QString cost_shown;
        ft::push_driver([&](widgets::FormDialog& form) {
            title = form.windowTitle();
            cost_shown = shown(form, u"cost"_s);
            form.set_value(u"batch_no"_s, QString());
            retype(form, u"cost"_s, u"880"_s);
            form.save();
        });
        qint64 called = 0;
        // Passing an existing row opens the form for editing. The same id comes back through both
        // the return value and the callback, and the row is updated in place.
        const auto saved = ui::open_treatment_form(
            nullptr, patient_row(pid), dao::get_treatment(id), [&](qint64 tid) { called = tid; });
        QCOMPARE(saved, std::optional<qint64>(id));
        QCOMPARE(called, id);
        QCOMPARE(title, u"编辑治疗记录"_s);
        // A whole amount is shown with one decimal: 680 reads "680.0".
        QCOMPARE(cost_shown, u"680.0"_s);
        QVERIFY(mt::shown().isEmpty()); // no visit question on an edit
        const db::Row t = dao::get_treatment(id).value();
        QVERIFY(t.is_null(u"batch_no"_s)); // emptied, so cleared
        QCOMPARE(t.real(u"cost"_s), 880.0);
        // The nurse saves the edit, yet doctor and creator stay 林医生: editing neither refills the
        // defaults nor replaces who created the record.
        QCOMPARE(t.text(u"doctor"_s), u"林医生"_s);
        QCOMPARE(t.text(u"created_by"_s), u"林医生"_s);
        QCOMPARE(count(u"treatments"_s), 1);
        QVERIFY(dao::list_visits(pid).isEmpty());
    }

    void detail_view_leaves_out_empty_groups() {
        Clinic clinic;
        const qint64 pid = make_patient(u"王丽"_s);
        // With no project name and a cost of 0, the title falls back to the category, and neither
        // a cost group nor a cost line appears in the lists checked below.
        const qint64 id = make_treatment(pid, QString(), 0);
        dao::update_treatment(id, {{u"notes"_s, u"术后冷敷"_s}});
        db::Row t = dao::get_treatment(id).value();
        t.set(u"patient_name"_s, u"王丽"_s);
        // The window deletes itself on closing, so it is held by a QPointer, which turns null when
        // the widget is destroyed. A plain pointer would dangle at the last check.
        QPointer<QWidget> window = ui::show_treatment_detail(nullptr, t);
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), u"治疗记录详情"_s);
        QCOMPARE(window->size(), QSize(820, 700));
        QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(window->findChild<QLabel*>(u"detailTitle"_s)->text(), u"激光光电"_s);
        QCOMPARE(window->findChild<QLabel*>(u"detailSubtitle"_s)->text(),
                 u"2024-05-01\u3000激光光电"_s);

        QStringList sections;
        for (QLabel* l : window->findChildren<QLabel*>(u"sectionText"_s))
            sections << l->text().trimmed();
        // The comparison is ordered, so it also fixes the sequence in which the groups appear, not
        // only which ones are present.
        QCOMPARE(sections, QStringList({u"基本信息"_s, u"评估与备注"_s}));
        QStringList labels;
        for (QLabel* l : window->findChildren<QLabel*>(u"kvLabel"_s))
            labels << l->text();
        QCOMPARE(labels, QStringList({u"患者"_s, u"治疗日期"_s, u"项目类别"_s, u"接诊医生"_s,
                                      u"操作医生"_s, u"备注"_s, u"记录时间"_s, u"记录人"_s}));
        // The caller added the name only: the archive number stays empty.
        QCOMPARE(window->findChildren<QLabel*>(u"kvValue"_s).value(0)->text(), u"王丽（）"_s);
        QCOMPARE(
            window->findChild<QLabel*>(u"detailNote"_s)->text(),
            u"提示：本记录由「林医生」于 2024-05-20 10:00:00 创建，任何修改均会写入操作留痕。"_s);
        // Closing only schedules the deletion. It has to be carried out by the flush below before
        // the QPointer can read null.
        window->close();
        shell_fixture::flush();
        QVERIFY(!window);
    }

    void detail_view_shows_cost_and_the_given_patient() {
        Clinic clinic;
        const qint64 pid = make_patient(u"王丽"_s);
        const qint64 id = make_treatment(pid, u"水光针"_s, 1340);
        dao::update_treatment(id, {{u"product_brand"_s, u"润百颜"_s}});
        const db::Row patient = patient_row(pid);
        // Here the patient row is passed in, so the first value shows the archive number as well
        // as the name, without adding patient_name to the treatment.
        std::unique_ptr<QWidget> window(
            ui::show_treatment_detail(nullptr, dao::get_treatment(id).value(), patient));
        // The unique_ptr is the owner, so deletion on close is switched off to rule out a second
        // delete.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        QStringList values;
        for (QLabel* l : window->findChildren<QLabel*>(u"kvValue"_s))
            values << l->text();
        QCOMPARE(values.first(), u"王丽（%1）"_s.arg(patient.text(u"archive_no"_s)));
        // The detail view writes the cost with two decimals and the unit, where the form's field
        // shows one decimal.
        QVERIFY(values.contains(u"1340.00 元"_s));
        QVERIFY(values.contains(u"润百颜"_s));
        QCOMPARE(window->findChild<QLabel*>(u"detailTitle"_s)->text(), u"水光针"_s);
    }
};

// Supplies main(). The .moc include after it is needed because a class with Q_OBJECT is defined in
// this .cpp file.
QTEST_MAIN(TestTreatmentForm)
#include "test_treatment_form.moc"
