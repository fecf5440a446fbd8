// The media page: the patient index with its selection rules and hints, the grid it mounts,
// the overview wall with its filters, counts and viewer, and the export.
#include "media_fixture.h"
#include "test_support/ui_support.h"
#include "ui/kit/seams.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/pages/page_media.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace media_fixture;
namespace mt = ui::msg::testing;
namespace ft = widgets::form_testing;

namespace {

// Runs a real media page on a small database and reads its widgets and models back. A Clinic must
// exist before the patients are added and the page is opened; open_page then builds the page
// without a parent, shows it and loads it, and the caller owns it. The index decides which patient
// is selected, and that selection decides which grid is mounted. The overview is rendered when its
// tab is first opened, so tests of the wall switch to tab 1 first. Answers, files and form drivers
// are queued before the action that uses them.
std::unique_ptr<ui::MediaPage> open_page(const ui::PageArgs& args = {}) {
    std::unique_ptr<ui::MediaPage> page(
        static_cast<ui::MediaPage*>(ui::make_page<ui::MediaPage>(nullptr, nullptr, args)));
    page->resize(1400, 900);
    page->show();
    page->load();
    return page;
}

// Reads the values from the rows behind the table, in their current order, not the text shown in
// the cells. The shown text can differ, as with the "—" for a count of zero.
QStringList column(const widgets::DataTable* table, const QString& key) {
    QStringList values;
    for (const db::Row& row : table->current_rows())
        values << row.text(key);
    return values;
}

// Three patients; the newest has no media. The seeded patients are removed so the index
// holds only these.
struct Three {
    db::Row old_a, old_b, newest;
    // The latest dates are 2024-05-05 for 李四, 2024-05-01 for 张三 and none for 王五, which gives the
    // index order 李四, 张三, 王五. 李四's second item is older, so sorting by anything but the latest
    // date could show.
    Three() {
        db::execute(u"DELETE FROM patients"_s);
        old_a = patient(u"张三"_s, u"13900001111"_s);
        old_b = patient(u"李四"_s, u"13900002222"_s);
        newest = patient(u"王五"_s, u"13900003333"_s);
        stored_media(old_a, u"a1.jpg"_s, u"2024-05-01"_s);
        stored_media(old_b, u"b1.jpg"_s, u"2024-05-05"_s, u"术后"_s);
        stored_media(old_b, u"b2.pdf"_s, u"2024-04-01"_s, u"检测报告"_s);
    }
};

} // namespace

class TestPageMedia : public QObject {
    Q_OBJECT

private slots:
    // Viewers are top-level windows, so they are searched for across the application and not under
    // the page. Qt Test calls this after each test; one test also calls it halfway through.
    void cleanup() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<ui::MediaViewer*>(w))
                delete w;
    }

    void index_orders_by_latest_media_and_selects_the_first() {
        Clinic clinic;
        Three p;
        auto page = open_page();
        QCOMPARE(column(page->index_table(), u"name"_s),
                 (QStringList{u"李四"_s, u"张三"_s, u"王五"_s}));
        QCOMPARE(page->index_count()->text(), u"共 3 位患者"_s);
        QCOMPARE(page->current_patient(), p.old_b.integer(u"id"_s));
        QCOMPARE(page->index_table()->selected_iid(), 0);
        QCOMPARE(page->patient_name()->text(), u"李四"_s);
        QVERIFY(page->patient_details()->text().startsWith(p.old_b.text(u"archive_no"_s)));
        QVERIFY(page->patient_details()->text().endsWith(u"\u3000·\u30002 项影像资料"_s));
        QVERIFY(page->grid());
        QCOMPARE(page->grid()->cells().size(), 2);
        QVERIFY(!page->overview_rendered());

        // The count column shows "—" for none.
        auto* model = page->index_table()->tree()->model();
        QCOMPARE(model->index(2, 2).data().toString(), u"—"_s);
        QCOMPARE(model->index(0, 2).data().toString(), u"2"_s);
    }

    void opening_argument_and_selection_by_hand() {
        Clinic clinic;
        Three p;
        // The patient argument wins over the rule that selects the first row: 王五 stands last in
        // the index.
        auto page = open_page({{u"patient"_s, p.newest.integer(u"id"_s)}});
        QCOMPARE(page->current_patient(), p.newest.integer(u"id"_s));
        QCOMPARE(page->grid()->patient_id(), p.newest.integer(u"id"_s));
        // Kept just to compare addresses. Selecting another patient mounts a new grid, so this
        // pointer must not be dereferenced afterwards.
        ui::MediaGrid* before = page->grid();
        page->index_table()->select_row(1);
        QCOMPARE(page->current_patient(), p.old_a.integer(u"id"_s));
        QVERIFY(page->grid() != before);
        QCOMPARE(page->grid()->patient_id(), p.old_a.integer(u"id"_s));
    }

    void search_selects_the_first_match_or_shows_a_hint() {
        Clinic clinic;
        Three p;
        auto page = open_page();
        // The spaces around the keyword must be ignored, and 1111 matches the end of 张三's phone
        // number.
        page->search()->setText(u" 1111 "_s);
        page->findChild<QPushButton*>(u"searchButton"_s)->click();
        QCOMPARE(column(page->index_table(), u"name"_s), QStringList{u"张三"_s});
        QCOMPARE(page->current_patient(), p.old_a.integer(u"id"_s));
        QCOMPARE(page->patient_name()->text(), u"张三"_s);
        QCOMPARE(page->grid()->patient_id(), p.old_a.integer(u"id"_s));

        // The keyword holds the SQL wildcards % and _ and a quote. It must neither break the query
        // nor match a patient, and the hint has to repeat it unchanged.
        page->search()->setText(u"100%_'"_s);
        page->rebuild_index();
        QVERIFY(!page->current_patient());
        QVERIFY(!page->grid());
        QCOMPARE(page->patient_name()->text(), u"—"_s);
        QCOMPARE(page->patient_hint()->text(),
                 u"没有匹配「100%_'」的患者\n换个关键词，或点「重置」查看全部患者"_s);

        page->findChild<QPushButton*>(u"resetSearchButton"_s)->click();
        QCOMPARE(page->search()->text(), QString());
        QCOMPARE(page->index_table()->row_count(), 3);
        QCOMPARE(page->current_patient(), p.old_b.integer(u"id"_s));

        // With no patients at all the hint asks for a record to be created, unlike the hint for a
        // search that finds nothing.
        db::execute(u"DELETE FROM patients"_s);
        page->refresh();
        QCOMPARE(page->patient_hint()->text(),
                 u"还没有患者档案\n请先到「患者档案」建档，再回来归档影像"_s);
    }

    void upload_through_the_grid_moves_the_patient_up() {
        // The clinic's time lies after 李四's latest item of 2024-05-05, so new uploads can lift 王五
        // from the last row to the first.
        Clinic clinic(u"admin"_s, u"2024-06-01 10:00:00"_s);
        Three p;
        auto page = open_page({{u"patient"_s, p.newest.integer(u"id"_s)}});
        page->tabs()->setCurrentIndex(1); // the overview follows changes once rendered
        QCOMPARE(page->overview_count()->text(), u"显示 3 / 共 3 项影像资料"_s);
        page->tabs()->setCurrentIndex(0);

        QTemporaryDir src;
        // The chosen files and the form's driver are queued first because upload() goes through
        // both before it returns the number stored.
        ui::files::testing::push_files(
            {make_photo(src.filePath(u"x.jpg"_s)), make_photo(src.filePath(u"y.jpg"_s))});
        ft::push_driver([](widgets::FormDialog& form) { form.save(); });
        QCOMPARE(page->grid()->upload(), 2);
        QCOMPARE(column(page->index_table(), u"name"_s).first(), u"王五"_s);
        QCOMPARE(column(page->index_table(), u"media_count"_s).first(), u"2"_s);
        // The selection follows the patient, not the row position, while the row moves to the top.
        // The overview total grows by the same two items, from 3 to 5.
        QCOMPARE(page->current_patient(), p.newest.integer(u"id"_s));
        QCOMPARE(page->grid()->cells().size(), 2);
        QVERIFY(page->patient_details()->text().endsWith(u"2 项影像资料"_s));
        QCOMPARE(page->overview_count()->text(), u"显示 5 / 共 5 项影像资料"_s);
    }

    void overview_filters_counts_and_placeholders() {
        Clinic clinic;
        Three p;
        auto page = open_page();
        QVERIFY(!page->overview_rendered());
        page->tabs()->setCurrentIndex(1);
        QVERIFY(page->overview_rendered());
        ui::MediaWall* wall = page->wall();
        QCOMPARE(wall->wall_model()->rowCount(), 3);
        QCOMPARE(page->overview_count()->text(), u"显示 3 / 共 3 项影像资料"_s);
        // The wall runs from newest to oldest: b1.jpg, a1.jpg, b2.pdf. That is why cells 0 and 1
        // wait for pictures and cell 2 is the PDF.
        QCOMPARE(wall->wall_model()->rows()[0].text(u"file_name"_s), u"b1.jpg"_s);

        // The pictures on screen arrive from the workers; the PDF never asks for one.
        QTRY_COMPARE(wall->wall_model()->cell(0).state, ui::MediaWallModel::Thumb::Shown);
        QTRY_COMPARE(wall->wall_model()->cell(1).state, ui::MediaWallModel::Thumb::Shown);
        QVERIFY(wall->wall_model()->cell(0).image.width() <= 168);
        QCOMPARE(wall->wall_model()->cell(2).state, ui::MediaWallModel::Thumb::None);

        // Of the three items just b1.jpg is 术后, so the first number drops to 1 while the second
        // stays at the unfiltered total. The keyword then narrows this further, to 0.
        page->category_filter()->setCurrentText(u"术后"_s);
        page->render_overview();
        QCOMPARE(page->overview_count()->text(), u"显示 1 / 共 3 项影像资料"_s);
        page->keyword_filter()->setText(u"nothing"_s);
        page->render_overview();
        QCOMPARE(page->overview_count()->text(), u"显示 0 / 共 3 项影像资料"_s);
        QVERIFY(page->overview_empty()->isVisible());
        page->reset_overview_filters();
        QCOMPARE(page->category_filter()->currentText(), u"全部"_s);
        QCOMPARE(page->keyword_filter()->text(), QString());
        QCOMPARE(page->overview_count()->text(), u"显示 3 / 共 3 项影像资料"_s);
    }

    void missing_file_shows_its_placeholder_on_the_wall() {
        Clinic clinic;
        const db::Row p = patient(u"张三"_s);
        // The last argument leaves the row without its file. The cell must then end as Missing,
        // which differs from the None of a PDF.
        stored_media(p, u"lost.jpg"_s, u"2024-05-01"_s, u"术后"_s, false);
        auto page = open_page();
        page->tabs()->setCurrentIndex(1);
        QTRY_COMPARE(page->wall()->wall_model()->cell(0).state, ui::MediaWallModel::Thumb::Missing);
    }

    void deleting_the_last_media_from_the_overview() {
        Clinic clinic;
        Three p;
        auto page = open_page();
        page->tabs()->setCurrentIndex(1);
        // The row is copied, so it is still usable after the record behind it has been deleted.
        const db::Row row = page->wall()->wall_model()->rows()[1]; // 张三's only photo
        QCOMPARE(row.text(u"file_name"_s), u"a1.jpg"_s);
        page->open_overview_row(row);
        auto* viewer = test_support::top_level<ui::MediaViewer>();
        QVERIFY(viewer);
        mt::push_answer(true);
        viewer->delete_media();
        // 张三 now has no media and drops below 王五, who has none either but was added later. The
        // selected patient is still 李四, so the grid keeps its two cells.
        QCOMPARE(column(page->index_table(), u"name"_s),
                 (QStringList{u"李四"_s, u"王五"_s, u"张三"_s}));
        QCOMPARE(column(page->index_table(), u"media_count"_s).last(), u"0"_s);
        QCOMPARE(page->overview_count()->text(), u"显示 2 / 共 2 项影像资料"_s);
        QCOMPARE(page->grid()->cells().size(), 2);

        // A card whose row went elsewhere opens nothing.
        cleanup();
        // The first viewer has just been removed by cleanup(), so a viewer found now could only
        // come from this call with the outdated row.
        page->open_overview_row(row);
        QVERIFY(!test_support::top_level<ui::MediaViewer>());
    }

    void export_applies_the_filters_without_the_overview() {
        Clinic clinic;
        Three p;
        auto page = open_page();
        page->category_filter()->setCurrentText(u"术后"_s);
        // Declines the offer made once the file is written; the path is returned all the same.
        mt::push_answer(false);
        const QString path = page->export_excel();
        QVERIFY(QFileInfo(path).isFile());
        QVERIFY(QFileInfo(path).fileName().startsWith(u"影像资料清单_"_s));
        // One record is expected because the category filter is read from its widget, although the
        // overview has not been rendered.
        QCOMPARE(last_audit(u"导出报表"_s)->text(u"detail"_s), u"1 条"_s);
        QCOMPARE(last_audit(u"导出报表"_s)->text(u"module"_s), u"影像资料"_s);
        QCOMPARE(last_audit(u"导出报表"_s)->text(u"target"_s), u"Excel"_s);
        QCOMPARE(mt::last().title, u"导出完成"_s);
        QVERIFY(!page->overview_rendered());
    }
};

QTEST_MAIN(TestPageMedia)
#include "test_page_media.moc"
