#pragma once
// The command line of the worker program: a mode word, then the mode's arguments.
#include <string>
#include <vector>

namespace murvane::runtime_worker {

inline constexpr const char* USAGE = "Usage: MurvaneWorker.exe <dxf|mesh_slice|mesh_preview|postprocess> ...";

// Runs the worker for argv (argv[0] is the program path) and returns the exit code:
// 0 success, 1 failure, 2 usage error.
int main(const std::vector<std::string>& argv);

}  // namespace murvane::runtime_worker
