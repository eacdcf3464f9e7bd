/*
 * Creates the QApplication first, as widgets need it, then shows the main window and runs the
 * event loop.
 */
#include <QApplication>

#include "qt_ui/main_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Murvane"));
    murvane::main::MainWindow window;
    window.show();
    return QApplication::exec();
}
