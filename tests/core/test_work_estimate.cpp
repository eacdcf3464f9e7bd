// Work bounds of mesh slicing: requests that cannot finish are refused before any layer is made,
// and the memory guard is consulted often enough to stop a run near its limit.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/mesh_builder.h"
#include "core/mesh_dispatch.h"
#include "core/wall_expansion.h"
#include "core/work_estimate.h"
#include "tests/core/mesh_builder_test_support.h"

namespace ms = murvane::mesh_slicer;
namespace we = murvane::work_estimate;
using murvane::mesh_builder_test::TempDir;

namespace {

// Common base for the mesh cases; each case then sets its own layer height, walls and memory
// limit.
ms::MeshBuildSettings build_settings() {
    ms::MeshBuildSettings s;
    s.layer_height = 10.0;
    s.bead_width = 40.0;
    s.flow_multiplier = 1.0;
    s.print_feedrate = 6000.0;
    return s;
}

}  // namespace

TEST(WorkEstimate, RequestsThatCannotFinishAreRefusedBeforeAnyLayer) {
    TempDir dir;
    const auto wall = dir.path / "wall.stl";
    const auto column = dir.path / "column.stl";
    // A box with few faces but an outline of 1 998 400 mm per ring, so its cost lies in the walls
    // and not in the sections.
    murvane::test_fixture::write_box_stl(wall, {0, 0, 0}, {999000, 200, 1000});
    // 120 400 faces 5 mm tall, 1500 mm high.
    murvane::test_fixture::write_twisted_tube_stl(column, 100, 300, 120.0, 1500.0, 300.0, 80.0);
    struct Case {
        const char* name;
        std::filesystem::path model;
        int models;  // two models take the compact builder
        double layer_height;
        int wall_count;
        std::string direction;
        long long memory_limit_mb;
        std::string refused;  // empty: the run finishes
    };
    // At 0.01 mm the 1500 mm column has 150 000 layers and a 5 mm face meets about 500 of them,
    // some 60 million cuts in all. Two columns at 0.02 mm come to the same number. At 50 mm only
    // 30 layers remain and the same mesh must pass, which shows that the face count alone is no
    // ground for refusal.
    const Case cases[] = {
        {"walls of a 999 m wall", wall, 1, 10.0, 1000, "inside", 2048, "стенки составят около"},
        {"walls of a 999 m wall, compact", wall, 2, 10.0, 1000, "inside", 2048, "стенки составят около"},
        {"walls outside a 999 m wall", wall, 1, 10.0, 60, "outside", 2048, "Уменьшите число стенок"},
        {"one layer of walls outside a 999 m wall", wall, 1, 10.0, 4, "outside", 256, "Нарезке не хватит памяти"},
        {"one layer of walls outside a 999 m wall, compact", wall, 2, 10.0, 4, "outside", 256, "один слой со стенками"},
        {"thin layers of a many-face column", column, 1, 0.01, 2, "inside", 2048, "сечения пересекут грани около"},
        {"thin layers of many-face columns, compact", column, 2, 0.02, 2, "inside", 2048, "Увеличьте высоту слоя"},
        {"the column at a normal height", column, 1, 50.0, 2, "inside", 2048, ""},
        {"the column at a normal height, compact", column, 2, 50.0, 2, "inside", 2048, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ms::MeshBuildSettings s = build_settings();
        s.layer_height = c.layer_height;
        s.wall_count = c.wall_count;
        s.wall_direction = c.direction;
        s.memory_limit_mb = c.memory_limit_mb;
        // The cache lives in the test's temporary folder and is shared by the cases.
        s.mesh_cache_dir = (dir.path / "cache").string();
        std::vector<murvane::mesh_spec::MeshSpec> specs;
        for (int k = 0; k < c.models; ++k) {
            murvane::mesh_spec::MeshSpec spec = murvane::mesh_builder_test::one_spec(c.model).front();
            // A second model is moved 2000 mm along y so that it stands clear of the first.
            spec.move_y = 2000.0 * k;
            specs.push_back(spec);
        }
        // Layer work reports from 28 on, in both builders.
        int furthest = 0;
        // Keeps the highest value reported, so a lower report later on cannot hide that layer work
        // had begun.
        const auto progress = [&](int value, const std::string&) { furthest = std::max(furthest, value); };
        if (c.refused.empty()) {
            EXPECT_FALSE(ms::build_toolpath_from_mesh_specs(specs, s, progress).first.moves.empty());
            continue;
        }
        try {
            ms::build_toolpath_from_mesh_specs(specs, s, progress);
            ADD_FAILURE() << "not refused";
        } catch (const murvane::errors::RuntimeError& e) {
            // The fragment tells which limit refused the run; the full text is printed when it
            // does not match.
            EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
        }
        // Together with the exception this shows that the refusal came from the estimate, before a
        // layer was cut.
        EXPECT_LT(furthest, 28);
    }
}

TEST(WorkEstimate, RealisticJobsStayWithinTheLimits) {
    struct Case {
        const char* name;
        double cuts, layers, width, depth;
        int walls;
        bool outside;
        bool refused;
    };
    // These figures go straight to the checks, without a mesh. The column at 0.01 mm has only 1100
    // cuts per layer, far fewer than the tubes with about 6700, so it is the total of 1.65e8 cuts
    // that refuses it.
    const Case cases[] = {
        {"four twisted tubes, 10 mm", 1.0e6, 150, 650, 650, 2, false, false},
        {"1.2 M faces, 1 mm", 4.7e6, 1500, 650, 650, 2, false, false},
        {"small box, 100 000 layers", 8.0e5, 100000, 100, 100, 3, false, false},
        {"house walls, 20 walls", 3.0e5, 300, 10000, 10000, 20, false, false},
        {"20 m element, 0.1 mm, 5 walls outside", 1.6e6, 200000, 2000, 2000, 5, true, false},
        {"column at 0.01 mm", 1.65e8, 150000, 650, 650, 2, false, true},
        {"999 m wall, 1000 walls", 1.0e4, 100, 999000, 200, 1000, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const we::WallWork walls{.wall_count = c.walls, .outside = c.outside, .wall_step = 40.0};
        const double rings = we::wall_rings_per_layer_mm(c.width, c.depth, walls);
        // The three checks run as one call because a case may be stopped by any of them. The ring
        // length per layer feeds two: multiplied by the layer count it gives the wall work of the
        // job, and on its own it gives the memory of one layer.
        const auto check = [&] {
            we::check_section_work(c.cuts, 1.0e6, c.layers);
            we::check_wall_work(rings * c.layers, c.layers, walls, 2.0 * (c.width + c.depth));
            we::check_layer_memory(we::layer_bytes_estimate(c.cuts / c.layers, rings), 2048);
        };
        if (c.refused) {
            EXPECT_THROW(check(), murvane::errors::RuntimeError);
        } else {
            EXPECT_NO_THROW(check());
        }
    }
}

TEST(WorkEstimate, SectionCutsCountTheBandsEachFaceMeets) {
    we::SectionCutCounter counter({{0, 10}, {10, 20}, {20, 30}});
    struct Case {
        double zmin, zmax, cuts;
    };
    // Bands include both their ends: a flat face at 10 belongs to 0..10 and to 10..20 and counts
    // twice, while one at 29.9 meets only the last band. Faces wholly below or above the bands add
    // nothing.
    const Case cases[] = {{5, 15, 2}, {10, 10, 2}, {0, 30, 3}, {-5, -1, 0}, {31, 40, 0}, {29.9, 29.9, 1}};
    double total = 0.0;
    for (const Case& c : cases) {
        // The counter only accumulates, so the difference isolates one face. The counts are small
        // whole numbers, which doubles hold exactly; the final total is 8.
        const double before = counter.cuts();
        counter.add_face(c.zmin, c.zmax);
        EXPECT_EQ(counter.cuts() - before, c.cuts) << c.zmin << ".." << c.zmax;
        total += c.cuts;
    }
    EXPECT_EQ(counter.cuts(), total);
}

TEST(WorkEstimate, BigLayersGetFewerThreads) {
    struct Case {
        unsigned threads;
        double layer_bytes, limit_mb;
        unsigned expected;
    };
    // Layers may fill only part of the limit: eight of 50 MiB would take 400 of 2048 MiB, yet just
    // four threads are granted. The result does not drop below one thread even for a layer larger
    // than the limit, and a layer of zero bytes leaves the requested number unchanged.
    const Case cases[] = {
        {32, 800e3, 2048, 32},   // a tube's layer
        {32, 512e6, 2048, 1},    // a 999 m wall's rings
        {8, 50.0 * 1048576, 2048, 4},
        {1, 1e12, 256, 1},
        {16, 0.0, 2048, 16},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(we::threads_within_memory(c.threads, c.layer_bytes, c.limit_mb), c.expected) << c.layer_bytes;
    }
}

TEST(WorkEstimate, MemoryGuardStopsAtTheLimitAndStaysStopped) {
    std::vector<std::optional<double>> readings{100.0, std::nullopt, 300.0, 100.0};
    std::size_t next = 0;
    // Each check takes the next reading, and the last one repeats once the list runs out. The
    // requested limit of 100 is raised to 256, so the first reading of 100 passes.
    const we::MemoryGuard guard(100, [&] { return readings[std::min(next++, readings.size() - 1)]; });
    EXPECT_EQ(guard.limit_mb(), 256);  // clamped
    EXPECT_NO_THROW(guard.check());
    EXPECT_NO_THROW(guard.check());  // no figure: no verdict
    // The first round reads 300 and throws. The second must throw the same text with 300 in it,
    // although the next reading would be 100: once exceeded, the limit stays exceeded for this
    // guard.
    for (int k = 0; k < 2; ++k) {
        try {
            guard.check();
            ADD_FAILURE() << "the guard let 300 MiB pass";
        } catch (const murvane::errors::RuntimeError& e) {
            EXPECT_STREQ(e.what(), "Нарезка превысила предел памяти: занято 300 МБ при пределе memory_limit_mb = 256 МБ.");
        }
    }
    EXPECT_EQ(we::MemoryGuard(1 << 30).limit_mb(), 32768);
}

// The walls of one layer can take gigabytes; the guard is read before every wall, so a layer stops
// at the first wall made after the limit is passed.
TEST(WorkEstimate, WallExpansionChecksMemoryBeforeEveryWall) {
    // Counts the walls requested through the cache and then lets the base class do the real work,
    // so expansion behaves as usual.
    struct CountingCache : ms::WallOffsetCache {
        int made = 0;
        ms::FrozenRings rings(const ms::WallOffsetKey& key, const std::function<murvane::Contours()>& compute) override {
            ++made;
            return ms::WallOffsetCache::rings(key, compute);
        }
    };
    const murvane::Contours square{{{0, 0}, {2000, 0}, {2000, 2000}, {0, 2000}, {0, 0}}};
    for (int over_from : {1, 3, 6}) {
        SCOPED_TRACE(over_from);
        std::atomic<int> reads = 0;
        const we::MemoryGuard guard(256, [&]() -> std::optional<double> { return ++reads >= over_from ? 1000.0 : 10.0; });
        CountingCache cache;
        // Eight walls 40 mm apart reach 320 mm into a square whose middle is 1000 mm from its
        // sides, so the walls cannot run out of room before the guard stops them.
        const ms::WallExpansionSettings settings{.wall_count = 8, .wall_direction = "inside", .wall_step = 40.0,
                                                 .bead_width = 40.0, .memory = &guard};
        EXPECT_THROW(ms::expand_wall_paths(square, settings, cache), murvane::errors::RuntimeError);
        // With over_from = 3, two readings of 10 let two walls through and the third reading of
        // 1000 throws before the third wall. With 1, no wall is made.
        EXPECT_EQ(cache.made, over_from - 1);
    }
}
