// The preview reader against the validator on one large program written by the Mach3 writer:
// about 780 000 moves, 30 MB, closed wavy walls and zigzag fill per layer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <unistd.h>

#include "core/atomic_file.h"
#include "core/gcode_reader.h"
#include "core/gcode_validator.h"
#include "core/pynum.h"
#include "postprocessors/mach3.h"

using namespace murvane;

namespace {

// A minimum, tested before each layer. One layer adds 9 987 moves (6 001 and 3 001 for the walls,
// 1 travel, 984 for the fill), so 78 layers give 778 986 and a 79th is still added.
constexpr std::size_t MOVES = 780000;

class Mach3File {
public:
    Mach3File() {
        dir_ = std::filesystem::temp_directory_path() / ("bench_gcode_reader_mach3_" + pynum::str(::getpid()));
        std::filesystem::create_directories(dir_);
        path_ = dir_ / "large_mach3.gcode";
        Toolpath toolpath;
        toolpath.moves.reserve(MOVES + 4000);
        double flow = 0.0;
        // The flow value is a running total: a printing move adds 12.5, and a travel repeats the
        // last total unchanged.
        auto add = [&](double x, double y, double z, bool printing) {
            if (printing) flow += 12.5;
            toolpath.moves.push_back({x, y, z, printing, printing ? 6000.0 : 9000.0, flow});
        };
        for (int layer = 1; toolpath.moves.size() < MOVES; ++layer) {
            const double z = 20.0 * layer;
            for (const auto& [radius, points] : {std::pair{1000.0, 6000}, std::pair{900.0, 3000}}) {
                add(radius, 0.0, z, false);
                for (int i = 1; i <= points; ++i) {
                    const double t = 2.0 * std::numbers::pi * i / points;
                    const double r = radius + 30.0 * std::sin(12.0 * t);
                    // The final point repeats the travel target exactly, so rounding in the sine
                    // and cosine cannot leave the wall open.
                    add(i == points ? radius : r * std::cos(t), i == points ? 0.0 : r * std::sin(t), z, true);
                }
            }
            add(-600.0, -600.0, z, false);
            for (int stroke = 0; stroke < 24; ++stroke) {
                const double y = -600.0 + 50.0 * stroke;
                const double from = stroke % 2 == 0 ? -600.0 : 600.0;
                // The span is -2 * from, so the same formula serves both directions: from -600 it
                // steps by 30 up to 600, and from 600 it steps back down.
                for (int k = 1; k <= 40; ++k) add(from + (-2.0 * from) * k / 40.0, y, z, true);
                add(-from, y + 50.0, z, true);
            }
        }
        // Going through the postprocessor gives both benchmarks the text that writer really
        // produces, not a hand-made imitation of it.
        atomic_file::write_text(path_, mach3::Mach3Postprocessor().export_(toolpath));
    }
    ~Mach3File() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
};

// Both benchmarks share this one instance, so their times refer to the same bytes.
const Mach3File& file() {
    static const Mach3File f;
    return f;
}

void counters(benchmark::State& state) {
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(file().path())) / (1024.0 * 1024.0);
}

}  // namespace

static void BM_PreviewReaderMach3(benchmark::State& state) {
    std::size_t segments = 0;
    // The size is kept from the last pass and published below, which also keeps the parsed result
    // in use.
    for (auto _ : state) segments = gcode_reader::parse_gcode(file().path()).size();
    state.counters["segments"] = static_cast<double>(segments);
    counters(state);
}
BENCHMARK(BM_PreviewReaderMach3)->Unit(benchmark::kMillisecond)->Iterations(2);

static void BM_ValidatorMach3(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(gcode_validator::validate_gcode_file(file().path(), 3000, 3000, 3000));
    counters(state);
}
BENCHMARK(BM_ValidatorMach3)->Unit(benchmark::kMillisecond)->Iterations(2);
