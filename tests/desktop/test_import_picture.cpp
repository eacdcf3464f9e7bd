// What the operator sees after importing two boxes through the add command, in safe mode (flat
// colours): the last one selected, the first one plain. The boxes are small enough that their
// automatic slots on the bed keep them apart.
#include <QCoreApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "units/import_controller.h"
#include "gui_test_support.h"
#include "import_fixture.h"
#include "app/main.h"
#include "window/main_window.h"
#include "scene/scene_rendering.h"
#include "scene/viewport.h"
#include "ui/project_files_dock.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using main::MainWindow;
using import_test::q;
namespace fs = std::filesystem;

namespace {

// The window built with safe mode on, as the launcher builds it from SLICER_SAFE_MODE=1.
MainWindow* safe_window() {
    const char* before = std::getenv("SLICER_SAFE_MODE");
    // A later setenv may invalidate the pointer from getenv, so the value is copied first. After
    // that the pointer serves only to tell whether the variable existed.
    const std::string saved = before ? before : "";
    ::setenv("SLICER_SAFE_MODE", "1", 1);
    // The variable has to be set while the constructor runs. It is put back straight afterwards,
    // or removed if it was absent, so other tests in the process keep their environment.
    auto* w = new MainWindow;
    if (before) ::setenv("SLICER_SAFE_MODE", saved.c_str(), 1);
    else ::unsetenv("SLICER_SAFE_MODE");
    // The caller owns the window.
    return w;
}

// Allows a difference of 2 per channel for rounding while drawing: red 206 passes for 208, red 205
// does not. Alpha is not compared.
bool near(const QColor& got, const QColor& want) {
    return std::abs(got.red() - want.red()) <= 2 && std::abs(got.green() - want.green()) <= 2 &&
           std::abs(got.blue() - want.blue()) <= 2;
}

// The pixel where the top face's centre of a placed model lands.
QPoint top_centre(const scene::Scene3D& view, const scene::SceneModel& model) {
    const auto box = view.model_world_bounds_3d(model);
    EXPECT_TRUE(box.has_value());
    const double x = (box->xmin + box->xmax) / 2, y = (box->ymin + box->ymax) / 2, z = box->zmax;
    const auto clip = scene::transform(
        scene::multiply(scene::projection_matrix(view.width(), view.height()), scene::camera_transform_matrix(view)),
        {x, y, z, 1.0});
    // Dividing by the fourth component gives -1 to 1, which is scaled to the view's size. The half
    // pixel is taken off because pixel centres lie at halves, and y is flipped because image rows
    // count downwards. In a view 801 wide, x = 0 gives 0.5 * 801 - 0.5 = 400.
    return {static_cast<int>(std::lround((clip[0] / clip[3] + 1.0) / 2.0 * view.width() - 0.5)),
            static_cast<int>(std::lround((1.0 - (clip[1] / clip[3] + 1.0) / 2.0) * view.height() - 0.5))};
}

}  // namespace

TEST(ImportPicture, TwoImportedBoxesLastOneSelected) {
    std::unique_ptr<MainWindow> window(safe_window());
    MainWindow& w = *window;
    main::Viewport* view = gui_test::parts(w).central.viewport;
    ASSERT_TRUE(view->safe_render_mode);
    // Set before the window is shown, since an OpenGL widget creates its context from the format
    // it has at that time.
    view->set_surface_format(main::default_surface_format(true));
    import_test::use_built_worker(w);
    const fs::path dir = gui_test::data_dir() / "picture";
    fs::create_directories(dir);
    import_test::write_box_stl(dir / "first.stl", 80, 80, 60);
    import_test::write_box_stl(dir / "second.stl", 70, 70, 60);
    w.resize(1400, 900);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    const QStringList chosen{q(dir / "first.stl"), q(dir / "second.stl")};
    import_test::add_through_dialog(w, chosen);
    ASSERT_EQ(view->models.size(), 2u);
    // Compares the whole set, so the first box must not be left selected too.
    ASSERT_EQ(view->selected_model_paths, (std::set<std::string>{view->models[1]->path}));

    const QImage picture = view->grabFramebuffer();
    EXPECT_EQ(view->render_error, "");
    // The saved picture is for people to look at; the checks below read the image in memory.
    const fs::path shots = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    fs::create_directories(shots);
    picture.save(q(shots / "import_two_boxes_safe_mode.png"));
    const QPoint first = top_centre(*view, *view->models[0]), second = top_centre(*view, *view->models[1]);
    // Both points must lie inside the picture, or the colours read from them would mean nothing.
    ASSERT_TRUE(picture.rect().contains(first) && picture.rect().contains(second));
    const QColor plain = picture.pixelColor(first), chosen_colour = picture.pixelColor(second);
    EXPECT_TRUE(near(chosen_colour, QColor(208, 134, 52)))
        << chosen_colour.red() << "," << chosen_colour.green() << "," << chosen_colour.blue();
    EXPECT_TRUE(near(plain, QColor(156, 91, 48))) << plain.red() << "," << plain.green() << "," << plain.blue();
}
