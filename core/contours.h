#pragma once
// Planar contour primitives: closing, area, perimeter, box, centroid and the point test with a
// boundary band. All pure; every function but close_contour works on the closed copy.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/geometry_types.h"

namespace murvane::contours {

inline constexpr double CLOSE_TOLERANCE = 1e-6;

// Copy of the points with the first one appended when the last lies farther than tolerance
// from it.
Contour close_contour(const Contour& points, double tolerance = CLOSE_TOLERANCE);
// Shoelace area, positive when counter-clockwise; 0.0 below three edges.
double signed_area(const Contour& points);
// Length of the closed outline (compensated sum).
double perimeter(const Contour& points);
// (min_x, min_y, max_x, max_y); zeros for no points.
std::array<double, 4> bounds(const Contour& points);
Point2 centroid(const Contour& points);
// Ray casting; a point within 1e-6 mm of an edge counts as inside.
bool point_in_polygon(Point2 point, const Contour& polygon);

}  // namespace murvane::contours

// ---- contour analysis and selection ----

namespace murvane::contours {

// Measurements and nesting role of one drawing contour.
struct ContourInfo {
    int index = 0;   // 1-based position in the analysed list
    int points = 0;  // vertices once closed, without the repeated closing point
    double perimeter_mm = 0.0;
    double area_mm2 = 0.0;
    double signed_area_mm2 = 0.0;
    double width_mm = 0.0;
    double height_mm = 0.0;
    double min_x = 0.0;
    double min_y = 0.0;
    double max_x = 0.0;
    double max_y = 0.0;
    double centroid_x = 0.0;
    double centroid_y = 0.0;
    std::string orientation;  // "CCW" or "CW"
    int nesting_depth = 0;    // number of strictly larger contours holding this centroid
    std::string role;         // "outer" (even depth) or "hole" (odd depth)

    friend bool operator==(const ContourInfo&, const ContourInfo&) = default;
};

// One record per contour, in input order.
std::vector<ContourInfo> analyze_contours(const Contours& contours);

// Most numbers one list may expand to; a slip such as "1-1000000000" is refused instead of
// filling memory.
inline constexpr std::int64_t MAX_PARSED_INDICES = 1'000'000;

// "1,3,5-7" -> [1, 3, 5, 6, 7], repeats dropped, first appearance kept. ValueError naming a
// piece that is no whole number, or when the list would exceed MAX_PARSED_INDICES numbers.
std::vector<std::int64_t> parse_indices(std::string_view value);

struct ContourSelection {
    Contours contours;                  // the caller's contours, ascending index
    std::vector<ContourInfo> infos;     // their records
    std::vector<ContourInfo> all_infos; // records of every contour
};

// A non-empty index text alone decides; otherwise mode is "all", "outer-only", "holes-only"
// or "largest" (ValueError "Unknown contour mode: <mode>" for anything else).
ContourSelection select_contours(const Contours& contours, std::string_view mode = "all",
                                 std::optional<std::string_view> indices = std::nullopt);

// Fixed-width text table: header, rule, one row per record; no trailing line feed.
std::string format_contour_table(const std::vector<ContourInfo>& infos);

}  // namespace murvane::contours
