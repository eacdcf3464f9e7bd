/*
 * Measures closed outlines, works out how they nest, and picks and tabulates subsets of them. The
 * geometry functions close their input with close_contour, except bounds, which scans the points
 * as given. analyze_contours combines these measurements into one record per contour and derives
 * depth and role by testing each centroid against strictly larger contours. select_contours runs
 * that analysis on the full list before filtering, then uses the 1-based index in each record to
 * fetch the matching contour. No state is kept between calls.
 */
#include "core/contours.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/errors.h"
#include "core/pynum.h"

namespace murvane::contours {

// Closing twice adds nothing more, so callers may pass an already closed contour. A last point
// within tolerance of the first is kept as it is, not snapped, so the closed copy may end slightly
// off its start. A single point is its own first and last and stays alone.
Contour close_contour(const Contour& points, double tolerance) {
    Contour out(points);
    if (out.empty()) return out;
    const Point2 first = out.front();
    const Point2 last = out.back();
    if (std::hypot(first.x - last.x, first.y - last.y) > tolerance) out.push_back(first);
    return out;
}

namespace {

// Expects an already closed list; the edge from last to first is not added here. For the square
// (0,0), (1,0), (1,1), (0,1), closed to five points, the cross terms are 0, 1, 1, 0, giving 2 / 2
// = 1. Reversing the order gives -1.
double signed_area_closed(const Contour& pts) {
    const std::size_t m = pts.size();
    if (m < 4) return 0.0;
    double sum = 0.0;
    // Written as i + 1 < m because m - 1 would wrap for an unsigned zero.
    for (std::size_t i = 0; i + 1 < m; ++i) {
        const double a = pts[i].x * pts[i + 1].y;
        const double b = pts[i + 1].x * pts[i].y;
        sum += a - b;
    }
    return sum / 2.0;
}

// Averages the first count points, which lets a caller leave out the repeated closing point. count
// must not be zero, since it is the divisor.
Point2 mean_of(const Contour& pts, std::size_t count) {
    pynum::NeumaierSum sx;
    pynum::NeumaierSum sy;
    for (std::size_t i = 0; i < count; ++i) {
        sx.add(pts[i].x);
        sy.add(pts[i].y);
    }
    const double n = static_cast<double>(count);
    return {sx.value() / n, sy.value() / n};
}

}  // namespace

double signed_area(const Contour& points) { return signed_area_closed(close_contour(points)); }

// Two distinct points are measured there and back because closing adds the return edge: (0,0),
// (3,4) gives 5 + 5 = 10.
double perimeter(const Contour& points) {
    const Contour pts = close_contour(points);
    if (pts.size() < 2) return 0.0;
    pynum::NeumaierSum sum;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        sum.add(std::hypot(pts[i + 1].x - pts[i].x, pts[i + 1].y - pts[i].y));
    }
    return sum.value();
}

// Uses the raw points because closing only repeats an existing one and cannot widen the box.
std::array<double, 4> bounds(const Contour& points) {
    if (points.empty()) return {0.0, 0.0, 0.0, 0.0};
    double min_x = points.front().x;
    double min_y = points.front().y;
    double max_x = min_x;
    double max_y = min_y;
    for (const auto& p : points) {
        min_x = std::min(min_x, p.x);
        min_y = std::min(min_y, p.y);
        max_x = std::max(max_x, p.x);
        max_y = std::max(max_y, p.y);
    }
    return {min_x, min_y, max_x, max_y};
}

// Area-weighted centre of the enclosed region, falling back to a plain mean of points where there
// is no usable area to divide by.
Point2 centroid(const Contour& points) {
    const Contour pts = close_contour(points);
    const std::size_t m = pts.size();
    if (m < 4) {
        if (m == 0) return {0.0, 0.0};
        return mean_of(pts, m);
    }
    const double area = signed_area_closed(close_contour(pts));
    // Collinear or self-cancelling outlines have almost no net area, and the division below would
    // blow up. The count m - 1 keeps the closing point from weighing twice.
    if (std::fabs(area) < 1e-9) return mean_of(pts, m - 1);
    double cx = 0.0;
    double cy = 0.0;
    for (std::size_t i = 0; i + 1 < m; ++i) {
        const double x0 = pts[i].x;
        const double y0 = pts[i].y;
        const double x1 = pts[i + 1].x;
        const double y1 = pts[i + 1].y;
        const double cross = x0 * y1 - x1 * y0;
        cx += (x0 + x1) * cross;
        cy += (y0 + y1) * cross;
    }
    // The signed area is used on purpose: for a clockwise outline the sums and the area are both
    // negative, so the signs cancel. For the unit square, cx sums to 2 + 1 = 3 and 3 / (6 * 1) =
    // 0.5.
    const double factor = 1.0 / (6.0 * area);
    return {cx * factor, cy * factor};
}

// Looks at each edge twice: first for closeness to the boundary, which decides at once, then for a
// crossing of the ray running towards larger x. An odd number of crossings means inside.
bool point_in_polygon(Point2 point, const Contour& polygon) {
    const Contour pts = close_contour(polygon);
    if (pts.size() < 4) return false;
    const double x = point.x;
    const double y = point.y;
    bool inside = false;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        const double x1 = pts[i].x;
        const double y1 = pts[i].y;
        const double x2 = pts[i + 1].x;
        const double y2 = pts[i + 1].y;
        const double dx = x2 - x1;
        const double dy = y2 - y1;
        const double seg_len = std::hypot(dx, dy);
        // Edges this short have no usable direction, and dividing by their squared length would be
        // unstable. They still take part in the crossing test.
        if (seg_len > 1e-9) {
            // Position of the point's projection along the edge, 0 at its start and 1 at its end.
            // Outside that range the nearest spot on the line is not on the edge.
            const double t = ((x - x1) * dx + (y - y1) * dy) / (seg_len * seg_len);
            if (t >= 0.0 && t <= 1.0) {
                const double fx = x1 + t * dx;
                const double fy = y1 + t * dy;
                if (std::hypot(fx - x, fy - y) < 1e-6) return true;
            }
        }
        // One end counts as above only when strictly greater, so a vertex lying on the ray is not
        // counted for both edges passing through it. Horizontal edges never satisfy this, which
        // also keeps y2 - y1 below from being zero.
        if ((y1 > y) != (y2 > y)) {
            const double x_intersect = (x2 - x1) * (y - y1) / (y2 - y1) + x1;
            // In a square from 0 to 2, the point (1,1) crosses only the right edge at x = 2, since
            // 1 < 0 fails on the left one. One toggle leaves it inside.
            if (x < x_intersect) inside = !inside;
        }
    }
    return inside;
}

}  // namespace murvane::contours

// ---- contour analysis and selection ----

namespace murvane::contours {
namespace {

// Per-contour values computed once, so the pairwise nesting loop need not rebuild them for each
// pair.
struct NestingCandidate {
    double abs_area = 0.0;
    std::array<double, 4> box{};
    double magnitude = 0.0;       // largest absolute box coordinate
    bool exactly_closed = false;  // the closed copy ends on its first point exactly
};

// True when point_in_polygon(c, polygon) is certainly false, judged from the polygon's box
// alone. The margin covers the 1e-6 boundary band and rounding in the crossing test. Left of
// the box the crossings only cancel when the closed copy ends exactly on its first point.
bool surely_outside(const NestingCandidate& o, Point2 c) {
    const double scale = std::max({std::fabs(c.x), std::fabs(c.y), o.magnitude, 1.0});
    if (!(scale < 1e100)) return false;  // NaN, infinities, products near overflow
    // The relative part grows with the coordinates because rounding error does too: a scale of
    // 1000 gives 1e-5 + 1e-6 = 1.1e-5.
    const double margin = 1e-5 + 1e-9 * scale;
    // Above or below the box no edge spans the point's y, and to its right no crossing lies
    // further right, so the count stays at zero.
    if (c.y > o.box[3] + margin || c.y < o.box[1] - margin || c.x > o.box[2] + margin) return true;
    return o.exactly_closed && c.x < o.box[0] - margin;
}

// Pads with spaces up to width; right puts the padding before the text. Longer text is appended
// whole, never cut.
void append_padded(std::string& out, const std::string& text, std::size_t width, bool right) {
    std::size_t length = 0;  // code points
    // UTF-8 continuation bytes have the top bits 10 and are skipped, so a multi-byte character
    // takes one column.
    for (unsigned char ch : text) length += (ch & 0xC0) != 0x80 ? 1 : 0;
    const std::string pad(length < width ? width - length : 0, ' ');
    if (right) out += pad;
    out += text;
    if (!right) out += pad;
}

}  // namespace

std::vector<ContourInfo> analyze_contours(const Contours& contours) {
    const std::size_t n = contours.size();
    std::vector<Point2> centres;
    centres.reserve(n);
    for (const auto& c : contours) centres.push_back(centroid(c));

    std::vector<double> areas(n);
    std::vector<NestingCandidate> candidates(n);
    for (std::size_t i = 0; i < n; ++i) {
        areas[i] = signed_area(contours[i]);
        auto& cand = candidates[i];
        cand.abs_area = std::fabs(areas[i]);
        cand.box = bounds(contours[i]);
        const Contour closed = close_contour(contours[i]);
        // Compares exactly, not within the closing tolerance, because a small gap left by
        // close_contour can leave one crossing unpaired.
        cand.exactly_closed = !closed.empty() && closed.front() == closed.back();
        for (double v : cand.box) cand.magnitude = pynum::py_max(cand.magnitude, std::fabs(v));
    }
    // Only strictly larger contours can enclose: walk them largest first and stop at the
    // first that is not larger. NaN areas sort last and enclose nothing.
    std::vector<std::size_t> by_area(n);
    for (std::size_t i = 0; i < n; ++i) by_area[i] = i;
    auto sort_key = [&](std::size_t i) {
        const double a = candidates[i].abs_area;
        // A comparison involving NaN would break the strict ordering that sorting requires.
        // Absolute areas are never negative, so -1 falls behind them all.
        return std::isnan(a) ? -1.0 : a;
    };
    std::stable_sort(by_area.begin(), by_area.end(),
                     [&](std::size_t a, std::size_t b) { return sort_key(a) > sort_key(b); });

    std::vector<ContourInfo> infos;
    infos.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double abs_a = candidates[i].abs_area;
        const Point2 c = centres[i];
        int depth = 0;
        for (std::size_t o : by_area) {
            // Stopping here is valid only because by_area is in descending order. The strict test
            // also excludes the contour itself and any duplicate of equal area, and a NaN on
            // either side ends the walk.
            if (!(candidates[o].abs_area > abs_a)) break;
            if (surely_outside(candidates[o], c)) continue;
            if (point_in_polygon(c, contours[o])) ++depth;
        }
        const auto& box = candidates[i].box;
        const std::size_t closed_size = close_contour(contours[i]).size();
        ContourInfo info;
        // select_contours subtracts this 1 again to find the contour, so the two must change
        // together.
        info.index = static_cast<int>(i + 1);
        // A square given as four points closes to five and reports 4. The zero check keeps the
        // unsigned subtraction from wrapping.
        info.points = closed_size > 0 ? static_cast<int>(closed_size - 1) : 0;
        info.perimeter_mm = perimeter(contours[i]);
        info.area_mm2 = abs_a;
        info.signed_area_mm2 = areas[i];
        info.width_mm = box[2] - box[0];
        info.height_mm = box[3] - box[1];
        info.min_x = box[0];
        info.min_y = box[1];
        info.max_x = box[2];
        info.max_y = box[3];
        info.centroid_x = c.x;
        info.centroid_y = c.y;
        // Zero and NaN areas also end up as "CW", since only a positive area passes the test.
        info.orientation = areas[i] > 0.0 ? "CCW" : "CW";
        info.nesting_depth = depth;
        // A plate has depth 0 and is outer, a cut-out in it has depth 1 and is a hole, and an
        // island inside that cut-out has depth 2 and is outer again.
        info.role = depth % 2 == 0 ? "outer" : "hole";
        infos.push_back(std::move(info));
    }
    return infos;
}

// Splits at commas and strips each piece. Blank pieces are skipped, so "1,,3" reads as 1 and 3,
// and an empty text gives an empty list.
std::vector<std::int64_t> parse_indices(std::string_view value) {
    // Turns an overflow into the ValueError callers expect, quoting the stripped text; other parse
    // errors pass through unchanged.
    auto read_int = [](std::string_view text) {
        try {
            return pynum::parse_int(text);
        } catch (const errors::OverflowError&) {
            throw errors::ValueError("Number out of range: " + pynum::quote_text(pynum::strip(text)));
        }
    };
    auto too_many = [&]() {
        return errors::ValueError("Number list " + pynum::quote_text(value) + " expands to more than " +
                                  pynum::str(MAX_PARSED_INDICES) + " numbers.");
    };

    std::vector<std::int64_t> result;
    std::unordered_set<std::int64_t> seen;
    // Counts numbers before repeats are dropped, so "1,1,1" uses up three of the allowance. This
    // bounds the work done as well as the result size.
    std::uint64_t expanded = 0;
    auto add = [&](std::int64_t v) {
        if (seen.insert(v).second) result.push_back(v);
    };
    std::size_t start = 0;
    // The comparison includes equality so that the text after the last comma is still handled;
    // start then becomes size + 1 and ends the loop.
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string_view::npos) comma = value.size();
        const std::string_view piece = pynum::strip(value.substr(start, comma - start));
        start = comma + 1;
        if (piece.empty()) continue;
        // The first hyphen always separates two bounds, so a leading minus is not read as a sign.
        const std::size_t hyphen = piece.find('-');
        if (hyphen == std::string_view::npos) {
            if (++expanded > static_cast<std::uint64_t>(MAX_PARSED_INDICES)) throw too_many();
            add(read_int(piece));
            continue;
        }
        std::int64_t lo = read_int(piece.substr(0, hyphen));
        std::int64_t hi = read_int(piece.substr(hyphen + 1));
        // Bounds may come in either order: "7-5" expands to 5, 6, 7.
        if (hi < lo) std::swap(lo, hi);
        // The span as unsigned cannot overflow even across the whole int64 range.
        const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
        // The span is tested alone first, so the sum in the second test cannot wrap. For "5-7" the
        // span is 2 and three numbers are counted. The check must come before the loop that fills
        // the list.
        if (span >= static_cast<std::uint64_t>(MAX_PARSED_INDICES) ||
            expanded + span + 1 > static_cast<std::uint64_t>(MAX_PARSED_INDICES)) {
            throw too_many();
        }
        expanded += span + 1;
        // The exit test sits after the add, so the last value is included and v is never
        // incremented past the largest int64.
        for (std::int64_t v = lo;; ++v) {
            add(v);
            if (v == hi) break;
        }
    }
    return result;
}

// Depth and role come from the complete list, so a selected hole keeps its role even when the
// contour around it is not selected.
ContourSelection select_contours(const Contours& contours, std::string_view mode,
                                 std::optional<std::string_view> indices) {
    ContourSelection out;
    out.all_infos = analyze_contours(contours);
    const auto& all = out.all_infos;
    // With an index text present, mode is not looked at, so an unknown mode raises no error here.
    if (indices && !indices->empty()) {
        const std::vector<std::int64_t> wanted_list = parse_indices(*indices);
        const std::unordered_set<std::int64_t> wanted(wanted_list.begin(), wanted_list.end());
        // Walks the records rather than the request, so "7,2" returns 2 then 7, and numbers that
        // match no contour are silently ignored.
        for (const auto& info : all) {
            if (wanted.contains(info.index)) out.infos.push_back(info);
        }
    } else if (mode == "all") {
        out.infos = all;
    } else if (mode == "outer-only" || mode == "holes-only") {
        const std::string_view role = mode == "outer-only" ? "outer" : "hole";
        for (const auto& info : all) {
            if (info.role == role) out.infos.push_back(info);
        }
    } else if (mode == "largest") {
        const ContourInfo* best = nullptr;
        for (const auto& info : all) {
            // The strict comparison keeps the earliest contour when areas tie.
            if (best == nullptr || info.area_mm2 > best->area_mm2) best = &info;
        }
        if (best != nullptr) out.infos.push_back(*best);
    } else {
        throw errors::ValueError("Unknown contour mode: " + std::string(mode));
    }
    out.contours.reserve(out.infos.size());
    // Contours are copied in the order of infos, so both lists match position by position.
    for (const auto& info : out.infos) out.contours.push_back(contours[static_cast<std::size_t>(info.index - 1)]);
    return out;
}

std::string format_contour_table(const std::vector<ContourInfo>& infos) {
    std::string out = "# | role  | pts | size mm       | area m2 | perimeter mm | bbox min -> max\n";
    out += std::string(74, '-');
    for (const auto& info : infos) {
        // The line feed goes before each row, which is why the table ends without one.
        out += '\n';
        out += pynum::format(std::int64_t{info.index}, ">2");
        out += " | ";
        append_padded(out, info.role, 5, false);
        out += " | ";
        out += pynum::format(std::int64_t{info.points}, ">3");
        out += " | ";
        out += pynum::format(info.width_mm, ">7.1f");
        out += " x ";
        // Width is right-aligned and height left-aligned so that both sit against the x between
        // them.
        out += pynum::format(info.height_mm, "<7.1f");
        out += " | ";
        // One square metre is 1,000,000 square millimetres: a 500 x 200 mm rectangle, 100000 mm2,
        // prints as 0.1000.
        out += pynum::format(info.area_mm2 / 1000000.0, ">7.4f");
        out += " | ";
        out += pynum::format(info.perimeter_mm, ">12.1f");
        out += " | (";
        out += pynum::format_fixed(info.min_x, 1);
        out += ",";
        out += pynum::format_fixed(info.min_y, 1);
        out += ") -> (";
        out += pynum::format_fixed(info.max_x, 1);
        out += ",";
        out += pynum::format_fixed(info.max_y, 1);
        out += ")";
    }
    return out;
}

}  // namespace murvane::contours
