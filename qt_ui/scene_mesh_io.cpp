/*
 * Reads a mesh file into plain vertex and triangle arrays and supplies the bounds, stride and
 * sample points that size its drawing. load_mesh_file caps the triangles, leaves the vertices
 * whole and records the figures of the read in the scene state, from which display_stride takes
 * its point budget. The remaining helpers are static and work on their arguments alone, returning
 * an empty result when there is nothing to measure.
 */
#include "qt_ui/scene_mesh_io.h"

#include <algorithm>

#include "core/errors.h"
#include "core/mesh_slicer.h"
#include "core/pynum.h"

namespace murvane::scene {

LoadedMesh SceneMeshIO::load_mesh_file(const std::string& path) {
    const std::string suffix = pynum::lower_ascii(suffix_of(path));
    if (suffix != ".stl" && suffix != ".obj") throw errors::ValueError("Unsupported 3D format: " + suffix);
    mesh_slicer::Mesh mesh = mesh_slicer::load_mesh(std::filesystem::path(path));

    const std::int64_t source_faces = static_cast<std::int64_t>(mesh.faces.size());
    std::size_t kept_faces = mesh.faces.size();
    // An unset or negative limit keeps the whole mesh, and 0 keeps no triangle. With a limit of
    // 10, a 12-face mesh keeps its first 10 faces in stored order.
    if (scene_.max_mesh_preview_faces && *scene_.max_mesh_preview_faces >= 0)
        kept_faces = std::min<std::size_t>(kept_faces, static_cast<std::size_t>(*scene_.max_mesh_preview_faces));

    LoadedMesh loaded;
    loaded.vertices.reserve(mesh.vertices.size());
    for (const Vec3& v : mesh.vertices) loaded.vertices.push_back({v.x, v.y, v.z});
    mesh.vertices = {};
    loaded.faces.reserve(kept_faces);
    for (std::size_t i = 0; i < kept_faces; ++i) {
        const Face& f = mesh.faces[i];
        loaded.faces.push_back({f[0], f[1], f[2]});
    }

    // Set only after the read has succeeded, so an exception from load_mesh leaves the previous
    // figures. The bounds cover all vertices, also those whose faces were cut.
    scene_.last_mesh_source_faces = source_faces;
    scene_.last_mesh_preview_faces = static_cast<std::int64_t>(loaded.faces.size());
    scene_.last_mesh_bounds = mesh_bounds(loaded.vertices);
    scene_.last_mesh_vertex_normals = mesh_preview_cache::detail::normals(loaded.vertices, loaded.faces);
    return loaded;
}

std::int64_t SceneMeshIO::display_stride(std::int64_t total_points) const {
    const std::int64_t limit = std::max<std::int64_t>(20000, scene_.max_dxf_preview_points);
    const std::int64_t total = std::max<std::int64_t>(0, total_points);
    // Rounds up so the drawn points stay within the limit: with limit 20000, 50000 points give
    // 69999 / 20000 = 3, about 16667 drawn. No points still give stride 1.
    return std::max<std::int64_t>(1, (total + limit - 1) / limit);
}

std::optional<Box3> SceneMeshIO::mesh_bounds(const std::vector<Point3>& vertices) {
    if (vertices.empty()) return std::nullopt;
    // Both ends start at the first vertex, so min never exceeds max and a value below min cannot
    // also lie above max; that is what permits the else branches.
    Box3 box{vertices[0][0], vertices[0][1], vertices[0][2], vertices[0][0], vertices[0][1], vertices[0][2]};
    for (std::size_t i = 1; i < vertices.size(); ++i) {
        const Point3& v = vertices[i];
        if (v[0] < box.xmin)
            box.xmin = v[0];
        else if (v[0] > box.xmax)
            box.xmax = v[0];
        if (v[1] < box.ymin)
            box.ymin = v[1];
        else if (v[1] > box.ymax)
            box.ymax = v[1];
        if (v[2] < box.zmin)
            box.zmin = v[2];
        else if (v[2] > box.zmax)
            box.zmax = v[2];
    }
    return box;
}

std::optional<XYBounds> SceneMeshIO::mesh_xy_bounds(const std::optional<Box3>& bounds) {
    if (!bounds) return std::nullopt;
    return bounds->xy();
}

// The first point found opens the box, so no artificial start value can leak into the result.
// Pointers in path_lists must not be null.
std::optional<XYBounds> SceneMeshIO::bounds(const std::vector<const std::vector<Contour>*>& path_lists) {
    std::optional<XYBounds> box;
    for (const std::vector<Contour>* paths : path_lists) {
        for (const Contour& path : *paths) {
            for (const Point2& p : path) {
                if (!box) {
                    box = XYBounds{p.x, p.y, p.x, p.y};
                    continue;
                }
                box->xmin = pynum::py_min(box->xmin, p.x);
                box->ymin = pynum::py_min(box->ymin, p.y);
                box->xmax = pynum::py_max(box->xmax, p.x);
                box->ymax = pynum::py_max(box->ymax, p.y);
            }
        }
    }
    return box;
}

std::vector<Point3> SceneMeshIO::build_surface_points(const std::vector<Point3>& vertices,
                                                      const std::vector<MeshFace>& faces, std::int64_t target_points) {
    std::vector<Point3> points;
    if (vertices.empty() || faces.empty()) return points;
    const std::int64_t face_count = static_cast<std::int64_t>(faces.size());
    const std::int64_t target = std::max<std::int64_t>(1, target_points);
    // Each visited face yields seven points, so the stride is 7 * faces / target rounded up: 100
    // faces and target 70 give 769 / 70 = 10, thus 10 faces and 70 points.
    const std::int64_t face_stride = std::max<std::int64_t>(1, (face_count * 7 + target - 1) / target);
    const std::int64_t vertex_count = static_cast<std::int64_t>(vertices.size());
    points.reserve(static_cast<std::size_t>(std::min<std::int64_t>(target, (face_count / face_stride + 1) * 7)));
    for (std::int64_t i = 0; i < face_count; i += face_stride) {
        const MeshFace& f = faces[static_cast<std::size_t>(i)];
        if (f[0] < 0 || f[1] < 0 || f[2] < 0 || f[0] >= vertex_count || f[1] >= vertex_count || f[2] >= vertex_count)
            continue;
        const Point3& a = vertices[static_cast<std::size_t>(f[0])];
        const Point3& b = vertices[static_cast<std::size_t>(f[1])];
        const Point3& c = vertices[static_cast<std::size_t>(f[2])];
        points.push_back(a);
        points.push_back(b);
        points.push_back(c);
        points.push_back({(a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5, (a[2] + b[2]) * 0.5});
        points.push_back({(b[0] + c[0]) * 0.5, (b[1] + c[1]) * 0.5, (b[2] + c[2]) * 0.5});
        points.push_back({(c[0] + a[0]) * 0.5, (c[1] + a[1]) * 0.5, (c[2] + a[2]) * 0.5});
        points.push_back({(a[0] + b[0] + c[0]) / 3.0, (a[1] + b[1] + c[1]) / 3.0, (a[2] + b[2] + c[2]) / 3.0});
        if (static_cast<std::int64_t>(points.size()) >= target) break;
    }
    // The last face can overshoot: 4 faces with target 10 give stride 3, faces 0 and 3 make 14
    // points, and the final 4 are cut.
    if (static_cast<std::int64_t>(points.size()) > target) points.resize(static_cast<std::size_t>(target));
    return points;
}

}  // namespace murvane::scene
