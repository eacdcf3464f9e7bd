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
};

}  // namespace murvane::main
