// Pieces the separate windows of the administration share (restore window, about and help
// windows, system page): the dark header band with its accent bar, the footer strip, and the
// amber note that warns before data is replaced.
#pragma once

#include <QFrame>
#include <QString>

class QHBoxLayout;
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
    QString sub_color = QStringLiteral("#8FA3BE");
    int sub_gap = 3; // between title and subtitle
};

// A band in "sidebar" with the accent bar and, beside it, the title over the subtitle (none
// when empty), vertically centred. The labels are named "bandTitle" and "bandSubtitle".
QFrame* header_band(QWidget* parent, const QString& title, const QString& subtitle,
                    const BandSpec& spec = {});

// A "card" strip with a 1-px "border" rule on its top edge; its row holds the content with
// the given inner margins.
QFrame* footer_strip(QWidget* parent, int margin_x, int margin_y, QHBoxLayout** row);

// The amber note: "warning_bg", text #8A5A00, size 9, left-aligned, 14 × 10 px inside,
// wrapping at its width.
QLabel* warning_note(QWidget* parent, const QString& text);

} // namespace ui
