/*
 * Builds the clickable widgets of the shell and the pixmap for the bell. Mouse input is handled by
 * the event overrides here, while keyboard and accessibility presses arrive through the callback
 * given to make_pressable; both routes end in the same stored function. A navigation row reports
 * its key when pressed but does not mark itself active, so its owner has to call set_active. Each
 * widget keeps its state in members and rewrites its style sheets from them whenever that state
 * changes.
 */
#include "ui/kit/widgets/nav.h"

#include "ui/kit/theme.h"
#include "ui/kit/widgets/pressable.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;

// The lambda reads m_action when the press happens, so an empty action makes the label focusable
// but inert. Mouse clicks do not use this route; mouseReleaseEvent handles them.
ClickLabel::ClickLabel(const QString& text, QWidget* parent, std::function<void()> action)
    : QLabel(text, parent)
    , m_action(std::move(action)) {
    setCursor(Qt::PointingHandCursor);
    make_pressable(this, [this] {
        if (m_action)
            m_action();
    });
}

ClickLabel::~ClickLabel() = default;

// Only the resting look is applied, even if the pointer is already over the label; the hover look
// waits for the next enterEvent.
void ClickLabel::set_looks(const QString& normal, const QString& hover) {
    m_normal = normal;
    m_hover = hover;
    setStyleSheet(normal);
}

// Qt sends the release to the widget that took the press, even when the pointer has since left it.
// The rect test therefore lets the user cancel by dragging off the label before letting go.
void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_action) {
        event->accept();
        m_action();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

// An empty hover sheet means there is no hover look, so a style sheet set directly by a subclass,
// as LevelChip does, stays in place.
void ClickLabel::enterEvent(QEnterEvent* event) {
    if (!m_hover.isEmpty())
        setStyleSheet(m_hover);
    QLabel::enterEvent(event);
}

void ClickLabel::leaveEvent(QEvent* event) {
    if (!m_normal.isEmpty())
        setStyleSheet(m_normal);
    QLabel::leaveEvent(event);
}

NavItem::NavItem(QWidget* parent, const QString& key, const QString& label, const QString& icon,
                 std::function<void(const QString&)> command)
    : QFrame(parent)
    , m_key(key)
    , m_command(std::move(command)) {
    setObjectName(u"nav_%1"_s.arg(key));
    setFixedHeight(42);
    setCursor(Qt::PointingHandCursor);
    // A frame has no text of its own, so the label is passed along as the accessible name. The
    // handler is attached before the child labels exist, which is why its focus frame has to be
    // raised when shown.
    make_pressable(
        this,
        [this] {
            if (m_command)
                m_command(m_key);
        },
        label);
    setAutoFillBackground(true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 12, 0);
    row->setSpacing(0);
    m_strip = new QFrame(this);
    m_strip->setFixedWidth(3);
    row->addWidget(m_strip);
    row->addSpacing(12);

    const QFont icon_font = theme::font(9, true);
    m_icon = new QLabel(icon, this);
    m_icon->setObjectName(u"navIcon"_s);
    m_icon->setFont(icon_font);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setFixedWidth(theme::chars_wide(3, icon_font));
    m_icon->setFixedHeight(QFontMetrics(icon_font).height() + 6);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addSpacing(10);

    m_label = new QLabel(label, this);
    m_label->setObjectName(u"navLabel"_s);
    // The stretch of 1 gives the label all spare width and so keeps the badge at the right edge,
    // 12 px from the border.
    row->addWidget(m_label, 1);

    m_badge = new QLabel(this);
    m_badge->setObjectName(u"navBadge"_s);
    m_badge->setFont(theme::font(8, true));
    m_badge->hide();
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    // Must stay last: paint() uses the strip, icon, label and badge, which all have to exist by
    // now.
    paint(false);
}

NavItem::~NavItem() = default;

// Active wins over hover, so `hover` has no effect on an active row. The strip takes the plain
// sidebar colour on inactive rows, even hovered ones. isVisibleTo(this) asks whether the badge
// itself is shown, so it is styled even while the whole sidebar is still hidden; a hidden badge is
// skipped and gets its style from set_badge.
void NavItem::paint(bool hover) {
    const QString bg = m_active ? u"sidebar_active"_s : (hover ? u"sidebar_hover"_s : u"sidebar"_s);
    theme::paint_background(this, bg);
    m_strip->setStyleSheet(
        u"background: %1; border: 0;"_s.arg(theme::hex(m_active ? u"accent"_s : u"sidebar"_s)));
    m_label->setFont(theme::font(10, m_active));
    if (m_active) {
        m_label->setStyleSheet(theme::label_css(theme::ON_DARK, bg));
        m_icon->setStyleSheet(theme::label_css(u"sidebar_active"_s, theme::ON_DARK));
    } else {
        m_label->setStyleSheet(theme::label_css(u"sidebar_text"_s, bg));
        m_icon->setStyleSheet(theme::label_css(u"sidebar_text"_s, hover ? theme::SIDEBAR_ICON_HOVER
                                                                        : u"sidebar_hover"_s));
    }
    // The badge keeps its urgency colour across a change of the active row: taking the row's
    // background would hide an overdue warning until the next tick.
    if (m_badge->isVisibleTo(this))
        m_badge->setStyleSheet(theme::label_css(theme::ON_DARK, m_badge_color) +
                               u" padding: 0 2px;"_s);
}

void NavItem::set_active(bool active) {
    m_active = active;
    // A row that loses its active state under the pointer gets no new enter event, so the hover
    // look has to be worked out here.
    paint(!active && underMouse());
}

void NavItem::set_badge(int n, const QString& color) {
    if (n == 0) {
        m_badge->hide();
        m_badge->clear();
        return;
    }
    // The colour is remembered because paint() rebuilds the badge style from it later, when the
    // row is hovered or activated.
    m_badge_color = color.isEmpty() ? u"danger"_s : color;
    m_badge->setText(u" %1 "_s.arg(n));
    m_badge->setStyleSheet(theme::label_css(theme::ON_DARK, m_badge_color) + u" padding: 0 2px;"_s);
    m_badge->show();
}

// Navigation happens on the press, not on the release as in ClickLabel.
void NavItem::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_command) {
        event->accept();
        // The command may rebuild the sidebar and destroy this row, so it runs from local copies
        // and no member is touched afterwards.
        const auto command = m_command;
        const QString key = m_key;
        command(key);
        return;
    }
    QFrame::mousePressEvent(event);
}

void NavItem::enterEvent(QEnterEvent* event) {
    if (!m_active)
        paint(true);
    QFrame::enterEvent(event);
}

void NavItem::leaveEvent(QEvent* event) {
    if (!m_active)
        paint(false);
    QFrame::leaveEvent(event);
}

// The same command is copied into every row, and the key it receives tells the rows apart.
Sidebar::Sidebar(QWidget* parent, const QList<NavRow>& rows,
                 const std::function<void(const QString&)>& command)
    : QFrame(parent) {
    setObjectName(u"sidebar"_s);
    setFixedWidth(216);
    theme::paint_background(this, u"sidebar"_s);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 12, 0, 14);
    col->setSpacing(1);
    for (const NavRow& row : rows) {
        auto* item = new NavItem(this, row.key, row.label, row.icon, command);
        // Keys should be unique: with a duplicate, both rows appear in the column but items()
        // finds only the later one.
        m_items.insert(row.key, item);
        col->addWidget(item);
    }
    // Takes up the spare height, which pushes the rule and the account block to the bottom.
    col->addStretch(1);

    auto* rule_row = new QHBoxLayout;
    rule_row->setContentsMargins(14, 0, 14, 0);
    auto* rule = theme::solid(this, theme::HEADER_RULE);
    rule->setFixedHeight(1);
    rule_row->addWidget(rule);
    col->addLayout(rule_row);
    col->addSpacing(12);

    auto* block = new QHBoxLayout;
    block->setContentsMargins(16, 0, 16, 0);
    block->setSpacing(9);
    const QFont avatar_font = theme::font(11, true);
    m_avatar = theme::plain_label(this, {}, theme::ON_DARK, avatar_font, u"primary"_s);
    m_avatar->setObjectName(u"avatar"_s);
    m_avatar->setAlignment(Qt::AlignCenter);
    m_avatar->setFixedSize(theme::chars_wide(2, avatar_font),
                           QFontMetrics(avatar_font).height() + 8);
    block->addWidget(m_avatar, 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    m_name = theme::plain_label(this, {}, theme::ON_DARK, theme::font(9, true));
    m_name->setObjectName(u"userName"_s);
    names->addWidget(m_name);
    m_role = theme::plain_label(this, {}, theme::HEADER_ROLE, theme::font(8));
    m_role->setObjectName(u"userRole"_s);
    names->addWidget(m_role);
    block->addLayout(names, 1);
    col->addLayout(block);
}

Sidebar::~Sidebar() = default;

// An empty name shows "U" in the avatar while the name line stays blank. QString counts UTF-16
// units, so a name that starts with an emoji needs left(2) where "Anna" needs only left(1).
void Sidebar::show_user(const QString& real_name, const QString& role_text) {
    // A name starting outside the basic plane keeps both halves of its first character.
    QString initial = real_name.isEmpty() ? u"U"_s : real_name.left(1);
    if (!real_name.isEmpty() && real_name.at(0).isHighSurrogate())
        initial = real_name.left(2);
    m_avatar->setText(initial);
    m_name->setText(real_name);
    m_role->setText(role_text);
}

// The base class is built before m_level and m_on_click, yet its lambda may use them because it
// only runs on a later press, when both are set.
LevelChip::LevelChip(QWidget* parent, const QString& level,
                     std::function<void(const QString&)> on_click)
    : ClickLabel({}, parent,
                 [this] {
                     if (m_on_click)
                         m_on_click(m_level);
                 })
    , m_level(level)
    , m_on_click(std::move(on_click)) {
    setObjectName(u"chip_%1"_s.arg(level));
    setTextFormat(Qt::PlainText);
    setFont(theme::font(8, true));
    setAlignment(Qt::AlignCenter);
    paint(0, false);
}

LevelChip::~LevelChip() = default;

// The caller supplies both count and state on every call; the chip never changes either by itself
// on a click. Border plus padding stays constant: vertically 1 + 3 = 2 + 2 = 4 px, horizontally 1
// + 1 = 2 + 0 = 2 px.
void LevelChip::paint(int count, bool active) {
    m_count = count;
    m_active = active;
    setText(
        u"  %1  %2  "_s.arg(theme::FOLLOWUP_LEVEL_LABEL().value(m_level), QString::number(count)));
    const QString fg = theme::FOLLOWUP_LEVEL_FG().value(m_level);
    // The thicker border of the active chip takes one pixel of the padding on every side, so
    // the chip keeps its size when it is switched.
    setStyleSheet(
        u"QLabel { background: %1; color: %2; border: %3px solid %4; padding: %5px %6px; }"_s.arg(
            theme::FOLLOWUP_LEVEL_BG().value(m_level), fg, QString::number(active ? 2 : 1),
            active ? fg : theme::hex(u"border"_s), QString::number(active ? 2 : 3),
            QString::number(active ? 0 : 1)));
}

// The pixmap holds side * dpr real pixels, while painting uses logical ones. With side 16 and dpr
// 2 it is 32 pixels wide, and the path's x of 0.5 lands at logical 8, real pixel 16.
QPixmap bell_icon(int side, const QColor& color, qreal dpr) {
    QPixmap pixmap(QSize(side, side) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap has undefined content, so it is cleared before the shape is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // An outline would be scaled along with the path: a pen of width 1 would become as wide as the
    // whole icon.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // From here on the shape is described in a unit square. The knob starts at 0.08 - 0.08 = 0 and
    // the clapper ends at 0.87 + 0.11 = 0.98, so the bell fits at any size.
    painter.scale(side, side);
    QPainterPath body;
    body.moveTo(0.5, 0.1);
    body.cubicTo(0.24, 0.1, 0.17, 0.32, 0.17, 0.5);
    body.lineTo(0.17, 0.66);
    body.lineTo(0.04, 0.8);
    body.lineTo(0.96, 0.8);
    body.lineTo(0.83, 0.66);
    body.lineTo(0.83, 0.5);
    body.cubicTo(0.83, 0.32, 0.76, 0.1, 0.5, 0.1);
    body.addEllipse(QPointF(0.5, 0.08), 0.08, 0.08);
    body.addEllipse(QPointF(0.5, 0.87), 0.11, 0.11);
    body.setFillRule(Qt::WindingFill);
    painter.drawPath(body);
    return pixmap;
}

} // namespace ui
