#include "qt_ui/forwarders.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>

#include <cmath>
#include <tuple>

#include "controllers/import_controller.h"
#include "controllers/project_controller.h"
#include "controllers/slice_controller.h"
#include "core/json_io.h"
#include "qt_ui/dock_layout.h"
#include "qt_ui/file_list_handlers.h"
#include "qt_ui/main_window.h"
#include "qt_ui/print_order_ui.h"
#include "qt_ui/profile_transfer.h"
#include "qt_ui/qt_support.h"
#include "qt_ui/qt_text.h"
#include "qt_ui/transform_sync.h"
#include "qt_ui/viewport.h"
#include "services/report_service.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"

namespace murvane::main {

using json_io::Json;
using qt_support::guarded;

namespace {

// A command forwarder for an operation whose unit may not be built yet: the hook is read when
// the signal arrives.
template <class Signal>
void hook_command(MainWindow& w, QAbstractButton* button, Signal signal, const char* where,
                  const std::function<void()>& hook) {
    if (button == nullptr) return;
    QObject::connect(button, signal, &w, guarded(where, [&hook] {
                         if (hook) hook();
                     }));
}

Json text_or_null(const QString& text, bool present) { return present ? Json(qt_text::to_std(text)) : Json(); }

}  // namespace

Forwarders::Forwarders(MainWindow& window) : w(window) {
    hooks.select_model_from_viewport = [this](const QString& path) { w.import().select_model_from_viewport(path); };
    hooks.clear_model_selection = [this] { w.import().clear_model_selection(); };
    hooks.add_files_to_project = [this] { w.import().add_files_to_project(); };
    hooks.load_project_file = [this](const QString& path) { w.import().load_project_file(path); };
}

QString Forwarders::active_source() const {
    const Viewport* view = w.central.viewport;
    if (view == nullptr || !view->active_model_path) return QString();
    return qt_text::from_std(*view->active_model_path);
}

// ---------------------------------------------------------------- journal forwarders

void Forwarders::viewport_model_selected(const QString& path) {
    w.report().log_event("VIEWPORT_MODEL_SELECTED", {{"path", qt_text::to_std(path)}});
}

void Forwarders::viewport_selection_cleared() { w.report().log_event("VIEWPORT_SELECTION_CLEARED"); }

void Forwarders::context_menu_action(const char* action) {
    w.report().log_event("CONTEXT_MENU_ACTION", {{"action", action}});
}

void Forwarders::project_file_selected(const QString& path) {
    w.report().log_event("PROJECT_FILE_SELECTED", {{"path", qt_text::to_std(path)}});
}

void Forwarders::project_file_removed(const QString& path) {
    w.report().log_event("PROJECT_FILE_REMOVED", {{"path", qt_text::to_std(path)}});
}

void Forwarders::project_files_cleared() { w.report().log_event("PROJECT_FILES_CLEARED"); }

void Forwarders::project_file_visibility(const QString& path, bool visible) {
    w.report().log_event("PROJECT_FILE_VISIBILITY", {{"path", qt_text::to_std(path)}, {"visible", visible}});
}

void Forwarders::copy_request(double count) {
    // Read after the copy: the source is the model the copy left active.
    const Viewport* view = w.central.viewport;
    const bool active = view != nullptr && view->active_model_path.has_value();
    w.report().log_event("COPY_REQUEST", {{"count", static_cast<std::int64_t>(std::trunc(count))},
                                          {"source", text_or_null(active_source(), active)}});
}

void Forwarders::mirror_request(const std::optional<QStringList>& axes) {
    Json list = Json::array();
    if (axes)
        for (const QString& axis : *axes) list.push_back(qt_text::to_std(axis));
    const Viewport* view = w.central.viewport;
    const bool active = view != nullptr && view->active_model_path.has_value();
    w.report().log_event("MIRROR_REQUEST", {{"axes", list}, {"source", text_or_null(active_source(), active)}});
}

void Forwarders::arrange_request(double distance, const QString& mode) {
    w.report().log_event("AUTO_ARRANGE_REQUEST", {{"distance", distance}, {"mode", qt_text::to_std(mode)}});
}

// ---------------------------------------------------------------- forwarders with a condition

void Forwarders::overhang_angle_changed() {
    const Viewport* view = w.central.viewport;
    if (view == nullptr || !view->overhang_map_enabled) return;
    if (hooks.set_overhang_map_enabled)
        hooks.set_overhang_map_enabled(true);
    else
        w.slice().set_overhang_map_enabled(true);
}

void Forwarders::project_selection_cleared() {
    if (w.right.placement == nullptr) return;
    w.right.placement->set_mesh_diagnostic(std::nullopt);
}

void Forwarders::queue_print_order_sync() {
    QTimer::singleShot(0, &w, guarded("sync_print_order_ui", [this] { w.print_order().sync_print_order_ui(); }));
}

// ---------------------------------------------------------------- connection steps

void Forwarders::connect_dock_visibility() {
    for (QDockWidget* dock : {w.left.left_dock, static_cast<QDockWidget*>(w.right.placement), w.log.log_dock})
        if (dock)
            QObject::connect(dock, &QDockWidget::visibilityChanged, &w,
                             guarded("update_panel_toggle_buttons", [this] { w.docks().update_panel_toggle_buttons(); }));
}

void Forwarders::connect_viewport() {
    Viewport* view = w.central.viewport;
    if (view == nullptr) return;
    using scene::Scene3D;
    // The handlers first, then the journal lines; delete and select-all get their handlers with
    // the project list, so for those two the line comes before the action.
    QObject::connect(view, &Scene3D::transform_changed, &w,
                     guarded("on_viewport_transform_changed", [this] { w.transforms().on_viewport_transform_changed(); }));
    QObject::connect(view, &Scene3D::selection_cleared, &w, guarded("clear_model_selection", [this] {
                         if (hooks.clear_model_selection) hooks.clear_model_selection();
                     }));
    QObject::connect(view, &Scene3D::model_selected, &w, guarded("select_model_from_viewport", [this](const QString& p) {
                         if (hooks.select_model_from_viewport) hooks.select_model_from_viewport(p);
                     }));
    QObject::connect(view, &Scene3D::context_add_model, &w, guarded("add_files_to_project", [this] {
                         if (hooks.add_files_to_project) hooks.add_files_to_project();
                     }));
    QObject::connect(view, &Scene3D::context_center_model, &w,
                     guarded("center_model_on_bed", [this] { w.transforms().center_model_on_bed(); }));
    QObject::connect(view, &Scene3D::context_reset_transform, &w,
                     guarded("reset_model_transform", [this] { w.transforms().reset_model_transform(); }));
    QObject::connect(view, &Scene3D::model_selected, &w,
                     guarded("VIEWPORT_MODEL_SELECTED", [this](const QString& p) { viewport_model_selected(p); }));
    QObject::connect(view, &Scene3D::selection_cleared, &w,
                     guarded("VIEWPORT_SELECTION_CLEARED", [this] { viewport_selection_cleared(); }));
    const auto menu_line = [this, view](auto signal, const char* action) {
        QObject::connect(view, signal, &w, guarded("CONTEXT_MENU_ACTION", [this, action] { context_menu_action(action); }));
    };
    menu_line(&Scene3D::context_add_model, "add_model");
    menu_line(&Scene3D::context_delete_selected, "delete_selected");
    menu_line(&Scene3D::context_select_all, "select_all");
    menu_line(&Scene3D::context_center_model, "center_model");
    menu_line(&Scene3D::context_reset_transform, "reset_transform");
}

void Forwarders::connect_edge_tabs() {
    for (auto [tab, fn] : {std::pair{w.central.left_edge_tab, &DockLayout::toggle_left_panels},
                           std::pair{w.central.right_edge_tab, &DockLayout::toggle_right_panel},
                           std::pair{w.central.bottom_edge_tab, &DockLayout::toggle_log_panel}})
        if (tab)
            QObject::connect(tab, &QPushButton::clicked, &w,
                             guarded("toggle_panel", [this, fn = fn] { (w.docks().*fn)(); }));
}

void Forwarders::connect_profile_bar_buttons() {
    ui::ProfileBar* bar = w.toolbars.profile_bar;
    if (bar == nullptr) return;
    const auto command = [this](QPushButton* button, const char* where, std::function<void()> call) {
        if (button) QObject::connect(button, &QPushButton::clicked, &w, guarded(where, [call] { call(); }));
    };
    command(bar->new_project_button, "new_project", [this] { w.project().new_project(); });
    command(bar->open_project_button, "open_project", [this] { w.project().open_project(); });
    command(bar->save_project_button, "save_project", [this] { w.project().save_project(); });
    command(bar->profiles_button, "open_profiles", [this] { w.profiles().open_profiles(); });
    command(bar->open_button, "open_dxf", [this] { w.import().open_dxf(); });
    hook_command(w, bar->analyze_button, &QPushButton::clicked, "analyze_model", hooks.analyze_model);
    hook_command(w, bar->slice_button, &QPushButton::clicked, "slice_model", hooks.slice_model);
    command(bar->export_button, "export_gcode", [this] { w.slice().export_gcode(); });
}

void Forwarders::connect_workspace_panel_buttons() {
    ui::WorkspaceBar* bar = w.toolbars.workspace_bar;
    if (bar == nullptr) return;
    for (auto [button, fn] : {std::pair{bar->left_panels_button, &DockLayout::toggle_left_panels},
                              std::pair{bar->right_panel_button, &DockLayout::toggle_right_panel},
                              std::pair{bar->log_panel_button, &DockLayout::toggle_log_panel}})
        if (button)
            QObject::connect(button, &QPushButton::clicked, &w,
                             guarded("toggle_panel", [this, fn = fn] { (w.docks().*fn)(); }));
}

void Forwarders::connect_profile_combos() {
    ui::ProfileBar* bar = w.toolbars.profile_bar;
    if (bar == nullptr) return;
    // The key is copied into each forwarder when it is made: every combo reports its own category.
    for (const auto& [key, combo] : bar->controls)
        QObject::connect(combo, &QComboBox::currentTextChanged, &w,
                         guarded("on_profile_selection_changed", [this, key = key] {
                             if (hooks.profile_selection_changed)
                                 hooks.profile_selection_changed(key);
                             else
                                 w.profiles().on_profile_selection_changed(key);
                         }));
}

void Forwarders::connect_left_dock_requests() {
    ui::SettingsDock* settings = w.left.settings;
    ui::ProjectFilesDock* list = w.left.project_files;
    if (settings && settings->maximum_overhang_angle_deg)
        QObject::connect(settings->maximum_overhang_angle_deg, &QDoubleSpinBox::valueChanged, &w,
                         guarded("overhang_angle_changed", [this] { overhang_angle_changed(); }));
    if (list == nullptr) return;
    if (Viewport* view = w.central.viewport) {
        QObject::connect(view, &scene::Scene3D::context_delete_selected, &w, guarded("remove_selected", [this] {
                             if (w.left.project_files) w.left.project_files->remove_selected();
                         }));
        QObject::connect(view, &scene::Scene3D::context_select_all, &w, guarded("select_all_files", [this] {
                             if (w.left.project_files) w.left.project_files->select_all_files();
                         }));
    }
    QObject::connect(list, &ui::ProjectFilesDock::selection_cleared, &w,
                     guarded("project_selection_cleared", [this] { project_selection_cleared(); }));
    QObject::connect(list, &ui::ProjectFilesDock::add_requested, &w, guarded("add_files_to_project", [this] {
                         if (hooks.add_files_to_project) hooks.add_files_to_project();
                     }));
    QObject::connect(list, &ui::ProjectFilesDock::select_all_requested, &w,
                     guarded("select_all_project_models", [this] { w.import().select_all_project_models(); }));
}

void Forwarders::connect_project_files() {
    ui::ProjectFilesDock* list = w.left.project_files;
    if (list == nullptr) return;
    using ui::ProjectFilesDock;
    // The handlers of the five signals first, then the journal lines, then the print-order syncs
    // posted to a later turn: on one signal, handler, journal, sync.
    QObject::connect(list, &ProjectFilesDock::add_requested, &w, guarded("add_files_to_project", [this] {
                         if (hooks.add_files_to_project) hooks.add_files_to_project();
                     }));
    QObject::connect(list, &ProjectFilesDock::file_selected, &w, guarded("load_project_file", [this](const QString& path) {
                         if (hooks.load_project_file) hooks.load_project_file(path);
                     }));
    QObject::connect(list, &ProjectFilesDock::file_removed, &w,
                     guarded("on_project_file_removed",
                             [this](const QString& path) { w.file_list().on_project_file_removed(path); }));
    QObject::connect(list, &ProjectFilesDock::files_cleared, &w,
                     guarded("on_project_files_cleared", [this] { w.file_list().on_project_files_cleared(); }));
    QObject::connect(list, &ProjectFilesDock::file_visibility_changed, &w,
                     guarded("on_project_file_visibility_changed", [this](const QString& path, bool visible) {
                         w.file_list().on_project_file_visibility_changed(path, visible);
                     }));
    QObject::connect(list, &ProjectFilesDock::file_selected, &w,
                     guarded("PROJECT_FILE_SELECTED", [this](const QString& path) { project_file_selected(path); }));
    QObject::connect(list, &ProjectFilesDock::file_removed, &w,
                     guarded("PROJECT_FILE_REMOVED", [this](const QString& path) { project_file_removed(path); }));
    QObject::connect(list, &ProjectFilesDock::files_cleared, &w,
                     guarded("PROJECT_FILES_CLEARED", [this] { project_files_cleared(); }));
    QObject::connect(list, &ProjectFilesDock::file_removed, &w,
                     guarded("sync_print_order_ui", [this] { queue_print_order_sync(); }));
    QObject::connect(list, &ProjectFilesDock::files_cleared, &w,
                     guarded("sync_print_order_ui", [this] { queue_print_order_sync(); }));
    QObject::connect(list, &ProjectFilesDock::file_visibility_changed, &w,
                     guarded("PROJECT_FILE_VISIBILITY",
                             [this](const QString& path, bool visible) { project_file_visibility(path, visible); }));
}

void Forwarders::connect_bed_timer() {
    QTimer* timer = w.timers.bed_update_timer;
    ui::SettingsDock* settings = w.left.settings;
    if (timer == nullptr || settings == nullptr) return;
    // One forwarder per field; start() on a running single-shot timer starts it over.
    for (QDoubleSpinBox* box : {settings->workspace_x, settings->workspace_y, settings->workspace_z})
        if (box) QObject::connect(box, &QDoubleSpinBox::valueChanged, timer, [timer] { timer->start(); });
    if (settings->zero_origin)
        QObject::connect(settings->zero_origin, &QComboBox::currentIndexChanged, timer, [timer] { timer->start(); });
}

void Forwarders::connect_cancel_button() {
    if (w.status.cancel_task_button)
        QObject::connect(w.status.cancel_task_button, &QPushButton::clicked, &w,
                         guarded("cancel_current_task", [this] { w.import().cancel_current_task(); }));
}

void Forwarders::connect_placement() {
    ui::PlacementDock* dock = w.right.placement;
    if (dock == nullptr) return;
    QObject::connect(dock, &ui::PlacementDock::copy_requested, &w, guarded("copy_selected_model", [this](int count) {
                         if (hooks.copy_selected_model) hooks.copy_selected_model(count);
                     }));
    QObject::connect(dock, &ui::PlacementDock::copy_requested, &w,
                     guarded("COPY_REQUEST", [this](int count) { copy_request(count); }));
    QObject::connect(dock, &ui::PlacementDock::mirror_requested, &w,
                     guarded("mirror_selected_model", [this](const QStringList& axes) {
                         if (hooks.mirror_selected_model) hooks.mirror_selected_model(axes);
                     }));
    QObject::connect(dock, &ui::PlacementDock::mirror_requested, &w,
                     guarded("MIRROR_REQUEST", [this](const QStringList& axes) { mirror_request(axes); }));
    QObject::connect(dock, &ui::PlacementDock::placement_requested, &w,
                     guarded("auto_arrange_models", [this](double distance, const QString& mode) {
                         if (hooks.auto_arrange_models) hooks.auto_arrange_models(distance, mode);
                     }));
    QObject::connect(dock, &ui::PlacementDock::placement_requested, &w,
                     guarded("AUTO_ARRANGE_REQUEST",
                             [this](double distance, const QString& mode) { arrange_request(distance, mode); }));
    QObject::connect(dock, &ui::PlacementDock::island_preview_clear_requested, &w,
                     guarded("clear_island_sequence_preview", [this] {
                         if (w.central.viewport) w.central.viewport->clear_island_sequence_preview();
                     }));

    if (dock->center_button)
        QObject::connect(dock->center_button, &QPushButton::clicked, &w,
                         guarded("center_model_on_bed", [this] { w.transforms().center_model_on_bed(); }));
    if (dock->reset_transform_button)
        QObject::connect(dock->reset_transform_button, &QPushButton::clicked, &w,
                         guarded("reset_model_transform", [this] { w.transforms().reset_model_transform(); }));
    if (dock->reset_camera_button)
        QObject::connect(dock->reset_camera_button, &QPushButton::clicked, &w,
                         guarded("reset_camera", [this] { w.transforms().reset_camera(); }));
    // The G-code group: each control re-applies its part of the toolpath display.
    const auto on_toggle = [this](QCheckBox* box, const char* where, void (SliceController::*handler)()) {
        if (box)
            QObject::connect(box, &QCheckBox::toggled, &w, guarded(where, [this, handler] { (w.slice().*handler)(); }));
    };
    on_toggle(dock->show_print, "update_gcode_visibility", &SliceController::update_gcode_visibility);
    on_toggle(dock->show_travel, "update_gcode_visibility", &SliceController::update_gcode_visibility);
    on_toggle(dock->show_pump, "update_gcode_detail_visibility", &SliceController::update_gcode_detail_visibility);
    on_toggle(dock->show_early_stop, "update_gcode_detail_visibility", &SliceController::update_gcode_detail_visibility);
    on_toggle(dock->show_contour_markers, "update_gcode_detail_visibility",
              &SliceController::update_gcode_detail_visibility);
    on_toggle(dock->show_all_layers, "update_gcode_layer_filter", &SliceController::update_gcode_layer_filter);
    if (dock->layer_slider)
        QObject::connect(dock->layer_slider, &QSpinBox::valueChanged, &w,
                         guarded("update_gcode_layer_filter", [this] { w.slice().update_gcode_layer_filter(); }));
    on_toggle(dock->show_model_with_toolpath, "update_toolpath_model_overlay",
              &SliceController::update_toolpath_model_overlay);
    hook_command(w, dock->load_gcode_button, &QPushButton::clicked, "open_last_gcode_in_editor",
                 hooks.open_last_gcode_in_editor);
    hook_command(w, dock->send_gcode_to_printer_button, &QPushButton::clicked, "transfer_gcode_to_printer",
                 hooks.transfer_gcode_to_printer);
    if (dock->save_gcode_button)
        QObject::connect(dock->save_gcode_button, &QPushButton::clicked, &w,
                         guarded("export_gcode", [this] { w.slice().export_gcode(); }));

    // The transform form: a change restarts the 25 ms debounce; a scale change then lets the
    // uniform scale follow.
    QTimer* timer = w.timers.transform_update_timer;
    for (QDoubleSpinBox* field : {dock->move_x, dock->move_y, dock->move_z, dock->rotate_x, dock->rotate_y,
                                  dock->rotate_z, dock->scale_x, dock->scale_y, dock->scale_z})
        if (field && timer)
            QObject::connect(field, &QDoubleSpinBox::valueChanged, timer, qOverload<>(&QTimer::start));
    for (auto [field, axis] : {std::pair{dock->scale_x, 'x'}, std::pair{dock->scale_y, 'y'}, std::pair{dock->scale_z, 'z'}})
        if (field)
            QObject::connect(field, &QDoubleSpinBox::valueChanged, &w,
                             guarded("sync_uniform_scale",
                                     [this, axis = axis](double value) { w.transforms().sync_uniform_scale(axis, value); }));
    for (auto [field, axis] : {std::pair{dock->size_x, 'x'}, std::pair{dock->size_y, 'y'}, std::pair{dock->size_z, 'z'}})
        if (field)
            QObject::connect(field, &QDoubleSpinBox::editingFinished, &w,
                             guarded("apply_model_size_axis",
                                     [this, axis = axis] { w.transforms().apply_model_size_axis(axis); }));
}

void Forwarders::connect_log_toolbar() {
    hook_command(w, w.log.open_log_button, &QPushButton::clicked, "open_current_log", hooks.open_current_log);
    hook_command(w, w.log.copy_log_path_button, &QPushButton::clicked, "copy_current_log_path",
                 hooks.copy_current_log_path);
    hook_command(w, w.log.diagnostic_bundle_button, &QPushButton::clicked, "create_diagnostic_bundle",
                 hooks.create_diagnostic_bundle);
    // The visible log only; the journal file keeps every line.
    if (w.log.clear_log_view_button)
        QObject::connect(w.log.clear_log_view_button, &QPushButton::clicked, &w, guarded("clear_log_view", [this] {
                             if (w.log.log) w.log.log->clear();
                         }));
}

void Forwarders::connect_editor() {
    hook_command(w, w.editor.gcode_search_next, &QPushButton::clicked, "find_gcode_next", hooks.find_gcode_next);
    hook_command(w, w.editor.gcode_search_prev, &QPushButton::clicked, "find_gcode_previous",
                 hooks.find_gcode_previous);
    hook_command(w, w.editor.gcode_case_sensitive, &QCheckBox::toggled, "update_gcode_search_count",
                 hooks.update_gcode_search_count);
    hook_command(w, w.editor.gcode_replace_one, &QPushButton::clicked, "replace_gcode_one", hooks.replace_gcode_one);
    hook_command(w, w.editor.gcode_replace_all, &QPushButton::clicked, "replace_gcode_all", hooks.replace_gcode_all);
}

}  // namespace murvane::main
