#pragma once
// Vase mode: one closed contour per layer printed as a single rising spiral.
#include "core/toolpath.h"

namespace murvane::vase_mode {

// A copy of the toolpath whose first layer stays flat and whose later layers climb from the
// previous layer's top to their own top in proportion to the distance printed. Only z of the
// printing moves of later layers and of the travel just before each of them changes; metadata
// is copied with "spiral_vase" = true. ValueError (Russian operator text) when the toolpath has
// no printing move, a layer holds more than one printing run, or a later run has no length.
Toolpath spiralize_toolpath(const Toolpath& toolpath);

}  // namespace murvane::vase_mode
