// Adding a display mesh at the preview face budget to the scene: the record with its surface
// samples, the automatic slot, the drop onto the bed over every vertex and the scene bounds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "bench/gui/sphere_models.h"
#include "core/mesh_preview_cache.h"
#include "scene/scene_state.h"

namespace {

using murvane::mesh_preview_cache::PreviewMesh;

// The sphere with flat normals and zero corner normals: adding it computes nothing of its own.
PreviewMesh sphere_preview(int slices, int stacks) {
    PreviewMesh mesh = murvane::bench::sphere_preview(slices, stacks);
    mesh.normals.assign(mesh.vertices.size(), {0.0, 0.0, 1.0});
    mesh.corner_normals.assign(mesh.faces.size() * 9, 0.0f);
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
