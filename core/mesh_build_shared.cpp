/*
 * Refuses runs whose placed bounds or layer count would make the work unbounded, and cleans the
 * closed rings that a wall chain starts from and ends with. The extent check tests finite bounds
 * first, because the later figures are arithmetic on them, then the height, the layer slots and
 * the size along each axis. Slots are estimated at the thinnest layer the settings allow, so the
 * estimate errs on the high side. Nothing here keeps state between calls.
 */
#include "core/mesh_build_shared.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/errors.h"
#include "core/offset.h"
#include "core/pynum.h"
#include "core/sysinfo.h"

namespace murvane::mesh_slicer {
namespace {

// Layer slots of one run, all models together: a 20 m element at 0.1 mm layers, or two hundred
// 5 m elements at 5 mm. Beyond this a run takes many minutes and gigabytes for nothing real.
constexpr std::int64_t MAX_LAYER_COUNT = 200000;
// Placed models wider or taller than a kilometre are wrong units or a flipped bit.
constexpr double MAX_MODEL_EXTENT_MM = 1.0e6;

}  // namespace

std::vector<Point2> island_order_for_z(const std::vector<island_sequence::IslandLevel>& levels, double z_value) {
    std::vector<Point2> selected;
    for (const auto& level : levels) {
        if (z_value >= level.height_mm - 1e-06) {
            selected = level.anchors;
        } else {
            break;
        }
    }
    return selected;
}

std::optional<double> process_memory_mb() {
    const std::optional<double> bytes = sysinfo::resident_bytes();
    if (!bytes) return std::nullopt;
    return *bytes / 1048576.0;
}

namespace detail {

void check_slicing_extent(const std::array<double, 6>& bounds, const ExtentLimits& limits) {
    // A NaN would pass the plain greater-than tests below unnoticed, so non-finite bounds are
    // refused before anything is derived from them.
    if (!std::all_of(bounds.begin(), bounds.end(), [](double v) { return std::isfinite(v); })) {
        std::string shown;
        for (double v : bounds) shown += (shown.empty() ? "" : ", ") + pynum::repr(v);
        throw errors::RuntimeError("Размеры модели не конечны (границы X, Y, Z: " + shown +
                                   "): проверьте файл модели и её масштаб.");
    }
    const double height = bounds[5] - bounds[2];
    // Without a Z clip such a model always fails the safety check after slicing; it is refused
    // before the work. A Z clip prints only the part inside the machine.
    if (limits.workspace_z_mm && !limits.clip_z && height > *limits.workspace_z_mm + 1e-6) {
        throw errors::RuntimeError("Печать заблокирована проверкой безопасности: модель выше рабочей зоны станка: "
                                   "высота " + pynum::format_fixed(height, 3) + " мм при высоте рабочей зоны " +
                                   pynum::format_fixed(*limits.workspace_z_mm, 3) + " мм.");
    }
    const double thinnest = thinnest_layer(limits);
    const double layers = layer_slot_estimate(bounds, limits);
    // The negated comparison also refuses an estimate that is NaN.
    if (!(layers <= static_cast<double>(MAX_LAYER_COUNT))) {
        throw errors::RuntimeError("Слишком много слоёв: около " + pynum::format_fixed(layers, 0) +
                                   " при высоте модели " + pynum::format_fixed(height, 3) + " мм и слое " +
                                   pynum::repr(thinnest) + " мм (предел " + pynum::str(MAX_LAYER_COUNT) + ").");
    }
    // Earlier models count too, so models that pass one by one can still be refused together.
    check_total_layers(limits.earlier_layer_slots + layers, limits);
    static constexpr const char* AXES[] = {"X", "Y", "Z"};
    for (int k = 0; k < 3; ++k) {
        const double extent = bounds[k + 3] - bounds[k];
        if (extent > MAX_MODEL_EXTENT_MM) {
            throw errors::RuntimeError(std::string("Модель слишком велика: размер по ") + AXES[k] + " " +
                                       pynum::format_fixed(extent, 3) + " мм при пределе " +
                                       pynum::format_fixed(MAX_MODEL_EXTENT_MM, 0) +
                                       " мм. Проверьте единицы и масштаб модели.");
        }
    }
}

// The 0.001 floor keeps the divisor of the slot estimate positive for a zero or negative setting.
// With layers of 20, a first layer of 10 and an adaptive minimum of 5, the result is 5, or 10 when
// adaptive layers are off.
double thinnest_layer(const ExtentLimits& limits) {
    double thinnest = pynum::py_max(0.001, limits.layer_height);
    if (limits.first_layer_height) thinnest = std::min(thinnest, pynum::py_max(0.001, *limits.first_layer_height));
    if (limits.adaptive_layer_enabled) thinnest = std::min(thinnest, pynum::py_max(0.001, limits.adaptive_min_layer_height));
    return thinnest;
}

// A 3000 mm model at 20 mm gives 150 + 1 = 151 slots; a flat one gives 1.
double layer_slot_estimate(const std::array<double, 6>& bounds, const ExtentLimits& limits) {
    return std::ceil((bounds[5] - bounds[2]) / thinnest_layer(limits)) + 1.0;
}

void check_total_layers(double total, const ExtentLimits& limits) {
    if (total <= static_cast<double>(MAX_LAYER_COUNT)) return;
    throw errors::RuntimeError("Слишком много слоёв во всех моделях вместе: около " + pynum::format_fixed(total, 0) +
                               " при слое " + pynum::repr(thinnest_layer(limits)) + " мм (предел " +
                               pynum::str(MAX_LAYER_COUNT) + ").");
}

// Both steps receive min_area, because simplifying can shrink a ring that the first step let
// through.
Contours clean_section_contours(const Contours& section, double cleanup_tolerance_mm, double min_area) {
    return offset::simplify_closed_contours(offset::sanitize_closed_contours(section, min_area), cleanup_tolerance_mm,
                                            min_area);
}

namespace {
// Projects p onto the segment and clamps to its ends. A segment of zero length takes t = 0, which
// gives the distance to a instead of a division by zero.
double segment_distance(const Point2& p, const Point2& a, const Point2& b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length_sq = dx * dx + dy * dy;
    double t = length_sq > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length_sq : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Shoelace sum, positive for a counter-clockwise ring; the index wraps, so the closing edge is
// counted without a repeated point.
double ring_area(const Contour& points) {  // signed, the closing repeat left out
    double twice = 0.0;
    for (std::size_t i = 0, n = points.size(); i < n; ++i) {
        const Point2& a = points[i];
        const Point2& b = points[(i + 1) % n];
        twice += a.x * b.y - b.x * a.y;
    }
    return twice / 2.0;
}
}  // namespace

Contours drop_short_ring_segments(Contours rings, double min_segment_mm, double tolerance_mm, double min_area) {
    if (!(min_segment_mm > 0.0)) return rings;
    const auto short_segment = [&](const Point2& a, const Point2& b) {
        return std::hypot(b.x - a.x, b.y - a.y) < min_segment_mm;
    };
    Contours kept;
    kept.reserve(rings.size());
    for (Contour& ring : rings) {
        // The repeat has to go first, or its zero-length segment would count as a short one.
        const bool closed = ring.size() > 1 && ring.front() == ring.back();
        Contour points(ring.begin(), ring.end() - (closed ? 1 : 0));
        std::size_t n = points.size();
        bool any_short = false;
        for (std::size_t i = 0; i < n && !any_short; ++i) any_short = short_segment(points[i], points[(i + 1) % n]);
        // The ring itself goes back, closing repeat included, since only the copy in points was
        // cut down.
        if (!any_short || n < 3) {
            kept.push_back(std::move(ring));
            continue;
        }
        const double area_before = ring_area(points);
        std::size_t i = 0;
        while (n >= 3 && i < n) {
            const std::size_t j = (i + 1) % n;
            if (!short_segment(points[i], points[j])) {
                ++i;
                continue;
            }
            // Drop the end of the short segment whose removal moves the ring less.
            const double move_i = segment_distance(points[i], points[(i + n - 1) % n], points[j]);
            const double move_j = segment_distance(points[j], points[i], points[(j + 1) % n]);
            // A tie drops the far end. For (0,0), (10,0), (10.1,0), (10.1,10) the short segment's
            // start lies on its neighbours' chord, so it goes and the corner at (10.1,0) stays.
            const std::size_t drop = move_j <= move_i ? j : i;
            // Either end would shift the ring too far, so the segment stays although it is short.
            if (std::min(move_i, move_j) >= tolerance_mm) {
                ++i;
                continue;
            }
            points.erase(points.begin() + static_cast<std::ptrdiff_t>(drop));
            --n;
            // The segment ending at the dropped point's predecessor is new: look at it again.
            if (drop <= i && i > 0) --i;
            // One step further back, because the segment before has a new neighbour at its end and
            // its distances have changed. The walk still ends, since each drop shortens the ring.
            if (i > 0) --i;
        }
        if (n < 3) continue;
        const double area_after = ring_area(points);
        if (std::abs(area_after) < min_area || (area_after > 0.0) != (area_before > 0.0)) continue;
        // Closed with the present first point, as the old one may have been dropped.
        if (closed) points.push_back(points.front());
        kept.push_back(std::move(points));
    }
    return kept;
}

double shortest_wall_segment(double min_segment_length_mm) {
    return pynum::py_max(0.05, min_segment_length_mm);
}

bool regularise_clipped_walls(const std::string& nozzle_path_mode, int clipped_paths) {
    return nozzle_path_mode == "on_contour" || clipped_paths > 0;
}

}  // namespace detail

}  // namespace murvane::mesh_slicer
