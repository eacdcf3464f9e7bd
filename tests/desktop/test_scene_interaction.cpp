// Mouse, wheel and keys on a real viewport: clicks select, Ctrl toggles, empty space clears, the
// bed keeps the selection; the in-view cube, orbit and the context-menu choices.
#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <iostream>

#include "gui_test_support.h"
#include "scene/scene_3d.h"
#include "scene/scene_gl.h"
#include "tests/desktop/scene_fixture.h"

namespace murvane::scene {
namespace {

// Each test starts on a shown 800 × 600 view, seen from the top, with two boxes apart from each
// other and nothing selected or active. It needs a window that can be exposed and a working GL
// layer, as the picks go through the real projection.
class ViewportMouse : public ::testing::Test {
protected:
    void SetUp() override {
        scene.resize(800, 600);
        scene.show();
        // A fatal failure in SetUp keeps the test body from running, so no test clicks into a
        // window that is not there.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene));
        ASSERT_TRUE(scene_gl::GL_AVAILABLE());
        scene.add_prepared_mesh(test::box_preview("a.stl", {0, 0, 0, 400, 400, 100}));
        scene.add_prepared_mesh(test::box_preview("b.stl", {0, 0, 0, 400, 400, 100}));
        // Side by side, well apart.
        scene.find_model("a.stl")->user_move_x -= 700.0;
        scene.find_model("b.stl")->user_move_x += 700.0;
        // The moves were written straight into the models, so the bounds of both are refreshed by
        // an explicit call before anything relies on them.
        scene.refresh_selected_model_bounds(std::vector<SceneModel*>{scene.find_model("a.stl"), scene.find_model("b.stl")});
        scene.set_standard_view("top");
        // Adding and moving the boxes may leave a selection behind; the tests count signals and
        // compare whole sets, so they start from none.
        scene.select_models({});
        scene.clear_active_model(false);
    }

    // The screen point over the middle of a model's top.
    QPoint over(const std::string& path) {
        const SceneModel* m = scene.find_model(path);
        const auto box = scene.model_world_bounds_3d(*m);
        // The height matters even from the top: under perspective the top of the box and its base
        // land on different pixels.
        const auto p = scene.interaction().project_world_to_screen((box->xmin + box->xmax) / 2,
                                                                   (box->ymin + box->ymax) / 2, box->zmax);
        // A fatal assertion cannot be used in a function that returns a value, so a failed
        // projection is recorded here and a null point is returned.
        EXPECT_TRUE(p);
        return p ? p->toPoint() : QPoint();
    }

    Scene3D scene;
};

TEST_F(ViewportMouse, ClickCtrlEmptySpaceAndBed) {
    QSignalSpy selected(&scene, &Scene3D::model_selected);
    QSignalSpy cleared(&scene, &Scene3D::selection_cleared);
    const QPoint a = over("a.stl"), b = over("b.stl");
    ASSERT_NE(a, b);

    // A plain click replaces the selection, makes the model active and reports it once.
    QTest::mouseClick(&scene, Qt::LeftButton, {}, a);
    EXPECT_EQ(scene.active_model_path, "a.stl");
    EXPECT_EQ(scene.selected_model_paths, (std::set<std::string>{"a.stl"}));
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toString(), QStringLiteral("a.stl"));

    QTest::mouseClick(&scene, Qt::LeftButton, Qt::ControlModifier, b);
    EXPECT_EQ(scene.selected_model_paths, (std::set<std::string>{"a.stl", "b.stl"}));
    // The model added with Ctrl also becomes the active one, while the first stays selected.
    EXPECT_EQ(scene.active_model_path, "b.stl");
    // Ctrl on the active one: the last selected in scene order that remains becomes active.
    QTest::mouseClick(&scene, Qt::LeftButton, Qt::ControlModifier, b);
    EXPECT_EQ(scene.selected_model_paths, (std::set<std::string>{"a.stl"}));
    EXPECT_EQ(scene.active_model_path, "a.stl");

    // A bed point away from both models keeps the selection.
    const BedExtents bed = scene.bed_extents();
    const auto on_bed = scene.interaction().project_world_to_screen(bed.xmax - 50, bed.ymax - 50, 0.0);
    ASSERT_TRUE(on_bed);
    // This guards the case itself: if a model lay under the point, the click below would test a
    // model pick and not the bed.
    ASSERT_FALSE(scene.interaction().pick_model_at(*on_bed));
    QTest::mouseClick(&scene, Qt::LeftButton, {}, on_bed->toPoint());
    EXPECT_EQ(scene.active_model_path, "a.stl");
    EXPECT_EQ(cleared.count(), 0);

    // Empty space beside the bed clears.
    QTest::mouseClick(&scene, Qt::LeftButton, {}, QPoint(10, 300));
    EXPECT_FALSE(scene.active_model_path);
    EXPECT_EQ(cleared.count(), 1);
}

TEST_F(ViewportMouse, CubeClickPicksViewAndOrbitWraps) {
    // At a width of 800 the rect starts at x = 664 and is 118 wide, so the border point is (782,
    // 77), halfway down the right edge.
    const NavCubeRect r = nav_cube_rect(scene.width());
    // The overlay covers the area except its right border line, which the view itself receives.
    const QPoint border(r.x + r.width, r.y + r.height / 2);
    QTest::mousePress(&scene, Qt::LeftButton, {}, border);
    EXPECT_TRUE(scene.nav_cube_dragging);
    QTest::mouseRelease(&scene, Qt::LeftButton, {}, border);
    EXPECT_FALSE(scene.nav_cube_dragging);
    // Press and release at one place count as a click on the cube, and its right edge picks the
    // side view.
    EXPECT_EQ(scene.rot_x, -90.0);
    EXPECT_EQ(scene.rot_z, -90.0);  // "right"

    scene.rot_z = 359.8;
    // No press comes before this move, so the position it is measured from is set by hand.
    scene.last_pos = QPointF(100, 300);
    // At 0.45° per pixel the move of 0.5 / 0.45 pixels turns the view by 0.5°: 359.8 + 0.5 =
    // 360.3, which wraps to 0.3. A move event has no button of its own; the held one is passed in
    // the set of pressed buttons.
    QMouseEvent move(QEvent::MouseMove, QPointF(100 + 0.5 / 0.45, 300), QPointF(), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&scene, &move);
    EXPECT_NEAR(scene.rot_z, 0.3, 1e-9);
}

TEST_F(ViewportMouse, KeysAndMenuChoices) {
    QSignalSpy deleted(&scene, &Scene3D::context_delete_selected);
    QTest::keyClick(&scene, Qt::Key_Delete);
    EXPECT_EQ(deleted.count(), 0);  // nothing selected
    scene.select_model("a.stl");
    // Backspace acts like Delete once a model is selected.
    QTest::keyClick(&scene, Qt::Key_Backspace);
    EXPECT_EQ(deleted.count(), 1);
    scene.zoom = 3.0;
    QTest::keyClick(&scene, Qt::Key_R);
    EXPECT_NE(scene.zoom, 3.0);

    QSignalSpy centre(&scene, &Scene3D::context_center_model);
    ContextMenu menu = build_context_menu(&scene, "en", true);
    // The chosen action is passed in directly, so the menu need not be opened and no nested event
    // loop blocks the test.
    scene.interaction().act_on_menu_choice(menu, menu.center_model);
    EXPECT_EQ(centre.count(), 1);
    scene.interaction().act_on_menu_choice(menu, menu.views[1].first);  // Front
    EXPECT_EQ(scene.rot_x, -90.0);
    EXPECT_EQ(scene.rot_z, 0.0);
    // Both counts stay as they were: choosing a view changes the camera and emits neither signal.
    EXPECT_EQ(centre.count(), 1);
    EXPECT_EQ(deleted.count(), 1);
    // A null action stands for a menu closed without a choice and has to be accepted.
    scene.interaction().act_on_menu_choice(menu, nullptr);
    delete menu.menu;
}

TEST_F(ViewportMouse, GizmoDragEmitsThrottledAndOnceAtRelease) {
    scene.select_model("a.stl");
    scene.transform_tool = "move";
    const auto centre = active_model_gizmo_center(scene);
    ASSERT_TRUE(centre);
    const auto c = scene.interaction().project_world_to_screen((*centre)[0], (*centre)[1], (*centre)[2]);
    ASSERT_TRUE(c);
    QSignalSpy changed(&scene, &Scene3D::transform_changed);
    const double x0 = scene.find_model("a.stl")->user_move_x;
    // All axes of the gizmo start at its centre, and there the X handle wins, so the press starts
    // a drag along X.
    QTest::mousePress(&scene, Qt::LeftButton, {}, c->toPoint());
    ASSERT_EQ(scene.gizmo_drag_mode, "x");
    // With the last emit at 0.0 the first move is due whatever the clock reads.
    scene.last_transform_emit = 0.0;
    // Three quick moves: the first emits, the others fall inside the 0.03 s limit.
    for (int i = 1; i <= 3; ++i) {
        QMouseEvent move(QEvent::MouseMove, QPointF(c->x() + 10 * i, c->y()), QPointF(), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&scene, &move);
    }
    // Moves held back by the limit still shift the model; what is saved is the signal. The count
    // holds as long as the three events are handled within 0.03 s.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_GT(scene.find_model("a.stl")->user_move_x, x0);
    // The release is at the place of the last move, 30 pixels from the start. It emits without
    // regard to the limit, so listeners end up with the final position.
    QTest::mouseRelease(&scene, Qt::LeftButton, {}, (c.value() + QPointF(30, 0)).toPoint());
    ASSERT_EQ(changed.count(), 2);
    EXPECT_DOUBLE_EQ(changed.at(1).at(0).toDouble(), scene.user_move_x);
    EXPECT_FALSE(scene.gizmo_drag_mode);
}

TEST_F(ViewportMouse, WheelBatchesSteps) {
    // An event without any wheel angle adds no step and must not start the timer.
    QWheelEvent zero(QPointF(400, 300), QPointF(400, 300), QPoint(), QPoint(0, 0), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(&scene, &zero);
    EXPECT_FALSE(scene.wheel_zoom_timer->isActive());
    for (int i = 0; i < 2; ++i) {
        // An angle of 120 is one notch of a common mouse wheel and counts as one step. The two
        // steps add up and wait for the timer, so the zoom has not changed yet.
        QWheelEvent step(QPointF(400, 300), QPointF(400, 300), QPoint(), QPoint(0, 120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&scene, &step);
    }
    EXPECT_DOUBLE_EQ(scene.pending_wheel_steps, 2.0);
    EXPECT_TRUE(scene.wheel_zoom_timer->isActive());
    EXPECT_GT(scene.interaction_lod_until, 0.0);
    const double zoom = scene.zoom;
    // The event loop has to run for the timer to fire; the steps are back at zero once it has
    // applied them.
    EXPECT_TRUE(gui_test::wait_until([&] { return scene.pending_wheel_steps == 0.0; }));
    // Each step multiplies the zoom by 1.12, so two steps in one batch give the same zoom as two
    // single ones.
    EXPECT_NEAR(scene.zoom, zoom * 1.12 * 1.12, 1e-12);
}

TEST_F(ViewportMouse, WithoutTheLayerNothingProjectsOrIsPicked) {
    // The point is taken first, because over() needs the projection that the next line switches
    // off.
    const QPoint a = over("a.stl");
    // The override lasts as long as this object, here to the end of the test.
    const scene_gl::ScopedAvailability hidden({.base = false, .clip_planes = false});
    EXPECT_FALSE(scene.interaction().project_world_to_screen(0, 0, 0));
    EXPECT_FALSE(scene.interaction().project_world_to_screen_depth(0, 0, 0));
    EXPECT_FALSE(scene.interaction().pick_model_at(a));
    // A click is then a click on empty space.
    scene.select_model("a.stl");
    // Neither a model nor the bed can be hit without a projection, so the click clears the active
    // model even though it is aimed at the box.
    QTest::mouseClick(&scene, Qt::LeftButton, {}, a);
    EXPECT_FALSE(scene.active_model_path);
}

}  // namespace
}  // namespace murvane::scene
