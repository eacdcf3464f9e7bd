#pragma once
#include <QMainWindow>

namespace murvane::main {

// The desktop program's main window.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace murvane::main
