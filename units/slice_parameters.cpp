/*
 * Turns loosely typed settings and profile JSON into the parameters of two slicer calls, one for
 * meshes and one for drawings. slice_inputs gathers what both routes share, and a builder copies
 * it, together with settings and profile values, into a parameter struct that keeps many values as
 * raw JSON. From that struct named_values gives a map of names to unconverted values, while
 * for_bridge converts the fields to the slicer's types and throws on a value that does not fit. A
 * field added to a struct therefore has to be set in its builder and carried in both of these. For
 * drawings contour_dxf_values runs first, because its map becomes part of the struct.
 */
#include "units/slice_parameters.h"

#include <cmath>

#include <QStringList>
#include <QVariant>

#include "core/errors.h"
#include "core/pynum.h"
#include "engine/slicer_adapter.h"
#include "gui_base/qt_text.h"
#include "ui/right_panel.h"

namespace murvane::main {

using json_io::Json;

namespace {

// A settings entry, or the row's default when the key is absent.
Json setting_or(const Json& settings, const char* key, Json fallback) {
    // Only a missing key, or settings that are not an object, gives the fallback. A stored null is
    // returned as it is: with no "wall_count" the caller gets its default of 1, but with
    // "wall_count": null it gets null, which as_int later refuses.
    if (settings.is_object())
        if (const auto it = settings.find(key); it != settings.end()) return *it;
    return fallback;
}

// A settings entry that may carry no value: absent or null gives none.
std::optional<Json> optional_setting(const Json& settings, const char* key) {
    // Differs from setting_or in that a stored null counts as no value, so for_bridge can pass the
    // field on as unset instead of failing on it.
    if (settings.is_object())
        if (const auto it = settings.find(key); it != settings.end() && !it->is_null()) return *it;
    return std::nullopt;
}

// None becomes a JSON null, which keeps the key in the named values instead of dropping it.
Json optional_value(const std::optional<Json>& value) { return value ? *value : Json(); }

// Serves optionals of plain types such as the script text. For an optional that holds Json the
// overload above is chosen, since a non-template function wins over an equally good template.
template <class T>
Json optional_value(const std::optional<T>& value) {
    return value ? Json(*value) : Json();
}

// ---- conversions as the bridge takes its parameters ----

[[noreturn]] void not_a_number(const char* name, const char* kind, const Json& v) {
    // Follows the wording of Python's own conversion errors, with the setting's name in front. A
    // null for safe_z_mm reads "safe_z_mm: float() argument must be a string or a real number, not
    // 'NoneType'"; other types appear under their JSON names, such as array or object.
    throw errors::TypeError(std::string(name) + ": " + kind + "() argument must be a string or a real number, not '" +
                            (v.is_null() ? std::string("NoneType") : std::string(v.type_name())) + "'");
}

// Accepts numbers, booleans as 1 or 0, and text that parses as a number. Null, arrays and objects
// throw a TypeError that names the setting, so a field that may be empty has to go through
// as_optional_float instead.
double as_float(const Json& v, const char* name) {
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string()) return pynum::parse_float(v.get<std::string>());
    not_a_number(name, "float", v);
}

// Null is the only input that gives none; everything else follows as_float, errors included.
std::optional<double> as_optional_float(const Json& v, const char* name) {
    if (v.is_null()) return std::nullopt;
    return as_float(v, name);
}

// Folds two kinds of emptiness into one: an optional without a value and an optional holding a
// JSON null both give none.
std::optional<double> as_optional_float(const std::optional<Json>& v, const char* name) {
    return v ? as_optional_float(*v, name) : std::nullopt;
}

// Integers are taken directly, without a detour through double, which could not hold every large
// value exactly. Other numbers are range-checked first, booleans become 1 or 0, and text is
// stripped of surrounding blanks before parsing. Null, arrays and objects throw, so an integer
// field has no unset state here.
long long as_int(const Json& v, const char* name) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number()) {
        // The bare conversion text would not say which setting holds the value.
        const double d = v.get<double>();
        // The limit lies just under 2^63, about 9.223e18, so a double that passes fits in a long
        // long. The finiteness test is needed separately because a NaN compares false with any
        // limit and would otherwise slip through.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            throw errors::ValueError(std::string(name) + " must be a whole number, got " + pynum::repr(d));
        return pynum::trunc_int(d);
    }
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) return pynum::parse_int(pynum::strip(v.get<std::string>()));
    not_a_number(name, "int", v);
}

// Text as given; none becomes empty so the bridge's own default applies.
std::string as_text(const Json& v) {
    // Strings are returned directly because dump() would wrap them in quotes. Floats use the
    // Python-style repr, and what remains is written as JSON: 3 gives "3" and true gives "true".
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return std::string();
    if (v.is_number_float()) return pynum::repr(v.get<double>());
    return v.dump();
}

// Keeps the order of the items, which matters for a print sequence. An empty list gives an empty
// array, not null.
Json list_of(const QVariantList& items) {
    Json out = Json::array();
    for (const QVariant& item : items) out.push_back(qt_text::to_json(item));
    return out;
}

// The 21 drawing settings copied into the drawing parameter map, in its order.
constexpr const char* DXF_SETTINGS[] = {
    "layers", "layer_height", "first_layer_height", "vase_mode", "layer_rotation_deg", "layer_rotation_mode",
    "layer_shift_x_mm", "layer_shift_y_mm", "layer_shift_mode", "layer_shape_mode", "layer_shape_amount_mm",
    "layer_shape_waves", "bead_width", "flow_multiplier", "print_feedrate", "group_mode", "group_order", "order",
    "seam_mode", "bounds_mode", "drop_tiny_contours",
};

// Returns a reference into the map, so the map has to outlive its use. A map that is not an object
// is treated like one lacking the key and throws a KeyError with the quoted name. A key whose
// value is null counts as present; whether null is acceptable is decided later by the conversion.
const Json& required_entry(const Json& map, const char* key) {
    if (map.is_object())
        if (const auto it = map.find(key); it != map.end()) return *it;
    throw errors::KeyError(pynum::quote_text(key));
}

}  // namespace

const Json& required_profile_value(const Json& profile, const char* key) { return required_entry(profile, key); }

// Leaves the time, output and memory limits untouched: they are not part of the project settings,
// and the caller has to set them before passing the result to a builder.
SliceInputs slice_inputs(const project_settings::ProjectSettings& settings, const PostprocessorRuntime& runtime) {
    SliceInputs in;
    in.runtime = runtime;
    in.workspace_x = settings.workspace_x;
    in.workspace_y = settings.workspace_y;
    in.workspace_z = settings.workspace_z;
    // An empty origin in the project is replaced here, so both routes receive "front_left" in its
    // place.
    in.workspace_origin = settings.zero_origin.empty() ? std::string("front_left") : settings.zero_origin;
    return in;
}

// ---------------------------------------------------------------- mesh route

MeshSliceParameters mesh_slice_parameters(const Json& settings, const Json& profile, const SliceInputs& inputs,
                                          const ui::PlacementDock& placement) {
    // Takes the stored placement choices from the dock's own record. A caller that holds the
    // document's placement settings, as slice_model does, uses the longer overload directly.
    return mesh_slice_parameters(settings, profile, inputs, placement.record(), placement);
}

// Settings entries have a default or may be unset, whereas profile entries are required and a
// missing one throws a KeyError. The sequence choices have two sources: mode, model order and
// island levels come from the stored record, batch layers and the other island values from the
// dock. Nothing is converted here; that is left to for_bridge.
MeshSliceParameters mesh_slice_parameters(const Json& settings, const Json& profile, const SliceInputs& inputs,
                                          const project_settings::PlacementSettings& stored,
                                          const ui::PlacementDock& placement) {
    // The lambda returns by value, so each field gets its own copy and the struct does not depend
    // on the profile's lifetime.
    const auto p = [&](const char* key) { return required_profile_value(profile, key); };
    MeshSliceParameters m;
    m.machine = inputs.runtime.machine;
    m.layer_height = optional_setting(settings, "layer_height");
    m.first_layer_height = optional_setting(settings, "first_layer_height");
    m.vase_mode = setting_or(settings, "vase_mode", false);
    m.bead_width = optional_setting(settings, "bead_width");
    m.minimum_bead_width = p("minimum_bead_width");
    m.maximum_bead_width = p("maximum_bead_width");
    m.flow_multiplier = optional_setting(settings, "flow_multiplier");
    m.print_feedrate = p("print_feedrate");
    m.travel_feedrate = p("travel_feedrate");
    m.nozzle_path_mode = setting_or(settings, "nozzle_path_mode", "on_contour");
    // The settings key and the bridge name differ here, as they do for nozzle_width,
    // thin_internal_fill, wall_overlap and mesh_repair. Renaming one side must not carry over to
    // the other.
    m.min_segment_length_mm = setting_or(settings, "min_segment_length", 0);
    // A chain of two fallbacks: the nozzle width if its key is present, otherwise the bead width,
    // otherwise 50.0. Settings with only "bead_width": 30 therefore give 30.
    m.nozzle_width_mm = setting_or(settings, "nozzle_width", setting_or(settings, "bead_width", 50.0));
    m.thin_internal_fill_enabled = setting_or(settings, "thin_internal_fill", true);
    m.wall_count = setting_or(settings, "wall_count", 1);
    m.wall_direction = setting_or(settings, "wall_direction", "inside");
    m.wall_overlap_percent = setting_or(settings, "wall_overlap", 0);
    m.repair_mesh = setting_or(settings, "mesh_repair", true);
    m.surface_mode = setting_or(settings, "surface_mode", "perimeters");
    m.workspace_x = inputs.workspace_x;
    m.workspace_y = inputs.workspace_y;
    m.workspace_z = inputs.workspace_z;
    m.workspace_origin = inputs.workspace_origin;
    m.clip_to_workspace = true;
    m.postprocess_script = inputs.runtime.script;
    m.postprocess_sha256 = inputs.runtime.sha256;
    m.postprocess_timeout_seconds = inputs.postprocess_timeout_seconds;
    m.postprocess_output_limit_kb = inputs.postprocess_output_limit_kb;
    m.memory_limit_mb = inputs.memory_limit_mb;
    m.head_left_mm = p("head_left_mm");
    m.head_right_mm = p("head_right_mm");
    m.head_front_mm = p("head_front_mm");
    m.head_back_mm = p("head_back_mm");
    m.head_safety_gap_mm = p("head_safety_gap_mm");
    m.minimum_support_ratio = p("minimum_support_ratio");
    m.safe_z_mm = p("safe_z_mm");
    m.transition_lift_mm = p("transition_lift_mm");
    m.end_z_mm = p("end_z_mm");
    m.pump_start_delay_ms = p("pump_start_delay_ms");
    m.pump_stop_advance_mm = p("pump_stop_advance_mm");
    m.default_s = p("default_s");
    m.extrusion_axis = p("extrusion_axis");
    m.volume_per_axis_mm3 = p("volume_per_axis_mm3");
    m.volume_per_e_mm3 = p("volume_per_e_mm3");
    m.print_sequence_mode = stored.print_sequence_mode;
    // Read from the dock in every sequence mode, unlike the island values further down.
    m.sequence_batch_layers = placement.print_sequence_batch_layers();
    m.model_order = stored.print_order;
    m.adaptive_layer_enabled = setting_or(settings, "adaptive_layer_enabled", false);
    m.adaptive_min_layer_height = setting_or(settings, "adaptive_min_layer_height", 5.0);
    m.adaptive_min_overlap = setting_or(settings, "adaptive_min_overlap", 25.0);
    m.adaptive_height_step = setting_or(settings, "adaptive_height_step", 5.0);
    m.path_direction_mode = p("path_direction_mode");
    m.minimum_seam_spacing_mm = p("minimum_seam_spacing_mm");
    m.minimum_layer_time_s = p("minimum_layer_time_s");
    m.minimum_corner_speed_percent = p("minimum_corner_speed_percent");
    m.maximum_feedrate_step_percent = p("maximum_feedrate_step_percent");
    // In any other mode the dock's island choices are not read.
    const bool islands = stored.print_sequence_mode == "islands";
    if (islands) m.island_sequence_height = placement.island_sequence_height();
    if (islands) m.island_sequence_order = list_of(placement.island_sequence_order());
    // The levels come from the stored record rather than the dock but are held back by the same
    // test, so outside islands mode all three island fields keep the struct's defaults.
    if (islands) m.island_sequence_levels = stored.island_sequence_levels;
    return m;
}

// Lists the request under the bridge's parameter names with values as they were stored: a layer
// height saved as the text "20" stays text here, while for_bridge turns it into 20.0. Unset
// optionals appear as null, so the set of keys is the same for each request.
Json MeshSliceParameters::named_values() const {
    // Starting from an explicit array makes an empty model order appear as [] instead of null.
    Json model_paths = Json::array();
    for (const std::string& path : model_order) model_paths.push_back(path);
    Json out = Json::object();
    out["machine"] = machine;
    out["layer_height"] = optional_value(layer_height);
    out["first_layer_height"] = optional_value(first_layer_height);
    out["vase_mode"] = vase_mode;
    out["bead_width"] = optional_value(bead_width);
    out["minimum_bead_width"] = minimum_bead_width;
    out["maximum_bead_width"] = maximum_bead_width;
    out["flow_multiplier"] = optional_value(flow_multiplier);
    out["print_feedrate"] = print_feedrate;
    out["travel_feedrate"] = travel_feedrate;
    out["nozzle_path_mode"] = nozzle_path_mode;
    out["min_segment_length_mm"] = min_segment_length_mm;
    out["nozzle_width_mm"] = nozzle_width_mm;
    out["thin_internal_fill_enabled"] = thin_internal_fill_enabled;
    out["wall_count"] = wall_count;
    out["wall_direction"] = wall_direction;
    out["wall_overlap_percent"] = wall_overlap_percent;
    out["repair_mesh"] = repair_mesh;
    out["surface_mode"] = surface_mode;
    out["workspace_x"] = workspace_x;
    out["workspace_y"] = workspace_y;
    out["workspace_z"] = workspace_z;
    out["workspace_origin"] = workspace_origin;
    out["clip_to_workspace"] = clip_to_workspace;
    out["postprocess_script"] = optional_value(postprocess_script);
    out["postprocess_sha256"] = optional_value(postprocess_sha256);
    out["postprocess_timeout_seconds"] = postprocess_timeout_seconds;
    out["postprocess_output_limit_kb"] = postprocess_output_limit_kb;
    out["memory_limit_mb"] = memory_limit_mb;
    out["head_left_mm"] = head_left_mm;
    out["head_right_mm"] = head_right_mm;
    out["head_front_mm"] = head_front_mm;
    out["head_back_mm"] = head_back_mm;
    out["head_safety_gap_mm"] = head_safety_gap_mm;
    out["minimum_support_ratio"] = minimum_support_ratio;
    out["safe_z_mm"] = safe_z_mm;
    out["transition_lift_mm"] = transition_lift_mm;
    out["end_z_mm"] = end_z_mm;
    out["pump_start_delay_ms"] = pump_start_delay_ms;
    out["pump_stop_advance_mm"] = pump_stop_advance_mm;
    out["default_s"] = default_s;
    out["extrusion_axis"] = extrusion_axis;
    out["volume_per_axis_mm3"] = volume_per_axis_mm3;
    out["volume_per_e_mm3"] = volume_per_e_mm3;
    out["print_sequence_mode"] = print_sequence_mode;
    out["sequence_batch_layers"] = sequence_batch_layers;
    out["model_order"] = model_paths;
    out["adaptive_layer_enabled"] = adaptive_layer_enabled;
    out["adaptive_min_layer_height"] = adaptive_min_layer_height;
    out["adaptive_min_overlap"] = adaptive_min_overlap;
    out["adaptive_height_step"] = adaptive_height_step;
    out["path_direction_mode"] = path_direction_mode;
    out["minimum_seam_spacing_mm"] = minimum_seam_spacing_mm;
    out["minimum_layer_time_s"] = minimum_layer_time_s;
    out["minimum_corner_speed_percent"] = minimum_corner_speed_percent;
    out["maximum_feedrate_step_percent"] = maximum_feedrate_step_percent;
    out["island_sequence_height"] = optional_value(island_sequence_height);
    out["island_sequence_order"] = island_sequence_order;
    out["island_sequence_levels"] = island_sequence_levels;
    return out;
}

// Produces the typed twin of named_values. The converter chosen for a field decides what null
// means: as_optional_float passes it on as unset, as_text makes it empty text, and as_float and
// as_int throw with the field's name. The struct itself is not changed, so the call can be
// repeated.
slicer_adapter::MeshSliceParameters MeshSliceParameters::for_bridge() const {
    slicer_adapter::MeshSliceParameters b;
    b.machine = machine;
    b.layer_height = as_optional_float(layer_height, "layer_height");
    b.first_layer_height = as_optional_float(first_layer_height, "first_layer_height");
    b.vase_mode = json_io::truthy(vase_mode);
    b.bead_width = as_optional_float(bead_width, "bead_width");
    // Although these profile keys must exist, their value may be null, which leaves the limit
    // unset. The same holds for the maximum width and both feedrates, but not for the head
    // dimensions below.
    b.minimum_bead_width = as_optional_float(minimum_bead_width, "minimum_bead_width");
    b.maximum_bead_width = as_optional_float(maximum_bead_width, "maximum_bead_width");
    b.flow_multiplier = as_optional_float(flow_multiplier, "flow_multiplier");
    b.print_feedrate = as_optional_float(print_feedrate, "print_feedrate");
    b.travel_feedrate = as_optional_float(travel_feedrate, "travel_feedrate");
    b.nozzle_path_mode = as_text(nozzle_path_mode);
    b.min_segment_length_mm = as_float(min_segment_length_mm, "min_segment_length_mm");
    b.nozzle_width_mm = as_float(nozzle_width_mm, "nozzle_width_mm");
    b.thin_internal_fill_enabled = json_io::truthy(thin_internal_fill_enabled);
    b.wall_count = as_int(wall_count, "wall_count");
    b.wall_direction = as_text(wall_direction);
    b.wall_overlap_percent = as_float(wall_overlap_percent, "wall_overlap_percent");
    b.repair_mesh = json_io::truthy(repair_mesh);
    b.surface_mode = as_text(surface_mode);
    b.workspace_x = workspace_x;
    b.workspace_y = workspace_y;
    b.workspace_z = workspace_z;
    b.workspace_origin = workspace_origin;
    b.clip_to_workspace = clip_to_workspace;
    // This and the neighbouring workspace and limit fields already have their final types, so they
    // are copied without conversion.
    b.postprocess_script = postprocess_script;
    b.postprocess_sha256 = postprocess_sha256;
    b.postprocess_timeout_seconds = postprocess_timeout_seconds;
    b.postprocess_output_limit_kb = postprocess_output_limit_kb;
    b.memory_limit_mb = memory_limit_mb;
    b.head_left_mm = as_float(head_left_mm, "head_left_mm");
    b.head_right_mm = as_float(head_right_mm, "head_right_mm");
    b.head_front_mm = as_float(head_front_mm, "head_front_mm");
    b.head_back_mm = as_float(head_back_mm, "head_back_mm");
    b.head_safety_gap_mm = as_float(head_safety_gap_mm, "head_safety_gap_mm");
    b.minimum_support_ratio = as_float(minimum_support_ratio, "minimum_support_ratio");
    b.safe_z_mm = as_float(safe_z_mm, "safe_z_mm");
    b.transition_lift_mm = as_float(transition_lift_mm, "transition_lift_mm");
    b.end_z_mm = as_float(end_z_mm, "end_z_mm");
    // Taken as a whole number here, as default_s is, whereas the drawing route converts both as
    // floats. The two for_bridge methods cannot simply share their conversion lines.
    b.pump_start_delay_ms = as_int(pump_start_delay_ms, "pump_start_delay_ms");
    b.pump_stop_advance_mm = as_float(pump_stop_advance_mm, "pump_stop_advance_mm");
    b.default_s = as_int(default_s, "default_s");
    b.extrusion_axis = as_text(extrusion_axis);
    b.volume_per_axis_mm3 = as_float(volume_per_axis_mm3, "volume_per_axis_mm3");
    b.volume_per_e_mm3 = as_float(volume_per_e_mm3, "volume_per_e_mm3");
    b.print_sequence_mode = print_sequence_mode;
    b.sequence_batch_layers = sequence_batch_layers;
    // Each path is wrapped as a JSON string, because the bridge takes the order as a list of Json
    // values.
    b.model_order = std::vector<Json>(model_order.begin(), model_order.end());
    b.adaptive_layer_enabled = json_io::truthy(adaptive_layer_enabled);
    b.adaptive_min_layer_height = as_float(adaptive_min_layer_height, "adaptive_min_layer_height");
    b.adaptive_min_overlap = as_float(adaptive_min_overlap, "adaptive_min_overlap");
    b.adaptive_height_step = as_float(adaptive_height_step, "adaptive_height_step");
    b.path_direction_mode = as_text(path_direction_mode);
    b.minimum_seam_spacing_mm = as_float(minimum_seam_spacing_mm, "minimum_seam_spacing_mm");
    b.minimum_layer_time_s = as_float(minimum_layer_time_s, "minimum_layer_time_s");
    b.minimum_corner_speed_percent = as_float(minimum_corner_speed_percent, "minimum_corner_speed_percent");
    b.maximum_feedrate_step_percent = as_float(maximum_feedrate_step_percent, "maximum_feedrate_step_percent");
    b.island_sequence_height = island_sequence_height;
    b.island_sequence_order = island_sequence_order;
    b.island_sequence_levels = island_sequence_levels;
    return b;
}

// ---------------------------------------------------------------- drawing route

Json contour_dxf_values(const Json& settings, const Json& profile) {
    // Collects the drawing-specific part of the request. All 21 listed settings are required, and
    // the first missing one throws a KeyError. With the perimeter limit and the three wall entries
    // added, the finished map holds 25 entries.
    Json values = Json::object();
    for (const char* key : DXF_SETTINGS) values[key] = required_entry(settings, key);
    // Overwrites the value just copied from the settings, so the profile decides: a setting of
    // 1800 and a profile value of 2400 give 2400. The settings key must still exist, because the
    // loop above requires it.
    values["print_feedrate"] = required_profile_value(profile, "print_feedrate");
    values["min_contour_perimeter_mm"] = required_profile_value(profile, "min_contour_perimeter_mm");
    // Walls are fixed on this route: one wall, inside, no overlap. The user's wall settings are
    // not consulted.
    values["wall_count"] = 1;
    values["wall_direction"] = "inside";
    values["wall_overlap_percent"] = 0;
    return values;
}

// Combines the map from contour_dxf_values with the shared inputs and the required profile
// entries. The map is taken by value and moved into the struct, so a caller that no longer needs
// it can hand it over without a copy. The memory limit in the inputs is not used on this route.
ContourSliceParameters contour_slice_parameters(Json dxf_values, const Json& profile, const SliceInputs& inputs) {
    const auto p = [&](const char* key) { return required_profile_value(profile, key); };
    ContourSliceParameters c;
    c.machine = inputs.runtime.machine;
    // The combined drawing already holds every model as placed.
    c.model_move_x = 0.0;
    // Move, rotation and scale stay neutral because any other value would be applied on top of the
    // placement already in the drawing.
    c.model_move_y = 0.0;
    c.model_rotate_z = 0.0;
    c.model_scale = 1.0;
    c.workspace_x = inputs.workspace_x;
    c.workspace_y = inputs.workspace_y;
    c.workspace_z = inputs.workspace_z;
    c.workspace_origin = inputs.workspace_origin;
    c.clip_to_workspace = true;
    c.postprocess_script = inputs.runtime.script;
    c.postprocess_sha256 = inputs.runtime.sha256;
    c.postprocess_timeout_seconds = inputs.postprocess_timeout_seconds;
    c.postprocess_output_limit_kb = inputs.postprocess_output_limit_kb;
    c.safe_z_mm = p("safe_z_mm");
    c.transition_lift_mm = p("transition_lift_mm");
    c.end_z_mm = p("end_z_mm");
    c.nozzle_diameter = p("nozzle_diameter");
    c.travel_feedrate = p("travel_feedrate");
    c.pump_start_delay_ms = p("pump_start_delay_ms");
    c.pump_stop_advance_mm = p("pump_stop_advance_mm");
    c.default_s = p("default_s");
    c.extrusion_axis = p("extrusion_axis");
    c.volume_per_axis_mm3 = p("volume_per_axis_mm3");
    c.volume_per_e_mm3 = p("volume_per_e_mm3");
    c.minimum_layer_time_s = p("minimum_layer_time_s");
    c.minimum_corner_speed_percent = p("minimum_corner_speed_percent");
    c.maximum_feedrate_step_percent = p("maximum_feedrate_step_percent");
    c.dxf_values = std::move(dxf_values);
    return c;
}

// Works like the mesh version, with unconverted values and null for unset optionals, but also
// spreads the drawing map over the top level, so "layers" ends up beside "machine" and not inside
// a nested object.
Json ContourSliceParameters::named_values() const {
    Json out = Json::object();
    out["machine"] = machine;
    out["model_move_x"] = model_move_x;
    out["model_move_y"] = model_move_y;
    out["model_rotate_z"] = model_rotate_z;
    out["model_scale"] = model_scale;
    out["workspace_x"] = workspace_x;
    out["workspace_y"] = workspace_y;
    out["workspace_z"] = workspace_z;
    out["workspace_origin"] = workspace_origin;
    out["clip_to_workspace"] = clip_to_workspace;
    out["postprocess_script"] = optional_value(postprocess_script);
    out["postprocess_sha256"] = optional_value(postprocess_sha256);
    out["postprocess_timeout_seconds"] = postprocess_timeout_seconds;
    out["postprocess_output_limit_kb"] = postprocess_output_limit_kb;
    out["safe_z_mm"] = safe_z_mm;
    out["transition_lift_mm"] = transition_lift_mm;
    out["end_z_mm"] = end_z_mm;
    out["nozzle_diameter"] = nozzle_diameter;
    out["travel_feedrate"] = travel_feedrate;
    out["pump_start_delay_ms"] = pump_start_delay_ms;
    out["pump_stop_advance_mm"] = pump_stop_advance_mm;
    out["default_s"] = default_s;
    out["extrusion_axis"] = extrusion_axis;
    out["volume_per_axis_mm3"] = volume_per_axis_mm3;
    out["volume_per_e_mm3"] = volume_per_e_mm3;
    out["minimum_layer_time_s"] = minimum_layer_time_s;
    out["minimum_corner_speed_percent"] = minimum_corner_speed_percent;
    out["maximum_feedrate_step_percent"] = maximum_feedrate_step_percent;
    // The map's names are disjoint from the named values: its entries only add.
    for (auto it = dxf_values.begin(); it != dxf_values.end(); ++it) out[it.key()] = it.value();
    return out;
}

// Converts in two stages: the struct's own fields are assigned unconditionally, while entries of
// the drawing map are assigned only when present. Map entries can thus be left out one by one
// without losing the bridge's defaults.
slicer_adapter::DxfSliceParameters ContourSliceParameters::for_bridge() const {
    // Returns a reference in either case. The null for an absent key is static so that the
    // reference stays valid after the lambda returns.
    const auto entry = [&](const char* key) -> const Json& {
        static const Json none;
        const auto it = dxf_values.find(key);
        return it == dxf_values.end() ? none : *it;
    };
    // Needed next to entry, which gives null both for an absent key and for a stored null and so
    // cannot tell the two apart.
    const auto has = [&](const char* key) { return dxf_values.contains(key); };
    slicer_adapter::DxfSliceParameters b;
    b.machine = machine;
    b.model_move_x = model_move_x;
    b.model_move_y = model_move_y;
    b.model_rotate_z = model_rotate_z;
    b.model_scale = model_scale;
    b.workspace_x = workspace_x;
    b.workspace_y = workspace_y;
    b.workspace_z = workspace_z;
    b.workspace_origin = workspace_origin;
    b.clip_to_workspace = clip_to_workspace;
    b.postprocess_script = postprocess_script;
    b.postprocess_sha256 = postprocess_sha256;
    b.postprocess_timeout_seconds = postprocess_timeout_seconds;
    b.postprocess_output_limit_kb = postprocess_output_limit_kb;
    b.safe_z_mm = as_float(safe_z_mm, "safe_z_mm");
    b.transition_lift_mm = as_float(transition_lift_mm, "transition_lift_mm");
    b.end_z_mm = as_float(end_z_mm, "end_z_mm");
    b.nozzle_diameter = as_optional_float(nozzle_diameter, "nozzle_diameter");
    b.travel_feedrate = as_optional_float(travel_feedrate, "travel_feedrate");
    // Kept as a float, so a fractional delay such as 250.5 passes through unchanged on this route.
    b.pump_start_delay_ms = as_float(pump_start_delay_ms, "pump_start_delay_ms");
    b.pump_stop_advance_mm = as_float(pump_stop_advance_mm, "pump_stop_advance_mm");
    b.default_s = as_float(default_s, "default_s");
    b.extrusion_axis = as_text(extrusion_axis);
    b.volume_per_axis_mm3 = as_float(volume_per_axis_mm3, "volume_per_axis_mm3");
    b.volume_per_e_mm3 = as_float(volume_per_e_mm3, "volume_per_e_mm3");
    b.minimum_layer_time_s = as_float(minimum_layer_time_s, "minimum_layer_time_s");
    b.minimum_corner_speed_percent = as_float(minimum_corner_speed_percent, "minimum_corner_speed_percent");
    b.maximum_feedrate_step_percent = as_float(maximum_feedrate_step_percent, "maximum_feedrate_step_percent");

    // Entries of the map; an absent one keeps the bridge's default.
    if (has("layers") && !entry("layers").is_null()) b.layers = as_int(entry("layers"), "layers");
    // A stored null counts as a value here: it replaces the bridge's default with "unset". For
    // layers above, null leaves the default in place, since as_int would throw on it. The two
    // heights, bead width, flow multiplier and print feedrate all follow the rule used here.
    if (has("layer_height")) b.layer_height = as_optional_float(entry("layer_height"), "layer_height");
    if (has("first_layer_height")) b.first_layer_height = as_optional_float(entry("first_layer_height"), "first_layer_height");
    if (has("vase_mode")) b.vase_mode = json_io::truthy(entry("vase_mode"));
    // Unlike the optional fields, a null here throws with the setting's name; the shift distances,
    // shape amount and shape waves behave the same way.
    if (has("layer_rotation_deg")) b.layer_rotation_deg = as_float(entry("layer_rotation_deg"), "layer_rotation_deg");
    if (has("layer_rotation_mode")) b.layer_rotation_mode = as_text(entry("layer_rotation_mode"));
    if (has("layer_shift_x_mm")) b.layer_shift_x_mm = as_float(entry("layer_shift_x_mm"), "layer_shift_x_mm");
    if (has("layer_shift_y_mm")) b.layer_shift_y_mm = as_float(entry("layer_shift_y_mm"), "layer_shift_y_mm");
    if (has("layer_shift_mode")) b.layer_shift_mode = as_text(entry("layer_shift_mode"));
    if (has("layer_shape_mode")) b.layer_shape_mode = as_text(entry("layer_shape_mode"));
    if (has("layer_shape_amount_mm"))
        b.layer_shape_amount_mm = as_float(entry("layer_shape_amount_mm"), "layer_shape_amount_mm");
    if (has("layer_shape_waves")) b.layer_shape_waves = as_float(entry("layer_shape_waves"), "layer_shape_waves");
    if (has("bead_width")) b.bead_width = as_optional_float(entry("bead_width"), "bead_width");
    if (has("flow_multiplier")) b.flow_multiplier = as_optional_float(entry("flow_multiplier"), "flow_multiplier");
    if (has("print_feedrate")) b.print_feedrate = as_optional_float(entry("print_feedrate"), "print_feedrate");
    // A text entry holding null is still assigned, as empty text from as_text; only a missing key
    // skips the assignment.
    if (has("group_mode")) b.group_mode = as_text(entry("group_mode"));
    if (has("group_order")) b.group_order = as_text(entry("group_order"));
    if (has("order")) b.order = as_text(entry("order"));
    if (has("seam_mode")) b.seam_mode = as_text(entry("seam_mode"));
    if (has("bounds_mode")) b.bounds_mode = as_text(entry("bounds_mode"));
    if (has("drop_tiny_contours")) b.drop_tiny_contours = json_io::truthy(entry("drop_tiny_contours"));
    if (has("min_contour_perimeter_mm"))
        b.min_contour_perimeter_mm = as_float(entry("min_contour_perimeter_mm"), "min_contour_perimeter_mm");
    // With a map built by contour_dxf_values this is 1, and the two wall entries after it are
    // "inside" and 0. The presence tests matter for a map filled in some other way.
    if (has("wall_count")) b.wall_count = as_int(entry("wall_count"), "wall_count");
    if (has("wall_direction")) b.wall_direction = as_text(entry("wall_direction"));
    if (has("wall_overlap_percent"))
        b.wall_overlap_percent = as_float(entry("wall_overlap_percent"), "wall_overlap_percent");
    return b;
}

}  // namespace murvane::main
