// Pictures on a real context (Xvfb, Mesa): a standalone safe-mode view without a preview cache
// reads a text STL and an OBJ box itself, and the window shows a loaded G-code as beads in the
// toolpath workspace.
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gui_test_support.h"
#include "units/slice_controller.h"
#include "engine/slicer_adapter.h"
#include "app/main.h"
#include "window/main_window.h"
#include "scene/scene_3d.h"
#include "scene/scene_gl.h"
#include "scene/scene_interaction.h"
#include "scene/scene_rendering.h"
#include "scene/viewport.h"
#include "scene_fixture.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

namespace murvane::scene {
namespace {

namespace fs = std::filesystem;

// Projects a world point to a widget pixel: to clip space, divide by w, then map -1..1 onto the
// widget. Subtracting 0.5 makes whole numbers mean pixel centres, so in an 800 wide view nx = 0
// gives 399.5, which rounds to 400. The point must lie in front of the camera, and the result may
// fall outside the picture. It matches a grabbed picture only at a device pixel ratio of 1, as the
// widget's size is in logical pixels.
QPoint pixel_of(const Scene3D& scene, double x, double y, double z) {
    const int w = scene.width(), h = scene.height();
    const auto clip = transform(multiply(projection_matrix(w, h), camera_transform_matrix(scene)), {x, y, z, 1.0});
    // Clip space has y pointing up and images count rows downwards, hence the 1.0 minus in the row
    // below.
    const double nx = clip[0] / clip[3], ny = clip[1] / clip[3];
    return {static_cast<int>(std::lround((nx + 1.0) / 2.0 * w - 0.5)),
            static_cast<int>(std::lround((1.0 - (ny + 1.0) / 2.0) * h - 0.5))};
}

::testing::AssertionResult near(const QColor& got, const QColor& want, int tolerance = 2) {
    // Each channel is compared by itself, with the tolerance included; alpha is ignored.
    if (std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance &&
        std::abs(got.blue() - want.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.red() << ", " << got.green() << ", " << got.blue() << ")";
}

void keep(const QImage& picture, const char* name) {
    const fs::path dir = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    // The folder sits beside the test executable, so the application object must already exist. An
    // existing folder is no error, and a picture of the same name is overwritten.
    fs::create_directories(dir);
    EXPECT_TRUE(picture.save(QString::fromStdString((dir / name).string())));
}

// The world point of the middle of a record's top face.
Point3 top_middle(const Scene3D& scene, const SceneModel& model) {
    // The record must have mesh bounds. The point goes through the scene's own vertex mapping
    // because pixel_of expects world coordinates.
    const Box3& b = *model.mesh_bounds;
    return scene.display_vertex_for_model(model, (b.xmin + b.xmax) / 2, (b.ymin + b.ymax) / 2, b.zmax);
}

TEST(SceneReaderPicture, SafeModeTextStlAndObjBoxesWithoutCache) {
    // Cleared at the start as well as at the end, since a failed ASSERT leaves the test before the
    // last remove_all.
    const fs::path dir = gui_test::data_dir() / "reader_picture";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<Point3> vertices;
    std::vector<MeshFace> faces;
    test::box_mesh({0, 0, 0, 500, 500, 500}, vertices, faces);
    {
        // Both streams close at the end of this block, so the files are fully written before the
        // scene reads them.
        std::ofstream stl(dir / "box.stl");
        stl << "solid box\n";
        for (const MeshFace& f : faces) {
            // A zero normal gives no direction; only the order of the corners tells which way a
            // facet looks.
            stl << " facet normal 0 0 0\n  outer loop\n";
            for (std::int64_t i : f) {
                const Point3& v = vertices[static_cast<std::size_t>(i)];
                stl << "   vertex " << v[0] << " " << v[1] << " " << v[2] << "\n";
            }
            stl << "  endloop\n endfacet\n";
        }
        stl << "endsolid box\n";
        std::ofstream obj(dir / "box.obj");
        for (const Point3& v : vertices) obj << "v " << v[0] << " " << v[1] << " " << v[2] << "\n";
        obj << "f 0 1 2\n";  // names no vertex: skipped wherever faces are used
        // OBJ counts vertices from 1, the mesh from 0.
        for (const MeshFace& f : faces) obj << "f " << f[0] + 1 << " " << f[1] + 1 << " " << f[2] + 1 << "\n";
    }

    // The variable is set only while the scene is constructed, so later scenes in this process
    // don't inherit it.
    setenv("SLICER_SAFE_MODE", "1", 1);
    Scene3D scene;
    unsetenv("SLICER_SAFE_MODE");
    ASSERT_TRUE(scene.safe_render_mode);
    ASSERT_FALSE(scene.preview_cache_dir);
    // The format has to be set before show(), which brings up the GL context.
    scene.set_surface_format(main::default_surface_format(false));
    scene.resize(800, 600);
    scene.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene));
    ASSERT_TRUE(scene_gl::GL_AVAILABLE());

    scene.add_model_file((dir / "box.stl").string(), false);
    scene.add_model_file((dir / "box.obj").string(), false);
    ASSERT_EQ(scene.models.size(), 2u) << scene.model_message;
    // The 12 box triangles plus the bad face, which stays in the list at index 0.
    EXPECT_EQ(scene.models[1]->faces.size(), 13u);
    // Side by side: both were centred on the bed.
    scene.models[0]->user_move_x = -400;
    // The boxes are 500 wide, so moves of -400 and 400 leave a gap of 300 between them.
    scene.models[1]->user_move_x = 400;
    // The moves were written straight into the records, so the bounds are brought up to date,
    // models first and then the scene, before the camera is reset.
    scene.refresh_selected_model_bounds(std::vector<SceneModel*>{scene.models[0].get(), scene.models[1].get()});
    scene.update_scene_bounds_from_models(false);
    scene.selected_model_paths.clear();
    scene.reset_camera();
    const QImage picture = scene.grabFramebuffer();
    EXPECT_EQ(scene.render_error, "");
    keep(picture, "reader_safe_mode_boxes.png");
    for (const SceneModelPtr& model : scene.models) {
        const Point3 top = top_middle(scene, *model);
        const QPoint at = pixel_of(scene, top[0], top[1], top[2]);
        // A pixel outside the picture has no valid colour to compare, so this stops the test.
        ASSERT_TRUE(picture.rect().contains(at)) << model->path;
        EXPECT_TRUE(near(picture.pixelColor(at), QColor(156, 91, 48))) << model->path;
    }
    // Picking the OBJ box, faces first: the face that names no vertex is passed over.
    const Point3 top = top_middle(scene, *scene.models[1]);
    const QPoint at = pixel_of(scene, top[0], top[1], top[2]);
    // The size must equal the widget's 800 by 600, or the picks would miss the pixels pixel_of
    // returns.
    const Projector project = camera_projector(scene, 800, 600, 1.0);
    EXPECT_EQ(pick_model_at(scene, project, at.x(), at.y()), scene.models[1]->path);
    scene.set_active_model(scene.models[1]->path);
    const std::optional<FacePick> face = pick_face_at(scene, project, at.x(), at.y());
    ASSERT_TRUE(face);
    EXPECT_NE(face->face_index, 0);
    fs::remove_all(dir);
}

TEST(SceneReaderPicture, WindowShowsTwoLayerGcodeAsBeads) {
    main::MainWindow w;
    w.resize(1400, 900);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const fs::path out = w.services.slicer->prepare_output_dir("beads");
    w.services.slicer->finish_output_dir(true);
    const fs::path file = out / "beads.gcode";
    {
        std::ofstream g(file);
        g << "G21\nG90\n";
        // Each layer is a closed square of 1000 mm a side, ending where it began, so the second G0
        // changes only Z.
        for (int z : {20, 40})
            g << "G0 X1000 Y750 Z" << z << "\nM3\nG1 X2000 Y750 F7500\nG1 X2000 Y1750\nG1 X1000 Y1750\n"
              << "G1 X1000 Y750\nM5\n";
    }
    ASSERT_TRUE(w.slice().apply_gcode_to_viewport(file));
    gui_test::parts(w).toolbars.workspace_bar->set_current_index(2);
    // Lets events queued by the workspace change run before the view is set up and drawn.
    QApplication::processEvents();
    main::Viewport& view = *gui_test::parts(w).central.viewport;
    ASSERT_EQ(view.gcode_layers, (std::vector<double>{20, 40}));
    view.zoom = 3.5;
    // The centre of the square, (1000 + 2000) / 2 and (750 + 1750) / 2, at a height midway between
    // the layers at 20 and 40.
    view.camera_target = {1500.0, 1250.0, 30.0};
    view.set_gcode_detail_visibility(false, false, false);
    const QImage picture = view.grabFramebuffer();
    keep(picture, "window_two_layer_beads.png");
    // Samples the middle of the edge at Y 750, 10 mm above the upper layer's path.
    const QColor bead = picture.pixelColor(pixel_of(view, 1500, 750, 50));
    EXPECT_EQ(view.workspace_mode, "toolpath");
    // Compares channels instead of an exact colour, so moderate changes in shading don't fail the
    // test.
    EXPECT_GT(bead.blue(), bead.red() + 60) << bead.name().toStdString();
}

}  // namespace
}  // namespace murvane::scene
