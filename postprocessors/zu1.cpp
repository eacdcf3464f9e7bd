/*
 * Turns a toolpath into G-code for a machine whose pump is switched like a spindle. export_ first
 * finds the typical volume per millimetre and the layer dwells, then walks the moves once while
 * tracking pump state, position, Z and S, so that it can leave out commands that would change
 * nothing. Each move is handled in a fixed order: dwell, Z change, then XY travel or print. The
 * pump is stopped before a dwell, a Z change or a travel, and started again by the next printing
 * move that needs it.
 */
#include "postprocessors/zu1.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/layer_timing.h"
#include "core/pynum.h"

namespace murvane::zu1 {

using machine_postprocessor::detail::GcodeText;
namespace mp = machine_postprocessor::detail;

namespace {
constexpr const char* WRITER = "ZU1";

// Median of the values (mean of the two middle ones for an even count); the list is reordered.
std::optional<double> median(std::vector<double>& values) {
    // No material anywhere means no reference, and export_ then keeps the default pump speed
    // throughout.
    if (values.empty()) return std::nullopt;
    const std::size_t mid = values.size() / 2;
    // Leaves the upper middle value at mid and nothing larger before it, so the lower middle one
    // is the maximum of the first half. {4, 1, 3, 2} gives 3 and 2, hence 2.5.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    const double upper = values[mid];
    if (values.size() % 2 == 1) return upper;
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + upper) / 2.0;
}

// XY length and volume increase of move i over move i - 1.
struct Increment {
    double length;
    double volume;
};
Increment increment(const ToolpathMove& previous, const ToolpathMove& move) {
    // flow is a running total, so one move's volume is a difference; a total that falls counts as
    // 0.
    return {std::hypot(move.x - previous.x, move.y - previous.y), pynum::nonneg(move.flow - previous.flow)};
}
}  // namespace

ZU1Postprocessor::ZU1Postprocessor(const ZU1Settings& s)
    : safe_z_(mp::finite_setting(WRITER, "safe_z", s.safe_z)),
      default_s_(mp::integer_setting(WRITER, "default_s", s.default_s)),
      default_feedrate_(mp::integer_setting(WRITER, "default_feedrate", s.default_feedrate)),
      end_z_(mp::finite_setting(WRITER, "end_z", s.end_z)),
      pump_start_delay_ms_(std::max<std::int64_t>(0, mp::integer_setting(WRITER, "pump_start_delay_ms", s.pump_start_delay_ms))),
      pump_stop_advance_mm_(mp::finite_setting(WRITER, "pump_stop_advance_mm", s.pump_stop_advance_mm)),
      workspace_z_(mp::optional_setting(WRITER, "workspace_z", s.workspace_z)),
      minimum_layer_time_s_(pynum::nonneg(mp::finite_setting(WRITER, "minimum_layer_time_s", s.minimum_layer_time_s))),
      minimum_print_move_mm_(pynum::nonneg(mp::finite_setting(WRITER, "minimum_print_move_mm", s.minimum_print_move_mm))) {
    // Bounded in the body because a value that was not given has to stay absent rather than become
    // 0.
    if (workspace_z_) workspace_z_ = pynum::nonneg(*workspace_z_);
}

std::optional<Point2> ZU1Postprocessor::point_before_end(double x0, double y0, double x1, double y1,
                                                         double distance_from_end) {
    const double length = std::hypot(x1 - x0, y1 - y0);
    // The length test also keeps the division below away from zero.
    if (length <= 0.001 || distance_from_end <= 0.0 || distance_from_end >= length) return std::nullopt;
    // Share of the segment that is kept: from (0, 0) to (20, 0) with a distance of 5, t is 0.75
    // and the point is (15, 0).
    const double t = (length - distance_from_end) / length;
    return Point2{x0 + (x1 - x0) * t, y0 + (y1 - y0) * t};
}

std::string ZU1Postprocessor::export_(const Toolpath& toolpath) const {
    mp::check_moves_finite(WRITER, toolpath, true);
    const auto& moves = toolpath.moves;
    const std::size_t n = moves.size();

    GcodeText out(256 + n * 40);
    out.line("G21");
    out.line(";LAYER_Z_REFERENCE=TOP");
    out.line("G90");
    out.begin().add("G00 Z").fixed(safe_z_, 3).end();
    out.line("M05");
    out.begin().add("S").integer(default_s_).add(" F").integer(default_feedrate_).end();

    // Reference volume per millimetre: the median over all printing moves that lay material.
    std::optional<double> reference;
    {
        std::vector<double> densities;
        for (std::size_t i = 1; i < n; ++i) {
            if (!moves[i].printing) continue;
            const Increment inc = increment(moves[i - 1], moves[i]);
            // Moves without length or material would break the division or pull the median down.
            if (inc.length > 1e-9 && inc.volume > 1e-9) densities.push_back(inc.volume / inc.length);
        }
        reference = median(densities);
    }
    const bool scaled = reference && *reference != 0.0;
    const double default_s = static_cast<double>(default_s_);
    const double feed_reference = pynum::py_max(1.0, static_cast<double>(default_feedrate_));
    const auto pump_speed = [&](std::size_t i) -> std::int64_t {
        if (!scaled || i == 0) return default_s_;
        const Increment inc = increment(moves[i - 1], moves[i]);
        if (!(inc.length > 1e-9 && inc.volume > 1e-9)) return default_s_;
        const double density_factor = (inc.volume / inc.length) / *reference;
        const double speed_factor = pynum::nonneg(moves[i].feedrate) / feed_reference;
        // The factor is held between 0.05 and 2. With S 1560 and feed 7500, a move of median
        // density at feed 3750 has factor 0.5 and gets S780; the bounds give S78 and S3120.
        const double factor = pynum::py_max(0.05, pynum::py_min(2.0, density_factor * speed_factor));
        return std::max<std::int64_t>(1, pynum::round_int(default_s * factor));
    };

    const auto schedule = layer_timing::calculate_layer_timing(toolpath, minimum_layer_time_s_).first;

    bool pump_is_on = false;
    bool xy_known = false;
    double cur_x = 0.0;
    double cur_y = 0.0;
    // Matches the lift to safe_z_ written above, so a first move at that height writes no Z line.
    double cur_z = safe_z_;
    std::int64_t current_s = default_s_;
    const auto pump_off = [&] {
        out.line("M05");
        pump_is_on = false;
    };
    // Moves forward only, so the schedule has to be in ascending order of move index.
    auto next_dwell = schedule.begin();

    for (std::size_t i = 0; i < n; ++i) {
        const ToolpathMove& move = moves[i];
        const auto index = static_cast<std::int64_t>(i);
        while (next_dwell != schedule.end() && next_dwell->first < index) ++next_dwell;
        // The pump must not run while the head waits. The dwell is rounded up to whole
        // milliseconds so that it is not shorter than scheduled: 1.2345 s becomes P1235.
        if (next_dwell != schedule.end() && next_dwell->first == index && next_dwell->second > 1e-6) {
            if (pump_is_on) {
                pump_off();
            } else if (out.last_line() != "M05") {
                out.line("M05");
            }
            // A dwell too long for the file names the setting behind it.
            out.begin()
                .add("G4 P")
                .integer(mp::integer_setting(WRITER, "minimum_layer_time_s (dwell, ms)", std::ceil(next_dwell->second * 1000.0)))
                .end();
        }
        const std::int64_t feed = pynum::trunc_int(move.feedrate);

        if (changed(move.z, cur_z)) {
            // Stopped before the lift, so no material is laid during the Z move; the next printing
            // move starts the pump again.
            if (pump_is_on) pump_off();
            out.begin().add("G00 Z").fixed(move.z, 3).add(" F").integer(feed).end();
            cur_z = move.z;
        }
        // The head's position is unknown at the start: the first travel always names X and Y.
        if ((xy_known || move.printing) && !changed(move.x, cur_x) && !changed(move.y, cur_y)) continue;

        if (move.printing) {
            // A path ends where the toolpath ends, a travel follows or Z changes; the early stop
            // applies just there.
            const bool is_last_print_move =
                i + 1 >= n || !moves[i + 1].printing || changed(moves[i + 1].z, move.z);
            std::optional<Point2> cut;
            if (is_last_print_move && pump_stop_advance_mm_ > 0.0) {
                cut = point_before_end(cur_x, cur_y, move.x, move.y, pump_stop_advance_mm_);
            }
            // A piece too short to print before the stop: the pump stops where this move starts
            // (a hair early) when it already runs; a path of this one move prints it whole.
            if (cut && std::hypot(cut->x - cur_x, cut->y - cur_y) < minimum_print_move_mm_) {
                // With an advance of 5 and a minimum of 10, a 12 mm last move would print 7 mm, so
                // a running pump stops at its start and all 12 mm go without it. xy_known needs no
                // update here: a running pump means a printing move was already written.
                cut.reset();
                if (pump_is_on) {
                    pump_off();
                    out.begin().add("G01 X").fixed(move.x, 3).add(" Y").fixed(move.y, 3).add(" F").integer(feed).end();
                    cur_x = move.x;
                    cur_y = move.y;
                    continue;
                }
            }
            const std::int64_t s = pump_speed(i);
            // S stays in force across M05 and M03, so current_s is kept when the pump stops and S
            // is written on a change only.
            if (s != current_s) {
                out.begin().add("S").integer(s).end();
                current_s = s;
            }
            if (!pump_is_on) {
                out.line("M03");
                if (pump_start_delay_ms_ > 0) out.begin().add("G4 P").integer(pump_start_delay_ms_).end();
                pump_is_on = true;
            }
            // The move is split at the cut: a 20 mm move with an advance of 5 prints 15 mm, stops
            // the pump and covers the last 5 mm at the same feed.
            if (cut) {
                out.begin().add("G01 X").fixed(cut->x, 3).add(" Y").fixed(cut->y, 3).add(" F").integer(feed).end();
                pump_off();
            }
            out.begin().add("G01 X").fixed(move.x, 3).add(" Y").fixed(move.y, 3).add(" F").integer(feed).end();
        } else {
            if (pump_is_on) pump_off();
            out.begin().add("G00 X").fixed(move.x, 3).add(" Y").fixed(move.y, 3).add(" F").integer(feed).end();
        }
        cur_x = move.x;
        cur_y = move.y;
        xy_known = true;
    }

    if (pump_is_on) out.line("M05");
    // Written whatever the pump state, so that even a toolpath without moves ends with the pump
    // off.
    out.line("M05");
    const double final_z = mp::final_lift_z(cur_z, end_z_, safe_z_, workspace_z_);
    if (changed(final_z, cur_z)) out.begin().add("G00 Z").fixed(final_z, 3).end();
    return out.take();
}

}  // namespace murvane::zu1
