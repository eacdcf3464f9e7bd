#include "core/parallel.h"

#include <algorithm>

namespace murvane::parallel {
namespace {
std::atomic<unsigned> g_thread_limit{0};
}  // namespace

std::size_t worker_count(std::size_t tasks) {
    const unsigned limit = g_thread_limit.load();
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    const unsigned threads = limit == 0 ? cores : std::min(limit, cores);
    return std::min<std::size_t>(tasks, threads);
}

ScopedThreadLimit::ScopedThreadLimit(unsigned limit) : previous_(g_thread_limit.exchange(limit)) {}
ScopedThreadLimit::~ScopedThreadLimit() { g_thread_limit.store(previous_); }

}  // namespace murvane::parallel
