#include "scripts/runtime_worker.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sys/wait.h>
#include <unistd.h>

#include "core/errors.h"
#include "core/process.h"
#include "core/worker_exchange.h"
#include "scripts/dxf_to_gcode.h"
#include "scripts/mesh_preview_worker.h"
#include "scripts/mesh_to_gcode.h"

namespace murvane::runtime_worker {
namespace fs = std::filesystem;
namespace {

// Runs a user postprocessor script as a main program with the script's path first, then the
// remaining arguments; the worker ends with the script's exit code.
int run_postprocess(const std::vector<std::string>& argv) {
    if (argv.size() < 4) {
        std::cerr << "postprocess requires <script.py> <file.gcode>\n";
        return 2;
    }
    std::error_code ec;
    fs::path script = fs::absolute(argv[2], ec);
    const fs::path canon = fs::weakly_canonical(script, ec);
    if (!ec) script = canon;
    if (!fs::is_regular_file(script, ec)) {
        std::cerr << "Postprocessor not found: " << script.string() << "\n";
        return 2;
    }
    fs::path python = process::find_program("python3");
    if (python.empty()) python = "/usr/bin/python3";
    process::ChildOptions options;
    options.argv = {python.string(), script.string()};
    options.argv.insert(options.argv.end(), argv.begin() + 3, argv.end());
    // Same group as the worker, so ending the worker's group ends the script too.
    options.new_process_group = false;
    std::cerr.flush();
    std::cout.flush();
    process::ChildProcess child = process::ChildProcess::start(options);
    const int code = child.wait();
    return code < 0 ? 1 : code;
}

// Runs one worker script as if it had been started by itself: its own name, then the arguments.
int run_module_main(const std::string& name, int (*script_main)(const std::vector<std::string>&),
                    const std::vector<std::string>& argv) {
    std::vector<std::string> script_argv{name};
    script_argv.insert(script_argv.end(), argv.begin() + 2, argv.end());
    return script_main(script_argv);
}

}  // namespace

int main(const std::vector<std::string>& argv) {
    if (argv.size() < 2) {
        std::cerr << USAGE << "\n";
        return 2;
    }
    const std::string& mode = argv[1];
    if (mode == "postprocess") return run_postprocess(argv);
    if (mode == "mesh_slice") return run_module_main("mesh_to_gcode", &mesh_to_gcode::main, argv);
    if (mode == "mesh_preview") return run_module_main("mesh_preview_worker", &mesh_preview_worker::main, argv);
    if (mode == "dxf") return run_module_main("dxf_to_gcode", &dxf_to_gcode::main, argv);
    std::cerr << "Unknown worker mode: " << mode << "\n";
    return 2;
}

}  // namespace murvane::runtime_worker
