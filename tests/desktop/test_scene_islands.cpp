// The island-sequence preview and the combined drawing file, on the scene state without a widget.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "tests/desktop/scene_fixture.h"

namespace murvane::scene {
namespace {

using test::RecordingScene;

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// One model made of two separate blocks, placed as it lies (no automatic offset).
SceneModelPtr two_blocks(const std::string& path, double x0, double y_second) {
    auto a = test::mesh_record(path, {x0, 0, 0, x0 + 100, 100, 300});
    std::vector<Point3> v2;
    std::vector<MeshFace> f2;
    test::box_mesh({x0 + 300, y_second, 0, x0 + 400, y_second + 100, 300}, v2, f2);
    const auto base = static_cast<std::int64_t>(a->vertices.size());
    for (const Point3& v : v2) a->vertices.push_back(v);
    for (const MeshFace& f : f2) a->faces.push_back({f[0] + base, f[1] + base, f[2] + base});
    a->mesh_bounds = Box3{x0, 0, 0, x0 + 400, std::max(100.0, y_second + 100), 300};
    a->bounds = a->mesh_bounds->xy();
    a->auto_placed = true;
    return a;
}

TEST(SceneIslands, NumberingReorderAndClear) {
    RecordingScene scene;
    scene.models.push_back(two_blocks("m.stl", 0, 0));
    const std::vector<SceneIsland> islands = scene.set_island_sequence_preview(200.0);
    ASSERT_EQ(islands.size(), 2u);
    EXPECT_EQ(islands[0].id, 1);
    EXPECT_NEAR(islands[0].center.x, 50.0, 1e-9);
    EXPECT_NEAR(islands[1].center.x, 350.0, 1e-9);
    EXPECT_EQ(islands[0].model_path, "m.stl");
    EXPECT_EQ(scene.island_sequence_height, 200.0);

    // Reversed records: the last island becomes number 1; the returned copies keep their ids.
    int repaints = scene.repaints;
    json_io::Json reversed = json_io::Json::array();
    reversed.push_back(islands[1].to_dict());
    reversed.push_back(islands[0].to_dict());
    scene.set_island_sequence_order(reversed);
    EXPECT_EQ(scene.island_sequence_components[0].center, islands[1].center);
    EXPECT_EQ(scene.island_sequence_components[0].id, 1);
    EXPECT_EQ(islands[1].id, 2);
    EXPECT_EQ(scene.repaints, repaints + 1);

    // Bare pairs; both nearest to the same island: the first takes it, the second the next nearest.
    scene.set_island_sequence_order(json_io::Json::parse("[[60, 50], [40, 50], 7, {\"x\": 1}]"));
    EXPECT_NEAR(scene.island_sequence_components[0].center.x, 50.0, 1e-9);
    EXPECT_NEAR(scene.island_sequence_components[1].center.x, 350.0, 1e-9);

    // Nothing readable: no change, no repaint.
    repaints = scene.repaints;
    scene.set_island_sequence_order(json_io::Json::array());
    scene.set_island_sequence_order(json_io::Json::parse("[{\"id\": 1}]"));
    EXPECT_EQ(scene.repaints, repaints);

    scene.clear_island_sequence_preview();
    EXPECT_FALSE(scene.island_sequence_height);
    EXPECT_TRUE(scene.island_sequence_components.empty());
    repaints = scene.repaints;
    scene.clear_island_sequence_preview();
    EXPECT_EQ(scene.repaints, repaints);
}

TEST(SceneIslands, HeightsTiesAndSkippedRecords) {
    RecordingScene scene;
    // Equal centre x: the smaller y first.
    scene.models.push_back(two_blocks("a.stl", 0, 0));
    scene.models.push_back(two_blocks("b.stl", 0, 0));  // the same place: scene order breaks the tie
    scene.models.push_back(test::drawing_record("d.dxf", {0, 0, 50, 50}));
    auto hidden = two_blocks("h.stl", 1000, 0);
    hidden->visible = false;
    scene.models.push_back(hidden);
    auto islands = scene.set_island_sequence_preview(100.0);
    ASSERT_EQ(islands.size(), 4u);
    EXPECT_EQ(islands[0].model_path, "a.stl");
    EXPECT_EQ(islands[1].model_path, "b.stl");

    RecordingScene stacked;
    stacked.models.push_back(two_blocks("s.stl", 0, 500));  // second block straight above in y
    stacked.models[0]->vertices.resize(8);                  // keep only the first block ...
    stacked.models[0]->faces.resize(12);
    auto more = two_blocks("t.stl", 0, 500);
    more->vertices.erase(more->vertices.begin(), more->vertices.begin() + 8);
    more->faces.erase(more->faces.begin(), more->faces.begin() + 12);
    for (MeshFace& f : more->faces)
        for (auto& i : f) i -= 8;
    stacked.models.push_back(more);  // ... and the other block in a later model
    // Move the second block under the first in x so their centres share x.
    more->user_move_x = -300.0;
    islands = stacked.set_island_sequence_preview(-5.0);
    EXPECT_EQ(stacked.island_sequence_height, 0.0);
    islands = stacked.set_island_sequence_preview(150.0);
    ASSERT_EQ(islands.size(), 2u);
    EXPECT_NEAR(islands[0].center.x, islands[1].center.x, 1e-9);
    EXPECT_LT(islands[0].center.y, islands[1].center.y);

    EXPECT_TRUE(stacked.set_island_sequence_preview(5000.0).empty());
    EXPECT_EQ(stacked.island_sequence_height, 5000.0);
}

TEST(SceneDrawingExport, GoldenFiles) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("murvane_dxf_" + std::to_string(::getpid())) / "combined";
    std::filesystem::remove_all(dir.parent_path());
    const std::filesystem::path out = dir / "visible_models_combined.dxf";

    RecordingScene scene;
    scene.models.push_back(test::mesh_record("m.stl", {0, 0, 0, 10, 10, 10}));
    scene.language = "en";
    try {
        scene.export_visible_models_dxf(out);
        ADD_FAILURE() << "exported without drawings";
    } catch (const errors::RuntimeError& e) {
        EXPECT_STREQ(e.what(), "There are no visible 2D contours on the build plate to slice.");
    }
    EXPECT_FALSE(std::filesystem::exists(dir));

    auto empty = test::drawing_record("empty.dxf", {0, 0, 10, 10});
    empty->contours.clear();
    empty->kind.reset();  // no kind counts as a drawing
    scene.models.push_back(empty);
    EXPECT_EQ(scene.export_visible_models_dxf(out), out.string());
    EXPECT_EQ(read_all(out), read_all(std::filesystem::path(MURVANE_TEST_DATA) / "scene" / "combined_empty.dxf"));

    RecordingScene moved;
    auto square = test::drawing_record("square.dxf", {0, 0, 100, 100});
    square->auto_placed = true;
    square->user_move_x = 10.0;
    square->user_move_y = -20.0;
    moved.models.push_back(square);
    auto hidden = test::drawing_record("hidden.dxf", {0, 0, 5, 5});
    hidden->visible = false;
    moved.models.push_back(hidden);
    moved.export_visible_models_dxf(out);
    EXPECT_EQ(read_all(out), read_all(std::filesystem::path(MURVANE_TEST_DATA) / "scene" / "combined_square.dxf"));
    std::filesystem::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace murvane::scene
