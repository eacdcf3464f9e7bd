#pragma once
// The two calibration programs printed before real work: a row of beads at stepped pump speeds,
// and a wall that leans from the vertical by a set angle.
#include <cstdint>
#include <string>

namespace murvane::calibration_gcode {

struct MixtureCalibrationSpec {
    double start_x = 0.0;
    double start_y = 0.0;
    double line_length = 300.0;
    double line_spacing = 80.0;
    double layer_height = 10.0;
    double speed = 3000.0;
    double pump_speed = 100.0;
    std::int64_t line_count = 5;
    double variation_percent = 10.0;
};

struct AngleCalibrationSpec {
    double start_x = 0.0;
    double start_y = 0.0;
    double angle_from_vertical = 20.0;
    double line_length = 300.0;
    double layer_height = 10.0;
    std::int64_t layer_count = 10;
    double speed = 3000.0;
    double pump_speed = 100.0;
};

// ValueError with the Russian message of the first failing check.
std::string generate_mixture_calibration(const MixtureCalibrationSpec& spec);
std::string generate_angle_calibration(const AngleCalibrationSpec& spec);

}  // namespace murvane::calibration_gcode
