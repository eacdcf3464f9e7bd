/*
 * Times footprint packing on a bed and the building of a footprint from triangles.
 * building_elements() prepares a repeatable mix of shapes for the packer, and the second benchmark
 * builds its own disc as a triangle fan. Inputs are ready before the loops, so the packing time
 * does not include making the item footprints.
 */
#include <cmath>
#include <string>

#include <benchmark/benchmark.h>

#include "core/placement_geometry.h"

using namespace murvane;
using namespace murvane::placement_geometry;

namespace {

// Wall panels, columns (round) and L-shaped corner pieces of assorted sizes, as an operator lays
// out a batch of precast elements.
std::vector<PlacementItem> building_elements(int count) {
    std::vector<PlacementItem> items;
    for (int i = 0; i < count; ++i) {
        // Sizes run from 100 to 299 without randomness: i = 1 gives 137 and i = 6 gives 122. As 37
        // and 200 share no factor, a size repeats after 200 items.
        const double s = 100.0 + (i * 37) % 200;
        std::vector<Point2> ring;
        switch (i % 3) {
            case 0:
                ring = {{0, 0}, {s * 2, 0}, {s * 2, 60}, {0, 60}};
                break;
            case 1:
                for (int k = 0; k < 48; ++k) {
                    const double a = 2.0 * M_PI * k / 48;
                    ring.push_back({s * 0.5 * std::cos(a), s * 0.5 * std::sin(a)});
                }
                break;
            default:
                // An L with arms 50 wide; s is at least 100, so the inner corner stays inside the
                // outline.
                ring = {{0, 0}, {s, 0}, {s, 50}, {50, 50}, {50, s}, {0, s}};
                break;
        }
        items.push_back({"element_" + std::to_string(i), build_footprint_from_rings({ring}), s * 0.3, s * 0.2, i});
    }
    return items;
}

}  // namespace

static void BM_PackFootprints(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<PlacementItem> items = building_elements(count);
    const BedBounds bed{0, 0, 6000, 4000};
    // Declared outside the loop so that the counters can report the last packing.
    PackingResult result;
    for (auto _ : state) {
        result = pack_footprints(items, bed, 20.0, "center", true);
        benchmark::DoNotOptimize(result);
    }
    state.counters["inside"] = result.inside_count;
    state.counters["occupancy_percent"] = result.occupancy_percent;
}
// One iteration is fixed, so the library does not repeat a long packing to gather time.
BENCHMARK(BM_PackFootprints)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_FootprintFromTriangles(benchmark::State& state) {
    // A tessellated disc: the exact road at 2 500 faces, the hull road beyond.
    const int faces_n = static_cast<int>(state.range(0));
    std::vector<Point2> points{{0, 0}};
    std::vector<FaceIndices> faces;
    for (int k = 0; k < faces_n; ++k) {
        const double a = 2.0 * M_PI * k / faces_n;
        points.push_back({500 * std::cos(a), 500 * std::sin(a)});
    }
    // Point 0 is the centre and the rim starts at 1. The modulo joins the last triangle to the
    // first rim point: with 2500 faces, k = 2499 gives {0, 2500, 1}.
    for (int k = 0; k < faces_n; ++k) faces.push_back({0, 1 + k, 1 + (k + 1) % faces_n});
    // The limit of 2500 equals the smaller argument, so that case sits exactly on the boundary.
    for (auto _ : state) benchmark::DoNotOptimize(build_footprint_from_triangles(points, faces, 2500));
}
BENCHMARK(BM_FootprintFromTriangles)->Arg(2500)->Arg(200000)->Unit(benchmark::kMillisecond);
