/*
 * Turns a toolpath into absolute-mode G-code by writing only what differs from the last written
 * state. The constructor converts and bounds the settings once; export_ then checks every move
 * before it writes the first line. One pass over the moves keeps the dwell schedule in step with
 * the move index and writes dwell, height and XY motion in that order. All running state is local
 * to the call, so one writer can export many toolpaths.
 */
#include "postprocessors/octopus.h"

#include <cmath>

#include "core/layer_timing.h"
#include "core/pynum.h"

namespace murvane::octopus {

using machine_postprocessor::detail::GcodeText;
namespace mp = machine_postprocessor::detail;

namespace {
constexpr const char* WRITER = "Octopus";
}  // namespace

OctopusPostprocessor::OctopusPostprocessor(const OctopusSettings& s) : settings_(s) {
    settings_.safe_z = mp::finite_setting(WRITER, "safe_z", s.safe_z);
    settings_.volume_per_e_mm3 = mp::finite_setting(WRITER, "volume_per_e_mm3", s.volume_per_e_mm3);
    settings_.end_z = mp::finite_setting(WRITER, "end_z", s.end_z);
    settings_.workspace_z = mp::optional_setting(WRITER, "workspace_z", s.workspace_z);
    // An absent workspace height stays absent, which leaves the final lift without a cap.
    if (settings_.workspace_z) settings_.workspace_z = pynum::nonneg(*settings_.workspace_z);
    settings_.minimum_layer_time_s =
        pynum::nonneg(mp::finite_setting(WRITER, "minimum_layer_time_s", s.minimum_layer_time_s));
}

std::string OctopusPostprocessor::export_(const Toolpath& toolpath) const {
    const OctopusSettings& s = settings_;
    mp::check_moves_finite(WRITER, toolpath, true);
    const auto& moves = toolpath.moves;

    GcodeText out(256 + moves.size() * 44);
    out.line("G21");
    out.line(";LAYER_Z_REFERENCE=TOP");
    out.line("G90");
    out.line("M82");
    out.begin().add("G0 Z").fixed(s.safe_z, 3).end();

    // Pairs of move index and seconds. The cursor below only moves forward, so they must come in
    // ascending index order.
    const auto schedule = layer_timing::calculate_layer_timing(toolpath, s.minimum_layer_time_s).first;

    // Empty at first, so the first motion in the loop names its feed.
    std::optional<std::int64_t> last_feedrate;
    const auto feed_part = [&](std::int64_t feed) {
        if (last_feedrate != feed) out.add(" F").integer(feed);
        last_feedrate = feed;
    };
    bool xy_known = false;
    double cur_x = 0.0;
    double cur_y = 0.0;
    // Matches the height the opening block has just written.
    double cur_z = s.safe_z;
    auto next_dwell = schedule.begin();

    for (std::size_t i = 0; i < moves.size(); ++i) {
        const ToolpathMove& move = moves[i];
        const auto index = static_cast<std::int64_t>(i);
        while (next_dwell != schedule.end() && next_dwell->first < index) ++next_dwell;
        if (next_dwell != schedule.end() && next_dwell->first == index && next_dwell->second > 0.000001) {
            // Rounded up so the pause is not cut short: 1.2345 s becomes P1235.
            const double ms = std::ceil(next_dwell->second * 1000.0);
            // A dwell too long for the file names the setting behind it.
            out.begin().add("G4 P").integer(mp::integer_setting(WRITER, "minimum_layer_time_s (dwell, ms)", ms)).end();
        }
        const std::int64_t feed = pynum::trunc_int(move.feedrate);
        // Height gets its own line before XY; a Z-only move ends at the check below.
        if (changed(move.z, cur_z)) {
            out.begin().add("G0 Z").fixed(move.z, 3);
            feed_part(feed);
            out.end();
            cur_z = move.z;
        }
        // The head's position is unknown at the start: the first travel always names X and Y.
        if ((xy_known || move.printing) && !changed(move.x, cur_x) && !changed(move.y, cur_y)) continue;
        if (!move.printing) {
            out.begin().add("G0 X").fixed(move.x, 3).add(" Y").fixed(move.y, 3);
        } else {
            // Checked only when printing, so a travel-only toolpath exports even with a zero
            // calibration. A flow of 2500 over 1000 gives E2.5000.
            mp::check_divisor(WRITER, "volume_per_e_mm3", s.volume_per_e_mm3);
            const double e_value = move.flow / s.volume_per_e_mm3;
            mp::check_axis_value(WRITER, i, e_value);
            out.begin().add("G1 X").fixed(move.x, 3).add(" Y").fixed(move.y, 3).add(" E").fixed(e_value, 4);
        }
        feed_part(feed);
        out.end();
        // Only written positions are stored, so steps of 0.0004 mm add up until they pass the
        // threshold.
        cur_x = move.x;
        cur_y = move.y;
        xy_known = true;
    }

    // From Z 30 with the default settings this gives 200, or 180 under a workspace of 180. The
    // lift precedes the XY return.
    const double final_z = mp::final_lift_z(cur_z, s.end_z, s.safe_z, s.workspace_z);
    if (changed(final_z, cur_z)) out.begin().add("G0 Z").fixed(final_z, 3).end();
    out.line("G0 X0.000 Y0.000");
    out.line("M30");
    return out.take();
}

}  // namespace murvane::octopus
