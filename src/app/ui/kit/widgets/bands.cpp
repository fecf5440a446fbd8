/*
 * Places title texts in header bands from the labels' size hints, and builds a simpler band whose
 * layout does the placing. BandTitle recomputes its geometry through place() whenever its texts or
 * its size change. The title line's top is worked out first, and the bar and the subtitle are
 * positioned from it.
 */
#include "ui/kit/widgets/bands.h"

#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>

namespace ui {

using namespace Qt::Literals::StringLiterals;

// Integer division truncates toward zero, so a negative odd difference needs one more step down:
// outer 10 and inner 15 give -5, then -2 - 1 = -3.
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
    // The subtitle label is made at the first non-empty text and then kept, only hidden while
    // empty, so subtitle() is null until then.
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
    // isVisibleTo disregards whether the group itself is shown yet, so the subtitle is also placed
    // before the window appears.
    if (m_subtitle && m_subtitle->isVisibleTo(this)) {
        const QSize sub = m_subtitle->sizeHint();
        sub_w = m_wrap > 0 ? sub.width() : title_w;
        m_subtitle->setGeometry(TEXT_LEFT, top + title_h, sub_w, sub.height());
    }
    // The new width can bring resizeEvent and place() again; that ends because nothing above reads
    // width() when wrapping.
    if (m_wrap > 0)
        setFixedWidth(TEXT_LEFT + std::max(title_w, sub_w));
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

} // namespace ui
