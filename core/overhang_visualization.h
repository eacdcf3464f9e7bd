#pragma once
// The overhang map's rule: the downward angle of a face from vertical and its overhang class
// against the operator's maximum overhang angle, with the class colours.
#include <array>
#include <string_view>

namespace murvane::overhang_visualization {

struct OverhangColor {
    std::string_view name;
    std::array<double, 4> rgba;
};

// One row per class, in order of increasing severity.
inline constexpr std::array<OverhangColor, 5> OVERHANG_COLORS = {{
    {"safe", {0.2, 0.72, 0.3, 0.86}},
    {"permitted", {0.68, 0.78, 0.18, 0.88}},
    {"adaptive", {0.96, 0.72, 0.1, 0.9}},
    {"critical", {0.96, 0.38, 0.08, 0.92}},
    {"undercut", {0.88, 0.08, 0.1, 0.94}},
}};

// The colour row of a class name; the "undercut" row for a name that is no class.
const std::array<double, 4>& overhang_color(std::string_view overhang_class);

// Degrees from vertical of a downward-facing face (0 for faces that do not face down).
double overhang_angle_from_vertical(double normal_z);

// "safe", "permitted", "adaptive", "critical" or "undercut" (one of the table's names).
std::string_view classify_overhang_normal(double normal_z, double maximum_angle_deg);

}  // namespace murvane::overhang_visualization
