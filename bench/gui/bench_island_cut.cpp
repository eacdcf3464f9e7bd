// The island-sequence cut of one display mesh at the preview face budget: placing every vertex,
// the plane cut, the section rebuild and the island numbering.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "bench/gui/sphere_models.h"
#include "scene/scene_state.h"

namespace {

using namespace murvane::scene;
using murvane::bench::sphere_record;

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
