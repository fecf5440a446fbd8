// The layout building blocks: placement and look of rows, cards and badges, the scrolling
// container's bar and wheel, tool windows, and the shared money and date formats.
#include "test_support/temp_data.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/layout.h"
#include "ui/kit/window_kit.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>

using namespace Qt::Literals::StringLiterals;

namespace {

// Width in pixels of n digit zeros set in font f. The label columns of kv_row() are specified in
// characters, so the tests turn 9 or 12 characters into pixels with the same font before
// comparing.
int zeros_wide(int n, const QFont& f) {
    return n * QFontMetrics(f).horizontalAdvance(u'0');
}

// Sends one wheel event to `target` at its centre, as the pointer over it would: marked as
// coming from the system, so that it travels up to the parents when `target` ignores it.
bool wheel(QWidget* target, int delta) {
    const QPointF local = QRectF(target->rect()).center();
    // The pixel delta stays empty and only the angle delta is set, as a plain notched mouse
    // reports it: 120 is one notch, and negative values scroll down.
    QWheelEvent ev(local, target->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&ev);
    QCoreApplication::instance()->notify(target, &ev); // sendEvent() would clear the mark
    // The flag is read after the event has travelled up, so true means that target or one of its
    // parents took it, and false that none of them did.
    return ev.isAccepted();
}

// Renders the widget with its children into an image and reads one pixel. The point is in image
// pixels, which match widget coordinates at a device pixel ratio of 1.
QColor pixel(QWidget* w, QPoint at) {
    return w->grab().toImage().pixelColor(at);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row.
class TestLayout : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the other slots. The tests compare fonts and palettes with theme::font()
    // and theme::color(), so the theme has to be applied before the first widget is built.
    void initTestCase() { theme::apply_theme(nullptr); }

    void money_data();
    void money();
    void centre_offset_rounds_down_data();
    void centre_offset_rounds_down();
    void db_today_follows_the_program_clock();

    void kv_row_places_label_and_value();
    void kv_row_shows_dash_for_empty_value_data();
    void kv_row_shows_dash_for_empty_value();
    void rows_without_a_box_layout_are_not_placed();
    void section_title_and_badge_and_rule();
    void card_title_wraps_inside_narrow_cards();
    void stat_card_replaces_only_the_figure();

    void scroll_bar_appears_only_while_content_does_not_fit();
    void inner_spans_the_view_and_keeps_long_content();
    void wrapped_content_takes_its_height_at_the_view_width();
    void wheel_scrolls_over_children_and_not_outside();
    void ensure_visible_scrolls_a_child_into_view();

    void tool_window_is_owned_with_min_max_buttons();
    void tool_window_without_delete_on_close_survives_closing();
};

void TestLayout::money_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<bool>("symbol");
    QTest::addColumn<QString>("expected");
    QTest::newRow("1340") << QVariant(1340) << 2 << true << u"¥1,340.00"_s;
    // The minus sign goes in front of the currency symbol, not between symbol and digits.
    QTest::newRow("negative") << QVariant(-1234.5) << 2 << true << u"-¥1,234.50"_s;
    QTest::newRow("millions") << QVariant(1234567.891) << 2 << true << u"¥1,234,567.89"_s;
    // 1234.5 lies exactly between 1234 and 1235, and the even neighbour wins; rounding half up
    // would show 1,235.
    QTest::newRow("balance, 0 decimals") << QVariant(1234.5) << 0 << true << u"¥1,234"_s;
    // 0.125 and 0.375 are exact in binary, so both are true ties: 12.5 hundredths go down to 12
    // and 37.5 go up to 38. A value such as 0.145 has no exact binary form and could not test the
    // rule.
    QTest::newRow("tie to even down") << QVariant(0.125) << 2 << true << u"¥0.12"_s;
    QTest::newRow("tie to even up") << QVariant(0.375) << 2 << true << u"¥0.38"_s;
    // The sign has to survive although the whole part is zero.
    QTest::newRow("-0.5") << QVariant(-0.5) << 2 << true << u"-¥0.50"_s;
    QTest::newRow("text") << QVariant(u"12.5"_s) << 2 << true << u"¥12.50"_s;
    // Text is taken as a number only as a whole. The comma makes "1,234" unreadable, so it counts
    // as zero and not as 1 or 1234.
    QTest::newRow("text with separator") << QVariant(u"1,234"_s) << 2 << true << u"¥0.00"_s;
    QTest::newRow("no number") << QVariant(u"abc"_s) << 2 << true << u"¥0.00"_s;
    QTest::newRow("null") << QVariant() << 2 << true << u"¥0.00"_s;
    QTest::newRow("no symbol") << QVariant(1234.5) << 2 << false << u"1,234.50"_s;
}

void TestLayout::money() {
    QFETCH(QVariant, value);
    QFETCH(int, decimals);
    QFETCH(bool, symbol);
    QFETCH(QString, expected);
    QCOMPARE(ui::money(value, decimals, symbol), expected);
    // Rows that use two decimals and the symbol are also checked through the short call, which
    // pins these two as the default arguments.
    if (decimals == 2 && symbol)
        QCOMPARE(ui::money(value), expected);
}

void TestLayout::centre_offset_rounds_down_data() {
    QTest::addColumn<int>("outer");
    QTest::addColumn<int>("inner");
    QTest::addColumn<int>("offset");
    QTest::newRow("room to spare") << 100 << 40 << 30;
    QTest::newRow("odd room") << 41 << 40 << 0;
    // The room is -1 and its half -0.5, which rounds down to -1. Plain integer division in C++
    // cuts toward zero and would give 0.
    QTest::newRow("one pixel short") << 39 << 40 << -1;
    // -3 halves to -1.5 and goes down to -2; the next row reaches the same -2 without any
    // rounding.
    QTest::newRow("three short") << 37 << 40 << -2;
    QTest::newRow("four short") << 36 << 40 << -2;
}

// The offset rounds toward minus infinity, so the odd pixel falls on the same side whether the
// window fits its screen or overhangs it.
void TestLayout::centre_offset_rounds_down() {
    QFETCH(int, outer);
    QFETCH(int, inner);
    QFETCH(int, offset);
    QCOMPARE(ui::centre_offset(outer, inner), offset);
}

// The two times are one second apart but cross both a day and a month end, so a date that was
// cached or taken from the real clock would fail one of the comparisons.
void TestLayout::db_today_follows_the_program_clock() {
    test_support::TempDataDir dir;
    test_support::set_now(u"2025-02-28 23:59:59"_s);
    QCOMPARE(ui::db_today(), u"2025-02-28"_s);
    test_support::set_now(u"2025-03-01 00:00:00"_s);
    QCOMPARE(ui::db_today(), u"2025-03-01"_s);
}

void TestLayout::kv_row_places_label_and_value() {
    ui::Card card;
    QWidget* row = ui::kv_row(&card, u"过敏史"_s, u"青霉素"_s);
    // The optional arguments are the label width in characters, here 12 instead of the default 9,
    // and the theme key of the row's background.
    QWidget* wide = ui::kv_row(&card, u"身份证号"_s, u"x"_s, 12, u"bg"_s);
    // Nothing here adds the rows to the card: kv_row() appends each one to the body of the card it
    // is given, in call order.
    QCOMPARE(card.body()->count(), 2);
    QCOMPARE(card.body()->itemAt(0)->widget(), row);
    QCOMPARE(row->layout()->contentsMargins(), QMargins(0, 2, 0, 2));

    auto* label = row->findChild<QLabel*>(u"kvLabel"_s);
    auto* value = row->findChild<QLabel*>(u"kvValue"_s);
    QVERIFY(label && value);
    QCOMPARE(label->text(), u"过敏史"_s);
    QCOMPARE(label->font().pointSize(), 9);
    QCOMPARE(label->palette().color(QPalette::WindowText), theme::color(u"text_muted"_s));
    // Read before the card is shown, so the width must already be fixed by kv_row() and not result
    // from the layout of the visible window. Equal label widths are what line up the values of
    // stacked rows.
    QCOMPARE(label->width(), zeros_wide(9, theme::font(9)));
    QCOMPARE(wide->findChild<QLabel*>(u"kvLabel"_s)->width(), zeros_wide(12, theme::font(9)));
    QCOMPARE(value->text(), u"青霉素"_s);
    QCOMPARE(value->palette().color(QPalette::WindowText), theme::color(u"text"_s));
    QVERIFY(value->wordWrap());
    // The value wraps, and this limit keeps its lines from growing beyond 520 pixels on a wide
    // card.
    QCOMPARE(value->maximumWidth(), 520);

    // The row's own background, and the card's around the row.
    card.resize(700, 200);
    // The pixel checks need final positions, so the card is shown and exposed before any point is
    // mapped.
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    // Four pixels from the right edge at half height, well past the label and the one-letter
    // value, so the sample hits background and not text.
    const QPoint in_wide = wide->mapTo(&card, QPoint(wide->width() - 4, wide->height() / 2));
    QCOMPARE(pixel(&card, in_wide), theme::color(u"bg"_s));
    // y = 0 is still inside the row, in its top margin of 2 pixels. The card's colour must show
    // there, which means that the row's background fills only the area within its margins.
    const QPoint above_wide = wide->mapTo(&card, QPoint(wide->width() - 4, 0));
    QCOMPARE(pixel(&card, above_wide), theme::color(u"card"_s));
}

void TestLayout::kv_row_shows_dash_for_empty_value_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");
    // Null and empty strings are both shown as a dash. The "0" row guards against treating a zero
    // as missing.
    QTest::newRow("null") << QString() << u"—"_s;
    QTest::newRow("empty") << u""_s << u"—"_s;
    QTest::newRow("zero is a value") << u"0"_s << u"0"_s;
}

void TestLayout::kv_row_shows_dash_for_empty_value() {
    QFETCH(QString, value);
    QFETCH(QString, shown);
    QWidget parent;
    QWidget* row = ui::kv_row(&parent, u"手机"_s, value);
    QCOMPARE(row->findChild<QLabel*>(u"kvValue"_s)->text(), shown);
}

void TestLayout::rows_without_a_box_layout_are_not_placed() {
    QWidget parent;
    auto* grid = new QGridLayout(&parent);
    // With a grid the row still becomes a child of the parent, but the grid stays untouched and
    // the caller has to place the row. placement_layout() reports this case with a null pointer.
    QWidget* row = ui::kv_row(&parent, u"姓名"_s, u"张三"_s);
    QVERIFY(row);
    QCOMPARE(row->parentWidget(), &parent);
    QCOMPARE(grid->count(), 0);
    QCOMPARE(ui::placement_layout(&parent), nullptr);

    // A parent without any layout gets a plain vertical one.
    QWidget bare;
    // The layout created on demand has zero margins, unlike a default QVBoxLayout with the style's
    // margins, so the title starts at the edge of its parent.
    ui::section_title(&bare, u"基本信息"_s);
    QVERIFY(qobject_cast<QVBoxLayout*>(bare.layout()));
    QCOMPARE(bare.layout()->count(), 1);
    QCOMPARE(bare.layout()->contentsMargins(), QMargins());
}

void TestLayout::section_title_and_badge_and_rule() {
    ui::ScrollableFrame frame;
    // The parent must be the frame's inner widget, not the frame: inner carries the layout that
    // scrolls, and the title lands there as its first item.
    QWidget* title = ui::section_title(frame.inner(), u"基本信息"_s);
    QCOMPARE(frame.inner_layout()->itemAt(0)->widget(), title);
    QCOMPARE(title->layout()->contentsMargins(), QMargins(0, 10, 0, 4));
    auto* text = title->findChild<QLabel*>(u"sectionText"_s);
    QCOMPARE(text->text(), u" 基本信息"_s);
    QCOMPARE(text->font().pointSize(), 10);
    QVERIFY(text->font().bold());
    auto* bar = title->findChild<QFrame*>(u"sectionBar"_s);
    // The frame is never shown, so these 3 by 14 pixels have to be set by section_title() itself.
    QCOMPARE(bar->size(), QSize(3, 14));
    QCOMPARE(bar->palette().color(QPalette::Window), theme::color(u"primary"_s));

    QWidget holder;
    QLabel* b = ui::badge(&holder, u"VIP"_s);
    // The text gets a space on both sides in addition to the contents margins.
    QCOMPARE(b->text(), u" VIP "_s);
    QCOMPARE(b->font().pointSize(), 8);
    QCOMPARE(b->contentsMargins(), QMargins(4, 1, 4, 1));
    QCOMPARE(b->palette().color(QPalette::WindowText), theme::color(u"primary"_s));
    QCOMPARE(b->palette().color(QPalette::Window), theme::color(u"primary_light"_s));
    // The colour arguments take either a literal such as "#BF2C2C" or a theme key such as
    // "danger_bg"; this call mixes both forms.
    QLabel* over = ui::badge(&holder, u"已逾期"_s, u"#BF2C2C"_s, u"danger_bg"_s);
    QCOMPARE(over->palette().color(QPalette::WindowText), QColor(u"#BF2C2C"_s));
    QCOMPARE(over->palette().color(QPalette::Window), theme::color(u"danger_bg"_s));
    QVERIFY(!holder.layout()); // the caller places badges

    QFrame* rule = ui::hline(&holder, u"primary"_s);
    // Minimum and maximum are both 1, which fixes the thickness in whatever layout the line is
    // put.
    QCOMPARE(rule->maximumHeight(), 1);
    QCOMPARE(rule->minimumHeight(), 1);
    QCOMPARE(rule->palette().color(QPalette::Window), theme::color(u"primary"_s));
    QCOMPARE(ui::hline(&holder)->palette().color(QPalette::Window), theme::color(u"border"_s));
}

void TestLayout::card_title_wraps_inside_narrow_cards() {
    ui::Card card(nullptr, u"近三个月的治疗项目与储值消费明细"_s);
    QLabel* title = card.title_label();
    QVERIFY(title);
    QCOMPARE(title->font().pointSize(), 11);
    QVERIFY(title->font().bold());
    QVERIFY(title->wordWrap());
    // The limit in force before the card has been given a size; later it follows the card's width.
    QCOMPARE(title->maximumWidth(), 240);
    card.resize(600, 200);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    // The limit is the card's width less 34: 600 - 34 = 566.
    QCOMPARE(title->maximumWidth(), 566);
    // The title sits inside the border of 1 pixel plus a padding of 14 to the left and 11 above.
    QCOMPARE(title->mapTo(&card, QPoint(0, 0)), QPoint(1 + 14, 1 + 11));
    card.resize(150, 200);
    // 150 - 34 would leave 116, but the limit does not drop below 160. The check polls because the
    // resize may take effect only once events have been processed.
    QTRY_COMPARE(title->maximumWidth(), 160);

    // The border in "border" and the card's white inside it.
    const QImage img = card.grab().toImage();
    // Column 0 is the border itself. Column 5 lies between the border and the title's left edge at
    // 15, so no text can disturb the second sample.
    QCOMPARE(img.pixelColor(0, 100), theme::color(u"border"_s));
    QCOMPARE(img.pixelColor(5, 100), theme::color(u"card"_s));

    // Without a title the content starts right inside the border.
    ui::Card plain;
    // Callers must be ready for a null title_label(): a card built without a title has none.
    QVERIFY(!plain.title_label());
    auto* child = new QLabel(u"内容"_s);
    plain.body()->addWidget(child);
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    QCOMPARE(child->mapTo(&plain, QPoint(0, 0)), QPoint(1, 1));
}

void TestLayout::stat_card_replaces_only_the_figure() {
    ui::StatCard card(nullptr, u"储值余额"_s, u"1,340"_s, u"money"_s, u"元"_s);
    QCOMPARE(card.caption_label()->text(), u"储值余额"_s);
    QCOMPARE(card.caption_label()->font().pointSize(), 9);
    QCOMPARE(card.value_label()->font().pointSize(), 20);
    QVERIFY(card.value_label()->font().bold());
    QCOMPARE(card.value_label()->palette().color(QPalette::WindowText), theme::color(u"money"_s));
    // The unit is stored with a leading space that separates it from the figure, so its label text
    // differs from the string passed in.
    QCOMPARE(card.unit_label()->text(), u" 元"_s);
    QCOMPARE(card.unit_label()->contentsMargins().top(), 8);

    // Only the figure may change; caption and unit are compared again afterwards.
    card.set_value(u"2,000"_s);
    QCOMPARE(card.value(), u"2,000"_s);
    QCOMPARE(card.caption_label()->text(), u"储值余额"_s);
    QCOMPARE(card.unit_label()->text(), u" 元"_s);

    card.resize(240, 90);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    // The card is 90 pixels high with a border in rows 0 and 89, so rows 1 and 88 are the first
    // and last ones the bar can cover.
    const QImage img = card.grab().toImage();
    for (int y : {1, 45, 88})
        QCOMPARE(img.pixelColor(2, y), theme::color(u"money"_s)); // the bar, full height
    // The bar takes columns 1 to 4, so column 6 is already card background.
    QCOMPARE(img.pixelColor(6, 45), theme::color(u"card"_s));
    // From the left: 1 for the border, 4 for the bar and 13 of padding, which puts the caption at
    // x = 18.
    QCOMPARE(card.caption_label()->mapTo(&card, QPoint(0, 0)), QPoint(1 + 4 + 13, 1 + 12));

    ui::StatCard plain(nullptr, u"今日就诊"_s, u"12"_s);
    // The unit label exists only when a unit is given, so unit_label() can be null. The colour key
    // falls back to "primary".
    QVERIFY(!plain.unit_label());
    QCOMPARE(plain.color_key(), u"primary"_s);
}

void TestLayout::scroll_bar_appears_only_while_content_does_not_fit() {
    ui::ScrollableFrame frame;
    auto* content = new QWidget;
    content->setFixedHeight(400);
    frame.inner_layout()->addWidget(content);
    frame.resize(300, 400);
    QVERIFY(!frame.bar_shown()); // a new container starts without the bar
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QVERIFY(!frame.bar_shown());
    QVERIFY(!frame.scroll_bar()->isVisible());
    QCOMPARE(frame.canvas()->width(), 300);

    // A few pixels more than the view: the bar comes, at the right over the full height.
    content->setFixedHeight(405);
    // Showing the bar narrows the view, which can change the height of the content in turn. The
    // frame settles this while events run, hence the polling.
    QTRY_VERIFY(frame.bar_shown());
    QVERIFY(frame.scroll_bar()->isVisible());
    const int bar_w = frame.scroll_bar()->width();
    QVERIFY(bar_w > 0);
    QCOMPARE(frame.scroll_bar()->geometry(), QRect(300 - bar_w, 0, bar_w, 400));
    QCOMPARE(frame.canvas()->width(), 300 - bar_w);
    QCOMPARE(frame.inner()->width(), 300 - bar_w);

    // Still a little too tall: the bar stays rather than flickering away and back.
    content->setFixedHeight(402);
    // bar_shown() is already true here and would pass before the frame had reacted. Waiting for
    // the new inner height first makes the next check meaningful.
    QTRY_COMPARE(frame.inner()->height(), 402); // the frame has placed the shorter content
    QVERIFY(frame.bar_shown());

    // Fitting again hides it and gives the width back.
    content->setFixedHeight(390);
    QTRY_VERIFY(!frame.bar_shown());
    QVERIFY(!frame.scroll_bar()->isVisible());
    QCOMPARE(frame.inner()->width(), 300);
    // The pair holds the start and end of the visible part as fractions of the content; 0 to 1
    // means that all of it is in view.
    QCOMPARE(frame.visible_fraction(), std::make_pair(0.0, 1.0));
}

void TestLayout::inner_spans_the_view_and_keeps_long_content() {
    ui::ScrollableFrame frame(nullptr, u"card"_s);
    auto* content = new QWidget;
    content->setFixedHeight(100);
    frame.inner_layout()->addWidget(content);
    frame.resize(320, 400);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    // Short content: inner fills the visible area.
    QCOMPARE(frame.inner()->geometry(), QRect(0, 0, 320, 400));
    // The colour has to reach the bottom of the 400 pixel view although the content is only 100
    // pixels high.
    QCOMPARE(pixel(&frame, QPoint(10, 390)), theme::color(u"card"_s));

    content->setFixedHeight(1000);
    QTRY_COMPARE(frame.inner()->height(), 1000);
    // The furthest offset is the content height less the view height: 1000 - 400 = 600.
    QCOMPARE(frame.scroll_bar()->maximum(), 600);
    frame.scroll_units(3); // a unit is a tenth of the view
    // The view is 400 high, so a unit is 40 pixels and three units are 120. The content moves up
    // by that amount, which makes the y of inner negative.
    QCOMPARE(frame.offset(), 120);
    QCOMPARE(frame.inner()->y(), -120);
    QCOMPARE(frame.scroll_bar()->value(), 120);
    // 120 / 1000 = 0.12 at the top edge and (120 + 400) / 1000 = 0.52 at the bottom edge.
    QCOMPARE(frame.visible_fraction(), std::make_pair(0.12, 0.52));
    // The link works in both directions: scrolling moves the bar, and moving the bar scrolls the
    // content.
    frame.scroll_bar()->setValue(300);
    QCOMPARE(frame.offset(), 300);
    // 100 units would be 4000 pixels; the offset stops at 600, and on the way back at 0.
    frame.scroll_units(100);
    QCOMPARE(frame.offset(), 600); // never past the end
    frame.scroll_units(-100);
    QCOMPARE(frame.offset(), 0);
}

void TestLayout::wrapped_content_takes_its_height_at_the_view_width() {
    ui::ScrollableFrame frame;
    auto* text = new QLabel(QString(u"术后注意防晒，避免辛辣刺激饮食。"_s).repeated(12));
    text->setWordWrap(true);
    frame.inner_layout()->addWidget(text);
    frame.resize(900, 300);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QVERIFY(!frame.bar_shown());
    QCOMPARE(frame.inner()->height(), 300);

    // Narrow enough that the text needs more lines than the view holds.
    frame.resize(120, 300);
    QTRY_VERIFY(frame.bar_shown());
    // The width is taken after the bar has claimed its share. A height worked out for the full 120
    // pixels could miss a line, because the narrower text may wrap once more.
    const int view_w = frame.canvas()->width();
    QCOMPARE(frame.inner()->width(), view_w);
    QCOMPARE(frame.inner()->height(), text->heightForWidth(view_w));
    QVERIFY(text->height() >= text->heightForWidth(view_w)); // no line cut off
}

void TestLayout::wheel_scrolls_over_children_and_not_outside() {
    QWidget window;
    auto* lay = new QVBoxLayout(&window);
    auto* outside = new QLabel(u"页头"_s);
    lay->addWidget(outside);
    auto* frame = new ui::ScrollableFrame;
    lay->addWidget(frame);
    auto* thumb = new QLabel(u"缩略图"_s);
    thumb->setFixedHeight(1000);
    frame->inner_layout()->addWidget(thumb);
    window.resize(300, 440);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(frame->bar_shown());
    // The layout of the window decides the frame's height, so the unit is computed from it and not
    // written as a fixed number.
    const int unit = frame->height() / 10;

    // One notch down over a child inside the content scrolls the container three units.
    QVERIFY(wheel(thumb, -120));
    // The label ignores the wheel, so the event climbs to the container, which takes it and
    // reports it as accepted.
    QCOMPARE(frame->offset(), 3 * unit);
    QVERIFY(wheel(frame->canvas(), 120));
    QCOMPARE(frame->offset(), 0);
    // Fine-grained wheels add up to the same distance.
    for (int i = 0; i < 8; ++i)
        wheel(thumb, -15);
    // Eight steps of 15 make the 120 of one notch. Each step alone is worth 3 * 15 / 120 = 0.375
    // units, so the fractions must be carried over; dropping them would leave the offset at 0.
    QCOMPARE(frame->offset(), 3 * unit);

    // Outside the container the wheel does not reach it.
    wheel(outside, -120);
    // The label is a sibling of the frame. Its ignored event climbs to the window and never passes
    // through the frame.
    QCOMPARE(frame->offset(), 3 * unit);

    // With nothing to scroll the event is left to the enclosing widgets.
    thumb->setFixedHeight(50);
    // The container was scrolled by three units when the content shrank, so the final check also
    // shows that the offset falls back to 0.
    QTRY_VERIFY(!frame->bar_shown());
    QVERIFY(!wheel(thumb, -120));
    QCOMPARE(frame->offset(), 0);
}

void TestLayout::ensure_visible_scrolls_a_child_into_view() {
    ui::ScrollableFrame frame;
    QList<QWidget*> rows;
    for (int i = 0; i < 20; ++i) {
        auto* row = new QWidget;
        row->setFixedHeight(50);
        frame.inner_layout()->addWidget(row);
        rows << row;
    }
    frame.resize(300, 200);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    frame.ensure_visible(rows.at(10)); // rows 10 spans 500..550
    // The scroll is the smallest that helps: the row's lower edge at 550 meets the bottom of the
    // 200 pixel view, 550 - 200 = 350.
    QCOMPARE(frame.offset(), 350);
    // Row 8 covers 400 to 450 and the view shows 350 to 550, so nothing moves.
    frame.ensure_visible(rows.at(8)); // already visible
    QCOMPARE(frame.offset(), 350);
    // Row 2 starts at 100, above the view, so this time the row's upper edge is aligned with the
    // top.
    frame.ensure_visible(rows.at(2));
    QCOMPARE(frame.offset(), 100);
}

void TestLayout::tool_window_is_owned_with_min_max_buttons() {
    // On the heap, because the test deletes the owner itself at the end to see what happens to its
    // windows.
    auto* parent = new QWidget;
    parent->show();
    // QPointer turns null when the widget is destroyed, which is how the test observes a deletion.
    QPointer<QWidget> window = new QWidget;
    ui::make_tool_window(window, parent);
    QVERIFY(window->isWindow());
    // The widget is a top-level window and a child at once; the parent link gives it an owner
    // without embedding it.
    QCOMPARE(window->parentWidget(), parent);
    const Qt::WindowFlags flags = window->windowFlags();
    QCOMPARE(window->windowType(), Qt::Window);
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The platform window is transient for the owner's: minimised and restored with it.
    QCOMPARE(window->windowHandle()->transientParent(), parent->windowHandle());
    window->showMinimized();
    window->showNormal();
    QVERIFY(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

    window->close();
    // Delete-on-close goes through deleteLater(), and no event loop runs here to carry it out.
    // Flushing the deferred deletions makes it happen now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window.isNull());

    // A window still open goes with its owner.
    QPointer<QWidget> second = new QWidget;
    ui::make_tool_window(second, parent);
    second->show();
    // Deleting the parent destroys its children at once, so no flush is needed before the check.
    delete parent;
    QVERIFY(second.isNull());
}

void TestLayout::tool_window_without_delete_on_close_survives_closing() {
    QWidget parent;
    auto* dialog = new QWidget;
    dialog->show(); // already shown: made a tool window in place and shown again
    ui::make_tool_window(dialog, &parent, false);
    // Reparenting a widget or changing its window flags hides it in Qt, so a window that was
    // visible has to be shown again.
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->parentWidget(), &parent);
    QVERIFY(!dialog->testAttribute(Qt::WA_DeleteOnClose));
    QPointer<QWidget> guard = dialog;
    dialog->close();
    // The same flush as for a self-deleting window: a deletion that was queued by mistake would be
    // carried out here and clear the guard. The dialog is finally destroyed with its parent.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!guard.isNull());
}

// Creates the QApplication that widgets need and runs the slots. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestLayout)
#include "test_layout.moc"
