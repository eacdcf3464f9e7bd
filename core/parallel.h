#pragma once
// Independent per-item work (layers, bands) on a few threads. Results go into vectors indexed by
// item, so the output never depends on the thread count.
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace murvane::parallel {

// Threads for this many tasks: one per core (at most 16), capped by ScopedThreadLimit and by
// max_threads when that is not 0.
std::size_t worker_count(std::size_t tasks, unsigned max_threads = 0);

// Caps the worker threads of every parallel loop until destroyed (0: no cap). Process-wide;
// meant for tests that compare a serial run with a parallel one, and for benchmarks.
class ScopedThreadLimit {
public:
    explicit ScopedThreadLimit(unsigned limit);
    ~ScopedThreadLimit();
    ScopedThreadLimit(const ScopedThreadLimit&) = delete;
    ScopedThreadLimit& operator=(const ScopedThreadLimit&) = delete;

private:
    unsigned previous_;
};

// Runs task(i) for every i in [0, count) and returns each task's failure (null where it ran
// through), so the caller can raise the one a serial run would have met first.
template <class Task>
std::vector<std::exception_ptr> run_indexed(std::size_t count, Task&& task, unsigned max_threads = 0) {
    std::vector<std::exception_ptr> failures(count);
    auto run = [&](std::size_t i) {
        try {
            task(i);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    const std::size_t threads = worker_count(count, max_threads);
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) run(i);
        return failures;
    }
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) run(i);
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (auto& thread : pool) thread.join();
    return failures;
}

// Runs task(i) for every i in [0, count); after a failure no further item starts, and the
// failure of the lowest item (the one a serial run meets first) is raised once all have stopped.
template <class Task>
void for_each_index(std::size_t count, Task&& task, unsigned max_threads = 0) {
    std::atomic<bool> failed{false};
    std::mutex failure_mutex;
    std::size_t failed_index = count;
    std::exception_ptr failure;
    auto run = [&](std::size_t i) {
        try {
            task(i);
        } catch (...) {
            std::lock_guard lock(failure_mutex);
            if (i < failed_index) {
                failed_index = i;
                failure = std::current_exception();
            }
            failed = true;
        }
    };
    const std::size_t threads = worker_count(count, max_threads);
    if (threads <= 1) {
        for (std::size_t i = 0; i < count && !failed; ++i) run(i);
    } else {
        std::atomic<std::size_t> next{0};
        // Items start in increasing order, so every item below a failed one has started already.
        auto worker = [&] {
            for (std::size_t i = next++; i < count && !failed; i = next++) run(i);
        };
        std::vector<std::thread> pool;
        pool.reserve(threads - 1);
        for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
        worker();
        for (auto& thread : pool) thread.join();
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace murvane::parallel
