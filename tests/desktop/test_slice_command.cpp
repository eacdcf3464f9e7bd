// The slice command in a window: its refusals with a recording runner, and the journalled
// request of each route before the task is handed over.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "units/task_runner.h"
#include "units/import_controller.h"
#include "units/slice_controller.h"
#include "units/slice_parameters.h"
#include "units/project_serializer.h"
#include "core/project_settings.h"
#include "document/project_document.h"
#include "core/profile_manager.h"
#include "engine/slicer_adapter.h"
#include "gui_test_support.h"
#include "units/diagnostics.h"
#include "window/main_window.h"
#include "scene/viewport.h"
#include "slice_command_support.h"
#include "tests/mesh_fixture.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"
#include "tests/desktop/scene_fixture.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using json_io::Json;
using main::MainWindow;
using main::CommandTask;
using namespace slice_command_test;
namespace fs = std::filesystem;

namespace {

// The refusal's text is the same in both languages: the English case below expects this Russian
// sentence under an English title.
const QString VASE_TEXT = QStringLiteral(
    "Режим вазы нельзя использовать с режимом «Все детали по слоям». Выберите печать по одной, пакетами слоёв или "
    "островами.");

// Leaves the window with an imported script as its postprocessor, which makes the slice command
// ask a question before going on. The profile is selected by the name the import returns, not by
// the file name, and each caller passes its own folder.
void select_untrusted_script(MainWindow& w, const std::string& folder) {
    const fs::path dir = gui_test::data_dir() / "slice_command" / folder;
    fs::create_directories(dir);
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // on disk before the import reads it.
    std::ofstream(dir / "post.py") << "print('x')\n";
    const auto imported = w.services.manager->import_postprocessor_script(dir / "post.py");
    select_profile(w, QStringLiteral("postprocessor"), QString::fromStdString(imported.first));
}

// A project holding vase mode with the by-layer order, which the window itself never leaves
// (vase mode switches the order): set with the document's signals blocked, so no view follows.
void set_vase_by_layer(MainWindow& w) {
    project_settings::ProjectSettings settings = w.document().settings();
    // Only the drawing's vase mode is set, so a caller also has to add a visible drawing for the
    // refusal to come up.
    settings.dxf_vase_mode = true;
    settings.placement.print_sequence_mode = "by_layer";
    const QSignalBlocker block(&w.document());
    w.document().set_settings(settings);
}

// Puts a model into the scene without reading a file, so the path need not exist. A drawing gets a
// contour because its route writes the visible drawings into a combined file; a mesh gets only
// path and kind, which is enough as long as the task is recorded and not run.
scene::SceneModelPtr add_record(MainWindow& w, const std::string& path, const std::string& kind, bool visible = true) {
    auto model = std::make_shared<scene::SceneModel>();
    model->path = path;
    model->kind = kind;
    model->visible = visible;
    if (kind == "dxf") {
        // The first point is repeated at the end to close the 400 by 300 rectangle. The bounds are
        // written by hand and have to be changed together with the points.
        model->contours = {{{0, 0}, {400, 0}, {400, 300}, {0, 300}, {0, 0}}};
        model->bounds = scene::XYBounds{0, 0, 400, 300};
    }
    gui_test::add_scene_record(w, model, true);
    return model;
}

// Only the open edges vary, so they alone decide: with 2 or 4 the command asks before slicing,
// with 0 it goes on without a question. Tests file the report under the model's path, the key by
// which the command finds it.
mesh_diagnostics::MeshDiagnosticReport topology_report(int open_edges) {
    mesh_diagnostics::MeshDiagnosticReport report;
    report.open_edges = open_edges;
    report.non_manifold_edges = 0;
    report.inconsistent_edges = 0;
    report.tiny_components = 0;
    report.potential_self_intersections = 0;
    return report;
}

// Holds a window whose slice tasks are recorded instead of run. The recorder is called at the
// handover and notes at that moment whether the request is in the journal and what the progress
// label says. Read after slice_model() had returned, the same facts would not prove their order.
class SliceCommand : public ::testing::Test {
protected:
    SliceCommand() {
        slice.slice_task_recorder = [this](const QString& name, const CommandTask& task) {
            recorded.push_back({name, task, journal_has_request(), gui_test::parts(w).status.progress_label->text()});
        };
        // This profile brings up no question about a script, so a test has to answer only the
        // boxes it provokes itself.
        select_profile(w, QStringLiteral("postprocessor"), QStringLiteral("ZU1"));
    }
    bool journal_has_request() { return !events(w, "SLICE_REQUEST").empty(); }

    struct Recorded {
        QString name;
        CommandTask task;
        bool request_journalled;
        QString label;
    };
    MainWindow w;
    // Bound to the window's controller, so w must stay declared above it: members are initialised
    // in the order of their declaration.
    main::SliceController& slice = w.slice();
    std::vector<Recorded> recorded;
};

}  // namespace

// Each case prepares a window that must refuse to slice, with the answers given to its boxes in
// order. The title and text belong to the last box; the earlier ones are only counted. The order
// of the checks is covered too: the first case gets the script question before it hears that
// nothing is visible.
TEST(SliceCommandFailures, EachRefusalReportsAndStartsNothing) {
    struct Case {
        const char* name;
        QString language;
        std::function<void(MainWindow&)> setup;
        std::vector<QMessageBox::StandardButton> answers;
        QString title, text;  // of the last box
    };
    const QString no_models_ru = QStringLiteral("Нет видимых моделей для нарезки.");
    const std::vector<Case> cases = {
        {"nothing visible, after the trust question", "ru", [](MainWindow& w) { select_untrusted_script(w, "a"); },
         {QMessageBox::Yes, QMessageBox::Ok}, "Ошибка нарезки", no_models_ru},
        {"nothing visible, English", "en", [](MainWindow&) {}, {QMessageBox::Ok}, "Slice error",
         "There are no visible models to slice."},
        {"vase by layer", "ru",
         [](MainWindow& w) {
             add_record(w, "/d/plan.dxf", "dxf");
             set_vase_by_layer(w);
         },
         {QMessageBox::Ok}, "Ошибка нарезки", VASE_TEXT},
        {"vase by layer, English", "en",
         [](MainWindow& w) {
             add_record(w, "/d/plan.dxf", "dxf");
             set_vase_by_layer(w);
         },
         {QMessageBox::Ok}, "Slice error", VASE_TEXT},
        {"refused script", "ru",
         [](MainWindow& w) {
             add_record(w, "/m/cube.stl", "stl");
             // Answering No does not end the command quietly: a second box follows with the
             // reason, hence two answers.
             select_untrusted_script(w, "b");
         },
         {QMessageBox::No, QMessageBox::Ok}, "Ошибка нарезки", "Запуск непроверенного постпроцессора отменён."},
        // Below its range: the request would clamp it to 0 in silence.
        {"safe height below the range", "ru",
         [](MainWindow& w) {
             add_record(w, "/d/plan.dxf", "dxf");
             w.services.manager->save("printer", "Typo", Json{{"safe_z_mm", -500}});
             select_profile(w, QStringLiteral("printer"), QStringLiteral("Typo"));
         },
         {QMessageBox::Ok}, "Ошибка нарезки",
         "Значение safe_z_mm = -500 в профиле «Typo» (Принтер) вне допустимого диапазона 0…100000. Исправьте "
         "профиль и повторите нарезку."},
        {"corner speed below the range, English", "en",
         [](MainWindow& w) {
             add_record(w, "/d/plan.dxf", "dxf");
             // Stored as a float, so the message shows 0.0, while the integer -500 of the case
             // above appears without a decimal part. The text repeats the profile's value in the
             // form it was saved.
             w.services.manager->save("process", "Slow corners", Json{{"minimum_corner_speed_percent", 0.0}});
             select_profile(w, QStringLiteral("process"), QStringLiteral("Slow corners"));
         },
         {QMessageBox::Ok}, "Slice error",
         "The value minimum_corner_speed_percent = 0.0 in the profile “Slow corners” (Process) is outside the allowed "
         "range 5…100. Correct the profile and slice again."},
        {"declined unsafe mesh", "en",
         [](MainWindow& w) {
             add_record(w, "/m/holed.stl", "stl");
             // Four open edges bring up the question. Declining it opens no error box, so this
             // case has a single answer, and its empty text means that the box's wording is not
             // compared.
             w.import().imports.mesh_diagnostics[QStringLiteral("/m/holed.stl")] = topology_report(4);
         },
         {QMessageBox::No}, "Unsafe model topology", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so that models, profile choices and journal entries of one
        // case cannot reach the next.
        MainWindow w;
        w.set_language(c.language);
        int tasks = 0;
        w.slice().slice_task_recorder = [&](const QString&, const CommandTask&) { ++tasks; };
        select_profile(w, QStringLiteral("postprocessor"), QStringLiteral("ZU1"));
        c.setup(w);
        // The answers have to be in place before slice_model() opens the first box, since a modal
        // box waits for its answer.
        BoxSequence boxes(c.answers);
        w.slice().slice_model();
        wait_until([&] { return boxes.seen.size() == c.answers.size(); }, 3000);
        // The wait above may also end by running out of time. This check then stops the test
        // before back() is called on a list that could be empty.
        ASSERT_EQ(boxes.seen.size(), c.answers.size());
        EXPECT_EQ(boxes.seen.back().title, c.title);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(boxes.seen.back().text, c.text);
        }
        // Every refusal here comes before the request is journalled, so the journal holds neither
        // a request nor a started task. The counter covers the handover, and the runner must be
        // idle as well.
        EXPECT_TRUE(events(w, "SLICE_REQUEST").empty());
        EXPECT_TRUE(events(w, "TASK_STARTED").empty());
        EXPECT_EQ(tasks, 0);
        EXPECT_FALSE(w.runner().busy());
        // The outcome of this case stands in the status bar and not in a box, so it needs its own
        // check.
        if (std::string(c.name) == "declined unsafe mesh") {
            EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Slicing cancelled: repair the model topology first."));
        }
    }
}

TEST_F(SliceCommand, DeclinedUnsafeMeshStatusStaysEightSeconds) {
    add_record(w, "/m/holed.stl", "stl");
    w.import().imports.mesh_diagnostics[QStringLiteral("/m/holed.stl")] = topology_report(2);
    BoxSequence boxes({QMessageBox::No});
    slice.slice_model();
    const QString text = QStringLiteral("Нарезка отменена: сначала исправьте топологию модели.");
    EXPECT_EQ(w.statusBar()->currentMessage(), text);
    // The status bar's own timer takes the message away; fired here instead of waited for.
    const QList<QTimer*> timers = w.statusBar()->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    // Exactly one timer directly under the status bar, so timers[0] can only be the one that
    // belongs to the message.
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(timers[0]->interval(), main::UNSAFE_MESH_STATUS_MS);
    EXPECT_EQ(main::UNSAFE_MESH_STATUS_MS, 8000);
    // The message has to survive ordinary event handling and go only when its timer fires. Without
    // this step, a message cleared by some other event would look the same.
    QCoreApplication::processEvents();
    EXPECT_EQ(w.statusBar()->currentMessage(), text);
    ASSERT_TRUE(gui_test::fire(timers[0]));
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
    EXPECT_TRUE(recorded.empty());
}

// The drawing route checks for a running task before it does anything lasting: no combined file,
// no journal entry, no handover. The mesh route, tested further down, journals its request before
// it is refused.
TEST_F(SliceCommand, DrawingRouteWhileBusyLeavesTheCombinedFileAlone) {
    add_record(w, "/d/plan.dxf", "dxf");
    const fs::path combined = w.services.slicer->runtime_path({"combined", "visible_models_combined.dxf"});
    // A marker in the very file that the drawing route writes. If the command prepared the
    // combined drawing before noticing the running task, this text would be gone.
    std::ofstream(combined) << "kept";
    // Read by the worker thread and cleared by the test, hence atomic. The job holds a reference
    // to it, so the test must clear it and wait for the runner before this variable goes out of
    // scope.
    std::atomic<bool> hold{true};
    workers::Job<void> held;
    held.call = [&hold](const workers::JobArguments&) {
        while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // An analysis that returns nothing: its handler has nothing to show.
    w.runner().run(QStringLiteral("analyze"), main::TaskCall<void>{"held", Json::array(), Json::object(), held});
    BoxSequence boxes({QMessageBox::Ok});
    slice.slice_model();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Готово"));
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Выполняется задача. Дождитесь завершения."));
    EXPECT_EQ(test_fixture::read_text(combined), "kept");
    EXPECT_TRUE(events(w, "SLICE_REQUEST").empty());
    EXPECT_TRUE(recorded.empty());
    hold = false;
    wait_idle(w);
}

TEST_F(SliceCommand, MeshRouteJournalsThenShowsBusyThenHandsOverTheTask) {
    add_record(w, "/m/a.stl", "stl");
    add_record(w, "/m/hidden.stl", "stl", false);
    // A copy is changed and set back, so the move reaches the request by way of the document. The
    // 12.5 in the task's arguments shows that it did.
    main::DocumentModel moved = *w.document().model("/m/a.stl");
    moved.placement.move_x = 12.5;
    w.document().set_model(moved);
    w.import().imports.mesh_diagnostics[QStringLiteral("/m/a.stl")] = topology_report(0);
    slice.slice_model();
    ASSERT_EQ(recorded.size(), 1u);
    const Recorded& r = recorded[0];
    EXPECT_EQ(r.name, QStringLiteral("slice"));
    EXPECT_TRUE(r.request_journalled);
    EXPECT_EQ(r.label, QStringLiteral("Анализ геометрии и нарезка..."));
    EXPECT_EQ(r.task.function, "SlicerAdapter.slice_mesh");
    // The mesh task takes one argument, the list of models. That list has one entry, since the
    // hidden model is left out.
    ASSERT_EQ(r.task.args.size(), 1u);
    ASSERT_EQ(r.task.args[0].size(), 1u);
    EXPECT_EQ(r.task.args[0][0]["path"], "/m/a.stl");
    EXPECT_EQ(r.task.args[0][0]["move_x"], 12.5);
    // Only the names are compared with the golden list; the values that matter are checked one by
    // one.
    EXPECT_EQ(names_of(rows_of(r.task.kwargs)), names_of(MESH_GOLDEN));
    EXPECT_EQ(r.task.kwargs["machine"], "zu1");
    // Compared as text because the kind of number counts: 60.0 would equal 60 as a value but not
    // as "60".
    EXPECT_EQ(r.task.kwargs["postprocess_timeout_seconds"].dump(), "60");
    EXPECT_EQ(r.task.kwargs["postprocess_output_limit_kb"].dump(), "512");
    EXPECT_EQ(r.task.kwargs["memory_limit_mb"].dump(), "2048");

    const auto requests = events(w, "SLICE_REQUEST");
    ASSERT_EQ(requests.size(), 1u);
    const Json& f = requests[0]->fields;
    EXPECT_EQ(f["model_type"], "3d");
    // The journal must describe the task that is handed over: the same model list as in its
    // argument, and the settings exactly as the dock gives them.
    EXPECT_EQ(f["models"], r.task.args[0]);
    EXPECT_EQ(f["settings"], gui_test::parts(w).left.settings->values());
    EXPECT_EQ(f["machine"], "zu1");
    ASSERT_EQ(f["profiles"].size(), 5u);
    EXPECT_EQ(f["profiles"]["postprocessor"], "ZU1");
    EXPECT_FALSE(f.contains("visible_models"));
}

TEST_F(SliceCommand, DrawingRouteJournalsEveryVisibleModelAndTheDrawingMap) {
    w.services.manager->save("process", "Fast", Json{{"print_feedrate_mm_min", 5000}});
    select_profile(w, QStringLiteral("process"), QStringLiteral("Fast"));
    // The field is changed after the profile was chosen, so the two disagree: 7000 in the field,
    // 5000 in the profile. The request is expected to carry the profile's 5000, both in the task
    // and in the journal.
    gui_test::parts(w).left.settings->speed->setValue(7000);
    add_record(w, "/d/plan.dxf", "dxf");
    // A visible mesh next to the drawing does not change the route: the request is still a 2d one.
    // The mesh is nevertheless listed among the visible models, while the hidden drawing is not.
    add_record(w, "/m/a.stl", "stl");
    add_record(w, "/d/hidden.dxf", "dxf", false);
    slice.slice_model();
    ASSERT_EQ(recorded.size(), 1u);
    const Recorded& r = recorded[0];
    EXPECT_TRUE(r.request_journalled);
    EXPECT_EQ(r.label, QStringLiteral("Анализ геометрии и нарезка..."));
    EXPECT_EQ(r.task.function, "SlicerAdapter.slice");
    // Unlike the mesh route, this one passes everything by name and leaves the positional
    // arguments empty.
    EXPECT_TRUE(r.task.args.empty());
    EXPECT_EQ(names_of(rows_of(r.task.kwargs)), names_of(CONTOUR_GOLDEN));
    EXPECT_EQ(r.task.kwargs["print_feedrate"], 5000.0);
    EXPECT_EQ(r.task.kwargs["clip_to_workspace"], true);
    EXPECT_TRUE(fs::exists(w.services.slicer->session_root() / "combined" / "visible_models_combined.dxf"));
    EXPECT_TRUE(gui_test::parts(w).log.log->toPlainText().contains(QStringLiteral("Slice: подготовлен общий 2D-файл из видимых деталей: ")));

    const auto requests = events(w, "SLICE_REQUEST");
    ASSERT_EQ(requests.size(), 1u);
    const Json& f = requests[0]->fields;
    EXPECT_EQ(f["model_type"], "2d");
    EXPECT_EQ(f["visible_models"], Json::array({"/d/plan.dxf", "/m/a.stl"}));
    ASSERT_EQ(f["settings"].size(), 25u);
    EXPECT_EQ(f["settings"]["print_feedrate"], 5000.0);
    EXPECT_EQ(f["settings"]["wall_overlap_percent"].dump(), "0");
    // Every journalled setting must be in the task with the same value, so the journal cannot
    // drift from what is sliced. The check goes one way only: the task may have arguments that the
    // journal does not list.
    for (auto it = f["settings"].begin(); it != f["settings"].end(); ++it)
        EXPECT_EQ(r.task.kwargs[it.key()], it.value()) << it.key();
    EXPECT_EQ(f["profiles"]["process"], "Fast");
    EXPECT_FALSE(f.contains("models"));
}

TEST_F(SliceCommand, MeshRouteWhileBusyJournalsAndLabelsBeforeTheRefusal) {
    // Without the recorder the task goes on to the real runner, which is busy with the held one.
    // That is where the refusal tested here comes from.
    slice.slice_task_recorder = nullptr;
    add_record(w, "/m/a.stl", "stl");
    w.import().imports.mesh_diagnostics[QStringLiteral("/m/a.stl")] = topology_report(0);
    std::atomic<bool> hold{true};
    workers::Job<void> held;
    held.call = [&hold](const workers::JobArguments&) {
        while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // An analysis that returns nothing: its handler has nothing to show.
    w.runner().run(QStringLiteral("analyze"), main::TaskCall<void>{"held", Json::array(), Json::object(), held});
    // The held task's own first label comes first, so a late one cannot hide the command's.
    wait_until([&] { return gui_test::parts(w).status.progress_label->text() == QStringLiteral("Запуск задачи"); }, 5000);
    BoxSequence boxes({QMessageBox::Ok});
    slice.slice_model();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Выполняется задача. Дождитесь завершения."));
    // The request is in the journal although nothing was started for it, so an entry there does
    // not mean that a task ran. The label changes just as early and keeps the command's text after
    // the refusal.
    EXPECT_EQ(events(w, "SLICE_REQUEST").size(), 1u);
    EXPECT_EQ(gui_test::parts(w).status.progress_label->text(), QStringLiteral("Анализ геометрии и нарезка..."));
    EXPECT_EQ(events(w, "TASK_STARTED").size(), 1u);  // the held task only
    hold = false;
    wait_idle(w);
}

// The project's settings record and profile choice, set on the document alone, are what the next
// request carries and what a save right after writes; the docks show them.
TEST_F(SliceCommand, TheRequestAndTheSaveCarryTheDocumentsSettingsAndProfiles) {
    w.services.manager->save("process", "Fast", Json{{"print_feedrate_mm_min", 5000}});
    {
        auto* combo = gui_test::parts(w).toolbars.profile_bar->controls.value(QStringLiteral("process"));
        // The combo needs the entry before the document can have it shown. Adding to a combo may
        // change its current entry, so its signals are blocked and the addition does not count as
        // the user's choice.
        const QSignalBlocker block(combo);
        combo->addItem(QStringLiteral("Fast"));
    }
    add_record(w, "/d/plan.dxf", "dxf");
    // The choice first: choosing a profile applies its values to the settings.
    w.document().set_profile(QStringLiteral("process"), QStringLiteral("Fast"));
    // Copied after the profile was chosen, so the copy already holds the profile's speed of 5000.
    // A copy taken earlier would put the old speed back when it is set below.
    project_settings::ProjectSettings settings = w.document().settings();
    EXPECT_EQ(settings.speed, 5000.0);
    settings.layers = 7;
    settings.dxf_layer_height = 12.5;
    settings.bead_width = 44.0;
    settings.seam = "fixed";
    settings.placement.print_sequence_mode = "sequential";
    settings.placement.copy_count = 3;
    w.document().set_settings(settings);
    // The docks take over the new settings while they are being set. The document must still hold
    // exactly this record afterwards, so no view may have written a rounded or limited value back
    // into it.
    ASSERT_EQ(w.document().settings(), settings);
    EXPECT_EQ(gui_test::parts(w).left.settings->record().layers, 7);
    EXPECT_EQ(gui_test::parts(w).right.placement->record(), settings.placement);
    EXPECT_EQ(gui_test::parts(w).toolbars.profile_bar->controls.value(QStringLiteral("process"))->currentText(),
              QStringLiteral("Fast"));

    slice.slice_model();
    ASSERT_EQ(recorded.size(), 1u);
    const Json& kwargs = recorded[0].task.kwargs;
    EXPECT_EQ(kwargs["layers"].dump(), "7");
    EXPECT_EQ(kwargs["layer_height"], 12.5);
    EXPECT_EQ(kwargs["bead_width"], 44.0);
    EXPECT_EQ(kwargs["seam_mode"], "fixed");
    EXPECT_EQ(kwargs["print_feedrate"], 5000.0);  // the chosen process profile's
    const auto requests = events(w, "SLICE_REQUEST");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->fields["profiles"]["process"], "Fast");

    const fs::path target = gui_test::data_dir() / "slice_command" / "document.ostv";
    fs::create_directories(target.parent_path());
    ASSERT_TRUE(w.serializer().write_project_to(target, true));
    const Json saved = json_io::load_file(target);
    EXPECT_EQ(saved["profiles"]["process"], "Fast");
    // The expected tree is built from the record set above and the dock's captions, so any setting
    // lost between document and file shows up here, not just the ones changed in this test.
    EXPECT_EQ(saved["settings"], project_settings::settings_tree(settings, gui_test::parts(w).left.settings->captions()));
    fs::remove(target);
}

// A model record set on the document is what the scene shows, what a slice request carries and
// what a save writes: moves, turns, the three factors and the uniform one, mirroring.
TEST_F(SliceCommand, TheRequestAndTheSaveCarryTheDocumentsModelRecords) {
    gui_test::add_scene_record(w, scene::test::mesh_record("/m/a.stl", {0, 0, 0, 300, 200, 50}), true);
    w.import().imports.mesh_diagnostics[QStringLiteral("/m/a.stl")] = topology_report(0);
    main::DocumentModel record = *w.document().model("/m/a.stl");
    record.placement.move_x = 120;
    record.placement.move_y = -40;
    record.placement.rotate_z = 30;
    record.placement.scale_x = 1.5;
    record.placement.scale_y = 2.0;
    record.placement.scale_z = 2.5;
    record.placement.mirror_x = true;
    // The uniform factor is kept apart from the three axis factors. It is a value of its own in
    // the request and in the file and is not multiplied into them.
    record.scale = 3.0;
    ASSERT_TRUE(w.document().set_model(record));

    const scene::SceneModel* shown = gui_test::parts(w).central.viewport->find_model("/m/a.stl");
    ASSERT_NE(shown, nullptr);
    // Converts the scene's model back into a document record and compares the whole, so a member
    // that fails to reach the scene is caught even without a check of its own.
    EXPECT_EQ(main::document_model_of(*shown), record);
    EXPECT_EQ(shown->user_scale, 3.0);

    slice.slice_model();
    ASSERT_EQ(recorded.size(), 1u);
    const Json& spec = recorded[0].task.args[0][0];
    EXPECT_EQ(spec["move_x"], 120.0);
    EXPECT_EQ(spec["move_y"], -40.0);
    EXPECT_EQ(spec["rotate_z"], 30.0);
    EXPECT_EQ(spec["scale"], 3.0);
    // The request has mirroring as a sign: 1.5 with mirror_x set becomes -1.5, while the factors
    // for Y and Z stay positive. The saved file below keeps 1.5 and the flag apart, so the two
    // forms must not be mixed up.
    EXPECT_EQ(spec["scale_x"], -1.5);  // mirrored in X
    EXPECT_EQ(spec["scale_y"], 2.0);
    EXPECT_EQ(spec["scale_z"], 2.5);

    const fs::path target = gui_test::data_dir() / "slice_command" / "models.ostv";
    fs::create_directories(target.parent_path());
    ASSERT_TRUE(w.serializer().write_project_to(target, true));
    const Json saved = json_io::load_file(target)["files"][0];
    fs::remove(target);
    for (const auto& [key, value] : std::vector<std::pair<const char*, Json>>{
             {"move_x", 120.0}, {"move_y", -40.0}, {"rotate_z", 30.0}, {"scale", 3.0}, {"scale_x", 1.5},
             {"scale_y", 2.0}, {"scale_z", 2.5}, {"mirror_x", true}, {"mirror_y", false}})
        EXPECT_EQ(saved[key], value) << key;
}

// The combined drawing's overflow is named per drawing the document shows, placed as it records:
// a row hidden in the document stays out even while the view still draws it.
TEST_F(SliceCommand, TheCombinedDrawingsOverflowNamesTheDocumentsVisibleDrawings) {
    for (const char* path : {"/d/a.dxf", "/d/b.dxf"}) {
        add_record(w, path, "dxf");
        main::DocumentModel record = *w.document().model(path);
        // Moves the 400 wide contour to between 100000 and 100400 in X. Both drawings get the same
        // place, so only visibility can keep the second one out of the result.
        record.placement.move_x = 100000;  // far off the bed
        ASSERT_TRUE(w.document().set_model(record));
    }
    w.document().set_file_visible(QStringLiteral("/d/b.dxf"), false);
    // Done after the document has hidden the row, since that change reaches the view as well. Now
    // the two disagree, and an answer taken from the view would name both drawings.
    gui_test::parts(w).central.viewport->find_model("/d/b.dxf")->visible = true;  // a stale view

    const Json overflows = Json::array({Json{{"model", main::COMBINED_DRAWING_NAME}}});
    // The single entry for the combined drawing is replaced by one for each visible drawing that
    // overflows. The result has the file name, "a.dxf", and not the path.
    const Json named = main::name_combined_drawings(w.document(), gui_test::parts(w).central.viewport, overflows);
    ASSERT_EQ(named.size(), 1u) << named.dump();
    EXPECT_EQ(named[0]["model"], "a.dxf");
}
