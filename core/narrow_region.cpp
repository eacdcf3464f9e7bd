/*
 * Plans single centre lines, with a bead width at each point, through hole-free polygons that are
 * narrow. A compact strip gets one straight axis through its centroid; other shapes are
 * rasterised, thinned to a skeleton and traced into branches. Both routes work inside the polygon
 * shrunk by half the minimum bead, and both end in the same resampling and width measurement. The
 * plan also keeps copies of the polygons it covers, which the last functions use to drop ordinary
 * paths lying inside them.
 */
#include "core/narrow_region.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <unordered_set>

#include "core/wall_coverage.h"

namespace murvane::narrow_region {

namespace gw = geos_wrap;

namespace {

// Slack for comparing widths, so a strip exactly at a limit is not rejected through rounding.
constexpr double WIDTH_EPS = 1e-6;
constexpr double LENGTH_EPS = 1e-9;
// Target size of the raster; raster_step accepts up to twice this many grid points before it
// coarsens again.
constexpr double MAX_RASTER_CELLS = 2000000.0;

// 8-neighbourhood in its fixed order.
constexpr std::array<std::array<int, 2>, 8> OFFSETS{{{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}}};

// Exactly-typed parts: a Polygon (or LineString) itself, members of multi-parts and collections
// recursively, nothing for anything else.
void collect_parts(const GEOSGeometry* g, int wanted, std::vector<const GEOSGeometry*>& out) {
    if (gw::is_empty(g)) return;
    const int type = gw::type_id(g);
    if (type == wanted) {
        // The pointer is borrowed, so the geometry passed in must outlive the collected list.
        out.push_back(g);
        return;
    }
    if (type == GEOS_MULTIPOINT || type == GEOS_MULTILINESTRING || type == GEOS_MULTIPOLYGON ||
        type == GEOS_GEOMETRYCOLLECTION) {
        const int n = gw::num_geometries(g);
        for (int i = 0; i < n; ++i) collect_parts(gw::geometry_n(g, i), wanted, out);
    }
}

std::vector<const GEOSGeometry*> polygon_parts(const GEOSGeometry* g) {
    std::vector<const GEOSGeometry*> out;
    collect_parts(g, GEOS_POLYGON, out);
    return out;
}

// Clipping a line by a polygon can also yield points where it merely touches; these are dropped
// here.
std::vector<const GEOSGeometry*> line_parts(const GEOSGeometry* g) {
    std::vector<const GEOSGeometry*> out;
    collect_parts(g, GEOS_LINESTRING, out);
    return out;
}

// Line length as GEOS measures it.
double polyline_length(const Contour& line) {
    double total = 0.0;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const double dx = line[i].x - line[i - 1].x;
        const double dy = line[i].y - line[i - 1].y;
        total += std::sqrt(dx * dx + dy * dy);
    }
    return total;
}

// Arcs use 16 segments per quarter circle. The last argument is a mitre limit, which round joins
// do not use. A negative distance shrinks the shape.
gw::Geom round_buffer(const GEOSGeometry* g, double distance) {
    return gw::buffer_with_style(g, distance, 16, gw::Cap::Round, gw::Join::Round, 5.0);
}

using Prepared = gw::Prepared;

// ---- exact orientation of a point against a line ----

struct Pair {
    // The rounded result; together with lo, its rounding error, it represents the exact value.
    double hi;
    double lo;
};

// Recovers the rounding error whichever operand is larger. It depends on the operations running as
// written: a build that lets the compiler reorder floating-point arithmetic could reduce the error
// term to zero.
Pair two_sum(double a, double b) {
    const double s = a + b;
    const double bv = s - a;
    const double av = s - bv;
    return {s, (a - av) + (b - bv)};
}

Pair two_diff(double a, double b) { return two_sum(a, -b); }

Pair two_prod(double a, double b) {
    const double p = a * b;
    // The fused operation rounds once, so it yields the exact error of the product, barring
    // underflow.
    return {p, std::fma(a, b, -p)};
}

// Sign of the exact sum of the terms (grow-expansion summation).
int expansion_sign(const std::vector<double>& terms) {
    // Components are kept from small to large without overlap, so the last one decides the sign.
    // For the terms 1, 1e-20 and -1 the list goes {1}, {1e-20, 1}, {1e-20} and the answer is +1,
    // where plain addition would give 0.
    std::vector<double> e;
    e.reserve(terms.size() + 1);
    for (double t : terms) {
        double q = t;
        std::vector<double> next;
        next.reserve(e.size() + 1);
        for (double component : e) {
            const Pair s = two_sum(q, component);
            if (s.lo != 0.0) next.push_back(s.lo);
            q = s.hi;
        }
        if (q != 0.0) next.push_back(q);
        e.swap(next);
    }
    // Zero components are never stored, so an empty list means the sum is exactly zero.
    if (e.empty()) return 0;
    return e.back() > 0.0 ? 1 : (e.back() < 0.0 ? -1 : 0);
}

// +1 when c lies left of the directed line a->b, -1 right, 0 on it; exact.
int orientation(Point2 a, Point2 b, Point2 c) {
    const double detleft = (a.x - c.x) * (b.y - c.y);
    const double detright = (a.y - c.y) * (b.x - c.x);
    const double det = detleft - detright;
    // Bound on the rounding error of det. Beyond it the sign of det is certain, and the slow exact
    // path is left to points almost on the line.
    const double bound = (3.0 + 16.0 * std::numeric_limits<double>::epsilon() / 2.0) *
                         (std::numeric_limits<double>::epsilon() / 2.0) * (std::fabs(detleft) + std::fabs(detright));
    if (det > bound) return 1;
    if (-det > bound) return -1;
    const Pair acx = two_diff(a.x, c.x);
    const Pair acy = two_diff(a.y, c.y);
    const Pair bcx = two_diff(b.x, c.x);
    const Pair bcy = two_diff(b.y, c.y);
    std::vector<double> terms;
    terms.reserve(16);
    auto add = [&](double u, double v, double sign) {
        const Pair p = two_prod(u, v);
        terms.push_back(sign * p.lo);
        terms.push_back(sign * p.hi);
    };
    // Each coordinate difference is an exact hi and lo pair, so a product of two differences
    // expands to four products and these to eight terms. Both halves of the determinant make
    // sixteen.
    add(acx.hi, bcy.hi, 1.0);
    add(acx.hi, bcy.lo, 1.0);
    add(acx.lo, bcy.hi, 1.0);
    add(acx.lo, bcy.lo, 1.0);
    add(acy.hi, bcx.hi, -1.0);
    add(acy.hi, bcx.lo, -1.0);
    add(acy.lo, bcx.hi, -1.0);
    add(acy.lo, bcx.lo, -1.0);
    return expansion_sign(terms);
}

// First index whose value is >= v (values ascending).
std::size_t first_at_least(const std::vector<double>& values, double v) {
    // Returns the size of the list when no value is large enough, so callers compare the result
    // with that size before indexing.
    return static_cast<std::size_t>(std::lower_bound(values.begin(), values.end(), v) - values.begin());
}

// Point along a line at a distance, as the linear-referencing of GEOS picks it.
Contour points_along(const Contour& line, const std::vector<double>& distances) {
    Contour out;
    out.reserve(distances.size());
    for (double d : distances) {
        if (line.empty()) break;
        if (d <= 0.0) {
            out.push_back(line.front());
            continue;
        }
        double total = 0.0;
        bool found = false;
        for (std::size_t i = 1; i < line.size(); ++i) {
            const Point2 p0 = line[i - 1];
            const Point2 p1 = line[i];
            const double dx = p1.x - p0.x;
            const double dy = p1.y - p0.y;
            const double seg = std::sqrt(dx * dx + dy * dy);
            // The strict comparison passes over zero-length segments, so seg is never zero in the
            // division below. A distance that falls exactly on an inner vertex is taken by the
            // next segment with fraction 0.
            if (total + seg > d) {
                const double frac = (d - total) / seg;
                if (frac <= 0.0) {
                    out.push_back(p0);
                } else if (frac >= 1.0) {
                    out.push_back(p1);
                } else {
                    out.push_back({(p1.x - p0.x) * frac + p0.x, (p1.y - p0.y) * frac + p0.y});
                }
                found = true;
                break;
            }
            total += seg;
        }
        // A distance at or past the full length ends at the last point, which also absorbs
        // rounding in the summed lengths.
        if (!found) out.push_back(line.back());
    }
    return out;
}

}  // namespace

namespace detail {

// A smallest enclosing rectangle has a side along some hull edge, so each edge is tried in turn
// while three indices for the extreme points move round the hull with it. The result is a closed
// ring of five points, or fewer than five for an empty or flat hull, which the planner takes as a
// reason to skip the polygon.
Contour minimum_area_rectangle(const GEOSGeometry* geometry) {
    gw::Geom hull = gw::convex_hull(geometry);
    Contour ring;
    const int type = gw::type_id(hull.get());
    if (type == GEOS_POLYGON && !gw::is_empty(hull.get())) {
        ring = gw::coords(gw::exterior_ring(hull.get()));
    } else if (!gw::is_empty(hull.get())) {
        ring = gw::coords(hull.get());
    }
    // The repeated closing point has to go, because indices wrap by modulo and would otherwise
    // meet an edge without length.
    if (ring.size() >= 2 && ring.front() == ring.back() && type == GEOS_POLYGON) ring.pop_back();
    if (ring.size() < 3) {
        if (ring.empty()) return {};
        double xmin = ring[0].x, xmax = ring[0].x, ymin = ring[0].y, ymax = ring[0].y;
        for (const Point2& p : ring) {
            xmin = std::min(xmin, p.x);
            xmax = std::max(xmax, p.x);
            ymin = std::min(ymin, p.y);
            ymax = std::max(ymax, p.y);
        }
        return {{xmin, ymin}, {xmax, ymax}};
    }
    // Clockwise, so the hull lies right of every edge.
    double twice_area = 0.0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Point2& a = ring[i];
        const Point2& b = ring[(i + 1) % ring.size()];
        twice_area += a.x * b.y - b.x * a.y;
    }
    // A positive sum means counter-clockwise: (0,0), (1,0), (0,1) adds up to 1 and is reversed.
    // The normals below rely on this direction.
    if (twice_area > 0.0) std::reverse(ring.begin(), ring.end());

    const std::size_t n = ring.size();
    auto at = [&](std::size_t k) -> const Point2& { return ring[k % n]; };
    double best_area = std::numeric_limits<double>::infinity();
    Contour best;
    // These indices may run past n, since at() wraps them. They are kept between edges, which
    // saves a new search round the hull for each one.
    std::size_t far = 1;
    std::size_t high = 1;
    std::size_t low = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 a = ring[i];
        const Point2 b = at(i + 1);
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        if (!(len > 0.0)) continue;
        const double ux = (b.x - a.x) / len;
        const double uy = (b.y - a.y) / len;
        // Right-hand normal points into a clockwise hull.
        const double nx = uy;
        const double ny = -ux;
        auto s_of = [&](std::size_t k) { return (at(k).x - a.x) * ux + (at(k).y - a.y) * uy; };
        auto t_of = [&](std::size_t k) { return (at(k).x - a.x) * nx + (at(k).y - a.y) * ny; };
        if (far < i + 1) far = i + 1;
        // Accepting equal values steps over hull edges parallel to the current one; the step limit
        // ends the walk if values never fall.
        for (std::size_t step = 0; step < n && t_of(far + 1) >= t_of(far); ++step) ++far;
        if (high < i + 1) high = i + 1;
        for (std::size_t step = 0; step < n && s_of(high + 1) >= s_of(high); ++step) ++high;
        // Walking on from the edge, the position along it first rises and then falls past the
        // farthest point. Starting the search for the minimum at far avoids stopping at once on
        // the rising side.
        if (i == 0 || low < far) low = far;
        for (std::size_t step = 0; step < n && s_of(low + 1) <= s_of(low); ++step) ++low;
        const double smin = std::min(0.0, s_of(low));
        const double smax = std::max(len, s_of(high));
        const double tmax = t_of(far);
        const double rect_area = (smax - smin) * tmax;
        // On equal areas the earlier edge wins, which keeps the result stable.
        if (rect_area < best_area) {
            best_area = rect_area;
            auto corner = [&](double s, double t) { return Point2{a.x + s * ux + t * nx, a.y + s * uy + t * ny}; };
            best = {corner(smin, 0.0), corner(smax, 0.0), corner(smax, tmax), corner(smin, tmax), corner(smin, 0.0)};
        }
    }
    return best;
}

// Picks the grid spacing. A 100 by 100 box with minimum width 0.4 gets 0.25, about 160000 cells. A
// 1000 by 1000 box would need 16 million, so its spacing grows by the square root of 8 to about
// 0.707.
double raster_step(double min_x, double min_y, double max_x, double max_y, double minimum_width_mm) {
    double resolution = std::max(0.25, minimum_width_mm * 0.25);
    const double cells = std::max(1.0, (max_x - min_x) * (max_y - min_y) / (resolution * resolution));
    if (cells > MAX_RASTER_CELLS) resolution = resolution * std::sqrt(cells / MAX_RASTER_CELLS);
    // The area alone misses a long sliver with almost none: its grid is counted per side (at
    // least one cell on each) and made coarser until it fits.
    for (int pass = 0; pass < 64; ++pass) {
        const double grid = (std::floor((max_x - min_x) / resolution) + 2.0) * (std::floor((max_y - min_y) / resolution) + 2.0);
        if (!(grid > 2.0 * MAX_RASTER_CELLS)) break;
        // The grid is over twice the target here, so a pass coarsens by at least the square root
        // of two and the loop settles quickly.
        resolution = resolution * std::max(1.01, std::sqrt(grid / MAX_RASTER_CELLS));
    }
    return resolution;
}

std::vector<double> grid_values(double min_value, double max_value, double step) {
    const double span = (max_value + 0.5 * step - min_value) / step;
    const double count = std::ceil(span);
    std::vector<double> out;
    // Rejects NaN, infinite and non-positive counts before the cast, where they would be undefined
    // or meaningless.
    if (!(count > 0.0) || !std::isfinite(count)) return out;
    const auto n = static_cast<std::size_t>(count);
    out.reserve(n);
    // Multiplying by the index avoids the drift that repeated addition would build up.
    for (std::size_t k = 0; k < n; ++k) out.push_back(min_value + static_cast<double>(k) * step);
    return out;
}

// Marks grid points strictly inside the region by the even-odd rule, row by row. Edges crossing a
// row flip the parity of the columns to their right, and points exactly on an outline are left
// out. Both coordinate lists must ascend, because they are searched by bisection.
Raster interior_mask(const GEOSGeometry* region, const std::vector<double>& xs, const std::vector<double>& ys) {
    Raster mask;
    mask.rows = static_cast<int>(ys.size());
    mask.cols = static_cast<int>(xs.size());
    mask.cells.assign(ys.size() * xs.size(), 0);
    if (xs.empty() || ys.empty()) return mask;

    struct Edge {
        Point2 a;  // lower end (or left end when horizontal)
        Point2 b;
        bool horizontal;
    };
    std::vector<Edge> edges;
    for (const gw::PolygonRings& polygon : gw::polygons_of(region)) {
        auto add_ring = [&](const Contour& ring) {
            for (std::size_t i = 1; i < ring.size(); ++i) {
                Point2 p = ring[i - 1];
                Point2 q = ring[i];
                if (p == q) continue;
                if (p.y == q.y) {
                    if (q.x < p.x) std::swap(p, q);
                    edges.push_back({p, q, true});
                } else {
                    // With the lower end first, a negative orientation always means that a point
                    // lies to the right of the edge.
                    if (q.y < p.y) std::swap(p, q);
                    edges.push_back({p, q, false});
                }
            }
        };
        add_ring(polygon.shell);
        for (const Contour& hole : polygon.holes) add_ring(hole);
    }

    // Rows each edge spans (closed y range), so every row sees only its own edges.
    std::vector<std::vector<std::uint32_t>> by_row(ys.size());
    for (std::size_t e = 0; e < edges.size(); ++e) {
        const std::size_t r0 = first_at_least(ys, edges[e].a.y);
        for (std::size_t r = r0; r < ys.size() && ys[r] <= edges[e].b.y; ++r) {
            by_row[r].push_back(static_cast<std::uint32_t>(e));
        }
    }

    const std::size_t cols = xs.size();
    // One slot more than there are columns, because a crossing right of the grid toggles index
    // cols.
    std::vector<std::uint8_t> toggle(cols + 1);
    std::vector<std::uint8_t> boundary(cols);
    for (std::size_t r = 0; r < ys.size(); ++r) {
        if (by_row[r].empty()) continue;
        const double y = ys[r];
        std::fill(toggle.begin(), toggle.end(), 0);
        std::fill(boundary.begin(), boundary.end(), 0);
        for (std::uint32_t index : by_row[r]) {
            const Edge& e = edges[index];
            if (e.horizontal) {
                for (std::size_t k = first_at_least(xs, e.a.x); k < cols && xs[k] <= e.b.x; ++k) boundary[k] = 1;
                continue;
            }
            const double xc = e.a.x + (y - e.a.y) * (e.b.x - e.a.x) / (e.b.y - e.a.y);
            // The crossing position is rounded, so columns this close to it are not judged by it
            // but by the exact orientation test.
            const double tolerance = 1e-6 * std::max(1.0, std::fabs(xc));
            // Columns near the crossing are decided exactly; the first one right of the edge
            // starts the run that has this crossing on its left.
            std::size_t k = first_at_least(xs, xc - tolerance);
            while (k < cols && xs[k] <= xc + tolerance) {
                const int side = orientation(e.a, e.b, {xs[k], y});
                if (side < 0) break;
                if (side == 0) boundary[k] = 1;
                ++k;
            }
            // The upper end is excluded so that a vertex shared by two edges counts once where the
            // outline passes through. At a peak neither edge counts; at a valley both do and
            // cancel out. Boundary marking above still uses the closed range.
            const bool counts = e.a.y <= y && y < e.b.y;
            if (counts) toggle[k] ^= 1;
        }
        std::uint8_t parity = 0;
        std::uint8_t* row = mask.cells.data() + r * cols;
        for (std::size_t k = 0; k < cols; ++k) {
            parity ^= toggle[k];
            // Toggles at columns 3 and 7 fill columns 3 to 6. A point exactly on the right-hand
            // edge still has odd parity, and the boundary flag is what keeps it out.
            row[k] = static_cast<std::uint8_t>(parity != 0 && boundary[k] == 0);
        }
    }
    return mask;
}

// Zhang-Suen thinning: layers of pixels are peeled off in two alternating passes until nothing
// changes, which leaves lines about one pixel wide.
Raster thin_binary_mask(const Raster& source) {
    Raster image;
    image.rows = source.rows;
    image.cols = source.cols;
    image.cells.resize(source.cells.size());
    // Cells must be exactly 0 or 1, since the rules below add and multiply them.
    for (std::size_t i = 0; i < source.cells.size(); ++i) image.cells[i] = source.cells[i] != 0 ? 1 : 0;
    if (image.rows < 3 || image.cols < 3) return image;

    const int cols = image.cols;
    // Only set interior pixels can ever be removed; keep just those as candidates.
    std::vector<std::size_t> candidates;
    // Leaving out the border rows and columns keeps the eight neighbour reads within the array.
    for (int r = 1; r < image.rows - 1; ++r) {
        for (int c = 1; c < cols - 1; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * cols + c;
            if (image.cells[i] != 0) candidates.push_back(i);
        }
    }
    const std::uint8_t* px = nullptr;
    const auto stride = static_cast<std::ptrdiff_t>(cols);
    std::vector<std::size_t> removal;
    const int max_iterations = 2 * std::max(image.rows, image.cols);
    for (int iteration = 0; iteration < max_iterations; ++iteration) {
        bool changed = false;
        for (int pass = 0; pass < 2; ++pass) {
            const bool first_pass = pass == 0;
            removal.clear();
            px = image.cells.data();
            for (std::size_t i : candidates) {
                const std::uint8_t* p = px + i;
                const int p2 = p[-stride];
                const int p3 = p[-stride + 1];
                const int p4 = p[1];
                const int p5 = p[stride + 1];
                const int p6 = p[stride];
                const int p7 = p[stride - 1];
                const int p8 = p[-1];
                const int p9 = p[-stride - 1];
                const int neighbours = p2 + p3 + p4 + p5 + p6 + p7 + p8 + p9;
                // Fewer than two neighbours is a line end or a lone pixel, more than six is deep
                // inside the shape; both stay.
                if (neighbours < 2 || neighbours > 6) continue;
                const int transitions = (p2 == 0 && p3 == 1) + (p3 == 0 && p4 == 1) + (p4 == 0 && p5 == 1) +
                                        (p5 == 0 && p6 == 1) + (p6 == 0 && p7 == 1) + (p7 == 0 && p8 == 1) +
                                        (p8 == 0 && p9 == 1) + (p9 == 0 && p2 == 1);
                // A single change from 0 to 1 around the pixel means its neighbours form one run,
                // so removing it cannot break a connection. In a horizontal line p4 and p8 are
                // set, which gives two changes, and the pixel stays.
                if (transitions != 1) continue;
                // The first pass peels where p4 or p6 is empty, or p2 and p8 both are; the second
                // pass takes the opposite sides. Alternating them keeps the remaining line near
                // the middle.
                const bool condition_a = first_pass ? p2 * p4 * p6 == 0 : p2 * p4 * p8 == 0;
                const bool condition_b = first_pass ? p4 * p6 * p8 == 0 : p2 * p6 * p8 == 0;
                // Removal waits until the pass is over, so its pixels are judged against the same
                // image and the scan order has no influence.
                if (condition_a && condition_b) removal.push_back(i);
            }
            if (!removal.empty()) {
                changed = true;
                for (std::size_t i : removal) image.cells[i] = 0;
                std::erase_if(candidates, [&](std::size_t i) { return image.cells[i] == 0; });
            }
        }
        if (!changed) break;
    }
    return image;
}

// Turns skeleton pixels into polylines. Pixels whose neighbour count is not two are nodes, and
// chains are followed from node to node, with used links remembered so that no link is walked
// twice.
BranchNetwork trace_skeleton(const Raster& mask, const std::vector<double>& xs, const std::vector<double>& ys) {
    BranchNetwork result;
    const int rows = mask.rows;
    const int cols = mask.cols;
    using Pixel = std::int64_t;  // row * cols + column: ordered like (row, column)
    auto is_pixel = [&](int r, int c) { return r >= 0 && r < rows && c >= 0 && c < cols && mask.at(r, c) > 0; };
    auto neighbours = [&](Pixel p) {
        std::vector<Pixel> out;
        const int r = static_cast<int>(p / cols);
        const int c = static_cast<int>(p % cols);
        for (const auto& [dr, dc] : OFFSETS) {
            if (is_pixel(r + dr, c + dc)) out.push_back(static_cast<Pixel>(r + dr) * cols + (c + dc));
        }
        return out;
    };
    const auto total = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
    auto edge_key = [&](Pixel a, Pixel b) {
        const auto lo = static_cast<std::uint64_t>(std::min(a, b));
        const auto hi = static_cast<std::uint64_t>(std::max(a, b));
        // Gives the same key in both directions. With total 100, pixels 7 and 12 give 7 * 100 + 12
        // = 712 either way, and keys cannot collide because hi stays below total.
        return lo * total + hi;
    };

    std::vector<Pixel> pixels;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (mask.at(r, c) > 0) pixels.push_back(static_cast<Pixel>(r) * cols + c);
        }
    }
    if (pixels.empty()) return result;

    std::vector<Pixel> nodes;
    std::unordered_set<Pixel> node_set;
    for (Pixel p : pixels) {
        const std::size_t degree = neighbours(p).size();
        if (degree != 2) {
            nodes.push_back(p);
            node_set.insert(p);
            // Counts pixels, so a crossing made of several touching node pixels adds more than
            // one.
            if (degree >= 3) ++result.junctions;
        }
    }
    // Without nodes the pixels form closed loops, where any pixel serves as a start; the first one
    // is used.
    const std::vector<Pixel> starts = nodes.empty() ? std::vector<Pixel>{pixels.front()} : nodes;
    std::unordered_set<std::uint64_t> visited;
    std::vector<std::vector<Pixel>> chains;
    for (Pixel start : starts) {
        for (Pixel following : neighbours(start)) {
            // A chain between two nodes is met again from its far end, and this check stops it
            // from being added twice.
            if (visited.count(edge_key(start, following)) != 0) continue;
            std::vector<Pixel> chain{start, following};
            visited.insert(edge_key(start, following));
            Pixel previous = start;
            Pixel current = following;
            // A pixel that is no node has exactly two neighbours, so the one that is not the
            // previous pixel is the way on.
            while (node_set.count(current) == 0) {
                Pixel next_pixel = -1;
                for (Pixel choice : neighbours(current)) {
                    if (choice != previous) {
                        next_pixel = choice;
                        break;
                    }
                }
                if (next_pixel < 0) break;
                const std::uint64_t key = edge_key(current, next_pixel);
                if (visited.count(key) != 0) break;
                visited.insert(key);
                chain.push_back(next_pixel);
                previous = current;
                current = next_pixel;
                // Back at the start of a loop; the chain then holds the start pixel at both ends.
                if (current == start) break;
            }
            chains.push_back(std::move(chain));
        }
    }
    result.lines.reserve(chains.size());
    for (const auto& chain : chains) {
        Contour line;
        line.reserve(chain.size());
        for (Pixel p : chain) line.push_back({xs[static_cast<std::size_t>(p % cols)], ys[static_cast<std::size_t>(p / cols)]});
        result.lines.push_back(std::move(line));
    }
    return result;
}

BranchNetwork branch_network(const GEOSGeometry* /*polygon*/, const GEOSGeometry* safe_centres, double minimum_width_mm,
                             double /*maximum_width_mm*/, double minimum_path_length_mm) {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = min_x;
    double max_x = -min_x;
    double max_y = -min_x;
    for (const gw::PolygonRings& polygon : gw::polygons_of(safe_centres)) {
        // Shells are enough for the bounding box, as holes lie within them.
        for (const Point2& p : polygon.shell) {
            min_x = std::min(min_x, p.x);
            min_y = std::min(min_y, p.y);
            max_x = std::max(max_x, p.x);
            max_y = std::max(max_y, p.y);
        }
    }
    // An empty region leaves the infinities in place, so the minimum exceeds the maximum and there
    // is nothing to trace.
    if (!(min_x <= max_x) || !(min_y <= max_y)) return {};
    const double resolution = raster_step(min_x, min_y, max_x, max_y, minimum_width_mm);
    const std::vector<double> xs = grid_values(min_x, max_x, resolution);
    const std::vector<double> ys = grid_values(min_y, max_y, resolution);
    if (xs.size() < 2 || ys.size() < 2) return {};

    const Raster mask = interior_mask(safe_centres, xs, ys);
    if (std::none_of(mask.cells.begin(), mask.cells.end(), [](std::uint8_t v) { return v != 0; })) return {};
    BranchNetwork raw = trace_skeleton(thin_binary_mask(mask), xs, ys);

    // Drops short spurs of the skeleton. With a path minimum of 0.2 and a width of 0.4 the limit
    // is max(0.2, 0.3) = 0.3.
    const double minimum_branch_length = std::max(minimum_path_length_mm, 0.75 * minimum_width_mm);
    BranchNetwork kept;
    for (Contour& line : raw.lines) {
        if (polyline_length(line) + LENGTH_EPS >= minimum_branch_length) kept.lines.push_back(std::move(line));
    }
    if (kept.lines.empty()) return {};
    // The count comes from the whole skeleton, including junctions whose short branches were
    // dropped above.
    kept.junctions = raw.junctions;
    return kept;
}

// Resamples at equal distances including both ends: length 1.0 with step 0.3 gives four intervals
// of 0.25 and five points. Vertices between samples are not carried over, so the step decides how
// closely bends are followed.
Contour densify(const Contour& line, double step_mm) {
    const double length = polyline_length(line);
    const double count = std::max(1.0, std::ceil(length / std::max(0.1, step_mm)));
    const auto n = static_cast<std::size_t>(count);
    std::vector<double> distances;
    distances.reserve(n + 1);
    for (std::size_t i = 0; i <= n; ++i) distances.push_back(length * static_cast<double>(i) / count);
    return points_along(line, distances);
}

}  // namespace detail

NarrowRegionPlan plan_narrow_region_centerlines(const Contours& target_contours, const NarrowRegionOptions& options) {
    // The region lives until this function returns; the plan stays valid because it stores clones
    // of the polygons.
    const gw::Geom material = wall_coverage::material_region(target_contours);
    return plan_narrow_region_centerlines_from_region(material.get(), options);
}

// Handles the polygons one by one: measure, decide whether it is narrow, find centre lines, then
// sample their widths. Polygons that are too wide or have holes are passed over without an entry
// in the plan.
NarrowRegionPlan plan_narrow_region_centerlines_from_region(const GEOSGeometry* material,
                                                            const NarrowRegionOptions& options) {
    const double nominal = std::max(0.001, options.nominal_bead_width_mm);
    // Puts the limits in order, whatever the options hold: nominal 0.4, minimum 0.6 and maximum
    // 0.3 become a minimum and a maximum of 0.4.
    const double minimum = std::max(0.001, std::min(nominal, options.minimum_bead_width_mm));
    const double maximum = std::max(minimum, options.maximum_bead_width_mm);
    const double minimum_path_length = options.minimum_path_length_mm;

    NarrowRegionPlan plan;
    for (const GEOSGeometry* polygon : polygon_parts(material)) {
        if (gw::num_interior_rings(polygon) > 0) continue;

        const Contour rectangle = detail::minimum_area_rectangle(polygon);
        if (rectangle.size() < 5) continue;
        std::array<std::array<double, 3>, 4> edges{};
        for (std::size_t i = 0; i < 4; ++i) {
            const double dx = rectangle[i + 1].x - rectangle[i].x;
            const double dy = rectangle[i + 1].y - rectangle[i].y;
            // Stored as length, dx, dy, so the direction of the longest side is at hand for the
            // axis below.
            edges[i] = {std::hypot(dx, dy), dx, dy};
        }
        double short_dimension = edges[0][0];
        std::size_t longest = 0;
        for (std::size_t i = 1; i < 4; ++i) {
            short_dimension = std::min(short_dimension, edges[i][0]);
            if (edges[i][0] > edges[longest][0]) longest = i;
        }
        const double polygon_area = gw::area(polygon);
        const double rectangle_area = std::max(1e-9, gw::area(gw::make_polygon(rectangle).get()));
        // Share of the rectangle that the polygon fills. A straight 10 by 0.5 strip fills it
        // completely; an L with arms of that size fills about a tenth and takes the skeleton
        // route.
        const bool compact_strip = polygon_area / rectangle_area >= 0.75;
        // If shrinking by half the maximum bead leaves nothing, the polygon is nowhere wider than
        // one bead. This admits bent shapes whose rectangle is wide.
        const bool fully_narrow = gw::is_empty(round_buffer(polygon, -maximum * 0.5).get());

        if (short_dimension > maximum + WIDTH_EPS && !fully_narrow) continue;
        if (short_dimension + WIDTH_EPS < minimum) {
            ++plan.skipped_below_minimum;
            plan.omitted_regions.push_back(gw::clone(polygon));
            continue;
        }
        // Points where a bead of minimum width can be centred without crossing the outline.
        // Nothing may be left even if the rectangle was wide enough, for instance in a slim
        // triangle.
        gw::Geom safe_centres = round_buffer(polygon, -minimum * 0.5);
        if (gw::is_empty(safe_centres.get())) {
            ++plan.skipped_below_minimum;
            plan.omitted_regions.push_back(gw::clone(polygon));
            continue;
        }

        int branch_junctions = 0;
        Contours selected;
        if (compact_strip) {
            const double direction_length = std::max(1e-9, edges[longest][0]);
            const double dx = edges[longest][1] / direction_length;
            const double dy = edges[longest][2] / direction_length;
            const Point2 centre = gw::point_xy(gw::centroid(polygon).get());
            // Long enough in both directions to leave the polygon; the intersection then trims it.
            // A 10 by 0.5 strip gives 30 each way.
            const double span = std::max(direction_length, std::sqrt(polygon_area)) * 3.0;
            gw::Geom axis = gw::make_linestring(
                {{centre.x - dx * span, centre.y - dy * span}, {centre.x + dx * span, centre.y + dy * span}});
            gw::Geom inside = gw::intersection(axis.get(), safe_centres.get());
            const Contour* best = nullptr;
            double best_length = 0.0;
            Contours candidates;
            std::vector<double> lengths;
            for (const GEOSGeometry* part : line_parts(inside.get())) {
                const double len = gw::length(part);
                if (len + LENGTH_EPS >= minimum_path_length) {
                    candidates.push_back(gw::coords(part));
                    lengths.push_back(len);
                }
            }
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                if (best == nullptr || lengths[i] > best_length) {
                    // The pointer into candidates holds because that list no longer grows in this
                    // loop.
                    best = &candidates[i];
                    best_length = lengths[i];
                }
            }
            if (best != nullptr) selected.push_back(*best);
        } else {
            detail::BranchNetwork network =
                detail::branch_network(polygon, safe_centres.get(), minimum, maximum, minimum_path_length);
            selected = std::move(network.lines);
            branch_junctions = network.junctions;
        }
        if (selected.empty()) {
            ++plan.skipped_below_minimum;
            continue;
        }

        // Built from the ring, not the polygon, since the distance from an inner point to the
        // polygon itself would be zero. It is prepared once because every sample queries it.
        const Prepared boundary(gw::exterior_ring(polygon));
        // At most half a nominal bead between samples: nominal 0.4 and minimum 0.3 give min(0.2,
        // 1.0) = 0.2.
        const double step = std::min(nominal * 0.5, std::max(minimum, 1.0));
        for (const Contour& line : selected) {
            Contour points = detail::densify(line, step);
            std::vector<double> widths;
            widths.reserve(points.size());
            for (const Point2& p : points) {
                gw::Geom point = gw::make_point(p);
                // Twice the distance to the outline is the width that fits there. With limits 0.3
                // and 0.6, a point 0.22 from the outline gets 0.44, while one 0.1 away is raised
                // to 0.3.
                widths.push_back(std::max(minimum, std::min(maximum, 2.0 * boundary.distance(point.get()))));
            }
            // Paths, width profiles and taper flags are appended together and must stay aligned by
            // index.
            plan.paths.push_back(std::move(points));
            plan.width_profiles_mm.push_back(std::move(widths));
            plan.taper_flags.push_back(!compact_strip);
        }
        if (!compact_strip) {
            plan.branched_paths += static_cast<int>(selected.size());
            plan.junctions += branch_junctions;
        }
        // The polygon belongs to the caller's region, so the plan keeps its own copy.
        plan.replacement_regions.push_back(gw::clone(polygon));
    }
    return plan;
}

// Judges a path by its midpoint alone: a path is removed when that point lies in a region, even if
// its ends reach outside.
RemovedPaths remove_paths_inside_replacement_regions(const Contours& paths,
                                                     const std::vector<const GEOSGeometry*>& replacement_regions) {
    RemovedPaths result;
    // Grow every region once; a region that cannot be grown makes every test fail, which keeps
    // the paths, as a failing test for one path does.
    std::vector<gw::Geom> grown;
    bool grown_ok = true;
    try {
        // The tiny growth lets a midpoint lying on the outline count as covered despite rounding.
        for (const GEOSGeometry* region : replacement_regions) grown.push_back(gw::buffer(region, 1e-7, 16));
    } catch (const std::exception&) {
        grown_ok = false;
    }
    for (const Contour& path : paths) {
        Contour raw(path.begin(), path.end());
        bool inside = false;
        if (grown_ok && !grown.empty()) {
            try {
                gw::Geom line = gw::make_linestring(raw);
                gw::Geom probe = gw::interpolate(line.get(), 0.5 * gw::length(line.get()));
                for (const gw::Geom& region : grown) {
                    if (gw::covers(region.get(), probe.get())) {
                        inside = true;
                        break;
                    }
                }
            } catch (const std::exception&) {
                // A path that cannot be tested is kept, so a geometry error never loses a path.
                inside = false;
            }
        }
        if (inside) {
            ++result.removed;
            continue;
        }
        result.kept.push_back(std::move(raw));
    }
    return result;
}

// Lends the pointers to the overload above for the length of the call; ownership stays with the
// caller.
RemovedPaths remove_paths_inside_replacement_regions(const Contours& paths,
                                                     const std::vector<gw::Geom>& replacement_regions) {
    std::vector<const GEOSGeometry*> regions;
    regions.reserve(replacement_regions.size());
    for (const gw::Geom& g : replacement_regions) regions.push_back(g.get());
    return remove_paths_inside_replacement_regions(paths, regions);
}

}  // namespace murvane::narrow_region
