/*
 * Times the full-mesh toolpath builder on a hollow cylinder stored as binary STL. The shell file
 * is generated once and shared by the runs, which differ only in the number of worker threads.
 * Besides the total time, the builder's own stage times and the face and move counts are published
 * as counters, so a change can be traced to a stage.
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
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/mesh_builder.h"
#include "core/pynum.h"

using namespace murvane;
using namespace murvane::mesh_slicer;
namespace fs = std::filesystem;

namespace {

constexpr int kSegments = 1250;        // around the axis
constexpr int kRings = 50;             // side rows: 2 walls * 2 * 1250 * 50 = 250 000 faces
constexpr double kOuter = 1000.0;      // mm
constexpr double kInner = 800.0;
constexpr double kHeight = 2000.0;     // 100 layers of 20 mm
// Over 50 rings this adds up to 25 degrees between the bottom and the top.
constexpr double kTwistDeg = 0.5;      // per ring, so every band has a section of its own

// Copies the bits into an integer and emits the lowest byte first, which gives the little-endian
// order of binary STL on any host. For example, 1.0f is 0x3F800000 and is written as 00 00 80 3F.
void put_f32(std::string& out, float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

// A slightly twisted hollow cylinder (a round column shell) of about 255 000 faces, written once
// as binary STL and removed at exit.
struct ShellFile {
    fs::path path;
    std::size_t faces = 0;

    // The triangles are collected first because the face count has to stand before them in the
    // file.
    ShellFile() {
        path = fs::temp_directory_path() / ("murvane_bench_shell_" + pynum::str(::getpid()) + ".stl");
        using P = std::array<float, 3>;
        // Turns segment s by its share of the circle plus the twist of ring r. Ring 50 is turned
        // by 25 degrees and lies at z = 2000 * 50 / 50 = 2000.
        auto at = [](double radius, int r, int s) -> P {
            const double a = 2 * std::numbers::pi * s / kSegments + r * kTwistDeg * std::numbers::pi / 180.0;
            return {static_cast<float>(radius * std::cos(a)), static_cast<float>(radius * std::sin(a)),
                    static_cast<float>(kHeight * r / kRings)};
        };
        std::string body;
        auto tri = [&](const P& a, const P& b, const P& c) {
            // The normal is left at zero, so a reader has to derive the direction from the vertex
            // order.
            for (int k = 0; k < 3; ++k) put_f32(body, 0.0f);
            for (const P* p : {&a, &b, &c}) {
                for (float v : *p) put_f32(body, v);
            }
            // The two attribute bytes complete the fixed 50-byte record: 12 for the normal, 36 for
            // the corners and 2 here.
            body.append(2, '\0');
            ++faces;
        };
        for (int r = 0; r < kRings; ++r) {
            for (int s = 0; s < kSegments; ++s) {
                tri(at(kOuter, r, s), at(kOuter, r, s + 1), at(kOuter, r + 1, s + 1));
                tri(at(kOuter, r, s), at(kOuter, r + 1, s + 1), at(kOuter, r + 1, s));
                // The inner wall lists its corners in the opposite order to the outer one, so its
                // faces point towards the axis, out of the material.
                tri(at(kInner, r, s), at(kInner, r + 1, s + 1), at(kInner, r, s + 1));
                tri(at(kInner, r, s), at(kInner, r + 1, s), at(kInner, r + 1, s + 1));
            }
        }
        for (int s = 0; s < kSegments; ++s) {
            // Two triangles per segment at each end add 5 000 faces to the 250 000 of the walls.
            for (int r : {0, kRings}) {
                tri(at(kOuter, r, s), at(kInner, r, s), at(kInner, r, s + 1));
                tri(at(kOuter, r, s), at(kInner, r, s + 1), at(kOuter, r, s + 1));
            }
        }
        std::string out(80, '\0');
        const auto count = static_cast<std::uint32_t>(faces);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((count >> (8 * i)) & 0xFF));
        out += body;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the constructor returns.
        std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
    }
    ~ShellFile() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

const ShellFile& shell() {
    static const ShellFile file;
    return file;
}

// Arg: worker threads (0 = one per core).
void BM_BuildShell(benchmark::State& state) {
    mesh_spec::MeshSpec spec;
    spec.path = shell().path.string();
    LegacyBuildSettings settings;
    settings.layer_height = 20.0;
    settings.bead_width = 50.0;
    settings.wall_count = 2;
    const int threads = static_cast<int>(state.range(0));
    std::size_t moves = 0;
    json_io::Json stage_times;
    for (auto _ : state) {
        // The result is a pair: the toolpath first, then a report that holds the stage times.
        auto result = build_toolpath_from_mesh_specs_legacy({spec}, settings, {}, nullptr, threads);
        moves = result.first.moves.size();
        stage_times = result.second["stage_times"];
        benchmark::DoNotOptimize(result);
    }
    // Every stage the builder reports becomes a counter under its own name, so new stages appear
    // without a change here.
    for (const auto& [stage, seconds] : stage_times.items()) state.counters[stage] = seconds.get<double>();
    state.counters["faces"] = static_cast<double>(shell().faces);
    state.counters["moves"] = static_cast<double>(moves);
    // For 0 the counter shows the machine's core count instead; hardware_concurrency may return 0
    // when it is unknown, hence the floor of 1.
    state.counters["threads"] =
        threads > 0 ? threads : static_cast<double>(std::max(1u, std::thread::hardware_concurrency()));
}
// Wall time shows the gain from worker threads, which the main thread's CPU time would hide. A
// single iteration is enough for a run measured in seconds.
BENCHMARK(BM_BuildShell)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
