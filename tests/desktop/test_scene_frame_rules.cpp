// The frame's maths and the passes' per-item rules, without a context.
#include <gtest/gtest.h>

#include <cmath>

#include "scene/scene_rendering.h"
#include "tests/desktop/scene_fixture.h"

namespace murvane::scene {
namespace {

// The fourth component is dropped without a divide, which is enough for a camera matrix: its last
// row leaves w at 1.
std::array<double, 3> eye(const Matrix4& m, double x, double y, double z) {
    const auto p = transform(m, {x, y, z, 1.0});
    return {p[0], p[1], p[2]};
}

void expect_near3(const std::array<double, 3>& got, const std::array<double, 3>& want, double tol = 1e-12) {
    EXPECT_NEAR(got[0], want[0], tol);
    EXPECT_NEAR(got[1], want[1], tol);
    EXPECT_NEAR(got[2], want[2], tol);
}

TEST(FrameCamera, MatrixAgainstHandComputedValues) {
    // No rotation: a plain scale about the target, 5.2 view units away.
    const double s = 2.15 / 3000.0;
    // The scale comes from the largest table side, here 3000, so the expected matrix uses 2.15 /
    // 3000. The matrix is stored column by column, which puts the translation in elements 12 to
    // 14: 1500 × s = 1.075 to the left, and the 5.2 units to the eye on Z.
    const Matrix4 flat =
        camera_transform_matrix(0.0, 0.0, 1.0, 0.0, 0.0, {1500.0, 1250.0, 0.0}, {3000.0, 2500.0, 1000.0});
    const Matrix4 want{s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, -1500.0 * s, -1250.0 * s, -5.2, 1.0};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(flat[i], want[i], 1e-12) << i;

    // Tilted down by 90°, turned by 90°, zoom 2, panned; the build height is the largest side.
    // scale = 2 / 1000 × 2.15 = 0.0043. World +X turns to +Y, then tilts to -Z (away from the eye).
    const Matrix4 m = camera_transform_matrix(-90.0, 90.0, 2.0, 0.5, -0.25, {0.0, 0.0, 0.0}, {800.0, 600.0, 1000.0});
    // The target itself is untouched by scale and rotation, so it lands exactly on the pan offset.
    expect_near3(eye(m, 0, 0, 0), {0.5, -0.25, -5.2});
    // 100 units × 0.0043 = 0.43, all of it added to the distance from the eye.
    expect_near3(eye(m, 100, 0, 0), {0.5, -0.25, -5.2 - 0.43});
    // The turn by 90° takes world +Y to -X, and the tilt about X leaves that direction alone, so
    // the 0.43 shows up on the X axis.
    expect_near3(eye(m, 0, 100, 0), {0.5 - 0.43, -0.25, -5.2});
    // World up becomes screen up under the -90° tilt: 10 × 0.0043 = 0.043.
    expect_near3(eye(m, 0, 0, 10), {0.5, -0.25 + 0.043, -5.2});

    // The default view keeps the target at the centre and only scales distances.
    SceneState scene;
    const Matrix4 d = camera_transform_matrix(scene);
    expect_near3(eye(d, 1500, 1250, 0), {0.0, 0.0, -5.2});
    // A point 1000 units from the target along X. Rotation keeps lengths, so once the 5.2 camera
    // distance is taken off, the result must be 1000 × s whatever the default angles are.
    const auto q = eye(d, 2500, 1250, 0);
    EXPECT_NEAR(std::hypot(q[0], q[1], q[2] + 5.2), 1000.0 * s, 1e-12);
}

TEST(FrameCamera, ProjectionAndLevelOfDetail) {
    const Matrix4 p = projection_matrix(800, 600);
    // Half of a 45° vertical field of view. The horizontal term is this value divided by the
    // aspect ratio, so a wider window shows more at the sides.
    const double f = 1.0 / std::tan(22.5 * std::numbers::pi / 180.0);
    EXPECT_NEAR(p[0], f / (800.0 / 600.0), 1e-12);
    EXPECT_NEAR(p[5], f, 1e-12);
    // This and the value of element 14 follow from a near plane at 1 and a far plane at 200000:
    // -(f + n) / (f - n) and -2fn / (f - n).
    EXPECT_NEAR(p[10], -200001.0 / 199999.0, 1e-12);
    EXPECT_EQ(p[11], -1.0);
    EXPECT_NEAR(p[14], -400000.0 / 199999.0, 1e-12);
    // Height 0 counts as 1.
    EXPECT_NEAR(projection_matrix(640, 0)[0], f / 640.0, 1e-12);

    // The first argument is the current time and the second the end of the interaction. The end
    // instant itself no longer counts, and an end of 0.0 is in the past for the real clock.
    EXPECT_TRUE(interaction_lod_active(10.0, 10.5));
    EXPECT_FALSE(interaction_lod_active(10.0, 10.0));
    EXPECT_FALSE(interaction_lod_active(monotonic_seconds(), 0.0));
}

// The position is width - 168 - 18, held at 0 once the window is too narrow: 800 gives 614, 187
// gives 1, and 150 would give -36 and becomes 0.
TEST(FrameOverlay, KeepsEighteenPixelsFromTopAndRight) {
    struct Case {
        int width, expected_x;
    } cases[] = {{800, 614}, {187, 1}, {186, 0}, {150, 0}, {0, 0}};
    for (const Case& c : cases) EXPECT_EQ(nav_cube_overlay_position(c.width, 168), QPoint(c.expected_x, 18)) << c.width;
}

TEST(FrameBed, GridLinesAnchoredAtTheOrigin) {
    auto lines_for = [](const std::string& origin, std::array<double, 3> table) {
        test::RecordingScene scene;
        scene.origin_mode = origin;
        scene.table_size = table;
        return grid_lines(scene.bed_extents(), 250.0);
    };
    const GridLines def = lines_for("front_left", {3000, 2500, 1000});
    // Both ends are counted: 3000 / 250 + 1 = 13 lines in X and 2500 / 250 + 1 = 11 in Y. The
    // assertions are fatal because front() and back() need lists that are not empty.
    ASSERT_EQ(def.xs.size(), 13u);
    ASSERT_EQ(def.ys.size(), 11u);
    EXPECT_EQ(def.xs.front(), 0.0);
    EXPECT_EQ(def.xs.back(), 3000.0);
    EXPECT_EQ(def.ys.back(), 2500.0);

    const GridLines center = lines_for("center", {3000, 2500, 1000});
    EXPECT_EQ(center.xs.front(), -1500.0);
    EXPECT_EQ(center.xs.back(), 1500.0);
    EXPECT_EQ(center.ys.front(), -1250.0);
    EXPECT_EQ(center.ys.back(), 1250.0);
    // With the origin in the centre a line still runs through it: -1500 + 6 × 250 = 0.
    EXPECT_EQ(center.xs[6], 0.0);

    const GridLines right = lines_for("front_right", {3000, 2500, 1000});
    EXPECT_EQ(right.xs.front(), -3000.0);
    EXPECT_EQ(right.xs.back(), 0.0);
    EXPECT_EQ(right.ys.front(), 0.0);

    const GridLines narrow = lines_for("front_left", {2900, 2500, 1000});
    // 2900 is no multiple of 250, so the last line stops at 11 × 250 = 2750 and none is drawn on
    // the far edge itself.
    EXPECT_EQ(narrow.xs.size(), 12u);
    EXPECT_EQ(narrow.xs.back(), 2750.0);

    // A multiple a hair past the far edge still counts; one clearly past does not.
    EXPECT_EQ(grid_lines({0.0, 999.9995, 0.0, 10.0}, 250.0).xs.back(), 1000.0);
    // Here 1000 lies 0.01 past the edge, against 0.0005 in the case before, so the lines end at
    // 750.
    EXPECT_EQ(grid_lines({0.0, 999.99, 0.0, 10.0}, 250.0).xs.back(), 750.0);
}

// The rows fit 0.18 of the shorter bed side with a minimum of 250: 2500 gives 450, 4000 gives 720,
// and 800 would give 144 and is raised. The Z axis is also limited by the table height, 300 in the
// last row, but with the same minimum, so a height of 200 still gives 250.
TEST(FrameBed, AxisLengths) {
    struct Case {
        std::array<double, 3> table;
        double axis_len, z_len;
    } cases[] = {
        {{3000, 2500, 1000}, 450, 450},
        {{1000, 800, 500}, 250, 250},
        {{3000, 2500, 200}, 450, 250},
        {{5000, 4000, 300}, 720, 300},
    };
    for (const Case& c : cases) {
        const AxisLengths len = axis_lengths(c.table);
        EXPECT_DOUBLE_EQ(len.axis_len, c.axis_len);
        EXPECT_DOUBLE_EQ(len.z_len, c.z_len);
    }
}

TEST(FrameClipPlanes, EquationsForEachOriginMode) {
    struct Case {
        std::string origin;
        double xmin, xmax, ymin, ymax;
    } cases[] = {
        {"front_left", 0, 3000, 0, 2500},  {"front_right", -3000, 0, 0, 2500}, {"back_left", 0, 3000, -2500, 0},
        {"back_right", -3000, 0, -2500, 0}, {"center", -1500, 1500, -1250, 1250}, {"elsewhere", 0, 3000, 0, 2500},
    };
    // An unknown origin name such as "elsewhere" gives the same box as "front_left".
    for (const Case& c : cases) {
        test::RecordingScene scene;
        scene.origin_mode = c.origin;
        const auto eq = workspace_clip_plane_equations(scene.bed_extents(), scene.table_size[2]);
        // Each equation is a normal pointing into the box and an offset, and a point is kept while
        // the sum is not negative. For front_right the first plane is x + 3000, which reaches zero
        // at x = -3000. The 1000 is the fixture's default table height.
        const std::array<PlaneEquation, 6> want{{{1, 0, 0, -c.xmin},
                                                 {-1, 0, 0, c.xmax},
                                                 {0, 1, 0, -c.ymin},
                                                 {0, -1, 0, c.ymax},
                                                 {0, 0, 1, 0},
                                                 {0, 0, -1, 1000}}};
        // The comparison is exact. Negating an xmin of 0 gives -0.0, which still equals 0.0.
        EXPECT_EQ(eq, want) << c.origin;
        // A point on a face of the box is kept by all six planes.
        for (const auto& plane : eq) EXPECT_GE(plane[0] * c.xmax + plane[1] * c.ymin + plane[2] * 1000 + plane[3], 0.0);
    }
}

// Each channel is multiplied by 0.48 in light mode or 0.42 in dark mode and then raised to at
// least 0.025. In light mode 0.05 becomes 0.024 and is lifted to the floor, while 0.06 becomes
// 0.0288 and stays.
TEST(FrameRules, OutsideDarkeningAndShadeClamp) {
    struct Case {
        Rgb in;
        bool dark;
        Rgb out;
    } cases[] = {
        {{0.79, 0.47, 0.2}, false, {0.3792, 0.2256, 0.096}},
        {{0.76, 0.46, 0.23}, true, {0.3192, 0.1932, 0.0966}},
        {{0.0, 0.0, 0.0}, false, {0.025, 0.025, 0.025}},
        {{0.0, 0.0, 0.0}, true, {0.025, 0.025, 0.025}},
        // Floor below 0.025 / 0.48 in light and 0.025 / 0.42 in dark.
        {{0.05, 0.06, 1.0}, false, {0.025, 0.0288, 0.48}},
        {{0.05, 0.06, 1.0}, true, {0.025, 0.0252, 0.42}},
    };
    for (const Case& c : cases) {
        const Rgb got = outside_darkened(c.in, c.dark);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.out[i], 1e-12);
    }
    // Red would reach 1.5 and is cut to 1.0. The blue value is written as the product because
    // colours are compared exactly and 0.2 × 1.5 is not the double 0.3.
    EXPECT_EQ(shade_clamp({1.0, 0.5, 0.2}, 1.5), (Rgb{1.0, 0.75, 0.2 * 1.5}));
    EXPECT_EQ(shade_clamp({1.0, 0.5, 0.2}, 0.5), (Rgb{0.5, 0.25, 0.1}));
}

TEST(FrameRules, FaceIndexCheckAndCornerLookup) {
    const std::vector<Point3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    struct Case {
        MeshFace face;
        bool bad;
    } cases[] = {{{0, 1, 2}, false}, {{2, 1, 0}, false}, {{0, 1, 3}, true}, {{-1, 1, 2}, true}, {{0, 5, 1}, true}};
    // Three vertices allow the indices 0 to 2. Both functions must agree on every row, since a
    // face with a bad index has no corners to return.
    for (const Case& c : cases) {
        EXPECT_EQ(face_index_bad(c.face, v.size()), c.bad);
        EXPECT_EQ(face_corners(c.face, v).has_value(), !c.bad);
    }
    // The corners come back in the order the face names them, not in vertex order.
    const auto corners = face_corners({2, 0, 1}, v);
    ASSERT_TRUE(corners);
    EXPECT_EQ((*corners)[0], v[2]);
    EXPECT_EQ((*corners)[1], v[0]);
    EXPECT_EQ((*corners)[2], v[1]);
    // With no vertices even index 0 is out of range.
    EXPECT_FALSE(face_corners({0, 0, 0}, {}));
}

TEST(FrameRules, ModelByPath) {
    auto a = test::mesh_record("a.stl", {0, 0, 0, 1, 1, 1});
    auto a2 = test::mesh_record("a.stl", {0, 0, 0, 2, 2, 2});
    auto b = test::drawing_record("b.dxf", {0, 0, 1, 1});
    // Two records share the path "a.stl"; the lookup returns the first in list order, so a2 is
    // never found by its path.
    const std::vector<SceneModelPtr> models{b, a, a2};
    EXPECT_EQ(model_by_path(models, "a.stl"), a.get());
    EXPECT_EQ(model_by_path(models, "b.dxf"), b.get());
    EXPECT_EQ(model_by_path(models, "c.stl"), nullptr);
    EXPECT_EQ(model_by_path({}, "a.stl"), nullptr);
}

TEST(FrameRules, IslandCutExtentsAndSelectionFootprint) {
    EXPECT_FALSE(island_cut_extents({}));
    SceneIsland one;
    // A single point is enough for an extent, with zero width and height.
    one.paths = {{{5.0, 7.0}}};
    EXPECT_EQ(island_cut_extents({one}), (XYBounds{5.0, 7.0, 5.0, 7.0}));
    SceneIsland two;
    two.paths = {{{-1.0, 3.0}, {4.0, 9.0}}, {{2.0, -6.0}}};
    // The extent joins all paths of all islands: the 5 comes from the first island, and -1, -6 and
    // 9 from the two paths of the second.
    EXPECT_EQ(island_cut_extents({one, two}), (XYBounds{-1.0, -6.0, 5.0, 9.0}));

    auto a = test::mesh_record("a.stl", {0, 0, 0, 1, 1, 1});
    auto b = test::mesh_record("b.stl", {0, 0, 0, 1, 1, 1});
    auto none = test::mesh_record("c.stl", {0, 0, 0, 1, 1, 1});
    a->display_bounds = XYBounds{10, 20, 30, 40};
    b->display_bounds = XYBounds{-5, 25, 15, 60};
    EXPECT_EQ(selection_footprint({a.get()}), a->display_bounds);
    // A model without display bounds is skipped and does not empty the result. The other two join
    // to the smaller minima, -5 and 20, and the larger maxima, 30 and 60.
    EXPECT_EQ(selection_footprint({none.get(), a.get(), b.get()}), (XYBounds{-5, 20, 30, 60}));
    EXPECT_FALSE(selection_footprint({none.get()}));
    EXPECT_FALSE(selection_footprint({}));
}

}  // namespace
}  // namespace murvane::scene
