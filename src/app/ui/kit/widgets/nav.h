// The clickable pieces of the shell: the label that acts as a button, the sidebar and its
// navigation rows, the follow-up legend's level chip, and the header bell's icon.
#pragma once

#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QList>
#include <QString>
#include <functional>

class QColor;
class QEnterEvent;
class QPixmap;
class QMouseEvent;

namespace ui {

// A label acting as a button: a click (press and release on it) runs the action, the pointer
// is a hand, and hovering may swap the colours.
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    ClickLabel(const QString& text, QWidget* parent, std::function<void()> action);
    ~ClickLabel() override;
    // Style sheets for the resting and the hovered label; the resting one applies at once.
    void set_looks(const QString& normal, const QString& hover);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void()> m_action;
    QString m_normal;
    QString m_hover;
};

// One sidebar row: indicator strip, icon box, label and badge.
class NavItem : public QFrame {
    Q_OBJECT
public:
    NavItem(QWidget* parent, const QString& key, const QString& label, const QString& icon,
            std::function<void(const QString&)> command);
    ~NavItem() override;

    void set_active(bool active);
    // " n " on `color` (default "danger") when n is not 0; hidden when it is.
    void set_badge(int n, const QString& color = {});

    const QString& key() const { return m_key; }
    bool active() const { return m_active; }
    QLabel* badge() const { return m_badge; }
    QLabel* label() const { return m_label; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void paint(bool hover);

    QString m_key;
    std::function<void(const QString&)> m_command;
    QFrame* m_strip = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_label = nullptr;
    QLabel* m_badge = nullptr;
    QString m_badge_color;
    bool m_active = false;
};

// A chip of the follow-up legend: the level's label and count on the level's colours, with a
// thicker border while its level filters the list; a click reports the level.
class LevelChip : public ClickLabel {
    Q_OBJECT
public:
    LevelChip(QWidget* parent, const QString& level, std::function<void(const QString&)> on_click);
    ~LevelChip() override;

    const QString& level() const { return m_level; }
    int count() const { return m_count; }
    bool active() const { return m_active; }
    void paint(int count, bool active);

private:
    QString m_level;
    std::function<void(const QString&)> m_on_click;
    int m_count = 0;
    bool m_active = false;
};

struct NavRow {
    QString key;
    QString label;
    QString icon;
};

// The sidebar: a navigation row per entry, then, at the bottom below a rule, the signed-in
// account (avatar with the name's first character, name "userName", role "userRole").
class Sidebar : public QFrame {
    Q_OBJECT
public:
    Sidebar(QWidget* parent, const QList<NavRow>& rows,
            const std::function<void(const QString&)>& command);
    ~Sidebar() override;

    void show_user(const QString& real_name, const QString& role_text);
    const QHash<QString, NavItem*>& items() const { return m_items; }

private:
    QHash<QString, NavItem*> m_items;
    QLabel* m_avatar = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_role = nullptr;
};

// A bell `side` pixels square (at the device pixel ratio `dpr`) filled in one colour: knob,
// dome, flared rim and clapper.
QPixmap bell_icon(int side, const QColor& color, qreal dpr = 1.0);

} // namespace ui
