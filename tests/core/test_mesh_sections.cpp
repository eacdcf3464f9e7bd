/*
 * Checks how a plane cut, which arrives as loose 2D segments, becomes closed contours and open
 * chains, and how the height of the cut is chosen. Segments are snapped to a grid and stripped of
 * repeats, then polygonized with GEOS or, failing that, chained end to end; small gaps may be
 * bridged on a coarser grid. Plane selection runs this for one candidate height after another
 * until a section is free of dust. Results carry an info record whose numbers, and in places whose
 * exact text, are pinned. The last tests prove that two shortcuts around GEOS noding leave the
 * faces unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/geometry_backend.h"
#include "core/geos_wrap.h"
#include "core/mesh_slicer.h"

using namespace murvane;
using namespace murvane::mesh_slicer;

namespace {

// Gives one segment fewer than there are points and does not close the path; a ring has to repeat
// its first point. Writing the test as i + 1 < size keeps an empty list from wrapping below zero.
std::vector<Segment2> polyline(const std::vector<Point2>& pts) {
    std::vector<Segment2> out;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) out.push_back({pts[i], pts[i + 1]});
    return out;
}

// Four segments running counterclockwise for a positive size. The last one ends on exactly the
// coordinates the first one starts from.
std::vector<Segment2> square(double x0, double y0, double size) {
    return polyline({{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}, {x0, y0}});
}

std::vector<Segment2> join(std::vector<Segment2> a, const std::vector<Segment2>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Key order is part of what the tests compare, so the keys are collected in the order the record
// holds them.
std::vector<std::string> keys_of(const json_io::Json& info) {
    std::vector<std::string> out;
    for (const auto& item : info.items()) out.push_back(item.key());
    return out;
}

double ring_area(const Contour& c) { return detail::ring_area_abs(c); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Closed-contour reconstruction
// ---------------------------------------------------------------------------------------

TEST(MeshReconstruct, EmptyAndDegenerateInput) {
    // The record keeps its full set of basic keys even without input, so a reader need not test
    // for them.
    auto empty = reconstruct_closed_contours({});
    EXPECT_TRUE(empty.contours.empty());
    EXPECT_EQ(json_io::dumps_line(empty.info),
              R"({"raw_segments": 0, "unique_segments": 0, "polygonized_contours": 0, "fallback_used": false, "bridged_gaps": 0})");
    // The first segment is 0.0001 mm long, less than half a step of the base grid, so both ends
    // land on one node. The second has no length to begin with. Both count as raw and neither as
    // unique.
    const std::vector<Segment2> dots = {{{1, 1}, {1.0001, 1}}, {{5, 5}, {5, 5}}};
    auto shrunk = reconstruct_closed_contours(dots);
    EXPECT_TRUE(shrunk.contours.empty());
    EXPECT_EQ(shrunk.info["raw_segments"], 2);
    EXPECT_EQ(shrunk.info["unique_segments"], 0);
    // The length keys appear once there is linework to measure; with none, the coverage would
    // divide by zero.
    EXPECT_FALSE(shrunk.info.contains("linework_length_mm"));
}

TEST(MeshReconstruct, SquareInAnyDirectionWithRepeats) {
    // The last two entries repeat the first two in the opposite direction. They must merge
    // regardless of direction, which turns 6 raw segments into 4 unique ones.
    std::vector<Segment2> segs = {{{10, 0}, {0, 0}}, {{10, 0}, {10, 10}}, {{0, 10}, {10, 10}}, {{0, 0}, {0, 10}},
                                  {{0, 0}, {10, 0}}, {{10, 10}, {10, 0}}};
    const auto r = reconstruct_closed_contours(segs);
    ASSERT_EQ(r.contours.size(), 1u);
    EXPECT_EQ(r.contours[0].size(), 5u);
    EXPECT_EQ(r.contours[0].front(), r.contours[0].back());
    EXPECT_EQ(ring_area(r.contours[0]), 100.0);
    EXPECT_EQ(keys_of(r.info), (std::vector<std::string>{"raw_segments", "unique_segments", "polygonized_contours",
                                                         "fallback_used", "bridged_gaps", "linework_length_mm",
                                                         "polygonized_length_mm", "linework_coverage"}));
    EXPECT_EQ(r.info["raw_segments"], 6);
    EXPECT_EQ(r.info["unique_segments"], 4);
    EXPECT_EQ(r.info["polygonized_contours"], 1);
    // Length is taken after merging: 4 x 10 = 40 mm. Counting the repeats would give 60 and pull
    // the coverage below 1.
    EXPECT_EQ(r.info["linework_length_mm"].get<double>(), 40.0);
    EXPECT_EQ(r.info["polygonized_length_mm"].get<double>(), 40.0);
    EXPECT_EQ(r.info["linework_coverage"].get<double>(), 1.0);
}

TEST(MeshReconstruct, FrameGivesBothRingsLargestFirst) {
    // Polygonizing yields two faces, the frame with its hole and the inner square. The hole's ring
    // and the inner square's ring are the same outline, which must come out once, so two contours
    // remain.
    const auto r = reconstruct_closed_contours(join(square(0, 0, 10), square(3, 3, 4)));
    ASSERT_EQ(r.contours.size(), 2u);
    // This is the area within the ring itself, 100, and not the 84 of the frame face once its hole
    // is taken off.
    EXPECT_EQ(ring_area(r.contours[0]), 100.0);
    EXPECT_EQ(ring_area(r.contours[1]), 16.0);
    EXPECT_EQ(r.info["polygonized_contours"], 2);
    EXPECT_EQ(r.info["linework_coverage"].get<double>(), 1.0);
}

TEST(MeshReconstruct, SnapToleranceSetsTheBaseGrid) {
    // A 0.04 mm segment survives a grid of 0.001 or 0.05 mm, not one of 0.1 mm.
    const std::vector<Segment2> seg = {{{0, 0}, {0.04, 0}}};
    // The asked tolerance is clamped before use. At 0.05 the far end is 0.8 steps away and rounds
    // to 1; at 0.5 the grid is held to 0.1, where 0.4 steps round to 0. NaN ends up on the coarse
    // side, zero and negative values on the fine side.
    const struct {
        double snap;
        int unique;
    } cases[] = {{0.0, 1}, {-1.0, 1}, {0.05, 1}, {0.5, 0}, {std::nan(""), 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(reconstruct_closed_contours(seg, c.snap).info["unique_segments"], c.unique) << c.snap;
    }
}

TEST(MeshReconstruct, RepairBridgesASmallGap) {
    // The path stops 0.2 mm short of its start, which leaves two dangling ends.
    const auto segs = polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0.2}});
    const auto r = reconstruct_closed_contours(segs);
    ASSERT_EQ(r.contours.size(), 1u);
    EXPECT_EQ(r.info["bridged_gaps"], 1);
    // The bridge is measured after snapping to the repair grid. With steps of 0.03 mm, 0.2 is 6.67
    // steps and moves to 7, which is 0.21.
    EXPECT_NEAR(r.info["max_bridge_mm"].get<double>(), 0.21, 1e-9);
    // The bridge itself is not counted among the segments.
    EXPECT_EQ(r.info["repaired_unique_segments"], 4);
    EXPECT_EQ(r.info["incomplete_polygonization_repaired"], false);
    EXPECT_EQ(r.info["fallback_used"], false);
    EXPECT_EQ(r.info["polygonized_contours"], 1);
    // on the repair grid: the 10 mm side becomes 9.99 mm
    double max_x = 0;
    for (const Point2& p : r.contours[0]) max_x = std::max(max_x, p.x);
    // 10 mm is 333.33 steps of 0.03 mm and rounds to 333, hence 9.99. A bridged section thus pays
    // with a slight shift of all its points, which is why the repair grid is kept for sections
    // that need it.
    EXPECT_NEAR(max_x, 9.99, 1e-12);
}

// A gap of 0.6 mm is too wide to bridge. Chaining is then tried, but it does not invent the
// missing side either, so the flag is set and the result stays empty.
TEST(MeshReconstruct, WideGapFallsBackToChaining) {
    const auto r = reconstruct_closed_contours(polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0.6}}));
    EXPECT_TRUE(r.contours.empty());
    EXPECT_EQ(r.info["fallback_used"], true);
    EXPECT_EQ(r.info["bridged_gaps"], 0);
    EXPECT_EQ(r.info["polygonized_contours"], 0);
}

TEST(MeshReconstruct, BridgesAreAllOrNothing) {
    // Square with a 0.2 mm gap plus a far open segment: four dangling ends, one close pair.
    auto four = join(polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0.2}}), polyline({{50, 50}, {60, 50}}));
    // The dangling ends are (0, 0), (0, 0.2), (50, 50) and (60, 50). The first two would be
    // bridged on their own, as the earlier test shows, but the other two are 10 mm apart, and one
    // pair without a match cancels them all.
    auto r = reconstruct_closed_contours(four);
    EXPECT_EQ(r.info["bridged_gaps"], 0);
    EXPECT_TRUE(r.contours.empty());
    // Odd number of dangling ends: a Y shape.
    auto odd = join(polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0.2}}), polyline({{10, 10}, {20, 20}}));
    r = reconstruct_closed_contours(odd);
    // Three ends dangle here, (0, 0), (0, 0.2) and (20, 20), because (10, 10) already joins other
    // segments. An odd number cannot be paired off completely.
    EXPECT_EQ(r.info["bridged_gaps"], 0);
}

TEST(MeshReconstruct, LowCoverageKeepsBaseRings) {
    // A closed square and an open 2 mm segment: the base ring stands.
    auto r = reconstruct_closed_contours(join(square(0, 0, 10), polyline({{20, 0}, {22, 0}})));
    ASSERT_EQ(r.contours.size(), 1u);
    EXPECT_EQ(r.info["polygonized_contours"], 1);
    // 40 mm of square and 2 mm of stray segment. The stray part is in no ring, so it lowers the
    // coverage to 40 / 42, about 0.95.
    EXPECT_EQ(r.info["linework_length_mm"].get<double>(), 42.0);
    EXPECT_NEAR(r.info["linework_coverage"].get<double>(), 40.0 / 42.0, 1e-12);
    // The key appears when the result of the repair grid was taken. Its absence shows that the
    // base rings were kept.
    EXPECT_FALSE(r.info.contains("repaired_unique_segments"));
    EXPECT_EQ(ring_area(r.contours[0]), 100.0);  // base grid, not the repair grid

    // Two whiskers from a corner whose tips are 0.21 mm apart: bridged, but no new ring, so the
    // base ring is returned and the bridge still shows in the record.
    r = reconstruct_closed_contours(join(square(0, 0, 10), polyline({{10, 10}, {12, 10}, {10, 10}, {12.2, 10}})));
    ASSERT_EQ(r.contours.size(), 1u);
    EXPECT_EQ(ring_area(r.contours[0]), 100.0);
    EXPECT_EQ(r.info["bridged_gaps"], 1);
    // On steps of 0.03 mm, 12 stays at 400 steps while 12.2 moves to 407, or 12.21.
    EXPECT_NEAR(r.info["max_bridge_mm"].get<double>(), 0.21, 1e-9);
    EXPECT_FALSE(r.info.contains("repaired_unique_segments"));
}

TEST(MeshReconstruct, WithoutGeosChainsAndRecordsTheFailure) {
    // Makes GEOS count as unavailable while this object lives, so the chaining path can be tested
    // on a machine that has the library.
    geometry_backend::ScopedAvailability off({.geos = false});
    const auto r = reconstruct_closed_contours(square(0, 0, 10));
    ASSERT_EQ(r.contours.size(), 1u);
    EXPECT_EQ(r.contours[0].size(), 5u);
    EXPECT_EQ(r.info["fallback_used"], true);
    // The counter covers rings from the polygonizer alone, so it is 0 although chaining found the
    // square.
    EXPECT_EQ(r.info["polygonized_contours"], 0);
    const std::string error = r.info["polygonize_error"];
    // The message has to hold a separator with text on either side of it in view, so a bare kind
    // of error is not enough.
    EXPECT_NE(error.find(": "), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Section paths
// ---------------------------------------------------------------------------------------

TEST(MeshSectionPaths, Deduplicate) {
    using detail::deduplicate_section_segments;
    EXPECT_TRUE(deduplicate_section_segments({}, 0.02).empty());
    const std::vector<Segment2> twice = {{{5, 5}, {1, 1}}, {{1, 1}, {5, 5}}};
    // The surviving segment has the smaller end first, by x and then y, so that both directions
    // give one and the same entry.
    auto d = deduplicate_section_segments(twice, 0.02);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].a, (Point2{1, 1}));
    EXPECT_EQ(d[0].b, (Point2{5, 5}));
    // ties to even on the 0.02 grid
    d = deduplicate_section_segments(std::vector<Segment2>{{{0.05, 1.01}, {0.01, 0.03}}}, 0.02);
    ASSERT_EQ(d.size(), 1u);
    // In steps of 0.02 the ends are (2.5, 50.5) and (0.5, 1.5). Halves go to the even neighbour,
    // giving (2, 50) and (0, 2), that is (0.04, 1.0) and (0.0, 0.04); ordering then puts the
    // second end first.
    EXPECT_EQ(d[0].a, (Point2{0.0, 0.04}));
    EXPECT_EQ(d[0].b, (Point2{0.04, 1.0}));
    // -0.001 rounds to minus zero, which equals zero but has a different sign bit. It must be
    // turned into plain zero, since code that compares bits would see two different points.
    EXPECT_FALSE(std::signbit(deduplicate_section_segments(std::vector<Segment2>{{{-0.001, 0}, {1, 0}}}, 0.02)[0].a.x));
    // both ends on one node: dropped
    EXPECT_TRUE(deduplicate_section_segments(std::vector<Segment2>{{{0, 0}, {0.009, 0}}}, 0.02).empty());
    // grid clamps: 0.2 -> 0.1, 0 -> 0.0005, NaN -> 0.1
    EXPECT_EQ(deduplicate_section_segments(std::vector<Segment2>{{{0, 0}, {0.04, 0}}}, 0.2).size(), 0u);
    EXPECT_EQ(deduplicate_section_segments(std::vector<Segment2>{{{0, 0}, {0.04, 0}}}, std::nan("")).size(), 0u);
    // With the grid held at 0.0005, a length of 0.001 is two steps and survives. A grid of zero
    // would otherwise mean dividing by zero.
    EXPECT_EQ(deduplicate_section_segments(std::vector<Segment2>{{{0, 0}, {0.001, 0}}}, 0.0).size(), 1u);
    // a non-finite end is an error
    EXPECT_ANY_THROW(deduplicate_section_segments(std::vector<Segment2>{{{0, 0}, {NAN, 0}}}, 0.02));
}

TEST(MeshSectionPaths, EmptyRecords) {
    // With repair off the record has no entry for bridged gaps, since no bridging takes place.
    // With repair on the entry is there even when it is 0.
    auto off = reconstruct_section_paths({}, {.repair_mesh = false});
    EXPECT_EQ(json_io::dumps_line(off.info),
              R"({"raw_segments": 0, "unique_segments": 0, "polygonized_contours": 0, "fallback_used": false, "repair_enabled": false, "open_paths": 0})");
    auto on = reconstruct_section_paths({}, {});
    EXPECT_EQ(json_io::dumps_line(on.info),
              R"({"raw_segments": 0, "unique_segments": 0, "polygonized_contours": 0, "fallback_used": false, "bridged_gaps": 0, "repair_enabled": true, "open_paths": 0})");
}

TEST(MeshSectionPaths, RepairOffChainsExactly) {
    const auto closed_square = square(0, 0, 10);
    auto r = reconstruct_section_paths(closed_square, {.repair_mesh = false});
    ASSERT_EQ(r.closed.size(), 1u);
    EXPECT_EQ(r.closed[0].size(), 5u);
    // In this mode the same key counts the contours found by chaining, unlike the fallback in the
    // test without GEOS, where it stays 0.
    EXPECT_EQ(r.info["polygonized_contours"], 1);
    EXPECT_EQ(r.info["unique_segments"], 4);

    // 0.01 mm corner gap: no contour; surface mode returns it as one open chain.
    const auto gapped = polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0.01}});
    r = reconstruct_section_paths(gapped, {.repair_mesh = false});
    EXPECT_TRUE(r.closed.empty());
    // The leftover chain is dropped unless the surface mode asks for it, so by default an open
    // section gives nothing.
    EXPECT_TRUE(r.open.empty());
    // The mode is compared without regard to case or surrounding white space, tabs included.
    for (const char* mode : {"surface", " SURFACE ", "Surface\t"}) {
        r = reconstruct_section_paths(gapped, {.repair_mesh = false, .surface_mode = mode});
        EXPECT_TRUE(r.closed.empty());
        ASSERT_EQ(r.open.size(), 1u) << mode;
        // Five different points: the chain is handed out as it was found, with the gap between its
        // last and first point left visible.
        EXPECT_EQ(r.open[0].size(), 5u);
        EXPECT_EQ(r.info["open_paths"], 1);
    }
    // The word has to match as a whole; "surfaces" begins with it and still counts as another
    // mode.
    for (const char* mode : {"perimeters", "", "surfaces", "other"}) {
        EXPECT_TRUE(reconstruct_section_paths(gapped, {.repair_mesh = false, .surface_mode = mode}).open.empty());
    }
    // An isolated segment shorter than the chain tolerance is an open chain of two equal points.
    r = reconstruct_section_paths(std::vector<Segment2>{{{0, 0}, {0.0025, 0}}},
                                  {.repair_mesh = false, .surface_mode = "surface"});
    ASSERT_EQ(r.open.size(), 1u);
    // The segment is kept and not thrown away, but both ends have merged into one node. Users of
    // open chains must therefore be ready for a path of zero length.
    EXPECT_EQ(r.open[0].size(), 2u);
    EXPECT_EQ(r.open[0][0], r.open[0][1]);
}

TEST(MeshSectionPaths, RepairOnUsesReconstruction) {
    const auto gapped = polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0.2}});
    auto r = reconstruct_section_paths(gapped, {});
    EXPECT_EQ(r.closed.size(), 1u);
    EXPECT_TRUE(r.open.empty());
    EXPECT_EQ(r.info["open_paths"], 0);
    EXPECT_EQ(r.info["repair_enabled"], true);
    EXPECT_EQ(r.info["bridged_gaps"], 1);
    // surface mode: open chains come from plain chaining, independent of the bridging
    r = reconstruct_section_paths(gapped, {.surface_mode = "surface"});
    EXPECT_EQ(r.closed.size(), 1u);
    // The same linework is reported twice in this mode, once as the bridged ring and once as the
    // open chain it was before bridging.
    EXPECT_EQ(r.open.size(), 1u);
}

// ---------------------------------------------------------------------------------------
// Plane candidates and dust measure
// ---------------------------------------------------------------------------------------

TEST(MeshStablePlane, CandidatePlanes) {
    using detail::candidate_section_planes;
    const struct {
        double low, high;
        // The centre comes first, then a small step up and down, then the quarter points. The step
        // is 0.5 % of the height, held between 0.0005 and 0.05: a height of 5 gives 0.025, 20
        // would give 0.1 and is cut to 0.05, and 0.005 is raised to 0.0005.
        std::vector<double> planes;
    } cases[] = {
        {0, 20, {10, 10.05, 9.95, 5, 15}},
        {20, 0, {10, 10.05, 9.95, 5, 15}},
        {0, 5, {2.5, 2.525, 2.475, 1.25, 3.75}},
        {0, 1, {0.5, 0.505, 0.495, 0.25, 0.75}},
        {0, 0.2, {0.1, 0.101, 0.099, 0.05, 0.15}},
        {0, 0.005, {0.0025, 0.003, 0.002, 0.00125, 0.00375}},
        {5, 5, {5}},
        {1, 1 + 0x1p-31, {1}},
    };
    for (const auto& c : cases) {
        const auto planes = candidate_section_planes(c.low, c.high);
        // The bounds may come in either order. When they are equal or nearly so, the candidates
        // fall together and a single plane is left.
        ASSERT_EQ(planes.size(), c.planes.size()) << c.low << " " << c.high;
        for (std::size_t i = 0; i < planes.size(); ++i) EXPECT_NEAR(planes[i], c.planes[i], 1e-12);
    }
    const auto tiny = candidate_section_planes(5, 5 + 2e-9);
    ASSERT_EQ(tiny.size(), 1u);
    // The step of 0.0005 would leave so thin a layer, and the quarter points lie just 0.5e-9 from
    // the middle, so the middle stands alone. The tolerance is close to the spacing of doubles
    // near 5.
    EXPECT_NEAR(tiny[0], 5 + 1e-9, 1e-15);
}

TEST(MeshStablePlane, DustMeasureAndRingArea) {
    using detail::ring_area_abs;
    using detail::section_artifact_metrics;
    const Contour unit = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    EXPECT_EQ(ring_area_abs(unit), 1.0);
    // Three points that do not return to the start are no ring, so the measure is 0 and not the
    // 0.5 of the triangle they suggest.
    EXPECT_EQ(ring_area_abs(Contour{{0, 0}, {1, 0}, {1, 1}}), 0.0);

    auto box = [](double size) {
        return Contour{{0, 0}, {size, 0}, {size, size}, {0, size}, {0, 0}};
    };
    auto m = section_artifact_metrics({});
    EXPECT_EQ(m.dust_loops, 0);
    // The sides are square roots so that the areas come out as 5 and 20. The last contour is not
    // closed and has no area; it is passed over and not counted as dust.
    m = section_artifact_metrics({box(1000), box(std::sqrt(5.0)), box(std::sqrt(20.0)), Contour{{0, 0}, {1, 0}, {0, 1}}});
    EXPECT_EQ(m.dust_loops, 1);  // 5 mm² under the 10 mm² limit, 20 mm² not
    EXPECT_NEAR(m.dust_area, 5.0, 1e-9);
    EXPECT_EQ(m.dominant_area, 1e6);
    m = section_artifact_metrics({box(0.5), box(0.1)});
    // The areas are 0.25 and 0.01. Even the largest ring counts here, so a section made of nothing
    // but specks does not pass as clean.
    EXPECT_EQ(m.dust_loops, 2);  // dominant under 1 mm²: all dust
}

// ---------------------------------------------------------------------------------------
// Stable plane selection
// ---------------------------------------------------------------------------------------

namespace {

// A provider returning prepared sections by plane height, counting its calls.
struct FakeProvider {
    // Heights and the section found there, looked up in order; other heights get the section in
    // the next field.
    std::vector<std::pair<double, std::vector<Segment2>>> sections;
    std::vector<Segment2> otherwise;
    // Heights in the order they were asked for. Several tests use this to show that a search
    // stopped early or skipped a repeat.
    std::vector<double> calls{};

    // The returned callable holds a pointer to this object, so the object has to stay where it is
    // for as long as the callable is used. In return, the calls it makes can be read here
    // afterwards.
    SegmentProvider fn() {
        return [this](double z) {
            calls.push_back(z);
            for (const auto& [height, segs] : sections) {
                // Candidate heights are computed, so 10.05 may differ from the literal in its last
                // digits; an exact comparison could miss it.
                if (std::abs(height - z) < 1e-9) return segs;
            }
            return otherwise;
        };
    }
};

std::vector<Segment2> dusty_shell(int loops) {
    auto segs = square(0, 0, 100);
    // Specks of 0.1 mm stand 4 mm apart, 20 to a row. For 300 of them the last row starts at 5 +
    // 14 * 4 = 61, so they all lie within the outer square and touch neither it nor one another.
    for (int i = 0; i < loops; ++i) segs = join(segs, square(5 + (i % 20) * 4.0, 5 + (i / 20) * 4.0, 0.1));
    return segs;
}

}  // namespace

TEST(MeshStablePlane, NoPlanesNeverCallTheProvider) {
    FakeProvider provider;
    // Heights that are not finite are filtered out, so the second list ends up the same as the
    // empty one.
    const std::vector<std::vector<double>> lists = {{}, {NAN, INFINITY, -INFINITY}};
    for (const auto& planes : lists) {
        const auto r = select_stable_section_paths(provider.fn(), planes, {.repair_mesh = false});
        EXPECT_TRUE(r.closed.empty());
        EXPECT_EQ(json_io::dumps_line(r.info),
                  R"({"raw_segments": 0, "unique_segments": 0, "polygonized_contours": 0, "fallback_used": false, )"
                  R"("repair_enabled": false, "open_paths": 0, "section_candidates_tested": 0})");
    }
    EXPECT_TRUE(provider.calls.empty());
}

TEST(MeshStablePlane, CleanCentreIsTakenAtOnce) {
    FakeProvider provider{{}, square(0, 0, 10)};
    const auto planes = detail::candidate_section_planes(0, 20);
    const auto r = select_stable_section_paths(provider.fn(), planes, {});
    // The search ends with the first clean section. Later candidates cost a full cut each and must
    // not be asked for.
    EXPECT_EQ(provider.calls, (std::vector<double>{10.0}));
    ASSERT_EQ(r.closed.size(), 1u);
    EXPECT_EQ(r.info["section_plane_z"].get<double>(), 10.0);
    EXPECT_EQ(r.info["section_plane_shift_mm"].get<double>(), 0.0);
    EXPECT_EQ(r.info["section_candidates_tested"], 1);
    EXPECT_EQ(r.info["section_vertex_plane_retry"], false);
    EXPECT_EQ(r.info["section_artifact_loops_avoided"], 0);
    const auto keys = keys_of(r.info);
    // Selection adds its five keys behind those of the section paths, so the end of the record is
    // the same whichever way the contours were found.
    EXPECT_EQ(std::vector<std::string>(keys.end() - 7, keys.end()),
              (std::vector<std::string>{"repair_enabled", "open_paths", "section_plane_z", "section_plane_shift_mm",
                                        "section_candidates_tested", "section_vertex_plane_retry",
                                        "section_artifact_loops_avoided"}));
}

TEST(MeshStablePlane, DustyCentreMovesToTheJitteredPlane) {
    FakeProvider provider{{{10.0, dusty_shell(300)}, {10.05, square(0, 0, 100)}}, {}};
    const auto r = select_stable_section_paths(provider.fn(), detail::candidate_section_planes(0, 20), {});
    EXPECT_EQ(provider.calls.size(), 2u);
    ASSERT_EQ(r.closed.size(), 1u);
    EXPECT_NEAR(r.info["section_plane_shift_mm"].get<double>(), 0.05, 1e-12);
    EXPECT_EQ(r.info["section_candidates_tested"], 2);
    EXPECT_EQ(r.info["section_vertex_plane_retry"], true);
    // The figure is the dust at the preferred plane less the dust at the chosen one: 300 - 0.
    EXPECT_EQ(r.info["section_artifact_loops_avoided"], 300);
}

TEST(MeshStablePlane, WithoutACleanPlaneTheBestWins) {
    // every plane empty: all tried, the preferred (empty) one returned
    FakeProvider empty;
    auto r = select_stable_section_paths(empty.fn(), detail::candidate_section_planes(0, 20), {});
    // An empty section does not count as clean, so the search goes on through all five planes.
    EXPECT_EQ(empty.calls.size(), 5u);
    EXPECT_TRUE(r.closed.empty());
    // The number is the place of the chosen plane in the list and not the number of calls: five
    // planes were cut, but the first one was taken.
    EXPECT_EQ(r.info["section_candidates_tested"], 1);
    EXPECT_EQ(r.info["section_vertex_plane_retry"], false);

    // every plane dusty: the fewest dust loops win, dust kept
    FakeProvider dusty{{{10.0, dusty_shell(3)}, {5.0, dusty_shell(1)}}, dusty_shell(2)};
    // In order, the planes 10, 10.05, 9.95, 5 and 15 have 3, 2, 2, 1 and 2 specks. The one at 5
    // wins with the fewest, which is the fourth candidate and avoids 3 - 1 = 2 loops.
    r = select_stable_section_paths(dusty.fn(), detail::candidate_section_planes(0, 20), {});
    EXPECT_EQ(dusty.calls.size(), 5u);
    // The outer square and the speck that came with it: choosing a plane does not clean the
    // section.
    EXPECT_EQ(r.closed.size(), 2u);
    EXPECT_EQ(r.info["section_plane_z"].get<double>(), 5.0);
    EXPECT_EQ(r.info["section_candidates_tested"], 4);
    EXPECT_EQ(r.info["section_artifact_loops_avoided"], 2);

    // repeated heights are reconstructed once
    FakeProvider repeated;
    const std::vector<double> planes = {3.0, 3.0 + 5e-10, 4.0, 3.0};
    select_stable_section_paths(repeated.fn(), planes, {});
    // The second height is 5e-10 from the first and the last is equal to it, though not next to
    // it. Both are recognised against all earlier heights, so each distinct plane is cut once.
    EXPECT_EQ(repeated.calls, (std::vector<double>{3.0, 4.0}));
}

TEST(MeshStablePlane, OpenChainsCountAsGeometryInSurfaceMode) {
    FakeProvider provider{{}, polyline({{0, 0}, {10, 0}, {10, 10}})};
    const auto r = select_stable_section_paths(provider.fn(), detail::candidate_section_planes(0, 20),
                                               {.repair_mesh = false, .surface_mode = "surface"});
    // No ring closes here, yet one call is enough, because in this mode an open chain is a result.
    // Without the mode the section would look empty and the search would go on.
    EXPECT_EQ(provider.calls.size(), 1u);
    EXPECT_EQ(r.open.size(), 1u);
}

TEST(MeshStablePlane, ContourSetsEquivalent) {
    using detail::contour_sets_equivalent;
    const Contour sq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    // The same square from another corner and in the other direction. Neither may matter to the
    // comparison, even at a tolerance of zero.
    const Contour other_start_reversed = {{10, 10}, {10, 0}, {0, 0}, {0, 10}, {10, 10}};
    const Contour shifted = {{0.002, 0}, {10.002, 0}, {10.002, 10}, {0.002, 10}, {0.002, 0}};
    const Contour bigger = {{0, 0}, {10.02, 0}, {10.02, 10}, {0, 10}, {0, 0}};  // +0.2 mm²
    Contour circle;
    // The 65th point is taken at k % 64 = 0 and repeats the first one bit for bit, which a sine of
    // the full turn would not do.
    for (int k = 0; k <= 64; ++k) {
        const double a = 2 * M_PI * (k % 64) / 64;
        circle.push_back({5 + 5 * std::cos(a), 5 + 5 * std::sin(a)});
    }
    // Two empty sets are not called equivalent: there is no geometry that could agree.
    EXPECT_FALSE(contour_sets_equivalent({}, {}, 0.01));
    EXPECT_FALSE(contour_sets_equivalent({sq}, {sq, Contour{{20, 20}, {21, 20}, {21, 21}, {20, 20}}}, 0.01));
    EXPECT_TRUE(contour_sets_equivalent({sq}, {other_start_reversed}, 0.0));
    EXPECT_FALSE(contour_sets_equivalent({sq}, {shifted}, 0.0));
    EXPECT_TRUE(contour_sets_equivalent({sq}, {shifted}, 0.003));
    // The sides differ by 0.02, well within the tolerance of 0.1, so comparing extents alone would
    // accept this pair. The difference in area, 0.2 mm², is what tells them apart.
    EXPECT_FALSE(contour_sets_equivalent({sq}, {bigger}, 0.1));
    EXPECT_FALSE(contour_sets_equivalent({sq}, {circle}, 0.1));
    geometry_backend::ScopedAvailability off({.geos = false});
    // Circle and square both reach from 0 to 10 in x and y. Without GEOS that agreement is enough,
    // although their areas are about 78 and 100, so the answer is coarser than the one above.
    EXPECT_TRUE(contour_sets_equivalent({sq}, {circle}, 0.1));
}

TEST(MeshReconstruct, DustAroundRingsChangesNoRing) {
    // Hundreds of specks are left out of the noding; the rings beside them, one of them made
    // only of crossing strokes (a hash sign whose ends all dangle), come out as without specks.
    std::vector<Segment2> rings = square(0, 0, 10);
    // The four strokes cross at x = 24 and 36 and at y = 2 and 8. The ring appears only after they
    // are cut at these points, and its area is 12 x 6 = 72.
    for (const auto& s : std::vector<Segment2>{{{20, 2}, {40, 2}}, {{20, 8}, {40, 8}}, {{24, 0}, {24, 10}}, {{36, 0}, {36, 10}}}) {
        rings.push_back(s);
    }
    std::vector<Segment2> dusty = rings;
    for (int k = 0; k < 400; ++k) {
        const double x = 60.0 + 3.0 * (k % 20), y = 3.0 * (k / 20);
        // Each speck is an open stroke about 0.28 mm long, standing clear of its neighbours and of
        // the rings.
        dusty.push_back({{x, y}, {x + 0.25, y + 0.125}});
    }
    // A tiny closed speck is dust too: its ring is below the area limit.
    dusty.push_back({{100, 100}, {100.01, 100}});
    dusty.push_back({{100.01, 100}, {100, 100.01}});
    dusty.push_back({{100, 100.01}, {100, 100}});
    const auto clean = reconstruct_closed_contours(rings);
    const auto with_dust = reconstruct_closed_contours(dusty);
    ASSERT_EQ(clean.contours.size(), 2u);
    EXPECT_EQ(ring_area(clean.contours[1]), 72.0);
    // Full equality covers the points and their order, so leaving out the specks may not even
    // change where a ring starts.
    EXPECT_EQ(with_dust.contours, clean.contours);
}

TEST(MeshReconstruct, ASectionThatCrossesItselfEverywhereIsNotRebuilt) {
    // The cut through a fan of thousands of random triangles: its noding would make a face of
    // every one of the million crossings. It is refused at once and recorded.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> coord(0.0, 1000.0);
    std::vector<Segment2> strokes;
    // 3000 strokes make about 4.5 million pairs, and a little under a quarter of such random pairs
    // cross. The fixed seed makes the input repeatable.
    for (int k = 0; k < 3000; ++k) strokes.push_back({{coord(random), coord(random)}, {coord(random), coord(random)}});
    const auto r = reconstruct_closed_contours(strokes);
    EXPECT_TRUE(r.contours.empty());
    // The refusal is reported through the record and not thrown, so the caller goes on with an
    // empty section.
    EXPECT_NE(r.info["polygonize_error"].get<std::string>().find("crosses itself"), std::string::npos);

    // Overlapping outlines cross a few times and are rebuilt as before.
    const auto overlap = reconstruct_closed_contours(join(square(0, 0, 10), square(5, 5, 10)));
    // The two squares overlap in a 5 x 5 corner: that corner is one face of 25, and each square
    // keeps an L of 75. Two crossings are far from the point where the work is refused.
    EXPECT_EQ(overlap.contours.size(), 3u);
    EXPECT_FALSE(overlap.info.contains("polygonize_error"));
}

// Linework counts as noded only when its segments meet at shared ends and nowhere else.
TEST(MeshReconstruct, NodedLineworkIsTold) {
    const std::vector<Segment2> frame = join(square(0, 0, 10), square(2, 2, 6));
    const std::vector<Segment2> straight_run = polyline({{0, 0}, {1, 0}, {2, 0}, {2, 1}, {0, 0}});
    struct Case {
        const char* name;
        std::vector<Segment2> linework;
        bool noded;
    };
    // A false answer is also given for repeats, zero lengths and a lone segment, which cross
    // nothing. That is the cautious side: such linework still goes through the union, while a
    // wrong true would leave crossings uncut.
    const std::vector<Case> cases = {
        {"square", square(0, 0, 10), true},
        {"frame", frame, true},
        {"ends meeting on one line", straight_run, true},
        {"T junction", {{{0, 0}, {2, 0}}, {{1, 0}, {1, 1}}}, false},
        {"crossing", {{{0, 0}, {2, 2}}, {{0, 2}, {2, 0}}}, false},
        {"overlap from a shared end", {{{0, 0}, {2, 0}}, {{0, 0}, {1, 0}}}, false},
        {"overlap without a shared end", {{{0, 0}, {2, 0}}, {{1, 0}, {3, 0}}}, false},
        {"same segment both ways", {{{0, 0}, {1, 0}}, {{1, 0}, {0, 0}}}, false},
        {"zero length", {{{0, 0}, {1, 0}}, {{1, 1}, {1, 1}}}, false},
        {"single segment", {{{0, 0}, {1, 0}}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::linework_already_noded(c.linework), c.noded) << c.name;
}

// Plain rings go to the polygonizer as two lines each; the faces must be the ones the single
// segments give, down to each ring's first point, direction and order.
TEST(MeshReconstruct, RingsAsTwoLinesGiveTheFacesOfTheSegments) {
    if (!geometry_backend::geos_available()) GTEST_SKIP();
    std::mt19937 random(11);
    const auto circle = [&](double cx, double cy, double r, int n, double wobble) {
        std::uniform_real_distribution<double> jitter(-wobble, wobble);
        std::vector<Point2> ring;
        for (int i = 0; i < n; ++i) {
            const double a = 2.0 * 3.141592653589793 * i / n;
            // Both coordinates get their own random offset, so points leave the circle in any
            // direction. The offsets are small against the spacing, which keeps the ring from
            // crossing itself.
            ring.push_back({cx + (r + jitter(random)) * std::cos(a), cy + (r + jitter(random)) * std::sin(a)});
        }
        // Copies the first point, since a point computed anew would draw other offsets and leave
        // the ring open.
        ring.push_back(ring.front());
        return polyline(ring);
    };
    // Segments flipped and shuffled the way sections hand them over.
    const auto scrambled = [&](std::vector<Segment2> segments) {
        // Reverses every third segment, so a ring can no longer be followed by just reading from
        // end to start.
        for (std::size_t i = 0; i < segments.size(); i += 3) std::swap(segments[i].a, segments[i].b);
        std::shuffle(segments.begin(), segments.end(), random);
        return segments;
    };
    const auto faces = [](const std::vector<geos_wrap::Geom>& lines) {
        std::vector<std::vector<std::vector<Point2>>> out;
        std::vector<const GEOSGeometry*> raw;
        // These pointers are borrowed. The geometries stay owned by the caller's list, which has
        // to live until the polygonizer is done.
        for (const auto& line : lines) raw.push_back(line.get());
        const geos_wrap::Geom multi_faces = geos_wrap::polygonize(raw);
        for (int i = 0; i < geos_wrap::num_geometries(multi_faces.get()); ++i) {
            const GEOSGeometry* polygon = geos_wrap::geometry_n(multi_faces.get(), i);
            // The polygon belongs to the collection, which ends with this function, so the points
            // are copied out. The outer ring comes first and the holes follow, which makes the
            // comparison cover their order too.
            std::vector<std::vector<Point2>> rings{geos_wrap::coords(geos_wrap::exterior_ring(polygon))};
            for (int h = 0; h < geos_wrap::num_interior_rings(polygon); ++h) {
                rings.push_back(geos_wrap::coords(geos_wrap::interior_ring_n(polygon, h)));
            }
            out.push_back(std::move(rings));
        }
        return out;
    };
    const std::vector<std::vector<Segment2>> plain = {
        square(0, 0, 10),
        join(square(0, 0, 10), square(2, 2, 6)),
        scrambled(join(circle(0, 0, 40, 300, 0.05), circle(0, 0, 25, 260, 0.03))),
        // Two tubes, one with an island in its hole, the rings' segments mixed together.
        scrambled(join(join(circle(0, 0, 40, 120, 0.1), circle(0, 0, 30, 100, 0.1)),
                       join(join(circle(200, 0, 50, 90, 0.1), circle(200, 0, 35, 80, 0.1)), circle(200, 0, 10, 30, 0.05)))),
        scrambled(circle(5, 5, 1, 3, 0.0)),
    };
    for (std::size_t c = 0; c < plain.size(); ++c) {
        const std::vector<Segment2>& linework = plain[c];
        // The conversion is tested on noded linework, so this makes sure that each fixture really
        // is a case of it.
        ASSERT_TRUE(detail::linework_already_noded(linework)) << c;
        const auto lines = detail::rings_as_two_lines(linework);
        ASSERT_TRUE(lines.has_value()) << c;
        std::vector<geos_wrap::Geom> sewn, single;
        for (const auto& line : *lines) sewn.push_back(geos_wrap::make_linestring(line));
        for (const Segment2& s : linework) single.push_back(geos_wrap::make_linestring({s.a, s.b}));
        const auto expected = faces(single);
        // Two empty results would compare as equal, so there has to be at least one face before
        // the comparison says anything.
        ASSERT_FALSE(expected.empty()) << c;
        // Faces, rings and points are compared exactly and without sorting. A ring that started
        // elsewhere or ran the other way would enclose the same area and still fail.
        EXPECT_TRUE(faces(sewn) == expected) << c;
    }
    // Anything but plain rings is left to the single segments.
    const std::vector<Segment2> touching = join(square(0, 0, 10), square(10, 10, 5));  // a point ends four
    const std::vector<Segment2> open = polyline({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    std::vector<Segment2> signed_zero = square(0, 0, 10);
    // The two zeros compare as equal but have different bits. Sewing would have to pick one of
    // them, and the output could then differ from that of the single segments, so such a ring is
    // turned down.
    signed_zero[3].b.x = -0.0;  // the ring's start, met once as 0 and once as -0
    // The three cases are a corner where four ends meet, a path with two loose ends, and a ring
    // whose closing point has two spellings. An empty result tells the caller to use the segments
    // as they are.
    for (const auto& linework : {touching, open, signed_zero}) EXPECT_FALSE(detail::rings_as_two_lines(linework).has_value());
}

// Rebuilding a section leaves the union out for noded linework; that stands only while the union of
// such linework is the very same segments, in the same order and direction.
TEST(MeshReconstruct, NodedLineworkIsItsOwnUnion) {
    if (!geometry_backend::geos_available()) GTEST_SKIP();
    std::mt19937 random(7);
    std::uniform_real_distribution<double> radius(20.0, 40.0);
    std::vector<Point2> star;
    for (int i = 0; i < 200; ++i) {
        const double a = 2.0 * 3.141592653589793 * i / 200.0;
        const double r = radius(random);
        // Rounds to 0.001 mm, so the points sit on a grid like snapped sections do. The angle
        // grows steadily while only the radius jumps, which gives sharp spikes that do not cross.
        star.push_back({std::round(r * std::cos(a) * 1000.0) / 1000.0, std::round(r * std::sin(a) * 1000.0) / 1000.0});
    }
    star.push_back(star.front());
    // The star reaches at most about 40 from the origin, so the square at 100 stays apart from it.
    std::vector<Segment2> shuffled = join(polyline(star), square(100, 100, 5));
    // Direction and order are mixed up so that the check below cannot pass just because the input
    // was already sorted.
    for (std::size_t i = 0; i < shuffled.size(); i += 3) std::swap(shuffled[i].a, shuffled[i].b);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    const std::vector<std::vector<Segment2>> fixtures = {
        join(square(0, 0, 10), square(2, 2, 6)),
        polyline({{0, 0}, {1, 0}, {2, 0}, {2, 1}, {0, 0}}),
        shuffled,
    };
    for (const auto& linework : fixtures) {
        ASSERT_TRUE(detail::linework_already_noded(linework));
        std::vector<geos_wrap::Geom> lines;
        for (const Segment2& s : linework) lines.push_back(geos_wrap::make_linestring({s.a, s.b}));
        // Ownership of the lines passes to the collection, so the list must not be used
        // afterwards. The points are compared with the original segments instead.
        const geos_wrap::Geom multi = geos_wrap::make_collection(GEOS_MULTILINESTRING, std::move(lines));
        const geos_wrap::Geom noded = geos_wrap::unary_union(multi.get());
        // An equal count means that nothing was cut or merged. The straight run shows the second
        // part: its two segments on one line must stay two.
        ASSERT_EQ(geos_wrap::num_geometries(noded.get()), static_cast<int>(linework.size()));
        for (std::size_t i = 0; i < linework.size(); ++i) {
            const std::vector<Point2> points = geos_wrap::coords(geos_wrap::geometry_n(noded.get(), static_cast<int>(i)));
            ASSERT_EQ(points.size(), 2u);
            // Position i has to hold segment i with its ends in the given order. If the union
            // sorted or turned segments, leaving it out would change which face or point comes
            // first later on.
            EXPECT_EQ(points[0], linework[i].a);
            EXPECT_EQ(points[1], linework[i].b);
        }
    }
}
