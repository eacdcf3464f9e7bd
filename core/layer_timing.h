#pragma once
// Minimum layer time: how long the machine spends on each layer and, for a layer finished
// too soon, the pause to make after its last printing move.
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/json_io.h"
#include "core/toolpath.h"

namespace murvane::layer_timing {

// Move index (0-based position in Toolpath::moves) -> pause in seconds before that move.
// Every value exceeds 0.000001.
using LayerDwellSchedule = std::map<std::int64_t, double>;

struct LayerTimingEntry {
    double z_mm = 0.0;             // printing z rounded to six decimals
    double active_time_s = 0.0;    // machine time credited to the layer
    double required_time_s = 0.0;  // the minimum in force for the call
    double dwell_time_s = 0.0;     // shortfall, also when no pause was scheduled
    std::optional<std::int64_t> insert_before_move;

    // Keys in field order; values unrounded; an absent index as null.
    json_io::Json to_dict() const;

    friend bool operator==(const LayerTimingEntry&, const LayerTimingEntry&) = default;
};

// Layers are the printing moves sharing z (six decimals), in order of first appearance. A
// move's time (3-D length / feed) goes to the layer of the latest printing move, so the travel
// to the next layer shortens the earlier layer's pause. The last layer never gets a pause.
std::pair<LayerDwellSchedule, std::vector<LayerTimingEntry>> calculate_layer_timing(
    const Toolpath& toolpath, double minimum_layer_time_s);

}  // namespace murvane::layer_timing
