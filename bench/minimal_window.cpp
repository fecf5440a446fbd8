// The reference for the program's start-up: the least a Qt Widgets program does to show a
// window (the application object, one empty widget of the login window's size, shown). It
// links Qt Widgets only. bench_startup starts it and times the window's appearance.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(860, 520);
    window.show();
    return QApplication::exec();
}
