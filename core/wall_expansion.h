#pragma once
// Further walls of a section as offsets of its whole source set, and the cache that keeps those
// offsets for a run. Both mesh builders and the layer scheduler use them.
#include <compare>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/geometry_types.h"
#include "core/work_estimate.h"

namespace murvane::mesh_slicer {

// Start- and direction-independent form of a closed path, points rounded to 4 decimals; none
// for fewer than four points or fewer than three distinct ones after the closing repeat.
using ClosedPathKey = std::vector<Point2>;
std::optional<ClosedPathKey> canonical_closed_path_key(const Contour& path);
// The sorted keys of the paths that have one.
std::vector<ClosedPathKey> closed_path_set_key(const Contours& paths);

struct WallOffsetKey {
    std::vector<ClosedPathKey> set_key;
    int wall_index = 0;
    double distance = 0.0;  // signed, rounded to 6 decimals
    friend auto operator<=>(const WallOffsetKey&, const WallOffsetKey&) = default;
    friend bool operator==(const WallOffsetKey&, const WallOffsetKey&) = default;
};
using FrozenRings = std::shared_ptr<const Contours>;

// Offset rings of whole wall passes, kept for the run: an entry is made once, on the first miss
// of its key, and handed out unchanged afterwards. Safe to share between threads.
class WallOffsetCache {
public:
    virtual ~WallOffsetCache() = default;
    // The rings stored under `key`; `compute` makes them on a miss.
    virtual FrozenRings rings(const WallOffsetKey& key, const std::function<Contours()>& compute);
    std::size_t size() const;

protected:
    mutable std::mutex mutex_;
    std::map<WallOffsetKey, FrozenRings> entries_;
};

struct WallExpansionSettings {
    int wall_count = 1;
    std::string wall_direction = "inside";  // exactly "outside" lays further walls outside
    double wall_step = 0.0;
    double bead_width = 0.0;
    const work_estimate::MemoryGuard* memory = nullptr;  // checked before every further wall
};

struct ExpandedWalls {
    Contours paths;    // the source paths, then the accepted rings of wall 1, 2, ...
    int rejected = 0;  // rings refused for crossing an earlier wall
};

// Every further wall k is the offset of the whole source set by k wall steps; a ring that would
// cross a wall accepted before it is dropped whole. With one wall the sources come back as given.
ExpandedWalls expand_wall_paths(const Contours& source_paths, const WallExpansionSettings& settings,
                                WallOffsetCache& cache);

}  // namespace murvane::mesh_slicer
