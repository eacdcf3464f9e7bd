/*
 * Pins the numbers that the basic outline functions return: closing, area, perimeter, bounds,
 * centroid and the point test. One rule links them: an outline whose ends lie within 1e-6 of each
 * other counts as closed, so the open and closed forms of the square measure the same. Outlines
 * with no area or too few points get defined results, not errors.
 */
#include <gtest/gtest.h>

#include "core/contours.h"

using namespace murvane;
using namespace murvane::contours;

namespace {
const Contour SQUARE{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
}

// The first point is appended only if the last is farther from it than the tolerance, 1e-6 by
// default. A tolerance of -1 appends even when the ends coincide, since 0 is greater than -1.
TEST(Contours, CloseContourAppendsOnlyBeyondTolerance) {
    EXPECT_TRUE(close_contour({}).empty());
    EXPECT_EQ(close_contour({{1, 2}}), (Contour{{1, 2}}));
    EXPECT_EQ(close_contour({{0, 0}, {3, 4}}), (Contour{{0, 0}, {3, 4}, {0, 0}}));
    const Contour within{{0, 0}, {5, 5}, {1e-6, 0}};
    EXPECT_EQ(close_contour(within), within);
    EXPECT_EQ(close_contour({{0, 0}, {5, 5}, {1.1e-6, 0}}).size(), 4u);
    EXPECT_EQ(close_contour({{0, 0}, {1, 0}, {0, 0}}, -1.0).size(), 4u);
}

TEST(Contours, MeasuresOfSquareTriangleAndL) {
    Contour closed = SQUARE;
    closed.push_back({0, 0});
    const Contour reversed(SQUARE.rbegin(), SQUARE.rend());
    EXPECT_EQ(signed_area(SQUARE), 100.0);
    EXPECT_EQ(signed_area(closed), 100.0);
    EXPECT_EQ(signed_area(reversed), -100.0);
    EXPECT_EQ(perimeter(SQUARE), 40.0);
    EXPECT_EQ(perimeter(closed), 40.0);
    EXPECT_EQ(bounds(SQUARE), (std::array<double, 4>{0, 0, 10, 10}));
    EXPECT_EQ(centroid(SQUARE), (Point2{5, 5}));
    EXPECT_EQ(centroid(reversed), (Point2{5, 5}));
    EXPECT_EQ(signed_area({{0, 0}, {4, 0}, {0, 3}}), 6.0);
    // The L is a 10 x 2 bar plus a 2 x 8 bar: (20 * 5 + 16 * 1) / 36 = 29/9 in x, and the same in
    // y.
    const Point2 l = centroid({{0, 0}, {10, 0}, {10, 2}, {2, 2}, {2, 10}, {0, 10}});
    EXPECT_NEAR(l.x, 29.0 / 9.0, 1e-12);
    EXPECT_NEAR(l.y, 29.0 / 9.0, 1e-12);
}

TEST(Contours, DegenerateInputs) {
    EXPECT_EQ(signed_area({{0, 0}, {1, 0}, {5, 0}}), 0.0);
    // With no area the centroid is a mean of vertices. Three points average without a closing
    // copy, (0 + 1 + 5) / 3 = 2; the two-point line below includes it, (0 + 3 + 0) / 3 = 1.
    EXPECT_EQ(centroid({{0, 0}, {1, 0}, {5, 0}}), (Point2{2, 0}));
    const Point2 sliver = centroid({{0, 0}, {1, 0}, {0.5, 1e-12}});
    EXPECT_DOUBLE_EQ(sliver.x, 0.5);
    EXPECT_NEAR(sliver.y, 1e-12 / 3.0, 1e-20);
    EXPECT_EQ(perimeter({{0, 0}, {3, 4}}), 10.0);
    EXPECT_EQ(perimeter({{0, 0}, {5e-7, 0}}), 5e-7);
    EXPECT_EQ(centroid({{0, 0}, {3, 0}}), (Point2{1, 0}));
    EXPECT_EQ(centroid({{0, 0}, {3, 0}, {0, 0}}), (Point2{1, 0}));
    EXPECT_EQ(centroid({{0, 0}, {5e-7, 0}}), (Point2{2.5e-7, 0}));
    EXPECT_EQ(centroid({}), (Point2{0, 0}));
    EXPECT_EQ(bounds({}), (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ(perimeter({{1, 1}}), 0.0);
}

TEST(Contours, PointInPolygonBoundaryBand) {
    struct Case { Point2 p; bool inside; };
    const Case square_cases[] = {
        {{5, 5}, true}, {{15, 5}, false}, {{5, 0}, true}, {{10, 10}, true}, {{5, -5e-7}, true},
        {{5, -1e-6}, false}, {{5, -2e-6}, false}, {{10 + 3.5e-7, 10 + 3.5e-7}, false},
        {{-5, 0}, false}, {{-1, 10}, false}, {{5, 10}, true},
    };
    for (const auto& c : square_cases) {
        EXPECT_EQ(point_in_polygon(c.p, SQUARE), c.inside) << c.p.x << "," << c.p.y;
    }
    // A level line through the centre passes exactly through corners, and each must count as one
    // crossing, or the points at -6 and 6 would come out inside.
    const Contour diamond{{0, -5}, {5, 0}, {0, 5}, {-5, 0}};
    EXPECT_TRUE(point_in_polygon({0, 0}, diamond));
    EXPECT_FALSE(point_in_polygon({-6, 0}, diamond));
    EXPECT_FALSE(point_in_polygon({6, 0}, diamond));
    EXPECT_FALSE(point_in_polygon({5, 0}, {{0, 0}, {10, 0}}));
}
