#pragma once
// Reading a G-code file back into the straight segments of the toolpath preview, kept near a
// segment budget by simplifying each path on its own (never joining two paths), and the
// display heights of layers for files whose Z marks the layer tops.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "core/geometry_types.h"

namespace murvane::gcode_reader {

// One straight preview segment in machine coordinates (mm); never of zero length.
struct Segment {
    double x1 = 0.0;
    double y1 = 0.0;
    double z1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;
    double z2 = 0.0;
    bool printing = false;
    friend bool operator==(const Segment&, const Segment&) = default;
};

inline constexpr std::int64_t DEFAULT_MAX_SEGMENTS = 120000;

// The segments of a G-code file in file order, simplified towards max_segments (a target,
// not a hard cap). FileNotFoundError / OSError when the file cannot be opened or read; the
// content never makes it fail. The cancel flag is polled while reading and simplifying
// (cancel::OperationInterrupted).
std::vector<Segment> parse_gcode(const std::filesystem::path& path,
                                 std::int64_t max_segments = DEFAULT_MAX_SEGMENTS,
                                 const cancel::CancelFlag* cancel_event = nullptr);

// Drawing height of each distinct layer height (keys rounded to four decimals, ties to even).
// Only the reference "top" (any case, blanks around) draws layers at the centre of their band;
// every other reference maps each height to itself. NaN heights have no key.
std::map<double, double> build_layer_display_z_map(const std::vector<double>& layer_z_values,
                                                   std::optional<std::string_view> z_reference = "machine",
                                                   std::optional<double> nominal_layer_height_mm = 0.0);

namespace detail {

inline constexpr double EPS = 1e-9;
inline constexpr double CLOSED_EPS = 0.0001;

// One path of the reader: a run of connected moves of one kind.
struct Polyline {
    std::vector<Vec3> points;
    bool printing = false;
    bool planar = true;
};

std::int64_t segment_count(const std::vector<Polyline>& polylines);

// Simplifies each path towards the budget in at most four attempts; returns the input itself
// when it already fits. Every input path gives one output path, same order and flags.
std::vector<Polyline> simplify_polylines(std::vector<Polyline> polylines, double target_segments,
                                         const cancel::CancelFlag* cancel_event = nullptr);

// Ramer-Douglas-Peucker of one open path, iterative; XY distances when planar.
std::vector<Vec3> rdp(const std::vector<Vec3>& points, double tolerance, bool planar);
double distance_to_chord(const Vec3& point, const Vec3& start, const Vec3& end, bool planar);
double point_line_distance(double px, double py, double ax, double ay, double bx, double by);
bool closed_planar_path(const std::vector<Vec3>& points);
double signed_area_xy(const std::vector<Vec3>& points);
// Topology-preserving polygon simplification of a closed contour at one Z; the input comes
// back whenever GEOS is unavailable, rejects it, or the ring would not shrink.
std::vector<Vec3> simplify_closed_planar(const std::vector<Vec3>& points, double tolerance);
std::vector<Vec3> rotate_closed_ring_to_start(const std::vector<Vec3>& points, const Vec3& reference);

std::vector<Segment> to_segments(const std::vector<Polyline>& polylines);

// Merges nearly collinear flat neighbours of a caller's short list towards target.
std::vector<Segment> compact_connected_segments(std::vector<Segment> segments, double target);
bool same_point(const Segment& a, const Segment& b);
bool can_merge(const Segment& a, const Segment& b);

}  // namespace detail

}  // namespace murvane::gcode_reader
