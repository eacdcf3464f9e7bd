#pragma once
// The six workspaces (0 analysis, 1 prepare, 2 toolpath, 3 printer, 4 calibration, 5 project):
// one layout step for all of them, the left dock saved and restored across the clean ones, and
// the project page's requests.
#include <QString>
#include <QStringList>

namespace murvane::main {

class MainWindow;

inline constexpr int RECENT_PROJECTS_LIMIT = 20;

class Workspaces {
public:
    explicit Workspaces(MainWindow& window) : w(window) {}
    MainWindow& w;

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

private:
    void switch_to_prepare();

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
