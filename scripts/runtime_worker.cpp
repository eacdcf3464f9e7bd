#include "scripts/runtime_worker.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <filesystem>
#include <iostream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/errors.h"
#include "core/process.h"
#include "core/pynum.h"
#include "core/worker_exchange.h"
#include "scripts/dxf_to_gcode.h"
#include "scripts/mesh_preview_worker.h"
#include "scripts/mesh_to_gcode.h"

namespace murvane::runtime_worker {
namespace fs = std::filesystem;
namespace {

// The system interpreter first: a PATH entry may be a version manager's wrapper that adds
// variables of its own or picks another interpreter.
fs::path script_interpreter() {
    constexpr const char* system_python = "/usr/bin/python3";
    if (::access(system_python, X_OK) == 0) return system_python;
    fs::path found = process::find_program("python3");
    return found.empty() ? fs::path(system_python) : found;
}

// Every process below this one, parents before their children, read from /proc.
std::vector<pid_t> descendants() {
    std::map<pid_t, std::vector<pid_t>> children;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        long ppid = 0;
        if (!(rest >> state >> ppid)) continue;
        children[static_cast<pid_t>(ppid)].push_back(static_cast<pid_t>(std::stol(name)));
    }
    std::vector<pid_t> out;
    std::vector<pid_t> queue{::getpid()};
    while (!queue.empty()) {
        const pid_t parent = queue.back();
        queue.pop_back();
        for (pid_t child : children[parent]) {
            out.push_back(child);
            queue.push_back(child);
        }
    }
    return out;
}

// Ends and reaps every descendant. As the child subreaper this process inherits whatever the
// script left behind (a new session, another group, a double fork), so the rounds go on until
// none remains.
void end_descendants(pid_t script, std::optional<int>& script_status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<pid_t> found = descendants();
        for (pid_t pid : found) ::kill(pid, SIGKILL);
        bool any_child = false;
        while (true) {
            int status = 0;
            const pid_t r = ::waitpid(-1, &status, WNOHANG);
            if (r > 0) {
                if (r == script && !script_status) script_status = status;
                continue;
            }
            any_child = r == 0;
            break;
        }
        if (found.empty() && !any_child) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs a user postprocessor script as a main program with the script's path first, then the
// remaining arguments; the worker ends with the script's exit code. Before the script,
// "--file-size-limit BYTES" and "--memory-limit BYTES" bound the largest file the script and
// its children may write and the address space of each; the worker itself stays unbounded
// (its own mappings may already be larger, as under a sanitizer).
int run_postprocess(const std::vector<std::string>& argv) {
    process::ChildOptions options;
    std::size_t first = 2;
    while (first + 1 < argv.size() && (argv[first] == "--file-size-limit" || argv[first] == "--memory-limit")) {
        const std::optional<std::int64_t> bytes = pynum::try_parse_int(argv[first + 1]);
        if (!bytes || *bytes <= 0) {
            std::cerr << "postprocess: " << argv[first] << " needs a positive number of bytes, got "
                      << pynum::quote_text(argv[first + 1]) << "\n";
            return 2;
        }
        (argv[first] == "--file-size-limit" ? options.file_size_limit : options.address_space_limit) =
            static_cast<std::uint64_t>(*bytes);
        first += 2;
    }
    if (argv.size() < first + 2) {
        std::cerr << "postprocess requires <script.py> <file.gcode>\n";
        return 2;
    }
    std::error_code ec;
    fs::path script = fs::absolute(argv[first], ec);
    const fs::path canon = fs::weakly_canonical(script, ec);
    if (!ec) script = canon;
    if (!fs::is_regular_file(script, ec)) {
        std::cerr << "Postprocessor not found: " << script.string() << "\n";
        return 2;
    }
    // No per-user package folder; the environment is left as given, so its interpreter
    // switches (UTF-8, no cached bytecode) still hold.
    options.argv = {script_interpreter().string(), "-s", script.string()};
    options.argv.insert(options.argv.end(), argv.begin() + static_cast<std::ptrdiff_t>(first) + 1, argv.end());
    // Same group as the worker, so ending the worker's group ends the script too.
    options.new_process_group = false;
    std::cerr.flush();
    std::cout.flush();

    // Orphans of the script become children of this process, so none outlives the run.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&stops, sig);
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &stops, &previous);
    process::ChildProcess child = process::ChildProcess::start(options);
    const pid_t script_pid = child.pid();
    std::optional<int> status;
    int stopped_by = 0;
    while (!status && stopped_by == 0) {
        const timespec pause{0, 100000000};
        siginfo_t info{};
        const int sig = ::sigtimedwait(&stops, &info, &pause);
        if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) stopped_by = sig;
        int raw = 0;
        while (true) {
            const pid_t r = ::waitpid(-1, &raw, WNOHANG);
            if (r <= 0) break;
            if (r == script_pid) status = raw;
        }
    }
    end_descendants(script_pid, status);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (stopped_by != 0) return 128 + stopped_by;
    if (status && WIFEXITED(*status)) return WEXITSTATUS(*status);
    return 1;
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
