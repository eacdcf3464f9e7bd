// Preview of a 1.2 M-face binary STL (a torus) to the face budget of 180 000: the streaming
// reader alone, a full build without cache, a cache hit, and the corner normals of a dense mesh.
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

#include "core/mesh_preview_cache.h"
#include "core/parallel.h"
#include "core/pynum.h"

using namespace murvane;
namespace mp = murvane::mesh_preview_cache;
namespace fs = std::filesystem;

namespace {

// The grid has kAround * kTube distinct points and two triangles per quad. Raising either constant
// lengthens the file, the dense grid and the face counters together.
constexpr int kAround = 1000;  // around the torus axis
constexpr int kTube = 600;     // around the tube: 2 * 1000 * 600 = 1 200 000 faces
constexpr double kMajor = 500.0;
constexpr double kMinor = 150.0;

// The modulo maps index kAround or kTube back to 0 before the angle is computed, so the seam
// repeats the first column bit for bit instead of differing by rounding at 2 pi. For example
// torus_point(1000, 0) and torus_point(0, 0) both give {650, 0, 0}.
mp::Point3 torus_point(int i, int j) {
    const double u = 2.0 * std::numbers::pi * (i % kAround) / kAround;
    const double v = 2.0 * std::numbers::pi * (j % kTube) / kTube;
    const double w = kMajor + kMinor * std::cos(v);
    return {w * std::cos(u), w * std::sin(u), kMinor * std::sin(v)};
}

// Written once per run, removed at exit.
struct TorusFile {
    fs::path path;
    fs::path folder;
    std::int64_t faces = 0;

    // Builds the whole STL in memory and writes it in one go: an 80-byte header, a 4-byte face
    // count and 50 bytes per face, 60 000 084 bytes in total.
    TorusFile() {
        // The process id in the folder name keeps two concurrent runs from sharing, or deleting,
        // each other's files.
        folder = fs::temp_directory_path() / ("murvane_bench_preview_" + pynum::str(::getpid()));
        fs::create_directories(folder);
        path = folder / "torus.stl";
        std::string out(80, '\0');
        // The count and the floats are appended in host byte order, which matches binary STL on a
        // little-endian machine.
        const std::uint32_t count = 2u * kAround * kTube;
        out.append(reinterpret_cast<const char*>(&count), 4);
        auto put = [&](const mp::Point3& p) {
            for (double c : p) {
                const float f = static_cast<float>(c);
                out.append(reinterpret_cast<const char*>(&f), 4);
            }
        };
        out.reserve(84 + 50ull * count);
        for (int i = 0; i < kAround; ++i) {
            for (int j = 0; j < kTube; ++j) {
                const mp::Point3 a = torus_point(i, j), b = torus_point(i + 1, j), c = torus_point(i + 1, j + 1),
                                 d = torus_point(i, j + 1);
                // Both triangles share the diagonal a-c and keep the same winding, so neighbouring
                // faces are oriented alike. Each record is 12 zero bytes for the normal, 36 bytes
                // of corners and 2 attribute bytes.
                for (const auto& tri : {std::array<mp::Point3, 3>{a, b, c}, std::array<mp::Point3, 3>{a, c, d}}) {
                    out.append(12, '\0');
                    for (const auto& p : tri) put(p);
                    out.append(2, '\0');
                }
            }
        }
        // The temporary stream closes at the end of this statement, so the data is flushed before
        // a benchmark opens the path.
        std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
        faces = count;
    }
    ~TorusFile() {
        // With an error_code remove_all reports failure instead of throwing, which matters inside
        // a destructor at exit.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// The file is made on the first call and lives until exit. The benchmarks put their cache folders
// under the same folder, so one removal clears them too.
TorusFile& torus() {
    static TorusFile file;
    return file;
}

// Argument: the thread cap (0: none).
void BM_StlStreamingPreview(benchmark::State& state) {
    const parallel::ScopedThreadLimit limit(static_cast<unsigned>(state.range(0)));
    // Called before the loop, so a first-time write of the file is not part of the measured time.
    const TorusFile& file = torus();
    std::size_t faces = 0;
    for (auto _ : state) {
        const auto out = mp::detail::build_stl_streaming(file.path, mp::DEFAULT_TARGET_FACES);
        faces = out.faces.size();
        benchmark::DoNotOptimize(out.vertices.data());
    }
    state.counters["source_faces"] = static_cast<double>(file.faces);
    state.counters["preview_faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_StlStreamingPreview)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Each iteration must start without a cache entry, so the cache folder is deleted while the timer
// is paused. Without that, later iterations could time a hit.
void BM_BuildPreviewWithoutCache(benchmark::State& state) {
    const TorusFile& file = torus();
    const fs::path cache = file.folder / "cache_build";
    std::int64_t faces = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(cache, ec);
        state.ResumeTiming();
        const mp::PreviewMesh m = mp::build_preview(file.path, cache);
        faces = m.preview_faces;
        // A cache hit or a mesh above the face budget turns the result into an error rather than a
        // misleading time.
        if (m.cache_hit || faces > mp::DEFAULT_TARGET_FACES) state.SkipWithError("not a fresh preview within budget");
    }
    state.counters["source_faces"] = static_cast<double>(file.faces);
    state.counters["preview_faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_BuildPreviewWithoutCache)->Unit(benchmark::kMillisecond);

void BM_BuildPreviewCacheHit(benchmark::State& state) {
    const TorusFile& file = torus();
    // This folder differs from the one the uncached benchmark deletes, so neither disturbs the
    // other.
    const fs::path cache = file.folder / "cache_hit";
    // The unmeasured first build fills the cache that the loop then reads.
    mp::build_preview(file.path, cache);
    for (auto _ : state) {
        const mp::PreviewMesh m = mp::build_preview(file.path, cache);
        if (!m.cache_hit) state.SkipWithError("cache missed");
    }
}
BENCHMARK(BM_BuildPreviewCacheHit)->Unit(benchmark::kMillisecond);

// The viewport's own loader runs the shading passes on whole meshes: a 1.2 M-face torus grid.
struct DenseGrid {
    std::vector<mp::Point3> vertices;
    std::vector<mp::Face> faces;
    // Vertices are stored once and shared by index, 600 000 points for 1 200 000 faces, unlike the
    // STL, which repeats three corners per face.
    DenseGrid() {
        for (int i = 0; i < kAround; ++i) {
            for (int j = 0; j < kTube; ++j) vertices.push_back(torus_point(i, j));
        }
        // Must match the push order above, i outer and j inner. The modulo closes both seams:
        // index(1000, 5) is 5, and index(0, 600) is 0.
        auto index = [](int i, int j) { return static_cast<std::int64_t>((i % kAround) * kTube + (j % kTube)); };
        for (int i = 0; i < kAround; ++i) {
            for (int j = 0; j < kTube; ++j) {
                faces.push_back({index(i, j), index(i + 1, j), index(i + 1, j + 1)});
                faces.push_back({index(i, j), index(i + 1, j + 1), index(i, j + 1)});
            }
        }
    }
};

// Built on first use and shared by the three dense benchmarks, which take it as const.
const DenseGrid& dense() {
    static DenseGrid grid;
    return grid;
}

void BM_FeatureEdgesDense(benchmark::State& state) {
    const DenseGrid& g = dense();
    // The returned container lives until the end of the statement, so the pointer is valid here
    // and freeing the result is part of the measured time.
    for (auto _ : state) benchmark::DoNotOptimize(mp::build_feature_edges(g.vertices, g.faces).data());
    state.counters["faces"] = static_cast<double>(g.faces.size());
}
BENCHMARK(BM_FeatureEdgesDense)->Unit(benchmark::kMillisecond);

void BM_CornerNormalsDense(benchmark::State& state) {
    const DenseGrid& g = dense();
    // The edges are an input to the corner normals and are computed once outside the loop, so
    // their cost stays in the benchmark above.
    const auto edges = mp::build_feature_edges(g.vertices, g.faces);
    for (auto _ : state) benchmark::DoNotOptimize(mp::build_corner_normals(g.vertices, g.faces, edges).data());
    state.counters["faces"] = static_cast<double>(g.faces.size());
}
BENCHMARK(BM_CornerNormalsDense)->Unit(benchmark::kMillisecond);

void BM_VertexNormalsDense(benchmark::State& state) {
    const DenseGrid& g = dense();
    for (auto _ : state) benchmark::DoNotOptimize(mp::detail::normals(g.vertices, g.faces).data());
    state.counters["faces"] = static_cast<double>(g.faces.size());
}
BENCHMARK(BM_VertexNormalsDense)->Unit(benchmark::kMillisecond);

}  // namespace
