/*
 * Builds the main window, wires its units together and decides when it may close. Construction
 * runs in fixed steps: widgets first, then the units, which receive those widgets and references
 * to units made before them, while links to later units are lambdas that look their target up when
 * called. The window holds the interface language and the dark flag, and passes changes on to the
 * project controller. Closing passes through a running print job, a background task and unsaved
 * changes, each of which can refuse it, before the port, recovery state and services are shut
 * down.
 */
#include "window/main_window.h"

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

#include "units/history_controller.h"
#include "units/import_controller.h"
#include "units/placement_controller.h"
#include "units/project_controller.h"
#include "document/project_document.h"
#include "units/slice_controller.h"
#include "units/task_presenter.h"
#include "units/task_runner.h"
#include "units/workers.h"
#include "core/profile_manager.h"
#include "core/user_data.h"
#include "engine/slicer_adapter.h"
#include "units/commands.h"
#include "units/diagnostics.h"
#include "gui_base/i18n.h"
#include "units/preferences.h"
#include "units/gcode_editor_ui.h"
#include "units/playback.h"
#include "units/printer_link.h"
#include "units/profile_transfer.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "units/theme.h"
#include "gui_base/version.h"
#include "scene/viewport.h"
#include "units/project_serializer.h"
#include "units/recovery_service.h"
#include "units/report_service.h"
#include "ui/calibration_workspace.h"
#include "ui/project_workspace.h"
#include "units/dock_layout.h"
#include "units/forwarders.h"
#include "units/language_switch.h"
#include "units/print_order_ui.h"
#include "units/file_list_handlers.h"
#include "units/transform_sync.h"
#include "units/workspaces.h"
#include "ui/common_widgets.h"
#include "ui/dialogs.h"
#include "ui/help_widgets.h"
#include "ui/right_panel.h"
#include "ui/toolbars.h"

namespace murvane::main {

namespace fs = std::filesystem;
using i18n::t;
using qt_support::guarded;

namespace {

// The dialogs' parent, language, status line, error box and journal of the window, for a unit.
UnitShell shell_of(MainWindow& w) {
    // The lambdas hold the window by reference and ask for report() only when called, so a unit
    // may keep this shell as long as the window lives, but no longer.
    return UnitShell{&w, w.interface_language(), [&w](const QString& text) { w.statusBar()->showMessage(text); },
                     [&w](const QString& title, const QString& text) { w.show_error(title, text); },
                     [&w](const QString& text) { w.report().log_message(text); },
                     [&w](const std::string& name, json_io::Json fields) { w.report().log_event(name, std::move(fields)); }};
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      document_(std::make_unique<ProjectDocument>(this)),
      runner_(std::make_unique<TaskRunner>(this)) {
    try {
        // The order matters: the widget steps fill the toolbars, left, central and other groups
        // whose pointers build_units copies into the units. A widget created after that would
        // reach them as null. connect_units follows because it needs both ends of a connection to
        // exist.
        build_state_and_services();
        build_central_area();
        build_toolbars();
        build_left_dock();
        build_gcode_editor_dock();
        build_placement_dock();
        build_analysis_dock();
        build_log_dock();
        build_status_bar();
        build_units();
        connect_units();
        complete_startup();
    } catch (...) {
        // No destructor runs for a window whose construction failed: the hooks that reach it
        // go now, before the start-up error box makes Qt print anything.
        qt_support::set_unhandled_reporter(nullptr);
        restore_qt_message_handler();
        throw;
    }
}

MainWindow::~MainWindow() {
    // A running task is cancelled and waited for while everything it may reach still exists.
    runner_.reset();
    // Dropped after the runner, so a failure while the last task is being waited for can still be
    // reported.
    qt_support::set_unhandled_reporter(nullptr);
    // A window destroyed without closing must not stay behind Qt's message handler.
    restore_qt_message_handler();
    // The units go with their members below, before the base class tears the widgets down; their
    // connections have them as context, so a widget that emits on its way out reaches nobody.
}

// Makes the units in order of dependency. A unit passed as a reference must already have been
// made, since its pointer is dereferenced on the spot; one made further down can only be reached
// through a lambda. ImportController, for example, comes before SliceController and so gets
// forget_last_gcode as a callback, while SliceController takes *import_ directly. Moving a block
// means checking both kinds of link.
void MainWindow::build_units() {
    // The slicer is handed on as a plain pointer, whereas diagnostics and manager are dereferenced
    // below and so must exist by now. The units receive bare pointers or references to them, so
    // the services have to outlive their use there.
    slicer_adapter::SlicerAdapter* const slicer = services.slicer.get();
    const auto error_box = [this](const QString& title, const QString& text) { show_error(title, text); };
    diagnostics::SessionDiagnostics& journal = *services.diagnostics;
    profiles::ProfileManager& manager = *services.manager;

    // Made first because most later units take *report_. Its own sources are the history,
    // serializer, project and slice units, none of which exists yet, so they are passed as lambdas
    // and must not be called until build_units has made them.
    report_ = std::make_unique<ReportService>(
        ReportParts{*this, log.log, log.open_log_button, log.copy_log_path_button, log.diagnostic_bundle_button,
                    log.clear_log_view_button, left.project_files, toolbars.profile_bar, central.viewport, &journal,
                    &manager, folders.user_data_root, folders.preferences_path,
                    [this](const QString& text) { statusBar()->showMessage(text); }, error_box,
                    ReportSources{[this] { return history_report_rows(history_controller()); },
                                  [this] { return serializer().collect_project_data(project().project_file_path()); },
                                  [this] { return project().project_file_path(); },
                                  [this] { return slice().last_gcode_path(); }}},
        language_, this);
    // The table follows the runner before the presenter does, as it always has.
    commands_ = std::make_unique<CommandTable>(*this, command_list());
    commands().update_on(&runner(), &TaskRunner::task_started);
    commands().update_on(&runner(), &TaskRunner::idle);

    TaskPresenter::Widgets widgets{status.progress_label, status.progress_bar, status.cancel_task_button,
                                   status.memory_status_label, statusBar(), {}, this};
    // Reads through profile_bar, so the toolbars must have been built by now.
    widgets.task_actions = {toolbars.profile_bar->open_button, toolbars.profile_bar->slice_button};
    TaskPresenter::Services task_services{report_.get(), &journal, [this] { return language(); }, error_box,
                                          [this] {
                                              std::pair<long long, long long> faces{0, 0};
                                              for (const auto& model : central.viewport->models) {
                                                  // Only STL and OBJ models count, and a model without
                                                  // a kind is skipped. One STL with 200000 source and
                                                  // 50000 preview faces beside a DXF gives the pair
                                                  // 200000 and 50000; a missing count adds 0.
                                                  if (!model || !model->kind || (*model->kind != "stl" && *model->kind != "obj"))
                                                      continue;
                                                  faces.first += model->source_faces.value_or(0);
                                                  faces.second += model->preview_faces.value_or(0);
                                              }
                                              return faces;
                                          }};
    // Made with plain new and owned by the window as its parent, unlike the units in unique
    // pointers. Qt deletes it with the window's other children, after those members are gone, so
    // its destructor must not use the runner or the report service.
    tasks_ = new TaskPresenter(*runner_, std::move(widgets), std::move(task_services), this);

    history_controller_ = std::make_unique<HistoryController>(
        HistoryParts{central.viewport, left.project_files, left.settings, right.placement, toolbars.command_bar,
                     *document_, *report_,
                     [this](const std::optional<fs::path>& path) { import().set_current_dxf(path); },
                     [this] { transforms().sync_model_size_fields(); },
                     [this] { transforms().refresh_placement_from_viewport(); }, this,
                     [this] {
                         // project_ is made further down, so a history change during construction
                         // finds it empty and is skipped. The import and transform callbacks
                         // beside it have no such test and must not run before their units exist.
                         if (project_) project().show_models();
                     }},
        language_, this);
    import_ = std::make_unique<ImportController>(
        ImportParts{central.viewport, left.project_files, right.placement, left.settings, toolbars.profile_bar,
                    [this] { return statusBar(); }, this, *runner_, tasks_, *report_, *history_controller_, slicer,
                    folders.import_cache_dir, folders.mesh_preview_cache_dir, folders.recovery_dir,
                    [this] { slice().forget_last_gcode(); }, [this] { transforms().reset_transform_tool(); },
                    [this] { transforms().sync_model_size_fields(); }, [this] { print_order().sync_print_order_ui(); },
                    error_box, language_, *document_},
        this);
    transforms_ = std::make_unique<TransformSync>(
        TransformParts{statusBar(), central.viewport, right.placement, history_controller(), import(), report()}, language_,
        this);
    // Comes before SliceController, which takes the playback by reference.
    simulation_ = std::make_unique<Playback>(PlaybackParts{statusBar(), central.viewport, right.placement, editor},
                                             language_, this);
    slice_ = std::make_unique<SliceController>(
        SliceParts{*this, central.viewport, left.settings, right.placement, toolbars.profile_bar, toolbars.workspace_bar,
                   left.left_dock, log.log_dock, analysis.analysis_report_text, analysis.analysis_map_toggle, *runner_,
                   tasks_, *report_, *import_, *simulation_, slicer, manager, journal, error_box,
                   [this](const std::optional<QString>& text) { set_analysis_report(text); },
                   [this] { docks().update_panel_toggle_buttons(); },
                   [this] { printer_link().sync_printer_workspace_gcode(); }, *document_},
        language_, this);
    serializer_ = std::make_unique<ProjectSerializer>(
        ProjectSerializerParts{shell_of(*this), left.settings, right.placement, toolbars.profile_bar, central.viewport,
                               central.project_workspace, *import_, [this] { return dark_; },
                               [this] {
                                   // Binding the bar reads both the command table's actions and
                                   // the project's recent list. The presence of this action shows
                                   // that the menu has been built; until then the change needs no
                                   // binding.
                                   if (toolbars.command_bar && commands().action("new_project")) bind_command_bar();
                               }},
        *document_, this);
    project_ = std::make_unique<ProjectController>(
        ProjectControllerParts{shell_of(*this), *serializer_, *runner_, tasks_, *slice_, *import_, *history_controller_,
                               [this] { profiles().apply_all_selected_profiles(); },
                               [this] { profiles().update_viewport_bed_from_settings(); }, toolbars.profile_bar,
                               left.settings, right.placement, left.project_files, central.viewport, slicer, journal,
                               folders.import_cache_dir},
        *document_, this);
    // The language and theme set before the units existed.
    project().set_interface({dark_ ? "dark" : "light", language().toStdString()});
    recovery_ = std::make_unique<RecoveryService>(
        RecoveryParts{shell_of(*this), folders.recovery_dir, folders.recovery_path, folders.session_marker_path,
                      *serializer_, *project_, *slice_, left.settings, central.project_workspace},
        *document_, this);
    // QMainWindow::resizeEvent is protected, so DockLayout reaches it through this lambda. The
    // qualified name matters: a plain resizeEvent call would enter this window's override, which
    // calls DockLayout again, without end.
    docks_ = std::make_unique<DockLayout>(
        DockLayoutParts{*this, [this](QResizeEvent* event) { QMainWindow::resizeEvent(event); }, central.viewport,
                        central.left_edge_tab, central.right_edge_tab, central.bottom_edge_tab,
                        central.printer_workspace, toolbars.workspace_bar, left.left_dock, left.left_scroll,
                        left.left_scroll_content, right.placement, log.log_dock},
        language_, this);
    // The G-code editor unit is made further down, and a layout pass in toolpath calls it, so no
    // such pass may run before build_units has finished.
    workspaces_ = std::make_unique<Workspaces>(
        WorkspacesParts{*this, toolbars.profile_bar, toolbars.workspace_bar, toolbars.command_bar, central.viewport,
                        central.central_stack, central.printer_workspace, central.project_workspace, left.left_dock,
                        left.project_files, left.settings, left.project_section_panel, right.placement,
                        analysis.analysis_report_dock, editor.gcode_editor_dock, log.log_dock, *project_, *slice_,
                        *docks_, [this] { simulation().pause_simulation(); },
                        [this] { gcode_editor_ui().load_gcode_editor_from_current(); },
                        [this](std::string_view id) { return commands().action(id); }, [this] { bind_command_bar(); }},
        language_, this);
    language_switch_ = std::make_unique<LanguageSwitch>(
        LanguageSwitchParts{*this, toolbars.command_bar, toolbars.profile_bar, toolbars.workspace_bar, left.settings,
                            left.project_files, left.left_dock, left.project_section_panel, left.settings_section_panel,
                            right.placement, analysis.analysis_report_dock, analysis.analysis_report_heading,
                            analysis.analysis_report_legend, analysis.analysis_report_text,
                            analysis.analysis_map_toggle, analysis.analysis_report_save_button, log.log_dock,
                            log.open_log_button, log.copy_log_path_button, log.diagnostic_bundle_button,
                            log.clear_log_view_button, status.progress_label, status.cancel_task_button,
                            status.memory_status_label, central.viewport, central.printer_workspace,
                            central.calibration_workspace, central.project_workspace, *report_, *import_, *docks_,
                            *workspaces_, *runner_, [this](const QString& lang) { set_language(lang); },
                            [this] { build_menu(); }, [this] { bind_command_bar(); }},
        this);
    // The language and the dark flag are changed through the window's setters, so that a value
    // coming from the preferences also reaches the profile manager and the project record.
    preferences_ = std::make_unique<Preferences>(
        PreferencesParts{folders.preferences_path, toolbars.profile_bar, toolbars.workspace_bar, left.left_dock,
                         right.placement, left.settings, *docks_, *workspaces_, *language_switch_, language_, dark_,
                         [this](const QString& lang) { set_language(lang); }, [this](bool dark) { set_dark(dark); }},
        this);
    theme_ = std::make_unique<Theme>(
        ThemeParts{*this, central.project_workspace, central.printer_workspace, right.placement, toolbars.command_bar,
                   toolbars.workspace_bar, toolbars.profile_bar, left.project_files, central.viewport, *report_,
                   [this](bool dark) { set_dark(dark); }},
        this);
    profiles_ = std::make_unique<ProfileTransfer>(
        ProfileTransferParts{statusBar(), toolbars.profile_bar, left.settings, central.viewport, &manager, transforms(),
                             preferences(), folders.preferences_path, document_.get(),
                             [this]() -> std::optional<project_settings::ProjectSettings> {
                                 return serializer().current_settings();
                             }},
        language_, this);
    // Has to precede PrinterLink, which takes it by reference.
    gcode_editor_ui_ = std::make_unique<GcodeEditorUi>(
        GcodeEditorParts{editor, central.viewport, slice(), folders.user_data_root,
                         [this] { simulation().rebuild_simulation_gcode_line_index(); }},
        this);
    printer_link_ = std::make_unique<PrinterLink>(
        PrinterLinkParts{this, statusBar(), central.printer_workspace, central.calibration_workspace, right.placement,
                         toolbars.workspace_bar, central.viewport, editor, gcode_editor_ui(), slice(), report(),
                         folders.user_data_root},
        language_, this);
    print_order_ = std::make_unique<PrintOrderUi>(
        PrintOrderParts{statusBar(), central.viewport, right.placement, left.project_files, left.settings,
                        document_.get()},
        report(), language_, this);
    placement_controller_ = std::make_unique<PlacementController>(
        PlacementParts{statusBar(), central.viewport, right.placement, left.project_files, toolbars.profile_bar,
                       &manager, history_controller(), transforms(), import(), report(), error_box,
                       folders.user_data_root, *document_},
        language_, this);
    file_list_ = std::make_unique<FileListHandlers>(
        FileListParts{shell_of(*this), *history_controller_, *import_, *slice_, central.viewport, left.project_files,
                      toolbars.profile_bar, left.settings, right.placement, slicer,
                      [this] { workspaces().update_workspace_mode(); }},
        *document_, this);
    forwarders_ =
        std::make_unique<Forwarders>(*this, *report_, *slice_, [this] { print_order().sync_print_order_ui(); });
}

// The single way to change the language: it updates the shared value that units such as Workspaces
// keep copies of, then Qt's own texts, the profile manager and the project record. The manager is
// tested because a call may come before the services are there.
void MainWindow::set_language(const QString& lang) {
    language_.set(lang);
    setProperty("language", lang);
    use_qt_translations(lang);
    if (services.manager) services.manager->set_lang(lang.toStdString());
    // The language is part of the project's settings record (the first call comes before the
    // units exist; build_units records it).
    if (project_) project().set_interface({dark_ ? "dark" : "light", lang.toStdString()});
}

// Keeps and passes on the flag without styling anything itself; Theme receives this function as a
// callback. set_interface takes theme and language together, so each setter sends the other's
// current value along with its own.
void MainWindow::set_dark(bool dark) {
    dark_ = dark;
    setProperty("dark", dark);
    if (project_) project().set_interface({dark ? "dark" : "light", language().toStdString()});
}

void MainWindow::bind_command_bar() {
    if (!toolbars.command_bar) return;
    // Starts from a fresh set of commands, with the language and recent projects as they are now.
    // The bar does not follow later changes by itself, which is why Workspaces asks for another
    // binding when the recent list changes.
    ui::CommandBarCommands bar = commands().command_bar_commands();
    bar.language = language();
    bar.recent_projects = project().recent_projects();
    bar.open_project = [this](const QString& path) { project().open_project(path); };
    toolbars.command_bar->bind_actions(bar);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    // Exceptions must not travel through Qt's event delivery, so a failure ends here as a report.
    // The base class handler is not called directly: DockLayout does that through the lambda it
    // was given.
    try {
        docks().resize_event(event);
    } catch (...) {
        report().report_unhandled(QStringLiteral("resizeEvent"), std::current_exception());
    }
}

int MainWindow::project_file_count() const { return document_->file_count(); }

// ---- Menu and command actions ----

void MainWindow::build_menu() { commands().build_actions(language()); }

// ---- Dialog launchers, error box and analysis report ----

ui::SettingsHubHost MainWindow::settings_hub_host() {
    // Language and theme are copies taken at this moment, while the callbacks look their unit up
    // when used. A change made through a callback does not alter the copies, so a new host is
    // filled for each opening of the dialog.
    ui::SettingsHubHost host;
    host.owner = this;
    host.language = language();
    host.dark = dark_;
    host.settings = left.settings;
    host.project_dock = left.left_dock;
    host.placement_dock = right.placement;
    host.log_dock = log.log_dock;
    host.apply_theme = [this](bool dark) { theme().apply_theme(dark); };
    host.save_user_preferences = [this] { preferences().save_user_preferences(); };
    host.open_profiles = [this] { profiles().open_profiles(); };
    host.change_language = [this](const QString& name) { language_switch().change_language(name); };
    host.open_app_settings = [this] { open_app_settings(); };
    return host;
}

bool MainWindow::overhang_map_enabled() const { return central.viewport && central.viewport->overhang_map_enabled; }

void MainWindow::open_app_settings() {
    // The dialog lives on the stack and exec() returns only when it is closed, so it is gone
    // before this function ends and is not left to the window to delete.
    ui::SettingsHubDialog dialog(settings_hub_host());
    dialog.exec();
}

void MainWindow::open_help() {
    ui::HelpDialog dialog(language(), this);
    dialog.exec();
}

void MainWindow::open_about() {
    ui::AboutDialog dialog(language(), this);
    dialog.exec();
}

void MainWindow::open_partners() {
    ui::PartnersDialog dialog(language(), this);
    dialog.exec();
}

// Counts code points rather than UTF-16 units, so a cut cannot split a surrogate pair. For "a", an
// emoji and "b" with n = 2 the result is "a" and the whole emoji, where left(2) would keep half of
// it. A combining mark can still be parted from its letter. n must not be negative, because
// fromUcs4 reads a size of -1 as zero-terminated text.
QString first_characters(const QString& text, int n) {
    const QList<uint> points = text.toUcs4();
    if (points.size() <= n) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), n);
}

void MainWindow::show_error(const QString& title_in, const QString& text_in) {
    // Translated once up front, so that the status line, the log and the box show the same
    // wording.
    const QString title = i18n::runtime_text(language(), title_in);
    const QString text = i18n::runtime_text(language(), text_in);
    statusBar()->showMessage(title + QStringLiteral(": ") + first_characters(text, 120));
    // The log gets the full text, not the 120 characters of the status line, and gets it before
    // the box opens: critical() blocks until it is answered, and the entry is there meanwhile.
    report().log_message(QStringLiteral("\n") + title + QStringLiteral(":\n") + text);
    // With no text the title stands in, so the box is not blank.
    QMessageBox::critical(this, title, text.isEmpty() ? title : text);
}

void MainWindow::set_analysis_report(const std::optional<QString>& text) {
    if (!analysis.analysis_report_text) return;
    // No value empties the field, just as an empty string does.
    analysis.analysis_report_text->setPlainText(text.value_or(QString()));
    QTextCursor cursor = analysis.analysis_report_text->textCursor();
    cursor.movePosition(QTextCursor::Start);
    // textCursor() returned a copy, so moving it has no effect on the view until it is set back.
    // This leaves a long report showing from its top.
    analysis.analysis_report_text->setTextCursor(cursor);
}

void MainWindow::save_analysis_report() {
    if (!analysis.analysis_report_text) return;
    // Text made only of blanks counts as no report, and a saved file has no blanks at either end.
    const QString text = analysis.analysis_report_text->toPlainText().trimmed();
    if (text.isEmpty()) {
        QMessageBox::information(this, t(language(), QStringLiteral("intelligent_analysis_title")),
                                 t(language(), QStringLiteral("analysis_report_placeholder")));
        return;
    }
    const QString chosen = QFileDialog::getSaveFileName(this, t(language(), QStringLiteral("save_analysis_report")),
                                                        QStringLiteral("murvane_analysis_report.txt"),
                                                        t(language(), QStringLiteral("analysis_report_filter")));
    // An empty name means the user cancelled the dialog, so nothing is reported.
    if (chosen.isEmpty()) return;
    // Only file errors end in the box; another kind of exception goes on to the caller. The
    // success message is below the return and so appears only after a completed write.
    try {
        ui::write_report_file(ui::report_file_target(chosen), text);
    } catch (const errors::OSError& exc) {
        QMessageBox::critical(this, t(language(), QStringLiteral("analysis_report_save_error")),
                              QString::fromUtf8(exc.what()));
        return;
    }
    statusBar()->showMessage(t(language(), QStringLiteral("analysis_report_saved")), 5000);
}

// ---- Window close ----

void MainWindow::closeEvent(QCloseEvent* event) {
    try {
        // Steps finished before an exception are not undone: a print job already stopped, for
        // instance, stays stopped although the window remains open.
        close_event(event);
    } catch (...) {
        // A failure half-way keeps the window open rather than closing it in an unknown state.
        event->ignore();
        report().report_unhandled(QStringLiteral("closeEvent"), std::current_exception());
    }
}

// Qt delivers the event already accepted, so each early return has to ignore() it first or the
// window would close all the same. The questions come in the order print job, background task,
// unsaved project, and what cannot be taken back waits until the last of them is answered, apart
// from stopping the job or task the user agreed to stop.
void MainWindow::close_event(QCloseEvent* event) {
    const QString& lang = language();
    report().log_event("APPLICATION_CLOSE_REQUESTED", {{"busy", runner().busy()}, {"project_files", project_file_count()}});

    // A print job streaming to the machine is never cut off silently: ask, and on Yes stop it
    // with the controller's stop command while the port is still open.
    if (printer_link().job_streaming()) {
        // The job holds still while the question is open: the box runs an event loop, and the
        // poll would otherwise go on streaming lines behind it.
        printer_link().hold_polling();
        const bool ru = lang == QLatin1String("ru");
        const auto answer = QMessageBox::question(
            this, ru ? QStringLiteral("Идёт печать") : QStringLiteral("Print job running"),
            ru ? QStringLiteral("Остановить печать и закрыть программу?")
               : QStringLiteral("Stop the print job and close the application?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // No is the default, and anything but Yes lets the job go on. Polling has to be resumed on
        // this path, or the job would stay on hold after the box is gone.
        if (answer != QMessageBox::Yes) {
            printer_link().resume_polling();
            event->ignore();
            report().log_event("APPLICATION_CLOSE_CANCELLED", {{"reason", "printer_job"}});
            return;
        }
        printer_link().stop_serial_job(true);
        // No job is left to stream: replies are read again should the close still be refused.
        printer_link().resume_polling();
    }
    // Not undone when a later question refuses the close, so playback then stays paused.
    simulation().pause_simulation();

    if (runner().busy()) {
        // The box runs an event loop in which the task can finish. Holding its outcome keeps the
        // result from being applied behind the open question, before it is known whether the
        // window stays.
        runner().hold_outcomes(true);
        const auto answer = QMessageBox::question(this, t(lang, QStringLiteral("stop_operation_title")),
                                                  t(lang, QStringLiteral("stop_operation_message")),
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        runner().hold_outcomes(false);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            report().log_event("APPLICATION_CLOSE_CANCELLED", {{"reason", "busy_task"}});
            // The window stays, so an outcome that arrived during the question is delivered now
            // instead of being lost.
            runner().release_held(true);
            return;
        }
        // A task that ended while the question was open has nothing left to stop: its outcome
        // is dropped and the close goes on now.
        if (!runner().release_held(false)) {
            // The task is still running and cancelling takes time, so this close is refused and
            // left to the runner to repeat once idle. That later attempt goes through all the
            // checks again, this time with no task to ask about.
            tasks().cancel_current_task();
            runner().close_when_idle();
            event->ignore();
            report().log_event("APPLICATION_CLOSE_DEFERRED", {{"reason", "waiting_for_background_task"}});
            return;
        }
    }
    // Withdraws a close still waiting for the runner; otherwise one cancelled in the save question
    // below could be followed by another the user did not ask for.
    runner().keep_open();
    // Stored before the save question, so the preferences are kept even if the user then decides
    // to stay.
    preferences().save_user_preferences();

    // A project saved (or opened) and not changed since is not asked about.
    if (project().has_unsaved_changes()) {
        const ProjectController::SaveAnswer answer = project().ask_to_save();
        // Only go_on lets the close proceed. A failed save keeps the window open just as a
        // cancelled dialog does, so the unsaved work is still there; the two differ only in the
        // logged reason.
        if (answer != ProjectController::SaveAnswer::go_on) {
            event->ignore();
            report().log_event("APPLICATION_CLOSE_CANCELLED",
                               {{"reason", answer == ProjectController::SaveAnswer::cancelled ? "save_dialog" : "save_failed"}});
            return;
        }
    }

    // On the road to accept only: the link goes down once the job (if any) has been stopped.
    printer_link().close_port();
    // Cleared only now that no question can refuse the close; up to here the recovery data still
    // covers a session that goes on.
    recovery().clear_recovery_state();
    // Written while the diagnostics are still open, as they are closed just below.
    report().log_event("APPLICATION_CLOSED");
    try {
        // Each shutdown step has its own try, so that one failing does not skip the next or reach
        // closeEvent, which would keep the window open with its port closed and its recovery state
        // cleared. The destructor restores the handler as well, so the function must bear a second
        // call.
        restore_qt_message_handler();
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
    event->accept();
}

}  // namespace murvane::main
