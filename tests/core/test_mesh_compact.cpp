/*
 * Exercises the compact slicing route from its parts up to whole runs. Hand-made path records go
 * through the height merge alone, wall expansion and ring clean-up are called directly, and the
 * builder runs on STL files written into a scratch folder. Checks read two outputs: the ordered
 * list of moves, where a move holds only its end point so its start is the move before it, and the
 * statistics JSON. Runs given the same cache folder share stored tables, so a second run over the
 * same files reports cache hits. The last test holds the compact route against the full-mesh route
 * on the same shapes.
 */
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
#include "core/mesh_build_shared.h"
#include "core/mesh_builder.h"
#include "core/mesh_compact.h"
#include "core/mesh_dispatch.h"
#include "core/mesh_spec.h"
#include "core/mesh_toolpath.h"
#include "core/wall_expansion.h"
#include "tests/core/mesh_compact_test_support.h"

using namespace murvane;
using namespace murvane::mesh_slicer;
namespace fs = std::filesystem;
using json_io::Json;
using namespace murvane::mesh_compact_test;

// ---------------------------------------------------------------------------------------
// Merge by height
// ---------------------------------------------------------------------------------------

TEST(CompactMerge, LiftBetweenModelsInsideALayer) {
    struct Case {
        double lift;
        std::optional<double> workspace;
        std::vector<double> transition_z;  // z of the travels between model 0 and model 2
    };
    // The lift is added to the layer height and capped by the workspace: 30 + 5 = 35, or 32 when
    // the workspace ends there. Three travels mean up, across and down. Whenever the capped height
    // is not really above the layer (workspace 30 or -4, lift 0, 1e-09 or -3), one flat travel at
    // 30 replaces them.
    const std::vector<Case> cases = {
        {5.0, std::nullopt, {35.0, 35.0, 30.0}},
        {5.0, 32.0, {32.0, 32.0, 30.0}},
        {5.0, 30.0, {30.0}},
        {5.0, -4.0, {30.0}},
        {0.0, std::nullopt, {30.0}},
        {1e-09, std::nullopt, {30.0}},
        {-3.0, std::nullopt, {30.0}},
    };
    for (const Case& c : cases) {
        CompactMergeSettings s;
        s.transition_lift_mm = c.lift;
        s.workspace_z_mm = c.workspace;
        s.travel_feedrate = 9000;
        s.print_feedrate = 3000;
        s.bead_width = 40;
        // The merge writes its planning counts into this object through the argument, so each case
        // needs fresh totals; otherwise planned_layers would add up over the cases.
        Json totals = detail::new_path_planning_totals("optimized");
        const std::vector<std::pair<double, std::vector<CompactPathRecord>>> layers = {
            {30.0, {record({{0, 0}, {100, 0}}, 0), record({{500, 0}, {600, 0}}, 2)}}};
        const CompactMergeResult merged = merge_compact_layers(layers, s, totals);
        // travel, print, transition travels, print
        ASSERT_EQ(merged.moves.size(), 3 + c.transition_z.size()) << c.lift;
        EXPECT_FALSE(merged.moves[0].printing);
        // Transition travels start at index 2, after the first travel and the one print move of
        // model 0. A lifted case has 6 moves in all, a flat one 4.
        for (std::size_t i = 0; i < c.transition_z.size(); ++i) {
            const ToolpathMove& m = merged.moves[2 + i];
            EXPECT_FALSE(m.printing);
            EXPECT_DOUBLE_EQ(m.z, c.transition_z[i]) << c.lift << " move " << i;
            EXPECT_DOUBLE_EQ(m.feedrate, 9000);
            // Travels carry the flow of the print move before them rather than zero, so a reader
            // must tell travel from print by the printing flag, not by the flow.
            EXPECT_DOUBLE_EQ(m.flow, merged.moves[1].flow);
        }
        if (c.transition_z.size() == 3) {
            EXPECT_DOUBLE_EQ(merged.moves[2].x, 100);  // straight up above the last print point
            // The second travel crosses to the start of model 2 while still at the lifted height;
            // only the third comes down, so the nozzle does not sink on its way over.
            EXPECT_DOUBLE_EQ(merged.moves[3].x, 500);
        }
        EXPECT_EQ(merged.printed_paths, 2);
        EXPECT_EQ(merged.emitted_layers, 1);
        EXPECT_EQ(totals["planned_layers"], 2);  // one planning call per model group
    }
}

// One merge over two heights that covers model order, dropped records and the sums. The expected
// figures are worked out by hand from 10 mm paths, a bead 40 wide and a thickness of 20.
TEST(CompactMerge, HeightsModelsAndVolume) {
    CompactMergeSettings s;
    s.transition_lift_mm = 10.0;
    s.bead_width = 40;
    s.flow_multiplier = 1.0;
    Json totals = detail::new_path_planning_totals("optimized");
    std::vector<std::pair<double, std::vector<CompactPathRecord>>> layers;
    // Layer 20: model 1 filed before model 0; model 0 is planned first.
    layers.push_back({20.0, {record({{0, 100}, {10, 100}}, 1), record({{0, 0}, {10, 0}}, 0)}});
    // Layer 40: a one-point record, steps below 0.001 mm and a width profile.
    layers.push_back({40.0,
                      {record({{5, 5}}, 1), record({{0, 0}, {0.0005, 0}, {1.0005, 0}}, 1),
                       record({{0, 50}, {10, 50}}, 1, 20.0, std::vector<double>{30, 50})}});
    const CompactMergeResult merged = merge_compact_layers(layers, s, totals);
    // The first path of a layer is reached by a plain travel, whichever model came before.
    ASSERT_GE(merged.moves.size(), 4u);
    // Model 0 lies at y = 0 and model 1 at y = 100, so the y of the first travel shows which model
    // was planned first.
    EXPECT_DOUBLE_EQ(merged.moves[0].y, 0.0);
    EXPECT_DOUBLE_EQ(merged.moves[2].z, 30.0);  // lift from model 0 to model 1 at 20 mm
    // Two paths at 20 mm and two at 40 mm. The one-point record has no segment to print and counts
    // neither as a path nor in the length.
    EXPECT_EQ(merged.printed_paths, 4);
    EXPECT_EQ(merged.emitted_layers, 2);
    // 10 mm x 40 x 20 twice, 1.0005 mm (measured from the start, the short step is not lost)
    // x 40 x 20, and 10 mm at the mean width 40 x 20.
    EXPECT_NEAR(merged.volume, 8000 * 2 + 1.0005 * 800 + 8000, 1e-9);
    // 10 + 10 + 1.0005 + 10: the skipped point at 0.0005 takes nothing off its path.
    EXPECT_NEAR(merged.total_length, 31.0005, 1e-12);
    // No move for the point 0.0005 mm along: the print move after the travel reaches 1.0005.
    bool short_step_seen = false;
    // The exact comparison is sound here because x would be passed through from the same literal,
    // not computed.
    for (const ToolpathMove& m : merged.moves) short_step_seen |= m.printing && m.x == 0.0005;
    EXPECT_FALSE(short_step_seen);
}

// A level holds from its start height up to the next one, with a small tolerance below the start.
// Thus 999.9999995 already belongs to the level at 1000 and -1e-06 to the one at 0, while -0.5 is
// below the first level and gets no order at all.
TEST(CompactIslandOrder, LevelsApplyFromTheirHeightUp) {
    const std::vector<island_sequence::IslandLevel> levels = {{0.0, {{1, 1}}}, {1000.0, {{2, 2}}}};
    EXPECT_EQ(island_order_for_z(levels, 999.9999995), (std::vector<Point2>{{2, 2}}));
    EXPECT_EQ(island_order_for_z(levels, 500.0), (std::vector<Point2>{{1, 1}}));
    EXPECT_EQ(island_order_for_z(levels, -1e-06), (std::vector<Point2>{{1, 1}}));
    EXPECT_TRUE(island_order_for_z(levels, -0.5).empty());
    EXPECT_TRUE(island_order_for_z({{10.0, {{1, 1}}}}, 5.0).empty());
    EXPECT_TRUE(island_order_for_z({}, 5.0).empty());
}

// ---------------------------------------------------------------------------------------
// Whole runs
// ---------------------------------------------------------------------------------------

TEST(CompactBuilder, TwoModelsMergeByHeightWithLifts) {
    test_fixture::ScratchDir dir;
    test_fixture::write_box_stl(dir.path / "low.stl", {0, 0, 0}, {100, 100, 40});
    test_fixture::write_box_stl(dir.path / "high.stl", {300, 0, 0}, {400, 100, 60});
    MeshBuildSettings s = base_settings(dir.path / "cache");
    s.transition_lift_mm = 10.0;
    // This and several of the following settings are out of range or oddly written on purpose. The
    // mesh_settings checks further down show what the run makes of them: the overlap 50 becomes
    // 30, the segment length 3 becomes 2, and the direction mode is trimmed and put in lower case.
    s.minimum_bead_width = 30.0;  // above the bead width: taken as the bead width
    s.path_direction_mode = "  Unified ";
    s.wall_direction = "Outside";
    s.wall_overlap_percent = 50.0;
    s.min_segment_length_mm = 3.0;
    s.infill_density = 40.0;
    s.memory_limit_mb = 100000;
    std::vector<std::pair<int, std::string>> progress;
    auto [toolpath, stats] = build_toolpath_from_mesh_specs_compact(
        {spec_of(dir.path / "low.stl"), spec_of(dir.path / "high.stl")}, s,
        [&](int value, const std::string& label) { progress.emplace_back(value, label); });

    // The keys are compared as an ordered list, so a key that moves fails the test just as a
    // missing or a new one does. Adding a statistic means adding it here at its place.
    EXPECT_EQ(keys_of(stats),
              (std::vector<std::string>{"source_faces", "dropped_faces", "layers", "source_layer_slots", "printed_paths",
                                        "print_length_mm", "volume_l", "bounds", "model_heights_mm", "model_bounds",
                                        "contour_reconstruction", "wall_coverage", "wall_distribution",
                                        "surface_fill", "narrow_regions", "path_planning", "topology_repair",
                                        "workspace_clipping", "compact_slicing", "compact_cache_hits",
                                        "memory_limit_mb", "peak_process_memory_mb", "stage_times",
                                        "mesh_settings"}));
    EXPECT_EQ(keys_of(stats["mesh_settings"]),
              (std::vector<std::string>{
                  "wall_count", "wall_direction", "nozzle_path_mode", "nozzle_width_mm", "minimum_bead_width_mm",
                  "maximum_bead_width_mm", "min_segment_length_mm", "final_path_repairs",
                  "tapered_additional_wall_paths", "wall_overlap_percent", "infill_density_percent", "repair_mesh",
                  "surface_mode", "infill_paths", "open_surface_paths", "adaptive_layer_enabled",
                  "adaptive_min_layer_height_mm", "adaptive_min_overlap_mm", "adaptive_height_step_mm",
                  "physical_layer_heights_mm", "path_direction_mode", "minimum_seam_spacing_mm"}));
    // Two boxes of 12 triangles each. At 20 mm per layer the low box has 2 bands and the high one
    // 3: they share the heights 20 and 40, which leaves 3 layers, while the per-model figures such
    // as paths, contours and checked layers come to 5.
    EXPECT_EQ(stats["source_faces"], 24);
    EXPECT_EQ(stats["dropped_faces"], 0);
    EXPECT_EQ(stats["layers"], 3);
    EXPECT_EQ(stats["source_layer_slots"], 3);
    EXPECT_EQ(stats["printed_paths"], 5);
    EXPECT_EQ(stats["model_heights_mm"], Json::parse("[40.0, 60.0]"));
    EXPECT_EQ(stats["compact_slicing"], true);
    EXPECT_EQ(stats["compact_cache_hits"], 0);
    EXPECT_EQ(stats["memory_limit_mb"], 100000);
    EXPECT_EQ(stats["contour_reconstruction"]["polygonized_contours"], 5);
    EXPECT_EQ(stats["topology_repair"]["layers_checked"], 5);
    EXPECT_EQ(stats["wall_coverage"]["analyzed_layers"], 5);
    EXPECT_EQ(stats["surface_fill"]["analyzed_layers"], 0);
    EXPECT_EQ(stats["surface_fill"]["remaining_ratio"], 0.0);
    EXPECT_TRUE(stats["narrow_regions"]["minimum_actual_width_mm"].is_null());
    EXPECT_EQ(stats["workspace_clipping"]["z_clipped"], false);
    EXPECT_TRUE(stats["workspace_clipping"]["z_limit_min"].is_null());
    EXPECT_TRUE(stats["stage_times"].contains("total_compact_slicing"));
    const Json& ms = stats["mesh_settings"];
    // The requested minimum of 30 exceeds the bead width of 20, so minimum and maximum are both
    // reported as 20.
    EXPECT_EQ(ms["minimum_bead_width_mm"], 20.0);
    EXPECT_EQ(ms["maximum_bead_width_mm"], 20.0);
    EXPECT_EQ(ms["path_direction_mode"], "unified");
    EXPECT_EQ(ms["wall_direction"], "inside");
    EXPECT_EQ(ms["wall_overlap_percent"], 30.0);
    EXPECT_EQ(ms["min_segment_length_mm"], 2.0);
    EXPECT_EQ(ms["infill_density_percent"], 0.0);
    // One inner list per model, in the order of the specs, holding band thicknesses rather than
    // heights above the bed.
    EXPECT_EQ(ms["physical_layer_heights_mm"], Json::parse("[[20.0, 20.0], [20.0, 20.0, 20.0]]"));

    // Layers 20 and 40 hold both models: model 0 first, then a lift of 10 mm to model 1.
    int lifted = 0;
    for (const ToolpathMove& m : toolpath.moves) {
        // No layer lies at 30 or 50, so travels there can only be lifts from 20 or 40. Each of the
        // two shared layers gives two of them, one going up and one across; the third travel ends
        // at layer height and is not counted.
        if (!m.printing && (m.z == 30.0 || m.z == 50.0)) ++lifted;
    }
    EXPECT_EQ(lifted, 4);
    EXPECT_TRUE(folder_empty(dir.path / "mesh_slice_temp"));

    // Progress: preparation from 2, slicing from 28 to 83 with per-model labels, 94 at the end.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), (std::pair<int, std::string>{2, "Подготовка компактных сеток"}));
    EXPECT_EQ(progress.back(), (std::pair<int, std::string>{94, "Компактная траектория готова"}));
    const auto has = [&](int value, const std::string& label) {
        return std::find(progress.begin(), progress.end(), std::pair<int, std::string>{value, label}) != progress.end();
    };
    EXPECT_TRUE(has(28, "Последовательная нарезка моделей"));
    // Slicing spreads 55 points over the 5 bands of both models with integer division: after the
    // first band 28 + 55 / 5 = 39. The label counts bands within its own model, the value over all
    // models.
    EXPECT_TRUE(has(28 + 55 * 1 / 5, "low.stl: слой 1 / 2"));
    EXPECT_TRUE(has(83, "high.stl: слой 3 / 3"));

    // The second run takes both tables from the cache.
    auto again = build_toolpath_from_mesh_specs_compact(
        {spec_of(dir.path / "low.stl"), spec_of(dir.path / "high.stl")}, s);
    // Hits are counted per model. The equal number of moves shows that a table read back from the
    // cache slices like a fresh one.
    EXPECT_EQ(again.second["compact_cache_hits"], 2);
    EXPECT_EQ(again.first.moves.size(), toolpath.moves.size());
}

TEST(CompactBuilder, StoreProgressIsMappedIntoEachModelsShareOfThePreparation) {
    // The compact store reports 2, 75 and 100 for a small binary STL; model i of n maps them
    // from 2 + 14 * i / n by 0.12 per percent, never above 17.
    test_fixture::ScratchDir dir;
    test_fixture::write_box_stl(dir.path / "low.stl", {0, 0, 0}, {100, 100, 40});
    test_fixture::write_box_stl(dir.path / "high.stl", {300, 0, 0}, {400, 100, 60});
    std::vector<std::pair<int, std::string>> progress;
    build_toolpath_from_mesh_specs_compact(
        {spec_of(dir.path / "low.stl"), spec_of(dir.path / "high.stl")}, base_settings(dir.path / "cache"),
        [&](int value, const std::string& label) { progress.emplace_back(value, label); });
    // The builder's own reports share the callback with those of the store, so the store's are
    // picked out by how their labels begin; rfind with position 0 matches only at the start.
    std::vector<std::pair<int, std::string>> store;
    for (const auto& report : progress) {
        if (report.second.rfind("Подготовка точной сетки", 0) == 0 || report.second.rfind("Компактирование", 0) == 0 ||
            report.second.rfind("Точная сетка", 0) == 0) {
            store.push_back(report);
        }
    }
    // Model 0 starts at 2: 2 percent adds 0.24 and stays at 2, 75 percent adds 9 and gives 11, 100
    // percent adds 12 and gives 14. Model 1 starts at 2 + 14 / 2 = 9, so 75 and 100 percent would
    // give 18 and 21 and are both held at 17. The value may therefore fall back between models,
    // here from 14 to 9.
    EXPECT_EQ(store, (std::vector<std::pair<int, std::string>>{
                         {2, "Подготовка точной сетки: low.stl"},
                         {11, "Компактирование STL: 12 / 12 граней"},
                         {14, "Точная сетка подготовлена: 12 граней"},
                         {9, "Подготовка точной сетки: high.stl"},
                         {17, "Компактирование STL: 12 / 12 граней"},
                         {17, "Точная сетка подготовлена: 12 граней"}}));
}

// Checks that the bands add up to the model height behind a first layer of its own thickness, and
// how a layer limit cuts the list short.
TEST(CompactBuilder, AdaptiveAndFixedBandsWithAFirstLayer) {
    test_fixture::ScratchDir dir;
    test_fixture::write_box_stl(dir.path / "box.stl", {0, 0, 0}, {200, 200, 45});
    MeshBuildSettings s = base_settings(dir.path / "cache");
    s.first_layer_height = 10.0;
    const std::vector<mesh_spec::MeshSpec> specs = {spec_of(dir.path / "box.stl")};
    struct Case {
        bool adaptive;
        std::optional<int> layers;
        const char* heights;
    };
    // The box is 45 mm high. Fixed bands are 10 and 20, then the 15 that remain; adaptive ones are
    // 10, 10, 20 and 5. A limit of 0 or -3 is not taken as no limit or as no layers: it still
    // gives the one first layer, and an unset limit is what means the whole model.
    for (const Case& c : {Case{false, std::nullopt, "[[10.0, 20.0, 15.0]]"}, Case{true, std::nullopt, "[[10.0, 10.0, 20.0, 5.0]]"},
                          Case{true, 0, "[[10.0]]"}, Case{false, -3, "[[10.0]]"}}) {
        s.adaptive_layer_enabled = c.adaptive;
        s.layers = c.layers;
        std::vector<std::pair<int, std::string>> progress;
        auto [toolpath, stats] = build_toolpath_from_mesh_specs_compact(
            specs, s, [&](int v, const std::string& label) { progress.emplace_back(v, label); });
        EXPECT_EQ(stats["mesh_settings"]["physical_layer_heights_mm"], Json::parse(c.heights)) << c.heights;
        const bool mapped = std::find(progress.begin(), progress.end(),
                                      std::pair<int, std::string>{20, "Карта нависаний: box.stl"}) != progress.end();
        // The overhang map is reported only with adaptive layers, and a limit of one layer does
        // not suppress it.
        EXPECT_EQ(mapped, c.adaptive);
    }
}

// Heights are merged while later models are still being sliced: a height shared by several
// models waits for the last of them, and the heights go out in ascending order all the same.
TEST(CompactBuilder, EveryModelsLayersReachTheMergeWhateverTheirHeights) {
    test_fixture::ScratchDir dir;
    test_fixture::write_box_stl(dir.path / "tall.stl", {0, 0, 0}, {100, 100, 65});
    test_fixture::write_box_stl(dir.path / "short.stl", {300, 0, 0}, {400, 100, 25});
    test_fixture::write_box_stl(dir.path / "middle.stl", {600, 0, 0}, {700, 100, 45});
    MeshBuildSettings s = base_settings(dir.path / "cache");
    s.first_layer_height = 10.0;
    s.transition_lift_mm = 5.0;
    const std::vector<mesh_spec::MeshSpec> specs = {spec_of(dir.path / "tall.stl"), spec_of(dir.path / "short.stl"),
                                                    spec_of(dir.path / "middle.stl")};
    // Each model is run alone first; the joint run must print exactly the sum of their paths, so a
    // band lost or printed twice in the merge shows up.
    std::int64_t paths_alone = 0;
    for (const mesh_spec::MeshSpec& spec : specs) {
        paths_alone += build_toolpath_from_mesh_specs_compact({spec}, s).second["printed_paths"].get<std::int64_t>();
    }
    // One thread and three must give the same heights, whichever model finishes first.
    for (const int threads : {1, 3}) {
        auto [toolpath, stats] = build_toolpath_from_mesh_specs_compact(specs, s, {}, nullptr, threads);
        EXPECT_EQ(stats["printed_paths"], paths_alone) << threads;
        EXPECT_EQ(stats["layers"], 6) << threads;
        std::vector<double> heights;
        for (const ToolpathMove& m : toolpath.moves) {
            if (!m.printing) continue;
            // The paths of a shared height follow one another at equal z, so the test asks for no
            // descent rather than a strict rise; equal heights are recorded once.
            EXPECT_TRUE(heights.empty() || m.z >= heights.back()) << m.z << " after " << heights.back();
            if (heights.empty() || m.z != heights.back()) heights.push_back(m.z);
        }
        // The tall model ends its bands at 10, 30, 50 and 65, the short one at 10 and 25, the
        // middle one at 10, 30 and 45. The merge therefore may not pass 10 before the short model
        // has given its 25, although the tall model was sliced first and already has 30.
        EXPECT_EQ(heights, (std::vector<double>{10.0, 25.0, 30.0, 45.0, 50.0, 65.0})) << threads;
    }
}

// Three walls need two passes beyond the source contour. Both leave an entry in the cache even
// when there is nothing to offset, so the size is 2 and not 0.
TEST(CompactWalls, EmptySourcesCacheAnEmptyEntryPerPass) {
    WallOffsetCache cache;
    const ExpandedWalls walls = expand_wall_paths({}, {3, "inside", 45.0, 50.0}, cache);
    EXPECT_TRUE(walls.paths.empty());
    EXPECT_EQ(walls.rejected, 0);
    EXPECT_EQ(cache.size(), 2u);
    // A set of paths without a key (three points) shares those entries.
    expand_wall_paths({{{0, 0}, {100, 0}, {0, 100}}}, {3, "inside", 45.0, 50.0}, cache);
    EXPECT_EQ(cache.size(), 2u);
}

// A table of single-setting variations, each with the statistics it must change. The box and the
// strip are 40 mm high, hence two bands of 20 in each, and many of the expected counts are twice a
// per-band figure.
TEST(CompactBuilder, StatisticsOfClipsModesAndNarrowStrips) {
    test_fixture::ScratchDir dir;
    test_fixture::write_box_stl(dir.path / "box.stl", {0, 0, 0}, {200, 200, 40});
    test_fixture::write_box_stl(dir.path / "strip.stl", {0, 0, 0}, {300, 15, 40});
    test_fixture::write_box_stl(dir.path / "tall.stl", {500, 0, 0}, {600, 100, 400});
    struct Case {
        const char* name;
        std::vector<const char*> files;
        std::function<void(MeshBuildSettings&)> set;
        std::function<void(const Json&)> check;
    };
    const std::vector<Case> cases = {
        {"island inside the bed: contour and wall counted per band",
         {"box.stl"},
         [](MeshBuildSettings& s) { s.clip_bounds = workspace_clip::Bounds2{-100, 1000, -100, 1000}; },
         [](const Json& st) {
             // Two bands with one contour and one wall each make 4 inputs. The bed is larger than
             // the box, so as many come out and none counts as clipped.
             EXPECT_EQ(st["workspace_clipping"]["input_paths"], 4);
             EXPECT_EQ(st["workspace_clipping"]["output_paths"], 4);
             EXPECT_EQ(st["workspace_clipping"]["clipped_paths"], 0);
         }},
        {"no bed: no clip figures", {"box.stl"}, [](MeshBuildSettings&) {},
         [](const Json& st) { EXPECT_EQ(st["workspace_clipping"]["input_paths"], 0); }},
        {"Z range exceeded by 0.001 mm",
         {"box.stl"},
         [](MeshBuildSettings& s) { s.clip_z_bounds = std::array<double, 2>{39.999, 0}; },
         [](const Json& st) {
             // The bounds are given as 39.999 and 0, yet the report has 0 as minimum and 39.999 as
             // maximum: the pair is sorted before use.
             EXPECT_EQ(st["workspace_clipping"]["z_clipped"], true);
             EXPECT_EQ(st["workspace_clipping"]["z_limit_min"], 0.0);
             EXPECT_EQ(st["workspace_clipping"]["z_limit_max"], 39.999);
         }},
        {"Z range met within 1e-09 mm",
         {"box.stl"},
         [](MeshBuildSettings& s) { s.clip_z_bounds = std::array<double, 2>{0, 40 - 1e-10}; },
         [](const Json& st) { EXPECT_EQ(st["workspace_clipping"]["z_clipped"], false); }},
        {"one model above the Z range yields nothing",
         {"box.stl", "tall.stl"},
         [](MeshBuildSettings& s) { s.clip_z_bounds = std::array<double, 2>{0, 40}; },
         [](const Json& st) {
             // The tall box stands on z = 0, so a limit of 40 keeps its two lowest bands of 20 and
             // drops those above. model_heights_mm still gives the full 400, since it describes
             // the mesh and not what is printed.
             EXPECT_EQ(st["mesh_settings"]["physical_layer_heights_mm"], Json::parse("[[20.0, 20.0], [20.0, 20.0]]"));
             EXPECT_EQ(st["layers"], 2);
             EXPECT_EQ(st["model_heights_mm"], Json::parse("[40.0, 400.0]"));
         }},
        {"solid mode hatches the residual area",
         {"box.stl"},
         [](MeshBuildSettings& s) { s.surface_mode = " Solid "; },
         [](const Json& st) {
             EXPECT_EQ(st["mesh_settings"]["surface_mode"], "solid");
             EXPECT_EQ(st["surface_fill"]["analyzed_layers"], 2);
             EXPECT_GT(st["mesh_settings"]["infill_paths"].get<std::int64_t>(), 0);
             EXPECT_EQ(st["surface_fill"]["surface_paths"], st["mesh_settings"]["infill_paths"]);
         }},
        {"narrow strip printed as one centre-line bead",
         {"strip.stl"},
         [](MeshBuildSettings&) {},
         [](const Json& st) {
             // The strip is 15 mm wide, less than the 20 mm bead. In each of the two bands a
             // centre-line path takes the place of the boundary, so 2 are added, 2 are removed and
             // 2 are printed.
             EXPECT_EQ(st["narrow_regions"]["medial_paths"], 2);
             EXPECT_EQ(st["narrow_regions"]["removed_boundary_paths"], 2);
             EXPECT_FALSE(st["narrow_regions"]["minimum_actual_width_mm"].is_null());
             EXPECT_EQ(st["printed_paths"], 2);
         }},
        {"narrow strip with thin fill off keeps its wall",
         {"strip.stl"},
         [](MeshBuildSettings& s) { s.thin_internal_fill_enabled = false; },
         [](const Json& st) {
             EXPECT_EQ(st["narrow_regions"]["medial_paths"], 0);
             EXPECT_EQ(st["narrow_regions"]["skipped_below_minimum"], 0);
             EXPECT_TRUE(st["narrow_regions"]["maximum_actual_width_mm"].is_null());
             EXPECT_EQ(st["printed_paths"], 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings are built anew for each case because set changes them in place; only the cache
        // folder carries over.
        MeshBuildSettings s = base_settings(dir.path / "cache");
        c.set(s);
        std::vector<mesh_spec::MeshSpec> specs;
        for (const char* file : c.files) specs.push_back(spec_of(dir.path / file));
        auto [toolpath, stats] = build_toolpath_from_mesh_specs_compact(specs, s);
        c.check(stats);
    }
}

// The wall chains' last step on single rings: a short segment goes where the ring hardly moves,
// a ring without one stays as it was, a sliver that collapses goes.
TEST(WallChains, ShortRingSegmentsGoWhereTheRingHardlyMoves) {
    const Contour square{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};
    struct Case {
        const char* name;
        Contour ring;
        double min_segment;
        Contours expected;
    };
    // Rings are closed, with the first point repeated at the end. A segment below the minimum
    // loses one of its end points if the ring moves by no more than 0.2 mm. For the point at 99.9
    // that costs nothing, so it goes and the corner stays. At the spike, dropping either tip point
    // would move the ring by about 0.238 mm, so both stay. The sliver has a 0.242 mm segment, and
    // without one of its points only two corners are left, which is no ring.
    const Case cases[] = {
        {"no short segment: left as it is", {{0, 0}, {50, 0.1}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}, 0.25,
         {{{0, 0}, {50, 0.1}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}}},
        {"a point 0.1 mm before a corner", {{0, 0}, {99.9, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}, 0.25, {square}},
        {"a 0.1 mm chamfer", {{0, 0}, {99.9, 0}, {100, 0.1}, {100, 100}, {0, 100}, {0, 0}}, 0.25,
         {{{0, 0}, {99.9, 0}, {100, 100}, {0, 100}, {0, 0}}}},
        {"the 0.24 mm tip of a sharp spike stays: either end is farther than 0.2 mm off",
         {{0, 0}, {49, 0}, {50, -10}, {50.24, -10}, {51.24, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}, 0.25,
         {{{0, 0}, {49, 0}, {50, -10}, {50.24, -10}, {51.24, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}}},
        {"a sliver where two walls meet goes",
         {{173.972, -225.664}, {173.041, -226.336}, {174.149, -225.499}, {173.972, -225.664}}, 0.25, {}},
        {"no minimum: nothing changes", {{0, 0}, {99.9, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}, 0.0,
         {{{0, 0}, {99.9, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The function takes and returns a set of rings, so a collapsed ring is simply absent and
        // the expected value is an empty set, not an empty ring.
        EXPECT_EQ(detail::drop_short_ring_segments({c.ring}, c.min_segment, 0.2, 1e-3), c.expected);
    }
}

// One tube meshed twice, as a model below and one above the dispatch's face count would be: the
// compact route prints it with as few and as long moves as the full-mesh route, in every nozzle
// mode, with or without a bed. Both routes clean sections and walls by one rule, so on the same
// mesh they print the same number of moves. The taller tube's second walls meet inside its wall,
// where a finer mesh leaves more slivers of sub-millimetre moves unless both routes drop them.
TEST(CompactBuilder, FineMeshPrintsAsLeanAsOnTheFullMeshRoute) {
    struct Figures {
        std::int64_t moves = 0;
        std::int64_t short_moves = 0;
    };
    auto figures = [](const Toolpath& toolpath, double min_segment) {
        Figures f;
        // Starts at 1 because a move's length is measured from the end of the move before it. That
        // one may be a travel, which is how the first segment of a path is counted too.
        for (std::size_t i = 1; i < toolpath.moves.size(); ++i) {
            const ToolpathMove& m = toolpath.moves[i];
            if (!m.printing) continue;
            ++f.moves;
            const ToolpathMove& p = toolpath.moves[i - 1];
            if (std::hypot(m.x - p.x, m.y - p.y) < min_segment) ++f.short_moves;
        }
        return f;
    };
    struct Case {
        const char* name;
        std::function<void(MeshBuildSettings&)> set;
    };
    const std::vector<Case> cases = {
        {"on the contour, no bed", [](MeshBuildSettings&) {}},
        {"on the contour, every wall on the bed",
         [](MeshBuildSettings& s) { s.clip_bounds = workspace_clip::Bounds2{-1000, 1000, -1000, 1000}; }},
        {"inside the contour, no bed",
         [](MeshBuildSettings& s) {
             s.nozzle_path_mode = "inside";
             s.nozzle_width_mm = 30.0;
         }},
        {"outside the contour, bed cutting the tube",
         [](MeshBuildSettings& s) {
             s.nozzle_path_mode = "outside";
             s.nozzle_width_mm = 30.0;
             s.clip_bounds = workspace_clip::Bounds2{-1000, 1000, -1000, 200};
         }},
    };
    struct Shape {
        const char* name;
        int points;
        int coarse_slices;
        int fine_slices;
        double height;
    };
    // Within a shape the two meshes share outline points and height and differ only in the number
    // of slices, so a difference in moves comes from mesh density or from the route, not from the
    // form.
    for (const Shape& shape : {Shape{"short tube", 400, 10, 12, 100.0}, Shape{"tall tube", 700, 25, 30, 300.0}}) {
        SCOPED_TRACE(shape.name);
        test_fixture::ScratchDir dir;
        write_stl(dir.path / "coarse.stl", twisted_tube(shape.points, shape.coarse_slices, shape.height));
        write_stl(dir.path / "fine.stl", twisted_tube(shape.points, shape.fine_slices, shape.height));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            MeshBuildSettings s = base_settings(dir.path / "cache");
            s.bead_width = 40.0;
            s.wall_count = 2;
            c.set(s);
            // Calls the compact builder directly, so the fine mesh takes this route whatever its
            // size.
            auto [toolpath, stats] = build_toolpath_from_mesh_specs_compact({spec_of(dir.path / "fine.stl")}, s);
            ASSERT_EQ(stats["compact_slicing"], true);
            const Figures compact = figures(toolpath, s.min_segment_length_mm);
            // Both meshes are small, so the dispatch hands them to the full-mesh builder.
            auto full_route = [&](const char* file) {
                const auto [full_toolpath, full_stats] = build_toolpath_from_mesh_specs({spec_of(dir.path / file)}, s);
                // Only the compact route writes this key, so its absence proves that the dispatch
                // chose the other builder; otherwise the comparison would set the compact route
                // against itself.
                EXPECT_FALSE(full_stats.contains("compact_slicing"));
                return figures(full_toolpath, s.min_segment_length_mm);
            };
            const Figures full = full_route("coarse.stl");
            // Without this guard two empty toolpaths would meet all the limits below.
            ASSERT_GT(full.moves, 0);
            // Across different meshes up to 15 percent more moves are allowed, since the finer
            // mesh may cut the section at a few more points. On the same fine mesh, two lines
            // further down, the counts must be equal.
            EXPECT_LE(static_cast<double>(compact.moves), 1.15 * static_cast<double>(full.moves));
            EXPECT_LE(compact.short_moves, full.short_moves);
            EXPECT_EQ(compact.short_moves, 0);
            EXPECT_EQ(compact.moves, full_route("fine.stl").moves);
        }
    }
}
