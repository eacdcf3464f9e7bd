#pragma once
// Worker mode "dxf": one ASCII DXF drawing to G-code files for the chosen machines, with report
// files, previews and a closing summary on standard output. Options come from the command line,
// machine and material settings from the JSON profiles beside the worker program.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/geometry_types.h"
#include "core/json_io.h"
#include "core/validation.h"

namespace murvane::dxf_to_gcode {

// The parsed command line: one field per option (dashes turned into underscores) and the drawing
// path. An empty optional is an option that was not given; the stage that reads it then falls
// back on the profile or its own rule.
struct DxfSliceOptions {
    std::string dxf;
    std::string machine = "all";
    std::int64_t layers = 5;
    std::optional<double> layer_height;
    std::optional<double> first_layer_height;
    bool vase_mode = false;
    double layer_rotation_deg = 0.0;
    std::string layer_rotation_mode = "one_direction";
    double layer_shift_x = 0.0;
    double layer_shift_y = 0.0;
    std::string layer_shift_mode = "one_direction";
    std::string layer_shape_mode = "none";
    double layer_shape_amount = 0.0;
    std::int64_t layer_shape_waves = 1;
    std::int64_t wall_count = 1;
    double wall_overlap_percent = 0.0;
    bool ui_fast = false;
    std::string wall_direction = "inside";
    std::optional<double> nozzle_diameter;
    std::optional<double> bead_width;
    std::optional<double> flow_multiplier;
    std::optional<double> print_feedrate;
    std::optional<double> travel_feedrate;
    double transition_lift = 0.0;
    std::optional<double> pump_stop_advance;
    std::optional<std::int64_t> pump_start_delay_ms;
    std::optional<std::int64_t> default_s;
    std::optional<double> safe_z;
    std::optional<double> end_z;
    std::optional<double> volume_per_axis_mm3;  // greater than zero when given
    std::optional<double> volume_per_e_mm3;     // greater than zero when given
    std::optional<std::string> extrusion_axis;
    double tolerance = 0.5;
    double arc_step = 5.0;
    std::optional<double> scale;
    double model_move_x = 0.0;
    double model_move_y = 0.0;
    double model_rotate_z = 0.0;
    double model_scale = 1.0;
    std::optional<std::string> out;
    std::string path_mode = "centerline";
    std::optional<double> offset_distance;
    double miter_limit = 5.0;
    std::string contour_mode = "all";
    std::optional<std::string> contours;
    bool list_contours = false;
    std::string group_mode = "none";
    double group_size = 250.0;
    std::optional<std::string> groups;
    std::string group_order = "natural";
    bool list_groups = false;
    bool test_first_group = false;
    std::string order = "dxf";
    std::string seam_mode = "original";
    double seam_x = 0.0;
    double seam_y = 0.0;
    std::int64_t random_seed = 1;
    double minimum_layer_time = 0.0;
    double minimum_corner_speed_percent = 60.0;
    double maximum_feedrate_step_percent = 20.0;
    bool skip_validation = false;
    bool strict_validation = false;
    double min_segment = 1.0;
    double min_angle = 20.0;
    double min_contour_perimeter = 50.0;
    double max_travel = 1000.0;
    bool drop_tiny_contours = false;
    std::string bounds_mode = "error";
    bool clip_to_workspace = false;
    std::optional<double> workspace_x;
    std::optional<double> workspace_y;
    std::optional<double> workspace_z;
    std::string workspace_origin = "front_left";
    std::optional<double> x_min;
    std::optional<double> x_max;
    std::optional<double> y_min;
    std::optional<double> y_max;
    std::optional<double> z_min;
    std::optional<double> z_max;
};

// Profiles are the JSON objects of the profile files, copied per run and never written back.
using DxfMaterialProfile = json_io::Json;
using DxfMachineProfile = json_io::Json;

inline constexpr const char* DESCRIPTION = "Import DXF contours and export construction 3D printer G-code.";
inline constexpr const char* PROGRAM_NAME = "MurvaneWorker dxf";

// The folder of the worker program (never the working folder); the profiles lie in its
// "profiles" folder and runs without --out write into its "output" folder.
std::filesystem::path project_dir();

// Number text of an option: blanks around dropped, "," read as ".", finite decimal numbers only.
// ValueError "could not convert string to float: '<text>'".
double parse_float(std::string_view value);

// Result of reading a command line: the options, or the exit code when the parser has already
// ended the run (0 after the help, 2 after a usage error written to err).
struct ParsedCommandLine {
    std::optional<DxfSliceOptions> options;
    int exit_code = 0;
};
ParsedCommandLine parse_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The JSON value of a file; FileNotFoundError / OSError naming the file, ValueError for bad JSON
// (a byte-order mark included).
json_io::Json load_json(const std::filesystem::path& path);

// A copy of the profile with x_min .. z_max replaced by the options that are given (0 included).
DxfMachineProfile apply_bounds_overrides(const DxfMachineProfile& profile, const DxfSliceOptions& args);

// Placement about the centre of the box around all points: scale (at least 0.001), then turn
// (degrees, counter-clockwise), then move. An identity placement or no point gives the input.
Contours transform_contours(const Contours& contours, double move_x = 0.0, double move_y = 0.0,
                            double rotate_z = 0.0, double scale = 1.0);

// (kept contours, 1-based positions of the dropped ones): a contour whose perimeter is strictly
// below min_perimeter_mm is dropped.
std::pair<Contours, std::vector<int>> filter_tiny_contours(const Contours& contours, double min_perimeter_mm);

// "error" keeps OUT_OF_BOUNDS findings, "warning" lowers them to warnings, "off" removes them;
// any other mode changes nothing. Returns the report it was given.
validation::ValidationReport& apply_bounds_mode(validation::ValidationReport& report, std::string_view mode);
std::optional<validation::ValidationReport>& apply_bounds_mode(std::optional<validation::ValidationReport>& report,
                                                               std::string_view mode);

// One run with the arguments after the mode word (the drawing path and the options), the
// profiles read from project_dir / "profiles". Returns the exit code (0, or 2 for a usage
// error); every other failure leaves as an exception of the errors kinds.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const std::filesystem::path& project_dir);

// argv: a program name, then the drawing path and the options. run() on standard output and
// error with the program folder.
int main(const std::vector<std::string>& argv);

}  // namespace murvane::dxf_to_gcode
