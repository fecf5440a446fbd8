// The list table: sort order and stability, money by amount, row styles, selection and
// double-click callbacks, and a list of 100,000 rows.
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/data_table.h"

#include <QHeaderView>
#include <QTableView>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using widgets::Column;
using widgets::DataTable;

namespace {

// The row holds just the keys that are given, so a test can leave out a column's key to stand for
// a missing value.
db::Row row_of(std::initializer_list<std::pair<QString, QVariant>> values) {
    db::Row row;
    for (const auto& [key, value] : values)
        row.append(key, value);
    return row;
}

// The "id" of every row, in display order.
QList<qint64> ids(const DataTable& table) {
    QList<qint64> out;
    for (const db::Row& row : table.current_rows())
        out.append(row.integer(u"id"_s));
    return out;
}

// Asks the view's model, so the result is what the user sees after formatting, not the raw value
// in the row. A null value comes back as an empty string.
QString cell(const DataTable& table, int row, int column, int role = Qt::DisplayRole) {
    const QAbstractItemModel* model = table.tree()->model();
    return model->data(model->index(row, column), role).toString();
}

// Reads the first column only. When the model gives no background, the default brush makes this
// return black, so a missing background has to be tested on the variant itself.
QColor background(const DataTable& table, int row) {
    const QAbstractItemModel* model = table.tree()->model();
    return model->data(model->index(row, 0), Qt::BackgroundRole).value<QBrush>().color();
}

// Sends a real mouse click to the middle of the heading, away from the section edges where a drag
// would resize the column. The position comes from the header's layout, so tests that click show
// the table first.
void click_heading(DataTable& table, int section) {
    QHeaderView* head = table.tree()->horizontalHeader();
    const int x = head->sectionViewportPosition(section) + head->sectionSize(section) / 2;
    QTest::mouseClick(head->viewport(), Qt::LeftButton, {}, QPoint(x, head->height() / 2));
}

} // namespace

class TestDataTable : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { theme::apply_theme(nullptr); }
    // Runs before each test function and each data row. The tests below read the message boxes
    // through ui::msg::testing instead of having a real box wait for a click.
    void init() { ui::script_all_seams(); }

    // Numbers sort before texts, and a text that reads as a number counts as one: 9 (id 2), 10 (id
    // 1), then the two empty values (4, 5), then "abc" (3). Descending turns the groups around as
    // well, but equal keys are not swapped.
    void mixed_values_sort_stably_both_ways() {
        DataTable table(nullptr, {{u"v"_s, u"值"_s, 80}});
        table.show();
        table.set_data(
            {row_of({{u"id"_s, 1}, {u"v"_s, 10}}), row_of({{u"id"_s, 2}, {u"v"_s, u"9"_s}}),
             row_of({{u"id"_s, 3}, {u"v"_s, u"abc"_s}}), row_of({{u"id"_s, 4}, {u"v"_s, u""_s}}),
             row_of({{u"id"_s, 5}, {u"v"_s, QVariant()}})});
        QCOMPARE(ids(table), (QList<qint64>{1, 2, 3, 4, 5})); // unsorted at first
        QVERIFY(table.sort_key().isEmpty());

        click_heading(table, 0);
        QCOMPARE(table.sort_key(), u"v"_s);
        QVERIFY(!table.sort_descending());
        QCOMPARE(ids(table), (QList<qint64>{2, 1, 4, 5, 3}));

        click_heading(table, 0);
        QVERIFY(table.sort_descending());
        // The two empty values keep their order from before, also descending.
        QCOMPARE(ids(table), (QList<qint64>{3, 4, 5, 1, 2}));
        // Display row 2 is id 5 here, the row whose value is null.
        QCOMPARE(cell(table, 2, 0), QString()); // null shows empty
    }

    // Group 0 holds numbers and texts that are plain decimals once the blanks around them are
    // gone; group 1 holds the rest, with number 0 and the text as key. Empty and null give the
    // same key, which is why such rows count as equal and keep their order.
    void sort_keys_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("group");
        QTest::addColumn<double>("number");
        QTest::addColumn<QString>("text");
        QTest::newRow("integer") << QVariant(qint64(12)) << 0 << 12.0 << QString();
        QTest::newRow("real") << QVariant(3.5) << 0 << 3.5 << QString();
        QTest::newRow("number text") << QVariant(u"-2"_s) << 0 << -2.0 << QString();
        QTest::newRow("blanks around") << QVariant(u" 3.5 "_s) << 0 << 3.5 << QString();
        QTest::newRow("leading point") << QVariant(u".5"_s) << 0 << 0.5 << QString();
        QTest::newRow("exponent is text") << QVariant(u"1e3"_s) << 1 << 0.0 << u"1e3"_s;
        QTest::newRow("separator is text") << QVariant(u"1,234"_s) << 1 << 0.0 << u"1,234"_s;
        // Formatted amounts are texts to the sort. A column that shows them needs a numeric value
        // in the row to sort by, as in money_sorts_by_amount.
        QTest::newRow("money text") << QVariant(u"¥12.00"_s) << 1 << 0.0 << u"¥12.00"_s;
        QTest::newRow("sign only") << QVariant(u"-"_s) << 1 << 0.0 << u"-"_s;
        QTest::newRow("empty") << QVariant(u""_s) << 1 << 0.0 << QString();
        QTest::newRow("null") << QVariant() << 1 << 0.0 << QString();
    }

    void sort_keys() {
        QFETCH(QVariant, value);
        QFETCH(int, group);
        QFETCH(double, number);
        QFETCH(QString, text);
        const widgets::SortKey key = widgets::sort_key_of(value);
        QCOMPARE(key.group, group);
        QCOMPARE(key.number, number);
        QCOMPARE(key.text, text);
    }

    void numbers_by_value_texts_by_code() {
        DataTable table(nullptr, {{u"v"_s, u"值"_s, 80}});
        // Chosen so that simpler orders fail. As text, "100" would come before "20". Compared by
        // UTF-16 units, the emoji would come before the full-width letter, because its first unit
        // is D83D and that is below FF21.
        const QStringList values = {u"b"_s,  u"100"_s, u"B"_s, u"-2"_s,
                                    u"20"_s, u"a"_s,   u"😀"_s, u"\uFF21"_s};
        db::Rows rows;
        for (const QString& v : values)
            rows.append(row_of({{u"v"_s, v}}));
        table.set_data(rows);
        table.sort_by(u"v"_s);
        QStringList shown;
        for (const db::Row& row : table.current_rows())
            shown.append(row.text(u"v"_s));
        // Code-point order: the emoji (U+1F600) comes after the full-width letter (U+FF21).
        QCOMPARE(shown, (QStringList{u"-2"_s, u"20"_s, u"100"_s, u"B"_s, u"a"_s, u"b"_s,
                                     u"\uFF21"_s, u"😀"_s}));
    }

    void money_sorts_by_amount() {
        // The first column keeps the number in the row and formats it for display with money_cell.
        // The second shows a ready-made text and names "paid", its last field, as the key to sort
        // by.
        DataTable table(nullptr, {{u"cost"_s, u"费用"_s, 86, "e", widgets::money_cell},
                                  {u"paid_text"_s, u"储值划扣"_s, 104, "center", {}, u"paid"_s}});
        // The amounts are picked so that sorting by the shown text gives another result: as text,
        // ¥20,000.00 comes before ¥300.00 and ¥5.00. Row 4 has neither amount.
        table.set_data({row_of({{u"id"_s, 1},
                                {u"cost"_s, 1340.0},
                                {u"paid"_s, 5.0},
                                {u"paid_text"_s, u"已扣 ¥5.00"_s}}),
                        row_of({{u"id"_s, 2},
                                {u"cost"_s, 99.5},
                                {u"paid"_s, 20000.0},
                                {u"paid_text"_s, u"已扣 ¥20,000.00"_s}}),
                        row_of({{u"id"_s, 3},
                                {u"cost"_s, 20000.0},
                                {u"paid"_s, 300.0},
                                {u"paid_text"_s, u"已扣 ¥300.00"_s}}),
                        row_of({{u"id"_s, 4}})});
        QCOMPARE(cell(table, 0, 0), u"¥1,340.00"_s);
        QCOMPARE(cell(table, 3, 0), QString()); // a missing amount is empty, not ¥0.00
        QCOMPARE(table.tree()
                     ->model()
                     ->data(table.tree()->model()->index(0, 0), Qt::TextAlignmentRole)
                     .value<Qt::Alignment>(),
                 Qt::AlignRight | Qt::AlignVCenter);

        table.sort_by(u"cost"_s);
        // Ascending gives 99.5, 1340, 20000 and then the row without an amount, which falls in the
        // text group. Calling sort_by again with the same key reverses the direction, so that row
        // comes first.
        QCOMPARE(ids(table), (QList<qint64>{2, 1, 3, 4}));
        table.sort_by(u"cost"_s);
        QCOMPARE(ids(table), (QList<qint64>{4, 3, 1, 2}));
        // A shown text built by the page sorts by the number the row keeps beside it.
        table.sort_by(u"paid_text"_s);
        // A new key starts ascending again although the last sort was descending: 5, 300, 20000,
        // then the row without "paid".
        QCOMPARE(ids(table), (QList<qint64>{1, 3, 2, 4}));
    }

    void new_rows_take_the_current_sort() {
        DataTable table(nullptr, {{u"name"_s, u"姓名"_s, 90}, {u"age"_s, u"年龄"_s, 50}});
        table.show();
        table.set_data({row_of({{u"id"_s, 1}, {u"age"_s, 30}})});
        click_heading(table, 1);
        QCOMPARE(table.sort_key(), u"age"_s);
        // The new rows arrive unsorted, with ages 41, 9 and 25, and have to come out as 9, 25, 41
        // without another click.
        table.set_data({row_of({{u"id"_s, 7}, {u"age"_s, 41}}),
                        row_of({{u"id"_s, 8}, {u"age"_s, 9}}),
                        row_of({{u"id"_s, 9}, {u"age"_s, 25}})});
        QCOMPARE(ids(table), (QList<qint64>{8, 9, 7}));
        QCOMPARE(table.sort_key(), u"age"_s);
        table.sort_by(u"name"_s); // another key: ascending; all names empty, order kept
        QVERIFY(!table.sort_descending());
        // The order that is kept is the one on screen, 8, 9, 7, and not the 7, 8, 9 in which the
        // rows were handed in: a new sort starts from the current order.
        QCOMPARE(ids(table), (QList<qint64>{8, 9, 7}));
    }

    void index_column() {
        // The number column is put in front of the given ones, so "name" becomes section 1.
        // Clicking section 0 leaves the table unsorted.
        DataTable table(nullptr, {{u"name"_s, u"姓名"_s, 90}}, {.show_index = true});
        table.show();
        table.set_data({row_of({{u"name"_s, u"甲"_s}}), row_of({{u"name"_s, u"乙"_s}})});
        QCOMPARE(table.columns().first().heading, u"#"_s);
        QCOMPARE(table.tree()->horizontalHeader()->sectionSize(0), 44);
        QCOMPARE(table.tree()->horizontalHeader()->sectionSize(1), 90);
        click_heading(table, 0);
        QVERIFY(table.sort_key().isEmpty());
        click_heading(table, 1);
        QCOMPARE(cell(table, 0, 0), u"1"_s);  // positions follow the current order
        QCOMPARE(cell(table, 0, 1), u"乙"_s); // U+4E59 before U+7532
        QCOMPARE(cell(table, 1, 0), u"2"_s);
    }

    void row_styles() {
        const QColor white(u"#FFFFFF"_s), stripe(u"#FAFBFD"_s), over(u"#FDECEC"_s);
        {
            DataTable table(nullptr, {{u"n"_s, u"n"_s, 40}});
            table.add_tag(u"over"_s, {u"#FDECEC"_s, u"#BF2C2C"_s});
            // Rows without a style are striped by position counted from 0, so row 0 is white and
            // row 1 has the stripe. Row 3 names a style that is not registered until later.
            table.set_data({row_of({{u"n"_s, 1}}), row_of({{u"n"_s, 2}}),
                            row_of({{u"n"_s, 3}, {u"_tag"_s, u"over"_s}}),
                            row_of({{u"n"_s, 4}, {u"_tag"_s, u"used"_s}})});
            QCOMPARE(background(table, 0), white);
            QCOMPARE(background(table, 1), stripe);
            QCOMPARE(background(table, 2), over);
            const QAbstractItemModel* model = table.tree()->model();
            QCOMPARE(model->data(model->index(2, 0), Qt::ForegroundRole).value<QBrush>().color(),
                     QColor(u"#BF2C2C"_s));
            // A style registered after the rows arrived still applies; it replaces the
            // stripe (only the text colour is given, the background is the plain one).
            QCOMPARE(table.row_style_name(3), u"used"_s);
            // Style colours can be theme names such as "danger" as well as hex values.
            table.add_tag(u"used"_s, {.foreground = u"danger"_s});
            QCOMPARE(model->data(model->index(3, 0), Qt::ForegroundRole).value<QBrush>().color(),
                     theme::color(u"danger"_s));
            // An invalid variant lets the view paint its own background. The background() helper
            // would turn it into black, so the variant is checked directly.
            QVERIFY(!model->data(model->index(3, 0), Qt::BackgroundRole).isValid());
        }
        {
            // With tag_of only tag_of decides; a failing call leaves the stripe.
            DataTable table(nullptr, {{u"n"_s, u"n"_s, 40}},
                            {.tag_of = [](const db::Row& row) -> QString {
                                // The exception stands for a broken page function. Row 1 then
                                // keeps its stripe name "odd". Row 0 carries a "_tag" that would
                                // match a style, but tag_of returns an empty name for it, so it
                                // stays "even".
                                if (row.integer(u"n"_s) == 2)
                                    throw std::runtime_error("broken");
                                return row.integer(u"n"_s) == 3 ? u"over"_s : QString();
                            }});
            table.add_tag(u"over"_s, {u"#FDECEC"_s});
            table.set_data({row_of({{u"n"_s, 1}, {u"_tag"_s, u"over"_s}}), row_of({{u"n"_s, 2}}),
                            row_of({{u"n"_s, 3}})});
            QCOMPARE(table.row_style_name(0), u"even"_s);
            QCOMPARE(table.row_style_name(1), u"odd"_s);
            QCOMPARE(background(table, 2), over);
            // A failing tag_of is passed over silently, unlike a failing on_select, which brings
            // up a box.
            QVERIFY(ui::msg::testing::shown().isEmpty());
        }
    }

    void selection_and_double_click() {
        // Declared before the table because its callbacks hold references to them, so they outlive
        // it.
        QList<qint64> selected, doubled;
        int cleared = 0;
        DataTable table(
            nullptr, {{u"name"_s, u"姓名"_s, 90}},
            {.height = 5,
             .on_double = [&](const db::Row& row) { doubled.append(row.integer(u"id"_s)); },
             .on_select =
                 [&](const db::Row* row) {
                     if (row)
                         selected.append(row->integer(u"id"_s));
                     else
                         ++cleared;
                 }});
        table.resize(400, 300);
        table.show();
        // The mouse events below are aimed with visualRect, which needs a view that is laid out
        // and on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        table.set_data({row_of({{u"id"_s, 1}, {u"name"_s, u"张三"_s}}),
                        row_of({{u"id"_s, 2}, {u"name"_s, u"李四"_s}})});
        QVERIFY(!table.selected_row());

        table.select_row(1);
        // Selecting from code reaches on_select just as a click does.
        QCOMPARE(selected, (QList<qint64>{2}));
        QCOMPARE(table.selected_iid(), std::optional<int>(1));
        QCOMPARE(table.selected_row()->text(u"name"_s), u"李四"_s);

        QTableView* view = table.tree();
        const QRect first = view->visualRect(view->model()->index(0, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, first.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, first.center());
        QCOMPARE(selected.last(), 1);
        // One entry: the single click before the double-click selected the row but did not call
        // on_double. The Return key below adds the second.
        QCOMPARE(doubled, (QList<qint64>{1}));
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(doubled, (QList<qint64>{1, 1}));

        // Every redraw drops the selection, and the page hears of it.
        table.set_data(table.current_rows());
        QVERIFY(!table.selected_row());
        // Exactly one call with null. The first set_data had no selection to drop and made none.
        QCOMPARE(cleared, 1);
        // There are only rows 0 and 1, so this index selects nothing.
        table.select_row(5);
        QVERIFY(!table.selected_iid());
    }

    void a_failing_callback_shows_a_box() {
        DataTable table(nullptr, {{u"n"_s, u"n"_s, 40}},
                        {.on_select = [](const db::Row*) { throw std::runtime_error("boom"); }});
        table.set_data({row_of({{u"n"_s, 1}})});
        table.select_row(0);
        QCOMPARE(ui::msg::testing::last().title, u"操作失败"_s);
    }

    void visible_rows_set_the_height() {
        DataTable small(nullptr, {{u"n"_s, u"n"_s, 40}}, {.height = 5});
        DataTable large(nullptr, {{u"n"_s, u"n"_s, 40}}, {.height = 15});
        // Taking the difference cancels the heading and the frame, leaving the 15 - 5 = 10 extra
        // rows.
        QCOMPARE(large.sizeHint().height() - small.sizeHint().height(),
                 10 * theme::TABLE_ROW_HEIGHT);
        small.set_visible_rows(15);
        QCOMPARE(small.sizeHint().height(), large.sizeHint().height());
    }

    void alignment_spellings_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("align");
        QTest::newRow("w") << u"w"_s << int(widgets::Align::W);
        QTest::newRow("left") << u"left"_s << int(widgets::Align::W);
        QTest::newRow("e") << u"e"_s << int(widgets::Align::E);
        QTest::newRow("right") << u"right"_s << int(widgets::Align::E);
        QTest::newRow("center") << u"center"_s << int(widgets::Align::Center);
        QTest::newRow("middle") << u"middle"_s << int(widgets::Align::Center);
        QTest::newRow("n") << u"n"_s << int(widgets::Align::N);
        QTest::newRow("top") << u"top"_s << int(widgets::Align::N);
        QTest::newRow("s") << u"s"_s << int(widgets::Align::S);
        QTest::newRow("bottom") << u"bottom"_s << int(widgets::Align::S);
        // An unknown spelling falls back to the left.
        QTest::newRow("unknown") << u"x"_s << int(widgets::Align::W);
    }

    void alignment_spellings() {
        QFETCH(QString, text);
        QFETCH(int, align);
        QCOMPARE(int(widgets::Align(text).value()), align);
    }

    void hundred_thousand_rows() {
        DataTable table(nullptr, {{u"id"_s, u"编号"_s, 60},
                                  {u"name"_s, u"姓名"_s, 90},
                                  {u"cost"_s, u"费用"_s, 86, "e", widgets::money_cell}});
        table.show();
        db::Rows rows;
        rows.reserve(100000);
        for (int i = 0; i < 100000; ++i) {
            db::Row row;
            row.append(u"id"_s, qint64(i));
            row.append(u"name"_s, u"患者%1"_s.arg(i % 977));
            // 7919 shares no factor with 100000, so the remainders run through 0 to 99999 once
            // each in scattered order, and no two costs are equal. The largest product, 99999 *
            // 7919, is about 792 million and fits an int.
            row.append(u"cost"_s, double((i * 7919) % 100000) / 4.0);
            rows.append(row);
        }
        table.set_data(rows);
        QCOMPARE(table.row_count(), 100000);
        QCOMPARE(table.tree()->model()->rowCount(), 100000);
        // The second call turns the order to descending, which the loop below expects.
        table.sort_by(u"cost"_s);
        table.sort_by(u"cost"_s);
        const db::Rows& sorted = table.current_rows();
        for (qsizetype i = 1; i < sorted.size(); ++i)
            QVERIFY(sorted[i - 1].real(u"cost"_s) >= sorted[i].real(u"cost"_s));
        table.select_row(99999);
        // After the sort the last row has cost 0 and therefore id 0, so the 99999 is a position in
        // the list and not the record's id.
        QCOMPARE(table.selected_iid(), std::optional<int>(99999));
    }
};

QTEST_MAIN(TestDataTable)
#include "test_data_table.moc"
