#pragma once
// Display meshes of STL and OBJ model files for the 3D viewport: a simplified indexed mesh near a
// face budget with vertex normals, feature edges and crease-aware corner normals, kept in a
// gzip cache folder that the desktop program and the worker program share. Records cross
// between the two programs as files in a binary format of our own (data only, never code).
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/cancel.h"
#include "core/errors.h"

namespace murvane::mesh_preview_cache {

using Point3 = std::array<double, 3>;
using Face = std::array<std::int64_t, 3>;
using Edge = std::array<std::int64_t, 2>;
// xmin, ymin, zmin, xmax, ymax, zmax
using Bounds = std::array<double, 6>;
// Three corners as coordinate values, not indices.
using Triangle = std::array<Point3, 3>;

inline constexpr const char* CANCELLED_MESSAGE = "Импорт модели отменён";
inline constexpr const char* STL_EMPTY_MESSAGE = "STL не содержит читаемых треугольников";
inline constexpr const char* STL_DAMAGED_MESSAGE = "Повреждённая таблица треугольников STL";
inline constexpr const char* OBJ_EMPTY_MESSAGE = "OBJ не содержит читаемых граней";
inline constexpr const char* PREPARED_INVALID_MESSAGE = "Некорректный результат предпросмотра: ";
inline constexpr const char* PREPARED_INCOMPLETE_MESSAGE = "Неполный результат предпросмотра: ";

// The text for a binary STL cut short: its header declares more triangles than the file holds.
// None for any other file (an ASCII STL, a whole binary one, a file too short for a header).
std::optional<std::string> cut_stl_message(const std::filesystem::path& path);

inline constexpr std::int64_t DEFAULT_TARGET_FACES = 180000;
inline constexpr const char* CACHE_SUFFIX = ".meshpreview.gz";
// Extension of the uncompressed hand-over files of the worker.
inline constexpr const char* PREPARED_SUFFIX = ".meshpreview";
inline constexpr std::int64_t DEFAULT_CACHE_MAX_BYTES = 2147483648LL;
inline constexpr std::int64_t DEFAULT_CACHE_MAX_FILES = 40;
inline constexpr std::uintmax_t PREPARED_MAX_BYTES = 1073741824ULL;

// The display mesh of one model file. Field order is the order of the stored field map.
struct PreviewMesh {
    std::string path;                   // the source path as the caller gave it
    std::string kind;                   // lower-case suffix without its dot
    std::vector<Point3> vertices;
    std::vector<Face> faces;            // indices into vertices, source winding
    std::vector<Point3> normals;        // one unit normal per vertex
    std::vector<Edge> feature_edges;    // smaller index first
    std::vector<float> corner_normals;  // nine per face
    Bounds bounds{};                    // of the source model
    std::int64_t source_faces = 0;
    std::int64_t preview_faces = 0;
    std::int64_t source_bytes = 0;
    bool cache_hit = false;
    double build_seconds = 0.0;
    std::string cache_path;
    // What the operator should hear about a model that loads all the same (a face naming a
    // vertex the OBJ does not hold). Not stored: a model with warnings is never cached, so
    // every load says them again.
    std::vector<std::string> warnings;
};

inline constexpr std::array<const char*, 14> FIELD_NAMES = {
    "path",         "kind",         "vertices",     "faces",         "normals",   "feature_edges", "corner_normals",
    "bounds",       "source_faces", "preview_faces", "source_bytes", "cache_hit", "build_seconds", "cache_path"};
// The cache files keep the first eleven.
inline constexpr std::size_t CACHED_FIELD_COUNT = 11;

// A cancelled preview build.
class PreviewCancelled : public errors::RuntimeError {
public:
    PreviewCancelled() : errors::RuntimeError("PreviewCancelled", CANCELLED_MESSAGE) {}
};

// ---- the record format ----

// One stored value: text, integer, float, boolean, float triples, integer triples, integer
// pairs, the six bounds, a 32-bit float array.
using FieldValue = std::variant<std::string, std::int64_t, double, bool, std::vector<Point3>, std::vector<Face>,
                                std::vector<Edge>, Bounds, std::vector<float>>;
using FieldMap = std::vector<std::pair<std::string, FieldValue>>;

// The fields of a record by name, all fourteen or the eleven the cache keeps.
FieldMap to_fields(const PreviewMesh& mesh, bool with_run_fields = true);
// Builds a record from its fields by name. TypeError for a missing or unknown name or a value
// of the wrong kind.
PreviewMesh from_fields(FieldMap fields);

// Serialisation of one field map: magic, version, then typed fields, little-endian.
std::string encode_fields(const FieldMap& fields);
// The same bytes as encode_fields(to_fields(mesh, with_run_fields)), without the copies.
std::string encode_preview(const PreviewMesh& mesh, bool with_run_fields = true);
// Any single value as the top-level content (only the tests store something else than a map).
std::string encode_value(const FieldValue& value);
// The field map of the bytes, or none when the stored value is not a map. ValueError for bytes
// that are not a complete record of this format.
std::optional<FieldMap> decode_fields(std::string_view bytes);

// gzip stream at the given level / back; ValueError for a damaged or truncated stream, or one
// that inflates past 4 GiB.
std::string gzip_compress(std::string_view data, int level = 3);
std::string gzip_decompress(std::string_view data);

// ---- operations ----

// Raises PreviewCancelled when the flag is given and set.
void check_cancel(const cancel::CancelFlag* cancel_event);

// Boundary, non-manifold and crease edges (faces at least the crease angle apart), thinned to
// at most max_edges.
std::vector<Edge> build_feature_edges(const std::vector<Point3>& vertices, const std::vector<Face>& faces,
                                      double crease_angle_deg = 28.0, std::int64_t max_edges = 160000);

// Nine floats per face: the shading normal of each corner, smooth across ordinary edges, split
// at boundaries, non-manifold edges and listed feature edges. IndexError for a face index
// outside the vertex list.
std::vector<float> build_corner_normals(const std::vector<Point3>& vertices, const std::vector<Face>& faces,
                                        const std::vector<Edge>& feature_edges);

// Keeps the most recently accessed "*.meshpreview.gz" files of the folder within max_files and
// max_bytes and removes the rest. OSError when a removal fails.
void prune_cache(const std::filesystem::path& cache_dir, std::int64_t max_bytes = DEFAULT_CACHE_MAX_BYTES,
                 std::int64_t max_files = DEFAULT_CACHE_MAX_FILES);

// Resident memory of this process in MiB, with the peak resident size as fallback; none when
// neither is available.
std::optional<double> process_memory_mb();

// Reads the worker's prepared preview files in order and removes each one it has read.
std::vector<PreviewMesh> load_prepared_previews(const std::vector<std::filesystem::path>& paths);

// The preview of one model file, from the cache when a usable cache file of its key exists,
// else built (STL by its suffix in any case, everything else as OBJ) and cached.
PreviewMesh build_preview(const std::filesystem::path& path, const std::filesystem::path& cache_dir,
                          std::int64_t target_faces = DEFAULT_TARGET_FACES,
                          const cancel::ProgressCallback& progress_callback = {},
                          const cancel::CancelFlag* cancel_event = nullptr);

namespace detail {

struct StlPreview {
    std::vector<Point3> vertices;
    std::vector<Face> faces;
    Bounds bounds{};
    std::int64_t count = 0;
};
// Two streaming passes over an STL file, clustering while it reads.
StlPreview build_stl_streaming(const std::filesystem::path& path, std::int64_t target_faces,
                               const cancel::ProgressCallback& progress_callback = {},
                               const cancel::CancelFlag* cancel_event = nullptr);

struct ObjTriangles {
    std::vector<Triangle> triangles;
    Bounds bounds{};
    std::int64_t source_faces = 0;
    // The first face corner that names no vertex ("строка 8 ссылается на вершину 9, а вершин до
    // этой строки: 4"); empty when every corner names one.
    std::string bad_reference;
};
ObjTriangles read_obj(const std::filesystem::path& path, const cancel::ProgressCallback& progress_callback = {},
                      const cancel::CancelFlag* cancel_event = nullptr);

struct ClusteredMesh {
    std::vector<Point3> vertices;
    std::vector<Face> faces;
};
// Vertex clustering in up to three grid passes; the pass closest to the target wins.
ClusteredMesh cluster_triangles(const std::vector<Triangle>& triangles, const Bounds& bounds,
                                std::int64_t target_faces, const cancel::ProgressCallback& progress_callback = {},
                                const cancel::CancelFlag* cancel_event = nullptr);

// One smooth unit normal per vertex, area-weighted; (0, 0, 1) where there is none. IndexError
// for a face index outside the vertex list.
std::vector<Point3> normals(const std::vector<Point3>& vertices, const std::vector<Face>& faces);

// Cells along the diagonal of the three passes for a target (the first value is the base).
std::array<std::int64_t, 4> cluster_grid_cells(std::int64_t target_faces);
// Cells along the diagonal of the STL grid above the target.
std::int64_t stl_grid_cells(std::int64_t target_faces);

// Cache key: SHA-256 of "v4|<absolute path>|<size>|<mtime ns>|<target>".
std::string cache_key(const std::filesystem::path& path, std::int64_t target_faces);

// The most bytes a cache record can have judging by its first bytes `head`: its magic, version,
// a map of at most the fourteen fields and the sizes its values declare. ValueError when `head`
// cannot begin a cache record, or holds more than the record it begins.
std::size_t cache_record_limit(std::string_view head);
// The field map of a cache file's bytes. Inflating stops as soon as the output passes what the
// record's head allows (ValueError), so a damaged file costs no more than its first bytes.
std::optional<FieldMap> decode_cache_file(std::string_view packed);

// The memory figure from its two sources: resident bytes, else the peak figure (KiB above
// 10000, else bytes).
std::optional<double> memory_figure(std::optional<double> resident_bytes, std::optional<double> peak);

}  // namespace detail

}  // namespace murvane::mesh_preview_cache
