// Construction stages of the window's docks on the right and at the bottom: the G-code editor
// dock, the placement dock with its transform and command wiring, the analysis report, the
// application shortcuts and the log dock.
#include "qt_ui/main_window.h"

#include <QCheckBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "controllers/history_controller.h"
#include "qt_ui/dock_layout.h"
#include "qt_ui/forwarders.h"
#include "qt_ui/i18n.h"
#include "qt_ui/print_order_ui.h"
#include "qt_ui/qt_support.h"
#include "qt_ui/qt_text.h"
#include "qt_ui/transform_sync.h"
#include "ui/right_panel.h"

namespace murvane::main {

using i18n::t;
using qt_support::guarded;

// Builds the editor, placement, analysis and log docks with their shortcuts, and turns widget
// signals into calls on the window's helper objects. Each stage leaves its widget pointers in a
// member group such as right, analysis or log, where later stages pick them up. Slots run through
// guarded, which also receives a name for the operation. The placement dock must exist before
// either of its connect stages runs, and state.language must be set beforehand because titles are
// translated at construction.
void MainWindow::build_gcode_editor_dock() {
    // G-code editor dock; its editor comes with the editor unit.
    editor.gcode_editor_dock = new QDockWidget(QStringLiteral("G-code"), this);
    // Without dock features the user cannot close, move or float the dock.
    editor.gcode_editor_dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    editor.gcode_editor_dock->setAllowedAreas(Qt::LeftDockWidgetArea);
    // The two width limits bound dragging of the separator: a pull towards 700 pixels stops at
    // 520.
    editor.gcode_editor_dock->setMinimumWidth(360);
    editor.gcode_editor_dock->setMaximumWidth(520);
    addDockWidget(Qt::LeftDockWidgetArea, editor.gcode_editor_dock);
    editor.gcode_editor_dock->hide();
}

// Has to run before connect_placement_transforms and connect_placement_commands, since both
// dereference right.placement.
void MainWindow::build_placement_dock() {
    // Right dock: placement, mesh diagnosis, G-code view and printer controls.
    right.placement = new ui::PlacementDock(state.language);
    right.placement->setFeatures(QDockWidget::NoDockWidgetFeatures);
    right.placement->setAllowedAreas(Qt::RightDockWidgetArea);
    // The dock was created without a parent; adding it here makes it a child of the window, which
    // then deletes it.
    addDockWidget(Qt::RightDockWidgetArea, right.placement);
    right.placement->set_model_selected(false);
    // These are copies of the dock's own pointers, not new widgets. If the dock is ever rebuilt
    // they must be assigned again, or they point at deleted objects.
    right.transform_group = right.placement->tool_group;
    right.move_tool_button = right.placement->move_tool_button;
    right.rotate_tool_button = right.placement->rotate_tool_button;
    right.scale_tool_button = right.placement->scale_tool_button;
}

void MainWindow::build_analysis_dock() {
    // Analysis dock.
    analysis.analysis_report_dock = new QDockWidget(t(state.language, QStringLiteral("intelligent_analysis_title")), this);
    // Qt identifies a dock by its object name in findChild, style sheets and saveState, so
    // renaming it affects such lookups.
    analysis.analysis_report_dock->setObjectName(QStringLiteral("analysisReportDock"));
    analysis.analysis_report_dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    auto* analysis_body = new QWidget(analysis.analysis_report_dock);
    auto* analysis_layout = new QVBoxLayout(analysis_body);
    analysis.analysis_report_heading = new QLabel(analysis_body);
    analysis.analysis_report_legend = new QLabel(t(state.language, QStringLiteral("overhang_map_legend")), analysis_body);
    analysis.analysis_report_legend->setWordWrap(true);
    analysis.analysis_report_text = new QTextEdit(analysis_body);
    analysis.analysis_report_text->setReadOnly(true);
    // This limits what a user can insert; code that calls setHtml can still show formatted text.
    analysis.analysis_report_text->setAcceptRichText(false);
    analysis.analysis_map_toggle = new QCheckBox(t(state.language, QStringLiteral("show_overhang_map")), analysis_body);
    analysis.analysis_report_save_button = new QPushButton(t(state.language, QStringLiteral("save_analysis_report")), analysis_body);
    // The casts give the braced list one element type, which the loop needs to deduce it. The list
    // order is also the order from top to bottom.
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
    // The title bar gets the same translated text as the dock itself, so a new title key must be
    // changed in both places.
    docks().make_dock_titlebar(analysis.analysis_report_dock, t(state.language, QStringLiteral("intelligent_analysis_title")),
                               QString());
}

void MainWindow::connect_placement_transforms() {
    // Transform form: every change restarts the debounce timer, the end of an edit applies at
    // once; a scale change restarts the timer before the uniform scale follows.
    ui::PlacementDock* dock = right.placement;
    timers.transform_update_timer = new QTimer(this);
    // A start() on a running timer counts from zero again. Starts at 0, 10 and 20 ms therefore
    // give a single update at about 45 ms. The timer is only prepared here, not started.
    timers.transform_update_timer->setSingleShot(true);
    timers.transform_update_timer->setInterval(25);
    connect(timers.transform_update_timer, &QTimer::timeout, this,
            guarded("update_model_transform_from_placement", [this] { transforms().update_model_transform_from_placement(); }));
    // editingFinished comes on Return or loss of focus, even when the value is unchanged, so the
    // update must tolerate being called with nothing new.
    for (QDoubleSpinBox* field : {dock->move_x, dock->move_y, dock->move_z, dock->rotate_x, dock->rotate_y, dock->rotate_z,
                                  dock->scale_x, dock->scale_y, dock->scale_z})
        connect(field, &QDoubleSpinBox::editingFinished, this,
                guarded("update_model_transform_from_placement", [this] { transforms().update_model_transform_from_placement(); }));
    // toggled also fires when code changes the check state, not only on a click.
    connect(dock->uniform_scale, &QCheckBox::toggled, this,
            guarded("on_uniform_scale_toggled", [this](bool checked) { transforms().on_uniform_scale_toggled(checked); }));
}

// Routes the dock's requests: the tool choice goes to transforms(), the sequence, island and order
// signals to print_order().
void MainWindow::connect_placement_commands() {
    forwarders().connect_placement();
    connect(right.placement, &ui::PlacementDock::print_sequence_changed, this,
            guarded("on_print_sequence_changed", [this](const QString& mode) { print_order().on_print_sequence_changed(mode); }));
    connect(right.placement, &ui::PlacementDock::island_section_requested, this,
            guarded("show_island_sequence_section", [this](double height) { print_order().show_island_sequence_section(height); }));
    connect(right.placement, &ui::PlacementDock::island_order_changed, this,
            guarded("update_island_sequence_order", [this](const QVariantList& islands) {
                // The dock speaks in Qt variants while the print-order side takes JSON, so the
                // list is converted at this boundary.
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
    // Comes after the connections, so a signal raised by the dock during this first sync already
    // has its handler.
    print_order().sync_print_order_ui();
}

void MainWindow::build_shortcuts() {
    shortcuts.reset_camera_shortcut = new QShortcut(QKeySequence(QStringLiteral("R")), this);
    // The application context lets the key work whichever of the program's windows is active. A
    // focused line edit still receives a typed R, because Qt offers it the key first.
    shortcuts.reset_camera_shortcut->setContext(Qt::ApplicationShortcut);
    connect(shortcuts.reset_camera_shortcut, &QShortcut::activated, this,
            guarded("reset_camera", [this] { transforms().reset_camera(); }));
    // The window is the parent and deletes the shortcuts; the returned pointers are for access
    // only.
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
    // Second key for the same redo call. Each sequence must stay unique within the application,
    // because Qt reports two matching shortcuts as ambiguous and does not emit activated.
    shortcuts.redo_shift_shortcut = app_shortcut("Ctrl+Shift+Z");
    connect(shortcuts.redo_shift_shortcut, &QShortcut::activated, this,
            guarded("redo_last_action", [this] { history_controller().redo_last_action(); }));
}

void MainWindow::build_log_dock() {
    // Log dock.
    log.log_dock = new QDockWidget(t(state.language, QStringLiteral("log")), this);
    // Movable but neither closable nor floatable, and the next line keeps it in the bottom area.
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
    // The starting height has to lie within the 120 to 360 limits set above; a request for 400
    // would be held to 360.
    resizeDocks({log.log_dock}, {170}, Qt::Vertical);
    // Repeats the height requested above, so both numbers should change together.
    state.log_dock_height = 170;
    // These calls come last, once the log dock, its container and its text view are in place.
    docks().refresh_dock_titlebars();
    forwarders().connect_dock_visibility();
    forwarders().connect_log_toolbar();
}

}  // namespace murvane::main
