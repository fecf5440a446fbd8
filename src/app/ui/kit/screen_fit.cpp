/*
 * Clamps window rectangles to the usable screen area and applies the result to live widgets. An
 * application-wide event filter catches Show events and passes ordinary windows to the
 * widget-level function, which takes the area from theme, subtracts the window frame and leaves
 * the arithmetic to the pure geometry functions. The filter needs an existing QApplication.
 */
#include "ui/kit/screen_fit.h"

#include "ui/kit/theme.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>

namespace ui {

namespace {

// On an area starting at 0 with length 1000, a window of 300 has last = 700: position 900 becomes
// 700 and -50 becomes 0. A window longer than the area puts last before the start, and the outer
// max then returns the start.
int place(int position, int length, int area_start, int area_length) {
    const int last = area_start + area_length - length; // the window's last inside position
    return std::max(area_start, std::min(position, last));
}

// Fits every top-level window as it is shown.
class ScreenGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            const Qt::WindowType type = widget->windowType();
            if (widget->isWindow() && type != Qt::Popup && type != Qt::ToolTip &&
                type != Qt::SplashScreen && type != Qt::Desktop)
                fit_to_screen(widget);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

QSize fitting_minimum(QSize minimum, const QRect& area) {
    return minimum.boundedTo(area.size()).expandedTo(QSize(0, 0));
}

QRect fit_to_area(const QRect& at, QSize minimum, const QRect& area) {
    const QSize keep = fitting_minimum(minimum, area);
    const QSize size = at.size().boundedTo(area.size()).expandedTo(keep).expandedTo(QSize(1, 1));
    return {place(at.x(), size.width(), area.x(), area.width()),
            place(at.y(), size.height(), area.y(), area.height()), size.width(), size.height()};
}

void fit_to_screen(QWidget* window) {
    if (!window || !window->isWindow() ||
        (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QRect area = theme::screen_area(window);
    // The frame of the window manager adds to the client size; before the first show it is
    // not known yet and counts as nothing.
    const QRect frame = window->frameGeometry();
    const QSize extra(std::max(0, frame.width() - window->width()),
                      std::max(0, frame.height() - window->height()));
    const QRect client_area(area.topLeft(), (area.size() - extra).expandedTo(QSize(1, 1)));
    const QSize minimum = window->minimumSize();
    const QSize keep = fitting_minimum(minimum, client_area);
    // Lowered before the resize, because Qt does not let resize() go below the minimum size.
    if (keep != minimum)
        window->setMinimumSize(keep);
    // The position is the frame's corner, as move() places the frame, but the size is the
    // client's. With an area 1000 wide and 10 of frame, a 400-wide client goes no further right
    // than 590.
    const QRect fitted = fit_to_area(QRect(frame.topLeft(), window->size()), keep, client_area);
    if (fitted.size() != window->size())
        window->resize(fitted.size());
    if (fitted.topLeft() != frame.topLeft())
        window->move(fitted.topLeft());
}

void keep_windows_on_screen() {
    static ScreenGuard* guard = nullptr;
    if (guard || !qApp)
        return;
    // The application object owns the filter.
    guard = new ScreenGuard(qApp);
    qApp->installEventFilter(guard);
}

} // namespace ui
