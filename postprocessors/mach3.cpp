/*
 * Writes a toolpath as G-code in which the extrusion axis holds a running total of pumped volume.
 * The constructor checks and bounds the settings, and export_() relies on that. export_() rejects
 * non-finite moves before writing anything, then goes through the moves once, carrying position,
 * feed rate and axis total from line to line. A final lift, a return to X0 Y0 and M30 close the
 * program.
 */
#include "postprocessors/mach3.h"

#include <cmath>

#include "core/layer_timing.h"
#include "core/pynum.h"

namespace murvane::mach3 {

using machine_postprocessor::detail::GcodeText;
namespace mp = machine_postprocessor::detail;

namespace {
constexpr const char* WRITER = "Mach3";
}  // namespace

Mach3Postprocessor::Mach3Postprocessor(const Mach3Settings& s) : settings_(s) {
    settings_.safe_z = mp::finite_setting(WRITER, "safe_z", s.safe_z);
    settings_.volume_per_axis_mm3 = mp::finite_setting(WRITER, "volume_per_axis_mm3", s.volume_per_axis_mm3);
    settings_.end_z = mp::finite_setting(WRITER, "end_z", s.end_z);
    settings_.workspace_z = mp::optional_setting(WRITER, "workspace_z", s.workspace_z);
    if (settings_.workspace_z) settings_.workspace_z = pynum::nonneg(*settings_.workspace_z);
    settings_.minimum_layer_time_s =
        pynum::nonneg(mp::finite_setting(WRITER, "minimum_layer_time_s", s.minimum_layer_time_s));
}

std::string Mach3Postprocessor::export_(const Toolpath& toolpath) const {
    const Mach3Settings& s = settings_;
    mp::check_moves_finite(WRITER, toolpath, true);
    const auto& moves = toolpath.moves;

    GcodeText out(256 + moves.size() * 48);
    out.line("G21");
    out.line(";LAYER_Z_REFERENCE=TOP");
    out.line("G17");
    out.line("G90");
    out.line("G94");
    out.line("G64");
    out.begin().add("G92 ").add(s.extrusion_axis).add("0.0000").end();
    out.begin().add("G00 Z").fixed(s.safe_z, 3).end();

    const auto schedule = layer_timing::calculate_layer_timing(toolpath, s.minimum_layer_time_s).first;

    std::optional<std::int64_t> last_feedrate;
    // Writes F only when the rate differs from the last one written; the empty optional makes the
    // first line name it.
    const auto feed_part = [&](std::int64_t feed) {
        if (last_feedrate != feed) out.add(" F").integer(feed);
        last_feedrate = feed;
    };
    bool xy_known = false;
    double cur_x = 0.0;
    double cur_y = 0.0;
    double cur_z = s.safe_z;
    double axis_total = 0.0;
    std::optional<double> last_print_flow;
    auto next_dwell = schedule.begin();

    for (std::size_t i = 0; i < moves.size(); ++i) {
        const ToolpathMove& move = moves[i];
        const auto index = static_cast<std::int64_t>(i);
        while (next_dwell != schedule.end() && next_dwell->first < index) ++next_dwell;
        // The single forward pass needs the schedule in rising move order. The dwell is written
        // ahead of the move it is keyed to, even if that move writes no line of its own.
        if (next_dwell != schedule.end() && next_dwell->first == index && next_dwell->second > 0.000001) {
            out.begin().add("G04 P").fixed(next_dwell->second, 3).end();
        }
        const std::int64_t feed = pynum::trunc_int(move.feedrate);
        // A height change is a line of its own before X and Y, so the head is at the new height
        // when it travels or prints.
        if (changed(move.z, cur_z)) {
            out.begin().add("G00 Z").fixed(move.z, 3);
            feed_part(feed);
            out.end();
            cur_z = move.z;
        }
        // The head's position is unknown at the start: the first travel always names X and Y.
        if ((xy_known || move.printing) && !changed(move.x, cur_x) && !changed(move.y, cur_y)) continue;
        if (!move.printing) {
            out.begin().add("G00 X").fixed(move.x, 3).add(" Y").fixed(move.y, 3);
        } else {
            // Flow is read as a cumulative figure, and the first printing line only sets the
            // baseline. With 1000 mm³ per unit, flows of 200, 700 and 1200 give axis values
            // 0.0000, 0.5000 and 1.0000. A fall in flow adds nothing. A printing move skipped
            // above leaves the baseline alone, so its flow is counted on the next printing line
            // written.
            if (last_print_flow) axis_total += pynum::nonneg(move.flow - *last_print_flow);
            last_print_flow = move.flow;
            // Checked here and not in the constructor, so a toolpath without printing lines still
            // exports with a divisor of 0.
            mp::check_divisor(WRITER, "volume_per_axis_mm3", s.volume_per_axis_mm3);
            const double axis_value = axis_total / s.volume_per_axis_mm3;
            mp::check_axis_value(WRITER, i, axis_value);
            out.begin().add("G01 X").fixed(move.x, 3).add(" Y").fixed(move.y, 3).add(" ");
            out.add(s.extrusion_axis).fixed(axis_value, 4);
        }
        feed_part(feed);
        out.end();
        cur_x = move.x;
        cur_y = move.y;
        xy_known = true;
    }

    const double final_z = mp::final_lift_z(cur_z, s.end_z, s.safe_z, s.workspace_z);
    if (changed(final_z, cur_z)) out.begin().add("G00 Z").fixed(final_z, 3).end();
    out.line("G00 X0.000 Y0.000");
    out.line("M30");
    return out.take();
}

}  // namespace murvane::mach3
