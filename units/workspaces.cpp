/*
 * Lays out one main window for six workspaces chosen by index. set_workspace_index mirrors the
 * choice into the profile bar and prepares the side panels, then update_workspace_mode sets up the
 * page, docks and tool bars. That second step reads its index from the workspace bar, not from the
 * argument, so the bar has to be moved first, as switch_to_prepare does. The flags in active_
 * carry the kind of the last layout into the next pass, which is how the left dock's visibility is
 * saved and put back. Requests from the project page go to the project controller first and change
 * the workspace afterwards.
 */
#include "units/workspaces.h"

#include <QAction>
#include <QMainWindow>
#include <QPushButton>
#include <QDockWidget>
#include <QFileInfo>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include "units/project_controller.h"
#include "units/slice_controller.h"
#include "units/dock_layout.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "scene/viewport.h"
#include "ui/common_widgets.h"
#include "ui/printer_workspace.h"
#include "ui/project_files_dock.h"
#include "ui/project_workspace.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"

namespace murvane::main {

using i18n::t;
using qt_support::guarded;

Workspaces::Workspaces(WorkspacesParts parts, const InterfaceLanguage& language, QObject* parent)
    : QObject(parent), parts_(std::move(parts)) {
    language.keep_copy(language_, this);
}

void Workspaces::set_workspace_index(int idx) {
    if (ui::ProfileBar* bar = parts_.profile_bar; bar && bar->workspace) {
        // The selector only mirrors a choice already made; with its signals live, listeners would
        // take this for a new one.
        const QSignalBlocker block(bar->workspace);
        // The selector has a separate entry for toolpath alone: index 2 gives 1, and the others,
        // calibration's 4 included, give 0.
        bar->workspace->setCurrentIndex(idx == 2 ? 1 : 0);
    }
    if (idx == 3) {
        if (parts_.left_dock) parts_.left_dock->show();
        if (parts_.settings) parts_.settings->show_page(1);
    } else if (idx == 5) {
        if (parts_.settings) parts_.settings->show_page(0);
        if (parts_.project_files) parts_.project_files->hide();
    }
    update_workspace_mode();
}

// May run again for the workspace already shown: was_any is then true in a clean one, so the saved
// dock visibility is not overwritten.
void Workspaces::update_workspace_mode() {
    const QString& lang = language_;
    // Without a workspace bar the layout falls back to prepare.
    const int index = parts_.workspace_bar ? parts_.workspace_bar->current_index() : 1;
    const bool analysis = index == 0, prepare = index == 1, toolpath = index == 2, printer = index == 3,
               calibration = index == 4, project = index == 5;
    const bool model_mode = analysis || prepare;

    // Runs on each pass outside toolpath, not only on leaving it, because the previous index is
    // not looked at.
    if (!toolpath) parts_.pause_simulation();
    if (parts_.viewport) parts_.viewport->recover_rendering();

    // The stack holds the view, printer, calibration and project pages in this order.
    if (printer) {
        parts_.central_stack->setCurrentIndex(1);
    } else if (calibration) {
        parts_.central_stack->setCurrentIndex(2);
        if (parts_.log_dock) parts_.log_dock->hide();
    } else if (project) {
        if (parts_.project_files) parts_.project_files->hide();
        parts_.central_stack->setCurrentIndex(3);
        // The cards read their files again every time the page is shown.
        if (parts_.project_workspace) parts_.project_workspace->refresh();
    } else {
        parts_.central_stack->setCurrentIndex(0);
    }

    if (parts_.workspace_bar) parts_.workspace_bar->set_compact(printer);
    if (parts_.command_bar) parts_.command_bar->set_printer_mode(printer);
    if (parts_.printer_workspace)
        parts_.printer_workspace->set_connection_compact(parts_.window.width() < COMPACT_CONNECTION_BELOW);
    if (parts_.command_bar)
        parts_.command_bar->set_context_widget(printer && parts_.printer_workspace
                                                       ? parts_.printer_workspace->connection_bar
                                                       : nullptr);
    // Deferred to the next turn of the event loop, when the visibility changes below have been
    // made; with `this` as context the call is dropped if the object is gone by then.
    if (!printer)
        QTimer::singleShot(0, this, guarded("normalize_right_dock", [this] { parts_.docks.normalize_right_dock(); }));

    if (parts_.placement) parts_.placement->setVisible(prepare || toolpath);
    if (QDockWidget* dock = parts_.analysis_report_dock) {
        dock->setVisible(analysis);
        // Asked for on each analysis pass, so a width dragged by the user lasts only until the
        // next one.
        if (analysis) parts_.window.resizeDocks({dock}, {430}, Qt::Horizontal);
    }
    if (parts_.project_section_panel) parts_.project_section_panel->setVisible(!analysis);

    auto& flags = active_;
    // Has to be read before the flags are overwritten below, as it describes the workspace being
    // left.
    const bool was_any = flags.toolpath_ui_active || flags.printer_ui_active || flags.calibration_ui_active ||
                         flags.project_ui_active;
    const bool clean = toolpath || printer || calibration || project;
    // Saved only on the step from a model workspace to a clean one. Prepare with the dock shown,
    // then toolpath, stores true and hides it; going on to calibration finds was_any true and
    // keeps that value instead of storing the hidden state; back in prepare the dock is shown
    // again.
    if (clean && !was_any && parts_.left_dock) left_visible_before_clean_workspace_ = parts_.left_dock->isVisible();
    if (parts_.left_dock) {
        // Between analysis and prepare neither branch runs, so the dock stays as the user left it.
        if (clean) parts_.left_dock->hide();
        else if (was_any) parts_.left_dock->setVisible(left_visible_before_clean_workspace_);
    }

    if (parts_.gcode_editor_dock) {
        parts_.gcode_editor_dock->setVisible(toolpath);
        if (toolpath) parts_.load_gcode_editor_from_current();
    }
    flags.toolpath_ui_active = toolpath;
    flags.printer_ui_active = printer;
    flags.calibration_ui_active = calibration;
    flags.project_ui_active = project;

    if (parts_.placement)
        parts_.docks.make_dock_titlebar(parts_.placement,
                                     t(lang, toolpath ? QStringLiteral("toolpath_workspace") : QStringLiteral("placement_panel")),
                                     QStringLiteral(">"));
    if (parts_.left_dock)
        parts_.docks.make_dock_titlebar(parts_.left_dock,
                                     analysis ? t(lang, QStringLiteral("settings"))
                                              : t(lang, QStringLiteral("project_files")) + QStringLiteral(" / ") +
                                                    t(lang, QStringLiteral("settings")),
                                     QStringLiteral("<"));

    ui::ProfileBar* bar = parts_.profile_bar;
    if (bar) bar->setVisible(prepare);
    if (parts_.command_bar && parts_.command_bar->analysis_action_button)
        parts_.command_bar->analysis_action_button->setVisible(analysis);
    if (bar) {
        try {
            // The break makes the profile bar start a row of its own, which is wanted only while
            // it is visible.
            if (prepare) parts_.window.insertToolBarBreak(bar);
            else parts_.window.removeToolBarBreak(bar);
        } catch (...) {
            // A failed toolbar break leaves the rows as they were; the layout goes on.
        }
    }

    if (ui::PlacementDock* placement = parts_.placement) {
        // The model work group: placement, transform and print order controls.
        placement->set_placement_controls_visible(model_mode);
        placement->set_mesh_diagnostic_visible(model_mode);
        placement->set_gcode_controls_visible(toolpath);
        placement->set_printer_controls_visible(false);
    }
    if (parts_.settings) parts_.settings->set_intelligent_preparation_mode(analysis);

    if (bar) {
        // These four stay hidden in all workspaces; only the slice button follows the mode.
        for (QPushButton* button : {bar->open_button, bar->analyze_button, bar->output_button, bar->export_button})
            if (button) button->hide();
        if (bar->slice_button) bar->slice_button->setVisible(prepare);
    }
    if (parts_.viewport) {
        // The drawing mode; the scene picks it up at its next frame.
        parts_.viewport->set_workspace_mode(toolpath ? "toolpath" : analysis ? "analysis" : "prepare");
        // Source models show again outside the toolpath workspace, and under it as the box says.
        parts_.slice.update_toolpath_model_overlay();
    }

    parts_.docks.update_panel_toggle_buttons();
    QTimer::singleShot(0, this, guarded("position_panel_tabs", [this] { parts_.docks.position_panel_tabs(); }));

    QString message;
    if (printer) message = t(lang, QStringLiteral("printer_workspace"));
    else if (calibration)
        message = lang == QLatin1String("ru") ? QStringLiteral("Калибровка печати") : QStringLiteral("Print calibration");
    else if (project) message = QStringLiteral("Проекты");
    else if (toolpath) message = t(lang, QStringLiteral("toolpath_workspace"));
    else message = t(lang, QStringLiteral("prepare_workspace"));
    parts_.window.statusBar()->showMessage(message);
    // Sent last, so listeners find the new layout in place except for the two deferred dock calls.
    emit workspace_shown(index);
}

void Workspaces::switch_to_prepare() {
    if (parts_.workspace_bar) parts_.workspace_bar->set_current_index(1);
    set_workspace_index(1);
}

void Workspaces::project_workspace_new() {
    parts_.project.new_project();
    switch_to_prepare();
}

void Workspaces::project_workspace_open() {
    parts_.project.open_project();
    // The switch depends on the controller holding a project path after the call; with none, the
    // project page stays in front.
    if (parts_.project.project_file_path()) switch_to_prepare();
}

void Workspaces::project_workspace_open_path(const QString& path) {
    // Also turns away a folder. The controller is not called, so the open project stays untouched.
    if (!QFileInfo(path).isFile()) {
        QMessageBox::warning(&parts_.window, QStringLiteral("Открыть проект"),
                             QStringLiteral("Файл проекта не найден. Запись можно удалить из списка недавних проектов."));
        return;
    }
    parts_.project.open_project(path);
    if (parts_.project.project_file_path()) switch_to_prepare();
}

void Workspaces::sync_recent_projects_from_workspace(const QStringList& paths) {
    // Keeps the head of the list: of 25 paths the first 20 go on, and a shorter list passes whole.
    parts_.project.set_recent_projects(paths.mid(0, RECENT_PROJECTS_LIMIT));
    // Finding this action shows that the command table has built its actions, which binding the
    // bar relies on.
    if (parts_.command_bar && parts_.action("new_project")) parts_.bind_command_bar();
}

void Workspaces::show_side_docks() {
    // Both docks must exist here; unlike the layout step, this one does not test them.
    parts_.left_dock->show();
    parts_.placement->show();
    left_visible_before_clean_workspace_ = true;
}

}  // namespace murvane::main
