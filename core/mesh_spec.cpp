/*
 * Converts a placement record between JSON and MeshSpec, accepting loosely typed input but writing
 * one fixed set of keys. Reading goes through find, which merges absent and null, and then
 * to_double or text_or_empty, which coerce the value or throw. Per-axis scales stay optional in
 * the struct and are resolved against the uniform scale only when written.
 */
#include "core/mesh_spec.h"

#include "core/errors.h"
#include "core/pynum.h"

namespace murvane::mesh_spec {

namespace {

using json_io::Json;

std::string type_name(const Json& value) {
    // Yields Python type names for error messages; the default branch reports integers as "float"
    // too.
    switch (value.type()) {
        case Json::value_t::null: return "NoneType";
        case Json::value_t::object: return "dict";
        case Json::value_t::array: return "list";
        case Json::value_t::string: return "str";
        case Json::value_t::boolean: return "bool";
        case Json::value_t::binary: return "bytes";
        default: return "float";
    }
}

// float(value) of the scene's value types.
double to_double(const Json& value, const char* key) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return pynum::parse_float(value.get_ref<const std::string&>());
    throw errors::TypeError(std::string("float() argument must be a string or a real number, not '") +
                            type_name(value) + "' (key '" + key + "')");
}

// The returned pointer refers into spec, so it is valid only while spec lives unchanged.
const Json* find(const Json& spec, const char* key) {
    auto it = spec.find(key);
    if (it == spec.end() || it->is_null()) return nullptr;
    return &*it;
}

double number_or(const Json& spec, const char* key, double fallback) {
    const Json* value = find(spec, key);
    return value ? to_double(*value, key) : fallback;
}

std::string text_or_empty(const Json& spec, const char* key) {
    const Json* value = find(spec, key);
    if (!value) return {};
    if (value->is_string()) return value->get<std::string>();
    // Other types become their JSON text, so the number 12 gives "12".
    return value->dump();
}

}  // namespace

json_io::Json MeshSpec::to_dict() const {
    Json out = Json::object();
    out["path"] = path;
    out["kind"] = kind;
    out["offset"] = Json::array({offset[0], offset[1]});
    out["move_x"] = move_x;
    out["move_y"] = move_y;
    out["move_z"] = move_z;
    out["rotate_x"] = rotate_x;
    out["rotate_y"] = rotate_y;
    out["rotate_z"] = rotate_z;
    out["scale"] = scale;
    // With scale 2 and only scale_y set to 3, the axes are written as 2, 3, 2. Reading that back
    // sets all three overrides, so a later change to scale alone no longer affects them.
    out["scale_x"] = scale_x.value_or(scale);
    out["scale_y"] = scale_y.value_or(scale);
    out["scale_z"] = scale_z.value_or(scale);
    return out;
}

MeshSpec from_json(const json_io::Json& spec) {
    if (!spec.is_object()) {
        throw errors::TypeError("mesh spec must be an object, not '" + type_name(spec) + "'");
    }
    MeshSpec out;
    out.path = text_or_empty(spec, "path");
    out.kind = text_or_empty(spec, "kind");
    if (const Json* offset = find(spec, "offset")) {
        if (!offset->is_array() || offset->size() != 2) {
            throw errors::TypeError("mesh spec 'offset' must be a pair of numbers");
        }
        // Elements bypass find, so a null inside the pair throws instead of defaulting to 0.
        out.offset = {to_double((*offset)[0], "offset"), to_double((*offset)[1], "offset")};
    }
    out.move_x = number_or(spec, "move_x", 0.0);
    out.move_y = number_or(spec, "move_y", 0.0);
    out.move_z = number_or(spec, "move_z", 0.0);
    out.rotate_x = number_or(spec, "rotate_x", 0.0);
    out.rotate_y = number_or(spec, "rotate_y", 0.0);
    out.rotate_z = number_or(spec, "rotate_z", 0.0);
    out.scale = number_or(spec, "scale", 1.0);
    // An explicit 0 is kept as an override; only a missing or null key leaves the axis following
    // scale.
    if (const Json* v = find(spec, "scale_x")) out.scale_x = to_double(*v, "scale_x");
    if (const Json* v = find(spec, "scale_y")) out.scale_y = to_double(*v, "scale_y");
    if (const Json* v = find(spec, "scale_z")) out.scale_z = to_double(*v, "scale_z");
    return out;
}

}  // namespace murvane::mesh_spec
