/*
 * Checks the clipping of closed paths to a rectangular bed, and the frame that places this bed
 * around its origin. A path is first cleaned and closed; if it then lies on the bed it is returned
 * as it is, otherwise it goes to the GEOS, Clipper or basic backend. ScopedAvailability selects
 * the backend for as long as its object lives. The parameterised tests hold what the three must
 * agree on, the later ones pin where their results differ. ClipStatistics counts what became of
 * the paths.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/contours.h"
#include "core/errors.h"
#include "core/geometry_backend.h"
#include "core/workspace_clip.h"

using namespace murvane;
using namespace murvane::workspace_clip;

namespace {

// The order is xmin, xmax, ymin, ymax. contours::bounds returns xmin, ymin, xmax, ymax instead, so
// the two kinds of expected values below are not interchangeable.
const Bounds2 BED{0.0, 100.0, 0.0, 100.0};
const double NaN = std::numeric_limits<double>::quiet_NaN();

enum class Road { Geos, Clipper, Basic };

// The Geos road leaves Clipper available as well, so its tests also require that GEOS is preferred
// when both are there. The basic road is reached only with both switched off.
geometry_backend::Availability availability_for(Road road) {
    geometry_backend::Availability a;
    a.geos = road == Road::Geos;
    a.clipper = road != Road::Basic;
    return a;
}

// googletest appends this to the test name, so it must be unique and hold only letters, digits and
// underscores.
std::string road_name(const testing::TestParamInfo<Road>& info) {
    switch (info.param) {
        case Road::Geos: return "Geos";
        case Road::Clipper: return "Clipper";
        case Road::Basic: return "Basic";
    }
    return "Unknown";
}

// Left open on purpose: the code under test has to close it.
Contour square(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// Needs at least one point, since front() of an empty contour is undefined.
Contour closed(Contour points) {
    points.push_back(points.front());
    return points;
}

// Every returned path: closed, at least three distinct points, on the bed within EPS.
void expect_well_formed(const Contours& paths, const Bounds2& bed) {
    for (const Contour& p : paths) {
        // Four points are three distinct ones plus the repeated first. A failed ASSERT leaves only
        // this helper, and the calling test runs on.
        ASSERT_GE(p.size(), 4u);
        EXPECT_EQ(p.front(), p.back());
        for (const Point2& q : p) {
            EXPECT_GE(q.x, bed.xmin - EPS);
            EXPECT_LE(q.x, bed.xmax + EPS);
            EXPECT_GE(q.y, bed.ymin - EPS);
            EXPECT_LE(q.y, bed.ymax + EPS);
        }
    }
}

// The sign follows the direction of the ring, which may differ between backends, so areas are
// compared without it.
double abs_area(const Contour& p) { return std::abs(contours::signed_area(p)); }

}  // namespace

// ---- cleaning and the inside test ----

TEST(WorkspaceClipCleaning, RepeatsAndClosingWithinEps) {
    struct Case {
        const char* name;
        Contour input;
        Contour expected;
    };
    // EPS is 1e-7: a step of 5e-8 counts as a repeat, one of 1.5e-7 does not. In the case with two
    // near-closing points these lie 1.8e-7 apart, so neither is a repeat of the other; the last is
    // dropped as the closing point and 9e-8 stays, although it too is within EPS of the first.
    // Fewer than three distinct points give an empty path.
    const Case cases[] = {
        {"open square is closed", square(0, 0, 10, 10), {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}},
        {"repeat within eps dropped",
         {{0, 0}, {0.00000005, 0}, {10, 0}, {10, 10}, {0, 10}},
         {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}},
        {"near-closing point replaced by exact first",
         {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0.00000005, 0}},
         {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}},
        {"closed input keeps its single close",
         {{0, 0}, {10, 0}, {10, 10}, {0, 0}},
         {{0, 0}, {10, 0}, {10, 10}, {0, 0}}},
        // Only the last point goes, even when the one before it is also near the first.
        {"closing removal is done once",
         {{0, 0}, {10, 0}, {10, 10}, {9e-8, 0}, {-9e-8, 0}},
         {{0, 0}, {10, 0}, {10, 10}, {9e-8, 0}, {0, 0}}},
        {"just beyond eps is kept",
         {{0, 0}, {1.5e-7, 0}, {10, 10}},
         {{0, 0}, {1.5e-7, 0}, {10, 10}, {0, 0}}},
        // A NaN difference never counts as a move.
        {"NaN point after a point is dropped",
         {{0, 0}, {NaN, 0}, {10, 0}, {10, 10}},
         {{0, 0}, {10, 0}, {10, 10}, {0, 0}}},
        {"two distinct points", {{0, 0}, {10, 0}, {0, 0}}, {}},
        {"three points, one a repeat", {{0, 0}, {10, 0}, {10, 0.00000005}}, {}},
        {"single point", {{5, 5}}, {}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::clean_closed_path(c.input), c.expected) << c.name;
    }
}

TEST(WorkspaceClipCleaning, InsideTestWidensTheBedByEps) {
    EXPECT_TRUE(detail::path_inside(closed(square(0, 0, 100, 100)), BED));
    // 9e-8 outside the edge still passes, while 2e-7 in the next lines does not.
    EXPECT_TRUE(detail::path_inside(closed(square(-0.00000009, 0, 100.00000009, 100)), BED));
    EXPECT_FALSE(detail::path_inside(closed(square(0, 0, 100.0000002, 100)), BED));
    EXPECT_FALSE(detail::path_inside(closed(square(0, -0.0000002, 10, 10)), BED));
    // Comparisons with NaN are false, so such a path does not count as inside and goes on to a
    // backend.
    EXPECT_FALSE(detail::path_inside({{NaN, 5}, {5, 5}, {5, 6}, {NaN, 5}}, BED));
}

// ---- behaviour every road shares ----

class WorkspaceClipRoads : public testing::TestWithParam<Road> {
protected:
    // The override is made before each test and dropped in TearDown, so the chosen backend does
    // not leak into tests that follow.
    void SetUp() override { scope_ = std::make_unique<geometry_backend::ScopedAvailability>(availability_for(GetParam())); }
    void TearDown() override { scope_.reset(); }

private:
    std::unique_ptr<geometry_backend::ScopedAvailability> scope_;
};

TEST_P(WorkspaceClipRoads, EmptyInputGivesNothing) {
    const auto [paths, stats] = clip_closed_paths({}, BED);
    EXPECT_TRUE(paths.empty());
    EXPECT_EQ(stats, ClipStatistics{});
}

TEST_P(WorkspaceClipRoads, PathsOnTheBedComeBackCleanedAndUnmoved) {
    // Touching the edge, reaching up to EPS beyond it, and a self-crossing bow tie: none is
    // handed to a backend, so none is cut, turned or repaired.
    const Contour near_edge{{90, 0}, {100.00000005, 0}, {100, 10}, {90, 10}};
    const Contour bow_tie{{10, 10}, {20, 20}, {20, 10}, {10, 20}};
    const Contour clockwise{{0, 10}, {10, 10}, {10, 0}, {0, 0}};
    const auto [paths, stats] = clip_closed_paths({square(0, 0, 10, 10), near_edge, bow_tie, clockwise}, BED);
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0], (Contour{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}));
    EXPECT_EQ(paths[1], closed(near_edge));
    EXPECT_EQ(paths[2], closed(bow_tie));
    EXPECT_EQ(paths[3], closed(clockwise));
    // Untouched paths count as output but not as clipped; the dump also fixes the order of the
    // keys.
    EXPECT_EQ(stats.to_dict().dump(), R"({"input_paths":4,"output_paths":4,"clipped_paths":0,"removed_paths":0})");
    EXPECT_EQ(clip_closed_path(near_edge, BED), Contours{closed(near_edge)});
}

TEST_P(WorkspaceClipRoads, SquareAcrossTheEdgeIsCutAlongIt) {
    const auto [paths, stats] = clip_closed_paths({square(90, 40, 110, 60)}, BED);
    ASSERT_EQ(paths.size(), 1u);
    expect_well_formed(paths, BED);
    // Of the 20 by 20 square, the half from x = 90 to x = 100 remains, 10 by 20.
    EXPECT_DOUBLE_EQ(abs_area(paths[0]), 200.0);
    int on_cut = 0;
    // Exact equality is intended: the cut must land on the edge itself. The count may be three
    // when the ring starts on the edge, as its closing point repeats the first.
    for (const Point2& p : paths[0]) on_cut += p.x == 100.0 ? 1 : 0;
    EXPECT_GE(on_cut, 2);
    EXPECT_EQ(contours::bounds(paths[0]), (std::array<double, 4>{90, 40, 100, 60}));
    EXPECT_EQ(stats, (ClipStatistics{1, 1, 1, 0}));
    EXPECT_EQ(clip_closed_path(square(90, 40, 110, 60), BED).size(), 1u);
}

TEST_P(WorkspaceClipRoads, RemovedPathsAndCounterBalance) {
    const Contours input{
        square(200, 0, 210, 10),            // wholly off the bed
        {{0, 0}, {10, 0}},                  // two points
        square(10, 10, 20, 20),             // on the bed
        {{90, 50}, {110, 50}, {120, 50}},   // flat, crossing the edge: nothing printable
        square(-5, -5, 5, 5),               // across a corner
        {{0, 0}, {10, 0}, {10, 0.00000005}} // a repeat leaves two points
    };
    const auto [paths, stats] = clip_closed_paths(input, BED);
    // Six paths go in. One is untouched and one clipped, which makes two outputs, and the other
    // four are removed: the one off the bed, the two-point one, the flat one and the one with a
    // repeat. Each input is counted as exactly one of untouched, clipped or removed.
    EXPECT_EQ(stats, (ClipStatistics{6, 2, 1, 4}));
    ASSERT_EQ(paths.size(), 2u);
    expect_well_formed(paths, BED);
    // Input order kept: the unclipped square first, then the corner piece.
    EXPECT_EQ(paths[0], closed(square(10, 10, 20, 20)));
    // The square reaches from -5 to 5 on both axes, so a 5 by 5 piece remains in the corner.
    EXPECT_DOUBLE_EQ(abs_area(paths[1]), 25.0);
    EXPECT_EQ(contours::bounds(paths[1]), (std::array<double, 4>{0, 0, 5, 5}));
    EXPECT_TRUE(clip_closed_path(square(200, 0, 210, 10), BED).empty());
    EXPECT_TRUE(clip_closed_path({{0, 0}, {10, 0}}, BED).empty());
}

TEST_P(WorkspaceClipRoads, CentredBedFromTheFrame) {
    // The word is trimmed and read without regard to case. The bed then spans x -100 to 100 and y
    // -50 to 50, so only the right end of the path is cut, from 150 to 100.
    const Bounds2 bed = workspace_bounds(200, 100, " Center ");
    const Contour across{{50, -20}, {150, -20}, {150, 20}, {50, 20}};
    const auto [paths, stats] = clip_closed_paths({across}, bed);
    ASSERT_EQ(paths.size(), 1u);
    expect_well_formed(paths, bed);
    EXPECT_EQ(contours::bounds(paths[0]), (std::array<double, 4>{50, -20, 100, 20}));
    EXPECT_EQ(stats, (ClipStatistics{1, 1, 1, 0}));
}

TEST_P(WorkspaceClipRoads, BedOfZeroWidthHoldsNothingThatCrossesIt) {
    // A negative size collapses the bed to a line; no backend may fail on it.
    const auto [paths, stats] = clip_closed_paths({square(-5, -5, 5, 5)}, workspace_bounds(-10, 100));
    // The bed spans x from 0 to 0, so the cut could leave at most a segment without area. That
    // counts as removed, not as clipped.
    EXPECT_TRUE(paths.empty());
    EXPECT_EQ(stats, (ClipStatistics{1, 0, 0, 1}));
}

INSTANTIATE_TEST_SUITE_P(AllBackends, WorkspaceClipRoads, testing::Values(Road::Geos, Road::Clipper, Road::Basic),
                         road_name);

// ---- where the roads differ ----

namespace {
// Two arms leave the bed across x = 100 and are joined beyond it.
const Contour U_SHAPE{{50, 10}, {120, 10}, {120, 90}, {50, 90}, {50, 70}, {110, 70}, {110, 30}, {50, 30}};
// A square touched from inside by a clockwise loop at (50, 50): an inverted hole.
const Contour KEYHOLE{{50, 10}, {150, 10}, {150, 90}, {50, 90}, {50, 50}, {70, 60}, {90, 50}, {70, 40}, {50, 50}};
}  // namespace

TEST(WorkspaceClipGeos, UShapeGivesTwoPieces) {
    geometry_backend::ScopedAvailability scope(availability_for(Road::Geos));
    const auto [paths, stats] = clip_closed_paths({U_SHAPE}, BED);
    ASSERT_EQ(paths.size(), 2u);
    expect_well_formed(paths, BED);
    // Each arm is 50 by 20 on the bed. Only the sum is checked, so the test does not depend on
    // which piece comes first.
    EXPECT_DOUBLE_EQ(abs_area(paths[0]) + abs_area(paths[1]), 2000.0);
    // The second number counts pieces and the third counts input paths, so one cut path may give
    // two outputs.
    EXPECT_EQ(stats, (ClipStatistics{1, 2, 1, 0}));
}

TEST(WorkspaceClipGeos, RepairedRingKeepsItsHoleAsASecondPath) {
    geometry_backend::ScopedAvailability scope(availability_for(Road::Geos));
    const auto [paths, stats] = clip_closed_paths({KEYHOLE}, BED);
    ASSERT_EQ(paths.size(), 2u);
    expect_well_formed(paths, BED);
    // The part on the bed is 50 by 80. The loop is a diamond with diagonals 40 and 20, an area of
    // 400, and it is not subtracted from the outer ring: a caller has to tell it from the outer
    // ring itself.
    EXPECT_DOUBLE_EQ(abs_area(paths[0]), 4000.0);  // exterior ring first
    EXPECT_DOUBLE_EQ(abs_area(paths[1]), 400.0);   // then the hole, unmarked
    EXPECT_EQ(stats, (ClipStatistics{1, 2, 1, 0}));
}

TEST(WorkspaceClipGeos, SelfCrossingPathIsRepairedBeforeTheCut) {
    geometry_backend::ScopedAvailability scope(availability_for(Road::Geos));
    // Which lobes of a bow tie survive the repair is GEOS's business; the cut must neither fail
    // on the crossing ring nor return anything off the bed.
    for (const Contour& bow_tie : {Contour{{80, 40}, {120, 60}, {120, 40}, {80, 60}},
                                   Contour{{80, 60}, {120, 40}, {120, 60}, {80, 40}}}) {
        const auto [paths, stats] = clip_closed_paths({bow_tie}, BED);
        expect_well_formed(paths, BED);
        EXPECT_LE(paths.size(), 1u);
        // The lobes meet at (100, 50). The left one, with base 20 and height 20, has area 200 and
        // lies on the bed; the right one lies wholly off it. If the repair drops the left lobe, no
        // path remains and the input counts as removed.
        for (const Contour& p : paths) EXPECT_NEAR(abs_area(p), 200.0, 1e-9);
        EXPECT_EQ(stats.clipped_paths + stats.removed_paths, 1);
    }
}

TEST(WorkspaceClipClipper, RoundsToTheGridWithHalvesToEven) {
    geometry_backend::ScopedAvailability scope(availability_for(Road::Clipper));
    // On the grid of 0.001 the starts 2.5 and 3.5 become 2 and 4. Rounding halves upwards would
    // give 3 and 4, cutting them off 2 and 3, so the pair tells the rules apart.
    const Contour path{{0.0025, 10}, {150, 10}, {150, 20}, {0.0035, 20}};
    const Contours paths = clip_closed_path(path, BED);
    ASSERT_EQ(paths.size(), 1u);
    expect_well_formed(paths, BED);
    bool saw_low = false;
    bool saw_high = false;
    // Searches the whole ring because the point at which Clipper starts it is not fixed here.
    for (const Point2& p : paths[0]) {
        saw_low = saw_low || (p.x == 0.002 && p.y == 10.0);
        saw_high = saw_high || (p.x == 0.004 && p.y == 20.0);
        EXPECT_EQ(p.x * 1000.0, std::nearbyint(p.x * 1000.0));
        EXPECT_EQ(p.y * 1000.0, std::nearbyint(p.y * 1000.0));
    }
    EXPECT_TRUE(saw_low);
    EXPECT_TRUE(saw_high);
}

TEST(WorkspaceClipClipper, PiecesHolesAndCollapsedPaths) {
    geometry_backend::ScopedAvailability scope(availability_for(Road::Clipper));
    const auto [u_paths, u_stats] = clip_closed_paths({U_SHAPE}, BED);
    ASSERT_EQ(u_paths.size(), 2u);
    EXPECT_DOUBLE_EQ(abs_area(u_paths[0]) + abs_area(u_paths[1]), 2000.0);
    EXPECT_EQ(u_stats, (ClipStatistics{1, 2, 1, 0}));

    // Non-zero fill: the clockwise loop reached through a zero-width corridor is a hole; outer
    // ring and hole both come back, unmarked, in Clipper's order.
    const Contour corridor{{50, 10}, {150, 10}, {150, 90}, {50, 90}, {50, 50}, {60, 50},
                           {60, 60}, {90, 60}, {90, 40}, {60, 40}, {60, 50}, {50, 50}};
    const auto [k_paths, k_stats] = clip_closed_paths({corridor}, BED);
    ASSERT_EQ(k_paths.size(), 2u);
    expect_well_formed(k_paths, BED);
    // The ring has 50 by 80 = 4000 and the hole 30 by 20 = 600. Both come back as paths, so their
    // absolute areas add up.
    EXPECT_DOUBLE_EQ(abs_area(k_paths[0]) + abs_area(k_paths[1]), 4600.0);
    EXPECT_EQ(k_stats, (ClipStatistics{1, 2, 1, 0}));

    // The integer grid collapses this sliver to one point: Clipper refuses it, and it counts
    // as removed instead of failing the layer.
    const Contour sliver{{99.9999, 50}, {100.0002, 50}, {100.0001, 50.0001}};
    // The sliver reaches 0.0002 beyond the edge, more than EPS, so it does go to Clipper. The
    // square beside it must still come back.
    const auto [s_paths, s_stats] = clip_closed_paths({sliver, square(10, 10, 20, 20)}, BED);
    EXPECT_EQ(s_paths.size(), 1u);
    EXPECT_EQ(s_stats, (ClipStatistics{2, 1, 0, 1}));
}

TEST(WorkspaceClipClipper, LibraryErrorsReachTheCaller) {
    geometry_backend::ScopedAvailability scope(availability_for(Road::Clipper));
    // A leading NaN survives cleaning and fails the integer conversion.
    const Contour bad{{NaN, 0}, {10, 0}, {10, 10}, {0, 10}};
    // Nothing stands before the first point, so its NaN cannot be dropped as a repeat. The
    // exception ends the whole call, and the valid square ahead of it is not returned either.
    EXPECT_THROW(clip_closed_paths({square(0, 0, 10, 10), bad}, BED), errors::ValueError);
}

TEST(WorkspaceClipBasic, UShapeStaysOnePathJoinedAlongTheEdge) {
    geometry_backend::ScopedAvailability scope(availability_for(Road::Basic));
    const auto [paths, stats] = clip_closed_paths({U_SHAPE}, BED);
    // The points beyond x = 100 are replaced by crossings on the edge. The path runs up the edge
    // from y = 10 to 90 and later back from 70 to 30, so the gap between the arms is covered once
    // in each direction and cancels in the area. The other two backends give two pieces here.
    const Contour expected{{50, 10}, {100, 10}, {100, 90}, {50, 90}, {50, 70}, {100, 70}, {100, 30}, {50, 30}, {50, 10}};
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], expected);
    EXPECT_EQ(stats, (ClipStatistics{1, 1, 1, 0}));
}

TEST(WorkspaceClipBasic, KeepsDirectionAndNearEdgePoints) {
    geometry_backend::ScopedAvailability scope(availability_for(Road::Basic));
    // Clockwise input stays clockwise; a vertex EPS/2 outside x = 0 passes its test unmoved.
    const Contour path{{-0.00000005, 20}, {-0.00000005, 30}, {150, 30}, {150, 20}};
    const Contours paths = clip_closed_path(path, BED);
    // The result starts at (100, 20) because the edge from the last point back to the first is cut
    // first, and its crossing comes before the original first point.
    const Contour expected{{100, 20}, {-0.00000005, 20}, {-0.00000005, 30}, {100, 30}, {100, 20}};
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], expected);
    EXPECT_LT(contours::signed_area(paths[0]), 0.0);
}

// ---- statistics record ----

TEST(WorkspaceClipStatistics, MergeAndDictKeepFieldOrder) {
    // Units and tens keep the fields apart: if merge added to the wrong field, the sums would not
    // read 11, 22, 33, 44.
    ClipStatistics a{1, 2, 3, 4};
    a.merge(ClipStatistics{10, 20, 30, 40});
    EXPECT_EQ(a, (ClipStatistics{11, 22, 33, 44}));
    const json_io::Json d = a.to_dict();
    EXPECT_EQ(d.dump(), R"({"input_paths":11,"output_paths":22,"clipped_paths":33,"removed_paths":44})");
    EXPECT_TRUE(d["input_paths"].is_number_integer());
}

// ---- bed frame ----

TEST(WorkspaceFrame, BoundsForEachOriginWord) {
    struct Case {
        double x;
        double y;
        const char* origin;
        Bounds2 bounds;
        Point2 center;
    };
    // Unknown words, among them "centre" with its other spelling and "front-right" with a hyphen,
    // fall back to the front_left frame instead of failing. Negative and NaN sizes become 0, so a
    // width of -5 gives x 0 to 0. The centre is the middle of the bounds.
    const Case cases[] = {
        {3000, 2000, "front_left", {0, 3000, 0, 2000}, {1500, 1000}},
        {3000, 2000, "front_right", {-3000, 0, 0, 2000}, {-1500, 1000}},
        {3000, 2000, "back_left", {0, 3000, -2000, 0}, {1500, -1000}},
        {3000, 2000, "back_right", {-3000, 0, -2000, 0}, {-1500, -1000}},
        {3000, 2000, "center", {-1500, 1500, -1000, 1000}, {0, 0}},
        {3000, 2000, "CENTER", {-1500, 1500, -1000, 1000}, {0, 0}},
        {3000, 2000, "  center\t", {-1500, 1500, -1000, 1000}, {0, 0}},
        {3000, 2000, " Back_Right ", {-3000, 0, -2000, 0}, {-1500, -1000}},
        {3000, 2000, "centre", {0, 3000, 0, 2000}, {1500, 1000}},
        {3000, 2000, "front-right", {0, 3000, 0, 2000}, {1500, 1000}},
        {3000, 2000, "middle", {0, 3000, 0, 2000}, {1500, 1000}},
        {3000, 2000, "", {0, 3000, 0, 2000}, {1500, 1000}},
        {-5, 10, "front_left", {0, 0, 0, 10}, {0, 5}},
        {NaN, 10, "front_left", {0, 0, 0, 10}, {0, 5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(workspace_bounds(c.x, c.y, c.origin), c.bounds) << c.origin << " " << c.x;
        EXPECT_EQ(workspace_center(c.x, c.y, c.origin), c.center) << c.origin << " " << c.x;
    }
    EXPECT_EQ(workspace_bounds(3000, 2000), (Bounds2{0, 3000, 0, 2000}));
    const double inf = std::numeric_limits<double>::infinity();
    // Infinity is passed through, unlike NaN, so callers can still receive an unbounded bed.
    EXPECT_EQ(workspace_bounds(inf, 1, "front_left").xmax, inf);
}

TEST(WorkspaceFrame, CoordinateShiftKeepsThePlaceOnTheBed) {
    // The shift is the new centre minus the old one: (0, 0) minus (1500, 1000). A point at (1000,
    // 500) lies 500 left of and 500 in front of the centre, and is still there at (-500, -500).
    const Point2 to_center = workspace_coordinate_shift(3000, 2000, "front_left", 3000, 2000, "center");
    EXPECT_EQ(to_center, (Point2{-1500, -1000}));
    EXPECT_EQ((Point2{1000 + to_center.x, 500 + to_center.y}), (Point2{-500, -500}));
    // Widening the bed by 1000 moves its centre from 1500 to 2000, hence 500 in x even though the
    // origin word stays the same.
    EXPECT_EQ(workspace_coordinate_shift(3000, 2000, "front_left", 4000, 2000, "front_left"), (Point2{500, 0}));
    EXPECT_EQ(workspace_coordinate_shift(3000, 2000, "back_right", 3000, 2000, "back_right"), (Point2{0, 0}));
    // An unknown word is read as front_left on this path too, so both frames are equal and nothing
    // moves.
    EXPECT_EQ(workspace_coordinate_shift(3000, 2000, "front_left", 3000, 2000, "nowhere"), (Point2{0, 0}));
}
