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
// along the way and the window's own steps.
struct LanguageSwitchParts {
    QMainWindow& window;
    ui::AppCommandBar* command_bar;
    ui::ProfileBar* profile_bar;
    ui::WorkspaceBar* workspace_bar;
    ui::SettingsDock* settings;
    ui::ProjectFilesDock* project_files;
    QDockWidget* left_dock;
    ui::CollapsibleSection* project_section_panel;
    ui::CollapsibleSection* settings_section_panel;
    ui::PlacementDock* placement;
    QDockWidget* analysis_report_dock;
    QLabel* analysis_report_heading;
    QLabel* analysis_report_legend;
    QTextEdit* analysis_report_text;
    QCheckBox* analysis_map_toggle;
    QPushButton* analysis_report_save_button;
    QDockWidget* log_dock;
    QPushButton* open_log_button;
    QPushButton* copy_log_path_button;
    QPushButton* diagnostic_bundle_button;
    QPushButton* clear_log_view_button;
    QLabel* progress_label;
    QPushButton* cancel_task_button;
    QLabel* memory_status_label;
    Viewport* viewport;
    ui::PrinterWorkspaceWidget* printer_workspace;
    ui::CalibrationWorkspaceWidget* calibration_workspace;
    ui::ProjectWorkspaceWidget* project_workspace;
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
    // The window's button guard, installed late in the start: from then on a change goes over
    // the window's buttons again.
    void guard_buttons(ui::ButtonInteractionGuard* guard) { button_guard_ = guard; }

private:
    LanguageSwitchParts p_;
    ui::ButtonInteractionGuard* button_guard_ = nullptr;
};

// Qt's own texts (standard buttons, the file dialog) in the interface language: Russian loads
// Qt's Russian catalogue, English removes it. False when the catalogue is not installed.
bool use_qt_translations(const QString& lang);

}  // namespace murvane::main
