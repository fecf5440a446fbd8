// The patient picker: its first search, the keyword over every searched column, choosing by
// button, Return or double click, and the modal run.
#include "auth.h"
#include "dao/patients.h"
#include "db.h"
#include "test_support/temp_data.h"
#include "test_support/ui_support.h"
#include "ui/kit/seams.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/windows/patient_picker.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using ui::PatientPicker;

namespace {

// Creates a patient from a name and the columns a test cares about. The map is taken by value, as
// the missing entries are put in front of it: a lone id_card becomes name, phone, id_card.
qint64 add_patient(const QString& name, db::FieldMap more = {}) {
    // Checked first so that a phone number given by the test is not joined by a second entry for
    // the same column.
    const bool has_phone = std::any_of(more.cbegin(), more.cend(),
                                       [](const auto& f) { return f.first == u"phone"_s; });
    if (!has_phone)
        more.prepend({u"phone"_s, u"13700000000"_s});
    more.prepend({u"name"_s, name});
    return dao::create_patient(more);
}

// Keeps the order of the rows on screen, so a comparison with a list checks the sorting as well as
// the content, and indexOf gives the row to select.
QStringList names_of(const PatientPicker& picker) {
    QStringList names;
    for (const db::Row& r : picker.table()->current_rows())
        names << r.text(u"name"_s);
    return names;
}

} // namespace

// init and cleanup surround each test slot and data row, so each starts with an empty patient list
// and an empty driver queue.
class TestPatientPicker : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opens_on_the_latest_patients();
    void keyword_searches_every_column_data();
    void keyword_searches_every_column();
    void choosing();
    void modal_run();

private:
    std::unique_ptr<test_support::TempDataDir> m_data;
};

// No sample patients here, because the tests compare exact row counts. In scripted mode
// pick_patient hands the picker to the queued driver instead of waiting for a user.
void TestPatientPicker::init() {
    m_data = std::make_unique<test_support::TempDataDir>(test_support::NO_SAMPLE_PATIENTS);
    test_support::set_now(u"2024-03-15 10:00:00"_s);
    QVERIFY(auth::session().login(u"admin"_s, u"admin123"_s).first);
    ui::script_all_seams();
    ui::picker_testing::set_scripted(true);
    ui::picker_testing::reset();
}

// Turns scripted mode off and drops the drivers before the data directory is released. The next
// init turns the mode on again.
void TestPatientPicker::cleanup() {
    ui::picker_testing::set_scripted(false);
    ui::picker_testing::reset();
    m_data.reset();
}

// 305 patients are five more than the list shows, which makes the limit of 300 visible. The visits
// run from 2023-01-01 one day apart, so 患者304, with 2023-11-01, is the latest and has to come
// first.
void TestPatientPicker::opens_on_the_latest_patients() {
    {
        // One transaction for all the inserts spares a commit per patient. The block ends it
        // before the picker runs its first search.
        db::Transaction tx;
        for (int i = 0; i < 305; ++i)
            add_patient(u"患者%1"_s.arg(i),
                        {{u"last_visit"_s, QDate(2023, 1, 1).addDays(i).toString(Qt::ISODate)}});
        tx.commit();
    }
    PatientPicker picker(nullptr, u"选择就诊患者"_s);
    QCOMPARE(picker.windowTitle(), u"选择就诊患者"_s);
    QCOMPARE(picker.size(), QSize(720, 520));
    QVERIFY(picker.isModal());
    // The title has to appear in a label inside the window too, not just in the window frame. Any
    // label with that text will do.
    bool header_title = false;
    for (const QLabel* label : picker.findChildren<QLabel*>())
        header_title |= label->text() == u"选择就诊患者"_s;
    QVERIFY(header_title);
    QCOMPARE(picker.table()->row_count(), 300);
    QCOMPARE(picker.table()->current_rows().first().text(u"name"_s), u"患者304"_s);
}

// Each keyword is aimed at one of the three patients. The blanks around the first have to be
// trimmed, and its digits stand in the middle of the identity number.
void TestPatientPicker::keyword_searches_every_column_data() {
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("identity digits") << u" 19880808 "_s << QStringList{u"有证"_s};
    QTest::newRow("project needs") << u"水光"_s << QStringList{u"想补水"_s};
    QTest::newRow("phone digits") << u"55566"_s << QStringList{u"手机"_s};
    // 补 occurs both in the name and in the project needs of the same patient, who is still listed
    // once.
    QTest::newRow("name part") << u"补"_s << QStringList{u"想补水"_s};
    // As an SQL wildcard the percent sign would find all three patients; taken as a character it
    // finds none.
    QTest::newRow("percent is a character") << u"%"_s << QStringList{};
}

void TestPatientPicker::keyword_searches_every_column() {
    QFETCH(QString, keyword);
    QFETCH(QStringList, found);
    add_patient(u"有证"_s, {{u"id_card"_s, u"110101198808080011"_s}});
    add_patient(u"想补水"_s, {{u"project_needs"_s, u"水光补水"_s}});
    add_patient(u"手机"_s, {{u"phone"_s, u"13955566000"_s}});
    PatientPicker picker(nullptr, u"选择患者"_s);
    // The picker has searched with an empty keyword on opening, so all three are listed before the
    // filter is applied.
    QCOMPARE(picker.table()->row_count(), 3);
    picker.keyword_input()->setText(keyword);
    QTest::keyClick(picker.keyword_input(), Qt::Key_Return);
    QCOMPARE(names_of(picker), found);
}

// Three picker runs on the same two patients: by button, by Return, and with an archive that
// disappears while the list is open.
void TestPatientPicker::choosing() {
    const qint64 id = add_patient(u"甲"_s);
    add_patient(u"乙"_s);

    // "确定选择" without a selection does nothing; with one it returns the row read afresh.
    ui::picker_testing::push_driver([id](PatientPicker& picker) {
        picker.findChild<QPushButton*>(u"pickerChoose"_s)->click();
        QVERIFY(!picker.chosen());
        // Written after the list was loaded, so 宁波 in the result can only come from reading the
        // row again at the moment of choosing.
        db::execute(u"UPDATE patients SET hometown = ? WHERE id = ?"_s, {u"宁波"_s, id});
        picker.table()->select_row(int(names_of(picker).indexOf(u"甲"_s)));
        picker.findChild<QPushButton*>(u"pickerChoose"_s)->click();
    });
    auto chosen = ui::pick_patient(nullptr, u"选择患者"_s);
    QVERIFY(chosen);
    QCOMPARE(chosen->integer(u"id"_s), id);
    QCOMPARE(chosen->text(u"hometown"_s), u"宁波"_s);
    QVERIFY(chosen->contains(u"balance"_s)); // the whole patient row, not the list's columns

    // Return on the selected row (as a double click) chooses it.
    ui::picker_testing::push_driver([](PatientPicker& picker) {
        picker.table()->select_row(int(names_of(picker).indexOf(u"乙"_s)));
        QTest::keyClick(picker.table()->tree(), Qt::Key_Return);
    });
    chosen = ui::pick_patient(nullptr);
    // Reusing the variable is fine, since pick_patient assigns a new result; the name then tells
    // this choice from the first.
    QVERIFY(chosen);
    QCOMPARE(chosen->text(u"name"_s), u"乙"_s);

    // A row whose archive was deleted meanwhile is not chosen; the list drops it.
    ui::picker_testing::push_driver([id](PatientPicker& picker) {
        // Deleted behind the back of the open list, which still shows 甲; that is why the next line
        // can find and select the row.
        dao::delete_patient(id);
        picker.table()->select_row(int(names_of(picker).indexOf(u"甲"_s)));
        picker.choose_selected();
        QVERIFY(!picker.chosen());
        // The failed choice has reloaded the list, and the picker stays usable with the remaining
        // patient.
        QCOMPARE(names_of(picker), QStringList{u"乙"_s});
    });
    QVERIFY(!ui::pick_patient(nullptr));
}

// Runs the picker in its real modal loop, without drivers, to cover the path a user takes.
void TestPatientPicker::modal_run() {
    ui::picker_testing::set_scripted(false);
    add_patient(u"丙"_s);
    // pick_patient blocks until the window closes, so the click has to be scheduled beforehand:
    // the timer fires once the modal loop runs. The button name is copied into the inner lambda,
    // as the parameter is gone by then.
    const auto close_with = [](const QString& button) {
        QTimer::singleShot(0, [button] {
            auto* picker = test_support::top_level<PatientPicker>();
            QVERIFY(picker);
            // Selected for Cancel as well, which shows that cancelling returns nothing even with a
            // patient selected.
            picker->table()->select_row(0);
            picker->findChild<QPushButton*>(button)->click();
        });
    };
    close_with(u"pickerCancel"_s);
    QVERIFY(!ui::pick_patient(nullptr));
    close_with(u"pickerChoose"_s);
    const auto chosen = ui::pick_patient(nullptr);
    QVERIFY(chosen);
    QCOMPARE(chosen->text(u"name"_s), u"丙"_s);
}

QTEST_MAIN(TestPatientPicker)
#include "test_patient_picker.moc"
