/*
 * Checks how a wall's lean limits layer height, and how those limits become a smoothed plan and
 * then a list of z bands. The limit is the bead width less the required overlap, divided by the
 * tangent of the angle from vertical. The plan holds limits between a minimum and a nominal height
 * and restricts the step between neighbours. The band tests feed hand-made recommendations
 * straight to the interval builder, so they do not depend on the planner. Exact comparisons are
 * used where the result must be one particular double.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/adaptive_layer.h"

using namespace murvane::adaptive_layer;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Layer tops are spaced 20 mm apart from z = 20, so the index in the angle list is also the layer
// index.
std::vector<OverhangConstraint> constraints_of(const std::vector<double>& angles) {
    std::vector<OverhangConstraint> out;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        out.push_back({.layer_index = static_cast<int>(i), .z_mm = 20.0 * static_cast<double>(i + 1),
                       .angle_from_vertical_deg = angles[i]});
    }
    return out;
}

PlanOptions concrete(double step) {
    return {.nominal_height_mm = 20.0, .minimum_height_mm = 5.0, .bead_width_mm = 40.0,
            .minimum_overlap_mm = 10.0, .maximum_height_step_mm = step};
}

std::vector<std::string> categories(const std::vector<AdaptiveLayerRecommendation>& plan) {
    std::vector<std::string> out;
    for (const auto& r : plan) out.push_back(r.category);
    return out;
}

AdaptiveLayerRecommendation rec(double z, double height) {
    return {.z_mm = z, .recommended_height_mm = height};
}

}  // namespace

TEST(AdaptiveLayerHeight, HeightLimitOfAnOverhang) {
    struct Case {
        double angle, width, overlap, expected;
    };
    // Angles of zero, below zero or as small as 1e-10 count as vertical and give no limit, where
    // the plain formula would give a huge finite or a negative height.
    const Case cases[] = {
        {45.0, 40.0, 10.0, 30.000000000000004},  // tan 45 is just below 1
        {60.0, 40.0, 10.0, 17.320508075688778},
        {0.0, 40.0, 10.0, INF},
        {-5.0, 40.0, 10.0, INF},
        {1e-10, 40.0, 10.0, INF},
        {30.0, 40.0, 40.0, 0.0},   // overlap at the bead width
        {30.0, 40.0, 55.0, 0.0},   // overlap above it is cut to the width
    };
    for (const Case& c : cases) {
        EXPECT_EQ(maximum_layer_height_for_overhang(c.angle, c.width, c.overlap), c.expected) << c.angle;
    }
    // The tangent of 90 degrees in doubles is huge but finite, so the limit is tiny yet above
    // zero. Angles past 90 are cut to 90 and must give the same double.
    const double right = maximum_layer_height_for_overhang(90.0, 40.0, 10.0);
    EXPECT_GT(right, 0.0);
    EXPECT_LT(right, 1e-12);
    EXPECT_EQ(maximum_layer_height_for_overhang(120.0, 40.0, 10.0), right);
    // A NaN width falls back to the floor of the clamp rather than poisoning the result.
    EXPECT_EQ(maximum_layer_height_for_overhang(45.0, std::nan(""), 0.0), 0.001 / std::tan(45.0 * M_PI / 180.0));
}

TEST(AdaptiveLayerHeight, ExpectedOverlap) {
    EXPECT_EQ(expected_overlap_for_layer(20.0, 0.0, 40.0), 40.0);
    // Overlap is the width less height times tangent. Near 90 degrees that product far exceeds 40,
    // so the result is held at zero; at 45 degrees it is 40 - 20 = 20.
    EXPECT_EQ(expected_overlap_for_layer(20.0, 89.999999999, 40.0), 0.0);
    EXPECT_EQ(expected_overlap_for_layer(20.0, 95.0, 40.0), 0.0);
    EXPECT_EQ(expected_overlap_for_layer(200.0, 60.0, 40.0), 0.0);  // never negative
    EXPECT_EQ(expected_overlap_for_layer(20.0, 0.0, -3.0), 0.0);    // width floor 0 here
    EXPECT_NEAR(expected_overlap_for_layer(20.0, 45.0, 40.0), 20.0, 1e-12);
}

TEST(AdaptiveLayerHeight, SmoothingIntoAndOutOfAnOverhang) {
    const auto plan = plan_adaptive_layer_heights(constraints_of({0, 0, 75, 0, 0}), concrete(2.0));
    ASSERT_EQ(plan.size(), 5u);
    const double raw = 8.03847577293368;
    EXPECT_NEAR(plan[2].raw_max_height_mm, raw, 1e-13);
    // The step limit spreads from the steep layer both ways: about 8.04 in the middle, 10.04
    // beside it and 12.04 at the ends. The vertical layers keep an infinite raw limit and full
    // overlap; their category alone shows that a neighbour lowered them.
    const double expected[] = {raw + 4, raw + 2, raw, raw + 2, raw + 4};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(plan[i].recommended_height_mm, expected[i], 1e-12) << i;
        if (i != 2) {
            EXPECT_EQ(plan[i].raw_max_height_mm, INF);
            EXPECT_EQ(plan[i].expected_overlap_mm, 40.0);
        }
        EXPECT_TRUE(plan[i].printable);
    }
    EXPECT_EQ(plan[2].expected_overlap_mm, 10.000000000000004);
    EXPECT_EQ(categories(plan), (std::vector<std::string>{"transition", "transition", "adaptive", "transition", "transition"}));

    // Here the step is wide enough to leave the neighbours alone: 17.32 + 5 is above the nominal
    // 20, so they stay at 20 and count as safe.
    const auto wide = plan_adaptive_layer_heights(constraints_of({0, 60, 0}), concrete(5.0));
    EXPECT_EQ(wide[0].recommended_height_mm, 20.0);
    EXPECT_EQ(wide[1].recommended_height_mm, 17.320508075688778);
    EXPECT_EQ(wide[2].recommended_height_mm, 20.0);
    EXPECT_EQ(categories(wide), (std::vector<std::string>{"safe", "adaptive", "safe"}));

    EXPECT_TRUE(plan_adaptive_layer_heights({}, concrete(2.0)).empty());
    // A single layer is not smoothed.
    const auto single = plan_adaptive_layer_heights(constraints_of({60}), concrete(0.5));
    EXPECT_EQ(single[0].recommended_height_mm, 17.320508075688778);
}

TEST(AdaptiveLayerHeight, CriticalAndBorderlineLayers) {
    // The limit cannot reach the minimum height: critical, planned at the minimum.
    const auto steep = plan_adaptive_layer_heights(constraints_of({0, 85}), concrete(20.0));
    // At 85 degrees the limit is about 2.62, under the minimum of 5. The height is still given as
    // 5, so callers must look at printable or the category to see the failure.
    EXPECT_FALSE(steep[1].printable);
    EXPECT_EQ(steep[1].category, "critical");
    EXPECT_EQ(steep[1].recommended_height_mm, 5.0);

    const double raw60 = 17.320508075688778;
    PlanOptions just_printable = concrete(20.0);
    // The minimum lies 5e-10 above the limit. That gap is within tolerance, so the layer stays
    // printable, and its height is raised to the minimum itself.
    just_printable.minimum_height_mm = raw60 + 0.0000000005;
    const auto border = plan_adaptive_layer_heights(constraints_of({60}), just_printable);
    EXPECT_TRUE(border[0].printable);
    EXPECT_EQ(border[0].category, "adaptive");
    EXPECT_EQ(border[0].recommended_height_mm, just_printable.minimum_height_mm);

    // A limit a hair under nominal counts as reaching it; lowered by its steep neighbour only,
    // the layer is a transition, not adaptive.
    PlanOptions near_nominal = concrete(1.0);
    near_nominal.nominal_height_mm = raw60 + 0.0000000005;
    // The 80 degree layer is limited to about 5.29, and a step of 1 pulls the first layer down to
    // about 6.29. Without that neighbour the same layer is safe, as the next check shows.
    const auto near = plan_adaptive_layer_heights(constraints_of({60, 80}), near_nominal);
    EXPECT_EQ(near[0].category, "transition");
    EXPECT_EQ(plan_adaptive_layer_heights(constraints_of({60}), near_nominal)[0].category, "safe");

    // Overlap at the bead width leaves no height for any leaning wall.
    PlanOptions full_overlap = concrete(20.0);
    // The limit becomes 0 / tan(10), which is zero and below the minimum. The vertical layer is
    // not limited by overlap at all and stays safe.
    full_overlap.minimum_overlap_mm = 40.0;
    EXPECT_EQ(categories(plan_adaptive_layer_heights(constraints_of({0, 10}), full_overlap)),
              (std::vector<std::string>{"safe", "critical"}));
}

TEST(AdaptiveLayerHeight, ParameterClamps) {
    // Minimum above nominal: every layer at nominal, safe or critical.
    PlanOptions high_minimum = concrete(5.0);
    // The minimum is cut to the nominal 20. At 30 degrees the limit is about 51.96 and passes; at
    // 60 it is 17.32, which misses 20 and makes the layer critical.
    high_minimum.minimum_height_mm = 30.0;
    const auto a = plan_adaptive_layer_heights(constraints_of({0, 30, 60}), high_minimum);
    EXPECT_EQ(categories(a), (std::vector<std::string>{"safe", "safe", "critical"}));
    for (const auto& r : a) EXPECT_EQ(r.recommended_height_mm, 20.0);

    // A maximum above nominal has no effect; one below the minimum is raised to it.
    PlanOptions tall = concrete(5.0);
    tall.maximum_height_mm = 50.0;
    EXPECT_EQ(plan_adaptive_layer_heights(constraints_of({0}), tall)[0].recommended_height_mm, 20.0);
    PlanOptions low_max = concrete(5.0);
    low_max.maximum_height_mm = 2.0;
    const auto lowered = plan_adaptive_layer_heights(constraints_of({0}), low_max);
    EXPECT_EQ(lowered[0].recommended_height_mm, 5.0);
    EXPECT_EQ(lowered[0].category, "transition");  // vertical, but held under nominal

    // The angle is reported as clamped to 90 and the negative offset as zero, while index and z
    // pass through unchanged: the planner does not renumber layers.
    const std::vector<OverhangConstraint> odd = {{.layer_index = 7, .z_mm = 3.0, .angle_from_vertical_deg = 120.0,
                                                  .lateral_offset_mm = -3.0}};
    const auto r = plan_adaptive_layer_heights(odd, concrete(5.0));
    EXPECT_EQ(r[0].angle_from_vertical_deg, 90.0);
    EXPECT_EQ(r[0].lateral_offset_mm, 0.0);
    EXPECT_EQ(r[0].layer_index, 7);
    EXPECT_EQ(r[0].z_mm, 3.0);
}

TEST(AdaptiveLayerIntervals, FixedAndInterpolatedBands) {
    using Bands = std::vector<LayerBand>;
    // The last band is cut at the end of the range, 10 instead of 20. Reversed ends give the same
    // bands; a span of about 1e-9 or an infinite end gives none.
    const Bands fixed = {{0, 20}, {20, 40}, {40, 50}};
    EXPECT_EQ(build_adaptive_layer_intervals(0, 50, 20, {}), fixed);
    EXPECT_EQ(build_adaptive_layer_intervals(50, 0, 20, {}), fixed);
    EXPECT_TRUE(build_adaptive_layer_intervals(5, 5, 20, {}).empty());
    EXPECT_TRUE(build_adaptive_layer_intervals(5, 5 + 1e-9, 20, {}).empty());
    EXPECT_TRUE(build_adaptive_layer_intervals(0, INF, 20, {}).empty());

    const std::vector<AdaptiveLayerRecommendation> falling = {rec(0, 20), rec(100, 10)};
    const Bands sloped = build_adaptive_layer_intervals(0, 100, 20, falling);
    // Each height is read at the band's lower edge, where it is 20 - z / 10: 20 at z = 0, then 18
    // at 20, then 16.2 at 38. The seventh band would end near 104.34 and is cut to 100.
    const double lows[] = {0, 20, 38, 54.2, 68.78, 81.902, 93.7118};
    ASSERT_EQ(sloped.size(), 7u);
    for (std::size_t i = 0; i < sloped.size(); ++i) {
        EXPECT_NEAR(sloped[i].first, lows[i], 1e-9) << i;
        if (i > 0) {
            EXPECT_EQ(sloped[i].first, sloped[i - 1].second);  // the same double, no gap
        }
    }
    EXPECT_EQ(sloped.back().second, 100.0);

    // Samples are capped at the nominal height before interpolation: at z = 20 the line from 20 to
    // 8 gives 12, whereas one from 25 would give about 13.67. Past z = 30 the last sample's 8
    // holds. The second call shows that sample order does not matter.
    const Bands capped = {{0, 20}, {20, 32}, {32, 40}, {40, 48}, {48, 56}, {56, 60}};
    EXPECT_EQ(build_adaptive_layer_intervals(0, 60, 20, std::vector{rec(0, 25), rec(30, 8)}), capped);
    EXPECT_EQ(build_adaptive_layer_intervals(0, 60, 20, std::vector{rec(30, 8), rec(0, 25)}), capped);

    // Infinite counts as nominal, zero or less as 0.001; a single sample holds on both sides.
    EXPECT_EQ(build_adaptive_layer_intervals(0, 40, 20, std::vector{rec(10, INF)}), (Bands{{0, 20}, {20, 40}}));
    // The sample at z = 1 lies above the whole range, yet its height applies there. Raised to
    // 0.001, it gives edges at 0.001, 0.002 and the cut end 0.0025.
    const Bands thin = build_adaptive_layer_intervals(0, 0.0025, 20, std::vector{rec(1, -4)});
    ASSERT_EQ(thin.size(), 3u);
    EXPECT_DOUBLE_EQ(thin[0].second, 0.001);
    EXPECT_EQ(thin.back().second, 0.0025);
}
