/*
 * Command-line front end that turns a DXF drawing into G-code files for the chosen machines. One
 * static table of options drives both the help text and the parser: each entry carries a setter
 * that refuses its text or stores it in one member of DxfSliceOptions. run() parses the arguments,
 * resolves the drawing path, reads the profiles and then goes through prepare, generate and
 * write_outputs in that order, since each step takes what the earlier ones made. The writers are
 * built late, through a callback that receives the output stem. Rejected arguments and refused
 * profiles give exit code 2; other failures leave as exceptions.
 */
#include "scripts/dxf_to_gcode.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>

#include "core/errors.h"
#include "core/geometry_backend.h"
#include "core/process.h"
#include "core/pynum.h"
#include "core/request_limits.h"
#include "postprocessors/writer_registry.h"

namespace murvane::dxf_to_gcode {
namespace fs = std::filesystem;
using dxf_pipeline::DxfSliceOptions;
using dxf_pipeline::number_or;
using dxf_pipeline::plain;
using dxf_pipeline::Profiles;
using dxf_pipeline::require_key;
using dxf_pipeline::required_number;
using json_io::Json;

namespace {

// ---- command line ----

// What a converter says about a rejected value: the error text after "argument --name: ".
using SetResult = std::optional<std::string>;

// One row of the option table. The parser looks rows up by name, and the help is printed from the
// same rows, so an option added to the table appears in both.
struct OptionSpec {
    std::string name;  // "--layers"; empty for the drawing path
    // A flag takes no value: the parser calls its setter with an empty text and refuses the
    // "--name=value" form.
    bool flag = false;
    // Read by the help only. The check against the list works on the copy held inside the setter
    // made by choice_option.
    std::vector<std::string> choices;
    std::string help;
    // Returns nothing when the value was stored. A returned text means refusal, with the options
    // member left as it was.
    std::function<SetResult(DxfSliceOptions&, const std::string&)> set;
};

// Makes the value placeholder for the help: "--layer-height" becomes "LAYER_HEIGHT". The name must
// have its two leading dashes, because the first two characters are dropped unseen.
std::string upper_metavar(std::string_view name) {
    std::string out;
    // toupper is undefined for negative values, which a plain char may hold, hence the step
    // through unsigned char.
    for (char c : name.substr(2)) out.push_back(c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return out;
}

// Turns the exception of parse_float into an empty result, so that a setter can word the refusal
// itself and quote the text as typed. Infinities and NaN come back empty too, since parse_float
// throws for them.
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
    // An option without an entry in the limits table has no range here and passes with whatever
    // number was parsed.
    const request_limits::Limit* limit = request_limits::find_option(option);
    if (!limit || request_limits::within(*limit, value)) return std::nullopt;
    // The table entry is const, so the wording for the command line is made from a local copy.
    request_limits::Limit given = *limit;
    given.nullable = false;  // an option is either given or absent
    return "must be " + request_limits::range_text(given) + ", got " + pynum::quote_text(text);
}

// Field is deduced from the member pointer, so one definition serves plain and optional members
// alike. The setter parses, then checks the range, then assigns; in that order a refused value
// never reaches the options.
template <class Field>
OptionSpec number_option(std::string name, Field DxfSliceOptions::*field, std::string help) {
    // The name is copied into the row, not moved, because the lambda after it in the same list
    // captures the name as well, for the range lookup.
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
                // Comes before the range check, so 0 and -1 get this message whatever the limits
                // table holds. Written as a negated comparison, the test would refuse NaN as well.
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
                // The limits are compared as doubles, so the integer is converted for the test
                // only; the member receives the parsed integer itself.
                if (SetResult refused = out_of_range(name, static_cast<double>(*value), text)) return refused;
                o.*field = *value;
                return std::nullopt;
            }};
}

// Stores the text unchecked, an empty one included ("--out="), so whatever a text option demands
// of its content has to be checked by the code that uses it.
template <class Field>
OptionSpec text_option(std::string name, Field DxfSliceOptions::*field, std::string help) {
    return {std::move(name), false, {}, std::move(help), [field](DxfSliceOptions& o, const std::string& text) -> SetResult {
                o.*field = text;
                return std::nullopt;
            }};
}

OptionSpec choice_option(std::string name, std::string DxfSliceOptions::*field, std::vector<std::string> choices,
                         std::string help) {
    // Copied before the choices are moved into the row below: the row needs the list for the help,
    // and the setter needs its own for as long as it lives.
    std::vector<std::string> allowed = choices;
    return {std::move(name), false, std::move(choices), std::move(help),
            [field, allowed](DxfSliceOptions& o, const std::string& text) -> SetResult {
                // The match is exact and case-sensitive: "Cone" is refused where "cone" is a
                // choice.
                if (std::find(allowed.begin(), allowed.end(), text) == allowed.end()) {
                    std::string list;
                    for (const auto& c : allowed) list += (list.empty() ? "" : ", ") + pynum::quote_text(c);
                    return "invalid choice: " + pynum::quote_text(text) + " (choose from " + list + ")";
                }
                o.*field = text;
                return std::nullopt;
            }};
}

// The setter ignores its text and can only switch the member on; no option built here sets it back
// to false.
OptionSpec flag_option(std::string name, bool DxfSliceOptions::*field, std::string help) {
    return {std::move(name), true, {}, std::move(help), [field](DxfSliceOptions& o, const std::string&) -> SetResult {
                o.*field = true;
                return std::nullopt;
            }};
}

// Declaration order is the help order.
const std::vector<OptionSpec>& option_specs() {
    using O = DxfSliceOptions;
    // Built once, on the first call, and shared by later calls; the machine words are fetched at
    // that moment. The rows hold member pointers and no options object, so one table can fill a
    // fresh DxfSliceOptions on each parse.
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
    // Only the start of the argument is examined, so "-5abc" also counts as a value and is left
    // for the setter to refuse. "-,5" does not count, as a comma is accepted only after a digit.
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (arg.size() < 2 || arg[0] != '-') return false;
    return digit(arg[1]) || (arg[1] == '.' && arg.size() > 2 && digit(arg[2]));
}

// A lone "-" and an empty argument are not options. "--" does pass this test, which is why the
// parser compares for it separately.
bool looks_like_option(std::string_view arg) {
    return arg.size() > 1 && arg[0] == '-' && !looks_like_negative_number(arg);
}

// Lists the table in its own order. A flag shows its name alone, a choice shows its words as
// {a,b}, and other options show the upper-case placeholder. Options with an empty help text get no
// second line.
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

// Prints the usage line and the message, and returns the exit code 2 so that the caller can pass
// it straight on.
int usage_error(std::ostream& err, const std::string& message) {
    err << USAGE << "\n" << PROGRAM_NAME << ": error: " << message << "\n";
    return 2;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

// ---- writers ----

// The writers of the selected machines for a drawing stem, all built before any file is written.
// They are built here because the core names no dialect.
std::vector<dxf_pipeline::DialectWriter> build_writers(const DxfSliceOptions& args, const Profiles& profiles,
                                                       const std::string& stem) {
    // The lambdas below capture the arguments, the profiles and these locals by reference, so they
    // may run only while this function is active. Assigning them reads nothing from a profile yet;
    // the values are fetched when a lambda is called. The writers handed back must therefore not
    // depend on them.
    const std::optional<double> workspace_z_limit = args.workspace_z;
    // Shared by the Mach3 and Octopus settings; the ZU1 settings read end_z from their own
    // profile. The option is tested for presence and not for its value, so "--end-z 0" gives 0 and
    // does not fall back to the profile.
    const double final_end_z = args.end_z ? *args.end_z : number_or(profiles.zu1, "end_z", 200.0);
    // A negative time is raised to 0 before it reaches the three settings that take it.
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
        // This machine reads the ZU1 profile too, but here the S value and the feedrate given as
        // options come first. The end height, the workspace height and the minimum layer time are
        // not passed to it.
        const Json& p = profiles.zu1;
        REDAR1eSettings s;
        s.default_s = args.default_s ? static_cast<double>(*args.default_s) : required_number(p, "default_s");
        // Unlike the S value above, a feedrate of 0 counts as not given and the profile's
        // default_feedrate is used.
        const double feed = args.print_feedrate && *args.print_feedrate != 0.0 ? *args.print_feedrate
                                                                               : required_number(p, "default_feedrate");
        // Cut to a whole number and stored as a double again: 1250.9 becomes 1250.
        s.default_feedrate = static_cast<double>(pynum::trunc_int(feed));
        s.tool = 1;
        s.minimum_corner_spindle_percent = args.minimum_corner_speed_percent;
        s.pump_stop_advance_mm = number_or(p, "pump_stop_advance_mm", 5.0);
        return s;
    };
    std::vector<dxf_pipeline::DialectWriter> writers;
    // One selection can stand for several machines; the writers keep the order in which
    // selected_machines returns the keys.
    for (const std::string& key : writer_registry::selected_machines(args.machine, writer_registry::Route::Drawing)) {
        const std::shared_ptr<const MachinePostprocessor> writer = writer_registry::make_writer(key, settings);
        // The closure holds the writer through a shared pointer, so the writer outlives this loop
        // and the closure stays copyable, which std::function demands of what it stores.
        writers.push_back({key, writer_registry::gcode_file_name(stem, key),
                           [writer](const Toolpath& toolpath) { return writer->export_(toolpath); }});
    }
    return writers;
}

}  // namespace

// ---- public operations ----

fs::path project_dir() { return process::executable_dir(); }

// Accepts a decimal comma: " 2,5 " is stripped, becomes "2.5" and gives 2.5. A comma is never a
// thousands separator, so "1,234" means 1.234. The result is finite, or ValueError is thrown.
double parse_float(std::string_view value) {
    std::string text(pynum::strip(value));
    std::replace(text.begin(), text.end(), ',', '.');
    const auto number = pynum::try_parse_float(text);
    if (!number || !std::isfinite(*number)) {
        // Quotes the text after stripping and comma replacement, so it may differ from what was
        // typed.
        throw errors::ValueError("could not convert string to float: " + pynum::quote_text(text));
    }
    return *number;
}

// Reads the arguments from left to right into default options. The result holds either the options
// with code 0, or no options and the exit code to use: 0 after the help, 2 after an error. A
// repeated option simply overwrites its earlier value.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    DxfSliceOptions options;
    bool have_dxf = false;
    bool only_positional = false;
    std::vector<std::string> unrecognized;
    const auto& specs = option_specs();
    auto fail = [&](const std::string& message) { return ParsedCommandLine{std::nullopt, usage_error(err, message)}; };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only the first "--" is a marker. What follows it is positional even with a leading dash,
        // so a drawing named "-part.dxf" can be given as "-- -part.dxf".
        if (!only_positional && arg == "--") {
            only_positional = true;
            continue;
        }
        if (only_positional || !looks_like_option(arg)) {
            if (have_dxf) {
                // A second positional argument is kept for the end and does not stop the loop, so
                // a later "-h" still prints the help and a later bad value is reported first.
                unrecognized.push_back(arg);
            } else {
                options.dxf = arg;
                have_dxf = true;
            }
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            // Ends the parse at once with success, without asking for a drawing. Unknown options
            // before it do not matter, but a bad value before it has already failed.
            write_help(out);
            return {std::nullopt, 0};
        }
        std::string name = arg;
        std::optional<std::string> inline_value;
        // Only names with two dashes are split, and at the first "=": "--scale=2" gives "--scale"
        // and "2", while "--out=a=b" keeps "a=b" as the value. "--out=" carries an empty value,
        // which is not the same as a missing one.
        if (arg.rfind("--", 0) == 0) {
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                name = arg.substr(0, eq);
                inline_value = arg.substr(eq + 1);
            }
        }
        // Names must match in full; a shortened "--layer" is not completed to a longer name.
        const auto spec = std::find_if(specs.begin(), specs.end(), [&](const OptionSpec& s) { return s.name == name; });
        if (spec == specs.end()) {
            // The argument after an unknown option is not skipped, because nothing tells whether
            // it was a value. With "--foo 3 a.dxf" the 3 is taken as the drawing, and the error
            // then lists "--foo a.dxf".
            unrecognized.push_back(arg);
            continue;
        }
        std::string value;
        if (spec->flag) {
            if (inline_value) return fail("argument " + name + ": ignored explicit argument " + pynum::quote_text(*inline_value));
        } else if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < args.size() && !looks_like_option(args[i + 1]) && args[i + 1] != "--") {
            // Advancing the loop index consumes the value; otherwise the next round would take it
            // for the drawing. "--layer-shift-x -2,5" works because the value looks like a
            // negative number, but a text such as "-dir" must be written "--out=-dir".
            value = args[++i];
        } else {
            return fail("argument " + name + ": expected one argument");
        }
        // The first refusal ends the parse. Options set before it are discarded with the local
        // object.
        if (const SetResult problem = spec->set(options, value)) return fail("argument " + name + ": " + *problem);
    }
    // Checked before the unknown arguments, so with both faults only the missing drawing is
    // reported.
    if (!have_dxf) return fail("the following arguments are required: dxf");
    if (!unrecognized.empty()) return fail("unrecognized arguments: " + join(unrecognized, " "));
    return {std::move(options), 0};
}

namespace {

// Takes the name from the path without its folders, as the message is meant for the operator.
std::string library_failure_text(const fs::path& dxf_path) {
    return "Не удалось обработать геометрию чертежа " + dxf_path.filename().string() + ". Проверьте и исправьте чертёж.";
}

}  // namespace

// Returns 0 when the work is done, the help was shown or prepare had nothing to pass on, and 2 for
// rejected arguments or profiles. A missing drawing and failures in the later steps are thrown, so
// the caller has to catch them.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const fs::path& project) {
    ParsedCommandLine parsed = parse_command_line(args, out, err);
    if (!parsed.options) return parsed.exit_code;
    // Refers into parsed, which therefore has to stay alive and unchanged until the run ends.
    const DxfSliceOptions& options = *parsed.options;

    std::error_code ec;
    // Both path steps use the error-code overloads, so a failure does not throw but keeps the best
    // path so far: first the text as typed, then the absolute path. The second step also resolves
    // links and ".." where the path exists.
    fs::path dxf_path = fs::absolute(fs::path(options.dxf), ec);
    if (ec) dxf_path = fs::path(options.dxf);
    const fs::path resolved = fs::weakly_canonical(dxf_path, ec);
    if (!ec) dxf_path = resolved;
    // With an error code, exists() returns false when the check itself fails, so a drawing that
    // cannot be examined is reported as not found too.
    if (!fs::exists(dxf_path, ec)) throw errors::FileNotFoundError(dxf_path.string());

    // Declared outside the try block so the profiles outlive it while only the reading is covered
    // by the handler for refusals.
    std::optional<Profiles> read;
    try {
        read = dxf_pipeline::read_profiles(project / "profiles", options);
    } catch (const dxf_pipeline::ProfileRefused& refused) {
        // Nothing has been written yet; the refusal ends the run as a bad option would.
        err << PROGRAM_NAME << ": error: " << refused.what() << "\n";
        return 2;
    }
    const Profiles& profiles = *read;
    try {
        const std::optional<dxf_pipeline::Prepared> prepared = dxf_pipeline::prepare(dxf_path, options, profiles, out);
        // An empty result is a normal end, not a failure: nothing is generated or written, and the
        // code is 0.
        if (!prepared) return 0;
        const dxf_pipeline::Generated generated = dxf_pipeline::generate(*prepared, options, profiles, out);
        // The writers depend on the output stem, so they are requested through this callback. It
        // captures by reference and is valid only during the call.
        dxf_pipeline::write_outputs(
            dxf_path, project, options, profiles, *prepared, generated,
            [&](const std::string& stem) { return build_writers(options, profiles, stem); }, out);
    } catch (const std::exception& error) {
        // The geometry library's own text means nothing to the operator: name the drawing.
        if (!geometry_backend::is_library_failure(error)) throw;
        // Reached only for failures of the geometry library; others were rethrown just above with
        // their own type and text intact.
        throw errors::RuntimeError(library_failure_text(dxf_path));
    }
    out.flush();
    return 0;
}

int main(const std::vector<std::string>& argv) {
    // Flushes standard output on every return path of run(), including the early ones that skip
    // its own flush, and also when an exception unwinds through here.
    struct Flush {
        ~Flush() { std::cout.flush(); }
    } flush;
    // Drops the program name in argv[0]. The test for an empty list matters, since begin() + 1
    // would then point beyond the end.
    const std::vector<std::string> args(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());
    return run(args, std::cout, std::cerr, project_dir());
}

}  // namespace murvane::dxf_to_gcode
