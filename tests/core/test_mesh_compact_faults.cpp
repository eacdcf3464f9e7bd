// Compact builder: dropped faces, holes, failures and cancels, and a parallel run against a
// serial one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/mesh_fixture.h"
#include "core/cancel.h"
#include "core/errors.h"
#include "core/mesh_builder.h"
#include "core/mesh_compact.h"
#include "core/mesh_dispatch.h"
#include "core/mesh_spec.h"
#include "core/mesh_toolpath.h"
#include "core/parallel.h"
#include "tests/core/mesh_compact_test_support.h"

using namespace murvane;
using namespace murvane::mesh_slicer;
namespace fs = std::filesystem;
using json_io::Json;
using namespace murvane::mesh_compact_test;

// Builds a damaged file by hand and checks that the compact route, the in-memory route and a run
// from the cache all agree on the number of faces left out.
TEST(CompactBuilder, DroppedFacesAreCountedAsByTheInMemoryRoute) {
    test_fixture::ScratchDir dir;
    // A box with one extra record whose corner is not a number.
    test_fixture::write_box_stl(dir.path / "box.stl", {0, 0, 0}, {100, 100, 40});
    std::string bytes = test_fixture::read_text(dir.path / "box.stl");
    const std::uint32_t count = 13;
    // A binary STL has an 80-byte header, then the face count as a 4-byte little-endian integer.
    // It must be raised from 12 to 13, or a reader going by the count would not look at the
    // appended record.
    std::memcpy(bytes.data() + 80, &count, 4);
    std::string record(50, '\0');
    const float nan = std::nanf("");
    // A face record is 50 bytes: a 12-byte normal, three corners of 12 bytes each and a 2-byte
    // attribute. Offset 12 is thus the x of the first corner.
    std::memcpy(record.data() + 12, &nan, 4);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any builder opens the file.
    std::ofstream(dir.path / "holed.stl", std::ios::binary) << bytes << record;
    const std::vector<mesh_spec::MeshSpec> specs = {spec_of(dir.path / "holed.stl")};
    const MeshBuildSettings s = base_settings(dir.path / "cache");
    const Json compact = build_toolpath_from_mesh_specs_compact(specs, s).second;
    // source_faces counts the faces that were kept, not the 13 the file declares.
    EXPECT_EQ(compact["source_faces"], 12);
    EXPECT_EQ(compact["dropped_faces"], 1);
    LegacyBuildSettings in_memory;
    in_memory.layer_height = 20.0;
    in_memory.bead_width = 20.0;
    EXPECT_EQ(build_toolpath_from_mesh_specs_legacy(specs, in_memory).second["dropped_faces"], 1);
    // A cache hit keeps the count.
    EXPECT_EQ(build_toolpath_from_mesh_specs_compact(specs, s).second["dropped_faces"], 1);
}

// A band that the mesh crosses but that gives no closed contour must be reported, not silently
// skipped. The test pins the heights, the joined range and the exact warning text, then compares
// them with the in-memory route.
TEST(CompactBuilder, AHoleInTheSurfaceNamesTheLayersItCostAsTheInMemoryRouteDoes) {
    test_fixture::ScratchDir dir;
    // The +X wall stops at 60 mm: the bands up to 80 and 100 give only an open U.
    test_fixture::write_holed_box_stl(dir.path / "holed.stl", {0, 0, 0}, {1000, 1000, 100}, 60);
    test_fixture::write_box_stl(dir.path / "whole.stl", {2000, 0, 0}, {2500, 500, 100});
    const MeshBuildSettings s = base_settings(dir.path / "cache");
    const std::string warning =
        "Слои 4\u20135 (Z 80\u2013100 мм) без траектории: сетка пересекает их плоскость, но печатного контура нет "
        "(проверьте целостность модели).";
    const Json ranges = Json::parse(R"([{"first_layer": 4, "last_layer": 5, "z_from_mm": 80.0, "z_to_mm": 100.0}])");
    // The damaged model comes first, last and alone. The whole box is also 100 mm high and prints
    // at 80 and 100, so a check on the merged layers would find nothing missing there; the report
    // has to be made per model.
    for (const auto& specs : {std::vector{spec_of(dir.path / "holed.stl"), spec_of(dir.path / "whole.stl")},
                              std::vector{spec_of(dir.path / "whole.stl"), spec_of(dir.path / "holed.stl")},
                              std::vector{spec_of(dir.path / "holed.stl")}}) {
        const auto [toolpath, stats] = build_toolpath_from_mesh_specs_compact(specs, s);
        ASSERT_FALSE(toolpath.moves.empty());
        const std::vector<std::string> keys = keys_of(stats);
        ASSERT_GE(keys.size(), 6u);
        // The three extra keys stand between dropped_faces and layers, and the order is part of
        // what is tested.
        EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 6),
                  (std::vector<std::string>{"source_faces", "dropped_faces", "missing_layer_heights_mm",
                                            "empty_layer_ranges", "warnings", "layers"}));
        EXPECT_EQ(stats["missing_layer_heights_mm"], Json::parse("[80.0, 100.0]"));
        EXPECT_EQ(stats["empty_layer_ranges"], ranges);
        EXPECT_EQ(stats["warnings"], Json::array({warning}));
    }

    // The in-memory route names the same layers in the same words.
    LegacyBuildSettings in_memory;
    in_memory.layer_height = 20.0;
    in_memory.bead_width = 20.0;
    const Json legacy = build_toolpath_from_mesh_specs_legacy({spec_of(dir.path / "holed.stl")}, in_memory).second;
    EXPECT_EQ(legacy["missing_layer_heights_mm"], Json::parse("[80.0, 100.0]"));
    EXPECT_EQ(legacy["empty_layer_ranges"], ranges);
    EXPECT_EQ(legacy["warnings"], Json::array({warning}));

    // Sound models carry neither key.
    const Json sound = build_toolpath_from_mesh_specs_compact({spec_of(dir.path / "whole.stl")}, s).second;
    EXPECT_FALSE(sound.contains("missing_layer_heights_mm"));
    EXPECT_FALSE(sound.contains("empty_layer_ranges"));
    EXPECT_FALSE(sound.contains("warnings"));
}

// Runs the same job on one thread and on eight and asks for identical results, with lifts, two
// walls and a bed edge at x = 950 that cuts through the box from 800 to 1000.
TEST(CompactBuilder, ParallelRunEqualsSerialRun) {
    test_fixture::ScratchDir dir;
    write_stl(dir.path / "tube.stl", twisted_tube(96, 24, 400.0));
    test_fixture::write_box_stl(dir.path / "box.stl", {800, 0, 0}, {1000, 200, 200});
    MeshBuildSettings s = base_settings(dir.path / "cache");
    s.bead_width = 30.0;
    s.layer_height = 10.0;
    s.wall_count = 2;
    s.transition_lift_mm = 20.0;
    s.clip_bounds = workspace_clip::Bounds2{-1000, 950, -1000, 1000};
    const std::vector<mesh_spec::MeshSpec> specs = {spec_of(dir.path / "tube.stl"), spec_of(dir.path / "box.stl")};
    auto serial = build_toolpath_from_mesh_specs_compact(specs, s, {}, nullptr, 1);
    auto parallel = build_toolpath_from_mesh_specs_compact(specs, s, {}, nullptr, 8);
    ASSERT_EQ(serial.first.moves.size(), parallel.first.moves.size());
    for (std::size_t i = 0; i < serial.first.moves.size(); ++i) {
        const ToolpathMove& a = serial.first.moves[i];
        const ToolpathMove& b = parallel.first.moves[i];
        // Compares with == and no tolerance: the threads may change the order of the work but not
        // a single rounding.
        ASSERT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z && a.printing == b.printing && a.flow == b.flow) << i;
    }
    // These three keys differ between the runs for good reasons: time and memory vary from run to
    // run, and the second run finds in the cache the tables that the first one stored. Everything
    // else must match.
    for (Json* stats : {&serial.second, &parallel.second}) {
        stats->erase("stage_times");
        stats->erase("peak_process_memory_mb");
        stats->erase("compact_cache_hits");
    }
    EXPECT_EQ(serial.second, parallel.second);
    // The tube has 400 / 10 = 40 bands. The box ends at 200 mm, and its 20 bands fall on heights
    // the tube already has, so they add no layers.
    EXPECT_EQ(serial.second["layers"], 40);
    EXPECT_EQ(serial.second["wall_distribution"]["maximum_actual_passes"], 2.0);
    EXPECT_GT(serial.second["workspace_clipping"]["clipped_paths"].get<std::int64_t>(), 0);
}

TEST(CompactBuilder, ModelsPreparedSideBySideLookLikeASerialRun) {
    // A large model first and small ones after it, one file listed twice: prepared side by side,
    // the later models finish first, yet the reports, the cache hits and the result are the
    // serial run's, from an empty cache and from a filled one.
    test_fixture::ScratchDir dir;
    write_stl(dir.path / "tube.stl", twisted_tube(480, 60, 300.0));
    test_fixture::write_box_stl(dir.path / "box.stl", {0, 0, 0}, {200, 200, 120});
    test_fixture::write_box_stl(dir.path / "low.stl", {0, 0, 0}, {150, 100, 60});
    std::vector<mesh_spec::MeshSpec> specs = {spec_of(dir.path / "tube.stl"), spec_of(dir.path / "box.stl"),
                                              spec_of(dir.path / "tube.stl"), spec_of(dir.path / "low.stl")};
    // The moves set the models apart on the bed, including the two copies of the tube, which come
    // from one file and would otherwise coincide.
    specs[1].move_x = 900;
    specs[2].move_y = 900;
    specs[3].move_x = 900;
    specs[3].move_y = 900;
    parallel::ScopedThreadBudget budget(8);
    struct Run {
        Toolpath toolpath;
        Json stats;
        std::vector<std::pair<int, std::string>> progress;
    };
    const auto run = [&](const fs::path& cache, int threads) {
        MeshBuildSettings s = base_settings(cache);
        s.layer_height = 50.0;
        // The callback fills out.progress while the builder runs; the toolpath and the statistics
        // are moved in afterwards. The cache hits stay in the statistics, unlike in the test
        // above, because they are part of what is compared.
        Run out;
        auto [toolpath, stats] = build_toolpath_from_mesh_specs_compact(
            specs, s, [&](int value, const std::string& label) { out.progress.emplace_back(value, label); }, nullptr,
            threads);
        out.toolpath = std::move(toolpath);
        out.stats = std::move(stats);
        out.stats.erase("stage_times");
        out.stats.erase("peak_process_memory_mb");
        return out;
    };
    // The first round starts from empty caches: of the four models only the second listing of
    // tube.stl finds a stored table, so 1 hit. In the second round all 4 do.
    for (const std::int64_t hits : {1, 4}) {
        // Each thread count keeps a cache folder of its own, so that neither run can profit from
        // the tables of the other and both see the same empty or filled state.
        const Run serial = run(dir.path / "serial_cache", 1);
        const Run side_by_side = run(dir.path / "parallel_cache", 8);
        EXPECT_EQ(serial.stats["compact_cache_hits"], hits);
        EXPECT_EQ(serial.stats, side_by_side.stats);
        // Labels, values and their order must all be equal, so the reports of a model that
        // finishes early have to wait until those of the models before it are out.
        EXPECT_EQ(serial.progress, side_by_side.progress);
        ASSERT_EQ(serial.toolpath.moves.size(), side_by_side.toolpath.moves.size());
        for (std::size_t i = 0; i < serial.toolpath.moves.size(); ++i) {
            const ToolpathMove& a = serial.toolpath.moves[i];
            const ToolpathMove& b = side_by_side.toolpath.moves[i];
            ASSERT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z && a.printing == b.printing && a.flow == b.flow) << i;
        }
    }
}

// Goes through the ways a run can end without a toolpath and checks after those that got as far as
// slicing or clipping that the temporary folder is empty.
TEST(CompactBuilder, FailuresAndCancelCloseEveryCopy) {
    test_fixture::ScratchDir dir;
    const fs::path cache = dir.path / "cache";
    const fs::path temp = dir.path / "mesh_slice_temp";
    test_fixture::write_box_stl(dir.path / "box.stl", {0, 0, 0}, {100, 100, 40});
    // Two triangles in the plane z = 5: the faces are valid, but the model has no height and so no
    // section to slice.
    write_stl(dir.path / "flat.stl", {{V3{0, 0, 5}, V3{100, 0, 5}, V3{100, 100, 5}}, {V3{0, 0, 5}, V3{100, 100, 5}, V3{0, 100, 5}}});
    const MeshBuildSettings s = base_settings(cache);

    // No models: nothing is created.
    EXPECT_EQ(error_of([&] { build_toolpath_from_mesh_specs_compact({}, s); }), "Нет STL/OBJ-моделей для нарезки");
    EXPECT_FALSE(fs::exists(cache));

    // A flat model fails when its turn comes, after the first model has been sliced.
    std::vector<std::string> labels;
    EXPECT_EQ(error_of([&] {
                  build_toolpath_from_mesh_specs_compact(
                      {spec_of(dir.path / "box.stl"), spec_of(dir.path / "flat.stl")}, s,
                      [&](int, const std::string& label) { labels.push_back(label); });
              }),
              "Большая плоская модель flat.stl не имеет объёмного сечения. Сохраните её как DXF или придайте "
              "ненулевую толщину.");
    // The last band of the box was reported, so the error came only after the first model had been
    // sliced. That makes the check below meaningful, as there was already work to clean up.
    EXPECT_NE(std::find(labels.begin(), labels.end(), "box.stl: слой 2 / 2"), labels.end());
    EXPECT_TRUE(folder_empty(temp));

    // Every model above the Z range.
    MeshBuildSettings clipped = s;
    // Sorted, the range runs from 100 to 500, while the box reaches from 0 to 40. No band is left
    // for any model, which is an error and not an empty toolpath.
    clipped.clip_z_bounds = std::array<double, 2>{500, 100};  // either order
    EXPECT_EQ(error_of([&] { build_toolpath_from_mesh_specs_compact({spec_of(dir.path / "box.stl")}, clipped); }),
              "Все модели находятся за пределами рабочей области по Z");
    EXPECT_TRUE(folder_empty(temp));

    // A flag set before the run: progress 2, then the cancel, before any table is built.
    cancel::CancelFlag flag;
    flag.set();
    std::vector<int> values;
    EXPECT_THROW(build_toolpath_from_mesh_specs_compact({spec_of(dir.path / "box.stl")}, s,
                                                        [&](int v, const std::string&) { values.push_back(v); }, &flag),
                 cancel::OperationInterrupted);
    // The exact list matters: a second value would mean that the run had gone on working after the
    // flag was set.
    EXPECT_EQ(values, std::vector<int>{2});

    // A flag set while the layers are sliced.
    cancel::CancelFlag late;
    EXPECT_THROW(build_toolpath_from_mesh_specs_compact(
                     {spec_of(dir.path / "box.stl"), spec_of(dir.path / "box.stl")}, s,
                     [&](int v, const std::string&) {
                         // Slicing starts at 28, so the flag is set from within the run, by its
                         // own progress report. The callback does not throw; the builder has to
                         // notice the flag itself and end with the interruption.
                         if (v >= 28) late.set();
                     },
                     &late),
                 cancel::OperationInterrupted);
    EXPECT_TRUE(folder_empty(temp));
}
