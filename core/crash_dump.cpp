#include "core/crash_dump.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <unistd.h>

namespace murvane::crash_dump {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
std::atomic<int> dump_fd{-1};
bool installed = false;
alignas(16) char alt_stack[65536];

void write_text(int fd, const char* text) {
    ssize_t ignored = ::write(fd, text, std::strlen(text));
    (void)ignored;
}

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

void on_fatal(int signo) {
    const int fd = dump_fd.load();
    if (fd >= 0) {
        write_text(fd, "\nFatal signal ");
        write_number(fd, signo);
        write_text(fd, " in thread ");
        write_number(fd, static_cast<long>(::gettid()));
        write_text(fd, "\nStack (most recent call first):\n");
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::fsync(fd);
    }
    // Let the default action end the process (and leave a core file where enabled).
    std::signal(signo, SIG_DFL);
    ::raise(signo);
}

}  // namespace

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
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (int signo : kSignals) {
        if (::sigaction(signo, &action, nullptr) != 0) return false;
    }
    installed = true;
    dump_fd.store(fd);
    return true;
}

void redirect(int fd) { dump_fd.store(fd); }

int target() { return dump_fd.load(); }

void disable() {
    dump_fd.store(-1);
    if (!installed) return;
    for (int signo : kSignals) std::signal(signo, SIG_DFL);
    installed = false;
}

}  // namespace murvane::crash_dump
