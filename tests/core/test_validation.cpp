/*
 * Tests the checks run on contours and toolpaths before printing, comparing whole issue lists so
 * that order, level, code and message text are all fixed. Contour cases run with and without GEOS,
 * since a few codes come from the geometry engine and vanish without it. Further tests cover the
 * cap on issues per type with its closing summaries, the search for repeated contours, the small
 * point and angle helpers, machine limits read from a JSON profile, and the merging of reports.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/geometry_backend.h"
#include "core/validation.h"

namespace murvane::validation {
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// ValidationIssue. It makes a failed list comparison readable.
void PrintTo(const ValidationIssue& issue, std::ostream* os) {
    *os << "[" << issue.level << "] " << issue.code << ": " << issue.message;
}
}  // namespace murvane::validation

using namespace murvane;
using namespace murvane::validation;

namespace {

using Issues = std::vector<ValidationIssue>;

// The first point is repeated at the end, which is what makes the contour closed. The walk starts
// at (x0, y0) and goes along x first, and the positions in the expected messages depend on that
// order.
Contour closed_rect(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

ValidationIssue warning(std::string code, std::string message) { return {"WARNING", std::move(code), std::move(message)}; }
ValidationIssue error(std::string code, std::string message) { return {"ERROR", std::move(code), std::move(message)}; }

// These codes are reported only while GEOS is available. A new code that depends on the engine has
// to be added here, or the runs without GEOS will expect it.
bool is_geometry_code(const std::string& code) {
    return code == "SELF_INTERSECTION" || code == "ZERO_AREA" || code == "INVALID_POLYGON" ||
           code == "GEOMETRY_ERROR";
}

// Derives the expected list for a run without GEOS by dropping the engine's codes and keeping the
// order of the rest.
Issues without_geometry(const Issues& issues) {
    Issues out;
    for (const auto& i : issues) {
        if (!is_geometry_code(i.code)) out.push_back(i);
    }
    return out;
}

// The two builders differ in the printing flag and in the 6000 or 1500 that follows it; z defaults
// to 0 because most length checks look at X and Y alone.
ToolpathMove travel(double x, double y, double z = 0.0) { return {x, y, z, false, 6000.0, 0.0}; }
ToolpathMove print(double x, double y, double z = 0.0) { return {x, y, z, true, 1500.0, 0.0}; }

const std::string TINY_TAIL = " мм. Возможно, это мусор/вспомогательная геометрия.";
const std::string SHARP_TAIL = "°. На бетоне возможен наплыв/рывок.";

}  // namespace

TEST(Validation, EmptyReportAndText) {
    const auto report = validate_contours({});
    EXPECT_TRUE(report.issues.empty());
    EXPECT_TRUE(report.ok());
    EXPECT_EQ(report.to_text(), "Validation: OK — критичных замечаний нет.");

    ValidationReport mixed;
    mixed.add("WARNING", "W1", "w");
    mixed.add("INFO", "I1", "i");
    EXPECT_TRUE(mixed.ok());
    EXPECT_EQ(mixed.to_text(), "Validation report:\n[WARNING] W1: w\n[INFO] I1: i");
    // Levels are matched by exact text. The lower-case entry lands in neither errors() nor
    // warnings(), and it is E1 alone that turns ok() false.
    mixed.add("ERROR", "E1", "e");
    mixed.add("error", "E2", "lower case is no error");
    EXPECT_FALSE(mixed.ok());
    EXPECT_EQ(mixed.errors(), (Issues{error("E1", "e")}));
    EXPECT_EQ(mixed.warnings(), (Issues{warning("W1", "w")}));
}

TEST(Validation, TinySquareWithDefaults) {
    // The perimeter is 4 * 10 = 40, under the default of 50, and the result must be the same with
    // and without the engine. A warning leaves ok() true.
    for (bool geos : {true, false}) {
        SCOPED_TRACE(geos ? "GEOS" : "no GEOS");
        geometry_backend::ScopedAvailability availability({.geos = geos});
        const auto report = validate_contours({closed_rect(0, 0, 10, 10)});
        const std::string message = "Контур #1: периметр 40.00 мм меньше порога 50" + TINY_TAIL;
        EXPECT_EQ(report.issues, (Issues{warning("TINY_CONTOUR", message)}));
        EXPECT_TRUE(report.ok());
        EXPECT_EQ(report.to_text(), "Validation report:\n[WARNING] TINY_CONTOUR: " + message);
    }
}

TEST(Validation, ContourCases) {
    const double a = 10.0 * std::numbers::pi / 180.0;
    // The threshold for the equality case comes from the same function the check relies on, with
    // the neighbours in contour order, so both sides carry the same rounding. A literal 10 could
    // differ in the last bit and make that case fail.
    const double spike_angle = *detail::angle_deg({200 * std::cos(a), 200 * std::sin(a)}, {0, 0}, {200, 0});
    struct Case {
        const char* name;
        Contours contours;
        Issues expected;  // with GEOS; without it the geometry codes are simply absent
        ContourValidationOptions options{};
    };
    // In the even figure eight the signed lobes cancel to 0, so ZERO_AREA is reported and
    // INVALID_POLYGON is not. Moving one corner to y 50 leaves a signed area of 2500 in size, and
    // the result turns into INVALID_POLYGON. In the last case the 0.75 by 2 rectangle has a
    // perimeter of 5.50; its two 0.75 sides are under 0.8 and are reported at their end points,
    // while the sides of 2 pass.
    const Case cases[] = {
        {"triangle of three points", {{{0, 0}, {100, 0}, {0, 100}}},
         {error("INVALID_CONTOUR", "Контур #1: недостаточно точек для замкнутой области.")}},
        {"large closed square", {closed_rect(0, 0, 100, 100)}, {}},
        {"ends 0.5e-6 apart coincide", {{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {5e-7, 5e-7}}}, {}},
        // The closing gap is a segment ending at the first point.
        {"open contour",
         {{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0.5}}},
         {error("OPEN_CONTOUR", "Контур #1: контур не замкнут."),
          warning("SHORT_CONTOUR_SEGMENT", "Контур #1: участок около (0.00, 0.00) длиной 0.50 мм меньше 1 мм.")}},
        // 2e-6 apart: open, and the return along the first edge overlaps it.
        {"ends 2e-6 apart",
         {{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {2e-6, 0}}},
         {error("OPEN_CONTOUR", "Контур #1: контур не замкнут."),
          error("SELF_INTERSECTION", "Контур #1: найдено самопересечение исходной геометрии."),
          error("INVALID_POLYGON", "Контур #1: геометрия полигона некорректна."),
          warning("SHORT_CONTOUR_SEGMENT", "Контур #1: участок около (0.00, 0.00) длиной 0.00 мм меньше 1 мм."),
          warning("SHARP_ANGLE", "Контур #1: острый угол 0.0° около (0.00, 0.00); порог 20" + SHARP_TAIL)}},
        {"figure eight with cancelling lobes",
         {{{0, 0}, {100, 100}, {100, 0}, {0, 100}, {0, 0}}},
         {error("SELF_INTERSECTION", "Контур #1: найдено самопересечение исходной геометрии."),
          error("ZERO_AREA", "Контур #1: площадь контура равна нулю.")}},
        {"figure eight with unequal lobes",
         {{{0, 0}, {100, 100}, {100, 0}, {0, 50}, {0, 0}}},
         {error("SELF_INTERSECTION", "Контур #1: найдено самопересечение исходной геометрии."),
          error("INVALID_POLYGON", "Контур #1: геометрия полигона некорректна.")}},
        {"collinear closed contour",
         {{{0, 0}, {100, 0}, {200, 0}, {0, 0}}},
         {error("SELF_INTERSECTION", "Контур #1: найдено самопересечение исходной геометрии."),
          error("ZERO_AREA", "Контур #1: площадь контура равна нулю."),
          warning("SHARP_ANGLE", "Контур #1: острый угол 0.0° около (0.00, 0.00); порог 20" + SHARP_TAIL),
          warning("SHARP_ANGLE", "Контур #1: острый угол 0.0° около (200.00, 0.00); порог 20" + SHARP_TAIL)}},
        {"10 degree spike",
         {{{0, 0}, {200, 0}, {200 * std::cos(a), 200 * std::sin(a)}, {0, 0}}},
         {warning("SHARP_ANGLE", "Контур #1: острый угол 10.0° около (0.00, 0.00); порог 20" + SHARP_TAIL)}},
        {"angle equal to the threshold passes",
         {{{0, 0}, {200, 0}, {200 * std::cos(a), 200 * std::sin(a)}, {0, 0}}},
         {},
         {.min_angle_deg = spike_angle}},
        {"repeated vertex: zero segment, no angle",
         {{{0, 0}, {100, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}},
         {warning("SHORT_CONTOUR_SEGMENT", "Контур #1: участок около (100.00, 0.00) длиной 0.00 мм меньше 1 мм.")}},
        {"thresholds shown in g form",
         {{{0, 0}}, closed_rect(0, 0, 0.75, 2)},
         {error("INVALID_CONTOUR", "Контур #1: недостаточно точек для замкнутой области."),
          warning("TINY_CONTOUR", "Контур #2: периметр 5.50 мм меньше порога 1e+06" + TINY_TAIL),
          warning("SHORT_CONTOUR_SEGMENT", "Контур #2: участок около (0.75, 0.00) длиной 0.75 мм меньше 0.8 мм."),
          warning("SHORT_CONTOUR_SEGMENT", "Контур #2: участок около (0.00, 2.00) длиной 0.75 мм меньше 0.8 мм.")},
         {.min_contour_perimeter_mm = 1e6, .min_segment_mm = 0.8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validate_contours(c.contours, c.options).issues, c.expected);
        // The engine is switched off only after the full comparison above, and the guard lives
        // until the end of this pass, so the next case starts with GEOS again.
        geometry_backend::ScopedAvailability no_geos({.geos = false});
        EXPECT_EQ(validate_contours(c.contours, c.options).issues, without_geometry(c.expected));
    }
}

TEST(Validation, GeometryEngineFailureBecomesAnIssue) {
    // Comparisons with NaN are false, so the first contour counts as open and its NaN lengths
    // never fall below a threshold. The perimeter limit of 0 keeps the valid 10 by 10 square
    // silent, which shows that a failure in one contour does not stop the next.
    const double nan = std::nan("");
    const Contours contours{{{nan, 0}, {100, 0}, {100, 100}, {0, 100}}, closed_rect(0, 0, 10, 10)};
    const auto report = validate_contours(contours, {.min_contour_perimeter_mm = 0.0});
    ASSERT_EQ(report.issues.size(), 2u);
    EXPECT_EQ(report.issues[0], error("OPEN_CONTOUR", "Контур #1: контур не замкнут."));
    const std::string prefix = "Контур #1: ошибка анализа геометрии: ";
    EXPECT_EQ(report.issues[1].code, "GEOMETRY_ERROR");
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The rest of the text comes from the engine, and just one word of it is checked.
    EXPECT_EQ(report.issues[1].message.rfind(prefix, 0), 0u);
    EXPECT_NE(report.issues[1].message.find("LinearRing"), std::string::npos) << report.issues[1].message;

    geometry_backend::ScopedAvailability no_geos({.geos = false});
    EXPECT_EQ(validate_contours(contours, {.min_contour_perimeter_mm = 0.0}).issues,
              (Issues{error("OPEN_CONTOUR", "Контур #1: контур не замкнут.")}));
}

TEST(Validation, ContourCapsAndSummaries) {
    // Of 25 tiny squares the default cap lets 20 through and the summary counts the other 5. The
    // two-point contour is reported when its turn comes, before the summary, giving 20 + 1 + 1 =
    // 22.
    Contours contours(25, closed_rect(0, 0, 10, 10));
    contours.push_back({{0, 0}, {1, 1}});
    auto report = validate_contours(contours);
    ASSERT_EQ(report.issues.size(), 22u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(report.issues[static_cast<std::size_t>(i)].message,
                  "Контур #" + std::to_string(i + 1) + ": периметр 40.00 мм меньше порога 50" + TINY_TAIL);
    }
    EXPECT_EQ(report.issues[20].code, "INVALID_CONTOUR");
    EXPECT_EQ(report.issues[21], warning("TINY_CONTOUR_MORE", "Ещё мелких контуров: 5."));

    // Cap 0: only the summaries, with the full counts, in the order tiny, short, angle.
    const double a = 10.0 * std::numbers::pi / 180.0;
    const Contours noisy{closed_rect(0, 0, 0.5, 0.5), {{0, 0}, {200, 0}, {200 * std::cos(a), 200 * std::sin(a)}, {0, 0}},
                         closed_rect(0, 0, 0.5, 0.5)};
    // Each small square has a perimeter of 2 and four sides of 0.5, so two squares give 2 tiny
    // contours and 8 short segments; the spike adds 1 sharp angle.
    report = validate_contours(noisy, {.max_issues_per_type = 0});
    EXPECT_EQ(report.issues, (Issues{warning("TINY_CONTOUR_MORE", "Ещё мелких контуров: 2."),
                                     warning("SHORT_SEGMENT_MORE", "Ещё коротких сегментов: 8."),
                                     warning("SHARP_ANGLE_MORE", "Ещё острых углов: 1.")}));
    // The cap of 7 applies to each type separately: 2 tiny, 7 of 8 short and 1 angle fit, and a
    // single summary covers the one short segment left over.
    report = validate_contours(noisy, {.max_issues_per_type = 7});
    EXPECT_EQ(report.issues.size(), 2u + 7u + 1u + 1u);
    EXPECT_EQ(report.issues.back(), warning("SHORT_SEGMENT_MORE", "Ещё коротких сегментов: 1."));
    EXPECT_THROW(validate_contours(noisy, {.max_issues_per_type = -1}), errors::ValueError);
}

// The same closed ring twice, from another start or the other way round, within the point
// tolerance; anything else is a contour of its own.
TEST(Validation, DuplicateContoursNameTheContourTheyRepeat) {
    const Contour square = closed_rect(0, 0, 100, 100);
    using Found = std::vector<std::optional<std::size_t>>;
    // An empty entry marks a contour that repeats nothing before it; a number is the zero-based
    // index of the first contour with that shape.
    struct Case {
        const char* name;
        Contours contours;
        Found expected;
    };
    // Corners at -5e-7 and 4e-7 are only 9e-7 apart, within tolerance, although they lie on
    // different sides of zero. A lookup that rounds points into cells therefore has to search
    // neighbouring cells too. With three copies, the later two both point to index 0 and not to
    // each other. Open contours are never matched, even when identical.
    const Case cases[] = {
        {"drawn twice", {square, square}, {std::nullopt, 0}},
        {"other start", {square, {{100, 0}, {100, 100}, {0, 100}, {0, 0}, {100, 0}}}, {std::nullopt, 0}},
        {"other direction", {square, {{0, 100}, {100, 100}, {100, 0}, {0, 0}, {0, 100}}}, {std::nullopt, 0}},
        {"within 1e-6", {square, {{1e-6, -1e-6}, {100, 0}, {100, 100}, {0, 100}, {1e-6, -1e-6}}}, {std::nullopt, 0}},
        // A corner just across a filing cell's edge from its twin.
        {"across a cell edge",
         {closed_rect(-5e-7, 0, 100, 100), closed_rect(4e-7, 0, 100, 100)},
         {std::nullopt, 0}},
        {"2e-6 apart", {square, {{2e-6, 0}, {100, 0}, {100, 100}, {0, 100}, {2e-6, 0}}}, {std::nullopt, std::nullopt}},
        {"same outline, an extra vertex",
         {square, {{0, 0}, {50, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}},
         {std::nullopt, std::nullopt}},
        {"open twins", {{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {{0, 0}, {100, 0}, {100, 100}, {0, 100}}},
         {std::nullopt, std::nullopt}},
        {"three copies and a stranger",
         {square, closed_rect(200, 0, 300, 100), square, square},
         {std::nullopt, std::nullopt, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(duplicate_contours(c.contours), c.expected);
    }

    const std::string tail = " и печатается один раз.";
    // Messages count from 1, so index 2 repeating index 0 reads as #3 and #1.
    EXPECT_EQ(validate_duplicate_contours({square, closed_rect(200, 0, 300, 100), square}).issues,
              (Issues{warning("DUPLICATE_CONTOUR", "Контур #3: совпадает с контуром #1" + tail)}));
    // The first of 23 squares is the original, leaving 22 repeats: 20 are listed, the last being
    // #21, and the summary counts 2.
    const Contours many(23, square);
    const auto capped = validate_duplicate_contours(many);
    ASSERT_EQ(capped.issues.size(), 21u);
    EXPECT_EQ(capped.issues[19], warning("DUPLICATE_CONTOUR", "Контур #21: совпадает с контуром #1" + tail));
    EXPECT_EQ(capped.issues[20], warning("DUPLICATE_CONTOUR_MORE", "Ещё совпадающих контуров: 2."));
    EXPECT_THROW(validate_duplicate_contours(many, -1), errors::ValueError);
}

TEST(Validation, SamePointAndAngle) {
    using detail::angle_deg;
    using detail::same_point;
    EXPECT_TRUE(same_point({0, 0}, {5e-7, 5e-7}));
    // The tolerance applies to each axis and includes its limit. The straight distance here is
    // about 1.41e-6, so a radius of 1e-6 would reject this pair.
    EXPECT_TRUE(same_point({0, 0}, {1e-6, -1e-6}));
    EXPECT_FALSE(same_point({0, 0}, {2e-6, 0}));
    EXPECT_FALSE(same_point({0, 0}, {0, 2e-6}));
    EXPECT_EQ(angle_deg({1, 0}, {0, 0}, {1, 0}), 0.0);
    EXPECT_EQ(angle_deg({-1, 0}, {0, 0}, {1, 0}), 180.0);
    EXPECT_DOUBLE_EQ(*angle_deg({0, 5}, {0, 0}, {3, 0}), 90.0);
    // An angle needs two arms of usable length. A zero arm gives no value, and so does one of
    // 5e-10, which keeps repeated vertices from being reported as sharp corners.
    EXPECT_FALSE(angle_deg({0, 0}, {0, 0}, {1, 0}).has_value());
    EXPECT_FALSE(angle_deg({1, 0}, {0, 0}, {5e-10, 0}).has_value());
}

TEST(Validation, ToolpathCases) {
    const std::string bounds_prefix = "Траектория выходит за рабочую зону: ";
    struct Case {
        const char* name;
        std::vector<ToolpathMove> moves;
        Issues expected;
        ToolpathValidationOptions options{};
    };
    // In the profile case x_max is missing, so bed_size_x is taken as the upper limit itself, not
    // added to x_min. The text " 2e3 " reads as 2000, and because y_max is present the garbage in
    // bed_size_y is never parsed. X 3000.04 breaks the limit although one decimal shows it as
    // 3000.0, and the message lists all three axes even when only one is outside.
    const Case cases[] = {
        {"empty", {}, {error("EMPTY_TOOLPATH", "Траектория пустая. G-code создавать нельзя.")}},
        {"one move inside", {print(5, 5, 20)}, {}},
        {"one move left of the bed",
         {travel(-0.5, 0)},
         {error("OUT_OF_BOUNDS", bounds_prefix +
                                     "X -0.5..-0.5 при лимите 0..1e+12, Y 0.0..0.0 при лимите 0..1e+12, "
                                     "Z 0.0..0.0 при лимите 0..1e+12.")}},
        {"profile limits and fallbacks",
         {travel(0, 0, 10), print(3000.04, 1999.96, 10)},
         {error("OUT_OF_BOUNDS", bounds_prefix +
                                     "X 0.0..3000.0 при лимите -10..3000, Y 0.0..2000.0 при лимите 0..2000, "
                                     "Z 10.0..10.0 при лимите 0..500.5.")},
         {.machine_profile = json_io::Json{{"x_min", -10}, {"bed_size_x", 3000}, {"y_max", " 2e3 "},
                                           {"bed_size_y", "unused garbage"}, {"build_height", 500.5}}}},
        {"exactly on the limits",
         {travel(-10, 0, 0), print(3000, 2000, 500)},
         {},
         {.machine_profile = json_io::Json{{"x_min", -10}, {"x_max", 3000}, {"bed_size_y", 2000}, {"z_max", 500}}}},
        {"short printing move",
         {travel(0, 0), travel(0, 0.5), print(0.5, 0.5)},
         {warning("SHORT_PRINT_MOVE", "Печатный сегмент #3: 0.50 мм меньше 1 мм около X0.50 Y0.50.")}},
        {"printing move of exactly 1 mm", {travel(0, 0), print(1, 0)}, {}},
        {"long travel",
         {print(0, 0), travel(1500, 0)},
         {warning("LONG_TRAVEL", "Холостой ход #2: 1500.0 мм больше 1000 мм от X0.0 Y0.0 к X1500.0 Y0.0.")}},
        {"travel of exactly 1000 mm", {print(0, 0), travel(1000, 0)}, {}},
        {"vertical moves",
         {print(10, 10, 0), print(10, 10, 5), travel(10, 10, 5000)},
         {warning("SHORT_PRINT_MOVE", "Печатный сегмент #2: 0.00 мм меньше 1 мм около X10.00 Y10.00.")}},
        {"thresholds in g form",
         {print(0, 0), print(0.1, 0), travel(300, 0)},
         {warning("SHORT_PRINT_MOVE", "Печатный сегмент #2: 0.10 мм меньше 0.25 мм около X0.10 Y0.00."),
          warning("LONG_TRAVEL", "Холостой ход #3: 299.9 мм больше 250.5 мм от X0.1 Y0.0 к X300.0 Y0.0.")},
         {.min_print_segment_mm = 0.25, .max_travel_mm = 250.5}},
    };
    // Lengths are measured in X and Y from the previous move, so a pure Z print counts as 0.00 and
    // a high Z travel stays silent. The first move has no predecessor and gets no length check.
    // Thresholds themselves pass: printing exactly 1 mm or travelling exactly 1000 mm raises
    // nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = validate_toolpath(Toolpath{c.moves, {}}, c.options);
        EXPECT_EQ(report.issues, c.expected);
        EXPECT_EQ(report.ok(), report.errors().empty());
    }
}

TEST(Validation, ToolpathCapsAndBadProfile) {
    std::vector<ToolpathMove> moves{travel(0, 0)};
    // Twenty-five prints of 0.5 mm end at X 12.5. The travels then go to 5000, back to 0 and out
    // to 5000 again, so all three exceed 1000 mm.
    for (int i = 1; i <= 25; ++i) moves.push_back(print(0.5 * i, 0));
    for (int i = 0; i < 3; ++i) moves.push_back(travel(i % 2 == 0 ? 5000 : 0, 0));
    auto report = validate_toolpath(Toolpath{moves, {}});
    ASSERT_EQ(report.issues.size(), 20u + 3u + 1u);
    // The travel at the start is move #1, so the twentieth short print is #21 and ends at 20 * 0.5
    // = 10.
    EXPECT_EQ(report.issues[19].message, "Печатный сегмент #21: 0.50 мм меньше 1 мм около X10.00 Y0.00.");
    EXPECT_EQ(report.issues.back(), warning("SHORT_PRINT_MORE", "Ещё коротких печатных сегментов: 5."));

    report = validate_toolpath(Toolpath{moves, {}}, {.max_issues_per_type = 0});
    EXPECT_EQ(report.issues, (Issues{warning("SHORT_PRINT_MORE", "Ещё коротких печатных сегментов: 25."),
                                     warning("LONG_TRAVEL_MORE", "Ещё длинных холостых перемещений: 3.")}));

    // A limit that is present but not a number is an error and does not fall back to the default.
    // This holds for plain text, an empty string and null.
    for (const json_io::Json& bad : {json_io::Json{{"x_max", "abc"}}, json_io::Json{{"z_min", ""}},
                                     json_io::Json{{"bed_size_y", nullptr}}}) {
        SCOPED_TRACE(json_io::dumps_line(bad));
        EXPECT_THROW(validate_toolpath(Toolpath{moves, {}}, {.machine_profile = bad}), errors::ValueError);
    }
    // A null profile, unlike a null limit inside one, is accepted and the moves are still checked.
    EXPECT_TRUE(validate_toolpath(Toolpath{moves, {}}, {.machine_profile = json_io::Json(nullptr)}).issues.size() > 0);
}

TEST(Validation, MergeReports) {
    ValidationReport a;
    a.add("ERROR", "A1", "a1");
    a.add("WARNING", "A2", "a2");
    ValidationReport b;
    b.add("WARNING", "B1", "b1");
    EXPECT_TRUE(merge_reports({}).issues.empty());
    // Merging joins the lists in argument order and keeps repeats: passing a twice yields its two
    // issues twice, five in all. The inputs stay as they were.
    const auto merged = merge_reports({a, b, a});
    EXPECT_EQ(merged.issues, (Issues{a.issues[0], a.issues[1], b.issues[0], a.issues[0], a.issues[1]}));
    EXPECT_EQ(a.issues.size(), 2u);
    EXPECT_EQ(b.issues.size(), 1u);
}
