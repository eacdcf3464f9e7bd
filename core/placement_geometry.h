#pragma once
// Automatic arrangement of models on the bed by their real outlines seen from above
// (footprints): footprint builders, the packing with quarter turns, the overflow row beside the
// bed and the print route. Footprints are shared, never changed once made.
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <geos_c.h>

#include "core/geometry_types.h"
#include "core/geos_wrap.h"

namespace murvane::placement_geometry {

// A non-empty Polygon or MultiPolygon in bed coordinates (mm); null means "no footprint".
using Footprint = std::shared_ptr<const GEOSGeometry>;
Footprint share(geos_wrap::Geom geometry);

// Bed bounds in the placement order (xmin, ymin, xmax, ymax), mm.
struct BedBounds {
    double xmin = 0.0;
    double ymin = 0.0;
    double xmax = 0.0;
    double ymax = 0.0;
};

struct PlacementItem {
    std::string key;
    Footprint geometry;
    double origin_x = 0.0;  // turning point of the footprint (and of the model)
    double origin_y = 0.0;
    int original_order = 0;
};

// The placed geometry equals the item's geometry turned by angle_deg about its origin, then
// shifted by (dx, dy).
struct PlacementResult {
    std::string key;
    int angle_deg = 0;
    double dx = 0.0;
    double dy = 0.0;
    Footprint geometry;
    bool inside_bed = true;
};

struct PackingResult {
    std::vector<PlacementResult> placements;  // ascending original_order
    std::vector<std::string> print_order;     // route over the bed first, then the overflow
    double occupancy_percent = 0.0;
    int inside_count = 0;
    int total_count = 0;
    double estimated_travel_mm = 0.0;
};

// Index triples into points; indices outside the list are skipped.
using FaceIndices = std::array<long long, 3>;

// Exact union of the projected triangles up to exact_face_limit faces, else a concave hull of at
// most 12000 sampled points. Null when no usable outline results.
Footprint build_footprint_from_triangles(const std::vector<Point2>& points, const std::vector<FaceIndices>& faces,
                                         long long exact_face_limit = 8000);
// Even/odd combination of closed rings (a ring inside another makes a hole).
Footprint build_footprint_from_rings(const std::vector<std::vector<Point2>>& rings);

// Packs the usable footprints on the bed. ValueError "Invalid printer bed bounds" for an empty
// bed; geometry failures reach the caller.
PackingResult pack_footprints(const std::vector<PlacementItem>& items, const BedBounds& bed_bounds, double gap = 0.0,
                              std::string_view mode = "center", bool allow_rotations = true);

// Nearest-neighbour route from start over the footprints' centroids, refined by a bounded 2-opt;
// (order, route length). KeyError for a key without a footprint.
std::pair<std::vector<std::string>, double> optimize_print_order(const std::vector<std::string>& keys,
                                                                 const std::map<std::string, Footprint>& geometries,
                                                                 Point2 start);

namespace detail {

Footprint polygonal(const GEOSGeometry* geometry);
double simplify_tolerance(const GEOSGeometry* geometry);
// Distinct outline x and y values rounded to 5 places, ascending, thinned to limit per ring.
std::pair<std::vector<double>, std::vector<double>> geometry_coords(const GEOSGeometry* geometry, int limit = 80);

// Turned counter-clockwise about origin; quarter turns use exact 0 and ±1.
Footprint rotate(const GEOSGeometry* geometry, double angle_deg, Point2 origin);
Footprint translate(const GEOSGeometry* geometry, double dx, double dy);

std::vector<double> reduce(std::vector<double> values, std::size_t maximum = 28);
// (minx, miny, maxx, maxy, area) of the common bounding box; zeros for none.
std::array<double, 5> packed_envelope(const std::vector<Footprint>& geometries);
bool overlaps(const GEOSGeometry* candidate, const std::vector<Footprint>& placed, double gap,
              double tolerance = 1e-07);
std::vector<PlacementResult> pack_once(const std::vector<PlacementItem>& order, const BedBounds& bed, double gap,
                                       std::string_view mode, const std::vector<int>& angles);
void append_overflow(std::vector<PlacementResult>& results, const std::vector<PlacementItem>& missing,
                     const BedBounds& bed, double gap, const std::vector<int>& angles);
double route_length(const std::vector<std::string>& order, const std::map<std::string, Footprint>& geometries,
                    Point2 start);
std::vector<std::vector<PlacementItem>> ordering_variants(const std::vector<PlacementItem>& items);

}  // namespace detail

}  // namespace murvane::placement_geometry
