/*
 * Exercises four G-code writers, ZU1, Mach3, Octopus and REDA-R1e, by building small toolpaths in
 * memory, exporting them to text and checking that text against golden files, inline line lists or
 * selected lines. Small builders make the moves, and shared text helpers split, filter and compare
 * the result, so a mismatch shows line by line. Further tests call the REDA-R1e path-thinning
 * functions directly and check how the registry turns a machine word into a writer. The tests
 * share no mutable fixture; the one process-wide thing changed is the C locale, which must be put
 * back before its test ends.
 */
#include <algorithm>
#include <clocale>
#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "postprocessors/mach3.h"
#include "postprocessors/octopus.h"
#include "postprocessors/reda_r1e.h"
#include "postprocessors/writer_registry.h"
#include "postprocessors/zu1.h"

using namespace murvane;

namespace {

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The flow argument is a running total of volume at the end of the move, not the amount for that
// move. A toolpath that cares about material therefore has its travels repeat the total of the
// move before them, as in travel(0, 0, 2, 0, 200) after a print that ended at 200.
ToolpathMove travel(double x, double y, double z, double feed = 9000.0, double flow = 0.0) {
    return {x, y, z, false, feed, flow};
}
ToolpathMove print(double x, double y, double z, double feed = 7500.0, double flow = 0.0) {
    return {x, y, z, true, feed, flow};
}

// A final line end adds no empty entry, and empty text gives an empty list. Text that stops
// without a line end gets a visible marker on its last entry: "M5\nM30" gives "M5" and "M30  <no
// line end>". Without the marker, two texts differing only in the last line end would look
// identical in the listing.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            out.push_back(text.substr(start) + "  <no line end>");
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Whole-text comparison; on a mismatch, every line side by side with the differing ones marked.
::testing::AssertionResult same_text(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    const auto a = split_lines(actual);
    const auto e = split_lines(expected);
    std::ostringstream msg;
    msg << "G-code differs (expected " << e.size() << " lines, got " << a.size() << "):\n";
    // Running to the longer of the two lists keeps extra or lost lines at the end visible; the
    // shorter side is filled with "<missing>", so neither vector is read past its end.
    for (std::size_t i = 0; i < std::max(a.size(), e.size()); ++i) {
        const std::string al = i < a.size() ? a[i] : "<missing>";
        const std::string el = i < e.size() ? e[i] : "<missing>";
        msg << (al == el ? "   " : "!! ") << i + 1 << ": " << al;
        if (al != el) msg << "    (expected: " << el << ")";
        msg << "\n";
    }
    return ::testing::AssertionFailure() << msg.str();
}

// Uses EXPECT rather than ASSERT because a fatal googletest assertion can only be used in a
// function returning void. When the file can't be opened the function still returns, with an empty
// string, so the caller's comparison against real output fails too.
std::string golden(const std::string& name) {
    const std::string path = std::string(MURVANE_TEST_DATA) + "/gcode/" + name;
    // Binary mode stops the platform from translating line ends, so the comparison sees the bytes
    // as stored.
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing golden file " << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each item gets its own line end, the last one included, so results can be joined with + to build
// a program from a shared head, a body and a tail.
std::string lines(std::initializer_list<const char*> items) {
    std::string out;
    for (const char* item : items) (out += item) += '\n';
    return out;
}

// Lines of `text` that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : split_lines(text)) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test that doesn't scan the rest of the line.
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
}

// Three layers credited 20 s, 40 s and 10 s at 600 mm/min; the travels between them take no time.
Toolpath three_timed_layers() {
    // 600 mm/min is 10 mm/s. The first layer prints 100 + 100 mm, giving 20 s; the second goes 200
    // mm out and 200 mm back, giving 40 s; the third prints 100 mm, giving 10 s. The feed of 0 on
    // the later travels is what keeps them out of the timing. Volume grows by 1 mm³ per mm
    // throughout. The pause tests depend on these figures, so changing a length or feed here
    // changes their expected dwells.
    return Toolpath{{
        travel(0, 0, 1, 600), print(100, 0, 1, 600, 100), print(200, 0, 1, 600, 200),
        travel(0, 0, 2, 0, 200), print(200, 0, 2, 600, 400), print(0, 0, 2, 600, 600),
        travel(0, 0, 3, 0, 600), print(100, 0, 3, 600, 700),
    }};
}

// Both printing moves lay 5 mm³ per mm (500 over 100 mm, then 250 over 50 mm), but the second runs
// at half the feed, so the two differ in feed alone. The closing travel keeps the total at 750.
Toolpath zu1_example() {
    return Toolpath{{travel(100, 0, 20, 9000, 0), print(200, 0, 20, 7500, 500), print(200, 50, 20, 3750, 750),
                     travel(0, 0, 20, 9000, 750)}};
}

// Two 100 mm legs at a right angle, each adding 1000 mm³. The error tests also index into these
// moves: 1 is the first printing move and 2 the last, so keep that order.
Toolpath mach3_example() {
    return Toolpath{{travel(10, 0, 5, 6000, 0), print(110, 0, 5, 1200, 1000), print(110, 100, 5, 1200, 2000)}};
}

}  // namespace

// ---------------------------------------------------------------- goldens

TEST(Writers, WorkedExamplesMatchGoldenFiles) {
    // Mixes path lengths and heights: two 100 mm paths, at Z 25 and Z 35, and one of 20 mm, which
    // is under the 50 mm default minimum that the pathless test below relies on. The travels at Z
    // 60 lie above both printing heights.
    const Toolpath reda_paths{{
        travel(0, 0, 25), print(100, 0, 25), travel(100, 10, 25), print(120, 10, 25), travel(120, 10, 60),
        travel(0, 0, 60), travel(0, 0, 35), print(0, 100, 35), travel(0, 100, 60),
    }};
    // The first path turns 90 degrees at (100, 0), and this case is exported with default
    // settings, so corner slowdown and the early pump stop both apply.
    const Toolpath reda_corner{{
        travel(0, 0, 10), print(100, 0, 10), print(100, 100, 10), travel(100, 100, 30), travel(0, 0, 30),
        travel(0, 0, 20), print(100, 0, 20), travel(0, 0, 50),
    }};
    struct Case {
        const char* file;
        std::string text;
    };
    const Case cases[] = {
        {"zu1_two_print_moves.gcode", ZU1Postprocessor().export_(zu1_example())},
        {"mach3_empty.gcode", Mach3Postprocessor().export_(Toolpath{})},
        {"mach3_three_moves.gcode", Mach3Postprocessor().export_(mach3_example())},
        {"octopus_empty.gcode", OctopusPostprocessor().export_(Toolpath{})},
        {"octopus_three_moves.gcode", OctopusPostprocessor().export_(mach3_example())},
        {"reda_r1e_path_selection.gcode", REDAR1ePostprocessor({.pump_stop_advance_mm = 0.0}).export_(reda_paths)},
        {"reda_r1e_corner_and_early_stop.gcode", REDAR1ePostprocessor().export_(reda_corner)},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(same_text(c.text, golden(c.file))) << c.file;
        // Checked apart from the golden comparison because a golden file that itself held carriage
        // returns would match output that had them.
        EXPECT_EQ(c.text.find('\r'), std::string::npos) << c.file;
    }
}

// Export must give the same bytes on a second call and under a locale that writes decimals with a
// comma, where C formatting functions would turn 50.000 into 50,000 and so change the G-code.
TEST(Writers, OutputIsDeterministicAndLocaleIndependent) {
    const ZU1Postprocessor zu1;
    const std::string first = zu1.export_(zu1_example());
    EXPECT_EQ(zu1.export_(zu1_example()), first);  // no state carried between exports

    // The pointer setlocale returns may refer to storage that a later call overwrites, so the name
    // is copied into a string before the locale is changed.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // The second locale is tried only when the first is not available. A failed setlocale leaves
    // the current locale as it was, so skipping here has nothing to restore.
    if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr && std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "no decimal-comma locale installed";
    }
    const std::string under_comma_locale = zu1.export_(zu1_example());
    const std::string mach3 = Mach3Postprocessor().export_(mach3_example());
    // The locale is global to the process, so it is restored before the results are checked; the
    // golden file is then read and failures are reported under the original locale, and later
    // tests don't inherit the comma.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(under_comma_locale, first);
    EXPECT_TRUE(same_text(mach3, golden("mach3_three_moves.gcode")));
}

// ---------------------------------------------------------------- ZU1

TEST(ZU1, EmptyToolpathAndParkHeight) {
    // These six lines open a ZU1 program under default speed and feed. Other tests repeat them or
    // skip them by count, so a change to the head has to be carried to each of those.
    const std::string start = lines({"G21", ";LAYER_Z_REFERENCE=TOP", "G90", "G00 Z50.000", "M05", "S1560 F7500"});
    EXPECT_TRUE(same_text(ZU1Postprocessor().export_(Toolpath{}), start + lines({"M05", "G00 Z200.000"})));
    // Ceiling below the last Z: no park line at all.
    const std::string capped = ZU1Postprocessor({.workspace_z = 10.0}).export_(Toolpath{});
    EXPECT_TRUE(same_text(capped, start + lines({"M05"})));
    // A first move at the origin and safe height writes nothing.
    EXPECT_TRUE(same_text(ZU1Postprocessor().export_(Toolpath{{print(0, 0, 50)}}),
                          start + lines({"M05", "G00 Z200.000"})));
}

TEST(ZU1, ShortLastMoveKeepsPumpUntilTravelAndEndWritesTwoStops) {
    // Last segment of 3 mm is shorter than the 5 mm early stop: it runs with the pump on.
    const Toolpath tp{{travel(10, 0, 20), print(13, 0, 20, 7500, 30)}};
    // The delay appears as a "G4 P250" right after "M03", before the first printing line. Of the
    // two "M05" lines at the end, the first closes the path and the second belongs to the
    // program's ending, which writes its stop even when the pump is already off.
    const std::string text = ZU1Postprocessor({.pump_start_delay_ms = 250}).export_(tp);
    EXPECT_TRUE(same_text(text, lines({"G21", ";LAYER_Z_REFERENCE=TOP", "G90", "G00 Z50.000", "M05", "S1560 F7500",
                                       "G00 Z20.000 F9000", "G00 X10.000 Y0.000 F9000", "M03", "G4 P250",
                                       "G01 X13.000 Y0.000 F7500", "M05", "M05", "G00 Z200.000"})));
}

// With the 5 mm default advance, a last move of 5.1 mm would be cut 0.1 mm after its start. The
// minimum decides whether that leftover is printed or the stop moves back to the vertex before it.
// The boundary case uses 105.25 and 0.25, which binary floating point holds exactly, so 5.25 - 5
// really equals the minimum and proves that equality still cuts.
TEST(ZU1, EarlyStopLeavesNoPrintingPieceShorterThanTheMinimumMove) {
    // The four toolpaths begin with the same travel to (0, 0, 20), so they share this opening up
    // to the pump start, and only the printing lines differ between cases.
    const std::string start =
        lines({"G21", ";LAYER_Z_REFERENCE=TOP", "G90", "G00 Z50.000", "M05", "S1560 F7500", "G00 Z20.000 F9000",
               "G00 X0.000 Y0.000 F9000", "M03"});
    const std::string end = lines({"M05", "G00 Z200.000"});
    struct Case {
        const char* name;
        double minimum;
        Toolpath toolpath;
        std::vector<const char*> body;
    };
    const Case cases[] = {
        {"a 0.1 mm piece is cut where the minimum is 0",
         0.0,
         {{travel(0, 0, 20), print(100, 0, 20), print(105.1, 0, 20)}},
         {"G01 X100.000 Y0.000 F7500", "G01 X100.100 Y0.000 F7500", "M05", "G01 X105.100 Y0.000 F7500"}},
        {"the pump stops where the last move starts rather than leave 0.1 mm",
         0.25,
         {{travel(0, 0, 20), print(100, 0, 20), print(105.1, 0, 20)}},
         {"G01 X100.000 Y0.000 F7500", "M05", "G01 X105.100 Y0.000 F7500"}},
        {"a piece of the minimum or longer is still cut",
         0.25,
         {{travel(0, 0, 20), print(100, 0, 20), print(105.25, 0, 20)}},
         {"G01 X100.000 Y0.000 F7500", "G01 X100.250 Y0.000 F7500", "M05", "G01 X105.250 Y0.000 F7500"}},
        {"a path of one such move prints it whole",
         0.25,
         {{travel(0, 0, 20), print(5.1, 0, 20)}},
         {"G01 X5.100 Y0.000 F7500", "M05"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = ZU1Postprocessor({.minimum_print_move_mm = c.minimum}).export_(c.toolpath);
        std::string body;
        for (const char* line : c.body) (body += line) += '\n';
        EXPECT_TRUE(same_text(text, start + body + end));
    }
}

// The factor is the move's density over the reference density, times its feed over 7500, held
// between 0.05 and 2. Density 2 at feed 15000 gives 2 * 2 = 4, cut to 2, so 1560 becomes 3120.
// Feed 0 gives the lower bound, 1560 * 0.05 = 78. Half feed gives 0.5, which puts the odd defaults
// exactly on a half and shows ties going to the even number.
TEST(ZU1, PumpSpeedScalingClampsAndRoundsHalfToEven) {
    // Reference density is the median of 1, 1 and the tested move's density.
    struct Case {
        double default_s;
        double density;  // mm³ per mm of the tested move
        double feed;
        const char* s_line;
    };
    const Case cases[] = {
        {1560, 2.0, 15000, "S3120"},  // factor 4 clamped to 2
        {1560, 1.0, 0, "S78"},        // feed 0: factor clamped to 0.05
        {1561, 1.0, 3750, "S780"},    // 780.5 -> 780
        {1563, 1.0, 3750, "S782"},    // 781.5 -> 782
    };
    for (const auto& c : cases) {
        // The first two printing moves each add 100 mm³ over 100 mm, fixing the median at 1
        // whatever the third does. The third also runs 100 mm, so adding 100 * density to the
        // total gives exactly the wanted density.
        const Toolpath tp{{travel(0, 10, 20), print(100, 10, 20, 7500, 100), print(200, 10, 20, 7500, 200),
                           print(300, 10, 20, c.feed, 200 + 100 * c.density)}};
        const std::string text = ZU1Postprocessor({.default_s = c.default_s}).export_(tp);
        // The last S line is the tested move's. Earlier ones come from the program head and the
        // two reference moves.
        EXPECT_EQ(lines_starting(text, "S").back(), c.s_line) << text;
    }
}

TEST(ZU1, MinimumLayerTimePauseStopsPumpOnce) {
    // The first layer is credited 20 s against a minimum of 30 s, so the shortfall of 10 s becomes
    // "G4 P10000" in milliseconds. The third layer has only 10 s but gets no pause, since no layer
    // follows it; that is why exactly one dwell is expected.
    const std::string text = ZU1Postprocessor({.minimum_layer_time_s = 30}).export_(three_timed_layers());
    // Layer A ends with an early stop ("M05" after the cut point); the pause repeats "M05" since
    // the last line is the G01 to the path end.
    const auto all = split_lines(text);
    const auto pause = std::find(all.begin(), all.end(), "G4 P10000");
    ASSERT_NE(pause, all.end()) << text;
    EXPECT_EQ(*(pause - 1), "M05");
    EXPECT_EQ(*(pause - 2), "G01 X200.000 Y0.000 F600");
    EXPECT_EQ(*(pause - 3), "M05");
    EXPECT_EQ(lines_starting(text, "G4 P").size(), 1u);
    EXPECT_TRUE(lines_starting(ZU1Postprocessor().export_(three_timed_layers()), "G4").empty());
}

TEST(ZU1, SpiralZChangesStopPumpAndEachMoveEndsItsPath) {
    const Toolpath tp{{travel(0, 0, 10), print(100, 0, 10.5, 7500, 100), print(100, 100, 11, 7500, 200)}};
    const std::string text = ZU1Postprocessor({.pump_stop_advance_mm = 0}).export_(tp);
    const auto all = split_lines(text);
    // Skips the six-line program head. The stop advance is 0 here, so the remaining lines show
    // only what the height changes cause: pump off, a separate Z line, pump on, then the XY
    // printing line.
    const std::vector<std::string> tail(all.begin() + 6, all.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"G00 Z10.000 F9000", "G00 X0.000 Y0.000 F9000", "G00 Z10.500 F7500", "M03",
                                              "G01 X100.000 Y0.000 F7500", "M05", "G00 Z11.000 F7500", "M03",
                                              "G01 X100.000 Y100.000 F7500", "M05", "M05", "G00 Z200.000"}));
}

// ---------------------------------------------------------------- Mach3 and Octopus

TEST(Mach3Octopus, MaterialValuesFeedWordsAndDrift) {
    // Feeds are cut to whole numbers, not rounded: 250.9 gives F250, and the following 250.2 gives
    // the same word, so it isn't repeated. Drift is measured from the last written position:
    // 40.0006 is 0.0006 away from 40 and writes nothing, while 40.0012 is 0.0012 away and does,
    // although it is only 0.0006 past the move before it.
    const Toolpath tp{{
        travel(10, 0, 5, 6000, 0),
        print(20, 0, 5, 250.9, 2000), print(30, 0, 5, 250.2, 500), print(40, 0, 5, 250.2, 800),
        print(40.0006, 0, 5, 250.2, 800), print(40.0012, 0, 5, 250.2, 800),  // drift: one line when > 0.001
        print(40.0012, 0, 9, 250.2, 800),                                      // height only
    }};
    const std::string mach3 = Mach3Postprocessor({.extrusion_axis = "B"}).export_(tp);
    const std::string octopus = OctopusPostprocessor().export_(tp);
    const auto m = split_lines(mach3);
    const auto o = split_lines(octopus);
    EXPECT_EQ(m[6], "G92 B0.0000");
    // The B word counts from a baseline that restarts when the running volume falls: 2000 gives 0,
    // the drop to 500 gives 0 again, and 800 gives (800 - 500) / 1000 = 0.3. The offsets skip the
    // eight-line head and the three closing lines.
    EXPECT_EQ(std::vector<std::string>(m.begin() + 8, m.end() - 3),
              (std::vector<std::string>{"G00 Z5.000 F6000", "G00 X10.000 Y0.000", "G01 X20.000 Y0.000 B0.0000 F250",
                                        "G01 X30.000 Y0.000 B0.0000", "G01 X40.000 Y0.000 B0.3000",
                                        "G01 X40.001 Y0.000 B0.3000", "G00 Z9.000"}));
    // Unlike the B word above, E follows the running total directly, also when it falls: 2000, 500
    // and 800 divided by 1000 give 2.0, 0.5 and 0.8. The head is five lines here instead of eight.
    EXPECT_EQ(std::vector<std::string>(o.begin() + 5, o.end() - 3),
              (std::vector<std::string>{"G0 Z5.000 F6000", "G0 X10.000 Y0.000", "G1 X20.000 Y0.000 E2.0000 F250",
                                        "G1 X30.000 Y0.000 E0.5000", "G1 X40.000 Y0.000 E0.8000",
                                        "G1 X40.001 Y0.000 E0.8000", "G0 Z9.000"}));
}

// Mach3 dwells are in seconds with three decimals, Octopus dwells in whole milliseconds rounded
// up. A shortfall of 0.0000011 s is 0.0011 ms, so Octopus writes P1 while Mach3 shows P0.000;
// 2.0000001 s likewise gives P2001 against P2.000. Comparing the whole list also proves that only
// one pause is written, even where the last layer is short as well.
TEST(Mach3Octopus, DwellFormats) {
    struct Case {
        double minimum;
        const char* mach3;
        const char* octopus;
    };
    // Layer A is credited 20 s.
    const Case cases[] = {
        {32.5, "G04 P12.500", "G4 P12500"},
        {20.0000011, "G04 P0.000", "G4 P1"},
        {22.0000001, "G04 P2.000", "G4 P2001"},
    };
    for (const auto& c : cases) {
        const auto m = lines_starting(Mach3Postprocessor({.minimum_layer_time_s = c.minimum}).export_(three_timed_layers()), "G04");
        const auto o = lines_starting(OctopusPostprocessor({.minimum_layer_time_s = c.minimum}).export_(three_timed_layers()), "G4");
        EXPECT_EQ(m, std::vector<std::string>{c.mach3}) << c.minimum;
        EXPECT_EQ(o, std::vector<std::string>{c.octopus}) << c.minimum;
    }
    // A shortfall under 0.000001 s is not a pause.
    EXPECT_TRUE(lines_starting(Mach3Postprocessor({.minimum_layer_time_s = 20.0000009}).export_(three_timed_layers()), "G04").empty());
}

TEST(Mach3Octopus, WorkspaceCeilingCapsTheFinalLift) {
    // In an empty program the lift is the first line after the head, hence index 8 for Mach3 and 5
    // for Octopus.
    EXPECT_EQ(split_lines(Mach3Postprocessor({.workspace_z = 150.0}).export_(Toolpath{}))[8], "G00 Z150.000");
    EXPECT_EQ(split_lines(OctopusPostprocessor({.workspace_z = 150.0}).export_(Toolpath{}))[5], "G0 Z150.000");
    // A negative ceiling counts as 0, below the last Z: no lift line.
    EXPECT_TRUE(same_text(OctopusPostprocessor({.workspace_z = -3.0}).export_(Toolpath{}),
                          lines({"G21", ";LAYER_Z_REFERENCE=TOP", "G90", "M82", "G0 Z50.000", "G0 X0.000 Y0.000", "M30"})));
}

// ---------------------------------------------------------------- bad numbers

TEST(Writers, ZeroOrNonFiniteNumbersRaiseClearErrors) {
    // A zero calibration fails only where a printing line needs it, never printing "inf".
    EXPECT_NO_THROW(Mach3Postprocessor({.volume_per_axis_mm3 = 0.0}).export_(Toolpath{{travel(10, 0, 5)}}));
    EXPECT_THROW(Mach3Postprocessor({.volume_per_axis_mm3 = 0.0}).export_(mach3_example()), errors::ZeroDivisionError);
    EXPECT_THROW(OctopusPostprocessor({.volume_per_e_mm3 = 0.0}).export_(mach3_example()), errors::ZeroDivisionError);
    try {
        // Negative zero compares equal to zero, so it has to raise the same error, and the message
        // must name the setting so that the user knows which one to correct.
        OctopusPostprocessor({.volume_per_e_mm3 = -0.0}).export_(mach3_example());
        FAIL() << "no error";
    } catch (const errors::ZeroDivisionError& e) {
        EXPECT_NE(std::string(e.what()).find("volume_per_e_mm3"), std::string::npos) << e.what();
    }
    // Non-finite settings are refused on construction.
    EXPECT_THROW(Mach3Postprocessor({.volume_per_axis_mm3 = INF}), errors::ValueError);
    EXPECT_THROW(OctopusPostprocessor({.volume_per_e_mm3 = NaN}), errors::ValueError);
    EXPECT_THROW(ZU1Postprocessor({.default_feedrate = NaN}), errors::ValueError);
    EXPECT_THROW(ZU1Postprocessor({.workspace_z = INF}), errors::ValueError);
    EXPECT_THROW(REDAR1ePostprocessor({.default_s = INF}), errors::ValueError);
    // Non-finite feed, volume or coordinate of a move.
    for (auto field : {&ToolpathMove::feedrate, &ToolpathMove::flow, &ToolpathMove::x}) {
        for (double bad : {NaN, INF}) {
            Toolpath tp = mach3_example();
            tp.moves[1].*field = bad;
            EXPECT_THROW(ZU1Postprocessor().export_(tp), errors::ValueError);
            EXPECT_THROW(Mach3Postprocessor().export_(tp), errors::ValueError);
            EXPECT_THROW(OctopusPostprocessor().export_(tp), errors::ValueError);
        }
    }
    // Overflowing axis value (finite volume over a tiny calibration).
    Toolpath huge = mach3_example();
    // Both inputs are finite, so checking them alone would not catch this: 1e308 / 1e-300 is far
    // beyond the largest double and becomes infinity. The result of the division has to be checked
    // too.
    huge.moves[2].flow = 1e308;
    EXPECT_THROW(OctopusPostprocessor({.volume_per_e_mm3 = 1e-300}).export_(huge), errors::ValueError);
    // The writer reads no feed or flow: those stay harmless there, a NaN coordinate does not.
    Toolpath reda{{travel(0, 0, 0), print(100, 0, 0, NaN, INF)}};
    EXPECT_NO_THROW(REDAR1ePostprocessor().export_(reda));
    reda.moves[1].z = NaN;
    EXPECT_THROW(REDAR1ePostprocessor().export_(reda), errors::ValueError);
}

// ---------------------------------------------------------------- REDA-R1e thinning

TEST(RedaR1eThinning, PointSegmentDistanceAndRdp) {
    using reda_r1e::detail::point_segment_distance;
    using reda_r1e::detail::rdp_indices;
    // The first argument is the point, the other two the segment's ends. With equal ends the
    // result is the plain distance between points, sqrt(2² + 3²). Beyond either end it is measured
    // to that end, so (13, 4) is 5 from (10, 0), not 4 from the extended line.
    EXPECT_NEAR(point_segment_distance({3, 4}, {1, 1}, {1, 1}), std::sqrt(13.0), 1e-12);
    EXPECT_DOUBLE_EQ(point_segment_distance({13, 4}, {0, 0}, {10, 0}), 5.0);
    EXPECT_DOUBLE_EQ(point_segment_distance({-3, 4}, {0, 0}, {10, 0}), 5.0);
    EXPECT_DOUBLE_EQ(point_segment_distance({3, 4}, {0, 0}, {10, 0}), 4.0);

    using Idx = std::vector<std::size_t>;
    struct Case {
        std::vector<Point2> points;
        double tolerance;
        Idx expected;
    };
    // In the tie case points 1 and 2 are both 1 away from the chord, and index 1 is taken. Point 2
    // is then about 0.447 from the segment (1, 1) to (3, 0), under the tolerance of 0.5, so it
    // goes; choosing index 2 first would have kept 2 and dropped 1.
    const Case cases[] = {
        {{}, 0.2, {}},
        {{{0, 0}}, 0.2, {0}},
        {{{0, 0}, {5, 9}}, 0.2, {0, 1}},
        {{{0, 0}, {5, 0.2}, {10, 0}}, 0.2, {0, 2}},       // exactly the tolerance: dropped
        {{{0, 0}, {5, 0.25}, {10, 0}}, 0.2, {0, 1, 2}},
        {{{0, 0}, {1, 1}, {2, 1}, {3, 0}}, 0.5, {0, 1, 3}},  // tie: lowest index
        {{{0, 0}, {5, 3}, {10, 0}}, 0.0, {0, 1, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(rdp_indices(c.points, c.tolerance), c.expected) << c.points.size();
}

// The first argument is the move before the run, or null when there is none. If given, its
// position anchors the line but isn't part of the result, so three collinear moves shrink to the
// last one; with null, the run's own first point is the anchor and is kept.
TEST(RedaR1eThinning, SimplifyRuns) {
    using reda_r1e::detail::simplify_print_moves;
    const auto xy = [](const std::vector<ToolpathMove>& moves) {
        std::vector<Point2> out;
        for (const auto& m : moves) out.push_back({m.x, m.y});
        return out;
    };
    const auto run = [](std::initializer_list<Point2> pts) {
        std::vector<ToolpathMove> out;
        for (auto p : pts) out.push_back(print(p.x, p.y, 0));
        return out;
    };
    const ToolpathMove origin = travel(0, 0, 0);

    EXPECT_EQ(xy(simplify_print_moves(&origin, run({{10, 0}, {20, 0}, {30, 0}}), 0.2)), (std::vector<Point2>{{30, 0}}));
    EXPECT_EQ(xy(simplify_print_moves(nullptr, run({{0, 0}, {10, 0}, {20, 0}}), 0.2)),
              (std::vector<Point2>{{0, 0}, {20, 0}}));
    // A run of only two moves comes back unchanged, although (10, 0) lies on the straight line
    // from the origin to (20, 0). A tolerance of 0 likewise leaves collinear points in place, as
    // the next check shows.
    EXPECT_EQ(xy(simplify_print_moves(&origin, run({{10, 0}, {20, 0}}), 0.2)), (std::vector<Point2>{{10, 0}, {20, 0}}));
    EXPECT_EQ(xy(simplify_print_moves(&origin, run({{10, 0}, {20, 0}, {30, 0}}), 0.0)),
              (std::vector<Point2>{{10, 0}, {20, 0}, {30, 0}}));
    // Closed run split at its farthest point.
    EXPECT_EQ(xy(simplify_print_moves(&origin, run({{5, 0}, {10, 0}, {10, 5}, {10, 10}, {5, 10}, {0, 10}, {0, 5}, {0, 0}}), 0.2)),
              (std::vector<Point2>{{10, 0}, {10, 10}, {0, 10}, {0, 0}}));
    // Tie on the split: lowest index.
    EXPECT_EQ(xy(simplify_print_moves(nullptr, run({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {-10, 10}, {-10, 0}, {0, 0}}), 0.2)),
              (std::vector<Point2>{{0, 0}, {10, 0}, {10, 10}, {-10, 10}, {-10, 0}, {0, 0}}));
}

// ---------------------------------------------------------------- REDA-R1e writer

TEST(RedaR1e, EmptyAndPathlessToolpaths) {
    const REDAR1ePostprocessor w;
    // An empty toolpath still gets a pump stop, whereas one that has moves but no path long enough
    // to write gives only the closing comment.
    EXPECT_EQ(w.export_(Toolpath{}), "M5\n; layer end\n");
    EXPECT_EQ(w.export_(Toolpath{{travel(0, 0, 5), travel(100, 0, 5)}}), "; layer end\n");
    EXPECT_EQ(w.export_(Toolpath{{travel(0, 0, 5), print(30, 0, 5)}}), "; layer end\n");  // 30 < 50
    // Exactly the minimum length, counted from the travel's end: written.
    EXPECT_NE(w.export_(Toolpath{{travel(0, 0, 5), print(50, 0, 5)}}), "; layer end\n");
}

TEST(RedaR1e, PathsStayApartWhenTheFilterRemovesTheirTravel) {
    // The travel between the paths is a lift only: it lies above the printing and is filtered
    // out. The pump must still stop at the first path's end and the head travel to the second
    // path's start at its printing height.
    const Toolpath tp{{travel(0, 0, 10), print(100, 0, 10), travel(100, 0, 30), travel(0, 50, 30),
                       print(100, 50, 10)}};
    // Each 100 mm path is cut at X95 by the default 5 mm advance and finishes with the pump off.
    // Both paths lie at Z 10, so the layer comment and the tool line appear once.
    const std::string text = REDAR1ePostprocessor({.minimum_path_length_mm = 0}).export_(tp);
    EXPECT_TRUE(same_text(text, lines({"G1 X0.000 Y0.000 Z10.000 F7500", "; layer 1, Z = 10.000", "T1", "S1560 M3",
                                       "G1 X95.000 Y0.000 Z10.000 F7500", "M5", "G1 X100.000 Y0.000 Z10.000 F7500",
                                       "G1 X0.000 Y50.000 Z10.000 F7500", "S1560 M3",
                                       "G1 X95.000 Y50.000 Z10.000 F7500", "M5",
                                       "G1 X100.000 Y50.000 Z10.000 F7500", "; layer end"})));
}

// All heights are lowered together so that the first layer lies one layer step above zero, the
// step being the second height minus the first. For 25, 35, 45 the step is 10 and the shift 15,
// giving 10, 20, 30; for 30, 35, 50 the step is 5 and the shift 25, giving 5, 10, 25. With a
// single height there is no step to measure and nothing moves.
TEST(RedaR1e, HeightOffset) {
    struct Case {
        std::vector<double> heights;
        std::vector<std::string> layer_lines;
    };
    const Case cases[] = {
        {{10, 20}, {"; layer 1, Z = 10.000", "; layer 2, Z = 20.000"}},
        {{25, 35, 45}, {"; layer 1, Z = 10.000", "; layer 2, Z = 20.000", "; layer 3, Z = 30.000"}},
        {{30, 35, 50}, {"; layer 1, Z = 5.000", "; layer 2, Z = 10.000", "; layer 3, Z = 25.000"}},
        {{40}, {"; layer 1, Z = 40.000"}},
    };
    for (const auto& c : cases) {
        Toolpath tp;
        for (double z : c.heights) {
            tp.moves.push_back(travel(0, 0, z));
            // 100 mm is well over the default minimum path length, so no height is lost to the
            // length filter.
            tp.moves.push_back(print(100, 0, z));
        }
        const std::string text = REDAR1ePostprocessor().export_(tp);
        // The prefix also matches the closing "; layer end", so that line is added to the expected
        // list.
        EXPECT_EQ(lines_starting(text, "; layer "), [&] {
            auto all = c.layer_lines;
            all.push_back("; layer end");
            return all;
        }()) << c.heights.front();
        // Spiral vase mode never shifts.
        tp.metadata["spiral_vase"] = true;
        EXPECT_EQ(lines_starting(REDAR1ePostprocessor().export_(tp), "; layer 1,")[0],
                  "; layer 1, Z = " + std::to_string(static_cast<int>(c.heights.front())) + ".000");
    }
}

// Pump speed falls in a straight line from full at 0 degrees to the minimum percentage at 90, and
// stays there for sharper turns. At 30 degrees and 65 percent that is 1560 * (1 - 0.35 * 30 / 90)
// = 1378. A 10 degree bend isn't treated as a corner. A minimum of 1 percent is raised to 5,
// giving 78, and 100 percent still writes the corner lines, at the unchanged speed.
TEST(RedaR1e, CornerSpeedsByTurnAngle) {
    struct Case {
        double angle_deg;
        double percent;
        const char* corner_line;  // nullptr: no corner
    };
    const Case cases[] = {
        {10, 65, nullptr}, {30, 65, "S1378 M3"}, {45, 65, "S1287 M3"}, {60, 65, "S1196 M3"},
        {90, 65, "S1014 M3"}, {135, 65, "S1014 M3"}, {90, 100, "S1560 M3"}, {90, 1, "S78 M3"},
    };
    for (const auto& c : cases) {
        const double a = c.angle_deg * std::numbers::pi / 180.0;
        const Toolpath tp{{travel(0, 0, 0), print(100, 0, 0), print(100 + 100 * std::cos(a), 100 * std::sin(a), 0)}};
        // Zero tolerance keeps the thinning from touching the bend, and zero advance leaves out
        // the early stop, so the speed lines come from the corner alone.
        const std::string text = REDAR1ePostprocessor({.minimum_corner_spindle_percent = c.percent,
                                                       .path_tolerance_mm = 0,
                                                       .pump_stop_advance_mm = 0})
                                     .export_(tp);
        const auto speeds = lines_starting(text, "S");
        if (c.corner_line == nullptr) {
            EXPECT_EQ(speeds, std::vector<std::string>{"S1560 M3"}) << c.angle_deg;
        } else {
            // The normal speed comes back after the corner, so a single corner gives three speed
            // lines.
            EXPECT_EQ(speeds, (std::vector<std::string>{"S1560 M3", c.corner_line, "S1560 M3"})) << c.angle_deg;
        }
    }
}

// With no lead, the points where the slowdown starts and ends fall on the corner itself. The
// position is therefore written once at full speed and again after S1014, before the normal speed
// returns. The case also shows that a negative tool number is written as T0.
TEST(RedaR1e, CornerWithoutLeadWritesTheCornerTwice) {
    const Toolpath tp{{travel(0, 0, 0), print(100, 0, 0), print(100, 100, 0)}};
    const std::string text =
        REDAR1ePostprocessor({.tool = -3, .corner_lead_mm = 0, .pump_stop_advance_mm = 0}).export_(tp);
    EXPECT_TRUE(same_text(text, lines({"G1 X0.000 Y0.000 Z0.000 F7500", "; layer 1, Z = 0.000", "T0", "S1560 M3", "G1 X100.000 Y0.000 Z0.000 F7500",
                                       "S1014 M3", "G1 X100.000 Y0.000 Z0.000 F7500", "S1560 M3",
                                       "G1 X100.000 Y100.000 Z0.000 F7500", "M5", "; layer end"})));
}

TEST(RedaR1e, EarlyStopMeasuredBackAlongThePath) {
    // Short last segments: the stop lands on the long segment, and the rest runs with the pump off.
    const Toolpath tp{{travel(0, 0, 0), print(100, 0, 0), print(103, 0, 0), print(104, 0, 0)}};
    const std::string text = REDAR1ePostprocessor({.path_tolerance_mm = 0}).export_(tp);
    EXPECT_TRUE(same_text(text, lines({"G1 X0.000 Y0.000 Z0.000 F7500", "; layer 1, Z = 0.000", "T1", "S1560 M3", "G1 X99.000 Y0.000 Z0.000 F7500",
                                       "M5", "G1 X100.000 Y0.000 Z0.000 F7500", "G1 X103.000 Y0.000 Z0.000 F7500",
                                       "G1 X104.000 Y0.000 Z0.000 F7500", "; layer end"})));
    // A path exactly as long as the advance runs wholly with the pump off.
    const std::string whole = REDAR1ePostprocessor({.minimum_path_length_mm = 0}).export_(
        Toolpath{{travel(0, 0, 0), print(5, 0, 0)}});
    EXPECT_TRUE(same_text(whole, lines({"G1 X0.000 Y0.000 Z0.000 F7500", "; layer 1, Z = 0.000", "T1", "S1560 M3", "M5",
                                        "G1 X5.000 Y0.000 Z0.000 F7500", "; layer end"})));
}

TEST(RedaR1e, SpiralVaseOpensALayerPerPathAndMidPathZChangeRestartsPump) {
    Toolpath tp{{travel(0, 0, 1), print(100, 0, 1.5), print(100, 100, 2), travel(0, 0, 2), print(100, 0, 2.5),
                 print(100, 100, 3)}};
    tp.metadata["spiral_vase"] = true;
    const REDAR1ePostprocessor w({.minimum_path_length_mm = 0, .pump_stop_advance_mm = 0});
    // In spiral mode the layer height is that of the path's first printing move, 1.5 and then 2.5;
    // the further rise within each path opens no new layer.
    EXPECT_EQ(lines_starting(w.export_(tp), "; layer "),
              (std::vector<std::string>{"; layer 1, Z = 1.500", "; layer 2, Z = 2.500", "; layer end"}));
    // Outside spiral mode the Z change inside the path opens a layer and restarts the pump.
    tp.metadata = json_io::Json::object();
    const auto all = split_lines(w.export_(tp));
    // Looks for the layer number alone, so the check doesn't depend on the height written after
    // it.
    const auto layer2 = std::find_if(all.begin(), all.end(), [](const std::string& l) { return l.rfind("; layer 2,", 0) == 0; });
    ASSERT_NE(layer2, all.end());
    EXPECT_EQ(*(layer2 - 1), "M5");
    EXPECT_EQ(*(layer2 + 1), "S1560 M3");
}

TEST(Writers, FirstTravelAlwaysNamesXAndY) {
    // At program start the head's position is unknown: a first path starting at the origin
    // must still move the head there before the bead starts.
    const Toolpath tp{{travel(0, 0, 10), print(100, 0, 10, 7500, 100), travel(100, 0, 10)}};
    const struct {
        const char* name;
        std::string text;
        const char* origin;
    } cases[] = {
        {"zu1", ZU1Postprocessor().export_(tp), "G00 X0.000 Y0.000"},
        {"mach3", Mach3Postprocessor().export_(tp), "G00 X0.000 Y0.000"},
        {"octopus", OctopusPostprocessor().export_(tp), "G0 X0.000 Y0.000"},
        {"reda_r1e", REDAR1ePostprocessor({.pump_stop_advance_mm = 0}).export_(tp), "G1 X0.000 Y0.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto all = split_lines(c.text);
        const auto origin = std::find_if(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(c.origin, 0) == 0; });
        const auto bead = std::find_if(all.begin(), all.end(), [](const std::string& l) { return l.find("X100.000") != std::string::npos; });
        ASSERT_NE(origin, all.end()) << c.text;
        // Finding the origin line isn't enough, since a program may also return to the origin at
        // its end, as the Octopus one does. Requiring the first such line to come before the first
        // mention of X100 proves that the head gets there before printing.
        EXPECT_LT(origin, bead) << c.text;
    }
}

// The order of the machines matters as well as the choice: "all" starts with zu1 on the mesh route
// and with mach3 on the drawing route, and leaves out reda_r1e on both. An unknown word is passed
// through on the mesh route, where its key falls back to zu1, but selects nothing for a drawing.
TEST(WriterRegistry, WordsOrdersAndFileNames) {
    using writer_registry::Route;
    using Words = std::vector<std::string>;
    EXPECT_EQ(writer_registry::machine_words(), (Words{"mach3", "zu1", "octopus", "reda_r1e", "all"}));
    const struct {
        const char* word;
        Route route;
        Words selected;
        const char* first_key;
    } cases[] = {
        {"all", Route::Mesh, {"zu1", "mach3", "octopus"}, "zu1"},
        {"all", Route::Drawing, {"mach3", "zu1", "octopus"}, "mach3"},
        {"reda_r1e", Route::Mesh, {"reda_r1e"}, "reda_r1e"},
        {"reda_r1e", Route::Drawing, {"reda_r1e"}, "reda_r1e"},
        // Exact words only: a mesh job writes ZU1 G-code for any other word.
        {"Mach3", Route::Mesh, {"Mach3"}, "zu1"},
        {"Mach3", Route::Drawing, {}, nullptr},
    };
    for (const auto& c : cases) {
        const Words selected = writer_registry::selected_machines(c.word, c.route);
        EXPECT_EQ(selected, c.selected) << c.word;
        // A null key marks the case where the selection is empty; calling front() on it would be
        // undefined.
        if (c.first_key != nullptr) {
            EXPECT_EQ(writer_registry::writer_key(selected.front()), c.first_key) << c.word;
        }
    }
    EXPECT_EQ(writer_registry::gcode_file_name("plan", "octopus"), "plan_octopus.gcode");

    // Each word builds its own dialect from its own settings; only that writer's settings are read.
    int asked = 0;
    // Settings are supplied as functions rather than values, so the shared counter can show when a
    // writer asks for them. The lambdas capture it by reference, so it has to outlive them.
    writer_registry::WriterSettings settings{
        .mach3 = [&] { ++asked; return Mach3Settings{}; },
        .zu1 = [&] { ++asked; return ZU1Settings{}; },
        .octopus = [&] { ++asked; return OctopusSettings{}; },
        .reda_r1e = [&] { ++asked; return REDAR1eSettings{}; },
    };
    // The cast gives null when the writer built is of another class, so this checks the actual
    // dialect, not only that something was returned.
    EXPECT_NE(dynamic_cast<Mach3Postprocessor*>(writer_registry::make_writer("mach3", settings).get()), nullptr);
    EXPECT_NE(dynamic_cast<OctopusPostprocessor*>(writer_registry::make_writer("octopus", settings).get()), nullptr);
    EXPECT_NE(dynamic_cast<REDAR1ePostprocessor*>(writer_registry::make_writer("reda_r1e", settings).get()), nullptr);
    EXPECT_NE(dynamic_cast<ZU1Postprocessor*>(writer_registry::make_writer("zu1", settings).get()), nullptr);
    // Four writers were built, so four requests means one settings function was called per writer.
    // If building one writer read all the settings, the count would be 16.
    EXPECT_EQ(asked, 4);
}
