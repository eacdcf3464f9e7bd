#include "core/work_estimate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <string>

#include "core/errors.h"
#include "core/pynum.h"
#include "core/sysinfo.h"

namespace murvane::work_estimate {
namespace {

// Further walls are resampled at 1 to 3 mm, and a layer holds each point in several forms (its
// rings, their copies in the geometry library, the coverage regions); measured at about 75 bytes
// per millimetre of ring.
constexpr double BYTES_PER_RING_MM = 128.0;
constexpr double BYTES_PER_CUT = 128.0;
// The layers in flight together get this share of the limit, so that the growth between two
// checks stays within a tenth of it.
constexpr double IN_FLIGHT_SHARE = 0.1;

std::string whole(double value) { return pynum::format_fixed(value, 0); }

std::optional<double> resident_mb() {
    const std::optional<double> bytes = sysinfo::resident_bytes();
    if (!bytes) return std::nullopt;
    return *bytes / 1048576.0;
}

std::optional<double> peak_mb() {
    const std::optional<double> kib = sysinfo::peak_resident_figure();
    if (!kib) return std::nullopt;
    return *kib / 1024.0;
}

// The resident size now, or the peak when it has grown since the guard was made: a stage that
// passes the limit and frees its memory before the next check has still passed it. A peak from
// before the run (another run of the same process) does not count.
// The figures are read at most once per READ_INTERVAL: the threads of a run check hundreds of
// times a second, and each read opens a file and takes the address-space lock that their
// allocations need. Checks in between see the last figure; the peak keeps what grew meanwhile.
constexpr std::chrono::milliseconds READ_INTERVAL{5};

MemoryGuard::Reader run_memory_reader() {
    const double peak_before = peak_mb().value_or(0.0);
    struct Latest {
        std::atomic<std::int64_t> next_read_ns{std::numeric_limits<std::int64_t>::min()};
        std::atomic<double> mb{std::numeric_limits<double>::quiet_NaN()};  // NaN: no figure
    };
    const auto latest = std::make_shared<Latest>();
    return [peak_before, latest]() -> std::optional<double> {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
        std::int64_t due = latest->next_read_ns.load(std::memory_order_relaxed);
        // One thread reads when the interval is over; the others keep the last figure.
        if (now >= due && latest->next_read_ns.compare_exchange_strong(
                              due, now + std::chrono::nanoseconds(READ_INTERVAL).count(), std::memory_order_relaxed)) {
            std::optional<double> figure = resident_mb();
            const std::optional<double> peak = peak_mb();
            if (peak && *peak > peak_before) figure = std::max(figure.value_or(0.0), *peak);
            latest->mb.store(figure.value_or(std::numeric_limits<double>::quiet_NaN()), std::memory_order_relaxed);
            return figure;
        }
        const double last = latest->mb.load(std::memory_order_relaxed);
        if (std::isnan(last)) return std::nullopt;
        return last;
    };
}

}  // namespace

SectionCutCounter::SectionCutCounter(const std::vector<std::pair<double, double>>& bands) {
    lows_.reserve(bands.size());
    highs_.reserve(bands.size());
    for (const auto& [low, high] : bands) {
        lows_.push_back(low);
        highs_.push_back(high);
    }
}

void SectionCutCounter::add_face(double zmin, double zmax) {
    const auto first = std::lower_bound(highs_.begin(), highs_.end(), zmin - 1e-9) - highs_.begin();
    const auto last = (std::upper_bound(lows_.begin(), lows_.end(), zmax + 1e-9) - lows_.begin()) - 1;
    if (last >= first) cuts_ += static_cast<double>(last - first + 1);
}

double wall_rings_per_layer_mm(double width, double depth, const WallWork& walls) {
    const double further = static_cast<double>(std::max(0, walls.wall_count - 1));
    const double perimeter = 2.0 * (std::max(0.0, width) + std::max(0.0, depth));
    double length = further * perimeter;
    if (walls.outside) length += std::numbers::pi * walls.wall_step * further * (further + 1.0);
    return length;
}

void check_section_work(double cuts, double faces, double layers) {
    if (cuts <= MAX_SECTION_CUTS) return;
    throw errors::RuntimeError("Нарезка не закончится в разумное время: сечения пересекут грани около " + whole(cuts) +
                               " раз (граней " + whole(faces) + ", слоёв " + whole(layers) + ", предел " +
                               whole(MAX_SECTION_CUTS) + "). Увеличьте высоту слоя или упростите модель.");
}

void check_wall_work(double ring_mm, double layers, const WallWork& walls, double perimeter_mm) {
    if (ring_mm <= MAX_WALL_RING_MM) return;
    throw errors::RuntimeError("Нарезка не закончится в разумное время: стенки составят около " + whole(ring_mm / 1.0e6) +
                               " км колец (стенок " + pynum::str(static_cast<std::int64_t>(walls.wall_count)) +
                               ", периметр около " + whole(perimeter_mm / 1000.0) + " м, слоёв " + whole(layers) +
                               ", предел " + whole(MAX_WALL_RING_MM / 1.0e6) +
                               " км). Уменьшите число стенок или увеличьте высоту слоя.");
}

double layer_bytes_estimate(double cuts_per_layer, double rings_per_layer_mm) {
    return cuts_per_layer * BYTES_PER_CUT + rings_per_layer_mm * BYTES_PER_RING_MM;
}

void check_layer_memory(double layer_bytes, long long limit_mb) {
    const double mb = layer_bytes / 1048576.0;
    if (mb <= static_cast<double>(limit_mb)) return;
    throw errors::RuntimeError("Нарезке не хватит памяти: один слой со стенками требует около " + whole(mb) +
                               " МБ при пределе memory_limit_mb = " + pynum::str(limit_mb) +
                               " МБ. Уменьшите число стенок.");
}

unsigned threads_within_memory(unsigned threads, double layer_bytes, double limit_mb) {
    if (threads <= 1 || !(layer_bytes > 0.0)) return threads;
    const double fit = std::floor(IN_FLIGHT_SHARE * limit_mb * 1048576.0 / layer_bytes);
    if (!(fit < static_cast<double>(threads))) return threads;
    return static_cast<unsigned>(std::max(1.0, fit));
}

MemoryGuard::MemoryGuard(long long limit_mb, Reader reader)
    : limit_mb_(std::max(256LL, std::min(limit_mb, 32768LL))), reader_(reader ? std::move(reader) : run_memory_reader()) {}

void MemoryGuard::check() const {
    double used = tripped_at_.load(std::memory_order_relaxed);
    if (used <= 0.0) {
        const std::optional<double> now = reader_();
        if (!now || *now <= static_cast<double>(limit_mb_)) return;
        used = *now;
        tripped_at_.store(used, std::memory_order_relaxed);
    }
    throw errors::RuntimeError("Нарезка превысила предел памяти: занято " + pynum::format_fixed(used, 0) +
                               " МБ при пределе memory_limit_mb = " + pynum::str(limit_mb_) + " МБ.");
}

}  // namespace murvane::work_estimate
