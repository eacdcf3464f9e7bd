#pragma once
// The rest of the window brought into line with the operator's changes of the project file
// list: hiding a model, removing files, clearing the list.
#include <QObject>
#include <QString>

namespace murvane::main {

class MainWindow;
class ProjectDocument;

// Whether two paths name the same file: absolute, links resolved as far as they exist; neither
// file has to exist.
bool same_file(const QString& a, const QString& b);

// A child of the window; its connections have it as their context.
class FileListHandlers : public QObject {
    Q_OBJECT

public:
    FileListHandlers(MainWindow& window, ProjectDocument& document);
    MainWindow& w;

    void on_project_file_visibility_changed(const QString& path, bool visible);
    void on_project_file_removed(const QString& path);
    void on_project_files_cleared();
    void clear_loaded_model();
    void forget_import_mapping(const QString& runtime_path);

    // The project list's removal, clearing and visibility signals.
    void connect_project_list();

private:
    ProjectDocument& doc_;
};

}  // namespace murvane::main
