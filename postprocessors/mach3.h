#pragma once
// Mach3: the pump is one more axis (by default A) whose position counts the volume pumped,
// zeroed at the program start and raised by the flow increase of every printing line.
#include <optional>
#include <string>

#include "postprocessors/machine_postprocessor.h"

namespace murvane::mach3 {

struct Mach3Settings {
    double safe_z = 50.0;
    std::string extrusion_axis = "A";     // written verbatim before the axis value
    double volume_per_axis_mm3 = 1000.0;  // mm³ per axis unit
    double end_z = 200.0;
    std::optional<double> workspace_z = std::nullopt;    // at least 0.0 when given
    double minimum_layer_time_s = 0;      // at least 0.0
};

class Mach3Postprocessor : public MachinePostprocessor {
public:
    explicit Mach3Postprocessor(const Mach3Settings& settings = {});

    // Raises ZeroDivisionError at the first printing line when the calibration is 0.
    std::string export_(const Toolpath& toolpath) const override;

    const Mach3Settings& settings() const { return settings_; }

private:
    Mach3Settings settings_;  // as converted and bounded on construction
};

}  // namespace murvane::mach3

namespace murvane {
using mach3::Mach3Postprocessor;
using mach3::Mach3Settings;
}  // namespace murvane
