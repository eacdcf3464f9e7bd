#include "units/language_switch.h"
#include "units/import_controller.h"
#include "units/task_runner.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDockWidget>
#include <QLabel>
#include <QLibraryInfo>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>

#include "units/dock_layout.h"
#include "gui_base/i18n.h"
#include "window/main_window.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "scene/viewport.h"
#include "units/workspaces.h"
#include "units/report_service.h"
#include "ui/calibration_workspace.h"
#include "ui/common_widgets.h"
#include "ui/help_widgets.h"
#include "ui/project_workspace.h"
#include "ui/right_panel.h"
#include "ui/toolbars.h"

namespace murvane::main {

using i18n::t;

bool use_qt_translations(const QString& lang) {
    static QPointer<QTranslator> russian;
    static bool installed = false;
    if (!qApp) return false;
    if (!russian) {
        russian = new QTranslator(qApp);
        installed = false;
        if (!russian->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            return false;
    }
    if (russian->isEmpty()) return false;
    const bool want = lang == QLatin1String("ru");
    if (want != installed) {
        if (want) QCoreApplication::installTranslator(russian);
        else QCoreApplication::removeTranslator(russian);
        installed = want;
    }
    return true;
}

LanguageSwitch::LanguageSwitch(MainWindow& window) : QObject(&window), w(window) {}

void LanguageSwitch::change_language(const QString& value) {
    const QString lang = value == QLatin1String("English") ? QStringLiteral("en") : QStringLiteral("ru");
    w.set_language(lang);
    w.report().log_event("LANGUAGE_CHANGED",
                         {{"language", qt_text::to_std(lang)}, {"source_value", qt_text::to_std(value)}});
    const auto text = [&lang](const char* key) { return t(lang, QString::fromLatin1(key)); };

    w.setWindowTitle(text("app_title"));
    if (w.toolbars.command_bar) w.toolbars.command_bar->retranslate(lang);
    if (w.toolbars.profile_bar) w.toolbars.profile_bar->retranslate(lang);
    if (w.toolbars.workspace_bar) w.toolbars.workspace_bar->retranslate(lang);
    if (w.left.settings) w.left.settings->retranslate(lang);
    if (w.left.project_files) w.left.project_files->retranslate(lang);
    if (w.left.left_dock)
        w.left.left_dock->setWindowTitle(text("project_files") + QStringLiteral(" / ") + text("settings"));
    if (w.left.project_section_panel) {
        w.left.project_section_panel->set_title(text("project_files"));
        w.left.project_section_panel->retranslate(lang);
    }
    if (w.left.settings_section_panel) {
        w.left.settings_section_panel->set_title(text("settings"));
        w.left.settings_section_panel->retranslate(lang);
    }
    if (w.right.placement) w.right.placement->retranslate(lang);
    // The model passport on screen was built in the old language: build it again from the
    // analysis already made for the model.
    if (w.right.placement && w.central.viewport && w.central.viewport->active_model_path) {
        const QString active = qt_text::from_std(*w.central.viewport->active_model_path);
        if (w.import().imports.mesh_diagnostics.count(active)) w.import().update_mesh_diagnostic_panel(active);
    }
    w.analysis.analysis_report_heading->setText(text("intelligent_analysis_heading"));
    w.analysis.analysis_report_legend->setText(text("overhang_map_legend"));
    w.analysis.analysis_report_text->setPlaceholderText(text("analysis_report_placeholder"));
    w.analysis.analysis_map_toggle->setText(text("show_overhang_map"));
    w.analysis.analysis_report_save_button->setText(text("save_analysis_report"));
    w.analysis.analysis_report_dock->setWindowTitle(text("intelligent_analysis_title"));
    w.docks().make_dock_titlebar(w.analysis.analysis_report_dock, text("intelligent_analysis_title"), QString());
    w.log.log_dock->setWindowTitle(text("log"));
    if (w.log.open_log_button) {
        w.log.open_log_button->setText(text("open_log"));
        w.log.copy_log_path_button->setText(text("copy_log_path"));
        w.log.diagnostic_bundle_button->setText(text("report_problem"));
        w.log.clear_log_view_button->setText(text("clear_log_view"));
        w.status.cancel_task_button->setText(text("cancel_task"));
    }
    if (w.status.memory_status_label) {
        w.status.memory_status_label->setToolTip(text("memory_status_tip"));
        w.import().update_memory_status();
    }
    ui::retranslate_help_widgets(&w, lang);
    w.docks().refresh_dock_titlebars();
    if (w.services.button_interaction_guard) ui::ButtonInteractionGuard::sanitize_tree(&w);
    w.central.viewport->retranslate(lang);
    if (w.central.printer_workspace) w.central.printer_workspace->retranslate(lang);
    if (w.central.calibration_workspace) w.central.calibration_workspace->retranslate(lang);
    if (w.central.project_workspace) w.central.project_workspace->retranslate(lang);
    if (!w.runner().busy()) w.status.progress_label->setText(text("progress_ready"));

    w.build_menu();
    if (w.toolbars.command_bar) w.bind_command_bar();
    // The rebuilt actions join the journal's action audit once the event loop runs.
    QTimer::singleShot(0, this, qt_support::guarded("install_action_audit", [this] { w.report().install_action_audit(); }));
    w.workspaces().update_workspace_mode();
    w.statusBar()->showMessage(text("status_ready"));
}

}  // namespace murvane::main
