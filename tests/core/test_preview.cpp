/*
 * Checks the preview writers by exporting small hand-made toolpaths as a flat SVG, a slanted SVG
 * or an HTML page and reading the result back as text. The statistics that the SVG exporters
 * return are compared as x range, y range, layer count, printing moves and travel moves. The text
 * goes either to a golden comparison or through lines_starting and attribute, which pick out
 * elements and values without an XML parser. Several tests export to one path repeatedly, so a
 * file must be read before the next export replaces it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/preview.h"
#include "golden_support.h"

namespace pv = murvane::preview;
using murvane::Toolpath;
using murvane::ToolpathMove;
using murvane::json_io::Json;
namespace golden = murvane::test_golden;

namespace {

ToolpathMove P(double x, double y, double z) { return ToolpathMove{x, y, z, true, 3000, 0}; }
ToolpathMove T(double x, double y, double z) { return ToolpathMove{x, y, z, false, 9000, 0}; }
Toolpath path_of(std::vector<ToolpathMove> moves) {
    Toolpath t;
    t.moves = std::move(moves);
    return t;
}

std::string read(const std::filesystem::path& path) { return murvane::atomic_file::read_bytes(path); }

// Returns the text between the quotes after the first match of the name. It is a plain substring
// search, so asking for width could hit stroke-width, and on a whole document the first element
// with the attribute wins. A missing attribute gives an empty string.
std::string attribute(const std::string& text, const std::string& name) {
    const std::string marker = name + "=\"";
    const auto at = text.find(marker);
    if (at == std::string::npos) return "";
    const auto start = at + marker.size();
    return text.substr(start, text.find('"', start) - start);
}

// Keeps copies of the lines that begin with the prefix, so callers may pass a temporary text. An
// indented element is not found: the checks need the writer to start such elements at column 0.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
        // A last line without a newline leaves end at npos; without this break end + 1 would wrap
        // to 0 and the loop would start over.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Two layers with a lift between two islands, the travel moves at their own heights.
Toolpath sample_toolpath() {
    // Gives six printing and five travel moves, and two layers because 20.0004 rounds to the key
    // 20.000. The path spans x 0 to 250 and y 0 to 100.
    return path_of({T(0, 0, 20), P(100, 0, 20), P(100, 100, 20), T(100, 100, 40), T(200, 50, 40), T(200, 50, 20),
                    P(250, 50, 20), P(250, 80, 20.0004), T(0, 0, 40), P(100, 0, 40), P(100, 100, 40)});
}

// GTEST_SKIP returns from this helper alone, which is why it must be void; the calling test runs
// on but is reported as skipped. A negative status stands for a missing xmllint.
void expect_well_formed(const std::filesystem::path& file) {
    const int status = golden::xmllint_status(file);
    if (status < 0) GTEST_SKIP() << "xmllint not installed (Debian package libxml2-utils)";
    EXPECT_EQ(status, 0) << file;
}

}  // namespace

TEST(Preview, Helpers) {
    EXPECT_EQ(pv::detail::layer_key(12.5), "12.500");
    EXPECT_EQ(pv::detail::layer_key(-0.25), "-0.250");
    // The order is x min, x max, y min, y max. No moves give the unit square instead of an empty
    // range, and travel moves widen the box too.
    EXPECT_EQ(pv::detail::bounds({}), (std::array<double, 4>{0, 1, 0, 1}));
    EXPECT_EQ(pv::detail::bounds({T(3, -2, 0), T(-1, 5, 0)}), (std::array<double, 4>{-1, 3, -2, 5}));
    EXPECT_EQ(pv::detail::svg_polyline({{1, 2}}), "");
    EXPECT_EQ(pv::detail::svg_polyline({{0, 0}, {1.5, -2}}),
              R"(<polyline points="0.000,0.000 1.500,-2.000" fill="none" stroke="currentColor" stroke-width="2.2" )"
              R"(stroke-linecap="round" stroke-linejoin="round" opacity="0.90"/>)");
    EXPECT_EQ(pv::detail::svg_polyline({{0, 0}, {1, 1}}, true),
              R"(<polyline points="0.000,0.000 1.000,1.000" fill="none" stroke="currentColor" stroke-width="1.2" )"
              R"(stroke-linecap="round" stroke-linejoin="round" opacity="0.35" stroke-dasharray="10 8"/>)");
    EXPECT_EQ(pv::detail::url_segment("part #1 ü&.svg"), "part%20%231%20%C3%BC%26.svg");
}

TEST(Preview, GoldenFiles) {
    golden::TempFolder folder("preview_a&b#1");
    const Json profile{{"x_min", 0}, {"x_max", "300"}, {"y_min", -50}, {"y_max", 150}};
    const auto top = folder.path() / "a&b_preview.svg";
    const auto stats = pv::export_toolpath_svg(sample_toolpath(), top, "DXF preview: a&b <1>.dxf", profile);
    // The table edges, with x_max read from text, take the place of the path's own 0 to 250 and 0
    // to 100.
    EXPECT_EQ(stats, (pv::PreviewStats{0, 300, -50, 150, 2, 6, 5}));
    golden::expect_golden(read(top), "preview_top.svg");

    const auto side = folder.path() / "a&b_preview_3d.svg";
    const auto stats_3d = pv::export_toolpath_svg_3d(sample_toolpath(), side, "3D DXF preview: a&b <1>.dxf", profile);
    // The slanted view gets the same profile but reports the path's own bounds.
    EXPECT_EQ(stats_3d, (pv::PreviewStats{0, 250, 0, 100, 2, 6, 5}));
    golden::expect_golden(read(side), "preview_3d.svg");

    const auto page = folder.path() / "a&b_preview.html";
    pv::export_preview_html(top, page, "DXF preview: a&b <1>.dxf");
    golden::expect_golden(read(page), "preview_page.html");
}

TEST(Preview, SvgIsWellFormed) {
    golden::TempFolder folder("xml_a&b#1");
    const auto top = folder.path() / "a&b_preview.svg";
    const auto side = folder.path() / "a&b_preview_3d.svg";
    pv::export_toolpath_svg(sample_toolpath(), top, "DXF preview: a&b <1>.dxf", Json{{"x_min", 0}, {"x_max", 300}});
    pv::export_toolpath_svg_3d(sample_toolpath(), side, "3D DXF preview: a&b <1>.dxf");
    expect_well_formed(top);
    expect_well_formed(side);
}

TEST(Preview, TopViewEdgeCases) {
    golden::TempFolder folder("preview_top");
    const auto file = folder.path() / "p.svg";

    EXPECT_EQ(pv::export_toolpath_svg(Toolpath{}, file), (pv::PreviewStats{0, 1, 0, 1, 0, 0, 0}));
    std::string svg = read(file);
    EXPECT_EQ(attribute(svg, "viewBox"), "-50.000 -50.000 101.000 101.000");
    EXPECT_TRUE(lines_starting(svg, "<g id=").empty());
    EXPECT_NE(svg.find(">Trajectory size: 1.0 × 1.0 mm</text>"), std::string::npos);
    EXPECT_NE(svg.find(">Layers: 0 | Printing moves: 0 | Travel moves: 0</text>"), std::string::npos);

    // A single move: an empty group and its start dot. 10.0001 and 10.0004 share one key.
    pv::export_toolpath_svg(path_of({P(5, 6, 10.0001), T(7, 6, 10.0004), P(9, 6, 10.0001), T(1, 1, 9)}), file);
    svg = read(file);
    // Groups run in numeric order of height; sorted as text, 10.000 would come before 9.000.
    EXPECT_EQ(lines_starting(svg, "<g id="), (std::vector<std::string>{R"(<g id="layer-9.000" opacity="0.88">)",
                                                                       R"(<g id="layer-10.000" opacity="0.88">)"}));
    EXPECT_NE(svg.find("<g id=\"layer-9.000\" opacity=\"0.88\">\n</g>"), std::string::npos);
    EXPECT_EQ(lines_starting(svg, "<polyline").size(), 2u);  // travel then print, sharing (7, 6)
    EXPECT_EQ(lines_starting(svg, "<circle").size(), 2u);

    // A printer table and the grid expected for it. The first line lies on the multiple of the
    // step at or below the left edge: -50 to 400 with step 100 gives -100, 0, 100, 200, 300 and
    // 400, six lines. For 1500 with step 200 the last line is 1400, since 1600 lies past the edge,
    // which makes eight.
    struct TableCase {
        const char* name;
        Json profile;
        std::size_t vertical_lines;
        std::string first_line_x;
    };
    const TableCase tables[] = {
        {"1500 wide: 200 grid", Json{{"x_min", 0}, {"x_max", 1500}, {"y_min", 0}, {"y_max", 1000}}, 8, "0.000"},
        {"2500 wide: 200 grid", Json{{"x_min", 0}, {"x_max", 2500}, {"y_min", 0}, {"y_max", 100}}, 13, "0.000"},
        {"3500 wide: 400 grid", Json{{"x_min", 0}, {"x_max", 3500}, {"y_min", 0}, {"y_max", 100}}, 9, "0.000"},
        {"left edge at -50", Json{{"x_min", -50}, {"x_max", 400}, {"y_min", 0}, {"y_max", 100}}, 6, "-100.000"},
        {"swapped edges", Json{{"x_min", 400}, {"x_max", -50}, {"y_min", 100}, {"y_max", 0}}, 6, "-100.000"},
    };
    for (const auto& c : tables) {
        pv::export_toolpath_svg(path_of({P(10, 10, 1)}), file, "t", c.profile);
        svg = read(file);
        std::vector<std::string> vertical;
        for (const auto& line : lines_starting(svg, "<line")) {
            if (attribute(line, "x1") == attribute(line, "x2")) vertical.push_back(line);
        }
        ASSERT_EQ(vertical.size(), c.vertical_lines) << c.name;
        EXPECT_EQ(attribute(vertical.front(), "x1"), c.first_line_x) << c.name;
    }

    // Missing y_min: the table's bottom is the toolpath's lowest Y.
    EXPECT_EQ(pv::export_toolpath_svg(path_of({P(10, 10, 1), P(20, 30, 1)}), file, "t",
                                      Json{{"x_min", 0}, {"x_max", 100}, {"y_max", 50}}),
              (pv::PreviewStats{0, 100, 10, 50, 1, 2, 0}));
    // No table from a null bound, a text that is no number, or an empty map.
    for (const Json& profile : {Json{{"x_min", 0}, {"x_max", nullptr}}, Json{{"x_min", "wide"}}, Json::object()}) {
        // An unusable x edge drops the whole table, unlike the missing y_min above, and the bounds
        // fall back to the path's 10 to 20 and 10 to 30.
        EXPECT_EQ(pv::export_toolpath_svg(path_of({P(10, 10, 1), P(20, 30, 1)}), file, "t", profile),
                  (pv::PreviewStats{10, 20, 10, 30, 1, 2, 0}))
            << profile.dump();
        EXPECT_EQ(read(file).find("Printer table"), std::string::npos);
    }
}

TEST(Preview, PseudoThreeDimensionalView) {
    golden::TempFolder folder("preview_3d");
    const auto file = folder.path() / "p3.svg";

    EXPECT_EQ(pv::export_toolpath_svg_3d(Toolpath{}, file), (pv::PreviewStats{0, 1, 0, 1, 0, 0, 0}));
    std::string svg = read(file);
    EXPECT_EQ(attribute(svg, "viewBox"), "-70.000 -70.000 141.000 141.000");
    EXPECT_EQ(attribute(lines_starting(svg, "<polyline")[0], "points"),
              "0.000,0.000 1.000,0.000 0.450,0.550 -0.550,0.550 0.000,0.000");
    EXPECT_NE(svg.find(">Layers: 0 | Z: 0.0–1.0 mm | Printing moves: 0 | Travel moves: 0</text>"), std::string::npos);
    EXPECT_NE(svg.find(">XY size: 1.0 × 1.0 mm | Height: 1.0 mm</text>"), std::string::npos);

    const Toolpath square = path_of({T(0, 0, 20), P(100, 0, 20), P(100, 100, 20), P(0, 100, 20), P(0, 0, 20)});
    EXPECT_EQ(pv::export_toolpath_svg_3d(square, file, "t", Json{{"x_min", -999}}),
              (pv::PreviewStats{0, 100, 0, 100, 1, 4, 1}));
    svg = read(file);
    // A point lands at x - 0.55 y across and at 0.55 y minus its raised height down, where 20 mm
    // counts 44. The square therefore spans -55 to 100 and -44 to 11, and a margin of 70 gives
    // -125, -114, 155 + 140 = 295 and 55 + 140 = 195.
    EXPECT_EQ(attribute(svg, "viewBox"), "-125.000 -114.000 295.000 195.000");
    EXPECT_EQ(lines_starting(svg, "<g id="), std::vector<std::string>{R"(<g id="layer-3d-20.000" opacity="0.900">)"});
    EXPECT_EQ(lines_starting(svg, "<circle"),
              std::vector<std::string>{R"(<circle cx="0.000" cy="-44.000" r="4" fill="currentColor" opacity="0.55"/>)"});
    const auto polylines = lines_starting(svg, "<polyline");
    ASSERT_EQ(polylines.size(), 6u);  // base frame, four posts, one solid line of five points
    EXPECT_EQ(attribute(polylines[5], "points"),
              "0.000,-44.000 100.000,-44.000 45.000,11.000 -55.000,11.000 0.000,-44.000");
    EXPECT_EQ(attribute(polylines[5], "stroke-width"), "2.0");
    EXPECT_EQ(attribute(polylines[5], "opacity"), "0.9");
    EXPECT_NE(svg.find(">Layers: 1 | Z: 20.0–20.0 mm | Printing moves: 4 | Travel moves: 1</text>"),
              std::string::npos);
    EXPECT_NE(svg.find(">XY size: 100.0 × 100.0 mm | Height: 20.0 mm</text>"), std::string::npos);
    const std::string with_profile = svg;
    pv::export_toolpath_svg_3d(square, file, "t");
    EXPECT_EQ(read(file), with_profile);

    // The expected values fit 0.35 + 0.55 * k / count for the k-th group: 0.625 and 0.9 for two
    // layers, and 0.9 for a single one as checked above.
    for (const auto& [count, opacities] :
         {std::pair{2, std::vector<std::string>{"0.625", "0.900"}},
          std::pair{3, std::vector<std::string>{"0.533", "0.717", "0.900"}}}) {
        std::vector<ToolpathMove> moves;
        for (int l = 0; l < count; ++l) moves.push_back(P(l, 0, 10.0 * (count - l)));
        pv::export_toolpath_svg_3d(path_of(moves), file);
        std::vector<std::string> got;
        for (const auto& line : lines_starting(read(file), "<g id=")) got.push_back(attribute(line, "opacity"));
        EXPECT_EQ(got, opacities);
    }

    // A travel inside a layer splits solid, dashed and solid lines that share their ends.
    pv::export_toolpath_svg_3d(path_of({P(0, 0, 0), P(10, 0, 0), T(20, 0, 0), P(30, 0, 0)}), file);
    // Eight is the base frame and four posts plus the three parts of the path, so the path's own
    // lines start at index 5.
    const auto split = lines_starting(read(file), "<polyline");
    ASSERT_EQ(split.size(), 8u);
    EXPECT_EQ(attribute(split[5], "points"), "0.000,0.000 10.000,0.000");
    EXPECT_EQ(attribute(split[6], "points"), "10.000,0.000 20.000,0.000");
    EXPECT_EQ(attribute(split[6], "stroke-dasharray"), "10 8");
    EXPECT_EQ(attribute(split[7], "points"), "20.000,0.000 30.000,0.000");
}

TEST(Preview, PageFindsTheDrawingBesideIt) {
    golden::TempFolder folder("page#&");
    const auto svg = folder.path() / "part #2 & co.svg";
    const auto page = folder.path() / "part.html";
    // The drawing is not written in this test: the page needs just its file name. The link holds
    // no folder, so page and drawing must stay side by side.
    pv::export_preview_html(svg, page, "Tom's \"best\" <part>");
    const std::string html = read(page);
    EXPECT_NE(html.find("  <title>Tom&#x27;s &quot;best&quot; &lt;part&gt;</title>\n"), std::string::npos);
    // The same name is escaped in two ways: as entities where it is shown, as percent codes in the
    // iframe address, where a bare # would start a fragment.
    EXPECT_NE(html.find("<code>part #2 &amp; co.svg</code>"), std::string::npos);
    EXPECT_NE(html.find("<iframe src=\"part%20%232%20%26%20co.svg\"></iframe>"), std::string::npos);
    EXPECT_EQ(std::count(html.begin(), html.end(), '\n'), 22);
    EXPECT_EQ(html.back(), '\n');
}
