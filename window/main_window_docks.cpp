// Construction stages of the window's docks on the right and at the bottom: the G-code editor
// dock, the placement dock, the analysis report and the log dock; and the application shortcuts.
#include "window/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "units/history_controller.h"
#include "units/import_controller.h"
#include "units/placement_controller.h"
#include "units/slice_controller.h"
#include "units/commands.h"
#include "units/diagnostics.h"
#include "units/dock_layout.h"
#include "units/forwarders.h"
#include "units/gcode_editor_ui.h"
#include "gui_base/i18n.h"
#include "units/playback.h"
#include "units/print_order_ui.h"
#include "units/project_controller.h"
#include "units/printer_link.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "units/transform_sync.h"
#include "units/report_service.h"
#include "ui/line_number_edit.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"

namespace murvane::main {

using i18n::t;
using qt_support::guarded;

// Every widget here is made without a parent and kept in the editor group. The layouts hand them
// to editor_root, setWidget hands that to the dock, and the dock is a child of the window, so Qt
// deletes the whole tree and the group's pointers own nothing. No signal is connected in this
// stage.
void MainWindow::build_gcode_editor_dock() {
    // The dock's texts are fixed: they stay Russian in every interface language.
    auto& e = editor;
    e.gcode_editor = new ui::LineNumberPlainTextEdit();
    e.gcode_editor->setObjectName(QStringLiteral("liveGcodeEditor"));
    // One G-code line stays one visual row; a long line scrolls sideways instead of wrapping.
    e.gcode_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    e.gcode_editor->setPlaceholderText(QStringLiteral("G-code"));

    e.gcode_search = new QLineEdit();
    e.gcode_search->setPlaceholderText(QStringLiteral("Найти в G-code\u2026"));
    e.gcode_search->setClearButtonEnabled(true);
    e.gcode_search_prev = new QPushButton(QStringLiteral("\u2191"));
    e.gcode_search_next = new QPushButton(QStringLiteral("\u2193"));
    e.gcode_search_prev->setToolTip(QStringLiteral("Предыдущее совпадение (Shift+F3)"));
    e.gcode_search_next->setToolTip(QStringLiteral("Следующее совпадение (F3)"));
    e.gcode_search_prev->setFixedWidth(34);
    e.gcode_search_next->setFixedWidth(34);
    e.gcode_case_sensitive = new QCheckBox(QStringLiteral("Aa"));
    e.gcode_case_sensitive->setToolTip(QStringLiteral("Учитывать регистр"));
    e.gcode_search_count = new QLabel(QStringLiteral("0"));
    e.gcode_search_count->setMinimumWidth(48);
    auto* search_row = new QHBoxLayout();
    search_row->setContentsMargins(0, 0, 0, 0);
    search_row->setSpacing(4);
    // Stretch 1 gives all spare width to the search field; the buttons, the check box and the
    // counter keep their own size.
    search_row->addWidget(e.gcode_search, 1);
    search_row->addWidget(e.gcode_search_prev);
    search_row->addWidget(e.gcode_search_next);
    search_row->addWidget(e.gcode_case_sensitive);
    search_row->addWidget(e.gcode_search_count);

    e.gcode_replace = new QLineEdit();
    e.gcode_replace->setPlaceholderText(QStringLiteral("Заменить на\u2026"));
    e.gcode_replace_one = new QPushButton(QStringLiteral("Заменить"));
    e.gcode_replace_all = new QPushButton(QStringLiteral("Заменить все"));
    auto* replace_row = new QHBoxLayout();
    replace_row->setContentsMargins(0, 0, 0, 0);
    replace_row->setSpacing(4);
    replace_row->addWidget(e.gcode_replace, 1);
    replace_row->addWidget(e.gcode_replace_one);
    replace_row->addWidget(e.gcode_replace_all);

    e.gcode_current_line = new QLabel(QStringLiteral("Строка симуляции: \u2014"));
    e.gcode_current_line->setObjectName(QStringLiteral("gcodeCurrentSimulationLine"));
    e.gcode_current_line->setToolTip(QStringLiteral(
        "Текущая выполняемая строка G-code. Редактор автоматически прокручивается к ней во время симуляции."));
    // Starts empty. Word wrap lets a long message grow downwards instead of forcing the dock
    // wider.
    e.gcode_editor_status = new QLabel();
    e.gcode_editor_status->setWordWrap(true);

    auto* editor_root = new QWidget();
    // This layout is installed on editor_root, so adding the two row layouts to it also reparents
    // the widgets they already hold.
    auto* editor_layout = new QVBoxLayout(editor_root);
    editor_layout->setContentsMargins(8, 8, 8, 8);
    editor_layout->setSpacing(6);
    editor_layout->addLayout(search_row);
    editor_layout->addLayout(replace_row);
    editor_layout->addWidget(e.gcode_editor, 1);
    editor_layout->addWidget(e.gcode_current_line);
    editor_layout->addWidget(e.gcode_editor_status);

    e.gcode_editor_dock = new QDockWidget(QStringLiteral("G-code"), this);
    e.gcode_editor_dock->setWidget(editor_root);
    // Without dock features the user cannot close, move or float the dock, so showing and hiding
    // it is left to code.
    e.gcode_editor_dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    e.gcode_editor_dock->setAllowedAreas(Qt::LeftDockWidgetArea);
    // With the maximum below, this leaves the splitter a range of 360 to 520 pixels.
    e.gcode_editor_dock->setMinimumWidth(360);
    e.gcode_editor_dock->setMaximumWidth(520);
    // The dock is placed in the left area before it is hidden, so a later show() opens it there.
    addDockWidget(Qt::LeftDockWidgetArea, e.gcode_editor_dock);
    e.gcode_editor_dock->hide();
}

// Reads left.settings, so the left dock has to be built before this stage; otherwise the vase mode
// line would go through a null pointer.
void MainWindow::build_placement_dock() {
    right.placement = new ui::PlacementDock(language());
    ui::PlacementDock* dock = right.placement;
    dock->setEnabled(true);
    // Starts in the state for no selection, while the dock widget itself stays enabled.
    dock->set_model_selected(false);
    dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    dock->set_panel_width(430);
    dock->setAllowedAreas(Qt::RightDockWidgetArea);
    dock->setFloating(false);
    // The dock takes over the vase state the settings report now; later changes come through the
    // window's handler.
    dock->set_vase_mode_active(left.settings->active_vase_mode());
    // The dock was created without a parent; adding it makes the window its owner.
    addDockWidget(Qt::RightDockWidgetArea, dock);
    // resizeDocks works on docks already in the window's layout, so it follows addDockWidget. The
    // 430 repeats the panel width set above; change both together.
    resizeDocks({dock}, {430}, Qt::Horizontal);
}

// Shares the right area with the placement dock and starts hidden. The texts are looked up once,
// in the language current at this moment, so a later language change has to set them again through
// the pointers kept in the analysis group.
void MainWindow::build_analysis_dock() {
    auto& a = analysis;
    const QString& lang = language();
    a.analysis_report_dock = new QDockWidget(t(lang, QStringLiteral("intelligent_analysis_title")), this);
    a.analysis_report_dock->setObjectName(QStringLiteral("analysisReportDock"));
    a.analysis_report_dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    a.analysis_report_dock->setAllowedAreas(Qt::RightDockWidgetArea);
    a.analysis_report_dock->setMinimumWidth(360);
    a.analysis_report_dock->setMaximumWidth(460);

    auto* root = new QWidget();
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    a.analysis_report_heading = new QLabel(t(lang, QStringLiteral("intelligent_analysis_heading")));
    a.analysis_report_heading->setObjectName(QStringLiteral("heading"));
    a.analysis_report_heading->setWordWrap(true);
    layout->addWidget(a.analysis_report_heading);
    a.analysis_report_legend = new QLabel(t(lang, QStringLiteral("overhang_map_legend")));
    a.analysis_report_legend->setWordWrap(true);
    layout->addWidget(a.analysis_report_legend);
    a.analysis_report_text = new QTextEdit();
    a.analysis_report_text->setReadOnly(true);
    // This limits only what a user could insert; text set from code as HTML would still be
    // rendered as markup.
    a.analysis_report_text->setAcceptRichText(false);
    a.analysis_report_text->setPlaceholderText(t(lang, QStringLiteral("analysis_report_placeholder")));
    layout->addWidget(a.analysis_report_text, 1);
    // Only stored here; unlike the save button below, it gets no connection in this stage.
    a.analysis_map_toggle = new QCheckBox(t(lang, QStringLiteral("show_overhang_map")));
    layout->addWidget(a.analysis_map_toggle);
    a.analysis_report_save_button = new QPushButton(t(lang, QStringLiteral("save_analysis_report")));
    // The window is also the context object, so the connection ends with it and the lambda cannot
    // run on a destroyed window.
    connect(a.analysis_report_save_button, &QPushButton::clicked, this,
            guarded("save_analysis_report", [this] { save_analysis_report(); }));
    layout->addWidget(a.analysis_report_save_button);
    a.analysis_report_dock->setWidget(root);
    addDockWidget(Qt::RightDockWidgetArea, a.analysis_report_dock);
    a.analysis_report_dock->hide();
}

namespace {

// A dialog that had the keys and closes leaves no window active when the window manager does not
// hand them back, and the window's shortcuts stay dead until a click: its owner asks for them.
class KeysBackAfterDialog : public QObject {
public:
    using QObject::QObject;
    // Installed on the application, this sees the events of all its objects, so the cheap type
    // test comes first and nearly everything leaves there. It only observes: each path returns
    // false, and the event goes on to its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Hide || !watched->isWidgetType()) return false;
        // Menus, tooltips and other widgets that hide are not dialogs and are skipped, as is a
        // dialog without a parent, which has no owner to activate.
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (!dialog || !dialog->parentWidget()) return false;
        // The parent may be a widget deep inside a window, so window() climbs to its top level:
        // for a dialog opened from another dialog, that is the outer dialog. QPointer turns null
        // if the owner is destroyed before the timer fires.
        QPointer<QWidget> owner = dialog->parentWidget()->window();
        // Later, so a dialog that follows this one is already open and keeps the keys.
        QTimer::singleShot(0, this, qt_support::guarded("return_keys_after_dialog", [owner] {
            // Nothing is done if the owner is gone, hidden or minimized, or if some window of the
            // program is already active.
            if (!owner || !owner->isVisible() || owner->isMinimized() || QApplication::activeWindow()) return;
            // Another modal dialog blocks input to the owner, so activating it would be useless.
            // If the owner is itself the modal one, as when a nested dialog closes over it, it
            // does get the keys back.
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal != owner) return;
            owner->activateWindow();
        }));
        return false;
    }
};

}  // namespace

// Needs the command table, so it runs after build_units. It should run once: a second call would
// install a second filter, and each closing dialog would be handled twice.
void MainWindow::build_shortcuts() {
    // The filter is a child of the window and dies with it; Qt then drops it from the application
    // by itself.
    qApp->installEventFilter(new KeysBackAfterDialog(this));
    commands().build_shortcuts();
}

// Needs services.diagnostics to exist, since the log path is read from it here. The buttons are
// created and laid out but not connected.
void MainWindow::build_log_dock() {
    const QString& lang = language();
    log.log = new QTextEdit();
    log.log->setReadOnly(true);
    log.log->setObjectName(QStringLiteral("sessionLogView"));
    auto* toolbar = new QFrame();
    toolbar->setObjectName(QStringLiteral("logToolbar"));
    log.log_toolbar = toolbar;
    auto* toolbar_layout = new QHBoxLayout(toolbar);
    toolbar_layout->setContentsMargins(6, 4, 6, 4);
    toolbar_layout->setSpacing(6);
    log.open_log_button = new QPushButton(t(lang, QStringLiteral("open_log")));
    // The path is read once, so the tooltip keeps the value from the time of building.
    log.open_log_button->setToolTip(qt_text::from_std(services.diagnostics->latest_path.string()));
    log.copy_log_path_button = new QPushButton(t(lang, QStringLiteral("copy_log_path")));
    log.diagnostic_bundle_button = new QPushButton(t(lang, QStringLiteral("report_problem")));
    log.clear_log_view_button = new QPushButton(t(lang, QStringLiteral("clear_log_view")));
    // The list's order is the order from left to right. It copies the pointers, so a new button
    // must be created above before it is added here.
    for (QPushButton* button :
         {log.open_log_button, log.copy_log_path_button, log.diagnostic_bundle_button, log.clear_log_view_button}) {
        button->setMinimumHeight(28);
        toolbar_layout->addWidget(button);
    }
    // The stretch takes the leftover width and keeps the buttons packed to the left.
    toolbar_layout->addStretch(1);
    log.log_container = new QWidget();
    auto* container_layout = new QVBoxLayout(log.log_container);
    container_layout->setContentsMargins(0, 0, 0, 0);
    container_layout->setSpacing(0);
    container_layout->addWidget(toolbar);
    container_layout->addWidget(log.log, 1);

    log.log_dock = new QDockWidget(t(lang, QStringLiteral("log")), this);
    log.log_dock->setWidget(log.log_container);
    // Movable but neither closable nor floatable, and the next line keeps it to the bottom area.
    // Unlike the editor and analysis docks, it is not hidden at the end of its stage.
    log.log_dock->setFeatures(QDockWidget::DockWidgetMovable);
    log.log_dock->setAllowedAreas(Qt::BottomDockWidgetArea);
    addDockWidget(Qt::BottomDockWidgetArea, log.log_dock);
    log.log_dock->setMinimumHeight(120);
    log.log_dock->setMaximumHeight(360);
    // The starting height, 170, must lie within the 120 to 360 limits set just above, or the
    // layout would clamp it.
    resizeDocks({log.log_dock}, {170}, Qt::Vertical);
}

}  // namespace murvane::main
