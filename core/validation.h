#pragma once
// Technological check of drawing contours and finished toolpaths before export. Findings are
// collected as coded issues ("ERROR" stops the export, "WARNING" asks the operator to look);
// nothing here throws for a finding.
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/geometry_types.h"
#include "core/json_io.h"
#include "core/toolpath.h"

namespace murvane::validation {

struct ValidationIssue {
    std::string level;  // "ERROR" or "WARNING"
    std::string code;
    std::string message;

    friend bool operator==(const ValidationIssue&, const ValidationIssue&) = default;
};

struct ValidationReport {
    std::vector<ValidationIssue> issues;

    std::vector<ValidationIssue> errors() const;
    std::vector<ValidationIssue> warnings() const;
    bool ok() const;  // no "ERROR" issue
    void add(std::string level, std::string code, std::string message);
    // "Validation: OK — ..." when there is no issue at all, else the header and one line per issue.
    std::string to_text() const;
};

struct ContourValidationOptions {
    double min_contour_perimeter_mm = 50.0;
    double min_segment_mm = 1.0;
    double min_angle_deg = 20.0;
    int max_issues_per_type = 20;  // per capped code; further findings go into one summary
};

// ValueError only for a negative max_issues_per_type. The geometry tests (simplicity, area,
// validity) run only while GEOS is available.
ValidationReport validate_contours(const Contours& contours, const ContourValidationOptions& options = {});

// For each contour, the position of the earlier contour it coincides with: both closed, with the
// same points within the point tolerance of `detail::same_point`, from any start point and in
// either direction. None for a contour drawn once, an open one or one of fewer than 4 points.
std::vector<std::optional<std::size_t>> duplicate_contours(const Contours& contours);
// One "DUPLICATE_CONTOUR" warning per contour that duplicate_contours finds, naming both (the
// drawing pipeline prints such a contour once), capped as validate_contours caps its warnings.
// ValueError for a negative max_issues_per_type.
ValidationReport validate_duplicate_contours(const Contours& contours, int max_issues_per_type = 20);

// Only the crossing test of validate_contours, for drawn contours that an offset is about to
// clean up: one "SELF_INTERSECTION" error per contour whose ring (closed as validate_contours
// closes it) is not simple. Rings the geometry engine cannot build or test are left to the
// later checks.
ValidationReport validate_self_intersections(const Contours& contours);

struct ToolpathValidationOptions {
    // Keys x_min, y_min, z_min, x_max (else bed_size_x), y_max (else bed_size_y),
    // z_max (else build_height); numbers or numeric text. Missing: 0 and 1e12.
    std::optional<json_io::Json> machine_profile{};
    double min_print_segment_mm = 1.0;
    double max_travel_mm = 1000.0;
    int max_issues_per_type = 20;
};

// ValueError when a profile value used as a limit is no number (or for a negative cap).
ValidationReport validate_toolpath(const Toolpath& toolpath, const ToolpathValidationOptions& options = {});

// A new report with the issues of all reports in argument order.
ValidationReport merge_reports(std::initializer_list<std::reference_wrapper<const ValidationReport>> reports);

namespace detail {
bool same_point(Point2 a, Point2 b, double eps = 1e-6);
// Corner angle at b in degrees (0 hairpin .. 180 straight); none when an arm is shorter than 1e-9.
std::optional<double> angle_deg(Point2 a, Point2 b, Point2 c);
}  // namespace detail

}  // namespace murvane::validation
