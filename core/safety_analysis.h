#pragma once
// A conservative geometric check of a finished toolpath before any G-code is written: the work
// area, the head envelope, the support of every layer by the layers just below it, and travels
// across fresh bead. Errors block the export; warnings are shown to the operator.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/json_io.h"
#include "core/toolpath.h"
#include "core/workspace_clip.h"

namespace murvane::safety_analysis {

struct ToolpathSafetyReport {
    int workspace_violations = 0;
    int head_clearance_violations = 0;
    int unsafe_travels = 0;
    int unsupported_layers = 0;
    int low_overlap_layers = 0;
    std::optional<double> minimum_support_ratio;  // smallest overlap ratio found
    double maximum_centroid_shift_mm = 0.0;
    int centroid_outside_previous_layer = 0;
    std::optional<double> minimum_layer_width_mm;
    double model_height_mm = 0.0;
    std::optional<double> slenderness_ratio;
    std::string stability_risk = "не определён";
    std::vector<std::string> warnings;
    std::vector<std::string> errors;

    bool safe() const { return errors.empty(); }
    json_io::Json to_dict() const;
};

struct SafetyOptions {
    // Work rectangle as (xmin, xmax, ymin, ymax); none skips the work-area, height and head checks.
    std::optional<std::array<double, 4>> workspace_bounds;
    std::optional<double> workspace_z_mm;  // used only with workspace_bounds
    double head_left_mm = 0.0;
    double head_right_mm = 0.0;
    double head_front_mm = 0.0;
    double head_back_mm = 0.0;
    double head_safety_gap_mm = 0.0;
    // Part of a new layer's area that must overlap one lower layer; 0 only disables the
    // blocking support criterion (bridge tests).
    double minimum_support_ratio = 0.1;
    // The placed models: a work-area refusal names each one that leaves the area and by how much.
    std::vector<workspace_clip::ModelExtent> models;
};

ToolpathSafetyReport analyze_toolpath_safety(const Toolpath& toolpath, double bead_width_mm,
                                             const SafetyOptions& options = {});

}  // namespace murvane::safety_analysis
