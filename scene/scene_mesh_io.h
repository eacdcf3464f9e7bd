#pragma once
// The scene's own mesh reader and the sizing helpers used when models are added: STL (binary
// and text) and OBJ read in process (the route without a preview cache), vertex welding and
// normals, box and path bounds, the drawing stride and the surface samples drawn while the
// camera moves. Only the readers and the stride touch the scene, through the few fields they are
// given; the rest are plain functions.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/geometry_types.h"
#include "scene/scene_types.h"

namespace murvane::scene {

struct LoadedMesh {
    std::vector<Point3> vertices;
    std::vector<MeshFace> faces;
};

// Three corners in file order.
using SoupTriangle = std::array<Point3, 3>;

inline constexpr const char* STL_TRUNCATED_MESSAGE = "Binary STL ended before the triangle table was complete";
inline constexpr const char* STL_NO_TRIANGLES_MESSAGE = "STL file has no readable triangles";
inline constexpr const char* OBJ_NO_FACES_MESSAGE = "OBJ file has no readable vertices/faces";

// Points sampled from a mesh's surface for the drawing while the camera moves.
inline constexpr std::int64_t SURFACE_SAMPLE_TARGET = 140000;

// The scene's fields a read depends on: the limits it reads and the figures it records.
struct MeshReadFields {
    const std::optional<std::int64_t>& max_mesh_preview_faces;
    const std::int64_t& max_dxf_preview_points;
    std::int64_t& last_mesh_source_faces;
    std::int64_t& last_mesh_preview_faces;
    std::optional<Box3>& last_mesh_bounds;
    std::optional<std::vector<Point3>>& last_mesh_vertex_normals;
};

class SceneMeshIO {
public:
    explicit SceneMeshIO(const MeshReadFields& scene) : scene_(scene) {}

    // Vertices and triangles of an ".stl" or ".obj" file (suffix in any letter case); records
    // the read's figures in the scene's last_mesh_* fields. RuntimeError
    // "Unsupported 3D format: <suffix>" for any other suffix.
    LoadedMesh load_mesh_file(const std::string& path);
    // Binary or text STL, welded, thinned to max_mesh_preview_faces by a keep stride.
    LoadedMesh load_stl(const std::string& path);
    // The file's own vertices and fan triangles; indices are kept as written, so a face may name
    // a vertex outside the list (every consumer skips such a face).
    LoadedMesh load_obj(const std::string& path);

    // Drawing stride for a point count under the scene's point budget.
    std::int64_t display_stride(std::int64_t total_points) const;

private:
    MeshReadFields scene_;
};

// The keep stride of a triangle count under a face limit (none: no limit).
std::int64_t keep_stride(std::int64_t count, std::optional<std::int64_t> limit);

// Corners merged by grid cell (tolerance none or 0: derived from the bounding diagonal), each
// vertex at the mean of its corners; triangles whose corners share a cell are dropped.
// ValueError/OverflowError for a coordinate whose cell is not a finite 64-bit integer.
LoadedMesh weld_mesh_vertices(const std::vector<SoupTriangle>& triangles,
                              std::optional<double> tolerance = std::nullopt);
// One area-weighted unit normal per vertex, (0, 0, 1) where none; faces naming a vertex outside
// the list or of (near) zero area are skipped.
std::vector<Point3> compute_vertex_normals(const std::vector<Point3>& vertices, const std::vector<MeshFace>& faces);
// Nine floats per face as the preview builder makes them; a face naming a vertex outside the
// list gets zeros and takes no part in its neighbours' normals.
std::vector<float> display_corner_normals(const std::vector<Point3>& vertices, const std::vector<MeshFace>& faces,
                                          const std::vector<MeshEdge>& feature_edges);
// Whether all three indices name a vertex of the list.
inline bool face_in_range(const MeshFace& face, std::size_t vertex_count) {
    const auto n = static_cast<std::int64_t>(vertex_count);
    return face[0] >= 0 && face[1] >= 0 && face[2] >= 0 && face[0] < n && face[1] < n && face[2] < n;
}

std::optional<Box3> mesh_bounds(const std::vector<Point3>& vertices);
std::optional<XYBounds> mesh_xy_bounds(const std::optional<Box3>& bounds);
// Bounds of every point of the path lists, in order; none without a point.
std::optional<XYBounds> bounds(const std::vector<const std::vector<Contour>*>& path_lists);
// Corners, edge midpoints and centroid of every face_stride-th face, at most target_points.
std::vector<Point3> build_surface_points(const std::vector<Point3>& vertices, const std::vector<MeshFace>& faces,
                                         std::int64_t target_points = SURFACE_SAMPLE_TARGET);

}  // namespace murvane::scene
