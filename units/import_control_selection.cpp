// One selection across the project list, the scene, the settings dock and the placement dock:
// list activation, a pick in the viewport, select all, a cleared selection and the refill of
// the placement fields; plus the direct load of one file and the helpers the import shares.
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QStatusBar>

#include <array>
#include <optional>

#include "units/history_controller.h"
#include "units/task_runner.h"
#include "units/import_controller.h"
#include "document/project_document.h"

#include "units/task_presenter.h"
#include "engine/slicer_adapter.h"
#include "units/diagnostics.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_text.h"
#include "scene/viewport.h"
#include "units/report_service.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"

namespace murvane::main {

namespace fs = std::filesystem;
using i18n::t;

namespace {

std::string std_text(const QString& text) { return qt_text::to_std(text); }

// "DXF loaded" or "SVG loaded" names a drawing by the file the operator chose; a mesh is told as
// a model.
QString loaded_text(const QString& lang, const QString& source) {
    // Tested on the source path, so an SVG that was converted to a DXF on import is still told as
    // an SVG. The suffix test ignores case: "Plate.SVG" takes the second branch, and whatever
    // matches neither test falls through to the model text.
    if (ImportController::is_dxf_file(source)) return t(lang, QStringLiteral("status_dxf_loaded"));
    if (source.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) return t(lang, QStringLiteral("status_svg_loaded"));
    return t(lang, QStringLiteral("status_model_loaded"));
}

std::vector<std::string> std_paths(const QStringList& paths) {
    std::vector<std::string> out;
    for (const QString& path : paths) out.push_back(std_text(path));
    return out;
}

}  // namespace

// ---------------------------------------------------------------- shared helpers

QString ImportController::source_of(const QString& runtime_path) const {
    // A path with no recorded import is its own source, so callers can pass any runtime path
    // without checking first whether it came from a conversion.
    return imports.import_source_map.value(runtime_path, runtime_path);
}

// Falls back to the name part of the runtime path when no display name was recorded.
QString ImportController::display_name_of(const QString& runtime_path) const {
    return imports.import_display_names.value(runtime_path, qt_text::path_name(runtime_path));
}

// Both maps share the runtime path as key and are written together, which is why the forget
// functions below always clear them as a pair. Recording the same runtime path again overwrites
// the earlier source and name.
void ImportController::record_import(const QString& runtime_path, const QString& source_path,
                                     const QString& display_name) {
    imports.import_source_map[runtime_path] = source_path;
    imports.import_display_names[runtime_path] = display_name;
}

void ImportController::forget_import(const QString& runtime_path) {
    imports.import_source_map.erase(runtime_path);
    imports.import_display_names.erase(runtime_path);
}

void ImportController::forget_all_imports() {
    imports.import_source_map.clear();
    imports.import_display_names.clear();
}

// Only looks the report up and never computes one; nullopt means that none is stored for this
// path. The caller gets its own copy, not a reference into the cache.
std::optional<mesh_diagnostics::MeshDiagnosticReport> ImportController::cached_mesh_diagnostic(const QString& path) const {
    const auto found = imports.mesh_diagnostics.find(path);
    if (found == imports.mesh_diagnostics.end()) return std::nullopt;
    return found->second;
}

// Drops the source and display name only for paths the document does not list. A caller that is
// undoing an add must therefore remove the file from the document first, or its entries stay.
void ImportController::forget_unlisted(const QStringList& runtime_paths) {
    for (const QString& path : runtime_paths) {
        if (parts_.document.file(path)) continue;
        imports.import_source_map.erase(path);
        imports.import_display_names.erase(path);
    }
}

std::optional<QString> ImportController::active_path() const {
    const OptionalPath path = history().active_path();
    if (!path) return std::nullopt;
    return qt_text::from_std(*path);
}

void ImportController::drop_current_gcode() {
    parts_.forget_last_gcode();
    // Hidden together with the forgotten G-code, so the button does not offer an export that
    // belongs to the previous file.
    if (parts_.profile_bar && parts_.profile_bar->export_button) parts_.profile_bar->export_button->hide();
}

void ImportController::rebase_transform_baselines() {
    Viewport* view = parts_.viewport;
    if (view == nullptr) return;
    history().rebase_on_document();
}

// Gives a model that is already in the scene its record in the document. It must run after the
// viewport has added the model, because it looks the model up there by key. An existing record is
// left alone, so loading a listed model again does not reset its placement.
void ImportController::list_added_model(const std::string& key) {
    const Viewport* view = parts_.viewport;
    const scene::SceneModel* shown = view ? view->find_model(key) : nullptr;
    if (!shown || parts_.document.model(key)) return;
    // The record starts from document_model_at. Its move_z is replaced only when the scene model
    // has bounds and the viewport can work out a drop height; otherwise the starting value stays.
    DocumentModel record = document_model_at(key);
    // The lowest point is the geometry's: a mesh with a footprint stands on the bed.
    if (shown->bounds)
        if (const std::optional<double> z = view->bed_drop_z(key, record.placement)) record.placement.move_z = *z;
    parts_.document.update_models({record});
}

void ImportController::show_busy_box() { tasks().show_busy_box(); }

// ---------------------------------------------------------------- direct load

void ImportController::open_dxf() {
    const QString& lang = language();
    // Refused before the file dialog opens, so the operator does not pick a file that could not be
    // loaded anyway.
    if (parts_.runner.busy()) {
        show_busy_box();
        return;
    }
    const QString title = t(lang, QStringLiteral("select_dxf"));
    const QString filter = model_file_filter();
    // When the pick_file seam is set it stands in for the native dialog and receives the same
    // parent, title and filter.
    const QString chosen = seams.pick_file ? seams.pick_file(parts_.dialog_parent, title, filter)
                                           : QFileDialog::getOpenFileName(parts_.dialog_parent, title, QString(), filter);
    // A cancelled dialog returns an empty string, which ends the action without a message.
    if (chosen.isEmpty()) return;
    load_dxf_path(chosen);
}

// Loads one file, mesh or drawing, in a fixed order: resolve the runtime path, check that it may
// be added, list it in document and dock, hand a DXF to the slicer, add it to the scene, then
// refresh the panels and record a history step. If the scene does not hold the model afterwards,
// the listing is taken back.
void ImportController::load_dxf_path(const QString& file_name) {
    const QString& lang = language();
    QString path;
    try {
        path = runtime_model_path(file_name);
    } catch (const format_import::ImportFormatError& error) {
        parts_.show_error(t(lang, QStringLiteral("model_import_error")), qt_text::from_std(error.what()));
        return;
    }
    if (!can_add_model_paths({path})) {
        // A conversion made for a refused file must not make a later add of it look done.
        forget_unlisted({path});
        return;
    }
    Viewport* view = parts_.viewport;
    ui::ProjectFilesDock* list = parts_.project_files;
    ui::PlacementDock* dock = parts_.placement;
    // Read before the load changes the active model; the history step needs the earlier one as its
    // active_before.
    const std::optional<QString> active_before = active_path();
    const std::string key = std_text(path);
    // Also read before the add, since afterwards the scene holds the model either way. It decides
    // three things below: whether the fields are refilled from the model, whether a mesh is
    // analysed, and whether a history step is pushed.
    const bool was_present = view && view->has_model(key);
    try {
        tasks().set_progress(5, t(lang, QStringLiteral("progress_opening")));
        current_dxf_ = fs::path(key);
        drop_current_gcode();
        parts_.document.add_file(path);
        if (list) {
            list->add_file(path, true);  // listed now: made current
            // A converted file shows its source's name, as a batch shows it.
            list->set_file_display_name(path, display_name_of(path), source_of(path));
        }
        tasks().set_progress(30, t(lang, QStringLiteral("open_file_step")));
        if (is_dxf_file(path) && parts_.slicer) parts_.slicer->load_dxf(fs::path(key));
        tasks().set_progress(70, t(lang, QStringLiteral("engine_step")));
        // Identity placement: the first six values are 0 and the last three, the scales, are 1. A
        // model that was already in the scene has these replaced further down.
        if (dock) dock->set_transform_values(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0);
        if (view) {
            view->clear_gcode();
            view->add_model_file(key, true);
            list_added_model(key);
        }
        // Without a viewport this branch is taken too, so a load counts as done only when a scene
        // holds the model.
        if (!view || !view->has_model(key)) {
            // The scene could not read the file and shows why; no row stays without a model.
            parts_.document.remove_file(path);
            // Works only after remove_file, because forget_unlisted skips paths the document still
            // lists.
            forget_unlisted({path});
            tasks().set_progress(0, t(lang, QStringLiteral("progress_failed")));
            return;
        }
        // A model the scene already held keeps its placement: the fields show it, not identity.
        if (was_present) sync_placement_panel_from_active_model();
        const QString suffix = QString::fromStdString(scene::suffix_of(key)).toLower();
        // The suffix was lowered above, so "PART.STL" is analysed as well. A mesh already in the
        // scene is not analysed again here.
        if (!was_present && (suffix == QLatin1String(".stl") || suffix == QLatin1String(".obj")))
            analyze_mesh_for_panel(path);
        const QString source = source_of(path);
        if (parts_.settings) parts_.settings->set_file(source);
        if (dock) dock->set_model_selected(true);
        parts_.reset_transform_tool();
        if (dock) dock->set_model_type(source);
        parts_.report.log_message(t(lang, QStringLiteral("viewport_loaded")));
        tasks().set_progress(100, t(lang, QStringLiteral("progress_loaded")));
        // The file the operator chose, not the drawing converted from it.
        const QString loaded = loaded_text(lang, source);
        parts_.status_bar()->showMessage(loaded + QStringLiteral(": ") + display_name_of(path));
        parts_.report.log_message(loaded + QStringLiteral(": ") + source);
        rebase_transform_baselines();
        update_mesh_diagnostic_panel(path);
        // An add that history itself is applying must not be pushed as a new step, and a model
        // that was already present was not added by this call.
        if (!was_present && !history().applying()) {
            // The local name hides the method of the same name, so the initializer needs this-> to
            // reach it.
            HistoryController& history = this->history();
            if (auto record = history.snapshot_model_record(key)) {
                AddModelsStep step;
                step.records.push_back(std::move(*record));
                // Left unset when no model was active before the load.
                if (active_before) step.active_before = std_text(*active_before);
                step.active_after = key;
                history.push_history(HistoryAction{std::move(step)});
            }
        }
    } catch (const std::exception&) {
        tasks().set_progress(0, t(lang, QStringLiteral("progress_failed")));
        parts_.show_error(t(lang, QStringLiteral("status_error")),
                     qt_text::from_std(diagnostics::exception_message(std::current_exception())));
    }
}

// ---------------------------------------------------------------- selection sync

void ImportController::load_project_file(const QString& file_name) {
    // Activating a row takes one of two routes. A model missing from the scene goes through the
    // full load in load_dxf_path; one already there is only selected, and the panels are refilled
    // from it without a new document entry or history step.
    const QString& lang = language();
    if (parts_.runner.busy()) {
        show_busy_box();
        return;
    }
    QString path;
    try {
        path = runtime_model_path(file_name);
    } catch (const format_import::ImportFormatError& error) {
        parts_.show_error(t(lang, QStringLiteral("model_import_error")), qt_text::from_std(error.what()));
        return;
    }
    Viewport* view = parts_.viewport;
    const std::string key = std_text(path);
    const QString loaded_line = t(lang, QStringLiteral("file_loaded_from_project")) + QStringLiteral(": ") + source_of(path);
    if (view == nullptr || !view->has_model(key)) {
        load_dxf_path(path);
        parts_.report.log_message(loaded_line);
        return;
    }
    current_dxf_ = fs::path(key);
    drop_current_gcode();
    // A drawing deleted since its import fails here and goes to the unhandled-error report.
    if (is_dxf_file(path) && parts_.slicer) parts_.slicer->load_dxf(fs::path(key));

    ui::ProjectFilesDock* list = parts_.project_files;
    const QStringList selected = list ? list->selected_paths() : QStringList();
    // Activating a row inside a multiple selection keeps that selection. With A, B and C selected,
    // activating B leaves all three selected in the scene and makes B active; with only B
    // selected, the scene selects B alone.
    if (selected.contains(path) && selected.size() >= 2) {
        view->select_models(std_paths(selected));
        // Set after select_models, so that the activated row ends up as the active model whatever
        // the group selection left active.
        view->set_active_model(key);
        view->update();
    } else {
        view->select_model(key);
    }
    const QString source = source_of(path);
    if (parts_.settings) parts_.settings->set_file(source);
    if (ui::PlacementDock* dock = parts_.placement) dock->set_model_selected(true);
    parts_.reset_transform_tool();
    if (ui::PlacementDock* dock = parts_.placement) dock->set_model_type(source);
    sync_placement_panel_from_active_model();
    rebase_transform_baselines();
    parts_.status_bar()->showMessage(loaded_text(lang, source) + QStringLiteral(": ") + display_name_of(path));
    parts_.report.log_message(loaded_line);
    update_mesh_diagnostic_panel(path);
}

// Runs in the opposite direction to load_project_file: the scene has already made its selection,
// so this carries it to the list and the docks and does not select in the viewport again.
void ImportController::select_model_from_viewport(const QString& file_name) {
    const QString path = file_name;
    if (path.isEmpty()) return;
    const QString& lang = language();
    // Pending edits are closed before the placement fields are refilled for the picked model.
    history().commit_pending_history();
    Viewport* view = parts_.viewport;
    ui::ProjectFilesDock* list = parts_.project_files;
    if (list && parts_.document.file(path)) {
        QSet<QString> mirror;
        if (view)
            for (const std::string& selected : view->selected_model_paths) mirror.insert(qt_text::from_std(selected));
        // With no viewport, or with nothing in its selection, the picked path alone is shown.
        // Otherwise the list mirrors the whole scene selection, with the picked path passed as the
        // current one.
        if (mirror.empty()) mirror.insert(path);
        list->show_selection(mirror, path);
        // The list's own selection handling was held back: restyle here.
        list->refresh_row_styles();
    }
    current_dxf_ = fs::path(std_text(path));
    drop_current_gcode();
    if (is_dxf_file(path) && parts_.slicer) {
        try {
            parts_.slicer->load_dxf(fs::path(std_text(path)));
        } catch (...) {
            // The pick completes; the drawing is reported when it is used.
        }
    }
    const QString source = source_of(path);
    if (parts_.settings) parts_.settings->set_file(source);
    if (ui::PlacementDock* dock = parts_.placement) dock->set_model_selected(true);
    parts_.reset_transform_tool();
    if (ui::PlacementDock* dock = parts_.placement) dock->set_model_type(source);
    sync_placement_panel_from_active_model();
    rebase_transform_baselines();
    parts_.status_bar()->showMessage(loaded_text(lang, source) + QStringLiteral(": ") + display_name_of(path));
    update_mesh_diagnostic_panel(path);
}

void ImportController::select_all_project_models() {
    const QString& lang = language();
    ui::ProjectFilesDock* list = parts_.project_files;
    QStringList paths = list ? list->selected_paths() : QStringList();
    // The list's own selection wins when there is one. With two of five rows selected, those two
    // go to the scene; with none selected, all five document files do.
    if (paths.isEmpty()) paths = parts_.document.file_paths();
    Viewport* view = parts_.viewport;
    if (view) view->select_models(std_paths(paths));
    // The last path stands for the group in the settings and the diagnostics. With no paths the
    // panels stay untouched, the scene gets an empty selection and the status bar reports a count
    // of 0.
    if (!paths.isEmpty()) {
        const QString last = paths.last();
        current_dxf_ = fs::path(std_text(last));
        if (parts_.settings) parts_.settings->set_file(source_of(last));
        if (ui::PlacementDock* dock = parts_.placement) dock->set_model_selected(true);
        sync_placement_panel_from_active_model();
        rebase_transform_baselines();
        update_mesh_diagnostic_panel(last);
    }
    parts_.status_bar()->showMessage(
        qt_text::fill(t(lang, QStringLiteral("selected_models")), {{"count", static_cast<int>(paths.size())}}));
}

void ImportController::clear_model_selection() {
    // Comes before forget_baselines, so pending edits are committed while the baselines still
    // exist.
    history().commit_pending_history();
    history().forget_baselines();
    ui::ProjectFilesDock* list = parts_.project_files;
    if (list) {
        list->clear_selection();
    }
    parts_.reset_transform_tool();
    if (ui::PlacementDock* dock = parts_.placement) {
        dock->set_model_selected(false);
        dock->set_mesh_diagnostic(std::nullopt);
    }
    if (list) list->refresh_row_styles();
    Viewport* view = parts_.viewport;
    // While the document still has models in a viewport, clearing the selection keeps the current
    // file and the settings dock's file. They are emptied only when no model is left or there is
    // no viewport.
    if (view == nullptr || parts_.document.models().empty()) {
        current_dxf_.reset();
        if (parts_.settings) parts_.settings->set_file(QString());
    }
    parts_.status_bar()->showMessage(t(language(), QStringLiteral("status_ready")));
}

void ImportController::sync_placement_panel_from_active_model() {
    Viewport* view = parts_.viewport;
    ui::PlacementDock* dock = parts_.placement;
    if (view == nullptr || dock == nullptr) return;
    // The nine values go to the dock in the order history returns them, the same order as the
    // identity values in load_dxf_path: 0 to 5 default to zero, 6 to 8 to one.
    const scene::ModelTransformValues v = history().active_values();
    // Written silently: a selection change must not write the fields back into the newly selected model.
    dock->set_transform_values(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    // The size fields follow the placement just written, so they are synced after it.
    parts_.sync_model_size_fields();
}

}  // namespace murvane::main
