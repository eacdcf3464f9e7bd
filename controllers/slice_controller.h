#pragma once
// The background-task runner, slicing and export. Stand-in until slice control is built: the
// panel commands and an empty export.
namespace murvane::main {

class MainWindow;

class SliceController {
public:
    explicit SliceController(MainWindow& window) : w(window) {}
    MainWindow& w;

    void show_project_files_panel();
    void show_placement_panel() {}
    void show_log_panel();
    void export_gcode() {}
    // Shows or hides the overhang map with the settings' maximum angle (1 to 89 degrees); showing
    // it switches to the analysis workspace.
    void set_overhang_map_enabled(bool enabled);
};

}  // namespace murvane::main
