/*
 * Writes two small G-code programs as text, one command per line. Both generators check their
 * values first, start from header, append a travel move, a pump start, a printing move and a pump
 * stop for each bead, and hand the lines to finish. Because a bead ends with M05, the next G0
 * travels with the pump off.
 */
#include "core/calibration_gcode.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "core/errors.h"
#include "core/pynum.h"

namespace murvane::calibration_gcode {
namespace {

using pynum::format_fixed;

std::vector<std::string> header(const std::string& name) {
    // Sets millimetres, the XY plane, absolute positions and feed per minute, with the output off.
    // The moves below rely on these modes.
    return {"; MURVANE CALIBRATION", "; " + name, "G21", "G17", "G90", "G94", "M05"};
}

std::string finish(std::vector<std::string> lines) {
    lines.push_back("M05");
    lines.push_back("G90");
    lines.push_back("; END CALIBRATION");
    std::string out;
    for (const auto& l : lines) {
        out += l;
        out.push_back('\n');
    }
    return out;
}

// A value is positive only when it is a number above zero.
bool positive(double v) { return v > 0.0; }

}  // namespace

std::string generate_mixture_calibration(const MixtureCalibrationSpec& s) {
    if (!positive(s.line_length) || !positive(s.line_spacing) || !positive(s.layer_height) || !positive(s.speed)) {
        throw errors::ValueError("Размеры, высота слоя и скорость должны быть больше нуля");
    }
    if (s.line_count < 2 || s.line_count > 9) throw errors::ValueError("Количество линий должно быть от 2 до 9");
    std::vector<std::string> lines = header("MIXTURE FLOW TEST");
    // Deviations are centred on the middle of the row. Five lines at 10 percent run at 80, 90,
    // 100, 110 and 120 percent; four lines have no middle one and run at 85, 95, 105 and 115.
    const double centre = static_cast<double>(s.line_count - 1) / 2.0;
    const std::string feed = format_fixed(s.speed, 0);
    for (std::int64_t index = 0; index < s.line_count; ++index) {
        const double factor = 1.0 + (static_cast<double>(index) - centre) * s.variation_percent / 100.0;
        // A wide variation can make the factor negative: nine lines at 30 percent start at -0.2.
        // The pump speed then stays at zero.
        const double pump = pynum::py_max(0.0, s.pump_speed * factor);
        const double y = s.start_y + static_cast<double>(index) * s.line_spacing;
        const std::string y_text = format_fixed(y, 3);
        lines.push_back("; LINE " + pynum::str(index + 1) + ": FLOW " + format_fixed(factor * 100.0, 1) + "%");
        lines.push_back("G0 X" + format_fixed(s.start_x, 3) + " Y" + y_text + " Z" + format_fixed(s.layer_height, 3) +
                        " F" + feed);
        lines.push_back("M03 S" + format_fixed(pump, 3));
        lines.push_back("G1 X" + format_fixed(s.start_x + s.line_length, 3) + " Y" + y_text + " F" + feed);
        lines.push_back("M05");
    }
    return finish(std::move(lines));
}

std::string generate_angle_calibration(const AngleCalibrationSpec& s) {
    const double angle = s.angle_from_vertical;
    // The range is tested in the positive and negated, so NaN is refused as well.
    if (!(angle >= 0.0 && angle <= 60.0)) throw errors::ValueError("Угол от вертикали должен быть от 0 до 60°");
    if (!positive(s.line_length) || !positive(s.layer_height) || !positive(s.speed) || s.layer_count < 2) {
        throw errors::ValueError("Размеры, высота слоя, число слоёв и скорость заданы неверно");
    }
    // The sideways shift that gives the lean: 20 degrees with layers of 10 mm moves each layer by
    // about 3.640 mm.
    const double offset = std::tan(angle * std::numbers::pi / 180.0) * s.layer_height;
    std::vector<std::string> lines = header("ANGLE FROM VERTICAL TEST");
    lines.push_back("; ANGLE " + format_fixed(angle, 2) + " DEG; OFFSET PER LAYER " + format_fixed(offset, 3) + " MM");
    const std::string feed = format_fixed(s.speed, 0);
    const std::string pump = format_fixed(s.pump_speed, 3);
    for (std::int64_t layer = 0; layer < s.layer_count; ++layer) {
        // Positions come from the layer number instead of a running sum, so rounding does not
        // build up.
        const double y = s.start_y + static_cast<double>(layer) * offset;
        const double z = static_cast<double>(layer + 1) * s.layer_height;
        // Layers alternate in direction, so each one starts at the X where the previous one ended
        // and the travel between them is short.
        const bool even = layer % 2 == 0;
        const double start_x = even ? s.start_x : s.start_x + s.line_length;
        const double end_x = even ? s.start_x + s.line_length : s.start_x;
        const std::string y_text = format_fixed(y, 3);
        lines.push_back("; LAYER " + pynum::str(layer + 1));
        lines.push_back("G0 X" + format_fixed(start_x, 3) + " Y" + y_text + " Z" + format_fixed(z, 3) + " F" + feed);
        lines.push_back("M03 S" + pump);
        lines.push_back("G1 X" + format_fixed(end_x, 3) + " Y" + y_text + " F" + feed);
        lines.push_back("M05");
    }
    return finish(std::move(lines));
}

}  // namespace murvane::calibration_gcode
