/*
 * Carries the settings form's values between a plain record and JSON, in three flows that share
 * small helpers. Saving goes through settings_tree, which writes nine groups and stores some
 * choices as captions in the form's language. Restoring goes through read_settings_tree:
 * settings_groups first brings a grouped or flat tree to one shape, then the group readers change
 * the record field by field, keeping a field whose key is missing or null except where a default
 * is set explicitly. Slicing goes through slicing_values, which flattens the record into one
 * object that holds item data instead of captions. The functions keep no state between calls;
 * conversion failures leave as exceptions.
 */
#include "core/project_settings.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

#include "core/errors.h"
#include "core/pynum.h"

namespace murvane::project_settings {

using json_io::truthy;

namespace {

// The stored value under key, or nullptr when the key is missing.
const Json* find(const Json& group, const char* key) {
    // The returned pointer refers into group itself, so it stays valid only while group lives and
    // is not changed.
    const auto it = group.find(key);
    return it == group.end() ? nullptr : &*it;
}

// Present and not null.
const Json* given(const Json& group, const char* key) {
    // Used where a null must count as absent before at() is called; the field readers use find and
    // test for null themselves.
    const Json* value = find(group, key);
    return value && !value->is_null() ? value : nullptr;
}

// str() of a stored value.
std::string py_str(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_null()) return "None";
    // Real numbers keep their point: a stored 50.0 becomes "50.0", not "50".
    if (value.is_number_float()) return pynum::repr(value.get<double>());
    return json_io::dumps_line(value);
}

// A number a spin box takes as it is; text, lists and objects are refused.
double spin_number(const Json& value, const char* what) {
    // Booleans need their own test because is_number() is false for them in the JSON library.
    if (value.is_number() || value.is_boolean()) return json_io::py_float(value, what);
    throw errors::TypeError(std::string(what) + ": a number is expected, not '" + json_io::py_type_name(value) + "'");
}

// The target is assigned only after spin_number has returned, so a refused value leaves the old
// number in place.
void read_real(double& target, const Json* value, const char* what) {
    if (value && !value->is_null()) target = spin_number(*value, what);
}

// A whole-number field takes a real number rounded to the nearest whole, halves to even; its own
// range applies when the form shows it.
void read_whole(std::int64_t& target, const Json* value, const char* what) {
    if (!value || value->is_null()) return;
    double number = spin_number(*value, what);
    // This test has to precede the clamp: std::clamp hands NaN through unchanged, whereas
    // infinities are brought to the int limits.
    if (std::isnan(number)) throw errors::ValueError(std::string(what) + ": cannot convert float NaN to integer");
    number = std::clamp(number, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX));
    // After the clamp round_int cannot overflow. Examples: 2.5 gives 2, 3.5 gives 4, and 1e12
    // arrives here as 2147483647.
    target = pynum::round_int(number);
}

// Accepts a value of whatever kind and leaves its meaning to truthy, so there is no type check
// here as there is for numbers.
void read_flag(bool& target, const Json* value) {
    if (value && !value->is_null()) target = truthy(*value);
}

// A field that is text in the form may be stored as a number; py_str turns it into text instead of
// refusing it.
void read_text(std::string& target, const Json* value) {
    if (value && !value->is_null()) target = py_str(*value);
}

// A stored mode word of the field's list selects it; anything else changes nothing.
void read_mode(std::string& target, std::span<const char* const> modes, const Json* value) {
    // A value of the wrong kind is ignored here, not reported, unlike in the number readers.
    if (!value || !value->is_string()) return;
    const std::string& word = value->get_ref<const std::string&>();
    // The mode lists hold no empty word, so reading can never bring a mode field into the empty
    // state that mode_word rejects.
    if (std::any_of(modes.begin(), modes.end(), [&](const char* mode) { return word == mode; })) target = word;
}

// A stored choice: its item data first, then the caption of the form's language.
void read_choice(std::string& target, std::span<const Choice> choices, const Json* value, const Captions& captions) {
    // Unlike read_caption, this tries the item data and then only the form's own language. A
    // stored "outside" is found in the first pass; a translated caption is found in the second. A
    // value matching neither leaves the target as it was.
    if (!value || value->is_null()) return;
    if (value->is_string()) {
        const std::string& data = value->get_ref<const std::string&>();
        for (const Choice& choice : choices)
            if (data == choice.data) {
                target = data;
                return;
            }
    }
    // Values that are not strings skip the data pass and are compared with the captions by their
    // text form.
    const std::string text = py_str(*value);
    for (const Choice& choice : choices)
        if (captions.caption(choice.caption_key) == text) {
            target = choice.data;
            return;
        }
}

// Caption choices store the caption of the language of the moment of saving. A caption is
// matched in the form's language first, then in either language, so a project saved in one
// language keeps its choice when opened in the other.
void read_caption(std::string& target, std::span<const Choice> choices, const Json* value, const char* key_prefix,
                  const Captions& captions) {
    // Item data itself is not compared: a stored "rows" selects something only if some caption
    // reads exactly so.
    if (!value || value->is_null()) return;
    const std::string text = py_str(*value);
    // The form's language gets a full pass of its own, so a caption that exists in both languages
    // for different items resolves to the form's meaning.
    for (const Choice& choice : choices)
        if (captions.caption(choice.caption_key) == text) {
            target = choice.data;
            return;
        }
    // The second pass rebuilds the translation key from prefix and data instead of using
    // caption_key. With "choice_" and "snake-rows" the text is "choice_snake-rows", and after the
    // replacement "choice_snake_rows". A new item's caption_key must follow the same pattern, or
    // its caption will be found in the form's language only.
    for (const Choice& choice : choices) {
        std::string key = std::string(key_prefix) + choice.data;
        std::replace(key.begin(), key.end(), '-', '_');
        // The test of captions.text comes first because calling an empty std::function throws;
        // without a text function only the pass above can match, against the bare keys.
        if (captions.text && (captions.text("ru", key) == text || captions.text("en", key) == text)) {
            target = choice.data;
            return;
        }
    }
}

// The inverse of read_caption's first pass, used when saving.
std::string caption_of(std::span<const Choice> choices, const std::string& data, const Captions& captions) {
    for (const Choice& choice : choices)
        if (data == choice.data) return captions.caption(choice.caption_key);
    // Empty data, meaning no current item, ends here as an empty text, as does data outside the
    // list.
    return {};
}

// Only an empty text is replaced; a non-empty word passes through without being checked against a
// list.
std::string or_fallback(const std::string& data, const char* fallback) { return data.empty() ? fallback : data; }

// The mode word of a field that has a current item; an empty one is an index outside the list.
const std::string& mode_word(const std::string& word) {
    // The throw ends settings_tree before it returns, so its caller never gets a partly filled
    // tree.
    if (word.empty()) throw errors::IndexError("list index out of range");
    return word;
}

// The flat layout's names of the mesh and placement settings, with the value a missing key gives.
struct FlatKey {
    // The name the group readers look up, for example "layer_height"; flat below is the name in
    // the older layout, here "mesh_layer_height".
    const char* working;
    const char* flat;
    // A null here makes the later reader keep the record's value, while a real default overwrites
    // it.
    Json missing;
};

// Renames the listed keys of a flat tree into a group that looks like a grouped one, so the
// readers need no second version.
Json flat_group(const Json& tree, std::initializer_list<FlatKey> keys) {
    Json group = Json::object();
    for (const FlatKey& key : keys) {
        const Json* value = find(tree, key.flat);
        // The default applies to an absent key only. A key stored as null is copied as null, so
        // the field then keeps its value.
        group[key.working] = value ? *value : key.missing;
    }
    return group;
}

}  // namespace

// Each group is built on its own and moved into the tree at the end. Fields with no current item
// follow three policies: rotation and shape modes throw, or_fallback fields get a default word,
// and caption fields are stored as an empty text.
Json settings_tree(const ProjectSettings& s, const Captions& captions) {
    // Keeps whole-number fields as JSON integers, so 5 layers are written as 5 and not as 5.0.
    auto whole = [](std::int64_t value) { return Json(value); };

    Json project = Json::object();
    project["layers"] = whole(s.layers);
    project["dxf_layer_height"] = s.dxf_layer_height;
    project["dxf_wall_count"] = whole(s.dxf_wall_count);
    project["dxf_wall_overlap"] = whole(s.dxf_wall_overlap);
    project["dxf_wall_direction"] = or_fallback(s.dxf_wall_direction, "inside");
    project["layer_rotation_deg"] = s.layer_rotation_deg;
    project["layer_rotation_mode"] = mode_word(s.layer_rotation_mode);
    project["layer_shift_x_mm"] = s.layer_shift_x_mm;
    project["layer_shift_y_mm"] = s.layer_shift_y_mm;
    // The record has no field for this; the word is constant and read_form_groups does not read it
    // back.
    project["layer_shift_mode"] = "one_direction";
    project["layer_shape_mode"] = mode_word(s.layer_shape_mode);
    project["layer_shape_amount_mm"] = s.layer_shape_amount_mm;
    project["layer_shape_waves"] = whole(s.layer_shape_waves);

    Json mesh = Json::object();
    mesh["layer_height"] = s.mesh_layer_height;
    mesh["adaptive_layer_enabled"] = s.adaptive_layer_enabled;
    mesh["adaptive_min_layer_height"] = s.adaptive_min_layer_height;
    mesh["adaptive_min_overlap"] = s.adaptive_min_overlap;
    mesh["adaptive_height_step"] = s.adaptive_height_step;
    mesh["minimum_support_ratio"] = s.minimum_support_ratio;
    mesh["maximum_overhang_angle_deg"] = s.maximum_overhang_angle_deg;
    mesh["nozzle_path_mode"] = or_fallback(s.nozzle_path_mode, "on_contour");
    mesh["min_segment_length"] = s.min_segment_length;
    mesh["wall_count"] = whole(s.mesh_wall_count);
    mesh["wall_overlap"] = whole(s.mesh_wall_overlap);
    mesh["wall_direction"] = or_fallback(s.mesh_wall_direction, "inside");
    mesh["repair_mesh"] = s.mesh_repair;
    mesh["surface_mode"] = or_fallback(s.surface_mode, "perimeters");

    Json machine = Json::object();
    machine["workspace_x"] = s.workspace_x;
    machine["workspace_y"] = s.workspace_y;
    machine["workspace_z"] = s.workspace_z;
    machine["zero_origin"] = or_fallback(s.zero_origin, "front_left");
    machine["safe_z"] = s.safe_z;
    machine["controller"] = s.controller;
    machine["axes"] = s.axes;

    Json nozzle = Json::object();
    nozzle["diameter"] = s.nozzle_diameter;
    nozzle["bead_width"] = s.bead_width;

    Json material = Json::object();
    material["flow_multiplier"] = s.flow_multiplier;
    material["density"] = s.density;
    material["pump_delay"] = whole(s.pump_delay);

    Json process = Json::object();
    process["speed"] = s.speed;
    // These four store translated text, so the same record gives different trees in different
    // languages. They have to be restored with read_caption, since read_choice would miss captions
    // of the other language.
    process["grouping"] = caption_of(GROUPING_CHOICES, s.grouping, captions);
    process["group_order"] = caption_of(GROUP_ORDER_CHOICES, s.group_order, captions);
    process["contour_order"] = caption_of(CONTOUR_ORDER_CHOICES, s.contour_order, captions);
    process["seam"] = caption_of(SEAM_CHOICES, s.seam, captions);
    // Stored as item data, independent of language, although it stands among the caption fields;
    // read_choice is its counterpart.
    process["path_direction_mode"] = or_fallback(s.path_direction_mode, "optimized");
    process["minimum_seam_spacing_mm"] = s.minimum_seam_spacing;
    process["drop_tiny_contours"] = s.drop_tiny;

    Json postprocessor = Json::object();
    postprocessor["bounds_mode"] = caption_of(BOUNDS_CHOICES, s.bounds_mode, captions);
    postprocessor["commands"] = s.commands;
    postprocessor["calibration"] = s.calibration;

    // Placement values are written as the record holds them, without fallbacks, and
    // read_settings_tree does not put them back.
    const PlacementSettings& p = s.placement;
    Json placement = Json::object();
    placement["distance"] = p.distance;
    placement["mode"] = p.mode;
    placement["auto_rotate"] = p.auto_rotate;
    placement["copy_count"] = whole(p.copy_count);
    placement["uniform_scale"] = p.uniform_scale;
    placement["print_sequence_mode"] = p.print_sequence_mode;
    // Started as an array so that an empty order is written as [] and not as null.
    Json order = Json::array();
    for (const std::string& path : p.print_order) order.push_back(path);
    placement["print_order"] = std::move(order);
    placement["island_sequence_levels"] = p.island_sequence_levels;
    // Nested pairs whose first element is a string build an object in this JSON library, not a
    // list of lists.
    placement["mirror_axes"] = {{"x", p.mirror_x}, {"y", p.mirror_y}, {"z", p.mirror_z}};

    Json interface_group = Json::object();
    interface_group["theme"] = s.interface_settings.theme;
    interface_group["language"] = s.interface_settings.language;

    Json tree = Json::object();
    tree["project"] = std::move(project);
    tree["mesh"] = std::move(mesh);
    tree["machine"] = std::move(machine);
    tree["nozzle"] = std::move(nozzle);
    tree["material"] = std::move(material);
    tree["process"] = std::move(process);
    tree["postprocessor"] = std::move(postprocessor);
    tree["placement"] = std::move(placement);
    tree["interface"] = std::move(interface_group);
    return tree;
}

// Throws before any record is touched, because it works on the tree alone and returns a new set of
// groups.
SettingsGroups settings_groups(const Json& tree) {
    if (!tree.is_object()) throw errors::TypeError("project settings must be an object");
    static const char* const kGroups[] = {"project", "mesh", "machine", "nozzle", "material",
                                          "process", "postprocessor", "placement", "interface"};
    // Only these four keys decide, and their mere presence counts, even with a null value. A tree
    // with just a "process" object is taken as flat.
    const bool grouped =
        tree.contains("project") || tree.contains("mesh") || tree.contains("machine") || tree.contains("placement");
    std::map<std::string, Json> groups;
    if (grouped) {
        for (const char* name : kGroups) {
            const Json* value = find(tree, name);
            // A value that truthy rejects, such as null, reads as an empty group; a truthy value
            // that is not an object is an error.
            if (!value || !truthy(*value)) {
                groups[name] = Json::object();
            } else if (!value->is_object()) {
                throw errors::TypeError(std::string("settings group '") + name + "' must be an object, not '" +
                                        json_io::py_type_name(*value) + "'");
            } else {
                groups[name] = *value;
            }
        }
    } else {
        // Most flat keys have the names the groups use, so each group can simply be the whole
        // tree: "speed" is found through process just as in a grouped file. Mesh and placement are
        // replaced below because some of their flat names differ.
        for (const char* name : kGroups) groups[name] = tree;
        // Entries with a value reset the field when the key is absent: a flat tree without
        // "adaptive_min_overlap" sets it to 25.0. Entries with nullptr leave the record alone.
        groups["mesh"] = flat_group(tree, {{"layer_height", "mesh_layer_height", nullptr},
                                           {"adaptive_layer_enabled", "adaptive_layer_enabled", false},
                                           {"adaptive_min_layer_height", "adaptive_min_layer_height", 5.0},
                                           {"adaptive_min_overlap", "adaptive_min_overlap", 25.0},
                                           {"adaptive_height_step", "adaptive_height_step", 5.0},
                                           {"minimum_support_ratio", "minimum_support_ratio", 0.1},
                                           {"maximum_overhang_angle_deg", "maximum_overhang_angle_deg", 45.0},
                                           {"nozzle_path_mode", "nozzle_path_mode", "on_contour"},
                                           {"min_segment_length", "min_segment_length", 0.25},
                                           {"wall_count", "mesh_wall_count", nullptr},
                                           {"wall_overlap", "mesh_wall_overlap", nullptr},
                                           {"wall_direction", "mesh_wall_direction", nullptr},
                                           {"repair_mesh", "mesh_repair", nullptr},
                                           {"surface_mode", "surface_mode", nullptr}});
        groups["placement"] = flat_group(tree, {{"distance", "placement_distance", nullptr},
                                                {"mode", "placement_mode", nullptr},
                                                {"auto_rotate", "placement_auto_rotate", nullptr}});
    }
    // The order must follow the members of SettingsGroups. They all have the same type, so a
    // swapped pair would compile and send settings to the wrong reader.
    return {std::move(groups["project"]), std::move(groups["mesh"]),          std::move(groups["machine"]),
            std::move(groups["nozzle"]),  std::move(groups["material"]),      std::move(groups["process"]),
            std::move(groups["postprocessor"]), std::move(groups["placement"]), std::move(groups["interface"])};
}

// There is no rollback when a value throws, so a caller that needs all or nothing has to read into
// a copy. The captions must be those of the form's current language, not of the language stored in
// the tree.
void read_form_groups(ProjectSettings& s, const SettingsGroups& groups, const Captions& captions) {
    const Json& project = groups.project;
    const Json& mesh = groups.mesh;
    const Json& machine = groups.machine;

    // Drawing route.
    read_whole(s.layers, find(project, "layers"), "layers");
    read_real(s.dxf_layer_height, find(project, "dxf_layer_height"), "dxf_layer_height");
    read_whole(s.dxf_wall_count, find(project, "dxf_wall_count"), "dxf_wall_count");
    read_whole(s.dxf_wall_overlap, find(project, "dxf_wall_overlap"), "dxf_wall_overlap");
    // The drawing list has a single item, so a stored "outside" matches nothing and the field
    // keeps its value.
    read_choice(s.dxf_wall_direction, DRAWING_WALL_DIRECTION_CHOICES, find(project, "dxf_wall_direction"), captions);
    read_real(s.layer_rotation_deg, find(project, "layer_rotation_deg"), "layer_rotation_deg");
    read_mode(s.layer_rotation_mode, LAYER_ROTATION_MODES, find(project, "layer_rotation_mode"));
    read_real(s.layer_shift_x_mm, find(project, "layer_shift_x_mm"), "layer_shift_x_mm");
    read_real(s.layer_shift_y_mm, find(project, "layer_shift_y_mm"), "layer_shift_y_mm");
    read_mode(s.layer_shape_mode, LAYER_SHAPE_MODES, find(project, "layer_shape_mode"));
    read_real(s.layer_shape_amount_mm, find(project, "layer_shape_amount_mm"), "layer_shape_amount_mm");
    read_whole(s.layer_shape_waves, find(project, "layer_shape_waves"), "layer_shape_waves");

    // Mesh route.
    read_real(s.mesh_layer_height, find(mesh, "layer_height"), "layer_height");
    read_flag(s.adaptive_layer_enabled, find(mesh, "adaptive_layer_enabled"));
    read_real(s.adaptive_min_layer_height, find(mesh, "adaptive_min_layer_height"), "adaptive_min_layer_height");
    read_real(s.adaptive_min_overlap, find(mesh, "adaptive_min_overlap"), "adaptive_min_overlap");
    read_real(s.adaptive_height_step, find(mesh, "adaptive_height_step"), "adaptive_height_step");
    read_real(s.minimum_support_ratio, find(mesh, "minimum_support_ratio"), "minimum_support_ratio");
    read_real(s.maximum_overhang_angle_deg, find(mesh, "maximum_overhang_angle_deg"), "maximum_overhang_angle_deg");
    {
        // Unlike other choices, a missing key here sets "on_contour" instead of keeping the value;
        // a stored null still keeps it, because value is then not nullptr.
        const Json* value = find(mesh, "nozzle_path_mode");
        // Has to be a named object: read_choice receives its address.
        const Json fallback = "on_contour";
        read_choice(s.nozzle_path_mode, NOZZLE_PATH_CHOICES, value ? value : &fallback, captions);
    }
    {
        // Older projects kept a real minimum segment length; anything above 2 mm is taken as the
        // old default.
        const Json* value = find(mesh, "min_segment_length");
        // A missing key sets 0.25 instead of keeping the value, and a stored null goes to py_float
        // instead of being skipped.
        double length = value ? json_io::py_float(*value, "min_segment_length") : 0.25;
        // The limit itself is kept: 2.0 stays 2.0, while 2.5 becomes 0.25.
        if (length > 2.0) length = 0.25;
        s.min_segment_length = length;
    }
    read_whole(s.mesh_wall_count, find(mesh, "wall_count"), "wall_count");
    read_whole(s.mesh_wall_overlap, find(mesh, "wall_overlap"), "wall_overlap");
    read_choice(s.mesh_wall_direction, WALL_DIRECTION_CHOICES, find(mesh, "wall_direction"), captions);
    read_flag(s.mesh_repair, find(mesh, "repair_mesh"));
    read_choice(s.surface_mode, SURFACE_CHOICES, find(mesh, "surface_mode"), captions);

    // Machine: the three sizes only together; those read before a bad one stay read.
    if (given(machine, "workspace_x") && given(machine, "workspace_y") && given(machine, "workspace_z")) {
        // All three keys are known to be present here, so at() cannot fail; if one is missing or
        // null, none of the sizes changes.
        s.workspace_x = json_io::py_float(machine.at("workspace_x"), "workspace_x");
        s.workspace_y = json_io::py_float(machine.at("workspace_y"), "workspace_y");
        s.workspace_z = json_io::py_float(machine.at("workspace_z"), "workspace_z");
    }
    read_mode(s.zero_origin, ZERO_ORIGIN_MODES, find(machine, "zero_origin"));
    read_text(s.safe_z, find(machine, "safe_z"));
    read_text(s.controller, find(machine, "controller"));
    read_text(s.axes, find(machine, "axes"));

    // Nozzle, material, process.
    read_real(s.nozzle_diameter, find(groups.nozzle, "diameter"), "diameter");
    read_real(s.bead_width, find(groups.nozzle, "bead_width"), "bead_width");
    read_real(s.flow_multiplier, find(groups.material, "flow_multiplier"), "flow_multiplier");
    read_real(s.density, find(groups.material, "density"), "density");
    read_whole(s.pump_delay, find(groups.material, "pump_delay"), "pump_delay");
    const Json& process = groups.process;
    read_real(s.speed, find(process, "speed"), "speed");
    // The prefix must reproduce the keys in the choice table, which is why the bounds mode further
    // down passes "bounds_" instead.
    read_caption(s.grouping, GROUPING_CHOICES, find(process, "grouping"), "choice_", captions);
    read_caption(s.group_order, GROUP_ORDER_CHOICES, find(process, "group_order"), "choice_", captions);
    read_caption(s.contour_order, CONTOUR_ORDER_CHOICES, find(process, "contour_order"), "choice_", captions);
    read_caption(s.seam, SEAM_CHOICES, find(process, "seam"), "choice_", captions);
    read_choice(s.path_direction_mode, PATH_DIRECTION_CHOICES, find(process, "path_direction_mode"), captions);
    read_real(s.minimum_seam_spacing, find(process, "minimum_seam_spacing_mm"), "minimum_seam_spacing_mm");
    read_flag(s.drop_tiny, find(process, "drop_tiny_contours"));

    // Postprocessor.
    read_caption(s.bounds_mode, BOUNDS_CHOICES, find(groups.postprocessor, "bounds_mode"), "bounds_", captions);
    read_text(s.commands, find(groups.postprocessor, "commands"));
    read_text(s.calibration, find(groups.postprocessor, "calibration"));
}

void read_interface_group(InterfaceSettings& settings, const Json& group) {
    if (const Json* language = find(group, "language"); language && language->is_string()) {
        const std::string& code = language->get_ref<const std::string&>();
        // Comparison is exact, so "RU" or a longer locale name leaves the language unchanged.
        if (code == "ru" || code == "en") settings.language = code;
    }
    if (const Json* theme = find(group, "theme"); theme && theme->is_string()) {
        const std::string& name = theme->get_ref<const std::string&>();
        if (name == "dark" || name == "light") settings.theme = name;
    }
}

void read_settings_tree(ProjectSettings& settings, const Json& tree, const Captions& captions) {
    // The groups are complete before the first field is read, so a malformed group leaves settings
    // untouched.
    const SettingsGroups groups = settings_groups(tree);
    read_form_groups(settings, groups, captions);
    // Comes last: if a form value throws, the stored language and theme are not applied.
    read_interface_group(settings.interface_settings, groups.interface_group);
}

// Works from the same record as settings_tree, but an empty mode word gets a fallback here instead
// of an IndexError, and choices go out as item data such as "rows", so the result does not depend
// on the language.
Json slicing_values(const ProjectSettings& s, bool mesh) {
    auto whole = [](std::int64_t value) { return Json(value); };
    Json values = Json::object();
    values["layers"] = whole(s.layers);
    values["layer_height"] = mesh ? s.mesh_layer_height : s.dxf_layer_height;
    // First layer heights, vase modes and thin_internal_fill are not part of the settings tree, so
    // after a restore they hold whatever the record had before.
    values["first_layer_height"] = mesh ? s.mesh_first_layer_height : s.dxf_first_layer_height;
    values["vase_mode"] = mesh ? s.mesh_vase_mode : s.dxf_vase_mode;
    values["adaptive_layer_enabled"] = s.adaptive_layer_enabled;
    values["adaptive_min_layer_height"] = s.adaptive_min_layer_height;
    values["adaptive_min_overlap"] = s.adaptive_min_overlap;
    values["adaptive_height_step"] = s.adaptive_height_step;
    values["minimum_support_ratio"] = s.minimum_support_ratio;
    values["maximum_overhang_angle_deg"] = s.maximum_overhang_angle_deg;
    values["layer_rotation_deg"] = s.layer_rotation_deg;
    values["layer_rotation_mode"] = or_fallback(s.layer_rotation_mode, "one_direction");
    values["layer_shift_x_mm"] = s.layer_shift_x_mm;
    values["layer_shift_y_mm"] = s.layer_shift_y_mm;
    values["layer_shift_mode"] = "one_direction";
    values["layer_shape_mode"] = or_fallback(s.layer_shape_mode, "none");
    values["layer_shape_amount_mm"] = s.layer_shape_amount_mm;
    values["layer_shape_waves"] = whole(s.layer_shape_waves);
    values["bead_width"] = s.bead_width;
    values["flow_multiplier"] = s.flow_multiplier;
    // The speed goes out unchanged under another key; no unit conversion takes place.
    values["print_feedrate"] = s.speed;
    values["group_mode"] = or_fallback(s.grouping, "none");
    values["group_order"] = or_fallback(s.group_order, "natural");
    values["order"] = or_fallback(s.contour_order, "nearest");
    values["seam_mode"] = or_fallback(s.seam, "nearest");
    values["path_direction_mode"] = or_fallback(s.path_direction_mode, "optimized");
    values["minimum_seam_spacing_mm"] = s.minimum_seam_spacing;
    values["bounds_mode"] = or_fallback(s.bounds_mode, "warning");
    values["drop_tiny_contours"] = s.drop_tiny;
    values["nozzle_path_mode"] = or_fallback(s.nozzle_path_mode, "on_contour");
    values["thin_internal_fill"] = s.thin_internal_fill;
    values["min_segment_length"] = s.min_segment_length;
    values["nozzle_width"] = s.nozzle_diameter;
    // The drawing variant sends one wall with no overlap whatever dxf_wall_count and
    // dxf_wall_overlap hold.
    values["wall_count"] = mesh ? whole(s.mesh_wall_count) : Json(1);
    values["wall_overlap"] = mesh ? whole(s.mesh_wall_overlap) : Json(0);
    values["wall_direction"] = mesh ? or_fallback(s.mesh_wall_direction, "inside") : std::string("inside");
    values["mesh_repair"] = s.mesh_repair;
    values["surface_mode"] = or_fallback(s.surface_mode, "perimeters");
    return values;
}

}  // namespace murvane::project_settings
