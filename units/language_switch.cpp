/*
 * Switches the interface between Russian and English while the window stays open. change_language
 * stores the new language first, then passes over the widgets, and last rebuilds the menu, binds
 * the command bar to it and refreshes the workspace mode. Many parts may be null and are then
 * skipped. Qt's own texts are handled apart, by use_qt_translations, which keeps one Russian
 * translator and its installed state between calls.
 */
#include "units/language_switch.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDockWidget>
#include <QLabel>
#include <QLibraryInfo>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>

#include <utility>

#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "scene/viewport.h"
#include "ui/calibration_workspace.h"
#include "ui/common_widgets.h"
#include "ui/help_widgets.h"
#include "ui/printer_workspace.h"
#include "ui/project_files_dock.h"
#include "ui/project_workspace.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"
#include "units/dock_layout.h"
#include "units/import_controller.h"
#include "units/report_service.h"
#include "units/task_runner.h"
#include "units/workspaces.h"

namespace murvane::main {

using i18n::t;

// Safe to repeat with the same language, since the translator is installed or removed only when
// the wanted state differs from the current one. Without an application object it returns false
// and changes nothing.
bool use_qt_translations(const QString& lang) {
    // The application owns the translator and deletes it on its own destruction. The QPointer then
    // turns null, so a later application gets a new translator and the installed flag starts again
    // from false.
    static QPointer<QTranslator> russian;
    static bool installed = false;
    if (!qApp) return false;
    if (!russian) {
        russian = new QTranslator(qApp);
        installed = false;
        if (!russian->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            return false;
    }
    // After a failed load the translator still exists but is empty, so later calls end here
    // without trying to load again.
    if (russian->isEmpty()) return false;
    const bool want = lang == QLatin1String("ru");
    // "ru" twice installs once; a following "en" removes it. Qt sends a LanguageChange event for a
    // real install or removal, which the comparison spares when nothing changes.
    if (want != installed) {
        if (want) QCoreApplication::installTranslator(russian);
        else QCoreApplication::removeTranslator(russian);
        installed = want;
    }
    return true;
}

LanguageSwitch::LanguageSwitch(LanguageSwitchParts parts, QObject* parent) : QObject(parent), p_(std::move(parts)) {}

void LanguageSwitch::change_language(const QString& value) {
    const QString lang = value == QLatin1String("English") ? QStringLiteral("en") : QStringLiteral("ru");
    // Must come before the retranslation: some steps below, such as the import controller's
    // diagnostics panel, are not handed the language and read the window's current one.
    p_.set_language(lang);
    p_.report.log_event("LANGUAGE_CHANGED",
                        {{"language", qt_text::to_std(lang)}, {"source_value", qt_text::to_std(value)}});
    const auto text = [&lang](const char* key) { return t(lang, QString::fromLatin1(key)); };

    p_.window.setWindowTitle(text("app_title"));
    if (p_.command_bar) p_.command_bar->retranslate(lang);
    if (p_.profile_bar) p_.profile_bar->retranslate(lang);
    if (p_.workspace_bar) p_.workspace_bar->retranslate(lang);
    if (p_.settings) p_.settings->retranslate(lang);
    if (p_.project_files) p_.project_files->retranslate(lang);
    if (p_.left_dock) p_.left_dock->setWindowTitle(text("project_files") + QStringLiteral(" / ") + text("settings"));
    if (p_.project_section_panel) {
        p_.project_section_panel->set_title(text("project_files"));
        p_.project_section_panel->retranslate(lang);
    }
    if (p_.settings_section_panel) {
        p_.settings_section_panel->set_title(text("settings"));
        p_.settings_section_panel->retranslate(lang);
    }
    if (p_.placement) p_.placement->retranslate(lang);
    // The model passport on screen was built in the old language: build it again from the
    // analysis already made for the model.
    if (p_.placement && p_.viewport && p_.viewport->active_model_path) {
        const QString active = qt_text::from_std(*p_.viewport->active_model_path);
        // Only a passport already in the cache is rebuilt, so a language change never starts the
        // analysis of a mesh.
        if (p_.import.cached_mesh_diagnostic(active)) p_.import.update_mesh_diagnostic_panel(active);
    }
    p_.analysis_report_heading->setText(text("intelligent_analysis_heading"));
    p_.analysis_report_legend->setText(text("overhang_map_legend"));
    p_.analysis_report_text->setPlaceholderText(text("analysis_report_placeholder"));
    p_.analysis_map_toggle->setText(text("show_overhang_map"));
    p_.analysis_report_save_button->setText(text("save_analysis_report"));
    p_.analysis_report_dock->setWindowTitle(text("intelligent_analysis_title"));
    p_.docks.make_dock_titlebar(p_.analysis_report_dock, text("intelligent_analysis_title"), QString());
    p_.log_dock->setWindowTitle(text("log"));
    if (p_.open_log_button) {
        p_.open_log_button->setText(text("open_log"));
        p_.copy_log_path_button->setText(text("copy_log_path"));
        p_.diagnostic_bundle_button->setText(text("report_problem"));
        p_.clear_log_view_button->setText(text("clear_log_view"));
        p_.cancel_task_button->setText(text("cancel_task"));
    }
    if (p_.memory_status_label) {
        p_.memory_status_label->setToolTip(text("memory_status_tip"));
        p_.import.update_memory_status();
    }
    ui::retranslate_help_widgets(&p_.window, lang);
    p_.docks.refresh_dock_titlebars();
    // The pointer serves only as a flag here: until guard_buttons has been given a guard, the
    // window's buttons are left alone.
    if (button_guard_) ui::ButtonInteractionGuard::sanitize_tree(&p_.window);
    p_.viewport->retranslate(lang);
    if (p_.printer_workspace) p_.printer_workspace->retranslate(lang);
    if (p_.calibration_workspace) p_.calibration_workspace->retranslate(lang);
    if (p_.project_workspace) p_.project_workspace->retranslate(lang);
    // While a task runs, the label belongs to its progress, and the ready text would wrongly tell
    // the user that it had ended.
    if (!p_.runner.busy()) p_.progress_label->setText(text("progress_ready"));

    // The order matters: the command bar's file menu is filled from the actions that build_menu
    // has just made, so binding first would pick up the old ones.
    p_.build_menu();
    if (p_.command_bar) p_.bind_command_bar();
    // The rebuilt actions join the journal's action audit once the event loop runs.
    QTimer::singleShot(0, this, qt_support::guarded("install_action_audit", [this] { p_.report.install_action_audit(); }));
    p_.workspaces.update_workspace_mode();
    // Shown last, so it replaces any message that an earlier step left in the status bar.
    p_.window.statusBar()->showMessage(text("status_ready"));
}

}  // namespace murvane::main
