/*
 * Offsets, cleans, repairs, simplifies, smooths and trims the contours of a layer, held as point
 * lists whose last point repeats the first. The usual path closes or sanitizes the input, works on
 * it with Clipper on an integer grid or with GEOS in doubles, and ends in a gate that drops
 * unusable rings and orients the rest by nesting depth, counter-clockwise at even depth and
 * clockwise at odd depth. Which libraries take part is asked at run time, so many steps have a
 * fallback and pass warnings along with their rings. Small per-thread memories of valid rings and
 * of recent cleanings save repeated tests without changing results.
 */
#include "core/offset.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <set>
#include <unordered_map>

#include <polyclipping/clipper.hpp>

#include "core/clipper_wrap.h"
#include "core/errors.h"
#include "core/geometry_backend.h"
#include "core/pynum.h"

namespace murvane::offset {

namespace gw = geos_wrap;
namespace gb = geometry_backend;
using gw::Geom;

namespace {

// Rings whose lone polygon was found valid lately on this thread. A layer's rings pass through
// several steps that each test them again; the same points give the same answer.
class ValidRings {
public:
    // The key only sorts out most mismatches; size and raw bytes decide, so two rings with the
    // same key are not confused. Since bytes are compared, 0.0 and -0.0 differ, which merely costs
    // one more validity test.
    static bool known(const Contour& ring) {
        const std::uint64_t key = key_of(ring);
        for (const Entry& e : entries()) {
            if (e.key == key && e.ring.size() == ring.size() &&
                std::memcmp(e.ring.data(), ring.data(), ring.size() * sizeof(Point2)) == 0) {
                return true;
            }
        }
        return false;
    }
    // For a ring not known yet.
    static void remember(const Contour& ring) {
        auto& all = entries();
        std::size_t& next = cursor();
        // Slots are overwritten in turn, so the oldest of the 16 rings goes first. Remembering a
        // known ring again would waste a slot.
        all[next] = {key_of(ring), ring};
        next = (next + 1) % all.size();
    }

private:
    struct Entry {
        std::uint64_t key = 0;
        Contour ring;
    };
    // One array per thread, so no lock is needed; a ring found valid on one thread is unknown on
    // the others.
    static std::array<Entry, 16>& entries() {
        thread_local std::array<Entry, 16> recent;
        return recent;
    }
    static std::size_t& cursor() {
        thread_local std::size_t next = 0;
        return next;
    }
    static std::uint64_t key_of(const Contour& ring) {
        // Mixes the point count with the coordinates, eight bytes at a time. A point is two
        // doubles, so no bytes are left over at the end.
        std::uint64_t h = 1469598103934665603ULL ^ ring.size();
        const auto* bytes = reinterpret_cast<const unsigned char*>(ring.data());
        const std::size_t n = ring.size() * sizeof(Point2);
        for (std::size_t k = 0; k + 8 <= n; k += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + k, 8);
            h = (h ^ word) * 1099511628211ULL;
        }
        return h;
    }
};


// Serves twice: as the least area a ring needs to take part in nesting, and as the margin by which
// a container must be larger than its content.
constexpr double MIN_RING_AREA = 1e-8;
// Offsets smaller than this count as no offset, and the closed input comes back.
constexpr double ZERO_OFFSET = 1e-12;

// Thrown by finalize_closed_toolpaths when a faulty path leaves no usable polygon.
const char* const REPAIR_IMPOSSIBLE =
    "Топологический ремонт слоя невозможен: самопересекающийся контур не образует корректной печатаемой "
    "области.";
// Thrown by finalize_closed_toolpaths when the repaired area strays too far from the area of the
// faces it was built from.
const char* const REPAIR_AREA_CHANGED =
    "Топологический ремонт слоя отменён: изменение площади превысило безопасный допуск.";

double dist(Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Drops the last point without comparing it with the first, so the ring must already be closed.
Contour without_closing(const Contour& ring) {
    if (ring.empty()) return {};
    return Contour(ring.begin(), ring.end() - 1);
}

// The closed ring reversed, closed again on its new first point when needed.
Contour reversed_ring(const Contour& ring) {
    Contour out(ring.rbegin(), ring.rend());
    if (!out.empty() && !(out.front() == out.back())) out.push_back(out.front());
    return out;
}

// Exterior coordinates of a polygon as a ring.
Contour exterior_of(const GEOSGeometry* poly) { return gw::coords(gw::exterior_ring(poly)); }

// Starts inside out, with minima at plus and maxima at minus infinity, so the first point sets all
// four sides and a box without points holds no finite point.
struct Box {
    double xmin = std::numeric_limits<double>::infinity();
    double ymin = std::numeric_limits<double>::infinity();
    double xmax = -std::numeric_limits<double>::infinity();
    double ymax = -std::numeric_limits<double>::infinity();
    void add(Point2 p) {
        xmin = std::min(xmin, p.x);
        ymin = std::min(ymin, p.y);
        xmax = std::max(xmax, p.x);
        ymax = std::max(ymax, p.y);
    }
    // False only when p surely lies outside; NaN never excludes.
    bool may_hold(Point2 p) const { return !(p.x < xmin || p.x > xmax || p.y < ymin || p.y > ymax); }
};

Box box_of(const Contour& ring) {
    Box b;
    for (const auto& p : ring) b.add(p);
    return b;
}

// Direct container of every ring: among the rings larger by more than 1e-8 that hold its probe,
// the smallest, the lowest index on equal areas. Rings are visited in increasing area so that only
// larger rings are ever tested, and a box test spares most containment tests.
template <typename Holds>
std::vector<int> find_parents(const std::vector<double>& areas, const std::vector<bool>& usable,
                              const std::vector<Box>& boxes, const std::vector<Point2>& probes, Holds holds) {
    const std::size_t n = areas.size();
    std::vector<int> parents(n, -1);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorting by area lets the search for each ring start at the first larger one. The stable sort
    // keeps equal areas in index order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return areas[a] < areas[b]; });
    for (std::size_t i = 0; i < n; ++i) {
        if (!usable[i]) continue;
        // First position whose area exceeds areas[i] + 1e-8.
        const double limit = areas[i] + MIN_RING_AREA;
        auto it = std::upper_bound(order.begin(), order.end(), limit,
                                   [&](double v, std::size_t k) { return v < areas[k]; });
        int best = -1;
        for (; it != order.end(); ++it) {
            const std::size_t j = *it;
            if (j == i || !usable[j] || !(areas[j] > limit)) continue;
            // Areas only grow from here, so once a container is found nothing larger can beat it;
            // equal areas are still examined for a lower index. For nested rings of area 100, 36
            // and 4, the smallest meets 36 first, takes it, and stops at 100.
            if (best >= 0 && areas[j] > areas[static_cast<std::size_t>(best)]) break;
            // The box test is cheap and only ever rules out, so it goes before the real
            // containment test.
            if (!boxes[j].may_hold(probes[i])) continue;
            if (!holds(j, i)) continue;
            if (best < 0 || areas[j] < areas[static_cast<std::size_t>(best)] ||
                (areas[j] == areas[static_cast<std::size_t>(best)] && static_cast<int>(j) < best)) {
                best = static_cast<int>(j);
            }
        }
        parents[i] = best;
    }
    return parents;
}

// Counts the links from each ring up to its outermost container: parents {-1, 0, 1} give depths 0,
// 1, 2. The visited set ends the walk should the links form a loop.
std::vector<int> depths_from_parents(const std::vector<int>& parents) {
    std::vector<int> depths(parents.size(), 0);
    for (std::size_t i = 0; i < parents.size(); ++i) {
        std::set<int> visited{static_cast<int>(i)};
        int depth = 0;
        int link = parents[i];
        while (link >= 0 && !visited.count(link)) {
            ++depth;
            visited.insert(link);
            link = parents[static_cast<std::size_t>(link)];
        }
        depths[i] = depth;
    }
    return depths;
}

// Declared early because validate_output_rings needs it before its own helpers are defined.
NestingDepths nesting_depths(const Contours& paths, bool paths_valid);

// A GEOS polygon of a closed ring, repaired; null when it cannot be built or repaired.
Geom repaired_ring_polygon(const Contour& ring) {
    try {
        return detail::repair_ring_polygon(ring);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Integer path of the points (the closing one excluded) on the grid, consecutive equal points merged.
ClipperLib::Path grid_path(const Contour& closed, double scale) {
    ClipperLib::Path path;
    path.reserve(closed.size());
    for (std::size_t i = 0; i + 1 < closed.size(); ++i) {
        ClipperLib::IntPoint q(clipper_wrap::to_int(closed[i].x, scale), clipper_wrap::to_int(closed[i].y, scale));
        // Points closer than a grid cell can land on the same integer point; merging them avoids
        // edges of length zero.
        if (path.empty() || !(path.back() == q)) path.push_back(q);
    }
    return path;
}

bool all_finite(const Contour& pts) {
    return std::all_of(pts.begin(), pts.end(), [](Point2 p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Primitives

namespace {

// dist(a, b) <= tolerance. The distance is never below the larger coordinate difference, so most
// pairs are settled without computing it.
bool within(Point2 a, Point2 b, double tolerance) {
    // A NaN difference slips past this test but then fails the distance comparison, so points with
    // NaN coordinates are never merged.
    if (std::fabs(a.x - b.x) > tolerance || std::fabs(a.y - b.y) > tolerance) return false;
    return dist(a, b) <= tolerance;
}

}  // namespace

// Each point is compared with the last one kept, not the last one read, so a long run of tiny
// steps is thinned rather than swallowed whole. Empty input stays empty and a single point becomes
// two equal ones. A triangle has four points once closed, which is why callers take fewer than
// four as no ring.
Contour close_contour(const Contour& points, double tolerance) {
    Contour out;
    out.reserve(points.size() + 1);
    for (const auto& p : points) {
        if (!out.empty() && within(p, out.back(), tolerance)) continue;
        out.push_back(p);
    }
    if (out.empty()) return out;
    if (out.size() >= 2 && within(out.back(), out.front(), tolerance)) {
        // Overwrites instead of appending, so a ring that is already closed keeps its point count
        // and ends exactly on its first point.
        out.back() = out.front();
    } else {
        out.push_back(out.front());
    }
    return out;
}

// Shoelace sum, positive for counter-clockwise rings and negative for clockwise ones. The
// rectangle (0,0), (2,0), (2,1), (0,1) sums to 0 + 2 + 2 + 0 = 4 and gives 2. Callers rely on the
// sign to tell directions apart.
double polygon_area(const Contour& points) {
    const Contour pts = close_contour(points);
    if (pts.size() < 4) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        sum += pts[i].x * pts[i + 1].y - pts[i + 1].x * pts[i].y;
    }
    return sum / 2.0;
}

// The order is least x, least y, greatest x, greatest y; contour_size subtracts by these
// positions.
std::optional<std::array<double, 4>> contour_bounds(const Contour& points) {
    const Contour pts = close_contour(points);
    if (pts.empty()) return std::nullopt;
    // The first value stays unless a later one is strictly smaller (larger).
    std::array<double, 4> b{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (const auto& p : pts) {
        if (p.x < b[0]) b[0] = p.x;
        if (p.y < b[1]) b[1] = p.y;
        if (p.x > b[2]) b[2] = p.x;
        if (p.y > b[3]) b[3] = p.y;
    }
    return b;
}

// An empty contour has no bounds and counts as 0 by 0.
std::pair<double, double> contour_size(const Contour& points) {
    const auto b = contour_bounds(points);
    if (!b) return {0.0, 0.0};
    return {(*b)[2] - (*b)[0], (*b)[3] - (*b)[1]};
}

namespace detail {

// A vector shorter than 1e-12 has no usable direction and gives the zero vector, which
// simple_offset_closed_contour tests for.
Point2 normalize(double vx, double vy) {
    const double length = std::hypot(vx, vy);
    if (length < 1e-12) return {0.0, 0.0};
    return {vx / length, vy / length};
}

// Treats both inputs as endless lines, since t is not limited, and gives nothing when they are
// nearly parallel. With p1 (0,0), d1 (1,0), p2 (3,-1) and d2 (0,1), cross is 1 and t is 3, so the
// result is (3,0).
std::optional<Point2> line_intersection(Point2 p1, Point2 d1, Point2 p2, Point2 d2) {
    const double cross = d1.x * d2.y - d1.y * d2.x;
    if (std::fabs(cross) < 1e-12) return std::nullopt;
    const double t = ((p2.x - p1.x) * d2.y - (p2.y - p1.y) * d2.x) / cross;
    return Point2{p1.x + t * d1.x, p1.y + t * d1.y};
}

// The pointers borrow from geom and must not outlive it. Only direct members are looked at: a
// multipolygon nested inside a collection is not opened.
std::vector<const GEOSGeometry*> geometry_polygons(const GEOSGeometry* geom) {
    std::vector<const GEOSGeometry*> out;
    if (geom == nullptr || gw::is_empty(geom)) return out;
    const int type = gw::type_id(geom);
    if (type == GEOS_POLYGON) {
        out.push_back(geom);
    } else if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
        const int n = gw::num_geometries(geom);
        for (int i = 0; i < n; ++i) {
            const GEOSGeometry* member = gw::geometry_n(geom, i);
            if (gw::type_id(member) == GEOS_POLYGON && !gw::is_empty(member)) out.push_back(member);
        }
    }
    return out;
}

// Gives null for a ring without a polygon. A ring already known to be valid skips only the
// validity test; the polygon is built either way because the caller needs it. A polygon that fails
// the test goes on to repair_polygon, so the result may differ from the ring passed in.
Geom repair_ring_polygon(const Contour& ring) {
    Geom poly = gw::make_polygon(ring);
    if (!poly || gw::is_empty(poly.get())) return nullptr;
    if (ValidRings::known(ring)) return poly;
    if (gw::is_valid(poly.get())) {
        ValidRings::remember(ring);
        return poly;
    }
    return repair_polygon(std::move(poly));
}

// Takes over the polygon and returns one valid polygon or null. When the repair splits it into
// several parts, only the largest survives, the first one on equal areas.
Geom repair_polygon(Geom poly) {
    if (!poly || gw::is_empty(poly.get())) return nullptr;
    if (gw::is_valid(poly.get())) return poly;
    Geom repaired;
    try {
        repaired = gb::make_valid_available() ? gw::make_valid_structure(poly.get()) : gw::buffer(poly.get(), 0.0, 16);
    } catch (const std::exception&) {
        // A failed make-valid call is followed by a zero-width buffer. An exception from this
        // second attempt reaches the caller, so callers wrap the call in their own try block.
        repaired = gw::buffer(poly.get(), 0.0, 16);
    }
    const auto parts = geometry_polygons(repaired.get());
    if (parts.empty()) return nullptr;
    const GEOSGeometry* best = parts[0];
    double best_area = gw::area(best);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const double a = gw::area(parts[i]);
        if (a > best_area) {
            best = parts[i];
            best_area = a;
        }
    }
    // When the repaired geometry is itself the polygon, ownership passes on without a copy.
    // Otherwise the part belongs to the collection, which is destroyed on return, so it has to be
    // cloned.
    if (best == repaired.get()) return repaired;
    return gw::clone(best);
}

// The common gate for output rings: drops rings that are too small, invalid or repeated, sorts the
// rest by falling area and orients them by nesting depth. The order and number of rings can
// therefore differ from the input, and callers must not match them by index.
Contours validate_output_rings(const Contours& rings, double min_area) {
    // Without GEOS the rings are only closed and checked for enough points; area, order and
    // direction stay as they are.
    if (!gb::geos_available()) {
        Contours out;
        for (const auto& ring : rings) {
            Contour pts = close_contour(ring);
            if (pts.size() >= 4) out.push_back(std::move(pts));
        }
        return out;
    }
    Contours kept;
    for (const auto& ring : rings) {
        Contour pts = close_contour(ring);
        if (pts.size() < 4) continue;
        try {
            // The ring must be simple and valid and its polygon valid; a polygon is valid only
            // when its shell ring is simple and valid, so the polygon's test settles all three.
            Geom poly = gw::make_polygon(pts);
            const bool known = ValidRings::known(pts);
            // The area test is negated so that a NaN area is rejected as well.
            if (!(known || gw::is_valid(poly.get())) || !(gw::area(poly.get()) > min_area)) continue;
            if (!known) ValidRings::remember(pts);
            kept.push_back(std::move(pts));
        } catch (const std::exception&) {
            continue;
        }
    }
    std::vector<double> abs_areas(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) abs_areas[i] = std::fabs(polygon_area(kept[i]));
    std::vector<std::size_t> order(kept.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Larger rings come first, so a container precedes its content; equal areas keep their input
    // order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return abs_areas[a] > abs_areas[b]; });
    Contours sorted;
    sorted.reserve(kept.size());
    for (auto i : order) sorted.push_back(std::move(kept[i]));

    // Every ring here has just passed the polygon test, so the nesting step may build polygons
    // without repairing them. It also removes duplicates, which is why the loop below runs over
    // nd.cleaned.
    NestingDepths nd = nesting_depths(sorted, true);
    Contours out;
    out.reserve(nd.cleaned.size());
    for (std::size_t i = 0; i < nd.cleaned.size(); ++i) {
        const double area = polygon_area(nd.cleaned[i]);
        const bool even = nd.depths[i] % 2 == 0;
        // Even depth is material and must be counter-clockwise, odd depth is a hole and must be
        // clockwise. An outer square with area -4 is reversed to +4.
        if ((even && area < 0.0) || (!even && area > 0.0)) {
            out.push_back(reversed_ring(nd.cleaned[i]));
        } else {
            out.push_back(std::move(nd.cleaned[i]));
        }
    }
    return out;
}

namespace {

// round(x, ndigits). k / 10^n is the double nearest the decimal k * 10^-n, so away from a tie the
// scaled integer gives the exact answer; near a tie the decimal rounding decides.
double round_decimal(double x, int ndigits, double scale) {
    const double y = x * scale;
    // Near 1e15 neighbouring doubles are 0.125 apart, so the fraction no longer says how close a
    // tie is.
    if (std::isfinite(y) && std::fabs(y) < 1e15) {
        const double frac = y - std::floor(y);
        // For x = 1.23456 and three digits, y is about 1234.56; its fraction is far from one half,
        // so the result is 1235 / 1000 = 1.235.
        if (std::fabs(frac - 0.5) > 1e-6) return std::nearbyint(y) / scale;
    }
    return pynum::round_to(x, ndigits);
}

}  // namespace

// Gives the same key to a ring whatever vertex it starts at and whichever way it runs, so
// duplicates can be found in a set. Both directions are rotated to start at their smallest rounded
// point and the lesser sequence wins. Rings with fewer than three distinct points have no key.
std::optional<Contour> canonical_ring_key(const Contour& points, int precision) {
    const Contour pts = close_contour(points);
    if (pts.size() < 4) return std::nullopt;
    const double scale = std::pow(10.0, precision);
    // Outside 0 to 15 digits every coordinate takes the slower decimal rounding.
    const bool fast = precision >= 0 && precision <= 15;
    Contour base;
    base.reserve(pts.size() - 1);
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        if (fast) {
            base.push_back({round_decimal(pts[i].x, precision, scale), round_decimal(pts[i].y, precision, scale)});
        } else {
            base.push_back({pynum::round_to(pts[i].x, precision), pynum::round_to(pts[i].y, precision)});
        }
    }
    auto rotated_from_min = [](const Contour& seq) {
        std::size_t start = 0;
        for (std::size_t i = 1; i < seq.size(); ++i) {
            // The strict comparison keeps the first of several equal smallest points.
            if (seq[i] < seq[start]) start = i;
        }
        Contour out(seq.begin() + static_cast<std::ptrdiff_t>(start), seq.end());
        out.insert(out.end(), seq.begin(), seq.begin() + static_cast<std::ptrdiff_t>(start));
        return out;
    };
    Contour forward = rotated_from_min(base);
    Contour backward = rotated_from_min(Contour(base.rbegin(), base.rend()));
    return backward < forward ? backward : forward;
}

// Even/odd rule: counts the edges that a ray to the right of the point crosses. In the square from
// (0,0) to (4,4), the point (1,2) meets the right side at x = 4 but not the left one at x = 0, so
// one crossing makes it inside. A region wound twice counts as outside.
bool point_in_ring(Point2 point, const Contour& ring) {
    const Contour pts = close_contour(ring);
    const double x = point.x;
    const double y = point.y;
    bool inside = false;
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
        const Point2 a = pts[k];
        const Point2 b = pts[k + 1];
        // The test is half-open: an end exactly at height y counts as below. A ray through a
        // vertex thus crosses one of the two edges when the ring passes through, and horizontal
        // edges never count.
        if ((a.y > y) == (b.y > y)) continue;
        double d = b.y - a.y;
        if (d == 0.0) d = 1e-300;
        const double cross_x = (b.x - a.x) * (y - a.y) / d + a.x;
        if (x < cross_x) inside = !inside;
    }
    return inside;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Nesting depths

namespace {

// Direct container of every closed ring. With GEOS the probe is the representative point of the
// ring's repaired polygon and containment is "covers"; without it the probe is the first point and
// containment the even/odd rule. A ring whose polygon cannot be built has no parent and holds none.
std::vector<int> direct_parents(const Contours& rings, bool use_geos, const std::vector<char>* valid = nullptr) {
    // When given, valid has one entry per ring, in the same order.
    const std::size_t n = rings.size();
    std::vector<double> areas(n);
    std::vector<Box> boxes(n);
    for (std::size_t i = 0; i < n; ++i) {
        areas[i] = std::fabs(polygon_area(rings[i]));
        boxes[i] = box_of(rings[i]);
    }
    std::vector<bool> usable(n, true);
    std::vector<Point2> probes(n);
    if (use_geos) {
        std::vector<Geom> polys(n);
        for (std::size_t i = 0; i < n; ++i) {
            // A ring whose polygon is known to be valid needs no repair, nor the test for it.
            polys[i] = valid != nullptr && (*valid)[i] ? gw::make_polygon(rings[i]) : repaired_ring_polygon(rings[i]);
            usable[i] = polys[i] && !gw::is_empty(polys[i].get());
            // The representative point lies in the polygon itself, so rings that share a vertex or
            // an edge are still told apart, which a boundary point could not do.
            if (usable[i]) probes[i] = gw::point_xy(gw::point_on_surface(polys[i].get()).get());
        }
        std::vector<Geom> probe_geoms(n);
        // A container is prepared on its first test: the point lookup then runs on an index of
        // its edges instead of a full relate, with the same answer.
        std::vector<std::unique_ptr<gw::Prepared>> prepared(n);
        return find_parents(areas, usable, boxes, probes, [&](std::size_t j, std::size_t i) {
            try {
                if (!probe_geoms[i]) probe_geoms[i] = gw::make_point(probes[i]);
            } catch (const std::exception&) {
                return false;
            }
            // A failure of the prepared test falls through to the plain one; if that fails too,
            // ring j does not count as a container. One awkward ring thus cannot stop the nesting
            // of the others.
            try {
                if (!prepared[j]) prepared[j] = std::make_unique<gw::Prepared>(polys[j].get());
                return prepared[j]->covers(probe_geoms[i].get());
            } catch (const std::exception&) {
            }
            try {
                return gw::covers(polys[j].get(), probe_geoms[i].get());
            } catch (const std::exception&) {
                return false;
            }
        });
    }
    for (std::size_t i = 0; i < n; ++i) probes[i] = rings[i].empty() ? Point2{} : rings[i][0];
    return find_parents(areas, usable, boxes, probes,
                        [&](std::size_t j, std::size_t i) { return detail::point_in_ring(probes[i], rings[j]); });
}

// `paths_valid`: every path is a closed ring whose polygon passed the validity test.
NestingDepths nesting_depths(const Contours& paths, bool paths_valid) {
    // The depths belong to the cleaned rings and not to the input paths: short rings, repeats and
    // rings with hardly any area are left out, which shifts the indices. Callers must always use
    // cleaned and depths together.
    NestingDepths result;
    std::set<Contour> seen;
    std::vector<char> valid;
    for (const auto& path : paths) {
        Contour ring = close_contour(path);
        if (ring.size() < 4) continue;
        auto key = detail::canonical_ring_key(ring);
        // A repeated ring, even one started elsewhere or run backwards, is skipped. Kept, it would
        // add a second boundary over the same region.
        if (!key || seen.count(*key)) continue;
        if (!(std::fabs(polygon_area(ring)) > MIN_RING_AREA)) continue;
        seen.insert(std::move(*key));
        // Closing again may drop a point; only an unchanged ring keeps the tested polygon.
        valid.push_back(paths_valid && ring == path ? 1 : 0);
        result.cleaned.push_back(std::move(ring));
    }
    const std::size_t n = result.cleaned.size();
    if (n == 0) return result;

    result.depths = depths_from_parents(direct_parents(result.cleaned, gb::geos_available(), &valid));
    return result;
}

}  // namespace

// Makes no promise about the paths, so each ring's polygon is tested and, if needed, repaired
// before its probe point is taken.
NestingDepths ring_nesting_depths(const Contours& paths) { return nesting_depths(paths, false); }

// ---------------------------------------------------------------------------------------------
// Single-contour offset

namespace detail {

// Offsets one ring on Clipper's integer grid. A result without rings always carries a warning that
// says why, which robust_offset_closed_contour relies on to know that a fallback was needed.
OffsetResult clipper_offset(const Contour& points, double offset_mm, double precision_mm) {
    const Contour pts = close_contour(points);
    if (pts.size() < 4) return {{}, {"source contour has fewer than three vertices"}};
    // A precision of 0.01 mm gives 100 grid units per millimetre; the lower bound of 1e-6 avoids a
    // division by zero.
    const double scale = 1.0 / pynum::py_max(1e-6, precision_mm);
    // A non-finite coordinate is the caller's fault: its conversion error is not turned into a warning.
    if (!all_finite(pts)) grid_path(pts, scale);
    ClipperLib::Path path;
    // A coordinate too large for the grid is reported as a warning, so the caller can still try
    // GEOS, which needs no integer coordinates.
    try {
        path = grid_path(pts, scale);
    } catch (const errors::OverflowError& exc) {
        return {{}, {std::string("Clipper offset failed: ") + exc.what()}};
    }
    if (path.size() < 3) return {{}, {"contour collapsed on the precision grid"}};

    ClipperLib::Paths solution;
    try {
        ClipperLib::Path cleaned;
        // Removes vertices within about one grid unit of their neighbours or of the line between
        // them, as such rounding leftovers would each get their own offset join.
        ClipperLib::CleanPolygon(path, cleaned, 1.0);
        // The first argument limits mitre tips to twice the offset distance; sharper corners are
        // cut off square. The second is the arc tolerance in grid units.
        ClipperLib::ClipperOffset engine(2.0, std::max(0.25, 0.02 * scale));
        engine.AddPath(cleaned, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
        // The distance has to be in grid units like the path; a negative one shrinks the ring.
        engine.Execute(solution, offset_mm * scale);
    } catch (const std::exception& exc) {
        return {{}, {"Clipper offset failed: " + clipper_wrap::error_text(exc)}};
    }
    Contours rings;
    for (const auto& sol : solution) {
        if (sol.size() >= 3) rings.push_back(clipper_wrap::from_path(sol, scale));
    }
    rings = validate_output_rings(rings);
    if (rings.empty()) return {{}, {"offset produced no valid closed contour"}};
    return {std::move(rings), {}};
}

// Offsets one ring as a GEOS polygon. As in clipper_offset, every result without rings carries a
// warning.
OffsetResult geos_offset(const Contour& points, double offset_mm, double precision_mm, int quad_segs) {
    const Contour pts = close_contour(points);
    if (pts.size() < 4) return {{}, {"source contour has fewer than three vertices"}};
    const double grid = pynum::py_max(1e-6, precision_mm);
    Contours rings;
    double min_area = 1e-6;
    try {
        Geom poly = repair_ring_polygon(pts);
        if (!poly || gw::is_empty(poly.get())) return {{}, {"source contour could not be converted to a valid polygon"}};
        // The polygon is snapped to the precision grid before buffering and the buffer again
        // afterwards, since buffering creates vertices off the grid.
        if (gb::set_precision_available()) poly = gw::set_precision(poly.get(), grid);
        Geom buffered = gw::buffer_with_style(poly.get(), offset_mm, std::max(2, quad_segs), gw::Cap::Round,
                                              gw::Join::Mitre, 2.0);
        if (gb::set_precision_available() && !gw::is_empty(buffered.get())) {
            buffered = gw::set_precision(buffered.get(), grid);
        }
        const auto polygons = geometry_polygons(buffered.get());
        if (polygons.empty()) return {{}, {"offset is empty; the requested distance is too large"}};
        const double source_area = std::max(gw::area(poly.get()), 1e-9);
        // The area limit grows with the source: 10000 square millimetres give 1e-4, while small
        // sources stay at 1e-6. Slivers are thus judged against the size of the contour.
        min_area = std::max(1e-6, source_area * 1e-8);
        for (const GEOSGeometry* part : polygons) {
            if (gw::is_empty(part) || !gw::is_valid(part) || !(gw::area(part) > min_area)) continue;
            // The input is a single ring without holes, and only the outer ring of each part is
            // taken over.
            rings.push_back(exterior_of(part));
        }
    } catch (const gw::GeosError& exc) {
        return {{}, {std::string("GEOS offset failed: ") + exc.what()}};
    } catch (const std::exception& exc) {
        return {{}, {std::string("polygon offset failed: ") + exc.what()}};
    }
    rings = validate_output_rings(rings, min_area);
    if (rings.empty()) return {{}, {"offset produced no valid closed contour"}};
    return {std::move(rings), {}};
}

// Shifts every edge along its outward normal and intersects neighbouring edges to find the new
// corners. It uses neither library and does not look for self-intersections, so it serves only as
// the last resort. An empty result means the ring was degenerate.
Contour simple_offset_closed_contour(const Contour& points, double offset_mm, double miter_limit) {
    const Contour pts = close_contour(points);
    if (pts.size() < 4 || std::fabs(offset_mm) < ZERO_OFFSET) return pts;
    const Contour base = without_closing(pts);
    const std::size_t n = base.size();
    const double area = polygon_area(base);
    // Without a clear area there is no telling which side is outside.
    if (std::fabs(area) < 1e-9) return {};
    const bool ccw = area > 0.0;
    std::vector<Point2> anchors(n);
    std::vector<Point2> dirs(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 a = base[i];
        const Point2 b = base[(i + 1) % n];
        const Point2 u = normalize(b.x - a.x, b.y - a.y);
        if (u.x == 0.0 && u.y == 0.0) return {};
        // The normal points outward for either direction, so a positive offset always grows the
        // ring. A counter-clockwise bottom edge running along (1,0) gets the normal (0,-1).
        const Point2 normal = ccw ? Point2{u.y, -u.x} : Point2{-u.y, u.x};
        anchors[i] = {a.x + normal.x * offset_mm, a.y + normal.y * offset_mm};
        dirs[i] = u;
    }
    // A mitre limit below 1 counts as 1, since no corner can lie closer to its vertex than the
    // offset distance itself.
    const double max_dist = std::fabs(offset_mm) * pynum::py_max(1.0, miter_limit);
    Contour out;
    out.reserve(n + 1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t prev = (i + n - 1) % n;
        // In a counter-clockwise 4 by 4 square at the origin, an offset of 1 moves the left side
        // to x = -1 and the bottom to y = -1, so the corner becomes (-1,-1). It lies 1.41 from the
        // old one, within a limit of 2.
        auto p = line_intersection(anchors[prev], dirs[prev], anchors[i], dirs[i]);
        if (!p || std::hypot(p->x - base[i].x, p->y - base[i].y) > max_dist) {
            p = Point2{(anchors[prev].x + anchors[i].x) / 2.0, (anchors[prev].y + anchors[i].y) / 2.0};
        }
        out.push_back(*p);
    }
    if (!out.empty()) out.push_back(out.front());
    return out;
}

}  // namespace detail

// Tries Clipper, then GEOS, and returns the first result that has rings. Warnings of the failed
// attempt are kept and come back with the later result, so the caller learns that a fallback took
// place.
OffsetResult robust_offset_closed_contour(const Contour& points, double offset_mm, double precision_mm) {
    Contour pts = close_contour(points);
    if (pts.size() < 4) return {{}, {"source contour has fewer than three vertices"}};
    if (std::fabs(offset_mm) < ZERO_OFFSET) return {{std::move(pts)}, {}};
    Warnings warnings;
    const bool clipper = gb::clipper_available();
    const bool geos = gb::geos_available();
    if (clipper) {
        OffsetResult r = detail::clipper_offset(pts, offset_mm, precision_mm);
        if (!r.rings.empty()) return r;
        warnings.insert(warnings.end(), r.warnings.begin(), r.warnings.end());
    }
    if (geos) {
        OffsetResult r = detail::geos_offset(pts, offset_mm, precision_mm);
        if (!r.rings.empty()) {
            // Warnings exist here only if Clipper was tried and failed; GEOS used as the first
            // choice reports no fallback.
            if (!warnings.empty()) {
                warnings.push_back("Clipper fallback: GEOS fixed-precision offset was used");
                warnings.insert(warnings.end(), r.warnings.begin(), r.warnings.end());
                return {std::move(r.rings), std::move(warnings)};
            }
            return r;
        }
        warnings.insert(warnings.end(), r.warnings.begin(), r.warnings.end());
    }
    // The simple method runs only when neither library is present. Once a library has looked at
    // the contour and failed, the failure stands.
    if (clipper || geos) return {{}, std::move(warnings)};
    Contour ring = detail::simple_offset_closed_contour(pts, offset_mm, 2.0);
    if (!ring.empty()) return {{std::move(ring)}, {"robust offset libraries are unavailable; simple fallback was used"}};
    return {{}, {"offset failed"}};
}

// For callers that can use one ring only: both no ring and several rings give an empty optional,
// and the warnings tell the two apart.
SingleOffsetResult parallel_offset_closed_contour(const Contour& points, double offset_mm) {
    OffsetResult r = robust_offset_closed_contour(points, offset_mm);
    if (r.rings.size() == 1) return {std::move(r.rings[0]), std::move(r.warnings)};
    if (r.rings.size() > 1) {
        r.warnings.push_back("offset split into " + pynum::str(static_cast<std::int64_t>(r.rings.size())) +
                             " independent contours");
    }
    return {std::nullopt, std::move(r.warnings)};
}

OffsetResult offset_closed_contour(const Contour& points, double offset_mm, double /*miter_limit*/) {
    return robust_offset_closed_contour(points, offset_mm);
}

// ---------------------------------------------------------------------------------------------
// Sanitizing

namespace {

Contours sanitize_uncached(const Contours& paths, double min_area);

// One remembered call with everything that decides its result. The available libraries belong to
// it because the same rings may clean differently without one of them. The used flag keeps an
// untouched slot from matching a call with no paths.
struct SanitizeCall {
    bool used = false;
    Contours input;
    double min_area = 0.0;
    gb::Availability backends;
    Contours output;
};

// Bit for bit, so that -0.0 and 0.0, which compare equal, stay apart.
bool same_bits(const Contours& a, const Contours& b) {
    // Without padding inside a point, comparing bytes compares exactly the coordinates.
    static_assert(sizeof(Point2) == 2 * sizeof(double));
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        if (!a[i].empty() && std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(Point2)) != 0) return false;
    }
    return true;
}

bool same_backends(const gb::Availability& a, const gb::Availability& b) {
    return a.geos == b.geos && a.clipper == b.clipper && a.make_valid == b.make_valid &&
           a.set_precision == b.set_precision;
}

}  // namespace

// A layer hands its contours on through several steps that each clean them again, and clean
// rings mostly come back unchanged; a call repeating one of the last few on this thread gets
// that call's rings back instead of a second cleaning.
Contours sanitize_closed_contours(const Contours& paths, double min_area) {
    constexpr std::size_t REMEMBERED = 4;
    thread_local std::array<SanitizeCall, REMEMBERED> recent;
    thread_local std::size_t next = 0;
    const gb::Availability backends = gb::current_availability();
    for (const SanitizeCall& call : recent) {
        // The cheap comparisons go first; the byte comparison of all the points runs only when
        // they agree.
        if (call.used && call.min_area == min_area && same_backends(call.backends, backends) &&
            same_bits(call.input, paths)) {
            return call.output;
        }
    }
    // Computed before a slot is chosen, so an exception leaves the remembered calls as they were.
    Contours output = sanitize_uncached(paths, min_area);
    SanitizeCall& slot = recent[next];
    next = (next + 1) % REMEMBERED;
    slot.used = true;
    slot.input = paths;
    slot.min_area = min_area;
    slot.backends = backends;
    slot.output = output;
    return output;
}

namespace {

// Cleans each path by itself, taking the first method that yields pieces: Clipper, then GEOS
// repair, then the path as it stands. One path may give several rings or none.
Contours sanitize_uncached(const Contours& paths, double min_area) {
    // Grid units per millimetre, so cleaning with Clipper rounds coordinates to 0.001 mm.
    constexpr double SCALE = 1000.0;
    const bool clipper = gb::clipper_available();
    const bool geos = gb::geos_available();
    Contours result;
    for (const auto& path : paths) {
        const Contour pts = close_contour(path);
        if (pts.size() < 4) continue;
        Contours pieces;
        if (clipper) {
            try {
                ClipperLib::Path ipath;
                ipath.reserve(pts.size() - 1);
                for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
                    ipath.emplace_back(clipper_wrap::to_int(pts[i].x, SCALE), clipper_wrap::to_int(pts[i].y, SCALE));
                }
                ClipperLib::Path cleaned;
                ClipperLib::CleanPolygon(ipath, cleaned, 1.0);
                ClipperLib::Paths simple;
                // Splits a self-crossing path into simple ones, filled by the nonzero rule: a
                // region wound twice in the same direction stays filled.
                clipper_wrap::simplify_polygon(cleaned, simple, ClipperLib::pftNonZero);
                for (const auto& sp : simple) {
                    Contour ring = close_contour(clipper_wrap::from_path(sp, SCALE));
                    if (ring.size() >= 4 && std::fabs(polygon_area(ring)) > min_area) pieces.push_back(std::move(ring));
                }
            } catch (const std::exception&) {
                // Pieces collected before the failure are dropped, so the next method starts from
                // the whole path and does not add to half a result.
                pieces.clear();
            }
        }
        // Also reached when Clipper ran well but every piece was below the area limit.
        if (pieces.empty() && geos) {
            try {
                Geom repaired = detail::repair_ring_polygon(pts);
                for (const GEOSGeometry* part : detail::geometry_polygons(repaired.get())) {
                    if (gw::is_empty(part) || !(gw::area(part) > min_area)) continue;
                    Contour ring = close_contour(exterior_of(part));
                    if (ring.size() >= 4) pieces.push_back(std::move(ring));
                }
            } catch (const std::exception&) {
                pieces.clear();
            }
        }
        // Last resort: the closed path is kept if it does not cross itself and is large enough.
        // Without GEOS crossings cannot be tested and the area alone decides.
        if (pieces.empty()) {
            bool simple = true;
            if (geos) {
                try {
                    simple = gw::is_simple(gw::make_ring(pts).get());
                } catch (const std::exception&) {
                    simple = false;
                }
            }
            if (simple && std::fabs(polygon_area(pts)) > min_area) pieces.push_back(pts);
        }
        for (auto& piece : pieces) result.push_back(std::move(piece));
    }
    // With GEOS the joint gate also sorts the rings, removes repeats and orients them by nesting;
    // without it they keep the order and direction they have.
    if (geos) return detail::validate_output_rings(result, min_area);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Final barrier

json_io::Json TopologyRepairReport::to_dict() const {
    json_io::Json d = json_io::Json::object();
    d["input_contours"] = input_contours;
    d["output_contours"] = output_contours;
    d["repaired_contours"] = repaired_contours;
    d["intersections_found"] = intersections_found;
    d["components"] = components;
    d["holes"] = holes;
    d["material_area_mm2"] = material_area_mm2;
    d["repaired_target_area_mm2"] = repaired_target_area_mm2;
    d["repaired_output_area_mm2"] = repaired_output_area_mm2;
    d["area_error_mm2"] = area_error_mm2;
    return d;
}

namespace detail {

// Turns the ring so that it starts at the vertex nearest to target, the earliest on equal
// distance. Shape and direction stay the same. The ring (0,0), (4,0), (4,4), (0,4) with target
// (4,5) becomes (4,4), (0,4), (0,0), (4,0) and closes on (4,4).
Contour rotate_closed_ring_near(const Contour& ring, Point2 target) {
    Contour pts = close_contour(ring);
    if (pts.size() < 4) return pts;
    const std::size_t n = pts.size() - 1;
    std::size_t index = 0;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = pts[i].x - target.x;
        const double dy = pts[i].y - target.y;
        // Squared distances rank the vertices just as well and spare the root.
        const double d = dx * dx + dy * dy;
        if (i == 0 || d < best) {
            best = d;
            index = i;
        }
    }
    Contour out;
    out.reserve(pts.size());
    for (std::size_t k = 0; k < n; ++k) out.push_back(pts[(index + k) % n]);
    out.push_back(pts[index]);
    return out;
}

// The permitted change is the larger of min_area and the given share of the target. With a target
// of 200 and a ratio of 0.01 it is 2, so an output of 198.5 passes and one of 197 does not.
bool repair_area_within_tolerance(double target_total, double output_total, double min_area, double ratio) {
    const double allowed = std::max(min_area, std::fabs(target_total) * pynum::nonneg(ratio));
    return !(std::fabs(output_total - target_total) > allowed);
}

}  // namespace detail

namespace {

// Pairs of non-neighbouring segments of a closed path that touch or cross; a sweep over x spares
// the pairs whose boxes cannot meet.
int count_segment_crossings(const Contour& source, const std::vector<Geom>& segments) {
    // Segment i runs from source[i] to source[i + 1], so source holds one point more than there
    // are segments.
    const std::size_t m = segments.size();
    std::vector<Box> boxes(m);
    for (std::size_t i = 0; i < m; ++i) {
        boxes[i].add(source[i]);
        boxes[i].add(source[i + 1]);
    }
    std::vector<std::size_t> order(m);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return boxes[a].xmin < boxes[b].xmin; });
    int count = 0;
    for (std::size_t a = 0; a < m; ++a) {
        const std::size_t i = order[a];
        for (std::size_t b = a + 1; b < m; ++b) {
            const std::size_t j = order[b];
            // Boxes are visited by their left side, so once one starts beyond the right side of
            // box i, all later ones do too.
            if (boxes[j].xmin > boxes[i].xmax) break;
            if (boxes[j].ymin > boxes[i].ymax || boxes[j].ymax < boxes[i].ymin) continue;
            const std::size_t lo = std::min(i, j);
            const std::size_t hi = std::max(i, j);
            // Neighbouring segments always share an end, and so do the first and the last at the
            // seam; neither is a fault. Of four segments only the pairs 0 and 2, and 1 and 3,
            // remain to be tested.
            if (hi == lo + 1 || (lo == 0 && hi == m - 1)) continue;
            Geom cut = gw::intersection(segments[lo].get(), segments[hi].get());
            if (!gw::is_empty(cut.get())) ++count;
        }
    }
    return count;
}

}  // namespace

// Passes sound paths through and rebuilds faulty ones from the faces their own edges enclose. A
// path that cannot be rebuilt, or whose area changes too much, throws and discards the whole
// result, so no partly repaired layer gets out. The rings are then gated together and measured for
// the report.
FinalizedToolpaths finalize_closed_toolpaths(const Contours& paths, double min_area, double maximum_area_error_ratio) {
    FinalizedToolpaths out;
    TopologyRepairReport& report = out.report;
    report.input_contours = static_cast<int>(paths.size());
    const bool geos = gb::geos_available();
    double target_repair_area = 0.0;
    double output_repair_area = 0.0;
    Contours result;

    for (const auto& path : paths) {
        const Contour source = close_contour(path);
        if (source.size() < 4) continue;
        const double source_area = polygon_area(source);
        const Point2 source_start = source[0];
        // Remembered so that the rings of a repaired path can be given the direction of their
        // source.
        const double source_sign = source_area >= 0.0 ? 1.0 : -1.0;
        // Stays true without GEOS, so paths are then passed on without any crossing test or
        // repair.
        bool simple = true;
        if (geos) {
            try {
                simple = gw::is_simple(gw::make_ring(source).get()) && gw::is_valid(gw::make_polygon(source).get());
            } catch (const std::exception&) {
                simple = false;
            }
        }
        if (simple) {
            // A sound path goes on unchanged in start and direction; one below the area limit is
            // dropped without an error.
            if (std::fabs(source_area) > min_area) result.push_back(source);
            continue;
        }
        ++out.repaired_count;

        Geom repaired;
        try {
            std::vector<Geom> segments;
            segments.reserve(source.size() - 1);
            for (std::size_t i = 0; i + 1 < source.size(); ++i) {
                segments.push_back(gw::make_linestring({source[i], source[i + 1]}));
            }
            report.intersections_found += count_segment_crossings(source, segments);
            Geom lines = gw::make_collection(GEOS_MULTILINESTRING, std::move(segments));
            // The union splits the segments wherever they cross, which polygonize needs: it finds
            // faces only between lines that meet at shared ends.
            Geom noded = gw::unary_union(lines.get());
            Geom faces = gw::polygonize({noded.get()});
            std::vector<Geom> material;
            double target_area = 0.0;
            const int nfaces = gw::num_geometries(faces.get());
            for (int k = 0; k < nfaces; ++k) {
                const GEOSGeometry* face = gw::geometry_n(faces.get(), k);
                if (gw::is_empty(face)) continue;
                const double a = gw::area(face);
                if (!(a > min_area)) continue;
                const Point2 probe = gw::point_xy(gw::point_on_surface(face).get());
                // Faces are chosen by the even/odd rule. A figure eight keeps both loops, while a
                // five-pointed star drawn in one stroke loses the pentagon in its middle, which is
                // wound twice.
                if (!detail::point_in_ring(probe, source)) continue;
                // The sum of the chosen faces is the reference against which the merged result is
                // measured below.
                target_area += a;
                material.push_back(gw::clone(face));
            }
            target_repair_area += target_area;
            if (!material.empty()) {
                Geom set = gw::make_collection(GEOS_GEOMETRYCOLLECTION, std::move(material));
                // Joins faces that share an edge into one polygon, so that inner edges do not end
                // up in the toolpath.
                repaired = gw::unary_union(set.get());
            }
        } catch (const std::exception&) {
            // A null result leaves no rings and so leads to the exception below.
            repaired = nullptr;
        }

        Contours repaired_rings;
        if (repaired) {
            for (const GEOSGeometry* part : detail::geometry_polygons(repaired.get())) {
                if (gw::is_empty(part) || !gw::is_valid(part)) continue;
                const double a = gw::area(part);
                if (!(a > min_area)) continue;
                output_repair_area += a;
                repaired_rings.push_back(close_contour(exterior_of(part)));
                const int nh = gw::num_interior_rings(part);
                // Holes of the merged polygon are boundaries to be followed as well, so they
                // become rings of their own.
                for (int h = 0; h < nh; ++h) repaired_rings.push_back(close_contour(gw::coords(gw::interior_ring_n(part, h))));
            }
        }
        if (repaired_rings.empty()) throw errors::ValueError(REPAIR_IMPOSSIBLE);
        // Both totals run over all paths repaired so far, so the test concerns the accumulated
        // change and not this path alone.
        if (!detail::repair_area_within_tolerance(target_repair_area, output_repair_area, min_area,
                                                  maximum_area_error_ratio)) {
            throw errors::ValueError(REPAIR_AREA_CHANGED);
        }

        for (const auto& ring : detail::validate_output_rings(repaired_rings, min_area)) {
            Contour candidate = close_contour(ring);
            if (candidate.size() < 4) continue;
            // The gate has oriented the rings by depth; here they take the direction of the source
            // path again. The joint gate after the loop settles the final direction.
            if (polygon_area(candidate) * source_sign < 0.0) candidate = reversed_ring(candidate);
            result.push_back(detail::rotate_closed_ring_near(candidate, source_start));
        }
    }

    if (geos) {
        // Each ring starts again where it started before the gate re-oriented it.
        std::unordered_map<double, std::vector<std::size_t>> starts_by_x;
        // The index is keyed by the exact x coordinate, so a start that survived unchanged is
        // found without scanning every ring. Indices are added in rising order, on which the early
        // break below relies.
        for (std::size_t k = 0; k < result.size(); ++k) starts_by_x[result[k][0].x].push_back(k);
        Contours valid = detail::validate_output_rings(result, min_area);
        Contours turned;
        turned.reserve(valid.size());
        for (const auto& ring : valid) {
            const std::size_t nv = ring.size() - 1;
            // An exact hit (distance 0) is the nearest; the earliest collected start wins.
            std::size_t best_k = result.size();
            for (std::size_t v = 0; v < nv; ++v) {
                auto it = starts_by_x.find(ring[v].x);
                if (it == starts_by_x.end()) continue;
                for (std::size_t k : it->second) {
                    // The list rises, so no later entry can be an earlier start than the one
                    // already found.
                    if (k >= best_k) break;
                    if (result[k][0].y == ring[v].y) best_k = k;
                }
            }
            Point2 target = ring[0];
            if (best_k < result.size()) {
                target = result[best_k][0];
            } else if (!result.empty()) {
                // No vertex coincides with a collected start, so the start nearest to any vertex
                // of the ring is used. This compares every start with every vertex and is the slow
                // path.
                double best = std::numeric_limits<double>::infinity();
                bool found = false;
                for (std::size_t k = 0; k < result.size(); ++k) {
                    const Point2 s = result[k][0];
                    double nearest = std::numeric_limits<double>::infinity();
                    for (std::size_t v = 0; v < nv; ++v) {
                        const double dx = ring[v].x - s.x;
                        const double dy = ring[v].y - s.y;
                        nearest = std::min(nearest, dx * dx + dy * dy);
                    }
                    // The flag makes sure the first start is taken whatever its distance; after
                    // that only a strictly nearer one replaces it.
                    if (!found || nearest < best) {
                        best = nearest;
                        target = s;
                        found = true;
                    }
                }
            }
            turned.push_back(detail::rotate_closed_ring_near(ring, target));
        }
        result = std::move(turned);
    }

    NestingDepths nd = ring_nesting_depths(result);
    double net = 0.0;
    for (std::size_t i = 0; i < nd.cleaned.size(); ++i) {
        const double a = std::fabs(polygon_area(nd.cleaned[i]));
        // Even rings add material and odd ones take it away: an outer ring of 100 with a hole of
        // 20 and an island of 5 inside it gives 85, two components and one hole.
        if (nd.depths[i] % 2 == 0) {
            ++report.components;
            net += a;
        } else {
            ++report.holes;
            net -= a;
        }
    }
    // Counts the returned rings. The nesting step may have skipped some of them, so components and
    // holes need not add up to this number.
    report.output_contours = static_cast<int>(result.size());
    report.repaired_contours = out.repaired_count;
    report.material_area_mm2 = std::max(0.0, net);
    report.repaired_target_area_mm2 = target_repair_area;
    report.repaired_output_area_mm2 = output_repair_area;
    report.area_error_mm2 = std::fabs(output_repair_area - target_repair_area);
    out.rings = std::move(result);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Drawing path modes

PathModeResult apply_path_mode(const Contours& contours, const std::string& path_mode, double bead_width_mm,
                               std::optional<double> offset_distance_mm, double /*miter_limit*/) {
    PathModeResult out;
    // The contours themselves are the path, so they are only closed and the signed distance keeps
    // its initial value.
    if (path_mode == "centerline") {
        for (const auto& c : contours) out.paths.push_back(close_contour(c));
        return out;
    }
    // Half the bead width puts the edge of the bead on the contour: a 6 mm bead runs 3 mm away
    // from it.
    const double d = offset_distance_mm ? *offset_distance_mm : bead_width_mm / 2.0;
    if (path_mode == "offset_in") {
        // The mode alone sets the sign, so a given distance of 2 or -2 means the same.
        out.signed_distance = -std::fabs(d);
    } else if (path_mode == "offset_out") {
        out.signed_distance = std::fabs(d);
    } else {
        throw errors::ValueError("Unknown path_mode: " + path_mode);
    }
    for (std::size_t i = 0; i < contours.size(); ++i) {
        const std::string prefix = "contour " + pynum::str(static_cast<std::int64_t>(i + 1)) + ": ";
        const auto [w, h] = contour_size(contours[i]);
        const double source_area = std::fabs(polygon_area(contours[i]));
        // Each contour is offset by itself, without regard to nesting: a ring inside another one
        // moves the same way as its container.
        OffsetResult r = robust_offset_closed_contour(contours[i], out.signed_distance);
        for (const auto& w_text : r.warnings) out.warnings.push_back(prefix + w_text);
        // A contour that vanishes is reported with its original size, and the others still go on.
        if (r.rings.empty()) {
            out.warnings.push_back(prefix + "skipped after offset; original size " + pynum::format_fixed(w, 1) + " x " +
                                   pynum::format_fixed(h, 1) + " mm");
            continue;
        }
        for (const auto& ring : r.rings) {
            const double ring_area = std::fabs(polygon_area(ring));
            // Only a hint: a ring below 2 percent of the source area, such as under 10 for a
            // source of 500, is still added to the paths.
            if (source_area > 1e-6 && ring_area < 0.02 * source_area) {
                out.warnings.push_back(prefix + "offset result is very small; check offset distance");
            }
            out.paths.push_back(close_contour(ring));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Simplification and regularisation

namespace {

// A NaN-safe clamp: max(lo, min(hi, x)).
double clamp(double x, double lo, double hi) { return pynum::py_max(lo, pynum::py_min(hi, x)); }

// The vertices reversed and closed on the new first one (the old last vertex).
Contour reverse_open_then_close(const Contour& closed) {
    Contour base = without_closing(closed);
    std::reverse(base.begin(), base.end());
    if (!base.empty()) base.push_back(base.front());
    return base;
}

// Whether the vertex is a tooth: on an edge no longer than tolerance and within tolerance of the
// chord of its neighbours.
bool removable_tooth(Point2 previous, Point2 point, Point2 following, double tolerance) {
    // Both conditions must hold. With a tolerance of 0.1, the point (5, 0.05) between (0,0) and
    // (5.08, 0) goes, as one edge is 0.094 long and the chord 0.05 away. The point (2.5, 0.05)
    // stays: it is just as close to the chord, but both its edges are long.
    const double shortest = std::min(dist(previous, point), dist(point, following));
    return shortest <= tolerance && detail::point_segment_distance(point, previous, following) <= tolerance;
}

// Vertex-removal passes. Each vertex is judged against the last vertex kept and the next vertex
// still in the ring, so two neighbours that each look like a tooth never both go on the strength
// of each other; the seam vertex is judged last, once both its neighbours are settled.
Contour remove_tooth_vertices(Contour current, double tolerance) {
    bool changed = true;
    // Every pass that asks for another one has removed a vertex, so the loop ends.
    while (changed && current.size() >= 4) {
        changed = false;
        const std::size_t count = current.size();
        Contour kept{current[0]};
        kept.reserve(count);
        for (std::size_t i = 1; i < count; ++i) {
            const Point2 following = current[(i + 1) % count];
            // Counts the vertices kept so far plus those not yet judged, the current one included.
            // Requiring more than three leaves at least a triangle after a removal.
            const std::size_t remaining = kept.size() + (count - i);
            if (remaining > 3 && removable_tooth(kept.back(), current[i], following, tolerance)) {
                changed = true;
            } else {
                kept.push_back(current[i]);
            }
        }
        // The first vertex was kept unseen at the start of the pass and is judged here against the
        // neighbours that remain.
        if (kept.size() > 3 && removable_tooth(kept.back(), kept[0], kept[1], tolerance)) {
            kept.erase(kept.begin());
            changed = true;
        }
        current = std::move(kept);
    }
    return current;
}

// A geometry that cannot be built or tested counts as not valid.
bool simple_and_valid(const Contour& ring) {
    try {
        return gw::is_simple(gw::make_ring(ring).get()) && gw::is_valid(gw::make_polygon(ring).get());
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// Distance to the segment, not to its endless line: t is limited to 0 to 1. For the point (5,3)
// and the segment from (0,0) to (4,0), t is 1.25, cut to 1, so the distance is measured to (4,0)
// and is 3.16.
double detail::point_segment_distance(Point2 point, Point2 start, Point2 end) {
    const double dx = end.x - start.x;
    const double dy = end.y - start.y;
    const double len2 = dx * dx + dy * dy;
    // A segment shorter than 1e-10 is treated as a point, which avoids dividing by almost zero.
    if (len2 <= 1e-20) return dist(point, start);
    double t = ((point.x - start.x) * dx + (point.y - start.y) * dy) / len2;
    t = std::max(0.0, std::min(1.0, t));
    return std::hypot(point.x - (start.x + t * dx), point.y - (start.y + t * dy));
}

// Removes detail up to the tolerance, ring by ring: first with GEOS, then by dropping tooth
// vertices, and with neither the ring stays as it was. No ring is lost in the simplification
// itself; only the area limits and the cleaning before and after can drop one.
Contours simplify_closed_contours(const Contours& paths, double tolerance_mm, double min_area) {
    const double tolerance = pynum::nonneg(tolerance_mm);
    Contours sanitized = sanitize_closed_contours(paths, min_area);
    if (tolerance <= 1e-12 || sanitized.empty()) return sanitized;
    Contours result;
    for (const auto& ring : sanitized) {
        const Contour source = close_contour(ring);
        const double source_area = polygon_area(source);
        if (source.size() < 4 || std::fabs(source_area) <= min_area) continue;
        Contours simplified;
        if (gb::geos_available()) {
            try {
                Geom poly = gw::make_polygon(source);
                if ((ValidRings::known(source) || gw::is_valid(poly.get())) && !gw::is_empty(poly.get())) {
                    Geom simple = gw::simplify_preserve_topology(poly.get(), tolerance);
                    for (const GEOSGeometry* part : detail::geometry_polygons(simple.get())) {
                        if (gw::is_empty(part) || !gw::is_valid(part) || gw::area(part) <= min_area) continue;
                        Contour candidate = close_contour(exterior_of(part));
                        if (candidate.size() < 4) continue;
                        // GEOS may return the ring in the other direction; turning it back keeps
                        // the sign of the source area.
                        if (polygon_area(candidate) * source_area < 0.0) candidate = reverse_open_then_close(candidate);
                        simplified.push_back(std::move(candidate));
                    }
                }
            } catch (const std::exception&) {
                // Half a result is dropped so that the tooth removal below takes over the whole
                // ring.
                simplified.clear();
            }
        }
        if (simplified.empty()) {
            Contour candidate = close_contour(remove_tooth_vertices(without_closing(source), tolerance));
            if (candidate.size() >= 4 && std::fabs(polygon_area(candidate)) > min_area) {
                simplified.push_back(std::move(candidate));
            }
        }
        if (simplified.empty()) {
            // Both methods failed or shrank the ring below the limit, so the unsimplified source
            // is kept.
            result.push_back(source);
        } else {
            for (auto& r : simplified) result.push_back(std::move(r));
        }
    }
    return sanitize_closed_contours(result, min_area);
}

// Removes vertices on short edges as long as the outline moves by no more than the permitted
// deviation. It simplifies first, then deletes single vertices with a check after each, and
// finally compares the whole ring with its reference. With both limits at zero the cleaned rings
// come back unchanged.
Contours regularize_closed_contours(const Contours& paths, double min_segment_mm, double max_deviation_mm,
                                    double min_area) {
    const double minimum = pynum::nonneg(min_segment_mm);
    const double deviation = pynum::nonneg(max_deviation_mm);
    Contours source_rings = sanitize_closed_contours(paths, min_area);
    if (source_rings.empty() || (minimum <= 1e-12 && deviation <= 1e-12)) return source_rings;
    const bool geos = gb::geos_available();
    Contours result;
    for (const auto& ring : source_rings) {
        const Contour reference = close_contour(ring);
        Contours candidates;
        if (deviation > 1e-12) candidates = simplify_closed_contours({reference}, deviation, min_area);
        if (candidates.empty()) candidates = {reference};
        // A trial ring must keep this sign; a change would mean that the removal turned the ring
        // inside out.
        const double sign = polygon_area(reference) >= 0.0 ? 1.0 : -1.0;
        for (const auto& candidate : candidates) {
            Contour base = without_closing(close_contour(candidate));
            if (base.size() < 3) continue;
            bool changed = true;
            int passes = 0;
            // Removing a vertex changes the edges of its neighbours, so passes repeat until
            // nothing changes, twelve at most.
            while (changed && base.size() > 3 && passes < 12) {
                changed = false;
                ++passes;
                std::size_t index = 0;
                while (index < base.size() && base.size() > 3) {
                    const std::size_t count = base.size();
                    const Point2 previous = base[(index + count - 1) % count];
                    const Point2 point = base[index];
                    const Point2 following = base[(index + 1) % count];
                    // A vertex stays if both its edges are long enough or if it stands out too far
                    // from the chord of its neighbours. The small additions keep rounding from
                    // deciding cases exactly at a limit.
                    if (std::min(dist(previous, point), dist(point, following)) + 1e-12 >= minimum ||
                        detail::point_segment_distance(point, previous, following) > deviation + 1e-12) {
                        ++index;
                        continue;
                    }
                    // The removal is tried on a copy, so a rejected one leaves base untouched.
                    Contour trial = base;
                    trial.erase(trial.begin() + static_cast<std::ptrdiff_t>(index));
                    const Contour trial_ring = close_contour(trial);
                    const double trial_area = trial_ring.size() >= 4 ? polygon_area(trial_ring) : 0.0;
                    // Rejects a removal that leaves too little area, flips the direction or, where
                    // GEOS can tell, makes the ring cross itself.
                    if (trial_ring.size() < 4 || std::fabs(trial_area) <= min_area || trial_area * sign <= 0.0 ||
                        (geos && !simple_and_valid(trial_ring))) {
                        ++index;
                        continue;
                    }
                    // The index is not advanced: the next vertex has moved into this place and is
                    // judged at once with its new neighbours.
                    base = std::move(trial);
                    changed = true;
                }
            }
            Contour regular = close_contour(base);
            if (geos && deviation > 1e-12) {
                try {
                    Geom a = gw::make_linestring(reference);
                    Geom b = gw::make_linestring(regular);
                    // Each removal was judged against the vertices present at that moment, so
                    // small shifts can add up. This compares the whole ring with the reference,
                    // allowing 5 percent more: for a deviation of 0.1 the limit is 0.105. Beyond
                    // it the simplified candidate is used without vertex removal.
                    if (gw::hausdorff_distance(a.get(), b.get()) > deviation * 1.05 + 1e-9) {
                        regular = close_contour(candidate);
                    }
                } catch (const std::exception&) {
                }
            }
            result.push_back(std::move(regular));
        }
    }
    return sanitize_closed_contours(result, min_area);
}

// ---------------------------------------------------------------------------------------------
// Set offsets

namespace detail {

// Drops points closer than the threshold to the last kept one, on grid coordinates. With a
// threshold of 5, the points (0,0), (3,0), (100,0), (100,100), (2,2) lose the last one at the seam
// and then (3,0), which leaves a triangle. Fewer than three points give an empty path.
ClipperLib::Path tarvo_strip_short_edges(const ClipperLib::Path& path, double shortest_edge_length) {
    if (path.empty()) return {};
    const double threshold = pynum::nonneg(shortest_edge_length);
    const double threshold2 = threshold * threshold;
    auto same = [&](const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b) {
        if (threshold > 0.0) {
            // Converted before subtracting, so large coordinates cannot overflow an integer
            // difference.
            const double dx = static_cast<double>(a.X) - static_cast<double>(b.X);
            const double dy = static_cast<double>(a.Y) - static_cast<double>(b.Y);
            return dx * dx + dy * dy < threshold2;
        }
        return a.X == b.X && a.Y == b.Y;
    };
    // The seam is handled first, from the end backwards, so the first point always stays and
    // serves as the anchor for the loop below.
    ClipperLib::Path work = path;
    while (work.size() > 1 && same(work.back(), work.front())) work.pop_back();
    ClipperLib::Path kept{work.front()};
    for (std::size_t i = 1; i < work.size(); ++i) {
        if (!same(work[i], kept.back())) kept.push_back(work[i]);
    }
    if (kept.size() >= 3) return kept;
    return {};
}

ClipperLib::Paths clipper_offset_one_path_tarvo(const ClipperLib::Path& path, double delta_scaled, double miter_limit,
                                                std::optional<ClipperLib::JoinType> join_type,
                                                double arc_tolerance_scaled) {
    // Edges shorter than 0.5 percent of the offset distance are removed first: for 300 grid units
    // that means under 1.5 units. Joins at such edges would only add noise to the result.
    const ClipperLib::Path filtered = tarvo_strip_short_edges(path, std::fabs(delta_scaled) * 0.005);
    if (filtered.size() < 3) return {};
    ClipperLib::ClipperOffset engine(miter_limit, std::max(0.01, arc_tolerance_scaled));
    engine.AddPath(filtered, join_type.value_or(ClipperLib::jtMiter), ClipperLib::etClosedPolygon);
    ClipperLib::Paths solution;
    engine.Execute(solution, delta_scaled);
    ClipperLib::Paths out;
    for (auto& p : solution) {
        if (p.size() >= 3) out.push_back(std::move(p));
    }
    return out;
}

}  // namespace detail

namespace {

// Both sides are filled by the nonzero rule. The result is a flat list in which holes are told
// from outer paths by their direction.
ClipperLib::Paths clipper_boolean_paths(const ClipperLib::Paths& subject, const ClipperLib::Paths& clip,
                                        ClipperLib::ClipType clip_type) {
    ClipperLib::Clipper engine;
    if (!subject.empty()) engine.AddPaths(subject, ClipperLib::ptSubject, true);
    if (!clip.empty()) engine.AddPaths(clip, ClipperLib::ptClip, true);
    ClipperLib::Paths solution;
    engine.Execute(clip_type, solution, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    return solution;
}

// Under the nonzero rule a path running the other way inside another one lowers the count to zero
// and so remains a hole. clipper_offset_contour_set depends on this when it appends reversed
// holes.
ClipperLib::Paths clipper_union_paths(const ClipperLib::Paths& paths) {
    if (paths.empty()) return {};
    ClipperLib::Clipper engine;
    engine.AddPaths(paths, ClipperLib::ptSubject, true);
    ClipperLib::Paths solution;
    engine.Execute(ClipperLib::ctUnion, solution, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    return solution;
}

// Rings, closed, of the non-empty valid polygons of a GEOS result above min_area: each exterior,
// then its interiors.
void collect_polygon_rings(const GEOSGeometry* geom, double min_area, Contours& out) {
    for (const GEOSGeometry* part : detail::geometry_polygons(geom)) {
        if (gw::is_empty(part) || !gw::is_valid(part) || gw::area(part) <= min_area) continue;
        out.push_back(close_contour(exterior_of(part)));
        const int nh = gw::num_interior_rings(part);
        for (int h = 0; h < nh; ++h) out.push_back(close_contour(gw::coords(gw::interior_ring_n(part, h))));
    }
}

// Holes grouped by parent, so a layer of many rings is not scanned once per shell.
std::vector<std::vector<std::size_t>> holes_by_shell(const std::vector<int>& parents, const std::vector<int>& depths) {
    std::vector<std::vector<std::size_t>> out(parents.size());
    for (std::size_t j = 0; j < parents.size(); ++j) {
        const int p = parents[j];
        // Only rings exactly one level below their parent count, which guards against depths and
        // parents that do not fit together. Parents {-1, 0, 1} with depths {0, 1, 2} give ring 0
        // the hole 1 and ring 1 the child 2; callers read only the entries of even rings.
        if (p >= 0 && depths[j] == depths[static_cast<std::size_t>(p)] + 1) out[static_cast<std::size_t>(p)].push_back(j);
    }
    return out;
}

bool round_join_requested(const std::string& join_style) {
    // An empty style means mitre. Case and surrounding blanks do not matter, and any other text
    // than round also means mitre.
    const std::string text = join_style.empty() ? std::string("miter") : join_style;
    return pynum::lower_ascii(pynum::strip(text)) == "round";
}

}  // namespace

namespace detail {

// Offsets shells and holes separately, so that each shell meets only its own holes, and joins all
// islands at the end. The depths must match cleaned in order and length. As in the other offset
// routines, an empty result carries a warning.
OffsetResult clipper_offset_contour_set(const Contours& cleaned, const std::vector<int>& depths, double offset_mm,
                                        double precision_mm, std::optional<ClipperLib::JoinType> join_type,
                                        double arc_tolerance_mm) {
    if (!gb::clipper_available()) return {{}, {"Clipper backend is unavailable"}};
    if (cleaned.empty()) return {{}, {"no valid closed contours"}};
    const double scale = 1.0 / pynum::py_max(1e-6, precision_mm);
    const std::vector<int> parents = direct_parents(
        [&] {
            Contours closed;
            closed.reserve(cleaned.size());
            for (const auto& r : cleaned) closed.push_back(close_contour(r));
            return closed;
        }(),
        gb::geos_available());

    ClipperLib::Paths integer_paths;
    integer_paths.reserve(cleaned.size());
    for (std::size_t i = 0; i < cleaned.size(); ++i) {
        const Contour closed = close_contour(cleaned[i]);
        ClipperLib::Path path;
        for (std::size_t k = 0; k + 1 < closed.size(); ++k) {
            path.emplace_back(clipper_wrap::to_int(closed[k].x, scale), clipper_wrap::to_int(closed[k].y, scale));
        }
        if (path.size() >= 3) {
            const bool want_positive = depths[i] % 2 == 0;
            // Shells get positive and holes negative orientation whatever way they came in, in
            // line with their depth.
            if (ClipperLib::Orientation(path) != want_positive) std::reverse(path.begin(), path.end());
        }
        integer_paths.push_back(std::move(path));
    }
    const double delta_scaled = offset_mm * scale;
    const double arc = std::max(0.01, arc_tolerance_mm * scale);
    const auto holes = holes_by_shell(parents, depths);

    ClipperLib::Paths output;
    try {
        for (std::size_t s = 0; s < cleaned.size(); ++s) {
            if (depths[s] % 2 != 0) continue;
            ClipperLib::Paths contours = clipper_offset_one_path_tarvo(integer_paths[s], delta_scaled, 3.0, join_type, arc);
            if (contours.empty()) continue;
            // A growing shell can close around a pocket and then yields further paths. Only the
            // largest one, its outer boundary, is carried on.
            if (offset_mm > 0.0 && contours.size() > 1) {
                std::size_t best = 0;
                double best_area = std::fabs(ClipperLib::Area(contours[0]));
                for (std::size_t k = 1; k < contours.size(); ++k) {
                    const double a = std::fabs(ClipperLib::Area(contours[k]));
                    if (a > best_area) {
                        best = k;
                        best_area = a;
                    }
                }
                contours = {contours[best]};
            }
            ClipperLib::Paths hole_paths;
            for (std::size_t j : holes[s]) {
                // The opposite sign lets material grow into its holes: an outward offset of 1
                // narrows a hole 4 wide to 2, and an inward offset widens it.
                for (auto& p : clipper_offset_one_path_tarvo(integer_paths[j], -delta_scaled, 3.0, join_type, arc)) {
                    hole_paths.push_back(std::move(p));
                }
            }
            ClipperLib::Paths region;
            if (hole_paths.empty()) {
                region = std::move(contours);
            } else if (offset_mm < 0.0) {
                // With an inward offset the holes grow and may reach or cross the shrinking shell,
                // so they have to be cut out properly.
                region = clipper_boolean_paths(contours, hole_paths, ClipperLib::ctDifference);
            } else {
                region = std::move(contours);
                // With an outward offset the holes shrink and stay inside the growing shell.
                // Reversing them is enough: they cancel the shell's winding in the union below.
                for (auto& h : hole_paths) {
                    std::reverse(h.begin(), h.end());
                    region.push_back(std::move(h));
                }
            }
            for (auto& p : region) output.push_back(std::move(p));
        }
        // Islands that have grown into each other become one outline here.
        if (!output.empty()) output = clipper_union_paths(output);
    } catch (const std::exception& exc) {
        return {{}, {"Tarvo-style Clipper offset failed: " + clipper_wrap::error_text(exc)}};
    }
    Contours rings;
    for (const auto& p : output) {
        if (p.size() >= 3) rings.push_back(close_contour(clipper_wrap::from_path(p, scale)));
    }
    rings = validate_output_rings(rings, MIN_RING_AREA);
    if (rings.empty()) return {{}, {"Tarvo-style Clipper offset produced no valid contour"}};
    return {std::move(rings), {}};
}

// Builds one polygon for each ring of even depth, with its direct holes cut out; an island inside
// a hole is a separate entry. Shells that cannot be built are skipped, so the result must not be
// indexed like the rings. Without GEOS the list is empty, which callers take as no result.
std::vector<Geom> material_regions(const Contours& cleaned, const std::vector<int>& depths) {
    std::vector<Geom> islands;
    if (!gb::geos_available()) return islands;
    Contours closed;
    closed.reserve(cleaned.size());
    for (const auto& r : cleaned) closed.push_back(close_contour(r));
    const std::vector<int> parents = direct_parents(closed, true);
    const auto holes = holes_by_shell(parents, depths);
    for (std::size_t s = 0; s < closed.size(); ++s) {
        if (depths[s] % 2 != 0) continue;
        Geom region;
        try {
            Contours hole_rings;
            for (std::size_t j : holes[s]) hole_rings.push_back(without_closing(closed[j]));
            // The repair keeps only the largest part, should a hole cut its shell in pieces.
            region = repair_polygon(gw::make_polygon(without_closing(closed[s]), hole_rings));
        } catch (const std::exception&) {
            region = nullptr;
        }
        if (!region || gw::is_empty(region.get())) continue;
        islands.push_back(std::move(region));
    }
    return islands;
}

// Applies two round offsets in a row to each island. Distances of -1 and then +1, for instance,
// remove what is narrower than 2 and give the rest its size back with rounded outer corners.
Contours round_offset2(const Contours& cleaned, const std::vector<int>& depths, double delta1, double delta2) {
    const std::vector<Geom> islands = material_regions(cleaned, depths);
    if (islands.empty()) return {};
    Contours rings;
    for (const auto& island : islands) {
        try {
            Geom first = gw::buffer_with_style(island.get(), delta1, 8, gw::Cap::Round, gw::Join::Round, 5.0);
            // An island that vanished in the first step cannot come back in the second.
            if (gw::is_empty(first.get())) continue;
            Geom second = gw::buffer_with_style(first.get(), delta2, 8, gw::Cap::Round, gw::Join::Round, 5.0);
            collect_polygon_rings(second.get(), MIN_RING_AREA, rings);
        } catch (const gw::GeosError&) {
            continue;
        }
    }
    return validate_output_rings(rings, MIN_RING_AREA);
}

}  // namespace detail

// Offsets a whole nested set, so that holes move against their shells. It tries Clipper on the
// set, then GEOS on each island, and without GEOS falls back to single rings. A positive distance
// adds material, a negative one takes it away.
OffsetResult offset_closed_contours(const Contours& paths, double offset_mm, double precision_mm,
                                    const std::string& join_style, double arc_tolerance_mm) {
    NestingDepths nd = ring_nesting_depths(paths);
    if (nd.cleaned.empty()) return {{}, {"no valid closed contours"}};
    if (std::fabs(offset_mm) < ZERO_OFFSET) return {std::move(nd.cleaned), {}};
    Warnings warnings;
    const bool round = round_join_requested(join_style);
    if (gb::clipper_available()) {
        OffsetResult r = detail::clipper_offset_contour_set(nd.cleaned, nd.depths, offset_mm, precision_mm,
                                                            round ? ClipperLib::jtRound : ClipperLib::jtMiter,
                                                            arc_tolerance_mm);
        if (!r.rings.empty()) return r;
        warnings.insert(warnings.end(), r.warnings.begin(), r.warnings.end());
    }
    if (gb::geos_available()) {
        const double grid = pynum::py_max(1e-6, precision_mm);
        const std::vector<int> parents = direct_parents(nd.cleaned, true);
        const auto holes = holes_by_shell(parents, nd.depths);
        Contours rings;
        for (std::size_t s = 0; s < nd.cleaned.size(); ++s) {
            if (nd.depths[s] % 2 != 0) continue;
            const std::string prefix = "contour " + pynum::str(static_cast<std::int64_t>(s + 1)) + ": ";
            try {
                Contours hole_rings;
                for (std::size_t j : holes[s]) hole_rings.push_back(without_closing(nd.cleaned[j]));
                // The region carries its holes, so a single buffer call moves outer and inner
                // boundaries the right way, without a change of sign per ring.
                Geom region = detail::repair_polygon(gw::make_polygon(without_closing(nd.cleaned[s]), hole_rings));
                if (!region || gw::is_empty(region.get())) {
                    warnings.push_back(prefix + "material region could not be repaired");
                    continue;
                }
                if (gb::set_precision_available()) region = gw::set_precision(region.get(), grid);
                Geom buffered = gw::buffer_with_style(region.get(), offset_mm, 8, gw::Cap::Round,
                                                      round ? gw::Join::Round : gw::Join::Mitre, 3.0);
                if (gb::set_precision_available() && !gw::is_empty(buffered.get())) {
                    buffered = gw::set_precision(buffered.get(), grid);
                }
                collect_polygon_rings(buffered.get(), MIN_RING_AREA, rings);
            } catch (const std::exception& exc) {
                // A failing island becomes a warning and the others still go on, so rings and
                // warnings can come back together.
                warnings.push_back(prefix + "topology-aware offset failed: " + exc.what());
            }
        }
        rings = detail::validate_output_rings(rings, MIN_RING_AREA);
        if (!rings.empty()) return {std::move(rings), std::move(warnings)};
        warnings.push_back("topology-aware offset produced no printable contour");
        // With GEOS present the function ends here; the ring-by-ring way below is reached only
        // without it.
        return {{}, std::move(warnings)};
    }
    Contours rings;
    for (std::size_t i = 0; i < nd.cleaned.size(); ++i) {
        // Each ring is offset alone here and a positive distance always grows it, so holes need
        // the opposite sign.
        const double signed_distance = nd.depths[i] % 2 == 0 ? offset_mm : -offset_mm;
        OffsetResult r = robust_offset_closed_contour(nd.cleaned[i], signed_distance, precision_mm);
        const std::string prefix = "contour " + pynum::str(static_cast<std::int64_t>(i + 1)) + ": ";
        for (const auto& w : r.warnings) warnings.push_back(prefix + w);
        for (auto& ring : r.rings) rings.push_back(std::move(ring));
    }
    return {std::move(rings), std::move(warnings)};
}

// ---------------------------------------------------------------------------------------------
// Nozzle centre-line and turn regularisation

namespace detail {

// Offsets each island with round joins, which keep the new outline at an even distance around
// outer corners where a mitre would move away. The rings are then snapped and gated. An empty
// result tells contour_following_offset to use its fallback.
Contours exact_parallel_offset(const Contours& cleaned, const std::vector<int>& depths, double distance,
                               double precision_mm, double min_area) {
    const std::vector<Geom> islands = material_regions(cleaned, depths);
    if (islands.empty()) return {};
    const double grid = pynum::py_max(1e-6, precision_mm);
    Contours rings;
    for (const auto& island : islands) {
        Geom shifted;
        try {
            shifted = gw::buffer_with_style(island.get(), distance, 8, gw::Cap::Round, gw::Join::Round, 5.0);
        } catch (const gw::GeosError&) {
            continue;
        }
        if (gw::is_empty(shifted.get())) continue;
        if (gb::set_precision_available()) {
            try {
                // If snapping fails, the unsnapped shape is still good to use, so the error is
                // passed over.
                shifted = gw::set_precision(shifted.get(), grid);
            } catch (const gw::GeosError&) {
            }
        }
        collect_polygon_rings(shifted.get(), min_area, rings);
    }
    return validate_output_rings(rings, min_area);
}

// Radii to try, from strongest to weakest, each 0.65 times the one before and ending in the
// minimum. A magnitude of 10 gives 2.5, 1.625, 1.056, 0.687, 0.446, 0.290 and finally 0.25.
std::vector<double> turn_filter_radii(double magnitude) {
    const double preferred = clamp(0.25 * magnitude, 0.5, 5.0);
    const double minimum = clamp(0.025 * magnitude, 0.2, 0.5);
    std::vector<double> radii;
    for (double r = preferred; r > minimum + 1e-9; r *= 0.65) radii.push_back(r);
    radii.push_back(minimum);
    return radii;
}

// Counts the vertices where a path turns by more than 45 degrees next to a segment shorter than
// the limit. With a limit of 1, a right angle between edges of 0.5 and 10 counts, one between two
// edges of 10 does not. Rings with fewer than four vertices are not counted at all.
int motion_artifact_count(const Contours& paths, double short_segment_mm) {
    const double limit = pynum::nonneg(short_segment_mm);
    constexpr double RAD_TO_DEG = 180.0 / 3.14159265358979323846;
    int count = 0;
    for (const auto& path : paths) {
        const Contour ring = close_contour(path);
        if (ring.size() < 5) continue;
        const std::size_t n = ring.size() - 1;
        for (std::size_t i = 0; i < n; ++i) {
            const Point2 previous = ring[(i + n - 1) % n];
            const Point2 point = ring[i];
            const Point2 following = ring[(i + 1) % n];
            const double ax = point.x - previous.x, ay = point.y - previous.y;
            const double bx = following.x - point.x, by = following.y - point.y;
            const double la = std::hypot(ax, ay);
            const double lb = std::hypot(bx, by);
            if (la <= 1e-12 || lb <= 1e-12) {
                ++count;
                continue;
            }
            // Rounding can push the quotient just past 1 or -1, where acos would give NaN.
            const double cosine = clamp((ax * bx + ay * by) / (la * lb), -1.0, 1.0);
            const double turn = std::acos(cosine) * RAD_TO_DEG;
            if (std::min(la, lb) < limit && turn > 45.0) ++count;
        }
    }
    return count;
}

// Rounds off features smaller than the radius by buffering there and back. An empty result,
// whether from missing GEOS, a zero radius or vanished material, means that this radius is of no
// use, and the caller tries the next.
Contours morphological_turn_filter(const Contours& paths, double offset_mm, double radius_mm, double precision_mm,
                                   double min_area) {
    if (!gb::geos_available() || !(std::fabs(radius_mm) > 1e-12)) return {};
    const NestingDepths nd = ring_nesting_depths(paths);
    const std::vector<Geom> islands = material_regions(nd.cleaned, nd.depths);
    if (islands.empty()) return {};
    // A radius below two grid steps would be lost again when the result is snapped.
    const double r = pynum::py_max(2.0 * precision_mm, radius_mm);
    const double grid = pynum::py_max(1e-6, precision_mm);
    const double sign = offset_mm < 0.0 ? -1.0 : 1.0;  // opening inward, closing outward
    Contours output;
    for (const auto& island : islands) {
        Geom filtered;
        try {
            // An inward offset shrinks first and then grows, which removes narrow spikes; an
            // outward one grows first and then shrinks, which fills narrow notches.
            filtered = gw::buffer_with_style(island.get(), sign * r, 6, gw::Cap::Round, gw::Join::Round, 5.0);
            if (!gw::is_empty(filtered.get())) {
                filtered = gw::buffer_with_style(filtered.get(), -sign * r, 6, gw::Cap::Round, gw::Join::Round, 5.0);
            }
        } catch (const gw::GeosError&) {
            continue;
        }
        if (gw::is_empty(filtered.get())) continue;
        if (gb::set_precision_available()) {
            try {
                filtered = gw::set_precision(filtered.get(), grid);
            } catch (const gw::GeosError&) {
            }
        }
        collect_polygon_rings(filtered.get(), min_area, output);
    }
    return validate_output_rings(output, min_area);
}

}  // namespace detail

namespace {

// Points at increasing arc lengths along a polyline, with the arithmetic of GEOS's linear
// referencing (running sum of segment lengths, fraction along the segment reached), in one pass.
class PolylineWalker {
public:
    // Keeps only a reference, so the line must outlive the walker.
    explicit PolylineWalker(const Contour& line) : line_(line) {}

    // Lengths must not decrease from call to call, as the position reached is never moved back. On
    // the line (0,0), (4,0), (4,3) a length of 5 passes the first segment of 4 and goes a third
    // along the next, giving (4,1). A length beyond the end gives the last point.
    Point2 point_at(double length) {
        if (line_.empty()) return {};
        if (length <= 0.0) return line_.front();
        while (segment_ + 1 < line_.size()) {
            const Point2 p0 = line_[segment_];
            const Point2 p1 = line_[segment_ + 1];
            const double seg = std::sqrt((p1.x - p0.x) * (p1.x - p0.x) + (p1.y - p0.y) * (p1.y - p0.y));
            // The strict comparison steps over segments of length zero, so the division below
            // never has a zero divisor.
            if (total_ + seg > length) {
                const double frac = (length - total_) / seg;
                return {p0.x + frac * (p1.x - p0.x), p0.y + frac * (p1.y - p0.y)};
            }
            total_ += seg;
            ++segment_;
        }
        return line_.back();
    }

private:
    const Contour& line_;
    std::size_t segment_ = 0;
    double total_ = 0.0;
};

}  // namespace

namespace detail {

// Replaces the vertices of each ring by points at even distances along it. Corners between two
// samples are cut, so the caller checks the area afterwards.
Contours resample_closed_paths(const Contours& paths, double target_step_mm, double precision_mm, double min_area) {
    const double step = pynum::py_max(0.05, target_step_mm);
    Contours result;
    if (!gb::geos_available()) {
        for (const auto& p : paths) result.push_back(close_contour(p));
        return result;
    }
    const double g = pynum::py_max(1e-9, precision_mm);
    const double inv = 1.0 / g;
    for (const auto& path : paths) {
        const Contour ring = close_contour(path);
        if (ring.size() < 4) continue;
        try {
            Geom line = gw::make_linestring(ring);
            const double length = gw::length(line.get());
            // Three steps or fewer could not describe the shape, so a short ring keeps its own
            // vertices.
            if (length <= 3.0 * step) {
                result.push_back(ring);
                continue;
            }
            const std::int64_t n = std::max<std::int64_t>(3, pynum::round_int(length / step));
            // The step is adjusted to fit the ring a whole number of times: a length of 40 with a
            // step of 3 gives 13 samples, 3.077 apart.
            const double actual = length / static_cast<double>(n);
            Contour samples;
            samples.reserve(static_cast<std::size_t>(n) + 1);
            PolylineWalker walker(ring);
            for (std::int64_t k = 0; k < n; ++k) {
                const Point2 p = walker.point_at(static_cast<double>(k) * actual);
                // Snapped to the precision grid; samples that fall on the same grid point as the
                // one before are left out.
                const Point2 snapped{std::nearbyint(p.x * inv) / inv, std::nearbyint(p.y * inv) / inv};
                if (samples.empty() || !(samples.back() == snapped)) samples.push_back(snapped);
            }
            if (samples.size() >= 3) {
                // The loop stops one step short of the full length, so the ring is closed with an
                // exact copy of its first sample.
                samples.push_back(samples.front());
                result.push_back(std::move(samples));
            }
        } catch (const std::exception&) {
            result.push_back(ring);
        }
    }
    return validate_output_rings(result, min_area);
}

// Tries the filter radii from large to small and returns the first filtered version that changes
// the total area by no more than 1 percent and has no more jerky turns than the original. If none
// passes, the original comes back, closed but otherwise untouched.
Contours adaptive_turn_regularization(const Contours& exact, double offset_mm, double precision_mm, double min_area) {
    const double m = std::fabs(offset_mm);
    Contours original;
    original.reserve(exact.size());
    for (const auto& r : exact) original.push_back(close_contour(r));
    if (m <= 1e-12 || exact.empty()) return original;
    // Segments count as short below 15 percent of the offset, held between 1 and 4: an offset of
    // 10 gives 1.5.
    const double short_limit = clamp(0.15 * m, 1.0, 4.0);
    const int original_count = motion_artifact_count(original, short_limit);
    auto total_area = [](const Contours& rings) {
        double sum = 0.0;
        // Holes are added like outer rings; the sum is only a measure of change and not the
        // material area.
        for (const auto& r : rings) sum += std::fabs(polygon_area(r));
        return sum;
    };
    const double original_area = total_area(original);
    auto area_change = [&](const Contours& rings) {
        return original_area > 1e-9 ? std::fabs(total_area(rings) - original_area) / original_area : 0.0;
    };
    for (double r : turn_filter_radii(m)) {
        Contours candidate = morphological_turn_filter(original, offset_mm, r, precision_mm, min_area);
        if (candidate.empty() || area_change(candidate) > 0.01) continue;
        Contours cleaned =
            regularize_closed_contours(candidate, clamp(0.4 * r, 0.2, 0.8), clamp(0.02 * r, 0.01, 0.03), min_area);
        // An empty result keeps the candidate from the step before, here and after resampling.
        if (!cleaned.empty()) candidate = std::move(cleaned);
        Contours resampled = resample_closed_paths(candidate, clamp(0.4 * r, 1.0, 3.0), precision_mm, min_area);
        if (!resampled.empty()) candidate = std::move(resampled);
        // Regularizing and resampling move the outline as well, so the area is tested a second
        // time.
        if (area_change(candidate) > 0.01) continue;
        if (motion_artifact_count(candidate, short_limit) <= original_count) return candidate;
    }
    return original;
}

}  // namespace detail

// Builds the nozzle path at a distance from the contours in stages: exact parallel offset, removal
// of short edges, then smoothing of abrupt turns. Each stage falls back to the rings of the one
// before when it yields nothing, so once an exact offset exists, rings are returned.
OffsetResult contour_following_offset(const Contours& paths, double offset_mm, double precision_mm, double min_area) {
    NestingDepths nd = ring_nesting_depths(paths);
    if (nd.cleaned.empty()) return {{}, {"no valid closed contours"}};
    const double d = offset_mm;
    if (std::fabs(d) <= 1e-12) return {std::move(nd.cleaned), {}};
    const double m = std::fabs(d);
    Warnings warnings;
    Contours exact;
    if (gb::geos_available()) exact = detail::exact_parallel_offset(nd.cleaned, nd.depths, d, precision_mm, min_area);
    // Reached without GEOS or when its offset left no ring. The general set offset then takes over
    // with round joins, and its warnings are passed on.
    if (exact.empty()) {
        OffsetResult fallback =
            offset_closed_contours(nd.cleaned, d, precision_mm, "round", clamp(0.005 * m, 0.03, 0.15));
        exact = std::move(fallback.rings);
        warnings.insert(warnings.end(), fallback.warnings.begin(), fallback.warnings.end());
    }
    if (exact.empty()) {
        // An empty result always carries at least one warning.
        if (warnings.empty()) warnings.push_back("parallel offset produced no printable contour");
        return {{}, std::move(warnings)};
    }
    Contours regular =
        regularize_closed_contours(exact, clamp(0.025 * m, 0.2, 0.75), clamp(0.005 * m, 0.02, 0.1), min_area);
    // The limits above scale with the distance: an offset of 10 removes vertices on edges under
    // 0.25 that deviate by at most 0.05.
    if (regular.empty()) regular = exact;
    regular = detail::adaptive_turn_regularization(regular, d, precision_mm, min_area);
    if (regular.empty()) return {std::move(exact), std::move(warnings)};
    return {std::move(regular), std::move(warnings)};
}

// ---------------------------------------------------------------------------------------------
// Smoothing

Contours smooth_closed_contours(const Contours& paths, double smoothing_mm, double min_area) {
    // Smooths each ring as a filled polygon of its own, holes included, and keeps the unsmoothed
    // ring wherever the result is missing or unusable. Without GEOS, or with a radius of
    // practically zero, the rings are only sanitized.
    const double r = pynum::nonneg(smoothing_mm);
    Contours source_rings = sanitize_closed_contours(paths, min_area);
    if (r <= 1e-9 || source_rings.empty() || !gb::geos_available()) return source_rings;
    auto round_buffer = [](const GEOSGeometry* g, double distance) {
        return gw::buffer_with_style(g, distance, 8, gw::Cap::Round, gw::Join::Round, 5.0);
    };
    // Scales with the radius between 0.01 and 0.5: a radius of 5 gives 0.2. It thins out the many
    // short chords that the round buffers leave.
    const double simplify_tolerance = pynum::py_max(0.01, pynum::py_min(0.5, 0.04 * r));
    Contours result;
    for (const auto& source : source_rings) {
        const Contour ring = close_contour(source);
        if (ring.size() < 4) continue;
        const double ring_area = polygon_area(ring);
        const double source_area = std::fabs(ring_area);
        if (source_area <= min_area) continue;
        try {
            Geom poly = detail::repair_ring_polygon(ring);
            if (!poly || gw::is_empty(poly.get())) {
                result.push_back(ring);
                continue;
            }
            // Growing by r, shrinking by 2r and growing by r again fills narrow notches and then
            // removes narrow spikes. The distances add up to zero, so broad parts keep their
            // place.
            Geom filtered = round_buffer(round_buffer(round_buffer(poly.get(), r).get(), -2.0 * r).get(), r);
            auto parts = detail::geometry_polygons(filtered.get());
            if (parts.empty()) {
                // A ring too narrow to survive the shrinking step gets only the first half, which
                // fills notches. The old geometry is freed by this assignment, so the part
                // pointers have to be fetched anew.
                filtered = round_buffer(round_buffer(poly.get(), r).get(), -r);
                parts = detail::geometry_polygons(filtered.get());
            }
            if (parts.empty()) {
                result.push_back(ring);
                continue;
            }
            const GEOSGeometry* chosen = parts[0];
            double chosen_area = gw::area(chosen);
            for (std::size_t k = 1; k < parts.size(); ++k) {
                const double a = gw::area(parts[k]);
                if (a > chosen_area) {
                    chosen = parts[k];
                    chosen_area = a;
                }
            }
            // Less than 5 percent of the area left means that the radius was too large for this
            // ring, so the original is the better result.
            if (gw::is_empty(chosen) || chosen_area <= min_area || chosen_area < 0.05 * source_area) {
                result.push_back(ring);
                continue;
            }
            Geom simplified;
            try {
                simplified = gw::simplify_preserve_topology(chosen, simplify_tolerance);
            } catch (const gw::GeosError&) {
                simplified = nullptr;
            }
            // If the simplification failed, the smoothed part is used with all its vertices.
            Contour candidate = close_contour(exterior_of(simplified ? simplified.get() : chosen));
            if (candidate.size() < 4) {
                result.push_back(ring);
                continue;
            }
            // Buffering does not keep the ring's direction, so it is turned back to that of the
            // source.
            if (polygon_area(candidate) * ring_area < 0.0) candidate = reverse_open_then_close(candidate);
            result.push_back(std::move(candidate));
        } catch (const std::exception&) {
            result.push_back(ring);
        }
    }
    // With a radius of 5 the limits are 2.5 for the edge length and 0.75 for the deviation.
    const Contours regular = regularize_closed_contours(result, pynum::py_max(0.25, pynum::py_min(5.0, 0.5 * r)),
                                                        pynum::py_max(0.02, pynum::py_min(0.75, 0.15 * r)), min_area);
    return sanitize_closed_contours(regular, min_area);
}

// ---------------------------------------------------------------------------------------------
// Crossing trimming of open paths

Contour detail::clean_line_path(const Contour& points, double tolerance) {
    // Unlike close_contour this leaves open paths open. It drops points that are not finite or too
    // close to the last kept one, and may return fewer than two points, which callers have to
    // test.
    Contour kept;
    kept.reserve(points.size());
    for (const auto& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        if (!kept.empty() && dist(p, kept.back()) <= tolerance) continue;
        kept.push_back(p);
    }
    // A path that ends within tolerance of its start is made to end exactly on it, so it stays a
    // closed path.
    if (kept.size() >= 3 && dist(kept.back(), kept.front()) <= tolerance) kept.back() = kept.front();
    return kept;
}

namespace {

// The pointers borrow from geom, which must outlive them. Collections are searched at every depth,
// and members other than lines are ignored.
std::vector<const GEOSGeometry*> line_parts(const GEOSGeometry* geom) {
    std::vector<const GEOSGeometry*> out;
    if (geom == nullptr || gw::is_empty(geom)) return out;
    const int type = gw::type_id(geom);
    if (type == GEOS_LINESTRING || type == GEOS_LINEARRING) {
        out.push_back(geom);
    } else if (type == GEOS_MULTILINESTRING) {
        const int n = gw::num_geometries(geom);
        for (int i = 0; i < n; ++i) {
            const GEOSGeometry* m = gw::geometry_n(geom, i);
            if (!gw::is_empty(m)) out.push_back(m);
        }
    } else if (type == GEOS_GEOMETRYCOLLECTION) {
        const int n = gw::num_geometries(geom);
        for (int i = 0; i < n; ++i) {
            for (const GEOSGeometry* m : line_parts(gw::geometry_n(geom, i))) out.push_back(m);
        }
    }
    return out;
}

// Turns the places where a path meets its blockers into areas to cut out: points become discs of
// the given radius, and shared stretches become bands around them. Shared stretches are left uncut
// unless trim_overlaps is set. Collections are walked recursively, as an intersection may hold
// points and lines together.
void intersection_cutters(const GEOSGeometry* geom, double radius, bool trim_overlaps, std::vector<Geom>& out) {
    if (geom == nullptr || gw::is_empty(geom)) return;
    auto band = [&](const GEOSGeometry* g) {
        return gw::buffer_with_style(g, radius, 16, gw::Cap::Round, gw::Join::Round, 5.0);
    };
    const int type = gw::type_id(geom);
    if (type == GEOS_POINT) {
        out.push_back(band(geom));
    } else if (type == GEOS_MULTIPOINT) {
        const int n = gw::num_geometries(geom);
        for (int i = 0; i < n; ++i) out.push_back(band(gw::geometry_n(geom, i)));
    } else if (type == GEOS_LINESTRING) {
        if (trim_overlaps) out.push_back(band(geom));
    } else if (type == GEOS_MULTILINESTRING) {
        if (!trim_overlaps) return;
        const int n = gw::num_geometries(geom);
        for (int i = 0; i < n; ++i) {
            const GEOSGeometry* m = gw::geometry_n(geom, i);
            if (!gw::is_empty(m)) out.push_back(band(m));
        }
    } else if (type == GEOS_GEOMETRYCOLLECTION) {
        const int n = gw::num_geometries(geom);
        for (int i = 0; i < n; ++i) intersection_cutters(gw::geometry_n(geom, i), radius, trim_overlaps, out);
    }
}

// Gives the length along the line at which it comes nearest to p.
double position_along(const GEOSGeometry* line, Point2 p) {
    Geom point = gw::make_point(p);
    return gw::project(line, point.get());
}

}  // namespace

// Cuts gaps into a path where it meets the blockers and returns the remaining fragments in the
// order and direction of the path. On a straight path from 0 to 10 crossed at 5, a radius of 1
// leaves 0 to 4 and 6 to 10. Empty output means that the path is too short or nothing of use
// remained.
Contours trim_path_at_intersections(const Contour& path, const Contours& blockers, const TrimOptions& options) {
    const Contour clean = detail::clean_line_path(path);
    if (clean.size() < 2) return {};
    const double radius = pynum::py_max(0.0001, options.cut_radius_mm);
    const double min_length = pynum::py_max(0.0001, options.min_fragment_length_mm);
    // With nothing to cut against, or no GEOS to cut with, the path comes back whole, whatever its
    // length.
    if (blockers.empty() || !gb::geos_available()) return {clean};
    try {
        Geom candidate = gw::make_linestring(clean);
        if (gw::is_empty(candidate.get()) || gw::length(candidate.get()) < min_length) return {};
        std::vector<Geom> blocker_lines;
        for (const auto& b : blockers) {
            const Contour cb = detail::clean_line_path(b);
            if (cb.size() < 2) continue;
            Geom line = gw::make_linestring(cb);
            if (!gw::is_empty(line.get()) && gw::length(line.get()) > 1e-8) blocker_lines.push_back(std::move(line));
        }
        if (blocker_lines.empty()) return {clean};
        Geom blocker_set = gw::make_collection(GEOS_MULTILINESTRING, std::move(blocker_lines));
        Geom blocker_union = gw::unary_union(blocker_set.get());
        Geom crossings = gw::intersection(candidate.get(), blocker_union.get());
        std::vector<Geom> cutters;
        intersection_cutters(crossings.get(), radius, options.trim_overlaps, cutters);
        if (cutters.empty()) return {clean};
        Geom cutter_set = gw::make_collection(GEOS_GEOMETRYCOLLECTION, std::move(cutters));
        Geom cutter_union = gw::unary_union(cutter_set.get());
        Geom remaining = gw::difference(candidate.get(), cutter_union.get());
        try {
            // The difference can split the line at places where nothing was removed; merging joins
            // such pieces, which might otherwise fall below the minimum length. If merging fails,
            // the unmerged pieces are used.
            remaining = gw::line_merge(remaining.get());
        } catch (const gw::GeosError&) {
        }
        const auto parts = line_parts(remaining.get());
        if (parts.empty()) return {};
        std::vector<double> positions(parts.size(), 0.0);
        for (std::size_t k = 0; k < parts.size(); ++k) {
            try {
                Geom mid = gw::interpolate(parts[k], gw::length(parts[k]) / 2.0);
                // The middle of a fragment gives its place on the path, as GEOS need not return
                // fragments in path order.
                positions[k] = gw::project(candidate.get(), mid.get());
            } catch (const std::exception&) {
                positions[k] = 0.0;
            }
        }
        std::vector<std::size_t> order(parts.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return positions[a] < positions[b]; });
        Contours result;
        for (std::size_t k : order) {
            // The small addition keeps a fragment of exactly the minimum length from being lost to
            // rounding.
            if (gw::length(parts[k]) + 1e-9 < min_length) continue;
            Contour pts = detail::clean_line_path(gw::coords(parts[k]));
            if (pts.size() < 2) continue;
            // Merging may also turn a fragment round; if its end comes before its start on the
            // path, it is reversed.
            if (position_along(candidate.get(), pts.back()) < position_along(candidate.get(), pts.front())) {
                std::reverse(pts.begin(), pts.end());
            }
            result.push_back(std::move(pts));
        }
        return result;
    } catch (const std::exception&) {
        // Any failure returns the uncut path, so a geometric error costs the gaps and not the
        // path.
        return {clean};
    }
}

// Every accepted fragment becomes a blocker for the paths after it, so the order of the paths sets
// their priority: of two that cross, the first stays whole and the second is cut. Fragments of one
// path do not cut each other, as they are all computed before the first is added.
Contours trim_paths_at_intersections(const Contours& paths, const Contours& blockers, const TrimOptions& options) {
    Contours accepted;
    for (const auto& b : blockers) {
        if (b.size() >= 2) accepted.push_back(b);
    }
    Contours result;
    for (const auto& path : paths) {
        for (auto& fragment : trim_path_at_intersections(path, accepted, options)) {
            if (fragment.size() < 2) continue;
            // Copied into the blockers before the next line moves it away; the order of these two
            // lines matters.
            accepted.push_back(fragment);
            result.push_back(std::move(fragment));
        }
    }
    return result;
}

}  // namespace murvane::offset
