#pragma once
// Model import: the add command with its two background tasks, the one-kind rule and the dialog
// filters, the runtime path of a file, the direct load of one file, the selection kept in step
// between project list, scene and docks; the mesh diagnostics panel and its one-click repair
// (mesh_repair_ui.cpp).
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui_base/interface_language.h"
#include "units/import_maps.h"
#include "core/format_import.h"
#include "core/json_io.h"
#include "core/mesh_diagnostics.h"
#include "core/mesh_preview_cache.h"
#include "core/mesh_repair.h"

class QStatusBar;
class QWidget;

namespace murvane::slicer_adapter {
class SlicerAdapter;
struct PreparedPreviewBatch;
}

namespace murvane::ui {
class PlacementDock;
class ProfileBar;
class ProjectFilesDock;
class SettingsDock;
}

namespace murvane::main {

class ProjectDocument;

class HistoryController;
class ReportService;
class TaskPresenter;
class TaskRunner;
class Viewport;

// "2d", "3d" or none, by the name's suffix alone.
std::optional<QString> imported_model_kind(const QString& path);
// Absolute, links resolved as far as the path exists; the form the import compares paths in.
QString canonical_path_text(const QString& path);
// The path as its own normalised text: repeated separators and "." parts dropped, nothing resolved.
QString normalised_path_text(const QString& path);

// What the import works with: the widgets, the task presenter, the history and the slicer; the
// other units it reports back to (the G-code, the transform form, the print order) are reached
// through callbacks.
struct ImportParts {
    Viewport* viewport;
    ui::ProjectFilesDock* project_files;
    ui::PlacementDock* placement;
    ui::SettingsDock* settings;
    ui::ProfileBar* profile_bar;
    std::function<QStatusBar*()> status_bar;
    // The parent of the boxes and file dialogs.
    QWidget* dialog_parent = nullptr;
    TaskRunner& runner;
    TaskPresenter* tasks;
    ReportService& report;
    HistoryController& history;
    // The bridge in use, asked for when needed: tests put in one that runs the built worker.
    slicer_adapter::SlicerAdapter* slicer = nullptr;
    const std::filesystem::path& import_cache_dir;
    const std::filesystem::path& mesh_preview_cache_dir;
    const std::filesystem::path& recovery_dir;
    // The current G-code goes with a newly picked model.
    std::function<void()> forget_last_gcode;
    std::function<void()> reset_transform_tool;
    std::function<void()> sync_model_size_fields;
    std::function<void()> sync_print_order;
    std::function<void(const QString& title, const QString& text)> show_error;
    // The window's language.
    const InterfaceLanguage& language;
    // The project's rows live here; the list shows them.
    ProjectDocument& document;
};

// A child of the window; its connections take it as their context, so they end with it.
class ImportController : public QObject {
    Q_OBJECT

public:
    ImportController(const ImportParts& parts, QObject* parent = nullptr);

    // The import maps and the pending batch: this unit keeps them.
    struct ImportMaps {
        std::map<QString, mesh_diagnostics::MeshDiagnosticReport> mesh_diagnostics;
        // Runtime path -> source path and -> shown name, in insertion order.
        InsertionOrderedMap<QString, QString> import_source_map;
        InsertionOrderedMap<QString, QString> import_display_names;
        // The active model when the last add command started its task.
        std::optional<QString> pending_import_active_before;
        // Runtime paths of the mesh batch whose display meshes are being built.
        QStringList pending_import_paths;
        // "<file>: <why>" for each file of the running add command that was not added; shown
        // in one box when the batch ends.
        QStringList pending_refusals;
    } imports;

    // The model file the settings dock names and the engine reads as the current one.
    const std::optional<std::filesystem::path>& current_dxf() const { return current_dxf_; }
    void set_current_dxf(const std::optional<std::filesystem::path>& path) { current_dxf_ = path; }

    // ---- the maps, for the units that save, open and list the project ----
    // Source path and shown name of a runtime path; a path without entries stands for itself.
    QString source_of(const QString& runtime_path) const;
    QString display_name_of(const QString& runtime_path) const;
    // A model the project brought in through a converted copy.
    void record_import(const QString& runtime_path, const QString& source_path, const QString& display_name);
    // Drops the entries of one runtime path, or of all.
    void forget_import(const QString& runtime_path);
    void forget_all_imports();
    // The passport analysed for a path, none when it was never analysed.
    std::optional<mesh_diagnostics::MeshDiagnosticReport> cached_mesh_diagnostic(const QString& path) const;

    // ---- memory ----
    // The memory label now (the task presenter keeps it).
    void update_memory_status();
    // Hands freed heap back to the system and refreshes the memory label.
    void release_post_slice_memory();

    // ---- kinds, filters, runtime paths ----
    std::optional<QString> model_kind(const QString& path) const { return imported_model_kind(path); }
    // The one kind of the listed files; none for an empty list or one holding both kinds.
    std::optional<QString> current_project_kind() const;
    // The open dialogs' filter: only the formats of the project's kind.
    QString model_file_filter() const;
    static bool is_dxf_file(const QString& path);
    // The file the scene and the engine read: STL, OBJ and DXF as they are; a 3MF or SVG source
    // through the maps, else converted now (synchronously) and recorded in the maps. Raises what
    // the conversion raises.
    QString runtime_model_path(const QString& file_name);
    // The one-kind rule; a refusal shows its box when asked to.
    bool can_add_model_paths(const QStringList& paths, bool show_message = true);

    // ---- the add command and its two tasks ----
    void add_files_to_project();
    void finish_prepared_imports(const std::vector<format_import::PreparedImport>& prepared,
                                 const std::vector<format_import::ImportRefusal>& refused = {});
    // The display meshes of the task's batch; the batch's unlisted entries go however it ends.
    void finish_mesh_import(const slicer_adapter::PreparedPreviewBatch& batch);
    void finish_mesh_import(std::vector<mesh_preview_cache::PreviewMesh> previews);
    // After a failed or cancelled display-mesh task: forgets the map entries of its batch.
    void forget_failed_import_batch();
    // The display meshes of an opened project's models, built as the add command builds them: on
    // the runner as "import_models", with the presenter's progress and cancel, the window
    // answering meanwhile. Returns once the task has ended: the previews that could be built (a
    // file the worker cannot read has none), or none when the task failed, was cancelled or was
    // refused.
    std::optional<std::vector<mesh_preview_cache::PreviewMesh>> build_previews_for_open(const QStringList& meshes);

    // ---- drawings and the direct load ----
    void finish_dxf_import(const QStringList& files);
    void load_dxf_path(const QString& file_name);
    void open_dxf();

    // ---- selection sync ----
    void load_project_file(const QString& file_name);
    void select_model_from_viewport(const QString& file_name);
    void select_all_project_models();
    void clear_model_selection();
    void sync_placement_panel_from_active_model();

    // ---- seams: the file dialogs and the one-file preparation (tests and benchmarks replace them) ----
    struct Seams {
        std::function<QStringList(QWidget* parent, const QString& title, const QString& filter)> pick_files;
        std::function<QString(QWidget* parent, const QString& title, const QString& filter)> pick_file;
        std::function<format_import::PreparedImport(const std::filesystem::path& source,
                                                    const std::filesystem::path& cache_dir)>
            prepare_file;
    } seams;

    // ---- the mesh diagnostics panel ----
    // Analyses a mesh file (none for another kind) under the wait cursor, adds the position
    // warnings, caches the passport by path and journals MESH_DIAGNOSTIC; errors pass on.
    std::optional<mesh_diagnostics::MeshDiagnosticReport> analyze_mesh_for_panel(const QString& path);
    // Shows the model's passport in the placement dock, analysing it once; another kind clears it.
    void update_mesh_diagnostic_panel(const QString& path);
    // The repair button: a repaired STL copy of the active mesh takes its place in list and scene.
    void enable_selected_mesh_repair();

    // ---- wiring ----
    // The viewport's selection and add requests.
    void connect_viewport();
    // The project list's add, load and select-all requests and the profile bar's drawing button.
    void connect_project_list();
    // The placement dock's repair button.
    void connect_mesh_repair();

private:
    // A file of the running batch that is not added, and why.
    void refuse_file(const QString& shown_name, std::exception_ptr error);
    // The batch's end: one box and status naming every file not added, if any.
    void show_refusals();
    // Drops the map entries of these runtime paths that are not in the project list.
    void forget_unlisted(const QStringList& runtime_paths);
    // The end of an added batch: last row current and loaded, one "add_models" step, the event.
    void finish_added_batch(const QStringList& added, const std::optional<QString>& active_before, json_io::Json event);
    // The active model's path, none when there is none or it is empty.
    std::optional<QString> active_path() const;
    // The current G-code goes: no path, export hidden.
    void drop_current_gcode();
    // Both transform baselines from the scene's current selection.
    void rebase_transform_baselines();
    // A model the scene has just read goes into the document as first placed, stood on the bed
    // as the scene stands a new mesh; a model the document lists keeps its record.
    void list_added_model(const std::string& key);
    void show_busy_box();

    TaskPresenter& tasks() const { return *parts_.tasks; }
    HistoryController& history() const { return parts_.history; }
    const QString& language() const { return parts_.language.current(); }

    ImportParts parts_;
    std::optional<std::filesystem::path> current_dxf_;
};

// "<stem>_repaired_<stamp>.stl" in the folder, created empty here; "_2", "_3"... before the
// suffix when the name is taken, so two repairs in one second never share a file.
std::filesystem::path claim_output_path(const std::filesystem::path& folder, const std::string& stem,
                                        const std::string& stamp);

// The repair summary: the interface language's head with grouped face counts, then the Russian
// geometry block and the closing paragraph.
QString mesh_repair_summary(const QString& lang, const QString& output_name, const mesh_repair::MeshRepairResult& result,
                            bool defects_remain);

}  // namespace murvane::main
