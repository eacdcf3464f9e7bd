/*
 * Connects the controller to the task runner and the placement dock, and serves the command log
 * and the panels. The runner gets two callbacks, for its journal and its interrupt, and its close
 * request ends in the window's close. Signals from the placement dock pass through one shared
 * helper into parameterless handlers, which fetch the dock's state when they run. The pointers to
 * docks and slicer are tested at the moment of use, so a controller built without one of them
 * skips that action.
 */
#include "units/slice_controller.h"

#include <QMainWindow>
#include <QCheckBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>

#include <cmath>

#include "units/import_controller.h"
#include "units/task_presenter.h"
#include "core/gcode_preview.h"
#include "core/mesh_preview_cache.h"
#include "core/pynum.h"
#include "core/worker_exchange.h"
#include "engine/slicer_adapter.h"
#include "units/diagnostics.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "units/report_service.h"
#include "scene/viewport.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"

namespace murvane::main {

using i18n::t;
using qt_support::guarded;

SliceController::SliceController(const SliceParts& parts, const InterfaceLanguage& language, QObject* parent)
    : QObject(parent), parts_(parts) {
    language.keep_copy(language_, this);
}

// ---- runner ----

void SliceController::connect_task_runner() {
    TaskRunner& runner = parts_.runner;
    runner.set_journal([this](const std::string& event, const json_io::Json& fields) { parts_.report.log_event(event, fields); });
    // The slicer pointer is read when the interrupt fires, not when it is installed. A failing
    // cancel is journalled as CANCEL_SIGNAL_FAILED and goes no further, so the runner does not
    // have to handle an exception from its interrupt.
    runner.set_interrupt([this] {
        try {
            if (parts_.slicer) parts_.slicer->cancel_current();
        } catch (...) {
            // Writing the journal can fail as well; without this inner try that second exception
            // would leave the handler and reach the runner.
            try {
                parts_.diagnostics.exception("CANCEL_SIGNAL_FAILED", std::current_exception());
            } catch (...) {
            }
        }
    });
    // The zero timer puts the close into the event loop, so the window closes after the runner has
    // returned from emitting close_requested, not in the middle of it.
    connect(&runner, &TaskRunner::close_requested, this, guarded("close", [this] {
                         QTimer::singleShot(0, this, guarded("close", [this] { parts_.window.close(); }));
                     }));
}

QString command_line_text(const std::vector<std::string>& cmd) {
    QStringList words;
    for (const std::string& word : cmd) {
        const QString text = qt_text::from_std(word);
        // The words cutter, "my part.stl" and -v are joined as: cutter "my part.stl" -v. Quotes
        // are added around a word with a blank and nothing else is changed.
        words << (word.find(' ') != std::string::npos ? QStringLiteral("\"") + text + QStringLiteral("\"") : text);
    }
    return words.join(QLatin1Char(' '));
}

void SliceController::log_command(const std::vector<std::string>& cmd) {
    parts_.report.log_message(QStringLiteral("\n") + t(language_, QStringLiteral("cmd")) + QStringLiteral(":"));
    parts_.report.log_message(command_line_text(cmd));
}

void SliceController::show_placement_panel() {
    if (!parts_.placement) return;
    parts_.placement->show();
    parts_.placement->raise();
    parts_.panels_changed();
}

void SliceController::show_project_files_panel() {
    if (!parts_.left_dock) return;
    parts_.left_dock->show();
    parts_.left_dock->raise();
    parts_.panels_changed();
}

void SliceController::show_log_panel() {
    if (!parts_.log_dock) return;
    parts_.log_dock->show();
    parts_.log_dock->raise();
    parts_.panels_changed();
}

// ---- wiring ----

void SliceController::connect_view_controls() {
    ui::PlacementDock* dock = parts_.placement;
    if (dock == nullptr) return;
    // The view handlers read the dock's toolpath view themselves.
    const auto on = [this, dock](auto signal, const char* where, void (SliceController::*handler)()) {
        connect(dock, signal, this, guarded(where, [this, handler] { (this->*handler)(); }));
    };
    on(&ui::PlacementDock::toolpath_moves_toggled, "update_gcode_visibility", &SliceController::update_gcode_visibility);
    on(&ui::PlacementDock::toolpath_details_toggled, "update_gcode_detail_visibility",
       &SliceController::update_gcode_detail_visibility);
    on(&ui::PlacementDock::toolpath_layers_changed, "update_gcode_layer_filter", &SliceController::update_gcode_layer_filter);
    on(&ui::PlacementDock::toolpath_overlay_toggled, "update_toolpath_model_overlay",
       &SliceController::update_toolpath_model_overlay);
    on(&ui::PlacementDock::open_gcode_requested, "open_last_gcode_in_editor", &SliceController::open_last_gcode_in_editor);
    on(&ui::PlacementDock::export_gcode_requested, "export_gcode", &SliceController::export_gcode);
}

}  // namespace murvane::main
