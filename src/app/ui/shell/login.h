// The login window: a borderless window with the brand area on the left and the sign-in form
// on the right. It is the only window on screen while nobody is signed in and holds the input
// grab while shown.
#pragma once

#include <QPoint>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

class LoginWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int WIDTH = 880;
    static constexpr int HEIGHT = 540;

    // `master` is the hidden root window (it owns this window and is destroyed by the close
    // action); `on_success` runs after a successful sign-in, once this window is gone.
    LoginWindow(QWidget* master, std::function<void()> on_success);
    ~LoginWindow() override;

    // Places the window, shows it and moves the focus to the password field 120 ms later.
    void open();
    // The sign-in steps of the button and of Return in either field.
    void sign_in();
    // The "退出系统" question of "✕", Escape and the window manager's close request.
    void close_action();

    QLineEdit* username_edit() const { return m_username; }
    QLineEdit* password_edit() const { return m_password; }
    QLabel* message_label() const { return m_message; }
    QPushButton* login_button() const { return m_login; }

signals:
    // The user confirmed "退出系统": the master is hidden and destroyed from the event loop (the
    // root window's destruction ends the program).
    void quit_requested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* build_brand();
    QWidget* build_form();

    QWidget* m_master;
    std::function<void()> m_on_success;
    QLineEdit* m_username = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_login = nullptr;
    bool m_done = false; // signed in or being destroyed: no more questions
};

// Top-left corner of the login window on a screen of sw × sh pixels: centred, 30 px above the
// centre, never above the screen's top edge.
QPoint login_position(int sw, int sh);

} // namespace ui
