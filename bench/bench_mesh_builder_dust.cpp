// The full-mesh builder on a band of many disjoint tiny triangles (dust): every step must grow
// linearly with the faces, even though the run ends with the empty-result error.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/errors.h"
#include "core/mesh_builder.h"
#include "core/pynum.h"

using namespace murvane;
using namespace murvane::mesh_slicer;
namespace fs = std::filesystem;

namespace {

void put_f32(std::string& out, float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

// n upright triangles of 0.5 mm on a 3 mm grid, all between z 0 and 10: one band, n tiny cuts.
fs::path dust_file(std::int64_t n) {
    const fs::path path = fs::temp_directory_path() / ("murvane_bench_dust_" + pynum::str(::getpid()) + "_" +
                                                       pynum::str(n) + ".stl");
    std::string body(80, '\0');
    const auto count = static_cast<std::uint32_t>(n);
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>((count >> (8 * i)) & 0xFF));
    const std::int64_t side = static_cast<std::int64_t>(std::sqrt(static_cast<double>(n))) + 1;
    for (std::int64_t k = 0; k < n; ++k) {
        const float x = static_cast<float>(3.0 * static_cast<double>(k % side));
        const float y = static_cast<float>(3.0 * static_cast<double>(k / side));
        for (int c = 0; c < 3; ++c) put_f32(body, 0.0f);
        for (const float v : {x, y, 0.0f, x + 0.5f, y, 0.0f, x, y + 0.25f, 10.0f}) put_f32(body, v);
        body.append(2, '\0');
    }
    std::ofstream(path, std::ios::binary) << body;
    return path;
}

}  // namespace

static void BM_DustBand(benchmark::State& state) {
    const fs::path path = dust_file(state.range(0));
    mesh_spec::MeshSpec spec;
    spec.path = path.string();
    spec.kind = "stl";
    LegacyBuildSettings settings;
    settings.layer_height = 20.0;
    settings.bead_width = 50.0;
    settings.flow_multiplier = 1.0;
    settings.print_feedrate = 6000.0;
    for (auto _ : state) {
        try {
            build_toolpath_from_mesh_specs_legacy({spec}, settings);
        } catch (const errors::RuntimeError&) {
            // the empty-result error is the expected end
        }
    }
    fs::remove(path);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DustBand)->Arg(10000)->Arg(30000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond)->Iterations(1)->Complexity();
