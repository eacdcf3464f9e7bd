#pragma once
// The worker's STL/OBJ slicing job: one request file in, G-code files, an operator report and
// one result file out, progress relayed into the run's progress file.
#include <string>
#include <vector>

namespace murvane::mesh_to_gcode {

inline constexpr const char* USAGE = "Usage: mesh_to_gcode <request.json> <result.json>";

// argv: a program name, the request path and the result path. Returns 0 on success, 1 on a
// failure (failure result written, trace on standard error), 2 on a usage error.
int main(const std::vector<std::string>& argv);

}  // namespace murvane::mesh_to_gcode
