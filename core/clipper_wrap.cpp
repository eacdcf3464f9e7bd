#include "core/clipper_wrap.h"

#include <algorithm>
#include <cmath>

namespace murvane::clipper_wrap {

ClipperLib::cInt to_int(double value, double scale) {
    const double scaled = value * scale;
    if (std::isnan(scaled)) throw errors::ValueError("cannot convert float NaN to integer");
    if (std::isinf(scaled)) throw errors::OverflowError("cannot convert float infinity to integer");
    const double r = std::nearbyint(scaled);
    // Clipper's full range; beyond it its own arithmetic overflows.
    constexpr double HI_RANGE = 4611686018427387903.0;
    if (std::fabs(r) > HI_RANGE) throw errors::OverflowError("Coordinate outside allowed range");
    return static_cast<ClipperLib::cInt>(r);
}

Path to_path(const std::vector<Point2>& points, double scale) {
    Path out;
    out.reserve(points.size());
    for (const auto& p : points) out.emplace_back(to_int(p.x, scale), to_int(p.y, scale));
    return out;
}

std::vector<Point2> from_path(const Path& path, double scale) {
    std::vector<Point2> out;
    out.reserve(path.size());
    for (const auto& p : path) {
        out.push_back(Point2{static_cast<double>(p.X) / scale, static_cast<double>(p.Y) / scale});
    }
    return out;
}

std::string error_text(const std::exception& exc) { return exc.what(); }

namespace {

using ClipperLib::IntPoint;
using Wide = __int128;

// Sign of the turn a -> b -> c, exact for the coordinates simple_ring admits.
int turn(const IntPoint& a, const IntPoint& b, const IntPoint& c) {
    const Wide v = static_cast<Wide>(b.X - a.X) * (c.Y - a.Y) - static_cast<Wide>(b.Y - a.Y) * (c.X - a.X);
    return (v > 0) - (v < 0);
}

bool on_segment(const IntPoint& p, const IntPoint& a, const IntPoint& b) {
    return std::min(a.X, b.X) <= p.X && p.X <= std::max(a.X, b.X) && std::min(a.Y, b.Y) <= p.Y &&
           p.Y <= std::max(a.Y, b.Y);
}

// Whether segments ab and cd share any point, touching included.
bool segments_meet(const IntPoint& a, const IntPoint& b, const IntPoint& c, const IntPoint& d) {
    const int d1 = turn(c, d, a), d2 = turn(c, d, b), d3 = turn(a, b, c), d4 = turn(a, b, d);
    if (d1 * d2 < 0 && d3 * d4 < 0) return true;
    return (d1 == 0 && on_segment(a, c, d)) || (d2 == 0 && on_segment(b, c, d)) ||
           (d3 == 0 && on_segment(c, a, b)) || (d4 == 0 && on_segment(d, a, b));
}

// A ring whose edges meet only where neighbours share their corner: no repeated point, no
// doubling back, no touching or crossing. The union of such a ring never has two of its edges
// touch along the sweep, which is where the strict mode adds points of its own.
bool simple_ring(const ClipperLib::Path& ring) {
    const std::size_t n = ring.size();
    if (n < 3) return false;
    constexpr ClipperLib::cInt LIMIT = ClipperLib::cInt{1} << 40;
    for (const IntPoint& p : ring) {
        if (p.X <= -LIMIT || p.X >= LIMIT || p.Y <= -LIMIT || p.Y >= LIMIT) return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const IntPoint& a = ring[(i + n - 1) % n];
        const IntPoint& b = ring[i];
        const IntPoint& c = ring[(i + 1) % n];
        if (a == b) return false;
        // Neighbours on one line that turn back overlap.
        if (turn(a, b, c) == 0 && static_cast<Wide>(b.X - a.X) * (c.X - b.X) + static_cast<Wide>(b.Y - a.Y) * (c.Y - b.Y) <= 0) {
            return false;
        }
    }
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    const auto xmin = [&](std::size_t e) { return std::min(ring[e].X, ring[(e + 1) % n].X); };
    const auto xmax = [&](std::size_t e) { return std::max(ring[e].X, ring[(e + 1) % n].X); };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return xmin(a) < xmin(b); });
    for (std::size_t oi = 0; oi < n; ++oi) {
        const std::size_t e = order[oi];
        const IntPoint& a = ring[e];
        const IntPoint& b = ring[(e + 1) % n];
        const ClipperLib::cInt right = xmax(e);
        for (std::size_t oj = oi + 1; oj < n; ++oj) {
            const std::size_t f = order[oj];
            if (xmin(f) > right) break;
            if (f == (e + 1) % n || e == (f + 1) % n) continue;  // neighbours: checked above
            if (segments_meet(a, b, ring[f], ring[(f + 1) % n])) return false;
        }
    }
    return true;
}

}  // namespace

void simplify_polygon(const Path& in_poly, Paths& out_polys, ClipperLib::PolyFillType fill_type) {
    if (!simple_ring(in_poly)) {
        ClipperLib::SimplifyPolygon(in_poly, out_polys, fill_type);
        return;
    }
    ClipperLib::Clipper clipper;
    clipper.AddPath(in_poly, ClipperLib::ptSubject, true);
    // The strict mode also keeps collinear points in the output rings (not in the input, which
    // AddPath has read by now).
    clipper.PreserveCollinear(true);
    clipper.Execute(ClipperLib::ctUnion, out_polys, fill_type, fill_type);
}

}  // namespace murvane::clipper_wrap
