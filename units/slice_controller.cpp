#include "units/slice_controller.h"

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
#include "units/dock_layout.h"
#include "gui_base/i18n.h"
#include "window/main_window.h"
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

SliceController::SliceController(MainWindow& window) : QObject(&window), w(window) {}

// ---- runner ----

void SliceController::show_busy_box() { w.tasks().show_busy_box(); }

void SliceController::connect_task_runner() {
    TaskRunner& runner = w.runner();
    runner.set_journal([this](const std::string& event, const json_io::Json& fields) { w.report().log_event(event, fields); });
    runner.set_interrupt([this] {
        try {
            if (w.services.slicer) w.services.slicer->cancel_current();
        } catch (...) {
            try {
                if (w.services.diagnostics) w.services.diagnostics->exception("CANCEL_SIGNAL_FAILED", std::current_exception());
            } catch (...) {
            }
        }
    });
    connect(&runner, &TaskRunner::close_requested, this, guarded("close", [this] {
                         QTimer::singleShot(0, this, guarded("close", [this] { w.close(); }));
                     }));
}

QString command_line_text(const std::vector<std::string>& cmd) {
    QStringList words;
    for (const std::string& word : cmd) {
        const QString text = qt_text::from_std(word);
        words << (word.find(' ') != std::string::npos ? QStringLiteral("\"") + text + QStringLiteral("\"") : text);
    }
    return words.join(QLatin1Char(' '));
}

void SliceController::log_command(const std::vector<std::string>& cmd) {
    w.report().log_message(QStringLiteral("\n") + t(w.language(), QStringLiteral("cmd")) + QStringLiteral(":"));
    w.report().log_message(command_line_text(cmd));
}

void SliceController::show_placement_panel() {
    if (!w.right.placement) return;
    w.right.placement->show();
    w.right.placement->raise();
    w.docks().update_panel_toggle_buttons();
}

void SliceController::show_project_files_panel() {
    if (!w.left.left_dock) return;
    w.left.left_dock->show();
    w.left.left_dock->raise();
    w.docks().update_panel_toggle_buttons();
}

void SliceController::show_log_panel() {
    if (!w.log.log_dock) return;
    w.log.log_dock->show();
    w.log.log_dock->raise();
    w.docks().update_panel_toggle_buttons();
}

// ---- wiring ----

void SliceController::connect_profile_bar() {
    ui::ProfileBar* bar = w.toolbars.profile_bar;
    if (bar == nullptr) return;
    const auto command = [this](QPushButton* button, const char* where, void (SliceController::*handler)()) {
        if (button) connect(button, &QPushButton::clicked, this, guarded(where, [this, handler] { (this->*handler)(); }));
    };
    command(bar->analyze_button, "analyze_model", &SliceController::analyze_model);
    command(bar->slice_button, "slice_model", &SliceController::slice_model);
    command(bar->export_button, "export_gcode", &SliceController::export_gcode);
}

void SliceController::connect_view_controls() {
    ui::PlacementDock* dock = w.right.placement;
    if (dock == nullptr) return;
    // The view handlers read the boxes and the layer selector themselves.
    const auto on = [this](auto* sender, auto signal, const char* where, void (SliceController::*handler)()) {
        if (sender) connect(sender, signal, this, guarded(where, [this, handler] { (this->*handler)(); }));
    };
    on(dock->show_print, &QCheckBox::toggled, "update_gcode_visibility", &SliceController::update_gcode_visibility);
    on(dock->show_travel, &QCheckBox::toggled, "update_gcode_visibility", &SliceController::update_gcode_visibility);
    for (QCheckBox* box : {dock->show_pump, dock->show_early_stop, dock->show_contour_markers})
        on(box, &QCheckBox::toggled, "update_gcode_detail_visibility", &SliceController::update_gcode_detail_visibility);
    on(dock->show_all_layers, &QCheckBox::toggled, "update_gcode_layer_filter", &SliceController::update_gcode_layer_filter);
    on(dock->show_model_with_toolpath, &QCheckBox::toggled, "update_toolpath_model_overlay",
       &SliceController::update_toolpath_model_overlay);
    on(dock->layer_slider, &QSpinBox::valueChanged, "update_gcode_layer_filter", &SliceController::update_gcode_layer_filter);
    on(dock->load_gcode_button, &QPushButton::clicked, "open_last_gcode_in_editor",
       &SliceController::open_last_gcode_in_editor);
    on(dock->save_gcode_button, &QPushButton::clicked, "export_gcode", &SliceController::export_gcode);
}

}  // namespace murvane::main
