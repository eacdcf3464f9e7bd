#pragma once
// The named parameters of one slice request, gathered on the GUI thread from the settings form,
// the merged profile values, the postprocessor, the work area, three preferences and the
// placement dock. Each field is named after the bridge parameter it feeds and keeps the value
// exactly as its source gave it (an integer stays an integer), so the journalled call shows what
// was asked; the bridge converts and clamps when the job runs.
#include <optional>
#include <string>
#include <vector>

#include "core/json_io.h"
#include "core/project_settings.h"

namespace murvane::ui {
class PlacementDock;
}

namespace murvane::slicer_adapter {
struct MeshSliceParameters;
struct DxfSliceParameters;
}  // namespace murvane::slicer_adapter

namespace murvane::main {

// Machine key, trusted script path and the script's digest (both none without a script).
struct PostprocessorRuntime {
    std::string machine;
    std::optional<std::string> script;
    std::optional<std::string> sha256;
    bool operator==(const PostprocessorRuntime&) const = default;
};

// Everything a request reads besides the settings map, the profile map and the placement dock.
struct SliceInputs {
    PostprocessorRuntime runtime;
    double workspace_x = 0.0;
    double workspace_y = 0.0;
    double workspace_z = 0.0;
    std::string workspace_origin = "front_left";
    long long postprocess_timeout_seconds = 60;
    long long postprocess_output_limit_kb = 512;
    long long memory_limit_mb = 2048;  // meshes only
};

// The inputs a settings record gives: the work area and its origin ("front_left" when the origin
// has no current item); the preferences keep their defaults.
SliceInputs slice_inputs(const project_settings::ProjectSettings& settings, const PostprocessorRuntime& runtime);

// 59 values, in call order. Settings rows hold the form's value or the row's default; rows that
// may carry no value are empty optionals then. Profile rows are copied from the merged map.
struct MeshSliceParameters {
    std::string machine;
    std::optional<json_io::Json> layer_height;
    std::optional<json_io::Json> first_layer_height;
    json_io::Json vase_mode;
    std::optional<json_io::Json> bead_width;
    json_io::Json minimum_bead_width;
    json_io::Json maximum_bead_width;
    std::optional<json_io::Json> flow_multiplier;
    json_io::Json print_feedrate;
    json_io::Json travel_feedrate;
    json_io::Json nozzle_path_mode;
    json_io::Json min_segment_length_mm;
    json_io::Json nozzle_width_mm;
    json_io::Json thin_internal_fill_enabled;
    json_io::Json wall_count;
    json_io::Json wall_direction;
    json_io::Json wall_overlap_percent;
    json_io::Json repair_mesh;
    json_io::Json surface_mode;
    double workspace_x = 0.0;
    double workspace_y = 0.0;
    double workspace_z = 0.0;
    std::string workspace_origin;
    bool clip_to_workspace = true;
    std::optional<std::string> postprocess_script;
    std::optional<std::string> postprocess_sha256;
    long long postprocess_timeout_seconds = 0;
    long long postprocess_output_limit_kb = 0;
    long long memory_limit_mb = 0;
    json_io::Json head_left_mm;
    json_io::Json head_right_mm;
    json_io::Json head_front_mm;
    json_io::Json head_back_mm;
    json_io::Json head_safety_gap_mm;
    json_io::Json minimum_support_ratio;
    json_io::Json safe_z_mm;
    json_io::Json transition_lift_mm;
    json_io::Json end_z_mm;
    json_io::Json pump_start_delay_ms;
    json_io::Json pump_stop_advance_mm;
    json_io::Json default_s;
    json_io::Json extrusion_axis;
    json_io::Json volume_per_axis_mm3;
    json_io::Json volume_per_e_mm3;
    std::string print_sequence_mode;
    long long sequence_batch_layers = 1;
    std::vector<std::string> model_order;
    json_io::Json adaptive_layer_enabled;
    json_io::Json adaptive_min_layer_height;
    json_io::Json adaptive_min_overlap;
    json_io::Json adaptive_height_step;
    json_io::Json path_direction_mode;
    json_io::Json minimum_seam_spacing_mm;
    json_io::Json minimum_layer_time_s;
    json_io::Json minimum_corner_speed_percent;
    json_io::Json maximum_feedrate_step_percent;
    std::optional<double> island_sequence_height;  // "islands" only
    json_io::Json island_sequence_order = json_io::Json::array();
    json_io::Json island_sequence_levels = json_io::Json::array();

    // Name to value in call order; no value is null.
    json_io::Json named_values() const;
    // The bridge's call values: converted as the bridge takes them, its own defaults for the
    // parameters the request leaves out. Raises on a value that does not convert.
    slicer_adapter::MeshSliceParameters for_bridge() const;
};

// 28 named values in call order, then the entries of the drawing parameter map.
struct ContourSliceParameters {
    std::string machine;
    double model_move_x = 0.0;
    double model_move_y = 0.0;
    double model_rotate_z = 0.0;
    double model_scale = 1.0;
    double workspace_x = 0.0;
    double workspace_y = 0.0;
    double workspace_z = 0.0;
    std::string workspace_origin;
    bool clip_to_workspace = true;
    std::optional<std::string> postprocess_script;
    std::optional<std::string> postprocess_sha256;
    long long postprocess_timeout_seconds = 0;
    long long postprocess_output_limit_kb = 0;
    json_io::Json safe_z_mm;
    json_io::Json transition_lift_mm;
    json_io::Json end_z_mm;
    json_io::Json nozzle_diameter;
    json_io::Json travel_feedrate;
    json_io::Json pump_start_delay_ms;
    json_io::Json pump_stop_advance_mm;
    json_io::Json default_s;
    json_io::Json extrusion_axis;
    json_io::Json volume_per_axis_mm3;
    json_io::Json volume_per_e_mm3;
    json_io::Json minimum_layer_time_s;
    json_io::Json minimum_corner_speed_percent;
    json_io::Json maximum_feedrate_step_percent;
    json_io::Json dxf_values = json_io::Json::object();  // 25 entries, see contour_dxf_values

    json_io::Json named_values() const;
    slicer_adapter::DxfSliceParameters for_bridge() const;
};

// A merged profile value, with no fallback: KeyError naming the key when it is absent.
const json_io::Json& required_profile_value(const json_io::Json& profile, const char* key);

// Mesh route. The placement dock's island choices are asked only in its "islands" mode.
MeshSliceParameters mesh_slice_parameters(const json_io::Json& settings, const json_io::Json& profile,
                                          const SliceInputs& inputs, const ui::PlacementDock& placement);
// The same with the stored placement choices (sequence mode, model order, island levels) taken
// from the project's record; the batch size and the island section from the dock.
MeshSliceParameters mesh_slice_parameters(const json_io::Json& settings, const json_io::Json& profile,
                                          const SliceInputs& inputs, const project_settings::PlacementSettings& stored,
                                          const ui::PlacementDock& placement);

// Drawing route: the 21 drawing settings copied strictly (KeyError naming a missing one), the
// profile's print feed rate in place of the form's, the profile's tiny-contour limit and one
// "inside" wall with no overlap.
json_io::Json contour_dxf_values(const json_io::Json& settings, const json_io::Json& profile);
ContourSliceParameters contour_slice_parameters(json_io::Json dxf_values, const json_io::Json& profile,
                                                const SliceInputs& inputs);

}  // namespace murvane::main
