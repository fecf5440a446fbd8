// Pieces the windows of the shell share: the dark header band with its accent bar of the tool
// windows (restore window, about and help windows, system page), the footer strip, and the amber
// note that warns before data is replaced. The title groups of the bands are widgets (bands.h).
#pragma once

#include "ui/kit/theme.h"
#include "ui/kit/widgets/bands.h"

#include <QFrame>
#include <QSize>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;
class QLabel;

namespace ui {

struct BandSpec {
    int height = 84;     // band height
    int bar_left = 20;   // accent bar's distance from the left edge
    int bar_width = 3;   //
    int bar_height = 36; //
    int bar_gap = 12;    // between the bar and the text
    int title_size = 13; // bold, white
    int sub_size = 9;    //
    QString sub_color = theme::HEADER_MUTED;
    int sub_gap = 3; // between title and subtitle
};

// A band in "sidebar" with the accent bar and, beside it, the title over the subtitle (none
// when empty), vertically centred. The labels are named "bandTitle" and "bandSubtitle".
QFrame* header_band(QWidget* parent, const QString& title, const QString& subtitle,
                    const BandSpec& spec = {});

// A separate window of `parent` (make_tool_window: destroyed when closed) named `name`, with
// its title and size, on "bg", holding a vertical layout with `margin` on every side.
struct ToolWindowSpec {
    QString name;
    QString title;
    QSize size;
    int margin = 0;
    int spacing = 0;
};
struct ToolWindow {
    QWidget* window = nullptr;
    QVBoxLayout* layout = nullptr;
};
ToolWindow new_tool_window(QWidget* parent, const ToolWindowSpec& spec);

// A "card" panel named `name` with a 1-px "border" frame; its layout keeps 1 px inside it.
struct BorderedPanel {
    QFrame* panel = nullptr;
    QVBoxLayout* layout = nullptr;
};
BorderedPanel bordered_panel(QWidget* parent, const QString& name);

// A "card" strip with a 1-px "border" rule on its top edge; its row holds the content with
// the given inner margins.
QFrame* footer_strip(QWidget* parent, int margin_x, int margin_y, QHBoxLayout** row);

// The amber note: "warning_bg", text WARNING_TEXT, size 9, left-aligned, 14 × 10 px inside,
// wrapping at its width.
QLabel* warning_note(QWidget* parent, const QString& text);

} // namespace ui
