#pragma once
// The worker's mesh preview job: builds the cached preview of each requested STL or OBJ model
// and hands every finished record over as a prepared preview file beside the result file.
#include <cstdint>
#include <string>
#include <vector>

namespace murvane::mesh_preview_worker {

inline constexpr const char* USAGE = "Usage: mesh_preview_worker <request.json> <result.json>";

// argv: a program name, the request path and the result path. Returns 0 on success, 1 on a
// failure (failure result written, trace on standard error), 2 on a usage error.
int main(const std::vector<std::string>& argv);

// The overall percent of model `index` of `total` reporting its own value, clamped to 12..94.
int overall_progress(std::int64_t index, std::int64_t total, double value);

}  // namespace murvane::mesh_preview_worker
