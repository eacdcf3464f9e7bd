/*
 * Measures how beads laid along centre-lines fill a layer's material, and screens additional paths
 * against those already kept. Contours are combined into a region, centre-lines are widened into
 * strips and merged, and the report comes from the areas of overlaying the two results. A single
 * contour or path whose geometry fails is dropped where it is handled, while a failure in a step
 * over the whole layer, such as the final union or overlay, reaches the caller. No state is kept
 * between calls.
 */
#include "core/wall_coverage.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <numeric>

namespace murvane::wall_coverage {

namespace gw = geos_wrap;

namespace {

// Lower limit for areas in mm² and also for line lengths in mm; a value at or below it counts as
// nothing.
constexpr double AREA_EPS = 1e-9;
// Absorbs rounding: a computed intersection point may differ from the stored end point in its last
// digits.
constexpr double JUNCTION_TOLERANCE = 1e-7;
// Keeps buffer distances positive, because a line buffered by zero or less has no area.
constexpr double MIN_WIDTH = 0.001;

// The list may be shorter than the centre-lines: a path past its end, like one with an unset
// entry, gets null and takes the constant width. The pointer refers into profiles and is valid
// only while that list is unchanged.
const WidthProfile* profile_for(const WidthProfiles& profiles, std::size_t index) {
    if (index < profiles.size() && profiles[index].has_value()) return &profiles[index];
    return nullptr;
}

// Strip of one centre-line, or none when it yields nothing.
gw::Geom centerline_strip(const Contour& points, double width, const WidthProfile* profile) {
    // Values are matched to points by index, so a profile of another length is ignored for the
    // whole path. profile_for returns only set entries, which is why the optional can be read
    // here.
    if (profile != nullptr && (*profile)->size() == points.size()) {
        const std::vector<double>& values = **profile;
        std::vector<gw::Geom> segments;
        for (std::size_t k = 1; k < points.size(); ++k) {
            // End widths of 0.4 and 0.6 give a segment 0.5 mm wide, buffered by 0.25 to each side.
            const double segment_width = std::max(MIN_WIDTH, (values[k - 1] + values[k]) / 2.0);
            gw::Geom segment = gw::make_linestring({points[k - 1], points[k]});
            // Repeated points give a segment of no length, which has no direction to widen across.
            if (gw::length(segment.get()) > AREA_EPS) {
                segments.push_back(detail::strip(segment.get(), segment_width / 2.0));
            }
        }
        if (segments.empty()) return nullptr;
        return detail::union_all(std::move(segments));
    }
    gw::Geom line = gw::make_linestring(points);
    // The negated comparison also turns away a NaN length.
    if (gw::is_empty(line.get()) || !(gw::length(line.get()) > AREA_EPS)) return nullptr;
    return detail::strip(line.get(), width / 2.0);
}

struct Envelope {
    double xmin = 0.0;
    double xmax = 0.0;
    double ymin = 0.0;
    double ymax = 0.0;
};

// Reads the first point before looping, so points must not be empty; its caller passes only paths
// of two points or more.
Envelope envelope_of(const Contour& points) {
    Envelope e{points.front().x, points.front().x, points.front().y, points.front().y};
    for (const Point2& p : points) {
        e.xmin = std::min(e.xmin, p.x);
        e.xmax = std::max(e.xmax, p.x);
        e.ymin = std::min(e.ymin, p.y);
        e.ymax = std::max(e.ymax, p.y);
    }
    return e;
}

}  // namespace

namespace detail {

gw::Geom empty_collection() { return gw::make_collection(GEOS_GEOMETRYCOLLECTION, {}); }

// Collecting the parts first lets GEOS merge them in one unary union instead of pair by pair. The
// parts are moved in and belong to the collection afterwards.
gw::Geom union_all(std::vector<gw::Geom> parts) {
    if (parts.empty()) return empty_collection();
    gw::Geom collection = gw::make_collection(GEOS_GEOMETRYCOLLECTION, std::move(parts));
    return gw::unary_union(collection.get());
}

// The distance applies to each side of the line, so callers pass half the bead width. With flat
// caps the strip stops at the path's ends: a straight 10 mm line and half_width 0.2 give 4 mm².
gw::Geom strip(const GEOSGeometry* line, double half_width) {
    return gw::buffer_with_style(line, half_width, 16, gw::Cap::Flat, gw::Join::Round, 5.0);
}

// An intersection that contains a line fails at once, because the paths then share a stretch
// rather than touch. Otherwise every meeting point must lie near an end of either path, not of
// both, so a path ending on the middle of another passes as a junction.
bool is_controlled_path_junction(const Contour& left, const Contour& right, const GEOSGeometry* intersection) {
    if (intersection == nullptr || gw::is_empty(intersection)) return false;
    std::vector<Point2> points;
    const int type = gw::type_id(intersection);
    if (type == GEOS_POINT) {
        points.push_back(gw::point_xy(intersection));
    } else if (type == GEOS_MULTIPOINT) {
        const int n = gw::num_geometries(intersection);
        for (int i = 0; i < n; ++i) {
            const GEOSGeometry* member = gw::geometry_n(intersection, i);
            // An empty point has no coordinates to compare.
            if (gw::is_empty(member)) continue;
            points.push_back(gw::point_xy(member));
        }
    } else {
        return false;
    }
    std::vector<Point2> ends;
    for (const Contour* path : {&left, &right}) {
        if (path->empty()) continue;
        ends.push_back(path->front());
        ends.push_back(path->back());
    }
    return std::all_of(points.begin(), points.end(), [&](const Point2& p) {
        return std::any_of(ends.begin(), ends.end(), [&](const Point2& e) {
            return std::hypot(p.x - e.x, p.y - e.y) <= JUNCTION_TOLERANCE;
        });
    });
}

}  // namespace detail

json_io::Json WallCoverageReport::to_dict() const {
    json_io::Json d = json_io::Json::object();
    d["target_area_mm2"] = target_area_mm2;
    d["printed_area_mm2"] = printed_area_mm2;
    d["covered_area_mm2"] = covered_area_mm2;
    d["missing_area_mm2"] = missing_area_mm2;
    d["excess_area_mm2"] = excess_area_mm2;
    d["bead_overlap_area_mm2"] = bead_overlap_area_mm2;
    d["coverage_ratio"] = coverage_ratio;
    d["excess_ratio"] = excess_ratio;
    d["self_intersecting_paths"] = self_intersecting_paths;
    d["crossing_path_pairs"] = crossing_path_pairs;
    d["topology_safe"] = topology_safe();
    return d;
}

// Symmetric difference keeps what an odd number of contours covers: a 10 mm square with a 6 mm
// square inside it and a 2 mm one inside that gives 100 - 36 + 4 = 68 mm². By the same rule a
// contour listed twice cancels itself out.
gw::Geom material_region(const Contours& contours) {
    gw::Geom region = detail::empty_collection();
    for (const Contour& contour : contours) {
        if (contour.size() < 3) continue;
        Contour points = contour;
        // GEOS accepts a polygon ring only when its first and last points are equal; the copy
        // leaves the caller's contour unclosed.
        if (!(points.front() == points.back())) points.push_back(points.front());
        gw::Geom polygon;
        try {
            polygon = gw::make_polygon(points);
            // A zero-distance buffer rebuilds an invalid polygon, such as one whose ring crosses
            // itself, as valid area that the overlay can work with.
            if (!gw::is_valid(polygon.get())) polygon = gw::buffer(polygon.get(), 0.0);
            if (gw::is_empty(polygon.get()) || !(gw::area(polygon.get()) > AREA_EPS)) continue;
        } catch (const std::exception&) {
            continue;
        }
        // A region that cannot be formed is no region: skipping the contour would measure a
        // different layer, so the failure reaches the caller.
        region = gw::sym_difference(region.get(), polygon.get());
    }
    return region;
}

// Ground covered by several strips counts once, since the result is their union. A path that fails
// is left out, but a failure of the union itself is thrown.
gw::Geom bead_region(const Contours& nozzle_centerlines, double bead_width_mm, const WidthProfiles& width_profiles_mm) {
    const double width = std::max(bead_width_mm, MIN_WIDTH);
    std::vector<gw::Geom> strips;
    for (std::size_t i = 0; i < nozzle_centerlines.size(); ++i) {
        const Contour& points = nozzle_centerlines[i];
        if (points.size() < 2) continue;
        try {
            // The index is the position in the full list, so short paths that were skipped do not
            // shift the profiles.
            gw::Geom s = centerline_strip(points, width, profile_for(width_profiles_mm, i));
            if (s) strips.push_back(std::move(s));
        } catch (const std::exception&) {
            continue;
        }
    }
    return detail::union_all(std::move(strips));
}

// Order decides the outcome, because each accepted candidate joins the blocking lines. If the
// first two candidates cross each other and the third stands apart, the first and third are
// accepted and rejected is 1.
AcceptedPaths accept_non_crossing_additional_paths(const Contours& existing_paths, const Contours& candidate_paths) {
    std::vector<gw::Geom> blocking;
    for (const Contour& path : existing_paths) {
        try {
            gw::Geom line = gw::make_linestring(path);
            if (!gw::is_empty(line.get())) blocking.push_back(std::move(line));
        } catch (const std::exception&) {
            // An existing path that cannot form a line blocks nothing.
            continue;
        }
    }
    AcceptedPaths result;
    for (const Contour& candidate : candidate_paths) {
        bool accept = false;
        gw::Geom line;
        try {
            line = gw::make_linestring(candidate);
            // Touching counts as intersecting, so even a shared end point refuses the candidate;
            // this is stricter than the junction rule used in the coverage report.
            accept = !gw::is_empty(line.get()) && gw::is_simple(line.get()) &&
                     std::none_of(blocking.begin(), blocking.end(),
                                  [&](const gw::Geom& b) { return gw::intersects(line.get(), b.get()); });
        } catch (const std::exception&) {
            // A test that fails proves no clearance, so the candidate is refused.
            accept = false;
        }
        if (!accept) {
            ++result.rejected;
            continue;
        }
        result.accepted.push_back(candidate);
        blocking.push_back(std::move(line));
    }
    return result;
}

WallCoverageReport analyze_wall_coverage(const Contours& target_contours, const Contours& nozzle_centerlines,
                                         double bead_width_mm, const WidthProfiles& width_profiles_mm) {
    // The callee receives a bare pointer, so this object must own the region until the call
    // returns.
    const gw::Geom target = material_region(target_contours);
    return analyze_wall_coverage_from_region(target.get(), nozzle_centerlines, bead_width_mm, width_profiles_mm);
}

WallCoverageReport analyze_wall_coverage_from_region(const GEOSGeometry* target, const Contours& nozzle_centerlines,
                                                     double bead_width_mm, const WidthProfiles& width_profiles_mm) {
    const double width = std::max(bead_width_mm, MIN_WIDTH);

    WallCoverageReport report;
    std::vector<gw::Geom> lines;
    // Grows in step with lines, so one index names the same path in both. It points into
    // nozzle_centerlines, which must stay unchanged during the analysis.
    std::vector<const Contour*> line_points;
    std::vector<gw::Geom> strips;
    double strip_area_sum = 0.0;
    for (std::size_t i = 0; i < nozzle_centerlines.size(); ++i) {
        const Contour& points = nozzle_centerlines[i];
        if (points.size() < 2) continue;
        try {
            gw::Geom line = gw::make_linestring(points);
            if (gw::is_empty(line.get()) || !(gw::length(line.get()) > AREA_EPS)) continue;
            // A self-crossing path is counted but still takes part in the pair tests and the
            // areas.
            if (!gw::is_simple(line.get())) ++report.self_intersecting_paths;
            lines.push_back(std::move(line));
            line_points.push_back(&points);
            const WidthProfile* profile = profile_for(width_profiles_mm, i);
            // bead_region sees a list of one path here, so its profile has to move to position 0.
            WidthProfiles single{profile != nullptr ? *profile : WidthProfile{}};
            gw::Geom s = bead_region(Contours{points}, width, single);
            // Summed before the strips are merged with each other; a path overlapping itself is
            // already merged within its own strip and adds nothing to the bead overlap.
            strip_area_sum += gw::area(s.get());
            strips.push_back(std::move(s));
        } catch (const std::exception&) {
            continue;
        }
    }

    // Only lines whose boxes meet can cross; sweep the boxes along x.
    std::vector<Envelope> boxes;
    boxes.reserve(line_points.size());
    for (const Contour* p : line_points) boxes.push_back(envelope_of(*p));
    std::vector<std::size_t> order(lines.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // The index breaks ties, so equal left edges still give one fixed order.
        return boxes[a].xmin < boxes[b].xmin || (boxes[a].xmin == boxes[b].xmin && a < b);
    });
    // Lines that do not meet have an empty intersection: a prepared overlap test settles most
    // pairs from an index of their edges and leaves the overlay to the pairs that meet.
    std::vector<std::unique_ptr<gw::Prepared>> prepared(lines.size());
    auto may_meet = [&](std::size_t i, std::size_t j) {
        try {
            if (!prepared[i]) prepared[i] = std::make_unique<gw::Prepared>(lines[i].get());
            return prepared[i]->intersects(lines[j].get());
        } catch (const std::exception&) {
            // A failed test settles nothing, so the pair goes on to the exact intersection.
            return true;
        }
    };
    for (std::size_t oi = 0; oi < order.size(); ++oi) {
        const std::size_t a = order[oi];
        for (std::size_t oj = oi + 1; oj < order.size(); ++oj) {
            const std::size_t b = order[oj];
            // Boxes are sorted by left edge, so the remaining ones start at least as far right: if
            // this box ends at 10 and the next starts at 12, no later one can meet it.
            if (boxes[b].xmin > boxes[a].xmax) break;
            if (boxes[b].ymin > boxes[a].ymax || boxes[b].ymax < boxes[a].ymin) continue;
            // Restores input order, so the arguments do not depend on the sweep.
            const std::size_t i = std::min(a, b);
            const std::size_t j = std::max(a, b);
            if (!may_meet(i, j)) continue;
            try {
                gw::Geom meet = gw::intersection(lines[i].get(), lines[j].get());
                if (!gw::is_empty(meet.get()) &&
                    !detail::is_controlled_path_junction(*line_points[i], *line_points[j], meet.get())) {
                    ++report.crossing_path_pairs;
                }
            } catch (const std::exception&) {
                continue;
            }
        }
    }

    gw::Geom printed = detail::union_all(std::move(strips));
    report.target_area_mm2 = gw::area(target);
    report.printed_area_mm2 = gw::area(printed.get());
    const bool target_empty = gw::is_empty(target);
    // With an empty target, covered and missing area keep their initial 0.
    if (!target_empty) {
        report.covered_area_mm2 = gw::area(gw::intersection(target, printed.get()).get());
        report.missing_area_mm2 = gw::area(gw::difference(target, printed.get()).get());
    }
    if (!gw::is_empty(printed.get())) {
        report.excess_area_mm2 = gw::area(gw::difference(printed.get(), target).get());
    }
    // Strips of 4 and 4 mm² whose union is 7.5 mm² overlap by 0.5. The clamp removes a small
    // negative result left by rounding.
    report.bead_overlap_area_mm2 = std::max(0.0, strip_area_sum - report.printed_area_mm2);
    // Covering 45 of 50 mm² gives a ratio of 0.9. The excess is also divided by the target area,
    // so its ratio can exceed 1. A target without area counts as fully covered, which avoids
    // dividing by zero.
    if (report.target_area_mm2 > AREA_EPS) {
        report.coverage_ratio = report.covered_area_mm2 / report.target_area_mm2;
        report.excess_ratio = report.excess_area_mm2 / report.target_area_mm2;
    } else {
        report.coverage_ratio = 1.0;
        report.excess_ratio = 0.0;
    }
    return report;
}

}  // namespace murvane::wall_coverage
