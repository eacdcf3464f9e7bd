#pragma once
// One mesh model handed to slicing: the file to read and its whole placement on the bed.
// The scene writes all thirteen keys; readers fill absent keys with their defaults.
#include <array>
#include <optional>
#include <string>

#include "core/json_io.h"

namespace murvane::mesh_spec {

struct MeshSpec {
    std::string path;
    std::string kind{};                      // "stl" or "obj"; the reader goes by the file suffix
    std::array<double, 2> offset{0.0, 0.0};  // automatic bed offset (x, y), mm
    double move_x = 0.0;
    double move_y = 0.0;
    double move_z = 0.0;  // height of the placed model's lowest point
    double rotate_x = 0.0;  // degrees
    double rotate_y = 0.0;
    double rotate_z = 0.0;
    double scale = 1.0;
    // Per-axis factors, negative on a mirrored axis; absent means "the uniform scale".
    std::optional<double> scale_x{};
    std::optional<double> scale_y{};
    std::optional<double> scale_z{};

    // The 13 keys in the scene's order; an absent axis factor is written as `scale`.
    json_io::Json to_dict() const;
};

// Lenient reader: absent (or null) keys take their defaults; numbers, booleans and numeric texts
// convert as float() would. TypeError for a value that is not a number (or, for `offset`, not a
// pair of numbers), ValueError for a text that is not a number; TypeError when `spec` is not an object.
MeshSpec from_json(const json_io::Json& spec);

}  // namespace murvane::mesh_spec
