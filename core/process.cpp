#include "core/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/errors.h"

extern char** environ;

namespace murvane::process {
namespace {

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

}  // namespace

ChildProcess ChildProcess::start(const ChildOptions& options) {
    if (options.argv.empty()) throw errors::ValueError("no program to start");
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    short flags = 0;
    if (options.new_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    // Default signal handling in the child, whatever the parent ignores.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    posix_spawnattr_setflags(&attr, flags);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
    if (options.null_stdin) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Output paths are opened by the parent so a relative working folder cannot move them.
    int out_fd = -1;
    int err_fd = -1;
    int in_fd = -1;
    auto open_out = [](const std::filesystem::path& p) {
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            errors::raise_os_error(errno, p.string());
        }
        return fd;
    };
    try {
        if (options.stdout_file) out_fd = open_out(*options.stdout_file);
        if (options.stderr_file) err_fd = open_out(*options.stderr_file);
        if (options.stdin_file) {
            in_fd = ::open(options.stdin_file->c_str(), O_RDONLY | O_CLOEXEC);
            if (in_fd < 0) errors::raise_os_error(errno, options.stdin_file->string());
        }
    } catch (...) {
        if (out_fd >= 0) ::close(out_fd);
        if (err_fd >= 0) ::close(err_fd);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        throw;
    }
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else if (options.stdout_fd) posix_spawn_file_actions_adddup2(&actions, *options.stdout_fd, 1);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    else if (options.stderr_fd) posix_spawn_file_actions_adddup2(&actions, *options.stderr_fd, 2);
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);

    std::vector<char*> argv;
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (options.env) {
        for (const auto& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    char** env = options.env ? envp.data() : environ;
    pid_t pid = -1;
    const bool has_slash = options.argv[0].find('/') != std::string::npos;
    const int rc = has_slash ? posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), env)
                             : posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
    if (in_fd >= 0) ::close(in_fd);
    if (rc != 0) {
        errors::raise_os_error(rc, options.argv[0]);
    }
    return ChildProcess(pid, options.new_process_group);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), own_group_(other.own_group_), returncode_(other.returncode_) {
    other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        pid_ = other.pid_;
        own_group_ = other.own_group_;
        returncode_ = other.returncode_;
        other.pid_ = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !returncode_) poll();
}

std::optional<int> ChildProcess::poll() {
    if (returncode_ || pid_ <= 0) return returncode_;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) returncode_ = decode_status(status);
    else if (r < 0 && errno == ECHILD) returncode_ = -1;
    return returncode_;
}

bool ChildProcess::wait_for(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto pause = std::chrono::milliseconds(1);
    while (!poll()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
}

int ChildProcess::wait() {
    while (!returncode_ && pid_ > 0) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, 0);
        if (r == pid_) returncode_ = decode_status(status);
        else if (r < 0 && errno != EINTR) returncode_ = -1;
    }
    return returncode_.value_or(-1);
}

void ChildProcess::signal_group(int sig) {
    if (pid_ <= 0) return;
    if (own_group_) ::kill(-pid_, sig);
    else ::kill(pid_, sig);
}

void ChildProcess::signal_child(int sig) {
    if (pid_ > 0 && !returncode_) ::kill(pid_, sig);
}

void ChildProcess::terminate_tree() noexcept {
    try {
        if (pid_ <= 0) return;
        // The group may outlive the child (grandchildren), so it is signalled even when the
        // child itself has ended.
        if (own_group_) ::kill(-pid_, SIGKILL);
        if (poll()) return;
        if (wait_for(2.0)) return;
        ::kill(pid_, SIGKILL);
        wait_for(2.0);
    } catch (...) {
    }
}

std::filesystem::path executable_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
}

std::filesystem::path find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(dir) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

}  // namespace murvane::process
