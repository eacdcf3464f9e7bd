/*
 * Connects the signals of the window's widgets to the operations of its controllers and UI units,
 * and writes journal events for some of them. Many connections look up a std::function in hooks
 * when the signal arrives, so a hook set later takes over from the built-in operation without
 * reconnecting. Qt calls the receivers of one signal in the order they were connected, so the
 * order of the lines in a connect method, and of the connect methods among themselves, decides
 * what runs first. Journal entries that name the active model read it at the moment they are
 * written.
 */
#include "qt_ui/forwarders.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>

#include <cmath>
#include <tuple>
#include <type_traits>

#include "controllers/import_controller.h"
#include "controllers/project_controller.h"
#include "controllers/slice_controller.h"
#include "core/json_io.h"
#include "qt_ui/dock_layout.h"
#include "qt_ui/file_list_handlers.h"
#include "qt_ui/gcode_editor_ui.h"
#include "qt_ui/main_window.h"
#include "qt_ui/playback.h"
#include "qt_ui/print_order_ui.h"
#include "qt_ui/printer_link.h"
#include "qt_ui/profile_transfer.h"
#include "qt_ui/qt_support.h"
#include "qt_ui/qt_text.h"
#include "qt_ui/transform_sync.h"
#include "qt_ui/viewport.h"
#include "services/report_service.h"
#include "ui/calibration_workspace.h"
#include "ui/printer_workspace.h"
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
// With a built unit, its operation runs while the hook is unset.
template <class Sender, class Signal>
void hook_command(MainWindow& w, Sender* sender, Signal signal, const char* where, const std::function<void()>& hook,
                  std::function<void()> unit = {}) {
    // A widget that was not built is skipped, so callers may pass a null member.
    if (sender == nullptr) return;
    // The functor takes no arguments, so Qt drops the values of signals such as toggled(bool) or
    // valueChanged(int); the operation has to read the widget itself if it needs them.
    QObject::connect(sender, signal, &w, guarded(where, [&hook, unit = std::move(unit)] {
                         // hook is held by reference: it may be empty now and set later, but the
                         // object must outlive the connection, so never pass a temporary or a
                         // local copy. unit is owned by the connection. With neither set, the
                         // signal has no effect.
                         if (hook) hook();
                         else if (unit) unit();
                     }));
}

// The same for a signal whose values the operation takes as they come.
template <class Sender, class Signal, class... Args>
void hook_with_values(MainWindow& w, Sender* sender, Signal signal, const char* where,
                      const std::function<void(Args...)>& hook,
                      std::type_identity_t<std::function<void(Args...)>> unit = {}) {
    // Args come from the hook's type alone; type_identity_t keeps unit out of the deduction, which
    // is what lets callers pass a plain lambda for it. There is no null check as in hook_command:
    // the sender has to exist.
    QObject::connect(sender, signal, &w, guarded(where, [&hook, unit = std::move(unit)](Args... values) {
                         if (hook) hook(values...);
                         else if (unit) unit(values...);
                     }));
}

// Lets the journal tell a missing model (null) from an empty path.
Json text_or_null(const QString& text, bool present) { return present ? Json(qt_text::to_std(text)) : Json(); }

}  // namespace

// These four hooks are filled here because their connections call the hook alone, with no unit to
// fall back on; emptying one switches its operation off. The lambdas keep this and ask for
// w.import() on each call, so the Forwarders object must stay at its address while the hooks are
// in use.
Forwarders::Forwarders(MainWindow& window) : w(window) {
    hooks.select_model_from_viewport = [this](const QString& path) { w.import().select_model_from_viewport(path); };
    hooks.clear_model_selection = [this] { w.import().clear_model_selection(); };
    hooks.add_files_to_project = [this] { w.import().add_files_to_project(); };
    hooks.load_project_file = [this](const QString& path) { w.import().load_project_file(path); };
}

// Gives an empty string both without a viewport and without an active model. Callers that must
// tell this from a path check active_model_path themselves, as copy_request does.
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
    // Takes a short fixed action word rather than the signal's name; connect_viewport supplies the
    // words.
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

// The count is cut toward zero for the journal, so 2.9 would be logged as 2.
void Forwarders::copy_request(double count) {
    // Read after the copy: the source is the model the copy left active.
    const Viewport* view = w.central.viewport;
    // Checked apart from active_source(), whose empty string would otherwise be logged as a
    // source; with no active model the entry holds null.
    const bool active = view != nullptr && view->active_model_path.has_value();
    w.report().log_event("COPY_REQUEST", {{"count", static_cast<std::int64_t>(std::trunc(count))},
                                          {"source", text_or_null(active_source(), active)}});
}

void Forwarders::mirror_request(const std::optional<QStringList>& axes) {
    // Starts as an array, so missing axes and an empty list are both logged as [] and not as null.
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
    // With the map off, a new angle calls for no work here.
    if (view == nullptr || !view->overhang_map_enabled) return;
    // The map is already on at this point: switching it on again is the request to use the new
    // angle, so the operation behind it has to act on a repeated true.
    if (hooks.set_overhang_map_enabled)
        hooks.set_overhang_map_enabled(true);
    else
        w.slice().set_overhang_map_enabled(true);
}

void Forwarders::project_selection_cleared() {
    if (w.right.placement == nullptr) return;
    // With no file selected, the dock must not keep showing the diagnostic of the previous one;
    // nullopt clears it.
    w.right.placement->set_mesh_diagnostic(std::nullopt);
}

void Forwarders::queue_first_port_scan() {
    // A zero delay puts the scan on a later turn of the event loop, so the caller finishes first.
    // The window is the context object: if it is destroyed before that turn, the call is dropped.
    QTimer::singleShot(0, &w, guarded("refresh_serial_ports", [this] {
                           if (hooks.refresh_serial_ports) hooks.refresh_serial_ports();
                           else w.printer_link().refresh_serial_ports();
                       }));
}

void Forwarders::queue_print_order_sync() {
    // Posted so that the other receivers of the current signal finish before the print order is
    // synced. Each call posts its own turn, so two signals in a row sync twice.
    QTimer::singleShot(0, &w, guarded("sync_print_order_ui", [this] { w.print_order().sync_print_order_ui(); }));
}

// ---------------------------------------------------------------- connection steps

void Forwarders::connect_dock_visibility() {
    // The placement dock is cast so that the list has one element type. visibilityChanged also
    // fires when a dock is closed by its own title bar or hidden behind another tab, so the toggle
    // buttons follow changes that did not come from them.
    for (QDockWidget* dock : {w.left.left_dock, static_cast<QDockWidget*>(w.right.placement), w.log.log_dock})
        if (dock)
            QObject::connect(dock, &QDockWidget::visibilityChanged, &w,
                             guarded("update_panel_toggle_buttons", [this] { w.docks().update_panel_toggle_buttons(); }));
}

void Forwarders::connect_viewport() {
    Viewport* view = w.central.viewport;
    // A window without a viewport gets none of these connections, journal lines included.
    if (view == nullptr) return;
    using scene::Scene3D;
    // The handlers first, then the journal lines; delete and select-all get their handlers with
    // the project list, so for those two the line comes before the action.
    QObject::connect(view, &Scene3D::transform_changed, &w,
                     guarded("on_viewport_transform_changed", [this] { w.transforms().on_viewport_transform_changed(); }));
    // First of two receivers of selection_cleared; the journal line connected further down runs
    // after it. An emptied hook skips the clearing but not the journal line.
    QObject::connect(view, &Scene3D::selection_cleared, &w, guarded("clear_model_selection", [this] {
                         if (hooks.clear_model_selection) hooks.clear_model_selection();
                     }));
    QObject::connect(view, &Scene3D::model_selected, &w, guarded("select_model_from_viewport", [this](const QString& p) {
                         if (hooks.select_model_from_viewport) hooks.select_model_from_viewport(p);
                     }));
    // The file list's add request ends in the same hook, so replacing it changes both ways of
    // adding files.
    QObject::connect(view, &Scene3D::context_add_model, &w, guarded("add_files_to_project", [this] {
                         if (hooks.add_files_to_project) hooks.add_files_to_project();
                     }));
    QObject::connect(view, &Scene3D::context_center_model, &w,
                     guarded("center_model_on_bed", [this] { w.transforms().center_model_on_bed(); }));
    QObject::connect(view, &Scene3D::context_reset_transform, &w,
                     guarded("reset_model_transform", [this] { w.transforms().reset_model_transform(); }));
    // Logs the path the signal carried, not the viewport's active model after the handler above
    // has run.
    QObject::connect(view, &Scene3D::model_selected, &w,
                     guarded("VIEWPORT_MODEL_SELECTED", [this](const QString& p) { viewport_model_selected(p); }));
    QObject::connect(view, &Scene3D::selection_cleared, &w,
                     guarded("VIEWPORT_SELECTION_CLEARED", [this] { viewport_selection_cleared(); }));
    // action is kept as a bare pointer, so it has to be a string literal or other text that
    // outlives the connection. The signal is a template parameter, so one lambda serves every menu
    // entry.
    const auto menu_line = [this, view](auto signal, const char* action) {
        QObject::connect(view, signal, &w, guarded("CONTEXT_MENU_ACTION", [this, action] { context_menu_action(action); }));
    };
    menu_line(&Scene3D::context_add_model, "add_model");
    // For the journal line to come before the removal, this method has to run before
    // connect_left_dock_requests, which connects the removal itself.
    menu_line(&Scene3D::context_delete_selected, "delete_selected");
    menu_line(&Scene3D::context_select_all, "select_all");
    menu_line(&Scene3D::context_center_model, "center_model");
    menu_line(&Scene3D::context_reset_transform, "reset_transform");
}

void Forwarders::connect_edge_tabs() {
    // Each lambda takes its own copy of the member pointer through fn = fn; a reference would
    // point at a loop variable that is gone by the time of the click. The same holds for the other
    // loops here that connect by pairs.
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
    // For operations without a hook. A missing button is skipped, and the inner lambda drops the
    // bool that clicked carries.
    const auto command = [this](QPushButton* button, const char* where, std::function<void()> call) {
        if (button) QObject::connect(button, &QPushButton::clicked, &w, guarded(where, [call] { call(); }));
    };
    command(bar->new_project_button, "new_project", [this] { w.project().new_project(); });
    command(bar->open_project_button, "open_project", [this] { w.project().open_project(); });
    command(bar->save_project_button, "save_project", [this] { w.project().save_project(); });
    // profiles() is asked for at the click, as are the other units here, so the connection holds
    // no pointer to the unit.
    command(bar->profiles_button, "open_profiles", [this] { w.profiles().open_profiles(); });
    command(bar->open_button, "open_dxf", [this] { w.import().open_dxf(); });
    // Analysis and slicing have no unit passed here: a click does nothing until the hook is set.
    hook_command(w, bar->analyze_button, &QPushButton::clicked, "analyze_model", hooks.analyze_model);
    hook_command(w, bar->slice_button, &QPushButton::clicked, "slice_model", hooks.slice_model);
    // The placement dock's save button runs the same export, so a change to it shows in both
    // places.
    command(bar->export_button, "export_gcode", [this] { w.slice().export_gcode(); });
}

void Forwarders::connect_workspace_panel_buttons() {
    ui::WorkspaceBar* bar = w.toolbars.workspace_bar;
    if (bar == nullptr) return;
    // The same three toggles as the edge tabs. The buttons are not updated here: the dock's
    // visibilityChanged signal does that through connect_dock_visibility, whichever control was
    // used.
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
    // Placed before the check of the file list, so the overhang field works in a window that has
    // no list.
    if (settings && settings->maximum_overhang_angle_deg)
        QObject::connect(settings->maximum_overhang_angle_deg, &QDoubleSpinBox::valueChanged, &w,
                         guarded("overhang_angle_changed", [this] { overhang_angle_changed(); }));
    if (list == nullptr) return;
    // The actions behind two context menu entries that connect_viewport logs. The list is read
    // again from the window at each signal, so a pointer set to null later is respected.
    if (Viewport* view = w.central.viewport) {
        QObject::connect(view, &scene::Scene3D::context_delete_selected, &w, guarded("remove_selected", [this] {
                             if (w.left.project_files) w.left.project_files->remove_selected();
                         }));
        QObject::connect(view, &scene::Scene3D::context_select_all, &w, guarded("select_all_files", [this] {
                             if (w.left.project_files) w.left.project_files->select_all_files();
                         }));
    }
    // Concerns the list's own selection and clears the mesh diagnostic only; the viewport's signal
    // of the same name is the one that clears the model selection.
    QObject::connect(list, &ui::ProjectFilesDock::selection_cleared, &w,
                     guarded("project_selection_cleared", [this] { project_selection_cleared(); }));
    // Add is connected with the list's other requests (connect_project_files): once.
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
    // An emptied hook stops the loading, while the journal line further down is still written.
    QObject::connect(list, &ProjectFilesDock::file_selected, &w, guarded("load_project_file", [this](const QString& path) {
                         if (hooks.load_project_file) hooks.load_project_file(path);
                     }));
    // Removal goes to the file-list unit directly, with no hook that could replace it.
    QObject::connect(list, &ProjectFilesDock::file_removed, &w,
                     guarded("on_project_file_removed",
                             [this](const QString& path) { w.file_list().on_project_file_removed(path); }));
    QObject::connect(list, &ProjectFilesDock::files_cleared, &w,
                     guarded("on_project_files_cleared", [this] { w.file_list().on_project_files_cleared(); }));
    QObject::connect(list, &ProjectFilesDock::file_visibility_changed, &w,
                     guarded("on_project_file_visibility_changed", [this](const QString& path, bool visible) {
                         w.file_list().on_project_file_visibility_changed(path, visible);
                     }));
    // Second receiver of file_selected: it runs after the load handler returns and logs the path
    // from the signal, whatever the load led to.
    QObject::connect(list, &ProjectFilesDock::file_selected, &w,
                     guarded("PROJECT_FILE_SELECTED", [this](const QString& path) { project_file_selected(path); }));
    QObject::connect(list, &ProjectFilesDock::file_removed, &w,
                     guarded("PROJECT_FILE_REMOVED", [this](const QString& path) { project_file_removed(path); }));
    QObject::connect(list, &ProjectFilesDock::files_cleared, &w,
                     guarded("PROJECT_FILES_CLEARED", [this] { project_files_cleared(); }));
    // A removed file therefore runs on_project_file_removed, logs PROJECT_FILE_REMOVED and posts
    // the sync, which starts in a later turn, when the list has finished emitting.
    QObject::connect(list, &ProjectFilesDock::file_removed, &w,
                     guarded("sync_print_order_ui", [this] { queue_print_order_sync(); }));
    QObject::connect(list, &ProjectFilesDock::files_cleared, &w,
                     guarded("sync_print_order_ui", [this] { queue_print_order_sync(); }));
    // A visibility change is handled and logged but posts no print-order sync from here.
    QObject::connect(list, &ProjectFilesDock::file_visibility_changed, &w,
                     guarded("PROJECT_FILE_VISIBILITY",
                             [this](const QString& path, bool visible) { project_file_visibility(path, visible); }));
}

void Forwarders::connect_bed_timer() {
    QTimer* timer = w.profiles().bed_update_timer;
    ui::SettingsDock* settings = w.left.settings;
    // Both are needed: the timer to restart and the settings dock that holds the fields.
    if (timer == nullptr || settings == nullptr) return;
    // One forwarder per field; start() on a running single-shot timer starts it over.
    for (QDoubleSpinBox* box : {settings->workspace_x, settings->workspace_y, settings->workspace_z})
        if (box) QObject::connect(box, &QDoubleSpinBox::valueChanged, timer, [timer] { timer->start(); });
    // The origin shares the timer with the three sizes, so changing a size and then the origin in
    // quick succession ends in one timeout. The timer is also the context object, so these
    // connections end with it and the captured pointer is not used afterwards.
    if (settings->zero_origin)
        QObject::connect(settings->zero_origin, &QComboBox::currentIndexChanged, timer, [timer] { timer->start(); });
}

void Forwarders::connect_cancel_button() {
    if (w.status.cancel_task_button)
        QObject::connect(w.status.cancel_task_button, &QPushButton::clicked, &w,
                         guarded("cancel_current_task", [this] { w.import().cancel_current_task(); }));
}

void Forwarders::connect_placement_setup() {
    // From this step on the docks are used without null checks: the placement dock and the
    // settings dock must exist before it runs.
    ui::PlacementDock* dock = w.right.placement;
    // Passes the dock's numeric tool id on unchanged, so both sides have to agree on the ids.
    QObject::connect(dock, &ui::PlacementDock::tool_changed, &w,
                     guarded("set_transform_tool", [this](int tool_id) { w.transforms().set_transform_tool(tool_id); }));
    // Later vase changes reach the dock only through the window's handler.
    QObject::connect(w.left.settings, &ui::SettingsDock::vase_mode_changed, &w,
                     guarded("on_mesh_vase_mode_changed",
                             [this](bool enabled) { w.print_order().on_mesh_vase_mode_changed(enabled); }));
    // A set hook replaces the import unit's repair; the two never run together.
    QObject::connect(dock, &ui::PlacementDock::mesh_repair_requested, &w, guarded("enable_selected_mesh_repair", [this] {
                         if (hooks.enable_selected_mesh_repair) hooks.enable_selected_mesh_repair();
                         else w.import().enable_selected_mesh_repair();
                     }));
}

void Forwarders::connect_placement_transforms() {
    ui::PlacementDock* dock = w.right.placement;
    // Belongs to the transform unit; this method supplies the timeout receiver and the restarts.
    QTimer* timer = w.transforms().transform_update_timer;
    // Used for the timeout and for finished edits. One edit can therefore apply the fields twice,
    // at once and again when the pending timer ends, so a repeat with unchanged fields must not
    // move the model further.
    const auto apply = [this] { w.transforms().update_model_transform_from_placement(); };
    QObject::connect(timer, &QTimer::timeout, &w, guarded("update_model_transform_from_placement", apply));
    // Every change starts the single-shot timer afresh: a burst is applied once, 25 ms after its
    // last change; finishing an edit applies at once and leaves a pending timer running.
    const QDoubleSpinBox* const fields[] = {dock->move_x,   dock->move_y,   dock->move_z,
                                            dock->rotate_x, dock->rotate_y, dock->rotate_z,
                                            dock->scale_x,  dock->scale_y,  dock->scale_z};
    // Changes at 0, 10 and 20 ms restart the timer three times and give a single timeout, at about
    // 45 ms.
    for (const QDoubleSpinBox* field : fields)
        QObject::connect(field, &QDoubleSpinBox::valueChanged, timer, [timer] { timer->start(); });
    // editingFinished comes on Enter or when the field loses focus, so a typed value takes effect
    // without waiting for the timer.
    for (const QDoubleSpinBox* field : fields)
        QObject::connect(field, &QDoubleSpinBox::editingFinished, &w,
                         guarded("update_model_transform_from_placement", apply));
    // The new state is passed along, so the handler need not read the box.
    QObject::connect(dock->uniform_scale, &QCheckBox::toggled, &w,
                     guarded("on_uniform_scale_toggled", [this](bool checked) { w.transforms().on_uniform_scale_toggled(checked); }));
    // Second receivers of the scale fields, after the timer restart; each bound to its own letter.
    for (auto [field, axis] : {std::pair{dock->scale_x, 'x'}, std::pair{dock->scale_y, 'y'}, std::pair{dock->scale_z, 'z'}})
        QObject::connect(field, &QDoubleSpinBox::valueChanged, &w,
                         guarded("sync_uniform_scale",
                                 [this, axis = axis](double value) { w.transforms().sync_uniform_scale(axis, value); }));
    // Sizes are applied when the edit is finished and not on each change: typing 120 passes
    // through 1 and 12, and each would rescale the model on the way.
    for (auto [field, axis] : {std::pair{dock->size_x, 'x'}, std::pair{dock->size_y, 'y'}, std::pair{dock->size_z, 'z'}})
        QObject::connect(field, &QDoubleSpinBox::editingFinished, &w,
                         guarded("apply_model_size_axis", [this, axis = axis] { w.transforms().apply_model_size_axis(axis); }));

    // Centring and resetting run the same operations as the viewport's context menu, but the menu
    // entries also log CONTEXT_MENU_ACTION and these buttons do not.
    QObject::connect(dock->center_button, &QPushButton::clicked, &w,
                     guarded("center_model_on_bed", [this] { w.transforms().center_model_on_bed(); }));
    QObject::connect(dock->reset_transform_button, &QPushButton::clicked, &w,
                     guarded("reset_model_transform", [this] { w.transforms().reset_model_transform(); }));
    QObject::connect(dock->reset_camera_button, &QPushButton::clicked, &w,
                     guarded("reset_camera", [this] { w.transforms().reset_camera(); }));
    // The view handlers read the boxes and the layer selector themselves.
    SliceController* slice = &w.slice();
    // Each connection gets its own copy of these functions, and every copy holds the controller's
    // address, so the slice controller has to live as long as the dock can send signals.
    const std::function<void()> visibility = [slice] { slice->update_gcode_visibility(); };
    const std::function<void()> detail = [slice] { slice->update_gcode_detail_visibility(); };
    const std::function<void()> layer = [slice] { slice->update_gcode_layer_filter(); };
    hook_command(w, dock->show_print, &QCheckBox::toggled, "update_gcode_visibility", hooks.update_gcode_visibility,
                 visibility);
    hook_command(w, dock->show_travel, &QCheckBox::toggled, "update_gcode_visibility", hooks.update_gcode_visibility,
                 visibility);
    // The three detail boxes share one operation, so it is called once for each box that toggles,
    // without being told which one.
    for (QCheckBox* box : {dock->show_pump, dock->show_early_stop, dock->show_contour_markers})
        hook_command(w, box, &QCheckBox::toggled, "update_gcode_detail_visibility", hooks.update_gcode_detail_visibility,
                     detail);
    // This box and the layer number end in the same filter, which looks at both, so it does not
    // matter which of them changes first.
    hook_command(w, dock->show_all_layers, &QCheckBox::toggled, "update_gcode_layer_filter",
                 hooks.update_gcode_layer_filter, layer);
    // Has an operation of its own: showing the model with the toolpath is separate from the
    // visibility of the print and travel lines.
    hook_command(w, dock->show_model_with_toolpath, &QCheckBox::toggled, "update_toolpath_model_overlay",
                 hooks.update_toolpath_model_overlay, [slice] { slice->update_toolpath_model_overlay(); });
    // layer_slider is a spin box in spite of its name, hence the QSpinBox signal. Its value is
    // dropped by hook_command and read again by the filter.
    hook_command(w, dock->layer_slider, &QSpinBox::valueChanged, "update_gcode_layer_filter",
                 hooks.update_gcode_layer_filter, layer);
    hook_command(w, dock->load_gcode_button, &QPushButton::clicked, "open_last_gcode_in_editor",
                 hooks.open_last_gcode_in_editor, [slice] { slice->open_last_gcode_in_editor(); });
    // Connected without a hook, like the profile bar's export button.
    QObject::connect(dock->save_gcode_button, &QPushButton::clicked, &w,
                     guarded("export_gcode", [this] { w.slice().export_gcode(); }));
    // The lambda keeps this and asks for printer_link() at the click, unlike the slice operations
    // above, which hold the controller's address.
    hook_command(w, dock->send_gcode_to_printer_button, &QPushButton::clicked, "transfer_gcode_to_printer",
                 hooks.transfer_gcode_to_printer, [this] { w.printer_link().transfer_gcode_to_printer(); });
}

namespace {

// The nine printer signals, declared alike by the placement dock and the printer page.
template <class Panel>
void connect_printer_panel(MainWindow& w, Forwarders::Hooks& hooks, Panel* panel) {
    // Copied into the lambdas, which outlive this call. The signals are looked up by name in each
    // Panel type, so one that is renamed or missing in either panel stops the build.
    MainWindow* window = &w;
    hook_command(w, panel, &Panel::printer_refresh_ports_requested, "refresh_serial_ports", hooks.refresh_serial_ports,
                 [window] { window->printer_link().refresh_serial_ports(); });
    // The hook's type fixes the values taken from the signal, here port and baud rate; hook and
    // unit get the same ones in the same order.
    hook_with_values(w, panel, &Panel::printer_connect_requested, "connect_serial_port", hooks.connect_serial_port,
                     [window](const QString& port, int baudrate) { window->printer_link().connect_serial_port(port, baudrate); });
    hook_command(w, panel, &Panel::printer_disconnect_requested, "disconnect_serial_port", hooks.disconnect_serial_port,
                 [window] { window->printer_link().disconnect_serial_port(); });
    hook_with_values(w, panel, &Panel::printer_command_requested, "send_serial_command", hooks.send_serial_command,
                     [window](const QString& command) { window->printer_link().send_serial_command(command); });
    // Carries no G-code: the printer link has to know the job already, from a transfer, a loaded
    // file or the page's text.
    hook_command(w, panel, &Panel::printer_run_requested, "start_serial_job", hooks.start_serial_job,
                 [window] { window->printer_link().start_serial_job(); });
    hook_command(w, panel, &Panel::printer_pause_requested, "pause_serial_job", hooks.pause_serial_job,
                 [window] { window->printer_link().pause_serial_job(); });
    hook_command(w, panel, &Panel::printer_resume_requested, "resume_serial_job", hooks.resume_serial_job,
                 [window] { window->printer_link().resume_serial_job(); });
    // A stop request sends the controller's stop command: send_stop keeps its default.
    QObject::connect(panel, &Panel::printer_stop_requested, &w, guarded("stop_serial_job", [window, &hooks] {
                         // Written out by hand because the hook takes a flag that the signal does
                         // not carry. hooks is captured by reference, so it must outlive the
                         // panel's connections.
                         if (hooks.stop_serial_job) hooks.stop_serial_job(true);
                         else window->printer_link().stop_serial_job();
                     }));
    // Kept apart from the stop request: an emergency has its own hook and its own operation, and
    // replacing one leaves the other as it was.
    hook_command(w, panel, &Panel::printer_emergency_requested, "emergency_serial_stop", hooks.emergency_serial_stop,
                 [window] { window->printer_link().emergency_serial_stop(); });
}

}  // namespace

void Forwarders::connect_placement_commands() {
    // The dock, the printer page, the calibration page and the viewport are used below without
    // null checks, so all four must be built first.
    ui::PlacementDock* dock = w.right.placement;
    using Dock = ui::PlacementDock;
    // Copy, mirror and arrangement: the handler first, then its journal line, which reads the
    // active model as the handler left it.
    hook_with_values(w, dock, &Dock::copy_requested, "copy_selected_model", hooks.copy_selected_model);
    // Copy, mirror and arrangement have no unit passed here: while a hook is empty the models stay
    // as they are, yet the request is still logged by the second receiver.
    hook_with_values(w, dock, &Dock::mirror_requested, "mirror_selected_model", hooks.mirror_selected_model);
    hook_with_values(w, dock, &Dock::placement_requested, "auto_arrange_models", hooks.auto_arrange_models);
    QObject::connect(dock, &Dock::copy_requested, &w, guarded("COPY_REQUEST", [this](int count) { copy_request(count); }));
    // The signal always brings a list, so from here an entry without axes means the list was
    // empty.
    QObject::connect(dock, &Dock::mirror_requested, &w,
                     guarded("MIRROR_REQUEST", [this](const QStringList& axes) { mirror_request(axes); }));
    QObject::connect(dock, &Dock::placement_requested, &w,
                     guarded("AUTO_ARRANGE_REQUEST",
                             [this](double distance, const QString& mode) { arrange_request(distance, mode); }));

    // The print-order operations from here to the island levels are called directly, with no hook
    // to replace them.
    QObject::connect(dock, &Dock::print_sequence_changed, &w,
                     guarded("on_print_sequence_changed",
                             [this](const QString& mode) { w.print_order().on_print_sequence_changed(mode); }));
    QObject::connect(dock, &Dock::face_to_bed_requested, &w,
                     guarded("start_face_to_bed_selection", [this] { w.print_order().start_face_to_bed_selection(); }));
    // Hands over the complete list of paths, in the order the dock sends them.
    QObject::connect(dock, &Dock::print_order_changed, &w,
                     guarded("apply_print_order", [this](const QStringList& paths) { w.print_order().apply_print_order(paths); }));
    QObject::connect(dock, &Dock::island_section_requested, &w,
                     guarded("show_island_sequence_section",
                             [this](double height) { w.print_order().show_island_sequence_section(height); }));
    // The unit takes JSON, so the dock's variant list is converted here; the order of the islands
    // is the content of the message and must survive the conversion.
    QObject::connect(dock, &Dock::island_order_changed, &w,
                     guarded("update_island_sequence_order", [this](const QVariantList& islands) {
                         w.print_order().update_island_sequence_order(qt_text::to_json(islands));
                     }));
    // Same conversion for the levels, which have an operation of their own: changing them does not
    // send the island order again.
    QObject::connect(dock, &Dock::island_levels_changed, &w,
                     guarded("update_island_sequence_levels", [this](const QVariantList& levels) {
                         w.print_order().update_island_sequence_levels(qt_text::to_json(levels));
                     }));
    // Straight to the viewport, no window handler between.
    QObject::connect(dock, &Dock::island_preview_clear_requested, w.central.viewport,
                     guarded("clear_island_sequence_preview", [this] { w.central.viewport->clear_island_sequence_preview(); }));

    // Play, pause and stop carry no values; the playback unit keeps track of the position itself.
    hook_command(w, dock, &Dock::simulation_play_requested, "start_simulation", hooks.start_simulation,
                 [this] { w.simulation().start_simulation(); });
    hook_command(w, dock, &Dock::simulation_pause_requested, "pause_simulation", hooks.pause_simulation,
                 [this] { w.simulation().pause_simulation(); });
    hook_command(w, dock, &Dock::simulation_stop_requested, "stop_simulation", hooks.stop_simulation,
                 [this] { w.simulation().stop_simulation(); });
    // Here the position comes from the signal, so hook_with_values is used and the number is
    // passed on unchanged.
    hook_with_values(w, dock, &Dock::simulation_seek_requested, "seek_simulation", hooks.seek_simulation,
                     [this](int position) { w.simulation().seek_simulation(position); });
    // The dock and the printer page get identical wiring to the same hooks and the same printer
    // link, so a command from either acts on one connection.
    connect_printer_panel(w, hooks, dock);

    ui::PrinterWorkspaceWidget* page = w.central.printer_workspace;
    connect_printer_panel(w, hooks, page);
    // Loading a file and editing the G-code text are connected for the page alone; the dock has no
    // part in them.
    hook_with_values(w, page, &ui::PrinterWorkspaceWidget::printer_file_selected, "load_printer_gcode_file",
                     hooks.load_printer_gcode_file,
                     [this](const QString& path) { w.printer_link().load_printer_gcode_file(path); });
    // Sends the text from the signal, so the printer link need not read it from the page.
    hook_with_values(w, page, &ui::PrinterWorkspaceWidget::printer_gcode_changed, "update_printer_gcode_text",
                     hooks.update_printer_gcode_text,
                     [this](const QString& text) { w.printer_link().update_printer_gcode_text(text); });

    ui::CalibrationWorkspaceWidget* calibration = w.central.calibration_workspace;
    // The calibration G-code travels in the signal, both for the transfer here and for the preview
    // below; the handlers do not reach into the page.
    hook_with_values(w, calibration, &ui::CalibrationWorkspaceWidget::send_to_printer_requested,
                     "transfer_calibration_to_printer", hooks.transfer_calibration_to_printer,
                     [this](const QString& text) { w.printer_link().transfer_calibration_to_printer(text); });
    hook_with_values(w, calibration, &ui::CalibrationWorkspaceWidget::preview_trajectory_requested,
                     "preview_calibration_trajectory", hooks.preview_calibration_trajectory,
                     [this](const QString& text) { w.printer_link().preview_calibration_trajectory(text); });
}

void Forwarders::connect_log_toolbar() {
    // These three buttons have no unit passed, so a click does nothing until the hook is set; a
    // missing button is skipped by hook_command.
    hook_command(w, w.log.open_log_button, &QPushButton::clicked, "open_current_log", hooks.open_current_log);
    hook_command(w, w.log.copy_log_path_button, &QPushButton::clicked, "copy_current_log_path",
                 hooks.copy_current_log_path);
    hook_command(w, w.log.diagnostic_bundle_button, &QPushButton::clicked, "create_diagnostic_bundle",
                 hooks.create_diagnostic_bundle);
    // The visible log only; the journal file keeps every line.
    if (w.log.clear_log_view_button)
        QObject::connect(w.log.clear_log_view_button, &QPushButton::clicked, &w, guarded("clear_log_view", [this] {
                             // Checked at the click, not when connecting, so the button can be
                             // wired before the log view exists.
                             if (w.log.log) w.log.log->clear();
                         }));
}

void Forwarders::connect_editor() {
    auto& e = w.editor;
    // The lambdas below hold this address, so the editor unit must live as long as the editor's
    // widgets can send signals.
    GcodeEditorUi* ui = &w.gcode_editor_ui();
    // Shared by the four connections that recount, so text, search word and case setting all lead
    // to the same count.
    const std::function<void()> count = [ui] { ui->update_gcode_search_count(); };
    const std::function<void()> next = [ui] { ui->find_gcode_next(); };
    // The delayed half of the live update: text changes go to queue_live_gcode_editor, and the
    // edited G-code is applied when the timer runs out.
    hook_command(w, e.gcode_editor_timer, &QTimer::timeout, "apply_live_gcode_editor", hooks.apply_live_gcode_editor,
                 [ui] { ui->apply_live_gcode_editor(); });
    // After the editor's own renumbering hook, which its constructor connected.
    hook_command(w, e.gcode_editor, &QPlainTextEdit::textChanged, "queue_live_gcode_editor",
                 hooks.queue_live_gcode_editor, [ui] { ui->queue_live_gcode_editor(); });
    // Second of the two receivers connected here to textChanged, so the live update is queued
    // before the matches are counted again.
    hook_command(w, e.gcode_editor, &QPlainTextEdit::textChanged, "update_gcode_search_count",
                 hooks.update_gcode_search_count, count);
    // Typing a search re-counts; it doesn't search.
    hook_command(w, e.gcode_search, &QLineEdit::textChanged, "update_gcode_search_count", hooks.update_gcode_search_count,
                 count);
    // Enter in the search field and the Next button share hook and unit, as does the F3 shortcut,
    // so replacing the hook changes all three.
    hook_command(w, e.gcode_search, &QLineEdit::returnPressed, "find_gcode_next", hooks.find_gcode_next, next);
    hook_command(w, e.gcode_search_next, &QPushButton::clicked, "find_gcode_next", hooks.find_gcode_next, next);
    hook_command(w, e.gcode_search_prev, &QPushButton::clicked, "find_gcode_previous", hooks.find_gcode_previous,
                 [ui] { ui->find_gcode_previous(); });
    // Case sensitivity changes which places match, so the count is renewed; the cursor is not sent
    // to another match.
    hook_command(w, e.gcode_case_sensitive, &QCheckBox::toggled, "update_gcode_search_count",
                 hooks.update_gcode_search_count, count);
    // No recount is asked for here: a replacement that changes the text raises textChanged, and
    // the connections above then queue the live update and count again.
    hook_command(w, e.gcode_replace_one, &QPushButton::clicked, "replace_gcode_one", hooks.replace_gcode_one,
                 [ui] { ui->replace_gcode_one(); });
    hook_command(w, e.gcode_replace_all, &QPushButton::clicked, "replace_gcode_all", hooks.replace_gcode_all,
                 [ui] { ui->replace_gcode_all(); });
}

void Forwarders::make_editor_shortcuts() {
    // Owned by the dock, in the default window context: Qt delivers none while the dock is hidden.
    QDockWidget* dock = w.editor.gcode_editor_dock;
    // Each unit lambda copies this pointer, so the shortcuts rely on the editor unit outliving the
    // dock that owns them.
    GcodeEditorUi* ui = &w.gcode_editor_ui();
    const struct {
        // Find stands for the platform's own search keys, while the other rows name fixed keys.
        QKeySequence keys;
        const char* where;
        // A reference to the member of hooks, not a copy. hook_command keeps a reference to what
        // it is given, and a copy held in this local table would be gone once the method returns.
        const std::function<void()>& hook;
        std::function<void()> unit;
    } table[] = {
        {QKeySequence(QKeySequence::Find), "focus_gcode_search", hooks.focus_gcode_search, [ui] { ui->focus_gcode_search(); }},
        {QKeySequence(QStringLiteral("Ctrl+H")), "focus_gcode_replace", hooks.focus_gcode_replace,
         [ui] { ui->focus_gcode_replace(); }},
        {QKeySequence(QStringLiteral("F3")), "find_gcode_next", hooks.find_gcode_next, [ui] { ui->find_gcode_next(); }},
        {QKeySequence(QStringLiteral("Shift+F3")), "find_gcode_previous", hooks.find_gcode_previous,
         [ui] { ui->find_gcode_previous(); }}};
    for (const auto& row : table) {
        // One shortcut per row; the dock as parent deletes it, so no pointer is kept.
        auto* shortcut = new QShortcut(row.keys, dock);
        // The connection outlives the table: where points to a literal, unit is passed by value,
        // and row.hook leads to the lasting object in hooks.
        hook_command(w, shortcut, &QShortcut::activated, row.where, row.hook, row.unit);
    }
}

}  // namespace murvane::main
