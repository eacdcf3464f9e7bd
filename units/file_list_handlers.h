#pragma once
// The rest of the window brought into line with the operator's changes of the project file
// list: hiding a model, removing files, clearing the list.
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "units/unit_shell.h"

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
class SliceController;
class Viewport;


// What the list's changes reach: the history that records them, the import and slice units that
// forget a removed file, the scene, the list itself, the widgets a removed active drawing empties,
// the slicer and the workspace mode.
struct FileListParts {
    UnitShell shell;
    HistoryController& history;
    ImportController& import;
    SliceController& slice;
    Viewport* viewport;
    ui::ProjectFilesDock* project_files;
    ui::ProfileBar* profile_bar;
    ui::SettingsDock* settings;
    ui::PlacementDock* placement;
    // The bridge in use, asked for when needed: tests put in one that runs the built worker.
    slicer_adapter::SlicerAdapter* slicer = nullptr;
    std::function<void()> update_workspace_mode;
};

// Its connections have it as their context.
class FileListHandlers : public QObject {
    Q_OBJECT

public:
    FileListHandlers(const FileListParts& parts, ProjectDocument& document, QObject* parent = nullptr);

    void on_project_file_visibility_changed(const QString& path, bool visible);
    void on_project_file_removed(const QString& path);
    void on_project_files_cleared();
    void clear_loaded_model();
    void forget_import_mapping(const QString& runtime_path);

    // The project list's removal, clearing and visibility signals.
    void connect_project_list();

private:
    FileListParts p_;
    ProjectDocument& doc_;
};

}  // namespace murvane::main
