/*
 * Times three number helpers, fixed formatting, repr and rounding, one call per iteration on a
 * value that shifts each time so the input is not constant.
 */
#include <benchmark/benchmark.h>

#include "core/pynum.h"

using namespace murvane;

// Number text is on the hot path of every G-code writer.
static void BM_FormatFixed(benchmark::State& state) {
    double x = 1234.56789;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pynum::format_fixed(x, 3));
        x += 0.001;
    }
}
BENCHMARK(BM_FormatFixed);

static void BM_Repr(benchmark::State& state) {
    double x = 0.1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pynum::repr(x));
        x += 0.37;
    }
}
BENCHMARK(BM_Repr);

static void BM_RoundTo(benchmark::State& state) {
    double x = 2.675;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pynum::round_to(x, 6));
        // The step is a tenth of the last kept digit, so neighbouring inputs often round alike.
        x += 1e-7;
    }
}
BENCHMARK(BM_RoundTo);
