// The patients page headless: filters and recent mode, the list and its count, the actions on
// the selected patient with their permissions and audit records, and the exports read back the
// way a user's tools read them.
#include "auth.h"
#include "config.h"
#include "dao/audit.h"
#include "dao/balance.h"
#include "dao/deleted_patients.h"
#include "dao/patients.h"
#include "db.h"
#include "test_support/read_back.h"
#include "test_support/temp_data.h"
#include "test_support/ui_support.h"
#include "ui/kit/seams.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/pages/page_patients.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using widgets::FormDialog;

namespace {

// Every row of the workbook's sheet as openpyxl reads it: [value, ...] per row, with each
// value's Python type beside it in "types".
QJsonObject read_workbook(const QString& path) {
    // One iteration order builds both lists, so types[r][c] describes rows[r][c]. json.dumps takes
    // plain values, so a cell that openpyxl reads as a date would make the script fail instead of
    // returning a guess.
    const QString script = uR"(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
rows = [[c.value for c in r] for r in ws.iter_rows()]
types = [[type(c.value).__name__ for c in r] for r in ws.iter_rows()]
print(json.dumps({"title": ws.title, "rows": rows, "types": types}, ensure_ascii=False))
)"_s;
    return test_support::python_json(script, {path}).object();
}

// Creates a patient through the DAO and returns its id. The extra fields are taken by value
// because the balance is cut out of them before the DAO sees the rest.
qint64 add_patient(const QString& name, const QString& phone, db::FieldMap more = {}) {
    // Only the ledger books a balance; the fixture writes a stored one straight into the row.
    std::optional<QVariant> balance;
    // The loop stops at the first balance, as takeAt shifts the later entries down and the index
    // would no longer fit. A second balance in the same list would stay in and reach
    // create_patient.
    for (qsizetype i = 0; i < more.size(); ++i)
        if (more.at(i).first == u"balance"_s) {
            balance = more.takeAt(i).second;
            break;
        }
    // Phone goes in first and name second, so the finished list starts with name, then phone, then
    // the caller's fields.
    more.prepend({u"phone"_s, phone});
    more.prepend({u"name"_s, name});
    const qint64 id = dao::create_patient(more, u"测试"_s);
    // The optional tells "no balance given" from "balance 0.0": a zero that was passed is written
    // as well.
    if (balance)
        db::update(u"patients"_s, id, {{u"balance"_s, *balance}});
    return id;
}

// Matches the whole action text, oldest record first. The data folder is new for each test, so the
// size of the result counts what this one test caused.
db::Rows audits(const QString& action) {
    return db::query(u"SELECT * FROM audit_logs WHERE action = ? ORDER BY id"_s, {action});
}

// Keeps the order of the rows, so comparing the result with a list checks the sorting as well as
// the contents.
QStringList names_of(const db::Rows& rows) {
    QStringList names;
    for (const db::Row& r : rows)
        names << r.text(u"name"_s);
    return names;
}

// Selects the list row of the patient with this name.
bool select_name(ui::PatientsPage& page, const QString& name) {
    // The index found here goes straight to select_row, so it must be a position in the rows as
    // they are listed now. The first match wins when two patients share a name. False means the
    // patient is not in the list, perhaps because a filter left it out or it was added after the
    // last load.
    const db::Rows& rows = page.table()->current_rows();
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i).text(u"name"_s) == name) {
            page.table()->select_row(i);
            return true;
        }
    return false;
}

// Finds the button by object name at any depth. A missing button fails the test with its name, but
// QVERIFY2 returns from this helper alone, so the calling test goes on with its next line.
void click(QWidget& page, const QString& name) {
    auto* button = page.findChild<QPushButton*>(name);
    QVERIFY2(button, qPrintable(name));
    button->click();
}

} // namespace

// Qt Test runs init and cleanup around each test function, and again around each row of a
// data-driven one. A slot ending in _data supplies the rows for the slot with the same name
// without that ending.
class TestPagePatients : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layout_and_list();
    void filters_are_data_data();
    void filters_are_data();
    void filter_drop_downs();
    void recent_mode_until_reset();
    void list_limit_and_full_exports();
    void money_column_sorts_by_amount();
    void actions_need_a_selection();
    void delete_confirmation_data();
    void delete_confirmation();
    void delete_refused_with_a_balance();
    void permissions_data();
    void permissions();
    void new_and_edit_are_audited();
    void quick_archive_from_identity_card();
    void quick_archive_refuses_bad_number();
    void pdf_export_summary();
    void unwritable_export_folder_data();
    void unwritable_export_folder();

private:
    std::unique_ptr<ui::PatientsPage> make_page();
    void sign_in(const QString& user, const QString& password);

    // The database and export folder of the running test: made in init, dropped in cleanup, so no
    // patient or audit record carries over to the next test.
    std::unique_ptr<test_support::TempDataDir> m_data;
};

// The data folder has to exist before sign_in, since the login looks up the accounts in it.
void TestPagePatients::init() {
    m_data = std::make_unique<test_support::TempDataDir>(test_support::NO_SAMPLE_PATIENTS);
    // The fixed clock shows up in later results: the export name ends in 20240315_100000, a
    // patient born 1990-01-01 is 34, and "this month" in the PDF is March 2024.
    test_support::set_now(u"2024-03-15 10:00:00"_s);
    sign_in(u"admin"_s, u"admin123"_s);
    // Forms are now worked by queued drivers instead of a person. A test pushes a driver first and
    // then triggers the action that opens the form.
    widgets::form_testing::set_scripted(true);
    widgets::form_testing::reset();
}

void TestPagePatients::cleanup() {
    // A driver still queued means that a form the test expected did not open, which would
    // otherwise go unnoticed because the checks inside the driver did not run.
    QCOMPARE(widgets::form_testing::pending(), 0);
    widgets::form_testing::reset();
    m_data.reset();
}

// Logs out first because init has already signed in the administrator when permissions() calls
// this again for another account.
void TestPagePatients::sign_in(const QString& user, const QString& password) {
    auth::session().logout();
    QVERIFY(auth::session().login(user, password).first);
    // From here on message boxes and opened files are recorded instead of shown. Tests queue
    // answers with push_answer and read the records through ui::msg::testing and
    // ui::desktop::testing.
    ui::script_all_seams();
}

// Builds the page for whoever is signed in, so an account must be chosen before this call. load()
// fills the list once: patients added later need a refresh() or a query. The page has no parent,
// so the returned pointer owns it.
std::unique_ptr<ui::PatientsPage> TestPagePatients::make_page() {
    auto page = std::make_unique<ui::PatientsPage>(nullptr, nullptr);
    page->build();
    page->load();
    page->resize(1280, 900);
    return page;
}

void TestPagePatients::layout_and_list() {
    const ui::PageMeta meta = ui::PatientsPage::meta();
    QCOMPARE(meta.title, u"患者档案"_s);
    QCOMPARE(meta.permission, u"patient.view"_s);

    add_patient(u"周一"_s, u"13900000001"_s, {{u"last_visit"_s, u"2024-03-10"_s}});
    add_patient(u"周二"_s, u"13900000002"_s, {{u"last_visit"_s, u"2024-03-12"_s}});
    auto page = make_page();
    QCOMPARE(page->table()->row_count(), 2);
    QCOMPARE(page->count_label()->text(), u"共 %1 条记录"_s.arg(2));
    QCOMPARE(page->table()->current_rows().first().text(u"name"_s), u"周二"_s); // latest first

    // The order matters to other tests too: 储值余额 is the seventh heading, and
    // money_column_sorts_by_amount reads that cell as column 6.
    QStringList headings;
    for (const widgets::Column& c : page->table()->columns())
        headings << c.heading;
    QCOMPARE(headings,
             (QStringList{u"#"_s, u"档案编号"_s, u"姓名"_s, u"性别"_s, u"年龄"_s, u"手机号"_s,
                          u"储值余额"_s, u"来源渠道"_s, u"客户类型"_s, u"消费潜力"_s, u"皮肤问题"_s,
                          u"就诊次数"_s, u"最近就诊"_s, u"过敏史"_s}));
}

// Each row names a filter input, the text typed into it and the patients expected, all drawn from
// the fixture in filters_are_data.
void TestPagePatients::filters_are_data_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");
    // In a LIKE pattern a raw % matches anything, so an unescaped "100%" would also find the
    // patient 100x.
    QTest::newRow("percent") << u"keyword"_s << u"100%"_s << QStringList{u"百分百100%"_s};
    // A raw _ in LIKE stands for any one character, so an unescaped "a_b" would also find axb.
    QTest::newRow("underscore") << u"name"_s << u"a_b"_s << QStringList{u"a_b"_s};
    // Spliced into the SQL text, the apostrophe would end the string literal early and break the
    // query.
    QTest::newRow("quote") << u"keyword"_s << u"O'B"_s << QStringList{u"O'Brien"_s};
    QTest::newRow("double quote") << u"name"_s << u"\"老\""_s << QStringList{u"\"老\"王"_s};
    // The blanks around the text are dropped, and the digits may sit anywhere in the number: 55501
    // is found inside 13955501000.
    QTest::newRow("phone part") << u"phone"_s << u" 55501 "_s << QStringList{u"a_b"_s};
    // A visit on 2024-03-05 exists, yet the short form finds nothing: the text is compared as
    // typed and not read as a date.
    QTest::newRow("visit date is exact") << u"visit_date"_s << u"2024-3-5"_s << QStringList{};
    QTest::newRow("visit date") << u"visit_date"_s << u"2024-03-05"_s << QStringList{u"axb"_s};
}

// The fixture pairs each special name with a near miss, 100x for the percent sign and axb for the
// underscore, so a filter that treats the text as a pattern returns one name too many.
void TestPagePatients::filters_are_data() {
    QFETCH(QString, input);
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    add_patient(u"百分百100%"_s, u"13900000001"_s);
    add_patient(u"100x"_s, u"13900000002"_s);
    add_patient(u"a_b"_s, u"13955501000"_s);
    const qint64 axb = add_patient(u"axb"_s, u"13900000004"_s);
    add_patient(u"O'Brien"_s, u"13900000005"_s);
    add_patient(u"\"老\"王"_s, u"13900000006"_s);
    // The only visit in the fixture, which is why the visit date filter can find axb and nobody
    // else.
    dao::create_visit({{u"patient_id"_s, axb}, {u"visit_date"_s, u"2024-03-05"_s}});

    auto page = make_page();
    QLineEdit* edit = page->filter_input(input);
    QVERIFY(edit);
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return); // Return in any text input runs the query
    QCOMPARE(names_of(page->table()->current_rows()), found);
    QCOMPARE(page->count_label()->text(), u"共 %1 条记录"_s.arg(found.size()));
}

void TestPagePatients::filter_drop_downs() {
    add_patient(u"网络来的"_s, u"13900000001"_s, {{u"source_channel"_s, u"抖音"_s}});
    add_patient(u"朋友介绍"_s, u"13900000002"_s, {{u"source_channel"_s, u"老客转介绍"_s}});
    auto page = make_page();
    QComboBox* source = page->filter_combo(u"source_channel"_s);
    QVERIFY(source);
    QVERIFY(!source->isEditable());
    QCOMPARE(source->currentIndex(), -1); // starts empty, no "all" entry
    // Without this check a missing entry would give -1, setCurrentIndex would clear the choice,
    // and the query would run unfiltered.
    QVERIFY(source->findText(u"抖音"_s) >= 0);
    source->setCurrentIndex(source->findText(u"抖音"_s));
    click(*page, u"queryButton"_s);
    QCOMPARE(names_of(page->table()->current_rows()), QStringList{u"网络来的"_s});
    click(*page, u"resetButton"_s);
    // One click on reset both clears the choice and lists the patients again: two rows come back
    // without another query.
    QCOMPARE(source->currentIndex(), -1);
    QCOMPARE(page->table()->row_count(), 2);
}

// 205 patients exceed the 200 of recent mode, so a full list and a recent one cannot be mistaken
// for each other. The visits run one day apart from 2023-01-01, which makes 患者204 the latest, on
// 2023-07-24.
void TestPagePatients::recent_mode_until_reset() {
    for (int i = 0; i < 205; ++i)
        add_patient(u"患者%1"_s.arg(i, 3, 10, QChar(u'0')),
                    u"1390000%1"_s.arg(i, 4, 10, QChar(u'0')),
                    {{u"last_visit"_s, QDate(2023, 1, 1).addDays(i).toString(Qt::ISODate)}});
    auto page = make_page();
    // Typed before the button is pressed, so that the empty input below shows that entering the
    // mode cleared it.
    page->filter_input(u"name"_s)->setText(u"患者204"_s);
    click(*page, u"recentButton"_s);
    QVERIFY(page->recent_mode());
    QCOMPARE(page->filter_input(u"name"_s)->text(), QString()); // inputs emptied
    QCOMPARE(page->table()->row_count(), 200);
    QCOMPARE(page->count_label()->text(), u"共 200 条记录"_s);
    QCOMPARE(page->table()->current_rows().first().text(u"name"_s), u"患者204"_s);

    // A name typed now does not end the mode: the query shows the recent list again.
    page->filter_input(u"name"_s)->setText(u"患者001"_s);
    click(*page, u"queryButton"_s);
    // The typed name fits a single patient, so 200 rows show that the query ignored it.
    QCOMPARE(page->table()->row_count(), 200);
    QCOMPARE(page->export_rows().size(), 200); // the exports take the recent list too

    click(*page, u"resetButton"_s);
    // Reset is what ends the mode. The same name as before now narrows the list to its one
    // patient.
    QVERIFY(!page->recent_mode());
    page->filter_input(u"name"_s)->setText(u"患者001"_s);
    click(*page, u"queryButton"_s);
    QCOMPARE(names_of(page->table()->current_rows()), QStringList{u"患者001"_s});
}

void TestPagePatients::list_limit_and_full_exports() {
    {
        // One transaction covers all 600 inserts, which spares a commit for each row. It ends with
        // this block, before the page reads the table.
        db::Transaction tx;
        for (int i = 0; i < 600; ++i)
            add_patient(u"批量%1"_s.arg(i), u"1380000%1"_s.arg(i, 4, 10, QChar(u'0')),
                        {{u"balance"_s, i == 7 ? 1340.0 : 0.0}});
        tx.commit();
    }
    const int total = 600;
    auto page = make_page();
    // The screen stops at 500 rows, and the label counts the rows shown, not the 600 in the table.
    QCOMPARE(page->table()->row_count(), 500);
    QCOMPARE(page->count_label()->text(), u"共 500 条记录"_s);

    // The workbook holds every matching row, not only the 500 on screen.
    ui::msg::testing::push_answer(true); // "是否立即打开？"
    click(*page, u"excelButton"_s);
    const auto box = ui::msg::testing::last();
    QCOMPARE(box.kind, ui::msg::Kind::Question);
    QCOMPARE(box.title, u"导出完成"_s);
    // The box text has the path on its second line, so section 1 between line breaks is the path
    // alone. The exact text is compared below once the path is known.
    const QString path = box.text.section(u'\n', 1, 1);
    QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
    QCOMPARE(QFileInfo(path).fileName(), u"患者档案_20240315_100000.xlsx"_s);
    QCOMPARE(box.text, u"报表已生成：\n%1\n\n是否立即打开？"_s.arg(path));
    // The answer "yes" opens one file, and it is the one the box named.
    QCOMPARE(ui::desktop::testing::opened().size(), 1);
    QCOMPARE(ui::desktop::testing::opened().first().toLocalFile(), path);

    const QJsonObject book = read_workbook(path);
    QCOMPARE(book.value(u"title"_s).toString(), u"患者档案"_s);
    const QJsonArray rows = book.value(u"rows"_s).toArray();
    QCOMPARE(rows.size(), total + 2); // title row, heading row, the patients
    QCOMPARE(rows.at(0).toArray().at(0).toString(), u"患者档案清单"_s);
    const QJsonArray heads = rows.at(1).toArray();
    // The workbook has 16 columns against 14 in the list. Columns 5 and 14 are pinned by name
    // because the value check below reads the balance from index 14.
    QCOMPARE(heads.size(), 16);
    QCOMPARE(heads.at(5).toString(), u"身份证号"_s);
    QCOMPARE(heads.at(14).toString(), u"储值余额"_s);
    // Guards the loop: if 批量7 were missing, the checks inside it would not run and the test would
    // pass for nothing.
    bool seen = false;
    // Rows 0 and 1 are the title and the headings, so patients start at index 2.
    for (int r = 2; r < rows.size(); ++r) {
        const QJsonArray row = rows.at(r).toArray();
        if (row.at(1).toString() == u"批量7"_s) {
            seen = true;
            QCOMPARE(row.at(14).toDouble(), 1340.0); // a number, not "¥1,340.00"
            // JSON has a single number type, so the Python type name is needed to tell a float
            // from an int. The row index is the same in both arrays.
            QCOMPARE(book.value(u"types"_s).toArray().at(r).toArray().at(14).toString(),
                     u"float"_s);
        }
    }
    QVERIFY(seen);

    // One export writes one record, and its count is the 600 rows written, not the 500 on screen.
    const db::Rows logged = audits(u"导出报表"_s);
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.first().text(u"module"_s), u"患者档案"_s);
    QCOMPARE(logged.first().text(u"target"_s), u"Excel"_s);
    QCOMPARE(logged.first().text(u"detail"_s), u"导出 %1 条"_s.arg(total));
}

// The amounts are chosen so that text order would be wrong: as strings "1340" comes before "200"
// and "95", while by amount 95 < 200 < 1340.
void TestPagePatients::money_column_sorts_by_amount() {
    add_patient(u"少"_s, u"13900000001"_s, {{u"balance"_s, 95.0}});
    add_patient(u"多"_s, u"13900000002"_s, {{u"balance"_s, 1340.0}});
    add_patient(u"中"_s, u"13900000003"_s, {{u"balance"_s, 200.0}});
    auto page = make_page();
    // The first ten digits are common to the three phone numbers, so the query keeps all of them
    // and the sort works on a filtered list.
    page->filter_input(u"phone"_s)->setText(u"1390000000"_s);
    click(*page, u"queryButton"_s);
    page->table()->sort_by(u"balance"_s);
    QCOMPARE(names_of(page->table()->current_rows()), (QStringList{u"少"_s, u"中"_s, u"多"_s}));
    // Row 2 is the last of three after the ascending sort, and column 6 is the balance. The cell
    // shows formatted money although the sort went by the number.
    const QModelIndex cell = page->table()->tree()->model()->index(2, 6);
    QCOMPARE(cell.data().toString(), u"¥1,340.00"_s);
}

// The data folder starts without patients, so the list is empty and nothing can be selected.
void TestPagePatients::actions_need_a_selection() {
    auto page = make_page();
    for (const QString& button :
         {u"viewButton"_s, u"editButton"_s, u"rechargeButton"_s, u"deleteButton"_s}) {
        // Clears the box of the button before, so that last() can only belong to the click that
        // follows.
        ui::msg::testing::reset();
        click(*page, button);
        const auto box = ui::msg::testing::last();
        QCOMPARE(box.kind, ui::msg::Kind::Info);
        QCOMPARE(box.title, u"提示"_s);
        QCOMPARE(box.text, u"请先在列表中选择一位患者"_s);
    }
}

void TestPagePatients::delete_confirmation_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("no keeps the row") << false;
    QTest::newRow("yes deletes") << true;
}

void TestPagePatients::delete_confirmation() {
    QFETCH(bool, yes);
    const qint64 id = add_patient(u"待删除"_s, u"13900000001"_s);
    // The visit gives the patient a dependent row: with the patient's own row it makes the "2 行记录"
    // expected in the audit detail.
    dao::create_visit({{u"patient_id"_s, id}, {u"visit_date"_s, u"2024-03-01"_s}});
    // Read before the click, because after a deletion get_patient no longer returns the row.
    const QString archive = dao::get_patient(id)->text(u"archive_no"_s);
    auto page = make_page();
    QVERIFY(select_name(*page, u"待删除"_s));
    ui::msg::testing::push_answer(yes);
    click(*page, u"deleteButton"_s);

    // The boxes are kept in order. After "yes" the question is the first and the success notice
    // the last; after "no" the question is the only one.
    const auto& shown = ui::msg::testing::shown();
    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown.first().kind, ui::msg::Kind::Question);
    QCOMPARE(shown.first().title, u"危险操作"_s);
    QCOMPARE(
        shown.first().text,
        u"确定删除患者「待删除」的档案吗？\n\n其就诊、治疗、影像、随访、同意书和储值流水将一并移入"
        u"「已删除档案」，系统管理员可在系统管理页恢复。"_s);
    // Database and list must agree with the answer: with "no" the patient is in both, with "yes"
    // in neither.
    QCOMPARE(bool(dao::get_patient(id)), !yes);
    QCOMPARE(names_of(page->table()->current_rows()).contains(u"待删除"_s), !yes);
    const db::Rows logged = audits(u"删除档案"_s);
    QCOMPARE(logged.size(), yes ? 1 : 0);
    if (yes) {
        QCOMPARE(logged.first().text(u"target"_s), u"待删除"_s);
        // The detail is compared up to the underscore after the archive number, since what follows
        // is not fixed here. arg() fills both %1 places with the same number.
        QVERIFY2(
            logged.first()
                .text(u"detail"_s)
                .startsWith(u"档案编号 %1，2 行记录、0 个文件已移入已删除档案 %1_"_s.arg(archive)),
            qPrintable(logged.first().text(u"detail"_s)));
        QCOMPARE(dao::list_deleted_patients().size(), 1);
        QCOMPARE(ui::msg::testing::last().title, u"已删除"_s);
        QCOMPARE(ui::msg::testing::last().text, u"患者档案已删除"_s);
        // The visit has left the live table together with its patient, so no row is left pointing
        // to a missing id.
        QCOMPARE(db::scalar(u"SELECT COUNT(*) FROM visits WHERE patient_id = ?"_s, {id}).toInt(),
                 0);
    } else {
        QCOMPARE(shown.size(), 1);
    }
}

void TestPagePatients::delete_refused_with_a_balance() {
    const qint64 id = add_patient(u"有余额"_s, u"13900000002"_s);
    // The balance is booked through the ledger here, as a real recharge would be, not written into
    // the row as add_patient does.
    dao::recharge_balance(id, u"36900"_s);
    auto page = make_page();
    QVERIFY(select_name(*page, u"有余额"_s));
    // A "yes" is ready on purpose: if the question did appear, it would be agreed to and the
    // patient would be gone below.
    ui::msg::testing::push_answer(true);
    click(*page, u"deleteButton"_s);
    const auto& shown = ui::msg::testing::shown();
    QCOMPARE(shown.size(), 1); // refused before the question
    QCOMPARE(shown.first().kind, ui::msg::Kind::Warning);
    QCOMPARE(shown.first().title, u"无法删除"_s);
    QCOMPARE(shown.first().text, u"该患者储值余额为 ¥36,900.00，请先退款或冲正后再删除。"_s);
    QVERIFY(dao::get_patient(id));
    QVERIFY(audits(u"删除档案"_s).isEmpty());
}

// Each row lists the buttons an account must have and those it must not have. A button in neither
// list is not checked, such as editButton and idCardButton for the front desk.
void TestPagePatients::permissions_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QStringList>("missing");
    QTest::newRow("doctor") << u"doctor"_s << u"doctor123"_s
                            << QStringList{u"newButton"_s, u"idCardButton"_s, u"editButton"_s}
                            << QStringList{u"rechargeButton"_s, u"deleteButton"_s};
    QTest::newRow("front desk") << u"front"_s << u"front123"_s
                                << QStringList{u"newButton"_s, u"rechargeButton"_s}
                                << QStringList{u"deleteButton"_s};
}

void TestPagePatients::permissions() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QStringList, buttons);
    QFETCH(QStringList, missing);
    // Replaces the administrator from init. This has to come before make_page, because the buttons
    // are created for the account signed in at that moment.
    sign_in(user, password);
    auto page = make_page();
    for (const QString& b : buttons)
        QVERIFY2(page->findChild<QPushButton*>(b), qPrintable(b));
    // A forbidden button is absent altogether, not just disabled.
    for (const QString& b : missing)
        QVERIFY2(!page->findChild<QPushButton*>(b), qPrintable(b));
    for (const QString& b : {u"viewButton"_s, u"excelButton"_s, u"pdfButton"_s})
        QVERIFY(page->findChild<QPushButton*>(b));

    // An action reached without its button is still refused.
    const qint64 id = add_patient(u"受保护"_s, u"13900000001"_s);
    // The patient was added after the page had loaded, so without this the list would not contain
    // the row to select.
    page->refresh();
    QVERIFY(select_name(*page, u"受保护"_s));
    // Calls the action directly, as neither account has a delete button to click. This shows that
    // the method checks the permission itself and does not rely on the missing button.
    page->delete_selected();
    const auto box = ui::msg::testing::last();
    QCOMPARE(box.title, u"权限不足"_s);
    QCOMPARE(box.text,
             u"当前账号无「patient.delete」权限，无法删除档案。\n如需开通请联系系统管理员。"_s);
    QVERIFY(dao::get_patient(id));
}

void TestPagePatients::new_and_edit_are_audited() {
    auto page = make_page();
    // Queued before the click, as the driver runs when the form opens. A failed check inside it
    // leaves the lambda alone, not the test function.
    widgets::form_testing::push_driver([](FormDialog& form) {
        QCOMPARE(form.windowTitle(), u"新建患者档案"_s);
        test_support::type_text(form.input<QLineEdit>(u"name"_s), u"吴新"_s);
        test_support::type_text(form.input<QLineEdit>(u"phone"_s), u"13911112222"_s);
        form.save();
    });
    click(*page, u"newButton"_s);
    QVERIFY(names_of(page->table()->current_rows()).contains(u"吴新"_s)); // list re-run
    db::Rows logged = audits(u"新建档案"_s);
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.first().text(u"target"_s), u"吴新"_s);
    QCOMPARE(logged.first().text(u"detail"_s), u"新建患者档案"_s);

    // Ctrl+N of the main window reaches the same form.
    widgets::form_testing::push_driver([](FormDialog& form) { form.cancel(); });
    // True means the page knows the command. The driver queued above must be used up by it, or
    // cleanup would find it still pending.
    QVERIFY(page->handle_command(u"new_patient"_s));
    QCOMPARE(audits(u"新建档案"_s).size(), 1); // cancelled: nothing audited

    // Works without a refresh because saving the new patient has already updated the list.
    QVERIFY(select_name(*page, u"吴新"_s));
    widgets::form_testing::push_driver([](FormDialog& form) {
        QCOMPARE(form.windowTitle(), u"编辑患者档案"_s);
        QCOMPARE(form.get_values().text(u"phone"_s), u"13911112222"_s);
        form.set_value(u"name"_s, u"吴新改"_s);
        form.save();
    });
    click(*page, u"editButton"_s);
    QVERIFY(names_of(page->table()->current_rows()).contains(u"吴新改"_s));
    logged = audits(u"编辑档案"_s);
    QCOMPARE(logged.size(), 1);
    // The record names the patient as saved, with the new name and not the one the form opened
    // with.
    QCOMPARE(logged.first().text(u"target"_s), u"吴新改"_s);
    QCOMPARE(logged.first().text(u"detail"_s), u"修改患者资料"_s);
}

// Two forms follow one another, and their drivers run in the order pushed: the first enters the
// card number, the second completes the patient form filled from it.
void TestPagePatients::quick_archive_from_identity_card() {
    auto page = make_page();
    // Digits 7 to 14 hold the birth date, 19900101. The 17th digit is 2, and an even digit there
    // means female, hence 女. The blanks are part of the test: the number is parsed in spite of
    // them.
    const QString typed = u"110101 19900101 0023"_s;
    widgets::form_testing::push_driver([typed](FormDialog& form) {
        QCOMPARE(form.windowTitle(), u"身份证读卡快速建档"_s);
        form.save(); // empty: refused, the form stays
        QCOMPARE(ui::msg::testing::last().text, u"请填写「身份证号（读卡器读取或手动输入）」"_s);
        // The same driver goes on after the refused save, which works only because the form is
        // still open.
        test_support::type_text(form.input<QLineEdit>(u"id_card"_s), typed);
        form.save();
    });
    widgets::form_testing::push_driver([typed](FormDialog& form) {
        QCOMPARE(form.windowTitle(), u"新建患者档案"_s);
        const db::Row v = form.get_values();
        // The patient form receives the number as typed, blanks included. Gender, birth date and
        // age are derived from it.
        QCOMPARE(v.text(u"id_card"_s), typed);
        QCOMPARE(v.text(u"gender"_s), u"女"_s);
        QCOMPARE(v.text(u"birth_date"_s), u"1990-01-01"_s);
        QCOMPARE(v.text(u"age"_s), u"34"_s);
        form.set_value(u"name"_s, u"读卡者"_s);
        form.set_value(u"phone"_s, u"13933334444"_s);
        form.save();
    });
    click(*page, u"idCardButton"_s);
    const auto p = db::query_one(u"SELECT * FROM patients WHERE name = ?"_s, {u"读卡者"_s});
    QVERIFY(p);
    // The form gave the age as text "34"; the table holds it as a whole number.
    QCOMPARE(p->value(u"age"_s), QVariant(qint64(34)));
    // Card entry is audited under an action of its own, so it can be told apart from 新建档案 of the
    // plain new form.
    const db::Rows logged = audits(u"读卡建档"_s);
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.first().text(u"target"_s), u"读卡者"_s);
    QCOMPARE(logged.first().text(u"detail"_s), u"身份证解析快速建档"_s);
}

void TestPagePatients::quick_archive_refuses_bad_number() {
    auto page = make_page();
    widgets::form_testing::push_driver([](FormDialog& form) {
        // This number has 17 digits instead of 18, and its date part would be February 30.
        form.set_value(u"id_card"_s, u"11010119900230002"_s);
        form.save();
    });
    click(*page, u"idCardButton"_s);
    const auto box = ui::msg::testing::last();
    QCOMPARE(box.kind, ui::msg::Kind::Warning);
    QCOMPARE(box.title, u"解析失败"_s);
    QCOMPARE(box.text, u"身份证号格式不正确（需 18 位）"_s);
    QCOMPARE(widgets::form_testing::pending(), 0); // no patient form followed

    widgets::form_testing::push_driver([](FormDialog& form) { form.cancel(); });
    // Removes the warning from the first half, so the empty list below speaks for the cancelled
    // form alone.
    ui::msg::testing::reset();
    click(*page, u"idCardButton"_s);
    QVERIFY(ui::msg::testing::shown().isEmpty()); // cancel ends the action quietly
}

void TestPagePatients::pdf_export_summary() {
    // The clock is moved back so that the first two patients are created in February, then
    // returned to March before the others are added and the report is made.
    test_support::set_now(u"2024-02-29 18:00:00"_s);
    add_patient(u"上月一"_s, u"13900000003"_s, {{u"source_channel"_s, u"抖音"_s}});
    add_patient(u"上月二"_s, u"13900000004"_s, {{u"source_channel"_s, u"抖音"_s}});
    test_support::set_now(u"2024-03-15 10:00:00"_s);
    add_patient(u"本月一"_s, u"13900000001"_s, {{u"source_channel"_s, u"抖音"_s}});
    add_patient(u"本月二"_s, u"13900000002"_s);
    auto page = make_page();
    QComboBox* source = page->filter_combo(u"source_channel"_s);
    // The filter keeps 3 of the 4 patients, two from February and one from March. Total 4, new
    // this month 2 and rows 3 all differ, so a figure under the wrong label cannot pass.
    source->setCurrentIndex(source->findText(u"抖音"_s));
    click(*page, u"queryButton"_s);
    const int shown = page->table()->row_count();
    QCOMPARE(shown, 3);

    ui::msg::testing::push_answer(false);
    click(*page, u"pdfButton"_s);
    QCOMPARE(ui::msg::testing::last().title, u"导出完成"_s);
    QVERIFY(ui::desktop::testing::opened().isEmpty()); // "否" opens nothing
    const QString path = ui::msg::testing::last().text.section(u'\n', 1, 1);
    QVERIFY(path.endsWith(u".pdf"_s));
    const QString text = test_support::pdf_text(path);
    QVERIFY2(text.contains(u"患者档案清单"_s), qPrintable(text));
    QVERIFY(text.contains(u"全部在册患者"_s));
    // All patients (also those the filter left out), then the rows of this report and the
    // operator.
    QVERIFY2(text.contains(u"患者总数"_s), qPrintable(text));
    // Takes the first run of non-blank characters after the label, past an optional colon of
    // either width. A label that is not in the text gives an empty string, which fails the
    // comparison.
    const auto figure = [&](const QString& label) {
        const QRegularExpression re(QRegularExpression::escape(label) + u"\\s*[:：]?\\s*(\\S+)"_s);
        return re.match(text).captured(1);
    };
    QCOMPARE(figure(u"患者总数"_s), u"4"_s);
    // 本月二 counts here although the filter left it out: the summary covers all patients, while 建档总数
    // below covers the rows of the report.
    QCOMPARE(figure(u"本月新增"_s), u"2"_s);
    QCOMPARE(figure(u"建档总数"_s), QString::number(shown));
    QCOMPARE(figure(u"导出人"_s), u"系统管理员"_s);
    const db::Rows logged = audits(u"导出报表"_s);
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.first().text(u"target"_s), u"PDF"_s);
    QCOMPARE(logged.first().text(u"detail"_s), u"导出 %1 条"_s.arg(shown));
}

void TestPagePatients::unwritable_export_folder_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("excel") << u"excelButton"_s;
    QTest::newRow("pdf") << u"pdfButton"_s;
}

void TestPagePatients::unwritable_export_folder() {
    QFETCH(QString, button);
    auto page = make_page();
    // The exports folder is a plain file: nothing can be written into it, whoever runs the test.
    const QString dir = config::EXPORT_DIR();
    // The folder has to go first, since a file cannot be created under the name of an existing
    // folder. The page is already built at this point.
    QVERIFY(QDir(dir).removeRecursively());
    QFile blocker(dir);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    click(*page, button);
    const auto& shown = ui::msg::testing::shown();
    // A single error box: no success notice and no question about opening a file that was not
    // written.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().kind, ui::msg::Kind::Error);
    QCOMPARE(shown.first().title, u"导出失败"_s);
    QVERIFY(!shown.first().text.isEmpty());
    // A failed export leaves no record, so the audit log lists only exports that produced a file.
    QVERIFY(audits(u"导出报表"_s).isEmpty());
    QVERIFY(ui::desktop::testing::opened().isEmpty());
}

QTEST_MAIN(TestPagePatients)
#include "test_page_patients.moc"
