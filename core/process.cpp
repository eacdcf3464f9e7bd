/*
 * Starts child processes, collects their exit status and signals or kills them, alone or as a
 * group. The start function turns its options into posix_spawn actions and attributes; when a size
 * limit is asked for, it leaves that route for a fork and exec that applies the same settings by
 * hand. The resulting object holds the pid and, once known, the return code. Only poll and wait
 * reap the child and fill that code in; wait_for, the destructor and terminate_tree all go through
 * poll. Once the code is set, the pid no longer belongs to this child.
 */
#include "core/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/errors.h"

extern char** environ;

namespace murvane::process {
namespace {

// Folds a wait status into one number: an exit with code 3 gives 3, a death by SIGKILL (9) gives
// -9, and a status that is neither gives -1.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

// Lowers one limit of the calling process to value (never raises it). Between fork and exec:
// only calls that are safe there.
bool lower_limit(int resource, std::uint64_t value) {
    rlimit current{};
    if (::getrlimit(resource, &current) != 0) return false;
    rlim_t wanted = static_cast<rlim_t>(value);
    // A process without privileges may not go above its hard limit, so a larger request is cut
    // down to it: with a hard limit of 1 GiB, a value of 2 GiB sets 1 GiB instead of failing.
    if (current.rlim_max != RLIM_INFINITY && current.rlim_max < wanted) wanted = current.rlim_max;
    const rlimit lowered{wanted, wanted};
    return ::setrlimit(resource, &lowered) == 0;
}

// The child with limits of its own: posix_spawn cannot set them, so this forks and sets them
// in the child before exec. Everything the child uses is prepared before the fork; the child
// calls only what is safe after a fork in a process with threads, and reports a failure to
// start through a pipe that the exec closes.
pid_t fork_with_limits(const ChildOptions& options, char* const* argv, char* const* env, int out_fd, int err_fd,
                       int in_fd) {
    std::string program = options.argv[0];
    // The PATH search allocates memory and reads the environment, so it has to happen here, before
    // the fork. A name with a slash is left alone and resolved by execve, which runs after the
    // chdir.
    if (program.find('/') == std::string::npos) {
        program = find_program(program).string();
        if (program.empty()) errors::raise_os_error(ENOENT, options.argv[0]);
    }
    const int out = out_fd >= 0 ? out_fd : options.stdout_fd.value_or(-1);
    const int err = err_fd >= 0 ? err_fd : options.stderr_fd.value_or(-1);
    int report[2];
    // Close-on-exec is what makes the pipe a success signal: a working execve closes the child's
    // write end without a byte sent, while a failed step sends its errno first.
    if (::pipe2(report, O_CLOEXEC) != 0) errors::raise_os_error(errno, options.argv[0]);
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        errors::raise_os_error(e, options.argv[0]);
    }
    if (pid == 0) {
        // Leaves with _exit, not exit, so that the parent's exit handlers and its copied,
        // unflushed stdio buffers are not run or written a second time by the child.
        auto fail = [&](int e) {
            ssize_t ignored = ::write(report[1], &e, sizeof e);
            (void)ignored;
            ::_exit(127);
        };
        if (options.new_process_group && ::setpgid(0, 0) != 0) fail(errno);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        // Ignored signals stay ignored across exec, so each one is put back to its default.
        // SIGKILL and SIGSTOP are left out because their handling cannot be changed. The signal
        // mask also survives exec and is emptied next.
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (options.cwd && ::chdir(options.cwd->c_str()) != 0) fail(errno);
        if (options.null_stdin) {
            const int fd = ::open("/dev/null", O_RDONLY);
            if (fd < 0 || ::dup2(fd, 0) < 0) fail(errno);
            if (fd != 0) ::close(fd);
        }
        if (out >= 0 && ::dup2(out, 1) < 0) fail(errno);
        if (err >= 0 && ::dup2(err, 2) < 0) fail(errno);
        // Comes after the /dev/null step, so an input file wins when both are requested.
        if (in_fd >= 0 && ::dup2(in_fd, 0) < 0) fail(errno);
        if (options.file_size_limit && !lower_limit(RLIMIT_FSIZE, *options.file_size_limit)) fail(errno);
        if (options.address_space_limit && !lower_limit(RLIMIT_AS, *options.address_space_limit)) fail(errno);
        ::execve(program.c_str(), argv, env);
        fail(errno);
    }
    ::close(report[1]);
    // The parent has closed its own write end by now; with that end still open, the read below
    // would never see the end of the pipe after a successful exec.
    int child_errno = 0;
    ssize_t n = 0;
    do {
        n = ::read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // A whole int means the child never reached the new program. It is reaped here, since no
    // ChildProcess will exist to do it, and its errno becomes the exception. End of file (n == 0)
    // means the exec worked.
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        errors::raise_os_error(child_errno, options.argv[0]);
    }
    return pid;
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
        // Group 0 makes the child the leader of a new group whose id is its own pid; signal_group
        // and terminate_tree rely on that when they signal -pid_.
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
    // File actions run in the child in the order they are added: the folder change first, then
    // /dev/null, then the duplicated descriptors. A later action on descriptor 0 therefore
    // replaces an earlier one.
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
    // Nothing owns the descriptors or the spawn objects automatically, so a failed open has to
    // release whatever was already acquired before the exception goes on.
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
    // A file takes precedence over a descriptor given for the same stream. The duplicate on 1 or 2
    // stays open across exec, while the parent's opened original is close-on-exec.
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else if (options.stdout_fd) posix_spawn_file_actions_adddup2(&actions, *options.stdout_fd, 1);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    else if (options.stderr_fd) posix_spawn_file_actions_adddup2(&actions, *options.stderr_fd, 2);
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);

    std::vector<char*> argv;
    // The pointers borrow the strings inside options, so no copy is made and options must stay
    // unchanged until the child has started. The exec interface needs the closing null pointer.
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (options.env) {
        for (const auto& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    char** env = options.env ? envp.data() : environ;
    if (options.file_size_limit || options.address_space_limit) {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        pid_t pid = -1;
        try {
            pid = fork_with_limits(options, argv.data(), env, out_fd, err_fd, in_fd);
        } catch (...) {
            for (int fd : {out_fd, err_fd, in_fd}) {
                if (fd >= 0) ::close(fd);
            }
            throw;
        }
        for (int fd : {out_fd, err_fd, in_fd}) {
            if (fd >= 0) ::close(fd);
        }
        return ChildProcess(pid, options.new_process_group);
    }
    pid_t pid = -1;
    const bool has_slash = options.argv[0].find('/') != std::string::npos;
    // Both calls return the error number itself and do not report through errno, which is why rc
    // is what gets raised below. Only the p variant searches PATH.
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
    // A known result is returned without another waitpid: after the reaping, the system may give
    // the same pid to an unrelated process.
    if (returncode_ || pid_ <= 0) return returncode_;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // A return of 0 from waitpid means the child is still running and leaves the result empty.
    // ECHILD means there is no such child left to wait for, so its status is recorded as -1.
    if (r == pid_) returncode_ = decode_status(status);
    else if (r < 0 && errno == ECHILD) returncode_ = -1;
    return returncode_;
}

bool ChildProcess::wait_for(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto pause = std::chrono::milliseconds(1);
    // The test asks whether a code is present, not whether it is non-zero, so an exit code of 0
    // also ends the loop. Pauses grow 1, 2, 4, 8, 16, then 20 ms. With seconds at 0 the child is
    // still polled once.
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
        // An interrupted wait is repeated; any other failure is stored as -1, since otherwise the
        // loop would never end.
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
    // After the reaping the pid may name another process, so no signal is sent once a return code
    // is known.
    if (pid_ > 0 && !returncode_) ::kill(pid_, sig);
}

void ChildProcess::terminate_tree() noexcept {
    try {
        if (pid_ <= 0) return;
        // The group may outlive the child (grandchildren), so it is signalled even when the
        // child itself has ended.
        if (own_group_) ::kill(-pid_, SIGKILL);
        // Polling also reaps the child. Without a group of its own nothing has been signalled yet,
        // so the child gets up to 2 s to end by itself before the direct SIGKILL.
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
    // An unset and an empty PATH are treated alike and give the fallback folders.
    std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Empty entries are skipped instead of standing for the current folder: "/a::/b" is
        // searched as /a and then /b.
        if (!dir.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(dir) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

bool process_gone(long long pid) {
    // Zero and negative numbers address process groups in kill, and a number too large for pid_t
    // would be narrowed to some other pid, so neither is asked about.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid == ::getpid()) return false;
    // Signal 0 delivers nothing and only tests for existence. A failure with EPERM means the
    // process exists under another user, so only ESRCH counts as gone.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace murvane::process
