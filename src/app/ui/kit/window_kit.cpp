#include "ui/kit/window_kit.h"

#include "ui/kit/theme.h"
#include "ui/kit/widgets/layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

namespace ui {

using namespace Qt::Literals::StringLiterals;

int centre_offset(int outer, int inner) {
    const int a = outer - inner;
    return a >= 0 || a % 2 == 0 ? a / 2 : a / 2 - 1;
}

int band_title_top(int band_height, int line_height) {
    return std::max(0, centre_offset(band_height, line_height));
}

namespace {
constexpr int BAR_WIDTH = 3;
constexpr int TEXT_LEFT = BAR_WIDTH + 11;
} // namespace

BandTitle::BandTitle(QWidget* parent, int band_height, int wrap)
    : QWidget(parent)
    , m_band_height(band_height)
    , m_wrap(wrap) {
    setFixedHeight(band_height);
    m_bar = theme::solid(this, u"accent"_s);
    m_title = theme::plain_label(this, {}, theme::ON_DARK, theme::font(12, true));
    m_title->setWordWrap(wrap > 0);
}

BandTitle::~BandTitle() = default;

void BandTitle::set_texts(const QString& title, const QString& subtitle) {
    m_title->setText(title);
    if (!subtitle.isEmpty() && !m_subtitle)
        m_subtitle = theme::plain_label(this, {}, theme::HEADER_SUBTITLE, theme::font(8));
    if (m_subtitle) {
        m_subtitle->setText(subtitle);
        m_subtitle->setVisible(!subtitle.isEmpty());
    }
    place();
}

void BandTitle::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void BandTitle::place() {
    const QSize hint = m_title->sizeHint();
    const int title_h =
        m_wrap > 0 ? std::max(m_title->heightForWidth(m_wrap), hint.height()) : hint.height();
    const int title_w =
        m_wrap > 0 ? std::min(m_wrap, hint.width()) : std::max(0, width() - TEXT_LEFT);
    const int top = band_title_top(m_band_height, title_h);
    m_bar->setGeometry(0, top, BAR_WIDTH, title_h);
    m_title->setGeometry(TEXT_LEFT, top, title_w, title_h);
    int sub_w = 0;
    if (m_subtitle && m_subtitle->isVisibleTo(this)) {
        const QSize sub = m_subtitle->sizeHint();
        sub_w = m_wrap > 0 ? sub.width() : title_w;
        m_subtitle->setGeometry(TEXT_LEFT, top + title_h, sub_w, sub.height());
    }
    if (m_wrap > 0)
        setFixedWidth(TEXT_LEFT + std::max(title_w, sub_w));
}

QFrame* header_band(QWidget* parent, const QString& title, const QString& subtitle,
                    const BandSpec& spec) {
    auto* band = new QFrame(parent);
    band->setObjectName(u"headerBand"_s);
    band->setFixedHeight(spec.height);
    theme::paint_background(band, u"sidebar"_s);
    auto* row = new QHBoxLayout(band);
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
    row->setAlignment(texts, Qt::AlignVCenter);
    return band;
}

TitleBand title_band(QWidget* parent, const QString& name, int height, const QString& title,
                     int title_size, int right_margin) {
    TitleBand out;
    out.band = new QFrame(parent);
    out.band->setObjectName(name);
    out.band->setFixedHeight(height);
    out.band->setStyleSheet(
        u"#%1 { background: %2; border: 0; }"_s.arg(name, theme::hex(u"primary"_s)));
    out.row = new QHBoxLayout(out.band);
    out.row->setContentsMargins(18, 0, right_margin, 0);
    out.title = theme::plain_label(out.band, title, theme::ON_DARK, title_size, true);
    out.row->addWidget(out.title);
    return out;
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
    layout->setContentsMargins(margin_x, margin_y + 1, margin_x, margin_y);
    layout->setSpacing(0);
    if (row)
        *row = layout;
    return footer;
}

QLabel* warning_note(QWidget* parent, const QString& text) {
    auto* note = new QLabel(text, parent);
    note->setObjectName(u"warningNote"_s);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    note->setFont(theme::font(9));
    note->setStyleSheet(u"QLabel { color: %1; background: %2; padding: 10px 14px; }"_s.arg(
        theme::WARNING_TEXT, theme::hex(u"warning_bg"_s)));
    return note;
}

} // namespace ui
