// The main window's dark header band: the brand (organisation name over its subtitle), the
// greeting, the clock, the reminder bell with its badge and "退出系统". It shows what it is
// given; the main window decides what that is and what the bell and the quit button do.
#pragma once

#include <QFrame>
#include <QString>
#include <functional>

class QLabel;

namespace ui {

class BandTitle;

// "上午好" before 12, "下午好" before 18, else "晚上好".
QString greeting(int hour);

class HeaderBar : public QFrame {
    Q_OBJECT
public:
    HeaderBar(QWidget* parent, std::function<void()> on_bell, std::function<void()> on_quit);
    ~HeaderBar() override;

    void set_brand(const QString& name, const QString& subtitle);
    // "<greeting of the current hour>，<name>".
    void greet(const QString& name);
    // The same greeting word with another name (the account's name changed).
    void rename(const QString& name);
    void set_clock(const QString& text);
    // The badge beside the bell: " n " for `due` tasks on `color` (a COLORS key), or nothing
    // when nothing is due.
    void show_reminders(int due, const QString& color);

    QLabel* greeting_label() const { return m_greeting; }
    QLabel* clock_label() const { return m_clock; }
    QLabel* bell_badge() const { return m_bell_badge; }

private:
    QWidget* rule();

    BandTitle* m_brand = nullptr;
    QLabel* m_greeting = nullptr;
    QLabel* m_clock = nullptr;
    QLabel* m_bell_badge = nullptr;
};

} // namespace ui
