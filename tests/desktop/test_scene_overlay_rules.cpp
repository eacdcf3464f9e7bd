// The overlays' rules without a context: gizmo centre and size, overhang classes of placed
// faces, list keys, the face-to-bed triangle, the island plane and its seven-segment labels.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/overhang_visualization.h"
#include "scene/scene_rendering.h"
#include "scene_fixture.h"

namespace murvane::scene {
namespace {

using test::RecordingScene;

SceneModelPtr placed_mesh(RecordingScene& scene, const std::string& path, const Box3& box) {
    SceneModelPtr record = test::mesh_record(path, box);
    record->display_bounds = box.xy();
    scene.models.push_back(record);
    return record;
}

TEST(GizmoRules, CentreOfTheSelection) {
    RecordingScene scene;
    EXPECT_FALSE(active_model_gizmo_center(scene));

    // A 400 mm mesh and a drawing lifted 10 mm: the centre of both footprints, at the mesh's half height.
    SceneModelPtr a = placed_mesh(scene, "/a.stl", {100, 200, 0, 500, 600, 400});
    SceneModelPtr b = test::drawing_record("/b.dxf", {800, 100, 1000, 300});
    b->display_bounds = b->bounds;
    b->user_move_z = 10;
    scene.models.push_back(b);
    scene.selected_model_paths = {"/a.stl", "/b.dxf"};
    EXPECT_EQ(active_model_gizmo_center(scene), (Point3{550, 350, 200}));

    // The drawing alone: the middle of its footprint, 65 mm above its lift.
    scene.selected_model_paths = {"/b.dxf"};
    EXPECT_EQ(active_model_gizmo_center(scene), (Point3{900, 200, 75}));

    struct Case {
        double zmax, move_z, scale_z, z;
    };
    for (const Case& c : {Case{0, 12, 1, 77}, Case{400, 0, -2, 400}, Case{100, 0, 1, 65}}) {
        a->mesh_bounds->zmax = c.zmax;
        a->user_move_z = c.move_z;
        a->user_scale_z = c.scale_z;
        scene.selected_model_paths = {"/a.stl"};
        ASSERT_TRUE(active_model_gizmo_center(scene));
        EXPECT_EQ((*active_model_gizmo_center(scene))[2], c.z) << c.zmax << " " << c.scale_z;
    }

    // No selection: the active model; hidden, nothing.
    scene.selected_model_paths.clear();
    scene.active_model_path = "/a.stl";
    EXPECT_TRUE(active_model_gizmo_center(scene));
    a->visible = false;
    EXPECT_FALSE(active_model_gizmo_center(scene));
}

TEST(GizmoRules, DimensionsOnTheDefaultBed) {
    RecordingScene scene;
    struct Case {
        double world_per_px, extent, length, head, radius;
    };
    const std::vector<Case> cases{{2.8125, 0, 450.0, 72.0, 360.0},
                                  {2.8125, 100, 421.875, 67.5, 337.5},
                                  {2.8125, 1000, 580.0, 92.8, 464.0},
                                  {0.703125, 100, 250.0, 40.0, 200.0}};
    for (const Case& c : cases) {
        scene.models.clear();
        scene.selected_model_paths.clear();
        if (c.extent > 0) {
            placed_mesh(scene, "/m.stl", {0, 0, 0, c.extent, c.extent / 2, 10});
            scene.selected_model_paths = {"/m.stl"};
        }
        const GizmoDimensions d = gizmo_dimensions(scene, c.world_per_px);
        EXPECT_DOUBLE_EQ(d.length, c.length) << c.extent;
        EXPECT_DOUBLE_EQ(d.head, c.head) << c.extent;
        EXPECT_DOUBLE_EQ(d.radius, c.radius) << c.extent;
    }
    // A tall mesh counts by its scaled height; a bed side of 0 makes the table reference 1.
    scene.models.front()->mesh_bounds->zmax = 2000;
    EXPECT_DOUBLE_EQ(gizmo_dimensions(scene, 0.01).length, 0.58 * 2000);
    scene.table_size = {0, 2500, 1000};
    scene.models.clear();
    EXPECT_DOUBLE_EQ(gizmo_dimensions(scene, 0.001).length, 1.5);

    EXPECT_DOUBLE_EQ(world_per_pixel({3000, 2500, 1000}, 800, 600, 1.0), 3.75);
    EXPECT_DOUBLE_EQ(world_per_pixel({3000, 2500, 1000}, 800, 600, 0.1), 15.0);
    EXPECT_DOUBLE_EQ(world_per_pixel({3000, 2500, 1000}, 200, 150, 1.0), 7.03125);
}

TEST(OverhangRules, ClassesOfPlacedFaces) {
    namespace ov = overhang_visualization;
    SceneModel box = *test::mesh_record("/b.stl", {0, 0, 0, 100, 100, 100});
    const auto classes = [&box](double angle) {
        const PlacementTransform t = PlacementTransform::of(box);
        std::vector<std::string_view> out;
        for (const MeshFace& face : box.faces) {
            const auto c = face_corners(face, box.vertices);
            out.push_back(ov::classify_overhang_normal(placed_face_normal_z(t, (*c)[0], (*c)[1], (*c)[2]), angle));
        }
        return out;
    };
    // Faces 0, 1 are the bottom, 2, 3 the top, the rest the sides.
    const std::vector<std::string_view> upright = classes(45);
    EXPECT_EQ(upright[0], "undercut");
    EXPECT_EQ(upright[1], "undercut");
    for (std::size_t i = 2; i < upright.size(); ++i) EXPECT_EQ(upright[i], "safe") << i;

    // Mirrored in Z (alone or with X and Y) the local top lies underneath; mirrored in X, or in
    // X and Y, the bottom stays underneath. Each time the placed underside overhangs.
    std::vector<std::string_view> flipped = upright;
    std::swap(flipped[0], flipped[2]);
    std::swap(flipped[1], flipped[3]);
    struct Mirror {
        bool x, y, z;
        bool turned_over;
    };
    for (const Mirror& m : {Mirror{false, false, true, true}, Mirror{true, false, false, false},
                            Mirror{true, true, true, true}, Mirror{true, true, false, false}}) {
        box.mirror_x = m.x;
        box.mirror_y = m.y;
        box.mirror_z = m.z;
        EXPECT_EQ(classes(45), m.turned_over ? flipped : upright) << m.x << m.y << m.z;
    }
    // Turned over about X, the top becomes the underside.
    box.mirror_x = box.mirror_y = box.mirror_z = false;
    box.user_rotate_x_deg = 180;
    const std::vector<std::string_view> turned = classes(45);
    EXPECT_EQ(turned[0], "safe");
    EXPECT_EQ(turned[2], "undercut");

    // Bands at 45°: a face leaning d degrees past vertical.
    const PlacementTransform identity = PlacementTransform::of(*test::mesh_record("/i.stl", {0, 0, 0, 1, 1, 1}));
    struct Band {
        double degrees_from_vertical;
        std::string_view name;
    };
    for (const Band& band : {Band{10, "safe"}, Band{22.5, "safe"}, Band{30, "permitted"}, Band{45, "permitted"},
                             Band{55, "adaptive"}, Band{60, "adaptive"}, Band{70, "critical"}, Band{85, "undercut"}}) {
        const double t = band.degrees_from_vertical * std::numbers::pi / 180.0;
        // A downward face whose normal is (cos t, 0, −sin t).
        const Point3 a{0, 0, 0}, b{std::sin(t), 0, std::cos(t)}, c{0, -1, 0};
        const double nz = placed_face_normal_z(identity, a, b, c);
        EXPECT_NEAR(nz, -std::sin(t), 1e-12);
        EXPECT_EQ(ov::classify_overhang_normal(nz, 45), band.name) << band.degrees_from_vertical;
    }
    EXPECT_EQ(placed_face_normal_z(identity, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}), 1.0);
    EXPECT_EQ(overhang_map_angle(0), 1.0);
    EXPECT_EQ(overhang_map_angle(120), 89.0);
}

TEST(OverhangRules, OneListPerRecord) {
    SceneModelPtr a = test::mesh_record("/a.stl", {0, 0, 0, 10, 10, 10});
    SceneModelPtr b = test::mesh_record("/a.stl", {0, 0, 0, 10, 10, 10});
    const DisplayListKey first = overhang_map_key(*a, 45);
    // Moving keeps the key; a turn, a scale, a mirror or another angle changes it.
    a->user_move_x = 500;
    a->offset = {30, 40};
    EXPECT_EQ(overhang_map_key(*a, 45), first);
    a->user_rotation_deg = 1e-6;
    EXPECT_EQ(overhang_map_key(*a, 45), first);
    a->user_rotation_deg = 15;
    EXPECT_NE(overhang_map_key(*a, 45), first);
    EXPECT_NE(overhang_map_key(*b, 45.0), overhang_map_key(*b, 45.01));
    b->mirror_z = true;
    EXPECT_NE(overhang_map_key(*b, 45), overhang_map_key(*test::mesh_record("/a.stl", {0, 0, 0, 10, 10, 10}), 45));

    DisplayListCache cache{{first, 11}, {overhang_map_key(*b, 45), 12}, {lit_geometry_key(*a), 13}};
    const DisplayListKey turned = overhang_map_key(*a, 45);
    EXPECT_EQ(take_superseded_lists(cache, turned), std::vector<unsigned int>{11});
    EXPECT_EQ(cache.size(), 2u);  // the other record's map and the lit list stay
    cache[turned] = 14;
    EXPECT_TRUE(take_superseded_lists(cache, turned).empty());
}

TEST(FaceToBedRules, HoveredTriangle) {
    RecordingScene scene;
    SceneModelPtr a = placed_mesh(scene, "/a.stl", {0, 0, 0, 100, 100, 100});
    a->user_move_x = 1000;
    placed_mesh(scene, "/a.stl", {0, 0, 0, 50, 50, 50});  // same path: the first one counts
    scene.face_to_bed_hover = FaceToBedHover{"/a.stl", 2, {4, 5, 6}};
    EXPECT_FALSE(face_to_bed_triangle(scene));  // mode off
    scene.face_to_bed_selection = true;
    const auto triangle = face_to_bed_triangle(scene);
    ASSERT_TRUE(triangle);
    EXPECT_EQ((*triangle)[0], (Point3{1000, 0, 100}));
    EXPECT_EQ((*triangle)[2], (Point3{1100, 100, 100}));
    for (const FaceToBedHover& bad : {FaceToBedHover{"/a.stl", 0, {0, 8, 1}}, FaceToBedHover{"/a.stl", 0, {-1, 0, 1}},
                                      FaceToBedHover{"/gone.stl", 0, {0, 1, 2}}}) {
        scene.face_to_bed_hover = bad;
        EXPECT_FALSE(face_to_bed_triangle(scene)) << bad.path;
    }
    scene.face_to_bed_hover.reset();
    EXPECT_FALSE(face_to_bed_triangle(scene));
}

SceneIsland island_rect(double x0, double y0, double x1, double y1, int id) {
    SceneIsland island;
    island.paths = {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}};
    island.center = {(x0 + x1) / 2, (y0 + y1) / 2};
    island.id = id;
    return island;
}

TEST(IslandPreviewRules, FrameMarginAndLabelSize) {
    RecordingScene scene;
    struct Case {
        std::string origin;
        XYBounds frame;
    };
    // No island: the bed grown by 180 mm, wherever the bed's origin lies.
    for (const Case& c : {Case{"front_left", {-180, -180, 3180, 2680}},
                          Case{"center", {-1680, -1430, 1680, 1430}},
                          Case{"back_right", {-3180, -2680, 180, 180}}}) {
        scene.origin_mode = c.origin;
        EXPECT_EQ(island_preview_frame(scene), c.frame) << c.origin;
        EXPECT_EQ(island_label_size(island_preview_frame(scene)), 55.0);
    }
    scene.origin_mode = "front_left";
    scene.island_sequence_components = {island_rect(1000, 1000, 1100, 1060, 1)};
    const XYBounds one = island_preview_frame(scene);
    EXPECT_EQ(one, (XYBounds{975, 975, 1125, 1085}));
    EXPECT_EQ(island_label_size(one), 14.0);
    scene.island_sequence_components = {island_rect(0, 0, 10, 10, 1), island_rect(3990, 0, 4000, 10, 2)};
    const XYBounds spread = island_preview_frame(scene);
    EXPECT_EQ(spread.xmax - spread.xmin, 4360.0);
    EXPECT_EQ(island_label_size(spread), 55.0);

    EXPECT_EQ(island_palette_color(1), (Rgb{0.1, 0.62, 1.0}));
    EXPECT_EQ(island_palette_color(2), (Rgb{0.98, 0.35, 0.2}));
    EXPECT_EQ(island_palette_color(9), island_palette_color(1));
    EXPECT_EQ(island_palette_color(10), island_palette_color(2));
}

TEST(IslandPreviewRules, SevenSegmentLabels) {
    const auto cells = island_number_strokes("12", 100, 50, 3, 20);
    ASSERT_EQ(cells.size(), 2u);
    const auto centre_x = [](const std::vector<Segment3>& cell) {
        double lo = 1e9, hi = -1e9;
        for (const Segment3& s : cell)
            for (const Point3& p : s) lo = std::min(lo, p[0]), hi = std::max(hi, p[0]);
        return (lo + hi) / 2;
    };
    // "1" lights b and c only, so its strokes lie on the cell's right edge (centre + 10).
    ASSERT_EQ(cells[0].size(), 2u);
    EXPECT_NEAR(cells[0][0][0][0] - 10, 100 - 12.4, 1e-9);
    EXPECT_EQ(cells[0][0], (Segment3{Point3{97.6, 60, 3}, Point3{97.6, 50, 3}}));
    ASSERT_EQ(cells[1].size(), 5u);  // a, b, g, e, d
    EXPECT_NEAR(centre_x(cells[1]), 100 + 12.6, 1e-9);
    EXPECT_EQ(cells[1][2], (Segment3{Point3{102.6, 50, 3}, Point3{122.6, 50, 3}}));  // g

    const auto seven = island_number_strokes("7", 0, 0, 0, 14);
    ASSERT_EQ(seven.size(), 1u);
    EXPECT_EQ(seven[0], (std::vector<Segment3>{{Point3{-7, 7, 0}, Point3{7, 7, 0}},
                                               {Point3{7, 7, 0}, Point3{7, 0, 0}},
                                               {Point3{7, 0, 0}, Point3{7, -7, 0}}}));
    EXPECT_EQ(island_number_strokes("8", 0, 0, 0, 14)[0].size(), 7u);
    const auto other = island_number_strokes("x", 0, 0, 0, 14);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_TRUE(other[0].empty());
}

}  // namespace
}  // namespace murvane::scene
