#pragma once
// New, open, save and save-as of projects.
#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>

namespace murvane::main {

class MainWindow;

class ProjectController {
public:
    explicit ProjectController(MainWindow& window) : w(window) {}
    MainWindow& w;

    // Empties the window into an unnamed project; profiles and settings stay. Refused with the
    // busy box while a task runs (its late result would land in the new project). Over unsaved
    // work it first asks the closing question (ask_to_save), unless `ask` is false because
    // the caller has asked. True when done.
    bool new_project(bool ask = true);
    // Opens a project document (the file dialog when no name is given). True only when it ran
    // to the end; a failure after the window was cleared leaves it unnamed.
    bool open_project(const std::optional<QString>& file_name = std::nullopt);
    // True when the project was written.
    bool save_project();
    bool save_project_as();

    // Models in the list that differ from the project as last saved or opened (never saved counts).
    bool has_unsaved_changes();
    // The closing question over unsaved work: Save, Discard or Cancel, Save being the default;
    // Save saves (a dialog when the project is unnamed).
    enum class SaveAnswer { go_on, cancelled, save_failed };
    SaveAnswer ask_to_save();

    // The profile bar's new, open and save buttons.
    void connect_profile_bar();

    // The project's own file; none while the project is unnamed.
    const std::optional<std::filesystem::path>& project_file_path() const { return project_file_path_; }
    // Attaches the project to a file (none: unnamed) without changing what counts as saved.
    void set_project_file_path(const std::optional<std::filesystem::path>& path) { project_file_path_ = path; }
    // The project was written to this file; `saved_state` (ProjectSerializer::saved_state_text)
    // is what later changes are compared with.
    void mark_saved(const std::filesystem::path& path, std::string saved_state);
    // The project as last saved or opened; none when the models were never saved.

    // The recent projects as the start page lists them, newest first.
    const QStringList& recent_projects() const { return recent_projects_; }
    void set_recent_projects(const QStringList& paths) { recent_projects_ = paths; }

private:
    std::optional<std::filesystem::path> project_file_path_;
    std::optional<std::string> saved_project_state_;
    QStringList recent_projects_;
};

}  // namespace murvane::main
