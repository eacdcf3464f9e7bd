#include "core/clipper_wrap.h"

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

Paths to_paths(const std::vector<std::vector<Point2>>& contours, double scale) {
    Paths out;
    out.reserve(contours.size());
    for (const auto& c : contours) out.push_back(to_path(c, scale));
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

std::vector<std::vector<Point2>> from_paths(const Paths& paths, double scale) {
    std::vector<std::vector<Point2>> out;
    out.reserve(paths.size());
    for (const auto& p : paths) out.push_back(from_path(p, scale));
    return out;
}

std::string error_text(const std::exception& exc) { return exc.what(); }

}  // namespace murvane::clipper_wrap
