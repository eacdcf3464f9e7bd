/*
 * Builds two constant tables of limits, one for request values and one for profile files, and
 * checks values against their rows. A JSON reader such as number() or text() finds its row by key,
 * tests the JSON type first and the range second, and throws TypeError or ValueError with a
 * sentence made by refusal(). The check functions do the same for values already parsed into C++
 * types. The profile part at the end copies request rows under other names, so a change to a
 * request row reaches profile files too. Both tables are built at first use and not changed
 * afterwards, so the rows handed out by reference or pointer stay valid.
 */
#include "core/request_limits.h"

#include <cmath>

#include "core/errors.h"
#include "core/pynum.h"

namespace murvane::request_limits {

using json_io::Json;

namespace {

// A height, lift, width or gap of 100 m: no machine of this kind is that large.
constexpr double LENGTH_MM = 1.0e5;
// Placements and clip rectangles: a kilometre either way, as the model placement check.
constexpr double PLACEMENT_MM = 1.0e6;
// A thousand times the fastest feed any preset or the form offers (12 000 and 50 000 mm/min).
constexpr double FEED_MM_MIN = 1.0e7;
// Above zero, so that a zero or negative feed is refused by the range itself.
constexpr double FEED_MIN_MM_MIN = 0.001;
// A thousand times the richest preset flow.
constexpr double FLOW = 1000.0;
// One hour.
constexpr double DWELL_MS = 3.6e6;
// The same hour as DWELL_MS, for the row that is given in seconds.
constexpr double DWELL_S = 3600.0;
// The G-code writes heights in steps of 0.001 mm.
constexpr double LAYER_STEP_MM = 0.001;
// Whole-number limits are doubles too, because Limit keeps low and high as double for all kinds;
// values of this size are exact in a double.
constexpr double LAYERS = 1.0e6;
constexpr double WALLS = 1000.0;
// Pump speed word: a thousand times the presets' 1560.
constexpr double PUMP_S = 1.0e6;
// Pumped volume per unit of the material axis: from a micro-dosing to a litre-per-unit pump.
constexpr double CALIBRATION_LOW_MM3 = 1.0e-6;
constexpr double CALIBRATION_HIGH_MM3 = 1.0e9;
constexpr double MEMORY_MB = 1048576.0;

// The key, unit and option are stored as views, not copies, so callers must pass string literals
// or other text that outlives the table.
Limit number_row(std::string_view key, double low, double high, std::string_view unit, std::string_view option = {},
                 bool nullable = false) {
    return Limit{.key = key, .kind = Kind::number, .low = low, .high = high, .unit = unit, .nullable = nullable,
                 .option = option};
}

// Same row as number_row, but null is accepted as "not given"; it spares the caller from spelling
// out the unit and option defaults just to reach the last argument.
Limit optional_number_row(std::string_view key, double low, double high, std::string_view unit,
                          std::string_view option = {}) {
    return number_row(key, low, high, unit, option, true);
}

// Differs from number_row in the kind alone: the reader then refuses a JSON number with a fraction
// part, even 3.0, as a wrong type.
Limit integer_row(std::string_view key, double low, double high, std::string_view unit, std::string_view option = {},
                  bool nullable = false) {
    return Limit{.key = key, .kind = Kind::integer, .low = low, .high = high, .unit = unit, .nullable = nullable,
                 .option = option};
}

Limit choice_row(std::string_view key, std::vector<std::string_view> choices) {
    return Limit{.key = key, .kind = Kind::choice, .choices = std::move(choices)};
}

// For kinds whose check uses no range: low and high stay 0 and are not read for them.
Limit kind_row(std::string_view key, Kind kind, bool nullable = false) {
    return Limit{.key = key, .kind = kind, .nullable = nullable};
}

std::vector<Limit> build_table() {
    std::vector<Limit> t;
    t.push_back(kind_row("specs", Kind::specs));
    t.push_back(kind_row("output_dir", Kind::path));
    t.push_back(kind_row("output_stem", Kind::text));
    t.push_back(kind_row("machine", Kind::text));
    // Null is allowed here, so this row is read with optional_integer(); integer() would refuse
    // the null with a TypeError.
    t.push_back(integer_row("layers", 1, LAYERS, "", "--layers", true));
    t.push_back(number_row("layer_height", LAYER_STEP_MM, LENGTH_MM, "mm", "--layer-height"));
    t.push_back(optional_number_row("first_layer_height", LAYER_STEP_MM, LENGTH_MM, "mm", "--first-layer-height"));
    t.push_back(kind_row("vase_mode", Kind::flag));
    t.push_back(number_row("bead_width", LAYER_STEP_MM, LENGTH_MM, "mm", "--bead-width"));
    t.push_back(optional_number_row("minimum_bead_width", LAYER_STEP_MM, LENGTH_MM, "mm"));
    t.push_back(optional_number_row("maximum_bead_width", LAYER_STEP_MM, LENGTH_MM, "mm"));
    t.push_back(kind_row("thin_internal_fill_enabled", Kind::flag));
    // The option's name differs from the key: find_option("--nozzle-diameter") leads to this row,
    // and a message built from its key says nozzle_width_mm. Zero is within the range.
    t.push_back(number_row("nozzle_width_mm", 0.0, LENGTH_MM, "mm", "--nozzle-diameter"));
    t.push_back(number_row("flow_multiplier", 0.001, FLOW, "", "--flow-multiplier"));
    t.push_back(number_row("print_feedrate", FEED_MIN_MM_MIN, FEED_MM_MIN, "mm/min", "--print-feedrate"));
    t.push_back(optional_number_row("travel_feedrate", FEED_MIN_MM_MIN, FEED_MM_MIN, "mm/min", "--travel-feedrate"));
    t.push_back(choice_row("nozzle_path_mode", {"on_contour", "inside", "outside"}));
    // The desktop clamps these to the range the slicer itself holds them in.
    t.push_back(number_row("min_segment_length_mm", 0.0, 2.0, "mm"));
    t.push_back(integer_row("wall_count", 1, WALLS, "", "--wall-count"));
    t.push_back(choice_row("wall_direction", {"inside", "outside"}));
    t.push_back(number_row("wall_overlap_percent", 0.0, 30.0, "%", "--wall-overlap-percent"));
    t.push_back(number_row("infill_density", 0.0, 100.0, "%"));
    t.push_back(kind_row("repair_mesh", Kind::flag));
    t.push_back(choice_row("surface_mode", {"perimeters", "surface", "solid"}));
    // Written out in full because the row helpers have no parameter for count. The four numbers
    // are two minimum and maximum pairs, and one range holds for all of them.
    t.push_back(Limit{.key = "clip_bounds", .kind = Kind::bounds, .low = -PLACEMENT_MM, .high = PLACEMENT_MM,
                      .unit = "mm", .nullable = true, .count = 4});
    t.push_back(Limit{.key = "clip_z_bounds", .kind = Kind::bounds, .low = -LENGTH_MM, .high = LENGTH_MM,
                      .unit = "mm", .nullable = true, .count = 2});
    t.push_back(kind_row("mesh_cache_dir", Kind::path, true));
    t.push_back(integer_row("memory_limit_mb", 1, MEMORY_MB, "MB"));
    t.push_back(optional_number_row("workspace_z_mm", LAYER_STEP_MM, LENGTH_MM, "mm"));
    for (std::string_view key : {"head_left_mm", "head_right_mm", "head_front_mm", "head_back_mm", "head_safety_gap_mm"}) {
        t.push_back(number_row(key, 0.0, LENGTH_MM, "mm"));
    }
    t.push_back(number_row("minimum_support_ratio", 0.0, 1.0, ""));
    t.push_back(number_row("safe_z_mm", 0.0, LENGTH_MM, "mm", "--safe-z"));
    t.push_back(number_row("transition_lift_mm", 0.0, LENGTH_MM, "mm", "--transition-lift"));
    t.push_back(number_row("end_z_mm", 0.0, LENGTH_MM, "mm", "--end-z"));
    t.push_back(integer_row("pump_start_delay_ms", 0, DWELL_MS, "ms", "--pump-start-delay-ms"));
    t.push_back(number_row("pump_stop_advance_mm", 0.0, LENGTH_MM, "mm", "--pump-stop-advance"));
    t.push_back(integer_row("default_s", 0, PUMP_S, "", "--default-s"));
    t.push_back(choice_row("extrusion_axis", {"A", "B", "C", "E"}));
    t.push_back(number_row("volume_per_axis_mm3", CALIBRATION_LOW_MM3, CALIBRATION_HIGH_MM3, "mm³",
                           "--volume-per-axis-mm3"));
    t.push_back(number_row("volume_per_e_mm3", CALIBRATION_LOW_MM3, CALIBRATION_HIGH_MM3, "mm³", "--volume-per-e-mm3"));
    t.push_back(choice_row("print_sequence_mode", {"by_layer", "islands", "batched", "sequential"}));
    t.push_back(integer_row("sequence_batch_layers", 1, LAYERS, ""));
    t.push_back(kind_row("model_order", Kind::model_paths, true));
    t.push_back(kind_row("adaptive_layer_enabled", Kind::flag));
    t.push_back(number_row("adaptive_min_layer_height", LAYER_STEP_MM, LENGTH_MM, "mm"));
    t.push_back(number_row("adaptive_min_overlap", 0.0, LENGTH_MM, "mm"));
    t.push_back(number_row("adaptive_height_step", LAYER_STEP_MM, LENGTH_MM, "mm"));
    t.push_back(choice_row("path_direction_mode", {"alternating", "unified", "optimized"}));
    t.push_back(number_row("minimum_seam_spacing_mm", 0.0, LENGTH_MM, "mm"));
    t.push_back(number_row("minimum_layer_time_s", 0.0, DWELL_S, "s", "--minimum-layer-time"));
    t.push_back(number_row("minimum_corner_speed_percent", 5.0, 100.0, "%", "--minimum-corner-speed-percent"));
    t.push_back(number_row("maximum_feedrate_step_percent", 1.0, 100.0, "%", "--maximum-feedrate-step-percent"));
    t.push_back(optional_number_row("island_sequence_height", 0.0, LENGTH_MM, "mm"));
    t.push_back(kind_row("island_sequence_order", Kind::maps, true));
    t.push_back(kind_row("island_sequence_levels", Kind::maps, true));
    return t;
}

// Twelve significant digits write the table's large bounds in full: 1048576 has seven digits and
// would be rounded at the six that the g format uses by default.
std::string bound_text(double x) { return pynum::format_g(x, 12); }

// The space belongs to the unit, so a row without one ends cleanly, as in "from 1 to 1000".
std::string with_unit(const Limit& l) { return l.unit.empty() ? std::string() : " " + std::string(l.unit); }

// Names the JSON type for the placement messages, where the value alone could mislead: the text
// "5" is reported as a text, not as a number.
const char* json_kind(const Json& value) {
    if (value.is_null()) return "null";
    if (value.is_boolean()) return "flag";
    if (value.is_number()) return "number";
    if (value.is_string()) return "text";
    if (value.is_array()) return "list";
    return "object";
}

// Shares its wording with out_of_range and differs in the exception type, by which a caller can
// tell a wrong JSON type from a bad value. Neither returns, so the readers use them as guards and
// go on as if the test had passed.
[[noreturn]] void wrong_type(const Limit& l, const Json& value) {
    throw errors::TypeError(refusal(l.key, l, value_text(value)));
}

[[noreturn]] void out_of_range(const Limit& l, const Json& value) {
    throw errors::ValueError(refusal(l.key, l, value_text(value)));
}

// Finds the row and makes sure that the reader fits it. An unknown key gives KeyError and a
// mismatched reader RuntimeError; both point to a mistake in the calling code, not in the request.
const Limit& row(std::string_view key, Kind kind) {
    const Limit& l = at(key);
    // Kind::choice is what text() asks for, and it stands for the three kinds held as a JSON
    // string: choice, text and path.
    if (l.kind != kind && !(kind == Kind::choice && (l.kind == Kind::text || l.kind == Kind::path))) {
        throw errors::RuntimeError("request key '" + std::string(key) + "' is not read as this kind");
    }
    return l;
}

}  // namespace

// A function-local static is initialized once even when several threads call this first. The
// vector must stay unchanged after that, since find(), find_option() and at() hand out addresses
// inside it.
const std::vector<Limit>& table() {
    static const std::vector<Limit> rows = build_table();
    return rows;
}

// Linear search in table order; if a key were listed twice, the first row would win.
const Limit* find(std::string_view key) {
    for (const Limit& l : table())
        if (l.key == key) return &l;
    return nullptr;
}

// Many rows have no option and hold an empty one. Skipping them keeps an empty argument from
// matching the first such row.
const Limit* find_option(std::string_view option) {
    for (const Limit& l : table())
        if (!l.option.empty() && l.option == option) return &l;
    return nullptr;
}

// For keys fixed in the code. Use find() for a key that comes from outside, as it answers an
// unknown one with null instead of an exception.
const Limit& at(std::string_view key) {
    if (const Limit* l = find(key)) return *l;
    throw errors::KeyError(pynum::quote_text(key));
}

// The flag, choice, text and specs cases leave out "null or", which is right while no row of these
// kinds is nullable. Making one nullable needs a change here as well, or the message will deny a
// value that the row allows.
std::string range_text(const Limit& l) {
    const std::string null_or = l.nullable ? "null or " : "";
    switch (l.kind) {
        case Kind::number:
            return null_or + "a number from " + bound_text(l.low) + " to " + bound_text(l.high) + with_unit(l);
        case Kind::integer:
            return null_or + "a whole number from " + bound_text(l.low) + " to " + bound_text(l.high) + with_unit(l);
        case Kind::flag: return "true or false";
        case Kind::choice: {
            std::string list;
            // The comma goes before every word but the first, giving "one of 'inside', 'outside'"
            // for wall_direction.
            for (std::string_view c : l.choices) list += (list.empty() ? "" : ", ") + pynum::quote_text(c);
            return "one of " + list;
        }
        case Kind::text: return "a text";
        case Kind::path: return null_or + "a folder path";
        case Kind::bounds:
            return null_or + "a list of " + std::to_string(l.count) + " numbers from " + bound_text(l.low) + " to " +
                   bound_text(l.high) + with_unit(l) + ", each minimum not above its maximum";
        case Kind::model_paths: return null_or + "a list of model paths (texts)";
        case Kind::maps: return null_or + "a list of objects";
        case Kind::specs: return "a list of model placements (objects)";
    }
    // Reached by no named kind, since each has its case above; it gives the function a return
    // value on every path.
    return "";
}

std::string value_text(const Json& value) {
    if (value.is_string()) return pynum::quote_text(value.get_ref<const std::string&>());
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_null()) return "null";
    // Whole numbers are printed from the JSON value itself, so an unsigned number too large for
    // long long still appears with its own digits.
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) return number_text(value.get<double>());
    return json_io::dumps_line(value);
}

// NaN and infinities get words because JSON has no notation for them; they can come from check(),
// whose values are plain doubles.
std::string number_text(double value) {
    if (std::isnan(value)) return "a value that is not a number";
    if (std::isinf(value)) return value > 0 ? "an infinite value" : "a negative infinite value";
    return pynum::repr(value);
}

// The name is passed apart from the row, so a caller can show a name other than the row's key.
std::string refusal(std::string_view name, const Limit& l, const std::string& shown) {
    return std::string(name) + " must be " + range_text(l) + ", got " + shown;
}

// Both ends are included: 0 and 100 both pass for infill_density. The finite test comes first, so
// NaN and infinities fail on any row.
bool within(const Limit& l, double value) { return std::isfinite(value) && value >= l.low && value <= l.high; }

void check(std::string_view key, double value) {
    const Limit& l = at(key);
    if (!within(l, value)) throw errors::ValueError(refusal(key, l, number_text(value)));
}

// An empty optional means "not given" and passes at once, without even looking up the key.
void check(std::string_view key, const std::optional<double>& value) {
    if (value) check(key, *value);
}

void check_whole(std::string_view key, long long value) {
    const Limit& l = at(key);
    // The cast to double can round beyond 2^53, about 9e15, but the integer rows end at 3.6e6 or
    // lower, so rounding cannot bring a value into range. The message shows the original integer.
    if (!within(l, static_cast<double>(value))) throw errors::ValueError(refusal(key, l, std::to_string(value)));
}

// The comparison is exact, case included: "Inside" is refused where "inside" is listed. A row
// without choices refuses every word.
void check_word(std::string_view key, const std::string& value) {
    const Limit& l = at(key);
    for (std::string_view c : l.choices)
        if (c == value) return;
    throw errors::ValueError(refusal(key, l, pynum::quote_text(value)));
}

// Accepts JSON integers as well as fractions, so both 2 and 2.0 are read as 2.0. A numeric text
// such as "2" is a wrong type and is not converted.
double number(std::string_view key, const Json& value) {
    const Limit& l = row(key, Kind::number);
    if (!value.is_number()) wrong_type(l, value);
    const double v = value.get<double>();
    if (!within(l, v)) out_of_range(l, value);
    return v;
}

std::optional<double> optional_number(std::string_view key, const Json& value) {
    const Limit& l = row(key, Kind::number);
    // A null on a row that is not nullable falls through to number(), which refuses it with a
    // TypeError because null is not a number.
    if (value.is_null() && l.nullable) return std::nullopt;
    return number(key, value);
}

long long integer(std::string_view key, const Json& value) {
    const Limit& l = row(key, Kind::integer);
    if (!value.is_number_integer()) wrong_type(l, value);
    // The JSON value may be unsigned and above the long long maximum. The conversion below would
    // turn 18446744073709551615 into -1, so such a value is refused first, whatever lower limit
    // the row has.
    if (value.is_number_unsigned() && value.get<unsigned long long>() > 9223372036854775807ULL) out_of_range(l, value);
    const long long v = value.get<long long>();
    if (!within(l, static_cast<double>(v))) out_of_range(l, value);
    return v;
}

std::optional<long long> optional_integer(std::string_view key, const Json& value) {
    const Limit& l = row(key, Kind::integer);
    if (value.is_null() && l.nullable) return std::nullopt;
    return integer(key, value);
}

// The numbers 0 and 1 and the texts "true" and "false" are refused; only a JSON boolean passes.
bool flag(std::string_view key, const Json& value) {
    const Limit& l = row(key, Kind::flag);
    if (!value.is_boolean()) wrong_type(l, value);
    return value.get<bool>();
}

// One reader for three kinds: a choice must be a listed word, a path must not be empty, and a
// plain text passes as it is, even when empty.
std::string text(std::string_view key, const Json& value) {
    const Limit& l = row(key, Kind::choice);
    if (!value.is_string()) wrong_type(l, value);
    const std::string& v = value.get_ref<const std::string&>();
    if (l.kind == Kind::choice) {
        bool known = false;
        for (std::string_view c : l.choices) known = known || c == v;
        if (!known) out_of_range(l, value);
    }
    // An empty path has the right JSON type, so it is reported as a bad value, a ValueError.
    if (l.kind == Kind::path && v.empty()) out_of_range(l, value);
    return v;
}

std::optional<std::vector<double>> bounds(std::string_view key, const Json& value) {
    const Limit& l = row(key, Kind::bounds);
    if (value.is_null()) return std::nullopt;
    // A wrong number of entries counts as a wrong type: three numbers for clip_bounds give a
    // TypeError, as a text would.
    if (!value.is_array() || value.size() != static_cast<std::size_t>(l.count)) wrong_type(l, value);
    std::vector<double> out;
    for (const Json& item : value) {
        if (!item.is_number()) wrong_type(l, value);
        out.push_back(item.get<double>());
        // Each number is tested as it is read, so the order test below compares finite values
        // only. The message shows the whole list, not just the number that failed.
        if (!within(l, out.back())) out_of_range(l, value);
    }
    // Steps by pairs: [0, 100, 5, 50] compares 0 with 100 and 5 with 50. Equal ends pass, while
    // [100, 0, 5, 50] is refused.
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
        if (out[i] > out[i + 1]) out_of_range(l, value);
    }
    return out;
}

// Null and an empty list give the same result, so the caller cannot tell them apart. The texts are
// not compared with the placements here.
std::vector<std::string> model_paths(std::string_view key, const Json& value) {
    const Limit& l = row(key, Kind::model_paths);
    std::vector<std::string> out;
    if (value.is_null()) return out;
    if (!value.is_array()) wrong_type(l, value);
    for (const Json& item : value) {
        if (!item.is_string()) wrong_type(l, value);
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Checks the outer shape only: the entries must be objects, but their keys and values go back to
// the caller unexamined.
Json maps(std::string_view key, const Json& value) {
    const Limit& l = row(key, Kind::maps);
    if (value.is_null()) return value;
    if (!value.is_array()) wrong_type(l, value);
    for (const Json& item : value) {
        if (!item.is_object()) wrong_type(l, value);
    }
    return value;
}

void check_placement_types(const Json& spec, std::size_t index) {
    const std::string where = "specs[" + std::to_string(index) + "]";
    if (!spec.is_object()) {
        throw errors::TypeError(where + " must be a model placement (an object), got " + value_text(spec));
    }
    for (const auto& [key, value] : spec.items()) {
        // Null is accepted for every entry of a placement, path and offset included, and whoever
        // reads the entry must handle it.
        if (value.is_null()) continue;
        if (key == "path" || key == "kind") {
            if (!value.is_string()) throw errors::TypeError(where + "." + key + " must be a text, got " + value_text(value));
        } else if (key == "offset") {
            // The order of the tests matters: elements 0 and 1 may be read only once the value is
            // known to be an array of two.
            const bool pair = value.is_array() && value.size() == 2 && value[0].is_number() && value[1].is_number();
            // The third placement with the offset [1, "a"] is reported as specs[2].offset, since
            // the index counts from zero.
            if (!pair) throw errors::TypeError(where + ".offset must be a pair of numbers, got " + value_text(value));
        } else if (!value.is_number()) {
            // Any key not named above must hold a number. An unknown key is therefore refused only
            // for its type, never for its name.
            throw errors::TypeError(where + "." + key + " must be a number, got a " + json_kind(value) + " " +
                                    value_text(value));
        }
    }
}

}  // namespace murvane::request_limits

// ---- the drawing job's profile files ----

namespace murvane::request_limits {
namespace {

std::vector<Limit> build_profile_table() {
    std::vector<Limit> t;
    auto as = [&t](std::string_view key, std::string_view request_key) {
        // A copy, so renaming it leaves the request row as it was. at() builds the request table
        // first if needed, and a misspelt request_key surfaces as KeyError when the profile table
        // is first used.
        Limit l = at(request_key);
        l.key = key;
        l.nullable = false;  // a file leaves a value out instead of writing null
        l.option = {};
        t.push_back(std::move(l));
    };
    t.push_back(kind_row("name", Kind::text));
    // These may be negative, as the machine's zero point can lie inside its travel. Each is
    // checked alone: nothing here compares x_min with x_max.
    for (std::string_view key : {"x_min", "x_max", "y_min", "y_max", "bed_size_x", "bed_size_y"}) {
        t.push_back(number_row(key, -PLACEMENT_MM, PLACEMENT_MM, "mm"));
    }
    for (std::string_view key : {"z_min", "z_max", "build_height"}) t.push_back(number_row(key, -LENGTH_MM, LENGTH_MM, "mm"));
    as("safe_z", "safe_z_mm");
    as("end_z", "end_z_mm");
    as("extrusion_axis", "extrusion_axis");
    as("volume_per_axis_mm3", "volume_per_axis_mm3");
    as("volume_per_e_mm3", "volume_per_e_mm3");
    as("default_s", "default_s");
    as("default_feedrate", "print_feedrate");
    as("pump_start_delay_ms", "pump_start_delay_ms");
    as("pump_stop_advance_mm", "pump_stop_advance_mm");
    as("bead_width_mm", "bead_width");
    as("layer_height_mm", "layer_height");
    as("flow_multiplier", "flow_multiplier");
    // Takes the same request row as default_feedrate above, so both keys follow any change to
    // print_feedrate.
    as("default_feedrate_mm_min", "print_feedrate");
    as("nozzle_diameter_mm", "nozzle_width_mm");
    return t;
}

const std::vector<Limit>& profile_table() {
    static const std::vector<Limit> rows = build_profile_table();
    return rows;
}

// Applies the rules of the readers above but answers with a bool, so that check_profile_value can
// put the place of the value before the message.
bool fits(const Limit& l, const Json& value) {
    switch (l.kind) {
        case Kind::number: return value.is_number() && within(l, value.get<double>());
        case Kind::integer:
            if (!value.is_number_integer()) return false;
            // The same guard as in integer(): the conversion on the next line would make such a
            // value negative.
            if (value.is_number_unsigned() && value.get<unsigned long long>() > 9223372036854775807ULL) return false;
            return within(l, static_cast<double>(value.get<long long>()));
        case Kind::choice:
            if (!value.is_string()) return false;
            for (std::string_view c : l.choices)
                if (c == value.get_ref<const std::string&>()) return true;
            return false;
        case Kind::text: return value.is_string();
        // The profile table has rows of the four kinds above only. A row of another kind would
        // refuse every value until it gets a case both here and in right_kind().
        default: return false;
    }
}

// Called after fits() has failed, to choose the exception: true means that the JSON type was right
// and the value itself was at fault.
bool right_kind(const Limit& l, const Json& value) {
    switch (l.kind) {
        case Kind::number: return value.is_number();
        case Kind::integer: return value.is_number_integer();
        case Kind::choice:
        case Kind::text: return value.is_string();
        default: return false;
    }
}

}  // namespace

const Limit* find_profile_key(std::string_view key) {
    for (const Limit& l : profile_table())
        if (l.key == key) return &l;
    return nullptr;
}

void check_profile_value(std::string_view where, std::string_view key, const Json& value) {
    const Limit* l = find_profile_key(key);
    if (!l) throw errors::ValueError(std::string(where) + ": unknown key " + pynum::quote_text(key));
    // The message is built only for a refused value. For safe_z, 200000 is a number above the
    // limit and gives ValueError, while the text "5" gives TypeError.
    if (fits(*l, value)) return;
    // The profile's own key is shown, not the request key whose limits it borrows, so the reader
    // can find it in the file.
    const std::string text = std::string(where) + ": " + refusal(key, *l, value_text(value));
    if (!right_kind(*l, value)) throw errors::TypeError(text);
    throw errors::ValueError(text);
}

}  // namespace murvane::request_limits
