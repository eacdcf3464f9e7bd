#pragma once
// The drawing importer: ASCII DXF to closed contours and open paths in millimetres, and the
// re-closing of placed drawings before slicing.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error_kinds.h"
#include "core/geometry_types.h"

namespace murvane::dxf_import {

using Path = std::vector<Point2>;
using Paths = std::vector<Path>;

inline constexpr const char* BINARY_DXF_MESSAGE =
    "Binary DXF is not supported yet. Export as ASCII DXF / AutoCAD R12 or 2000 ASCII.";
// No point of an imported drawing lies farther from the origin, in mm (a million kilometres).
inline constexpr double MAX_COORDINATE_MM = 1e12;
// One curve may not produce more points than this: a hostile file must not exhaust memory.
inline constexpr std::int64_t MAX_CURVE_POINTS = 1'000'000;

// Millimetres per drawing unit for the $INSUNITS codes 0..10.
double insunits_to_mm(std::int64_t code, bool& known);

// A number the importer reads that is no finite number: a ValueError whose parts the desktop
// words in its own language.
class DxfNumberError : public errors::ValueError {
public:
    DxfNumberError(std::string file, std::int64_t line, std::string value, std::string entity, std::string group_code);
    std::string file;        // the drawing's file name
    std::int64_t line = 0;   // 1-based line of the value
    std::string value;       // the value as written
    std::string quoted;      // the value quoted for a message, cut to its first characters
    std::string entity;      // LINE, ARC, ...
    std::string group_code;  // "10", "20", ...
};

struct DxfImportResult {
    Paths contours;                              // closed, in mm, last point == first
    Paths open_paths;                            // in mm, at least two points each
    std::vector<std::string> ignored_entities;   // distinct, ascending
    std::map<std::string, std::int64_t> entity_counts;  // keys ascending
    std::optional<std::int64_t> units_code;
    double units_scale_to_mm = 1.0;
};

// tolerance in mm; arc_step_deg in degrees (must be > 0 when the drawing has arcs or circles);
// scale in mm per drawing unit, replacing the drawing's own unit when given.
// ValueError for binary DXF, a zero step or a curve beyond MAX_CURVE_POINTS; DxfNumberError for
// a coordinate that is no number;
// FileNotFoundError / OSError when the file cannot be read.
DxfImportResult import_dxf_contours(const std::filesystem::path& path, double tolerance = 0.5,
                                    double arc_step_deg = 5.0, std::optional<double> scale = std::nullopt);

// Re-closes the placed paths of one drawing (mm) before slicing: (closed paths, open paths).
std::pair<Paths, Paths> normalize_paths_for_slicing(const Paths& contours, const Paths& open_paths,
                                                    double tolerance = 0.5);

// Joins paths whose ends lie within tolerance into chains (never changes its input).
Paths connect_segments(const Paths& segments, double tolerance);

namespace detail {

using Pair = std::pair<std::string_view, std::string_view>;
using Chunk = std::vector<Pair>;

// The (code, value) pairs of a decoded DXF text; views into text.
std::vector<Pair> read_pairs_from_text(std::string_view text);
std::optional<std::int64_t> read_insunits(const std::vector<Pair>& pairs);
std::vector<std::pair<std::string, Chunk>> entity_chunks(const std::vector<Pair>& pairs);
std::optional<double> read_number(std::string_view text);
std::map<std::string, std::vector<double>, std::less<>> float_map(const Chunk& chunk);
std::int64_t int_first(const Chunk& chunk, std::string_view code, std::int64_t default_value = 0);

std::optional<Path> parse_line(const Chunk& chunk);
std::optional<Path> parse_lwpolyline(const Chunk& chunk, double tolerance);
std::optional<Path> parse_arc(const Chunk& chunk, double step_deg);
std::optional<Path> parse_circle(const Chunk& chunk, double step_deg);
std::optional<Path> parse_spline_as_polyline(const Chunk& chunk, double tolerance);
Path sample_arc(double cx, double cy, double radius, double start_deg, double end_deg, double step_deg);
Path sample_circle(double cx, double cy, double radius, double step_deg);
Path scale_points(const Path& points, double scale);

double dist(Point2 a, Point2 b);
Path& close_if_needed(Path& points, double tolerance);
Path dedupe_consecutive(const Path& points, double tolerance = 0.001);
bool segment_intersection_strict(Point2 a, Point2 b, Point2 c, Point2 d, double eps = 1e-9);
double adaptive_close_limit(const Path& points, double tolerance);
std::pair<Path, bool> adaptively_close_path(const Path& points, double tolerance);
double signed_area(const Path& points);
struct ScaleMetrics {
    double diagonal = 0.0;
    double median = 0.0;
    double perimeter = 0.0;
};
ScaleMetrics path_scale_metrics(const Paths& paths);
std::pair<Path, bool> safe_force_close(const Path& points, double tolerance);

}  // namespace detail

}  // namespace murvane::dxf_import
