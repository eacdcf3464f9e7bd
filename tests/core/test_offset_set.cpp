#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/clipper_wrap.h"
#include "core/geometry_backend.h"
#include "core/geos_wrap.h"
#include "core/offset.h"
#include "tests/core/offset_test_support.h"

using namespace murvane;
using namespace murvane::offset;
using geometry_backend::Availability;
using geometry_backend::ScopedAvailability;
using namespace murvane::offset_test;

namespace {


void expect_box(const Contour& c, double xmin, double ymin, double xmax, double ymax, double tol = 1e-6) {
    const auto b = *contour_bounds(c);
    EXPECT_NEAR(b[0], xmin, tol);
    EXPECT_NEAR(b[1], ymin, tol);
    EXPECT_NEAR(b[2], xmax, tol);
    EXPECT_NEAR(b[3], ymax, tol);
}

bool is_simple_ring(const Contour& ring) {
    return geos_wrap::is_simple(geos_wrap::make_ring(ring).get()) &&
           geos_wrap::is_valid(geos_wrap::make_polygon(ring).get());
}

double max_segment(const Contour& ring) {
    double m = 0.0;
    for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        m = std::max(m, std::hypot(ring[i + 1].x - ring[i].x, ring[i + 1].y - ring[i].y));
    }
    return m;
}

}  // namespace

// ---- simplification ----

TEST(OffsetSimplify, NoToleranceIsSanitizing) {
    const Contours paths{square(0, 0, 10, false), {{0, 0}, {10, 10}, {10, 0}, {0, 10}}};
    for (double tol : {0.0, -1.0, double(NAN), 1e-12}) {
        EXPECT_EQ(simplify_closed_contours(paths, tol), sanitize_closed_contours(paths, 1e-8));
    }
    EXPECT_TRUE(simplify_closed_contours({}, 0.1).empty());
    EXPECT_TRUE(simplify_closed_contours({square(0, 0, 1e-4)}, 0.1).empty());
}

TEST(OffsetSimplify, VertexRemovalKeepsCorners) {
    ScopedAvailability use(NEITHER);
    struct Case {
        Contour in;
        Contour out;
    };
    const Case cases[] = {
        // A triangle is never changed.
        {{{0, 0}, {10, 0}, {0, 0.01}}, {{0, 0}, {10, 0}, {0, 0.01}, {0, 0}}},
        // A tooth beside a corner: only the tooth goes, the corner stays.
        {{{0, 0}, {0.01, 0}, {10, 0}, {10, 10}, {0, 10}}, {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}},
        // Two close collinear vertices: the first goes; the second no longer sits on a short edge.
        {{{0, 0}, {5, 0}, {5.01, 0}, {10, 0}, {10, 10}, {0, 10}},
         {{0, 0}, {5.01, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}},
        // At the seam too only one of two close vertices goes: the seam is judged last.
        {{{5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {4.99, 0}}, {{5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {5, 0}}},
    };
    for (const auto& c : cases) {
        const Contours r = simplify_closed_contours({c.in}, 0.05);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0], c.out);
    }
}

TEST(OffsetSimplify, GeosRoadKeepsOrientationAndArea) {
    // A dense circle of radius 10: simplified at 0.05 mm it keeps its area within the tolerance band.
    Contour circle;
    for (int i = 0; i < 720; ++i) {
        const double a = 2.0 * M_PI * i / 720.0;
        circle.push_back({10.0 * std::cos(a), 10.0 * std::sin(a)});
    }
    const Contours r = simplify_closed_contours({circle}, 0.05);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_LT(r[0].size(), 200u);
    EXPECT_NEAR(polygon_area(r[0]), M_PI * 100.0, 2.0 * M_PI * 10.0 * 0.05);
}

// ---- regularisation ----

TEST(OffsetRegularize, PointSegmentDistance) {
    EXPECT_NEAR(detail::point_segment_distance({1, 1}, {0, 0}, {0, 0}), std::sqrt(2.0), 1e-12);
    EXPECT_DOUBLE_EQ(detail::point_segment_distance({5, 1}, {0, 0}, {10, 0}), 1.0);
    EXPECT_DOUBLE_EQ(detail::point_segment_distance({-3, 4}, {0, 0}, {10, 0}), 5.0);
    EXPECT_DOUBLE_EQ(detail::point_segment_distance({13, 4}, {0, 0}, {10, 0}), 5.0);
}

TEST(OffsetRegularize, ChordCollapse) {
    const Contours paths{square(0, 0, 10, false)};
    EXPECT_EQ(regularize_closed_contours(paths, 0, 0), sanitize_closed_contours(paths, 1e-8));
    EXPECT_EQ(regularize_closed_contours(paths, NAN, -1), sanitize_closed_contours(paths, 1e-8));
    EXPECT_TRUE(regularize_closed_contours({}, 1, 1).empty());
    const Contour toothed{{0, 0}, {5, 0}, {5.2, 0.01}, {10, 0}, {10, 10}, {0, 10}};
    for (Availability road : {BOTH, NEITHER}) {
        ScopedAvailability use(road);
        // The vertex on the short edge collapses; its neighbour, now between long edges, stays.
        Contours r = regularize_closed_contours({toothed}, 0.5, 0.05);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].size(), 6u);
        EXPECT_EQ(std::count(r[0].begin(), r[0].end(), Point2{5, 0}), 0);
        EXPECT_NEAR(std::fabs(polygon_area(r[0])), 99.95, 1e-9);
        // Edges all longer than the minimum segment: nothing goes, however close to the chord.
        r = regularize_closed_contours({{{0, 0}, {5, 0.001}, {10, 0}, {10, 10}, {0, 10}}}, 1.0, 0.0);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].size(), 6u);
    }
    // A vertex farther from its chord than the bound stays.
    ScopedAvailability use(NEITHER);
    const Contours r = regularize_closed_contours({{{0, 0}, {5, 0}, {5.2, 0.3}, {10, 0}, {10, 10}, {0, 10}}}, 0.5, 0.05);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].size(), 7u);
}

// ---- Clipper material-region offset ----

TEST(OffsetClipperSet, ShellWithHole) {
    const Contours cleaned{close_contour(square(0, 0, 100)), close_contour(square(40, 40, 20))};
    const std::vector<int> depths{0, 1};
    OffsetResult r = detail::clipper_offset_contour_set(cleaned, depths, -5.0);
    ASSERT_EQ(r.rings.size(), 2u);
    EXPECT_TRUE(r.warnings.empty());
    expect_box(r.rings[0], 5, 5, 95, 95);
    expect_box(r.rings[1], 35, 35, 65, 65);
    EXPECT_NEAR(polygon_area(r.rings[1]), -900.0, 1e-6);  // square corners
    r = detail::clipper_offset_contour_set(cleaned, depths, 5.0);
    ASSERT_EQ(r.rings.size(), 2u);
    expect_box(r.rings[0], -5, -5, 105, 105);
    expect_box(r.rings[1], 45, 45, 55, 55);
    // An odd-depth ring given positive is reversed first: same result.
    const Contours flipped{cleaned[0], close_contour(square(40, 40, 20, false))};
    EXPECT_EQ(detail::clipper_offset_contour_set(flipped, depths, 5.0).rings, r.rings);
}

TEST(OffsetClipperSet, FailuresAndMerges) {
    {
        ScopedAvailability use(GEOS_ONLY);
        EXPECT_EQ(detail::clipper_offset_contour_set({}, {}, 1.0).warnings, Warnings{"Clipper backend is unavailable"});
    }
    EXPECT_EQ(detail::clipper_offset_contour_set({}, {}, 1.0).warnings, Warnings{"no valid closed contours"});
    const Contours gone{close_contour(square(0, 0, 4))};
    EXPECT_EQ(detail::clipper_offset_contour_set(gone, {0}, -3.0).warnings,
              Warnings{"Tarvo-style Clipper offset produced no valid contour"});
    // Two shells whose outward offsets overlap unite.
    const Contours pair{close_contour(square(0, 0, 10)), close_contour(square(12, 0, 10))};
    const OffsetResult united = detail::clipper_offset_contour_set(pair, {0, 0}, 2.0);
    ASSERT_EQ(united.rings.size(), 1u);
    expect_box(united.rings[0], -2, -2, 24, 12);
    // A U whose arms close under an outward offset comes back filled.
    const Contour u{{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}};
    const OffsetResult filled = detail::clipper_offset_contour_set({close_contour(u)}, {0}, 6.0);
    ASSERT_EQ(filled.rings.size(), 1u);
    // A narrow waist splits the inward offset into two parts.
    const Contour waist{{0, 0}, {10, 0}, {10, 4}, {20, 4}, {20, 0}, {30, 0}, {30, 10}, {20, 10}, {20, 6}, {10, 6}, {10, 10}, {0, 10}};
    EXPECT_EQ(detail::clipper_offset_contour_set({close_contour(waist)}, {0}, -1.5).rings.size(), 2u);
}

TEST(OffsetClipperSet, StripShortEdges) {
    using ClipperLib::Path;
    EXPECT_TRUE(detail::tarvo_strip_short_edges({}, 1.0).empty());
    EXPECT_TRUE(detail::tarvo_strip_short_edges(Path{{0, 0}, {10, 0}, {0, 0}}, 1.0).empty());
    // Threshold 50 units: 49 goes, exactly 50 stays; runs are measured from the last kept vertex.
    const Path p{{0, 0}, {49, 0}, {50, 0}, {1000, 0}, {1000, 1000}, {0, 1000}, {0, 30}};
    EXPECT_EQ(detail::tarvo_strip_short_edges(p, 50.0), (Path{{0, 0}, {50, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}));
    // Negative threshold: only exact repeats go.
    EXPECT_EQ(detail::tarvo_strip_short_edges(Path{{0, 0}, {0, 0}, {1, 0}, {1, 1}, {0, 0}}, -1.0),
              (Path{{0, 0}, {1, 0}, {1, 1}}));
}

// ---- contour-set offset ----

TEST(OffsetSet, RoadsAndWarnings) {
    for (Availability road : {BOTH, GEOS_ONLY, CLIPPER_ONLY, NEITHER}) {
        ScopedAvailability use(road);
        EXPECT_EQ(offset_closed_contours({}, 0.0).warnings, Warnings{"no valid closed contours"});
        const Contours set{square(0, 0, 100), square(40, 40, 20), square(0, 0, 100, false)};
        const OffsetResult zero = offset_closed_contours(set, 5e-13);
        EXPECT_EQ(zero.rings.size(), 2u);
        EXPECT_TRUE(zero.warnings.empty());
        const OffsetResult in = offset_closed_contours(set, -5.0);
        ASSERT_EQ(in.rings.size(), 2u) << road.geos << road.clipper;
        EXPECT_NEAR(std::fabs(polygon_area(in.rings[0])), 8100.0, 1e-6);
        EXPECT_NEAR(std::fabs(polygon_area(in.rings[1])), 900.0, 1e-6);
    }
    ScopedAvailability use(GEOS_ONLY);
    // Separate islands stay separate rings on the GEOS road.
    EXPECT_EQ(offset_closed_contours({square(0, 0, 10), square(12, 0, 10)}, 2.0).rings.size(), 2u);
    const OffsetResult none = offset_closed_contours({square(0, 0, 4)}, -3.0);
    EXPECT_EQ(none.warnings, Warnings{"topology-aware offset produced no printable contour"});
    // Join styles: only "round" after stripping and lower-casing is round.
    const double round_area = polygon_area(offset_closed_contours({square(0, 0, 10)}, 2.0, 0.001, " Round ").rings[0]);
    EXPECT_LT(round_area, 196.0 - 3.0);
    for (const char* style : {"MITER", "square", "bevel", ""}) {
        EXPECT_NEAR(polygon_area(offset_closed_contours({square(0, 0, 10)}, 2.0, 0.001, style).rings[0]), 196.0, 1e-6);
    }
}

TEST(OffsetSet, PerRingRoadWithoutGeos) {
    ScopedAvailability use(NEITHER);
    // Each ring offset alone, holes by the negated distance; warnings numbered by cleaned ring.
    const OffsetResult r = offset_closed_contours({square(0, 0, 100), square(20, 20, 60), square(45, 45, 2)}, -2.0);
    ASSERT_EQ(r.rings.size(), 3u);
    EXPECT_NEAR(std::fabs(polygon_area(r.rings[1])), 64.0 * 64.0, 1e-6);  // the hole grew
    const std::string fallback = "robust offset libraries are unavailable; simple fallback was used";
    EXPECT_EQ(r.warnings, (Warnings{"contour 1: " + fallback, "contour 2: " + fallback, "contour 3: " + fallback}));
}

TEST(OffsetSet, MaterialRegionsAndRoundOffset2) {
    const NestingDepths nd = ring_nesting_depths({square(0, 0, 100), square(20, 20, 60), square(40, 40, 20)});
    const auto islands = detail::material_regions(nd.cleaned, nd.depths);
    ASSERT_EQ(islands.size(), 2u);
    EXPECT_EQ(geos_wrap::num_interior_rings(islands[0].get()), 1);
    EXPECT_EQ(geos_wrap::num_interior_rings(islands[1].get()), 0);
    // Opening by 12: the 20 mm frame vanishes, the 20 mm inner square too.
    EXPECT_TRUE(detail::round_offset2(nd.cleaned, nd.depths, -12.0, 12.0).empty());
    EXPECT_EQ(detail::round_offset2(nd.cleaned, nd.depths, -5.0, 5.0).size(), 3u);
    ScopedAvailability use(NEITHER);
    EXPECT_TRUE(detail::material_regions(nd.cleaned, nd.depths).empty());
}

// ---- nozzle centre-line ----

TEST(OffsetCentreLine, SquareInwardTwentyGetsRoundedCorners) {
    const OffsetResult r = contour_following_offset({square(0, 0, 100)}, -20.0);
    ASSERT_EQ(r.rings.size(), 1u);
    EXPECT_TRUE(r.warnings.empty());
    const Contour& ring = r.rings[0];
    expect_box(ring, 20, 20, 80, 80, 1e-3);
    EXPECT_TRUE(is_simple_ring(ring));
    // Radius-5 arcs at the corners, vertices about 2 mm apart.
    const double corner_area = 3600.0 - (4.0 - M_PI) * 25.0;
    EXPECT_NEAR(polygon_area(ring), corner_area, 5.0);
    EXPECT_LT(max_segment(ring), 2.2);
    for (const auto& p : ring) EXPECT_GT(std::hypot(p.x - 20, p.y - 20), 1.9);
}

TEST(OffsetCentreLine, EdgeCases) {
    EXPECT_EQ(contour_following_offset({}, 0.0).warnings, Warnings{"no valid closed contours"});
    const OffsetResult zero = contour_following_offset({square(0, 0, 10), square(0, 0, 10)}, 5e-13);
    EXPECT_EQ(zero.rings, (Contours{close_contour(square(0, 0, 10))}));
    // A 30 mm strip vanishes at -20 on every road.
    const OffsetResult gone = contour_following_offset({{{0, 0}, {200, 0}, {200, 30}, {0, 30}}}, -20.0);
    EXPECT_TRUE(gone.rings.empty());
    EXPECT_EQ(gone.warnings, (Warnings{"Tarvo-style Clipper offset produced no valid contour",
                                       "topology-aware offset produced no printable contour"}));
    // Shell with a hole: the hole grows with round corners.
    const NestingDepths nd = ring_nesting_depths({square(0, 0, 100), square(30, 30, 40)});
    const Contours exact = detail::exact_parallel_offset(nd.cleaned, nd.depths, -5.0, 0.001, 1e-8);
    ASSERT_EQ(exact.size(), 2u);
    EXPECT_NEAR(polygon_area(exact[0]), 8100.0, 1e-6);
    expect_box(exact[1], 25, 25, 75, 75, 1e-3);
    EXPECT_NEAR(polygon_area(exact[1]), -(2500.0 - (4.0 - M_PI) * 25.0), 1.0);
    // Two separate squares at +20 stay two overlapping rings.
    const NestingDepths two = ring_nesting_depths({square(0, 0, 50), square(60, 0, 50)});
    EXPECT_EQ(detail::exact_parallel_offset(two.cleaned, two.depths, 20.0, 0.001, 1e-8).size(), 2u);
    // Without GEOS the round-join fallback gives the rings, returned closed.
    ScopedAvailability use(CLIPPER_ONLY);
    const OffsetResult fallback = contour_following_offset({square(0, 0, 100)}, -20.0);
    ASSERT_EQ(fallback.rings.size(), 1u);
    expect_box(fallback.rings[0], 20, 20, 80, 80, 1e-3);
}

// ---- turn regularisation ----

TEST(OffsetTurns, RadiiAndArtifactCount) {
    const std::vector<double> m2 = detail::turn_filter_radii(2.0);
    ASSERT_EQ(m2.size(), 4u);
    EXPECT_DOUBLE_EQ(m2[0], 0.5);
    EXPECT_DOUBLE_EQ(m2[1], 0.325);
    EXPECT_DOUBLE_EQ(m2[2], 0.21125);
    EXPECT_DOUBLE_EQ(m2[3], 0.2);
    EXPECT_EQ(detail::turn_filter_radii(20.0).size(), 7u);

    EXPECT_EQ(detail::motion_artifact_count({{{0, 0}, {10, 0}, {0, 10}}}, 100.0), 0);
    // A right angle between a 0.5 and a 10 mm segment counts at limit 1; with 1.0 mm it does not.
    const Contour notch{{0, 0}, {10, 0}, {10, 0.5}, {20, 0.5}, {20, 20}, {0, 20}};
    EXPECT_EQ(detail::motion_artifact_count({notch}, 1.0), 2);
    const Contour step{{0, 0}, {10, 0}, {10, 1.0}, {20, 1.0}, {20, 20}, {0, 20}};
    EXPECT_EQ(detail::motion_artifact_count({step}, 1.0), 0);
    EXPECT_EQ(detail::motion_artifact_count({notch}, 0.0), 0);
    // A 30 degree bend between 0.1 mm segments does not count.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    const Point2 p3{0.1 + 0.1 * c, 0.1 * s};
    const Contour bend{{-10, 0}, {0, 0}, {0.1, 0}, p3, {p3.x + 10 * c, p3.y + 10 * s}, {-10, p3.y + 10 * s}};
    EXPECT_EQ(detail::motion_artifact_count({bend}, 1.0), 0);
}

TEST(OffsetTurns, ResampleAndFilter) {
    // 10 mm ring, step 3: three samples; 9 mm ring, step 2: four (4.5 rounds to even).
    const Contour tri{{0, 0}, {4, 0}, {4, 1}, {0, 1}};
    Contours r = detail::resample_closed_paths({tri}, 3.0, 0.001, 1e-8);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].size(), 4u);
    const Contour nine{{0, 0}, {3, 0}, {3, 1.5}, {0, 1.5}};
    r = detail::resample_closed_paths({nine}, 2.0, 0.001, 1e-8);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].size(), 5u);
    EXPECT_EQ(detail::resample_closed_paths({nine}, 3.0, 0.001, 1e-8)[0].size(), 5u);  // unchanged
    // Filter radius 0 gives nothing; the opening erases what is narrower than 2r.
    EXPECT_TRUE(detail::morphological_turn_filter({square(0, 0, 10)}, -1.0, 0.0, 0.001, 1e-8).empty());
    EXPECT_TRUE(detail::morphological_turn_filter({square(0, 0, 10)}, -1.0, 6.0, 0.001, 1e-8).empty());
    EXPECT_EQ(detail::morphological_turn_filter({square(0, 0, 10)}, 1.0, 6.0, 0.001, 1e-8).size(), 1u);
    // Zero offset or no GEOS: the input rings come back closed.
    EXPECT_EQ(detail::adaptive_turn_regularization({square(0, 0, 10)}, 1e-13, 0.001, 1e-8),
              (Contours{close_contour(square(0, 0, 10))}));
    ScopedAvailability use(NEITHER);
    EXPECT_EQ(detail::adaptive_turn_regularization({square(0, 0, 10)}, -5.0, 0.001, 1e-8),
              (Contours{close_contour(square(0, 0, 10))}));
}

// ---- smoothing ----

TEST(OffsetSmooth, RoundsCornersAndKeepsSides) {
    const Contours paths{square(0, 0, 100, false)};
    for (double r : {0.0, -1.0, 1e-9}) EXPECT_EQ(smooth_closed_contours(paths, r), sanitize_closed_contours(paths, 1e-8));
    EXPECT_TRUE(smooth_closed_contours({}, 5.0).empty());
    const Contours smooth = smooth_closed_contours(paths, 5.0);
    ASSERT_EQ(smooth.size(), 1u);
    EXPECT_GT(polygon_area(smooth[0]), 0.0);
    expect_box(smooth[0], 0, 0, 100, 100, 0.05);
    // Corners cut along radius-5 arcs, then regularised within the 0.75 mm deviation bound.
    EXPECT_LT(polygon_area(smooth[0]), 10000.0 - (4.0 - M_PI) * 25.0 + 0.5);
    EXPECT_GT(polygon_area(smooth[0]), 9940.0);
    // A notch narrower than twice the radius goes.
    const Contour notch{{0, 0}, {50, 0}, {50, 2}, {51, 2}, {51, 0}, {100, 0}, {100, 100}, {0, 100}};
    const Contours cleaned = smooth_closed_contours({notch}, 5.0);
    ASSERT_EQ(cleaned.size(), 1u);
    for (const auto& p : cleaned[0]) EXPECT_FALSE(p.y > 0.1 && p.y < 3 && p.x > 45 && p.x < 56) << p.x << " " << p.y;
    ScopedAvailability use(NEITHER);
    EXPECT_EQ(smooth_closed_contours(paths, 5.0), sanitize_closed_contours(paths, 1e-8));
}

// ---- crossing trimming ----

TEST(OffsetTrim, CutsAroundCrossings) {
    EXPECT_TRUE(trim_path_at_intersections({{0, 0}, {NAN, 1}}, {{{0, 0}, {1, 1}}}).empty());
    const Contour line{{0, 0}, {100, 0}};
    EXPECT_EQ(trim_path_at_intersections({{0, 0}, {0.5, 0}}, {}), (Contours{{{0, 0}, {0.5, 0}}}));
    EXPECT_TRUE(trim_path_at_intersections({{0, 0}, {0.5, 0}}, {{{5, 5}, {6, 6}}}).empty());
    const Contours cut = trim_path_at_intersections(line, {{{40, -5}, {40, 5}}});
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0].front(), (Point2{0, 0}));
    EXPECT_GE(cut[0].back().x, 39.0);
    EXPECT_LE(cut[0].back().x, 39.0012);
    EXPECT_LE(cut[1].front().x, 41.0);
    EXPECT_EQ(cut[1].back(), (Point2{100, 0}));
    // A crossing 1.8 mm from the start leaves a start piece too short to keep.
    EXPECT_EQ(trim_path_at_intersections(line, {{{1.8, -5}, {1.8, 5}}}).size(), 1u);
    // Overlaps are cut only on request; point blockers are ignored.
    EXPECT_EQ(trim_path_at_intersections(line, {{{10, 0}, {20, 0}}}).size(), 1u);
    EXPECT_EQ(trim_path_at_intersections(line, {{{10, 0}, {20, 0}}}, {.trim_overlaps = true}).size(), 2u);
    EXPECT_EQ(trim_path_at_intersections(line, {{{10, 0}}, {{5, 5}, {5, 5 + 1e-9}}}), (Contours{line}));
    // Reversed travel direction is kept.
    const Contours back = trim_path_at_intersections({{100, 0}, {0, 0}}, {{{40, -5}, {40, 5}}});
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].front(), (Point2{100, 0}));
    // Two crossing paths: the later one is cut.
    const Contours both = trim_paths_at_intersections({line, {{50, -50}, {50, 50}}}, {});
    ASSERT_EQ(both.size(), 3u);
    EXPECT_EQ(both[0], line);
    ScopedAvailability use(NEITHER);
    EXPECT_EQ(trim_path_at_intersections(line, {{{40, -5}, {40, 5}}}), (Contours{line}));
}
