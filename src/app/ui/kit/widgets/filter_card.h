// The filter card the list pages open with: a grid of cells, each a label over an input of a
// fixed width in characters, the buttons that reset and run the query, and an optional tip
// under the grid.
#pragma once

#include "ui/kit/widgets/layout.h"

#include <QMargins>
#include <QString>
#include <functional>

class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ui {

// A cell's own width in characters (0: the card's) and its share of the spare width.
struct FilterCell {
    int chars = 0;
    int stretch = 1;
};

class FilterCard : public Card {
    Q_OBJECT
public:
    // Where the buttons stand: in the cell after the last input, or right-aligned under the
    // grid.
    enum class Buttons { Beside, Below };

    struct Options {
        int columns = 4;
        // The width of every input, in characters of its font; with `fill`, its least width,
        // the input filling its cell.
        int chars = 12;
        bool fill = false;
        Buttons buttons = Buttons::Beside;
        // Return in a text input runs the query.
        bool return_runs_query = true;
        // The box title when the query or the reset fails ("操作失败" when empty).
        QString error_title;
        QMargins margins{14, 12, 14, 12};
        int column_gap = 12;
        // Between a label and its input, and between two rows of cells.
        int label_gap = 4;
        int row_gap = 8;
        int button_gap = 8;
        // Between the grid, the buttons below it and the tip.
        int box_gap = 10;
    };

    // The tighter card of the follow-up and media pages: less padding, the label close over its
    // input, the buttons further apart.
    static Options slim();

    // `page` is where the buttons' boxes appear; `query` is what Return runs.
    FilterCard(QWidget* page, std::function<void()> query, const Options& options);
    ~FilterCard() override;

    // The next cell, filled row by row: a text input or a read-only drop-down.
    QLineEdit* add_line(const QString& name, const QString& label, FilterCell cell = {});
    QComboBox* add_combo(const QString& name, const QString& label, FilterCell cell = {});
    // A button after those already added; its action runs guarded with the card's error title.
    QPushButton* add_button(const QString& name, const QString& text, const QString& style,
                            std::function<void()> action);
    // A line under the grid, across the card.
    void add_tip(const QString& text);

private:
    void place(const QString& name, const QString& label, QWidget* input, FilterCell cell);

    QWidget* m_page = nullptr;
    std::function<void()> m_query;
    Options m_options;
    QVBoxLayout* m_box = nullptr;
    QGridLayout* m_grid = nullptr;
    QHBoxLayout* m_buttons = nullptr;
    int m_cells = 0;
};

} // namespace ui
