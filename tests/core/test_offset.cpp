/*
 * Checks growing and shrinking of closed contours, together with the cleaning, nesting and repair
 * steps around it. Much of the behaviour depends on which geometry library is available, so many
 * tests run one input under several settings; a ScopedAvailability object holds its setting for
 * the enclosing block. Rings come out closed, with the first point repeated, and a positive area
 * means counter-clockwise. The tests climb from point helpers through ring validation, offsetting
 * and sanitizing to the final barrier and the path modes, where warnings get the contour number a
 * caller sees.
 */
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/geometry_backend.h"
#include "core/geos_wrap.h"
#include "core/offset.h"
#include "tests/core/offset_test_support.h"
#include "core/pynum.h"

using namespace murvane;
using namespace murvane::offset;
using geometry_backend::Availability;
using geometry_backend::ScopedAvailability;
using namespace murvane::offset_test;

namespace {


// The contour must not be empty: contour_bounds then has no value and the dereference would be
// undefined.
std::array<double, 4> box(const Contour& c) { return *contour_bounds(c); }

// Compares only the extent, in the order xmin, ymin, xmax, ymax. A ring with wrong corners inside
// the right box would pass, so callers often check the area as well.
void expect_box(const Contour& c, double xmin, double ymin, double xmax, double ymax, double tol = 1e-9) {
    const auto b = box(c);
    EXPECT_NEAR(b[0], xmin, tol);
    EXPECT_NEAR(b[1], ymin, tol);
    EXPECT_NEAR(b[2], xmax, tol);
    EXPECT_NEAR(b[3], ymax, tol);
}

}  // namespace

// ---- primitives ----

TEST(OffsetPrimitives, CloseContourRules) {
    // Three exact points, far enough apart that the default tolerance of 1e-6 merges none of them.
    const Point2 a{0, 0}, b{1, 0}, c{1, 1};
    EXPECT_TRUE(close_contour({}).empty());
    EXPECT_EQ(close_contour({a}), (Contour{a, a}));
    EXPECT_EQ(close_contour({a, b}), (Contour{a, b, a}));
    // A near-repeat of the first point ends the ring exactly on it.
    EXPECT_EQ(close_contour({a, b, c, {0.5e-6, 0}}), (Contour{a, b, c, a}));
    // Thinning is against the last point kept: 0.6e-6 steps keep every second point.
    const Contour drift = close_contour({{0, 0}, {0.6e-6, 0}, {1.2e-6, 0}, {1.8e-6, 0}, {2.4e-6, 0}, {5, 5}});
    // 0.6e-6 lies within 1e-6 of the first point and goes; 1.2e-6 does not and stays. From there
    // 1.8e-6 is again too near and 2.4e-6 is kept. Comparing with the previous input point instead
    // would drop the whole chain.
    EXPECT_EQ(drift, (Contour{{0, 0}, {1.2e-6, 0}, {2.4e-6, 0}, {5, 5}, {0, 0}}));
    // Exactly the tolerance is dropped; just beyond stays.
    EXPECT_EQ(close_contour({{0, 0}, {1e-6, 0}, {0, 5}}).size(), 3u);
    // Three kept points plus the closing one make 4. In the line above the middle point is
    // dropped, which leaves 2 + 1 = 3.
    EXPECT_EQ(close_contour({{0, 0}, {1.000001e-6, 0}, {0, 5}}).size(), 4u);
    // A negative tolerance disables both merges.
    EXPECT_EQ(close_contour({a, a, b, a}, -1.0), (Contour{a, a, b, a, a}));
    // NaN is never within tolerance.
    const Contour with_nan = close_contour({a, {NAN, 0}, b});
    // Comparisons with NaN are false, so the point is not merged: three input points and the
    // closing one remain.
    EXPECT_EQ(with_nan.size(), 4u);
}

TEST(OffsetPrimitives, AreaBoundsAndSize) {
    // The sign gives the direction: the clockwise square has area -1. Whether the ring is open or
    // closed makes no difference, and fewer than three distinct points give zero.
    EXPECT_DOUBLE_EQ(polygon_area(square(0, 0, 1)), 1.0);
    EXPECT_DOUBLE_EQ(polygon_area(square(0, 0, 1, false)), -1.0);
    EXPECT_DOUBLE_EQ(polygon_area(close_contour(square(0, 0, 1))), 1.0);
    EXPECT_DOUBLE_EQ(polygon_area({{0, 0}, {1, 0}}), 0.0);
    EXPECT_DOUBLE_EQ(polygon_area({{0, 0}, {1, 0}, {0, 0}}), 0.0);
    // An empty contour has no bounds, while its size below is defined as zero by zero, so size can
    // be printed without a check.
    EXPECT_FALSE(contour_bounds({}).has_value());
    EXPECT_EQ(*contour_bounds({{2, 3}}), (std::array<double, 4>{2, 3, 2, 3}));
    EXPECT_EQ(contour_size({}), (std::pair<double, double>{0.0, 0.0}));
    EXPECT_EQ(contour_size({{0, 0}, {5, 0}}), (std::pair<double, double>{5.0, 0.0}));
}

TEST(OffsetPrimitives, NormalizeAndLineIntersection) {
    // Vectors shorter than a tiny threshold become zero instead of being divided by their length,
    // so 1e-13 gives (0, 0) and not (1, 0).
    EXPECT_EQ(detail::normalize(3, 4), (Point2{0.6, 0.8}));
    EXPECT_EQ(detail::normalize(0, 0), (Point2{0, 0}));
    EXPECT_EQ(detail::normalize(1e-13, 0), (Point2{0, 0}));
    // The arguments are a point and a direction for either line. Parallel, opposite and zero
    // directions have no single crossing and yield no value.
    EXPECT_FALSE(detail::line_intersection({0, 0}, {1, 0}, {0, 1}, {1, 0}));
    EXPECT_FALSE(detail::line_intersection({0, 0}, {1, 0}, {0, 1}, {-1, 0}));
    EXPECT_FALSE(detail::line_intersection({0, 0}, {0, 0}, {0, 1}, {1, 0}));
    // The first line is the x axis and the second the vertical through x = 1, so they meet at (1,
    // 0).
    EXPECT_EQ(*detail::line_intersection({0, 0}, {1, 0}, {1, 1}, {0, 1}), (Point2{1, 0}));
}

TEST(OffsetPrimitives, GeometryPolygonsOpensOnlyDirectPolygons) {
    namespace gw = geos_wrap;
    // The collection gets a polygon, a line and a multipolygon. Only the first is a direct polygon
    // member; the line has no area and the nested multipolygon is not opened.
    std::vector<gw::Geom> multi_members;
    multi_members.push_back(gw::make_box(20, 20, 21, 21));
    std::vector<gw::Geom> members;
    members.push_back(gw::make_box(0, 0, 1, 1));
    members.push_back(gw::make_linestring({{0, 0}, {5, 5}}));
    members.push_back(gw::make_collection(GEOS_MULTIPOLYGON, std::move(multi_members)));
    auto coll = gw::make_collection(GEOS_GEOMETRYCOLLECTION, std::move(members));
    // The result holds raw pointers, so coll is kept alive while they are used.
    const auto polys = detail::geometry_polygons(coll.get());
    ASSERT_EQ(polys.size(), 1u);
    EXPECT_DOUBLE_EQ(gw::area(polys[0]), 1.0);
    EXPECT_TRUE(detail::geometry_polygons(nullptr).empty());
    auto line = gw::make_linestring({{0, 0}, {1, 1}});
    EXPECT_TRUE(detail::geometry_polygons(line.get()).empty());
}

// ---- repair and output gate ----

TEST(OffsetRepair, RepairPolygon) {
    namespace gw = geos_wrap;
    // A null or empty polygon gives a null result, so callers have to test the handle before using
    // it.
    EXPECT_FALSE(detail::repair_polygon(nullptr));
    EXPECT_FALSE(detail::repair_polygon(gw::make_empty_polygon()));
    auto holed = gw::make_polygon(square(0, 0, 10), {square(4, 4, 2, false)});
    // The address is noted before ownership moves away. Finding it again afterwards shows that a
    // valid polygon is handed back itself, hole included, and not rebuilt.
    const GEOSGeometry* raw = holed.get();
    auto same = detail::repair_polygon(std::move(holed));
    EXPECT_EQ(same.get(), raw);
    EXPECT_EQ(gw::num_interior_rings(same.get()), 1);
    // Unequal bow-tie: the larger lobe survives, on both repair roads.
    for (bool make_valid : {true, false}) {
        // Switching make_valid off forces the second way of repairing, and the checks below must
        // hold for both.
        ScopedAvailability only({.make_valid = make_valid});
        auto bow = detail::repair_polygon(gw::make_polygon({{0, 0}, {10, 10}, {10, 0}, {0, 4}}));
        ASSERT_TRUE(bow);
        EXPECT_TRUE(gw::is_valid(bow.get()));
        // The edges cross near (2.86, 2.86). The right lobe has 10 * 7.14 / 2 = 35.7 and the left
        // one 4 * 2.86 / 2 = 5.7, so a result above 20 cannot be the small lobe.
        EXPECT_GT(gw::area(bow.get()), 20.0);
    }
}

TEST(OffsetRepair, ValidateOutputRingsWithGeos) {
    EXPECT_TRUE(detail::validate_output_rings({}).empty());
    // Triangle closed and kept; two-point contour dropped; area exactly min_area dropped.
    auto tri = detail::validate_output_rings({{{0, 0}, {1, 0}, {0, 1}}, {{0, 0}, {3, 0}}});
    // The triangle's three points gain a closing one, hence four.
    ASSERT_EQ(tri.size(), 1u);
    EXPECT_EQ(tri[0].size(), 4u);
    EXPECT_TRUE(detail::validate_output_rings({square(0, 0, 1)}, 1.0).empty());
    // Bow-tie dropped, and so are rings that touch or retrace themselves: a vertex on another
    // edge, a spike out and back, a figure of eight through one vertex.
    EXPECT_TRUE(detail::validate_output_rings({{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}).empty());
    // The first ring has the vertex (5, 0) on its bottom edge, the second runs up to (10, 20) and
    // back, and the third passes (0, 0) twice. None of them crosses itself properly, yet all must
    // be refused.
    for (const Contour& ring : {Contour{{0, 0}, {10, 0}, {10, 10}, {5, 0}, {0, 10}},
                                Contour{{0, 0}, {10, 0}, {10, 10}, {10, 20}, {10, 10}, {0, 10}},
                                Contour{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {-4, 0}, {-4, -4}, {0, -4}}}) {
        EXPECT_TRUE(detail::validate_output_rings({ring}).empty()) << ring.size() << " points";
    }
    // Shell and hole, given both counter-clockwise or both clockwise.
    for (bool ccw : {true, false}) {
        // The hole is listed first on purpose. The output is ordered by size, and direction comes
        // from nesting, not from the input: shell positive, hole negative.
        auto rings = detail::validate_output_rings({square(25, 25, 50, ccw), square(0, 0, 100, ccw)});
        ASSERT_EQ(rings.size(), 2u);
        EXPECT_DOUBLE_EQ(polygon_area(rings[0]), 10000.0);
        EXPECT_DOUBLE_EQ(polygon_area(rings[1]), -2500.0);
    }
    // The same square reversed and restarted comes back once.
    Contour other{{10, 10}, {10, 0}, {0, 0}, {0, 10}};
    // Duplicates are recognised although start vertex and direction differ, so a ring is not taken
    // for a hole in its own copy.
    EXPECT_EQ(detail::validate_output_rings({square(0, 0, 10), other}).size(), 1u);
    // Three nested squares: CCW, CW, CCW, largest first.
    auto nested = detail::validate_output_rings({square(20, 20, 60), square(0, 0, 100), square(10, 10, 80)});
    // The sides are 100, 80 and 60. Direction alternates with depth: even depths are
    // counter-clockwise, odd ones clockwise.
    ASSERT_EQ(nested.size(), 3u);
    EXPECT_DOUBLE_EQ(polygon_area(nested[0]), 10000.0);
    EXPECT_DOUBLE_EQ(polygon_area(nested[1]), -6400.0);
    EXPECT_DOUBLE_EQ(polygon_area(nested[2]), 3600.0);
    // min_area below the nesting floor does not let tiny rings through.
    EXPECT_TRUE(detail::validate_output_rings({square(0, 0, 1e-4)}, 1e-12).empty());
}

TEST(OffsetRepair, ValidateOutputRingsWithoutGeos) {
    // With both libraries hidden the rings are only closed, and those with fewer than three
    // vertices dropped. Crossings, duplicates and clockwise direction all pass through, in input
    // order.
    ScopedAvailability hide(NEITHER);
    const Contour bow{{0, 0}, {10, 10}, {10, 0}, {0, 10}};
    auto rings = detail::validate_output_rings({square(0, 0, 1, false), bow, square(0, 0, 1, false), {{0, 0}, {1, 1}}});
    ASSERT_EQ(rings.size(), 3u);
    EXPECT_EQ(rings[0], close_contour(square(0, 0, 1, false)));
    EXPECT_EQ(rings[1], close_contour(bow));
    EXPECT_EQ(rings[2], rings[0]);
}

// ---- nesting depths ----

TEST(OffsetNesting, DepthsOnBothRoads) {
    // The GEOS containment test and the built-in one have to give the same depths for these
    // inputs.
    for (Availability road : {BOTH, NEITHER}) {
        ScopedAvailability use(road);
        EXPECT_TRUE(ring_nesting_depths({}).cleaned.empty());
        // The square with side 1e-5 has an area of 1e-10 and is removed as noise, as is the
        // two-point contour.
        EXPECT_TRUE(ring_nesting_depths({{{0, 0}, {1, 0}}, square(0, 0, 1e-5)}).depths.empty());
        // Concentric squares in any order.
        auto nd = ring_nesting_depths({square(20, 20, 60), square(0, 0, 100), square(10, 10, 80)});
        // Depths follow the input order: the 60 mm square lies in both others, the 100 mm one in
        // none.
        EXPECT_EQ(nd.depths, (std::vector<int>{2, 0, 1}));
        // Two disjoint squares, one with a square inside.
        nd = ring_nesting_depths({square(0, 0, 10), square(20, 0, 10), square(22, 2, 2)});
        // Depth counts enclosing rings only, so the neighbouring square adds nothing.
        EXPECT_EQ(nd.depths, (std::vector<int>{0, 0, 1}));
        // Duplicates: reversed and restarted, or equal after rounding to 5 decimals.
        nd = ring_nesting_depths({square(0, 0, 10), {{10, 10}, {10, 0}, {0, 0}, {0, 10}},
                                  {{0.000001, 0}, {10, 0}, {10, 10}, {0, 10}}});
        // The first copy is the one kept, so its start and direction survive.
        ASSERT_EQ(nd.cleaned.size(), 1u);
        EXPECT_EQ(nd.cleaned[0], close_contour(square(0, 0, 10)));
        // Equal areas: neither is the other's parent.
        nd = ring_nesting_depths({square(0, 0, 10), {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}});
        // The second outline has an extra vertex at (5, 0), so it is not a duplicate, but both
        // areas are 100. A parent must be strictly larger; otherwise two equal rings could each
        // contain the other.
        EXPECT_EQ(nd.depths, (std::vector<int>{0, 0}));
    }
}

TEST(OffsetNesting, EvenOddProbeOnTheBoundaryWithoutGeos) {
    ScopedAvailability hide(NEITHER);
    // Left/bottom edges count as inside, right/top edges as outside.
    EXPECT_EQ(ring_nesting_depths({square(0, 0, 10), {{0, 5}, {2, 4}, {2, 6}}}).depths, (std::vector<int>{0, 1}));
    // In these triangles the first vertex lies on the square's edge and the other two lie inside.
    // The result changes with the edge, which shows that the first vertex alone decides the
    // nesting.
    EXPECT_EQ(ring_nesting_depths({square(0, 0, 10), {{5, 0}, {6, 2}, {4, 2}}}).depths, (std::vector<int>{0, 1}));
    EXPECT_EQ(ring_nesting_depths({square(0, 0, 10), {{10, 5}, {8, 6}, {8, 4}}}).depths, (std::vector<int>{0, 0}));
    EXPECT_EQ(ring_nesting_depths({square(0, 0, 10), {{5, 10}, {4, 8}, {6, 8}}}).depths, (std::vector<int>{0, 0}));
}

TEST(OffsetNesting, RingKeyRoundsHalfEvenOnTheExactValue) {
    // Ties and near-ties of the fifth decimal, and ordinary values.
    const double xs[] = {0.000005, 0.000015, 0.000025, 1.234565, 2.675e-5, 12345.678905, -0.000015, 7.0 / 3.0};
    for (double x : xs) {
        const auto key = detail::canonical_ring_key({{x, 0}, {x + 10, 0}, {x, 10}});
        ASSERT_TRUE(key);
        // The key may begin at any vertex, so the rounded point is searched for instead of read at
        // a fixed index.
        EXPECT_NE(std::find(key->begin(), key->end(), Point2{pynum::round_to(x, 5), 0.0}), key->end()) << x;
    }
}

TEST(OffsetNesting, PointInRingAndKey) {
    // Rings with too few points contain nothing, even a point equal to their only vertex.
    EXPECT_FALSE(detail::point_in_ring({0, 0}, {}));
    EXPECT_FALSE(detail::point_in_ring({0, 0}, {{0, 0}}));
    // Lower and left edges belong to the ring, upper and right ones do not. So the corner (0, 0)
    // is inside and (10, 10) outside, whichever way the ring runs.
    EXPECT_TRUE(detail::point_in_ring({0, 0}, square(0, 0, 10)));
    EXPECT_FALSE(detail::point_in_ring({10, 10}, square(0, 0, 10, false)));
    // At the height of a horizontal edge the other edges decide.
    EXPECT_TRUE(detail::point_in_ring({5, 10}, {{0, 0}, {10, 0}, {10, 20}, {0, 20}, {0, 10}, {3, 10}, {3, 0}}) ==
                detail::point_in_ring({5, 10}, square(0, 0, 20)));
    // The same triangle with another start and the opposite direction: both must reduce to one
    // key.
    const Contour tri{{0, 0}, {4, 0}, {0, 3}};
    const Contour tri2{{4, 0}, {0, 0}, {0, 3}};
    EXPECT_EQ(detail::canonical_ring_key(tri), detail::canonical_ring_key(tri2));
    // Two points make no ring, so there is no key to compare.
    EXPECT_FALSE(detail::canonical_ring_key({{0, 0}, {1, 0}}));
}

// ---- single-contour offset ----

TEST(OffsetSingle, SquareOnEveryRoad) {
    // Runs through the four library settings and both directions. The sign of the distance alone
    // decides between growing and shrinking; the ring's direction must not turn it around.
    for (Availability road : {BOTH, GEOS_ONLY, CLIPPER_ONLY, NEITHER}) {
        ScopedAvailability use(road);
        for (bool ccw : {true, false}) {
            SCOPED_TRACE(testing::Message() << "geos " << road.geos << " clipper " << road.clipper << " ccw " << ccw);
            auto grown = robust_offset_closed_contour(square(0, 0, 10, ccw), 1.0);
            ASSERT_EQ(grown.rings.size(), 1u);
            expect_box(grown.rings[0], -1, -1, 11, 11);
            // Sharp corners give 12 * 12 = 144. Rounded ones would give 100 + 40 + pi, about
            // 143.1, so the area tells the two apart. The absolute value leaves the output
            // direction open.
            EXPECT_NEAR(std::fabs(polygon_area(grown.rings[0])), 144.0, 1e-6);  // sharp corners
            auto shrunk = robust_offset_closed_contour(square(0, 0, 10, ccw), -1.0);
            ASSERT_EQ(shrunk.rings.size(), 1u);
            expect_box(shrunk.rings[0], 1, 1, 9, 9);
            // A warning appears only when neither library can be used; either one alone works
            // silently.
            const Warnings expected =
                road.clipper || road.geos ? Warnings{}
                                          : Warnings{"robust offset libraries are unavailable; simple fallback was used"};
            EXPECT_EQ(grown.warnings, expected);
            EXPECT_EQ(shrunk.warnings, expected);
        }
    }
}

TEST(OffsetSingle, HundredMillimetreSquare) {
    // Only settings with GEOS are used, so the areas can be checked with their sign: 80 * 80 =
    // 6400 inward and 120 * 120 = 14400 outward.
    for (Availability road : {BOTH, GEOS_ONLY}) {
        ScopedAvailability use(road);
        auto in = robust_offset_closed_contour(square(0, 0, 100), -10.0);
        ASSERT_EQ(in.rings.size(), 1u);
        expect_box(in.rings[0], 10, 10, 90, 90);
        EXPECT_NEAR(polygon_area(in.rings[0]), 6400.0, 1e-6);
        auto out = robust_offset_closed_contour(square(0, 0, 100), 10.0);
        ASSERT_EQ(out.rings.size(), 1u);
        expect_box(out.rings[0], -10, -10, 110, 110);
        EXPECT_NEAR(polygon_area(out.rings[0]), 14400.0, 1e-6);
        EXPECT_TRUE(in.warnings.empty() && out.warnings.empty());
    }
}

TEST(OffsetSingle, VanishingOffsetWarningsByRoad) {
    struct Case {
        Availability road;
        Warnings warnings;
    };
    // Shrinking a 10 mm square by 6 mm leaves nothing. With both libraries Clipper runs first and
    // GEOS is tried after it, so both messages appear in that order; with one library only its own
    // message does.
    const Case cases[] = {
        {BOTH, {"offset produced no valid closed contour", "offset is empty; the requested distance is too large"}},
        {CLIPPER_ONLY, {"offset produced no valid closed contour"}},
        {GEOS_ONLY, {"offset is empty; the requested distance is too large"}},
    };
    for (const auto& c : cases) {
        ScopedAvailability use(c.road);
        auto r = robust_offset_closed_contour(square(0, 0, 10), -6.0);
        EXPECT_TRUE(r.rings.empty());
        EXPECT_EQ(r.warnings, c.warnings);
    }
    ScopedAvailability use(NEITHER);
    auto r = robust_offset_closed_contour(square(0, 0, 10), -6.0);
    ASSERT_EQ(r.rings.size(), 1u);
    // Here the edges are simply shifted by 6 mm and pass one another. The corner (0, 0) lands on
    // (6, 6), and a ring of 2 x 2 mm comes back with the usual notice.
    EXPECT_EQ(r.rings[0], (Contour{{6, 6}, {4, 6}, {4, 4}, {6, 4}, {6, 6}}));
    EXPECT_EQ(r.warnings, Warnings{"robust offset libraries are unavailable; simple fallback was used"});
    r = robust_offset_closed_contour({{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 1.0);
    // Points on one line enclose no area, so this road has nothing to return either, and its
    // single message replaces the notice above.
    EXPECT_TRUE(r.rings.empty());
    EXPECT_EQ(r.warnings, Warnings{"offset failed"});
}

TEST(OffsetSingle, GeosStandsInForAFailedClipperRoad) {
    // On the 0.001 mm grid the Clipper road cleans this square away; GEOS still offsets it.
    const OffsetResult r = robust_offset_closed_contour(square(0, 0, 0.0009), 0.001);
    // The Clipper message stays in the list and is followed by the notice that GEOS took over, so
    // the switch can be seen even though the result is usable.
    ASSERT_EQ(r.rings.size(), 1u);
    EXPECT_EQ(r.warnings, (Warnings{"offset produced no valid closed contour",
                                    "Clipper fallback: GEOS fixed-precision offset was used"}));
}

// The third point lies 0.5e-6 from the first and merges with it on closing, which leaves two
// vertices. The check comes before any library is chosen, so the message is the same on both
// settings and in the library-specific functions below.
TEST(OffsetSingle, DegenerateAndZeroOffset) {
    const Contour two{{0, 0}, {1, 0}, {0.5e-6, 0}};
    for (Availability road : {BOTH, NEITHER}) {
        ScopedAvailability use(road);
        const OffsetResult r = robust_offset_closed_contour(two, 1.0);
        EXPECT_TRUE(r.rings.empty());
        EXPECT_EQ(r.warnings, Warnings{"source contour has fewer than three vertices"});
    }
    EXPECT_EQ(detail::clipper_offset(two, 1.0).warnings, Warnings{"source contour has fewer than three vertices"});
    EXPECT_EQ(detail::geos_offset(two, 1.0).warnings, Warnings{"source contour has fewer than three vertices"});
    // A zero offset hands back the closed input, even crossing itself.
    const Contour bow{{0, 0}, {10, 10}, {10, 0}, {0, 10}};
    // A distance of 1e-13 counts as zero. Nothing is offset or validated then, so the crossing
    // outline is returned closed and without a warning.
    const OffsetResult z = robust_offset_closed_contour(bow, 1e-13);
    ASSERT_EQ(z.rings.size(), 1u);
    EXPECT_EQ(z.rings[0], close_contour(bow));
    EXPECT_TRUE(z.warnings.empty());
    EXPECT_EQ(detail::simple_offset_closed_contour(bow, 0.0), close_contour(bow));
}

TEST(OffsetSingle, ClipperGrid) {
    // On the 0.001 mm grid 0.0004 rounds to 0, so all three vertices fall on one point.
    const OffsetResult r = detail::clipper_offset({{0, 0}, {0.0004, 0}, {0, 0.0004}}, 1.0);
    EXPECT_EQ(r.warnings, Warnings{"contour collapsed on the precision grid"});
    // Zero or negative precision works on 1e-6 mm.
    for (double precision : {0.0, -1.0}) {
        // Dividing by a precision of zero would have no meaning, so such values are replaced by a
        // very fine grid and the box is still exact.
        const OffsetResult fine = robust_offset_closed_contour(square(0, 0, 10), 0.5, precision);
        ASSERT_EQ(fine.rings.size(), 1u);
        expect_box(fine.rings[0], -0.5, -0.5, 10.5, 10.5);
    }
    // Non-finite coordinates are the caller's error.
    EXPECT_THROW(robust_offset_closed_contour({{0, 0}, {NAN, 0}, {1, 1}, {0, 1}}, 1.0), errors::Error);
}

TEST(OffsetSingle, ShiftedLineRoad) {
    const Contour collinear{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}};
    // The edges on either side of (5, 0) are parallel, so their shifted lines have no crossing.
    const Contour ring = detail::simple_offset_closed_contour(collinear, 1.0);
    ASSERT_EQ(ring.size(), 6u);
    // The midpoint of the two shifted edge starts, (0, -1) and (5, -1), is used instead. It lies
    // on the shifted edge, but no longer opposite the source vertex.
    EXPECT_EQ(ring[1], (Point2{2.5, -1}));
    EXPECT_EQ(ring[0], (Point2{-1, -1}));
    // Needle corner: beyond the mitre limit the anchors' midpoint replaces the mitre point.
    const Contour needle{{0, 0}, {100, 1}, {0, 2}};
    // The tip's half angle is about 0.01, so the mitre point would lie about 100 mm beyond the
    // tip. The limit of 2 cuts that off.
    const Contour sharp = detail::simple_offset_closed_contour(needle, 1.0, 2.0);
    ASSERT_EQ(sharp.size(), 4u);
    // The replacement lies roughly 50 mm from the tip, between the two anchors. The bounds of 2
    // and 60 accept it and rule out the mitre point.
    EXPECT_LT(std::hypot(sharp[1].x - 100, sharp[1].y - 1), 60.0);
    EXPECT_GT(std::hypot(sharp[1].x - 100, sharp[1].y - 1), 2.0);
}

TEST(OffsetSingle, DumbbellSplitsAndCMouthCloses) {
    // Two 10 x 10 squares joined by a 2 mm neck.
    const Contour dumbbell{{0, 0}, {10, 0}, {10, 4}, {20, 4}, {20, 0}, {30, 0},
                           {30, 10}, {20, 10}, {20, 6}, {10, 6}, {10, 10}, {0, 10}};
    for (Availability road : {BOTH, GEOS_ONLY}) {
        ScopedAvailability use(road);
        // The neck spans y from 4 to 6. Moving both sides in by 1.5 mm needs 3 mm, so the neck
        // disappears and two separate squares remain.
        EXPECT_EQ(robust_offset_closed_contour(dumbbell, -1.5).rings.size(), 2u);
        // This variant can return one ring only. When the offset splits it returns none and names
        // the number of parts, so the caller does not silently lose one.
        const SingleOffsetResult single = parallel_offset_closed_contour(dumbbell, -1.5);
        EXPECT_FALSE(single.ring);
        EXPECT_EQ(single.warnings, Warnings{"offset split into 2 independent contours"});
    }
    // C shape: 20 x 20 with a 10 x 10 cavity behind a 2 mm mouth.
    const Contour c_shape{{0, 0},   {20, 0},  {20, 20}, {11, 20}, {11, 15}, {15, 15},
                          {15, 5},  {5, 5},   {5, 15},  {9, 15},  {9, 20},  {0, 20}};
    {
        ScopedAvailability use(BOTH);
        const OffsetResult r = robust_offset_closed_contour(c_shape, 1.5);
        // Growing by 1.5 mm closes the 2 mm mouth, while the 10 mm cavity still has 10 - 3 = 7 mm
        // left. That makes an outer ring and a hole with negative area.
        ASSERT_EQ(r.rings.size(), 2u);
        EXPECT_GT(polygon_area(r.rings[0]), 0.0);
        EXPECT_LT(polygon_area(r.rings[1]), 0.0);
    }
    {
        ScopedAvailability use(GEOS_ONLY);
        // With GEOS alone the call returns a single ring for the same shape, so the ring count
        // depends on the setting.
        EXPECT_EQ(robust_offset_closed_contour(c_shape, 1.5).rings.size(), 1u);
    }
}

TEST(OffsetSingle, CallsOnManyThreads) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so no thread makes the vector grow. An int per thread is
    // separate memory; vector<bool> would pack the flags together and make the writes a race.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &ok] {
            int good = 0;
            for (int k = 0; k < 50; ++k) {
                // Position varies with thread and round, so the calls work on different squares,
                // yet the area must be 8 * 8 = 64 in each.
                const auto r = detail::geos_offset(square(t, k, 10), -1.0);
                if (r.rings.size() == 1 && std::fabs(polygon_area(r.rings[0]) - 64.0) < 1e-6) ++good;
            }
            // A thread writes just its own slot, once, after its loop.
            ok[static_cast<std::size_t>(t)] = good;
        });
    }
    // Joining first makes the results visible here and keeps the checks on the main thread.
    for (auto& th : threads) th.join();
    for (int good : ok) EXPECT_EQ(good, 50);
}

// ---- sanitizing ----

TEST(OffsetSanitize, BowTieByRoad) {
    // The equal bow-tie crosses in its middle, and its lobes cancel to a signed area of zero. The
    // unequal one has lobes of 35.7 and 5.7, which leaves 30 in absolute value.
    const Contour equal_bow{{0, 0}, {10, 10}, {10, 0}, {0, 10}};
    const Contour unequal_bow{{0, 0}, {10, 10}, {10, 0}, {0, 4}};
    {
        ScopedAvailability use(BOTH);
        // Both lobes are kept as separate rings when Clipper is available.
        EXPECT_EQ(sanitize_closed_contours({equal_bow}).size(), 2u);
    }
    {
        ScopedAvailability use(CLIPPER_ONLY);
        EXPECT_EQ(sanitize_closed_contours({equal_bow}).size(), 2u);
    }
    {
        ScopedAvailability use(GEOS_ONLY);
        const Contours r = sanitize_closed_contours({unequal_bow});
        ASSERT_EQ(r.size(), 1u);
        // GEOS alone keeps just the larger lobe, 35.7, so the path loses its small part.
        EXPECT_GT(polygon_area(r[0]), 20.0);
    }
    {
        ScopedAvailability use(NEITHER);
        // Without libraries the area is the only test. The equal bow-tie measures zero and is
        // dropped, while the unequal one passes with its crossing intact.
        EXPECT_TRUE(sanitize_closed_contours({equal_bow}).empty());
        const Contours r = sanitize_closed_contours({unequal_bow});
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0], close_contour(unequal_bow));
    }
}

TEST(OffsetSanitize, RepeatedCallsGetTheirOwnRings) {
    // Rings differing only in the sign of a zero are different input; each call keeps its own,
    // however often the calls alternate.
    ScopedAvailability use(NEITHER);
    const Contour plus{{0.0, 0.0}, {10, 0}, {10, 10}, {0.0, 10}};
    const Contour minus{{-0.0, 0.0}, {10, 0}, {10, 10}, {-0.0, 10}};
    // Alternating the two inputs for three rounds makes a result carried over from the previous
    // call show up.
    for (int round = 0; round < 3; ++round) {
        for (const Contour& ring : {plus, minus}) {
            const Contours r = sanitize_closed_contours({ring});
            ASSERT_EQ(r.size(), 1u);
            // 0.0 and -0.0 compare equal, so comparing the points would not reveal a mix-up; the
            // sign bit does.
            EXPECT_EQ(std::signbit(r[0][0].x), std::signbit(ring[0].x)) << "round " << round;
        }
    }
}

TEST(OffsetSanitize, CommonCases) {
    for (Availability road : {BOTH, GEOS_ONLY, CLIPPER_ONLY, NEITHER}) {
        ScopedAvailability use(road);
        EXPECT_TRUE(sanitize_closed_contours({}).empty());
        // The last point is 1e-7 from the first and merges with it, so just two vertices are left.
        EXPECT_TRUE(sanitize_closed_contours({{{0, 0}, {1, 0}, {0, 1e-7}}}).empty());
        // Area exactly min_area is dropped on every road.
        EXPECT_TRUE(sanitize_closed_contours({square(0, 0, 1)}, 1.0).empty());
        // Clockwise input. The checks that follow hold for all four settings; counter-clockwise
        // output is promised only where GEOS is available.
        const Contours one = sanitize_closed_contours({square(0, 0, 10, false)});
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0].front(), one[0].back());
        EXPECT_NEAR(std::fabs(polygon_area(one[0])), 100.0, 1e-9);
        if (road.geos) {
            EXPECT_GT(polygon_area(one[0]), 0.0);
        }
    }
}

TEST(OffsetSanitize, DoubleSquareHolesAndGrid) {
    Contour twice = square(0, 0, 10);
    twice.insert(twice.end(), twice.begin(), twice.end());
    {
        ScopedAvailability use(BOTH);
        // The outline runs around the square twice. The area must count once, 100 and not 200.
        const Contours r = sanitize_closed_contours({twice});
        ASSERT_EQ(r.size(), 1u);
        EXPECT_NEAR(polygon_area(r[0]), 100.0, 1e-9);
    }
    {
        // GEOS alone: a path whose repair leaves a hole comes back as its outer ring.
        ScopedAvailability use(GEOS_ONLY);
        // The path goes around the 10 mm square, in to (3, 3), around the inner 4 mm square the
        // other way, and back. Repaired with its hole it would have 100 - 16 = 84.
        const Contour keyhole{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {3, 3}, {3, 7}, {7, 7}, {7, 3}, {3, 3}};
        const Contours r = sanitize_closed_contours({keyhole});
        ASSERT_EQ(r.size(), 1u);
        // The area of 100 shows that the hole is not returned.
        EXPECT_NEAR(polygon_area(r[0]), 100.0, 1e-9);
    }
    {
        // Clipper alone: not validated, not de-duplicated.
        ScopedAvailability use(CLIPPER_ONLY);
        EXPECT_EQ(sanitize_closed_contours({square(0, 0, 10), square(0, 0, 10)}).size(), 2u);
    }
    // Snapped to 0.001 mm, halves to even.
    ScopedAvailability use(CLIPPER_ONLY);
    // Counted in grid steps the values are 0.5, 1.5 and 2.5, which go to the even neighbours 0, 2
    // and 2. Rounding halves up would give 1, 2 and 3.
    const struct {
        double x;
        double snapped;
    } grid_cases[] = {{0.0005, 0.0}, {0.0015, 0.002}, {0.0025, 0.002}};
    for (const auto& c : grid_cases) {
        const Contours r = sanitize_closed_contours({{{c.x, 0}, {10, 0}, {10, 10}, {0, 10}}});
        ASSERT_EQ(r.size(), 1u);
        // The start vertex of the output is not fixed, so the corner is searched for. The other
        // vertex at y = 0 has x = 10, so the condition matches just one.
        const auto corner = std::find_if(r[0].begin(), r[0].end(), [](Point2 p) { return p.x < 1 && p.y == 0; });
        ASSERT_NE(corner, r[0].end());
        EXPECT_EQ(corner->x, c.snapped) << c.x;
    }
}

// ---- final barrier ----

TEST(OffsetBarrier, SimplePathsPassUnchanged) {
    const FinalizedToolpaths empty = finalize_closed_toolpaths({});
    EXPECT_TRUE(empty.rings.empty());
    EXPECT_EQ(empty.repaired_count, 0);
    // Comparing the text fixes the key order and the number format too: counts print as 0, areas
    // as 0.0.
    EXPECT_EQ(empty.report.to_dict().dump(),
              R"({"input_contours":0,"output_contours":0,"repaired_contours":0,"intersections_found":0,)"
              R"("components":0,"holes":0,"material_area_mm2":0.0,"repaired_target_area_mm2":0.0,)"
              R"("repaired_output_area_mm2":0.0,"area_error_mm2":0.0})");

    // Too small: dropped, not repaired.
    EXPECT_TRUE(finalize_closed_toolpaths({square(0, 0, 1e-4)}).rings.empty());

    // Clockwise square: same start, now counter-clockwise.
    const Contour cw{{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    const FinalizedToolpaths one = finalize_closed_toolpaths({cw});
    ASSERT_EQ(one.rings.size(), 1u);
    // Reversing the ring must not move its start, because that is where the path begins.
    EXPECT_EQ(one.rings[0].front(), (Point2{0, 0}));
    EXPECT_GT(polygon_area(one.rings[0]), 0.0);
    EXPECT_EQ(one.rings[0].size(), 5u);

    // Shell with hole.
    const Contour outer = square(0, 0, 100);
    // The start lies in the middle of an edge, on a vertex that adds nothing to the shape. It has
    // to survive the handling so that the path can still begin there.
    const Contour hole{{25, 50}, {25, 25}, {75, 25}, {75, 75}, {25, 75}};  // counter-clockwise, mid-edge start
    const FinalizedToolpaths sh = finalize_closed_toolpaths({outer, hole});
    ASSERT_EQ(sh.rings.size(), 2u);
    EXPECT_EQ(sh.report.components, 1);
    EXPECT_EQ(sh.report.holes, 1);
    // 100 * 100 - 50 * 50 = 7500: the hole is subtracted although it was given counter-clockwise.
    // Turning it around does not count as a repair.
    EXPECT_EQ(sh.report.material_area_mm2, 7500.0);
    EXPECT_EQ(sh.report.repaired_contours, 0);
    EXPECT_GT(polygon_area(sh.rings[0]), 0.0);
    EXPECT_LT(polygon_area(sh.rings[1]), 0.0);
    EXPECT_EQ(sh.rings[1].front(), (Point2{25, 50}));

    // Duplicates: once with GEOS, twice without.
    const Contour dup{{10, 10}, {10, 0}, {0, 0}, {0, 10}};
    // The second square has another start and direction, so it can be recognised only by its
    // shape.
    EXPECT_EQ(finalize_closed_toolpaths({square(0, 0, 10), dup}).rings.size(), 1u);
    ScopedAvailability hide(NEITHER);
    EXPECT_EQ(finalize_closed_toolpaths({square(0, 0, 10), dup}).rings.size(), 2u);
}

TEST(OffsetBarrier, RepairsABowTie) {
    const Contour bow{{0, 0}, {10, 10}, {10, 0}, {0, 10}};
    const FinalizedToolpaths r = finalize_closed_toolpaths({bow});
    ASSERT_EQ(r.rings.size(), 2u);
    // The count refers to source paths: one path was repaired, though it became two rings.
    EXPECT_EQ(r.repaired_count, 1);
    EXPECT_EQ(r.report.repaired_contours, 1);
    EXPECT_EQ(r.report.intersections_found, 1);
    EXPECT_EQ(r.report.components, 2);
    EXPECT_EQ(r.report.holes, 0);
    EXPECT_EQ(r.report.area_error_mm2, 0.0);
    // The edges cross at (5, 5), and either lobe has 10 * 5 / 2 = 25.
    EXPECT_DOUBLE_EQ(r.report.repaired_target_area_mm2, 50.0);
    for (const auto& ring : r.rings) {
        // Three corners and the closing point.
        EXPECT_EQ(ring.size(), 4u);
        EXPECT_TRUE(geos_wrap::is_simple(geos_wrap::make_ring(ring).get()));
    }
    // Without GEOS a crossing path passes untouched (an equal bow-tie has no area and is dropped).
    ScopedAvailability hide(NEITHER);
    EXPECT_TRUE(finalize_closed_toolpaths({bow}).rings.empty());
    // The lobes differ, so the signed area is not zero and the path passes the area test with its
    // crossing.
    const FinalizedToolpaths raw = finalize_closed_toolpaths({{{0, 0}, {10, 10}, {10, 0}, {0, 4}}});
    ASSERT_EQ(raw.rings.size(), 1u);
    EXPECT_EQ(raw.report.repaired_contours, 0);
}

TEST(OffsetBarrier, Refusals) {
    const std::string impossible =
        "Топологический ремонт слоя невозможен: самопересекающийся контур не образует корректной печатаемой "
        "области.";
    Contour twice = square(0, 0, 100);
    twice.insert(twice.end(), twice.begin(), twice.end());
    // Runs out to (10, 0) and back along the same line, so no repair can give it an area. It is
    // refused with an error, not dropped like the tiny square earlier.
    const Contour flat{{0, 0}, {5, 0}, {10, 0}, {5, 0}};
    for (const Contour& path : {twice, flat}) {
        try {
            // The first square is valid by itself, but one path beyond repair refuses the whole
            // call and no partial layer is returned.
            finalize_closed_toolpaths({square(200, 0, 10), path});
            FAIL() << "expected a refusal";
        } catch (const errors::ValueError& e) {
            // The text is compared in full, so a change to the message has to be made here too.
            EXPECT_EQ(std::string(e.what()), impossible);
        }
    }
    // A bow-tie's repair is exact; with a negative ratio the allowed error is min_area.
    const Contour bow{{0, 0}, {10, 10}, {10, 0}, {0, 10}};
    EXPECT_NO_THROW(finalize_closed_toolpaths({bow}, 1e-6, -1.0));
}

TEST(OffsetBarrier, RepairKeepsHoles) {
    // Around the square, along a bridge, around the inner square: the bridge is no material.
    const Contour keyhole{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {3, 3}, {3, 7}, {7, 7}, {7, 3}, {3, 3}};
    // The bridge between (0, 0) and (3, 3) is walked twice and has no width, so it vanishes in the
    // repair. What remains is the outer square and a 4 mm hole.
    const FinalizedToolpaths r = finalize_closed_toolpaths({keyhole});
    ASSERT_EQ(r.rings.size(), 2u);
    EXPECT_DOUBLE_EQ(polygon_area(r.rings[0]), 100.0);
    EXPECT_DOUBLE_EQ(polygon_area(r.rings[1]), -16.0);
    EXPECT_EQ(r.report.components, 1);
    EXPECT_EQ(r.report.holes, 1);
    // 100 - 16 = 84, the outer area less the hole.
    EXPECT_DOUBLE_EQ(r.report.material_area_mm2, 84.0);
    // The repaired outer ring begins at the source path's first point.
    EXPECT_EQ(r.rings[0].front(), (Point2{0, 0}));
}

TEST(OffsetBarrier, AreaToleranceUsesRunningTotals) {
    struct Case {
        double target, output, ratio;
        bool passes;
    };
    // A ratio of 0.005 allows 0.5 on 100, and hitting the limit exactly still passes. A negative
    // ratio leaves only the fixed 1e-6. The last case allows 110 * 0.005 = 0.55 because the totals
    // so far are compared; 10 mm2 alone would allow just 0.05.
    const Case cases[] = {
        {100.0, 100.4, 0.005, true},  {100.0, 100.6, 0.005, false}, {100.0, 100.5, 0.005, true},
        {100.0, 100.0 + 2e-6, -1.0, false}, {100.0, 100.0 + 1e-6, -1.0, true},
        {110.0, 110.3, 0.005, true},  // a later 10 mm2 repair 0.3 too large still passes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::repair_area_within_tolerance(c.target, c.output, 1e-6, c.ratio), c.passes)
            << c.target << " " << c.output << " " << c.ratio;
    }
}

TEST(OffsetBarrier, RotateClosedRingNear) {
    const Contour ring{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    // The vertex nearest to (9, 1) is (10, 0), so the ring restarts there and is closed again on
    // its new first point.
    EXPECT_EQ(detail::rotate_closed_ring_near(ring, {9, 1}), (Contour{{10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}}));
    // All four corners are equally far from the centre. The first one wins a tie, so the ring
    // stays as it was.
    EXPECT_EQ(detail::rotate_closed_ring_near(ring, {5, 5}), ring);
    // With only two vertices the input is closed but not rotated, although (1, 0) matches the
    // second one exactly.
    EXPECT_EQ(detail::rotate_closed_ring_near({{0, 0}, {1, 0}}, {1, 0}), (Contour{{0, 0}, {1, 0}, {0, 0}}));
}

// ---- path modes ----

TEST(OffsetPathMode, ModesAndWarnings) {
    const Contour sq100 = square(0, 0, 100);
    // This mode only closes contours. Empty and one-point contours are kept, so the indices still
    // match the input, and the NaN distance is not used.
    const PathModeResult center = apply_path_mode({sq100, {}, {{1, 1}}}, "centerline", 20.0, NAN);
    EXPECT_EQ(center.paths, (Contours{close_contour(sq100), {}, {{1, 1}, {1, 1}}}));
    EXPECT_EQ(center.signed_distance, 0.0);
    EXPECT_TRUE(center.warnings.empty());

    // Without an explicit distance half the width is used, 20 / 2 = 10, and the mode supplies the
    // minus sign.
    const PathModeResult in = apply_path_mode({sq100}, "offset_in", 20.0);
    EXPECT_EQ(in.signed_distance, -10.0);
    ASSERT_EQ(in.paths.size(), 1u);
    expect_box(in.paths[0], 10, 10, 90, 90);
    EXPECT_TRUE(in.warnings.empty());
    // The explicit distance of 10 takes precedence over half the width, which would be 0.5.
    const PathModeResult out = apply_path_mode({sq100}, "offset_out", 1.0, 10.0, 50.0);
    ASSERT_EQ(out.paths.size(), 1u);
    expect_box(out.paths[0], -10, -10, 110, 110);
    EXPECT_EQ(out.paths, apply_path_mode({sq100}, "offset_out", 1.0, 10.0, 1.0).paths);
    // Only the size of the distance counts: -3 becomes +3 because the mode is outward. It is
    // reported even when there are no contours.
    EXPECT_EQ(apply_path_mode({}, "offset_out", 1.0, -3.0).signed_distance, 3.0);

    const PathModeResult two = apply_path_mode({{{0, 0}, {5, 0}}}, "offset_in", 2.0);
    EXPECT_TRUE(two.paths.empty());
    // Messages carry the contour's number, counted from 1. The cause comes first, then the notice
    // that the contour was skipped, with its original size.
    EXPECT_EQ(two.warnings, (Warnings{"contour 1: source contour has fewer than three vertices",
                                      "contour 1: skipped after offset; original size 5.0 x 0.0 mm"}));

    const PathModeResult tiny = apply_path_mode({square(0, 0, 10)}, "offset_in", 1.0, 4.9);
    ASSERT_EQ(tiny.paths.size(), 1u);
    // The side left is 10 - 2 * 4.9 = 0.2 mm, an area of 0.04. The ring is still returned, with a
    // warning, because it may be intended.
    EXPECT_NEAR(polygon_area(tiny.paths[0]), 0.04, 1e-6);
    EXPECT_EQ(tiny.warnings, Warnings{"contour 1: offset result is very small; check offset distance"});

    const PathModeResult gone = apply_path_mode({square(0, 0, 10)}, "offset_in", 1.0, 6.0);
    EXPECT_TRUE(gone.paths.empty());
    // Both library messages come through with the prefix, followed by the skip notice.
    EXPECT_EQ(gone.warnings, (Warnings{"contour 1: offset produced no valid closed contour",
                                       "contour 1: offset is empty; the requested distance is too large",
                                       "contour 1: skipped after offset; original size 10.0 x 10.0 mm"}));

    {
        // A source of 1e-6 mm2 or less never gets the very-small warning.
        ScopedAvailability use(NEITHER);
        const std::string fallback = "contour 1: robust offset libraries are unavailable; simple fallback was used";
        // The source measures 0.001 * 0.001 = 1e-6 mm2, right at the floor, and shrinks to a side
        // of 0.00002 mm without the extra warning.
        const PathModeResult at_floor = apply_path_mode({square(0, 0, 0.001)}, "offset_in", 1.0, 0.00049);
        ASSERT_EQ(at_floor.paths.size(), 1u);
        EXPECT_EQ(at_floor.warnings, Warnings{fallback});
        // Here the source has 1.21e-6 mm2, just above the floor. The side left is again 0.00002
        // mm, so the differing warnings come from the source area.
        const PathModeResult above = apply_path_mode({square(0, 0, 0.0011)}, "offset_in", 1.0, 0.00054);
        EXPECT_EQ(above.warnings,
                  (Warnings{fallback, "contour 1: offset result is very small; check offset distance"}));
    }

    try {
        // An unknown mode throws and names the value, so a misspelled setting does not fall back
        // to another mode.
        apply_path_mode({sq100}, "inside", 1.0);
        FAIL();
    } catch (const errors::ValueError& e) {
        EXPECT_EQ(std::string(e.what()), "Unknown path_mode: inside");
    }
}
