/*
 * Builds the main window and holds the rules for closing it. The constructor sets up folders, then
 * services, bars, pages, docks and timers, and ends with menu, preferences and theme, since later
 * steps use what earlier ones made. Real work lies in helper units that each get a reference to
 * the window; signals, timers, shortcuts and menu actions reach them through lambdas wrapped in
 * guarded(). The units share the window's grouped fields, such as state, services and task.
 * Language and actions can change while the window lives, so build_menu() and bind_command_bar()
 * belong together. Closing passes several questions in close_event() before anything is torn down
 * for good.
 */
#include "qt_ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QShortcut>
#include <QDoubleSpinBox>
#include <QDockWidget>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <tuple>

#include "controllers/import_controller.h"
#include "controllers/placement_controller.h"
#include "controllers/project_controller.h"
#include "controllers/slice_controller.h"
#include "controllers/workers.h"
#include "core/profile_manager.h"
#include "core/user_data.h"
#include "engine/slicer_adapter.h"
#include "qt_ui/diagnostics.h"
#include "qt_ui/i18n.h"
#include "qt_ui/main.h"
#include "qt_ui/preferences.h"
#include "qt_ui/gcode_editor_ui.h"
#include "qt_ui/playback.h"
#include "qt_ui/printer_link.h"
#include "qt_ui/profile_transfer.h"
#include "qt_ui/qt_support.h"
#include "qt_ui/qt_text.h"
#include "qt_ui/theme.h"
#include "qt_ui/version.h"
#include "qt_ui/viewport.h"
#include "services/project_serializer.h"
#include "services/recovery_service.h"
#include "services/report_service.h"
#include "ui/calibration_workspace.h"
#include "ui/project_workspace.h"
#include "qt_ui/dock_layout.h"
#include "qt_ui/forwarders.h"
#include "qt_ui/language_switch.h"
#include "qt_ui/print_order_ui.h"
#include "qt_ui/file_list_handlers.h"
#include "qt_ui/transform_sync.h"
#include "qt_ui/workspaces.h"
#include "ui/common_widgets.h"
#include "ui/dialogs.h"
#include "ui/help_widgets.h"
#include "ui/right_panel.h"
#include "ui/toolbars.h"

namespace murvane::main {

namespace fs = std::filesystem;
using i18n::t;
using qt_support::guarded;

// What the command bar reads of the window and the commands it calls.
class CommandBarBinding : public ui::CommandBarHost {
public:
    // Only the reference is kept, so the window must outlive the binding. Nothing is read from the
    // window at this point, which matters because the binding is made while the window's widgets
    // and actions do not exist yet.
    explicit CommandBarBinding(MainWindow& window) : w(window) {}
    MainWindow& w;

    // The getters read the window's fields on each call instead of keeping copies. After
    // build_menu() has replaced the actions, the same binding object therefore hands out the new
    // pointers.
    QString language() const override { return w.state.language; }
    std::optional<QStringList> recent_projects() const override { return w.state.recent_projects; }
    QAction* action_new_project() const override { return w.menu.action_new_project; }
    QAction* action_open_project() const override { return w.menu.action_open_project; }
    QAction* action_select_all() const override { return w.menu.action_select_all; }
    QAction* action_save_project() const override { return w.menu.action_save_project; }
    QAction* action_save_project_as() const override { return w.menu.action_save_project_as; }
    QAction* action_open_dxf() const override { return w.menu.action_open_dxf; }
    QAction* action_export_gcode() const override { return w.menu.action_export_gcode; }
    QAction* action_help() const override { return w.menu.action_help; }
    QAction* action_about() const override { return w.menu.action_about; }
    QAction* action_partners() const override { return w.menu.action_partners; }
    QAction* action_exit() const override { return w.menu.action_exit; }
    void open_project(const QString& path) override { w.project().open_project(path); }
    // The result of the save is dropped here; close_event() is the caller that acts on it and
    // keeps the window open when the save does not succeed.
    void save_project() override { w.project().save_project(); }
    void undo_last_action() override { w.history_controller().undo_last_action(); }
    void redo_last_action() override { w.history_controller().redo_last_action(); }
    void show_action_history() override { w.history_controller().show_action_history(); }
    void analyze_model() override { w.slice().analyze_model(); }
    void open_app_settings() override { w.open_app_settings(); }
};

// The units are created before the body runs, so their constructors receive a window without
// folders, services or widgets. A unit may store the reference there but must leave the use of
// those fields to later calls. C++ initialises members in the order of their declaration in the
// class, whatever order this list has.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      report_(std::make_unique<ReportService>(*this)),
      recovery_(std::make_unique<RecoveryService>(*this)),
      serializer_(std::make_unique<ProjectSerializer>(*this)),
      project_(std::make_unique<ProjectController>(*this)),
      import_(std::make_unique<ImportController>(*this)),
      slice_(std::make_unique<SliceController>(*this)),
      history_controller_(std::make_unique<HistoryController>(*this)),
      placement_controller_(std::make_unique<PlacementController>(*this)),
      preferences_(std::make_unique<Preferences>(*this)),
      printer_link_(std::make_unique<PrinterLink>(*this)),
      simulation_(std::make_unique<Playback>(*this)),
      gcode_editor_ui_(std::make_unique<GcodeEditorUi>(*this)),
      theme_(std::make_unique<Theme>(*this)),
      profiles_(std::make_unique<ProfileTransfer>(*this)),
      docks_(std::make_unique<DockLayout>(*this)),
      workspaces_(std::make_unique<Workspaces>(*this)),
      language_switch_(std::make_unique<LanguageSwitch>(*this)),
      print_order_(std::make_unique<PrintOrderUi>(*this)),
      file_list_(std::make_unique<FileListHandlers>(*this)),
      transforms_(std::make_unique<TransformSync>(*this)),
      forwarders_(std::make_unique<Forwarders>(*this)),
      command_bar_binding_(std::make_unique<CommandBarBinding>(*this)) {
    // Comes before the connections below: Qt can only queue a signal between threads when it knows
    // the types of the arguments.
    workers::register_metatypes();
    // The hooks let the forwarders reach other units without holding them. Each lambda asks the
    // window for the unit when it runs, and captures the raw window pointer, so a hook must not be
    // called once the window is being destroyed.
    forwarders().hooks.mirror_selected_model = [this](const QStringList& axes) {
        placement_controller().mirror_selected_model(axes);
    };
    forwarders().hooks.auto_arrange_models = [this](double distance, const QString& mode) {
        placement_controller().auto_arrange_models(distance, mode);
    };
    forwarders().hooks.copy_selected_model = [this](int count) { placement_controller().copy_selected_model(count); };
    forwarders().hooks.transfer_gcode_to_printer = [this] { printer_link().transfer_gcode_to_printer(); };
    forwarders().hooks.find_gcode_next = [this] { gcode_editor_ui().find_gcode_next(); };
    forwarders().hooks.find_gcode_previous = [this] { gcode_editor_ui().find_gcode_previous(); };
    forwarders().hooks.update_gcode_search_count = [this] { gcode_editor_ui().update_gcode_search_count(); };
    forwarders().hooks.replace_gcode_one = [this] { gcode_editor_ui().replace_gcode_one(); };
    forwarders().hooks.replace_gcode_all = [this] { gcode_editor_ui().replace_gcode_all(); };
    forwarders().hooks.open_current_log = [this] { report().open_current_log(); };
    forwarders().hooks.copy_current_log_path = [this] { report().copy_current_log_path(); };
    forwarders().hooks.create_diagnostic_bundle = [this] { report().create_diagnostic_bundle(); };
    setObjectName(QStringLiteral("MainWindow"));
    // The profile manager does not exist yet, so set_language() skips it here; it gets the same
    // "ru" as a constructor argument further down. Change the two together, or the window and the
    // profiles start in different languages.
    set_language(QStringLiteral("ru"));
    // Only records the flag. The look is applied near the end by apply_theme(), when the widgets
    // exist and the stored preferences have been loaded.
    set_dark(false);
    setWindowTitle(t(state.language, QStringLiteral("app_title")));
    setMinimumSize(980, 620);

    // Folders first: everything after reads or writes below the per-user data folder.
    folders.project_root = program_folder();
    folders.user_data_root = persistent_user_data_root(folders.project_root);
    // This form of create_directories throws on failure, so a data folder that cannot be made ends
    // the construction at once. The migration follows directly, ahead of the check for a
    // preferences file, so that a file it puts in place is found there.
    fs::create_directories(folders.user_data_root);
    user_data::migrate_portable_user_data(folders.project_root, folders.user_data_root);
    const fs::path settings_dir = folders.user_data_root / "settings";
    fs::create_directories(settings_dir);
    folders.preferences_path = settings_dir / "user_preferences.json";
    {
        // Seeds the preferences from the copy shipped with the program, and only when the user has
        // none, so existing settings are not overwritten. The error_code overloads keep a file
        // system error from throwing; without a copied file the start simply goes on.
        const fs::path bundled = folders.project_root / "settings" / "user_preferences.json";
        std::error_code ec;
        if (!fs::exists(folders.preferences_path, ec) && fs::is_regular_file(bundled, ec))
            fs::copy_file(bundled, folders.preferences_path, ec);  // a failed copy is ignored
    }
    folders.recovery_dir = folders.user_data_root / "recovery";
    folders.recovery_path = folders.recovery_dir / "recovery_project.ostv";
    folders.session_marker_path = folders.recovery_dir / "session_active.json";
    folders.import_cache_dir = folders.user_data_root / "import_cache";
    folders.mesh_preview_cache_dir = folders.user_data_root / "work" / "mesh_preview_cache";
    // Creates the missing parent "work" along with the cache folder. The recovery and import cache
    // paths above are only composed here, not created, so code that writes there cannot rely on
    // this constructor having made them.
    fs::create_directories(folders.mesh_preview_cache_dir);

    services.manager = std::make_unique<profiles::ProfileManager>(folders.project_root, "ru",
                                                                  folders.user_data_root / "qt_profiles");
    // Unguarded: a journal that cannot be made ends the window's construction.
    services.diagnostics = std::make_unique<diagnostics::SessionDiagnostics>(folders.user_data_root, version::APP_VERSION);
    services.diagnostics->install_exception_hooks();
    services.slicer = std::make_unique<slicer_adapter::SlicerAdapter>(folders.project_root);

    // Tool bars: the command bar with the workspace tabs inside, the profile bar on a row of its own.
    toolbars.command_bar = new ui::AppCommandBar(state.language);
    addToolBar(Qt::TopToolBarArea, toolbars.command_bar);
    toolbars.workspace_bar = new ui::WorkspaceBar(state.language);
    toolbars.command_bar->set_workspace_widget(toolbars.workspace_bar);
    toolbars.profile_bar = new ui::ProfileBar(state.language);
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, toolbars.profile_bar);
    if (toolbars.profile_bar->project_section) toolbars.profile_bar->project_section->hide();
    if (toolbars.profile_bar->utility_section) toolbars.profile_bar->utility_section->hide();

    // Central area: the view, printer, calibration and project pages in this order.
    central.central_stack = new QStackedWidget(this);
    central.viewport_shell = new QWidget(central.central_stack);
    auto* shell_layout = new QVBoxLayout(central.viewport_shell);
    shell_layout->setContentsMargins(0, 0, 0, 0);
    shell_layout->setSpacing(0);
    central.viewport = new Viewport(central.viewport_shell);
    // Taken from the folder created above, so the folder setup has to stay ahead of the view.
    central.viewport->preview_cache_dir = folders.mesh_preview_cache_dir;
    shell_layout->addWidget(central.viewport);
    central.central_stack->addWidget(central.viewport_shell);
    central.printer_workspace = new ui::PrinterWorkspaceWidget(state.language);
    central.central_stack->addWidget(central.printer_workspace);
    central.calibration_workspace = new ui::CalibrationWorkspaceWidget(state.language);
    central.central_stack->addWidget(central.calibration_workspace);
    central.project_workspace = new ui::ProjectWorkspaceWidget(
        qt_text::from_std((folders.user_data_root / "settings" / "recent_projects.json").string()), nullptr,
        state.language);
    {
        // A short name for the page used in the connections below. The window is the context
        // object of each connection, so Qt drops them when either the page or the window goes.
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
        // The edge tabs are children of the view but in no layout, so they float over it and
        // nothing moves them automatically. That is why the view's resized signal is tied to
        // position_panel_tabs() below. The slot parameter is a reference to a pointer, which lets
        // the helper fill the window's own field. The tabs start hidden.
        const auto tab = [this](QPushButton*& slot, const char* name, int width, int height) {
            slot = new QPushButton(central.viewport);
            slot->setObjectName(QString::fromLatin1(name));
            slot->setFixedSize(width, height);
            slot->hide();
        };
        tab(central.left_edge_tab, "sidePanelTab", 26, 58);
        tab(central.right_edge_tab, "sidePanelTab", 26, 58);
        tab(central.bottom_edge_tab, "bottomPanelTab", 56, 24);
    }
    connect(central.viewport, &Viewport::resized, this,
            guarded("position_panel_tabs", [this] { docks().position_panel_tabs(); }));

    // Left dock: the contents of the project-files and settings docks in foldable sections inside
    // one scroll area; the two dock frames stay hidden.
    left.left_dock = new QDockWidget(t(state.language, QStringLiteral("project_files")) + QStringLiteral(" / ") +
                                         t(state.language, QStringLiteral("settings")),
                                     this);
    left.left_dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    left.left_dock->setAllowedAreas(Qt::LeftDockWidgetArea);
    left.left_scroll = new QScrollArea(left.left_dock);
    left.left_scroll->setObjectName(QStringLiteral("leftDockScroll"));
    left.left_scroll->setWidgetResizable(true);
    left.left_scroll_content = new QWidget(left.left_scroll);
    auto* left_layout = new QVBoxLayout(left.left_scroll_content);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left.project_files = new ui::ProjectFilesDock(state.language);
    left.settings = new ui::SettingsDock(state.language);
    // Both frames were made without a parent, so setParent gives them an owner that deletes them.
    // The explicit hide is needed because Qt shows child widgets along with their parent unless
    // they were hidden on purpose. They are not added to a dock area here; only their content is
    // used in the sections below.
    for (QDockWidget* frame : {static_cast<QDockWidget*>(left.project_files), static_cast<QDockWidget*>(left.settings)}) {
        frame->setParent(this);
        frame->hide();
    }
    left.project_section_panel = new ui::CollapsibleSection(
        t(state.language, QStringLiteral("project_files")), left.project_files->content, state.language);
    left.settings_section_panel = new ui::CollapsibleSection(
        t(state.language, QStringLiteral("settings")), left.settings->content, state.language);
    left_layout->addWidget(left.project_section_panel);
    // The stretch factor of 1 gives the settings section the spare height, while the project files
    // section, with none, keeps to the height it needs.
    left_layout->addWidget(left.settings_section_panel, 1);
    left.left_scroll->setWidget(left.left_scroll_content);
    left.left_dock->setWidget(left.left_scroll);
    addDockWidget(Qt::LeftDockWidgetArea, left.left_dock);

    // Right dock: placement, mesh diagnosis, G-code view and printer controls.
    right.placement = new ui::PlacementDock(state.language);
    right.placement->setFeatures(QDockWidget::NoDockWidgetFeatures);
    right.placement->setAllowedAreas(Qt::RightDockWidgetArea);
    addDockWidget(Qt::RightDockWidgetArea, right.placement);
    // Nothing is selected in a new window, so the placement dock starts in its state without a
    // model.
    right.placement->set_model_selected(false);
    // These fields are shortcuts to widgets that belong to the placement dock. They own nothing
    // and are valid only as long as the dock is.
    right.transform_group = right.placement->tool_group;
    right.move_tool_button = right.placement->move_tool_button;
    right.rotate_tool_button = right.placement->rotate_tool_button;
    right.scale_tool_button = right.placement->scale_tool_button;

    // G-code editor dock; its editor comes with the editor unit.
    editor.gcode_editor_dock = new QDockWidget(QStringLiteral("G-code"), this);
    editor.gcode_editor_dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    editor.gcode_editor_dock->setAllowedAreas(Qt::LeftDockWidgetArea);
    editor.gcode_editor_dock->setMinimumWidth(360);
    editor.gcode_editor_dock->setMaximumWidth(520);
    addDockWidget(Qt::LeftDockWidgetArea, editor.gcode_editor_dock);
    editor.gcode_editor_dock->hide();

    // Analysis dock.
    analysis.analysis_report_dock = new QDockWidget(t(state.language, QStringLiteral("intelligent_analysis_title")), this);
    analysis.analysis_report_dock->setObjectName(QStringLiteral("analysisReportDock"));
    analysis.analysis_report_dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    auto* analysis_body = new QWidget(analysis.analysis_report_dock);
    auto* analysis_layout = new QVBoxLayout(analysis_body);
    analysis.analysis_report_heading = new QLabel(analysis_body);
    analysis.analysis_report_legend = new QLabel(t(state.language, QStringLiteral("overhang_map_legend")), analysis_body);
    analysis.analysis_report_legend->setWordWrap(true);
    analysis.analysis_report_text = new QTextEdit(analysis_body);
    analysis.analysis_report_text->setReadOnly(true);
    analysis.analysis_report_text->setAcceptRichText(false);
    analysis.analysis_map_toggle = new QCheckBox(t(state.language, QStringLiteral("show_overhang_map")), analysis_body);
    analysis.analysis_report_save_button = new QPushButton(t(state.language, QStringLiteral("save_analysis_report")), analysis_body);
    // The casts are needed because a braced list in a range-based for must have a single element
    // type, and these pointers differ. The order of the list is the order from top to bottom in
    // the dock.
    for (QWidget* child : {static_cast<QWidget*>(analysis.analysis_report_heading),
                           static_cast<QWidget*>(analysis.analysis_report_legend),
                           static_cast<QWidget*>(analysis.analysis_report_text),
                           static_cast<QWidget*>(analysis.analysis_map_toggle),
                           static_cast<QWidget*>(analysis.analysis_report_save_button)})
        analysis_layout->addWidget(child);
    analysis.analysis_report_dock->setWidget(analysis_body);
    addDockWidget(Qt::RightDockWidgetArea, analysis.analysis_report_dock);
    analysis.analysis_report_dock->hide();
    connect(analysis.analysis_report_save_button, &QPushButton::clicked, this,
            guarded("save_analysis_report", [this](bool) { save_analysis_report(); }));

    // Log dock.
    log.log_dock = new QDockWidget(t(state.language, QStringLiteral("log")), this);
    log.log_dock->setFeatures(QDockWidget::DockWidgetMovable);
    log.log_dock->setAllowedAreas(Qt::BottomDockWidgetArea);
    log.log_container = new QWidget(log.log_dock);
    auto* log_layout = new QVBoxLayout(log.log_container);
    log.log = new QTextEdit(log.log_container);
    log.log->setReadOnly(true);
    log_layout->addWidget(log.log);
    log.log_dock->setWidget(log.log_container);
    log.log_dock->setMinimumHeight(120);
    log.log_dock->setMaximumHeight(360);
    addDockWidget(Qt::BottomDockWidgetArea, log.log_dock);
    // The starting height of 170 lies within the limits of 120 and 360 set just above, so it can
    // be honoured. The same number is stored in state.log_dock_height next; keep the two equal.
    resizeDocks({log.log_dock}, {170}, Qt::Vertical);
    state.log_dock_height = 170;
    docks().refresh_dock_titlebars();
    docks().make_dock_titlebar(analysis.analysis_report_dock, t(state.language, QStringLiteral("intelligent_analysis_title")),
                               QString());
    // The connections from here on are made before load_user_preferences() runs at the end. A
    // control that it changes with signals enabled therefore already goes through these slots.
    connect(toolbars.workspace_bar, &ui::WorkspaceBar::changed, this,
            guarded("set_workspace_index", [this](int index) { workspaces().set_workspace_index(index); }));
    forwarders().connect_panel_toggles();
    connect(toolbars.profile_bar->language, &QComboBox::currentTextChanged, this,
            guarded("change_language", [this](const QString& value) { language_switch().change_language(value); }));
    connect(toolbars.profile_bar->theme, &QComboBox::currentIndexChanged, this,
            guarded("change_theme_from_combo", [this] { theme().change_theme_from_combo(); }));
    forwarders().connect_profile_bar();
    forwarders().connect_project_files();
    forwarders().connect_viewport();
    connect(left.settings, &ui::SettingsDock::vase_mode_changed, this,
            guarded("on_mesh_vase_mode_changed", [this](bool enabled) { print_order().on_mesh_vase_mode_changed(enabled); }));
    connect(right.placement, &ui::PlacementDock::print_sequence_changed, this,
            guarded("on_print_sequence_changed", [this](const QString& mode) { print_order().on_print_sequence_changed(mode); }));
    connect(right.placement, &ui::PlacementDock::island_section_requested, this,
            guarded("show_island_sequence_section", [this](double height) { print_order().show_island_sequence_section(height); }));
    connect(right.placement, &ui::PlacementDock::island_order_changed, this,
            guarded("update_island_sequence_order", [this](const QVariantList& islands) {
                // The panel sends its islands as Qt variants, while the print order unit works on
                // JSON, so the list is converted at this border. The levels below take the same
                // path.
                print_order().update_island_sequence_order(qt_text::to_json(islands));
            }));
    connect(right.placement, &ui::PlacementDock::island_levels_changed, this,
            guarded("update_island_sequence_levels", [this](const QVariantList& levels) {
                print_order().update_island_sequence_levels(qt_text::to_json(levels));
            }));
    connect(right.placement, &ui::PlacementDock::tool_changed, this,
            guarded("set_transform_tool", [this](int tool_id) { transforms().set_transform_tool(tool_id); }));
    connect(right.placement, &ui::PlacementDock::print_order_changed, this,
            guarded("apply_print_order", [this](const QStringList& paths) { print_order().apply_print_order(paths); }));
    print_order().sync_print_order_ui();
    {
        // Transform form: every change restarts the debounce timer, the end of an edit applies at
        // once; a scale change restarts the timer before the uniform scale follows.
        ui::PlacementDock* dock = right.placement;
        // Being single shot, the timer merges a burst of edits into one update. With restarts at
        // 0, 10 and 20 ms the slot runs once, at about 45 ms, instead of three times.
        timers.transform_update_timer = new QTimer(this);
        timers.transform_update_timer->setSingleShot(true);
        timers.transform_update_timer->setInterval(25);
        connect(timers.transform_update_timer, &QTimer::timeout, this,
                guarded("update_model_transform_from_placement", [this] { transforms().update_model_transform_from_placement(); }));
        // The nine fields share one slot that takes no value from the signal, so the slot must
        // read the form itself. Qt emits editingFinished on Enter and on loss of focus.
        for (QDoubleSpinBox* field : {dock->move_x, dock->move_y, dock->move_z, dock->rotate_x, dock->rotate_y, dock->rotate_z,
                                      dock->scale_x, dock->scale_y, dock->scale_z})
            connect(field, &QDoubleSpinBox::editingFinished, this,
                    guarded("update_model_transform_from_placement", [this] { transforms().update_model_transform_from_placement(); }));
        connect(dock->uniform_scale, &QCheckBox::toggled, this,
                guarded("on_uniform_scale_toggled", [this](bool checked) { transforms().on_uniform_scale_toggled(checked); }));
        forwarders().connect_placement();
        // With the application-wide context the key also works while another window of the program
        // is active, not just this one. The undo and redo shortcuts below get the same context
        // from the helper.
        shortcuts.reset_camera_shortcut = new QShortcut(QKeySequence(QStringLiteral("R")), this);
        shortcuts.reset_camera_shortcut->setContext(Qt::ApplicationShortcut);
        connect(shortcuts.reset_camera_shortcut, &QShortcut::activated, this,
                guarded("reset_camera", [this] { transforms().reset_camera(); }));
        const auto app_shortcut = [this](const char* keys) {
            auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
            shortcut->setContext(Qt::ApplicationShortcut);
            return shortcut;
        };
        shortcuts.undo_shortcut = app_shortcut("Ctrl+Z");
        connect(shortcuts.undo_shortcut, &QShortcut::activated, this,
                guarded("undo_last_action", [this] { history_controller().undo_last_action(); }));
        shortcuts.redo_shortcut = app_shortcut("Ctrl+Y");
        connect(shortcuts.redo_shortcut, &QShortcut::activated, this,
                guarded("redo_last_action", [this] { history_controller().redo_last_action(); }));
        // A second key combination for the same redo command. It needs a shortcut object of its
        // own because each object here is built for one key sequence.
        shortcuts.redo_shift_shortcut = app_shortcut("Ctrl+Shift+Z");
        connect(shortcuts.redo_shift_shortcut, &QShortcut::activated, this,
                guarded("redo_last_action", [this] { history_controller().redo_last_action(); }));
    }
    // A start of this timer yields at most one commit, and starting it again before it fires
    // postpones that commit. A run of small changes can thus end up as a single history step.
    history.history_timer = new QTimer(this);
    history.history_timer->setSingleShot(true);
    history.history_timer->setInterval(HISTORY_COMMIT_DELAY_MS);
    connect(history.history_timer, &QTimer::timeout, this,
            guarded("commit_pending_history", [this] { history_controller().commit_pending_history(); }));
    connect(central.viewport, &scene::Scene3D::transform_changed, this,
            guarded("on_viewport_transform_changed", [this] { transforms().record_transform_history(); }));
    // Works like the transform timer with a longer pause: the bed is updated 80 ms after the last
    // start. It is created and connected before connect_bed_timer() is called.
    timers.bed_update_timer = new QTimer(this);
    timers.bed_update_timer->setSingleShot(true);
    timers.bed_update_timer->setInterval(80);
    connect(timers.bed_update_timer, &QTimer::timeout, this,
            guarded("update_viewport_bed_from_settings", [this] { profiles().update_viewport_bed_from_settings(); }));
    forwarders().connect_bed_timer();

    // Status bar.
    status.progress_label = new QLabel(this);
    status.progress_bar = new QProgressBar(this);
    status.progress_bar->setRange(0, 100);
    status.cancel_task_button = new QPushButton(t(state.language, QStringLiteral("cancel_task")), this);
    status.cancel_task_button->hide();
    status.memory_status_label = new QLabel(this);
    // Permanent widgets sit at the right end and, unlike normal status bar widgets, are not
    // covered by the temporary texts of showMessage(), so progress and the cancel button stay in
    // view beside a message.
    statusBar()->addPermanentWidget(status.progress_label);
    statusBar()->addPermanentWidget(status.progress_bar);
    statusBar()->addPermanentWidget(status.cancel_task_button);
    statusBar()->addPermanentWidget(status.memory_status_label);
    forwarders().connect_log_and_status();
    forwarders().hooks.analyze_model = [this] { slice().analyze_model(); };
    status.memory_status_label->setText(t(state.language, QStringLiteral("memory_status")));
    status.memory_status_label->setToolTip(t(state.language, QStringLiteral("memory_status_tip")));
    // This timer repeats every two seconds and first fires after two seconds. The direct call
    // after the start fills the label at once instead of leaving the placeholder text up until
    // then.
    timers.memory_timer = new QTimer(this);
    timers.memory_timer->setInterval(2000);
    connect(timers.memory_timer, &QTimer::timeout, this,
            guarded("_update_memory_status", [this] { import().update_memory_status(); }));
    timers.memory_timer->start();
    import().update_memory_status();

    // Timers of the playback and the printer link; their units bring the slots.
    playback.simulation_timer = new QTimer(this);
    playback.simulation_timer->setInterval(40);
    connect(playback.simulation_timer, &QTimer::timeout, this,
            guarded("_simulation_tick", [this] { simulation().simulation_tick(); }));
    // Also left stopped here. At 25 ms it polls the port up to 40 times a second once it runs;
    // close_event() stops it before closing the connection.
    printer.serial_timer = new QTimer(this);
    printer.serial_timer->setInterval(25);
    connect(printer.serial_timer, &QTimer::timeout, this,
            guarded("_poll_serial_connection", [this] { printer_link().poll_serial_connection(); }));

    // Closing steps.
    build_menu();
    bind_command_bar();
    menuBar()->hide();
    services.button_interaction_guard = ui::install_button_interaction_guard(this);
    // The order counts: the profile controls are refreshed, the stored preferences are loaded, and
    // only then are the selected profiles applied. Applying earlier would work on the selection
    // from before the preferences were read.
    profiles().refresh_profile_controls();
    preferences().load_user_preferences();
    // A zero timer does not run now but when control gets back to the event loop. The docks are
    // thus normalised after the show, hide and theme steps below, on the layout those have left.
    QTimer::singleShot(0, this, guarded("normalize_window_and_docks", [this] { docks().normalize_window_and_docks(); }));
    profiles().apply_all_selected_profiles();
    toolbars.workspace_bar->set_current_index(1);
    left.left_dock->show();
    right.placement->show();
    state.left_visible_before_clean_workspace = true;
    {
        // The blocker keeps this reset from emitting change signals, so no slot mistakes it for a
        // choice by the user. It ends with the block, after which the combo box signals again.
        const QSignalBlocker block(toolbars.profile_bar->workspace);
        toolbars.profile_bar->workspace->setCurrentIndex(0);
    }
    log.log_dock->hide();
    // Uses the flag as it stands after the preferences were loaded, and runs when all docks and
    // bars exist, so that the theme can reach them.
    theme().apply_theme(state.dark);
    statusBar()->showMessage(t(state.language, QStringLiteral("status_ready")));
    profiles().update_viewport_bed_from_profile();
    workspaces().update_workspace_mode();
    services.diagnostics->event("UI_READY", {{"window_size", {width(), height()}},
                                             {"theme", state.dark ? "dark" : "light"},
                                             {"language", state.language.toStdString()},
                                             {"session_log", services.diagnostics->session_path.string()}});
    report().log_message(t(state.language, QStringLiteral("session_log"))
                             .replace(QStringLiteral("{path}"), QString::fromStdString(services.diagnostics->session_path.string())));
    // Only a fully built window takes over the barrier's reports.
    qt_support::set_unhandled_reporter([this](const QString& where, std::exception_ptr error) {
        // The same sink that resizeEvent() and closeEvent() call directly, so errors from slots
        // and from event handlers end up in one place. The lambda holds the window pointer, which
        // is why the destructor removes the reporter first.
        report().report_unhandled(where, error);
    });
}

// When this body ends, C++ destroys the members, the units among them, and only then does the base
// class delete the child widgets. The lambdas connected above have the window as receiver, so
// cutting the links from each child to it stops them. Links between two children stay in place.
MainWindow::~MainWindow() {
    qt_support::set_unhandled_reporter(nullptr);
    // Children still hide and emit while the base class tears them down; the units are gone by
    // then, so nothing may reach them.
    for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
}

// Records the language but does not redraw anything: texts already set on widgets stay as they are
// until something retranslates them. The dynamic property carries the same value for code that
// only sees a QObject.
void MainWindow::set_language(const QString& lang) {
    state.language = lang;
    setProperty("language", lang);
    // The manager is null during the first call, made early in the constructor.
    if (services.manager) services.manager->set_lang(lang.toStdString());
}

void MainWindow::set_dark(bool dark) {
    state.dark = dark;
    setProperty("dark", dark);
}

void MainWindow::bind_command_bar() {
    // Has to be called again after each build_menu(), since that call deletes the actions the bar
    // was given before. Does nothing while there is no bar.
    if (toolbars.command_bar) toolbars.command_bar->bind_actions(*command_bar_binding_);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    // Qt does not support exceptions that pass through its event dispatch, so anything thrown by
    // the layout code is caught and reported here.
    try {
        docks().resize_event(event);
    } catch (...) {
        report().report_unhandled(QStringLiteral("resizeEvent"), std::current_exception());
    }
}

int MainWindow::project_file_count() const {
    // Returns 0 as long as the dock has not been created, so callers such as close_event() need no
    // check of their own.
    return left.project_files ? static_cast<int>(left.project_files->files.size()) : 0;
}

// ---- Menu and command actions ----

void MainWindow::build_menu() {
    // Can be called repeatedly: it discards the old actions and makes new ones with texts in the
    // current language. Pointers to the old actions held elsewhere become invalid, so the command
    // bar must be bound again afterwards.
    menuBar()->clear();
    // Holds the addresses of the window's fields, so one loop can clear them and another read the
    // new values. The order here is also the order in the menu bar. A new action needs an entry
    // here and a make() call below; the last loop uses the entries without a null check.
    QAction** action_slots[] = {&menu.action_new_project, &menu.action_open_project, &menu.action_save_project,
                         &menu.action_save_project_as, &menu.action_profiles, &menu.action_project_files,
                         &menu.action_select_all, &menu.action_open_dxf, &menu.action_placement,
                         &menu.action_log_panel, &menu.action_theme, &menu.action_export_gcode,
                         &menu.action_help, &menu.action_about, &menu.action_partners, &menu.action_exit};
    for (QAction** slot : action_slots) {
        // On the first call the slots are still empty and are skipped.
        if (!*slot) continue;
        // Takes the action off the window, which matters for the select-all action added to it
        // directly at the end. Deletion is deferred with deleteLater() because a rebuild may be
        // running inside a signal of that very action. Clearing the slot keeps a stale pointer
        // from being used.
        removeAction(*slot);
        (*slot)->deleteLater();
        *slot = nullptr;
    }

    // The key selects the translated label, while the second name goes to guarded() and is not
    // shown in the menu. The handler is copied into the connection, so temporary lambdas are fine
    // as arguments. The checked flag from triggered is dropped. Without a shortcut argument the
    // action gets none.
    const auto make = [this](QAction*& slot, const char* key, const char* where, auto handler,
                             const char* shortcut = nullptr) {
        slot = new QAction(t(state.language, QString::fromLatin1(key)), this);
        connect(slot, &QAction::triggered, this, guarded(where, [handler](bool) { handler(); }));
        if (shortcut) slot->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
        return slot;
    };
    make(menu.action_new_project, "new_project", "new_project", [this] { project().new_project(); }, "Ctrl+N");
    make(menu.action_open_project, "open_project", "open_project", [this] { project().open_project(); }, "Ctrl+O");
    make(menu.action_save_project, "save_project", "save_project", [this] { project().save_project(); }, "Ctrl+S");
    make(menu.action_save_project_as, "save_project_as", "save_project_as", [this] { project().save_project_as(); },
         "Ctrl+Shift+S");
    make(menu.action_profiles, "profiles", "open_profiles", [this] { profiles().open_profiles(); });
    make(menu.action_project_files, "project_files", "show_project_files_panel",
         [this] { slice().show_project_files_panel(); });
    make(menu.action_select_all, "select_all", "select_all_files", [this] {
        if (left.project_files) left.project_files->select_all_files();
    }, "Ctrl+A");
    // Widens the shortcut from the default, which covers the action's window, to the whole
    // application.
    menu.action_select_all->setShortcutContext(Qt::ApplicationShortcut);
    make(menu.action_open_dxf, "open_dxf", "open_dxf", [this] { import().open_dxf(); });
    make(menu.action_placement, "show_placement", "show_placement_panel", [this] { slice().show_placement_panel(); });
    make(menu.action_log_panel, "show_log_panel", "show_log_panel", [this] { slice().show_log_panel(); });
    // The flag is read when the action fires, not when the menu is built, so each use asks for the
    // opposite of the theme in force at that moment.
    make(menu.action_theme, "light_dark", "apply_theme", [this] { theme().apply_theme(!state.dark); });
    make(menu.action_export_gcode, "export_gcode", "export_gcode", [this] { slice().export_gcode(); });
    {
        std::error_code ec;
        // A new action starts enabled, so each rebuild has to work this out again. Export is
        // offered only when a G-code path is recorded and the file is still there; a recorded path
        // whose file was deleted gives a disabled action. With the error_code, a failed lookup
        // counts as missing instead of throwing.
        menu.action_export_gcode->setEnabled(state.last_gcode_path.has_value() &&
                                                fs::exists(*state.last_gcode_path, ec));
    }
    make(menu.action_help, "help", "open_help", [this] { open_help(); });
    make(menu.action_about, "about_program", "open_about", [this] { open_about(); });
    make(menu.action_partners, "partners", "open_partners", [this] { open_partners(); });
    // Goes through close(), so leaving by the menu meets the same questions in closeEvent() as the
    // window's close button.
    make(menu.action_exit, "exit_app", "exit_app", [this] { close(); });

    for (QAction** slot : action_slots)
        if (*slot != menu.action_select_all) menuBar()->addAction(*slot);
    // Attached to the window itself, so that its shortcut hangs on a widget that is visible even
    // though the menu bar is hidden. The loop above leaves it out for that reason, which also
    // keeps it from being listed in the menu bar.
    addAction(menu.action_select_all);
}

// ---- Dialog launchers, error box and analysis report ----

void MainWindow::open_app_settings() {
    // Gets the whole window, while the dialogs below need just a language and a parent. As with
    // them, exec() runs a nested event loop and returns when the dialog closes, so the object can
    // live on the stack.
    ui::SettingsHubDialog dialog(*this);
    dialog.exec();
}

void MainWindow::open_help() {
    ui::HelpDialog dialog(state.language, this);
    dialog.exec();
}

void MainWindow::open_about() {
    ui::AboutDialog dialog(state.language, this);
    dialog.exec();
}

void MainWindow::open_partners() {
    ui::PartnersDialog dialog(state.language, this);
    dialog.exec();
}

QString first_characters(const QString& text, int n) {
    // Counts code points rather than QChar units, so a character stored as a surrogate pair is not
    // cut in half. With n at 120, a text of 130 letters loses its last 10, while 120 emoji, which
    // take 240 units, come back whole. No mark is added where text was cut. A negative n is not
    // allowed, because fromUcs4 reads -1 as "up to the terminating zero".
    const QList<uint> points = text.toUcs4();
    if (points.size() <= n) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), n);
}

void MainWindow::show_error(const QString& title_in, const QString& text_in) {
    // Both strings go through the runtime translation first, so the status bar, the log and the
    // message box show the same wording.
    const QString title = i18n::runtime_text(state.language, title_in);
    const QString text = i18n::runtime_text(state.language, text_in);
    // The status bar has one line, so it gets at most 120 characters of the text; the log and the
    // box get all of it.
    statusBar()->showMessage(title + QStringLiteral(": ") + first_characters(text, 120));
    // Logged before the box opens, because the box blocks until the user dismisses it and the
    // entry should not wait for that. With an empty text the box repeats the title, so that it is
    // not blank.
    report().log_message(QStringLiteral("\n") + title + QStringLiteral(":\n") + text);
    QMessageBox::critical(this, title, text.isEmpty() ? title : text);
}

void MainWindow::set_analysis_report(const std::optional<QString>& text) {
    if (!analysis.analysis_report_text) return;
    // No value and an empty string have the same effect: the report is emptied, and
    // save_analysis_report() then has nothing to save.
    analysis.analysis_report_text->setPlainText(text.value_or(QString()));
    // textCursor() returns a copy, so moving it changes nothing until it is handed back with
    // setTextCursor(). That call also scrolls to the cursor, and a long report opens at its first
    // line.
    QTextCursor cursor = analysis.analysis_report_text->textCursor();
    cursor.movePosition(QTextCursor::Start);
    analysis.analysis_report_text->setTextCursor(cursor);
}

void MainWindow::save_analysis_report() {
    if (!analysis.analysis_report_text) return;
    // The text is read back from the widget, so what is saved is what the user sees, minus blank
    // space at both ends. A report made of blanks only counts as empty and leads to the hint below
    // instead of a file.
    const QString text = analysis.analysis_report_text->toPlainText().trimmed();
    if (text.isEmpty()) {
        QMessageBox::information(this, t(state.language, QStringLiteral("intelligent_analysis_title")),
                                 t(state.language, QStringLiteral("analysis_report_placeholder")));
        return;
    }
    const QString chosen = QFileDialog::getSaveFileName(this, t(state.language, QStringLiteral("save_analysis_report")),
                                                        QStringLiteral("murvane_analysis_report.txt"),
                                                        t(state.language, QStringLiteral("analysis_report_filter")));
    // An empty name means that the file dialog was cancelled; that is no error, so nothing is
    // shown.
    if (chosen.isEmpty()) return;
    try {
        // The name from the dialog passes through report_file_target() first, so the file written
        // may differ from the name typed. Only OSError is turned into a message here; any other
        // exception leaves the method and is left to guarded().
        ui::write_report_file(ui::report_file_target(chosen), text);
    } catch (const errors::OSError& exc) {
        QMessageBox::critical(this, t(state.language, QStringLiteral("analysis_report_save_error")),
                              QString::fromUtf8(exc.what()));
        return;
    }
    statusBar()->showMessage(t(state.language, QStringLiteral("analysis_report_saved")), 5000);
}

// ---- Window close ----

void MainWindow::closeEvent(QCloseEvent* event) {
    // The decision is made in close_event(), which can leave the event accepted or ignored. The
    // wrapper exists because nothing may be thrown into Qt's event dispatch.
    try {
        close_event(event);
    } catch (...) {
        // A failure half-way keeps the window open rather than closing it in an unknown state.
        event->ignore();
        report().report_unhandled(QStringLiteral("closeEvent"), std::current_exception());
    }
}

void MainWindow::close_event(QCloseEvent* event) {
    const QString& lang = state.language;
    // Logged for each attempt, so one session can have several requests, each followed by an entry
    // for cancelled, deferred or closed if nothing throws.
    report().log_event("APPLICATION_CLOSE_REQUESTED", {{"busy", task.busy}, {"project_files", project_file_count()}});

    // A print job streaming to the machine is never cut off silently: ask, and on Yes stop it
    // with the controller's stop command while the port is still open.
    if (printer_link().job_streaming()) {
        // Any language other than "ru" gets the English wording.
        const bool ru = lang == QLatin1String("ru");
        const auto answer = QMessageBox::question(
            this, ru ? QStringLiteral("Идёт печать") : QStringLiteral("Print job running"),
            ru ? QStringLiteral("Остановить печать и закрыть программу?")
               : QStringLiteral("Stop the print job and close the application?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // Comparing against Yes makes closing the box by other means count as a refusal. No is
        // also the default button, so a stray Enter does not end a print.
        if (answer != QMessageBox::Yes) {
            event->ignore();
            report().log_event("APPLICATION_CLOSE_CANCELLED", {{"reason", "printer_job"}});
            return;
        }
        printer_link().stop_serial_job(true);
    }
    // The playback is halted before the remaining questions, so it does not tick on behind them.
    // The check covers a timer that was not created.
    if (playback.simulation_timer) playback.simulation_timer->stop();

    // A background task cannot be cut off on the spot. After a Yes it is asked to cancel, the wish
    // to close is noted in the flag, and this event is still ignored. A later close request that
    // finds busy false gets past this block.
    if (task.busy) {
        const auto answer = QMessageBox::question(this, t(lang, QStringLiteral("stop_operation_title")),
                                                  t(lang, QStringLiteral("stop_operation_message")),
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            report().log_event("APPLICATION_CLOSE_CANCELLED", {{"reason", "busy_task"}});
            return;
        }
        import().cancel_current_task();
        task.close_after_background = true;
        event->ignore();
        report().log_event("APPLICATION_CLOSE_DEFERRED", {{"reason", "waiting_for_background_task"}});
        return;
    }
    // No task is running any more, so the noted wish is settled. Left set, it would survive a
    // Cancel in the question below and still stand when some later task ends.
    task.close_after_background = false;
    // Saved ahead of the project question, so the preferences are kept even when the user cancels
    // there and the window stays open.
    preferences().save_user_preferences();

    // Asked whenever the project holds files, whether or not anything has changed since the last
    // save. An empty project closes without a question.
    if (project_file_count() > 0) {
        const auto answer =
            QMessageBox::question(this, t(lang, QStringLiteral("save_project")), t(lang, QStringLiteral("save_before_close")),
                                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        if (answer == QMessageBox::Cancel || answer == QMessageBox::Escape || answer == QMessageBox::NoButton) {
            event->ignore();
            report().log_event("APPLICATION_CLOSE_CANCELLED", {{"reason", "save_dialog"}});
            return;
        }
        // The save runs only for that answer, thanks to the short-circuit; Discard falls through
        // to closing. If it reports failure the window stays open, so the project is not lost.
        if (answer == QMessageBox::Save && !project().save_project()) {
            event->ignore();
            report().log_event("APPLICATION_CLOSE_CANCELLED", {{"reason", "save_failed"}});
            return;
        }
    }

    // On the road to accept only: the link goes down once the job (if any) has been stopped.
    if (printer.serial_timer) printer.serial_timer->stop();
    // Comes after the timer has been stopped, so that no poll hits a closed connection.
    printer.serial_connection.close();
    // Done only now that no question can stop the closing any more. Clearing it earlier would
    // leave a session that goes on after a Cancel without its recovery data.
    recovery().clear_recovery_state();
    // The last entry, and it must precede the closing of the diagnostics below.
    report().log_event("APPLICATION_CLOSED");
    try {
        // Puts Qt's earlier message handler back before the diagnostics close, so messages from
        // the teardown do not go to the handler used during the session. A null pointer restores
        // Qt's default. The three steps from here each swallow their own exceptions, because an
        // error in one must neither skip the others nor make closeEvent() ignore the event.
        qInstallMessageHandler(services.previous_qt_message_handler);
    } catch (...) {
    }
    try {
        if (services.diagnostics) services.diagnostics->close();
    } catch (...) {
    }
    try {
        if (services.slicer) services.slicer->cleanup();
    } catch (...) {
    }
    // Reached only when none of the questions above turned the request down.
    event->accept();
}

}  // namespace murvane::main
