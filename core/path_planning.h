#pragma once
// Print order, direction and start point (seam) of the paths of one layer.
//
// Two planners share the helpers here:
// - order_contours_for_layer (drawing route): order by a word, seam by a word, then every
//   closed path turned clockwise (the seam is chosen before the turn);
// - plan_paths_for_layer (mesh route): closed paths first, smaller area first, turned clockwise
//   and then seamed, with a minimum spacing between the seams of one call.
// Closed paths come back closed (first point repeated); open paths are never closed.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/geometry_types.h"
#include "core/json_io.h"

namespace murvane::path_planning {

inline constexpr double PATH_TOLERANCE = 1e-6;

// The caller's random generator for the "random" seam; none means a fresh one seeded with 1
// for that single call.
using Rng = std::mt19937;

bool is_closed_path(const Contour& path, double tolerance = PATH_TOLERANCE);
// The closed contour that starts and ends at vertex `index` (taken modulo the vertex count,
// toward minus infinity); empty for no vertices.
Contour rotate_contour_to_index(const Contour& contour, std::int64_t index);
// Index into the vertex list of the vertex nearest `point`; the lowest index among ties.
int nearest_vertex_index(const Contour& contour, Point2 point);
int random_start_index(const Contour& contour, Rng* rng);
// Seam words: "original", "nearest", "fixed", "random"; ValueError "Unknown seam mode: ...".
Contour apply_seam(const Contour& contour, const std::string& seam_mode,
                   std::optional<Point2> current_point = std::nullopt,
                   std::optional<Point2> fixed_point = std::nullopt, Rng* rng = nullptr);
// Order words: "dxf", "largest", "shortest", "nearest"; ValueError "Unknown order mode: ...".
std::vector<Contour> order_contours_for_layer(const std::vector<Contour>& contours,
                                              const std::string& order_mode,
                                              const std::string& seam_mode,
                                              std::optional<Point2> current_point = std::nullopt,
                                              std::optional<Point2> fixed_point = std::nullopt,
                                              Rng* rng = nullptr);

struct PlannedLayerPath {
    int source_index = 0;  // position in the planned input
    Contour points;
    friend bool operator==(const PlannedLayerPath&, const PlannedLayerPath&) = default;
};

struct LayerPathPlanningReport {
    std::string direction_mode = "optimized";
    int reordered_paths = 0;
    int reversed_paths = 0;
    int separated_seams = 0;
    double estimated_travel_mm = 0.0;
    friend bool operator==(const LayerPathPlanningReport&, const LayerPathPlanningReport&) = default;
    json_io::Json to_dict() const;
};

struct LayerPlanOptions {
    // "optimized", "unified" or "alternating"; trimmed and lower-cased, anything else plans
    // as "optimized".
    std::string direction_mode = "optimized";
    std::int64_t layer_index = 0;
    // Where the nozzle stands before the first path.
    std::optional<Point2> current_point;
    double minimum_seam_spacing_mm = 0.0;
};

struct LayerPlan {
    std::vector<PlannedLayerPath> paths;
    LayerPathPlanningReport report;
};

// Plan clockwise closed paths, inner-first order and separated seam points.
LayerPlan plan_paths_for_layer(const std::vector<Contour>& paths,
                               const LayerPlanOptions& options = {});

// Rotate/reverse per-vertex values together with a planned path. None without values; the
// values unchanged when their count differs from the source path's point count.
std::optional<std::vector<double>> remap_path_values(
    const Contour& source_path, const std::optional<std::vector<double>>& source_values,
    const Contour& planned_path);

namespace detail {

double dist(Point2 a, Point2 b);
// Finite points only, no point within `tolerance` of the previous kept one, and the end
// snapped onto the start when it lies within `tolerance` of it (three points or more).
Contour clean_path(const Contour& path, double tolerance = PATH_TOLERANCE);
// Lenient form for points read from outside: items that are not pairs of numbers (or of
// numeric texts) are skipped.
Contour clean_path(const json_io::Json& path, double tolerance = PATH_TOLERANCE);
Contour open_vertices(const Contour& contour);
// The path closed and turned to the asked direction; the flag tells whether it was reversed.
// Below three vertices the path comes back as given.
std::pair<Contour, bool> orient_closed_path(const Contour& path, bool counter_clockwise);
Contour prepare_open_path(const Contour& path, const std::string& seam_mode,
                          std::optional<Point2> current_point, std::optional<Point2> fixed_point,
                          Rng* rng);
double path_length(const Contour& path);
double path_order_key_largest(const Contour& path);
double nearest_distance(const Contour& path, Point2 point);
// (vertex index, separated): the vertex nearest the cursor that keeps `minimum_spacing_mm` from
// every previous seam, or the one farthest from them when none does.
std::pair<int, bool> seam_index_with_spacing(const Contour& path,
                                             std::optional<Point2> current_point,
                                             const std::vector<Point2>& previous_seams,
                                             double minimum_spacing_mm);

// randrange(n) and random() on the generator (n > 0).
std::int64_t randrange(Rng& rng, std::int64_t n);
double random_unit(Rng& rng);

}  // namespace detail

}  // namespace murvane::path_planning
