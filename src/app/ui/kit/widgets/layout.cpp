#include "layout.h"

#include "db.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

// Fills a plain widget's background with a theme colour through its palette, so children that
// paint nothing of their own show it.
void fill(QWidget* w, const QString& key) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, theme::color(key));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

QLabel* styled(QLabel* label, int size, bool bold, const QString& fg_key) {
    label->setFont(theme::font(size, bold));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, theme::color(fg_key));
    label->setPalette(pal);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* text_label(QWidget* parent, const QString& text, int size, bool bold,
                   const QString& fg_key) {
    return styled(new QLabel(text, parent), size, bold, fg_key);
}

// A wrapping title that asks for its one-line width (up to its wrap width) instead of the
// narrow, squarish width a wrapping label asks for by default, so it wraps only where the
// card is too narrow for it.
class TitleLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override {
        const int line = fontMetrics().horizontalAdvance(text()) + 2;
        const int w = std::min(line, maximumWidth());
        return {w, heightForWidth(w)};
    }
};

// A transparent holder that gives `row` the space above and below that a packed row has
// outside its own background, and puts it into the parent.
QWidget* place_row(QWidget* parent, QWidget* row, int above, int below) {
    auto* holder = new QWidget(parent);
    auto* lay = new QVBoxLayout(holder);
    lay->setContentsMargins(0, above, 0, below);
    lay->setSpacing(0);
    row->setParent(holder);
    lay->addWidget(row);
    if (QBoxLayout* target = placement_layout(parent))
        target->addWidget(holder);
    return holder;
}

void paint_card(QWidget* w, QPainter& p) {
    p.fillRect(w->rect(), theme::color(u"card"_s));
    p.setPen(QPen(theme::color(u"border"_s), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(w->rect().adjusted(0, 0, -1, -1));
}

constexpr int kCardTitleWrap = 240;
constexpr int kCardTitleMinWrap = 160;
constexpr int kValueWrap = 520;

} // namespace

// ---- Card ----

Card::Card(QWidget* parent, const QString& title)
    : QFrame(parent) {
    setObjectName(u"card"_s);
    setFrameShape(QFrame::NoFrame);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, theme::color(u"card"_s));
    pal.setColor(QPalette::WindowText, theme::color(u"text"_s));
    setPalette(pal);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1); // inside the border
    outer->setSpacing(0);
    if (!title.isEmpty()) {
        auto* head = new QWidget(this);
        head->setObjectName(u"cardHead"_s);
        auto* head_lay = new QHBoxLayout(head);
        head_lay->setContentsMargins(14, 11, 14, 2);
        head_lay->setSpacing(0);
        m_title = styled(new TitleLabel(title, head), 11, true, u"text"_s);
        m_title->setObjectName(u"cardTitle"_s);
        m_title->setWordWrap(true);
        m_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The label takes the row up to its wrap width and wraps there.
        m_title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        m_title->setMaximumWidth(kCardTitleWrap);
        head_lay->addWidget(m_title, 1, Qt::AlignLeft);
        outer->addWidget(head);
    }
    m_body = new QVBoxLayout;
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(0);
    outer->addLayout(m_body, 1);
}

Card::~Card() = default;

void Card::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint_card(this, p);
}

void Card::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // Long titles wrap inside narrow cards instead of widening them.
    if (m_title)
        m_title->setMaximumWidth(std::max(kCardTitleMinWrap, event->size().width() - 34));
    if (m_title)
        m_title->updateGeometry();
}

// ---- StatCard ----

StatCard::StatCard(QWidget* parent, const QString& caption, const QString& value,
                   const QString& color, const QString& unit)
    : QFrame(parent)
    , m_color(color.isEmpty() ? u"primary"_s : color) {
    setObjectName(u"statCard"_s);
    setFrameShape(QFrame::NoFrame);

    auto* lay = new QVBoxLayout(this);
    // Border 1 px, then the 4-px bar, then 13 px of space; 12 px above and below.
    lay->setContentsMargins(1 + 4 + 13, 1 + 12, 1 + 13, 1 + 12);
    lay->setSpacing(0);
    m_caption = text_label(this, caption, 9, false, u"text_muted"_s);
    m_caption->setObjectName(u"statCaption"_s);
    lay->addWidget(m_caption);
    lay->addSpacing(3);

    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    m_value = text_label(this, value, 20, true, m_color);
    m_value->setObjectName(u"statValue"_s);
    line->addWidget(m_value, 0, Qt::AlignTop);
    if (!unit.isEmpty()) {
        m_unit = text_label(this, u" "_s + unit, 9, false, u"text_muted"_s);
        m_unit->setObjectName(u"statUnit"_s);
        // Sits near the figure's base line rather than at its top.
        m_unit->setContentsMargins(0, 8, 0, 0);
        line->addWidget(m_unit, 0, Qt::AlignTop);
    }
    line->addStretch(1);
    lay->addLayout(line);
}

StatCard::~StatCard() = default;

void StatCard::set_value(const QString& value) {
    m_value->setText(value);
}

QString StatCard::value() const {
    return m_value->text();
}

void StatCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint_card(this, p);
    p.fillRect(QRect(1, 1, 4, height() - 2), theme::color(m_color));
}

// ---- tool windows ----

namespace {

#ifdef Q_OS_WIN
// Windows takes the maximise button off an owned window's frame; each time the window is
// shown, the button is given back. In Qt the window's own handle is its frame. Any failure
// only leaves the window without the button.
class MaximizeButtonKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* window = static_cast<QWidget*>(watched);
            if (window->isWindow())
                give_back(reinterpret_cast<HWND>(window->winId()));
        }
        return false;
    }

private:
    static void give_back(HWND frame) {
        if (!frame)
            return;
        const LONG style = GetWindowLongW(frame, GWL_STYLE);
        if (style == 0 || (style & WS_MAXIMIZEBOX))
            return;
        SetWindowLongW(frame, GWL_STYLE, style | WS_MAXIMIZEBOX);
        SetWindowPos(frame, nullptr, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
    }
};
#endif

void keep_maximize_button(QWidget* window) {
#ifdef Q_OS_WIN
    const QString name = u"maximizeButtonKeeper"_s;
    if (window->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return;
    auto* keeper = new MaximizeButtonKeeper(window);
    keeper->setObjectName(name);
    window->installEventFilter(keeper);
#else
    (void)window; // the platform's window manager keeps the buttons the hints ask for
#endif
}

} // namespace

void make_tool_window(QWidget* window, QWidget* parent, bool delete_on_close) {
    if (!window)
        return;
    // A child window of the parent: the platform keeps it above its owner and minimises and
    // restores it with the owner. The explicit hints keep the minimise and maximise buttons
    // that a dialog-type window would lose.
    const Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                  Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                                  Qt::WindowCloseButtonHint;
    const bool was_visible = window->isVisible();
    if (window->parentWidget() != parent)
        window->setParent(parent, flags);
    else
        window->setWindowFlags(flags);
    window->setAttribute(Qt::WA_DeleteOnClose, delete_on_close);
    keep_maximize_button(window);
    if (was_visible)
        window->show();
}

// ---- ScrollableFrame ----

namespace {
// The view counts as too small for its content below this share of the content shown: a
// stricter test while the bar is hidden, a looser one while it is shown.
constexpr double kNeedBarWhileHidden = 0.999;
constexpr double kNeedBarWhileShown = 0.985;
} // namespace

ScrollableFrame::ScrollableFrame(QWidget* parent, const QString& bg)
    : QFrame(parent) {
    setObjectName(u"scrollableFrame"_s);
    setFrameShape(QFrame::NoFrame);
    const QString bg_key = bg.isEmpty() ? u"bg"_s : bg;
    fill(this, bg_key);

    m_canvas = new QWidget(this);
    m_canvas->setObjectName(u"scrollCanvas"_s);
    m_canvas->setFocusPolicy(Qt::NoFocus);
    fill(m_canvas, bg_key);

    m_inner = new QWidget(m_canvas);
    m_inner->setObjectName(u"scrollInner"_s);
    fill(m_inner, bg_key);
    m_inner_layout = new QVBoxLayout(m_inner);
    m_inner_layout->setContentsMargins(0, 0, 0, 0);
    m_inner_layout->setSpacing(0);

    m_bar = new QScrollBar(Qt::Vertical, this);
    m_bar->setObjectName(u"scrollBar"_s);
    m_bar->hide();
    connect(m_bar, &QScrollBar::valueChanged, this, [this](int v) {
        if (!m_in_relayout)
            scroll_to(v);
    });

    m_inner->installEventFilter(this);
    m_canvas->installEventFilter(this);

    // Tabbing through a long form keeps the focused field in view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && m_inner->isAncestorOf(now))
            ensure_visible(now);
    });
}

ScrollableFrame::~ScrollableFrame() = default;

int ScrollableFrame::bar_width() const {
    return m_bar->sizeHint().width();
}

int ScrollableFrame::requested_height(int width) const {
    const int h = m_inner->hasHeightForWidth() ? m_inner->heightForWidth(width) : -1;
    return h >= 0 ? h : m_inner->sizeHint().height();
}

QSize ScrollableFrame::sizeHint() const {
    const QSize inner = m_inner->sizeHint();
    return {inner.width() + (m_bar_shown ? bar_width() : 0), inner.height()};
}

QSize ScrollableFrame::minimumSizeHint() const {
    return {bar_width() * 2, bar_width() * 2};
}

void ScrollableFrame::place(bool bar_shown) {
    const int view_w = std::max(0, width() - (bar_shown ? bar_width() : 0));
    const int view_h = height();
    m_canvas->setGeometry(0, 0, view_w, view_h);
    m_content_height = std::max(view_h, requested_height(view_w));
    m_offset = std::clamp(m_offset, 0, std::max(0, m_content_height - view_h));
    m_inner->setGeometry(0, -m_offset, view_w, m_content_height);
}

void ScrollableFrame::relayout() {
    if (m_in_relayout)
        return;
    m_in_relayout = true;
    const auto span = [this] {
        const auto [first, last] = visible_fraction();
        return last - first;
    };
    // Showing the bar narrows the view and may re-wrap the content; a second pass settles it.
    for (int pass = 0; pass < 3; ++pass) {
        place(m_bar_shown);
        bool need;
        if (!m_bar_shown) {
            need = span() < kNeedBarWhileHidden;
        } else {
            // Hiding is only right when the content also fits the wider view the hidden bar
            // leaves; otherwise the bar would come straight back, and keep flickering.
            const int full_w = width();
            const int full_h = std::max(height(), requested_height(full_w));
            const double span_hidden = full_h > 0 ? double(height()) / full_h : 1.0;
            need = span() < kNeedBarWhileShown || span_hidden < kNeedBarWhileHidden;
        }
        if (need == m_bar_shown)
            break;
        m_bar_shown = need;
    }
    place(m_bar_shown);
    const int view_h = height();
    m_bar->setGeometry(width() - bar_width(), 0, bar_width(), view_h);
    m_bar->setRange(0, std::max(0, m_content_height - view_h));
    m_bar->setPageStep(std::max(1, view_h));
    m_bar->setSingleStep(std::max(1, view_h / 10));
    m_bar->setValue(m_offset);
    m_bar->setVisible(m_bar_shown);
    m_in_relayout = false;
}

std::pair<double, double> ScrollableFrame::visible_fraction() const {
    if (m_content_height <= 0)
        return {0.0, 1.0};
    const double first = double(m_offset) / m_content_height;
    const double last = std::min(1.0, double(m_offset + height()) / m_content_height);
    return {first, last};
}

void ScrollableFrame::scroll_to(int offset) {
    const int max_offset = std::max(0, m_content_height - height());
    const int clamped = std::clamp(offset, 0, max_offset);
    if (clamped == m_offset)
        return;
    m_offset = clamped;
    m_inner->move(0, -m_offset);
    if (!m_in_relayout) {
        m_in_relayout = true;
        m_bar->setValue(m_offset);
        m_in_relayout = false;
    }
}

void ScrollableFrame::scroll_units(int units) {
    // A unit is a tenth of the visible height, at least one pixel.
    scroll_to(m_offset + units * std::max(1, height() / 10));
}

void ScrollableFrame::ensure_visible(QWidget* child) {
    if (!child || !m_inner->isAncestorOf(child))
        return;
    const QRect r(child->mapTo(m_inner, QPoint(0, 0)), child->size());
    const int view_h = height();
    if (r.top() < m_offset)
        scroll_to(r.top());
    else if (r.bottom() + 1 > m_offset + view_h)
        scroll_to(std::min(r.top(), r.bottom() + 1 - view_h));
}

bool ScrollableFrame::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_inner || watched == m_canvas) && event->type() == QEvent::LayoutRequest)
        relayout();
    return QFrame::eventFilter(watched, event);
}

void ScrollableFrame::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    relayout();
}

void ScrollableFrame::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    relayout();
}

void ScrollableFrame::wheelEvent(QWheelEvent* event) {
    // Wheel events over child widgets that do not use them arrive here, so the wheel works
    // anywhere over the content. With nothing to scroll, an enclosing container may use it.
    if (!m_bar_shown) {
        event->ignore();
        return;
    }
    // 40 wheel units are one scroll unit: one notch (120) scrolls three. The remainder is
    // kept so that fine-grained wheels and touch pads still scroll.
    m_wheel_rest += event->angleDelta().y();
    const int units = m_wheel_rest / 40; // truncated toward zero
    m_wheel_rest -= units * 40;
    if (units != 0)
        scroll_units(-units);
    event->accept();
}

// ---- helpers ----

QString db_today() {
    return db::today();
}

QFrame* hline(QWidget* parent, const QString& color) {
    auto* line = new QFrame(parent);
    line->setObjectName(u"hline"_s);
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    fill(line, color.isEmpty() ? u"border"_s : color);
    return line;
}

QWidget* kv_row(QWidget* parent, const QString& label, const QString& value, int label_w,
                const QString& bg) {
    auto* row = new QWidget;
    row->setObjectName(u"kvRowBody"_s);
    fill(row, bg.isEmpty() ? u"card"_s : bg);
    auto* lay = new QHBoxLayout(row);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    auto* key = text_label(row, label, 9, false, u"text_muted"_s);
    key->setObjectName(u"kvLabel"_s);
    key->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // "n characters wide" is n times the width of "0" in the label's font.
    key->setFixedWidth(theme::chars_wide(std::max(0, label_w), key->font()));
    lay->addWidget(key, 0, Qt::AlignTop);

    auto* val = text_label(row, value.isEmpty() ? u"—"_s : value, 9, false, u"text"_s);
    val->setObjectName(u"kvValue"_s);
    val->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    val->setWordWrap(true);
    val->setMaximumWidth(kValueWrap);
    val->setTextInteractionFlags(Qt::TextSelectableByMouse);
    val->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    lay->addWidget(val, 1);
    lay->addStretch(0); // what is left beyond the wrap width stays empty, at the right

    QWidget* holder = place_row(parent, row, 2, 2);
    holder->setObjectName(u"kvRow"_s);
    return holder;
}

QLabel* badge(QWidget* parent, const QString& text, const QString& color, const QString& bg) {
    auto* label = text_label(parent, u" "_s + text + u" "_s, 8, false,
                             color.isEmpty() ? u"primary"_s : color);
    label->setObjectName(u"badge"_s);
    fill(label, bg.isEmpty() ? u"primary_light"_s : bg);
    label->setContentsMargins(4, 1, 4, 1);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

QWidget* section_title(QWidget* parent, const QString& text, const QString& bg) {
    auto* row = new QWidget;
    row->setObjectName(u"sectionBody"_s);
    fill(row, bg.isEmpty() ? u"card"_s : bg);
    auto* lay = new QHBoxLayout(row);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    auto* bar = new QFrame(row);
    bar->setObjectName(u"sectionBar"_s);
    bar->setFrameShape(QFrame::NoFrame);
    bar->setFixedSize(3, 14);
    fill(bar, u"primary"_s);
    lay->addWidget(bar, 0, Qt::AlignVCenter);

    auto* label = text_label(row, u" "_s + text, 10, true, u"text"_s);
    label->setObjectName(u"sectionText"_s);
    lay->addWidget(label, 0, Qt::AlignVCenter);
    lay->addStretch(1);

    QWidget* holder = place_row(parent, row, 10, 4);
    holder->setObjectName(u"sectionTitle"_s);
    return holder;
}

QBoxLayout* placement_layout(QWidget* parent) {
    if (!parent)
        return nullptr;
    if (auto* card = qobject_cast<Card*>(parent))
        return card->body();
    if (auto* frame = qobject_cast<ScrollableFrame*>(parent))
        return frame->inner_layout();
    if (QLayout* existing = parent->layout())
        return qobject_cast<QBoxLayout*>(existing);
    auto* lay = new QVBoxLayout(parent);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    return lay;
}

QPushButton* action_button(QWidget* parent, const QString& name, const QString& text,
                           const QString& style, std::function<void()> action,
                           const QString& error_title) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    theme::set_button_style(button, style);
    if (action)
        QObject::connect(button, &QPushButton::clicked, parent,
                         [parent, action = std::move(action), error_title] {
                             guarded(parent, error_title, action);
                         });
    return button;
}

} // namespace ui
