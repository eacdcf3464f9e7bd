/*
 * Checks the path from raw outlines to a chosen set: analyze_contours turns each outline into a
 * record, select_contours picks outlines by mode or by a number list read with parse_indices, and
 * format_contour_table prints the records. Records keep the input order and carry numbers starting
 * at 1, which the number lists refer to. Nesting depth decides the role, even for outer and odd
 * for hole, while the direction of the points does not affect it.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/contours.h"
#include "core/errors.h"

using namespace murvane;
using namespace murvane::contours;

namespace {

// Counter-clockwise rectangle, open.
Contour rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// Walking the points backwards keeps the shape but flips the sign of its area, which separates
// rules about direction from rules about size.
Contour reversed(Contour c) { return {c.rbegin(), c.rend()}; }

// Values stay in input order, so a test can compare them position by position with its own list.
std::vector<int> depths(const std::vector<ContourInfo>& infos) {
    std::vector<int> out;
    for (const auto& i : infos) out.push_back(i.nesting_depth);
    return out;
}

std::vector<std::string> roles(const std::vector<ContourInfo>& infos) {
    std::vector<std::string> out;
    for (const auto& i : infos) out.push_back(i.role);
    return out;
}

const std::string HEADER =
    "# | role  | pts | size mm       | area m2 | perimeter mm | bbox min -> max\n" + std::string(74, '-');

}  // namespace

TEST(ContourAnalysis, RecordOfRectangle) {
    const auto infos = analyze_contours({rect(0, 0, 100, 50)});
    ASSERT_EQ(infos.size(), 1u);
    // The perimeter is 2 * (100 + 50) = 300 and the area 100 * 50 = 5000 in square millimetres;
    // the conversion to square metres happens only in the printed table.
    const ContourInfo expected{1, 4, 300.0, 5000.0, 5000.0, 100.0, 50.0, 0.0, 0.0, 100.0, 50.0,
                               50.0, 25.0, "CCW", 0, "outer"};
    EXPECT_EQ(infos[0], expected);
    EXPECT_TRUE(analyze_contours({}).empty());
}

TEST(ContourAnalysis, NestingDependsOnContainmentNotOrder) {
    const Contour big = rect(0, 0, 100, 100);
    const Contour mid = rect(40, 40, 60, 60);
    const Contour small = rect(45, 45, 55, 55);
    struct Case {
        const char* name;
        Contours contours;
        std::vector<int> depths;
        std::vector<std::string> roles;
    };
    // Depth is the number of strictly larger outlines that contain this one's centroid. Equal
    // squares therefore do not enclose each other, and both copies inside the big one get depth 1,
    // not 1 and 2.
    const Case cases[] = {
        {"three levels", {big, mid, small}, {0, 1, 2}, {"outer", "hole", "outer"}},
        {"container listed last", {small, mid, big}, {2, 1, 0}, {"outer", "hole", "outer"}},
        {"identical squares", {mid, mid}, {0, 0}, {"outer", "outer"}},
        {"identical squares inside", {big, mid, reversed(mid)}, {0, 1, 1}, {"outer", "hole", "hole"}},
        // Two crossing outlines: the smaller counts as enclosed because its centroid is inside.
        {"crossing outlines", {big, rect(90, 40, 110, 60)}, {0, 1}, {"outer", "hole"}},
        // Centroid on the larger outline counts as inside.
        {"centroid on outline", {big, rect(-10, 40, 10, 60)}, {0, 1}, {"outer", "hole"}},
        {"side by side", {rect(0, 0, 10, 10), rect(20, 0, 35, 10)}, {0, 0}, {"outer", "outer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto infos = analyze_contours(c.contours);
        EXPECT_EQ(depths(infos), c.depths);
        EXPECT_EQ(roles(infos), c.roles);
        // The number is the position in the input plus one, even when a container comes after its
        // contents.
        for (std::size_t i = 0; i < infos.size(); ++i) EXPECT_EQ(infos[i].index, static_cast<int>(i + 1));
    }
}

TEST(ContourAnalysis, OrientationIsIndependentOfRole) {
    const auto infos = analyze_contours({reversed(rect(0, 0, 100, 100)), rect(10, 10, 20, 20)});
    EXPECT_EQ(infos[0].orientation, "CW");
    EXPECT_EQ(infos[0].signed_area_mm2, -10000.0);
    EXPECT_EQ(infos[0].area_mm2, 10000.0);
    EXPECT_EQ(infos[0].role, "outer");
    EXPECT_EQ(infos[1].orientation, "CCW");
    EXPECT_EQ(infos[1].role, "hole");
}

TEST(ContourAnalysis, DegenerateContours) {
    const Contour line{{10, 5}, {20, 5}, {30, 5}};
    const Contour empty{};
    const auto infos = analyze_contours({line, rect(0, 0, 100, 100), empty});
    // The zero-area line is enclosed through its vertex mean (20, 5) but encloses nothing.
    EXPECT_EQ(infos[0].area_mm2, 0.0);
    // Only a positive signed area gives CCW, so an area of zero falls to CW.
    EXPECT_EQ(infos[0].orientation, "CW");
    EXPECT_EQ(infos[0].points, 3);
    EXPECT_EQ(infos[0].centroid_x, 20.0);
    EXPECT_EQ(infos[0].nesting_depth, 1);
    EXPECT_EQ(infos[1].nesting_depth, 0);
    // The empty contour's centroid (0, 0) lies on the square's corner.
    const ContourInfo empty_info{3, 0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, "CW", 1, "hole"};
    EXPECT_EQ(infos[2], empty_info);
    // The point count leaves out a closing copy. A lone point is its own first and last, so 1 - 1
    // = 0.
    EXPECT_EQ(analyze_contours({{{3, 4}}})[0].points, 0);
}

TEST(ContourAnalysis, OpenAndClosedFormsGiveEqualRecords) {
    const Contour open{{0, 0}, {40, 0}, {40, 30}, {10, 30}};
    Contour closed = open;
    closed.push_back(open.front());
    const Contour outer = rect(-5, -5, 100, 100);
    // The outer rectangle makes nesting part of the comparison: a doubled first point must change
    // neither the centroid nor the depth. The count stays 4 although the closed form stores 5
    // points.
    EXPECT_EQ(analyze_contours({outer, open}), analyze_contours({outer, closed}));
    EXPECT_EQ(analyze_contours({open})[0].points, 4);
}

// A closed copy that stops within 1e-6 of its first point leaves the ray test one crossing
// short just above its first point: far to the left still counts as inside. The analysis must
// keep that verdict even though the point lies outside the box.
TEST(ContourAnalysis, NearlyClosedContainerKeepsThePointTestVerdict) {
    // The left side is missing between y = 0 and 1e-7. At y = 5e-8 a ray going right from x = -100
    // meets only the side at x = 10: one crossing, which is odd and so inside. A quick rejection
    // by bounding box would lose this verdict.
    const Contour nearly{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 1e-7}};
    const Contour far_left{{-101, 5e-8}, {-100, 5e-8}, {-99, 5e-8}};
    // A precondition for the depth check below: the direct point test must itself give this
    // verdict.
    ASSERT_TRUE(point_in_polygon(centroid(far_left), nearly));
    EXPECT_EQ(depths(analyze_contours({nearly, far_left})), (std::vector<int>{0, 1}));
}

// Compares the analysis with a plain loop over all pairs, 160 * 159 = 25440 of them, so any
// shortcut inside analyze_contours must leave the depths unchanged.
TEST(ContourAnalysis, MatchesThePairwiseDefinition) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pos(0.0, 200.0);
    std::uniform_real_distribution<double> size(0.5, 60.0);
    std::uniform_real_distribution<double> wobble(0.5, 1.0);
    Contours contours;
    for (int k = 0; k < 160; ++k) {
        const double cx = pos(rng), cy = pos(rng), r = size(rng);
        // Corner counts cycle from 3 to 11.
        const int corners = 3 + k % 9;
        Contour c;
        for (int j = 0; j < corners; ++j) {
            const double a = 6.283185307179586 * j / corners;
            c.push_back({cx + r * wobble(rng) * std::cos(a), cy + r * wobble(rng) * std::sin(a)});
        }
        // Every third outline is closed and every fifth runs clockwise, so multiples of 15 are
        // both. The reference below has to use absolute areas for that reason.
        if (k % 3 == 0) c.push_back(c.front());
        if (k % 5 == 0) c = reversed(c);
        contours.push_back(c);
    }
    const auto infos = analyze_contours(contours);
    for (std::size_t i = 0; i < contours.size(); ++i) {
        const double a = std::fabs(signed_area(contours[i]));
        const Point2 c = centroid(contours[i]);
        int depth = 0;
        for (std::size_t o = 0; o < contours.size(); ++o) {
            // Strictly larger is part of the definition: with "at least as large", two equal
            // outlines would each enclose the other.
            if (o != i && std::fabs(signed_area(contours[o])) > a && point_in_polygon(c, contours[o])) ++depth;
        }
        EXPECT_EQ(infos[i].nesting_depth, depth) << "contour " << i + 1;
    }
}

TEST(ContourAnalysis, ParseIndices) {
    struct Case {
        const char* text;
        std::vector<std::int64_t> expected;
    };
    // Numbers keep the order of their first appearance and repeats are dropped, so "3, 1-3" gives
    // 3, 1, 2. A range may be written backwards but expands upwards. It splits at the first dash
    // after its first number, so "2--1" runs from -1 to 2.
    const Case cases[] = {
        {"", {}},
        {"1,3,5-7", {1, 3, 5, 6, 7}},
        {"7-5", {5, 6, 7}},
        {"3, 1-3", {3, 1, 2}},
        {" 2 , ,2,", {2}},
        {"1,1,1", {1}},
        {"3,1", {3, 1}},
        {"5-5", {5}},
        {" 5 - 7 ", {5, 6, 7}},
        {"+4,0,12", {4, 0, 12}},
        {",,,", {}},
        {"2--1", {-1, 0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_indices(c.text), c.expected);
    }
}

TEST(ContourAnalysis, ParseIndicesRefusals) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The literal messages follow the wording of Python's int(). The size limit counts numbers
    // before repeats are dropped: two ranges of 600000 make 1200000 and are refused although only
    // 600000 differ. The last range holds 2^63 numbers, one more than a signed 64-bit count can
    // hold, so the limit check must not overflow.
    const Case cases[] = {
        {"x", "invalid literal for int() with base 10: 'x'"},
        {"1, x2", "invalid literal for int() with base 10: 'x2'"},
        {"5-", "invalid literal for int() with base 10: ''"},
        {"-2", "invalid literal for int() with base 10: ''"},
        {"1-3-5", "invalid literal for int() with base 10: '3-5'"},
        {"1.5", "invalid literal for int() with base 10: '1.5'"},
        {"99999999999999999999", "Number out of range: '99999999999999999999'"},
        {"1-1000000000", "Number list '1-1000000000' expands to more than 1000000 numbers."},
        {"1-1000001", "Number list '1-1000001' expands to more than 1000000 numbers."},
        {"1-600000,1-600000", "Number list '1-600000,1-600000' expands to more than 1000000 numbers."},
        {"0-9223372036854775807", "Number list '0-9223372036854775807' expands to more than 1000000 numbers."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_indices(c.text);
            // Without this line a call that accepts the text would pass the test unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const errors::ValueError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // Exactly one million is still accepted; the limit refuses only what goes beyond it.
    EXPECT_EQ(parse_indices("1-1000000").size(), 1000000u);
}

TEST(ContourAnalysis, SelectContours) {
    const Contour big = rect(0, 0, 100, 100);
    const Contour hole{{10, 10}, {30, 10}, {30, 30}, {10, 30}};  // open, must stay open
    const Contour island = rect(15, 15, 20, 20);
    const Contours three{big, hole, island};
    struct Case {
        const char* mode;
        std::optional<std::string_view> indices;
        std::vector<int> picked;
    };
    // A number list with content overrides the mode, so even "nonsense" is accepted beside "2".
    // The result follows the input order, not the list: "3,1,3" gives 1 and 3. Numbers without a
    // contour are passed over, and a list of separators alone selects nothing.
    const Case cases[] = {
        {"all", std::nullopt, {1, 2, 3}},
        {"all", "", {1, 2, 3}},
        {"outer-only", std::nullopt, {1, 3}},
        {"holes-only", std::nullopt, {2}},
        {"largest", std::nullopt, {1}},
        {"nonsense", "2", {2}},
        {"ALL", "3,1,3", {1, 3}},
        {"all", "99", {}},
        {"all", " , ", {}},
        {"all", "0-2", {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " / " + std::string(c.indices.value_or("<none>")));
        const auto sel = select_contours(three, c.mode, c.indices);
        // all_infos describes the full input whatever was picked, so depths and roles are worked
        // out before the selection and not among the chosen outlines.
        EXPECT_EQ(sel.all_infos, analyze_contours(three));
        ASSERT_EQ(sel.infos.size(), c.picked.size());
        ASSERT_EQ(sel.contours.size(), c.picked.size());
        for (std::size_t i = 0; i < c.picked.size(); ++i) {
            EXPECT_EQ(sel.infos[i].index, c.picked[i]);
            // Numbers start at 1, hence the -1. The outline must come back exactly as given,
            // without a closing point added.
            EXPECT_EQ(sel.contours[i], three[static_cast<std::size_t>(c.picked[i] - 1)]);
        }
    }
    // Both squares have an area of 100 regardless of direction, and the first one wins the tie.
    const auto tie = select_contours({rect(0, 0, 10, 10), reversed(rect(50, 0, 60, 10))}, "largest");
    ASSERT_EQ(tie.infos.size(), 1u);
    EXPECT_EQ(tie.infos[0].index, 1);
    // Asking for the largest of no contours gives empty lists and does not throw.
    const auto none = select_contours({}, "largest");
    EXPECT_TRUE(none.contours.empty() && none.infos.empty() && none.all_infos.empty());
    // Mode names must match exactly, including case and spaces. "ALL" passed above only because a
    // number list was given and the mode was not used.
    for (const char* mode : {"ALL", " all", "largest ", ""}) {
        try {
            select_contours(three, mode);
            ADD_FAILURE() << mode;
        } catch (const errors::ValueError& e) {
            EXPECT_EQ(std::string(e.what()), "Unknown contour mode: " + std::string(mode));
        }
    }
    EXPECT_THROW(select_contours(three, "all", "x"), errors::ValueError);
}

TEST(ContourAnalysis, FormatContourTable) {
    const auto infos = analyze_contours({rect(0, 0, 100, 50), rect(10, 10, 30, 20)});
    // Areas are printed in square metres: 5000 / 1000000 = 0.0050 and 200 / 1000000 = 0.0002. The
    // text ends without a line break, so the empty table is the header alone.
    EXPECT_EQ(format_contour_table(infos),
              HEADER +
                  "\n 1 | outer |   4 |   100.0 x 50.0    |  0.0050 |        300.0 | (0.0,0.0) -> (100.0,50.0)"
                  "\n 2 | hole  |   4 |    20.0 x 10.0    |  0.0002 |         60.0 | (10.0,10.0) -> (30.0,20.0)");
    EXPECT_EQ(format_contour_table({}), HEADER);

    // Exact halves go to the even digit; long values widen their columns.
    ContourInfo wide{123, 1500, 12345678901.25, 2.5e10, -2.5e10, 12345678.25, 0.75, -0.25, 0.75,
                     12345678.0, 1.5, 0.0, 0.0, "CW", 1, "hole"};
    EXPECT_EQ(format_contour_table({wide}),
              HEADER + "\n123 | hole  | 1500 | 12345678.2 x 0.8     | 25000.0000 | 12345678901.2 | (-0.2,0.8) -> "
                       "(12345678.0,1.5)");
}
