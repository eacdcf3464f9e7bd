#pragma once
// Switching the interface language in place: every long-lived part retranslates itself in a
// fixed order, the window's actions are made anew.
#include <QObject>
#include <QString>

#include <functional>

class QCheckBox;
class QDockWidget;
class QLabel;
class QMainWindow;
class QPushButton;
class QTextEdit;

namespace murvane::ui {
class AppCommandBar;
class ButtonInteractionGuard;
class CalibrationWorkspaceWidget;
class CollapsibleSection;
class PlacementDock;
class PrinterWorkspaceWidget;
class ProfileBar;
class ProjectFilesDock;
class ProjectWorkspaceWidget;
class SettingsDock;
class WorkspaceBar;
}  // namespace murvane::ui

namespace murvane::main {

class DockLayout;
class ImportController;
class ReportService;
class TaskRunner;
class Viewport;
class Workspaces;

// Everything that retranslates, in the order it does: the window (title, status line, help
// widgets and the button guard over its tree), the tool bars, the left dock, the placement dock,
// the analysis and log docks, the status bar, the viewport and the pages; then the units asked
// along the way and the window's own steps. The unit exists before these widgets, so it holds
// the window's slots for them.
struct LanguageSwitchParts {
    QMainWindow& window;
    ui::AppCommandBar* const& command_bar;
    ui::ProfileBar* const& profile_bar;
    ui::WorkspaceBar* const& workspace_bar;
    ui::SettingsDock* const& settings;
    ui::ProjectFilesDock* const& project_files;
    QDockWidget* const& left_dock;
    ui::CollapsibleSection* const& project_section_panel;
    ui::CollapsibleSection* const& settings_section_panel;
    ui::PlacementDock* const& placement;
    QDockWidget* const& analysis_report_dock;
    QLabel* const& analysis_report_heading;
    QLabel* const& analysis_report_legend;
    QTextEdit* const& analysis_report_text;
    QCheckBox* const& analysis_map_toggle;
    QPushButton* const& analysis_report_save_button;
    QDockWidget* const& log_dock;
    QPushButton* const& open_log_button;
    QPushButton* const& copy_log_path_button;
    QPushButton* const& diagnostic_bundle_button;
    QPushButton* const& clear_log_view_button;
    QLabel* const& progress_label;
    QPushButton* const& cancel_task_button;
    QLabel* const& memory_status_label;
    ui::ButtonInteractionGuard* const& button_interaction_guard;
    Viewport* const& viewport;
    ui::PrinterWorkspaceWidget* const& printer_workspace;
    ui::CalibrationWorkspaceWidget* const& calibration_workspace;
    ui::ProjectWorkspaceWidget* const& project_workspace;
    ReportService& report;
    ImportController& import;
    DockLayout& docks;
    Workspaces& workspaces;
    TaskRunner& runner;
    // The window's language and its "language" property, Qt's catalogue and the profiles' language.
    std::function<void(const QString& lang)> set_language;
    // The command table's actions made anew, with the menu bar.
    std::function<void()> build_menu;
    // The command bar's file menu filled from the new actions.
    std::function<void()> bind_command_bar;
};

// Its deferred calls have it as their context.
class LanguageSwitch : public QObject {
public:
    explicit LanguageSwitch(LanguageSwitchParts parts, QObject* parent = nullptr);

    // "English" gives English, any other text Russian.
    void change_language(const QString& value);

private:
    LanguageSwitchParts p_;
};

// Qt's own texts (standard buttons, the file dialog) in the interface language: Russian loads
// Qt's Russian catalogue, English removes it. False when the catalogue is not installed.
bool use_qt_translations(const QString& lang);

}  // namespace murvane::main
