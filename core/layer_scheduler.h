#pragma once
// Layers of a mesh builder computed ahead on a pool of threads and handed over in layer order,
// with a wall offset cache whose entries are made by the layer a serial run would have used.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/cancel.h"
#include "core/errors.h"
#include "core/geometry_types.h"
#include "core/parallel.h"
#include "core/wall_expansion.h"

namespace murvane::mesh_slicer::detail {

// Wall offsets are cached by a rounded, start- and direction-free key, so layers whose sections
// agree only within the rounding share the rings of whichever layer offset them first. To keep
// parallel runs identical to serial ones, the lowest layer with a given source set is its owner:
// it offsets, every higher layer waits for its rings.
class LayerOrderedWallCache {
public:
    struct Abandoned {};

    void register_owner(const std::vector<ClosedPathKey>& set_key, std::int64_t layer) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = owners_.try_emplace(set_key, Owner{layer, false});
        if (!inserted && layer < it->second.layer) it->second.layer = layer;
    }
    void abandon(std::int64_t layer) {
        std::lock_guard lock(mutex_);
        for (auto& [key, owner] : owners_) {
            if (owner.layer == layer) owner.failed = true;
        }
        cv_.notify_all();
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        cv_.notify_all();
    }
    // A cache that outlives one scheduler (several models of one run) is opened again for the next.
    void restart() {
        std::lock_guard lock(mutex_);
        stopped_ = false;
    }

    // `settle` returns once every lower layer has named its source set (the scheduler's frontier).
    // A layer whose set no lower layer has named so far makes its offset at once, beside the layers
    // below, and keeps it only if it still owns the set once they have all named theirs; otherwise it
    // takes the owner's rings, as a serial run would.
    FrozenRings rings(std::int64_t layer, const WallOffsetKey& key, const std::function<Contours()>& compute,
                      const std::function<void()>& settle = {}) {
        std::unique_lock lock(mutex_);
        if (auto it = entries_.find(key); it != entries_.end()) return it->second;
        if (owned_below(key, layer)) return owners_rings(lock, key);
        lock.unlock();
        auto made = std::make_shared<const Contours>(compute());
        if (settle) settle();
        lock.lock();
        if (auto it = entries_.find(key); it != entries_.end()) return it->second;
        if (owned_below(key, layer)) return owners_rings(lock, key);
        FrozenRings stored = entries_.emplace(key, std::move(made)).first->second;
        cv_.notify_all();
        return stored;
    }

private:
    struct Owner {
        std::int64_t layer = 0;
        bool failed = false;
    };

    bool owned_below(const WallOffsetKey& key, std::int64_t layer) const {
        const auto owner = owners_.find(key.set_key);
        return owner != owners_.end() && owner->second.layer < layer;
    }
    // The rings the owner stores; Abandoned when the owner fails or the run stops first.
    FrozenRings owners_rings(std::unique_lock<std::mutex>& lock, const WallOffsetKey& key) {
        const Owner& owner = owners_.find(key.set_key)->second;
        cv_.wait(lock, [&] { return stopped_ || owner.failed || entries_.count(key) > 0; });
        if (auto it = entries_.find(key); it != entries_.end()) return it->second;
        throw Abandoned{};
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::vector<ClosedPathKey>, Owner> owners_;
    std::map<WallOffsetKey, FrozenRings> entries_;
    bool stopped_ = false;
};

class LayerCacheView : public WallOffsetCache {
public:
    LayerCacheView(LayerOrderedWallCache& shared, std::int64_t layer, std::function<void()> settle = {})
        : shared_(shared), layer_(layer), settle_(std::move(settle)) {}
    FrozenRings rings(const WallOffsetKey& key, const std::function<Contours()>& compute) override {
        return shared_.rings(layer_, key, compute, settle_);
    }

private:
    LayerOrderedWallCache& shared_;
    std::int64_t layer_;
    std::function<void()> settle_;
};


// Computes layers ahead of the serial pass on a pool of threads (`threads` counts the calling
// thread; the thread budget may grant fewer); `take(li)` hands them over in order. Without
// workers, `take` computes the layer itself. `wall_base` is added to the layer
// index for the wall cache, so that the layers of several schedulers sharing one cache keep a
// single order.
template <class Outcome>
class LayerScheduler {
public:
    using Compute = std::function<Outcome(std::int64_t layer, WallOffsetCache& cache,
                                          const std::function<void(const Contours&)>& on_sources)>;

    LayerScheduler(std::size_t layer_count, int threads, bool ordered_walls, const cancel::CancelFlag* cancel_event,
                   LayerOrderedWallCache& walls, Compute compute, std::int64_t wall_base = 0)
        : slots_(layer_count), phase_done_(layer_count, 0), ordered_walls_(ordered_walls),
          cancel_event_(cancel_event), compute_(std::move(compute)), walls_(walls), wall_base_(wall_base),
          grant_(std::min<std::size_t>(threads > 1 ? static_cast<std::size_t>(threads) - 1 : 0, layer_count)) {
        walls_.restart();
        // The calling thread runs the serial pass beside the workers granted by the thread budget.
        const std::size_t workers = grant_.count();
        window_ = std::max<std::size_t>(4, 3 * workers);
        threads_.reserve(workers);
        try {
            for (std::size_t i = 0; i < workers; ++i) threads_.push_back(parallel::start_thread([this] { work(); }));
        } catch (...) {
            stop();
            throw;
        }
    }
    ~LayerScheduler() { stop(); }
    LayerScheduler(const LayerScheduler&) = delete;
    LayerScheduler& operator=(const LayerScheduler&) = delete;

    // The layer's outcome, or its error; OperationInterrupted when a worker saw the cancel flag.
    Outcome take(std::int64_t layer) {
        if (threads_.empty()) run_layer(static_cast<std::size_t>(layer));
        std::unique_lock lock(mutex_);
        Slot& slot = slots_[static_cast<std::size_t>(layer)];
        cv_.wait(lock, [&] { return slot.ready; });
        consumed_ = static_cast<std::size_t>(layer) + 1;
        cv_.notify_all();
        if (slot.cancelled) throw cancel::OperationInterrupted();
        if (slot.error) std::rethrow_exception(slot.error);
        Outcome outcome = std::move(*slot.outcome);
        slot.outcome.reset();
        return outcome;
    }

private:
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            cv_.notify_all();
        }
        walls_.stop();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

    struct Slot {
        bool ready = false;
        bool cancelled = false;
        std::exception_ptr error;
        std::optional<Outcome> outcome;
    };

    void work() {
        for (;;) {
            std::size_t layer = 0;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return stopped_ || next_ >= slots_.size() || next_ < consumed_ + window_; });
                if (stopped_ || next_ >= slots_.size()) return;
                layer = next_++;
            }
            run_layer(layer);
        }
    }

    void finish_sources(std::size_t layer) {
        std::unique_lock lock(mutex_);
        if (phase_done_[layer]) return;
        phase_done_[layer] = 1;
        while (frontier_ < phase_done_.size() && phase_done_[frontier_]) ++frontier_;
        cv_.notify_all();
    }

    void run_layer(std::size_t layer) {
        Slot result;
        if (cancel_event_ != nullptr && cancel_event_->is_set()) {
            result.cancelled = true;
        } else {
            const std::int64_t wall_layer = wall_base_ + static_cast<std::int64_t>(layer);
            // Ownership of a source set is settled once every lower layer has named its own.
            LayerCacheView view(walls_, wall_layer, [this, layer] {
                if (!ordered_walls_) return;
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return stopped_ || frontier_ >= layer; });
                if (stopped_) throw LayerOrderedWallCache::Abandoned{};
            });
            auto on_sources = [&](const Contours& sources) {
                if (ordered_walls_) walls_.register_owner(closed_path_set_key(sources), wall_layer);
                finish_sources(layer);
            };
            try {
                result.outcome = compute_(static_cast<std::int64_t>(layer), view, on_sources);
            } catch (const LayerOrderedWallCache::Abandoned&) {
                result.error = std::make_exception_ptr(errors::RuntimeError("layer abandoned"));
                walls_.abandon(wall_layer);
            } catch (...) {
                result.error = std::current_exception();
                walls_.abandon(wall_layer);
            }
        }
        finish_sources(layer);
        std::lock_guard lock(mutex_);
        result.ready = true;
        slots_[layer] = std::move(result);
        cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Slot> slots_;
    std::vector<char> phase_done_;
    std::size_t frontier_ = 0;
    std::size_t next_ = 0;
    std::size_t consumed_ = 0;
    std::size_t window_ = 4;
    bool stopped_ = false;
    bool ordered_walls_ = false;
    const cancel::CancelFlag* cancel_event_;
    Compute compute_;
    LayerOrderedWallCache& walls_;
    std::int64_t wall_base_ = 0;
    parallel::ThreadGrant grant_;
    std::vector<std::thread> threads_;
};

}  // namespace murvane::mesh_slicer::detail
