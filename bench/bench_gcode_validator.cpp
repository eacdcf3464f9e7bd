/*
 * Measures validation and 3D HTML export of the same generated G-code program. generated() builds
 * the file once, before either timed loop starts, and both benchmarks report throughput relative
 * to the size of that input. The exported page goes into the folder of the input, so the
 * destructor clears away both.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/atomic_file.h"
#include "core/gcode_3d_html.h"
#include "core/gcode_validator.h"
#include "core/pynum.h"

using namespace murvane;

namespace {

// About 20 MB of G-code: per layer a fine circular wall of straight moves, one arc and a
// travel to the next layer, with the pump words around each wall.
class GeneratedFile {
public:
    GeneratedFile() {
        dir_ = std::filesystem::temp_directory_path() / ("bench_gcode_validator_" + pynum::str(::getpid()));
        std::filesystem::create_directories(dir_);
        path_ = dir_ / "large.gcode";
        std::string text = "G21\nG90\nM82\n";
        // The whole program is collected in memory and written in one call; the size test between
        // layers lets it end up to one layer above 20 MiB.
        for (int layer = 1; text.size() < 20u * 1024u * 1024u; ++layer) {
            text += "G0 X1500 Y1000 Z" + pynum::format_fixed(20.0 * layer, 3) + "\nM3\n";
            for (int i = 1; i <= 4000; ++i) {
                // Chords of a circle of radius 500 around (1000, 1000). At i = 4000 the angle is a
                // full turn, back at X1500 Y1000, where the layer began and the arc below starts.
                const double t = 2.0 * M_PI * i / 4000;
                text += "G1 X" + pynum::format_fixed(1000.0 + 500.0 * std::cos(t), 3) + " Y" +
                        pynum::format_fixed(1000.0 + 500.0 * std::sin(t), 3) + "\n";
            }
            text += "G2 X1500 Y1000 I-500 J0\nM5\n";
        }
        atomic_file::write_text(path_, text);
    }
    ~GeneratedFile() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
};

const GeneratedFile& generated() {
    static const GeneratedFile file;
    return file;
}

}  // namespace

static void BM_ValidateGCodeFile(benchmark::State& state) {
    const auto& file = generated();
    for (auto _ : state) {
        benchmark::DoNotOptimize(gcode_validator::validate_gcode_file(file.path(), 3000, 2500, 1000));
    }
    // Bytes per pass times the number of passes; the library divides by the elapsed time to show a
    // rate.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(file.path())));
}
BENCHMARK(BM_ValidateGCodeFile)->Unit(benchmark::kMillisecond);

static void BM_ExportGCode3dHtml(benchmark::State& state) {
    const auto& file = generated();
    for (auto _ : state) {
        // Each pass writes to the same name, so repeated runs do not pile up files.
        benchmark::DoNotOptimize(gcode_3d_html::export_gcode_3d_html(file.path(), file.dir() / "large.html"));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(file.path())));
}
BENCHMARK(BM_ExportGCode3dHtml)->Unit(benchmark::kMillisecond);
