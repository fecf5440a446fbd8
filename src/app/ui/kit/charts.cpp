/*
 * Paints bar, horizontal bar, donut and line charts from lists of labels and values. The free
 * functions compute scales, layouts and texts without a painter, and the widgets turn their
 * results into drawing calls. set_data() stores the data and asks for a repaint; paintEvent()
 * calls render_to(), which fills the background and then calls the chart's own draw(). Text goes
 * through BaseChart::text(), which also records it for drawn_strings().
 */
#include "ui/kit/charts.h"

#include "format.h"
#include "ui/kit/theme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace charts {

using namespace Qt::Literals::StringLiterals;

namespace {

double largest(const ChartData& data) {
    double v = 0;
    // The flag lets the first value replace the initial 0, so data that is all negative gives its
    // largest negative value. Empty data gives 0.
    bool first = true;
    for (const auto& [label, value] : data) {
        if (first || value > v)
            v = value;
        first = false;
    }
    return v;
}

} // namespace

// ---- arithmetic ----

double nice_max(double v) {
    // Written as a negation so that NaN is caught along with zero and negatives; log10 has no
    // usable result for them, and callers divide by the maximum.
    if (!(v > 0))
        return 1.0;
    // The power of ten at or below v. For 37 it is 10, and the first step that reaches 37 is 4.0,
    // so the axis ends at 40.
    const double b = std::pow(10.0, std::floor(std::log10(v)));
    for (const double step : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 7.5, 10.0}) {
        if (step * b >= v)
            return step * b;
    }
    // The last step normally ends the loop; this covers a v that rounding in log10 leaves just
    // above it.
    return 10.0 * b;
}

// Finds a maximum whose four grid steps are whole numbers, so that counts get no fractional axis
// labels. For 45 a quarter is 11.25; 10 is too small and 12 fits, which gives 48 with lines at 0,
// 12, 24, 36 and 48.
double whole_axis_max(double v) {
    if (!(v > 0))
        return 4.0;
    const double quarter = v / 4.0;
    for (double power = 1.0;; power *= 10.0) {
        for (const double m : {1.0, 1.2, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 7.5, 8.0}) {
            const double step = m * power;
            // Skips fractional steps such as 1.2 or 2.5 in the first round; multiplied by 10 they
            // become 12 and 25 and count.
            if (step == std::floor(step) && step >= quarter)
                return 4.0 * step;
        }
    }
}

double axis_max_of(const ChartData& data) {
    // An empty list counts as whole, so its axis ends at 4.
    const bool whole = std::all_of(data.cbegin(), data.cend(), [](const auto& pair) {
        return std::isfinite(pair.second) && pair.second == std::floor(pair.second);
    });
    const double top = largest(data);
    return whole ? whole_axis_max(top) : nice_max(top);
}

ChartData with_other(const ChartData& data, int shown) {
    // One entry over the limit is left alone, because folding it would take up as many places as
    // it saves. With `shown` 5, six entries stay as they are and seven become five plus "其他"
    // holding the last two.
    if (data.size() <= shown + 1)
        return data;
    const QString other = u"其他"_s;
    ChartData head;
    double rest = 0;
    for (const auto& [label, value] : data) {
        // Keeps the first entries in the given order, so the caller sorts beforehand. An entry
        // already named "其他" joins the rest wherever it stands, so the name does not appear twice.
        if (label != other && head.size() < shown)
            head.append({label, value});
        else
            rest += value;
    }
    head.append({other, rest});
    return head;
}

ChartData with_other(const QList<std::pair<QString, qint64>>& data, int shown) {
    ChartData values;
    for (const auto& [label, n] : data)
        values.append({label, double(n)});
    return with_other(values, shown);
}

QString number_text(double v) {
    if (std::isfinite(v) && v == std::floor(v))
        return format::fixed(v, 0);
    // One decimal, dropped when it is zero: 3.04 becomes "3.0" and then "3". A small negative such
    // as -0.04 would end as "-0", which is turned into "0".
    QString text = format::fixed(v, 1);
    if (text.endsWith(u".0"_s))
        text.chop(2);
    return text == u"-0"_s ? u"0"_s : text;
}

QString plain_text(double v) {
    // The bound keeps the value well inside the range of qint64 and of the whole numbers a double
    // holds exactly.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        return QString::number(static_cast<qint64>(v));
    return format::repr_double(v);
}

QString cut_label(const QString& label, int max) {
    // Counts code points and not UTF-16 units, so a character outside the basic plane is not cut
    // in half. The ellipsis counts towards `max`: eight characters with a limit of 6 become five
    // and "…".
    const QList<uint> points = label.toUcs4();
    if (points.size() <= max)
        return label;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), max - 1) +
           u"…"_s;
}

QList<double> grid_values(double axis_max) {
    QList<double> values;
    for (int i = 0; i <= 4; ++i)
        values.append(axis_max * i / 4.0);
    return values;
}

// With a width of 464 the plot is 400 wide. Four bars get slots of 100, and 0.55 of that is 55,
// capped at 46; ten bars get slots of 40 and a width of 22. Without bars the whole plot is one
// slot, which avoids dividing by zero.
BarLayout bar_layout(double w, double h, int n, bool titled) {
    BarLayout l;
    l.top = titled ? 34 : 30;
    l.plot_w = w - 64;
    l.plot_h = h - l.top - 42;
    l.slot = n > 0 ? l.plot_w / n : l.plot_w;
    l.bar_w = std::min(0.55 * l.slot, 46.0);
    return l;
}

HBarLayout hbar_layout(double w, double h, int n, bool titled) {
    HBarLayout l;
    l.top = titled ? 32 : 12;
    l.area_w = w - l.label_w - 60;
    // Rows share the height but stop growing at 30: at a height of 220 with a title there are 176
    // to share, so eight rows get 22 each and four get 30 instead of 44.
    l.row_h = std::min((h - l.top - 12) / std::max(n, 1), 30.0);
    return l;
}

double hbar_row_centre(const HBarLayout& layout, int i) {
    return layout.top + layout.row_h * (i + 0.5);
}

// At least 2 pixels, so a zero or negative value still leaves a visible mark. `scale_max` must not
// be zero.
double hbar_length(double area_w, double value, double scale_max) {
    return std::max(2.0, area_w * value / scale_max);
}

// At 400 by 220 the diameter is the smaller of 180 and 184, so the ring runs from 28 to 208. Its
// centre lies 8 below the middle, which leaves room above for the title.
DonutLayout donut_layout(double w, double h) {
    DonutLayout l;
    l.diameter = std::min(h - 40, 0.46 * w);
    l.cx = 16 + l.diameter / 2;
    l.cy = h / 2 + 8;
    l.r = l.diameter / 2;
    return l;
}

QList<Slice> donut_slices(const QList<double>& values) {
    double total = 0;
    for (const double v : values)
        total += v;
    QList<Slice> slices;
    double start = 0;
    for (const double v : values) {
        // Degrees, laid end to end from 0: the values 1 and 3 give spans of 90 and 270. A total
        // that is not positive gives zero spans, which DonutChart::draw() skips.
        const double span = total > 0 ? 360.0 * v / total : 0.0;
        slices.append({start, span});
        start += span;
    }
    return slices;
}

QString legend_text(const QString& label, double value, double total) {
    // A zero total is replaced by 1, so the share comes out as a number. The value itself is shown
    // without its fraction, cut and not rounded.
    const double share = value / (total == 0 ? 1.0 : total) * 100.0;
    return u"%1  %2（%3%）"_s.arg(label, QString::number(static_cast<qint64>(std::trunc(value))),
                                  format::fixed(share, 0));
}

double legend_top(double cy, int n) {
    // Half of the 18-pixel line step for each line, which centres the legend: four lines start 36
    // above the centre. From six lines on the top stays put and the list grows downwards.
    return cy - 9.0 * std::min(n, 6);
}

double line_point_x(int i, int n, double left, double plot_w) {
    // A single point goes to the middle, which also avoids dividing by n - 1 = 0. Four points over
    // a width of 300 stand 100 apart, the first and last on the plot's edges.
    if (n <= 1)
        return left + plot_w / 2;
    return left + i * plot_w / (n - 1);
}

// ---- widgets ----

BaseChart::BaseChart(QWidget* parent, int height, const QString& background, int width)
    : QWidget(parent)
    , m_background(background)
    , m_width(width) {
    setFixedHeight(height);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    // Tells Qt not to clear the widget before painting, so render_to() has to fill the whole area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

BaseChart::~BaseChart() = default;

void BaseChart::set_data(const ChartData& data, const QString& title) {
    m_data = data;
    m_title = title;
    setAccessibleName(title);
    redraw();
}

void BaseChart::set_data(const QList<std::pair<QString, qint64>>& data, const QString& title) {
    ChartData converted;
    converted.reserve(data.size());
    for (const auto& [label, value] : data)
        converted.append({label, static_cast<double>(value)});
    set_data(converted, title);
}

void BaseChart::redraw() {
    // The drawing itself happens in the next paint, which also follows every size change.
    update();
}

QStringList BaseChart::drawn_strings() const {
    QStringList list;
    for (const DrawnText& t : m_texts)
        list << t.text;
    return list;
}

QSize BaseChart::sizeHint() const {
    return {m_width, height()};
}

void BaseChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    render_to(painter, size());
}

void BaseChart::render_to(QPainter& painter, QSize size) {
    // Before the canvas is laid out it reads as empty; draw for the default size then.
    if (size.width() <= 0 || size.height() <= 0)
        size = {400, 220};
    // Emptied before every drawing, so drawn_strings() gives the texts of the latest one and not a
    // growing list.
    m_texts.clear();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(0, 0, size.width(), size.height()), theme::color(m_background));
    // Empty data stops here, so draw() can rely on at least one item when called from this
    // function. The title is not drawn either.
    if (m_data.isEmpty()) {
        text(painter, u"暂无数据"_s, QPointF(size.width() / 2.0, size.height() / 2.0),
             theme::font(10), u"text_light"_s);
    } else {
        draw(painter, size.width(), size.height());
    }
    painter.restore();
}

void BaseChart::text(QPainter& painter, const QString& s, QPointF at, const QFont& font,
                     const QString& color, Qt::Alignment align) {
    painter.setFont(font);
    painter.setPen(theme::color(color));
    constexpr double SPAN = 2000;
    // The box is far wider than the text and twice its line height, so the text is neither wrapped
    // nor cut by it. `at` is the box's right edge, left edge or middle, depending on the
    // alignment, and its vertical centre.
    const double line = QFontMetricsF(font).height() * 2;
    QRectF box;
    if (align & Qt::AlignRight)
        box = QRectF(at.x() - SPAN, at.y() - line / 2, SPAN, line);
    else if (align & Qt::AlignLeft)
        box = QRectF(at.x(), at.y() - line / 2, SPAN, line);
    else
        box = QRectF(at.x() - SPAN / 2, at.y() - line / 2, SPAN, line);
    // Keeps the horizontal flags alone, since the vertical position is fixed to the centre; with
    // neither side given the text is centred on `at`.
    const Qt::Alignment horizontal = align & (Qt::AlignLeft | Qt::AlignRight);
    painter.drawText(box, int((horizontal ? horizontal : Qt::AlignHCenter) | Qt::AlignVCenter), s);
    m_texts.append({s, at});
}

void BaseChart::draw_title(QPainter& painter, QPointF left_centre) {
    if (!m_title.isEmpty())
        text(painter, m_title, left_centre, theme::font(10, true), u"text"_s, Qt::AlignLeft);
}

void BaseChart::draw_grid(QPainter& painter, const BarLayout& l, double axis_max) {
    const double bottom = l.top + l.plot_h;
    const QList<double> values = grid_values(axis_max);
    for (int i = 0; i < values.size(); ++i) {
        // Must divide by the same 4 as grid_values(), or the labels would not match their lines.
        // Index 0 is the baseline.
        const double y = bottom - l.plot_h * i / 4.0;
        painter.setPen(QPen(theme::color(theme::CHART_GRID), 1));
        painter.drawLine(QPointF(l.left, y), QPointF(l.left + l.plot_w, y));
        text(painter, number_text(values.at(i)), QPointF(l.left - 8, y), theme::font(8),
             u"text_light"_s, Qt::AlignRight);
    }
}

BarChart::~BarChart() = default;

void BarChart::draw(QPainter& painter, double w, double h) {
    const ChartData& items = data();
    draw_title(painter, QPointF(48, 14));
    const BarLayout l = bar_layout(w, h, int(items.size()), !title().isEmpty());
    // Above zero even when the values are all zero, so the bar heights can be divided by it. The
    // grid and the bars share it and therefore agree.
    const double axis_max = axis_max_of(items);
    draw_grid(painter, l, axis_max);
    const double bottom = l.top + l.plot_h;
    for (int i = 0; i < items.size(); ++i) {
        const auto& [label, value] = items.at(i);
        const double cx = l.left + l.slot * (i + 0.5);
        const double bar_h = l.plot_h * value / axis_max;
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::chart_color(i));
        painter.drawRect(QRectF(cx - l.bar_w / 2, bottom - bar_h, l.bar_w, bar_h));
        // A zero has no bar to label, so its number is left out while its name below the axis
        // stays.
        if (value != 0)
            text(painter, number_text(value), QPointF(cx, bottom - bar_h - 9), theme::font(8),
                 u"text_muted"_s);
        text(painter, cut_label(label), QPointF(cx, bottom + 14), theme::font(8), u"text_muted"_s);
    }
}

HBarChart::~HBarChart() = default;

void HBarChart::draw(QPainter& painter, double w, double h) {
    const ChartData& items = data();
    draw_title(painter, QPointF(12, 12));
    const HBarLayout l = hbar_layout(w, h, int(items.size()), !title().isEmpty());
    const double top_value = largest(items);
    // Without a positive value the scale is 1, and hbar_length() then gives the bars their minimum
    // length.
    const double scale_max = top_value > 0 ? top_value : 1.0;
    for (int i = 0; i < items.size(); ++i) {
        const auto& [label, value] = items.at(i);
        const double cy = hbar_row_centre(l, i);
        const double bar_h = 0.56 * l.row_h;
        text(painter, label, QPointF(l.label_w - 10, cy), theme::font(8), u"text_muted"_s,
             Qt::AlignRight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::color(theme::SUNKEN));
        // The full-width track goes down first; the coloured bar is painted over its left part.
        painter.drawRect(QRectF(l.label_w, cy - bar_h / 2, l.area_w, bar_h));
        const double length = hbar_length(l.area_w, value, scale_max);
        painter.setBrush(theme::chart_color(i));
        painter.drawRect(QRectF(l.label_w, cy - bar_h / 2, length, bar_h));
        text(painter, plain_text(value), QPointF(l.label_w + length + 6, cy), theme::font(8, true),
             u"text"_s, Qt::AlignLeft);
    }
}

DonutChart::~DonutChart() = default;

void DonutChart::draw(QPainter& painter, double w, double h) {
    const ChartData& items = data();
    draw_title(painter, QPointF(12, 12));
    const DonutLayout l = donut_layout(w, h);
    QList<double> values;
    double total = 0;
    for (const auto& [label, value] : items) {
        values.append(value);
        total += value;
    }
    const QList<Slice> slices = donut_slices(values);
    const QRectF ring(l.cx - l.r, l.cy - l.r, l.diameter, l.diameter);
    for (int i = 0; i < slices.size(); ++i) {
        const Slice& s = slices.at(i);
        // Skipped slices still use up their index, so the colours of the others keep matching the
        // legend, which uses the same numbering.
        if (s.span <= 0)
            continue;
        painter.setPen(QPen(theme::color(u"card"_s), 2));
        painter.setBrush(theme::chart_color(i));
        // The toolkit counts angles counter-clockwise from 3 o'clock in sixteenths.
        const int start16 = int(std::lround((90.0 - s.start) * 16));
        // Negative because slices run clockwise from 12 o'clock: a slice from 90 to 180 degrees
        // gets start 0 and span -1440.
        const int span16 = -int(std::lround(s.span * 16));
        // A pie of the full circle would show an outline from the centre to the edge where it
        // closes, so an ellipse is drawn instead.
        if (s.span >= 360.0)
            painter.drawEllipse(ring);
        else
            painter.drawPie(ring, start16, span16);
    }
    // The hole is a disc in the card colour over the pies, so it has to come after them and before
    // the total in its middle.
    const double hole = 0.56 * l.r;
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme::color(u"card"_s));
    painter.drawEllipse(QPointF(l.cx, l.cy), hole, hole);
    text(painter, plain_text(total), QPointF(l.cx, l.cy - 6), theme::font(14, true), u"text"_s);
    text(painter, u"合计"_s, QPointF(l.cx, l.cy + 12), theme::font(8), u"text_muted"_s);

    const double x = std::floor(l.cx + l.r + 22);
    const double first_top = legend_top(l.cy, int(items.size()));
    // The legend stops at eight lines, although the ring and the total include the items beyond.
    const int lines = std::min(int(items.size()), 8);
    for (int i = 0; i < lines; ++i) {
        const double top = first_top + 18.0 * i;
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::chart_color(i));
        painter.drawRect(QRectF(x, top, 9, 9));
        text(painter, legend_text(items.at(i).first, items.at(i).second, total),
             QPointF(x + 15, top + 5), theme::font(8), u"text_muted"_s, Qt::AlignLeft);
    }
}

LineChart::~LineChart() = default;

void LineChart::draw(QPainter& painter, double w, double h) {
    const ChartData& items = data();
    draw_title(painter, QPointF(46, 14));
    // Filled by hand with this chart's own margins. The slot and bar width are not set, because
    // draw_grid() does not use them.
    BarLayout l;
    l.left = 46;
    l.top = 30;
    l.plot_w = w - 46 - 18;
    l.plot_h = h - 30 - 34;
    const double axis_max = axis_max_of(items);
    draw_grid(painter, l, axis_max);
    const double bottom = l.top + l.plot_h;
    const int n = int(items.size());
    QPolygonF points;
    for (int i = 0; i < n; ++i) {
        const double x = line_point_x(i, n, l.left, l.plot_w);
        points.append(QPointF(x, bottom - l.plot_h * items.at(i).second / axis_max));
        text(painter, items.at(i).first, QPointF(x, bottom + 14), theme::font(8), u"text_muted"_s);
    }
    // A line needs two points; a single value appears as a marker alone.
    if (n >= 2) {
        QPolygonF area = points;
        // A point on the baseline at either end closes the curve into an area. It is filled before
        // the line is drawn, so the line stays on top.
        area.prepend(QPointF(points.first().x(), bottom));
        area.append(QPointF(points.last().x(), bottom));
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::color(u"primary_light"_s));
        painter.drawPolygon(area);
        painter.setPen(QPen(theme::color(u"primary"_s), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(points);
    }
    // A separate pass after the line, so the markers cover it and their card-coloured centres stay
    // clear.
    for (int i = 0; i < n; ++i) {
        painter.setPen(QPen(theme::color(u"primary"_s), 2));
        painter.setBrush(theme::color(u"card"_s));
        painter.drawEllipse(points.at(i), 3, 3);
        if (items.at(i).second != 0)
            text(painter, number_text(items.at(i).second),
                 QPointF(points.at(i).x(), points.at(i).y() - 11), theme::font(8), u"text_muted"_s);
    }
}

} // namespace charts
