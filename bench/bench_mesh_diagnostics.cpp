/*
 * Times mesh inspection and repair on generated spheres of two sizes. The larger sphere drives the
 * streamed passport, the topology calculation and the repair, and the smaller one drives the exact
 * passport. Each sphere file is created on first use, ahead of the timed loop, and kept for later
 * benchmarks. The passport benchmarks also check which route the analysis took, so a shifted limit
 * shows up as an error and not as a misleading time.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/mesh_diagnostics.h"
#include "core/mesh_repair.h"
#include "core/mesh_slicer.h"
#include "core/pynum.h"

using namespace murvane;
namespace fs = std::filesystem;

namespace {

// Shifting out the lowest byte first fixes the little-endian order that binary STL expects,
// independent of the host.
void put_f32(std::string& out, float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

// A closed UV sphere of 2 * segments * (rings - 1) faces as binary STL (removed at exit).
struct SphereFile {
    fs::path path;
    std::size_t faces = 0;

    // Needs at least 2 rings, since the polar angle is divided by rings - 1. Points are computed
    // once in a grid and the triangles pick from it, so neighbouring faces get identical
    // coordinates.
    SphereFile(int segments, int rings) {
        constexpr double radius = 500.0;
        // The segment count in the name keeps the two spheres apart, as both files exist at the
        // same time within one process.
        path = fs::temp_directory_path() /
               ("murvane_bench_passport_" + pynum::str(::getpid()) + "_" + pynum::str(segments) + ".stl");
        std::vector<std::array<float, 3>> grid;
        for (int r = 0; r < rings; ++r) {
            // Runs from 0 at the top pole to pi at the bottom, both included. On ring 0 the sine
            // is zero and all points coincide, so one triangle of each quad there has no area; it
            // is still written and counted.
            const double phi = std::numbers::pi * r / (rings - 1);
            for (int s = 0; s < segments; ++s) {
                const double theta = 2 * std::numbers::pi * s / segments;
                // Adding the radius to Z lifts the sphere so that it stands on z = 0 and reaches 1
                // 000.
                grid.push_back({static_cast<float>(radius * std::sin(phi) * std::cos(theta)),
                                static_cast<float>(radius * std::sin(phi) * std::sin(theta)),
                                static_cast<float>(radius + radius * std::cos(phi))});
            }
        }
        // Only the segment index wraps. The ring index must stay below rings, which the loop
        // condition r + 1 < rings ensures.
        auto at = [&](int r, int s) { return grid[r * segments + (s % segments)]; };
        std::string body;
        // Two 50-byte records per quad make 100 bytes per grid point. For 1 200 by 501 this
        // reserves 60 120 000 bytes, a little above the 60 000 000 needed, so the buffer does not
        // grow while it is filled.
        body.reserve(static_cast<std::size_t>(segments) * rings * 100);
        for (int r = 0; r + 1 < rings; ++r) {
            for (int s = 0; s < segments; ++s) {
                const std::array<std::array<float, 3>, 3> tris[2] = {{at(r, s), at(r + 1, s + 1), at(r + 1, s)},
                                                                     {at(r, s), at(r, s + 1), at(r + 1, s + 1)}};
                for (const auto& t : tris) {
                    for (int k = 0; k < 3; ++k) put_f32(body, 0.0f);
                    for (const auto& c : t) {
                        for (float v : c) put_f32(body, v);
                    }
                    body.append(2, '\0');
                    ++faces;
                }
            }
        }
        std::string head(80, '\0');
        // The count is known only after the loops, so the header is built last but written first.
        const auto n = static_cast<std::uint32_t>(faces);
        for (int i = 0; i < 4; ++i) head.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
        std::ofstream out(path, std::ios::binary);
        out.write(head.data(), static_cast<std::streamsize>(head.size()));
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
    }
    ~SphereFile() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

// 2 * 1200 * (501 - 1) gives the face count.
const SphereFile& large_sphere() {  // 1 200 000 faces: streamed
    static const SphereFile file(1200, 501);
    return file;
}

const SphereFile& limit_sphere() {  // 300 000 faces: the largest exact passport
    static const SphereFile file(600, 251);
    return file;
}

void BM_StreamedPassport(benchmark::State& state) {
    const auto& file = large_sphere();
    for (auto _ : state) {
        const auto report = mesh_diagnostics::analyze_mesh_file(file.path);
        // Without this check a change of route would silently time the other algorithm under this
        // name.
        if (report.topology_exact) state.SkipWithError("expected the streamed route");
        benchmark::DoNotOptimize(report);
    }
    state.counters["faces"] = static_cast<double>(file.faces);
}
BENCHMARK(BM_StreamedPassport)->Unit(benchmark::kMillisecond);

void BM_ExactPassport(benchmark::State& state) {
    const auto& file = limit_sphere();
    for (auto _ : state) {
        const auto report = mesh_diagnostics::analyze_mesh_file(file.path);
        if (!report.topology_exact) state.SkipWithError("expected the exact route");
        benchmark::DoNotOptimize(report);
    }
    state.counters["faces"] = static_cast<double>(file.faces);
}
BENCHMARK(BM_ExactPassport)->Unit(benchmark::kMillisecond);

void BM_ExactTopology(benchmark::State& state) {
    // Loading happens before the loop, so only the topology calculation on the face indices is
    // timed.
    const auto mesh = mesh_slicer::load_mesh(large_sphere().path);
    for (auto _ : state) benchmark::DoNotOptimize(mesh_diagnostics::calculate_mesh_topology(mesh.faces));
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
}
BENCHMARK(BM_ExactTopology)->Unit(benchmark::kMillisecond);

void BM_RepairMeshFile(benchmark::State& state) {
    const auto& file = large_sphere();
    // The result gets its own name beside the input, so the shared sphere remains the source for
    // every pass and for the other benchmarks.
    const fs::path output = file.path.string() + ".repaired.stl";
    for (auto _ : state) benchmark::DoNotOptimize(mesh_repair::repair_mesh_file(file.path, output));
    std::error_code ec;
    // SphereFile removes only its own path, so the repaired copy has to be deleted here.
    fs::remove(output, ec);
    state.counters["faces"] = static_cast<double>(file.faces);
}
BENCHMARK(BM_RepairMeshFile)->Unit(benchmark::kMillisecond);

}  // namespace
