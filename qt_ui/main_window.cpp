#include "qt_ui/main_window.h"

#include <QLabel>

namespace murvane::main {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName("MainWindow");
    setWindowTitle(QStringLiteral("Мурвейн"));
    resize(1280, 800);
    auto* placeholder = new QLabel(this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
}

}  // namespace murvane::main
