#pragma once
// Layers of a mesh builder computed ahead on a pool of threads and handed over in layer order,
// with a wall offset cache whose entries are made by the layer a serial run would have used.
#include <algorithm>
#include <atomic>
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
// it offsets, every higher layer waits for its rings. Layers of different groups (the models of one
// run, placed apart) never share rings: each group has its own owners, entries and lock.
class LayerOrderedWallCache {
public:
    struct Abandoned {};

    void register_owner(const std::vector<ClosedPathKey>& set_key, std::int64_t layer, std::size_t group = 0) {
        Shelf& shelf = shelf_of(group);
        std::unique_lock lock(shelf.mutex);
        if (auto it = shelf.owners.find(set_key); it != shelf.owners.end()) {
            if (layer < it->second.layer) it->second.layer = layer;
            return;
        }
        // The key can be large: copy it outside the lock.
        lock.unlock();
        std::vector<ClosedPathKey> copy = set_key;
        lock.lock();
        auto [it, inserted] = shelf.owners.try_emplace(std::move(copy), Owner{layer, false});
        if (!inserted && layer < it->second.layer) it->second.layer = layer;
    }
    void abandon(std::int64_t layer, std::size_t group = 0) {
        Shelf& shelf = shelf_of(group);
        std::lock_guard lock(shelf.mutex);
        for (auto& [key, owner] : shelf.owners) {
            if (owner.layer == layer) owner.failed = true;
        }
        shelf.cv.notify_all();
    }
    void stop() {
        stopped_.store(true);
        std::lock_guard shelves(shelves_mutex_);
        for (auto& [group, shelf] : shelves_) {
            std::lock_guard lock(shelf.mutex);
            shelf.cv.notify_all();
        }
    }
    // A cache that outlives one scheduler (several models of one run) is opened again for the next.
    void restart() { stopped_.store(false); }

    // `settle` returns once every lower layer of the group has named its source set (the
    // scheduler's frontier). A layer whose set no lower layer has named so far makes its offset at
    // once, beside the layers below, and keeps it only if it still owns the set once they have all
    // named theirs; otherwise it takes the owner's rings, as a serial run would.
    FrozenRings rings(std::int64_t layer, const WallOffsetKey& key, const std::function<Contours()>& compute,
                      const std::function<void()>& settle = {}, std::size_t group = 0) {
        Shelf& shelf = shelf_of(group);
        std::optional<WallOffsetKey> stored_key;  // made outside the lock, freed after it
        std::unique_lock lock(shelf.mutex);
        if (auto it = shelf.entries.find(key); it != shelf.entries.end()) return it->second;
        if (owned_below(shelf, key, layer)) return owners_rings(shelf, lock, key);
        lock.unlock();
        auto made = std::make_shared<const Contours>(compute());
        if (settle) settle();
        stored_key.emplace(key);
        lock.lock();
        if (auto it = shelf.entries.find(key); it != shelf.entries.end()) return it->second;
        if (owned_below(shelf, key, layer)) return owners_rings(shelf, lock, key);
        FrozenRings stored = shelf.entries.emplace(std::move(*stored_key), std::move(made)).first->second;
        shelf.cv.notify_all();
        return stored;
    }

private:
    struct Owner {
        std::int64_t layer = 0;
        bool failed = false;
    };
    struct Shelf {
        std::mutex mutex;
        std::condition_variable cv;
        std::map<std::vector<ClosedPathKey>, Owner> owners;
        std::map<WallOffsetKey, FrozenRings> entries;
    };

    Shelf& shelf_of(std::size_t group) {
        std::lock_guard lock(shelves_mutex_);
        return shelves_[group];  // map nodes stay where they are
    }
    static bool owned_below(const Shelf& shelf, const WallOffsetKey& key, std::int64_t layer) {
        const auto owner = shelf.owners.find(key.set_key);
        return owner != shelf.owners.end() && owner->second.layer < layer;
    }
    // The rings the owner stores; Abandoned when the owner fails or the run stops first.
    FrozenRings owners_rings(Shelf& shelf, std::unique_lock<std::mutex>& lock, const WallOffsetKey& key) {
        const Owner& owner = shelf.owners.find(key.set_key)->second;
        shelf.cv.wait(lock, [&] { return stopped_.load() || owner.failed || shelf.entries.count(key) > 0; });
        if (auto it = shelf.entries.find(key); it != shelf.entries.end()) return it->second;
        throw Abandoned{};
    }
    std::mutex shelves_mutex_;
    std::map<std::size_t, Shelf> shelves_;
    std::atomic<bool> stopped_ = false;
};

class LayerCacheView : public WallOffsetCache {
public:
    LayerCacheView(LayerOrderedWallCache& shared, std::int64_t layer, std::function<void()> settle = {},
                   std::size_t group = 0)
        : shared_(shared), layer_(layer), settle_(std::move(settle)), group_(group) {}
    FrozenRings rings(const WallOffsetKey& key, const std::function<Contours()>& compute) override {
        return shared_.rings(layer_, key, compute, settle_, group_);
    }

private:
    LayerOrderedWallCache& shared_;
    std::int64_t layer_;
    std::function<void()> settle_;
    std::size_t group_;
};


// Computes layers ahead of the serial pass on a pool of threads (`threads` counts the calling
// thread; the thread budget may grant fewer); `take(li)` hands them over in order. Without
// workers, `take` computes the layer itself. `wall_base` is added to the layer
// index for the wall cache, so that the layers of several schedulers sharing one cache keep a
// single order. `group_starts` cuts the layers into groups (the first layer of each, ascending,
// from 0): a layer's wall ownership settles on the lower layers of its own group only, and
// groups share no rings.
template <class Outcome>
class LayerScheduler {
public:
    using Compute = std::function<Outcome(std::int64_t layer, WallOffsetCache& cache,
                                          const std::function<void(const Contours&)>& on_sources)>;

    LayerScheduler(std::size_t layer_count, int threads, bool ordered_walls, const cancel::CancelFlag* cancel_event,
                   LayerOrderedWallCache& walls, Compute compute, std::int64_t wall_base = 0,
                   std::vector<std::size_t> group_starts = {})
        : slots_(layer_count), phase_done_(layer_count, 0), group_starts_(std::move(group_starts)),
          ordered_walls_(ordered_walls), cancel_event_(cancel_event), compute_(std::move(compute)), walls_(walls),
          wall_base_(wall_base),
          grant_(std::min<std::size_t>(threads > 1 ? static_cast<std::size_t>(threads) - 1 : 0, layer_count)) {
        if (group_starts_.empty() || group_starts_.front() != 0) group_starts_.insert(group_starts_.begin(), 0);
        frontier_ = group_starts_;
        settled_ = std::make_unique<std::condition_variable[]>(layer_count);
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
        ready_.wait(lock, [&] { return slot.ready; });
        consumed_ = static_cast<std::size_t>(layer) + 1;
        open_.notify_all();
        if (slot.cancelled) throw cancel::OperationInterrupted();
        if (slot.error) std::rethrow_exception(slot.error);
        Outcome outcome = std::move(*slot.outcome);
        slot.outcome.reset();
        lock.unlock();
        return outcome;
    }

private:
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            open_.notify_all();
            ready_.notify_all();
            for (std::size_t li = 0; li < slots_.size(); ++li) settled_[li].notify_all();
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

    std::size_t group_of(std::size_t layer) const {
        return static_cast<std::size_t>(std::upper_bound(group_starts_.begin(), group_starts_.end(), layer) -
                                        group_starts_.begin()) - 1;
    }
    std::size_t group_end(std::size_t group) const {
        return group + 1 < group_starts_.size() ? group_starts_[group + 1] : slots_.size();
    }

    void work() {
        for (;;) {
            std::size_t layer = 0;
            {
                std::unique_lock lock(mutex_);
                open_.wait(lock, [&] { return stopped_ || next_ >= slots_.size() || next_ < consumed_ + window_; });
                if (stopped_ || next_ >= slots_.size()) return;
                layer = next_++;
            }
            run_layer(layer);
        }
    }

    void finish_sources(std::size_t layer, std::size_t group) {
        std::unique_lock lock(mutex_);
        if (phase_done_[layer]) return;
        phase_done_[layer] = 1;
        std::size_t& frontier = frontier_[group];
        const std::size_t end = group_end(group);
        const std::size_t before = frontier;
        while (frontier < end && phase_done_[frontier]) ++frontier;
        // Layer k waits for frontier >= k: wake only the layers the frontier passed.
        for (std::size_t k = before + 1; k <= frontier && k < end; ++k) settled_[k].notify_all();
    }

    void run_layer(std::size_t layer) {
        Slot result;
        const std::size_t group = group_of(layer);
        if (cancel_event_ != nullptr && cancel_event_->is_set()) {
            result.cancelled = true;
        } else {
            const std::int64_t wall_layer = wall_base_ + static_cast<std::int64_t>(layer);
            // Ownership of a source set is settled once every lower layer of the group has named its own.
            LayerCacheView view(walls_, wall_layer, [this, layer, group] {
                if (!ordered_walls_) return;
                std::unique_lock lock(mutex_);
                settled_[layer].wait(lock, [&] { return stopped_ || frontier_[group] >= layer; });
                if (stopped_) throw LayerOrderedWallCache::Abandoned{};
            }, group);
            auto on_sources = [&](const Contours& sources) {
                if (ordered_walls_) walls_.register_owner(closed_path_set_key(sources), wall_layer, group);
                finish_sources(layer, group);
            };
            try {
                result.outcome = compute_(static_cast<std::int64_t>(layer), view, on_sources);
            } catch (const LayerOrderedWallCache::Abandoned&) {
                result.error = std::make_exception_ptr(errors::RuntimeError("layer abandoned"));
                walls_.abandon(wall_layer, group);
            } catch (...) {
                result.error = std::current_exception();
                walls_.abandon(wall_layer, group);
            }
        }
        finish_sources(layer, group);
        std::lock_guard lock(mutex_);
        result.ready = true;
        slots_[layer] = std::move(result);
        ready_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable open_;   // the take window moved
    std::condition_variable ready_;  // a layer is ready
    std::unique_ptr<std::condition_variable[]> settled_;  // per layer: the frontier reached it
    std::vector<Slot> slots_;
    std::vector<char> phase_done_;
    std::vector<std::size_t> group_starts_;
    std::vector<std::size_t> frontier_;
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
    std::vector<parallel::StageThread> threads_;
};

}  // namespace murvane::mesh_slicer::detail
