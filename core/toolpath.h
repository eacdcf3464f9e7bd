#pragma once
// The machine-neutral movement program that every slicing route produces and every output
// stage consumes.
#include <vector>

#include "core/json_io.h"

namespace murvane::toolpath {

// One straight move to (x, y, z). z of a printing move is the top of the layer band.
struct ToolpathMove {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    bool printing = false;
    double feedrate = 0.0;  // mm/min
    double flow = 0.0;      // cumulative extruded volume in mm³ after this move; travel repeats it

    friend bool operator==(const ToolpathMove&, const ToolpathMove&) = default;
};

struct Toolpath {
    std::vector<ToolpathMove> moves;
    // Flags that travel with the toolpath to the output stage (only "spiral_vase" is written).
    json_io::Json metadata = json_io::Json::object();
};

// True when metadata["spiral_vase"] is the boolean true.
bool is_spiral_vase(const Toolpath& toolpath);

}  // namespace murvane::toolpath

namespace murvane {
using toolpath::Toolpath;
using toolpath::ToolpathMove;
}  // namespace murvane
