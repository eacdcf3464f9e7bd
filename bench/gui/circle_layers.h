#pragma once
// A toolpath of the viewport benchmarks: stacked circles, as a sliced round column gives them.
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "core/gcode_reader.h"

namespace murvane::bench {

// One 600 mm circle of `points` moves per layer, 20 mm layers, a travel move between layers.
inline std::vector<gcode_reader::Segment> circle_layers(int layers, int points) {
    std::vector<gcode_reader::Segment> out;
    out.reserve(static_cast<std::size_t>(layers) * (points + 1));
    const double cx = 1500.0, cy = 1250.0, r = 600.0;
    for (int l = 0; l < layers; ++l) {
        const double z = 20.0 * (l + 1);
        const auto at = [&](int i) {
            const double a = 2.0 * std::numbers::pi * i / points;
            return std::pair{cx + r * std::cos(a), cy + r * std::sin(a)};
        };
        if (l > 0) {
            const auto [x, y] = at(0);
            out.push_back({x, y, z - 20.0, x + 1.0, y, z, false});
        }
        for (int i = 0; i < points; ++i) {
            const auto [x1, y1] = at(i);
            const auto [x2, y2] = at(i + 1);
            out.push_back({x1 + (l > 0 && i == 0 ? 1.0 : 0.0), y1, z, x2, y2, z, true});
        }
    }
    return out;
}

}  // namespace murvane::bench
