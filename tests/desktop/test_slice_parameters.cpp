// The slice command's parameter sets: both routes' lists against golden lists, the defaults of
// absent settings, named missing keys and the island fields.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "units/slice_parameters.h"
#include "core/errors.h"
#include "core/json_io.h"
#include "core/project_settings.h"
#include "engine/slicer_adapter.h"
#include "slice_command_support.h"
#include "ui/right_panel.h"

using namespace murvane;
using json_io::Json;
using slice_command_test::CONTOUR_GOLDEN;
using slice_command_test::DIGEST;
using slice_command_test::MESH_GOLDEN;
using slice_command_test::names_of;
using slice_command_test::rows_of;

namespace {

// A full settings map with a value of its own in every entry.
Json fixture_settings() {
    // Several keys also appear in fixture_profile() with another value, so a row taken from the
    // wrong source shows up in the golden lists: print_feedrate is 6000 here and 5400 there,
    // path_direction_mode "unified" here and "alternating" there. Integers and decimals are mixed
    // on purpose of the comparison, because a dump writes 5 and 5.0 differently.
    return Json::parse(R"({
        "layers": 5, "layer_height": 20.0, "first_layer_height": 15.0, "vase_mode": false,
        "adaptive_layer_enabled": true, "adaptive_min_layer_height": 6.0, "adaptive_min_overlap": 20.0,
        "adaptive_height_step": 4.0, "minimum_support_ratio": 0.2, "maximum_overhang_angle_deg": 45.0,
        "layer_rotation_deg": 1.5, "layer_rotation_mode": "alternating", "layer_shift_x_mm": 2.0,
        "layer_shift_y_mm": -1.0, "layer_shift_mode": "one_direction", "layer_shape_mode": "cone",
        "layer_shape_amount_mm": 30.0, "layer_shape_waves": 2, "bead_width": 45.0, "flow_multiplier": 1.1,
        "print_feedrate": 6000.0, "group_mode": "rows", "group_order": "nearest", "order": "largest",
        "seam_mode": "fixed", "path_direction_mode": "unified", "minimum_seam_spacing_mm": 40.0,
        "bounds_mode": "error", "drop_tiny_contours": true, "nozzle_path_mode": "inside",
        "thin_internal_fill": false, "min_segment_length": 0.0, "nozzle_width": 42.0, "wall_count": 3,
        "wall_overlap": 10, "wall_direction": "outside", "mesh_repair": false, "surface_mode": "solid"})");
}

// The keys are the profile rows the two routes look up by name. nozzle_diameter and
// min_contour_perimeter_mm matter to the drawing route alone, which is why the missing-key test
// skips them for meshes.
Json fixture_profile() {
    return Json::parse(R"({
        "safe_z_mm": 60.0, "head_left_mm": 100.0, "head_right_mm": 110.0, "head_front_mm": 120.0,
        "head_back_mm": 130.0, "head_safety_gap_mm": 15.0, "minimum_support_ratio": 0.2,
        "transition_lift_mm": 5.0, "end_z_mm": 250.0, "nozzle_diameter": 42.0, "minimum_bead_width": 22.5,
        "maximum_bead_width": 45.0, "print_feedrate": 5400.0, "travel_feedrate": 9000.0,
        "min_contour_perimeter_mm": 35.0, "path_direction_mode": "alternating", "minimum_seam_spacing_mm": 40.0,
        "minimum_layer_time_s": 30.0, "minimum_corner_speed_percent": 55.0, "maximum_feedrate_step_percent": 25.0,
        "pump_start_delay_ms": 250, "pump_stop_advance_mm": 7.5, "default_s": 1600, "extrusion_axis": "B",
        "volume_per_axis_mm3": 900.0, "volume_per_e_mm3": 1100.0})");
}

// The three workspace sizes differ, so swapped axes would change a row. The Z size of 1000 comes
// back later as the upper clip bound of the mesh request.
main::SliceInputs fixture_inputs(bool with_script) {
    main::SliceInputs in;
    // Path and digest are either both set or both empty. The machine name stays the same, so the
    // flag changes nothing but the script rows.
    in.runtime = with_script ? main::PostprocessorRuntime{"mach3", "/scripts/post.py", DIGEST}
                             : main::PostprocessorRuntime{"mach3", std::nullopt, std::nullopt};
    in.workspace_x = 3000.0;
    in.workspace_y = 2500.0;
    in.workspace_z = 1000.0;
    in.workspace_origin = "center";
    in.postprocess_timeout_seconds = 120;
    in.postprocess_output_limit_kb = 1024;
    in.memory_limit_mb = 4096;
    return in;
}

// Turns the outcome of a build into text that can be compared. A KeyError gives its message, which
// is the key in single quotes, and a build that throws nothing gives "no error", so a key that is
// no longer required fails the comparison with a readable value. Other exception types are not
// caught and fail the test by themselves.
std::string key_error_text(const std::function<void()>& build) {
    try {
        build();
    } catch (const errors::KeyError& exc) {
        return exc.what();
    }
    return "no error";
}

}  // namespace

// Follows one mesh slice through three stages: the named rows, the bridge's parameter struct and
// the JSON request built from it.
TEST(SliceParameters, MeshSetMatchesTheGoldenList) {
    // Pins the length of the golden list itself, so dropping a row from both the list and the code
    // does not go unnoticed.
    ASSERT_EQ(MESH_GOLDEN.size(), 59u);
    ui::PlacementDock dock;
    // Batched mode with 7 layers gives the sequence rows values that come from the dock, since
    // neither the settings nor the profile carries them.
    dock.set_print_sequence_mode(QStringLiteral("batched"));
    dock.sequence_batch_layers->setValue(7);
    // The order is deliberately not alphabetical: if the paths were sorted on the way, both the
    // golden rows and the model_order check below would differ.
    dock.set_print_order({QStringLiteral("/m/b.stl"), QStringLiteral("/m/a.stl")});
    const main::MeshSliceParameters p =
        main::mesh_slice_parameters(fixture_settings(), fixture_profile(), fixture_inputs(true), dock);
    EXPECT_EQ(rows_of(p.named_values()), MESH_GOLDEN);

    // The bridge keeps its own defaults for what the request leaves out, and its normalised
    // request keeps the integer kinds it is given.
    const slicer_adapter::MeshSliceParameters bridge = p.for_bridge();
    // The settings do hold 5 layers and the profile a nozzle diameter of 42.0, yet both fields
    // stay unset in the bridge's struct.
    EXPECT_FALSE(bridge.layers);
    EXPECT_FALSE(bridge.nozzle_diameter);
    EXPECT_EQ(bridge.infill_density, 0.0);
    const Json request = slicer_adapter::detail::build_mesh_slice_request({{.path = "/m/a.stl"}}, bridge, "/out", "a", "/cache");
    EXPECT_EQ(request["nozzle_width_mm"], 42.0);
    // Comparing dumped text checks the number's kind as well as its value: 4096 passes and 4096.0
    // would not. The nozzle width above is compared as a number, where the kind makes no
    // difference.
    EXPECT_EQ(request["memory_limit_mb"].dump(), "4096");
    EXPECT_EQ(request["pump_start_delay_ms"].dump(), "250");
    EXPECT_EQ(request["wall_count"].dump(), "3");
    // The bounds run from the floor to the workspace height, so workspace_z = 1000.0 gives
    // [0.0,1000.0].
    EXPECT_EQ(request["clip_z_bounds"].dump(), "[0.0,1000.0]");
    EXPECT_EQ(request["model_order"].dump(), R"(["/m/b.stl","/m/a.stl"])");
    // A script was passed in through fixture_inputs(true), so its absence shows that the request
    // drops it, not that there was none.
    EXPECT_FALSE(request.contains("postprocess_script"));
}

TEST(SliceParameters, DrawingSetMatchesTheGoldenList) {
    ASSERT_EQ(CONTOUR_GOLDEN.size(), 53u);
    // The drawing route works in two steps: this call gathers 25 values from settings and profile,
    // and contour_slice_parameters() then joins them with the profile and the inputs into the 53
    // rows.
    const Json dxf_values = main::contour_dxf_values(fixture_settings(), fixture_profile());
    EXPECT_EQ(dxf_values.size(), 25u);
    const main::ContourSliceParameters p =
        main::contour_slice_parameters(dxf_values, fixture_profile(), fixture_inputs(false));
    EXPECT_EQ(rows_of(p.named_values()), CONTOUR_GOLDEN);

    // The form's feed rate and walls never reach the worker; the drawing is not moved again.
    const std::vector<std::string> options = slicer_adapter::detail::build_dxf_slice_options(p.for_bridge(), "/out");
    // The options are a flat list in which a value follows its option, so "--wall-count", "1"
    // yields "1". An option that is missing or stands last yields "absent" instead of reading past
    // the end.
    const auto value_of = [&](const std::string& option) {
        const auto it = std::find(options.begin(), options.end(), option);
        return it == options.end() || it + 1 == options.end() ? std::string("absent") : *(it + 1);
    };
    // The settings ask for 6000 and the profile for 5400, and the profile wins. The walls likewise
    // come out as 1, inside and 0 although the settings say 3, outside and 10.
    EXPECT_EQ(value_of("--print-feedrate"), "5400");
    EXPECT_EQ(value_of("--wall-count"), "1");
    EXPECT_EQ(value_of("--wall-direction"), "inside");
    EXPECT_EQ(value_of("--wall-overlap-percent"), "0");
    EXPECT_EQ(value_of("--model-scale"), "1");
    EXPECT_EQ(value_of("--model-rotate-z"), "0");
    EXPECT_EQ(value_of("--workspace-origin"), "center");
    // These two are bare flags without a value, so value_of() would return whatever follows them;
    // their presence is looked up directly.
    EXPECT_NE(std::find(options.begin(), options.end(), "--clip-to-workspace"), options.end());
    EXPECT_NE(std::find(options.begin(), options.end(), "--drop-tiny-contours"), options.end());
}

TEST(SliceParameters, AbsentSettingsTakeTheRowDefaults) {
    ui::PlacementDock dock;
    // Varies the settings alone. Profile, inputs and dock stay the same, so a changed row can be
    // traced to the setting that was passed.
    const auto mesh = [&](const Json& settings) {
        return main::mesh_slice_parameters(settings, fixture_profile(), fixture_inputs(false), dock).named_values();
    };
    const Json empty = mesh(Json::object());
    // Expected values are JSON text, hence the inner quotes around strings. The number kinds are
    // fixed too: min_segment_length_mm defaults to the integer 0, but nozzle_width_mm to the
    // decimal 50.0.
    const std::vector<std::pair<const char*, const char*>> defaults = {
        {"layer_height", "null"},           {"first_layer_height", "null"},
        {"bead_width", "null"},             {"flow_multiplier", "null"},
        {"vase_mode", "false"},             {"nozzle_path_mode", R"("on_contour")"},
        {"min_segment_length_mm", "0"},     {"nozzle_width_mm", "50.0"},
        {"thin_internal_fill_enabled", "true"}, {"wall_count", "1"},
        {"wall_direction", R"("inside")"},  {"wall_overlap_percent", "0"},
        {"repair_mesh", "true"},            {"surface_mode", R"("perimeters")"},
        {"adaptive_layer_enabled", "false"}, {"adaptive_min_layer_height", "5.0"},
        {"adaptive_min_overlap", "25.0"},   {"adaptive_height_step", "5.0"},
        {"postprocess_script", "null"},     {"postprocess_sha256", "null"},
    };
    for (const auto& [name, value] : defaults) EXPECT_EQ(empty[name].dump(), value) << name;
    // An absent setting still produces its row, with a default or null, so the count equals that
    // of the full golden list.
    EXPECT_EQ(empty.size(), 59u);

    // The nozzle width falls back to the bead width; a value passes whatever its kind.
    EXPECT_EQ(mesh(Json{{"bead_width", 45}})["nozzle_width_mm"].dump(), "45");
    EXPECT_EQ(mesh(Json{{"bead_width", 45.0}, {"nozzle_width", 38.5}})["nozzle_width_mm"].dump(), "38.5");
    // An explicit null is accepted and gives the same row as a missing key.
    EXPECT_EQ(mesh(Json{{"layer_height", nullptr}})["layer_height"].dump(), "null");
    EXPECT_EQ(mesh(Json{{"wall_overlap", 30}})["wall_overlap_percent"].dump(), "30");
}

// Settings and profile differ in strictness: the mesh route fills absent settings with defaults,
// but a profile key it needs must be there, and the error has to name it.
TEST(SliceParameters, MissingProfileOrDrawingKeysAreNamed) {
    ui::PlacementDock dock;
    const Json profile = fixture_profile();
    // Mesh route: every profile row is required.
    for (auto it = profile.begin(); it != profile.end(); ++it) {
        const std::string key = it.key();
        if (key == "nozzle_diameter" || key == "min_contour_perimeter_mm") continue;  // not mesh rows
        // A fresh copy each round leaves exactly one key out, so the name in the error can only be
        // the erased one.
        Json without = profile;
        without.erase(key);
        EXPECT_EQ(key_error_text([&] {
                      main::mesh_slice_parameters(fixture_settings(), without, fixture_inputs(false), dock);
                  }),
                  "'" + key + "'");
    }
    // Drawing route: the copied settings and the profile rows of both tables.
    for (const char* key : {"layers", "bounds_mode", "drop_tiny_contours"}) {
        Json settings = fixture_settings();
        settings.erase(key);
        EXPECT_EQ(key_error_text([&] { main::contour_dxf_values(settings, profile); }), std::string("'") + key + "'");
    }
    for (const char* key : {"print_feedrate", "min_contour_perimeter_mm", "nozzle_diameter", "travel_feedrate",
                            "maximum_feedrate_step_percent"}) {
        Json without = profile;
        without.erase(key);
        EXPECT_EQ(key_error_text([&] {
                      // Both steps get the same reduced profile, because a key may be needed by
                      // the first step or by the second; either way the error must carry its name.
                      main::contour_slice_parameters(main::contour_dxf_values(fixture_settings(), without), without,
                                                     fixture_inputs(false));
                  }),
                  std::string("'") + key + "'");
    }
    // Settings the drawing route does not read may be absent.
    Json settings = fixture_settings();
    for (const char* key : {"wall_count", "wall_overlap", "nozzle_width", "surface_mode"}) settings.erase(key);
    // Still 25 values, so the missing wall, nozzle and surface settings neither raise an error nor
    // shrink the result.
    EXPECT_EQ(main::contour_dxf_values(settings, profile).size(), 25u);
}

TEST(SliceParameters, IslandFieldsOnlyInIslandsMode) {
    ui::PlacementDock dock;
    // The levels are given with the higher one first and with integer centers, so that the sorting
    // and the conversion checked at the end are visible.
    dock.set_island_sequence_levels(Json::parse(R"([
        {"height_mm": 300.0, "order": [{"center": [10, 20]}, {"center": [30, 40]}]},
        {"height_mm": 100.0, "order": [{"center": [5, 6]}]}])"));
    // The levels are set once, before the loop, and "islands" comes last. The dock must therefore
    // keep them while the other three modes are selected, and those modes must not let them
    // through to the rows.
    for (const char* mode : {"by_layer", "sequential", "batched", "islands"}) {
        dock.set_print_sequence_mode(QString::fromLatin1(mode));
        const Json p = main::mesh_slice_parameters(fixture_settings(), fixture_profile(), fixture_inputs(false), dock)
                           .named_values();
        EXPECT_EQ(p["print_sequence_mode"], mode);
        if (std::string(mode) != "islands") {
            // Outside islands mode the rows exist but are empty: the height is null, while the
            // order and the levels are empty lists.
            EXPECT_EQ(p["island_sequence_height"].dump(), "null") << mode;
            EXPECT_EQ(p["island_sequence_order"].dump(), "[]") << mode;
            EXPECT_EQ(p["island_sequence_levels"].dump(), "[]") << mode;
            continue;
        }
        EXPECT_EQ(p["island_sequence_height"], dock.island_sequence_height());
        EXPECT_EQ(p["island_sequence_order"].size(), static_cast<std::size_t>(dock.island_sequence_order().size()));
        // The levels come out by rising height, 100.0 before 300.0, and the centers as decimals:
        // [5, 6] turns into [5.0,6.0].
        EXPECT_EQ(p["island_sequence_levels"].dump(),
                  R"([{"height_mm":100.0,"order":[{"center":[5.0,6.0]}]},)"
                  R"({"height_mm":300.0,"order":[{"center":[10.0,20.0]},{"center":[30.0,40.0]}]}])");
    }
}

// A slice request built from a settings record alone: the record's page for the model kind, its
// work area and origin.
TEST(SliceParameters, RequestFromASettingsRecord) {
    project_settings::ProjectSettings record;
    // The two pages get different layer heights, 15.0 for drawings and 25.0 for meshes, so reading
    // the wrong page gives a wrong row.
    record.dxf_layer_height = 15.0;
    record.mesh_layer_height = 25.0;
    record.mesh_wall_count = 3;
    record.mesh_wall_direction = "outside";
    record.workspace_x = 4200.0;
    record.workspace_z = 1800.0;
    record.zero_origin = "back_right";
    record.bead_width = 44.0;
    const main::PostprocessorRuntime runtime{"zu1", std::nullopt, std::nullopt};

    const main::SliceInputs inputs = main::slice_inputs(record, runtime);
    EXPECT_EQ(inputs.runtime.machine, "zu1");
    // The test sets no Y size, so 2500.0 is the record's own default passing through
    // slice_inputs().
    EXPECT_EQ(inputs.workspace_y, 2500.0);
    ui::PlacementDock dock;
    const Json mesh = main::mesh_slice_parameters(project_settings::slicing_values(record, true), fixture_profile(),
                                                  inputs, dock)
                          .named_values();
    // The nozzle width is 40.0 and not the bead width of 44.0, so the record supplies a nozzle
    // width and the fallback is not used.
    const std::pair<const char*, const char*> mesh_rows[] = {
        {"layer_height", "25.0"},     {"wall_count", "3"},          {"wall_direction", R"("outside")"},
        {"bead_width", "44.0"},       {"workspace_x", "4200.0"},    {"workspace_z", "1800.0"},
        {"workspace_origin", R"("back_right")"}, {"nozzle_width_mm", "40.0"}};
    for (const auto& [name, value] : mesh_rows) EXPECT_EQ(mesh[name].dump(), value) << name;

    const Json drawing = main::contour_dxf_values(project_settings::slicing_values(record, false), fixture_profile());
    EXPECT_EQ(drawing["layer_height"].dump(), "15.0");
    // The record asks for 3 outside walls on its mesh page; the drawing values must stay at one
    // inside wall.
    EXPECT_EQ(drawing["wall_count"].dump(), "1");
    EXPECT_EQ(drawing["wall_direction"].dump(), R"("inside")");

    // An origin without a current item is the front left corner.
    record.zero_origin.clear();
    EXPECT_EQ(main::slice_inputs(record, runtime).workspace_origin, "front_left");
}
