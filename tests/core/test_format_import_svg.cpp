// SVG to DXF conversion, with its hostile-file limits.
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/dxf_import.h"
#include "core/format_import.h"
#include "format_import_test_support.h"

using namespace murvane::format_import;
using namespace murvane::format_import::detail;
using namespace murvane::import_test;
namespace errors = murvane::errors;
namespace cancel = murvane::cancel;
namespace fs = std::filesystem;

namespace {

// Tests for turning SVG drawings into DXF polylines. Most of them go through svg_to_dxf, which
// writes a document, converts it and reads the polylines back, so they check the written file and
// not an inner structure. Documents come from the svg helper or are spelled out where the root
// element itself matters. The cases cover scaling, references and transforms, shapes, errors and
// size limits, and the last test passes the result to the program's own DXF reader.
std::string message_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

// Each call overwrites the same d.svg and d.dxf, so a result must be taken from the returned value
// and not from the files of an earlier call. It also expects the conversion to give no warnings.
std::vector<DxfPolyline> svg_to_dxf(const fs::path& dir, const std::string& svg) {
    write_file(dir / "d.svg", svg);
    EXPECT_TRUE(convert_svg(dir / "d.svg", dir / "d.dxf").empty());
    return read_dxf_polylines(dir / "d.dxf");
}

// Both namespaces are declared so that a body may use href as well as xlink:href. An undeclared
// prefix could be rejected as malformed XML.
std::string svg(const std::string& root_attrs, const std::string& body) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " + root_attrs + ">" +
           body + "</svg>";
}

using Pts = std::vector<std::pair<std::string, std::string>>;

TEST(ConvertSvg, SizeAndViewBox) {
    ScratchDir dir;
    // With a usable viewBox and size, each axis has its own scale: 100 mm over 200 units gives
    // 0.5, and the stretch case gives 1 in x but 0.5 in y. In the remaining cases the size or
    // viewBox is absent or unusable, and a unit becomes 25.4 / 96 mm, so 96 units give 25.4. The
    // viewBox origin is then ignored too: in the no size case x = 96 still gives 25.4.
    const struct {
        const char* what;
        std::string root;
        std::string body;
        Pts want;
    } cases[] = {
        {"half mm per unit", "width=\"100mm\" height=\"50mm\" viewBox=\"0 0 200 100\"", "<rect width=\"200\" height=\"100\"/>",
         {{"0", "0"}, {"100", "0"}, {"100", "50"}, {"0", "50"}}},
        {"origin", "width=\"100mm\" height=\"100mm\" viewBox=\"10 20 100 100\"", "<rect x=\"10\" y=\"20\" width=\"5\" height=\"5\"/>",
         {{"0", "0"}, {"5", "0"}, {"5", "5"}, {"0", "5"}}},
        {"stretch", "width=\"100mm\" height=\"50mm\" viewBox=\"0,0,100,100\"", "<rect width=\"100\" height=\"100\"/>",
         {{"0", "0"}, {"100", "0"}, {"100", "50"}, {"0", "50"}}},
        {"no viewBox", "width=\"100mm\" height=\"50mm\"", "<rect x=\"96\" width=\"96\" height=\"96\"/>",
         {{"25.4", "0"}, {"50.8", "0"}, {"50.8", "25.4"}, {"25.4", "25.4"}}},
        {"no size", "viewBox=\"10 10 100 100\"", "<rect x=\"96\" width=\"96\" height=\"96\"/>",
         {{"25.4", "0"}, {"50.8", "0"}, {"50.8", "25.4"}, {"25.4", "25.4"}}},
        {"three numbers", "width=\"100mm\" height=\"50mm\" viewBox=\"0 0 100\"", "<rect width=\"96\" height=\"96\"/>",
         {{"0", "0"}, {"25.4", "0"}, {"25.4", "25.4"}, {"0", "25.4"}}},
        {"zero width", "width=\"100mm\" height=\"50mm\" viewBox=\"0 0 0 100\"", "<rect width=\"96\" height=\"96\"/>",
         {{"0", "0"}, {"25.4", "0"}, {"25.4", "25.4"}, {"0", "25.4"}}},
        {"percent", "width=\"96%\" height=\"96%\" viewBox=\"0 0 10 10\"", "<rect width=\"10\" height=\"10\"/>",
         {{"0", "0"}, {"25.4", "0"}, {"25.4", "25.4"}, {"0", "25.4"}}},
    };
    for (const auto& c : cases) {
        const auto polys = svg_to_dxf(dir.path, svg(c.root, c.body));
        ASSERT_EQ(polys.size(), 1u) << c.what;
        EXPECT_TRUE(polys[0].closed);
        // Points are compared as text, so number formatting counts too. The y values keep their
        // sign and order, with no flip between the two formats.
        EXPECT_EQ(polys[0].points, c.want) << c.what;
    }
}

TEST(ConvertSvg, DefsUseAndTransforms) {
    ScratchDir dir;
    // 100 mm for 100 units makes one unit one millimetre, so the expected points can be read
    // straight from the SVG numbers.
    const std::string px = "width=\"100mm\" height=\"100mm\" viewBox=\"0 0 100 100\"";
    // A path in defs is drawn only through a use; a path with an id outside defs is drawn twice.
    auto polys = svg_to_dxf(dir.path, svg(px, "<defs><path id=\"p\" d=\"M0 0 L1 0\"/></defs>"
                                              "<path id=\"q\" d=\"M5 5 L6 5\"/><use href=\"#q\" x=\"10\"/>"));
    ASSERT_EQ(polys.size(), 2u);
    // The second polyline is the copy drawn by the use: x = 5 and 6 moved by 10 give 15 and 16.
    EXPECT_EQ(polys[1].points, (Pts{{"15", "5"}, {"16", "5"}}));
    polys = svg_to_dxf(dir.path, svg(px, "<defs><path id=\"p\" d=\"M0 0 L1 0\"/></defs><use xlink:href=\"#p\"/>"));
    ASSERT_EQ(polys.size(), 1u);
    // The path's own transform, then the use offset, then the use's transform, then its parents'.
    polys = svg_to_dxf(dir.path, svg(px, "<g transform=\"translate(0,50)\"><defs><path id=\"p\" transform=\"scale(2)\" "
                                         "d=\"M1 1 L2 1\"/></defs><use href=\"#p\" x=\"10\" transform=\"rotate(90)\"/></g>"));
    ASSERT_EQ(polys.size(), 1u);
    // The point (1, 1) is scaled to (2, 2), moved to (12, 2), turned to (-2, 12) and moved by the
    // group to (-2, 62). The other end goes from (2, 1) through (4, 2), (14, 2) and (-2, 14) to
    // (-2, 64). Swapping any two neighbouring steps changes the result.
    EXPECT_EQ(polys[0].points, (Pts{{"-2", "62"}, {"-2", "64"}}));
    // A group using itself: its other content twice, the inner use ignored during the expansion.
    polys = svg_to_dxf(dir.path, svg(px, "<g id=\"g\"><path d=\"M0 0 L1 0\"/><use href=\"#g\" y=\"5\"/></g>"));
    ASSERT_EQ(polys.size(), 2u);
    EXPECT_EQ(polys[1].points, (Pts{{"0", "5"}, {"1", "5"}}));
    // External, empty and missing references draw nothing; children of a use are not visited.
    polys = svg_to_dxf(dir.path, svg(px, "<use href=\"other.svg#a\"/><use href=\"\"/><use href=\"#none\"/>"
                                         "<use href=\"#none\"><path d=\"M0 0 L9 9\"/></use><path d=\"M0 0 L1 1\"/>"));
    // Only the last path remains. The path inside the use with a missing target must stay hidden,
    // unlike the child in the next case, where the use itself fails.
    ASSERT_EQ(polys.size(), 1u);
    // A use whose x has a unit fails, and then its children are visited.
    polys = svg_to_dxf(dir.path, svg(px, "<path id=\"a\" d=\"M0 0 L1 0\"/><use href=\"#a\" x=\"1mm\"><path d=\"M0 0 L0 3\"/></use>"));
    ASSERT_EQ(polys.size(), 2u);
    // The referenced path appears once, from its own place in the document, and the second
    // polyline is the child of the failed use, without any offset.
    EXPECT_EQ(polys[1].points, (Pts{{"0", "0"}, {"0", "3"}}));
    // Symbols outside defs, prefixed and capitalised names are walked like any element.
    polys = svg_to_dxf(dir.path, "<s:svg xmlns:s=\"http://www.w3.org/2000/svg\" width=\"100mm\" height=\"100mm\" viewBox=\"0 0 100 100\">"
                                 "<s:symbol><s:LINE x2=\"4\"/></s:symbol></s:svg>");
    ASSERT_EQ(polys.size(), 1u);
    // The attributes the line leaves out, x1, y1 and y2, count as zero.
    EXPECT_EQ(polys[0].points, (Pts{{"0", "0"}, {"4", "0"}}));
}

TEST(ConvertSvg, Shapes) {
    ScratchDir dir;
    const std::string px = "width=\"100mm\" height=\"100mm\" viewBox=\"0 0 100 100\"";
    auto polys = svg_to_dxf(dir.path, svg(px, "<rect width=\"20\" height=\"10\" rx=\"2\"/>"));
    ASSERT_EQ(polys.size(), 1u);
    // Each of the four corners gives 7 points, that is 6 steps of a quarter turn, and the straight
    // sides need no points of their own. The first corner starts at x = 20 - 2 = 18 on the y = 0
    // side and ends at index 6 on the x = 20 side.
    EXPECT_EQ(polys[0].points.size(), 28u);
    EXPECT_EQ(polys[0].points[0], (std::pair<std::string, std::string>{"18", "0"}));
    EXPECT_EQ(polys[0].points[6], (std::pair<std::string, std::string>{"20", "2"}));
    // Radii clamped to half the sides: neighbouring arc ends meet and are merged (an ellipse).
    polys = svg_to_dxf(dir.path, svg(px, "<rect width=\"20\" height=\"10\" rx=\"50\" ry=\"50\"/>"));
    EXPECT_EQ(polys[0].points.size(), 24u);  // 28 less three joins and the closing point
    polys = svg_to_dxf(dir.path, svg(px, "<rect width=\"20\" height=\"10\" rx=\"0\" ry=\"-1\"/><circle cx=\"50\" cy=\"50\" r=\"10\"/>"
                                         "<ellipse r=\"3\" rx=\"9\" ry=\"9\"/>"));
    ASSERT_EQ(polys.size(), 3u);
    // Zero and negative radii leave square corners, so the rectangle has just its 4 points.
    EXPECT_EQ(polys[0].points.size(), 4u);
    EXPECT_EQ(polys[1].points.size(), 64u);
    // A circle starts at its rightmost point, 50 + 10 = 60, and its 64 points do not repeat the
    // first one.
    EXPECT_EQ(polys[1].points[0], (std::pair<std::string, std::string>{"60", "50"}));
    // On this ellipse r takes precedence over rx and ry, so the first point is at x = 3 and not 9.
    EXPECT_EQ(polys[2].points[0], (std::pair<std::string, std::string>{"3", "0"}));
    // Two-point polygon dropped, two-point polyline kept, odd number list loses its last number;
    // a circle whose cx has a unit is skipped.
    polys = svg_to_dxf(dir.path, svg(px, "<polygon points=\"0,0 1,1\"/><polyline points=\"0,0 1,1 7\"/>"
                                         "<circle cx=\"5mm\" r=\"3\"/><line x1=\"1\" y1=\"1\" x2=\"1\" y2=\"1\"/>"));
    // Besides the dropped polygon and the skipped circle, the line gives nothing because both its
    // ends are the same point.
    ASSERT_EQ(polys.size(), 1u);
    EXPECT_FALSE(polys[0].closed);
    EXPECT_EQ(polys[0].points, (Pts{{"0", "0"}, {"1", "1"}}));
    // Unreadable path data skips the element only.
    polys = svg_to_dxf(dir.path, svg(px, "<path d=\"M0 0 L 10 C 1 2 3 4 5 6\"/><path d=\"M0 0 L3 0 L3 3 z\"/>"));
    // The broken path has a valid M0 0 before the L that lacks its y value, but nothing of it is
    // kept. The path after it is still drawn.
    ASSERT_EQ(polys.size(), 1u);
    EXPECT_TRUE(polys[0].closed);
    // The closing z sets the closed flag and does not add the start point a second time.
    EXPECT_EQ(polys[0].points.size(), 3u);
}

TEST(ConvertSvg, Failures) {
    ScratchDir dir;
    // Shapes without any extent and text give no contours, which is reported as an error instead
    // of an empty drawing.
    write_file(dir.path / "e.svg", svg("", "<circle r=\"0\"/><line/><rect width=\"0\" height=\"5\"/><text>hi</text>"));
    EXPECT_EQ(message_of([&] { convert_svg(dir.path / "e.svg", dir.path / "e.dxf"); }), "В файле не найдены векторные контуры.");
    EXPECT_FALSE(fs::exists(dir.path / "e.dxf"));
    write_file(dir.path / "bad.svg", "<svg><path d='M0 0 L1 1'></svg>");
    try {
        convert_svg(dir.path / "bad.svg", dir.path / "bad.dxf");
        FAIL() << "no error";
    } catch (const errors::Error& e) {
        // A document that is not well-formed XML must keep the parser's own error kind, so it can
        // be told apart from a drawing without contours.
        EXPECT_EQ(e.kind(), "ParseError");
    }
    write_file(dir.path / "c.svg", svg("", "<path d=\"M0 0 L1 1\"/>"));
    cancel::CancelFlag flag;
    flag.set();
    EXPECT_THROW(convert_svg(dir.path / "c.svg", dir.path / "c.dxf", &flag), ImportCancelled);
    EXPECT_FALSE(fs::exists(dir.path / "c.dxf"));
}

TEST(ConvertSvg, HostileDocumentsFailCleanly) {
    ScratchDir dir;
    // 100 000 nested groups: walked without recursion.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<g>";
    deep += "<path d=\"M0 0 L1 1\"/>";
    for (int i = 0; i < 100000; ++i) deep += "</g>";
    // The single polyline shows that the path at the bottom of the nesting is reached, not cut off
    // by a depth limit.
    EXPECT_EQ(svg_to_dxf(dir.path, svg("", deep)).size(), 1u);
    // Each level using the previous one twice: 2^40 expansions end at the visit limit.
    std::string bomb = "<defs><path id=\"u0\" d=\"M0 0 L1 1\"/>";
    // Each group refers to the one before it twice, so u1 draws the path 2 times, u2 4 times and
    // u40 2^40 times, from a document of about forty groups. No group refers to itself, so the
    // check for self-use cannot stop this.
    for (int i = 1; i <= 40; ++i) {
        const std::string prev = "#u" + std::to_string(i - 1);
        bomb += "<g id=\"u" + std::to_string(i) + "\"><use href=\"" + prev + "\"/><use href=\"" + prev + "\"/></g>";
    }
    bomb += "</defs><use href=\"#u40\"/>";
    // Entities of a document type are never expanded.
    write_file(dir.path / "laughs.svg",
               "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY a \"M0 0 L1 1 \"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
               "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
               "<svg><path d=\"&d;\"/><path d=\"M0 0 L2 2\"/></svg>");
    convert_svg(dir.path / "laughs.svg", dir.path / "laughs.dxf");
    // The path whose data is an entity reference yields no polyline, and the plain path after it
    // is still converted.
    EXPECT_EQ(read_dxf_polylines(dir.path / "laughs.dxf").size(), 1u);
    // Path data that flattens into more points than a drawing may hold.
    std::string curves = "M0 0";
    for (int i = 0; i < 60000; ++i) curves += "c1 1 1 1 1 1";
    // The limit is checked within the path parser itself, so it holds without going through
    // convert_svg.
    EXPECT_THROW(parse_svg_path(curves), ImportFormatError);
    write_file(dir.path / "bomb.svg", svg("", bomb));
    try {
        convert_svg(dir.path / "bomb.svg", dir.path / "bomb.dxf");
        FAIL() << "no error";
    } catch (const ImportFormatError& e) {
        // Only the wording shared by the contour, point and element limits is checked, so this
        // test does not fix which of them ends the expansion.
        EXPECT_NE(std::string(e.what()).find("слишком много"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir.path / "bomb.dxf"));
}

// A drawing the drawing job could not slice in seconds is refused by the conversion, with the
// limit and the file's name, before anything is written.
TEST(ConvertSvg, DrawingsOverTheLimitsNameTheFileAndTheLimit) {
    ScratchDir dir;
    const auto repeat = [](const std::string& piece, std::int64_t times) {
        std::string out;
        out.reserve(piece.size() * static_cast<std::size_t>(times));
        for (std::int64_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    // Each body goes over one limit by one. The 20001 subpaths sit in a single element, so
    // contours are counted and not elements. The segment path has its start point plus 1000000
    // more, and the groups reach 1000001 only with the root element counted.
    const struct {
        const char* name;
        std::string body;
        std::string message;
    } cases[] = {
        {"rects.svg", repeat("<rect width=\"5\" height=\"5\"/>", 20001),
         "SVG rects.svg даёт слишком много контуров (больше 20000)."},
        {"subpaths.svg", "<path d=\"" + repeat("M0 0 L1 1", 20001) + "\"/>",
         "SVG subpaths.svg даёт слишком много контуров (больше 20000)."},
        {"segments.svg", "<path d=\"M0 0" + repeat(" l1 1", 1000000) + "\"/>",
         "SVG segments.svg даёт слишком много точек контуров (больше 1000000)."},
        {"groups.svg", repeat("<g/>", 1000000),
         "SVG groups.svg содержит слишком много элементов и ссылок (больше 1000000)."},
    };
    for (const auto& c : cases) {
        const fs::path out = dir.path / (std::string(c.name) + ".dxf");
        write_file(dir.path / c.name, svg("", c.body));
        EXPECT_EQ(message_of([&] { convert_svg(dir.path / c.name, out); }), c.message);
        // The refusal must come before the output is created, so not even an empty DXF may exist.
        EXPECT_FALSE(fs::exists(out)) << c.name;
    }
    // Just under the limits the drawing converts.
    EXPECT_EQ(svg_to_dxf(dir.path, svg("", repeat("<line x2=\"5\"/>", 20000))).size(), 20000u);
}

TEST(ConvertSvg, ReadsBackThroughTheDrawingReader) {
    ScratchDir dir;
    write_file(dir.path / "r.svg", svg("width=\"100mm\" height=\"100mm\" viewBox=\"0 0 100 100\"",
                                       "<g transform=\"translate(10,10)\"><rect width=\"30\" height=\"20\"/>"
                                       "<circle cx=\"60\" cy=\"15\" r=\"10\"/><polyline points=\"0,40 20,50 40,40\"/></g>"));
    convert_svg(dir.path / "r.svg", dir.path / "r.dxf");
    const auto result = murvane::dxf_import::import_dxf_contours(dir.path / "r.dxf");
    // The rectangle and the circle arrive as closed contours, while the polyline is reported apart
    // as an open path.
    ASSERT_EQ(result.contours.size(), 2u);
    EXPECT_EQ(result.contours[0].front(), (murvane::Point2{10, 10}));
    // The DXF reader repeats the first point at the end of a closed contour, so 4 corners become 5
    // points and the circle's 64 become 65.
    EXPECT_EQ(result.contours[0].size(), 5u);
    EXPECT_EQ(result.contours[1].size(), 65u);
    ASSERT_EQ(result.open_paths.size(), 1u);
    // The group's translation reaches the open path as well: its last point (40, 40) moves by 10
    // on both axes.
    EXPECT_EQ(result.open_paths[0].back(), (murvane::Point2{50, 50}));
}

}  // namespace
