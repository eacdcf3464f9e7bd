#pragma once
// Planar contour primitives: closing, area, perimeter, box, centroid and the point test with a
// boundary band. All pure; every function but close_contour works on the closed copy.
#include <array>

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
