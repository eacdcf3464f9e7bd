// The scene widget: what its constructor sets up and how the state reaches signals and repaints.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include "window/main_window.h"
#include "scene/scene_3d.h"
#include "scene/viewport.h"
#include "tests/mesh_fixture.h"
#include "tests/desktop/scene_fixture.h"
#include "tests/desktop/window_parts.h"

namespace murvane::scene {
namespace {

// Both timers are single-shot and idle after construction, so a new scene has no settle or zoom
// step waiting until something starts them.
TEST(Scene3D, ConstructorBuildsWidgetOverlayAndTimers) {
    Scene3D scene;
    EXPECT_EQ(scene.parentWidget(), nullptr);
    EXPECT_EQ(scene.minimumSize(), QSize(480, 320));
    EXPECT_EQ(scene.focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(scene.hasMouseTracking());
    // Fatal check, because the next lines dereference the overlay and a null pointer would crash
    // the run instead of failing the test.
    ASSERT_NE(scene.nav_cube_overlay, nullptr);
    EXPECT_EQ(scene.nav_cube_overlay->parentWidget(), &scene);
    EXPECT_EQ(scene.nav_cube_overlay->size(), QSize(168, 168));
    EXPECT_TRUE(scene.nav_cube_overlay->hasMouseTracking());
    ASSERT_NE(scene.interaction_settle_timer, nullptr);
    EXPECT_TRUE(scene.interaction_settle_timer->isSingleShot());
    EXPECT_EQ(scene.interaction_settle_timer->interval(), 260);
    EXPECT_FALSE(scene.interaction_settle_timer->isActive());
    EXPECT_TRUE(scene.wheel_zoom_timer->isSingleShot());
    EXPECT_EQ(scene.wheel_zoom_timer->interval(), 32);
    EXPECT_FALSE(scene.wheel_zoom_timer->isActive());
    EXPECT_TRUE(scene.models.empty());
}

// An empty selection, a cleared scene and clear_active_model(false) all keep the count at 0. The
// call with its default argument raises it to exactly 1.
TEST(Scene3D, SelectionClearedOnlyFromClearActiveModel) {
    Scene3D scene;
    int cleared = 0;
    // With no context object given, Qt calls the lambda directly during the emit, so the count is
    // current as soon as each scene call returns.
    QObject::connect(&scene, &Scene3D::selection_cleared, [&] { ++cleared; });
    scene.add_prepared_mesh(test::box_preview("a.stl", {0, 0, 0, 10, 10, 10}));
    scene.select_models({});
    scene.clear_scene();
    EXPECT_EQ(cleared, 0);
    // clear_scene() removed the first box, so one is added again to give both clear_active_model()
    // calls a model to work on.
    scene.add_prepared_mesh(test::box_preview("a.stl", {0, 0, 0, 10, 10, 10}));
    scene.clear_active_model(false);
    EXPECT_EQ(cleared, 0);
    scene.clear_active_model();
    EXPECT_EQ(cleared, 1);
}

// The steps are put straight into the pending counter, so the test covers the timer half of wheel
// zooming without sending wheel events.
TEST(Scene3D, WheelTimerAppliesCollectedSteps) {
    Scene3D scene;
    scene.pending_wheel_steps = 3.0;
    scene.wheel_zoom_timer->start();
    QElapsedTimer clock;
    clock.start();
    // The timer fires only while events are processed. The loop ends when its handler has set the
    // counter back to 0, or after two seconds, so a timer that never fires gives a failed zoom
    // check instead of a hang.
    while (scene.pending_wheel_steps != 0.0 && clock.elapsed() < 2000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Each step multiplies the zoom by 1.12, so three steps from a starting zoom of 1 give
    // 1.404928.
    EXPECT_NEAR(scene.zoom, 1.12 * 1.12 * 1.12, 1e-12);
}

TEST(Scene3D, WindowViewportReadsMeshesThroughThePreviewCache) {
    main::MainWindow window;
    main::Viewport* viewport = gui_test::parts(window).central.viewport;
    ASSERT_NE(viewport, nullptr);
    // An unset optional must stop the test here, since the next line dereferences it.
    ASSERT_TRUE(viewport->preview_cache_dir);
    EXPECT_EQ(*viewport->preview_cache_dir, window.folders.mesh_preview_cache_dir);

    test_fixture::ScratchDir dir;
    const std::string path = (dir.path / "box.stl").string();
    test_fixture::write_box_stl(path, {0, 0, 0}, {100, 50, 20});
    viewport->add_model_file(path);
    ASSERT_TRUE(viewport->has_model(path)) << viewport->model_message;
    // The box has 12 triangles, two per side. STL repeats corners for each triangle, and the 36
    // stored corners merge into the 8 vertices named in the message.
    EXPECT_EQ(viewport->models[0]->source_faces, 12);
    EXPECT_EQ(viewport->model_message, "STL: box.stl | vertices: 8 | faces: 12");
    EXPECT_FALSE(std::filesystem::is_empty(window.folders.mesh_preview_cache_dir));
}

}  // namespace
}  // namespace murvane::scene
