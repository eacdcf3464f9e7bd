/*
 * Times the export of one large in-memory toolpath to text by four postprocessors, and the layer
 * timing calculation by itself. The toolpath is built on first request and then shared read-only,
 * so the benchmarks all work on the same input. The writers go through one template that fetches
 * it before the timed loop, which keeps its building out of the results.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "core/layer_timing.h"
#include "postprocessors/mach3.h"
#include "postprocessors/octopus.h"
#include "postprocessors/reda_r1e.h"
#include "postprocessors/zu1.h"

using namespace murvane;

namespace {

// A million-move toolpath: square-ish wavy contours of 2 000 moves per layer with a travel and a
// lift between layers, cumulative flow rising along the printing moves.
const Toolpath& million_moves() {
    static const Toolpath toolpath = [] {
        constexpr int moves_total = 1'000'000;
        constexpr int per_layer = 2000;
        Toolpath tp;
        tp.moves.reserve(moves_total);
        double flow = 0.0;
        for (int layer = 0; static_cast<int>(tp.moves.size()) < moves_total; ++layer) {
            const double z = 20.0 * (layer + 1);
            // The travel pair has no size check of its own: a total of 1 000 001 would end at 1
            // 000 002 moves.
            tp.moves.push_back({0.0, 0.0, z + 20.0, false, 9000.0, flow});
            tp.moves.push_back({0.0, 0.0, z, false, 9000.0, flow});
            // i runs from 1 to 1998, which with the two travels gives 2000 moves a layer and
            // exactly 500 layers; the last i completes the full turn.
            for (int i = 1; i < per_layer - 1 && static_cast<int>(tp.moves.size()) < moves_total; ++i) {
                const double t = 2.0 * std::numbers::pi * i / (per_layer - 2);
                const double r = 1000.0 + 15.0 * std::sin(40.0 * t);
                const double x = r * std::cos(t);
                const double y = r * std::sin(t);
                const auto& last = tp.moves.back();
                // The first printing move starts from the travel at the origin, so it alone adds
                // about 1002 * 600 = 601 000.
                flow += std::hypot(x - last.x, y - last.y) * 600.0;
                tp.moves.push_back({x, y, z, true, 7500.0 - (i % 7) * 300.0, flow});
            }
        }
        return tp;
    }();
    return toolpath;
}

template <class Writer>
void export_million(benchmark::State& state, const Writer& writer) {
    const Toolpath& tp = million_moves();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = writer.export_(tp);
        // The byte rate multiplies the last pass's length by the iterations, so it relies on equal
        // output from each pass.
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tp.moves.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

}  // namespace

static void BM_ZU1Export(benchmark::State& state) {
    export_million(state, ZU1Postprocessor({.minimum_layer_time_s = 60}));
}
BENCHMARK(BM_ZU1Export)->Unit(benchmark::kMillisecond);

static void BM_Mach3Export(benchmark::State& state) {
    export_million(state, Mach3Postprocessor({.minimum_layer_time_s = 60}));
}
BENCHMARK(BM_Mach3Export)->Unit(benchmark::kMillisecond);

static void BM_OctopusExport(benchmark::State& state) {
    export_million(state, OctopusPostprocessor({.minimum_layer_time_s = 60}));
}
BENCHMARK(BM_OctopusExport)->Unit(benchmark::kMillisecond);

// Built with its defaults, not with the explicit 60 the other three writers get.
static void BM_RedaR1eExport(benchmark::State& state) { export_million(state, REDAR1ePostprocessor()); }
BENCHMARK(BM_RedaR1eExport)->Unit(benchmark::kMillisecond);

static void BM_LayerTiming(benchmark::State& state) {
    const Toolpath& tp = million_moves();
    for (auto _ : state) benchmark::DoNotOptimize(layer_timing::calculate_layer_timing(tp, 60.0));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tp.moves.size()));
}
BENCHMARK(BM_LayerTiming)->Unit(benchmark::kMillisecond);
