/*
 * Turns closed 2D contours into a list of printer moves, layer by layer. A layer's contours are
 * rotated and scaled about the centre of the original bounding box, shifted, made into closed wall
 * rings and cut to the bed. Layers go through in batches: their Z bands are computed in order,
 * rings are built in parallel, and one serial pass orders the contours from the running nozzle
 * point and emits moves with accumulated flow. That pass is the sole user of the random generator
 * and the running point, so it must keep layer order. Errors are held per layer and raised in
 * layer order.
 */
#include "core/slicer.h"

#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>

#include <geos_c.h>

#include "core/errors.h"
#include "core/geometry_backend.h"
#include "core/geos_wrap.h"
#include "core/offset.h"
#include "core/path_planning.h"
#include "core/pynum.h"

namespace murvane::slicer {

namespace {

namespace gb = geometry_backend;
namespace gw = geos_wrap;

constexpr double RING_TOL = 1e-7;
constexpr double ORIENT_EPS = 1e-9;
constexpr double MIN_RING_AREA = 1e-8;
// Rotation angles, radius changes and shifts below this size count as no change; the transforms
// and is_identity must use the same value.
constexpr double TRANSFORM_EPS = 1e-12;
constexpr double Z_EPS = 1e-9;
// An offset ring must differ from its source area by more than this to count as a new wall.
constexpr double WALL_AREA_MARGIN = 1e-6;
// Layers built together before their moves are emitted; bounds the rings held at once.
constexpr std::size_t LAYER_BATCH = 64;
// Upper bound of the moves reserved ahead from the first layers' count.
constexpr std::size_t MAX_RESERVED_MOVES = std::size_t{1} << 23;

std::string layer_number(std::int64_t layer_index) { return pynum::str(layer_index + 1); }

// Drops non-finite points and points within RING_TOL of the last kept one, then closes with an
// exact copy of the first point. Empty below three kept points or four closed ones.
Contour clean_and_close(const Contour& path) {
    Contour kept;
    kept.reserve(path.size() + 1);
    for (const Point2& p : path) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        if (kept.empty() || std::hypot(p.x - kept.back().x, p.y - kept.back().y) > RING_TOL) kept.push_back(p);
    }
    if (kept.size() < 3) return {};
    // An input that already ends near its start has that end overwritten instead of a point added,
    // so no tiny closing edge appears and front and back compare equal.
    if (std::hypot(kept.front().x - kept.back().x, kept.front().y - kept.back().y) > RING_TOL) {
        kept.push_back(kept.front());
    } else {
        kept.back() = kept.front();
    }
    // Reached by three kept points whose last one coincides with the first: what is left is a line
    // out and back with no area.
    if (kept.size() < 4) return {};
    return kept;
}

// A repair that fails is reported as no geometry.
gw::Geom make_valid_linework(const GEOSGeometry* g) {
    try {
        return gw::make_valid_linework(g);
    } catch (const gw::GeosError&) {
        return gw::Geom(nullptr);
    }
}

using gw::is_ring;

// The single polygons of a repair result: a polygon, the members of a multi-polygon, or the
// direct polygon members of a collection.
std::vector<const GEOSGeometry*> repair_pieces(const GEOSGeometry* g) {
    std::vector<const GEOSGeometry*> out;
    const int type = gw::type_id(g);
    if (type == GEOS_POLYGON) {
        out.push_back(g);
    } else if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
        const int n = gw::num_geometries(g);
        for (int i = 0; i < n; ++i) {
            const GEOSGeometry* member = gw::geometry_n(g, i);
            if (gw::type_id(member) == GEOS_POLYGON) out.push_back(member);
        }
    }
    return out;
}

// The outer boundaries of the valid pieces of one invalid ring, largest first.
Contours repair_ring(const Contour& ring) {
    gw::Geom shell = gw::make_ring(ring);
    gw::Geom polygon = gw::make_polygon(ring);
    if (gw::is_simple(shell.get()) && gw::is_valid(polygon.get()) && gw::area(polygon.get()) > MIN_RING_AREA) {
        return {ring};
    }
    gw::Geom candidate = gb::make_valid_available() ? make_valid_linework(polygon.get())
                                                    : gw::buffer(polygon.get(), 0.0, 16);
    // An empty or failed repair falls back to a zero-width buffer, which rebuilds the polygon from
    // its linework.
    if (!candidate || gw::is_empty(candidate.get())) candidate = gw::buffer(polygon.get(), 0.0, 16);

    // These pointers are borrowed from candidate, which must stay alive until the coordinates are
    // copied below.
    std::vector<std::pair<double, const GEOSGeometry*>> pieces;
    for (const GEOSGeometry* piece : repair_pieces(candidate.get())) {
        if (gw::is_empty(piece) || !gw::is_valid(piece)) continue;
        const double a = gw::area(piece);
        if (a > MIN_RING_AREA) pieces.emplace_back(a, piece);
    }
    if (pieces.empty()) throw errors::ValueError("контур не удалось преобразовать в замкнутую область");
    std::stable_sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    Contours out;
    for (const auto& [area, piece] : pieces) {
        Contour outer = gw::coords(gw::exterior_ring(piece));
        if (outer.size() >= 4) out.push_back(std::move(outer));
    }
    return out;
}

// Compares pairs of non-neighbouring edges, so the time grows with the square of the point count.
// In a closed square with edges 0 to 3, the pairs 0-2 and 1-3 are tested, while 0-3 is skipped
// because those edges share the closing vertex. The ring must be non-empty and closed.
bool pairwise_simple(const Contour& ring) {
    const std::size_t count = ring.size() - 1;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = i + 2; j < count; ++j) {
            if (i == 0 && j == count - 1) continue;
            if (detail::segments_intersect(ring[i], ring[i + 1], ring[j], ring[j + 1])) return false;
        }
    }
    return true;
}


// Both halves of the 64-bit seed enter the sequence, so seeds that differ in the upper half alone
// still count as different. seed_seq and mt19937 are fully specified by the standard, which makes
// the number stream repeatable from its seed.
std::mt19937 seeded_generator(std::int64_t seed) {
    const auto bits = static_cast<std::uint64_t>(seed);
    std::seed_seq sequence{static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32)};
    return std::mt19937(sequence);
}

}  // namespace

// ---- layer heights ----

double layer_z_for_index(std::int64_t layer_index, double layer_height, std::optional<double> first_layer_height) {
    if (layer_index < 0) throw errors::ValueError("layer_index must be non-negative");
    // A non-finite height would put NaN or infinity into the machine coordinates.
    if (!std::isfinite(layer_height) || layer_height <= 0.0) throw errors::ValueError("layer_height must be positive");
    const double first = first_layer_height.value_or(layer_height);
    if (!std::isfinite(first) || first <= 0.0) throw errors::ValueError("first_layer_height must be positive");
    if (layer_index == 0) return first;
    // This is the top of the layer. With a first height of 0.3 and a step of 0.2, layers 0, 1 and
    // 2 end at 0.3, 0.5 and 0.7.
    return first + static_cast<double>(layer_index) * layer_height;
}

void require_layer_step(const std::string& key, double height) {
    // Zero, negative and NaN heights pass through here without a message; layer_z_for_index
    // rejects them.
    if (height > 0.0 && height < MIN_LAYER_HEIGHT_MM) {
        throw errors::ValueError(key + " must be at least " + pynum::repr(MIN_LAYER_HEIGHT_MM) + " mm, got " +
                                 pynum::repr(height));
    }
}

std::pair<double, double> layer_interval_for_index(std::int64_t layer_index, double layer_height,
                                                   std::optional<double> first_layer_height) {
    // The bottom is computed as the top of the layer before by the same formula, so neighbouring
    // bands meet exactly, with no gap or overlap from rounding. Layer 0 starts at Z 0.
    const double upper = layer_z_for_index(layer_index, layer_height, first_layer_height);
    if (layer_index == 0) return {0.0, upper};
    return {layer_z_for_index(layer_index - 1, layer_height, first_layer_height), upper};
}

double distance_2d(Point2 p1, Point2 p2) { return std::hypot(p2.x - p1.x, p2.y - p1.y); }

// ---- ring operations ----

namespace detail {

// Reports a proper crossing: the ends of each segment must lie clearly on opposite sides of the
// other. For (0,0)-(2,2) and (0,2)-(2,0) the products are 4, -4, -4 and 4, so the answer is true.
// Segments that merely touch at an end or lie on one line have a product near zero and give false.
bool segments_intersect(Point2 a, Point2 b, Point2 c, Point2 d) {
    auto orient = [](Point2 p, Point2 q, Point2 r) { return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x); };
    const double o1 = orient(a, b, c);
    const double o2 = orient(a, b, d);
    const double o3 = orient(c, d, a);
    const double o4 = orient(c, d, b);
    return ((o1 > ORIENT_EPS && o2 < -ORIENT_EPS) || (o1 < -ORIENT_EPS && o2 > ORIENT_EPS)) &&
           ((o3 > ORIENT_EPS && o4 < -ORIENT_EPS) || (o3 < -ORIENT_EPS && o4 > ORIENT_EPS));
}

Contour normalise_closed_ring(const Contour& path) { return clean_and_close(path); }

// Normalises its own copy, so the argument may be open. With GEOS the ring must be simple, closed,
// valid and larger than MIN_RING_AREA; without GEOS, or when GEOS throws, the answer comes from
// the pairwise edge test.
bool ring_is_printable(const Contour& path) {
    const Contour ring = normalise_closed_ring(path);
    if (ring.size() < 4) return false;
    if (gb::geos_available()) {
        try {
            gw::Geom shell = gw::make_ring(ring);
            gw::Geom polygon = gw::make_polygon(ring);
            return gw::is_simple(shell.get()) && is_ring(shell.get()) && gw::is_valid(polygon.get()) &&
                   gw::area(polygon.get()) > MIN_RING_AREA;
        } catch (const std::exception&) {
            gw::clear_error();
        }
    }
    return pairwise_simple(ring);
}

// GEOS intersects is true for a single shared point, so rings that touch count as crossing too.
// Without GEOS, or when it throws, the answer is false and the caller keeps the ring.
bool rings_cross(const Contour& a, const Contour& b) {
    if (!gb::geos_available()) return false;
    try {
        gw::Geom la = gw::make_linestring(a);
        gw::Geom lb = gw::make_linestring(b);
        return gw::intersects(la.get(), lb.get());
    } catch (const std::exception&) {
        gw::clear_error();
        return false;
    }
}

// Signed shoelace area, positive for counter-clockwise points. An open path gets its closing edge
// from the loop, while a closed one already has it. For the square (0,0), (2,0), (2,2), (0,2) the
// terms are 0, 4, 4 and 0, giving an area of 4.
double polygon_area_local(const Contour& path) {
    if (path.empty()) return 0.0;
    double sum = 0.0;
    const std::size_t n = path.size();
    const bool closed = path.front() == path.back();
    const std::size_t count = closed ? n : n + 1;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const Point2& p = path[i];
        const Point2& q = (i + 1 < n) ? path[i + 1] : path.front();
        sum += p.x * q.y - q.x * p.y;
    }
    return 0.5 * sum;
}

}  // namespace detail

// One input contour may give several rings or none, so positions in the result need not match the
// input; the error text therefore counts by input position.
Contours repair_self_intersections(const Contours& layer_contours, std::int64_t layer_index) {
    Contours result;
    const bool geos = gb::geos_available();
    for (std::size_t k = 0; k < layer_contours.size(); ++k) {
        Contour ring = clean_and_close(layer_contours[k]);
        if (ring.empty()) continue;
        if (!geos) {
            result.push_back(std::move(ring));
            continue;
        }
        try {
            for (Contour& piece : repair_ring(ring)) result.push_back(std::move(piece));
        } catch (const std::exception& e) {
            gw::clear_error();
            throw errors::ValueError("Не удалось автоматически исправить геометрию: слой " + layer_number(layer_index) +
                                     ", контур " + pynum::str(static_cast<std::int64_t>(k + 1)) +
                                     ". Уменьшите количество стенок, изменение формы или перекрытие стенок и "
                                     "повторите нарезку. Причина: " +
                                     e.what());
        }
    }
    if (result.empty()) {
        throw errors::ValueError("На слое " + layer_number(layer_index) +
                                 " после проверки не осталось пригодных для печати контуров.");
    }
    return result;
}

// ---- the call's state and transforms ----

PlannedWallGenerator::PlannedWallGenerator(const Contours& contours, std::int64_t layers, double bead_width,
                                           const PlannedToolpathOptions& options)
    : layers_(layers),
      shape_mode_(options.layer_shape_mode),
      shape_amount_(options.layer_shape_amount_mm),
      shape_waves_(options.layer_shape_waves),
      rotation_deg_(options.layer_rotation_deg),
      rotation_mode_(options.layer_rotation_mode),
      shift_x_(options.layer_shift_x_mm),
      shift_y_(options.layer_shift_y_mm),
      shift_mode_(options.layer_shift_mode),
      wall_count_(std::max<std::int64_t>(1, options.wall_count)),
      wall_direction_(options.wall_direction == "outside" ? "outside" : "inside") {
    // Overlap is held within 0 to 30 percent: a bead of 10 with 20 percent overlap gives a wall
    // step of 8, and a request for 50 percent is treated as 30.
    const double overlap = pynum::py_max(0.0, pynum::py_min(30.0, options.wall_overlap_percent));
    wall_step_ = bead_width * (1.0 - overlap / 100.0);
    if (!std::isfinite(wall_step_) || wall_step_ <= 0.0) {
        throw errors::ValueError("Шаг между стенками должен быть больше нуля.");
    }

    bool any = false;
    double min_x = 0.0, max_x = 0.0, min_y = 0.0, max_y = 0.0;
    for (const Contour& c : contours) {
        for (const Point2& p : c) {
            if (!any) {
                min_x = max_x = p.x;
                min_y = max_y = p.y;
                any = true;
            } else {
                min_x = pynum::py_min(min_x, p.x);
                max_x = pynum::py_max(max_x, p.x);
                min_y = pynum::py_min(min_y, p.y);
                max_y = pynum::py_max(max_y, p.y);
            }
        }
    }
    if (any) {
        // One centre and radius serve the whole contour set, so an outer ring and its holes turn
        // and scale together and keep their relative position. The centre is the middle of the
        // bounding box, not the centroid; the radius reaches to the farthest point.
        cx_ = (min_x + max_x) / 2.0;
        cy_ = (min_y + max_y) / 2.0;
        for (const Contour& c : contours) {
            for (const Point2& p : c) base_radius_ = pynum::py_max(base_radius_, std::hypot(p.x - cx_, p.y - cy_));
        }
    }
}

std::optional<Contours> PlannedWallGenerator::rotate_layer_contours(const Contours& source, double angle_deg) const {
    if (std::fabs(angle_deg) < TRANSFORM_EPS) return std::nullopt;
    const double a = angle_deg * (M_PI / 180.0);
    const double c = std::cos(a);
    const double s = std::sin(a);
    Contours out;
    out.reserve(source.size());
    for (const Contour& contour : source) {
        Contour turned;
        turned.reserve(contour.size());
        for (const Point2& p : contour) {
            const double dx = p.x - cx_;
            const double dy = p.y - cy_;
            turned.push_back({(cx_ + dx * c) - dy * s, (cy_ + dx * s) + dy * c});
        }
        out.push_back(std::move(turned));
    }
    return out;
}

double PlannedWallGenerator::shape_delta(std::int64_t layer_index) const {
    if (layers_ <= 1 || shape_mode_ == "none" || std::fabs(shape_amount_) <= TRANSFORM_EPS) return 0.0;
    // t runs from 0 at the first layer to 1 at the last. With 5 layers and an amount of 10, layer
    // 2 has t = 0.5: cone gives 5, barrel 10 and hourglass -10. A wave makes whole periods, so
    // both its ends return to about zero. An unknown mode changes nothing.
    const double t = static_cast<double>(layer_index) / static_cast<double>(std::max<std::int64_t>(1, layers_ - 1));
    if (shape_mode_ == "cone") return shape_amount_ * t;
    if (shape_mode_ == "barrel") return shape_amount_ * std::sin(M_PI * t);
    if (shape_mode_ == "hourglass") return (-shape_amount_) * std::sin(M_PI * t);
    if (shape_mode_ == "wave") {
        const double waves = static_cast<double>(std::max<std::int64_t>(1, shape_waves_));
        return shape_amount_ * std::sin((2.0 * M_PI * waves) * t);
    }
    return 0.0;
}

// Scales about the common centre instead of offsetting by a fixed distance: with a base radius of
// 100 and a delta of 5 the factor is 1.05, so a point 100 from the centre moves by 5 and one at 40
// moves by 2.
std::optional<Contours> PlannedWallGenerator::reshape_layer_contours(const Contours& source, double delta_mm) const {
    const double delta = delta_mm;
    if (!std::isfinite(delta)) throw errors::ValueError("Изменение геометрии DXF должно быть конечным числом.");
    if (std::fabs(delta) <= TRANSFORM_EPS || base_radius_ <= TRANSFORM_EPS) return std::nullopt;
    const double target = base_radius_ + delta;
    // A factor of zero or less would collapse the contour or mirror it through the centre.
    if (target <= 0.001) {
        throw errors::ValueError("Изменение радиуса " + pynum::format_fixed(delta, 3) +
                                 " мм сжимает слой до нулевого или отрицательного размера. Допустимое значение "
                                 "должно быть больше " +
                                 pynum::format_fixed(-base_radius_, 3) + " мм.");
    }
    const double factor = target / base_radius_;
    if (!std::isfinite(factor) || factor > 100.0) {
        throw errors::ValueError("Изменение геометрии DXF слишком велико для безопасной нарезки.");
    }
    Contours out;
    out.reserve(source.size());
    for (const Contour& contour : source) {
        Contour scaled;
        scaled.reserve(contour.size());
        for (const Point2& p : contour) {
            const Point2 q{cx_ + (p.x - cx_) * factor, cy_ + (p.y - cy_) * factor};
            if (!std::isfinite(q.x) || !std::isfinite(q.y)) {
                throw errors::ValueError("После изменения геометрии DXF получены некорректные координаты.");
            }
            scaled.push_back(q);
        }
        out.push_back(std::move(scaled));
    }
    return out;
}

double PlannedWallGenerator::layer_angle(std::int64_t layer_index) const {
    // Alternating turns give 0, +r, -r, +r and so on; otherwise the angle grows with the layer, so
    // 5 degrees per layer reaches 15 at layer 3.
    if (rotation_mode_ == "alternating") {
        if (layer_index == 0) return 0.0;
        return layer_index % 2 == 1 ? rotation_deg_ : -rotation_deg_;
    }
    return rotation_deg_ * static_cast<double>(layer_index);
}

Point2 PlannedWallGenerator::layer_shift(std::int64_t layer_index) const {
    double factor = static_cast<double>(layer_index);
    // Same pattern as the rotation: layer 0 stays, odd layers go one way and even ones the other.
    // In other modes the shift accumulates, so 0.5 per layer is 2 at layer 4.
    if (shift_mode_ == "alternating") factor = layer_index == 0 ? 0.0 : (layer_index % 2 == 1 ? 1.0 : -1.0);
    return {shift_x_ * factor, shift_y_ * factor};
}

// The repaired ring is the first wall, and further walls are offset from it until the count is
// reached or a level yields no usable ring. The result lists a ring and then its walls before the
// next ring begins.
Contours PlannedWallGenerator::build_layer_walls(const Contours& base_contours, std::int64_t layer_index) const {
    const Contours prepared = repair_self_intersections(base_contours, layer_index);
    if (prepared.empty()) throw errors::ValueError("На слое " + layer_number(layer_index) + " нет пригодных контуров.");
    const double direction_sign = wall_direction_ == "outside" ? 1.0 : -1.0;
    // The tolerance follows the wall step within fixed bounds: a step of 50 gives 0.01, steps up
    // to 5 give 0.001 and steps from 100 give 0.02.
    const double precision_mm = pynum::py_max(0.001, pynum::py_min(0.02, wall_step_ / 5000.0));

    Contours result;
    for (std::size_t k = 0; k < prepared.size(); ++k) {
        Contour base = detail::normalise_closed_ring(prepared[k]);
        if (!detail::ring_is_printable(base)) {
            throw errors::ValueError("Анализ перед нарезкой: слой " + layer_number(layer_index) + ", контур " +
                                     pynum::str(static_cast<std::int64_t>(k + 1)) +
                                     " не является простым замкнутым контуром. Исправьте исходный DXF.");
        }
        const double source_area = std::fabs(detail::polygon_area_local(base));
        std::vector<Contour> accepted{base};
        result.push_back(std::move(base));
        for (std::int64_t wall_index = 1; wall_index < wall_count_; ++wall_index) {
            // The distance is measured from the base ring, which stays at accepted.front(), so
            // errors of one wall do not carry into the next. With a step of 8 on the inside, walls
            // 1 and 2 lie at -8 and -16.
            const double distance = direction_sign * wall_step_ * static_cast<double>(wall_index);
            const auto offset = offset::robust_offset_closed_contour(accepted.front(), distance, precision_mm);
            std::vector<std::pair<double, Contour>> candidates;
            for (const Contour& raw : offset.rings) {
                Contour ring = detail::normalise_closed_ring(raw);
                if (!detail::ring_is_printable(ring)) continue;
                const double area = std::fabs(detail::polygon_area_local(ring));
                // An inside wall must be smaller than the base and an outside one larger; this
                // rejects rings that came out on the wrong side or unchanged.
                const bool changed = wall_direction_ == "outside" ? area > source_area + WALL_AREA_MARGIN
                                                                  : area < source_area - WALL_AREA_MARGIN;
                if (!changed) continue;
                const bool crosses = std::any_of(accepted.begin(), accepted.end(),
                                                 [&](const Contour& previous) { return detail::rings_cross(ring, previous); });
                if (crosses) continue;
                candidates.emplace_back(area, std::move(ring));
            }
            // Once a level gives nothing, deeper ones are not tried; a narrow shape can thus end
            // with fewer walls than requested without an error.
            if (candidates.empty()) break;
            std::stable_sort(candidates.begin(), candidates.end(),
                             [](const auto& a, const auto& b) { return a.first > b.first; });
            // One offset can split into several rings. accepted takes a copy because the ring
            // itself moves into the result.
            for (auto& [area, ring] : candidates) {
                accepted.push_back(ring);
                result.push_back(std::move(ring));
            }
        }
    }
    if (result.empty()) {
        throw errors::ValueError("На слое " + layer_number(layer_index) + " после анализа не осталось печатных контуров.");
    }
    return result;
}

// ---- the generator ----

namespace {

// One printed layer's place in Z. index is the layer's number before the Z window drops any, so
// the transforms stay tied to the original layer; z and thickness describe the part inside the
// window.
struct LayerJob {
    std::int64_t index = 0;
    double z = 0.0;
    double thickness = 0.0;
    // The rings of every layer whose transforms all leave the input as it is are the same, so
    // they are built once, at the first such layer.
    bool identity = false;
};

// Result slot of one layer: a layer that was built has either rings or error set. Both stay empty
// for a layer that reuses the shared rings or was skipped after an earlier failure.
struct LayerRings {
    std::shared_ptr<const Contours> rings;  // empty list: nothing left after the bed cut
    std::exception_ptr error;
};

// Carries over from layer to layer: total_flow is a running sum that is not reset, and
// current_point has no value until the first contour is emitted.
struct EmitState {
    std::vector<ToolpathMove> moves;
    double total_flow = 0.0;
    std::optional<Point2> current_point;
};

}  // namespace

namespace detail {

Toolpath generate_planned_multi_contour_toolpath(const Contours& contours, std::int64_t layers, double layer_height,
                                                 double bead_width, double flow_multiplier, double feedrate,
                                                 const PlannedToolpathOptions& options, unsigned threads) {
    if (contours.empty()) throw errors::ValueError("No contours to slice");
    // Beyond this the run would take hours and its memory with it: no print has so many layers.
    constexpr std::int64_t max_layers = 1000000;
    if (layers > max_layers) {
        throw errors::ValueError("layers " + std::to_string(layers) + " is more than the limit of " +
                                 std::to_string(max_layers) + " layers");
    }
    const double travel_feedrate = options.travel_feedrate.value_or(feedrate);
    const double lift = pynum::py_max(0.0, options.transition_lift_mm);
    const PlannedWallGenerator call(contours, layers, bead_width, options);
    // Drawn from in the serial pass alone, so the random choices do not depend on the number of
    // threads.
    path_planning::Rng rng = seeded_generator(options.random_seed);

    std::optional<std::pair<double, double>> z_window;
    if (options.clip_z_bounds) {
        auto [lo, hi] = *options.clip_z_bounds;
        if (hi < lo) std::swap(lo, hi);
        z_window = {lo, hi};
    }

    // Steps 3 to 7 of a layer: transforms, walls, bed cut.
    auto build_layer = [&](const LayerJob& job) -> Contours {
        // current points at the input or at one of the locals below, which must therefore live to
        // the end of the lambda. Rotation and scaling use the original centre, so the shift has to
        // come last.
        const Contours* current = &contours;
        std::optional<Contours> turned = call.rotate_layer_contours(*current, call.layer_angle(job.index));
        if (turned) current = &*turned;
        std::optional<Contours> reshaped = call.reshape_layer_contours(*current, call.shape_delta(job.index));
        if (reshaped) current = &*reshaped;
        Contours shifted;
        const Point2 shift = call.layer_shift(job.index);
        if (std::fabs(shift.x) > TRANSFORM_EPS || std::fabs(shift.y) > TRANSFORM_EPS) {
            shifted.reserve(current->size());
            for (const Contour& c : *current) {
                Contour moved;
                moved.reserve(c.size());
                for (const Point2& p : c) moved.push_back({p.x + shift.x, p.y + shift.y});
                shifted.push_back(std::move(moved));
            }
            current = &shifted;
        }

        Contours rings;
        if (call.wall_count() == 1) {
            rings.reserve(current->size());
            for (const Contour& c : *current) {
                Contour ring = normalise_closed_ring(c);
                if (ring.size() >= 4) rings.push_back(std::move(ring));
            }
            if (rings.empty()) {
                throw errors::ValueError("На слое " + layer_number(job.index) + " нет пригодных замкнутых контуров.");
            }
        } else {
            rings = call.build_layer_walls(*current, job.index);
        }
        // The cut can leave no rings; such a layer is passed over later and is not an error.
        if (options.clip_bounds) rings = workspace_clip::clip_closed_paths(rings, *options.clip_bounds).first;
        return rings;
    };

    // True when rotation, shape change and shift all hand the input on as it is (the same tests
    // as the transforms themselves, NaN included).
    auto is_identity = [&](std::int64_t index) {
        // Must accept just the layers that build_layer leaves unchanged, since they share one set
        // of rings. A NaN angle or a non-finite delta fails these tests, so such a layer goes
        // through the transforms itself.
        const bool unturned = std::fabs(call.layer_angle(index)) < TRANSFORM_EPS;
        const double delta = call.shape_delta(index);
        const bool unshaped =
            std::isfinite(delta) && (std::fabs(delta) <= TRANSFORM_EPS || call.base_radius() <= TRANSFORM_EPS);
        const Point2 shift = call.layer_shift(index);
        const bool unshifted = !(std::fabs(shift.x) > TRANSFORM_EPS || std::fabs(shift.y) > TRANSFORM_EPS);
        return unturned && unshaped && unshifted;
    };

    EmitState state;
    auto emit_contour = [&](const Contour& contour, const LayerJob& job) {
        if (contour.size() < 2) return;
        const Point2 first = contour.front();
        double travel_z = job.z;
        // Between contours the nozzle rises, crosses and comes down: at Z 10 with a lift of 2 it
        // travels at 12, or at 11 if the Z window ends there. The first contour has no point to
        // rise from and is approached at print height.
        if (state.current_point && lift > 0.0) {
            travel_z = job.z + lift;
            if (z_window) travel_z = pynum::py_min(travel_z, z_window->second);
            travel_z = pynum::py_max(job.z, travel_z);
            state.moves.push_back({state.current_point->x, state.current_point->y, travel_z, false, travel_feedrate,
                                   state.total_flow});
        }
        state.moves.push_back({first.x, first.y, travel_z, false, travel_feedrate, state.total_flow});
        if (travel_z > job.z + Z_EPS) {
            state.moves.push_back({first.x, first.y, job.z, false, travel_feedrate, state.total_flow});
        }
        state.current_point = first;
        for (std::size_t i = 1; i < contour.size(); ++i) {
            const Point2& prev = contour[i - 1];
            const Point2& cur = contour[i];
            // Extruded volume is length times width times thickness times multiplier: 100 by 10 by
            // 2 by 1 adds 2000. Moves carry the running total, so travel moves repeat the last
            // value.
            const double segment_volume = distance_2d(prev, cur) * bead_width * job.thickness * flow_multiplier;
            state.total_flow += segment_volume;
            state.moves.push_back({cur.x, cur.y, job.z, true, feedrate, state.total_flow});
            state.current_point = cur;
        }
    };

    // Kept across batches: once the first unchanged layer has been built, later ones in this and
    // following batches reuse its rings.
    std::shared_ptr<const Contours> identity_rings;
    bool identity_built = false;
    std::int64_t layer_index = 0;
    bool ended = false;
    while (!ended && layer_index < layers) {
        // Collect the next batch of printed layers (bands and Z window in order).
        std::vector<LayerJob> batch;
        // Held back so that layers collected before the failing one are still built and their own
        // errors come first.
        std::exception_ptr band_error;
        while (batch.size() < LAYER_BATCH && layer_index < layers) {
            LayerJob job;
            job.index = layer_index++;
            double low = 0.0, high = 0.0;
            try {
                std::tie(low, high) = layer_interval_for_index(job.index, layer_height, options.first_layer_height);
            } catch (...) {
                band_error = std::current_exception();
                ended = true;
                break;
            }
            job.thickness = high - low;
            job.z = high;
            // The band is cut to the window: 0.2 to 0.4 with a window starting at 0.3 leaves a
            // thickness of 0.1 at Z 0.4.
            if (z_window) {
                const double layer_low = pynum::py_max(low, z_window->first);
                const double layer_high = pynum::py_min(high, z_window->second);
                if (layer_high <= layer_low + Z_EPS) {
                    // At or above the window's top no later layer can fit, so collecting stops;
                    // below its bottom the search goes on.
                    if (low >= z_window->second - Z_EPS) {
                        ended = true;
                        break;
                    }
                    continue;
                }
                job.z = layer_high;
                job.thickness = layer_high - layer_low;
            }
            job.identity = is_identity(job.index);
            batch.push_back(job);
        }

        // Rings of the batch in parallel; the first identity layer builds the shared rings.
        std::vector<LayerRings> built(batch.size());
        std::vector<std::size_t> work;
        std::size_t identity_slot = batch.size();
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (batch[i].identity) {
                if (identity_built) continue;
                identity_built = true;
                identity_slot = i;
            }
            work.push_back(i);
        }
        // Lowest failing position so far, with batch.size() for none. Layers before it still run,
        // so the error reported is that of the lowest failing layer whatever the thread timing.
        std::atomic<std::size_t> first_failure{batch.size()};
        parallel::run_indexed(work.size(), [&](std::size_t w) {
            const std::size_t i = work[w];
            // Layers past a failed one are never reached.
            if (i > first_failure.load()) return;
            try {
                built[i].rings = std::make_shared<const Contours>(build_layer(batch[i]));
            } catch (...) {
                built[i].error = std::current_exception();
                std::size_t seen = first_failure.load();
                // Lowers the value to i unless another thread already stored a smaller one; a
                // failed exchange reloads seen.
                while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
                }
            }
        }, std::max(1u, threads));
        if (identity_slot < batch.size()) identity_rings = built[identity_slot].rings;

        // Serial pass: order with the running point, then emit.
        std::size_t expected_moves = state.moves.size();
        // An upper estimate: a ring of 5 points gives 4 print moves and at most 3 travel moves,
        // against 8 counted here.
        for (std::size_t i = 0; i < batch.size() && !built[i].error; ++i) {
            const Contours* rings = batch[i].identity ? identity_rings.get() : built[i].rings.get();
            if (rings == nullptr) break;
            for (const Contour& ring : *rings) expected_moves += ring.size() + 3;
        }
        if (expected_moves > state.moves.capacity() && !batch.empty()) {
            // Room for the remaining layers at this batch's rate, so the moves are rarely copied.
            const double per_layer =
                static_cast<double>(expected_moves - state.moves.size()) / static_cast<double>(batch.size());
            // Counts this batch as well. If the first 64 of 1000 layers need 640 moves, the rate
            // is 10 and room for 10000 is reserved; the cap limits the guess but not what this
            // batch needs.
            const double remaining = static_cast<double>(layers - batch.front().index);
            const double estimate = std::min(static_cast<double>(state.moves.size()) + per_layer * remaining,
                                             static_cast<double>(MAX_RESERVED_MOVES));
            state.moves.reserve(std::max(expected_moves, static_cast<std::size_t>(estimate)));
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            // Checked in layer order before the rings are touched: slots skipped after a failure
            // are empty, but the failure has a lower position and throws first.
            if (built[i].error) std::rethrow_exception(built[i].error);
            const Contours& rings = batch[i].identity ? *identity_rings : *built[i].rings;
            if (rings.empty()) continue;
            // The plan depends on where the previous layer ended and on the generator's state, so
            // this loop cannot run in parallel or in another order.
            const auto planned = path_planning::order_contours_for_layer(
                rings, options.order_mode, options.seam_mode, state.current_point, options.seam_point, &rng);
            for (const Contour& contour : planned) emit_contour(contour, batch[i]);
        }
        if (band_error) std::rethrow_exception(band_error);
    }

    Toolpath toolpath;
    toolpath.moves = std::move(state.moves);
    return toolpath;
}

}  // namespace detail

Toolpath generate_planned_multi_contour_toolpath(const Contours& contours, std::int64_t layers, double layer_height,
                                                 double bead_width, double flow_multiplier, double feedrate,
                                                 const PlannedToolpathOptions& options) {
    const unsigned threads = parallel::thread_budget();
    return detail::generate_planned_multi_contour_toolpath(contours, layers, layer_height, bead_width, flow_multiplier,
                                                           feedrate, options, threads);
}

}  // namespace murvane::slicer
