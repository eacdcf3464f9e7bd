// Mesh builder: wall expansion, the choice between the full-mesh and the compact route, and the
// G-code export.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/mesh_fixture.h"
#include "core/cancel.h"
#include "core/errors.h"
#include "core/mesh_builder.h"
#include "core/mesh_dispatch.h"
#include "core/mesh_export.h"
#include "core/mesh_spec.h"
#include "core/parallel.h"
#include "core/pynum.h"
#include "core/safety_analysis.h"
#include "core/wall_expansion.h"
#include "tests/core/mesh_builder_test_support.h"

using namespace murvane;
using namespace murvane::mesh_slicer;
namespace fs = std::filesystem;
using namespace murvane::mesh_builder_test;

// ---------------------------------------------------------------------------------------
// Wall expansion
// ---------------------------------------------------------------------------------------

namespace {
// Builds a closed outline of five points, the first repeated at the end. Reversing the whole list
// keeps the same start and closing point, so only the direction changes.
Contour square(double x0, double y0, double size, bool clockwise = false) {
    Contour c = {{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}, {x0, y0}};
    if (clockwise) std::reverse(c.begin(), c.end());
    return c;
}
}  // namespace

// The key stands for the outline itself and not for the way it is written down, so that equal
// outlines from different layers can share one set of offsets.
TEST(WallExpansion, ClosedPathKeyIgnoresStartDirectionAndClosingRepeat) {
    const Contour a = square(0, 0, 100);
    const Contour rotated = {{100, 100}, {0, 100}, {0, 0}, {100, 0}, {100, 100}};
    const Contour reversed = square(0, 0, 100, true);
    const Contour open_form(a.begin(), a.end() - 1);
    // Checked first because two missing keys also compare equal, and the comparisons below would
    // then pass without testing anything.
    ASSERT_TRUE(canonical_closed_path_key(a).has_value());
    EXPECT_EQ(canonical_closed_path_key(a), canonical_closed_path_key(rotated));
    EXPECT_EQ(canonical_closed_path_key(a), canonical_closed_path_key(reversed));
    EXPECT_EQ(canonical_closed_path_key(a), canonical_closed_path_key(open_form));
    // Three points without the closing repeat get no key, while the same triangle closed to four
    // points does. The open square above has four points and passes as well.
    EXPECT_EQ(canonical_closed_path_key(Contour{{0, 0}, {1, 0}, {0, 1}}), std::nullopt);
    EXPECT_TRUE(canonical_closed_path_key(Contour{{0, 0}, {1, 0}, {0, 1}, {0, 0}}).has_value());
    // Points within the 4-decimal rounding share the key.
    Contour nudged = a;
    // 100.00001 rounds to 100.0000 at four decimals, so both outlines end in the same key.
    nudged[1].x += 0.00001;
    EXPECT_EQ(canonical_closed_path_key(a), canonical_closed_path_key(nudged));
}

TEST(WallExpansion, OneWallReturnsTheSourcesAndFurtherWallsShareTheCache) {
    const Contours sources = {square(0, 0, 1000), square(200, 200, 100, true)};
    WallOffsetCache cache;
    // One wall is the source outline itself, so nothing is offset and the cache stays empty.
    const ExpandedWalls single = expand_wall_paths(sources, {1, "inside", 50.0, 50.0}, cache);
    EXPECT_EQ(single.paths, sources);
    EXPECT_EQ(cache.size(), 0u);

    const ExpandedWalls three = expand_wall_paths(sources, {3, "inside", 50.0, 50.0}, cache);
    // Three walls mean two further ones beyond the sources, and each takes one entry for the whole
    // set of outlines.
    EXPECT_EQ(cache.size(), 2u);
    ASSERT_GE(three.paths.size(), 4u);
    EXPECT_EQ(Contours(three.paths.begin(), three.paths.begin() + 2), sources);
    // Another order and start point of the same outlines reuses both entries.
    const Contours again = {square(200, 200, 100), {{1000, 1000}, {0, 1000}, {0, 0}, {1000, 0}, {1000, 1000}}};
    const ExpandedWalls reused = expand_wall_paths(again, {3, "inside", 50.0, 50.0}, cache);
    EXPECT_EQ(cache.size(), 2u);
    // The first two paths are the sources in the order given, which differs between the calls, so
    // only the offset walls after them are compared.
    EXPECT_EQ(Contours(reused.paths.begin() + 2, reused.paths.end()),
              Contours(three.paths.begin() + 2, three.paths.end()));
    // "Outside" only in exactly that spelling.
    WallOffsetCache other;
    const ExpandedWalls capital = expand_wall_paths(sources, {2, "Outside", 50.0, 50.0}, other);
    const ExpandedWalls inside = expand_wall_paths(sources, {2, "inside", 50.0, 50.0}, other);
    EXPECT_EQ(capital.paths, inside.paths);
    // Both calls look for one further wall under the same key, so the second finds the entry of
    // the first.
    EXPECT_EQ(other.size(), 1u);
}

// ---------------------------------------------------------------------------------------
// Dispatch and export
// ---------------------------------------------------------------------------------------

namespace {
// Turns a failure into its message, so that the builders can be told apart by their wording. An
// empty string stands for a call that did not throw; exceptions not derived from std::exception
// pass through.
std::string error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}
}  // namespace

// A single model below 300 000 estimated faces is built in memory, and anything at or above that,
// or more than one model, takes the compact route. The compact_slicing key in the statistics shows
// which one ran.
TEST(MeshDispatch, RoutesByModelCountAndEstimatedFaces) {
    TempDir dir;
    const fs::path cube = write_stl(dir.path / "cube.stl", box(0, 0, 0, 100, 100, 20));
    MeshBuildSettings settings;
    settings.layer_height = 20.0;
    settings.bead_width = 50.0;
    settings.memory_limit_mb = 1;  // the in-memory builder ignores the compact-only settings
    settings.transition_lift_mm = 30.0;
    settings.mesh_cache_dir = dir.path / "cache";
    auto [toolpath, stats] = build_toolpath_from_mesh_specs(one_spec(cube), settings);
    EXPECT_EQ(stats["layers"], 1);
    EXPECT_EQ(toolpath.moves.size(), 5u);
    EXPECT_FALSE(stats.contains("compact_slicing"));

    std::vector<mesh_spec::MeshSpec> two = one_spec(cube);
    // Two small cubes hold only 24 faces together, so the number of specs alone causes the switch.
    two.push_back(two.front());
    auto [joined, joined_stats] = build_toolpath_from_mesh_specs(two, settings);
    EXPECT_EQ(joined_stats["compact_slicing"], true);
    EXPECT_EQ(joined_stats["printed_paths"], 2);

    // Binary STL headers of 300 000 and 299 999 (zero) triangles: the first goes to the compact
    // builder, the second to the in-memory one; neither finds a mesh in it.
    std::vector<Tri> zeros(300000, Tri{});
    const fs::path big = write_stl(dir.path / "big.stl", zeros);
    EXPECT_EQ(error_of([&] { build_toolpath_from_mesh_specs(one_spec(big), settings); }),
              "Файл big.stl не содержит читаемых треугольников");
    // One triangle fewer puts the file just under the limit. Both files fail, and the different
    // messages prove which reader was chosen.
    zeros.pop_back();
    const fs::path below = write_stl(dir.path / "below.stl", zeros);
    EXPECT_EQ(error_of([&] { build_toolpath_from_mesh_specs(one_spec(below), settings); }),
              "STL file has no readable mesh");

    // The estimate reads indented face lines: one fan of 300 000 triangles.
    const fs::path fan = dir.path / "fan.obj";
    {
        // The inner scope closes the stream, so the whole file is on disk before it is read. A
        // face of n corners is cut into n − 2 triangles, so 300 002 corners count as 300 000. All
        // of them name vertex 1, which leaves no usable triangle and brings up the compact route's
        // message.
        std::ofstream out(fan);
        out << "v 0 0 0\n  f";
        for (int i = 0; i < 300002; ++i) out << " 1";
        out << "\n";
    }
    EXPECT_EQ(error_of([&] { build_toolpath_from_mesh_specs(one_spec(fan), settings); }),
              "Файл fan.obj не содержит читаемых треугольников");

    // Specs that cannot be estimated count nothing; the builder reports them.
    EXPECT_EQ(error_of([&] { build_toolpath_from_mesh_specs({}, settings); }), "Нет читаемых граней STL/OBJ для нарезки");
    // The estimate must not fail by itself on a file that is not there; only the presence of a
    // message is checked, not its wording.
    const std::string missing = error_of([&] { build_toolpath_from_mesh_specs(one_spec(dir.path / "gone.stl"), settings); });
    EXPECT_FALSE(missing.empty());

    const std::optional<double> memory = process_memory_mb();
    // Stops the test if no figure is available, because the next line reads the value.
    ASSERT_TRUE(memory.has_value());
    EXPECT_GT(*memory, 1.0);
}

TEST(MeshExport, MetreBoxForAllMachinesAndTheVaseRefusal) {
    TempDir dir;
    const fs::path stl = write_stl(dir.path / "box.stl", box(0, 0, 0, 1000, 1000, 100));
    MeshExportSettings settings;
    settings.specs = one_spec(stl);
    settings.output_dir = dir.path / "out";
    settings.output_stem = "box";
    // "all" writes one file per machine, in the fixed order checked below, each named from the
    // stem plus a machine suffix.
    settings.machine = "all";
    settings.layer_height = 20.0;
    settings.bead_width = 50.0;
    auto [paths, stats] = export_mesh_gcode(settings);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0].filename(), "box_zu1.gcode");
    EXPECT_EQ(paths[1].filename(), "box_mach3.gcode");
    EXPECT_EQ(paths[2].filename(), "box_octopus.gcode");
    EXPECT_EQ(stats["layers"], 5);
    EXPECT_EQ(stats["source_faces"], 12);
    // The record still holds the five stages of the build.
    EXPECT_EQ(stats["stage_times"].size(), 5u);

    // The same settings worked a moment ago, so the vase flag alone causes the refusal, even with
    // a single model in the list.
    settings.vase_mode = true;
    expect_error<errors::ValueError>(
        [&] { export_mesh_gcode(settings); },
        "Режим вазы нельзя использовать с режимом «Все детали по слоям». Выберите печать по одной, пакетами слоёв "
        "или островами.");
}
