#include "units/playback.h"
#include "units/workspaces.h"

#include <QAction>
#include <QDockWidget>
#include <QFileInfo>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <filesystem>

#include "units/project_controller.h"
#include "units/slice_controller.h"
#include "units/commands.h"
#include "units/dock_layout.h"
#include "gui_base/i18n.h"
#include "units/gcode_editor_ui.h"
#include "window/main_window.h"
#include "gui_base/qt_support.h"
#include "scene/viewport.h"
#include "ui/common_widgets.h"
#include "ui/project_workspace.h"
#include "ui/right_panel.h"
#include "ui/toolbars.h"

namespace murvane::main {

namespace fs = std::filesystem;
using i18n::t;
using qt_support::guarded;

Workspaces::Workspaces(MainWindow& window) : QObject(&window), w(window) {}

void Workspaces::set_workspace_index(int idx) {
    if (ui::ProfileBar* bar = w.toolbars.profile_bar; bar && bar->workspace) {
        const QSignalBlocker block(bar->workspace);
        bar->workspace->setCurrentIndex(idx == 2 ? 1 : 0);
    }
    if (idx == 3) {
        if (w.left.left_dock) w.left.left_dock->show();
        if (w.left.settings) w.left.settings->tabs->setCurrentIndex(1);
    } else if (idx == 5) {
        if (w.left.settings) w.left.settings->tabs->setCurrentIndex(0);
        if (w.left.project_files) w.left.project_files->hide();
    }
    update_workspace_mode();
}

void Workspaces::update_workspace_mode() {
    const QString& lang = w.language();
    const int index = w.toolbars.workspace_bar ? w.toolbars.workspace_bar->current_index() : 1;
    const bool analysis = index == 0, prepare = index == 1, toolpath = index == 2, printer = index == 3,
               calibration = index == 4, project = index == 5;
    const bool model_mode = analysis || prepare;

    if (!toolpath) w.simulation().pause_simulation();
    if (w.central.viewport) w.central.viewport->recover_rendering();

    // The stack holds the view, printer, calibration and project pages in this order.
    if (printer) {
        w.central.central_stack->setCurrentIndex(1);
    } else if (calibration) {
        w.central.central_stack->setCurrentIndex(2);
        if (w.log.log_dock) w.log.log_dock->hide();
    } else if (project) {
        if (w.left.project_files) w.left.project_files->hide();
        w.central.central_stack->setCurrentIndex(3);
        // The cards read their files again every time the page is shown.
        if (w.central.project_workspace) w.central.project_workspace->refresh();
    } else {
        w.central.central_stack->setCurrentIndex(0);
    }

    if (w.toolbars.workspace_bar) w.toolbars.workspace_bar->set_compact(printer);
    if (w.toolbars.command_bar) w.toolbars.command_bar->set_printer_mode(printer);
    if (w.central.printer_workspace)
        w.central.printer_workspace->set_connection_compact(w.width() < COMPACT_CONNECTION_BELOW);
    if (w.toolbars.command_bar)
        w.toolbars.command_bar->set_context_widget(printer && w.central.printer_workspace
                                                       ? w.central.printer_workspace->connection_bar
                                                       : nullptr);
    if (!printer)
        QTimer::singleShot(0, this, guarded("normalize_right_dock", [this] { w.docks().normalize_right_dock(); }));

    if (w.right.placement) w.right.placement->setVisible(prepare || toolpath);
    if (QDockWidget* dock = w.analysis.analysis_report_dock) {
        dock->setVisible(analysis);
        if (analysis) w.resizeDocks({dock}, {430}, Qt::Horizontal);
    }
    if (w.left.project_section_panel) w.left.project_section_panel->setVisible(!analysis);

    auto& flags = active_;
    const bool was_any = flags.toolpath_ui_active || flags.printer_ui_active || flags.calibration_ui_active ||
                         flags.project_ui_active;
    const bool clean = toolpath || printer || calibration || project;
    if (clean && !was_any && w.left.left_dock) left_visible_before_clean_workspace_ = w.left.left_dock->isVisible();
    if (w.left.left_dock) {
        if (clean) w.left.left_dock->hide();
        else if (was_any) w.left.left_dock->setVisible(left_visible_before_clean_workspace_);
    }

    if (w.editor.gcode_editor_dock) {
        w.editor.gcode_editor_dock->setVisible(toolpath);
        if (toolpath) w.gcode_editor_ui().load_gcode_editor_from_current();
    }
    flags.toolpath_ui_active = toolpath;
    flags.printer_ui_active = printer;
    flags.calibration_ui_active = calibration;
    flags.project_ui_active = project;

    if (w.right.placement)
        w.docks().make_dock_titlebar(w.right.placement,
                                     t(lang, toolpath ? QStringLiteral("toolpath_workspace") : QStringLiteral("placement_panel")),
                                     QStringLiteral(">"));
    if (w.left.left_dock)
        w.docks().make_dock_titlebar(w.left.left_dock,
                                     analysis ? t(lang, QStringLiteral("settings"))
                                              : t(lang, QStringLiteral("project_files")) + QStringLiteral(" / ") +
                                                    t(lang, QStringLiteral("settings")),
                                     QStringLiteral("<"));

    ui::ProfileBar* bar = w.toolbars.profile_bar;
    if (bar) bar->setVisible(prepare);
    if (w.toolbars.command_bar && w.toolbars.command_bar->analysis_action_button)
        w.toolbars.command_bar->analysis_action_button->setVisible(analysis);
    if (bar) {
        try {
            if (prepare) w.insertToolBarBreak(bar);
            else w.removeToolBarBreak(bar);
        } catch (...) {
            // A failed toolbar break leaves the rows as they were; the layout goes on.
        }
    }

    if (ui::PlacementDock* placement = w.right.placement) {
        // The model work group: placement, transform and print order controls.
        placement->set_placement_controls_visible(model_mode);
        placement->set_mesh_diagnostic_visible(model_mode);
        placement->set_gcode_controls_visible(toolpath);
        placement->set_printer_controls_visible(false);
    }
    if (w.left.settings) w.left.settings->set_intelligent_preparation_mode(analysis);

    if (bar) {
        for (QPushButton* button : {bar->open_button, bar->analyze_button, bar->output_button, bar->export_button})
            if (button) button->hide();
        if (bar->slice_button) bar->slice_button->setVisible(prepare);
    }
    std::error_code ec;
    const bool export_ready = w.slice().last_gcode_path() && fs::is_regular_file(*w.slice().last_gcode_path(), ec);
    if (QAction* action = w.commands().action("export_gcode")) action->setEnabled(export_ready);

    if (w.central.viewport) {
        // The drawing mode; the scene picks it up at its next frame.
        w.central.viewport->set_workspace_mode(toolpath ? "toolpath" : analysis ? "analysis" : "prepare");
        // Source models show again outside the toolpath workspace, and under it as the box says.
        w.slice().update_toolpath_model_overlay();
    }

    w.docks().update_panel_toggle_buttons();
    QTimer::singleShot(0, this, guarded("position_panel_tabs", [this] { w.docks().position_panel_tabs(); }));

    QString message;
    if (printer) message = t(lang, QStringLiteral("printer_workspace"));
    else if (calibration)
        message = lang == QLatin1String("ru") ? QStringLiteral("Калибровка печати") : QStringLiteral("Print calibration");
    else if (project) message = QStringLiteral("Проекты");
    else if (toolpath) message = t(lang, QStringLiteral("toolpath_workspace"));
    else message = t(lang, QStringLiteral("prepare_workspace"));
    w.statusBar()->showMessage(message);
}

void Workspaces::switch_to_prepare() {
    if (w.toolbars.workspace_bar) w.toolbars.workspace_bar->set_current_index(1);
    set_workspace_index(1);
}

void Workspaces::project_workspace_new() {
    w.project().new_project();
    switch_to_prepare();
}

void Workspaces::project_workspace_open() {
    w.project().open_project();
    if (w.project().project_file_path()) switch_to_prepare();
}

void Workspaces::project_workspace_open_path(const QString& path) {
    if (!QFileInfo(path).isFile()) {
        QMessageBox::warning(&w, QStringLiteral("Открыть проект"),
                             QStringLiteral("Файл проекта не найден. Запись можно удалить из списка недавних проектов."));
        return;
    }
    w.project().open_project(path);
    if (w.project().project_file_path()) switch_to_prepare();
}

void Workspaces::sync_recent_projects_from_workspace(const QStringList& paths) {
    w.project().set_recent_projects(paths.mid(0, RECENT_PROJECTS_LIMIT));
    if (w.toolbars.command_bar && w.commands().action("new_project")) w.bind_command_bar();
}

void Workspaces::show_side_docks() {
    w.left.left_dock->show();
    w.right.placement->show();
    left_visible_before_clean_workspace_ = true;
}

}  // namespace murvane::main
