#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/errors.h"
#include "core/parallel.h"
#include "tests/bounded_child.h"

using namespace murvane;

namespace {
// Keeps each item busy long enough for the threads to overlap.
void short_work() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

// The kernel's id of the calling thread: unlike std::thread::id it is not handed to a new thread
// as soon as an old one has ended.
pid_t kernel_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Each thread waits here until `count` have arrived, so that no two tasks share one.
void meet(std::atomic<std::size_t>& arrived, std::size_t count) {
    arrived.fetch_add(1);
    arrived.notify_all();
    for (std::size_t seen = arrived.load(); seen < count; seen = arrived.load()) arrived.wait(seen);
}

// The threads that ran `count` stage threads started side by side.
std::set<pid_t> stage_thread_ids(std::size_t count) {
    std::mutex mutex;
    std::set<pid_t> ids;
    std::atomic<std::size_t> arrived{0};
    std::vector<parallel::StageThread> threads;
    for (std::size_t i = 0; i < count; ++i) {
        threads.push_back(parallel::start_thread([&] {
            {
                std::lock_guard lock(mutex);
                ids.insert(kernel_thread_id());
            }
            meet(arrived, count);
        }));
    }
    for (parallel::StageThread& thread : threads) thread.join();
    return ids;
}
}  // namespace

TEST(StagePool, LaterStagesRunOnTheThreadsOfEarlierOnes) {
    const std::set<pid_t> first = stage_thread_ids(4);
    ASSERT_EQ(first.size(), 4u);
    EXPECT_FALSE(first.count(kernel_thread_id()));
    EXPECT_GE(parallel::parked_threads(), 4u);
    EXPECT_EQ(stage_thread_ids(4), first);
    EXPECT_EQ(parallel::busy_threads(), 0u);
}

TEST(StagePool, FailureReachesTheCallerAndThePoolStaysUsable) {
    parallel::ScopedThreadBudget budget(4);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::atomic<std::size_t> arrived{0};
        try {
            parallel::for_each_index(4, [&](std::size_t i) {
                meet(arrived, 4);  // all four threads hold an item
                if (i == 2) throw std::runtime_error("item 2 failed");
            });
            ADD_FAILURE() << "no failure reached the caller";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 2 failed");
        }
        EXPECT_EQ(parallel::busy_threads(), 0u);
    }
    std::vector<std::size_t> out(64, 0);
    parallel::for_each_index(out.size(), [&](std::size_t i) { out[i] = i * i; });
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i * i);
    EXPECT_EQ(stage_thread_ids(3).size(), 3u);
}

std::size_t process_threads() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) count += entry.is_directory();
    return count;
}

// In a forked child, whose pool starts empty.
TEST(StagePool, ThreadsStartedAheadWaitParkedForTheFirstStage) {
    const std::string outcome = test_fixture::in_bounded_child([] {
        parallel::start_threads_ahead(5);
        while (parallel::parked_threads() < 5) std::this_thread::yield();
        if (parallel::busy_threads() != 0) return std::string("threads started ahead count as busy");
        const std::size_t before = process_threads();
        if (before != 6) return "the process has " + std::to_string(before) + " threads";
        if (stage_thread_ids(5).size() != 5) return std::string("the stage ran on fewer threads");
        return process_threads() == before ? std::string("ok") : std::string("the stage started threads");
    });
    EXPECT_EQ(outcome, "ok");
}

// The process ends while the pool is still starting its threads.
TEST(StagePool, ExitWhileThreadsAreStartedAheadEndsCleanly) {
    for (int round = 0; round < 20; ++round) {
        const std::string outcome = test_fixture::in_bounded_child([] {
            parallel::start_threads_ahead(200);
            while (parallel::parked_threads() < 4) std::this_thread::yield();
            std::exit(0);
            return std::string("exit returned");
        });
        ASSERT_EQ(outcome, "") << "round " << round;
    }
}

// A stage run from inside the threads of another, while every thread of the pool is held, in a
// forked child (whose pool must start empty: the parent's parked threads are not there).
TEST(StagePool, NestedStagesCompleteWhileEveryPooledThreadIsHeld) {
    ASSERT_EQ(stage_thread_ids(4).size(), 4u);  // the parent has parked threads when it forks
    const std::string outcome = test_fixture::in_bounded_child([] {
        parallel::set_thread_budget(8);
        constexpr std::size_t OUTER = 3;
        std::atomic<std::size_t> arrived{0};
        std::atomic<std::size_t> total{0};
        std::vector<parallel::StageThread> outer;
        for (std::size_t t = 0; t < OUTER; ++t) {
            outer.push_back(parallel::start_thread([&] {
                meet(arrived, OUTER);
                parallel::for_each_index(16, [&](std::size_t i) { total += i; });
            }));
        }
        for (parallel::StageThread& thread : outer) thread.join();
        return total == OUTER * 120 && parallel::busy_threads() == 0 ? std::string("ok") : std::string("wrong sum");
    });
    EXPECT_EQ(outcome, "ok");
}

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
