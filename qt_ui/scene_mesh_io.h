#pragma once
// The scene's own mesh reader and the sizing helpers used when models are added: STL and OBJ
// read in process (the route without a preview cache), box and path bounds, the drawing stride
// and the surface samples drawn while the camera moves.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qt_ui/scene_state.h"

namespace murvane::scene {

struct LoadedMesh {
    std::vector<Point3> vertices;
    std::vector<MeshFace> faces;
};

class SceneMeshIO {
public:
    explicit SceneMeshIO(SceneState& scene) : scene_(scene) {}

    // Vertices and triangles of an ".stl" or ".obj" file (suffix in any letter case), at most
    // max_mesh_preview_faces triangles; records the read's figures in the scene's last_mesh_*
    // fields. ValueError "Unsupported 3D format: <suffix>" for any other suffix.
    LoadedMesh load_mesh_file(const std::string& path);

    // Drawing stride for a point count under the scene's point budget.
    std::int64_t display_stride(std::int64_t total_points) const;

    static std::optional<Box3> mesh_bounds(const std::vector<Point3>& vertices);
    static std::optional<XYBounds> mesh_xy_bounds(const std::optional<Box3>& bounds);
    // Bounds of every point of the path lists, in order; none without a point.
    static std::optional<XYBounds> bounds(const std::vector<const std::vector<Contour>*>& path_lists);
    // Corners, edge midpoints and centroid of every face_stride-th face, at most target_points.
    static std::vector<Point3> build_surface_points(const std::vector<Point3>& vertices,
                                                    const std::vector<MeshFace>& faces,
                                                    std::int64_t target_points = SURFACE_SAMPLE_TARGET);

private:
    SceneState& scene_;
};

}  // namespace murvane::scene
