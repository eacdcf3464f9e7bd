#pragma once
// Self-contained SVG pictures of a finished toolpath (a top view with the printer table and an
// oblique pseudo-3D view) and the HTML page that frames such a picture for a browser.
// Coordinates are millimetres; the view box alone carries the scale.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_io.h"
#include "core/toolpath.h"

namespace murvane::preview {

struct PreviewStats {
    double min_x = 0.0;  // drawn extent (the table included in the top view)
    double max_x = 0.0;
    double min_y = 0.0;
    double max_y = 0.0;
    int layers = 0;
    int printing_moves = 0;
    int travel_moves = 0;

    friend bool operator==(const PreviewStats&, const PreviewStats&) = default;
};

// Top view. machine_profile: the machine map whose x_min, x_max, y_min, y_max give the printer
// table (null or an empty map: no table).
PreviewStats export_toolpath_svg(const Toolpath& toolpath, const std::filesystem::path& output_path,
                                 std::string_view title = "Toolpath preview",
                                 const json_io::Json& machine_profile = json_io::Json());

// The page that shows the SVG lying beside it.
void export_preview_html(const std::filesystem::path& svg_path, const std::filesystem::path& html_path,
                         std::string_view title = "Toolpath preview");

// Oblique view: px = x - 0.55 y, py = 0.55 y - 2.2 z. The machine profile is not drawn.
PreviewStats export_toolpath_svg_3d(const Toolpath& toolpath, const std::filesystem::path& output_path,
                                    std::string_view title = "3D toolpath preview",
                                    const json_io::Json& machine_profile = json_io::Json());

namespace detail {
// (min x, max x, min y, max y); (0, 1, 0, 1) without moves.
std::array<double, 4> bounds(const std::vector<ToolpathMove>& moves);
// Z with three decimals.
std::string layer_key(double z);
// Top-view polyline element; "" for fewer than two points.
std::string svg_polyline(const std::vector<std::pair<double, double>>& points, bool dash = false);
// Escapes & < > for XML character data.
std::string xml_escape(std::string_view text);
// Escapes & < > " ' for HTML.
std::string html_escape(std::string_view text);
// Percent-encodes a file name as one relative URL path segment.
std::string url_segment(std::string_view name);
}  // namespace detail

}  // namespace murvane::preview
