#pragma once
// Corner speed control: printing slows down at turns and at both ends of every print run, and
// the feed rate then changes between neighbouring printing moves in bounded steps.
#include <optional>
#include <utility>

#include "core/json_io.h"
#include "core/toolpath.h"

namespace murvane::motion_control {

struct MotionControlReport {
    int adjusted_print_moves = 0;
    std::optional<double> minimum_feedrate_mm_min;  // none without printing moves
    std::optional<double> maximum_feedrate_mm_min;
    double minimum_corner_speed_percent = 0.0;  // the clamped floor actually used
    double maximum_feedrate_step_percent = 0.0; // the clamped step actually used

    json_io::Json to_dict() const;
};

// New toolpath (metadata copied, only feed rates changed) and what was changed. The floor is
// clamped to 5..100 %, the step to 1..100 % of each move's programmed feed rate.
std::pair<Toolpath, MotionControlReport> apply_corner_speed_control(
    const Toolpath& toolpath, double minimum_corner_speed_percent = 60.0,
    double maximum_feedrate_step_percent = 20.0);

}  // namespace murvane::motion_control
