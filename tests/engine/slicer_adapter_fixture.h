#pragma once
// Shared by the worker bridge's tests: progress records, fake and real worker programs, and the
// lines of a run's text.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "engine/slicer_adapter.h"
#include "tests/mesh_fixture.h"

namespace murvane::test_fixture {

using Report = std::pair<int, std::string>;

struct Reports {
    std::mutex lock;
    std::vector<Report> seen;
    cancel::ProgressCallback callback() {
        return [this](int value, const std::string& label) {
            std::lock_guard guard(lock);
            seen.emplace_back(value, label);
        };
    }
};

// A program root whose worker is a shell script (arguments: mode, request, result).
inline void write_fake_worker(const std::filesystem::path& root, const std::string& body) {
    const std::filesystem::path worker = root / slicer_adapter::WORKER_EXECUTABLE;
    std::ofstream(worker) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(worker, std::filesystem::perms::owner_all);
}

// A program root whose worker is the built worker program.
inline void link_real_worker(const std::filesystem::path& root) {
    std::filesystem::create_symlink(MURVANE_WORKER_EXE, root / slicer_adapter::WORKER_EXECUTABLE);
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

inline bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Polls until done holds, for at most 20 s; false when it never did.
inline bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 20000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// The fake worker's shell creates the file before it writes the number: wait for the whole line.
inline pid_t read_pid(const std::filesystem::path& file) {
    std::string text;
    const bool whole = wait_until([&] {
        if (std::filesystem::exists(file)) text = read_text(file);
        return !text.empty() && text.back() == '\n';
    });
    if (!whole) throw std::runtime_error("no process number in " + file.string());
    return static_cast<pid_t>(std::stol(text));
}

// The number as the file holds it now, without waiting; none when the shell was stopped before
// it wrote the whole line (the file may exist and be empty).
inline std::optional<pid_t> written_pid(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) return std::nullopt;
    const std::string text = read_text(file);
    if (text.empty() || text.back() != '\n') return std::nullopt;
    return static_cast<pid_t>(std::stol(text));
}

}  // namespace murvane::test_fixture
