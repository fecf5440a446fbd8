// The start sequence and the flow between the login window and the main window. The root
// window is the one top-level window of the program: it stays hidden while nobody is signed in,
// holds the menu bar and the main window afterwards, and owns every other window, so destroying
// it ends the event loop and the process.
#pragma once

#include <QMainWindow>
#include <QRect>
#include <QString>

namespace ui {

// The hidden root window. Its window-manager close request asks "退出系统" first.
class RootWindow : public QMainWindow {
    Q_OBJECT
public:
    RootWindow();
    ~RootWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;
};

namespace bootstrap {

inline constexpr int ROOT_MIN_WIDTH = 1024;
inline constexpr int ROOT_MIN_HEIGHT = 640;

// Size and place of the root window on a screen of sw × sh pixels: 92 % of the screen within
// 1024–1720 × 680–1040, centred, 20 px above the centre.
QRect root_geometry(int sw, int sh);

// "皮肤医学中心 · Lumeris  v1.0.0".
QString root_title();

// On Windows, declares the process system-DPI-aware; must run before any window exists.
// Failures (older systems) are ignored; elsewhere it does nothing.
void declare_dpi_awareness();

// Steps 2 to 8 of the start sequence: data folders (below `base_dir`, or the resolved base
// folder when empty), the data folder's lock (another running copy: a box, nullptr, and the
// database untouched), database initialisation, the root window with its title, geometry and
// theme, and the login window. Returns nullptr after the "初始化失败" box when initialisation
// failed; no login window is shown then.
RootWindow* launch(const QString& base_dir = {});

// The whole program after QApplication exists: launch(), then the event loop until the root
// window is destroyed. Returns the process exit code (non-zero when initialisation failed).
int run(const QString& base_dir = {});

// Hides the root window and shows a new login window whose success runs on_login_success.
void start(RootWindow* root);
// Clears the root window, builds the main window in it and shows it maximised and focused.
void on_login_success(RootWindow* root);
// Clears and hides the root window and shows a new login window.
void goto_login(RootWindow* root);
// Destroys the root window, which ends the event loop and the program.
void quit_app(QWidget* root);

// Removes the menu bar and destroys every child window and widget of the root window: the
// main window, page windows, tool windows and login windows of the previous session.
// Destruction is deferred to the event loop, since the request usually comes from inside one
// of those widgets; they are hidden at once.
void clear_root(RootWindow* root);

// The platform's maximised state; where nothing maximises the window (no window manager),
// the full screen at (0, 0).
void maximize(QWidget* window);

} // namespace bootstrap
} // namespace ui
