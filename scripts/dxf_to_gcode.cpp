#include "scripts/dxf_to_gcode.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <system_error>
#include <unordered_set>
#include <variant>

#include "core/atomic_file.h"
#include "core/contours.h"
#include "core/dxf_import.h"
#include "core/errors.h"
#include "core/gcode_3d_html.h"
#include "core/geometry_backend.h"
#include "core/groups.h"
#include "core/motion_control.h"
#include "core/offset.h"
#include "core/preview.h"
#include "core/process.h"
#include "core/pynum.h"
#include "core/request_limits.h"
#include "core/slicer.h"
#include "core/stats.h"
#include "core/vase_mode.h"
#include "core/workspace_clip.h"
#include "postprocessors/writer_registry.h"

namespace murvane::dxf_to_gcode {
namespace fs = std::filesystem;
using json_io::Json;
using validation::ValidationReport;

namespace {

// ---- command line ----

// What a converter says about a rejected value: the error text after "argument --name: ".
using SetResult = std::optional<std::string>;

struct OptionSpec {
    std::string name;  // "--layers"; empty for the drawing path
    bool flag = false;
    std::vector<std::string> choices;
    std::string help;
    std::function<SetResult(DxfSliceOptions&, const std::string&)> set;
};

std::string upper_metavar(std::string_view name) {
    std::string out;
    for (char c : name.substr(2)) out.push_back(c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return out;
}

std::optional<double> try_number(const std::string& text) {
    try {
        return parse_float(text);
    } catch (const errors::ValueError&) {
        return std::nullopt;
    }
}

SetResult invalid(std::string_view type, const std::string& text) {
    return "invalid " + std::string(type) + " value: " + pynum::quote_text(text);
}

// Options that carry a request value keep to its range: beyond it lie only values no machine
// reaches, which would go into the G-code as written.
SetResult out_of_range(const std::string& option, double value, const std::string& text) {
    const request_limits::Limit* limit = request_limits::find_option(option);
    if (!limit || request_limits::within(*limit, value)) return std::nullopt;
    request_limits::Limit given = *limit;
    given.nullable = false;  // an option is either given or absent
    return "must be " + request_limits::range_text(given) + ", got " + pynum::quote_text(text);
}

template <class Field>
OptionSpec number_option(std::string name, Field DxfSliceOptions::*field, std::string help) {
    return {name, false, {}, std::move(help), [field, name](DxfSliceOptions& o, const std::string& text) -> SetResult {
                const auto value = try_number(text);
                if (!value) return invalid("float", text);
                if (SetResult refused = out_of_range(name, *value, text)) return refused;
                o.*field = *value;
                return std::nullopt;
            }};
}

// A pump calibration divides the extruded volume: zero or less would make the material axis run
// away, so it is refused with the option instead of being floored to a tiny positive value.
OptionSpec calibration_option(std::string name, std::optional<double> DxfSliceOptions::*field, std::string help) {
    return {name, false, {}, std::move(help), [field, name](DxfSliceOptions& o, const std::string& text) -> SetResult {
                const auto value = try_number(text);
                if (!value) return invalid("float", text);
                if (!(*value > 0.0)) return "calibration must be greater than zero, got " + pynum::quote_text(text);
                if (SetResult refused = out_of_range(name, *value, text)) return refused;
                o.*field = *value;
                return std::nullopt;
            }};
}

template <class Field>
OptionSpec integer_option(std::string name, Field DxfSliceOptions::*field, std::string help) {
    return {name, false, {}, std::move(help), [field, name](DxfSliceOptions& o, const std::string& text) -> SetResult {
                const auto value = pynum::try_parse_int(text);
                if (!value) return invalid("int", text);
                if (SetResult refused = out_of_range(name, static_cast<double>(*value), text)) return refused;
                o.*field = *value;
                return std::nullopt;
            }};
}

template <class Field>
OptionSpec text_option(std::string name, Field DxfSliceOptions::*field, std::string help) {
    return {std::move(name), false, {}, std::move(help), [field](DxfSliceOptions& o, const std::string& text) -> SetResult {
                o.*field = text;
                return std::nullopt;
            }};
}

OptionSpec choice_option(std::string name, std::string DxfSliceOptions::*field, std::vector<std::string> choices,
                         std::string help) {
    std::vector<std::string> allowed = choices;
    return {std::move(name), false, std::move(choices), std::move(help),
            [field, allowed](DxfSliceOptions& o, const std::string& text) -> SetResult {
                if (std::find(allowed.begin(), allowed.end(), text) == allowed.end()) {
                    std::string list;
                    for (const auto& c : allowed) list += (list.empty() ? "" : ", ") + pynum::quote_text(c);
                    return "invalid choice: " + pynum::quote_text(text) + " (choose from " + list + ")";
                }
                o.*field = text;
                return std::nullopt;
            }};
}

OptionSpec flag_option(std::string name, bool DxfSliceOptions::*field, std::string help) {
    return {std::move(name), true, {}, std::move(help), [field](DxfSliceOptions& o, const std::string&) -> SetResult {
                o.*field = true;
                return std::nullopt;
            }};
}

// Declaration order is the help order.
const std::vector<OptionSpec>& option_specs() {
    using O = DxfSliceOptions;
    static const std::vector<OptionSpec> specs = {
        choice_option("--machine", &O::machine, writer_registry::machine_words(), ""),
        integer_option("--layers", &O::layers, ""),
        number_option("--layer-height", &O::layer_height, ""),
        number_option("--first-layer-height", &O::first_layer_height, "Physical first-layer height, mm"),
        flag_option("--vase-mode", &O::vase_mode, "Print one closed wall as a continuous spiral"),
        number_option("--layer-rotation-deg", &O::layer_rotation_deg, "Rotate each DXF layer by this many degrees"),
        choice_option("--layer-rotation-mode", &O::layer_rotation_mode, {"one_direction", "alternating"},
                      "Layer rotation direction"),
        number_option("--layer-shift-x", &O::layer_shift_x, "Shift each DXF layer along X in mm"),
        number_option("--layer-shift-y", &O::layer_shift_y, "Shift each DXF layer along Y in mm"),
        choice_option("--layer-shift-mode", &O::layer_shift_mode, {"one_direction", "alternating"},
                      "Layer shift direction"),
        choice_option("--layer-shape-mode", &O::layer_shape_mode, {"none", "cone", "barrel", "hourglass", "wave"},
                      "Change DXF geometry by height"),
        number_option("--layer-shape-amount", &O::layer_shape_amount, "Maximum radial geometry change in mm"),
        integer_option("--layer-shape-waves", &O::layer_shape_waves, "Number of radial waves along height"),
        integer_option("--wall-count", &O::wall_count, "Number of printable walls"),
        number_option("--wall-overlap-percent", &O::wall_overlap_percent,
                      "Adjacent wall overlap, 0..30 percent of bead width"),
        flag_option("--ui-fast", &O::ui_fast, "Skip heavy HTML/SVG preview exports; Qt builds its own preview"),
        choice_option("--wall-direction", &O::wall_direction, {"inside", "outside"},
                      "Generate extra walls inside or outside the source contour"),
        number_option("--nozzle-diameter", &O::nozzle_diameter,
                      "Nozzle diameter, mm. Stored in reports only; bead width controls toolpath volume."),
        number_option("--bead-width", &O::bead_width,
                      "Printed bead width, mm. Overrides material profile bead_width_mm."),
        number_option("--flow-multiplier", &O::flow_multiplier,
                      "Flow multiplier. Overrides material profile flow_multiplier."),
        number_option("--print-feedrate", &O::print_feedrate,
                      "Default print feedrate, mm/min. Overrides material profile default_feedrate_mm_min."),
        number_option("--travel-feedrate", &O::travel_feedrate, "Travel feedrate, mm/min."),
        number_option("--transition-lift", &O::transition_lift, "Extra Z lift between contours, mm."),
        number_option("--pump-stop-advance", &O::pump_stop_advance,
                      "Pump stop advance, mm. Overrides ZU1/material value."),
        integer_option("--pump-start-delay-ms", &O::pump_start_delay_ms,
                       "Delay after M03 before printing, milliseconds."),
        integer_option("--default-s", &O::default_s, "ZU1 spindle/pump S value."),
        number_option("--safe-z", &O::safe_z, "Machine safe Z override, mm."),
        number_option("--end-z", &O::end_z, "Machine end Z override, mm."),
        calibration_option("--volume-per-axis-mm3", &O::volume_per_axis_mm3,
                           "Mach3 A-axis calibration: mm3 per 1 axis unit."),
        calibration_option("--volume-per-e-mm3", &O::volume_per_e_mm3,
                           "Octopus E-axis calibration: mm3 per 1 E unit."),
        text_option("--extrusion-axis", &O::extrusion_axis, "Mach3 material axis, usually A."),
        number_option("--tolerance", &O::tolerance, "Endpoint connection tolerance in mm"),
        number_option("--arc-step", &O::arc_step, "ARC/CIRCLE sampling step in degrees"),
        number_option("--scale", &O::scale,
                      "Manual DXF unit scale to mm. Example: --scale 1 means 1 DXF unit = 1 mm"),
        number_option("--model-move-x", &O::model_move_x, "Move model in X before slicing/G-code export, mm"),
        number_option("--model-move-y", &O::model_move_y, "Move model in Y before slicing/G-code export, mm"),
        number_option("--model-rotate-z", &O::model_rotate_z,
                      "Rotate model around its center before slicing/G-code export, degrees"),
        number_option("--model-scale", &O::model_scale, "Scale model around its center before slicing/G-code export"),
        text_option("--out", &O::out, "Output folder. Default: output/<dxf-name>"),
        choice_option("--path-mode", &O::path_mode, {"centerline", "offset_in", "offset_out"},
                      "How CAD contour is interpreted: centerline, offset_in, offset_out"),
        number_option("--offset-distance", &O::offset_distance, "Offset distance in mm. Default: bead_width/2"),
        number_option("--miter-limit", &O::miter_limit, "Sharp corner miter limit for offset"),
        choice_option("--contour-mode", &O::contour_mode, {"all", "outer-only", "holes-only", "largest"},
                      "Which DXF contours to print before offset"),
        text_option("--contours", &O::contours,
                    "Explicit 1-based contour numbers to print. Example: --contours 1,3,5-7"),
        flag_option("--list-contours", &O::list_contours, "Only print contour table, do not generate G-code"),
        choice_option("--group-mode", &O::group_mode, {"none", "auto", "rows", "columns", "grid"},
                      "Group many contours before generation: none, auto, rows, columns, grid"),
        number_option("--group-size", &O::group_size, "Group size in mm for rows/columns/grid"),
        text_option("--groups", &O::groups, "Explicit 1-based group numbers to print. Example: --groups 1,3,5-7"),
        choice_option("--group-order", &O::group_order,
                      {"natural", "nearest", "snake-rows", "snake-columns", "top-to-bottom", "bottom-to-top",
                       "left-to-right", "right-to-left"},
                      "Group print order"),
        flag_option("--list-groups", &O::list_groups, "Print contour and group tables, do not generate G-code"),
        flag_option("--test-first-group", &O::test_first_group,
                    "Generate only the first group after grouping/order. Good for dry-run tests on large DXF "
                    "patterns."),
        choice_option("--order", &O::order, {"dxf", "nearest", "largest", "shortest"},
                      "Contour print order: dxf, nearest, largest, shortest"),
        choice_option("--seam-mode", &O::seam_mode, {"original", "nearest", "fixed", "random"},
                      "Where each closed contour starts: original, nearest, fixed, random"),
        number_option("--seam-x", &O::seam_x, "X coordinate for --seam-mode fixed"),
        number_option("--seam-y", &O::seam_y, "Y coordinate for --seam-mode fixed"),
        integer_option("--random-seed", &O::random_seed, "Seed for --seam-mode random"),
        number_option("--minimum-layer-time", &O::minimum_layer_time, "Minimum physical time of one layer, seconds"),
        number_option("--minimum-corner-speed-percent", &O::minimum_corner_speed_percent,
                      "Minimum print speed at corners and path ends, percent"),
        number_option("--maximum-feedrate-step-percent", &O::maximum_feedrate_step_percent,
                      "Maximum adjacent print-feed change, percent"),
        flag_option("--skip-validation", &O::skip_validation, "Skip technological validation before exporting G-code"),
        flag_option("--strict-validation", &O::strict_validation,
                    "Stop export if validation has warnings as well as errors"),
        number_option("--min-segment", &O::min_segment, "Warn if print segment is shorter than this value, mm"),
        number_option("--min-angle", &O::min_angle, "Warn if contour angle is sharper than this value, degrees"),
        number_option("--min-contour-perimeter", &O::min_contour_perimeter,
                      "Warn if contour perimeter is smaller than this value, mm"),
        number_option("--max-travel", &O::max_travel, "Warn if travel move is longer than this value, mm"),
        flag_option("--drop-tiny-contours", &O::drop_tiny_contours,
                    "Exclude contours with perimeter smaller than --min-contour-perimeter before toolpath generation"),
        choice_option("--bounds-mode", &O::bounds_mode, {"error", "warning", "off"},
                      "How to handle out-of-bounds validation: error, warning, off"),
        flag_option("--clip-to-workspace", &O::clip_to_workspace,
                    "Clip printable contours to the configured rectangular workspace before G-code export"),
        number_option("--workspace-x", &O::workspace_x, "Workspace size X used for clipping, mm"),
        number_option("--workspace-y", &O::workspace_y, "Workspace size Y used for clipping, mm"),
        number_option("--workspace-z", &O::workspace_z, "Maximum printable Z used for clipping, mm"),
        choice_option("--workspace-origin", &O::workspace_origin,
                      {"front_left", "front_right", "back_left", "back_right", "center"},
                      "Workspace origin used for clipping"),
        number_option("--x-min", &O::x_min, "Override machine X min for validation"),
        number_option("--x-max", &O::x_max, "Override machine X max for validation"),
        number_option("--y-min", &O::y_min, "Override machine Y min for validation"),
        number_option("--y-max", &O::y_max, "Override machine Y max for validation"),
        number_option("--z-min", &O::z_min, "Override machine Z min for validation"),
        number_option("--z-max", &O::z_max, "Override machine Z max for validation"),
    };
    return specs;
}

const std::string USAGE = std::string("usage: ") + PROGRAM_NAME + " [-h] [options] dxf";

// "-250", "-2,5", "-.5": a minus sign before a digit starts a value, not an option.
bool looks_like_negative_number(std::string_view arg) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (arg.size() < 2 || arg[0] != '-') return false;
    return digit(arg[1]) || (arg[1] == '.' && arg.size() > 2 && digit(arg[2]));
}

bool looks_like_option(std::string_view arg) {
    return arg.size() > 1 && arg[0] == '-' && !looks_like_negative_number(arg);
}

void write_help(std::ostream& out) {
    out << USAGE << "\n\n" << DESCRIPTION << "\n\npositional arguments:\n  dxf\n        Path to ASCII DXF file\n\n"
        << "options:\n  -h, --help\n        show this help message and exit\n";
    for (const auto& spec : option_specs()) {
        out << "  " << spec.name;
        if (!spec.flag) {
            if (!spec.choices.empty()) {
                std::string list;
                for (const auto& c : spec.choices) list += (list.empty() ? "" : ",") + c;
                out << " {" << list << "}";
            } else {
                out << " " << upper_metavar(spec.name);
            }
        }
        out << "\n";
        if (!spec.help.empty()) out << "        " << spec.help << "\n";
    }
}

int usage_error(std::ostream& err, const std::string& message) {
    err << USAGE << "\n" << PROGRAM_NAME << ": error: " << message << "\n";
    return 2;
}

// ---- profile values ----

std::string quoted_key(std::string_view key) { return pynum::quote_text(key); }

const Json& require_key(const Json& profile, std::string_view key) {
    const auto it = profile.find(std::string(key));
    if (it == profile.end()) throw errors::KeyError(quoted_key(key));
    return *it;
}

// A profile value read as a number: numbers, booleans and numeric text convert, anything else is
// refused with the key in the message.
double number_value(const Json& value, std::string_view key) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return pynum::parse_float(value.get<std::string>());
    throw errors::TypeError("profile value " + quoted_key(key) + " must be a number, not " + value.type_name());
}

double required_number(const Json& profile, std::string_view key) {
    return number_value(require_key(profile, key), key);
}

double number_or(const Json& profile, std::string_view key, double fallback) {
    const auto it = profile.find(std::string(key));
    return it == profile.end() ? fallback : number_value(*it, key);
}

// Plain text of a profile or option value: integers as digits, floats in their shortest form.
std::string plain(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) return pynum::repr(value.get<double>());
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_null()) return "None";
    return json_io::dumps_line(value);
}

std::string plain_or(const Json& profile, std::string_view key, std::string_view missing) {
    const auto it = profile.find(std::string(key));
    return it == profile.end() ? std::string(missing) : plain(*it);
}

std::string g(double x) { return pynum::format_g(x, 6); }

Json load_profile(const fs::path& path) {
    Json value = load_json(path);
    if (!value.is_object()) {
        throw errors::TypeError("profile " + pynum::quote_text(path.string()) + " must hold a JSON object, not " +
                                value.type_name());
    }
    return value;
}

struct Profiles {
    DxfMaterialProfile material;
    DxfMachineProfile mach3;
    DxfMachineProfile zu1;
    DxfMachineProfile octopus;

    const DxfMachineProfile& active(std::string_view machine) const {
        if (machine == "zu1" || machine == "reda_r1e") return zu1;
        if (machine == "octopus") return octopus;
        return mach3;
    }
};

Profiles read_profiles(const fs::path& folder, const DxfSliceOptions& args) {
    Profiles p;
    p.material = load_profile(folder / "material_concrete.json");
    auto override_number = [](Json& profile, const char* key, const std::optional<double>& value) {
        if (value) profile[key] = *value;
    };
    override_number(p.material, "bead_width_mm", args.bead_width);
    override_number(p.material, "layer_height_mm", args.layer_height);
    override_number(p.material, "flow_multiplier", args.flow_multiplier);
    override_number(p.material, "default_feedrate_mm_min", args.print_feedrate);
    override_number(p.material, "nozzle_diameter_mm", args.nozzle_diameter);

    p.mach3 = apply_bounds_overrides(load_profile(folder / "machine_mach3.json"), args);
    p.zu1 = apply_bounds_overrides(load_profile(folder / "machine_zu1.json"), args);
    p.octopus = apply_bounds_overrides(load_profile(folder / "machine_octopus.json"), args);

    for (Json* machine : {&p.mach3, &p.zu1, &p.octopus}) override_number(*machine, "safe_z", args.safe_z);
    override_number(p.zu1, "end_z", args.end_z);
    override_number(p.zu1, "pump_stop_advance_mm", args.pump_stop_advance);
    if (args.pump_start_delay_ms) p.zu1["pump_start_delay_ms"] = std::max<std::int64_t>(0, *args.pump_start_delay_ms);
    if (args.default_s) p.zu1["default_s"] = *args.default_s;
    override_number(p.zu1, "default_feedrate", args.print_feedrate);
    // The parser has refused calibrations of zero or less.
    override_number(p.mach3, "volume_per_axis_mm3", args.volume_per_axis_mm3);
    override_number(p.octopus, "volume_per_e_mm3", args.volume_per_e_mm3);
    if (args.extrusion_axis && !args.extrusion_axis->empty()) {
        std::string axis(pynum::strip(*args.extrusion_axis));
        for (char& c : axis) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        p.mach3["extrusion_axis"] = (axis == "A" || axis == "B" || axis == "C" || axis == "E") ? axis : "A";
    }
    return p;
}

// ---- output ----

// Stage lines end in "\n"; the closing summary's lines in CR LF.
struct Printer {
    std::ostream& out;
    void line(std::string_view text = {}) { out << text << "\n"; }
    void summary(std::string_view text) { out << text << "\r\n"; }
};

std::string to_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

void write_text_file(const fs::path& path, std::string_view text) { atomic_file::write_text(path, to_crlf(text)); }

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

std::string text_or_auto(const std::optional<std::string>& text) {
    return text && !text->empty() ? *text : std::string("auto");
}

// ---- run state ----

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
    std::optional<ValidationReport> validation_report;
    std::int64_t built_layers = 0;  // distinct heights of the printing moves the generator built
    std::optional<workspace_clip::Bounds2> clip_rect;  // the bed the contours were cut to
};

bool placement_applies(const DxfSliceOptions& a) {
    return std::abs(a.model_move_x) > 1e-9 || std::abs(a.model_move_y) > 1e-9 || std::abs(a.model_rotate_z) > 1e-9 ||
           std::abs(a.model_scale - 1.0) > 1e-9;
}

std::string no_closed_contour_message(const dxf_import::DxfImportResult& result) {
    std::vector<std::string> entities;
    for (const auto& [name, count] : result.entity_counts) entities.push_back(name + ":" + pynum::str(count));
    const std::string entity_text = entities.empty() ? "no entities found" : join(entities, ", ");
    const std::string ignored = result.ignored_entities.empty() ? "none" : join(result.ignored_entities, ", ");
    return "Не найдены замкнутые контуры.\nEntities in DXF: " + entity_text + ".\nOpen paths found: " +
           pynum::str(static_cast<std::int64_t>(result.open_paths.size())) + ". Unsupported/ignored: " + ignored +
           ".\nIn CAD/Corel: export closed contours as LWPOLYLINE/POLYLINE, explode blocks, convert splines to "
           "polylines, use ASCII DXF.";
}

// Import, placement, selection, tiny-contour filter, grouping and the tables. No value when a
// list mode has ended the run.
std::optional<Prepared> prepare(const fs::path& dxf_path, const DxfSliceOptions& args, const Profiles& profiles,
                                Printer& print) {
    Prepared st;
    std::error_code ec;
    if (fs::is_directory(dxf_path, ec)) errors::raise_os_error(EISDIR, dxf_path.string());
    st.result = dxf_import::import_dxf_contours(dxf_path, args.tolerance, args.arc_step, args.scale);
    if (st.result.contours.empty()) throw errors::RuntimeError(no_closed_contour_message(st.result));

    if (placement_applies(args)) {
        st.result.contours = transform_contours(st.result.contours, args.model_move_x, args.model_move_y,
                                                args.model_rotate_z, args.model_scale);
        st.result.open_paths = transform_contours(st.result.open_paths, args.model_move_x, args.model_move_y,
                                                  args.model_rotate_z, args.model_scale);
        print.line("Размещение модели: X=" + g(args.model_move_x) + " мм | Y=" + g(args.model_move_y) +
                   " мм | Rz=" + g(args.model_rotate_z) + "° | scale=" + g(args.model_scale));
    }

    std::optional<std::string_view> indices;
    if (args.contours) indices = *args.contours;
    auto selection = contours::select_contours(st.result.contours, args.contour_mode, indices);
    st.selected_contours = std::move(selection.contours);
    st.selected_infos = std::move(selection.infos);
    st.all_infos = std::move(selection.all_infos);

    if (args.drop_tiny_contours) {
        const std::size_t before_count = st.selected_contours.size();
        auto [kept, dropped] = filter_tiny_contours(st.selected_contours, args.min_contour_perimeter);
        st.selected_contours = std::move(kept);
        st.dropped_tiny_indices = std::move(dropped);
        st.selected_infos = contours::analyze_contours(st.selected_contours);
        if (!st.dropped_tiny_indices.empty()) {
            print.line("Фильтр мелких контуров: исключено " +
                       pynum::str(static_cast<std::int64_t>(st.dropped_tiny_indices.size())) + " из " +
                       pynum::str(static_cast<std::int64_t>(before_count)) + " контуров меньше " +
                       g(args.min_contour_perimeter) + " мм по периметру.");
        }
    }

    print.line("Найденные контуры:");
    print.line(contours::format_contour_table(st.all_infos));

    std::optional<std::string_view> group_indices;
    if (args.groups) group_indices = *args.groups;
    auto grouped = groups::apply_group_selection(st.selected_contours, st.selected_infos, args.group_mode,
                                                 args.group_size, group_indices, args.group_order);
    st.selected_contours = std::move(grouped.contours);
    st.selected_infos = std::move(grouped.infos);
    st.selected_groups = std::move(grouped.groups);
    st.all_groups = std::move(grouped.groups_all);

    if (args.group_mode != "none" || args.list_groups) {
        print.line();
        print.line("Группы контуров:");
        print.line(groups::format_group_table(st.all_groups));
        if (args.groups && !args.groups->empty()) {
            print.line();
            print.line("Выбранные группы:");
            print.line(groups::format_group_table(st.selected_groups));
        }
    }

    if (args.test_first_group && !st.selected_groups.empty()) {
        const groups::GroupInfo first = st.selected_groups.front();
        const std::unordered_set<int> wanted(first.contour_indices.begin(), first.contour_indices.end());
        Contours kept;
        std::vector<contours::ContourInfo> kept_infos;
        for (std::size_t i = 0; i < st.selected_contours.size() && i < st.selected_infos.size(); ++i) {
            if (wanted.contains(st.selected_infos[i].index)) kept.push_back(std::move(st.selected_contours[i]));
        }
        for (const auto& info : st.selected_infos) {
            if (wanted.contains(info.index)) kept_infos.push_back(info);
        }
        st.selected_contours = std::move(kept);
        st.selected_infos = std::move(kept_infos);
        st.selected_groups = {first};
        print.line();
        print.line("Тестовая генерация: выбрана только группа #" + pynum::str(first.index) +
                   ", контуров: " + pynum::str(first.count) + ".");
    }

    if (args.list_contours || args.list_groups) {
        print.line();
        print.line("Режим просмотра: G-code не создавался.");
        return std::nullopt;
    }

    if (st.selected_contours.empty()) {
        throw errors::RuntimeError(
            "No contours selected for printing. Use --contour-mode all/largest/outer-only/holes-only or "
            "--contours 1,2.");
    }
    st.layer_height = args.layer_height ? *args.layer_height : required_number(profiles.material, "layer_height_mm");
    return st;
}

bool fails_rule(const ValidationReport& report, bool strict) {
    for (const auto& issue : report.issues) {
        if (issue.level == "ERROR") return true;
        if (strict && issue.level == "WARNING") return true;
    }
    return false;
}

std::int64_t printing_layer_count(const Toolpath& toolpath) {
    std::set<double> heights;
    for (const auto& move : toolpath.moves) {
        if (move.printing) heights.insert(pynum::round_to(move.z, 9));
    }
    return static_cast<std::int64_t>(heights.size());
}

// Path mode, geometry analysis, clipping window, the layered generator, vase spiral, corner speed
// and the toolpath validation.
Generated generate(const Prepared& st, const DxfSliceOptions& args, const Profiles& profiles, Printer& print) {
    Generated gen;
    const double first_layer_height = args.first_layer_height ? *args.first_layer_height : st.layer_height;
    slicer::require_layer_step("layer_height", st.layer_height);
    slicer::require_layer_step("first_layer_height", first_layer_height);

    const double bead_width = required_number(profiles.material, "bead_width_mm");
    const std::string stage_one_failed = "Анализ геометрии не пройден. Исправьте отмеченные контуры и повторите нарезку.";
    // An offset turns a crossing outline into tidy rings that stage 1 would pass: the drawn
    // contours are tested for crossings first. Centre lines are the drawn contours, so stage 1
    // itself tests them.
    if (args.path_mode != "centerline") {
        const ValidationReport drawn = validation::validate_self_intersections(st.selected_contours);
        if (!drawn.ok()) {
            print.line("Этап 1/2: анализ исходной геометрии...");
            print.line(drawn.to_text());
            throw errors::RuntimeError(stage_one_failed);
        }
    }
    auto path_mode = offset::apply_path_mode(st.selected_contours, args.path_mode, bead_width, args.offset_distance,
                                             args.miter_limit);
    gen.contours_for_print = std::move(path_mode.paths);
    gen.applied_offset = path_mode.signed_distance;
    gen.offset_warnings = std::move(path_mode.warnings);
    if (gen.contours_for_print.empty()) {
        throw errors::RuntimeError(
            "Offset produced no printable contours. Use --path-mode centerline or reduce --offset-distance. For "
            "complex concave shapes, start with a small offset like --offset-distance 5.");
    }

    print.line("Этап 1/2: анализ исходной геометрии...");
    validation::ContourValidationOptions contour_checks;
    contour_checks.min_contour_perimeter_mm = args.min_contour_perimeter;
    contour_checks.min_segment_mm = args.min_segment;
    contour_checks.min_angle_deg = args.min_angle;
    const ValidationReport preflight = validation::validate_contours(gen.contours_for_print, contour_checks);
    if (!preflight.issues.empty()) print.line(preflight.to_text());
    if (fails_rule(preflight, args.strict_validation)) {
        throw errors::RuntimeError(stage_one_failed);
    }
    print.line("Этап 1/2: анализ завершён. Этап 2/2: построение слоёв и G-code...");

    slicer::PlannedToolpathOptions opts;
    if (args.seam_mode == "fixed") opts.seam_point = Point2{args.seam_x, args.seam_y};

    if (args.clip_to_workspace) {
        const Json& profile = profiles.active(args.machine);
        auto size = [&](const std::optional<double>& option, const char* max_key, const char* min_key) {
            return option ? *option : number_or(profile, max_key, 0.0) - number_or(profile, min_key, 0.0);
        };
        const double workspace_x = size(args.workspace_x, "x_max", "x_min");
        const double workspace_y = size(args.workspace_y, "y_max", "y_min");
        const double workspace_z = size(args.workspace_z, "z_max", "z_min");
        if (!(workspace_z > 0.0)) throw errors::RuntimeError("Высота рабочей области Z должна быть больше нуля.");
        const auto rect = workspace_clip::workspace_bounds(workspace_x, workspace_y, args.workspace_origin);
        opts.clip_bounds = rect;
        gen.clip_rect = rect;
        opts.clip_z_bounds = std::make_pair(0.0, workspace_z);
        print.line("Обрезка траектории по рабочему объёму: X=" + g(rect.xmin) + ".." + g(rect.xmax) + ", Y=" +
                   g(rect.ymin) + ".." + g(rect.ymax) + ", Z=0.." + g(workspace_z) + " мм.");
    }

    opts.travel_feedrate = args.travel_feedrate;
    opts.transition_lift_mm = args.vase_mode ? 0.0 : args.transition_lift;
    opts.order_mode = args.order;
    opts.seam_mode = args.seam_mode;
    opts.random_seed = args.random_seed;
    opts.layer_rotation_deg = args.layer_rotation_deg;
    opts.layer_rotation_mode = args.layer_rotation_mode;
    opts.layer_shift_x_mm = args.layer_shift_x;
    opts.layer_shift_y_mm = args.layer_shift_y;
    opts.layer_shift_mode = args.layer_shift_mode;
    opts.layer_shape_mode = args.layer_shape_mode;
    opts.layer_shape_amount_mm = args.layer_shape_amount;
    opts.layer_shape_waves = args.layer_shape_waves;
    opts.wall_count = args.wall_count;
    opts.wall_direction = args.wall_direction;
    opts.wall_overlap_percent = std::max(0.0, std::min(30.0, args.wall_overlap_percent));
    opts.first_layer_height = first_layer_height;

    const double flow_multiplier = required_number(profiles.material, "flow_multiplier");
    const double feedrate = required_number(profiles.material, "default_feedrate_mm_min");
    gen.toolpath = slicer::generate_planned_multi_contour_toolpath(gen.contours_for_print, args.layers, st.layer_height,
                                                                   bead_width, flow_multiplier, feedrate, opts);
    // Counted before the spiral: its moves climb continuously and travel lifts are no layers.
    gen.built_layers = printing_layer_count(gen.toolpath);

    if (args.vase_mode) gen.toolpath = vase_mode::spiralize_toolpath(gen.toolpath);
    gen.toolpath = motion_control::apply_corner_speed_control(gen.toolpath, args.minimum_corner_speed_percent,
                                                              args.maximum_feedrate_step_percent)
                       .first;

    if (!args.skip_validation) {
        validation::ToolpathValidationOptions checks;
        checks.machine_profile = profiles.active(args.machine);
        checks.min_print_segment_mm = args.min_segment;
        checks.max_travel_mm = args.max_travel;
        const ValidationReport toolpath_report = validation::validate_toolpath(gen.toolpath, checks);
        gen.validation_report = validation::merge_reports({preflight, toolpath_report});
        apply_bounds_mode(gen.validation_report, args.bounds_mode);
        print.line(gen.validation_report->to_text());
        if (fails_rule(*gen.validation_report, args.strict_validation)) {
            throw errors::RuntimeError(
                "Validation failed. G-code export stopped. Fix DXF/toolpath or run with --skip-validation if you "
                "deliberately accept the risk.");
        }
    }
    return gen;
}

// The writers of the selected machines, all built before any file is written.
std::vector<std::pair<std::string, std::unique_ptr<MachinePostprocessor>>> build_writers(
    const DxfSliceOptions& args, const Profiles& profiles) {
    const std::optional<double> workspace_z_limit = args.workspace_z;
    const double final_end_z = args.end_z ? *args.end_z : number_or(profiles.zu1, "end_z", 200.0);
    const double minimum_layer_time = std::max(0.0, args.minimum_layer_time);

    writer_registry::WriterSettings settings;
    settings.mach3 = [&] {
        const Json& p = profiles.mach3;
        Mach3Settings s;
        s.safe_z = required_number(p, "safe_z");
        s.extrusion_axis = plain(require_key(p, "extrusion_axis"));
        s.volume_per_axis_mm3 = required_number(p, "volume_per_axis_mm3");
        s.end_z = final_end_z;
        s.workspace_z = workspace_z_limit;
        s.minimum_layer_time_s = minimum_layer_time;
        return s;
    };
    settings.zu1 = [&] {
        const Json& p = profiles.zu1;
        ZU1Settings s;
        s.safe_z = required_number(p, "safe_z");
        s.default_s = required_number(p, "default_s");
        s.default_feedrate = required_number(p, "default_feedrate");
        s.end_z = required_number(p, "end_z");
        s.pump_start_delay_ms = number_or(p, "pump_start_delay_ms", 0.0);
        s.pump_stop_advance_mm = number_or(p, "pump_stop_advance_mm", 5.0);
        s.workspace_z = workspace_z_limit;
        s.minimum_layer_time_s = minimum_layer_time;
        return s;
    };
    settings.octopus = [&] {
        const Json& p = profiles.octopus;
        OctopusSettings s;
        s.safe_z = required_number(p, "safe_z");
        s.volume_per_e_mm3 = required_number(p, "volume_per_e_mm3");
        s.end_z = final_end_z;
        s.workspace_z = workspace_z_limit;
        s.minimum_layer_time_s = minimum_layer_time;
        return s;
    };
    settings.reda_r1e = [&] {
        const Json& p = profiles.zu1;
        REDAR1eSettings s;
        s.default_s = args.default_s ? static_cast<double>(*args.default_s) : required_number(p, "default_s");
        const double feed = args.print_feedrate && *args.print_feedrate != 0.0 ? *args.print_feedrate
                                                                               : required_number(p, "default_feedrate");
        s.default_feedrate = static_cast<double>(pynum::trunc_int(feed));
        s.tool = 1;
        s.minimum_corner_spindle_percent = args.minimum_corner_speed_percent;
        s.pump_stop_advance_mm = number_or(p, "pump_stop_advance_mm", 5.0);
        return s;
    };
    std::vector<std::pair<std::string, std::unique_ptr<MachinePostprocessor>>> writers;
    for (const std::string& key : writer_registry::selected_machines(args.machine, writer_registry::Route::Drawing)) {
        writers.emplace_back(key, writer_registry::make_writer(key, settings));
    }
    return writers;
}

const Json& dialect_profile(std::string_view key, const Profiles& profiles) {
    if (key == "mach3") return profiles.mach3;
    if (key == "octopus") return profiles.octopus;
    return profiles.zu1;
}

// Output folder, validation report, G-code files and their 3D views, previews, the closing
// summary and the two table reports.
void write_outputs(const fs::path& dxf_path, const fs::path& project, const DxfSliceOptions& args,
                   const Profiles& profiles, const Prepared& st, const Generated& gen, Printer& print) {
    const std::string dxf_name = dxf_path.filename().string();
    const std::string stem = dxf_path.stem().string();
    const fs::path out_dir = args.out && !args.out->empty() ? fs::path(*args.out) : project / "output" / stem;
    atomic_file::create_output_folder(out_dir);
    atomic_file::remove_stale_temporaries(out_dir);

    // Every file is staged and moved into place together once all were written, so a failure
    // half-way leaves the earlier outputs as they were.
    atomic_file::StagedOutputs staged(out_dir);
    const std::string report_name = stem + "_validation_report.txt";
    const fs::path report_path = out_dir / report_name;
    if (gen.validation_report) write_text_file(staged.path(report_name), gen.validation_report->to_text() + "\n");

    const auto writers = build_writers(args, profiles);
    std::vector<fs::path> gcode_3d_paths;
    for (const auto& [key, writer] : writers) {
        const std::string gcode_name = writer_registry::gcode_file_name(stem, key);
        const fs::path gcode_path = staged.path(gcode_name);
        write_text_file(gcode_path, writer->export_(gen.toolpath));
        if (!args.ui_fast) {
            const std::string view_name = stem + "_" + key + "_gcode_3d.html";
            gcode_3d_html::export_gcode_3d_html(gcode_path, staged.path(view_name), "3D G-code preview: " + gcode_name,
                                                dialect_profile(key, profiles));
            gcode_3d_paths.push_back(staged.target(view_name));
        }
    }

    const Json& active = profiles.active(args.machine);
    const std::string svg_name = stem + "_preview.svg";
    const std::string svg_3d_name = stem + "_preview_3d.svg";
    const fs::path html_path = out_dir / (stem + "_preview.html");
    const fs::path html_3d_path = out_dir / (stem + "_preview_3d.html");
    if (!args.ui_fast) {
        preview::export_toolpath_svg(gen.toolpath, staged.path(svg_name), "DXF preview: " + dxf_name, active);
        preview::export_toolpath_svg_3d(gen.toolpath, staged.path(svg_3d_name), "3D DXF preview: " + dxf_name, active);
        preview::export_preview_html(staged.path(svg_name), staged.path(html_path.filename().string()),
                                     "DXF preview: " + dxf_name);
        preview::export_preview_html(staged.path(svg_3d_name), staged.path(html_3d_path.filename().string()),
                                     "3D DXF preview: " + dxf_name);
    }
    write_text_file(staged.path(stem + "_contours_report.txt"), contours::format_contour_table(st.all_infos) + "\n");
    if (gen.clip_rect) {
        // Only a drawing that leaves the bed gets this file: the desktop names what was cut.
        std::array<double, 6> extent{};
        bool first = true;
        for (const Contour& contour : gen.contours_for_print) {
            if (contour.empty()) continue;
            const auto b = contours::bounds(contour);
            const std::array<double, 6> box{b[0], b[1], 0.0, b[2], b[3], 0.0};
            for (int k = 0; k < 3; ++k) {
                extent[k] = first ? box[k] : std::min(extent[k], box[k]);
                extent[k + 3] = first ? box[k + 3] : std::max(extent[k + 3], box[k + 3]);
            }
            first = false;
        }
        const Json outside =
            first ? Json::array() : workspace_clip::models_outside({{dxf_name, extent}}, gen.clip_rect, std::nullopt);
        if (!outside.empty()) {
            atomic_file::write_text(staged.path(stem + workspace_clip::CLIPPING_FILE_SUFFIX), json_io::dumps_line(outside) + "\n");
        }
    }
    write_text_file(staged.path(stem + "_groups_report.txt"), groups::format_group_table(st.all_groups) + "\n");
    staged.commit();

    const stats::ToolpathStats path_stats = stats::calculate_toolpath_stats(gen.toolpath);
    std::int64_t printing_moves = 0;
    for (const auto& move : gen.toolpath.moves) printing_moves += move.printing ? 1 : 0;
    const std::int64_t travel_moves = static_cast<std::int64_t>(gen.toolpath.moves.size()) - printing_moves;
    const std::int64_t actual_layers = gen.built_layers;
    auto count = [](std::size_t n) { return pynum::str(static_cast<std::int64_t>(n)); };

    print.summary("Готово");
    print.summary("DXF: " + dxf_name);
    print.summary("Закрытых контуров: " + count(st.result.contours.size()));
    print.summary("Выбрано контуров: " + count(st.selected_contours.size()) + " | режим выбора: " + args.contour_mode +
                  " | номера: " + text_or_auto(args.contours));
    print.summary("Группы: режим=" + args.group_mode + " | размер=" + g(args.group_size) +
                  " мм | выбрано групп=" + count(st.selected_groups.size()) + " | порядок групп=" + args.group_order +
                  " | номера групп: " + text_or_auto(args.groups));
    if (args.test_first_group) print.summary("Тестовая генерация группы: включена");
    if (args.drop_tiny_contours) {
        print.summary("Фильтр мелких контуров: включён | порог=" + g(args.min_contour_perimeter) +
                      " мм | исключено=" + count(st.dropped_tiny_indices.size()));
    }
    print.summary("Проверка рабочей зоны: " + args.bounds_mode);
    print.summary("Режим траектории: " + args.path_mode + " | offset: " + g(gen.applied_offset) + " mm");
    std::string order_line = "Порядок печати: " + args.order + " | шов/старт: " + args.seam_mode;
    if (args.seam_mode == "fixed") order_line += " (" + g(args.seam_x) + ", " + g(args.seam_y) + ")";
    print.summary(order_line);
    print.summary("DXF $INSUNITS: " + (st.result.units_code ? pynum::str(*st.result.units_code) : std::string("missing")) +
                  " | scale to mm: " + g(st.result.units_scale_to_mm));
    print.summary("Контуров после offset: " + count(gen.contours_for_print.size()));

    if (gen.validation_report) print.summary("Validation report: " + report_path.string());
    print.summary("Открытых путей проигнорировано: " + count(st.result.open_paths.size()));
    if (!st.result.ignored_entities.empty()) {
        print.summary("Неподдержанные сущности: " + join(st.result.ignored_entities, ", "));
    }
    if (!gen.offset_warnings.empty()) {
        print.summary("Предупреждения offset:");
        for (const auto& warning : gen.offset_warnings) print.summary(" - " + warning);
    }
    std::string layers_line = "Слоёв: " + pynum::str(actual_layers);
    if (actual_layers != args.layers) layers_line += " (задано: " + pynum::str(args.layers) + ")";
    print.summary(layers_line);
    const Json& material = profiles.material;
    print.summary("Сопло: " + plain_or(material, "nozzle_diameter_mm", "не задано") + " мм | валик: " +
                  g(required_number(material, "bead_width_mm")) + " мм | слой: " + g(st.layer_height) +
                  " мм | flow: " + g(required_number(material, "flow_multiplier")) +
                  " | F: " + g(required_number(material, "default_feedrate_mm_min")) + " мм/мин");
    print.summary("Калибровка подачи: Mach3 A=" + plain_or(profiles.mach3, "volume_per_axis_mm3", "n/a") +
                  " мм³/ед. | Octopus E=" + plain_or(profiles.octopus, "volume_per_e_mm3", "n/a") +
                  " мм³/ед. | ZU1 stop advance=" + plain_or(profiles.zu1, "pump_stop_advance_mm", "n/a") + " мм");
    print.summary("Расчётный объём смеси: " + pynum::format_fixed(path_stats.total_volume_mm3 / 1000000.0, 3) + " л");
    print.summary("Длина печати: " + pynum::format_fixed(path_stats.print_length_mm, 1) +
                  " мм | холостые перемещения: " + pynum::format_fixed(path_stats.travel_length_mm, 1) +
                  " мм | время по F: " + pynum::format_fixed(path_stats.estimated_time_min, 2) + " мин");
    if (!args.ui_fast) {
        print.summary("Preview: " + html_path.string());
        print.summary("Preview 3D: " + html_3d_path.string());
    }
    for (std::size_t i = 0; i < gcode_3d_paths.size(); ++i) {
        print.summary((i == 0 ? "G-code 3D: " : "G-code 3D extra: ") + gcode_3d_paths[i].string());
    }
    print.summary("moves: printing=" + pynum::str(printing_moves) + ", travel=" + pynum::str(travel_moves) +
                  ", layers=" + pynum::str(actual_layers));
}

}  // namespace

// ---- public operations ----

fs::path project_dir() { return process::executable_dir(); }

double parse_float(std::string_view value) {
    std::string text(pynum::strip(value));
    std::replace(text.begin(), text.end(), ',', '.');
    const auto number = pynum::try_parse_float(text);
    if (!number || !std::isfinite(*number)) {
        throw errors::ValueError("could not convert string to float: " + pynum::quote_text(text));
    }
    return *number;
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    DxfSliceOptions options;
    bool have_dxf = false;
    bool only_positional = false;
    std::vector<std::string> unrecognized;
    const auto& specs = option_specs();
    auto fail = [&](const std::string& message) { return ParsedCommandLine{std::nullopt, usage_error(err, message)}; };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!only_positional && arg == "--") {
            only_positional = true;
            continue;
        }
        if (only_positional || !looks_like_option(arg)) {
            if (have_dxf) {
                unrecognized.push_back(arg);
            } else {
                options.dxf = arg;
                have_dxf = true;
            }
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            write_help(out);
            return {std::nullopt, 0};
        }
        std::string name = arg;
        std::optional<std::string> inline_value;
        if (arg.rfind("--", 0) == 0) {
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                name = arg.substr(0, eq);
                inline_value = arg.substr(eq + 1);
            }
        }
        const auto spec = std::find_if(specs.begin(), specs.end(), [&](const OptionSpec& s) { return s.name == name; });
        if (spec == specs.end()) {
            unrecognized.push_back(arg);
            continue;
        }
        std::string value;
        if (spec->flag) {
            if (inline_value) return fail("argument " + name + ": ignored explicit argument " + pynum::quote_text(*inline_value));
        } else if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < args.size() && !looks_like_option(args[i + 1]) && args[i + 1] != "--") {
            value = args[++i];
        } else {
            return fail("argument " + name + ": expected one argument");
        }
        if (const SetResult problem = spec->set(options, value)) return fail("argument " + name + ": " + *problem);
    }
    if (!have_dxf) return fail("the following arguments are required: dxf");
    if (!unrecognized.empty()) return fail("unrecognized arguments: " + join(unrecognized, " "));
    return {std::move(options), 0};
}

Json load_json(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) errors::raise_os_error(EISDIR, path.string());
    return json_io::load_file(path);
}

DxfMachineProfile apply_bounds_overrides(const DxfMachineProfile& profile, const DxfSliceOptions& args) {
    if (!profile.is_object()) throw errors::TypeError("machine profile must be a JSON object, not " + std::string(profile.type_name()));
    DxfMachineProfile copy = profile;
    const std::pair<const char*, const std::optional<double>*> bounds[] = {
        {"x_min", &args.x_min}, {"x_max", &args.x_max}, {"y_min", &args.y_min},
        {"y_max", &args.y_max}, {"z_min", &args.z_min}, {"z_max", &args.z_max},
    };
    for (const auto& [key, value] : bounds) {
        if (*value) copy[key] = **value;
    }
    return copy;
}

Contours transform_contours(const Contours& contours, double move_x, double move_y, double rotate_z, double scale) {
    scale = std::max(0.001, scale);
    if (std::abs(move_x) < 1e-9 && std::abs(move_y) < 1e-9 && std::abs(rotate_z) < 1e-9 && std::abs(scale - 1.0) < 1e-9) {
        return contours;
    }
    bool any = false;
    double xmin = 0.0, ymin = 0.0, xmax = 0.0, ymax = 0.0;
    for (const auto& contour : contours) {
        for (const auto& p : contour) {
            if (!any) {
                xmin = xmax = p.x;
                ymin = ymax = p.y;
                any = true;
            } else {
                xmin = std::min(xmin, p.x);
                xmax = std::max(xmax, p.x);
                ymin = std::min(ymin, p.y);
                ymax = std::max(ymax, p.y);
            }
        }
    }
    if (!any) return contours;
    const double cx = (xmin + xmax) / 2.0;
    const double cy = (ymin + ymax) / 2.0;
    const double a = rotate_z * (std::numbers::pi / 180.0);
    const double c = std::cos(a);
    const double s = std::sin(a);
    Contours placed;
    placed.reserve(contours.size());
    for (const auto& contour : contours) {
        Contour out;
        out.reserve(contour.size());
        for (const auto& p : contour) {
            const double lx = (p.x - cx) * scale;
            const double ly = (p.y - cy) * scale;
            const double rx = lx * c - ly * s;
            const double ry = lx * s + ly * c;
            out.push_back({(cx + move_x) + rx, (cy + move_y) + ry});
        }
        placed.push_back(std::move(out));
    }
    return placed;
}

std::pair<Contours, std::vector<int>> filter_tiny_contours(const Contours& contours, double min_perimeter_mm) {
    // The perimeter the contour analysis reports, without its nesting pass.
    Contours kept;
    std::vector<int> dropped;
    for (std::size_t i = 0; i < contours.size(); ++i) {
        if (contours::perimeter(contours[i]) < min_perimeter_mm) {
            dropped.push_back(static_cast<int>(i) + 1);
        } else {
            kept.push_back(contours[i]);
        }
    }
    return {std::move(kept), std::move(dropped)};
}

ValidationReport& apply_bounds_mode(ValidationReport& report, std::string_view mode) {
    if (mode == "warning") {
        for (auto& issue : report.issues) {
            if (issue.code == "OUT_OF_BOUNDS") issue.level = "WARNING";
        }
    } else if (mode == "off") {
        std::vector<validation::ValidationIssue> kept;
        for (auto& issue : report.issues) {
            if (issue.code != "OUT_OF_BOUNDS") kept.push_back(std::move(issue));
        }
        report.issues = std::move(kept);
    }
    return report;
}

std::optional<ValidationReport>& apply_bounds_mode(std::optional<ValidationReport>& report, std::string_view mode) {
    if (report) apply_bounds_mode(*report, mode);
    return report;
}

namespace {

std::string library_failure_text(const fs::path& dxf_path) {
    return "Не удалось обработать геометрию чертежа " + dxf_path.filename().string() + ". Проверьте и исправьте чертёж.";
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const fs::path& project) {
    ParsedCommandLine parsed = parse_command_line(args, out, err);
    if (!parsed.options) return parsed.exit_code;
    const DxfSliceOptions& options = *parsed.options;

    std::error_code ec;
    fs::path dxf_path = fs::absolute(fs::path(options.dxf), ec);
    if (ec) dxf_path = fs::path(options.dxf);
    const fs::path resolved = fs::weakly_canonical(dxf_path, ec);
    if (!ec) dxf_path = resolved;
    if (!fs::exists(dxf_path, ec)) throw errors::FileNotFoundError(dxf_path.string());

    const Profiles profiles = read_profiles(project / "profiles", options);
    Printer print{out};
    try {
        const std::optional<Prepared> prepared = prepare(dxf_path, options, profiles, print);
        if (!prepared) return 0;
        const Generated generated = generate(*prepared, options, profiles, print);
        write_outputs(dxf_path, project, options, profiles, *prepared, generated, print);
    } catch (const std::exception& error) {
        // The geometry library's own text means nothing to the operator: name the drawing.
        if (!geometry_backend::is_library_failure(error)) throw;
        throw errors::RuntimeError(library_failure_text(dxf_path));
    }
    out.flush();
    return 0;
}

int main(const std::vector<std::string>& argv) {
    struct Flush {
        ~Flush() { std::cout.flush(); }
    } flush;
    const std::vector<std::string> args(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());
    return run(args, std::cout, std::cerr, project_dir());
}

}  // namespace murvane::dxf_to_gcode
