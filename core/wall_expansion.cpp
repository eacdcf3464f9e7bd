/*
 * Adds wall rings around or inside a set of source paths by offsetting them in growing steps,
 * keeping only rings that touch no path already taken. Each step's rings come from a cache keyed
 * by the normalised source paths, the wall index and the distance, so a repeated outline reuses
 * earlier offsets. Screening runs on every call, as it depends on the walls accepted so far.
 */
#include "core/wall_expansion.h"

#include <algorithm>

#include "core/offset.h"
#include "core/pynum.h"
#include "core/wall_coverage.h"

namespace murvane::mesh_slicer {

// A closed path gets the same key from any start point and in either direction: both directions
// are rotated to begin at their smallest point, and the lesser sequence wins. A unit square listed
// from (1,0) becomes (0,0), (0,1), (1,1), (1,0). The repeated closing point is dropped first,
// since it would otherwise move with the rotation.
std::optional<ClosedPathKey> canonical_closed_path_key(const Contour& path) {
    if (path.size() < 4) return std::nullopt;
    ClosedPathKey points;
    points.reserve(path.size());
    for (const Point2& p : path) points.push_back({pynum::round_to(p.x, 4), pynum::round_to(p.y, 4)});
    if (points.front() == points.back()) points.pop_back();
    if (points.size() < 3) return std::nullopt;
    auto rotated_from_smallest = [](const ClosedPathKey& seq) {
        const auto start = std::min_element(seq.begin(), seq.end());  // first of equal minima
        ClosedPathKey out(start, seq.end());
        out.insert(out.end(), seq.begin(), start);
        return out;
    };
    ClosedPathKey forward = rotated_from_smallest(points);
    std::reverse(points.begin(), points.end());
    ClosedPathKey backward = rotated_from_smallest(points);
    return std::min(forward, backward);
}

// Sorting makes the key independent of path order; paths without a key are left out, while
// duplicates stay.
std::vector<ClosedPathKey> closed_path_set_key(const Contours& paths) {
    std::vector<ClosedPathKey> keys;
    keys.reserve(paths.size());
    for (const Contour& path : paths) {
        if (auto key = canonical_closed_path_key(path)) keys.push_back(std::move(*key));
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The offset is computed outside the lock, so other threads can use the cache meanwhile. If
// compute throws, nothing is stored.
FrozenRings WallOffsetCache::rings(const WallOffsetKey& key, const std::function<Contours()>& compute) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(key); it != entries_.end()) return it->second;
    }
    auto made = std::make_shared<const Contours>(compute());
    std::lock_guard lock(mutex_);
    // A racing first miss keeps the entry that was stored first.
    return entries_.emplace(key, std::move(made)).first->second;
}

std::size_t WallOffsetCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

ExpandedWalls expand_wall_paths(const Contours& source_paths, const WallExpansionSettings& settings,
                                WallOffsetCache& cache) {
    ExpandedWalls out;
    if (settings.wall_count <= 1) {
        out.paths = source_paths;
        return out;
    }
    out.paths = source_paths;
    const double sign = settings.wall_direction == "outside" ? 1.0 : -1.0;
    // For a width of 0.4 the product is 1.6e-7, so the 1e-06 floor applies.
    const double min_area = pynum::py_max(1e-06, settings.bead_width * settings.bead_width * 1e-06);
    WallOffsetKey key;
    key.set_key = closed_path_set_key(source_paths);
    for (int wall_index = 1; wall_index < settings.wall_count; ++wall_index) {
        // Measured from the source paths, not the previous wall: an inward step of 0.4 gives -0.4,
        // then -0.8.
        const double distance = sign * settings.wall_step * wall_index;
        key.wall_index = wall_index;
        // Only the key is rounded, so tiny floating-point differences still find the entry.
        key.distance = pynum::round_to(distance, 6);
        if (settings.memory) settings.memory->check();
        const FrozenRings rings = cache.rings(key, [&] {
            // Every ring the offset returns is kept, in its order; the crossing test below refuses
            // the ones that cannot form a wall.
            return offset::contour_following_offset(source_paths, distance, 0.001, min_area).rings;
        });
        // Walls past the section's middle are empty; screening nothing against every path costs
        // a pass over all their points.
        if (rings->empty()) continue;
        wall_coverage::AcceptedPaths screened = wall_coverage::accept_non_crossing_additional_paths(out.paths, *rings);
        out.rejected += screened.rejected;
        // These rings are copies made by the screening, so moving them leaves the cached set
        // intact.
        for (Contour& ring : screened.accepted) out.paths.push_back(std::move(ring));
    }
    return out;
}

}  // namespace murvane::mesh_slicer
