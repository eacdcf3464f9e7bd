/*
 * Names the four on/off combinations of two geometry backends and makes square contours of either
 * winding.
 */
#pragma once
// Backend combinations and shapes shared by the offset tests.
#include "core/geometry_backend.h"
#include "core/geometry_types.h"

namespace murvane::offset_test {

using geometry_backend::Availability;
constexpr Availability BOTH{};
constexpr Availability GEOS_ONLY{.geos = true, .clipper = false};
constexpr Availability CLIPPER_ONLY{.geos = false, .clipper = true};
constexpr Availability NEITHER{.geos = false, .clipper = false};

// Both windings start at the same corner and leave out the closing point: square(0, 0, 10, false)
// gives (0,0), (0,10), (10,10), (10,0).
inline Contour square(double x0, double y0, double side, bool ccw = true) {
    Contour c{{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
    if (!ccw) c = {{x0, y0}, {x0, y0 + side}, {x0 + side, y0 + side}, {x0 + side, y0}};
    return c;
}

}  // namespace murvane::offset_test
