/*
 * Checks how wall coverage is measured and how path collisions are judged. Target contours become
 * an even-odd material region, centre-lines become strips of the bead's width, and the report
 * compares both by area while counting crossing pairs and self-intersecting paths. The last tests
 * pin the two rules on contact between paths: which meeting points the report lets pass, and when
 * an additional ring is turned away.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/geos_wrap.h"
#include "core/wall_coverage.h"

using namespace murvane;
using namespace murvane::wall_coverage;
namespace gw = murvane::geos_wrap;

namespace {

// Counter-clockwise and already closed: the first point is repeated at the end, so the crossing
// tests see a ring with its seam at (x0, y0).
Contour square(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// Works on its own copy. A closed contour stays closed, since its first and last points are equal.
Contour reversed(Contour c) {
    std::reverse(c.begin(), c.end());
    return c;
}

double area_of(const gw::Geom& g) { return gw::area(g.get()); }

}  // namespace

// Even-odd filling counts a spot as material when an odd number of contours surround it. The inner
// square takes 2500 from 10000 in either direction of travel; two squares of 10000 sharing 2500
// lose that part from both, leaving 15000.
TEST(WallCoverageMaterialRegion, EvenOddWhateverTheOrientation) {
    const Contour outer = square(0, 0, 100, 100);
    const Contour inner = square(25, 25, 75, 75);
    EXPECT_DOUBLE_EQ(area_of(material_region({outer, inner})), 7500.0);
    EXPECT_DOUBLE_EQ(area_of(material_region({outer, reversed(inner)})), 7500.0);
    EXPECT_DOUBLE_EQ(area_of(material_region({reversed(outer), reversed(inner)})), 7500.0);
    // Overlapping shells cancel where they overlap.
    EXPECT_DOUBLE_EQ(area_of(material_region({outer, square(50, 50, 150, 150)})), 15000.0);
    // Unclosed triangle closed; two-point contour and nothing at all ignored.
    EXPECT_DOUBLE_EQ(area_of(material_region({{{0, 0}, {10, 0}, {0, 10}}})), 50.0);
    EXPECT_TRUE(gw::is_empty(material_region({{{0, 0}, {10, 0}}}).get()));
    EXPECT_TRUE(gw::is_empty(material_region({}).get()));
    // A bow-tie is repaired rather than dropped or thrown.
    EXPECT_NO_THROW(material_region({{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}));
}

TEST(WallCoverageBeadRegion, StripsAndProfiles) {
    const Contours line{{{0, 0}, {1000, 0}}};
    const gw::Geom plain = bead_region(line, 50.0);
    EXPECT_NEAR(area_of(plain), 50000.0, 1e-6);
    // The starting values lie far outside the strip, so the first ring point replaces all of them.
    double xmin = 1e9, xmax = -1e9, ymin = 1e9, ymax = -1e9;
    for (const Point2& p : gw::coords(gw::exterior_ring(plain.get()))) {
        xmin = std::min(xmin, p.x), xmax = std::max(xmax, p.x);
        ymin = std::min(ymin, p.y), ymax = std::max(ymax, p.y);
    }
    EXPECT_DOUBLE_EQ(xmin, 0.0);  // flat caps end at the centre-line's end points
    EXPECT_DOUBLE_EQ(xmax, 1000.0);
    // The bead is centred on its line: a width of 50 gives 25 to either side.
    EXPECT_DOUBLE_EQ(ymin, -25.0);
    EXPECT_DOUBLE_EQ(ymax, 25.0);

    // Widths of 40 and 60 average 50 over the 1000 mm line, so the area equals that of the plain
    // bead.
    EXPECT_NEAR(area_of(bead_region(line, 50.0, {std::vector<double>{40, 60}})), 50000.0, 1e-6);
    // A profile of another length falls back to the bead width.
    EXPECT_NEAR(area_of(bead_region(line, 30.0, {std::vector<double>{40, 60, 80}})), 30000.0, 1e-6);
    // A zero width is raised to a small minimum: area 1 over 1000 mm means a strip 0.001 mm wide.
    EXPECT_NEAR(area_of(bead_region(line, 0.0)), 1.0, 1e-9);
    // A single point has no length to widen and adds nothing. With no lines at all the result is
    // still a geometry, an empty collection, so callers can query it like any other.
    EXPECT_TRUE(gw::is_empty(bead_region({{{5, 5}}}, 10.0).get()));
    EXPECT_EQ(gw::geom_type(bead_region({}, 10.0).get()), "GeometryCollection");
}

TEST(WallCoverageReport, AreasRatiosAndCounts) {
    const Contours target{square(0, 0, 100, 100)};
    // A bead 100 wide along y = 50 fills the square exactly, so nothing is missing, in excess or
    // printed twice.
    WallCoverageReport full = analyze_wall_coverage(target, {{{0, 50}, {100, 50}}}, 100.0);
    EXPECT_NEAR(full.covered_area_mm2, 10000.0, 1e-6);
    EXPECT_NEAR(full.missing_area_mm2, 0.0, 1e-6);
    EXPECT_NEAR(full.excess_area_mm2, 0.0, 1e-6);
    EXPECT_NEAR(full.bead_overlap_area_mm2, 0.0, 1e-6);
    EXPECT_NEAR(full.coverage_ratio, 1.0, 1e-12);
    EXPECT_TRUE(full.topology_safe());

    // The strips span y 0 to 50 and 35 to 85. They share 15 mm, an overlap of 1500, and their
    // union reaches 85, so 8500 is covered and the top 1500 is missing. Printed area is that of
    // the union, not the sum of 10000.
    WallCoverageReport two = analyze_wall_coverage(target, {{{0, 25}, {100, 25}}, {{0, 60}, {100, 60}}}, 50.0);
    EXPECT_NEAR(two.printed_area_mm2, 8500.0, 1e-6);
    EXPECT_NEAR(two.covered_area_mm2, 8500.0, 1e-6);
    EXPECT_NEAR(two.missing_area_mm2, 1500.0, 1e-6);
    EXPECT_NEAR(two.bead_overlap_area_mm2, 1500.0, 1e-6);
    EXPECT_NEAR(two.coverage_ratio, 0.85, 1e-12);
    EXPECT_NEAR(two.excess_area_mm2, 0.0, 1e-6);

    WallCoverageReport none = analyze_wall_coverage(target, {}, 50.0);
    EXPECT_EQ(none.printed_area_mm2, 0.0);
    EXPECT_EQ(none.covered_area_mm2, 0.0);
    EXPECT_DOUBLE_EQ(none.missing_area_mm2, 10000.0);
    EXPECT_EQ(none.excess_area_mm2, 0.0);
    EXPECT_EQ(none.coverage_ratio, 0.0);

    // With no target the ratios would be 0 / 0; they are defined as fully covered and without
    // excess.
    WallCoverageReport empty = analyze_wall_coverage({}, {}, 50.0);
    EXPECT_EQ(empty.coverage_ratio, 1.0);
    EXPECT_EQ(empty.excess_ratio, 0.0);

    const json_io::Json d = two.to_dict();
    ASSERT_EQ(d.size(), 11u);
    // The first and last keys pin the insertion order; sorted keys would put bead_overlap_area_mm2
    // ahead of target_area_mm2.
    EXPECT_EQ(d.begin().key(), "target_area_mm2");
    EXPECT_EQ((--d.end()).key(), "topology_safe");
    EXPECT_TRUE(d["self_intersecting_paths"].is_number_integer());
}

TEST(WallCoverageReport, CrossingsAndSelfIntersections) {
    const Contours target{square(0, 0, 100, 100)};
    struct Case {
        const char* name;
        Contours lines;
        int crossings;
        int self_intersecting;
    };
    // A pair counts as crossing when the paths share a stretch, or meet at a point that ends
    // neither of them. An end point resting on the inside of another line is let off, and so are
    // rings that meet at their seams, because a seam is the end of its ring. A bend touching a
    // bend is counted, even though neither line passes through the other.
    const std::vector<Case> cases{
        {"cross", {{{0, 50}, {100, 50}}, {{50, 0}, {50, 100}}}, 1, 0},
        {"shared end point", {{{0, 0}, {50, 50}}, {{50, 50}, {100, 0}}}, 0, 0},
        {"shared stretch", {{{0, 10}, {60, 10}}, {{40, 10}, {100, 10}}}, 1, 0},
        {"end point on an interior point", {{{0, 10}, {100, 10}}, {{50, 10}, {50, 90}}}, 0, 0},
        {"self crossing", {{{0, 0}, {100, 100}, {100, 0}, {0, 100}}}, 0, 1},
        {"closed rings sharing an edge", {square(0, 0, 50, 50), square(50, 0, 100, 50)}, 1, 0},
        {"closed rings meeting at their seams",
         {{{50, 50}, {0, 100}, {0, 0}, {50, 50}}, {{50, 50}, {100, 0}, {100, 100}, {50, 50}}}, 0, 0},
        {"disjoint far apart", {{{0, 0}, {10, 0}}, {{0, 90}, {10, 90}}, {{80, 0}, {90, 0}}}, 0, 0},
        {"nested rings, boxes overlapping", {square(0, 0, 100, 100), square(20, 20, 80, 80)}, 0, 0},
        {"touching at a bend of both", {{{0, 0}, {50, 50}, {100, 0}}, {{0, 100}, {50, 50}, {100, 100}}}, 1, 0},
    };
    for (const Case& c : cases) {
        const WallCoverageReport r = analyze_wall_coverage(target, c.lines, 5.0);
        EXPECT_EQ(r.crossing_path_pairs, c.crossings) << c.name;
        EXPECT_EQ(r.self_intersecting_paths, c.self_intersecting) << c.name;
        EXPECT_EQ(r.topology_safe(), c.crossings == 0 && c.self_intersecting == 0) << c.name;
    }
}

TEST(WallCoverageJunction, OnlyEndPointMeetingsAreControlled) {
    const Contour a{{0, 0}, {10, 0}};
    const Contour b{{10, 0}, {10, 10}};
    // The point lies 1e-8 off the shared end (10, 0), so the comparison needs a tolerance for
    // rounding in computed intersections.
    gw::Geom point = gw::make_point({10, 1e-8});
    EXPECT_TRUE(detail::is_controlled_path_junction(a, b, point.get()));
    // This point lies on a but is an end of neither path.
    gw::Geom middle = gw::make_point({5, 0});
    EXPECT_FALSE(detail::is_controlled_path_junction(a, b, middle.get()));
    gw::Geom empty = gw::make_collection(GEOS_GEOMETRYCOLLECTION, {});
    EXPECT_FALSE(detail::is_controlled_path_junction(a, b, empty.get()));
    // A shared stretch is refused although it starts at an end of a; only a point can be a
    // junction.
    gw::Geom line = gw::make_linestring({{0, 0}, {1, 0}});
    EXPECT_FALSE(detail::is_controlled_path_junction(a, b, line.get()));
}

TEST(WallCoverageAcceptRings, CandidatesWholeOrNotAtAll) {
    const Contours existing{square(0, 0, 1000, 1000)};
    const Contour inset = square(50, 50, 950, 950);
    AcceptedPaths r = accept_non_crossing_additional_paths(existing, {inset});
    EXPECT_EQ(r.rejected, 0);
    ASSERT_EQ(r.accepted.size(), 1u);
    EXPECT_EQ(r.accepted[0], inset);

    // The seam at (0, 500) lies on the left side of the existing square, and that single touch is
    // enough to refuse the ring.
    const Contour touching{{0, 500}, {500, 100}, {900, 500}, {500, 900}, {0, 500}};
    const Contour bow_tie{{100, 100}, {900, 900}, {900, 100}, {100, 900}, {100, 100}};
    // This ring stays clear of the existing square but cuts the inset's sides at x = 50 and x =
    // 950. It is refused because the inset was accepted before it, so the order of candidates
    // matters.
    const Contour crossing_inset = square(40, 400, 960, 600);
    r = accept_non_crossing_additional_paths(existing, {touching, bow_tie, inset, crossing_inset, {}, {{5, 5}}});
    // Refused are the touching ring, the bow-tie, the ring across the inset, the empty contour and
    // the single point. A refusal does not stop the later candidates from being tried.
    EXPECT_EQ(r.rejected, 5);
    ASSERT_EQ(r.accepted.size(), 1u);
    EXPECT_EQ(r.accepted[0], inset);

    r = accept_non_crossing_additional_paths({}, {});
    EXPECT_TRUE(r.accepted.empty());
    EXPECT_EQ(r.rejected, 0);
}
