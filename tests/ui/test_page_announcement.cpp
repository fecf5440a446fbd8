// The announcements page headless: creating plans (empty fields as NULL, the draft status),
// the newest-first list, the tag figures against the patients' tags, the detail window,
// deleting with its question, the audit records, and that every signed-in account may use it.
#include "auth.h"
#include "config.h"
#include "dao/announcements.h"
#include "db.h"
#include "test_support/temp_data.h"
#include "test_support/ui_support.h"
#include "ui/kit/seams.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/pages/page_announcement.h"

#include "shell_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using widgets::FormDialog;
namespace mt = ui::msg::testing;

namespace {

// Exercises the announcements page against a temporary database with a fixed clock, so row counts
// and timestamps can be compared exactly. Each case stores its rows first, then builds and loads
// the page, and drives it through its buttons, queued form drivers and queued answers. Results are
// read back from the table, the figure labels, the stored plans and the audit log. The sign-in
// decides which account the records name.
db::Rows audits(const QString& action) {
    return db::query(u"SELECT * FROM audit_logs WHERE action = ? ORDER BY id"_s, {action});
}

// A missing button fails the test by name. QVERIFY2 returns from this helper and not from its
// caller, so the calling test goes on to its next statement.
void click(QWidget& page, const QString& name) {
    auto* button = page.findChild<QPushButton*>(name);
    QVERIFY2(button, qPrintable(name));
    button->click();
}

// Sets one column besides the name. The patients therefore count as blank in the other tag groups,
// which the expected figures rely on; an invalid QVariant is stored as NULL.
void add_patients(int n, const QString& column, const QVariant& value) {
    for (int i = 0; i < n; ++i)
        db::insert(u"patients"_s, {{u"name"_s, u"患者"_s}, {column, value}});
}

// The figure lines under each group title, as "label|count".
QHash<QString, QStringList> figure_lines(const ui::AnnouncementPage& page) {
    // The layout is flat: a title widget is followed by the lines that belong to it, so the last
    // title seen is the key for each line.
    QHash<QString, QStringList> lines;
    QString group;
    const QLayout* layout = page.figures()->layout();
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* w = layout->itemAt(i)->widget();
        // Layout items such as spacers hold no widget.
        if (!w)
            continue;
        if (w->objectName() == u"figureGroup"_s) {
            group = static_cast<QLabel*>(w)->text();
            // Creates the entry even if no line follows, so a group without figures still shows up
            // in the number of keys.
            lines[group];
        } else if (w->objectName() == u"figureLine"_s) {
            lines[group] << w->findChild<QLabel*>(u"figureLabel"_s)->text() + u"|"_s +
                                w->findChild<QLabel*>(u"figureCount"_s)->text();
        }
    }
    return lines;
}

} // namespace

class TestPageAnnouncement : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void create_plan_data();
    void create_plan();
    void tag_figures_show_the_largest_entries();
    void detail_window();
    void readonly_account_creates_and_deletes();
    void routed_from_the_sidebar();

private:
    std::unique_ptr<ui::AnnouncementPage> make_page();
    void sign_in(const QString& role);
    // The temporary data directory of the running case, created in init() and dropped in
    // cleanup().
    std::unique_ptr<test_support::TempDataDir> m_data;
};

// The data directory comes first because the statements after it work on its database. Sample
// patients are left out since the figures count every patient, and the announcements are cleared
// so that each case knows its exact row count.
void TestPageAnnouncement::init() {
    m_data = std::make_unique<test_support::TempDataDir>(test_support::NO_SAMPLE_PATIENTS);
    test_support::set_now(u"2024-03-15 10:00:00"_s);
    db::execute(u"DELETE FROM announcements"_s);
    sign_in(u"admin"_s);
    widgets::form_testing::set_scripted(true);
    widgets::form_testing::reset();
}

void TestPageAnnouncement::cleanup() {
    // A driver still queued means that a form the case expected never opened.
    QCOMPARE(widgets::form_testing::pending(), 0);
    widgets::form_testing::reset();
    auth::session().logout();
    m_data.reset();
}

// Logs out first because a case may change accounts after init() has signed in the administrator.
// The seams are scripted again after each sign-in.
void TestPageAnnouncement::sign_in(const QString& role) {
    auth::session().logout();
    shell_fixture::sign_in(role);
    ui::script_all_seams();
}

// Builds and loads the page without showing it. The load reads the database, so rows a case wants
// to see must be stored before this call or followed by a refresh.
std::unique_ptr<ui::AnnouncementPage> TestPageAnnouncement::make_page() {
    auto page = std::make_unique<ui::AnnouncementPage>(nullptr, nullptr);
    page->build();
    page->load();
    page->resize(1180, 760);
    return page;
}

void TestPageAnnouncement::create_plan_data() {
    QTest::addColumn<QString>("status");  // chosen status; "-" leaves the pre-selection
    QTest::addColumn<QString>("target");  // typed
    QTest::addColumn<QString>("content"); // typed
    QTest::addColumn<QVariant>("stored_status");
    QTest::addColumn<QVariant>("stored_target");
    QTest::addColumn<QVariant>("stored_content");
    // With the status untouched, the first configured status is stored; the empty target and
    // content become NULL.
    QTest::newRow("only the title")
        << u"-"_s << QString() << QString() << QVariant(config::ANNOUNCE_STATUS.first())
        << QVariant() << QVariant();
    // An emptied status falls back to 草稿, and a target of two blanks is stored as NULL, just like
    // an empty one.
    QTest::newRow("status left empty")
        << QString() << u"  "_s << QString() << QVariant(u"草稿"_s) << QVariant() << QVariant();
    QTest::newRow("everything") << u"已发布"_s << u"来源=小红书 且 消费潜力=高预算"_s
                                << u"第一行\n第二行"_s << QVariant(u"已发布"_s)
                                << QVariant(u"来源=小红书 且 消费潜力=高预算"_s)
                                << QVariant(u"第一行\n第二行"_s);
}

void TestPageAnnouncement::create_plan() {
    QFETCH(QString, status);
    QFETCH(QString, target);
    QFETCH(QString, content);
    QFETCH(QVariant, stored_status);
    QFETCH(QVariant, stored_target);
    QFETCH(QVariant, stored_content);
    // Stored through the DAO and not the page, so it leaves no audit record; the single record
    // expected further down belongs to the form.
    const qint64 older = dao::create_announcement({{u"title"_s, u"旧计划"_s}}, u"某人"_s);
    auto page = make_page();
    QCOMPARE(page->table()->row_count(), 1);

    // Queued before the click because the form runs inside it. That also keeps the captured
    // references valid while the driver runs.
    widgets::form_testing::push_driver([&](FormDialog& form) {
        QCOMPARE(form.windowTitle(), u"新建推送计划"_s);
        test_support::type_text(form.input<QLineEdit>(u"title"_s), u"冬季补水节"_s);
        if (status != u"-"_s) {
            auto* combo = form.input<QComboBox>(u"status"_s);
            combo->setCurrentIndex(combo->findText(status)); // -1 for the empty text
        }
        form.input<QLineEdit>(u"target"_s)->setText(target);
        form.input<QPlainTextEdit>(u"content"_s)->setPlainText(content);
        form.save();
    });
    click(*page, u"newButton"_s);

    const db::Row top = page->table()->current_rows().first();
    // Both plans carry the same fixed creation time, so this also checks that the newer id comes
    // first when the times are equal.
    QVERIFY(top.integer(u"id"_s) > older);
    QCOMPARE(top.text(u"title"_s), u"冬季补水节"_s);
    QCOMPARE(top.text(u"channel"_s), config::ANNOUNCE_CHANNELS.first());
    // Compared as QVariant, because an empty string would otherwise pass for the expected NULL.
    QCOMPARE(top.value(u"status"_s), stored_status);
    QCOMPARE(top.value(u"target"_s), stored_target);
    QCOMPARE(top.value(u"content"_s), stored_content);
    QCOMPARE(top.text(u"created_by"_s), u"系统管理员"_s);
    QCOMPARE(top.text(u"created_at"_s), u"2024-03-15 10:00:00"_s);

    const db::Rows logged = audits(u"新建推送"_s);
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged[0].text(u"module"_s), u"活动推送"_s);
    QCOMPARE(logged[0].text(u"target"_s), u"冬季补水节"_s);
    QCOMPARE(logged[0].text(u"detail"_s), u"创建推送计划"_s);

    // Cancelled: nothing stored, nothing audited.
    widgets::form_testing::push_driver([](FormDialog& form) { form.cancel(); });
    click(*page, u"newButton"_s);
    // Two are the older plan and the one saved above; the cancelled form adds none.
    QCOMPARE(dao::list_announcements().size(), 2);
    QCOMPARE(audits(u"新建推送"_s).size(), 1);
}

void TestPageAnnouncement::tag_figures_show_the_largest_entries() {
    // Seven channels; the blank ones ("" and NULL, also of the two typed by customer type
    // only) together are the second largest.
    add_patients(12, u"source_channel"_s, u"美团"_s);
    add_patients(4, u"source_channel"_s, QVariant());
    add_patients(3, u"source_channel"_s, u""_s);
    add_patients(6, u"source_channel"_s, u"抖音"_s);
    add_patients(5, u"source_channel"_s, u"小红书"_s);
    add_patients(2, u"source_channel"_s, u"老客转介绍"_s);
    add_patients(1, u"source_channel"_s, u"路过"_s);
    add_patients(2, u"customer_type"_s, u"沉睡客户"_s);
    auto page = make_page();
    const QHash<QString, QStringList> lines = figure_lines(*page);
    QCOMPARE(lines.keys().size(), 3);
    // The blanks add up to 4 NULL + 3 empty + 2 without a channel = 9. Five lines are shown, so 路过
    // with 1 patient drops out.
    QCOMPARE(lines.value(u"来源渠道"_s),
             (QStringList{u"美团|12 人"_s, u"未填写|9 人"_s, u"抖音|6 人"_s, u"小红书|5 人"_s,
                          u"老客转介绍|2 人"_s}));
    // The patients total 12 + 4 + 3 + 6 + 5 + 2 + 1 + 2 = 35. Two have a customer type, which
    // leaves 33 blank here, and all 35 are blank in the next group.
    QCOMPARE(lines.value(u"客户类型"_s), (QStringList{u"未填写|33 人"_s, u"沉睡客户|2 人"_s}));
    QCOMPARE(lines.value(u"消费潜力"_s), (QStringList{u"未填写|35 人"_s}));

    // A refresh reads the patients again.
    add_patients(10, u"source_channel"_s, u"路过"_s);
    page->refresh();
    // 路过 rises from 1 to 11 and takes second place behind 美团 with 12. The list stays at five
    // lines, so 老客转介绍 with 2 falls off.
    QCOMPARE(figure_lines(*page).value(u"来源渠道"_s).at(1), u"路过|11 人"_s);
    QCOMPARE(figure_lines(*page).value(u"来源渠道"_s).size(), 5);
}

void TestPageAnnouncement::detail_window() {
    dao::create_announcement({{u"title"_s, u"春季祛斑"_s},
                              {u"channel"_s, u"短信"_s},
                              {u"content"_s, u"三月到店享体验价"_s}},
                             u"林医生"_s);
    // Has neither title, content nor creator, to reach the fallback texts checked at the end.
    dao::create_announcement({{u"channel"_s, u"短信"_s}});
    auto page = make_page();
    click(*page, u"viewButton"_s);
    QCOMPARE(mt::last().title, u"提示"_s);
    QCOMPARE(mt::last().text, u"请先选择一条推送计划"_s);
    QVERIFY(!page->show_selected());

    // The newest plan is on top, so the titled one, stored first, is in row 1.
    page->table()->select_row(1);
    QWidget* window = page->show_selected();
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), u"春季祛斑"_s);
    QCOMPARE(window->size(), QSize(640, 560));
    QCOMPARE(window->parentWidget(), page.get());
    QStringList lines;
    for (QWidget* row : window->findChildren<QWidget*>(u"kvRowBody"_s))
        lines << row->findChild<QLabel*>(u"kvLabel"_s)->text() +
                     row->findChild<QLabel*>(u"kvValue"_s)->text();
    // The plan was stored without target and status: the missing target shows as a dash, the
    // status as the default 草稿.
    QCOMPARE(lines,
             (QStringList{u"标题：春季祛斑"_s, u"渠道：短信"_s, u"目标人群：—"_s, u"状态：草稿"_s,
                          u"创建人：林医生"_s, u"创建时间：2024-03-15 10:00:00"_s}));
    QCOMPARE(window->findChild<QPlainTextEdit*>(u"planContent"_s)->toPlainText(),
             u"三月到店享体验价"_s);
    // The picture is for looking at; no check depends on it.
    window->grab().save(QDir::temp().filePath(u"lumeris_plan_detail.png"_s));
    click(*window, u"closeButton"_s);
    QVERIFY(!window->isVisible());

    // Without title and content; a double click opens it too.
    page->table()->select_row(0);
    // The key goes to the table's inner view, where Return on the selected row opens the detail
    // window.
    QTest::keyClick(page->table()->tree(), Qt::Key_Return);
    // The window closed above may still be among the page's children, so the one created last is
    // taken.
    auto* untitled = page->findChildren<QWidget*>(u"planDetail"_s).last();
    QCOMPARE(untitled->windowTitle(), u"推送详情"_s);
    QCOMPARE(untitled->findChild<QPlainTextEdit*>(u"planContent"_s)->toPlainText(),
             u"（无内容）"_s);
}

void TestPageAnnouncement::readonly_account_creates_and_deletes() {
    sign_in(u"readonly"_s);
    // An empty permission means the page asks for no particular right, which is why the read-only
    // account can create and delete below.
    QVERIFY(ui::AnnouncementPage::meta().permission.isEmpty());
    auto page = make_page();
    widgets::form_testing::push_driver([](FormDialog& form) {
        form.set_value(u"title"_s, u"访客计划"_s);
        form.save();
    });
    click(*page, u"newButton"_s);
    QCOMPARE(page->table()->row_count(), 1);
    QCOMPARE(audits(u"新建推送"_s).last().text(u"username"_s), u"readonly_user"_s);

    // Nothing is selected after the form has saved, so deleting asks for a selection first and
    // leaves the new plan alone.
    click(*page, u"deleteButton"_s);
    QCOMPARE(mt::last().text, u"请先选择一条推送计划"_s);

    page->table()->select_row(0);
    // No answer is queued for this question, and the scripted box then counts as No.
    click(*page, u"deleteButton"_s); // No
    QCOMPARE(mt::last().title, u"删除推送"_s);
    QCOMPARE(mt::last().text, u"确定删除该条推送计划吗？"_s);
    QCOMPARE(dao::list_announcements().size(), 1);

    mt::push_answer(true);
    // Selected again, so the case does not depend on the refused deletion keeping the selection.
    page->table()->select_row(0);
    click(*page, u"deleteButton"_s);
    QVERIFY(dao::list_announcements().isEmpty());
    QCOMPARE(page->table()->row_count(), 0);
    const db::Rows logged = audits(u"删除推送"_s);
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged[0].text(u"module"_s), u"活动推送"_s);
    // The record names the plan by its title, although the plan itself is gone by now.
    QCOMPARE(logged[0].text(u"target"_s), u"访客计划"_s);
    QCOMPARE(logged[0].text(u"detail"_s), QString());
    QCOMPARE(logged[0].text(u"username"_s), u"readonly_user"_s);
}

// Goes through the real main window: a click on the sidebar label must change the current key, the
// page type and the title together.
void TestPageAnnouncement::routed_from_the_sidebar() {
    shell_fixture::Shell shell(u"readonly"_s, false);
    ui::MainWindow* main = shell.main();
    QVERIFY(main);
    QTest::mouseClick(main->nav_item(u"announcements"_s)->label(), Qt::LeftButton);
    shell_fixture::flush();
    QCOMPARE(main->current_key(), u"announcements"_s);
    QVERIFY(qobject_cast<ui::AnnouncementPage*>(main->current_page()));
    QCOMPARE(main->title_label()->text(), u"活动科普推送"_s);
    shell.root()->grab().save(QDir::temp().filePath(u"lumeris_announcements.png"_s));
}

// The test class is declared in a .cpp file, so the moc output for its Q_OBJECT has to be included
// below.
QTEST_MAIN(TestPageAnnouncement)
#include "test_page_announcement.moc"
