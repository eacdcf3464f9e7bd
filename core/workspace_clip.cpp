/*
 * Cuts closed paths to a rectangular bed and works out where that bed lies for a given origin. A
 * path is first cleaned, then passed on uncut if it lies inside the bed; otherwise GEOS, Clipper
 * or a built-in polygon clipper cuts it, in that order of preference. Each of the three cleans its
 * output again, so callers receive closed rings whichever one ran. clip_closed_paths does this for
 * a list and counts the outcomes, while models_outside only measures how far models reach past the
 * limits and cuts nothing.
 */
#include "core/workspace_clip.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <polyclipping/clipper.hpp>

#include "core/clipper_wrap.h"
#include "core/geometry_backend.h"
#include "core/geos_wrap.h"
#include "core/pynum.h"

namespace murvane::workspace_clip {
namespace {

// Output paths of a GEOS result: the direct polygon members only (lines, points and nested
// collections are passed over), each exterior ring followed by its holes, none marked.
Contours extract_geos_paths(const GEOSGeometry* geometry) {
    Contours out;
    if (geometry == nullptr || geos_wrap::is_empty(geometry)) return out;
    std::vector<const GEOSGeometry*> polygons;
    const std::string type = geos_wrap::geom_type(geometry);
    if (type == "Polygon") {
        polygons.push_back(geometry);
    } else if (type == "MultiPolygon" || type == "GeometryCollection") {
        const int n = geos_wrap::num_geometries(geometry);
        for (int i = 0; i < n; ++i) {
            const GEOSGeometry* member = geos_wrap::geometry_n(geometry, i);
            // A path that merely touches the box can leave points or lines in the intersection;
            // they enclose no area and are skipped here.
            if (geos_wrap::geom_type(member) == "Polygon" && !geos_wrap::is_empty(member)) {
                polygons.push_back(member);
            }
        }
    }
    auto take_ring = [&out](const GEOSGeometry* ring) {
        // Cleaning drops near-repeats and sets the closing point anew, and a ring left with fewer
        // than three points is not emitted.
        Contour cleaned = detail::clean_closed_path(geos_wrap::coords(ring));
        if (!cleaned.empty()) out.push_back(std::move(cleaned));
    };
    for (const GEOSGeometry* polygon : polygons) {
        take_ring(geos_wrap::exterior_ring(polygon));
        const int holes = geos_wrap::num_interior_rings(polygon);
        for (int i = 0; i < holes; ++i) take_ring(geos_wrap::interior_ring_n(polygon, i));
    }
    return out;
}

// One Sutherland-Hodgman pass against one edge of the window; the crossing is always taken
// from the previous point to the current one.
template <typename Inside, typename Intersect>
std::vector<Point2> clip_half_plane(const std::vector<Point2>& points, Inside inside, Intersect intersect) {
    std::vector<Point2> out;
    if (points.empty()) return out;
    out.reserve(points.size() + 4);
    // Starting from the last point makes the closing edge the first one examined, so the input
    // needs no closing repeat.
    Point2 previous = points.back();
    bool previous_inside = inside(previous);
    // Each step handles the edge from previous to current. For the square (0,0), (10,0), (10,10),
    // (0,10) cut at x >= 4, the step to (10,0) enters and adds (4,0) and (10,0), the next adds
    // (10,10), and the step to (0,10) leaves and adds (4,10).
    for (const Point2& current : points) {
        const bool current_inside = inside(current);
        if (current_inside) {
            if (!previous_inside) out.push_back(intersect(previous, current));
            out.push_back(current);
        } else if (previous_inside) {
            out.push_back(intersect(previous, current));
        }
        previous = current;
        previous_inside = current_inside;
    }
    return out;
}

// Sets x to the edge value itself, so rounding can't move the point off the window edge. From
// (0,0) to (10,5) with x_value 4, t is 0.4 and y is 2. An almost vertical segment takes the y of
// `a`, which avoids dividing by a difference near zero. Because the inside tests allow an EPS
// margin, t can fall outside 0 to 1 when an end lies in that margin.
Point2 vertical(Point2 a, Point2 b, double x_value) {
    const double dx = b.x - a.x;
    const double t = std::abs(dx) <= EPS ? 0.0 : (x_value - a.x) / dx;
    return Point2{x_value, a.y + (b.y - a.y) * t};
}

// The counterpart of vertical with the axes swapped: y is exact, and an almost level segment takes
// the x of `a`.
Point2 horizontal(Point2 a, Point2 b, double y_value) {
    const double dy = b.y - a.y;
    const double t = std::abs(dy) <= EPS ? 0.0 : (y_value - a.y) / dy;
    return Point2{a.x + (b.x - a.x) * t, y_value};
}

}  // namespace

void ClipStatistics::merge(const ClipStatistics& other) {
    input_paths += other.input_paths;
    output_paths += other.output_paths;
    clipped_paths += other.clipped_paths;
    removed_paths += other.removed_paths;
}

json_io::Json ClipStatistics::to_dict() const {
    json_io::Json d = json_io::Json::object();
    d["input_paths"] = input_paths;
    d["output_paths"] = output_paths;
    d["clipped_paths"] = clipped_paths;
    d["removed_paths"] = removed_paths;
    return d;
}

namespace detail {

// Returns either nothing or a ring of at least three points plus an exact repeat of the first, so
// open and closed input come out alike. Points are compared with the last one kept, not the last
// one read, so a run of tiny steps still yields a point once it has moved more than EPS in x or y.
Contour clean_closed_path(const Contour& path) {
    Contour out;
    out.reserve(path.size() + 1);
    for (const Point2& p : path) {
        // Written coordinate by coordinate so that a NaN difference never counts as a move.
        if (out.empty() || std::abs(p.x - out.back().x) > EPS || std::abs(p.y - out.back().y) > EPS) {
            out.push_back(p);
        }
    }
    // The closing repeat is taken off before the count, otherwise a two-point path that returns to
    // its start would pass as three points.
    if (out.size() >= 2 && std::abs(out.back().x - out.front().x) <= EPS &&
        std::abs(out.back().y - out.front().y) <= EPS) {
        out.pop_back();
    }
    if (out.size() < 3) return {};
    out.push_back(out.front());
    return out;
}

bool path_inside(const Contour& path, const Bounds2& bounds) {
    const double xlo = bounds.xmin - EPS;
    const double xhi = bounds.xmax + EPS;
    const double ylo = bounds.ymin - EPS;
    const double yhi = bounds.ymax + EPS;
    for (const Point2& p : path) {
        // Written as a negated test so that a NaN coordinate counts as outside. An empty path
        // would count as inside, which is why both callers drop empty paths first.
        if (!(xlo <= p.x && p.x <= xhi && ylo <= p.y && p.y <= yhi)) return false;
    }
    return true;
}

Contours clip_geos(const Contour& path, const Bounds2& bounds) {
    geos_wrap::Geom polygon = geos_wrap::make_polygon(path);
    // The zero-distance buffer is GEOS's repair of a self-crossing ring.
    if (!geos_wrap::is_valid(polygon.get())) polygon = geos_wrap::buffer(polygon.get(), 0.0, 16);
    // The repair can leave nothing of a ring that encloses no area.
    if (geos_wrap::is_empty(polygon.get())) return {};
    // The box takes its corners as xmin, ymin, xmax, ymax, whereas Bounds2 is filled with both x
    // limits first; mixing up the two orders would still compile.
    const geos_wrap::Geom box = geos_wrap::make_box(bounds.xmin, bounds.ymin, bounds.xmax, bounds.ymax);
    const geos_wrap::Geom cut = geos_wrap::intersection(polygon.get(), box.get());
    return extract_geos_paths(cut.get());
}

Contours clip_clipper(const Contour& path, const Bounds2& bounds) {
    ClipperLib::Path subject;
    subject.reserve(path.size());
    // The closing repeat stays out: Clipper closes the subject itself.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        // Clipper works on integers, so coordinates are scaled by CLIPPER_SCALE here and must be
        // scaled back by the same factor below.
        subject.emplace_back(clipper_wrap::to_int(path[i].x, CLIPPER_SCALE),
                             clipper_wrap::to_int(path[i].y, CLIPPER_SCALE));
    }
    const ClipperLib::Path rect = clipper_wrap::to_path(
        {{bounds.xmin, bounds.ymin}, {bounds.xmax, bounds.ymin}, {bounds.xmax, bounds.ymax}, {bounds.xmin, bounds.ymax}},
        CLIPPER_SCALE);
    ClipperLib::Clipper clipper;
    // Clipper refuses (returns false for) a path the integer grid collapsed; nothing of it is
    // printable, and a collapsed bed holds nothing either.
    if (!clipper.AddPath(subject, ClipperLib::ptSubject, true)) return {};
    if (!clipper.AddPath(rect, ClipperLib::ptClip, true)) return {};
    ClipperLib::Paths solution;
    // With the non-zero rule a region that the path winds around twice in the same direction stays
    // filled, and the direction of the subject as a whole doesn't matter.
    clipper.Execute(ClipperLib::ctIntersection, solution, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    Contours out;
    out.reserve(solution.size());
    for (const ClipperLib::Path& piece : solution) {
        // Clipper returns rings without a closing repeat, and its grid can bring neighbouring
        // points together; cleaning settles both. Holes arrive as paths of their own, unmarked.
        Contour cleaned = clean_closed_path(clipper_wrap::from_path(piece, CLIPPER_SCALE));
        if (!cleaned.empty()) out.push_back(std::move(cleaned));
    }
    return out;
}

// Runs four half-plane passes, each on the result of the one before; once nothing is left, the
// remaining passes return nothing too. The result is at most one path: a concave shape that the
// window splits stays a single ring, its parts joined along the window edge.
Contours clip_basic(const Contour& path, const Bounds2& bounds) {
    // Leaves out the closing repeat that the cleaned input carries; the size check avoids stepping
    // back from the end of an empty path.
    std::vector<Point2> polygon(path.begin(), path.end() - (path.empty() ? 0 : 1));
    polygon = clip_half_plane(
        polygon, [&](Point2 p) { return p.x >= bounds.xmin - EPS; },
        [&](Point2 a, Point2 b) { return vertical(a, b, bounds.xmin); });
    polygon = clip_half_plane(
        polygon, [&](Point2 p) { return p.x <= bounds.xmax + EPS; },
        [&](Point2 a, Point2 b) { return vertical(a, b, bounds.xmax); });
    polygon = clip_half_plane(
        polygon, [&](Point2 p) { return p.y >= bounds.ymin - EPS; },
        [&](Point2 a, Point2 b) { return horizontal(a, b, bounds.ymin); });
    polygon = clip_half_plane(
        polygon, [&](Point2 p) { return p.y <= bounds.ymax + EPS; },
        [&](Point2 a, Point2 b) { return horizontal(a, b, bounds.ymax); });
    Contour cleaned = clean_closed_path(polygon);
    if (cleaned.empty()) return {};
    return {std::move(cleaned)};
}

}  // namespace detail

Contours clip_closed_path(const Contour& path, const Bounds2& bounds) {
    Contour cleaned = detail::clean_closed_path(path);
    if (cleaned.empty()) return {};
    // Returning early keeps the path's own coordinates, free of the rounding or reordering that a
    // clipping backend may bring.
    if (detail::path_inside(cleaned, bounds)) return {std::move(cleaned)};
    // Presence alone decides: a backend's result is final, empty or not.
    if (geometry_backend::geos_available()) return detail::clip_geos(cleaned, bounds);
    if (geometry_backend::clipper_available()) return detail::clip_clipper(cleaned, bounds);
    return detail::clip_basic(cleaned, bounds);
}

// Each input path ends up untouched, clipped or removed, and the untouched number is input_paths
// less the other two. With one path inside, one cut into two pieces and one wholly outside, the
// counts are 3 in, 3 out, 1 clipped and 1 removed.
std::pair<Contours, ClipStatistics> clip_closed_paths(const Contours& paths, const Bounds2& bounds) {
    Contours result;
    result.reserve(paths.size());
    ClipStatistics stats;
    for (const Contour& path : paths) {
        ++stats.input_paths;
        Contour cleaned = detail::clean_closed_path(path);
        if (cleaned.empty()) {
            ++stats.removed_paths;
            continue;
        }
        // Tested here although clip_closed_path tests it again, because its result alone doesn't
        // tell an untouched path from one cut into a single piece.
        if (detail::path_inside(cleaned, bounds)) {
            result.push_back(std::move(cleaned));
            continue;
        }
        Contours pieces = clip_closed_path(cleaned, bounds);
        if (pieces.empty()) {
            ++stats.removed_paths;
            continue;
        }
        ++stats.clipped_paths;
        for (Contour& piece : pieces) result.push_back(std::move(piece));
    }
    // Counts pieces rather than source paths, so it can exceed input_paths.
    stats.output_paths = static_cast<int>(result.size());
    return {std::move(result), stats};
}

json_io::Json models_outside(const std::vector<ModelExtent>& models, const std::optional<Bounds2>& bed,
                             const std::optional<std::array<double, 2>>& z) {
    // Below this a model touches the limit rather than leaving the work area.
    constexpr double TOLERANCE_MM = 1e-6;
    json_io::Json out = json_io::Json::array();
    for (const ModelExtent& model : models) {
        // The first three values are the minima in x, y and z, the last three the maxima.
        const auto& b = model.bounds;
        // Adds an entry only when `outside`, the distance past the limit, is above the tolerance;
        // a NaN distance adds none. A model reaching x = 205 on a bed ending at 200 is listed with
        // outside_mm 5 and limit_mm 200. A model can have an entry for each side it crosses.
        auto side = [&](const char* axis, const char* which, double outside, double limit) {
            if (!(outside > TOLERANCE_MM)) return;
            json_io::Json entry = json_io::Json::object();
            entry["model"] = model.name;
            entry["axis"] = axis;
            entry["side"] = which;
            entry["outside_mm"] = outside;
            entry["limit_mm"] = limit;
            out.push_back(std::move(entry));
        };
        if (bed) {
            side("X", "min", bed->xmin - b[0], bed->xmin);
            side("X", "max", b[3] - bed->xmax, bed->xmax);
            side("Y", "min", bed->ymin - b[1], bed->ymin);
            side("Y", "max", b[4] - bed->ymax, bed->ymax);
        }
        if (z) {
            // The two heights may come in either order, so they are sorted before use.
            const double low = std::min((*z)[0], (*z)[1]);
            const double high = std::max((*z)[0], (*z)[1]);
            side("Z", "min", low - b[2], low);
            side("Z", "max", b[5] - high, high);
        }
    }
    return out;
}

// ---- bed frame ----

Bounds2 workspace_bounds(double workspace_x, double workspace_y, std::string_view origin) {
    const double x = pynum::nonneg(workspace_x);
    const double y = pynum::nonneg(workspace_y);
    // The origin word says which point of the bed is zero. For a 300 by 200 bed, "front_right"
    // gives x from -300 to 0 and y from 0 to 200, and "center" gives -150 to 150 and -100 to 100.
    // A word not listed here falls through to the last return, where x and y both start at zero.
    const std::string word = pynum::lower_ascii(pynum::strip(origin));
    if (word == "front_right") return Bounds2{-x, 0.0, 0.0, y};
    if (word == "back_left") return Bounds2{0.0, x, -y, 0.0};
    if (word == "back_right") return Bounds2{-x, 0.0, -y, 0.0};
    if (word == "center") return Bounds2{-x / 2.0, x / 2.0, -y / 2.0, y / 2.0};
    return Bounds2{0.0, x, 0.0, y};
}

Point2 workspace_center(double workspace_x, double workspace_y, std::string_view origin) {
    const Bounds2 b = workspace_bounds(workspace_x, workspace_y, origin);
    return Point2{(b.xmin + b.xmax) / 2.0, (b.ymin + b.ymax) / 2.0};
}

// The returned offset is to be added to old coordinates; it keeps a point's position relative to
// the bed centre, even when the bed size changes. Going from a 300 by 200 bed that starts at zero
// to a "center" bed gives (-150, -100), so the old centre (150, 100) lands on (0, 0).
Point2 workspace_coordinate_shift(double old_x, double old_y, std::string_view old_origin, double new_x,
                                  double new_y, std::string_view new_origin) {
    const Point2 old_center = workspace_center(old_x, old_y, old_origin);
    const Point2 new_center = workspace_center(new_x, new_y, new_origin);
    return Point2{new_center.x - old_center.x, new_center.y - old_center.y};
}

}  // namespace murvane::workspace_clip
