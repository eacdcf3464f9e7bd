// Picking on a 180 000-face preview mesh under the frame's camera: the face pick that face-to-bed
// placement and its hover use, and the model pick of the hover highlight.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "bench/gui/uv_sphere.h"
#include "qt_ui/scene_interaction.h"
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
