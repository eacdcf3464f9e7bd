#pragma once
// How the printed paths of a run meet, gathered from figures already in the run statistics:
// geometric conflicts, bead overlap, medial-network junctions, wall-count changes and corner
// speed adjustments.
#include "core/json_io.h"

namespace murvane::junction_analysis {

// Keys in order: "geometric_conflicts", "material_overlap_area_mm2", "narrow_region_branches",
// "wall_count_transitions", "dynamic_speed_adjustments", "topology_safe", "classification"
// {"geometric", "material", "transition", "dynamic"}.
using JunctionSummary = json_io::Json;

// Reads the "wall_coverage", "narrow_regions", "wall_distribution" and "motion_control" maps of
// the run statistics; a missing, null or empty map and a missing, null or false counter count as
// 0. TypeError when a nested entry is not a map or a counter is not a number.
JunctionSummary classify_path_junctions(const json_io::Json& stats);

}  // namespace murvane::junction_analysis
