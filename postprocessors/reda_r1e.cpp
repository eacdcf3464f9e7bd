/*
 * Rewrites a toolpath into motion and pump lines after three preparing steps: print paths are
 * thinned and filtered, a common height offset is found, and a pump stop point is placed near the
 * end of each path. The steps must run in that order, because the offset and the stop points are
 * worked out from the prepared moves and the stops share their indices. The export then walks
 * those moves once, tracking the last written position and whether the pump runs. A move can
 * become a plain motion, a motion split at the pump stop, or a slowed corner.
 */
#include "postprocessors/reda_r1e.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

#include "core/pynum.h"

namespace murvane::reda_r1e {

using machine_postprocessor::detail::GcodeText;
namespace mp = machine_postprocessor::detail;

namespace {
constexpr const char* WRITER = "REDA-R1e";

// Measured in the plane only, so a change of height adds nothing to path lengths or pump stop
// distances.
double xy_distance(const ToolpathMove& a, const ToolpathMove& b) { return std::hypot(b.x - a.x, b.y - a.y); }
}  // namespace

// ---------------------------------------------------------------- path thinning

namespace detail {

// Projects the point on the line and clamps the foot to the segment. For the segment (0,0)-(10,0),
// the point (3,4) has ratio 0.3 and distance 4, while (13,4) has ratio 1.3, clamped to 1, and
// distance 5 from the end.
double point_segment_distance(Point2 point, Point2 start, Point2 end) {
    const double dx = end.x - start.x;
    const double dy = end.y - start.y;
    const double length_sq = dx * dx + dy * dy;
    // Keeps the division below from a zero length; 1e-18 is the square of 1e-9.
    if (length_sq <= 1e-18) return std::hypot(point.x - start.x, point.y - start.y);
    double ratio = ((point.x - start.x) * dx + (point.y - start.y) * dy) / length_sq;
    ratio = std::max(0.0, std::min(1.0, ratio));
    return std::hypot(point.x - (start.x + ratio * dx), point.y - (start.y + ratio * dy));
}

// With tolerance 0.2, the points (0,0), (5,0.1), (10,0) keep only the two ends, since 0.1 is
// within tolerance. With (5,3) in the middle that point is kept and both halves are examined in
// turn. A tolerance of zero or less keeps every point.
std::vector<std::size_t> rdp_indices(std::span<const Point2> points, double tolerance) {
    const std::size_t n = points.size();
    std::vector<std::size_t> out;
    if (n <= 2 || tolerance <= 0.0) {
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) out.push_back(i);
        return out;
    }
    std::vector<char> keep(n, 0);
    keep[0] = keep[n - 1] = 1;
    // An explicit stack: a long run must not bound the call depth.
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, n - 1}};
    while (!stack.empty()) {
        const auto [first, last] = stack.back();
        stack.pop_back();
        // Starts below zero so that even a point lying on the chord can be selected; a range
        // without inner points selects nothing and ends there.
        double maximum = -1.0;
        std::optional<std::size_t> selected;
        for (std::size_t index = first + 1; index < last; ++index) {
            const double distance = point_segment_distance(points[index], points[first], points[last]);
            if (distance > maximum) {
                maximum = distance;
                selected = index;
            }
        }
        if (selected && maximum > tolerance) {
            keep[*selected] = 1;
            stack.emplace_back(first, *selected);
            stack.emplace_back(*selected, last);
        }
    }
    // Ranges are handled in stack order, so the result is read from the flags to come out
    // ascending.
    for (std::size_t i = 0; i < n; ++i) {
        if (keep[i]) out.push_back(i);
    }
    return out;
}

std::vector<std::size_t> simplify_print_indices(const ToolpathMove* anchor, std::span<const ToolpathMove> printed,
                                                double tolerance) {
    std::vector<std::size_t> out;
    // Two or fewer printed moves are returned as they are, even when an anchor would give a third
    // point to compare.
    if (tolerance <= 0.0 || printed.size() <= 2) {
        out.reserve(printed.size());
        for (std::size_t i = 0; i < printed.size(); ++i) out.push_back(i);
        return out;
    }
    std::vector<Point2> points;
    points.reserve(printed.size() + 1);
    if (anchor != nullptr) points.push_back({anchor->x, anchor->y});
    for (const ToolpathMove& m : printed) points.push_back({m.x, m.y});
    const std::size_t n = points.size();

    // The path counts as closed when its ends lie within the tolerance, or within 0.001 mm if the
    // tolerance is smaller. With an anchor, the start is the anchor's position.
    const bool closed = std::hypot(points[n - 1].x - points[0].x, points[n - 1].y - points[0].y) <=
                        pynum::py_max(0.001, tolerance);
    std::vector<std::size_t> kept;
    // A closed path has a chord of almost no length, which says little about its shape. For a
    // square from the anchor (0,0) through (10,0), (10,10), (0,10) and back, the farthest point is
    // index 2, so the halves are 0..2 and 2..4 and all corners survive. On equal distances the
    // first point wins.
    if (closed && n > 3) {
        std::size_t split = 1;
        double farthest = -1.0;
        for (std::size_t i = 1; i + 1 < n; ++i) {
            const double d = std::hypot(points[i].x - points[0].x, points[i].y - points[0].y);
            if (d > farthest) {
                farthest = d;
                split = i;
            }
        }
        const std::span<const Point2> all(points);
        kept = rdp_indices(all.subspan(0, split + 1), tolerance);
        for (std::size_t index : rdp_indices(all.subspan(split), tolerance)) {
            if (index != 0) kept.push_back(index + split);  // split is already the first half's end
        }
    } else {
        kept = rdp_indices(points, tolerance);
    }
    // Point 0 is the anchor when there is one, so it is left out and the other indices move down
    // by one to match the printed moves.
    const std::size_t offset = anchor != nullptr ? 1 : 0;
    out.reserve(kept.size());
    for (std::size_t index : kept) {
        if (index >= offset) out.push_back(index - offset);
    }
    return out;
}

std::vector<ToolpathMove> simplify_print_moves(const ToolpathMove* anchor, std::span<const ToolpathMove> printed,
                                               double tolerance) {
    std::vector<ToolpathMove> out;
    for (std::size_t index : simplify_print_indices(anchor, printed, tolerance)) out.push_back(printed[index]);
    return out;
}

}  // namespace detail

// ---------------------------------------------------------------- writer

REDAR1ePostprocessor::REDAR1ePostprocessor(const REDAR1eSettings& s)
    : default_s_(mp::integer_setting(WRITER, "default_s", s.default_s)),
      default_feedrate_(std::max<std::int64_t>(1, mp::integer_setting(WRITER, "default_feedrate", s.default_feedrate))),
      tool_(std::max<std::int64_t>(0, mp::integer_setting(WRITER, "tool", s.tool))),
      minimum_path_length_mm_(pynum::nonneg(mp::finite_setting(WRITER, "minimum_path_length_mm", s.minimum_path_length_mm))),
      minimum_corner_spindle_percent_(std::clamp(
          mp::finite_setting(WRITER, "minimum_corner_spindle_percent", s.minimum_corner_spindle_percent), 5.0, 100.0)),
      corner_lead_mm_(pynum::nonneg(mp::finite_setting(WRITER, "corner_lead_mm", s.corner_lead_mm))),
      path_tolerance_mm_(pynum::nonneg(mp::finite_setting(WRITER, "path_tolerance_mm", s.path_tolerance_mm))),
      pump_stop_advance_mm_(pynum::nonneg(mp::finite_setting(WRITER, "pump_stop_advance_mm", s.pump_stop_advance_mm))) {}

namespace {

// Print paths with their travel, short paths dropped, thinned, and only the travel that lies at
// the height of the printing that follows it.
std::vector<ToolpathMove> prepare_moves(const std::vector<ToolpathMove>& source, double tolerance,
                                        double minimum_path_length) {
    // Entries point into the source moves, which must stay unchanged until the result has been
    // copied out.
    struct Entry {
        const ToolpathMove* move;
        std::ptrdiff_t path;  // -1 for travel
    };
    std::vector<Entry> grouped;
    grouped.reserve(source.size());
    std::vector<const ToolpathMove*> anchors;  // per kept path
    const std::size_t n = source.size();
    // First move after the previous printing run; everything from here to the next run is the
    // travel belonging to that run.
    std::size_t pending_start = 0;
    std::size_t i = 0;
    while (i < n) {
        if (!source[i].printing) {
            ++i;
            continue;
        }
        const std::size_t run_start = i;
        while (i < n && source[i].printing) ++i;
        // The last travel before the run, or null when the toolpath begins with printing.
        const ToolpathMove* anchor = run_start > pending_start ? &source[run_start - 1] : nullptr;
        const std::span<const ToolpathMove> printed(source.data() + run_start, i - run_start);
        const auto kept = detail::simplify_print_indices(anchor, printed, tolerance);
        // The length is taken over the thinned points and includes the segment from the anchor.
        // The compensated sum limits rounding error over long paths.
        pynum::NeumaierSum length;
        const ToolpathMove* previous = anchor;
        for (std::size_t k : kept) {
            if (previous != nullptr) length.add(xy_distance(*previous, printed[k]));
            previous = &printed[k];
        }
        // The small allowance keeps a path of exactly the minimum length despite rounding. A path
        // that is too short takes the travel leading to it along, because nothing is grouped.
        if (length.value() + 1e-9 >= minimum_path_length) {
            for (std::size_t t = pending_start; t < run_start; ++t) grouped.push_back({&source[t], -1});
            const auto path = static_cast<std::ptrdiff_t>(anchors.size());
            for (std::size_t k : kept) grouped.push_back({&printed[k], path});
            anchors.push_back(anchor);
        }
        // Moves on even when the path was dropped, so its travel is not handed to the next path.
        pending_start = i;
    }

    // Travel filter, walking back so each travel knows the height of the printing after it.
    std::vector<char> keep(grouped.size(), 0);
    // Stays empty until the last printing move is met, so travel after it is dropped. A lift to Z
    // 50 before printing at Z 10 is dropped too, while travel at Z 10 stays.
    std::optional<double> next_print_z;
    for (std::size_t k = grouped.size(); k-- > 0;) {
        const ToolpathMove& m = *grouped[k].move;
        if (m.printing) {
            next_print_z = m.z;
            keep[k] = 1;
        } else {
            keep[k] = next_print_z && !MachinePostprocessor::changed(*next_print_z, m.z);
        }
    }

    std::vector<ToolpathMove> moves;
    moves.reserve(grouped.size() + anchors.size());
    std::ptrdiff_t last_path = -1;
    for (std::size_t k = 0; k < grouped.size(); ++k) {
        if (!keep[k]) continue;
        const Entry& e = grouped[k];
        // When the filter took every travel between two paths, they would touch and the pump
        // would run across the gap: travel to the path's start at its printing height instead.
        if (e.path >= 0 && !moves.empty() && moves.back().printing && e.path != last_path) {
            if (const ToolpathMove* anchor = anchors[static_cast<std::size_t>(e.path)]) {
                // Takes the anchor's X and Y but the printing height. This travel also separates
                // the two paths for the pump stop search, which treats consecutive printing moves
                // as one path.
                ToolpathMove travel = *anchor;
                travel.z = e.move->z;
                moves.push_back(travel);
            }
        }
        moves.push_back(*e.move);
        if (e.path >= 0) last_path = e.path;
    }
    return moves;
}

// Subtracted from every written Z: set when the first layer lies more than one and a half
// layer steps above zero.
double height_offset(const std::vector<ToolpathMove>& moves, bool spiral_vase) {
    if (spiral_vase) return 0.0;
    std::vector<double> print_z;
    bool have_raw = false;
    double last_raw = 0.0;
    for (const ToolpathMove& m : moves) {
        if (!m.printing || (have_raw && m.z == last_raw)) continue;
        // Rounded to six decimals so that floating-point noise does not count as a separate layer.
        print_z.push_back(pynum::round_to(m.z, 6));
        have_raw = true;
        last_raw = m.z;
    }
    std::sort(print_z.begin(), print_z.end());
    print_z.erase(std::unique(print_z.begin(), print_z.end()), print_z.end());
    if (print_z.size() < 2) return 0.0;
    std::optional<double> step;
    // The smallest gap is the layer step, so a skipped layer does not enlarge it.
    for (std::size_t k = 1; k < print_z.size(); ++k) {
        const double diff = print_z[k] - print_z[k - 1];
        if (diff > 1e-6 && (!step || diff < *step)) step = diff;
    }
    const double layer_step = step ? *step : print_z[0];
    return print_z[0] > 1.5 * layer_step ? print_z[0] - layer_step : 0.0;
}

// Point at which the pump stops, pump_stop_advance_mm before the end of each print path,
// measured back along its segments (the one into its first move included).
std::vector<std::optional<Point2>> early_stop_points(const std::vector<ToolpathMove>& moves, double advance) {
    std::vector<std::optional<Point2>> stops(moves.size());
    if (advance <= 0.0) return stops;
    std::size_t group_start = 0;
    while (group_start < moves.size()) {
        if (!moves[group_start].printing) {
            ++group_start;
            continue;
        }
        std::size_t group_end = group_start;
        while (group_end + 1 < moves.size() && moves[group_end + 1].printing) ++group_end;
        double remaining = 0.0;
        for (std::size_t index = group_end + 1; index-- > group_start;) {
            // The very first move has no predecessor and so no segment to measure.
            if (index == 0) break;
            const ToolpathMove& previous = moves[index - 1];
            const ToolpathMove& move = moves[index];
            const double segment = xy_distance(previous, move);
            const double target = advance - remaining;
            // Very short segments are passed over, which also keeps the ratio from dividing by
            // zero; their length still counts towards the advance.
            if (segment > 0.001 && target <= segment + 1e-9) {
                const double ratio = std::clamp((segment - target) / segment, 0.0, 1.0);
                stops[index] = Point2{previous.x + (move.x - previous.x) * ratio, previous.y + (move.y - previous.y) * ratio};
                break;
            }
            remaining += segment;
        }
        group_start = group_end + 1;
    }
    return stops;
}

}  // namespace

std::string REDAR1ePostprocessor::export_(const Toolpath& toolpath) const {
    // Feed and flow are not checked because neither is written: motions use the default feed, and
    // the pump is driven by its speed.
    mp::check_moves_finite(WRITER, toolpath, false);
    // Only a toolpath without moves ends here. If filtering drops every path, the loop has nothing
    // to do and just the closing comment is written.
    if (toolpath.moves.empty()) return "M5\n; layer end\n";
    const bool spiral_vase = toolpath::is_spiral_vase(toolpath);

    const std::vector<ToolpathMove> moves = prepare_moves(toolpath.moves, path_tolerance_mm_, minimum_path_length_mm_);
    const double z_offset = height_offset(moves, spiral_vase);
    const auto stops = early_stop_points(moves, pump_stop_advance_mm_);

    GcodeText out(64 + moves.size() * 44);
    bool xy_known = false;
    double current_x = 0.0;
    double current_y = 0.0;
    double current_z = 0.0;
    bool pump_on = false;
    // Set once the pump has stopped early, so that the remaining printing moves of the path do not
    // switch it on again. Travel or a new layer clears it.
    bool coasting_to_contour_end = false;
    std::int64_t layer_number = 0;
    bool tool_written = false;
    std::optional<double> current_layer_z;

    // Writes the line without touching the tracked position; each branch below stores where it
    // ended.
    const auto motion = [&](double x, double y, double z) {
        out.begin().add("G1 X").fixed(x, 3).add(" Y").fixed(y, 3).add(" Z").fixed(z, 3);
        out.add(" F").integer(default_feedrate_).end();
    };
    const auto speed = [&](std::int64_t s) { out.begin().add("S").integer(s).add(" M3").end(); };
    const double minimum_factor = minimum_corner_spindle_percent_ / 100.0;

    for (std::size_t move_index = 0; move_index < moves.size(); ++move_index) {
        const ToolpathMove& move = moves[move_index];
        const double output_z = move.z - z_offset;
        // Compared after the offset, in the same heights as the output.
        const bool z_changed = changed(output_z, current_z);

        if (move.printing) {
            bool new_layer = !current_layer_z;
            if (!new_layer) {
                // A spiral changes height on nearly every move, so there a layer begins only where
                // printing starts after travel. Otherwise a changed height begins it.
                new_layer = spiral_vase ? (move_index == 0 || !moves[move_index - 1].printing)
                                        : changed(output_z, *current_layer_z);
            }
            if (new_layer) {
                // The pump is stopped before the layer comment and, with the flag cleared, started
                // again below.
                if (pump_on) {
                    out.line("M5");
                    pump_on = false;
                }
                coasting_to_contour_end = false;
                ++layer_number;
                out.begin().add("; layer ").integer(layer_number).add(", Z = ").fixed(output_z, 3).end();
                if (!tool_written) {
                    out.begin().add("T").integer(tool_).end();
                    tool_written = true;
                }
                current_layer_z = output_z;
            }
            // Switched on before the motion is written, so the pump is already running along the
            // first segment.
            if (!pump_on && !coasting_to_contour_end) {
                speed(default_s_);
                pump_on = true;
            }
        } else {
            // Stopped before the travel line. This happens even if the travel itself is then
            // skipped for not changing the position.
            if (pump_on) {
                out.line("M5");
                pump_on = false;
            }
            coasting_to_contour_end = false;
        }

        // The head's position is unknown at the start: the first travel always names X and Y.
        if ((xy_known || move.printing) && !changed(move.x, current_x) && !changed(move.y, current_y) && !z_changed) continue;
        xy_known = true;

        // The stop takes precedence over corner slowing. A move from X 0 to X 10 with its stop at
        // X 8 becomes a motion to 8, M5 and a motion to 10; a part with no length is left out.
        if (move.printing && pump_on && stops[move_index]) {
            const Point2 stop = *stops[move_index];
            if (changed(stop.x, current_x) || changed(stop.y, current_y)) motion(stop.x, stop.y, output_z);
            out.line("M5");
            pump_on = false;
            coasting_to_contour_end = true;
            if (changed(move.x, stop.x) || changed(move.y, stop.y)) motion(move.x, move.y, output_z);
            current_x = move.x;
            current_y = move.y;
            current_z = output_z;
            continue;
        }

        // A corner is slowed only between two printing moves at the same height, since the turn is
        // measured in the plane.
        if (move.printing && pump_on && move_index + 1 < moves.size()) {
            const ToolpathMove& next_move = moves[move_index + 1];
            if (next_move.printing && !changed(next_move.z - z_offset, output_z)) {
                // Measured from the last written position, which after a corner is that corner's
                // exit point on this segment.
                const double in_x = move.x - current_x;
                const double in_y = move.y - current_y;
                const double out_x = next_move.x - move.x;
                const double out_y = next_move.y - move.y;
                const double in_length = std::hypot(in_x, in_y);
                const double out_length = std::hypot(out_x, out_y);
                // Shorter pieces give no dependable direction and would divide by almost nothing.
                if (in_length > 0.01 && out_length > 0.01) {
                    // Rounding can push the quotient slightly past 1, for which acos would return
                    // NaN.
                    const double cosine =
                        std::clamp((in_x * out_x + in_y * out_y) / (in_length * out_length), -1.0, 1.0);
                    const double turn_angle = std::acos(cosine) * (180.0 / std::numbers::pi);
                    if (turn_angle >= 20.0) {
                        // The reduction grows with the angle up to 90 degrees and then stays. With
                        // speed 1560 and a minimum of 65 percent, a 45 degree turn gives 0.825 and
                        // S1287, while 90 degrees or more gives 0.65 and S1014.
                        const double factor = 1.0 - (1.0 - minimum_factor) * std::min(1.0, turn_angle / 90.0);
                        const std::int64_t corner_s =
                            std::max<std::int64_t>(1, pynum::round_int(static_cast<double>(default_s_) * factor));
                        // The lead is at most 35 percent of its segment: with 20 mm set, a 100 mm
                        // segment gets 20 and a 40 mm one 14. Leads of neighbouring corners
                        // therefore do not overlap on a shared segment.
                        const double in_lead = std::min(corner_lead_mm_, 0.35 * in_length);
                        const double out_lead = std::min(corner_lead_mm_, 0.35 * out_length);
                        const double approach_x = move.x - in_x / in_length * in_lead;
                        const double approach_y = move.y - in_y / in_length * in_lead;
                        if (changed(approach_x, current_x) || changed(approach_y, current_y)) {
                            motion(approach_x, approach_y, output_z);
                        }
                        // The order matters: full speed up to the approach point, the lower speed
                        // through the corner to the exit point, then full speed again.
                        speed(corner_s);
                        motion(move.x, move.y, output_z);
                        const double exit_x = move.x + out_x / out_length * out_lead;
                        const double exit_y = move.y + out_y / out_length * out_lead;
                        if (out_lead > 0.001) motion(exit_x, exit_y, output_z);
                        speed(default_s_);
                        // The position is now past the corner on the next segment, so the next
                        // move covers only the rest of it.
                        current_x = exit_x;
                        current_y = exit_y;
                        current_z = output_z;
                        continue;
                    }
                }
            }
        }

        motion(move.x, move.y, output_z);
        current_x = move.x;
        current_y = move.y;
        current_z = output_z;
    }

    // The pump is still running here if the last path received no early stop, as with an advance
    // of 0 or a path shorter than the advance.
    if (pump_on) out.line("M5");
    out.line("; layer end");
    return out.take();
}

}  // namespace murvane::reda_r1e
