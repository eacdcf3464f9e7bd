// The mesh passport in the placement dock, and the one-click repair: a repaired STL copy takes
// the source's place in list and scene.
#include <QCursor>
#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>
#include <QCheckBox>
#include <QListWidget>
#include <QStatusBar>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "units/import_controller.h"
#include "units/history_controller.h"
#include "document/project_document.h"
#include "units/mesh_diagnostic_panel.h"
#include "core/mesh_repair.h"
#include "core/pynum.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "scene/viewport.h"
#include "units/report_service.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"

namespace murvane::main {

namespace fs = std::filesystem;
using i18n::t;

// Finds a free name and creates the file in the same step, so the returned path already exists as
// an empty file. The caller owns it and must delete it if the repair fails.
fs::path claim_output_path(const fs::path& folder, const std::string& stem, const std::string& stamp) {
    for (int n = 1;; ++n) {
        // The first try has no number and the second gets 2: for stem "part" and stamp S the names
        // run part_repaired_S.stl, part_repaired_S_2.stl, part_repaired_S_3.stl.
        const std::string name = stem + "_repaired_" + stamp + (n == 1 ? std::string() : "_" + std::to_string(n)) + ".stl";
        const fs::path candidate = folder / name;
        // O_EXCL makes the call fail if the name exists, so the test and the creation cannot be
        // split by another process. A separate existence check would leave a gap in which two
        // repairs could take the same name.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // Only a taken name moves on to the next number. Any other error, such as a folder without
        // write permission, would come back for each number and keep the loop running for ever.
        if (errno != EEXIST) throw fs::filesystem_error("cannot create the repaired copy", candidate,
                                                        std::error_code(errno, std::generic_category()));
    }
}

namespace {


QString json_text(const json_io::Json& value) { return qt_text::py_str(value); }

// Null keeps "not computed" apart from a count of zero in the log.
json_io::Json optional_count(const std::optional<long long>& value) {
    return value ? json_io::Json(*value) : json_io::Json(nullptr);
}

// Gives null for a value that is not an object or lacks the key, so the summary can be built from
// an incomplete topology record.
json_io::Json topology_field(const json_io::Json& topology, const char* key) {
    return topology.is_object() && topology.contains(key) ? topology.at(key) : json_io::Json(nullptr);
}

}  // namespace

// Builds the closing message from the repair's own figures, with the topology counts taken from
// its before and after records. Whether defects remain is the caller's finding, made by analysing
// the written copy, and it only picks the last sentence.
QString mesh_repair_summary(const QString& lang, const QString& output_name, const mesh_repair::MeshRepairResult& result,
                            bool defects_remain) {
    // Only the face counts are grouped; the file name keeps its commas.
    QString text = qt_text::fill(t(lang, QStringLiteral("repair_summary")),
                                 {{"name", output_name},
                                  {"before", qt_text::grouped_count(result.input_faces)},
                                  {"after", qt_text::grouped_count(result.output_faces)},
                                  {"degenerate", static_cast<qlonglong>(result.removed_degenerate)},
                                  {"duplicates", static_cast<qlonglong>(result.removed_duplicates)},
                                  {"flipped", static_cast<qlonglong>(result.flipped_faces)},
                                  {"holes", static_cast<qlonglong>(result.filled_holes)}});
    text += QStringLiteral("\n\nКонтроль геометрии:");
    text += QStringLiteral("\n• площадь до/после: ") + qt_text::fixed(result.surface_area_before_mm2, 3) + QStringLiteral(" / ") +
            qt_text::fixed(result.surface_area_after_mm2, 3) + QStringLiteral(" мм²");
    // The format keeps a plus sign, so growth and loss can be told apart: 1.5 prints as +1.500 and
    // -1.5 as -1.500.
    text += QStringLiteral("\n• изменение площади: ") +
            qt_text::from_std(pynum::format(result.surface_area_change_mm2, "+.3f")) + QStringLiteral(" мм²");
    text += QStringLiteral("\n• максимальное смещение вершин: ") + qt_text::fixed(result.maximum_vertex_deviation_mm, 6) +
            QStringLiteral(" мм");
    text += QStringLiteral("\n• компоненты до/после: ") + json_text(topology_field(result.topology_before, "components")) +
            QStringLiteral(" / ") + json_text(topology_field(result.topology_after, "components"));
    text += QStringLiteral("\n• открытые рёбра до/после: ") + json_text(topology_field(result.topology_before, "open_edges")) +
            QStringLiteral(" / ") + json_text(topology_field(result.topology_after, "open_edges"));
    text += QStringLiteral("\n\n") + t(lang, defects_remain ? QStringLiteral("repair_remaining") : QStringLiteral("repair_clean"));
    return text;
}

// ---------------------------------------------------------------- the passport panel

std::optional<mesh_diagnostics::MeshDiagnosticReport> ImportController::analyze_mesh_for_panel(const QString& path) {
    // A path of another kind leaves the cache and the log untouched.
    if (!is_mesh_path(path)) return std::nullopt;
    mesh_diagnostics::MeshDiagnosticReport report;
    {
        // No event loop here: this runs inside form edits, and queued events must not run in
        // the middle of one.
        const qt_support::WaitCursor wait;
        report = mesh_diagnostics::analyze_mesh_file(std::filesystem::path(qt_text::to_std(path)));
        // Without a viewport the report is still made and cached, just with no position texts.
        if (const Viewport* view = parts_.viewport)
            for (const QString& text : mesh_position_warnings(language(), *view, path))
                report.position_warnings.push_back(qt_text::to_std(text));
    }
    // Replaces an older report for the same path. The panel update reads its result from this
    // cache and not from the return value, so the store has to happen before returning.
    imports.mesh_diagnostics[path] = report;
    json_io::Json warnings = json_io::Json::array();
    // The log merges mesh and position warnings into one array, while errors keep their own.
    for (const auto* list : {&report.warnings, &report.position_warnings})
        for (const std::string& text : *list) warnings.push_back(text);
    json_io::Json errors = json_io::Json::array();
    for (const std::string& text : report.errors) errors.push_back(text);
    parts_.report.log_event("MESH_DIAGNOSTIC", {{"path", qt_text::to_std(path)},
                                             {"polygons", report.polygon_count},
                                             {"components", optional_count(report.component_count)},
                                             {"open_edges", optional_count(report.open_edges)},
                                             {"closed_shells", optional_count(report.closed_shell_count)},
                                             {"boundary_loops", optional_count(report.boundary_loop_count)},
                                             {"euler_characteristic", optional_count(report.euler_characteristic)},
                                             {"estimated_genus", optional_count(report.estimated_genus)},
                                             {"topology_status", report.topology_status()},
                                             {"non_manifold_edges", optional_count(report.non_manifold_edges)},
                                             {"inconsistent_edges", optional_count(report.inconsistent_edges)},
                                             {"degenerate_faces", report.degenerate_faces},
                                             {"self_intersections", optional_count(report.potential_self_intersections)},
                                             {"warnings", warnings},
                                             {"errors", errors}});
    return report;
}

// Shows the report for the path, analysing the file only when the cache holds nothing for it.
// Position texts are worked out again on each call, because a model can move while its file stays
// the same.
void ImportController::update_mesh_diagnostic_panel(const QString& path) {
    ui::PlacementDock* dock = parts_.placement;
    // An empty or non-mesh path clears the panel, so the report of the model selected before does
    // not stay on view.
    if (path.isEmpty() || !is_mesh_path(path)) {
        if (dock) dock->set_mesh_diagnostic(std::nullopt);
        return;
    }
    auto cached = imports.mesh_diagnostics.find(path);
    if (cached == imports.mesh_diagnostics.end()) {
        analyze_mesh_for_panel(path);
        // The analysis stores its report in the map, so the lookup is repeated; the earlier
        // iterator still means "not found".
        cached = imports.mesh_diagnostics.find(path);
        if (cached == imports.mesh_diagnostics.end()) return;
    }
    // A reference into the cache: the texts written below stay in the stored report.
    mesh_diagnostics::MeshDiagnosticReport& report = cached->second;
    const Viewport* view = parts_.viewport;
    // Clearing comes first because a report analysed a moment ago already carries these texts, and
    // a cached one carries those of an earlier placement. Without it the list would grow with each
    // call.
    report.position_warnings.clear();
    if (view)
        for (const QString& text : mesh_position_warnings(language(), *view, path))
            report.position_warnings.push_back(qt_text::to_std(text));
    // The map changes only the path that is displayed. The cache and the scene are still asked by
    // the working path.
    const auto source = imports.import_source_map.find(path);
    const QString display = source != imports.import_source_map.end() ? source->second : path;
    // Tested this late so that the cached report is brought up to date even when there is no dock
    // to show it.
    if (!dock || !view) return;
    dock->set_mesh_diagnostic(display, format_mesh_diagnostic_html(language(), *view, path, report),
                              report.needs_repair());
}

// ---------------------------------------------------------------- the repair

void ImportController::enable_selected_mesh_repair() {
    const QString& lang = language();
    Viewport* view = parts_.viewport;
    ui::ProjectFilesDock* list = parts_.project_files;
    ui::PlacementDock* dock = parts_.placement;
    // A missing view gives an empty source, so the exit below also ensures that the view is not
    // null in the rest of the method.
    const std::string source = view && view->active_model_path ? *view->active_model_path : std::string();
    const QString source_q = qt_text::from_std(source);
    if (source.empty() || !is_mesh_path(source_q)) {
        QMessageBox::information(parts_.dialog_parent, t(lang, QStringLiteral("mesh_repair_title")), t(lang, QStringLiteral("mesh_repair_select")));
        return;
    }
    // Taken before anything changes: once the source has been swapped out, this is what tells
    // where the copy has to stand.
    const std::optional<scene::ModelPlacementState> snapshot = history().recorded_state(source);
    if (!snapshot) {
        QMessageBox::warning(parts_.dialog_parent, t(lang, QStringLiteral("mesh_repair_title")), t(lang, QStringLiteral("mesh_repair_state_error")));
        return;
    }
    ProjectDocument& doc = parts_.document;
    const int position = static_cast<int>(doc.file_paths().indexOf(source_q));
    // A source that is not in the list gets the row after the last one: with 3 files, row 3.
    const int row = position >= 0 ? position : doc.file_count();
    const DocumentFile* listed = doc.file(source_q);
    const bool visible = listed ? listed->visible : true;

    // Logs and shows the error but cleans nothing up; each caller removes the copy first.
    const auto fail = [&](const QString& error) {
        parts_.report.log_event("MESH_REPAIR_FAILED", {{"path", source}, {"error", qt_text::to_std(error)}});
        QMessageBox::critical(parts_.dialog_parent, t(lang, QStringLiteral("mesh_repair_title")),
                              qt_text::fill(t(lang, QStringLiteral("mesh_repair_failed")), {{"error", error}}));
    };

    // Declared outside the block because the handler needs the path for its clean-up, and the swap
    // and the final message need the two results.
    fs::path output;
    mesh_repair::MeshRepairResult result;
    mesh_diagnostics::MeshDiagnosticReport report;
    {
        // The block ends the wait cursor before the swap and the closing message.
        const qt_support::WaitCursor wait;
        // Disabled while the repair runs. Both the handler and the normal path switch it on again,
        // and a new exit from this block must do the same.
        if (dock) dock->set_mesh_repair_enabled(false);
        parts_.status_bar()->showMessage(
            qt_text::fill(t(lang, QStringLiteral("repair_running")), {{"name", qt_text::path_name(source_q)}}));
        try {
            // Painted now, without running queued events in the middle of this handler.
            parts_.status_bar()->repaint();
            const fs::path folder = parts_.recovery_dir / "repaired_models";
            fs::create_directories(folder);
            const std::string stamp = qt_text::to_std(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
            // If claiming a name throws, the path stays empty, which tells the handler that there
            // is no file to delete.
            output = claim_output_path(folder, fs::path(source).stem().string(), stamp);
            result = mesh_repair::repair_mesh_file(source, output);
            // Analyses the written file, so the remaining defects are those of the mesh that the
            // scene is about to load.
            report = mesh_diagnostics::analyze_mesh_file(output);
        } catch (const std::exception& error) {
            if (dock) dock->set_mesh_repair_enabled(true);
            // The error code form of remove does not throw on a file system error, so a failed
            // deletion cannot hide the error being reported.
            std::error_code ec;
            if (!output.empty()) fs::remove(output, ec);  // only the copy this repair created
            fail(i18n::runtime_text(lang, error));
            return;
        }
        if (dock) dock->set_mesh_repair_enabled(true);
    }

    // The swap. The copy is loaded before the source leaves, so a copy the scene cannot read
    // leaves list and scene as they were.
    const std::string out = output.string();
    const QString out_q = qt_text::from_std(out);
    // Starts from the source's whole record, so fields not set below carry over. Both paths must
    // name the copy, and the kind becomes "stl" even for an OBJ source because the copy is an STL
    // file.
    DocumentModel replaced = *doc.model(source);
    replaced.path = out;
    replaced.kind = "stl";
    replaced.placement.path = out;
    doc.update_models({replaced});
    // The scene loads the copy in answer to the document update, so its presence here is the test
    // of success. On failure taking the new record out is enough, as the list has not been touched
    // yet.
    if (!view->has_model(out)) {
        doc.update_models({}, {out});
        std::error_code ec;
        fs::remove(output, ec);
        fail(qt_text::from_std(view->model_message));
        return;
    }
    // The copy stands where the source stood on the bed (the automatic offset is the scene's).
    history().place_as_recorded(out, snapshot);
    // The source row goes first so that the copy can take its number: in A, B, C with B replaced,
    // removing B and inserting at row 1 gives A, copy, C. The source's model record leaves after
    // the copy is listed.
    doc.remove_file(source_q);
    doc.add_file(out_q, row, visible);
    doc.update_models({}, {source});
    // The limit keeps the row inside the list whatever its length is now.
    if (list) list->set_current_row(std::min(row, doc.file_count() - 1));
    view->select_model(out);
    // Takes the copy's path although it is an STL file; left alone, the field would keep its
    // earlier path.
    current_dxf_ = output;
    if (parts_.settings) parts_.settings->set_file(out_q);
    if (dock) {
        dock->set_model_selected(true);
        dock->set_model_type(out_q);
    }

    // The source has left the project, so its report goes too.
    imports.mesh_diagnostics.erase(source_q);
    for (const QString& text : mesh_position_warnings(lang, *view, out_q)) report.position_warnings.push_back(qt_text::to_std(text));
    // Stored before the panel update, which then finds it and does not analyse the copy a second
    // time.
    imports.mesh_diagnostics[out_q] = report;
    update_mesh_diagnostic_panel(out_q);
    if (ui::SettingsDock* settings = parts_.settings) {
        // Reads the form as it stands and changes a single flag, so the other settings the user
        // has entered are kept.
        project_settings::ProjectSettings form = settings->record();
        form.mesh_repair = true;
        settings->set_record(form, true);
    }
    // Only the mesh warnings count as remaining; errors and position texts are left out of this
    // log field.
    json_io::Json remaining = json_io::Json::array();
    for (const std::string& text : report.warnings) remaining.push_back(text);
    parts_.report.log_event("MESH_REPAIRED", {{"source", source},
                                           {"output", out},
                                           {"input_faces", result.input_faces},
                                           {"output_faces", result.output_faces},
                                           {"removed_degenerate", result.removed_degenerate},
                                           {"removed_duplicates", result.removed_duplicates},
                                           {"flipped_faces", result.flipped_faces},
                                           {"filled_holes", result.filled_holes},
                                           {"topology_before", result.topology_before},
                                           {"topology_after", result.topology_after},
                                           {"surface_area_before_mm2", result.surface_area_before_mm2},
                                           {"surface_area_after_mm2", result.surface_area_after_mm2},
                                           {"maximum_vertex_deviation_mm", result.maximum_vertex_deviation_mm},
                                           {"remaining_warnings", remaining}});
    const QString name = qt_text::path_name(out_q);
    // The box blocks until it is closed, so the 8 seconds of the status message begin after that.
    QMessageBox::information(parts_.dialog_parent, t(lang, QStringLiteral("mesh_repair_done")),
                             mesh_repair_summary(lang, name, result, report.needs_repair()));
    parts_.status_bar()->showMessage(qt_text::fill(t(lang, QStringLiteral("repair_status")), {{"name", name}}), 8000);
}

}  // namespace murvane::main
