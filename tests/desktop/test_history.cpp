// Undo history: queuing and committing steps, the stacks, journal events, applying steps and the
// history dialog.
#include <QApplication>
#include <QElapsedTimer>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "document/project_document.h"
#include "units/history_controller.h"
#include "units/import_controller.h"
#include "units/placement_controller.h"
#include "gui_test_support.h"
#include "units/diagnostics.h"
#include "window/main_window.h"
#include "scene/scene_rendering.h"
#include "scene/viewport.h"
#include "tests/mesh_fixture.h"
#include "tests/desktop/scene_fixture.h"
#include "units/transform_sync.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using main::HistoryAction;
using main::MainWindow;
using main::PlacementStateMap;
using main::Viewport;
using scene::ModelPlacementState;
using scene::ModelTransformValues;

namespace {

// Copies out the fields of the journal records that have kind "event" and the given name, in the
// order they were recorded. Other kinds of diagnostics are left out, so a test can count or index
// the result directly.
std::vector<json_io::Json> events(MainWindow& w, const std::string& name) {
    std::vector<json_io::Json> out;
    for (const auto& record : w.services.diagnostics->records())
        if (record.kind == "event" && record.name == name) out.push_back(record.fields);
    return out;
}

// Adds up the four event names the undo history writes. Tests take this number before and after a
// call to show that the call journaled nothing; an event under another name would not be noticed
// here.
std::size_t history_event_count(MainWindow& w) {
    return events(w, "HISTORY_PUSH").size() + events(w, "HISTORY_COMMIT").size() + events(w, "UNDO").size() +
           events(w, "REDO").size();
}

// The box goes straight into the scene, so the path serves as a key and needs no file on disk. The
// model is also made active, because queue_transform_history takes no path: the active model
// decides whose edit it is.
void place_cube(MainWindow& w, const std::string& path) {
    Viewport* view = gui_test::parts(w).central.viewport;
    gui_test::add_scene_record(w, scene::test::mesh_record(path, {0, 0, 0, 100, 200, 50}));
    view->set_active_model(path);
}

// Nine values in the order the form uses them: index 0 is the x move, index 5 the turn about z and
// 6 to 8 the scales. The scales are 1, so two results differ in the x move alone.
ModelTransformValues moved(double x) { return {x, 0, 0, 0, 0, 0, 1, 1, 1}; }

// A step for tests that need some entry on a stack. It is handed to push_history directly, with no
// pending stage, so the commit timer plays no part in it.
HistoryAction visibility_step(const std::string& path) {
    return HistoryAction{main::VisibilityStep{path, true, false, path, path}};
}

// Fields other than the path and the x move keep their defaults, so two states built with the same
// arguments compare equal and maps of them can be compared whole.
ModelPlacementState state_at(const std::string& path, double x) {
    ModelPlacementState s;
    s.path = path;
    s.move_x = x;
    return s;
}

// These read the toolbar buttons and not the stacks, so a test using them also proves that the
// controller refreshed the window after the stacks changed.
bool undo_enabled(MainWindow& w) { return gui_test::parts(w).toolbars.command_bar->undo_button->isEnabled(); }
bool redo_enabled(MainWindow& w) { return gui_test::parts(w).toolbars.command_bar->redo_button->isEnabled(); }

}  // namespace

TEST(HistoryAction, JsonFieldsAndEquality) {
    PlacementStateMap before, after;
    before.set("/m/b.stl", state_at("/m/b.stl", 1));
    // A path mapped to nullopt is still an entry: it counts in the comparison below and its key
    // appears in the journal form.
    before.set("/m/a.stl", std::nullopt);
    after.set("/m/a.stl", std::nullopt);
    after.set("/m/b.stl", state_at("/m/b.stl", 1));
    // Maps compare by key, whatever the insertion order; the journal keeps insertion order.
    EXPECT_EQ(before, after);
    // Collects keys in iteration order, so comparing the vectors checks the order of the journal
    // fields as well as their presence.
    const auto keys = [](const json_io::Json& j) {
        std::vector<std::string> out;
        for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
        return out;
    };
    EXPECT_EQ(keys(before.to_json()), (std::vector<std::string>{"/m/b.stl", "/m/a.stl"}));

    main::BatchStateStep arrange{before, after, "/m/a.stl", "/m/a.stl", std::nullopt,
                                 std::vector<std::string>{"/m/a.stl"}, std::vector<std::string>{"/m/b.stl"}};
    // The list is exact, so adding, dropping or moving a journal field of this step fails here.
    // Note that selection_paths, which the merge test further down reads from the step, is not
    // among the keys.
    EXPECT_EQ(keys(HistoryAction{arrange}.to_json()),
              (std::vector<std::string>{"type", "before", "after", "before_order", "after_order", "active_before",
                                        "active_after"}));
    main::AddModelsStep add{{{"/m/a.stl", 2, state_at("/m/a.stl", 0)}}, std::nullopt, "/m/a.stl"};
    const json_io::Json add_json = HistoryAction{add}.to_json();
    EXPECT_EQ(keys(add_json), (std::vector<std::string>{"type", "records", "active_before", "active_after"}));
    EXPECT_EQ(keys(add_json["records"][0]), (std::vector<std::string>{"path", "index", "state"}));
    // An unset active path is written as null and its key stays, so the key list above holds for a
    // step that began with no active model.
    EXPECT_TRUE(add_json["active_before"].is_null());
    const json_io::Json t = HistoryAction{main::TransformStep{"/m/a.stl", moved(0), moved(5)}}.to_json();
    EXPECT_EQ(t["type"], "transform");
    // The transform is journaled as a plain array in the same index order as ModelTransformValues,
    // so element 0 is the x move.
    EXPECT_EQ(t["after"][0], 5.0);
    EXPECT_EQ(t["after"].size(), 9u);

    // Code-point order: "Z" < "a" < "é" by UTF-8 bytes.
    PlacementStateMap sel;
    sel.set("/é.stl", std::nullopt);
    sel.set("/a.stl", std::nullopt);
    sel.set("/Z.stl", std::nullopt);
    // Z is byte 0x5A, a is 0x61 and é starts with 0xC3, which gives this order. A sort that
    // ignored case or followed the locale would put a before Z.
    EXPECT_EQ(main::sorted_union_paths(sel, {}), (std::vector<std::string>{"/Z.stl", "/a.stl", "/é.stl"}));
    const HistoryAction t1{main::TransformStep{"/m/a.stl", moved(0), moved(5)}};
    // Equality has no tolerance: 5 and 5.0000001 make different steps, so even a tiny change
    // counts as a change.
    const HistoryAction t2{main::TransformStep{"/m/a.stl", moved(0), moved(5.0000001)}};
    EXPECT_FALSE(t1 == t2);
}

TEST(HistoryStacks, DragIsOneStepCommittedAfterTheTimer) {
    MainWindow w;
    place_cube(w, "/m/wall.stl");
    auto& h = w.history_controller();
    EXPECT_FALSE(undo_enabled(w));
    // Each call starts where the one before it ended, 0 to 1, 1 to 2 and so on up to 20. They are
    // merged into one pending edit, which is why the undo stack is still empty and nothing has
    // been journaled.
    for (int i = 0; i < 20; ++i) h.queue_transform_history(moved(i), moved(i + 1));
    EXPECT_TRUE(w.history_controller().history.undo_stack.empty());
    EXPECT_TRUE(undo_enabled(w));  // a pending edit enables undo
    EXPECT_EQ(history_event_count(w), 0u);
    EXPECT_EQ(w.history_controller().history.history_timer->interval(), main::HISTORY_COMMIT_DELAY_MS);
    // The commit timer is what turns the pending edit into a step on the undo stack, so firing it
    // here takes the place of a pause in the user's drag.
    ASSERT_TRUE(gui_test::fire(w.history_controller().history.history_timer));
    ASSERT_EQ(w.history_controller().history.undo_stack.size(), 1u);
    const auto& step = std::get<main::TransformStep>(w.history_controller().history.undo_stack[0]->step);
    // The merged step keeps the "before" of the first call and the "after" of the last, 0 and 20.
    // The 19 positions between them are gone, so one undo takes back the whole drag.
    EXPECT_EQ(step.before, moved(0));
    EXPECT_EQ(step.after, moved(20));
    const auto commits = events(w, "HISTORY_COMMIT");
    ASSERT_EQ(commits.size(), 1u);
    // The journal carries the same JSON as the step on the stack, so the event describes the
    // merged edit and not one of its parts.
    EXPECT_EQ(commits[0]["action"], w.history_controller().history.undo_stack[0]->to_json());
}

TEST(HistoryStacks, RunEndingWhereItBeganLeavesOnlyAnEmptiedRedoStack) {
    MainWindow w;
    place_cube(w, "/m/a.stl");
    auto& h = w.history_controller();
    h.push_history(visibility_step("/m/a.stl"));
    // The step is carried over to the redo stack by hand. This gives a redo entry without applying
    // anything to the scene or writing an UNDO event.
    w.history_controller().history.redo_stack.push_back(w.history_controller().history.undo_stack.back());
    w.history_controller().history.undo_stack.clear();
    h.queue_transform_history(moved(0), moved(3));
    // Queuing alone drops the redo steps, before anything is committed. Once the user has started
    // a new edit, the old redo steps no longer follow from the current state.
    EXPECT_TRUE(w.history_controller().history.redo_stack.empty());
    // The two calls merge to 0 to 3 to 0, so "before" equals "after" and the commit discards the
    // edit: no step and no event. The redo stack emptied by the first call stays empty.
    h.queue_transform_history(moved(3), moved(0));
    h.commit_pending_history();
    EXPECT_TRUE(w.history_controller().history.undo_stack.empty());
    EXPECT_TRUE(events(w, "HISTORY_COMMIT").empty());
    EXPECT_FALSE(undo_enabled(w));
    EXPECT_FALSE(redo_enabled(w));
}

TEST(HistoryStacks, EditsOfTwoModelsGiveTwoStepsAndSelectionsMergeByPaths) {
    MainWindow w;
    place_cube(w, "/m/a.stl");
    place_cube(w, "/m/b.stl");
    auto& h = w.history_controller();
    // Placing the second cube made it active, so the first model has to be chosen again before its
    // edit is queued.
    gui_test::parts(w).central.viewport->set_active_model("/m/a.stl");
    h.queue_transform_history(moved(0), moved(1));
    gui_test::parts(w).central.viewport->set_active_model("/m/b.stl");
    // The active model has changed since the pending edit was queued, so the two cannot merge. The
    // edit of a.stl is committed as a step of its own first, which is why the single commit call
    // below leaves two steps.
    h.queue_transform_history(moved(0), moved(2));
    h.commit_pending_history();
    ASSERT_EQ(w.history_controller().history.undo_stack.size(), 2u);
    EXPECT_EQ(std::get<main::TransformStep>(w.history_controller().history.undo_stack[0]->step).path, "/m/a.stl");
    EXPECT_EQ(std::get<main::TransformStep>(w.history_controller().history.undo_stack[1]->step).path, "/m/b.stl");

    PlacementStateMap b1, a1, b2, a2;
    b1.set("/m/a.stl", state_at("/m/a.stl", 0));
    b1.set("/m/b.stl", state_at("/m/b.stl", 0));
    a1.set("/m/a.stl", state_at("/m/a.stl", 1));
    a1.set("/m/b.stl", state_at("/m/b.stl", 1));
    b2.set("/m/b.stl", state_at("/m/b.stl", 1));  // other key order, same paths
    b2.set("/m/a.stl", state_at("/m/a.stl", 1));
    a2.set("/m/b.stl", state_at("/m/b.stl", 2));
    a2.set("/m/a.stl", state_at("/m/a.stl", 2));
    h.queue_selected_transform_history(b1, a1);
    // Both pairs cover the same set of paths, so they merge like a drag does: the first pair goes
    // from 0 to 1, the second from 1 to 2, and the step holds 0 to 2.
    h.queue_selected_transform_history(b2, a2);
    h.commit_pending_history();
    ASSERT_EQ(w.history_controller().history.undo_stack.size(), 3u);
    const auto& batch = std::get<main::BatchStateStep>(w.history_controller().history.undo_stack[2]->step);
    EXPECT_EQ(batch.before, b1);
    EXPECT_EQ(batch.after, a2);
    // The paths are kept sorted, so the different key order of the second pair neither prevents
    // the merge nor shows in the result.
    EXPECT_EQ(*batch.selection_paths, (std::vector<std::string>{"/m/a.stl", "/m/b.stl"}));
}

TEST(HistoryStacks, CapQuietCasesAndUndoCommitsFirst) {
    MainWindow w;
    place_cube(w, "/m/a.stl");
    auto& h = w.history_controller();
    // One push more than the stack holds. The limit is 100, so the oldest step, /m/0, falls off
    // the front and /m/1 becomes the first.
    for (int i = 0; i < 101; ++i)
        h.push_history(HistoryAction{main::VisibilityStep{"/m/" + std::to_string(i), true, false, {}, {}}});
    ASSERT_EQ(w.history_controller().history.undo_stack.size(), 100u);
    EXPECT_EQ(std::get<main::VisibilityStep>(w.history_controller().history.undo_stack.front()->step).path, "/m/1");

    // Empty redo stack: nothing happens, no event.
    const std::size_t before = history_event_count(w);
    h.redo_last_action();
    EXPECT_EQ(history_event_count(w), before);

    // A push while applying is ignored.
    w.history_controller().history.history_applying = true;
    h.push_history(visibility_step("/m/a.stl"));
    w.history_controller().history.history_applying = false;
    EXPECT_EQ(w.history_controller().history.undo_stack.size(), 100u);
    EXPECT_EQ(history_event_count(w), before);

    // Undo within the timer commits the pending edit first and takes it back.
    h.queue_transform_history(moved(0), moved(7));
    // The pending edit has to reach the undo stack before the undo takes a step from it; otherwise
    // the older visibility step would be undone and the fresh edit would stay.
    h.undo_last_action();
    ASSERT_EQ(w.history_controller().history.redo_stack.size(), 1u);
    EXPECT_EQ(std::get<main::TransformStep>(w.history_controller().history.redo_stack[0]->step).after, moved(7));
    // The stack was full at 100. Committing the pending edit pushed out the oldest step to stay at
    // 100, and the undo then took one away, which leaves 99.
    EXPECT_EQ(w.history_controller().history.undo_stack.size(), 99u);
    EXPECT_EQ(events(w, "UNDO").size(), 1u);
    EXPECT_TRUE(redo_enabled(w));
    EXPECT_FALSE(w.history_controller().history.history_applying);

    // After a new step redo does nothing.
    h.push_history(visibility_step("/m/a.stl"));
    // A pushed step empties the redo stack just as a queued one does, and the redo button goes
    // grey with it.
    EXPECT_TRUE(w.history_controller().history.redo_stack.empty());
    EXPECT_FALSE(redo_enabled(w));
}

TEST(HistoryStacks, EmptyUndoIsSilent) {
    // With no model and no steps both calls return quietly: no exception, no journal event and no
    // button switched on.
    MainWindow w;
    w.history_controller().undo_last_action();
    w.history_controller().redo_last_action();
    EXPECT_EQ(history_event_count(w), 0u);
    EXPECT_FALSE(undo_enabled(w));
}

// A failing apply puts the step back on its stack, clears the flag and refreshes the buttons
// before the error goes on; a later apply that works moves it as usual.
TEST(HistoryStacks, FailingApplyKeepsTheStepOnItsStack) {
    MainWindow w;
    place_cube(w, "/m/a.stl");
    auto& h = w.history_controller();
    h.push_history(visibility_step("/m/a.stl"));
    bool flag_seen = false;
    // The flag is noted while the step is being applied, since it has been lowered again by the
    // time the exception reaches the test.
    const auto fail = [&](const HistoryAction&) {
        flag_seen = w.history_controller().history.history_applying;
        throw std::runtime_error("scene failed");
    };
    // The order matters. The first round fails to undo and leaves the step on the undo stack, from
    // where the second round can really undo it and so have something to redo.
    for (bool undo : {true, false}) {
        SCOPED_TRACE(undo ? "undo" : "redo");
        if (!undo) h.undo_last_action();  // now the step sits on the redo stack
        auto& from = undo ? w.history_controller().history.undo_stack : w.history_controller().history.redo_stack;
        auto& to = undo ? w.history_controller().history.redo_stack : w.history_controller().history.undo_stack;
        // Make the buttons stale first, so the refresh after the failure shows.
        gui_test::parts(w).toolbars.command_bar->undo_button->setEnabled(!undo);
        // Both buttons are set to the opposite of what the stacks call for. If the failing call
        // skipped its refresh, the two checks at the end of the loop would see these wrong values.
        gui_test::parts(w).toolbars.command_bar->redo_button->setEnabled(undo);
        // The function that applies the step is passed in, so the test can make it throw while the
        // handling of stacks, flag and buttons is the same code for undo and redo.
        EXPECT_THROW(main::move_history_step(w.history_controller(), from, to, undo ? "UNDO" : "REDO", fail), std::runtime_error);
        EXPECT_TRUE(flag_seen);
        EXPECT_FALSE(w.history_controller().history.history_applying);
        EXPECT_EQ(from.size(), 1u);
        EXPECT_TRUE(to.empty());
        // In the undo round the step is still on the undo stack, so undo is enabled and redo is
        // not; in the redo round it is the other way round.
        EXPECT_EQ(undo_enabled(w), undo);
        EXPECT_EQ(redo_enabled(w), !undo);
    }
}

TEST(HistoryText, KindNamesFileNamesAndCounts) {
    // The states are left empty because the text depends on the kind of step and its paths alone,
    // not on where the models stood.
    main::AddModelsStep three{{{"/m/a.stl", 0, {}}, {"/m/b.stl", 1, {}}, {"/m/c.stl", 2, {}}}, {}, "/m/c.stl"};
    main::RemoveModelsStep none{};
    // The cases cover the three forms of the text: one path adds the file name after the last
    // slash, several records add a count, and a step with no records or no paths shows the bare
    // kind name.
    const struct {
        HistoryAction action;
        QString lang;
        QString text;
    } cases[] = {
        {HistoryAction{main::TransformStep{"/data/parts/wall.stl", moved(0), moved(1)}}, "en", "Move / rotate / scale — wall.stl"},
        {HistoryAction{three}, "en", "Add model (3 items)"},
        {HistoryAction{three}, "ru", "Добавление модели (3 шт.)"},
        {HistoryAction{none}, "en", "Remove model"},
        {HistoryAction{main::BatchStateStep{}}, "en", "Batch change / auto arrange"},
        {visibility_step("C:/x/y/part.dxf"), "en", "Visibility change — part.dxf"},
    };
    for (const auto& c : cases) EXPECT_EQ(main::history_action_text(c.action, c.lang), c.text);
}

TEST(HistoryDialog, ListsNewestFirstAndSetsButtons) {
    MainWindow w;
    w.set_language("en");
    place_cube(w, "/m/wall.stl");
    auto& h = w.history_controller();
    {
        // Empty undo stack, something to redo.
        w.history_controller().history.redo_stack.push_back(std::make_shared<HistoryAction>(visibility_step("/m/wall.stl")));
        main::HistoryDialog d = main::build_history_dialog(h);
        EXPECT_EQ(d.dialog->windowTitle(), "Action history");
        ASSERT_EQ(d.list->count(), 1);
        EXPECT_EQ(d.list->item(0)->text(), "History is empty");
        // The placeholder has no flags, so it can be neither selected nor taken for a history
        // entry, although it occupies a row in the list.
        EXPECT_EQ(d.list->item(0)->flags(), Qt::NoItemFlags);
        // Each button follows its own stack: with nothing to undo and one step to redo, redo stays
        // usable while the list says the history is empty.
        EXPECT_FALSE(d.undo_button->isEnabled());
        EXPECT_TRUE(d.redo_button->isEnabled());
        EXPECT_EQ(d.dialog->size(), QSize(560, 420));
        // The struct holds plain pointers and does not close anything itself, so the test deletes
        // the dialog, and the widgets inside it go along.
        delete d.dialog;
    }
    // This push also clears the redo entry left from the block above, which is why the redo button
    // of the second dialog is disabled.
    h.push_history(visibility_step("/m/wall.stl"));
    h.queue_transform_history(moved(0), moved(4));
    h.commit_pending_history();  // what the dialog does when it opens
    main::HistoryDialog d = main::build_history_dialog(h);
    ASSERT_EQ(d.list->count(), 2);
    // Numbering starts at the top of the undo stack, so entry 1 is the step the next undo takes
    // back.
    EXPECT_EQ(d.list->item(0)->text(), "1. Move / rotate / scale — wall.stl");
    EXPECT_EQ(d.list->item(1)->text(), "2. Visibility change — wall.stl");
    EXPECT_FALSE(d.redo_button->isEnabled());
    // Undo from the dialog takes back entry 1 and closes it.
    d.dialog->show();
    // One click does both things: it undoes the newest step, moving it from the undo to the redo
    // stack, and closes the dialog as accepted.
    d.undo_button->click();
    EXPECT_EQ(d.dialog->result(), QDialog::Accepted);
    EXPECT_EQ(w.history_controller().history.undo_stack.size(), 1u);
    EXPECT_EQ(w.history_controller().history.redo_stack.size(), 1u);
    delete d.dialog;
}

TEST(Mirror, OneStepPerPressAndUndoRestoresFlags) {
    MainWindow w;
    place_cube(w, "/m/a.stl");
    place_cube(w, "/m/b.stl");
    Viewport* view = gui_test::parts(w).central.viewport;
    view->select_models({"/m/a.stl", "/m/b.stl"});
    view->set_model_visible("/m/b.stl", false);  // hidden models are mirrored too
    auto& placement = w.placement_controller();
    auto& h = w.history_controller();

    // Two axes and two models still make one step, so a single undo takes back the whole press.
    placement.mirror_selected_model({"x", "y"});
    ASSERT_EQ(w.history_controller().history.undo_stack.size(), 1u);
    const auto& step = std::get<main::BatchStateStep>(w.history_controller().history.undo_stack[0]->step);
    EXPECT_EQ(step.before.size(), 2u);
    EXPECT_TRUE(step.after.find("/m/b.stl")->value().mirror_x);
    EXPECT_TRUE(step.after.find("/m/a.stl")->value().mirror_y);
    // A mirror leaves the order of the models alone and is recorded at once, so neither the order
    // lists nor the paths used for merging are filled in.
    EXPECT_FALSE(step.before_order || step.selection_paths);
    h.undo_last_action();
    EXPECT_FALSE(view->model_state("/m/a.stl")->mirror_x);
    EXPECT_FALSE(view->model_state("/m/b.stl")->mirror_y);

    // Duplicate and upper-case letters toggle once; no valid letter records nothing.
    view->select_models({"/m/a.stl"});
    // Repeated letters are reduced to one, since toggling x twice would cancel out, and letters
    // are matched without regard to case.
    for (const QStringList& axes : {QStringList{"x", "x"}, QStringList{"X"}}) {
        const bool was = view->model_state("/m/a.stl")->mirror_x;
        placement.mirror_selected_model(axes);
        EXPECT_NE(view->model_state("/m/a.stl")->mirror_x, was);
    }
    const std::size_t steps = w.history_controller().history.undo_stack.size();
    // The undo above took the first mirror step off the stack, so the two presses of the loop
    // account for both steps.
    EXPECT_EQ(steps, 2u);
    // Two presses put the model back; undoing one leaves it mirrored.
    EXPECT_FALSE(view->model_state("/m/a.stl")->mirror_x);
    h.undo_last_action();
    EXPECT_TRUE(view->model_state("/m/a.stl")->mirror_x);
    h.redo_last_action();
    EXPECT_FALSE(view->model_state("/m/a.stl")->mirror_x);
    // An empty list of axes changes nothing, so it must not leave an undo step that would appear
    // to do nothing.
    placement.mirror_selected_model({});
    EXPECT_EQ(w.history_controller().history.undo_stack.size(), steps);

    // A pending edit becomes its own step ahead of the mirror.
    h.queue_transform_history(moved(0), moved(9));
    placement.mirror_selected_model({"x"});
    // The stack held 2 steps; the pending move is committed as the third and the mirror follows as
    // the fourth. In the other order, undo would take back the move before the mirror, against the
    // order the user made them.
    ASSERT_EQ(w.history_controller().history.undo_stack.size(), steps + 2);
    EXPECT_EQ(w.history_controller().history.undo_stack[steps]->type(), "transform");
    EXPECT_EQ(w.history_controller().history.undo_stack[steps + 1]->type(), "batch_state");
}

namespace {

// A window with real STL files loaded into the project list and the scene, in this order.
struct LoadedModels {
    test_fixture::ScratchDir dir;
    std::vector<std::string> paths;
    LoadedModels(MainWindow& w, const std::vector<std::string>& names) {
        for (const auto& name : names) {
            const std::string path = (dir.path / name).string();
            test_fixture::write_box_stl(path, {0, 0, 0}, {30, 20, 10});
            // Both calls are needed. add_file gives the path a row in the project list, and
            // update_models puts the model read from the file into the document, from where it
            // reaches the scene.
            w.document().add_file(QString::fromStdString(path));
            w.document().update_models({main::document_model_at(path)});
            paths.push_back(path);
        }
    }
};

// The paths in the order of the rows in the project list. The scene keeps its own order, read by
// scene_paths below, and the two can differ after an undo.
std::vector<std::string> list_paths(MainWindow& w) {
    std::vector<std::string> out;
    for (const QString& p : gui_test::parts(w).left.project_files->files) out.push_back(p.toStdString());
    return out;
}

std::vector<std::string> scene_paths(MainWindow& w) {
    std::vector<std::string> out;
    for (const auto& m : gui_test::parts(w).central.viewport->models) out.push_back(m->path);
    return out;
}

}  // namespace

TEST(HistoryApply, RecordsRestoreAscendingAndRemoveDescending) {
    MainWindow w;
    LoadedModels m(w, {"m0.stl", "a.stl", "m2.stl", "b.stl", "m4.stl"});
    auto& h = w.history_controller();
    const auto ra = h.snapshot_model_record(m.paths[1]);
    const auto rb = h.snapshot_model_record(m.paths[3]);
    ASSERT_TRUE(ra && rb);
    // The index in a record is the row in the project list, counted from 0. Restoring uses it to
    // put the model back in its old place.
    EXPECT_EQ(ra->index, 1);
    EXPECT_EQ(rb->index, 3);
    EXPECT_EQ(ra->state->visible, true);
    // The step records a.stl as active before the removal and nothing as active after it, so each
    // direction tests a different way of choosing the active model.
    const HistoryAction removal{main::RemoveModelsStep{{*ra, *rb}, m.paths[1], std::nullopt}};
    // Going from the highest row down keeps the other indexes valid. If row 1 went first, b.stl
    // would move from row 3 to row 2 and its recorded index would point at the wrong row.
    h.apply_history_action(removal, false);  // redo: remove row 3 first, then row 1
    EXPECT_EQ(list_paths(w), (std::vector<std::string>{m.paths[0], m.paths[2], m.paths[4]}));
    // No active model recorded: the last row becomes active.
    EXPECT_EQ(gui_test::parts(w).central.viewport->active_model_path, m.paths[4]);
    h.apply_history_action(removal, true);  // undo: rows in place, scene appends them last
    // Insertion goes upwards for the same reason: a.stl at 1 gives m0, a, m2, m4, and b.stl at 3
    // then lands between m2 and m4. The reverse order would put b.stl one row too far down.
    EXPECT_EQ(list_paths(w), m.paths);
    EXPECT_EQ(scene_paths(w), (std::vector<std::string>{m.paths[0], m.paths[2], m.paths[4], m.paths[1], m.paths[3]}));
    EXPECT_EQ(gui_test::parts(w).central.viewport->active_model_path, m.paths[1]);
    EXPECT_EQ(gui_test::parts(w).left.project_files->list_widget->currentRow(), 1);
    // The current file of the import controller follows the active model, for an STL file too, so
    // it must come back with the undo.
    EXPECT_EQ(w.import().current_dxf(), std::filesystem::path(m.paths[1]));

    // Equal indexes keep their step order both ways; an index past the end appends.
    main::HistoryModelRecord c = *h.snapshot_model_record(m.paths[0]);
    main::HistoryModelRecord d = *h.snapshot_model_record(m.paths[2]);
    // Both indexes lie far beyond the rows that remain, so this covers a tie and an index past the
    // end together. After the removal a, b and m4 are left, and m0 and m2 are appended behind them
    // in step order.
    c.index = d.index = 40;
    const HistoryAction far{main::RemoveModelsStep{{c, d}, std::nullopt, std::nullopt}};
    h.apply_history_action(far, false);
    h.apply_history_action(far, true);
    EXPECT_EQ(list_paths(w), (std::vector<std::string>{m.paths[1], m.paths[3], m.paths[4], m.paths[0], m.paths[2]}));
}

TEST(HistoryApply, RedoSkipsDeletedFilesAndGoneModelsChangeNothing) {
    MainWindow w;
    LoadedModels m(w, {"a.stl", "b.stl"});
    auto& h = w.history_controller();
    const HistoryAction add{main::AddModelsStep{{*h.snapshot_model_record(m.paths[0]), *h.snapshot_model_record(m.paths[1])},
                                                std::nullopt, m.paths[1]}};
    // Undoing the addition takes away both models that are already loaded. With none left there is
    // no active model and no current file either.
    h.apply_history_action(add, true);
    EXPECT_TRUE(list_paths(w).empty());
    EXPECT_TRUE(gui_test::parts(w).central.viewport->models.empty());
    EXPECT_FALSE(gui_test::parts(w).central.viewport->active_model_path);
    EXPECT_FALSE(w.import().current_dxf());
    // The file vanishes between undo and redo. The redo then brings back what can still be read
    // and goes on without the rest, instead of failing as a whole.
    std::filesystem::remove(m.paths[1]);
    h.apply_history_action(add, false);
    EXPECT_EQ(list_paths(w), (std::vector<std::string>{m.paths[0]}));
    EXPECT_EQ(scene_paths(w), (std::vector<std::string>{m.paths[0]}));
    // The recorded active model is gone: the last row is taken.
    EXPECT_EQ(gui_test::parts(w).central.viewport->active_model_path, m.paths[0]);

    // A transform step for a gone model changes nothing, not even the active model.
    const auto before_state = gui_test::parts(w).central.viewport->model_state(m.paths[0]);
    // The step names the deleted model, so there is nothing to move. Both the active path and the
    // full state of the remaining model are checked, to catch values applied to the wrong model.
    h.apply_history_action(HistoryAction{main::TransformStep{m.paths[1], moved(5), moved(9)}}, false);
    EXPECT_EQ(gui_test::parts(w).central.viewport->active_model_path, m.paths[0]);
    EXPECT_EQ(gui_test::parts(w).central.viewport->model_state(m.paths[0]), before_state);
    // A visibility step for a gone model touches no row and still chooses the active model.
    h.apply_history_action(HistoryAction{main::VisibilityStep{m.paths[1], true, false, m.paths[1], m.paths[1]}}, false);
    EXPECT_EQ(gui_test::parts(w).central.viewport->active_model_path, m.paths[0]);
    EXPECT_TRUE(gui_test::parts(w).left.project_files->row_widgets.value(QString::fromStdString(m.paths[0])).visible);
}

TEST(HistoryApply, QuietRemovalMatchesResolvedPathsInTheScene) {
    MainWindow w;
    LoadedModels m(w, {"a.stl"});
    // Another written form of the same file.
    const std::string relative = m.dir.path.string() + "/./a.stl";
    w.document().add_file(QString::fromStdString(relative));
    // Added to the scene by hand, so that it holds two records for one file under two spellings.
    gui_test::parts(w).central.viewport->models.push_back(scene::test::mesh_record(relative, {0, 0, 0, 30, 20, 10}));
    ASSERT_EQ(gui_test::parts(w).central.viewport->models.size(), 2u);
    // The scene compares resolved paths, so both records go. The project list compares the strings
    // as written, so the row with the other spelling stays.
    w.history_controller().remove_model_quiet(m.paths[0]);
    EXPECT_TRUE(gui_test::parts(w).central.viewport->models.empty());
    EXPECT_EQ(list_paths(w), (std::vector<std::string>{relative}));
}

TEST(HistoryApply, BatchStatesWithAndWithoutOrders) {
    MainWindow w;
    LoadedModels m(w, {"a.stl", "b.stl"});
    Viewport* view = gui_test::parts(w).central.viewport;
    auto& h = w.history_controller();
    main::BatchStateStep step;
    for (const auto& p : m.paths) step.before.set(p, view->model_state(p));
    ModelPlacementState moved_a = *view->model_state(m.paths[0]);
    moved_a.move_x += 100;
    moved_a.visible = false;
    // Starting from a copy leaves the entry for b.stl equal on both sides, so applying the step
    // must change a.stl alone.
    step.after = step.before;
    step.after.set(m.paths[0], moved_a);
    step.active_before = step.active_after = m.paths[0];
    h.apply_history_action(HistoryAction{step}, false);
    EXPECT_EQ(view->model_state(m.paths[0])->move_x, moved_a.move_x);
    // Hiding a model through a step has to reach the row in the project list too, not just the
    // state in the scene.
    EXPECT_FALSE(gui_test::parts(w).left.project_files->row_widgets.value(QString::fromStdString(m.paths[0])).visible);
    EXPECT_EQ(list_paths(w), m.paths);  // no order lists: orders stay
    step.before_order = m.paths;
    // With order lists set, the same step also rearranges. The placement values were applied once
    // already; applying them again gives the same result because they are absolute states, not
    // differences.
    step.after_order = std::vector<std::string>{m.paths[1], m.paths[0]};
    h.apply_history_action(HistoryAction{step}, false);
    EXPECT_EQ(list_paths(w), *step.after_order);
    // The order is applied to the project list and to the scene alike, so here the two must agree,
    // unlike after restoring removed models.
    EXPECT_EQ(scene_paths(w), *step.after_order);
    h.apply_history_action(HistoryAction{step}, true);
    EXPECT_EQ(list_paths(w), m.paths);
    EXPECT_EQ(scene_paths(w), m.paths);
    EXPECT_TRUE(gui_test::parts(w).left.project_files->row_widgets.value(QString::fromStdString(m.paths[0])).visible);
    // The step has no selection paths, and what ends up selected is the recorded active model
    // alone.
    EXPECT_EQ(view->selected_model_paths, (std::set<std::string>{m.paths[0]}));
}

TEST(HistoryHooks, FormEditsQueueOneStepAndShortcutsUndoRedo) {
    MainWindow w;
    place_cube(w, "/m/wall.stl");
    Viewport* view = gui_test::parts(w).central.viewport;
    // Form edits take this value as the "before" of the next step. It is set here because the cube
    // was put into the scene directly, without the usual selection handling.
    w.history_controller().history.last_known_transform = view->active_model_transform_values();
    const double start = view->active_model_transform_values()[0];
    auto* dock = gui_test::parts(w).right.placement;
    for (double dx : {10.0, 20.0, 30.0}) {
        dock->move_x->setValue(start + dx);
        // Each pass acts like one change in the form. All three happen before the timer fires, so
        // they merge into one step from start to start + 30.
        w.transforms().update_model_transform_from_placement();
    }
    ASSERT_TRUE(gui_test::fire(w.history_controller().history.history_timer));
    ASSERT_EQ(w.history_controller().history.undo_stack.size(), 1u);
    const auto& step = std::get<main::TransformStep>(w.history_controller().history.undo_stack[0]->step);
    EXPECT_EQ(step.before[0], start);
    EXPECT_EQ(step.after[0], start + 30.0);

    w.show();
    QApplication::setActiveWindow(&w);
    // The shortcuts need the application's active window, which the call above sets; the test
    // X server has no window manager to activate the window itself.
    ASSERT_TRUE(gui_test::wait_until([&w] { return w.isActiveWindow(); }));
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->active_model_transform_values()[0], start);
    EXPECT_EQ(w.history_controller().history.redo_stack.size(), 1u);
    QTest::keyClick(&w, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(view->active_model_transform_values()[0], start + 30.0);
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    // Ctrl+Shift+Z is a second shortcut for redo. The undo just before it puts the step on the
    // redo stack, so there is something to bring back.
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->active_model_transform_values()[0], start + 30.0);
    EXPECT_EQ(w.history_controller().history.undo_stack.size(), 1u);
    EXPECT_TRUE(w.history_controller().history.redo_stack.empty());
}

TEST(HistoryHooks, ASlowQueuedEventDuringABurstLeavesOneStep) {
    // The edits of one burst follow one another with no return to the event loop; an event
    // queued before them, slow enough for the commit delay to run out, must wait until after.
    MainWindow w;
    place_cube(w, "/m/wall.stl");
    Viewport* view = gui_test::parts(w).central.viewport;
    w.history_controller().history.last_known_transform = view->active_model_transform_values();
    QTimer* commit = w.history_controller().history.history_timer;
    bool in_burst = false, ran_in_burst = false;
    // A queued call runs only when control returns to the event loop. If an edit processed events
    // by itself, this one would run in the middle of the burst and could let the commit timer
    // expire there, splitting the burst into two steps.
    QMetaObject::invokeMethod(
        &w,
        [&] {
            // Notes whether the burst was still going on when the event ran. The flag is checked
            // right after the burst, before events are processed on purpose.
            ran_in_burst = in_burst;
            QElapsedTimer spent;
            spent.start();
            // Waits without processing events, so the delay runs out but the commit itself cannot
            // happen in here. The loop ends at once if no edit is pending, and WAIT_MS limits it
            // in any case.
            while (commit->isActive() && commit->remainingTime() > 0 && spent.elapsed() < gui_test::WAIT_MS) {
            }
        },
        Qt::QueuedConnection);
    const double start = view->active_model_transform_values()[0];
    in_burst = true;
    for (double dx : {10.0, 20.0, 30.0}) {
        gui_test::parts(w).right.placement->move_x->setValue(start + dx);
        w.transforms().update_model_transform_from_placement();
    }
    in_burst = false;
    EXPECT_FALSE(ran_in_burst);
    QApplication::processEvents();
    // Processing events may already have delivered the expired timer along with the slow event.
    // Firing it again is needed only if it is still running; either way exactly one step must come
    // out.
    if (commit->isActive()) {
        ASSERT_TRUE(gui_test::fire(commit));
    }
    ASSERT_EQ(w.history_controller().history.undo_stack.size(), 1u);
    const auto& step = std::get<main::TransformStep>(w.history_controller().history.undo_stack[0]->step);
    EXPECT_EQ(step.before[0], start);
    EXPECT_EQ(step.after[0], start + 30.0);
}

namespace {

// True when the picture shows the model's orange near `world` (a few pixels round it).
bool model_colour_at(const QImage& picture, Viewport& view, double x, double y, double z) {
    const auto at = view.interaction().project_world_to_screen(x, y, z);
    // A point that cannot be projected onto the screen has no pixel, so it counts as not showing
    // the model.
    if (!at) return false;
    // The projection gives widget coordinates, while the picture may have more pixels on a scaled
    // display. For a view 800 wide and a picture 1600 wide the ratio is 2, and x = 100 is looked
    // up at pixel 200.
    const double ratio = picture.width() / static_cast<double>(view.width());
    const QPoint centre(static_cast<int>(at->x() * ratio), static_cast<int>(at->y() * ratio));
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const QPoint p = centre + QPoint(dx, dy);
            // Near the border part of the 7 by 7 patch can lie outside the picture, where reading
            // a pixel is not valid.
            if (!picture.rect().contains(p)) continue;
            const QColor c = picture.pixelColor(p);
            // One matching pixel is enough. A shade such as (200, 120, 40) passes: 200 is above
            // 120, 200 - 40 is above 60 and green is below red. Any grey fails, since its red and
            // blue are equal.
            if (c.red() > 120 && c.red() - c.blue() > 60 && c.green() < c.red()) return true;
        }
    return false;
}

}  // namespace

TEST(History, DragUndoRedoEndToEnd) {
    const auto dir = gui_test::data_dir() / "drag_end_to_end";
    std::filesystem::create_directories(dir);
    const auto stl = dir / "block.stl";
    test_fixture::write_box_stl(stl.string(), {0, 0, 0}, {400, 300, 200});

    MainWindow w;
    w.resize(1600, 950);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    // The keyboard shortcuts used later need an active window, and the pictures need one that is
    // on the screen, so the test waits for both before it goes on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    Viewport* view = gui_test::parts(w).central.viewport;
    w.document().add_file(QString::fromStdString(stl.string()));
    w.document().update_models({main::document_model_at(stl.string())});
    ASSERT_TRUE(view->has_model(stl.string()));
    view->select_model(stl.string());
    view->transform_tool = "move";
    view->camera_target = {1500, 1250, 0};
    // A fixed camera target and zoom tie the 280 pixels of the drag to a known distance in the
    // scene, so the two places of the block can be told apart in the pictures.
    view->zoom = 2.0;
    w.history_controller().history.last_known_transform = view->active_model_transform_values();
    QCoreApplication::processEvents();

    // Reads the bounds afresh at each call, so the same lambda gives the centre before and after
    // the drag.
    const auto centre_of = [&] {
        const auto& b = *view->find_model(stl.string())->display_bounds;
        return std::array<double, 2>{(b.xmin + b.xmax) / 2, (b.ymin + b.ymax) / 2};
    };
    const auto old_centre = centre_of();
    const auto gizmo = scene::active_model_gizmo_center(*view);
    ASSERT_TRUE(gizmo);
    const auto handle = view->interaction().project_world_to_screen((*gizmo)[0], (*gizmo)[1], (*gizmo)[2]);
    ASSERT_TRUE(handle);
    QTest::mousePress(view, Qt::LeftButton, {}, handle->toPoint());
    // Pressing at the centre of the gizmo must start a move along x. This is checked first because
    // otherwise the moves below would not be a drag of the model.
    ASSERT_EQ(view->gizmo_drag_mode, "x");
    for (int i = 1; i <= 20; ++i) {
        view->last_transform_emit = 0.0;  // every move reaches the window
        // The event is built by hand with the left button held, as in a real drag. Positions are
        // counted from the handle, 14 pixels per move, so the last one is 280 pixels to the right.
        QMouseEvent move(QEvent::MouseMove, QPointF(handle->x() + 14 * i, handle->y()), QPointF(), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
    }
    // The scene draws the drag; the document takes it when it ends.
    EXPECT_EQ(w.document().model(stl.string())->placement.move_x, 0.0);
    // Released where the last move ended, 20 times 14 pixels from the handle, so the release ends
    // the drag without adding any distance.
    QTest::mouseRelease(view, Qt::LeftButton, {}, (handle.value() + QPointF(280, 0)).toPoint());
    const double dragged_x = view->active_model_transform_values()[0];
    EXPECT_GT(dragged_x, 0.0);
    EXPECT_EQ(w.document().model(stl.string())->placement.move_x, dragged_x);
    // One step once the drag has been still for the history interval.
    ASSERT_TRUE(gui_test::wait_until([&] { return !w.history_controller().history.undo_stack.empty(); }));
    ASSERT_EQ(w.history_controller().history.undo_stack.size(), 1u);
    EXPECT_EQ(w.history_controller().history.undo_stack[0]->type(), "transform");
    const auto new_centre = centre_of();
    // The block is 400 wide in x, so centres more than 400 apart mean that the old and new places
    // share no ground and a colour check at one cannot hit the model at the other.
    ASSERT_GT(std::abs(new_centre[0] - old_centre[0]), 400.0);  // the places do not overlap
    const auto grab = [&](const char* name) {
        // The view is asked to repaint and events are processed first, so the picture shows the
        // state after the last action. It is also saved beside the test program, where it can be
        // looked at after a failure.
        view->update();
        QCoreApplication::processEvents();
        const QImage picture = view->grabFramebuffer();
        const auto shots = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
        std::filesystem::create_directories(shots);
        picture.save(QString::fromStdString((shots / name).string()));
        return picture;
    };
    const auto model_at = [&](const QImage& picture, const std::array<double, 2>& c) {
        // The height 200 is the top face of the block, which is the side the view from above shows
        // at its centre.
        return model_colour_at(picture, *view, c[0], c[1], 200.0);
    };
    QImage picture = grab("drag_after.png");
    EXPECT_TRUE(model_at(picture, new_centre));
    EXPECT_FALSE(model_at(picture, old_centre));

    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w.history_controller().history.redo_stack.size(), 1u);
    EXPECT_EQ(w.document().model(stl.string())->placement.move_x, 0.0);
    picture = grab("drag_undone.png");
    EXPECT_TRUE(model_at(picture, old_centre));
    // Checking the empty place as well as the filled one catches a scene that draws the model
    // twice or was not repainted.
    EXPECT_FALSE(model_at(picture, new_centre));

    QTest::keyClick(&w, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(w.history_controller().history.undo_stack.size(), 1u);
    EXPECT_EQ(w.document().model(stl.string())->placement.move_x, dragged_x);
    picture = grab("drag_redone.png");
    EXPECT_TRUE(model_at(picture, new_centre));

    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.history_controller().history.undo_stack.size(), 1u);
    EXPECT_TRUE(model_at(grab("drag_redone_shift.png"), new_centre));
}

namespace {

// Two real models placed apart in the document: a moved and turned, b moved and scaled.
struct PlacedPair {
    // The order of the members matters, since they are initialised from top to bottom: the models
    // are loaded into the window, and the two paths are then taken from the loaded models.
    MainWindow w;
    LoadedModels m{w, {"a.stl", "b.stl"}};
    Viewport* view = gui_test::parts(w).central.viewport;
    std::string a = m.paths[0], b = m.paths[1];
    PlacedPair() {
        // Points the user data folder into the scratch directory, so that what the window writes
        // there during a test stays with the test files.
        w.folders.user_data_root = m.dir.path / "data";
        place(a, 100.0, 10.0, 1.0);
        place(b, -200.0, 0.0, 1.5);
    }
    void place(const std::string& path, double move_x, double rotate_z, double scale) {
        // Works on a copy and hands it back through set_model, so the scene is updated from the
        // document in the usual way. The overall scale is kept equal to the three axis scales.
        main::DocumentModel record = *w.document().model(path);
        record.placement.move_x = move_x;
        record.placement.rotate_z = rotate_z;
        record.placement.scale_x = scale;
        record.placement.scale_y = scale;
        record.placement.scale_z = scale;
        record.scale = scale;
        w.document().set_model(record);
    }
    const main::DocumentModel& record(const std::string& path) { return *w.document().model(path); }
    // Selected as the selection handlers leave it: the next step starts from the records.
    void select(const std::vector<std::string>& paths) {
        view->select_models(paths);
        w.history_controller().rebase_on_document();
    }
    // What a view left behind would draw: every model moved, turned, flipped and scaled there alone.
    void make_scene_stale() {
        for (const std::string& path : {a, b}) {
            ModelPlacementState drawn = *view->model_state(path);
            drawn.move_x += 777.0;
            drawn.rotate_z += 45.0;
            drawn.mirror_y = !drawn.mirror_y;
            drawn.scale_x *= 3.0;
            drawn.scale_y = drawn.scale_x;
            drawn.scale_z = drawn.scale_x;
            // The state goes to the viewport alone and the document keeps its records. An edit
            // that wrongly started from the scene would then be far off: a.stl would begin at x =
            // 877 instead of 100.
            view->apply_model_state(path, drawn);
        }
    }
    // The form showing the active model's record with some values changed.
    void edit_form(const std::function<void(ModelTransformValues&)>& change) {
        // The starting values come from the document record and not from the viewport, so the form
        // is right even when the scene has been made stale.
        ModelTransformValues v = scene::transform_values_of(record(*view->active_model_path).placement);
        change(v);
        gui_test::parts(w).right.placement->set_transform_values(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
        w.transforms().update_model_transform_from_placement();
    }
    // Every listed model is drawn as its record says.
    void expect_scene_shows_document(const char* when) {
        SCOPED_TRACE(when);
        for (const main::DocumentModel& listed : w.document().models()) {
            const scene::SceneModel* shown = view->find_model(listed.path);
            // A failed ASSERT leaves this helper, not the calling test, and it also keeps the next
            // line from using a null pointer.
            ASSERT_NE(shown, nullptr) << listed.path;
            // The drawn model is turned back into a document record and compared whole, so a
            // difference in any field of the record shows, not just in the ones an edit changed.
            EXPECT_EQ(main::document_model_of(*shown), listed) << listed.path;
        }
    }
};

}  // namespace

TEST(DocumentPlacement, EditsWriteTheDocumentFromItsRecordsAndTheSceneFollowsThroughUndo) {
    const struct Case {
        const char* name;
        bool from_stale_scene;  // a drag starts from what the scene draws: no stale run
        std::function<void(PlacedPair&)> edit;
        std::function<void(PlacedPair&)> check;
    } cases[] = {
        {"form move of one", true,
         [](PlacedPair& p) {
             p.select({p.a});
             p.edit_form([](ModelTransformValues& v) { v[0] = 150.0; });
         },
         [](PlacedPair& p) {
             EXPECT_EQ(p.record(p.a).placement.move_x, 150.0);
             EXPECT_EQ(p.record(p.a).placement.rotate_z, 10.0);
             EXPECT_EQ(p.record(p.a).placement.scale_x, 1.0);
             EXPECT_EQ(p.record(p.b).placement.move_x, -200.0);
         }},
        {"form turn of a group", true,
         [](PlacedPair& p) {
             p.select({p.a, p.b});
             // For a group the form's change in angle is added to each model: 10 + 30 gives 40 and
             // 0 + 30 gives 30. The models turn in place, so the moves stay as they were.
             p.edit_form([](ModelTransformValues& v) { v[5] += 30.0; });
         },
         [](PlacedPair& p) {
             EXPECT_EQ(p.record(p.a).placement.rotate_z, 40.0);
             EXPECT_EQ(p.record(p.b).placement.rotate_z, 30.0);
             EXPECT_EQ(p.record(p.a).placement.move_x, 100.0);
         }},
        {"form scale of a group", true,
         [](PlacedPair& p) {
             p.select({p.a, p.b});
             // The form shows b.stl, the last one selected, at scale 1.5. Entering 3 means a
             // factor of 2, which is applied to each model: 1.5 becomes 3 and a.stl goes from 1 to
             // 2.
             p.edit_form([](ModelTransformValues& v) { v[6] = v[7] = v[8] = 3.0; });
         },
         [](PlacedPair& p) {
             EXPECT_EQ(p.record(p.a).placement.scale_x, 2.0);
             EXPECT_EQ(p.record(p.a).placement.scale_z, 2.0);
             EXPECT_EQ(p.record(p.a).scale, 2.0);
             EXPECT_EQ(p.record(p.b).placement.scale_x, 3.0);
         }},
        {"mirror of a group", true,
         [](PlacedPair& p) {
             p.select({p.a, p.b});
             p.w.placement_controller().mirror_selected_model({"x"});
         },
         [](PlacedPair& p) {
             for (const std::string& path : {p.a, p.b}) {
                 EXPECT_TRUE(p.record(path).placement.mirror_x) << path;
                 // The stale scene has y flipped, so a mirror that started from the drawn state
                 // would carry that flip into the record.
                 EXPECT_FALSE(p.record(path).placement.mirror_y) << path;
             }
         }},
        {"centre on the bed", true,
         [](PlacedPair& p) {
             p.select({p.a});
             p.w.transforms().center_model_on_bed();
         },
         [](PlacedPair& p) {
             // The move is counted from the centred position, so a centred model has 0 here and
             // not the coordinates of the bed's centre. The turn is kept.
             EXPECT_EQ(p.record(p.a).placement.move_x, 0.0);
             EXPECT_EQ(p.record(p.a).placement.rotate_z, 10.0);
             const scene::XYBounds& placed = *p.view->find_model(p.a)->display_bounds;
             EXPECT_NEAR((placed.xmin + placed.xmax) / 2.0, p.view->bed_center()[0], 1e-6);
             EXPECT_NEAR((placed.ymin + placed.ymax) / 2.0, p.view->bed_center()[1], 1e-6);
         }},
        {"reset", true,
         [](PlacedPair& p) {
             p.select({p.b});
             p.w.transforms().reset_model_transform();
         },
         [](PlacedPair& p) {
             EXPECT_EQ(scene::transform_values_of(p.record(p.b).placement), (ModelTransformValues{0, 0, 0, 0, 0, 0, 1, 1, 1}));
             EXPECT_EQ(p.record(p.b).scale, 1.0);
             EXPECT_FALSE(p.record(p.b).placement.mirror_y);
         }},
        {"copy", true,
         [](PlacedPair& p) {
             p.select({p.a});
             // The number is the total wanted, including the original: 2 adds one copy, and with
             // b.stl the document then holds three models.
             p.w.placement_controller().copy_selected_model(2);
         },
         [](PlacedPair& p) {
             ASSERT_EQ(p.w.document().models().size(), 3u);
             const main::DocumentModel& copy = p.w.document().models().back();
             EXPECT_NE(copy.path, p.a);
             // The copy takes its values from the record. Taken from the stale scene, it would be
             // turned by 55, scaled by 3 and flipped in y.
             EXPECT_EQ(copy.placement.rotate_z, 10.0);
             EXPECT_EQ(copy.placement.scale_x, 1.0);
             EXPECT_FALSE(copy.placement.mirror_y);
         }},
        {"end of a drag", false,
         [](PlacedPair& p) {
             p.select({p.a});
             p.view->gizmo_drag_mode = "x";
             // Only the drawn model moves, as it does during a real drag, while the document still
             // says 100.
             p.view->find_model(p.a)->user_move_x += 50.0;  // what the drag draws
             p.w.transforms().on_viewport_transform_changed();
             EXPECT_EQ(p.record(p.a).placement.move_x, 100.0);  // the document waits for the end
             // Clearing the drag mode marks the end of the drag. The same handler is called twice,
             // and it writes to the document only on the second call, when no drag is under way.
             p.view->gizmo_drag_mode.reset();
             p.w.transforms().on_viewport_transform_changed();
         },
         [](PlacedPair& p) { EXPECT_EQ(p.record(p.a).placement.move_x, 150.0); }},
    };
    for (const Case& c : cases)
        for (const bool stale : {false, true}) {
            if (stale && !c.from_stale_scene) continue;
            SCOPED_TRACE(std::string(c.name) + (stale ? ", scene left stale" : ""));
            PlacedPair p;
            // Taken before the scene is made stale and before the edit, so it is the state that
            // undo has to bring back.
            const std::vector<main::DocumentModel> before = p.w.document().models();
            if (stale) p.make_scene_stale();
            c.edit(p);
            c.check(p);
            p.expect_scene_shows_document("edited");
            const std::vector<main::DocumentModel> after = p.w.document().models();
            auto& h = p.w.history_controller();
            // Form edits are still waiting for the timer at this point, while others have already
            // recorded their step. After this call both kinds must have left exactly one.
            h.commit_pending_history();
            ASSERT_EQ(h.history.undo_stack.size(), 1u);
            h.undo_last_action();
            // The full list of records is compared, so undoing the copy must also remove the added
            // model, and undoing a group edit must restore every member.
            EXPECT_EQ(p.w.document().models(), before);
            p.expect_scene_shows_document("undone");
            h.redo_last_action();
            EXPECT_EQ(p.w.document().models(), after);
            p.expect_scene_shows_document("redone");
        }
}
