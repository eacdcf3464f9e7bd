/*
 * Checks how footprints are built, packed onto a bed and ordered for printing, using shapes whose
 * areas and positions can be worked out by hand. Footprints come from triangles, rings or plain
 * boxes. The packing tests first drive the single steps (clearance, one greedy pass, the overflow
 * row, ordering variants) and then the entry call that joins them. The last test replays each
 * reported angle and shift on the source shape and compares the ground covered. The tests share no
 * mutable state, so they can run in any order.
 */
#include "core/placement_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "core/errors.h"

using namespace murvane;
using namespace murvane::placement_geometry;
namespace gw = murvane::geos_wrap;

namespace {

// Wraps the box in a shared handle, so one shape can sit in an item, a result and a list of placed
// footprints at the same time.
Footprint rect(double x0, double y0, double x1, double y1) { return share(gw::make_box(x0, y0, x1, y1)); }

// The array runs xmin, ymin, xmax, ymax, so width is element 2 minus element 0.
std::array<double, 4> bounds_of(const Footprint& f) { return gw::bounds(f.get()); }

// Symmetric difference area: 0 when two footprints cover the same ground.
double mismatch(const Footprint& a, const Footprint& b) {
    // The named handle keeps the difference geometry alive while its area is read through the raw
    // pointer.
    gw::Geom d = gw::sym_difference(a.get(), b.get());
    return gw::area(d.get());
}

// Lists the corners counter-clockwise from the lower left without repeating the first one; the
// ring builder has to accept an open ring.
std::vector<Point2> square_ring(double x0, double y0, double side) {
    return {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
}

}  // namespace

TEST(Footprints, TriangleRoadsFollowTheFaceLimit) {
    // Two triangles of a 10 x 10 square plus an L-shaped notch's vertex far away that only the hull sees.
    const std::vector<Point2> points{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 30}};
    // The faces split the square along its 0-2 diagonal, 50 of area each, and leave point 4
    // unused.
    const std::vector<FaceIndices> faces{{0, 1, 2}, {0, 2, 3}};
    // Two faces against a limit of 2 still take the exact road, so the limit itself is allowed.
    Footprint exact = build_footprint_from_triangles(points, faces, 2);
    ASSERT_TRUE(exact);
    EXPECT_NEAR(gw::area(exact.get()), 100.0, 1e-9);  // the unused vertex plays no part
    // The hull adds a triangle of base 10 and height 20 on top of the square, which makes 200
    // instead of 100.
    Footprint hull = build_footprint_from_triangles(points, faces, 1);
    ASSERT_TRUE(hull);
    EXPECT_GT(gw::area(hull.get()), 100.0);  // one face over the limit: the hull road includes (5, 30)

    // Bad indices are skipped; degenerate triangles send the builder down the hull road.
    EXPECT_NEAR(gw::area(build_footprint_from_triangles(points, {{-1, 1, 2}, {0, 2, 5}, {0, 1, 2}}).get()), 50.0, 1e-9);
    // Corners 1 and 1 coincide, so the only face has no area. The result then comes from all the
    // points, again including (5, 30).
    Footprint from_slivers = build_footprint_from_triangles(points, {{0, 1, 1}});
    ASSERT_TRUE(from_slivers);
    EXPECT_GT(gw::area(from_slivers.get()), 100.0);
    // A face whose first and last corners meet from above (a vertical wall) is a sliver too.
    const std::vector<Point2> wall{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    // Point 4 repeats point 0, so face {0, 1, 4} collapses to a line in plan, while the other two
    // faces tile the whole square. The sliver must neither add area nor make the build fail.
    Footprint walled = build_footprint_from_triangles(wall, {{0, 1, 4}, {0, 1, 2}, {0, 2, 3}});
    ASSERT_TRUE(walled);
    EXPECT_NEAR(gw::area(walled.get()), 100.0, 1e-9);

    // Without points there is nothing to build, even though the faces still name indices; the
    // answer is an empty handle, not an exception.
    EXPECT_FALSE(build_footprint_from_triangles({}, faces));
    EXPECT_FALSE(build_footprint_from_triangles({{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {}));  // collinear
}

TEST(Footprints, RingsCombineByEvenOdd) {
    // Ground inside both rings is covered twice, an even count, and so becomes a hole. The rings
    // need no opposite winding for this: both run the same way here.
    Footprint holed = build_footprint_from_rings({square_ring(0, 0, 100), square_ring(25, 25, 50)});
    ASSERT_TRUE(holed);
    EXPECT_NEAR(gw::area(holed.get()), 10000.0 - 2500.0, 1e-6);

    // The squares share a 5 x 5 corner. That 25 is taken away from both, hence 200 - 2 x 25 = 150,
    // where a union would give 175.
    Footprint crossing = build_footprint_from_rings({square_ring(0, 0, 10), square_ring(5, 5, 10)});
    ASSERT_TRUE(crossing);
    EXPECT_NEAR(gw::area(crossing.get()), 200.0 - 50.0, 1e-6);

    // A ring of two points encloses nothing. It is left out and the valid ring beside it still
    // counts.
    Footprint with_short = build_footprint_from_rings({{{0, 0}, {5, 5}}, square_ring(0, 0, 10)});
    ASSERT_TRUE(with_short);
    EXPECT_NEAR(gw::area(with_short.get()), 100.0, 1e-9);
    EXPECT_FALSE(build_footprint_from_rings({}));
}

TEST(Footprints, PolygonalCleanUp) {
    // A geometry without area gives an empty handle, the same answer as for null, so callers have
    // one case to test for.
    gw::Geom line = gw::make_linestring({{0, 0}, {10, 0}});
    EXPECT_FALSE(detail::polygonal(line.get()));
    EXPECT_FALSE(detail::polygonal(nullptr));

    std::vector<gw::Geom> parts;
    parts.push_back(gw::make_box(0, 0, 10, 10));
    parts.push_back(gw::make_linestring({{20, 0}, {30, 0}}));
    // Moving the vector hands the parts over to the collection; parts must not be used after this.
    gw::Geom mixed = gw::make_collection(GEOS_GEOMETRYCOLLECTION, std::move(parts));
    Footprint cleaned = detail::polygonal(mixed.get());
    ASSERT_TRUE(cleaned);
    // With the line dropped a single part remains, and it comes back as a plain polygon and not as
    // a collection of one.
    EXPECT_EQ(gw::geom_type(cleaned.get()), "Polygon");
    EXPECT_NEAR(gw::area(cleaned.get()), 100.0, 1e-9);

    // Self-crossing bow tie repaired into two triangles.
    gw::Geom bow = gw::make_polygon({{0, 0}, {10, 10}, {10, 0}, {0, 10}});
    // The ring crosses itself at (5, 5). Each half has base 10 and height 5, so 25 + 25 = 50; the
    // signed area of the unrepaired ring would cancel to 0.
    Footprint repaired = detail::polygonal(bow.get());
    ASSERT_TRUE(repaired);
    EXPECT_NEAR(gw::area(repaired.get()), 50.0, 1e-9);

    // Dividing the sides by the square root of 2 gives diagonals of 10, 1000 and 5000. The middle
    // case is 0.0008 of its diagonal. That ratio would give 0.008 and 4 for the others, so the
    // expected 0.02 and 2.0 pin a lower and an upper bound.
    struct Case {
        double side;
        double tolerance;
    } cases[] = {{10.0 / std::sqrt(2.0), 0.02}, {1000.0 / std::sqrt(2.0), 0.8}, {5000.0 / std::sqrt(2.0), 2.0}};
    for (const Case& c : cases) {
        gw::Geom box = gw::make_box(0, 0, c.side, c.side);
        EXPECT_NEAR(detail::simplify_tolerance(box.get()), c.tolerance, 1e-12) << c.side;
    }
}

TEST(Footprints, OutlineCoordinates) {
    // The outline visits each x and y more than once, but the lists hold every value once, in
    // rising order.
    const auto [xs, ys] = detail::geometry_coords(rect(0, 0, 10, 10).get());
    EXPECT_EQ(xs, (std::vector<double>{0.0, 10.0}));
    EXPECT_EQ(ys, (std::vector<double>{0.0, 10.0}));

    // Many-vertex parts: once 4 x limit x values are held, further parts add nothing.
    std::vector<gw::Geom> parts;
    // Ten circles of radius 100 stand 1000 apart, so they never touch and the largest x returned
    // tells which part was read last.
    for (int k = 0; k < 10; ++k) {
        std::vector<Point2> ring;
        for (int i = 0; i < 100; ++i) {
            const double a = 2 * M_PI * i / 100;
            ring.push_back({k * 1000 + 100 * std::cos(a), 100 * std::sin(a)});
        }
        parts.push_back(gw::make_polygon(ring));
    }
    gw::Geom multi = gw::make_collection(GEOS_MULTIPOLYGON, std::move(parts));
    // A limit of 10 sets the stop at 40 held x values. Part k = 2 ends at x = 2100, so a last
    // value above 3000 proves that reading went on beyond it.
    const auto [mxs, mys] = detail::geometry_coords(multi.get(), 10);
    EXPECT_LT(mxs.back(), 4 * 1000 + 101);  // the fifth part and later never contribute
    EXPECT_GT(mxs.back(), 3 * 1000);
}

TEST(Packing, ReduceThinsEvenly) {
    std::vector<double> few{5, 1, 3};
    // A short list loses nothing, but it still comes back sorted.
    EXPECT_EQ(detail::reduce(few), (std::vector<double>{1, 3, 5}));
    std::vector<double> many;
    // Counts down from 28 to 0, so the input is in reverse order and one value longer than the 28
    // expected back. Both extremes must survive the thinning.
    for (int i = 0; i < 29; ++i) many.push_back(28 - i);
    const auto reduced = detail::reduce(many);
    ASSERT_EQ(reduced.size(), 28u);
    EXPECT_EQ(reduced.front(), 0.0);
    EXPECT_EQ(reduced.back(), 28.0);
    EXPECT_TRUE(std::is_sorted(reduced.begin(), reduced.end()));
}

TEST(Packing, ClearanceTestAtExactlyTheGap) {
    const std::vector<Footprint> placed{rect(0, 0, 10, 10)};
    // The candidate's left edge is x0 and the placed box ends at x = 10, so the true distance is
    // x0 - 10. The two rows just under 5 bracket the tolerance between 0.5e-7 and 2e-7.
    struct Case {
        double x0;
        double gap;
        bool overlaps;
    } cases[] = {
        {15.0, 5.0, false},           // exactly gap apart
        {15.0 - 2e-7, 5.0, true},     // closer than gap - tolerance
        {15.0 - 0.5e-7, 5.0, false},  // within the tolerance
        {10.0, 0.0, false},           // shared edge with no gap
        {9.0, 0.0, true},             // real overlap
    };
    for (const Case& c : cases) {
        // Both boxes span y 0 to 10, which leaves the x distance as the only thing that varies.
        Footprint candidate = rect(c.x0, 0, c.x0 + 10, 10);
        EXPECT_EQ(detail::overlaps(candidate.get(), placed, c.gap), c.overlaps) << c.x0 << " gap " << c.gap;
    }
}

TEST(Packing, GreedyPassModes) {
    const BedBounds bed{0, 0, 100, 100};
    EXPECT_TRUE(detail::pack_once({}, bed, 0, "center", {0}).empty());

    // The values are key, footprint, turning origin x and y, and rank. The shape starts at (40,
    // 40), away from the corner, so a pass that forgot to move it would show.
    const PlacementItem item{"a", rect(40, 40, 60, 50), 50, 45, 0};
    const auto side = detail::pack_once({item}, bed, 0, "side", {0});
    ASSERT_EQ(side.size(), 1u);
    const auto b = bounds_of(side[0].geometry);
    EXPECT_NEAR(b[0], 0.0, 1e-9);
    EXPECT_NEAR(b[1], 0.0, 1e-9);

    const auto centered = detail::pack_once({PlacementItem{"a", rect(0, 0, 20, 10), 10, 5, 0}}, bed, 0, "center", {0});
    ASSERT_EQ(centered.size(), 1u);
    // The temporary centroid lives until the end of the full expression, long enough for point_xy
    // to read it through the raw pointer.
    const auto c = gw::point_xy(gw::centroid(centered[0].geometry.get()).get());
    EXPECT_NEAR(c.x, 50.0, 1e-9);
    EXPECT_NEAR(c.y, 50.0, 1e-9);

    // Too large at every angle: skipped, later items still placed.
    const auto skipped = detail::pack_once(
        {PlacementItem{"big", rect(0, 0, 200, 200), 0, 0, 0}, PlacementItem{"small", rect(0, 0, 10, 10), 5, 5, 1}},
        bed, 0, "side", {0, 90});
    // A greedy pass reports just what it placed, so its result can be shorter than its input and
    // must be matched by key, not by index.
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].key, "small");
}

TEST(Packing, OverflowRowBesideTheBed) {
    const BedBounds bed{0, 0, 100, 100};
    std::vector<PlacementResult> results;
    // The row starts at the bed's right edge plus the gap, 100 + 5 = 105. Item a is 30 wide and
    // ends at 135, so b starts at 140. The shifts are relative to where the shapes were: b moves
    // from x = 50 to 140 and from y = 50 to 0, giving 90 and -50.
    detail::append_overflow(results,
                            {PlacementItem{"a", rect(0, 0, 30, 10), 0, 0, 0},
                             PlacementItem{"b", rect(50, 50, 70, 70), 60, 60, 1}},
                            bed, 5, {0});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].angle_deg, 0);
    EXPECT_EQ(results[0].dx, 105.0);
    EXPECT_EQ(results[0].dy, 0.0);
    EXPECT_FALSE(results[0].inside_bed);
    EXPECT_EQ(bounds_of(results[0].geometry), (std::array<double, 4>{105, 0, 135, 10}));
    EXPECT_EQ(results[1].dx, 90.0);
    EXPECT_EQ(results[1].dy, -50.0);
    EXPECT_EQ(bounds_of(results[1].geometry), (std::array<double, 4>{140, 0, 160, 20}));

    std::vector<PlacementResult> turned;
    // Turned by 90 degrees the bar takes 20 of row width instead of 100, so that angle wins.
    detail::append_overflow(turned, {PlacementItem{"long", rect(0, 0, 100, 20), 50, 10, 0}}, bed, 0, {0, 90});
    ASSERT_EQ(turned.size(), 1u);
    EXPECT_EQ(turned[0].angle_deg, 90);
    const auto tb = bounds_of(turned[0].geometry);
    EXPECT_NEAR(tb[2] - tb[0], 20.0, 1e-9);

    std::vector<PlacementResult> square;
    // A square is equally wide at all four angles, and the tie keeps the first one, 0.
    detail::append_overflow(square, {PlacementItem{"sq", rect(-5, -5, 5, 5), 0, 0, 0}}, bed, 0, {0, 90, 180, 270});
    EXPECT_EQ(square[0].angle_deg, 0);

    // A bed result that reaches into the row makes the item climb.
    std::vector<PlacementResult> blocked{{"wide", 0, 0, 0, rect(90, 0, 120, 30), true}};
    // The item begins at x = 105, inside the block's 90 to 120. Bottoms at 0 and 15 overlap the
    // block and 30 touches its top without the gap, so 45 is the first that passes. The blocking
    // result stays at index 0 and the new one is appended.
    detail::append_overflow(blocked, {PlacementItem{"c", rect(0, 0, 10, 10), 0, 0, 0}}, bed, 5, {0});
    ASSERT_EQ(blocked.size(), 2u);
    EXPECT_EQ(bounds_of(blocked[1].geometry)[1], 45.0);  // climbs by 10 + 5 until 5 mm clear of the block
}

TEST(PrintOrder, NearestNeighbourThenTwoOpt) {
    // Footprints whose centroids are A(-5,-3), B(-9,0), C(6,-3), D(-2,0).
    std::map<std::string, Footprint> g{{"A", rect(-6, -4, -4, -2)},
                                       {"B", rect(-10, -1, -8, 1)},
                                       {"C", rect(5, -4, 7, -2)},
                                       {"D", rect(-3, -1, -1, 1)}};
    // Nearest neighbour from (0, 0) takes D, A, B, C, which is 2 + 4.24 + 5 + 15.30 = 26.54.
    // Reversing the A, B stretch gives D, B, A, C at 2 + 7 + 5 + 11 = 25. There is no leg back to
    // the start.
    const auto [order, length] = optimize_print_order({"C", "A", "B", "D"}, g, {0, 0});
    EXPECT_EQ(order, (std::vector<std::string>{"D", "B", "A", "C"}));
    EXPECT_NEAR(length, 25.0, 1e-9);
    // Measures a route exactly as given, here the greedy order before the improvement.
    EXPECT_NEAR(detail::route_length({"D", "A", "B", "C"}, g, {0, 0}),
                2 + std::sqrt(18.0) + 5 + std::sqrt(234.0), 1e-9);

    const auto [none, zero] = optimize_print_order({}, g, {0, 0});
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(zero, 0.0);
    // A repeated key is visited once, so the length is the single leg from the start to (6, -3).
    const auto [one, one_length] = optimize_print_order({"C", "C"}, g, {0, 0});
    EXPECT_EQ(one, (std::vector<std::string>{"C"}));
    EXPECT_NEAR(one_length, std::sqrt(45.0), 1e-12);

    // Equal distances: the key that sorts first goes first.
    std::map<std::string, Footprint> tie{{"b", rect(-1, 4, 1, 6)}, {"a", rect(-1, -6, 1, -4)}};
    // Both centroids lie 5 from the start and the input lists b first, so only the key comparison
    // can put a in front.
    EXPECT_EQ(optimize_print_order({"b", "a"}, tie, {0, 0}).first, (std::vector<std::string>{"a", "b"}));
    // A key without a footprint is an error and is not skipped.
    EXPECT_THROW(optimize_print_order({"missing"}, g, {0, 0}), errors::KeyError);
}

TEST(Packing, EntryValidatesAndReportsEdgeCases) {
    // The bed is checked even when there are no items: zero width throws.
    EXPECT_THROW(pack_footprints({}, BedBounds{0, 0, 0, 100}), errors::ValueError);
    // An item with no usable footprint is dropped before counting, so it shows up neither in the
    // total nor in the print order.
    const PackingResult empty = pack_footprints({PlacementItem{"line", nullptr, 0, 0, 0}}, BedBounds{0, 0, 100, 100});
    EXPECT_TRUE(empty.placements.empty());
    EXPECT_TRUE(empty.print_order.empty());
    EXPECT_EQ(empty.total_count, 0);

    // An item too large for the bed is still reported and still gets a place in the print order,
    // but occupancy and travel count only what lies on the bed.
    const PackingResult big =
        pack_footprints({PlacementItem{"big", rect(0, 0, 300, 300), 150, 150, 0}}, BedBounds{0, 0, 100, 100});
    ASSERT_EQ(big.placements.size(), 1u);
    EXPECT_FALSE(big.placements[0].inside_bed);
    EXPECT_EQ(big.inside_count, 0);
    EXPECT_EQ(big.total_count, 1);
    EXPECT_EQ(big.occupancy_percent, 0.0);
    EXPECT_EQ(big.estimated_travel_mm, 0.0);
    EXPECT_EQ(big.print_order, (std::vector<std::string>{"big"}));
}

TEST(Packing, OrderingVariantsDropDuplicatesAndShrinkWithCount) {
    // Equal squares whose rank follows the list order: every way of sorting them ends in the same
    // sequence, so one variant is left.
    auto same = [](int n) {
        std::vector<PlacementItem> items;
        for (int i = 0; i < n; ++i) items.push_back({"k" + std::to_string(i), rect(0, 0, 10, 10), 5, 5, i});
        return items;
    };
    EXPECT_EQ(detail::ordering_variants(same(5)).size(), 1u);

    // Widths, heights and ranks each rise and fall differently; rank runs from n down to 1,
    // against the list order. The sort criteria therefore disagree and give distinct sequences.
    auto varied = [](int n) {
        std::vector<PlacementItem> items;
        for (int i = 0; i < n; ++i) {
            const double w = 10 + (i * 7) % 13;
            const double h = 30 - (i * 5) % 11;
            items.push_back({"k" + std::to_string(i), rect(0, 0, w, h), 0, 0, n - i});
        }
        return items;
    };
    EXPECT_LE(detail::ordering_variants(varied(12)).size(), 6u);
    EXPECT_GT(detail::ordering_variants(varied(12)).size(), 3u);
    // One item more than 12 already cuts the variants to 3, and 31 items leave 2.
    EXPECT_EQ(detail::ordering_variants(varied(13)).size(), 3u);
    EXPECT_EQ(detail::ordering_variants(varied(31)).size(), 2u);
}

TEST(Packing, PlacementsFollowTheTransformContract) {
    std::vector<PlacementItem> items;
    // An L-shape, a long bar and squares, turned about points off their centres.
    items.push_back({"L", build_footprint_from_rings({{{0, 0}, {60, 0}, {60, 20}, {20, 20}, {20, 60}, {0, 60}}}), 7, 3, 2});
    // Items are added out of rank order (L is 2, bar 0, huge 1), so the placement order checked
    // below cannot come from the input order.
    items.push_back({"bar", rect(0, 0, 150, 20), 10, 10, 0});
    for (int i = 0; i < 6; ++i) items.push_back({"sq" + std::to_string(i), rect(0, 0, 30, 30), 15, 15, 3 + i});
    items.push_back({"huge", rect(0, 0, 500, 500), 0, 0, 1});
    const BedBounds bed{0, 0, 200, 160};
    // The last name is no known mode and must still give a valid packing.
    for (const char* mode : {"center", "side", "print_order", "weird"}) {
        for (bool rotations : {true, false}) {
            const PackingResult r = pack_footprints(items, bed, 5.0, mode, rotations);
            ASSERT_EQ(r.total_count, static_cast<int>(items.size()));
            // placements in rank order; inside keys head the print order
            std::vector<std::string> keys;
            for (const PlacementResult& p : r.placements) keys.push_back(p.key);
            EXPECT_EQ(keys, (std::vector<std::string>{"bar", "huge", "L", "sq0", "sq1", "sq2", "sq3", "sq4", "sq5"}));
            std::set<std::string> inside;
            for (const PlacementResult& p : r.placements) {
                if (p.inside_bed) inside.insert(p.key);
                if (!rotations) {
                    EXPECT_EQ(p.angle_deg, 0);
                }
                // Placements come in rank order and items in insertion order, so the source has to
                // be found by key.
                const PlacementItem& item = *std::find_if(items.begin(), items.end(),
                                                          [&](const PlacementItem& i) { return i.key == p.key; });
                // The order matters: clean, turn about the item's own origin, then shift. Shifting
                // first would swing the shift round as well. The nested temporaries stay alive
                // until the whole expression has ended, which keeps the raw pointers valid.
                Footprint redone = detail::translate(
                    detail::rotate(detail::polygonal(item.geometry.get()).get(), p.angle_deg,
                                   {item.origin_x, item.origin_y})
                        .get(),
                    p.dx, p.dy);
                EXPECT_LT(mismatch(redone, p.geometry), 1e-6) << mode << " " << p.key;
            }
            EXPECT_EQ(r.inside_count, static_cast<int>(inside.size()));
            // Compared as sets because the sequence of the inside keys depends on the route; only
            // their place ahead of the outside ones is fixed.
            EXPECT_EQ(std::set<std::string>(r.print_order.begin(), r.print_order.begin() + r.inside_count), inside);
            EXPECT_EQ(r.print_order.back(), "huge");
            EXPECT_GT(r.occupancy_percent, 0.0);
            EXPECT_LE(r.occupancy_percent, 100.0);
            // placed footprints keep their 5 mm clearance and stay on the bed
            std::vector<Footprint> on_bed;
            for (const PlacementResult& p : r.placements) {
                if (!p.inside_bed) continue;
                const auto b = bounds_of(p.geometry);
                EXPECT_GE(b[0], bed.xmin);
                EXPECT_LE(b[2], bed.xmax);
                EXPECT_GE(b[1], bed.ymin);
                EXPECT_LE(b[3], bed.ymax);
                EXPECT_FALSE(detail::overlaps(p.geometry.get(), on_bed, 5.0)) << mode << " " << p.key;
                // Added only after its own check, since a footprint would overlap itself. Each
                // pair is thus tested once.
                on_bed.push_back(p.geometry);
            }
        }
    }
}
