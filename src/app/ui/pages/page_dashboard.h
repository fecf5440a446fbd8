// The start page after sign-in: the day's overview line, five key figures, the follow-ups due
// today or overdue, shortcuts to the pages the signed-in user may open, and four small charts.
// Everything is read once while the page is built; opening the page again builds it anew.
#pragma once

#include "db.h"
#include "ui/kit/base.h"

#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QString>
#include <functional>

namespace charts {
class BaseChart;
}

namespace ui {

class StatCard;

// "2025年03月05日".
QString dashboard_date(const QString& iso_date);

// A shortcut: a full-width label that acts as a button and lights up under the pointer.
class ShortcutLabel : public QLabel {
    Q_OBJECT
public:
    ShortcutLabel(QWidget* parent, const QString& text, std::function<void()> on_click);
    ~ShortcutLabel() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void paint(bool hover);
    std::function<void()> m_on_click;
};

// One due follow-up of the to-do list, coloured by its urgency level; a click anywhere on it
// runs `on_click`.
class TodoItem : public QFrame {
    Q_OBJECT
public:
    TodoItem(QWidget* parent, const db::Row& task, const QString& level,
             std::function<void()> on_click);
    ~TodoItem() override;

    const QString& level() const { return m_level; }
    QLabel* tag() const { return m_tag; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString m_level;
    QLabel* m_tag = nullptr;
    std::function<void()> m_on_click;
};

class DashboardPage : public BasePage {
    Q_OBJECT
public:
    // Follow-ups the to-do list shows at most.
    static constexpr int TODO_LIMIT = 8;

    static PageMeta meta();
    using BasePage::BasePage;
    ~DashboardPage() override;

    void build() override;

    StatCard* stat_card(const QString& caption) const { return m_cards.value(caption); }
    charts::BaseChart* chart(const QString& name) const { return m_charts.value(name); }
    QLabel* overview_label() const { return m_overview; }
    QList<TodoItem*> todo_items() const;
    QStringList shortcut_texts() const;

private:
    QWidget* build_todo(QWidget* parent);
    QWidget* build_shortcuts(QWidget* parent);
    void open(const QString& key);

    QHash<QString, StatCard*> m_cards;
    QHash<QString, charts::BaseChart*> m_charts;
    QLabel* m_overview = nullptr;
    QWidget* m_todo = nullptr;
    QWidget* m_shortcuts = nullptr;
};

} // namespace ui
