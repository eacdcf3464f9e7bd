// Slices of one large model started together on an empty mesh cache, as the desktop program and
// a batch of worker runs do: every run succeeds and writes the same G-code as a run alone.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_io.h"
#include "tests/mesh_fixture.h"

namespace fs = std::filesystem;
using murvane::json_io::Json;
using murvane::test_fixture::ScratchDir;
using murvane::test_fixture::read_text;

namespace {

constexpr int RUNS = 8;
constexpr int ROUNDS = 3;
const char* const GCODE_NAMES[] = {"tube_zu1.gcode", "tube_mach3.gcode", "tube_octopus.gcode"};

// Request files of `runs` slices of the model into out<n> of `folder`, all with one cache.
std::vector<fs::path> write_requests(const fs::path& folder, const fs::path& model, const fs::path& cache, int runs) {
    fs::create_directories(folder);
    std::vector<fs::path> requests;
    for (int n = 0; n < runs; ++n) {
        const Json request{{"specs", Json::array({{{"path", model.string()}, {"kind", "stl"}}})},
                           {"output_dir", (folder / ("out" + std::to_string(n))).string()},
                           {"output_stem", "tube"},
                           {"machine", "all"},
                           {"layers", nullptr},
                           {"layer_height", 40.0},
                           {"bead_width", 50.0},
                           {"mesh_cache_dir", cache.string()}};
        requests.push_back(folder / ("request" + std::to_string(n) + ".json"));
        std::ofstream(requests.back(), std::ios::binary) << murvane::json_io::dumps_line(request);
    }
    return requests;
}

// Starts every request at once and waits for all of them.
void run_together(const std::vector<fs::path>& requests) {
    std::string cmd;
    for (const fs::path& request : requests) {
        const fs::path base = request.parent_path() / request.stem();
        cmd += std::string("'") + MURVANE_WORKER_EXE + "' mesh_slice '" + request.string() + "' '" + base.string() +
               ".result.json' 2>'" + base.string() + ".err' >/dev/null & ";
    }
    cmd += "wait";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace

TEST(MeshSliceConcurrency, ColdRunsOfOneModelAllSucceedAlike) {
    ScratchDir dir;
    // Above the face count that sends a model through the compact mesh store.
    const fs::path model = dir.path / "tube.stl";
    murvane::test_fixture::write_twisted_tube_stl(model, 500, 150, 30.0, 600.0, 400.0, 40.0);  // 302 000 faces
    const auto alone = write_requests(dir.path / "alone", model, dir.path / "alone" / "cache", 1);
    run_together(alone);
    std::vector<std::string> want;
    for (const char* name : GCODE_NAMES) want.push_back(read_text(dir.path / "alone" / "out0" / name));
    ASSERT_FALSE(want[0].empty()) << read_text(dir.path / "alone" / "request0.err");

    for (int round = 0; round < ROUNDS; ++round) {
        const fs::path folder = dir.path / ("round" + std::to_string(round));
        const auto requests = write_requests(folder, model, folder / "cache", RUNS);
        run_together(requests);
        for (int n = 0; n < RUNS; ++n) {
            SCOPED_TRACE("round " + std::to_string(round) + ", run " + std::to_string(n));
            const fs::path base = folder / ("request" + std::to_string(n));
            const std::string result = read_text(base.string() + ".result.json");
            EXPECT_TRUE(!result.empty() && Json::parse(result).value("ok", false)) << read_text(base.string() + ".err");
            for (std::size_t k = 0; k < std::size(GCODE_NAMES); ++k) {
                EXPECT_TRUE(read_text(folder / ("out" + std::to_string(n)) / GCODE_NAMES[k]) == want[k]) << GCODE_NAMES[k];
            }
        }
    }
}
