/*
 * Builds the modal about window from a header band, a card of key-value rows and a footer with
 * buttons, and supplies the row, link and placement helpers it uses. The constructor reads the
 * organisation name once, passes it to the header and the card, and places the window last, when
 * its content can be measured. Placement works in coordinates relative to the screen area and
 * converts back to desktop coordinates at the end. Both the link and the footer button lead to
 * open_company_site(), which falls back to a message box.
 */
#include "ui/windows/about_dialog.h"

#include "config.h"
#include "dao/media.h"
#include "db.h"
#include "settings.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/layout.h"
#include "ui/kit/widgets/pressable.h"
#include "ui/kit/window_kit.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

// The short address as a link: underlined primary, primary_dark under the pointer.
class LinkLabel : public QLabel {
public:
    LinkLabel(QWidget* parent, std::function<void()> on_click)
        : QLabel(config::COMPANY_SITE, parent)
        , m_on_click(std::move(on_click)) {
        setObjectName(u"siteLink"_s);
        setTextFormat(Qt::PlainText);
        QFont f = theme::font(9);
        f.setUnderline(true);
        setFont(f);
        setCursor(Qt::PointingHandCursor);
        make_pressable(this, [this] {
            if (m_on_click)
                m_on_click();
        });
        // Sets the resting colour now, since the enter and leave events that repaint it come only
        // with the pointer.
        paint(false);
    }

protected:
    void enterEvent(QEnterEvent*) override { paint(true); }
    void leaveEvent(QEvent*) override { paint(false); }
    void mousePressEvent(QMouseEvent* event) override {
        // Reacts to the press itself, not the release, and ignores buttons other than the left
        // one.
        if (event->button() == Qt::LeftButton && m_on_click)
            m_on_click();
    }

private:
    void paint(bool hover) {
        setStyleSheet(u"QLabel { color: %1; background: transparent; }"_s.arg(
            theme::hex(hover ? u"primary_dark"_s : u"primary"_s)));
    }
    std::function<void()> m_on_click;
};

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

} // namespace

// Works in coordinates whose origin is the screen area's top-left corner; `parent` must already be
// converted to them, as place_info_window() does.
QRect info_window_geometry(QSize size, QSize screen, std::optional<QRect> parent) {
    const int w = size.width();
    const int h = size.height();
    const int sw = screen.width();
    const int sh = screen.height();
    int x = 0;
    int y = 0;
    if (parent) {
        x = parent->x() + centre_offset(parent->width(), w);
        y = parent->y() + centre_offset(parent->height(), h);
    } else {
        x = centre_offset(sw, w);
        y = centre_offset(sh, h) - 30;
    }
    // The outer max wins when the window is too large for the screen. With a width of 600 on a
    // 1920 px screen x may go up to 1296; on a 620 px screen the upper limit is -4, so x becomes
    // 24 and the left edge stays in view.
    x = std::max(24, std::min(x, sw - w - 24));
    // The bottom margin is twice the top one: a height of 420 on a 1080 px screen allows y from 24
    // to 612.
    y = std::max(24, std::min(y, sh - h - 48));
    return {x, y, w, h};
}

void open_company_site(QWidget* parent, const UrlOpener& opener) {
    const QUrl url(config::COMPANY_SITE_URL);
    bool opened = false;
    // `opened` keeps its initial false when the opener throws, so an exception and a reported
    // failure both lead to the message box. An empty `opener` means the desktop's own way of
    // opening addresses.
    swallow("a browser that fails to start is answered with the address to type",
            [&] { opened = opener ? opener(url) : desktop::open_url(url); });
    if (!opened)
        msg::info(parent, u"打开官网"_s,
                  u"未能自动打开浏览器，请手动访问：\n\n%1"_s.arg(config::COMPANY_SITE_URL));
}

int info_key_width(int chars, const QStringList& keys) {
    const QFont f = theme::font(9);
    const QFontMetrics fm(f);
    // The character count sets the minimum and the measured keys can only widen it. If the minimum
    // is 63 px and the longest key with its colon measures 66 px, the result is 70, with 4 px to
    // spare.
    int width = theme::chars_wide(chars, f);
    for (const QString& key : keys)
        width = std::max(width, fm.horizontalAdvance(u"%1："_s.arg(key)) + 4);
    return width;
}

QWidget* info_kv_row(QWidget* parent, QBoxLayout* layout, const QString& key, const QString& value,
                     int key_width, int wrap) {
    auto* row = new QWidget(parent);
    row->setObjectName(u"infoRow"_s);
    auto* lay = new QHBoxLayout(row);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    const QFont f = theme::font(9);
    auto* k = theme::plain_label(row, u"%1："_s.arg(key), u"text_muted"_s, f);
    k->setObjectName(u"infoKey"_s);
    k->setFixedWidth(key_width);
    // Top alignment keeps the key level with the first line of a value that wraps over several
    // lines.
    k->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lay->addWidget(k, 0, Qt::AlignLeft | Qt::AlignTop);
    auto* v = theme::plain_label(row, value, u"text"_s, f);
    v->setObjectName(u"infoValue"_s);
    v->setWordWrap(true);
    v->setMaximumWidth(wrap);
    v->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Lets the user select and copy a value, such as the data folder's path.
    v->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lay->addWidget(v, 1);
    lay->addStretch(0); // what the wrap width leaves stays empty, at the right
    layout->addWidget(row);
    return row;
}

QWidget* info_link_row(QWidget* parent, QBoxLayout* layout, int key_width) {
    auto* row = new QWidget(parent);
    row->setObjectName(u"linkRow"_s);
    auto* lay = new QHBoxLayout(row);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    const QFont f = theme::font(9);
    auto* k = theme::plain_label(row, u"官方网站："_s, u"text_muted"_s, f);
    // Uses the same key width as the rows of info_kv_row(), so the link starts where their values
    // start.
    k->setFixedWidth(key_width);
    lay->addWidget(k);
    // The window is looked up at the click, not while the row is being built, so the fallback box
    // gets the window that holds the row by then.
    lay->addWidget(new LinkLabel(row, [parent] { open_company_site(parent->window()); }));
    lay->addSpacing(6);
    lay->addWidget(theme::plain_label(row, u"（点击在浏览器中打开）"_s, u"text_light"_s, 8));
    lay->addStretch(1);
    layout->addWidget(row);
    return row;
}

// Converts the parent's frame to screen-relative coordinates, lets info_window_geometry() decide,
// and converts the result back. On a second screen starting at x = 1920, a parent at 2000 is
// treated as 80, and the origin is added again in the move.
void place_info_window(QWidget* window, QWidget* parent, QSize size) {
    const QRect area = theme::screen_area(parent);
    std::optional<QRect> over;
    // A parent window that is not visible gives no useful position, so `over` stays empty and the
    // window is centred on the screen instead.
    if (parent && parent->window()->isVisible())
        over = parent->window()->frameGeometry().translated(-area.topLeft());
    const QRect g = info_window_geometry(size, area.size(), over);
    window->resize(g.size());
    window->move(area.topLeft() + g.topLeft());
}

AboutWindow::AboutWindow(QWidget* parent)
    : QDialog(parent) {
    setObjectName(u"aboutWindow"_s);
    setWindowTitle(u"关于 %1"_s.arg(config::APP_NAME));
    make_tool_window(this, parent, false);
    setModal(true);
    setWindowModality(Qt::ApplicationModal);
    theme::paint_background(this, u"bg"_s);
    const QString org = settings::org_name();

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(build_header(org));
    auto* body = new QVBoxLayout;
    body->setContentsMargins(20, 16, 20, 12);
    body->addWidget(build_card(org), 1);
    col->addLayout(body, 1);
    col->addWidget(build_footer());
    // Comes after all parts are in the layout, because place() takes the size from the finished
    // content.
    place(parent);
}

QWidget* AboutWindow::build_header(const QString& org) {
    // Fields not set here, such as the bar width and the subtitle size and colour, keep the
    // BandSpec defaults.
    BandSpec band;
    band.height = 98;
    band.bar_left = 22;
    band.bar_height = 42;
    band.bar_gap = 13;
    band.title_size = 14;
    band.sub_gap = 4;
    return header_band(this, config::APP_NAME,
                       u"版本 v%1\u3000·\u3000%2"_s.arg(config::APP_VERSION, org), band);
}

QWidget* AboutWindow::build_card(const QString& org) {
    auto* card = new Card(this);
    card->setObjectName(u"aboutCard"_s);
    auto* in = new QVBoxLayout;
    in->setContentsMargins(20, 18, 20, 14);
    in->setSpacing(4);
    card->body()->addLayout(in);
    // Holds the keys of all the rows below, so that they share one column width. A new row's key
    // belongs in this list too, or a longer one may not fit its fixed width.
    const int wide =
        info_key_width(9, {u"系统名称"_s, u"适用机构"_s, u"出品单位"_s, u"官方网站"_s,
                           u"数据存储"_s, u"数据目录"_s, u"数据库文件"_s, u"影像资料"_s});
    const int wrap = 430;
    info_kv_row(card, in, u"系统名称"_s, u"%1  v%2"_s.arg(config::APP_NAME, config::APP_VERSION),
                wide, wrap);
    info_kv_row(card, in, u"适用机构"_s, org, wide, wrap);
    info_kv_row(card, in, u"出品单位"_s, config::COMPANY_NAME, wide, wrap);
    info_link_row(card, in, wide);
    in->addSpacing(10);
    in->addWidget(hline(card));
    in->addSpacing(8);
    info_kv_row(card, in, u"数据存储"_s, u"全部保存在本机 data 目录，不上传云端"_s, wide, wrap);
    info_kv_row(card, in, u"数据目录"_s, native(config::DATA_DIR()), wide, wrap);
    info_kv_row(card, in, u"数据库文件"_s, native(config::DB_PATH()), wide, wrap);
    // Stays 0 when the count fails, so a database error costs this one figure and not the whole
    // window.
    qint64 media = 0;
    swallow("the about window shows 0 files rather than no window",
            [&] { media = dao::count_media(); });
    info_kv_row(card, in, u"影像资料"_s, u"%1 个文件"_s.arg(media), wide, wrap);
    in->addSpacing(8);
    auto* rights = theme::plain_label(card, config::rights_line(db::current_time().date().year()),
                                      u"text_light"_s, 8);
    rights->setObjectName(u"rightsLine"_s);
    in->addWidget(rights);
    return card;
}

QWidget* AboutWindow::build_footer() {
    // footer_strip() sets this pointer to the strip's own row, so the buttons can be added only
    // after that call.
    QHBoxLayout* foot = nullptr;
    QWidget* footer = footer_strip(this, 20, 12, &foot);
    foot->addWidget(action_button(this, u"visitSiteButton"_s, u"访问官网"_s, theme::BTN_PRIMARY,
                                  [this] { open_company_site(this); }));
    foot->addSpacing(8);
    foot->addWidget(action_button(this, u"copySiteButton"_s, u"复制网址"_s, theme::BTN_PLAIN,
                                  [this] { copy_site(); }));
    foot->addStretch(1);
    foot->addWidget(
        action_button(this, u"closeButton"_s, u"关闭"_s, theme::BTN_PLAIN, [this] { accept(); }));
    return footer;
}

void AboutWindow::place(QWidget* parent) {
    // Escape closes the dialog as QDialog does.
    ensurePolished();
    // The hint is read after polishing because style and font settings applied then can change it.
    const QSize hint = sizeHint();
    // Each side is raised on its own: a hint of 560 × 470 gives 600 × 470. The result is also the
    // minimum size, so the user cannot shrink the window below its content.
    const QSize size(std::max(600, hint.width()), std::max(420, hint.height()));
    setMinimumSize(size);
    place_info_window(this, parent, size);
}

AboutWindow::~AboutWindow() = default;

void AboutWindow::copy_site() {
    swallow("the address is shown in the box in any case",
            [] { QGuiApplication::clipboard()->setText(config::COMPANY_SITE_URL); });
    msg::info(this, u"已复制"_s, u"网址已复制到剪贴板：\n%1"_s.arg(config::COMPANY_SITE_URL));
}

void open_about(QWidget* parent) {
    AboutWindow window(parent);
    // exec() blocks until the dialog is closed, which is why the window can live on the stack.
    window.exec();
}

} // namespace ui
