#include <benchmark/benchmark.h>

#include <cmath>

#include "core/contours.h"

using namespace murvane;

namespace {

// A grid of n small rings with a hole each inside one large outline: the shape of a perforated
// panel drawing, where the nesting count meets many contours at once.
Contours perforated_panel(int n) {
    Contours out;
    const int side = static_cast<int>(std::ceil(std::sqrt(n)));
    out.push_back({{-10, -10}, {side * 30.0 + 10, -10}, {side * 30.0 + 10, side * 30.0 + 10}, {-10, side * 30.0 + 10}});
    for (int k = 0; k < n; ++k) {
        const double cx = (k % side) * 30.0 + 15.0;
        const double cy = (k / side) * 30.0 + 15.0;
        Contour ring;
        Contour hole;
        for (int j = 0; j < 24; ++j) {
            const double a = 6.283185307179586 * j / 24;
            ring.push_back({cx + 12 * std::cos(a), cy + 12 * std::sin(a)});
            hole.push_back({cx + 5 * std::cos(a), cy - 5 * std::sin(a)});
        }
        out.push_back(ring);
        out.push_back(hole);
    }
    return out;
}

}  // namespace

static void BM_AnalyzeContours(benchmark::State& state) {
    const Contours contours = perforated_panel(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(contours::analyze_contours(contours));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(contours.size()));
}
BENCHMARK(BM_AnalyzeContours)->Arg(100)->Arg(1000)->Arg(5000);
