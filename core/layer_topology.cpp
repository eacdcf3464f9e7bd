/*
 * Reports how printed layers relate to one another: figures for each region, its support and
 * overhang against the layer before it, and events for splits, merges, islands, holes and thin
 * regions. A mesh is first cut into height bands and sectioned; the resulting contour layers go
 * through the sequence analysis, which also accepts contour layers directly. There the regions are
 * built in parallel, then compared in parallel with the previous non-empty layer, and one serial
 * walk turns the results into ordered events. Height planning comes last because it needs the
 * overhang figures of the finished layer list.
 */
#include "core/layer_topology.h"

#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <numbers>
#include <thread>

#include "core/adaptive_layer.h"
#include "core/errors.h"
#include "core/geometry_backend.h"
#include "core/mesh_slicer.h"
#include "core/pynum.h"

namespace murvane::layer_topology {

namespace {

using geos_wrap::Geom;
using pynum::format_fixed;
using pynum::py_max;
using pynum::py_min;

constexpr double RAD_TO_DEG = 180.0 / std::numbers::pi;

using parallel::worker_count;

// Plain left-to-right addition, so the last digits of a total depend on the order of the parts.
double py_sum(std::span<const double> values) {
    double total = 0.0;
    for (double v : values) total += v;
    return total;
}

// Axis-aligned box that rules out pairs of parts cheaply before the costly overlay calls. The
// comparisons are strict, so boxes that merely touch still go to the exact test.
struct Envelope {
    double xmin = 0.0, ymin = 0.0, xmax = 0.0, ymax = 0.0;
    bool disjoint(const Envelope& o) const {
        return o.xmin > xmax || o.xmax < xmin || o.ymin > ymax || o.ymax < ymin;
    }
};

Envelope envelope_of(const GEOSGeometry* polygon) {
    const std::vector<Point2> shell = geos_wrap::coords(geos_wrap::exterior_ring(polygon));
    // Inverted infinite limits let the first point set all four sides. The outer ring is enough,
    // because holes lie inside it and cannot widen the box.
    Envelope e{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
               -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const Point2& p : shell) {
        e.xmin = std::min(e.xmin, p.x);
        e.ymin = std::min(e.ymin, p.y);
        e.xmax = std::max(e.xmax, p.x);
        e.ymax = std::max(e.ymax, p.y);
    }
    return e;
}

using PreparedGeometry = geos_wrap::Prepared;

void append_event(LayerTopologyReport& report, const LayerTopologySnapshot& snap, const char* kind,
                  std::string message, bool critical) {
    report.events.push_back({.layer_index = snap.index,
                             .z_mm = snap.z_mm,
                             .kind = kind,
                             .message = std::move(message),
                             .critical = critical});
}

// ---- per-layer work of the sequence analysis ----

struct LayerGeometry {
    // Stays false for a layer without material; the comparison and event passes then skip it, and
    // the fields below are not read.
    bool present = false;
    Geom geometry;
    // Borrowed pointers into geometry, as previous_parts are into as_previous. The owning geometry
    // must stay in place for as long as its list is used.
    std::vector<const GEOSGeometry*> parts;
    // A private copy that only the next non-empty layer reads, so that two tasks never touch
    // the same geometry at once.
    Geom as_previous;
    std::vector<const GEOSGeometry*> previous_parts;
    double area = 0.0;
    LayerTopologySnapshot snapshot;
};

// Holds the result for one layer against the previous non-empty one. The first non-empty layer
// keeps these defaults, so it has no support ratio and no overhang. Splits and merges count parts
// with several partners, not the pieces: one part that becomes three gives a split_total of 1.
struct LayerComparison {
    std::optional<double> support_ratio;
    double lateral_offset = 0.0;
    double overhang_angle = 0.0;
    int split_total = 0;
    int merge_total = 0;
    int appeared = 0;
    int disappeared = 0;
};

// Each call writes only to its own slot, which is what allows the layers to be built at the same
// time. The snapshot is taken without a support ratio, because the layer before may not be ready
// yet; the serial walk fills that in later.
void build_layer_geometry(int index, const ContourLayer& layer, LayerGeometry& out) {
    out.geometry = contours_to_material_geometry(layer.contours);
    if (!out.geometry || geos_wrap::is_empty(out.geometry.get())) {
        out.geometry.reset();
        return;
    }
    out.present = true;
    out.parts = detail::polygon_parts(out.geometry.get());
    out.area = geos_wrap::area(out.geometry.get());
    out.snapshot = detail::snapshot(index, layer.z_mm, out.geometry.get(), std::nullopt);
    out.as_previous = geos_wrap::clone(out.geometry.get());
    out.previous_parts = detail::polygon_parts(out.as_previous.get());
}

// Reads the earlier layer through its private copy and the current layer through its own geometry.
// Two comparisons running side by side therefore never share a GEOS object, even when one layer is
// current in one and previous in the other.
LayerComparison compare_layers(const LayerGeometry& previous, const LayerGeometry& current) {
    LayerComparison out;
    const GEOSGeometry* previous_geometry = previous.as_previous.get();
    // Guards the division below. A layer with practically no area keeps an empty support ratio,
    // which is different from a ratio of zero and raises no support event.
    if (current.area > 1e-9) {
        Geom support = geos_wrap::intersection(current.geometry.get(), previous_geometry);
        const double support_area = geos_wrap::area(support.get());
        // Share of the current area that rests on earlier material: 80 mm² of overlap under a 100
        // mm² layer gives 0.8. The clamp absorbs rounding in the overlay, which could push the
        // quotient slightly above 1.
        out.support_ratio = py_max(0.0, py_min(1.0, support_area / current.area));
        out.lateral_offset = detail::maximum_boundary_offset(current.parts, previous_geometry);
        // The floor keeps the angle defined when two layers have the same or a falling height. The
        // angle is measured from the vertical: an offset of 2 mm over a step of 2 mm gives 45
        // degrees, and no offset gives 0.
        const double vertical_step = py_max(1e-9, current.snapshot.z_mm - previous.snapshot.z_mm);
        out.overhang_angle = std::atan2(out.lateral_offset, vertical_step) * RAD_TO_DEG;
    }

    // Overlaps up to this area count as contact noise rather than as a connection. It grows with
    // the smaller layer: areas of 400 and 900 mm² give 0.000004 mm², while small layers use the
    // floor of 0.000001 mm².
    const double overlap_epsilon = py_max(1e-6, py_min(previous.area, current.area) * 1e-8);
    const auto& before = previous.previous_parts;
    const auto& after = current.parts;
    std::vector<Envelope> before_env(before.size());
    std::vector<Envelope> after_env(after.size());
    for (std::size_t i = 0; i < before.size(); ++i) before_env[i] = envelope_of(before[i]);
    for (std::size_t j = 0; j < after.size(); ++j) after_env[j] = envelope_of(after[j]);
    std::vector<int> previous_hits(before.size(), 0);
    std::vector<int> current_hits(after.size(), 0);
    for (std::size_t i = 0; i < before.size(); ++i) {
        for (std::size_t j = 0; j < after.size(); ++j) {
            // Disjoint envelopes have an empty intersection, which never exceeds the epsilon.
            if (before_env[i].disjoint(after_env[j])) continue;
            // The overlay is computed in both argument orders, and each tally uses its own result.
            // Rounding may make the two areas differ slightly, so near the epsilon one side can
            // count a contact that the other does not.
            Geom forward = geos_wrap::intersection(before[i], after[j]);
            if (geos_wrap::area(forward.get()) > overlap_epsilon) ++previous_hits[i];
            Geom backward = geos_wrap::intersection(after[j], before[i]);
            if (geos_wrap::area(backward.get()) > overlap_epsilon) ++current_hits[j];
        }
    }
    // A part of the earlier layer that meets several current parts has split, and one that meets
    // none has ended. The loop after this reads the current parts the same way, as merges and as
    // parts that begin without support.
    for (int hits : previous_hits) {
        if (hits > 1) ++out.split_total;
        if (hits == 0) ++out.disappeared;
    }
    for (int hits : current_hits) {
        if (hits > 1) ++out.merge_total;
        if (hits == 0) ++out.appeared;
    }
    return out;
}

// Upper middle value of the positive rises between consecutive snapshots; 20 without any.
double inferred_layer_height(const std::vector<LayerTopologySnapshot>& layers) {
    std::vector<double> differences;
    for (std::size_t i = 1; i < layers.size(); ++i) {
        // Height steps that are zero or negative are left out, so repeated or unordered heights
        // cannot pull the result down to nothing.
        if (layers[i].z_mm > layers[i - 1].z_mm + 1e-9) differences.push_back(layers[i].z_mm - layers[i - 1].z_mm);
    }
    if (differences.empty()) return 20.0;
    std::sort(differences.begin(), differences.end());
    // With an even count this takes the higher of the two middle values: rises of 2, 2, 3 and 4
    // give index 2 and so 3. No averaging means that the result is a step that really occurs.
    return differences[differences.size() / 2];
}

// An explicit zero counts as not given and yields the fallback, so zero cannot be used to ask for
// a zero height.
double given_or(const std::optional<double>& value, double fallback) {
    return value.has_value() && *value != 0.0 ? *value : fallback;
}

// Needs the complete layer list, with overhang angles and offsets already filled in. It writes the
// recommendations back into that list and appends its own events.
void plan_heights(LayerTopologyReport& report, const SequenceOptions& options, double bead_width) {
    // With a nominal height of 20 and nothing else given, the minimum height and the largest step
    // both become 5. The floors of 0.001 keep the planner's heights positive whatever the options
    // hold.
    const double nominal = py_max(0.001, given_or(options.nominal_layer_height_mm, inferred_layer_height(report.layers)));
    const double minimum_height = py_max(0.001, given_or(options.minimum_layer_height_mm, nominal * 0.25));
    // Unlike the heights, an explicit zero is kept here as a real value. Without one, a bead of 10
    // mm and a support ratio of 0.5 give an overlap of 5 mm.
    const double overlap = options.minimum_overlap_mm.has_value() ? *options.minimum_overlap_mm
                                                                  : bead_width * options.minimum_support_ratio;
    const double step = py_max(0.001, given_or(options.maximum_height_step_mm, nominal * 0.25));

    std::vector<adaptive_layer::OverhangConstraint> constraints;
    constraints.reserve(report.layers.size());
    for (const LayerTopologySnapshot& s : report.layers) {
        constraints.push_back({.layer_index = s.index,
                               .z_mm = s.z_mm,
                               .angle_from_vertical_deg = s.overhang_angle_deg,
                               .lateral_offset_mm = s.lateral_offset_mm});
    }
    const auto plan = adaptive_layer::plan_adaptive_layer_heights(
        constraints, {.nominal_height_mm = nominal,
                      .minimum_height_mm = minimum_height,
                      .maximum_height_mm = nominal,
                      .bead_width_mm = bead_width,
                      .minimum_overlap_mm = overlap,
                      .maximum_height_step_mm = step});

    // Recommendations are matched to layers by position, so the plan must keep the order of the
    // constraints and must not be longer than the layer list.
    for (std::size_t i = 0; i < plan.size(); ++i) {
        report.layers[i].recommended_layer_height_mm = plan[i].recommended_height_mm;
        report.layers[i].overhang_category = plan[i].category;
    }
    // These events are added after those of the whole sequence walk, so the event list as a whole
    // is not sorted by layer. Any category not named below yields no event.
    for (const auto& rec : plan) {
        LayerTopologyEvent event{.layer_index = rec.layer_index, .z_mm = rec.z_mm};
        if (rec.category == "adaptive") {
            event.kind = "adaptive_overhang";
            event.message = "Нависание " + format_fixed(rec.angle_from_vertical_deg, 1) +
                            "°: рекомендуемая высота слоя " + format_fixed(rec.recommended_height_mm, 2) + " мм.";
        } else if (rec.category == "transition") {
            event.kind = "adaptive_transition";
            event.message = "Плавный переход к адаптивной зоне: рекомендуемая высота слоя " +
                            format_fixed(rec.recommended_height_mm, 2) + " мм.";
        } else if (rec.category == "critical") {
            event.kind = "critical_overhang";
            event.message = "Нависание " + format_fixed(rec.angle_from_vertical_deg, 1) +
                            "° требует слоя ниже допустимого минимума " + format_fixed(minimum_height, 2) + " мм.";
            event.critical = true;
        } else {
            continue;
        }
        report.events.push_back(std::move(event));
    }
}

}  // namespace

// ======================================================================================
// Records
// ======================================================================================

std::vector<LayerTopologyEvent> LayerTopologyReport::critical_events() const {
    // Returns copies in report order, so the result stays usable after the report is gone.
    std::vector<LayerTopologyEvent> out;
    for (const auto& e : events) {
        if (e.critical) out.push_back(e);
    }
    return out;
}

namespace {
// Counts events, not components. The sequence walk adds at most one event of each counted kind per
// layer, so three islands appearing in one layer count once. The kind must match the text passed
// to append_event exactly, or the count drops to zero.
int count_kind(const std::vector<LayerTopologyEvent>& events, std::string_view kind) {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.kind == kind; }));
}
}  // namespace

int LayerTopologyReport::split_count() const { return count_kind(events, "split"); }
int LayerTopologyReport::merge_count() const { return count_kind(events, "merge"); }
int LayerTopologyReport::unsupported_island_count() const { return count_kind(events, "unsupported_island"); }

// ======================================================================================
// Material geometry
// ======================================================================================

Geom contours_to_material_geometry(const Contours& contours) {
    // Null means that GEOS is not loaded, while a layer without material gives an empty geometry.
    // Callers have to test for both.
    if (!geometry_backend::geos_available()) return nullptr;
    // Outlines are combined by symmetric difference, so nesting decides what is solid, regardless
    // of winding direction: a 4 × 4 square inside a 10 × 10 one leaves 100 - 16 = 84 mm². A third
    // outline inside the hole would be solid again.
    Geom region = geos_wrap::make_collection(GEOS_GEOMETRYCOLLECTION, {});
    for (const Contour& contour : contours) {
        std::vector<Point2> points(contour.begin(), contour.end());
        // The closing point is removed before the size test, so that an outline such as A, B, A
        // counts as two points and is skipped.
        if (points.size() > 1 && points.front() == points.back()) points.pop_back();
        if (points.size() < 3) continue;
        try {
            Geom polygon = geos_wrap::make_polygon(points);
            // A self-crossing outline counts by its repaired area, not as drawn.
            if (!geos_wrap::is_valid(polygon.get())) polygon = geos_wrap::buffer(polygon.get(), 0.0);
            if (geos_wrap::is_empty(polygon.get()) || geos_wrap::area(polygon.get()) <= 1e-9) continue;
            // The old region is replaced only once the new one exists, so an error here costs this
            // contour and nothing else.
            region = geos_wrap::sym_difference(region.get(), polygon.get());
        } catch (const errors::Error&) {
            // This contour only; the region built so far stays.
        }
    }
    if (!geos_wrap::is_empty(region.get())) {
        std::vector<Geom> members;
        // Keeps polygons only; stray lines or points left by the overlays are dropped. The parts
        // are cloned because the new collection takes ownership, while the originals still belong
        // to region. The union then joins polygons that share an edge, so they count as one
        // component.
        for (const GEOSGeometry* part : detail::polygon_parts(region.get())) members.push_back(geos_wrap::clone(part));
        Geom parts = geos_wrap::make_collection(GEOS_GEOMETRYCOLLECTION, std::move(members));
        region = geos_wrap::unary_union(parts.get());
    }
    return region;
}

namespace detail {

namespace {
// Walks nested collections down to single polygons and ignores empty members, lines and points.
// The collected pointers belong to the geometry passed in and must not outlive it.
void collect_parts(const GEOSGeometry* g, std::vector<const GEOSGeometry*>& out) {
    if (geos_wrap::is_empty(g)) return;
    const int type = geos_wrap::type_id(g);
    if (type == GEOS_POLYGON) {
        out.push_back(g);
    } else if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
        const int n = geos_wrap::num_geometries(g);
        for (int i = 0; i < n; ++i) collect_parts(geos_wrap::geometry_n(g, i), out);
    }
}
}  // namespace

std::vector<const GEOSGeometry*> polygon_parts(const GEOSGeometry* g) {
    std::vector<const GEOSGeometry*> out;
    if (g != nullptr) collect_parts(g, out);
    return out;
}

// Takes the shortest side of each part's smallest enclosing rectangle, then the smallest such side
// over the parts: a 30 × 4 strip gives 4. This measures the overall extent of a part, so a narrow
// neck within a wide part does not lower it. Without a measurable part the result is empty.
std::optional<double> estimated_min_width(std::span<const GEOSGeometry* const> parts) {
    std::optional<double> best;
    for (const GEOSGeometry* part : parts) {
        try {
            Geom rectangle = geos_wrap::minimum_rotated_rectangle(part);
            // A rectangle collapsed into a line or a point has no outer ring to measure.
            if (geos_wrap::type_id(rectangle.get()) != GEOS_POLYGON) continue;
            const std::vector<Point2> ring = geos_wrap::coords(geos_wrap::exterior_ring(rectangle.get()));
            // At least two points are needed, since the side count subtracts one from the ring
            // size. A closed rectangle has five points with the first repeated, which gives four
            // sides.
            if (ring.size() < 2) continue;
            std::optional<double> width;
            const std::size_t sides = std::min<std::size_t>(4, ring.size() - 1);
            for (std::size_t i = 0; i < sides; ++i) {
                const double dx = ring[i + 1].x - ring[i].x;
                const double dy = ring[i + 1].y - ring[i].y;
                const double length = std::sqrt(dx * dx + dy * dy);
                if (length > 1e-9 && (!width || length < *width)) width = length;
            }
            if (width && (!best || *width < *best)) best = width;
        } catch (const errors::Error&) {
            // This part only.
        }
    }
    return best;
}

// Totals come from the polygon parts, while the centroid comes from the geometry as a whole. For a
// null or empty geometry the counts and totals are zero and the centroid keeps its default.
LayerTopologySnapshot snapshot(int index, double z_mm, const GEOSGeometry* geometry,
                               std::optional<double> support_ratio) {
    const std::vector<const GEOSGeometry*> parts = polygon_parts(geometry);
    LayerTopologySnapshot out;
    out.index = index;
    out.z_mm = z_mm;
    std::vector<double> areas;
    std::vector<double> lengths;
    int holes = 0;
    for (const GEOSGeometry* part : parts) {
        areas.push_back(geos_wrap::area(part));
        // For a polygon, GEOS length includes the inner rings, so hole edges are part of the
        // perimeter.
        lengths.push_back(geos_wrap::length(part));
        holes += geos_wrap::num_interior_rings(part);
    }
    out.component_count = static_cast<int>(parts.size());
    out.hole_count = holes;
    out.area_mm2 = py_sum(areas);
    out.perimeter_mm = py_sum(lengths);
    if (geometry != nullptr && !geos_wrap::is_empty(geometry)) {
        Geom c = geos_wrap::centroid(geometry);
        const Point2 p = geos_wrap::point_xy(c.get());
        out.centroid_x = p.x;
        out.centroid_y = p.y;
    }
    out.estimated_min_width_mm = estimated_min_width(parts);
    out.support_ratio = support_ratio;
    return out;
}

// Spacing that thins the boundary points to about max_samples: 2500 points with a limit of 1000
// give 2.5, rounded up to every third point. A limit of zero or less is treated as 1, and the
// result is at least 1, so the sampling loop always advances.
std::size_t boundary_sample_stride(std::size_t point_count, long long max_samples) {
    const double limit = static_cast<double>(std::max<long long>(1, max_samples));
    const double stride = std::ceil(static_cast<double>(point_count) / limit);
    return std::max<std::size_t>(1, static_cast<std::size_t>(stride));
}

// Finds the farthest distance from a sampled boundary vertex of the current parts to the earlier
// material. Points above that material have distance 0, so only overhanging ones count. Vertices
// alone are tested, not the edges between them. Without earlier material the offset is 0.
double maximum_boundary_offset(std::span<const GEOSGeometry* const> parts,
                               const GEOSGeometry* previous_geometry, long long max_samples) {
    if (!geometry_backend::geos_available() || previous_geometry == nullptr ||
        geos_wrap::is_empty(previous_geometry)) {
        return 0.0;
    }
    std::vector<std::vector<Point2>> rings;
    for (const GEOSGeometry* part : parts) {
        rings.push_back(geos_wrap::coords(geos_wrap::exterior_ring(part)));
        const int holes = geos_wrap::num_interior_rings(part);
        for (int i = 0; i < holes; ++i) rings.push_back(geos_wrap::coords(geos_wrap::interior_ring_n(part, i)));
    }
    std::size_t point_count = 0;
    for (const auto& ring : rings) point_count += ring.size();
    const std::size_t stride = boundary_sample_stride(point_count, max_samples);
    // Prepared once because every sample is measured against the same geometry. The prepared form
    // refers to previous_geometry, which has to outlive it.
    const PreparedGeometry previous(previous_geometry);
    double best = 0.0;
    for (const auto& ring : rings) {
        // The stride restarts in each ring, so even a small hole contributes its first point. The
        // total may therefore exceed max_samples slightly when there are many rings.
        for (std::size_t i = 0; i < ring.size(); i += stride) {
            Geom point = geos_wrap::make_point(ring[i]);
            best = py_max(best, previous.distance(point.get()));
        }
    }
    return best;
}


}  // namespace detail

// ======================================================================================
// Sequence analysis
// ======================================================================================

LayerTopologyReport analyze_layer_sequence(std::span<const ContourLayer> layers, const SequenceOptions& options) {
    if (!geometry_backend::geos_available()) {
        throw errors::RuntimeError("Для анализа слоёв не загружена геометрическая библиотека GEOS");
    }
    LayerTopologyReport report;
    const double bead_width = py_max(0.001, options.bead_width_mm);
    // A limit of 0 disables the low-support event, because the ratio is never negative and the
    // test is strict.
    const double support_limit = py_max(0.0, py_min(1.0, options.minimum_support_ratio));

    // Each layer's region and figures, then each layer against the previous non-empty one: both
    // independent per layer. Events need the order, so they come from one walk afterwards.
    const std::size_t n = layers.size();
    // Sized in full before the tasks start, so each one can write to its own element and the
    // addresses stay valid for the rest of the analysis.
    std::vector<LayerGeometry> geometry(n);
    const auto built = parallel::run_indexed(n, [&](std::size_t i) {
        // Layer numbers in the report start at 1 and count the input layers, including those that
        // turn out to be empty.
        build_layer_geometry(static_cast<int>(i + 1), layers[i], geometry[i]);
    });
    std::size_t limit = n;  // a serial run stops at the first layer that fails
    for (std::size_t i = 0; i < n; ++i) {
        if (built[i]) {
            limit = i;
            break;
        }
    }
    // The value n stands for no earlier layer. Empty layers are passed over, so layer 5 is
    // compared with layer 3 when layer 4 has no material.
    std::vector<std::size_t> previous_of(n, n);
    std::vector<std::size_t> compared;
    for (std::size_t i = 0, last = n; i < limit; ++i) {
        if (!geometry[i].present) continue;
        if (last != n) {
            previous_of[i] = last;
            compared.push_back(i);
        }
        last = i;
    }
    std::vector<LayerComparison> comparisons(n);
    const auto compared_failures = parallel::run_indexed(compared.size(), [&](std::size_t k) {
        const std::size_t i = compared[k];
        comparisons[i] = compare_layers(geometry[previous_of[i]], geometry[i]);
    });
    for (std::size_t k = 0; k < compared.size(); ++k) {
        // Comparison errors come first, because each belongs to a layer below the one that failed
        // to build. If layer 5 cannot be built and comparing layer 3 fails, a serial run would
        // have met layer 3 first, and so its error is the one raised.
        if (compared_failures[k]) std::rethrow_exception(compared_failures[k]);
    }
    if (limit < n) std::rethrow_exception(built[limit]);

    const LayerTopologySnapshot* previous = nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        if (!geometry[i].present) continue;
        const LayerComparison& cmp = comparisons[i];
        LayerTopologySnapshot snap = geometry[i].snapshot;
        snap.support_ratio = cmp.support_ratio;
        snap.lateral_offset_mm = cmp.lateral_offset;
        snap.overhang_angle_deg = cmp.overhang_angle;
        report.layers.push_back(snap);

        // The small tolerance keeps a region exactly as wide as the bead from being flagged
        // through rounding. This test needs no earlier layer, so it also applies to the first one.
        if (snap.estimated_min_width_mm && *snap.estimated_min_width_mm + 1e-6 < bead_width) {
            append_event(report, snap, "narrow_region",
                         "Минимальная оценочная ширина " + format_fixed(*snap.estimated_min_width_mm, 2) +
                             " мм меньше ширины валика " + format_fixed(bead_width, 2) + " мм.",
                         true);
        }
        if (previous != nullptr) {
            if (cmp.split_total > 0) {
                append_event(report, snap, "split", "Разделение компонентов: " + pynum::str(cmp.split_total) + ".", false);
            }
            if (cmp.merge_total > 0) {
                append_event(report, snap, "merge", "Объединение компонентов: " + pynum::str(cmp.merge_total) + ".", false);
            }
            if (cmp.appeared > 0) {
                append_event(report, snap, "unsupported_island",
                             "Появились компоненты, начинающиеся в воздухе: " + pynum::str(cmp.appeared) + ".", true);
            }
            if (cmp.disappeared > 0) {
                append_event(report, snap, "disappearance", "Исчезли компоненты: " + pynum::str(cmp.disappeared) + ".",
                             false);
            }
            // Only the net count is compared: if one hole closes while another opens in the same
            // layer, no event is added.
            if (snap.hole_count != previous->hole_count) {
                append_event(report, snap, snap.hole_count - previous->hole_count > 0 ? "hole_appeared" : "hole_closed",
                             "Количество отверстий изменилось: " + pynum::str(previous->hole_count) + " → " +
                                 pynum::str(snap.hole_count) + ".",
                             false);
            }
            if (snap.support_ratio && *snap.support_ratio < support_limit) {
                append_event(report, snap, "low_support",
                             "Перекрытие с предыдущим слоем " + format_fixed(*snap.support_ratio * 100.0, 1) +
                                 "% ниже допустимых " + format_fixed(support_limit * 100.0, 1) + "%.",
                             true);
            }
        }
        // Points into the geometry list, which no longer changes size. A pointer into
        // report.layers would dangle once that list grew.
        previous = &geometry[i].snapshot;
    }
    if (report.layers.empty()) return report;
    plan_heights(report, options, bead_width);
    return report;
}

// ======================================================================================
// Mesh analysis
// ======================================================================================

namespace {

// Sections every band; bands run on worker threads while the calling thread walks them in order,
// testing the cancel flag before each band and reporting each finished band.
class BandSectioner {
public:
    using Task = std::function<std::optional<Contours>(std::size_t)>;  // nullopt: band skipped
    using Done = std::function<void(std::size_t)>;

    BandSectioner(std::size_t count, Task task, const cancel::CancelFlag* cancel_flag, Done done)
        : count_(count), task_(std::move(task)), cancel_(cancel_flag), done_(std::move(done)),
          state_(count, State::Pending), results_(count), failures_(count) {}

    // Also covers leaving run through an exception or a cancel. The workers use this object's
    // members, so they must be joined before any member is destroyed.
    ~BandSectioner() { stop_workers(); }

    // Can be used only once per object, since it moves the results out and uses up the band
    // counter. The done callback runs on the calling thread in ascending band order and is not
    // called for skipped bands.
    std::vector<std::optional<Contours>> run() {
        // The calling thread only walks the bands, so every granted thread sections.
        grant_.emplace(worker_count(count_));
        // Without any granted thread the bands are sectioned here, with the same order of cancel
        // checks, errors and callbacks.
        if (grant_->count() == 0) {
            for (std::size_t k = 0; k < count_; ++k) {
                cancel::check(cancel_);
                results_[k] = task_(k);
                if (results_[k]) done_(k);
            }
            return std::move(results_);
        }
        pool_.reserve(grant_->count());
        for (std::size_t t = 0; t < grant_->count(); ++t) pool_.push_back(parallel::start_thread([this] { work(); }));
        for (std::size_t k = 0; k < count_; ++k) {
            cancel::check(cancel_);
            State state;
            {
                std::unique_lock lock(mutex_);
                // The caller does not look at the cancel flag while waiting. The wait still ends,
                // because workers mark every band they take, including cancelled and abandoned
                // ones.
                ready_.wait(lock, [&] { return state_[k] != State::Pending; });
                state = state_[k];
            }
            if (state == State::Failed) std::rethrow_exception(failures_[k]);
            // A band is abandoned only after a lower one failed or was cancelled.
            if (state == State::Cancelled || state == State::Abandoned) throw cancel::OperationInterrupted();
            if (results_[k]) done_(k);
        }
        stop_workers();
        return std::move(results_);
    }

private:
    enum class State : char { Pending, Finished, Failed, Cancelled, Abandoned };

    // Runs on several threads at once, so the task must tolerate concurrent calls. After a stop or
    // failure the loop still goes through the remaining bands, marking them without doing the
    // work, so that no band stays pending.
    void work() {
        for (std::size_t k = next_++; k < count_; k = next_++) {
            State state = State::Finished;
            // Only bands above the lowest known failure are given up. Lower ones are still
            // sectioned, because one of them may fail too and its error has to be the one
            // reported.
            if (stop_ || k > first_failure_) {
                state = State::Abandoned;  // nobody waits for this band any more
            } else if (cancel_ != nullptr && cancel_->is_set()) {
                state = State::Cancelled;
            } else {
                try {
                    results_[k] = task_(k);
                } catch (...) {
                    failures_[k] = std::current_exception();
                    state = State::Failed;
                    std::size_t seen = first_failure_.load();
                    // Lowers the recorded index to k unless another thread has already stored a
                    // smaller one. A failed exchange reloads seen, so the test is repeated against
                    // the current value.
                    while (k < seen && !first_failure_.compare_exchange_weak(seen, k)) {
                    }
                }
            }
            {
                // The result or exception is stored before the state is published under the lock.
                // The caller reads the state under the same lock, so it then sees the finished
                // data.
                std::lock_guard lock(mutex_);
                state_[k] = state;
            }
            ready_.notify_all();
        }
    }

    // Running tasks are not interrupted, so this waits for each worker's current band. The thread
    // grant is given back only after all the joins. A second call, as from the destructor after a
    // normal run, finds an empty pool.
    void stop_workers() {
        stop_ = true;
        for (auto& thread : pool_) {
            if (thread.joinable()) thread.join();
        }
        pool_.clear();
        grant_.reset();
    }

    std::size_t count_;
    Task task_;
    const cancel::CancelFlag* cancel_;
    Done done_;
    // Guarded by mutex_. Results and failures need no lock of their own, because each slot has a
    // single writer and is read only after its state has left Pending.
    std::vector<State> state_;
    std::vector<std::optional<Contours>> results_;
    std::vector<std::exception_ptr> failures_;
    // Hands each band to exactly one worker, in ascending order.
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};  // the calling thread has left
    // The largest possible value means that nothing has failed, so no band index can exceed it.
    std::atomic<std::size_t> first_failure_{std::numeric_limits<std::size_t>::max()};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<parallel::StageThread> pool_;
    std::optional<parallel::ThreadGrant> grant_;
};

}  // namespace

LayerTopologyReport analyze_mesh_layers(std::span<const Vec3> vertices, std::span<const Face> faces,
                                        const MeshLayerOptions& options) {
    if (vertices.empty() || faces.empty()) return {};
    const mesh_slicer::MeshBounds box = mesh_slicer::bounds(vertices);
    const double zmin = box[2];
    const double zmax = box[5];
    const double height = py_max(0.0, zmax - zmin);
    const double layer_height = py_max(0.001, options.layer_height_mm);
    // Rounds up so that the top of the mesh is covered: a height of 10 with layers of 4 gives the
    // bands 0 to 4, 4 to 8 and 8 to 10. A flat mesh gives 0, raised below to one band, which the
    // sectioning then skips.
    const double ratio = std::ceil(height / layer_height);
    // NaN has to be tested first, since it is not finite either and would otherwise raise the
    // overflow error. Both tests must come before the cast, which is undefined for such values.
    if (std::isnan(ratio)) throw errors::ValueError("cannot convert float NaN to integer");
    if (!std::isfinite(ratio)) throw errors::OverflowError("cannot convert float infinity to integer");
    const std::size_t layer_count = std::max<std::size_t>(1, static_cast<std::size_t>(ratio));

    std::vector<std::pair<double, double>> bands(layer_count);
    for (std::size_t k = 0; k < layer_count; ++k) {
        // Each edge is computed from the bottom instead of by repeated addition, so rounding does
        // not build up over many layers and neighbouring bands share the same edge value.
        const double low = zmin + static_cast<double>(k) * layer_height;
        bands[k] = {low, py_min(zmax, zmin + static_cast<double>(k + 1) * layer_height)};
    }
    // A face that only touches a band's boundary gives no segment at the band's inner sampling
    // planes, so binning by touching ranges sections exactly like binning by open ranges.
    const mesh_slicer::FaceBands bins = mesh_slicer::bin_faces_by_band(vertices, faces, bands);

    const mesh_slicer::SectionOptions section{.repair_mesh = options.repair_mesh,
                                              .surface_mode = "perimeters",
                                              .snap_tolerance = 0.02};
    // Called from several threads at once: it only reads the shared mesh and bins, and builds its
    // planes and provider anew for each band.
    auto section_band = [&](std::size_t k) -> std::optional<Contours> {
        const auto [low, high] = bands[k];
        if (high <= low + 1e-9) return std::nullopt;
        const std::vector<double> candidates = mesh_slicer::detail::candidate_section_planes(low, high);
        const std::span<const int> band_faces = bins.band(k);
        const mesh_slicer::SegmentProvider provider = [&](double z) {
            return mesh_slicer::slice_mesh_face_indices(vertices, faces, band_faces, z);
        };
        return mesh_slicer::select_stable_section_paths(provider, candidates, section).closed;
    };
    const std::string total = pynum::str(static_cast<std::int64_t>(layer_count));
    auto report_band = [&](std::size_t k) {
        if (!options.progress_callback) return;
        // Integer division rounds down: three bands report 33, 66 and 100.
        const int percent = static_cast<int>((k + 1) * 100 / layer_count);
        options.progress_callback(percent,
                                  "Топология слоя " + pynum::str(static_cast<std::int64_t>(k + 1)) + " / " + total);
    };
    // Declared after the data and lambdas that its workers use, so it is destroyed first and its
    // threads are joined while those still exist.
    BandSectioner sectioner(layer_count, section_band, options.cancel_event, report_band);
    std::vector<std::optional<Contours>> sections = sectioner.run();

    std::vector<ContourLayer> contour_layers;
    for (std::size_t k = 0; k < layer_count; ++k) {
        // Skipped bands and bands without closed contours go no further. Layer numbers in the
        // report therefore count the kept sections, whereas the progress text counts bands.
        if (sections[k] && !sections[k]->empty()) {
            // A layer is placed at the top of its band, not at the plane where it was sectioned.
            contour_layers.push_back({.z_mm = bands[k].second, .contours = std::move(*sections[k])});
        }
    }
    return analyze_layer_sequence(contour_layers,
                                  {.bead_width_mm = options.bead_width_mm,
                                   .minimum_support_ratio = options.minimum_support_ratio,
                                   .nominal_layer_height_mm = options.layer_height_mm,
                                   .minimum_layer_height_mm = options.minimum_layer_height_mm,
                                   .minimum_overlap_mm = options.minimum_overlap_mm,
                                   .maximum_height_step_mm = options.maximum_height_step_mm});
}

}  // namespace murvane::layer_topology
