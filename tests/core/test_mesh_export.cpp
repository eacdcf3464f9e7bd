/*
 * Runs the mesh slicer's G-code export on small box models and checks what a caller can observe:
 * the files on disk, the returned statistics, the progress reports and the error texts. In the
 * export tests a box STL goes into a scratch folder, a MeshExportSettings is filled in and
 * export_mesh_gcode either returns the written paths with the statistics or throws. Refused and
 * cancelled runs are also checked for leaving no G-code behind. The last two tests need no export:
 * one maps a JSON request to settings, the other feeds hand-made statistics to the junction
 * classifier. No state is shared between tests.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/junction_analysis.h"
#include "core/mesh_export.h"
#include "core/parallel.h"
#include "tests/mesh_fixture.h"

namespace ms = murvane::mesh_slicer;
namespace fs = std::filesystem;
using murvane::json_io::Json;
using murvane::test_fixture::ScratchDir;

namespace {

// Records progress reports in the order they arrive, so a test can look at the first, the last or
// the whole sequence.
struct Reports {
    std::vector<std::pair<int, std::string>> seen;
    // The returned callback captures this object by address. The Reports must therefore stay in
    // place and outlive every export that uses settings holding the callback.
    murvane::cancel::ProgressCallback callback() {
        return [this](int value, const std::string& label) { seen.emplace_back(value, label); };
    }
};

// Common starting point: a 1000 x 1000 x 100 mm box standing on z = 0, with every setting not
// named here left at its default. The tests rely on those defaults, for example the "by_layer"
// sequence that the vase mode test needs for its refusal.
ms::MeshExportSettings box_settings(const ScratchDir& dir, const std::string& machine) {
    murvane::test_fixture::write_box_stl(dir.path / "box.stl", {0, 0, 0}, {1000, 1000, 100});
    ms::MeshExportSettings s;
    s.specs = {murvane::mesh_spec::MeshSpec{.path = (dir.path / "box.stl").string(), .kind = "stl"}};
    // Two folder levels that nothing here creates, so a successful run also shows that the export
    // makes its output folder, parents included.
    s.output_dir = dir.path / "out" / "nested";
    s.output_stem = "box";
    s.machine = machine;
    return s;
}

// Reduces paths to file names, because the scratch folder in front of them is not part of any
// expected value. The order is kept, so comparisons also check the order in which the export lists
// its files.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const fs::path& p : paths) out.push_back(p.filename().string());
    return out;
}

}  // namespace

// One machine word can stand for several writers: "all" gives three files in a fixed order, while
// "reda_r1e" gives a single one that is not among those three.
TEST(MeshExport, MachineWordsSelectTheWriters) {
    struct Case {
        std::string machine;
        std::vector<std::string> files;
        std::string first_label;
    };
    const Case cases[] = {
        {"all", {"box_zu1.gcode", "box_mach3.gcode", "box_octopus.gcode"}, "Запись zu1 G-code"},
        {"reda_r1e", {"box_reda_r1e.gcode"}, "Запись reda_r1e G-code"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        ms::MeshExportSettings s = box_settings(dir, c.machine);
        Reports reports;
        s.progress_callback = reports.callback();
        const auto [written, stats] = ms::export_mesh_gcode(s);
        EXPECT_EQ(names(written), c.files) << c.machine;
        for (const fs::path& p : written) EXPECT_TRUE(fs::is_regular_file(p)) << p;
        // The report is written beside the G-code but is not in the returned list, which the
        // comparison above has already matched in full.
        EXPECT_TRUE(fs::is_regular_file(s.output_dir / "box_report.json"));
        EXPECT_EQ(stats["operator_report"]["html"], (s.output_dir / "box_report.html").string());
        ASSERT_FALSE(reports.seen.empty());
        EXPECT_EQ(reports.seen.back(), (std::pair<int, std::string>{100, "G-code создан"}));
        // From 95 on the percent never falls.
        int last = 0;
        // Turns true at the first value of 95 or more and stays true. From then on a drop fails
        // even if it goes below 95: after 95, 97 a report of 96 is compared with 97 and fails.
        // Earlier reports may go up or down freely.
        bool writing = false;
        for (const auto& [value, label] : reports.seen) {
            if (value >= 95) {
                if (!writing) {
                    EXPECT_EQ(label, "Экспорт G-code");
                }
                writing = true;
            }
            if (writing) {
                EXPECT_GE(value, last);
            }
            last = value;
        }
        // The writing labels share the prefix "Запись ", so this finds the first writer announced,
        // whichever machine it is for. For "all" that must be zu1, the same machine that comes
        // first in the file list.
        const auto first_write = std::find_if(reports.seen.begin(), reports.seen.end(),
                                              [](const auto& r) { return r.second.starts_with("Запись "); });
        ASSERT_NE(first_write, reports.seen.end());
        EXPECT_EQ(first_write->second, c.first_label);
    }
}

// The first machine's text is written beside the safety check when the budget has a thread to
// spare; every file must come out the same either way, each under its own name.
TEST(MeshExport, FilesDoNotDependOnTheThreadBudget) {
    std::vector<std::vector<std::string>> runs;
    for (const unsigned budget : {1u, 4u}) {
        murvane::parallel::ScopedThreadBudget scoped(budget);
        ScratchDir dir;
        const auto [written, stats] = ms::export_mesh_gcode(box_settings(dir, "all"));
        std::vector<std::string> texts;
        // The name is joined to the text so that two files with swapped contents would show up as
        // a difference. The full path is left out because the two runs use separate scratch
        // folders.
        for (const fs::path& p : written) texts.push_back(p.filename().string() + "\n" + murvane::test_fixture::read_text(p));
        runs.push_back(std::move(texts));
    }
    // Must be an ASSERT: the lines below index into the list, which would be out of range if the
    // export had returned fewer files.
    ASSERT_EQ(runs[0].size(), 3u);
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_NE(runs[0][0], runs[0][1]);
}

// Checks how settings come back in the statistics, including values that are normalised on the
// way.
TEST(MeshExport, StatisticsOfTheDriver) {
    ScratchDir dir;
    ms::MeshExportSettings s = box_settings(dir, "zu1");
    s.minimum_layer_time_s = 30.0;
    // Mixed input on purpose: both key spellings are accepted, the bare 7 is dropped and the
    // result is sorted. Levels 40, 10 and 7 therefore come back below as 10.0 and 40.0, while the
    // single-height field stays null.
    s.island_sequence_levels = Json::array({{{"height_mm", 40}}, {{"height", 10}}, 7});
    const auto [written, stats] = ms::export_mesh_gcode(s);
    EXPECT_EQ(stats["sequence_mode"], "by_layer");
    EXPECT_EQ(stats["model_order"], Json::array({s.specs[0].path}));
    EXPECT_EQ(stats["layer_timing"]["minimum_layer_time_s"], 30.0);
    EXPECT_EQ(stats["transition_lift_mm"], 0.0);
    EXPECT_TRUE(stats["path_planning"].contains("safe_lift_transitions"));
    const Json& settings = stats["mesh_settings"];
    EXPECT_EQ(settings["vase_mode"], false);
    EXPECT_EQ(settings["first_layer_height_mm"], 20.0);
    EXPECT_EQ(settings["island_sequence_height_mm"], nullptr);
    EXPECT_EQ(settings["island_sequence_heights_mm"], Json::array({10.0, 40.0}));
    EXPECT_EQ(stats["junctions"]["topology_safe"], true);
    EXPECT_TRUE(stats["safety"].is_object());
    EXPECT_TRUE(stats["motion_control"].contains("adjusted_print_moves"));
}

// Vase mode is refused with the default layer-by-layer sequence and accepted once the sequence
// changes. The same settings object serves both halves, so the second run differs from the refused
// one by its sequence mode alone.
TEST(MeshExport, VaseModeNeedsAnotherSequence) {
    ScratchDir dir;
    ms::MeshExportSettings s = box_settings(dir, "zu1");
    s.vase_mode = true;
    s.transition_lift_mm = 30;
    try {
        ms::export_mesh_gcode(s);
        FAIL() << "vase mode with the layer sequence must be refused";
    } catch (const murvane::errors::ValueError& e) {
        // Compares the complete text, so any rewording of this message has to be made here as
        // well.
        EXPECT_STREQ(e.what(),
                     "Режим вазы нельзя использовать с режимом «Все детали по слоям». Выберите печать по одной, "
                     "пакетами слоёв или островами.");
    }
    EXPECT_FALSE(fs::exists(s.output_dir / "box_zu1.gcode"));

    s.print_sequence_mode = "sequential";  // one model: one whole-job build
    const auto [written, stats] = ms::export_mesh_gcode(s);
    // The settings still ask for a lift of 30 mm from the first half; with vase mode on, the
    // statistics must report 0 instead.
    EXPECT_EQ(stats["transition_lift_mm"], 0.0);
    EXPECT_EQ(stats["sequence_mode"], "sequential");
    EXPECT_EQ(stats["mesh_settings"]["vase_mode"], true);
}

// Two separate boxes printed in sequence, which checks that the statistics of the two objects are
// merged into one set.
TEST(MeshExport, ModelsOneAfterAnother) {
    ScratchDir dir;
    murvane::test_fixture::write_box_stl(dir.path / "a.stl", {0, 0, 0}, {500, 500, 60});
    murvane::test_fixture::write_box_stl(dir.path / "b.stl", {2000, 0, 0}, {2500, 500, 40});
    ms::MeshExportSettings s;
    s.specs = {{.path = (dir.path / "b.stl").string()}, {.path = (dir.path / "a.stl").string()}};
    // Names just one of the two models. The listed a.stl moves to the front although it is second
    // in specs, and the unlisted b.stl follows; the labels and model_order below both show this.
    s.model_order = {s.specs[1].path};
    s.output_dir = dir.path;
    s.output_stem = "two";
    s.print_sequence_mode = "sequential";
    s.minimum_support_ratio = 0;
    Reports reports;
    s.progress_callback = reports.callback();
    const auto [written, stats] = ms::export_mesh_gcode(s);
    // at() throws when there are too few reports, so a missing report fails the test instead of
    // reading past the end.
    EXPECT_EQ(reports.seen.at(0), (std::pair<int, std::string>{2, "Последовательная нарезка: a.stl"}));
    EXPECT_EQ(reports.seen.at(1), (std::pair<int, std::string>{47, "Последовательная нарезка: b.stl"}));
    EXPECT_EQ(stats["sequence_mode"], "sequential");
    EXPECT_EQ(stats["model_order"], Json::array({s.specs[1].path, s.specs[0].path}));
    std::vector<std::string> keys;
    // The keys are collected in iteration order and compared as a list, so the order of
    // mesh_settings is part of what is checked. Adding, removing or moving a key there means
    // changing the list below too.
    for (const auto& [key, value] : stats["mesh_settings"].items()) keys.push_back(key);
    const std::vector<std::string> expected{
        "wall_count", "wall_direction", "nozzle_path_mode", "nozzle_width_mm", "wall_overlap_percent",
        "minimum_bead_width_mm", "maximum_bead_width_mm", "tapered_additional_wall_paths", "infill_density_percent",
        "infill_paths", "repair_mesh", "surface_mode", "adaptive_layer_enabled", "adaptive_min_layer_height_mm",
        "adaptive_min_overlap_mm", "adaptive_height_step_mm", "physical_layer_heights_mm", "path_direction_mode",
        "minimum_seam_spacing_mm", "vase_mode", "first_layer_height_mm", "thin_internal_fill_enabled",
        "island_sequence_height_mm", "island_sequence_heights_mm"};
    EXPECT_EQ(keys, expected);
    // The layers of both objects joined: 60 mm at 20 mm gives three, 40 mm gives two, five in all.
    EXPECT_EQ(stats["mesh_settings"]["physical_layer_heights_mm"], Json::array({20.0, 20.0, 20.0, 20.0, 20.0}));
    EXPECT_EQ(stats["mesh_settings"]["minimum_bead_width_mm"], 25.0);
    // One wall per contour in every layer of both objects; the inner half of a 50 mm bead on a
    // 500 mm square covers (500² - 450²) / 500² of it.
    EXPECT_EQ(stats["wall_distribution"]["minimum_actual_passes"], 1.0);
    // A key with a leading underscore must not be left in the statistics handed to the caller.
    EXPECT_FALSE(stats["wall_distribution"].contains("_previous_actual_passes"));
    EXPECT_NEAR(stats["wall_coverage"]["coverage_ratio"].get<double>(), 0.19, 1e-9);
    EXPECT_EQ(stats["narrow_regions"]["minimum_actual_width_mm"], nullptr);
}

TEST(MeshExport, SafetyErrorsStopBeforeAnyGcode) {
    ScratchDir dir;
    ms::MeshExportSettings s = box_settings(dir, "all");
    s.clip_bounds = murvane::workspace_clip::Bounds2{0, 3000, 0, 3000};
    // clip_z_bounds stays unset here, unlike in the work area test below, where a model taller
    // than the workspace is clipped and the export goes through.
    s.workspace_z_mm = 50.0;  // the 100 mm box rises above the machine
    try {
        ms::export_mesh_gcode(s);
        FAIL() << "a box above the workspace must be blocked";
    } catch (const murvane::errors::RuntimeError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Печать заблокирована проверкой безопасности: ")) << e.what();
    }
    // Stronger than checking for G-code: no report may be left either. is_empty throws for a
    // missing path, so this also relies on the export having created the folder before it refused.
    EXPECT_TRUE(fs::is_empty(s.output_dir));
}

// Clipping to the work area is never silent: each model that leaves it is named with the axis
// and the amount, in the statistics of a slice and in the text of a refusal.
TEST(MeshExport, WorkAreaNamesEachModelThatLeavesIt) {
    ScratchDir dir;
    murvane::test_fixture::write_box_stl(dir.path / "column.stl", {100, 100, 0}, {400, 400, 1500});
    murvane::test_fixture::write_box_stl(dir.path / "wall.stl", {1000, 100, 0}, {3500, 200, 100});
    murvane::test_fixture::write_box_stl(dir.path / "inside.stl", {1000, 1000, 0}, {1300, 1300, 100});
    const auto spec = [&](const char* name) { return murvane::mesh_spec::MeshSpec{.path = (dir.path / name).string()}; };
    // Builds one expected entry. The side is fixed to "max" because the models used here leave the
    // area at its upper limits: the column reaches Z 1500 against 1000 and the wall X 3500 against
    // 3000, 500 mm too far in both cases.
    const auto outside = [](const char* model, const char* axis, double amount, double limit) {
        return Json{{"model", model}, {"axis", axis}, {"side", "max"}, {"outside_mm", amount}, {"limit_mm", limit}};
    };
    struct Case {
        const char* name;
        std::vector<murvane::mesh_spec::MeshSpec> specs;
        std::string sequence;
        // When nothing leaves the area an empty array is expected, not a missing key or null.
        Json models_outside;
    } cases[] = {
        {"column above the work height", {spec("column.stl"), spec("inside.stl")}, "by_layer",
         Json::array({outside("column.stl", "Z", 500.0, 1000.0)})},
        {"one model after another", {spec("inside.stl"), spec("wall.stl")}, "sequential",
         Json::array({outside("wall.stl", "X", 500.0, 3000.0)})},
        {"nothing leaves", {spec("inside.stl")}, "by_layer", Json::array()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ms::MeshExportSettings s;
        s.specs = c.specs;
        s.output_dir = dir.path / "out";
        s.output_stem = "run";
        s.print_sequence_mode = c.sequence;
        s.minimum_support_ratio = 0;
        s.clip_bounds = murvane::workspace_clip::Bounds2{0, 3000, 0, 2500};
        // Together with clip_bounds this lets the oversized models be sliced: the column is 1500
        // mm high in a 1000 mm workspace, yet the run must return statistics instead of throwing.
        s.clip_z_bounds = std::array<double, 2>{0, 1000};
        s.workspace_z_mm = 1000.0;
        const auto [written, stats] = ms::export_mesh_gcode(s);
        EXPECT_EQ(stats["workspace_clipping"]["models_outside"], c.models_outside);
    }

    // The head reaches past the bed: the refusal keeps its text and names every model beyond.
    ms::MeshExportSettings s;
    s.specs = {spec("column.stl"), spec("wall.stl"), spec("inside.stl")};
    s.output_dir = dir.path / "refused";
    s.output_stem = "run";
    s.minimum_support_ratio = 0;
    s.clip_bounds = murvane::workspace_clip::Bounds2{0, 3000, 0, 2500};
    s.clip_z_bounds = std::array<double, 2>{0, 1000};
    s.workspace_z_mm = 1000.0;
    // The one setting that turns the clipped job into a refusal. The column starts at X 100, and
    // 100 - 150 = -50 lies below 0. The wall and the inside box start at X 1000, which leaves 850,
    // so the left side of the head is no problem for them.
    s.head_left_mm = 150.0;
    try {
        ms::export_mesh_gcode(s);
        FAIL() << "the head leaves the work area";
    } catch (const murvane::errors::RuntimeError& e) {
        // The whole text is fixed, including the order: models as in specs, then X before Z within
        // a model. inside.stl must not appear, and the wall is listed for its own upper X limit.
        EXPECT_EQ(std::string(e.what()),
                  "Печать заблокирована проверкой безопасности: Габариты печатающей головы с выбранным профилем "
                  "выходят за рабочую область. column.stl: X 100 мм − голова 150 мм < 0 мм, Z 1500 мм > 1000 мм; "
                  "wall.stl: X 3500 мм > 3000 мм.");
    }
}

TEST(MeshExport, CancelStopsTheRun) {
    ScratchDir dir;
    ms::MeshExportSettings s = box_settings(dir, "zu1");
    murvane::cancel::CancelFlag flag;
    // Set before the export starts, so the outcome does not depend on timing. The settings hold
    // just a pointer, so the flag has to live until the call returns.
    flag.set();
    s.cancel_event = &flag;
    EXPECT_THROW(ms::export_mesh_gcode(s), murvane::cancel::OperationInterrupted);
    EXPECT_FALSE(fs::exists(s.output_dir / "box_zu1.gcode"));
}

// Maps a JSON request onto the settings. The request mixes nulls, whole numbers for floating-point
// fields and nested lists, to show that null leaves an optional empty and that 8 is accepted as
// 8.0.
TEST(MeshExport, RequestMapping) {
    const Json request = Json::parse(R"({
        "specs": [{"path": "m.stl", "kind": "stl", "offset": [1, 2], "scale": 2}],
        "output_dir": "/tmp/o", "output_stem": "m", "machine": "mach3", "layers": null,
        "layer_height": 12.5, "first_layer_height": 8, "wall_count": 3, "memory_limit_mb": 1024,
        "clip_bounds": [-1500.0, 1500.0, -1250.0, 1250.0], "clip_z_bounds": null,
        "model_order": ["m.stl", "n.stl"], "island_sequence_order": [{"center": [1, 2]}], "vase_mode": false})");
    const ms::MeshExportSettings s = ms::settings_from_request(request);
    ASSERT_EQ(s.specs.size(), 1u);
    EXPECT_EQ(s.specs[0].offset, (std::array<double, 2>{1, 2}));
    EXPECT_EQ(s.specs[0].scale, 2.0);
    EXPECT_EQ(s.output_dir, fs::path("/tmp/o"));
    EXPECT_EQ(s.machine, "mach3");
    EXPECT_FALSE(s.layers.has_value());
    EXPECT_EQ(s.first_layer_height, 8.0);
    EXPECT_EQ(s.wall_count, 3);
    EXPECT_EQ(s.memory_limit_mb, 1024);
    ASSERT_TRUE(s.clip_bounds.has_value());
    // Pins the order of the four numbers as xmin, xmax, ymin, ymax: the third entry, -1250, must
    // arrive as ymin. Reading them as two corner points would put 1500 there.
    EXPECT_EQ(s.clip_bounds->ymin, -1250.0);
    EXPECT_FALSE(s.clip_z_bounds.has_value());
    EXPECT_EQ(s.model_order, (std::vector<std::string>{"m.stl", "n.stl"}));
    // The entries are kept as JSON, unchanged.
    EXPECT_EQ(s.island_sequence_order, Json::parse(R"([{"center": [1, 2]}])"));

    struct Bad {
        const char* request;
        // A fragment that the error text must contain, so the sender learns which key is at fault;
        // the rest of the wording is free.
        const char* names;
    };
    // An unknown key, a settings field that a request may not set, a missing required key, a wrong
    // type and a list of the wrong length. All five must end in the same TypeError.
    const Bad bad[] = {
        {R"({"specs": [], "output_dir": "o", "output_stem": "s", "infill_pattern": "grid"})", "'infill_pattern'"},
        {R"({"specs": [], "output_dir": "o", "output_stem": "s", "progress_callback": 1})", "'progress_callback'"},
        {R"({"output_dir": "o", "output_stem": "s"})", "'specs'"},
        {R"({"specs": [], "output_dir": "o", "output_stem": "s", "bead_width": [50]})", "bead_width must be a number"},
        {R"({"specs": [], "output_dir": "o", "output_stem": "s", "clip_bounds": [1, 2]})", "clip_bounds must be null or a list of 4 numbers"},
    };
    for (const Bad& b : bad) {
        try {
            ms::settings_from_request(Json::parse(b.request));
            // ADD_FAILURE does not leave the test, unlike FAIL, so the remaining requests are
            // still tried.
            ADD_FAILURE() << b.request;
        } catch (const murvane::errors::TypeError& e) {
            EXPECT_NE(std::string(e.what()).find(b.names), std::string::npos) << e.what();
        }
    }
}

// Feeds the classifier statistics with sections absent, null or at a limit, and checks the counts
// derived from them.
TEST(MeshExport, JunctionSummary) {
    struct Case {
        Json stats;
        std::int64_t conflicts;
        int material;
        std::int64_t branches;
    };
    // Self-intersections and crossings add up: 1 + 2 = 3 conflicts. An overlap area of exactly
    // 1e-6 does not count as material overlap, while 2e-6 does. A junction figure of 2.7 is cut to
    // 2, and null or absent figures count as 0.
    const Case cases[] = {
        {Json::object(), 0, 0, 0},
        {{{"wall_coverage", {{"self_intersecting_paths", 1}, {"crossing_path_pairs", 2}}}}, 3, 0, 0},
        {{{"wall_coverage", {{"bead_overlap_area_mm2", 1e-6}}}}, 0, 0, 0},
        {{{"wall_coverage", {{"bead_overlap_area_mm2", 2e-6}}}}, 0, 1, 0},
        {{{"narrow_regions", {{"junctions", 2.7}}}, {"wall_coverage", {{"crossing_path_pairs", nullptr}}}}, 0, 0, 2},
    };
    for (const Case& c : cases) {
        const Json j = murvane::junction_analysis::classify_path_junctions(c.stats);
        EXPECT_EQ(j["geometric_conflicts"], c.conflicts) << c.stats;
        // Follows from the conflicts alone: the case with a material overlap but no crossing paths
        // must still be reported as true.
        EXPECT_EQ(j["topology_safe"], c.conflicts == 0) << c.stats;
        EXPECT_EQ(j["classification"]["material"], c.material) << c.stats;
        EXPECT_EQ(j["narrow_region_branches"], c.branches) << c.stats;
        // Holds for empty statistics too, so the default has to be stored as 0.0 and not as the
        // integer 0.
        EXPECT_TRUE(j["material_overlap_area_mm2"].is_number_float());
    }
}
