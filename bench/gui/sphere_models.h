#pragma once
// The viewport benchmarks' shared fixtures: a lazily made application object and the 400 mm UV
// sphere as a prepared preview mesh and as a placed scene record.
#include <QApplication>

#include <cstdint>
#include <memory>

#include "bench/gui/uv_sphere.h"
#include "core/mesh_preview_cache.h"
#include "scene/scene_state.h"

namespace murvane::bench {

// One application object per program, made on first use (windows need it, the others not).
inline QApplication& application() {
    static int argc = 1;
    static char name[] = "murvane_bench";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

inline constexpr double SPHERE_RADIUS = 400.0;

// Centred on the origin, with smooth normals.
inline mesh_preview_cache::PreviewMesh sphere_preview(int slices, int stacks) {
    mesh_preview_cache::PreviewMesh mesh;
    mesh.path = "/bench/sphere.stl";
    mesh.kind = "stl";
    const double r = SPHERE_RADIUS;
    append_uv_sphere(mesh.vertices, mesh.faces, slices, stacks, r, 0.0);
    for (const auto& v : mesh.vertices) mesh.normals.push_back({v[0] / r, v[1] / r, v[2] / r});
    mesh.feature_edges = {};
    mesh.bounds = {-r, -r, -r, r, r, r};
    mesh.source_faces = static_cast<std::int64_t>(mesh.faces.size());
    mesh.preview_faces = mesh.source_faces;
    return mesh;
}

// Resting on the bed centre and tipped, so every vertex goes through the full placement.
inline scene::SceneModelPtr sphere_record(int slices, int stacks) {
    auto record = std::make_shared<scene::SceneModel>();
    record->path = "/bench/sphere.stl";
    record->kind = "stl";
    const double r = SPHERE_RADIUS;
    append_uv_sphere(record->vertices, record->faces, slices, stacks, r, r);
    record->mesh_bounds = scene::Box3{-r, -r, 0.0, r, r, 2.0 * r};
    record->bounds = record->mesh_bounds->xy();
    record->offset = {1500.0, 1250.0};
    record->auto_placed = true;
    record->user_rotate_x_deg = 10.0;
    return record;
}

}  // namespace murvane::bench
