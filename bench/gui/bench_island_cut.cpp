// The island-sequence cut of one display mesh at the preview face budget: placing every vertex,
// the plane cut, the section rebuild and the island numbering.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "qt_ui/scene_state.h"

namespace {

using namespace murvane::scene;

// A closed UV sphere of 2 * slices * (stacks - 1) triangles, radius 400 mm, resting on the bed.
SceneModelPtr sphere_record(int slices, int stacks) {
    auto record = std::make_shared<SceneModel>();
    record->path = "/bench/sphere.stl";
    record->kind = "stl";
    const double r = 400.0;
    record->vertices.push_back({0.0, 0.0, 0.0});
    for (int i = 1; i < stacks; ++i) {
        const double phi = std::numbers::pi * i / stacks - std::numbers::pi / 2.0;
        for (int j = 0; j < slices; ++j) {
            const double theta = 2.0 * std::numbers::pi * j / slices;
            record->vertices.push_back({r * std::cos(phi) * std::cos(theta), r * std::cos(phi) * std::sin(theta),
                                        r + r * std::sin(phi)});
        }
    }
    record->vertices.push_back({0.0, 0.0, 2.0 * r});
    const std::int64_t top = static_cast<std::int64_t>(record->vertices.size()) - 1;
    auto ring = [&](int i, int j) { return 1 + static_cast<std::int64_t>(i - 1) * slices + (j % slices); };
    for (int j = 0; j < slices; ++j) record->faces.push_back({0, ring(1, j + 1), ring(1, j)});
    for (int i = 1; i < stacks - 1; ++i) {
        for (int j = 0; j < slices; ++j) {
            record->faces.push_back({ring(i, j), ring(i, j + 1), ring(i + 1, j + 1)});
            record->faces.push_back({ring(i, j), ring(i + 1, j + 1), ring(i + 1, j)});
        }
    }
    for (int j = 0; j < slices; ++j) record->faces.push_back({top, ring(stacks - 1, j), ring(stacks - 1, j + 1)});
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
