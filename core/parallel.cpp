#include "core/parallel.h"

#include <algorithm>
#include <sched.h>

namespace murvane::parallel {
namespace {

struct Budget {
    std::mutex mutex;
    unsigned set = 0;           // 0: the machine's cores
    std::size_t in_use = 0;     // counted callers plus granted extra threads
    unsigned busy = 0;          // counted callers plus running extra threads
    unsigned peak = 0;
};

Budget& budget_state() {
    static Budget state;
    return state;
}

// Grants held on this thread; an extra thread starts at 1, so stages nested in it do not count it
// twice.
thread_local int t_held = 0;

unsigned budget_locked(const Budget& state) { return state.set != 0 ? state.set : machine_cores(); }

void add_busy(Budget& state) {
    ++state.busy;
    state.peak = std::max(state.peak, state.busy);
}

}  // namespace

unsigned machine_cores() {
    static const unsigned cores = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) == 0) {
            const int count = CPU_COUNT(&set);
            if (count > 0) return static_cast<unsigned>(count);
        }
        return std::max(1u, std::thread::hardware_concurrency());
    }();
    return cores;
}

unsigned thread_budget() {
    Budget& state = budget_state();
    std::lock_guard lock(state.mutex);
    return budget_locked(state);
}

void set_thread_budget(unsigned threads) {
    Budget& state = budget_state();
    std::lock_guard lock(state.mutex);
    state.set = threads;
}

ScopedThreadBudget::ScopedThreadBudget(unsigned threads) {
    Budget& state = budget_state();
    std::lock_guard lock(state.mutex);
    previous_ = state.set;
    state.set = threads;
}

ScopedThreadBudget::~ScopedThreadBudget() { set_thread_budget(previous_); }

ThreadGrant::ThreadGrant(std::size_t wanted) {
    Budget& state = budget_state();
    std::lock_guard lock(state.mutex);
    counts_caller_ = t_held == 0;
    if (counts_caller_) {
        ++state.in_use;
        add_busy(state);
    }
    const std::size_t budget = budget_locked(state);
    const std::size_t free_threads = budget > state.in_use ? budget - state.in_use : 0;
    count_ = std::min(wanted, free_threads);
    state.in_use += count_;
    ++t_held;
}

ThreadGrant::~ThreadGrant() {
    Budget& state = budget_state();
    std::lock_guard lock(state.mutex);
    --t_held;
    state.in_use -= count_;
    if (counts_caller_) {
        --state.in_use;
        --state.busy;
    }
}

unsigned busy_threads() {
    Budget& state = budget_state();
    std::lock_guard lock(state.mutex);
    return state.busy;
}

unsigned peak_threads() {
    Budget& state = budget_state();
    std::lock_guard lock(state.mutex);
    return state.peak;
}

void reset_peak_threads() {
    Budget& state = budget_state();
    std::lock_guard lock(state.mutex);
    state.peak = state.busy;
}

namespace detail {

void worker_started() {
    t_held = 1;
    Budget& state = budget_state();
    std::lock_guard lock(state.mutex);
    add_busy(state);
}

void worker_finished() {
    Budget& state = budget_state();
    std::lock_guard lock(state.mutex);
    --state.busy;
}

void raise_thread_start_failure() { throw errors::RuntimeError("can't start new thread"); }

}  // namespace detail

std::size_t worker_count(std::size_t tasks, unsigned max_threads) {
    std::size_t threads = thread_budget();
    if (max_threads != 0) threads = std::min<std::size_t>(max_threads, threads);
    return std::min(tasks, threads);
}

}  // namespace murvane::parallel
