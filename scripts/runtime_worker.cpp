#include "scripts/runtime_worker.h"

#include <iostream>

#include "core/errors.h"

namespace murvane::runtime_worker {

int main(const std::vector<std::string>& argv) {
    if (argv.size() < 2) {
        std::cerr << USAGE << "\n";
        return 2;
    }
    const std::string& mode = argv[1];
    if (mode == "dxf" || mode == "mesh_slice" || mode == "mesh_preview" || mode == "postprocess") {
        std::cerr << "Worker mode is not available in this build: " << mode << "\n";
        return 1;
    }
    std::cerr << "Unknown worker mode: " << mode << "\n";
    return 2;
}

}  // namespace murvane::runtime_worker
