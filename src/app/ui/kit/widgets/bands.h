// The title groups of the bands at the top of windows: the dark band's accent bar with the title
// over its subtitle (main window, page windows), and the blue title band of dialogs and detail
// windows, with the centring rule they are placed by.
#pragma once

#include <QFrame>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace ui {

// The offset that centres `inner` in `outer`, rounded toward minus infinity, so a window
// larger than its screen or parent lies consistently over both edges.
int centre_offset(int outer, int inner);

// Top of a title line centred in a band: (band − line) div 2, not below 0.
int band_title_top(int band_height, int line_height);

// The title group of a dark band: the accent bar and the title line centred on the band's
// middle line, the subtitle (none while empty) hanging below it. Placed by hand, because the
// centring follows the title line alone. With `wrap` > 0 the title wraps at that width and the
// group is exactly as wide as its texts; otherwise the texts take the group's width.
class BandTitle : public QWidget {
    Q_OBJECT
public:
    BandTitle(QWidget* parent, int band_height, int wrap = 0);
    ~BandTitle() override;

    void set_texts(const QString& title, const QString& subtitle);
    QLabel* title() const { return m_title; }
    QLabel* subtitle() const { return m_subtitle; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    int m_band_height;
    int m_wrap;
    QFrame* m_bar = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
};

// The blue title band of dialogs and detail windows: "primary", named `name`, with the title
// (white, bold, `title_size` points) 18 px from the left edge. Callers add what stands beside
// the title to `row` and close it with a stretch.
struct TitleBand {
    QFrame* band = nullptr;
    QHBoxLayout* row = nullptr;
    QLabel* title = nullptr;
};
TitleBand title_band(QWidget* parent, const QString& name, int height, const QString& title,
                     int title_size, int right_margin = 18);

} // namespace ui
