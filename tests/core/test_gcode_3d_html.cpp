/*
 * Tests the 3D HTML view of a G-code file from the inside out: the tokens of one line, the
 * segments built from them, the statistics over those segments, and then the written page. Above
 * the token level, inputs go to disk in a temporary folder, so the reader takes its normal file
 * path. Page tests cut the JSON payload back out of the HTML and parse it, which checks both the
 * data and its escaping. The last two tests run the export in a child process with limited address
 * space and load the page in a headless browser; both can skip themselves.
 */
#include "core/gcode_3d_html.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/process.h"
#include "core/pynum.h"
#include "golden_support.h"
#include "tests/bounded_child.h"

namespace gh = murvane::gcode_3d_html;
using murvane::json_io::Json;
using murvane::test_golden::TempFolder;

namespace {

// The file lives in the caller's folder, so that folder object has to stay in scope for as long as
// the returned path is used.
std::filesystem::path write_gcode(const TempFolder& folder, const std::string& name, const std::string& text) {
    const auto path = folder.path() / name;
    murvane::atomic_file::write_text(path, text);
    return path;
}

// The whole file is read before the local folder goes out of scope. The segments come back by
// value, so the result does not depend on the file.
std::vector<gh::GCodeSegment> segments_of(const std::string& text) {
    TempFolder folder("gcode_3d");
    return gh::read_gcode_segments(write_gcode(folder, "part.gcode", text));
}

// The payload the page's script reads.
Json payload_of(const std::string& page) {
    // The JSON is found by the text around it: it starts right after this assignment and ends at
    // the semicolon followed by the script's opening function. If the page template changes either
    // marker, this returns JSON null, which the is_object assertions in the callers catch.
    const std::string start = "const DATA = ";
    const auto from = page.find(start);
    const auto to = page.find(";\n(function", from);
    if (from == std::string::npos || to == std::string::npos) return nullptr;
    return murvane::json_io::loads(page.substr(from + start.size(), to - from - start.size()));
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// A null cmd stands for a line without a command. The table fixes the number syntax: there is no
// exponent, so X1e3 is X 1 and E 3; a plus sign drops the word; a second decimal point ends the
// number. Blanks may stand between letter and number, but not between the minus sign and its
// digits. A comment in parentheses is cut out before numbers are read, so X1(c)0 joins up to X 10.
TEST(GCode3dHtml, ParseTokens) {
    struct Case {
        const char* line;
        const char* cmd;
        std::vector<std::pair<char, double>> params;
    };
    const std::vector<Case> cases = {
        {"G1 X1e3 Y5", "G1", {{'X', 1}, {'E', 3}, {'Y', 5}}},
        {"G1 X+5 Y5", "G1", {{'Y', 5}}},
        {"N10 G1 X5", "N10", {{'G', 1}, {'X', 5}}},
        {"g01 x-.5 y5.", "G01", {{'X', -0.5}, {'Y', 5}}},
        {"G1 X1.5.3", "G1", {{'X', 1.5}}},
        {"G1 X- 5 Y 2 ; Z9", "G1", {{'Y', 2}}},
        {"G1 X1(c)0", "G1", {{'X', 10}}},
        {"(only) ; comment", nullptr, {}},
        {"", nullptr, {}},
    };
    for (const Case& c : cases) {
        const auto parsed = gh::detail::parse_tokens(c.line);
        if (c.cmd == nullptr) {
            EXPECT_FALSE(parsed.cmd) << c.line;
        } else {
            EXPECT_EQ(parsed.cmd.value_or("<none>"), c.cmd) << c.line;
        }
        // The loop below looks up only the expected letters, so the size comparison is what
        // catches an extra word, such as a Z taken from a comment.
        EXPECT_EQ(parsed.params.size(), c.params.size()) << c.line;
        for (const auto& [letter, value] : c.params) EXPECT_EQ(parsed.params.find(letter), value) << c.line;
    }
}

// A segment lists its start point, its end point, whether it prints and its layer number. G1
// prints while the pump is on, or when the line has an E or A word of whatever value, even E-2 or
// A0; G0 stays travel even with E.
TEST(GCode3dHtml, ReadSegments) {
    using S = gh::GCodeSegment;
    struct Case {
        const char* text;
        std::vector<S> segments;
    };
    // Lines that are not plain G0 or G1 leave the position alone: after G92 X5 Y5 or a G2 arc, G1
    // X6 still starts at 0. A move of 0.0000005 yields no segment, yet the next one starts from
    // where it ended. Layers follow the end height: Z 50 is layer 1 and the drop to Z 10 opens
    // layer 2. Z 10.0004 still shares the layer of Z 10, while Z 10.0006 opens a new one. A lone
    // CR and a vertical tab both end a line.
    const std::vector<Case> cases = {
        {"G1 X10 Y10", {S{0, 0, 0, 10, 10, 0, false, 1}}},
        {"M03\nG1 X10 Y10", {S{0, 0, 0, 10, 10, 0, true, 1}}},
        {"M3\nG1 X10 Y10", {S{0, 0, 0, 10, 10, 0, true, 1}}},  // the pump words by number
        {"M03\nM5\nG1 X10 Y10", {S{0, 0, 0, 10, 10, 0, false, 1}}},
        {"M003\nG1 X10 Y10", {S{0, 0, 0, 10, 10, 0, false, 1}}},
        {"M3\nM5.0\nG1 X10 Y10", {S{0, 0, 0, 10, 10, 0, true, 1}}},
        {"M03\nM05\nG1 X10 Y10", {S{0, 0, 0, 10, 10, 0, false, 1}}},
        {"G1 X10 E-2", {S{0, 0, 0, 10, 0, 0, true, 1}}},
        {"G1 X10 A0", {S{0, 0, 0, 10, 0, 0, true, 1}}},
        {"M03\nG0 X10 E5", {S{0, 0, 0, 10, 0, 0, false, 1}}},
        {"G1 X1e3 Y5", {S{0, 0, 0, 1, 5, 0, true, 1}}},
        {"G1 X+5 Y5", {S{0, 0, 0, 0, 5, 0, false, 1}}},
        {"N10 G1 X5\nX10 Y20\nG1.0 X5", {}},
        {"G92 X5 Y5\nG1 X6", {S{0, 0, 0, 6, 0, 0, false, 1}}},
        {"G2 X5 Y5 I1 J0\nG1 X6", {S{0, 0, 0, 6, 0, 0, false, 1}}},
        {"g1 x5", {S{0, 0, 0, 5, 0, 0, false, 1}}},
        {"G1 X0.0000005\rG1 X10", {S{0.0000005, 0, 0, 10, 0, 0, false, 1}}},
        {"G0 Z50\nG0 X100\nG0 Z10\nG1 X200 E1",
         {S{0, 0, 0, 0, 0, 50, false, 1}, S{0, 0, 50, 100, 0, 50, false, 1}, S{100, 0, 50, 100, 0, 10, false, 2},
          S{100, 0, 10, 200, 0, 10, true, 2}}},
        {"G1 Z10 E1\r\nG1 X5 Z10.0004 E1\x0bG1 X9 Z10.0006 E1",
         {S{0, 0, 0, 0, 0, 10, true, 1}, S{0, 0, 10, 5, 0, 10.0004, true, 1}, S{5, 0, 10.0004, 9, 0, 10.0006, true, 2}}},
        {"; comments only\n(and this)\n", {}},
    };
    // The G-code text itself is the failure message, since the cases have no names.
    for (const Case& c : cases) EXPECT_EQ(segments_of(c.text), c.segments) << c.text;
    // A number too large for a double makes its line unreadable.
    EXPECT_EQ(segments_of("G1 X5\nG1 X1" + std::string(400, '0') + "\nG1 Y5"),
              (std::vector<S>{S{0, 0, 0, 5, 0, 0, false, 1}, S{5, 0, 0, 5, 5, 0, false, 1}}));

    // A byte that does not decode inside a number makes the line unreadable ("X1\xff0" is not
    // X10); between words it vanishes.
    EXPECT_EQ(segments_of("G1 X1\xff" "0\nG1 Y5"), (std::vector<S>{S{0, 0, 0, 0, 5, 0, false, 1}}));
    // Here the bad byte stands between two words, so X10 survives intact. In the literal above,
    // the string is split after \xff because a hex escape would otherwise swallow the following 0.
    EXPECT_EQ(segments_of("G1 \xff X10"), (std::vector<S>{S{0, 0, 0, 10, 0, 0, false, 1}}));
}

TEST(GCode3dHtml, Stats) {
    // With no segments the two length keys are left out and the box is all zeros. The canonical
    // dump sorts its keys, so this string says nothing about insertion order.
    EXPECT_EQ(murvane::json_io::dumps_canonical(gh::detail::stats({})),
              R"({"bbox":[0,0,0,0,0,0],"count":0,"layers":0,"print_count":0,"travel_count":0})");
    const Json s = gh::detail::stats(segments_of("G0 Z3\nM03\nG1 X4 Y-3\nM05\nG0 X0 Y0 Z0"));
    // Key order is part of the result, so the keys are collected by iterating rather than looked
    // up.
    std::vector<std::string> keys;
    for (const auto& item : s.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"count", "print_count", "travel_count", "layers", "bbox", "print_len",
                                              "travel_len"}));
    EXPECT_EQ(s["count"], 3);
    EXPECT_EQ(s["print_count"], 1);
    EXPECT_EQ(s["travel_count"], 2);
    EXPECT_EQ(s["layers"], 2);
    // The box is ordered x min, x max, y min, y max, z min, z max. The path runs from the origin
    // to Z 3, then to (4, -3, 3), then back to the origin.
    EXPECT_EQ(s["bbox"], Json::array({0.0, 4.0, -3.0, 0.0, 0.0, 3.0}));
    // The printed move covers 4 in X and 3 in Y, hence 5. Travel is the lift of 3 plus the way
    // back, the root of 16 + 9 + 9 = 34.
    EXPECT_DOUBLE_EQ(s["print_len"].get<double>(), 5.0);
    EXPECT_DOUBLE_EQ(s["travel_len"].get<double>(), 3.0 + std::sqrt(34.0));
}

TEST(GCode3dHtml, PagePayloadAndTitle) {
    TempFolder folder("gcode_3d");
    // The file name holds the characters HTML must escape, because the default title is built from
    // it.
    const auto gcode = write_gcode(folder, "a<b>&.gcode", "M03\nG1 X10.12345 Y10 Z1\nM05\nG0 X0 Y0 Z5\n");
    const auto html = folder.path() / "a_gcode_3d.html";

    const Json stats = gh::export_gcode_3d_html(gcode, html);
    const std::string page = murvane::atomic_file::read_bytes(html);
    // Both placeholders of the page template must be gone after the export.
    EXPECT_EQ(page.find("__TITLE__"), std::string::npos);
    EXPECT_EQ(page.find("__PAYLOAD__"), std::string::npos);
    EXPECT_NE(page.find("<title>3D G-code preview: a&lt;b&gt;&amp;.gcode</title>"), std::string::npos);
    EXPECT_EQ(page.find("http"), std::string::npos);  // nothing to fetch
    const Json payload = payload_of(page);
    ASSERT_TRUE(payload.is_object());
    // The same title appears twice in different forms: HTML-escaped in the title element above,
    // and unchanged here once the JSON is parsed.
    EXPECT_EQ(payload["title"], "3D G-code preview: a<b>&.gcode");
    // A row is the start point, the end point, the print flag as 1 or 0, and the layer.
    // Coordinates are rounded to three decimals, so 10.12345 is stored as 10.123.
    EXPECT_EQ(payload["segments"][0], Json::array({0.0, 0.0, 0.0, 10.123, 10.0, 1.0, 1, 1}));
    EXPECT_EQ(payload["stats"], stats);
    EXPECT_TRUE(payload["workspace"].is_null());

    // Markup in the title or the profile name cannot end the title or the script element.
    const Json profile = {{"x_max", "3000"}, {"y_max", 2500}, {"z_max", 1000.0}, {"name", "</script><b>"}};
    // The title contains a placeholder name on purpose: text that has been inserted must not be
    // searched for placeholders again, or the payload would land inside the title element.
    gh::export_gcode_3d_html(gcode, html, "</title></script><!--<b>__PAYLOAD__", profile);
    const std::string hostile = murvane::atomic_file::read_bytes(html);
    // The one match is the page's own closing tag. The payload has to spell its markup
    // differently, yet in a way that parses back to the original text, as the checks on p confirm.
    EXPECT_EQ(occurrences(hostile, "</script>"), 1u);
    EXPECT_EQ(occurrences(hostile, "</title>"), 1u);
    EXPECT_EQ(hostile.find("<!--"), std::string::npos);
    EXPECT_NE(hostile.find("<title>&lt;/title&gt;&lt;/script&gt;&lt;!--&lt;b&gt;__PAYLOAD__</title>"),
              std::string::npos);
    const Json p = payload_of(hostile);
    ASSERT_TRUE(p.is_object());
    EXPECT_EQ(p["title"], "</title></script><!--<b>__PAYLOAD__");
    // Numeric strings are accepted, so "3000" becomes 3000.0, and the lower bounds missing from
    // the profile become 0.
    EXPECT_EQ(p["workspace"], Json({{"x_min", 0.0}, {"x_max", 3000.0}, {"y_min", 0.0}, {"y_max", 2500.0},
                                    {"z_min", 0.0}, {"z_max", 1000.0}, {"name", "</script><b>"}}));
}

TEST(GCode3dHtml, Workspace) {
    TempFolder folder("gcode_3d");
    const auto gcode = write_gcode(folder, "w.gcode", "M03\nG1 X10 Y20 Z3\n");
    const auto html = folder.path() / "w.html";
    struct Case {
        Json profile;
        Json workspace;
    };
    // An upper bound missing from the profile is taken from the moves, here X 10 and Y 20, and a
    // missing name gets a default. One value that cannot be read as a number drops the whole
    // workspace instead of just that bound, and an empty profile gives none.
    const std::vector<Case> cases = {
        {Json{{"x_min", -5}, {"z_max", "50"}},
         Json{{"x_min", -5.0}, {"x_max", 10.0}, {"y_min", 0.0}, {"y_max", 20.0}, {"z_min", 0.0}, {"z_max", 50.0},
              {"name", "Machine workspace"}}},
        {Json{{"x_max", nullptr}}, nullptr},
        {Json{{"x_max", "wide"}}, nullptr},
        {Json{{"y_min", Json::array({1})}}, nullptr},
        {Json::object(), nullptr},
    };
    for (const Case& c : cases) {
        gh::export_gcode_3d_html(gcode, html, "", c.profile);
        EXPECT_EQ(payload_of(murvane::atomic_file::read_bytes(html))["workspace"], c.workspace) << c.profile.dump();
    }
}

TEST(GCode3dHtml, Failures) {
    TempFolder folder("gcode_3d");
    const auto html = folder.path() / "x.html";
    EXPECT_THROW(gh::export_gcode_3d_html(folder.path() / "missing.gcode", html), murvane::errors::FileNotFoundError);
    // The failed export must not leave an output file behind when the input is missing.
    EXPECT_FALSE(std::filesystem::exists(html));
    const auto gcode = write_gcode(folder, "ok.gcode", "G1 X1\n");
    EXPECT_THROW(gh::export_gcode_3d_html(gcode, folder.path() / "no_such_dir" / "x.html"), murvane::errors::OSError);
}

// The page is written while the G-code is read: the view of 4 MB of moves needs no more than a
// few MB of address space beyond what the process holds already, where the moves, their rows or
// the page held whole would need tens.
TEST(GCode3dHtml, LargeFileInBoundedMemory) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's own address-space reservation defeats the limit";
#endif
    TempFolder folder("gcode_3d_large");
    const auto gcode = folder.path() / "large.gcode";
    const auto html = folder.path() / "large.html";
    constexpr int MOVES = 150000;
    {
        // The inner block closes the stream, so all the moves are on disk before the child reads
        // them.
        std::ofstream out(gcode, std::ios::binary);
        out << "M03\n";
        for (int i = 1; i <= MOVES; ++i) {
            out << "G01 X" << murvane::pynum::str(i % 1000) << ".125 Y" << murvane::pynum::str(i / 1000) << ".5 F7500\n";
        }
    }
    const std::string outcome = murvane::test_fixture::in_bounded_child([&] {
        // The first number in statm is the size of the address space in pages. The limit is that
        // size plus 16 MiB, measured in the child so that it covers what the process already has
        // mapped.
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (16u << 20);
        const rlimit limit{room, room};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) return std::string("no limit");
        return murvane::json_io::dumps_canonical(gh::export_gcode_3d_html(gcode, html));
    });
    // The parent computes the expected statistics without the limit. If the limit could not be
    // set, the child returns "no limit", which fails this comparison too.
    EXPECT_EQ(outcome, murvane::json_io::dumps_canonical(gh::detail::stats(gh::read_gcode_segments(gcode))));
    const std::string page = murvane::atomic_file::read_bytes(html);
    // The separator between two rows appears once fewer than there are rows, so this counts the
    // rows without parsing the page.
    EXPECT_EQ(occurrences(page, "],["), static_cast<std::size_t>(MOVES - 1));
    // The last row joins move 149999, at X 999.125 Y 149.5, to move 150000, at X 0.125 Y 150.5.
    // Finding it directly before the statistics shows that the row list was closed properly.
    EXPECT_NE(page.find(",[999.125,149.5,0.0,0.125,150.5,0.0,1,1]],\"stats\":{\"count\":150000,"), std::string::npos);
    EXPECT_TRUE(page.ends_with("</script>\n</body>\n</html>\n"));
}

// The page in a real browser: it must load offline without script errors, fill in the title
// bar and the status line, and show a title full of markup as plain text.
TEST(GCode3dHtml, HeadlessBrowser) {
    const auto chromium = murvane::process::find_program("chromium");
    if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";

    TempFolder folder("gcode_3d_browser");
    const auto gcode = write_gcode(folder, "part.gcode", "M03\nG1 X10 Y10 Z1\nG1 X20 Z2 E1\nM05\nG0 X0 Y0 Z5\n");
    const auto html = folder.path() / "part_gcode_3d.html";
    const Json profile = {{"x_max", 100}, {"y_max", 80}, {"z_max", 50}, {"name", "</script><i>"}};
    gh::export_gcode_3d_html(gcode, html, "3D G-code preview: </script><b>.gcode", profile);

    const auto dom_file = folder.path() / "dom.html";
    const auto log_file = folder.path() / "browser.log";
    murvane::process::ChildOptions options;
    options.argv = {chromium.string(),
                    "--headless",
                    "--no-sandbox",
                    "--disable-gpu",
                    "--disable-background-networking",
                    "--disable-component-update",
                    "--disable-sync",
                    "--no-first-run",
                    "--user-data-dir=" + (folder.path() / "profile").string(),
                    "--enable-logging=stderr",
                    // Virtual time lets the first animation frame run before the dump.
                    "--run-all-compositor-stages-before-draw",
                    "--virtual-time-budget=2000",
                    "--dump-dom",
                    "file://" + html.string()};
    options.stdout_file = dom_file;
    options.stderr_file = log_file;
    options.null_stdin = true;
    // Under a heavily loaded machine the first draw can miss the dump; a fresh run gets another chance.
    std::string dom;
    // The status line is filled in by the script, so its text in the dump shows that the script
    // ran. If it is still missing after three runs, the checks below fail on the last dump.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto child = murvane::process::ChildProcess::start(options);
        if (!child.wait_for(30.0)) {
            // FAIL leaves the test at once, so the browser and its child processes have to be
            // stopped first.
            child.terminate_tree();
            FAIL() << "chromium did not finish within 30 s";
        }
        dom = murvane::atomic_file::read_bytes(dom_file);
        if (dom.find("<span id=\"stats\">segments:") != std::string::npos) break;
    }
    const std::string log = murvane::atomic_file::read_bytes(log_file);
    EXPECT_EQ(log.find("Uncaught"), std::string::npos) << log;
    EXPECT_NE(dom.find("<b id=\"title\">3D G-code preview: &lt;/script&gt;&lt;b&gt;.gcode</b>"), std::string::npos)
        << dom;
    EXPECT_NE(dom.find("id=\"layer\" min=\"0\" max=\"3\""), std::string::npos);
    // The three moves end at Z 1, 2 and 5, which gives three segments and three layers; two of
    // them print. The slider checked above therefore ends at 3.
    EXPECT_NE(dom.find("<span id=\"stats\">segments: 3 | shown: 2/2 | layers: 3 | table: 100×80×50 mm</span>"),
              std::string::npos)
        << dom;
}
