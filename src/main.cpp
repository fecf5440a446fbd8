// Entry point of the desktop program.
#include "ui/shell/bootstrap.h"

#include <QApplication>

int main(int argc, char** argv) {
    // Before any window exists, or the DPI mode can no longer be chosen.
    ui::bootstrap::declare_dpi_awareness();
    QApplication app(argc, argv);
    return ui::bootstrap::run();
}
