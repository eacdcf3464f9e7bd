// The drawing pipeline's geometry steps and profile overrides, called directly; the whole
// pipeline runs through the worker in tests/scripts/test_dxf_to_gcode.cpp.
#include "core/dxf_pipeline.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"

using namespace murvane;

TEST(DxfPipeline, PlacementScalesTurnsAndMovesAboutTheCentre) {
    const Contours rect = {{{0, 0}, {100, 0}, {100, 50}, {0, 50}, {0, 0}}};
    // The centre is (50, 25). The corner (0, 0) scales to (-50, -25) and then moves by 10 to (-40,
    // -25); the move comes last and is not doubled.
    const Contours scaled = dxf_pipeline::transform_contours(rect, 10, 0, 0, 2);
    EXPECT_EQ(scaled[0], (Contour{{-40, -25}, {160, -25}, {160, 75}, {-40, 75}, {-40, -25}}));
    // Positive angles turn counterclockwise: the offset (-50, -25) becomes (25, -50), which puts
    // the corner at (75, -25).
    const Contours turned = dxf_pipeline::transform_contours(rect, 0, 0, 90, 1);
    const Contour want = {{75, -25}, {75, 75}, {25, 75}, {25, -25}, {75, -25}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(turned[0][i].x, want[i].x, 1e-9);
        EXPECT_NEAR(turned[0][i].y, want[i].y, 1e-9);
    }
    // A scale that is not positive becomes 0.001, so 50 - 50 * 0.001 gives 49.95.
    const Contours tiny = dxf_pipeline::transform_contours(rect, 0, 0, 0, -1);
    EXPECT_NEAR(tiny[0][0].x, 49.95, 1e-12);
    EXPECT_NEAR(tiny[0][2].y, 25.025, 1e-12);
    // A shift this small counts as none: the points come back exactly equal, not moved by 1e-10.
    EXPECT_EQ(dxf_pipeline::transform_contours(rect, 1e-10, 0, 0, 1), rect);
}

TEST(DxfPipeline, TinyFilterAndBoundsMode) {
    auto square = [](double x, double side) {
        return Contour{{x, 0}, {x + side, 0}, {x + side, side}, {x, side}, {x, 0}};
    };
    // The perimeters are 300, 40, 50 and 10. The limit is inclusive, so 50 stays, and the dropped
    // shapes are numbered from 1.
    const Contours shapes = {square(0, 75), square(200, 10), square(400, 12.5), square(600, 2.5)};
    const auto [kept, dropped] = dxf_pipeline::filter_tiny_contours(shapes, 50.0);
    EXPECT_EQ(dropped, (std::vector<int>{2, 4}));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1], shapes[2]);

    validation::ValidationReport report;
    report.add("ERROR", "OUT_OF_BOUNDS", "out");
    report.add("WARNING", "TINY_CONTOUR", "tiny");
    // Each mode gets its own copy because the report is edited in place. "warning" lowers only the
    // bounds issue, "off" removes only that issue, and "error" changes nothing.
    validation::ValidationReport warned = report;
    dxf_pipeline::apply_bounds_mode(warned, "warning");
    EXPECT_EQ(warned.issues[0], (validation::ValidationIssue{"WARNING", "OUT_OF_BOUNDS", "out"}));
    validation::ValidationReport off = report;
    dxf_pipeline::apply_bounds_mode(off, "off");
    EXPECT_EQ(off.issues, std::vector<validation::ValidationIssue>{report.issues[1]});
    validation::ValidationReport other = report;
    dxf_pipeline::apply_bounds_mode(other, "error");
    EXPECT_EQ(other.issues, report.issues);
    std::optional<validation::ValidationReport> none;
    // Without a report there is nothing to adjust, and the result stays empty.
    EXPECT_FALSE(dxf_pipeline::apply_bounds_mode(none, "off").has_value());
}

TEST(DxfPipeline, BoundsOverridesReplaceOnlyTheGivenLimits) {
    const dxf_pipeline::DxfMachineProfile profile = {{"x_min", -5.0}, {"x_max", 3000.0}, {"y_max", 2000.0}, {"safe_z", 50}};
    dxf_pipeline::DxfSliceOptions options;
    options.x_max = 1000.0;
    options.z_min = 0.0;  // a zero limit is given, not absent
    const dxf_pipeline::DxfMachineProfile copy = dxf_pipeline::apply_bounds_overrides(profile, options);
    EXPECT_EQ(copy, (dxf_pipeline::DxfMachineProfile{
                        {"x_min", -5.0}, {"x_max", 1000.0}, {"y_max", 2000.0}, {"safe_z", 50}, {"z_min", 0.0}}));
    // The overrides went into a copy; the caller's profile keeps its limit.
    EXPECT_EQ(profile["x_max"], 3000.0);
    EXPECT_EQ(dxf_pipeline::apply_bounds_overrides(profile, {}), profile);
    // A profile has to be a JSON object, so an array is refused.
    EXPECT_THROW(dxf_pipeline::apply_bounds_overrides(json_io::Json::array(), options), errors::TypeError);
}
