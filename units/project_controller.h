#pragma once
// New, open, save and save-as of projects, and the wiring between the project document and the
// widgets that show it.
#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/project_settings.h"
#include "units/unit_shell.h"

namespace murvane::diagnostics {
class SessionDiagnostics;
}
namespace murvane::slicer_adapter {
class SlicerAdapter;
}
namespace murvane::ui {
class PlacementDock;
class ProfileBar;
class ProjectFilesDock;
class SettingsDock;
}  // namespace murvane::ui

namespace murvane::main {

class HistoryController;
class ImportController;
class ProjectDocument;
class ProjectSerializer;
class SliceController;
class TaskPresenter;
class TaskRunner;
class Viewport;

// What new, open and save work with: the serializer that writes and restores, the runner whose
// busy state refuses them (the presenter says so), the units a new project empties, the widgets that show the project and
// the slicer whose output goes with it.
struct ProjectControllerParts {
    UnitShell shell;
    ProjectSerializer& serializer;
    TaskRunner& runner;
    TaskPresenter* tasks;
    SliceController& slice;
    ImportController& import;
    HistoryController& history;
    // The profile unit's steps after an open: the settings from the profiles the bar now names,
    // and the bed from the settings.
    std::function<void()> apply_selected_profiles;
    std::function<void()> update_bed_from_settings;
    ui::ProfileBar* profile_bar;
    ui::SettingsDock* settings;
    ui::PlacementDock* placement;
    ui::ProjectFilesDock* project_files;
    Viewport* viewport;
    // The bridge in use, asked for when needed: tests put in one that runs the built worker.
    slicer_adapter::SlicerAdapter* slicer = nullptr;
    diagnostics::SessionDiagnostics& diagnostics;
    const std::filesystem::path& import_cache_dir;
};

// Its connections have it as their context.
class ProjectController : public QObject {
    Q_OBJECT

public:
    ProjectController(const ProjectControllerParts& parts, ProjectDocument& document, QObject* parent = nullptr);

    // Empties the window into an unnamed project; profiles and settings stay. Refused with the
    // busy box while a task runs (its late result would land in the new project). Over unsaved
    // work it first asks the closing question (ask_to_save), unless `ask` is false because
    // the caller has asked. True when done.
    bool new_project(bool ask = true);
    // Opens a project document (the file dialog when no name is given). The models' display
    // meshes come from the import's preview task, waited for with the window answering. True
    // only when it ran to the end; a failure after the window was cleared leaves it unnamed, and
    // a cancel of the preview task leaves it empty and unnamed.
    bool open_project(const std::optional<QString>& file_name = std::nullopt);
    // True when the project was written.
    bool save_project();
    bool save_project_as();

    // Files in the project and a document changed since it was last saved or opened (never saved
    // counts) that holds something else than then.
    bool has_unsaved_changes();
    // The closing question over unsaved work: Save, Discard or Cancel, Save being the default;
    // Save saves (a dialog when the project is unnamed).
    enum class SaveAnswer { go_on, cancelled, save_failed };
    SaveAnswer ask_to_save();

    // The file list shows the document's rows and the scene its models; the document follows the
    // profile bar and the settings and placement docks; emptying the document empties the list,
    // the scene, the G-code and the docks' project fields. Connected after the window's own
    // handlers, so each records what they left.
    void connect_document();
    // Brings the document up to date with what the views hold: when it is connected to them and
    // once start-up has filled them; after that each view reports its own changes. Each part counts as changed only when
    // it differs.
    void record_views();
    // The scene shows the document's models: records it lacks are added (kept geometry, else the
    // file), records the document dropped leave, placements and order follow the document.
    void show_models();
    // The window's theme and language, as the project stores them.
    void set_interface(const project_settings::InterfaceSettings& chosen);

    // The project's own file; none while the project is unnamed.
    const std::optional<std::filesystem::path>& project_file_path() const;
    // Attaches the project to a file (none: unnamed) without changing what counts as saved.
    void set_project_file_path(const std::optional<std::filesystem::path>& path);
    // The project was written to this file: what the document holds is what is saved.
    void mark_saved(const std::filesystem::path& path);

    // The recent projects as the start page lists them, newest first (the serializer keeps them).
    const QStringList& recent_projects() const;
    void set_recent_projects(const QStringList& paths);

private:
    // The settings dock's and the placement dock's records into the document's settings.
    void take_form_record(const project_settings::ProjectSettings& form);
    void take_placement_record(const project_settings::PlacementSettings& placement);
    // The docks show the document's settings.
    void show_settings();

    ProjectControllerParts p_;
    ProjectDocument& doc_;
};

}  // namespace murvane::main
