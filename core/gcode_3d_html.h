#pragma once
// A self-contained HTML page that shows the moves of a G-code file in 3D. The page carries its
// data and script inside itself and fetches nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/gcode_lexer.h"
#include "core/json_io.h"

namespace murvane::gcode_3d_html {

// One drawn move, start to end, with the layer number of its end height (from 1).
struct GCodeSegment {
    double x1 = 0.0;
    double y1 = 0.0;
    double z1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;
    double z2 = 0.0;
    bool printing = false;
    std::int64_t layer = 1;
    friend bool operator==(const GCodeSegment&, const GCodeSegment&) = default;
};

// This reader's own word pattern: no plus sign, no exponent, and a number always ends in a digit.
inline constexpr std::string_view TOKEN_RE = R"(([A-Za-z])\s*(-?\d*\.?\d+))";

// The segments of a G-code file in file order. Only G0/G00/G1/G01 move (always absolute
// targets); M03/M05 switch the pump. FileNotFoundError / OSError when the file cannot be read.
std::vector<GCodeSegment> read_gcode_segments(const std::filesystem::path& gcode_path);

// Writes the page for gcode_path to html_path while reading the G-code line by line (through a
// temporary sibling moved over html_path at the end) and returns its view statistics ("count",
// "print_count", "travel_count", "layers", "bbox" and, with segments, "print_len" and
// "travel_len"). An empty title gives "3D G-code preview: <file name>". A machine profile
// (a JSON object) adds the workspace box when its bounds convert to numbers.
json_io::Json export_gcode_3d_html(const std::filesystem::path& gcode_path, const std::filesystem::path& html_path,
                                   std::string_view title = {},
                                   const std::optional<json_io::Json>& machine_profile = std::nullopt);

namespace detail {

struct ParsedTokens {
    std::optional<std::string> cmd;  // the first word of the line, upper-cased, as written
    gcode_lexer::Params params;
    bool unreadable = false;  // a word with an undecodable byte or an overflowing number
};

// One line to its command word and parameters under TOKEN_RE.
ParsedTokens parse_tokens(std::string_view line);

// The view statistics of a segment list.
json_io::Json stats(const std::vector<GCodeSegment>& segments);

}  // namespace detail

}  // namespace murvane::gcode_3d_html
