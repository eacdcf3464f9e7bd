/*
 * Tests the per-layer analysis of G-code: lengths, times, volumes, contours, warnings and the
 * overlay data for drawing. After the tests of the plain records, most scan tests pass a few lines
 * of G-code through one helper that rewrites the same file, then compare the result with values
 * worked out by hand. Position, pump state, feed and coordinate mode carry over from line to line,
 * so the order of lines in each text is part of the case. Unless options say otherwise, the
 * numbers rest on a bead 50 mm wide and 20 mm high and a feed of 7500 mm/min.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/errors.h"
#include "core/gcode_layer_analysis.h"

using namespace murvane;
using namespace murvane::gcode_layer_analysis;

namespace {

// The process id in the name keeps test processes running at the same time out of each other's
// files. Within one process the directory is shared, and creating it again does no harm.
std::filesystem::path temp_dir() {
    const auto dir = std::filesystem::temp_directory_path() / ("gcode_analysis_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// The stream is a temporary, so it is flushed and closed before the path is returned. Binary mode
// keeps CR, CR LF and invalid bytes exactly as the test wrote them. A second call with the same
// name replaces the earlier content.
std::filesystem::path write_gcode(const std::string& text, const std::string& name = "a.gcode") {
    const auto path = temp_dir() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

GCodeLayerAnalysis analyze(const std::string& text, const GCodeAnalysisOptions& options = {}) {
    return analyze_gcode_layers(write_gcode(text), options);
}

// The order counts as well as the names: layer maps and totals must both list exactly these keys
// in this sequence.
const std::vector<std::string> STAT_KEYS = {
    "index", "layer_count", "z", "total_length_mm", "print_length_mm", "travel_length_mm", "early_stop_length_mm",
    "pump_on_length_mm", "estimated_time_s", "contour_count", "travel_transition_count", "print_segment_count",
    "travel_segment_count", "early_stop_segment_count", "theoretical_volume_mm3", "theoretical_mass_kg",
    "calibrated_volume_mm3", "calibrated_mass_kg", "material_volume_mm3", "material_mass_kg", "warnings"};

std::vector<std::string> keys_of(const json_io::Json& map) {
    std::vector<std::string> out;
    for (const auto& [key, value] : map.items()) out.push_back(key);
    return out;
}

std::vector<std::string> marker_kinds(const GCodeLayerAnalysis& a) {
    std::vector<std::string> out;
    for (const auto& m : a.contour_markers) out.push_back(m.kind());
    return out;
}

// Says that extra markers and the pump display were simplified because of the size of the G-code,
// while the main path is unchanged. Exceeding either overlay budget gives this same text.
const std::string OVERLAY_WARNING =
    "Дополнительные маркеры/индикация насоса упрощены из-за размера G-code; основная траектория не изменена.";

}  // namespace

// ---- records ----

TEST(GCodeLayerAnalysisRecords, FreshAnalysisAndItsTotals) {
    GCodeLayerAnalysis a(std::filesystem::path("x.gcode"));
    EXPECT_TRUE(a.layers.empty());
    EXPECT_FALSE(a.explicit_pump_commands);
    EXPECT_TRUE(a.visual_complete);
    EXPECT_EQ(a.z_reference, "machine");
    EXPECT_EQ(a.nominal_layer_height_mm, 0.0);
    a.warnings.push_back("w");
    // Without layers the totals still carry the full set of keys, with zeros of the right kind:
    // counts and indexes are integers, heights and lengths are floats.
    const auto totals = a.total_statistics();
    EXPECT_EQ(keys_of(totals), STAT_KEYS);
    EXPECT_TRUE(totals["index"].is_number_integer());
    EXPECT_TRUE(totals["layer_count"].is_number_integer());
    EXPECT_TRUE(totals["contour_count"].is_number_integer());
    EXPECT_TRUE(totals["z"].is_number_float());
    EXPECT_TRUE(totals["print_length_mm"].is_number_float());
    EXPECT_EQ(totals["index"], 0);
    EXPECT_EQ(totals["warnings"], json_io::Json({"w"}));
    EXPECT_EQ(a.layer(0), nullptr);
}

TEST(GCodeLayerAnalysisRecords, LayerLookupClampsAndTotalsSum) {
    GCodeLayerAnalysis a(std::filesystem::path("x.gcode"));
    for (int i = 1; i <= 3; ++i) {
        LayerStatistics s;
        s.index = i;
        s.z = 10.0 * i;
        s.print_length_mm = 1.5;
        s.contour_count = 2;
        s.warnings.push_back("layer");
        a.layers.push_back(s);
    }
    a.warnings.push_back("file");
    // Layer numbers start at 1 and are clamped: -3 gives the first layer and 99 the last, while no
    // number gives null. The result points into the layers themselves and is not a copy.
    EXPECT_EQ(a.layer(std::nullopt), nullptr);
    EXPECT_EQ(a.layer(-3), &a.layers[0]);
    EXPECT_EQ(a.layer(3), &a.layers[2]);
    EXPECT_EQ(a.layer(99), &a.layers[2]);
    const auto totals = a.total_statistics();
    // Lengths and counts are summed, 3 × 1.5 = 4.5 and 3 × 2 = 6, but the index is the number of
    // layers and z is the last height. Only the file's own warnings appear; those of the layers
    // are not merged in.
    EXPECT_EQ(totals["index"], 3);
    EXPECT_EQ(totals["layer_count"], 3);
    EXPECT_EQ(totals["z"], 30.0);
    EXPECT_EQ(totals["print_length_mm"], 4.5);
    EXPECT_EQ(totals["contour_count"], 6);
    EXPECT_EQ(totals["warnings"], json_io::Json({"file"}));

    // The argument becomes layer_count, since a layer does not know how many others there are.
    auto map = a.layers[1].to_dict(7);
    EXPECT_EQ(keys_of(map), STAT_KEYS);
    EXPECT_EQ(map["index"], 2);
    EXPECT_EQ(map["layer_count"], 7);
    // The map holds its own copy of the warnings, so a change on either side does not reach the
    // other.
    map["warnings"].push_back("changed");
    EXPECT_EQ(a.layers[1].warnings.size(), 1u);
    a.layers[1].warnings.push_back("later");
    EXPECT_EQ(map["warnings"].size(), 2u);

    LayerStatistics one, two;
    one.warnings.push_back("only one");
    EXPECT_TRUE(two.warnings.empty());
    const AnalysisVisualSegment overlay(0, 0, 0, 1, 1, 1, "pump_on", 1.0);
    EXPECT_FALSE(overlay.contour_id().has_value());
}

// ---- scan ----

TEST(GCodeLayerAnalysisScan, MissingEmptyAndMoveless) {
    // A missing file and an empty one are ordinary results with a warning that the file is absent
    // or empty, not errors. A directory, tested at the end, does throw.
    for (const auto& path : {temp_dir() / "missing.gcode", write_gcode("", "empty.gcode")}) {
        const auto a = analyze_gcode_layers(path);
        EXPECT_EQ(a.warnings, std::vector<std::string>{"Файл G-code отсутствует или пуст."});
        EXPECT_TRUE(a.layers.empty());
        EXPECT_EQ(a.nominal_layer_height_mm, 0.0);
        EXPECT_EQ(a.z_reference, "machine");
    }
    GCodeAnalysisOptions options;
    // A negative layer height is reported as 0, while the positive 15 below is kept even though no
    // layer is found.
    options.layer_height_mm = -4;
    const auto a = analyze("; comment\nG0 X10\nG0 Z5\n", options);
    EXPECT_EQ(a.warnings, std::vector<std::string>{"В G-code не обнаружены печатные слои."});
    EXPECT_TRUE(a.layers.empty());
    EXPECT_EQ(a.nominal_layer_height_mm, 0.0);
    EXPECT_EQ(analyze("G0 X1\n", GCodeAnalysisOptions{.layer_height_mm = 15}).nominal_layer_height_mm, 15.0);
    // A move without pump, E or A is travel.
    EXPECT_TRUE(analyze("G92 Z20\nG1 X1000\n").layers.empty());
    EXPECT_THROW(analyze_gcode_layers(temp_dir()), errors::OSError);
}

// The basic case that the other volume and time checks build on: one printed line of 1000 mm at Z
// 20, with G92 setting the height without any move.
TEST(GCodeLayerAnalysisScan, ThousandMillimetrePrintMove) {
    const auto a = analyze("G92 Z20\nM3\nG1 X1000\n");
    ASSERT_EQ(a.layers.size(), 1u);
    const LayerStatistics& l = a.layers[0];
    EXPECT_EQ(l.index, 1);
    EXPECT_EQ(l.z, 20.0);
    EXPECT_DOUBLE_EQ(l.print_length_mm, 1000.0);
    EXPECT_DOUBLE_EQ(l.pump_on_length_mm, 1000.0);
    // 1000 mm at 7500 mm/min takes 1000 / 7500 × 60 = 8 s.
    EXPECT_DOUBLE_EQ(l.estimated_time_s, 8.0);
    EXPECT_EQ(l.contour_count, 1);
    ASSERT_EQ(a.visual_segments.size(), 1u);
    EXPECT_EQ(a.visual_segments[0].kind(), "pump_on");
    EXPECT_EQ(a.visual_segments[0].contour_id(), 1);
    ASSERT_EQ(a.contour_markers.size(), 2u);
    EXPECT_EQ(a.contour_markers[0], ContourMarker(0, 0, 20, "start", 20, 1));
    EXPECT_EQ(a.contour_markers[1], ContourMarker(1000, 0, 20, "end", 20, 1));
    // The cross-section is a rectangle with round ends: (50 - 20) × 20 + π × 20² / 4 = 914.159
    // mm², times 1000 mm.
    EXPECT_NEAR(l.theoretical_volume_mm3, 914159.27, 0.01);
    EXPECT_NEAR(l.theoretical_mass_kg, 1.9197, 0.0001);
    // With no E or A advance to measure by, the calibrated and material figures fall back to the
    // theoretical ones.
    EXPECT_EQ(l.calibrated_volume_mm3, l.theoretical_volume_mm3);
    EXPECT_EQ(l.material_volume_mm3, l.theoretical_volume_mm3);
    EXPECT_EQ(l.material_mass_kg, l.theoretical_mass_kg);
    EXPECT_TRUE(a.explicit_pump_commands);
    EXPECT_TRUE(a.warnings.empty());

    // The same move advancing E by 1 lays 1000 mm³ by the axis.
    const auto e = analyze("G92 Z20\nM3\nG1 X1000 E1\n");
    // Once the axis advances, its volume wins over the geometric one: the material figure is 1000
    // and not 914159.
    EXPECT_DOUBLE_EQ(e.layers[0].calibrated_volume_mm3, 1000.0);
    EXPECT_DOUBLE_EQ(e.layers[0].material_volume_mm3, 1000.0);
    // A bead width of 0 gives no theoretical volume.
    const auto w = analyze("G92 Z20\nM3\nG1 X1000\n", GCodeAnalysisOptions{.bead_width_mm = 0});
    EXPECT_EQ(w.layers[0].theoretical_volume_mm3, 0.0);
    EXPECT_EQ(w.layers[0].calibrated_volume_mm3, 0.0);
}

// Coasting is the stretch after M5 in which G1 moves still belong to the open contour. It has its
// own length, apart from both printing and travel.
TEST(GCodeLayerAnalysisScan, CoastingAfterPumpOff) {
    const auto a = analyze("G92 Z10\nM3\nG1 X100\nM5\nG1 X150\nG0 X0\n");
    ASSERT_EQ(a.layers.size(), 1u);
    const LayerStatistics& l = a.layers[0];
    EXPECT_DOUBLE_EQ(l.print_length_mm, 100.0);
    EXPECT_DOUBLE_EQ(l.early_stop_length_mm, 50.0);
    EXPECT_DOUBLE_EQ(l.travel_length_mm, 150.0);
    // 100 printed, 50 coasted and 150 back to X 0 add up to 300.
    EXPECT_DOUBLE_EQ(l.total_length_mm, 300.0);
    EXPECT_EQ(l.contour_count, 1);
    EXPECT_EQ(l.travel_transition_count, 1);
    EXPECT_EQ(marker_kinds(a), (std::vector<std::string>{"start", "end"}));
    // The end marker sits where the coasting stops, at X 150, and not at X 100 where the pump was
    // switched off.
    EXPECT_EQ(a.contour_markers[1].x(), 150.0);
    ASSERT_EQ(a.visual_segments.size(), 2u);
    EXPECT_EQ(a.visual_segments[1].kind(), "early_stop");

    // Coasting wins over E advance and lays nothing.
    const auto e = analyze("G92 Z10\nM3\nG1 X100\nM5\nG1 X110 E5\n");
    EXPECT_DOUBLE_EQ(e.layers[0].early_stop_length_mm, 10.0);
    EXPECT_EQ(e.layers[0].early_stop_segment_count, 1);
    EXPECT_NEAR(e.layers[0].calibrated_volume_mm3, e.layers[0].theoretical_volume_mm3, 1e-6);

    // M5 without a running pump or outside a contour starts no coasting.
    EXPECT_EQ(analyze("G92 Z10\nM5\nG1 X10 E1\nG1 X20 E2\n").layers[0].early_stop_length_mm, 0.0);
    // G0 with the pump on opens no contour, so this M5 has nothing to end and the G1 to X 10 is
    // plain travel.
    EXPECT_EQ(analyze("G92 Z10\nM3\nG0 X5\nM5\nG1 X10\nG1 X20 E1\n").layers[0].early_stop_length_mm, 0.0);

    // A Z move while coasting ends the contour and the coasting: the next pump-less line is travel.
    const auto z = analyze("G92 Z10\nM3\nG1 X100\nM5\nG1 X110\nG1 Z30\nG1 X200\n");
    // The move to X 200 at Z 30 is travel, and a height with travel alone makes no layer; only the
    // one at Z 10 remains.
    ASSERT_EQ(z.layers.size(), 1u);
    EXPECT_DOUBLE_EQ(z.layers[0].early_stop_length_mm, 10.0);
    EXPECT_EQ(marker_kinds(z), (std::vector<std::string>{"start", "end"}));
}

TEST(GCodeLayerAnalysisScan, ArcLengths) {
    struct Case {
        std::string line;
        double length;
    };
    const std::vector<Case> cases = {
        {"G2 X10 Y0 I-10", 2 * M_PI * 10},
        {"G2 X0 Y10 I-10", 1.5 * M_PI * 10},
        {"G3 X0 Y10 I-10", 0.5 * M_PI * 10},
        {"G3 X-10 Y0 I-10", M_PI * 10},
        {"G2 X10 Y10", 10.0},
        {"G02 X10 Y0 I-10 J0", 2 * M_PI * 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto a = analyze("G92 X10 Y0 Z10\nM3\n" + c.line + "\n");
        ASSERT_EQ(a.layers.size(), 1u);
        EXPECT_NEAR(a.layers[0].print_length_mm, c.length, 1e-9);
    }
    // The last argument selects the clockwise direction: the same 270° as in the table, 1.5 × π ×
    // 10 = 47.124.
    EXPECT_NEAR(detail::arc_length(10, 0, 0, 10, gcode_lexer::parse("G2 I-10").params, true), 47.124, 0.001);
}

TEST(GCodeLayerAnalysisScan, ModesDwellsAndFeeds) {
    // G4 S1 P500 adds 1.5 s to the current height's layer; G4 alone adds nothing.
    const auto dwell = analyze("G92 Z10\nM3\nG1 X75 F4500\nG4 S1 P500\nG4\n");
    // 75 mm at 4500 mm/min is 1 s. For the dwell, S counts seconds and P milliseconds, and the two
    // are added.
    EXPECT_DOUBLE_EQ(dwell.layers[0].estimated_time_s, 1.0 + 1.5);
    // Relative XYZ; M83 makes E and A relative; G92 E0 resets without laying.
    const auto rel = analyze("G92 Z10\nM3\nG91\nG1 X10\nG1 X10\n");
    EXPECT_EQ(rel.contour_markers.back().x(), 20.0);
    const auto ea = analyze("G92 Z10\nM83\nG1 X10 E1\nG1 X20 A1\nG92 E0\nG1 X30 E0.5\n");
    // The advances of E and A go into one sum: 1 + 1 + 0.5 = 2.5, at 1000 mm³ per unit. X stays
    // absolute, since M83 affects only the extrusion axes.
    EXPECT_DOUBLE_EQ(ea.layers[0].calibrated_volume_mm3, 2500.0);
    // Coordinates without a motion word move nothing; a lone F does not change the feed,
    // a G1 with only an F does; an F of 0 or below keeps the previous feed.
    const auto feed = analyze("G92 Z10\nM3\nX100 Y100\nF100\nG1 X75\nG1 F3750\nG1 X150\nG1 X225 F0\nG1 X300 F-5\n");
    ASSERT_EQ(feed.layers.size(), 1u);
    // Four moves of 75 mm. Had the bare X100 Y100 moved the head, the length would differ. The
    // first move runs at 7500 and takes 0.6 s, the others at 3750 and take 1.2 s each.
    EXPECT_DOUBLE_EQ(feed.layers[0].print_length_mm, 300.0);
    EXPECT_DOUBLE_EQ(feed.layers[0].estimated_time_s, 0.6 + 1.2 + 1.2 + 1.2);
    // print_feedrate 0 starts the feed at 7500; a negative one leaves printing untimed.
    EXPECT_DOUBLE_EQ(analyze("G92 Z10\nM3\nG1 X750\n", GCodeAnalysisOptions{.print_feedrate_mm_min = 0})
                         .layers[0]
                         .estimated_time_s,
                     6.0);
    const auto untimed = analyze("G92 Z10\nM3\nG1 X750\n", GCodeAnalysisOptions{.print_feedrate_mm_min = -1});
    EXPECT_EQ(untimed.layers[0].estimated_time_s, 0.0);
    EXPECT_EQ(untimed.layers[0].warnings,
              std::vector<std::string>{"Для части движений не удалось определить скорость."});
    // A pure Z move is timed at the feed on the layer it reaches.
    const auto zmove = analyze("M3\nG1 X75 Z10\nG0 Z20\nG1 X150\n");
    // The lift happens before anything is printed at Z 20, yet its 0.08 s must be credited to that
    // layer and not to the one being left.
    ASSERT_EQ(zmove.layers.size(), 2u);
    EXPECT_DOUBLE_EQ(zmove.layers[1].estimated_time_s, 10.0 / 7500 * 60 + 75.0 / 7500 * 60);
}

TEST(GCodeLayerAnalysisScan, LayerWarnings) {
    // Short printing moves: 0.0499 is short, 0.05 is not.
    EXPECT_EQ(analyze("G92 Z10\nM3\nG1 X0.0499\n").layers[0].warnings,
              std::vector<std::string>{"Очень коротких печатных сегментов: 1."});
    // Warnings are compared as exact lists here, so each text must trigger one rule and stay clear
    // of the others.
    EXPECT_TRUE(analyze("G92 Z10\nM3\nG1 X0.05\n").layers[0].warnings.empty());
    // Long travel: exactly the threshold counts; the threshold never drops below 1 mm.
    EXPECT_EQ(analyze("G92 Z10\nM3\nG1 X5000\nM5\nG0 X4000\nG0 X3000\nM3\nG1 X2000\n").layers[0].warnings,
              std::vector<std::string>{"Длинных холостых перемещений: 2."});
    // The configured 0.5 is raised to 1 mm, and the travel from X 5 to X 4 is exactly 1 mm, so it
    // counts.
    EXPECT_EQ(analyze("G92 Z10\nM3\nG1 X5\nM5\nG0 X4\n", GCodeAnalysisOptions{.long_travel_warning_mm = 0.5})
                  .layers[0]
                  .warnings,
              std::vector<std::string>{"Длинных холостых перемещений: 1."});
    // Travel share: 100 mm printed with 201 mm travel warns; with 200 mm it does not.
    EXPECT_EQ(analyze("G92 Z10\nM3\nG1 X100\nM5\nG0 X301\n").layers[0].warnings,
              std::vector<std::string>{"Большая доля холостых перемещений относительно печати."});
    // Travel has to exceed twice the printed length. Both distances stay below the default
    // long-travel threshold, so that warning does not interfere.
    EXPECT_TRUE(analyze("G92 Z10\nM3\nG1 X100\nM5\nG0 X300\n").layers[0].warnings.empty());
    // Printing at Z 0.
    EXPECT_EQ(analyze("M3\nG1 X10\n").layers[0].warnings,
              std::vector<std::string>{"Печатная траектория находится на Z=0."});
}

TEST(GCodeLayerAnalysisScan, HeightReferenceAndVolumes) {
    // Layer heights are not reported directly, so this recovers them from the theoretical volume.
    auto heights = [](const GCodeLayerAnalysis& a) {
        std::vector<double> out;
        // h from the stadium area: (W - h) h + pi h^2 / 4 with W = 50 -> solve numerically.
        for (const auto& l : a.layers) {
            // Dividing by the printed length leaves the cross-section, whatever the length of the
            // moves, including the slanted first one.
            const double area = l.theoretical_volume_mm3 / l.print_length_mm;
            double lo = 0, hi = 50;
            // The area grows steadily with h between 0 and 50, so halving the interval closes in
            // on the single solution; an area of 914.159 gives 20. Rounding afterwards removes the
            // last floating-point noise.
            for (int i = 0; i < 200; ++i) {
                const double h = (lo + hi) / 2;
                ((50 - h) * h + M_PI * h * h / 4 < area ? lo : hi) = h;
            }
            out.push_back(std::round(lo * 1000) / 1000);
        }
        return out;
    };
    const std::string body = "M3\nG1 X10 Z10\nG1 X20\nG1 Z30\nG1 X30\nG1 Z50\nG1 X40\n";
    const GCodeAnalysisOptions nominal{.layer_height_mm = 20};
    // Layers lie at Z 10, 30 and 50. With the centre as reference, a first Z of 10 means a bead 20
    // high; later heights follow the 20 mm steps.
    const auto centre = analyze(";layer_z_reference=center\n" + body, nominal);
    EXPECT_EQ(centre.z_reference, "center");
    EXPECT_EQ(heights(centre), (std::vector<double>{20, 20, 20}));
    // No header here, but the first Z is half the nominal height and the beads come out as in the
    // centre case. The reported reference still says machine.
    const auto detected = analyze(body, nominal);
    EXPECT_EQ(detected.z_reference, "machine");
    EXPECT_EQ(heights(detected), (std::vector<double>{20, 20, 20}));
    // Leading blanks, upper case and trailing text do not hide the header. With the top as
    // reference, the first layer is as high as its Z, 10.
    const auto top = analyze("  ;LAYER_Z_REFERENCE=TOP extra\n" + body, nominal);
    EXPECT_EQ(top.z_reference, "top");
    EXPECT_EQ(heights(top), (std::vector<double>{10, 20, 20}));
    const auto capped = analyze(";LAYER_Z_REFERENCE=TOP\nM3\nG1 X10 Z20\nG1 X20\nG1 Z40\nG1 X30\nG1 Z70\nG1 X40\n",
                                nominal);
    // The last step is 30 mm, but the height used stays at the nominal 20.
    EXPECT_EQ(heights(capped), (std::vector<double>{20, 20, 20}));
}

TEST(GCodeLayerAnalysisScan, UnusualZStep) {
    // The steps are 20, 20 and 40, and the last one is reported as unusually large against the
    // usual 20.
    const auto a = analyze("M3\nG1 X10 Z20\nG1 X20\nG1 Z40\nG1 X30\nG1 Z60\nG1 X40\nG1 Z100\nG1 X50\n");
    ASSERT_EQ(a.layers.size(), 4u);
    EXPECT_EQ(a.layers[3].warnings,
              std::vector<std::string>{"Необычно большой шаг по Z: 40.000 мм (обычно 20.000 мм)."});
    EXPECT_TRUE(a.layers[2].warnings.empty());
    // With two layers there is one step and nothing to compare it with. Even 80 mm passes,
    // although the nominal height is 20, so the usual step comes from the file and not from the
    // options.
    const auto two = analyze("M3\nG1 X10 Z20\nG1 X20\nG1 Z100\nG1 X50\n");
    EXPECT_TRUE(two.layers[1].warnings.empty());
}

TEST(GCodeLayerAnalysisScan, OverlayBudgets) {
    const std::string text = "G92 Z10\nM3\nG1 X10\nG1 X20\nG1 X30\nM5\nG1 X40\n";
    const auto full = analyze(text);
    const auto no_markers = analyze(text, GCodeAnalysisOptions{.max_markers = 0});
    EXPECT_TRUE(no_markers.contour_markers.empty());
    EXPECT_FALSE(no_markers.visual_complete);
    EXPECT_EQ(no_markers.warnings, std::vector<std::string>{OVERLAY_WARNING});
    // The budgets limit only what is drawn; the layer statistics must be identical with and
    // without markers.
    EXPECT_EQ(no_markers.layers[0].to_dict(1), full.layers[0].to_dict(1));

    const auto few = analyze(text, GCodeAnalysisOptions{.max_visual_segments = 2});
    // Three pump moves and one coasting move meet a budget of two. The pump_on overlay gives way
    // and the early_stop segment stays, while the pump length still reports the full 30 mm.
    ASSERT_EQ(few.visual_segments.size(), 1u);
    EXPECT_EQ(few.visual_segments[0].kind(), "early_stop");
    EXPECT_DOUBLE_EQ(few.layers[0].pump_on_length_mm, 30.0);
    EXPECT_FALSE(few.visual_complete);
    EXPECT_EQ(few.warnings, std::vector<std::string>{OVERLAY_WARNING});
}

TEST(GCodeLayerAnalysisScan, OddInputNeverFails) {
    // Unknown words, comments of both kinds, missing numbers, invalid UTF-8, CR LF and CR,
    // infinities and a very long line.
    std::string text = "G92 Z10\r\nM3 (pump)\r\nG1 X10 Y ; no number\rG1 X\xFF" "20\nQ5 W7\nG1 X1e999\nG1 X30\n";
    // A word without a number is ignored however long it is, so the move to X 40 still counts.
    text += "G1 X40 " + std::string(200000, 'W') + "\n";
    // The three printed moves counted below are those to X 10, X 30 and X 40. The line with the
    // invalid byte inside X adds none.
    const auto a = analyze(text);
    ASSERT_FALSE(a.layers.empty());
    // X1e999 overflows: its line is unreadable and left out.
    EXPECT_EQ(a.layers[0].print_segment_count, 3);
}

TEST(GCodeLayerAnalysisOptions, FromMap) {
    // Integers and numeric strings are both converted, and keys that are absent keep their
    // defaults, such as the layer height of 20.
    const auto options = GCodeAnalysisOptions::from_map(
        json_io::Json{{"bead_width_mm", 40}, {"density_kg_m3", "2400.5"}, {"max_markers", 12}});
    EXPECT_EQ(options.bead_width_mm, 40.0);
    EXPECT_EQ(options.density_kg_m3, 2400.5);
    EXPECT_EQ(options.max_markers, 12);
    EXPECT_EQ(options.layer_height_mm, 20.0);
    EXPECT_EQ(GCodeAnalysisOptions::from_map(json_io::Json::object()).bead_width_mm, 50.0);
    // The message is checked as well as the type, which EXPECT_THROW cannot do. FAIL is reached
    // only if nothing was thrown.
    try {
        GCodeAnalysisOptions::from_map(json_io::Json{{"bead_width_mm", "wide"}});
        FAIL();
    } catch (const errors::ValueError& e) {
        EXPECT_STREQ(e.what(), "could not convert string to float: 'wide'");
    }
    // An unknown key is an error and is not skipped, so a misspelt option cannot silently leave a
    // default in force. Null is a wrong type, whereas unreadable text is a wrong value.
    EXPECT_THROW(GCodeAnalysisOptions::from_map(json_io::Json{{"colour", 1}}), errors::TypeError);
    EXPECT_THROW(GCodeAnalysisOptions::from_map(json_io::Json{{"flow_multiplier", nullptr}}), errors::TypeError);
}
