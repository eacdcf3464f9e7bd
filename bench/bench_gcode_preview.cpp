/*
 * Times preparing, cancelling, parsing and analysing a G-code preview, with one large generated
 * program as the shared input. The first call to large_file() writes that program to a temporary
 * folder, and each benchmark asks for its path before entering its timed loop, so generation stays
 * out of the measurements. The full preparation and the two separate passes read the same bytes
 * and can therefore be compared. Some benchmarks also check their result after the loop and report
 * an error through the state when the segment count or the number of progress reports is not as
 * expected.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "core/gcode_layer_analysis.h"
#include "core/gcode_preview.h"
#include "core/gcode_reader.h"
#include "core/parallel.h"
#include "core/pynum.h"

using namespace murvane;

namespace {

// A lower bound: the size is tested before each layer, so the file ends with the first whole layer
// that reaches it.
constexpr std::size_t TARGET_BYTES = 20u * 1024u * 1024u;
// BM_PrepareGCodePreview passes no budget and only compares its result with this value, while
// BM_ParseGCode hands it to the parser. Changing the constant alone does not change what the
// preparation call does.
constexpr std::int64_t BUDGET = 120000;

// A generated print of about 20 MB: per layer a wavy (concave) outer wall and an inner wall
// as fine closed contours, an infill zigzag whose strokes are cut into collinear pieces,
// travel moves between them, pump words and absolute E.
class GeneratedFile {
public:
    GeneratedFile() {
        dir_ = std::filesystem::temp_directory_path() / ("bench_gcode_preview_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        path_ = dir_ / "large.gcode";
        std::ofstream out(path_, std::ios::binary);
        std::string text = ";LAYER_Z_REFERENCE=TOP\r\nG90\r\nM82\r\n";
        double e = 0.0;
        // E grows by 0.05 per extruding move whatever its length, and the total is never reset
        // between layers, which is what the absolute mode set by M82 requires.
        auto move = [&](const char* word, double x, double y, bool extrude) {
            text += word;
            text += " X" + pynum::format_fixed(x, 3) + " Y" + pynum::format_fixed(y, 3);
            if (extrude) {
                e += 0.05;
                text += " E" + pynum::format_fixed(e, 5);
            }
            text += "\r\n";
        };
        // The size is the unflushed text plus what was already flushed; text alone shrinks to zero
        // at each flush and would never reach the target.
        for (int layer = 1; text.size() + bytes_written_ < TARGET_BYTES; ++layer) {
            const double z = 20.0 * layer;
            text += "; layer " + pynum::str(layer) + "\r\nG0 Z" + pynum::format_fixed(z, 3) + "\r\n";
            for (const auto& [radius, points, wave] : {std::tuple{1000.0, 3000, 30.0}, std::tuple{900.0, 1500, 25.0}}) {
                move("G0", radius, 0.0, false);
                text += "M3\r\n";
                for (int i = 1; i <= points; ++i) {
                    const double t = 2.0 * M_PI * i / points;
                    // Twelve waves per turn: with radius 1000 and wave 30 the wall swings between
                    // 970 and 1030. The sine is zero at t = 0, so the contour starts at the plain
                    // radius.
                    const double r = radius + wave * std::sin(12.0 * t);
                    // The last point is written as exactly (radius, 0), the point the G0 went to,
                    // because the floating-point sine of a full turn is not quite zero and the
                    // contour has to close.
                    move("G1", i == points ? radius : r * std::cos(t), i == points ? 0.0 : r * std::sin(t), true);
                }
                text += "M5 (wall done)\r\n";
            }
            move("G0", -600.0, -600.0, false);
            text += "M3\r\n";
            for (int stroke = 0; stroke < 24; ++stroke) {
                const double y = -600.0 + 50.0 * stroke;
                // Even strokes run from -600 to 600 and odd ones back, so each stroke starts at
                // the X where the previous one ended.
                const double from = stroke % 2 == 0 ? -600.0 : 600.0;
                const double to = -from;
                // Forty collinear pieces of 30 units: stroke 0 writes X -570, -540 and so on up to
                // 600.
                for (int k = 1; k <= 40; ++k) move("G1", from + (to - from) * k / 40.0, y, true);
                // The connector climbs 50 units to the Y of the next stroke, for example from
                // (600, -600) to (600, -550).
                move("G1", to, y + 50.0, true);
            }
            text += "M5\r\n";
            // Flushing above 4 MiB bounds the memory held. The test runs once per layer, so the
            // buffer can exceed that by one layer.
            if (text.size() > (1u << 22)) {
                out << text;
                bytes_written_ += text.size();
                text.clear();
            }
        }
        out << text;
    }
    ~GeneratedFile() {
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the process.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
    std::size_t bytes_written_ = 0;
};

// The local static is built once, on the first call, and destroyed at normal exit, which removes
// the folder.
const GeneratedFile& large_file() {
    static const GeneratedFile file;
    return file;
}

// Sums user and system time over all threads of the process, so only differences between two calls
// are meaningful.
double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void add_file_counters(benchmark::State& state) {
    state.counters["file_mb"] =
        static_cast<double>(std::filesystem::file_size(large_file().path())) / (1024.0 * 1024.0);
}

}  // namespace

// The background task after a slice: both passes over the file, budget 120000.
static void BM_PrepareGCodePreview(benchmark::State& state) {
    const auto& path = large_file().path();
    std::size_t segments = 0;
    for (auto _ : state) {
        const auto prepared = gcode_preview::prepare_gcode_preview(path);
        segments = prepared.segments.size();
        benchmark::DoNotOptimize(prepared.analysis);
    }
    // Checked after the loop, on the count left by the last iteration.
    if (segments > static_cast<std::size_t>(BUDGET)) state.SkipWithError("segment budget exceeded");
    state.counters["segments"] = static_cast<double>(segments);
    add_file_counters(state);
}
BENCHMARK(BM_PrepareGCodePreview)->Unit(benchmark::kMillisecond)->Iterations(3);

// A cancel set while the file is read stops the task at the next check: the analysis never runs.
static void BM_PrepareGCodePreviewCancelledAfterReading(benchmark::State& state) {
    const auto& path = large_file().path();
    int reports = 0;
    for (auto _ : state) {
        // A new flag for each pass, since one already set would carry the cancel into the next
        // run.
        cancel::CancelFlag flag;
        gcode_preview::PreparePreviewOptions options;
        options.cancel_event = &flag;
        options.progress_callback = [&](int percent, const std::string&) {
            ++reports;
            if (percent == 10) flag.set();
        };
        try {
            gcode_preview::prepare_gcode_preview(path, std::nullopt, options);
            // Reached only when the call returns normally; the expected exception jumps past it to
            // the empty handler.
            state.SkipWithError("cancel not honoured");
        } catch (const gcode_preview::PreviewPreparationCancelled&) {
        }
    }
    // Exactly one report per pass is allowed: three iterations must give three reports, and a
    // fourth means work went on after the flag was set.
    if (reports != static_cast<int>(state.iterations())) state.SkipWithError("progress went past the cancel");
}
BENCHMARK(BM_PrepareGCodePreviewCancelledAfterReading)->Unit(benchmark::kMillisecond)->Iterations(3);

// Arguments: the thread budget (0: the machine's cores) and the segment budget. process_cpu_s
// counts the CPU time of every thread per read, the cut's helpers included. At 20 000 the cut
// needs all four tolerance steps.
static void BM_ParseGCode(benchmark::State& state) {
    // Stays alive until the function returns, so the budget covers every iteration.
    const parallel::ScopedThreadBudget budget(static_cast<unsigned>(state.range(0)));
    const auto& path = large_file().path();
    double cpu = 0.0;
    for (auto _ : state) {
        const double before = process_cpu_seconds();
        benchmark::DoNotOptimize(gcode_reader::parse_gcode(path, state.range(1)));
        cpu += process_cpu_seconds() - before;
    }
    state.counters["process_cpu_s"] = cpu / static_cast<double>(state.iterations());
    add_file_counters(state);
}
// Wall time is the measure here because the default CPU time covers only the benchmark's own
// thread and would miss helper threads; process_cpu_s supplies their cost.
BENCHMARK(BM_ParseGCode)
    ->Args({0, BUDGET})
    ->Args({1, BUDGET})
    ->Args({0, 20000})
    ->Args({1, 20000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

static void BM_AnalyzeGCodeLayers(benchmark::State& state) {
    const auto& path = large_file().path();
    for (auto _ : state) benchmark::DoNotOptimize(gcode_layer_analysis::analyze_gcode_layers(path));
    add_file_counters(state);
}
BENCHMARK(BM_AnalyzeGCodeLayers)->Unit(benchmark::kMillisecond)->Iterations(3);
