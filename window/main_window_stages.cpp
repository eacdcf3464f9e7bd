// The window's own construction stages: state and services, the central area, the tool bars,
// the left dock and the status bar; then the units and their wiring, and the start-up completion.
#include "window/main_window.h"
#include "units/commands.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>

#include "units/import_controller.h"
#include "units/placement_controller.h"
#include "units/project_controller.h"
#include "units/project_serializer.h"
#include "units/slice_controller.h"
#include "units/task_presenter.h"
#include "units/workers.h"
#include "core/atomic_file.h"
#include "core/profile_manager.h"
#include "core/user_data.h"
#include "engine/slicer_adapter.h"
#include "units/diagnostics.h"
#include "units/dock_layout.h"
#include "units/file_list_handlers.h"
#include "units/forwarders.h"
#include "units/gcode_editor_ui.h"
#include "units/playback.h"
#include "units/printer_link.h"
#include "gui_base/i18n.h"
#include "units/language_switch.h"
#include "window/program_folders.h"
#include "units/playback.h"
#include "units/preferences.h"
#include "units/printer_link.h"
#include "units/print_order_ui.h"
#include "units/profile_transfer.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "units/theme.h"
#include "units/transform_sync.h"
#include "gui_base/version.h"
#include "scene/viewport.h"
#include "units/workspaces.h"
#include "units/recovery_service.h"
#include "units/report_service.h"
#include "ui/calibration_workspace.h"
#include "ui/common_widgets.h"
#include "ui/help_widgets.h"
#include "ui/project_files_dock.h"
#include "ui/project_workspace.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"

namespace murvane::main {

namespace fs = std::filesystem;
using i18n::t;
using qt_support::guarded;

namespace {

// Qt takes a plain function as its message handler; it reaches the window that installed it
// through this pointer, which is cleared when the previous handler is put back.
std::atomic<MainWindow*> g_message_window{nullptr};

void route_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Straight to the journal: the handler is in place before the report service exists.
    if (MainWindow* window = g_message_window.load(); window && window->services.diagnostics)
        journal_qt_message(*window->services.diagnostics, type, context, message);
}

}  // namespace

bool copy_legacy_preferences(const fs::path& legacy, const fs::path& target) {
    std::error_code ec;
    // The per-user file wins whatever its age; the legacy file is only looked at without it.
    if (fs::exists(target, ec) || ec) return false;
    if (!fs::is_regular_file(legacy, ec)) return false;
    try {
        atomic_file::copy_with_times(legacy, target);
        return true;
    } catch (const std::exception&) {
        return false;  // a failed copy is no reason to stop the start
    }
}

void MainWindow::install_qt_message_handler() {
    services.qt_message_handler = &route_qt_message;
    g_message_window.store(this);
    services.previous_qt_message_handler = qInstallMessageHandler(services.qt_message_handler);
}

void MainWindow::restore_qt_message_handler() {
    if (g_message_window.load() != this) return;
    qInstallMessageHandler(services.previous_qt_message_handler);
    g_message_window.store(nullptr);
    services.qt_message_handler = nullptr;
}

void MainWindow::build_state_and_services() {
    workers::register_metatypes();
    setObjectName(QStringLiteral("MainWindow"));

    // Folders: everything after reads or writes below the per-user data folder.
    folders.project_root = program_folder();
    folders.user_data_root = persistent_user_data_root(folders.project_root);
    fs::create_directories(folders.user_data_root);
    user_data::migrate_portable_user_data(folders.project_root, folders.user_data_root);

    // A journal that cannot be made ends the window's construction.
    services.diagnostics = std::make_unique<diagnostics::SessionDiagnostics>(folders.user_data_root, version::APP_VERSION);
    services.diagnostics->install_exception_hooks();
    install_qt_message_handler();
    services.manager = std::make_unique<profiles::ProfileManager>(folders.project_root, "ru",
                                                                  folders.user_data_root / "qt_profiles");
    services.slicer = std::make_unique<slicer_adapter::SlicerAdapter>(folders.project_root);

    set_language(QStringLiteral("ru"));
    set_dark(false);

    const fs::path settings_dir = folders.user_data_root / "settings";
    fs::create_directories(settings_dir);
    folders.preferences_path = settings_dir / "user_preferences.json";
    copy_legacy_preferences(folders.project_root / "settings" / "user_preferences.json", folders.preferences_path);

    folders.recovery_dir = folders.user_data_root / "work" / "recovery";
    folders.recovery_path = folders.recovery_dir / "recovery.ostv";
    folders.session_marker_path = folders.recovery_dir / "session_active.json";

    folders.import_cache_dir = folders.user_data_root / "work" / "format_import_cache";
    fs::create_directories(folders.import_cache_dir);

    setWindowTitle(t(language(), QStringLiteral("app_title")));
    resize(1600, 950);
    setMinimumSize(980, 620);
    setDockNestingEnabled(false);
}

void MainWindow::build_central_area() {
    central.viewport = new Viewport();
    folders.mesh_preview_cache_dir = folders.user_data_root / "work" / "mesh_preview_cache";
    fs::create_directories(folders.mesh_preview_cache_dir);
    central.viewport->preview_cache_dir = folders.mesh_preview_cache_dir;

    central.viewport_shell = new QWidget();
    auto* shell_layout = new QVBoxLayout(central.viewport_shell);
    shell_layout->setContentsMargins(0, 0, 0, 0);
    shell_layout->setSpacing(0);
    shell_layout->addWidget(central.viewport, 1);

    // The tabs float over the view; position_panel_tabs places them.
    const auto tab = [this](QPushButton*& slot, const char* caption, const char* name, int width, int height,
                            const char* tooltip) {
        slot = new QPushButton(QString::fromLatin1(caption), central.viewport);
        slot->setObjectName(QString::fromLatin1(name));
        slot->setFixedSize(width, height);
        slot->setToolTip(t(language(), QString::fromLatin1(tooltip)));
    };
    tab(central.left_edge_tab, ">", "sidePanelTab", 26, 58, "hide_left_panels");
    tab(central.right_edge_tab, "<", "sidePanelTab", 26, 58, "hide_right_panel");
    tab(central.bottom_edge_tab, "^", "bottomPanelTab", 56, 24, "hide_log_panel");

    central.printer_workspace = new ui::PrinterWorkspaceWidget(language());
    central.calibration_workspace = new ui::CalibrationWorkspaceWidget(language());
    central.project_workspace = new ui::ProjectWorkspaceWidget(
        qt_text::from_std((folders.user_data_root / "settings" / "recent_projects.json").string()), nullptr,
        language());

    central.central_stack = new QStackedWidget();
    for (QWidget* page_widget : {central.viewport_shell, static_cast<QWidget*>(central.printer_workspace),
                                 static_cast<QWidget*>(central.calibration_workspace),
                                 static_cast<QWidget*>(central.project_workspace)})
        central.central_stack->addWidget(page_widget);
    setCentralWidget(central.central_stack);
}

void MainWindow::build_toolbars() {
    toolbars.command_bar = new ui::AppCommandBar(language());
    addToolBar(Qt::TopToolBarArea, toolbars.command_bar);
    toolbars.workspace_bar = new ui::WorkspaceBar(language());
    toolbars.command_bar->set_workspace_widget(toolbars.workspace_bar);
    toolbars.command_bar->set_context_widget(nullptr);
    addToolBarBreak(Qt::TopToolBarArea);
    toolbars.profile_bar = new ui::ProfileBar(language());
    addToolBar(Qt::TopToolBarArea, toolbars.profile_bar);
    if (toolbars.profile_bar->project_section) toolbars.profile_bar->project_section->hide();
    if (toolbars.profile_bar->utility_section) toolbars.profile_bar->utility_section->hide();

    // Never shown (the docks' unit still connects them): the edge tabs toggle the panels.
    for (QPushButton* button : {toolbars.workspace_bar->left_panels_button, toolbars.workspace_bar->right_panel_button,
                                toolbars.workspace_bar->log_panel_button})
        if (button) button->hide();
}

void MainWindow::build_left_dock() {
    left.project_files = new ui::ProjectFilesDock(language());
    left.settings = new ui::SettingsDock(language());

    // Only the two forms' contents are shown, each in a section; the dock frames stay hidden
    // (the window owns them).
    QWidget* project_widget = left.project_files->content;
    QWidget* settings_widget = left.settings->content;
    for (QDockWidget* frame : {static_cast<QDockWidget*>(left.project_files), static_cast<QDockWidget*>(left.settings)}) {
        frame->setParent(this);
        frame->hide();
    }
    left.project_files->setFloating(false);
    project_widget->setMinimumHeight(225);
    settings_widget->setMinimumHeight(330);
    left.project_section_panel =
        new ui::CollapsibleSection(t(language(), QStringLiteral("project_files")), project_widget, language());
    left.settings_section_panel =
        new ui::CollapsibleSection(t(language(), QStringLiteral("settings")), settings_widget, language());
    left.project_section_panel->set_expanded_minimum_height(270);
    left.settings_section_panel->set_expanded_minimum_height(360);

    left.left_scroll_content = new QWidget();
    left.left_scroll_content->setObjectName(QStringLiteral("leftScrollContent"));
    auto* left_layout = new QVBoxLayout(left.left_scroll_content);
    left_layout->setContentsMargins(10, 10, 10, 12);
    left_layout->setSpacing(14);
    left_layout->addWidget(left.project_section_panel);
    left_layout->addWidget(left.settings_section_panel);
    left_layout->addStretch(1);

    left.left_scroll = new QScrollArea();
    left.left_scroll->setObjectName(QStringLiteral("leftDockScroll"));
    left.left_scroll->setWidgetResizable(true);
    left.left_scroll->setFrameShape(QFrame::NoFrame);
    left.left_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    left.left_scroll->setWidget(left.left_scroll_content);

    left.left_dock = new QDockWidget(t(language(), QStringLiteral("project_files")) + QStringLiteral(" / ") +
                                         t(language(), QStringLiteral("settings")),
                                     this);
    left.left_dock->setWidget(left.left_scroll);
    left.left_dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    left.left_dock->setAllowedAreas(Qt::LeftDockWidgetArea);
    left.left_dock->setMinimumWidth(300);
    left.left_dock->setMaximumWidth(300);
    left.left_scroll->setMinimumWidth(298);
    left.left_scroll->setMaximumWidth(298);
    left.left_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    left.left_scroll_content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addDockWidget(Qt::LeftDockWidgetArea, left.left_dock);
}

void MainWindow::build_status_bar() {
    status.progress_label = new QLabel(t(language(), QStringLiteral("progress_ready")));
    status.progress_bar = new QProgressBar();
    status.progress_bar->setFixedWidth(260);
    status.progress_bar->setRange(0, 100);
    status.progress_bar->setValue(0);
    status.cancel_task_button = new QPushButton(t(language(), QStringLiteral("cancel_task")));
    status.cancel_task_button->setVisible(false);
    status.cancel_task_button->setMinimumWidth(90);
    statusBar()->addPermanentWidget(status.progress_label);
    statusBar()->addPermanentWidget(status.progress_bar);
    statusBar()->addPermanentWidget(status.cancel_task_button);
    status.memory_status_label = new QLabel(t(language(), QStringLiteral("memory_status")));
    status.memory_status_label->setToolTip(t(language(), QStringLiteral("memory_status_tip")));
    statusBar()->addPermanentWidget(status.memory_status_label);
}

void MainWindow::connect_units() {
    recovery().connect_serializer();
    slice().connect_task_runner();
    recovery().start_session();

    // The view: the handlers first, then the journal lines.
    transforms().connect_viewport();
    import().connect_viewport();
    forwarders().connect_viewport(central.viewport);
    docks().connect_edge_tabs();
    connect(central.viewport, &Viewport::resized, &docks(),
            guarded("position_panel_tabs", [this] { docks().position_panel_tabs(); }));
    ui::ProjectWorkspaceWidget* page = central.project_workspace;
    connect(page, &ui::ProjectWorkspaceWidget::new_requested, &workspaces(),
            guarded("project_workspace_new", [this] { workspaces().project_workspace_new(); }));
    connect(page, &ui::ProjectWorkspaceWidget::open_requested, &workspaces(),
            guarded("project_workspace_open", [this] { workspaces().project_workspace_open(); }));
    connect(page, &ui::ProjectWorkspaceWidget::open_path_requested, &workspaces(),
            guarded("project_workspace_open_path",
                    [this](const QString& path) { workspaces().project_workspace_open_path(path); }));
    connect(page, &ui::ProjectWorkspaceWidget::recent_changed, &workspaces(),
            guarded("sync_recent_projects_from_workspace",
                    [this](const QStringList& paths) { workspaces().sync_recent_projects_from_workspace(paths); }));
    // The page read its list before this connection existed: this copy is the window's first view of it.
    project().set_recent_projects(page->paths());
    docks().position_panel_tabs();

    // The tool bars.
    connect(toolbars.profile_bar->language, &QComboBox::currentTextChanged, &language_switch(),
            guarded("change_language", [this](const QString& value) { language_switch().change_language(value); }));
    connect(toolbars.profile_bar->theme, &QComboBox::currentIndexChanged, &theme(),
            guarded("change_theme_from_combo", [this] { theme().change_theme_from_combo(); }));
    profiles().connect_profile_bar();
    // The bar's command buttons run the commands of the table.
    ui::ProfileBar* bar = toolbars.profile_bar;
    const std::pair<QAbstractButton*, const char*> buttons[] = {
        {bar->new_project_button, "new_project"}, {bar->open_project_button, "open_project"},
        {bar->save_project_button, "save_project"}, {bar->open_button, "open_dxf"}, {bar->profiles_button, "profiles"},
        {bar->analyze_button, "analyze"}, {bar->slice_button, "slice"}, {bar->export_button, "export_gcode"}};
    for (const auto& [button, id] : buttons) commands().bind_button(button, id);
    connect(toolbars.workspace_bar, &ui::WorkspaceBar::changed, &workspaces(),
            guarded("set_workspace_index", [this](int index) { workspaces().set_workspace_index(index); }));
    docks().connect_workspace_panel_buttons();

    // The left dock and the G-code editor.
    connect(left.settings, &ui::SettingsDock::recovery_interval_changed, this,
            guarded("update_recovery_timer_interval", [this] { recovery().update_recovery_timer_interval(); }));
    forwarders().connect_left_dock_requests(left.settings, left.project_files);
    gcode_editor_ui().connect_editor();
    gcode_editor_ui().make_editor_shortcuts();

    // The project files and the bed: the list's handlers first, then the journal lines and the
    // print-order syncs.
    import().connect_project_list();
    file_list().connect_project_list();
    forwarders().connect_project_files(left.project_files);
    profiles().connect_bed_fields();

    // The placement dock and the analysis report.
    import().connect_mesh_repair();
    connect(analysis.analysis_map_toggle, &QCheckBox::toggled, &slice(),
            guarded("set_overhang_map_enabled", [this](bool enabled) { slice().set_overhang_map_enabled(enabled); }));
    // A title without a hide button: the workspace decides when this dock shows.
    docks().make_dock_titlebar(analysis.analysis_report_dock,
                               t(language(), QStringLiteral("intelligent_analysis_title")), QString());
    transforms().connect_placement_dock();
    slice().connect_view_controls();
    slice().connect_scene_models();
    // Copy, mirror and arrangement: the handler first, then its journal line.
    placement_controller().connect_dock_requests();
    forwarders().connect_placement_requests(right.placement);
    print_order().connect_placement_dock();
    simulation().connect_dock();
    printer_link().connect_panels();
    // A fresh window has no project files: the dock's order list ends up empty, emitting nothing.
    print_order().sync_print_order_ui();
    printer_link().queue_first_port_scan();

    connect_command_rules();
    project().connect_document();
    build_shortcuts();

    // The log dock and the status bar.
    report().connect_log_toolbar();
    docks().refresh_dock_titlebars();
    docks().connect_dock_visibility();
    tasks().start_memory_refresh();
}

void MainWindow::complete_startup() {
    build_menu();
    bind_command_bar();
    menuBar()->hide();
    services.button_interaction_guard = ui::install_button_interaction_guard(this);
    language_switch().guard_buttons(services.button_interaction_guard);
    profiles().refresh_profile_controls();
    // With a preferences file this ends with change_language, so a stored "en" reaches every
    // widget built above in Russian.
    preferences().load_user_preferences();
    QTimer::singleShot(0, this, guarded("normalize_window_and_docks", [this] { docks().normalize_window_and_docks(); }));
    profiles().apply_all_selected_profiles();
    toolbars.workspace_bar->set_current_index(1);
    workspaces().show_side_docks();
    {
        const QSignalBlocker block(toolbars.profile_bar->workspace);
        toolbars.profile_bar->workspace->setCurrentIndex(0);
    }
    recovery().start_snapshot_timer();
    // What project writes of a killed run left beside the projects and the recovery snapshot.
    serializer().remove_stale_project_temporaries({folders.recovery_dir});
    log.log_dock->hide();
    theme().apply_theme(dark_);
    statusBar()->showMessage(t(language(), QStringLiteral("status_ready")));
    report().log_message(t(language(), QStringLiteral("status_ready")));
    profiles().update_viewport_bed_from_profile();
    workspaces().update_workspace_mode();
    report().log_message(t(language(), QStringLiteral("viewport_bed_ready")));
    report().log_message(t(language(), QStringLiteral("shortcut_r_fixed")));
    report().install_action_audit();
    const std::string session_log = services.diagnostics->session_path.string();
    services.diagnostics->event("UI_READY", {{"window_size", {width(), height()}},
                                             {"theme", dark_ ? "dark" : "light"},
                                             {"language", language().toStdString()},
                                             {"session_log", session_log}});
    report().log_message(t(language(), QStringLiteral("session_log"))
                             .replace(QStringLiteral("{path}"), QString::fromStdString(session_log)));
    // The document starts from what start-up put in the views (profiles applied, preferences
    // loaded); from here each view reports its own changes.
    project().record_views();
    // Queued last: it runs after the normalisations queued above.
    QTimer::singleShot(0, this, guarded("offer_crash_recovery", [this] { recovery().offer_crash_recovery(); }));
    // Only a fully built window takes over the barrier's reports.
    qt_support::set_unhandled_reporter([this](const QString& where, std::exception_ptr error) {
        report().report_unhandled(where, error);
    });
}

}  // namespace murvane::main
