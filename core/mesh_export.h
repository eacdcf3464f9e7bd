#pragma once
// The entry of the mesh route: models and settings of one request in, finished, checked and
// timed G-code files (one per selected machine) and the operator report out.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/cancel.h"
#include "core/json_io.h"
#include "core/mesh_spec.h"
#include "core/workspace_clip.h"

namespace murvane::mesh_slicer {

// The named settings of one export, with their defaults. specs, output_dir and output_stem
// are required.
struct MeshExportSettings {
    std::vector<mesh_spec::MeshSpec> specs;
    std::filesystem::path output_dir;  // created with its parents
    std::string output_stem;           // start of every output file name
    std::string machine = "zu1";       // "zu1", "mach3", "octopus", "reda_r1e" or "all"
    std::optional<int> layers;
    double layer_height = 20.0;
    std::optional<double> first_layer_height;
    double bead_width = 50.0;
    std::optional<double> minimum_bead_width;
    std::optional<double> maximum_bead_width;
    bool thin_internal_fill_enabled = true;
    double flow_multiplier = 1.0;
    double print_feedrate = 7500.0;
    std::optional<double> travel_feedrate;  // none: print_feedrate
    std::string nozzle_path_mode = "on_contour";
    double nozzle_width_mm = 0.0;
    double min_segment_length_mm = 0.25;
    int wall_count = 1;
    std::string wall_direction = "inside";
    double wall_overlap_percent = 0.0;
    double infill_density = 0.0;  // accepted, never used: the builders get 0.0
    bool repair_mesh = true;
    std::string surface_mode = "perimeters";
    std::optional<workspace_clip::Bounds2> clip_bounds;
    std::optional<std::array<double, 2>> clip_z_bounds;
    cancel::ProgressCallback progress_callback;
    const cancel::CancelFlag* cancel_event = nullptr;
    std::optional<std::filesystem::path> mesh_cache_dir;
    long long memory_limit_mb = 2048;
    std::optional<double> workspace_z_mm;
    double head_left_mm = 0.0;
    double head_right_mm = 0.0;
    double head_front_mm = 0.0;
    double head_back_mm = 0.0;
    double head_safety_gap_mm = 0.0;
    double minimum_support_ratio = 0.1;
    double safe_z_mm = 50.0;
    double transition_lift_mm = 0.0;
    double end_z_mm = 200.0;
    double pump_start_delay_ms = 0;
    double pump_stop_advance_mm = 5.0;
    double default_s = 1560;
    std::string extrusion_axis = "A";
    double volume_per_axis_mm3 = 1000.0;
    double volume_per_e_mm3 = 1000.0;
    std::string print_sequence_mode = "by_layer";
    long long sequence_batch_layers = 5;
    std::vector<std::string> model_order;
    bool adaptive_layer_enabled = false;
    double adaptive_min_layer_height = 5.0;
    double adaptive_min_overlap = 25.0;
    double adaptive_height_step = 5.0;
    std::string path_direction_mode = "optimized";
    double minimum_seam_spacing_mm = 0.0;
    double minimum_layer_time_s = 0.0;
    double minimum_corner_speed_percent = 60.0;
    double maximum_feedrate_step_percent = 20.0;
    bool vase_mode = false;
    std::optional<double> island_sequence_height;
    json_io::Json island_sequence_order = nullptr;
    json_io::Json island_sequence_levels = nullptr;
};

// The settings named by a request map (every key but the callback and the cancel flag). A key
// that is not a setting is refused with a TypeError that names it; each value is read with the
// type and range of its row in the request table (core/request_limits): TypeError for a value of
// the wrong kind, ValueError for one out of range, both naming the key, the range and the value.
MeshExportSettings settings_from_request(const json_io::Json& request);

// Slices the models, writes <stem>_<machine>.gcode per selected machine and the operator
// report, and returns the written G-code paths in machine order with the statistics map.
// Its last progress report is 100 "G-code создан". A failed safety check raises RuntimeError
// "Печать заблокирована проверкой безопасности: ..." before any G-code file is written.
std::pair<std::vector<std::filesystem::path>, json_io::Json> export_mesh_gcode(const MeshExportSettings& settings);

namespace detail {
// Each model named by its file with its placed bounds, from the statistics' "model_bounds".
std::vector<workspace_clip::ModelExtent> model_extents(const std::vector<mesh_spec::MeshSpec>& specs,
                                                       const json_io::Json& stats);
// Stores the combined per-object statistics of one-after-another printing in `stats`, then the
// model order and the settings map of the joined run.
void combine_object_statistics(json_io::Json& stats, const std::vector<json_io::Json>& objects,
                               const json_io::Json& model_order, const MeshExportSettings& settings);
}  // namespace detail

}  // namespace murvane::mesh_slicer
