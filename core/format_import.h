#pragma once
// Model file import: classes files as 3D models or planar drawings by their suffix, and prepares
// a chosen file for the rest of the system. STL, OBJ and DXF pass through; 3MF packages become
// binary STL and SVG drawings become DXF, each converted once into an on-disk cache keyed by a
// fingerprint of the source.
//
// Files come from anywhere, so every conversion is bounded: the model part read from a package,
// the SVG document, the number of placements, triangles, element visits, contours and points
// all have limits that end the conversion with ImportFormatError instead of exhausting memory
// or disk.
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel.h"
#include "core/errors.h"

namespace murvane::format_import {

// Enters every cache key: a new converter never reuses an entry written by an older one.
inline constexpr const char* CONVERTER_VERSION = "1.214.0";

inline const std::set<std::string> NATIVE_3D_EXTENSIONS{".obj", ".stl"};
inline const std::set<std::string> CONVERTIBLE_3D_EXTENSIONS{".3mf"};
inline const std::set<std::string> SUPPORTED_3D_EXTENSIONS{".obj", ".stl", ".3mf"};
inline const std::set<std::string> NATIVE_2D_EXTENSIONS{".dxf"};
inline const std::set<std::string> CONVERTIBLE_2D_EXTENSIONS{".svg"};
inline const std::set<std::string> SUPPORTED_2D_EXTENSIONS{".dxf", ".svg"};
inline const std::set<std::string> SUPPORTED_MODEL_EXTENSIONS{".obj", ".stl", ".3mf", ".dxf", ".svg"};

inline constexpr const char* CANCELLED_MESSAGE = "Импорт отменён пользователем.";
inline constexpr const char* NO_TRIANGLES_MESSAGE = "В файле не найдена треугольная 3D-геометрия.";
inline constexpr const char* NO_CONTOURS_MESSAGE = "В файле не найдены векторные контуры.";
inline constexpr const char* NO_MODEL_PART_MESSAGE = "3MF не содержит файла 3D-модели (.model).";

// Limits for files from anywhere.
inline constexpr std::uint64_t MAX_XML_BYTES = 512ull << 20;        // a 3MF model part or an SVG file
inline constexpr std::int64_t MAX_3MF_PLACEMENTS = 10'000'000;      // object instances of one build
inline constexpr std::int64_t MAX_3MF_TRIANGLES = 50'000'000;       // triangles written (2.5 GB of STL)
// An SVG drawing is bounded by what the drawing job can slice in seconds, not by what the
// converter can write: each contour costs the job far more than its points cost the DXF.
inline constexpr std::int64_t MAX_SVG_VISITS = 1'000'000;           // element visits, "use" expansions included
inline constexpr std::int64_t MAX_SVG_CONTOURS = 20'000;            // polylines of one drawing, subpaths included
inline constexpr std::int64_t MAX_SVG_POINTS = 1'000'000;           // polyline points of one drawing (45 MB of DXF)
inline constexpr std::int64_t MAX_XML_ELEMENTS = 20'000'000;        // bounds the parsed tree's memory
inline constexpr std::int64_t MAX_XML_ATTRIBUTES = 60'000'000;

// The import's error for a file that cannot be imported or converted; the text is for the operator.
class ImportFormatError : public errors::RuntimeError {
public:
    explicit ImportFormatError(const std::string& message) : errors::RuntimeError("ImportFormatError", message) {}

protected:
    ImportFormatError(std::string kind, const std::string& message) : errors::RuntimeError(std::move(kind), message) {}
};

// A cancelled import; a handler of ImportFormatError receives it too.
class ImportCancelled : public ImportFormatError {
public:
    ImportCancelled() : ImportFormatError("ImportCancelled", CANCELLED_MESSAGE) {}
};

// "3d", "2d", or nothing for a suffix outside both supported sets. Looks at the name only.
std::optional<std::string> model_kind(const std::filesystem::path& path);

// ---- import preparation ----

struct PreparedImport {
    std::filesystem::path source_path;    // resolved absolute source
    std::filesystem::path prepared_path;  // the source itself, or the converted file in the cache
    std::string kind;                     // "3d" or "2d"
    std::string source_format;            // "stl", "obj", "dxf", "3mf" or "svg"
    bool cache_hit = false;               // nothing was converted in this call
    std::vector<std::string> warnings;
};

// Prepares one file. cache_dir is the folder the caller names (the desktop program uses
// "work/format_import_cache" in the per-user data folder); folders created here are private (0700).
// ImportFormatError for a missing file, an unsupported suffix or a failed conversion;
// ImportCancelled when the flag is seen set. A refused, failed or cancelled conversion leaves
// nothing it wrote behind. Conversions of one entry in several processes at once run one after
// another under a lock on the entry folder; the later ones take the first one's file.
PreparedImport prepare_import_file(const std::filesystem::path& source_path, const std::filesystem::path& cache_dir,
                                   const cancel::ProgressCallback& progress_callback = {},
                                   const cancel::CancelFlag* cancel_event = nullptr);

// Prepares every path in order, reporting 0..90 across the batch and 100 at the end.
std::vector<PreparedImport> prepare_imports(const std::vector<std::filesystem::path>& paths,
                                            const std::filesystem::path& cache_dir,
                                            const cancel::ProgressCallback& progress_callback = {},
                                            const cancel::CancelFlag* cancel_event = nullptr);

// A file of a batch that could not be prepared, with what its preparation raised.
struct ImportRefusal {
    std::filesystem::path source_path;  // as the caller named it
    std::exception_ptr error;
};

struct PreparedBatch {
    std::vector<PreparedImport> prepared;  // in the order given
    std::vector<ImportRefusal> refused;    // in the order given
};

// As prepare_imports, but a file that cannot be prepared is set aside with its error and the
// others go on; a cancel still ends the whole batch with ImportCancelled.
PreparedBatch prepare_each_import(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& cache_dir,
                                  const cancel::ProgressCallback& progress_callback = {},
                                  const cancel::CancelFlag* cancel_event = nullptr);

// The pieces below are the conversions' own; they are declared here for the tests.
namespace detail {

// Raises ImportCancelled when a flag is given and set.
void check_cancel(const cancel::CancelFlag* cancel_event);

// 20 lower-case hex digits: SHA-256 over the converter version, the resolved path, the size,
// the modification time in ns and the first and last 64 KiB of the file.
std::string cache_key(const std::filesystem::path& source);

// ---- converted mesh STL writer ----

using Point3 = std::array<double, 3>;
using Triangle = std::array<Point3, 3>;
using TriangleSink = std::function<void(const Triangle&)>;
// Pushes its triangles, one at a time, into the sink it is given.
using TriangleSource = std::function<void(const TriangleSink&)>;

// Streams the triangles into "<name>.tmp" beside path, patches the count, then moves it over
// path. ImportFormatError when no triangle came; errors of the source pass through and leave
// path untouched. Returns the number written.
std::int64_t write_binary_stl(const std::filesystem::path& path, const TriangleSource& triangles);

// ---- 3MF ----

using Matrix4 = std::array<std::array<double, 4>, 4>;

Matrix4 matrix_identity();
Matrix4 matrix_mul(const Matrix4& a, const Matrix4& b);
Point3 transform_point(const Matrix4& m, const Point3& p);
// Twelve numbers in 3MF order; any other count gives the identity. ValueError for a piece
// that is no number.
Matrix4 parse_3mf_transform(std::optional<std::string_view> text);
// The model part: the first name ending "3d/3dmodel.model", else the first name (lower-cased tests).
std::string choose_model_part(const std::vector<std::string>& model_names);

// Returns the (always empty) warnings.
std::vector<std::string> convert_3mf(const std::filesystem::path& source, const std::filesystem::path& target,
                                     const cancel::CancelFlag* cancel_event = nullptr);

// ---- SVG ----

using Mat2 = std::array<double, 6>;  // (a, b, c, d, e, f): (x, y) -> (a·x + c·y + e, b·x + d·y + f)
using Point = std::array<double, 2>;
using Polyline = std::pair<std::vector<Point>, bool>;  // points, closed

Mat2 mat2_identity();
Mat2 mat2_mul(const Mat2& a, const Mat2& b);
Point mat2_apply(const Mat2& m, const Point& p);
// Never fails on the text.
Mat2 parse_svg_transform(std::optional<std::string_view> text);
// Millimetres, or nothing when the text does not begin with a number.
std::optional<double> svg_length(std::optional<std::string_view> value, double dpi = 96.0);

std::vector<Point> cubic(const Point& p0, const Point& p1, const Point& p2, const Point& p3, int steps = 16);
std::vector<Point> quadratic(const Point& p0, const Point& p1, const Point& p2, int steps = 12);
std::vector<Point> svg_arc(const Point& p0, double rx, double ry, double angle, bool large, bool sweep,
                           const Point& p1, int steps = 20);
// Flattened subpaths in user units. ValueError when a letter stands where a parameter is due.
std::vector<Polyline> parse_svg_path(std::string_view data);

// Writes the cleaned polylines as DXF POLYLINE entities on layer 0 through "<name>.tmp".
// ImportFormatError when none is left. Returns the number written.
std::int64_t write_dxf(const std::filesystem::path& path, const std::vector<Polyline>& polylines);

std::vector<std::string> convert_svg(const std::filesystem::path& source, const std::filesystem::path& target,
                                     const cancel::CancelFlag* cancel_event = nullptr);

}  // namespace detail

}  // namespace murvane::format_import
