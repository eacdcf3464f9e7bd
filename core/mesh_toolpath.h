#pragma once
// Helpers that both mesh toolpath builders share: planning of path records through the layer
// path planner, the statistics accumulators of a slicing run, wall path helpers, open path
// clipping and layer bands. Part of the mesh_slicer module, in files of their own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/adaptive_layer.h"
#include "core/geometry_types.h"
#include "core/island_sequence.h"
#include "core/json_io.h"
#include "core/layer_topology.h"
#include "core/mesh_spec.h"
#include "core/offset.h"
#include "core/path_planning.h"
#include "core/surface_fill.h"
#include "core/toolpath.h"
#include "core/wall_coverage.h"
#include "core/workspace_clip.h"

namespace murvane::mesh_slicer {

// ---- wall path helpers ----

// Nozzle centre-lines of a layer's cleaned closed contours: on the contour ("on_contour", the
// default, and any unknown word), or half the nozzle width inside or outside the material
// ("inside", "outside"; trimmed, any case). An offset that leaves nothing gives no rings.
Contours apply_nozzle_path_offset(const Contours& source_paths, std::string_view mode = "on_contour",
                                  double nozzle_width_mm = 0.0);

// One flag per path, true for an additional (secondary) wall: a path farther than
// max(0.01, |wall_step_mm| / 4) mm from every primary wall. Without GEOS, or when the geometric
// test fails, a path is additional when its points (4 decimals) match no primary path.
std::vector<bool> classify_additional_wall_paths(const Contours& paths, const Contours& primary_paths,
                                                 double wall_step_mm);

// Material multipliers per segment: 0.25 rising to 1.0 over a ramp of twice the bead width
// (10 % to 25 % of the path) from each end, taken at segment midpoints; all 1.0 when disabled.
std::vector<double> tapered_path_segment_multipliers(const Contour& path, double bead_width_mm, bool enabled);
// The same from the segment lengths (segment_lengths), for callers that need the lengths as well.
std::vector<double> tapered_segment_multipliers(const std::vector<double>& lengths, double bead_width_mm, bool enabled);
// Length of every segment of a path, one per pair of neighbouring points.
std::vector<double> segment_lengths(const Contour& path);

// What the printing moves of one planned path are made of.
struct PrintingMoves {
    double bead_width = 0.0;
    double layer_height = 0.0;  // the path's effective height
    double flow_multiplier = 1.0;
    double z = 0.0;
    double feedrate = 0.0;
    bool taper_flow = false;
    const std::vector<double>* width_profile = nullptr;  // widths at the points; none: the bead width
};
// Appends the printing moves along `path` from its first point (the travel there is the caller's):
// segments of 0.001 mm or less are skipped; `volume` and `total_length` grow by each move's share.
// IndexError when the width profile is shorter than the path.
void append_printing_moves(std::vector<ToolpathMove>& moves, const Contour& path, const PrintingMoves& m,
                           double& volume, double& total_length);

// ---- open path clipping ----

// Open chains cut to the bed rectangle (boundary included); nothing is closed along the edge.
// Without bounds, or without GEOS, the paths come back unchanged.
Contours clip_open_paths(const Contours& paths, const std::optional<workspace_clip::Bounds2>& bounds_xy);

// ---- layer bands ----

// (low, high) in mm; high above low.
using LayerBand = std::pair<double, double>;
using LayerBands = std::vector<LayerBand>;

namespace detail {

// ---- statistics maps ----

// Adds to a totals entry, keeping an integer entry integral.
void add_int(json_io::Json& totals, const char* key, std::int64_t value);
void add_float(json_io::Json& totals, const char* key, double value);
// An entry of a section or layer info map: missing or null counts as 0 / false.
std::int64_t info_int(const json_io::Json& info, const char* key);
bool info_flag(const json_io::Json& info, const char* key);
// The "narrow_regions" statistics of a run: counts and the narrowest and widest bead laid
// (null when no narrow region was printed).
json_io::Json narrow_region_stats(std::int64_t medial_paths, std::int64_t removed_boundary_paths,
                                  std::int64_t skipped_below_minimum, std::int64_t branched_paths,
                                  std::int64_t junctions, const std::vector<double>& actual_widths);

// ---- path record planning ----

// A path record is tuple-like: element 0 the path (Contour); the element at
// width_profile_index, when it is an optional width profile, follows the planned vertex order.
struct PathRecordPlanOptions {
    std::string direction_mode = "optimized";
    std::int64_t layer_index = 0;
    std::optional<Point2> current_point;
    double minimum_seam_spacing_mm = 0.0;
    int width_profile_index = -1;
};

template <class Record>
struct PlannedRecords {
    std::vector<Record> records;
    path_planning::LayerPathPlanningReport report;
};

template <class Record>
struct PlannedIslandRecords {
    std::vector<Record> records;
    std::vector<path_planning::LayerPathPlanningReport> reports;
};

namespace record_impl {

using WidthProfile = std::optional<std::vector<double>>;

template <class Record, std::size_t... I>
void remap_profile(Record& record, int index, const Contour& unplanned, const Contour& planned,
                   std::index_sequence<I...>) {
    auto visit = [&](auto constant) {
        constexpr std::size_t i = decltype(constant)::value;
        using Element = std::remove_cvref_t<std::tuple_element_t<i, Record>>;
        if constexpr (std::is_same_v<Element, WidthProfile>) {
            if (static_cast<int>(i) == index && std::get<i>(record).has_value()) {
                std::get<i>(record) = path_planning::remap_path_values(unplanned, std::get<i>(record), planned);
            }
        }
    };
    (visit(std::integral_constant<std::size_t, I>{}), ...);
}

}  // namespace record_impl

template <class Record>
PlannedRecords<Record> plan_mesh_path_records(const std::vector<Record>& records,
                                              const PathRecordPlanOptions& options) {
    Contours paths;
    paths.reserve(records.size());
    for (const Record& record : records) paths.push_back(std::get<0>(record));
    path_planning::LayerPlanOptions plan_options;
    plan_options.direction_mode = options.direction_mode;
    plan_options.layer_index = options.layer_index;
    plan_options.current_point = options.current_point;
    plan_options.minimum_seam_spacing_mm = options.minimum_seam_spacing_mm;
    path_planning::LayerPlan plan = path_planning::plan_paths_for_layer(paths, plan_options);

    PlannedRecords<Record> result;
    result.report = plan.report;
    result.records.reserve(plan.paths.size());
    for (path_planning::PlannedLayerPath& planned : plan.paths) {
        Record record = records.at(static_cast<std::size_t>(planned.source_index));
        Contour unplanned = std::move(std::get<0>(record));
        std::get<0>(record) = std::move(planned.points);
        constexpr std::size_t size = std::tuple_size_v<Record>;
        if (options.width_profile_index >= 0 && static_cast<std::size_t>(options.width_profile_index) < size) {
            record_impl::remap_profile(record, options.width_profile_index, unplanned, std::get<0>(record),
                                       std::make_index_sequence<size>{});
        }
        result.records.push_back(std::move(record));
    }
    return result;
}

// Records grouped by their nearest island centre (already normalised anchors), each group
// planned from where the previous one ended; one report per non-empty group. Without centres
// the records are planned as one group.
template <class Record>
PlannedIslandRecords<Record> plan_mesh_path_records_by_islands(const std::vector<Record>& records,
                                                               const PathRecordPlanOptions& options,
                                                               const std::vector<Point2>& centres) {
    PlannedIslandRecords<Record> result;
    if (centres.empty()) {
        PlannedRecords<Record> whole = plan_mesh_path_records(records, options);
        result.records = std::move(whole.records);
        result.reports.push_back(std::move(whole.report));
        return result;
    }
    std::vector<std::vector<Record>> groups(centres.size());
    for (const Record& record : records) {
        const int index = island_sequence::path_island_index(std::get<0>(record), centres);
        groups.at(static_cast<std::size_t>(index)).push_back(record);
    }
    PathRecordPlanOptions group_options = options;
    for (const std::vector<Record>& group : groups) {
        if (group.empty()) continue;
        PlannedRecords<Record> planned = plan_mesh_path_records(group, group_options);
        if (!planned.records.empty() && !std::get<0>(planned.records.back()).empty()) {
            group_options.current_point = std::get<0>(planned.records.back()).back();
        }
        for (Record& record : planned.records) result.records.push_back(std::move(record));
        result.reports.push_back(std::move(planned.report));
    }
    return result;
}

// Raw island anchors as the request stores them; malformed and non-finite items are dropped.
template <class Record>
PlannedIslandRecords<Record> plan_mesh_path_records_by_islands(const std::vector<Record>& records,
                                                               const PathRecordPlanOptions& options,
                                                               const json_io::Json& island_centers) {
    return plan_mesh_path_records_by_islands(records, options, island_sequence::normalise_island_order(island_centers));
}

// Path planning totals: "direction_mode", "planned_layers", "reordered_paths", "reversed_paths",
// "separated_seams", "estimated_travel_mm".
json_io::Json new_path_planning_totals(std::string_view direction_mode);
void accumulate_path_planning(json_io::Json& totals, const path_planning::LayerPathPlanningReport& report);

// ---- statistics accumulators ----
// Raw totals are changed in place; finalising works on a copy.

json_io::Json new_wall_coverage_totals();
// The summing half of recording a layer's coverage, for builders that analyse on worker threads.
void record_wall_coverage_report(json_io::Json& totals, const wall_coverage::WallCoverageReport& report);
// A layer at height z whose coverage the geometry library could not measure: not counted, and
// named in the totals' "warnings" list (present only when there is one).
void record_unchecked_wall_coverage(json_io::Json& totals, double z);
// The builders' error for a geometry library failure they cannot get past, naming the models.
std::string geometry_failure_message(const std::vector<mesh_spec::MeshSpec>& specs);
void record_wall_coverage(json_io::Json& totals, const Contours& target_paths, const Contours& nozzle_paths,
                          double bead_width, const wall_coverage::WidthProfiles& width_profiles = {});
// Adds "coverage_ratio", "excess_ratio" and "topology_safe".
json_io::Json finalize_wall_coverage(const json_io::Json& totals);

json_io::Json new_surface_fill_totals();
void record_surface_fill(json_io::Json& totals, const surface_fill::ResidualSurfaceResult& result);
// Adds "remaining_ratio" and "excess_ratio".
json_io::Json finalize_surface_fill(const json_io::Json& totals);

// requested_wall_count is truncated to an integer and raised to at least 1.
json_io::Json new_wall_distribution_stats(double requested_wall_count);
// Layers without base contours are not counted.
void record_wall_distribution(json_io::Json& stats, std::int64_t base_count, std::int64_t path_count);
// Working keys (leading underscore) are dropped; no recorded layer gives a minimum of 0.0.
json_io::Json finalize_wall_distribution(const json_io::Json& stats);

json_io::Json new_topology_repair_totals();
// The repair report as a map; absent keys count as 0.
void accumulate_topology_repair(json_io::Json& totals, const json_io::Json& report);
void accumulate_topology_repair(json_io::Json& totals, const offset::TopologyRepairReport& report);

// ---- missing layers ----

// A layer inside the model whose plane the faces cross but which gives nothing to print: a hole
// in the surface cost it.
inline bool layer_is_missing(std::int64_t raw_segments, std::size_t printable_records) {
    return raw_segments > 0 && printable_records == 0;
}

// A layer that came out empty: its number in its model's layer grid (from 1) and its height.
struct MissingLayer {
    std::int64_t number = 0;
    double z = 0.0;
};

// Adds "missing_layer_heights_mm", "empty_layer_ranges" (one {"first_layer", "last_layer",
// "z_from_mm", "z_to_mm"} per run of consecutive layers) and one run warning per range, in the
// order given; nothing when there are none, so sound runs keep their statistics as they were.
void add_missing_layer_warning(json_io::Json& stats, const std::vector<MissingLayer>& layers);
// The run warning of one range: "Слой 29 (Z 580 мм) ..." or "Слои 29–30 (Z 580–600 мм) ...".
std::string empty_layer_warning(std::int64_t first, std::int64_t last, double z_from, double z_to);

// ---- layer bands ----

// Bands of the nominal height over [lower_z, upper_z], the first one of its own height; each top
// is the previous top plus the nominal height, the last one cut at upper_z.
LayerBands fixed_layer_intervals(double lower_z, double upper_z, double layer_height,
                                 std::optional<double> first_layer_height = std::nullopt);
// Adaptive bands with their bottom replaced by one band of the first-layer height; bands the
// source leaves uncovered below the top are filled with nominal ones.
LayerBands apply_first_layer_override(const LayerBands& intervals, double lower_z, double upper_z,
                                      double layer_height, std::optional<double> first_layer_height);

// One recommendation per layer of the topology report: the snapshot's recommended height, or the
// nominal height where it has none (or zero); unlimited raw height; printable unless critical.
std::vector<adaptive_layer::AdaptiveLayerRecommendation> adaptive_recommendations_from_report(
    const layer_topology::LayerTopologyReport& report, double nominal_height);

}  // namespace detail

}  // namespace murvane::mesh_slicer
