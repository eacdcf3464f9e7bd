#pragma once
// The drawing pipeline: one ASCII DXF drawing through import, placement, selection and grouping
// (prepare), the layered toolpath and its validation (generate), to the G-code files, reports,
// previews and closing summary (write_outputs). Stage lines and the summary go to the stream the
// caller gives. Machine and material settings come from the JSON profiles; the G-code dialects
// live above the core, so the caller hands over the writers.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/contours.h"
#include "core/dxf_import.h"
#include "core/error_kinds.h"
#include "core/geometry_types.h"
#include "core/groups.h"
#include "core/json_io.h"
#include "core/toolpath.h"
#include "core/validation.h"
#include "core/workspace_clip.h"

namespace murvane::dxf_pipeline {

// The options of a run: one field per command-line option (dashes turned into underscores) and
// the drawing path. An empty optional is an option that was not given; the stage that reads it
// then falls back on the profile or its own rule.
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

// ---- profiles ----

// Profiles are the JSON objects of the profile files, copied per run and never written back.
using DxfMaterialProfile = json_io::Json;
using DxfMachineProfile = json_io::Json;

struct Profiles {
    DxfMaterialProfile material;
    DxfMachineProfile mach3;
    DxfMachineProfile zu1;
    DxfMachineProfile octopus;

    // The profile of the machine word the run validates and clips against.
    const DxfMachineProfile& active(std::string_view machine) const {
        if (machine == "zu1" || machine == "reda_r1e") return zu1;
        if (machine == "octopus") return octopus;
        return mach3;
    }
};

// The JSON value of a file; FileNotFoundError / OSError naming the file, ValueError for bad JSON
// (a byte-order mark included).
json_io::Json load_json(const std::filesystem::path& path);

// A profile file that cannot be used as it stands: no JSON object, an unknown key, or a value of
// the wrong kind or outside its range (core/request_limits). The message names the file, and the
// key, the value and the range where there is one.
class ProfileRefused : public errors::ValueError {
public:
    explicit ProfileRefused(const std::string& message) : errors::ValueError(message) {}
};

// The four profiles of `folder`, each a JSON object whose every value lies in its range
// (ProfileRefused otherwise; FileNotFoundError / OSError for a file that cannot be read), with the
// options that override their values applied.
Profiles read_profiles(const std::filesystem::path& folder, const DxfSliceOptions& args);

// A copy of the profile with x_min .. z_max replaced by the options that are given (0 included).
DxfMachineProfile apply_bounds_overrides(const DxfMachineProfile& profile, const DxfSliceOptions& args);

// A profile value; KeyError "'<key>'" when it is missing.
const json_io::Json& require_key(const json_io::Json& profile, std::string_view key);
// A profile value read as a number: numbers, booleans and numeric text convert, anything else is
// refused (TypeError) with the key in the message.
double required_number(const json_io::Json& profile, std::string_view key);
double number_or(const json_io::Json& profile, std::string_view key, double fallback);
// Plain text of a profile or option value: integers as digits, floats in their shortest form.
std::string plain(const json_io::Json& value);

// ---- geometry steps ----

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

// ---- the pipeline ----

struct Prepared {
    dxf_import::DxfImportResult result;
    std::vector<contours::ContourInfo> all_infos;
    Contours selected_contours;
    std::vector<contours::ContourInfo> selected_infos;
    std::vector<int> dropped_tiny_indices;
    std::vector<groups::GroupInfo> all_groups;
    std::vector<groups::GroupInfo> selected_groups;
    double layer_height = 0.0;
};

struct Generated {
    Contours contours_for_print;
    double applied_offset = 0.0;
    std::vector<std::string> offset_warnings;
    Toolpath toolpath;
    std::optional<validation::ValidationReport> validation_report;
    std::int64_t built_layers = 0;  // distinct heights of the printing moves the generator built
    std::optional<workspace_clip::Bounds2> clip_rect;  // the bed the contours were cut to
};

// Import, placement, selection, tiny-contour filter, grouping and the tables. No value when a
// list mode has ended the run.
std::optional<Prepared> prepare(const std::filesystem::path& dxf_path, const DxfSliceOptions& args,
                                const Profiles& profiles, std::ostream& out);

// Path mode, geometry analysis, clipping window, the layered generator, vase spiral, corner speed
// and the toolpath validation.
Generated generate(const Prepared& st, const DxfSliceOptions& args, const Profiles& profiles, std::ostream& out);

// One dialect's G-code writer: its key (the machine word; it names the 3D view and picks the
// profile that view reads), its file name and the G-code of a toolpath.
struct DialectWriter {
    std::string key;
    std::string file_name;
    std::function<std::string(const Toolpath&)> write;
};
// The writers of the selected machines for a drawing stem, in the order they are written. Called
// once the output folder exists and the validation report is staged, before any G-code is written.
using DialectWriterFactory = std::function<std::vector<DialectWriter>(const std::string& stem)>;

// Output folder (--out, else <project>/output/<stem>), validation report, G-code files and their
// 3D views, previews, the closing summary and the two table reports. Every file is staged and
// moved into place together, so a failure leaves the earlier outputs as they were.
void write_outputs(const std::filesystem::path& dxf_path, const std::filesystem::path& project,
                   const DxfSliceOptions& args, const Profiles& profiles, const Prepared& st, const Generated& gen,
                   const DialectWriterFactory& make_writers, std::ostream& out);

}  // namespace murvane::dxf_pipeline
