// The add command's road on a real window with the built worker: format preparation, display
// meshes, rows, models, the undo step, the journal and the status summary; drawings; failures.
#include <QApplication>
#include <QCoreApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

#include "units/history_controller.h"
#include "units/import_controller.h"
#include "units/slice_controller.h"
#include "units/task_presenter.h"
#include "units/task_runner.h"
#include "gui_test_support.h"
#include "import_fixture.h"
#include "units/diagnostics.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_text.h"
#include "window/main_window.h"
#include "scene/viewport.h"
#include "ui/project_files_dock.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using main::MainWindow;
using import_test::q;
using json_io::Json;
namespace fs = std::filesystem;

namespace {

// Returns copies of the fields of matching events in journal order, so back() is the latest and
// the size tells how often it happened. Call it again after each action; an earlier result does
// not grow.
std::vector<Json> events(MainWindow& w, const std::string& name) {
    std::vector<Json> out;
    for (const auto& record : w.services.diagnostics->records())
        if (record.kind == "event" && record.name == name) out.push_back(record.fields);
    return out;
}

// Resolves links and dots and also accepts a path that does not exist. Rows and journal hold files
// in this form after the add command, so expected values go through it too.
QString canon(const fs::path& path) { return q(fs::weakly_canonical(path)); }

// The counterpart of events(): the records of other kinds, whose text is kept in the name field.
std::vector<std::string> messages(MainWindow& w) {
    std::vector<std::string> out;
    for (const auto& record : w.services.diagnostics->records())
        if (record.kind != "event") out.push_back(record.name);
    return out;
}

// A 3MF whose one object is a beam lattice: vertices and beams, no triangle.
void write_lattice_3mf(const fs::path& path) {
    const std::string model =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<model unit=\"millimeter\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
        "xmlns:b=\"http://schemas.microsoft.com/3dmanufacturing/beamlattice/2017/02\">"
        "<resources><object id=\"1\" type=\"model\"><mesh><vertices>"
        "<vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"100\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"0\" z=\"100\"/>"
        "</vertices><b:beamlattice radius=\"2\" minlength=\"0.1\"><b:beams>"
        "<b:beam v1=\"0\" v2=\"1\"/><b:beam v1=\"1\" v2=\"2\"/></b:beams></b:beamlattice>"
        "</mesh></object></resources><build><item objectid=\"1\"/></build></model>";
    murvane::zip_archive::write_archive(path, {{"3D/3dmodel.model", model, 0}});
}

// Answers the next box with Ok once it shows, keeping its title, text and picture; the timer
// goes with the returned pointer.
struct SeenBox {
    gui_test::BoxAnswer answer;
    QImage picture;
};
// A message box runs its own event loop and holds up the code that opened it, so the answer has to
// come from a timer that keeps firing inside that loop. Start it before the action that opens the
// box, and keep both the returned pointer and the SeenBox alive until then.
std::unique_ptr<QTimer> answer_and_keep(SeenBox& seen) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(5);
    // The lambda needs a plain pointer because the owning one is moved out to the caller.
    QTimer* raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, raw, [raw, &seen] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible()) continue;
            // Stopped first, so one timer answers one box. A further box needs a new timer.
            raw->stop();
            seen.answer = {box->windowTitle(), box->text(), true};
            // The picture is taken before the click, because the click closes the box.
            seen.picture = box->grab().toImage();
            box->button(QMessageBox::Ok)->click();
            return;
        }
    });
    timer->start();
    return timer;
}

void save_picture(const QImage& picture, const std::string& name) {
    const fs::path shots = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    fs::create_directories(shots);
    EXPECT_TRUE(picture.save(QString::fromStdString((shots / name).string()))) << name;
}

// A four-face preview in a 100 mm source box whose base vertices lie at `base_z`.
mesh_preview_cache::PreviewMesh tetrahedron_preview(const std::string& path, double base_z) {
    // The bounds run from 0 to 100 whatever base_z is. A base_z above zero therefore gives a mesh
    // that does not reach the bottom of its own box.
    mesh_preview_cache::PreviewMesh preview;
    preview.path = path;
    preview.kind = "stl";
    preview.vertices = {{0, 0, base_z}, {100, 0, base_z}, {0, 100, base_z}, {0, 0, 100}};
    preview.faces = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
    preview.normals.assign(4, {0, 0, 1});
    // Four faces with three corners of three components each make 36 values.
    preview.corner_normals.assign(36, 0.0f);
    preview.bounds = {0, 0, 0, 100, 100, 100};
    preview.source_faces = 4;
    preview.preview_faces = 4;
    return preview;
}

class ImportRoad : public ::testing::Test {
protected:
    ImportRoad() {
        import_test::use_built_worker(w);
        w.set_language(QStringLiteral("en"));
        // Replaces the file dialog: its arguments are ignored, the call is counted and the files
        // set by add() are returned.
        w.import().seams.pick_files = [this](QWidget*, const QString&, const QString&) {
            ++dialogs;
            return next_pick;
        };
        // Each test works in a folder named after itself, emptied first so that files and links of
        // an earlier run do not get in the way. Creating a link that already exists would throw.
        dir = gui_test::data_dir() / ("road_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // A box whose size makes its file and display mesh this test's own.
    fs::path box(const std::string& name, float size) {
        // The sides are in the ratio 1 : 0.75 : 0.5, so size 401 gives 401 x 300.75 x 200.5.
        import_test::write_box_stl(dir / name, size, size * 0.75f, size * 0.5f);
        return dir / name;
    }
    // Runs the add command as the menu would and waits for the background tasks it starts, so
    // lists and journal are complete on return. If a message box is expected, its answer must be
    // arranged beforehand.
    void add(const QStringList& files) {
        next_pick = files;
        w.import().add_files_to_project();
        import_test::wait_idle(w);
    }
    QStringList rows() const { return gui_test::parts(w).left.project_files->files; }

    MainWindow w;
    fs::path dir;
    QStringList next_pick;
    int dialogs = 0;
};

}  // namespace

TEST_F(ImportRoad, FilesAlreadyInTheProjectAreSkipped) {
    const fs::path a = box("a.stl", 401), b = box("b.stl", 402), c = box("c.stl", 403);
    add({q(a)});
    ASSERT_EQ(rows(), (QStringList{canon(a)}));
    const auto prepared = events(w, "MODEL_FORMAT_PREPARED");
    ASSERT_EQ(prepared.size(), 1u);
    // An STL needs no conversion, so the prepared path is the source itself and the step reports a
    // cache hit even the first time. The status line below counts hits of display meshes instead,
    // and there the file is new, hence 0.
    EXPECT_EQ(prepared[0], (Json{{"source", canon(a).toStdString()},
                                 {"prepared", canon(a).toStdString()},
                                 {"source_format", "stl"},
                                 {"cache_hit", true},
                                 {"warnings", Json::array()}}));
    EXPECT_EQ(w.statusBar()->currentMessage(), "3D models added: 1; cache hits: 0");

    // One of three already present: only the other two are prepared, in dialog order.
    add({q(dir / "." / "a.stl"), q(b), q(c)});
    const auto started = events(w, "TASK_STARTED");
    // Each add with something new starts two tasks, the preparation and the display mesh. Entries
    // 0 and 1 belong to the first add, 2 and 3 to this one.
    ASSERT_EQ(started.size(), 4u);
    EXPECT_EQ(started[2]["task"], "prepare_imports");
    EXPECT_EQ(started[2]["args"][0], (Json{canon(b).toStdString(), canon(c).toStdString()}));
    EXPECT_EQ(started[3]["kwargs"], (Json{{"target_faces", 180000}}));
    EXPECT_EQ(rows(), (QStringList{canon(a), canon(b), canon(c)}));

    // All present, also through a link: no task, no message.
    fs::create_symlink(a, dir / "link.stl");
    add({q(dir / "link.stl")});
    add({q(a), q(b)});
    // The dialog opened all four times, yet the task count stays at four: the check for files
    // already present comes after the choice and before any task.
    EXPECT_EQ(dialogs, 4);
    EXPECT_EQ(events(w, "TASK_STARTED").size(), 4u);
    EXPECT_EQ(rows().size(), 3);

    // A new file chosen twice in one batch (itself and a link to it) is prepared and listed once.
    const fs::path d = box("d.stl", 404);
    fs::create_symlink(d, dir / "d_link.stl");
    add({q(dir / "d_link.stl"), q(d)});
    // Entry 4 is the preparation of this batch. The link was chosen first, but both choices
    // resolve to one path, and that path is what is passed on.
    EXPECT_EQ(events(w, "TASK_STARTED")[4]["args"][0], (Json{canon(d).toStdString()}));
    EXPECT_EQ(rows(), (QStringList{canon(a), canon(b), canon(c), canon(d)}));
    EXPECT_EQ(events(w, "PROJECT_FILES_ADDED").back()["count"], 1);
}

TEST_F(ImportRoad, ThreeModelsWithOneCacheHitAreOneUndoStep) {
    const fs::path a = box("a.stl", 411), b = box("b.stl", 412), c = box("c.stl", 413), d = box("d.stl", 414);
    add({q(a)});
    // Empties the list and the scene but not the cache of display meshes. That is how the next add
    // finds one hit, for a.stl, among three files.
    gui_test::parts(w).left.project_files->clear_files(true);
    ASSERT_TRUE(gui_test::parts(w).central.viewport->models.empty());

    add({q(a), q(b), q(c)});
    EXPECT_EQ(rows(), (QStringList{canon(a), canon(b), canon(c)}));
    EXPECT_EQ(w.statusBar()->currentMessage(), "3D models added: 3; cache hits: 1");
    const Json added = events(w, "PROJECT_FILES_ADDED").back();
    EXPECT_EQ(added["count"], 3);
    EXPECT_EQ(added["preview_cache_hits"], 1);
    EXPECT_EQ(added["paths"], (Json{canon(a).toStdString(), canon(b).toStdString(), canon(c).toStdString()}));
    EXPECT_EQ(gui_test::parts(w).central.viewport->active_model_path, canon(c).toStdString());
    EXPECT_EQ(gui_test::parts(w).left.project_files->list_widget->currentRow(), 2);
    // Each model analysed for the diagnostics panel as it was added.
    const auto analysed = events(w, "MESH_DIAGNOSTIC");
    // The earlier add of a.stl may have left records of its own, so only the last three are
    // compared. With four records the loop reads entries 1, 2 and 3.
    ASSERT_GE(analysed.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(analysed[analysed.size() - 3 + i]["path"], (QStringList{canon(a), canon(b), canon(c)})[i].toStdString());
    // One step holds all three records, so a single undo takes the batch back. No model was active
    // before it, because the scene had been emptied.
    const auto* step = std::get_if<main::AddModelsStep>(&w.history_controller().history.undo_stack.back()->step);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->records.size(), 3u);
    EXPECT_EQ(step->active_before, std::nullopt);
    EXPECT_EQ(step->active_after, canon(c).toStdString());

    // The next batch names the model active when its command ran.
    add({q(d)});
    step = std::get_if<main::AddModelsStep>(&w.history_controller().history.undo_stack.back()->step);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->active_before, canon(c).toStdString());

    // The first undo removes d.stl and makes c.stl active again, from the active_before checked
    // above. The second removes the three models of the earlier batch together.
    w.history_controller().undo_last_action();
    EXPECT_EQ(rows().size(), 3);
    EXPECT_EQ(gui_test::parts(w).central.viewport->active_model_path, canon(c).toStdString());
    w.history_controller().undo_last_action();
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(gui_test::parts(w).central.viewport->models.empty());

    // An undone batch is not "already present": adding it again imports it.
    add({q(a)});
    EXPECT_EQ(rows(), (QStringList{canon(a)}));
}

TEST_F(ImportRoad, WarningsBoxShowsTheFirstTwentyLinesBeforeTheMeshTask) {
    const fs::path a = box("a.stl", 421);
    // Built by hand and passed to finish_prepared_imports below, which picks up where the
    // preparation task ends. This gives control over the number of warnings.
    format_import::PreparedImport item;
    item.source_path = a;
    item.prepared_path = a;
    item.kind = "3d";
    item.source_format = "stl";
    for (int i = 1; i <= 25; ++i) item.warnings.push_back("w" + std::to_string(i));
    gui_test::BoxAnswer box;
    // Under the box the bar still shows the preparation, not "Done": the previews come next.
    w.tasks().start_busy(QStringLiteral("Preparing formats"));
    QString label_under_box;
    // The callback reads the label while the box is still open; after Ok the display-mesh task
    // changes it.
    gui_test::answer_next_box(QMessageBox::Ok, &box, [&] { label_under_box = gui_test::parts(w).status.progress_label->text(); });
    w.import().finish_prepared_imports(std::vector<format_import::PreparedImport>{item});
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(label_under_box, "Preparing formats");
    EXPECT_EQ(box.title, "Format import warnings");
    // Of the 25 warnings the box shows the first 20, each prefixed with the file name. The journal
    // keeps all 25, as checked below.
    const QStringList lines = box.text.split('\n');
    ASSERT_EQ(lines.size(), 20);
    EXPECT_EQ(lines.first(), "a.stl: w1");
    EXPECT_EQ(lines.last(), "a.stl: w20");
    EXPECT_EQ(events(w, "MODEL_FORMAT_PREPARED").back()["warnings"].size(), 25u);
    // The display-mesh task starts once the box is closed, so the row appears only after this
    // wait.
    import_test::wait_idle(w);
    EXPECT_EQ(rows(), (QStringList{q(a)}));
}

TEST_F(ImportRoad, AnObjFaceNamingNoVertexIsShownWithItsLine) {
    const fs::path model = dir / "bad.obj";
    std::ofstream(model) << "v 0 0 0\nv 10 0 0\nv 0 10 0\nv 0 0 10\nf 1 3 2\nf 1 2 4\nf 2 3 4\nf 1 4 9\n";
    gui_test::BoxAnswer box;
    QStringList rows_under_box;
    // The rows are read while the box is open, which proves that this warning comes after the
    // model is listed. Warnings of the format step come before the mesh is built.
    gui_test::answer_next_box(QMessageBox::Ok, &box, [&] { rows_under_box = rows(); });
    add({q(model)});
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(box.title, "Model import warnings");
    EXPECT_EQ(box.text, "A face was left out of bad.obj: line 8 refers to vertex 9, and 4 vertices precede it");
    EXPECT_EQ(rows_under_box, (QStringList{canon(model)}));
    EXPECT_EQ(events(w, "MESH_PREVIEW_WARNINGS").size(), 1u);
}

TEST_F(ImportRoad, AMeshImportsStatusesNameWhatHappened) {
    const fs::path a = box("wall.stl", 431);
    // What the bar shows at each progress report (the window has taken it by then), per task.
    QStringList labels, statuses;
    // Kept per task name, since the bar may start again from a low value when the second task
    // begins.
    std::map<QString, std::vector<int>> values;
    // Qt calls slots in the order they were connected. The window connected its own when it was
    // built, so label and bar already show the new report when this one reads them.
    QObject::connect(&w.runner(), &main::TaskRunner::progress, &w, [&](int, const QString&) {
        labels << gui_test::parts(w).status.progress_label->text();
        values[w.runner().task_name()].push_back(gui_test::parts(w).status.progress_bar->value());
    });
    QObject::connect(w.statusBar(), &QStatusBar::messageChanged, &w, [&](const QString& text) { statuses << text; });
    add({q(a)});
    ASSERT_EQ(rows(), (QStringList{canon(a)}));
    const std::string shown = labels.join(" | ").toStdString();
    // These labels belong to slicing and must not appear while a mesh is merely imported.
    for (const char* slicing : {"Starting slicing engine", "Writing G-code", "Slicing completed"})
        EXPECT_FALSE(labels.contains(slicing)) << shown;
    EXPECT_TRUE(labels.contains("Model previews built")) << shown;
    EXPECT_EQ(values.size(), 2u);
    // Within one task the bar must not move backwards; equal values in a row are allowed.
    for (const auto& [task, seen] : values) EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << task.toStdString();
    EXPECT_TRUE(statuses.contains("Model loaded: wall.stl")) << statuses.join(" | ").toStdString();
    EXPECT_TRUE(statuses.filter("DXF").isEmpty()) << statuses.join(" | ").toStdString();
}

TEST_F(ImportRoad, JournalRoundsSizeAndBuildTime) {
    mesh_preview_cache::PreviewMesh preview = tetrahedron_preview("/virtual/part.stl", 0.0);
    // 3 * 1048576 bytes make 3.0 in the journal, and 1.23456 seconds are rounded to three
    // decimals, 1.235. The path need not exist, as the finished preview is handed over directly.
    preview.source_bytes = 3 * 1048576;
    preview.build_seconds = 1.23456;
    w.import().finish_mesh_import(std::vector<mesh_preview_cache::PreviewMesh>{preview});
    const Json ready = events(w, "MESH_PREVIEW_READY").back();
    // The size must be written as a floating-point number even when it is whole, so readers of the
    // journal find one type.
    EXPECT_TRUE(ready["source_mb"].is_number_float());
    EXPECT_EQ(ready["source_mb"].get<double>(), 3.0);
    EXPECT_EQ(ready["seconds"].get<double>(), 1.235);
    EXPECT_EQ(ready["source_faces"], 4);
    EXPECT_EQ(rows(), (QStringList{"/virtual/part.stl"}));
}

TEST_F(ImportRoad, AnAddedMeshIsListedStandingOnTheBedAsTheSceneDrawsIt) {
    // A display mesh whose lowest vertex lies above the source's box, as a thinned preview may.
    mesh_preview_cache::PreviewMesh preview = tetrahedron_preview("/virtual/raised.stl", 40.0);
    w.import().finish_mesh_import(std::vector<mesh_preview_cache::PreviewMesh>{preview});
    const main::DocumentModel* listed = w.document().model(preview.path);
    ASSERT_NE(listed, nullptr);
    // The lowest vertex lies at 40, so the model is moved by -40 to stand on the bed. Going by the
    // box, whose bottom is 0, would give no move and leave it hanging.
    EXPECT_EQ(listed->placement.move_z, -40.0);
    const scene::SceneModel* shown = gui_test::parts(w).central.viewport->find_model(preview.path);
    ASSERT_NE(shown, nullptr);
    // The document and the scene each keep the model. Converting the scene's one must give exactly
    // the document's, or the saved placement and the drawn one would drift apart.
    EXPECT_EQ(main::document_model_of(*shown), *listed);
}

TEST_F(ImportRoad, FailedAndCancelledBatchesLeaveNothingBehind) {
    const fs::path good = box("good.stl", 431);
    // A file that is not there: told, nothing listed, nothing kept.
    gui_test::BoxAnswer box;
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    add({q(dir / "missing.stl")});
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(box.title, "Model import error");
    EXPECT_EQ(box.text, "Files not added:\nmissing.stl: File not found: " + q(dir / "missing.stl"));
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(w.import().imports.import_source_map.empty());

    // The worker cannot read this one: the display-mesh task fails after the maps were filled.
    import_test::write_text(dir / "broken.stl", "not a mesh");
    // The second round shows that the first left no trace. A leftover entry in the source map
    // would make the file count as already present, and no task would start.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Two more tasks are expected per round: the preparation lets the STL through unread, and
        // the display-mesh task is the one that fails.
        const std::size_t started = events(w, "TASK_STARTED").size();
        gui_test::BoxAnswer failed;
        gui_test::answer_next_box(QMessageBox::Ok, &failed);
        add({q(dir / "broken.stl")});
        // Not skipped as "already present" the second time.
        EXPECT_EQ(events(w, "TASK_STARTED").size(), started + 2) << attempt;
        EXPECT_TRUE(failed.seen);
        EXPECT_TRUE(rows().isEmpty());
        EXPECT_TRUE(w.import().imports.import_source_map.empty());
        EXPECT_TRUE(w.import().imports.import_display_names.empty());
    }

    // A cancelled display-mesh task, as the runner delivers it.
    const QString pending = canon(good);
    // Puts the import into the state it has while the display-mesh task runs: source, display name
    // and pending path are noted, and nothing is listed yet.
    w.import().imports.import_source_map[pending] = pending;
    w.import().imports.import_display_names[pending] = "good.stl";
    w.import().imports.pending_import_paths = {pending};
    main::TaskCall<slicer_adapter::PreparedPreviewBatch> call;
    call.on_failure = [&] { w.import().forget_failed_import_batch(); };
    // The outcome carries the cancellation as an exception and no result. Delivering it must run
    // on_failure, which clears the maps, and report the cancellation in the status bar; no answer
    // for a box is arranged here.
    w.runner().deliver(main::TaskOutcome<slicer_adapter::PreparedPreviewBatch>{
                           {QStringLiteral("import_models"), std::make_exception_ptr(slicer_adapter::OperationCancelled())},
                           std::nullopt},
                       call);
    EXPECT_EQ(w.statusBar()->currentMessage(), "Operation cancelled");
    EXPECT_TRUE(w.import().imports.import_source_map.empty());
    // The same file can be imported after the cancellation and is not taken for one already
    // present.
    add({q(good)});
    EXPECT_EQ(rows(), (QStringList{pending}));
    EXPECT_EQ(w.import().imports.import_source_map.value(pending, ""), pending);
}

TEST_F(ImportRoad, UnreadableFilesTellWhyNotHow) {
    // A binary STL cut short in transfer: its header declares 1024 triangles, 614 arrived.
    std::string bytes(84 + 614 * 50, '\0');
    // A binary STL has an 80-byte header, a four-byte triangle count and 50 bytes per triangle.
    // The count is stored low byte first, so 0x00 0x04 0x00 0x00 at offset 80 reads as 4 * 256 =
    // 1024.
    bytes[80] = 0x00;
    bytes[81] = 0x04;
    import_test::write_text(dir / "cut.stl", bytes);
    gui_test::BoxAnswer box;
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    add({q(dir / "cut.stl")});
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(box.title, "Model import error");
    EXPECT_EQ(box.text, "Файл cut.stl обрезан или повреждён: в заголовке STL объявлено треугольников: 1024, в файле: 614");
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(ImportRoad, ADrawingRefusedAtImportSaysWhyInTheInterfaceLanguage) {
    // The coordinate of line 8 is no number: the import refuses the drawing and says where.
    import_test::write_text(dir / "bad.dxf", "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\nnot-a-number\n20\n0\n11\n5\n21\n0\n"
                                             "0\nENDSEC\n0\nEOF\n");
    // The box lists each file under a heading, while the status line joins title and reason
    // without it. Both carry the line number, value and group code in either language.
    const struct {
        const char* lang;
        QString title, text, status;
    } cases[] = {
        {"ru", "Ошибка импорта модели",
         "Не добавлены файлы:\nbad.dxf: строка 8: значение 'not-a-number' в LINE (код группы 10) не является конечным числом.",
         "Ошибка импорта модели: bad.dxf: строка 8: значение 'not-a-number' в LINE (код группы 10) не является конечным числом."},
        {"en", "Model import error",
         "Files not added:\nbad.dxf: line 8: value 'not-a-number' of LINE (group code 10) is not a finite number.",
         "Model import error: bad.dxf: line 8: value 'not-a-number' of LINE (group code 10) is not a finite number."},
    };
    w.resize(1600, 950);
    w.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        w.set_language(QString::fromLatin1(c.lang));
        // Noted before the add, so the check below can show that a refused file leaves no undo
        // step.
        const std::size_t steps = w.history_controller().history.undo_stack.size();
        SeenBox seen;
        // Must be running before add(), which returns only after the box has been answered. A new
        // timer is made for each language.
        const auto answer = answer_and_keep(seen);
        add({q(dir / "bad.dxf")});
        EXPECT_TRUE(seen.answer.seen);
        EXPECT_EQ(seen.answer.title, c.title);
        EXPECT_EQ(seen.answer.text, c.text);
        EXPECT_EQ(w.statusBar()->currentMessage(), c.status);
        // The progress label must not stay at the preparation text once the batch has been
        // refused.
        EXPECT_NE(gui_test::parts(w).status.progress_label->text(), i18n::t(c.lang, "prepare_formats"));
        const auto journal = messages(w);
        // The journal keeps the box as one record: a line break, the title with a colon, then the
        // text. It is searched for as a whole because other records surround it.
        EXPECT_NE(std::find(journal.begin(), journal.end(), ("\n" + c.title + ":\n" + c.text).toStdString()), journal.end());
        EXPECT_TRUE(rows().isEmpty());
        EXPECT_EQ(w.history_controller().history.undo_stack.size(), steps);
        save_picture(seen.picture, std::string("import_refused_drawing_") + c.lang + ".png");
    }
}

TEST_F(ImportRoad, OneBadFileSpoilsNoOther) {
    // Two good meshes and a 3MF that holds only a beam lattice, in one add.
    const fs::path a = box("a.stl", 441), b = box("b.stl", 442);
    write_lattice_3mf(dir / "lattice.3mf");
    SeenBox seen;
    auto answer = answer_and_keep(seen);
    // The refused file stands between the good ones, so b.stl shows that the batch goes on after a
    // refusal.
    add({q(a), q(dir / "lattice.3mf"), q(b)});
    EXPECT_EQ(rows(), (QStringList{canon(a), canon(b)}));
    EXPECT_TRUE(seen.answer.seen);
    EXPECT_EQ(seen.answer.title, "Model import error");
    EXPECT_EQ(seen.answer.text, "Files not added:\nlattice.3mf: No triangular 3D geometry was found in the file.");
    EXPECT_EQ(w.statusBar()->currentMessage(), "Model import error: lattice.3mf: No triangular 3D geometry was found in the file.");
    // The undo step holds the two models that were added; the refused file leaves no record in it,
    // nor in the event count and source map checked below.
    const auto* step = std::get_if<main::AddModelsStep>(&w.history_controller().history.undo_stack.back()->step);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->records.size(), 2u);
    EXPECT_EQ(events(w, "PROJECT_FILES_ADDED").back()["count"], 2);
    EXPECT_EQ(w.import().imports.import_source_map.size(), 2u);
    save_picture(seen.picture, "import_refused_files_en.png");

    // A mesh the worker cannot read, among good ones: each bad file named with its reason, in
    // the interface language, the good one added.
    w.set_language(QStringLiteral("ru"));
    const fs::path c = box("c.stl", 443);
    std::string bytes(84 + 614 * 50, '\0');
    // Byte 80 is already zero, so this one byte makes the declared count 1024 against the 614
    // triangles present.
    bytes[81] = 0x04;
    import_test::write_text(dir / "cut.stl", bytes);
    // Cleared first, so the checks below cannot pass on what the first box left behind. The next
    // line replaces the old timer, which has stopped, with a new one.
    seen = {};
    answer = answer_and_keep(seen);
    add({q(dir / "cut.stl"), q(c), q(dir / "lattice.3mf")});
    EXPECT_EQ(rows(), (QStringList{canon(a), canon(b), canon(c)}));
    EXPECT_EQ(seen.answer.title, "Ошибка импорта модели");
    // One box names both files. The lattice comes first although cut.stl was chosen before it,
    // because the preparation refuses the lattice and the later display-mesh task refuses the
    // mesh.
    EXPECT_EQ(seen.answer.text, "Не добавлены файлы:\n"
                                "lattice.3mf: В файле не найдена треугольная 3D-геометрия.\n"
                                "cut.stl: Файл cut.stl обрезан или повреждён: в заголовке STL объявлено треугольников: "
                                "1024, в файле: 614");
    EXPECT_FALSE(w.import().imports.import_source_map.contains(canon(dir / "cut.stl")));
    // The collected refusals must be empty after they are shown, or the next batch would report
    // them again.
    EXPECT_TRUE(w.import().imports.pending_refusals.isEmpty());
    save_picture(seen.picture, "import_refused_files_ru.png");
}

TEST_F(ImportRoad, DrawingBatchLabelsConvertedRowsAndDropsUnreadableOnes) {
    import_test::write_text(dir / "plan.dxf", import_test::rectangle_dxf());
    import_test::write_text(dir / "logo.svg", import_test::square_svg());
    add({q(dir / "plan.dxf"), q(dir / "logo.svg")});
    ASSERT_EQ(rows().size(), 2);
    // The SVG is converted, so its row is keyed by the path of a DXF drawing. Label and tooltip
    // still lead back to the chosen file.
    const QString logo = rows()[1];
    EXPECT_TRUE(logo.endsWith(".dxf"));
    const ui::ProjectFileRow row = gui_test::parts(w).left.project_files->row_widgets.value(logo);
    EXPECT_EQ(row.label->text(), "logo.svg");
    EXPECT_EQ(row.label->toolTip(), canon(dir / "logo.svg"));
    // Status and journal name the file the operator chose; the converted drawing stays inside.
    EXPECT_EQ(w.statusBar()->currentMessage(), "SVG loaded: logo.svg");
    // Covers the text records only. Event fields may hold the converted path, as
    // PROJECT_FILES_ADDED does below.
    const QString converted = qt_text::path_name(logo);
    for (const std::string& line : messages(w))
        EXPECT_FALSE(QString::fromStdString(line).contains(converted)) << line;
    const auto journal = messages(w);
    EXPECT_NE(std::find(journal.begin(), journal.end(), "File loaded from project list: " + canon(dir / "logo.svg").toStdString()),
              journal.end());

    EXPECT_EQ(gui_test::parts(w).central.viewport->active_model_path, logo.toStdString());
    // Unlike the event for meshes, this one has no preview_cache_hits field, since no display mesh
    // is built for drawings.
    EXPECT_EQ(events(w, "PROJECT_FILES_ADDED").back(), (Json{{"paths", {canon(dir / "plan.dxf").toStdString(), logo.toStdString()}},
                                                            {"count", 2}}));
    // No summary and no display-mesh task for drawings.
    EXPECT_EQ(events(w, "TASK_STARTED").size(), 1u);
    // Choosing from the list and choosing in the viewport must both name the format and file the
    // operator picked: logo.svg is announced as SVG although its row ends in .dxf.
    w.import().load_project_file(rows()[0]);
    EXPECT_EQ(w.statusBar()->currentMessage(), "DXF loaded: plan.dxf");
    w.import().select_model_from_viewport(logo);
    EXPECT_EQ(w.statusBar()->currentMessage(), "SVG loaded: logo.svg");

    // Three drawings of which the scene cannot read the second.
    import_test::write_text(dir / "one.dxf", import_test::rectangle_dxf(100, 100));
    import_test::write_text(dir / "three.dxf", import_test::rectangle_dxf(300, 100));
    const QStringList batch{q(dir / "one.dxf"), q(dir / "gone.dxf"), q(dir / "three.dxf")};
    // finish_dxf_import is called directly below, so the source map is filled by hand as the
    // preparation would have done. gone.dxf is never written, which makes it the unreadable one.
    for (const QString& path : batch) w.import().imports.import_source_map[path] = path;
    const std::size_t undo = w.history_controller().history.undo_stack.size();
    gui_test::BoxAnswer gone;
    gui_test::answer_next_box(QMessageBox::Ok, &gone);
    w.import().finish_dxf_import(batch);
    // Only the beginning is compared; the reason after the file name is left open.
    EXPECT_TRUE(gone.text.startsWith("Files not added:\ngone.dxf: ")) << gone.text.toStdString();
    // The first two rows are the earlier drawings. The readable ones follow in the order chosen,
    // and the last of them becomes active.
    EXPECT_EQ(rows().mid(2), (QStringList{batch[0], batch[2]}));
    EXPECT_EQ(gui_test::parts(w).central.viewport->active_model_path, batch[2].toStdString());
    // The two added drawings share one undo step, just as meshes of one batch do.
    ASSERT_EQ(w.history_controller().history.undo_stack.size(), undo + 1);
    EXPECT_EQ(std::get<main::AddModelsStep>(w.history_controller().history.undo_stack.back()->step).records.size(), 2u);
    EXPECT_EQ(events(w, "PROJECT_FILES_ADDED").back()["count"], 2);
    // The entry of the unreadable file must go, so that it can be chosen again later.
    EXPECT_FALSE(w.import().imports.import_source_map.contains(batch[1]));

    // None readable: the list, the history and the journal stay as they were.
    const QStringList before = rows();
    // Counted beforehand, because a batch in which nothing could be read must write no event, not
    // even one with a count of 0.
    const std::size_t added_events = events(w, "PROJECT_FILES_ADDED").size();
    gui_test::answer_next_box(QMessageBox::Ok, &gone);
    w.import().finish_dxf_import({q(dir / "gone.dxf")});
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(w.history_controller().history.undo_stack.size(), undo + 1);
    EXPECT_EQ(events(w, "PROJECT_FILES_ADDED").size(), added_events);
}
