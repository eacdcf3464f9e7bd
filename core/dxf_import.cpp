/*
 * Turns the text of a DXF drawing into closed contours and open paths in millimetres. The text is
 * split into code/value pairs, the pairs are grouped into entities, and supported entities become
 * point paths that are joined and closed in repeated passes. The import tolerance is first
 * converted to drawing units, so joining works on native coordinates and scaling comes last. A
 * separate entry point prepares finished contours and open paths for slicing, with looser limits
 * derived from the size of the open paths. The closing helpers return a path together with a flag
 * that tells whether it is now closed.
 */
#include "core/dxf_import.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <limits>
#include <locale.h>
#include <numbers>
#include <unordered_map>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/input_file.h"
#include "core/pynum.h"
#include "core/request_limits.h"
#include "core/text_io.h"

namespace murvane::dxf_import {

namespace {

// Changes only a to z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

constexpr double DEG_TO_RAD = std::numbers::pi / 180.0;
constexpr double RAD_TO_DEG = 180.0 / std::numbers::pi;
constexpr double TWO_PI = 2.0 * std::numbers::pi;

// Zero and NaN would make the segment count meaningless. A negative step passes here; its negative
// count is then lifted to the minimum that sample_arc and sample_circle apply.
void check_step(double step_deg) {
    if (std::isnan(step_deg) || step_deg == 0.0) {
        throw errors::ValueError("Arc step must be a number other than zero, got " + request_limits::number_text(step_deg) + ".");
    }
}

// The limit is tested before the cast, because converting a double outside the range of int64 is
// undefined. The negated comparison also refuses NaN, which a plain "greater than" test would let
// through.
std::int64_t bounded_count(double count, const char* what) {
    if (!(count <= static_cast<double>(MAX_CURVE_POINTS))) {
        throw errors::ValueError(std::string("DXF ") + what + " needs more than " + pynum::str(MAX_CURVE_POINTS) +
                                 " points at this arc step; use a larger arc step.");
    }
    return static_cast<std::int64_t>(count);
}

}  // namespace

// The code indexes the table directly, so the range test has to come first. Code 1 gives 25.4 and
// code 5 gives 10.0; code 0 gives 1.0 and still counts as known, while a code outside 0 to 10
// gives 1.0 with known set to false.
double insunits_to_mm(std::int64_t code, bool& known) {
    static const double table[] = {1.0, 25.4, 304.8, 1609344.0, 1.0, 10.0, 1000.0, 1000000.0, 0.0000254, 0.0254, 914.4};
    known = code >= 0 && code <= 10;
    return known ? table[code] : 1.0;
}

namespace detail {

// ---- reading layer ----


std::vector<Pair> read_pairs_from_text(std::string_view text) {
    std::vector<std::string_view> lines;
    lines.reserve(text.size() / 8 + 1);
    std::size_t start = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            lines.push_back(text.substr(start, i - start));
            // CR LF is one line end. Without this skip the LF would add an empty line and shift
            // every code/value pairing after it.
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    // Keeps a last line that has no line end; text that does end in one gains no extra empty line.
    if (start < n) lines.push_back(text.substr(start));
    std::vector<Pair> pairs;
    pairs.reserve(lines.size() / 2);
    // Codes and values alternate by line, so an odd line left over at the end has no partner and
    // is dropped.
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
        pairs.emplace_back(pynum::strip(lines[i]), pynum::strip(lines[i + 1]));
    }
    return pairs;
}

// Checks the whole spelling by hand before converting, because strtod alone would also take "inf",
// "nan", hexadecimal, or the leading part of "12abc". "5.", ".5" and "-3e2" pass; ".", "1e" and an
// empty value do not.
std::optional<double> read_number(std::string_view raw) {
    std::string_view s = pynum::strip(raw);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    // The locale is passed explicitly, so the process-wide one cannot change which decimal sign is
    // expected.
    const double v = strtod_l(std::string(s).c_str(), nullptr, pynum::c_locale());
    // Well-formed text can still overflow: "1e999" converts to infinity and is refused here.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

namespace {

// Goes through read_number, so "1.0" is accepted and "1.9" truncates to 1. The upper bound is
// exclusive because 2^63 is exact as a double but does not fit in int64; the test must come before
// the cast.
std::optional<std::int64_t> read_integer(std::string_view value) {
    const auto v = read_number(value);
    if (!v) return std::nullopt;
    const double t = std::trunc(*v);
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

}  // namespace

// Looks for the value within the five pairs after the variable name. The first code 70 found there
// decides, even if it does not read as a number, in which case the result is empty.
std::optional<std::int64_t> read_insunits(const std::vector<Pair>& pairs) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (pairs[i].first != "9" || upper_ascii(pairs[i].second) != "$INSUNITS") continue;
        for (std::size_t k = i + 1; k < pairs.size() && k <= i + 5; ++k) {
            if (pairs[k].first == "70") return read_integer(pairs[k].second);
        }
    }
    return std::nullopt;
}

// Groups the pairs of the ENTITIES section by entity: each code 0 opens a chunk that runs up to
// the next code 0. The pairs 0/LINE, 10/1, 20/2, 0/ENDSEC give one LINE chunk holding the two
// coordinate pairs; the marker itself survives only as the type name.
std::vector<std::pair<std::string, Chunk>> entity_chunks(const std::vector<Pair>& pairs) {
    std::vector<std::pair<std::string, Chunk>> out;
    bool inside = false;
    std::size_t i = 0;
    while (i < pairs.size()) {
        const auto& [code, value] = pairs[i];
        if (code == "0" && upper_ascii(value) == "SECTION" && i + 1 < pairs.size() && pairs[i + 1].first == "2" &&
            upper_ascii(pairs[i + 1].second) == "ENTITIES") {
            inside = true;
            i += 2;
            continue;
        }
        // Ends the scan for good, so later sections add nothing. If the pairs run out before
        // ENDSEC, the entities gathered so far are still returned.
        if (inside && code == "0" && upper_ascii(value) == "ENDSEC") break;
        if (inside && code == "0") {
            std::string type = upper_ascii(value);
            Chunk chunk;
            std::size_t k = i + 1;
            while (k < pairs.size() && pairs[k].first != "0") chunk.push_back(pairs[k++]);
            out.emplace_back(std::move(type), std::move(chunk));
            // k stands on the next code 0 or at the end, so that marker is examined afresh as an
            // entity or as ENDSEC.
            i = k;
            continue;
        }
        ++i;
    }
    return out;
}

// Collects the readable numbers of each group code in file order. A code whose values are all
// unreadable still gets an entry with an empty vector, so callers must test for emptiness as well
// as presence.
std::map<std::string, std::vector<double>, std::less<>> float_map(const Chunk& chunk) {
    std::map<std::string, std::vector<double>, std::less<>> out;
    for (const auto& [code, value] : chunk) {
        auto it = out.find(code);
        if (it == out.end()) it = out.emplace(std::string(code), std::vector<double>{}).first;
        if (auto v = read_number(value)) it->second.push_back(*v);
    }
    return out;
}

// The first pair with this code decides: if its value is unreadable the default is returned, and a
// later duplicate is not tried.
std::int64_t int_first(const Chunk& chunk, std::string_view code, std::int64_t default_value) {
    for (const auto& [c, value] : chunk) {
        if (c == code) return read_integer(value).value_or(default_value);
    }
    return default_value;
}

// ---- entity geometry ----

namespace {

std::optional<double> first_value(const std::map<std::string, std::vector<double>, std::less<>>& m,
                                  std::string_view code) {
    const auto it = m.find(code);
    if (it == m.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
}

// Pairs each x with the next y; other codes in between do not disturb this. The sequence 10=1,
// 20=2, 10=3, 10=4, 20=5 gives (1,2) and (4,5). An unreadable x clears the pending one, so the y
// after it cannot attach to a stale value.
Path pair_vertices(const Chunk& chunk) {
    Path pts;
    double pending_x = 0.0;
    bool has_pending = false;
    for (const auto& [code, value] : chunk) {
        if (code == "10") {
            const auto x = read_number(value);
            has_pending = x.has_value();
            pending_x = x.value_or(0.0);
        } else if (code == "20" && has_pending) {
            if (auto y = read_number(value)) pts.push_back({pending_x, *y});
            has_pending = false;
        }
    }
    return pts;
}

}  // namespace

// All four coordinates must be present. A zero-length line is still returned with two points, as
// duplicates are removed only when segments are joined.
std::optional<Path> parse_line(const Chunk& chunk) {
    const auto m = float_map(chunk);
    const auto x1 = first_value(m, "10");
    const auto y1 = first_value(m, "20");
    const auto x2 = first_value(m, "11");
    const auto y2 = first_value(m, "21");
    if (!x1 || !y1 || !x2 || !y2) return std::nullopt;
    return Path{{*x1, *y1}, {*x2, *y2}};
}

// The two-point minimum is tested before duplicates are removed, so the result may shrink to a
// single point; callers must check its size again.
std::optional<Path> parse_lwpolyline(const Chunk& chunk, double tolerance) {
    Path pts = pair_vertices(chunk);
    if (pts.size() < 2) return std::nullopt;
    const std::int64_t flags = int_first(chunk, "70", 0);
    // Bit 1 of code 70 marks a closed polyline. The first point is appended only when the ends lie
    // apart; ends already within tolerance are snapped together by close_if_needed instead.
    if ((flags & 1) != 0 && dist(pts.front(), pts.back()) > tolerance) pts.push_back(pts.front());
    return dedupe_consecutive(close_if_needed(pts, tolerance), tolerance);
}

// Uses the 10/20 pairs as polyline vertices as they stand, joined by straight segments; no curve
// is evaluated.
std::optional<Path> parse_spline_as_polyline(const Chunk& chunk, double tolerance) {
    Path pts = pair_vertices(chunk);
    if (pts.size() < 2) return std::nullopt;
    return dedupe_consecutive(close_if_needed(pts, tolerance), tolerance);
}

std::optional<Path> parse_arc(const Chunk& chunk, double step_deg) {
    const auto m = float_map(chunk);
    const auto cx = first_value(m, "10");
    const auto cy = first_value(m, "20");
    const auto r = first_value(m, "40");
    const auto a0 = first_value(m, "50");
    const auto a1 = first_value(m, "51");
    if (!cx || !cy || !r || !a0 || !a1) return std::nullopt;
    return sample_arc(*cx, *cy, *r, *a0, *a1, step_deg);
}

std::optional<Path> parse_circle(const Chunk& chunk, double step_deg) {
    const auto m = float_map(chunk);
    const auto cx = first_value(m, "10");
    const auto cy = first_value(m, "20");
    const auto r = first_value(m, "40");
    if (!cx || !cy || !r) return std::nullopt;
    return sample_circle(*cx, *cy, *r, step_deg);
}

// Samples from start to end in the direction of growing angle, both ends included. An end at or
// before the start is moved on by whole turns: 350 to 10 degrees becomes 350 to 370, and a step of
// 6 then gives 4 segments and 5 points. Equal angles give a full turn.
Path sample_arc(double cx, double cy, double radius, double start_deg, double end_deg, double step_deg) {
    check_step(step_deg);
    const double start = start_deg * DEG_TO_RAD;
    double end = end_deg * DEG_TO_RAD;
    if (end <= start) {
        // Whole turns in one step, then single turns as the one-by-one loop would add them.
        const double gap_turns = std::floor((start - end) / TWO_PI);
        // With a gap of 100.5 turns, 99 are added at once and 1.5 remain, so the loop adds two
        // more. Leaving the last turns to the loop lets it settle exactly where the end passes the
        // start.
        if (gap_turns > 4.0) end += (gap_turns - 1.0) * TWO_PI;
        for (int turn = 0; end <= start; ++turn) {
            // At huge magnitudes a turn no longer changes the value.
            if (turn > 8) throw errors::ValueError("DXF ARC angles are out of range.");
            end += TWO_PI;
        }
    }
    const double sweep = end - start;
    const double raw = std::ceil((sweep * RAD_TO_DEG) / step_deg);
    // At least two segments, so even a tiny arc keeps a middle point. The limit is enforced before
    // memory is reserved.
    const std::int64_t n = bounded_count(std::max(2.0, raw), "ARC");
    Path pts;
    pts.reserve(static_cast<std::size_t>(n) + 1);
    for (std::int64_t i = 0; i <= n; ++i) {
        // Each angle is computed from its index rather than by adding up steps, so rounding errors
        // do not accumulate along the arc.
        const double angle = start + (sweep * static_cast<double>(i)) / static_cast<double>(n);
        pts.push_back({cx + radius * std::cos(angle), cy + radius * std::sin(angle)});
    }
    return pts;
}

// A step of 10 degrees gives 36 segments and 37 points; coarse steps are held to at least 12
// segments.
Path sample_circle(double cx, double cy, double radius, double step_deg) {
    check_step(step_deg);
    const double raw = std::ceil(360.0 / step_deg);
    const std::int64_t n = bounded_count(std::max(12.0, raw), "CIRCLE");
    Path pts;
    pts.reserve(static_cast<std::size_t>(n) + 1);
    for (std::int64_t i = 0; i < n; ++i) {
        const double angle = (TWO_PI * static_cast<double>(i)) / static_cast<double>(n);
        pts.push_back({cx + radius * std::cos(angle), cy + radius * std::sin(angle)});
    }
    // Copies the first point instead of sampling a full turn, whose sine and cosine could differ
    // from the start by rounding. The ring is therefore closed exactly.
    pts.push_back(pts.front());
    return pts;
}

Path scale_points(const Path& points, double scale) {
    if (scale == 1.0) return points;
    Path out;
    out.reserve(points.size());
    for (const auto& p : points) out.push_back({p.x * scale, p.y * scale});
    return out;
}

// ---- closing repair ----

double dist(Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Edits the argument in place and returns the same object. It moves the last point onto the first
// but does not add one, so a path with a wider gap stays as it was.
Path& close_if_needed(Path& points, double tolerance) {
    if (points.size() >= 2 && dist(points.front(), points.back()) <= tolerance) points.back() = points.front();
    return points;
}

// Compares with the last point kept, not with the previous input point, so small steps add up: at
// tolerance 1, x values 0, 0.6 and 1.2 keep 0 and 1.2. The final point can be dropped too, which
// may leave a ring within tolerance of its start rather than exactly on it.
Path dedupe_consecutive(const Path& points, double tolerance) {
    if (points.empty()) return points;
    Path out;
    out.reserve(points.size());
    out.push_back(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (dist(points[i], out.back()) > tolerance) out.push_back(points[i]);
    }
    return out;
}

// True only when the ends of each segment lie on opposite sides of the other, so touching ends and
// collinear overlap do not count. For (0,0)-(2,2) against (0,2)-(2,0) the products are 4, -4, -4
// and 4, which is a crossing. eps is compared with a cross product, so it has the scale of an
// area, not of a distance.
bool segment_intersection_strict(Point2 a, Point2 b, Point2 c, Point2 d, double eps) {
    auto orient = [](Point2 p, Point2 q, Point2 r) { return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x); };
    const double o1 = orient(a, b, c);
    const double o2 = orient(a, b, d);
    const double o3 = orient(c, d, a);
    const double o4 = orient(c, d, b);
    const bool ab = (o1 > eps && o2 < -eps) || (o1 < -eps && o2 > eps);
    const bool cd = (o3 > eps && o4 < -eps) || (o3 < -eps && o4 > eps);
    return ab && cd;
}

namespace {

struct SegmentStats {
    std::vector<double> lengths;  // > 1e-9, ascending
    double perimeter = 0.0;
    // Relies on the ascending order. With an even count it takes the upper of the two middle
    // values: 1, 2, 3, 4 gives 3.
    double median() const { return lengths.empty() ? 0.0 : lengths[lengths.size() / 2]; }
};

SegmentStats segment_stats(const Path& pts) {
    SegmentStats s;
    for (std::size_t i = 1; i < pts.size(); ++i) {
        const double len = dist(pts[i - 1], pts[i]);
        if (len > 1e-9) s.lengths.push_back(len);
    }
    std::sort(s.lengths.begin(), s.lengths.end());
    // Adds the sorted lengths from small to large, which keeps rounding loss low. Segments of 1e-9
    // or less are left out of the perimeter as well as the median.
    for (double v : s.lengths) s.perimeter += v;
    return s;
}

struct Box {
    double min_x, min_y, max_x, max_y;
    double width() const { return max_x - min_x; }
    double height() const { return max_y - min_y; }
};

// Needs at least one point, because the box starts from the first one.
Box box_of(const Path& pts) {
    Box b{pts.front().x, pts.front().y, pts.front().x, pts.front().y};
    for (const auto& p : pts) {
        b.min_x = std::min(b.min_x, p.x);
        b.min_y = std::min(b.min_y, p.y);
        b.max_x = std::max(b.max_x, p.x);
        b.max_y = std::max(b.max_y, p.y);
    }
    return b;
}

// Tests the segment that would join the last point to the first. The path's first and last
// segments are skipped because they share an end with it: with 5 points, only segments 1-2 and 2-3
// are tested.
bool closing_segment_crosses(const Path& pts) {
    const std::size_t n = pts.size();
    for (std::size_t i = 1; i + 2 < n; ++i) {
        if (segment_intersection_strict(pts.back(), pts.front(), pts[i], pts[i + 1])) return true;
    }
    return false;
}

}  // namespace

// The widest gap that may be closed without being asked for: the smallest of four limits, but no
// less than the tolerance. For the open corners (0,0), (10,0), (10,10), (0,10) they are 25, 25,
// about 0.71 and 0.6, so a tolerance of 0.1 gives 0.6 and the missing side of 10 stays open.
double adaptive_close_limit(const Path& points, double tolerance) {
    if (points.size() < 4) return pynum::py_max(0.0, tolerance);
    const SegmentStats s = segment_stats(points);
    if (s.lengths.empty()) return pynum::py_max(0.0, tolerance);
    const Box b = box_of(points);
    const double diagonal = std::hypot(b.width(), b.height());
    const double adaptive = std::min({25.0, 2.5 * s.median(), 0.05 * diagonal, 0.02 * s.perimeter});
    return pynum::py_max(tolerance, adaptive);
}

// Closes a path when the gap is small for its size and the closed shape is sound. When it refuses,
// the returned path is still the cleaned one, not the input.
std::pair<Path, bool> adaptively_close_path(const Path& points, double tolerance) {
    // Cleans with only a fiftieth of the tolerance, so fine detail survives; the full tolerance is
    // used for the gap alone.
    Path pts = dedupe_consecutive(points, pynum::py_max(0.02 * tolerance, 1e-9));
    if (pts.size() < 3) return {std::move(pts), false};
    const double gap = dist(pts.front(), pts.back());
    if (gap <= tolerance) {
        // Ends within tolerance are snapped together without the crossing and area tests below,
        // which guard only the longer closing segments.
        pts.back() = pts.front();
        return {std::move(pts), true};
    }
    if (gap > adaptive_close_limit(pts, tolerance)) return {std::move(pts), false};
    if (closing_segment_crosses(pts)) return {std::move(pts), false};
    // The closing point goes on a copy, so a refusal below can still return the path as open.
    Path closed = pts;
    closed.push_back(pts.front());
    double area2 = 0.0;
    for (std::size_t i = 0; i + 1 < closed.size(); ++i) {
        area2 += closed[i].x * closed[i + 1].y - closed[i + 1].x * closed[i].y;
    }
    const Box b = box_of(pts);
    const double bbox_area = pynum::py_max(0.0, b.width() * b.height());
    // area2 is twice the enclosed area. A path that runs out and back along itself encloses almost
    // nothing and must not become a contour: with a 100 by 100 box the area has to exceed 0.1.
    if (std::fabs(area2) * 0.5 <= pynum::py_max(1e-9, 1e-5 * bbox_area)) return {std::move(pts), false};
    return {std::move(closed), true};
}

// Shoelace sum, positive when the points run counter-clockwise with y upwards. An open path is
// measured as if its last point were joined to the first: (0,0), (1,0), (1,1), (0,1) gives +1.
double signed_area(const Path& points) {
    if (points.size() < 3) return 0.0;
    const bool closed = dist(points.front(), points.back()) <= 1e-9;
    const std::size_t n = points.size();
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) sum += points[i].x * points[i + 1].y - points[i + 1].x * points[i].y;
    if (!closed) sum += points[n - 1].x * points[0].y - points[0].x * points[n - 1].y;
    return 0.5 * sum;
}

// Pools the box and segment lengths of all paths into one set of figures. Gaps between paths are
// not counted as segments, and input with no points returns a default ScaleMetrics.
ScaleMetrics path_scale_metrics(const Paths& paths) {
    bool any = false;
    Box b{0, 0, 0, 0};
    std::vector<double> lengths;
    for (const auto& path : paths) {
        for (std::size_t i = 0; i < path.size(); ++i) {
            const auto& p = path[i];
            // The box starts from the first real point; starting from zeros would stretch it to
            // the origin.
            if (!any) {
                b = {p.x, p.y, p.x, p.y};
                any = true;
            }
            b.min_x = std::min(b.min_x, p.x);
            b.min_y = std::min(b.min_y, p.y);
            b.max_x = std::max(b.max_x, p.x);
            b.max_y = std::max(b.max_y, p.y);
            if (i > 0) {
                const double len = dist(path[i - 1], p);
                if (len > 1e-9) lengths.push_back(len);
            }
        }
    }
    if (!any) return {};
    std::sort(lengths.begin(), lengths.end());
    ScaleMetrics m;
    m.diagonal = std::hypot(b.width(), b.height());
    m.median = lengths.empty() ? 0.0 : lengths[lengths.size() / 2];
    for (double v : lengths) m.perimeter += v;
    return m;
}

// A more lenient closer than adaptively_close_path: it accepts wider gaps, but asks for at least
// five distinct points and a much larger enclosed area in return.
std::pair<Path, bool> safe_force_close(const Path& points, double tolerance) {
    Path pts = dedupe_consecutive(points, pynum::py_max(1e-7, 0.02 * tolerance));
    if (pts.size() < 5) return {std::move(pts), false};
    if (dist(pts.front(), pts.back()) <= pynum::py_max(tolerance, 1e-6)) {
        pts.back() = pts.front();
        return {std::move(pts), true};
    }
    const Box b = box_of(pts);
    const double diagonal = std::hypot(b.width(), b.height());
    const double bbox_area = pynum::py_max(0.0, b.width() * b.height());
    if (diagonal <= 1e-9 || bbox_area <= 1e-9) return {std::move(pts), false};
    const SegmentStats s = segment_stats(pts);
    if (s.lengths.empty()) return {std::move(pts), false};
    const double gap = dist(pts.front(), pts.back());
    // For (0,0), (10,0), (10,10), (0,10), (0,4) the limits are 120, about 4.95, 5.4 and 120, so
    // the gap of 4 is accepted. adaptively_close_path would stop at about 0.71 for the same path.
    const double max_gap =
        pynum::py_max(tolerance, std::min({120.0, 0.35 * diagonal, 0.15 * s.perimeter, 12.0 * s.median()}));
    if (gap > max_gap) return {std::move(pts), false};
    const double area = std::fabs(signed_area(pts));
    // signed_area already includes the missing edge, so this measures the shape as it would be
    // closed. It must fill at least 1.5 percent of its box.
    if (area < pynum::py_max(1e-6, 0.015 * bbox_area)) return {std::move(pts), false};
    if (closing_segment_crosses(pts)) return {std::move(pts), false};
    pts.push_back(pts.front());
    return {std::move(pts), true};
}

}  // namespace detail

using namespace detail;

// ---- joining ----

namespace {

// Grid of path end points, so each join looks only at ends near the chain. Every cell lists
// its paths in ascending order (they are entered in order), so the lowest index that joins is
// found by walking each nearby list from its front, without gathering and sorting candidates.
class EndIndex {
public:
    // With cells as wide as the tolerance, two points within tolerance are at most one cell apart
    // in each direction. A zero or non-finite tolerance cannot be a cell size, so 1.0 replaces it;
    // the join test still decides. Every path must hold at least one point.
    EndIndex(const Paths& work, double tolerance) {
        cell_ = tolerance > 0.0 && std::isfinite(tolerance) ? tolerance : 1.0;
        for (std::size_t i = 0; i < work.size(); ++i) {
            insert(work[i].front(), i);
            insert(work[i].back(), i);
        }
    }

    // The lowest path index, among the paths with an end within one cell of `a` or of `b`, that
    // is alive and accepted by `joins`.
    template <class Joins>
    std::optional<std::size_t> lowest(Point2 a, Point2 b, const std::vector<char>& alive, const Joins& joins) {
        std::optional<std::size_t> best;
        for (const Point2 p : {a, b}) {
            const auto [cx, cy] = cell_of(p);
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
                for (std::int64_t dy = -1; dy <= 1; ++dy) {
                    const auto it = cells_.find(key(cx + dx, cy + dy));
                    if (it == cells_.end()) continue;
                    Cell& cell = it->second;
                    // Paths that left the pool at the front of the list never come back.
                    while (cell.head < cell.paths.size() && !alive[cell.paths[cell.head]]) ++cell.head;
                    for (std::size_t k = cell.head; k < cell.paths.size(); ++k) {
                        const std::size_t c = cell.paths[k];
                        // The list is ascending, so from here on it can offer nothing lower than
                        // the best already found.
                        if (best && c >= *best) break;
                        if (alive[c] && joins(c)) {
                            best = c;
                            break;
                        }
                    }
                }
            }
        }
        return best;
    }

private:
    struct Cell {
        std::vector<std::size_t> paths;
        std::size_t head = 0;
    };
    // Casting a double outside the integer range is undefined, so far coordinates are clamped and
    // NaN goes to the lower limit. Points that share an edge cell this way are only candidates;
    // the distance test still separates them. The limit also leaves room for the neighbour
    // offsets.
    static std::int64_t clamp_cell(double v) {
        constexpr double LIMIT = 1e15;
        if (!(v > -LIMIT)) return static_cast<std::int64_t>(-LIMIT);
        if (!(v < LIMIT)) return static_cast<std::int64_t>(LIMIT);
        return static_cast<std::int64_t>(std::floor(v));
    }
    std::pair<std::int64_t, std::int64_t> cell_of(Point2 p) const {
        return {clamp_cell(p.x / cell_), clamp_cell(p.y / cell_)};
    }
    // Unsigned arithmetic wraps without undefined behaviour. If two cells share a key their lists
    // merge, which only adds candidates for the join test to reject.
    static std::uint64_t key(std::int64_t x, std::int64_t y) {
        return static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ULL ^ (static_cast<std::uint64_t>(y) + 0x632BE59BD9B4E019ULL);
    }
    void insert(Point2 p, std::size_t index) {
        const auto [cx, cy] = cell_of(p);
        std::vector<std::size_t>& paths = cells_[key(cx, cy)].paths;
        // A path with both ends in one cell is listed once. Paths are inserted in index order, so
        // comparing with the last entry is enough and the lists stay ascending.
        if (paths.empty() || paths.back() != index) paths.push_back(index);
    }

    double cell_;
    std::unordered_map<std::uint64_t, Cell> cells_;
};

}  // namespace

// Joins greedily: each chain starts from the lowest unused path and keeps taking the
// lowest-numbered path that touches either end. The result therefore depends on the input order,
// but not on the order in which the hash map holds its cells.
Paths connect_segments(const Paths& segments, double tolerance) {
    Paths work;
    work.reserve(segments.size());
    for (const auto& s : segments) {
        if (s.size() >= 2) work.push_back(s);
    }
    const double t = tolerance;
    EndIndex index(work, t);
    std::vector<char> alive(work.size(), 1);
    Paths out;
    std::size_t next_start = 0;
    while (true) {
        while (next_start < work.size() && !alive[next_start]) ++next_start;
        if (next_start >= work.size()) break;
        // The starting path leaves the pool at once, so the chain cannot join itself, and its
        // points can be moved out because dead paths are not read again.
        alive[next_start] = 0;
        // The chain grows at both ends; a deque-like pair of vectors keeps prepends cheap.
        Path front_part;  // reversed: front_part.back() is the chain's first point
        Path back_part = std::move(work[next_start]);
        auto chain_first = [&]() -> const Point2& { return front_part.empty() ? back_part.front() : front_part.back(); };
        while (true) {
            const Point2 first = chain_first();
            const Point2 last = back_part.back();
            const auto joins = [&](std::size_t c) {
                const Path& s = work[c];
                return dist(last, s.front()) <= t || dist(last, s.back()) <= t || dist(first, s.back()) <= t ||
                       dist(first, s.front()) <= t;
            };
            const std::optional<std::size_t> found = index.lowest(last, first, alive, joins);
            if (!found) break;
            const std::size_t c = *found;
            const Path& s = work[c];
            const Point2 s0 = s.front();
            const Point2 sn = s.back();
            // The chain's end is tried before its start, and the path is reversed where its far
            // end is the one that matches. The +1 skips the joint, so the chain's own point stays
            // there: (0,0)-(1,0) followed by (2,0)-(1,0) appends only (2,0).
            if (dist(last, s0) <= t) {
                back_part.insert(back_part.end(), s.begin() + 1, s.end());
            } else if (dist(last, sn) <= t) {
                back_part.insert(back_part.end(), s.rbegin() + 1, s.rend());
            } else if (dist(first, sn) <= t) {
                // s0 .. s(n-1) in front: pushed in reverse onto the reversed front part.
                front_part.insert(front_part.end(), s.rbegin() + 1, s.rend());
            } else {
                // sn .. s1 in front.
                front_part.insert(front_part.end(), s.begin() + 1, s.end());
            }
            alive[c] = 0;
        }
        // The front part was built backwards, so it is read in reverse before the back part
        // follows.
        Path chain(front_part.rbegin(), front_part.rend());
        chain.insert(chain.end(), back_part.begin(), back_part.end());
        out.push_back(dedupe_consecutive(close_if_needed(chain, t), t));
    }
    return out;
}

// ---- import ----

namespace {

// An offending value as a message quotes it: a damaged file may hold a line of megabytes.
constexpr std::size_t QUOTED_VALUE_CHARS = 80;

std::string quoted_value(std::string_view value) {
    std::size_t chars = 0;
    std::size_t cut = value.size();
    for (std::size_t i = 0; i < value.size(); ++i) {
        // UTF-8 continuation bytes are not counted, so the length is in characters and the cut
        // falls at the start of the 81st, which never splits one.
        if ((static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) continue;
        if (chars == QUOTED_VALUE_CHARS) cut = i;
        ++chars;
    }
    if (chars <= QUOTED_VALUE_CHARS) return pynum::quote_text(value);
    return pynum::quote_text(value.substr(0, cut)) + "… (" + pynum::str(static_cast<std::int64_t>(chars)) +
           " characters in all)";
}

// A number the importer needs that does not read as one means a damaged drawing: refused at
// import with its line rather than dropped, which would only surface later as missing contours.
void check_entity_numbers(const std::vector<Pair>& pairs, const std::filesystem::path& path) {
    // Holds the types whose coordinates the importer reads. A type newly parsed in
    // import_dxf_contours must be added here too, or its bad numbers are dropped instead of
    // reported.
    static const std::set<std::string, std::less<>> read_types = {"LINE",   "LWPOLYLINE", "ARC",   "CIRCLE",
                                                                  "SPLINE", "POLYLINE",   "VERTEX"};
    bool inside = false;
    std::string type;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto& [code, value] = pairs[i];
        if (code == "0") {
            type = upper_ascii(value);
            if (type == "SECTION" && i + 1 < pairs.size() && pairs[i + 1].first == "2" &&
                upper_ascii(pairs[i + 1].second) == "ENTITIES") {
                inside = true;
            } else if (inside && type == "ENDSEC") {
                return;
            }
            continue;
        }
        // Only codes 10 to 59 are checked, which covers the coordinates, radius and angles used.
        // Flags under code 70 are not: int_first falls back to its default for those.
        if (!inside || !read_types.contains(type) || code.size() != 2 || code[0] < '1' || code[0] > '5' ||
            code[1] < '0' || code[1] > '9') {
            continue;
        }
        if (!read_number(value)) {
            // Pair i holds lines 2i + 1 (the code) and 2i + 2 (the value).
            throw DxfNumberError(path.filename().string(), static_cast<std::int64_t>(2 * i + 2), std::string(value), type,
                                 std::string(code));
        }
    }
}

}  // namespace

// The base class is initialised first, so the message copies the arguments before they are moved
// into the members. quoted reads the member value, not the emptied argument, so value has to be
// declared before quoted in the class.
DxfNumberError::DxfNumberError(std::string file_, std::int64_t line_, std::string value_, std::string entity_,
                               std::string group_code_)
    : errors::ValueError("DXF " + file_ + ", line " + pynum::str(line_) + ": value " + quoted_value(value_) + " of " +
                         entity_ + " (group code " + group_code_ + ") is not a finite number."),
      file(std::move(file_)),
      line(line_),
      value(std::move(value_)),
      quoted(quoted_value(value)),
      entity(std::move(entity_)),
      group_code(std::move(group_code_)) {}

// Paths from LINE and ARC start as loose segments, while the other shapes are tested for closure
// on their own first. An explicit scale overrides the unit of the drawing, though the unit code is
// still reported.
DxfImportResult import_dxf_contours(const std::filesystem::path& path, double tolerance, double arc_step_deg,
                                    std::optional<double> scale) {
    input_file::require_regular_file(path);
    const std::string bytes = atomic_file::read_bytes(path);
    // The binary form is recognised by its opening text and refused before decoding, as the reader
    // below handles only lines of text.
    if (bytes.rfind("AutoCAD Binary DXF", 0) == 0) throw errors::ValueError(BINARY_DXF_MESSAGE);
    const std::string text = text_io::decode_utf8_guarded(bytes);
    const std::vector<Pair> pairs = read_pairs_from_text(text);
    check_entity_numbers(pairs, path);

    DxfImportResult result;
    result.units_code = read_insunits(pairs);
    if (scale) {
        result.units_scale_to_mm = *scale;
    } else {
        bool known = false;
        // A missing or unreadable unit counts as code 0, so coordinates are taken as they stand.
        result.units_scale_to_mm = insunits_to_mm(result.units_code.value_or(0), known);
    }
    // The tolerance arrives in millimetres while the points are still in drawing units: 0.1 mm in
    // a drawing in inches becomes about 0.0039. The lower bound keeps a zero or negative scale out
    // of the division.
    const double tol_native = tolerance / pynum::py_max(result.units_scale_to_mm, 1e-9);

    const auto chunks = entity_chunks(pairs);
    for (const auto& [type, chunk] : chunks) ++result.entity_counts[type];

    Paths direct_paths;
    Paths segments;
    std::vector<std::string> ignored;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::string& type = chunks[i].first;
        const Chunk& chunk = chunks[i].second;
        if (type == "LINE") {
            if (auto p = parse_line(chunk)) segments.push_back(std::move(*p));
        } else if (type == "LWPOLYLINE") {
            if (auto p = parse_lwpolyline(chunk, tol_native)) direct_paths.push_back(std::move(*p));
        } else if (type == "ARC") {
            if (auto p = parse_arc(chunk, arc_step_deg)) segments.push_back(std::move(*p));
        } else if (type == "CIRCLE") {
            if (auto p = parse_circle(chunk, arc_step_deg)) direct_paths.push_back(std::move(*p));
        } else if (type == "SPLINE") {
            if (auto p = parse_spline_as_polyline(chunk, tol_native)) {
                direct_paths.push_back(std::move(*p));
            } else {
                ignored.push_back("SPLINE");
            }
        } else if (type == "POLYLINE") {
            // The POLYLINE chunk holds only flags; its points are in the VERTEX entities that
            // follow, up to SEQEND. They are consumed here, so the main loop does not meet them
            // again.
            const bool closed_flag = (int_first(chunk, "70", 0) & 1) != 0;
            Path pts;
            std::size_t k = i + 1;
            while (k < chunks.size() && chunks[k].first != "SEQEND") {
                if (chunks[k].first == "VERTEX") {
                    const auto m = float_map(chunks[k].second);
                    const auto x = m.find("10");
                    const auto y = m.find("20");
                    if (x != m.end() && y != m.end() && !x->second.empty() && !y->second.empty()) {
                        pts.push_back({x->second.front(), y->second.front()});
                    }
                }
                ++k;
            }
            i = k;  // the SEQEND (if any) is passed by the loop's own step
            if (pts.size() >= 2) {
                if (closed_flag && dist(pts.front(), pts.back()) > tol_native) pts.push_back(pts.front());
                direct_paths.push_back(dedupe_consecutive(close_if_needed(pts, tol_native), tol_native));
            }
        } else if (type == "VERTEX" || type == "SEQEND") {
            // bookkeeping entities outside a polyline
        } else {
            ignored.push_back(type);
        }
    }

    Paths joinable;
    for (auto& s : segments) {
        if (s.size() >= 2) joinable.push_back(std::move(s));
    }
    Paths first_join;  // closed_direct, then the chains of the first join
    for (const auto& p : direct_paths) {
        if (p.size() < 2) continue;
        // Shapes that are already closed stay out of the pool, so a line touching a finished
        // contour is not joined onto it. Open ones are added to the loose segments.
        auto [cleaned, closed] = adaptively_close_path(p, tol_native);
        if (closed) {
            first_join.push_back(std::move(cleaned));
        } else {
            joinable.push_back(std::move(cleaned));
        }
    }
    for (auto& chain : connect_segments(joinable, tol_native)) first_join.push_back(std::move(chain));

    Paths second_join;  // already_closed, then the chains of the second join
    Paths still_open;
    for (const auto& p : first_join) {
        // Closes what the first join made possible and sets it aside, so the second join sees only
        // chains that are still open.
        auto [cleaned, closed] = adaptively_close_path(p, tol_native);
        if (closed) {
            second_join.push_back(std::move(cleaned));
        } else if (cleaned.size() >= 2) {
            still_open.push_back(std::move(cleaned));
        }
    }
    for (auto& chain : connect_segments(still_open, tol_native)) second_join.push_back(std::move(chain));

    for (const auto& p : second_join) {
        if (p.size() < 2) continue;
        auto [cleaned, closed] = adaptively_close_path(p, tol_native);
        // Scaling waits until closing is done, because tol_native is valid only for unscaled
        // coordinates.
        Path scaled = scale_points(cleaned, result.units_scale_to_mm);
        // Beyond this no area, length or table figure of the drawing stays a finite number.
        for (const Point2& point : scaled) {
            for (const double v : {point.x, point.y}) {
                // The negated comparison also catches NaN, for which a plain "greater than" test
                // would be false.
                if (!(std::fabs(v) <= MAX_COORDINATE_MM)) {
                    throw errors::ValueError("DXF " + path.filename().string() + ": a point lies " + pynum::repr(v) +
                                             " mm from the origin, beyond the " + pynum::repr(MAX_COORDINATE_MM) +
                                             " mm a drawing may reach. Check the drawing's units and scale.");
                }
            }
        }
        (closed ? result.contours : result.open_paths).push_back(std::move(scaled));
    }

    // Sorting has to come first, since unique removes only neighbouring duplicates.
    std::sort(ignored.begin(), ignored.end());
    ignored.erase(std::unique(ignored.begin(), ignored.end()), ignored.end());
    result.ignored_entities = std::move(ignored);
    return result;
}

// Returns the closed contours first and the paths that stayed open second. Contours are closed
// whatever their gap, while open paths must pass the gap and shape checks of the closing helpers.
std::pair<Paths, Paths> normalize_paths_for_slicing(const Paths& contours, const Paths& open_paths,
                                                    double tolerance) {
    const double fine = pynum::py_max(1e-7, 0.02 * tolerance);
    Paths closed;
    for (const auto& c : contours) {
        Path p = dedupe_consecutive(c, fine);
        if (p.size() < 3) continue;
        // A gap wider than the tolerance gets a closing segment; a smaller one is removed by
        // moving the last point, which avoids a tiny extra edge.
        if (dist(p.front(), p.back()) > tolerance) {
            p.push_back(p.front());
        } else {
            p.back() = p.front();
        }
        closed.push_back(std::move(p));
    }
    Paths pending;
    for (const auto& o : open_paths) {
        Path p = dedupe_consecutive(o, fine);
        if (p.size() >= 2) pending.push_back(std::move(p));
    }
    if (pending.empty()) return {std::move(closed), {}};

    const ScaleMetrics metrics = path_scale_metrics(pending);
    const double m = metrics.median > 0.0 ? 1.5 * metrics.median : tolerance;
    // The join distance grows with the drawing but not below the tolerance. With a diagonal of 500
    // and a median segment of 4 the limits are 12, 3 and 6, so ends up to 3 apart are joined.
    const double join_tolerance = pynum::py_max(tolerance, std::min({12.0, 0.006 * metrics.diagonal, m}));

    Paths remaining;
    for (const auto& chain : connect_segments(pending, join_tolerance)) {
        auto repaired = adaptively_close_path(chain, join_tolerance);
        // The stricter test goes first, and the lenient one gets the path only after a refusal,
        // already cleaned by the first attempt.
        if (!repaired.second) repaired = safe_force_close(repaired.first, join_tolerance);
        if (repaired.second) {
            closed.push_back(std::move(repaired.first));
        } else if (repaired.first.size() >= 2) {
            remaining.push_back(std::move(repaired.first));
        }
    }
    if (remaining.empty()) return {std::move(closed), std::move(remaining)};

    Paths still_open;
    // Another join over the leftovers, now that the closed chains are out of the way. Here only
    // the lenient closer is used, and whatever it refuses is returned as open.
    for (const auto& chain : connect_segments(remaining, join_tolerance)) {
        auto [p, ok] = safe_force_close(chain, join_tolerance);
        (ok ? closed : still_open).push_back(std::move(p));
    }
    return {std::move(closed), std::move(still_open)};
}

}  // namespace murvane::dxf_import
