/*
 * Checks how the z of a unit normal becomes an overhang angle, how that angle and an allowed
 * maximum select one of five words, and which colour a word gets. Many cases go from degrees
 * through nz_for to a normal and back through the classifier, where rounding can move a value
 * across a band edge. The edge cases therefore start from a fixed normal or from the angle the
 * library itself computed.
 */
#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "core/overhang_visualization.h"

namespace ov = murvane::overhang_visualization;

namespace {

// The unit normal z of a face whose downward angle from vertical is the given one.
double nz_for(double degrees) { return -std::sin(degrees * std::numbers::pi / 180.0); }

}  // namespace

TEST(OverhangVisualization, AnglesAndLimits) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double nz : {1.0, 0.0, -1e-09, 1.5, nan}) EXPECT_EQ(ov::overhang_angle_from_vertical(nz), 0.0) << nz;
    EXPECT_EQ(ov::overhang_angle_from_vertical(-1.0), 90.0);
    EXPECT_EQ(ov::overhang_angle_from_vertical(-3.0), 90.0);
    // Just past the flat zone the angle is no longer zero: 2e-09 radians times 180/pi is about
    // 1.1459e-07 degrees.
    EXPECT_NEAR(ov::overhang_angle_from_vertical(-2e-09), 1.1459e-07, 1e-10);
    // These normals keep their word for every maximum, because their angles lie below half of the
    // smallest limit or above the largest one.
    for (double maximum : {45.0, 1.0, 89.0, nan, -inf, inf}) {
        EXPECT_EQ(ov::classify_overhang_normal(-2e-09, maximum), "safe");
        EXPECT_EQ(ov::classify_overhang_normal(NAN, maximum), "safe");
        EXPECT_EQ(ov::classify_overhang_normal(-1.0, maximum), "undercut");
        EXPECT_EQ(ov::classify_overhang_normal(-3.0, maximum), "undercut");
    }
    // Maximum angles outside 1..89 act as the nearest limit; NaN acts as 89.
    const double limits[][2] = {{0, 1}, {-5, 1}, {120, 89}, {inf, 89}, {NAN, 89}, {-inf, 1}};
    for (const auto& [given, acts_as] : limits) {
        for (double degrees = 0.25; degrees < 90; degrees += 0.5) {
            EXPECT_EQ(ov::classify_overhang_normal(nz_for(degrees), given),
                      ov::classify_overhang_normal(nz_for(degrees), acts_as))
                << given << " " << degrees;
        }
    }
}

TEST(OverhangVisualization, Bands) {
    struct Band {
        double allowed;
        double degrees;
        const char* expected;
    };
    // For 45 the edges are 22.5, 45, 60 and 82. For 70 the adaptive band outlasts 82, so 84 is
    // still adaptive and no critical band remains.
    const Band bands[] = {
        {45, 22, "safe"},     {45, 23, "permitted"}, {45, 45.5, "adaptive"}, {45, 60.5, "critical"},
        {45, 81.9, "critical"}, {45, 82.5, "undercut"}, {1, 0.4, "safe"},     {1, 0.8, "permitted"},
        {1, 15, "adaptive"},  {1, 16.5, "critical"},  {70, 34, "safe"},       {70, 69, "permitted"},
        {70, 84, "adaptive"}, {70, 85.5, "undercut"}, {89, 44, "safe"},       {89, 88, "permitted"},
        {89, 89.5, "undercut"},
    };
    for (const Band& b : bands) {
        EXPECT_EQ(ov::classify_overhang_normal(nz_for(b.degrees), b.allowed), b.expected) << b.allowed << " " << b.degrees;
    }
    EXPECT_EQ(ov::classify_overhang_normal(-0.5, 45.0), "permitted");
    EXPECT_EQ(ov::classify_overhang_normal(-0.99, 45.0), "critical");
    EXPECT_EQ(ov::classify_overhang_normal(-0.99, 70.0), "adaptive");
    // Inclusive edges: exactly half the allowed angle, the allowed angle, its adaptive end.
    const double a = ov::overhang_angle_from_vertical(-0.5);  // about 30 degrees
    // Doubling and halving are exact in binary floating point, so this hits the edge itself.
    EXPECT_EQ(ov::classify_overhang_normal(-0.5, 2 * a), "safe");
    EXPECT_EQ(ov::classify_overhang_normal(-0.5, a), "permitted");
    EXPECT_EQ(ov::classify_overhang_normal(-0.5, a - 15.0), "adaptive");
    // The trip through sin and asin may return slightly less than 82, so the expected word follows
    // the computed angle; 82 itself is already undercut.
    EXPECT_EQ(ov::classify_overhang_normal(nz_for(82.0), 45.0), ov::overhang_angle_from_vertical(nz_for(82.0)) < 82.0
                                                                  ? "critical"
                                                                  : "undercut");

    EXPECT_EQ(ov::OVERHANG_COLORS.size(), 5u);
    EXPECT_EQ(ov::overhang_color("adaptive"), (std::array<double, 4>{0.96, 0.72, 0.1, 0.9}));
    EXPECT_EQ(ov::overhang_color("undercut"), (std::array<double, 4>{0.88, 0.08, 0.1, 0.94}));
    EXPECT_EQ(ov::overhang_color("safe"), (std::array<double, 4>{0.2, 0.72, 0.3, 0.86}));
}
