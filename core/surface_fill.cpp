/*
 * Fills what the walls leave uncovered of a target region with parallel bead paths and measures
 * the result. The target, less excluded regions and wall beads, gives the residual; shrinking that
 * by half a bead gives the area where centre lines may run. Scan lines one bead apart are clipped
 * to this area, odd layers being handled in a frame turned by a quarter. The kept paths are then
 * widened back into beads to obtain the remaining, excess and overlap areas.
 */
#include "core/surface_fill.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/pynum.h"

namespace murvane::surface_fill {

namespace gw = geos_wrap;

namespace {

constexpr double LENGTH_EPS = 1e-9;

double polyline_length(const Contour& line) {
    double total = 0.0;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const double dx = line[i].x - line[i - 1].x;
        const double dy = line[i].y - line[i - 1].y;
        total += std::sqrt(dx * dx + dy * dy);
    }
    return total;
}

// Rotation about an origin by degrees; near-zero sines and cosines are snapped to zero so that
// quarter turns are exact.
struct Rotation {
    double a, b, d, e, xoff, yoff;

    // Expands "subtract origin, turn, add origin" into one matrix and offset. For 90 degrees about
    // (1, 0) the offset is (1, -1), so (2, 0) maps to (1, 1).
    Rotation(double degrees, Point2 origin) {
        const double angle = degrees * std::numbers::pi / 180.0;
        double cosp = std::cos(angle);
        double sinp = std::sin(angle);
        if (std::fabs(cosp) < 2.5e-16) cosp = 0.0;
        if (std::fabs(sinp) < 2.5e-16) sinp = 0.0;
        a = cosp;
        b = -sinp;
        d = sinp;
        e = cosp;
        xoff = origin.x - origin.x * cosp + origin.y * sinp;
        yoff = origin.y - origin.x * sinp - origin.y * cosp;
    }

    Point2 operator()(Point2 p) const { return {a * p.x + b * p.y + xoff, d * p.x + e * p.y + yoff}; }

    Contour operator()(const Contour& points) const {
        Contour out;
        out.reserve(points.size());
        for (const Point2& p : points) out.push_back((*this)(p));
        return out;
    }
};

gw::Geom rotate_polygons(const GEOSGeometry* g, const Rotation& rotation) {
    std::vector<gw::Geom> polygons;
    for (const gw::PolygonRings& rings : gw::polygons_of(g)) {
        std::vector<Contour> holes;
        holes.reserve(rings.holes.size());
        for (const Contour& hole : rings.holes) holes.push_back(rotation(hole));
        polygons.push_back(gw::make_polygon(rotation(rings.shell), holes));
    }
    if (polygons.size() == 1) return std::move(polygons.front());
    return gw::make_collection(GEOS_MULTIPOLYGON, std::move(polygons));
}

// Descends into collections and keeps only lines of two or more points. A scan line that merely
// touches a corner yields a point, which is dropped here.
void collect_lines(const GEOSGeometry* g, Contours& out) {
    if (gw::is_empty(g)) return;
    const int type = gw::type_id(g);
    if (type == GEOS_LINESTRING || type == GEOS_LINEARRING) {
        Contour points = gw::coords(g);
        if (points.size() >= 2) out.push_back(std::move(points));
        return;
    }
    if (type == GEOS_MULTIPOINT || type == GEOS_MULTILINESTRING || type == GEOS_MULTIPOLYGON ||
        type == GEOS_GEOMETRYCOLLECTION) {
        const int n = gw::num_geometries(g);
        for (int i = 0; i < n; ++i) collect_lines(gw::geometry_n(g, i), out);
    }
}

}  // namespace

namespace detail {

Contours line_parts(const GEOSGeometry* geometry) {
    Contours out;
    collect_lines(geometry, out);
    return out;
}

}  // namespace detail

ResidualSurfaceResult generate_residual_surface_paths(const Contours& target_contours, const Contours& wall_centerlines,
                                                      double bead_width_mm, std::int64_t layer_index,
                                                      const ResidualSurfaceOptions& options) {
    // The floor keeps the scan step positive for a zero or negative width, so the loop over y
    // still advances.
    const double width = std::max(bead_width_mm, 0.001);
    gw::Geom target = wall_coverage::material_region(target_contours);
    if (!options.excluded_regions.empty()) {
        std::vector<gw::Geom> excluded;
        excluded.reserve(options.excluded_regions.size());
        // The union takes ownership of its inputs, so it gets clones and the caller's regions stay
        // intact.
        for (const GEOSGeometry* region : options.excluded_regions) excluded.push_back(gw::clone(region));
        gw::Geom excluded_union = wall_coverage::detail::union_all(std::move(excluded));
        target = gw::difference(target.get(), excluded_union.get());
    }
    gw::Geom walls = wall_coverage::bead_region(wall_centerlines, width, options.wall_width_profiles_mm);
    gw::Geom wall_inside = gw::intersection(target.get(), walls.get());
    gw::Geom residual = gw::difference(target.get(), walls.get());
    // A centre line on the shrunk edge puts its bead's side on the residual's edge. With width
    // 0.4, a strip 0.3 wide vanishes, while one 1.0 wide leaves 0.6 for centre lines.
    gw::Geom printable = gw::buffer_with_style(residual.get(), -width / 2.0, 16, gw::Cap::Round, gw::Join::Round, 5.0);

    ResidualSurfaceResult result;
    result.target_area_mm2 = gw::area(target.get());
    result.wall_area_inside_target_mm2 = gw::area(wall_inside.get());
    result.residual_area_mm2 = gw::area(residual.get());
    // With no room for a centre line the walls are the only printed material, so remaining equals
    // residual. Returning here also keeps the centroid and bounds below from working on an empty
    // region.
    if (gw::is_empty(printable.get())) {
        result.printable_residual_area_mm2 = 0.0;
        result.remaining_area_mm2 = result.residual_area_mm2;
        result.excess_area_mm2 = gw::area(gw::difference(walls.get(), target.get()).get());
        result.wall_surface_overlap_mm2 = 0.0;
        return result;
    }

    // Floored modulo gives 1 for layer -1 too, where the % operator would give -1 and miss it.
    const bool odd = pynum::floor_mod(layer_index, std::int64_t{2}) == 1;
    // Both turns must use this same origin, or the paths of odd layers would come back shifted.
    const Point2 origin = gw::point_xy(gw::centroid(printable.get()).get());
    gw::Geom rotated;
    if (odd) rotated = rotate_polygons(printable.get(), Rotation(-90.0, origin));
    const GEOSGeometry* working = odd ? rotated.get() : printable.get();

    double min_x = std::numeric_limits<double>::infinity();
    double min_y = min_x;
    double max_x = -min_x;
    double max_y = -min_x;
    for (const gw::PolygonRings& rings : gw::polygons_of(working)) {
        for (const Point2& p : rings.shell) {
            min_x = std::min(min_x, p.x);
            min_y = std::min(min_y, p.y);
            max_x = std::max(max_x, p.x);
            max_y = std::max(max_y, p.y);
        }
    }
    // Overshooting both sides by at least the full extent makes each scan line cross the whole
    // region, and the width term keeps its length above zero for a degenerate one.
    const double span = std::max({max_x - min_x, max_y - min_y, width});
    const Rotation back(90.0, origin);
    // The tolerance admits a line at the top edge despite rounding in the repeated sum. For bounds
    // 0 to 0.6 and width 0.4, lines run at 0 and 0.4.
    for (double y = min_y; y <= max_y + LENGTH_EPS; y += width) {
        gw::Geom scan = gw::make_linestring({{min_x - span, y}, {max_x + span, y}});
        gw::Geom hit = gw::intersection(scan.get(), working);
        for (Contour& piece : detail::line_parts(hit.get())) {
            if (polyline_length(piece) + LENGTH_EPS < options.minimum_path_length_mm) continue;
            // Parity counts kept paths, not scan lines, so skipped short pieces do not disturb the
            // alternation of direction.
            if (result.paths.size() % 2 == 1) std::reverse(piece.begin(), piece.end());
            if (odd) piece = back(piece);
            result.paths.push_back(std::move(piece));
        }
    }

    // Remaining and excess are measured against the union, so area covered by both walls and fill
    // counts once. Excluded regions were already cut from the target, so beads reaching into them
    // count as excess.
    gw::Geom surface = wall_coverage::bead_region(result.paths, width);
    gw::Geom printed = gw::union_(walls.get(), surface.get());
    result.printable_residual_area_mm2 = gw::area(printable.get());
    result.remaining_area_mm2 = gw::area(gw::difference(target.get(), printed.get()).get());
    result.excess_area_mm2 = gw::area(gw::difference(printed.get(), target.get()).get());
    result.wall_surface_overlap_mm2 = gw::area(gw::intersection(walls.get(), surface.get()).get());
    return result;
}

}  // namespace murvane::surface_fill
