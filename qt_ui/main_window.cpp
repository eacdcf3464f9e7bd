#include "qt_ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "controllers/import_controller.h"
#include "controllers/project_controller.h"
#include "controllers/slice_controller.h"
#include "controllers/workers.h"
#include "core/atomic_file.h"
#include "core/profile_manager.h"
#include "core/user_data.h"
#include "engine/slicer_adapter.h"
#include "qt_ui/diagnostics.h"
#include "qt_ui/i18n.h"
#include "qt_ui/main.h"
#include "qt_ui/preferences.h"
#include "qt_ui/printer_link.h"
#include "qt_ui/profile_transfer.h"
#include "qt_ui/qt_support.h"
#include "qt_ui/theme.h"
#include "qt_ui/viewport.h"
#include "services/recovery_service.h"
#include "services/report_service.h"
#include "ui/right_panel.h"

namespace murvane::main {

namespace fs = std::filesystem;
using i18n::t;
using qt_support::guarded;

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      report_(std::make_unique<ReportService>(*this)),
      recovery_(std::make_unique<RecoveryService>(*this)),
      project_(std::make_unique<ProjectController>(*this)),
      import_(std::make_unique<ImportController>(*this)),
      slice_(std::make_unique<SliceController>(*this)),
      preferences_(std::make_unique<Preferences>(*this)),
      printer_link_(std::make_unique<PrinterLink>(*this)),
      theme_(std::make_unique<Theme>(*this)),
      profiles_(std::make_unique<ProfileTransfer>(*this)) {
    workers::register_metatypes();
    setObjectName(QStringLiteral("MainWindow"));
    set_language(QStringLiteral("ru"));
    set_dark(false);
    setWindowTitle(t(state.language, QStringLiteral("app_title")));
    setMinimumSize(980, 620);

    // Folders first: everything after reads or writes below the per-user data folder.
    folders.project_root = program_folder();
    folders.user_data_root = persistent_user_data_root(folders.project_root);
    fs::create_directories(folders.user_data_root);
    user_data::migrate_portable_user_data(folders.project_root, folders.user_data_root);
    const fs::path settings_dir = folders.user_data_root / "settings";
    fs::create_directories(settings_dir);
    folders.preferences_path = settings_dir / "user_preferences.json";
    {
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
    fs::create_directories(folders.mesh_preview_cache_dir);

    services.manager = std::make_unique<profiles::ProfileManager>(folders.project_root, "ru",
                                                                  folders.user_data_root / "qt_profiles");
    services.diagnostics = std::make_unique<diagnostics::SessionDiagnostics>(folders.user_data_root / "logs");
    services.slicer = std::make_unique<slicer_adapter::SlicerAdapter>(folders.project_root);

    // Central area: the view page first, the workspace pages come with their subsystem.
    central.central_stack = new QStackedWidget(this);
    central.viewport_shell = new QWidget(central.central_stack);
    auto* shell_layout = new QVBoxLayout(central.viewport_shell);
    shell_layout->setContentsMargins(0, 0, 0, 0);
    shell_layout->setSpacing(0);
    central.viewport = new Viewport(central.viewport_shell);
    central.viewport->preview_cache_dir = folders.mesh_preview_cache_dir;
    shell_layout->addWidget(central.viewport);
    central.central_stack->addWidget(central.viewport_shell);
    setCentralWidget(central.central_stack);

    // Left dock with the project-file list.
    left.left_dock = new QDockWidget(t(state.language, QStringLiteral("project_files")) + QStringLiteral(" / ") +
                                         t(state.language, QStringLiteral("settings")),
                                     this);
    left.left_dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    left.left_dock->setAllowedAreas(Qt::LeftDockWidgetArea);
    left.left_dock->setFixedWidth(300);
    left.project_files = new ui::ProjectFilesDock(left.left_dock);
    left.left_dock->setWidget(left.project_files);
    addDockWidget(Qt::LeftDockWidgetArea, left.left_dock);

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
    resizeDocks({log.log_dock}, {170}, Qt::Vertical);
    state.log_dock_height = 170;

    // Status bar.
    status.progress_label = new QLabel(this);
    status.progress_bar = new QProgressBar(this);
    status.progress_bar->setRange(0, 100);
    status.cancel_task_button = new QPushButton(t(state.language, QStringLiteral("cancel_task")), this);
    status.cancel_task_button->hide();
    status.memory_status_label = new QLabel(this);
    statusBar()->addPermanentWidget(status.progress_label);
    statusBar()->addPermanentWidget(status.progress_bar);
    statusBar()->addPermanentWidget(status.cancel_task_button);
    statusBar()->addPermanentWidget(status.memory_status_label);
    connect(status.cancel_task_button, &QPushButton::clicked, this,
            guarded("cancel_current_task", [this](bool) { import().cancel_current_task(); }));

    // Timers of the playback and the printer link; their units bring the slots.
    playback.simulation_timer = new QTimer(this);
    playback.simulation_timer->setInterval(40);
    printer.serial_timer = new QTimer(this);
    printer.serial_timer->setInterval(25);

    // Closing steps.
    build_menu();
    menuBar()->hide();
    preferences().load_user_preferences();
    state.left_visible_before_clean_workspace = true;
    log.log_dock->hide();
    theme().apply_theme(state.dark);
    statusBar()->showMessage(t(state.language, QStringLiteral("status_ready")));
    report().log_event("UI_READY");
    // Only a fully built window takes over the barrier's reports.
    qt_support::set_unhandled_reporter([this](const QString& where, std::exception_ptr error) {
        report().report_unhandled(where, error);
    });
}

MainWindow::~MainWindow() {
    qt_support::set_unhandled_reporter(nullptr);
}

void MainWindow::set_language(const QString& lang) {
    state.language = lang;
    setProperty("language", lang);
    if (services.manager) services.manager->set_lang(lang.toStdString());
}

void MainWindow::set_dark(bool dark) {
    state.dark = dark;
    setProperty("dark", dark);
}

int MainWindow::project_file_count() const {
    return left.project_files ? static_cast<int>(left.project_files->files.size()) : 0;
}

// ---- Menu and command actions ----

void MainWindow::build_menu() {
    menuBar()->clear();
    QAction** action_slots[] = {&menu.action_new_project, &menu.action_open_project, &menu.action_save_project,
                         &menu.action_save_project_as, &menu.action_profiles, &menu.action_project_files,
                         &menu.action_select_all, &menu.action_open_dxf, &menu.action_placement,
                         &menu.action_log_panel, &menu.action_theme, &menu.action_export_gcode,
                         &menu.action_help, &menu.action_about, &menu.action_partners, &menu.action_exit};
    for (QAction** slot : action_slots) {
        if (!*slot) continue;
        removeAction(*slot);
        (*slot)->deleteLater();
        *slot = nullptr;
    }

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
    menu.action_select_all->setShortcutContext(Qt::ApplicationShortcut);
    make(menu.action_open_dxf, "open_dxf", "open_dxf", [this] { import().open_dxf(); });
    make(menu.action_placement, "show_placement", "show_placement_panel", [this] { slice().show_placement_panel(); });
    make(menu.action_log_panel, "show_log_panel", "show_log_panel", [this] { slice().show_log_panel(); });
    make(menu.action_theme, "light_dark", "apply_theme", [this] { theme().apply_theme(!state.dark); });
    make(menu.action_export_gcode, "export_gcode", "export_gcode", [this] { slice().export_gcode(); });
    {
        std::error_code ec;
        menu.action_export_gcode->setEnabled(state.last_gcode_path.has_value() &&
                                                fs::exists(*state.last_gcode_path, ec));
    }
    make(menu.action_help, "help", "open_help", [this] { open_help(); });
    make(menu.action_about, "about_program", "open_about", [this] { open_about(); });
    make(menu.action_partners, "partners", "open_partners", [this] { open_partners(); });
    make(menu.action_exit, "exit_app", "exit_app", [this] { close(); });

    for (QAction** slot : action_slots)
        if (*slot != menu.action_select_all) menuBar()->addAction(*slot);
    addAction(menu.action_select_all);
}

// ---- Dialog launchers, error box and analysis report ----

// The dialogs come with their subsystem; until then the launchers open nothing.
void MainWindow::open_app_settings() {}
void MainWindow::open_help() {}
void MainWindow::open_about() {}
void MainWindow::open_partners() {}

QString first_characters(const QString& text, int n) {
    const QList<uint> points = text.toUcs4();
    if (points.size() <= n) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), n);
}

void MainWindow::show_error(const QString& title_in, const QString& text_in) {
    const QString title = i18n::runtime_text(state.language, title_in);
    const QString text = i18n::runtime_text(state.language, text_in);
    statusBar()->showMessage(title + QStringLiteral(": ") + first_characters(text, 120));
    report().log_message(QStringLiteral("\n") + title + QStringLiteral(":\n") + text);
    QMessageBox::critical(this, title, text.isEmpty() ? title : text);
}

void MainWindow::set_analysis_report(const std::optional<QString>& text) {
    if (!analysis.analysis_report_text) return;
    analysis.analysis_report_text->setPlainText(text.value_or(QString()));
    QTextCursor cursor = analysis.analysis_report_text->textCursor();
    cursor.movePosition(QTextCursor::Start);
    analysis.analysis_report_text->setTextCursor(cursor);
}

QString analysis_report_target(const QString& chosen) {
    const qsizetype slash = chosen.lastIndexOf(u'/');
    const qsizetype dot = chosen.lastIndexOf(u'.');
    if (dot <= slash) return chosen + QStringLiteral(".txt");
    if (chosen.mid(dot).toLower() == QLatin1String(".txt")) return chosen;
    return chosen.left(dot) + QStringLiteral(".txt");
}

void MainWindow::save_analysis_report() {
    if (!analysis.analysis_report_text) return;
    const QString text = analysis.analysis_report_text->toPlainText().trimmed();
    if (text.isEmpty()) {
        QMessageBox::information(this, t(state.language, QStringLiteral("intelligent_analysis_title")),
                                 t(state.language, QStringLiteral("analysis_report_placeholder")));
        return;
    }
    const QString chosen = QFileDialog::getSaveFileName(this, t(state.language, QStringLiteral("save_analysis_report")),
                                                        QStringLiteral("murvane_analysis_report.txt"),
                                                        t(state.language, QStringLiteral("analysis_report_filter")));
    if (chosen.isEmpty()) return;
    try {
        write_analysis_report(analysis_report_target(chosen), text);
    } catch (const errors::OSError& exc) {
        QMessageBox::critical(this, t(state.language, QStringLiteral("analysis_report_save_error")),
                              QString::fromUtf8(exc.what()));
        return;
    }
    statusBar()->showMessage(t(state.language, QStringLiteral("analysis_report_saved")), 5000);
}

void write_analysis_report(const QString& path, const QString& text) {
    const QByteArray body = text.toUtf8();
    std::string bytes("\xEF\xBB\xBF");
    bytes.append(body.constData(), static_cast<std::size_t>(body.size()));
    atomic_file::write_bytes(fs::path(path.toStdString()), bytes);
}

// ---- Window close ----

void MainWindow::closeEvent(QCloseEvent* event) {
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
    report().log_event("APPLICATION_CLOSE_REQUESTED", {{"busy", task.busy}, {"project_files", project_file_count()}});

    // A print job streaming to the machine is never cut off silently: ask, and on Yes stop it
    // with the controller's stop command while the port is still open.
    if (printer_link().job_streaming()) {
        const bool ru = lang == QLatin1String("ru");
        const auto answer = QMessageBox::question(
            this, ru ? QStringLiteral("Идёт печать") : QStringLiteral("Print job running"),
            ru ? QStringLiteral("Остановить печать и закрыть программу?")
               : QStringLiteral("Stop the print job and close the application?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            report().log_event("APPLICATION_CLOSE_CANCELLED", {{"reason", "printer_job"}});
            return;
        }
        printer_link().stop_serial_job(true);
    }
    if (playback.simulation_timer) playback.simulation_timer->stop();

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
    task.close_after_background = false;
    preferences().save_user_preferences();

    if (project_file_count() > 0) {
        const auto answer =
            QMessageBox::question(this, t(lang, QStringLiteral("save_project")), t(lang, QStringLiteral("save_before_close")),
                                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        if (answer == QMessageBox::Cancel || answer == QMessageBox::Escape || answer == QMessageBox::NoButton) {
            event->ignore();
            report().log_event("APPLICATION_CLOSE_CANCELLED", {{"reason", "save_dialog"}});
            return;
        }
        if (answer == QMessageBox::Save && !project().save_project()) {
            event->ignore();
            report().log_event("APPLICATION_CLOSE_CANCELLED", {{"reason", "save_failed"}});
            return;
        }
    }

    // On the road to accept only: the link goes down once the job (if any) has been stopped.
    if (printer.serial_timer) printer.serial_timer->stop();
    printer.serial_connection.close();
    recovery().clear_recovery_state();
    report().log_event("APPLICATION_CLOSED");
    try {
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
    event->accept();
}

}  // namespace murvane::main
