/*
 * Runs the slice report writer in temporary folders and checks the JSON and HTML files it leaves
 * there. A fixed time point and a hand-written statistics object feed the full run, whose output
 * is compared with golden files once machine-dependent text has been replaced by placeholders. A
 * second run without statistics or G-code files pins the fallback texts, the key order and the
 * section order. The last test calls the value and timestamp formatters directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/slice_report.h"
#include "golden_support.h"

namespace sr = murvane::slice_report;
using murvane::json_io::Json;
namespace golden = murvane::test_golden;

namespace {

// 2024-03-05 07:08:09.750 UTC
std::chrono::system_clock::time_point fixed_clock() {
    using namespace std::chrono;
    // The 750 ms are there to be dropped: the expected stamp ends in 09Z, while rounding would
    // give 10Z.
    return sys_days{year{2024} / 3 / 5} + hours{7} + minutes{8} + seconds{9} + milliseconds{750};
}

Json run_statistics() {
    // Mixes the value kinds the report must render: an empty object, nested objects, null,
    // booleans, integers beside floats such as 12.0, Cyrillic keys, and a warning with characters
    // that have a meaning of their own in HTML.
    return Json::parse(R"({
      "layers": 42,
      "printed_paths": 120,
      "print_length_mm": 15234.5,
      "volume_l": 12.0,
      "wall_coverage": {},
      "surface_fill": {"top_layers": 2, "ratio": 0.8125, "enabled": true},
      "junctions": {"by_kind": {"стык": 3, "T": 1}, "note": null},
      "safety": {"safe": true, "unsafe_travels": 1, "minimum_support_ratio": 0.5,
                 "warnings": ["Холостые <перемещения> & \"валик\""], "errors": []},
      "motion_control": {"adjusted_print_moves": 6, "minimum_feedrate_mm_min": 1800.0,
                         "maximum_feedrate_mm_min": null},
      "layer_timing": {"minimum_layer_time_s": 30.0, "analyzed_layers": 42,
                       "layers": [{"z": 20.0, "time_s": 31.5}]},
      "transition_lift_mm": 20.0
    })");
}

// The runtime block depends on the build machine; the golden files name its three versions.
std::string with_runtime(std::string text) {
    const Json runtime = sr::detail::runtime_versions();
    for (const auto& [placeholder, key] :
         {std::pair{"@CPP_RUNTIME@", "cpp_runtime"}, std::pair{"@GEOS@", "geos"}, std::pair{"@CLIPPER@", "clipper"}}) {
        const std::string value = runtime[key].get<std::string>();
        // The search resumes at the replaced spot, so the loop needs a non-empty version that does
        // not occur in its own placeholder.
        for (std::size_t at = text.find(value); at != std::string::npos; at = text.find(value, at)) {
            text.replace(at, value.size(), placeholder);
        }
    }
    return text;
}

}  // namespace

TEST(SliceReport, MatchesGoldenFiles) {
    golden::TempFolder folder("report");
    const std::vector<std::filesystem::path> gcode{folder.path() / "wall&co.gcode", folder.path() / "wall_reda.tap"};
    const auto [json_path, html_path] = sr::write_slice_report(folder.path(), "wall", run_statistics(), gcode, fixed_clock());
    EXPECT_EQ(json_path, folder.path() / "wall_report.json");
    EXPECT_EQ(html_path, folder.path() / "wall_report.html");

    std::string json_text = murvane::atomic_file::read_bytes(json_path);
    // The G-code paths lie in the temporary folder.
    for (std::size_t at = json_text.find(folder.path().string()); at != std::string::npos;
         at = json_text.find(folder.path().string(), at)) {
        json_text.replace(at, folder.path().string().size(), "@DIR@");
    }
    golden::expect_golden(with_runtime(json_text), "slice_report.json");
    golden::expect_golden(with_runtime(murvane::atomic_file::read_bytes(html_path)), "slice_report.html");

    // Reads the file again because json_text now holds placeholders; the statistics must survive
    // the round trip unchanged.
    const Json reread = Json::parse(murvane::atomic_file::read_bytes(json_path));
    EXPECT_EQ(reread["statistics"], run_statistics());
    EXPECT_EQ(reread["created_at"], "2024-03-05T07:08:09Z");
}

TEST(SliceReport, EmptyRun) {
    golden::TempFolder folder("report_empty");
    const auto [json_path, html_path] = sr::write_slice_report(folder.path(), "x", Json::object(), {}, fixed_clock());
    const Json report = Json::parse(murvane::atomic_file::read_bytes(json_path));
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items()) keys.push_back(key);
    // Comparing vectors checks the order too: with sorted keys, created_at would come first.
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "created_at", "gcode_files", "runtime", "statistics"}));
    EXPECT_EQ(report["format"], "murvane-slice-report-v1");
    EXPECT_EQ(report["gcode_files"], Json::array());
    EXPECT_EQ(report["runtime"]["algorithm"], "Murvane Intelligent Topology 1");

    const std::string html = murvane::atomic_file::read_bytes(html_path);
    // The match runs across the section borders, so it shows that the sections are adjacent and
    // that a missing list is printed as Нет.
    EXPECT_NE(html.find("<p>Файлы G-code: </p><h2>Ошибки безопасности</h2><ul><li>Нет</li></ul>"
                        "<h2>Предупреждения безопасности</h2><ul><li>Нет</li></ul>"),
              std::string::npos);
    EXPECT_NE(html.find("<tr><th>sequence_mode</th><td>None</td></tr>"), std::string::npos);
    EXPECT_EQ(html.find("Безопасность</h2>"), std::string::npos);
    // Both tags belong to the search text: without the closing one, the heading Предупреждения
    // безопасности would match as well.
    EXPECT_EQ(html.find("<h2>Предупреждения</h2>"), std::string::npos);

    // The run's own warnings come first, ahead of the safety sections.
    const Json warned = {{"warnings", {"Слои без печатного контура, Z: 100.000 мм."}}};
    const auto [_, warned_html] = sr::write_slice_report(folder.path(), "w", warned, {}, fixed_clock());
    EXPECT_NE(murvane::atomic_file::read_bytes(warned_html)
                  .find("<h2>Предупреждения</h2><ul><li>Слои без печатного контура, Z: 100.000 мм.</li></ul>"
                        "<h2>Ошибки безопасности</h2>"),
              std::string::npos);

    // The writer does not create a missing folder; the failure surfaces as OSError.
    EXPECT_THROW(sr::write_slice_report(folder.path() / "missing", "x", Json::object(), {}),
                 murvane::errors::OSError);
}

TEST(SliceReport, DisplayTextAndTime) {
    // Top-level scalars get three decimals, True and None, but inside an array or object the JSON
    // spelling stays: 1.5 is not padded and null does not become None.
    const std::pair<Json, const char*> cases[] = {
        {Json(1.5), "1.500"},          {Json(0.0), "0.000"},       {Json(7), "7"},
        {Json(true), "True"},          {Json(nullptr), "None"},    {Json::array({1, 2}), "[1, 2]"},
        {Json{{"a", 1.5}, {"б", nullptr}}, R"({"a": 1.5, "б": null})"}, {Json("текст"), "текст"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(sr::detail::value(value), text) << value.dump();

    using namespace std::chrono;
    const auto t = fixed_clock();
    // 750 ms plus 200 ms is 950 ms, still within the same second, so both stamps must be equal.
    EXPECT_EQ(sr::detail::utc_timestamp(t), sr::detail::utc_timestamp(t + milliseconds{200}));
    EXPECT_EQ(sr::detail::utc_timestamp(sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59} + seconds{59}),
              "1999-12-31T23:59:59Z");
}
