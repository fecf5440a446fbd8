#include "ui/shell/bootstrap.h"

#include "config.h"
#include "db.h"
#include "full_restore.h"
#include "instance.h"
#include "settings.h"
#include "ui/kit/base.h"
#include "ui/kit/screen_fit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/window_kit.h"
#include "ui/shell/login.h"
#include "ui/shell/main_window.h"
#include "ui/shell/qt_translation.h"
#include "ui/windows/full_backup_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace ui {

using namespace Qt::Literals::StringLiterals;

RootWindow::RootWindow() {
    setObjectName(u"root"_s);
}

RootWindow::~RootWindow() = default;

void RootWindow::closeEvent(QCloseEvent* event) {
    // The window manager's close button ends the program without a sign-out record; the
    // menu and header exits sign out first.
    event->ignore();
    if (!msg::ask_yes_no(this, u"退出系统"_s, u"确定要退出患者管理系统吗？"_s))
        return;
    // The backup the clinic wants at every quit runs here too.
    if (auto* main = findChild<MainWindow*>(); main && main->backups())
        main->backups()->before_exit();
    bootstrap::quit_app(this);
}

namespace bootstrap {

namespace {

void show_login(RootWindow* root) {
    auto* login = new LoginWindow(root, [root] { on_login_success(root); });
    login->open();
}

} // namespace

QRect root_geometry(int sw, int sh) {
    const int w = std::max(1024, std::min(static_cast<int>(sw * 0.92), 1720));
    const int h = std::max(680, std::min(static_cast<int>(sh * 0.92), 1040));
    const int x = std::max(0, centre_offset(sw, w));
    const int y = std::max(0, centre_offset(sh, h) - 20);
    return {x, y, w, h};
}

QString root_title() {
    return u"%1 · %2  v%3"_s.arg(settings::org_name(), config::APP_NAME, config::APP_VERSION);
}

void declare_dpi_awareness() {
#ifdef Q_OS_WIN
    // Looked up at run time: shcore is missing before Windows 8.1, and then nothing replaces
    // the call.
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        using SetAwareness = HRESULT(WINAPI*)(int);
        if (auto set = reinterpret_cast<SetAwareness>(
                reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness"))))
            set(1); // system-DPI-aware
    }
#endif
}

RootWindow* launch(const QString& base_dir) {
    // A hidden window owns the boxes, so they are not windows of their own in the task bar.
    try {
        config::load_paths(base_dir);
        // Before the database is touched, and held until the program ends: a second copy
        // on the same data folder would write into a file that a restore here replaces.
        const instance::Hold hold = instance::hold_data_folder();
        if (!hold.taken()) {
            const auto owner = std::make_unique<QWidget>();
            msg::warning(owner.get(), u"提示"_s, instance::start_refusal(hold));
            return nullptr;
        }
        full_restore::recover(); // a full restore a kill interrupted is finished first
        db::remove_unfinished_copies();
        db::init_db();
    } catch (...) {
        const QString text = current_error_text();
        const auto owner = std::make_unique<QWidget>();
        msg::error(owner.get(), u"初始化失败"_s, u"数据库初始化失败：\n%1"_s.arg(text));
        instance::release_data_folder();
        return nullptr;
    }

    keep_windows_on_screen();
    auto* root = new RootWindow;
    root->setWindowTitle(root_title());
    const QRect screen = theme::screen_area(root);
    const QRect g = root_geometry(screen.width(), screen.height());
    root->resize(g.size());
    root->move(screen.topLeft() + g.topLeft());
    // A screen smaller than the minimum still holds the whole window.
    root->setMinimumSize(
        fitting_minimum(QSize(ROOT_MIN_WIDTH, ROOT_MIN_HEIGHT), QRect(QPoint(), screen.size())));
    theme::apply_theme(root);
    start(root);
    return root;
}

int run(const QString& base_dir) {
    // The program ends with its root window, not with its last visible window: between the
    // login window and the main window no window is visible at all.
    QApplication::setQuitOnLastWindowClosed(false);
    // Before the first window, so every Qt text it shows is already Chinese.
    qt_translation::install(qApp);
    RootWindow* root = launch(base_dir);
    if (!root)
        return 1;
    QObject::connect(root, &QObject::destroyed, qApp, [] { QCoreApplication::quit(); });
    const int code = QApplication::exec();
    db::close_conn();
    instance::release_data_folder();
    return code;
}

void start(RootWindow* root) {
    root->hide();
    show_login(root);
}

void on_login_success(RootWindow* root) {
    clear_root(root);
    auto* main = new MainWindow(root);
    QObject::connect(main, &MainWindow::signed_out, root, [root] { goto_login(root); });
    QObject::connect(main, &MainWindow::quit_requested, root, [root] { quit_app(root); });
    QObject::connect(main, &MainWindow::rebuild_requested, root,
                     [root] { on_login_success(root); });
    maximize(root);
    root->raise();
    root->activateWindow();
    root->setFocus(Qt::ActiveWindowFocusReason);
}

void goto_login(RootWindow* root) {
    clear_root(root);
    root->hide();
    show_login(root);
}

void quit_app(QWidget* root) {
    swallow("a root window that cannot be destroyed is already on its way out", [root] {
        if (!root)
            return;
        root->hide();
        root->deleteLater();
    });
}

void clear_root(RootWindow* root) {
    swallow("a menu bar that is already gone needs no removing", [root] {
        if (root->menuWidget())
            root->setMenuWidget(nullptr);
    });
    root->setCentralWidget(nullptr);
    const auto children = root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        if (child->objectName().startsWith(u"qt_"_s))
            continue; // the toolkit's own parts of the window
        child->hide();
        child->deleteLater();
    }
}

void maximize(QWidget* window) {
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    window->show();
#ifndef Q_OS_WIN
    // Without a window manager nobody honours the maximised state; then the window takes the
    // whole screen itself. A window the user has restored meanwhile is left alone.
    QPointer<QWidget> guard(window);
    QTimer::singleShot(400, window, [guard] {
        if (!guard || !guard->isVisible() || !(guard->windowState() & Qt::WindowMaximized))
            return;
        const QRect screen = theme::screen_area(guard);
        if (guard->frameGeometry().width() >= screen.width() * 9 / 10)
            return;
        guard->setWindowState(guard->windowState() & ~Qt::WindowMaximized);
        guard->setGeometry(screen);
    });
#endif
}

} // namespace bootstrap
} // namespace ui
