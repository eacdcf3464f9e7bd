#pragma once
// Mesh repair: removes degenerate and duplicate faces, orients faces consistently, closes small
// flat holes, turns inside-out shells outwards and writes the result as a new binary STL file.
// No vertex is ever moved.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/geometry_types.h"
#include "core/json_io.h"

namespace murvane::mesh_repair {

inline constexpr const char* REPAIRED_STL_HEADER = "Ostrevin repaired mesh";
inline constexpr int DEFAULT_MAX_HOLE_EDGES = 96;

struct MeshRepairResult {
    std::string output_path;
    long long input_faces = 0;
    long long output_faces = 0;
    long long removed_degenerate = 0;
    long long removed_duplicates = 0;
    long long flipped_faces = 0;
    long long filled_holes = 0;
    json_io::Json topology_before = nullptr;  // topology summary, or null
    json_io::Json topology_after = nullptr;
    double surface_area_before_mm2 = 0.0;
    double surface_area_after_mm2 = 0.0;
    double surface_area_change_mm2 = 0.0;
    double maximum_vertex_deviation_mm = 0.0;

    // The thirteen fields in order, values as they are.
    json_io::Json to_dict() const;
};

// Loads `source`, repairs it in memory and writes `output` (binary STL, whatever the source
// format). Loading and writing errors reach the caller; the output is not touched before the
// repair is complete.
MeshRepairResult repair_mesh_file(const std::filesystem::path& source, const std::filesystem::path& output);

// Binary STL with the repaired-mesh header, one record per face. Written to a temporary sibling
// and renamed over `path`; missing folders are created. OverflowError for a finite coordinate
// that a 32-bit float cannot hold.
void write_binary_stl(const std::filesystem::path& path, std::span<const Vec3> vertices, std::span<const Face> faces);

namespace detail {

// {"components", "closed_shells", "boundary_loops", "open_edges", "non_manifold_edges",
//  "inconsistent_edges", "euler_characteristic", "estimated_genus"} of the face list.
json_io::Json topology_dict(std::span<const Face> faces);
double surface_area(std::span<const Vec3> vertices, std::span<const Face> faces);

struct CleanedFaces {
    std::vector<Face> faces;
    long long degenerate = 0;
    long long duplicates = 0;
};
CleanedFaces clean_faces(std::span<const Vec3> vertices, std::span<const Face> faces);

struct CompactMesh {
    std::vector<Vec3> vertices;
    std::vector<Face> faces;
};
CompactMesh compact(std::span<const Vec3> vertices, std::span<const Face> faces);

// Faces in the same order, some written (a, c, b), so that faces sharing a two-face edge run it
// in opposite directions as far as the surface allows; the lowest face of each group keeps its
// winding. Returns the faces and the number reversed.
std::pair<std::vector<Face>, long long> orient_consistently(std::span<const Face> faces);

// Reverses every face of each outermost closed shell that faces inwards, and of the components
// it encloses (see mesh_diagnostics::detail::inside_out_shells); returns the faces reversed.
long long turn_shells_outward(std::span<const Vec3> vertices, std::vector<Face>& faces);

// Closed walks of open edges, each in the direction in which its bordering faces run it.
std::vector<std::vector<int>> boundary_loops(std::span<const Face> faces);

// The given faces followed by triangles over existing vertices that close every flat hole of
// at most `max_edges` edges; returns them and the number of holes closed.
std::pair<std::vector<Face>, long long> fill_small_planar_holes(std::span<const Vec3> vertices,
                                                                std::span<const Face> faces,
                                                                int max_edges = DEFAULT_MAX_HOLE_EDGES);

}  // namespace detail

}  // namespace murvane::mesh_repair
