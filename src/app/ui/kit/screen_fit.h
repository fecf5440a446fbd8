// Every window inside the screen's available area (theme::screen_area): a window that asks
// for more than the area takes the area, keeps its minimum where the minimum fits, and is
// moved so that no part of it lies off the screen; its content scrolls where it was built to
// (forms, the detail window's body, page windows).
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace ui {

// Where a window of size `wanted`, minimum `minimum`, now at `at`, goes on `area`: the size
// clamped to the area (never below the minimum unless the minimum itself does not fit, and
// never below 1 × 1); the position kept where the whole window fits there, otherwise moved
// the least distance that brings it inside, and never above or left of the area.
QRect fit_to_area(const QRect& at, QSize minimum, const QRect& area);

// The minimum size a window may keep on `area`: `minimum` clamped to the area's size.
QSize fitting_minimum(QSize minimum, const QRect& area);

// Applies fit_to_area to a top-level window on its screen: lowers its minimum size where it
// does not fit, resizes and moves it. Maximised and full-screen windows are left alone.
void fit_to_screen(QWidget* window);

// From now on, every top-level window is fitted to its screen as it is shown (popups and
// tool tips excepted). Installed once at start; calling it again changes nothing.
void keep_windows_on_screen();

} // namespace ui
