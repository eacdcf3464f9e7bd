/*
 * Builds small shapes with known geometry in the forms the scene code takes: scene records,
 * preview meshes and DXF files. One box builder serves both the scene record and the preview, so
 * their vertices and faces agree for the same box. The records are filled in directly, without
 * reading a model file, and their paths need not exist on disk. RecordingScene stands in for the
 * widget side by counting the calls it would receive.
 */
#pragma once
// Scene records, preview meshes and drawing files for the scene tests.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <numbers>
#include <string>
#include <vector>

#include "core/mesh_preview_cache.h"
#include "scene/scene_state.h"

namespace murvane::scene::test {

// The scene state with its widget hooks counted instead of reaching a widget.
class RecordingScene : public SceneState {
public:
    int repaints = 0;
    int selection_cleared_signals = 0;
    int focus_requests = 0;
    // The answer opengl_available() gives; a test sets it to take either branch.
    bool gl = false;

protected:
    void request_repaint() override { ++repaints; }
    void notify_selection_cleared() override { ++selection_cleared_signals; }
    void take_shortcut_focus() override { ++focus_requests; }
    bool opengl_available() const override { return gl; }
};

// The 12 triangles of an axis-aligned box.
inline void box_mesh(const Box3& b, std::vector<Point3>& vertices, std::vector<MeshFace>& faces) {
    // Corners 0 to 3 go round the bottom and 4 to 7 round the top, with corner i + 4 right above
    // corner i. The face table depends on this order.
    vertices = {{b.xmin, b.ymin, b.zmin}, {b.xmax, b.ymin, b.zmin}, {b.xmax, b.ymax, b.zmin}, {b.xmin, b.ymax, b.zmin},
                {b.xmin, b.ymin, b.zmax}, {b.xmax, b.ymin, b.zmax}, {b.xmax, b.ymax, b.zmax}, {b.xmin, b.ymax, b.zmax}};
    // Each triangle is wound counter-clockwise seen from outside, so its normal points outwards:
    // 0, 2, 1 on the bottom faces down and 4, 5, 6 on the top faces up. Swapping two indices would
    // turn that face inside out.
    faces = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
             {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
}

// A mesh record as the scene builds it, not yet placed.
inline SceneModelPtr mesh_record(const std::string& path, const Box3& box) {
    auto record = std::make_shared<SceneModel>();
    record->path = path;
    record->kind = "stl";
    box_mesh(box, record->vertices, record->faces);
    record->mesh_bounds = box;
    record->bounds = box.xy();
    record->visible = true;
    record->auto_placed = false;
    record->total_points = static_cast<std::int64_t>(record->vertices.size());
    return record;
}

// A drawing record with one closed square.
inline SceneModelPtr drawing_record(const std::string& path, const XYBounds& b) {
    auto record = std::make_shared<SceneModel>();
    record->path = path;
    record->kind = "dxf";
    // The first corner is repeated at the end to close the square, which is why total_points below
    // is 5 and not 4.
    record->contours = {{{b.xmin, b.ymin}, {b.xmax, b.ymin}, {b.xmax, b.ymax}, {b.xmin, b.ymax}, {b.xmin, b.ymin}}};
    record->bounds = b;
    record->visible = true;
    record->auto_placed = false;
    record->total_points = 5;
    return record;
}

inline mesh_preview_cache::PreviewMesh box_preview(const std::string& path, const Box3& b) {
    mesh_preview_cache::PreviewMesh preview;
    preview.path = path;
    preview.kind = "stl";
    box_mesh(b, preview.vertices, preview.faces);
    // One normal per vertex, all straight up whatever the side; the normals that follow the box's
    // shape are the corner normals below.
    preview.normals.assign(preview.vertices.size(), {0.0, 0.0, 1.0});
    // Must come before the corner normals, which take these edges as input.
    preview.feature_edges = mesh_preview_cache::build_feature_edges(preview.vertices, preview.faces);
    preview.corner_normals =
        mesh_preview_cache::build_corner_normals(preview.vertices, preview.faces, preview.feature_edges);
    preview.bounds = {b.xmin, b.ymin, b.zmin, b.xmax, b.ymax, b.zmax};
    preview.source_faces = 12;
    preview.preview_faces = 12;
    return preview;
}

// A UV sphere of the given radius with its centre at the origin.
inline SceneModelPtr sphere_record(const std::string& path, double radius, int slices, int stacks) {
    auto record = std::make_shared<SceneModel>();
    record->path = path;
    record->kind = "obj";
    // Each pole is a single vertex; the loop adds only the rings between them. With 8 slices and 4
    // stacks that makes 1 + 3 * 8 + 1 = 26 vertices. No faces are added.
    record->vertices.push_back({0.0, 0.0, -radius});
    for (int i = 1; i < stacks; ++i) {
        // Runs from just above the south pole to just below the north one: 4 stacks give -45, 0
        // and 45 degrees.
        const double phi = std::numbers::pi * i / stacks - std::numbers::pi / 2.0;
        for (int j = 0; j < slices; ++j) {
            const double theta = 2.0 * std::numbers::pi * j / slices;
            record->vertices.push_back({radius * std::cos(phi) * std::cos(theta),
                                        radius * std::cos(phi) * std::sin(theta), radius * std::sin(phi)});
        }
    }
    record->vertices.push_back({0.0, 0.0, radius});
    // Taken from the radius, not from the vertices, which may not reach it: 3 stacks put the rings
    // at -30 and 30 degrees, only 0.866 of the radius from the axis.
    record->mesh_bounds = Box3{-radius, -radius, -radius, radius, radius, radius};
    record->bounds = record->mesh_bounds->xy();
    record->visible = true;
    return record;
}

// An ASCII drawing: one LWPOLYLINE per path, closed or open.
inline void write_dxf(const std::filesystem::path& path, const std::vector<std::vector<Point2>>& polylines, bool closed,
                      const std::string& units = "4") {
    std::ofstream out(path, std::ios::binary);
    // The default of 6 digits would write 1234.5678 as 1234.57.
    out << std::setprecision(12);
    out << "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n" << units << "\n0\nENDSEC\n";
    out << "0\nSECTION\n2\nENTITIES\n";
    for (const auto& line : polylines) {
        // Group 90 is the vertex count and must match the points that follow. Bit 1 of group 70
        // closes the line, so a closed path needs no repeated first point.
        out << "0\nLWPOLYLINE\n8\n0\n90\n" << line.size() << "\n70\n" << (closed ? 1 : 0) << "\n";
        for (const Point2& p : line) out << "10\n" << p.x << "\n20\n" << p.y << "\n";
    }
    out << "0\nENDSEC\n0\nEOF\n";
}

// A closed polyline of n vertices round a circle wide enough that no two are merged.
inline std::vector<Point2> circle_points(int n) {
    std::vector<Point2> points;
    // Makes the circumference 2n, so neighbours are 2 units apart along the arc for any n: 100
    // points give a radius of about 31.83.
    const double radius = n * 2.0 / (2.0 * std::numbers::pi);
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * std::numbers::pi * i / n;
        points.push_back({radius * std::cos(a), radius * std::sin(a)});
    }
    return points;
}

}  // namespace murvane::scene::test
