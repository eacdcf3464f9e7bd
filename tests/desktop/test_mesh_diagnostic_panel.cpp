// The mesh passport in the placement dock: count texts, sizes, position warnings, the panel text
// and the panel on a window.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "units/import_controller.h"
#include "units/mesh_diagnostic_panel.h"
#include "gui_test_support.h"
#include "units/diagnostics.h"
#include "gui_base/i18n.h"
#include "units/language_switch.h"
#include "window/main_window.h"
#include "scene/scene_state.h"
#include "scene/viewport.h"
#include "tests/mesh_fixture.h"
#include "tests/desktop/scene_fixture.h"
#include "ui/right_panel.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using mesh_diagnostics::MeshDiagnosticReport;
namespace fs = std::filesystem;

namespace {

// A clean 120 × 80 × 45 passport with every count computed.
MeshDiagnosticReport clean_report() {
    // Every optional count is given a value, because one left unset is printed as not run for a
    // large model.
    MeshDiagnosticReport r;
    r.polygon_count = 12;
    r.vertex_count = 8;
    r.size_x = 120;
    r.size_y = 80;
    r.size_z = 45;
    r.component_count = 1;
    r.closed_shell_count = 1;
    r.boundary_loop_count = 0;
    // Matches a triangulated box: 12 triangles share 12 × 3 / 2 = 18 edges, so 8 − 18 + 12 = 2. A
    // single closed shell then has genus (2 − 2) / 2 = 0.
    r.euler_characteristic = 2;
    r.estimated_genus = 0;
    r.open_edges = 0;
    r.non_manifold_edges = 0;
    r.inconsistent_edges = 0;
    r.inside_out_shells = 0;
    r.tiny_components = 0;
    r.potential_self_intersections = 0;
    return r;
}

}  // namespace

TEST(MeshDiagnosticText, CountsAndGenus) {
    const struct {
        // An empty value means the count was never computed, which is different from 0 and wins
        // over the approximate mark, as the last row shows.
        std::optional<long long> value;
        bool approximate;
        const char* text;
    } rows[] = {{0, false, "0"},           {999, false, "999"},          {1000, false, "1 000"},
                {-1234, false, "-1 234"},  {-2, false, "-2"},            {1234567, false, "1 234 567"},
                {37, true, "≈ 37"},        {0, true, "≈ 0"},             {std::nullopt, true, "not run for a large model"}};
    // Digits are grouped in threes from the right, so 1234567 becomes 1 234 567 and 999 stays
    // whole. The minus sign isn't counted as a digit: -1234 gives -1 234.
    for (const auto& row : rows)
        EXPECT_EQ(main::diagnostic_value("en", row.value, row.approximate), QString::fromUtf8(row.text)) << row.text;
    EXPECT_EQ(main::diagnostic_value("ru", std::nullopt), QStringLiteral("не выполнено для крупной модели"));

    MeshDiagnosticReport r;
    r.estimated_genus = 0;
    EXPECT_EQ(main::diagnostic_genus_value("en", r), "0");
    // Without exact topology a missing genus means the analysis was cut short, so the text says so
    // and gives no defect of the mesh as the reason.
    r.topology_exact = false;
    r.estimated_genus.reset();
    EXPECT_EQ(main::diagnostic_genus_value("en", r), "not run for a large model");

    // An exact analysis without a genus names the first reason that holds of the mesh.
    const struct {
        long long open, non_manifold, inconsistent;
        const char* en;
        const char* ru;
    } reasons[] = {
        {4, 1, 3, "not defined for an open mesh", "не определяется для открытой сетки"},
        {0, 1, 3, "not defined for a non-manifold mesh", "не определяется для неманифолдной сетки"},
        {0, 0, 80, "not defined while normals are inconsistent", "не определяется при несогласованных нормалях"},
        {0, 0, 0, "not defined", "не определяется"},  // an odd Euler count
    };
    // The order of the checks is what matters here. The first row has all three defects and names
    // only the open mesh; the second has two and names the non-manifold edges.
    for (const auto& row : reasons) {
        // topology_exact keeps its default, which counts as an exact analysis; with false the
        // answer would be the large-model text tested above.
        MeshDiagnosticReport exact;
        exact.open_edges = row.open;
        exact.non_manifold_edges = row.non_manifold;
        exact.inconsistent_edges = row.inconsistent;
        EXPECT_EQ(main::diagnostic_genus_value("en", exact), QString::fromUtf8(row.en));
        EXPECT_EQ(main::diagnostic_genus_value("ru", exact), QString::fromUtf8(row.ru));
    }
}

// The panel shows the size of the part itself, so scaling changes it while turning the part on the
// bed does not.
TEST(MeshDiagnosticText, DimensionsFollowScaleNotRotation) {
    scene::SceneState scene;
    auto model = scene::test::mesh_record("m.stl", {0, 0, 0, 120, 80, 45});
    scene.models.push_back(model);
    const MeshDiagnosticReport r = clean_report();
    model->user_scale_x = 2.0;
    // Only X is scaled: 120 × 2 = 240, while Y and Z keep the 80 and 45 of the report.
    EXPECT_EQ(main::diagnostic_display_dimensions(scene, "m.stl", r), (std::array<double, 3>{240, 80, 45}));
    // A mirrored part has a negative scale, and its size must still come out positive. The 90
    // degree turn would swap 240 and 80 if the size were taken from the placed bounding box.
    model->user_scale_x = -2.0;  // mirrored
    model->user_rotation_deg = 90;
    EXPECT_EQ(main::diagnostic_display_dimensions(scene, "m.stl", r), (std::array<double, 3>{240, 80, 45}));
    // Not in the scene: the file's own extents.
    EXPECT_EQ(main::diagnostic_display_dimensions(scene, "gone.stl", r), (std::array<double, 3>{120, 80, 45}));
}

TEST(MeshDiagnosticText, PositionWarnings) {
    const struct {
        // The box lists the three minimums first, then the three maximums.
        scene::Box3 box;
        const char* kind;
        QStringList want;
    } rows[] = {
        {{10, 10, -0.00001, 20, 20, 10}, "stl", {}},
        {{10, 10, 0.05, 20, 20, 10}, "stl", {}},
        {{10, 10, -0.0002, 20, 20, 10}, "stl", {"The lowest point is below the build plate: Z=-0.000 mm."}},
        {{10, 10, 0.06, 20, 20, 10}, "STL", {"The model is raised 0.060 mm above the build plate."}},
        {{10, 10, 0, 20, 20, 800.04}, "obj", {"The model exceeds the build height: 800.0 mm with a 800.0 mm limit."}},
        {{0, 10, 0, 3000, 20, 10}, "stl", {}},  // edges on the bed's edges
        {{-5, -6, -1, 3001, 2502, 10},
         "stl",
         {"The lowest point is below the build plate: Z=-1.000 mm.",
          "The model exceeds the X build boundary (-5.0…3001.0 mm).",
          "The model exceeds the Y build boundary (-6.0…2502.0 mm)."}},
        {{-5, 10, -1, 20, 20, 10}, "dxf", {}},
    };
    // The rows sit on both sides of the tolerances: 0.00001 below the plate passes and 0.0002
    // warns, 0.05 above passes and 0.06 warns. Small excesses can vanish in rounding, so -0.0002
    // prints as -0.000 and 800.04 as 800.0, yet both still warn.
    for (const auto& row : rows) {
        scene::SceneState scene;
        // The limits of the X, Y and Z checks. In the row with three warnings, 3001 passes 3000
        // and 2502 passes 2500, and the texts have to come in the order lowest point, X, Y.
        scene.table_size = {3000, 2500, 800};
        auto model = scene::test::mesh_record("m", row.box);
        // The kind decides whether warnings apply: the dxf row lies below the plate and outside
        // the bed but gets none. STL in capitals is still taken as a mesh.
        model->kind = row.kind;
        model->user_move_z = row.box.zmin;  // the mesh stands on its lowest point, then the lift
        scene.models.push_back(model);
        // Whole lists are compared, so an extra warning or a different order fails as well.
        EXPECT_EQ(main::mesh_position_warnings("en", scene, "m"), row.want) << row.box.zmin << " " << row.kind;
    }
    scene::SceneState scene;
    scene.table_size = {3000, 2500, 800};
    auto model = scene::test::mesh_record("m", {10, 10, 0, 20, 20, 800.04});
    scene.models.push_back(model);
    EXPECT_EQ(main::mesh_position_warnings("ru", scene, "m"),
              QStringList{"Модель выше рабочей высоты: 800.0 мм при лимите 800.0 мм."});
    // A path that isn't in the scene has no position to judge, so the list is empty and nothing is
    // thrown.
    EXPECT_TRUE(main::mesh_position_warnings("en", scene, "other").isEmpty());
}

TEST(MeshDiagnosticText, PanelHtml) {
    // The scene stays empty, so the sizes printed below are the report's own extents.
    scene::SceneState scene;
    const QString rows_en =
        "<b>Polygons:</b> 12<br><b>Vertices:</b> 8<br><b>Size:</b> 120.00 × 80.00 × 45.00 mm<br>"
        "<b>Topology status:</b> ready to slice<br><b>Connected components:</b> 1<br><b>Closed shells:</b> 1<br>"
        "<b>Open boundaries:</b> 0<br><b>Euler characteristic:</b> 2<br><b>Estimated genus:</b> 0<br>"
        "<b>Open edges:</b> 0<br><b>Non-manifold edges:</b> 0<br><b>Edges with inconsistent normals:</b> 0<br>"
        "<b>Inside-out shells:</b> 0<br>"
        "<b>Degenerate triangles:</b> 0<br><b>Tiny components:</b> 0<br><b>Self-intersections:</b> 0<br>"
        "<b>Zero thickness/volume:</b> no<br>";
    // Shown in place of the warnings block when there is nothing to report, with one more line
    // break that leaves a gap after the rows.
    const QString green_en = "<br><span style='color:#2f8f46'><b>No repairable problems were detected.</b></span>";
    EXPECT_EQ(main::format_mesh_diagnostic_html("en", scene, "m.stl", clean_report()), rows_en + green_en);

    // A defect: the core's Russian warning shown in English, position warnings after it.
    MeshDiagnosticReport defective = clean_report();
    // A single kind of defect is enough to turn the status from ready to slice into repair
    // required.
    defective.open_edges = 4;
    // Warnings are stored in Russian and translated when displayed, so the text must match the
    // known wording exactly.
    defective.warnings = {"Модель не является полностью замкнутой."};
    defective.position_warnings = {"The model is raised 0.060 mm above the build plate."};
    const QString html = main::format_mesh_diagnostic_html("en", scene, "m.stl", defective);
    EXPECT_TRUE(html.contains("<b>Topology status:</b> repair required<br>"));
    EXPECT_TRUE(html.endsWith("<br><b>Warnings:</b><br>• The model is not fully watertight.<br>• The model is raised "
                              "0.060 mm above the build plate."))
        << html.toStdString();

    // A reduced analysis ends with the italic note after the green line.
    MeshDiagnosticReport reduced = clean_report();
    // Three things mark a cut-short analysis here: the inexact topology, the missing genus and a
    // sampled intersection count, which is printed with the ≈ sign.
    reduced.topology_exact = false;
    reduced.estimated_genus.reset();
    reduced.potential_self_intersections = 12480;
    reduced.intersection_sampled = true;
    const QString reduced_ru = main::format_mesh_diagnostic_html("ru", scene, "m.stl", reduced);
    EXPECT_TRUE(reduced_ru.contains("<b>Предполагаемый род:</b> не выполнено для крупной модели<br>"));
    EXPECT_TRUE(reduced_ru.contains("<b>Самопересечения:</b> ≈ 12 480<br>"));
    EXPECT_TRUE(reduced_ru.endsWith(
        "<br><span style='color:#2f8f46'><b>Проблем, требующих исправления, не обнаружено.</b></span>"
        "<br><br><i>Для модели более 300 000 полигонов выполнен безопасный сокращённый анализ.</i>"));

    // An unreadable file.
    MeshDiagnosticReport broken;
    // Only the error is set. Counts that are plain numbers then print 0, and the optional ones
    // print as not run. The genus reads not defined because topology_exact still has its default.
    broken.errors = {"File not found: x.stl"};
    const QString rows_ru =
        "<b>Полигоны:</b> 0<br><b>Вершины:</b> 0<br><b>Размер:</b> 0.00 × 0.00 × 0.00 мм<br>"
        "<b>Статус топологии:</b> критическая ошибка<br><b>Связные компоненты:</b> не выполнено для крупной модели<br>"
        "<b>Замкнутые оболочки:</b> не выполнено для крупной модели<br>"
        "<b>Открытые границы:</b> не выполнено для крупной модели<br>"
        "<b>Эйлерова характеристика:</b> не выполнено для крупной модели<br>"
        "<b>Предполагаемый род:</b> не определяется<br>"
        "<b>Открытые рёбра:</b> не выполнено для крупной модели<br>"
        "<b>Неманифолдные рёбра:</b> не выполнено для крупной модели<br>"
        "<b>Рёбра с несогласованными нормалями:</b> не выполнено для крупной модели<br>"
        "<b>Вывернутые оболочки:</b> не выполнено для крупной модели<br><b>Вырожденные треугольники:</b> 0<br>"
        "<b>Мелкие компоненты:</b> не выполнено для крупной модели<br>"
        "<b>Самопересечения:</b> не выполнено для крупной модели<br><b>Нулевая толщина/объём:</b> нет<br>";
    // The error is listed under the warnings heading, in its original English even in the Russian
    // panel.
    EXPECT_EQ(main::format_mesh_diagnostic_html("ru", scene, "x.stl", broken),
              rows_ru + "<br><b>Предупреждения:</b><br>• File not found: x.stl");
}

TEST(MeshDiagnosticPanel, AnalysedOnceAndWarningsFollowAMove) {
    const fs::path dir = gui_test::data_dir() / "diagnostic_panel";
    fs::create_directories(dir);
    // The extension is in capitals on purpose: the file has to be recognised as a mesh all the
    // same.
    const fs::path stl = dir / "block.STL";
    test_fixture::write_box_stl(stl.string(), {0, 0, 0}, {100, 50, 20});
    main::MainWindow w;
    w.set_language("en");
    w.resize(1600, 950);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    main::Viewport* view = gui_test::parts(w).central.viewport;
    // The model has to be in the scene, since position warnings are computed from its placement
    // there.
    view->add_model_file(stl.string(), true);
    // This string is also the key of the cached reports, so the later lookups must use exactly the
    // same form of the path.
    const QString path = QString::fromStdString(stl.string());
    w.import().update_mesh_diagnostic_panel(path);
    w.import().update_mesh_diagnostic_panel(path);
    // Two updates but one event: the second call reused the cached report.
    EXPECT_EQ(w.services.diagnostics->events("MESH_DIAGNOSTIC").size(), 1u);
    const auto& cached = w.import().imports.mesh_diagnostics.at(path);
    EXPECT_TRUE(cached.position_warnings.empty());
    // isVisibleTo() asks whether the button would show if the dock did, so the answer doesn't
    // depend on the dock itself being on screen.
    EXPECT_FALSE(gui_test::parts(w).right.placement->mesh_repair_button->isVisibleTo(gui_test::parts(w).right.placement));

    // The green line of a clean mesh, as the dock draws it once it has laid the text out.
    QImage dock;
    // Grabs the label afresh at each try and looks for one pixel near the #2f8f46 of the green
    // line, that is 47, 143, 70. The margin of 25 per channel allows for smoothed glyph edges.
    const auto green_line = [&] {
        dock = gui_test::parts(w).right.placement->mesh_diagnostic_text->grab().toImage();
        for (int y = 0; y < dock.height(); ++y)
            for (int x = 0; x < dock.width(); ++x) {
                const QColor c = dock.pixelColor(x, y);
                if (std::abs(c.red() - 47) <= 25 && std::abs(c.green() - 143) <= 25 && std::abs(c.blue() - 70) <= 25)
                    return true;
            }
        return false;
    };
    // Polled, because the text may be laid out only after some passes of the event loop.
    EXPECT_TRUE(gui_test::wait_until(green_line));
    // The picture is for viewing only, so its save result is not checked.
    dock.save(QString::fromStdString((fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots" /
                                      "mesh_diagnostic_clean.png").string()));

    // Moved below the bed: a fresh warning without a new analysis.
    view->find_model(stl.string())->user_move_z = -5;
    w.import().update_mesh_diagnostic_panel(path);
    // Still one event, so the new warning came from the placement alone. The box starts at Z 0,
    // and moved by -5 its lowest point is at -5.000.
    EXPECT_EQ(w.services.diagnostics->events("MESH_DIAGNOSTIC").size(), 1u);
    ASSERT_EQ(w.import().imports.mesh_diagnostics.at(path).position_warnings.size(), 1u);
    EXPECT_EQ(w.import().imports.mesh_diagnostics.at(path).position_warnings[0],
              "The lowest point is below the build plate: Z=-5.000 mm.");

    // A drawing or an empty path clears the group; a converted import shows its source's name.
    w.import().update_mesh_diagnostic_panel("plan.dxf");
    EXPECT_FALSE(gui_test::parts(w).right.placement->mesh_repair_button->isVisibleTo(gui_test::parts(w).right.placement));
    // Maps the file in the scene to the one the operator picked. The title must show the name of
    // the latter, without its folder.
    w.import().imports.import_source_map[path] = "/src/original.3mf";
    w.import().update_mesh_diagnostic_panel(path);
    EXPECT_TRUE(gui_test::parts(w).right.placement->mesh_diagnostic_title->text().contains("original.3mf"));
    // A drawing has no mesh to analyse, so the result is empty, not a report with errors.
    EXPECT_EQ(w.import().analyze_mesh_for_panel("plan.dxf"), std::nullopt);
}

TEST(MeshDiagnosticPanel, OpenMeshShowsTheRepairButtonAndUnreadableFilesAreReported) {
    const fs::path dir = gui_test::data_dir() / "diagnostic_open";
    fs::create_directories(dir);
    const fs::path open = dir / "open.stl";
    {
        // Two triangles of a square: every edge but the diagonal is open.
        std::ofstream out(open);
        // The outline has four open edges, and the diagonal from 0,0 to 10,10 belongs to both
        // triangles. The enclosing block closes the stream, so the file is complete on disk before
        // the panel reads it.
        out << "solid s\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 10 0 0\n   vertex 10 10 0\n"
               "  endloop\n endfacet\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 10 10 0\n"
               "   vertex 0 10 0\n  endloop\n endfacet\nendsolid s\n";
    }
    main::MainWindow w;
    // The model is not added to the scene and the window is never shown: the panel analyses the
    // file from its path alone.
    w.import().update_mesh_diagnostic_panel(QString::fromStdString(open.string()));
    EXPECT_TRUE(gui_test::parts(w).right.placement->mesh_repair_button->isVisibleTo(gui_test::parts(w).right.placement));

    const QString missing = QString::fromStdString((dir / "missing.obj").string());
    // A file that can't be read must not throw out of the update; it is reported through the
    // journal.
    w.import().update_mesh_diagnostic_panel(missing);
    const auto events = w.services.diagnostics->events("MESH_DIAGNOSTIC");
    // One event for the open mesh and one for the missing file. The assertion comes first because
    // the next line reads index 1.
    ASSERT_EQ(events.size(), 2u);
    // The failed analysis is journaled like a finished one and differs by its non-empty error
    // list.
    EXPECT_FALSE(events[1].fields["errors"].empty());
}

// The passport is text built in one language, so a change of language has to format it again from
// the stored report.
TEST(MeshDiagnosticPanel, LanguageChangeRebuildsThePassportOnScreen) {
    const fs::path dir = gui_test::data_dir() / "diagnostic_language";
    fs::create_directories(dir);
    const fs::path stl = dir / "block.stl";
    test_fixture::write_box_stl(stl.string(), {0, 0, 0}, {100, 50, 20});
    main::MainWindow w;
    gui_test::parts(w).central.viewport->add_model_file(stl.string(), true);
    const QString path = QString::fromStdString(stl.string());
    w.import().update_mesh_diagnostic_panel(path);
    // Reads the label anew at each call, so the same helper serves before and after the change.
    const auto shown = [&w] { return gui_test::parts(w).right.placement->mesh_diagnostic_text->text(); };
    // The Russian caption must be there first; without it, its absence after the change would
    // prove nothing.
    ASSERT_TRUE(shown().contains(i18n::t("ru", "diag_polygons")));

    w.language_switch().change_language("English");
    EXPECT_TRUE(shown().contains(i18n::t("en", "diag_polygons"))) << shown().toStdString();
    // The English text must replace the Russian one and not be added to it.
    EXPECT_FALSE(shown().contains(i18n::t("ru", "diag_polygons")));
    EXPECT_EQ(w.services.diagnostics->events("MESH_DIAGNOSTIC").size(), 1u);  // no second analysis
}
