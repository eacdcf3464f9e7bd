// Unsaved work on a real window: New project and Open project ask the closing question (Save,
// Discard, Cancel) before anything is emptied; a saved or just opened project asks nothing.
#include <QAction>
#include <QPushButton>

#include <gtest/gtest.h>

#include "box_watch.h"
#include "document/project_document.h"
#include "units/history_controller.h"
#include "units/import_controller.h"
#include "units/project_controller.h"
#include "gui_test_support.h"
#include "import_fixture.h"
#include "units/commands.h"
#include "window/main_window.h"
#include "scene/viewport.h"
#include "units/project_serializer.h"
#include "units/transform_sync.h"
#include "ui/right_panel.h"
#include "ui/project_files_dock.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using main::MainWindow;
using import_test::q;
namespace fs = std::filesystem;
using B = QMessageBox::StandardButton;

namespace {

const QString TITLE = QStringLiteral("Сохранить проект");
const QString QUESTION = QStringLiteral("Сохранить проект перед закрытием?");

fs::path folder(const std::string& name) {
    const fs::path dir = gui_test::data_dir() / "unsaved" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Imports `file` through the add command, as the operator does: one model and one undo step.
void add_model(MainWindow& w, const fs::path& file) {
    import_test::use_built_worker(w);
    import_test::add_through_dialog(w, {q(file)});
    ASSERT_EQ(gui_test::parts(w).left.project_files->files.size(), 1);
}

// Moves the selected model along x through the placement form, as the operator does: one step.
void move_selected_to(MainWindow& w, double x) {
    gui_test::parts(w).right.placement->move_x->setValue(x);
    w.transforms().update_model_transform_from_placement();
    w.history_controller().commit_pending_history();
}

// A saved project of one box, written by a window of its own. That window is gone on return, and
// so is the look it left: the case's own window is built as in a fresh process.
fs::path saved_project(const fs::path& dir) {
    import_test::write_box_stl(dir / "stored.stl", 260, 180, 90);
    {
        MainWindow other;
        add_model(other, dir / "stored.stl");
        EXPECT_TRUE(other.serializer().write_project_to(dir / "stored.ostv", true));
    }
    gui_test::fresh_application_look();
    return dir / "stored.ostv";
}

}  // namespace

TEST(UnsavedProject, NewAndOpenAskBeforeEmptyingTheWindow) {
    struct Case {
        const char* name;
        bool open;  // Open project, else New project (Ctrl+N)
        B answer;
    } cases[] = {
        {"new, Cancel", false, B::Cancel}, {"new, Discard", false, B::Discard}, {"new, Save", false, B::Save},
        {"open, Cancel", true, B::Cancel}, {"open, Discard", true, B::Discard}, {"open, Save", true, B::Save},
    };
    const fs::path dir = folder("ask");
    const fs::path stored = saved_project(dir);
    import_test::write_box_stl(dir / "work.stl", 210, 150, 80);
    // One window for the table: every row first empties it without asking and adds the model
    // anew, so each row starts from one unsaved model with its undo step, as a new window would.
    MainWindow w;
    import_test::use_built_worker(w);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Watched from here: emptying and adding must not ask, or the count below is off.
        gui_test::BoxWatch boxes(c.answer);
        fs::remove(dir / "work.ostv");
        ASSERT_TRUE(w.project().new_project(false));
        ASSERT_FALSE(gui_test::parts(w).toolbars.command_bar->undo_button->isEnabled());
        add_model(w, dir / "work.stl");
        ASSERT_TRUE(gui_test::parts(w).toolbars.command_bar->undo_button->isEnabled());

        if (c.answer == B::Save) gui_test::answer_next_file_dialog(q(dir / "work.ostv"));
        const bool done = c.open ? w.project().open_project(q(stored)) : (w.commands().action("new_project")->trigger(), true);

        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, TITLE);
        EXPECT_EQ(boxes.seen[0].text, QUESTION);
        const QStringList rows = gui_test::parts(w).left.project_files->files;
        if (c.answer == B::Cancel) {
            // Everything stays: the model, its undo step, the unnamed project.
            EXPECT_FALSE(done && c.open);
            ASSERT_EQ(rows.size(), 1);
            EXPECT_TRUE(rows[0].endsWith("work.stl"));
            EXPECT_EQ(gui_test::parts(w).central.viewport->models.size(), 1u);
            EXPECT_TRUE(gui_test::parts(w).toolbars.command_bar->undo_button->isEnabled());
            EXPECT_FALSE(w.project().project_file_path().has_value());
            continue;
        }
        EXPECT_TRUE(done);
        if (c.answer == B::Save) {
            EXPECT_TRUE(fs::exists(dir / "work.ostv"));
        }
        if (c.open) {
            ASSERT_EQ(rows.size(), 1);
            EXPECT_TRUE(rows[0].endsWith("stored.stl"));
            EXPECT_EQ(w.project().project_file_path(), stored);
        } else {
            EXPECT_TRUE(rows.isEmpty());
            EXPECT_FALSE(w.project().project_file_path().has_value());
        }
    }
}

TEST(UnsavedProject, SavedOrJustOpenedProjectClosesWithoutAsking) {
    const fs::path dir = folder("clean");
    import_test::write_box_stl(dir / "work.stl", 230, 170, 70);
    const fs::path stored = saved_project(dir);
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> make;
        bool asks;
    } cases[] = {
        {"saved as", [&](MainWindow& w) {
             add_model(w, dir / "work.stl");
             gui_test::answer_next_file_dialog(q(dir / "work.ostv"));
             EXPECT_TRUE(w.project().save_project_as());
         }, false},
        {"opened", [&](MainWindow& w) { EXPECT_TRUE(w.project().open_project(q(stored))); }, false},
        {"opened, then a model moved", [&](MainWindow& w) {
             EXPECT_TRUE(w.project().open_project(q(stored)));
             const std::string path = gui_test::parts(w).left.project_files->files[0].toStdString();
             gui_test::parts(w).central.viewport->select_model(path);
             w.transforms().refresh_placement_from_viewport();
             move_selected_to(w, gui_test::parts(w).central.viewport->active_model_transform_values()[0] + 35);
         }, true},
        // Unsaved follows the history, not the contents: a move taken back by a second step
        // still asks; the move undone does not.
        {"opened, then a model moved and moved back", [&](MainWindow& w) {
             EXPECT_TRUE(w.project().open_project(q(stored)));
             const std::string path = gui_test::parts(w).left.project_files->files[0].toStdString();
             gui_test::parts(w).central.viewport->select_model(path);
             w.transforms().refresh_placement_from_viewport();
             const double x = gui_test::parts(w).central.viewport->active_model_transform_values()[0];
             move_selected_to(w, x + 35);
             move_selected_to(w, x);
         }, true},
        {"opened, then a model moved and the move undone", [&](MainWindow& w) {
             EXPECT_TRUE(w.project().open_project(q(stored)));
             const std::string path = gui_test::parts(w).left.project_files->files[0].toStdString();
             gui_test::parts(w).central.viewport->select_model(path);
             w.transforms().refresh_placement_from_viewport();
             move_selected_to(w, gui_test::parts(w).central.viewport->active_model_transform_values()[0] + 35);
             w.history_controller().undo_last_action();
         }, false},
        {"never saved", [&](MainWindow& w) { add_model(w, dir / "work.stl"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        import_test::use_built_worker(w);
        w.show();
        c.make(w);
        // A question, if any, is cancelled: the window then stays.
        gui_test::BoxWatch boxes(B::Cancel);
        EXPECT_EQ(w.close(), !c.asks);
        EXPECT_EQ(boxes.seen.size(), c.asks ? 1u : 0u);
        if (c.asks && !boxes.seen.empty()) {
            EXPECT_EQ(boxes.seen[0].text, QUESTION);
        }
    }
}

// Unsaved follows the history's clean point as an undo stack's clean index does: back at the step
// saved or opened is clean, wherever the history went in between; a new step taken after undoing
// past that point leaves it out of reach, even when the model is put back where it was saved.
TEST(UnsavedProject, FollowsTheHistorysCleanPoint) {
    const fs::path dir = folder("clean_point");
    MainWindow w;
    import_test::write_box_stl(dir / "work.stl", 230, 170, 70);
    add_model(w, dir / "work.stl");
    main::ProjectDocument& doc = w.document();
    main::HistoryController& history = w.history_controller();
    main::Viewport* view = gui_test::parts(w).central.viewport;
    const std::string path = doc.file_paths()[0].toStdString();
    view->select_model(path);
    w.transforms().refresh_placement_from_viewport();
    const scene::ModelTransformValues start = view->active_model_transform_values();
    const auto move_to = [&](double x) { move_selected_to(w, x); };
    ASSERT_TRUE(w.serializer().write_project_to(dir / "work.ostv", true));
    const std::size_t saved_at = history.undo_stack().size();
    EXPECT_FALSE(w.project().has_unsaved_changes());

    // Each step writes the document (the model's x there) and the scene shows what it holds.
    struct Step {
        const char* what;
        std::function<void()> act;
        bool unsaved;
        double x;
    } steps[] = {
        {"moved", [&] { move_to(start[0] + 35); }, true, start[0] + 35},
        {"the move undone", [&] { history.undo_last_action(); }, false, start[0]},
        {"redone", [&] { history.redo_last_action(); }, true, start[0] + 35},
        {"saved after the move", [&] { ASSERT_TRUE(w.serializer().write_project_to(dir / "work.ostv", true)); }, false,
         start[0] + 35},
        {"moved again", [&] { move_to(start[0] + 50); }, true, start[0] + 50},
        {"the edit after the save undone", [&] { history.undo_last_action(); }, false, start[0] + 35},
        {"undone past the saved step", [&] { history.undo_last_action(); }, true, start[0]},
        {"redone back to it", [&] { history.redo_last_action(); }, false, start[0] + 35},
        {"redone past it", [&] { history.redo_last_action(); }, true, start[0] + 50},
        {"undone back to it", [&] { history.undo_last_action(); }, false, start[0] + 35},
        {"undone past it again", [&] { history.undo_last_action(); }, true, start[0]},
        {"a new step in place of the redo steps", [&] { move_to(start[0] + 70); }, true, start[0] + 70},
        {"that step undone", [&] { history.undo_last_action(); }, true, start[0]},
        {"the model put where it was saved", [&] { move_to(start[0] + 35); }, true, start[0] + 35},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(w.project().has_unsaved_changes(), step.unsaved);
        ASSERT_EQ(doc.models().size(), 1u);
        EXPECT_DOUBLE_EQ(doc.models()[0].placement.move_x, step.x);
        EXPECT_DOUBLE_EQ(view->find_model(path)->user_move_x, step.x);
    }
    EXPECT_EQ(history.undo_stack().size(), saved_at + 1);
    EXPECT_DOUBLE_EQ(doc.models()[0].placement.move_x, view->active_model_transform_values()[0]);
}
