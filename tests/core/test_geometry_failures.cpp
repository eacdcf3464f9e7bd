// Shapes that drive the geometry library to its limits must still give a toolpath, and a layer
// the library cannot measure is reported as not checked rather than passed or failed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/geos_wrap.h"
#include "core/mesh_compact.h"
#include "core/mesh_dispatch.h"
#include "core/mesh_export.h"
#include "core/safety_analysis.h"
#include "tests/mesh_fixture.h"

namespace ms = murvane::mesh_slicer;
namespace fs = std::filesystem;
using murvane::json_io::Json;
using murvane::test_fixture::ScratchDir;

namespace {

ms::MeshBuildSettings tube_settings(double layer_height, const fs::path& cache) {
    ms::MeshBuildSettings s;
    s.layer_height = layer_height;
    s.bead_width = 40.0;
    s.wall_count = 2;
    s.infill_density = 0.0;
    s.mesh_cache_dir = cache;
    return s;
}

std::vector<murvane::mesh_spec::MeshSpec> one_spec(const fs::path& path) {
    return {murvane::mesh_spec::MeshSpec{.path = path.string(), .kind = "stl"}};
}

bool mentions_unchecked(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        if (text.find("не проверен") != std::string::npos) return true;
    }
    return false;
}

// Fails every repairing GEOS call on the united round-joined beads of one layer of the test box:
// the printed region that the coverage analysis intersects with the section.
bool fails_on_printed_region(const GEOSGeometry* g) {
    if (murvane::geos_wrap::type_id(g) != GEOS_POLYGON) return false;
    const double a = murvane::geos_wrap::area(g);
    return a > 378673.0 && a < 378674.0;
}

struct FaultProbe {
    explicit FaultProbe(murvane::geos_wrap::detail::FaultProbe probe) { murvane::geos_wrap::detail::set_fault_probe(probe); }
    ~FaultProbe() { murvane::geos_wrap::detail::set_fault_probe(nullptr); }
};

}  // namespace

// Rippled twisted hollow tubes, the kind of building element whose bead strips cross themselves
// at small loops: both builders slice them, and every layer's coverage and support is measured.
TEST(GeometryFailures, TwistedTubesSliceOnBothRoutesWithEveryLayerChecked) {
    struct Case {
        const char* name;
        int ring_points, slices;
        double twist_deg, height, radius, wall, layer_height;
    };
    const Case cases[] = {
        {"fine ripples, a third of a turn", 180, 60, 120.0, 300.0, 300.0, 80.0, 10.0},
        {"narrow tube, half a turn, 5 mm layers", 120, 80, 180.0, 400.0, 90.0, 30.0, 5.0},
        {"wide tube, slow twist, 20 mm layers", 240, 40, 30.0, 200.0, 500.0, 100.0, 20.0},
        {"thin wall, a whole turn", 90, 100, 360.0, 300.0, 150.0, 40.0, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path stl = dir.path / "tube.stl";
        murvane::test_fixture::write_twisted_tube_stl(stl, c.ring_points, c.slices, c.twist_deg, c.height, c.radius,
                                                      c.wall);
        const ms::MeshBuildSettings settings = tube_settings(c.layer_height, dir.path / "cache");
        const auto full = ms::build_toolpath_from_mesh_specs(one_spec(stl), settings);
        const auto compact = ms::build_toolpath_from_mesh_specs_compact(one_spec(stl), settings);
        for (const auto* route : {&full, &compact}) {
            const auto& [toolpath, stats] = *route;
            ASSERT_FALSE(toolpath.moves.empty());
            const Json& coverage = stats.at("wall_coverage");
            EXPECT_FALSE(coverage.contains("warnings"));
            EXPECT_EQ(coverage.at("analyzed_layers"), stats.at("layers"));
            EXPECT_GT(coverage.at("coverage_ratio").get<double>(), 0.5);
            const auto safety = murvane::safety_analysis::analyze_toolpath_safety(toolpath, 40.0);
            EXPECT_EQ(safety.errors, std::vector<std::string>{});
            EXPECT_FALSE(mentions_unchecked(safety.warnings));
            EXPECT_TRUE(safety.minimum_support_ratio.has_value());
        }
        EXPECT_EQ(full.second.at("layers"), compact.second.at("layers"));
    }
}

// When the library fails on a layer even after repairing the input, the coverage of that layer
// is not counted and each such layer is named; the export still writes its G-code and report.
TEST(GeometryFailures, CoverageTheLibraryCannotMeasureIsNotChecked) {
    ScratchDir dir;
    const fs::path stl = dir.path / "box.stl";
    murvane::test_fixture::write_box_stl(stl, {0, 0, 0}, {1000, 1000, 100});
    ms::MeshBuildSettings settings = tube_settings(20.0, dir.path / "cache");
    settings.bead_width = 50.0;
    const std::vector<std::string> expected = {
        "Слой Z=20 мм не проверен: проверка покрытия стенок не выполнена.",
        "Слой Z=40 мм не проверен: проверка покрытия стенок не выполнена.",
        "Слой Z=60 мм не проверен: проверка покрытия стенок не выполнена.",
        "Слой Z=80 мм не проверен: проверка покрытия стенок не выполнена.",
        "Слой Z=100 мм не проверен: проверка покрытия стенок не выполнена."};

    const auto plain = ms::build_toolpath_from_mesh_specs(one_spec(stl), settings);
    FaultProbe probe(&fails_on_printed_region);
    const auto full = ms::build_toolpath_from_mesh_specs(one_spec(stl), settings);
    const auto compact = ms::build_toolpath_from_mesh_specs_compact(one_spec(stl), settings);
    EXPECT_EQ(full.first.moves, plain.first.moves);
    for (const auto* route : {&full, &compact}) {
        const Json& coverage = route->second.at("wall_coverage");
        EXPECT_EQ(coverage.at("analyzed_layers"), 0);
        EXPECT_EQ(coverage.at("target_area_mm2"), 0.0);
        EXPECT_EQ(coverage.at("warnings"), Json(expected));
        EXPECT_EQ(coverage.items().begin().key(), "analyzed_layers");
        EXPECT_EQ((--coverage.end()).key(), "warnings");  // after the keys the finalisation adds
    }

    ms::MeshExportSettings s;
    s.specs = one_spec(stl);
    s.output_dir = dir.path / "out";
    s.output_stem = "box";
    s.machine = "zu1";
    s.layer_height = 20.0;
    s.bead_width = 50.0;
    s.wall_count = 2;
    s.infill_density = 0.0;
    const auto [written, stats] = ms::export_mesh_gcode(s);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(fs::exists(written[0]));
    EXPECT_EQ(stats.at("wall_coverage").at("warnings"), Json(expected));
    const std::string report = murvane::test_fixture::read_text(stats.at("operator_report").at("json").get<std::string>());
    EXPECT_NE(report.find(expected.back()), std::string::npos);
}

namespace {

bool fails_on_box_section(const GEOSGeometry* g) {
    const double a = murvane::geos_wrap::area(g);
    return a > 999999.0 && a < 1000001.0;
}

}  // namespace

// A failure the builders cannot get past names the model, never the library's own words.
TEST(GeometryFailures, BuildersNameTheModelNotTheLibrary) {
    ScratchDir dir;
    const fs::path stl = dir.path / "box.stl";
    murvane::test_fixture::write_box_stl(stl, {0, 0, 0}, {1000, 1000, 100});
    const ms::MeshBuildSettings settings = tube_settings(20.0, dir.path / "cache");
    FaultProbe probe(&fails_on_box_section);
    const std::string expected =
        "Не удалось построить сечения 3D-модели: сетка самопересекается или повреждена. Проверь и исправь модель "
        "box.stl.";
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "full mesh");
        try {
            if (compact) {
                ms::build_toolpath_from_mesh_specs_compact(one_spec(stl), settings);
            } else {
                ms::build_toolpath_from_mesh_specs(one_spec(stl), settings);
            }
            ADD_FAILURE() << "no error";
        } catch (const murvane::errors::RuntimeError& e) {
            EXPECT_EQ(e.what(), expected);
        }
    }
}
