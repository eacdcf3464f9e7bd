#pragma once
// REDA-R1e: a compact dialect with one motion form ("G1 X Y Z F"), the pump as the spindle
// ("S<n> M3" / "M5"), thinned print paths, short paths dropped, an early pump stop before each
// path end and a slower pump at sharp corners. No start or end block.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/geometry_types.h"
#include "postprocessors/machine_postprocessor.h"

namespace murvane::reda_r1e {

struct REDAR1eSettings {
    double default_s = 1560;                      // truncated toward zero, no bound
    double default_feedrate = 7500;               // truncated, then at least 1
    double tool = 1;                              // truncated, then at least 0
    double minimum_path_length_mm = 50.0;         // at least 0.0
    double minimum_corner_spindle_percent = 65.0; // clamped to 5.0 .. 100.0
    double corner_lead_mm = 20.0;                 // at least 0.0
    double path_tolerance_mm = 0.2;               // at least 0.0
    double pump_stop_advance_mm = 5.0;            // at least 0.0; 0 switches the early stop off
};

class REDAR1ePostprocessor : public MachinePostprocessor {
public:
    explicit REDAR1ePostprocessor(const REDAR1eSettings& settings = {});

    std::string export_(const Toolpath& toolpath) const override;

    // Settings as converted and bounded on construction.
    std::int64_t default_s() const { return default_s_; }
    std::int64_t default_feedrate() const { return default_feedrate_; }
    std::int64_t tool() const { return tool_; }
    double minimum_path_length_mm() const { return minimum_path_length_mm_; }
    double minimum_corner_spindle_percent() const { return minimum_corner_spindle_percent_; }
    double corner_lead_mm() const { return corner_lead_mm_; }
    double path_tolerance_mm() const { return path_tolerance_mm_; }
    double pump_stop_advance_mm() const { return pump_stop_advance_mm_; }

private:
    std::int64_t default_s_;
    std::int64_t default_feedrate_;
    std::int64_t tool_;
    double minimum_path_length_mm_;
    double minimum_corner_spindle_percent_;
    double corner_lead_mm_;
    double path_tolerance_mm_;
    double pump_stop_advance_mm_;
};

namespace detail {

// Distance from a point to the closed segment start-end (a segment shorter than 1e-9 is a point).
double point_segment_distance(Point2 point, Point2 start, Point2 end);

// Ramer-Douglas-Peucker selection, iterative: ascending indices of the points to keep. A point
// exactly `tolerance` off the chord is dropped; on equal distances the lowest index is taken.
std::vector<std::size_t> rdp_indices(std::span<const Point2> points, double tolerance);

// Thins one run of printing moves. The anchor (the move that brings the nozzle to the run's
// start, or null) begins the path but is never returned. A run that returns to its start is
// split at its farthest point so both halves keep their shape. Returns indices into `printed`.
std::vector<std::size_t> simplify_print_indices(const ToolpathMove* anchor, std::span<const ToolpathMove> printed,
                                                double tolerance);
std::vector<ToolpathMove> simplify_print_moves(const ToolpathMove* anchor, std::span<const ToolpathMove> printed,
                                               double tolerance);

}  // namespace detail
}  // namespace murvane::reda_r1e

namespace murvane {
using reda_r1e::REDAR1ePostprocessor;
using reda_r1e::REDAR1eSettings;
}  // namespace murvane
