/*
 * Turns preview segments into polylines, and polylines into drawable bead surfaces.
 * group_print_polylines chains visible printing segments whose ends meet and then thins each
 * chain; either builder can take such a chain as its points. build_bead_polyline_rings returns one
 * ring per point and leaves the joining to its caller, while build_bead_extrusion_mesh gives each
 * segment its own two rings, bands them with quads, fans the corners and caps open ends. Both
 * builders first collapse repeated points and apply the same lower limit to the half sizes. The
 * functions share no state, so they can be called in any order.
 */
#include "core/bead_preview.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/pynum.h"

namespace murvane::bead_preview {

namespace {

constexpr double REPEAT_TOLERANCE = 1e-07;
constexpr double DECIMATE_TOLERANCE = 1e-09;
constexpr double MIN_HALF_SIZE = 0.05;
constexpr double TWO_PI = 2.0 * std::numbers::pi;

// The clamp runs in 64 bits before the narrowing to int, so a huge request becomes 1048576 instead
// of overflowing. Both callers raise small or negative results to 4.
int sides_of(double value) { return static_cast<int>(std::clamp<std::int64_t>(pynum::trunc_int(value), -1, 1 << 20)); }

}  // namespace

bool same_point(const Point3& a, const Point3& b, double tolerance) {
    // The test is a box, not a distance: two points can lie up to about 1.73 times the tolerance
    // apart along the diagonal and still match.
    return std::fabs(a[0] - b[0]) <= tolerance && std::fabs(a[1] - b[1]) <= tolerance &&
           std::fabs(a[2] - b[2]) <= tolerance;
}

namespace detail {

std::pair<double, double> normalized_xy(double dx, double dy) {
    const double length = std::hypot(dx, dy);
    // Dividing by a near-zero length would give useless components, so such a step takes the X
    // axis as its direction. A purely vertical move ends up here too.
    if (length <= 1e-09) return {1.0, 0.0};
    return {dx / length, dy / length};
}

std::vector<Point3> clean_points(const std::vector<Point3>& points) {
    std::vector<Point3> out;
    out.reserve(points.size());
    for (const Point3& p : points) {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
        // The comparison is with the last point kept, not with the previous input point, so a run
        // of tiny steps still yields a new point once it has drifted beyond the tolerance.
        if (out.empty() || !same_point(p, out.back(), REPEAT_TOLERANCE)) out.push_back(p);
    }
    return out;
}

std::vector<Point3> decimate_polyline(const std::vector<Point3>& points, double stride) {
    const std::int64_t step = std::max<std::int64_t>(1, pynum::trunc_int(stride));
    // Lines of three points or fewer stay whole, since thinning them could flatten the path to
    // nothing useful.
    if (step == 1 || points.size() <= 3) return points;
    const bool closed = same_point(points.front(), points.back());
    // A closed line repeats its first point at the end. That copy is left out of the sampling and
    // put back afterwards.
    const std::size_t base = closed ? points.size() - 1 : points.size();
    std::vector<Point3> sampled;
    for (std::size_t i = 0; i < base; i += static_cast<std::size_t>(step)) sampled.push_back(points[i]);
    // The last distinct point is added when the stride steps over it. Six open points with stride
    // 2 give indices 0, 2, 4 and then 5; a closed line with four distinct points and stride 10
    // gives 0, 3 and the closing copy of 0.
    if (!same_point(sampled.back(), points[base - 1], DECIMATE_TOLERANCE)) sampled.push_back(points[base - 1]);
    if (closed) sampled.push_back(sampled.front());
    return sampled;
}

Ring ellipse_ring(const Point3& centre, std::pair<double, double> normal_xy, double half_width, double half_height,
                  int sides) {
    const auto [nx, ny] = normalized_xy(normal_xy.first, normal_xy.second);
    // The floor only protects the divisions for the normals; the positions below use the half
    // sizes as given.
    const double gw = std::max(half_width, 1e-09);
    const double gh = std::max(half_height, 1e-09);
    Ring ring;
    ring.reserve(static_cast<std::size_t>(std::max(sides, 0)));
    // Vertex 0 lies on the normal's side, and with four sides vertices 1, 2 and 3 are the top, the
    // opposite side and the bottom. Each ring starts at the same place, so connect_rings can pair
    // vertices by index alone.
    for (int k = 0; k < sides; ++k) {
        const double angle = TWO_PI * k / sides;
        const double across = std::cos(angle);
        const double vertical = std::sin(angle);
        // The surface normal of an ellipse is its gradient, not the direction from the centre.
        // With half sizes 2 and 1 at 45 degrees the parts are 0.354 across and 0.707 up, which
        // scale to about 0.447 and 0.894.
        const double gx = nx * across / gw, gy = ny * across / gw, gz = vertical / gh;
        const double length = std::sqrt(gx * gx + gy * gy + gz * gz);
        RingVertex v{centre[0] + nx * half_width * across, centre[1] + ny * half_width * across,
                     centre[2] + half_height * vertical, nx, ny, 0.0};
        if (length > 1e-12) {
            v[3] = gx / length;
            v[4] = gy / length;
            v[5] = gz / length;
        }
        ring.push_back(v);
    }
    return ring;
}

std::vector<Quad> connect_rings(const Ring& first, const Ring& second) {
    const std::size_t s = std::min(first.size(), second.size());
    std::vector<Quad> quads;
    if (s < 3) return quads;
    quads.reserve(s);
    for (std::size_t k = 0; k < s; ++k) {
        // The index wraps so that the last quad closes the tube: with four vertices it joins 3
        // back to 0.
        const std::size_t next = (k + 1) % s;
        quads.push_back({first[k], second[k], second[next], first[next]});
    }
    return quads;
}

double normal_angle(std::pair<double, double> normal_xy) { return std::atan2(normal_xy.second, normal_xy.first); }

double shortest_angle_delta(double start, double end) {
    // Adding pi before the modulo and taking it off afterwards picks the short way round. From 3.0
    // to -3.0 the sum is -2.858, the modulo gives 3.425 and the result is 0.283, not -6. An exact
    // half turn comes out as -pi.
    return pynum::floor_mod(end - start + std::numbers::pi, TWO_PI) - std::numbers::pi;
}

std::vector<Triangle> cap_triangles(const Point3& centre, const Ring& ring, std::pair<double, double> tangent,
                                    bool at_start) {
    std::vector<Triangle> triangles;
    const std::size_t n = ring.size();
    if (n < 3) return triangles;
    // The cap at the start faces against the direction of travel, so both its centre normal and
    // its winding below are reversed. Ring vertices keep their side normals.
    const double sign = at_start ? -1.0 : 1.0;
    const auto [tx, ty] = normalized_xy(tangent.first, tangent.second);
    const MeshVertex middle{centre[0], centre[1], centre[2], sign * tx, sign * ty, 0.0};
    triangles.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t next = (k + 1) % n;
        if (at_start) {
            triangles.push_back({middle, ring[next], ring[k]});
        } else {
            triangles.push_back({middle, ring[k], ring[next]});
        }
    }
    return triangles;
}

}  // namespace detail

std::vector<Polyline> group_print_polylines(const std::vector<gcode_reader::Segment>& segments,
                                            const std::function<double(double)>& display_z,
                                            const std::function<bool(const gcode_reader::Segment&)>& is_visible,
                                            double stride) {
    std::vector<Polyline> finished;
    Polyline current;
    auto close_current = [&] {
        // Moving from the vector leaves its content unspecified, so the clear that follows is
        // needed before it is used again. A chain of fewer than two points is not worth drawing
        // and is dropped.
        if (current.size() >= 2) finished.push_back(std::move(current));
        current.clear();
    };
    for (const gcode_reader::Segment& segment : segments) {
        if (!segment.printing || !is_visible(segment)) {
            close_current();
            continue;
        }
        const Point3 start{segment.x1, segment.y1, display_z(segment.z1)};
        const Point3 end{segment.x2, segment.y2, display_z(segment.z2)};
        if (current.empty()) {
            current = {start, end};
        } else if (same_point(start, current.back())) {
            // Joining uses the wider default tolerance, but a new end is refused only when it
            // practically repeats the last point. Such a segment adds nothing and does not break
            // the chain.
            if (!same_point(end, current.back(), REPEAT_TOLERANCE)) current.push_back(end);
        } else {
            close_current();
            current = {start, end};
        }
    }
    close_current();
    // Thinning waits until the chains are complete, because decimate_polyline has to know both
    // ends and whether the line closes.
    for (Polyline& line : finished) line = detail::decimate_polyline(line, stride);
    return finished;
}

BeadRingSweep build_bead_polyline_rings(const std::vector<Point3>& points, double width, double height,
                                        double sides) {
    std::vector<Point3> kept;
    kept.reserve(points.size());
    for (const Point3& p : points) {
        if (kept.empty() || !same_point(p, kept.back(), REPEAT_TOLERANCE)) kept.push_back(p);
    }
    BeadRingSweep sweep;
    if (kept.size() < 2) return sweep;
    // Four entries are the least a closed path can have: three distinct points and the repeated
    // first one.
    if (kept.size() >= 4 && same_point(kept.front(), kept.back())) {
        sweep.closed = true;
        kept.pop_back();
    }
    const std::size_t count = kept.size();
    for (std::size_t i = 0; i < count; ++i) {
        const Point3& p = kept[i];
        const bool first = i == 0, last = i + 1 == count;
        const Point3& prev = sweep.closed ? kept[(i + count - 1) % count] : (first ? p : kept[i - 1]);
        const Point3& next = sweep.closed ? kept[(i + 1) % count] : (last ? p : kept[i + 1]);
        const auto incoming = detail::normalized_xy(p[0] - prev[0], p[1] - prev[1]);
        const auto outgoing = detail::normalized_xy(next[0] - p[0], next[1] - p[1]);
        std::pair<double, double> sum;
        if (!sweep.closed && first) {
            sum = outgoing;  // an open end follows its only segment
        } else if (!sweep.closed && last) {
            sum = incoming;
        } else {
            // The sum of two unit directions points along the bisector, so a ring at a
            // right-angled corner stands at 45 degrees to both segments. When the path doubles
            // back the sum vanishes and the outgoing direction is used instead.
            sum = {incoming.first + outgoing.first, incoming.second + outgoing.second};
            if (std::hypot(sum.first, sum.second) <= 1e-06) sum = outgoing;
        }
        sweep.tangents.push_back(detail::normalized_xy(sum.first, sum.second));
    }
    const double half_width = pynum::py_max(MIN_HALF_SIZE, width * 0.5);
    const double half_height = pynum::py_max(MIN_HALF_SIZE, height * 0.5);
    const int side_count = std::max(4, sides_of(sides));
    sweep.rings.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Point3& p = kept[i];
        // The tangent turned a quarter turn to the left gives the sideways axis of the ring.
        const double nx = -sweep.tangents[i].second, ny = sweep.tangents[i].first;
        Ring ring;
        ring.reserve(static_cast<std::size_t>(side_count));
        for (int k = 0; k < side_count; ++k) {
            const double angle = TWO_PI * k / side_count;
            const double across = std::cos(angle), vertical = std::sin(angle);
            // The normals are those of a circle, a cheaper choice than the ellipse gradient that
            // ellipse_ring works out.
            ring.push_back({p[0] + nx * half_width * across, p[1] + ny * half_width * across,
                            p[2] + half_height * vertical, nx * across, ny * across, vertical});
        }
        sweep.rings.push_back(std::move(ring));
    }
    return sweep;
}

BeadMesh build_bead_extrusion_mesh(const std::vector<Point3>& points, double width, double height,
                                   double round_segments) {
    BeadMesh mesh;
    const std::vector<Point3> clean = detail::clean_points(points);
    if (clean.size() < 2) return mesh;
    const bool closed = clean.size() >= 4 && same_point(clean.front(), clean.back());
    const std::size_t base = closed ? clean.size() - 1 : clean.size();
    const double half_width = pynum::py_max(MIN_HALF_SIZE, width * 0.5);
    const double half_height = pynum::py_max(MIN_HALF_SIZE, height * 0.5);
    const int sides = std::max(4, std::min(12, sides_of(round_segments)));

    // One drawable segment with its unit direction, left-hand normal, end points and the two rings
    // that stand square to it. Neighbours do not share rings; the corner loop fills the gap
    // between them.
    struct KeptSegment {
        std::pair<double, double> dir;
        std::pair<double, double> normal;
        Point3 first;
        Point3 second;
        Ring start_ring;
        Ring end_ring;
    };
    std::vector<KeptSegment> kept;
    // A closed path has as many segments as distinct points, the last one leading back to the
    // first; an open path has one fewer.
    const std::size_t segment_count = closed ? base : base - 1;
    for (std::size_t i = 0; i < segment_count; ++i) {
        const Point3& a = clean[i];
        const Point3& b = clean[(i + 1) % base];
        const double dx = b[0] - a[0], dy = b[1] - a[1];
        if (std::hypot(dx, dy) <= 1e-08) continue;  // a repeat or a purely vertical move
        const auto dir = detail::normalized_xy(dx, dy);
        const std::pair<double, double> normal{-dir.second, dir.first};
        kept.push_back({dir, normal, a, b, detail::ellipse_ring(a, normal, half_width, half_height, sides),
                        detail::ellipse_ring(b, normal, half_width, half_height, sides)});
    }
    if (kept.empty()) return mesh;
    auto append = [&](const std::vector<Quad>& quads) { mesh.quads.insert(mesh.quads.end(), quads.begin(), quads.end()); };
    for (const KeptSegment& s : kept) append(detail::connect_rings(s.start_ring, s.end_ring));

    const std::size_t n = kept.size();
    const std::size_t corners = closed ? n : n - 1;
    // The largest turn one fan step may cover: 60 degrees with 6 sides, 30 degrees with 12.
    const double max_corner_step = std::numbers::pi / std::max(2, sides / 2);
    for (std::size_t i = 0; i < corners; ++i) {
        const std::size_t o = (i + 1) % n;
        const double start_angle = detail::normal_angle(kept[i].normal);
        const double delta = detail::shortest_angle_delta(start_angle, detail::normal_angle(kept[o].normal));
        if (std::fabs(delta) <= 1e-07) continue;
        const Point3& corner_centre = kept[i].second;
        // A right-angled corner with 6 sides needs ceil(1.571 / 1.047), that is 2 steps of 45
        // degrees each.
        const auto steps = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(std::fabs(delta) / max_corner_step)));
        Ring previous = kept[i].end_ring;
        for (std::int64_t step = 1; step <= steps; ++step) {
            Ring next;
            // The last step takes the next segment's own ring rather than computing it again, so
            // rounding cannot leave a crack between fan and band.
            if (step == steps) {
                next = kept[o].start_ring;
            } else {
                const double a = start_angle + delta * (static_cast<double>(step) / static_cast<double>(steps));
                next = detail::ellipse_ring(corner_centre, {std::cos(a), std::sin(a)}, half_width, half_height, sides);
            }
            append(detail::connect_rings(previous, next));
            previous = std::move(next);
        }
    }
    if (!closed) {
        const auto start_cap = detail::cap_triangles(kept.front().first, kept.front().start_ring, kept.front().dir, true);
        const auto end_cap = detail::cap_triangles(kept.back().second, kept.back().end_ring, kept.back().dir, false);
        mesh.triangles.insert(mesh.triangles.end(), start_cap.begin(), start_cap.end());
        mesh.triangles.insert(mesh.triangles.end(), end_cap.begin(), end_cap.end());
    }
    return mesh;
}

}  // namespace murvane::bead_preview
