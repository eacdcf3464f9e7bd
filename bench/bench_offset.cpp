/*
 * Times the contour offset and clean-up functions on synthetic layers. column_layer() produces
 * rings for the benchmarks, with the argument setting the columns per side in the layer cases and
 * the points per ring in the single-contour case. Each layer is built before its loop and read as
 * const, so iterations work on the same input.
 */
#include <cmath>

#include <benchmark/benchmark.h>

#include "core/offset.h"

using namespace murvane;

namespace {

// A layer of a building element: a grid of tessellated round columns, each a shell with a round
// hole, so the ring count is twice the column count.
Contours column_layer(int columns_per_side, int segments) {
    // Returns 2 * columns_per_side squared rings, the outer one of each column directly before its
    // hole. Twelve columns per side give 288 rings.
    Contours rings;
    for (int i = 0; i < columns_per_side; ++i) {
        for (int j = 0; j < columns_per_side; ++j) {
            const double cx = 150.0 * i;
            const double cy = 150.0 * j;
            // The wall is 35 thick and neighbouring columns are 30 apart, so a 10 mm offset to
            // either side brings no two rings into contact.
            for (double radius : {60.0, 25.0}) {
                Contour ring;
                // Stops one step before the full turn, so the first point is not repeated and
                // closing the ring is left to the function under test. Both rings run
                // counter-clockwise, the hole included.
                for (int k = 0; k < segments; ++k) {
                    const double a = 2.0 * M_PI * k / segments;
                    ring.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
                }
                rings.push_back(std::move(ring));
            }
        }
    }
    return rings;
}

}  // namespace

// The nozzle centre-line of one layer, the mesh route's per-layer offset.
static void BM_ContourFollowingOffset(benchmark::State& state) {
    const Contours layer = column_layer(static_cast<int>(state.range(0)), 180);
    for (auto _ : state) {
        benchmark::DoNotOptimize(offset::contour_following_offset(layer, -10.0, 0.001, 1e-6));
    }
    state.counters["rings"] = static_cast<double>(layer.size());
}
BENCHMARK(BM_ContourFollowingOffset)->Arg(6)->Arg(12)->Unit(benchmark::kMillisecond);

static void BM_SanitizeClosedContours(benchmark::State& state) {
    const Contours layer = column_layer(static_cast<int>(state.range(0)), 180);
    for (auto _ : state) benchmark::DoNotOptimize(offset::sanitize_closed_contours(layer));
    state.counters["rings"] = static_cast<double>(layer.size());
}
BENCHMARK(BM_SanitizeClosedContours)->Arg(12)->Unit(benchmark::kMillisecond);

static void BM_FinalizeClosedToolpaths(benchmark::State& state) {
    const Contours layer = column_layer(static_cast<int>(state.range(0)), 180);
    for (auto _ : state) benchmark::DoNotOptimize(offset::finalize_closed_toolpaths(layer));
    state.counters["rings"] = static_cast<double>(layer.size());
}
BENCHMARK(BM_FinalizeClosedToolpaths)->Arg(12)->Unit(benchmark::kMillisecond);

static void BM_RobustOffsetClosedContour(benchmark::State& state) {
    // Ring 0 is the outer circle of radius 60 around the origin, copied out before the temporary
    // layer is destroyed.
    const Contour ring = column_layer(1, static_cast<int>(state.range(0)))[0];
    for (auto _ : state) benchmark::DoNotOptimize(offset::robust_offset_closed_contour(ring, -5.0));
}
// With 3600 points the sides are about 0.1 mm long, against about 1 mm with 360.
BENCHMARK(BM_RobustOffsetClosedContour)->Arg(360)->Arg(3600);
