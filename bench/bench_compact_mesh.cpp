// Compact mesh store on a generated 1.2 M-face binary STL: building the cached table (a miss
// every iteration), the cache hit, the placed copy and plane sections.
//
// Peak memory of the build: bench/compact_mesh_memory.sh runs the build benchmark alone under
// /usr/bin/time -v.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/compact_mesh.h"
#include "core/parallel.h"
#include "core/temp_dir.h"

using namespace murvane;
using namespace murvane::compact_mesh;
namespace fs = std::filesystem;

namespace {

// Measures the path from a mesh file to plane segments: build_compact_source gives a
// CompactTriangleSource, prepare_transformed_mesh places it, and segments_at_plane cuts the placed
// copy. The benchmarks share one generated tube, created by the first call of tube(), with its
// cache and placed copies under the same temporary folder. The build benchmarks delete that cache
// outside the timed part; the others build their source before the loop, so they can run alone or
// in any order.
constexpr int kAround = 1000;
constexpr int kUp = 600;  // 2 * 1000 * 600 = 1 200 000 faces
constexpr double kRadius = 500.0;
constexpr double kHeight = 1200.0;

// A wavy tube wall written row by row, so generating it holds no more than one row.
struct TubeFile {
    temp_dir::TempDir folder;
    fs::path path;
    fs::path cache;
    fs::path temp_root;

    // Writes the binary STL layout by hand: 80 header bytes, a 4-byte face count, then 50 bytes a
    // face, so 84 + 50 * 1 200 000 = 60 000 084 bytes.
    TubeFile() {
        folder = temp_dir::TempDir::create(fs::temp_directory_path(), "murvane_bench_compact_");
        path = folder.path() / "tube.stl";
        cache = folder.path() / "cache";
        temp_root = folder.path() / "mesh_slice_temp";
        std::ofstream out(path, std::ios::binary);
        // Spaces keep the header from starting with "solid", the word that opens an ASCII STL.
        const std::string header(80, ' ');
        out.write(header.data(), 80);
        const std::uint32_t count = 2u * kAround * kUp;
        // STL numbers are little-endian; copying raw memory, here and for the floats below, relies
        // on a little-endian host.
        out.write(reinterpret_cast<const char*>(&count), 4);
        auto at = [](int ring, int s) {
            const double z = kHeight * ring / kUp;
            // The modulo makes s = 1000 give the very same floats as s = 0, so the seam closes
            // without a gap.
            const double theta = 2 * std::numbers::pi * (s % kAround) / kAround;
            // The waves move the radius between 470 and 530: one runs along the height, the other
            // makes seven lobes around.
            const double r = kRadius + 20.0 * std::sin(z / 50.0) + 10.0 * std::cos(7 * theta);
            return std::array<float, 3>{static_cast<float>(r * std::cos(theta)), static_cast<float>(r * std::sin(theta)),
                                        static_cast<float>(z)};
        };
        std::string row;
        for (int ring = 0; ring < kUp; ++ring) {
            row.clear();
            for (int s = 0; s < kAround; ++s) {
                // Each quad is split along the diagonal from (ring, s) to (ring + 1, s + 1), and
                // both halves wind the same way. Shared corners come from the same formula, so
                // they match bit for bit.
                const std::array<std::array<float, 3>, 3> tris[2] = {{at(ring, s), at(ring + 1, s), at(ring + 1, s + 1)},
                                                                     {at(ring, s), at(ring + 1, s + 1), at(ring, s + 1)}};
                for (const auto& t : tris) {
                    // One record: 12 zero bytes for the normal, 3 * 12 for the corners and 2 for
                    // the attribute field, 50 in all.
                    row.append(12, '\0');
                    for (const auto& c : t) row.append(reinterpret_cast<const char*>(c.data()), 12);
                    row.append(2, '\0');
                }
            }
            out.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
    }
};

// The static is built on the first call, which the benchmarks make before their loops, so
// generating the file is not timed.
TubeFile& tube() {
    static TubeFile file;
    return file;
}

void BM_BuildCompactSource(benchmark::State& state) {
    TubeFile& file = tube();
    for (auto _ : state) {
        state.PauseTiming();
        // Without this, the second iteration would find the table made by the first and measure a
        // hit.
        fs::remove_all(file.cache);
        state.ResumeTiming();
        const CompactTriangleSource source = build_compact_source(file.path, file.cache);
        benchmark::DoNotOptimize(source.face_count);
    }
    // iterations() is a 64-bit value and stands first, so the product is computed in 64 bits.
    state.SetItemsProcessed(state.iterations() * 2 * kAround * kUp);
}
BENCHMARK(BM_BuildCompactSource)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CacheHit(benchmark::State& state) {
    TubeFile& file = tube();
    // Fills the cache untimed, in case a build benchmark has just removed it.
    build_compact_source(file.path, file.cache);
    for (auto _ : state) benchmark::DoNotOptimize(build_compact_source(file.path, file.cache).cache_hit);
}
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMicrosecond);

void BM_PrepareTransformedMesh(benchmark::State& state) {
    TubeFile& file = tube();
    const CompactTriangleSource source = build_compact_source(file.path, file.cache);
    mesh_spec::MeshSpec spec;
    spec.rotate_z = 30;
    spec.scale = 1.5;
    spec.offset = {100, 200};
    for (auto _ : state) {
        // The placed copy is destroyed at the end of each iteration, so its teardown is part of
        // the measured time.
        PreparedCompactMesh placed = prepare_transformed_mesh(source, spec, file.temp_root);
        benchmark::DoNotOptimize(placed.bounds);
    }
}
BENCHMARK(BM_PrepareTransformedMesh)->Unit(benchmark::kMillisecond);

// One plane per call, walking up the model as a slicing run does.
void BM_SegmentsAtPlane(benchmark::State& state) {
    TubeFile& file = tube();
    const CompactTriangleSource source = build_compact_source(file.path, file.cache);
    const PreparedCompactMesh placed = prepare_transformed_mesh(source, {}, file.temp_root);
    // Rings lie at multiples of 2, so planes at 0.5, 20.5, ... 1180.5 miss every vertex and each
    // cuts one band of 2000 faces. The next step, 1200.5, is above the model and wraps to 0.5,
    // giving a cycle of 60 planes.
    double z = 0.5;
    std::size_t segments = 0;
    for (auto _ : state) {
        segments += segments_at_plane(placed, z).size();
        z += 20.0;
        if (z > kHeight) z = 0.5;
    }
    benchmark::DoNotOptimize(segments);
}
BENCHMARK(BM_SegmentsAtPlane)->Unit(benchmark::kMillisecond);

// The same cut when the file's face order has nothing to do with height: every index block
// holds faces of all heights.
void BM_SegmentsAtPlaneShuffled(benchmark::State& state) {
    TubeFile& file = tube();
    const fs::path shuffled = file.folder.path() / "shuffled.stl";
    // The library may call this function several times while it settles the iteration count; the
    // file is written only once.
    if (!fs::exists(shuffled)) {
        std::ifstream in(file.path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Needs a 64-bit type: i * 7919 below reaches about 9.5e9. Output face 1 is input face
        // 7919, from row 3, and face 2 is 15838, from row 7, so about 152 neighbouring faces
        // already span the whole height.
        const std::size_t faces = 2 * kAround * kUp;
        std::string out = bytes.substr(0, 84);
        out.reserve(bytes.size());
        // A fixed permutation: stride coprime with the face count.
        for (std::size_t i = 0; i < faces; ++i) out.append(bytes, 84 + 50 * ((i * 7919) % faces), 50);
        // The unnamed stream is destroyed at the end of this statement, which flushes the file
        // before it is read below.
        std::ofstream(shuffled, std::ios::binary) << out;
    }
    const CompactTriangleSource source = build_compact_source(shuffled, file.cache);
    const PreparedCompactMesh placed = prepare_transformed_mesh(source, {}, file.temp_root);
    double z = 0.5;
    std::size_t segments = 0;
    for (auto _ : state) {
        segments += segments_at_plane(placed, z).size();
        z += 20.0;
        if (z > kHeight) z = 0.5;
    }
    benchmark::DoNotOptimize(segments);
}
BENCHMARK(BM_SegmentsAtPlaneShuffled)->Unit(benchmark::kMillisecond);

// The same tube as OBJ text (three passes over about 60 MB of text).
void BM_BuildCompactSourceObj(benchmark::State& state) {
    TubeFile& file = tube();
    const fs::path obj = file.folder.path() / "tube.obj";
    if (!fs::exists(obj)) {
        std::ofstream out(obj);
        char line[128];
        for (int ring = 0; ring <= kUp; ++ring) {
            for (int s = 0; s < kAround; ++s) {
                const double z = kHeight * ring / kUp;
                const double theta = 2 * std::numbers::pi * s / kAround;
                // The radius is constant here, without the waves of the STL tube; the face count
                // is the same.
                std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", kRadius * std::cos(theta), kRadius * std::sin(theta), z);
                out << line;
            }
        }
        for (int ring = 0; ring < kUp; ++ring) {
            for (int s = 0; s < kAround; ++s) {
                // OBJ indices start at 1, and the modulo closes the ring: for ring 0 and s = 999,
                // a is 1000 and b is 1.
                const int a = ring * kAround + s + 1, b = ring * kAround + (s + 1) % kAround + 1;
                out << "f " << a << ' ' << a + kAround << ' ' << b + kAround << "\nf " << a << ' ' << b + kAround << ' ' << b << '\n';
            }
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(file.cache);
        state.ResumeTiming();
        benchmark::DoNotOptimize(build_compact_source(obj, file.cache).face_count);
    }
}
BENCHMARK(BM_BuildCompactSourceObj)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
