// The small building blocks every window is composed of (cards, figure cards, scrolling
// containers, rules, label/value rows, badges, section headings, guarded buttons), the
// tool-window behaviour of dialogs and separate windows, and the two formatting rules all screens
// share: money and today's date. Colours are theme keys (or "#RRGGBB"), fonts come from
// theme::font.
#pragma once

#include "format.h"

#include <QFrame>
#include <QString>
#include <QVariant>
#include <functional>
#include <utility>

class QBoxLayout;
class QLabel;
class QPushButton;
class QScrollBar;
class QVBoxLayout;

namespace ui {

// A white panel with a 1-px border. With a title, a head row sits at its top (14 px from the
// sides, 11 px from the top, 2 px above the content); content goes into body(), which has no
// margins or spacing of its own.
class Card : public QFrame {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr, const QString& title = {});
    ~Card() override;

    QVBoxLayout* body() const { return m_body; }
    QLabel* title_label() const { return m_title; } // nullptr without a title

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QVBoxLayout* m_body = nullptr;
    QLabel* m_title = nullptr;
};

// A figure card: a 4-px bar in the card's colour at the left, the caption, and the figure in
// the card's colour with an optional unit beside it.
class StatCard : public QFrame {
    Q_OBJECT
public:
    StatCard(QWidget* parent, const QString& caption, const QString& value,
             const QString& color = QStringLiteral("primary"), const QString& unit = {});
    ~StatCard() override;

    // Replaces the figure only.
    void set_value(const QString& value);
    QString value() const;
    QString color_key() const { return m_color; }
    QLabel* caption_label() const { return m_caption; }
    QLabel* value_label() const { return m_value; }
    QLabel* unit_label() const { return m_unit; } // nullptr without a unit

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_color;
    QLabel* m_caption = nullptr;
    QLabel* m_value = nullptr;
    QLabel* m_unit = nullptr;
};

// Makes `window` a separate window owned by `parent`: it stays above the parent, is minimised
// and restored with it, and keeps its minimise and maximise buttons. With delete_on_close the
// window is destroyed when it is closed; a dialog that is run with exec() and read afterwards
// passes false and is deleted by its owner. Call it before the window is first shown.
void make_tool_window(QWidget* window, QWidget* parent, bool delete_on_close = true);

// A vertically scrolling container. Content goes into inner() (its layout: inner_layout(),
// no margins, no spacing). inner() always spans the visible width and is at least as tall as
// the visible area; the scroll bar appears only while the content does not fit. The wheel
// scrolls it wherever the pointer is inside it, also over child widgets.
class ScrollableFrame : public QFrame {
    Q_OBJECT
public:
    explicit ScrollableFrame(QWidget* parent = nullptr, const QString& bg = QStringLiteral("bg"));
    ~ScrollableFrame() override;

    QWidget* inner() const { return m_inner; }
    QVBoxLayout* inner_layout() const { return m_inner_layout; }
    QWidget* canvas() const { return m_canvas; }
    QScrollBar* scroll_bar() const { return m_bar; }
    bool bar_shown() const { return m_bar_shown; }
    // Pixels scrolled from the top.
    int offset() const { return m_offset; }
    // One unit is a tenth of the visible height; positive scrolls down.
    void scroll_units(int units);
    void scroll_to(int offset);
    // Scrolls just far enough that `child` (inside inner()) is fully visible, or its top is.
    void ensure_visible(QWidget* child);
    // Visible part of the content as fractions (first, last) of its height.
    std::pair<double, double> visible_fraction() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void relayout();
    void place(bool bar_shown);
    int requested_height(int width) const;
    int bar_width() const;

    QWidget* m_canvas = nullptr;
    QWidget* m_inner = nullptr;
    QVBoxLayout* m_inner_layout = nullptr;
    QScrollBar* m_bar = nullptr;
    bool m_bar_shown = false;
    bool m_in_relayout = false;
    int m_offset = 0;
    int m_content_height = 0;
    int m_wheel_rest = 0;
};

// Today's local date, "YYYY-MM-DD", from the program's clock.
QString db_today();

// "¥1,340.00", "-¥1,234.50", "1,234.50" without symbol; unreadable values show as zero.
using format::money;

// A 1-px rule; the caller places it.
QFrame* hline(QWidget* parent, const QString& color = QStringLiteral("border"));

// A label/value line of the detail views, already placed in the parent (2 px above and
// below). The label is label_w characters wide; an empty value shows as "—". The returned
// widget holds the row; its labels are named "kvLabel" and "kvValue".
QWidget* kv_row(QWidget* parent, const QString& label, const QString& value, int label_w = 9,
                const QString& bg = QStringLiteral("card"));

// " text " in a small coloured label; the caller places it.
QLabel* badge(QWidget* parent, const QString& text,
              const QString& color = QStringLiteral("primary"),
              const QString& bg = QStringLiteral("primary_light"));

// A heading row with a primary-coloured bar, already placed in the parent (10 px above,
// 4 px below). Its text label is named "sectionText".
QWidget* section_title(QWidget* parent, const QString& text,
                       const QString& bg = QStringLiteral("card"));

// The layout rows are placed into: a Card's body, a ScrollableFrame's inner layout, or the
// parent's own box layout (a vertical one without margins is created when it has none).
// nullptr when the parent has a layout that is not a box layout.
QBoxLayout* placement_layout(QWidget* parent);

// A push button in a named button style with a hand cursor. With an action, a click runs it
// through guarded() with the box title `error_title`.
QPushButton* action_button(QWidget* parent, const QString& name, const QString& text,
                           const QString& style, std::function<void()> action = {},
                           const QString& error_title = {});

} // namespace ui
