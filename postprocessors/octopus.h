#pragma once
// Octopus: the pump is the extruder on the E axis in absolute mode; each printing line
// carries the toolpath's cumulative volume over the calibration.
#include <optional>
#include <string>

#include "postprocessors/machine_postprocessor.h"

namespace murvane::octopus {

struct OctopusSettings {
    double safe_z = 50.0;
    double volume_per_e_mm3 = 1000.0;  // mm³ per E unit
    double end_z = 200.0;
    std::optional<double> workspace_z = std::nullopt;  // at least 0.0 when given
    double minimum_layer_time_s = 0;    // at least 0.0
};

class OctopusPostprocessor : public MachinePostprocessor {
public:
    explicit OctopusPostprocessor(const OctopusSettings& settings = {});

    // Raises ZeroDivisionError at the first printing line when the calibration is 0.
    std::string export_(const Toolpath& toolpath) const override;

    const OctopusSettings& settings() const { return settings_; }

private:
    OctopusSettings settings_;  // as converted and bounded on construction
};

}  // namespace murvane::octopus

namespace murvane {
using octopus::OctopusPostprocessor;
using octopus::OctopusSettings;
}  // namespace murvane
