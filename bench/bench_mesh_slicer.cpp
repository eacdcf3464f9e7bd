/*
 * Times loading, transforming, binning, slicing and chaining on a generated sphere of a million
 * faces. The STL is written on the first call of sphere_file(), and sphere_mesh() loads and
 * transforms it once; benchmarks call these before their loops so the setup is not measured. The
 * layer benchmarks cut that mesh with bands from layer_bands(), while the chaining benchmark makes
 * its own shuffled rings. Inputs are deterministic, so runs can be compared.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/mesh_slicer.h"
#include "core/pynum.h"

using namespace murvane;
using namespace murvane::mesh_slicer;
namespace fs = std::filesystem;

namespace {

constexpr int kSegments = 1000;  // around the axis
// Rings include both poles, so there is one more ring than there are strips of quads between them.
constexpr int kRings = 501;      // pole to pole: 2 * 1000 * 500 = 1 000 000 faces
constexpr double kRadius = 500.0;

// Copies the float's bits and emits them lowest byte first, as binary STL requires, whatever the
// host byte order. 1.0f has the bits 0x3F800000 and comes out as 00 00 80 3F.
void put_f32(std::string& out, float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

// A UV sphere of a million faces, written once as binary STL (removed at exit).
struct SphereFile {
    fs::path path;
    std::size_t faces = 0;

    // The body is built first because the header needs the face count, which is counted while the
    // triangles are emitted.
    SphereFile() {
        path = fs::temp_directory_path() / ("murvane_bench_sphere_" + pynum::str(::getpid()) + ".stl");
        std::vector<std::array<float, 3>> grid;
        for (int r = 0; r < kRings; ++r) {
            // phi runs from 0 at ring 0 to pi at ring 500, so the first ring is the top pole at z
            // = 1000 and the last one the bottom pole at z = 0.
            const double phi = std::numbers::pi * r / (kRings - 1);
            for (int s = 0; s < kSegments; ++s) {
                const double theta = 2 * std::numbers::pi * s / kSegments;
                // Adding kRadius to z stands the sphere on z = 0. The layer benchmarks rely on
                // this when they cut from 0 to 2 * kRadius.
                grid.push_back({static_cast<float>(kRadius * std::sin(phi) * std::cos(theta)),
                                static_cast<float>(kRadius * std::sin(phi) * std::sin(theta)),
                                static_cast<float>(kRadius + kRadius * std::cos(phi))});
            }
        }
        // Wraps the segment index but not the ring index, so r + 1 must stay below kRings; the
        // loop condition below sees to that.
        auto at = [&](int r, int s) { return grid[r * kSegments + (s % kSegments)]; };
        std::string body;
        for (int r = 0; r + 1 < kRings; ++r) {
            for (int s = 0; s < kSegments; ++s) {
                const std::array<std::array<float, 3>, 3> tris[2] = {{at(r, s), at(r + 1, s), at(r + 1, s + 1)},
                                                                     {at(r, s), at(r + 1, s + 1), at(r, s + 1)}};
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
        // Copies 18 characters without a terminator; the rest of the 80 bytes stays zero. The
        // header begins with "solid", as a text STL does, so that word alone cannot tell a reader
        // the format.
        std::memcpy(head.data(), "solid bench sphere", 18);
        const auto n = static_cast<std::uint32_t>(faces);
        for (int i = 0; i < 4; ++i) head.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
        // The stream closes when the constructor returns, before sphere_file() hands the path to a
        // caller.
        std::ofstream out(path, std::ios::binary);
        out.write(head.data(), static_cast<std::streamsize>(head.size()));
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
    }
    ~SphereFile() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

const SphereFile& sphere_file() {
    static const SphereFile file;
    return file;
}

// Loads the sphere once and passes its vertices through transform_vertices with a default spec, so
// the slicing benchmarks start from vertices that have been through the same step as a transformed
// model.
const Mesh& sphere_mesh() {
    static const Mesh mesh = [] {
        Mesh m = load_stl(sphere_file().path);
        m.vertices = transform_vertices(m.vertices, {});
        return m;
    }();
    return mesh;
}

// Splits 0 to top into consecutive bands, the last one cut off at top: height 300 and top 1000 end
// with {900, 1000}. The 1e-9 margin stops rounding in z from adding a sliver band at the end. The
// height must be positive or the loop does not finish.
std::vector<std::pair<double, double>> layer_bands(double height, double top) {
    std::vector<std::pair<double, double>> bands;
    for (double z = 0; z < top - 1e-9; z += height) bands.push_back({z, std::min(top, z + height)});
    return bands;
}

}  // namespace

// Streaming binary read with exact welding (the pole triangles collapse and are dropped).
static void BM_LoadBinaryStl_1MFaces(benchmark::State& state) {
    const SphereFile& file = sphere_file();
    for (auto _ : state) {
        Mesh mesh = load_stl(file.path);
        benchmark::DoNotOptimize(mesh.faces.data());
        // Set inside the loop because the mesh lives for one iteration; the last pass leaves the
        // reported values.
        state.counters["vertices"] = static_cast<double>(mesh.vertices.size());
        state.counters["faces"] = static_cast<double>(mesh.faces.size());
    }
}
BENCHMARK(BM_LoadBinaryStl_1MFaces)->Unit(benchmark::kMillisecond);

static void BM_TransformVertices_1MFaces(benchmark::State& state) {
    const Mesh& mesh = sphere_mesh();
    mesh_spec::MeshSpec spec;
    spec.rotate_z = 30;
    spec.scale = 1.5;
    for (auto _ : state) benchmark::DoNotOptimize(transform_vertices(mesh.vertices, spec).data());
}
BENCHMARK(BM_TransformVertices_1MFaces)->Unit(benchmark::kMillisecond);

// Binning once by 5 mm layers (200 bands).
static void BM_BinFaces_1MFaces_200Layers(benchmark::State& state) {
    const Mesh& mesh = sphere_mesh();
    const auto bands = layer_bands(5.0, 2 * kRadius);
    for (auto _ : state) benchmark::DoNotOptimize(bin_faces_by_band(mesh.vertices, mesh.faces, bands).faces.data());
}
BENCHMARK(BM_BinFaces_1MFaces_200Layers)->Unit(benchmark::kMillisecond);

// Binning plus the centre cut of every one of the 200 layers.
static void BM_SectionAllLayers_1MFaces_200Layers(benchmark::State& state) {
    const Mesh& mesh = sphere_mesh();
    const auto bands = layer_bands(5.0, 2 * kRadius);
    std::size_t segments = 0;
    for (auto _ : state) {
        const FaceBands bins = bin_faces_by_band(mesh.vertices, mesh.faces, bands);
        // Reset on each pass so that the counter reports the segments of one full set of layers,
        // not a sum over iterations.
        segments = 0;
        for (std::size_t i = 0; i < bands.size(); ++i) {
            const double z = (bands[i].first + bands[i].second) * 0.5;
            // bins.band(i) names the candidate faces for layer i, so the bins must come from the
            // same mesh and the same bands as the plane height. For band {0, 5} the cut is at z =
            // 2.5.
            segments += slice_mesh_face_indices(mesh.vertices, mesh.faces, bins.band(i), z).size();
        }
        benchmark::DoNotOptimize(segments);
    }
    state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_SectionAllLayers_1MFaces_200Layers)->Unit(benchmark::kMillisecond);

// One plane over every face, for comparison with the binned road.
static void BM_SliceMeshFullScan_1MFaces(benchmark::State& state) {
    const Mesh& mesh = sphere_mesh();
    // Ring 250 lies at about z = 500 and ring 249 at about 503.14, so the plane at 500.37 passes
    // between vertex rings and crosses the 2000 triangles of one strip.
    for (auto _ : state) benchmark::DoNotOptimize(slice_mesh(mesh.vertices, mesh.faces, kRadius + 0.37).data());
}
BENCHMARK(BM_SliceMeshFullScan_1MFaces)->Unit(benchmark::kMillisecond);

// Chaining a layer of 100 000 shuffled segments (1000 rings of 100).
static void BM_ConnectSegments_100k(benchmark::State& state) {
    std::vector<Segment2> segments;
    for (int r = 0; r < 1000; ++r) {
        // Forty rings per row, 30 apart with radius 10, so neighbouring rings stay 10 apart and
        // cannot be chained together.
        const double cx = (r % 40) * 30.0, cy = (r / 40) * 30.0;
        for (int k = 0; k < 100; ++k) {
            // The end angle of one segment is computed by the same expression as the start of the
            // next, so their ends agree exactly. Only the closing point at 2 pi differs from the
            // start, by rounding far below the 0.03 passed to connect_segments.
            const double a0 = 2 * std::numbers::pi * k / 100, a1 = 2 * std::numbers::pi * (k + 1) / 100;
            segments.push_back({{cx + 10 * std::cos(a0), cy + 10 * std::sin(a0)},
                                {cx + 10 * std::cos(a1), cy + 10 * std::sin(a1)}});
        }
    }
    // A fixed seed gives the same Fisher-Yates shuffle on each run. The unsigned multiplication
    // wraps by design, and the upper 31 bits are used because the low bits of such a generator
    // repeat quickly.
    std::uint64_t seed = 12345;
    for (std::size_t i = segments.size() - 1; i > 0; --i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        std::swap(segments[i], segments[(seed >> 33) % (i + 1)]);
    }
    for (auto _ : state) benchmark::DoNotOptimize(connect_segments(segments, 0.03).data());
}
BENCHMARK(BM_ConnectSegments_100k)->Unit(benchmark::kMillisecond);

// Full reconstruction (snap, union, polygonize) of the sphere's equator section.
static void BM_ReconstructSectionPaths_Equator(benchmark::State& state) {
    const Mesh& mesh = sphere_mesh();
    // Cut once before the loop, so the slice itself is not measured.
    const auto segments = slice_mesh(mesh.vertices, mesh.faces, kRadius + 0.37);
    for (auto _ : state) benchmark::DoNotOptimize(reconstruct_section_paths(segments).closed.size());
    state.counters["segments"] = static_cast<double>(segments.size());
}
BENCHMARK(BM_ReconstructSectionPaths_Equator)->Unit(benchmark::kMillisecond);
