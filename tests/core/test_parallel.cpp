#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/errors.h"
#include "core/parallel.h"

using namespace murvane;

namespace {
// Keeps each item busy long enough for the threads to overlap.
void short_work() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }
}  // namespace

TEST(ThreadBudget, CapsNestedAndSideBySideStages) {
    for (unsigned budget : {1u, 3u, 5u}) {
        parallel::ScopedThreadBudget scoped(budget);
        EXPECT_EQ(parallel::thread_budget(), budget);
        parallel::reset_peak_threads();
        std::vector<int> out(24, 0);
        // Every outer item runs a stage of its own: the inner stages share what the outer left.
        parallel::for_each_index(out.size(), [&](std::size_t i) {
            std::vector<int> inner(4, 0);
            parallel::for_each_index(inner.size(), [&](std::size_t k) {
                short_work();
                inner[k] = static_cast<int>(k);
            });
            out[i] = static_cast<int>(i) + inner[3];
        });
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], static_cast<int>(i) + 3);
        EXPECT_LE(parallel::peak_threads(), budget);
        if (budget > 1) {
            EXPECT_GT(parallel::peak_threads(), 1u);
        }
        EXPECT_EQ(parallel::busy_threads(), 0u);
    }
    EXPECT_EQ(parallel::thread_budget(), parallel::machine_cores());
}

TEST(ThreadBudget, RefusedThreadIsTheStagesOwnError) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's own address-space reservation defeats the limit";
#endif
    // A child process whose address space has no room for another thread's stack.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Threads of earlier stages leave their stacks in the C library's cache, where a new
        // thread would find room without asking for any: new threads here want a stack larger
        // than any cached one.
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, 256u << 20) != 0 ||
            pthread_setattr_default_np(&attributes) != 0)
            _exit(5);
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (2 << 20);
        const rlimit limit{room, room};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        parallel::set_thread_budget(4);
        std::atomic<int> done{0};
        try {
            parallel::for_each_index(64, [&](std::size_t) {
                ++done;
            });
        } catch (const errors::RuntimeError& e) {
            _exit(std::string(e.what()) == "can't start new thread" && parallel::busy_threads() == 0 ? 0 : 1);
        } catch (...) {
            _exit(2);
        }
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
