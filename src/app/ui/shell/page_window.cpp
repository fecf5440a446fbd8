/*
 * Shows one page in a top-level window of its own, between a header band and a footer with a close
 * button. The constructor builds the frame, creates the page, sizes and shows the window, and only
 * then lets the page load. The button, Escape and the window system's close all end in close(),
 * which runs the close action at most once and then leaves deletion to the event loop.
 * destroy_silently() takes the same way out without the action; both share m_closed.
 */
#include "ui/shell/page_window.h"

#include "settings.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/layout.h"
#include "ui/kit/window_kit.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <utility>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

// The dark band over the page, with the page's title group.
QFrame* page_header(QWidget* parent, const QString& title, const QString& subtitle) {
    auto* band = new QFrame(parent);
    band->setObjectName(u"pageWindowHeader"_s);
    band->setFixedHeight(PAGE_WINDOW_HEADER);
    theme::paint_background(band, u"sidebar"_s);
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(18, 0, 18, 0);
    auto* group = new BandTitle(band, PAGE_WINDOW_HEADER);
    group->set_texts(title, subtitle);
    group->title()->setObjectName(u"pageWindowTitle"_s);
    if (group->subtitle())
        group->subtitle()->setObjectName(u"pageWindowSubtitle"_s);
    row->addWidget(group);
    return band;
}

} // namespace

// Works in coordinates relative to the screen area's origin; place() converts to and from desktop
// coordinates. `parent` is empty when there is no visible window to centre on, `page_width` when
// the page gives no size hint.
QRect page_window_geometry(QSize screen, std::optional<QRect> parent,
                           std::optional<int> page_width) {
    const int sw = screen.width();
    const int sh = screen.height();
    // The page's width grows the window only beyond the default, with the holder's margin counted
    // on both sides so that the page itself gets its full width.
    const int needed = page_width
                           ? std::max(PAGE_WINDOW_WIDTH, *page_width + 2 * PAGE_WINDOW_MARGIN)
                           : PAGE_WINDOW_WIDTH;
    // The minimum is applied last and so wins over the screen limit. On a 1920 x 1080 area the
    // limits are 1840 and 940; on a very small one the window may be larger than the area.
    const int w = std::max(PAGE_WINDOW_MIN_WIDTH, std::min(needed, sw - 80));
    const int h = std::max(PAGE_WINDOW_MIN_HEIGHT, std::min(PAGE_WINDOW_HEIGHT, sh - 140));
    int x = 0;
    int y = 0;
    if (parent) {
        // The max keeps a window larger than its parent from starting left of or above it.
        x = parent->x() + std::max(0, centre_offset(parent->width(), w));
        y = parent->y() + std::max(0, centre_offset(parent->height(), h));
    } else {
        x = centre_offset(sw, w);
        y = centre_offset(sh, h);
    }
    // Pulls the window back inside the area: with w = 1000 on a width of 1920, x is at most 920.
    // If the window is wider than the area, sw - w is negative and the outer max puts it at 0.
    x = std::max(0, std::min(x, sw - w));
    y = std::max(0, std::min(y, sh - h));
    return {x, y, w, h};
}

PageWindow::PageWindow(QWidget* parent, Shell* shell, const QString& key,
                       const PageFactory& factory, CloseAction on_close, const PageArgs& args)
    : QWidget(parent, Qt::Window)
    , m_key(key)
    , m_on_close(std::move(on_close)) {
    setObjectName(u"pageWindow_%1"_s.arg(key));
    theme::paint_background(this, u"bg"_s);
    const PageMeta meta = factory.meta();
    // Must be set before apply_brand(), which builds the window title from it.
    m_title = meta.title;
    apply_brand();

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(page_header(this, meta.title, meta.subtitle));

    auto* holder = new QWidget(this);
    holder->setObjectName(u"pageWindowContent"_s);
    theme::paint_background(holder, u"bg"_s);
    auto* holder_layout = new QVBoxLayout(holder);
    holder_layout->setContentsMargins(PAGE_WINDOW_MARGIN, 12, PAGE_WINDOW_MARGIN, 10);
    col->addWidget(holder, 1);

    // The footer keeps a fixed height, so it stays in view however tall the page is.
    auto* rule = theme::solid(this, u"border"_s);
    rule->setFixedHeight(1);
    col->addWidget(rule);
    auto* footer = new QFrame(this);
    footer->setObjectName(u"pageWindowFooter"_s);
    theme::paint_background(footer, u"card"_s);
    footer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(PAGE_WINDOW_MARGIN, 9, PAGE_WINDOW_MARGIN, 9);
    row->addWidget(
        theme::plain_label(footer,
                           u"本窗口不改变主界面当前页面；改动保存后立即生效，关闭即可继续工作。"_s,
                           u"text_muted"_s, theme::font(8)),
        1);
    auto* close_button = new QPushButton(u"关闭"_s, footer);
    close_button->setObjectName(u"closeButton"_s);
    theme::set_button_style(close_button, theme::BTN_COMPACT);
    connect(close_button, &QPushButton::clicked, this, [this] { close(); });
    row->addWidget(close_button);
    col->addWidget(footer);

    // The page last: if it cannot be built, the half-made window is dropped by the caller.
    BasePage* page = factory.create(holder, shell, args);
    // place() reads the size hint through m_page, so the page has to be stored and laid out before
    // that call.
    m_page = page;
    holder_layout->addWidget(page);
    page->show();

    make_tool_window(this, parent, false);
    // A plain QWidget, unlike a QDialog, does not close on Escape by itself.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] { close(); });

    place();
    setMinimumSize(PAGE_WINDOW_MIN_WIDTH, PAGE_WINDOW_MIN_HEIGHT);
    show();
    raise();
    activateWindow();
    // Loading comes last, when the window is already placed and shown.
    page->load();
}

PageWindow::~PageWindow() = default;

// Needs m_page to be set for the width. The parent's frame is shifted by the area's origin and the
// result shifted back: on an area starting at x = 1920, a parent at 2000 counts as 80, and a
// computed x of 100 becomes 2020.
void PageWindow::place() {
    const QRect area = theme::screen_area(parentWidget());
    std::optional<QRect> parent_rect;
    // A hidden parent would give a meaningless position, so the window is then centred on the
    // screen area.
    if (parentWidget() && parentWidget()->isVisible())
        parent_rect = parentWidget()->frameGeometry().translated(-area.topLeft());
    std::optional<int> page_width;
    if (m_page && m_page->sizeHint().isValid())
        page_width = m_page->sizeHint().width();
    const QRect g = page_window_geometry(area.size(), parent_rect, page_width);
    resize(g.size());
    move(g.topLeft() + area.topLeft());
}

void PageWindow::apply_brand() {
    setWindowTitle(u"%1 · %2"_s.arg(m_title, settings::org_name()));
}

void PageWindow::focus_existing() {
    swallow("bringing a window forward is a courtesy; the window is open either way", [this] {
        // Clears only the minimised bit, so a window that was maximised before comes back
        // maximised.
        if (windowState() & Qt::WindowMinimized)
            setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        raise();
        activateWindow();
    });
}

void PageWindow::refresh_page() {
    swallow("the window shows its last data; the user can refresh it", [this] {
        if (m_page)
            m_page->refresh();
    });
}

void PageWindow::close() {
    if (m_closed)
        return;
    // Set before the action runs, so that a close() made from within the action returns at once.
    m_closed = true;
    // Moved into a local so that the function being run stays alive even if the action leads to
    // destroy_silently(), which clears the member.
    const CloseAction action = std::move(m_on_close);
    m_on_close = {};
    if (action) {
        // The window goes in any case; a failure of what follows its closing is a fault of
        // the program, not something the user can act on.
        try {
            action(this, m_key);
        } catch (const std::exception& failure) {
            qWarning("page window %s: close action failed: %s", qUtf8Printable(m_key),
                     failure.what());
        } catch (...) {
            qWarning("page window %s: close action failed", qUtf8Printable(m_key));
        }
    }
    // The caller may be the click handler of this window's own button, so the window is hidden now
    // and deleted from the event loop.
    hide();
    deleteLater();
}

void PageWindow::destroy_silently() {
    // Makes any later close() a no-op, so the dropped action cannot be followed by a second
    // teardown.
    m_closed = true;
    m_on_close = {};
    swallow("a window already on its way out needs nothing more", [this] {
        hide();
        deleteLater();
    });
}

// Reached when the window system closes the window. close() does the real work, or nothing if the
// window is already closing, and the event is accepted either way.
void PageWindow::closeEvent(QCloseEvent* event) {
    close();
    event->accept();
}

} // namespace ui
