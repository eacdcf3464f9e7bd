/*
 * Runs the in-memory mesh builder on small solids written to temporary STL or OBJ files and checks
 * the moves and the statistics record against values worked out by hand. Most of the tests take
 * the same path: triangles go to a file, the file to a mesh spec, and the spec with layer 20 and
 * bead 50 settings to the builder, which returns a toolpath and a JSON record. Later tests cover
 * cancellation, equal output across thread counts, and damaged or odd meshes. The last two leave
 * whole runs aside and drive the wall cache and the layer scheduler directly, with made-up rings
 * whose coordinates tell which layer produced them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <numbers>
#include <string>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/bounded_child.h"
#include "tests/mesh_fixture.h"
#include "core/cancel.h"
#include "core/errors.h"
#include "core/layer_scheduler.h"
#include "core/mesh_builder.h"
#include "core/mesh_dispatch.h"
#include "core/mesh_export.h"
#include "core/mesh_spec.h"
#include "core/parallel.h"
#include "core/pynum.h"
#include "core/safety_analysis.h"
#include "core/wall_expansion.h"
#include "tests/core/mesh_builder_test_support.h"

using namespace murvane;
using namespace murvane::mesh_slicer;
namespace fs = std::filesystem;
using namespace murvane::mesh_builder_test;

// ---------------------------------------------------------------------------------------
// Whole runs
// ---------------------------------------------------------------------------------------

TEST(MeshBuilder, MetreBoxGivesFiveLayersAndTheFullStatisticsRecord) {
    // A 100 mm high box at 20 mm layers gives five equal layers, so each total below is five times
    // the figure for one square outline.
    TempDir dir;
    const fs::path stl = write_stl(dir.path / "box.stl", box(0, 0, 0, 1000, 1000, 100));
    std::vector<std::pair<int, std::string>> progress;
    auto [toolpath, stats] = build_toolpath_from_mesh_specs_legacy(
        one_spec(stl), settings_20_50(), [&](int value, const std::string& label) { progress.emplace_back(value, label); });

    // The lists are compared as vectors, so the order of the keys counts as well as their names. A
    // run without lost layers has neither "warnings" nor "missing_layer_heights_mm" here; readers
    // of the record have to check that those keys exist.
    EXPECT_EQ(keys_of(stats), (std::vector<std::string>{
                                  "source_faces", "dropped_faces", "layers", "source_layer_slots", "printed_paths", "print_length_mm",
                                  "volume_l", "bounds", "model_heights_mm", "model_bounds", "stage_times", "contour_reconstruction",
                                  "wall_coverage", "wall_distribution", "surface_fill", "topology_repair",
                                  "narrow_regions", "path_planning", "workspace_clipping", "mesh_settings"}));
    EXPECT_EQ(stats["source_faces"], 12);
    EXPECT_EQ(stats["layers"], 5);
    EXPECT_EQ(stats["source_layer_slots"], 5);
    EXPECT_EQ(stats["printed_paths"], 5);
    EXPECT_EQ(keys_of(stats["stage_times"]), (std::vector<std::string>{"load_meshes", "prepare_geometry",
                                                                       "index_faces", "slice_layers",
                                                                       "validate_toolpath"}));
    EXPECT_EQ(keys_of(stats["contour_reconstruction"]),
              (std::vector<std::string>{"raw_segments", "unique_segments", "polygonized_contours", "fallback_layers",
                                        "vertex_plane_retries", "artifact_loops_avoided",
                                        "incomplete_layers_repaired"}));
    EXPECT_EQ(keys_of(stats["narrow_regions"]),
              (std::vector<std::string>{"medial_paths", "removed_boundary_paths", "skipped_below_minimum",
                                        "branched_paths", "junctions", "minimum_actual_width_mm",
                                        "maximum_actual_width_mm"}));
    // No narrow region was met, so the width is null and not 0, which would read as a measured
    // width.
    EXPECT_TRUE(stats["narrow_regions"]["minimum_actual_width_mm"].is_null());
    EXPECT_EQ(keys_of(stats["workspace_clipping"]),
              (std::vector<std::string>{"input_paths", "output_paths", "clipped_paths", "removed_paths", "z_clipped",
                                        "z_removed_layers", "z_limit_min", "z_limit_max"}));
    EXPECT_EQ(stats["workspace_clipping"]["z_clipped"], false);
    // Without a Z range the limits are null, while z_clipped is still present as false.
    EXPECT_TRUE(stats["workspace_clipping"]["z_limit_min"].is_null());
    EXPECT_EQ(keys_of(stats["mesh_settings"]),
              (std::vector<std::string>{
                  "wall_count", "wall_direction", "nozzle_path_mode", "nozzle_width_mm", "minimum_bead_width_mm",
                  "maximum_bead_width_mm", "min_segment_length_mm", "constant_extrusion_reuse", "final_path_repairs",
                  "tapered_additional_wall_paths", "wall_overlap_percent", "infill_density_percent", "repair_mesh",
                  "surface_mode", "infill_paths", "open_surface_paths", "adaptive_layer_enabled",
                  "adaptive_min_layer_height_mm", "adaptive_min_overlap_mm", "adaptive_height_step_mm",
                  "physical_layer_heights_mm", "path_direction_mode", "minimum_seam_spacing_mm"}));
    EXPECT_EQ(stats["mesh_settings"]["constant_extrusion_reuse"], true);
    EXPECT_EQ(stats["mesh_settings"]["minimum_bead_width_mm"], 25.0);
    EXPECT_EQ(stats["mesh_settings"]["physical_layer_heights_mm"], json_io::Json::parse("[20.0,20.0,20.0,20.0,20.0]"));
    // One contour per layer is counted, and no raw segments go with them: this solid's outlines
    // add nothing to the segment counters.
    EXPECT_EQ(stats["contour_reconstruction"]["polygonized_contours"], 5);
    EXPECT_EQ(stats["contour_reconstruction"]["raw_segments"], 0);
    EXPECT_EQ(stats["model_heights_mm"], json_io::Json::parse("[100.0]"));
    // The order is minimum X, Y, Z and then maximum X, Y, Z; other tests read index 5 as the top
    // of the model.
    EXPECT_EQ(stats["bounds"], json_io::Json::parse("[0.0,0.0,0.0,1000.0,1000.0,100.0]"));
    EXPECT_DOUBLE_EQ(stats["print_length_mm"].get<double>(), 5 * 4000.0);
    // One outline is 4 × 1000 = 4000 mm, so five make 20 000 mm; times bead 50 and height 20 that
    // is 20 000 000 mm³, or 20 litres after dividing by 1e6.
    EXPECT_NEAR(stats["volume_l"].get<double>(), 5 * 4000.0 * 50 * 20 / 1e6, 1e-9);
    EXPECT_TRUE(toolpath.metadata.empty());

    // Every layer: one travel to the seam and the four sides, at the layer's top.
    ASSERT_EQ(toolpath.moves.size(), 25u);
    // Move 0 of each group of five is the travel. The integer division i / 5 gives the layer
    // index: moves 0 to 4 lie at 20 mm and moves 20 to 24 at 100 mm.
    for (std::size_t i = 0; i < toolpath.moves.size(); ++i) {
        EXPECT_EQ(toolpath.moves[i].printing, i % 5 != 0);
        EXPECT_DOUBLE_EQ(toolpath.moves[i].z, 20.0 * static_cast<double>(i / 5 + 1));
    }

    // The layer reports spread the span from 28 to 86 evenly and drop the fraction: 28 + 58 × 1 /
    // 5 = 39.6 is reported as 39, and layer 5 lands on 86. The list also fixes the order of the
    // stages and their labels.
    const std::vector<std::pair<int, std::string>> expected_progress = {
        {3, "Чтение 3D-моделей"}, {3, "Чтение модели: box.stl"}, {16, "Подготовка геометрии"},
        {22, "Индексация граней по слоям"}, {28, "Построение сечений"}, {39, "Сечение слоя 1 из 5"},
        {51, "Сечение слоя 2 из 5"}, {62, "Сечение слоя 3 из 5"}, {74, "Сечение слоя 4 из 5"},
        {86, "Сечение слоя 5 из 5"}, {88, "Проверка траекторий"}, {92, "Подготовка G-code"},
        {94, "Траектория готова"}};
    EXPECT_EQ(progress, expected_progress);
}

// Flow is a running total over the moves, so the volume of one side is the difference between
// neighbouring moves. The multiplier scales that volume alone: at 0.0 the four sides are still
// printing moves with their full length.
TEST(MeshBuilder, FlowGrowsByLengthTimesBeadTimesLayerHeight) {
    // A 100 mm square at layer 20 and bead 50: each 100 mm side adds 100 000 mm³.
    TempDir dir;
    const fs::path stl = write_stl(dir.path / "square.stl", box(0, 0, 0, 100, 100, 20));
    for (double flow : {1.0, 0.5, 0.0}) {
        LegacyBuildSettings settings = settings_20_50();
        settings.flow_multiplier = flow;
        auto [toolpath, stats] = build_toolpath_from_mesh_specs_legacy(one_spec(stl), settings);
        ASSERT_EQ(toolpath.moves.size(), 5u);
        EXPECT_FALSE(toolpath.moves[0].printing);
        EXPECT_EQ(toolpath.moves[0].flow, 0.0);
        EXPECT_EQ(toolpath.moves[0].feedrate, 6000.0);  // travel defaults to the print feed
        for (std::size_t i = 1; i < 5; ++i) {
            const auto& a = toolpath.moves[i - 1];
            const auto& b = toolpath.moves[i];
            EXPECT_DOUBLE_EQ(std::hypot(b.x - a.x, b.y - a.y), 100.0);
            EXPECT_DOUBLE_EQ(b.flow - a.flow, 100000.0 * flow);
        }
        // Four sides of 100 000 mm³ make 400 000 mm³, or 0.4 litres at multiplier 1.
        EXPECT_DOUBLE_EQ(stats["volume_l"].get<double>(), 0.4 * flow);
    }
}

// The 40 mm box has bands 0–10, 10–20, 20–30 and 30–40. The range 12 to 25 drops the first and the
// last, trims the second to 12–20 and ends the third at 25.
TEST(MeshBuilder, ZRangeRemovesBandsAndEndsThePassAtItsTop) {
    TempDir dir;
    const fs::path stl = write_stl(dir.path / "tower.stl", box(0, 0, 0, 300, 300, 40));
    LegacyBuildSettings settings = settings_20_50();
    settings.layer_height = 10.0;
    settings.clip_z_bounds = std::array<double, 2>{25.0, 12.0};  // given in reverse
    auto [toolpath, stats] = build_toolpath_from_mesh_specs_legacy(one_spec(stl), settings);
    const auto& clip = stats["workspace_clipping"];
    EXPECT_EQ(clip["z_removed_layers"], 2);
    EXPECT_EQ(clip["z_clipped"], true);
    // The limits are reported in ascending order although the setting held them the other way
    // round.
    EXPECT_EQ(clip["z_limit_min"], 12.0);
    EXPECT_EQ(clip["z_limit_max"], 25.0);
    EXPECT_EQ(stats["layers"], 2);
    // The slots count the four bands before clipping, and the bounds keep the uncut model height
    // of 40 mm; only "layers" shows what is left to print.
    EXPECT_EQ(stats["source_layer_slots"], 4);
    EXPECT_EQ(stats["bounds"][5], 40.0);
    ASSERT_EQ(toolpath.moves.size(), 10u);
    // Moves 0 and 5 are the travels, so 1 and 6 are the first printing moves of the two layers.
    // The trimmed lower band keeps its top at 20, while the upper one prints at the limit and not
    // at 30.
    EXPECT_EQ(toolpath.moves[1].z, 20.0);
    EXPECT_EQ(toolpath.moves[6].z, 25.0);
    // thickness 8 then 5 mm
    EXPECT_DOUBLE_EQ(toolpath.moves[4].flow, 1200.0 * 50 * 8);
    // Flow carries on from the first layer, so the total at the travel (move 5) is taken off to
    // leave the second layer alone: 1200 × 50 × 5 = 300 000 mm³.
    EXPECT_DOUBLE_EQ(toolpath.moves[9].flow - toolpath.moves[5].flow, 1200.0 * 50 * 5);
}

// A mesh without height has no bands to count, so source_layer_slots is 0, yet one layer is
// printed a full layer height above the plane. Its length is the outline of the 400 × 300 plate, 2
// × 700 = 1400 mm.
TEST(MeshBuilder, FlatPlateSlicesIntoOneLayerAboveItsPlane) {
    TempDir dir;
    const std::vector<Tri> plate = {Tri{V3{0, 0, 0}, V3{400, 0, 0}, V3{400, 300, 0}},
                                    Tri{V3{0, 0, 0}, V3{400, 300, 0}, V3{0, 300, 0}}};
    const fs::path stl = write_stl(dir.path / "plate.stl", plate);
    auto [toolpath, stats] = build_toolpath_from_mesh_specs_legacy(one_spec(stl), settings_20_50());
    EXPECT_EQ(stats["layers"], 1);
    EXPECT_EQ(stats["source_layer_slots"], 0);
    EXPECT_EQ(stats["contour_reconstruction"]["raw_segments"], 0);
    EXPECT_EQ(stats["path_planning"]["planned_layers"], 1);
    ASSERT_FALSE(toolpath.moves.empty());
    for (const auto& move : toolpath.moves) EXPECT_EQ(move.z, 20.0);
    EXPECT_DOUBLE_EQ(stats["print_length_mm"].get<double>(), 1400.0);

    // Lying in the Z range it slices the same; below it, it is refused as outside.
    LegacyBuildSettings inside = settings_20_50();
    // The plate lies exactly on the lower limit, which still counts as inside. The printed layer
    // at 20 mm is no help in the next case: there the plane at 0 is below the limit of 5 and
    // decides the refusal, although 20 lies between 5 and 30.
    inside.clip_z_bounds = std::array<double, 2>{0.0, 3000.0};
    EXPECT_EQ(build_toolpath_from_mesh_specs_legacy(one_spec(stl), inside).first.moves, toolpath.moves);
    LegacyBuildSettings above = settings_20_50();
    above.clip_z_bounds = std::array<double, 2>{5.0, 30.0};
    expect_error<errors::RuntimeError>(
        [&] { build_toolpath_from_mesh_specs_legacy(one_spec(stl), above); },
        "3D-модель полностью находится за пределами рабочей области по Z: модель 0.000…0.000 мм, поле "
        "5.000…30.000 мм.");
}

// Each refusal is given with its exception type and full text, because the numbers in the message
// (model range, size, layer height) are part of what the operator sees. Changing their wording or
// the three decimals breaks these checks.
TEST(MeshBuilder, RefusalsCarryTheOperatorMessages) {
    TempDir dir;
    const fs::path low = write_stl(dir.path / "low.stl", box(0, 0, 0, 200, 200, 15));
    LegacyBuildSettings out_of_z = settings_20_50();
    // The model ends at 15 mm and the range starts at 20, so there is no common height at all.
    out_of_z.clip_z_bounds = std::array<double, 2>{20.0, 30.0};
    expect_error<errors::RuntimeError>(
        [&] { build_toolpath_from_mesh_specs_legacy(one_spec(low), out_of_z); },
        "3D-модель полностью находится за пределами рабочей области по Z: модель 0.000…15.000 мм, поле "
        "20.000…30.000 мм.");

    // Every contour lies off the bed, so no layer prints anything.
    const fs::path part = write_stl(dir.path / "part.stl", box(0, 0, 0, 100, 50, 20));
    LegacyBuildSettings off_bed = settings_20_50();
    off_bed.layer_height = 10.0;
    // The part covers 0 to 100 by 0 to 50 in XY, far from this area. Its Z is fine, so the run
    // gets past the height check and fails only once no contour is left.
    off_bed.clip_bounds = workspace_clip::Bounds2{1000, 2000, 1000, 2000};
    expect_error<errors::RuntimeError>(
        [&] { build_toolpath_from_mesh_specs_legacy(one_spec(part), off_bed); },
        "Не удалось получить контуры из STL/OBJ. Габариты модели: 100.000 × 50.000 × 20.000 мм; высота слоя: "
        "10.000 мм. Проверь целостность сетки и единицы измерения модели.");

    // With no specs there is no file to read, so the refusal comes from the lack of faces and not
    // from a reader.
    expect_error<errors::RuntimeError>([&] { build_toolpath_from_mesh_specs_legacy({}, settings_20_50()); },
                                       "Нет читаемых граней STL/OBJ для нарезки");
}

// The builder corrects out-of-range or unknown settings instead of refusing them, and
// mesh_settings reports the values after correction. A caller can learn from the record what was
// really used.
TEST(MeshBuilder, SettingsAreNormalisedAsReported) {
    TempDir dir;
    const fs::path stl = write_stl(dir.path / "box.stl", box(0, 0, 0, 1000, 1000, 40));
    // One setting is changed per case, together with the statistics key that reports it and the
    // value expected there.
    struct Case {
        std::function<void(LegacyBuildSettings&)> set;
        const char* key;
        json_io::Json expected;
    };
    // Limits depend on one another: a minimum bead of 80 is cut to the bead width of 50, and a
    // maximum of 10 is raised to the minimum of 25. Modes are trimmed and matched without regard
    // to case, and unknown ones fall back to a default, but wall_direction is matched by exact
    // spelling, so "Outside" ends as "inside".
    const std::vector<Case> cases = {
        {[](auto& s) { s.minimum_bead_width = 80.0; }, "minimum_bead_width_mm", 50.0},
        {[](auto& s) { s.minimum_bead_width = 0.0; }, "minimum_bead_width_mm", 0.001},
        {[](auto& s) { s.maximum_bead_width = 10.0; }, "maximum_bead_width_mm", 25.0},
        {[](auto& s) { s.path_direction_mode = " ALTERNATING "; }, "path_direction_mode", "alternating"},
        {[](auto& s) { s.path_direction_mode = "sideways"; }, "path_direction_mode", "optimized"},
        {[](auto& s) { s.minimum_seam_spacing_mm = -3.0; }, "minimum_seam_spacing_mm", 0.0},
        {[](auto& s) { s.surface_mode = "  Solid "; }, "surface_mode", "solid"},
        {[](auto& s) { s.surface_mode = "infill"; }, "surface_mode", "perimeters"},
        {[](auto& s) { s.nozzle_path_mode = ""; }, "nozzle_path_mode", "on_contour"},
        {[](auto& s) { s.nozzle_path_mode = "INSIDE"; }, "nozzle_path_mode", "inside"},
        {[](auto& s) { s.wall_direction = "Outside"; }, "wall_direction", "inside"},
        {[](auto& s) { s.wall_count = -2; }, "wall_count", 1},
        {[](auto& s) { s.wall_overlap_percent = 50.0; }, "wall_overlap_percent", 30.0},
        {[](auto& s) { s.min_segment_length_mm = 5.0; }, "min_segment_length_mm", 2.0},
        {[](auto& s) { s.nozzle_width_mm = -1.0; }, "nozzle_width_mm", 0.0},
        {[](auto& s) { s.infill_density = 100.0; }, "infill_density_percent", 0.0},
    };
    for (const Case& c : cases) {
        // Fresh settings for every case keep one changed value from shifting the limits of the
        // next.
        LegacyBuildSettings settings = settings_20_50();
        c.set(settings);
        const auto stats = build_toolpath_from_mesh_specs_legacy(one_spec(stl), settings).second;
        EXPECT_EQ(stats["mesh_settings"][c.key], c.expected) << c.key;
    }
}

// Two copies of one tower stand with centres at X 100 and X 1100. Spec order puts the right one
// first, so the run that starts on the left shows that the configured points decide the order.
TEST(MeshBuilder, JoinedModelsAndIslandOrderFromALevelUpward) {
    TempDir dir;
    const fs::path stl = write_stl(dir.path / "tower.stl", box(0, 0, 0, 200, 200, 100));
    std::vector<mesh_spec::MeshSpec> specs = one_spec(stl);
    specs.push_back(specs.front());
    specs[0].move_x = 1000.0;  // the first spec lies to the right
    for (const bool left_first : {true, false}) {
        LegacyBuildSettings settings = settings_20_50();
        // One tower first, from 40 mm up.
        settings.island_sequence_order = json_io::Json::parse(left_first ? "[[100, 100], [1100, 100]]"
                                                                         : "[[1100, 100], [100, 100]]");
        // The level itself is included: the layer at 40 mm is already split by island, and only
        // the one at 20 mm is planned as a whole.
        settings.island_sequence_height = 40.0;
        std::vector<std::pair<int, std::string>> progress;
        auto [toolpath, stats] = build_toolpath_from_mesh_specs_legacy(
            specs, settings, [&](int value, const std::string& label) { progress.emplace_back(value, label); });
        EXPECT_EQ(stats["source_faces"], 24);
        EXPECT_EQ(progress[1], (std::pair<int, std::string>{3, "Чтение модели: tower.stl"}));
        // Reading covers the span from 3 to 16 and is shared between the specs, so the second of
        // two starts at 3 + 13 / 2 = 9.5, reported as 9.
        EXPECT_EQ(progress[2], (std::pair<int, std::string>{9, "Чтение модели: tower.stl"}));
        // Layer 20 is one group; layers 40 ... 100 two island groups each.
        EXPECT_EQ(stats["path_planning"]["planned_layers"], 1 + 2 * 4);
        for (double z : {40.0, 60.0, 80.0, 100.0}) {
            // The first move found at a height, travel or not, belongs to the tower that is
            // visited first. The heights are whole multiples of 20, which a double holds exactly,
            // so comparing with == is sound.
            const auto first = std::find_if(toolpath.moves.begin(), toolpath.moves.end(),
                                            [&](const ToolpathMove& m) { return m.z == z; });
            ASSERT_NE(first, toolpath.moves.end());
            // X 500 lies between the towers, which cover 0–200 and 1000–1200.
            EXPECT_EQ(first->x < 500.0, left_first) << z;
        }
    }
}

// Straight walls need no thinner layers, so the box keeps the planned 20 mm bands apart from the
// start. The first layer of 10 leaves 10 mm of the first band, and the heights still add up to
// 100.
TEST(MeshBuilder, AdaptiveBandsFollowTheOverhangAnalysis) {
    TempDir dir;
    LegacyBuildSettings settings = settings_20_50();
    settings.adaptive_layer_enabled = true;
    settings.first_layer_height = 10.0;
    const fs::path straight = write_stl(dir.path / "straight.stl", box(0, 0, 0, 500, 500, 100));
    const auto stats = build_toolpath_from_mesh_specs_legacy(one_spec(straight), settings).second;
    EXPECT_EQ(stats["mesh_settings"]["physical_layer_heights_mm"],
              json_io::Json::parse("[10.0,10.0,20.0,20.0,20.0,20.0]"));  // the first band cut from the plan
    EXPECT_EQ(stats["mesh_settings"]["adaptive_layer_enabled"], true);

    // A wide cap on a thin stem would need layers far below the allowed minimum.
    std::vector<Tri> mushroom = box(200, 200, 0, 300, 300, 60);
    // The stem covers 200–300 and the cap −300–800, so the cap sticks out 500 mm on every side at
    // 60 mm, ten times the bead width.
    const std::vector<Tri> cap = box(-300, -300, 60, 800, 800, 100);
    mushroom.insert(mushroom.end(), cap.begin(), cap.end());
    const fs::path overhang = write_stl(dir.path / "mushroom.stl", mushroom);
    expect_error<errors::RuntimeError>(
        [&] { build_toolpath_from_mesh_specs_legacy(one_spec(overhang), settings); },
        "Адаптивная нарезка заблокирована: нависание требует высоты слоя ниже разрешённого минимума. Уменьшите "
        "минимальную высоту слоя или измените геометрию нависающего участка. Если это невозможно, данный участок "
        "считается непечатаемым.");
}

// The strip is 6 mm wide and the bead 10 mm, so an ordinary wall loop does not fit. In each of the
// two 10 mm layers the loop is taken out and a single path along the middle replaces it, which is
// why both counters read 2.
TEST(MeshBuilder, NarrowStripPrintsOneCentreLineBeadInPlaceOfItsWall) {
    TempDir dir;
    const fs::path stl = write_stl(dir.path / "strip.stl", box(0, 0, 0, 100, 6, 20));
    LegacyBuildSettings settings = settings_20_50();
    settings.layer_height = 10.0;
    settings.bead_width = 10.0;
    settings.minimum_bead_width = 4.0;
    settings.maximum_bead_width = 12.0;
    auto [toolpath, stats] = build_toolpath_from_mesh_specs_legacy(one_spec(stl), settings);
    const auto& narrow = stats["narrow_regions"];
    EXPECT_EQ(narrow["medial_paths"], 2);
    EXPECT_EQ(narrow["removed_boundary_paths"], 2);
    // The reported widths stay within the allowed 4 to 12 mm: the widest equals the strip's own 6
    // mm and the narrowest sits on the configured minimum.
    EXPECT_EQ(narrow["minimum_actual_width_mm"], 4.0);
    EXPECT_EQ(narrow["maximum_actual_width_mm"], 6.0);
    EXPECT_EQ(stats["printed_paths"], 2);
    // The bead runs along the strip's middle line; its volume follows its own widths (at most
    // 6 mm), not the 10 mm bead.
    double length = 0.0;
    // Starts at 1 because a length needs the previous point. Travels are skipped, so only printed
    // length enters the upper limit for the volume.
    for (std::size_t i = 1; i < toolpath.moves.size(); ++i) {
        const auto& m = toolpath.moves[i];
        if (!m.printing) continue;
        EXPECT_NEAR(m.y, 3.0, 1e-6);
        length += std::hypot(m.x - toolpath.moves[i - 1].x, m.y - toolpath.moves[i - 1].y);
    }
    EXPECT_GT(toolpath.moves.back().flow, 0.0);
    // Flow is cumulative, so the last move holds the whole volume. It may not exceed length × 6 mm
    // width × 10 mm layer height; with the nominal 10 mm bead it would.
    EXPECT_LE(toolpath.moves.back().flow, length * 6.0 * 10.0 + 1e-6);

    // With the fill switched off the counter falls to 0 and the width goes back to null, as in a
    // model without narrow regions.
    settings.thin_internal_fill_enabled = false;
    const auto plain = build_toolpath_from_mesh_specs_legacy(one_spec(stl), settings).second;
    EXPECT_EQ(plain["narrow_regions"]["medial_paths"], 0);
    EXPECT_TRUE(plain["narrow_regions"]["minimum_actual_width_mm"].is_null());
}

// Covers a flag that is set before the run begins and one that is set in the middle of it, each
// with one thread and with four.
TEST(MeshBuilder, CancelStopsTheRunAtTheNextPoll) {
    TempDir dir;
    const fs::path stl = write_stl(dir.path / "cyl.stl", cylinder(300, 200, 48, 5, 2.0));
    for (int threads : {1, 4}) {
        cancel::CancelFlag flag;
        flag.set();
        EXPECT_THROW(build_toolpath_from_mesh_specs_legacy(one_spec(stl), settings_20_50(), {}, &flag, threads),
                     cancel::OperationInterrupted);

        cancel::CancelFlag later;
        std::vector<std::string> labels;
        auto progress = [&](int, const std::string& label) {
            labels.push_back(label);
            // The flag is raised from inside the progress callback, which ties the stop to a known
            // point of the run instead of to timing.
            if (label == "Сечение слоя 3 из 10") later.set();
        };
        EXPECT_THROW(build_toolpath_from_mesh_specs_legacy(one_spec(stl), settings_20_50(), progress, &later, threads),
                     cancel::OperationInterrupted);
        // Layer 3's label has to stay the last one with four threads too: no report of a later
        // layer may slip out once the flag is set.
        EXPECT_EQ(labels.back(), "Сечение слоя 3 из 10");
    }
}

// Thread count may change speed but not output. Moves are compared exactly, without a tolerance,
// so results have to be put together in layer order and not in the order in which the workers
// finish.
TEST(MeshBuilder, ParallelRunsGiveTheSerialToolpath) {
    TempDir dir;
    // A plain cylinder cut into rings (its bands share wall offsets through the cache) and a
    // twisted one (every band offsets its own walls).
    const std::vector<fs::path> models = {write_stl(dir.path / "rings.stl", cylinder(400, 300, 96, 7, 0.0)),
                                          write_stl(dir.path / "twist.stl", cylinder(400, 300, 96, 7, 3.0))};
    for (const fs::path& model : models) {
        LegacyBuildSettings settings = settings_20_50();
        settings.wall_count = 3;
        settings.surface_mode = "solid";
        settings.path_direction_mode = "alternating";
        auto [serial, serial_stats] = build_toolpath_from_mesh_specs_legacy(one_spec(model), settings, {}, nullptr, 1);
        auto [parallel, parallel_stats] =
            build_toolpath_from_mesh_specs_legacy(one_spec(model), settings, {}, nullptr, 8);
        // Guards against a pass on two short or empty toolpaths, which would be equal without
        // proving anything.
        ASSERT_GT(serial.moves.size(), 100u);
        EXPECT_EQ(serial.moves, parallel.moves) << model;
        // Stage times are measured on the clock and differ from run to run, so they are taken out
        // before the records are compared.
        serial_stats.erase("stage_times");
        parallel_stats.erase("stage_times");
        EXPECT_EQ(serial_stats, parallel_stats) << model;
        EXPECT_EQ(serial_stats["layers"], 15);
        // The solid mode must really have produced fill paths, or the comparison would cover walls
        // alone.
        EXPECT_GT(serial_stats["surface_fill"]["surface_paths"].get<int>(), 0);
    }
}

TEST(MeshBuilder, ThreadBudgetCapsEveryStageAndKeepsTheOutput) {
    // The layer analysis (adaptive bands), the layer pass and the safety analysis under budgets of
    // 1 and 3 threads: the same toolpath, statistics and findings, never more threads busy.
    TempDir dir;
    const fs::path model = write_stl(dir.path / "twist.stl", cylinder(400, 300, 96, 7, 3.0));
    LegacyBuildSettings settings = settings_20_50();
    settings.wall_count = 2;
    settings.adaptive_layer_enabled = true;
    struct Run {
        Toolpath toolpath;
        json_io::Json stats;
        safety_analysis::ToolpathSafetyReport safety;
        unsigned peak = 0;
    };
    // The budget object lives until the lambda returns, so it covers the build as well as the
    // safety analysis. The peak is reset first, as the count from an earlier run would otherwise
    // carry over, and read only after both stages.
    auto run = [&](unsigned budget) {
        parallel::ScopedThreadBudget scoped(budget);
        parallel::reset_peak_threads();
        Run out;
        // std::tie assigns the returned pair to the members of the existing record; a structured
        // binding would create new variables instead.
        std::tie(out.toolpath, out.stats) = build_toolpath_from_mesh_specs_legacy(one_spec(model), settings);
        out.safety = safety_analysis::analyze_toolpath_safety(out.toolpath, 50.0);
        out.peak = parallel::peak_threads();
        out.stats.erase("stage_times");
        return out;
    };
    const Run one = run(1);
    const Run three = run(3);
    ASSERT_GT(one.toolpath.moves.size(), 100u);
    EXPECT_EQ(one.peak, 1u);
    // At least two busy threads are required, so a run that ignored the budget and stayed serial
    // would fail here.
    EXPECT_GE(three.peak, 2u);
    EXPECT_LE(three.peak, 3u);
    EXPECT_EQ(one.toolpath.moves, three.toolpath.moves);
    EXPECT_EQ(one.stats, three.stats);
    EXPECT_EQ(one.safety.minimum_support_ratio, three.safety.minimum_support_ratio);
    EXPECT_EQ(one.safety.warnings, three.safety.warnings);
    EXPECT_EQ(one.safety.errors, three.safety.errors);
}

TEST(MeshBuilder, AHoleInTheSurfaceNamesTheLayersItCost) {
    TempDir dir;
    // The +X wall stops at 80 mm: the top band's section is an open U that gives nothing to print.
    std::vector<Tri> tris;
    // Takes out the two triangles of the +X wall: a triangle belongs to it only if all three
    // corners have X equal to 1000. Triangles of the neighbouring walls, the floor and the lid
    // touch that plane with some corners and stay.
    for (const Tri& t : box(0, 0, 0, 1000, 1000, 100)) {
        bool on_x_wall = true;
        for (const V3& p : t) on_x_wall = on_x_wall && p[0] == 1000;
        if (!on_x_wall) tris.push_back(t);
    }
    // The two new triangles fill the wall from 0 to 80 mm and keep the outward winding toward +X.
    // Only the band from 80 to 100 is left open.
    tris.push_back({V3{1000, 0, 0}, V3{1000, 1000, 0}, V3{1000, 1000, 80}});
    tris.push_back({V3{1000, 0, 0}, V3{1000, 1000, 80}, V3{1000, 0, 80}});
    const fs::path stl = write_stl(dir.path / "holed.stl", tris);
    const auto [toolpath, stats] = build_toolpath_from_mesh_specs_legacy(one_spec(stl), settings_20_50());
    ASSERT_FALSE(toolpath.moves.empty());
    // The lost layer is named by its top, 100 mm, and the run goes on with the layers below
    // instead of failing.
    EXPECT_EQ(stats["missing_layer_heights_mm"], json_io::Json::array({100.0}));
    EXPECT_EQ(stats["warnings"], json_io::Json::array({"Слой 5 (Z 100 мм) без траектории: сетка пересекает его "
                                                        "плоскость, но печатного контура нет (проверьте целостность "
                                                        "модели)."}));

    // A whole box carries no warning.
    const fs::path whole = write_stl(dir.path / "whole.stl", box(0, 0, 0, 1000, 1000, 100));
    const auto [_, clean] = build_toolpath_from_mesh_specs_legacy(one_spec(whole), settings_20_50());
    EXPECT_FALSE(clean.contains("warnings"));
}

// The ninth vertex appears in no face line. If it counted, the model would be 99 999 mm high and
// need about 5000 slots of 20 mm instead of 5.
TEST(MeshBuilder, AVertexNoFaceUsesDoesNotSetTheHeight) {
    TempDir dir;
    std::string obj;
    for (const auto& v : std::vector<V3>{{0, 0, 0}, {1000, 0, 0}, {1000, 1000, 0}, {0, 1000, 0},
                                         {0, 0, 100}, {1000, 0, 100}, {1000, 1000, 100}, {0, 1000, 100}}) {
        obj += "v " + pynum::repr(v[0]) + " " + pynum::repr(v[1]) + " " + pynum::repr(v[2]) + "\n";
    }
    obj += "v 0 0 99999\n";
    obj += "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\nf 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n";
    const fs::path path = dir.path / "stray.obj";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the builder opens it.
    std::ofstream(path) << obj;
    auto specs = one_spec(path);
    specs[0].kind = "obj";
    const auto [toolpath, stats] = build_toolpath_from_mesh_specs_legacy(specs, settings_20_50());
    EXPECT_EQ(stats["source_layer_slots"], 5);
    EXPECT_EQ(stats["bounds"][5], 100.0);
    EXPECT_EQ(stats["model_heights_mm"], json_io::Json::array({100.0}));
}

// A layer whose source set no lower layer has named yet offsets it at once; when a lower layer
// names the same set afterwards, that layer owns it and every layer above takes its rings.
TEST(LayerWallCache, TheLowestLayerOfASourceSetOwnsItsRings) {
    using murvane::mesh_slicer::WallOffsetKey;
    // The two sets of rings are arbitrary triangles and no real offsets of this set. They differ
    // so that the result shows whose work was kept.
    const WallOffsetKey key{{{{0, 0}, {10, 0}, {10, 10}}}, 1, -40.0};
    const Contours mine{{{5, 5}, {6, 5}, {6, 6}, {5, 5}}};
    const Contours owners{{{1, 1}, {2, 1}, {2, 2}, {1, 1}}};
    {
        murvane::mesh_slicer::detail::LayerOrderedWallCache cache;
        cache.register_owner(key.set_key, 3);
        // Layer 3 is the lowest known owner when it asks, so it makes its own rings. The last
        // argument is a hook that runs before the result is settled; here layer 1 registers and
        // delivers in it, so layer 3 has to drop its own rings and return those of layer 1. The
        // hook calls the same cache on the same thread, so it cannot run under a non-recursive
        // lock that those calls take.
        const auto got = cache.rings(3, key, [&] { return mine; }, [&] {
            // The lower layer names the same set only while layer 3 is offsetting.
            cache.register_owner(key.set_key, 1);
            EXPECT_EQ(*cache.rings(1, key, [&] { return owners; }), owners);
        });
        EXPECT_EQ(*got, owners);
    }
    {
        murvane::mesh_slicer::detail::LayerOrderedWallCache cache;
        cache.register_owner(key.set_key, 1);
        EXPECT_EQ(*cache.rings(1, key, [&] { return owners; }), owners);
        cache.register_owner(key.set_key, 4);
        bool offset = false;
        // Layer 1 has registered and delivered before layer 4 asks, so the maker must not be
        // called at all; the flag records whether it was.
        const auto got = cache.rings(4, key, [&] {
            offset = true;
            return mine;
        });
        EXPECT_FALSE(offset);  // the owner was known: nothing to make
        EXPECT_EQ(*got, owners);
    }
    {
        murvane::mesh_slicer::detail::LayerOrderedWallCache cache;
        cache.register_owner(key.set_key, 2);
        // Nothing lower turns up during the hook, so the layer keeps the rings it made.
        EXPECT_EQ(*cache.rings(2, key, [&] { return mine; }, [] {}), mine);
    }
}

// Layers settle on the lower layers of their own group only, and groups share no rings: a layer
// of the second group offsets and is handed over while the first group's layer, whose source set
// is the same, has not even named it. Run in a child: a scheduler that waits across groups hangs.
TEST(LayerScheduler, AGroupSettlesWithoutWaitingForTheGroupsBelow) {
    const std::string got = murvane::test_fixture::in_bounded_child([] {
        parallel::ScopedThreadBudget budget(3);  // a worker for each layer
        const Contours sources{{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}};
        // Both layers use this one key. Were the cache shared between groups, one of them would
        // receive the other's rings.
        const WallOffsetKey key{closed_path_set_key(sources), 1, -40.0};
        std::mutex mutex;
        std::condition_variable released_cv;
        bool released = false;
        detail::LayerOrderedWallCache walls;
        // Declared after the mutex, the condition variable, the flag and the cache, so it is
        // destroyed before them; the layer function refers to all of these.
        detail::LayerScheduler<double> scheduler(
            2, 3, true, nullptr, walls,
            [&](std::int64_t layer, WallOffsetCache& cache, const std::function<void(const Contours&)>& on_sources) {
                // Layer 0 stops here, before it has named its sources, until layer 1 has been
                // taken. The predicate covers a wake-up without cause and a release that comes
                // before the wait begins.
                if (layer == 0) {
                    std::unique_lock lock(mutex);
                    released_cv.wait(lock, [&] { return released; });
                }
                // Sources are named before the rings are asked for, since ownership is decided by
                // who has named the set.
                on_sources(sources);
                // The layer number becomes the first X of the made-up ring, so the returned value
                // tells which layer made it.
                const double mark = static_cast<double>(layer);
                const Contours own{{{mark, mark}, {mark + 1, mark}, {mark + 1, mark + 1}, {mark, mark}}};
                return cache.rings(key, [&] { return own; })->front().front().x;
            },
            0, {0, 1});
        // Layer 1 is taken first on purpose. If it waited for layer 0, this call would wait for
        // layer 1, layer 1 for layer 0, and layer 0 for the flag that is set only below, and none
        // would move on.
        const double second = scheduler.take(1);
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        released_cv.notify_all();
        const double first = scheduler.take(0);
        return pynum::repr(first) + " " + pynum::repr(second);
    });
    // Each layer returns its own mark. "0.0 0.0" would mean that the second group took its rings
    // from the first.
    EXPECT_EQ(got, "0.0 1.0");
}
