#pragma once
// ZU1: the pump runs as the spindle ("M03"/"M05", S = pump speed). The pump speed of each
// printing move follows its volume per millimetre against the toolpath's median and its feed
// against the default feed; the pump stops a set distance before each path end.
#include <cstdint>
#include <optional>
#include <string>

#include "core/geometry_types.h"
#include "postprocessors/machine_postprocessor.h"

namespace murvane::zu1 {

struct ZU1Settings {
    double safe_z = 50.0;
    double default_s = 1560;          // truncated toward zero
    double default_feedrate = 7500;   // truncated toward zero
    double end_z = 200.0;
    double pump_start_delay_ms = 0;   // truncated, then at least 0
    double pump_stop_advance_mm = 5.0;  // 0 or less: no early stop
    std::optional<double> workspace_z = std::nullopt;  // at least 0.0 when given
    double minimum_layer_time_s = 0;    // at least 0.0
    // An early stop that would leave a printing piece shorter than this stops the pump at the
    // start of that last move instead (at least 0.0; 0: every early stop is cut where it falls).
    double minimum_print_move_mm = 0;
};

class ZU1Postprocessor : public MachinePostprocessor {
public:
    explicit ZU1Postprocessor(const ZU1Settings& settings = {});

    std::string export_(const Toolpath& toolpath) const override;

    // The point distance_from_end before (x1, y1) on the segment from (x0, y0); none when the
    // segment is 0.001 or shorter, the distance is not positive or reaches the segment's start.
    static std::optional<Point2> point_before_end(double x0, double y0, double x1, double y1,
                                                  double distance_from_end);

    // Settings as converted and bounded on construction.
    double safe_z() const { return safe_z_; }
    std::int64_t default_s() const { return default_s_; }
    std::int64_t default_feedrate() const { return default_feedrate_; }
    double end_z() const { return end_z_; }
    std::int64_t pump_start_delay_ms() const { return pump_start_delay_ms_; }
    double pump_stop_advance_mm() const { return pump_stop_advance_mm_; }
    std::optional<double> workspace_z() const { return workspace_z_; }
    double minimum_layer_time_s() const { return minimum_layer_time_s_; }
    double minimum_print_move_mm() const { return minimum_print_move_mm_; }

private:
    double safe_z_;
    std::int64_t default_s_;
    std::int64_t default_feedrate_;
    double end_z_;
    std::int64_t pump_start_delay_ms_;
    double pump_stop_advance_mm_;
    std::optional<double> workspace_z_;
    double minimum_layer_time_s_;
    double minimum_print_move_mm_;
};

}  // namespace murvane::zu1

namespace murvane {
using zu1::ZU1Postprocessor;
using zu1::ZU1Settings;
}  // namespace murvane
