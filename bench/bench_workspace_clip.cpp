#include <cmath>

#include <benchmark/benchmark.h>

#include "core/geometry_backend.h"
#include "core/workspace_clip.h"

using namespace murvane;
using namespace murvane::workspace_clip;

namespace {

// A layer of round paths of 256 points each, centred at x0.
Contours layer(int paths, double x0) {
    Contours out;
    for (int k = 0; k < paths; ++k) {
        Contour c;
        const double r = 5.0 + k % 40;
        for (int i = 0; i < 256; ++i) {
            const double a = 2.0 * M_PI * i / 256.0;
            c.push_back({x0 + r * std::cos(a), 500.0 + r * std::sin(a)});
        }
        out.push_back(std::move(c));
    }
    return out;
}

const Bounds2 BED{0.0, 1000.0, 0.0, 1000.0};

}  // namespace

// The common case: every path lies on the bed and never reaches a backend.
static void BM_ClipLayerOnTheBed(benchmark::State& state) {
    const Contours paths = layer(static_cast<int>(state.range(0)), 500.0);
    for (auto _ : state) benchmark::DoNotOptimize(clip_closed_paths(paths, BED));
    state.SetItemsProcessed(state.iterations() * state.range(0) * 256);
}
BENCHMARK(BM_ClipLayerOnTheBed)->Arg(100)->Arg(1000);

// Every path crosses x = 1000; arg 1 picks the road (0 GEOS, 1 Clipper, 2 plain).
static void BM_ClipLayerAcrossTheEdge(benchmark::State& state) {
    const Contours paths = layer(static_cast<int>(state.range(0)), 1000.0);
    geometry_backend::Availability a;
    a.geos = state.range(1) == 0;
    a.clipper = state.range(1) <= 1;
    geometry_backend::ScopedAvailability scope(a);
    for (auto _ : state) benchmark::DoNotOptimize(clip_closed_paths(paths, BED));
    state.SetItemsProcessed(state.iterations() * state.range(0) * 256);
}
BENCHMARK(BM_ClipLayerAcrossTheEdge)->Args({100, 0})->Args({100, 1})->Args({100, 2});
