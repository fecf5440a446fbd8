/*
 * Builds a fixed-height band of labels once, in the constructor, and afterwards only changes their
 * texts and styles. The two callbacks are moved into the clickable bell and quit labels, so the
 * band keeps no copy of them. The greeting label's text is also the band's only record of the
 * greeting word: greet writes it from the database layer's clock, and rename reads it back, so
 * greet has to come first. Nothing here runs on a timer; the greeting and the clock stay as last
 * set.
 */
#include "ui/kit/widgets/header_bar.h"

#include "config.h"
#include "db.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/bands.h"
#include "ui/kit/widgets/nav.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>

namespace ui {

using namespace Qt::Literals::StringLiterals;

// The tests run in ascending order, so hour 12 falls through to the second and 18 to the last.
QString greeting(int hour) {
    if (hour < 12)
        return u"上午好"_s;
    if (hour < 18)
        return u"下午好"_s;
    return u"晚上好"_s;
}

namespace {

// The bell is drawn, not typed: the one font with its glyph is the colour emoji font, which
// ignores the text colour. The font only sizes it like the glyph would be.
QLabel* make_bell(QWidget* band, std::function<void()> on_click) {
    QFont bell_font = theme::font(13);
    bell_font.setFamilies({config::FONT_FALLBACK, u"Noto Color Emoji"_s, u"Noto Sans CJK SC"_s});
    const QFontMetrics metrics(bell_font);
    auto* bell = new ClickLabel({}, band, std::move(on_click));
    bell->setObjectName(u"bell"_s);
    bell->setAccessibleName(u"🔔"_s);
    bell->setAlignment(Qt::AlignCenter);
    // The pixmap does not set the label's size; the glyph's metrics in this font do, and the icon
    // is drawn to the same height.
    bell->setFixedSize(metrics.horizontalAdvance(u"🔔"_s), metrics.height());
    bell->setPixmap(
        bell_icon(metrics.height(), theme::color(theme::HEADER_TEXT), band->devicePixelRatioF()));
    bell->setStyleSheet(theme::label_css(theme::HEADER_TEXT));
    return bell;
}

} // namespace

HeaderBar::HeaderBar(QWidget* parent, std::function<void()> on_bell, std::function<void()> on_quit)
    : QFrame(parent) {
    setObjectName(u"header"_s);
    setFixedHeight(theme::HEADER_HEIGHT);
    theme::paint_background(this, u"sidebar"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 0, 18, 0);
    row->setSpacing(0);

    // Left group, placed by hand: the name line is centred on the band, the subtitle hangs
    // below it, so the name and the greeting share one line.
    m_brand = new BandTitle(this, theme::HEADER_HEIGHT, 260);
    m_brand->setObjectName(u"brand"_s);
    m_brand->title()->setObjectName(u"orgName"_s);
    row->addWidget(m_brand);
    // The stretch takes all spare width, which keeps the brand at the left and everything added
    // after it at the right.
    row->addStretch(1);

    m_greeting = theme::plain_label(this, {}, theme::ON_DARK, theme::font(10, true));
    m_greeting->setObjectName(u"greeting"_s);
    row->addWidget(m_greeting, 0, Qt::AlignVCenter);
    row->addSpacing(14);
    row->addWidget(rule(), 0, Qt::AlignVCenter);
    row->addSpacing(14);
    m_clock = theme::plain_label(this, {}, theme::HEADER_MUTED, theme::font(9));
    m_clock->setObjectName(u"clock"_s);
    row->addWidget(m_clock, 0, Qt::AlignVCenter);
    row->addSpacing(14);
    m_bell_badge = theme::plain_label(this, {}, theme::ON_DARK, theme::font(7, true), u"sidebar"_s);
    m_bell_badge->setObjectName(u"bellBadge"_s);
    row->addWidget(m_bell_badge, 0, Qt::AlignVCenter);
    row->addSpacing(3);
    row->addWidget(make_bell(this, std::move(on_bell)), 0, Qt::AlignVCenter);
    row->addSpacing(14);
    row->addWidget(rule(), 0, Qt::AlignVCenter);

    auto* quit = new ClickLabel(u"退出系统"_s, this, std::move(on_quit));
    quit->setObjectName(u"quitButton"_s);
    quit->setFont(theme::font(9));
    // Both looks carry the same padding, so changing between them does not shift the neighbouring
    // labels.
    quit->set_looks(
        theme::label_css(theme::HEADER_TEXT, theme::HEADER_RULE) + u" padding: 4px 11px;"_s,
        theme::label_css(theme::ON_DARK, theme::HEADER_HOVER) + u" padding: 4px 11px;"_s);
    row->addWidget(quit, 0, Qt::AlignVCenter);
}

HeaderBar::~HeaderBar() = default;

QWidget* HeaderBar::rule() {
    auto* r = theme::solid(this, theme::HEADER_RULE);
    // Leaves 15 px free above and below the line when it is centred in the band.
    r->setFixedSize(1, theme::HEADER_HEIGHT - 2 * 15);
    return r;
}

void HeaderBar::set_brand(const QString& name, const QString& subtitle) {
    m_brand->set_texts(name, subtitle);
    m_brand->subtitle()->setObjectName(u"orgSubtitle"_s);
}

void HeaderBar::greet(const QString& name) {
    // Both values go through one arg call, so a "%1" or "%2" inside the name is not substituted
    // again.
    m_greeting->setText(u"%1，%2"_s.arg(greeting(db::current_time().time().hour()), name));
}

void HeaderBar::rename(const QString& name) {
    // Keeps the text before the first "，": "上午好，A" renamed to B gives "上午好，B", whatever the hour
    // is now. A comma within the old name does no harm.
    m_greeting->setText(u"%1，%2"_s.arg(m_greeting->text().section(u'，', 0, 0), name));
}

void HeaderBar::set_clock(const QString& text) {
    m_clock->setText(text);
}

void HeaderBar::show_reminders(int due, const QString& color) {
    if (due > 0) {
        m_bell_badge->setText(u" %1 "_s.arg(due));
        m_bell_badge->setStyleSheet(theme::label_css(theme::ON_DARK, color));
    } else {
        // The badge stays in the layout, so its background must return to the band's own colour
        // along with the text.
        m_bell_badge->setText({});
        m_bell_badge->setStyleSheet(theme::label_css(theme::ON_DARK, u"sidebar"_s));
    }
}

} // namespace ui
