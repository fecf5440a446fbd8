// The four chart kinds of the statistics page and the start page, painted directly with
// QPainter: vertical bars, horizontal bars for long labels, a ring with its legend, and a
// line for trends. The arithmetic (scales, label cuts, slice angles, placements) is kept in
// pure functions beside the widgets, so it is checked without painting anything.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <utility>

namespace charts {

// (label, value) pairs in drawing order.
using ChartData = QList<std::pair<QString, double>>;

// ---- arithmetic ----

// The axis maximum of bar and line charts: the first of 1, 1.5, 2, 2.5, 3, 4, 5, 7.5 and 10
// times the power of ten below `v` that reaches `v`; 1 for v <= 0.
double nice_max(double v);
// The axis maximum for whole counts (people, records): four times the first of 1, 1.2, 1.5, 2,
// 2.5, 3, 4, 5, 6, 7.5 and 8 times a power of ten that is a whole number and reaches v / 4,
// so that every grid line is a whole number (44 gives 48: 0, 12, 24, 36, 48); 4 for v <= 0.
double whole_axis_max(double v);
// The axis maximum of a bar or line chart's data: whole_axis_max when every value is whole,
// else nice_max, of the largest value.
double axis_max_of(const ChartData& data);
// The first `shown` pairs and, when more follow, one more labelled "其他" with the sum of the
// rest (a pair already labelled "其他" joins it), so that a ring's total is the total of all.
// A list of at most shown + 1 pairs is kept as it is.
ChartData with_other(const ChartData& data, int shown = 5);
ChartData with_other(const QList<std::pair<QString, qint64>>& data, int shown = 5);
// Whole values without decimals ("12"), others with one decimal, trailing zeros and point
// dropped ("2.2" for 2.25, "0.1" for 0.05), rounded as the binary value rounds.
QString number_text(double v);
// The value as plain text: whole values as integers, others with every decimal ("12.75").
QString plain_text(double v);
// At most `max` code points: a longer label keeps max − 1 and gets "…".
QString cut_label(const QString& label, int max = 6);
// The five grid values 0, M/4, M/2, 3M/4 and M.
QList<double> grid_values(double axis_max);

struct BarLayout {
    double left = 48;
    double top = 30;
    double plot_w = 0;
    double plot_h = 0;
    double slot = 0;  // width per bar
    double bar_w = 0; // min(0.55 × slot, 46)
};
BarLayout bar_layout(double w, double h, int n, bool titled);

struct HBarLayout {
    double top = 12;
    double label_w = 104;
    double area_w = 0;
    double row_h = 0;
};
HBarLayout hbar_layout(double w, double h, int n, bool titled);
// Centre line of row i.
double hbar_row_centre(const HBarLayout& layout, int i);
// Bar length for a value: at least a 2-px stub.
double hbar_length(double area_w, double value, double scale_max);

struct DonutLayout {
    double diameter = 0;
    double cx = 0;
    double cy = 0;
    double r = 0;
};
DonutLayout donut_layout(double w, double h);
// A slice as degrees measured clockwise from 12 o'clock.
struct Slice {
    double start = 0;
    double span = 0;
};
// Slices of the values in order, over 360°; all zero (or a zero total) gives empty spans.
QList<Slice> donut_slices(const QList<double>& values);
// "%s  %d（%.0f%%）": label, whole part of the value, share of the total in percent (against
// 1 when the total is 0).
QString legend_text(const QString& label, double value, double total);
// Top of the first legend line: cy − 9 × min(n, 6).
double legend_top(double cy, int n);

// The x of point i of n on a plot from `left` of width `plot_w`; a single point is centred.
double line_point_x(int i, int n, double left, double plot_w);

// ---- widgets ----

// A text the last paint placed, for tests and accessibility: its text and the point it is
// anchored at (centre, or the end it is aligned to).
struct DrawnText {
    QString text;
    QPointF at;
};

class BaseChart : public QWidget {
    Q_OBJECT
public:
    explicit BaseChart(QWidget* parent = nullptr, int height = 220,
                       const QString& background = QStringLiteral("card"), int width = 200);
    ~BaseChart() override;

    // Keeps a copy of the pairs and the title and draws them.
    void set_data(const ChartData& data, const QString& title = {});
    void set_data(const QList<std::pair<QString, qint64>>& data, const QString& title = {});
    // Draws the chart again for the current size.
    void redraw();

    const ChartData& data() const { return m_data; }
    const QString& title() const { return m_title; }
    // The texts of the last drawing, in drawing order.
    const QList<DrawnText>& drawn_texts() const { return m_texts; }
    QStringList drawn_strings() const;
    // Paints the chart for `size` into `painter` (the widget's own paint does the same).
    void render_to(QPainter& painter, QSize size);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Draws the chart's data on a cleared canvas of w × h.
    virtual void draw(QPainter& painter, double w, double h) = 0;

    // Draws `text` centred on `at` (or ending / starting there with Qt::AlignRight or
    // Qt::AlignLeft) and records it.
    void text(QPainter& painter, const QString& text, QPointF at, const QFont& font,
              const QString& color, Qt::Alignment align = Qt::AlignCenter);
    void draw_title(QPainter& painter, QPointF left_centre);
    void draw_grid(QPainter& painter, const BarLayout& layout, double axis_max);

private:
    ChartData m_data;
    QString m_title;
    QString m_background;
    int m_width;
    QList<DrawnText> m_texts;
};

class BarChart : public BaseChart {
    Q_OBJECT
public:
    using BaseChart::BaseChart;
    ~BarChart() override;

protected:
    void draw(QPainter& painter, double w, double h) override;
};

class HBarChart : public BaseChart {
    Q_OBJECT
public:
    using BaseChart::BaseChart;
    ~HBarChart() override;

protected:
    void draw(QPainter& painter, double w, double h) override;
};

class DonutChart : public BaseChart {
    Q_OBJECT
public:
    using BaseChart::BaseChart;
    ~DonutChart() override;

protected:
    void draw(QPainter& painter, double w, double h) override;
};

class LineChart : public BaseChart {
    Q_OBJECT
public:
    using BaseChart::BaseChart;
    ~LineChart() override;

protected:
    void draw(QPainter& painter, double w, double h) override;
};

} // namespace charts
