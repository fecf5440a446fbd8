/*
 * Builds the frameless sign-in window and decides from there whether a session starts or the
 * program ends. The constructor sets a fixed brand column beside the form, and open() places and
 * shows the result. The button and Return in both fields lead to sign_in(), which logs in through
 * the shared auth session, insists on a new password where one is due and then runs the success
 * callback. The "✕" button, Escape and a window-manager close lead to close_action(), which asks
 * first. m_done links the two paths: once either has gone through, a later close request asks
 * nothing.
 */
#include "ui/shell/login.h"

#include "auth.h"
#include "config.h"
#include "db.h"
#include "settings.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/window_kit.h"
#include "ui/shell/password_change_dialog.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

// A wrap_width of 0 keeps the label on one line at its natural width; a positive value turns on
// word wrap and caps the width in pixels.
QLabel* text_label(QWidget* parent, const QString& text, const QString& color, const QFont& font,
                   int wrap_width = 0) {
    QLabel* label = theme::plain_label(parent, text, color, font);
    if (wrap_width > 0) {
        label->setWordWrap(true);
        label->setMaximumWidth(wrap_width);
    }
    return label;
}

QFrame* bar(QWidget* parent, const QString& color, int w, int h) {
    auto* frame = new QFrame(parent);
    frame->setFixedSize(w, h);
    frame->setStyleSheet(u"background: %1; border: 0;"_s.arg(theme::hex(color)));
    return frame;
}

// The form area's top strip: the window has no frame, so the strip is where it is dragged.
class DragStrip : public QWidget {
public:
    explicit DragStrip(QWidget* parent)
        : QWidget(parent) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            // Keeps the distance from the window's corner to the pointer, in screen coordinates.
            // With the window at (400, 290) and a press at (500, 300) the offset is (100, 10); a
            // move to (520, 310) then puts the window at (420, 300).
            m_offset = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
            m_dragging = true;
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // The button state is tested as well as the flag, so a release that never reached the
        // strip cannot leave the window stuck to the pointer.
        if (m_dragging && (event->buttons() & Qt::LeftButton)) {
            window()->move(event->globalPosition().toPoint() - m_offset);
            event->accept();
            return;
        }
        QWidget::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        m_dragging = false;
        QWidget::mouseReleaseEvent(event);
    }

private:
    QPoint m_offset;
    bool m_dragging = false;
};

QString field_style() {
    // The six-argument arg() fills all places in one pass, by number and not by position in the
    // text: %6, the background, comes first in the sheet but last in the list.
    return u"QLineEdit { background: %6; color: %1; border: 1px solid %2; "
           u"padding: 7px 8px; selection-background-color: %3; selection-color: %4; }\n"
           u"QLineEdit:focus { border-color: %5; }"_s.arg(
               theme::hex(u"text"_s), theme::hex(u"border"_s), theme::hex(u"primary_light"_s),
               theme::hex(u"primary_dark"_s), theme::hex(u"primary"_s), theme::hex(u"bg"_s));
}

QLineEdit* field(QWidget* parent, const QString& name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setFont(theme::font(11));
    edit->setFrame(false);
    edit->setStyleSheet(field_style());
    return edit;
}

// The seeded accounts by role word and login name, two to a line; passwords never show.
QString default_accounts_text() {
    QStringList lines;
    QStringList pair;
    for (const config::SeedAccount& account : config::SEED_ACCOUNTS) {
        pair << u"%1 %2"_s.arg(config::role_label(account.role), account.username);
        // A line is closed at every second account; an odd last one is added after the loop. Five
        // accounts give three lines, the third with a single entry.
        if (pair.size() == 2) {
            lines << pair.join(u'\u3000');
            pair.clear();
        }
    }
    if (!pair.isEmpty())
        lines << pair.join(u'\u3000');
    return lines.join(u'\n');
}

} // namespace

// The result is relative to the screen's own corner, so the caller must add the screen's origin.
// If the centred offset is 270, y becomes 240; if it is only 20, 20 - 30 would be negative and the
// max keeps y at 0.
QPoint login_position(int sw, int sh) {
    return {centre_offset(sw, LoginWindow::WIDTH),
            std::max(0, centre_offset(sh, LoginWindow::HEIGHT) - 30)};
}

// Qt::Window keeps this a top-level window although it has a parent; the parent link still means
// that destroying the master destroys this window too.
LoginWindow::LoginWindow(QWidget* master, std::function<void()> on_success)
    : QWidget(master, Qt::Window | Qt::FramelessWindowHint)
    , m_master(master)
    , m_on_success(std::move(on_success)) {
    setObjectName(u"loginWindow"_s);
    setWindowTitle(config::APP_NAME);
    setFixedSize(WIDTH, HEIGHT);
    setWindowModality(Qt::ApplicationModal); // no other window takes input meanwhile
    theme::paint_background(this, u"card"_s);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(build_brand());
    row->addWidget(build_form(), 1);
    // Without a master nothing listens to quit_requested here, and close_action() deletes only
    // this window. With one, deletion is deferred because the signal is emitted from inside a
    // child of the master, which must not vanish while its own method is running.
    if (master) {
        connect(this, &LoginWindow::quit_requested, master, [master] {
            master->hide();
            master->deleteLater();
        });
    }
}

LoginWindow::~LoginWindow() = default;

QWidget* LoginWindow::build_brand() {
    auto* brand = new QFrame(this);
    brand->setObjectName(u"loginBrand"_s);
    // The widths below follow from this one: 380 less the two side margins of 40 leaves 300 for
    // the application name and the rights line. The organisation name shares its row with a 3 px
    // bar and a 12 px gap, so its limit of 240 fits in the 285 that remain.
    brand->setFixedWidth(380);
    theme::paint_background(brand, u"sidebar"_s);

    auto* col = new QVBoxLayout(brand);
    col->setContentsMargins(40, 56, 40, 16);
    col->setSpacing(0);

    // Brand block: accent bar and the organisation's two lines.
    auto* block = new QHBoxLayout;
    block->setSpacing(12);
    block->addWidget(bar(brand, u"accent"_s, 3, 44), 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    auto* org = text_label(brand, settings::org_name(), theme::ON_DARK, theme::font(13, true), 240);
    org->setObjectName(u"loginOrgName"_s);
    names->addWidget(org);
    QString subtitle = settings::org_subtitle();
    if (subtitle.isEmpty())
        subtitle = u"Skin & Aesthetic Clinic"_s;
    QFont latin = theme::font(8);
    // The Latin family goes in front and the theme's families stay behind it as fallbacks, so a
    // subtitle in Chinese still finds its glyphs.
    latin.setFamilies(QStringList{u"Segoe UI"_s} + theme::FONT_FAMILIES);
    names->addWidget(text_label(brand, subtitle, theme::HEADER_SUBTITLE, latin));
    names->addStretch();
    block->addLayout(names, 1);
    col->addLayout(block);

    col->addSpacing(40);
    col->addWidget(text_label(brand, config::APP_NAME, theme::ON_DARK, theme::font(20, true), 300));
    col->addSpacing(6);
    col->addWidget(text_label(brand, u"建档 · 诊疗 · 随访 · 统计 一体化门诊工作台"_s,
                              u"sidebar_text"_s, theme::font(10)));
    col->addSpacing(26);

    const QStringList features = {u"全流程电子档案与多条件检索"_s, u"激光光电 / 注射治疗参数留痕"_s,
                                  u"影像资料分类存档与对比"_s, u"智能随访计划与到期提醒"_s,
                                  u"经营与诊疗质量数据看板"_s};
    for (int i = 0; i < features.size(); ++i) {
        // The gap goes between the lines only: five features get four gaps and none above the
        // first.
        if (i > 0)
            col->addSpacing(3);
        auto* line = new QHBoxLayout;
        line->setSpacing(0);
        line->addWidget(text_label(brand, u"▪"_s, u"accent"_s, theme::font(10)));
        line->addWidget(
            text_label(brand, u"  "_s + features.at(i), theme::HEADER_DETAIL, theme::font(9)), 1);
        col->addLayout(line);
    }

    col->addStretch(1);
    col->addWidget(text_label(brand, u"v%1  ·  本地数据存储，不上传云端"_s.arg(config::APP_VERSION),
                              theme::HEADER_FAINT, theme::font(8)));
    col->addSpacing(4);
    col->addWidget(text_label(brand, config::rights_line(db::current_time().date().year()),
                              theme::HEADER_SUBTITLE, theme::font(8), 300));
    return brand;
}

QWidget* LoginWindow::build_form() {
    auto* area = new QFrame(this);
    area->setObjectName(u"loginFormArea"_s);
    theme::paint_background(area, u"card"_s);
    auto* col = new QVBoxLayout(area);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* strip = new DragStrip(area);
    strip->setObjectName(u"loginDragStrip"_s);
    strip->setFixedHeight(34);
    auto* strip_row = new QHBoxLayout(strip);
    strip_row->setContentsMargins(0, 0, 0, 0);
    strip_row->addStretch(1);
    auto* close = new QPushButton(u"✕"_s, strip);
    close->setObjectName(u"loginClose"_s);
    close->setFont(theme::font(10));
    close->setFlat(true);
    // The button never takes the keyboard focus, so Tab stays within the form and a click on it
    // does not pull the cursor out of a field.
    close->setFocusPolicy(Qt::NoFocus);
    close->setFixedSize(theme::chars_wide(4, theme::font(10)), 34);
    close->setStyleSheet(
        u"QPushButton { border: 0; background: %1; color: %2; padding: 0; min-width: 0; }\n"
        u"QPushButton:pressed { background: %3; color: %4; }"_s.arg(
            theme::hex(u"card"_s), theme::hex(u"text_muted"_s), theme::hex(u"danger_bg"_s),
            theme::hex(u"danger"_s)));
    connect(close, &QPushButton::clicked, this, [this] { close_action(); });
    strip_row->addWidget(close);
    col->addWidget(strip);

    auto* form = new QWidget(area);
    auto* f = new QVBoxLayout(form);
    f->setContentsMargins(64, 30, 64, 0);
    f->setSpacing(0);
    const QString muted = u"text_muted"_s;

    f->addWidget(text_label(form, u"欢迎登录"_s, u"text"_s, theme::font(19, true)));
    f->addWidget(text_label(form, u"请输入账号信息进入门诊工作台"_s, muted, theme::font(9)));
    f->addSpacing(24);

    f->addWidget(text_label(form, u"用户名"_s, muted, theme::font(9)));
    m_username = field(form, u"usernameEdit"_s);
    m_username->setAccessibleName(u"用户名"_s);
    m_username->setText(u"admin"_s);
    f->addWidget(m_username);
    f->addSpacing(14);

    f->addWidget(text_label(form, u"密码"_s, muted, theme::font(9)));
    m_password = field(form, u"passwordEdit"_s);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setAccessibleName(u"密码"_s);
    // The echo character follows the style; the form shows "●" on every system.
    m_password->setStyleSheet(field_style() +
                              u"\nQLineEdit { lineedit-password-character: 9679; }"_s);
    f->addWidget(m_password);

    m_message = text_label(form, {}, u"danger"_s, theme::font(9));
    m_message->setObjectName(u"loginMessage"_s);
    // Holds the height of one text line plus 8 px while the label is empty, so that a one-line
    // message does not push the button and the hint downwards when it appears.
    m_message->setMinimumHeight(QFontMetrics(theme::font(9)).height() + 8);
    f->addWidget(m_message);

    m_login = new QPushButton(u"登 录"_s, form);
    m_login->setObjectName(u"loginButton"_s);
    m_login->setFont(theme::font(12, true));
    m_login->setCursor(Qt::PointingHandCursor);
    m_login->setFlat(true);
    m_login->setStyleSheet(
        u"QPushButton { background: %1; color: %3; border: 0; padding: 9px 0; "
        u"font-size: 12pt; font-weight: bold; min-width: 0; }\n"
        u"QPushButton:pressed { background: %2; }"_s.arg(
            theme::hex(u"primary"_s), theme::hex(u"primary_dark"_s), theme::ON_DARK));
    connect(m_login, &QPushButton::clicked, this, [this] { sign_in(); });
    f->addWidget(m_login);
    f->addSpacing(16);

    auto* hint = new QFrame(form);
    hint->setObjectName(u"loginHint"_s);
    // The selector names this one frame because QLabel derives from QFrame: a plain QFrame rule
    // would also draw the border around each label inside the box.
    hint->setStyleSheet(u"QFrame#loginHint { background: %1; border: 1px solid %2; }"_s.arg(
        theme::HINT_BG, theme::hex(u"border"_s)));
    auto* h = new QVBoxLayout(hint);
    h->setContentsMargins(12, 9, 12, 9);
    h->setSpacing(4);
    auto* hint_title =
        text_label(hint, u"默认账号（首次登录后请在菜单栏「系统 → 系统设置」中修改）"_s, muted,
                   theme::font(8));
    hint_title->setWordWrap(true);
    h->addWidget(hint_title);
    auto* accounts = text_label(hint, default_accounts_text(), u"text"_s, theme::font(8));
    accounts->setObjectName(u"loginAccounts"_s);
    h->addWidget(accounts);
    f->addWidget(hint);
    f->addStretch(1);
    col->addWidget(form, 1);

    connect(m_username, &QLineEdit::returnPressed, this, [this] { sign_in(); });
    connect(m_password, &QLineEdit::returnPressed, this, [this] { sign_in(); });
    return area;
}

void LoginWindow::open() {
    // The corner of the screen area is added to the relative position, which matters where that
    // area does not start at (0, 0), as on a second monitor.
    const QRect s = theme::screen_area(m_master);
    move(s.topLeft() + login_position(s.width(), s.height()));
    show();
    raise();
    activateWindow();
    // Passing this as the context cancels the timer if the window is destroyed within the 120 ms,
    // so the lambda cannot reach a dead field.
    QTimer::singleShot(120, this, [this] { m_password->setFocus(Qt::OtherFocusReason); });
}

void LoginWindow::sign_in() {
    // Only the user name is trimmed. Spaces in a password count, so one made of blanks passes the
    // empty test and is left for login() to judge.
    const QString username = m_username->text().trimmed();
    const QString password = m_password->text();
    if (username.isEmpty() || password.isEmpty()) {
        m_message->setText(u"请输入用户名与密码"_s);
        return;
    }
    std::pair<bool, QString> result{false, {}};
    // A false return means that the attempt itself failed, and it ends here with the window still
    // open. A refused login is a normal result instead: first is false and second holds the text
    // for the message label.
    if (!guarded(this, u"登录失败"_s, [&] { result = auth::session().login(username, password); }))
        return;
    if (!result.first) {
        m_message->setText(result.second);
        return;
    }
    // The session is already signed in at this point, so giving up the password dialog has to be
    // undone with logout(). The dialog opens only when a change is due, and it gets the password
    // just typed.
    if (auth::session().must_change_password() && !open_password_change(this, password)) {
        // Without a new password the account does not get in.
        guarded(this, u"登录失败"_s, [] { auth::session().logout(); });
        m_message->setText(u"请先设置新密码再进入系统"_s);
        return;
    }
    // Set before the window goes, so that a close request arriving before the deferred deletion is
    // simply accepted.
    m_done = true;
    hide();
    // Deferred because this method usually runs inside a signal of the window's own button or
    // field.
    deleteLater();
    // The local copy keeps the callback alive even if the window and its member are destroyed
    // while it runs.
    const auto on_success = m_on_success;
    if (on_success)
        guarded(m_master, {}, on_success);
}

void LoginWindow::close_action() {
    // Covers a repeated request after the window is finished. A "no" below returns before m_done
    // is set, so the question can be asked again later.
    if (m_done)
        return;
    if (!msg::ask_yes_no(this, u"退出系统"_s, u"确定要退出患者管理系统吗？"_s))
        return;
    m_done = true;
    hide();
    // Destroying only this window would leave the hidden root window holding the process and
    // the open database alive without any window.
    if (m_master)
        emit quit_requested();
    else
        deleteLater();
}

void LoginWindow::keyPressEvent(QKeyEvent* event) {
    // A key that the focused field leaves unhandled travels up to its parents, which is how Escape
    // typed in a field arrives here.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close_action();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LoginWindow::closeEvent(QCloseEvent* event) {
    if (m_done) {
        event->accept();
        return;
    }
    // The event is refused first and close_action() then decides: after a "no" the window simply
    // stays, and after a "yes" it is hidden and deleted there rather than closed by Qt.
    event->ignore();
    close_action();
}

} // namespace ui
