/*
 * Exercises the path planning, statistics, wall, clipping and layer band helpers of the mesh
 * slicer on small shapes whose results can be worked out by hand. The planning tests pass path
 * records through a planner and look points up by coordinate, because order, direction and start
 * vertex may all change. The statistics tests follow one life cycle: create a Json total, record
 * or accumulate into it, and for some kinds finalise it into a report. The geometry tests use
 * squares and straight lines, and two of them end by switching GEOS off to pin the fallback
 * result. Exact comparison is used where values are carried through or exactly representable, and
 * a tolerance where offsets or sums may round.
 */
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/geometry_backend.h"
#include "core/mesh_toolpath.h"

using namespace murvane;
using namespace murvane::mesh_slicer;
using json_io::Json;

namespace {

// With x0 < x1 and y0 < y1 the ring runs counter-clockwise. The first point is repeated at the
// end, so a square has five points and four segments.
Contour rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}; }

using WidthProfile = std::optional<std::vector<double>>;
// (points, taper flag, width profile), as the full-mesh builder keeps them.
using Record = std::tuple<Contour, bool, WidthProfile>;

// Keys come back in iteration order. The expected lists in the tests are not alphabetical, so
// comparing against them also pins the insertion order of the Json object.
std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

// The size check must come first: it leaves this helper on a mismatch, so the loop cannot index
// past the shorter list. It does not stop the calling test, which carries on with its next
// expectation.
void expect_bands(const LayerBands& actual, const LayerBands& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].first, expected[i].first, 1e-12) << i;
        EXPECT_NEAR(actual[i].second, expected[i].second, 1e-12) << i;
    }
}

}  // namespace

// ---- path record planning ----

TEST(MeshToolpathRecords, WidthProfileFollowsItsVertices) {
    // Counter-clockwise square: the planner turns it clockwise, so the profile must be re-paired.
    const Contour ccw{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    // One width per point, with the closing point repeating the first width. That keeps each
    // corner tied to a single width wherever the ring is started.
    const std::vector<double> widths{1, 2, 3, 4, 1};
    const std::vector<Record> records{{ccw, true, widths}, {{{20, 0}, {30, 0}}, false, std::nullopt}};
    detail::PathRecordPlanOptions options;
    // Position of the width profile inside the Record tuple: 0 is the points, 1 the taper flag, 2
    // the profile.
    options.width_profile_index = 2;
    options.current_point = Point2{10, 10};
    const auto planned = detail::plan_mesh_path_records(records, options);
    ASSERT_EQ(planned.records.size(), 2u);
    for (const Record& r : planned.records) {
        const Contour& points = std::get<0>(r);
        const WidthProfile& profile = std::get<2>(r);
        // The taper flag tells the two records apart, since their order after planning is not
        // assumed. The open line had no profile and must not gain one.
        if (!std::get<1>(r)) {
            EXPECT_FALSE(profile.has_value());
            continue;
        }
        ASSERT_TRUE(profile.has_value());
        ASSERT_EQ(profile->size(), points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Point2 p = points[i];
            // The width is looked up by corner, not by index, so the check holds for any start
            // vertex and direction. The final 4 stands for (0, 10), the one corner left over.
            // Exact equality works because planning may reorder the points but must not recompute
            // them.
            const double expected = p == Point2{0, 0} ? 1 : p == Point2{10, 0} ? 2 : p == Point2{10, 10} ? 3 : 4;
            EXPECT_EQ((*profile)[i], expected) << p.x << "," << p.y;
        }
    }

    // Index out of range, negative, or aimed at another element: only the path changes.
    for (int index : {-1, 1, 3}) {
        // Element 1 is the taper flag and 3 is one past the end of the three-element tuple, so
        // neither can be treated as a profile.
        options.width_profile_index = index;
        const auto kept = detail::plan_mesh_path_records(records, options);
        for (const Record& r : kept.records) {
            if (std::get<1>(r)) {
                // The widths stay 1, 2, 3, 4, 1 in their input order. Reversing the ring from the
                // same start would need 1, 4, 3, 2, 1, so this differs visibly from the paired
                // case above.
                EXPECT_EQ(std::get<2>(r), WidthProfile(widths)) << index;
            }
        }
    }

    // The options still hold index 3 from the loop; with no records there is no tuple element to
    // reach for.
    const auto none = detail::plan_mesh_path_records(std::vector<Record>{}, options);
    EXPECT_TRUE(none.records.empty());
}

TEST(MeshToolpathRecords, IslandGroupsChainFromTheLastPoint) {
    // Records 0 and 2 are nested rings near x = 100 and record 1 sits at the origin, so grouping
    // has to pull record 2 ahead of record 1.
    const std::vector<Record> records{
        {rect(100, 0, 110, 10), false, std::nullopt},
        {rect(0, 0, 10, 10), false, std::nullopt},
        {rect(102, 2, 108, 8), false, std::nullopt},
    };
    detail::PathRecordPlanOptions options;
    // The start lies on a corner of the origin ring. Distance alone would favour that ring, so the
    // result shows that the order of the centres decides which group goes first.
    options.current_point = Point2{0, 0};
    // The island near x = 100 first, then the one at the origin.
    Json centres = Json::parse(R"([{"center": [105, 5]}, [5, 5], "junk"])");
    // JSON text has no infinity, so this entry is added in code. Of the four entries two are
    // usable, one given as an object and one as a bare pair; the string and the non-finite point
    // are passed over.
    centres.push_back(Json::array({std::numeric_limits<double>::infinity(), 0.0}));
    const auto planned = detail::plan_mesh_path_records_by_islands(records, options, centres);
    ASSERT_EQ(planned.records.size(), 3u);
    // Each group that holds records yields one report, so two islands give two.
    ASSERT_EQ(planned.reports.size(), 2u);
    // Comparing x with 50 identifies the island whatever seam was picked: one group lies at 100
    // and above, the other at 10 and below. The order of the two rings inside the first group is
    // left open.
    EXPECT_GT(std::get<0>(planned.records[0])[0].x, 50.0);
    EXPECT_GT(std::get<0>(planned.records[1])[0].x, 50.0);
    EXPECT_LT(std::get<0>(planned.records[2])[0].x, 50.0);
    // The second island's seam is chosen from where the first island ended.
    detail::PathRecordPlanOptions from_end = options;
    // Replays the second group on its own from the last point of the first. Equal points then
    // prove that the position is handed on between groups rather than reset to the original start.
    from_end.current_point = std::get<0>(planned.records[1]).back();
    const auto alone = detail::plan_mesh_path_records(std::vector<Record>{records[1]}, from_end);
    EXPECT_EQ(std::get<0>(planned.records[2]), std::get<0>(alone.records[0]));

    // No usable centre: one group, one report; all records near one centre: the same plan.
    for (const Json& raw : {Json(nullptr), Json::array(), Json::parse(R"([["a", "b"]])")}) {
        const auto whole = detail::plan_mesh_path_records_by_islands(records, options, raw);
        EXPECT_EQ(whole.reports.size(), 1u);
        EXPECT_EQ(whole.records.size(), 3u);
    }
    // The ring centres lie at most 55 from (50, 5) and thousands from the other point, so the
    // second group stays empty. An empty group adds no report, and the plan must equal the
    // ungrouped one.
    const auto one = detail::plan_mesh_path_records_by_islands(records, options, Json::parse("[[50, 5], [5000, 5000]]"));
    const auto plain = detail::plan_mesh_path_records(records, options);
    ASSERT_EQ(one.reports.size(), 1u);
    EXPECT_EQ(one.records, plain.records);

    // Usable centres do not create reports by themselves: with no records there is no group to
    // report on.
    const auto empty = detail::plan_mesh_path_records_by_islands(std::vector<Record>{}, options, centres);
    EXPECT_TRUE(empty.records.empty());
    EXPECT_TRUE(empty.reports.empty());
}

TEST(MeshToolpathRecords, PlanningTotals) {
    // The label is stored exactly as given, spaces and capitals included, until the first report
    // replaces it with its own mode.
    Json totals = detail::new_path_planning_totals("  Alternating ");
    EXPECT_EQ(keys_of(totals), (std::vector<std::string>{"direction_mode", "planned_layers", "reordered_paths",
                                                          "reversed_paths", "separated_seams", "estimated_travel_mm"}));
    EXPECT_EQ(totals["direction_mode"], "  Alternating ");
    path_planning::LayerPathPlanningReport report;
    report.direction_mode = "alternating";
    report.reordered_paths = 2;
    report.reversed_paths = 1;
    report.separated_seams = 3;
    report.estimated_travel_mm = 1.5;
    // Adding the same report twice separates summed fields from overwritten ones: 2 + 2 = 4
    // reordered paths and 3 + 3 = 6 seams, while the mode is just replaced. The layer count grows
    // by one per call.
    detail::accumulate_path_planning(totals, report);
    detail::accumulate_path_planning(totals, report);
    EXPECT_EQ(totals["direction_mode"], "alternating");
    EXPECT_EQ(totals["planned_layers"], 2);
    EXPECT_EQ(totals["reordered_paths"], 4);
    EXPECT_EQ(totals["separated_seams"], 6);
    // The total has to stay a float even when its value is whole, because 3.0 and 3 are written
    // differently in JSON. The sum 1.5 + 1.5 is exact in binary, so no tolerance is needed.
    EXPECT_TRUE(totals["estimated_travel_mm"].is_number_float());
    EXPECT_EQ(totals["estimated_travel_mm"].get<double>(), 3.0);
}

// ---- statistics accumulators ----

TEST(MeshToolpathStats, NothingRecorded) {
    const Json coverage = detail::finalize_wall_coverage(detail::new_wall_coverage_totals());
    EXPECT_EQ(keys_of(coverage),
              (std::vector<std::string>{"analyzed_layers", "target_area_mm2", "printed_area_mm2", "covered_area_mm2",
                                        "missing_area_mm2", "excess_area_mm2", "bead_overlap_area_mm2",
                                        "self_intersecting_paths", "crossing_path_pairs", "coverage_ratio",
                                        "excess_ratio", "topology_safe"}));
    // With a target area of zero the ratio cannot be divided out. Nothing to cover counts as fully
    // covered, so coverage is 1 while excess is 0.
    EXPECT_EQ(coverage["coverage_ratio"], 1.0);
    EXPECT_EQ(coverage["excess_ratio"], 0.0);
    EXPECT_EQ(coverage["topology_safe"], true);

    const Json fill = detail::finalize_surface_fill(detail::new_surface_fill_totals());
    EXPECT_EQ(keys_of(fill),
              (std::vector<std::string>{"analyzed_layers", "surface_paths", "target_area_mm2",
                                        "wall_area_inside_target_mm2", "residual_area_mm2",
                                        "printable_residual_area_mm2", "remaining_area_mm2", "excess_area_mm2",
                                        "wall_surface_overlap_mm2", "remaining_ratio", "excess_ratio"}));
    // The fill report measures what is left over, so its neutral value for an empty target is 0,
    // not 1.
    EXPECT_EQ(fill["remaining_ratio"], 0.0);
    EXPECT_EQ(fill["excess_ratio"], 0.0);

    const Json walls = detail::finalize_wall_distribution(detail::new_wall_distribution_stats(3));
    // Comparing the dumped text pins key order and number type together: pass averages print as
    // 0.0, counts as 0. It also shows that no internal bookkeeping key reaches the report.
    EXPECT_EQ(walls.dump(),
              R"({"requested_wall_count":3,"analyzed_layers":0,"minimum_actual_passes":0.0,)"
              R"("maximum_actual_passes":0.0,"pass_count_transitions":0,"rejected_conflicting_offsets":0})");

    EXPECT_EQ(detail::new_topology_repair_totals().dump(),
              R"({"layers_checked":0,"layers_repaired":0,"contours_repaired":0,"intersections_found":0,)"
              R"("area_error_mm2":0.0,"maximum_area_error_mm2":0.0,"components_after":0,"holes_after":0})");
}

TEST(MeshToolpathStats, CoverageAndFillTotals) {
    Json coverage = detail::new_wall_coverage_totals();
    const Contours target{rect(0, 0, 100, 100)};
    // Two parallel lines, so this layer adds no crossing. The next one has a horizontal and a
    // vertical line meeting at (50, 50), which gives the single crossing pair and is enough to
    // make the whole total not topology safe.
    detail::record_wall_coverage(coverage, target, {{{0, 25}, {100, 25}}, {{0, 60}, {100, 60}}}, 50.0);
    detail::record_wall_coverage(coverage, target, {{{0, 50}, {100, 50}}, {{50, 0}, {50, 100}}}, 10.0);
    const Json done = detail::finalize_wall_coverage(coverage);
    EXPECT_EQ(done["analyzed_layers"], 2);
    EXPECT_NEAR(done["target_area_mm2"].get<double>(), 20000.0, 1e-6);
    EXPECT_EQ(done["crossing_path_pairs"], 1);
    EXPECT_TRUE(done["crossing_path_pairs"].is_number_integer());
    EXPECT_EQ(done["topology_safe"], false);
    // The ratio is taken from the summed areas, not averaged over layers, so larger layers weigh
    // more.
    EXPECT_NEAR(done["coverage_ratio"].get<double>(),
                done["covered_area_mm2"].get<double>() / done["target_area_mm2"].get<double>(), 1e-15);
    // Finalising copies: the raw totals have no ratio and can keep growing.
    EXPECT_FALSE(coverage.contains("coverage_ratio"));

    Json tiny = detail::new_wall_coverage_totals();
    tiny["target_area_mm2"] = 1e-9;
    tiny["covered_area_mm2"] = 1e-9;
    EXPECT_EQ(detail::finalize_wall_coverage(tiny)["coverage_ratio"], 1.0);

    Json fill = detail::new_surface_fill_totals();
    // The second argument is empty, so the whole square is left to fill. Paths 50 wide across 1000
    // give 1000 / 50 = 20, and the expected remainder of 0.05 is 50,000 of the 1,000,000 mm2.
    const surface_fill::ResidualSurfaceResult result =
        surface_fill::generate_residual_surface_paths({rect(0, 0, 1000, 1000)}, {}, 50.0, 0);
    detail::record_surface_fill(fill, result);
    const Json fill_done = detail::finalize_surface_fill(fill);
    EXPECT_EQ(fill_done["surface_paths"], 20);
    EXPECT_NEAR(fill_done["remaining_ratio"].get<double>(), 0.05, 1e-12);
}

TEST(MeshToolpathStats, WallDistribution) {
    // A requested count below one is raised to one. A fractional count is cut, not rounded: 2.7
    // becomes 2.
    EXPECT_EQ(detail::new_wall_distribution_stats(0)["requested_wall_count"], 1);
    EXPECT_EQ(detail::new_wall_distribution_stats(-3)["requested_wall_count"], 1);
    EXPECT_EQ(detail::new_wall_distribution_stats(2.7)["requested_wall_count"], 2);

    Json stats = detail::new_wall_distribution_stats(2);
    // The average is the third argument divided by the second, here 4 / 2. A zero divisor skips
    // the call entirely: it neither counts as a layer nor disturbs the previous average, so 2.0
    // before and after it is no transition. The two transitions are 2.0 to 1.5 and 1.5 back to
    // 2.0.
    detail::record_wall_distribution(stats, 2, 4);   // 2.0
    detail::record_wall_distribution(stats, 0, 5);   // skipped
    detail::record_wall_distribution(stats, 1, 2);   // 2.0
    detail::record_wall_distribution(stats, 2, 3);   // 1.5
    detail::record_wall_distribution(stats, 1, 2);   // 2.0
    const Json done = detail::finalize_wall_distribution(stats);
    EXPECT_EQ(done["analyzed_layers"], 4);
    EXPECT_EQ(done["minimum_actual_passes"], 1.5);
    EXPECT_EQ(done["maximum_actual_passes"], 2.0);
    EXPECT_EQ(done["pass_count_transitions"], 2);
    // The previous average has to survive between calls to detect a transition, so it lives in the
    // running stats under an underscore key. Finalising drops it from the returned copy only, and
    // recording can continue afterwards.
    EXPECT_FALSE(done.contains("_previous_actual_passes"));
    EXPECT_TRUE(stats.contains("_previous_actual_passes"));

    // The averages are 1.0 and 1.000001. A change this small is treated as equal, which keeps
    // division noise from being counted as a transition.
    Json close = detail::new_wall_distribution_stats(1);
    detail::record_wall_distribution(close, 1000000, 1000000);
    detail::record_wall_distribution(close, 1000000, 1000001);  // differs by exactly 1e-6
    EXPECT_EQ(close["pass_count_transitions"], 0);
}

TEST(MeshToolpathStats, TopologyRepair) {
    Json totals = detail::new_topology_repair_totals();
    // A report without fields still counts as a checked layer, with every missing value taken as
    // zero.
    detail::accumulate_topology_repair(totals, Json::object());
    // Intersections are summed even when nothing was repaired, but the layer counts as repaired
    // only if its repaired contour count is above zero. Hence 3 + 1 = 4 intersections and one
    // repaired layer in the end.
    detail::accumulate_topology_repair(totals, Json::parse(R"({"repaired_contours": 0, "intersections_found": 3})"));
    offset::TopologyRepairReport report;
    report.repaired_contours = 2;
    report.intersections_found = 1;
    report.area_error_mm2 = 0.5;
    report.components = 3;
    report.holes = 1;
    detail::accumulate_topology_repair(totals, report);
    // The area error is both summed and tracked as a maximum: 0.5 + 0.25 = 0.75, while the maximum
    // stays 0.5. The missing component and hole counts do not wipe out the 3 and 1 already stored.
    detail::accumulate_topology_repair(totals, Json::parse(R"({"area_error_mm2": 0.25})"));
    EXPECT_EQ(totals.dump(),
              R"({"layers_checked":4,"layers_repaired":1,"contours_repaired":2,"intersections_found":4,)"
              R"("area_error_mm2":0.75,"maximum_area_error_mm2":0.5,"components_after":3,"holes_after":1})");
}

// ---- wall path helpers ----

TEST(MeshToolpathWalls, ClassifyAdditionalWalls) {
    const Contour primary = rect(0, 0, 1000, 1000);
    // The same ring started elsewhere, as a repair would return it.
    const Contour reordered{{1000, 0}, {1000, 1000}, {0, 1000}, {0, 0}, {1000, 0}};
    // The rings lie 50, 0 and 10 inside the primary. With a wall step of 50 only the first is far
    // enough away to be an additional wall; a 10 mm deviation still belongs to the primary.
    const Contours paths{rect(50, 50, 950, 950), reordered, rect(10, 10, 990, 990)};
    EXPECT_EQ(classify_additional_wall_paths(paths, {primary}, 50.0), (std::vector<bool>{true, false, false}));
    // Without primary paths there is nothing to match, so each path is additional.
    EXPECT_EQ(classify_additional_wall_paths(paths, {}, 50.0), (std::vector<bool>{true, true, true}));
    // Wall step 0: threshold 0.01 mm.
    EXPECT_EQ(classify_additional_wall_paths({rect(0.02, 0.02, 999.98, 999.98)}, {primary}, 0.0),
              std::vector<bool>{true});
    // A single-point path breaks the geometric test: the whole list goes by exact match.
    const Contours with_point{rect(50, 50, 950, 950), reordered, primary, {{5, 5}}};
    // Exact matching compares the point sequence, so the reordered ring now counts as additional
    // although it traces the same square. Only the identical copy of the primary is recognised.
    EXPECT_EQ(classify_additional_wall_paths(with_point, {primary}, 50.0),
              (std::vector<bool>{true, true, false, true}));
    // Placed last because the switch lasts to the end of the scope and the checks above need GEOS.
    // Without it the exact match applies again, so the reordered ring and the one 10 mm inside
    // both turn into additional walls.
    geometry_backend::ScopedAvailability no_geos({.geos = false});
    EXPECT_EQ(classify_additional_wall_paths(paths, {primary}, 50.0), (std::vector<bool>{true, true, true}));
}

TEST(MeshToolpathWalls, TaperMultipliers) {
    const Contour square = rect(0, 0, 100, 100);
    // The expected values fit a ramp from 0.25 to 1 read at each segment's midpoint, by its
    // distance to the nearer path end. The ramp is the shorter of twice the second argument and a
    // quarter of the path length. Here that is min(60, 100) = 60 and the midpoint is at 50, so
    // 0.25 + 0.75 * 50 / 60 = 0.875.
    EXPECT_EQ(tapered_path_segment_multipliers(square, 30.0, true), (std::vector<double>{0.875, 1.0, 1.0, 0.875}));
    EXPECT_EQ(tapered_path_segment_multipliers(square, 30.0, false), (std::vector<double>{1.0, 1.0, 1.0, 1.0}));
    Contour ten;
    for (int i = 0; i <= 10; ++i) ten.push_back({10.0 * i, 0.0});
    // The path is 100 long. An argument of 5 gives a ramp of 10, so the first midpoint at 5 yields
    // 0.25 + 0.75 * 0.5 = 0.625. An argument of 30 is capped at a quarter of the length, 25, so
    // midpoints 5, 15 and 25 yield 0.4, 0.7 and 1.
    const std::vector<double> ramp10 = tapered_path_segment_multipliers(ten, 5.0, true);
    const std::vector<double> expected10{0.625, 1, 1, 1, 1, 1, 1, 1, 1, 0.625};
    const std::vector<double> ramp25 = tapered_path_segment_multipliers(ten, 30.0, true);
    const std::vector<double> expected25{0.4, 0.7, 1, 1, 1, 1, 1, 1, 0.7, 0.4};
    ASSERT_EQ(ramp10.size(), 10u);
    ASSERT_EQ(ramp25.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_NEAR(ramp10[i], expected10[i], 1e-12) << i;
        EXPECT_NEAR(ramp25[i], expected25[i], 1e-12) << i;
    }
    // A single segment 10 long has a ramp of only 2.5, and its midpoint at 5 is already beyond it,
    // so no taper remains.
    EXPECT_EQ(tapered_path_segment_multipliers({{0, 0}, {10, 0}}, 5.0, true), std::vector<double>{1.0});
    // A path of zero length has no ramp to divide by and keeps full multipliers, still one per
    // segment. A lone point has no segment and gives an empty list.
    EXPECT_EQ(tapered_path_segment_multipliers({{1, 1}, {1, 1}, {1, 1}}, 5.0, true), (std::vector<double>{1.0, 1.0}));
    EXPECT_TRUE(tapered_path_segment_multipliers({{0, 0}}, 5.0, true).empty());
}

// ---- open path clipping ----

TEST(MeshToolpathClip, OpenPathsToTheBed) {
    const Contours chains{{{-100, 1000}, {3100, 1000}}};
    EXPECT_EQ(clip_open_paths(chains, std::nullopt), chains);
    // The bounds are ordered xmin, xmax, ymin, ymax, not as two corner points. The line is cut at
    // x = 0 and x = 3000.
    EXPECT_EQ(clip_open_paths(chains, workspace_clip::Bounds2{0, 3000, 0, 2000}),
              (Contours{{{0, 1000}, {3000, 1000}}}));
    EXPECT_EQ(clip_open_paths({{{-2000, 0}, {2000, 0}}}, workspace_clip::Bounds2{-1500, 1500, -1000, 1000}),
              (Contours{{{-1500, 0}, {1500, 0}}}));

    const workspace_clip::Bounds2 bed{0, 100, 0, 100};
    // The path leaves the bed at x = 100 on y = 50 and returns on y = 60. The stretch outside is
    // dropped and the two remaining pieces are not joined along the edge.
    const Contours out_and_back{{{10, 50}, {150, 50}, {150, 60}, {10, 60}}};
    EXPECT_EQ(clip_open_paths(out_and_back, bed).size(), 2u);
    // The first line misses the bed. The second touches it only at the corner (0, 0), and a single
    // shared point is not a path.
    EXPECT_TRUE(clip_open_paths({{{200, 0}, {300, 0}}, {{-10, 10}, {10, -10}}}, bed).empty());
    // A line running along the border counts as inside and is kept whole.
    const Contours edge{{{0, 0}, {100, 0}}};
    EXPECT_EQ(clip_open_paths(edge, bed), edge);
    EXPECT_TRUE(clip_open_paths({{{5, 5}}}, bed).empty());
    EXPECT_TRUE(clip_open_paths({}, bed).empty());

    geometry_backend::ScopedAvailability no_geos({.geos = false});
    // Without GEOS the input is returned unclipped, even though this chain at y = 1000 lies wholly
    // outside the bed. Callers cannot rely on the bounds being applied in that case.
    EXPECT_EQ(clip_open_paths(chains, bed), chains);
}

// ---- layer bands ----

TEST(MeshToolpathBands, FixedIntervals) {
    expect_bands(detail::fixed_layer_intervals(0, 100, 20), {{0, 20}, {20, 40}, {40, 60}, {60, 80}, {80, 100}});
    // The optional last argument sets only the first height. Later bands use the regular 20, and
    // the final one is cut to 90..100 to end exactly at the top.
    expect_bands(detail::fixed_layer_intervals(0, 100, 20, 10),
                 {{0, 10}, {10, 30}, {30, 50}, {50, 70}, {70, 90}, {90, 100}});
    // A first height above the whole range is capped at the top, leaving one band.
    expect_bands(detail::fixed_layer_intervals(0, 15, 20, 30), {{0, 15}});
    // A span that is zero, no more than about 1e-9, or reversed produces no bands.
    EXPECT_TRUE(detail::fixed_layer_intervals(5, 5, 1).empty());
    EXPECT_TRUE(detail::fixed_layer_intervals(5, 5 + 1e-9, 1).empty());
    EXPECT_TRUE(detail::fixed_layer_intervals(5, 4, 1).empty());
    // A height of zero is raised to 0.001, which keeps the stepping from standing still: 0.0025
    // then splits into 0.001, 0.001 and 0.0005. The same floor applies to a negative first height.
    EXPECT_EQ(detail::fixed_layer_intervals(0, 0.0025, 0).size(), 3u);
    EXPECT_EQ(detail::fixed_layer_intervals(0, 0.0025, 1, -1).front().second, 0.001);

    // A remainder of 5e-10 at the top is absorbed as rounding, while 2e-9 is large enough to
    // become a band of its own.
    const LayerBands slack = detail::fixed_layer_intervals(0, 20 + 5e-10, 10);
    EXPECT_EQ(slack.size(), 2u);
    const LayerBands sliver = detail::fixed_layer_intervals(0, 20 + 2e-9, 10);
    ASSERT_EQ(sliver.size(), 3u);
    EXPECT_NEAR(sliver.back().second - sliver.back().first, 2e-9, 1e-15);
}

TEST(MeshToolpathBands, FirstLayerOverride) {
    const LayerBands adaptive{{0, 8}, {8, 14}, {14, 22}, {22, 30}};
    // A first layer of 10 swallows the band 0..8 and cuts 8..14 down to 10..14; the bands above
    // keep their limits.
    expect_bands(detail::apply_first_layer_override(adaptive, 0, 30, 20, 10), {{0, 10}, {10, 14}, {14, 22}, {22, 30}});
    // The new first layer ends exactly on an existing boundary, so no zero-height band may appear
    // between 14 and 14.
    expect_bands(detail::apply_first_layer_override(adaptive, 0, 30, 20, 14), {{0, 14}, {14, 22}, {22, 30}});
    expect_bands(detail::apply_first_layer_override(adaptive, 0, 30, 20, std::nullopt), adaptive);
    // An override equal to the regular height of 20, within rounding, counts as no override. The
    // adaptive first band of 8 is then kept rather than stretched to 20.
    expect_bands(detail::apply_first_layer_override(adaptive, 0, 30, 20, 20 + 1e-10), adaptive);
    // These bands stop at 14 while the range goes up to 30, so the uncovered rest is closed with
    // one band 14..30.
    expect_bands(detail::apply_first_layer_override({{0, 8}, {8, 14}}, 0, 30, 20, 10), {{0, 10}, {10, 14}, {14, 30}});
    // A first layer taller than the range is capped at the top and replaces all the bands.
    expect_bands(detail::apply_first_layer_override(adaptive, 0, 30, 20, 50), {{0, 30}});
}

TEST(MeshToolpathBands, AdaptiveRecommendationsFromReport) {
    layer_topology::LayerTopologyReport report;
    EXPECT_TRUE(detail::adaptive_recommendations_from_report(report, 20.0).empty());
    layer_topology::LayerTopologySnapshot a;
    a.index = 0;
    a.z_mm = 10.0;
    a.overhang_angle_deg = 30.0;
    a.lateral_offset_mm = 5.0;
    a.recommended_layer_height_mm = 12.5;
    layer_topology::LayerTopologySnapshot b;
    b.index = 1;
    b.z_mm = 30.0;
    // A recommended height of zero is unusable, so the regular height of 20 passed to the call
    // takes its place. Layer c, which leaves the field at its default, ends up with 20 as well.
    b.recommended_layer_height_mm = 0.0;
    b.overhang_category = "critical";
    layer_topology::LayerTopologySnapshot c;
    c.index = 2;
    c.overhang_category = "transition";
    report.layers = {a, b, c};
    const auto recs = detail::adaptive_recommendations_from_report(report, 20.0);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].layer_index, 0);
    EXPECT_EQ(recs[0].z_mm, 10.0);
    EXPECT_EQ(recs[0].angle_from_vertical_deg, 30.0);
    EXPECT_EQ(recs[0].lateral_offset_mm, 5.0);
    // Nothing set on the snapshot supplies a raw maximum or an overlap, so they come out as
    // infinity and 0.
    EXPECT_TRUE(std::isinf(recs[0].raw_max_height_mm));
    EXPECT_EQ(recs[0].recommended_height_mm, 12.5);
    EXPECT_EQ(recs[0].expected_overlap_mm, 0.0);
    EXPECT_TRUE(recs[0].printable);
    EXPECT_EQ(recs[1].recommended_height_mm, 20.0);
    // The critical category makes a layer unprintable; transition, used for layer c, does not.
    EXPECT_FALSE(recs[1].printable);
    EXPECT_EQ(recs[1].category, "critical");
    EXPECT_EQ(recs[2].recommended_height_mm, 20.0);
    EXPECT_TRUE(recs[2].printable);
}

namespace {

// Extent of every ring together: (xmin, ymin, xmax, ymax).
std::array<double, 4> extent(const Contours& rings) {
    // The limits start inverted so that the first point replaces all four. With no points they
    // stay inverted, with the minimum above the maximum.
    std::array<double, 4> e{1e300, 1e300, -1e300, -1e300};
    for (const Contour& r : rings) {
        for (const Point2& p : r) {
            e[0] = std::min(e[0], p.x), e[1] = std::min(e[1], p.y);
            e[2] = std::max(e[2], p.x), e[3] = std::max(e[3], p.y);
        }
    }
    return e;
}

}  // namespace

TEST(MeshToolpathWalls, NozzlePathOffset) {
    const Contours square{rect(0, 0, 1000, 1000)};
    // The baseline is the cleaned square, not the raw one: even when no offset applies, the
    // contours are still sanitised with this tolerance.
    const Contours prepared = offset::sanitize_closed_contours(square, 1e-06);
    // Case and surrounding spaces are ignored, and an empty or unknown mode behaves like
    // on_contour instead of failing.
    for (const char* mode : {"", "on_contour", "  ON_CONTOUR ", "sideways"}) {
        EXPECT_EQ(apply_nozzle_path_offset(square, mode, 40.0), prepared) << mode;
    }
    // A zero or negative width also means no shift; a negative one must not turn inside into
    // outside.
    EXPECT_EQ(apply_nozzle_path_offset(square, "inside", 0.0), prepared);
    EXPECT_EQ(apply_nozzle_path_offset(square, "inside", -5.0), prepared);

    // The shift is half the width given: 40 moves each edge by 20, so 0..1000 becomes -20..1020
    // outside and 20..980 inside.
    const std::array<double, 4> out = extent(apply_nozzle_path_offset(square, "Outside", 40.0));
    EXPECT_NEAR(out[0], -20.0, 1e-6);
    EXPECT_NEAR(out[3], 1020.0, 1e-6);
    const Contours inside = apply_nozzle_path_offset(square, " inside", 40.0);
    const std::array<double, 4> in = extent(inside);
    EXPECT_NEAR(in[0], 20.0, 1e-6);
    EXPECT_NEAR(in[2], 980.0, 1e-6);

    // With a hole, "inside" moves the hole's edges away from the hole, into the material.
    const Contours holed = apply_nozzle_path_offset({rect(0, 0, 1000, 1000), rect(400, 400, 600, 600)}, "inside", 40.0);
    ASSERT_EQ(holed.size(), 2u);
    // The order of the returned rings is not assumed. The outer ring starts at x = 20 and the hole
    // at 380, so a limit of 100 tells them apart.
    const Contour& hole = extent({holed[0]})[0] > 100 ? holed[0] : holed[1];
    const std::array<double, 4> h = extent({hole});
    EXPECT_NEAR(h[0], 380.0, 1e-6);
    EXPECT_NEAR(h[2], 620.0, 1e-6);

    // Narrower than the nozzle: nothing, not an error.
    EXPECT_TRUE(apply_nozzle_path_offset({rect(0, 0, 30, 30)}, "inside", 40.0).empty());
}
