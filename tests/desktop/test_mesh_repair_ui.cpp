// The repair button: the repaired copy takes the source's place; failures leave the project as it was.
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QCheckBox>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "document/project_document.h"
#include "units/import_controller.h"
#include "core/mesh_diagnostics.h"
#include "core/mesh_slicer.h"
#include "gui_base/i18n.h"
#include "tests/core/mesh_analysis_support.h"
#include "gui_test_support.h"
#include "units/diagnostics.h"
#include "units/language_switch.h"
#include "window/main_window.h"
#include "scene/viewport.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
namespace fs = std::filesystem;

namespace {

// A box with its top missing: open edges for the repair to work on.
void write_open_box_obj(const fs::path& path) {
    std::ofstream out(path);
    // The base is at z = 0 and the open rim at z = 20. Ten triangles cover the bottom and the four
    // sides; a top would have to join vertices 5 to 8, so the four rim edges belong to one
    // triangle each. OBJ indices count from 1.
    out << "v 0 0 0\nv 40 0 0\nv 40 30 0\nv 0 30 0\nv 0 0 20\nv 40 0 20\nv 40 30 20\nv 0 30 20\n"
           "f 1 3 2\nf 1 4 3\nf 1 2 6\nf 1 6 5\nf 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n";
}

// Holds a whole main window and a folder of its own for each test. Members are initialised in
// declaration order, so w has to stay above view and list, which are pointers taken from its parts
// and are good only while the window lives.
struct RepairFixture {
    fs::path dir;
    main::MainWindow w;
    main::Viewport* view = gui_test::parts(w).central.viewport;
    ui::ProjectFilesDock* list = gui_test::parts(w).left.project_files;

    explicit RepairFixture(const std::string& name) : dir(gui_test::data_dir() / name) {
        fs::create_directories(dir);
        w.set_language("en");
        // Repaired copies are written below the recovery folder, in repaired_models; pointing it
        // into dir keeps one test's output apart from another's.
        w.folders.recovery_dir = dir / "recovery";
    }
    // Writes an open box, adds a row for it unless listed is false, puts the model into the
    // document and then makes it active in the view. The returned path is the key by which list,
    // document, view and diagnostics know the file. Each call moves the active model on, so tests
    // with several files select the wanted one afterwards.
    QString add(const std::string& file, bool listed = true) {
        const fs::path path = dir / file;
        write_open_box_obj(path);
        const QString q = QString::fromStdString(path.string());
        if (listed) w.document().add_file(q);
        w.document().update_models({murvane::main::document_model_at(path.string())});
        view->set_active_model(path.string());
        return q;
    }
};

}  // namespace

// With no model loaded the command ends at a message box. The empty event list shows that a
// missing selection is not recorded as a failed repair.
TEST(MeshRepair, GuardsAskForAMeshFirst) {
    RepairFixture fx("repair_guards");
    gui_test::BoxAnswer box;
    // The answer is prepared before the call because the box opens inside it; box then holds the
    // title and text that were shown.
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    fx.w.import().enable_selected_mesh_repair();
    EXPECT_EQ(box.text, "Select a 3D model first.");
    EXPECT_EQ(box.title, "Mesh repair");
    EXPECT_TRUE(fx.w.services.diagnostics->events("MESH_REPAIR_FAILED").empty());
}

// Repairs the middle one of three files, so that index 1 differs both from putting the copy first
// and from appending it. Row order, visibility, placement, diagnostics and the current file are
// then checked against the new path.
TEST(MeshRepair, HiddenObjBecomesAnStlInItsPlace) {
    RepairFixture fx("repair_obj");
    const QString first = fx.add("first.obj");
    const QString wall = fx.add("wall.obj");
    const QString last = fx.add("last.obj");
    fx.w.document().set_file_visible(wall, false);
    auto moved = *fx.view->model_state(wall.toStdString());
    moved.move_x = 120;
    moved.rotate_z = 90;
    moved.mirror_x = true;
    fx.w.document().set_model(murvane::main::with_placement(*fx.w.document().model(wall.toStdString()), moved));
    fx.view->select_model(wall.toStdString());
    gui_test::parts(fx.w).left.settings->mesh_repair->setChecked(false);
    // An empty entry stands for an earlier diagnosis of the source. The repair has to drop it and
    // add one under the copy's path.
    fx.w.import().imports.mesh_diagnostics[wall] = {};

    gui_test::BoxAnswer box;
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    fx.w.import().enable_selected_mesh_repair();
    ASSERT_EQ(fx.list->files.size(), 3);
    const QString out = fx.list->files[1];
    EXPECT_TRUE(out.endsWith(".stl"));
    EXPECT_TRUE(QString::fromStdString(fs::path(out.toStdString()).filename().string()).startsWith("wall_repaired_"));
    EXPECT_EQ(fx.list->files[0], first);
    EXPECT_EQ(fx.list->files[2], last);
    EXPECT_FALSE(fx.list->row_widgets.value(out).visible);
    EXPECT_FALSE(fx.view->has_model(wall.toStdString()));
    const auto state = fx.view->model_state(out.toStdString());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->move_x, 120);
    EXPECT_EQ(state->rotate_z, 90);
    EXPECT_TRUE(state->mirror_x);
    EXPECT_FALSE(state->visible.value_or(true));
    EXPECT_TRUE(gui_test::parts(fx.w).left.settings->mesh_repair->isChecked());
    EXPECT_EQ(fx.w.import().imports.mesh_diagnostics.count(wall), 0u);
    EXPECT_EQ(fx.w.import().imports.mesh_diagnostics.count(out), 1u);
    EXPECT_EQ(fx.w.import().current_dxf(), fs::path(out.toStdString()));
    EXPECT_TRUE(fs::exists(wall.toStdString()));  // the source is never touched
    EXPECT_EQ(fx.w.services.diagnostics->events("MESH_REPAIRED").size(), 1u);
    EXPECT_EQ(box.title, "Mesh repair completed");
    EXPECT_TRUE(box.text.startsWith("Repaired copy created: wall_repaired_")) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains("\n\nКонтроль геометрии:\n• площадь до/после: "));

    // Repairing the copy again: a second file with two "_repaired_" parts; the first stays.
    gui_test::answer_next_box(QMessageBox::Ok);
    fx.w.import().enable_selected_mesh_repair();
    const QString again = fx.list->files[1];
    EXPECT_EQ(QString::fromStdString(fs::path(again.toStdString()).filename().string()).count("_repaired_"), 2);
    EXPECT_TRUE(fs::exists(out.toStdString()));
}

// Sets the document record and the drawn scene model at odds, to show which one the copy follows:
// the placement values come from the record, the offset from the scene.
TEST(MeshRepair, TheCopyTakesTheRecordedPlacementAndTheSourcesSpotOnTheBed) {
    RepairFixture fx("repair_recorded");
    const std::string wall = fx.add("wall.obj").toStdString();
    main::DocumentModel record = *fx.w.document().model(wall);
    record.placement.move_x = 120;
    record.placement.rotate_z = 90;
    fx.w.document().set_model(record);
    fx.view->select_model(wall);
    // The scene's own offset moves the source; its drawing is left stale besides.
    scene::ModelPlacementState drawn = *fx.view->model_state(wall);
    drawn.offset = Point2{drawn.offset->x + 500, drawn.offset->y - 300};
    // 999 and mirror_y exist only in the drawing. If the repair read its placement from the view,
    // they would turn up in place of 120 and false below.
    drawn.move_x = 999;
    drawn.mirror_y = true;
    fx.view->apply_model_state(wall, drawn);

    gui_test::answer_next_box(QMessageBox::Ok);
    fx.w.import().enable_selected_mesh_repair();
    ASSERT_EQ(fx.list->files.size(), 1);
    const std::string out = fx.list->files[0].toStdString();
    // One row is also what a failed repair leaves, so the changed path is what proves that the
    // copy took over.
    ASSERT_NE(out, wall);
    const main::DocumentModel* repaired = fx.w.document().model(out);
    ASSERT_NE(repaired, nullptr);
    EXPECT_EQ(repaired->placement.move_x, 120);
    EXPECT_EQ(repaired->placement.rotate_z, 90);
    EXPECT_FALSE(repaired->placement.mirror_y);
    const scene::SceneModel* shown = fx.view->find_model(out);
    ASSERT_NE(shown, nullptr);
    // Turning the shown model back into a document model must give the stored record, so scene and
    // document agree and the stale drawing is gone.
    EXPECT_EQ(main::document_model_of(*shown), *repaired);
    EXPECT_EQ(shown->offset.x, drawn.offset->x);
    EXPECT_EQ(shown->offset.y, drawn.offset->y);
}

// The source has a model in the scene but no row, so there is no place to take over. The copy goes
// behind a.obj as row 1.
TEST(MeshRepair, UnlistedSourceIsAppendedVisible) {
    RepairFixture fx("repair_unlisted");
    fx.add("a.obj");
    const QString loose = fx.add("loose.obj", false);
    fx.view->select_model(loose.toStdString());
    gui_test::answer_next_box(QMessageBox::Ok);
    fx.w.import().enable_selected_mesh_repair();
    ASSERT_EQ(fx.list->files.size(), 2);
    EXPECT_TRUE(fx.list->files[1].contains("loose_repaired_"));
    EXPECT_TRUE(fx.list->row_widgets.value(fx.list->files[1]).visible);
}

TEST(MeshRepair, ACopyTheSceneCannotReadLeavesTheProjectAsItWas) {
    RepairFixture fx("repair_refused");
    const QString wall = fx.add("wall.obj");
    fx.view->select_model(wall.toStdString());
    // Every later load fails: the preview cache folder is a plain file.
    const fs::path blocker = fx.dir / "not_a_folder";
    std::ofstream(blocker) << "x";
    // Set after add, so the source is already loaded and only the load of the copy runs into the
    // plain file.
    fx.view->preview_cache_dir = blocker;
    gui_test::BoxAnswer box;
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    fx.w.import().enable_selected_mesh_repair();
    EXPECT_TRUE(box.text.startsWith("Could not repair the model:\n")) << box.text.toStdString();
    EXPECT_EQ(fx.list->files, QStringList{wall});
    EXPECT_TRUE(fx.view->has_model(wall.toStdString()));
    EXPECT_EQ(fx.w.services.diagnostics->events("MESH_REPAIR_FAILED").size(), 1u);
    // fs::is_empty throws for a missing path, so this line needs the folder to be there and to
    // hold nothing: no copy is left behind by the failed repair.
    EXPECT_TRUE(fs::is_empty(fx.dir / "recovery" / "repaired_models"));
}

TEST(MeshRepair, OutputNamesAndSummary) {
    const fs::path dir = gui_test::data_dir() / "repair_names";
    fs::create_directories(dir);
    // Two repairs of same-stem files in one second take different files.
    const fs::path a = main::claim_output_path(dir, "wall", "20250302_140305");
    // Nothing is written between the two calls, so the claim itself must reserve the name; the
    // second call gets the suffix _2.
    const fs::path b = main::claim_output_path(dir, "wall", "20250302_140305");
    EXPECT_EQ(a.filename(), "wall_repaired_20250302_140305.stl");
    EXPECT_EQ(b.filename(), "wall_repaired_20250302_140305_2.stl");

    mesh_repair::MeshRepairResult r;
    r.input_faces = 1234567;
    r.output_faces = 1234560;
    r.removed_degenerate = 3;
    r.removed_duplicates = 4;
    r.flipped_faces = 1000;
    r.filled_holes = 2;
    r.topology_before = json_io::Json{{"components", 2}, {"open_edges", 8}};
    r.topology_after = json_io::Json{{"components", 1}, {"open_edges", 0}};
    r.surface_area_before_mm2 = 100.0;
    r.surface_area_after_mm2 = 99.5;
    r.surface_area_change_mm2 = -0.5;
    r.maximum_vertex_deviation_mm = 0.0000004;
    // Face totals are grouped by spaces, 1234567 becoming 1 234 567, while the count of reoriented
    // faces is not: 1000 stays as it is. The last argument chooses the closing sentence: false
    // says that the repeated diagnosis found nothing, true points to the diagnostics panel.
    EXPECT_EQ(main::mesh_repair_summary("en", "a,b_repaired.stl", r, false),
              "Repaired copy created: a,b_repaired.stl\n\nFaces: 1 234 567 → 1 234 560\nDegenerate faces removed: 3\n"
              "Duplicate faces removed: 4\nFaces reoriented: 1000\nSmall planar holes filled: 2\n\n"
              "Контроль геометрии:\n• площадь до/после: 100.000 / 99.500 мм²\n• изменение площади: -0.500 мм²\n"
              "• максимальное смещение вершин: 0.000000 мм\n• компоненты до/после: 2 / 1\n"
              "• открытые рёбра до/после: 8 / 0\n\nThe repeated diagnostic found no repairable defects.");
    // Before and after stay at 100 and 99.5, so +0.250 shows that the change is printed from its
    // own field and not worked out anew. A gain carries a plus sign.
    r.surface_area_change_mm2 = 0.25;
    EXPECT_TRUE(main::mesh_repair_summary("ru", "x.stl", r, true)
                    .contains("• изменение площади: +0.250 мм²\n• максимальное смещение вершин: 0.000000 мм"));
    EXPECT_TRUE(main::mesh_repair_summary("ru", "x.stl", r, true).endsWith("Они перечислены в панели диагностики."));
}

// An inside-out box and one with every 7th face reversed, as the operator meets them: the panel
// of the real analysis says what is wrong, in either language, and one click turns the copy out.
TEST(MeshRepair, InsideOutMeshesAreReportedAndRepairedOutwards) {
    const auto box = test_mesh::grid_box({0, 0, 0}, {1000, 300, 600}, 4);
    auto every_seventh = box;
    // Swapping two of a triangle's three indices reverses its winding and leaves its shape alone.
    // Starting at 0, this turns faces 0, 7, 14 and so on.
    for (std::size_t i = 0; i < every_seventh.faces.size(); i += 7) std::swap(every_seventh.faces[i][1], every_seventh.faces[i][2]);
    const struct {
        const char* name;
        test_mesh::TestMesh mesh;
        const char* lang;
        std::vector<const char*> shown;
    } cases[] = {
        {"inside_out", test_mesh::reversed(box), "en",
         {"<b>Topology status:</b> repair required<br>", "<b>Edges with inconsistent normals:</b> 0<br>",
          "<b>Inside-out shells:</b> 1<br>", "<b>Estimated genus:</b> 0<br>",
          "• The model is inside out: the normals of a closed shell point inwards."}},
        {"inside_out_ru", test_mesh::reversed(box), "ru",
         {"<b>Статус топологии:</b> требуется исправление<br>", "<b>Вывернутые оболочки:</b> 1<br>",
          "• Модель вывернута наизнанку: нормали замкнутой оболочки направлены внутрь."}},
        {"every_seventh", every_seventh, "en",
         {"<b>Topology status:</b> repair required<br>", "<b>Open edges:</b> 0<br>",
          "<b>Edges with inconsistent normals:</b> 80<br>", "<b>Inside-out shells:</b> 0<br>",
          "<b>Estimated genus:</b> not defined while normals are inconsistent<br>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RepairFixture fx(std::string("repair_") + c.name);
        if (std::string(c.lang) == "en") fx.w.language_switch().change_language("English");
        else fx.w.set_language(c.lang);
        fx.w.resize(1600, 950);
        fx.w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fx.w));
        const fs::path path = fx.dir / (std::string(c.name) + ".stl");
        test_mesh::write_stl(path, c.mesh.vertices, c.mesh.faces);
        const QString q = QString::fromStdString(path.string());
        ASSERT_TRUE(gui_test::add_model_file(fx.w, path.string()));
        fx.view->select_model(path.string());
        fx.w.import().update_mesh_diagnostic_panel(q);
        ui::PlacementDock* dock = gui_test::parts(fx.w).right.placement;
        const QString html = dock->mesh_diagnostic_text->text();
        for (const char* part : c.shown) EXPECT_TRUE(html.contains(QString::fromUtf8(part))) << part << "\n" << html.toStdString();
        EXPECT_FALSE(html.contains(i18n::t(c.lang, "diag_not_applicable"))) << html.toStdString();
        // isVisibleTo asks about the button relative to the dock, so a dock that is itself hidden
        // does not change the result.
        EXPECT_TRUE(dock->mesh_repair_button->isVisibleTo(dock));
        QApplication::processEvents();
        dock->mesh_diagnostic_text->grab().save(QString::fromStdString((fs::path(QCoreApplication::applicationDirPath().toStdString()) /
                                                  "screenshots" / ("mesh_diagnostic_" + std::string(c.name) + ".png"))
                                                     .string()));

        gui_test::answer_next_box(QMessageBox::Ok);
        fx.w.import().enable_selected_mesh_repair();
        ASSERT_EQ(fx.list->files.size(), 1);
        const QString out = fx.list->files[0];
        ASSERT_NE(out, q);
        // at throws when the key is absent, so the copy must have been diagnosed as part of the
        // repair.
        const auto passport = fx.w.import().imports.mesh_diagnostics.at(out);
        EXPECT_EQ(passport.topology_status(), "printable");
        EXPECT_EQ(passport.inside_out_shells, 0);
        const auto repaired = mesh_slicer::load_mesh(out.toStdString());
        // The signed volume is positive only when the faces point outwards. 1000 × 300 × 600 gives
        // 180,000,000, while a box still inside out would give the same number with a minus sign.
        EXPECT_NEAR(mesh_diagnostics::detail::signed_volume(repaired.vertices, repaired.faces), 1000.0 * 300 * 600, 1.0);
        EXPECT_TRUE(dock->mesh_diagnostic_text->text().contains(i18n::t(c.lang, "diag_status_printable")));
    }
}
