// The direct load of one file and the selection kept in step between the project list, the scene,
// the settings dock and the placement dock, on a real window.
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>

#include <gtest/gtest.h>

#include "document/project_document.h"
#include "units/slice_controller.h"
#include "units/task_runner.h"
#include "units/history_controller.h"
#include "units/import_controller.h"
#include "gui_test_support.h"
#include "import_fixture.h"
#include "units/diagnostics.h"
#include "window/main_window.h"
#include "scene/viewport.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using main::MainWindow;
using main::Viewport;
using import_test::q;
namespace fs = std::filesystem;

namespace {

// The comparison adds to the count as 0 or 1, so a record counts only when both its kind is
// "event" and its name matches. The tests use the total directly in a fresh window, or take it
// before and after a step and compare the two.
std::size_t count_events(MainWindow& w, const std::string& name) {
    std::size_t n = 0;
    for (const auto& record : w.services.diagnostics->records()) n += record.kind == "event" && record.name == name;
    return n;
}

// Each test gets its own window and its own directory, so rows, undo steps and event counts start
// afresh. The language is set to English first because the tests compare captions and messages
// word for word.
class DirectLoad : public ::testing::Test {
protected:
    DirectLoad() {
        w.set_language(QStringLiteral("en"));
        // The directory carries the name of the running test, which keeps files such as a.stl of
        // different tests apart. Removing it before creating it drops whatever an earlier run left
        // there.
        dir = gui_test::data_dir() /
              ("load_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // Writes the file on every call, replacing one of the same name, and returns its path as text.
    // The last extent is half the others: the default 300 gives 300, 300 and 150.
    QString box(const std::string& name, float size = 300) {
        import_test::write_box_stl(dir / name, size, size, size / 2);
        return q(dir / name);
    }
    QStringList rows() const { return gui_test::parts(w).left.project_files->files; }
    QListWidget& list() const { return *gui_test::parts(w).left.project_files->list_widget; }
    std::set<std::string> scene_selection() const { return gui_test::parts(w).central.viewport->selected_model_paths; }
    // No active model reads as an empty string, so a test can compare with a plain path without
    // unwrapping an optional.
    std::string active() const { return gui_test::parts(w).central.viewport->active_model_path.value_or(""); }
    // Sets the selection and the current row independently. NoUpdate moves the current row without
    // selecting it: {0, 1} with current 2 leaves rows 0 and 1 selected and row 2 merely current.
    // The rows must exist, since item() returns null for others.
    void select_rows(const std::vector<int>& selected, int current) {
        list().clearSelection();
        list().setCurrentRow(current, QItemSelectionModel::NoUpdate);
        for (int row : selected) list().item(row)->setSelected(true);
    }

    MainWindow w;
    fs::path dir;
};

}  // namespace

TEST_F(DirectLoad, RefusalsChangeNothing) {
    int dialogs = 0;
    // The replaced picker counts its calls and answers with an empty path, which is how a
    // cancelled dialog looks to the caller. The counter thus shows whether a command got as far as
    // asking for a file.
    w.import().seams.pick_file = [&](QWidget*, const QString&, const QString&) {
        ++dialogs;
        return QString();
    };
    // Busy: only the box, for the open command and for a list click alike.
    w.runner().simulate_busy(QStringLiteral("slice"));
    for (int i = 0; i < 2; ++i) {
        gui_test::BoxAnswer busy;
        // The answer has to be arranged before the call, because a modal box would otherwise hold
        // the test inside it.
        gui_test::answer_next_box(QMessageBox::Ok, &busy);
        if (i == 0) w.import().open_dxf();
        else w.import().load_project_file(box("a.stl"));
        EXPECT_TRUE(busy.seen);
        EXPECT_EQ(busy.title, "Ready");
        EXPECT_EQ(busy.text, "A task is already running. Wait until it finishes.");
    }
    w.runner().end_simulated_busy();
    // Still zero after the busy open command: the refusal comes before the file dialog. The same
    // command raises it to 1 once the window is idle.
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(rows().isEmpty());
    // A cancelled dialog.
    w.import().open_dxf();
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(rows().isEmpty());

    // A drawing into a mesh project: the kind box, no row, no progress.
    w.import().load_dxf_path(box("a.stl"));
    // Progress is read after the mesh has loaded, so the comparison below shows that the refused
    // drawing left the value and label as they were, whatever they happened to be.
    const int progress = gui_test::parts(w).status.progress_bar->value();
    const QString label = gui_test::parts(w).status.progress_label->text();
    import_test::write_text(dir / "plan.dxf", import_test::rectangle_dxf());
    gui_test::BoxAnswer kind;
    gui_test::answer_next_box(QMessageBox::Ok, &kind);
    w.import().load_dxf_path(q(dir / "plan.dxf"));
    EXPECT_EQ(kind.title, "Incompatible model type");
    EXPECT_EQ(rows(), (QStringList{q(dir / "a.stl")}));
    EXPECT_EQ(gui_test::parts(w).status.progress_bar->value(), progress);
    EXPECT_EQ(gui_test::parts(w).status.progress_label->text(), label);
}

TEST_F(DirectLoad, NewMeshThenHeldMeshKeepsItsPlacement) {
    const QString a = box("a.stl");
    w.import().load_dxf_path(a);
    EXPECT_EQ(rows(), (QStringList{a}));
    EXPECT_EQ(active(), a.toStdString());
    EXPECT_EQ(gui_test::parts(w).status.progress_bar->value(), 100);
    EXPECT_EQ(gui_test::parts(w).status.progress_label->text(), "File loaded");
    EXPECT_EQ(w.statusBar()->currentMessage(), "Model loaded: a.stl");
    EXPECT_EQ(count_events(w, "MESH_DIAGNOSTIC"), 1u);
    EXPECT_EQ(gui_test::parts(w).right.placement->_mesh_diagnostic_path, a);
    // Fatal on failure, because the next line takes back() of this stack. std::get then throws if
    // the step is of another kind than adding models.
    ASSERT_EQ(w.history_controller().history.undo_stack.size(), 1u);
    const auto& step = std::get<main::AddModelsStep>(w.history_controller().history.undo_stack.back()->step);
    // The scene was empty before this load, so undoing the step has no earlier active model to
    // return to.
    EXPECT_EQ(step.active_before, std::nullopt);
    EXPECT_EQ(step.active_after, a.toStdString());
    ASSERT_TRUE(w.history_controller().history.last_known_selected_states);
    EXPECT_EQ(w.history_controller().history.last_known_selected_states->size(), 1u);

    // Moved, then opened again: the fields show the saved placement, nothing analysed or recorded.
    main::DocumentModel moved = *w.document().model(a.toStdString());
    // The placement is changed in a copy and handed back through the document, not typed into the
    // fields. Finding 300 and 15 there after the second load therefore shows that the saved values
    // were used.
    moved.placement.move_x = 300.0;
    moved.placement.rotate_z = 15.0;
    w.document().set_model(moved);
    w.import().load_dxf_path(a);
    EXPECT_EQ(gui_test::parts(w).right.placement->move_x->value(), 300.0);
    EXPECT_EQ(gui_test::parts(w).right.placement->rotate_z->value(), 15.0);
    EXPECT_EQ(gui_test::parts(w).central.viewport->model_state(a.toStdString())->move_x, 300.0);
    EXPECT_EQ(count_events(w, "MESH_DIAGNOSTIC"), 1u);
    EXPECT_EQ(w.history_controller().history.undo_stack.size(), 1u);
    // The next edit of one field starts from the saved placement, not from identity.
    gui_test::parts(w).right.placement->move_y->setValue(40.0);
    // The edit may reach the viewport with a delay, so its state is polled for up to 2000 ms. Only
    // then does move_x tell anything: 300 means the edit built on the saved placement, 0 would
    // mean it started from identity.
    import_test::wait_until([&] { return gui_test::parts(w).central.viewport->model_state(a.toStdString())->move_y == 40.0; }, 2000);
    EXPECT_EQ(gui_test::parts(w).central.viewport->model_state(a.toStdString())->move_x, 300.0);
}

TEST_F(DirectLoad, ConvertedUnreadableAndUndoCases) {
    // A 3MF loads as its converted STL, labelled from the maps.
    import_test::write_box_3mf(dir / "part.3mf");
    const QString source = q(dir / "part.3mf");
    w.import().load_dxf_path(source);
    ASSERT_EQ(rows().size(), 1);
    // The converted file's path is taken from the list, since only its ending is known here. Rows
    // and scene are keyed by this path, while labels and tooltip show the 3MF source.
    const QString runtime = rows()[0];
    EXPECT_TRUE(runtime.endsWith("part.stl"));
    EXPECT_TRUE(gui_test::parts(w).central.viewport->has_model(runtime.toStdString()));
    EXPECT_EQ(gui_test::parts(w).left.project_files->row_widgets.value(runtime).label->text(), "part.3mf");
    EXPECT_EQ(gui_test::parts(w).left.project_files->row_widgets.value(runtime).label->toolTip(), source);
    EXPECT_EQ(gui_test::parts(w).left.settings->file_label->text(), "part.3mf");
    EXPECT_EQ(w.statusBar()->currentMessage(), "Model loaded: part.3mf");

    // A file the scene cannot read leaves no row, no undo step and a failed progress.
    import_test::write_text(dir / "broken.stl", "not a mesh");
    const std::size_t undo = w.history_controller().history.undo_stack.size();
    w.import().load_dxf_path(q(dir / "broken.stl"));
    EXPECT_EQ(rows(), (QStringList{runtime}));
    EXPECT_EQ(gui_test::parts(w).status.progress_bar->value(), 0);
    EXPECT_EQ(gui_test::parts(w).status.progress_label->text(), "Failed");
    EXPECT_EQ(w.history_controller().history.undo_stack.size(), undo);
    // The one event belongs to the converted 3MF; the broken file adds none.
    EXPECT_EQ(count_events(w, "MESH_DIAGNOSTIC"), 1u);

    // While an undo is applied a direct load records nothing.
    w.history_controller().history.history_applying = true;
    w.import().load_dxf_path(box("b.stl"));
    w.history_controller().history.history_applying = false;
    EXPECT_EQ(rows().size(), 2);
    EXPECT_EQ(w.history_controller().history.undo_stack.size(), undo);
}

TEST_F(DirectLoad, ListActivationFollowsTheListSelection) {
    const QString a = box("a.stl", 200), b = box("b.stl", 210), c = box("c.stl", 220);
    for (const QString& path : {a, b, c}) w.import().load_dxf_path(path);
    // Taken after the three loads, each of which may add a step, so the check at the end concerns
    // the list activations alone.
    const std::size_t undo = w.history_controller().history.undo_stack.size();
    const std::string A = a.toStdString(), B = b.toStdString(), C = c.toStdString();

    struct Case {
        const char* name;
        std::vector<int> selected;
        std::set<std::string> scene;
        QStringList list_after;
    };
    const Case cases[] = {
        {"A, B and C selected", {0, 1, 2}, {A, B, C}, {a, b, c}},
        {"C alone", {2}, {C}, {c}},
        // A Ctrl-click that deselected C: C alone in the scene, the list keeps A and B.
        {"C current, not selected", {0, 1}, {C}, {a, b}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        select_rows(k.selected, 2);
        // The signal is emitted directly, so the list must already be in the state a click would
        // leave. When c is among the selected rows the scene takes the whole selection; when it is
        // not, as in the last case, the scene takes c alone.
        emit gui_test::parts(w).left.project_files->file_selected(c);
        EXPECT_EQ(scene_selection(), k.scene);
        EXPECT_EQ(active(), C);
        QStringList selected;
        for (const QListWidgetItem* item : list().selectedItems()) selected << item->data(Qt::UserRole).toString();
        // The order of selectedItems() is not something to rely on. The paths differ only in the
        // file name, so sorting yields a, b, c.
        std::sort(selected.begin(), selected.end());
        EXPECT_EQ(selected, k.list_after);
    }
    EXPECT_EQ(w.statusBar()->currentMessage(), "Model loaded: c.stl");
    // One line for each of the three cases; the direct loads at the start do not write it.
    EXPECT_EQ(gui_test::parts(w).log.log->toPlainText().count("File loaded from project list: " + c), 3);
    EXPECT_EQ(w.history_controller().history.undo_stack.size(), undo);
    EXPECT_FALSE(w.slice().last_gcode_path().has_value());
}

TEST_F(DirectLoad, ViewportPickClearAndSelectAll) {
    const QString a = box("a.stl", 200), b = box("b.stl", 210);
    for (const QString& path : {a, b}) w.import().load_dxf_path(path);
    Viewport* view = gui_test::parts(w).central.viewport;
    main::ImportController& import = w.import();

    // A Ctrl-click in the viewport adding B to A.
    view->select_models({a.toStdString(), b.toStdString()});
    // The list is deliberately behind the scene here: it has only A, the scene has A and B. The
    // signal names B alone, so the handler must take the full selection from the scene to end with
    // both rows selected and row 1 current.
    select_rows({0}, 0);
    emit view->model_selected(b);
    QStringList selected;
    for (const QListWidgetItem* item : list().selectedItems()) selected << item->data(Qt::UserRole).toString();
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (QStringList{a, b}));
    EXPECT_EQ(list().currentRow(), 1);
    EXPECT_EQ(gui_test::parts(w).left.settings->file_label->text(), "b.stl");
    EXPECT_EQ(w.import().current_dxf(), fs::path(b.toStdString()));
    ASSERT_TRUE(w.history_controller().history.last_known_selected_states);
    // The baseline covers both selected models, not just the one picked.
    EXPECT_EQ(w.history_controller().history.last_known_selected_states->size(), 2u);
    EXPECT_EQ(gui_test::parts(w).right.placement->_mesh_diagnostic_path, b);

    // An empty path does nothing at all, not even a history commit.
    w.history_controller().history.pending_history = std::make_shared<main::HistoryAction>(
        main::HistoryAction{main::TransformStep{a.toStdString(), {0, 0, 0, 0, 0, 0, 1, 1, 1}, {5, 0, 0, 0, 0, 0, 1, 1, 1}}});
    const QString message = w.statusBar()->currentMessage();
    import.select_model_from_viewport(QString());
    // The pending step planted above, a move of A from 0 to 5, serves as a marker: it would be
    // gone had the call committed history before noticing the empty path.
    EXPECT_NE(w.history_controller().history.pending_history, nullptr);
    EXPECT_EQ(w.statusBar()->currentMessage(), message);

    // Clearing while models remain keeps the current file; the pending edit is committed.
    emit view->selection_cleared();
    // The same marker is now consumed, and both baselines are dropped along with the selection.
    EXPECT_EQ(w.history_controller().history.pending_history, nullptr);
    EXPECT_FALSE(w.history_controller().history.last_known_transform);
    EXPECT_FALSE(w.history_controller().history.last_known_selected_states);
    EXPECT_TRUE(list().selectedItems().isEmpty());
    EXPECT_EQ(list().currentRow(), -1);
    EXPECT_EQ(w.import().current_dxf(), fs::path(b.toStdString()));
    EXPECT_EQ(gui_test::parts(w).left.settings->file_label->text(), "b.stl");
    EXPECT_EQ(w.statusBar()->currentMessage(), "Ready");

    // Select all with paths the scene does not hold: the baseline is none, never an empty map.
    w.document().add_file("/nowhere/x.stl");
    view->select_models({});
    w.import().select_all_project_models();  // nothing selected in the list: every listed file
    // The message counts the listed files, 3, while the scene selects only the two it holds. The
    // current file is the last one listed, even though the scene does not know it.
    EXPECT_EQ(w.statusBar()->currentMessage(), "Selected models: 3");
    EXPECT_EQ(w.import().current_dxf(), fs::path("/nowhere/x.stl"));
    EXPECT_EQ(scene_selection(), (std::set<std::string>{a.toStdString(), b.toStdString()}));
    list().clearSelection();
    // With a row selected, the command works on that selection instead of the whole list. Here it
    // is only the unknown path, so the scene ends with nothing selected and the baseline stays
    // unset.
    list().item(2)->setSelected(true);
    w.import().select_all_project_models();
    EXPECT_TRUE(scene_selection().empty());
    EXPECT_FALSE(w.history_controller().history.last_known_selected_states);
    w.document().remove_file("/nowhere/x.stl");

    // Clearing after the last model is gone forgets the current file.
    gui_test::parts(w).left.project_files->clear_files(true);
    // The same signal as before, with the other outcome: b.stl was kept while models remained, but
    // with none left the current file is reset and the label shows a dash.
    emit view->selection_cleared();
    EXPECT_FALSE(w.import().current_dxf());
    EXPECT_EQ(gui_test::parts(w).left.settings->file_label->text(), "—");

    // Select all on an empty project: count 0, current file and baselines untouched.
    w.import().set_current_dxf(fs::path("/kept.stl"));
    w.history_controller().history.last_known_transform = scene::ModelTransformValues{1, 2, 3, 0, 0, 0, 1, 1, 1};
    gui_test::parts(w).left.project_files->select_all_files();
    EXPECT_EQ(w.statusBar()->currentMessage(), "Selected models: 0");
    EXPECT_EQ(w.import().current_dxf(), fs::path("/kept.stl"));
    EXPECT_EQ(w.history_controller().history.last_known_transform, (scene::ModelTransformValues{1, 2, 3, 0, 0, 0, 1, 1, 1}));
}

TEST_F(DirectLoad, DeletedDrawingIsAnUnhandledErrorOnlyForTheListClick) {
    import_test::write_text(dir / "plan.dxf", import_test::rectangle_dxf());
    import_test::write_text(dir / "other.dxf", import_test::rectangle_dxf(300, 200));
    const QString plan = q(dir / "plan.dxf"), other = q(dir / "other.dxf");
    w.import().load_dxf_path(plan);
    w.import().load_dxf_path(other);
    ASSERT_EQ(rows(), (QStringList{plan, other}));
    // Removed only after both drawings are loaded, so the row and the scene's model remain while
    // reading the file from disk fails.
    fs::remove(dir / "plan.dxf");
    // Set beforehand so that its clearing by the list click can be observed.
    w.slice().set_last_gcode_path(fs::path("/out/a.gcode"));
    const std::size_t unhandled = count_events(w, "UNHANDLED_EXCEPTION");
    emit gui_test::parts(w).left.project_files->file_selected(plan);
    // The error does not reach the test; it ends up as one more recorded event. The new current
    // file and the cleared G-code path show which steps had run before it, while the scene and
    // docks still hold other.dxf.
    EXPECT_EQ(count_events(w, "UNHANDLED_EXCEPTION"), unhandled + 1);
    EXPECT_EQ(w.import().current_dxf(), fs::path(plan.toStdString()));
    EXPECT_FALSE(w.slice().last_gcode_path());
    // The scene and the docks were not reached.
    EXPECT_EQ(active(), other.toStdString());
    EXPECT_EQ(gui_test::parts(w).left.settings->file_label->text(), "other.dxf");

    // The same model picked in the viewport completes.
    gui_test::parts(w).central.viewport->select_model(plan.toStdString());
    emit gui_test::parts(w).central.viewport->model_selected(plan);
    EXPECT_EQ(count_events(w, "UNHANDLED_EXCEPTION"), unhandled + 1);
    EXPECT_EQ(w.statusBar()->currentMessage(), "DXF loaded: plan.dxf");
    EXPECT_EQ(gui_test::parts(w).left.settings->file_label->text(), "plan.dxf");
    EXPECT_EQ(list().currentRow(), 0);
}
