// The page window: a non-modal window beside the main window that shows one maintenance page
// (dictionary, system settings, consent templates), so settings can change while the business
// screen stays in view. The main window keeps at most one per page key in the window registry
// ("page:<key>").
#pragma once

#include "ui/kit/base.h"
#include "ui/kit/theme.h"
#include "ui/shell/page_routes.h"

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <functional>
#include <optional>

namespace ui {

inline constexpr int PAGE_WINDOW_WIDTH = 1080;
inline constexpr int PAGE_WINDOW_HEIGHT = 720;
inline constexpr int PAGE_WINDOW_MIN_WIDTH = 920;
inline constexpr int PAGE_WINDOW_MIN_HEIGHT = 560;
inline constexpr int PAGE_WINDOW_HEADER = theme::HEADER_HEIGHT;
inline constexpr int PAGE_WINDOW_MARGIN = 16;

// Size and place of a page window on a screen of `screen` size, centred over the main window
// at `parent` (or over the screen when its position is unknown), wide enough for a page whose
// natural width is `page_width` (unknown: the default width), and kept on the screen.
QRect page_window_geometry(QSize screen, std::optional<QRect> parent,
                           std::optional<int> page_width);

class PageWindow : public QWidget {
    Q_OBJECT
public:
    using CloseAction = std::function<void(PageWindow*, const QString&)>;

    // Builds the window over `parent` (the root window) with the page of `factory` in it and
    // shows it. A page that fails to build propagates its error; nothing is shown then.
    PageWindow(QWidget* parent, Shell* shell, const QString& key, const PageFactory& factory,
               CloseAction on_close, const PageArgs& args = {});
    ~PageWindow() override;

    // Un-minimises, raises and focuses the window; failures are ignored.
    void focus_existing();
    // The page's refresh(); a failure is ignored.
    void refresh_page();
    // Runs the close action once (a failure of it goes to the error output only) and destroys
    // the window. The "关闭" button, Escape and the window manager's close request end here.
    void close();
    // Destroys the window without its close action (closing all page windows).
    void destroy_silently();
    // The window title again with the current organisation name.
    void apply_brand();

    const QString& key() const { return m_key; }
    BasePage* page() const { return m_page; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void place();

    QString m_key;
    CloseAction m_on_close;
    QPointer<BasePage> m_page;
    QString m_title;
    bool m_closed = false;
};

} // namespace ui
