#include "controllers/slice_controller.h"

#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QStatusBar>

#include "core/pynum.h"
#include "qt_ui/i18n.h"
#include "qt_ui/main_window.h"
#include "qt_ui/qt_text.h"
#include "qt_ui/viewport.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"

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

void SliceController::set_overhang_map_enabled(bool enabled) {
    double angle = 45.0;
    if (w.left.settings && w.left.settings->maximum_overhang_angle_deg)
        angle = w.left.settings->maximum_overhang_angle_deg->value();
    angle = pynum::py_max(1.0, pynum::py_min(89.0, angle));
    if (w.central.viewport) w.central.viewport->set_overhang_visualization(enabled, angle);
    const QString& lang = w.state.language;
    if (enabled) {
        if (w.toolbars.workspace_bar) w.toolbars.workspace_bar->set_current_index(0);
        w.statusBar()->showMessage(
            qt_text::fill(i18n::t(lang, QStringLiteral("overhang_map_enabled")), {{"angle", angle}}), 8000);
    } else {
        w.statusBar()->showMessage(i18n::t(lang, QStringLiteral("overhang_map_disabled")), 5000);
    }
}

}  // namespace murvane::main
