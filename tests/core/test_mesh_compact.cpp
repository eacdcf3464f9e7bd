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

using namespace murvane;
using namespace murvane::mesh_slicer;
namespace fs = std::filesystem;
using json_io::Json;

namespace {

using V3 = std::array<double, 3>;
using Tri = std::array<V3, 3>;

void write_stl(const fs::path& path, const std::vector<Tri>& tris) {
    std::ofstream out(path, std::ios::binary);
    const std::string header(80, '\0');
    out.write(header.data(), 80);
    const auto count = static_cast<std::uint32_t>(tris.size());
    out.write(reinterpret_cast<const char*>(&count), 4);
    for (const Tri& t : tris) {
        const float normal[3] = {0, 0, 0};
        out.write(reinterpret_cast<const char*>(normal), 12);
        for (const V3& c : t) {
            for (double v : c) {
                const float f = static_cast<float>(v);
                out.write(reinterpret_cast<const char*>(&f), 4);
            }
        }
        const std::uint16_t attribute = 0;
        out.write(reinterpret_cast<const char*>(&attribute), 2);
    }
}

// A hollow tube with a wavy outline, turned a little from ring to ring, so that every band has a
// section of its own and two walls fit in its 80 mm wall.
std::vector<Tri> twisted_tube(int points, int slices, double height) {
    auto ring = [&](int k, bool inner) {
        std::vector<V3> out;
        const double turn = -2.0 * std::numbers::pi / 3.0 * k / slices;
        for (int i = 0; i < points; ++i) {
            const double a = 2.0 * std::numbers::pi * i / points;
            const double r = 300 + 25 * std::sin(7 * a) - (inner ? 80.0 : 0.0);
            out.push_back({r * std::cos(a + turn), r * std::sin(a + turn), height * k / slices});
        }
        return out;
    };
    std::vector<Tri> tris;
    auto lo_o = ring(0, false), lo_i = ring(0, true);
    for (int i = 0; i < points; ++i) {
        const int j = (i + 1) % points;
        tris.push_back({lo_o[i], lo_i[i], lo_o[j]});
        tris.push_back({lo_o[j], lo_i[i], lo_i[j]});
    }
    for (int k = 0; k < slices; ++k) {
        auto hi_o = ring(k + 1, false), hi_i = ring(k + 1, true);
        for (int i = 0; i < points; ++i) {
            const int j = (i + 1) % points;
            tris.push_back({lo_o[i], lo_o[j], hi_o[j]});
            tris.push_back({lo_o[i], hi_o[j], hi_o[i]});
            tris.push_back({lo_i[i], hi_i[j], lo_i[j]});
            tris.push_back({lo_i[i], hi_i[i], hi_i[j]});
        }
        lo_o = hi_o;
        lo_i = hi_i;
    }
    for (int i = 0; i < points; ++i) {
        const int j = (i + 1) % points;
        tris.push_back({lo_o[i], lo_o[j], lo_i[i]});
        tris.push_back({lo_o[j], lo_i[j], lo_i[i]});
    }
    return tris;
}

mesh_spec::MeshSpec spec_of(const fs::path& path) {
    mesh_spec::MeshSpec spec;
    spec.path = path.string();
    spec.kind = "stl";
    return spec;
}

MeshBuildSettings base_settings(const fs::path& cache) {
    MeshBuildSettings s;
    s.layer_height = 20.0;
    s.bead_width = 20.0;
    s.mesh_cache_dir = cache;
    return s;
}

bool folder_empty(const fs::path& path) { return !fs::exists(path) || fs::is_empty(path); }

std::vector<std::string> keys_of(const Json& map) {
    std::vector<std::string> keys;
    for (const auto& item : map.items()) keys.push_back(item.key());
    return keys;
}

std::string error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

CompactPathRecord record(Contour points, int model, double height = 20.0,
                         std::optional<std::vector<double>> profile = std::nullopt) {
    return {std::move(points), height, model, false, std::move(profile)};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Merge by height
// ---------------------------------------------------------------------------------------

TEST(CompactMerge, LiftBetweenModelsInsideALayer) {
    struct Case {
        double lift;
        std::optional<double> workspace;
        std::vector<double> transition_z;  // z of the travels between model 0 and model 2
    };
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
        Json totals = detail::new_path_planning_totals("optimized");
        const std::vector<std::pair<double, std::vector<CompactPathRecord>>> layers = {
            {30.0, {record({{0, 0}, {100, 0}}, 0), record({{500, 0}, {600, 0}}, 2)}}};
        const CompactMergeResult merged = merge_compact_layers(layers, s, totals);
        // travel, print, transition travels, print
        ASSERT_EQ(merged.moves.size(), 3 + c.transition_z.size()) << c.lift;
        EXPECT_FALSE(merged.moves[0].printing);
        for (std::size_t i = 0; i < c.transition_z.size(); ++i) {
            const ToolpathMove& m = merged.moves[2 + i];
            EXPECT_FALSE(m.printing);
            EXPECT_DOUBLE_EQ(m.z, c.transition_z[i]) << c.lift << " move " << i;
            EXPECT_DOUBLE_EQ(m.feedrate, 9000);
            EXPECT_DOUBLE_EQ(m.flow, merged.moves[1].flow);
        }
        if (c.transition_z.size() == 3) {
            EXPECT_DOUBLE_EQ(merged.moves[2].x, 100);  // straight up above the last print point
            EXPECT_DOUBLE_EQ(merged.moves[3].x, 500);
        }
        EXPECT_EQ(merged.printed_paths, 2);
        EXPECT_EQ(merged.emitted_layers, 1);
        EXPECT_EQ(totals["planned_layers"], 2);  // one planning call per model group
    }
}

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
    EXPECT_DOUBLE_EQ(merged.moves[0].y, 0.0);
    EXPECT_DOUBLE_EQ(merged.moves[2].z, 30.0);  // lift from model 0 to model 1 at 20 mm
    EXPECT_EQ(merged.printed_paths, 4);
    EXPECT_EQ(merged.emitted_layers, 2);
    // 10 mm x 40 x 20 twice, 1.0005 mm (measured from the start, the short step is not lost)
    // x 40 x 20, and 10 mm at the mean width 40 x 20.
    EXPECT_NEAR(merged.volume, 8000 * 2 + 1.0005 * 800 + 8000, 1e-9);
    EXPECT_NEAR(merged.total_length, 31.0005, 1e-12);
    // No move for the point 0.0005 mm along: the print move after the travel reaches 1.0005.
    bool short_step_seen = false;
    for (const ToolpathMove& m : merged.moves) short_step_seen |= m.printing && m.x == 0.0005;
    EXPECT_FALSE(short_step_seen);
}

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

    EXPECT_EQ(keys_of(stats),
              (std::vector<std::string>{"source_faces", "dropped_faces", "layers", "source_layer_slots", "printed_paths",
                                        "print_length_mm", "volume_l", "bounds", "model_heights_mm",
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
    EXPECT_EQ(ms["minimum_bead_width_mm"], 20.0);
    EXPECT_EQ(ms["maximum_bead_width_mm"], 20.0);
    EXPECT_EQ(ms["path_direction_mode"], "unified");
    EXPECT_EQ(ms["wall_direction"], "inside");
    EXPECT_EQ(ms["wall_overlap_percent"], 30.0);
    EXPECT_EQ(ms["min_segment_length_mm"], 2.0);
    EXPECT_EQ(ms["infill_density_percent"], 0.0);
    EXPECT_EQ(ms["physical_layer_heights_mm"], Json::parse("[[20.0, 20.0], [20.0, 20.0, 20.0]]"));

    // Layers 20 and 40 hold both models: model 0 first, then a lift of 10 mm to model 1.
    int lifted = 0;
    for (const ToolpathMove& m : toolpath.moves) {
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
    EXPECT_TRUE(has(28 + 55 * 1 / 5, "low.stl: слой 1 / 2"));
    EXPECT_TRUE(has(83, "high.stl: слой 3 / 3"));

    // The second run takes both tables from the cache.
    auto again = build_toolpath_from_mesh_specs_compact(
        {spec_of(dir.path / "low.stl"), spec_of(dir.path / "high.stl")}, s);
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
    std::vector<std::pair<int, std::string>> store;
    for (const auto& report : progress) {
        if (report.second.rfind("Подготовка точной сетки", 0) == 0 || report.second.rfind("Компактирование", 0) == 0 ||
            report.second.rfind("Точная сетка", 0) == 0) {
            store.push_back(report);
        }
    }
    EXPECT_EQ(store, (std::vector<std::pair<int, std::string>>{
                         {2, "Подготовка точной сетки: low.stl"},
                         {11, "Компактирование STL: 12 / 12 граней"},
                         {14, "Точная сетка подготовлена: 12 граней"},
                         {9, "Подготовка точной сетки: high.stl"},
                         {17, "Компактирование STL: 12 / 12 граней"},
                         {17, "Точная сетка подготовлена: 12 граней"}}));
}

TEST(CompactBuilder, DroppedFacesAreCountedAsByTheInMemoryRoute) {
    test_fixture::ScratchDir dir;
    // A box with one extra record whose corner is not a number.
    test_fixture::write_box_stl(dir.path / "box.stl", {0, 0, 0}, {100, 100, 40});
    std::string bytes = test_fixture::read_text(dir.path / "box.stl");
    const std::uint32_t count = 13;
    std::memcpy(bytes.data() + 80, &count, 4);
    std::string record(50, '\0');
    const float nan = std::nanf("");
    std::memcpy(record.data() + 12, &nan, 4);
    std::ofstream(dir.path / "holed.stl", std::ios::binary) << bytes << record;
    const std::vector<mesh_spec::MeshSpec> specs = {spec_of(dir.path / "holed.stl")};
    const MeshBuildSettings s = base_settings(dir.path / "cache");
    const Json compact = build_toolpath_from_mesh_specs_compact(specs, s).second;
    EXPECT_EQ(compact["source_faces"], 12);
    EXPECT_EQ(compact["dropped_faces"], 1);
    LegacyBuildSettings in_memory;
    in_memory.layer_height = 20.0;
    in_memory.bead_width = 20.0;
    EXPECT_EQ(build_toolpath_from_mesh_specs_legacy(specs, in_memory).second["dropped_faces"], 1);
    // A cache hit keeps the count.
    EXPECT_EQ(build_toolpath_from_mesh_specs_compact(specs, s).second["dropped_faces"], 1);
}

TEST(CompactBuilder, AHoleInTheSurfaceNamesTheLayersItCostAsTheInMemoryRouteDoes) {
    test_fixture::ScratchDir dir;
    // The +X wall stops at 60 mm: the bands up to 80 and 100 give only an open U.
    test_fixture::write_holed_box_stl(dir.path / "holed.stl", {0, 0, 0}, {1000, 1000, 100}, 60);
    test_fixture::write_box_stl(dir.path / "whole.stl", {2000, 0, 0}, {2500, 500, 100});
    const MeshBuildSettings s = base_settings(dir.path / "cache");
    const std::string warning =
        "Слои без печатного контура, хотя сетка пересекает их плоскость (проверьте целостность модели), "
        "Z: 80.000, 100.000 мм.";
    for (const auto& specs : {std::vector{spec_of(dir.path / "holed.stl"), spec_of(dir.path / "whole.stl")},
                              std::vector{spec_of(dir.path / "whole.stl"), spec_of(dir.path / "holed.stl")},
                              std::vector{spec_of(dir.path / "holed.stl")}}) {
        const auto [toolpath, stats] = build_toolpath_from_mesh_specs_compact(specs, s);
        ASSERT_FALSE(toolpath.moves.empty());
        const std::vector<std::string> keys = keys_of(stats);
        ASSERT_GE(keys.size(), 5u);
        EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 5),
                  (std::vector<std::string>{"source_faces", "dropped_faces", "missing_layer_heights_mm", "warnings",
                                            "layers"}));
        EXPECT_EQ(stats["missing_layer_heights_mm"], Json::parse("[80.0, 100.0]"));
        EXPECT_EQ(stats["warnings"], Json::array({warning}));
    }

    // The in-memory route names the same layers in the same words.
    LegacyBuildSettings in_memory;
    in_memory.layer_height = 20.0;
    in_memory.bead_width = 20.0;
    const Json legacy = build_toolpath_from_mesh_specs_legacy({spec_of(dir.path / "holed.stl")}, in_memory).second;
    EXPECT_EQ(legacy["missing_layer_heights_mm"], Json::parse("[80.0, 100.0]"));
    EXPECT_EQ(legacy["warnings"], Json::array({warning}));

    // Sound models carry neither key.
    const Json sound = build_toolpath_from_mesh_specs_compact({spec_of(dir.path / "whole.stl")}, s).second;
    EXPECT_FALSE(sound.contains("missing_layer_heights_mm"));
    EXPECT_FALSE(sound.contains("warnings"));
}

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
        ASSERT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z && a.printing == b.printing && a.flow == b.flow) << i;
    }
    for (Json* stats : {&serial.second, &parallel.second}) {
        stats->erase("stage_times");
        stats->erase("peak_process_memory_mb");
        stats->erase("compact_cache_hits");
    }
    EXPECT_EQ(serial.second, parallel.second);
    EXPECT_EQ(serial.second["layers"], 40);
    EXPECT_EQ(serial.second["wall_distribution"]["maximum_actual_passes"], 2.0);
    EXPECT_GT(serial.second["workspace_clipping"]["clipped_paths"].get<std::int64_t>(), 0);
}

TEST(CompactBuilder, FailuresAndCancelCloseEveryCopy) {
    test_fixture::ScratchDir dir;
    const fs::path cache = dir.path / "cache";
    const fs::path temp = dir.path / "mesh_slice_temp";
    test_fixture::write_box_stl(dir.path / "box.stl", {0, 0, 0}, {100, 100, 40});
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
    EXPECT_NE(std::find(labels.begin(), labels.end(), "box.stl: слой 2 / 2"), labels.end());
    EXPECT_TRUE(folder_empty(temp));

    // Every model above the Z range.
    MeshBuildSettings clipped = s;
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
    EXPECT_EQ(values, std::vector<int>{2});

    // A flag set while the layers are sliced.
    cancel::CancelFlag late;
    EXPECT_THROW(build_toolpath_from_mesh_specs_compact(
                     {spec_of(dir.path / "box.stl"), spec_of(dir.path / "box.stl")}, s,
                     [&](int v, const std::string&) {
                         if (v >= 28) late.set();
                     },
                     &late),
                 cancel::OperationInterrupted);
    EXPECT_TRUE(folder_empty(temp));
}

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
        EXPECT_EQ(mapped, c.adaptive);
    }
}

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
        MeshBuildSettings s = base_settings(dir.path / "cache");
        c.set(s);
        std::vector<mesh_spec::MeshSpec> specs;
        for (const char* file : c.files) specs.push_back(spec_of(dir.path / file));
        auto [toolpath, stats] = build_toolpath_from_mesh_specs_compact(specs, s);
        c.check(stats);
    }
}
