// The statistics page: the period card with its strict custom dates, the business and
// clinical figures the owner reads, the adverse-event detail, and the combined report with
// its rows, audit record and the failure that must not pass for success.
#include "auth.h"
#include "config.h"
#include "dao/stats.h"
#include "db.h"
#include "test_support/records.h"
#include "test_support/temp_data.h"
#include "ui/kit/charts.h"
#include "ui/kit/seams.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/layout.h"
#include "ui/pages/page_stats.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QtTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Counts export records over the whole log. With a new data folder for each test the count starts
// at 0.
qint64 audit_count() {
    return db::scalar(u"SELECT COUNT(*) FROM audit_logs WHERE action = '导出报表'"_s).toLongLong();
}

using test_support::add_patient;

// Inserts straight into the table and returns the new id. The fields in extra follow patient and
// date, so they should not name those two columns again.
qint64 add_treatment(qint64 patient, const QString& date, const db::FieldMap& extra = {}) {
    db::FieldMap fields = {{u"patient_id"_s, patient}, {u"treat_date"_s, date}};
    fields += extra;
    return db::insert(u"treatments"_s, fields);
}

} // namespace

class TestPageStats : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The fixed date decides the periods expected below: month 2024-05-01 to 05-31, quarter 04-01
    // to 06-30, year 01-01 to 12-31.
    void init() {
        m_data = std::make_unique<test_support::TempDataDir>(test_support::NO_SAMPLE_PATIENTS);
        test_support::set_now(u"2024-05-15 10:00:00"_s);
        ui::script_all_seams();
        QVERIFY(auth::session().login(u"admin"_s, u"admin123"_s).first);
    }
    // The order counts: the page goes while the session and the database it uses still exist, then
    // the session, and the data folder last.
    void cleanup() {
        m_page.reset();
        auth::session().logout();
        m_data.reset();
    }

    // An empty entry is valid on its own, as custom_period_and_back shows, so each row has just
    // one date that can be at fault.
    void bad_custom_dates_keep_the_period_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("no leading zeros") << u"2024-3-5"_s << QString();
        // Right in form but not in the calendar, so checking the pattern alone would let it
        // through.
        QTest::newRow("no such day") << QString() << u"2024-02-30"_s;
        QTest::newRow("words") << u"abc"_s << u"2024-05-01"_s;
    }
    void bad_custom_dates_keep_the_period() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        ui::StatsPage* page = open();
        edit(u"customFrom"_s)->setText(from);
        edit(u"customTo"_s)->setText(to);
        page->findChild<QPushButton*>(u"applyButton"_s)->click();
        QCOMPARE(ui::msg::testing::last().title, u"格式错误"_s);
        QCOMPARE(ui::msg::testing::last().text, u"日期格式应为 YYYY-MM-DD"_s);
        // The refused entry changes nothing: mode, label and radio button still show the month the
        // page opened with.
        QCOMPARE(page->mode(), u"month"_s);
        QCOMPARE(page->period_label()->text(), u"统计区间：2024-05-01 ~ 2024-05-31"_s);
        QVERIFY(page->findChild<QRadioButton*>(u"monthRadio"_s)->isChecked());
    }

    void custom_period_and_back() {
        ui::StatsPage* page = open();
        // With both entries empty the period is open at both ends, which the page writes as
        // 1900-01-01 and 2999-12-31.
        page->findChild<QPushButton*>(u"applyButton"_s)->click();
        QCOMPARE(page->mode(), u"custom"_s);
        QCOMPARE(page->period_label()->text(), u"统计区间：1900-01-01 ~ 2999-12-31"_s);
        // A custom period belongs to none of the radio buttons, so all of them must be off.
        for (QRadioButton* radio : page->findChildren<QRadioButton*>())
            QVERIFY(!radio->isChecked());
        edit(u"customFrom"_s)->setText(u"2024-02-01"_s);
        page->findChild<QPushButton*>(u"applyButton"_s)->click();
        QCOMPARE(page->period(), (dao::Period{u"2024-02-01"_s, u"2999-12-31"_s}));
        // An entry edited into a non-date after "应用" does not become the period.
        edit(u"customFrom"_s)->setText(u"2024-02"_s);
        // A refresh works from the period last applied and does not read the entries again, so the
        // half-typed date has no effect.
        page->refresh();
        QCOMPARE(page->period().first, u"2024-02-01"_s);

        // Choosing a quarter leaves the text in the entry alone. The button group must also be
        // exclusive again after a state in which no button was on.
        page->findChild<QRadioButton*>(u"quarterRadio"_s)->click();
        QCOMPARE(page->mode(), u"quarter"_s);
        QCOMPARE(page->period_label()->text(), u"统计区间：2024-04-01 ~ 2024-06-30"_s);
        QCOMPARE(edit(u"customFrom"_s)->text(), u"2024-02"_s);
        QVERIFY(page->findChild<QRadioButton*>(u"quarterRadio"_s)->isChecked());
        QVERIFY(!page->findChild<QRadioButton*>(u"monthRadio"_s)->isChecked());
    }

    void business_figures() {
        const qint64 p = add_patient({{u"name"_s, u"张三"_s}});
        add_treatment(
            p, u"2024-05-02"_s,
            {{u"project_name"_s, u"光子嫩肤"_s}, {u"cost"_s, 1000.25}, {u"category"_s, u"光电"_s}});
        add_treatment(
            p, u"2024-05-03"_s,
            {{u"project_name"_s, u"水光"_s}, {u"cost"_s, 234.25}, {u"category"_s, u"注射"_s}});
        ui::StatsPage* page = open();
        QCOMPARE(page->stat_card(u"本期治疗总量"_s)->value(), u"2"_s);
        // 1234.5 rounds half to even.
        QCOMPARE(page->stat_card(u"本期营收（元）"_s)->value(), u"1234"_s);
        QCOMPARE(page->stat_card(u"涉及项目数"_s)->value(), u"2"_s);
        // 1234.5 over 2 treatments is 617.25, shown as 617.
        QCOMPARE(page->stat_card(u"单次均价（元）"_s)->value(), u"617"_s);
        QCOMPARE(page->table(u"projectTable"_s)->row_count(), 2);
        QCOMPARE(page->chart(u"categoryChart"_s)->data().size(), 2);

        page->findChild<QRadioButton*>(u"yearRadio"_s)->click();
        // A year without treatments. The average has a count of zero to divide by and must show 0.
        edit(u"customFrom"_s)->setText(u"2020-01-01"_s);
        edit(u"customTo"_s)->setText(u"2020-12-31"_s);
        page->findChild<QPushButton*>(u"applyButton"_s)->click();
        QCOMPARE(page->stat_card(u"本期治疗总量"_s)->value(), u"0"_s);
        QCOMPARE(page->stat_card(u"本期营收（元）"_s)->value(), u"0"_s);
        QCOMPARE(page->stat_card(u"涉及项目数"_s)->value(), u"0"_s);
        QCOMPARE(page->stat_card(u"单次均价（元）"_s)->value(), u"0"_s);
        QCOMPARE(page->table(u"projectTable"_s)->row_count(), 0);
        // An empty chart draws the placeholder and nothing else, no axis text or legend. The image
        // is just a surface to paint on; the check reads the strings the chart recorded while
        // drawing.
        for (const QString& name : {u"topProjectsChart"_s, u"categoryChart"_s}) {
            charts::BaseChart* chart = page->chart(name);
            QImage image(400, 300, QImage::Format_ARGB32);
            QPainter painter(&image);
            chart->render_to(painter, image.size());
            QCOMPARE(chart->drawn_strings(), QStringList{u"暂无数据"_s});
        }
    }

    void clinical_dimension_shows_twelve_of_fifteen() {
        const qint64 p = add_patient({{u"name"_s, u"张三"_s}});
        // Value i occurs 16 − i times: 15 values, 120 rows.
        for (int i = 0; i < 15; ++i)
            for (int n = 0; n < 16 - i; ++n)
                add_treatment(p, u"2024-05-05"_s,
                              {{u"body_part"_s, u"部位%1"_s.arg(i, 2, 10, QChar(u'0'))}});
        ui::StatsPage* page = open();
        // The counts run 16, 15, ... down to 2, which makes 135 rows. The chart keeps twelve of
        // the fifteen values.
        QCOMPARE(page->chart(u"bodyPartChart"_s)->data().size(), 12);
        double shares = 0;
        int rows = 0;
        bool first = true;
        for (const db::Row& row : page->table(u"clinicalTable"_s)->current_rows()) {
            // The table holds the rows of several dimensions, so those of the others are passed
            // over.
            if (!row.text(u"value"_s).startsWith(u"部位"_s))
                continue;
            ++rows;
            // The dimension is named on its first row and left blank on the rest of the group.
            QCOMPARE(row.text(u"dim"_s), first ? u"治疗部位"_s : QString());
            first = false;
            shares += row.text(u"share"_s).chopped(1).toDouble();
        }
        QCOMPARE(rows, 12);
        // Shares are taken of all 135 rows, not of the twelve values shown. Those twelve make up
        // 16 + 15 + ... + 5 = 126 rows, about 93.3%. If the three hidden values were left out of
        // the total, the sum would be about 100.
        QVERIFY(shares < 100.0);
        // No visit has a diagnosis, so the body parts lead; 16 of 135 rows.
        QCOMPARE(page->table(u"clinicalTable"_s)->current_rows().at(0).text(u"share"_s),
                 u"11.9%"_s);
        QCOMPARE(ui::share_text(16, 120), u"13.3%"_s);
        // A total of zero gives 0.0% instead of a division by zero.
        QCOMPARE(ui::share_text(0, 0), u"0.0%"_s);
    }

    void rings_total_every_patient() {
        // 44 patients over 9 channels, 3 customer types and 2 budget levels.
        for (int i = 0; i < 44; ++i)
            add_patient({{u"name"_s, u"患者%1"_s.arg(i)},
                         {u"source_channel"_s, u"渠道%1"_s.arg(i % 9)},
                         {u"customer_type"_s, u"类型%1"_s.arg(i % 3)},
                         {u"budget_level"_s, i % 2 ? u"高预算"_s : QString()}});
        ui::StatsPage* page = open();
        const charts::ChartData source = page->chart(u"sourceChannelChart"_s)->data();
        // Channels 0 to 7 have 5 patients each and channel 8 has 4. The ring shows five channels
        // by name, 25 patients, and joins the other four as 其他 with 5 + 5 + 5 + 4 = 19.
        QCOMPARE(source.size(), 6);
        QCOMPARE(source.last(), (std::pair<QString, double>{u"其他"_s, 44.0 - 5 * 5}));
        // Half of the patients have an empty budget level. The total of 44 shows that they have a
        // segment too and are not dropped from the ring.
        for (const QString& name :
             {u"sourceChannelChart"_s, u"customerTypeChart"_s, u"budgetLevelChart"_s}) {
            double total = 0;
            for (const auto& [label, value] : page->chart(name)->data())
                total += value;
            QCOMPARE(total, 44.0);
        }
    }

    void period_follows_the_keyboard() {
        ui::StatsPage* page = open();
        auto* month = page->findChild<QRadioButton*>(u"monthRadio"_s);
        auto* quarter = page->findChild<QRadioButton*>(u"quarterRadio"_s);
        // Key events need a focused widget in an active window, so the test waits for activation
        // before it sets the focus.
        page->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(page));
        month->setFocus();
        QTest::keyClick(month, Qt::Key_Right); // arrows move the choice within the group
        QVERIFY(quarter->isChecked());
        QVERIFY(!month->isChecked());
        QCOMPARE(page->mode(), u"quarter"_s);
        QCOMPARE(page->period_label()->text(), u"统计区间：2024-04-01 ~ 2024-06-30"_s);
        // An assistive tool toggles the button as setChecked does.
        page->findChild<QRadioButton*>(u"yearRadio"_s)->setChecked(true);
        // setChecked emits toggled but not clicked, so a page that listened for clicks alone would
        // stay on the quarter.
        QCOMPARE(page->mode(), u"year"_s);
        QCOMPARE(page->period_label()->text(), u"统计区间：2024-01-01 ~ 2024-12-31"_s);
        int checked = 0;
        for (QRadioButton* radio : page->findChildren<QRadioButton*>())
            checked += radio->isChecked() ? 1 : 0;
        QCOMPARE(checked, 1);
    }

    // Two treatments have a note, but only the blisters count as adverse; the slight local redness
    // after the second does not.
    void adverse_event_opens_the_treatment() {
        const qint64 p = add_patient({{u"name"_s, u"李四"_s}});
        add_treatment(
            p, u"2024-05-05"_s,
            {{u"intraop_reaction"_s, u"出现散在小水疱"_s}, {u"project_name"_s, u"光子嫩肤"_s}});
        add_treatment(p, u"2024-05-06"_s, {{u"postop_status"_s, u"局部轻微红斑"_s}});
        ui::StatsPage* page = open();
        QCOMPARE(page->stat_card(u"异常不良反应"_s)->value(), u"1"_s);
        widgets::DataTable* table = page->table(u"adverseTable"_s);
        QCOMPARE(table->row_count(), 1);
        // The new window is detected by counting the top-level widgets before and after the key
        // press. Return on the selected row must add exactly one.
        const int before = int(QApplication::topLevelWidgets().size());
        table->select_row(0);
        QTest::keyClick(table->tree(), Qt::Key_Return);
        QCOMPARE(int(QApplication::topLevelWidgets().size()), before + 1);
    }

    void report_rows_in_order() {
        const qint64 p = add_patient({{u"name"_s, u"张三"_s}});
        // The update has no WHERE because this is the only patient. created_at is set inside May
        // so that the patient counts as new in the period.
        db::execute(
            u"UPDATE patients SET age = 25, source_channel = '抖音', customer_type = 'VIP', "
            "created_at = '2024-05-02 09:00:00'"_s);
        // Doctor and operator are the same person, who still gets one workload row with one
        // treatment and 880.00 of revenue, not double figures.
        add_treatment(p, u"2024-05-05"_s,
                      {{u"project_name"_s, u"光子嫩肤"_s},
                       {u"cost"_s, 880.0},
                       {u"doctor"_s, u"王医生"_s},
                       {u"operator"_s, u"王医生"_s},
                       {u"body_part"_s, u"面部"_s}});
        db::insert(u"visits"_s, {{u"patient_id"_s, p},
                                 {u"visit_date"_s, u"2024-05-05"_s},
                                 {u"diagnosis"_s, u"痤疮"_s}});
        const dao::Period period{u"2024-05-01"_s, u"2024-05-31"_s};
        const exporter::Table rows = ui::stats_report_rows(period);
        // Joins neighbouring rows with the same first cell into one entry. A section split into
        // two places would appear twice and fail the comparison.
        QStringList firsts;
        for (const exporter::Cells& r : rows)
            if (firsts.isEmpty() || firsts.last() != r.at(0).toString())
                firsts << r.at(0).toString();
        QCOMPARE(firsts,
                 (QStringList{u"统计区间"_s, u"患者数据"_s, u"年龄段分布"_s, u"来源渠道"_s,
                              u"客户类型"_s, u"项目业务"_s, u"诊断分布"_s, u"治疗部位"_s,
                              u"仪器设备"_s, u"产品品牌"_s, u"诊疗质量"_s, u"员工工作量"_s}));
        QCOMPARE(rows.at(0),
                 (exporter::Cells{u"统计区间"_s, u"起止"_s, u"2024-05-01 ~ 2024-05-31"_s}));
        QCOMPARE(rows.at(1), (exporter::Cells{u"患者数据"_s, u"本期新增患者"_s, qint64(1)}));
        // The type is checked by itself because QVariant compares numbers by value: a count stored
        // as an int or a double would pass the line above.
        QCOMPARE(rows.at(1).at(2).typeId(), QMetaType::LongLong);
        // Returns the third cell of the first row with these two labels. An invalid QVariant means
        // there is no such row, which the last check of this test relies on.
        const auto find = [&](const exporter::Table& table, const QString& a, const QString& b) {
            for (const exporter::Cells& r : table)
                if (r.at(0) == a && r.at(1) == b)
                    return r.at(2);
            return QVariant();
        };
        // The patient's age of 25 falls into this band.
        QCOMPARE(find(rows, u"年龄段分布"_s, u"20-29"_s), QVariant(qint64(1)));
        QCOMPARE(find(rows, u"项目业务"_s, u"光子嫩肤"_s), QVariant(u"1 次 / 880.00 元"_s));
        QCOMPARE(find(rows, u"诊疗质量"_s, u"随访完成率"_s), QVariant(u"0.0%"_s));
        QCOMPARE(find(rows, u"员工工作量"_s, u"王医生"_s),
                 QVariant(u"接诊 1 人次 / 治疗 1 次 / 经手患者 1 人 / 随访 0 / 营收 880.00"_s));

        // The PDF rows come from the same period but differ in form: they start with the patient
        // figures, not the period, carry units such as 人 and 次, and leave out the customer types.
        const exporter::Table pdf = ui::stats_pdf_rows(period);
        QCOMPARE(pdf.at(0).at(0), QVariant(u"患者数据"_s));
        QCOMPARE(find(pdf, u"年龄段分布"_s, u"20-29"_s), QVariant(u"1 人"_s));
        QCOMPARE(find(pdf, u"来源渠道"_s, u"抖音"_s), QVariant(u"1 人"_s));
        QCOMPARE(find(pdf, u"治疗部位"_s, u"面部"_s), QVariant(u"1 次"_s));
        QVERIFY(!find(pdf, u"客户类型"_s, u"VIP"_s).isValid());
    }

    void exports_write_audit_and_ask() {
        ui::StatsPage* page = open();
        ui::msg::testing::push_answer(false);
        const QString xlsx = page->export_excel();
        QVERIFY(QFile::exists(xlsx));
        QVERIFY(QFileInfo(xlsx).fileName().startsWith(u"综合统计报表_"_s));
        QCOMPARE(ui::msg::testing::last().title, u"导出完成"_s);
        const QString pdf = page->export_pdf();
        QVERIFY(QFile::exists(pdf));
        // Both exports are recorded, told apart by their target. The detail holds the period of
        // the report, where the patients page writes a row count.
        QCOMPARE(audit_count(), 2);
        QCOMPARE(db::scalar(u"SELECT detail FROM audit_logs WHERE target = 'PDF'"_s).toString(),
                 u"2024-05-01 ~ 2024-05-31"_s);
        QCOMPARE(db::scalar(u"SELECT module FROM audit_logs WHERE target = 'Excel'"_s).toString(),
                 u"统计报表"_s);
    }

    void failed_export_is_not_reported_as_done_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("excel") << u"excelButton"_s;
        QTest::newRow("pdf") << u"pdfButton"_s;
    }
    void failed_export_is_not_reported_as_done() {
        QFETCH(QString, button);
        ui::StatsPage* page = open();
        // The folder is removed after the page has opened, so the export itself is what fails.
        QVERIFY(QDir(config::EXPORT_DIR()).removeRecursively());
        ui::msg::testing::reset();
        page->findChild<QPushButton*>(button)->click();
        // One box in all, and it is the error: no success notice comes before or after it, and no
        // audit record is written.
        QCOMPARE(ui::msg::testing::shown().size(), 1);
        QCOMPARE(ui::msg::testing::last().kind, ui::msg::Kind::Error);
        QCOMPARE(ui::msg::testing::last().title, u"导出失败"_s);
        QCOMPARE(audit_count(), 0);
    }

private:
    // Replaces any earlier page and loads the new one, so fixtures must be in the database before
    // the call. The factory's pointer is cast to the page type, and with no parent m_page is its
    // owner. Showing the page lets the keyboard test activate its window.
    ui::StatsPage* open() {
        m_page.reset(
            static_cast<ui::StatsPage*>(ui::make_page<ui::StatsPage>(nullptr, nullptr, {})));
        m_page->resize(1400, 900);
        m_page->show();
        m_page->load();
        return m_page.get();
    }
    // Looks in the current page, so open() must have run first. The pointer is valid until m_page
    // is reset.
    QLineEdit* edit(const QString& name) const { return m_page->findChild<QLineEdit*>(name); }

    // Declared before the page, so that it is destroyed after it: members go in reverse order,
    // which matches the order used in cleanup.
    std::unique_ptr<test_support::TempDataDir> m_data;
    std::unique_ptr<ui::StatsPage> m_page;
};

QTEST_MAIN(TestPageStats)
#include "test_page_stats.moc"
