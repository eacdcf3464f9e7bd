#pragma once
// The in-memory toolpath builder for one model of moderate size: reads and joins the models,
// divides the height into layer bands, sections every band, builds its walls, centre-line beads
// and residual hatch, orders the paths and emits the moves with their cumulative volume.
//
// Layers are independent until path planning, so sections, walls, coverage and fill of
// different layers run on a thread pool; their results are consumed in layer order by one serial
// pass (progress, statistics, planning, moves), which makes the output identical to a serial run.
#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/cancel.h"
#include "core/geometry_types.h"
#include "core/json_io.h"
#include "core/mesh_spec.h"
#include "core/toolpath.h"
#include "core/workspace_clip.h"

namespace murvane::mesh_slicer {

// The builder's settings besides the specs, the progress sink and the cancel flag. The first
// five have no meaning of their own as defaults; callers always set them.
struct LegacyBuildSettings {
    std::optional<int> layers;  // keep only the lowest max(1, layers) bands
    double layer_height = 20.0;
    double bead_width = 50.0;
    double flow_multiplier = 1.0;
    double print_feedrate = 7500.0;
    std::optional<double> first_layer_height;
    std::optional<double> minimum_bead_width;  // none: half the bead width
    std::optional<double> maximum_bead_width;  // none: the bead width
    bool thin_internal_fill_enabled = true;
    std::optional<double> travel_feedrate;  // none: print_feedrate
    double connect_tolerance = 1.0;         // only sets the section snap tolerance
    std::string nozzle_path_mode = "on_contour";
    double nozzle_width_mm = 0.0;
    double min_segment_length_mm = 0.25;  // reported only
    int wall_count = 1;
    std::string wall_direction = "inside";
    double wall_overlap_percent = 0.0;
    double infill_density = 0.0;  // range-checked, otherwise without effect
    bool repair_mesh = true;
    std::string surface_mode = "perimeters";
    bool adaptive_layer_enabled = false;
    double adaptive_min_layer_height = 5.0;
    double adaptive_min_overlap = 25.0;
    double adaptive_height_step = 5.0;
    std::string path_direction_mode = "optimized";
    double minimum_seam_spacing_mm = 0.0;
    std::optional<double> island_sequence_height;
    json_io::Json island_sequence_order = nullptr;   // raw operator anchors
    json_io::Json island_sequence_levels = nullptr;  // raw height levels
    std::optional<workspace_clip::Bounds2> clip_bounds;
    std::optional<std::array<double, 2>> clip_z_bounds;  // (zmin, zmax), either order
    std::optional<double> workspace_z_mm;  // a taller model is refused
    long long memory_limit_mb = 2048;      // the run stops with a clear error beyond it
    double earlier_layer_slots = 0.0;      // layer slots of the models sliced before in the same run
};

// One print path of a layer: (points, taper_flow, width_profile). taper_flow asks for the
// seam-zone flow ramp; the width profile (one bead width per point) is set only on centre-line
// beads. The profile sits at index 2 for path record planning.
using MeshPathRecord = std::tuple<Contour, bool, std::optional<std::vector<double>>>;
inline constexpr int MESH_RECORD_WIDTH_PROFILE_INDEX = 2;

// Slices one model (or several joined into one mesh) into a toolpath and its statistics map
// (MeshSliceStats, 18 keys). `threads` 0 uses the process's thread budget, otherwise at most
// that many threads within it; 1 runs the layers on the calling thread. Progress and the cancel flag are used on the calling thread only.
// Errors: OperationInterrupted on cancel; errors::RuntimeError with the operator's message for
// no readable faces, a model outside the Z range, a blocking overhang and an empty result;
// errors of the mesh reader and the geometry services pass through.
std::pair<Toolpath, json_io::Json> build_toolpath_from_mesh_specs_legacy(
    const std::vector<mesh_spec::MeshSpec>& specs, const LegacyBuildSettings& settings,
    const cancel::ProgressCallback& progress_callback = {},
    const cancel::CancelFlag* cancel_event = nullptr, int threads = 0);

}  // namespace murvane::mesh_slicer
