#pragma once
// Bounds on the work of a mesh slicing run: what the sections and the walls will cost, judged
// from the model before any layer is made, and the guard that holds the process to its memory
// limit while the layers are made.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace murvane::work_estimate {

// Face cuts the sections of all bands make together: more than this is hours of slicing (a
// 300 000-face column at 0.01 mm layers makes about 1.6e8).
inline constexpr double MAX_SECTION_CUTS = 5.0e7;
// Millimetres of further wall rings of all layers together: ten thousand kilometres, far above
// any building element and its walls.
inline constexpr double MAX_WALL_RING_MM = 1.0e10;

// Counts the (face, band) pairs the sections visit: a face is cut in every band whose range,
// widened by 1e-9 mm, meets its heights. Bands are (low, high) pairs in rising order.
class SectionCutCounter {
public:
    explicit SectionCutCounter(const std::vector<std::pair<double, double>>& bands);
    void add_face(double zmin, double zmax);
    double cuts() const { return cuts_; }

private:
    std::vector<double> lows_;
    std::vector<double> highs_;
    double cuts_ = 0.0;
};

struct WallWork {
    int wall_count = 1;
    bool outside = false;
    double wall_step = 0.0;  // distance between neighbouring walls, mm
};

// Length of the further wall rings (every wall after the first) of one layer whose section fills
// a footprint of `width` × `depth` mm: each ring about the footprint's perimeter, growing by
// 2π × offset when the walls go outside.
double wall_rings_per_layer_mm(double width, double depth, const WallWork& walls);

// RuntimeError with the operator's text when the cuts of `layers` bands over `faces` faces, or
// the wall rings of `layers` layers (`ring_mm` in all), pass their limit.
void check_section_work(double cuts, double faces, double layers);
// `perimeter_mm` is the footprint's perimeter (an average over the models of a run).
void check_wall_work(double ring_mm, double layers, const WallWork& walls, double perimeter_mm);

// Worker threads for layers of about `layer_bytes` each, so that the layers in flight together
// stay within a tenth of the memory limit: the guard then stops a run close to its limit.
unsigned threads_within_memory(unsigned threads, double layer_bytes, double limit_mb);
// Bytes one layer holds while it is made: its cuts and the points of its further wall rings.
double layer_bytes_estimate(double cuts_per_layer, double rings_per_layer_mm);
// RuntimeError with the operator's text when one layer alone would pass the memory limit.
void check_layer_memory(double layer_bytes, long long limit_mb);

// Holds the process to a memory limit. `check` is cheap and safe from any thread; once the limit
// is passed every later check fails too, so all layers in flight stop at their next check. Without
// a reader it reads the process's resident size, or its peak when that has grown since the guard
// was made, at most every few milliseconds (about 15 µs a read); a given reader is called on
// every check.
class MemoryGuard {
public:
    using Reader = std::function<std::optional<double>()>;  // resident MiB, none when unknown
    explicit MemoryGuard(long long limit_mb, Reader reader = {});
    // The limit actually held: the request's, clamped to 256 to 32768 MiB.
    long long limit_mb() const { return limit_mb_; }
    void check() const;

private:
    long long limit_mb_;
    Reader reader_;
    mutable std::atomic<double> tripped_at_{0.0};
};

}  // namespace murvane::work_estimate
