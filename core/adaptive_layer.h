#pragma once
// Deterministic adaptive layer-height planning for concrete overhangs: how tall a layer may be so
// that its bead still rests on the bead below, and the physical z bands that follow from it.
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace murvane::adaptive_layer {

// One layer's overhang as the topology analysis measured it.
struct OverhangConstraint {
    int layer_index = 0;
    double z_mm = 0.0;
    double angle_from_vertical_deg = 0.0;  // 0 is a vertical wall
    double lateral_offset_mm = 0.0;        // carried into the recommendation only
    bool operator==(const OverhangConstraint&) const = default;
};

struct AdaptiveLayerRecommendation {
    int layer_index = 0;
    double z_mm = 0.0;
    double angle_from_vertical_deg = 0.0;  // clamped to 0..90
    double lateral_offset_mm = 0.0;        // at least 0
    double raw_max_height_mm = 0.0;        // +inf for a vertical wall
    double recommended_height_mm = 0.0;
    double expected_overlap_mm = 0.0;
    std::string category = "safe";  // "safe", "adaptive", "transition" or "critical"
    bool printable = true;
    bool operator==(const AdaptiveLayerRecommendation&) const = default;
};

// hmax = (W - Omin) / tan(alpha); +inf for a vertical wall.
double maximum_layer_height_for_overhang(double angle_from_vertical_deg, double bead_width_mm,
                                         double minimum_overlap_mm);
// Overlap that a layer of this height leaves on the bead below; never negative.
double expected_overlap_for_layer(double layer_height_mm, double angle_from_vertical_deg,
                                  double bead_width_mm);

struct PlanOptions {
    double nominal_height_mm = 0.0;
    double minimum_height_mm = 0.0;
    std::optional<double> maximum_height_mm{};  // absent: the nominal height
    double bead_width_mm = 0.0;
    double minimum_overlap_mm = 0.0;
    double maximum_height_step_mm = 0.0;
};

// One recommendation per constraint, in input order: heights held between the minimum and the
// nominal height and changing by at most the step between neighbours.
std::vector<AdaptiveLayerRecommendation> plan_adaptive_layer_heights(
    std::span<const OverhangConstraint> constraints, const PlanOptions& options);

// (low z, high z), ascending and gap-free.
using LayerBand = std::pair<double, double>;

// Contiguous z bands from z_min to z_max, each as tall as the recommended height interpolated at
// its lower edge (never above nominal); the last band is whatever remains.
std::vector<LayerBand> build_adaptive_layer_intervals(
    double z_min_mm, double z_max_mm, double nominal_height_mm,
    std::span<const AdaptiveLayerRecommendation> recommendations);

}  // namespace murvane::adaptive_layer
