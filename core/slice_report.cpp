/*
 * Turns the statistics of a slicing run into two files that share one stem: a JSON record holding
 * the statistics whole, and an HTML page for reading. The page puts run warnings and safety
 * findings ahead of the tables, and a section that is missing, empty or not an object gets no
 * table. Statistics values are first turned into display text and then HTML-escaped before they
 * enter the page.
 */
#include "core/text_io.h"
#include "core/slice_report.h"

#include <geos_c.h>
#include <polyclipping/clipper.hpp>

#include "core/atomic_file.h"
#include "core/pynum.h"

namespace murvane::slice_report {

using json_io::Json;

namespace {

const char* const UNKNOWN_VERSION = "не определена";

// Clang is tested first because it defines __GNUC__ as well and would otherwise be reported as
// GCC.
std::string compiler_text() {
#if defined(__clang__)
    return std::string("Clang ") + __clang_version__;
#elif defined(__GNUC__)
    return std::string("GCC ") + __VERSION__;
#else
    return UNKNOWN_VERSION;
#endif
}

// Builds a zero-padding format such as "02d", so 7 with width 2 gives "07"; longer numbers are not
// cut.
std::string pad(std::int64_t value, int width) {
    return pynum::format(value, "0" + pynum::str(width) + "d");
}

// Text of a list item: texts as they are, other values as their display text.
std::string item_text(const Json& item) {
    if (item.is_string()) return item.get<std::string>();
    // Floats in lists keep their repr text; detail::value would round 0.0004 to "0.000".
    if (item.is_number_float()) return pynum::repr(item.get<double>());
    return detail::value(item);
}

// Anything missing or of the wrong type on the way to safety[key] yields an empty list, so a
// partial statistics map still gives a report.
std::vector<std::string> safety_list(const Json& stats, const char* key) {
    std::vector<std::string> items;
    const auto safety = stats.find("safety");
    if (safety == stats.end() || !safety->is_object()) return items;
    const auto list = safety->find(key);
    if (list == safety->end() || !list->is_array()) return items;
    for (const Json& item : *list) items.push_back(item_text(item));
    return items;
}

void append_items(std::string& html, const std::vector<std::string>& items) {
    if (items.empty()) {
        html += "<li>Нет</li>";
        return;
    }
    for (const std::string& item : items) html += "<li>" + detail::html_escape(item) + "</li>";
}

void append_table(std::string& html, const std::string& title, const Json& section) {
    if (!section.is_object() || section.empty()) return;
    html += "<h2>" + detail::html_escape(title) + "</h2><table>";
    for (const auto& [key, value] : section.items()) {
        // A layers entry that holds a list or object is left out of the table; a plain layer
        // count, as the general table can carry, passes this test and is shown.
        if (key == "layers" && (value.is_array() || value.is_object())) continue;
        html += "<tr><th>" + detail::html_escape(key) + "</th><td>" + detail::html_escape(detail::value(value)) +
                "</td></tr>";
    }
    html += "</table>";
}

std::string report_html(const Json& stats, const std::vector<std::filesystem::path>& gcode_paths) {
    std::string names;
    for (std::size_t i = 0; i < gcode_paths.size(); ++i) {
        if (i > 0) names += ", ";
        names += gcode_paths[i].filename().string();
    }
    std::string html;
    html += "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Отчёт нарезки Мурвейн</title>\n";
    html += "<style>body{font:15px Segoe UI,Arial,sans-serif;margin:32px;color:#172230}h1{color:#1684c7}"
            "table{border-collapse:collapse;max-width:1050px;width:100%}"
            "th,td{border:1px solid #ccd6df;padding:8px;text-align:left;vertical-align:top}"
            "th{width:38%;background:#eef5f9}li{margin:5px 0}</style></head><body>\n";
    html += "<h1>Отчёт нарезки Мурвейн</h1><p>Файлы G-code: " + detail::html_escape(names) + "</p>";
    // Warnings of the run itself (layers the mesh could not give), shown first and only when present.
    if (const auto run_warnings = stats.find("warnings"); run_warnings != stats.end() && run_warnings->is_array() &&
                                                          !run_warnings->empty()) {
        html += "<h2>Предупреждения</h2><ul>";
        for (const Json& item : *run_warnings) html += "<li>" + detail::html_escape(item_text(item)) + "</li>";
        html += "</ul>";
    }
    html += "<h2>Ошибки безопасности</h2><ul>";
    append_items(html, safety_list(stats, "errors"));
    html += "</ul>";
    html += "<h2>Предупреждения безопасности</h2><ul>";
    append_items(html, safety_list(stats, "warnings"));
    html += "</ul>";

    Json general = Json::object();
    for (const char* key : {"layers", "printed_paths", "print_length_mm", "volume_l", "sequence_mode"}) {
        const auto it = stats.find(key);
        // A missing key becomes null, so its row stays in the table with the text "None".
        general[key] = it == stats.end() ? Json(nullptr) : *it;
    }
    append_table(html, "Общие данные", general);
    static const std::pair<const char*, const char*> sections[] = {
        {"Покрытие стенок", "wall_coverage"},         {"Поверхность", "surface_fill"},
        {"Узкие области", "narrow_regions"},          {"Ремонт топологии слоёв", "topology_repair"},
        {"Узлы и переходы", "junctions"},             {"Безопасность", "safety"},
        {"Движение и подача", "motion_control"},      {"Межслойное время", "layer_timing"},
    };
    // Sections follow the order of this list, not that of the statistics map.
    for (const auto& [title, key] : sections) {
        const auto it = stats.find(key);
        if (it != stats.end()) append_table(html, title, *it);
    }
    append_table(html, "Версии алгоритмов", detail::runtime_versions());
    html += "</body></html>";
    return html;
}

}  // namespace

Json detail::runtime_versions() {
    Json block = Json::object();
    block["algorithm"] = "Murvane Intelligent Topology 1";
    // __cplusplus is the number of the language standard, so a C++20 build reads "C++ 202002, "
    // followed by the compiler.
    block["cpp_runtime"] = "C++ " + pynum::str(static_cast<std::int64_t>(__cplusplus)) + ", " + compiler_text();
    // GEOS reports the version of the library in use at run time, while the Clipper version below
    // is fixed by its header at compile time.
    const char* geos = GEOSversion();
    block["geos"] = geos != nullptr && *geos != '\0' ? std::string(geos) : std::string(UNKNOWN_VERSION);
#ifdef CLIPPER_VERSION
    block["clipper"] = std::string(CLIPPER_VERSION);
#else
    block["clipper"] = UNKNOWN_VERSION;
#endif
    return block;
}

std::string detail::value(const Json& value) {
    if (value.is_number_float()) return pynum::format_fixed(value.get<double>(), 3);
    if (value.is_array() || value.is_object()) return json_io::dumps_line(value);
    if (value.is_string()) return value.get<std::string>();
    // Booleans and null are shown with Python's spelling, not JSON's true, false and null.
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_null()) return "None";
    // Unsigned numbers are taken before the signed branch, since the integer test holds for them
    // too and a value above the int64 range would not survive that conversion.
    if (value.is_number_unsigned()) return json_io::dumps_line(value);
    if (value.is_number_integer()) return pynum::str(value.get<std::int64_t>());
    return json_io::dumps_line(value);
}

std::string detail::utc_timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor rounds toward the past, also before 1970, so half a second before the epoch becomes
    // 23:59:59 of 1969-12-31. The day is cut the same way, which keeps the clock part within 0 to
    // 86399 seconds.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss clock{seconds - day};
    return pad(static_cast<int>(date.year()), 4) + "-" + pad(static_cast<unsigned>(date.month()), 2) + "-" +
           pad(static_cast<unsigned>(date.day()), 2) + "T" + pad(clock.hours().count(), 2) + ":" +
           pad(clock.minutes().count(), 2) + ":" + pad(clock.seconds().count(), 2) + "Z";
}

std::string detail::html_escape(std::string_view text) { return text_io::html_escape(text); }

std::pair<std::filesystem::path, std::filesystem::path> write_slice_report(
    const std::filesystem::path& output_dir, const std::string& output_stem, const Json& stats,
    const std::vector<std::filesystem::path>& gcode_paths,
    std::optional<std::chrono::system_clock::time_point> created_at) {
    // The suffix is appended to the stem as text, so "part.v2" gives "part.v2_report.json" with
    // its dot kept.
    const std::filesystem::path json_path = output_dir / (output_stem + "_report.json");
    const std::filesystem::path html_path = output_dir / (output_stem + "_report.html");

    Json report = Json::object();
    report["format"] = REPORT_FORMAT;
    report["created_at"] = detail::utc_timestamp(created_at.value_or(std::chrono::system_clock::now()));
    Json files = Json::array();
    for (const auto& path : gcode_paths) files.push_back(path.string());
    report["gcode_files"] = std::move(files);
    report["runtime"] = detail::runtime_versions();
    // This copy includes the per-layer data that the HTML tables skip.
    report["statistics"] = stats;

    // The JSON is written before the page is built; if building or writing the page throws, the
    // JSON file remains.
    atomic_file::write_text(json_path, json_io::dumps_pretty(report));
    atomic_file::write_text(html_path, report_html(stats, gcode_paths));
    return {json_path, html_path};
}

}  // namespace murvane::slice_report
