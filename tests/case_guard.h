#pragma once
// What one test case may not leave to the next. ctest runs every case in a process of its own;
// a test program run whole runs them one after another in one process, and there a thread still
// running, a child process not waited for, a changed environment variable or working folder of
// one case reaches the cases after it. The guard, a GoogleTest listener, notes the state before
// every case and afterwards fails the case that left something behind, then puts the state back
// so the next case starts clean. Waits are on the condition, with a deadline.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/parallel.h"

extern char** environ;

namespace test_guard {

// How long a case's threads and child processes get to end after the case itself has ended.
inline constexpr auto SETTLE_DEADLINE = std::chrono::seconds(10);

// Polls `done` until it holds or the deadline passes; true when it held.
inline bool settle(const std::function<bool()>& done, std::chrono::milliseconds deadline = SETTLE_DEADLINE) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::yield();
    }
}

inline std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> vars;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const auto eq = text.find('=');
        vars[text.substr(0, eq)] = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    }
    return vars;
}

// Threads of the process, less those of the stage pool parked for the next stage: the pool keeps
// them for the life of the process, so they are no case's leftovers.
inline std::size_t thread_count() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count - murvane::parallel::parked_threads();
}

// Child processes of this process (of any of its threads), running or not yet waited for.
inline std::set<pid_t> child_processes() {
    std::set<pid_t> children;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/children");
            for (pid_t pid; in >> pid;) children.insert(pid);
        }
        ::closedir(dir);
    }
    return children;
}

inline std::string process_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name.empty() ? "?" : name;
}

class CaseGuard : public testing::EmptyTestEventListener {
public:
    // Counting threads suits programs whose libraries start none of their own; the window tests
    // leave it off (the X connection and the software OpenGL keep threads for the whole run).
    explicit CaseGuard(bool count_threads) : count_threads_(count_threads) {}

    void OnTestStart(const testing::TestInfo&) override {
        env_ = environment();
        cwd_ = std::filesystem::current_path();
        threads_ = thread_count();
        children_ = child_processes();
    }

    void OnTestEnd(const testing::TestInfo&) override {
        if (count_threads_ && !settle([this] { return thread_count() <= threads_; }))
            ADD_FAILURE() << "the case left " << thread_count() - threads_ << " thread(s) running";
        check_children();
        check_environment();
        std::error_code ec;
        if (std::filesystem::current_path(ec) != cwd_) {
            ADD_FAILURE() << "the case left the working folder at " << std::filesystem::current_path(ec);
            std::filesystem::current_path(cwd_, ec);
        }
    }

private:
    void check_children() {
        std::set<pid_t> left;
        settle([&] {
            left.clear();
            for (pid_t pid : child_processes())
                if (!children_.count(pid)) left.insert(pid);
            return left.empty();
        });
        for (pid_t pid : left) {
            ADD_FAILURE() << "the case left child process " << pid << " (" << process_name(pid) << ")";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    void check_environment() {
        const auto now = environment();
        for (const auto& [name, value] : now) {
            const auto was = env_.find(name);
            if (was == env_.end()) {
                ADD_FAILURE() << "the case left the environment variable " << name << " set";
                ::unsetenv(name.c_str());
            } else if (was->second != value) {
                ADD_FAILURE() << "the case left the environment variable " << name << " changed";
                ::setenv(name.c_str(), was->second.c_str(), 1);
            }
        }
        for (const auto& [name, value] : env_)
            if (!now.count(name)) {
                ADD_FAILURE() << "the case left the environment variable " << name << " unset";
                ::setenv(name.c_str(), value.c_str(), 1);
            }
    }

    bool count_threads_;
    std::map<std::string, std::string> env_;
    std::filesystem::path cwd_;
    std::size_t threads_ = 0;
    std::set<pid_t> children_;
};

}  // namespace test_guard
