#pragma once
// Layered wall toolpaths of planar drawings: layer heights, the per-layer transforms (turn,
// radial shape change, shift), nested walls, ring repair and printability tests, bed cut,
// ordering with a running nozzle point, and the moves with cumulative flow.
//
// A layer's rings depend only on the layer, so they are built in parallel in batches of layers;
// ordering, seams and emission run in one serial pass, so the result equals a serial run.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/geometry_types.h"
#include "core/toolpath.h"
#include "core/workspace_clip.h"

namespace murvane::slicer {

// ---- layer heights ----

// Machine Z of a layer: the top of its band, first + index * height (first defaults to height).
// ValueError "layer_index must be non-negative", "layer_height must be positive",
// "first_layer_height must be positive", checked in that order.
double layer_z_for_index(std::int64_t layer_index, double layer_height,
                         std::optional<double> first_layer_height = std::nullopt);
// (lower, upper) of the layer's band; the lower bound is the previous layer's Z bit for bit.
std::pair<double, double> layer_interval_for_index(std::int64_t layer_index, double layer_height,
                                                   std::optional<double> first_layer_height = std::nullopt);
// The G-code writes Z in steps of 0.001 mm: a thinner layer would land on the Z of the one below.
inline constexpr double MIN_LAYER_HEIGHT_MM = 0.001;
// ValueError "<key> must be at least 0.001 mm, got <value>" for a height above 0 but below that
// step; zero, negative and non-finite heights are left to the checks that name them.
void require_layer_step(const std::string& key, double height);
// Plan length of a segment.
double distance_2d(Point2 p1, Point2 p2);

// ---- the generator ----

struct PlannedToolpathOptions {
    std::optional<double> travel_feedrate;  // none: the printing feed
    double transition_lift_mm = 0.0;        // negative counts as 0
    std::string order_mode = "dxf";         // "dxf", "nearest", "largest", "shortest"
    std::string seam_mode = "original";     // "original", "nearest", "fixed", "random"
    std::optional<Point2> seam_point;       // for seam mode "fixed"
    std::int64_t random_seed = 1;
    double layer_rotation_deg = 0.0;
    std::string layer_rotation_mode = "one_direction";  // or "alternating"
    double layer_shift_x_mm = 0.0;
    double layer_shift_y_mm = 0.0;
    std::string layer_shift_mode = "one_direction";  // or "alternating"
    std::string layer_shape_mode = "none";           // "none", "cone", "barrel", "hourglass", "wave"
    double layer_shape_amount_mm = 0.0;
    std::int64_t layer_shape_waves = 1;
    std::int64_t wall_count = 1;               // at least 1
    std::string wall_direction = "inside";     // exactly "outside", else inside
    double wall_overlap_percent = 0.0;         // clamped to 0 .. 30
    std::optional<workspace_clip::Bounds2> clip_bounds;
    std::optional<std::pair<double, double>> clip_z_bounds;  // either order
    std::optional<double> first_layer_height;
};

// One call's shared state: the prepared wall settings and the transform centre and radius of
// the input contours. Its members are the operations that read that state.
class PlannedWallGenerator {
public:
    // ValueError "Шаг между стенками должен быть больше нуля." for a wall step that is not
    // finite and positive.
    PlannedWallGenerator(const Contours& contours, std::int64_t layers, double bead_width,
                         const PlannedToolpathOptions& options);

    Point2 rotation_center() const { return {cx_, cy_}; }
    double base_radius() const { return base_radius_; }
    double wall_step() const { return wall_step_; }
    std::int64_t wall_count() const { return wall_count_; }
    const std::string& wall_direction() const { return wall_direction_; }

    // The set turned counter-clockwise about the rotation centre; no value (the source as it is)
    // when |angle| < 1e-12.
    std::optional<Contours> rotate_layer_contours(const Contours& source, double angle_deg) const;
    // Radial change of a layer in mm for the call's shape mode, amount, waves and layer count.
    double shape_delta(std::int64_t layer_index) const;
    // The set scaled about the centre so that the farthest input point moves by delta; no value
    // (the source as it is) for a negligible change or radius. ValueError with the operator's
    // text for a change that is not finite, too strong or gives bad coordinates.
    std::optional<Contours> reshape_layer_contours(const Contours& source, double delta_mm) const;
    // The repaired source rings, each followed by its accepted wall rings (larger first within
    // a wall). Never empty; ValueError with the operator's text when the layer has no usable ring.
    Contours build_layer_walls(const Contours& base_contours, std::int64_t layer_index) const;

    // The layer angle and shift of the call's modes.
    double layer_angle(std::int64_t layer_index) const;
    Point2 layer_shift(std::int64_t layer_index) const;

private:
    std::int64_t layers_;
    std::string shape_mode_;
    double shape_amount_;
    std::int64_t shape_waves_;
    double rotation_deg_;
    std::string rotation_mode_;
    double shift_x_;
    double shift_y_;
    std::string shift_mode_;
    std::int64_t wall_count_;
    std::string wall_direction_;
    double wall_step_;
    double cx_ = 0.0;
    double cy_ = 0.0;
    double base_radius_ = 0.0;
};

// The drawing's contours as one layered wall toolpath (metadata left empty). ValueError with the
// operator's texts: "No contours to slice", the wall step, layer heights, shape change, ring
// repair and wall messages, and the order and seam words of the path planner.
Toolpath generate_planned_multi_contour_toolpath(const Contours& contours, std::int64_t layers, double layer_height,
                                                 double bead_width, double flow_multiplier, double feedrate,
                                                 const PlannedToolpathOptions& options = {});

// ---- ring repair and tests ----

// Cleaned closed rings of a layer; self-crossing or invalid rings replaced by the outer
// boundaries of their valid pieces, largest first (GEOS; without it cleaned only). ValueError
// naming layer and contour from 1 when a repair fails, or when no ring is left.
Contours repair_self_intersections(const Contours& layer_contours, std::int64_t layer_index);

namespace detail {

// Proper crossing only: touching ends, collinear overlap and |orientation| <= 1e-9 give false.
bool segments_intersect(Point2 a, Point2 b, Point2 c, Point2 d);
// Finite, de-duplicated (1e-7 mm) ring closed by an exact copy of its first point; empty below
// three distinct points.
Contour normalise_closed_ring(const Contour& path);
// One simple closed ring enclosing more than 1e-8 mm² (GEOS), else no proper self-crossing.
bool ring_is_printable(const Contour& path);
// The two polylines touch, cross or overlap (GEOS); false without GEOS or on any error.
bool rings_cross(const Contour& a, const Contour& b);
// Signed shoelace area, positive counter-clockwise.
double polygon_area_local(const Contour& path);

// The generator on at most `threads` threads (1: serial).
Toolpath generate_planned_multi_contour_toolpath(const Contours& contours, std::int64_t layers, double layer_height,
                                                 double bead_width, double flow_multiplier, double feedrate,
                                                 const PlannedToolpathOptions& options, unsigned threads);

}  // namespace detail

}  // namespace murvane::slicer
