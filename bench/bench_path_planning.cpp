/*
 * Times the ordering and seam planning of a layer and the detection of its islands. The three
 * benchmarks take their input from ring_grid(), built before the loop, and differ in the planning
 * function they call. The argument is the grid side, so the ring count grows with its square.
 */
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/island_sequence.h"
#include "core/path_planning.h"

using namespace murvane;

namespace {

// A grid of n x n rings, each a circle of `vertices` points, with a smaller ring inside.
std::vector<Contour> ring_grid(int n, int vertices) {
    // Holds 2 * n * n rings, each outer ring followed by the one inside it: 200 rings for n = 10
    // and 1800 for n = 30.
    std::vector<Contour> rings;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            for (double radius : {9.0, 5.0}) {
                Contour c;
                for (int k = 0; k < vertices; ++k) {
                    const double a = 2.0 * M_PI * k / vertices;
                    // Centres are 20 apart and the outer radius is 9, so neighbours leave a gap of
                    // 2 and the smaller ring is the sole nesting.
                    c.push_back({i * 20.0 + radius * std::cos(a), j * 20.0 + radius * std::sin(a)});
                }
                // Copying the first point closes the ring exactly, where computing the angle 2 pi
                // would leave a rounding difference. A ring of 200 vertices therefore holds 201
                // points.
                c.push_back(c.front());
                rings.push_back(std::move(c));
            }
        }
    }
    return rings;
}

}  // namespace

// One mesh layer: many closed walls with seam spacing on.
static void BM_PlanPathsForLayer(benchmark::State& state) {
    const auto rings = ring_grid(static_cast<int>(state.range(0)), 200);
    path_planning::LayerPlanOptions options;
    // A fixed start point makes the planned order repeatable between runs.
    options.current_point = Point2{0.0, 0.0};
    options.minimum_seam_spacing_mm = 3.0;
    for (auto _ : state) benchmark::DoNotOptimize(path_planning::plan_paths_for_layer(rings, options));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rings.size()));
}
BENCHMARK(BM_PlanPathsForLayer)->Arg(10)->Arg(30);

static void BM_OrderContoursNearest(benchmark::State& state) {
    const auto rings = ring_grid(static_cast<int>(state.range(0)), 200);
    for (auto _ : state) {
        benchmark::DoNotOptimize(path_planning::order_contours_for_layer(rings, "nearest", "nearest"));
    }
}
BENCHMARK(BM_OrderContoursNearest)->Arg(10)->Arg(30);

static void BM_IdentifySectionIslands(benchmark::State& state) {
    const auto rings = ring_grid(static_cast<int>(state.range(0)), 200);
    for (auto _ : state) benchmark::DoNotOptimize(island_sequence::identify_section_islands(rings));
}
BENCHMARK(BM_IdentifySectionIslands)->Arg(10)->Arg(30);
