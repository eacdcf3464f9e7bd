/*
 * Arranges item footprints on a rectangular printer bed and picks a short print route between
 * them. Triangles or rings become one cleaned polygon per item; packing then tries several item
 * orders, and in each puts items down one by one at the best-scoring offset and quarter turn that
 * keeps the clearance. The best trial wins, items that found no room are set beside the bed, and a
 * nearest-neighbour route with reversals orders the rest. Geometry work goes through GEOS, while
 * clearance is measured on plain ring copies held next to the geometries. Candidates are judged on
 * several threads, so the placed set is kept once per lane and all copies must receive the same
 * additions in the same order.
 */
#include "core/placement_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <set>
#include <tuple>

#include "core/errors.h"
#include "core/geometry_backend.h"
#include "core/parallel.h"
#include "core/pynum.h"

namespace murvane::placement_geometry {

namespace gw = geos_wrap;

namespace {

// Area at or below which a shape counts as nothing: such triangles, rings and items are dropped,
// and a simplification that shrinks to it is refused.
constexpr double kLeastArea = 1e-08;
constexpr std::size_t kUnionBatch = 512;
constexpr std::size_t kHullSamples = 12000;
// On the GEOS scale 0 gives the tightest concave hull and 1 the convex one, so this value follows
// dents in the point cloud fairly closely.
constexpr double kHullRatio = 0.16;
// Quarter turns leave residues such as 6e-17 for cos(90 degrees) and 1.8e-16 for cos(270 degrees).
// Below this limit they become exactly 0, so axis-aligned edges stay axis-aligned and boxes do not
// grow by rounding.
constexpr double kRotationZero = 2.5e-16;
// Slack in the clearance test, so that footprints standing exactly one gap apart, or exactly
// touching with no gap, are not rejected for a rounding error.
constexpr double kTolerance = 1e-07;
constexpr double kCompactMinDelta = 1e-06;
// Halving stops once the step falls below this. The full distance is tried before this limit is
// looked at, so a remaining distance of 0.01 still gets one attempt.
constexpr double kCompactMinStep = 0.02;
constexpr int kCompactTries = 18;
constexpr int kOverflowSteps = 1000;
// A reversal must shorten the route by more than this to be kept, which stops rounding noise from
// passing as progress.
constexpr double kRouteGain = 1e-06;

bool is_polygonal_type(int type) { return type == GEOS_POLYGON || type == GEOS_MULTIPOLYGON; }

bool has_parts(int type) {
    return type == GEOS_MULTIPOINT || type == GEOS_MULTILINESTRING || type == GEOS_MULTIPOLYGON ||
           type == GEOS_GEOMETRYCOLLECTION;
}

Point2 centroid_of(const GEOSGeometry* g) {
    gw::Geom c = gw::centroid(g);
    return gw::point_xy(c.get());
}

struct Box {
    double minx, miny, maxx, maxy;
};

// Relies on the bounds coming as minx, miny, maxx, maxy.
Box box_of(const GEOSGeometry* g) {
    const auto b = gw::bounds(g);
    return {b[0], b[1], b[2], b[3]};
}

// For an axis-aligned bed, "the bed covers the footprint" is exactly "its box lies in the bed".
bool bed_covers(const BedBounds& bed, const Box& b) {
    // The borders are inclusive and there is no slack: a box beyond an edge by even a rounding
    // error does not fit.
    return b.minx >= bed.xmin && b.maxx <= bed.xmax && b.miny >= bed.ymin && b.maxy <= bed.ymax;
}

Box shifted(const Box& b, double dx, double dy) { return {b.minx + dx, b.miny + dy, b.maxx + dx, b.maxy + dy}; }

double hypot2(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }

// A footprint as plain rings (shells and holes of every polygon) with its box: the clearance
// test measures these directly, without allocating GEOS geometries for every trial position.
struct Shape {
    std::vector<std::vector<Point2>> rings;  // each closed (last point repeats the first)
    Box box{};
};

// For a polygon the shell goes in before its holes, so the first ring of a non-empty shape is a
// shell. closer_than depends on that when it takes a vertex from the first ring.
Shape shape_of(const GEOSGeometry* g) {
    Shape shape;
    for (gw::PolygonRings& polygon : gw::polygons_of(g)) {
        shape.rings.push_back(std::move(polygon.shell));
        for (auto& hole : polygon.holes) shape.rings.push_back(std::move(hole));
    }
    shape.box = box_of(g);
    return shape;
}

// The same coordinates a translation of the geometry gives (x + dx, y + dy).
Shape translated(const Shape& shape, double dx, double dy) {
    Shape out;
    out.rings.reserve(shape.rings.size());
    for (const auto& ring : shape.rings) {
        std::vector<Point2> moved;
        moved.reserve(ring.size());
        for (const Point2& p : ring) moved.push_back({p.x + dx, p.y + dy});
        out.rings.push_back(std::move(moved));
    }
    // The box is moved by the same offset instead of being measured again, so it stays in step
    // with the moved rings.
    out.box = shifted(shape.box, dx, dy);
    return out;
}

double point_distance(Point2 a, Point2 b) { return hypot2(a.x - b.x, a.y - b.y); }

// Point-to-segment and segment-to-segment distances, computed as the geometry library does.
double point_to_segment(Point2 p, Point2 a, Point2 b) {
    // A segment of no length would make len2 zero and the divisions below meaningless.
    if (a == b) return point_distance(p, a);
    const double len2 = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
    // r is where the perpendicular from p meets the line, 0 at a and 1 at b. For p (3, 4), a (0,
    // 0), b (10, 0), len2 is 100 and r is 0.3, so the foot lies within the segment.
    const double r = ((p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y)) / len2;
    if (r <= 0.0) return point_distance(p, a);
    if (r >= 1.0) return point_distance(p, b);
    // s is the signed offset from the line in units of the segment length. In the same example s
    // is -0.4, and 0.4 times the length 10 gives the distance 4.
    const double s = ((a.y - p.y) * (b.x - a.x) - (a.x - p.x) * (b.y - a.y)) / len2;
    return std::fabs(s) * std::sqrt(len2);
}

// Returns 0 when the segments cross or touch. Otherwise the shortest gap between two segments
// always involves an end point, so the least of four point-to-segment distances is the answer.
double segment_to_segment(Point2 a, Point2 b, Point2 c, Point2 d) {
    if (a == b) return point_to_segment(a, c, d);
    if (c == d) return point_to_segment(d, a, b);
    bool no_intersection = false;
    // Segments whose boxes are apart cannot meet, which saves the division below.
    if (std::max(a.x, b.x) < std::min(c.x, d.x) || std::min(a.x, b.x) > std::max(c.x, d.x) ||
        std::max(a.y, b.y) < std::min(c.y, d.y) || std::min(a.y, b.y) > std::max(c.y, d.y)) {
        no_intersection = true;
    } else {
        const double denom = (b.x - a.x) * (d.y - c.y) - (b.y - a.y) * (d.x - c.x);
        // Zero means parallel. Collinear segments that overlap also come here, and still get 0 at
        // the end because an end point of one lies on the other.
        if (denom == 0.0) {
            no_intersection = true;
        } else {
            // r and s are the positions of the crossing along a-b and c-d, and the segments meet
            // only if both lie within 0 to 1. For (0, 0)-(2, 2) and (0, 2)-(2, 0), denom is -8 and
            // both come out at 0.5.
            const double r = ((a.y - c.y) * (d.x - c.x) - (a.x - c.x) * (d.y - c.y)) / denom;
            const double s = ((a.y - c.y) * (b.x - a.x) - (a.x - c.x) * (b.y - a.y)) / denom;
            if (r < 0.0 || r > 1.0 || s < 0.0 || s > 1.0) no_intersection = true;
        }
    }
    if (!no_intersection) return 0.0;
    return std::min(std::min(point_to_segment(a, c, d), point_to_segment(b, c, d)),
                    std::min(point_to_segment(c, a, b), point_to_segment(d, a, b)));
}

// Even/odd test over every ring; points on a boundary are caught by the edge distances first.
bool inside_rings(Point2 p, const Shape& shape) {
    // Shells and holes are counted together, so a point in a hole crosses two boundaries and ends
    // up outside, while one in an island within that hole ends up inside.
    bool inside = false;
    for (const auto& ring : shape.rings) {
        // j trails i by one. The rings are closed, so the first pair joins two equal points and is
        // never counted. For an empty ring the subtraction wraps, but the loop body does not run.
        for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
            const Point2 a = ring[i];
            const Point2 b = ring[j];
            // Comparing both ends with the same strict test counts a vertex level with p only once
            // over its two edges when the boundary passes through. It also guarantees that b.y -
            // a.y is not zero where it is the divisor.
            if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
        }
    }
    return inside;
}

// True when the two footprints come closer than limit (> 0): an edge pair within it, or one
// footprint inside the other.
bool closer_than(const Shape& a, const Shape& b, double limit) {
    for (const auto& ra : a.rings) {
        for (std::size_t i = 0; i + 1 < ra.size(); ++i) {
            const Point2 p = ra[i];
            const Point2 q = ra[i + 1];
            const double ax0 = std::min(p.x, q.x), ax1 = std::max(p.x, q.x);
            const double ay0 = std::min(p.y, q.y), ay1 = std::max(p.y, q.y);
            // The distance to the other footprint's box is never more than the distance to its
            // edges, so an edge a full limit away from the box can skip all of them.
            if (ax0 - b.box.maxx >= limit || b.box.minx - ax1 >= limit || ay0 - b.box.maxy >= limit ||
                b.box.miny - ay1 >= limit) {
                continue;
            }
            for (const auto& rb : b.rings) {
                for (std::size_t j = 0; j + 1 < rb.size(); ++j) {
                    const Point2 u = rb[j];
                    const Point2 v = rb[j + 1];
                    // The same test for a single pair of edges: being apart by limit on one axis
                    // is enough to rule the pair out.
                    if (std::min(u.x, v.x) - ax1 >= limit || ax0 - std::max(u.x, v.x) >= limit ||
                        std::min(u.y, v.y) - ay1 >= limit || ay0 - std::max(u.y, v.y) >= limit) {
                        continue;
                    }
                    if (segment_to_segment(p, q, u, v) < limit) return true;
                }
            }
        }
    }
    // With no edges near each other, the first ring of one footprint lies wholly inside or wholly
    // outside the other, so one vertex settles it. This catches a small footprint enclosed by a
    // large solid one, whose edges may be far away. A part standing in a roomy hole is not a
    // clash, because the hole counts as outside.
    if (!a.rings.empty() && !a.rings.front().empty() && inside_rings(a.rings.front().front(), b)) return true;
    if (!b.rings.empty() && !b.rings.front().empty() && inside_rings(b.rings.front().front(), a)) return true;
    return false;
}

// Placed footprints with their boxes and rings, so far ones are rejected by box alone.
struct PlacedSet {
    // The three lists run in parallel: index i means the same footprint in each. Go through add so
    // that they stay aligned.
    std::vector<Footprint> geometries;
    std::vector<Box> boxes;
    std::vector<Shape> shapes;
    void add(const Footprint& g) {
        geometries.push_back(g);
        shapes.push_back(shape_of(g.get()));
        boxes.push_back(shapes.back().box);
    }
};

// The clearance test of one candidate given its box; its rings and geometry made on demand.
template <typename MakeShape, typename MakeGeometry>
bool overlaps_with_boxes(const Box& c, MakeShape&& shape, MakeGeometry&& candidate, const PlacedSet& placed,
                         double gap, double tolerance) {
    // Both forms of the candidate start unset and are requested at most once per call. What the
    // callbacks return must stay alive until the loop ends, which is why callers keep it in their
    // own variables.
    const GEOSGeometry* geometry = nullptr;
    const Shape* rings = nullptr;
    for (std::size_t i = 0; i < placed.geometries.size(); ++i) {
        const Box& o = placed.boxes[i];
        // Boxes a full gap apart on one axis cannot clash. With a gap of 5 and a placed box
        // starting at x = 20, a candidate ending at x = 15 is let through here without touching
        // its rings.
        if (c.maxx + gap <= o.minx + tolerance || c.minx >= o.maxx + gap - tolerance ||
            c.maxy + gap <= o.miny + tolerance || c.miny >= o.maxy + gap - tolerance) {
            continue;
        }
        // With a real gap, distance decides, measured on the rings. Without one, shared area
        // decides, so footprints that only touch along an edge have an overlap of zero and are
        // allowed.
        if (gap > tolerance) {
            if (rings == nullptr) rings = &shape();
            // The limit is positive here because gap exceeds tolerance, as closer_than requires.
            if (closer_than(*rings, placed.shapes[i], gap - tolerance)) return true;
            continue;
        }
        if (geometry == nullptr) geometry = candidate();
        const GEOSGeometry* other = placed.geometries[i].get();
        bool overlap = false;
        try {
            gw::Geom common = gw::intersection(geometry, other);
            overlap = gw::area(common.get()) > tolerance;
        } catch (const gw::GeosError&) {
            // If the overlay fails, the plain yes/no predicate answers instead. It also reports
            // mere contact, so this fallback can reject a touching position but does not accept an
            // overlapping one.
            overlap = gw::intersects(geometry, other);
        }
        if (overlap) return true;
    }
    return false;
}

PlacedSet placed_set(const std::vector<Footprint>& geometries) {
    PlacedSet set;
    for (const Footprint& g : geometries) set.add(g);
    return set;
}

// Keys in rising original_order. The sort is stable, so items of equal rank keep their input
// order, the same rule by_rank follows.
std::vector<std::string> rank_order_keys(const std::vector<PlacementItem>& items) {
    std::vector<std::size_t> idx(items.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t a, std::size_t b) { return items[a].original_order < items[b].original_order; });
    std::vector<std::string> keys;
    keys.reserve(idx.size());
    for (std::size_t i : idx) keys.push_back(items[i].key);
    return keys;
}

std::vector<PlacementItem> by_rank(const std::vector<PlacementItem>& items) {
    std::vector<PlacementItem> sorted = items;
    std::stable_sort(sorted.begin(), sorted.end(), [](const PlacementItem& a, const PlacementItem& b) {
        return a.original_order < b.original_order;
    });
    return sorted;
}

// The score of a candidate: a tuple compared element by element.
using Score = std::vector<double>;

}  // namespace

// Hands ownership from the unique handle to a shared one that frees the geometry through the GEOS
// deleter. A null handle gives a null footprint, which callers treat as no usable shape.
Footprint share(gw::Geom geometry) {
    if (!geometry) return nullptr;
    return Footprint(geometry.release(), gw::GeomDeleter{});
}

namespace detail {

// 0.08 percent of the box diagonal, held between 0.02 and 2. A 100 by 100 box has a diagonal of
// about 141.4 and gets about 0.113; diagonals under 25 get the lower limit and those over 2500 the
// upper one.
double simplify_tolerance(const GEOSGeometry* geometry) {
    const Box b = box_of(geometry);
    const double d = std::sqrt((b.maxx - b.minx) * (b.maxx - b.minx) + (b.maxy - b.miny) * (b.maxy - b.miny));
    return pynum::py_max(0.02, pynum::py_min(2.0, 0.0008 * d));
}

// Returns the repaired, slightly simplified polygonal part of a geometry, or null when nothing
// with an area type remains. Null and empty input are accepted. Callers must check for null before
// measuring the result.
Footprint polygonal(const GEOSGeometry* geometry) {
    if (geometry == nullptr || gw::is_empty(geometry)) return nullptr;
    gw::Geom repaired;
    try {
        // Thrown only to reach the handler below, so a missing repair function and a failed repair
        // take the same fallback.
        if (!geometry_backend::make_valid_available()) throw gw::GeosError("make valid unavailable");
        repaired = gw::make_valid_linework(geometry);
    } catch (const gw::GeosError&) {
        try {
            // A zero-width buffer rebuilds the polygon from its boundary, and points or lines come
            // out empty, which the next check turns into null.
            repaired = gw::buffer(geometry, 0.0);
        } catch (const gw::GeosError&) {
            return nullptr;
        }
    }
    if (gw::is_empty(repaired.get())) return nullptr;
    const int type = gw::type_id(repaired.get());
    if (is_polygonal_type(type)) {
        try {
            const double tolerance = simplify_tolerance(repaired.get());
            gw::Geom simplified = gw::simplify_preserve_topology(repaired.get(), tolerance);
            // Simplifying is optional: if it fails, or leaves next to nothing of a thin shape, the
            // repaired geometry is returned at full detail.
            if (!gw::is_empty(simplified.get()) && gw::area(simplified.get()) > kLeastArea) {
                return share(std::move(simplified));
            }
        } catch (const gw::GeosError&) {
        }
        return share(std::move(repaired));
    }
    if (has_parts(type)) {
        // Repair can leave lines and points beside the polygons, for instance where a spike
        // collapsed. Only the polygonal parts are kept and merged; this branch does not simplify
        // them.
        std::vector<gw::Geom> selected;
        for (int i = 0; i < gw::num_geometries(repaired.get()); ++i) {
            const GEOSGeometry* part = gw::geometry_n(repaired.get(), i);
            if (is_polygonal_type(gw::type_id(part)) && !gw::is_empty(part)) selected.push_back(gw::clone(part));
        }
        if (selected.empty()) return nullptr;
        gw::Geom collection = gw::make_collection(GEOS_GEOMETRYCOLLECTION, std::move(selected));
        return share(gw::unary_union(collection.get()));
    }
    return nullptr;
}

// Collects the x and y values of the outer rings as two separate sorted lists. The pairing of x
// with y is lost on purpose of use: offsets_with_cache aligns one axis at a time. Holes contribute
// nothing.
std::pair<std::vector<double>, std::vector<double>> geometry_coords(const GEOSGeometry* geometry, int limit) {
    std::vector<double> xs;
    std::vector<double> ys;
    // Checked before a polygon is read, not while reading it, so the raw lists can pass the cap by
    // less than one polygon's share of limit values.
    const std::size_t cap = 4 * static_cast<std::size_t>(limit);
    auto visit = [&](auto&& self, const GEOSGeometry* g) -> void {
        if (xs.size() >= cap) return;
        const int type = gw::type_id(g);
        if (type == GEOS_POLYGON) {
            const std::vector<Point2> ring = gw::coords(gw::exterior_ring(g));
            const std::size_t c = ring.size();
            if (c > static_cast<std::size_t>(limit)) {
                // Takes limit vertices spread evenly over the ring. With 100 points and a limit of
                // 48 the step is about 2.08, giving indices 0, 2, 4, 6 and so on up to 97.
                const double step = static_cast<double>(c) / limit;
                for (int i = 0; i < limit; ++i) {
                    const auto k = std::min(c - 1, static_cast<std::size_t>(std::floor(i * step)));
                    xs.push_back(ring[k].x);
                    ys.push_back(ring[k].y);
                }
            } else {
                for (const Point2& p : ring) {
                    xs.push_back(p.x);
                    ys.push_back(p.y);
                }
            }
        } else if (has_parts(type)) {
            for (int i = 0; i < gw::num_geometries(g); ++i) self(self, gw::geometry_n(g, i));
        }
    };
    visit(visit, geometry);
    auto finish = [](std::vector<double>& values) {
        // Rounding to five decimals before sorting makes nearly equal coordinates coincide, so
        // they are removed as duplicates instead of producing nearly equal offsets later.
        for (double& v : values) v = pynum::round_to(v, 5);
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
    };
    finish(xs);
    finish(ys);
    return {xs, ys};
}

// Turns counter-clockwise for positive angles about origin, folding the pivot into the offsets. At
// 90 degrees about (10, 0) the offsets are 10 and -10, so the point (12, 0) goes to (10, 2).
Footprint rotate(const GEOSGeometry* geometry, double angle_deg, Point2 origin) {
    const double angle = angle_deg * M_PI / 180.0;
    double c = std::cos(angle);
    double s = std::sin(angle);
    if (std::fabs(c) < kRotationZero) c = 0.0;
    if (std::fabs(s) < kRotationZero) s = 0.0;
    const double xoff = origin.x - origin.x * c + origin.y * s;
    const double yoff = origin.y - origin.x * s - origin.y * c;
    return share(gw::affine_xy(geometry, c, -s, s, c, xoff, yoff));
}

Footprint translate(const GEOSGeometry* geometry, double dx, double dy) {
    return share(gw::affine_xy(geometry, 1.0, 0.0, 0.0, 1.0, dx, dy));
}

// Thins a list to maximum values spaced evenly by position, keeping the first and the last. Ten
// values cut to four have a step of 3 and keep indices 0, 3, 6 and 9. A list longer than maximum
// needs maximum to be at least 2, since maximum - 1 is the divisor.
std::vector<double> reduce(std::vector<double> values, std::size_t maximum) {
    if (!std::is_sorted(values.begin(), values.end())) std::sort(values.begin(), values.end());
    if (values.size() <= maximum) return values;
    const double step = static_cast<double>(values.size() - 1) / static_cast<double>(maximum - 1);
    std::vector<double> out;
    out.reserve(maximum);
    for (std::size_t i = 0; i < maximum; ++i) {
        out.push_back(values[static_cast<std::size_t>(std::nearbyint(static_cast<double>(i) * step))]);
    }
    return out;
}

namespace {

// Offsets are sets: an equal value is held once.
void add_unique(std::vector<double>& values, double v) { values.push_back(v); }

// Least-significant-digit radix sort on the order-preserving bit pattern: the offset lists grow to
// a few hundred thousand values per item and turn, where a comparison sort dominated the packing.
void radix_sort(std::vector<double>& values) {
    // The passes below clear and sum 65536 counters four times whatever the length, which does not
    // pay for a short list.
    if (values.size() < 1024) {
        std::sort(values.begin(), values.end());
        return;
    }
    std::vector<std::uint64_t> keys(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, &values[i], sizeof bits);
        // Maps a double to an integer that sorts the same way. Positive values get the top bit,
        // placing them above the negatives; negatives have all bits flipped, so a larger magnitude
        // sorts lower. 1.0 becomes 0xBFF0000000000000 and -1.0 becomes 0x400FFFFFFFFFFFFF.
        keys[i] = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
    }
    std::vector<std::uint64_t> scratch(keys.size());
    std::vector<std::size_t> counts(1 << 16);
    // Four passes of 16 bits, lowest first. This works only because each pass keeps the order of
    // equal digits left by the one before.
    for (int shift = 0; shift < 64; shift += 16) {
        std::fill(counts.begin(), counts.end(), 0);
        for (std::uint64_t k : keys) ++counts[(k >> shift) & 0xFFFF];
        // Turns the counts into start positions: counts 2, 0, 3 become 0, 2, 2.
        std::size_t total = 0;
        for (std::size_t& c : counts) {
            const std::size_t n = c;
            c = total;
            total += n;
        }
        // Reading the keys front to back and advancing the start position is what keeps equal
        // digits in order.
        for (std::uint64_t k : keys) scratch[counts[(k >> shift) & 0xFFFF]++] = k;
        keys.swap(scratch);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint64_t k = keys[i];
        // Undoes the mapping: a set top bit marks a value that was positive, a clear one a value
        // that was negative.
        const std::uint64_t bits = (k >> 63) != 0 ? k & ~(std::uint64_t{1} << 63) : ~k;
        std::memcpy(&values[i], &bits, sizeof bits);
    }
}

// Offsets are simply appended while they are collected, so repeats are removed here in one go,
// after sorting has put equal values side by side.
std::vector<double> distinct_sorted(std::vector<double> values) {
    radix_sort(values);
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

using Coords = std::pair<std::vector<double>, std::vector<double>>;

// Proposes x and y shifts for a rotated footprint, each axis on its own; pack_once combines them.
// These are proposals only: neither the bed nor the clearance is checked here. placed_coords must
// have one entry per placed footprint, in the same order.
std::pair<std::vector<double>, std::vector<double>> offsets_with_cache(const GEOSGeometry* variant, const BedBounds& bed,
                                                                       const PlacedSet& placed,
                                                                       const std::vector<Coords>& placed_coords,
                                                                       std::string_view mode, double gap,
                                                                       std::optional<Point2> previous_center) {
    const Box v = box_of(variant);
    std::vector<double> xs;
    std::vector<double> ys;
    // Shifts that bring the footprint's box flush with either side of the bed.
    add_unique(xs, bed.xmin - v.minx);
    add_unique(xs, bed.xmax - v.maxx);
    add_unique(ys, bed.ymin - v.miny);
    add_unique(ys, bed.ymax - v.maxy);
    if (mode == "center") {
        add_unique(xs, (bed.xmin + bed.xmax) * 0.5 - (v.minx + v.maxx) * 0.5);
        add_unique(ys, (bed.ymin + bed.ymax) * 0.5 - (v.miny + v.maxy) * 0.5);
    }
    // Lines the centroid up with the previous item's on one axis, which shortens the travel
    // between the two.
    if (previous_center) {
        const Point2 c = centroid_of(variant);
        add_unique(xs, previous_center->x - c.x);
        add_unique(ys, previous_center->y - c.y);
    }
    // The lists are sorted, so the limits of 24 here and 36 below take the lowest coordinates of a
    // shape, not a spread over it.
    const auto [own_xs, own_ys] = geometry_coords(variant, 48);
    const std::size_t own_x_n = std::min<std::size_t>(24, own_xs.size());
    const std::size_t own_y_n = std::min<std::size_t>(24, own_ys.size());
    for (std::size_t k = 0; k < placed.geometries.size(); ++k) {
        const Box& o = placed.boxes[k];
        // Puts the box exactly one gap to the right of the placed one. With a placed maxx of 50, a
        // gap of 2 and an own minx of 10, the shift is 42 and the left edge lands on 52. The next
        // three do the same for the other sides.
        add_unique(xs, o.maxx + gap - v.minx);
        add_unique(xs, o.minx - gap - v.maxx);
        add_unique(ys, o.maxy + gap - v.miny);
        add_unique(ys, o.miny - gap - v.maxy);
        const auto& [other_xs, other_ys] = placed_coords[k];
        // Aligns vertex coordinates of the two shapes, which lets one slide into a recess of the
        // other where box edges would keep it out. Up to 36 times 24 shifts arise per placed
        // footprint and axis. The gap is left out, so the clearance test must sort them.
        for (std::size_t a = 0; a < std::min<std::size_t>(36, other_xs.size()); ++a) {
            for (std::size_t b = 0; b < own_x_n; ++b) add_unique(xs, other_xs[a] - own_xs[b]);
        }
        for (std::size_t a = 0; a < std::min<std::size_t>(36, other_ys.size()); ++a) {
            for (std::size_t b = 0; b < own_y_n; ++b) add_unique(ys, other_ys[a] - own_ys[b]);
        }
    }
    return {reduce(distinct_sorted(std::move(xs))), reduce(distinct_sorted(std::move(ys)))};
}

// Slides a valid position toward target, one axis at a time. A move is accepted only if the new
// place is inside the bed and clear, so a candidate that starts valid stays valid. Without a move
// the very handle passed in is returned, which pack_once uses to skip work.
Footprint compact_with_boxes(const Footprint& candidate, const PlacedSet& placed, const BedBounds& bed, double gap,
                             Point2 target, int passes) {
    Footprint current = candidate;
    Shape current_shape = shape_of(current.get());
    for (int pass = 0; pass < std::max(1, passes); ++pass) {
        bool moved = false;
        for (int axis = 0; axis < 2; ++axis) {
            const Point2 c = centroid_of(current.get());
            const double delta = axis == 0 ? target.x - c.x : target.y - c.y;
            if (std::fabs(delta) < kCompactMinDelta) continue;
            // The whole distance is tried first and then halved. If 40 and 20 are blocked but 10
            // is free, the footprint moves 10 and a later pass aims at the remaining 30. Only the
            // end position is tested, so a step may jump over a placed footprint.
            double step = delta;
            for (int attempt = 0; attempt < kCompactTries; ++attempt) {
                const double dx = axis == 0 ? step : 0.0;
                const double dy = axis == 0 ? 0.0 : step;
                const Box box = shifted(current_shape.box, dx, dy);
                Footprint proposal;
                std::optional<Shape> proposal_shape;
                auto make_shape = [&]() -> const Shape& {
                    proposal_shape = translated(current_shape, dx, dy);
                    return *proposal_shape;
                };
                auto make = [&]() {
                    proposal = translate(current.get(), dx, dy);
                    return proposal.get();
                };
                if (bed_covers(bed, box) && !overlaps_with_boxes(box, make_shape, make, placed, gap, kTolerance)) {
                    // The clearance test builds only what it needs, and nothing when the boxes
                    // alone decide. Whichever form is still missing must be made before the move
                    // is taken, or the geometry and its rings would drift apart.
                    if (!proposal) make();
                    if (!proposal_shape) make_shape();
                    current = proposal;
                    current_shape = std::move(*proposal_shape);
                    moved = true;
                    break;
                }
                step *= 0.5;
                if (std::fabs(step) < kCompactMinStep) break;
            }
        }
        // With neither axis moved, another pass would try the same steps again.
        if (!moved) break;
    }
    return current;
}

}  // namespace

// Returns minx, miny, maxx, maxy and the box area, in that order; all zero for no footprints.
std::array<double, 5> packed_envelope(const std::vector<Footprint>& geometries) {
    if (geometries.empty()) return {0.0, 0.0, 0.0, 0.0, 0.0};
    Box env = box_of(geometries.front().get());
    for (std::size_t i = 1; i < geometries.size(); ++i) {
        const Box b = box_of(geometries[i].get());
        env.minx = std::min(env.minx, b.minx);
        env.miny = std::min(env.miny, b.miny);
        env.maxx = std::max(env.maxx, b.maxx);
        env.maxy = std::max(env.maxy, b.maxy);
    }
    return {env.minx, env.miny, env.maxx, env.maxy, pynum::nonneg((env.maxx - env.minx) * (env.maxy - env.miny))};
}

// One-off form of the clearance test. It rebuilds rings and boxes for all placed footprints on
// each call, so loops keep a PlacedSet instead.
bool overlaps(const GEOSGeometry* candidate, const std::vector<Footprint>& placed, double gap, double tolerance) {
    const Shape shape = shape_of(candidate);
    return overlaps_with_boxes(
        shape.box, [&]() -> const Shape& { return shape; }, [&]() { return candidate; }, placed_set(placed), gap,
        tolerance);
}

// Greedy packing in the given order: an item's best position over all angles is fixed before the
// next item is looked at. Items without a valid position are left out of the result, and the
// caller finds them by their missing keys.
std::vector<PlacementResult> pack_once(const std::vector<PlacementItem>& order, const BedBounds& bed, double gap,
                                       std::string_view mode, const std::vector<int>& angles) {
    const Point2 bed_center{(bed.xmin + bed.xmax) * 0.5, (bed.ymin + bed.ymax) * 0.5};
    PlacedSet placed;
    std::vector<Coords> placed_coords;
    std::vector<PlacementResult> results;
    // The first item's travel is measured from the bed's minimum corner, the same start
    // pack_footprints uses for the route.
    Point2 previous_center{bed.xmin, bed.ymin};
    // Envelope of what is placed so far: each candidate only widens it.
    std::optional<Box> envelope;

    // Candidates of one item and angle are judged on several threads. Each lane owns copies of
    // the placed footprints (GEOS geometries and their prepared indexes are not shared between
    // threads); the best is then chosen in candidate order, as a serial run would.
    constexpr std::size_t kMaxCandidates = 28 * 28;
    std::vector<PlacedSet> lanes(std::max<std::size_t>(1, parallel::worker_count(kMaxCandidates)));

    struct Evaluation {
        Score score;
        double dx, dy;
        Footprint geometry;
    };

    for (const PlacementItem& item : order) {
        struct Best {
            Score score;
            int angle;
            double dx, dy;
            Footprint geometry;
        };
        std::optional<Best> best;
        Point2 target = bed_center;
        if (mode == "side") {
            target = {bed.xmin, bed.ymin};
        } else if (mode == "print_order") {
            target = previous_center;
        }
        for (int angle : angles) {
            // The turn is about the item's own origin, so the reported angle and offsets only make
            // sense when applied in that order: rotate about the origin, then shift.
            const Footprint variant = rotate(item.geometry.get(), angle, {item.origin_x, item.origin_y});
            const Box vbox = box_of(variant.get());
            const auto [x_offsets, y_offsets] =
                offsets_with_cache(variant.get(), bed, placed, placed_coords, mode, gap, previous_center);
            std::vector<std::pair<double, double>> candidates;
            for (double dx : x_offsets) {
                for (double dy : y_offsets) {
                    // The cheap bed test runs before any clearance work, so the threads receive
                    // only positions within the bed.
                    if (bed_covers(bed, shifted(vbox, dx, dy))) candidates.emplace_back(dx, dy);
                }
            }
            // One slot per candidate. Lanes write to separate slots and need no lock, and a slot
            // left empty marks a rejected position.
            std::vector<std::optional<Evaluation>> evaluations(candidates.size());
            // Roughly one lane per eight candidates, so small jobs are not split finely: 50
            // candidates use at most 6 lanes. With none there is still one lane, which gets an
            // empty range.
            const std::size_t lane_count = std::min(lanes.size(), std::max<std::size_t>(1, candidates.size() / 8));
            const auto failures = parallel::run_indexed(lane_count, [&](std::size_t lane) {
                const PlacedSet& own = lanes[lane];
                const Footprint own_variant = share(gw::clone(variant.get()));
                const Shape variant_shape = shape_of(own_variant.get());
                // Neighbouring lanes share the same boundary formula, so the ranges leave no hole
                // and no overlap. For 50 candidates in 6 lanes, lane 0 takes 0 to 7, lane 1 takes
                // 8 to 15 and lane 5 takes 41 to 49.
                const std::size_t from = candidates.size() * lane / lane_count;
                const std::size_t to = candidates.size() * (lane + 1) / lane_count;
                for (std::size_t k = from; k < to; ++k) {
                    const auto [dx, dy] = candidates[k];
                    const Box box = shifted(vbox, dx, dy);
                    Footprint candidate;
                    auto make = [&]() {
                        candidate = translate(own_variant.get(), dx, dy);
                        return candidate.get();
                    };
                    std::optional<Shape> candidate_shape;
                    auto make_shape = [&]() -> const Shape& {
                        candidate_shape = translated(variant_shape, dx, dy);
                        return *candidate_shape;
                    };
                    if (overlaps_with_boxes(box, make_shape, make, own, gap, kTolerance)) continue;
                    // The box or ring test may have accepted the position without needing the
                    // geometry, but the centroid and the compaction do.
                    if (!candidate) make();
                    // Compaction only translates, so the centroid's movement equals the extra
                    // shift and is added to dx and dy below.
                    const Point2 before = centroid_of(candidate.get());
                    const Footprint compacted = compact_with_boxes(candidate, own, bed, gap, target, 3);
                    const Point2 after = compacted == candidate ? before : centroid_of(compacted.get());
                    // The box that everything placed so far would have with this candidate added.
                    // It feeds the area and centre parts of the score.
                    Box env = box_of(compacted.get());
                    if (envelope) {
                        env.minx = std::min(envelope->minx, env.minx);
                        env.miny = std::min(envelope->miny, env.miny);
                        env.maxx = std::max(envelope->maxx, env.maxx);
                        env.maxy = std::max(envelope->maxy, env.maxy);
                    }
                    const double packed_area = pynum::nonneg((env.maxx - env.minx) * (env.maxy - env.miny));
                    const double compact_center = hypot2((env.minx + env.maxx) * 0.5 - bed_center.x,
                                                         (env.miny + env.maxy) * 0.5 - bed_center.y);
                    const double travel = hypot2(previous_center.x - after.x, previous_center.y - after.y);
                    // Scores compare from left to right and the lower one wins, so the order of
                    // entries is the order of priorities. The angle stands last and favours the
                    // smaller turn on a full tie.
                    Score score;
                    if (mode == "side") {
                        // The envelope's low edge comes first, then its left edge. Both are
                        // rounded to five decimals so that rounding noise cannot outrank the
                        // packed area.
                        score = {pynum::round_to(env.miny, 5), pynum::round_to(env.minx, 5), packed_area, travel,
                                 static_cast<double>(angle)};
                    } else if (mode == "print_order") {
                        score = {travel, packed_area, compact_center, static_cast<double>(angle)};
                    } else {
                        score = {packed_area, compact_center, travel, static_cast<double>(angle)};
                    }
                    evaluations[k] = Evaluation{std::move(score), dx + (after.x - before.x), dy + (after.y - before.y),
                                                compacted};
                }
            });
            for (const std::exception_ptr& failure : failures) {
                // Errors from the lanes are raised again here, after the run, so no result of a
                // partly failed round is used.
                if (failure) std::rethrow_exception(failure);
            }
            for (std::optional<Evaluation>& e : evaluations) {
                if (!e) continue;
                // Strictly better only, walking in candidate order: on equal scores the earlier
                // position and the earlier angle stay. This keeps the result independent of how
                // the threads were scheduled.
                if (!best || e->score < best->score) {
                    best = Best{std::move(e->score), angle, e->dx, e->dy, std::move(e->geometry)};
                }
            }
        }
        // No angle gave a valid position; the item is passed over and the state for the next one
        // is unchanged.
        if (!best) continue;
        placed.add(best->geometry);
        // The lane copies must be extended together with the shared set, or the next item would be
        // tested against an incomplete bed. Each lane gets its own clone.
        for (PlacedSet& lane : lanes) lane.add(share(gw::clone(best->geometry.get())));
        // Kept in step with placed by index. Computing the coordinates once here spares
        // offsets_with_cache from reading them again for each later item and angle.
        placed_coords.push_back(geometry_coords(best->geometry.get(), 36));
        const Box b = placed.boxes.back();
        if (envelope) {
            envelope = Box{std::min(envelope->minx, b.minx), std::min(envelope->miny, b.miny),
                           std::max(envelope->maxx, b.maxx), std::max(envelope->maxy, b.maxy)};
        } else {
            envelope = b;
        }
        previous_center = centroid_of(best->geometry.get());
        results.push_back({item.key, best->angle, best->dx, best->dy, best->geometry, true});
    }
    return results;
}

// Sets the items that found no room to the right of the bed and marks them as not inside. The
// results already present are treated as obstacles, and new entries are appended after them.
void append_overflow(std::vector<PlacementResult>& results, const std::vector<PlacementItem>& missing,
                     const BedBounds& bed, double gap, const std::vector<int>& angles) {
    if (missing.empty()) return;
    if (angles.empty()) throw errors::ValueError("No rotation angles to choose from.");
    PlacedSet occupied;
    for (const PlacementResult& r : results) occupied.add(r.geometry);
    double overflow_x = bed.xmax + gap;
    for (const PlacementItem& item : missing) {
        const Point2 origin{item.origin_x, item.origin_y};
        int chosen = angles.front();
        Footprint variant;
        double best_width = 0.0;
        for (int angle : angles) {
            Footprint turned = rotate(item.geometry.get(), angle, origin);
            const Box b = box_of(turned.get());
            const double width = b.maxx - b.minx;
            // Takes the turn with the smallest width. On equal widths the angle listed first
            // stays, so a square keeps the first angle.
            if (!variant || width < best_width) {
                variant = std::move(turned);
                best_width = width;
                chosen = angle;
            }
        }
        const Box v = box_of(variant.get());
        // Left edge at the current column, lower edge level with the bed's minimum y.
        double dx = overflow_x - v.minx;
        double dy = bed.ymin - v.miny;
        Footprint candidate = translate(variant.get(), dx, dy);
        for (int step = 0; step < kOverflowSteps; ++step) {
            const Shape shape = shape_of(candidate.get());
            if (!overlaps_with_boxes(
                    shape.box, [&]() -> const Shape& { return shape; }, [&]() { return candidate.get(); }, occupied,
                    gap, kTolerance)) {
                break;
            }
            // Moves up by the item's own height plus the gap. An item 30 high with a gap of 5 is
            // tried again 35 higher.
            dy = dy + (v.maxy - v.miny) + gap;
            candidate = translate(variant.get(), dx, dy);
            const Box c = box_of(candidate.get());
            // When a step up passes the top of the bed, a new column starts one gap right of this
            // one, back at the bottom. The height is checked only after a step, so an item taller
            // than the bed can still stand at the bottom. A bed without height never wraps.
            if (c.maxy > bed.ymax && bed.ymax > bed.ymin) {
                overflow_x = std::max(overflow_x, c.maxx + gap);
                dx = overflow_x - v.minx;
                dy = bed.ymin - v.miny;
                candidate = translate(variant.get(), dx, dy);
            }
        }
        occupied.add(candidate);
        results.push_back({item.key, chosen, dx, dy, candidate, false});
        // Moves the column past this item, so the next one starts a gap to its right.
        overflow_x = std::max(overflow_x, box_of(candidate.get()).maxx + gap);
    }
}

// Length of the open path from start through the centroids in order, without a way back. An empty
// order gives 0, and a key without a footprint raises KeyError.
double route_length(const std::vector<std::string>& order, const std::map<std::string, Footprint>& geometries,
                    Point2 start) {
    Point2 current = start;
    double total = 0.0;
    for (const std::string& key : order) {
        const auto it = geometries.find(key);
        if (it == geometries.end()) throw errors::KeyError(pynum::quote_text(key));
        const Point2 c = centroid_of(it->second.get());
        total += hypot2(c.x - current.x, c.y - current.y);
        current = c;
    }
    return total;
}

// Builds several item orders for the greedy packing, whose result depends strongly on who goes
// first. The order of the sort keys matters: when the list is shortened at the end, the earliest
// ones survive.
std::vector<std::vector<PlacementItem>> ordering_variants(const std::vector<PlacementItem>& items) {
    struct Measures {
        double w, h, area, perimeter;
    };
    std::vector<Measures> m;
    m.reserve(items.size());
    for (const PlacementItem& item : items) {
        const Box b = box_of(item.geometry.get());
        m.push_back({b.maxx - b.minx, b.maxy - b.miny, gw::area(item.geometry.get()), gw::length(item.geometry.get())});
    }
    using Key = std::tuple<double, double, double>;
    // Sizes are negated so that an ascending sort puts large items first, and the item's rank
    // breaks ties in all but the last, which is the plain rank order.
    const std::vector<std::function<Key(std::size_t)>> keys = {
        [&](std::size_t i) { return Key{-m[i].area, -std::max(m[i].w, m[i].h), items[i].original_order}; },
        [&](std::size_t i) { return Key{-(m[i].w * m[i].h), -m[i].area, items[i].original_order}; },
        [&](std::size_t i) {
            return Key{-std::max(m[i].w, m[i].h), -std::min(m[i].w, m[i].h), items[i].original_order};
        },
        [&](std::size_t i) {
            // Box area over real area puts sparse shapes first, while there is still space to nest
            // others around them. An L of area 50 in a box of 100 scores 2 and goes before a full
            // rectangle, which scores 1. The small floor avoids dividing by zero.
            return Key{-(m[i].w * m[i].h) / pynum::py_max(1e-09, m[i].area), -m[i].area, items[i].original_order};
        },
        [&](std::size_t i) { return Key{-m[i].perimeter, -m[i].area, items[i].original_order}; },
        [&](std::size_t i) { return Key{items[i].original_order, 0.0, 0.0}; },
    };
    std::vector<std::vector<PlacementItem>> variants;
    std::vector<std::vector<std::string>> seen;
    for (const auto& key : keys) {
        std::vector<std::size_t> idx(items.size());
        std::iota(idx.begin(), idx.end(), 0);
        std::vector<Key> k(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) k[i] = key(i);
        std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return k[a] < k[b]; });
        std::vector<std::string> sequence;
        std::vector<PlacementItem> ordering;
        for (std::size_t i : idx) {
            sequence.push_back(items[i].key);
            ordering.push_back(items[i]);
        }
        // Different criteria often give the same sequence, and packing it again would only repeat
        // an expensive trial.
        if (std::find(seen.begin(), seen.end(), sequence) != seen.end()) continue;
        seen.push_back(std::move(sequence));
        variants.push_back(std::move(ordering));
    }
    // Limits the packing time: over 30 items two orders are tried, from 13 to 30 three, and up to
    // 12 all distinct ones.
    const std::size_t keep = items.size() > 30 ? 2 : items.size() > 12 ? 3 : variants.size();
    if (variants.size() > keep) variants.resize(keep);
    return variants;
}

}  // namespace detail

// Builds the outline as seen from above. Up to exact_face_limit faces are merged exactly; beyond
// that, or when no triangle is usable, a hull around the points stands in. Null when there are no
// points, GEOS is unavailable or the outline has no area.
Footprint build_footprint_from_triangles(const std::vector<Point2>& points, const std::vector<FaceIndices>& faces,
                                         long long exact_face_limit) {
    if (points.empty() || !geometry_backend::geos_available()) return nullptr;
    const long long n_points = static_cast<long long>(points.size());
    if (!faces.empty() && static_cast<long long>(faces.size()) <= exact_face_limit) {
        std::vector<gw::Geom> triangles;
        for (const FaceIndices& f : faces) {
            // Faces that point outside the vertex list are skipped rather than failing the whole
            // footprint.
            if (f[0] < 0 || f[1] < 0 || f[2] < 0 || f[0] >= n_points || f[1] >= n_points || f[2] >= n_points) continue;
            const Point2 &a = points[f[0]], &b = points[f[1]], &c = points[f[2]];
            // A wall seen from above projects to a sliver; one whose ends meet is no ring at all.
            if (a == b || b == c || a == c) continue;
            gw::Geom t = gw::make_polygon({a, b, c});
            if (!gw::is_empty(t.get()) && gw::area(t.get()) > kLeastArea) triangles.push_back(std::move(t));
        }
        if (!triangles.empty()) {
            std::vector<gw::Geom> batches;
            // Merges in groups and then merges the groups, so a single union never receives all
            // triangles at once. 1200 triangles give groups of 512, 512 and 176, followed by one
            // union of three.
            for (std::size_t start = 0; start < triangles.size(); start += kUnionBatch) {
                std::vector<gw::Geom> batch;
                const std::size_t end = std::min(triangles.size(), start + kUnionBatch);
                for (std::size_t i = start; i < end; ++i) batch.push_back(std::move(triangles[i]));
                gw::Geom collection = gw::make_collection(GEOS_GEOMETRYCOLLECTION, std::move(batch));
                batches.push_back(gw::unary_union(collection.get()));
            }
            gw::Geom all = gw::make_collection(GEOS_GEOMETRYCOLLECTION, std::move(batches));
            gw::Geom merged = gw::unary_union(all.get());
            return detail::polygonal(merged.get());
        }
    }
    std::vector<gw::Geom> samples;
    const std::size_t n = points.size();
    // Large clouds are sampled evenly by index to bound the cost of the hull. For 30000 points the
    // step is 2.5, so indices 0, 2, 5, 7 and so on are used.
    if (n > kHullSamples) {
        const double step = static_cast<double>(n) / static_cast<double>(kHullSamples);
        samples.reserve(kHullSamples);
        for (std::size_t i = 0; i < kHullSamples; ++i) {
            const auto k = std::min(n - 1, static_cast<std::size_t>(std::floor(static_cast<double>(i) * step)));
            samples.push_back(gw::make_point(points[k]));
        }
    } else {
        samples.reserve(n);
        for (const Point2& p : points) samples.push_back(gw::make_point(p));
    }
    gw::Geom cloud = gw::make_collection(GEOS_MULTIPOINT, std::move(samples));
    gw::Geom hull;
    try {
        hull = gw::concave_hull(cloud.get(), kHullRatio, false);
    } catch (const gw::GeosError&) {
        // The convex hull covers a failing concave one: coarser, but still enclosing the sampled
        // points.
        hull = gw::convex_hull(cloud.get());
    }
    Footprint cleaned = detail::polygonal(hull.get());
    // A hull that cleans away to nothing gets a second chance as a convex hull. Points on one line
    // have no area either way, and the result is then null.
    if (!cleaned) {
        gw::Geom convex = gw::convex_hull(cloud.get());
        return detail::polygonal(convex.get());
    }
    return detail::polygonal(cleaned.get());
}

// Combines the rings by the even/odd rule, whatever their direction or order. A 10 by 10 ring with
// a 4 by 4 ring inside leaves 100 - 16 = 84, and a further ring within that hole becomes solid
// again.
Footprint build_footprint_from_rings(const std::vector<std::vector<Point2>>& rings) {
    if (!geometry_backend::geos_available()) return nullptr;
    Footprint running;
    for (const std::vector<Point2>& ring : rings) {
        if (ring.size() < 3) continue;
        Footprint polygon;
        try {
            gw::Geom raw = gw::make_polygon(ring);
            polygon = detail::polygonal(raw.get());
        } catch (const errors::Error&) {
            // One ring that cannot form a polygon is left out; the others still count.
            continue;
        }
        if (!polygon || gw::area(polygon.get()) <= kLeastArea) continue;
        running = running ? share(gw::sym_difference(running.get(), polygon.get())) : polygon;
    }
    if (!running) return nullptr;
    return detail::polygonal(running.get());
}

// Orders the keys by going to the nearest unvisited centroid and then reversing stretches while
// that shortens the way. Returns the order and its length, without a return to start. Repeated
// keys are visited once. The result is good but not guaranteed to be the shortest.
std::pair<std::vector<std::string>, double> optimize_print_order(const std::vector<std::string>& keys,
                                                                 const std::map<std::string, Footprint>& geometries,
                                                                 Point2 start) {
    // Distinct keys in text order: the nearest-neighbour tie-break, and independent of input order.
    std::vector<std::string> remaining(keys.begin(), keys.end());
    std::sort(remaining.begin(), remaining.end());
    remaining.erase(std::unique(remaining.begin(), remaining.end()), remaining.end());
    std::map<std::string, Point2> centroids;
    for (const std::string& key : remaining) {
        const auto it = geometries.find(key);
        if (it == geometries.end()) throw errors::KeyError(pynum::quote_text(key));
        centroids[key] = centroid_of(it->second.get());
    }
    std::vector<Point2> points;
    points.reserve(remaining.size());
    for (const std::string& key : remaining) points.push_back(centroids[key]);

    std::vector<std::size_t> order;
    order.reserve(remaining.size());
    Point2 current = start;
    std::vector<bool> used(remaining.size(), false);
    for (std::size_t step = 0; step < remaining.size(); ++step) {
        std::size_t pick = remaining.size();
        double nearest = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < remaining.size(); ++i) {
            if (used[i]) continue;
            const double d = hypot2(points[i].x - current.x, points[i].y - current.y);
            // The first unused stop is accepted regardless of its distance, so pick is a valid
            // index even if a distance does not compare. After that only a strictly nearer one
            // replaces it, which leaves ties to text order.
            if (pick == remaining.size() || d < nearest) {
                pick = i;
                nearest = d;
            }
        }
        used[pick] = true;
        order.push_back(pick);
        current = points[pick];
    }

    auto length_of = [&](const std::vector<std::size_t>& route) {
        Point2 at = start;
        double total = 0.0;
        for (std::size_t k : route) {
            total += hypot2(points[k].x - at.x, points[k].y - at.y);
            at = points[k];
        }
        return total;
    };
    double best = length_of(order);
    // Signed on purpose of the loop bound n - 3 below: with fewer than three stops it is negative
    // and the loop does not run.
    const long long n = static_cast<long long>(order.size());
    const long long passes = std::min<long long>(12, std::max<long long>(1, n));
    for (long long pass = 0; pass < passes; ++pass) {
        bool improved = false;
        for (long long i = 0; i <= n - 3; ++i) {
            for (long long j = i + 2; j <= n; ++j) {
                // Reverses the stretch from i up to but not including j: A B C D with i = 1 and j
                // = 3 becomes A C B D. The change is made in place, measured, and undone below if
                // it brings no gain.
                std::reverse(order.begin() + i, order.begin() + j);
                const double length = length_of(order);
                if (length + kRouteGain < best) {
                    best = length;
                    improved = true;
                } else {
                    std::reverse(order.begin() + i, order.begin() + j);
                }
            }
        }
        if (!improved) break;
    }
    std::vector<std::string> keys_in_order;
    keys_in_order.reserve(order.size());
    for (std::size_t k : order) keys_in_order.push_back(remaining[k]);
    return {keys_in_order, best};
}

// Runs the whole packing: cleans the items, tries the orderings, keeps the best trial, places the
// leftovers beside the bed and plans the route. Keys must be unique among the items, since the
// maps below hold one entry per key.
PackingResult pack_footprints(const std::vector<PlacementItem>& items, const BedBounds& bed_bounds, double gap,
                              std::string_view mode, bool allow_rotations) {
    if (!geometry_backend::geos_available()) {
        throw errors::RuntimeError("The GEOS geometry library is required for contour placement: it is not available.");
    }
    const BedBounds bed = bed_bounds;
    // Written as negated comparisons so that bounds that are not numbers are refused as well.
    if (!(bed.xmax > bed.xmin) || !(bed.ymax > bed.ymin)) throw errors::ValueError("Invalid printer bed bounds");
    gap = pynum::py_max(0.0, gap);
    // An unknown mode is treated as "center" instead of raising an error.
    const std::string_view used_mode = (mode == "center" || mode == "side" || mode == "print_order") ? mode : "center";
    const std::vector<int> angles = allow_rotations ? std::vector<int>{0, 90, 180, 270} : std::vector<int>{0};

    std::vector<PlacementItem> usable;
    for (const PlacementItem& item : items) {
        Footprint cleaned = detail::polygonal(item.geometry.get());
        // Items without a usable area are dropped here and appear nowhere in the result, neither
        // in the placements nor in total_count.
        if (!cleaned || !(gw::area(cleaned.get()) > kLeastArea)) continue;
        PlacementItem kept = item;
        kept.geometry = std::move(cleaned);
        usable.push_back(std::move(kept));
    }
    if (usable.empty()) return {};

    const std::vector<std::string> rank_keys = rank_order_keys(usable);
    const Point2 start{bed.xmin, bed.ymin};

    struct Trial {
        // The count is stored negated so that more placed items compare as lower, in line with the
        // other measures.
        double neg_count;
        double area;
        double route;
        std::vector<std::string> keys;
        std::vector<PlacementResult> results;
    };
    std::optional<Trial> best;
    for (const std::vector<PlacementItem>& ordering : detail::ordering_variants(usable)) {
        std::vector<PlacementResult> trial = detail::pack_once(ordering, bed, gap, used_mode, angles);
        std::vector<Footprint> geometries;
        std::map<std::string, Footprint> placed;
        std::vector<std::string> keys;
        for (const PlacementResult& r : trial) {
            geometries.push_back(r.geometry);
            placed[r.key] = r.geometry;
            keys.push_back(r.key);
        }
        // Entry 4 of the envelope is its area, the second criterion of the trial.
        const auto envelope = detail::packed_envelope(geometries);
        double route = 0.0;
        if (!trial.empty()) {
            std::vector<std::string> placed_keys;
            for (const std::string& key : rank_keys) {
                if (placed.count(key) != 0) placed_keys.push_back(key);
            }
            route = optimize_print_order(placed_keys, placed, start).second;
        }
        Trial candidate{-static_cast<double>(trial.size()), envelope[4], route, std::move(keys), std::move(trial)};
        // Most items placed first, then the smallest envelope, then the shortest route. The key
        // sequence settles full ties, so the choice does not depend on chance.
        const auto score = [](const Trial& t) { return std::tie(t.neg_count, t.area, t.route, t.keys); };
        if (!best || score(candidate) < score(*best)) best = std::move(candidate);
    }

    // There is a best trial at this point: with at least one usable item, ordering_variants
    // returns at least one order.
    std::vector<PlacementResult> results = best->results;
    std::set<std::string> placed_keys;
    for (const PlacementResult& r : results) placed_keys.insert(r.key);
    std::vector<PlacementItem> missing;
    for (const PlacementItem& item : by_rank(usable)) {
        if (placed_keys.count(item.key) == 0) missing.push_back(item);
    }
    // Leftovers are added only after the choice, so they affect neither the comparison of trials
    // nor the occupancy, which counts inside items.
    detail::append_overflow(results, missing, bed, gap, angles);

    std::map<std::string, Footprint> inside;
    std::vector<gw::Geom> inside_parts;
    for (const PlacementResult& r : results) {
        if (!r.inside_bed) continue;
        inside[r.key] = r.geometry;
        inside_parts.push_back(gw::clone(r.geometry.get()));
    }
    double occupancy = 0.0;
    if (!inside.empty()) {
        gw::Geom collection = gw::make_collection(GEOS_GEOMETRYCOLLECTION, std::move(inside_parts));
        // Merging before measuring counts an area shared by two footprints once.
        gw::Geom merged = gw::unary_union(collection.get());
        const double bed_area = (bed.xmax - bed.xmin) * (bed.ymax - bed.ymin);
        occupancy = 100.0 * gw::area(merged.get()) / pynum::py_max(1e-09, bed_area);
        occupancy = std::clamp(occupancy, 0.0, 100.0);
    }

    std::vector<std::string> route;
    double travel = 0.0;
    if (!inside.empty()) {
        std::vector<std::string> inside_keys;
        for (const std::string& key : rank_keys) {
            if (inside.count(key) != 0) inside_keys.push_back(key);
        }
        // Only items inside the bed are routed, so the reported travel leaves out those placed
        // beside it.
        std::tie(route, travel) = optimize_print_order(inside_keys, inside, start);
    }

    PackingResult result;
    result.print_order = route;
    // Items beside the bed follow the optimized route in rank order, so print_order still names
    // them.
    for (const std::string& key : rank_keys) {
        if (inside.count(key) == 0) result.print_order.push_back(key);
    }
    std::map<std::string, const PlacementResult*> by_key;
    // These pointers lead into results, which must not grow or be reassigned while they are in
    // use.
    for (const PlacementResult& r : results) by_key[r.key] = &r;
    // Placements are returned in rank order, not in the order in which they were packed.
    for (const std::string& key : rank_keys) {
        const auto it = by_key.find(key);
        if (it != by_key.end()) result.placements.push_back(*it->second);
    }
    result.occupancy_percent = occupancy;
    result.inside_count = static_cast<int>(inside.size());
    result.total_count = static_cast<int>(result.placements.size());
    result.estimated_travel_mm = travel;
    return result;
}

}  // namespace murvane::placement_geometry
