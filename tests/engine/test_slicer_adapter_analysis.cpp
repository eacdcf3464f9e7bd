/*
 * Checks the report text, result fields and progress of the height analysis on small generated STL
 * models, and the caps on report length with hand-made data. The tests that go through the adapter
 * write their models to a scratch folder, run analyze_mesh and compare the joined text and the
 * recorded progress with fixed values. A bad model comes back as a result with code 1 and its text
 * in stderr_text, while a cancel leaves as an exception. The last test skips meshes and passes a
 * passport and layer report straight to the line builder, so it can reach sizes and missing values
 * that a simple box would not give.
 */
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "core/geos_wrap.h"
#include "engine/slicer_adapter.h"
#include "engine/slicer_adapter_analysis.h"
#include "tests/engine/slicer_adapter_fixture.h"
#include "tests/mesh_fixture.h"

namespace sa = murvane::slicer_adapter;
namespace lt = murvane::layer_topology;
namespace md = murvane::mesh_diagnostics;
namespace fs = std::filesystem;
using murvane::test_fixture::ScratchDir;
using murvane::test_fixture::lines_of;
using murvane::test_fixture::write_box_stl;
using Report = std::pair<int, std::string>;

namespace {

// The kind is "stl" whatever the path ends in. The failure test passes model.txt through here and
// still expects the error to name the .txt suffix.
murvane::mesh_spec::MeshSpec spec_of(const fs::path& path) {
    murvane::mesh_spec::MeshSpec spec;
    spec.path = path.string();
    spec.kind = "stl";
    return spec;
}

// Member order matters: adapter is built from dir.path, so dir must come first, and it is then
// also destroyed last, after the adapter has gone.
struct Analysis {
    ScratchDir dir;
    sa::SlicerAdapter adapter{dir.path};
    std::vector<Report> reports;
    sa::MeshAnalysisParameters parameters() {
        sa::MeshAnalysisParameters p;
        // The callback keeps a pointer to this object, so the parameters must not be used after it
        // is gone. Reports are appended and never cleared here, so a test that compares the full
        // list has to run a single analysis per Analysis object.
        p.progress_callback = [this](int value, const std::string& label) { reports.emplace_back(value, label); };
        return p;
    }
};

// An empty list is a success, not an error: the title and a zero total are still printed, and
// progress goes from the opening 5 straight to 100 with no model label between.
TEST(MeshAnalysisReport, EmptySpecListGivesTheTotalOnly) {
    Analysis a;
    const auto result = a.adapter.analyze_mesh({}, a.parameters());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.returncode, 0);
    // The exact match also fixes that the text has one blank line before the total and no line end
    // after it.
    EXPECT_EQ(result.stdout_text, "ТОПОЛОГИЧЕСКИЙ АНАЛИЗ ПО ВЫСОТЕ\n\nВсего полигонов: 0");
    EXPECT_EQ(result.stderr_text, "");
    EXPECT_EQ(result.command, std::vector<std::string>{"mesh-analyze"});
    EXPECT_FALSE(result.output_dir.has_value());
    EXPECT_EQ(a.reports, (std::vector<Report>{{5, "Анализ 3D-моделей"}, {100, "Анализ завершён"}}));
}

// Three equal closed boxes give figures that can be worked out by hand. Each has 12 triangles and
// therefore 18 edges, and the 8 vertices show that corners shared by triangles are counted once.
// The Euler characteristic is 8 - 18 + 12 = 2, which for one closed shell means genus 0.
TEST(MeshAnalysisReport, PassportAndHeightAnalysisOfEachModel) {
    Analysis a;
    std::vector<murvane::mesh_spec::MeshSpec> specs;
    for (const char* name : {"a.stl", "b.stl", "c.stl"}) {
        write_box_stl(a.dir.path / name, {0, 0, 0}, {200, 100, 100});
        specs.push_back(spec_of(a.dir.path / name));
    }
    const auto result = a.adapter.analyze_mesh(specs, a.parameters());
    ASSERT_TRUE(result.ok) << result.stderr_text;
    const auto lines = lines_of(result.stdout_text);
    const std::vector<std::string> head{
        "ТОПОЛОГИЧЕСКИЙ АНАЛИЗ ПО ВЫСОТЕ",
        "",
        "Модель: a.stl",
        "Вершин: 8; полигонов: 12",
        "ТОПОЛОГИЧЕСКИЙ ПАСПОРТ",
        "Статус: пригодна к нарезке",
        "Связных компонентов: 1",
        "Замкнутых оболочек: 1",
        "Открытых границ: 0",
        "Открытых рёбер: 0",
        "Неманифолдных рёбер: 0",
        "Вырожденных элементов: 0",
        "Потенциальных самопересечений: 0",
        "Эйлерова характеристика: 2",
        "Предполагаемый род: 0",
        "АНАЛИЗ ПО ВЫСОТЕ",
    };
    // Stops the test before the iterator range and the index below could run past the end of a
    // report that is too short.
    ASSERT_GT(lines.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
    // A height of 100 mm cut into bands of 20 mm gives 5 layers.
    EXPECT_EQ(lines[head.size()], "Проанализировано слоёв: 5");
    // The total sums over the models, 3 * 12 = 36, and stands once at the end after a blank line.
    EXPECT_EQ(lines.back(), "Всего полигонов: 36");
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ТОПОЛОГИЧЕСКИЙ ПАСПОРТ"), 3);

    // Models start at 5, 35 and 65; reports from inside a model stay within its band of 30.
    std::vector<Report> starts;
    // A match at position 0 means "starts with". The colon in the prefix keeps out the opening and
    // closing labels, which begin with the same word.
    for (const auto& r : a.reports) {
        if (r.second.rfind("Анализ: ", 0) == 0) starts.push_back(r);
    }
    EXPECT_EQ(starts, (std::vector<Report>{{5, "Анализ: a.stl"}, {35, "Анализ: b.stl"}, {65, "Анализ: c.stl"}}));
    // The last model's band ends at 65 + 30 = 95, so a value between 96 and 99 would mean a report
    // had left its band; 100 is kept for the end.
    for (const auto& r : a.reports) EXPECT_TRUE(r.first <= 95 || r.first == 100) << r.first;
    EXPECT_EQ(a.reports.back(), (Report{100, "Анализ завершён"}));
}

TEST(MeshAnalysisReport, FailuresAndCancels) {
    Analysis a;
    // The file really exists, so the expected error can only be about its format and not about a
    // missing path.
    std::ofstream(a.dir.path / "model.txt") << "x";
    // Called without parameters, which shows that neither a progress callback nor a cancel flag is
    // required.
    const auto failed = a.adapter.analyze_mesh({spec_of(a.dir.path / "model.txt")});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.returncode, 1);
    EXPECT_EQ(failed.stdout_text, "");
    // The leading line break requires the error to begin a line of its own after earlier text in
    // stderr_text.
    EXPECT_NE(failed.stderr_text.find("\nValueError: Unsupported mesh format: .txt"), std::string::npos)
        << failed.stderr_text;
    EXPECT_EQ(failed.command, std::vector<std::string>{"mesh-analyze"});

    write_box_stl(a.dir.path / "box.stl", {0, 0, 0}, {100, 100, 100});
    murvane::cancel::CancelFlag flag;
    flag.set();
    sa::MeshAnalysisParameters before;
    before.cancel_event = &flag;
    // The model is a valid box, so the exception can come from the flag alone, which was set
    // before the call.
    EXPECT_THROW(a.adapter.analyze_mesh({spec_of(a.dir.path / "box.stl")}, before), sa::OperationCancelled);

    // A cancel seen by the height analysis comes out as the bridge's own cancel.
    flag.clear();
    sa::MeshAnalysisParameters inside;
    inside.cancel_event = &flag;
    // The flag is raised only once a model's own label is reported. The opening report does not
    // match the prefix, so the run gets past its start and the cancel lands inside the work on the
    // model.
    inside.progress_callback = [&flag](int, const std::string& label) {
        if (label.rfind("Анализ: ", 0) == 0) flag.set();
    };
    try {
        a.adapter.analyze_mesh({spec_of(a.dir.path / "box.stl")}, inside);
        // Reached only if the analysis returns normally, which would otherwise let the test pass
        // without checking the message.
        ADD_FAILURE() << "no cancel";
    } catch (const sa::OperationCancelled& cancelled) {
        EXPECT_STREQ(cancelled.what(), "Операция отменена");
    }
}

namespace {

// Every repairing operation on a section with a hole fails, as GEOS does on a topology conflict:
// the solid box passes, the hollow tube's layer comparison fails.
bool fails_on_holes(const GEOSGeometry* g) {
    // The type is tested first because only a polygon has interior rings to count; the short
    // circuit keeps other geometry types from reaching the second call.
    return murvane::geos_wrap::type_id(g) == GEOS_POLYGON && murvane::geos_wrap::num_interior_rings(g) > 0;
}

// Ties the probe to a scope, so it is removed even when a failed assertion leaves the test early
// and later tests do not inherit the fault. The destructor sets nullptr rather than the previous
// probe, so two of these must not be nested.
struct FaultProbe {
    explicit FaultProbe(murvane::geos_wrap::detail::FaultProbe probe) { murvane::geos_wrap::detail::set_fault_probe(probe); }
    ~FaultProbe() { murvane::geos_wrap::detail::set_fault_probe(nullptr); }
};

}  // namespace

// The geometry library failing on one model names that model, not the library.
TEST(MeshAnalysisReport, GeometryLibraryFailureNamesTheModel) {
    Analysis a;
    write_box_stl(a.dir.path / "box.stl", {0, 0, 0}, {200, 100, 100});
    murvane::test_fixture::write_twisted_tube_stl(a.dir.path / "tube.stl", 24, 4, 0.0, 100.0, 100.0, 20.0);
    const std::vector<murvane::mesh_spec::MeshSpec> specs{spec_of(a.dir.path / "box.stl"),
                                                          spec_of(a.dir.path / "tube.stl")};
    // Both models must pass without the probe first; otherwise the failure below could be blamed
    // on the tube mesh itself.
    ASSERT_TRUE(a.adapter.analyze_mesh(specs, a.parameters()).ok);
    // Needs a name: an unnamed temporary would be destroyed at the end of this statement and take
    // the probe away before the analysis.
    const FaultProbe probe(fails_on_holes);
    const auto failed = a.adapter.analyze_mesh(specs, a.parameters());
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.returncode, 1);
    // The box comes first in the list but has no holes, so the message must name the second model,
    // the one being worked on when the fault struck.
    EXPECT_TRUE(failed.stderr_text.ends_with("\nRuntimeError: Не удалось построить сечения 3D-модели: сетка "
                                             "самопересекается или повреждена. Проверь и исправь модель tube.stl.\n"))
        << failed.stderr_text;
    // The library's own wording must not leak into the text shown to the user.
    EXPECT_EQ(failed.stderr_text.find("Topology"), std::string::npos) << failed.stderr_text;
}

TEST(MeshAnalysisReport, HeightAnalysisProgressIsMappedIntoTheModelsBand) {
    // Three models (3, 5 and 7 bands at 20 mm): each band's own percent lands in its model's band
    // of 30 from 5, 35 and 65, at start + 30 * percent / 100 in whole numbers.
    Analysis a;
    std::vector<murvane::mesh_spec::MeshSpec> specs;
    // At 20 mm per band these heights give 60 / 20 = 3, 100 / 20 = 5 and 140 / 20 = 7 bands.
    const std::vector<std::pair<const char*, double>> models{{"a.stl", 60}, {"b.stl", 100}, {"c.stl", 140}};
    for (const auto& [name, height] : models) {
        write_box_stl(a.dir.path / name, {0, 0, 0}, {200, 100, height});
        specs.push_back(spec_of(a.dir.path / name));
    }
    ASSERT_TRUE(a.adapter.analyze_mesh(specs, a.parameters()).ok);
    // For the first band of a.stl, 33 percent gives 5 + 990 / 100 = 14, with the fraction dropped.
    // A model's last band reaches 100 percent, so 35 and 65 appear twice: as the end of one model
    // and the start of the next.
    EXPECT_EQ(a.reports, (std::vector<Report>{{5, "Анализ 3D-моделей"},
                                              {5, "Анализ: a.stl"},
                                              {14, "Топология слоя 1 / 3"},
                                              {24, "Топология слоя 2 / 3"},
                                              {35, "Топология слоя 3 / 3"},
                                              {35, "Анализ: b.stl"},
                                              {41, "Топология слоя 1 / 5"},
                                              {47, "Топология слоя 2 / 5"},
                                              {53, "Топология слоя 3 / 5"},
                                              {59, "Топология слоя 4 / 5"},
                                              {65, "Топология слоя 5 / 5"},
                                              {65, "Анализ: c.stl"},
                                              {69, "Топология слоя 1 / 7"},
                                              {73, "Топология слоя 2 / 7"},
                                              {77, "Топология слоя 3 / 7"},
                                              {82, "Топология слоя 4 / 7"},
                                              {86, "Топология слоя 5 / 7"},
                                              {90, "Топология слоя 6 / 7"},
                                              {95, "Топология слоя 7 / 7"},
                                              {100, "Анализ завершён"}}));
}

// Leaving out the recommended height keeps it unset, which is a different input from an explicit
// 0.0; the test below uses both.
lt::LayerTopologySnapshot layer(double z, const char* category, std::optional<double> recommended = std::nullopt) {
    lt::LayerTopologySnapshot s;
    s.z_mm = z;
    s.overhang_category = category;
    s.recommended_layer_height_mm = recommended;
    return s;
}

TEST(MeshAnalysisReport, OverhangMapAndEventListsAreCapped) {
    md::MeshDiagnosticReport passport;  // nothing determined
    passport.path = "m.obj";
    lt::LayerTopologyReport report;
    lt::LayerTopologySnapshot example = layer(120, "adaptive", 10.0);
    example.lateral_offset_mm = 12.5;
    example.overhang_angle_deg = 32;
    report.layers.push_back(example);
    report.layers.push_back(layer(0, "safe"));
    // Adds 24 layers, 12 of each category. The first one gets a recommended height of 0.0 to check
    // that zero is replaced in the map.
    for (int i = 1; i < 25; ++i) report.layers.push_back(layer(i, i % 2 ? "transition" : "adaptive", i == 1 ? 0.0 : 5.0));
    for (int i = 0; i < 10; ++i) report.layers.push_back(layer(100 + i, "critical"));
    for (int i = 0; i < 31; ++i) {
        // Event 0 is the only split and the only one flagged critical; the other 30 are islands,
        // which puts the list one over its cap of 30.
        report.events.push_back({i, 2.0 * i, i == 0 ? "split" : "unsupported_island", "событие " + std::to_string(i), i == 0});
    }

    const auto lines = sa::detail::mesh_analysis_model_lines("m.obj", 1234567, 999, passport, report, 20.0);
    // There are 22 fixed lines, the map heading, 30 map rows, 30 events and one overflow line, 84
    // in all. The assertion also guards the indexes below, which go up to 83.
    ASSERT_EQ(lines.size(), 22u + 1 + 30 + 30 + 1);
    EXPECT_EQ(lines[2], "Вершин: 1,234,567; полигонов: 999");
    // A passport with nothing determined still reads as fit for slicing; the unknown figures are
    // printed as undetermined instead of as zero.
    EXPECT_EQ(lines[4], "Статус: пригодна к нарезке");
    EXPECT_EQ(lines[5], "Связных компонентов: не определено");
    EXPECT_EQ(lines[11], "Потенциальных самопересечений: не определено");
    EXPECT_EQ(lines[13], "Предполагаемый род: не определяется");
    EXPECT_EQ(lines[15], "Проанализировано слоёв: 36");
    EXPECT_EQ(lines[16], "Топологических событий: 31");
    EXPECT_EQ(lines[17], "Разделений: 1; объединений: 0");
    EXPECT_EQ(lines[18], "Островов, начинающихся в воздухе: 30");
    EXPECT_EQ(lines[19], "Критических уровней: 1");
    EXPECT_EQ(lines[20], "Адаптивных/переходных уровней: 25");
    EXPECT_EQ(lines[21], "Критических нависаний: 10");
    // This follows the one event flagged critical, while the ten critical layers are counted on
    // their own line below.
    EXPECT_EQ(lines[22], "Карта нависаний:");
    // Rows keep the order of the report and are not sorted by height: Z=120 comes before Z=1. The
    // safe layer at Z=0 is left out.
    EXPECT_EQ(lines[23], "  Z=120.000 мм: смещение=12.500 мм, угол=32.0°, рекомендуемый слой=10.000 мм, режим=адаптивный");
    // The zero recommendation falls back to the 20.0 passed as the layer height, and the critical
    // rows below, which have none set, do the same.
    EXPECT_EQ(lines[24], "  Z=1.000 мм: смещение=0.000 мм, угол=0.0°, рекомендуемый слой=20.000 мм, режим=переходный");
    EXPECT_EQ(lines[48], "  Z=100.000 мм: смещение=0.000 мм, угол=0.0°, рекомендуемый слой=20.000 мм, режим=критический");
    // The last map row: 1 + 24 + 5 critical layers fill the 30 rows, so Z=105 to 109 are dropped.
    // The next line is already an event, so the map gets no overflow line.
    EXPECT_EQ(lines[52], "  Z=104.000 мм: смещение=0.000 мм, угол=0.0°, рекомендуемый слой=20.000 мм, режим=критический");
    EXPECT_EQ(lines[53], "  Z=0.000 мм [КРИТИЧЕСКИЙ]: событие 0");
    EXPECT_EQ(lines[54], "  Z=2.000 мм [событие]: событие 1");
    EXPECT_EQ(lines[82], "  Z=58.000 мм [событие]: событие 29");
    EXPECT_EQ(lines[83], "  … ещё событий: 1");

    // Exactly 30 events remain, which tests the cap at its edge: they all fit and nothing is left
    // to announce.
    report.events.pop_back();
    report.layers.clear();
    const auto thirty = sa::detail::mesh_analysis_model_lines("m.obj", 3, 1, passport, report, 20.0);
    EXPECT_EQ(thirty.size(), 22u + 30);  // no map, no overflow line
    EXPECT_EQ(thirty.back(), "  Z=58.000 мм [событие]: событие 29");
}

}  // namespace
