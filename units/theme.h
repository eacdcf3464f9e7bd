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
// widgets that draw their own themed parts, and the window's theme flag. The unit exists before
// these widgets, so it holds the window's slots for them.
struct ThemeParts {
    QWidget& root;
    ui::ProjectWorkspaceWidget* const& project_workspace;
    ui::PrinterWorkspaceWidget* const& printer_workspace;
    ui::PlacementDock* const& placement;
    ui::AppCommandBar* const& command_bar;
    ui::WorkspaceBar* const& workspace_bar;
    ui::ProfileBar* const& profile_bar;
    ui::ProjectFilesDock* const& project_files;
    Viewport* const& viewport;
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
