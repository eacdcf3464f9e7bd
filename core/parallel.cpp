#include "core/parallel.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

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

namespace {

// ---- the pool of stage threads ----

struct Pool;

struct PoolThread {
    Pool* pool = nullptr;
    std::condition_variable wake;
    std::shared_ptr<detail::PooledTask> task;  // handed over, not yet taken
    pthread_t thread{};
    std::size_t start_until = 0;  // for a thread started ahead: start others until the pool holds this many
};

struct Pool {
    std::mutex mutex;
    std::vector<PoolThread*> parked;
    std::vector<std::unique_ptr<PoolThread>> threads;
    bool closing = false;
};

bool start_pool_thread(PoolThread* self);

// A thread just started joins the pool's list, to be joined at exit; false when the pool is
// already closing (the process is ending), and the thread, left detached, sees it and ends by itself.
bool keep_started(Pool& pool, std::unique_ptr<PoolThread> fresh) {
    std::lock_guard lock(pool.mutex);
    if (pool.closing) {
        pthread_detach(fresh->thread);
        fresh.release();
        return false;
    }
    pool.threads.push_back(std::move(fresh));
    return true;
}

void* serve(void* arg) {
    auto* self = static_cast<PoolThread*>(arg);
    Pool* pool = self->pool;
    if (!self->task) {
        // Started ahead of any stage: it starts the rest, and its heap is made now, before a
        // stage needs it.
        while (self->start_until > 0) {
            {
                std::lock_guard lock(pool->mutex);
                if (pool->closing || pool->threads.size() >= self->start_until) break;
            }
            auto fresh = std::make_unique<PoolThread>();
            fresh->pool = pool;
            if (!start_pool_thread(fresh.get()) || !keep_started(*pool, std::move(fresh))) break;
        }
        ::operator delete(::operator new(64));
    }
    std::unique_lock lock(pool->mutex);
    if (!self->task) pool->parked.push_back(self);
    for (;;) {
        self->wake.wait(lock, [&] { return self->task != nullptr || pool->closing; });
        if (!self->task) return nullptr;
        std::shared_ptr<detail::PooledTask> task = std::move(self->task);
        lock.unlock();
        task->run();
        lock.lock();
        // Parked before the joiner hears of the end, so a stage started right after a join finds
        // this thread again instead of starting one.
        pool->parked.push_back(self);
        lock.unlock();
        task->mark_done();
        task.reset();
        lock.lock();
    }
}

// Starts a pool thread on a stack of its own making, of the size and guard a std::thread gets. The
// C library hands back the unused part of a stack it made (a madvise, a TLB flush on every core of
// the process) when the thread ends, so every thread ending at exit would cost that again; a
// stack given to it is left alone, and the process's end frees it.
bool start_pool_thread(PoolThread* self) {
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0) return false;
    std::size_t size = 0, guard = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_getguardsize(&attributes, &guard);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size = (size + page - 1) / page * page;
    guard = (guard + page - 1) / page * page;
    void* block = mmap(nullptr, guard + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE,
                       -1, 0);
    bool started = false;
    if (block != MAP_FAILED) {
        if ((guard == 0 || mprotect(block, guard, PROT_NONE) == 0) &&
            pthread_attr_setstack(&attributes, static_cast<char*>(block) + guard, size) == 0) {
            started = pthread_create(&self->thread, &attributes, &serve, self) == 0;
        }
        if (!started) munmap(block, guard + size);
    }
    pthread_attr_destroy(&attributes);
    return started;
}

// The process's pool, its parked threads joined at exit. A forked child has only the thread that
// forked: it gets an empty pool of its own and leaves the parent's (whose lock the fork held) as
// it was.
struct PoolOwner {
    Pool* pool = new Pool;

    PoolOwner() { pthread_atfork(&PoolOwner::before_fork, &PoolOwner::after_fork_parent, &PoolOwner::after_fork_child); }
    ~PoolOwner() {
        std::vector<std::unique_ptr<PoolThread>> threads;
        {
            std::lock_guard lock(pool->mutex);
            pool->closing = true;
            for (PoolThread* parked : pool->parked) parked->wake.notify_one();
            threads.swap(pool->threads);
        }
        for (auto& thread : threads) pthread_join(thread->thread, nullptr);
        // The pool and its threads' records stay: a stage started by a later destructor may still
        // reach them.
        for (auto& thread : threads) thread.release();
    }
    PoolOwner(const PoolOwner&) = delete;
    PoolOwner& operator=(const PoolOwner&) = delete;

    static PoolOwner& instance() {
        static PoolOwner owner;
        return owner;
    }
    static void before_fork() { instance().pool->mutex.lock(); }
    static void after_fork_parent() { instance().pool->mutex.unlock(); }
    static void after_fork_child() { instance().pool = new Pool; }
};

}  // namespace

namespace detail {

void PooledTask::run() noexcept {
    t_held = 1;
    Budget& state = budget_state();
    {
        std::lock_guard lock(state.mutex);
        add_busy(state);
    }
    call();
    {
        std::lock_guard lock(state.mutex);
        --state.busy;
    }
    t_held = 0;
}

void PooledTask::wait_done() const noexcept {
    while (done_.load(std::memory_order_acquire) == 0) done_.wait(0, std::memory_order_acquire);
}

void PooledTask::mark_done() noexcept {
    done_.store(1, std::memory_order_release);
    done_.notify_all();
}

void submit(std::shared_ptr<PooledTask> task) {
    Pool& pool = *PoolOwner::instance().pool;
    {
        std::lock_guard lock(pool.mutex);
        if (!pool.parked.empty() && !pool.closing) {
            PoolThread* parked = pool.parked.back();
            pool.parked.pop_back();
            parked->task = std::move(task);
            parked->wake.notify_one();
            return;
        }
    }
    auto fresh = std::make_unique<PoolThread>();
    fresh->pool = &pool;
    fresh->task = std::move(task);
    if (!start_pool_thread(fresh.get())) throw errors::RuntimeError("can't start new thread");
    // Only stages run from destructors at exit meet a closing pool; the thread ends after its work.
    keep_started(pool, std::move(fresh));
}

}  // namespace detail

void start_threads_ahead(std::size_t threads) {
    Pool& pool = *PoolOwner::instance().pool;
    {
        std::lock_guard lock(pool.mutex);
        if (pool.closing || pool.threads.size() >= threads) return;
    }
    // The first new thread starts the others, so the caller goes on at once.
    auto fresh = std::make_unique<PoolThread>();
    fresh->pool = &pool;
    fresh->start_until = threads;
    if (!start_pool_thread(fresh.get())) return;  // a stage that needs a thread reports the refusal
    keep_started(pool, std::move(fresh));
}

std::size_t parked_threads() {
    Pool& pool = *PoolOwner::instance().pool;
    std::lock_guard lock(pool.mutex);
    return pool.parked.size();
}

std::size_t worker_count(std::size_t tasks, unsigned max_threads) {
    std::size_t threads = thread_budget();
    if (max_threads != 0) threads = std::min<std::size_t>(max_threads, threads);
    return std::min(tasks, threads);
}

}  // namespace murvane::parallel
