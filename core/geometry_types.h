#pragma once
// Plain planar and spatial value types shared by every geometry module.
#include <array>
#include <vector>

namespace murvane {

struct Point2 {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Point2&, const Point2&) = default;
    // Lexicographic (x, then y): the order of coordinate tuples.
    friend bool operator<(const Point2& a, const Point2& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    }
};
using Point = Point2;

// A list of points; closed when the last point repeats the first.
using Contour = std::vector<Point2>;
using Contours = std::vector<Contour>;

struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    friend bool operator==(const Vec3&, const Vec3&) = default;
};

using Face = std::array<int, 3>;

struct Segment2 {
    Point2 a;
    Point2 b;
};

}  // namespace murvane
