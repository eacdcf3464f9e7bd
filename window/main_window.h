#pragma once
// The desktop program's one main window. It composes: it holds its widgets, grouped by role, and
// the units (controllers, services, shell families), each of which owns the state whose rules
// it keeps. It builds the widgets first, then the units, each handed the widgets and units it
// uses, then wires them together.
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui_base/interface_language.h"
#include "units/gcode_editor_ui.h"

class QAction;
class QCheckBox;
class QDockWidget;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTextEdit;
class QThread;
class QTimer;
class QFileSystemWatcher;
class QButtonGroup;
class QPlainTextEdit;
class QLineEdit;

namespace gui_test {
struct WindowAccess;
}

namespace murvane::slicer_adapter {
class SlicerAdapter;
}
namespace murvane::diagnostics {
class SessionDiagnostics;
}
namespace murvane::workers {
class CommandWorker;
}
namespace murvane::ui {
class AppCommandBar;
class WorkspaceBar;
class ProfileBar;
class CollapsibleSection;
class ButtonInteractionGuard;
class ProjectFilesDock;
class SettingsDock;
class PlacementDock;
class PrinterWorkspaceWidget;
class CalibrationWorkspaceWidget;
class ProjectWorkspaceWidget;
class LineNumberPlainTextEdit;
struct SettingsHubHost;
}  // namespace murvane::ui
namespace murvane::profiles {
class ProfileManager;
}

namespace murvane::main {

class Viewport;
class ReportService;
class HistoryController;
class RecoveryService;
class ProjectSerializer;
class ProjectController;
class ImportController;
class SliceController;
class Preferences;
class PrinterLink;
class Playback;
class GcodeEditorUi;
class Theme;
class ProfileTransfer;
class DockLayout;
class Workspaces;
class LanguageSwitch;
class PrintOrderUi;
class FileListHandlers;
class TransformSync;
class Forwarders;
class PlacementController;
class CommandTable;
struct Command;
class ProjectDocument;

class TaskPresenter;
class TaskRunner;

using Clock = std::chrono::steady_clock;

class MainWindow : public QMainWindow {
    Q_OBJECT
    // Read by dialogs that know the window only as their parent widget.
    Q_PROPERTY(bool overhang_map_enabled READ overhang_map_enabled)

public:
    // Builds the whole window; an error while building goes to the caller. Shows nothing itself.
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    struct Folders {
        std::filesystem::path project_root;  // the program folder
        std::filesystem::path user_data_root;
        std::filesystem::path preferences_path;
        std::filesystem::path recovery_dir, recovery_path, session_marker_path;
        std::filesystem::path import_cache_dir, mesh_preview_cache_dir;
    } folders;

    struct Services {
        std::unique_ptr<diagnostics::SessionDiagnostics> diagnostics;
        QtMessageHandler qt_message_handler = nullptr;
        QtMessageHandler previous_qt_message_handler = nullptr;
        std::unique_ptr<profiles::ProfileManager> manager;  // the profile library
        std::unique_ptr<slicer_adapter::SlicerAdapter> slicer;
        ui::ButtonInteractionGuard* button_interaction_guard = nullptr;
    } services;


    // The open project; the units below read and edit it.
    ProjectDocument& document() { return *document_; }

    // The units.
    TaskRunner& runner() { return *runner_; }
    TaskPresenter& tasks() { return *tasks_; }
    ReportService& report() { return *report_; }
    RecoveryService& recovery() { return *recovery_; }
    ProjectSerializer& serializer() { return *serializer_; }
    ProjectController& project() { return *project_; }
    ImportController& import() { return *import_; }
    SliceController& slice() { return *slice_; }
    HistoryController& history_controller() { return *history_controller_; }
    PlacementController& placement_controller() { return *placement_controller_; }
    Preferences& preferences() { return *preferences_; }
    PrinterLink& printer_link() { return *printer_link_; }
    Playback& simulation() { return *simulation_; }
    GcodeEditorUi& gcode_editor_ui() { return *gcode_editor_ui_; }
    Theme& theme() { return *theme_; }
    ProfileTransfer& profiles() { return *profiles_; }
    DockLayout& docks() { return *docks_; }
    Workspaces& workspaces() { return *workspaces_; }
    LanguageSwitch& language_switch() { return *language_switch_; }
    PrintOrderUi& print_order() { return *print_order_; }
    FileListHandlers& file_list() { return *file_list_; }
    TransformSync& transforms() { return *transforms_; }
    Forwarders& forwarders() { return *forwarders_; }
    // The menu, command bar and key commands.
    CommandTable& commands() { return *commands_; }

    // Fills the command bar's file menu from the current actions.
    void bind_command_bar();

    // The command table's actions made anew in the current language, with the menu bar.
    void build_menu();

    // Dialog launchers, error box and analysis report.
    void open_app_settings();
    // What the settings hub reads from and does to this window.
    ui::SettingsHubHost settings_hub_host();
    bool overhang_map_enabled() const;
    void open_help();
    void open_about();
    void open_partners();
    void show_error(const QString& title, const QString& text);
    void set_analysis_report(const std::optional<QString>& text);
    void save_analysis_report();

    // Number of files in the project file list (0 while the list does not exist).
    int project_file_count() const;
    // The window's language and theme flag, mirrored into the "language" and "dark" dynamic
    // properties that child widgets read from their top-level window.
    void set_language(const QString& lang);
    void set_dark(bool dark);
    const QString& language() const { return language_.current(); }
    // The language as an object: units keep their copy following its changed signal.
    const InterfaceLanguage& interface_language() const { return language_; }
    bool dark() const { return dark_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend struct ::gui_test::WindowAccess;

    // The widgets, by group. Units get the ones they use at construction; tests reach them through
    // gui_test::parts.
    struct CentralArea {
        Viewport* viewport = nullptr;
        QWidget* viewport_shell = nullptr;
        QPushButton* left_edge_tab = nullptr;
        QPushButton* right_edge_tab = nullptr;
        QPushButton* bottom_edge_tab = nullptr;
        QStackedWidget* central_stack = nullptr;
        ui::PrinterWorkspaceWidget* printer_workspace = nullptr;
        ui::CalibrationWorkspaceWidget* calibration_workspace = nullptr;
        ui::ProjectWorkspaceWidget* project_workspace = nullptr;
    } central;

    struct Toolbars {
        ui::AppCommandBar* command_bar = nullptr;
        ui::WorkspaceBar* workspace_bar = nullptr;
        ui::ProfileBar* profile_bar = nullptr;
    } toolbars;

    struct LeftDock {
        ui::ProjectFilesDock* project_files = nullptr;
        ui::SettingsDock* settings = nullptr;
        ui::CollapsibleSection* project_section_panel = nullptr;
        ui::CollapsibleSection* settings_section_panel = nullptr;
        QWidget* left_scroll_content = nullptr;
        QScrollArea* left_scroll = nullptr;
        QDockWidget* left_dock = nullptr;
    } left;

    struct RightDock {
        ui::PlacementDock* placement = nullptr;
    } right;

    struct AnalysisDock {
        QDockWidget* analysis_report_dock = nullptr;
        QLabel* analysis_report_heading = nullptr;
        QLabel* analysis_report_legend = nullptr;
        QTextEdit* analysis_report_text = nullptr;
        QCheckBox* analysis_map_toggle = nullptr;
        QPushButton* analysis_report_save_button = nullptr;
    } analysis;

    struct LogDock {
        QTextEdit* log = nullptr;
        QWidget* log_toolbar = nullptr;
        QPushButton* open_log_button = nullptr;
        QPushButton* copy_log_path_button = nullptr;
        QPushButton* diagnostic_bundle_button = nullptr;
        QPushButton* clear_log_view_button = nullptr;
        QWidget* log_container = nullptr;
        QDockWidget* log_dock = nullptr;
    } log;

    struct StatusArea {
        QLabel* progress_label = nullptr;
        QProgressBar* progress_bar = nullptr;
        QPushButton* cancel_task_button = nullptr;
        QLabel* memory_status_label = nullptr;
    } status;

    GcodeEditorWidgets editor;

    // The construction stages, called by the constructor in this order: the state, the services
    // and every widget; then the units, each handed what exists; then the wiring between them.
    void build_state_and_services();
    void build_central_area();
    void build_toolbars();
    void build_left_dock();
    void build_gcode_editor_dock();
    void build_placement_dock();
    void build_analysis_dock();
    void build_log_dock();
    void build_status_bar();
    void build_units();
    void connect_units();
    void connect_command_rules();
    void build_shortcuts();
    void complete_startup();
    // The Qt message handler of this window, and the previous one put back.
    void install_qt_message_handler();
    void restore_qt_message_handler();

    void close_event(QCloseEvent* event);
    // The window's commands, declared once (main_window_commands.cpp).
    std::vector<Command> command_list();

    InterfaceLanguage language_{QStringLiteral("ru")};
    bool dark_ = false;

    std::unique_ptr<ProjectDocument> document_;
    std::unique_ptr<TaskRunner> runner_;
    TaskPresenter* tasks_ = nullptr;  // a child of the window
    std::unique_ptr<ReportService> report_;
    std::unique_ptr<RecoveryService> recovery_;
    std::unique_ptr<ProjectSerializer> serializer_;
    std::unique_ptr<ProjectController> project_;
    std::unique_ptr<ImportController> import_;
    std::unique_ptr<SliceController> slice_;
    std::unique_ptr<HistoryController> history_controller_;
    std::unique_ptr<PlacementController> placement_controller_;
    std::unique_ptr<Preferences> preferences_;
    std::unique_ptr<PrinterLink> printer_link_;
    std::unique_ptr<Playback> simulation_;
    std::unique_ptr<GcodeEditorUi> gcode_editor_ui_;
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<ProfileTransfer> profiles_;
    std::unique_ptr<DockLayout> docks_;
    std::unique_ptr<Workspaces> workspaces_;
    std::unique_ptr<LanguageSwitch> language_switch_;
    std::unique_ptr<PrintOrderUi> print_order_;
    std::unique_ptr<FileListHandlers> file_list_;
    std::unique_ptr<TransformSync> transforms_;
    std::unique_ptr<Forwarders> forwarders_;
    std::unique_ptr<CommandTable> commands_;
};

// Copies the legacy preferences file to target with its times and permission bits, only when
// target does not exist; false when nothing was copied (a failed copy included).
bool copy_legacy_preferences(const std::filesystem::path& legacy, const std::filesystem::path& target);

// The first n characters (code points) of a text.
QString first_characters(const QString& text, int n);

}  // namespace murvane::main
