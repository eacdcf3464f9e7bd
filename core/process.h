#pragma once
// Child processes without a shell: argument lists, a working folder, an exact environment,
// output to files, a process group of their own and an end of the whole group.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <filesystem>
#include <sys/types.h>

namespace murvane::process {

struct ChildOptions {
    std::vector<std::string> argv;                      // argv[0] is the program (searched in PATH without '/')
    std::optional<std::filesystem::path> cwd;
    std::optional<std::vector<std::string>> env;        // "NAME=value"; absent: inherit
    std::optional<std::filesystem::path> stdout_file;   // truncated and written
    std::optional<std::filesystem::path> stderr_file;
    std::optional<int> stdout_fd;                       // an open descriptor (a pipe) instead of a file
    std::optional<int> stderr_fd;
    std::optional<std::filesystem::path> stdin_file;    // read as the child's input
    bool null_stdin = false;
    bool new_process_group = true;
    // Limits of the child alone, in bytes: the largest file it may write (RLIMIT_FSIZE) and its
    // address space (RLIMIT_AS). Never above the limits this process has itself.
    std::optional<std::uint64_t> file_size_limit;
    std::optional<std::uint64_t> address_space_limit;
};

class ChildProcess {
public:
    // OSError when the program cannot be started (the errno text names the program).
    static ChildProcess start(const ChildOptions& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Reaps a child that has ended; a running child is left alone (it is not killed).
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // The exit code once ended (a signal gives minus its number), without waiting.
    std::optional<int> poll();
    // Waits up to seconds; true when the child has ended.
    bool wait_for(double seconds);
    int wait();
    std::optional<int> returncode() const { return returncode_; }
    // Sends a signal to the child's process group (or the child alone without one).
    void signal_group(int sig);
    void signal_child(int sig);
    // Ends the child and everything in its process group: SIGKILL to the group, waits up to
    // 2 s, then kills the child itself. Never throws.
    void terminate_tree() noexcept;

private:
    explicit ChildProcess(pid_t pid, bool own_group) : pid_(pid), own_group_(own_group) {}
    pid_t pid_ = -1;
    bool own_group_ = false;
    std::optional<int> returncode_;
};

// The folder of the running executable.
std::filesystem::path executable_dir();

// A program found in PATH (or the given fallback paths), empty when none.
std::filesystem::path find_program(const std::string& name);

// True when `pid` could name a process other than this one and none runs under it now: what a
// file named after its writer's pid needs before another process removes it. A running process,
// also one that reused the pid, keeps it false.
bool process_gone(long long pid);

}  // namespace murvane::process
