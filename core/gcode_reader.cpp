/*
 * Turns G-code moves into display segments that aim at a segment budget, and works out the heights
 * at which layers are drawn. parse_gcode feeds each line to ReaderState, which tracks position,
 * pump and extrusion and joins consecutive moves of one kind into paths. The finished paths are
 * then thinned with a growing tolerance and cut into segments. The path still open after the last
 * line has to be flushed before that step, or it would be lost. The budget is a goal: a drawing
 * that cannot be thinned far enough comes back larger.
 */
#include "core/gcode_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "core/gcode_lexer.h"
#include "core/geometry_backend.h"
#include "core/geos_wrap.h"
#include "core/parallel.h"
#include "core/pynum.h"

namespace murvane::gcode_reader {

using detail::CLOSED_EPS;
using detail::EPS;
using detail::Polyline;

namespace {

// Whether the M at i starts the word M<digit> or M0<digit>, standing on its own.
bool m_word_at(std::string_view text, std::size_t i, char digit) {
    // The word must begin the text or follow a blank. For digit 3, "M3" and "M03" match, while
    // "M30" fails because a 0 follows the 3.
    if (i > 0 && gcode_lexer::space_before(text, i) == 0) return false;
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '0') ++j;
    if (j >= text.size() || text[j] != digit) return false;
    ++j;
    return j == text.size() || gcode_lexer::space_at(text, j) > 0;
}

// "(?:^|\s)M0?<digit>(?:\s|$)" on the command text, M in either case (the text is upper-cased
// before the test).
bool has_m_word(std::string_view text, char digit) {
    // Most lines hold no M at all: find the candidates with memchr.
    if (text.empty()) return false;
    for (const char letter : {'M', 'm'}) {
        const char* const data = text.data();
        for (const void* hit = std::memchr(data, letter, text.size()); hit != nullptr;
             hit = std::memchr(static_cast<const char*>(hit) + 1, letter,
                               text.size() - static_cast<std::size_t>(static_cast<const char*>(hit) + 1 - data))) {
            const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
            if (m_word_at(text, i, digit)) return true;
        }
    }
    return false;
}

// The X, Y, Z, E and A words of a command text; a later word replaces an earlier one.
struct Words {
    // An empty optional means the letter was not on the line, which differs from a written 0: a
    // move keeps the axis in the first case and uses the 0 in the second.
    std::optional<double> x, y, z, e, a;
    bool unreadable = false;  // a number too large for a double
};

Words read_words(std::string_view text) {
    Words words;
    std::size_t pos = 0;
    gcode_lexer::Token token;
    while (gcode_lexer::next_token(text, pos, token)) {
        std::optional<double>* slot = nullptr;
        switch (token.letter) {
            case 'X': case 'x': slot = &words.x; break;
            case 'Y': case 'y': slot = &words.y; break;
            case 'Z': case 'z': slot = &words.z; break;
            case 'E': case 'e': slot = &words.e; break;
            case 'A': case 'a': slot = &words.a; break;
            default: break;  // other letters are read and ignored
        }
        if (slot != nullptr) {
            *slot = gcode_lexer::token_value(token.number);
            // Checked for the five stored letters alone, so an overflowing number of another
            // letter does not spoil the line.
            if (std::isinf(**slot)) words.unreadable = true;
        }
    }
    return words;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// First tolerance of the thinning, chosen from how far the segment count exceeds the budget, so
// that heavy files need fewer attempts. 300000 segments against a budget of 100000 give a ratio of
// 3 and start at 0.2.
double start_tolerance(double ratio) {
    if (ratio >= 8.0) return 0.75;
    if (ratio >= 5.0) return 0.35;
    if (ratio >= 3.0) return 0.2;
    if (ratio >= 2.0) return 0.1;
    if (ratio >= 1.4) return 0.05;
    return 0.025;
}

std::int64_t budget_of(double target) {
    // Zero and negative targets end here as well, so the budget is at least 1 and can be divided
    // by.
    if (!(target >= 1.0)) return 1;  // also NaN
    // The limit lies just under the largest 64-bit integer, because casting a larger double would
    // be undefined. Below it the fraction is dropped: 2.9 gives 2.
    if (target >= 9.0e18) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::trunc(target));
}

}  // namespace

// ---- path simplification ----

namespace detail {

std::int64_t segment_count(const std::vector<Polyline>& polylines) {
    std::int64_t count = 0;
    for (const Polyline& p : polylines) {
        // A path of n points has n - 1 segments; without the test an empty path would count as -1.
        if (!p.points.empty()) count += static_cast<std::int64_t>(p.points.size()) - 1;
    }
    return count;
}

double point_line_distance(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax;
    const double dy = by - ay;
    const double dd = dx * dx + dy * dy;
    // The ends nearly coincide: the distance to one of them is used, which avoids dividing by a
    // value near zero.
    if (dd <= EPS) return std::hypot(px - ax, py - ay);
    double t = ((px - ax) * dx + (py - ay) * dy) / dd;
    // Clamping measures to the piece between a and b, not to the endless line. With a = (0, 0), b
    // = (10, 0) and p = (12, 0), t falls from 1.2 to 1 and the distance is 2.
    t = std::max(0.0, std::min(1.0, t));
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

double distance_to_chord(const Vec3& point, const Vec3& start, const Vec3& end, bool planar) {
    // A planar path has one height, so XY is enough; the rest is the same clamped projection with
    // Z included.
    if (planar) return point_line_distance(point.x, point.y, start.x, start.y, end.x, end.y);
    const double vx = end.x - start.x, vy = end.y - start.y, vz = end.z - start.z;
    const double wx = point.x - start.x, wy = point.y - start.y, wz = point.z - start.z;
    const double vv = vx * vx + vy * vy + vz * vz;
    if (vv <= EPS) return std::sqrt(wx * wx + wy * wy + wz * wz);
    double t = (wx * vx + wy * vy + wz * vz) / vv;
    t = std::max(0.0, std::min(1.0, t));
    const double dx = point.x - (start.x + t * vx);
    const double dy = point.y - (start.y + t * vy);
    const double dz = point.z - (start.z + t * vz);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

std::vector<Vec3> rdp(const std::vector<Vec3>& points, double tolerance, bool planar) {
    // Nothing can be dropped between two points, and a tolerance of zero or less switches the
    // thinning off.
    if (points.size() <= 2 || tolerance <= 0.0) return points;
    std::vector<char> keep(points.size(), 0);
    keep.front() = 1;
    keep.back() = 1;
    // Index ranges still to be examined. An explicit stack replaces recursion, so a very long path
    // cannot exhaust the call stack.
    std::vector<std::pair<std::size_t, std::size_t>> stack;
    stack.emplace_back(0, points.size() - 1);
    while (!stack.empty()) {
        const auto [first, last] = stack.back();
        stack.pop_back();
        if (last <= first + 1) continue;
        double best = -1.0;
        std::size_t farthest = 0;
        bool found = false;
        for (std::size_t i = first + 1; i < last; ++i) {
            const double d = distance_to_chord(points[i], points[first], points[last], planar);
            if (d > best) {
                best = d;
                farthest = i;
                found = true;
            }
        }
        // The farthest point is kept and splits the range in two; otherwise all points between the
        // ends go. For (0, 0), (5, 0.1), (10, 0) the middle one is 0.1 off the chord: a tolerance
        // of 0.2 drops it, 0.05 keeps it.
        if (found && best > tolerance) {
            keep[farthest] = 1;
            stack.emplace_back(first, farthest);
            stack.emplace_back(farthest, last);
        }
    }
    std::vector<Vec3> out;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (keep[i]) out.push_back(points[i]);
    }
    return out;
}

bool closed_planar_path(const std::vector<Vec3>& points) {
    // The smallest ring is a triangle: three corners and the first one repeated.
    if (points.size() < 4) return false;
    const Vec3& first = points.front();
    const Vec3& last = points.back();
    // Written as a negated "within tolerance", so that a NaN coordinate makes the path count as
    // open.
    if (!(std::fabs(first.x - last.x) <= CLOSED_EPS && std::fabs(first.y - last.y) <= CLOSED_EPS &&
          std::fabs(first.z - last.z) <= CLOSED_EPS)) {
        return false;
    }
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (!(std::fabs(points[i].z - first.z) <= EPS)) return false;
    }
    return true;
}

double signed_area_xy(const std::vector<Vec3>& points) {
    if (points.size() < 4) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        // Shoelace sum over the edges; the first point must be repeated at the end. The result is
        // positive for a counter-clockwise ring: the unit square from (0, 0) through (1, 0), (1,
        // 1) and (0, 1) gives 2 / 2 = 1.
        sum += points[i].x * points[i + 1].y - points[i + 1].x * points[i].y;
    }
    return sum / 2.0;
}

std::vector<Vec3> rotate_closed_ring_to_start(const std::vector<Vec3>& points, const Vec3& reference) {
    if (points.size() < 4) return points;
    // The repeated closing point is left out of the search and added again after the turn. In a
    // ring A B C A with C nearest to the reference, the result is C A B C. On a tie the earlier
    // point is taken.
    const std::size_t base = points.size() - 1;
    std::size_t chosen = 0;
    double best = std::numeric_limits<double>::infinity();
    bool any = false;
    for (std::size_t i = 0; i < base; ++i) {
        const double dx = points[i].x - reference.x;
        const double dy = points[i].y - reference.y;
        const double d = dx * dx + dy * dy;
        if (!any || d < best) {
            best = d;
            chosen = i;
            any = true;
        }
    }
    std::vector<Vec3> out;
    out.reserve(points.size());
    for (std::size_t i = chosen; i < base; ++i) out.push_back(points[i]);
    for (std::size_t i = 0; i < chosen; ++i) out.push_back(points[i]);
    out.push_back(out.front());
    return out;
}

std::vector<Vec3> simplify_closed_planar(const std::vector<Vec3>& points, double tolerance) {
    // Whatever goes wrong from here on, the caller gets the input ring back, so a contour may stay
    // detailed but does not vanish.
    if (!geometry_backend::geos_available() || points.size() < 6 || tolerance <= 0.0) return points;
    try {
        const double z = points.front().z;
        const double source_area = signed_area_xy(points);
        std::vector<Point2> shell;
        shell.reserve(points.size() - 1);
        // The loop stops before the closing point, which repeats the first.
        for (std::size_t i = 0; i + 1 < points.size(); ++i) shell.push_back({points[i].x, points[i].y});
        const geos_wrap::Geom polygon = geos_wrap::make_polygon(shell);
        // A path that crosses itself is no valid polygon and stays as it was.
        if (geos_wrap::is_empty(polygon.get()) || !geos_wrap::is_valid(polygon.get()) ||
            geos_wrap::geom_type(polygon.get()) != "Polygon") {
            return points;
        }
        const geos_wrap::Geom simple = geos_wrap::simplify_preserve_topology(polygon.get(), tolerance);
        if (!simple || geos_wrap::is_empty(simple.get()) || geos_wrap::geom_type(simple.get()) != "Polygon" ||
            !geos_wrap::is_valid(simple.get())) {
            return points;
        }
        std::vector<Vec3> ring;
        for (const Point2& p : geos_wrap::coords(geos_wrap::exterior_ring(simple.get()))) {
            // The polygon was built from X and Y alone, so the common height of the ring is put
            // back here.
            ring.push_back({p.x, p.y, z});
        }
        if (ring.size() < 4) return points;
        // Areas of opposite sign mean that the ring came back running the other way. The closing
        // point is removed before the reversal and set anew, and the printing direction is kept.
        if (source_area != 0.0 && signed_area_xy(ring) * source_area < 0.0) {
            ring.pop_back();
            std::reverse(ring.begin(), ring.end());
            ring.push_back(ring.front());
        }
        // The simplified ring may begin at another corner; turning it keeps the start as close as
        // possible to where the printed contour began.
        ring = rotate_closed_ring_to_start(ring, points.front());
        if (ring.size() <= points.size()) return ring;
        return points;
    } catch (...) {
        return points;
    }
}

std::vector<Polyline> simplify_polylines(std::vector<Polyline> polylines, double target_segments,
                                         const cancel::CancelFlag* cancel_event) {
    const std::int64_t budget = budget_of(target_segments);
    const std::int64_t count = segment_count(polylines);
    if (count <= budget) return polylines;
    double tolerance = start_tolerance(static_cast<double>(count) / static_cast<double>(budget));

    std::vector<char> closed(polylines.size(), 0);
    for (std::size_t i = 0; i < polylines.size(); ++i) {
        const Polyline& p = polylines[i];
        // Only printed, level rings take the topology-preserving way; open paths, travels and
        // moves that change height go through rdp.
        closed[i] = p.printing && p.planar && closed_planar_path(p.points);
    }
    std::vector<Polyline> best;
    // Every path is simplified on its own, so blocks of paths run in parallel into their slots.
    const std::size_t kBlock = std::max<std::size_t>(1, polylines.size() / 512);
    const std::size_t blocks = (polylines.size() + kBlock - 1) / kBlock;
    // Closed rings are simplified at most at 0.25 mm: once that cap is reached the later steps
    // would redo the costly topology-preserving pass with the same tolerance, so they keep the
    // rings of the step before.
    std::optional<double> closed_done;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const double closed_tolerance = std::min(tolerance, 0.25);
        // An empty closed_done compares as unequal, so the first attempt always computes the
        // rings.
        const bool keep_closed = closed_done == closed_tolerance;
        std::vector<Polyline> candidate(polylines.size());
        parallel::for_each_index(blocks, [&](std::size_t block) {
            cancel::check(cancel_event);
            const std::size_t end = std::min(polylines.size(), (block + 1) * kBlock);
            for (std::size_t i = block * kBlock; i < end; ++i) {
                const Polyline& p = polylines[i];
                if (closed[i] && keep_closed) {
                    // Moving out of best is allowed because each index belongs to one block and
                    // best is replaced as a whole after the loop.
                    candidate[i] = std::move(best[i]);
                    continue;
                }
                // Each attempt starts from the original path, not from the last candidate, so the
                // errors of the attempts do not add up.
                std::vector<Vec3> points = closed[i] ? simplify_closed_planar(p.points, closed_tolerance)
                                                     : rdp(p.points, tolerance, p.planar);
                candidate[i] = Polyline{std::move(points), p.printing, p.planar};
            }
        });
        closed_done = closed_tolerance;
        best = std::move(candidate);
        if (segment_count(best) <= budget || tolerance >= 3.0) break;
        // Starting at 0.75, the attempts use 0.75, 1.3125, about 2.3 and then the cap of 3. After
        // the fourth attempt the last result is returned even if it is still over the budget.
        tolerance = std::min(tolerance * 1.75, 3.0);
    }
    return best;
}

std::vector<Segment> to_segments(const std::vector<Polyline>& polylines) {
    std::vector<Segment> out;
    out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, segment_count(polylines))));
    for (const Polyline& p : polylines) {
        for (std::size_t i = 0; i + 1 < p.points.size(); ++i) {
            const Vec3& a = p.points[i];
            const Vec3& b = p.points[i + 1];
            // Equal neighbours would make a segment without length, so the result can be shorter
            // than the reserved size.
            if (a == b) continue;
            out.push_back(Segment{a.x, a.y, a.z, b.x, b.y, b.z, p.printing});
        }
    }
    return out;
}

bool same_point(const Segment& a, const Segment& b) {
    // The order matters: the end of a is compared with the start of b.
    return std::fabs(a.x2 - b.x1) <= EPS && std::fabs(a.y2 - b.y1) <= EPS && std::fabs(a.z2 - b.z1) <= EPS;
}

bool can_merge(const Segment& a, const Segment& b) {
    if (a.printing != b.printing || !same_point(a, b)) return false;
    // Both segments must be level and at the same height, because the merge test below looks at X
    // and Y only.
    if (!(std::fabs(a.z1 - a.z2) <= EPS) || !(std::fabs(b.z1 - b.z2) <= EPS) || !(std::fabs(a.z2 - b.z2) <= EPS)) {
        return false;
    }
    const double chord = std::hypot(b.x2 - a.x1, b.y2 - a.y1);
    // How far the shared point lies from the direct line. For a move that turns back on itself the
    // clamped distance is large, so the reversal is not merged away.
    const double deviation = point_line_distance(a.x2, a.y2, a.x1, a.y1, b.x2, b.y2);
    // A straight continuation merges at any length; a slight bend merges only while the joined
    // piece stays short.
    if (deviation <= 1e-7) return true;
    return chord <= 2.0 && deviation <= 0.03;
}

std::vector<Segment> compact_connected_segments(std::vector<Segment> segments, double target) {
    const std::int64_t limit = budget_of(target);
    if (static_cast<std::int64_t>(segments.size()) <= limit) return segments;
    // Each pass joins neighbouring pairs, so it can at most halve the list. Five segments on one
    // straight line with a limit of 1 go 5, 3, 2, 1. A pass is not stopped midway and may end
    // below the limit.
    while (static_cast<std::int64_t>(segments.size()) > limit) {
        std::vector<Segment> next;
        next.reserve(segments.size());
        bool merged = false;
        std::size_t i = 0;
        while (i < segments.size()) {
            if (i + 1 < segments.size() && can_merge(segments[i], segments[i + 1])) {
                const Segment& a = segments[i];
                const Segment& b = segments[i + 1];
                next.push_back(Segment{a.x1, a.y1, a.z1, b.x2, b.y2, b.z2, a.printing});
                merged = true;
                i += 2;
            } else {
                next.push_back(segments[i]);
                i += 1;
            }
        }
        segments = std::move(next);
        // Without this exit the loop would repeat forever once no pair can be merged.
        if (!merged) break;
    }
    return segments;
}

}  // namespace detail

// ---- reading ----

namespace {

// Machine state carried from line to line, together with the path being collected. The current_
// fields describe that open path and are reset together by flush().
struct ReaderState {
    double x = 0.0, y = 0.0, z = 0.0, e = 0.0, a = 0.0;
    bool pump = false;
    bool absolute_xyz = true;
    bool absolute_e = true;
    std::vector<Vec3> current_points;
    std::optional<bool> current_printing;
    bool current_planar = true;
    // Height of the open path when it is level; empty for a path that changes height.
    std::optional<double> current_z;
    std::vector<Polyline> finished;

    void flush() {
        // Fewer than two points make no segment and are dropped. Calling this with no open path is
        // harmless.
        if (current_points.size() >= 2 && current_printing.has_value()) {
            finished.push_back(Polyline{std::move(current_points), *current_printing, current_planar});
        }
        current_points = {};
        current_printing.reset();
        current_planar = true;
        current_z.reset();
    }

    void read_line(std::string_view raw) {
        const std::string_view line = gcode_lexer::lstrip(raw);
        const std::string_view command_text = line.substr(0, line.find(';'));
        // Tested before the pump words, so an unreadable line changes neither the pump nor the
        // position.
        if (gcode_lexer::has_broken_word(command_text)) return;  // an unreadable line
        // The pump word may stand anywhere in the command part and is applied before the move of
        // the same line: "G1 X5 M3" already prints that move. M3 is tested first and wins over an
        // M5 beside it.
        if (has_m_word(command_text, '3')) {
            pump = true;
        } else if (has_m_word(command_text, '5')) {
            pump = false;
        }
        if (starts_with(line, "G90")) {
            absolute_xyz = true;
            return;
        }
        if (starts_with(line, "G91")) {
            absolute_xyz = false;
            return;
        }
        if (starts_with(line, "M82")) {
            absolute_e = true;
            return;
        }
        if (starts_with(line, "M83")) {
            absolute_e = false;
            return;
        }
        if (starts_with(line, "G92")) {
            const Words w = read_words(command_text);
            if (w.unreadable) return;
            // The given numbers become the current position without any motion, in relative mode
            // too. Axes not named keep their values.
            if (w.x) x = *w.x;
            if (w.y) y = *w.y;
            if (w.z) z = *w.z;
            if (w.e) e = *w.e;
            if (w.a) a = *w.a;
            // The open path holds points in the old coordinates, so it has to end here.
            flush();
            return;
        }
        if (!starts_with(line, "G0") && !starts_with(line, "G1")) return;
        const Words w = read_words(command_text);
        // After a skipped move the position stays at the last good point, and the next move is
        // drawn from there.
        if (!w.unreadable) move(w);
    }

    void move(const Words& w) {
        // An axis without a word keeps its value; in relative mode the word is added to the
        // current one.
        const double nx = w.x ? (absolute_xyz ? *w.x : x + *w.x) : x;
        const double ny = w.y ? (absolute_xyz ? *w.y : y + *w.y) : y;
        const double nz = w.z ? (absolute_xyz ? *w.z : z + *w.z) : z;
        double extrusion_delta = 0.0;
        if (w.e) {
            // From e = 10, "E12" in absolute mode and "E2" in relative mode both give 12, an
            // advance of 2.
            const double next_e = absolute_e ? *w.e : e + *w.e;
            extrusion_delta = pynum::nonneg(next_e - e);
            e = next_e;
        }
        if (w.a) {
            // A follows the G90/G91 mode of the axes, not the M82/M83 mode of E. The larger of the
            // two advances decides whether material flows.
            const double next_a = absolute_xyz ? *w.a : a + *w.a;
            extrusion_delta = pynum::py_max(extrusion_delta, next_a - a);
            a = next_a;
        }
        // This return comes after e and a are stored; extruding on the spot adds no path, but the
        // next advance must be counted from the new values.
        if (nx == x && ny == y && nz == z) return;
        const Vec3 start{x, y, z};
        const Vec3 end{nx, ny, nz};
        const bool planar = std::fabs(nz - z) <= EPS;
        // The length test catches a diagonal step whose parts are each within the tolerance while
        // the step itself is not.
        const bool xy_motion = std::fabs(nx - x) > EPS || std::fabs(ny - y) > EPS || std::hypot(nx - x, ny - y) > EPS;
        // A pure height change counts as travel even while the pump runs.
        const bool printing = (pump || extrusion_delta > 1e-7) && xy_motion;
        // The open path goes on only for a move of the same kind, level in the same way, at the
        // same height and starting exactly at its last point. Any difference begins a new path, so
        // a path has one kind throughout.
        const bool key_matches = !current_points.empty() && current_printing == printing &&
                                 current_planar == planar &&
                                 (!planar || (current_z.has_value() && std::fabs(*current_z - z) <= EPS)) &&
                                 current_points.back() == start;
        if (key_matches) {
            current_points.push_back(end);
        } else {
            flush();
            current_points = {start, end};
            current_printing = printing;
            current_planar = planar;
            if (planar) current_z = z;
        }
        x = nx;
        y = ny;
        z = nz;
    }
};

}  // namespace

std::vector<Segment> parse_gcode(const std::filesystem::path& path, std::int64_t max_segments,
                                 const cancel::CancelFlag* cancel_event) {
    ReaderState state;
    {
        gcode_lexer::LineReader reader(path, gcode_lexer::Decode::drop);
        std::string_view line;
        std::uint32_t count = 0;
        while (reader.next(line)) {
            // Looks at the cancel flag once every 65536 lines, which keeps the check out of the
            // cost of reading.
            if ((++count & 0xFFFFu) == 0) cancel::check(cancel_event);
            state.read_line(line);
        }
    }
    cancel::check(cancel_event);
    // A path is normally closed by the move that differs from it; the last one has no such
    // successor. The reader's block has ended by now, so the file is already closed while the
    // paths are thinned.
    state.flush();
    std::vector<Polyline> simplified =
        detail::simplify_polylines(std::move(state.finished), static_cast<double>(max_segments), cancel_event);
    cancel::check(cancel_event);
    return detail::to_segments(simplified);
}

// ---- display heights ----

std::map<double, double> build_layer_display_z_map(const std::vector<double>& layer_z_values,
                                                   std::optional<std::string_view> z_reference,
                                                   std::optional<double> nominal_layer_height_mm) {
    // Sorts the heights and merges those that round to the same key, such as 0.2 and 0.20001. NaN
    // is kept out because it has no place in the ordering.
    std::set<double> values;
    for (double v : layer_z_values) {
        const double key = pynum::round_to(v, 4);
        if (!std::isnan(key)) values.insert(key);
    }
    std::map<double, double> out;
    const std::string reference = pynum::lower_ascii(pynum::strip(z_reference.value_or("")));
    // Any reference but "top", an absent one included, leaves each layer at its own height.
    if (reference != "top") {
        for (double v : values) out.emplace(v, v);
        return out;
    }
    const double nominal = pynum::nonneg(nominal_layer_height_mm.value_or(0.0));
    if (nominal > 0.0) {
        for (double top : values) {
            // The layer is drawn at its middle, and its thickness cannot exceed its height above
            // zero. With a nominal height of 20, a top at 10 is shown at 5 and a top at 40 at 30.
            const double thickness = std::min(nominal, pynum::nonneg(top));
            out.emplace(top, top - thickness / 2.0);
        }
        return out;
    }
    std::optional<double> previous_top;
    for (double top : values) {
        // Without a nominal height the gap to the layer below serves as thickness, and the first
        // layer reaches down to zero. Tops at 20, 40 and 50 are shown at 10, 30 and 45; this needs
        // the ascending order of the set.
        const double gap = previous_top ? pynum::nonneg(top - *previous_top) : pynum::nonneg(top);
        out.emplace(top, top - gap / 2.0);
        previous_top = top;
    }
    return out;
}

}  // namespace murvane::gcode_reader
