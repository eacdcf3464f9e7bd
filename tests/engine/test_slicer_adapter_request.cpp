/*
 * Checks the data that crosses between the adapter and the worker: how parameters become request
 * values, how statistics become summary text, and whether the two sides agree on the keys. The
 * first two tests call the detail functions directly, with no process and no files, so they pin
 * exact values and wording. The last one writes requests from the same builder, runs the built
 * worker on them and looks up each key listed by summary_keys() in its statistics. The three
 * belong together because a mismatch in names would not raise an error in the summary but print as
 * zero.
 */
#include <cstdlib>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "core/job_keys.h"
#include "engine/slicer_adapter.h"
#include "tests/mesh_fixture.h"

// What the bridge asks of the worker and what it reads back: the request's values, the summary
// lines, and the real worker's statistics keys.
namespace sa = murvane::slicer_adapter;
namespace fs = std::filesystem;
using murvane::json_io::Json;
using murvane::test_fixture::ScratchDir;
using murvane::test_fixture::read_text;

// Clip bounds are derived, not copied. They are written as low X, high X, low Y, high Y and need
// both sizes, while Z is bounded by its own size alone. With the origin in the centre, 3000 by
// 2500 gives -1500 to 1500 and -1250 to 1250; by default it starts at zero. With clipping off the
// bounds are null, yet workspace_z_mm still carries the size.
TEST(SlicerAdapter, RequestValues) {
    // Applies one change to default parameters and builds the request for a single model, so
    // whatever a case does not set shows its default.
    auto request = [](const std::function<void(sa::MeshSliceParameters&)>& change) {
        sa::MeshSliceParameters p;
        change(p);
        return sa::detail::build_mesh_slice_request({{.path = "m.stl"}}, p, "/o", "m", "/cache");
    };
    struct Case {
        std::function<void(sa::MeshSliceParameters&)> change;
        const char* key;
        Json expected;
    };
    using P = sa::MeshSliceParameters;
    // Numbers are moved into their range: an overlap of 45 becomes 30 and a support ratio of 1.5
    // becomes 1. The travel feedrate follows the print feedrate when it is not set itself. The
    // axis is trimmed, but the print sequence is not, so " islands" with its space falls back to
    // by_layer. A zero volume per E becomes 1e-12 here, where the drawing command refuses it.
    // Model order entries turn into text, and island entries that are not objects are dropped.
    const Case cases[] = {
        {[](P& p) { p.print_feedrate = 6000; }, "travel_feedrate", 6000.0},
        {[](P&) {}, "travel_feedrate", 7500.0},
        {[](P&) {}, "print_feedrate", 7500.0},
        {[](P& p) { p.nozzle_diameter = 35; }, "nozzle_width_mm", 35.0},
        {[](P& p) { p.nozzle_width_mm = -2; }, "nozzle_width_mm", 0.0},
        {[](P& p) { p.wall_direction = "Outside"; }, "wall_direction", "inside"},
        {[](P& p) { p.print_sequence_mode = " islands"; }, "print_sequence_mode", "by_layer"},
        {[](P& p) { p.path_direction_mode = "zigzag"; }, "path_direction_mode", "optimized"},
        {[](P& p) { p.extrusion_axis = " e "; }, "extrusion_axis", "E"},
        {[](P& p) { p.extrusion_axis = "x"; }, "extrusion_axis", "A"},
        {[](P& p) { p.extrusion_axis = ""; }, "extrusion_axis", "A"},
        {[](P& p) { p.wall_overlap_percent = 45; }, "wall_overlap_percent", 30.0},
        {[](P& p) { p.wall_overlap_percent = -5; }, "wall_overlap_percent", 0.0},
        {[](P& p) { p.min_segment_length_mm = 3; }, "min_segment_length_mm", 2.0},
        {[](P& p) { p.minimum_corner_speed_percent = 2; }, "minimum_corner_speed_percent", 5.0},
        {[](P& p) { p.maximum_feedrate_step_percent = 0; }, "maximum_feedrate_step_percent", 1.0},
        {[](P& p) { p.maximum_feedrate_step_percent = 150; }, "maximum_feedrate_step_percent", 100.0},
        {[](P& p) { p.minimum_support_ratio = 1.5; }, "minimum_support_ratio", 1.0},
        {[](P& p) { p.infill_density = 40; }, "infill_density", 0.0},
        {[](P& p) { p.volume_per_e_mm3 = 0; }, "volume_per_e_mm3", 1e-12},
        {[](P& p) { p.wall_count = 0; }, "wall_count", 1},
        {[](P& p) { p.first_layer_height = 0; }, "first_layer_height", 0.001},
        {[](P& p) { p.workspace_x = 3000; p.workspace_z = 900; }, "clip_bounds", nullptr},
        {[](P& p) { p.workspace_x = 3000; p.workspace_z = 900; }, "clip_z_bounds", Json::array({0.0, 900.0})},
        {[](P& p) { p.clip_to_workspace = false; p.workspace_x = p.workspace_y = p.workspace_z = 900; }, "clip_z_bounds", nullptr},
        {[](P& p) { p.clip_to_workspace = false; p.workspace_z = 900; }, "workspace_z_mm", 900.0},
        {[](P& p) { p.workspace_origin = "center"; p.workspace_x = 3000; p.workspace_y = 2500; }, "clip_bounds",
         Json::array({-1500.0, 1500.0, -1250.0, 1250.0})},
        {[](P& p) { p.workspace_x = 3000; p.workspace_y = 2500; }, "clip_bounds", Json::array({0.0, 3000.0, 0.0, 2500.0})},
        {[](P& p) { p.model_order = std::vector<Json>{3, "a.stl"}; }, "model_order", Json::array({"3", "a.stl"})},
        {[](P& p) { p.island_sequence_order = Json::array({{{"center", {1, 2}}}, 5}); }, "island_sequence_order",
         Json::array({{{"center", {1, 2}}}})},
        {[](P&) {}, "layers", nullptr},
        {[](P&) {}, "mesh_cache_dir", "/cache"},
    };
    for (const Case& c : cases) {
        const Json r = request(c.change);
        EXPECT_EQ(r.at(c.key), c.expected) << c.key;
        // The Json comparison treats 1 and 1.0 as equal, so the type is checked separately.
        // Otherwise a length sent as an integer, or a wall count sent as a fraction, would pass
        // unnoticed.
        EXPECT_EQ(r.at(c.key).type(), c.expected.type()) << c.key;
    }
    // Counts the keys that the builder gives by itself. slice_mesh adds the progress path
    // afterwards.
    EXPECT_EQ(request([](P&) {}).size(), 59u);
}

TEST(SlicerAdapter, RunSummaryLines) {
    // Fills every optional section at once, with values chosen so that rounding, truncation and
    // the choice of smallest and largest can be seen in the text.
    const Json stats = Json::parse(R"({
        "source_faces": 12, "layers": 5, "printed_paths": 7, "sequence_mode": "islands",
        "print_length_mm": 1234.56, "volume_l": 0.12345,
        "mesh_settings": {"adaptive_layer_enabled": true, "physical_layer_heights_mm": [12.5, 20, 7.25],
                          "tapered_additional_wall_paths": 3},
        "wall_coverage": {"analyzed_layers": 5, "coverage_ratio": 0.987, "excess_area_mm2": 12.34,
                          "bead_overlap_area_mm2": 1.25, "topology_safe": false},
        "narrow_regions": {"medial_paths": 2, "minimum_actual_width_mm": 4, "maximum_actual_width_mm": 6.5,
                           "branched_paths": 1, "junctions": 3},
        "path_planning": {"planned_layers": 5, "separated_seams": 2.9, "safe_lift_transitions": 4},
        "layer_timing": {"minimum_layer_time_s": 30, "paused_layers": 2, "total_dwell_time_s": 12.25},
        "motion_control": {"adjusted_print_moves": 8, "minimum_feedrate_mm_min": 4500.4},
        "safety": {"minimum_support_ratio": 0.8734, "warnings": ["первое", "второе"]},
        "operator_report": {"html": "/o/r.html"}})");
    const std::string summary = sa::detail::mesh_slice_summary(2, Json::array({"/o/a_zu1.gcode"}), stats);
    // The adaptive range takes the smallest and largest of 12.5, 20 and 7.25, not the first and
    // last. Ratios become percentages, 0.987 giving 98.7%. The separated seams are cut from 2.9 to
    // 2, whereas other figures are rounded. 1.25 and 12.25 lie exactly halfway in binary and go to
    // the even digit, 1.2 and 12.2.
    EXPECT_EQ(summary,
              "STL/OBJ mesh slicing complete\nFiles: 2\nSource faces: 12\nLayers: 5\nPrinted paths: 7\n"
              "Infill: disabled (contour walls only)\nPrint sequence: islands\nPrint length: 1234.6 mm\n"
              "Material volume: 0.123 l\nExecution mode: isolated process (UI responsive)\n"
              "Adaptive layers: enabled (7.250\u201320.000 mm)\n"
              "Wall coverage: 98.7%\nExcess bead area: 12.3 mm²\nBead overlap area: 1.2 mm²\n"
              "Wall topology: requires attention\n"
              "Smooth-flow secondary walls: 3\n"
              "Narrow-region medial paths: 2\nVariable bead width: 4.00\u20136.50 mm\n"
              "Branched medial paths: 1; junctions: 3\n"
              "Path direction: optimized; separated seams: 2; safe travel lifts: 4\n"
              "Minimum layer time: 30.0 s; paused layers: 2; total dwell: 12.2 s\n"
              "Corner speed control: 8 moves; minimum feed: 4500 mm/min\n"
              "Safety check: passed; minimum previous-layer overlap: 87.3%\n"
              "Safety warning: первое\nSafety warning: второе\n"
              "G-code:\n/o/a_zu1.gcode\nOperator report: /o/r.html");
    // Adaptive layers are on but the list of heights is empty. There is no smallest or largest to
    // show, so the line is left out.
    const Json no_heights = {{"mesh_settings", {{"adaptive_layer_enabled", true}, {"physical_layer_heights_mm", Json::array()}}}};
    EXPECT_EQ(sa::detail::mesh_slice_summary(1, Json::array(), no_heights).find("Adaptive"), std::string::npos);
    // Layers the mesh could not give and unreadable faces are named right after the counts.
    const Json holed = {{"printed_paths", 4}, {"dropped_faces", 3}, {"missing_layer_heights_mm", {80.0, 100.0}}};
    EXPECT_NE(sa::detail::mesh_slice_summary(1, Json::array(), holed)
                  .find("Printed paths: 4\nUnreadable faces dropped: 3\nWARNING: no printable contour although the "
                        "mesh crosses these layers (check the model for holes), Z: 80.000, 100.000 mm\n"),
              std::string::npos);
}

TEST(SlicerAdapter, RealWorkerWritesEveryKeyTheSummaryReads) {
    // The summary reads leniently (a missing key reads as 0), so a renamed key must fail here, for
    // one model (the full-mesh builder) and for two (the compact builder).
    ScratchDir dir;
    murvane::test_fixture::write_box_stl(dir.path / "box.stl", {0, 0, 0}, {1000, 1000, 100});
    murvane::test_fixture::write_box_stl(dir.path / "second.stl", {2000, 0, 0}, {2500, 500, 100});
    // The second job repeats the first model and adds another 1000 mm away from it, since the
    // number of models decides which builder the worker uses.
    const std::vector<std::vector<murvane::mesh_spec::MeshSpec>> jobs = {
        {{.path = (dir.path / "box.stl").string()}},
        {{.path = (dir.path / "box.stl").string()}, {.path = (dir.path / "second.stl").string()}},
    };
    for (std::size_t job = 0; job < jobs.size(); ++job) {
        // The index keeps the two jobs' files apart, so the second job cannot be checked against
        // the result of the first.
        const fs::path request_path = dir.path / ("request" + std::to_string(job) + ".json");
        const fs::path result_path = dir.path / ("result" + std::to_string(job) + ".json");
        // The stream is a temporary, closed at the end of the statement, so the whole request is
        // on disk when the worker opens it.
        std::ofstream(request_path) << sa::detail::build_mesh_slice_request(jobs[job], {}, dir.path / "out", "box",
                                                                             dir.path / "cache")
                                           .dump();
        // The single quotes keep a path with spaces in one piece. The worker's own output is
        // thrown away, because the result file is what is examined.
        const std::string command = std::string("'") + MURVANE_WORKER_EXE + "' mesh_slice '" + request_path.string() +
                                    "' '" + result_path.string() + "' >/dev/null 2>&1";
        // Ends the test on failure, as there may be no result file to read afterwards.
        ASSERT_EQ(std::system(command.c_str()), 0) << jobs[job].size() << " models";
        const Json result = Json::parse(read_text(result_path));
        ASSERT_EQ(result.at("ok"), true) << result.dump();
        const Json& stats = result.at("stats");
        // A key that the summary starts to read must also be added to summary_keys(), or this loop
        // will not look for it.
        for (const murvane::job_keys::KeyPath& path : murvane::job_keys::summary_keys()) {
            const Json* map = &stats;
            // A null map means that the key lies at the top level of the statistics. Otherwise it
            // is looked up inside the section of that name.
            if (path.map != nullptr) {
                // The section has to be an object before it is searched. Without this check, at()
                // would throw and the message would not say which section is absent.
                ASSERT_TRUE(stats.contains(path.map) && stats.at(path.map).is_object()) << path.map;
                map = &stats.at(path.map);
            }
            // Goes on after a failure, so one run names all the absent keys of the sections it
            // reaches. The map name is replaced by an empty text when null, because a null
            // character pointer must not be written to a stream.
            EXPECT_TRUE(map->contains(path.key))
                << jobs[job].size() << " models: " << (path.map ? path.map : "") << "/" << path.key;
        }
    }
}
