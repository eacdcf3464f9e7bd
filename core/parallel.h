#pragma once
// Independent per-item work (layers, bands) on a few threads. Results go into vectors indexed by
// item, so the output never depends on the thread count.
//
// One process-wide thread budget caps every parallel stage: the threads busy with stage work at
// once (a stage's calling thread and the extra threads it starts) stay within it, also when
// stages nest or run side by side on several threads. It is the machine's cores by default;
// tests and the desktop program (which keeps its GUI thread free) lower it. A stage takes extra
// threads from the budget with ThreadGrant, starts them with start_thread and gives them back
// when done; a stage that gets none runs on its calling thread. A thread that cannot be started
// raises RuntimeError "can't start new thread".
//
// The threads themselves are the process's: one that finished its stage work waits parked for the
// next, so a run of many stages starts each thread once instead of once per stage (a thread's
// start and, above all, its exit cost every core of the process a TLB flush). The pool only grows
// when every parked thread is taken, so nested and side-by-side stages each get threads of their
// own and never wait for one another's. Parked threads are joined at exit; a forked child starts
// with none.
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace murvane::parallel {

// The machine's cores (the threads this process may run on), at least 1.
unsigned machine_cores();
// The budget: set_thread_budget's value, or machine_cores() when none is set.
unsigned thread_budget();
// Sets the budget for the whole process (0: back to the machine's cores). Stages already running
// keep the threads they hold; new grants follow the new budget.
void set_thread_budget(unsigned threads);

// Sets the budget until destroyed (0: the machine's cores), then restores the previous one.
class ScopedThreadBudget {
public:
    explicit ScopedThreadBudget(unsigned threads);
    ~ScopedThreadBudget();
    ScopedThreadBudget(const ScopedThreadBudget&) = delete;
    ScopedThreadBudget& operator=(const ScopedThreadBudget&) = delete;

private:
    unsigned previous_;
};
using ScopedThreadLimit = ScopedThreadBudget;

// Extra threads for one stage, taken from the budget: at most `wanted`, none when the budget is
// spent. The calling thread counts as one busy thread while a grant is held. Given back when
// destroyed; join the threads first.
class ThreadGrant {
public:
    explicit ThreadGrant(std::size_t wanted);
    ~ThreadGrant();
    ThreadGrant(const ThreadGrant&) = delete;
    ThreadGrant& operator=(const ThreadGrant&) = delete;
    std::size_t count() const { return count_; }

private:
    std::size_t count_ = 0;
    bool counts_caller_ = false;
};

// Threads busy with stage work right now, and the most at once since reset_peak_threads().
unsigned busy_threads();
unsigned peak_threads();
void reset_peak_threads();
// Threads of the pool parked between stages (they stay for the life of the process).
std::size_t parked_threads();
// Starts pool threads in the background until the pool holds `threads`, so that a run's first
// stage finds them parked instead of starting them one after another. Returns at once.
void start_threads_ahead(std::size_t threads);

namespace detail {
// One piece of stage work on a pooled thread: run() counts the thread busy around call().
class PooledTask {
public:
    virtual ~PooledTask() = default;
    void run() noexcept;
    void wait_done() const noexcept;
    void mark_done() noexcept;

private:
    virtual void call() = 0;
    std::atomic<unsigned> done_{0};
};

// The work is destroyed on its thread before the joiner hears of the end, as a std::thread's is.
template <class Fn>
class PooledCall final : public PooledTask {
public:
    explicit PooledCall(Fn fn) : fn_(std::move(fn)) {}

private:
    void call() override {
        (*fn_)();
        fn_.reset();
    }
    std::optional<Fn> fn_;
};

// Hands the task to a parked thread of the pool, or to a new one when none is parked.
void submit(std::shared_ptr<PooledTask> task);
}  // namespace detail

// One extra thread of a stage: the pooled thread running the work handed to start_thread. Joined
// like a std::thread (also when destroyed), after which the thread waits for other work.
class StageThread {
public:
    StageThread() noexcept = default;
    explicit StageThread(std::shared_ptr<detail::PooledTask> task) noexcept : task_(std::move(task)) {}
    StageThread(StageThread&&) noexcept = default;
    StageThread& operator=(StageThread&& other) noexcept {
        if (this != &other) {
            join();
            task_ = std::move(other.task_);
        }
        return *this;
    }
    ~StageThread() { join(); }

    bool joinable() const noexcept { return task_ != nullptr; }
    // Returns once the work has ended; nothing when there is none.
    void join() noexcept {
        if (!task_) return;
        task_->wait_done();
        task_.reset();
    }

private:
    std::shared_ptr<detail::PooledTask> task_;
};

// Starts one extra thread of a stage (counted as busy while it runs). RuntimeError "can't start
// new thread" when the system refuses a thread. An exception leaving fn ends the process, as it
// would on a std::thread.
template <class Fn>
StageThread start_thread(Fn&& fn) {
    auto task = std::make_shared<detail::PooledCall<std::decay_t<Fn>>>(std::forward<Fn>(fn));
    detail::submit(task);
    return StageThread(std::move(task));
}

// Threads for this many tasks under the budget, capped by max_threads when that is not 0 (the
// calling thread included). What a stage will get may be less: see ThreadGrant.
std::size_t worker_count(std::size_t tasks, unsigned max_threads = 0);

namespace detail {
// Runs worker() on the calling thread and on up to threads-1 granted extra threads; when a thread
// cannot be started, stop() is called, the started ones are joined and the failure raised.
template <class Worker, class Stop>
void run_workers(std::size_t threads, Worker& worker, Stop&& stop) {
    ThreadGrant grant(threads > 0 ? threads - 1 : 0);
    std::vector<StageThread> pool;
    pool.reserve(grant.count());
    try {
        for (std::size_t t = 0; t < grant.count(); ++t) pool.push_back(start_thread([&worker] { worker(); }));
    } catch (...) {
        stop();
        for (auto& thread : pool) thread.join();
        throw;
    }
    worker();
    for (auto& thread : pool) thread.join();
}
}  // namespace detail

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
        ThreadGrant caller(0);
        for (std::size_t i = 0; i < count; ++i) run(i);
        return failures;
    }
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) run(i);
    };
    detail::run_workers(threads, worker, [&] { next = count; });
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
        ThreadGrant caller(0);
        for (std::size_t i = 0; i < count && !failed; ++i) run(i);
    } else {
        std::atomic<std::size_t> next{0};
        // Items start in increasing order, so every item below a failed one has started already.
        auto worker = [&] {
            for (std::size_t i = next++; i < count && !failed; i = next++) run(i);
        };
        detail::run_workers(threads, worker, [&] { failed = true; });
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace murvane::parallel
