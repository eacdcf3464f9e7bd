/*
 * Turns measured overhang angles into layer heights, and those into z bands. Planning takes each
 * constraint's geometric limit, clamps it to the printer range, smooths it against its neighbours
 * and only then labels it. The band builder takes such recommendations as samples over z and walks
 * upward, reading a height at each lower edge. No state is shared; odd inputs are clamped rather
 * than refused, and a floor of 0.001 mm keeps divisors and steps positive.
 */
#include "core/adaptive_layer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/pynum.h"

namespace murvane::adaptive_layer {

namespace {

using pynum::py_max;
using pynum::py_min;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double DEG_TO_RAD = std::numbers::pi / 180.0;

double clamp_angle(double angle) { return py_max(0.0, py_min(90.0, angle)); }

}  // namespace

// For 45 degrees, a 0.4 mm bead and 0.1 mm overlap the tangent is 1, so the limit is 0.3 mm.
double maximum_layer_height_for_overhang(double angle_from_vertical_deg, double bead_width_mm,
                                         double minimum_overlap_mm) {
    const double width = py_max(0.001, bead_width_mm);
    const double overlap = py_max(0.0, py_min(width, minimum_overlap_mm));
    const double angle = clamp_angle(angle_from_vertical_deg);
    // Near vertical the tangent approaches zero and the division would blow up; callers cut the
    // infinity down with their own maximum.
    if (angle <= 1e-9) return INF;
    // tan of a double right angle is finite (about 1.6e16), so 90 degrees gives almost zero.
    const double tangent = std::tan(angle * DEG_TO_RAD);
    if (!std::isfinite(tangent) || tangent <= 1e-12) return INF;
    return py_max(0.0, (width - overlap) / tangent);
}

double expected_overlap_for_layer(double layer_height_mm, double angle_from_vertical_deg,
                                  double bead_width_mm) {
    const double height = py_max(0.0, layer_height_mm);
    const double width = py_max(0.0, bead_width_mm);
    const double angle = clamp_angle(angle_from_vertical_deg);
    // Needs its own case: with zero height the shift would be 0 even here, and the full width
    // would count as overlap.
    if (angle >= 89.999999999) return 0.0;
    const double shift = height * std::tan(angle * DEG_TO_RAD);
    return py_max(0.0, width - shift);
}

std::vector<AdaptiveLayerRecommendation> plan_adaptive_layer_heights(
    std::span<const OverhangConstraint> constraints, const PlanOptions& options) {
    const double nominal = py_max(0.001, options.nominal_height_mm);
    // The limits are forced into the order minimum <= maximum <= nominal. With nominal 0.2 and
    // minimum 0.3, all three become 0.2.
    const double minimum = py_max(0.001, py_min(nominal, options.minimum_height_mm));
    double maximum = py_max(minimum, options.maximum_height_mm.value_or(nominal));
    maximum = py_min(maximum, nominal);
    const double step = py_max(0.001, options.maximum_height_step_mm);
    const double width = py_max(0.001, options.bead_width_mm);
    const double overlap = py_max(0.0, py_min(width, options.minimum_overlap_mm));

    const std::size_t n = constraints.size();
    std::vector<double> raw(n);
    std::vector<char> printable(n);
    std::vector<double> heights(n);
    for (std::size_t i = 0; i < n; ++i) {
        raw[i] = maximum_layer_height_for_overhang(constraints[i].angle_from_vertical_deg, width, overlap);
        // Judged on the raw limit, because the clamp below lifts a height that is too small up to
        // the minimum and hides the problem.
        printable[i] = raw[i] + 1e-9 >= minimum;
        heights[i] = py_max(minimum, py_min(maximum, raw[i]));
    }
    // Smoothing only lowers heights, in input order, so neighbours differ by at most one step.
    for (std::size_t i = 1; i < n; ++i) heights[i] = py_min(heights[i], heights[i - 1] + step);
    // The forward pass limits rises, this one limits drops. With step 0.05, heights 0.3, 0.3, 0.1
    // pass forward unchanged and become 0.2, 0.15, 0.1 here. The step is positive, so no height
    // sinks below the minimum.
    for (std::size_t i = n; i-- > 1;) heights[i - 1] = py_min(heights[i - 1], heights[i] + step);

    std::vector<AdaptiveLayerRecommendation> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const OverhangConstraint& c = constraints[i];
        const double height = heights[i];
        std::string category;
        if (!printable[i]) {
            category = "critical";
        } else if (raw[i] >= nominal - 1e-9 && height < nominal - 1e-9) {
            // This layer's own overhang permits the nominal height; a thinner neighbour or a
            // maximum below nominal lowered it.
            category = "transition";
        } else if (height < nominal - 1e-9) {
            category = "adaptive";
        } else {
            category = "safe";
        }
        // The overlap comes from the final height, so a critical layer, held at the minimum
        // height, reports less than the requested overlap.
        out.push_back({
            .layer_index = c.layer_index,
            .z_mm = c.z_mm,
            .angle_from_vertical_deg = clamp_angle(c.angle_from_vertical_deg),
            .lateral_offset_mm = py_max(0.0, c.lateral_offset_mm),
            .raw_max_height_mm = raw[i],
            .recommended_height_mm = height,
            .expected_overlap_mm = expected_overlap_for_layer(height, c.angle_from_vertical_deg, width),
            .category = std::move(category),
            .printable = printable[i] != 0,
        });
    }
    return out;
}

std::vector<LayerBand> build_adaptive_layer_intervals(
    double z_min_mm, double z_max_mm, double nominal_height_mm,
    std::span<const AdaptiveLayerRecommendation> recommendations) {
    const double low = py_min(z_min_mm, z_max_mm);
    const double high = py_max(z_min_mm, z_max_mm);
    const double nominal = py_max(0.001, nominal_height_mm);
    std::vector<LayerBand> bands;
    if (high <= low + 1e-9) return bands;
    // An unbounded range would never end the walk.
    if (!std::isfinite(low) || !std::isfinite(high)) return bands;

    std::vector<std::pair<double, double>> samples;
    samples.reserve(recommendations.size());
    for (const AdaptiveLayerRecommendation& r : recommendations) {
        // Clamped again because the nominal height here is a separate argument and may differ from
        // the one used in planning.
        samples.emplace_back(r.z_mm, py_max(0.001, py_min(nominal, r.recommended_height_mm)));
    }
    // Recommendations may come in any z order. Pairs compare by z, then height, so among equal z
    // values the lowest height comes first and is the one read at that z.
    std::stable_sort(samples.begin(), samples.end());

    // Linear between samples, constant beyond both ends. Samples (0, 0.2) and (1, 0.1) give 0.15
    // at z 0.5.
    auto height_at = [&](double z) -> double {
        if (samples.empty()) return nominal;
        if (z <= samples.front().first) return samples.front().second;
        // The first consecutive pair whose right end reaches z.
        const auto right = std::lower_bound(samples.begin() + 1, samples.end(), z,
                                            [](const auto& s, double value) { return s.first < value; });
        if (right == samples.end()) return samples.back().second;
        const auto& [left_z, left_h] = *(right - 1);
        const auto& [right_z, right_h] = *right;
        const double span = py_max(1e-9, right_z - left_z);
        const double factor = py_max(0.0, py_min(1.0, (z - left_z) / span));
        return left_h + (right_h - left_h) * factor;
    };

    // A second bound on the loop: bands other than the last are about 0.001 mm or taller, so a 1
    // mm range can need at most about 1001.
    const double cap = py_max(1.0, std::ceil((high - low) / 0.001) + 1.0);
    double current = low;
    while (current < high - 1e-9 && static_cast<double>(bands.size()) < cap) {
        const double height = py_max(0.001, py_min(nominal, height_at(current)));
        const double following = py_min(high, current + height);
        // At very large z, adding a small height can leave the double unchanged, and the walk
        // would stand still.
        if (following <= current + 1e-9) break;
        bands.emplace_back(current, following);
        current = following;
    }
    return bands;
}

}  // namespace murvane::adaptive_layer
