#pragma once
// The six workspaces (0 analysis, 1 prepare, 2 toolpath, 3 printer, 4 calibration, 5 project):
// one layout step for all of them, the left dock saved and restored across the clean ones, and
// the project page's requests.
#include <QObject>
#include <QString>
#include <QStringList>

namespace murvane::main {

class MainWindow;

inline constexpr int RECENT_PROJECTS_LIMIT = 20;

// Lays out the whole window for each workspace (its docks, tool bars, menu actions and size) and
// asks half of the window's units, so it takes the whole window.
class Workspaces : public QObject {
    Q_OBJECT

public:
    explicit Workspaces(MainWindow& window);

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

    MainWindow& w;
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
