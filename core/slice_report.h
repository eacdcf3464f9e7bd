#pragma once
// The operator's report of a mesh slicing run, saved beside the G-code files: a JSON file that
// carries the run's whole statistics map (read back by the desktop program) and an HTML page
// with the safety findings first and one table per statistics section.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_io.h"

namespace murvane::slice_report {

inline constexpr const char* REPORT_FORMAT = "murvane-slice-report-v1";

// Writes output_dir/<stem>_report.json, then output_dir/<stem>_report.html, and returns both
// paths. The folder must exist. created_at is the time of writing (now when not given); the
// file carries it in UTC to the second.
std::pair<std::filesystem::path, std::filesystem::path> write_slice_report(
    const std::filesystem::path& output_dir, const std::string& output_stem, const json_io::Json& stats,
    const std::vector<std::filesystem::path>& gcode_paths,
    std::optional<std::chrono::system_clock::time_point> created_at = std::nullopt);

namespace detail {
// "algorithm", then the versions of the C++ runtime, GEOS and Clipper ("не определена" when unknown).
json_io::Json runtime_versions();
// Display text of one statistics value: floats with 3 decimals, containers as one-line JSON.
std::string value(const json_io::Json& value);
// "YYYY-MM-DDTHH:MM:SSZ"
std::string utc_timestamp(std::chrono::system_clock::time_point time);
std::string html_escape(std::string_view text);
}  // namespace detail

}  // namespace murvane::slice_report
