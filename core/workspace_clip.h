#pragma once
// Clipping of a layer's closed print paths to the bed rectangle, and the bed frame of the
// chosen origin. Paths that already lie on the bed cost one cleaning pass and one bounds scan;
// only paths that cross or leave the bed reach a clipping backend (GEOS, else Clipper, else a
// plain convex-window clipper), picked by presence alone.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/geometry_types.h"
#include "core/json_io.h"

namespace murvane::workspace_clip {

// The bed rectangle, in this field order (unlike contours::bounds).
struct Bounds2 {
    double xmin = 0.0;
    double xmax = 0.0;
    double ymin = 0.0;
    double ymax = 0.0;
    friend bool operator==(const Bounds2&, const Bounds2&) = default;
};

// One tolerance for repeats, closing, the inside test and the plain clipper.
inline constexpr double EPS = 1e-7;
// Millimetres to Clipper integers (thousandths of a millimetre).
inline constexpr double CLIPPER_SCALE = 1000.0;

struct ClipStatistics {
    int input_paths = 0;
    int output_paths = 0;
    int clipped_paths = 0;   // not wholly on the bed, yet gave at least one path
    int removed_paths = 0;   // degenerate after cleaning, or nothing left after clipping

    void merge(const ClipStatistics& other);
    json_io::Json to_dict() const;
    friend bool operator==(const ClipStatistics&, const ClipStatistics&) = default;
};

// Every returned path is a new closed contour (last point repeats the first) of at least three
// distinct points. Pieces of one input path stay together and keep the input order.
std::pair<Contours, ClipStatistics> clip_closed_paths(const Contours& paths, const Bounds2& bounds);
Contours clip_closed_path(const Contour& path, const Bounds2& bounds);

// Bed frame. The origin word is trimmed and lower-cased; any word other than "front_right",
// "back_left", "back_right" and "center" gives the front-left frame. Negative and NaN sizes
// count as 0.0.
Bounds2 workspace_bounds(double workspace_x, double workspace_y, std::string_view origin = "front_left");
Point2 workspace_center(double workspace_x, double workspace_y, std::string_view origin = "front_left");
// New bed centre minus old bed centre: added to a model's coordinates, it keeps the model at the
// same offset from the bed centre.
Point2 workspace_coordinate_shift(double old_x, double old_y, std::string_view old_origin, double new_x,
                                  double new_y, std::string_view new_origin);

// A placed model by its file name and bounds (xmin, ymin, zmin, xmax, ymax, zmax).
struct ModelExtent {
    std::string name;
    std::array<double, 6> bounds{};
};

// Every side of a model that leaves the work area, so the operator learns what clipping cut:
// {"model", "axis" ("X"/"Y"/"Z"), "side" ("min"/"max"), "outside_mm", "limit_mm"}, in model
// order then X, Y, Z. An absent limit is not checked; z is (low, high) in either order.
// The file beside a drawing's G-code holding its models_outside entries, only when there are any.
inline constexpr const char* CLIPPING_FILE_SUFFIX = "_workspace_clipping.json";

json_io::Json models_outside(const std::vector<ModelExtent>& models, const std::optional<Bounds2>& bed,
                             const std::optional<std::array<double, 2>>& z);

namespace detail {
// Drops repeats within EPS and a closing point within EPS of the first, then closes with an
// exact copy of the first point; empty when fewer than three points remain.
Contour clean_closed_path(const Contour& path);
bool path_inside(const Contour& path, const Bounds2& bounds);
Contours clip_geos(const Contour& path, const Bounds2& bounds);
Contours clip_clipper(const Contour& path, const Bounds2& bounds);
Contours clip_basic(const Contour& path, const Bounds2& bounds);
}  // namespace detail

}  // namespace murvane::workspace_clip
