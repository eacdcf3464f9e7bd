// The placement unit on a real window: the summary line in the dock and the status bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QStatusBar>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <unistd.h>

#include "units/placement_controller.h"
#include "core/geos_wrap.h"
#include "core/print_sequence.h"
#include "core/safety_analysis.h"
#include "gui_test_support.h"
#include "units/diagnostics.h"
#include "units/language_switch.h"
#include "window/main_window.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "scene/viewport.h"
#include "units/history_controller.h"
#include "tests/desktop/scene_fixture.h"
#include "document/project_document.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using main::Viewport;

TEST(PlacementController, SummaryInDockAndStatusBar) {
    main::MainWindow w;
    w.set_language(QStringLiteral("en"));
    main::PlacementController& placement = w.placement_controller();
    // 41.87 is shown with one decimal as 41.9% and 910.6 is rounded to 911 mm, while 5 and 6
    // become the 5/6 on the bed. The status bar and the dock label must hold the same string.
    placement.update_placement_summary({41.87, 5, 6, 910.6});
    const QString want = QStringLiteral("Build-area occupancy: 41.9% | on bed: 5/6 | estimated transitions: 911 mm");
    EXPECT_EQ(w.statusBar()->currentMessage(), want);
    ASSERT_NE(gui_test::parts(w).right.placement, nullptr);
    EXPECT_EQ(gui_test::parts(w).right.placement->placement_summary->text(), want);

    // An empty result still writes a full line of zeros, so the figures of the previous
    // arrangement do not stay on screen.
    placement.update_placement_summary({});
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QStringLiteral("Build-area occupancy: 0.0% | on bed: 0/0 | estimated transitions: 0 mm"));
}

namespace {

// Puts a ready-made record into the window, so a test needs no file on disk and can change fields
// such as contours or visible beforehand.
void place(main::MainWindow& w, scene::SceneModelPtr model) {
    gui_test::add_scene_record(w, std::move(model), true);
}

}  // namespace

TEST(PlacementController, ArrangementIsOneUndoableStepWithBothOrders) {
    // Each round opens its own window, so the undo stack starts empty and a size of 1 counts this
    // arrangement alone.
    for (const bool drawings : {false, true}) {
        main::MainWindow w;
        w.set_language(QStringLiteral("en"));
        ASSERT_NE(gui_test::parts(w).left.project_files, nullptr);
        if (drawings) {
            place(w, scene::test::drawing_record("b.dxf", {0, 0, 300, 200}));
            place(w, scene::test::drawing_record("a.dxf", {0, 0, 400, 300}));
        } else {
            place(w, scene::test::mesh_record("b.stl", {0, 0, 0, 300, 200, 50}));
            place(w, scene::test::mesh_record("a.stl", {0, 0, 0, 400, 300, 50}));
        }
        const auto before_a = gui_test::parts(w).central.viewport->model_state(drawings ? "a.dxf" : "a.stl");
        w.placement_controller().auto_arrange_models(50, QStringLiteral("side"));
        ASSERT_EQ(w.history_controller().history.undo_stack.size(), 1u) << drawings;
        // std::get throws if the step is of another type, so this line also checks that the
        // arrangement was recorded as one batch of state changes. The step carries the print order
        // before and after beside the placements. It is a reference into the stack entry, so it is
        // read before the undo below.
        const auto& step = std::get<main::BatchStateStep>(w.history_controller().history.undo_stack[0]->step);
        EXPECT_TRUE(step.before_order.has_value());
        EXPECT_TRUE(step.after_order.has_value());
        EXPECT_FALSE(step.selection_paths.has_value());
        EXPECT_TRUE(w.statusBar()->currentMessage().startsWith(QStringLiteral("Build-area occupancy: ")));
        // The arranged print order is the project's at once, not only once something else reports.
        std::vector<std::string> dock_order;
        // The dock's list is the reference: the same paths in the same order must stand in the
        // project's settings.
        for (const QString& path : gui_test::parts(w).right.placement->print_order()) dock_order.push_back(path.toStdString());
        EXPECT_EQ(w.document().settings().placement.print_order, dock_order) << drawings;
        w.history_controller().undo_last_action();
        EXPECT_EQ(gui_test::parts(w).central.viewport->model_state(drawings ? "a.dxf" : "a.stl"), before_a) << drawings;
    }
}

namespace murvane::main {
// Records shown by their placement in failure messages.
void PrintTo(const DocumentModel& model, std::ostream* out) {
    *out << model.placement.to_json().dump() << " scale " << model.scale;
}
}  // namespace murvane::main

namespace {

// One way of packing. The name goes into failure messages and the flag tells place_pair which kind
// of record to add.
struct Route {
    const char* name;
    bool drawings;
};
// Meshes alone take the rectangles, a project with drawings the footprints.
const Route kRoutes[] = {{"rectangles", false}, {"footprints", true}};

// Adds b before a and returns the paths in that order, so index 1 is the larger model, 400 by 300.
// The drawings have the same width and depth as the meshes, which keeps the two routes comparable.
std::vector<std::string> place_pair(main::MainWindow& w, bool drawings) {
    if (drawings) {
        place(w, scene::test::drawing_record("b.dxf", {0, 0, 300, 200}));
        place(w, scene::test::drawing_record("a.dxf", {0, 0, 400, 300}));
        return {"b.dxf", "a.dxf"};
    }
    place(w, scene::test::mesh_record("b.stl", {0, 0, 0, 300, 200, 50}));
    place(w, scene::test::mesh_record("a.stl", {0, 0, 0, 400, 300, 50}));
    return {"b.stl", "a.stl"};
}

}  // namespace

// The arrangement starts from the document's records whatever the scene shows, writes its result
// there, and the scene follows the document, on undo too.
TEST(PlacementController, ArrangementWorksOnTheDocumentAndTheSceneFollows) {
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.name);
        std::vector<main::DocumentModel> want;
        {
            // An undisturbed window gives the expected records and is closed before the second one
            // opens. The comparison needs the packer to give equal results for equal input.
            main::MainWindow w;
            place_pair(w, route.drawings);
            w.placement_controller().auto_arrange_models(50, QStringLiteral("side"));
            want = w.document().models();
        }
        main::MainWindow w;
        const std::vector<std::string> paths = place_pair(w, route.drawings);
        const std::vector<main::DocumentModel> opened = w.document().models();
        Viewport* view = gui_test::parts(w).central.viewport;
        // A view gone stale: one model turned and scaled in the scene alone.
        scene::ModelPlacementState stale = *view->model_state(paths[1]);
        // The 400 by 300 model becomes 800 by 600 in the scene and is then turned to 600 by 800.
        // An arrangement that read the scene would pack that size and miss the expected records.
        // The assertion after the call makes sure the document did not take the change over, as
        // otherwise there would be no difference left to test.
        stale.rotate_z += 90.0;
        stale.scale_x = 2.0;
        stale.scale_y = 2.0;
        stale.scale_z = 2.0;
        view->apply_model_state(paths[1], stale);
        ASSERT_EQ(w.document().models(), opened);
        // Turns the scene model of each path back into a document record and compares the two; a
        // model missing from the scene counts as a mismatch. It reads the document at the time of
        // the call, so it serves both after the arrangement and after undo.
        const auto scene_shows_the_document = [&] {
            for (const main::DocumentModel& record : w.document().models()) {
                const scene::SceneModel* model = view->find_model(record.path);
                if (!model || !(main::document_model_of(*model) == record)) return false;
            }
            return true;
        };

        w.placement_controller().auto_arrange_models(50, QStringLiteral("side"));
        ASSERT_EQ(w.history_controller().history.undo_stack.size(), 1u);
        // Without this check, an arrangement that moved nothing in either window would also match
        // the expected records.
        EXPECT_NE(w.document().models(), opened);
        EXPECT_EQ(w.document().models(), want);
        EXPECT_TRUE(scene_shows_the_document());

        // Undo has to bring back the records as they were opened, and the scene with them, not the
        // turned and scaled model the scene showed just before the arrangement.
        w.history_controller().undo_last_action();
        EXPECT_EQ(w.document().models(), opened);
        EXPECT_TRUE(scene_shows_the_document());
    }
}

// No trial of the search reaches the operator's scene: it changes only when it follows the
// document, which holds the arranged records by then.
TEST(PlacementController, ArrangementSearchLeavesTheLiveSceneAlone) {
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.name);
        main::MainWindow w;
        place_pair(w, route.drawings);
        ASSERT_TRUE(w.document().settings().placement.auto_rotate);  // the rectangles try turned trials too
        Viewport* view = gui_test::parts(w).central.viewport;
        std::vector<std::vector<main::DocumentModel>> seen;  // the document at each change of the scene
        // The slot runs directly inside the emitting call, as sender and context are the same
        // object, so each entry is the document exactly as it stood when the scene changed.
        const QMetaObject::Connection watch = QObject::connect(
            view, &scene::Scene3D::model_records_changed, view, [&] { seen.push_back(w.document().models()); });
        w.placement_controller().auto_arrange_models(50, QStringLiteral("side"));
        // The slot writes into seen, which is destroyed before the window. A change reported while
        // the window closes would otherwise reach a dead vector.
        QObject::disconnect(watch);
        ASSERT_EQ(w.history_controller().history.undo_stack.size(), 1u);
        // With no change reported, the comparison below would be 0 against 0 and pass without
        // having checked anything.
        ASSERT_FALSE(seen.empty());
        // Tells whether a snapshot already held the final records. Each record of the current
        // document is looked up by path and must be equal, whatever its position in the vector.
        const auto arranged = [&](const std::vector<main::DocumentModel>& document) {
            for (const main::DocumentModel& record : w.document().models()) {
                const auto held = std::find_if(document.begin(), document.end(),
                                               [&](const main::DocumentModel& m) { return m.path == record.path; });
                if (held == document.end() || !(*held == record)) return false;
            }
            return true;
        };
        // The two numbers match only if no snapshot came too early, so a single trial position
        // shown in the scene is enough to fail.
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(), arranged), static_cast<long>(seen.size()))
            << "the scene changed before the document held the arrangement";
    }
}

TEST(PlacementController, CopiesAreOneUndoStepAndTheirFilesStay) {
    // The process id keeps test runs at the same time apart, and a folder left under the same name
    // is removed so that the test starts from an empty one.
    const auto root = std::filesystem::temp_directory_path() / ("murvane_copy_cmd_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    const auto source = root / "wall.dxf";
    // A real file is needed here, a rectangle of 100 by 50, because a copy is a new file on disk
    // that the scene loads in its turn.
    scene::test::write_dxf(source, {{{0, 0}, {100, 0}, {100, 50}, {0, 50}}}, true);

    main::MainWindow w;
    // The copies go into project_copies below this folder, so it has to be set before the copying
    // starts. Otherwise they would not land where the test looks for them and clears them away.
    w.folders.user_data_root = root;
    Viewport* view = gui_test::parts(w).central.viewport;
    ASSERT_TRUE(gui_test::add_model_file(w, source.string()));
    view->select_models({source.string()});

    // The count includes the source: 3 makes two new files, wall_copy_1 and wall_copy_2. Both
    // enter the history as one step, and the last copy becomes the active model.
    w.placement_controller().copy_selected_model(3);
    const auto copy1 = root / "project_copies" / "wall_copy_1.dxf";
    const auto copy2 = root / "project_copies" / "wall_copy_2.dxf";
    EXPECT_TRUE(view->has_model(copy1.string()));
    EXPECT_TRUE(view->has_model(copy2.string()));
    ASSERT_EQ(w.history_controller().history.undo_stack.size(), 1u);
    const auto& step = std::get<main::AddModelsStep>(w.history_controller().history.undo_stack[0]->step);
    EXPECT_EQ(step.records.size(), 2u);
    EXPECT_EQ(step.active_after, copy2.string());

    w.history_controller().undo_last_action();
    EXPECT_FALSE(view->has_model(copy1.string()));
    EXPECT_FALSE(view->has_model(copy2.string()));
    EXPECT_TRUE(std::filesystem::exists(copy1));
    EXPECT_TRUE(std::filesystem::exists(copy2));

    // A count of 1 copies nothing.
    w.placement_controller().copy_selected_model(1);
    // The undo above has already emptied the stack, so 0 means that this call added no step.
    EXPECT_EQ(w.history_controller().history.undo_stack.size(), 0u);
    std::filesystem::remove_all(root);
}

TEST(PlacementController, NothingVisibleToArrange) {
    main::MainWindow w;
    w.set_language(QStringLiteral("en"));
    auto hidden = scene::test::mesh_record("h.stl", {0, 0, 0, 10, 10, 10});
    // The project is not empty, but its only model is hidden, so the request has to look at
    // visibility and not just at the number of records.
    hidden->visible = false;
    place(w, hidden);
    gui_test::BoxAnswer box;
    // Set up before the call, because the message box opens and is answered inside it. The answer
    // struct is read once the call has returned.
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    w.placement_controller().auto_arrange_models(50, QString());
    EXPECT_TRUE(box.text.contains(QStringLiteral("No visible models are available for automatic placement")));
    EXPECT_TRUE(box.title.contains(QStringLiteral("Automatic placement")));
    EXPECT_TRUE(w.history_controller().history.undo_stack.empty());
}

namespace {

// Returns the names of the events that start with the prefix, in the order of the journal's
// records, so a test can check which was written first. Calling rfind with position 0 compares
// only the start of the name.
std::vector<std::string> event_names(main::MainWindow& w, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& record : w.services.diagnostics->records())
        if (record.kind == "event" && record.name.rfind(prefix, 0) == 0) out.push_back(record.name);
    return out;
}

}  // namespace

TEST(PlacementController, PackerFailureIsJournalledBeforeTheRequestAndChangesNothing) {
    main::MainWindow w;
    w.set_language(QStringLiteral("en"));
    place(w, scene::test::drawing_record("b.dxf", {0, 0, 300, 200}));
    place(w, scene::test::drawing_record("a.dxf", {0, 0, 400, 300}));
    // Kept to show that a failed arrangement leaves the model where it was.
    const auto before = gui_test::parts(w).central.viewport->model_state("a.dxf");
    gui_test::parts(w).central.viewport->table_size[0] = 0.0;  // a bed of no width: the packer refuses it
    gui_test::BoxAnswer box;
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    // Goes through the dock's signal, not a direct call to auto_arrange_models, so that whatever
    // is connected to it runs as well.
    emit gui_test::parts(w).right.placement->placement_requested(50.0, QStringLiteral("side"));
    EXPECT_EQ(box.text, QStringLiteral("Models could not be arranged:\nInvalid printer bed bounds"));
    // The expected list has the error first, so the request is journalled only once the failed
    // attempt is over.
    EXPECT_EQ(event_names(w, "AUTO_ARRANGE"), (std::vector<std::string>{"AUTO_ARRANGE_ERROR", "AUTO_ARRANGE_REQUEST"}));
    EXPECT_EQ(gui_test::parts(w).central.viewport->model_state("a.dxf"), before);
    EXPECT_TRUE(w.history_controller().history.undo_stack.empty());
}

namespace {

// Probes for the geometry library's failure, as GEOS fails on a topology conflict: while packing
// (every repairing union of a collection) or while outlining a drawing (every repairing
// operation on a polygon, such as cutting a hole out of its outline).
bool fails_on_collections(const GEOSGeometry* g) { return geos_wrap::type_id(g) == GEOS_GEOMETRYCOLLECTION; }
bool fails_on_polygons(const GEOSGeometry* g) { return geos_wrap::type_id(g) == GEOS_POLYGON; }

// Keeps a probe installed for as long as the object lives. The destructor clears it even when an
// assertion or exception leaves the scope early, so the fault does not reach later tests. It sets
// null and not the probe that was there before, so two of these must not be nested.
struct FaultProbe {
    explicit FaultProbe(geos_wrap::detail::FaultProbe probe) { geos_wrap::detail::set_fault_probe(probe); }
    ~FaultProbe() { geos_wrap::detail::set_fault_probe(nullptr); }
};

}  // namespace

TEST(PlacementController, GeometryLibraryFailureNamesTheModelsNotTheLibrary) {
    struct Case {
        const char* name;
        geos_wrap::detail::FaultProbe probe;
        // Gives the second drawing an inner contour, so that outlining it includes the cut the
        // polygon probe makes fail.
        bool hole;
    };
    const Case cases[] = {
        {"packing", fails_on_collections, false},
        {"outline with a hole", fails_on_polygons, true},
    };
    // The models are named in the order they were added, b before a, and the text is compared
    // whole, so any wording taken from the library would fail it.
    const std::pair<const char*, std::string> languages[] = {
        {"en", "Models could not be arranged:\nthe outlines of b.dxf, a.dxf could not be processed. Check and repair "
               "the models."},
        {"ru", "Не удалось разместить модели:\nне удалось обработать контуры моделей b.dxf, a.dxf. Проверьте и "
               "исправьте модели."},
    };
    for (const Case& c : cases) {
        for (const auto& [language, want] : languages) {
            SCOPED_TRACE(std::string(c.name) + ", " + language);
            main::MainWindow w;
            w.set_language(QString::fromUtf8(language));
            place(w, scene::test::drawing_record("b.dxf", {0, 0, 300, 200}));
            auto a = scene::test::drawing_record("a.dxf", {0, 0, 400, 300});
            // An inner rectangle from 100, 100 to 300, 200 within the 400 by 300 outline, closed
            // by repeating its first point.
            if (c.hole) a->contours.push_back({{100, 100}, {300, 100}, {300, 200}, {100, 200}, {100, 100}});
            place(w, a);
            const auto before = gui_test::parts(w).central.viewport->model_state("a.dxf");
            gui_test::BoxAnswer box;
            {
                // The probe covers only the request. The checks after this block and the closing
                // of the window run with the library working again.
                const FaultProbe probe(c.probe);
                gui_test::answer_next_box(QMessageBox::Ok, &box);
                emit gui_test::parts(w).right.placement->placement_requested(50.0, QStringLiteral("side"));
            }
            EXPECT_EQ(box.text.toStdString(), want);
            // One side is a std::string, so the contents are compared; two plain char pointers
            // would compare their addresses.
            EXPECT_EQ(box.title.toStdString(), language == std::string("en") ? "Automatic placement"
                                                                                : "Автоматическое размещение");
            // The journal must hold the same translated text as the box, exactly once. With no
            // UNHANDLED_EXCEPTION beside it, the failure was dealt with where the arrangement runs
            // and did not travel up to the general handler.
            const auto errors = w.services.diagnostics->events("AUTO_ARRANGE_ERROR");
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].fields["error"], want);
            EXPECT_TRUE(w.services.diagnostics->events("UNHANDLED_EXCEPTION").empty());
            EXPECT_EQ(gui_test::parts(w).central.viewport->model_state("a.dxf"), before);
            EXPECT_TRUE(w.history_controller().history.undo_stack.empty());
        }
    }
}

TEST(PlacementController, ArrangingAnArrangedProjectAddsNoStep) {
    for (const bool drawings : {false, true}) {
        main::MainWindow w;
        const std::string ext = drawings ? ".dxf" : ".stl";
        // The widths come to 200, 250 and 300, so no two of the three models could be swapped
        // without a visible change.
        for (int i = 0; i < 3; ++i) {
            const std::string path = "m" + std::to_string(i) + ext;
            place(w, drawings ? scene::test::drawing_record(path, {0, 0, 200.0 + 50 * i, 150})
                              : scene::test::mesh_record(path, {0, 0, 0, 200.0 + 50 * i, 150, 40}));
        }
        w.placement_controller().auto_arrange_models(50, QStringLiteral("side"));
        ASSERT_EQ(w.history_controller().history.undo_stack.size(), 1u) << drawings;
        // The second run starts from the first one's result and has to arrive at the same records.
        // A model that moved would show up as a second step.
        w.placement_controller().auto_arrange_models(50, QStringLiteral("side"));
        EXPECT_EQ(w.history_controller().history.undo_stack.size(), 1u) << drawings;
    }
}

TEST(PlacementController, CopyEdgeCases) {
    const auto root = std::filesystem::temp_directory_path() / ("murvane_copy_cases_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    const auto source = root / "wall.dxf";
    scene::test::write_dxf(source, {{{0, 0}, {100, 0}, {100, 50}, {0, 50}}}, true);

    {
        // A hidden source is copied as a visible model.
        main::MainWindow w;
        // The two blocks use separate user folders, so the copies made in one do not meet the
        // files of the other.
        w.folders.user_data_root = root / "hidden";
        Viewport* view = gui_test::parts(w).central.viewport;
        ASSERT_TRUE(gui_test::add_model_file(w, source.string()));
        // The source is hidden through the document, yet it can still be selected and copied. Only
        // the copy's own state is checked for being visible.
        w.document().set_file_visible(QString::fromStdString(source.string()), false);
        view->select_models({source.string()});
        w.placement_controller().copy_selected_model(2);
        const auto copy = root / "hidden" / "project_copies" / "wall_copy_1.dxf";
        ASSERT_TRUE(view->has_model(copy.string()));
        const auto state = view->model_state(copy.string());
        ASSERT_TRUE(state.has_value());
        // A state without a visible value counts as visible, hence the default of true.
        EXPECT_TRUE(state->visible.value_or(true));
        EXPECT_EQ(w.history_controller().history.undo_stack.size(), 1u);
    }
    {
        // A copy the scene cannot load leaves selection, list and history as they were.
        main::MainWindow w;
        w.folders.user_data_root = root / "broken";
        Viewport* view = gui_test::parts(w).central.viewport;
        const auto broken = root / "broken.dxf";
        // The file is sound while it is added, so the source model loads. It is overwritten only
        // afterwards, which moves the failure to the copies.
        std::filesystem::copy_file(source, broken);
        ASSERT_TRUE(gui_test::add_model_file(w, broken.string()));
        view->select_models({broken.string()});
        // Leaves only the opening signature of a binary DXF with no drawing behind it. The length
        // is given because the text ends in a zero byte, where the plain constructor would stop:
        // 18 letters and spaces, two line-end characters, \x1a and the zero make 22.
        std::ofstream(broken, std::ios::trunc | std::ios::binary) << std::string("AutoCAD Binary DXF\r\n\x1a\0", 22);
        const int rows = w.project_file_count();
        w.placement_controller().copy_selected_model(3);
        EXPECT_EQ(w.project_file_count(), rows);
        EXPECT_EQ(view->models.size(), 1u);
        EXPECT_EQ(view->selected_model_paths_in_order(), std::vector<std::string>{broken.string()});
        EXPECT_TRUE(w.history_controller().history.undo_stack.empty());
    }
    std::filesystem::remove_all(root);
}

TEST(PlacementController, ArrangedDrawingsAreDrawnWhereTheirBoundsSay) {
    main::MainWindow w;
    w.resize(1600, 950);
    w.show();
    // The view needs its final size before pixels are compared, so the test stops here if the
    // window does not appear in time.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    Viewport* view = gui_test::parts(w).central.viewport;
    place(w, scene::test::drawing_record("a.dxf", {0, 0, 600, 400}));
    place(w, scene::test::drawing_record("b.dxf", {0, 0, 500, 300}));
    place(w, scene::test::drawing_record("c.dxf", {0, 0, 400, 250}));
    w.placement_controller().auto_arrange_models(50, QStringLiteral("side"));
    ASSERT_EQ(w.history_controller().history.undo_stack.size(), 1u);
    // Neither a selection nor an active model remains, as a highlighted outline could be drawn in
    // a different colour from the one looked for below.
    view->select_models({});
    view->active_model_path.reset();
    // Look at the arranged group from close by.
    double xmax = 0, ymax = 0;
    // Finds the largest right and upper edges, counted from 0. The camera aims at half of each,
    // which is the middle of an arrangement that starts near the bed's origin.
    for (const auto& model : view->models) {
        xmax = std::max(xmax, model->display_bounds->xmax);
        ymax = std::max(ymax, model->display_bounds->ymax);
    }
    view->camera_target = {xmax / 2, ymax / 2, 0.0};
    view->zoom = 3.0;
    // update only schedules a repaint. Processing events lets the pending work finish with the new
    // camera before the picture is taken.
    view->update();
    QCoreApplication::processEvents();
    const QImage picture = view->grabFramebuffer();
    const auto dir = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(picture.save(QString::fromStdString((dir / "arranged_drawings.png").string())));
    // The picture is in device pixels while projected points are in widget units. On a display
    // with a scale of 2, a view 1000 wide gives a picture 2000 wide, and the point 300, 200 is
    // looked up at 600, 400.
    const double ratio = picture.width() / static_cast<double>(view->width());
    for (const auto& model : view->models) {
        ASSERT_TRUE(model->display_bounds.has_value());
        const auto& b = *model->display_bounds;
        // The middle of the left edge of each outline, in the drawings' colour.
        const auto at = view->interaction().project_world_to_screen(b.xmin, (b.ymin + b.ymax) / 2, 0.5);
        ASSERT_TRUE(at.has_value()) << model->path;
        // Searches a square of 7 by 7 pixels, as rounding and smoothing can shift a thin line
        // slightly, and both loops end at the first hit. Each channel may be off by 3, so red may
        // be 40 to 46, green 117 to 123 and blue 176 to 182.
        bool found = false;
        const QPoint centre((at->x() * ratio), (at->y() * ratio));
        for (int dy = -3; dy <= 3 && !found; ++dy)
            for (int dx = -3; dx <= 3 && !found; ++dx) {
                const QPoint p = centre + QPoint(dx, dy);
                // A square near the border can reach outside the picture, where pixelColor has no
                // valid pixel to read.
                if (!picture.rect().contains(p)) continue;
                const QColor c = picture.pixelColor(p);
                found = std::abs(c.red() - 43) <= 3 && std::abs(c.green() - 120) <= 3 && std::abs(c.blue() - 179) <= 3;
            }
        EXPECT_TRUE(found) << model->path;
    }
}

// A model taller than the work height is cut when sliced, so Arrange does not count it as on the
// bed, whichever route placed it.
TEST(PlacementController, ModelsAboveTheWorkHeightAreNotOnTheBed) {
    // A single drawing among the meshes is enough to move the whole project to the footprint
    // route.
    struct Case {
        const char* route;
        bool with_drawing;
        const char* count;
    } cases[] = {{"rectangles", false, "on bed: 2/4"}, {"footprints", true, "on bed: 3/5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        main::MainWindow w;
        w.set_language(QStringLiteral("en"));
        // The expected counts rest on this height. 1500 and 1200 are above it, while 100 and
        // exactly 1000 are not, which gives 2/4; the flat drawing makes it 3/5.
        ASSERT_EQ(gui_test::parts(w).central.viewport->table_size[2], 1000.0);
        place(w, scene::test::mesh_record("tall_1500.stl", {0, 0, 0, 400, 400, 1500}));
        place(w, scene::test::mesh_record("tall_1200.stl", {0, 0, 0, 400, 400, 1200}));
        place(w, scene::test::mesh_record("low_a.stl", {0, 0, 0, 400, 400, 100}));
        place(w, scene::test::mesh_record("low_b.stl", {0, 0, 0, 400, 400, 1000}));
        if (c.with_drawing) place(w, scene::test::drawing_record("plan.dxf", {0, 0, 300, 200}));
        w.placement_controller().auto_arrange_models(50, QStringLiteral("side"));
        EXPECT_TRUE(w.statusBar()->currentMessage().contains(QLatin1String(c.count)))
            << w.statusBar()->currentMessage().toStdString();
    }
}

// The wall, the planter, two towers, the arch and the stepped corbel on the 3000 × 2500 printer:
// whatever the print sequence, the placement mode and the route, every model Arrange counts on
// the bed passes the slice's head check, which takes the head's reach and gap from the same
// printer profile.
TEST(PlacementController, ModelsCountedOnTheBedPassTheHeadCheck) {
    // A model reduced to its name and its box, which is what the mesh record is built from. The
    // tallest piece is 950, below the work height of 1000 a new window starts with, so height
    // alone takes none of them out of the count.
    struct Element {
        const char* path;
        scene::Box3 box;
    };
    const Element elements[] = {
        {"wall_with_window.stl", {0, 0, 0, 2000, 300, 900}}, {"planter.stl", {0, 0, 0, 1200, 600, 500}},
        {"tower_a.stl", {0, 0, 0, 500, 500, 950}},          {"tower_b.stl", {0, 0, 0, 500, 500, 950}},
        {"arch.stl", {0, 0, 0, 1400, 350, 800}},            {"stepped_corbel.stl", {0, 0, 0, 600, 450, 400}},
    };
    // Every print sequence, every placement mode, both routes (a drawing takes the footprints).
    const struct {
        const char* sequence;
        const char* mode;
        bool with_drawing;
    } cases[] = {{"by_layer", "side", false},     {"sequential", "center", false},   {"batched", "print_order", false},
                 {"islands", "side", false},       {"by_layer", "center", true},      {"batched", "side", true},
                 {"islands", "print_order", true}, {"sequential", "side", true}};
    // Eight rounds out of the 24 that 4 sequences, 3 modes and 2 routes would give. Each sequence
    // comes up once on either route, and each mode at least once on either route.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& [sequence, mode, with_drawing] = cases[i];
        SCOPED_TRACE(std::string(sequence) + " / " + mode + (with_drawing ? " / with a drawing" : ""));
        main::MainWindow w;
        // The first two layouts are kept as pictures, in English and in Russian.
        const bool english = i != 1;
        // The second round skips this and keeps the language the window opens with, which has to
        // be Russian for the count text checked at the end.
        if (english) w.language_switch().change_language("English");
        if (i < 2) {
            w.resize(1600, 950);
            w.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        }
        Viewport* view = gui_test::parts(w).central.viewport;
        // The workspace limits further down are written out as 3000 by 2500, so a window that
        // opened with another bed must stop the test here.
        ASSERT_EQ(view->bed_extents(), (scene::BedExtents{0, 3000, 0, 2500}));
        const print_sequence::HeadClearance head = w.placement_controller().active_head_clearance();
        // Ties the test to a known head: the front reach and the gap add up to 130. With another
        // default profile the layout would be judged by different distances.
        ASSERT_EQ(head.front + head.safety_gap, 130.0);
        // The arrangement takes a mode but no sequence as an argument, so the sequence has to be
        // in the dock before the call.
        gui_test::parts(w).right.placement->set_print_sequence_mode(QString::fromLatin1(sequence));
        for (const Element& e : elements) place(w, scene::test::mesh_record(e.path, e.box));
        if (with_drawing) place(w, scene::test::drawing_record("plan.dxf", {0, 0, 300, 200}));
        w.placement_controller().auto_arrange_models(50, QString::fromLatin1(mode));

        safety_analysis::SafetyOptions options;
        options.workspace_bounds = {0, 3000, 0, 2500};
        options.head_left_mm = head.left;
        options.head_right_mm = head.right;
        options.head_front_mm = head.front;
        options.head_back_mm = head.back;
        options.head_safety_gap_mm = head.safety_gap;
        // No support is asked for, as the path built below is a single outline with no layers
        // under it.
        options.minimum_support_ratio = 0.0;
        int on_bed = 0;
        for (const auto& model : view->models) {
            const auto b = model->display_bounds;
            ASSERT_TRUE(b) << model->path;
            // A model left outside the bed is neither checked nor counted. Edges exactly on 0,
            // 3000 or 2500 still belong to the bed.
            if (b->xmin < 0 || b->ymin < 0 || b->xmax > 3000 || b->ymax > 2500) continue;
            // A toolpath that runs round the model's outline, the farthest any bead of it reaches.
            Toolpath path;
            // Four corners need five points: the first is repeated so that the last side is
            // travelled as well.
            for (const auto& [x, y] : {std::pair{b->xmin, b->ymin}, {b->xmax, b->ymin}, {b->xmax, b->ymax},
                                       {b->xmin, b->ymax}, {b->xmin, b->ymin}})
                path.moves.push_back({x, y, 10.0, true, 1000.0, 0.0});
            // The path holds this one model only, so its neighbours play no part in the result.
            const auto report = safety_analysis::analyze_toolpath_safety(path, 50.0, options);
            EXPECT_EQ(report.head_clearance_violations, 0) << model->path << " at " << b->xmin << ", " << b->ymin
                                                           << " … " << b->xmax << ", " << b->ymax;
            ++on_bed;
        }
        EXPECT_GE(on_bed, 4);  // most of them, even spaced by the envelope in sequential mode
        // The count taken here from the bounds must be the one Arrange reports, for example 5/6
        // when one of six models stays outside. A model on the bed that was left out, or one
        // outside that was counted, would both fail.
        const QString count = QString::fromUtf8(english ? "on bed: %1/%2" : "на столе: %1/%2").arg(on_bed).arg(view->models.size());
        EXPECT_TRUE(w.statusBar()->currentMessage().contains(count))
            << w.statusBar()->currentMessage().toStdString() << " / " << count.toStdString();
        if (i < 2) {
            // Lets the window repaint with the new layout before it is grabbed.
            QApplication::processEvents();
            w.grab().save(QString::fromStdString(
                (std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots" /
                 (std::string("arrange_head_clearance_") + (english ? "en" : "ru") + ".png"))
                    .string()));
        }
    }
}
