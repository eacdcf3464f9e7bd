// The window's docks as construction leaves them: the live G-code editor, the placement dock's
// wiring, the analysis report, the application shortcuts and the log dock.
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QDesktopServices>
#include <QCheckBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolButton>
#include <QTimer>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "document/project_document.h"
#include "units/history_controller.h"
#include "units/slice_controller.h"
#include "box_watch.h"
#include "gui_test_support.h"
#include "handler_trace.h"
#include "recovery_test_support.h"
#include "units/printer_link.h"
#include "units/diagnostics.h"
#include "units/dock_layout.h"
#include "units/gcode_editor_ui.h"
#include "units/language_switch.h"
#include "units/commands.h"
#include "window/main_window.h"
#include "units/transform_sync.h"
#include "scene/viewport.h"
#include "units/report_service.h"
#include "tests/desktop/scene_fixture.h"
#include "ui/calibration_workspace.h"
#include "ui/dialogs.h"
#include "ui/line_number_edit.h"
#include "ui/printer_workspace.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

namespace fs = std::filesystem;
using namespace murvane;
using main::MainWindow;
using main::Viewport;

namespace {

// Three passes rather than one, so that events posted while others are being handled get their
// turn as well.
void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Puts a ready-made record into the scene and makes it the active model. The transform tests need
// that, since they read the active model's values back from the viewport.
void place_cube(MainWindow& w, const std::string& path) {
    Viewport* view = gui_test::parts(w).central.viewport;
    gui_test::add_scene_record(w, scene::test::mesh_record(path, {0, 0, 0, 100, 200, 50}));
    view->set_active_model(path);
}

// Shows the window and waits until it is active: window shortcuts need an active window, and
// without a window manager activation can lag on a loaded machine.
void show_active(MainWindow& w) {
    w.show();
    // The outcome of the wait below is dropped. If the window doesn't become active in time, the
    // failure shows up later, in the key presses that depend on it.
    QApplication::setActiveWindow(&w);
    (void)gui_test::wait_until([&w] { return w.isActiveWindow(); });
    settle();
}

// Takes the file links the window opens instead of the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // QDesktopServices invokes the handler through the meta-object system by its name, "open". It
    // therefore has to remain a slot with a QUrl argument, and the class needs Q_OBJECT and the
    // moc include at the end.
    void open(const QUrl& url) { urls.push_back(url); }
};

// What the message boxes an action opens say, in order: a handler connected twice shows its box
// twice.
std::vector<gui_test::BoxWatch::Seen> boxes_during(const std::function<void()>& act) {
    // The watch is set up before the action runs, because a modal box keeps act() from returning
    // until something has answered it.
    gui_test::BoxWatch watch(QMessageBox::Ok);
    act();
    return watch.seen;
}

// Reads the caption out of the custom title bar. A dock without such a bar, or with a bar that has
// no label named dockTitleLabel, gives an empty string, so a comparison with a real caption fails
// instead of crashing.
QString dock_caption(QDockWidget* dock) {
    auto* label = dock->titleBarWidget() ? dock->titleBarWidget()->findChild<QLabel*>("dockTitleLabel") : nullptr;
    return label ? label->text() : QString();
}

// Takes a point in the widget's own coordinates, maps it to the window and scales it to image
// pixels. On a display with a pixel ratio of 2, the window point (10, 5) is read at (20, 10).
QColor pixel_of(const QImage& picture, MainWindow& w, QWidget* widget, QPoint inside) {
    const QPoint at = widget->mapTo(&w, inside) * picture.devicePixelRatio();
    return picture.pixelColor(at);
}

// Allows a difference of 3 per colour channel. For #DCDCDC, which is 220 in each, values from 217
// to 223 pass. Alpha isn't compared.
bool near(const QColor& a, const char* hex) {
    const QColor b(QString::fromLatin1(hex));
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
}

// Counts the tooltips set on a widget: the refreshes that set one each.
struct RefreshCounter : QObject {
    int count = 0;
    // Qt sends this event on each setToolTip call, even if the text stays the same, which makes it
    // usable as a count of refreshes. Returning false lets the widget handle the event as usual.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ToolTipChange) ++count;
        return false;
    }
};

// Records whether a timer runs at the moment a widget's enabled state changes.
struct EnableWatch : QObject {
    explicit EnableWatch(QTimer* t) : timer(t) {}
    QTimer* timer;
    std::vector<bool> timer_running;
    // EnabledChange is delivered synchronously from within setEnabled, so the recorded value is
    // the timer's state in the middle of the handler that caused the change, not after it has
    // finished.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) timer_running.push_back(timer->isActive());
        return false;
    }
};

}  // namespace

// ---------------------------------------------------------------- live G-code editor

TEST(EditorDock, BuiltHiddenWithItsFixedTextsInBothLanguages) {
    MainWindow w;
    auto& e = gui_test::parts(w).editor;
    QDockWidget* dock = e.gcode_editor_dock;
    // The window hasn't been shown, so isVisible() would be false for a dock that isn't hidden
    // too. isVisibleTo tells whether the dock would appear together with the window.
    EXPECT_FALSE(dock->isVisibleTo(&w));
    EXPECT_EQ(dock->minimumWidth(), 360);
    EXPECT_EQ(dock->maximumWidth(), 520);
    EXPECT_EQ(dock->features(), QDockWidget::NoDockWidgetFeatures);
    EXPECT_EQ(dock->allowedAreas(), Qt::LeftDockWidgetArea);
    EXPECT_EQ(w.dockWidgetArea(dock), Qt::LeftDockWidgetArea);
    EXPECT_EQ(dock->titleBarWidget(), nullptr);
    EXPECT_EQ(dock->windowTitle(), "G-code");
    EXPECT_TRUE(dock->isAncestorOf(e.gcode_editor));
    EXPECT_EQ(e.gcode_editor->objectName(), "liveGcodeEditor");
    EXPECT_EQ(e.gcode_editor->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(e.gcode_editor->toPlainText(), "");
    EXPECT_FALSE(e.gcode_editor_loading);
    EXPECT_TRUE(e.gcode_editor_timer->isSingleShot());
    EXPECT_EQ(e.gcode_editor_timer->interval(), 650);
    EXPECT_FALSE(e.gcode_editor_timer->isActive());
    EXPECT_TRUE(e.gcode_search->isClearButtonEnabled());
    EXPECT_FALSE(e.gcode_replace->isClearButtonEnabled());
    EXPECT_EQ(e.gcode_search_prev->width(), 34);
    EXPECT_EQ(e.gcode_search_next->maximumWidth(), 34);
    EXPECT_GE(e.gcode_search_count->minimumWidth(), 48);
    EXPECT_FALSE(e.gcode_case_sensitive->isChecked());
    EXPECT_TRUE(e.gcode_editor_status->wordWrap());
    EXPECT_EQ(e.gcode_current_line->objectName(), "gcodeCurrentSimulationLine");

    // Collects the texts in one list so the same set can be read again after the language switch.
    // The tip of the "previous" button is joined from tooltip, helpText and status tip, so the
    // check holds whichever of them carries it.
    const auto texts = [&e] {
        return std::vector<QString>{e.gcode_editor->placeholderText(), e.gcode_search->placeholderText(),
                                    e.gcode_search_prev->text(),       e.gcode_search_prev->toolTip() +
                                                                           e.gcode_search_prev->property("helpText").toString() +
                                                                           e.gcode_search_prev->statusTip(),
                                    e.gcode_search_next->text(),       e.gcode_case_sensitive->text(),
                                    e.gcode_search_count->text(),      e.gcode_replace->placeholderText(),
                                    e.gcode_replace_one->text(),       e.gcode_replace_all->text(),
                                    e.gcode_current_line->text(),      e.gcode_editor_status->text(),
                                    e.gcode_editor_dock->windowTitle()};
    };
    const std::vector<QString> russian = texts();
    // The indexes follow the order of the list in texts(). An entry inserted there shifts the ones
    // below.
    EXPECT_EQ(russian[0], "G-code");
    EXPECT_EQ(russian[1], QString::fromUtf8("Найти в G-code\u2026"));
    EXPECT_EQ(russian[2], QString::fromUtf8("\u2191"));
    EXPECT_TRUE(russian[3].contains(QString::fromUtf8("Предыдущее совпадение (Shift+F3)")));
    EXPECT_EQ(russian[4], QString::fromUtf8("\u2193"));
    EXPECT_EQ(russian[5], "Aa");
    EXPECT_EQ(russian[6], "0");
    EXPECT_EQ(russian[7], QString::fromUtf8("Заменить на\u2026"));
    EXPECT_EQ(russian[8], QString::fromUtf8("Заменить"));
    EXPECT_EQ(russian[9], QString::fromUtf8("Заменить все"));
    EXPECT_EQ(russian[10], QString::fromUtf8("Строка симуляции: \u2014"));
    EXPECT_EQ(russian[11], "");
    w.language_switch().change_language(QStringLiteral("English"));
    // The editor dock keeps its texts when the language changes: the list read after the switch to
    // English must equal the Russian one.
    EXPECT_EQ(texts(), russian);
}

TEST(EditorDock, SearchRowAndButtonsReachTheEditorUnitOnce) {
    MainWindow w;
    auto& e = gui_test::parts(w).editor;
    e.gcode_editor->setPlainText("G1 X1\nG1 X2\nG0 X3");
    e.gcode_editor->moveCursor(QTextCursor::Start);
    // The line of the selection, -1 without one: a find run twice would stand one match further.
    const auto selected_at = [&e] {
        const QTextCursor cursor = e.gcode_editor->textCursor();
        return cursor.hasSelection() ? cursor.blockNumber() : -1;
    };
    // The rows are one continuous session, not separate cases: each starts from the selection,
    // counter and text that the row before left behind. Reordering or removing a row changes what
    // the later ones have to expect.
    const struct {
        const char* name;
        std::function<void()> act;
        int selected;
        const char* count;
        const char* text;
    } cases[] = {
        // Typing a search re-counts; it doesn't search.
        {"typing a search", [&] { QTest::keyClicks(e.gcode_search, "g1"); }, -1, "2", "G1 X1\nG1 X2\nG0 X3"},
        {"Enter in the search field", [&] { QTest::keyClick(e.gcode_search, Qt::Key_Return); }, 0, "2",
         "G1 X1\nG1 X2\nG0 X3"},
        {"down arrow", [&] { e.gcode_search_next->click(); }, 1, "2", "G1 X1\nG1 X2\nG0 X3"},
        {"up arrow", [&] { e.gcode_search_prev->click(); }, 0, "2", "G1 X1\nG1 X2\nG0 X3"},
        {"ticking Aa", [&] { e.gcode_case_sensitive->setChecked(true); }, 0, "0", "G1 X1\nG1 X2\nG0 X3"},
        {"unticking Aa", [&] { e.gcode_case_sensitive->setChecked(false); }, 0, "2", "G1 X1\nG1 X2\nG0 X3"},
        // The selected match is replaced and the next one selected: once, not twice.
        {"replace", [&] {
             e.gcode_replace->setText("G2");
             e.gcode_replace_one->click();
         }, 1, "1", "G2 X1\nG1 X2\nG0 X3"},
        {"replace all", [&] { e.gcode_replace_all->click(); }, -1, "0", "G2 X1\nG2 X2\nG0 X3"},
        {"editor text", [&] { e.gcode_editor->setPlainText("G1 X1"); }, -1, "1", "G1 X1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        EXPECT_EQ(selected_at(), c.selected);
        EXPECT_EQ(e.gcode_search_count->text(), c.count);
        EXPECT_EQ(e.gcode_editor->toPlainText(), c.text);
    }
    // The re-parse timer applies the text.
    e.gcode_editor_timer->start();
    ASSERT_TRUE(gui_test::fire(e.gcode_editor_timer));
    EXPECT_TRUE(e.gcode_editor_status->text().startsWith(QString::fromUtf8("Траектория обновлена"))) << e.gcode_editor_status->text().toStdString();
    // After an apply, the slice unit's current G-code is the editor's own work file, so what is
    // used from here on is the edited text.
    EXPECT_EQ(w.slice().last_gcode_path(), w.gcode_editor_ui().live_editor_file());
}

TEST(EditorDock, ShortcutsBelongToTheDockAndActOnlyWhileItIsShown) {
    MainWindow w;
    auto& e = gui_test::parts(w).editor;
    // Limited to direct children, so shortcuts that belong to widgets inside the dock aren't
    // counted. The list comes in order of creation, which the indexes below rely on.
    const auto shortcuts = e.gcode_editor_dock->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(shortcuts.size(), 4);
    // Qt lets a window shortcut act while its parent widget is visible. With the dock as parent,
    // the keys switch off by themselves in workspaces that hide it.
    for (QShortcut* shortcut : shortcuts) EXPECT_EQ(shortcut->context(), Qt::WindowShortcut);
    EXPECT_EQ(shortcuts[0]->key(), QKeySequence(QKeySequence::Find));
    EXPECT_EQ(shortcuts[1]->key(), QKeySequence("Ctrl+H"));
    EXPECT_EQ(shortcuts[2]->key(), QKeySequence("F3"));
    EXPECT_EQ(shortcuts[3]->key(), QKeySequence("Shift+F3"));
    // The standard Find key comes from the platform, whereas the presses below send a literal
    // Ctrl+F. If the two differed, those presses would test nothing.
    EXPECT_EQ(QKeySequence(QKeySequence::Find), QKeySequence("Ctrl+F"));

    show_active(w);
    e.gcode_search->setText("G1");
    const auto selected_at = [&e] {
        const QTextCursor cursor = e.gcode_editor->textCursor();
        return cursor.hasSelection() ? cursor.blockNumber() : -1;
    };
    // Each key pressed from a plain button, so no field takes the key for itself.
    QPushButton neutral(&w);
    neutral.show();
    // Puts the focus back on the neutral button before each key, because the previous shortcut may
    // have moved it into a field. Returns the widget focused afterwards and the selected line.
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        neutral.setFocus();
        QTest::keyClick(&w, key, modifiers);
        return std::pair{QApplication::focusWidget(), selected_at()};
    };
    // Prepare workspace: the dock is hidden and no key reaches the editor.
    e.gcode_editor->setPlainText("G1 X1\nG1 X2\nG0 X3");
    // The text does contain matches for "G1" and the cursor is before them. A shortcut that got
    // through in spite of the hidden dock would therefore select something and fail the check for
    // -1.
    e.gcode_editor->moveCursor(QTextCursor::Start);
    for (auto [key, modifiers] : {std::pair{Qt::Key_F, Qt::KeyboardModifiers(Qt::ControlModifier)},
                                  std::pair{Qt::Key_H, Qt::KeyboardModifiers(Qt::ControlModifier)},
                                  std::pair{Qt::Key_F3, Qt::KeyboardModifiers()},
                                  std::pair{Qt::Key_F3, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        const auto [focus, selected] = press(key, modifiers);
        EXPECT_NE(focus, e.gcode_search);
        EXPECT_NE(focus, e.gcode_replace);
        EXPECT_EQ(selected, -1);
    }
    // Index 2 is the workspace that shows the editor dock. The switch goes through the workspace
    // bar, as a user's would.
    gui_test::parts(w).toolbars.workspace_bar->set_current_index(2);
    settle();
    ASSERT_TRUE(e.gcode_editor_dock->isVisible());
    // The workspace loaded the editor from the current G-code, of which there is none.
    e.gcode_editor->setPlainText("G1 X1\nG1 X2\nG0 X3");
    e.gcode_editor->moveCursor(QTextCursor::Start);
    EXPECT_EQ(press(Qt::Key_F, Qt::ControlModifier).first, e.gcode_search);
    EXPECT_EQ(press(Qt::Key_H, Qt::ControlModifier).first, e.gcode_replace);
    EXPECT_EQ(press(Qt::Key_F3).second, 0);
    EXPECT_EQ(press(Qt::Key_F3).second, 1);
    EXPECT_EQ(press(Qt::Key_F3, Qt::ShiftModifier).second, 0);
}

TEST(EditorDock, TypingIsAppliedOnce650msAfterTheLastKey) {
    MainWindow w;
    auto& e = gui_test::parts(w).editor;
    show_active(w);
    gui_test::parts(w).toolbars.workspace_bar->set_current_index(2);
    settle();
    e.gcode_editor->setPlainText("G1 X1\nG1 X2");
    QTimer* timer = e.gcode_editor_timer;
    EXPECT_EQ(timer->interval(), main::GCODE_EDITOR_APPLY_DELAY_MS);
    EXPECT_TRUE(timer->isSingleShot());
    gui_test::fire(timer);  // what the text set above queued
    // Created after the pending timeout has been fired, so the count covers what the typing below
    // causes and not the text set beforehand.
    QSignalSpy applied(timer, &QTimer::timeout);
    e.gcode_editor->setFocus();
    e.gcode_editor->moveCursor(QTextCursor::End);
    // Every key starts the pause over.
    QTest::keyClick(e.gcode_editor, Qt::Key_0);
    ASSERT_TRUE(timer->isActive());
    EXPECT_EQ(e.gcode_editor_status->text(), QString::fromUtf8("Изменения ожидают применения…"));
    // Together with the first key the typed text is "050". Each further key has to restart the
    // running timer instead of letting the earlier pause run out.
    for (Qt::Key key : {Qt::Key_5, Qt::Key_0})
        EXPECT_TRUE(gui_test::starts_over(timer, [&] { QTest::keyClick(e.gcode_editor, key); }));
    // No timeout between the keys, so nothing has been applied half-typed, such as X20 or X205.
    EXPECT_EQ(applied.count(), 0);
    // Applied once, at the end of the pause after the last key: the work file holds the text.
    ASSERT_TRUE(gui_test::fire(timer));
    EXPECT_EQ(applied.count(), 1);
    EXPECT_FALSE(timer->isActive());
    // The three keys went to the end of the last line and turned X2 into X2050.
    EXPECT_EQ(e.gcode_editor->toPlainText(), "G1 X1\nG1 X2050");
    EXPECT_TRUE(e.gcode_editor_status->text().startsWith(QString::fromUtf8("Траектория обновлена")));
    // Opened in binary mode so that line ends aren't translated and the comparison covers the
    // exact bytes written.
    std::ifstream file(w.gcode_editor_ui().live_editor_file(), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), {}), "G1 X1\nG1 X2050");
}

// ---------------------------------------------------------------- placement dock

TEST(PlacementWiring, DockStartsWithoutModelAtItsWidthWithTheSettingsVaseState) {
    MainWindow w;
    ui::PlacementDock* dock = gui_test::parts(w).right.placement;
    EXPECT_TRUE(dock->isEnabled());
    EXPECT_EQ(dock->features(), QDockWidget::NoDockWidgetFeatures);
    EXPECT_EQ(dock->allowedAreas(), Qt::RightDockWidgetArea);
    EXPECT_EQ(w.dockWidgetArea(dock), Qt::RightDockWidgetArea);
    EXPECT_FALSE(dock->isFloating());
    EXPECT_EQ(dock->minimumWidth(), 430);
    EXPECT_EQ(dock->maximumWidth(), 430);
    for (QPushButton* b : {dock->move_tool_button, dock->rotate_tool_button, dock->scale_tool_button}) {
        EXPECT_FALSE(b->isEnabled());
        EXPECT_FALSE(b->isChecked());
    }
    // The dock takes its vase state from the settings dock during construction, so both have to
    // start with it off.
    EXPECT_FALSE(gui_test::parts(w).left.settings->active_vase_mode());
    EXPECT_FALSE(dock->_vase_mode_active);

    // Later vase changes reach the dock through the window's handler, once: each call sets the
    // "by layer" button's tooltip.
    RefreshCounter by_layer_tips;
    // Installed after construction, so tooltips set while the window was being built aren't
    // counted.
    dock->sequence_by_layer->installEventFilter(&by_layer_tips);
    // Emits the signal without changing the setting itself, which tests the connection alone. Two
    // connections would give a count of 2, although the final state would look the same.
    emit gui_test::parts(w).left.settings->vase_mode_changed(true);
    EXPECT_EQ(by_layer_tips.count, 1);
    EXPECT_TRUE(dock->_vase_mode_active);
    EXPECT_TRUE(w.statusBar()->currentMessage().startsWith(QString::fromUtf8("Режим вазы")));

    // The repair request reaches the import unit once: without a model it only explains.
    const auto boxes = boxes_during([&] { emit dock->mesh_repair_requested(); });
    // An assertion rather than an expectation, because the next line reads boxes[0]. A second
    // connection would have made it two.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QString::fromUtf8("Сначала выберите 3D-модель."));

    // A tool click without a model: the tool stays "select".
    emit dock->tool_changed(0);
    EXPECT_EQ(w.statusBar()->currentMessage(), QString::fromUtf8("Готово"));
}

TEST(PlacementWiring, TransformEditsAreCoalescedAndEnterAppliesAtOnce) {
    MainWindow w;
    place_cube(w, "/m/wall.stl");
    Viewport* view = gui_test::parts(w).central.viewport;
    ui::PlacementDock* dock = gui_test::parts(w).right.placement;
    QTimer* timer = w.transforms().transform_update_timer;
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 25);
    EXPECT_FALSE(timer->isActive());
    QSignalSpy fired(timer, &QTimer::timeout);
    // The tests read the transform values by position: index 0 follows move_x, 5 follows rotate_z
    // and 8 follows scale_z. Edits are made relative to x0, so they don't depend on where the
    // model was placed.
    const double x0 = view->active_model_transform_values()[0];

    // Three changes within 25 ms: nothing applied until the timer fires once.
    for (double dx : {10.0, 20.0, 30.0}) dock->move_x->setValue(x0 + dx);
    // The field already shows the new position while the model still has the old one. The edits
    // are held back until the timeout, which then takes the last value, x0 + 30, and not the two
    // before it.
    EXPECT_EQ(view->active_model_transform_values()[0], x0);
    ASSERT_TRUE(gui_test::fire(timer));
    EXPECT_EQ(fired.count(), 1);
    EXPECT_EQ(view->active_model_transform_values()[0], x0 + 30.0);

    // A change, then Enter: applied at once, and once more when the timer fires.
    dock->move_x->setValue(x0 + 40.0);
    // Stands for pressing Enter. Emitting the signal directly needs neither an active window nor
    // keyboard focus.
    emit dock->move_x->editingFinished();
    EXPECT_EQ(view->active_model_transform_values()[0], x0 + 40.0);
    // The immediate apply leaves the timer running that setValue started, so a second apply
    // follows. It sets the same values again, hence the count goes from 1 to 2.
    ASSERT_TRUE(gui_test::fire(timer));
    EXPECT_EQ(fired.count(), 2);

    // rotate_z reaches nothing but the timer.
    dock->rotate_z->setValue(15.0);
    // Rotation has no immediate path here: the model stays at 0 degrees until the timer fires, and
    // then goes to 15.
    EXPECT_EQ(view->active_model_transform_values()[5], 0.0);
    ASSERT_TRUE(gui_test::fire(timer));
    EXPECT_EQ(fired.count(), 3);
    EXPECT_EQ(view->active_model_transform_values()[5], 15.0);

    // scale_y: the timer restarts before the uniform scale follows. scale_x's own text changes
    // inside sync_uniform_scale, with the field's signals blocked.
    dock->uniform_scale->setChecked(true);
    gui_test::fire(timer);  // whatever the tick queued is applied now
    ASSERT_FALSE(timer->isActive());
    // The immediate apply queues an undo step, which enables the undo button: the moment seen
    // from inside sync_uniform_scale.
    w.history_controller().commit_pending_history();
    // Empties the stack so the undo button starts out disabled. Qt sends no EnabledChange when the
    // state stays the same, so with an earlier step still on the stack the watch below would
    // record nothing.
    w.history_controller().history.undo_stack.clear();
    w.history_controller().update_history_buttons();
    QToolButton* undo = gui_test::parts(w).toolbars.command_bar->undo_button;
    ASSERT_FALSE(undo->isEnabled());
    EnableWatch watch(timer);
    undo->installEventFilter(&watch);
    dock->scale_y->setValue(2.0);
    // One entry, and it is true: the timer was already running when the undo step was recorded. If
    // the uniform scale were applied before the timer restarted, the entry would be false.
    EXPECT_EQ(watch.timer_running, std::vector<bool>{true});
    // The edit was made to scale_y alone. That scale_z shows 2.0 as well proves that the uniform
    // scale carried it over to the other axes.
    EXPECT_DOUBLE_EQ(dock->scale_z->value(), 2.0);
    EXPECT_DOUBLE_EQ(view->active_model_transform_values()[6], 2.0);  // applied at once
    gui_test::fire(timer);

    // Size fields: stepping applies nothing; finishing calls the field's own axis.
    dock->uniform_scale->setChecked(false);
    gui_test::fire(timer);
    // Remembers the count instead of expecting a fixed number, because the ticking and unticking
    // above may or may not have caused timeouts of their own.
    const int before = fired.count();
    // Half as large again, which takes the z scale from 2.0 to 3.0. Until the edit is finished,
    // neither the scale field nor the timer reacts.
    dock->size_z->setValue(dock->size_z->value() * 1.5);
    EXPECT_FALSE(timer->isActive());
    EXPECT_DOUBLE_EQ(dock->scale_z->value(), 2.0);
    emit dock->size_z->editingFinished();
    EXPECT_DOUBLE_EQ(dock->scale_z->value(), 3.0);
    // With the uniform scale off, the size edit has to leave the other two axes at 2.0. A handler
    // wired to the wrong axis would show up here.
    EXPECT_DOUBLE_EQ(dock->scale_x->value(), 2.0);
    EXPECT_DOUBLE_EQ(dock->scale_y->value(), 2.0);
    EXPECT_DOUBLE_EQ(view->active_model_transform_values()[8], 3.0);
    ASSERT_TRUE(gui_test::fire(timer));
    EXPECT_EQ(fired.count(), before + 1);  // the scale change of the size edit
}

TEST(PlacementWiring, ButtonsViewBoxesAndLayerReachOneHandlerEach) {
    MainWindow w;
    ui::PlacementDock* dock = gui_test::parts(w).right.placement;
    Viewport* view = gui_test::parts(w).central.viewport;
    // Ten layers, given by their starting indexes, match the slider's range of 1 to 10 set below.
    // They are written straight into the viewport, so no G-code file has to be parsed.
    view->gcode_layers = {0, 20, 40, 60, 80, 100, 120, 140, 160, 180};
    dock->layer_slider->setRange(1, 10);
    // What the viewport shows follows the dock's boxes and layer selector.
    const auto layer_follows = [&] {
        // The slider counts layers from 1 and the viewport from 0, so slider value 3 means layer
        // 2. With "show all layers" ticked, the viewport holds no layer number at all.
        const std::optional<std::int64_t> expected =
            dock->show_all_layers->isChecked() ? std::nullopt : std::optional<std::int64_t>(dock->layer_slider->value() - 1);
        return view->current_gcode_layer == expected;
    };
    const struct {
        const char* name;
        std::function<void()> act;
        // Compares the viewport with the box's present state instead of a fixed value, so the
        // table doesn't depend on which boxes are ticked at the start.
        std::function<bool()> follows;
    } cases[] = {
        {"show_print", [&] { dock->show_print->toggle(); }, [&] { return view->show_gcode_print == dock->show_print->isChecked(); }},
        {"show_travel", [&] { dock->show_travel->toggle(); },
         [&] { return view->show_gcode_travel == dock->show_travel->isChecked(); }},
        {"show_pump", [&] { dock->show_pump->toggle(); }, [&] { return view->show_gcode_pump == dock->show_pump->isChecked(); }},
        {"show_early_stop", [&] { dock->show_early_stop->toggle(); },
         [&] { return view->show_gcode_early_stop == dock->show_early_stop->isChecked(); }},
        {"show_contour_markers", [&] { dock->show_contour_markers->toggle(); },
         [&] { return view->show_gcode_contour_markers == dock->show_contour_markers->isChecked(); }},
        {"show_all_layers", [&] { dock->show_all_layers->toggle(); }, layer_follows},
        {"show_model_with_toolpath", [&] { dock->show_model_with_toolpath->toggle(); },
         [&] { return view->toolpath_model_overlay == dock->show_model_with_toolpath->isChecked(); }},
        {"layer_slider", [&] {
             // A single layer is shown while "show all layers" is off, so the box, which an
             // earlier row toggled, is cleared before the slider is moved.
             if (dock->show_all_layers->isChecked()) dock->show_all_layers->toggle();
             // Goes one layer on and wraps at the end: 3 becomes 4 and 10 becomes 1. The value
             // thus changes each time, which matters because setValue emits nothing for an
             // unchanged value.
             dock->layer_slider->setValue(dock->layer_slider->value() % 10 + 1);
         }, layer_follows},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Twice, so neither state can match by chance.
        for (int round = 0; round < 2; ++round) {
            c.act();
            EXPECT_TRUE(c.follows()) << "round " << round;
        }
    }

    // Without a G-code file each G-code button explains, once.
    const struct {
        const char* name;
        QPushButton* button;
        QString text;
    } buttons[] = {
        {"load_gcode_button", dock->load_gcode_button, QString::fromUtf8("G-code файл не найден")},
        {"save_gcode_button", dock->save_gcode_button, QString::fromUtf8("G-code файл не найден")},
        {"send_gcode_to_printer_button", dock->send_gcode_to_printer_button,
         QString::fromUtf8("Сначала выполните нарезку или откройте G-code.")},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.name);
        // Emits clicked() instead of calling click(), which does nothing on a disabled button.
        // This checks the connection whatever state the button is in.
        const auto boxes = boxes_during([&] { emit b.button->clicked(); });
        ASSERT_EQ(boxes.size(), 1u);
        // Compares the beginning of the message alone, so that a box may add details after it.
        EXPECT_TRUE(boxes[0].text.startsWith(b.text)) << boxes[0].text.toStdString();
    }

    // The transform buttons reach the window's operations.
    place_cube(w, "/m/wall.stl");
    // Sets the offset directly in the record, so the centre button has something to undo. With the
    // model already at 0, the check would pass without any handler.
    view->models.front()->user_move_x = 300.0;
    emit dock->center_button->clicked();
    EXPECT_EQ(view->models.front()->user_move_x, 0.0);
    view->models.front()->user_rotation_deg = 30.0;
    emit dock->reset_transform_button->clicked();
    EXPECT_EQ(view->models.front()->user_rotation_deg, 0.0);
    // Cleared first, so that the message read below can't be left over from an earlier action.
    w.statusBar()->clearMessage();
    emit dock->reset_camera_button->clicked();
    EXPECT_EQ(w.statusBar()->currentMessage(), QString::fromUtf8("Сброс камеры"));
}

TEST(PlacementCommands, TheOperatorsFileReachesThePrinterLink) {
    MainWindow w;
    const fs::path file = gui_test::data_dir() / "chosen_by_operator.gcode";
    // The unnamed stream is closed at the end of this statement, so the file is complete on disk
    // before its path is passed on.
    std::ofstream(file) << "G1 X1\n";
    emit gui_test::parts(w).central.printer_workspace->printer_file_selected(QString::fromStdString(file.string()));
    // The path is optional and is dereferenced on the next line, so the test has to stop here if
    // it is empty.
    ASSERT_TRUE(w.printer_link().state.printer_gcode_path.has_value());
    EXPECT_EQ(*w.printer_link().state.printer_gcode_path, file);
    // A file picked by the operator in the workspace counts as authorized by that choice. The path
    // and the flag have to be set together.
    EXPECT_TRUE(w.printer_link().state.printer_gcode_user_authorized);
}

TEST(PlacementCommands, HandlersRunBeforeTheirJournalLines) {
    MainWindow w;
    ui::PlacementDock* dock = gui_test::parts(w).right.placement;
    Viewport* view = gui_test::parts(w).central.viewport;
    const fs::path source = gui_test::data_dir() / "wall.dxf";
    // These tests work on a model from a real file, unlike the ones that use place_cube.
    scene::test::write_dxf(source, {{{0, 0}, {100, 0}, {100, 50}, {0, 50}}}, true);
    ASSERT_TRUE(gui_test::add_model_file(w, source.string()));
    view->select_models({source.string()});

    // Each handler shows its work (a status line, the undo step it records) before its line is
    // written.
    const struct {
        const char* event;
        std::function<void()> emit_it;
    } cases[] = {
        {"COPY_REQUEST", [&] { emit dock->copy_requested(3); }},
        {"MIRROR_REQUEST", [&] { emit dock->mirror_requested({"x"}); }},
        {"AUTO_ARRANGE_REQUEST", [&] { emit dock->placement_requested(50.0, "print_order"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        // Starting each case with an empty history makes the undo step that a handler records
        // visible as a change.
        w.history_controller().clear_history();
        w.history_controller().update_history_buttons();
        // Set up before the signal is emitted, since it has to see the handler's first visible
        // effect as well as the journal line.
        gui_test::HandlerTrace trace(w, c.event);
        c.emit_it();
        ASSERT_FALSE(trace.counts.empty());
        // The front entry is the number of journal lines at the handler's first visible effect.
        // Zero means the work came first; the next check makes sure that one line was written in
        // the end.
        EXPECT_EQ(trace.counts.front(), 0u);
        EXPECT_EQ(trace.lines(), 1u);
    }

    // The copy leaves its last copy active: the journal's source is that one.
    const std::string last_copy = (w.folders.user_data_root / "project_copies" / "wall_copy_2.dxf").string();
    const auto copy = w.services.diagnostics->events("COPY_REQUEST");
    ASSERT_EQ(copy.size(), 1u);
    // The journal holds the number that was requested, 3, even though the name of the last copy
    // ends in 2.
    EXPECT_EQ(copy[0].fields["count"], 3);
    EXPECT_EQ(copy[0].fields["source"], last_copy);
    const auto mirror = w.services.diagnostics->events("MIRROR_REQUEST");
    ASSERT_EQ(mirror.size(), 1u);
    EXPECT_EQ(mirror[0].fields["axes"], json_io::Json::parse(R"(["x"])"));
    const auto arrange = w.services.diagnostics->events("AUTO_ARRANGE_REQUEST");
    ASSERT_EQ(arrange.size(), 1u);
    EXPECT_TRUE(arrange[0].fields["distance"].is_number_float());
    // The distance has to stay a floating-point number all the way into the journal. Converted to
    // an integer, it would be written as 50 and not 50.0.
    EXPECT_EQ(json_io::dumps_line(arrange[0].fields["distance"]), "50.0");
    EXPECT_EQ(arrange[0].fields["mode"], "print_order");
    // Unlike the line for a copy, this one names no source.
    EXPECT_FALSE(arrange[0].fields.contains("source"));
}

TEST(PlacementCommands, OrderIslandsAndSequenceReachTheWindow) {
    MainWindow w;
    ui::PlacementDock* dock = gui_test::parts(w).right.placement;
    Viewport* view = gui_test::parts(w).central.viewport;
    // Right after construction: an empty order list and no reorder journalled.
    EXPECT_TRUE(dock->print_order().isEmpty());
    // Counts the journal lines with a given event name. The checks below expect exactly one per
    // signal, so a doubled connection fails them.
    const auto count = [&w](const std::string& name) { return w.services.diagnostics->events(name).size(); };
    // Has to be checked before the first signal below. Filling the order list during construction
    // must not be journalled as if the operator had reordered it.
    EXPECT_EQ(count("PRINT_ORDER_CHANGED"), 0u);

    emit dock->print_sequence_changed("sequential");
    EXPECT_EQ(count("PRINT_SEQUENCE_CHANGED"), 1u);
    emit dock->print_order_changed({"/m/a.stl"});
    EXPECT_EQ(count("PRINT_ORDER_CHANGED"), 1u);
    // An empty order is journalled too: the handler doesn't skip the line because there is nothing
    // in it.
    emit dock->island_order_changed({});
    EXPECT_EQ(count("ISLAND_PRINT_ORDER_CHANGED"), 1u);
    emit dock->island_levels_changed({});
    EXPECT_EQ(count("ISLAND_PRINT_LEVELS_CHANGED"), 1u);

    // Face to bed: nothing without a model; with one, the viewport picks a face.
    emit dock->face_to_bed_requested();
    // Without an active model the request is dropped. Otherwise the viewport would be waiting for
    // a click on a face that doesn't exist.
    EXPECT_FALSE(view->face_to_bed_selection);
    place_cube(w, "/m/wall.stl");
    emit dock->face_to_bed_requested();
    EXPECT_TRUE(view->face_to_bed_selection);
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QString::fromUtf8("Щёлкните по грани модели, которую нужно установить на стол"));

    // Clearing the island preview reaches the viewport itself.
    view->island_sequence_height = 100.0;
    // The signal goes from the dock to the viewport, which drops the height set above. Without
    // that value the check below would prove nothing.
    emit dock->island_preview_clear_requested();
    EXPECT_FALSE(view->island_sequence_height);
}

TEST(PlacementCommands, FirstPortScanWaitsForTheEventLoop) {
    MainWindow w;
    int scans = 0;
    // Replaced after the window has been built, which is early enough because the first scan is
    // left to the event loop. A scan inside the constructor would have used the real ports and
    // missed this counter.
    w.printer_link().seams.list_ports = [&scans] {
        ++scans;
        return std::vector<std::string>{};
    };
    EXPECT_EQ(scans, 0);
    QApplication::processEvents();
    EXPECT_EQ(scans, 1);
    // Further passes of the event loop must not cause another scan: the first one is a single
    // event, not a repeating one.
    settle();
    EXPECT_EQ(scans, 1);
    // The function refers to the local counter, which is destroyed before the window. It is taken
    // out so that no scan during the window's destruction can touch a dead variable.
    w.printer_link().seams.list_ports = nullptr;
}

// ---------------------------------------------------------------- analysis report

TEST(AnalysisDock, TitleWithoutHideButtonAndTheMapToggleOncePerChange) {
    MainWindow w;
    auto& a = gui_test::parts(w).analysis;
    QDockWidget* dock = a.analysis_report_dock;
    EXPECT_FALSE(dock->isVisibleTo(&w));
    EXPECT_EQ(dock->objectName(), "analysisReportDock");
    EXPECT_EQ(dock->features(), QDockWidget::NoDockWidgetFeatures);
    EXPECT_EQ(dock->allowedAreas(), Qt::RightDockWidgetArea);
    EXPECT_EQ(w.dockWidgetArea(dock), Qt::RightDockWidgetArea);
    EXPECT_EQ(dock->minimumWidth(), 360);
    EXPECT_EQ(dock->maximumWidth(), 460);
    EXPECT_EQ(dock_caption(dock), QString::fromUtf8("Интеллектуальная подготовка"));
    // No push button in the title bar means no hide button, in contrast to the log dock, whose
    // title bar has one.
    EXPECT_EQ(dock->titleBarWidget()->findChild<QPushButton*>(), nullptr);
    EXPECT_EQ(a.analysis_report_heading->objectName(), "heading");
    EXPECT_EQ(a.analysis_report_heading->text(), QString::fromUtf8("Топологический паспорт и анализ модели по высоте"));
    EXPECT_TRUE(a.analysis_report_legend->wordWrap());
    EXPECT_TRUE(a.analysis_report_text->isReadOnly());
    EXPECT_FALSE(a.analysis_report_text->acceptRichText());
    EXPECT_TRUE(a.analysis_report_text->toPlainText().isEmpty());
    EXPECT_TRUE(a.analysis_report_text->placeholderText().startsWith(QString::fromUtf8("Нажмите")));
    EXPECT_FALSE(a.analysis_map_toggle->isChecked());
    EXPECT_FALSE(gui_test::parts(w).central.viewport->overhang_map_enabled);

    // Each change reaches the map once: one status line each, none for a repeat or while blocked.
    Viewport* view = gui_test::parts(w).central.viewport;
    // Connected after construction, so messages shown during start-up don't count.
    QSignalSpy shown(w.statusBar(), &QStatusBar::messageChanged);
    a.analysis_map_toggle->setChecked(true);
    EXPECT_TRUE(view->overhang_map_enabled);
    EXPECT_EQ(shown.count(), 1);
    // A box that is already ticked emits no toggle, so this line adds no message. Together with
    // the unticking that follows, the total comes to 2.
    a.analysis_map_toggle->setChecked(true);
    a.analysis_map_toggle->setChecked(false);
    EXPECT_FALSE(view->overhang_map_enabled);
    {
        // With its signals blocked the box gets ticked but the map stays off. Code that sets the
        // box this way therefore has to update the map itself if the two are to agree.
        const QSignalBlocker block(a.analysis_map_toggle);
        a.analysis_map_toggle->setChecked(true);
    }
    EXPECT_FALSE(view->overhang_map_enabled);
    EXPECT_EQ(shown.count(), 2);

    gui_test::BoxAnswer box;
    // Armed before the click, because the box is modal and click() doesn't return until it is
    // answered.
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    // A report of nothing but spaces and line breaks counts as empty: instead of saving it, the
    // button shows the hint from the text field's placeholder.
    a.analysis_report_text->setPlainText("  \n ");
    a.analysis_report_save_button->click();
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(box.text, a.analysis_report_text->placeholderText());
}

// ---------------------------------------------------------------- application shortcuts

TEST(AppShortcuts, ApplicationWideAndOneStepPerPress) {
    MainWindow w;
    // The list keeps a fixed order, and the table below names its entries by position.
    const std::vector<QShortcut*>& s = w.commands().shortcuts();
    ASSERT_EQ(s.size(), 4u);
    const struct {
        QShortcut* shortcut;
        const char* keys;
    } table[] = {{s[0], "R"},
                 {s[1], "Ctrl+Z"},
                 {s[2], "Ctrl+Y"},
                 {s[3], "Ctrl+Shift+Z"}};
    for (const auto& row : table) {
        ASSERT_NE(row.shortcut, nullptr) << row.keys;
        EXPECT_EQ(row.shortcut->key(), QKeySequence(QString::fromLatin1(row.keys)));
        // Works from whichever window of the application is active, whereas the editor dock's
        // shortcuts are tied to their own window and to the dock being visible.
        EXPECT_EQ(row.shortcut->context(), Qt::ApplicationShortcut);
        EXPECT_EQ(row.shortcut->parent(), &w);
    }

    // Two transform steps on the undo stack.
    place_cube(w, "/m/wall.stl");
    Viewport* view = gui_test::parts(w).central.viewport;
    // Starts the history from the model's present transform. The second undo below has to arrive
    // back at exactly this state.
    w.history_controller().history.last_known_transform = view->active_model_transform_values();
    const double x0 = view->active_model_transform_values()[0];
    for (double dx : {10.0, 20.0}) {
        gui_test::parts(w).right.placement->move_x->setValue(x0 + dx);
        w.transforms().update_model_transform_from_placement();
        // Committed within the loop, so that the two moves become two separate undo steps instead
        // of one pending change.
        w.history_controller().commit_pending_history();
    }
    ASSERT_EQ(w.history_controller().history.undo_stack.size(), 2u);
    show_active(w);
    // Sizes of the undo and redo stacks. The presses below take them from (2, 0) to (1, 1) and (0,
    // 2), then back through (1, 1) to (2, 0). A shortcut that acted twice would jump from (2, 0)
    // to (0, 2).
    const auto stacks = [&w] { return std::pair{w.history_controller().history.undo_stack.size(), w.history_controller().history.redo_stack.size()}; };
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(stacks(), (std::pair<std::size_t, std::size_t>{1, 1}));
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(stacks(), (std::pair<std::size_t, std::size_t>{0, 2}));
    EXPECT_EQ(view->active_model_transform_values()[0], x0);
    QTest::keyClick(&w, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(stacks(), (std::pair<std::size_t, std::size_t>{1, 1}));
    // The second key for redo. It has to continue where Ctrl+Y stopped, so both work on the same
    // stacks.
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(stacks(), (std::pair<std::size_t, std::size_t>{2, 0}));
    EXPECT_EQ(view->active_model_transform_values()[0], x0 + 20.0);

    // R: the camera reset with its status text in the current language.
    w.statusBar()->clearMessage();
    QTest::keyClick(&w, Qt::Key_R);
    EXPECT_EQ(w.statusBar()->currentMessage(), QString::fromUtf8("Сброс камеры"));
    // The status text is looked up when the key is pressed, so a language change takes effect on
    // the next press without rebuilding the shortcuts.
    w.language_switch().change_language(QStringLiteral("English"));
    w.statusBar()->clearMessage();
    QTest::keyClick(&w, Qt::Key_R);
    EXPECT_EQ(w.statusBar()->currentMessage(), "Reset camera");
}

// ---------------------------------------------------------------- log dock

TEST(LogDock, BottomDockWithToolbarAndTitleBars) {
    MainWindow w;
    auto& l = gui_test::parts(w).log;
    QDockWidget* dock = l.log_dock;
    // Movable, but with neither a close button nor floating. As the bottom is its one allowed
    // area, it can't be dragged to another side.
    EXPECT_EQ(dock->features(), QDockWidget::DockWidgetMovable);
    EXPECT_EQ(dock->allowedAreas(), Qt::BottomDockWidgetArea);
    EXPECT_EQ(w.dockWidgetArea(dock), Qt::BottomDockWidgetArea);
    EXPECT_EQ(dock->minimumHeight(), 120);
    EXPECT_EQ(dock->maximumHeight(), 360);
    EXPECT_EQ(w.docks().log_dock_height(), 170);
    EXPECT_EQ(l.log->objectName(), "sessionLogView");
    EXPECT_TRUE(l.log->isReadOnly());
    EXPECT_EQ(l.log_toolbar->objectName(), "logToolbar");
    const std::vector<std::pair<QPushButton*, QString>> buttons = {
        {l.open_log_button, QString::fromUtf8("Открыть журнал")},
        {l.copy_log_path_button, QString::fromUtf8("Копировать путь")},
        {l.diagnostic_bundle_button, QString::fromUtf8("Сообщить о проблеме")},
        {l.clear_log_view_button, QString::fromUtf8("Очистить окно")}};
    for (const auto& [button, text] : buttons) {
        EXPECT_EQ(button->text(), text);
        EXPECT_GE(button->minimumHeight(), 28);
    }
    const QString latest = QString::fromStdString(w.services.diagnostics->latest_path.string());
    // The path may be in the tooltip or in the status tip. Either satisfies the check.
    EXPECT_TRUE(l.open_log_button->toolTip() == latest || l.open_log_button->statusTip() == latest);
    EXPECT_EQ(dock_caption(dock), QString::fromUtf8("Журнал"));
    EXPECT_EQ(dock_caption(gui_test::parts(w).left.left_dock), QString::fromUtf8("Файлы проекта / Настройки"));
    auto* hide = dock->titleBarWidget()->findChild<QPushButton*>("dockHideButton");
    ASSERT_NE(hide, nullptr);
    EXPECT_EQ(hide->text(), "v");
    ASSERT_NE(gui_test::parts(w).right.placement->titleBarWidget(), nullptr);

    // Shown, the dock keeps within its heights; the buttons stand in order at the left of the
    // wide toolbar.
    show_active(w);
    w.slice().show_log_panel();
    // The start-up layout pass runs some time after the window is shown, and until then the dock's
    // height isn't final. The wait covers both the pass and the height limits.
    EXPECT_TRUE(gui_test::wait_until([&] {
        return w.docks().initial_layout_normalized() && dock->height() >= 120 && dock->height() <= 360;
    }));
    settle();
    EXPECT_GE(dock->height(), 120);
    EXPECT_LE(dock->height(), 360);
    // Starts at -1 so that a first button at x = 0 passes. After that each button has to stand
    // strictly to the right of the one before.
    int left_edge = -1;
    for (const auto& [button, text] : buttons) {
        EXPECT_GT(button->x(), left_edge);
        left_edge = button->x();
    }
    EXPECT_LT(l.clear_log_view_button->geometry().right(), l.log_toolbar->width() / 2);

    // Each button reaches the report unit once: the log opens, its path is copied, the report
    // dialog asks.
    UrlCatcher opened;
    // Diverts file links to the catcher for this click. The handler is removed straight
    // afterwards, since it would otherwise point to a destroyed object once the test ends.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    l.open_log_button->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // Compares the whole list, so opening the log twice fails as surely as opening the wrong file.
    EXPECT_EQ(opened.urls, (QList<QUrl>{QUrl::fromLocalFile(latest)}));
    EXPECT_EQ(w.services.diagnostics->events("OPEN_LOG").size(), 1u);
    l.copy_log_path_button->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), latest);
    EXPECT_EQ(w.services.diagnostics->events("COPY_LOG_PATH").size(), 1u);
    int dialogs = 0;
    // Counts the dialog and then rejects it, which ends its modal loop and lets the click return.
    const auto dismiss = [&dialogs](ui::IssueReportDialog* dialog) {
        ++dialogs;
        dialog->reject();
    };
    // A second dialog would be dismissed by a second watch, armed once the first has answered.
    QPointer<QTimer> second;
    // Armed before the click for the same reason as with message boxes. QPointer turns null by
    // itself if a watch timer is deleted, so the pointers don't dangle when they are handed to
    // stop_watching.
    const QPointer<QTimer> first = session_test::on_next<ui::IssueReportDialog>([&](ui::IssueReportDialog* dialog) {
        dismiss(dialog);
        second = session_test::on_next<ui::IssueReportDialog>(dismiss);
    });
    l.diagnostic_bundle_button->click();
    session_test::stop_watching(first);
    // With a single connection the second watch never sees a dialog, so it is still armed here. It
    // has to be stopped before dialogs and dismiss, which it refers to, go out of scope.
    session_test::stop_watching(second);
    EXPECT_EQ(dialogs, 1);

    // "Clear view" empties the view only.
    w.report().log_message("first line");
    w.report().log_message("second line");
    l.clear_log_view_button->click();
    EXPECT_TRUE(l.log->toPlainText().isEmpty());
    w.report().log_message("after clearing");
    EXPECT_TRUE(l.log->toPlainText().endsWith("after clearing"));
    // A cleared document consists of one empty block, which the new line has to fill. A count of 2
    // would mean a blank line above it.
    EXPECT_EQ(l.log->document()->blockCount(), 1);
    // Read through a second stream while the journal is still in use, so the lines logged above
    // must already have reached the file and not wait in a buffer.
    std::ifstream latest_file(w.services.diagnostics->latest_path);
    const std::string journal((std::istreambuf_iterator<char>(latest_file)), {});
    EXPECT_NE(journal.find("first line"), std::string::npos);
    EXPECT_NE(journal.find("second line"), std::string::npos);
}

TEST(LogDock, EachDockVisibilityChangeRefreshesTheToggleButtonsOnce) {
    MainWindow w;
    show_active(w);
    // Counted from here: the start-up layout pass has run and what it posted has been handled.
    EXPECT_TRUE(gui_test::wait_until([&] { return w.docks().initial_layout_normalized(); }));
    settle();
    RefreshCounter counter;
    // This button gets a tooltip with each refresh of the toggle buttons, so its events stand for
    // the refreshes.
    gui_test::parts(w).toolbars.workspace_bar->left_panels_button->installEventFilter(&counter);
    for (QDockWidget* dock : {gui_test::parts(w).left.left_dock, static_cast<QDockWidget*>(gui_test::parts(w).right.placement), gui_test::parts(w).log.log_dock}) {
        SCOPED_TRACE(dock->windowTitle().toStdString());
        // Both values are worked out before the loop starts. A visible dock is therefore hidden
        // and then shown again, a hidden one the other way round: each step is a real change, and
        // the dock ends as it began.
        for (bool shown : {!dock->isVisible(), dock->isVisible()}) {
            // Reset before each change, so that one refresh too many can't be offset by one too
            // few.
            counter.count = 0;
            dock->setVisible(shown);
            EXPECT_EQ(counter.count, 1);
        }
    }
}

// ---------------------------------------------------------------- picture

TEST(DocksPicture, ToolpathWorkspaceWithTheLogShowsBothDocksAtTheirSides) {
    const fs::path dir = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    fs::create_directories(dir);
    MainWindow w;
    show_active(w);
    gui_test::parts(w).toolbars.workspace_bar->set_current_index(2);
    w.slice().show_log_panel();
    QDockWidget* editor = gui_test::parts(w).editor.gcode_editor_dock;
    QDockWidget* log = gui_test::parts(w).log.log_dock;
    QWidget* editor_root = editor->widget();
    QWidget* bar = gui_test::parts(w).log.log_toolbar;
    // A function rather than a fixed list, because the widgets' sizes change while the layout
    // settles and the spots have to be computed anew for each attempt.
    const auto ground_spots = [&] {
        return std::vector<std::pair<QWidget*, QPoint>>{
            {editor_root, QPoint(3, editor_root->height() / 2)}, {editor_root, QPoint(editor_root->width() - 4, 3)},
            {bar, QPoint(bar->width() - 10, bar->height() / 2)}, {bar, QPoint(bar->width() * 3 / 4, 2)}};
    };
    // Read once both docks have been laid out beside the view and painted.
    QImage picture;
    EXPECT_TRUE(gui_test::wait_until([&] {
        if (!w.docks().initial_layout_normalized() || !editor->isVisible() || !log->isVisible()) return false;
        const QRect view = QRect(gui_test::parts(w).central.viewport->mapTo(&w, QPoint(0, 0)), gui_test::parts(w).central.viewport->size());
        // Rejects a layout in which the docks still overlap the view. The editor has to end at its
        // left edge and the log to begin at its bottom edge.
        if (editor->geometry().right() > view.left() || log->geometry().top() < view.bottom()) return false;
        // Stored outside the function, so the picture of the last attempt is the one saved and
        // examined below. If the ground colour never appears, there is still an image to look at.
        picture = w.grab().toImage();
        if (picture.isNull()) return false;
        for (const auto& [widget, spot] : ground_spots())
            if (!near(pixel_of(picture, w, widget, spot), "#DCDCDC")) return false;
        return true;
    }));
    // Stays null if the docks were never laid out beside the view. Without a picture, the pixel
    // checks below would have nothing to read.
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(QString::fromStdString((dir / "toolpath_with_log.png").string())));

    // Repeats the wait's conditions one by one. The wait can merely tell that something was wrong;
    // these checks show which condition it was, and the last ones print the colour found.
    ASSERT_TRUE(editor->isVisible());
    ASSERT_TRUE(log->isVisible());
    const QRect view = QRect(gui_test::parts(w).central.viewport->mapTo(&w, QPoint(0, 0)), gui_test::parts(w).central.viewport->size());
    EXPECT_LE(editor->geometry().right(), view.left());
    EXPECT_GE(log->geometry().top(), view.bottom());
    // Ground: the editor dock's margin beside the search field, and the log toolbar's free end.
    for (const auto& [widget, spot] : ground_spots())
        EXPECT_TRUE(near(pixel_of(picture, w, widget, spot), "#DCDCDC"))
            << pixel_of(picture, w, widget, spot).name().toStdString();
}

#include "test_main_window_docks.moc"
