#include "core/contours.h"

#include <algorithm>
#include <cmath>

#include "core/pynum.h"

namespace murvane::contours {

Contour close_contour(const Contour& points, double tolerance) {
    Contour out(points);
    if (out.empty()) return out;
    const Point2 first = out.front();
    const Point2 last = out.back();
    if (std::hypot(first.x - last.x, first.y - last.y) > tolerance) out.push_back(first);
    return out;
}

namespace {

double signed_area_closed(const Contour& pts) {
    const std::size_t m = pts.size();
    if (m < 4) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < m; ++i) {
        const double a = pts[i].x * pts[i + 1].y;
        const double b = pts[i + 1].x * pts[i].y;
        sum += a - b;
    }
    return sum / 2.0;
}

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

double perimeter(const Contour& points) {
    const Contour pts = close_contour(points);
    if (pts.size() < 2) return 0.0;
    pynum::NeumaierSum sum;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        sum.add(std::hypot(pts[i + 1].x - pts[i].x, pts[i + 1].y - pts[i].y));
    }
    return sum.value();
}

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

Point2 centroid(const Contour& points) {
    const Contour pts = close_contour(points);
    const std::size_t m = pts.size();
    if (m < 4) {
        if (m == 0) return {0.0, 0.0};
        return mean_of(pts, m);
    }
    const double area = signed_area_closed(close_contour(pts));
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
    const double factor = 1.0 / (6.0 * area);
    return {cx * factor, cy * factor};
}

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
        if (seg_len > 1e-9) {
            const double t = ((x - x1) * dx + (y - y1) * dy) / (seg_len * seg_len);
            if (t >= 0.0 && t <= 1.0) {
                const double fx = x1 + t * dx;
                const double fy = y1 + t * dy;
                if (std::hypot(fx - x, fy - y) < 1e-6) return true;
            }
        }
        if ((y1 > y) != (y2 > y)) {
            const double x_intersect = (x2 - x1) * (y - y1) / (y2 - y1) + x1;
            if (x < x_intersect) inside = !inside;
        }
    }
    return inside;
}

}  // namespace murvane::contours
