#pragma once
// Planar offset kernel: ring closing and measures, polygon repair, nesting depths, the offset of
// one closed contour, sanitizing of arbitrary closed paths, the final barrier before G-code and
// the drawing path modes. Offsets are signed against the material: positive grows it.
//
// Which library road runs is asked of core/geometry_backend at every call (Clipper first, GEOS
// second, plain code last). Each call creates its own Clipper engines and uses this thread's GEOS
// context, so calls on different threads share nothing.
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/geometry_types.h"
#include "core/geos_wrap.h"
#include "core/json_io.h"

namespace murvane::offset {

using Warnings = std::vector<std::string>;

inline constexpr double CLOSE_TOLERANCE = 1e-6;

// ---- primitives (this unit's own rules, distinct from core/contours) ----

// Drops every point within tolerance (inclusive) of the last point kept; then overwrites the last
// point with the first when they lie within tolerance, or appends the first. One point gives (p, p).
Contour close_contour(const Contour& points, double tolerance = CLOSE_TOLERANCE);
// Signed shoelace area of the closed points, positive counter-clockwise; 0.0 below three vertices.
double polygon_area(const Contour& points);
// (min x, min y, max x, max y) of the closed points; no value for no points.
std::optional<std::array<double, 4>> contour_bounds(const Contour& points);
// (width, height); (0, 0) for no points.
std::pair<double, double> contour_size(const Contour& points);

// ---- nesting ----

struct NestingDepths {
    Contours cleaned;         // closed, de-duplicated rings of area above 1e-8, in input order
    std::vector<int> depths;  // index for index with cleaned; even = shell, odd = hole
};
NestingDepths ring_nesting_depths(const Contours& paths);

// ---- offsets ----

// (rings, warnings); an empty ring list is a normal result.
struct OffsetResult {
    Contours rings;
    Warnings warnings;
};

OffsetResult robust_offset_closed_contour(const Contour& points, double offset_mm, double precision_mm = 0.001);

struct SingleOffsetResult {
    std::optional<Contour> ring;
    Warnings warnings;
};
// One ring, or no value (with the split text when the offset gave several rings).
SingleOffsetResult parallel_offset_closed_contour(const Contour& points, double offset_mm);
// Same as robust_offset_closed_contour at the default grid; miter_limit is accepted and unused.
OffsetResult offset_closed_contour(const Contour& points, double offset_mm, double miter_limit = 5.0);

// Simple, valid, independent rings from arbitrary closed paths. No warnings, no geometry errors.
Contours sanitize_closed_contours(const Contours& paths, double min_area = 1e-6);

// ---- final barrier ----

struct TopologyRepairReport {
    int input_contours = 0;
    int output_contours = 0;
    int repaired_contours = 0;
    int intersections_found = 0;
    int components = 0;
    int holes = 0;
    double material_area_mm2 = 0.0;
    double repaired_target_area_mm2 = 0.0;
    double repaired_output_area_mm2 = 0.0;
    double area_error_mm2 = 0.0;

    json_io::Json to_dict() const;
};

struct FinalizedToolpaths {
    Contours rings;
    int repaired_count = 0;
    TopologyRepairReport report;
};

// Every path that leaves is a simple, valid ring. Self-crossing paths are repaired by noding and
// the even/odd rule; errors::ValueError with one of the two fixed messages when a repair gives
// nothing or changes the area beyond the allowed error.
FinalizedToolpaths finalize_closed_toolpaths(const Contours& paths, double min_area = 1e-6,
                                             double maximum_area_error_ratio = 0.005);

// ---- drawing path modes ----

struct PathModeResult {
    Contours paths;
    double signed_distance = 0.0;
    Warnings warnings;
};
// "centerline", "offset_in" or "offset_out"; errors::ValueError "Unknown path_mode: <mode>".
PathModeResult apply_path_mode(const Contours& contours, const std::string& path_mode, double bead_width_mm,
                               std::optional<double> offset_distance_mm = std::nullopt, double miter_limit = 5.0);

// ---- internals exposed for tests ----
namespace detail {

// Unit vector, or (0, 0) below a length of 1e-12.
Point2 normalize(double vx, double vy);
// Crossing of the lines p1 + t*d1 and p2 + s*d2; no value when |d1 x d2| < 1e-12.
std::optional<Point2> line_intersection(Point2 p1, Point2 d1, Point2 p2, Point2 d2);
// The non-empty polygons of a GEOS result (borrowed from geom): a polygon itself, the members of a
// multi-polygon, the direct polygon members of a collection.
std::vector<const GEOSGeometry*> geometry_polygons(const GEOSGeometry* geom);
// One valid polygon (the largest piece of the repair), or a null handle.
geos_wrap::Geom repair_polygon(geos_wrap::Geom poly);
// The output gate: simple, valid rings above min_area, largest first, de-duplicated and oriented
// by nesting depth (GEOS); without GEOS only closed.
Contours validate_output_rings(const Contours& rings, double min_area = 1e-8);
// Start- and direction-free duplicate key; no value below three vertices.
std::optional<Contour> canonical_ring_key(const Contour& points, int precision = 5);
// Even/odd rule, no boundary band.
bool point_in_ring(Point2 point, const Contour& ring);

OffsetResult clipper_offset(const Contour& points, double offset_mm, double precision_mm = 0.001);
OffsetResult geos_offset(const Contour& points, double offset_mm, double precision_mm = 0.001, int quad_segs = 6);
// Shifted-line construction; no validity test.
Contour simple_offset_closed_contour(const Contour& points, double offset_mm, double miter_limit = 4.0);
// The barrier's area check on the running totals of a layer: the allowed error is
// max(min_area, |target| * max(0, ratio)).
bool repair_area_within_tolerance(double target_total, double output_total, double min_area, double ratio);
// The closed ring turned so that it starts at its vertex nearest target.
Contour rotate_closed_ring_near(const Contour& ring, Point2 target);

}  // namespace detail

}  // namespace murvane::offset
