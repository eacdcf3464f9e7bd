/*
 * Walks consecutive moves and books each XY segment under the printing flag and feed of the move
 * it ends at.
 */
#include "core/stats.h"

#include <cmath>

namespace murvane::stats {

ToolpathStats calculate_toolpath_stats(const Toolpath& toolpath) {
    ToolpathStats result;
    const auto& moves = toolpath.moves;
    for (std::size_t i = 1; i < moves.size(); ++i) {
        const ToolpathMove& last = moves[i - 1];
        const ToolpathMove& move = moves[i];
        const double dist = std::hypot(move.x - last.x, move.y - last.y);
        if (move.printing) {
            result.print_length_mm += dist;
        } else {
            result.travel_length_mm += dist;
        }
        // A feed of zero or below still adds length but no time, which also avoids dividing by
        // zero.
        if (move.feedrate > 1e-9) result.estimated_time_min += dist / move.feedrate;
    }
    if (!moves.empty()) result.total_volume_mm3 = moves.back().flow;
    return result;
}

}  // namespace murvane::stats
