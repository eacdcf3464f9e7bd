#include "core/safety_analysis.h"

#include "core/parallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/geometry_backend.h"
#include "core/geos_wrap.h"
#include "core/pynum.h"

namespace murvane::safety_analysis {

using json_io::Json;
namespace gw = geos_wrap;

namespace {

constexpr double HEIGHT_TOLERANCE = 1e-6;
constexpr double MIN_SEGMENT_STEP = 1e-8;
constexpr double MIN_BEAD_WIDTH = 0.001;
constexpr double MIN_EXAMINED_AREA = 1e-6;
constexpr double HULL_GROWTH = 1e-7;
constexpr double RATIO_TOLERANCE = 1e-9;
constexpr double UNSUPPORTED_RATIO = 1e-6;
constexpr double MIN_LAYER_WIDTH = 1e-6;
constexpr double SLENDERNESS_LIMIT = 8.0;
constexpr double TRAVEL_TOLERANCE = 1e-6;

// Layer key: the height rounded to 6 decimals, -0.0 folded into 0.0.
double z_key(double z) { return pynum::round_to(z, 6) + 0.0; }

std::string count_text(int count) { return pynum::str(count); }

Json optional_json(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

using gw::convex_hull;
using gw::crosses;

std::array<double, 4> geometry_bounds(const GEOSGeometry* g) { return gw::bounds(g); }

using Polyline = std::vector<Point2>;

struct Layer {
    double key = 0.0;
    std::vector<Polyline> polylines;
    // Built in parallel, one layer per task:
    gw::Geom material;
    double area = 0.0;
    double width = 0.0;               // the smaller side of the bounding box
    std::optional<Point2> centroid;
    gw::Geom grown_hull;              // convex hull grown by 1e-7 mm
    // What the layers above read of this one, as plain bytes (no geometry is read by two threads).
    bool empty = true;
    gw::Wkb material_wkb;
    gw::Wkb grown_hull_wkb;
    // Support by the layers just below (examined layers only):
    bool examined = false;
    double ratio = 0.0;
    bool centroid_covered = false;
    // Checks the geometry library could not complete on this layer, even after repairing its
    // input: the layer is then reported as not checked, never as passed or failed.
    bool material_failed = false;
    bool support_unchecked = false;
    bool travels_unchecked = false;
};

// "Слой Z=640 мм не проверен: " + what was not done.
std::string unchecked_text(double key, const char* check) {
    return "Слой Z=" + pynum::format_g(key) + " мм не проверен: " + check + " не выполнена.";
}


// Printed polylines per layer key: runs of same-height printing moves that join end to start.
std::map<double, std::vector<Polyline>> printed_polylines(const std::vector<ToolpathMove>& moves) {
    std::map<double, std::vector<Polyline>> layers;
    const ToolpathMove* previous = nullptr;
    std::optional<double> active_z;
    Polyline active_points;
    auto flush = [&] {
        if (active_z && active_points.size() >= 2) layers[*active_z].push_back(std::move(active_points));
        active_z.reset();
        active_points = Polyline();
    };
    for (const ToolpathMove& move : moves) {
        const bool adds = previous != nullptr && move.printing && previous->z == move.z &&
                          (std::abs(move.x - previous->x) > MIN_SEGMENT_STEP ||
                           std::abs(move.y - previous->y) > MIN_SEGMENT_STEP);
        if (adds) {
            const double key = z_key(move.z);
            const Point2 first{previous->x, previous->y};
            const Point2 second{move.x, move.y};
            if (active_z && *active_z == key && !active_points.empty() && active_points.back() == first) {
                active_points.push_back(second);
            } else {
                flush();
                active_z = key;
                active_points = {first, second};
            }
        } else {
            flush();
        }
        previous = &move;
    }
    flush();
    return layers;
}

gw::Geom bead_of(const Polyline& polyline, double half_width) {
    gw::Geom line = gw::make_linestring(polyline);
    return gw::buffer_with_style(line.get(), half_width, 16, gw::Cap::Flat, gw::Join::Mitre, 5.0);
}

// The union of a layer's beads, in the order of its polylines.
gw::Geom layer_material(std::vector<gw::Geom> beads) {
    gw::Geom collection = gw::make_collection(GEOS_GEOMETRYCOLLECTION, std::move(beads));
    return gw::unary_union(collection.get());
}

// The polygons of a layer's material with their boxes. A travel crosses the material exactly when
// it crosses the polygons whose boxes its own box meets: it does not touch the others, so they
// add neither interior nor boundary along it. Testing those alone spares the full relate of a
// layer of several models for a travel within one.
class MaterialParts {
public:
    // Without parts (a single polygon, or parts that cannot be read) the whole material is tested.
    explicit MaterialParts(const GEOSGeometry* material) {
        try {
            if (gw::type_id(material) != GEOS_MULTIPOLYGON) return;
            const int n = gw::num_geometries(material);
            for (int i = 0; i < n; ++i) {
                const GEOSGeometry* part = gw::geometry_n(material, i);
                if (!gw::is_empty(part)) parts_.push_back({part, gw::bounds(part)});
            }
        } catch (const std::exception&) {
            parts_.clear();
        }
    }

    // The polygons near the travel as one multi-polygon; null when that would be all of them or
    // when it cannot be built.
    gw::Geom near(Point2 from, Point2 to) const {
        try {
            return pick(from, to);
        } catch (const std::exception&) {
            return nullptr;
        }
    }

private:
    gw::Geom pick(Point2 from, Point2 to) const {
        const double xmin = std::min(from.x, to.x), xmax = std::max(from.x, to.x);
        const double ymin = std::min(from.y, to.y), ymax = std::max(from.y, to.y);
        std::vector<const GEOSGeometry*> picked;
        for (const Part& part : parts_) {
            const auto& b = part.box;
            if (b[0] > xmax || b[2] < xmin || b[1] > ymax || b[3] < ymin) continue;
            picked.push_back(part.geom);
        }
        if (parts_.size() < 2 || picked.size() == parts_.size()) return nullptr;
        std::vector<gw::Geom> members;
        members.reserve(picked.size());
        for (const GEOSGeometry* part : picked) members.push_back(gw::clone(part));
        return gw::make_collection(GEOS_MULTIPOLYGON, std::move(members));
    }

    struct Part {
        const GEOSGeometry* geom;
        std::array<double, 4> box;
    };
    std::vector<Part> parts_;
};

// Whether a travel crosses the material, from the prepared indexes where they tell it: a travel
// the material covers does not reach outside it, and one that does reach outside from an end in
// the interior passes through both. Unknown (the full test decides) when neither end is inside.
std::optional<bool> crossing_from_inside(const gw::Prepared& material, const GEOSGeometry* segment, Point2 from,
                                         Point2 to) {
    try {
        if (material.covers(segment)) return false;
        for (const Point2 end : {from, to}) {
            const gw::Geom point = gw::make_point(end);
            if (material.contains_properly(point.get())) return true;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The same-height travels of every layer, in toolpath order.
struct LayerTravels {
    std::vector<std::vector<std::array<Point2, 2>>> travels;  // of some length
    std::vector<char> any;                                    // a travel of any length at all
};

LayerTravels layer_travels(const std::vector<ToolpathMove>& moves, const std::vector<Layer>& layers) {
    std::map<double, std::size_t> layer_of_key;
    for (std::size_t i = 0; i < layers.size(); ++i) layer_of_key.emplace(layers[i].key, i);
    LayerTravels out{std::vector<std::vector<std::array<Point2, 2>>>(layers.size()), std::vector<char>(layers.size(), 0)};
    const ToolpathMove* previous = nullptr;
    for (const ToolpathMove& move : moves) {
        if (previous != nullptr && !move.printing && std::abs(move.z - previous->z) < TRAVEL_TOLERANCE) {
            const double key = z_key(move.z);
            const auto it = std::isnan(key) ? layer_of_key.end() : layer_of_key.find(key);
            if (it != layer_of_key.end()) {
                out.any[it->second] = 1;
                if (std::hypot(move.x - previous->x, move.y - previous->y) > TRAVEL_TOLERANCE) {
                    out.travels[it->second].push_back({Point2{previous->x, previous->y}, Point2{move.x, move.y}});
                }
            }
        }
        previous = &move;
    }
    return out;
}

// The travels of one layer that cross its material; `unchecked` is set when the geometry
// library stopped the count (the travels counted so far stand). A travel that does not even meet
// the material cannot cross it, so the prepared overlap test spares most full crossing tests.
int count_unsafe_travels(const GEOSGeometry* material, const std::vector<std::array<Point2, 2>>& travels,
                         bool& unchecked) {
    int count = 0;
    if (travels.empty()) return count;
    std::optional<gw::Prepared> prepared;
    try {
        prepared.emplace(material);
    } catch (const std::exception&) {
    }
    const MaterialParts parts(material);
    for (const auto& [from, to] : travels) {
        gw::Geom segment = gw::make_linestring({from, to});
        if (prepared) {
            bool meets = true;
            try {
                meets = prepared->intersects(segment.get());
            } catch (const std::exception&) {
            }
            if (!meets) continue;
            if (const std::optional<bool> crossing = crossing_from_inside(*prepared, segment.get(), from, to)) {
                if (*crossing) ++count;
                continue;
            }
        }
        const gw::Geom near = parts.near(from, to);
        try {
            if (crosses(segment.get(), near ? near.get() : material)) ++count;
        } catch (const gw::GeosError&) {
            unchecked = true;
            return count;
        }
    }
    return count;
}

std::string mm_text(double value) { return pynum::format_g(pynum::round_to(value, 1), 12) + " мм"; }

// "wall.stl: X 12000 мм > 3000 мм; ..." for every model that leaves the work area, the head
// envelope counted when it is what failed; empty when no model does.
std::string models_outside_text(const SafetyOptions& options, bool with_head) {
    const auto& area = *options.workspace_bounds;
    const double gap = options.head_safety_gap_mm;
    const double head_low[2] = {with_head ? options.head_left_mm + gap : 0.0, with_head ? options.head_front_mm + gap : 0.0};
    const double head_high[2] = {with_head ? options.head_right_mm + gap : 0.0, with_head ? options.head_back_mm + gap : 0.0};
    std::string text;
    for (const workspace_clip::ModelExtent& model : options.models) {
        const auto& b = model.bounds;
        std::string sides;
        auto add = [&sides](std::string side) { sides += (sides.empty() ? "" : ", ") + side; };
        auto planar = [&](const char* axis, double low, double high, double limit_low, double limit_high, double head_lo,
                          double head_hi) {
            // A model longer than the area is told by its length, wherever it stands.
            if (high - low > limit_high - limit_low + HEIGHT_TOLERANCE) {
                add(std::string(axis) + " " + mm_text(high - low) + " > " + mm_text(limit_high - limit_low));
                return;
            }
            if (low < limit_low - HEIGHT_TOLERANCE) {
                add(std::string(axis) + " " + mm_text(low) + " < " + mm_text(limit_low));
            } else if (low - head_lo < limit_low - HEIGHT_TOLERANCE) {
                add(std::string(axis) + " " + mm_text(low) + " − голова " + mm_text(head_lo) + " < " + mm_text(limit_low));
            }
            if (high > limit_high + HEIGHT_TOLERANCE) {
                add(std::string(axis) + " " + mm_text(high) + " > " + mm_text(limit_high));
            } else if (high + head_hi > limit_high + HEIGHT_TOLERANCE) {
                add(std::string(axis) + " " + mm_text(high) + " + голова " + mm_text(head_hi) + " > " + mm_text(limit_high));
            }
        };
        planar("X", b[0], b[3], area[0], area[1], head_low[0], head_high[0]);
        planar("Y", b[1], b[4], area[2], area[3], head_low[1], head_high[1]);
        if (options.workspace_z_mm) {
            if (b[2] < -HEIGHT_TOLERANCE) {
                add("Z " + mm_text(b[2]) + " < " + mm_text(0.0));
            } else if (b[5] > *options.workspace_z_mm + HEIGHT_TOLERANCE) {
                add("Z " + mm_text(b[5]) + " > " + mm_text(*options.workspace_z_mm));
            }
        }
        if (!sides.empty()) text += (text.empty() ? "" : "; ") + model.name + ": " + sides;
    }
    return text.empty() ? text : text + ".";
}

void check_work_area(const std::vector<ToolpathMove>& moves, const SafetyOptions& options,
                     ToolpathSafetyReport& report) {
    const auto& bounds = *options.workspace_bounds;
    const double xmin = bounds[0], xmax = bounds[1], ymin = bounds[2], ymax = bounds[3];
    const double gap = options.head_safety_gap_mm;
    for (const ToolpathMove& move : moves) {
        const double x = move.x, y = move.y, z = move.z;
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
            ++report.workspace_violations;
            continue;
        }
        if (x < xmin || x > xmax || y < ymin || y > ymax) ++report.workspace_violations;
        if (options.workspace_z_mm &&
            (z < -HEIGHT_TOLERANCE || z > *options.workspace_z_mm + HEIGHT_TOLERANCE)) {
            ++report.workspace_violations;
        }
        if (x - options.head_left_mm - gap < xmin || x + options.head_right_mm + gap > xmax ||
            y - options.head_front_mm - gap < ymin || y + options.head_back_mm + gap > ymax) {
            ++report.head_clearance_violations;
        }
    }
    if (report.workspace_violations > 0) {
        report.errors.push_back("Траектория выходит за рабочую область: " +
                                count_text(report.workspace_violations) + " точек.");
    }
    if (report.head_clearance_violations > 0) {
        report.errors.push_back("Габариты печатающей головы с выбранным профилем выходят за рабочую область.");
    }
    if (report.workspace_violations > 0 || report.head_clearance_violations > 0) {
        const std::string models = models_outside_text(options, report.head_clearance_violations > 0);
        if (!models.empty()) report.errors.back() += " " + models;
    }
}

}  // namespace

Json ToolpathSafetyReport::to_dict() const {
    Json out = Json::object();
    out["safe"] = safe();
    out["workspace_violations"] = workspace_violations;
    out["head_clearance_violations"] = head_clearance_violations;
    out["unsafe_travels"] = unsafe_travels;
    out["unsupported_layers"] = unsupported_layers;
    out["low_overlap_layers"] = low_overlap_layers;
    out["minimum_support_ratio"] = optional_json(minimum_support_ratio);
    out["maximum_centroid_shift_mm"] = maximum_centroid_shift_mm;
    out["centroid_outside_previous_layer"] = centroid_outside_previous_layer;
    out["minimum_layer_width_mm"] = optional_json(minimum_layer_width_mm);
    out["model_height_mm"] = model_height_mm;
    out["slenderness_ratio"] = optional_json(slenderness_ratio);
    out["stability_risk"] = stability_risk;
    out["warnings"] = warnings;
    out["errors"] = errors;
    return out;
}

ToolpathSafetyReport analyze_toolpath_safety(const Toolpath& toolpath, double bead_width_mm,
                                             const SafetyOptions& options) {
    ToolpathSafetyReport report;
    const std::vector<ToolpathMove>& moves = toolpath.moves;
    if (moves.empty()) {
        report.errors.push_back("Траектория пуста: невозможно оценить безопасность печати.");
        return report;
    }
    const double min_support = pynum::py_max(0.0, pynum::py_min(1.0, options.minimum_support_ratio));

    if (options.workspace_bounds) check_work_area(moves, options, report);

    if (!geometry_backend::geos_available()) {
        report.warnings.push_back("Проверка опоры слоёв недоступна: геометрическая библиотека не загружена.");
        return report;
    }

    // Material of every layer, ascending by key; built once for both walks. The layers are
    // independent of each other, so they are built, and then compared with the layers below
    // them, in parallel; the findings are gathered in one pass in height order afterwards.
    const double half_width = pynum::py_max(MIN_BEAD_WIDTH, bead_width_mm) / 2.0;
    std::vector<Layer> layers;
    {
        auto polylines = printed_polylines(moves);
        layers.reserve(polylines.size());
        for (auto& [key, lines] : polylines) {
            Layer layer;
            layer.key = key;
            layer.polylines = std::move(lines);
            layers.push_back(std::move(layer));
        }
    }
    // One task per bead: a layer of several models has many times the beads of a small one, so
    // tasks of whole layers would leave most threads idle behind the largest. The task that
    // makes a layer's last bead unites them; a layer whose bead cannot be made is not checked,
    // as when its union fails.
    std::vector<std::size_t> first_bead(layers.size() + 1, 0);
    for (std::size_t i = 0; i < layers.size(); ++i) first_bead[i + 1] = first_bead[i] + layers[i].polylines.size();
    std::vector<gw::Geom> beads(first_bead.back());
    std::vector<char> bead_failed(beads.size(), 0);
    std::vector<std::atomic<std::size_t>> beads_left(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) beads_left[i] = layers[i].polylines.size();
    auto finish_layer = [&](std::size_t index) {
        Layer& layer = layers[index];
        try {
            const auto failed_begin = bead_failed.begin() + static_cast<std::ptrdiff_t>(first_bead[index]);
            const auto failed_end = bead_failed.begin() + static_cast<std::ptrdiff_t>(first_bead[index + 1]);
            if (std::find(failed_begin, failed_end, 1) != failed_end) throw gw::GeosError("buffer failed");
            const auto own_beads = beads.begin() + static_cast<std::ptrdiff_t>(first_bead[index]);
            layer.material = layer_material(
                {std::make_move_iterator(own_beads),
                 std::make_move_iterator(own_beads + static_cast<std::ptrdiff_t>(layer.polylines.size()))});
            layer.polylines = {};
            layer.area = gw::area(layer.material.get());
            const auto b = geometry_bounds(layer.material.get());
            layer.width = pynum::py_min(b[2] - b[0], b[3] - b[1]);
            if (!gw::is_empty(layer.material.get())) {
                layer.centroid = gw::point_xy(gw::centroid(layer.material.get()).get());
                gw::Geom hull = convex_hull(layer.material.get());
                layer.grown_hull = gw::buffer(hull.get(), HULL_GROWTH);
                layer.empty = false;
                layer.material_wkb = gw::to_wkb(layer.material.get());
                layer.grown_hull_wkb = gw::to_wkb(layer.grown_hull.get());
            }
        } catch (const gw::GeosError&) {
            const double key = layer.key;
            layer = Layer{};
            layer.key = key;
            layer.material_failed = true;
        }
    };
    std::mutex done_mutex;
    std::condition_variable done_changed;
    std::vector<char> done(layers.size(), 0);
    std::atomic<bool> abandoned{false};
    auto mark_done = [&](std::size_t index) {
        {
            std::lock_guard lock(done_mutex);
            done[index] = 1;
        }
        done_changed.notify_all();
    };
    // A task that failed leaves its layer unfinished: nobody waits for it any more.
    auto abandon = [&] {
        {
            std::lock_guard lock(done_mutex);
            abandoned = true;
        }
        done_changed.notify_all();
    };
    auto wait_done = [&](std::size_t index) {
        std::unique_lock lock(done_mutex);
        done_changed.wait(lock, [&] { return done[index] != 0 || abandoned; });
    };
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].polylines.empty()) {
            finish_layer(i);
            done[i] = 1;
        }
    }
    // Support of each layer by one single layer among those just below it, nearest first.
    std::vector<double> keys(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) keys[i] = layers[i].key;
    const double vertical_window = pynum::py_max(1.0, 1.5 * bead_width_mm);
    auto support = [&](std::size_t index) {
        Layer& current = layers[index];
        const double z = current.key;
        if (current.material_failed) {
            current.support_unchecked = true;
            return;
        }
        if (!(current.area > MIN_EXAMINED_AREA)) return;
        std::vector<std::size_t> candidates;
        for (std::size_t below = index; below-- > 0;) {
            const double gap = z - keys[below];
            if (!(gap <= vertical_window)) break;
            if (gap > 0.0) {
                wait_done(below);
                if (abandoned) return;
                candidates.push_back(below);
            }
        }
        if (candidates.empty()) return;
        double best_overlap_area = 0.0;
        bool centroid_covered = false;
        bool candidate_unknown = false;
        try {
            gw::Geom centroid_point;
            if (current.centroid) centroid_point = gw::make_point(*current.centroid);
            for (std::size_t candidate_index : candidates) {
                const Layer& candidate = layers[candidate_index];
                candidate_unknown = candidate_unknown || candidate.material_failed;
                if (candidate.empty) continue;
                if (!centroid_covered && centroid_point) {
                    const gw::Geom hull = gw::from_wkb(candidate.grown_hull_wkb);
                    centroid_covered = gw::covers(hull.get(), centroid_point.get());
                }
                const gw::Geom below = gw::from_wkb(candidate.material_wkb);
                gw::Geom overlap = gw::intersection(current.material.get(), below.get());
                const double overlap_area = gw::area(overlap.get());
                if (overlap_area > best_overlap_area) best_overlap_area = overlap_area;
                if (min_support > 0.0 && best_overlap_area / current.area + RATIO_TOLERANCE >= min_support) break;
            }
        } catch (const gw::GeosError&) {
            current.support_unchecked = true;
            return;
        }
        const double ratio = best_overlap_area / current.area;
        // A lower layer whose material is unknown may be the one that carries this layer: a
        // finding against it cannot be told from a gap in the check.
        const bool finding = (min_support > 0.0 && ratio + RATIO_TOLERANCE < min_support) || !centroid_covered;
        if (candidate_unknown && finding) {
            current.support_unchecked = true;
            return;
        }
        current.examined = true;
        current.ratio = ratio;
        current.centroid_covered = centroid_covered;
    };

    // One pass of tasks: the beads, then per layer its support and its travels. A layer's task
    // waits for the materials it reads, which the bead tasks before it (all started by then)
    // finish; its own material is read by this task alone.
    const LayerTravels travels = layer_travels(moves, layers);
    std::vector<int> unsafe(layers.size(), 0);
    std::vector<char> travels_stopped(layers.size(), 0);
    parallel::for_each_index(beads.size() + layers.size(), [&](std::size_t k) {
        if (k < beads.size()) {
            const std::size_t index = static_cast<std::size_t>(
                                          std::upper_bound(first_bead.begin(), first_bead.end(), k) - first_bead.begin()) - 1;
            try {
                try {
                    beads[k] = bead_of(layers[index].polylines[k - first_bead[index]], half_width);
                } catch (const gw::GeosError&) {
                    bead_failed[k] = 1;
                }
                if (beads_left[index].fetch_sub(1, std::memory_order_acq_rel) == 1) {
                    finish_layer(index);
                    mark_done(index);
                }
            } catch (...) {
                abandon();
                throw;
            }
            return;
        }
        const std::size_t index = k - beads.size();
        wait_done(index);
        if (abandoned) return;
        support(index);
        if (abandoned) return;
        const Layer& layer = layers[index];
        if (!layer.material_failed && !layer.empty) {
            bool stopped = false;
            unsafe[index] = count_unsafe_travels(layer.material.get(), travels.travels[index], stopped);
            travels_stopped[index] = stopped ? 1 : 0;
        }
        // The layers above read this one's copies; its own geometry is freed here, on this thread,
        // instead of one after another once the pass is over.
        layers[index].material.reset();
        layers[index].grown_hull.reset();
    });
    std::optional<Point2> previous_centroid;
    for (const Layer& layer : layers) {
        if (layer.examined) {
            report.minimum_support_ratio =
                report.minimum_support_ratio ? pynum::py_min(*report.minimum_support_ratio, layer.ratio) : layer.ratio;
            if (min_support > 0.0 && layer.ratio + RATIO_TOLERANCE < min_support) {
                ++report.low_overlap_layers;
                if (layer.ratio <= UNSUPPORTED_RATIO) ++report.unsupported_layers;
            }
            if (!layer.centroid_covered) ++report.centroid_outside_previous_layer;
        }
        if (layer.centroid) {
            if (previous_centroid) {
                report.maximum_centroid_shift_mm = pynum::py_max(
                    report.maximum_centroid_shift_mm,
                    std::hypot(layer.centroid->x - previous_centroid->x, layer.centroid->y - previous_centroid->y));
            }
            previous_centroid = layer.centroid;
        }
    }

    if (!layers.empty()) {
        report.model_height_mm = layers.back().key - layers.front().key;
        std::optional<double> minimum_width;
        for (const Layer& layer : layers) {
            const double width = layer.width;
            if (width > MIN_LAYER_WIDTH && (!minimum_width || width < *minimum_width)) minimum_width = width;
        }
        if (minimum_width) {
            report.minimum_layer_width_mm = minimum_width;
            report.slenderness_ratio = report.model_height_mm / *minimum_width;
        }
    }

    if (report.unsupported_layers > 0) {
        report.errors.push_back("Нет материала под печатаемым слоем: " + count_text(report.unsupported_layers) +
                                " слоёв.");
    }
    if (report.low_overlap_layers > 0) {
        report.warnings.push_back("Малое перекрытие с ближайшими нижними слоями: " +
                                  count_text(report.low_overlap_layers) + " слоёв.");
    }
    if (report.unsupported_layers > 0) {
        report.stability_risk = "критический";
    } else if (report.centroid_outside_previous_layer > 0) {
        report.stability_risk = "повышенный";
        report.warnings.push_back("Центр материала вышел за контур предыдущего слоя: " +
                                  count_text(report.centroid_outside_previous_layer) + " слоёв.");
    } else if (report.slenderness_ratio && *report.slenderness_ratio > SLENDERNESS_LIMIT) {
        report.stability_risk = "повышенный";
        report.warnings.push_back("Высокая гибкость модели: отношение высоты к минимальной ширине " +
                                  pynum::format_fixed(*report.slenderness_ratio, 2) + ".");
    } else if (std::none_of(layers.begin(), layers.end(), [](const Layer& l) { return l.support_unchecked; })) {
        report.stability_risk = "низкий";
    }
    // With a layer left unchecked and nothing found elsewhere the risk stays undetermined.
    for (const Layer& layer : layers) {
        if (layer.support_unchecked) report.warnings.push_back(unchecked_text(layer.key, "проверка опоры"));
    }

    for (std::size_t i = 0; i < layers.size(); ++i) {
        report.unsafe_travels += unsafe[i];
        if (travels_stopped[i] || (layers[i].material_failed && travels.any[i])) layers[i].travels_unchecked = true;
    }
    if (report.unsafe_travels > 0) {
        report.warnings.push_back("Холостые перемещения могут пересечь свежий валик: " +
                                  count_text(report.unsafe_travels) +
                                  ". Увеличьте безопасный подъём или измените порядок печати.");
    }
    for (const Layer& layer : layers) {
        if (layer.travels_unchecked) {
            report.warnings.push_back(unchecked_text(layer.key, "проверка холостых перемещений"));
        }
    }
    return report;
}

}  // namespace murvane::safety_analysis
