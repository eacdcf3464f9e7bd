/*
 * Runs the G-code validator from three sides: a report filled by hand and compared as text, the
 * arc helpers called directly, and whole programs read from disk. Short programs go through
 * check(), which writes the text to a temporary file so that line splitting and byte decoding take
 * part in the test. The assertions then combine issue codes in order, exact message text, and the
 * counters and extents, because a line that raises an issue may still move the position and be
 * counted. Longer expected texts are kept as golden files.
 */
#include "core/gcode_validator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "golden_support.h"

namespace gv = murvane::gcode_validator;
using murvane::Point2;
using murvane::gcode_lexer::Params;
using murvane::test_golden::TempFolder;

namespace {

std::filesystem::path data(const std::string& name) {
    return std::filesystem::path(MURVANE_TEST_DATA) / "gcode_check" / name;
}

std::string golden(const std::string& name) { return murvane::atomic_file::read_bytes(data(name)); }

// Order and repeats are kept, so comparing this list with an expected one also checks the sequence
// of reporting and that nothing extra was raised.
std::vector<std::string> codes(const gv::GCodeValidationReport& report) {
    std::vector<std::string> out;
    for (const auto& issue : report.issues) out.push_back(issue.code());
    return out;
}

// Validates text written to a fresh file, on a 3000 x 2500 x 1000 front-left workspace.
gv::GCodeValidationReport check(const std::string& text, const gv::ValidationOptions& options = {},
                                double wx = 3000.0, double wy = 2500.0, double wz = 1000.0) {
    // The folder object must stay alive until the validator has returned, because the file is read
    // from inside it. The report comes back by value and is used by the tests after this scope has
    // ended.
    TempFolder folder("gcode_check");
    const auto path = folder.path() / "part.gcode";
    murvane::atomic_file::write_text(path, text);
    return gv::validate_gcode_file(path, wx, wy, wz, options);
}

// Gives the first match, or null when the code was not reported, so callers assert on the pointer
// before using it. It points into the report's own list: assigning a new report to the same
// variable leaves an earlier result dangling.
const gv::GCodeIssue* find(const gv::GCodeValidationReport& report, const std::string& code) {
    for (const auto& issue : report.issues)
        if (issue.code() == code) return &issue;
    return nullptr;
}

}  // namespace

// ---- report ----

TEST(GCodeValidatorReport, NewReportIsTwoLines) {
    gv::GCodeValidationReport report;
    // ok() speaks of the absence of errors, not of a finished check, so a report that has seen no
    // file is already ok.
    EXPECT_TRUE(report.ok());
    EXPECT_EQ(report.to_text(), golden("report_new.txt"));
}

TEST(GCodeValidatorReport, MixedReportMatchesGolden) {
    gv::GCodeValidationReport report;
    report.layer_z = {10.0, 20.0};
    report.print_move_count = 5;
    report.travel_move_count = 3;
    // At two decimals this rounds to zero while the value itself is negative, so the golden text
    // pins how such a sign is printed.
    report.min_x = -0.001;
    report.max_x = 3000.0;
    report.min_y = 0.005;       // slightly above the tie: 0.01
    report.max_y = 2500.125;    // an exact tie: to even
    report.min_z = 0.0;
    report.max_z = 150.5;
    report.print_min_z = 10.0;
    report.print_max_z = 20.0;
    report.add("ERROR", "OUT_OF_BOUNDS",
               "Выход за рабочую область: X3000.01 Y100.00 Z10.00; допустимо X0…3000, Y0…2500, Z0…1000.", 2);
    report.add("WARNING", "A", "Файл без строки");
    // Line zero is given explicitly, while the issue before it has no line at all. The two cases
    // are distinct inputs, and the golden text fixes how each is shown.
    report.add("WARNING", "B", "Строка ноль", 0);
    report.add("ERROR", "C", "Ошибка", 1234);
    // A level that is neither ERROR nor WARNING is left out of both filtered lists below, yet it
    // still gets a summary line, with the warning mark.
    report.add("INFO", "D", "Прочее");
    EXPECT_FALSE(report.ok());
    EXPECT_EQ(report.errors().size(), 2u);
    EXPECT_EQ(report.warnings().size(), 2u);
    EXPECT_EQ(report.to_text(3), golden("report_mixed.txt"));

    const auto lines = report.summary_lines();
    // Eight is two leading lines, the bounds line that appears once extents are set, and five
    // issues in the order they were added. Issue C is the fourth, so it lands at index 3 + 3 = 6,
    // and D follows at 7.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[6], "✗ Ошибка (строка 1234)");
    EXPECT_EQ(lines[7], "⚠ Прочее");

    // Emptying this local list must leave the report's issues in place, so a caller may filter or
    // consume it freely.
    auto errors = report.errors();
    errors.clear();
    EXPECT_EQ(report.errors().size(), 2u);
}

TEST(GCodeValidatorReport, HeightText) {
    gv::GCodeValidationReport report;
    report.min_x = report.max_x = report.min_y = report.max_y = 0.0;
    // With extents but no print heights, the bounds line falls back to the range of all movement
    // and labels it so. The print range takes its place as soon as it is known.
    report.min_z = 1.0;
    report.max_z = 10.0;
    EXPECT_EQ(report.summary_lines()[2], "Границы: X 0.00…0.00; Y 0.00…0.00; Z движения 1.00…10.00 мм");
    report.print_min_z = 1.0;
    report.print_max_z = 10.0 - 1e-6;  // within the allowance: no service move
    EXPECT_EQ(report.summary_lines()[2], "Границы: X 0.00…0.00; Y 0.00…0.00; Z печати 1.00…10.00 мм");
    // Now the top of movement is 0.01 above the top of printing, more than the allowance, so the
    // line names both heights: 9.99 for the print and 10.00 for the service move.
    report.print_max_z = 9.99;
    EXPECT_EQ(report.summary_lines()[2],
              "Границы: X 0.00…0.00; Y 0.00…0.00; Z печати 1.00…9.99 мм; служебное движение до Z 10.00 мм");
}

TEST(GCodeValidatorReport, TailLine) {
    struct Case {
        int issues;
        std::int64_t max_items;
        std::size_t issue_lines;
        std::string tail;
    };
    // The cases sit at the limit, one past it, well past it, and at a limit of zero, where no
    // issue is listed and the tail accounts for all three.
    const Case cases[] = {{12, 12, 12, ""}, {13, 12, 12, "…ещё замечаний: 1"},
                          {45, 30, 30, "…ещё замечаний: 15"}, {3, 0, 0, "…ещё замечаний: 3"}};
    for (const Case& c : cases) {
        gv::GCodeValidationReport report;
        for (int k = 0; k < c.issues; ++k) report.add("WARNING", "W", "w");
        const auto lines = report.summary_lines(c.max_items);
        // No extents are set, so there are two fixed lines. The tail is added only when something
        // was held back: 13 issues at a limit of 12 give 2 + 12 + 1 = 15 lines.
        const std::size_t expected = 2 + c.issue_lines + (c.tail.empty() ? 0 : 1);
        ASSERT_EQ(lines.size(), expected) << c.issues << " issues, max " << c.max_items;
        if (!c.tail.empty()) {
            EXPECT_EQ(lines.back(), c.tail);
        }
        EXPECT_TRUE(report.ok());
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test. Warnings alone keep the success mark.
        EXPECT_EQ(lines[0].rfind("✓ ", 0), 0u);
    }
}

// ---- arcs ----

TEST(GCodeValidatorArc, Sweep) {
    const double pi = std::numbers::pi;
    // Equal angles are ambiguous: they mean either no movement or a whole turn. The fourth
    // argument settles it, and without it the sweep is zero.
    EXPECT_EQ(gv::detail::arc_sweep(1.0, 1.0, false), 0.0);
    EXPECT_EQ(gv::detail::arc_sweep(1.0, 1.0, true, true), 2.0 * pi);
    // The sweep is a positive amount in both directions. Going clockwise from 0 to a quarter turn
    // takes the long way round, 1.5 pi, against 0.5 pi counter-clockwise.
    EXPECT_NEAR(gv::detail::arc_sweep(0.0, pi / 2, true), 1.5 * pi, 1e-12);
    EXPECT_NEAR(gv::detail::arc_sweep(0.0, pi / 2, false), 0.5 * pi, 1e-12);
}

TEST(GCodeValidatorArc, ExtentsTable) {
    struct Case {
        const char* name;
        Point2 start, end;
        std::vector<std::pair<char, double>> words;
        bool clockwise;
        double unit_scale;
        bool absolute;
        // The end point comes first, then the axis extremes the sweep touches, at 0, 90, 180 and
        // 270 degrees in that order whatever the direction. A quarter from (10, 0) to (0, 10)
        // therefore lists (0, 10), (10, 0), (0, 10), with the end appearing twice.
        std::vector<Point2> points;
        // Null marks a case that must succeed. Otherwise the exact text is expected together with
        // an empty point list.
        const char* error;
    };
    // With coinciding ends, a radius fits endlessly many circles, so a full turn cannot be given
    // by R. The I/J form can express it, as the full circle cases show.
    const char* zero_r = "Дуга с параметром R имеет нулевой радиус или хорду.";
    // The comparison has a small allowance. A chord of 20.0000005 needs a radius 2.5e-7 above the
    // given 10 and passes, while 20.00001 needs 5e-6 more and is refused.
    const char* half_chord = "Радиус дуги меньше половины хорды.";
    const char* missing = "Для дуги отсутствуют параметры центра I/J или радиус R.";
    const char* on_centre = "Начальная точка дуги совпадает с её центром.";
    // The allowance is not one fixed length: a difference of 0.09 passes at radius 100, but 0.06
    // is refused at radius 10. When accepted, the extremes use the start radius, giving (0, 100)
    // and not (0, 100.09).
    const char* radii = "Начальная и конечная точки дуги имеют разные радиусы.";
    const std::vector<Case> cases = {
        {"quarter ccw", {10, 0}, {0, 10}, {{'I', -10}, {'J', 0}}, false, 1, false, {{0, 10}, {10, 0}, {0, 10}}, nullptr},
        {"three quarters cw", {10, 0}, {0, 10}, {{'I', -10}, {'J', 0}}, true, 1, false,
         {{0, 10}, {10, 0}, {0, 10}, {-10, 0}, {0, -10}}, nullptr},
        {"full circle", {10, 0}, {10, 0}, {{'I', -10}}, false, 1, false,
         {{10, 0}, {10, 0}, {0, 10}, {-10, 0}, {0, -10}}, nullptr},
        {"full circle cw", {10, 0}, {10, 0}, {{'I', -10}}, true, 1, false,
         {{10, 0}, {10, 0}, {0, 10}, {-10, 0}, {0, -10}}, nullptr},
        {"half circle R", {0, 0}, {20, 0}, {{'R', 10}}, false, 1, false, {{20, 0}, {20, 0}, {0, 0}, {10, -10}}, nullptr},
        {"half circle -R", {0, 0}, {20, 0}, {{'R', -10}}, false, 1, false, {{20, 0}, {20, 0}, {0, 0}, {10, -10}}, nullptr},
        {"R cw short", {0, 0}, {10, 10}, {{'R', 10}}, true, 1, false, {{10, 10}, {10, 10}, {0, 0}}, nullptr},
        {"R cw long", {0, 0}, {10, 10}, {{'R', -10}}, true, 1, false,
         {{10, 10}, {10, 10}, {0, 20}, {-10, 10}, {0, 0}}, nullptr},
        {"R ccw short", {0, 0}, {10, 10}, {{'R', 10}}, false, 1, false, {{10, 10}, {10, 10}, {0, 0}}, nullptr},
        {"R ccw long", {0, 0}, {10, 10}, {{'R', -10}}, false, 1, false,
         {{10, 10}, {20, 0}, {10, 10}, {0, 0}, {10, -10}}, nullptr},
        {"zero chord", {10, 0}, {10, 0}, {{'R', 10}}, false, 1, false, {}, zero_r},
        {"zero radius", {0, 0}, {10, 0}, {{'R', 0}}, false, 1, false, {}, zero_r},
        {"chord too long", {0, 0}, {20.00001, 0}, {{'R', 10}}, false, 1, false, {}, half_chord},
        {"chord within allowance", {0, 0}, {20.0000005, 0}, {{'R', 10}}, false, 1, false,
         {{20.0000005, 0}, {20.0000005, 0}, {0, 0}, {10.00000025, -10}}, nullptr},
        {"centre on start", {5, 5}, {10, 5}, {{'I', 0}, {'J', 0}}, false, 1, false, {}, on_centre},
        {"radii differ", {100, 0}, {0, 100.2}, {{'I', -100}}, false, 1, false, {}, radii},
        {"radii within tolerance", {100, 0}, {0, 100.09}, {{'I', -100}}, false, 1, false,
         {{0, 100.09}, {100, 0}, {0, 100}}, nullptr},
        {"small radii differ", {10, 0}, {0, 10.06}, {{'I', -10}}, false, 1, false, {}, radii},
        {"absolute centre", {10, 5}, {5, 10}, {{'I', 5}, {'J', 5}}, false, 1, true, {{5, 10}, {10, 5}, {5, 10}}, nullptr},
        {"inches", {0, 0}, {50.8, 0}, {{'I', 1}}, false, 25.4, false,
         {{50.8, 0}, {50.8, 0}, {0, 0}, {25.4, -25.4}}, nullptr},
        {"no centre words", {0, 0}, {10, 0}, {{'X', 10}, {'Y', 0}}, false, 1, false, {}, missing},
    };
    for (const Case& c : cases) {
        Params params;
        for (const auto& [letter, value] : c.words) params.set(letter, value);
        const auto result = gv::detail::arc_xy_points(c.start.x, c.start.y, c.end.x, c.end.y, params, c.clockwise,
                                                      c.unit_scale, c.absolute);
        if (c.error != nullptr) {
            // The placeholder makes an unexpected success readable in the failure output instead
            // of dereferencing an empty optional.
            EXPECT_EQ(result.error.value_or("<none>"), c.error) << c.name;
            EXPECT_TRUE(result.points.empty()) << c.name;
            continue;
        }
        EXPECT_FALSE(result.error) << c.name << ": " << result.error.value_or("");
        ASSERT_EQ(result.points.size(), c.points.size()) << c.name;
        for (std::size_t k = 0; k < c.points.size(); ++k) {
            EXPECT_NEAR(result.points[k].x, c.points[k].x, 1e-6) << c.name << " point " << k;
            EXPECT_NEAR(result.points[k].y, c.points[k].y, 1e-6) << c.name << " point " << k;
        }
    }
}

// ---- validation ----

TEST(GCodeValidator, SampleFileMatchesGolden) {
    const auto report = gv::validate_gcode_file(data("sample.gcode"), 3000, 2500, 1000);
    EXPECT_EQ(report.to_text(30), golden("sample_report.txt"));
    EXPECT_EQ(report.line_count, 13);
    // A counted motion is either a print or a travel, so the two tallies must add up to the total.
    EXPECT_EQ(report.motion_count, report.print_move_count + report.travel_move_count);
}

TEST(GCodeValidator, MissingAndEmptyFiles) {
    TempFolder folder("gcode_check");
    const auto missing = folder.path() / "nothing.gcode";
    // The NaN width shows that the absent file is reported first and alone, without a further
    // complaint about the workspace.
    auto report = gv::validate_gcode_file(missing, std::nan(""), 1, 1);
    ASSERT_EQ(codes(report), std::vector<std::string>{"FILE_NOT_FOUND"});
    EXPECT_EQ(report.issues[0].message(), "Файл G-code не найден: " + missing.string());
    EXPECT_FALSE(report.issues[0].line());
    EXPECT_EQ(report.line_count, 0);

    report = check("");
    // An empty file yields this single code. A file holding only comments is different: it is read
    // to the end and gets the two codes about absent motion.
    EXPECT_EQ(codes(report), std::vector<std::string>{"EMPTY_FILE"});
    EXPECT_EQ(report.issues[0].message(), "Файл G-code пуст.");
}

// A G1 prints when the pump is on or when E or A rises, and G0 is a travel in both situations. The
// pump follows M3 and M5 as written here: M003 does not start it and M5.0 does not stop it.
TEST(GCodeValidator, CodesTable) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        // The command must lead its line for the move to count, so G1 after G90 on one line gives
        // no motion, and neither do bare coordinates.
        std::string text;
        // The whole list is compared, so an empty one means a silent run. Limits are tested on
        // both sides: Z0.0001 still counts as zero and Z0.00011 does not; a segment of 0.05 passes
        // and 0.0499 is short.
        V codes;
        // Feed is judged by its change: in absolute mode a second E5 adds nothing and is a travel.
        // After M83 each E1 is fresh feed, while E-1 draws back and counts as a travel.
        std::int64_t prints;
        std::int64_t travels;
    };
    const std::vector<Case> cases = {
        {"comments only", "; a\n\n(b)\n", {"NO_MOTION", "NO_PRINT_MOVES"}, 0, 0},
        {"rapids with the pump", "M3\nG0 X10 Z5\nG00 X20\nM5\n", {"NO_PRINT_MOVES"}, 0, 2},
        {"print at zero, pump left on", "M3\nG1 X100 Y0\n", {"PRINT_AT_ZERO", "PUMP_LEFT_ON"}, 1, 0},
        {"M003 starts nothing", "M003\nG1 X10 Z1\n", {"NO_PRINT_MOVES"}, 0, 1},
        {"M5.0 stops nothing", "M3\nG1 X10 Z1\nM5.0\n", {"PUMP_LEFT_ON"}, 1, 0},
        {"Z at the limit", "M3\nG1 X10 Z0.0001\nM5\n", {"PRINT_AT_ZERO"}, 1, 0},
        {"Z above the limit", "M3\nG1 X10 Z0.00011\nM5\n", {}, 1, 0},
        {"segment of 0.05", "G1 X10 Z1\nM3\nG1 X10.05\nM5\n", {}, 1, 1},
        {"segment of 0.0499", "G1 X10 Z1\nM3\nG1 X10.0499\nM5\n", {"SHORT_SEGMENT"}, 1, 1},
        {"vertical print", "G1 X10 Z1\nM3\nG1 Z2\nM5\n", {}, 1, 1},
        {"E feed", "G92 E0\nG1 X10 Z1 E5\nG1 X20 E5\n", {}, 1, 1},
        {"relative E", "M83\nG1 Z1 E1\nG1 X5 E1\nG1 X6 E-1\n", {}, 2, 1},
        {"A feed", "G1 Z1 A2\nG1 X5 A1\n", {}, 1, 1},
        {"rapid never prints", "G0 X10 Z1 E5\n", {"NO_PRINT_MOVES"}, 0, 1},
        {"no motion words", "X10 Y10\nG90 G1 X5\nG28\nT1\nG4 P1\n", {"NO_MOTION", "NO_PRINT_MOVES"}, 0, 0},
        {"travel below the bed", "G0 Z-1\nG1 X1 Z1 E1\n", {"OUT_OF_BOUNDS"}, 1, 1},
        {"invalid arc", "G1 Z1 E1\nG2 X10 Y0 E2\n", {"INVALID_ARC"}, 2, 0},
    };
    for (const Case& c : cases) {
        const auto report = check(c.text);
        EXPECT_EQ(codes(report), c.codes) << c.name;
        EXPECT_EQ(report.print_move_count, c.prints) << c.name;
        EXPECT_EQ(report.travel_move_count, c.travels) << c.name;
        EXPECT_EQ(report.motion_count, c.prints + c.travels) << c.name;
    }
}

TEST(GCodeValidator, Messages) {
    auto report = check("M3\nG1 X100 Y0\n");
    EXPECT_EQ(report.issues[0].message(), "Печатное движение обнаружено на Z=0.0000 мм.");
    EXPECT_EQ(report.issues[0].line(), 2);
    EXPECT_EQ(report.issues[1].message(), "В конце файла насос остаётся включённым: отсутствует M05.");
    // This issue is known only once the whole file has been read, so it belongs to no line.
    EXPECT_FALSE(report.issues[1].line());

    report = check("G1 X10 Z1\nM3\nG1 X10.0499\nM5\n");
    // Three decimals round 0.0499 up to 0.050, so the text shows the limit itself although the
    // segment is below it.
    EXPECT_EQ(report.issues[0].message(), "Очень короткий печатный сегмент: 0.050 мм.");

    report = check("G1 Z1 E1\nG2 X10 Y0 E2\n");
    EXPECT_EQ(report.issues[0].message(), "Для дуги отсутствуют параметры центра I/J или радиус R.");
    EXPECT_EQ(report.max_x, 10.0);  // the invalid arc still moved the position and was checked

    gv::ValidationOptions centred;
    // Surrounding spaces and letter case in the origin do not matter. A width of 3000 becomes
    // -1500 to 1500, which puts X1600 outside, while Z still starts at zero.
    centred.origin = " Center ";
    report = check("G0 X1600 Y0 Z1\n", centred);
    ASSERT_EQ(report.issues[0].code(), "OUT_OF_BOUNDS");
    EXPECT_EQ(report.issues[0].message(),
              "Выход за рабочую область: X1600.00 Y0.00 Z1.00; допустимо X-1500…1500, Y-1250…1250, Z0…1000.");

    report = check("G0 X10 Z1\nG18\nG2 X20 Y0 I5 J0\n");
    const auto* plane = find(report, "UNSUPPORTED_ARC_PLANE");
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->message(), "Проверка дуг в плоскости G18 не поддерживается.");
    EXPECT_EQ(plane->line(), 3);
    EXPECT_EQ(report.max_x, 20.0);
    EXPECT_EQ(report.motion_count, 2);
}

TEST(GCodeValidator, BoundsTolerance) {
    auto report = check("G0 X3000.000001 Z1\n");
    EXPECT_EQ(find(report, "OUT_OF_BOUNDS"), nullptr);
    // Ten times further out than the case above, this is past the allowance. The message rounds to
    // two decimals, so it reads X3000.00, which looks inside the limit.
    report = check("G0 X3000.00001 Y100 Z10\n");
    const auto* issue = find(report, "OUT_OF_BOUNDS");
    ASSERT_NE(issue, nullptr);
    EXPECT_EQ(issue->message(),
              "Выход за рабочую область: X3000.00 Y100.00 Z10.00; допустимо X0…3000, Y0…2500, Z0…1000.");
    EXPECT_EQ(issue->line(), 1);
}

TEST(GCodeValidator, ArcBulgeOutsideTheBox) {
    // Clockwise about (5, 10) from (5, 0) to (5, 20): the arc swings out to X -5.
    const auto report = check("G0 X5 Y0 Z1\nM3\nG2 X5 Y20 I0 J10\nM5\n");
    const auto* issue = find(report, "OUT_OF_BOUNDS");
    ASSERT_NE(issue, nullptr);
    EXPECT_EQ(issue->message(), "Выход за рабочую область: X-5.00 Y10.00 Z1.00; допустимо X0…3000, Y0…2500, Z0…1000.");
    EXPECT_EQ(issue->line(), 3);
    // Both ends of the arc lie at X5, so only the extreme at 180 degrees reveals the overrun: 5 -
    // 10 = -5. The largest Y comes from the end point.
    EXPECT_DOUBLE_EQ(*report.min_x, -5.0);
    EXPECT_DOUBLE_EQ(*report.max_y, 20.0);
}

TEST(GCodeValidator, CapsAndMoreSummaries) {
    std::string outside = "M3\n";
    std::string shorts = "G0 X10 Z1\nM3\n";
    for (int k = 0; k < 10; ++k) {
        // Z1 keeps these moves clear of the print-at-zero check, so out-of-bounds issues are the
        // only ones expected.
        outside += "G1 X" + murvane::pynum::str(4000 + k) + " Z1\n";
        // Alternating between 10.01 and 10 makes ten segments of 0.01 without leaving the spot.
        shorts += "G1 X" + std::string(k % 2 ? "10" : "10.01") + "\n";
    }
    outside += "M5\n";
    shorts += "M5\n";

    auto report = check(outside);
    auto c = codes(report);
    EXPECT_EQ(std::count(c.begin(), c.end(), "OUT_OF_BOUNDS"), 8);
    // Ten moves are outside and eight are listed. The equal total shows that the other two get no
    // closing summary, unlike short segments and jumps.
    EXPECT_EQ(report.issues.size(), 8u);

    report = check(shorts);
    c = codes(report);
    EXPECT_EQ(std::count(c.begin(), c.end(), "SHORT_SEGMENT"), 8);
    // The counter goes on past the cap of eight, and the summary message is its excess: 10 - 8 =
    // 2.
    EXPECT_EQ(report.short_print_moves, 10);
    ASSERT_EQ(c.back(), "SHORT_SEGMENT_MORE");
    EXPECT_EQ(report.issues.back().message(), "Дополнительно найдено коротких сегментов: 2.");
    EXPECT_FALSE(report.issues.back().line());

    // Exactly eight: no summary.
    report = check("G0 X10 Z1\nM3\nG1 X10.01\nG1 X10\nG1 X10.01\nG1 X10\nG1 X10.01\nG1 X10\nG1 X10.01\nG1 X10\nM5\n");
    EXPECT_EQ(report.short_print_moves, 8);
    EXPECT_EQ(find(report, "SHORT_SEGMENT_MORE"), nullptr);

    gv::ValidationOptions none;
    // With no examples allowed, just the summaries remain. X2000 also lies outside the 100 mm box,
    // but that leaves no trace since bounds have no summary. The G0 from 10.01 to 2000 shows that
    // travels count as jumps too.
    none.max_issue_examples = 0;
    report = check("G0 X10 Z1\nM3\nG1 X10.01\nG0 X2000\nM5\n", none, 100, 100, 100);
    c = codes(report);
    EXPECT_EQ(c, (std::vector<std::string>{"SHORT_SEGMENT_MORE", "LARGE_JUMP_MORE"}));
    EXPECT_EQ(report.issues[0].message(), "Дополнительно найдено коротких сегментов: 1.");
    EXPECT_EQ(report.issues[1].message(), "Дополнительно найдено резких скачков: 1.");
}

TEST(GCodeValidator, JumpLimit) {
    // A 100 x 100 workspace gives the floor of 1000 mm.
    auto report = check("G0 Z1\nM3\nG1 X1000\nM5\n", {}, 100, 100, 100);
    EXPECT_EQ(report.long_jumps, 0);
    // The limit itself is allowed and a thousandth more is not, although the message, at one
    // decimal, prints 1000.0.
    report = check("G0 Z1\nM3\nG1 X1000.001\nM5\n", {}, 100, 100, 100);
    EXPECT_EQ(report.long_jumps, 1);
    // These moves also leave the small box, so the test looks up the jump by code instead of
    // comparing the full list.
    const auto* jump = find(report, "LARGE_JUMP");
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(jump->message(), "Резкий скачок координат длиной 1000.0 мм.");
    EXPECT_EQ(jump->level(), "WARNING");
}

TEST(GCodeValidator, ModesAndUnits) {
    // Inches scale X, Y, Z (not E); G92 sets the position without a move; G91 adds.
    auto report = check("G20\nG1 X1 Z0.1 E1\nG92 X0\nG91\nG1 X-1\n");
    // X1 is 25.4 mm and becomes the maximum. After G92 resets X to zero, the relative X-1 reaches
    // -25.4, and having no feed it is a travel.
    EXPECT_DOUBLE_EQ(*report.max_x, 25.4);
    EXPECT_DOUBLE_EQ(*report.min_x, -25.4);
    EXPECT_DOUBLE_EQ(*report.max_z, 2.54);
    EXPECT_EQ(report.motion_count, 2);
    EXPECT_EQ(report.print_move_count, 1);

    report = check("G20\nG21\nG1 X1 Z1\n");
    EXPECT_DOUBLE_EQ(*report.max_x, 1.0);

    report = check("G91\nG1 X10\nG1 X10\n");
    EXPECT_DOUBLE_EQ(*report.max_x, 20.0);
    // G92 alone sets no extent; the maximum appears with the move, at 5 + 1 = 6.
    report = check("G92 Z5\nG91\nG1 Z1\n");
    EXPECT_DOUBLE_EQ(*report.max_z, 6.0);
}

TEST(GCodeValidator, NonFiniteTargetChangesNothing) {
    // 1e999 is beyond the range of a double and turns into infinity. Had the refused line stored
    // E9, the later E2 would be a drop and the last move a travel.
    const auto report = check("G1 X5 Z1 E1\nG1 X1e999 E9\nG1 X6 E2\n");
    ASSERT_EQ(codes(report), std::vector<std::string>{"NON_FINITE"});
    EXPECT_EQ(report.issues[0].line(), 2);
    EXPECT_EQ(report.issues[0].message(), "Координата содержит NaN или бесконечность.");
    EXPECT_EQ(report.motion_count, 2);
    EXPECT_EQ(report.print_move_count, 2);  // E went 1 -> 2: the skipped line did not touch it
    EXPECT_DOUBLE_EQ(*report.max_x, 6.0);
    // An undecodable byte inside a number is no number: not X10 nor X1, the move is refused.
    for (const char* bad : {"G1 X1\xAE" "0 E9\n", "G1 X10 E9\xAE\n", "G1 \xAE" "X10 E9\n"}) {
        SCOPED_TRACE(bad);
        // The literal is split after the escape because a hex escape swallows every hex digit
        // behind it. The closing G92 has a broken number as well, yet no second issue is expected
        // for it.
        const auto broken = check(std::string("G1 X5 Z1 E1\n") + bad + "G1 X6 E2\nG92 X1\xAE" "0\n");
        ASSERT_EQ(codes(broken), std::vector<std::string>{"NON_FINITE"});
        EXPECT_EQ(broken.issues[0].line(), 2);
        EXPECT_DOUBLE_EQ(*broken.max_x, 6.0);
    }
}

TEST(GCodeValidator, LayerGaps) {
    struct Case {
        // Heights in printing order, which need not rise.
        std::vector<double> heights;
        // With steps of 10, 10 and 20 the last is named as a gap; 10 and 20 alone, or one step of
        // 30 - 10, bring no message.
        std::vector<std::string> messages;
        // Heights come back in ascending order, and even 10 and 10.000004 stay separate entries.
        std::vector<double> layer_z;
    };
    const std::vector<Case> cases = {
        {{10, 20, 30, 50}, {"Возможен пропущенный слой между Z=30 и Z=50 мм (шаг 20 мм)."}, {10, 20, 30, 50}},
        {{10, 20, 40}, {}, {10, 20, 40}},
        {{10, 30}, {}, {10, 30}},
        {{10, 20, 10.000004}, {}, {10, 10.000004, 20}},
        {{0.5, 1, 1.5, 2.5, 3, 4.25}, {"Возможен пропущенный слой между Z=1.5 и Z=2.5 мм (шаг 1 мм).",
                                       "Возможен пропущенный слой между Z=3 и Z=4.25 мм (шаг 1.25 мм)."},
         {0.5, 1, 1.5, 2.5, 3, 4.25}},
    };
    for (const Case& c : cases) {
        std::string text = "M3\n";
        // The text form must read back to the identical double, since layer_z is compared exactly.
        // X follows Z so that the lines also move in the plane.
        for (const double z : c.heights) text += "G1 X" + murvane::pynum::repr(z) + " Y5 Z" + murvane::pynum::repr(z) + "\n";
        text += "M5\n";
        const auto report = check(text);
        std::vector<std::string> messages;
        for (const auto& issue : report.issues) {
            if (issue.code() == "LAYER_GAP") messages.push_back(issue.message());
        }
        EXPECT_EQ(messages, c.messages) << text;
        EXPECT_EQ(report.layer_z, c.layer_z) << text;
    }
}

TEST(GCodeValidator, LineEndsAndBadBytes) {
    // A lone CR, CRLF and LF each end one line, and the last line needs no ending: four in total,
    // where counting CRLF twice would give five. Bad bytes standing apart from the numbers do not
    // spoil the move.
    const auto report = check("M3\rG1 X10 Z1\r\nG1 X20 \xff\xfe\nM5");
    EXPECT_EQ(report.line_count, 4);
    EXPECT_EQ(report.print_move_count, 2);
    EXPECT_TRUE(report.ok());
}
