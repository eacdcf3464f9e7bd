#pragma once
// The six workspaces (0 analysis, 1 prepare, 2 toolpath, 3 printer, 4 calibration, 5 project):
// one layout step for all of them, the left dock saved and restored across the clean ones, and
// the project page's requests.
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <string_view>

#include "gui_base/interface_language.h"

class QAction;
class QDockWidget;
class QMainWindow;
class QStackedWidget;

namespace murvane::ui {
class AppCommandBar;
class CollapsibleSection;
class PlacementDock;
class PrinterWorkspaceWidget;
class ProfileBar;
class ProjectFilesDock;
class ProjectWorkspaceWidget;
class SettingsDock;
class WorkspaceBar;
}  // namespace murvane::ui

namespace murvane::main {

class DockLayout;
class ProjectController;
class SliceController;
class Viewport;

inline constexpr int RECENT_PROJECTS_LIMIT = 20;

// What the layout step shows, hides and asks: the widgets, the units built before it, and
// callbacks for those built after.
struct WorkspacesParts {
    // Tool bar breaks, dock sizes, width and status bar.
    QMainWindow& window;
    ui::ProfileBar* profile_bar;
    ui::WorkspaceBar* workspace_bar;
    ui::AppCommandBar* command_bar;
    Viewport* viewport;
    QStackedWidget* central_stack;
    ui::PrinterWorkspaceWidget* printer_workspace;
    ui::ProjectWorkspaceWidget* project_workspace;
    QDockWidget* left_dock;
    ui::ProjectFilesDock* project_files;
    ui::SettingsDock* settings;
    ui::CollapsibleSection* project_section_panel;
    ui::PlacementDock* placement;
    QDockWidget* analysis_report_dock;
    QDockWidget* gcode_editor_dock;
    QDockWidget* log_dock;
    ProjectController& project;
    SliceController& slice;
    DockLayout& docks;
    std::function<void()> pause_simulation;
    std::function<void()> load_gcode_editor_from_current;
    // The command table's action of that id, or null.
    std::function<QAction*(std::string_view id)> action;
    // Fills the command bar's file menu again (the recent projects changed).
    std::function<void()> bind_command_bar;
};

// Lays out the whole window for each workspace: its docks, tool bars, menu actions and size.
class Workspaces : public QObject {
    Q_OBJECT

public:
    // `language` is the window's.
    Workspaces(WorkspacesParts parts, const InterfaceLanguage& language, QObject* parent = nullptr);

    void set_workspace_index(int index);
    void update_workspace_mode();
    void project_workspace_new();
    void project_workspace_open();
    void project_workspace_open_path(const QString& path);
    void sync_recent_projects_from_workspace(const QStringList& paths);
    // The start-up layout: both side docks shown, and the left one remembered as shown for the
    // return from a clean workspace.
    void show_side_docks();
    // Whether the left dock was shown when the window last entered a clean workspace.
    bool left_visible_before_clean_workspace() const { return left_visible_before_clean_workspace_; }

signals:
    // The layout step has shown the workspace of that index.
    void workspace_shown(int index);

private:
    void switch_to_prepare();

    WorkspacesParts parts_;
    QString language_;  // follows the interface language
    bool left_visible_before_clean_workspace_ = false;
    // Which of the clean workspaces the last layout step showed.
    struct ActiveWorkspaces {
        bool toolpath_ui_active = false;
        bool printer_ui_active = false;
        bool calibration_ui_active = false;
        bool project_ui_active = false;
    } active_;
};

}  // namespace murvane::main
