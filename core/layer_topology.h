#pragma once
// Topology and support analysis for consecutive physical mesh layers: a height-wise passport of a
// placed mesh (per-layer figures, support, lateral offset, overhang angle and events between
// layers) with the adaptive layer heights planned from it.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/geometry_types.h"
#include "core/parallel.h"
#include "core/geos_wrap.h"

namespace murvane::layer_topology {

// Figures of one analysed layer. Fields after support_ratio are set by the sequence analysis.
struct LayerTopologySnapshot {
    int index = 0;
    double z_mm = 0.0;
    int component_count = 0;
    int hole_count = 0;
    double area_mm2 = 0.0;
    double perimeter_mm = 0.0;  // outer and hole rings together
    double centroid_x = 0.0;
    double centroid_y = 0.0;
    std::optional<double> estimated_min_width_mm{};
    std::optional<double> support_ratio{};  // share of the area resting on the layer below
    double lateral_offset_mm = 0.0;
    double overhang_angle_deg = 0.0;
    std::optional<double> recommended_layer_height_mm{};
    std::string overhang_category = "safe";
    bool operator==(const LayerTopologySnapshot&) const = default;
};

struct LayerTopologyEvent {
    int layer_index = 0;
    double z_mm = 0.0;
    std::string kind{};
    std::string message{};  // operator text, Russian
    bool critical = false;
    bool operator==(const LayerTopologyEvent&) const = default;
};

struct LayerTopologyReport {
    std::vector<LayerTopologySnapshot> layers;
    std::vector<LayerTopologyEvent> events;

    std::vector<LayerTopologyEvent> critical_events() const;
    int split_count() const;
    int merge_count() const;
    int unsupported_island_count() const;
};

// ---- material geometry ----

// Even-odd material region of nested closed contours (a point is material when it lies inside an
// odd number of them). Null only when GEOS is not available; an empty collection when no contour
// contributes. A contour that GEOS cannot handle is skipped.
geos_wrap::Geom contours_to_material_geometry(const Contours& contours);

// ---- sequence analysis ----

// One sectioned layer: its height and closed contours (shells and holes nested).
struct ContourLayer {
    double z_mm = 0.0;
    Contours contours;
};

struct SequenceOptions {
    double bead_width_mm = 0.0;  // required
    double minimum_support_ratio = 0.5;
    std::optional<double> nominal_layer_height_mm{};
    std::optional<double> minimum_layer_height_mm{};
    std::optional<double> minimum_overlap_mm{};
    std::optional<double> maximum_height_step_mm{};
};

// The passport of one model: a snapshot per non-empty layer (indices count every input layer
// from 1), events between consecutive non-empty layers, then the adaptive height plan.
// RuntimeError when GEOS is not available.
LayerTopologyReport analyze_layer_sequence(std::span<const ContourLayer> layers,
                                           const SequenceOptions& options);

// ---- mesh analysis ----

struct MeshLayerOptions {
    double layer_height_mm = 0.0;  // required; also the nominal layer height
    double bead_width_mm = 0.0;    // required
    double minimum_support_ratio = 0.5;
    std::optional<double> minimum_layer_height_mm{};
    std::optional<double> minimum_overlap_mm{};
    std::optional<double> maximum_height_step_mm{};
    bool repair_mesh = true;
    const cancel::CancelFlag* cancel_event = nullptr;  // polled before every band
    cancel::ProgressCallback progress_callback{};      // after every processed band, on the calling thread
};

// Bands the placed mesh by the layer height, sections every band at a stable plane through the
// faces that reach it (bands run on several threads; the result is that of a serial run) and
// analyses the sequence. OperationInterrupted "Операция отменена" when cancelled.
LayerTopologyReport analyze_mesh_layers(std::span<const Vec3> vertices, std::span<const Face> faces,
                                        const MeshLayerOptions& options);

namespace detail {

// Polygons of a geometry, flattening multi-polygons and collections (borrowed from g).
std::vector<const GEOSGeometry*> polygon_parts(const GEOSGeometry* g);
// Shortest side of the minimum rotated rectangle over all parts; absent when no part gives one.
std::optional<double> estimated_min_width(std::span<const GEOSGeometry* const> parts);
LayerTopologySnapshot snapshot(int index, double z_mm, const GEOSGeometry* geometry,
                               std::optional<double> support_ratio);
// Sampling stride over the ring coordinates of one layer.
std::size_t boundary_sample_stride(std::size_t point_count, long long max_samples);
// Largest distance of the parts' ring points (sampled) from the previous layer's material.
double maximum_boundary_offset(std::span<const GEOSGeometry* const> parts,
                               const GEOSGeometry* previous_geometry, long long max_samples = 4000);

// Sets the process-wide thread budget until destroyed (0: the machine's cores).
using parallel::ScopedThreadLimit;

}  // namespace detail

}  // namespace murvane::layer_topology
