#include "core/offset.h"

#include <algorithm>
#include <cmath>
#include <limits>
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

constexpr double MIN_RING_AREA = 1e-8;
constexpr double ZERO_OFFSET = 1e-12;

const char* const REPAIR_IMPOSSIBLE =
    "Топологический ремонт слоя невозможен: самопересекающийся контур не образует корректной печатаемой "
    "области.";
const char* const REPAIR_AREA_CHANGED =
    "Топологический ремонт слоя отменён: изменение площади превысило безопасный допуск.";

double dist(Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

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
            if (best >= 0 && areas[j] > areas[static_cast<std::size_t>(best)]) break;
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

// A GEOS polygon of a closed ring, repaired; null when it cannot be built or repaired.
Geom repaired_ring_polygon(const Contour& ring) {
    try {
        return detail::repair_polygon(gw::make_polygon(ring));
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

Contour close_contour(const Contour& points, double tolerance) {
    Contour out;
    out.reserve(points.size() + 1);
    for (const auto& p : points) {
        if (!out.empty() && dist(p, out.back()) <= tolerance) continue;
        out.push_back(p);
    }
    if (out.empty()) return out;
    if (out.size() >= 2 && dist(out.back(), out.front()) <= tolerance) {
        out.back() = out.front();
    } else {
        out.push_back(out.front());
    }
    return out;
}

double polygon_area(const Contour& points) {
    const Contour pts = close_contour(points);
    if (pts.size() < 4) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        sum += pts[i].x * pts[i + 1].y - pts[i + 1].x * pts[i].y;
    }
    return sum / 2.0;
}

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

std::pair<double, double> contour_size(const Contour& points) {
    const auto b = contour_bounds(points);
    if (!b) return {0.0, 0.0};
    return {(*b)[2] - (*b)[0], (*b)[3] - (*b)[1]};
}

namespace detail {

Point2 normalize(double vx, double vy) {
    const double length = std::hypot(vx, vy);
    if (length < 1e-12) return {0.0, 0.0};
    return {vx / length, vy / length};
}

std::optional<Point2> line_intersection(Point2 p1, Point2 d1, Point2 p2, Point2 d2) {
    const double cross = d1.x * d2.y - d1.y * d2.x;
    if (std::fabs(cross) < 1e-12) return std::nullopt;
    const double t = ((p2.x - p1.x) * d2.y - (p2.y - p1.y) * d2.x) / cross;
    return Point2{p1.x + t * d1.x, p1.y + t * d1.y};
}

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

Geom repair_polygon(Geom poly) {
    if (!poly || gw::is_empty(poly.get())) return nullptr;
    if (gw::is_valid(poly.get())) return poly;
    Geom repaired;
    try {
        repaired = gb::make_valid_available() ? gw::make_valid_structure(poly.get()) : gw::buffer(poly.get(), 0.0, 16);
    } catch (const std::exception&) {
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
    if (best == repaired.get()) return repaired;
    return gw::clone(best);
}

Contours validate_output_rings(const Contours& rings, double min_area) {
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
        const Contour pts = close_contour(ring);
        if (pts.size() < 4) continue;
        try {
            Geom line = gw::make_ring(pts);
            if (!gw::is_simple(line.get()) || !gw::is_valid(line.get())) continue;
            Contour coords = gw::coords(line.get());
            Geom poly = gw::make_polygon(pts);
            if (!gw::is_valid(poly.get()) || !(gw::area(poly.get()) > min_area)) continue;
            kept.push_back(std::move(coords));
        } catch (const std::exception&) {
            continue;
        }
    }
    std::vector<double> abs_areas(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) abs_areas[i] = std::fabs(polygon_area(kept[i]));
    std::vector<std::size_t> order(kept.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return abs_areas[a] > abs_areas[b]; });
    Contours sorted;
    sorted.reserve(kept.size());
    for (auto i : order) sorted.push_back(std::move(kept[i]));

    NestingDepths nd = ring_nesting_depths(sorted);
    Contours out;
    out.reserve(nd.cleaned.size());
    for (std::size_t i = 0; i < nd.cleaned.size(); ++i) {
        const double area = polygon_area(nd.cleaned[i]);
        const bool even = nd.depths[i] % 2 == 0;
        if ((even && area < 0.0) || (!even && area > 0.0)) {
            out.push_back(reversed_ring(nd.cleaned[i]));
        } else {
            out.push_back(std::move(nd.cleaned[i]));
        }
    }
    return out;
}

std::optional<Contour> canonical_ring_key(const Contour& points, int precision) {
    const Contour pts = close_contour(points);
    if (pts.size() < 4) return std::nullopt;
    Contour base;
    base.reserve(pts.size() - 1);
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        base.push_back({pynum::round_to(pts[i].x, precision), pynum::round_to(pts[i].y, precision)});
    }
    auto rotated_from_min = [](const Contour& seq) {
        std::size_t start = 0;
        for (std::size_t i = 1; i < seq.size(); ++i) {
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

bool point_in_ring(Point2 point, const Contour& ring) {
    const Contour pts = close_contour(ring);
    const double x = point.x;
    const double y = point.y;
    bool inside = false;
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
        const Point2 a = pts[k];
        const Point2 b = pts[k + 1];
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

NestingDepths ring_nesting_depths(const Contours& paths) {
    NestingDepths result;
    std::set<Contour> seen;
    for (const auto& path : paths) {
        Contour ring = close_contour(path);
        if (ring.size() < 4) continue;
        auto key = detail::canonical_ring_key(ring);
        if (!key || seen.count(*key)) continue;
        if (!(std::fabs(polygon_area(ring)) > MIN_RING_AREA)) continue;
        seen.insert(std::move(*key));
        result.cleaned.push_back(std::move(ring));
    }
    const std::size_t n = result.cleaned.size();
    if (n == 0) return result;

    std::vector<double> areas(n);
    std::vector<Box> boxes(n);
    for (std::size_t i = 0; i < n; ++i) {
        areas[i] = std::fabs(polygon_area(result.cleaned[i]));
        boxes[i] = box_of(result.cleaned[i]);
    }
    std::vector<bool> usable(n, true);
    std::vector<Point2> probes(n);
    std::vector<int> parents;
    if (gb::geos_available()) {
        std::vector<Geom> polys(n);
        for (std::size_t i = 0; i < n; ++i) {
            polys[i] = repaired_ring_polygon(result.cleaned[i]);
            usable[i] = polys[i] && !gw::is_empty(polys[i].get());
            if (usable[i]) probes[i] = gw::point_xy(gw::point_on_surface(polys[i].get()).get());
        }
        std::vector<Geom> probe_geoms(n);
        parents = find_parents(areas, usable, boxes, probes, [&](std::size_t j, std::size_t i) {
            try {
                if (!probe_geoms[i]) probe_geoms[i] = gw::make_point(probes[i]);
                return gw::covers(polys[j].get(), probe_geoms[i].get());
            } catch (const std::exception&) {
                return false;
            }
        });
    } else {
        for (std::size_t i = 0; i < n; ++i) probes[i] = result.cleaned[i][0];
        parents = find_parents(areas, usable, boxes, probes, [&](std::size_t j, std::size_t i) {
            return detail::point_in_ring(probes[i], result.cleaned[j]);
        });
    }
    result.depths = depths_from_parents(parents);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Single-contour offset

namespace detail {

OffsetResult clipper_offset(const Contour& points, double offset_mm, double precision_mm) {
    const Contour pts = close_contour(points);
    if (pts.size() < 4) return {{}, {"source contour has fewer than three vertices"}};
    const double scale = 1.0 / pynum::py_max(1e-6, precision_mm);
    // A non-finite coordinate is the caller's fault: its conversion error is not turned into a warning.
    if (!all_finite(pts)) grid_path(pts, scale);
    ClipperLib::Path path;
    try {
        path = grid_path(pts, scale);
    } catch (const errors::OverflowError& exc) {
        return {{}, {std::string("Clipper offset failed: ") + exc.what()}};
    }
    if (path.size() < 3) return {{}, {"contour collapsed on the precision grid"}};

    ClipperLib::Paths solution;
    try {
        ClipperLib::Path cleaned;
        ClipperLib::CleanPolygon(path, cleaned, 1.0);
        ClipperLib::ClipperOffset engine(2.0, std::max(0.25, 0.02 * scale));
        engine.AddPath(cleaned, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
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

OffsetResult geos_offset(const Contour& points, double offset_mm, double precision_mm, int quad_segs) {
    const Contour pts = close_contour(points);
    if (pts.size() < 4) return {{}, {"source contour has fewer than three vertices"}};
    const double grid = pynum::py_max(1e-6, precision_mm);
    Contours rings;
    double min_area = 1e-6;
    try {
        Geom poly = repair_polygon(gw::make_polygon(pts));
        if (!poly || gw::is_empty(poly.get())) return {{}, {"source contour could not be converted to a valid polygon"}};
        if (gb::set_precision_available()) poly = gw::set_precision(poly.get(), grid);
        Geom buffered = gw::buffer_with_style(poly.get(), offset_mm, std::max(2, quad_segs), gw::Cap::Round,
                                              gw::Join::Mitre, 2.0);
        if (gb::set_precision_available() && !gw::is_empty(buffered.get())) {
            buffered = gw::set_precision(buffered.get(), grid);
        }
        const auto polygons = geometry_polygons(buffered.get());
        if (polygons.empty()) return {{}, {"offset is empty; the requested distance is too large"}};
        const double source_area = std::max(gw::area(poly.get()), 1e-9);
        min_area = std::max(1e-6, source_area * 1e-8);
        for (const GEOSGeometry* part : polygons) {
            if (gw::is_empty(part) || !gw::is_valid(part) || !(gw::area(part) > min_area)) continue;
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

Contour simple_offset_closed_contour(const Contour& points, double offset_mm, double miter_limit) {
    const Contour pts = close_contour(points);
    if (pts.size() < 4 || std::fabs(offset_mm) < ZERO_OFFSET) return pts;
    const Contour base = without_closing(pts);
    const std::size_t n = base.size();
    const double area = polygon_area(base);
    if (std::fabs(area) < 1e-9) return {};
    const bool ccw = area > 0.0;
    std::vector<Point2> anchors(n);
    std::vector<Point2> dirs(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 a = base[i];
        const Point2 b = base[(i + 1) % n];
        const Point2 u = normalize(b.x - a.x, b.y - a.y);
        if (u.x == 0.0 && u.y == 0.0) return {};
        const Point2 normal = ccw ? Point2{u.y, -u.x} : Point2{-u.y, u.x};
        anchors[i] = {a.x + normal.x * offset_mm, a.y + normal.y * offset_mm};
        dirs[i] = u;
    }
    const double max_dist = std::fabs(offset_mm) * pynum::py_max(1.0, miter_limit);
    Contour out;
    out.reserve(n + 1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t prev = (i + n - 1) % n;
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
            if (!warnings.empty()) {
                warnings.push_back("Clipper fallback: GEOS fixed-precision offset was used");
                warnings.insert(warnings.end(), r.warnings.begin(), r.warnings.end());
                return {std::move(r.rings), std::move(warnings)};
            }
            return r;
        }
        warnings.insert(warnings.end(), r.warnings.begin(), r.warnings.end());
    }
    if (clipper || geos) return {{}, std::move(warnings)};
    Contour ring = detail::simple_offset_closed_contour(pts, offset_mm, 2.0);
    if (!ring.empty()) return {{std::move(ring)}, {"robust offset libraries are unavailable; simple fallback was used"}};
    return {{}, {"offset failed"}};
}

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

Contours sanitize_closed_contours(const Contours& paths, double min_area) {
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
                ClipperLib::SimplifyPolygon(cleaned, simple, ClipperLib::pftNonZero);
                for (const auto& sp : simple) {
                    Contour ring = close_contour(clipper_wrap::from_path(sp, SCALE));
                    if (ring.size() >= 4 && std::fabs(polygon_area(ring)) > min_area) pieces.push_back(std::move(ring));
                }
            } catch (const std::exception&) {
                pieces.clear();
            }
        }
        if (pieces.empty() && geos) {
            try {
                Geom repaired = detail::repair_polygon(gw::make_polygon(pts));
                for (const GEOSGeometry* part : detail::geometry_polygons(repaired.get())) {
                    if (gw::is_empty(part) || !(gw::area(part) > min_area)) continue;
                    Contour ring = close_contour(exterior_of(part));
                    if (ring.size() >= 4) pieces.push_back(std::move(ring));
                }
            } catch (const std::exception&) {
                pieces.clear();
            }
        }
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
    if (geos) return detail::validate_output_rings(result, min_area);
    return result;
}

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

Contour rotate_closed_ring_near(const Contour& ring, Point2 target) {
    Contour pts = close_contour(ring);
    if (pts.size() < 4) return pts;
    const std::size_t n = pts.size() - 1;
    std::size_t index = 0;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = pts[i].x - target.x;
        const double dy = pts[i].y - target.y;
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

bool repair_area_within_tolerance(double target_total, double output_total, double min_area, double ratio) {
    const double allowed = std::max(min_area, std::fabs(target_total) * pynum::nonneg(ratio));
    return !(std::fabs(output_total - target_total) > allowed);
}

}  // namespace detail

namespace {

// Pairs of non-neighbouring segments of a closed path that touch or cross; a sweep over x spares
// the pairs whose boxes cannot meet.
int count_segment_crossings(const Contour& source, const std::vector<Geom>& segments) {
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
            if (boxes[j].xmin > boxes[i].xmax) break;
            if (boxes[j].ymin > boxes[i].ymax || boxes[j].ymax < boxes[i].ymin) continue;
            const std::size_t lo = std::min(i, j);
            const std::size_t hi = std::max(i, j);
            if (hi == lo + 1 || (lo == 0 && hi == m - 1)) continue;
            Geom cut = gw::intersection(segments[lo].get(), segments[hi].get());
            if (!gw::is_empty(cut.get())) ++count;
        }
    }
    return count;
}

}  // namespace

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
        const double source_sign = source_area >= 0.0 ? 1.0 : -1.0;
        bool simple = true;
        if (geos) {
            try {
                simple = gw::is_simple(gw::make_ring(source).get()) && gw::is_valid(gw::make_polygon(source).get());
            } catch (const std::exception&) {
                simple = false;
            }
        }
        if (simple) {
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
                if (!detail::point_in_ring(probe, source)) continue;
                target_area += a;
                material.push_back(gw::clone(face));
            }
            target_repair_area += target_area;
            if (!material.empty()) {
                Geom set = gw::make_collection(GEOS_GEOMETRYCOLLECTION, std::move(material));
                repaired = gw::unary_union(set.get());
            }
        } catch (const std::exception&) {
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
                for (int h = 0; h < nh; ++h) repaired_rings.push_back(close_contour(gw::coords(gw::interior_ring_n(part, h))));
            }
        }
        if (repaired_rings.empty()) throw errors::ValueError(REPAIR_IMPOSSIBLE);
        if (!detail::repair_area_within_tolerance(target_repair_area, output_repair_area, min_area,
                                                  maximum_area_error_ratio)) {
            throw errors::ValueError(REPAIR_AREA_CHANGED);
        }

        for (const auto& ring : detail::validate_output_rings(repaired_rings, min_area)) {
            Contour candidate = close_contour(ring);
            if (candidate.size() < 4) continue;
            if (polygon_area(candidate) * source_sign < 0.0) candidate = reversed_ring(candidate);
            result.push_back(detail::rotate_closed_ring_near(candidate, source_start));
        }
    }

    if (geos) {
        // Each ring starts again where it started before the gate re-oriented it.
        std::unordered_map<double, std::vector<std::size_t>> starts_by_x;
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
                    if (k >= best_k) break;
                    if (result[k][0].y == ring[v].y) best_k = k;
                }
            }
            Point2 target = ring[0];
            if (best_k < result.size()) {
                target = result[best_k][0];
            } else if (!result.empty()) {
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
        if (nd.depths[i] % 2 == 0) {
            ++report.components;
            net += a;
        } else {
            ++report.holes;
            net -= a;
        }
    }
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
    if (path_mode == "centerline") {
        for (const auto& c : contours) out.paths.push_back(close_contour(c));
        return out;
    }
    const double d = offset_distance_mm ? *offset_distance_mm : bead_width_mm / 2.0;
    if (path_mode == "offset_in") {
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
        OffsetResult r = robust_offset_closed_contour(contours[i], out.signed_distance);
        for (const auto& w_text : r.warnings) out.warnings.push_back(prefix + w_text);
        if (r.rings.empty()) {
            out.warnings.push_back(prefix + "skipped after offset; original size " + pynum::format_fixed(w, 1) + " x " +
                                   pynum::format_fixed(h, 1) + " mm");
            continue;
        }
        for (const auto& ring : r.rings) {
            const double ring_area = std::fabs(polygon_area(ring));
            if (source_area > 1e-6 && ring_area < 0.02 * source_area) {
                out.warnings.push_back(prefix + "offset result is very small; check offset distance");
            }
            out.paths.push_back(close_contour(ring));
        }
    }
    return out;
}

}  // namespace murvane::offset
