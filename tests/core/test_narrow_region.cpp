/*
 * Checks how thin islands of a layer are swapped for centre-line beads whose width varies along
 * the path. Whole plans come first; a plan keeps paths, width profiles and taper flags side by
 * side by index, next to the regions it replaced or omitted. Later tests take the helper stages
 * singly: a polygon becomes a grid mask, the mask a skeleton one cell thick, and the skeleton a
 * set of traced lines. Geometry handles own their GEOS objects, so a raw pointer taken from one is
 * good only while the handle lives.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/geos_wrap.h"
#include "core/narrow_region.h"

using namespace murvane;
using namespace murvane::narrow_region;
namespace gw = murvane::geos_wrap;

namespace {

// Closed ring of five points, counter-clockwise from the lower left as long as x0 < x1 and y0 <
// y1.
Contour rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}; }

NarrowRegionOptions widths(double nominal, double minimum, double maximum, double min_path = 1.0) {
    return {nominal, minimum, maximum, min_path};
}

// The loop starts at the second point, so an empty or one-point line has length zero.
double line_length(const Contour& line) {
    double total = 0.0;
    for (std::size_t i = 1; i < line.size(); ++i) total += std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
    return total;
}

// Raster from rows of '#' and '.' (first text row is row 0).
detail::Raster raster(const std::vector<std::string>& rows) {
    // Cells are stored row by row. The width is read from the first row, so at least one row is
    // needed and the rows must be equally long.
    detail::Raster r;
    r.rows = static_cast<int>(rows.size());
    r.cols = static_cast<int>(rows.front().size());
    for (const std::string& row : rows) {
        for (char ch : row) r.cells.push_back(ch == '#' ? 1 : 0);
    }
    return r;
}

// Used as x and y values, these make a traced point equal to its column and row index.
std::vector<double> iota_values(int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    return v;
}

}  // namespace

TEST(NarrowRegionPlan, StripBecomesOneCentreLineBead) {
    // The ends get the 4 mm minimum width, and the path stops 2 mm, half that width, short of the
    // strip's edge. That leaves 100 - 4 = 96 mm, which 25 points divide into 24 intervals
    // averaging 4 mm.
    const NarrowRegionPlan plan = plan_narrow_region_centerlines({rect(0, 0, 6, 100)}, widths(10, 4, 12));
    ASSERT_EQ(plan.paths.size(), 1u);
    const Contour& path = plan.paths[0];
    ASSERT_EQ(path.size(), 25u);
    EXPECT_NEAR(line_length(path), 96.0, 1e-9);
    for (const Point2& p : path) EXPECT_NEAR(p.x, 3.0, 1e-9);
    // Taking the smaller and larger end leaves open which way the path runs.
    EXPECT_NEAR(std::min(path.front().y, path.back().y), 2.0, 1e-9);
    EXPECT_NEAR(std::max(path.front().y, path.back().y), 98.0, 1e-9);
    const std::vector<double>& w = plan.width_profiles_mm[0];
    ASSERT_EQ(w.size(), 25u);
    EXPECT_NEAR(w.front(), 4.0, 1e-9);
    EXPECT_NEAR(w.back(), 4.0, 1e-9);
    for (std::size_t i = 1; i + 1 < w.size(); ++i) EXPECT_NEAR(w[i], 6.0, 1e-9) << i;
    EXPECT_EQ(plan.taper_flags, std::vector<bool>{false});
    EXPECT_EQ(plan.replacement_regions.size(), 1u);
    // The region given up is the whole 6 x 100 island, not just what the bead covers.
    EXPECT_NEAR(gw::area(plan.replacement_regions[0].get()), 600.0, 1e-9);
    EXPECT_TRUE(plan.omitted_regions.empty());
    EXPECT_EQ(plan.skipped_below_minimum, 0);
    EXPECT_EQ(plan.branched_paths, 0);
    EXPECT_EQ(plan.junctions, 0);
}

TEST(NarrowRegionPlan, StripDetectionUsesTheMinimumAreaRectangle) {
    // A strip turned by 30 degrees: its least-area rectangle is the strip itself.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    // Turning keeps lengths, so the path must again measure 96 mm. An axis-aligned box around the
    // turned strip would be about 55 mm wide, far above the 12 mm maximum.
    Contour turned;
    for (const Point2& p : rect(0, 0, 6, 100)) turned.push_back({p.x * c - p.y * s, p.x * s + p.y * c});
    const NarrowRegionPlan plan = plan_narrow_region_centerlines({turned}, widths(10, 4, 12));
    ASSERT_EQ(plan.paths.size(), 1u);
    EXPECT_EQ(plan.taper_flags, std::vector<bool>{false});
    EXPECT_NEAR(line_length(plan.paths[0]), 96.0, 1e-6);

    // Against every hull edge tried in turn (the hull of a convex star-free polygon is itself).
    std::vector<Contour> shapes{{{0, 0}, {10, 0}, {60, 8}, {50, 8}, {0, 0}}};
    Contour round;
    for (int i = 0; i < 37; ++i) {
        const double a = 2 * M_PI * i / 37.0;
        round.push_back({40 * std::cos(a) + 3 * std::cos(3 * a), 15 * std::sin(a)});
    }
    round.push_back(round.front());
    shapes.push_back(round);
    for (const Contour& shape : shapes) {
        gw::Geom polygon = gw::make_polygon(shape);
        gw::Geom hull = gw::own(GEOSConvexHull_r(gw::ctx(), polygon.get()));
        // The ring is closed, so edge i runs from point i to point i + 1 and the loop over edges
        // stops one short of the size.
        const Contour h = gw::coords(gw::exterior_ring(hull.get()));
        double best = 1e300;
        // A least-area enclosing rectangle has a side along some hull edge, so trying them all
        // finds the true minimum. The hull points are projected on the edge direction and on its
        // normal, and the two extents multiply to the rectangle's area.
        for (std::size_t i = 0; i + 1 < h.size(); ++i) {
            const double len = std::hypot(h[i + 1].x - h[i].x, h[i + 1].y - h[i].y);
            const double ux = (h[i + 1].x - h[i].x) / len, uy = (h[i + 1].y - h[i].y) / len;
            double smin = 1e300, smax = -1e300, tmin = 1e300, tmax = -1e300;
            for (const Point2& p : h) {
                const double along = (p.x - h[i].x) * ux + (p.y - h[i].y) * uy;
                const double t = -(p.x - h[i].x) * uy + (p.y - h[i].y) * ux;
                smin = std::min(smin, along), smax = std::max(smax, along), tmin = std::min(tmin, t), tmax = std::max(tmax, t);
            }
            best = std::min(best, (smax - smin) * (tmax - tmin));
        }
        const Contour box = detail::minimum_area_rectangle(polygon.get());
        ASSERT_EQ(box.size(), 5u);
        EXPECT_EQ(box.front(), box.back());
        EXPECT_NEAR(gw::area(gw::make_polygon(box).get()), best, 1e-6 * best);
        gw::Geom box_polygon = gw::make_polygon(box);
        // Hull points lie on the sides of the box, where rounding can put them slightly outside,
        // so the box is grown by 1e-6 before the cover test.
        gw::Geom grown = gw::buffer(box_polygon.get(), 1e-6, 16);
        EXPECT_TRUE(gw::covers(grown.get(), polygon.get()));
    }
}

TEST(NarrowRegionPlan, IslandsLeftAloneSkippedOrOmitted) {
    struct Case {
        const char* name;
        Contours contours;
        NarrowRegionOptions options;
        std::size_t paths, replaced, omitted;
        int skipped;
    };
    // After the options come the expected paths, replaced, omitted and skipped. An island with a
    // hole or wider than the maximum is left alone and not counted. One below the minimum is
    // omitted and counted as skipped. The short one has a centre line of 10 - 4 = 6 mm against the
    // required 10; it raises the same counter but is not listed as omitted.
    const std::vector<Case> cases{
        {"nothing", {}, widths(10, 4, 12), 0, 0, 0, 0},
        {"degenerate contour", {{{0, 0}, {1, 1}}}, widths(10, 4, 12), 0, 0, 0, 0},
        {"narrow ring with a hole", {rect(0, 0, 10, 100), rect(2, 2, 8, 98)}, widths(10, 4, 12), 0, 0, 0, 0},
        {"wider than the maximum", {rect(0, 0, 20, 100)}, widths(10, 4, 12), 0, 0, 0, 0},
        {"narrower than the minimum", {rect(0, 0, 3, 100)}, widths(10, 4, 12), 0, 0, 1, 1},
        {"centre-line too short", {rect(0, 0, 6, 10)}, widths(10, 4, 12, 10.0), 0, 0, 0, 1},
        {"two strips", {rect(0, 0, 6, 100), rect(50, 0, 56, 100)}, widths(10, 4, 12), 2, 2, 0, 0},
    };
    for (const Case& c : cases) {
        const NarrowRegionPlan plan = plan_narrow_region_centerlines(c.contours, c.options);
        EXPECT_EQ(plan.paths.size(), c.paths) << c.name;
        // Profiles and flags are indexed by path, so their counts must follow the path count, even
        // at zero.
        EXPECT_EQ(plan.width_profiles_mm.size(), c.paths) << c.name;
        EXPECT_EQ(plan.taper_flags.size(), c.paths) << c.name;
        EXPECT_EQ(plan.replacement_regions.size(), c.replaced) << c.name;
        EXPECT_EQ(plan.omitted_regions.size(), c.omitted) << c.name;
        EXPECT_EQ(plan.skipped_below_minimum, c.skipped) << c.name;
    }
}

TEST(NarrowRegionPlan, WidthClamps) {
    // A minimum above the nominal width becomes the nominal width: an 11 mm strip is printable
    // and its ends get 10 mm beads.
    NarrowRegionPlan plan = plan_narrow_region_centerlines({rect(0, 0, 11, 100)}, widths(10, 12, 12));
    ASSERT_EQ(plan.paths.size(), 1u);
    EXPECT_DOUBLE_EQ(plan.width_profiles_mm[0].front(), 10.0);
    // Away from the ends the bead takes the strip's own width, which may exceed the nominal 10 as
    // long as it stays within the 12 mm maximum.
    EXPECT_DOUBLE_EQ(plan.width_profiles_mm[0][1], 11.0);
    // A maximum below the minimum becomes the minimum: a 3 mm strip is judged too narrow rather
    // than too wide.
    plan = plan_narrow_region_centerlines({rect(0, 0, 3, 100)}, widths(10, 4, 2));
    // The omitted list tells the two verdicts apart: an island judged too wide would leave it
    // empty.
    EXPECT_EQ(plan.omitted_regions.size(), 1u);
    // A nominal width of zero counts as 0.001 mm: the sampling step bottoms out at 0.1 mm.
    plan = plan_narrow_region_centerlines({rect(0, 0, 6, 10)}, widths(0, 4, 12));
    // The minimum is lowered to the 0.001 mm nominal as well, so the two ends together cost only
    // 0.001 mm of the 10 mm strip.
    ASSERT_EQ(plan.paths.size(), 1u);
    EXPECT_EQ(plan.paths[0].size(), 101u);  // 9.999 mm in 0.1 mm steps, both ends included
}

TEST(NarrowRegionPlan, LShapedIslandTakesTheRasterNetwork) {
    // Two arms, 6 mm wide and 100 mm along the outside, that meet at the origin. No single centre
    // line fits this shape.
    const Contour l_shape{{0, 0}, {100, 0}, {100, 6}, {6, 6}, {6, 100}, {0, 100}, {0, 0}};
    const NarrowRegionPlan plan = plan_narrow_region_centerlines({l_shape}, widths(10, 4, 12));
    ASSERT_FALSE(plan.paths.empty());
    EXPECT_EQ(plan.replacement_regions.size(), 1u);
    // Paths that come from the raster network count as branched and, as checked below, carry the
    // taper flag.
    EXPECT_EQ(plan.branched_paths, static_cast<int>(plan.paths.size()));
    double total = 0.0;
    for (std::size_t i = 0; i < plan.paths.size(); ++i) {
        EXPECT_TRUE(plan.taper_flags[i]);
        ASSERT_EQ(plan.width_profiles_mm[i].size(), plan.paths[i].size());
        for (double w : plan.width_profiles_mm[i]) {
            EXPECT_GE(w, 4.0);
            EXPECT_LE(w, 12.0);
        }
        // The arms' middles lie at 3 mm, so 4.5 allows 1.5 mm of grid error and still keeps points
        // away from the inner corner at (6, 6).
        for (const Point2& p : plan.paths[i]) EXPECT_TRUE(p.x < 4.5 || p.y < 4.5) << p.x << "," << p.y;
        total += line_length(plan.paths[i]);
    }
    // Ideal lines run about 97 mm from (3, 3) to the end of either arm, 194 mm in all, so one arm
    // alone cannot pass 180.
    EXPECT_GT(total, 180.0);  // both arms are covered
}

TEST(NarrowRegionDensify, EvenSteps) {
    // A line shorter than the step keeps just its two ends. A step of zero, as in the next call,
    // is raised to 0.1 mm and gives 11 points over 1 mm.
    EXPECT_EQ(detail::densify({{0, 0}, {0.05, 0}}, 4.0), (Contour{{0, 0}, {0.05, 0}}));
    const Contour fine = detail::densify({{0, 0}, {1, 0}}, 0.0);
    ASSERT_EQ(fine.size(), 11u);
    EXPECT_NEAR(fine[3].x, 0.3, 1e-12);
    // Corner points are not kept: samples are evenly spaced along the length.
    const Contour bent = detail::densify({{0, 0}, {3, 0}, {3, 3}}, 2.0);
    // The length is 6, so a step of 2 gives three intervals. The sample at distance 4 lies 1 past
    // the corner, at (3, 1), and the corner (3, 0) itself is gone.
    ASSERT_EQ(bent.size(), 4u);
    EXPECT_NEAR(bent[1].x, 2.0, 1e-12);
    EXPECT_NEAR(bent[2].x, 3.0, 1e-12);
    EXPECT_NEAR(bent[2].y, 1.0, 1e-12);
    EXPECT_EQ(bent[3], (Point2{3, 3}));
}

TEST(NarrowRegionRemoveWalls, MidpointDecides) {
    // region keeps ownership while the list below holds a borrowed pointer, so region has to
    // outlive the calls.
    gw::Geom region = gw::make_polygon(rect(0, 0, 10, 10));
    const std::vector<const GEOSGeometry*> regions{region.get()};
    const Contours paths{
        rect(1, 1, 9, 9),                   // inside
        rect(20, 20, 30, 30),               // outside
        {{0, 5}, {10, 5}},                  // midpoint inside
        {{-10, 0}, {0, 0}, {0, 10}, {-10, 10}},  // midpoint exactly on the boundary
        {{5, 5}},                            // a single point stays
        {{-20, 5}, {8, 5}},                  // one end inside, midpoint outside
    };
    // The midpoint is taken along the path's length. The fourth path is 30 long and reaches (0, 5)
    // after 15, on the region's edge, and the edge counts as inside. The last path has its middle
    // at (-6, 5), so it is kept although it ends inside.
    RemovedPaths r = remove_paths_inside_replacement_regions(paths, regions);
    EXPECT_EQ(r.removed, 3);
    // Kept paths stay in input order and are not altered.
    ASSERT_EQ(r.kept.size(), 3u);
    EXPECT_EQ(r.kept[0], paths[1]);
    EXPECT_EQ(r.kept[1], paths[4]);
    EXPECT_EQ(r.kept[2], paths[5]);

    r = remove_paths_inside_replacement_regions(paths, std::vector<const GEOSGeometry*>{});
    EXPECT_EQ(r.removed, 0);
    EXPECT_EQ(r.kept, paths);
}

TEST(NarrowRegionRaster, GridValuesAndStep) {
    // The upper limit is part of the grid only when whole steps hit it. With a step of 3 the next
    // value would be 12, so the grid ends at 9.
    EXPECT_EQ(detail::grid_values(0, 10, 3), (std::vector<double>{0, 3, 6, 9}));
    EXPECT_EQ(detail::grid_values(0, 10, 2.5), (std::vector<double>{0, 2.5, 5, 7.5, 10}));
    // The step is a quarter of the width, 4 / 4 = 1, but 0.4 gives 0.25 and not 0.1. On the 2000 x
    // 2000 area a step of 1 would mean four million cells; sqrt(2) brings that down to two
    // million.
    EXPECT_DOUBLE_EQ(detail::raster_step(0, 0, 100, 100, 4), 1.0);
    EXPECT_DOUBLE_EQ(detail::raster_step(0, 0, 100, 100, 0.4), 0.25);
    EXPECT_NEAR(detail::raster_step(0, 0, 2000, 2000, 4), std::sqrt(2.0), 1e-12);
}

TEST(NarrowRegionRaster, InteriorMaskMatchesStrictContainment) {
    // Grid points on straight and slanted edges, on vertices and inside a hole.
    const Contour shell{{0, 0}, {8, 0}, {12, 4}, {8, 8}, {4, 8}, {0, 12}, {0, 0}};
    const Contour hole{{2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}};
    gw::Geom region = gw::make_polygon(shell, {hole});
    std::vector<double> xs, ys;
    // Half-millimetre values are exact in binary and the slanted edges have slope 1 or -1, so grid
    // points fall exactly on edges and corners. The range from -1 to 13 also leaves a rim outside
    // the shell.
    for (int i = -2; i <= 26; ++i) xs.push_back(i * 0.5);
    for (int i = -2; i <= 26; ++i) ys.push_back(i * 0.5);
    const detail::Raster mask = detail::interior_mask(region.get(), xs, ys);
    int inside = 0;
    for (std::size_t r = 0; r < ys.size(); ++r) {
        for (std::size_t c = 0; c < xs.size(); ++c) {
            gw::Geom point = gw::make_point({xs[c], ys[r]});
            // contains is false for a point on the boundary, the hole's edge included, so the mask
            // must hold 0 there.
            const bool expected = gw::contains(region.get(), point.get());
            EXPECT_EQ(mask.at(static_cast<int>(r), static_cast<int>(c)) != 0, expected) << xs[c] << "," << ys[r];
            inside += expected ? 1 : 0;
        }
    }
    // Without this, a mask and a reference that were both empty would agree and pass.
    EXPECT_GT(inside, 100);
}

TEST(NarrowRegionRaster, Thinning) {
    // Shapes with nothing left to peel come back unchanged: a 2 x 2 block here, a line one cell
    // thick below.
    const detail::Raster narrow = raster({"##", "##"});
    EXPECT_EQ(detail::thin_binary_mask(narrow).cells, narrow.cells);

    const detail::Raster line = raster({".......", ".#####.", "......."});
    EXPECT_EQ(detail::thin_binary_mask(line).cells, line.cells);

    // Cells on the outer edge of the raster are kept, so a shape needs an empty margin to be
    // thinned from outside. The bar further down has one.
    const detail::Raster block = raster({"#####", "#####", "#####", "#####"});
    const detail::Raster thinned = detail::thin_binary_mask(block);
    for (int c = 0; c < block.cols; ++c) {
        EXPECT_EQ(thinned.at(0, c), 1);
        EXPECT_EQ(thinned.at(block.rows - 1, c), 1);
    }
    for (int r = 0; r < block.rows; ++r) {
        EXPECT_EQ(thinned.at(r, 0), 1);
        EXPECT_EQ(thinned.at(r, block.cols - 1), 1);
    }

    // A thick bar thins to a one-pixel line.
    const detail::Raster bar = raster({"..........", ".########.", ".########.", ".########.", ".........."});
    const detail::Raster bar_thin = detail::thin_binary_mask(bar);
    for (int c = 1; c < bar.cols - 1; ++c) {
        int column = 0;
        for (int r = 0; r < bar.rows; ++r) column += bar_thin.at(r, c);
        // The upper bound alone is checked because thinning may also shorten the bar and leave
        // columns near its ends empty.
        EXPECT_LE(column, 1) << c;
    }
}

TEST(NarrowRegionRaster, Tracing) {
    // Both cells have a single neighbour and are therefore line ends.
    const detail::BranchNetwork pair = detail::trace_skeleton(raster({"##"}), iota_values(2), iota_values(1));
    ASSERT_EQ(pair.lines.size(), 1u);
    EXPECT_EQ(pair.lines[0].size(), 2u);
    EXPECT_EQ(pair.junctions, 0);

    // Diagonal cells count as neighbours. A cell next to the centre touches the centre, its own
    // arm and both side arms, so it is a junction too, and the total is 5 instead of 1.
    const detail::Raster plus = raster({
        "...#...",
        "...#...",
        "...#...",
        "#######",
        "...#...",
        "...#...",
        "...#...",
    });
    const detail::BranchNetwork cross = detail::trace_skeleton(plus, iota_values(7), iota_values(7));
    EXPECT_EQ(cross.junctions, 5);

    // Four cells touch diagonally and have two neighbours each, so there is no end or junction to
    // start from. The walk comes back to its first cell and repeats it: 4 + 1 = 5 points.
    const detail::Raster ring = raster({
        ".....",
        "..#..",
        ".#.#.",
        "..#..",
        ".....",
    });
    const detail::BranchNetwork loop = detail::trace_skeleton(ring, iota_values(5), iota_values(5));
    ASSERT_EQ(loop.lines.size(), 1u);
    EXPECT_EQ(loop.lines[0].size(), 5u);
    EXPECT_EQ(loop.lines[0].front(), loop.lines[0].back());
    EXPECT_EQ(loop.junctions, 0);

    // With a node somewhere, a ring without nodes yields nothing.
    const detail::Raster both = raster({
        "..........",
        "..#.......",
        ".#.#..###.",
        "..#.......",
        "..........",
    });
    // The three-cell bar has two ends, which are nodes, so tracing starts there and the bar is the
    // one line returned.
    const detail::BranchNetwork mixed = detail::trace_skeleton(both, iota_values(10), iota_values(5));
    ASSERT_EQ(mixed.lines.size(), 1u);
    EXPECT_EQ(mixed.lines[0].size(), 3u);

    // Grid coordinates come from the column and row values.
    const detail::BranchNetwork placed = detail::trace_skeleton(raster({"##"}), {10.0, 12.5}, {-3.0});
    EXPECT_EQ(placed.lines[0], (Contour{{10.0, -3.0}, {12.5, -3.0}}));
}

TEST(NarrowRegionRaster, BranchNetworkPrunesShortChains) {
    // A plus-shaped safe region: four arms and a junction cluster in the middle.
    const Contour plus{{-20, -1}, {-1, -1}, {-1, -20}, {1, -20}, {1, -1}, {20, -1},
                       {20, 1},   {1, 1},   {1, 20},   {-1, 20}, {-1, 1}, {-20, 1}, {-20, -1}};
    gw::Geom safe = gw::make_polygon(plus);
    const detail::BranchNetwork net = detail::branch_network(safe.get(), safe.get(), 4.0, 12.0, 1.0);
    ASSERT_EQ(net.lines.size(), 4u);  // the arms; links inside the junction cluster are dropped
    // The count has the same cause as in the plus raster above: the centre cell and its four
    // neighbours.
    EXPECT_EQ(net.junctions, 5);
    // The small allowance absorbs rounding at the 3 mm bound.
    for (const Contour& line : net.lines) EXPECT_GE(line_length(line) + 1e-9, 3.0);

    // Everything shorter than the pruning length: nothing, and no junctions either.
    const detail::BranchNetwork none = detail::branch_network(safe.get(), safe.get(), 4.0, 12.0, 100.0);
    // From tip to tip the plus measures 40 mm, so no chain reaches 100. The junction count goes to
    // zero with the lines, though the skeleton itself has junction cells.
    EXPECT_TRUE(none.lines.empty());
    EXPECT_EQ(none.junctions, 0);
}
