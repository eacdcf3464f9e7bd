// Model import pieces: kinds, cancel, SVG transforms, lengths, curves and path data, and the
// two writers (DXF polylines, converted-mesh STL).
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "core/dxf_import.h"
#include "core/format_import.h"
#include "format_import_test_support.h"

namespace errors = murvane::errors;
namespace cancel = murvane::cancel;
namespace dxf_import = murvane::dxf_import;
using namespace murvane::format_import;
using namespace murvane::format_import::detail;
using namespace murvane::import_test;
namespace fs = std::filesystem;

namespace {

// The kind follows the extension of the last path component, whatever its case: part.svg.stl is 3d
// by its last suffix, models.stl/part has no kind because the folder does not count, and .stl is a
// bare name without an extension.
TEST(ModelKind, SuffixOfTheFinalNameOnly) {
    const struct {
        const char* path;
        const char* kind;  // nullptr: no kind
    } cases[] = {
        {"part.stl", "3d"},         {"PART.STL", "3d"},          {"a/b/model.3MF", "3d"},   {"x.obj", "3d"},
        {"drawing.Svg", "2d"},      {"plan.dxf", "2d"},          {"part.svg.stl", "3d"},    {"drawing.dxf.bak", nullptr},
        {"models.stl/part", nullptr}, {"noext", nullptr},        {"ends.", nullptr},        {".stl", nullptr},
        {"model.STEP", nullptr},    {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto kind = model_kind(c.path);
        EXPECT_EQ(kind.value_or("none"), c.kind ? c.kind : "none") << c.path;
    }
}

TEST(ImportCancel, FlagStatesAndErrorFamily) {
    EXPECT_NO_THROW(check_cancel(nullptr));
    cancel::CancelFlag flag;
    EXPECT_NO_THROW(check_cancel(&flag));
    flag.set();
    try {
        check_cancel(&flag);
        FAIL() << "no cancel";
    } catch (const ImportFormatError& e) {
        // ImportCancelled is also an ImportFormatError, so a caller that treats a cancel
        // differently has to catch it first, or the general handler takes it.
        EXPECT_NE(dynamic_cast<const ImportCancelled*>(&e), nullptr);
        EXPECT_STREQ(e.what(), "Импорт отменён пользователем.");
    }
}

// ---- SVG transforms and lengths ----

void expect_mat(const Mat2& m, const Mat2& want, const std::string& what) {
    for (int i = 0; i < 6; ++i) EXPECT_EQ(m[i], want[i]) << what << " field " << i;
}

// A matrix is held as a, b, c, d, e, f with x' = a*x + c*y + e and y' = b*x + d*y + f. Malformed
// input raises no error: an unknown function is skipped, too few arguments leave the identity, and
// surplus numbers are ignored. In translate(1-2) the sign starts a second number, giving 1 and -2.
TEST(SvgTransform, ListsAndFunctions) {
    const Mat2 id{1, 0, 0, 1, 0, 0};
    // 45 degrees is not exact in radians, and its tangent comes out one step below 1; writing 1.0
    // here would fail the exact comparison in expect_mat.
    const double tan45 = 0.9999999999999999;
    const struct {
        std::optional<std::string> text;
        Mat2 want;
    } cases[] = {
        {std::nullopt, id},
        {"", id},
        {"translate(10", id},
        {"translate(10)", {1, 0, 0, 1, 10, 0}},
        {"translate(1-2)", {1, 0, 0, 1, 1, -2}},
        {"scale(2)", {2, 0, 0, 2, 0, 0}},
        {"scale(2, 3)", {2, 0, 0, 3, 0, 0}},
        {"scale()", id},
        {"translate(10,20) scale(2)", {2, 0, 0, 2, 10, 20}},
        {"scale(2) translate(10,20)", {2, 0, 0, 2, 20, 40}},
        {"rotate()", id},
        {"matrix(1 2 3 4 5)", id},
        {"matrix(1,2,3,4,5,6,7)", {1, 2, 3, 4, 5, 6}},
        {"skewX(45)", {1, 0, tan45, 1, 0, 0}},
        {"SKEWY(45)", {1, tan45, 0, 1, 0, 0}},
        {"skewX()", id},
        {"foo(3) translate(5)", {1, 0, 0, 1, 5, 0}},
        {"translate\n (1e1, .5) ,, scale(5.)", {5, 0, 0, 5, 10, 0.5}},
        {"translate(10 20 scale(2)", {1, 0, 0, 1, 10, 20}},
    };
    for (const auto& c : cases) {
        const auto text = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
        expect_mat(parse_svg_transform(text), c.want, c.text.value_or("<none>"));
    }
    // The rightmost function acts first: (1,1) is scaled to (2,2) and then moved to (12,22). In
    // the reverse order below it is moved to (11,21) and then scaled to (22,42).
    const Point a = mat2_apply(parse_svg_transform("translate(10,20) scale(2)"), {1, 1});
    EXPECT_EQ(a, (Point{12, 22}));
    const Point b = mat2_apply(parse_svg_transform("scale(2) translate(10,20)"), {1, 1});
    EXPECT_EQ(b, (Point{22, 42}));
}

TEST(SvgTransform, RotationsAboutACentre) {
    // The cosine of 90 degrees is about 6e-17 in doubles, not 0, so rotated points need a
    // tolerance.
    const auto near = [](Point p, Point want) {
        EXPECT_NEAR(p[0], want[0], 1e-12);
        EXPECT_NEAR(p[1], want[1], 1e-12);
    };
    near(mat2_apply(parse_svg_transform("rotate(90)"), {1, 0}), {0, 1});
    // Relative to the centre (10,0) the point is (10,0), turns to (0,10) and goes back to (10,10).
    // The centre itself stays put, and when just one centre coordinate is given the turn is about
    // the origin.
    near(mat2_apply(parse_svg_transform("rotate(90, 10, 0)"), {20, 0}), {10, 10});
    near(mat2_apply(parse_svg_transform("rotate(90, 10, 0)"), {10, 0}), {10, 0});
    near(mat2_apply(parse_svg_transform("rotate(90, 10)"), {1, 0}), {0, 1});
    // The element's own transform acts first when composed under its parent's.
    const Mat2 m = mat2_mul(parse_svg_transform("translate(100,0)"), parse_svg_transform("rotate(90)"));
    near(mat2_apply(m, {1, 0}), {100, 1});
}

// A length is a leading number and a unit, converted to millimetres at 96 pixels an inch unless a
// resolution is given. A missing or unrecognised unit counts as pixels, and so do % and em here:
// 50% gives 50 * 25.4 / 96 = 13.229. Text that does not start with a number has no value; in "1,5"
// reading stops at the comma and leaves 1.
TEST(SvgLength, UnitsAndMalformedTexts) {
    const struct {
        std::optional<std::string> text;
        std::optional<double> mm;
    } cases[] = {
        {"10mm", 10.0},         {"  12.5 cm", 125.0},   {"1in", 25.4},          {"72pt", 25.4},
        {"6pc", 25.4},          {"96", 25.4},           {"96px", 25.4},         {"+4PC", 16.933333333333334},
        {"-3pt", -1.0583333333333331}, {"50%", 13.229166666666666}, {"2em", 0.5291666666666667},
        {"10mmx", 10 * 25.4 / 96}, {"12.", 12 * 25.4 / 96}, {"1,5", 25.4 / 96}, {"1e1mm", 10.0},
        {"1m", 1000.0},         {std::nullopt, std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt},
        {"abc", std::nullopt},  {"mm10", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto text = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
        const auto got = svg_length(text);
        ASSERT_EQ(got.has_value(), c.mm.has_value()) << c.text.value_or("<none>");
        if (got) {
            EXPECT_NEAR(*got, *c.mm, 1e-12) << *c.text;
        }
    }
    EXPECT_NEAR(*svg_length("72", 72.0), 25.4, 1e-12);
    EXPECT_NEAR(*svg_length("1in", 72.0), 25.4, 1e-12);  // fixed units ignore the resolution
}

// ---- curves ----

TEST(SvgCurves, CubicSamples) {
    // Samples sit at t = i/16 for i from 1 to 16; the start point is left out, so the result can
    // be appended to a path that already ends there. Evenly spaced control points make x = 3t, so
    // sample 8 lies at 1.5.
    const auto pts = cubic({0, 0}, {1, 0}, {2, 0}, {3, 0});
    ASSERT_EQ(pts.size(), 16u);
    for (int i = 1; i <= 16; ++i) {
        EXPECT_DOUBLE_EQ(pts[i - 1][0], 3.0 * i / 16) << i;
        EXPECT_EQ(pts[i - 1][1], 0.0);
    }
    const auto curve = cubic({0.3, 0.7}, {5, 9}, {-4, 2}, {1.1, 2.2});
    EXPECT_EQ(curve.back(), (Point{1.1, 2.2}));
    EXPECT_NE(curve.front(), (Point{0.3, 0.7}));
    const auto same = cubic({2, 2}, {2, 2}, {2, 2}, {2, 2});
    EXPECT_EQ(same, std::vector<Point>(16, Point{2, 2}));
    // The step count is the number of points returned: one step gives the end point alone, zero or
    // a negative count gives nothing.
    EXPECT_EQ(cubic({0, 0}, {1, 1}, {2, 2}, {3, 4}, 1), (std::vector<Point>{{3, 4}}));
    EXPECT_TRUE(cubic({0, 0}, {1, 1}, {2, 2}, {3, 4}, 0).empty());
    EXPECT_TRUE(cubic({0, 0}, {1, 1}, {2, 2}, {3, 4}, -2).empty());
}

TEST(SvgCurves, ArcCentreAndCounts) {
    // A chord of 10 with radius 5 puts the centre at (5,0). The half turn is cut into 11 equal
    // steps of about 16.4 degrees, so the first point has x = 5 - 5*cos(16.4) = 0.2025; the start
    // is left out, as in cubic.
    const auto half = svg_arc({0, 0}, 5, 5, 0, false, true, {10, 0});
    ASSERT_EQ(half.size(), 11u);
    EXPECT_NEAR(half[0][0], 0.2025351319275126, 1e-12);
    EXPECT_NEAR(half[0][1], -1.4086627842071469, 1e-12);
    EXPECT_NEAR(half.back()[0], 10, 1e-12);
    EXPECT_NEAR(half.back()[1], 0, 1e-12);
    for (const auto& p : half) EXPECT_NEAR(std::hypot(p[0] - 5, p[1]), 5, 1e-9);
    for (const auto& p : svg_arc({0, 0}, 5, 5, 0, false, false, {10, 0})) EXPECT_GE(p[1], -1e-9);
    EXPECT_EQ(svg_arc({0, 0}, 1, 1, 0, false, true, {10, 0}), half);  // radii scaled up by 5

    const auto quarter = svg_arc({10, 0}, 10, 10, 0, false, true, {0, 10});
    ASSERT_EQ(quarter.size(), 6u);
    for (const auto& p : quarter) EXPECT_NEAR(std::hypot(p[0], p[1]), 10, 1e-9);
    // The same ends and radius with the large-arc flag move the centre from (0,0) to (10,10) and
    // the sweep from 90 to 270 degrees, hence 16 points in place of 6.
    const auto long_way = svg_arc({10, 0}, 10, 10, 0, true, true, {0, 10});
    ASSERT_EQ(long_way.size(), 16u);
    for (const auto& p : long_way) EXPECT_NEAR(std::hypot(p[0] - 10, p[1] - 10), 10, 1e-9);

    // A zero radius turns the arc into a straight line to its end, and equal end points leave that
    // one point; neither case defines a centre.
    EXPECT_EQ(svg_arc({0, 0}, 0, 5, 0, false, true, {10, 0}), (std::vector<Point>{{10, 0}}));
    EXPECT_EQ(svg_arc({5, 5}, 3, 3, 0, false, true, {5, 5}), (std::vector<Point>{{5, 5}}));
    // Equality is exact, so a full turn of the axes must leave no rounding trace in the points.
    EXPECT_EQ(svg_arc({0, 0}, 5, 5, -360, false, true, {10, 0}), half);
}

// ---- path data ----

using Sub = std::pair<std::vector<Point>, bool>;

// Subpaths come as points plus a closed flag, and closing appends the start point. After Z the pen
// is back at that start, so a following L opens a new subpath at (0,0), while bare numbers after Z
// are dropped. Numbers may touch: 1e1-2.5.5 reads as 10, -2.5 and 0.5.
TEST(SvgPath, EdgeCases) {
    const Sub tri{{{0, 0}, {10, 0}, {10, 10}, {0, 0}}, true};
    const struct {
        const char* data;
        std::vector<Sub> want;
    } cases[] = {
        {"", {}},
        {"10 20 L 5 5", {}},
        {"M 10 20", {{{{10, 20}}, false}}},
        {"M0 0 L10 0 L10 10 Z", {tri}},
        {"M5 5 Z", {{{{5, 5}, {5, 5}}, true}}},
        {"m 1 1 2 2", {{{{1, 1}, {3, 3}}, false}}},
        {"M 0 0 10 10 20 20", {{{{0, 0}, {10, 10}, {20, 20}}, false}}},
        {"M0 0 M5 5 L6 6", {{{{0, 0}}, false}, {{{5, 5}, {6, 6}}, false}}},
        {"M0 0 L10 0 L10 10 Z m 1 1 l 2 0", {tri, {{{1, 1}, {3, 1}}, false}}},
        {"M0 0 L10 0 L10 10 Z L 5 5", {tri, {{{0, 0}, {5, 5}}, false}}},
        {"M0 0 L10 0 L10 10 Z 5 5", {tri}},
        {"M0 0 L10 10 X 1 2", {{{{0, 0}, {10, 10}}, false}}},
        {"M0 0 L10", {{{{0, 0}}, false}}},
        {"M1 2 H5 V7 h 1 v 1", {{{{1, 2}, {5, 2}, {5, 7}, {6, 7}, {6, 8}}, false}}},
        {"M1e1-2.5.5 10", {{{{10, -2.5}, {0.5, 10}}, false}}},
        {"M0 0 A0 5 0 0 1 10 0", {{{{0, 0}, {10, 0}}, false}}},
        {"M5 5 A3 3 0 0 1 5 5", {{{{5, 5}, {5, 5}}, false}}},
        {"M0 0 A5 5 0 01 10 0", {{{{0, 0}}, false}}},  // flags written together: one number short
        {"M0,0L10,0e", {{{{0, 0}, {10, 0}}, false}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_svg_path(c.data), c.want) << c.data;
    // A number missing before another command is an error, whereas "M0 0 L10" in the table, cut at
    // the end of the text, just loses the incomplete point.
    EXPECT_THROW(parse_svg_path("M0 0 L 10 C 1 2 3 4 5 6"), errors::ValueError);
}

TEST(SvgPath, CurvesAndSmoothControlPoints) {
    // A quadratic curve adds 12 samples to the start point, which makes 13; index 6 is t = 0.5,
    // where 0.5 * (5,10) + 0.25 * (10,0) = (5,5).
    auto q = parse_svg_path("M0 0 Q5 10 10 0");
    ASSERT_EQ(q.size(), 1u);
    ASSERT_EQ(q[0].first.size(), 13u);
    EXPECT_EQ(q[0].first[6], (Point{5, 5}));
    EXPECT_EQ(q[0].first.back(), (Point{10, 0}));

    auto c = parse_svg_path("M0 0 C0 10 10 10 10 0")[0].first;
    ASSERT_EQ(c.size(), 17u);
    EXPECT_NEAR(c[8][0], 5, 1e-12);
    EXPECT_NEAR(c[8][1], 7.5, 1e-12);

    // T mirrors the previous control point (5,10) about (10,0) to (15,-10). Index 18 is 12 + 6,
    // the middle of the second curve, at (15,-5).
    auto t = parse_svg_path("M0 0 Q5 10 10 0 T20 0")[0].first;
    ASSERT_EQ(t.size(), 25u);
    EXPECT_NEAR(t[18][0], 15, 1e-12);
    EXPECT_NEAR(t[18][1], -5, 1e-12);

    // An S after a Q takes the current point as its first control point.
    auto s = parse_svg_path("M0 0 Q5 10 10 0 S 20 10 20 0")[0].first;
    const auto expected = cubic({10, 0}, {10, 0}, {20, 10}, {20, 0});
    ASSERT_EQ(s.size(), 13u + 16u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), s.begin() + 13));
    // An S after a C reflects the C's second control point.
    auto cs = parse_svg_path("M0 0 C0 10 10 10 10 0 s 10 -10 10 0")[0].first;
    // The mirrored point is (10,10) taken about (10,0), giving (10,-10); the relative pairs are
    // then added to (10,0). Offset 17 skips the start and the 16 samples of the first curve.
    const auto reflected = cubic({10, 0}, {10, -10}, {20, -10}, {20, 0});
    EXPECT_TRUE(std::equal(reflected.begin(), reflected.end(), cs.begin() + 17));
    // Relative curve pairs all count from the segment's start point.
    auto rel = parse_svg_path("M1 1 c 0 1 1 1 1 0")[0].first;
    EXPECT_EQ(rel.back(), (Point{2, 1}));
}

// ---- DXF writer ----

TEST(DxfWriter, ByteOutput) {
    ScratchDir dir;
    const fs::path target = dir.path / "sub" / "drawing.dxf";
    const std::vector<Polyline> lines{{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, true},
                                      {{{1.0 / 3, 2.0 / 3}, {0.1 + 0.2, -0.0}}, false}};
    EXPECT_EQ(write_dxf(target, lines), 2);
    const std::string vertex = "0\nVERTEX\n8\n0\n10\n";
    const auto v = [&](const char* x, const char* y) { return vertex + x + "\n20\n" + y + "\n30\n0\n"; };
    // The closing copy of the first point is not written; flag 70 = 1 stands for it, so five
    // points make four vertices. Numbers take nine significant digits, which turns 0.1 + 0.2 into
    // 0.3, and a negative zero keeps its sign.
    const std::string want = "0\nSECTION\n2\nHEADER\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n"
                             "0\nPOLYLINE\n8\n0\n66\n1\n70\n1\n" +
                             v("0", "0") + v("10", "0") + v("10", "10") + v("0", "10") +
                             "0\nSEQEND\n0\nPOLYLINE\n8\n0\n66\n1\n70\n0\n" + v("0.333333333", "0.666666667") +
                             v("0.3", "-0") + "0\nSEQEND\n0\nENDSEC\n0\nEOF\n";
    EXPECT_EQ(read_text(target), want);
    EXPECT_FALSE(fs::exists(dir.path / "sub" / "drawing.dxf.tmp"));
}

// Trailing zeros are dropped, and exponent form starts below 1e-4 and at 1e9, so 0.00025 stays
// plain and 0.00001 does not.
TEST(DxfWriter, NumberFormat) {
    ScratchDir dir;
    const struct {
        double value;
        const char* text;
    } cases[] = {{12.5, "12.5"}, {0.00025, "0.00025"}, {0.00001, "1e-05"}, {1e9, "1e+09"},
                 {1234567890, "1.23456789e+09"}, {100.0, "100"}, {-2.5e-7, "-2.5e-07"}};
    for (const auto& c : cases) {
        write_dxf(dir.path / "n.dxf", {{{{c.value, 0}, {c.value, 1}}, false}});
        const auto polys = read_dxf_polylines(dir.path / "n.dxf");
        ASSERT_EQ(polys.size(), 1u);
        EXPECT_EQ(polys[0].points[0].first, c.text) << c.value;
    }
}

// Points within 1e-8 of the last point kept are dropped, then a closed line loses a final point
// that matches its first. An open line needs two points to survive, a closed one three. In the
// drift case 0.6e-8 goes and 1.2e-8 is measured from 0, not from the dropped point, so it stays.
TEST(DxfWriter, Cleaning) {
    ScratchDir dir;
    const fs::path target = dir.path / "c.dxf";
    const struct {
        std::vector<Point> points;
        bool closed;
        std::size_t kept;  // 0: skipped
    } cases[] = {
        {{{0, 0}, {1e-8, 0}, {1, 0}}, false, 2},               // exactly 1e-08 away: dropped
        {{{0, 0}, {1.1e-8, 0}}, false, 2},                     // a little farther: kept
        {{{0, 0}, {0.6e-8, 0}, {1.2e-8, 0}}, false, 2},        // drift compared with the kept point
        {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, true, 4},
        {{{0, 0}, {1, 0}, {0, 0}}, true, 0},                   // two left after the closing point
        {{{0, 0}, {1, 0}}, true, 0},
        {{{0, 0}, {1, 0}, {1, 1}, {0.9e-8, 0}, {-0.9e-8, 0}}, true, 4},  // only one closing point goes
        {{{0, 0}, {1, 0}, {1, 1}, {0, 0}}, false, 4},          // open: the return stays
        {{{0, 0}, {1, 1}, {0, 0}, {1, -1}, {0, 0}}, false, 5}, // figure eight keeps every visit
        {{{3, 3}}, false, 0},
        {{{3, 3}, {3, 3}, {3, 3 + 1e-9}}, false, 0},
    };
    for (const auto& c : cases) {
        // Without a second, valid line a skipped case would leave nothing to write, and write_dxf
        // would throw instead of producing a file to inspect.
        const Polyline keeper{{{100, 100}, {200, 100}}, false};
        write_dxf(target, {{c.points, c.closed}, keeper});
        const auto polys = read_dxf_polylines(target);
        if (c.kept == 0) {
            ASSERT_EQ(polys.size(), 1u);
        } else {
            ASSERT_EQ(polys.size(), 2u);
            EXPECT_EQ(polys[0].points.size(), c.kept);
            EXPECT_EQ(polys[0].closed, c.closed);
        }
    }
    EXPECT_EQ(write_dxf(target, {{{{0, 0}}, false}, {{{0, 0}, {5, 5}}, false}}), 1);
}

TEST(DxfWriter, NothingLeftWritesNothing) {
    ScratchDir dir;
    const fs::path target = dir.path / "new" / "d.dxf";
    for (const auto& input : {std::vector<Polyline>{}, std::vector<Polyline>{{{{1, 1}, {1, 1}}, false}, {{{0, 0}, {1, 0}}, true}}}) {
        try {
            write_dxf(target, input);
            FAIL() << "no error";
        } catch (const ImportFormatError& e) {
            EXPECT_STREQ(e.what(), "В файле не найдены векторные контуры.");
        }
    }
    // The parent folder is created even though the call fails, and it is left empty, with neither
    // a target nor a temporary in it.
    EXPECT_TRUE(fs::is_directory(target.parent_path()));
    EXPECT_TRUE(fs::is_empty(target.parent_path()));
}

TEST(DxfWriter, ReadsBackThroughTheDrawingReader) {
    ScratchDir dir;
    const fs::path target = dir.path / "round.dxf";
    write_dxf(target, {{{{0, 0}, {20, 0}, {20, 10}, {0, 10}}, true}, {{{30, 0}, {40, 5}, {50, 0}}, false}});
    const auto result = dxf_import::import_dxf_contours(target);
    ASSERT_EQ(result.contours.size(), 1u);
    // The reader closes a contour by repeating its first point, so four points written come back
    // as five.
    const dxf_import::Path square{{0, 0}, {20, 0}, {20, 10}, {0, 10}, {0, 0}};
    EXPECT_EQ(result.contours[0], square);
    ASSERT_EQ(result.open_paths.size(), 1u);
    EXPECT_EQ(result.open_paths[0], (dxf_import::Path{{30, 0}, {40, 5}, {50, 0}}));
    EXPECT_EQ(result.entity_counts.at("POLYLINE"), 2);
}

// ---- converted-mesh STL writer ----

TriangleSource source_of(std::vector<Triangle> triangles) {
    // The returned source owns its triangles, so it can run after the caller's list is gone, and
    // pushes them one at a time into the sink.
    return [triangles = std::move(triangles)](const TriangleSink& sink) {
        for (const auto& t : triangles) sink(t);
    };
}

TEST(ConvertedStl, ByteLayoutAndNormals) {
    ScratchDir dir;
    const fs::path target = dir.path / "a" / "b" / "part.stl";
    const std::vector<Triangle> triangles{
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
        {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}},
        {{{0, 0, 0}, {1e-10, 0, 0}, {0, 1e-11, 0}}},  // cross product 1e-21: no normal
        {{{0, 0, 0}, {1e-10, 0, 0}, {0, 1e-9, 0}}},   // 1e-19: a normal
        {{{5, 5, 5}, {5, 5, 5}, {5, 5, 5}}},
    };
    // Degenerate triangles are written and counted, not dropped; just their normal is zero.
    EXPECT_EQ(write_binary_stl(target, source_of(triangles)), 5);
    const std::string bytes = read_text(target);
    // Binary STL is an 80-byte header and a 4-byte count, then 50 bytes a triangle: twelve floats
    // and a 2-byte attribute.
    ASSERT_EQ(bytes.size(), 84u + 5 * 50);
    EXPECT_EQ(bytes.substr(0, 23), "Ostrevin converted mesh");
    EXPECT_EQ(bytes.substr(23, 57), std::string(57, '\0'));
    const auto records = read_stl(target);
    // Swapping two corners flips the normal. The cutoff for having a normal lies between a cross
    // product of 1e-21 and one of 1e-19.
    const float want_normals[5][3] = {{0, 0, 1}, {0, 0, -1}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    for (int i = 0; i < 5; ++i) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(records[i].normal[k], want_normals[i][k]) << i << "," << k;
        EXPECT_EQ(bytes.substr(84 + 50 * i + 48, 2), std::string(2, '\0'));
    }
    EXPECT_EQ(records[2].v[1][0], static_cast<float>(1e-10));
    EXPECT_FALSE(fs::exists(target.string() + ".tmp"));

    const fs::path single = dir.path / "single.stl";
    write_binary_stl(single, source_of({{{{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}}}));
    EXPECT_EQ(fs::file_size(single), 134u);
}

TEST(ConvertedStl, FailuresLeaveTheTargetAlone) {
    ScratchDir dir;
    const fs::path target = dir.path / "part.stl";
    write_file(target, "old");
    try {
        write_binary_stl(target, source_of({}));
        FAIL() << "no error";
    } catch (const ImportFormatError& e) {
        EXPECT_STREQ(e.what(), "В файле не найдена треугольная 3D-геометрия.");
    }
    EXPECT_FALSE(fs::exists(dir.path / "part.stl.tmp"));
    // Throws after one triangle has been delivered, so the failure comes after output has begun to
    // flow and the old target must still survive.
    const TriangleSource cancelled = [](const TriangleSink& sink) {
        sink({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}});
        throw ImportCancelled();
    };
    EXPECT_THROW(write_binary_stl(target, cancelled), ImportCancelled);
    // 1e39 is finite as a double but above the float limit of about 3.4e38; it is refused, while a
    // value that is already infinite is stored.
    EXPECT_THROW(write_binary_stl(target, source_of({{{{1e39, 0, 0}, {1, 0, 0}, {0, 1, 0}}}})), errors::OverflowError);
    EXPECT_EQ(read_text(target), "old");
    // Infinities are stored as they are.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(write_binary_stl(target, source_of({{{{inf, 0, 0}, {1, 0, 0}, {0, 1, 0}}}})), 1);
    EXPECT_TRUE(std::isinf(read_stl(target)[0].v[0][0]));
}

}  // namespace
