// The viewport's own mesh reader on a binary STL of 1 000 000 triangles, without a face limit
// and in safe mode (250 000 faces kept), and the window applying a prepared toolpath preview of
// about 120 000 segments (what runs on the interface thread after the background preparation).
// Run under tools/with_xvfb.sh, or with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "units/slice_controller.h"
#include "units/workers.h"
#include "core/gcode_preview.h"
#include "window/main_window.h"
#include "scene/scene_mesh_io.h"
#include "scene/viewport.h"
#include "tests/desktop/window_parts.h"

namespace {

namespace fs = std::filesystem;
using murvane::scene::SceneState;

// The folder is made on the first call and its path kept, so the files of all benchmarks here
// share one place that main can remove at once.
fs::path scratch() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("murvane_bench_mesh_io_" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Copies the bytes in the machine's own order. Binary STL is little-endian, so the numbers come
// out right on a little-endian machine.
void put(std::string& out, const void* data, std::size_t n) { out.append(static_cast<const char*>(data), n); }

// A closed tube of 1 000 000 triangles: 500 rings of 1000 points, two triangles per quad.
const fs::path& million_stl() {
    // Written once, on first use, and shared by both runs of the load benchmark. 501 rings of
    // points bound 500 bands, and 500 x 1000 x 2 gives the million triangles.
    static const fs::path path = [] {
        const fs::path p = scratch() / "tube_1m.stl";
        const int rings = 501, around = 1000;
        // The 80-byte header is blank; one beginning with "solid" could be mistaken for a text
        // STL. With the 4-byte count and 50 bytes per triangle the file comes to 50 000 084 bytes.
        std::string out(80, ' ');
        const std::uint32_t count = static_cast<std::uint32_t>((rings - 1) * around * 2);
        put(out, &count, 4);
        // The radius swings between 350 and 450 along the height, and rings lie 2 apart, so the
        // last one is at z = 1000.
        const auto at = [&](int ring, int k) {
            const double a = 2.0 * std::numbers::pi * k / around;
            const double r = 400.0 + 50.0 * std::sin(ring * 0.05);
            return std::array<float, 3>{static_cast<float>(1500 + r * std::cos(a)), static_cast<float>(1250 + r * std::sin(a)),
                                        static_cast<float>(ring * 2.0)};
        };
        const float normal[3] = {0, 0, 0};
        const std::uint16_t attr = 0;
        for (int ring = 0; ring + 1 < rings; ++ring)
            for (int k = 0; k < around; ++k) {
                // The remainder joins point 999 back to point 0. Both sides of the seam compute
                // the same angle there, so their coordinates match exactly.
                const auto a = at(ring, k), b = at(ring, (k + 1) % around), c = at(ring + 1, (k + 1) % around),
                           d = at(ring + 1, k);
                // Splits the quad along its diagonal from a to c. Both triangles run in the same
                // direction around it, which keeps their facing consistent.
                for (const auto& tri : {std::array{a, b, c}, std::array{a, c, d}}) {
                    // Each record must be exactly 50 bytes: 12 for the normal, 3 x 12 for the
                    // corners and 2 for the attribute, with no padding.
                    put(out, normal, 12);
                    for (const auto& v : tri) put(out, v.data(), 12);
                    put(out, &attr, 2);
                }
            }
        std::ofstream(p, std::ios::binary) << out;
        return p;
    }();
    return path;
}

void BM_LoadBinaryStl(benchmark::State& state) {
    // Fetched before the loop, so writing the file on first use is not timed.
    const fs::path& path = million_stl();
    SceneState scene;
    scene.max_mesh_preview_faces = state.range(0) ? std::optional<std::int64_t>(murvane::scene::SAFE_MODE_MESH_FACE_LIMIT)
                                                  : std::nullopt;
    std::size_t faces = 0;
    for (auto _ : state) {
        // The mesh lives for one pass, so the time includes freeing it as well as reading it.
        const murvane::scene::LoadedMesh mesh = scene.mesh_io().load_stl(path.string());
        faces = mesh.faces.size();
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    state.counters["faces"] = static_cast<double>(faces);
    state.SetLabel(state.range(0) ? "safe mode" : "no limit");
}

// 60 layers of a 2000-move zigzag that no simplification shortens: 120 000 printing moves.
const murvane::gcode_preview::PreparedGCodePreview& prepared_preview() {
    static const murvane::gcode_preview::PreparedGCodePreview result = [] {
        const fs::path p = scratch() / "circles.gcode";
        {
            // The inner block closes the file before the preview preparation reads it.
            std::ofstream g(p);
            g << "G21\nG90\n";
            for (int layer = 1; layer <= 60; ++layer) {
                // The travel back to the start of the zigzag comes before M3, so it is not a
                // printing move. Layers rise from Z 20 to Z 1200.
                g << "G0 X500 Y1200 Z" << layer * 20 << "\nM3\n";
                for (int i = 1; i <= 2000; ++i)
                    g << "G1 X" << 500 + i << " Y" << (i % 2 ? 1300 : 1200) << " F7500\n";
                g << "M5\n";
            }
        }
        return murvane::gcode_preview::prepare_gcode_preview(p);
    }();
    return result;
}

void BM_ApplyPreparedPreview(benchmark::State& state) {
    // Preparation happens once, ahead of the loop; only handing the result to the window is timed.
    // From the second pass on, the window already has a preview when the next one is applied.
    const murvane::gcode_preview::PreparedGCodePreview& result = prepared_preview();
    murvane::main::MainWindow window;
    for (auto _ : state) window.slice().apply_prepared_preview(result);
    state.counters["segments"] =
        static_cast<double>(result.segments.size());
    state.counters["layers"] = static_cast<double>(gui_test::parts(window).central.viewport->gcode_layer_count());
}

BENCHMARK(BM_LoadBinaryStl)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ApplyPreparedPreview)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // Falls back to offscreen only when neither a platform nor a display is given, so a run under
    // an X server uses that server.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The window keeps its settings in a private folder, never the user's own.
    const fs::path data = scratch() / "user_data";
    fs::create_directories(data);
    // The 0 keeps a folder already set in the environment; the scratch one applies only when there
    // is none.
    setenv("MURVANE_USER_DATA_DIR", data.c_str(), 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // QApplication and Initialize have each removed the arguments they know by now, so whatever is
    // left is a mistyped option and ends the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Has to come after the runs, since the cached STL path points into this folder.
    fs::remove_all(scratch());
    return 0;
}
