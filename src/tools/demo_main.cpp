// lumeris-demo: fills the data folder of the desktop program with the demonstration data set.
#include "demo_data/program.h"

#include <QGuiApplication>

int main(int argc, char** argv) {
#ifndef Q_OS_WIN
    // The pictures are drawn without a window: no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QGuiApplication app(argc, argv);
    return demo_data::run_program(QGuiApplication::arguments().mid(1));
}
