/*
 * Times the compact mesh builder on a twisted, wavy tube of about 1.2 million faces. TubeFile
 * writes the model as binary STL into a folder of its own, and the builder's cache directory is
 * placed in the same folder. The model is created before the timed loop and reused by every
 * iteration, and the folder with everything in it goes away at exit.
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

#include "core/mesh_compact.h"
#include "core/pynum.h"

using namespace murvane;
using namespace murvane::mesh_slicer;
namespace fs = std::filesystem;

namespace {

// The twisted wavy hollow tube of bench/make_twist_mesh.py: 580 points per outline, 520 slices,
// 1 500 mm high with 120 degrees of twist and an 80 mm wall; 1 208 720 faces.
constexpr int kPoints = 580;
constexpr int kSlices = 520;
constexpr double kHeight = 1500.0;

struct TubeFile {
    fs::path folder;
    fs::path path;

    // Works upwards from the bottom cap through the slices to the top cap, holding only the lower
    // and upper rings of each wall; finished triangles go straight into the body buffer.
    TubeFile() {
        folder = fs::temp_directory_path() / ("murvane_bench_compact_" + pynum::str(::getpid()));
        fs::create_directories(folder);
        path = folder / "tube.stl";
        using P = std::array<float, 3>;
        // Returns one complete outline at level k. The turn grows linearly from 0 at the bottom to
        // -120 degrees at k = 520, which is clockwise seen from above.
        auto ring = [](int k, bool inner) {
            std::vector<P> out;
            const double turn = -2.0 * std::numbers::pi / 3.0 * k / kSlices;
            for (int i = 0; i < kPoints; ++i) {
                const double a = 2.0 * std::numbers::pi * i / kPoints;
                // The waves can shift the radius by at most 35, so the outer wall stays within 265
                // to 335 and the inner one, 80 less, never reaches the axis.
                const double r = 300 + 25 * std::sin(7 * a) + 10 * std::sin(13 * a) - (inner ? 80.0 : 0.0);
                // The twist is added to the position angle but not to the angle used for the
                // waves, so the outline turns as a rigid shape.
                out.push_back({static_cast<float>(r * std::cos(a + turn)), static_cast<float>(r * std::sin(a + turn)),
                               static_cast<float>(kHeight * k / kSlices)});
            }
            return out;
        };
        std::vector<char> body;
        std::uint32_t faces = 0;
        auto tri = [&](const P& a, const P& b, const P& c) {
            const float row[12] = {0, 0, 0, a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
            // The floats are copied in the host's byte order, as is the face count further down.
            // Binary STL is little-endian, so this generator needs a little-endian machine.
            const char* bytes = reinterpret_cast<const char*>(row);
            body.insert(body.end(), bytes, bytes + sizeof(row));
            body.push_back(0);
            body.push_back(0);
            ++faces;
        };
        auto lo_o = ring(0, false), lo_i = ring(0, true);
        for (int i = 0; i < kPoints; ++i) {
            // Wrapping the index makes the last segment reuse point 0, so both sides of the seam
            // have identical coordinates.
            const int j = (i + 1) % kPoints;
            // The bottom cap is wound to face down; the top cap after the slices uses the opposite
            // order to face up.
            tri(lo_o[i], lo_i[i], lo_o[j]);
            tri(lo_o[j], lo_i[i], lo_i[j]);
        }
        for (int k = 0; k < kSlices; ++k) {
            auto hi_o = ring(k + 1, false), hi_i = ring(k + 1, true);
            for (int i = 0; i < kPoints; ++i) {
                const int j = (i + 1) % kPoints;
                tri(lo_o[i], lo_o[j], hi_o[j]);
                tri(lo_o[i], hi_o[j], hi_o[i]);
                tri(lo_i[i], hi_i[j], lo_i[j]);
                tri(lo_i[i], hi_i[i], hi_i[j]);
            }
            // The upper rings become the next lower ones, so neighbouring slices share
            // bit-identical vertices. After the last slice these hold ring 520, which the top cap
            // needs.
            lo_o = std::move(hi_o);
            lo_i = std::move(hi_i);
        }
        for (int i = 0; i < kPoints; ++i) {
            const int j = (i + 1) % kPoints;
            tri(lo_o[i], lo_o[j], lo_i[i]);
            tri(lo_o[j], lo_i[j], lo_i[i]);
        }
        std::ofstream out(path, std::ios::binary);
        const std::string header(80, '\0');
        out.write(header.data(), 80);
        // The count follows the 80-byte header and precedes the records, so it can only be written
        // once all triangles exist.
        out.write(reinterpret_cast<const char*>(&faces), 4);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
    }
    ~TubeFile() {
        std::error_code ec;
        // Removes the cache together with the model, as the benchmark puts it inside this folder.
        fs::remove_all(folder, ec);
    }
};

const TubeFile& tube() {
    static const TubeFile file;
    return file;
}

// 10 mm layers, 40 mm beads, two walls, no infill; the triangle table is cached after the first
// iteration, as it is for a model sliced again.
void BM_CompactBuilderTube1200k(benchmark::State& state) {
    const TubeFile& file = tube();
    MeshBuildSettings settings;
    settings.layer_height = 10.0;
    settings.bead_width = 40.0;
    settings.wall_count = 2;
    // The folder name contains the process id, so a run starts without a table left by another
    // process that is still running.
    settings.mesh_cache_dir = file.folder / "cache";
    mesh_spec::MeshSpec spec;
    spec.path = file.path.string();
    spec.kind = "stl";
    for (auto _ : state) {
        auto result = build_toolpath_from_mesh_specs_compact({spec}, settings);
        benchmark::DoNotOptimize(result.first.moves.data());
    }
}
BENCHMARK(BM_CompactBuilderTube1200k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
