// Adding a display mesh at the preview face budget to the scene: the record with its surface
// samples, the automatic slot, the drop onto the bed over every vertex and the scene bounds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "core/mesh_preview_cache.h"
#include "qt_ui/scene_state.h"

namespace {

using murvane::mesh_preview_cache::PreviewMesh;

// A closed UV sphere of 2 * slices * (stacks - 1) triangles, radius 400 mm.
PreviewMesh sphere_preview(int slices, int stacks) {
    PreviewMesh mesh;
    mesh.path = "/bench/sphere.stl";
    mesh.kind = "stl";
    const double r = 400.0;
    mesh.vertices.push_back({0.0, 0.0, -r});
    for (int i = 1; i < stacks; ++i) {
        const double phi = std::numbers::pi * i / stacks - std::numbers::pi / 2.0;
        for (int j = 0; j < slices; ++j) {
            const double theta = 2.0 * std::numbers::pi * j / slices;
            mesh.vertices.push_back(
                {r * std::cos(phi) * std::cos(theta), r * std::cos(phi) * std::sin(theta), r * std::sin(phi)});
        }
    }
    mesh.vertices.push_back({0.0, 0.0, r});
    const std::int64_t top = static_cast<std::int64_t>(mesh.vertices.size()) - 1;
    auto ring = [&](int i, int j) { return 1 + static_cast<std::int64_t>(i - 1) * slices + (j % slices); };
    for (int j = 0; j < slices; ++j) mesh.faces.push_back({0, ring(1, j + 1), ring(1, j)});
    for (int i = 1; i < stacks - 1; ++i) {
        for (int j = 0; j < slices; ++j) {
            mesh.faces.push_back({ring(i, j), ring(i, j + 1), ring(i + 1, j + 1)});
            mesh.faces.push_back({ring(i, j), ring(i + 1, j + 1), ring(i + 1, j)});
        }
    }
    for (int j = 0; j < slices; ++j) mesh.faces.push_back({top, ring(stacks - 1, j), ring(stacks - 1, j + 1)});
    mesh.normals.assign(mesh.vertices.size(), {0.0, 0.0, 1.0});
    mesh.feature_edges = {};
    mesh.corner_normals.assign(mesh.faces.size() * 9, 0.0f);
    mesh.bounds = {-r, -r, -r, r, r, r};
    mesh.source_faces = static_cast<std::int64_t>(mesh.faces.size());
    mesh.preview_faces = mesh.source_faces;
    return mesh;
}

void BM_AddPreparedPreview180k(benchmark::State& state) {
    const PreviewMesh source = sphere_preview(300, 301);
    for (auto _ : state) {
        state.PauseTiming();
        PreviewMesh preview = source;
        auto scene = std::make_unique<murvane::scene::SceneState>();
        state.ResumeTiming();
        murvane::scene::SceneModel& record = scene->add_prepared_mesh(std::move(preview));
        benchmark::DoNotOptimize(record.user_move_z);
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["faces"] = static_cast<double>(source.faces.size());
}
BENCHMARK(BM_AddPreparedPreview180k)->Unit(benchmark::kMillisecond);

// The drop alone over the same vertices, tipped so that every vertex counts.
void BM_DropTipped180k(benchmark::State& state) {
    murvane::scene::SceneState scene;
    scene.add_prepared_mesh(sphere_preview(300, 301));
    murvane::scene::SceneModel& record = *scene.models.front();
    record.user_rotate_x_deg = 37.0;
    record.user_rotate_y_deg = 12.0;
    for (auto _ : state) benchmark::DoNotOptimize(scene.drop_model_to_bed(record));
}
BENCHMARK(BM_DropTipped180k)->Unit(benchmark::kMillisecond);

}  // namespace
