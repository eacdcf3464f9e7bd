/*
 * Checks how closed rings of a section become numbered islands and how a stored visiting order is
 * read back. The geometry tests cover area, centre and containment, on which
 * identify_section_islands relies to drop holes, keep nested columns and sort the rest. The
 * normalise functions turn loosely typed JSON into anchor points, grouped by height for levels,
 * and path_island_index assigns a path to the nearest of such anchors. Rings may arrive open or
 * closed, so many cases run in both forms.
 */
#include "core/island_sequence.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/json_io.h"

using namespace murvane;
using namespace murvane::island_sequence;
using json_io::Json;

namespace {

// Counter-clockwise square centred on (cx, cy), open.
Contour centred_square(double cx, double cy, double side) {
    const double h = side / 2.0;
    return {{cx - h, cy - h}, {cx + h, cy - h}, {cx + h, cy + h}, {cx - h, cy + h}};
}

// Needs at least one vertex, since front() on an empty contour is undefined.
Contour closed(Contour c) {
    c.push_back(c.front());
    return c;
}

}  // namespace

TEST(IslandSequenceGeometry, AreaCentreAndVertices) {
    const Contour ccw{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const Contour cw{{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    // The winding direction does not matter: the sign of the area is dropped. A repeated closing
    // vertex adds nothing either.
    EXPECT_DOUBLE_EQ(polygon_area(ccw), 100.0);
    EXPECT_DOUBLE_EQ(polygon_area(cw), 100.0);
    EXPECT_DOUBLE_EQ(polygon_area(closed(cw)), 100.0);
    EXPECT_DOUBLE_EQ(polygon_area({{0, 0}, {1, 1}}), 0.0);

    struct Case {
        Contour path;
        Point2 center;
    };
    // Without usable area the centre falls back step by step: the origin for no vertices,
    // otherwise the vertex mean. The last case is an L made of 10 x 2 at (5, 1) and 2 x 8 at (1,
    // 6), so x = (100 + 16) / 36 = 29 / 9, whereas the mean of its vertices would be 4.
    const Case cases[] = {
        {{}, {0.0, 0.0}},
        {{{3, 4}}, {3, 4}},
        {{{0, 0}, {4, 2}}, {2, 1}},
        {{{0, 0}, {5, 0}, {10, 0}}, {5, 0}},
        {ccw, {5, 5}},
        {closed(cw), {5, 5}},
        {{{0, 0}, {10, 0}, {10, 2}, {2, 2}, {2, 10}, {0, 10}}, {29.0 / 9.0, 29.0 / 9.0}},
    };
    for (const Case& c : cases) {
        const Point2 got = polygon_center(c.path);
        EXPECT_NEAR(got.x, c.center.x, 1e-12);
        EXPECT_NEAR(got.y, c.center.y, 1e-12);
    }

    // Only one closing duplicate is removed.
    const Contour twice{{0, 0}, {1, 0}, {1, 1}, {0, 0}, {0, 0}};
    EXPECT_EQ(detail::closed_vertices(twice), (Contour{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
    // The last vertex counts as closing when it lies within a small tolerance of the first; 5e-7
    // is close enough.
    EXPECT_EQ(detail::closed_vertices({{0, 0}, {1, 0}, {1, 1}, {5e-7, 0}}), (Contour{{0, 0}, {1, 0}, {1, 1}}));
    // A single vertex is its own first and last, yet it must not be removed.
    EXPECT_EQ(detail::closed_vertices({{2, 2}}), (Contour{{2, 2}}));
}

TEST(IslandSequenceGeometry, EvenOddWithoutTolerance) {
    const Contour square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    struct Case {
        Point2 point;
        bool inside;
    };
    // The boundary is half open: points on the left and bottom edges are inside, those on the
    // right and top edges outside. Squares sharing an edge therefore never both claim a point on
    // it, and even 1e-9 beyond the edge is outside.
    const Case cases[] = {
        {{5, 5}, true},   {{0, 5}, true},    {{5, 0}, true},   {{10, 5}, false},
        {{5, 10}, false}, {{15, 5}, false},  {{5, -1e-9}, false}, {{-1e-9, 5}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(point_in_polygon(c.point, square), c.inside) << c.point.x << "," << c.point.y;
        EXPECT_EQ(point_in_polygon(c.point, closed(square)), c.inside);
    }
    // Once the closing vertex is removed two vertices remain, which enclose nothing, even for a
    // point on the segment.
    EXPECT_FALSE(point_in_polygon({0.5, 0.0}, {{0, 0}, {1, 0}, {0, 0}}));
}

TEST(IslandSequenceIslands, RejectedRingsGiveNothing) {
    EXPECT_TRUE(identify_section_islands({}).empty());
    // The area has to exceed the limit, so a ring exactly on it is rejected. Vertices are counted
    // after the closing duplicate is removed.
    const std::vector<Contour> rejected{
        {{0, 0}, {1, 1}},                              // two vertices
        {{0, 0}, {1, 1}, {2, 2}},                      // no area
        centred_square(0, 0, 1e-3),                    // exactly 1e-6 mm²
        closed({{0, 0}, {1, 0}}),                      // two vertices once closed
    };
    EXPECT_TRUE(identify_section_islands(rejected).empty());
    // A NaN coordinate makes the area NaN, and ordered comparisons with NaN are false. A filter
    // written as "reject if area <= limit" would let such a ring through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(identify_section_islands({{{0, 0}, {nan, 0}, {1, 1}}}).empty());
}

TEST(IslandSequenceIslands, HolesAreDroppedColumnsKept) {
    // Wall with a hole: the hole is no island and is not subtracted.
    auto islands = identify_section_islands({centred_square(5, 5, 10), centred_square(5, 5, 4)});
    ASSERT_EQ(islands.size(), 1u);
    EXPECT_EQ(islands[0].area_mm2, 100.0);
    EXPECT_EQ(islands[0].paths, (std::vector<Contour>{closed(centred_square(5, 5, 10))}));
    EXPECT_EQ(islands[0].source_indices, std::vector<int>{0});
    EXPECT_EQ(islands[0].id, 1);

    // Outline, courtyard, column on one centre: outline first (larger), then the column.
    islands = identify_section_islands(
        {centred_square(50, 50, 10), centred_square(50, 50, 100), centred_square(50, 50, 60)});
    ASSERT_EQ(islands.size(), 2u);
    EXPECT_EQ(islands[0].source_indices, std::vector<int>{1});
    EXPECT_EQ(islands[0].id, 1);
    EXPECT_EQ(islands[1].source_indices, std::vector<int>{0});
    EXPECT_EQ(islands[1].id, 2);

    // The same ring twice: neither contains the other.
    islands = identify_section_islands({centred_square(0, 0, 2), centred_square(0, 0, 2)});
    // If equal rings contained each other, both would vanish as holes. Both stay, in input order.
    ASSERT_EQ(islands.size(), 2u);
    EXPECT_EQ(islands[0].source_indices, std::vector<int>{0});
    EXPECT_EQ(islands[1].source_indices, std::vector<int>{1});

    // A ring whose centre lies outside the larger ring is an outline even with vertices inside it.
    const Contour c_shape{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 9}, {9, 9}, {9, 1}, {0, 1}};
    // The centre (3, 2) sits in the opening of the C, although two of the vertices lie in its
    // lower arm. Containment is decided by the centre.
    islands = identify_section_islands({c_shape, {{2, 0.5}, {4, 0.5}, {4, 3.5}, {2, 3.5}}});
    EXPECT_EQ(islands.size(), 2u);
}

TEST(IslandSequenceIslands, OrderRoundingAndRecord) {
    // Shared x: the smaller y first; centres rounded before sorting.
    auto islands = identify_section_islands({centred_square(5, 10, 2), centred_square(5.00001, 0, 2),
                                             centred_square(1, 50, 3)});
    ASSERT_EQ(islands.size(), 3u);
    EXPECT_EQ(islands[0].source_indices[0], 2);
    EXPECT_EQ(islands[1].center, (Point2{5.0, 0.0}));
    EXPECT_EQ(islands[2].center, (Point2{5.0, 10.0}));

    // Equal rounded centres: the larger area first. The C shape's centre (44/7, 5) lies in its
    // own opening, so the small square there is no hole of it.
    const Contour c_shape{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 9}, {9, 9}, {9, 1}, {0, 1}};
    islands = identify_section_islands({centred_square(6.28571, 5, 1), c_shape});
    ASSERT_EQ(islands.size(), 2u);
    EXPECT_EQ(islands[0].source_indices[0], 1);
    EXPECT_EQ(islands[0].center, (Point2{6.2857, 5.0}));
    // The full 10 x 10 square less the 9 x 8 opening.
    EXPECT_EQ(islands[0].area_mm2, 28.0);
    EXPECT_EQ(islands[1].center, (Point2{6.2857, 5.0}));

    const Contour ring{{0, 0}, {3, 0}, {3, 1}, {0, 1}};
    const auto open_form = identify_section_islands({ring});
    const auto closed_form = identify_section_islands({closed(ring)});
    // Both forms give equal records, because the stored path is closed whichever way the ring
    // arrives.
    EXPECT_EQ(open_form, closed_form);
    EXPECT_EQ(open_form[0].paths[0], closed(ring));

    // Rounding applies to the summary values and not to the path: the centre 0.500025 is written
    // as 0.5, while the vertices keep 1.00005.
    const Contour odd{{0, 0}, {1.00005, 0}, {1.00005, 1}, {0, 1}};
    const auto island = identify_section_islands({odd}).at(0);
    EXPECT_EQ(json_io::dumps_line(island.to_dict()),
              R"({"center": [0.5, 0.5], "area_mm2": 1.0, "paths": [[[0.0, 0.0], [1.00005, 0.0], )"
              R"([1.00005, 1.0], [0.0, 1.0], [0.0, 0.0]]], "source_indices": [0], "id": 1})");
}

TEST(IslandSequenceOrder, LenientAnchors) {
    // Entries that give no finite x and y are skipped without failing the rest. Numeric strings
    // are converted, blanks around them included, and values after the second are ignored. The
    // repeated (1, 2) shows that duplicates are kept.
    const Json raw = json_io::loads(R"([{"center": [1, 2], "id": 4}, [3, 4], {"center": null}, [5],
        ["x", 1], [Infinity, 1], ["7.5", " 8 "], {"id": 3}, null, 7, "12", [[1, 2], 3], [1, 2, 3]])");
    EXPECT_EQ(normalise_island_order(raw), (std::vector<Point2>{{1, 2}, {3, 4}, {7.5, 8}, {1, 2}}));

    for (const char* text : {"null", "[]", "\"text\"", "{\"center\": [1, 2]}"}) {
        EXPECT_TRUE(normalise_island_order(json_io::loads(text)).empty()) << text;
    }
    EXPECT_TRUE(normalise_island_order(Json()).empty());
    // A bare number is an error, unlike null, text or a single object, which read as an empty
    // order.
    EXPECT_THROW(normalise_island_order(Json(5)), errors::TypeError);
    EXPECT_THROW(normalise_island_order(Json(2.5)), errors::TypeError);
}

TEST(IslandSequenceOrder, Levels) {
    // The first two heights become the same level, and the later entry replaces the earlier.
    // height_mm takes precedence over height even when it is negative, so -4 is raised to 0 and
    // 100 is ignored. Null, text and infinite heights drop the entry, but a level without anchors
    // stays with an empty list.
    const Json raw = json_io::loads(R"([
        {"height_mm": 500, "order": [[1, 1]]},
        {"height_mm": 500.0000004, "order": [[2, 2]]},
        {"height": "250", "components": [{"center": [3, 3]}]},
        {"height_mm": -4, "height": 100, "order": [[4, 4]]},
        {"height_mm": null, "order": [[5, 5]]},
        {"height_mm": "abc", "order": [[6, 6]]},
        {"height_mm": Infinity, "order": [[7, 7]]},
        {"height_mm": 900},
        [1, 2],
        "level"
    ])");
    const auto levels = normalise_island_levels(raw);
    // Levels come back by rising height, not in input order.
    const std::vector<IslandLevel> expected{
        {0.0, {{4, 4}}}, {250.0, {{3, 3}}}, {500.0, {{2, 2}}}, {900.0, {}}};
    EXPECT_EQ(levels, expected);

    // Negative, minus infinity and NaN file at 0 (the last one wins); no key means 0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Json odd = Json::array();
    // Minus infinity is raised to 0 like other negative heights, whereas plus infinity above drops
    // its entry.
    odd.push_back(Json{{"height_mm", -std::numeric_limits<double>::infinity()}, {"order", {{1, 1}}}});
    odd.push_back(Json{{"height_mm", nan}, {"order", {{2, 2}}}});
    EXPECT_EQ(normalise_island_levels(odd), (std::vector<IslandLevel>{{0.0, {{2, 2}}}}));
    EXPECT_EQ(normalise_island_levels(json_io::loads(R"([{"order": [[9, 9]]}])")),
              (std::vector<IslandLevel>{{0.0, {{9, 9}}}}));

    EXPECT_TRUE(normalise_island_levels(Json()).empty());
    EXPECT_TRUE(normalise_island_levels(json_io::loads("{}")).empty());
    EXPECT_THROW(normalise_island_levels(Json(3)), errors::TypeError);
    // One level whose anchor list is a number fails the whole reading.
    EXPECT_THROW(normalise_island_levels(json_io::loads(R"([{"height_mm": 1, "order": 5}])")), errors::TypeError);
}

TEST(IslandSequenceOrder, NearestAnchor) {
    const std::vector<Point2> anchors{{0, 0}, {10, 0}};
    EXPECT_EQ(path_island_index(centred_square(5, 0, 2), anchors), 0);  // tie: lower index
    EXPECT_EQ(path_island_index(centred_square(8, 3, 2), anchors), 1);
    // The two vertices average to (10, 1), which is 1 away from the second anchor.
    EXPECT_EQ(path_island_index({{9, 1}, {11, 1}}, anchors), 1);        // open path: vertex mean
    EXPECT_EQ(path_island_index({}, {{1, 1}, {0, 0}}), 1);              // empty path: (0, 0)
    // With no anchors the result is still 0, so it must not be used as an index without checking
    // that the list has entries.
    EXPECT_EQ(path_island_index(centred_square(8, 3, 2), {}), 0);
}
