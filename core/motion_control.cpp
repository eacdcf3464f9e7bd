/*
 * Slows printing moves where a run starts, ends or turns, then bounds how fast the feed may change
 * from one printing move to the next. One array of target feeds, indexed like the moves, carries
 * the work: a parallel pass fills it from the geometry, two sequential sweeps lower it further,
 * and the final loop copies the moves with their new feeds and gathers the report. The sweeps
 * build on finished corner targets, so they must stay after the parallel pass.
 */
#include "core/motion_control.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/parallel.h"
#include "core/pynum.h"

namespace murvane::motion_control {

using json_io::Json;
using pynum::py_max;
using pynum::py_min;

// The two extremes become JSON null when no printing move was seen, so a reader can tell that from
// a real feed rate.
json_io::Json MotionControlReport::to_dict() const {
    Json out = Json::object();
    out["adjusted_print_moves"] = adjusted_print_moves;
    out["minimum_feedrate_mm_min"] = minimum_feedrate_mm_min ? Json(*minimum_feedrate_mm_min) : Json(nullptr);
    out["maximum_feedrate_mm_min"] = maximum_feedrate_mm_min ? Json(*maximum_feedrate_mm_min) : Json(nullptr);
    out["minimum_corner_speed_percent"] = minimum_corner_speed_percent;
    out["maximum_feedrate_step_percent"] = maximum_feedrate_step_percent;
    return out;
}

std::pair<Toolpath, MotionControlReport> apply_corner_speed_control(
    const Toolpath& toolpath, double minimum_corner_speed_percent, double maximum_feedrate_step_percent) {
    const std::vector<ToolpathMove>& moves = toolpath.moves;
    // Percentages become factors held within limits: 60 gives 0.6, 0 gives 0.05 and 250 gives 1.0.
    const double minimum_factor = py_max(0.05, py_min(1.0, minimum_corner_speed_percent / 100.0));
    const double maximum_step = py_max(0.01, py_min(1.0, maximum_feedrate_step_percent / 100.0));

    std::vector<double> targets(moves.size());
    std::vector<std::size_t> printing_indices;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        // Travel moves get their target here and nowhere later. The floor of 1 mm/min also
        // replaces a zero feed.
        targets[i] = py_max(1.0, moves[i].feedrate);
        if (moves[i].printing) printing_indices.push_back(i);
    }

    // Run ends and turns: the slow-down belongs to the move that arrives at the corner. Every move's
    // factor depends on its neighbours alone, so blocks of moves run in parallel; within a block the
    // length leaving one corner is the length arriving at the next, taken once.
    constexpr std::size_t BLOCK = 16384;
    const std::size_t blocks = (printing_indices.size() + BLOCK - 1) / BLOCK;
    parallel::for_each_index(blocks, [&](std::size_t block) {
        const std::size_t first = block * BLOCK;
        const std::size_t last = std::min(printing_indices.size(), first + BLOCK);
        // The move count is no valid index, so it stands for "nothing known yet" and the first
        // turn in a block measures its own incoming length.
        std::size_t known_segment = moves.size();  // the move whose outgoing length is `known_length`
        double known_length = 0.0;
        for (std::size_t n = first; n < last; ++n) {
            const std::size_t i = printing_indices[n];
            const ToolpathMove* previous = i > 0 ? &moves[i - 1] : nullptr;
            const ToolpathMove* following = i + 1 < moves.size() ? &moves[i + 1] : nullptr;
            double factor = 1.0;
            if (previous == nullptr || !previous->printing) factor = minimum_factor;
            if (following == nullptr || !following->printing) factor = py_min(factor, minimum_factor);
            if (previous != nullptr && following != nullptr && previous->printing && following->printing) {
                const double in_x = moves[i].x - previous->x, in_y = moves[i].y - previous->y;
                const double out_x = following->x - moves[i].x, out_y = following->y - moves[i].y;
                const double left = known_segment == i - 1 ? known_length : std::hypot(in_x, in_y);
                const double right = std::hypot(out_x, out_y);
                known_segment = i;
                known_length = right;
                // A segment without length has no direction, and dividing by it would fail, so
                // such a corner keeps its factor.
                if (left > 1e-9 && right > 1e-9) {
                    const double cosine = py_max(-1.0, py_min(1.0, (in_x * out_x + in_y * out_y) / (left * right)));
                    const double turn = std::acos(cosine);
                    // With a floor of 0.6, straight on gives 1.0, a right angle 1 - 0.4 * 0.5 =
                    // 0.8 and a full reversal 0.6.
                    factor = py_min(factor, 1.0 - (1.0 - minimum_factor) * turn / std::numbers::pi);
                }
            }
            targets[i] = py_max(1.0, moves[i].feedrate * factor);
        }
    });

    // Bounded ramps over neighbouring printing moves, forward then backward; never across travel.
    auto ramp = [&](std::size_t i, std::size_t p) {
        const std::size_t distance = i > p ? i - p : p - i;
        if (distance != 1) return;
        const double base = py_max(1.0, moves[i].feedrate);
        // A move programmed at 3000 with step 0.2 beside a neighbour at 1800 may reach 1800 + 600
        // = 2400. Taking the minimum means a ramp never raises a target.
        targets[i] = py_min(targets[i], targets[p] + base * maximum_step);
    };
    // Going forward limits the speeding up after a slow move, going backward the braking before
    // one. Either sweep reads a neighbour it has already lowered, so one slow corner spreads over
    // several moves.
    for (std::size_t n = 1; n < printing_indices.size(); ++n) ramp(printing_indices[n], printing_indices[n - 1]);
    for (std::size_t n = printing_indices.size(); n-- > 1;) ramp(printing_indices[n - 1], printing_indices[n]);

    Toolpath result;
    result.metadata = toolpath.metadata.is_null() ? Json::object() : toolpath.metadata;
    result.moves.reserve(moves.size());
    MotionControlReport report;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const double feed = targets[i];
        const double programmed = moves[i].feedrate;
        if (moves[i].printing) {
            report.minimum_feedrate_mm_min =
                report.minimum_feedrate_mm_min ? py_min(*report.minimum_feedrate_mm_min, feed) : feed;
            report.maximum_feedrate_mm_min =
                report.maximum_feedrate_mm_min ? py_max(*report.maximum_feedrate_mm_min, feed) : feed;
            if (feed < programmed - 1e-6) ++report.adjusted_print_moves;
        }
        ToolpathMove move = moves[i];
        // A difference within rounding leaves the programmed feed exactly as it was.
        if (std::abs(feed - programmed) > 1e-9) move.feedrate = feed;
        result.moves.push_back(move);
    }
    report.minimum_corner_speed_percent = minimum_factor * 100.0;
    report.maximum_feedrate_step_percent = maximum_step * 100.0;
    return {std::move(result), report};
}

}  // namespace murvane::motion_control
