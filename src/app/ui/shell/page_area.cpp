/*
 * Lays out a fixed title bar, a hairline and a content area, and swaps pages in and out of that
 * area. show_page retires the page held in m_current, writes the new title and subtitle, and then
 * puts the new page into the content layout.
 */
#include "ui/shell/page_area.h"

#include "ui/kit/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int TITLE_BAR_HEIGHT = 52;

} // namespace

PageArea::PageArea(QWidget* parent)
    : QWidget(parent) {
    setObjectName(u"mainArea"_s);
    theme::paint_background(this, u"bg"_s);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* bar = new QFrame(this);
    bar->setObjectName(u"titleBar"_s);
    bar->setFixedHeight(TITLE_BAR_HEIGHT);
    theme::paint_background(bar, u"card"_s);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(0);
    m_title = theme::plain_label(bar, u"工作台"_s, u"text"_s, theme::font(14, true));
    m_title->setObjectName(u"pageTitle"_s);
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    row->addSpacing(10);
    m_subtitle = theme::plain_label(bar, {}, u"text_muted"_s, theme::font(9));
    m_subtitle->setObjectName(u"pageSubtitle"_s);
    row->addWidget(m_subtitle, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(
        theme::plain_label(bar, u"本地数据存储 · 不上传云端"_s, u"text_light"_s, theme::font(8)), 0,
        Qt::AlignVCenter);
    col->addWidget(bar);
    auto* rule = theme::solid(this, u"border"_s);
    rule->setFixedHeight(1);
    col->addWidget(rule);

    m_content = new QWidget(this);
    m_content->setObjectName(u"content"_s);
    theme::paint_background(m_content, u"bg"_s);
    m_content_layout = new QVBoxLayout(m_content);
    m_content_layout->setContentsMargins(20, 16, 20, 16);
    m_content_layout->setSpacing(0);
    // The stretch of 1 gives the content area all height left by the bar and the rule: at 800 px
    // it gets 800 - 52 - 1 = 747.
    col->addWidget(m_content, 1);
}

PageArea::~PageArea() = default;

// `page` must be non-null and not the current page, which is scheduled for deletion here.
// m_current is a QPointer, so a page already destroyed elsewhere reads as null and is skipped.
void PageArea::show_page(BasePage* page, const PageMeta& meta) {
    if (BasePage* old = m_current.data()) {
        m_content_layout->removeWidget(old);
        // Deletion waits for the event loop, so the old page must be hidden now or it would stay
        // visible beside the new one.
        old->hide();
        old->deleteLater();
    }
    m_title->setText(meta.title);
    m_subtitle->setText(meta.subtitle);
    m_content_layout->addWidget(page, 1);
    page->show();
    m_current = page;
}

} // namespace ui
