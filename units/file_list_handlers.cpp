/*
 * Carries a change made in the project file list through to the document, the import and slice
 * units, the slicer, the widgets and the undo history. The removal and clearing handlers first
 * read the active path and the model records, because the later steps take those models out of the
 * document; the history step is pushed last. Nothing is pushed while the history itself is
 * applying, so an undo or redo doesn't record itself. connect_project_list binds the handlers to
 * the list's signals, and clear_loaded_model is the reset that clearing the list goes through.
 */
#include "units/file_list_handlers.h"

#include "core/platform_paths.h"

#include <QPushButton>
#include <QStatusBar>

#include <algorithm>
#include <filesystem>

#include "units/import_controller.h"
#include "document/project_document.h"
#include "units/history_controller.h"
#include "units/slice_controller.h"
#include "engine/slicer_adapter.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "scene/viewport.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"

namespace murvane::main {

namespace fs = std::filesystem;
using i18n::t;

void FileListHandlers::forget_import_mapping(const QString& runtime_path) {
    if (runtime_path.isEmpty()) return;
    p_.import.forget_import(runtime_path);
}

FileListHandlers::FileListHandlers(const FileListParts& parts, ProjectDocument& document, QObject* parent)
    : QObject(parent), p_(parts), doc_(document) {}

// The old visibility isn't read from the document but derived as the opposite of the new one:
// hiding a file arrives as false and is recorded as true to false. The signal must therefore stand
// for a real change.
void FileListHandlers::on_project_file_visibility_changed(const QString& path, bool visible) {
    const OptionalPath active = p_.history.active_path();
    doc_.set_file_visible(path, visible);
    // The document is updated even during an undo or redo; only the recording is skipped.
    if (p_.history.applying()) return;
    p_.history.push_history(HistoryAction{VisibilityStep{qt_text::to_std(path), !visible, visible, active, active}});
}

void FileListHandlers::on_project_file_removed(const QString& path) {
    p_.shell.log_event("PROJECT_FILE_REMOVE_REQUEST", {{"path", qt_text::to_std(path)}});
    const OptionalPath active_before = p_.history.active_path();
    // Must come before remove_file and update_models, while the model is still there to be
    // recorded. Without a record the removal goes ahead but leaves no history step.
    std::optional<HistoryModelRecord> record = p_.history.snapshot_model_record(qt_text::to_std(path));
    // The row is gone already: the list remembers where it stood.
    if (record && p_.project_files && p_.project_files->last_removed_index >= 0)
        record->index = p_.project_files->last_removed_index;
    doc_.remove_file(path);
    forget_import_mapping(path);
    p_.slice.clear_toolpath_from({path});
    // The model leaves the scene and the selection; a removed active model hands over to the
    // last remaining one.
    doc_.update_models({}, {qt_text::to_std(path)});
    // The drawing's widgets, the export button and the slicer output are reset only when the
    // removed file is the current drawing; removing another file leaves them as they are. The
    // optional is tested before it is dereferenced.
    if (p_.import.current_dxf() && platform_paths::same_file(qt_text::to_std(path), *p_.import.current_dxf())) {
        p_.import.set_current_dxf(std::nullopt);
        p_.slice.forget_last_gcode();
        if (p_.profile_bar && p_.profile_bar->export_button) p_.profile_bar->export_button->hide();
        if (p_.settings) p_.settings->clear_file_name();
        if (p_.slicer) {
            p_.slicer->set_dxf(std::nullopt);
            p_.slicer->clear_generated_output();
        }
        if (p_.placement) p_.placement->set_layer_count(1);
        p_.update_workspace_mode();
        p_.shell.show_status(t(p_.shell.language.current(), QStringLiteral("status_ready")));
        p_.shell.log_message(t(p_.shell.language.current(), QStringLiteral("project_file_removed_from_scene")));
    }
    // Read again after update_models, which may have handed the active role to another model. The
    // step keeps both values, before and after.
    const OptionalPath active_after = p_.history.active_path();
    p_.history.activate_model_quiet(active_after);
    // The document's count already leaves out the file removed above, so zero means that it was
    // the last one.
    if (p_.project_files && doc_.file_count() == 0) {
        if (p_.settings) p_.settings->set_file(QString());
        if (p_.placement) {
            p_.placement->set_model_selected(false);
            p_.placement->set_mesh_diagnostic(std::nullopt);
        }
    }
    // The record is moved into the step, so nothing after this may use it.
    if (record && !p_.history.applying())
        p_.history.push_history(HistoryAction{RemoveModelsStep{{std::move(*record)}, active_before, active_after}});
}

void FileListHandlers::on_project_files_cleared() {
    const OptionalPath active_before = p_.history.active_path();
    // Passing the slice unit's own sources drops the shown toolpath whichever files it came from.
    p_.slice.clear_toolpath_from(p_.slice.toolpath_sources());
    p_.import.forget_all_imports();
    std::vector<HistoryModelRecord> records;
    if (p_.viewport) {
        int index = 0;
        for (const DocumentModel& model : doc_.models()) {
            // The index also counts models the viewport doesn't hold, so a record keeps its place
            // in the full list: with three models and the second one absent, the records get 0 and
            // 2.
            if (p_.viewport->has_model(model.path))
                records.push_back({model.path, index, p_.history.recorded_state(model.path), model.scale});
            ++index;
        }
    }
    doc_.set_files({});
    doc_.set_models({});
    clear_loaded_model();
    // Hover and gizmo drag state could still refer to a model that is gone, so they are dropped
    // with the scene.
    if (Viewport* view = p_.viewport) {
        view->clear_scene();
        view->clear_active_model(false);
        view->hovered_model_path.reset();
        view->gizmo_drag_mode.reset();
        view->gizmo_last_pos.reset();
        view->update();
    }
    // One step holds all records, so clearing three models is a single history entry, with no
    // active model afterwards.
    if (!records.empty() && !p_.history.applying())
        p_.history.push_history(HistoryAction{RemoveModelsStep{std::move(records), active_before, std::nullopt}});
}

// Leaves the document's lists and the history alone; on_project_files_cleared empties the lists
// before calling it. Each widget may be absent and is tested on its own.
void FileListHandlers::clear_loaded_model() {
    p_.import.set_current_dxf(std::nullopt);
    p_.slice.forget_last_gcode();
    if (p_.profile_bar && p_.profile_bar->export_button) p_.profile_bar->export_button->hide();
    if (p_.settings) p_.settings->set_file(QString());
    if (p_.placement) p_.placement->set_mesh_diagnostic(std::nullopt);
    if (p_.slicer) {
        p_.slicer->set_dxf(std::nullopt);
        p_.slicer->clear_generated_output();
    }
    if (p_.viewport) p_.viewport->clear_scene();
    if (ui::PlacementDock* dock = p_.placement) {
        // Placement fields back to move 0, rotation 0, scale 1.
        dock->set_transform_values(0, 0, 0, 0, 0, 0, 1, 1, 1);
        dock->set_layer_count(1);
        dock->set_layer_statistics(std::nullopt);
    }
    p_.update_workspace_mode();
    p_.shell.show_status(t(p_.shell.language.current(), QStringLiteral("status_ready")));
    p_.shell.log_message(t(p_.shell.language.current(), QStringLiteral("project_file_removed_from_scene")));
}

// Has to run before Forwarders::connect_project_files, since Qt calls the slots of one signal in
// connection order and the journal lines there are meant to follow these handlers.
void FileListHandlers::connect_project_list() {
    using qt_support::guarded;
    using ui::ProjectFilesDock;
    ProjectFilesDock* list = p_.project_files;
    if (list == nullptr) return;
    QObject::connect(list, &ProjectFilesDock::file_removed, this,
                     guarded("on_project_file_removed", [this](const QString& path) { on_project_file_removed(path); }));
    QObject::connect(list, &ProjectFilesDock::files_cleared, this,
                     guarded("on_project_files_cleared", [this] { on_project_files_cleared(); }));
    QObject::connect(list, &ProjectFilesDock::file_visibility_changed, this,
                     guarded("on_project_file_visibility_changed",
                             [this](const QString& path, bool visible) { on_project_file_visibility_changed(path, visible); }));
}

}  // namespace murvane::main
