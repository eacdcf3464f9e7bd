/*
 * Times the safety analysis of toolpaths made of stacked cylinder walls. cylinder() generates the
 * moves layer by layer and, within a layer, model by model; the benchmarks build the path once and
 * analyse it repeatedly. The first grows a single wall with workspace limits set, and the second
 * fills each layer with four models. Throughput is reported in moves.
 */
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/safety_analysis.h"

namespace {

// Cylinder walls side by side: on each of `layers` layers, `models` rings of `points` printed
// moves 1200 mm apart, each ring reached by a travel.
murvane::Toolpath cylinder(int layers, int points, int models = 1) {
    murvane::Toolpath path;
    // The cast comes first so the product is computed in size_t and not in int. A ring uses points
    // + 1 moves, so the reserve is slightly generous and no reallocation happens.
    path.moves.reserve(static_cast<std::size_t>(layers) * models * (points + 2));
    const double radius = 500.0;
    for (int layer = 1; layer <= layers; ++layer) {
        const double z = layer * 10.0;
        for (int model = 0; model < models; ++model) {
            const double cx = 1200.0 * model;
            // The travel ends on the ring's start point, and the printed moves begin one step
            // further round, so the first one has a real length.
            path.moves.push_back({cx + radius, 0.0, z, false, 12000.0, 0.0});
            // Counting to points inclusive ends at the full turn and closes the ring at its start,
            // up to rounding.
            for (int i = 1; i <= points; ++i) {
                const double a = 2.0 * std::acos(-1.0) * i / points;
                path.moves.push_back({cx + radius * std::cos(a), radius * std::sin(a), z, true, 3000.0, 0.0});
            }
        }
    }
    return path;
}

void BM_AnalyzeCylinder(benchmark::State& state) {
    const murvane::Toolpath path = cylinder(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    murvane::safety_analysis::SafetyOptions options;
    // The ring reaches 500 from the origin and 400 layers reach z = 4000, so the path stays within
    // these limits.
    options.workspace_bounds = std::array<double, 4>{-1000, 1000, -1000, 1000};
    options.workspace_z_mm = 5000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(murvane::safety_analysis::analyze_toolpath_safety(path, 20.0, options));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(path.moves.size()));
}
BENCHMARK(BM_AnalyzeCylinder)->Args({100, 360})->Args({400, 2000})->Unit(benchmark::kMillisecond);

// Four models of 150 layers on every core: a layer holds many beads.
void BM_AnalyzeFourCylinders(benchmark::State& state) {
    const murvane::Toolpath path = cylinder(150, static_cast<int>(state.range(0)), 4);
    murvane::safety_analysis::SafetyOptions options;
    for (auto _ : state) {
        benchmark::DoNotOptimize(murvane::safety_analysis::analyze_toolpath_safety(path, 40.0, options));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(path.moves.size()));
}
// Real time is used because the work is spread over threads, and the CPU time of the calling
// thread would miss the others. The path has 150 * 4 * 2001 = 1 200 600 moves.
BENCHMARK(BM_AnalyzeFourCylinders)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
