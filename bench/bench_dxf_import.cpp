/*
 * Times the DXF importer on two generated drawings: scattered sides that must be joined into
 * squares, and many copies of one line. Each benchmark writes its file to the temporary folder,
 * imports it in the timed loop and deletes it. The process id in the name keeps parallel runs
 * apart.
 */
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "core/dxf_import.h"

using namespace murvane;

// 20 000 LINE entities: 5 000 squares of four shuffled sides each.
static void BM_ImportTwentyThousandLines(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() / ("murvane_bench_" + std::to_string(::getpid()) + ".dxf");
    {
        std::vector<std::string> lines;
        for (int k = 0; k < 5000; ++k) {
            // Squares of side 100 stand 200 apart, 100 to a row, so ends of different squares do
            // not meet; k = 101 starts at (200, 200).
            const double x = (k % 100) * 200.0;
            const double y = (k / 100) * 200.0;
            const double s = 100.0;
            auto line = [](double x1, double y1, double x2, double y2) {
                // Group code 8 is the layer, 10 and 20 the start point, 11 and 21 the end point.
                return "0\nLINE\n8\n0\n10\n" + std::to_string(x1) + "\n20\n" + std::to_string(y1) + "\n11\n" +
                       std::to_string(x2) + "\n21\n" + std::to_string(y2) + "\n";
            };
            lines.push_back(line(x, y, x + s, y));
            lines.push_back(line(x + s, y, x + s, y + s));
            lines.push_back(line(x + s, y + s, x, y + s));
            lines.push_back(line(x, y + s, x, y));
        }
        // The fixed seed gives the same order on each call, so runs stay comparable.
        std::shuffle(lines.begin(), lines.end(), std::mt19937(7));
        std::ofstream out(path);
        out << "0\nSECTION\n2\nENTITIES\n";
        for (const auto& l : lines) out << l;
        out << "0\nENDSEC\n0\nEOF\n";
    }
    for (auto _ : state) {
        auto result = dxf_import::import_dxf_contours(path);
        benchmark::DoNotOptimize(result);
        // Each square must join into one contour; any other count marks the run as failed.
        if (result.contours.size() != 5000) state.SkipWithError("wrong contour count");
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_ImportTwentyThousandLines)->Unit(benchmark::kMillisecond);

// n identical LINE entities: every end lies in one cell, so a join must not look at all of them.
static void BM_ImportIdenticalLines(benchmark::State& state) {
    const auto path =
        std::filesystem::temp_directory_path() / ("murvane_bench_same_" + std::to_string(::getpid()) + ".dxf");
    {
        std::ofstream out(path);
        out << "0\nSECTION\n2\nENTITIES\n";
        for (std::int64_t k = 0; k < state.range(0); ++k) out << "0\nLINE\n8\n0\n10\n0\n20\n0\n11\n100\n21\n0\n";
        out << "0\nENDSEC\n0\nEOF\n";
    }
    for (auto _ : state) benchmark::DoNotOptimize(dxf_import::import_dxf_contours(path));
    std::filesystem::remove(path);
    // Hands the line count to Complexity(), which fits the growth of time over the three sizes.
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ImportIdenticalLines)->Arg(5000)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1)->Complexity();
