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

#include <polyclipping/clipper.hpp>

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

// ---- cleanup of tessellated rings ----

// Removes deviations up to tolerance_mm (topology-preserving with GEOS, vertex removal otherwise);
// the input and the output are sanitized.
Contours simplify_closed_contours(const Contours& paths, double tolerance_mm, double min_area = 1e-8);
// Bounded simplification, then collapse of chords shorter than min_segment_mm whose removed vertex
// lies within max_deviation_mm; with GEOS the result stays in a Hausdorff envelope of the source.
Contours regularize_closed_contours(const Contours& paths, double min_segment_mm, double max_deviation_mm,
                                    double min_area = 1e-8);
// Round close-and-open filter of every ring by smoothing_mm (GEOS only), then regularized.
Contours smooth_closed_contours(const Contours& paths, double smoothing_mm, double min_area = 1e-8);

// ---- set offsets ----

// Shells and holes offset together, one material region at a time: Clipper, then GEOS per
// material island, then (without GEOS) each ring alone. join_style "round" (any case, blanks
// around) gives round joins; anything else mitre joins.
OffsetResult offset_closed_contours(const Contours& paths, double offset_mm, double precision_mm = 0.001,
                                    const std::string& join_style = "miter", double arc_tolerance_mm = 0.1);
// The nozzle centre-line of a layer: one exact round-join buffer per material island, then a
// bounded clean-up and a minimum turn radius scaled to the distance.
OffsetResult contour_following_offset(const Contours& paths, double offset_mm, double precision_mm = 0.001,
                                      double min_area = 1e-8);

// ---- crossing trimming of open paths ----

struct TrimOptions {
    double cut_radius_mm = 1.0;
    double min_fragment_length_mm = 1.0;
    bool trim_overlaps = false;
};
// Fragments of the path left after cutting a disc around every crossing with the blockers, in
// travel order; the path cleaned and whole without GEOS or without blockers.
Contours trim_path_at_intersections(const Contour& path, const Contours& blockers, const TrimOptions& options = {});
// Each path cut against the blockers and the fragments kept from the paths before it.
Contours trim_paths_at_intersections(const Contours& paths, const Contours& blockers,
                                     const TrimOptions& options = {});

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
// The same for the polygon of one ring; a ring found valid lately on this thread is not tested again.
geos_wrap::Geom repair_ring_polygon(const Contour& ring);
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

// Distance from point to the segment start-end.
double point_segment_distance(Point2 point, Point2 start, Point2 end);

// Clipper offset of a cleaned ring set by material regions; join_type none means mitre.
OffsetResult clipper_offset_contour_set(const Contours& cleaned, const std::vector<int>& depths, double offset_mm,
                                        double precision_mm = 0.001,
                                        std::optional<ClipperLib::JoinType> join_type = std::nullopt,
                                        double arc_tolerance_mm = 0.1);
// Drops vertices closer than shortest_edge_length to the last kept one; empty below 3 vertices.
ClipperLib::Path tarvo_strip_short_edges(const ClipperLib::Path& path, double shortest_edge_length);
ClipperLib::Paths clipper_offset_one_path_tarvo(const ClipperLib::Path& path, double delta_scaled,
                                                double miter_limit = 3.0,
                                                std::optional<ClipperLib::JoinType> join_type = std::nullopt,
                                                double arc_tolerance_scaled = 0.25);
// One valid polygon per even-depth ring with its direct holes; empty without GEOS.
std::vector<geos_wrap::Geom> material_regions(const Contours& cleaned, const std::vector<int>& depths);
Contours round_offset2(const Contours& cleaned, const std::vector<int>& depths, double delta1, double delta2);
Contours exact_parallel_offset(const Contours& cleaned, const std::vector<int>& depths, double distance,
                               double precision_mm, double min_area);

// Candidate filter radii for an offset magnitude, largest first.
std::vector<double> turn_filter_radii(double magnitude);
Contours adaptive_turn_regularization(const Contours& exact, double offset_mm, double precision_mm,
                                      double min_area);
int motion_artifact_count(const Contours& paths, double short_segment_mm);
Contours morphological_turn_filter(const Contours& paths, double offset_mm, double radius_mm, double precision_mm,
                                   double min_area);
Contours resample_closed_paths(const Contours& paths, double target_step_mm, double precision_mm, double min_area);

// Forgiving cleaner of open paths: skips non-finite points and near-repeats, never appends a point.
Contour clean_line_path(const Contour& points, double tolerance = 1e-7);

}  // namespace detail

}  // namespace murvane::offset
