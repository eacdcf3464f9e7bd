// The window's docks as construction leaves them: the live G-code editor, the placement dock's
// wiring, the analysis report, the application shortcuts and the log dock.
#include <QApplication>
#include <QButtonGroup>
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
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "controllers/history_controller.h"
#include "controllers/slice_controller.h"
#include "gui_test_support.h"
#include "qt_ui/printer_link.h"
#include "qt_ui/diagnostics.h"
#include "qt_ui/dock_layout.h"
#include "qt_ui/forwarders.h"
#include "qt_ui/language_switch.h"
#include "qt_ui/main_window.h"
#include "qt_ui/transform_sync.h"
#include "qt_ui/viewport.h"
#include "services/report_service.h"
#include "tests/qt_ui/scene_fixture.h"
#include "ui/calibration_workspace.h"
#include "ui/line_number_edit.h"
#include "ui/printer_workspace.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"

namespace fs = std::filesystem;
using namespace murvane;
using main::MainWindow;
using main::Viewport;

namespace {

// Three passes instead of one, so that work a handler posts for later, such as a layout after a
// show, gets further rounds to be handled. It returns at once when nothing is pending and does not
// wait for a timer still to expire; tests that need a condition to come true use wait_until.
void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Builds the record in memory and puts it straight into the viewport, without going through an
// import. The path serves as the model's key, so the record has to be in the list before
// set_active_model looks for the same string, and two calls in one test need different paths to
// stay distinct.
void place_cube(MainWindow& w, const std::string& path) {
    Viewport* view = w.central.viewport;
    view->models.push_back(scene::test::mesh_record(path, {0, 0, 0, 100, 200, 50}));
    view->center_all_models_on_bed_if_needed();
    view->set_active_model(path);
}

// Keeps the journal's own order and drops records of other kinds, so a test can compare how
// handler marks and the window's events interleave.
std::vector<std::string> event_names(MainWindow& w) {
    std::vector<std::string> out;
    for (const auto& record : w.services.diagnostics->records())
        if (record.kind == "event") out.push_back(record.name);
    return out;
}

// Shows the window and waits until it is active: window shortcuts need an active window, and
// without a window manager activation can lag on a loaded machine.
void show_active(MainWindow& w) {
    // The window has to be shown before it can become active. The wait's result is dropped, so a
    // timeout does not fail here but in the caller's later key checks.
    w.show();
    QApplication::setActiveWindow(&w);
    (void)gui_test::wait_until([&w] { return w.isActiveWindow(); });
    settle();
}

// Counts calls of the unit-less operations the window reaches through its hooks.
struct Calls {
    // Totals over the life of the object. The table-driven tests clear only `order` between cases,
    // so a count read after several cases includes the earlier ones.
    std::map<std::string, int> count;
    // The names in the order they were called, repeats included. Comparing the whole vector
    // catches a missing, an extra and a swapped call at once.
    std::vector<std::string> order;
    // The returned closure keeps a pointer to this object and a copy of the name. The Calls object
    // must therefore stay in place and still exist whenever the hook is called.
    std::function<void()> make(const std::string& name) {
        return [this, name] {
            ++count[name];
            order.push_back(name);
        };
    }
    // Looks the name up with find, so asking for one that was never called gives 0 and adds no
    // entry to the map.
    int operator[](const std::string& name) const {
        const auto it = count.find(name);
        return it == count.end() ? 0 : it->second;
    }
};

// Reads the text drawn in a custom title bar, which is separate from windowTitle(). A dock without
// a title bar widget or without the named label gives an empty string, so the comparison fails
// instead of dereferencing null.
QString dock_caption(QDockWidget* dock) {
    auto* label = dock->titleBarWidget() ? dock->titleBarWidget()->findChild<QLabel*>("dockTitleLabel") : nullptr;
    return label ? label->text() : QString();
}

// mapTo gives window coordinates in logical pixels, while the grabbed image holds device pixels,
// hence the factor. With a ratio of 2, the window point (10, 20) is read at (20, 40) in the image.
QColor pixel_of(const QImage& picture, MainWindow& w, QWidget* widget, QPoint inside) {
    const QPoint at = widget->mapTo(&w, inside) * picture.devicePixelRatio();
    return picture.pixelColor(at);
}

// Allows a difference of 3 in each colour channel and ignores alpha. For "#DCDCDC", whose channels
// are 220, values from 217 to 223 pass.
bool near(const QColor& a, const char* hex) {
    const QColor b(QString::fromLatin1(hex));
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
}

// Counts the tooltips set on a widget: the refreshes that set one each.
struct RefreshCounter : QObject {
    int count = 0;
    // Counts without consuming: returning false lets the event go on to the widget. QWidget sends
    // ToolTipChange on every setToolTip, even with the same text, so repeated refreshes are
    // counted too.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ToolTipChange) ++count;
        return false;
    }
};

// Records whether a timer runs at the moment a widget's enabled state changes.
struct EnableWatch : QObject {
    explicit EnableWatch(QTimer* t) : timer(t) {}
    // Only observed, not owned; it has to outlive the watch, which reads it on each change.
    QTimer* timer;
    // One entry per change of the enabled state, in order, so its size also tells how often the
    // widget was switched.
    std::vector<bool> timer_running;
    // Qt delivers EnabledChange from within setEnabled, so the timer is sampled in the middle of
    // the operation that switched the widget, a moment the test cannot reach from outside.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) timer_running.push_back(timer->isActive());
        return false;
    }
};

}  // namespace

// ---------------------------------------------------------------- live G-code editor

TEST(EditorDock, BuiltHiddenWithItsFixedTextsInBothLanguages) {
    MainWindow w;
    auto& e = w.editor;
    QDockWidget* dock = e.gcode_editor_dock;
    // The window is never shown in this test, so isVisible() would be false for any dock.
    // isVisibleTo asks whether the dock would appear once the window does.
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

    // A lambda rather than a stored list, because the same widgets are read again after the
    // language switch. The tooltip entry joins three places where the hint may be kept, so the
    // check below only asks that the hint is in one of them.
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
    // The whole list must come back unchanged: these texts stay as they were built, even the
    // Russian ones, when the interface language becomes English.
    w.language_switch().change_language(QStringLiteral("English"));
    EXPECT_EQ(texts(), russian);
}

TEST(EditorDock, SearchRowAndButtonsReachTheirHandlers) {
    MainWindow w;
    auto& e = w.editor;
    auto& hooks = w.forwarders().hooks;
    Calls calls;
    hooks.find_gcode_next = calls.make("next");
    hooks.find_gcode_previous = calls.make("previous");
    hooks.update_gcode_search_count = calls.make("count");
    hooks.replace_gcode_one = calls.make("replace_one");
    hooks.replace_gcode_all = calls.make("replace_all");
    hooks.queue_live_gcode_editor = calls.make("queue");
    hooks.apply_live_gcode_editor = calls.make("apply");
    // The rows share one window and run in order, so some depend on the row before. Unticking "Aa"
    // gives a signal only because the previous row ticked it, and typing "G1" is two text changes
    // and hence two counts.
    const struct {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> expected;
    } cases[] = {
        {"Enter in the search field", [&] { QTest::keyClick(e.gcode_search, Qt::Key_Return); }, {"next"}},
        {"down arrow", [&] { e.gcode_search_next->click(); }, {"next"}},
        {"up arrow", [&] { e.gcode_search_prev->click(); }, {"previous"}},
        {"typing a search", [&] { QTest::keyClicks(e.gcode_search, "G1"); }, {"count", "count"}},
        {"ticking Aa", [&] { e.gcode_case_sensitive->setChecked(true); }, {"count"}},
        {"unticking Aa", [&] { e.gcode_case_sensitive->setChecked(false); }, {"count"}},
        {"replace", [&] { e.gcode_replace_one->click(); }, {"replace_one"}},
        {"replace all", [&] { e.gcode_replace_all->click(); }, {"replace_all"}},
        // Queue before count on every change of the editor text.
        {"editor text", [&] { e.gcode_editor->setPlainText("G1 X1"); }, {"queue", "count"}},
        {"timer", [&] {
             // The queue hook only counts in this test, so the text change in the row above does
             // not start the timer; the row starts it itself.
             e.gcode_editor_timer->start();
             gui_test::fire(e.gcode_editor_timer);
         }, {"apply"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared just before the action, so each row sees only the calls its own action caused.
        calls.order.clear();
        c.act();
        EXPECT_EQ(calls.order, c.expected);
    }
}

TEST(EditorDock, UnhookedTheEditorUnitCountsAndFinds) {
    MainWindow w;
    auto& e = w.editor;
    // The third line starts with G0, so a search for "G1" has two matches, one in each of the
    // first two lines. With no hooks set, the count and the selection come from the window's own
    // handlers.
    e.gcode_editor->setPlainText("G1 X1\nG1 X2\nG0 X3");
    QTest::keyClicks(e.gcode_search, "G1");
    EXPECT_EQ(e.gcode_search_count->text(), "2");
    QTest::keyClick(e.gcode_search, Qt::Key_Return);
    EXPECT_EQ(e.gcode_editor->textCursor().selectedText(), "G1");
}

TEST(EditorDock, ShortcutsBelongToTheDockAndActOnlyWhileItIsShown) {
    MainWindow w;
    auto& hooks = w.forwarders().hooks;
    Calls calls;
    hooks.focus_gcode_search = calls.make("focus_search");
    hooks.focus_gcode_replace = calls.make("focus_replace");
    hooks.find_gcode_next = calls.make("next");
    hooks.find_gcode_previous = calls.make("previous");
    // Direct children only, which leaves out shortcuts that belong to widgets inside the dock. Qt
    // returns children in the order they were added, so the indexes below follow construction
    // order, and the size check keeps them in range.
    const auto shortcuts = w.editor.gcode_editor_dock->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(shortcuts.size(), 4);
    for (QShortcut* shortcut : shortcuts) EXPECT_EQ(shortcut->context(), Qt::WindowShortcut);
    EXPECT_EQ(shortcuts[0]->key(), QKeySequence(QKeySequence::Find));
    EXPECT_EQ(shortcuts[1]->key(), QKeySequence("Ctrl+H"));
    EXPECT_EQ(shortcuts[2]->key(), QKeySequence("F3"));
    EXPECT_EQ(shortcuts[3]->key(), QKeySequence("Shift+F3"));
    // The standard Find key depends on the platform, while press_all sends Ctrl+F literally. This
    // line makes a differing binding show up here rather than as a missing call later.
    EXPECT_EQ(QKeySequence(QKeySequence::Find), QKeySequence("Ctrl+F"));

    show_active(w);
    // The keys go to the window and not to the dock: a window shortcut answers to keys anywhere in
    // its active window, but not while the widget it belongs to is hidden.
    const auto press_all = [&w] {
        QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
        QTest::keyClick(&w, Qt::Key_H, Qt::ControlModifier);
        QTest::keyClick(&w, Qt::Key_F3);
        QTest::keyClick(&w, Qt::Key_F3, Qt::ShiftModifier);
    };
    press_all();  // prepare workspace: the dock is hidden
    EXPECT_TRUE(calls.order.empty());
    // Index 2 is the workspace that shows the editor dock. The assertion after it makes sure the
    // second round of keys is tried with the dock really visible, since otherwise it would merely
    // repeat the first.
    w.toolbars.workspace_bar->set_current_index(2);
    settle();
    ASSERT_TRUE(w.editor.gcode_editor_dock->isVisible());
    press_all();
    EXPECT_EQ(calls.order, (std::vector<std::string>{"focus_search", "focus_replace", "next", "previous"}));
}

TEST(EditorDock, TypingIsAppliedOnce650msAfterTheLastKey) {
    MainWindow w;
    auto& e = w.editor;
    show_active(w);
    w.toolbars.workspace_bar->set_current_index(2);
    settle();
    // Set before the hooks below are installed, so this change is not counted in `queued`; the 3
    // expected later are the three key presses alone.
    e.gcode_editor->setPlainText("G1 X1\nG1 X2");
    QTimer* timer = e.gcode_editor_timer;
    EXPECT_EQ(timer->interval(), main::GCODE_EDITOR_APPLY_DELAY_MS);
    EXPECT_TRUE(timer->isSingleShot());
    int applied = 0;
    int queued = 0;
    // The queue as the editor unit makes it: every change starts the timer afresh.
    w.forwarders().hooks.queue_live_gcode_editor = [&] {
        // The hook replaces the window's own queueing, so it has to start the timer itself.
        // start() on a running single-shot timer begins the interval again, which is what makes a
        // run of keys end in one apply.
        ++queued;
        timer->start();
    };
    w.forwarders().hooks.apply_live_gcode_editor = [&] { ++applied; };
    e.gcode_editor->setFocus();
    // Puts the cursor after "G1 X2", so the keys 0, 5 and 0 turn the last line into "G1 X2050",
    // the text checked at the end.
    e.gcode_editor->moveCursor(QTextCursor::End);
    // Every key starts the pause over.
    QTest::keyClick(e.gcode_editor, Qt::Key_0);
    ASSERT_TRUE(timer->isActive());
    for (Qt::Key key : {Qt::Key_5, Qt::Key_0})
        EXPECT_TRUE(gui_test::starts_over(timer, [&] { QTest::keyClick(e.gcode_editor, key); }));
    // Three keys have been queued and nothing applied: each key arrived before the pause of the
    // previous one had run out.
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(queued, 3);
    // Applied once, at the end of the pause after the last key.
    ASSERT_TRUE(gui_test::fire(timer));
    EXPECT_EQ(applied, 1);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(e.gcode_editor->toPlainText(), "G1 X1\nG1 X2050");
}

// ---------------------------------------------------------------- placement dock

TEST(PlacementWiring, DockStartsWithoutModelAtItsWidthWithTheSettingsVaseState) {
    MainWindow w;
    ui::PlacementDock* dock = w.right.placement;
    EXPECT_TRUE(dock->isEnabled());
    EXPECT_EQ(dock->features(), QDockWidget::NoDockWidgetFeatures);
    EXPECT_EQ(dock->allowedAreas(), Qt::RightDockWidgetArea);
    EXPECT_EQ(w.dockWidgetArea(dock), Qt::RightDockWidgetArea);
    EXPECT_FALSE(dock->isFloating());
    EXPECT_EQ(dock->minimumWidth(), 430);
    EXPECT_EQ(dock->maximumWidth(), 430);
    // The window's right-hand group keeps the dock's own widgets under its names, not copies. Code
    // that enables or checks a button through either one acts on the same object.
    EXPECT_EQ(w.right.transform_group, dock->tool_group);
    EXPECT_EQ(w.right.move_tool_button, dock->move_tool_button);
    EXPECT_EQ(w.right.rotate_tool_button, dock->rotate_tool_button);
    EXPECT_EQ(w.right.scale_tool_button, dock->scale_tool_button);
    // The dock itself is enabled, yet its three tools are not, since there is no active model for
    // them to act on.
    for (QPushButton* b : {dock->move_tool_button, dock->rotate_tool_button, dock->scale_tool_button}) {
        EXPECT_FALSE(b->isEnabled());
        EXPECT_FALSE(b->isChecked());
    }
    EXPECT_FALSE(w.left.settings->active_vase_mode());
    EXPECT_FALSE(dock->_vase_mode_active);

    // Later vase changes reach the dock through the window's handler, once: each call sets the
    // "by layer" button's tooltip.
    RefreshCounter by_layer_tips;
    dock->sequence_by_layer->installEventFilter(&by_layer_tips);
    // Emits the signal without changing the setting, so only the wiring from the signal to the
    // dock is tested. A second connection would show as a tooltip count of 2.
    emit w.left.settings->vase_mode_changed(true);
    EXPECT_EQ(by_layer_tips.count, 1);
    EXPECT_TRUE(dock->_vase_mode_active);
    EXPECT_TRUE(w.statusBar()->currentMessage().startsWith(QString::fromUtf8("Режим вазы")));

    Calls calls;
    w.forwarders().hooks.enable_selected_mesh_repair = calls.make("repair");
    emit dock->mesh_repair_requested();
    EXPECT_EQ(calls["repair"], 1);
    // Unhooked, the import controller's repair runs: without a model it only explains.
    w.forwarders().hooks.enable_selected_mesh_repair = nullptr;
    // The answer has to be armed before the signal is emitted: a modal box runs its own event loop
    // and holds up the test until the polling timer closes it from inside.
    gui_test::BoxAnswer box;
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    emit dock->mesh_repair_requested();
    EXPECT_TRUE(box.seen);
    // Still 1 from the hooked emit above, so the cleared hook was not called again.
    EXPECT_EQ(calls["repair"], 1);

    // A tool click without a model: the tool stays "select".
    emit dock->tool_changed(0);
    EXPECT_EQ(w.statusBar()->currentMessage(), QString::fromUtf8("Готово"));
}

TEST(PlacementWiring, TransformEditsAreCoalescedAndEnterAppliesAtOnce) {
    MainWindow w;
    place_cube(w, "/m/wall.stl");
    Viewport* view = w.central.viewport;
    ui::PlacementDock* dock = w.right.placement;
    QTimer* timer = w.transforms().transform_update_timer;
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 25);
    EXPECT_FALSE(timer->isActive());
    // Counts real timeouts of the timer, which separates a value applied by the timer from one
    // applied directly by a handler.
    QSignalSpy fired(timer, &QTimer::timeout);
    // Positions are compared with this starting value, because placing the cube may have moved it.
    // Of the transform values used below, 0 is the X move, 5 the Z rotation, 6 the X scale and 8
    // the Z scale.
    const double x0 = view->active_model_transform_values()[0];

    // Three changes within 25 ms: nothing applied until the timer fires once.
    for (double dx : {10.0, 20.0, 30.0}) dock->move_x->setValue(x0 + dx);
    // The spin box already shows the new number, but the model keeps its old place until the timer
    // fires.
    EXPECT_EQ(view->active_model_transform_values()[0], x0);
    ASSERT_TRUE(gui_test::fire(timer));
    EXPECT_EQ(fired.count(), 1);
    // Only the last of the three values counts: the model goes from x0 straight to x0 + 30.
    EXPECT_EQ(view->active_model_transform_values()[0], x0 + 30.0);

    // A change, then Enter: applied at once, and once more when the timer fires.
    dock->move_x->setValue(x0 + 40.0);
    // The emit stands for pressing Enter in the field. The setValue before it has already started
    // the timer and the direct apply does not stop it, so one more timeout follows with the same
    // value.
    emit dock->move_x->editingFinished();
    EXPECT_EQ(view->active_model_transform_values()[0], x0 + 40.0);
    ASSERT_TRUE(gui_test::fire(timer));
    EXPECT_EQ(fired.count(), 2);

    // rotate_z reaches nothing but the timer.
    dock->rotate_z->setValue(15.0);
    // Unlike the move above, which Enter applied directly, the rotation stays 0 until the timeout
    // below, then becomes 15.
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
    // The pending step is committed first, so that it cannot land on the stack after the clear.
    // The buttons are refreshed last because they follow the stack. Undo has to end up disabled,
    // since Qt sends EnabledChange only when the state really changes.
    w.history_controller().history.undo_stack.clear();
    w.history_controller().update_history_buttons();
    QToolButton* undo = w.toolbars.command_bar->undo_button;
    ASSERT_FALSE(undo->isEnabled());
    EnableWatch watch(timer);
    undo->installEventFilter(&watch);
    dock->scale_y->setValue(2.0);
    // One entry means the undo button was switched once during the edit, and its value says the
    // timer was already running then. Had the scale been applied before the timer was restarted,
    // the entry would be false.
    EXPECT_EQ(watch.timer_running, std::vector<bool>{true});
    // Only scale_y was set to 2; the Z field follows through the uniform scale, and the X scale of
    // the model follows with it.
    EXPECT_DOUBLE_EQ(dock->scale_z->value(), 2.0);
    EXPECT_DOUBLE_EQ(view->active_model_transform_values()[6], 2.0);  // applied at once
    gui_test::fire(timer);

    // Size fields: stepping applies nothing; finishing calls the field's own axis.
    dock->uniform_scale->setChecked(false);
    gui_test::fire(timer);
    // The timer has fired several times by now, so the size edit is measured as a difference from
    // here.
    const int before = fired.count();
    // The Z scale is 2 at this point, so a size 1.5 times as large means a scale of 3. That value
    // appears only once the edit is finished; until then the scale field keeps 2 and the timer
    // stays idle.
    dock->size_z->setValue(dock->size_z->value() * 1.5);
    EXPECT_FALSE(timer->isActive());
    EXPECT_DOUBLE_EQ(dock->scale_z->value(), 2.0);
    emit dock->size_z->editingFinished();
    EXPECT_DOUBLE_EQ(dock->scale_z->value(), 3.0);
    // Uniform scaling is off, so a new Z size must leave the other two axes at 2.
    EXPECT_DOUBLE_EQ(dock->scale_x->value(), 2.0);
    EXPECT_DOUBLE_EQ(dock->scale_y->value(), 2.0);
    EXPECT_DOUBLE_EQ(view->active_model_transform_values()[8], 3.0);
    ASSERT_TRUE(gui_test::fire(timer));
    EXPECT_EQ(fired.count(), before + 1);  // the scale change of the size edit
}

TEST(PlacementWiring, ButtonsViewBoxesAndLayerReachOneHandlerEach) {
    MainWindow w;
    ui::PlacementDock* dock = w.right.placement;
    auto& hooks = w.forwarders().hooks;
    Calls calls;
    hooks.update_gcode_visibility = calls.make("visibility");
    hooks.update_gcode_detail_visibility = calls.make("detail");
    hooks.update_gcode_layer_filter = calls.make("layer");
    hooks.update_toolpath_model_overlay = calls.make("overlay");
    hooks.open_last_gcode_in_editor = calls.make("open_editor");
    hooks.transfer_gcode_to_printer = calls.make("transfer");
    // Gives the slider room to move: a step that was clamped at the end of its range would emit no
    // signal. If setting the range itself calls the layer hook, that call is cleared before the
    // first row runs.
    dock->layer_slider->setRange(1, 10);
    // The boxes are toggled rather than set, so each row makes a change whatever the starting
    // state. The two buttons emit clicked directly, which works even while a button is disabled,
    // where click() would do nothing.
    const struct {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> expected;
    } cases[] = {
        {"show_print", [&] { dock->show_print->toggle(); }, {"visibility"}},
        {"show_travel", [&] { dock->show_travel->toggle(); }, {"visibility"}},
        {"show_pump", [&] { dock->show_pump->toggle(); }, {"detail"}},
        {"show_early_stop", [&] { dock->show_early_stop->toggle(); }, {"detail"}},
        {"show_contour_markers", [&] { dock->show_contour_markers->toggle(); }, {"detail"}},
        {"show_all_layers", [&] { dock->show_all_layers->toggle(); }, {"layer"}},
        {"show_model_with_toolpath", [&] { dock->show_model_with_toolpath->toggle(); }, {"overlay"}},
        {"layer_slider", [&] { dock->layer_slider->setValue(dock->layer_slider->value() + 1); }, {"layer"}},
        {"load_gcode_button", [&] { emit dock->load_gcode_button->clicked(true); }, {"open_editor"}},
        {"send_gcode_to_printer_button", [&] { emit dock->send_gcode_to_printer_button->clicked(); }, {"transfer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.order.clear();
        c.act();
        EXPECT_EQ(calls.order, c.expected);
    }

    // The transform buttons reach the window's operations.
    place_cube(w, "/m/wall.stl");
    Viewport* view = w.central.viewport;
    // Written into the record directly, past the dock's fields, so the centre button has an offset
    // to remove. The rotation below is prepared in the same way for the reset button.
    view->models.front()->user_move_x = 300.0;
    emit dock->center_button->clicked();
    EXPECT_EQ(view->models.front()->user_move_x, 0.0);
    view->models.front()->user_rotation_deg = 30.0;
    emit dock->reset_transform_button->clicked();
    EXPECT_EQ(view->models.front()->user_rotation_deg, 0.0);
    // Emptied first, so the text read afterwards can only come from this click and not from an
    // earlier operation.
    w.statusBar()->clearMessage();
    emit dock->reset_camera_button->clicked();
    EXPECT_EQ(w.statusBar()->currentMessage(), QString::fromUtf8("Сброс камеры"));
}

TEST(PlacementCommands, EachSignalReachesItsHandlerOnceFromEitherPrinterPanel) {
    MainWindow w;
    ui::PlacementDock* dock = w.right.placement;
    ui::PrinterWorkspaceWidget* page = w.central.printer_workspace;
    ui::CalibrationWorkspaceWidget* calibration = w.central.calibration_workspace;
    auto& h = w.forwarders().hooks;
    Calls calls;
    // The arguments the hooks received, as text. They are kept apart from the call names, so a
    // wrong handler and a wrong argument fail in different checks.
    std::vector<std::string> values;
    h.start_simulation = calls.make("play");
    h.pause_simulation = calls.make("pause");
    h.stop_simulation = calls.make("stop");
    // A hook with an argument cannot be made by Calls::make alone. It makes a counter and calls it
    // at once, so the call lands in the same order list as the others, then notes its argument.
    h.seek_simulation = [&](int position) {
        calls.make("seek")();
        values.push_back(std::to_string(position));
    };
    h.refresh_serial_ports = calls.make("ports");
    // Joins both arguments into one value: port "/dev/ttyUSB0" at 250000 becomes
    // "/dev/ttyUSB0@250000".
    h.connect_serial_port = [&](const QString& port, int baud) {
        calls.make("connect")();
        values.push_back(port.toStdString() + "@" + std::to_string(baud));
    };
    h.disconnect_serial_port = calls.make("disconnect");
    h.send_serial_command = [&](const QString& command) {
        calls.make("command")();
        values.push_back(command.toStdString());
    };
    h.start_serial_job = calls.make("run");
    h.pause_serial_job = calls.make("job_pause");
    h.resume_serial_job = calls.make("resume");
    // The stop signal carries no argument, so the flag is supplied by the window's wiring. The
    // table expects "send_stop", meaning that a stop from either panel passes true.
    h.stop_serial_job = [&](bool send_stop) {
        calls.make("job_stop")();
        values.push_back(send_stop ? "send_stop" : "no_stop");
    };
    h.emergency_serial_stop = calls.make("emergency");
    // Makes a hook for the four operations that take one text. The name is captured by value,
    // since the parameter is gone once the hook exists, while the two records are shared by
    // reference.
    const auto text_hook = [&](const char* name) {
        return [&calls, &values, name](const QString& text) {
            calls.make(name)();
            values.push_back(text.toStdString());
        };
    };
    h.load_printer_gcode_file = text_hook("file");
    h.update_printer_gcode_text = text_hook("gcode_text");
    h.transfer_calibration_to_printer = text_hook("calibration_send");
    h.preview_calibration_trajectory = text_hook("calibration_preview");

    // One signal with the handler it must reach. An empty `value` means the handler is expected to
    // receive no argument, not an empty one.
    struct Row {
        const char* name;
        std::function<void()> emit_it;
        std::string handler, value;
    };
    std::vector<Row> rows = {
        {"simulation_play_requested", [&] { emit dock->simulation_play_requested(); }, "play", ""},
        {"simulation_pause_requested", [&] { emit dock->simulation_pause_requested(); }, "pause", ""},
        {"simulation_stop_requested", [&] { emit dock->simulation_stop_requested(); }, "stop", ""},
        {"simulation_seek_requested", [&] { emit dock->simulation_seek_requested(17); }, "seek", "17"},
        {"printer_file_selected", [&] { emit page->printer_file_selected("/g/a.gcode"); }, "file", "/g/a.gcode"},
        {"printer_gcode_changed", [&] { emit page->printer_gcode_changed("G28"); }, "gcode_text", "G28"},
        {"send_to_printer_requested", [&] { emit calibration->send_to_printer_requested("G1 X1"); },
         "calibration_send", "G1 X1"},
        {"preview_trajectory_requested", [&] { emit calibration->preview_trajectory_requested("G1 X2"); },
         "calibration_preview", "G1 X2"},
    };
    // The nine printer signals, alike from the placement dock and from the printer page.
    const auto printer_rows = [&rows](auto* panel) {
        rows.push_back({"printer_refresh_ports_requested", [panel] { emit panel->printer_refresh_ports_requested(); },
                        "ports", ""});
        rows.push_back({"printer_connect_requested", [panel] { emit panel->printer_connect_requested("/dev/ttyUSB0", 250000); },
                        "connect", "/dev/ttyUSB0@250000"});
        rows.push_back({"printer_disconnect_requested", [panel] { emit panel->printer_disconnect_requested(); },
                        "disconnect", ""});
        rows.push_back({"printer_command_requested", [panel] { emit panel->printer_command_requested("G91\nG0 X1.000\nG90"); },
                        "command", "G91\nG0 X1.000\nG90"});
        rows.push_back({"printer_run_requested", [panel] { emit panel->printer_run_requested(); }, "run", ""});
        rows.push_back({"printer_pause_requested", [panel] { emit panel->printer_pause_requested(); }, "job_pause", ""});
        rows.push_back({"printer_resume_requested", [panel] { emit panel->printer_resume_requested(); }, "resume", ""});
        rows.push_back({"printer_stop_requested", [panel] { emit panel->printer_stop_requested(); }, "job_stop",
                        "send_stop"});
        rows.push_back({"printer_emergency_requested", [panel] { emit panel->printer_emergency_requested(); },
                        "emergency", ""});
    };
    printer_rows(dock);
    printer_rows(page);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls.order.clear();
        values.clear();
        row.emit_it();
        // Compared with a list of exactly one name, so a signal connected twice fails just as one
        // that reaches the wrong handler.
        EXPECT_EQ(calls.order, std::vector<std::string>{row.handler});
        EXPECT_EQ(values, row.value.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.value});
    }
}

TEST(PlacementCommands, UnhookedTheRequestsReachThePrinterLink) {
    MainWindow w;
    const fs::path file = gui_test::data_dir() / "chosen_by_operator.gcode";
    // The stream is a temporary that is closed at the end of this statement, so the text is on
    // disk before the signal names the file.
    std::ofstream(file) << "G1 X1\n";
    emit w.central.printer_workspace->printer_file_selected(QString::fromStdString(file.string()));
    // An assertion rather than an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(w.printer_link().state.printer_gcode_path.has_value());
    EXPECT_EQ(*w.printer_link().state.printer_gcode_path, file);
    EXPECT_TRUE(w.printer_link().state.printer_gcode_user_authorized);
}

TEST(PlacementCommands, HandlersRunBeforeTheirJournalLines) {
    MainWindow w;
    ui::PlacementDock* dock = w.right.placement;
    Viewport* view = w.central.viewport;
    auto& h = w.forwarders().hooks;
    std::vector<std::string> copy_counts;
    // The copy leaves its last copy active: the journal's source is that one.
    h.copy_selected_model = [&](int count) {
        // The hook writes its own mark into the journal the window uses. The position of that mark
        // relative to the window's request line then shows which of the two came first.
        w.report().log_event("HANDLER_COPY");
        copy_counts.push_back(std::to_string(count));
        // Makes another model active while the handler runs. The source journalled for the copy is
        // this path, which is possible only if it is read after the handler returns.
        place_cube(w, "/m/wall_copy_3.stl");
    };
    std::vector<QStringList> mirrored;
    h.mirror_selected_model = [&](const QStringList& axes) {
        w.report().log_event("HANDLER_MIRROR");
        mirrored.push_back(axes);
    };
    std::vector<std::pair<double, QString>> arranged;
    h.auto_arrange_models = [&](double distance, const QString& mode) {
        w.report().log_event("HANDLER_ARRANGE");
        arranged.emplace_back(distance, mode);
    };
    emit dock->copy_requested(3);
    // No axes at all is a valid request: the handler still runs, with an empty list, and the line
    // is still journalled.
    emit dock->mirror_requested({});
    emit dock->placement_requested(50.0, "print_order");
    // Keeps only the hooks' marks and the request events. Other events that placing a model may
    // journal would otherwise disturb the exact comparison.
    std::vector<std::string> got;
    for (const std::string& name : event_names(w))
        if (name.rfind("HANDLER", 0) == 0 || name.find("REQUEST") != std::string::npos) got.push_back(name);
    EXPECT_EQ(got, (std::vector<std::string>{"HANDLER_COPY", "COPY_REQUEST", "HANDLER_MIRROR", "MIRROR_REQUEST",
                                             "HANDLER_ARRANGE", "AUTO_ARRANGE_REQUEST"}));
    EXPECT_EQ(copy_counts, std::vector<std::string>{"3"});
    ASSERT_EQ(mirrored.size(), 1u);
    EXPECT_TRUE(mirrored[0].isEmpty());
    ASSERT_EQ(arranged.size(), 1u);
    EXPECT_EQ(arranged[0].first, 50.0);
    EXPECT_EQ(arranged[0].second, "print_order");

    const auto copy = w.services.diagnostics->events("COPY_REQUEST");
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy[0].fields["count"], 3);
    EXPECT_EQ(copy[0].fields["source"], "/m/wall_copy_3.stl");
    EXPECT_EQ(*view->active_model_path, "/m/wall_copy_3.stl");
    const auto mirror = w.services.diagnostics->events("MIRROR_REQUEST");
    ASSERT_EQ(mirror.size(), 1u);
    // An empty choice is journalled as an empty array, not as null and not by leaving the field
    // out.
    EXPECT_EQ(mirror[0].fields["axes"], json_io::Json::array());
    const auto arrange = w.services.diagnostics->events("AUTO_ARRANGE_REQUEST");
    ASSERT_EQ(arrange.size(), 1u);
    // The distance has to stay a floating-point number in the journal: 50.0 is written as "50.0",
    // where an integer would give "50".
    EXPECT_TRUE(arrange[0].fields["distance"].is_number_float());
    EXPECT_EQ(json_io::dumps_line(arrange[0].fields["distance"]), "50.0");
    EXPECT_EQ(arrange[0].fields["mode"], "print_order");
    EXPECT_FALSE(arrange[0].fields.contains("source"));
}

TEST(PlacementCommands, OrderIslandsAndSequenceReachTheWindow) {
    MainWindow w;
    ui::PlacementDock* dock = w.right.placement;
    Viewport* view = w.central.viewport;
    // Right after construction: an empty order list and no reorder journalled.
    EXPECT_TRUE(dock->print_order().isEmpty());
    // Reads the journal afresh on each call, so the same lambda serves for the zero before the
    // signals and the one after each.
    const auto count = [&w](const std::string& name) { return w.services.diagnostics->events(name).size(); };
    EXPECT_EQ(count("PRINT_ORDER_CHANGED"), 0u);

    emit dock->print_sequence_changed("sequential");
    EXPECT_EQ(count("PRINT_SEQUENCE_CHANGED"), 1u);
    emit dock->print_order_changed({"/m/a.stl"});
    EXPECT_EQ(count("PRINT_ORDER_CHANGED"), 1u);
    // The island signals are sent with empty contents; a change to nothing is still journalled
    // once.
    emit dock->island_order_changed({});
    EXPECT_EQ(count("ISLAND_PRINT_ORDER_CHANGED"), 1u);
    emit dock->island_levels_changed({});
    EXPECT_EQ(count("ISLAND_PRINT_LEVELS_CHANGED"), 1u);

    // Face to bed: nothing without a model; with one, the viewport picks a face.
    emit dock->face_to_bed_requested();
    // Without an active model the request must not leave the viewport waiting for a click on a
    // face.
    EXPECT_FALSE(view->face_to_bed_selection);
    place_cube(w, "/m/wall.stl");
    emit dock->face_to_bed_requested();
    EXPECT_TRUE(view->face_to_bed_selection);
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QString::fromUtf8("Щёлкните по грани модели, которую нужно установить на стол"));

    // Clearing the island preview reaches the viewport itself.
    view->island_sequence_height = 100.0;
    // The height was set by hand just above, so that there is a preview to clear and the check
    // cannot pass on the initial state.
    emit dock->island_preview_clear_requested();
    EXPECT_FALSE(view->island_sequence_height);
}

TEST(PlacementCommands, FirstPortScanWaitsForTheEventLoop) {
    MainWindow w;
    int scans = 0;
    // Installed only after the window is built, yet it sees the first scan. This works because
    // construction merely queues the scan; one made inside the constructor would have been missed.
    w.forwarders().hooks.refresh_serial_ports = [&scans] { ++scans; };
    EXPECT_EQ(scans, 0);
    QApplication::processEvents();
    EXPECT_EQ(scans, 1);
    settle();
    // Three more passes bring no second scan, so the start-up request does not repeat itself.
    EXPECT_EQ(scans, 1);
}

// ---------------------------------------------------------------- analysis report

TEST(AnalysisDock, TitleWithoutHideButtonAndTheMapToggleOncePerChange) {
    MainWindow w;
    auto& a = w.analysis;
    QDockWidget* dock = a.analysis_report_dock;
    EXPECT_FALSE(dock->isVisibleTo(&w));
    EXPECT_EQ(dock->objectName(), "analysisReportDock");
    EXPECT_EQ(dock->features(), QDockWidget::NoDockWidgetFeatures);
    EXPECT_EQ(dock->allowedAreas(), Qt::RightDockWidgetArea);
    EXPECT_EQ(w.dockWidgetArea(dock), Qt::RightDockWidgetArea);
    EXPECT_EQ(dock->minimumWidth(), 360);
    EXPECT_EQ(dock->maximumWidth(), 460);
    EXPECT_EQ(dock_caption(dock), QString::fromUtf8("Интеллектуальная подготовка"));
    // No button in the title bar means the user cannot hide this dock from there, unlike the log
    // dock with its "dockHideButton".
    EXPECT_EQ(dock->titleBarWidget()->findChild<QPushButton*>(), nullptr);
    EXPECT_EQ(a.analysis_report_heading->objectName(), "heading");
    EXPECT_EQ(a.analysis_report_heading->text(), QString::fromUtf8("Топологический паспорт и анализ модели по высоте"));
    EXPECT_TRUE(a.analysis_report_legend->wordWrap());
    EXPECT_TRUE(a.analysis_report_text->isReadOnly());
    EXPECT_FALSE(a.analysis_report_text->acceptRichText());
    EXPECT_TRUE(a.analysis_report_text->toPlainText().isEmpty());
    EXPECT_TRUE(a.analysis_report_text->placeholderText().startsWith(QString::fromUtf8("Нажмите")));
    EXPECT_FALSE(a.analysis_map_toggle->isChecked());
    EXPECT_FALSE(w.central.viewport->overhang_map_enabled);

    // Collects the argument of each call, not just a count, so the list shows both how often the
    // hook ran and with which state. Ticking a box that is already ticked emits nothing, hence two
    // entries for the three calls below.
    std::vector<bool> calls;
    w.forwarders().hooks.set_overhang_map_enabled = [&calls](bool on) { calls.push_back(on); };
    a.analysis_map_toggle->setChecked(true);
    a.analysis_map_toggle->setChecked(true);
    a.analysis_map_toggle->setChecked(false);
    {
        // While signals are blocked the box does change, but the hook hears nothing. The braces
        // end the blocking before the rest of the test.
        const QSignalBlocker block(a.analysis_map_toggle);
        a.analysis_map_toggle->setChecked(true);
    }
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));

    gui_test::BoxAnswer box;
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    // Spaces and line breaks alone count as no report. Saving then opens a box with the
    // placeholder's advice, which is answered by the helper armed just before.
    a.analysis_report_text->setPlainText("  \n ");
    a.analysis_report_save_button->click();
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(box.text, a.analysis_report_text->placeholderText());
}

// ---------------------------------------------------------------- application shortcuts

TEST(AppShortcuts, ApplicationWideAndOneStepPerPress) {
    MainWindow w;
    auto& s = w.shortcuts;
    const struct {
        QShortcut* shortcut;
        const char* keys;
    } table[] = {{s.reset_camera_shortcut, "R"},
                 {s.undo_shortcut, "Ctrl+Z"},
                 {s.redo_shortcut, "Ctrl+Y"},
                 {s.redo_shift_shortcut, "Ctrl+Shift+Z"}};
    for (const auto& row : table) {
        ASSERT_NE(row.shortcut, nullptr) << row.keys;
        EXPECT_EQ(row.shortcut->key(), QKeySequence(QString::fromLatin1(row.keys)));
        // Application context lets the key work from any window of the program, where the editor
        // dock's shortcuts need their own window to be active.
        EXPECT_EQ(row.shortcut->context(), Qt::ApplicationShortcut);
        EXPECT_EQ(row.shortcut->parent(), &w);
    }

    // Two transform steps on the undo stack.
    place_cube(w, "/m/wall.stl");
    Viewport* view = w.central.viewport;
    // Gives the history the cube's present transform as its base, so that undoing both steps leads
    // back to x0, as checked below.
    w.history_controller().history.last_known_transform = view->active_model_transform_values();
    const double x0 = view->active_model_transform_values()[0];
    // Each edit is applied and committed at once instead of being left to the timer. Without the
    // commit inside the loop, both moves could end up in a single undo step.
    for (double dx : {10.0, 20.0}) {
        w.right.placement->move_x->setValue(x0 + dx);
        w.transforms().update_model_transform_from_placement();
        w.history_controller().commit_pending_history();
    }
    ASSERT_EQ(w.history_controller().history.undo_stack.size(), 2u);
    show_active(w);
    // The sizes of the undo and redo stacks as a pair. The keys below take them from (2, 0)
    // through (1, 1) and (0, 2), then back through (1, 1) to (2, 0); a shortcut that fired twice
    // per press would skip a stage.
    const auto stacks = [&w] { return std::pair{w.history_controller().history.undo_stack.size(), w.history_controller().history.redo_stack.size()}; };
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(stacks(), (std::pair<std::size_t, std::size_t>{1, 1}));
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(stacks(), (std::pair<std::size_t, std::size_t>{0, 2}));
    EXPECT_EQ(view->active_model_transform_values()[0], x0);
    QTest::keyClick(&w, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(stacks(), (std::pair<std::size_t, std::size_t>{1, 1}));
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(stacks(), (std::pair<std::size_t, std::size_t>{2, 0}));
    EXPECT_EQ(view->active_model_transform_values()[0], x0 + 20.0);

    // R: the camera reset with its status text in the current language.
    w.statusBar()->clearMessage();
    QTest::keyClick(&w, Qt::Key_R);
    EXPECT_EQ(w.statusBar()->currentMessage(), QString::fromUtf8("Сброс камеры"));
    // The shortcut has to look its message up when pressed: the same key gives the English text
    // after the switch.
    w.language_switch().change_language(QStringLiteral("English"));
    w.statusBar()->clearMessage();
    QTest::keyClick(&w, Qt::Key_R);
    EXPECT_EQ(w.statusBar()->currentMessage(), "Reset camera");
}

// ---------------------------------------------------------------- log dock

TEST(LogDock, BottomDockWithToolbarAndTitleBars) {
    MainWindow w;
    auto& l = w.log;
    QDockWidget* dock = l.log_dock;
    EXPECT_EQ(dock->features(), QDockWidget::DockWidgetMovable);
    EXPECT_EQ(dock->allowedAreas(), Qt::BottomDockWidgetArea);
    EXPECT_EQ(w.dockWidgetArea(dock), Qt::BottomDockWidgetArea);
    EXPECT_EQ(dock->minimumHeight(), 120);
    EXPECT_EQ(dock->maximumHeight(), 360);
    EXPECT_EQ(w.docks().log_dock_height(), 170);
    EXPECT_EQ(l.log->objectName(), "sessionLogView");
    EXPECT_TRUE(l.log->isReadOnly());
    EXPECT_EQ(l.log_toolbar->objectName(), "logToolbar");
    // Listed in the order expected on screen from left to right, because the position check
    // further down walks the same list.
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
    // The path may be kept in the tooltip or in the status tip; either place is accepted.
    EXPECT_TRUE(l.open_log_button->toolTip() == latest || l.open_log_button->statusTip() == latest);
    EXPECT_EQ(dock_caption(dock), QString::fromUtf8("Журнал"));
    EXPECT_EQ(dock_caption(w.left.left_dock), QString::fromUtf8("Файлы проекта / Настройки"));
    auto* hide = dock->titleBarWidget()->findChild<QPushButton*>("dockHideButton");
    ASSERT_NE(hide, nullptr);
    EXPECT_EQ(hide->text(), "v");
    ASSERT_NE(w.right.placement->titleBarWidget(), nullptr);

    // Shown, the dock keeps within its heights; the buttons stand in order at the left of the
    // wide toolbar.
    show_active(w);
    w.slice().show_log_panel();
    // The dock's height is only meaningful once the start-up layout pass has finished, so the wait
    // asks for both. The limits are checked again after settling, in case late events resize it.
    EXPECT_TRUE(gui_test::wait_until([&] {
        return w.docks().initial_layout_normalized() && dock->height() >= 120 && dock->height() <= 360;
    }));
    settle();
    EXPECT_GE(dock->height(), 120);
    EXPECT_LE(dock->height(), 360);
    // Starts at -1 so that a first button at x = 0 passes. Each further button must lie strictly
    // to the right of the one before.
    int left_edge = -1;
    for (const auto& [button, text] : buttons) {
        EXPECT_GT(button->x(), left_edge);
        left_edge = button->x();
    }
    // The last button has to end within the left half of the toolbar, which shows that the buttons
    // are not spread over its full width.
    EXPECT_LT(l.clear_log_view_button->geometry().right(), l.log_toolbar->width() / 2);

    Calls calls;
    w.forwarders().hooks.open_current_log = calls.make("open");
    w.forwarders().hooks.copy_current_log_path = calls.make("copy");
    w.forwarders().hooks.create_diagnostic_bundle = calls.make("report");
    for (QPushButton* button : {l.open_log_button, l.copy_log_path_button, l.diagnostic_bundle_button}) button->click();
    EXPECT_EQ(calls.order, (std::vector<std::string>{"open", "copy", "report"}));

    // "Clear view" empties the view only.
    w.report().log_message("first line");
    // Two messages, so that clearing has more than one line to remove and the file can be searched
    // for both.
    w.report().log_message("second line");
    l.clear_log_view_button->click();
    EXPECT_TRUE(l.log->toPlainText().isEmpty());
    w.report().log_message("after clearing");
    EXPECT_TRUE(l.log->toPlainText().endsWith("after clearing"));
    // A single block means the new message did not land below an empty line left over from the
    // clearing.
    EXPECT_EQ(l.log->document()->blockCount(), 1);
    // Read from disk while the window is still open. The two earlier messages must be in the file
    // although the view no longer shows them.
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
    // This button stands for the group of toggle buttons: each refresh sets its tooltip once,
    // which the counter can see.
    w.toolbars.workspace_bar->left_panels_button->installEventFilter(&counter);
    // The cast gives the braced list one element type; the placement dock has a class of its own.
    for (QDockWidget* dock : {w.left.left_dock, static_cast<QDockWidget*>(w.right.placement), w.log.log_dock}) {
        SCOPED_TRACE(dock->windowTitle().toStdString());
        // Both values are worked out before the first change: a visible dock gives false then
        // true, a hidden one true then false. Each step is thus a real change, and the dock ends
        // as it began.
        for (bool shown : {!dock->isVisible(), dock->isVisible()}) {
            counter.count = 0;
            dock->setVisible(shown);
            EXPECT_EQ(counter.count, 1);
        }
    }
}

// ---------------------------------------------------------------- picture

TEST(DocksPicture, ToolpathWorkspaceWithTheLogShowsBothDocksAtTheirSides) {
    // Beside the test program, so the picture does not depend on the working directory.
    const fs::path dir = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    fs::create_directories(dir);
    MainWindow w;
    show_active(w);
    w.toolbars.workspace_bar->set_current_index(2);
    w.slice().show_log_panel();
    QDockWidget* editor = w.editor.gcode_editor_dock;
    QDockWidget* log = w.log.log_dock;
    QWidget* editor_root = editor->widget();
    QWidget* bar = w.log.log_toolbar;
    // Worked out anew on each call, because the widgets keep changing size while the layout
    // settles and fixed points could fall outside them or on a control.
    const auto ground_spots = [&] {
        return std::vector<std::pair<QWidget*, QPoint>>{
            {editor_root, QPoint(3, editor_root->height() / 2)}, {editor_root, QPoint(editor_root->width() - 4, 3)},
            {bar, QPoint(bar->width() - 10, bar->height() / 2)}, {bar, QPoint(bar->width() * 3 / 4, 2)}};
    };
    // Read once both docks have been laid out beside the view and painted.
    QImage picture;
    EXPECT_TRUE(gui_test::wait_until([&] {
        // The cheap conditions come first, so the window is painted into an image only once the
        // docks are up and in place.
        if (!w.docks().initial_layout_normalized() || !editor->isVisible() || !log->isVisible()) return false;
        // The viewport's corner is mapped into window coordinates, the system in which the docks'
        // geometry is given; only then can their edges be compared.
        const QRect view = QRect(w.central.viewport->mapTo(&w, QPoint(0, 0)), w.central.viewport->size());
        if (editor->geometry().right() > view.left() || log->geometry().top() < view.bottom()) return false;
        picture = w.grab().toImage();
        if (picture.isNull()) return false;
        for (const auto& [widget, spot] : ground_spots())
            if (!near(pixel_of(picture, w, widget, spot), "#DCDCDC")) return false;
        return true;
    }));
    // The picture stays null if the wait ran out before the first grab. Stopping here keeps the
    // pixel reads below from working on an empty image.
    ASSERT_FALSE(picture.isNull());
    // Saved before the remaining checks, so there is a picture to look at when one of them fails.
    EXPECT_TRUE(picture.save(QString::fromStdString((dir / "toolpath_with_log.png").string())));

    // The wait above reports only that something did not come true. These checks repeat its
    // conditions one by one, so a failure names the dock, edge or colour concerned.
    ASSERT_TRUE(editor->isVisible());
    ASSERT_TRUE(log->isVisible());
    const QRect view = QRect(w.central.viewport->mapTo(&w, QPoint(0, 0)), w.central.viewport->size());
    EXPECT_LE(editor->geometry().right(), view.left());
    EXPECT_GE(log->geometry().top(), view.bottom());
    // Ground: the editor dock's margin beside the search field, and the log toolbar's free end.
    for (const auto& [widget, spot] : ground_spots())
        EXPECT_TRUE(near(pixel_of(picture, w, widget, spot), "#DCDCDC"))
            << pixel_of(picture, w, widget, spot).name().toStdString();
}

