/*
 * Writes a text report to a chosen descriptor when the process gets a fatal signal, then lets the
 * signal end the process. enable installs the handlers and only then publishes the descriptor;
 * redirect swaps it and disable withdraws it. The faulting thread reports itself first, then
 * signals the other threads in turn, and each writes its own stack. Handlers share state through
 * two atomics and format into fixed buffers with direct system calls, since stdio and the heap may
 * be unusable at that moment.
 */
#include "core/crash_dump.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace murvane::crash_dump {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxOtherThreads = 64;
// Where reports go; -1 means none is written, though a fatal signal still ends the process.
std::atomic<int> dump_fd{-1};
// Handshake between the faulting thread, which clears it before asking, and the asked thread,
// which sets it when finished.
std::atomic<int> stack_request_done{0};
bool installed = false;
// Stays -1 unless the request handler was installed; other threads are then left out of the
// report.
int stack_signal = -1;
// Separate stack for the fatal handler: after a stack overflow the normal one has no room left to
// run it.
alignas(16) char alt_stack[65536];

void write_text(int fd, const char* text) {
    ssize_t ignored = ::write(fd, text, std::strlen(text));
    (void)ignored;
}

// Digits come out lowest first and are then reversed: -305 is collected as "503-" and written as
// "-305". The do loop makes zero print one digit.
void write_number(int fd, long value) {
    char digits[24];
    int n = 0;
    bool negative = value < 0;
    unsigned long v = negative ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < 22);
    if (negative) digits[n++] = '-';
    char out[24];
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    ssize_t ignored = ::write(fd, out, static_cast<size_t>(n));
    (void)ignored;
}

const char* fault_name(int signo) {
    switch (signo) {
        case SIGSEGV: return "Segmentation fault";
        case SIGBUS: return "Bus error";
        case SIGILL: return "Illegal instruction";
        case SIGFPE: return "Floating-point exception";
        case SIGABRT: return "Aborted";
        default: return "Fatal signal";
    }
}

// " (<name>)" of a thread from /proc, when it can be read.
void write_thread_name(int fd, long tid) {
    char path[64] = "/proc/self/task/";
    char digits[24];
    int n = 0;
    // The path is built by hand because snprintf is not async-signal-safe. Thread 42 gives
    // /proc/self/task/42/comm.
    unsigned long v = static_cast<unsigned long>(tid);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < 22);
    size_t len = std::strlen(path);
    while (n > 0) path[len++] = digits[--n];
    path[len] = '\0';
    std::strcat(path, "/comm");
    const int comm = ::open(path, O_RDONLY | O_CLOEXEC);
    // The thread may have ended already; the report then simply goes without its name.
    if (comm < 0) return;
    char name[32];
    const ssize_t got = ::read(comm, name, sizeof(name) - 1);
    ::close(comm);
    if (got <= 0) return;
    // The kernel ends the name with a line feed, which would split the report line if kept.
    ssize_t end = got;
    while (end > 0 && (name[end - 1] == '\n' || name[end - 1] == '\0')) --end;
    name[end] = '\0';
    write_text(fd, " (");
    write_text(fd, name);
    write_text(fd, ")");
}

// backtrace_symbols_fd writes straight to the descriptor, while backtrace_symbols would allocate
// memory. At most 64 frames are shown.
void write_stack(int fd) {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
}

// Runs on a thread that the faulting thread asked for its stack.
void on_stack_request(int) {
    const int fd = dump_fd.load();
    if (fd >= 0) {
        const long tid = static_cast<long>(::gettid());
        write_text(fd, "\nThread ");
        write_number(fd, tid);
        write_thread_name(fd, tid);
        write_text(fd, ":\n");
        write_stack(fd);
    }
    // Set even when there was nothing to write to, so the waiting thread can go on.
    stack_request_done.store(1);
}

// Asks every other thread of the process for its stack, one at a time, waiting a little for
// each: a thread that has the signal blocked or is stuck is passed over.
void dump_other_threads(long self) {
    if (stack_signal < 0) return;
    const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    alignas(8) char buffer[4096];
    int asked = 0;
    for (;;) {
        // Reads the directory through the raw system call because opendir allocates memory. One
        // call returns a batch of entries; zero marks the end.
        const long got = ::syscall(SYS_getdents64, dir, buffer, sizeof(buffer));
        if (got <= 0) break;
        for (long offset = 0; offset < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
            // Advance before any continue below, or a skipped entry would be read forever.
            offset += entry->d_reclen;
            long tid = 0;
            const char* c = entry->d_name;
            // Skips "." and "..", leaving only the entries named by thread id.
            if (*c < '0' || *c > '9') continue;
            for (; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + (*c - '0');
            if (tid == self || asked >= kMaxOtherThreads) continue;
            ++asked;
            // Must be cleared before the signal is sent, or a quick answer could be wiped out and
            // waited for in vain.
            stack_request_done.store(0);
            if (::syscall(SYS_tgkill, ::getpid(), tid, stack_signal) != 0) continue;
            struct timespec pause {0, 1000000};
            // Up to 200 sleeps of 1 ms, so about 0.2 s for a silent thread and about 13 s at the
            // limit of 64. Waiting before asking the next one keeps the stacks from mixing.
            for (int waited = 0; waited < 200 && !stack_request_done.load(); ++waited) ::nanosleep(&pause, nullptr);
        }
    }
    ::close(dir);
}

// The signal is blocked while its handler runs, so the one raised at the end is delivered on
// return, now with the default action.
void on_fatal(int signo) {
    const int fd = dump_fd.load();
    if (fd >= 0) {
        const long self = static_cast<long>(::gettid());
        write_text(fd, "\n");
        write_text(fd, fault_name(signo));
        write_text(fd, "\nFatal signal ");
        write_number(fd, signo);
        write_text(fd, " in thread ");
        write_number(fd, self);
        write_thread_name(fd, self);
        write_text(fd, "\nStack (most recent call first):\n");
        write_stack(fd);
        dump_other_threads(self);
        ::fsync(fd);
    }
    // Let the default action end the process (and leave a core file where enabled).
    std::signal(signo, SIG_DFL);
    ::raise(signo);
}

}  // namespace

// A false return leaves the descriptor unset by this call, though some handlers may already be
// installed.
bool enable(int fd) {
    // backtrace() loads libgcc lazily; do it now, outside any signal handler.
    void* warm[1];
    ::backtrace(warm, 1);
    stack_t stack{};
    stack.ss_sp = alt_stack;
    stack.ss_size = sizeof(alt_stack);
    if (::sigaltstack(&stack, nullptr) != 0) return false;
    struct sigaction action {};
    action.sa_handler = on_fatal;
    sigemptyset(&action.sa_mask);
    // SA_ONSTACK selects the alternate stack registered above. SA_RESETHAND restores the default
    // action on entry, so the handler is not entered again for the same signal.
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (int signo : kSignals) {
        if (::sigaction(signo, &action, nullptr) != 0) return false;
    }
    // The other threads' stacks are asked for with a real-time signal nobody else uses here.
    struct sigaction request {};
    request.sa_handler = on_stack_request;
    sigemptyset(&request.sa_mask);
    // Lets many system calls interrupted by the request resume in the asked thread instead of
    // failing with EINTR.
    request.sa_flags = SA_RESTART;
    // SIGRTMIN is a run-time value in glibc, so the number is worked out here. Failure is
    // tolerated: the faulting thread can still be reported.
    stack_signal = ::sigaction(SIGRTMIN + 3, &request, nullptr) == 0 ? SIGRTMIN + 3 : -1;
    installed = true;
    // Published last, once the handlers and the request signal are in place.
    dump_fd.store(fd);
    return true;
}

// Changes only the destination; the installed handlers stay as they are.
void redirect(int fd) { dump_fd.store(fd); }

int target() { return dump_fd.load(); }

// The descriptor is withdrawn first, so a handler starting during the teardown writes nothing. It
// is not closed here; that stays with the caller.
void disable() {
    dump_fd.store(-1);
    if (!installed) return;
    // Sets the default actions, not whatever handlers were in place before enable.
    for (int signo : kSignals) std::signal(signo, SIG_DFL);
    if (stack_signal >= 0) std::signal(stack_signal, SIG_DFL);
    stack_signal = -1;
    installed = false;
}

}  // namespace murvane::crash_dump
