#include "controllers/slice_controller.h"

#include <QDockWidget>

#include "qt_ui/main_window.h"

namespace murvane::main {

void SliceController::show_project_files_panel() {
    if (!w.left.left_dock) return;
    w.left.left_dock->show();
    w.left.left_dock->raise();
}

void SliceController::show_log_panel() {
    if (!w.log.log_dock) return;
    w.log.log_dock->show();
    w.log.log_dock->raise();
}

}  // namespace murvane::main
