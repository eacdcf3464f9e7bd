// The slice command: both parameter sets against golden lists, the command's refusals with a
// recording runner, the journalled request of each route, and real slices by the worker.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "controllers/task_runner.h"
#include "controllers/import_controller.h"
#include "controllers/slice_controller.h"
#include "controllers/slice_parameters.h"
#include "core/profile_manager.h"
#include "engine/slicer_adapter.h"
#include "gui_test_support.h"
#include "qt_ui/diagnostics.h"
#include "qt_ui/main_window.h"
#include "qt_ui/viewport.h"
#include "tests/mesh_fixture.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"

using namespace murvane;
using json_io::Json;
using main::MainWindow;
using main::TaskCall;
namespace fs = std::filesystem;

namespace {

// Expected box text for vase mode combined with printing by layer. The Russian and the English
// refusal case both compare against it, so only the box title changes with the language there.
const QString VASE_TEXT = QStringLiteral(
    "Режим вазы нельзя использовать с режимом «Все детали по слоям». Выберите печать по одной, пакетами слоёв или "
    "островами.");

// A full settings map with a value of its own in every entry.
Json fixture_settings() {
    // The number kinds matter here, because the golden lists compare JSON text: writing 20 for
    // 20.0 changes the dumped value and fails the comparison. Some entries disagree with the
    // profile on purpose: the feed rate is 6000.0 here and 5400.0 in the profile, and the path
    // direction is "unified" here and "alternating" there, so the lists show which source wins.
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

// MissingProfileOrDrawingKeysAreNamed walks over these keys, erases one at a time and expects the
// mesh set to complain. A key added here that the mesh set doesn't require must also be added to
// the skip condition of that loop.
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

// Parentheses are needed: they make 64 copies of 'a', the length of a SHA-256 digest in hex, while
// braces would make a two-character string. The constant must stay above MESH_GOLDEN, whose
// initialiser reads it, because globals in one source file are initialised in the order they are
// defined.
const std::string DIGEST(64, 'a');

// Inputs that come from neither the settings nor the profile. The script path and its digest are
// given together or both left empty, so a golden list holds either two strings or two nulls for
// them. The mesh list is built with the script, the drawing list without it.
main::SliceInputs fixture_inputs(bool with_script) {
    main::SliceInputs in;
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

// Name and value as JSON text, so 0 and 0.0 differ.
using Rows = std::vector<std::pair<std::string, std::string>>;

// Rows are compared position by position, so a golden list pins the order of the parameters as
// well as their names and values. Moving a parameter in the set means moving its row in the list
// too.
Rows rows_of(const Json& named) {
    Rows out;
    for (auto it = named.begin(); it != named.end(); ++it) out.emplace_back(it.key(), it.value().dump());
    return out;
}

// Drops the values and keeps the order. The command tests use this because their values come from
// a live window and not from the fixtures, so only the names can be held against the golden lists.
std::vector<std::string> names_of(const Rows& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.first);
    return out;
}

// Values are dumped JSON, so strings carry their own quotes. Several rows are renamed on the way:
// wall_overlap 10 in the settings becomes wall_overlap_percent "10", and mesh_repair becomes
// repair_mesh. The feed rate is the profile's 5400.0, not the 6000.0 of the settings. The length,
// 59, is repeated as a number in the tests below and has to change with the list.
const Rows MESH_GOLDEN = {
    {"machine", R"("mach3")"},
    {"layer_height", "20.0"},
    {"first_layer_height", "15.0"},
    {"vase_mode", "false"},
    {"bead_width", "45.0"},
    {"minimum_bead_width", "22.5"},
    {"maximum_bead_width", "45.0"},
    {"flow_multiplier", "1.1"},
    {"print_feedrate", "5400.0"},
    {"travel_feedrate", "9000.0"},
    {"nozzle_path_mode", R"("inside")"},
    {"min_segment_length_mm", "0.0"},
    {"nozzle_width_mm", "42.0"},
    {"thin_internal_fill_enabled", "false"},
    {"wall_count", "3"},
    {"wall_direction", R"("outside")"},
    {"wall_overlap_percent", "10"},
    {"repair_mesh", "false"},
    {"surface_mode", R"("solid")"},
    {"workspace_x", "3000.0"},
    {"workspace_y", "2500.0"},
    {"workspace_z", "1000.0"},
    {"workspace_origin", R"("center")"},
    {"clip_to_workspace", "true"},
    {"postprocess_script", R"("/scripts/post.py")"},
    {"postprocess_sha256", "\"" + DIGEST + "\""},
    {"postprocess_timeout_seconds", "120"},
    {"postprocess_output_limit_kb", "1024"},
    {"memory_limit_mb", "4096"},
    {"head_left_mm", "100.0"},
    {"head_right_mm", "110.0"},
    {"head_front_mm", "120.0"},
    {"head_back_mm", "130.0"},
    {"head_safety_gap_mm", "15.0"},
    {"minimum_support_ratio", "0.2"},
    {"safe_z_mm", "60.0"},
    {"transition_lift_mm", "5.0"},
    {"end_z_mm", "250.0"},
    {"pump_start_delay_ms", "250"},
    {"pump_stop_advance_mm", "7.5"},
    {"default_s", "1600"},
    {"extrusion_axis", R"("B")"},
    {"volume_per_axis_mm3", "900.0"},
    {"volume_per_e_mm3", "1100.0"},
    {"print_sequence_mode", R"("batched")"},
    {"sequence_batch_layers", "7"},
    {"model_order", R"(["/m/b.stl","/m/a.stl"])"},
    {"adaptive_layer_enabled", "true"},
    {"adaptive_min_layer_height", "6.0"},
    {"adaptive_min_overlap", "20.0"},
    {"adaptive_height_step", "4.0"},
    {"path_direction_mode", R"("alternating")"},
    {"minimum_seam_spacing_mm", "40.0"},
    {"minimum_layer_time_s", "30.0"},
    {"minimum_corner_speed_percent", "55.0"},
    {"maximum_feedrate_step_percent", "25.0"},
    {"island_sequence_height", "null"},
    {"island_sequence_order", "[]"},
    {"island_sequence_levels", "[]"},
};

// The first 28 rows come from the profile, the inputs and fixed values; the last 25 are the map
// built by contour_dxf_values, which gives 53. The walls are fixed at 1, "inside" and 0 although
// the settings fixture asks for 3, "outside" and 10, so these rows fail if the form's walls leak
// into the drawing route.
const Rows CONTOUR_GOLDEN = {
    {"machine", R"("mach3")"},
    {"model_move_x", "0.0"},
    {"model_move_y", "0.0"},
    {"model_rotate_z", "0.0"},
    {"model_scale", "1.0"},
    {"workspace_x", "3000.0"},
    {"workspace_y", "2500.0"},
    {"workspace_z", "1000.0"},
    {"workspace_origin", R"("center")"},
    {"clip_to_workspace", "true"},
    {"postprocess_script", "null"},
    {"postprocess_sha256", "null"},
    {"postprocess_timeout_seconds", "120"},
    {"postprocess_output_limit_kb", "1024"},
    {"safe_z_mm", "60.0"},
    {"transition_lift_mm", "5.0"},
    {"end_z_mm", "250.0"},
    {"nozzle_diameter", "42.0"},
    {"travel_feedrate", "9000.0"},
    {"pump_start_delay_ms", "250"},
    {"pump_stop_advance_mm", "7.5"},
    {"default_s", "1600"},
    {"extrusion_axis", R"("B")"},
    {"volume_per_axis_mm3", "900.0"},
    {"volume_per_e_mm3", "1100.0"},
    {"minimum_layer_time_s", "30.0"},
    {"minimum_corner_speed_percent", "55.0"},
    {"maximum_feedrate_step_percent", "25.0"},
    // The drawing parameter map.
    {"layers", "5"},
    {"layer_height", "20.0"},
    {"first_layer_height", "15.0"},
    {"vase_mode", "false"},
    {"layer_rotation_deg", "1.5"},
    {"layer_rotation_mode", R"("alternating")"},
    {"layer_shift_x_mm", "2.0"},
    {"layer_shift_y_mm", "-1.0"},
    {"layer_shift_mode", R"("one_direction")"},
    {"layer_shape_mode", R"("cone")"},
    {"layer_shape_amount_mm", "30.0"},
    {"layer_shape_waves", "2"},
    {"bead_width", "45.0"},
    {"flow_multiplier", "1.1"},
    {"print_feedrate", "5400.0"},
    {"group_mode", R"("rows")"},
    {"group_order", R"("nearest")"},
    {"order", R"("largest")"},
    {"seam_mode", R"("fixed")"},
    {"bounds_mode", R"("error")"},
    {"drop_tiny_contours", "true"},
    {"min_contour_perimeter_mm", "35.0"},
    {"wall_count", "1"},
    {"wall_direction", R"("inside")"},
    {"wall_overlap_percent", "0"},
};

// Runs the builder and returns the text of the KeyError it throws, which is the key in single
// quotes, such as 'layers'. A builder that doesn't throw gives "no error", which can't match a
// quoted key. An exception of another type is not caught here and fails the test.
std::string key_error_text(const std::function<void()>& build) {
    try {
        build();
    } catch (const errors::KeyError& exc) {
        return exc.what();
    }
    return "no error";
}

}  // namespace

// ---------------------------------------------------------------- parameter sets

TEST(SliceParameters, MeshSetMatchesTheGoldenList) {
    // Checked first so that a row lost or added while editing the list is reported as a wrong
    // count, before the long comparison of rows.
    ASSERT_EQ(MESH_GOLDEN.size(), 59u);
    ui::PlacementDock dock;
    // The dock supplies the sequence rows. The order puts b.stl before a.stl, so a set that sorted
    // the models would no longer match the golden list.
    dock.set_print_sequence_mode(QStringLiteral("batched"));
    dock.sequence_batch_layers->setValue(7);
    dock.set_print_order({QStringLiteral("/m/b.stl"), QStringLiteral("/m/a.stl")});
    const main::MeshSliceParameters p =
        main::mesh_slice_parameters(fixture_settings(), fixture_profile(), fixture_inputs(true), dock);
    EXPECT_EQ(rows_of(p.named_values()), MESH_GOLDEN);

    // The bridge keeps its own defaults for what the request leaves out, and its normalised
    // request keeps the integer kinds it is given.
    const slicer_adapter::MeshSliceParameters bridge = p.for_bridge();
    EXPECT_FALSE(bridge.layers);
    EXPECT_FALSE(bridge.nozzle_diameter);
    EXPECT_EQ(bridge.infill_density, 0.0);
    // Builds the request in memory only. The checks below that go through dump() pin the number
    // kind, so 4096 must not turn into 4096.0, while a plain comparison with 42.0 looks at the
    // number alone.
    const Json request = slicer_adapter::detail::build_mesh_slice_request({{.path = "/m/a.stl"}}, bridge, "/out", "a", "/cache");
    EXPECT_EQ(request["nozzle_width_mm"], 42.0);
    EXPECT_EQ(request["memory_limit_mb"].dump(), "4096");
    EXPECT_EQ(request["pump_start_delay_ms"].dump(), "250");
    EXPECT_EQ(request["wall_count"].dump(), "3");
    // A derived value: the workspace height of 1000.0 becomes the vertical range from 0.0 to
    // 1000.0.
    EXPECT_EQ(request["clip_z_bounds"].dump(), "[0.0,1000.0]");
    EXPECT_EQ(request["model_order"].dump(), R"(["/m/b.stl","/m/a.stl"])");
    // The inputs did name a script, and the named values carry it, yet the bridge's mesh request
    // must leave it out.
    EXPECT_FALSE(request.contains("postprocess_script"));
}

TEST(SliceParameters, DrawingSetMatchesTheGoldenList) {
    ASSERT_EQ(CONTOUR_GOLDEN.size(), 53u);
    // The drawing map is built first and then handed to the full set, in the same order of steps
    // as the command needs. Its 25 entries and the 28 others make up the 53 rows.
    const Json dxf_values = main::contour_dxf_values(fixture_settings(), fixture_profile());
    EXPECT_EQ(dxf_values.size(), 25u);
    const main::ContourSliceParameters p =
        main::contour_slice_parameters(dxf_values, fixture_profile(), fixture_inputs(false));
    EXPECT_EQ(rows_of(p.named_values()), CONTOUR_GOLDEN);

    // The form's feed rate and walls never reach the worker; the drawing is not moved again.
    const std::vector<std::string> options = slicer_adapter::detail::build_dxf_slice_options(p.for_bridge(), "/out");
    // Options are a flat list in which a value follows its name, so the lookup returns the next
    // entry. A name that is missing or stands last gives "absent" instead of reading past the end.
    const auto value_of = [&](const std::string& option) {
        const auto it = std::find(options.begin(), options.end(), option);
        return it == options.end() || it + 1 == options.end() ? std::string("absent") : *(it + 1);
    };
    // The profile's 5400.0 is written without a fraction on the command line. A result of 6000
    // would mean that the feed rate of the form had got through.
    EXPECT_EQ(value_of("--print-feedrate"), "5400");
    EXPECT_EQ(value_of("--wall-count"), "1");
    EXPECT_EQ(value_of("--wall-direction"), "inside");
    EXPECT_EQ(value_of("--wall-overlap-percent"), "0");
    EXPECT_EQ(value_of("--model-scale"), "1");
    EXPECT_EQ(value_of("--model-rotate-z"), "0");
    EXPECT_EQ(value_of("--workspace-origin"), "center");
    // These two options are switches without a value, so only their presence is checked; value_of
    // would return whatever option happens to follow them.
    EXPECT_NE(std::find(options.begin(), options.end(), "--clip-to-workspace"), options.end());
    EXPECT_NE(std::find(options.begin(), options.end(), "--drop-tiny-contours"), options.end());
}

TEST(SliceParameters, AbsentSettingsTakeTheRowDefaults) {
    ui::PlacementDock dock;
    // Only the settings vary between calls; the profile, the inputs and the dock stay the same, so
    // a difference in the result comes from the settings passed in.
    const auto mesh = [&](const Json& settings) {
        return main::mesh_slice_parameters(settings, fixture_profile(), fixture_inputs(false), dock).named_values();
    };
    const Json empty = mesh(Json::object());
    // The expected texts separate three things: null, where the set has no fallback of its own,
    // the integer "0" of the segment length, and fractions such as "5.0". An empty settings map
    // must still give all 59 rows, because a missing setting changes a value and never removes a
    // row.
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
    EXPECT_EQ(empty.size(), 59u);

    // The nozzle width falls back to the bead width; a value passes whatever its kind.
    EXPECT_EQ(mesh(Json{{"bead_width", 45}})["nozzle_width_mm"].dump(), "45");
    // With both widths present the nozzle's own wins: 38.5 is used and 45.0 is ignored. With
    // neither, the row falls to 50.0, as the table above expects. In the line before, the integer
    // 45 stays an integer on its way through.
    EXPECT_EQ(mesh(Json{{"bead_width", 45.0}, {"nozzle_width", 38.5}})["nozzle_width_mm"].dump(), "38.5");
    EXPECT_EQ(mesh(Json{{"layer_height", nullptr}})["layer_height"].dump(), "null");
    EXPECT_EQ(mesh(Json{{"wall_overlap", 30}})["wall_overlap_percent"].dump(), "30");
}

TEST(SliceParameters, MissingProfileOrDrawingKeysAreNamed) {
    ui::PlacementDock dock;
    const Json profile = fixture_profile();
    // Mesh route: every profile row is required.
    for (auto it = profile.begin(); it != profile.end(); ++it) {
        // One key is erased from a fresh copy in each round, so the rest of the profile is
        // complete and the error can only name the key that was taken out.
        const std::string key = it.key();
        if (key == "nozzle_diameter" || key == "min_contour_perimeter_mm") continue;  // not mesh rows
        Json without = profile;
        without.erase(key);
        EXPECT_EQ(key_error_text([&] {
                      main::mesh_slice_parameters(fixture_settings(), without, fixture_inputs(false), dock);
                  }),
                  "'" + key + "'");
    }
    // Drawing route: the copied settings and the profile rows of both tables.
    for (const char* key : {"layers", "bounds_mode", "drop_tiny_contours"}) {
        // The settings are copied again for each key, so an earlier removal can't be the one that
        // gets reported.
        Json settings = fixture_settings();
        settings.erase(key);
        EXPECT_EQ(key_error_text([&] { main::contour_dxf_values(settings, profile); }), std::string("'") + key + "'");
    }
    // Both drawing builders receive the same reduced profile, so the key is reported whichever of
    // the two reads it. The list mixes keys of the drawing map, such as print_feedrate, with keys
    // of the outer set, such as travel_feedrate.
    for (const char* key : {"print_feedrate", "min_contour_perimeter_mm", "nozzle_diameter", "travel_feedrate",
                            "maximum_feedrate_step_percent"}) {
        Json without = profile;
        without.erase(key);
        EXPECT_EQ(key_error_text([&] {
                      main::contour_slice_parameters(main::contour_dxf_values(fixture_settings(), without), without,
                                                     fixture_inputs(false));
                  }),
                  std::string("'") + key + "'");
    }
    // Settings the drawing route does not read may be absent.
    Json settings = fixture_settings();
    // The map still has 25 entries without these four, since the walls of a drawing are fixed
    // values and are not copied from the form.
    for (const char* key : {"wall_count", "wall_overlap", "nozzle_width", "surface_mode"}) settings.erase(key);
    EXPECT_EQ(main::contour_dxf_values(settings, profile).size(), 25u);
}

TEST(SliceParameters, IslandFieldsOnlyInIslandsMode) {
    ui::PlacementDock dock;
    // The levels are given from the top down, 300 before 100, and with integer centres. Both are
    // needed for the last check, which expects them sorted by rising height and with fractional
    // coordinates.
    dock.set_island_sequence_levels(Json::parse(R"([
        {"height_mm": 300.0, "order": [{"center": [10, 20]}, {"center": [30, 40]}]},
        {"height_mm": 100.0, "order": [{"center": [5, 6]}]}])"));
    for (const char* mode : {"by_layer", "sequential", "batched", "islands"}) {
        // The levels are set once and the mode then changes on the same dock. Because "islands"
        // comes last, the test also shows that the levels survive the other modes and are merely
        // held back from the request.
        dock.set_print_sequence_mode(QString::fromLatin1(mode));
        const Json p = main::mesh_slice_parameters(fixture_settings(), fixture_profile(), fixture_inputs(false), dock)
                           .named_values();
        EXPECT_EQ(p["print_sequence_mode"], mode);
        if (std::string(mode) != "islands") {
            EXPECT_EQ(p["island_sequence_height"].dump(), "null") << mode;
            EXPECT_EQ(p["island_sequence_order"].dump(), "[]") << mode;
            EXPECT_EQ(p["island_sequence_levels"].dump(), "[]") << mode;
            continue;
        }
        EXPECT_EQ(p["island_sequence_height"], dock.island_sequence_height());
        EXPECT_EQ(p["island_sequence_order"].size(), static_cast<std::size_t>(dock.island_sequence_order().size()));
        // The level at 100.0 now comes first, and the centre [5, 6] reads [5.0,6.0]. Within a
        // level the order of the islands is kept: 10, 20 still comes before 30, 40.
        EXPECT_EQ(p["island_sequence_levels"].dump(),
                  R"([{"height_mm":100.0,"order":[{"center":[5.0,6.0]}]},)"
                  R"({"height_mm":300.0,"order":[{"center":[10.0,20.0]},{"center":[30.0,40.0]}]}])");
    }
}

// ---------------------------------------------------------------- the command in a window

namespace {

// Keeps the event loop turning while it waits, so timers and results from other threads can still
// arrive. It gives up silently after the time limit and doesn't say which of the two happened, so
// a caller has to check its condition afterwards.
void wait_until(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Waits until the runner is free, then makes one more pass over the event queue for whatever was
// posted as the task ended.
void wait_idle(MainWindow& w, int ms = 10000) {
    wait_until([&] { return !w.runner().busy(); }, ms);
    QApplication::processEvents();
}

// Returns pointers to records that the window's journal holds, not copies, so the window has to
// outlive the result. Ask again after further work instead of keeping an old list.
std::vector<const diagnostics::JournalRecord*> events(MainWindow& w, const std::string& name) {
    std::vector<const diagnostics::JournalRecord*> out;
    for (const auto& r : w.services.diagnostics->records())
        if (r.kind == "event" && r.name == name) out.push_back(&r);
    return out;
}

// Answers the message boxes that open one after another, in order, recording each.
struct BoxSequence {
    std::vector<QMessageBox::StandardButton> answers;
    std::vector<gui_test::BoxAnswer> seen;
    QTimer timer;
    // Create this before the call that opens a box. A modal box blocks its caller inside a nested
    // event loop, and this timer fires in that loop, which is the only way the box gets answered
    // while the caller waits.
    explicit BoxSequence(std::vector<QMessageBox::StandardButton> buttons) : answers(std::move(buttons)) {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // Once the answers are used up, further boxes are left open, so the list has to cover
            // each box a test expects.
            if (seen.size() >= answers.size()) return;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible()) continue;
                // Recorded before the click, and the new length picks the answer: the first box
                // makes the length 1 and takes answers[0]. A box without the wanted button is
                // rejected, so that it closes anyway and the test goes on.
                seen.push_back({box->windowTitle(), box->text(), true});
                const auto button = answers[seen.size() - 1];
                if (QAbstractButton* b = box->button(button)) b->click();
                else box->reject();
                // One box per tick. The click may close this box and open the next, so the list of
                // top-level widgets must be read afresh next time.
                return;
            }
        });
        timer.start();
    }
};

// Signals are blocked so that the change runs none of the window's handlers for it. A name the box
// doesn't know is added first, since selecting an unknown text would leave the old choice in
// place.
void select_profile(MainWindow& w, const QString& category, const QString& name) {
    auto* combo = w.toolbars.profile_bar->controls.value(category);
    const QSignalBlocker block(combo);
    if (combo->findText(name) < 0) combo->addItem(name);
    combo->setCurrentText(name);
}

// The import registers the script under a name of its own, and that name is then selected as the
// postprocessor. The caller must expect the trust question as the first box. Separate folders keep
// the scripts of different cases apart.
void select_untrusted_script(MainWindow& w, const std::string& folder) {
    const fs::path dir = gui_test::data_dir() / "slice_command" / folder;
    fs::create_directories(dir);
    std::ofstream(dir / "post.py") << "print('x')\n";
    const auto imported = w.services.manager->import_postprocessor_script(dir / "post.py");
    select_profile(w, QStringLiteral("postprocessor"), QString::fromStdString(imported.first));
}

// Puts the record straight into the viewport, so the path needs no file behind it. A drawing gets
// a closed 400 by 300 rectangle, whose first point is repeated at the end, because its route
// writes the visible contours to a combined file. The returned pointer shares the object with the
// viewport, so callers can still change the model.
scene::SceneModelPtr add_record(MainWindow& w, const std::string& path, const std::string& kind, bool visible = true) {
    auto model = std::make_shared<scene::SceneModel>();
    model->path = path;
    model->kind = kind;
    model->visible = visible;
    if (kind == "dxf") {
        model->contours = {{{0, 0}, {400, 0}, {400, 300}, {0, 300}, {0, 0}}};
        model->bounds = scene::XYBounds{0, 0, 400, 300};
    }
    w.central.viewport->models.push_back(model);
    return model;
}

// Sets the other counts to zero, so the open edges alone decide: 0 lets the slice go on without a
// question, while 2 or 4 brings up the topology warning. The report has to be stored under the
// model's path to be found.
mesh_diagnostics::MeshDiagnosticReport topology_report(int open_edges) {
    mesh_diagnostics::MeshDiagnosticReport report;
    report.open_edges = open_edges;
    report.non_manifold_edges = 0;
    report.inconsistent_edges = 0;
    report.tiny_components = 0;
    report.potential_self_intersections = 0;
    return report;
}

class SliceCommand : public ::testing::Test {
protected:
    SliceCommand() {
        // Takes its samples at the moment the command hands over the task. That is how the tests
        // check the order of steps: the journal must already hold the request, and the label must
        // already show the slicing text.
        slice.slice_task_recorder = [this](const QString& name, const TaskCall& task) {
            recorded.push_back({name, task, journal_has_request(), w.status.progress_label->text()});
        };
        select_profile(w, QStringLiteral("postprocessor"), QStringLiteral("ZU1"));
    }
    bool journal_has_request() { return !events(w, "SLICE_REQUEST").empty(); }

    struct Recorded {
        QString name;
        TaskCall task;
        bool request_journalled;
        QString label;
    };
    // The window must stay above the reference below it, which is initialised from it; members are
    // built in the order they are declared.
    MainWindow w;
    main::SliceController& slice = w.slice();
    std::vector<Recorded> recorded;
};

}  // namespace

// Each case gets a window of its own, so the journal, the scene and the message bar start fresh.
// What the cases share is the end: the boxes appear in the given order, no request is journalled,
// no task starts and the runner stays idle.
TEST(SliceCommandFailures, EachRefusalReportsAndStartsNothing) {
    struct Case {
        const char* name;
        QString language;
        std::function<void(MainWindow&)> setup;
        // One answer for each expected box, in order. The first case relies on this: Yes to the
        // trust question, then OK to the error, which shows that the question comes before the
        // check for visible models.
        std::vector<QMessageBox::StandardButton> answers;
        QString title, text;  // of the last box
    };
    const QString no_models_ru = QStringLiteral("Нет видимых моделей для нарезки.");
    const std::vector<Case> cases = {
        {"nothing visible, after the trust question", "ru", [](MainWindow& w) { select_untrusted_script(w, "a"); },
         {QMessageBox::Yes, QMessageBox::Ok}, "Ошибка нарезки", no_models_ru},
        {"nothing visible, English", "en", [](MainWindow&) {}, {QMessageBox::Ok}, "Slice error",
         "There are no visible models to slice."},
        {"vase by layer", "ru",
         [](MainWindow& w) {
             add_record(w, "/d/plan.dxf", "dxf");
             const QSignalBlocker block(w.left.settings->dxf_vase_mode);
             w.left.settings->dxf_vase_mode->setChecked(true);
         },
         {QMessageBox::Ok}, "Ошибка нарезки", VASE_TEXT},
        {"vase by layer, English", "en",
         [](MainWindow& w) {
             add_record(w, "/d/plan.dxf", "dxf");
             const QSignalBlocker block(w.left.settings->dxf_vase_mode);
             w.left.settings->dxf_vase_mode->setChecked(true);
         },
         {QMessageBox::Ok}, "Slice error", VASE_TEXT},
        {"refused script", "ru",
         [](MainWindow& w) {
             add_record(w, "/m/cube.stl", "stl");
             select_untrusted_script(w, "b");
         },
         {QMessageBox::No, QMessageBox::Ok}, "Ошибка нарезки", "Запуск непроверенного постпроцессора отменён."},
        {"declined unsafe mesh", "en",
         [](MainWindow& w) {
             add_record(w, "/m/holed.stl", "stl");
             w.imports.mesh_diagnostics[QStringLiteral("/m/holed.stl")] = topology_report(4);
         },
         {QMessageBox::No}, "Unsafe model topology", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        w.state.language = c.language;
        int tasks = 0;
        w.slice().slice_task_recorder = [&](const QString&, const TaskCall&) { ++tasks; };
        select_profile(w, QStringLiteral("postprocessor"), QStringLiteral("ZU1"));
        c.setup(w);
        // Has to exist before the command runs, because slice_model stays inside the first box
        // until something answers it.
        BoxSequence boxes(c.answers);
        w.slice().slice_model();
        wait_until([&] { return boxes.seen.size() == c.answers.size(); }, 3000);
        // Stops the test if a box is missing; the lines below read the last entry, which an empty
        // list doesn't have.
        ASSERT_EQ(boxes.seen.size(), c.answers.size());
        EXPECT_EQ(boxes.seen.back().title, c.title);
        // An empty text in the table means that only the title is compared, as in the topology
        // case.
        if (!c.text.isEmpty()) {
            EXPECT_EQ(boxes.seen.back().text, c.text);
        }
        EXPECT_TRUE(events(w, "SLICE_REQUEST").empty());
        EXPECT_TRUE(events(w, "TASK_STARTED").empty());
        EXPECT_EQ(tasks, 0);
        EXPECT_FALSE(w.runner().busy());
        if (std::string(c.name) == "declined unsafe mesh") {
            EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Slicing cancelled: repair the model topology first."));
        }
    }
}

TEST_F(SliceCommand, DeclinedUnsafeMeshStatusStaysEightSeconds) {
    add_record(w, "/m/holed.stl", "stl");
    w.imports.mesh_diagnostics[QStringLiteral("/m/holed.stl")] = topology_report(2);
    BoxSequence boxes({QMessageBox::No});
    // Started before the command, so the measured time includes answering the box and can only be
    // longer than the life of the message.
    QElapsedTimer clock;
    clock.start();
    slice.slice_model();
    const QString text = QStringLiteral("Нарезка отменена: сначала исправьте топологию модели.");
    EXPECT_EQ(w.statusBar()->currentMessage(), text);
    wait_until([&] { return w.statusBar()->currentMessage() != text; }, 12000);
    // Qt's coarse timers may fire up to 5 % early; under load they fire late.
    EXPECT_GE(clock.elapsed(), 7600);
    // Also catches a wait that ran out of time, since the message would then still be there.
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
    EXPECT_TRUE(recorded.empty());
}

TEST_F(SliceCommand, DrawingRouteWhileBusyLeavesTheCombinedFileAlone) {
    add_record(w, "/d/plan.dxf", "dxf");
    const fs::path combined = w.services.slicer->runtime_path({"combined", "visible_models_combined.dxf"});
    // Marker text in the place where the drawing route writes its combined file. If the command
    // wrote before it checked for a running task, the marker would be gone.
    std::ofstream(combined) << "kept";
    // Atomic because the worker thread reads it while the test thread clears it. The job holds a
    // reference to it, so the test must release the job and wait for the runner before this
    // variable goes out of scope.
    std::atomic<bool> hold{true};
    workers::Job held;
    held.call = [&hold](const workers::JobArguments&) -> std::any {
        while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::any();
    };
    // An analysis that returns nothing: its handler has nothing to show.
    slice.run_background(QStringLiteral("analyze"), TaskCall{"held", Json::array(), Json::object(), held});
    BoxSequence boxes({QMessageBox::Ok});
    slice.slice_model();
    // No wait is needed here: slice_model returns only after its box has been closed.
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Готово"));
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Выполняется задача. Дождитесь завершения."));
    EXPECT_EQ(test_fixture::read_text(combined), "kept");
    EXPECT_TRUE(events(w, "SLICE_REQUEST").empty());
    EXPECT_TRUE(recorded.empty());
    hold = false;
    wait_idle(w);
}

TEST_F(SliceCommand, MeshRouteJournalsThenShowsBusyThenHandsOverTheTask) {
    // The offset is set through the shared pointer and must come back as move_x in the task's
    // model entry. The hidden model in the next line must not appear there, which leaves a single
    // entry.
    add_record(w, "/m/a.stl", "stl")->user_move_x = 12.5;
    add_record(w, "/m/hidden.stl", "stl", false);
    // A report without defects, so that no topology question interrupts the command; this test
    // answers no boxes.
    w.imports.mesh_diagnostics[QStringLiteral("/m/a.stl")] = topology_report(0);
    slice.slice_model();
    ASSERT_EQ(recorded.size(), 1u);
    const Recorded& r = recorded[0];
    EXPECT_EQ(r.name, QStringLiteral("slice"));
    EXPECT_TRUE(r.request_journalled);
    EXPECT_EQ(r.label, QStringLiteral("Анализ геометрии и нарезка..."));
    EXPECT_EQ(r.task.function, "SlicerAdapter.slice_mesh");
    ASSERT_EQ(r.task.args.size(), 1u);
    ASSERT_EQ(r.task.args[0].size(), 1u);
    EXPECT_EQ(r.task.args[0][0]["path"], "/m/a.stl");
    EXPECT_EQ(r.task.args[0][0]["move_x"], 12.5);
    EXPECT_EQ(names_of(rows_of(r.task.kwargs)), names_of(MESH_GOLDEN));
    EXPECT_EQ(r.task.kwargs["machine"], "zu1");
    // These limits come from the window itself and differ from the 120, 1024 and 4096 of the
    // fixture inputs.
    EXPECT_EQ(r.task.kwargs["postprocess_timeout_seconds"].dump(), "60");
    EXPECT_EQ(r.task.kwargs["postprocess_output_limit_kb"].dump(), "512");
    EXPECT_EQ(r.task.kwargs["memory_limit_mb"].dump(), "2048");

    const auto requests = events(w, "SLICE_REQUEST");
    ASSERT_EQ(requests.size(), 1u);
    const Json& f = requests[0]->fields;
    EXPECT_EQ(f["model_type"], "3d");
    // The journal must hold the same model entries that the task received, so a run can be traced
    // from its record.
    EXPECT_EQ(f["models"], r.task.args[0]);
    EXPECT_EQ(f["settings"], w.left.settings->values());
    EXPECT_EQ(f["machine"], "zu1");
    ASSERT_EQ(f["profiles"].size(), 5u);
    EXPECT_EQ(f["profiles"]["postprocessor"], "ZU1");
    EXPECT_FALSE(f.contains("visible_models"));
}

TEST_F(SliceCommand, DrawingRouteJournalsEveryVisibleModelAndTheDrawingMap) {
    // Three feed rates could be mixed up here: the profile holds the integer 5000, the form is set
    // to 7000, and the request must carry 5000.0. The profile wins, and its own key
    // print_feedrate_mm_min arrives as print_feedrate.
    w.services.manager->save("process", "Fast", Json{{"print_feedrate_mm_min", 5000}});
    select_profile(w, QStringLiteral("process"), QStringLiteral("Fast"));
    w.left.settings->speed->setValue(7000);
    add_record(w, "/d/plan.dxf", "dxf");
    // A visible mesh beside the drawing doesn't change the route: the task is still the drawing
    // one. The journal nevertheless lists both visible models in scene order and leaves out the
    // hidden one.
    add_record(w, "/m/a.stl", "stl");
    add_record(w, "/d/hidden.dxf", "dxf", false);
    slice.slice_model();
    ASSERT_EQ(recorded.size(), 1u);
    const Recorded& r = recorded[0];
    EXPECT_TRUE(r.request_journalled);
    EXPECT_EQ(r.label, QStringLiteral("Анализ геометрии и нарезка..."));
    EXPECT_EQ(r.task.function, "SlicerAdapter.slice");
    EXPECT_TRUE(r.task.args.empty());
    EXPECT_EQ(names_of(rows_of(r.task.kwargs)), names_of(CONTOUR_GOLDEN));
    EXPECT_EQ(r.task.kwargs["print_feedrate"], 5000.0);
    EXPECT_EQ(r.task.kwargs["clip_to_workspace"], true);
    EXPECT_TRUE(fs::exists(w.services.slicer->session_root() / "combined" / "visible_models_combined.dxf"));
    EXPECT_TRUE(w.log.log->toPlainText().contains(QStringLiteral("Slice: подготовлен общий 2D-файл из видимых деталей: ")));

    const auto requests = events(w, "SLICE_REQUEST");
    ASSERT_EQ(requests.size(), 1u);
    const Json& f = requests[0]->fields;
    EXPECT_EQ(f["model_type"], "2d");
    EXPECT_EQ(f["visible_models"], Json::array({"/d/plan.dxf", "/m/a.stl"}));
    ASSERT_EQ(f["settings"].size(), 25u);
    EXPECT_EQ(f["settings"]["print_feedrate"], 5000.0);
    EXPECT_EQ(f["settings"]["wall_overlap_percent"].dump(), "0");
    // The journal stores only the 25 entries of the drawing map, while the task has all 53, so the
    // comparison runs from the smaller map to the larger.
    for (auto it = f["settings"].begin(); it != f["settings"].end(); ++it)
        EXPECT_EQ(r.task.kwargs[it.key()], it.value()) << it.key();
    EXPECT_EQ(f["profiles"]["process"], "Fast");
    EXPECT_FALSE(f.contains("models"));
}

TEST_F(SliceCommand, MeshRouteWhileBusyJournalsAndLabelsBeforeTheRefusal) {
    // Without the recorder the command goes to the real runner, whose refusal is what this test
    // needs. The mesh route differs from the drawing route here: it has already journalled its
    // request and set the label when the refusal comes, and both remain.
    slice.slice_task_recorder = nullptr;
    add_record(w, "/m/a.stl", "stl");
    w.imports.mesh_diagnostics[QStringLiteral("/m/a.stl")] = topology_report(0);
    std::atomic<bool> hold{true};
    workers::Job held;
    held.call = [&hold](const workers::JobArguments&) -> std::any {
        while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::any();
    };
    // An analysis that returns nothing: its handler has nothing to show.
    slice.run_background(QStringLiteral("analyze"), TaskCall{"held", Json::array(), Json::object(), held});
    // The held task's own first label comes first, so a late one cannot hide the command's.
    wait_until([&] { return w.status.progress_label->text() == QStringLiteral("Запуск задачи"); }, 5000);
    BoxSequence boxes({QMessageBox::Ok});
    slice.slice_model();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Выполняется задача. Дождитесь завершения."));
    EXPECT_EQ(events(w, "SLICE_REQUEST").size(), 1u);
    EXPECT_EQ(w.status.progress_label->text(), QStringLiteral("Анализ геометрии и нарезка..."));
    EXPECT_EQ(events(w, "TASK_STARTED").size(), 1u);  // the held task only
    hold = false;
    wait_idle(w);
}

// ---------------------------------------------------------------- real slices

namespace {

// The events of the slice task alone: a good slice is followed by its preview task.
std::vector<const diagnostics::JournalRecord*> slice_events(MainWindow& w, const std::string& name) {
    // A record without a task field yields the empty default and is skipped, so records of other
    // tasks don't count as the end of a slice.
    std::vector<const diagnostics::JournalRecord*> out;
    for (const auto* record : events(w, name))
        if (record->fields.value("task", "") == "slice") out.push_back(record);
    return out;
}

// A window whose bridge runs the built worker; message boxes are answered with OK.
struct WorkerWindow {
    MainWindow w;
    // Eight answers are an upper limit, not an expected number; unused ones do no harm.
    BoxSequence boxes{std::vector<QMessageBox::StandardButton>(8, QMessageBox::Ok)};
    WorkerWindow() {
        // The adapter is replaced before anything is sliced, and it is given the folder that holds
        // the worker, not the path of the program.
        w.services.slicer = std::make_unique<slicer_adapter::SlicerAdapter>(fs::path(MURVANE_WORKER_EXE).parent_path());
        select_profile(w, QStringLiteral("postprocessor"), QStringLiteral("ZU1"));
    }
    // Clicks Slice and waits for the task's end; the wall time in seconds.
    double click_slice() {
        // A steady clock, so that a change of the system time during a long slice can't distort
        // the result.
        const auto start = std::chrono::steady_clock::now();
        w.toolbars.profile_bar->slice_button->click();
        // Either end stops the wait, so a failed task is reported at once instead of after the
        // full 240 seconds. The tests then check which of the two it was.
        wait_until([&] { return !slice_events(w, "TASK_FINISHED").empty() || !events(w, "TASK_FAILED").empty(); },
                   240000);
        // Taken before the wait for the idle runner, so the loading of the preview that follows a
        // good slice isn't waited for in the figure.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        wait_idle(w);
        return seconds;
    }
    // Searches the last output folder with its subfolders. With no such folder the list is empty,
    // which the callers treat as a failed check.
    std::vector<fs::path> gcode_files() {
        std::vector<fs::path> out;
        const auto dir = w.services.slicer->last_output_dir();
        if (!dir) return out;
        for (const auto& entry : fs::recursive_directory_iterator(*dir))
            if (entry.path().extension() == ".gcode") out.push_back(entry.path());
        return out;
    }
};

}  // namespace

TEST(SliceCommandWorker, ClickingSliceSlicesABoxMesh) {
    const fs::path dir = gui_test::data_dir() / "slice_worker_mesh";
    fs::create_directories(dir);
    const fs::path stl = dir / "box.stl";
    // A flat box, 1000 by 1000 and 100 high, written to a real file, because the worker is a
    // separate program and can't read a scene built in memory.
    test_fixture::write_box_stl(stl, {0, 0, 0}, {1000, 1000, 100});
    WorkerWindow project;
    MainWindow& w = project.w;
    w.central.viewport->add_model_file(stl.string());
    ASSERT_TRUE(w.central.viewport->has_model(stl.string())) << w.central.viewport->model_message;

    const double seconds = project.click_slice();
    std::cout << "[ wall time ] box mesh slice: " << seconds << " s" << std::endl;
    ::testing::Test::RecordProperty("mesh_slice_seconds", std::to_string(seconds));

    const auto started = slice_events(w, "TASK_STARTED");
    // Exactly one start: a click that launched the task twice would fail here.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]->fields["function"], "SlicerAdapter.slice_mesh");
    EXPECT_EQ(started[0]->fields["kwargs"].size(), 59u);
    const auto finished = slice_events(w, "TASK_FINISHED");
    ASSERT_EQ(finished.size(), 1u) << w.log.log->toPlainText().toStdString();
    EXPECT_EQ(finished[0]->fields["ok"], true) << w.log.log->toPlainText().toStdString();
    EXPECT_FALSE(project.gcode_files().empty());
    // The output is checked, then shown in the toolpath workspace.
    EXPECT_TRUE(w.state.last_gcode_validation.has_value());
    // The preview loads as a task of its own after the slice, so its record may arrive later. The
    // check that follows shows whether it came within the 30 seconds.
    wait_until([&] { return !events(w, "PREVIEW_LOAD_FINISHED").empty(); }, 30000);
    ASSERT_EQ(events(w, "PREVIEW_LOAD_FINISHED").size(), 1u);
    EXPECT_EQ(w.toolbars.workspace_bar->current_index(), 2);
    EXPECT_FALSE(w.central.viewport->gcode_segments.empty());

    // The worker's request carries the request's values, normalised.
    const fs::path runs = w.services.slicer->session_root() / "mesh_slice_runs";
    std::vector<fs::path> requests;
    for (const auto& entry : fs::recursive_directory_iterator(runs))
        if (entry.path().filename() == "request.json") requests.push_back(entry.path());
    // A single request file shows that one click led to one run, and makes it certain which
    // request is read below.
    ASSERT_EQ(requests.size(), 1u);
    const Json request = json_io::load_file(requests[0]);
    EXPECT_EQ(request["memory_limit_mb"].dump(), "2048");
    // Compared with what was journalled at the start, not with fixed numbers, so a new default in
    // the form doesn't break this test.
    EXPECT_EQ(request["minimum_corner_speed_percent"], started[0]->fields["kwargs"]["minimum_corner_speed_percent"]);
    EXPECT_EQ(request["island_sequence_levels"], Json::array());
    EXPECT_EQ(request["layer_height"], started[0]->fields["kwargs"]["layer_height"]);
}

TEST(SliceCommandWorker, ClickingSliceSlicesADrawing) {
    const fs::path dir = gui_test::data_dir() / "slice_worker_drawing";
    fs::create_directories(dir);
    const fs::path dxf = dir / "plan.dxf";
    // DXF alternates group codes and values: 90 gives four vertices, 70 with 1 closes the outline,
    // and each 10 and 20 pair is a point, which makes an 800 by 500 rectangle. The stream is a
    // temporary, so the file is written out and closed at the end of this statement, before the
    // viewport opens it.
    std::ofstream(dxf) << "0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n90\n4\n70\n1\n10\n0\n20\n0\n10\n800\n20\n0\n10\n800\n"
                          "20\n500\n10\n0\n20\n500\n0\nENDSEC\n0\nEOF\n";
    WorkerWindow project;
    MainWindow& w = project.w;
    w.central.viewport->add_model_file(dxf.string());
    ASSERT_TRUE(w.central.viewport->has_model(dxf.string())) << w.central.viewport->model_message;

    const double seconds = project.click_slice();
    std::cout << "[ wall time ] drawing slice: " << seconds << " s" << std::endl;
    ::testing::Test::RecordProperty("drawing_slice_seconds", std::to_string(seconds));

    const auto started = slice_events(w, "TASK_STARTED");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]->fields["function"], "SlicerAdapter.slice");
    // The same count as the drawing golden list, here reached through the real window and button.
    EXPECT_EQ(started[0]->fields["kwargs"].size(), 53u);
    const auto finished = slice_events(w, "TASK_FINISHED");
    ASSERT_EQ(finished.size(), 1u) << w.log.log->toPlainText().toStdString();
    EXPECT_EQ(finished[0]->fields["ok"], true) << w.log.log->toPlainText().toStdString();
    EXPECT_FALSE(project.gcode_files().empty());
}
