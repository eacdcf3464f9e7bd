#include "core/parallel.h"

#include <algorithm>

namespace murvane::parallel {
namespace {
std::atomic<unsigned> g_thread_limit{0};
}  // namespace

std::size_t worker_count(std::size_t tasks, unsigned max_threads) {
    const unsigned limit = g_thread_limit.load();
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    if (limit != 0) threads = std::min(limit, threads);
    if (max_threads != 0) threads = std::min(max_threads, threads);
    return std::min<std::size_t>(tasks, threads);
}

ScopedThreadLimit::ScopedThreadLimit(unsigned limit) : previous_(g_thread_limit.exchange(limit)) {}
ScopedThreadLimit::~ScopedThreadLimit() { g_thread_limit.store(previous_); }

}  // namespace murvane::parallel
