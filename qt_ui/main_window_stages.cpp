// The window's own construction stages: state and services, the central area, the tool bars,
// the left dock with its project-file and bed wiring, the status bar and the start-up completion.
#include "qt_ui/main_window.h"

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
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "controllers/import_controller.h"
#include "controllers/placement_controller.h"
#include "controllers/project_controller.h"
#include "controllers/slice_controller.h"
#include "controllers/workers.h"
#include "core/profile_manager.h"
#include "core/user_data.h"
#include "engine/slicer_adapter.h"
#include "qt_ui/diagnostics.h"
#include "qt_ui/dock_layout.h"
#include "qt_ui/file_list_handlers.h"
#include "qt_ui/forwarders.h"
#include "qt_ui/i18n.h"
#include "qt_ui/language_switch.h"
#include "qt_ui/main.h"
#include "qt_ui/preferences.h"
#include "qt_ui/print_order_ui.h"
#include "qt_ui/profile_transfer.h"
#include "qt_ui/qt_support.h"
#include "qt_ui/qt_text.h"
#include "qt_ui/theme.h"
#include "qt_ui/transform_sync.h"
#include "qt_ui/version.h"
#include "qt_ui/viewport.h"
#include "qt_ui/workspaces.h"
#include "services/recovery_service.h"
#include "services/report_service.h"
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

// Prepares folders, services and timers, then assembles the window around them and finally brings
// it into its starting state. The first stage must lead, because later ones read its folder paths,
// its language and the service objects it creates. Widgets are kept in member groups such as
// central, toolbars and left, and their signals are passed through guarded to controllers and
// helpers. complete_startup must come last: it touches the bars, the left, placement and log
// docks, and the diagnostics journal.
void MainWindow::build_state_and_services() {
    // Runs before any connection is made here, so the types are known to Qt's meta-type system
    // before a signal carries one.
    workers::register_metatypes();
    // The hooks look up their controller when called, not when assigned, so they can be set before
    // the services below exist. They capture the window itself and must not outlive it.
    forwarders().hooks.mirror_selected_model = [this](const QStringList& axes) {
        placement_controller().mirror_selected_model(axes);
    };
    forwarders().hooks.auto_arrange_models = [this](double distance, const QString& mode) {
        placement_controller().auto_arrange_models(distance, mode);
    };
    forwarders().hooks.copy_selected_model = [this](int count) { placement_controller().copy_selected_model(count); };
    setObjectName(QStringLiteral("MainWindow"));
    // Starting values, set before the first translated text, the window title. The stored
    // preferences are loaded in complete_startup, when the widgets already exist.
    set_language(QStringLiteral("ru"));
    set_dark(false);
    setWindowTitle(t(state.language, QStringLiteral("app_title")));
    setMinimumSize(980, 620);

    // Folders first: everything after reads or writes below the per-user data folder.
    folders.project_root = program_folder();
    folders.user_data_root = persistent_user_data_root(folders.project_root);
    // This overload throws if the folder cannot be created, which ends the stage; a folder that
    // already exists is no error.
    fs::create_directories(folders.user_data_root);
    // Must precede the preferences check below, so that a file already brought over by the
    // migration is found and not replaced by the bundled one.
    user_data::migrate_portable_user_data(folders.project_root, folders.user_data_root);
    const fs::path settings_dir = folders.user_data_root / "settings";
    fs::create_directories(settings_dir);
    folders.preferences_path = settings_dir / "user_preferences.json";
    {
        const fs::path bundled = folders.project_root / "settings" / "user_preferences.json";
        // With an error code these calls report failure instead of throwing, so a missing or
        // unreadable bundled file does not stop the start.
        std::error_code ec;
        // On a first start the user's file is missing and the bundled one is copied; on later
        // starts it exists and the user's changes stay. If the check itself fails it yields false,
        // but copy_file without options still refuses to overwrite an existing file.
        if (!fs::exists(folders.preferences_path, ec) && fs::is_regular_file(bundled, ec))
            fs::copy_file(bundled, folders.preferences_path, ec);  // a failed copy is ignored
    }
    // These assignments only compose paths. Of the recovery, import and preview folders, just the
    // preview cache is created in this stage.
    folders.recovery_dir = folders.user_data_root / "recovery";
    folders.recovery_path = folders.recovery_dir / "recovery_project.ostv";
    folders.session_marker_path = folders.recovery_dir / "session_active.json";
    folders.import_cache_dir = folders.user_data_root / "import_cache";
    folders.mesh_preview_cache_dir = folders.user_data_root / "work" / "mesh_preview_cache";
    // Creates the intermediate work folder as well.
    fs::create_directories(folders.mesh_preview_cache_dir);

    // The language code repeats the one given to set_language above; keep the two equal.
    services.manager = std::make_unique<profiles::ProfileManager>(folders.project_root, "ru",
                                                                  folders.user_data_root / "qt_profiles");
    // Unguarded: a journal that cannot be made ends the window's construction.
    services.diagnostics = std::make_unique<diagnostics::SessionDiagnostics>(folders.user_data_root, version::APP_VERSION);
    // Follows the journal directly, ahead of the slicer adapter and the widgets.
    services.diagnostics->install_exception_hooks();
    services.slicer = std::make_unique<slicer_adapter::SlicerAdapter>(folders.project_root);
    forwarders().hooks.analyze_model = [this] { slice().analyze_model(); };

    history.history_timer = new QTimer(this);
    // Restarting a running timer resets its count, so a burst of restarts ends in one commit,
    // HISTORY_COMMIT_DELAY_MS after the last of them.
    history.history_timer->setSingleShot(true);
    history.history_timer->setInterval(HISTORY_COMMIT_DELAY_MS);
    connect(history.history_timer, &QTimer::timeout, this,
            guarded("commit_pending_history", [this] { history_controller().commit_pending_history(); }));

    playback.simulation_timer = new QTimer(this);
    // Unlike the history timer, this one and the serial timer repeat once started: 40 ms gives
    // about 25 ticks a second, 25 ms about 40. Both are left stopped here.
    playback.simulation_timer->setInterval(40);
    printer.serial_timer = new QTimer(this);
    printer.serial_timer->setInterval(25);

}

// Needs the folder stage first, for the preview cache and for the path of the recent-projects
// list.
void MainWindow::build_central_area() {
    // Central area: the view, printer, calibration and project pages in this order.
    central.central_stack = new QStackedWidget(this);
    central.viewport_shell = new QWidget(central.central_stack);
    auto* shell_layout = new QVBoxLayout(central.viewport_shell);
    // No margins or spacing, so the view fills its page to the edges.
    shell_layout->setContentsMargins(0, 0, 0, 0);
    shell_layout->setSpacing(0);
    central.viewport = new Viewport(central.viewport_shell);
    // Set right after construction, before the view is put to use; the folder itself was created
    // in the first stage.
    central.viewport->preview_cache_dir = folders.mesh_preview_cache_dir;
    shell_layout->addWidget(central.viewport);
    // The order of the addWidget calls fixes the page indexes: view 0, printer 1, calibration 2,
    // project 3. Inserting a page in between shifts those after it. The stack also becomes the
    // parent of the pages created without one.
    central.central_stack->addWidget(central.viewport_shell);
    central.printer_workspace = new ui::PrinterWorkspaceWidget(state.language);
    central.central_stack->addWidget(central.printer_workspace);
    central.calibration_workspace = new ui::CalibrationWorkspaceWidget(state.language);
    central.central_stack->addWidget(central.calibration_workspace);
    central.project_workspace = new ui::ProjectWorkspaceWidget(
        qt_text::from_std((folders.user_data_root / "settings" / "recent_projects.json").string()), nullptr,
        state.language);
    {
        ui::ProjectWorkspaceWidget* page = central.project_workspace;
        connect(page, &ui::ProjectWorkspaceWidget::new_requested, this,
                guarded("project_workspace_new", [this] { workspaces().project_workspace_new(); }));
        connect(page, &ui::ProjectWorkspaceWidget::open_requested, this,
                guarded("project_workspace_open", [this] { workspaces().project_workspace_open(); }));
        connect(page, &ui::ProjectWorkspaceWidget::open_path_requested, this,
                guarded("project_workspace_open_path",
                        [this](const QString& path) { workspaces().project_workspace_open_path(path); }));
        connect(page, &ui::ProjectWorkspaceWidget::recent_changed, this,
                guarded("sync_recent_projects_from_workspace",
                        [this](const QStringList& paths) { workspaces().sync_recent_projects_from_workspace(paths); }));
        // The page read its list before this connection existed: this copy is the first view of it.
        state.recent_projects = page->paths();
    }
    central.central_stack->addWidget(central.project_workspace);
    setCentralWidget(central.central_stack);
    {
        // The slot is a reference to the member pointer, so the helper fills the member itself.
        // The buttons are children of the view but belong to no layout; they lie over the scene
        // and start hidden.
        const auto tab = [this](QPushButton*& slot, const char* name, int width, int height) {
            slot = new QPushButton(central.viewport);
            slot->setObjectName(QString::fromLatin1(name));
            slot->setFixedSize(width, height);
            slot->hide();
        };
        // Both side tabs share an object name, so one style rule covers them, while a lookup by
        // name cannot tell them apart.
        tab(central.left_edge_tab, "sidePanelTab", 26, 58);
        tab(central.right_edge_tab, "sidePanelTab", 26, 58);
        tab(central.bottom_edge_tab, "bottomPanelTab", 56, 24);
    }
    // With no layout to move the edge tabs, they have to be placed again whenever the view changes
    // size.
    connect(central.viewport, &Viewport::resized, this,
            guarded("position_panel_tabs", [this] { docks().position_panel_tabs(); }));
    forwarders().connect_viewport();
    // The signal is named through scene::Scene3D, which works only as long as Viewport derives
    // from that class.
    connect(central.viewport, &scene::Scene3D::transform_changed, this,
            guarded("on_viewport_transform_changed", [this] { transforms().record_transform_history(); }));
}

void MainWindow::build_toolbars() {
    // Tool bars: the command bar with the workspace tabs inside, the profile bar on a row of its own.
    toolbars.command_bar = new ui::AppCommandBar(state.language);
    addToolBar(Qt::TopToolBarArea, toolbars.command_bar);
    toolbars.workspace_bar = new ui::WorkspaceBar(state.language);
    // The workspace bar is handed to the command bar rather than added to the window, so it takes
    // no tool bar place of its own.
    toolbars.command_bar->set_workspace_widget(toolbars.workspace_bar);
    toolbars.profile_bar = new ui::ProfileBar(state.language);
    // Must stand between the two addToolBar calls; without the break Qt would put the profile bar
    // on the command bar's row.
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, toolbars.profile_bar);
    // Either section may be null, hence the checks.
    if (toolbars.profile_bar->project_section) toolbars.profile_bar->project_section->hide();
    if (toolbars.profile_bar->utility_section) toolbars.profile_bar->utility_section->hide();
    connect(toolbars.workspace_bar, &ui::WorkspaceBar::changed, this,
            guarded("set_workspace_index", [this](int index) { workspaces().set_workspace_index(index); }));
    forwarders().connect_panel_buttons();
    // Qt emits this for changes made by code too, so refilling or preselecting the box calls
    // change_language unless its signals are blocked.
    connect(toolbars.profile_bar->language, &QComboBox::currentTextChanged, this,
            guarded("change_language", [this](const QString& value) { language_switch().change_language(value); }));
    connect(toolbars.profile_bar->theme, &QComboBox::currentIndexChanged, this,
            guarded("change_theme_from_combo", [this] { theme().change_theme_from_combo(); }));
    forwarders().connect_profile_bar();
}

void MainWindow::build_left_dock() {
    // Left dock: the contents of the project-files and settings docks in foldable sections inside
    // one scroll area; the two dock frames stay hidden.
    left.left_dock = new QDockWidget(t(state.language, QStringLiteral("project_files")) + QStringLiteral(" / ") +
                                         t(state.language, QStringLiteral("settings")),
                                     this);
    left.left_dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    left.left_dock->setAllowedAreas(Qt::LeftDockWidgetArea);
    left.left_scroll = new QScrollArea(left.left_dock);
    left.left_scroll->setObjectName(QStringLiteral("leftDockScroll"));
    // Lets the content follow the width of the scroll area; otherwise it would keep its own size.
    left.left_scroll->setWidgetResizable(true);
    left.left_scroll_content = new QWidget(left.left_scroll);
    auto* left_layout = new QVBoxLayout(left.left_scroll_content);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left.project_files = new ui::ProjectFilesDock(state.language);
    left.settings = new ui::SettingsDock(state.language);
    // The window becomes the parent and deletes both frames. The explicit hide keeps Qt from
    // showing them together with the window.
    for (QDockWidget* frame : {static_cast<QDockWidget*>(left.project_files), static_cast<QDockWidget*>(left.settings)}) {
        frame->setParent(this);
        frame->hide();
    }
    // Only the content widget goes into the section. The dock object remains behind
    // left.project_files, so it must not be deleted once its content has moved.
    left.project_section_panel = new ui::CollapsibleSection(
        t(state.language, QStringLiteral("project_files")), left.project_files->content, state.language);
    left.settings_section_panel = new ui::CollapsibleSection(
        t(state.language, QStringLiteral("settings")), left.settings->content, state.language);
    left_layout->addWidget(left.project_section_panel);
    // The stretch of 1 gives the spare height to the settings; the project section above has none.
    left_layout->addWidget(left.settings_section_panel, 1);
    left.left_scroll->setWidget(left.left_scroll_content);
    left.left_dock->setWidget(left.left_scroll);
    addDockWidget(Qt::LeftDockWidgetArea, left.left_dock);
}

void MainWindow::connect_project_files_and_bed() {
    forwarders().connect_project_files();
    timers.bed_update_timer = new QTimer(this);
    timers.bed_update_timer->setSingleShot(true);
    // Starts at 0, 50 and 100 ms lead to one bed update at about 180 ms, so a run of quick changes
    // does not redraw the bed each time.
    timers.bed_update_timer->setInterval(80);
    connect(timers.bed_update_timer, &QTimer::timeout, this,
            guarded("update_viewport_bed_from_settings", [this] { profiles().update_viewport_bed_from_settings(); }));
    // Called once the timer exists and its timeout is connected.
    forwarders().connect_bed_timer();
}

void MainWindow::build_status_bar() {
    // Status bar.
    status.progress_label = new QLabel(this);
    status.progress_bar = new QProgressBar(this);
    status.progress_bar->setRange(0, 100);
    status.cancel_task_button = new QPushButton(t(state.language, QStringLiteral("cancel_task")), this);
    // Hidden explicitly before it joins the bar, so it does not appear when the window is first
    // shown.
    status.cancel_task_button->hide();
    status.memory_status_label = new QLabel(this);
    // Permanent widgets sit at the right end and are not covered by temporary messages such as the
    // one complete_startup shows.
    statusBar()->addPermanentWidget(status.progress_label);
    statusBar()->addPermanentWidget(status.progress_bar);
    statusBar()->addPermanentWidget(status.cancel_task_button);
    statusBar()->addPermanentWidget(status.memory_status_label);
    if (status.cancel_task_button)
        connect(status.cancel_task_button, &QPushButton::clicked, this,
                guarded("cancel_current_task", [this] { import().cancel_current_task(); }));
    status.memory_status_label->setText(t(state.language, QStringLiteral("memory_status")));
    status.memory_status_label->setToolTip(t(state.language, QStringLiteral("memory_status_tip")));
    timers.memory_timer = new QTimer(this);
    timers.memory_timer->setInterval(2000);
    connect(timers.memory_timer, &QTimer::timeout, this,
            guarded("_update_memory_status", [this] { import().update_memory_status(); }));
    // The first timeout comes only after 2000 ms, so the direct call that follows fills the label
    // at once. That call is not wrapped in guarded, so an exception from it would leave this
    // stage.
    timers.memory_timer->start();
    import().update_memory_status();

}

void MainWindow::complete_startup() {
    build_menu();
    bind_command_bar();
    // Only the bar is hidden; what it holds stays in place.
    menuBar()->hide();
    services.button_interaction_guard = ui::install_button_interaction_guard(this);
    // The order matters: the controls are refreshed, the preferences loaded, and then the selected
    // profiles applied. Applying them earlier would act on selections from before the preferences
    // were read.
    profiles().refresh_profile_controls();
    preferences().load_user_preferences();
    // A zero delay runs this once control returns to the event loop, after the remaining steps
    // here have shown and hidden docks and applied the theme. With the window as context, Qt drops
    // the call if the window is destroyed first.
    QTimer::singleShot(0, this, guarded("normalize_window_and_docks", [this] { docks().normalize_window_and_docks(); }));
    profiles().apply_all_selected_profiles();
    toolbars.workspace_bar->set_current_index(1);
    left.left_dock->show();
    right.placement->show();
    // Matches the left dock just shown; change both together.
    state.left_visible_before_clean_workspace = true;
    {
        // Index 0 is selected without emitting signals, so no connected handler reacts. The block
        // ends with the enclosing braces.
        const QSignalBlocker block(toolbars.profile_bar->workspace);
        toolbars.profile_bar->workspace->setCurrentIndex(0);
    }
    log.log_dock->hide();
    // Reads state.dark only now, after the preferences were loaded and the widgets built.
    theme().apply_theme(state.dark);
    statusBar()->showMessage(t(state.language, QStringLiteral("status_ready")));
    // Follows the applying of the profiles, so the bed is drawn from the applied selection.
    profiles().update_viewport_bed_from_profile();
    workspaces().update_workspace_mode();
    // The size recorded is the one before the deferred normalisation above, so it can differ from
    // what the user finally sees.
    services.diagnostics->event("UI_READY", {{"window_size", {width(), height()}},
                                             {"theme", state.dark ? "dark" : "light"},
                                             {"language", state.language.toStdString()},
                                             {"session_log", services.diagnostics->session_path.string()}});
    // The translated text must contain {path}; without that marker the replacement does nothing
    // and the message lacks the location.
    report().log_message(t(state.language, QStringLiteral("session_log"))
                             .replace(QStringLiteral("{path}"), QString::fromStdString(services.diagnostics->session_path.string())));
    // Only a fully built window takes over the barrier's reports.
    qt_support::set_unhandled_reporter([this](const QString& where, std::exception_ptr error) {
        // The callback holds a bare pointer to the window, so it may be used only while the window
        // exists.
        report().report_unhandled(where, error);
    });
}

}  // namespace murvane::main
