#pragma once
// The compact mesh store: every STL or OBJ file kept as a disk-backed table of triangles in
// 32-bit floats, cached per source file and reused while the file is unchanged; per slicing run
// a placed copy of that table with per-face height ranges, cut by horizontal planes chunk by
// chunk. Only one chunk of triangles (sized from the memory budget) is in memory at a time.
//
// Everything runs on the calling thread apart from internal parallel loops; the only outside
// input is the cancel flag, which another thread may set.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/cancel.h"
#include "core/errors.h"
#include "core/geometry_types.h"
#include "core/json_io.h"
#include "core/mesh_spec.h"
#include "core/npy_array.h"
#include "core/temp_dir.h"

namespace murvane::compact_mesh {

// Version of the cache layout; part of every cache key and of the metadata.
inline constexpr int CACHE_FORMAT_VERSION = 2;

using ProgressCallback = cancel::ProgressCallback;
// (xmin, ymin, zmin, xmax, ymax, zmax), mm.
using Bounds = std::array<double, 6>;
// A read-only map of a table, cut to its valid rows: triangles are rows of 9 floats
// (corner 1 x y z, corner 2, corner 3), height ranges rows of 2 (lowest z, highest z).
using TableView = npy_array::MappedArray;

// The store's cancel error, always "Операция отменена". The compact builder turns it into its
// own cancellation error with the same text.
class CompactMeshCancelled : public errors::RuntimeError {
public:
    CompactMeshCancelled() : errors::RuntimeError("CompactMeshCancelled", cancel::CANCELLED_MESSAGE) {}
};

// How much memory the numeric buffers of one stage may take, and from it the rows per chunk.
// limit_mb is kept as given; the derived figures clamp it to 256..32768 MiB (fraction dropped).
struct MemoryBudget {
    double limit_mb = 2048;
    MemoryBudget() = default;
    explicit MemoryBudget(double limit) : limit_mb(limit) {}
    std::int64_t limit_bytes() const;
    // Triangles per chunk: limit_bytes / 8 / 220 within 8192..350000 (350000 at the default).
    std::int64_t triangle_chunk() const;
};

// One cached triangle table, as the cache hands it out. Owns no open file, only paths and figures.
struct CompactTriangleSource {
    std::filesystem::path source_path;     // absolute, links resolved
    std::filesystem::path cache_dir;       // the cache entry folder
    std::filesystem::path triangles_path;  // cache_dir / "triangles.npy"
    std::int64_t face_count = 0;           // valid rows of the table (> 0)
    Bounds bounds{};                       // of all corners, file coordinates
    std::int64_t source_size = 0;          // bytes, when the table was built
    std::int64_t source_mtime_ns = 0;
    bool cache_hit = false;                // reused from the cache rather than built by this call
    std::int64_t dropped_faces = 0;        // faces left out because a corner could not be read

    // A fresh read-only map of the first face_count rows (face_count x 3 x 3). The platform's
    // file errors when the table is missing or not an array file.
    TableView open() const;
};

// Raises CompactMeshCancelled when the flag is given and set.
void check_cancel(const cancel::CancelFlag* cancel_event);
// Calls the callback (when given) with the value truncated toward zero.
void report(const ProgressCallback& callback, double value, const std::string& label);

// ---- cache ----

// The triangle table of an STL or OBJ file, from the cache under cache_root when a valid entry
// for the unchanged file is there, else built (streamed, chunk by chunk) and stored. The cache
// is pruned on every call. A facet or face with a corner that does not read as finite numbers is
// dropped and counted, an unreadable OBJ vertex keeps its number. Errors: FileNotFoundError (the
// path) for a missing source; OSError "Not a regular file: '<path>'" for a device or FIFO;
// ValueError "Неподдерживаемый формат сетки: <ext>"; RuntimeError "Файл <name> не содержит
// читаемых треугольников"; CompactMeshCancelled. A failed or cancelled build leaves no table.
// Processes that need one entry at once build it one at a time under a lock on the entry
// folder: the later ones wait (seeing the cancel flag) and take the table the first one built.
CompactTriangleSource build_compact_source(const std::filesystem::path& path, const std::filesystem::path& cache_root,
                                           double memory_limit_mb = 2048, const ProgressCallback& progress_callback = {},
                                           const cancel::CancelFlag* cancel_event = nullptr);

// Removes the oldest entry folders of the cache until at most max_entries and max_bytes remain,
// not counting `keep` (an entry folder name). Never fails for folders it cannot measure or delete.
void prune_compact_cache(const std::filesystem::path& cache_root, const std::optional<std::string>& keep = std::nullopt,
                         std::int64_t max_entries = 40, std::int64_t max_bytes = 21474836480LL);

// Cheap face count from the file alone (binary STL header, ASCII "vertex" lines / 3, OBJ face
// fans); 0 for other extensions. The operating system's file error for an unreadable file, and
// "Not a regular file" for a device or FIFO.
std::int64_t estimate_face_count(const std::filesystem::path& path);

// The cache root to use when the caller names none: "ostrevin_mesh_slice_cache" inside a folder
// private to this user in the system temporary folder (see temp_dir::user_temp_root).
std::filesystem::path default_cache_root();
// The folder of the placed copies that belongs to a cache root: "mesh_slice_temp" beside it.
std::filesystem::path temp_root_for(const std::filesystem::path& cache_root);

// ---- placed copies and plane sections ----

// The placed copy of one model for one slicing run. Move-only: it owns its temporary folder.
struct PreparedCompactMesh {
    CompactTriangleSource source;
    std::filesystem::path transformed_path;  // placed "triangles.npy" (face_count x 3 x 3)
    std::filesystem::path z_ranges_path;     // "z_ranges.npy" (face_count x 2: lowest, highest z)
    std::int64_t face_count = 0;
    Bounds bounds{};                         // of the placed table, mm
    temp_dir::TempDir temp_dir;              // removing it removes both tables
    std::int64_t chunk_triangles = 0;        // rows per chunk of every pass over the copy

    // Height indexes that let a cut read only faces a plane can meet; a cut gives the same
    // segments as a full scan with or without them.
    // Lowest and highest z of every block of ZINDEX_BLOCK faces.
    std::vector<float> block_z_ranges;
    static constexpr std::int64_t ZINDEX_BLOCK = 4096;
    // Faces by height band: band b (from bin_z0, bin_width wide) lists, ascending, every face
    // whose height range meets it, in bin_faces[bin_start[b] .. bin_start[b + 1]). Empty when
    // the lists would not fit the memory budget.
    double bin_z0 = 0.0;
    double bin_width = 0.0;
    std::vector<std::int64_t> bin_start;
    std::vector<std::uint32_t> bin_faces;
    // Read-only maps of both tables held for the cuts; released by close().
    std::shared_ptr<const TableView> cut_triangles;
    std::shared_ptr<const TableView> cut_ranges;

    // Fresh read-only maps of the tables.
    TableView triangles() const;
    TableView z_ranges() const;
    // Removes the temporary folder; never fails, may be called again.
    void close() noexcept;
};

// Places the source table as the spec says (scale and mirror about the base centre, rotate X,
// then Y, then Z, move by offset and move_x/move_y, lowest point set to move_z) into a new
// "slice_mesh_*" folder in temp_root. Progress 5..30 then 30..95. Errors of the spec
// (TypeError / ValueError), of the file system and CompactMeshCancelled; the folder is removed.
PreparedCompactMesh prepare_transformed_mesh(const CompactTriangleSource& source, const mesh_spec::MeshSpec& spec,
                                             const std::filesystem::path& temp_root, double memory_limit_mb = 2048,
                                             const ProgressCallback& progress_callback = {},
                                             const cancel::CancelFlag* cancel_event = nullptr);

// The section segments of the placed copy at the height plane_z, in face order (one per face
// that yields one). Safe to call from several threads at once on the same copy.
std::vector<Segment2> segments_at_plane(const PreparedCompactMesh& prepared, double plane_z,
                                        const cancel::CancelFlag* cancel_event = nullptr);

// ---- inner steps, exposed for tests ----
namespace detail {

std::string cache_key(const std::filesystem::path& path);
bool metadata_valid(const json_io::Json& meta, const std::filesystem::path& path,
                    const std::filesystem::path& triangles_path);
json_io::Json write_metadata(const std::filesystem::path& cache_dir, const std::filesystem::path& path,
                             std::int64_t face_count, const Bounds& bounds, double build_seconds,
                             std::int64_t dropped_faces = 0);
Bounds bounds_from_array(const TableView& triangles, std::int64_t face_count, std::int64_t chunk);

// The readers: rows written to a new table at target; dropped_faces (when given) gets the
// count of faces left out for an unreadable corner.
// The binary reader also gives the bounds of the rows it wrote (when given and it wrote any),
// the values detail::bounds_from_array finds in the table.
std::int64_t build_binary_stl(const std::filesystem::path& path, const std::filesystem::path& target,
                              const MemoryBudget& budget, const ProgressCallback& progress,
                              const cancel::CancelFlag* cancel_event, std::int64_t* dropped_faces = nullptr,
                              Bounds* bounds = nullptr);
std::int64_t build_ascii_stl(const std::filesystem::path& path, const std::filesystem::path& target,
                             const MemoryBudget& budget, const ProgressCallback& progress,
                             const cancel::CancelFlag* cancel_event, std::int64_t* dropped_faces = nullptr);
std::int64_t build_obj(const std::filesystem::path& path, const std::filesystem::path& target,
                       const MemoryBudget& budget, const ProgressCallback& progress,
                       const cancel::CancelFlag* cancel_event, std::int64_t* dropped_faces = nullptr);
// (vertex count, triangle capacity) of an OBJ file.
std::pair<std::int64_t, std::int64_t> obj_counts(const std::filesystem::path& path,
                                                 const cancel::CancelFlag* cancel_event);

// The placement without the bed shift over points of 3 floats (a list of points or a table of
// triangles), in 32-bit floats; the input is not changed.
std::vector<float> rotate_scaled(std::span<const float> points, const Bounds& source_bounds,
                                 const mesh_spec::MeshSpec& spec);

// 1234567 -> "1,234,567".
std::string grouped(std::int64_t n);

}  // namespace detail

}  // namespace murvane::compact_mesh
