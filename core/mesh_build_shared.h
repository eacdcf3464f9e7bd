#pragma once
// What both mesh builders (core/mesh_builder, core/mesh_compact) and the dispatch between them
// share: the build settings, the bounds checked before any band is made, the island order by
// height, the process's memory and the clean-up rule of the wall chains.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/geometry_types.h"
#include "core/island_sequence.h"
#include "core/json_io.h"
#include "core/workspace_clip.h"

namespace murvane::mesh_slicer {

// Every builder setting except the specs, the progress callback and the cancel flag, with the
// builders' defaults. The first five are required by the builders; the export driver always
// sets them.
struct MeshBuildSettings {
    std::optional<int> layers;          // at most this many layer bands; none: the whole height
    double layer_height = 20.0;         // mm
    double bead_width = 50.0;           // mm
    double flow_multiplier = 1.0;
    double print_feedrate = 7500.0;     // mm/min
    std::optional<double> first_layer_height;
    std::optional<double> minimum_bead_width;
    std::optional<double> maximum_bead_width;
    bool thin_internal_fill_enabled = true;
    std::optional<double> travel_feedrate;  // none: print_feedrate
    double connect_tolerance = 1.0;
    std::string nozzle_path_mode = "on_contour";
    double nozzle_width_mm = 0.0;
    double min_segment_length_mm = 0.25;
    int wall_count = 1;
    std::string wall_direction = "inside";
    double wall_overlap_percent = 0.0;
    double infill_density = 0.0;
    bool repair_mesh = true;
    std::string surface_mode = "perimeters";
    std::optional<workspace_clip::Bounds2> clip_bounds;
    std::optional<std::array<double, 2>> clip_z_bounds;  // (zmin, zmax)
    // Only the disk-backed builder reads these four.
    std::optional<std::filesystem::path> mesh_cache_dir;
    long long memory_limit_mb = 2048;
    double transition_lift_mm = 0.0;
    std::optional<double> workspace_z_mm;
    bool adaptive_layer_enabled = false;
    double adaptive_min_layer_height = 5.0;
    double adaptive_min_overlap = 25.0;
    double adaptive_height_step = 5.0;
    std::string path_direction_mode = "optimized";
    double minimum_seam_spacing_mm = 0.0;
    std::optional<double> island_sequence_height;
    json_io::Json island_sequence_order = nullptr;   // raw operator anchors, or null
    json_io::Json island_sequence_levels = nullptr;  // raw height levels, or null
    // Layer slots of the models sliced before in the same run: all of them together are bounded.
    double earlier_layer_slots = 0.0;
};

// The island anchors that apply at z_value: those of the highest level at or below it (1e-06 mm
// tolerance); empty below the first level. Shared by both mesh builders.
std::vector<Point2> island_order_for_z(const std::vector<island_sequence::IslandLevel>& levels, double z_value);

// Resident memory of this process in MiB; none when the system does not tell.
std::optional<double> process_memory_mb();

namespace detail {
struct ExtentLimits {
    double layer_height = 20.0;
    std::optional<double> first_layer_height;
    bool adaptive_layer_enabled = false;
    double adaptive_min_layer_height = 5.0;
    std::optional<double> workspace_z_mm;
    bool clip_z = false;
    double earlier_layer_slots = 0.0;  // planned by the models sliced before in the same run
};
// Bounds the work before any band is made: RuntimeError for placed bounds (xmin, ymin, zmin,
// xmax, ymax, zmax) that are not finite, a model taller than the machine when no Z clip is
// asked, more than 200 000 layer slots (for this model, or with the earlier models of the run)
// and a model wider or taller than a kilometre.
void check_slicing_extent(const std::array<double, 6>& bounds, const ExtentLimits& limits);
// The thinnest layer the settings can make and the layer slots of a model at that height.
double thinnest_layer(const ExtentLimits& limits);
double layer_slot_estimate(const std::array<double, 6>& bounds, const ExtentLimits& limits);
// RuntimeError when the layer slots of all models of a run together pass the limit.
void check_total_layers(double total, const ExtentLimits& limits);

// The first step of both wall chains: the section contours cleaned and rid of the tessellation's
// chords within the clean-up tolerance, in every nozzle mode (an offset first wall follows the
// section's vertices). Without it a finely meshed model prints a move per facet.
Contours clean_section_contours(const Contours& section, double cleanup_tolerance_mm, double min_area);
// The last step of both wall chains, after the final repair: where a segment of a wall ring is
// shorter than min_segment_mm, the end of it that lies closer to the chord of its neighbours is
// dropped if that moves the ring by less than tolerance_mm; a ring that collapses (fewer than
// three points, or less area than min_area, or turned over) goes. A ring without such a segment
// is left as it is. Without it a fine mesh leaves sub-bead slivers where walls meet and moves too
// short to print.
Contours drop_short_ring_segments(Contours rings, double min_segment_mm, double tolerance_mm, double min_area);
// The shortest wall segment both wall chains keep: the operator's minimum, but never less than
// what the G-code check lists as a short printing move (0.05 mm).
double shortest_wall_segment(double min_segment_length_mm);
// Whether both wall chains regularise the walls after the bed clip and clip them again: always
// where the first wall lies on the contour, otherwise only where the clip cut a wall.
bool regularise_clipped_walls(const std::string& nozzle_path_mode, int clipped_paths);
}  // namespace detail

}  // namespace murvane::mesh_slicer
