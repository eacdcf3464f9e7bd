/*
 * Checks the text that the mixture and angle calibration generators return for given specs. The
 * default mixture program is compared with a stored file; the other tests look at chosen lines or
 * fragments, so a change elsewhere in those programs can pass unnoticed. Refusals are checked by
 * the text of the ValueError, including which message wins when a spec breaks two rules.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/calibration_gcode.h"
#include "core/errors.h"

using namespace murvane;
using namespace murvane::calibration_gcode;

namespace {

// Splits at '\n' and drops it; a final newline adds no empty element, so the sizes below count
// finished lines. A '\r' would stay in its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// An empty result means f returned normally. Only ValueError is caught: any other exception
// escapes and fails the test.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const errors::ValueError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Calibration, DefaultMixtureProgramMatchesGolden) {
    const std::string golden = atomic_file::read_bytes(std::string(MURVANE_TEST_DATA) + "/calibration/mixture_default.gcode");
    EXPECT_EQ(generate_mixture_calibration({}), golden);
    EXPECT_EQ(lines_of(golden).size(), 35u);
}

TEST(Calibration, DefaultAngleProgram) {
    const std::string text = generate_angle_calibration({});
    const auto lines = lines_of(text);
    // Must stop the test here on a mismatch, since the fixed indexes below would run past a
    // shorter vector.
    ASSERT_EQ(lines.size(), 61u);
    EXPECT_EQ(lines[7], "; ANGLE 20.00 DEG; OFFSET PER LAYER 3.640 MM");
    EXPECT_EQ(lines[14], "G0 X300.000 Y3.640 Z20.000 F3000");
    EXPECT_EQ(lines[16], "G1 X0.000 Y3.640 F3000");
    // Layers are five lines apart (14, 19, ... 54). The shift is multiplied before rounding: with
    // 10 mm layers, 2 * 10 * tan 20° gives 7.279, where doubling the printed 3.640 would give
    // 7.280.
    EXPECT_EQ(lines[19], "G0 X0.000 Y7.279 Z30.000 F3000");
    EXPECT_EQ(lines[54], "G0 X300.000 Y32.757 Z100.000 F3000");
    EXPECT_TRUE(text.ends_with("M05\nM05\nG90\n; END CALIBRATION\n"));
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(Calibration, VariationsAndRounding) {
    MixtureCalibrationSpec four;
    four.line_count = 4;
    const std::string t4 = generate_mixture_calibration(four);
    for (const char* s : {"FLOW 85.0%", "FLOW 95.0%", "FLOW 105.0%", "FLOW 115.0%", "M03 S85.000", "M03 S115.000"}) {
        EXPECT_NE(t4.find(s), std::string::npos) << s;
    }
    MixtureCalibrationSpec nine;
    nine.line_count = 9;
    nine.variation_percent = 30.0;
    const std::string t9 = generate_mixture_calibration(nine);
    EXPECT_NE(t9.find("; LINE 1: FLOW -20.0%\nG0 X0.000 Y0.000 Z10.000 F3000\nM03 S0.000\n"), std::string::npos);
    EXPECT_NE(t9.find("M03 S220.000"), std::string::npos);
    MixtureCalibrationSpec reversed;
    reversed.variation_percent = -10.0;
    EXPECT_NE(generate_mixture_calibration(reversed).find("; LINE 1: FLOW 120.0%"), std::string::npos);
    MixtureCalibrationSpec feed;
    // Halves round to the even integer: 100.5 gives F100, 101.5 gives F102.
    feed.speed = 100.5;
    EXPECT_NE(generate_mixture_calibration(feed).find(" F100\n"), std::string::npos);
    feed.speed = 101.5;
    EXPECT_NE(generate_mixture_calibration(feed).find(" F102\n"), std::string::npos);
    AngleCalibrationSpec steep;
    // Both ends of the angle range are accepted: 60° shifts by 10 * tan 60° = 17.321, and 0°
    // leaves Y at zero.
    steep.angle_from_vertical = 60.0;
    EXPECT_NE(generate_angle_calibration(steep).find("OFFSET PER LAYER 17.321 MM"), std::string::npos);
    AngleCalibrationSpec upright;
    upright.angle_from_vertical = 0.0;
    upright.layer_count = 2;
    const auto lines = lines_of(generate_angle_calibration(upright));
    EXPECT_EQ(lines[14], "G0 X300.000 Y0.000 Z20.000 F3000");
    EXPECT_EQ(lines[16], "G1 X0.000 Y0.000 F3000");
}

TEST(Calibration, RefusalsInCheckOrder) {
    const std::string sizes = "Размеры, высота слоя и скорость должны быть больше нуля";
    const std::string count = "Количество линий должно быть от 2 до 9";
    struct Case { MixtureCalibrationSpec spec; std::string message; };
    std::vector<Case> cases;
    MixtureCalibrationSpec s;
    s.line_count = 1; cases.push_back({s, count});
    s.line_count = 10; cases.push_back({s, count});
    // The count is still 10 here, so this spec breaks two rules and shows that sizes are checked
    // before the count.
    s.line_spacing = 0.0; cases.push_back({s, sizes});
    s = {}; s.speed = -1.0; cases.push_back({s, sizes});
    s = {}; s.line_count = 2; cases.push_back({s, ""});
    s.line_count = 9; cases.push_back({s, ""});
    for (const auto& c : cases) EXPECT_EQ(message_of([&] { generate_mixture_calibration(c.spec); }), c.message);

    const std::string angle = "Угол от вертикали должен быть от 0 до 60°";
    const std::string wall = "Размеры, высота слоя, число слоёв и скорость заданы неверно";
    AngleCalibrationSpec a;
    a.angle_from_vertical = 60.5;
    // One layer is also refused, but the angle message must come first; the same layer count gives
    // the wall message once the angle is valid.
    a.layer_count = 1;
    EXPECT_EQ(message_of([&] { generate_angle_calibration(a); }), angle);
    a.angle_from_vertical = -1.0;
    EXPECT_EQ(message_of([&] { generate_angle_calibration(a); }), angle);
    a.angle_from_vertical = 10.0;
    EXPECT_EQ(message_of([&] { generate_angle_calibration(a); }), wall);
}
