/*
 * Tests the filling of whatever area the walls leave free with parallel lines, and the summary of
 * junction figures taken from a run's statistics. The fill tests pass closed contours, wall lines,
 * a line width and a layer number to generate_residual_surface_paths, then compare paths and areas
 * with values worked out by hand. The layer's parity picks the row direction. The last two tests
 * cover picking lines out of a geometry and building the JSON summary.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/geos_wrap.h"
#include "core/junction_analysis.h"
#include "core/surface_fill.h"

using namespace murvane;
using namespace murvane::surface_fill;
namespace gw = murvane::geos_wrap;
using json_io::Json;

namespace {

Contour rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}; }

double line_length(const Contour& line) {
    double total = 0.0;
    for (std::size_t i = 1; i < line.size(); ++i) total += std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
    return total;
}

}  // namespace

TEST(SurfaceFill, EvenLayerRowsAlongX) {
    const ResidualSurfaceResult r = generate_residual_surface_paths({rect(0, 0, 1000, 1000)}, {}, 50.0, 0);
    // A side of 1000 divided by a width of 50 gives 20 rows, the first at half a width, y 25, and
    // the last at y 975.
    ASSERT_EQ(r.paths.size(), 20u);
    for (std::size_t i = 0; i < r.paths.size(); ++i) {
        const Contour& p = r.paths[i];
        ASSERT_EQ(p.size(), 2u);
        EXPECT_DOUBLE_EQ(p.front().y, 25.0 + 50.0 * static_cast<double>(i));
        EXPECT_DOUBLE_EQ(p.back().y, p.front().y);
        EXPECT_NEAR(line_length(p), 950.0, 1e-9);
        // Direction alternates with every emitted path.
        if (i > 0) {
            EXPECT_NE(p.front().x < p.back().x, r.paths[i - 1].front().x < r.paths[i - 1].back().x);
        }
    }
    EXPECT_NEAR(r.target_area_mm2, 1e6, 1e-6);
    EXPECT_NEAR(r.wall_area_inside_target_mm2, 0.0, 1e-9);
    EXPECT_NEAR(r.residual_area_mm2, 1e6, 1e-6);
    // Line centres stay half a width inside the outline, which leaves 950 by 950. The 20 lines
    // cover 20 * 950 * 50 = 950000, so 50000 of the 1e6 target stays bare in two strips 25 wide at
    // the row ends.
    EXPECT_NEAR(r.printable_residual_area_mm2, 950.0 * 950.0, 1e-6);
    EXPECT_NEAR(r.remaining_area_mm2, 50000.0, 1e-6);
    EXPECT_NEAR(r.excess_area_mm2, 0.0, 1e-6);
    EXPECT_NEAR(r.wall_surface_overlap_mm2, 0.0, 1e-9);
}

TEST(SurfaceFill, OddLayersRunAlongYFromTheLargestX) {
    // Minus one must count as odd: in C++ -1 % 2 is -1, so a parity test against 1 would take it
    // for even.
    for (std::int64_t layer : {std::int64_t{1}, std::int64_t{-1}}) {
        const ResidualSurfaceResult r = generate_residual_surface_paths({rect(0, 0, 1000, 1000)}, {}, 50.0, layer);
        ASSERT_EQ(r.paths.size(), 20u) << layer;
        for (std::size_t i = 0; i < r.paths.size(); ++i) {
            const Contour& p = r.paths[i];
            EXPECT_NEAR(p.front().x, 975.0 - 50.0 * static_cast<double>(i), 1e-9);
            EXPECT_NEAR(p.back().x, p.front().x, 1e-9);
            EXPECT_NEAR(line_length(p), 950.0, 1e-9);
        }
    }
}

TEST(SurfaceFill, WallsNarrowResidualAndEmptyTargets) {
    // A wall ring along the middle of a 100 mm band around a hole leaves nothing printable.
    const Contours ring{rect(0, 0, 200, 200), rect(50, 50, 150, 150)};
    const Contour wall = rect(25, 25, 175, 175);
    ResidualSurfaceResult r = generate_residual_surface_paths(ring, {wall}, 50.0, 0);
    EXPECT_TRUE(r.paths.empty());
    EXPECT_EQ(r.printable_residual_area_mm2, 0.0);
    EXPECT_DOUBLE_EQ(r.remaining_area_mm2, r.residual_area_mm2);
    EXPECT_EQ(r.wall_surface_overlap_mm2, 0.0);
    EXPECT_NEAR(r.wall_area_inside_target_mm2 + r.residual_area_mm2, r.target_area_mm2, 1e-6);

    // Without a target the whole wall bead is excess: 100 long times 10 wide gives 1000, so its
    // ends add nothing.
    r = generate_residual_surface_paths({}, {{{0, 0}, {100, 0}}}, 10.0, 0);
    EXPECT_TRUE(r.paths.empty());
    EXPECT_EQ(r.target_area_mm2, 0.0);
    EXPECT_EQ(r.residual_area_mm2, 0.0);
    EXPECT_NEAR(r.excess_area_mm2, 1000.0, 1e-6);

    gw::Geom everything = gw::make_polygon(rect(-10, -10, 1010, 1010));
    ResidualSurfaceOptions excluded;
    // The options hold a raw pointer into everything, which has to stay alive until the call
    // returns.
    excluded.excluded_regions = {everything.get()};
    r = generate_residual_surface_paths({rect(0, 0, 1000, 1000)}, {}, 50.0, 0, excluded);
    EXPECT_TRUE(r.paths.empty());
    EXPECT_EQ(r.target_area_mm2, 0.0);
}

TEST(SurfaceFill, MinimumLengthAndUShapedRows) {
    // Printable residual 10 mm wide: exactly 10 mm is kept, anything shorter is not.
    ResidualSurfaceOptions options;
    options.minimum_path_length_mm = 10.0;
    ResidualSurfaceResult r = generate_residual_surface_paths({rect(0, 0, 12, 100)}, {}, 2.0, 0, options);
    ASSERT_FALSE(r.paths.empty());
    for (const Contour& p : r.paths) EXPECT_NEAR(line_length(p), 10.0, 1e-9);
    // The inset leaves 12 - 2 = 10 mm. A minimum only 2e-9 higher must already reject these rows,
    // so any tolerance in the length comparison has to be smaller than that.
    options.minimum_path_length_mm = 10.0 + 2e-9;
    r = generate_residual_surface_paths({rect(0, 0, 12, 100)}, {}, 2.0, 0, options);
    EXPECT_TRUE(r.paths.empty());

    // A U: rows through both arms give two paths, the second reversed against the first.
    const Contour u{{0, 0}, {300, 0}, {300, 300}, {200, 300}, {200, 100}, {100, 100}, {100, 300}, {0, 300}, {0, 0}};
    r = generate_residual_surface_paths({u}, {}, 20.0, 0);
    // These pointers refer into r.paths, so r must not be reassigned while they are in use. The
    // notch starts at y 100, so a row above 150 crosses both arms.
    std::vector<const Contour*> upper;
    for (const Contour& p : r.paths) {
        if (p.front().y > 150.0) upper.push_back(&p);
    }
    ASSERT_GE(upper.size(), 2u);
    EXPECT_EQ(upper[0]->front().y, upper[1]->front().y);
    EXPECT_NE(upper[0]->front().x < upper[0]->back().x, upper[1]->front().x < upper[1]->back().x);
}

TEST(SurfaceFill, LineParts) {
    gw::Geom point = gw::make_point({1, 1});
    EXPECT_TRUE(detail::line_parts(point.get()).empty());
    gw::Geom poly = gw::make_polygon(rect(0, 0, 1, 1));
    EXPECT_TRUE(detail::line_parts(poly.get()).empty());
    std::vector<gw::Geom> members;
    members.push_back(gw::make_linestring({{0, 0}, {1, 0}}));
    members.push_back(gw::make_point({5, 5}));
    members.push_back(gw::make_linestring({{2, 0}, {3, 0}, {4, 0}}));
    // The point between the two lines is skipped without ending the walk, and the second line
    // keeps its middle vertex.
    gw::Geom mixed = gw::make_collection(GEOS_GEOMETRYCOLLECTION, std::move(members));
    const Contours parts = detail::line_parts(mixed.get());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].size(), 3u);
}

TEST(JunctionSummary, GathersRunFigures) {
    const Json empty = junction_analysis::classify_path_junctions(Json::object());
    // Comparing the dumped text pins the key order and number form as well: the area must print as
    // 0.0, not 0.
    EXPECT_EQ(empty.dump(),
              R"({"geometric_conflicts":0,"material_overlap_area_mm2":0.0,"narrow_region_branches":0,)"
              R"("wall_count_transitions":0,"dynamic_speed_adjustments":0,"topology_safe":true,)"
              R"("classification":{"geometric":0,"material":0,"transition":0,"dynamic":0}})");

    Json stats = Json::parse(R"({
        "wall_coverage": {"self_intersecting_paths": 1, "crossing_path_pairs": 2, "bead_overlap_area_mm2": 1e-6},
        "narrow_regions": {"junctions": null},
        "wall_distribution": {"pass_count_transitions": 2.7},
        "motion_control": {"adjusted_print_moves": 4}
    })");
    // Conflicts are 1 + 2 = 3, the null count reads as 0 and 2.7 is cut to 2. An overlap of
    // exactly 1e-6 is not yet material, while 2e-6 further down is.
    Json s = junction_analysis::classify_path_junctions(stats);
    EXPECT_EQ(s["geometric_conflicts"], 3);
    EXPECT_EQ(s["topology_safe"], false);
    EXPECT_EQ(s["narrow_region_branches"], 0);
    EXPECT_EQ(s["wall_count_transitions"], 2);
    EXPECT_EQ(s["dynamic_speed_adjustments"], 4);
    EXPECT_EQ(s["classification"]["material"], 0);
    stats["wall_coverage"]["bead_overlap_area_mm2"] = 2e-6;
    stats["narrow_regions"] = nullptr;
    s = junction_analysis::classify_path_junctions(stats);
    EXPECT_EQ(s["classification"]["material"], 1);
    EXPECT_TRUE(s["material_overlap_area_mm2"].is_number_float());
}
