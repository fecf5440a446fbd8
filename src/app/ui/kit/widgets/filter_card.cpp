/*
 * Builds a card whose grid takes labelled inputs one after another, with a row of buttons and
 * optional tip lines. The constructor lays out the empty grid and decides where the button row
 * goes. After that, place() puts each new input into the next free cell, so the order of the add
 * calls is the order on screen. Return in a text input and clicks on the buttons both run under
 * the card's error title.
 */
#include "ui/kit/widgets/filter_card.h"

#include "ui/kit/seams.h"
#include "ui/kit/theme.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

// The frame and padding an input draws around its text.
constexpr int INPUT_FRAME = 14;

} // namespace

FilterCard::Options FilterCard::slim() {
    Options options;
    options.margins = {14, 10, 14, 10};
    options.label_gap = 3;
    options.button_gap = 12;
    options.box_gap = 6;
    return options;
}

FilterCard::FilterCard(QWidget* page, std::function<void()> query, const Options& options)
    : Card(page)
    , m_page(page)
    , m_query(std::move(query))
    , m_options(options) {
    m_box = new QVBoxLayout;
    m_box->setContentsMargins(options.margins);
    m_box->setSpacing(options.box_gap);
    body()->addLayout(m_box);
    m_grid = new QGridLayout;
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(options.column_gap);
    m_grid->setVerticalSpacing(options.label_gap);
    for (int c = 0; c < options.columns; ++c)
        m_grid->setColumnStretch(c, 1);
    m_box->addLayout(m_grid);
    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(options.button_gap);
    if (options.buttons == Buttons::Below) {
        m_buttons->addStretch(1);
        m_box->addLayout(m_buttons);
    } else {
        // Grid row 1 is the input line of the first row of cells, and column `columns` is the one
        // just past the last cell. The buttons stay on that line however many rows of cells
        // follow.
        m_grid->addLayout(m_buttons, 1, options.columns);
    }
}

FilterCard::~FilterCard() = default;

void FilterCard::place(const QString& name, const QString& label, QWidget* input, FilterCell cell) {
    // Each row of cells takes two grid rows, labels at 2 * row and inputs below. With 4 columns
    // the sixth input (m_cells 5) gets row 1, column 1, so its label is in grid row 2 and its
    // input in 3. `columns` must not be 0.
    const int row = m_cells / m_options.columns;
    const int column = m_cells % m_options.columns;
    ++m_cells;
    QLabel* caption = theme::plain_label(this, label, u"text_muted"_s, 8);
    // Rows of cells stand further apart than a label from its input.
    if (row > 0)
        caption->setContentsMargins(0, m_options.row_gap - m_options.label_gap, 0, 0);
    m_grid->addWidget(caption, 2 * row, column);
    input->setObjectName(name);
    input->setAccessibleName(label);
    // The font is set before the width is worked out, since the width is measured in characters of
    // this font.
    input->setFont(theme::font(9));
    const int chars = cell.chars > 0 ? cell.chars : m_options.chars;
    const int width = theme::chars_wide(chars, input->font()) + INPUT_FRAME;
    if (m_options.fill) {
        if (chars > 0)
            input->setMinimumWidth(width);
        m_grid->addWidget(input, 2 * row + 1, column);
    } else {
        input->setFixedWidth(width);
        m_grid->addWidget(input, 2 * row + 1, column, Qt::AlignLeft);
    }
    // The stretch belongs to the whole grid column, so the last cell placed in a column decides
    // it.
    m_grid->setColumnStretch(column, cell.stretch);
}

QLineEdit* FilterCard::add_line(const QString& name, const QString& label, FilterCell cell) {
    auto* edit = new QLineEdit(this);
    if (m_options.return_runs_query)
        connect(edit, &QLineEdit::returnPressed, m_page,
                [this] { guarded(m_page, m_options.error_title, m_query); });
    place(name, label, edit, cell);
    return edit;
}

QComboBox* FilterCard::add_combo(const QString& name, const QString& label, FilterCell cell) {
    auto* combo = new QComboBox(this);
    combo->setEditable(false);
    place(name, label, combo, cell);
    return combo;
}

QPushButton* FilterCard::add_button(const QString& name, const QString& text, const QString& style,
                                    std::function<void()> action) {
    QPushButton* button =
        action_button(m_page, name, text, style, std::move(action), m_options.error_title);
    // Beside the inputs, the buttons sit on the inputs' line.
    m_buttons->addWidget(button, 0, Qt::AlignBottom);
    return button;
}

void FilterCard::add_tip(const QString& text) {
    m_box->addWidget(theme::plain_label(this, text, u"text_light"_s, 8));
}

} // namespace ui
