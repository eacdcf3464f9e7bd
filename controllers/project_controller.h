#pragma once
// New, open, save and save-as of projects.
#include <QString>

#include <optional>

namespace murvane::main {

class MainWindow;

class ProjectController {
public:
    explicit ProjectController(MainWindow& window) : w(window) {}
    MainWindow& w;

    // Empties the window into an unnamed project; profiles and settings stay. Refused with the
    // busy box while a task runs (its late result would land in the new project). True when done.
    bool new_project();
    // Opens a project document (the file dialog when no name is given). True only when it ran
    // to the end; a failure after the window was cleared leaves it unnamed.
    bool open_project(const std::optional<QString>& file_name = std::nullopt);
    // True when the project was written.
    bool save_project();
    bool save_project_as();
};

}  // namespace murvane::main
