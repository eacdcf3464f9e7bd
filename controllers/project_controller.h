#pragma once
// New, open, save and save-as of projects. Stand-in until project control is built: the
// commands exist; open only checks the document and attaches the window to the file; save
// reports that nothing was written.
#include <QString>

#include <optional>

namespace murvane::main {

class MainWindow;

class ProjectController {
public:
    explicit ProjectController(MainWindow& window) : w(window) {}
    MainWindow& w;

    void new_project() {}
    // True when the project was opened; a failure has been reported to the operator.
    bool open_project(const std::optional<QString>& file_name = std::nullopt);
    // True when the project was written.
    bool save_project() { return false; }
    bool save_project_as() { return false; }
};

}  // namespace murvane::main
