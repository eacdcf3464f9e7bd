/*
 * Gives each statistics key and mode word one shared constant, and pairs keys with their sub-maps
 * as KeyPath entries. Constants in stats name entries at the top of the statistics map; a
 * namespace such as wall_coverage holds the keys found inside the sub-map that
 * stats::WALL_COVERAGE names. summary_keys() joins both levels into one list that callers can
 * walk, so a key newly read by the run summary needs a constant and an entry in that list.
 */
#pragma once
// The words a mesh job shares between its writer (the worker) and its readers (the bridge, the
// desktop): statistics keys and mode words. Readers that must tolerate a missing key read it
// leniently, so a key spelt two ways would silently read as 0; one definition here, and a test
// that reads every bridge key strictly from a real worker run, keep both sides on one spelling.
#include <string_view>
#include <vector>

namespace murvane::job_keys {

// ---- mode words ----

namespace sequence {
// These are plain pointers, so == between two of them compares addresses, not text. Compare
// through std::string_view or std::string when one side comes from parsed data.
inline constexpr const char* BY_LAYER = "by_layer";
inline constexpr const char* SEQUENTIAL = "sequential";
inline constexpr const char* BATCHED = "batched";
inline constexpr const char* ISLANDS = "islands";
}  // namespace sequence

namespace direction {
// Like the sequence words these are values rather than keys, so no entry of summary_keys() refers
// to them; the list names only the key, DIRECTION_MODE.
inline constexpr const char* OPTIMIZED = "optimized";
inline constexpr const char* UNIFIED = "unified";
inline constexpr const char* ALTERNATING = "alternating";
}  // namespace direction

// ---- statistics of a mesh job: top-level keys ----

namespace stats {
// The constants from here to VOLUME_L are paired with a null map in summary_keys(), because their
// values sit directly in the statistics map.
inline constexpr const char* SOURCE_FACES = "source_faces";
inline constexpr const char* LAYERS = "layers";
inline constexpr const char* PRINTED_PATHS = "printed_paths";
inline constexpr const char* SEQUENCE_MODE = "sequence_mode";
inline constexpr const char* PRINT_LENGTH_MM = "print_length_mm";
inline constexpr const char* VOLUME_L = "volume_l";
// Sub-maps.
inline constexpr const char* MESH_SETTINGS = "mesh_settings";
// A sub-map name forms the first half of a KeyPath: WALL_COVERAGE with COVERAGE_RATIO leads to
// "coverage_ratio" inside "wall_coverage".
inline constexpr const char* WALL_COVERAGE = "wall_coverage";
inline constexpr const char* SURFACE_FILL = "surface_fill";
inline constexpr const char* WALL_DISTRIBUTION = "wall_distribution";
inline constexpr const char* NARROW_REGIONS = "narrow_regions";
inline constexpr const char* PATH_PLANNING = "path_planning";
inline constexpr const char* LAYER_TIMING = "layer_timing";
inline constexpr const char* MOTION_CONTROL = "motion_control";
inline constexpr const char* SAFETY = "safety";
inline constexpr const char* OPERATOR_REPORT = "operator_report";
// The keys of this sub-map are not listed in summary_keys(), so a check that walks the list does
// not reach them.
inline constexpr const char* TOPOLOGY_REPAIR = "topology_repair";
}  // namespace stats

// ---- keys inside the sub-maps ----

inline constexpr const char* ANALYZED_LAYERS = "analyzed_layers";  // in several sub-maps

namespace mesh_settings {
inline constexpr const char* ADAPTIVE_LAYER_ENABLED = "adaptive_layer_enabled";
inline constexpr const char* PHYSICAL_LAYER_HEIGHTS_MM = "physical_layer_heights_mm";
inline constexpr const char* TAPERED_ADDITIONAL_WALL_PATHS = "tapered_additional_wall_paths";
}  // namespace mesh_settings

namespace wall_coverage {
// This sub-map also has ANALYZED_LAYERS, which is declared outside the namespace because
// surface_fill and wall_distribution share the key.
inline constexpr const char* COVERAGE_RATIO = "coverage_ratio";
inline constexpr const char* EXCESS_AREA_MM2 = "excess_area_mm2";
inline constexpr const char* BEAD_OVERLAP_AREA_MM2 = "bead_overlap_area_mm2";
inline constexpr const char* TOPOLOGY_SAFE = "topology_safe";
}  // namespace wall_coverage

namespace surface_fill {
// ANALYZED_LAYERS belongs to this group as well. The key alone would fit several sub-maps, so a
// lookup has to name the map too.
inline constexpr const char* SURFACE_PATHS = "surface_paths";
inline constexpr const char* REMAINING_AREA_MM2 = "remaining_area_mm2";
inline constexpr const char* WALL_SURFACE_OVERLAP_MM2 = "wall_surface_overlap_mm2";
}  // namespace surface_fill

namespace wall_distribution {
inline constexpr const char* MINIMUM_ACTUAL_PASSES = "minimum_actual_passes";
inline constexpr const char* MAXIMUM_ACTUAL_PASSES = "maximum_actual_passes";
inline constexpr const char* PASS_COUNT_TRANSITIONS = "pass_count_transitions";
inline constexpr const char* REJECTED_CONFLICTING_OFFSETS = "rejected_conflicting_offsets";
}  // namespace wall_distribution

namespace narrow_regions {
// Unlike wall_coverage, surface_fill and wall_distribution, this group has no ANALYZED_LAYERS
// entry in summary_keys().
inline constexpr const char* MEDIAL_PATHS = "medial_paths";
inline constexpr const char* MINIMUM_ACTUAL_WIDTH_MM = "minimum_actual_width_mm";
inline constexpr const char* MAXIMUM_ACTUAL_WIDTH_MM = "maximum_actual_width_mm";
inline constexpr const char* BRANCHED_PATHS = "branched_paths";
inline constexpr const char* JUNCTIONS = "junctions";
inline constexpr const char* SKIPPED_BELOW_MINIMUM = "skipped_below_minimum";
}  // namespace narrow_regions

namespace path_planning {
inline constexpr const char* PLANNED_LAYERS = "planned_layers";
inline constexpr const char* DIRECTION_MODE = "direction_mode";
inline constexpr const char* SEPARATED_SEAMS = "separated_seams";
inline constexpr const char* SAFE_LIFT_TRANSITIONS = "safe_lift_transitions";
// Left out of summary_keys(), which lists the other four keys of this group.
inline constexpr const char* ESTIMATED_TRAVEL_MM = "estimated_travel_mm";
}  // namespace path_planning

namespace layer_timing {
// The unit ending is part of the key, as with _mm and _mm2 elsewhere. A value stored in another
// unit needs a new key, or existing readers would misread the number.
inline constexpr const char* MINIMUM_LAYER_TIME_S = "minimum_layer_time_s";
inline constexpr const char* PAUSED_LAYERS = "paused_layers";
inline constexpr const char* TOTAL_DWELL_TIME_S = "total_dwell_time_s";
}  // namespace layer_timing

namespace motion_control {
inline constexpr const char* ADJUSTED_PRINT_MOVES = "adjusted_print_moves";
inline constexpr const char* MINIMUM_FEEDRATE_MM_MIN = "minimum_feedrate_mm_min";
}  // namespace motion_control

namespace safety {
inline constexpr const char* MINIMUM_SUPPORT_RATIO = "minimum_support_ratio";
inline constexpr const char* WARNINGS = "warnings";
}  // namespace safety

namespace operator_report {
// The name of the entry inside operator_report, not markup itself.
inline constexpr const char* HTML = "html";
}  // namespace operator_report

namespace topology_repair {
inline constexpr const char* AREA_ERROR_MM2 = "area_error_mm2";
inline constexpr const char* MAXIMUM_AREA_ERROR_MM2 = "maximum_area_error_mm2";
}  // namespace topology_repair

// A key of the statistics map: in a sub-map, or at the top when `map` is null.
struct KeyPath {
    // Test for null before building a std::string or std::string_view from this, since both would
    // read through the pointer.
    const char* map;
    // Set in every entry of summary_keys(). Neither pointer owns its text; the entries there point
    // to string literals, which last as long as the program.
    const char* key;
};

// Every statistics key the bridge's run summary reads.
inline const std::vector<KeyPath>& summary_keys() {
    // A static inside an inline function is one object for the whole program, however many sources
    // include this header. It is built on the first call, and the language makes that construction
    // safe when several threads arrive at once. The order of entries follows the groups above and
    // carries no other rule here.
    static const std::vector<KeyPath> keys = {
        {nullptr, stats::SOURCE_FACES},
        {nullptr, stats::LAYERS},
        {nullptr, stats::PRINTED_PATHS},
        {nullptr, stats::SEQUENCE_MODE},
        {nullptr, stats::PRINT_LENGTH_MM},
        {nullptr, stats::VOLUME_L},
        {stats::MESH_SETTINGS, mesh_settings::ADAPTIVE_LAYER_ENABLED},
        {stats::MESH_SETTINGS, mesh_settings::PHYSICAL_LAYER_HEIGHTS_MM},
        {stats::MESH_SETTINGS, mesh_settings::TAPERED_ADDITIONAL_WALL_PATHS},
        {stats::WALL_COVERAGE, ANALYZED_LAYERS},
        {stats::WALL_COVERAGE, wall_coverage::COVERAGE_RATIO},
        {stats::WALL_COVERAGE, wall_coverage::EXCESS_AREA_MM2},
        {stats::WALL_COVERAGE, wall_coverage::BEAD_OVERLAP_AREA_MM2},
        {stats::WALL_COVERAGE, wall_coverage::TOPOLOGY_SAFE},
        {stats::SURFACE_FILL, ANALYZED_LAYERS},
        {stats::SURFACE_FILL, surface_fill::SURFACE_PATHS},
        {stats::SURFACE_FILL, surface_fill::REMAINING_AREA_MM2},
        {stats::SURFACE_FILL, surface_fill::WALL_SURFACE_OVERLAP_MM2},
        {stats::WALL_DISTRIBUTION, ANALYZED_LAYERS},
        {stats::WALL_DISTRIBUTION, wall_distribution::MINIMUM_ACTUAL_PASSES},
        {stats::WALL_DISTRIBUTION, wall_distribution::MAXIMUM_ACTUAL_PASSES},
        {stats::WALL_DISTRIBUTION, wall_distribution::PASS_COUNT_TRANSITIONS},
        {stats::WALL_DISTRIBUTION, wall_distribution::REJECTED_CONFLICTING_OFFSETS},
        {stats::NARROW_REGIONS, narrow_regions::MEDIAL_PATHS},
        {stats::NARROW_REGIONS, narrow_regions::MINIMUM_ACTUAL_WIDTH_MM},
        {stats::NARROW_REGIONS, narrow_regions::MAXIMUM_ACTUAL_WIDTH_MM},
        {stats::NARROW_REGIONS, narrow_regions::BRANCHED_PATHS},
        {stats::NARROW_REGIONS, narrow_regions::JUNCTIONS},
        {stats::NARROW_REGIONS, narrow_regions::SKIPPED_BELOW_MINIMUM},
        {stats::PATH_PLANNING, path_planning::PLANNED_LAYERS},
        {stats::PATH_PLANNING, path_planning::DIRECTION_MODE},
        {stats::PATH_PLANNING, path_planning::SEPARATED_SEAMS},
        {stats::PATH_PLANNING, path_planning::SAFE_LIFT_TRANSITIONS},
        {stats::LAYER_TIMING, layer_timing::MINIMUM_LAYER_TIME_S},
        {stats::LAYER_TIMING, layer_timing::PAUSED_LAYERS},
        {stats::LAYER_TIMING, layer_timing::TOTAL_DWELL_TIME_S},
        {stats::MOTION_CONTROL, motion_control::ADJUSTED_PRINT_MOVES},
        {stats::MOTION_CONTROL, motion_control::MINIMUM_FEEDRATE_MM_MIN},
        {stats::SAFETY, safety::MINIMUM_SUPPORT_RATIO},
        {stats::SAFETY, safety::WARNINGS},
        {stats::OPERATOR_REPORT, operator_report::HTML},
    };
    // Returned by reference to the one shared list, so callers may keep the reference while the
    // program runs and need no copy.
    return keys;
}

}  // namespace murvane::job_keys
