#pragma once
// Four figures of a finished toolpath for the operator: printed and travelled XY length, the
// extruded volume and a feed-rate time estimate (no acceleration, dwell or Z motion).
#include "core/toolpath.h"

namespace murvane::stats {

struct ToolpathStats {
    double print_length_mm = 0.0;
    double travel_length_mm = 0.0;
    double total_volume_mm3 = 0.0;   // flow of the last move
    double estimated_time_min = 0.0;
};

ToolpathStats calculate_toolpath_stats(const Toolpath& toolpath);

}  // namespace murvane::stats
