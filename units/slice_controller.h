#pragma once
// Slice control: the runner's journal and interrupt, slice and analysis results, and the values
// every slice request carries (postprocessor runtime, merged profile values, the unsafe-mesh
// question).
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui_base/interface_language.h"
#include "units/slice_parameters.h"
#include "units/task_presenter.h"
#include "units/task_runner.h"
#include "core/gcode_validator.h"
#include "core/errors.h"
#include "core/json_io.h"
#include "core/mesh_spec.h"

class QCheckBox;
class QDockWidget;
class QFileSystemWatcher;
class QMainWindow;
class QTextEdit;
class QTimer;

namespace murvane::slicer_adapter {
class SlicerAdapter;
struct CommandResult;
}

namespace murvane::gcode_preview {
struct PreparedGCodePreview;
}

namespace murvane::diagnostics {
class SessionDiagnostics;
}

namespace murvane::profiles {
class ProfileManager;
}

namespace murvane::ui {
class PlacementDock;
class ProfileBar;
class SettingsDock;
class WorkspaceBar;
}  // namespace murvane::ui

namespace murvane::scene {
class SceneState;
}  // namespace murvane::scene

namespace murvane::main {

class ImportController;
class Playback;
class ProjectDocument;
struct DocumentModel;
class ReportService;
class Viewport;

// The tasks whose job is a worker child's run.
using CommandTask = TaskCall<slicer_adapter::CommandResult>;

// Raised by steps that must not run under a running task; the caller shows the runner's busy box.
class TaskBusyError : public errors::RuntimeError {
public:
    explicit TaskBusyError(const std::string& message) : errors::RuntimeError("RuntimeError", message) {}
};

// A file's size and modification time in nanoseconds: equal signatures, unchanged file.
using FileSignature = std::pair<std::uintmax_t, std::int64_t>;
// None when the file cannot be examined.
std::optional<FileSignature> gcode_file_signature(const std::filesystem::path& path);
// The editor command: the program and arguments of $VISUAL split without a shell, the path
// last; none when $VISUAL is unset or blank.
std::optional<QStringList> visual_editor_command(const QString& visual, const QString& path);
// The machine key a postprocessor profile names, without repairing, asking or trusting:
// base_machine for a profile with a script, else the words of its base machine, controller or
// name.
std::string postprocessor_machine_key(const json_io::Json& profile, const std::string& name, bool with_script);

// The analysis-dock text of an operator report file; raises on an unreadable or malformed file.
QString operator_report_text(const std::filesystem::path& report_file);
// The words of a command line as the log shows them: words with a blank in double quotes.
QString command_line_text(const std::vector<std::string>& cmd);
// One interface-language line per entry of a result's workspace_overflows: the model, the axis
// and how far it leaves the work area.
QStringList workspace_clip_texts(const QString& language, const json_io::Json& overflows);
// One interface-language line per entry of a result's empty_layer_ranges: the layers, from one
// to the last, and their heights.
QStringList empty_layer_texts(const QString& language, const json_io::Json& ranges);
// What a slice takes of the document's visible models (a row's visibility; a model without a row
// is visible), in its order: every path, the mesh records and the count of drawings. A model the
// view holds no geometry of is left out, as the view does not draw it.
struct VisibleSliceModels {
    std::vector<std::string> paths;  // every visible model, meshes and drawings
    std::vector<const DocumentModel*> meshes;  // the document's records, valid while it is unchanged
    std::int64_t drawings = 0;
};
VisibleSliceModels visible_slice_models(const ProjectDocument& document, const scene::SceneState* view);
// The slice's records of the visible meshes: each placed by its document record, the view giving
// only the geometry (bed offset, lowest placed point).
std::vector<mesh_spec::MeshSpec> mesh_specs_for_slicing(const VisibleSliceModels& visible, const scene::SceneState& view);
// The drawing route slices the visible drawings as one combined file: entries naming it are
// replaced by one per drawing of the scene, by its bounds on the bed.
inline constexpr const char* COMBINED_DRAWING_NAME = "visible_models_combined.dxf";
json_io::Json name_combined_drawings(const ProjectDocument& document, const Viewport* view, const json_io::Json& overflows);

// The pause between a slice's result and the preview of its G-code, and the object name of the
// window's timer that holds it.
inline constexpr int PREVIEW_AFTER_SLICE_DELAY_MS = 50;
inline constexpr const char* PREVIEW_AFTER_SLICE_TIMER = "previewAfterSliceTimer";
// How long the status bar says that a slice was cancelled for an unsafe mesh.
inline constexpr int UNSAFE_MESH_STATUS_MS = 8000;

// What slicing works with: the widgets, the presenter, the playback and the services.
struct SliceParts {
    // The dialog parent, its status bar, and the window the runner closes once it is idle.
    QMainWindow& window;
    Viewport* viewport;
    ui::SettingsDock* settings;
    ui::PlacementDock* placement;
    ui::ProfileBar* profile_bar;
    ui::WorkspaceBar* workspace_bar;
    QDockWidget* left_dock;
    QDockWidget* log_dock;
    QTextEdit* analysis_report_text;
    QCheckBox* analysis_map_toggle;
    TaskRunner& runner;
    TaskPresenter* tasks;
    ReportService& report;
    ImportController& import;
    Playback& simulation;
    // The bridge in use, asked for when needed: tests put in one that runs the built worker.
    slicer_adapter::SlicerAdapter* slicer = nullptr;
    profiles::ProfileManager& manager;
    diagnostics::SessionDiagnostics& diagnostics;
    std::function<void(const QString& title, const QString& text)> show_error;
    std::function<void(const std::optional<QString>& text)> set_analysis_report;
    // The panels shown or hidden: their toggle buttons follow.
    std::function<void()> panels_changed;
    // The current output G-code changed or went: the printer workspace follows.
    std::function<void()> gcode_output_changed;
    // The project: its settings record and profile choices are what a request carries.
    const ProjectDocument& document;
};

// A child of the window; its connections take it as their context, so they end with it.
class SliceController : public QObject {
    Q_OBJECT

public:
    // `language` is the window's.
    SliceController(const SliceParts& parts, const InterfaceLanguage& language, QObject* parent);

    // The placement dock's toolpath view boxes, layer selector and G-code buttons.
    void connect_view_controls();

    // ---- runner ----
    // The window's task runner: its journal, its interrupt and the close once it is idle.
    void connect_task_runner();
    // A slice task with its finish step (the slice result, then the memory release).
    CommandTask slice_task(CommandTask call);
    // An analysis task with its finish step and error title.
    CommandTask analyze_task(CommandTask call);

    // ---- command log and panels ----
    void log_command(const std::vector<std::string>& cmd);
    void show_placement_panel();
    void show_project_files_panel();
    void show_log_panel();

    // ---- slice and analysis results ----
    void handle_slice_result(const slicer_adapter::CommandResult& result);
    void load_operator_report_into_analysis(const std::optional<std::filesystem::path>& output_dir);
    void analyze_model();
    // The models the analysis page's report speaks of; none while it shows no report.
    const QStringList& analysis_sources() const { return analysis_sources_; }
    // A report that speaks of a model the document no longer holds goes, whole: the page never
    // shows a model the project does not hold.
    void drop_report_of_missing_models();
    // The document's model list changes reach drop_report_of_missing_models (connected once).
    void connect_scene_models();
    // Writes the visible drawings into the bridge's combined DXF and loads it there. Refused with
    // TaskBusyError while a task runs: the running job may be reading that file.
    std::filesystem::path prepare_visible_models_for_core(const QString& action_name = QStringLiteral("slice"));
    void handle_analyze_result(const slicer_adapter::CommandResult& result);

    // ---- slice request values ----
    PostprocessorRuntime selected_postprocessor_runtime();
    // The 26 merged machine-output and path-planning values; `values` none or empty reads the form.
    json_io::Json selected_gcode_profile_values(const json_io::Json& values = nullptr);
    // The 9 nominal values of the G-code layer analysis.
    json_io::Json gcode_analysis_options();
    // True to go on slicing these meshes.
    bool confirm_unsafe_mesh_slicing(const std::vector<mesh_spec::MeshSpec>& specs);

    // ---- G-code location, validation and export ----
    // The current output G-code: by the expected name in the bridge's last output folder, else
    // by pattern; may write a text copy under the postprocessor's display name. Never asks: the
    // machine key comes from the stored profile.
    std::optional<std::filesystem::path> expected_gcode_path();
    // Checks the file (none: the current output G-code) against the printer profile's workspace;
    // remembers, journals and logs the report. None, with the stored report cleared, when there
    // is no such file.
    std::optional<gcode_validator::GCodeValidationReport> validate_current_gcode(
        const std::optional<std::filesystem::path>& path = std::nullopt);
    // The slice's own warnings (safety findings, empty layers) and its clipped lines
    // (workspace_clip_texts) count as warnings of the check and are listed under their headings.
    void show_gcode_validation(const gcode_validator::GCodeValidationReport& report, bool after_slice = false,
                               const QStringList& clipped = {}, const QStringList& slice_warnings = {});
    // Errors block, warnings ask; the copy goes through a temporary sibling.
    void export_gcode();

    // ---- external editor and edit watch ----
    void open_last_gcode_in_editor();
    void ensure_gcode_edit_monitor();
    void watch_gcode_for_edits(const std::filesystem::path& path);
    void restore_gcode_file_watch();
    void queue_gcode_editor_reload();
    void check_edited_gcode_stable();

    // ---- the current output G-code and the models it came from ----
    const std::optional<std::filesystem::path>& last_gcode_path() const { return last_gcode_path_; }
    const std::optional<gcode_validator::GCodeValidationReport>& last_gcode_validation() const {
        return last_gcode_validation_;
    }
    // The models visible when the last slice was handed over.
    const QStringList& toolpath_sources() const { return toolpath_sources_; }
    // This file becomes the current output G-code; its earlier check stays until the next one.
    void set_last_gcode_path(const std::filesystem::path& path);
    // No current G-code: its path and its check go.
    void forget_last_gcode();
    // When one of these models fed the shown toolpath: the toolpath, the simulation, the G-code
    // and the generated output all go, since they no longer match the scene.
    void clear_toolpath_from(const QStringList& paths);

    // ---- toolpath preview after a slice ----
    void start_preview_after_slice();
    void apply_prepared_preview(const gcode_preview::PreparedGCodePreview& prepared);

    // ---- G-code in the viewport and the display controls ----
    // Loads on this thread; false, with the reason in the viewport's message, when it cannot.
    bool apply_gcode_to_viewport(const std::filesystem::path& path, bool reset_layer_selection = true);
    std::optional<std::filesystem::path> load_last_gcode_into_viewport(bool quiet = false);
    void update_gcode_visibility();
    void update_gcode_detail_visibility();
    void update_gcode_layer_filter();
    void update_layer_analysis_panel();
    void update_toolpath_model_overlay();
    // Shows or hides the overhang map with the settings' maximum angle (1 to 89 degrees); showing
    // it switches to the analysis workspace.
    void set_overhang_map_enabled(bool enabled);

    // The system services of the commands above, the system's own when unset; tests put theirs in.
    struct OutputPlatform {
        std::function<bool(const QString& program, const QStringList& arguments)> start_detached;
        std::function<bool(const QString& path)> open_with_default_handler;
        std::function<QString(const QString& caption, const QString& proposed_name, const QString& filter)> save_file_name;
    } platform;

    // ---- slice command ----
    // The slice button: one request for the visible drawings, else the visible meshes, handed to
    // the runner as the task "slice"; every failure is reported under the slice error title.
    void slice_model();
    // Tests record the slice task here instead of starting it.
    std::function<void(const QString& task_name, const CommandTask& task)> slice_task_recorder;

    // The watch on G-code opened in an external editor; this unit creates it on first use.
    struct GcodeEditWatch {
        QFileSystemWatcher* watcher = nullptr;
        QTimer* reload_timer = nullptr;  // the settle delay, single shot
        std::optional<std::filesystem::path> path;
        // Size and modification time in nanoseconds: of the content last loaded, and a new one
        // seen once and waiting to be seen again.
        std::optional<std::pair<std::uintmax_t, std::int64_t>> signature, pending_signature;
        int retry_count = 0;                             // checks that found the file missing
    };
    const GcodeEditWatch& gcode_edit_watch() const { return gcode_edit; }

signals:
    // The current output G-code is another file, or none.
    void last_gcode_changed();

private:
    TaskPresenter& tasks() const { return *parts_.tasks; }
    json_io::Json load_selected_profile(const QString& category) const;
    // The document's slicing values: the mesh variant while a 3D model is current.
    json_io::Json document_values() const;
    // "G-code is shown", with the cut lines when the file comes from the clipped output folder.
    QString gcode_shown_status(const std::filesystem::path& gcode) const;

    SliceParts parts_;
    QString language_;  // follows the interface language
    std::optional<std::filesystem::path> last_gcode_path_;
    std::optional<gcode_validator::GCodeValidationReport> last_gcode_validation_;
    QStringList toolpath_sources_;
    QStringList analysis_sources_;
    GcodeEditWatch gcode_edit;
    // The output folder of the last slice that clipping cut, with its cut lines: shown again
    // whenever that G-code is shown.
    std::optional<std::pair<std::filesystem::path, QStringList>> clipped_output_;
    // The same for the last slice that left layers empty, with its empty-layer lines.
    std::optional<std::pair<std::filesystem::path, QStringList>> empty_layers_output_;
};

}  // namespace murvane::main
