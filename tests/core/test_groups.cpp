/*
 * Exercises contour grouping from records to printed table. Square contour records go into
 * build_contour_groups, which sorts them into bands by centroid, orders the bands and numbers the
 * groups from 1; order_groups then permutes finished groups without renumbering them.
 * apply_group_selection chains these steps with a textual number selection and returns the
 * surviving groups next to their contours and records. The helpers in the unnamed namespace build
 * inputs whose area, box and centroid can be worked out by hand, so expected values follow from
 * the coordinates.
 */
#include "core/groups.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"

using namespace murvane;
using namespace murvane::groups;
using contours::ContourInfo;

namespace {

// A record of a square contour of side `side` centred at (cx, cy).
ContourInfo info(int index, double cx, double cy, double side = 10.0) {
    // The box, area and perimeter all derive from the side, so a side of 0 gives a point with zero
    // area, as the extent and zero-area cases need.
    ContourInfo i;
    i.index = index;
    i.area_mm2 = side * side;
    i.perimeter_mm = 4.0 * side;
    i.min_x = cx - side / 2;
    i.max_x = cx + side / 2;
    i.min_y = cy - side / 2;
    i.max_y = cy + side / 2;
    i.centroid_x = cx;
    i.centroid_y = cy;
    return i;
}

GroupInfo group_at(int index, double cx, double cy) {
    // Sets the number and centroid and leaves the rest at its defaults; the orders expected below
    // follow from those values alone.
    GroupInfo g;
    g.index = index;
    g.centroid_x = cx;
    g.centroid_y = cy;
    return g;
}

std::vector<int> numbers(const std::vector<GroupInfo>& groups) {
    std::vector<int> out;
    for (const auto& g : groups) out.push_back(g.index);
    return out;
}

// Returns the message of the ValueError so that tests can compare exact wording. A call that
// throws nothing yields the marker text, which fails the comparison, and another exception type
// escapes and fails the test.
std::string value_error(const std::function<void()>& f) {
    try {
        f();
    } catch (const errors::ValueError& e) {
        return e.what();
    }
    return "<no ValueError>";
}

}  // namespace

TEST(GroupsBuild, EmptyRecordsGiveNoGroupsForAnyMode) {
    // Even the unknown mode "bogus" passes, because with no records the result is empty before the
    // mode matters.
    for (const char* mode : {"none", "rows", "grid", "bogus"}) EXPECT_TRUE(build_contour_groups({}, mode).empty());
}

TEST(GroupsBuild, NoneModeKeepsMemberOrder) {
    // Mode and size are left at their defaults here. The squares span x from -5 to 105, hence the
    // width of 110, and three areas of 100 and perimeters of 40 add up to 300 and 120.
    const auto groups = build_contour_groups({info(7, 0, 0), info(2, 50, 0), info(5, 100, 0)});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].index, 1);
    EXPECT_EQ(groups[0].key, "all");
    EXPECT_EQ(groups[0].contour_indices, (std::vector<int>{7, 2, 5}));
    EXPECT_EQ(groups[0].count, 3);
    EXPECT_DOUBLE_EQ(groups[0].total_area_mm2, 300.0);
    EXPECT_DOUBLE_EQ(groups[0].total_perimeter_mm, 120.0);
    EXPECT_DOUBLE_EQ(groups[0].width_mm, 110.0);
    EXPECT_DOUBLE_EQ(groups[0].centroid_x, 50.0);
}

TEST(GroupsBuild, RowBandsFollowTheCentroidFloor) {
    // With a band size of 250 the heights 0 and 249.9 fall in band 0, 250 opens band 1, and -0.1
    // goes to band -1. Truncation toward zero instead of floor would put -0.1 in band 0.
    const auto groups =
        build_contour_groups({info(1, 0, 0.0), info(2, 0, 249.9), info(3, 0, 250.0), info(4, 0, -0.1)}, "rows", 250.0);
    ASSERT_EQ(groups.size(), 3u);
    // Numbered from the top band down.
    EXPECT_EQ(groups[0].key, "(0, 1)");
    EXPECT_EQ(groups[0].contour_indices, (std::vector<int>{3}));
    EXPECT_EQ(groups[1].key, "(0, 0)");
    EXPECT_EQ(groups[1].contour_indices, (std::vector<int>{1, 2}));
    EXPECT_EQ(groups[2].key, "(0, -1)");
    EXPECT_EQ(numbers(groups), (std::vector<int>{1, 2, 3}));
}

TEST(GroupsBuild, ColumnsGridAndSizeFallback) {
    // In cells of 250 these land in (0, 0), (1, 0), (1, 1) and (-1, 1). Groups sort by falling
    // centroid height, then by rising x, so the two at y = 300 come first and x = -5 leads.
    const std::vector<ContourInfo> infos{info(1, 10, 10), info(2, 260, 10), info(3, 260, 300), info(4, -5, 300)};
    const auto grid = build_contour_groups(infos, "grid", 250.0);
    ASSERT_EQ(grid.size(), 4u);
    EXPECT_EQ(grid[0].key, "(-1, 1)");
    EXPECT_EQ(grid[1].key, "(1, 1)");
    EXPECT_EQ(grid[2].key, "(0, 0)");
    EXPECT_EQ(grid[3].key, "(1, 0)");
    // A zero, negative or absent size is no error: it gives the same groups as 250.
    for (double bad : {0.0, -10.0}) EXPECT_EQ(build_contour_groups(infos, "grid", bad), grid);
    EXPECT_EQ(build_contour_groups(infos, "grid", std::nullopt), grid);

    // Columns are sorted by centroid height too, not by column number. Column -1 leads because its
    // centroid is at y = 300, ahead of column 1 with a mean of 155 and column 0 at 10.
    const auto columns = build_contour_groups(infos, "columns", 250.0);
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].key, "(-1, 0)");
}

TEST(GroupsBuild, AutoPicksRowsForSquareExtent) {
    // Overall extent 1000 x 1000 -> rows; 1000 x 999.9 -> columns.
    auto extent = [](double height) {
        // Zero-sided squares keep the overall box exactly at the two centroids, so the height
        // passed in is the height compared.
        ContourInfo a = info(1, 0, 0, 0), b = info(2, 1000, height, 0);
        return std::vector<ContourInfo>{a, b};
    };
    // On a tie rows win. In both modes the far point lands in band 1000 / 250 = 4 and, being the
    // higher one, forms the first group.
    EXPECT_EQ(build_contour_groups(extent(1000.0), "auto", 250.0)[0].key, "(0, 4)");
    EXPECT_EQ(build_contour_groups(extent(999.9), "auto", 250.0)[0].key, "(4, 0)");
    EXPECT_EQ(build_contour_groups(extent(999.9), "auto", 250.0)[1].key, "(0, 0)");
}

TEST(GroupsBuild, UnknownModeIsCaseSensitive) {
    // The message repeats the mode as the caller wrote it, and the match is exact, so "Rows" is
    // not taken for "rows".
    EXPECT_EQ(value_error([] { build_contour_groups({info(1, 0, 0)}, "Rows"); }), "Unknown group mode: Rows");
}

TEST(GroupsBuild, EqualHeightsRunLeftToRightThenFirstSeen) {
    // All centroids are at y = 0, so x decides: the column holding x = 100 comes before the one
    // holding x = 600, although contour 1 is first in the input. Contours 2 and 3 coincide and
    // keep their input order.
    const auto groups = build_contour_groups({info(1, 600, 0), info(2, 100, 0), info(3, 100, 0)}, "columns", 250.0);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].contour_indices, (std::vector<int>{2, 3}));
    EXPECT_EQ(groups[1].contour_indices, (std::vector<int>{1}));
}

TEST(GroupsBuild, CentroidWeightingAndZeroAreaMean) {
    // Areas of 10000 and 1 weight the centres 0 and 100, giving 100 / 10001. The box ignores
    // weights and runs from -50 to 100.5.
    const auto weighted = build_contour_groups({info(1, 0, 0, 100.0), info(2, 100, 0, 1.0)});
    EXPECT_NEAR(weighted[0].centroid_x, 100.0 / 10001.0, 1e-12);
    EXPECT_DOUBLE_EQ(weighted[0].min_x, -50.0);
    EXPECT_DOUBLE_EQ(weighted[0].max_x, 100.5);

    auto flat = [](int index, double cx) {
        ContourInfo i = info(index, cx, 5.0, 0.0);
        i.area_mm2 = 0.0;
        return i;
    };
    // With a total area of 0 weighting would divide by zero, so the plain mean of the centres is
    // used: (0 + 30) / 2 = 15.
    const auto mean = build_contour_groups({flat(1, 0.0), flat(2, 30.0)});
    EXPECT_DOUBLE_EQ(mean[0].centroid_x, 15.0);
    EXPECT_DOUBLE_EQ(mean[0].total_area_mm2, 0.0);
}

TEST(GroupsOrder, DirectionalOrders) {
    // The four corners of a square make ties in both axes. Both vertical orders break them by
    // rising x, and both horizontal orders by falling y. "nearest" starts at group 1, where groups
    // 3 and 4 are equally far, and takes 3.
    const std::vector<GroupInfo> g{group_at(1, 0, 0), group_at(2, 100, 100), group_at(3, 0, 100), group_at(4, 100, 0)};
    const struct {
        const char* order;
        std::vector<int> expected;
    } cases[] = {
        {"natural", {1, 2, 3, 4}},       {"top-to-bottom", {3, 2, 1, 4}}, {"bottom-to-top", {1, 4, 3, 2}},
        {"left-to-right", {3, 1, 2, 4}}, {"right-to-left", {2, 4, 3, 1}}, {"nearest", {1, 3, 2, 4}},
    };
    for (const auto& c : cases) EXPECT_EQ(numbers(order_groups(g, c.order)), c.expected) << c.order;
    // The order name is checked even when there is nothing to order, and it is case-sensitive.
    EXPECT_EQ(value_error([] { order_groups({}, "Natural"); }), "Unknown group order: Natural");
}

TEST(GroupsOrder, SnakeRowsAndColumns) {
    const std::vector<GroupInfo> six{group_at(1, 0, 0),   group_at(2, 100, 0),   group_at(3, 200, 0),
                                     group_at(4, 0, 100), group_at(5, 100, 100), group_at(6, 200, 100)};
    // The top row runs left to right and the next one turns back, so the path goes from 6 straight
    // down to 3.
    EXPECT_EQ(numbers(order_groups(six, "snake-rows")), (std::vector<int>{4, 5, 6, 3, 2, 1}));

    const std::vector<GroupInfo> four{group_at(1, 0, 0), group_at(2, 0, 100), group_at(3, 100, 0),
                                      group_at(4, 100, 100)};
    // The left column runs downward, the next one upward.
    EXPECT_EQ(numbers(order_groups(four, "snake-columns")), (std::vector<int>{2, 1, 3, 4}));

    // Rows are keyed to 6 decimals: these two share a row and run by X.
    const std::vector<GroupInfo> close{group_at(1, 50, 100.0000002), group_at(2, 10, 100.0000001)};
    EXPECT_EQ(numbers(order_groups(close, "snake-rows")), (std::vector<int>{2, 1}));
    // The plain vertical order compares unrounded heights, so the difference of 1e-7 still puts
    // group 1 first.
    EXPECT_EQ(numbers(order_groups(close, "top-to-bottom")), (std::vector<int>{1, 2}));

    // Distinct heights: one group per row, top first.
    const std::vector<GroupInfo> stairs{group_at(1, 0, 0), group_at(2, 5, 30), group_at(3, 9, 10)};
    EXPECT_EQ(numbers(order_groups(stairs, "snake-rows")), (std::vector<int>{2, 3, 1}));
}

TEST(GroupsOrder, NearestTieTakesEarlier) {
    // From group 1 both neighbours are 10 away, and the one listed earlier is taken.
    const std::vector<GroupInfo> g{group_at(1, 0, 0), group_at(2, -10, 0), group_at(3, 10, 0)};
    EXPECT_EQ(numbers(order_groups(g, "nearest")), (std::vector<int>{1, 2, 3}));
}

TEST(GroupsSelection, PicksOrdersAndFlattens) {
    // Six contours in six row bands; group 1 is the top band (contour 6).
    std::vector<ContourInfo> infos;
    Contours contours;
    for (int k = 1; k <= 6; ++k) {
        infos.push_back(info(k, 0, 100.0 * k));
        contours.push_back({{0, 100.0 * k}});
    }
    // Group g holds contour 7 - g, so groups 2, 5 and 6 bring contours 5, 2 and 1. Groups keep the
    // numbers they got before selection, and groups_all still lists the ones left out.
    auto picked = apply_group_selection(contours, infos, "rows", 100.0, "2,5-6", "natural");
    EXPECT_EQ(numbers(picked.groups), (std::vector<int>{2, 5, 6}));
    EXPECT_EQ(picked.groups_all.size(), 6u);
    ASSERT_EQ(picked.infos.size(), 3u);
    EXPECT_EQ(picked.infos[0].index, 5);
    EXPECT_EQ(picked.contours[0], contours[4]);

    picked = apply_group_selection(contours, infos, "rows", 100.0, "6,5,2", "bottom-to-top");
    EXPECT_EQ(numbers(picked.groups), (std::vector<int>{6, 5, 2}));

    // Numbers beyond the last group match nothing and raise no error.
    picked = apply_group_selection(contours, infos, "rows", 100.0, "40-50", "natural");
    EXPECT_TRUE(picked.groups.empty());
    EXPECT_TRUE(picked.contours.empty());
    EXPECT_EQ(picked.groups_all.size(), 6u);

    // Blanks and commas only: not empty, yet no numbers.
    EXPECT_TRUE(apply_group_selection(contours, infos, "rows", 100.0, " , ,", "natural").contours.empty());
    // An empty selection text means no filter, in contrast to the separators above, which select
    // nothing.
    EXPECT_EQ(apply_group_selection(contours, infos, "rows", 100.0, "", "natural").contours.size(), 6u);
}

TEST(GroupsSelection, DuplicateContourNumbersEmitTheLaterPairOnce) {
    const std::vector<ContourInfo> infos{info(3, 0, 0), info(3, 10, 0), info(4, 20, 0)};
    const Contours contours{{{1, 1}}, {{2, 2}}, {{3, 3}}};
    // Contours and records are paired by position but looked up by contour number, so the second
    // pair numbered 3 replaces the first. Number 3 then comes out once, with the contour and the
    // centroid of the later pair.
    const auto picked = apply_group_selection(contours, infos);
    ASSERT_EQ(picked.contours.size(), 2u);
    EXPECT_EQ(picked.contours[0], contours[1]);
    EXPECT_DOUBLE_EQ(picked.infos[0].centroid_x, 10.0);
}

TEST(GroupsSelection, FailuresInStepOrder) {
    const std::vector<ContourInfo> infos{info(1, 0, 0)};
    // Mode, selection and order are all unusable here, and the mode is the one reported.
    EXPECT_EQ(value_error([&] { apply_group_selection({{}}, infos, "bad", 250.0, "x", "bad"); }),
              "Unknown group mode: bad");
    EXPECT_EQ(value_error([&] { apply_group_selection({{}}, infos, "none", 250.0, "1", "bad"); }),
              "Unknown group order: bad");
    // No records: the mode is not examined, the order still is.
    EXPECT_EQ(value_error([&] { apply_group_selection({}, {}, "bad", 250.0, std::nullopt, "bad"); }),
              "Unknown group order: bad");
    EXPECT_THROW(apply_group_selection({{}}, infos, "none", 250.0, "x", "bad"), errors::ValueError);
}

TEST(GroupsTable, HeaderRowAndShortenedIndices) {
    GroupInfo g;
    g.index = 1;
    g.count = 3;
    g.contour_indices = {1, 2, 3};
    g.width_mm = 120.0;
    g.height_mm = 80.0;
    // The table shows square metres: 12300 / 1,000,000 = 0.0123.
    g.total_area_mm2 = 12300.0;
    g.total_perimeter_mm = 560.0;
    g.max_x = 120.0;
    g.max_y = 80.0;
    const std::string header =
        "# | contours | size mm        | area m2 | perimeter mm | bbox min -> max | contour ids";
    EXPECT_EQ(header.size(), 86u);
    // Without groups the table is the header and its rule, with no line break at the end.
    EXPECT_EQ(format_group_table({}), header + "\n" + std::string(86, '-'));
    EXPECT_EQ(format_group_table({g}),
              header + "\n" + std::string(86, '-') + "\n" +
                  " 1 |        3 |   120.0 x 80.0    |  0.0123 |        560.0 | (0.0,0.0) -> (120.0,80.0) | 1-3");

    // Only rising runs with a step of 1 are joined, and two numbers are enough, as in 7-8. Falling
    // or repeated numbers stay separate.
    const struct {
        std::vector<int> in;
        std::string out;
    } cases[] = {{{1, 2, 3, 5, 7, 8}, "1-3,5,7-8"}, {{3, 2, 1}, "3,2,1"}, {{4, 4}, "4,4"}, {{}, ""}};
    for (const auto& c : cases) EXPECT_EQ(detail::format_indices(c.in), c.out);

    // Odd numbers never join, so the text outgrows the limit of 60. The three dots count toward
    // it: 57 characters of numbers remain, and here they end right after 41.
    std::vector<int> odd;
    for (int k = 1; k <= 99; k += 2) odd.push_back(k);
    const std::string cut = detail::format_indices(odd);
    EXPECT_EQ(cut.size(), 60u);
    EXPECT_EQ(cut.substr(cut.size() - 5), "41...");
    // Exactly at the limit stays whole.
    EXPECT_EQ(detail::format_indices({1, 3}, 3), "1,3");
}
