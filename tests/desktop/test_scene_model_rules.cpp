// The model passes' rules that need no context: budgets and strides, shading and normals,
// colours, path thinning, display-list keys and the lists of records that left the scene.
#include <gtest/gtest.h>

#include <cmath>

#include "scene/scene_rendering.h"
#include "scene_fixture.h"

namespace murvane::scene {
namespace {

TEST(SceneModelRules, SafeModeBudgets) {
    struct Case {
        std::int64_t faces;
        bool lod;
        std::int64_t stride, drawn;
        bool proxy;
    } cases[] = {
        {12000, false, 1, 12000, false}, {12001, false, 2, 6001, false}, {24000, true, 6, 4000, false},
        {24001, true, 6, 4001, true},    {24001, false, 3, 8001, false}, {180000, false, 15, 12000, false},
        {180000, true, 40, 4500, true},  {0, false, 1, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(safe_face_stride(c.faces, c.lod), c.stride) << c.faces << " " << c.lod;
        EXPECT_EQ(strided_count(c.faces, c.stride), c.drawn) << c.faces;
        EXPECT_EQ(safe_uses_point_proxy(c.faces, c.lod), c.proxy) << c.faces << " " << c.lod;
    }
    // The point cloud: 140 000 samples at the default budget, and the floor of the budget.
    EXPECT_EQ(point_proxy_stride(140000, 60000), 3);
    EXPECT_EQ(strided_count(140000, 3), 46667);
    EXPECT_EQ(point_proxy_stride(16001, 5000), 3);  // budget 8000, not 5000
    EXPECT_EQ(point_proxy_stride(8000, 5000), 1);
    EXPECT_EQ(point_proxy_stride(60000, 60000), 1);
}

TEST(SceneModelRules, ShadeAndNormals) {
    // Face normal: normalised cross product, (0, 0, 1) for a degenerate triangle.
    const Point3 up = unit_face_normal({0, 0, 0}, {2, 0, 0}, {0, 3, 0});
    EXPECT_DOUBLE_EQ(up[2], 1.0);
    const Point3 down = unit_face_normal({0, 0, 0}, {0, 3, 0}, {2, 0, 0});
    EXPECT_DOUBLE_EQ(down[2], -1.0);
    const Point3 collinear = unit_face_normal({0, 0, 0}, {1, 1, 1}, {2, 2, 2});
    EXPECT_EQ(collinear, (Point3{0.0, 0.0, 1.0}));
    const Point3 tiny = unit_face_normal({0, 0, 0}, {1e-7, 0, 0}, {0, 1e-7, 0});  // length 1e-14
    EXPECT_EQ(tiny, (Point3{0.0, 0.0, 1.0}));

    // Shade: both sides alike, 0.62 to just under 0.90.
    EXPECT_DOUBLE_EQ(safe_shade({0, 0, 1}), 0.62 + 0.28 * 0.82);
    EXPECT_DOUBLE_EQ(safe_shade({0, 0, -1}), 0.62 + 0.28 * 0.82);
    EXPECT_DOUBLE_EQ(safe_shade({0, 1, 0}), 0.62 + 0.28 * 0.45);
    const double l = std::sqrt(0.35 * 0.35 + 0.45 * 0.45 + 0.82 * 0.82);
    EXPECT_NEAR(safe_shade({0.35 / l, -0.45 / l, 0.82 / l}), 0.62 + 0.28 * l, 1e-12);
    EXPECT_NEAR(safe_shade({0.82 / std::hypot(0.82, 0.35), 0, -0.35 / std::hypot(0.82, 0.35)}), 0.62, 1e-12);

    // The safe top face, as the screenshots expect it (to the 8-bit channel).
    const auto byte = [](double c) { return static_cast<int>(std::lround(c * 255.0)); };
    const Rgb top = shade_clamp(safe_model_color(false, false), safe_shade({0, 0, 1}));
    EXPECT_EQ(byte(top[0]), 156);
    EXPECT_EQ(byte(top[1]), 91);
    EXPECT_EQ(byte(top[2]), 48);
    const Rgb dark_selected_outside = outside_darkened(safe_model_color(true, true), true);
    EXPECT_NEAR(dark_selected_outside[0], 0.96 * 0.42, 1e-12);
    EXPECT_NEAR(dark_selected_outside[2], 0.24 * 0.42, 1e-12);

    struct Choice {
        std::size_t vertices, faces, vertex_normals, corners;
        NormalSource source;
    } choices[] = {
        {8, 12, 8, 108, NormalSource::corner}, {8, 12, 0, 108, NormalSource::corner},
        {8, 12, 8, 107, NormalSource::vertex}, {8, 12, 8, 0, NormalSource::vertex},
        {8, 12, 7, 0, NormalSource::face},     {8, 12, 9, 99, NormalSource::face},
    };
    for (const Choice& c : choices)
        EXPECT_EQ(lit_normal_source(c.vertices, c.faces, c.vertex_normals, c.corners), c.source)
            << c.vertex_normals << " " << c.corners;
}

// Only a closed mesh wound outwards may lose its back faces while the view moves.
TEST(SceneModelRules, ClosedOutwardMeshes) {
    std::vector<Point3> v;
    std::vector<MeshFace> box;
    test::box_mesh({0, 0, 0, 10, 20, 30}, v, box);
    std::vector<MeshFace> inward = box;
    for (MeshFace& f : inward) std::swap(f[1], f[2]);
    std::vector<MeshFace> open(box.begin() + 1, box.end());
    std::vector<MeshFace> one_flipped = box;
    std::swap(one_flipped[3][1], one_flipped[3][2]);
    std::vector<MeshFace> doubled = box;
    doubled.push_back(box[0]);
    std::vector<MeshFace> repeated_corner = box;
    repeated_corner.push_back({4, 4, 5});
    std::vector<MeshFace> bad_index = box;
    bad_index[5][2] = 8;
    struct Case {
        const char* name;
        const std::vector<MeshFace>& faces;
        bool closed;
    } cases[] = {{"box", box, true},
                 {"inward", inward, false},
                 {"open", open, false},
                 {"one flipped", one_flipped, false},
                 {"doubled face", doubled, false},
                 {"repeated corner", repeated_corner, false},
                 {"bad index", bad_index, false}};
    for (const Case& c : cases) EXPECT_EQ(closed_outward_mesh(v, c.faces), c.closed) << c.name;
    EXPECT_FALSE(closed_outward_mesh(v, {}));

    // In front of the near plane only when every corner is; a box around the eye is not.
    Matrix4 identity{};
    identity[0] = identity[5] = identity[10] = identity[15] = 1.0;
    EXPECT_TRUE(box_before_near_plane(identity, {-1, -1, -30, 1, 1, -2}));
    EXPECT_FALSE(box_before_near_plane(identity, {-1, -1, -30, 1, 1, -0.5}));
    EXPECT_FALSE(box_before_near_plane(identity, {-1, -1, -30, 1, 1, 5}));
}

TEST(SceneModelRules, ColoursAndStyles) {
    EXPECT_EQ(lit_model_color(false, false), (Rgb{0.79, 0.47, 0.2}));
    EXPECT_EQ(lit_model_color(false, true), (Rgb{0.95, 0.58, 0.19}));
    EXPECT_EQ(lit_model_color(true, false), (Rgb{0.76, 0.46, 0.23}));
    EXPECT_EQ(lit_model_color(true, true), (Rgb{0.96, 0.62, 0.24}));
    EXPECT_EQ(safe_model_color(false, true), safe_model_color(true, true));
    EXPECT_EQ(safe_model_color(true, false), (Rgb{0.68, 0.4, 0.22}));

    // Darkened unselected contours, and the floor.
    const Rgb dark_contour = outside_darkened(contour_style(true, false).color, true);
    EXPECT_NEAR(dark_contour[0], 0.2268, 1e-12);
    EXPECT_NEAR(dark_contour[1], 0.3276, 1e-12);
    EXPECT_NEAR(dark_contour[2], 0.4032, 1e-12);
    const Rgb light_contour = outside_darkened(contour_style(false, false).color, false);
    EXPECT_NEAR(light_contour[0], 0.0816, 1e-12);
    EXPECT_NEAR(light_contour[1], 0.2256, 1e-12);
    EXPECT_NEAR(light_contour[2], 0.336, 1e-12);
    EXPECT_EQ(outside_darkened({0.05, 0.0, 1.0}, true), (Rgb{0.025, 0.025, 0.42}));

    EXPECT_EQ(contour_style(false, true).width, 3.0);
    EXPECT_EQ(contour_style(true, true).width, 2.8);
    EXPECT_EQ(open_path_style(true).width, 1.3);
    EXPECT_EQ(origin_marker_radius({3000.0, 2500.0, 1000.0}), 30.0);
    EXPECT_EQ(origin_marker_radius({1200.0, 1000.0, 1000.0}), 20.0);
}

TEST(SceneModelRules, PathThinningAndSegments) {
    const std::vector<Point2> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    const std::vector<Point2> open_square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // With and without the repeated end, a closed contour gives the same four segments.
    EXPECT_EQ(path_segments(square, true), path_segments(open_square, true));
    EXPECT_EQ(path_segments(square, true).size(), 4u);
    EXPECT_EQ(path_segments(square, true).back(), (std::array<Point2, 2>{Point2{0, 10}, Point2{0, 0}}));
    // An open path is never closed, even with coinciding ends.
    EXPECT_EQ(path_segments(square, false).size(), 4u);
    EXPECT_EQ(path_segments(open_square, false).size(), 3u);
    // Too short to draw, also after the repeated end is dropped.
    EXPECT_TRUE(path_segments({{1, 1}}, false).empty());
    EXPECT_TRUE(path_segments({{1, 1}, {1, 1 + 1e-7}}, true).empty());
    EXPECT_EQ(path_segments({{1, 1}, {1, 1 + 1e-7}}, false).size(), 1u);

    // Thinning keeps the first, every stride-th and the last point.
    std::vector<Point2> line;
    for (int i = 0; i <= 10; ++i) line.push_back({double(i), 0.0});
    EXPECT_EQ(sample_points(line, 1), line);
    EXPECT_EQ(sample_points(line, 0), line);
    EXPECT_EQ(sample_points(line, 4), (std::vector<Point2>{{0, 0}, {4, 0}, {8, 0}, {10, 0}}));
    EXPECT_EQ(sample_points(line, 5), (std::vector<Point2>{{0, 0}, {5, 0}, {10, 0}}));
    EXPECT_EQ(sample_points({{0, 0}, {1, 0}, {2, 0}}, 9).size(), 3u);
    // A thinned closed contour stays closed by its closing segment.
    std::vector<Point2> ring;
    for (int i = 0; i < 12; ++i) ring.push_back({std::cos(i * 0.5236), std::sin(i * 0.5236)});
    ring.push_back(ring.front());
    const auto thinned = path_segments(sample_points(ring, 5), true);
    ASSERT_EQ(thinned.size(), 3u);  // points 0, 5, 10 (the repeated start dropped)
    EXPECT_EQ(thinned.back()[1], ring.front());
}

TEST(SceneModelRules, ListsAreKeyedByRecordAndFreedWithIt) {
    const Box3 box{0, 0, 0, 10, 10, 10};
    SceneModelPtr first = test::mesh_record("/m/a.stl", box);
    // Re-read after an edit: same path, same counts, another record.
    SceneModelPtr reread = test::mesh_record("/m/a.stl", {0, 0, 0, 20, 20, 20});
    EXPECT_NE(first->serial, reread->serial);
    EXPECT_NE(lit_geometry_key(*first), lit_geometry_key(*reread));
    EXPECT_EQ(lit_geometry_key(*first).numbers, lit_geometry_key(*reread).numbers);
    EXPECT_EQ(lit_geometry_key(*first), lit_geometry_key(SceneModel(*first)));
    EXPECT_NE(point_proxy_key(*first, 1), point_proxy_key(*first, 2));

    DisplayListCache cache;
    cache[lit_geometry_key(*first)] = 11;
    cache[point_proxy_key(*first, 3)] = 12;
    cache[lit_geometry_key(*reread)] = 13;
    cache[{"beads", "", {0}}] = 14;  // owned by no record
    std::vector<unsigned int> freed = take_orphaned_lists(cache, {reread});
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(freed, (std::vector<unsigned int>{11, 12}));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(take_orphaned_lists(cache, {reread}).empty());
    freed = take_orphaned_lists(cache, {});
    EXPECT_EQ(freed, (std::vector<unsigned int>{13}));
    EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
}  // namespace murvane::scene
