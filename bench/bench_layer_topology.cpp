/*
 * Times the layer analysis on a synthetic hollow tube in two ways. BM_AnalyzeMeshLayers starts
 * from vertices and faces and includes cutting the mesh into sections, while
 * BM_AnalyzeLayerSequence receives ready contours computed from the same radius and lean formulas.
 * Both take a thread limit as their first argument, and both prepare their input before the timed
 * loop.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/layer_topology.h"

using namespace murvane;
using namespace murvane::layer_topology;

namespace {

constexpr int kSegments = 750;  // around the axis
// These are levels of vertices, so 101 rings bound 100 bands and the tube is 1 000 mm high.
constexpr int kRings = 101;     // 4 walls x 750 x 100 x 2 / 2 = 300 000 wall faces, plus caps
constexpr double kRingStep = 10.0;

// A leaning, bulging tube of about 300 000 faces: walls of varying overhang, one hole per layer.
struct Tube {
    std::vector<Vec3> vertices;
    std::vector<Face> faces;

    Tube() {
        // Relies on the order in which the loops below push vertices: wall, then ring, then
        // segment. The modulo closes the seam by reusing vertices: wall 1, ring 0, segment 750
        // gives (101 + 0) * 750 + 0 = 75 750, the same as segment 0.
        auto ring_index = [](int wall, int ring, int seg) { return (wall * kRings + ring) * kSegments + seg % kSegments; };
        for (int wall = 0; wall < 2; ++wall) {
            for (int r = 0; r < kRings; ++r) {
                const double z = r * kRingStep;
                // The height covers slightly more than one sine period, so the outer radius runs
                // through its whole range of 340 to 460 and the overhang changes from layer to
                // layer.
                const double outer = 400.0 + 60.0 * std::sin(z / 150.0);
                const double radius = wall == 0 ? outer : outer - 80.0;
                // The centre moves 0.8 mm in X per ring, 80 mm in total at the top.
                const double shift = 0.08 * z;
                for (int s = 0; s < kSegments; ++s) {
                    const double a = 2.0 * std::numbers::pi * s / kSegments;
                    vertices.push_back({shift + radius * std::cos(a), radius * std::sin(a), z});
                }
            }
        }
        for (int wall = 0; wall < 2; ++wall) {
            for (int r = 0; r + 1 < kRings; ++r) {
                for (int s = 0; s < kSegments; ++s) {
                    const int a = ring_index(wall, r, s), b = ring_index(wall, r, s + 1);
                    const int c = ring_index(wall, r + 1, s + 1), d = ring_index(wall, r + 1, s);
                    // Each quad is split along its a-c diagonal, so its two triangles share that
                    // edge by index.
                    faces.push_back({a, b, c});
                    faces.push_back({a, c, d});
                }
            }
        }
        // The caps join the end rings of both walls through existing vertices and add 2 * 750 * 2
        // = 3 000 faces.
        for (int r : {0, kRings - 1}) {  // annular caps
            for (int s = 0; s < kSegments; ++s) {
                const int o0 = ring_index(0, r, s), o1 = ring_index(0, r, s + 1);
                const int i0 = ring_index(1, r, s), i1 = ring_index(1, r, s + 1);
                faces.push_back({o0, o1, i1});
                faces.push_back({o0, i1, i0});
            }
        }
    }
};

const Tube& tube() {
    static const Tube t;
    return t;
}

void BM_AnalyzeMeshLayers(benchmark::State& state) {
    const Tube& t = tube();
    detail::ScopedThreadLimit limit(static_cast<unsigned>(state.range(0)));
    // Benchmark arguments are integers, hence tenths: 200 becomes 20 mm and 50 becomes 5 mm.
    const MeshLayerOptions options{.layer_height_mm = state.range(1) / 10.0, .bead_width_mm = 40.0};
    std::size_t layers = 0;
    for (auto _ : state) {
        const LayerTopologyReport report = analyze_mesh_layers(t.vertices, t.faces, options);
        layers = report.layers.size();
        benchmark::DoNotOptimize(layers);
    }
    state.counters["faces"] = static_cast<double>(t.faces.size());
    state.counters["layers"] = static_cast<double>(layers);
}
// (threads: 0 = one per core, layer height in tenths of a millimetre)
BENCHMARK(BM_AnalyzeMeshLayers)->Args({0, 200})->Args({1, 200})->Args({0, 50})->Unit(benchmark::kMillisecond);

void BM_AnalyzeLayerSequence(benchmark::State& state) {
    // Sections of the tube's shape, one per 10 mm, without the sectioning.
    std::vector<ContourLayer> layers;
    // Starts at ring 1, leaving out the section at z = 0, so there are 100 layers from 10 to 1 000
    // mm.
    for (int r = 1; r < kRings; ++r) {
        const double z = r * kRingStep;
        const double outer = 400.0 + 60.0 * std::sin(z / 150.0);
        Contour shell, hole;
        // One step more than there are segments: the last angle wraps to 0, so point 751 equals
        // the first exactly and the contour is closed.
        for (int s = 0; s <= kSegments; ++s) {
            const double a = 2.0 * std::numbers::pi * (s % kSegments) / kSegments;
            shell.push_back({0.08 * z + outer * std::cos(a), outer * std::sin(a)});
            hole.push_back({0.08 * z + (outer - 80.0) * std::cos(a), (outer - 80.0) * std::sin(a)});
        }
        layers.push_back({z, {shell, hole}});
    }
    // Must outlive the loop below, as the limit applies while this object exists.
    detail::ScopedThreadLimit limit(static_cast<unsigned>(state.range(0)));
    for (auto _ : state) {
        const LayerTopologyReport report = analyze_layer_sequence(layers, {.bead_width_mm = 40.0});
        benchmark::DoNotOptimize(report.layers.data());
    }
}
BENCHMARK(BM_AnalyzeLayerSequence)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
