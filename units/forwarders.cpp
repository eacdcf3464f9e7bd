/*
 * Turns signals of the viewport, the project list and the placement dock into journal lines, and
 * passes a few others on under a condition or after a delay. Each connect step stores the widget
 * it is given, and the forwarders test that pointer when they run, so a step that hasn't run or
 * got null makes them do less instead of failing. connect_viewport has to come before
 * connect_left_dock_requests, which takes the stored viewport to wire delete and select-all. The
 * order of connections is also the order of the journal lines relative to the actions, so moving a
 * connect call changes what the journal shows.
 */
#include "units/forwarders.h"

#include <memory>
#include <QDoubleSpinBox>
#include <QTimer>

#include <cmath>
#include <memory>

#include "units/slice_controller.h"
#include "core/json_io.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "scene/viewport.h"
#include "units/report_service.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "core/project_settings.h"

namespace murvane::main {

using json_io::Json;
using qt_support::guarded;

namespace {

// The flag decides, not the text: an empty path that is present is written as an empty string, and
// an absent one as null.
Json text_or_null(const QString& text, bool present) { return present ? Json(qt_text::to_std(text)) : Json(); }

}  // namespace

// Being a child of the owner, it is deleted with it. The report and slice units are held by
// reference and must outlive it; the sync callback may be empty and is tested when it runs.
Forwarders::Forwarders(QObject& owner, ReportService& report, SliceController& slice,
                       std::function<void()> sync_print_order)
    : QObject(&owner), report_(report), slice_(slice), sync_print_order_(std::move(sync_print_order)) {}

// Returns an empty string both without a viewport and without an active model, so callers that
// must write null work out the presence themselves.
QString Forwarders::active_source() const {
    const Viewport* view = viewport_;
    if (view == nullptr || !view->active_model_path) return QString();
    return qt_text::from_std(*view->active_model_path);
}

// ---------------------------------------------------------------- journal forwarders

void Forwarders::viewport_model_selected(const QString& path) {
    report_.log_event("VIEWPORT_MODEL_SELECTED", {{"path", qt_text::to_std(path)}});
}

void Forwarders::viewport_selection_cleared() { report_.log_event("VIEWPORT_SELECTION_CLEARED"); }

// The connections keep only the pointer until the signal fires, so the action must be a string
// that lives that long, as the literals in connect_viewport do.
void Forwarders::context_menu_action(const char* action) {
    report_.log_event("CONTEXT_MENU_ACTION", {{"action", action}});
}

void Forwarders::project_file_selected(const QString& path) {
    report_.log_event("PROJECT_FILE_SELECTED", {{"path", qt_text::to_std(path)}});
}

void Forwarders::project_file_removed(const QString& path) {
    report_.log_event("PROJECT_FILE_REMOVED", {{"path", qt_text::to_std(path)}});
}

void Forwarders::project_files_cleared() { report_.log_event("PROJECT_FILES_CLEARED"); }

void Forwarders::project_file_visibility(const QString& path, bool visible) {
    report_.log_event("PROJECT_FILE_VISIBILITY", {{"path", qt_text::to_std(path)}, {"visible", visible}});
}

void Forwarders::copy_request(double count) {
    // Read after the copy: the source is the model the copy left active.
    const Viewport* view = viewport_;
    const bool active = view != nullptr && view->active_model_path.has_value();
    // The count is cut toward zero before the conversion to an integer: 2.9 is logged as 2.
    report_.log_event("COPY_REQUEST", {{"count", static_cast<std::int64_t>(std::trunc(count))},
                                          {"source", text_or_null(active_source(), active)}});
}

// No axes and an empty list are logged alike, as an empty array, because the array is created
// before the test.
void Forwarders::mirror_request(const std::optional<QStringList>& axes) {
    Json list = Json::array();
    if (axes)
        for (const QString& axis : *axes) list.push_back(qt_text::to_std(axis));
    const Viewport* view = viewport_;
    const bool active = view != nullptr && view->active_model_path.has_value();
    report_.log_event("MIRROR_REQUEST", {{"axes", list}, {"source", text_or_null(active_source(), active)}});
}

void Forwarders::arrange_request(double distance, const QString& mode) {
    report_.log_event("AUTO_ARRANGE_REQUEST", {{"distance", distance}, {"mode", qt_text::to_std(mode)}});
}

// ---------------------------------------------------------------- forwarders with a condition

void Forwarders::overhang_angle_changed() {
    // Without this return, editing the angle would switch on a map that is off. When the map is
    // on, enabling it again is what re-applies it.
    const Viewport* view = viewport_;
    if (view == nullptr || !view->overhang_map_enabled) return;
    slice_.set_overhang_map_enabled(true);
}

void Forwarders::project_selection_cleared() {
    if (placement_ == nullptr) return;
    placement_->set_mesh_diagnostic(std::nullopt);
}

// A zero-delay timer fires only after control is back in the event loop, when the remaining slots
// of the signal have run. Calls aren't merged: two signals in one turn give two syncs. With this
// object as context, a pending call is dropped if the object is destroyed first.
void Forwarders::queue_print_order_sync() {
    QTimer::singleShot(0, this, guarded("sync_print_order_ui", [this] {
        if (sync_print_order_) sync_print_order_();
    }));
}

// ---------------------------------------------------------------- connection steps

void Forwarders::connect_viewport(Viewport* view) {
    // Stored before the null test, so a null viewport also replaces an earlier pointer.
    viewport_ = view;
    if (view == nullptr) return;
    using scene::Scene3D;
    // After the handlers; delete and select-all get their handlers with the project list, so
    // for those two the line comes before the action.
    QObject::connect(view, &Scene3D::model_selected, this,
                     guarded("VIEWPORT_MODEL_SELECTED", [this](const QString& p) { viewport_model_selected(p); }));
    QObject::connect(view, &Scene3D::selection_cleared, this,
                     guarded("VIEWPORT_SELECTION_CLEARED", [this] { viewport_selection_cleared(); }));
    // Binds one menu signal to its action name. These connections are made before those of
    // connect_left_dock_requests on the same signals, which puts the line ahead of the deletion or
    // selection.
    const auto menu_line = [this, view](auto signal, const char* action) {
        QObject::connect(view, signal, this, guarded("CONTEXT_MENU_ACTION", [this, action] { context_menu_action(action); }));
    };
    menu_line(&Scene3D::context_add_model, "add_model");
    menu_line(&Scene3D::context_delete_selected, "delete_selected");
    menu_line(&Scene3D::context_select_all, "select_all");
    menu_line(&Scene3D::context_center_model, "center_model");
    menu_line(&Scene3D::context_reset_transform, "reset_transform");
}

void Forwarders::connect_left_dock_requests(ui::SettingsDock* settings, ui::ProjectFilesDock* list) {
    project_files_ = list;
    if (settings) {
        // Only a change of the angle redraws the overhang map.
        auto angle = std::make_shared<double>(settings->record().maximum_overhang_angle_deg);
        // The last angle sits behind a shared pointer because it must outlive this call and
        // because the lambda, not being mutable, couldn't assign to a plain captured double.
        QObject::connect(settings, &ui::SettingsDock::edited, this,
                         guarded("overhang_angle_changed", [this, angle](const project_settings::ProjectSettings& form) {
                             // The signal brings the whole form, whichever field was edited. With
                             // 45 remembered, a form holding 50 stores 50 and goes on; the next
                             // edit of another field still carries 50 and stops here.
                             if (form.maximum_overhang_angle_deg == *angle) return;
                             *angle = form.maximum_overhang_angle_deg;
                             overhang_angle_changed();
                         }));
    }
    if (list == nullptr) return;
    // Uses the viewport stored by connect_viewport; if there is none, the two menu requests stay
    // unconnected while the list's own signal below is still wired.
    if (Viewport* view = viewport_) {
        QObject::connect(view, &scene::Scene3D::context_delete_selected, this, guarded("remove_selected", [this] {
                             if (project_files_) project_files_->remove_selected();
                         }));
        QObject::connect(view, &scene::Scene3D::context_select_all, this, guarded("select_all_files", [this] {
                             if (project_files_) project_files_->select_all_files();
                         }));
    }
    QObject::connect(list, &ui::ProjectFilesDock::selection_cleared, this,
                     guarded("project_selection_cleared", [this] { project_selection_cleared(); }));
}

// The removed and cleared signals each get two connections, journal line first and sync second. A
// visibility change gets only its journal line here, with no sync.
void Forwarders::connect_project_files(ui::ProjectFilesDock* list) {
    if (list == nullptr) return;
    using ui::ProjectFilesDock;
    // After the list's handlers: the journal lines, then the print-order syncs posted to a later
    // turn; on one signal, handler, journal, sync.
    QObject::connect(list, &ProjectFilesDock::file_selected, this,
                     guarded("PROJECT_FILE_SELECTED", [this](const QString& path) { project_file_selected(path); }));
    QObject::connect(list, &ProjectFilesDock::file_removed, this,
                     guarded("PROJECT_FILE_REMOVED", [this](const QString& path) { project_file_removed(path); }));
    QObject::connect(list, &ProjectFilesDock::files_cleared, this,
                     guarded("PROJECT_FILES_CLEARED", [this] { project_files_cleared(); }));
    QObject::connect(list, &ProjectFilesDock::file_removed, this,
                     guarded("sync_print_order_ui", [this] { queue_print_order_sync(); }));
    QObject::connect(list, &ProjectFilesDock::files_cleared, this,
                     guarded("sync_print_order_ui", [this] { queue_print_order_sync(); }));
    QObject::connect(list, &ProjectFilesDock::file_visibility_changed, this,
                     guarded("PROJECT_FILE_VISIBILITY",
                             [this](const QString& path, bool visible) { project_file_visibility(path, visible); }));
}

// The stored dock is also what project_selection_cleared needs; until this step has run, that
// forwarder does nothing.
void Forwarders::connect_placement_requests(ui::PlacementDock* dock) {
    placement_ = dock;
    if (dock == nullptr) return;
    using Dock = ui::PlacementDock;
    // Each line reads the active model as the handler left it.
    QObject::connect(dock, &Dock::copy_requested, this, guarded("COPY_REQUEST", [this](int count) { copy_request(count); }));
    // The signal always brings a list, so the optional that mirror_request takes is filled on this
    // route.
    QObject::connect(dock, &Dock::mirror_requested, this,
                     guarded("MIRROR_REQUEST", [this](const QStringList& axes) { mirror_request(axes); }));
    QObject::connect(dock, &Dock::placement_requested, this,
                     guarded("AUTO_ARRANGE_REQUEST",
                             [this](double distance, const QString& mode) { arrange_request(distance, mode); }));
}

}  // namespace murvane::main
