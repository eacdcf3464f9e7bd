// The island-sequence cut of one display mesh at the preview face budget: placing every vertex,
// the plane cut, the section rebuild and the island numbering.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "bench/gui/uv_sphere.h"
#include "qt_ui/scene_state.h"

namespace {

using namespace murvane::scene;

// A closed UV sphere of 2 * slices * (stacks - 1) triangles, radius 400 mm, resting on the bed.
SceneModelPtr sphere_record(int slices, int stacks) {
    auto record = std::make_shared<SceneModel>();
    record->path = "/bench/sphere.stl";
    record->kind = "stl";
    const double r = 400.0;
    murvane::bench::append_uv_sphere(record->vertices, record->faces, slices, stacks, r, r);
    record->mesh_bounds = Box3{-r, -r, 0.0, r, r, 2.0 * r};
    record->bounds = record->mesh_bounds->xy();
    record->offset = {1500.0, 1250.0};
    record->auto_placed = true;
    record->user_rotate_x_deg = 10.0;  // tipped: every vertex goes through the full placement
    return record;
}

void BM_IslandCut180k(benchmark::State& state) {
    SceneState scene;
    scene.models.push_back(sphere_record(300, 301));
    std::size_t islands = 0;
    for (auto _ : state) islands = scene.set_island_sequence_preview(380.0).size();
    state.counters["faces"] = static_cast<double>(scene.models.front()->faces.size());
    state.counters["islands"] = static_cast<double>(islands);
}
BENCHMARK(BM_IslandCut180k)->Unit(benchmark::kMillisecond);

}  // namespace
