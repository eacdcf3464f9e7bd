/*
 * Times the generation of planned toolpaths for a stacked drawing, and the grouping of its
 * contours. The input comes from ornament_panel(), built before the loops. The three generation
 * benchmarks use the same 500 contours and 200 layers and vary the options, so their times show
 * what turning, reshaping, ordering and extra walls cost against the plain stack. The grouping
 * benchmark varies the number of contours instead.
 */
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/groups.h"
#include "core/slicer.h"

using namespace murvane;

namespace {

// A panel of `count` ornaments (rings of `vertices` points) on a 25 x 20 grid, 120 mm apart.
Contours ornament_panel(int count, int vertices) {
    Contours rings;
    for (int k = 0; k < count; ++k) {
        // Ornaments fill rows of 25, so 500 of them give 20 rows and 5000 give 200. Index 26 lands
        // at (120, 120).
        const double cx = (k % 25) * 120.0;
        const double cy = (k / 25) * 120.0;
        Contour c;
        for (int v = 0; v < vertices; ++v) {
            const double a = 2.0 * M_PI * v / vertices;
            // Alternating radii make a star with inner corners. The vertex count should be even,
            // or two outer points meet where the ring closes.
            const double r = (v % 2 == 0) ? 50.0 : 40.0;
            c.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
        }
        // Repeats the first point exactly, so a ring of 32 vertices holds 33 points.
        c.push_back(c.front());
        rings.push_back(std::move(c));
    }
    return rings;
}

}  // namespace

// 200 layers of a drawing with 500 contours: plain stack, turned and reshaped layers in nearest
// order, and turned layers with three walls (the offsets and ring checks of every layer run).
static void BM_GenerateStacked(benchmark::State& state) {
    const Contours drawing = ornament_panel(500, 32);
    for (auto _ : state) {
        benchmark::DoNotOptimize(slicer::generate_planned_multi_contour_toolpath(drawing, 200, 20.0, 30.0, 1.0, 3000.0));
    }
    // Items are contours times layers, written as constants; they must follow the panel size and
    // the layer count passed above.
    state.SetItemsProcessed(state.iterations() * 200 * 500);
}
BENCHMARK(BM_GenerateStacked)->Unit(benchmark::kMillisecond);

static void BM_GenerateTurnedNearest(benchmark::State& state) {
    const Contours drawing = ornament_panel(500, 32);
    slicer::PlannedToolpathOptions options;
    options.layer_rotation_deg = 0.5;
    options.layer_shape_mode = "barrel";
    options.layer_shape_amount_mm = 50.0;
    options.order_mode = "nearest";
    options.seam_mode = "nearest";
    options.transition_lift_mm = 10.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            slicer::generate_planned_multi_contour_toolpath(drawing, 200, 20.0, 30.0, 1.0, 3000.0, options));
    }
    state.SetItemsProcessed(state.iterations() * 200 * 500);
}
BENCHMARK(BM_GenerateTurnedNearest)->Unit(benchmark::kMillisecond);

static void BM_GenerateTurnedWalls(benchmark::State& state) {
    const Contours drawing = ornament_panel(500, 32);
    slicer::PlannedToolpathOptions options;
    options.layer_rotation_deg = 0.5;
    options.wall_count = 3;
    // The unturned panel reaches x = 2930, so the limit at 2500 cuts through the column centred at
    // 2520 and leaves three further columns outside. Clipping therefore has real work to do.
    options.clip_bounds = workspace_clip::Bounds2{-100.0, 2500.0, -100.0, 2500.0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            slicer::generate_planned_multi_contour_toolpath(drawing, 200, 20.0, 8.0, 1.0, 3000.0, options));
    }
    state.SetItemsProcessed(state.iterations() * 200 * 500);
}
BENCHMARK(BM_GenerateTurnedWalls)->Unit(benchmark::kMillisecond);

// Grouping and the snake order of a large ornament panel.
static void BM_GroupSelection(benchmark::State& state) {
    const Contours drawing = ornament_panel(static_cast<int>(state.range(0)), 16);
    // Analysed once outside the loop. The infos describe this drawing and must be passed together
    // with it.
    const auto infos = contours::analyze_contours(drawing);
    for (auto _ : state) {
        // The value 240 is twice the 120 mm spacing of the ornaments.
        benchmark::DoNotOptimize(groups::apply_group_selection(drawing, infos, "grid", 240.0, std::nullopt, "snake-rows"));
    }
}
BENCHMARK(BM_GroupSelection)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
