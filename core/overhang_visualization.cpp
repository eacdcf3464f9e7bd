/*
 * Grades a surface normal's z component, as a downward tilt in degrees against an allowed angle,
 * into a row name of OVERHANG_COLORS, by which the colour is then looked up.
 */
#include "core/overhang_visualization.h"

#include <cmath>
#include <numbers>

#include "core/pynum.h"

namespace murvane::overhang_visualization {

namespace {

// Limited to -1..1 with these operand orders, so a NaN component counts as facing up.
double limited(double normal_z) { return pynum::py_max(-1.0, pynum::py_min(1.0, normal_z)); }

}  // namespace

const std::array<double, 4>& overhang_color(std::string_view overhang_class) {
    for (const OverhangColor& row : OVERHANG_COLORS) {
        if (row.name == overhang_class) return row.rgba;
    }
    // An unknown name gets the last row's colour, not an error.
    return OVERHANG_COLORS.back().rgba;
}

double overhang_angle_from_vertical(double normal_z) {
    const double nz = limited(normal_z);
    if (nz >= -1e-09) return 0.0;
    // The limit to -1..1 keeps asin in its domain: -0.5 gives 30 degrees, -1 gives 90.
    return std::asin(-nz) * (180.0 / std::numbers::pi);
}

std::string_view classify_overhang_normal(double normal_z, double maximum_angle_deg) {
    const double nz = limited(normal_z);
    if (nz >= -1e-09) return OVERHANG_COLORS[0].name;
    const double angle = overhang_angle_from_vertical(nz);
    const double allowed = pynum::py_max(1.0, pynum::py_min(89.0, maximum_angle_deg));
    // With 45 allowed, the bands end at 22.5, 45, 60 and 82; from 67 up, the third reaches 82 and
    // row 3 is never returned.
    if (angle <= 0.5 * allowed) return OVERHANG_COLORS[0].name;
    if (angle <= allowed) return OVERHANG_COLORS[1].name;
    if (angle <= pynum::py_min(89.0, allowed + 15.0)) return OVERHANG_COLORS[2].name;
    if (angle < 82.0) return OVERHANG_COLORS[3].name;
    return OVERHANG_COLORS[4].name;
}

}  // namespace murvane::overhang_visualization
