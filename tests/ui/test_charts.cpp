// The canvas charts: their arithmetic as tables (axis maximum, number texts, label cuts,
// slice angles, legend lines, placements) and what each kind paints for a few small data
// sets, read back from the texts it placed and the colours of its pixels.
#include "ui/kit/charts.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QtTest>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// Paints a chart into an image of w × h and returns it.
QImage paint(charts::BaseChart& chart, int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    // A new QImage holds undefined memory, so without this fill the colour checks could read
    // leftover data where the chart paints nothing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    chart.render_to(painter, QSize(w, h));
    return image;
}

// Each channel may differ by up to 7, which leaves room for edge smoothing and rounding. Alpha is
// ignored, because a QColor built from a QRgb is opaque, so an unpainted transparent pixel reads
// as black here.
bool near_colour(QRgb pixel, const QColor& expected) {
    const QColor c(pixel);
    return std::abs(c.red() - expected.red()) < 8 && std::abs(c.green() - expected.green()) < 8 &&
           std::abs(c.blue() - expected.blue()) < 8;
}

} // namespace

// Qt Test runs the private slots one by one. A slot whose name ends in _data fills the table for
// the slot it is named after, which then runs once per row. The painting cases first render a
// chart and then ask it for the texts it recorded, so a render must come before any look at
// drawn_strings or drawn_texts.
class TestCharts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The maximum is the value rounded up to a round step times a power of ten: 23 goes to 25, 31
    // to 40, 160 to 200. A value already on a step stays, as 0.3 and 1000 do. Zero and negative
    // input give 1, which leaves the axis a height to divide by.
    void nice_max_data() {
        QTest::addColumn<double>("v");
        QTest::addColumn<double>("expected");
        QTest::newRow("zero") << 0.0 << 1.0;
        QTest::newRow("negative") << -5.0 << 1.0;
        QTest::newRow("7") << 7.0 << 7.5;
        QTest::newRow("8") << 8.0 << 10.0;
        QTest::newRow("23") << 23.0 << 25.0;
        QTest::newRow("160") << 160.0 << 200.0;
        QTest::newRow("0.3") << 0.3 << 0.3;
        QTest::newRow("1000") << 1000.0 << 1000.0;
        QTest::newRow("1") << 1.0 << 1.0;
        QTest::newRow("31") << 31.0 << 40.0;
    }
    void nice_max() {
        QFETCH(double, v);
        QFETCH(double, expected);
        // For doubles QCOMPARE allows a tiny relative difference, so a 0.3 that was computed by
        // scaling still matches.
        QCOMPARE(charts::nice_max(v), expected);
    }

    // Axis maxima for counts divide by four into whole steps: 5 gives 8 with a step of 2, 44 gives
    // 48 with a step of 12, and 101 gives 120 with a step of 30. No data still gives 4, so the
    // lines read 0 to 4.
    void whole_axis_max_data() {
        QTest::addColumn<double>("v");
        QTest::addColumn<double>("expected");
        QTest::newRow("none") << 0.0 << 4.0;
        QTest::newRow("one") << 1.0 << 4.0;
        QTest::newRow("three") << 3.0 << 4.0;
        QTest::newRow("five") << 5.0 << 8.0;
        QTest::newRow("nine") << 9.0 << 12.0;
        QTest::newRow("44 patients") << 44.0 << 48.0;
        QTest::newRow("hundred") << 100.0 << 100.0;
        QTest::newRow("101") << 101.0 << 120.0;
    }
    void whole_axis_max() {
        QFETCH(double, v);
        QFETCH(double, expected);
        QCOMPARE(charts::whole_axis_max(v), expected);
        // A maximum can match its row and still be split at fractions, so the grid lines
        // themselves are checked as well.
        for (const double line : charts::grid_values(expected))
            QCOMPARE(line, std::floor(line));
    }

    void counts_get_whole_grid_lines() {
        // Whole values select the whole-number scale: the largest is 3 and the axis ends at 4.
        QCOMPARE(charts::axis_max_of({{u"a"_s, 2.0}, {u"b"_s, 3.0}}), 4.0);
        QCOMPARE(charts::axis_max_of({{u"a"_s, 2.5}}), 2.5); // money keeps the finer scale
        charts::BarChart chart(nullptr, 220, u"card"_s, 400);
        chart.set_data(QList<std::pair<QString, qint64>>{{u"a"_s, 2}, {u"b"_s, 3}});
        // Grabbing paints the widget without showing it, and that paint records the strings read
        // below.
        chart.grab();
        for (const QString& label : {u"0"_s, u"1"_s, u"2"_s, u"3"_s, u"4"_s})
            QVERIFY(chart.drawn_strings().contains(label));
        // An axis ending at 3 would have its first line at 0.75, which number_text prints as 0.8.
        QVERIFY(!chart.drawn_strings().contains(u"0.8"_s));
    }

    void other_slice() {
        // The entry already called 其他 sits in the middle on purpose. The surplus entry f is added
        // to it, 7 + 3 = 10, and the sum moves to the end although it is now the largest, so there
        // is one such slice and not two.
        const QList<std::pair<QString, qint64>> seven = {{u"a"_s, 9}, {u"b"_s, 8}, {u"其他"_s, 7},
                                                         {u"c"_s, 6}, {u"d"_s, 5}, {u"e"_s, 4},
                                                         {u"f"_s, 3}};
        const charts::ChartData ring = charts::with_other(seven);
        QCOMPARE(
            ring,
            (charts::ChartData{
                {u"a"_s, 9}, {u"b"_s, 8}, {u"c"_s, 6}, {u"d"_s, 5}, {u"e"_s, 4}, {u"其他"_s, 10}}));
        const QList<std::pair<QString, qint64>> six = seven.mid(0, 6);
        QCOMPARE(charts::with_other(six).size(), 6); // the sixth is shown by its name
    }

    void number_text_data() {
        QTest::addColumn<double>("v");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 12.0 << u"12"_s;
        // 2.25 and 0.25 are exact in binary, so they are true ties and go to the even digit: 2.2
        // and 0.2. The stored 0.05 lies slightly above the tie and goes up to 0.1.
        QTest::newRow("tie to even") << 2.25 << u"2.2"_s;
        QTest::newRow("one decimal") << 12.5 << u"12.5"_s;
        QTest::newRow("binary above tie") << 0.05 << u"0.1"_s;
        QTest::newRow("quarter") << 0.25 << u"0.2"_s;
        QTest::newRow("three quarters") << 0.75 << u"0.8"_s;
        // The decimal is dropped after rounding, not before: 1.96 becomes 2.0 and is shown as 2.
        QTest::newRow("rounds to whole") << 1.96 << u"2"_s;
        QTest::newRow("zero") << 0.0 << u"0"_s;
    }
    void number_text() {
        QFETCH(double, v);
        QFETCH(QString, text);
        QCOMPARE(charts::number_text(v), text);
    }

    // Up to six characters stay as they are; a longer label keeps five and gains an ellipsis, so
    // it also takes six places. The six emoji are twelve UTF-16 units, and a cut based on
    // QString::size() would shorten them.
    void cut_label_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("shown");
        QTest::newRow("eight") << u"光子嫩肤二代疗程"_s << u"光子嫩肤二…"_s;
        QTest::newRow("six") << u"光子嫩肤疗程"_s << u"光子嫩肤疗程"_s;
        QTest::newRow("seven") << u"1234567"_s << u"12345…"_s;
        QTest::newRow("astral plane counts once") << u"😀😀😀😀😀😀"_s << u"😀😀😀😀😀😀"_s;
    }
    void cut_label() {
        QFETCH(QString, label);
        QFETCH(QString, shown);
        QCOMPARE(charts::cut_label(label), shown);
    }

    void donut_arithmetic() {
        // The total is 4, so one unit is 90 degrees, and each slice starts where the one before it
        // ends.
        const QList<charts::Slice> s = charts::donut_slices({1, 1, 2});
        QCOMPARE(s.size(), 3);
        QCOMPARE(s[0].start, 0.0);
        QCOMPARE(s[0].span, 90.0);
        QCOMPARE(s[1].start, 90.0);
        QCOMPARE(s[1].span, 90.0);
        QCOMPARE(s[2].start, 180.0);
        QCOMPARE(s[2].span, 180.0);
        // A total of zero must give empty slices and not a division by zero; the 0 of 0 legend
        // line below guards the same case.
        for (const charts::Slice& z : charts::donut_slices({0, 0}))
            QCOMPARE(z.span, 0.0);
        QCOMPARE(charts::legend_text(u"转介绍"_s, 1, 4), u"转介绍  1（25%）"_s);
        QCOMPARE(charts::legend_text(u"抖音"_s, 2, 4), u"抖音  2（50%）"_s);
        QCOMPARE(charts::legend_text(u"抖音"_s, 0, 0), u"抖音  0（0%）"_s);
        // The first argument is the centre line: seven rows begin 54 px above it, three rows 27
        // px.
        QCOMPARE(charts::legend_top(100, 7), 46.0);
        QCOMPARE(charts::legend_top(100, 3), 73.0);
        const charts::DonutLayout l = charts::donut_layout(400, 230);
        // The ring has a radius of 92, so with its centre at 108 it starts 16 px from the left
        // edge, and vertically it runs from 31 to 215 within the 230 px.
        QCOMPARE(l.diameter, 184.0);
        QCOMPARE(l.cx, 108.0);
        QCOMPARE(l.cy, 123.0);
    }

    void layouts() {
        const charts::BarLayout bar = charts::bar_layout(400, 220, 5, true);
        QCOMPARE(bar.top, 34.0);
        QCOMPARE(bar.plot_w, 336.0);
        QCOMPARE(bar.plot_h, 144.0);
        // Five slots share the 336 px plot, 336 / 5 = 67.2, and a bar takes 55% of its slot,
        // 36.96.
        QCOMPARE(bar.slot, 67.2);
        QCOMPARE(bar.bar_w, 36.96);
        // With two slots of 168 px the same share would be 92.4, so the bar width is capped at 46.
        QCOMPARE(charts::bar_layout(400, 220, 2, false).bar_w, 46.0);
        const charts::HBarLayout hbar = charts::hbar_layout(400, 220, 3, false);
        QCOMPARE(hbar.row_h, 30.0);
        QCOMPARE(hbar.area_w, 236.0);
        QCOMPARE(charts::hbar_row_centre(hbar, 1), 57.0);
        // Twelve rows have to share 176 px and shrink to about 14.7 each, while three rows keep
        // the 30 px seen above.
        QCOMPARE(charts::hbar_layout(400, 220, 12, true).row_h, 176.0 / 12);
        // A zero value still gets a 2 px stub, so its row stays visible.
        QCOMPARE(charts::hbar_length(236, 0, 1), 2.0);
        QCOMPARE(charts::hbar_length(236, 5, 10), 118.0);
        // A single point has no interval to spread over and goes to the middle, 46 + 336 / 2 =
        // 214; the last of three lands on the right edge, 46 + 336 = 382.
        QCOMPARE(charts::line_point_x(0, 1, 46, 336), 214.0);
        QCOMPARE(charts::line_point_x(2, 3, 46, 336), 382.0);
    }

    void empty_data_in_every_kind() {
        charts::BarChart bar;
        charts::HBarChart hbar;
        charts::DonutChart donut;
        charts::LineChart line;
        for (charts::BaseChart* chart : QList<charts::BaseChart*>{&bar, &hbar, &donut, &line}) {
            chart->set_data(charts::ChartData{}, u"标题"_s);
            paint(*chart, 400, 220);
            // The placeholder is the sole recorded text, even though a title was set, and it is
            // placed at the middle of the 400 × 220 area.
            QCOMPARE(chart->drawn_strings(), QStringList{u"暂无数据"_s});
            QCOMPARE(chart->drawn_texts().first().at, QPointF(200, 110));
        }
    }

    // The expected order is the order of painting: the grid labels from the bottom up, then for
    // each bar its value followed by its name. Bars of zero get a name but no value text.
    void bar_grid_labels_data() {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QStringList>("texts");
        // Counts get whole grid lines; amounts with decimals keep the finer scale.
        QTest::newRow("all zero") << QList<double>{0, 0}
                                  << QStringList{u"0"_s, u"1"_s,  u"2"_s, u"3"_s,
                                                 u"4"_s, u"甲"_s, u"乙"_s};
        QTest::newRow("3 and 7") << QList<double>{3, 7}
                                 << QStringList{u"0"_s, u"2"_s,  u"4"_s, u"6"_s, u"8"_s,
                                                u"3"_s, u"甲"_s, u"7"_s, u"乙"_s};
        // The axis ends at 7.5, so the lines fall at 1.875, 3.75 and 5.625 and are printed with
        // one decimal.
        QTest::newRow("2.5 and 7.5")
            << QList<double>{2.5, 7.5}
            << QStringList{u"0"_s,   u"1.9"_s, u"3.8"_s, u"5.6"_s, u"7.5"_s,
                           u"2.5"_s, u"甲"_s,  u"7.5"_s, u"乙"_s};
    }
    void bar_grid_labels() {
        QFETCH(QList<double>, values);
        QFETCH(QStringList, texts);
        charts::BarChart bar;
        bar.set_data(charts::ChartData{{u"甲"_s, values[0]}, {u"乙"_s, values[1]}});
        paint(bar, 400, 220);
        QCOMPARE(bar.drawn_strings(), texts);
    }

    void donut_draws_clockwise_from_noon() {
        charts::DonutChart donut(nullptr, 230);
        donut.set_data(charts::ChartData{{u"甲"_s, 1}, {u"乙"_s, 1}, {u"丙"_s, 2}});
        const QImage image = paint(donut, 400, 230);
        const charts::DonutLayout l = charts::donut_layout(400, 230);
        const double mid = l.r * 0.78; // inside the ring, outside the hole
        // Offsets count from the ring's centre with y growing downwards, so a negative dy is above
        // it. Equal offsets of 0.7 on both axes land on a diagonal at about the distance mid.
        const auto at = [&](double dx, double dy) {
            return image.pixel(int(l.cx + dx), int(l.cy + dy));
        };
        QVERIFY(near_colour(at(mid * 0.7, -mid * 0.7), theme::chart_color(0))); // 12 to 3
        QVERIFY(near_colour(at(mid * 0.7, mid * 0.7), theme::chart_color(1)));  // 3 to 6
        QVERIFY(near_colour(at(-mid * 0.7, mid * 0.7), theme::chart_color(2))); // left half
        QVERIFY(near_colour(at(-mid * 0.7, -mid * 0.7), theme::chart_color(2)));
        QVERIFY(near_colour(at(l.r * 0.45, 0), theme::color(u"card"_s))); // the hole
        const QStringList texts = donut.drawn_strings();
        QCOMPARE(texts.mid(0, 2), (QStringList{u"4"_s, u"合计"_s}));
        QCOMPARE(texts.mid(2),
                 (QStringList{u"甲  1（25%）"_s, u"乙  1（25%）"_s, u"丙  2（50%）"_s}));
    }

    void donut_zero_and_legend_limit() {
        charts::DonutChart zero(nullptr, 230);
        zero.set_data(charts::ChartData{{u"甲"_s, 0}, {u"乙"_s, 0}});
        const QImage image = paint(zero, 400, 230);
        const charts::DonutLayout l = charts::donut_layout(400, 230);
        // This point would lie on the ring if any slice were painted; the card colour there shows
        // that none was.
        QVERIFY(
            near_colour(image.pixel(int(l.cx + l.r * 0.8), int(l.cy)), theme::color(u"card"_s)));
        QCOMPARE(zero.drawn_strings(),
                 (QStringList{u"0"_s, u"合计"_s, u"甲  0（0%）"_s, u"乙  0（0%）"_s}));

        charts::DonutChart ten(nullptr, 230);
        charts::ChartData data;
        for (int i = 0; i < 10; ++i)
            data.append({u"项%1"_s.arg(i), 1});
        ten.set_data(data);
        paint(ten, 400, 230);
        // Two texts belong to the centre, the total and its caption, and the legend stops after
        // eight of the ten entries.
        QCOMPARE(ten.drawn_texts().size(), 2 + 8);
        // Seven items: the legend begins 54 px above the centre line.
        data.resize(7);
        ten.set_data(data);
        paint(ten, 400, 230);
        // Index 2 is the first legend line, after the two centre texts, and the 5 px lead from the
        // row's position down to its text. The layout l from above still applies because the size
        // is the same.
        QCOMPARE(ten.drawn_texts().at(2).at.y(), l.cy - 54 + 5);
    }

    void line_single_point_and_hbar_stub() {
        charts::LineChart line;
        line.set_data(charts::ChartData{{u"5月"_s, 3}});
        const QImage image = paint(line, 400, 220);
        const DrawnTextCheck check{line.drawn_texts()};
        QCOMPARE(check.find(u"5月"_s).x(), 46 + 336 / 2.0);
        // No area fill under a single point.
        QVERIFY(!near_colour(image.pixel(214, 180), QColor(u"#E8F1FD"_s)));

        charts::HBarChart hbar;
        hbar.set_data(charts::ChartData{{u"面部"_s, 0}, {u"颈部"_s, 4}});
        paint(hbar, 400, 220);
        const DrawnTextCheck bars{hbar.drawn_texts()};
        // Bars start at x = 104; the zero bar is a 2 px stub and its number follows after a gap of
        // 6. The 4 is the largest value and fills all 236 px.
        QCOMPARE(bars.find(u"0"_s).x(), 104 + 2 + 6.0);
        QCOMPARE(bars.find(u"4"_s).x(), 104 + 236 + 6.0);
        QCOMPARE(bars.find(u"面部"_s).x(), 94.0);
    }

private:
    // Looks up where a text was placed; if the same text occurs twice, the first one counts. The
    // slots above may use this type before its declaration because member function bodies are
    // compiled once the class is complete.
    struct DrawnTextCheck {
        QList<charts::DrawnText> texts;
        QPointF find(const QString& s) const {
            for (const charts::DrawnText& t : texts)
                if (t.text == s)
                    return t.at;
            // No expected position is negative, so a text that was not drawn fails the comparison
            // that asked for it.
            return {-1, -1};
        }
    };
};

// Starts a QApplication, which widgets need before they are created. The moc include after it
// supplies the meta-object code for a Q_OBJECT class that is defined in a source file.
QTEST_MAIN(TestCharts)
#include "test_charts.moc"
