/*
 * Builds the shared window pieces as ready-styled widgets for the caller to place or fill. Each
 * function creates its widget, names it so that style rules and lookups can find it, and applies
 * the theme; those with room for content also hand out the layout. Colours are read from the theme
 * while the style text is written.
 */
#include "ui/kit/window_kit.h"

#include "ui/kit/theme.h"
#include "ui/kit/widgets/layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;

QFrame* header_band(QWidget* parent, const QString& title, const QString& subtitle,
                    const BandSpec& spec) {
    auto* band = new QFrame(parent);
    band->setObjectName(u"headerBand"_s);
    band->setFixedHeight(spec.height);
    theme::paint_background(band, u"sidebar"_s);
    auto* row = new QHBoxLayout(band);
    // No vertical margins: the band's height is fixed and its contents are centred in it.
    row->setContentsMargins(spec.bar_left, 0, 20, 0);
    row->setSpacing(spec.bar_gap);
    auto* bar = new QFrame(band);
    bar->setFixedSize(spec.bar_width, spec.bar_height);
    bar->setStyleSheet(u"background: %1; border: 0;"_s.arg(theme::hex(u"accent"_s)));
    row->addWidget(bar, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(spec.sub_gap);
    auto* title_label = theme::plain_label(band, title, theme::ON_DARK, spec.title_size, true);
    title_label->setObjectName(u"bandTitle"_s);
    texts->addWidget(title_label);
    if (!subtitle.isEmpty()) {
        auto* sub = theme::plain_label(band, subtitle, spec.sub_color, spec.sub_size);
        sub->setObjectName(u"bandSubtitle"_s);
        texts->addWidget(sub);
    }
    row->addLayout(texts, 1);
    // Keeps title and subtitle together in the middle; otherwise the column would take the band's
    // full height and spread the two labels apart.
    row->setAlignment(texts, Qt::AlignVCenter);
    return band;
}

ToolWindow new_tool_window(QWidget* parent, const ToolWindowSpec& spec) {
    auto* window = new QWidget;
    window->setObjectName(spec.name);
    make_tool_window(window, parent);
    window->setWindowTitle(spec.title);
    window->resize(spec.size);
    theme::paint_background(window, u"bg"_s);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(spec.margin, spec.margin, spec.margin, spec.margin);
    layout->setSpacing(spec.spacing);
    return {window, layout};
}

BorderedPanel bordered_panel(QWidget* parent, const QString& name) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    // The rule is bound to the panel's object name, because a rule without a selector would also
    // give the border to the widgets inside.
    panel->setStyleSheet(u"#%1 { background: %2; border: 1px solid %3; }"_s.arg(
        name, theme::hex(u"card"_s), theme::hex(u"border"_s)));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(1, 1, 1, 1);
    return {panel, layout};
}

QFrame* footer_strip(QWidget* parent, int margin_x, int margin_y, QHBoxLayout** row) {
    auto* footer = new QFrame(parent);
    footer->setObjectName(u"footerStrip"_s);
    footer->setStyleSheet(u"QFrame#footerStrip { background: %1; border: 0; border-top: 1px solid "
                          "%2; }"_s.arg(theme::hex(u"card"_s), theme::hex(u"border"_s)));
    auto* layout = new QHBoxLayout(footer);
    // The extra pixel on top makes room for the rule: a margin_y of 10 gives 11 above and 10
    // below, so the content sits centred under the line.
    layout->setContentsMargins(margin_x, margin_y + 1, margin_x, margin_y);
    layout->setSpacing(0);
    // A caller that does not need the row may pass null.
    if (row)
        *row = layout;
    return footer;
}

QLabel* warning_note(QWidget* parent, const QString& text) {
    auto* note = new QLabel(text, parent);
    note->setObjectName(u"warningNote"_s);
    // QLabel would otherwise guess the format, and a text that looks like markup would be rendered
    // instead of shown as written.
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    note->setFont(theme::font(9));
    note->setStyleSheet(u"QLabel { color: %1; background: %2; padding: 10px 14px; }"_s.arg(
        theme::WARNING_TEXT, theme::hex(u"warning_bg"_s)));
    return note;
}

} // namespace ui
