// Projection, hit tests, picking, gizmo drags, face-to-bed and navigation rules of the 3D view,
// driven without a widget through projectors of the tests' own.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <cmath>
#include <numbers>

#include "scene/scene_interaction.h"
#include "scene_fixture.h"

namespace murvane::scene {
namespace {

using test::RecordingScene;

// Top view at scale 1: world (x, y) lands on pixel (x, y); depth is z so smaller z is nearer.
Projector flat_projector() {
    // Every point gets a projection here, so a missed hit comes from the geometry or the scene's
    // state and not from the camera.
    return [](double x, double y, double z) { return std::optional<ScreenPoint>(ScreenPoint{x, y, z}); };
}

TEST(SceneInteractionProjection, WindowToLogicalAndGlRules) {
    // Window coordinates count from the bottom in physical pixels, logical ones from the top: x =
    // 300 / 2 = 150 and y = (1000 - 200) / 2 = 400.
    const ScreenPoint a = window_to_logical(300, 200, 0.5, 1000, 2.0);
    EXPECT_DOUBLE_EQ(a.x, 150.0);
    EXPECT_DOUBLE_EQ(a.y, 400.0);
    const ScreenPoint b = window_to_logical(10, 590, 0.5, 600, 1.0);
    EXPECT_DOUBLE_EQ(b.x, 10.0);
    EXPECT_DOUBLE_EQ(b.y, 10.0);
    // dpr below 1 counts as 1; height 0 gives H = 1.
    EXPECT_DOUBLE_EQ(window_to_logical(10, 0, 0, 600, 0.5).y, 600.0);
    EXPECT_DOUBLE_EQ(window_to_logical(10, 0, 0, 0, 1.0).y, 1.0);

    // Identity modelview with the frame's perspective: a point on the eye plane has no
    // projection; one behind the eye projects with a depth above 1.
    Matrix4 identity{};
    // With an identity modelview the inputs are eye coordinates, and the camera looks along -Z.
    identity[0] = identity[5] = identity[10] = identity[15] = 1.0;
    const Matrix4 proj = projection_matrix(800, 600);
    const ViewportRect vp{0, 0, 800, 600};
    // At z = 0 the clip w is 0, so there is nothing to divide by and the result is empty.
    EXPECT_FALSE(project_point(identity, proj, vp, 1.0, 3.0, 4.0, 0.0));
    // Ten units behind the eye w is -10. The divide gives about 1.2 and the depth (1.2 + 1) / 2 =
    // 1.1, so callers can tell such a point by its depth.
    const auto behind = project_point(identity, proj, vp, 1.0, 0.0, 0.0, 10.0);
    ASSERT_TRUE(behind);
    EXPECT_GT(behind->depth, 1.0);
    // The same point in front gives about 0.8 after the divide and a depth of 0.9, and it lies on
    // the view axis, hence the middle of the window.
    const auto ahead = project_point(identity, proj, vp, 1.0, 0.0, 0.0, -10.0);
    ASSERT_TRUE(ahead);
    EXPECT_DOUBLE_EQ(ahead->x, 400.0);
    EXPECT_DOUBLE_EQ(ahead->y, 300.0);
    EXPECT_GT(ahead->depth, 0.0);
    EXPECT_LT(ahead->depth, 1.0);
}

TEST(SceneInteractionProjection, CameraProjectorPutsTargetAtCentreAtAnyPixelRatio) {
    RecordingScene scene;
    for (double dpr : {1.0, 2.0}) {
        // The size is given in logical pixels. A pixel ratio of 2 enlarges the physical viewport
        // and is divided out again, so the centre is (400, 300) in both runs.
        const Projector project = camera_projector(scene, 800, 600, dpr);
        const auto c = project(scene.camera_target[0], scene.camera_target[1], scene.camera_target[2]);
        ASSERT_TRUE(c);
        EXPECT_NEAR(c->x, 400.0, 1e-6);
        EXPECT_NEAR(c->y, 300.0, 1e-6);
    }
}

TEST(SceneInteractionPrimitives, SegmentDistance) {
    EXPECT_DOUBLE_EQ(screen_line_distance(5, 3, 0, 0, 10, 0), 3.0);
    // A segment with equal ends has no direction to project onto, so the plain distance to that
    // point is used: 3 and 4 give 5.
    EXPECT_DOUBLE_EQ(screen_line_distance(3, 4, 0, 0, 0, 0), 5.0);
    // The foot of the perpendicular would be at x = 13, past the end. It is held at (10, 0), which
    // leaves 3 across and 4 down.
    EXPECT_DOUBLE_EQ(screen_line_distance(13, 4, 0, 0, 10, 0), 5.0);
}

TEST(SceneInteractionPrimitives, TriangleRows) {
    struct Row {
        Point2 a, b, c, p;
        double margin;
        bool hit;
    };
    // The margin on a proper triangle behaves as a share of its size: 2 pixels out of 100 pass at
    // 2.5 and 3 fail, while 1 pixel out of 10 is already too much. A triangle folded to a line is
    // tested by plain pixel distance to it, and a distance equal to the margin still hits.
    const Row rows[] = {
        {{0, 0}, {100, 0}, {0, 100}, {50, -2}, 2.5, true},   {{0, 0}, {100, 0}, {0, 100}, {50, -3}, 2.5, false},
        {{0, 0}, {100, 0}, {0, 100}, {30, 30}, 2.5, true},   {{0, 0}, {10, 0}, {0, 10}, {5, -1}, 2.5, false},
        {{0, 0}, {10, 0}, {20, 0}, {5, 2}, 2.5, true},       {{0, 0}, {10, 0}, {20, 0}, {5, 2.5}, 2.5, true},
        {{0, 0}, {10, 0}, {20, 0}, {5, 3}, 2.5, false},      {{0, 0}, {10, 0}, {20, 0}, {5, 2}, 1.5, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(point_in_screen_triangle(r.p.x, r.p.y, r.a, r.b, r.c, r.margin), r.hit) << r.p.x << "," << r.p.y;
}

TEST(SceneInteractionPrimitives, PolygonRows) {
    const std::vector<Point2> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // The closed copy repeats its first point. The extra edge has no length and must not change
    // any answer.
    std::vector<Point2> closed = square;
    closed.push_back(square.front());
    for (const auto& poly : {square, closed}) {
        EXPECT_TRUE(point_in_polygon_2d(5, 5, poly));
        EXPECT_FALSE(point_in_polygon_2d(15, 5, poly));
        EXPECT_FALSE(point_in_polygon_2d(5, -1, poly));
    }
    // A polygon without points contains nothing, and the call has to return and not read a first
    // point.
    EXPECT_FALSE(point_in_polygon_2d(0, 0, {}));
}

TEST(SceneInteractionPrimitives, SampleAndSamePointRows) {
    std::vector<Point2> ten;
    // The squares make all ten points different, so a wrong index shows up in the comparison.
    for (int i = 0; i < 10; ++i) ten.push_back({double(i), double(i * i)});
    const auto pick = [&](std::initializer_list<int> idx) {
        std::vector<Point2> out;
        for (int i : idx) out.push_back(ten[static_cast<std::size_t>(i)]);
        return out;
    };
    // Stride 3 reaches the last point by itself, and it is not added a second time.
    EXPECT_EQ(sample_points(ten, 3), pick({0, 3, 6, 9}));
    // Stride 4 stops at index 8, so the last point is added to keep the end of the path.
    EXPECT_EQ(sample_points(ten, 4), pick({0, 4, 8, 9}));
    // A stride of 1 or less means no sampling, which also rules out a loop that would not advance.
    for (std::int64_t stride : {1, 0, -2}) EXPECT_EQ(sample_points(ten, stride), ten);
    const std::vector<Point2> three(ten.begin(), ten.begin() + 3);
    // A path of three points comes back whole, although stride 2 would leave out the middle one.
    EXPECT_EQ(sample_points(three, 2), three);
    const std::vector<Point2> closed{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    // Stride 3 takes the indices 0 and 3. The last point equals the first, so it is not added
    // here.
    EXPECT_EQ(sample_points(closed, 3), (std::vector<Point2>{{0, 0}, {0, 1}}));
    // The tolerance is 0.000001, with the limit itself still counting as the same point.
    EXPECT_TRUE(same_point({0, 0}, {0.000001, 0}));
    EXPECT_FALSE(same_point({0, 0}, {0.000002, 0}));
}

// The values fit 0.75 × 3000 = 2250 divided by the shorter window side and the zoom: 2250 / 600 =
// 3.75. A zoom below 0.25 counts as 0.25, giving 15, and a side below 320 counts as 320, giving
// 2250 / 320 = 7.03125.
TEST(SceneInteractionPrimitives, WorldPerPixel) {
    const std::array<double, 3> table{3000, 2500, 1000};
    EXPECT_DOUBLE_EQ(world_per_pixel(table, 800, 600, 1.0), 3.75);
    EXPECT_DOUBLE_EQ(world_per_pixel(table, 800, 600, 2.0), 1.875);
    EXPECT_DOUBLE_EQ(world_per_pixel(table, 800, 600, 0.1), 15.0);
    EXPECT_DOUBLE_EQ(world_per_pixel(table, 200, 150, 1.0), 7.03125);
}

// A flat grid of 2 × n triangles, each a thin strip at a growing x.
SceneModelPtr strip_mesh(const std::string& path, std::int64_t faces) {
    auto m = std::make_shared<SceneModel>();
    m->path = path;
    m->kind = "stl";
    m->visible = true;
    for (std::int64_t i = 0; i < faces; ++i) {
        const double x = static_cast<double>(i);
        // Taken before the three vertices are added, so it is the index of the first of them. No
        // vertex is shared between faces, which lets the caller turn projector calls into a count
        // of faces.
        const auto base = static_cast<std::int64_t>(m->vertices.size());
        m->vertices.push_back({x, 0, 0});
        m->vertices.push_back({x + 0.5, 0, 0});
        m->vertices.push_back({x, 10, 0});
        m->faces.push_back({base, base + 1, base + 2});
    }
    return m;
}

TEST(SceneInteractionPicking, FacePickStrideAtTheLimit) {
    // Count the faces tested through the projector: each face has its own three vertices.
    for (const auto& [faces, expected] : {std::pair<std::int64_t, std::int64_t>{180000, 90000}, {179999, 179999}}) {
        RecordingScene scene;
        scene.models.push_back(strip_mesh("a.stl", faces));
        scene.active_model_path = "a.stl";
        std::int64_t projected = 0;
        // Every vertex lands far from the clicked pixel, so no face is hit and the search runs
        // through all the faces it samples.
        const Projector counting = [&](double, double, double) {
            ++projected;
            return std::optional<ScreenPoint>(ScreenPoint{-1000, -1000, 0});
        };
        EXPECT_FALSE(pick_face_at(scene, counting, 0, 0));
        // Three projections per tested face. At 180000 faces every second one is tested, 90000 in
        // all; with one face fewer none is left out.
        EXPECT_EQ(projected, expected * 3) << faces;
    }
}

TEST(SceneInteractionPicking, FacePickNearestAndTies) {
    RecordingScene scene;
    auto m = std::make_shared<SceneModel>();
    m->path = "m.stl";
    m->kind = "stl";
    // Three triangles over the same area, the first at height 5 and the other two at height 2. The
    // third uses vertex 5 of the second, and its last two rows repeat earlier positions.
    m->vertices = {{0, 0, 5}, {100, 0, 5}, {0, 100, 5}, {0, 0, 2}, {100, 0, 2}, {0, 100, 2}, {0, 0, 2}, {100, 0, 2}};
    m->faces = {{0, 1, 2}, {3, 4, 5}, {6, 7, 5}};
    scene.models.push_back(m);
    scene.active_model_path = "m.stl";
    const Projector project = flat_projector();
    // Display coordinates include the model's placement, so the click is measured from where the
    // model's origin really lands. An offset of (20, 20) is well inside a triangle with sides of
    // 100.
    const Point3 o = scene.display_vertex_for_model(*m, 0, 0, 0);
    const auto hit = pick_face_at(scene, project, o[0] + 20, o[1] + 20);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->face_index, 1);  // faces 1 and 2 share the nearer depth; the first stays
    EXPECT_EQ(hit->vertices, (std::array<std::int64_t, 3>{3, 4, 5}));
}

TEST(SceneInteractionPicking, DrawingPathSamplesAndOrder) {
    // 520 points are sampled with stride 2: the indices 0 to 518 make 260, and the last point
    // brings it to 261. With 519 all are used, and a path of one point has no segment to test.
    for (const auto& [points, expected] : {std::pair<int, int>{520, 261}, {519, 519}, {1, 0}}) {
        RecordingScene scene;
        auto d = std::make_shared<SceneModel>();
        d->path = "d.dxf";
        Contour path;
        for (int i = 0; i < points; ++i) path.push_back({double(i), 0});
        d->open_paths = {path};
        scene.models.push_back(d);
        int projected = 0;
        // The points land far from the click, so the test does not end early on a hit and the
        // count covers the whole path.
        const Projector far = [&](double, double, double) {
            ++projected;
            return std::optional<ScreenPoint>(ScreenPoint{5000, 5000, 0});
        };
        EXPECT_FALSE(model_hit_test(scene, d.get(), far, 0, 0));
        EXPECT_EQ(projected, expected) << points;
    }
    // Pick order: C active is tried first by the pick, the rest last to first.
    std::vector<SceneModelPtr> models;
    for (const char* p : {"A", "B", "C", "D"}) {
        models.push_back(std::make_shared<SceneModel>());
        models.back()->path = p;
    }
    std::vector<std::string> order;
    // The active model is left out, as it has been tried already. The others run from the end of
    // the list, so a model added later wins over an earlier one.
    for (SceneModel* m : pick_order(models, models[2].get())) order.push_back(m->path);
    EXPECT_EQ(order, (std::vector<std::string>{"D", "B", "A"}));
    order.clear();
    for (SceneModel* m : pick_order(models, nullptr)) order.push_back(m->path);
    EXPECT_EQ(order, (std::vector<std::string>{"D", "C", "B", "A"}));
    // The answer follows the order of the scene's list: C stands after A there. An empty selection
    // gives no path.
    EXPECT_EQ(last_selected_path(models, {"A", "C"}), "C");
    EXPECT_FALSE(last_selected_path(models, {}));
}

TEST(SceneInteractionPicking, BedNeedsEveryCorner) {
    RecordingScene scene;
    const BedExtents bed = scene.bed_extents();
    const double cx = (bed.xmin + bed.xmax) / 2, cy = (bed.ymin + bed.ymax) / 2;
    EXPECT_TRUE(pick_printer_bed(scene, flat_projector(), cx, cy));
    EXPECT_FALSE(pick_printer_bed(scene, flat_projector(), bed.xmax + 10, cy));
    // One corner without a projection is enough to reject the bed, even for a click on its middle.
    // The exact comparison works because the corners are passed on unchanged from the extents.
    const Projector missing_corner = [&](double x, double y, double z) -> std::optional<ScreenPoint> {
        if (x == bed.xmax && y == bed.ymax) return std::nullopt;
        return ScreenPoint{x, y, z};
    };
    EXPECT_FALSE(pick_printer_bed(scene, missing_corner, cx, cy));
}

TEST(SceneInteractionPicking, ModelPickOutsidePrepareAndHidden) {
    RecordingScene scene;
    scene.models.push_back(test::mesh_record("a.stl", {0, 0, 0, 100, 100, 50}));
    SceneModel& a = *scene.models.back();
    // The middle of the box's top in display coordinates, so the same pixel is a hit until the
    // mode or the visibility changes.
    const Point3 c = scene.display_vertex_for_model(a, 50, 50, 50);
    EXPECT_EQ(pick_model_at(scene, flat_projector(), c[0], c[1]), "a.stl");
    // Models can be picked in the "prepare" mode but not in "preview", with everything else
    // unchanged.
    scene.workspace_mode = "preview";
    EXPECT_FALSE(pick_model_at(scene, flat_projector(), c[0], c[1]));
    scene.workspace_mode = "prepare";
    a.visible = false;
    EXPECT_FALSE(pick_model_at(scene, flat_projector(), c[0], c[1]));
}

// A mesh whose gizmo stands at a known place, seen by the frame's camera at 800 × 600.
struct GizmoScene {
    RecordingScene scene;
    SceneModel* model = nullptr;
    GizmoScene() {
        scene.models.push_back(test::mesh_record("g.stl", {0, 0, 0, 200, 200, 100}));
        // This pointer does not own the model; the list in the scene member keeps it alive as long
        // as the struct.
        model = scene.models.back().get();
        scene.active_model_path = "g.stl";
        scene.selected_model_paths = {"g.stl"};
        // The model is put straight into the list, so its display bounds and the scene's copies of
        // the active model's values have to be filled in here before the gizmo is used.
        model->display_bounds = scene.model_display_bounds(*model);
        scene.sync_single_attrs_from_active();
        scene.rot_x = 0.0;  // top view: X runs right on screen
        scene.rot_z = 0.0;
    }
};

TEST(SceneInteractionGizmo, MoveAlongXArrowAndThrottle) {
    GizmoScene g;
    // The test below counts on 3.75 world units per pixel, which holds for the default table at
    // zoom 1, so it is checked first.
    const double f = world_per_pixel(g.scene.table_size, 800, 600, g.scene.zoom);
    ASSERT_DOUBLE_EQ(f, 3.75);
    const Projector project = camera_projector(g.scene, 800, 600, 1.0);
    g.scene.transform_tool = "move";
    g.scene.gizmo_drag_mode = "x";
    const double x0 = g.model->user_move_x;
    bool changed = false;
    // In the top view the X arrow points right, so all 10 pixels count: 10 × 3.75 = 37.5.
    EXPECT_TRUE(apply_gizmo_drag(g.scene, project, f, 10.0, 0.0, 100.0, &changed));
    EXPECT_TRUE(changed);
    EXPECT_NEAR(g.model->user_move_x - x0, 37.5, 1e-6);
    // A second event 0.01 s later changes the model but is not due; 0.03 s after the first it is.
    EXPECT_FALSE(apply_gizmo_drag(g.scene, project, f, 10.0, 0.0, 100.01));
    EXPECT_NEAR(g.model->user_move_x - x0, 75.0, 1e-6);
    // The wait is measured from the last event that was due, at 100.0, and the one held back at
    // 100.01 does not restart it. An event without movement can be due as well.
    EXPECT_TRUE(apply_gizmo_drag(g.scene, project, f, 0.0, 0.0, 100.03));
    // No drag mode: nothing.
    g.scene.gizmo_drag_mode.reset();
    // The flag still holds true from the first call, so reading false below shows that the call
    // writes it even when it does nothing.
    EXPECT_FALSE(apply_gizmo_drag(g.scene, project, f, 10.0, 0.0, 200.0, &changed));
    EXPECT_FALSE(changed);
}

TEST(SceneInteractionGizmo, ScaleRules) {
    // The factor is 1 + (dx - dy) / 250, so 25 pixels to the right give 1.1. Screen Y grows
    // downwards, which makes a downward drag shrink the model.
    EXPECT_DOUBLE_EQ(scale_event_factor(25, 0), 1.1);
    EXPECT_DOUBLE_EQ(scale_event_factor(0, 25), 0.9);
    // 1 - 300 / 250 would be -0.2 and turn the model inside out; the factor stops at 0.05.
    EXPECT_DOUBLE_EQ(scale_event_factor(-300, 0), 0.05);
    GizmoScene g;
    const Projector project = camera_projector(g.scene, 800, 600, 1.0);
    // The mode is set directly, without a pick, so the drag rules are tested apart from the handle
    // hit test.
    g.scene.gizmo_drag_mode = "scale_uniform";
    apply_gizmo_drag(g.scene, project, 3.75, 25.0, 0.0, 1.0);
    EXPECT_DOUBLE_EQ(g.model->user_scale, 1.1);
    EXPECT_DOUBLE_EQ(g.model->user_scale_z, 1.1);
    // Per-axis with uniform mode off.
    g.model->user_scale_x = 1.0;
    // Three different scales show which axis a drag has touched: after the 1.1 step X and Y keep
    // their values and Z goes from 3 to 3.3.
    g.model->user_scale_y = 2.0;
    g.model->user_scale_z = 3.0;
    g.scene.uniform_scale_mode = false;
    g.scene.gizmo_drag_mode = "scale_z";
    apply_gizmo_drag(g.scene, project, 3.75, 25.0, 0.0, 2.0);
    EXPECT_DOUBLE_EQ(g.model->user_scale_x, 1.0);
    EXPECT_DOUBLE_EQ(g.model->user_scale_y, 2.0);
    EXPECT_NEAR(g.model->user_scale_z, 3.3, 1e-12);
    // Limits.
    g.model->user_scale_x = 900.0;
    g.scene.gizmo_drag_mode = "scale_x";
    apply_gizmo_drag(g.scene, project, 3.75, 50.0, 0.0, 3.0);
    // 50 pixels give a factor of 1.2 and 900 × 1.2 = 1080, which is held at the upper limit of
    // 1000.
    EXPECT_DOUBLE_EQ(g.model->user_scale_x, 1000.0);
}

TEST(SceneInteractionGizmo, HandlePicks) {
    GizmoScene g;
    const Projector project = camera_projector(g.scene, 800, 600, 1.0);
    const double f = 3.75;
    const auto centre = active_model_gizmo_center(g.scene);
    ASSERT_TRUE(centre);
    const auto c = project((*centre)[0], (*centre)[1], (*centre)[2]);
    ASSERT_TRUE(c);
    g.scene.transform_tool = "select";
    // The select tool has no handles, so the same pixel that hits one below gives nothing here.
    EXPECT_FALSE(pick_gizmo_handle(g.scene, project, f, c->x, c->y));
    g.scene.transform_tool = "move";
    // At the centre several handles are equally near, and the X one is returned. The scale tool
    // follows the same order with its own names.
    EXPECT_EQ(pick_gizmo_handle(g.scene, project, f, c->x, c->y), "x");
    g.scene.transform_tool = "scale";
    EXPECT_EQ(pick_gizmo_handle(g.scene, project, f, c->x, c->y), "scale_x");
    // Rotation component: in the top view the Z ring point lies right and up of the centre.
    EXPECT_EQ(screen_axis_component(g.scene, project, f, "w", 3, 4), 0.0);
    // The mouse movement is projected onto the axis as it appears on screen. X runs to the right
    // in this view, so of (3, 4) the 3 counts and the 4 drops out; an unknown axis name gives 0.
    const double right = screen_axis_component(g.scene, project, f, "x", 3, 4);
    EXPECT_NEAR(right, 3.0, 1e-6);
}

TEST(SceneInteractionFaceToBed, AngleTable) {
    const double s = 1.0 / std::sqrt(2.0);
    struct Row {
        Point3 a, b, c;
        std::array<double, 3> start;
        std::array<double, 3> expected;
    };
    // Faces by their normal: a, b, c in counter-clockwise order seen from outside.
    const Row rows[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {180, 0, 0}},   // top
        {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {0, 90, 0}},    // +X
        {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {-90, 0, 0}},   // +Y
        {{0, 0, 0}, {1, 0, 0}, {0, s, -s}, {0, 0, 0}, {-135, 0, 0}},  // (0, 1, 1)/√2
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 30}, {180, 0, -30}},
        {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}},     // bottom: unchanged
    };
    for (const Row& r : rows) {
        // In the row that starts with 30° about Z, the flip comes on top of the existing turn. A
        // 180° flip about X after a turn of 30° about Z is the same as the flip first and then
        // -30° about Z, hence (180, 0, -30).
        const auto angles = face_to_bed_angles(r.a, r.b, r.c, r.start, {1, 1, 1});
        ASSERT_TRUE(angles);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR((*angles)[i], r.expected[i], 1e-9) << i;
    }
    // The three points lie on one line, so they span no area and have no normal to turn.
    EXPECT_FALSE(face_to_bed_angles({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}, {1, 1, 1}));
}

TEST(SceneInteractionFaceToBed, MirroredSideFaceEndsDown) {
    // A +X side face of a model mirrored in X faces −X once placed: it must end facing down.
    const auto angles = face_to_bed_angles({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {-1, 1, 1});
    ASSERT_TRUE(angles);
    const Matrix3 r = rotation_matrix_xyz((*angles)[0], (*angles)[1], (*angles)[2]);
    // Placed normal of the face: R · S⁻¹ · (1, 0, 0) = R · (−1, 0, 0).
    EXPECT_NEAR(-r[0][0], 0.0, 1e-9);
    EXPECT_NEAR(-r[1][0], 0.0, 1e-9);
    EXPECT_NEAR(-r[2][0], -1.0, 1e-9);
}

TEST(SceneInteractionFaceToBed, PlacementDropsAndKeepsXY) {
    RecordingScene scene;
    scene.models.push_back(test::mesh_record("b.stl", {0, 0, 0, 100, 100, 40}));
    SceneModel& m = *scene.models.back();
    scene.active_model_path = "b.stl";
    // The mirror and the height of 55 are both there to be dealt with: the face must be chosen as
    // it is displayed, and the old height must not survive the placement.
    m.mirror_x = true;
    m.user_move_z = 55.0;
    const double x0 = m.user_move_x, y0 = m.user_move_y;
    // Seen from +X (depth falls with x): the nearest face is the model's x = 0 side, which the
    // mirror turns to face +X.
    const Projector side = [](double x, double y, double z) {
        // Screen X is world Y, screen Y is world Z upside down, and a larger X gives a smaller
        // depth.
        return std::optional<ScreenPoint>(ScreenPoint{y, -z, -x});
    };
    // The side is 100 × 40, and its diagonals pass through z = 24 and z = 16 at y = 60. The point
    // at z = 25 is on neither, so the click falls inside one triangle and not on a shared edge.
    const Point3 mid = scene.display_vertex_for_model(m, 0, 60, 25);
    // The click uses the same mapping as the projector: Y as it is, and Z negated.
    ASSERT_TRUE(place_clicked_face_on_bed(scene, side, mid[1], -mid[2]));
    // Only the height may change when the model is dropped; its place on the bed stays, to the
    // last bit.
    EXPECT_DOUBLE_EQ(m.user_move_x, x0);
    EXPECT_DOUBLE_EQ(m.user_move_y, y0);
    for (const Point3& corner : {Point3{0, 0, 0}, Point3{0, 100, 0}, Point3{0, 0, 40}, Point3{0, 100, 40}})
        EXPECT_NEAR(scene.display_vertex_for_model(m, corner[0], corner[1], corner[2])[2], 0.0, 1e-6);
}

TEST(SceneInteractionNavigation, OrbitPanWheelViewsAndCube) {
    // A full turn is removed and the sign is kept: 360.3 becomes 0.3 and -361 becomes -1, not 359.
    EXPECT_NEAR(wrap_orbit_angle(359.8 + 0.5), 0.3, 1e-9);
    EXPECT_DOUBLE_EQ(wrap_orbit_angle(359.9), 359.9);
    EXPECT_DOUBLE_EQ(wrap_orbit_angle(-361.0), -1.0);
    // The factor is 0.008 / zoom, so panning is finer when zoomed in. A zoom below 0.25 counts as
    // 0.25, which gives 0.032 at 0.1.
    EXPECT_DOUBLE_EQ(pan_factor(4.0), 0.002);
    EXPECT_DOUBLE_EQ(pan_factor(0.1), 0.032);
    // The delay is given in seconds, and 40 ms are added to it after the change to milliseconds:
    // 0.22 gives 220 + 40 = 260.
    EXPECT_EQ(settle_interval_ms(0.2), 240);
    EXPECT_EQ(settle_interval_ms(0.22), 260);
    EXPECT_EQ(settle_interval_ms(0.24), 280);

    RecordingScene scene;
    // A thousand steps would overflow any useful zoom; the result is held between 0.05 and 25.
    scene.pending_wheel_steps = 1000.0;
    scene.apply_pending_zoom();
    EXPECT_DOUBLE_EQ(scene.zoom, 25.0);
    scene.pending_wheel_steps = -1000.0;
    scene.apply_pending_zoom();
    EXPECT_DOUBLE_EQ(scene.zoom, 0.05);

    const std::pair<const char*, std::pair<double, double>> views[] = {
        {"top", {0, 0}},          {"bottom", {180, 0}},      {"front", {-90, 0}}, {"back", {-90, 180}},
        {"right", {-90, -90}},    {"left", {-90, 90}},       {"iso", {-58, -38}}, {"", {-58, -38}},
        {"Top", {-58, -38}},      {"sideways", {-58, -38}},
    };
    // Names are matched with their case, so "Top", an empty name and unknown ones all give the
    // isometric angles.
    for (const auto& [name, angles] : views) EXPECT_EQ(standard_view_angles(name), angles) << name;

    // The square of 118 pixels stands 18 from the top and the right: 1000 - 118 - 18 = 864.
    EXPECT_EQ(nav_cube_rect(1000), (NavCubeRect{864, 18, 118, 118}));
    EXPECT_TRUE(point_in_nav_cube(1000, 864, 18));
    // The far corner belongs to the cube: 864 + 118 = 982 and 18 + 118 = 136. Half a pixel outside
    // is already a miss.
    EXPECT_TRUE(point_in_nav_cube(1000, 982, 136));
    EXPECT_FALSE(point_in_nav_cube(1000, 863.5, 50));
    EXPECT_FALSE(point_in_nav_cube(1000, 900, 136.5));
    const NavCubeRect r = nav_cube_rect(1000);
    // The point is 6 pixels from the left edge and 2 from the top, near both, and the top view is
    // chosen. The next ones lie near a single edge, and the middle of the cube gives the isometric
    // view.
    EXPECT_EQ(nav_cube_click_view(r, 870, 20), "top");
    EXPECT_EQ(nav_cube_click_view(r, 866, 80), "left");
    EXPECT_EQ(nav_cube_click_view(r, 980, 80), "right");
    EXPECT_EQ(nav_cube_click_view(r, 923, 130), "front");
    EXPECT_EQ(nav_cube_click_view(r, 923, 77), "iso");
}

TEST(SceneInteractionMenu, LabelsAndEnabling) {
    // A language without its own labels, here "de", gets the English ones.
    for (const auto& [lang, add, view] : {std::tuple<const char*, const char*, const char*>{"ru", "Добавить модель…", "Вид"},
                                          {"en", "Add model…", "View"},
                                          {"de", "Add model…", "View"}}) {
        for (bool active : {false, true}) {
            ContextMenu m = build_context_menu(nullptr, lang, active);
            EXPECT_EQ(m.add_model->text(), QString::fromUtf8(add));
            EXPECT_EQ(m.view_menu->title(), QString::fromUtf8(view));
            EXPECT_TRUE(m.add_model->isEnabled());
            EXPECT_TRUE(m.select_all->isEnabled());
            // These three act on a model and follow the active flag, while adding a model and
            // selecting all stay available without one.
            EXPECT_EQ(m.delete_selected->isEnabled(), active);
            EXPECT_EQ(m.center_model->isEnabled(), active);
            EXPECT_EQ(m.reset_transform->isEnabled(), active);
            // Fatal, like the count of the actions further down, because the lines after it read
            // the lists by index.
            ASSERT_EQ(m.views.size(), 5u);
            EXPECT_EQ(m.views[1].second, "front");
            // Order: three actions, a separator, two actions, the submenu.
            const auto actions = m.menu->actions();
            ASSERT_EQ(actions.size(), 7);
            EXPECT_TRUE(actions[3]->isSeparator());
            EXPECT_EQ(actions[6]->menu(), m.view_menu);
            // The menu was built without a parent, so no widget deletes it and each round has to
            // do so itself.
            delete m.menu;
        }
    }
    ContextMenu en = build_context_menu(nullptr, "en", false);
    EXPECT_EQ(en.views[4].first->text(), QStringLiteral("Isometric"));
    EXPECT_EQ(en.delete_selected->text(), QStringLiteral("Delete selected"));
    delete en.menu;
}

}  // namespace
}  // namespace murvane::scene
