#pragma once
// Light and dark look: one complete style sheet on the application, the "darkTheme" property the
// themed widgets read, and the profile bar's theme combo kept in step.
#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace murvane::ui {
class AppCommandBar;
class PlacementDock;
class PrinterWorkspaceWidget;
class ProfileBar;
class ProjectFilesDock;
class ProjectWorkspaceWidget;
class WorkspaceBar;
}  // namespace murvane::ui

namespace murvane::main {

class ReportService;
class Viewport;

// The complete application style sheet of a theme; its eight icons are taken from `icon_dir`
// (absolute, forward slashes).
QString theme_style_sheet(bool dark, const QString& icon_dir);

// What a theme change repaints: the window's whole widget tree for the themed icons, the
// widgets that draw their own themed parts, and the window's theme flag.
struct ThemeParts {
    QWidget& root;
    ui::ProjectWorkspaceWidget* project_workspace;
    ui::PrinterWorkspaceWidget* printer_workspace;
    ui::PlacementDock* placement;
    ui::AppCommandBar* command_bar;
    ui::WorkspaceBar* workspace_bar;
    ui::ProfileBar* profile_bar;
    ui::ProjectFilesDock* project_files;
    Viewport* viewport;
    ReportService& report;
    // The window's theme flag and its "dark" property.
    std::function<void(bool dark)> set_dark;
};

class Theme : public QObject {
public:
    explicit Theme(ThemeParts parts, QObject* parent = nullptr);

    void apply_theme(bool dark);
    void change_theme_from_combo();

private:
    ThemeParts p_;
};

}  // namespace murvane::main
