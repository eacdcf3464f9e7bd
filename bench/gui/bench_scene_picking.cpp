// Picking on a 180 000-face preview mesh under the frame's camera: the face pick that face-to-bed
// placement and its hover use, and the model pick of the hover highlight.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "bench/gui/sphere_models.h"
#include "scene/scene_interaction.h"
#include "scene/scene_state.h"

namespace {

using namespace murvane::scene;
using murvane::bench::sphere_record;

struct PickScene {
    SceneState scene;
    Projector project;
    double px = 0.0, py = 0.0;
    PickScene() {
        // 300 slices and 301 stacks: 180 000 faces.
        scene.models.push_back(sphere_record(300, 301));
        scene.active_model_path = scene.models.back()->path;
        scene.selected_model_paths = {scene.models.back()->path};
        SceneModel& m = *scene.models.back();
        m.mesh_bounds = Box3{-400, -400, 0, 400, 400, 800};
        m.bounds = XYBounds{-400, -400, 400, 400};
        project = camera_projector(scene, 1280, 800, 1.0);
        const Point3 top = scene.display_vertex_for_model(m, 0, 0, 800);
        const auto p = project(top[0], top[1], top[2]);
        px = p->x;
        py = p->y;
    }
};

void BM_FacePick180k(benchmark::State& state) {
    PickScene s;
    if (s.scene.models.back()->faces.size() != 180000) state.SkipWithError("wrong face count");
    for (auto _ : state) benchmark::DoNotOptimize(pick_face_at(s.scene, s.project, s.px, s.py));
}
BENCHMARK(BM_FacePick180k)->Unit(benchmark::kMillisecond);

// The hover pick with the cursor over the top of the model: the box prefilter, then the
// strided triangle test until the hit.
void BM_HoverPick180k(benchmark::State& state) {
    PickScene s;
    for (auto _ : state) benchmark::DoNotOptimize(pick_model_at(s.scene, s.project, s.px, s.py));
}
BENCHMARK(BM_HoverPick180k)->Unit(benchmark::kMillisecond);

}  // namespace
