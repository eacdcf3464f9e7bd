/*
 * Checks the steps around arranging models: deriving a flat outline and a rotation origin from a
 * model, choosing between the footprint and rectangular arrangements, adding a packing result to a
 * state, and naming and placing file copies. Most tests build a small record or state, change a
 * few fields and compare the result with sums that can be done by hand. Several reuse the same
 * object after further changes, so the order of statements within a test matters. The copy test
 * works on real files in a temporary folder, which it clears before and after use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "units/placement_controller.h"
#include "core/atomic_file.h"
#include "core/geos_wrap.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include "scene_fixture.h"

using namespace murvane;
using namespace murvane::scene;
using namespace murvane::scene::test;
namespace gw = murvane::geos_wrap;

namespace {

// The first corner is repeated at the end because GEOS needs a linear ring to be closed. The
// corners run counter-clockwise.
std::vector<Point2> square(double x0, double y0, double side) {
    return {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}, {x0, y0}};
}

}  // namespace

TEST(PlacementFootprint, DrawingRingsHolesAndParts) {
    RecordingScene scene;
    auto nested = drawing_record("nested.dxf", {0, 0, 100, 100});
    // Both rings run the same way round, so the hole has to follow from one lying inside the other
    // and not from direction. The area left is 100 x 100 less 50 x 50.
    nested->contours = {square(0, 0, 100), square(25, 25, 50)};
    const auto holed = main::model_placement_footprint(scene, *nested);
    ASSERT_TRUE(holed);
    EXPECT_EQ(gw::num_geometries(holed.get()), 1);
    EXPECT_NEAR(gw::area(holed.get()), 10000.0 - 2500.0, 1e-6);

    auto apart = drawing_record("apart.DXF", {0, 0, 100, 100});
    apart->kind = "DXF";
    // Separate rings must stay two parts of 100 each; a single box around both would cover 60 x 60
    // = 3600.
    apart->contours = {square(0, 0, 10), square(50, 50, 10)};
    const auto parts = main::model_placement_footprint(scene, *apart);
    ASSERT_TRUE(parts);
    EXPECT_EQ(gw::num_geometries(parts.get()), 2);
    EXPECT_NEAR(gw::area(parts.get()), 200.0, 1e-6);
}

TEST(PlacementFootprint, FallsBackToDisplayBounds) {
    RecordingScene scene;
    auto empty = drawing_record("empty.dxf", {0, 0, 1, 1});
    // Without contours there is no outline to build, so the display bounds stand in as a plain
    // rectangle. Once they are reset as well, the result is null, and callers have to check for
    // that.
    empty->contours.clear();
    empty->display_bounds = XYBounds{10, 20, 30, 60};
    const auto box = main::model_placement_footprint(scene, *empty);
    ASSERT_TRUE(box);
    const auto b = gw::bounds(box.get());
    EXPECT_EQ(b, (std::array<double, 4>{10, 20, 30, 60}));
    empty->display_bounds.reset();
    EXPECT_FALSE(main::model_placement_footprint(scene, *empty));
}

TEST(PlacementFootprint, MeshFollowsTheTransformButNotTheOrigin) {
    RecordingScene scene;
    auto mesh = mesh_record("wall.stl", {0, 0, 0, 100, 50, 20});
    // Offset and user move add up to (10 + 5, 20 - 5) = (15, 15), which is where the lower corner
    // must land. The mesh height of 20 plays no part in the 100 x 50 outline.
    mesh->offset = {10, 20};
    mesh->user_move_x = 5;
    mesh->user_move_y = -5;
    const auto flat = main::model_placement_footprint(scene, *mesh);
    ASSERT_TRUE(flat);
    EXPECT_NEAR(gw::area(flat.get()), 5000.0, 1e-6);
    const auto fb = gw::bounds(flat.get());
    EXPECT_NEAR(fb[0], 15.0, 1e-9);
    EXPECT_NEAR(fb[1], 15.0, 1e-9);

    // The origin is the centre of the mesh in its placed position: 50 + 15 = 65 and 25 + 15 = 40.
    const Point2 origin = main::model_rotation_origin_xy(*mesh);
    EXPECT_EQ(origin, (Point2{65, 40}));
    mesh->user_rotation_deg = 90;
    mesh->mirror_x = true;
    // Scale acts along the model's own x axis before the turn: 100 becomes 200 and then points
    // along y. Scaling after the turn would give 100 by 100 instead.
    mesh->user_scale_x = 2;
    const auto turned = main::model_placement_footprint(scene, *mesh);
    const auto tb = gw::bounds(turned.get());
    // Turned a quarter about the origin: 100 wide by 50 deep becomes 50 wide by 200 deep (scaled).
    EXPECT_NEAR(tb[2] - tb[0], 50.0, 1e-6);
    EXPECT_NEAR(tb[3] - tb[1], 200.0, 1e-6);
    EXPECT_NEAR((tb[0] + tb[2]) / 2, origin.x, 1e-6);
    EXPECT_NEAR((tb[1] + tb[3]) / 2, origin.y, 1e-6);
    // Turn, mirror and scale leave the origin where it was, so the outline stays centred on the
    // same point however they change.
    EXPECT_EQ(main::model_rotation_origin_xy(*mesh), origin);
}

TEST(PlacementFootprint, RotationOrigins) {
    auto drawing = drawing_record("a.dxf", {0, 0, 200, 100});
    EXPECT_EQ(main::model_rotation_origin_xy(*drawing), (Point2{100, 50}));

    auto bare = drawing_record("b.dxf", {0, 0, 1, 1});
    bare->bounds.reset();
    // With no bounds, the centre of the display bounds is used as it is. Offset and move are not
    // added on top, or x would be 20 + 99 + 7 = 126.
    bare->display_bounds = XYBounds{10, 20, 30, 60};
    bare->offset = {99, 99};
    bare->user_move_x = 7;
    EXPECT_EQ(main::model_rotation_origin_xy(*bare), (Point2{20, 40}));
    bare->display_bounds.reset();
    // With neither kind of bounds the origin is (0, 0), even though the offset is still set.
    EXPECT_EQ(main::model_rotation_origin_xy(*bare), (Point2{0, 0}));
}

TEST(PlacementSummaryText, BothLanguages) {
    // The fields are occupancy, models on the bed, models in total and travel. Rounding is part of
    // the check: 41.87 shows as 41.9 and 910.6 as 911.
    const placement_search::ArrangementSummary s{41.87, 5, 6, 910.6};
    EXPECT_EQ(main::placement_summary_text("en", s).toStdString(),
              "Build-area occupancy: 41.9% | on bed: 5/6 | estimated transitions: 911 mm");
    EXPECT_EQ(main::placement_summary_text("ru", s).toStdString(),
              "Заполнение рабочего поля: 41.9% | на столе: 5/6 | оценка переходов: 911 мм");
}

TEST(ArrangementRoute, LimitsAndKinds) {
    auto drawing = drawing_record("d.dxf", {0, 0, 10, 10});
    auto mesh = mesh_record("m.stl", {0, 0, 0, 10, 10, 10});  // 8 vertices, 12 faces
    auto route = [](const std::vector<SceneModelPtr>& models, const std::string& sequence) {
        std::vector<const SceneModel*> raw;
        // The raw pointers stay valid because models holds the shared owners until the call
        // returns.
        for (const auto& m : models) raw.push_back(m.get());
        return main::choose_arrangement_route(raw, sequence);
    };
    using R = main::ArrangementRoute;
    EXPECT_EQ(route({mesh, mesh}, "by_layer"), R::rectangular_fallback);  // mesh-only
    EXPECT_EQ(route({drawing, mesh}, "by_layer"), R::footprint);
    EXPECT_EQ(route({drawing, mesh}, "sequential"), R::rectangular_fallback);
    // Eight models is the last count that takes the footprint route. The same record may be
    // repeated, since entries are counted and not distinct models.
    EXPECT_EQ(route(std::vector<SceneModelPtr>(8, drawing), "by_layer"), R::footprint);
    EXPECT_EQ(route(std::vector<SceneModelPtr>(9, drawing), "by_layer"), R::rectangular_fallback);

    // The heavy mesh is paired with a drawing because meshes alone go to the rectangular route
    // anyway, which would hide the limits. Both limits are inclusive: 8000 faces or 12000 vertices
    // still pass, and one more of either does not.
    auto heavy = mesh_record("h.obj", {0, 0, 0, 1, 1, 1});
    for (const auto& [faces, vertices, want] : std::vector<std::tuple<std::size_t, std::size_t, R>>{
             {8000, 8, R::footprint}, {8001, 8, R::rectangular_fallback},
             {12, 12000, R::footprint}, {12, 12001, R::rectangular_fallback}}) {
        heavy->faces.assign(faces, {0, 1, 2});
        heavy->vertices.assign(vertices, {0, 0, 0});
        EXPECT_EQ(route({drawing, heavy}, "by_layer"), want) << faces << " " << vertices;
    }
}

TEST(ArrangementApply, PlainSumsAndOrder) {
    ModelPlacementState state;
    state.rotate_z = 180;
    state.move_x = 1;
    placement_geometry::PlacementResult placed;
    placed.angle_deg = 270;
    placed.dx = 10;
    placed.dy = -4;
    main::add_packing_result(state, placed);
    // The packing result is added to what the state already holds, without wrapping: 180 + 270
    // stays 450, not 90.
    EXPECT_EQ(state.rotate_z, 450);
    EXPECT_EQ(state.move_x, 11);
    EXPECT_EQ(state.move_y, -4);

    // Arranged paths come first in their new order, then the remaining ones in their former order,
    // with none listed twice.
    EXPECT_EQ(main::arranged_print_order({"c", "a"}, {"a", "b", "c", "d"}),
              (std::vector<std::string>{"c", "a", "b", "d"}));
    EXPECT_EQ(main::arranged_print_order({}, {"a", "b"}), (std::vector<std::string>{"a", "b"}));
}

TEST(CopyFiles, NamesTimesAndStates) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    const auto folder = std::filesystem::temp_directory_path() / ("murvane_copies_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto source = folder / "Part.STL";
    { std::ofstream(source) << "solid x\nendsolid x\n"; }
    // Two days back is far enough that a copy stamped with the current time could not pass for one
    // that kept its source's time.
    const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    std::filesystem::last_write_time(source, old_time);

    EXPECT_EQ(main::next_copy_path(folder, source).filename(), "Part_copy_1.STL");
    // Asking for a name does not reserve it, so this second call gets number 1 again. Only once
    // the copy exists does the next call move on to 2.
    atomic_file::copy_with_times(source, main::next_copy_path(folder, source));
    EXPECT_EQ(std::filesystem::last_write_time(folder / "Part_copy_1.STL"), old_time);
    EXPECT_EQ(main::next_copy_path(folder, source).filename(), "Part_copy_2.STL");

    // The smallest free number fills gaps; a name without suffix stays without.
    { std::ofstream(folder / "wall_copy_1.stl") << ""; }
    { std::ofstream(folder / "wall_copy_3.stl") << ""; }
    // Numbers 1 and 3 are taken, so 2 is free; once that exists too, the next is 4. The test never
    // creates the source in /x, as only its name and the contents of the target folder matter.
    EXPECT_EQ(main::next_copy_path(folder, "/x/wall.stl").filename(), "wall_copy_2.stl");
    { std::ofstream(folder / "wall_copy_2.stl") << ""; }
    EXPECT_EQ(main::next_copy_path(folder, "/x/wall.stl").filename(), "wall_copy_4.stl");
    EXPECT_EQ(main::next_copy_path(folder, "/x/block").filename(), "block_copy_1");
    EXPECT_THROW(atomic_file::copy_with_times(folder / "missing.stl", folder / "out.stl"), std::exception);
    std::filesystem::remove_all(folder);

    ModelPlacementState s;
    s.path = "a.stl";
    s.visible = false;
    s.move_x = 3;
    s.rotate_z = 45;
    s.mirror_x = true;
    // The shift is added to the existing move, 3 + 10 = 13 and 0 - 2 = -2, while rotation and
    // mirroring carry over. A copy of a hidden model is made visible.
    const auto c = main::copy_state(s, "a_copy_1.stl", 10, -2);
    EXPECT_EQ(c.path, "a_copy_1.stl");
    EXPECT_EQ(c.visible, std::optional<bool>(true));
    EXPECT_EQ(c.move_x, 13);
    EXPECT_EQ(c.move_y, -2);
    EXPECT_EQ(c.rotate_z, 45);
    EXPECT_TRUE(c.mirror_x);
}
