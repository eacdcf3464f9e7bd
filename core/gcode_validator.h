#pragma once
// Checking a finished G-code file against the machine workspace before it is exported or sent
// to the machine. Findings are collected as coded issues, never thrown.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/gcode_lexer.h"
#include "core/geometry_types.h"

namespace murvane::gcode_validator {

// One finding; it never changes once made.
class GCodeIssue {
public:
    GCodeIssue(std::string level, std::string code, std::string message,
               std::optional<std::int64_t> line = std::nullopt)
        : level_(std::move(level)), code_(std::move(code)), message_(std::move(message)), line_(line) {}

    const std::string& level() const { return level_; }      // "ERROR" or "WARNING"
    const std::string& code() const { return code_; }        // "OUT_OF_BOUNDS", ...
    const std::string& message() const { return message_; }  // for the operator
    std::optional<std::int64_t> line() const { return line_; }  // from 1; absent for the whole file

    friend bool operator==(const GCodeIssue&, const GCodeIssue&) = default;

private:
    std::string level_;
    std::string code_;
    std::string message_;
    std::optional<std::int64_t> line_;
};

// Everything one check of one file produced. Filled by validate_gcode_file, then only read.
struct GCodeValidationReport {
    std::filesystem::path path;
    std::vector<GCodeIssue> issues;
    std::int64_t line_count = 0;
    std::int64_t motion_count = 0;
    std::int64_t print_move_count = 0;
    std::int64_t travel_move_count = 0;
    // Distinct printing heights rounded to six decimals, ascending: one per layer.
    std::vector<double> layer_z;
    // Extents of every position checked for a motion command: all six present or none.
    std::optional<double> min_x;
    std::optional<double> max_x;
    std::optional<double> min_y;
    std::optional<double> max_y;
    std::optional<double> min_z;
    std::optional<double> max_z;
    std::optional<double> print_min_z;
    std::optional<double> print_max_z;
    std::int64_t short_print_moves = 0;
    std::int64_t long_jumps = 0;

    std::vector<GCodeIssue> errors() const;
    std::vector<GCodeIssue> warnings() const;
    bool ok() const;
    void add(std::string level, std::string code, std::string message,
             std::optional<std::int64_t> line = std::nullopt);
    // Status, counts, extents, then at most max_items issues and a tail line for the rest.
    // extra_warnings are warnings found outside the file (the slice that wrote it): counted in
    // the first line, listed by the caller.
    std::vector<std::string> summary_lines(std::int64_t max_items = 12, std::int64_t extra_warnings = 0) const;
    // summary_lines joined by "\n", no final line feed.
    std::string to_text(std::int64_t max_items = 12, std::int64_t extra_warnings = 0) const;
};

struct ValidationOptions {
    std::string origin = "front_left";   // origin mode of the machine zero
    double min_print_z = 0.0001;          // printing at or below this Z is an error
    double min_print_segment = 0.05;      // shorter printing moves in XY (above 0) are warnings
    std::int64_t max_issue_examples = 8;  // issues kept per capped kind; below 0 counts as 0
};

// Reads the file line by line and checks every motion against the workspace box
// (X and Y from the origin mode, Z from 0 to workspace_z). A missing or empty file gives a
// report with that one issue; a file that cannot be opened or read raises OSError.
GCodeValidationReport validate_gcode_file(const std::filesystem::path& path, double workspace_x,
                                          double workspace_y, double workspace_z,
                                          const ValidationOptions& options = {});

namespace detail {

// The turn from start_angle to end_angle in the direction of travel, 0..2*pi.
double arc_sweep(double start_angle, double end_angle, bool clockwise, bool full_circle = false);

struct ArcPoints {
    // The end point, then the axis points (0, pi/2, pi, 3pi/2) of the circle the arc passes.
    std::vector<Point2> points;
    // Set (and points empty) when the arc's geometry is unusable.
    std::optional<std::string> error;
};

// Centre of an arc from I/J (offset or absolute) or R, its geometry checked, and the XY points
// whose bounding box holds the whole arc.
ArcPoints arc_xy_points(double x, double y, double nx, double ny, const gcode_lexer::Params& params,
                        bool clockwise, double unit_scale, bool absolute_arc_center);

}  // namespace detail

}  // namespace murvane::gcode_validator
